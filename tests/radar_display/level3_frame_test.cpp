// Level III products drawn by the NEXRAD radar layer in a whole frame over the globe: real radial
// products (base reflectivity, super-resolution reflectivity, hydrometeor classes) and a raster
// composite. Sampled pixels show the palette colour of their bin, bins without data let the globe
// show, the frame shown follows the map time, and a Level II sweep written as a Level III frame
// looks as the Level II picture does.
#include "radar_frame_env.h"
#include "radar_sweep_scene.h"
#include "render/frame_test_support.h"
#include "support/reference_image.h"

#include "radar/nexrad_decode.h"
#include "radar/nexrad_level3_radial.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"

#include <QImage>

#include <functional>
#include <map>

using namespace frametest;

namespace {

using radarframetest::kH;
using radarframetest::kW;
// As the Level II picture: about 1000 km across, 2 km a pixel.
constexpr double kZoom = 163.3628 + 0.133;
constexpr double kMinute = 1.0 / 1440;

fs::path Level3Fixture(const std::string &name) {
    return fs::path(VIZ4_FIXTURES) / "nexrad-l3" / name;
}

// A loaded frame as the loader left it, its rows kept for checking pixels (the upload frees them).
struct TLoadedFrame {
    TNEXRADLevel3Radial *slot = nullptr;
    std::vector<uint8_t> data;
    uint16_t cols = 0, rows = 0; // bytes a row, rows
    float rangeScale = 1;        // km a bin
    T2DFloatPoint azimuths;
    bool raster = false;
    TDateTime start = 0;
};

class Level3Frame : public radarframetest::RadarFrameEnv {
protected:
    void SetUp() override {
        RadarFrameEnv::SetUp();
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders; // the raster products' shaders
        radar_display::Hooks.TimelineLiveMode = [] { return false; };
        radar_display::Hooks.TimelineTime = [this] { return T_; };
        radar_display::Hooks.SweepDrawn = [this](const radar_display::TSweepDrawRecord &r) { drawn_.push_back(r); };
        Settings.nexradDataAlpha = 255;
        Settings.nexradScanTransitionMode = 2;
        nexrad_level3::InitRadialArrays();
        nexrad_level3::FreeRadials(nullptr);
        NEXRADLevel3RasterKeyDrawn = -1;
        NEXRADLevel3PaletteKeyDrawn = -1;
        NEXRADLevel3Elevation = 0;
        ProductsStatus.nexradOn = true;
        ProductsStatus.nexradLevel2 = false;
        nexrad_engine::SetLevel3State(2);
    }
    void TearDown() override {
        FinalizeNEXRADRadarDisplay();
        NEXRADActiveSite = -1;
        nexrad_engine::SetLevel3State(0);
        FreeNEXRADLevel3RadialsRequest = false;
        render::LayerRoutines = render::TLayerRoutines{};
        radar_display::Hooks = {};
        FrameEnv::TearDown();
    }

    // Loads a product file of the site into frame k (element 129 - k) as a load pass does.
    bool Load(const fs::path &path, const std::string &site, uint8_t product, int k, TLoadedFrame &out) {
        TNEXRADLevel3Message message;
        if (!LoadNEXRADLevel3File(path.string(), message)) {
            ADD_FAILURE() << "cannot load " << path;
            return false;
        }
        return Adopt(message, site, product, k, out);
    }

    bool Adopt(const TNEXRADLevel3Message &message, const std::string &site, uint8_t product, int k,
               TLoadedFrame &out) {
        const auto idx = nexrad_engine::SiteIndexOf(site);
        if (!idx) {
            ADD_FAILURE() << "unknown site " << site;
            return false;
        }
        siteIdx_ = *idx;
        Settings.nexradSiteIdx = int16_t(*idx);
        ProductsStatus.nexradL3Product = product;
        TNEXRADLevel3Radial &slot = (*NEXRADLevel3CurrentRadials.load())[size_t(NEXRADLevel3FrameCount - 1 - k)];
        if (!LoadNEXRADLevel3RadialMessage(message, slot)) {
            ADD_FAILURE() << "no frame made";
            return false;
        }
        nexrad_level3::RecordLoadedFrame(slot, *idx, product);
        PublishNEXRADLevel3DisplayScale();
        out.slot = &slot;
        out.data = slot.Sweep.sweepData;
        out.cols = slot.Sweep.sweepRange;
        out.rows = slot.Sweep.sweepAzimuth;
        out.rangeScale = slot.Sweep.rangeScale;
        out.azimuths = slot.Sweep.sweepAzmCorrelationRangePRE;
        out.raster = slot.Sweep.rasterProjection;
        out.start = slot.Sweep.startTime;
        return true;
    }

    // Starts the renderer over the site and draws two frames; the picture read back.
    bool Draw(std::vector<uint8_t> &rgba) {
        NEXRADActiveSite = int16_t(siteIdx_);
        if (!D3DDevice && !Start())
            return false;
        const TNEXRADRadarSite &site = NEXRADRadarSites[size_t(siteIdx_)];
        radar_scene::AimCamera(site.longitude, site.latitude, kZoom);
        return DrawTwoFramesAndRead(rgba);
    }

    // The KLOT base reflectivity product alone, drawn at its time.
    bool ShowOneFrame(TLoadedFrame &f, std::vector<uint8_t> &rgba) {
        if (!Load(Level3Fixture("KLOT_SDUS53_150709"), "KLOT", 0, 0, f))
            return false;
        T_ = f.start;
        return Draw(rgba);
    }

    // The palette row the renderer builds for the published display scale.
    std::vector<uint32_t> PaletteRow(const std::string &name) {
        const TMapColorPalette *palette = FindColorPalette(name);
        if (!palette) {
            ADD_FAILURE() << "no palette " << name;
            return std::vector<uint32_t>(NEXRADPaletteWidth, 0u);
        }
        const TNEXRADLevel3DisplayScale s = NEXRADLevel3ScaleDraw;
        std::vector<uint32_t> row =
            BuildRadarPaletteTexels(*palette, s.ScaleMode != 0, s.ReservedCodes, 255, s.ValueMax, s.ValueMin);
        row.resize(NEXRADPaletteWidth);
        return row;
    }

    float SiteLon() const { return NEXRADRadarSites[size_t(siteIdx_)].longitude; }
    float SiteLat() const { return NEXRADRadarSites[size_t(siteIdx_)].latitude; }

    TDateTime T_ = 0;
    int siteIdx_ = 0;
    std::vector<radar_display::TSweepDrawRecord> drawn_;
};

// A sampled pixel with the byte of its bin (cell) and of the bins around it.
struct TSample {
    uint32_t x = 0, y = 0;
    uint8_t code = 0;
    std::vector<uint8_t> around;
};

// The row and bin a point falls on as the radial shader maps a whole Level III sweep (the mesh
// starts at the radar, 458 km wide); false outside the data.
bool RadialRowAndBin(const TLoadedFrame &f, double rangeKm, double bearing, int &row, int &bin) {
    const double n = f.rows;
    const double rowStart = 1.5 / n, rowEnd = (n - 1.5) / n;
    double ax = f.azimuths.X;
    if (f.azimuths.Y > ax)
        ax += 360;
    const double coverage = (360 - (ax - f.azimuths.Y)) / 360;
    double a = (bearing - f.azimuths.X) / 360;
    a -= std::floor(a);
    const double r = rowStart + (rowEnd - rowStart) * a / coverage;
    const double x = rangeKm / (double(f.cols) * f.rangeScale);
    if (r > 1 || x > 1)
        return false;
    row = std::min(int(r * n), int(n) - 1);
    bin = std::min(int(x * f.cols), int(f.cols) - 1);
    return true;
}

// The cell a point falls on for a raster grid centred on the site (columns west to east, rows north
// to south), in the plane around the centre; false outside the inner 80 %.
bool RasterCell(const TLoadedFrame &f, const TNEXRADLevel3RasterGrid &g, double rangeKm, double bearing, int &row,
                int &col) {
    constexpr double d2r = std::numbers::pi / 180;
    const double halfW = g.Columns * double(g.XScale) * g.CellSize / 2 * 1.852;
    const double halfH = g.Rows * double(g.YScale) * g.CellSize / 2 * 1.852;
    const double east = rangeKm * std::sin(bearing * d2r), north = rangeKm * std::cos(bearing * d2r);
    if (std::fabs(east) > 0.8 * halfW || std::fabs(north) > 0.8 * halfH)
        return false;
    col = std::clamp(int((0.5 + east / (2 * halfW)) * f.cols), 0, f.cols - 1);
    row = std::clamp(int((0.5 - north / (2 * halfH)) * f.rows), 0, f.rows - 1);
    return true;
}

// Samples every 5th pixel: the byte under it and those one row and two bins (cells) around it.
std::vector<TSample> Samples(const TLoadedFrame &f, float siteLon, float siteLat) {
    TNEXRADLevel3RasterGrid grid;
    {
        std::lock_guard guard(NEXRADLevel3ScaleLock);
        grid = NEXRADLevel3RasterDraw;
    }
    std::vector<TSample> out;
    auto at = [&](int row, int bin) { return f.data[size_t(row) * f.cols + size_t(bin)]; };
    for (uint32_t y = 4; y < kH - 4; y += 5)
        for (uint32_t x = 4; x < kW - 4; x += 5) {
            glm::vec3 ll;
            ScreenToLonLat(MapCamera, nullptr, nullptr, x + 0.5f, y + 0.5f, ll);
            double range = 0, bearing = 0;
            radar_scene::RangeAndBearing(siteLon, siteLat, ll.x, ll.y, range, bearing);
            int row = 0, bin = 0;
            // radial sweeps reach as far as the sweep mesh
            const bool inside = f.raster ? RasterCell(f, grid, range, bearing, row, bin)
                                         : range >= 10 && range < NEXRADSweepMeshRangeKm - 2 &&
                                               RadialRowAndBin(f, range, bearing, row, bin);
            if (!inside || row < 1 || row + 1 >= f.rows || bin < 2 || bin + 2 >= f.cols)
                continue;
            TSample s{x, y, at(row, bin), {}};
            for (int dr = -1; dr <= 1; ++dr)
                for (int db = -2; db <= 2; ++db)
                    s.around.push_back(at(row + dr, bin + db));
            out.push_back(std::move(s));
        }
    return out;
}

testsupport::TRGBA RGBA(const glm::vec4 &c) {
    return {uint8_t(std::lround(c.r)), uint8_t(std::lround(c.g)), uint8_t(std::lround(c.b)), uint8_t(std::lround(c.a))};
}

// The colour a byte gets: radial sweeps sample the palette at byte / 255, the raster shader at
// byte / 255 x 1023 / 1024 (linear between texels either way).
testsupport::TRGBA CodeColour(const std::vector<uint32_t> &row, uint8_t code, bool raster) {
    if (!raster)
        return RGBA(radar_scene::PaletteColour(row, code));
    const double pos = code / 255.0 * 1023.0;
    const int i = int(pos);
    const int k = std::min(i + 1, 1023);
    auto texel = [&](int j) {
        const uint32_t v = row[size_t(j)];
        return glm::vec4(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    };
    return RGBA(texel(i) * float(1 - (pos - i)) + texel(k) * float(pos - i));
}

testsupport::TRGBA PixelAt(const std::vector<uint8_t> &rgba, uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * kW + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

bool Close(const testsupport::TRGBA &a, const testsupport::TRGBA &b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct TColourCount {
    int coloured = 0, clear = 0;
};

// A palette colour laid over the globe by its alpha, as the frame blends it.
testsupport::TRGBA Over(const testsupport::TRGBA &c, const testsupport::TRGBA &globe) {
    const auto mix = [&](uint8_t v, uint8_t g) { return uint8_t(std::lround((v * c.a + g * (255 - c.a)) / 255.0)); };
    return {mix(c.r, globe.r), mix(c.g, globe.g), mix(c.b, globe.b), 255};
}

// Every sample shows the palette colour of its bin or of a bin around it over the globe as drawn
// without radar; every sample among no-data bins (byte 0) shows the globe.
TColourCount ExpectBinColours(const std::vector<TSample> &samples, const std::vector<uint8_t> &rgba,
                              const std::vector<uint8_t> &globe, const std::vector<uint32_t> &row, bool raster) {
    TColourCount n;
    int mismatched = 0;
    for (const TSample &s : samples) {
        const testsupport::TRGBA got = PixelAt(rgba, s.x, s.y);
        const testsupport::TRGBA bare = PixelAt(globe, s.x, s.y);
        if (std::all_of(s.around.begin(), s.around.end(), [](uint8_t c) { return c == 0; })) {
            ++n.clear;
            if (!Close(got, bare, 2) && ++mismatched <= 10)
                ADD_FAILURE() << "no-data pixel " << s.x << "," << s.y << " shows " << got << ", the globe " << bare;
            continue;
        }
        if (CodeColour(row, s.code, raster).a == 0)
            continue;
        ++n.coloured;
        const bool match = std::any_of(s.around.begin(), s.around.end(), [&](uint8_t c) {
            return Close(got, Over(CodeColour(row, c, raster), bare), 4);
        });
        if (!match && ++mismatched <= 10)
            ADD_FAILURE() << "pixel " << s.x << "," << s.y << " shows " << got << ", its bin's byte " << int(s.code)
                          << " is " << CodeColour(row, s.code, raster);
    }
    EXPECT_EQ(mismatched, 0);
    return n;
}

struct TProductCase {
    const char *file;
    const char *site;
    uint8_t product;
    const char *palette; // empty: the reflectivity setting
    const char *reference;
    int minColoured;
    float reachKm; // bins x bin size of a radial product (0: a raster)
};

class Level3Product : public Level3Frame, public ::testing::WithParamInterface<TProductCase> {};

TEST_P(Level3Product, PixelsShowTheirBinsPaletteColourAndNoDataLetsTheGlobeShow) {
    const TProductCase &c = GetParam();
    // the globe alone first, for the no-data pixels
    std::vector<uint8_t> globe;
    siteIdx_ = *nexrad_engine::SiteIndexOf(c.site);
    ASSERT_TRUE(Draw(globe));
    ASSERT_TRUE(drawn_.empty());

    TLoadedFrame f;
    ASSERT_TRUE(Load(Level3Fixture(c.file), c.site, c.product, 0, f));
    T_ = f.start + kMinute;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Draw(rgba));
    ASSERT_FALSE(drawn_.empty());
    EXPECT_EQ(drawn_.back().sweep, &f.slot->Sweep);
    EXPECT_EQ(drawn_.back().shaderMode, f.raster ? 3 : 0);
    EXPECT_EQ(RadarDisplayedFrameTime.load(), f.start);
    if (!f.raster) {
        EXPECT_NEAR(f.cols * f.rangeScale, c.reachKm, 1.0) << f.cols << " bins";
    }
    // the palette spreads over the frames' display scale and remembers its key
    const TNEXRADLevel3DisplayScale scale = NEXRADLevel3ScaleDraw;
    EXPECT_EQ(RadarPaletteValueRange[0][0], scale.ValueMin);
    EXPECT_EQ(RadarPaletteValueRange[0][1], scale.ValueMax);
    EXPECT_EQ(NEXRADLevel3PaletteKeyDrawn, scale.PaletteKey);
    // the probe reads each display byte at the value the frame's scale gives it (a 65.0 dBZ gate
    // reads 65.0), with reserved codes or without
    for (const int b : {2, 3, 100, 196, 255}) {
        const double probed =
            RadarProbeValueRange[0][0] + b / 255.0 * (RadarProbeValueRange[0][1] - RadarProbeValueRange[0][0]);
        EXPECT_NEAR(probed, nexrad_level3::DisplayValue(scale, uint8_t(b)), 1e-3) << "byte " << b;
    }
    // the shadow: reflectivity's from the palette "RadarShadow" (when one is installed), the others'
    // derived from their own palette
    const bool reflectivity = c.product <= 9 && c.product != 2;
    EXPECT_EQ(NEXRADLevel3RenderControl.ShadowPaletteTexture.Ready(),
              !reflectivity || FindColorPalette("RadarShadow") != nullptr);

    // the decoded product's levels are the frame's bytes (the 16-level composite's as display bytes)
    TNEXRADLevel3Message message;
    ASSERT_TRUE(LoadNEXRADLevel3File(Level3Fixture(c.file).string(), message));
    bool convert = false;
    const TNEXRADLevel3Conversion conversion =
        NEXRADLevel3ConversionOf(message, NEXRADLevel3DisplayScaleOf(message, {}, convert));
    if (convert)
        for (auto &levels : message.sweep_data)
            ConvertNEXRADLevel3RadialBytes(levels, conversion);
    const size_t r = message.sweep_data.size();
    ASSERT_EQ(f.rows, f.raster ? r : r + 2);
    for (size_t i : {size_t(0), r / 3, r - 1})
        for (size_t b = 0; b < message.sweep_data[i].size(); b += 7)
            ASSERT_EQ(f.data[(i + (f.raster ? 0 : 1)) * f.cols + b], message.sweep_data[i][b]) << i << "," << b;

    const std::string name = *c.palette ? std::string(c.palette) : Settings.nexradLevel3ReflectivityPalette.load();
    const std::vector<uint32_t> row = PaletteRow(name);
    const TColourCount n = ExpectBinColours(Samples(f, SiteLon(), SiteLat()), rgba, globe, row, f.raster);
    EXPECT_GE(n.coloured, c.minColoured);
    EXPECT_GT(n.clear, 100);
    testsupport::ExpectMatchesReference(rgba.data(), kW, kH, std::string("tests/radar_display/") + c.reference,
                                        std::string("actual_") + c.reference,
                                        {.maxOffFraction = 0.01, .maxMeanDifference = 2.0});
}

INSTANTIATE_TEST_SUITE_P(RealProducts, Level3Product,
                         ::testing::Values(TProductCase{"KLOT_SDUS53_150709", "KLOT", 0, "",
                                                        "level3_klot_n0q_reference.png", 100, 460},
                                           TProductCase{"LSX_N0B_2022_03_30_15_40_41", "KLSX", 0, "",
                                                        "level3_lsx_n0b_reference.png", 100, 460},
                                           TProductCase{"KLSX_SDUS83_N0HLSX_202112110212", "KLSX", 33, "DefaultHCA",
                                                        "level3_lsx_n0h_reference.png", 100, 300},
                                           TProductCase{"KLSX_SDUS53_NCRLSX_202112110215", "KLSX", 8, "",
                                                        "level3_lsx_ncr_reference.png", 20, 0}),
                         [](const ::testing::TestParamInfo<TProductCase> &info) {
                             return std::string(info.param.site) + "_" + std::to_string(info.index);
                         });

// Real hydrometeor classification products (KLOT's hybrid scan of a snowy morning, dry snow wherever
// a patch is uniform; KLSX's 0.5 degree product of a December night: rain, snow, graupel): each
// uniform patch of a class probes that class by its name (the class codes of the Level III interface
// control document), not as a number on the palette's scale, and the key shows each class in the
// colour the map draws it with.
TEST_F(Level3Frame, HydrometeorClassesProbeAndKeyTheirNames) {
    const std::map<uint8_t, std::string> icd = {{10, "BI"},  {20, "GC"},  {30, "IC"},  {40, "DS"}, {50, "WS"},
                                                {60, "RA"},  {70, "HR"},  {80, "BD"},  {90, "GR"}, {100, "HA"},
                                                {110, "LH"}, {120, "GH"}, {140, "UK"}, {150, "RF"}};
    struct TCase {
        const char *file, *site;
        uint8_t product;
        size_t classes; // at least, in uniform patches
    };
    for (const TCase &c : {TCase{"LOT_HHC_2021_01_31_11_06_30", "KLOT", 34, 1},
                           TCase{"KLSX_SDUS83_N0HLSX_202112110212", "KLSX", 33, 4}}) {
        SCOPED_TRACE(c.file);
        TLoadedFrame f;
        ASSERT_TRUE(Load(Level3Fixture(c.file), c.site, c.product, 0, f));
        T_ = f.start + kMinute;
        radar_display::Hooks.ProbePass = nullptr;
        std::vector<uint8_t> rgba, probe;
        ASSERT_TRUE(Draw(rgba));
        std::vector<std::pair<std::string, uint32_t>> key;
        ASSERT_TRUE(NEXRADClassLegend(key));
        DrawProbeEncoding();
        render::ProbeHooks.RadarClassText = [](int32_t, uint8_t code, std::string &text) {
            text = NEXRADClassText(code);
            return NEXRADClassesShown();
        };
        ASSERT_TRUE(Draw(probe));
        std::map<std::string, int> probed;
        int wrong = 0;
        for (const TSample &s : Samples(f, SiteLon(), SiteLat())) {
            if (s.code == 0 || std::any_of(s.around.begin(), s.around.end(), [&](uint8_t b) { return b != s.code; }))
                continue;
            const auto cls = icd.find(s.code);
            ASSERT_NE(cls, icd.end()) << "byte " << int(s.code);
            const size_t i = (size_t(s.y) * kW + s.x) * 4;
            const std::string line = render::ProbeLine(3, uint16_t(probe[i] | probe[i + 1] << 8));
            if (line.rfind(cls->second + " ", 0) != 0 && ++wrong <= 10)
                ADD_FAILURE() << "pixel " << s.x << "," << s.y << " of class " << int(s.code) << " probes " << line;
            // the key's colour of the class is the colour drawn
            const auto k = std::find_if(key.begin(), key.end(), [&](const auto &e) { return e.first == cls->second; });
            ASSERT_NE(k, key.end());
            const testsupport::TRGBA want{uint8_t(k->second >> 16), uint8_t(k->second >> 8), uint8_t(k->second), 255};
            if (!Close(PixelAt(rgba, s.x, s.y), want, 4) && ++wrong <= 10)
                ADD_FAILURE() << "pixel " << s.x << "," << s.y << " of class " << cls->second << " shows "
                              << PixelAt(rgba, s.x, s.y) << ", its key " << want;
            ++probed[cls->second];
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GE(probed.size(), c.classes);
        for (const auto &[name, n] : probed)
            std::printf("[ classes  ] %s: %s probed at %d pixels\n", c.file, name.c_str(), n);
        render::ProbeHooks = render::TProbeHooks{};
        radar_display::Hooks.ProbePass = nullptr;
        radar_display::Hooks.ProbePaletteTexture = nullptr;
    }
}

TEST_F(Level3Frame, TheFrameShownFollowsTheMapTime) {
    // two frames of one product ten minutes apart (the newer a copy of the older, moved on)
    TLoadedFrame older, newer;
    ASSERT_TRUE(Load(Level3Fixture("KLOT_SDUS53_150709"), "KLOT", 0, 1, older));
    ASSERT_TRUE(Load(Level3Fixture("KLOT_SDUS53_150709"), "KLOT", 0, 0, newer));
    newer.slot->Sweep.startTime = newer.slot->Sweep.endTime = older.start + 10 * kMinute;
    const TDateTime t0 = older.start, t1 = older.start + 10 * kMinute;
    struct TCase {
        TDateTime T;
        const TNEXRADLevel3Radial *shown; // nil: nothing
    };
    const TCase cases[] = {
        {t0 - 6 * kMinute, nullptr},     // over 5 minutes before the loop
        {t0 - 4 * kMinute, older.slot},  // just before: the oldest frame
        {t0, older.slot},                // at a frame's time, that frame
        {t0 + 4 * kMinute, newer.slot},  // between two frames, the one that comes next
        {t1, newer.slot},                // the newest
        {t1 + 30 * kMinute, newer.slot}, // after the loop, the newest
    };
    std::vector<uint8_t> rgba;
    for (const TCase &c : cases) {
        SCOPED_TRACE((c.T - t0) / kMinute);
        T_ = c.T;
        drawn_.clear();
        ASSERT_TRUE(Draw(rgba));
        if (!c.shown) {
            EXPECT_TRUE(drawn_.empty());
            EXPECT_EQ(RadarDisplayedFrameTime.load(), 0);
            continue;
        }
        ASSERT_FALSE(drawn_.empty());
        EXPECT_EQ(drawn_.back().sweep, &c.shown->Sweep);
        EXPECT_EQ(drawn_.back().mode, 0);
        EXPECT_EQ(RadarDisplayedFrameTime.load(), c.shown->Sweep.startTime);
    }

    // interpolating: between two frames the pair is blended by the time between them
    Settings.nexradScanTransitionMode = 0;
    T_ = t0 + 4 * kMinute;
    drawn_.clear();
    ASSERT_TRUE(Draw(rgba));
    ASSERT_GE(drawn_.size(), 2u);
    const radar_display::TSweepDrawRecord &pair = drawn_.back();
    EXPECT_EQ(pair.sweep, &newer.slot->Sweep);
    EXPECT_EQ(pair.mode, 2);
    EXPECT_EQ(pair.shaderMode, 2);
    EXPECT_NEAR(pair.timeFraction, 0.4, 1e-3);
    EXPECT_EQ(drawn_[drawn_.size() - 2].sweep, &older.slot->Sweep);
}

TEST_F(Level3Frame, TheRadarLayerFreesDroppedFramesAndDrawsOnlyWhileSwitchedOn) {
    TLoadedFrame f;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ShowOneFrame(f, rgba));
    ASSERT_EQ(drawn_.size(), 2u); // once a frame
    ASSERT_TRUE(f.slot->Sweep.sweepTexture1 || f.slot->Sweep.sweepTexture2);

    // switched off, or the probe pass of the custom radar: nothing
    ProductsStatus.nexradOn = false;
    render::LayerRoutines.Draw[31](0);
    ProductsStatus.nexradOn = true;
    render::LayerRoutines.Draw[31](11);
    EXPECT_EQ(drawn_.size(), 2u);

    // the engine's request: every frame freed before the layer draws, on this thread
    FreeNEXRADLevel3RadialsRequest = true;
    render::LayerRoutines.Draw[31](0);
    EXPECT_FALSE(FreeNEXRADLevel3RadialsRequest);
    EXPECT_EQ(drawn_.size(), 2u);
    EXPECT_FALSE(f.slot->Sweep.sweepTexture1 || f.slot->Sweep.sweepTexture2);
    EXPECT_TRUE(f.slot->Site.empty());
    EXPECT_EQ(f.slot->Sweep.startTime, 0);
}

TEST_F(Level3Frame, ALoaderSwapReplacesTheDrawnFramesAndFreesTheOldOnes) {
    TLoadedFrame f;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ShowOneFrame(f, rgba));
    TNEXRADLevel3RadialArray *before = NEXRADLevel3CurrentRadials;
    NEXRADLevel3SwapRequest = true; // the other array is empty: nothing to draw after the swap
    drawn_.clear();
    ASSERT_TRUE(Draw(rgba));
    EXPECT_FALSE(NEXRADLevel3SwapRequest);
    EXPECT_NE(NEXRADLevel3CurrentRadials.load(), before);
    EXPECT_TRUE(drawn_.empty());
    EXPECT_FALSE(f.slot->Sweep.sweepTexture1 || f.slot->Sweep.sweepTexture2);
    EXPECT_EQ(RadarDisplayedFrameTime.load(), 0);
    NEXRADLevel3CurrentRadials = before; // as the other tests expect
    NEXRADLevel3OtherRadials = before == &NEXRADLevel3RadialsA ? &NEXRADLevel3RadialsB : &NEXRADLevel3RadialsA;
}

// The 2019-05-25 KTLX lowest reflectivity sweep written as a super-resolution reflectivity product
// (code 153: the same radials, 250 m bins from the radar, level = 2 + 2 x (dBZ + 32)) and drawn by
// the Level III path looks as the Level II picture of the sweep does.
TEST_F(Level3Frame, ALevel2SweepWrittenAsALevel3ProductLooksAsTheLevel2Picture) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(radar_scene::LoadSweepScene(fs::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KTLX20190525_222419.bin",
                                            Root() / "volumes", "KTLX", 0, 0, scene))
        << scene.why;
    ASSERT_EQ(scene.gates, 1832);
    // Level II bytes stand for -31 + 256 x byte / 255 dBZ (the Level II palette's spread); the
    // first gate starts 2 km out, 8 empty bins of the product.
    TNEXRADLevel3Message m;
    m.message_header.code = 153;
    m.timestamp = scene.start;
    m.product_description.halfwords_30 = 5; // 0.5 degrees
    m.product_description.threshold_data[0] = -320;
    m.product_description.threshold_data[1] = 5;
    m.product_description.threshold_data[2] = 254;
    m.radial_packet_header.range_scale = 999; // as the real products: the bin size goes with the code
    const int radials = scene.rows - 2;
    for (int i = 0; i < radials; ++i) {
        std::vector<uint8_t> bins(8 + scene.gates, 0);
        for (int g = 0; g < scene.gates; ++g) {
            const uint8_t b2 = scene.data[size_t(i + 1) * scene.gates + size_t(g)];
            const double dBZ = -31 + 256.0 * b2 / 255;
            bins[size_t(8 + g)] = b2 == 0 ? 0 : uint8_t(std::clamp(std::lround(2 * (dBZ + 32)) + 2, 2L, 255L));
        }
        m.sweep_data.push_back(std::move(bins));
    }
    m.radial_headers.resize(size_t(radials));
    m.radial_headers.front().angle_start = int16_t(std::lround((scene.azimuths.X - 0.5) * 10));
    m.radial_headers.back().angle_start = int16_t(std::lround((scene.azimuths.Y - 0.5) * 10));
    TLoadedFrame f;
    ASSERT_TRUE(Adopt(m, "KTLX", 0, 0, f));
    ASSERT_FLOAT_EQ(f.rangeScale, 0.25f);
    T_ = scene.start + kMinute;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Draw(rgba));

    const QImage level2(QString::fromStdString(
        (fs::path(VIZ4_SOURCE_DIR) / "tests/radar_display/ktlx_reflectivity_reference.png").string()));
    ASSERT_EQ(level2.width(), int(kW));
    const QImage picture = level2.convertToFormat(QImage::Format_RGBA8888);
    const TMapColorPalette *palette = FindColorPalette(Settings.nexradLevel2ReflectivityPalette.load());
    ASSERT_NE(palette, nullptr);
    const std::vector<uint32_t> row2 = BuildRadarPaletteTexels(*palette, false, false, 255, 225, -31);
    // Echo pixels away from echo edges (opaque bins all around) show the Level II picture's colour
    // within one palette step: the spread of the Level II colours one byte either side of the bin's.
    // A few may differ by more, where the two meshes (from the radar, and from 2 km out) put the
    // pixel on a neighbouring bin: those show the Level II colour of a bin around.
    const auto level2Byte = [](int level) {
        return std::clamp(int(std::lround(((level - 2) / 2.0 - 1) * 255 / 256)), 0, 255);
    };
    const auto colour2 = [&](int b) { return RGBA(radar_scene::PaletteColour(row2, uint8_t(std::clamp(b, 0, 255)))); };
    int compared = 0, off = 0;
    for (const TSample &s : Samples(f, SiteLon(), SiteLat())) {
        if (std::any_of(s.around.begin(), s.around.end(), [&](uint8_t c) { return colour2(level2Byte(c)).a < 250; }))
            continue;
        const int b = level2Byte(s.code);
        int step = 0;
        for (int d : {-1, 1}) {
            const testsupport::TRGBA a = colour2(b), n = colour2(b + d);
            step = std::max({step, std::abs(a.r - n.r), std::abs(a.g - n.g), std::abs(a.b - n.b)});
        }
        step += 3;
        const QRgb want = picture.pixel(int(s.x), int(s.y));
        const testsupport::TRGBA got = PixelAt(rgba, s.x, s.y);
        ++compared;
        if (std::abs(got.r - qRed(want)) <= step && std::abs(got.g - qGreen(want)) <= step &&
            std::abs(got.b - qBlue(want)) <= step)
            continue;
        ++off;
        // between the Level II colours of the bins around, one byte further either way
        const auto [lo, hi] = std::minmax_element(s.around.begin(), s.around.end());
        testsupport::TRGBA least{255, 255, 255, 255}, most{0, 0, 0, 255};
        for (int v = level2Byte(*lo) - 1; v <= level2Byte(*hi) + 1; ++v) {
            const testsupport::TRGBA c = colour2(v);
            least = {std::min(least.r, c.r), std::min(least.g, c.g), std::min(least.b, c.b), 255};
            most = {std::max(most.r, c.r), std::max(most.g, c.g), std::max(most.b, c.b), 255};
        }
        const auto within = [](int v, int low, int high) { return v >= low - 3 && v <= high + 3; };
        const bool neighbour =
            within(got.r, least.r, most.r) && within(got.g, least.g, most.g) && within(got.b, least.b, most.b);
        EXPECT_TRUE(neighbour) << "pixel " << s.x << "," << s.y << " shows " << got << ", the Level II picture "
                               << qRed(want) << "," << qGreen(want) << "," << qBlue(want) << " (step " << step << ")";
    }
    EXPECT_GE(compared, 100);
    EXPECT_LE(off, compared * 3 / 100);
}

} // namespace
