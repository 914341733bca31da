// Imported GOES-R frames: the loader window's load of several files (sorted by time, checked for
// coherence, the embed refusal), which frame shows when, and a frame drawn off-screen in its band's
// palette.
#include "core/palettes.h"
#include "goes_test_support.h"
#include "imagery/goes16_products.h"
#include "imagery/goes_loader.h"
#include "imagery/goes_windows.h"
#include "raster_test_support.h"
#include "render/render_interaction.h"
#include "render/render_legend.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <numbers>

using namespace rastertest;

namespace {

// The loader window's surroundings: the decoder program, the files the open dialog gives, the loop
// options at their start values; and their end.
void PrepareLoaderWindow(const std::vector<std::string> &picked) {
    goestest::App();
    NetCDFDecoderProgram = VIZ4_NCDECODE;
    imagery::WindowHooks.OpenNetCDFFiles = [&picked](bool) { return picked; };
    ManualGOESLoop = true;
    ManualGOESEmbed = false;
    ManualGOESEmbeddable = false;
    ManualGOESFrameIndex = 0;
}
void ReleaseLoaderWindow() {
    delete FrmGOESLoaderIfCreated();
    NetCDFDecoderProgram.clear();
    FreeManualGOESFrames();
    imagery::WindowHooks = imagery::TWindowHooks{};
}

class GOESLoader : public RasterEnv {
protected:
    void SetUp() override {
        RasterEnv::SetUp();
        PrepareLoaderWindow(picked_);
        imagery::WindowHooks.ShowMessage = [this](const std::string &text) { messages_.push_back(text); };
    }
    void TearDown() override {
        ReleaseLoaderWindow();
        RasterEnv::TearDown();
    }
    std::string File(const std::string &name, double t, int band = 13) {
        goestest::TCMIFile f;
        f.t = t;
        f.band = band;
        return goestest::WriteCMIFile(root_ / name, f);
    }
    std::vector<std::string> picked_;
    std::vector<std::string> messages_;
};

// A loaded set of n frames with times 12:00, 12:10, ...
TManualGOESFrameSet FrameSet(int n) {
    TManualGOESFrameSet set;
    set.Textures.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        set.Times.push_back({1.5 + i * 10.0 / 1440, i});
    return set;
}

} // namespace

TEST_F(GOESLoader, TenFilesLoadSortedByTime) {
    // Chosen out of order: file k has the time 600 x order[k] seconds.
    const int order[10] = {3, 9, 0, 7, 1, 8, 2, 6, 4, 5};
    for (int k = 0; k < 10; ++k)
        picked_.push_back(File("f" + std::to_string(k) + ".nc", 600.0 * order[k]));
    TFrmGOESLoader *w = FrmGOESLoader();
    w->LoadClick();
    const TManualGOESFrameSetRef set = ManualGOESFrames();
    ASSERT_EQ(set->Times.size(), 10u);
    ASSERT_EQ(set->Textures.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(order[set->Times[size_t(i)].i], i) << i;
        EXPECT_NEAR(set->Times[size_t(i)].d, 36526.5 + i * 600.0 / 86400, 1e-9) << i;
    }
    EXPECT_EQ(w->LoadButton->text(), "Load GOES-R *.nc file(s)");
    EXPECT_EQ(w->sTrackBar1->maximum(), 9);
    EXPECT_TRUE(w->LoopGroup->isEnabled());
    EXPECT_FALSE(ManualGOESLoading);
    // Each file's lines, in time order.
    const QString memo = w->sMemo1->toPlainText();
    EXPECT_LT(memo.indexOf("12:00:00 PM"), memo.indexOf("12:10:00 PM"));
    EXPECT_NEAR(ManualGOESNewestTime.load(), 36526.5 + 5400.0 / 86400, 1e-9);
    // Files of the year 2000 lie far outside the main loop: no embedding, no message (the box was off).
    EXPECT_FALSE(ManualGOESEmbeddable);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(GOESLoader, AnIncoherentSetLoadsNothingAndSaysWhy) {
    picked_ = {File("a.nc", 0), File("b.nc", 600, 14)};
    TFrmGOESLoader *w = FrmGOESLoader();
    w->LoadClick();
    const QString memo = w->sMemo1->toPlainText();
    EXPECT_TRUE(memo.startsWith("Incoherent GOES file detecting while loading \"" + QString::fromStdString(picked_[1]) +
                                "\": This has a different BandId than the first file."))
        << memo.toStdString();
    for (const auto &t : ManualGOESFrames()->Textures)
        EXPECT_FALSE(t);
    EXPECT_FALSE(ManualGOESFrames()->Projection);

    // A bad file in the set: its error.
    std::ofstream(root_ / "bad.nc") << "x";
    picked_ = {File("a.nc", 0), (root_ / "bad.nc").string()};
    w->LoadClick();
    EXPECT_TRUE(w->sMemo1->toPlainText().startsWith("Error loading \"" + QString::fromStdString(picked_[1]) + "\": "));
}

// Examine: the scan-angle steps of an imager file (56 microradians) are shown with their digits, not as
// 0.000; a refused file leaves the palette box at the band it showed instead of blank.
TEST_F(GOESLoader, ExamineShowsTheScanStepsAndARefusedFileKeepsThePaletteChoice) {
    picked_ = {File("a.nc", 0, 13)};
    TFrmGOESLoader *w = FrmGOESLoader();
    w->ExamineClick();
    EXPECT_EQ(w->sComboBox1->currentIndex(), 12);
    const QStringList lines = w->sMemo1->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[1].toStdString(), "XScale: 0.000056 XOffset: -0.101332 YScale: -0.000056 YOffset: 0.128212");
    std::ofstream(root_ / "bad.nc") << "x";
    picked_ = {(root_ / "bad.nc").string()};
    w->ExamineClick();
    EXPECT_TRUE(w->sMemo1->toPlainText().startsWith("Error: ")) << w->sMemo1->toPlainText().toStdString();
    EXPECT_EQ(w->sComboBox1->currentIndex(), 12) << "the band palette shown before";
}

TEST_F(GOESLoader, EmbeddingOutsideTheLoopIsRefused) {
    picked_ = {File("a.nc", 0)};
    TFrmGOESLoader *w = FrmGOESLoader();
    w->LoadClick();
    ASSERT_EQ(ManualGOESFrames()->Textures.size(), 1u);
    w->EmbedBox->setChecked(true);
    EXPECT_FALSE(w->EmbedBox->isChecked());
    EXPECT_FALSE(ManualGOESEmbed);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("The user, not VIZ4, has erred. The timestamp of the most recent GOES-R NetCDF file "
                                 "loaded by the user is 1/1/2000 12:00:00 PM UTC. This time is not within the main "
                                 "program loop timespan, currently set to 2.0 hours",
                                 0),
              0u)
        << messages_[0];

    // A file of now can be embedded.
    const double now = core::DateTimeToUnix(NowUTC()) - 946728000.0;
    picked_ = {File("now.nc", now)};
    w->LoadClick();
    w->EmbedBox->setChecked(true);
    EXPECT_TRUE(ManualGOESEmbed);
    EXPECT_FALSE(w->LoopBox->isEnabled());
    EXPECT_EQ(messages_.size(), 1u);
}

TEST(GOESManualFrames, TheFrameShownByLoopTimelineAndChoice) {
    const TManualGOESFrameSet set = FrameSet(5);
    ManualGOESEmbeddable = false;
    ManualGOESEmbed = false;
    ManualGOESLoop = true;
    EXPECT_EQ(ManualGOESFrameToShow(set, 0, 0), 0);
    EXPECT_EQ(ManualGOESFrameToShow(set, 0, 1000), 2);
    EXPECT_EQ(ManualGOESFrameToShow(set, 0, 1999), 4);
    EXPECT_EQ(ManualGOESFrameToShow(set, 0, 2250), 0);
    EXPECT_EQ(ManualGOESFrameToShow(FrameSet(1), 0, 1000), 0);

    ManualGOESEmbeddable = true;
    ManualGOESEmbed = true;
    const TDateTime t0 = set.Times[0].d, minute = 1.0 / 1440;
    EXPECT_EQ(ManualGOESFrameToShow(set, t0 - minute, 0), 0);
    EXPECT_EQ(ManualGOESFrameToShow(set, t0 + 45 * minute, 0), 4);
    EXPECT_EQ(ManualGOESFrameToShow(set, t0 + 15 * minute, 0), 2);
    EXPECT_EQ(ManualGOESFrameToShow(set, t0 + 10 * minute, 0), 1);

    ManualGOESEmbed = false;
    ManualGOESLoop = false;
    ManualGOESFrameIndex = 3;
    EXPECT_EQ(ManualGOESFrameToShow(set, 0, 0), 3);
    ManualGOESFrameIndex = 9;
    EXPECT_EQ(ManualGOESFrameToShow(set, 0, 0), 4);
    EXPECT_EQ(ManualGOESFrameIndex, 4);
    ManualGOESLoop = true;
    ManualGOESEmbeddable = false;
    ManualGOESFrameIndex = 0;
}

TEST(GOESManualFrames, TheEmbedTestTakesTheLoopSpan) {
    const TDateTime now = 45000.5, minute = 1.0 / 1440;
    EXPECT_TRUE(ManualGOESWithinLoop(now - 119 * minute, now, 2));
    EXPECT_FALSE(ManualGOESWithinLoop(now - 121 * minute, now, 2));
    EXPECT_TRUE(ManualGOESWithinLoop(now - 29 * minute, now, 0.5));
}

// ---------------------------------------------------------------------------------------------

class GOESManualDraw : public TRasterFixture<dx11test::DX11Env> {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        PrepareRaster(Root());
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        ASSERT_TRUE(Init());
        // Red over 200..400 K, green over the same span.
        WriteFile(Root() / "palettes" / "red.zrpal", "RedK\n0,0,0|200\n255,0,0|400\n");
        WriteFile(Root() / "palettes" / "green.zrpal", "GreenK\n0,0,0|200\n0,255,0|400\n");
        core::PaletteFolder = (Root() / "palettes").string();
        LoadColorPalettes();
        savedHeight_ = GOESPerspectiveHeightKm;
    }
    void TearDown() override {
        GOESPerspectiveHeightKm = savedHeight_;
        FreeManualGOESFrames();
        ReleaseRasterShaders();
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        ClearRaster();
        DX11Env::TearDown();
    }
    testsupport::TRGBA Centre() {
        return CentreLookingDown([] { RenderManualGOESFrame(false); });
    }
    // An 8 x 8 band-13 frame of one sample code on a fixed grid seen from above (0, 0).
    static TGOESNetCDF FlatFrame(uint16_t code) {
        TGOESNetCDF r;
        r.XDim = r.YDim = 8;
        r.BandId = 13;
        r.XScale = 0.1f / 8;
        r.XOffset = -0.05f;
        r.YScale = -0.1f / 8;
        r.YOffset = 0.05f;
        r.GOES_DATA.assign(64, code);
        return r;
    }
    double savedHeight_ = 0;
};

TEST_F(GOESManualDraw, AFrameDrawsInItsBandPalette) {
    // 300 K.
    TGOESNetCDF r = FlatFrame(3932);
    GOESPerspectiveHeightKm = 42164.16;
    TManualGOESFrameSet set;
    set.Textures.resize(1);
    set.Times = {{36526.5, 0}};
    CreateManualGOESFrame(set, 0, r);
    ASSERT_TRUE(set.Textures[0] && set.Textures[0]->Ready());
    ASSERT_TRUE(set.Projection && set.Projection->Ready());
    EXPECT_FALSE(set.ProjectionSouthFirst);
    PublishManualGOESFrames(std::move(set));

    // Band 13's palette is the one of key "Band13ColorPalette".
    EXPECT_EQ(goestest::SettingsKeyOf(&Settings.goesBandPals[13]), "Band13ColorPalette");
    Settings.goesBandPals[13] = "RedK";
    const testsupport::TRGBA red = Centre();
    EXPECT_NEAR(red.r, 127, 6);
    EXPECT_LE(red.g, 2);
    // Another palette for the band shows at the next draw.
    Settings.goesBandPals[13] = "GreenK";
    const testsupport::TRGBA green = Centre();
    EXPECT_LE(green.r, 2);
    EXPECT_NEAR(green.g, 127, 6);
    // While a load runs nothing is drawn.
    ManualGOESLoading = true;
    EXPECT_EQ(Centre().g, 0);
    ManualGOESLoading = false;
    // A record with an error text makes no frame.
    TManualGOESFrameSet empty;
    empty.Textures.resize(1);
    r.error_str = "bad";
    CreateManualGOESFrame(empty, 0, r);
    EXPECT_FALSE(empty.Textures[0]);
}

TEST_F(GOESManualDraw, NoDataSamplesAreTransparent) {
    // White from below 0 K to 5000 K, so the palette itself has no transparent texel: only the
    // no-data texel can draw nothing.
    WriteFile(Root() / "palettes" / "white.zrpal", "WhiteK\n255,255,255|-100\n255,255,255|5000\n");
    LoadColorPalettes();
    Settings.goesBandPals[13] = "WhiteK";
    GOESPerspectiveHeightKm = 42164.16;
    struct Case {
        uint16_t code;
        bool drawn;
    };
    for (const Case c : {Case{GOESNetCDFNoData, false}, Case{uint16_t(GOESNetCDFLowestCode), true}, Case{3932, true}}) {
        TManualGOESFrameSet set;
        set.Textures.resize(1);
        set.Times = {{36526.5, 0}};
        CreateManualGOESFrame(set, 0, FlatFrame(c.code));
        PublishManualGOESFrames(std::move(set));
        const testsupport::TRGBA centre = Centre();
        EXPECT_EQ(centre.r > 200 && centre.g > 200, c.drawn) << c.code << ": " << int(centre.r);
        EXPECT_EQ(centre.r < 3, !c.drawn) << c.code;
    }
}

// A full disk on the imager's fixed grid (the 2 km grid's scan angles, +-0.151844 rad, 5424 samples
// brought to 256): its corners look past the earth. The samples of space are drawn white here, as the
// served frames' black space is in bands whose palettes start pale, the earth's samples red. Seen from
// beside the sub-satellite point (so the limb faces the viewer) and from above it, the picture is red
// up to its edge: no triangle of the mesh carries space's samples over the disk.
TEST_F(GOESManualDraw, AFullDiskShowsNoSampleOfSpaceOverTheEarth) {
    WriteFile(Root() / "palettes" / "space.zrpal",
              "SpaceWhite\n255,255,255|-100\n255,255,255|1\n255,0,0|2\n255,0,0|5000\n");
    LoadColorPalettes();
    Settings.goesBandPals[13] = "SpaceWhite";
    GOESPerspectiveHeightKm = 42164.16;
    constexpr uint32_t side = 256;
    constexpr double half = 0.151844;
    for (const double subLon : {0.0, -40.0, -60.0, -75.0}) {
        TGOESNetCDF r;
        r.XDim = r.YDim = side;
        r.BandId = 13;
        r.XScale = static_cast<float>(2 * half / side);
        r.XOffset = static_cast<float>(-half);
        r.YScale = static_cast<float>(-2 * half / side);
        r.YOffset = static_cast<float>(half);
        r.LonOrigin = static_cast<float>(subLon);
        r.GOES_DATA.resize(size_t(side) * side);
        for (uint32_t i = 0; i < side; ++i)
            for (uint32_t j = 0; j < side; ++j) {
                double lon = 0, lat = 0;
                const double x = (j + 0.5) * r.XScale + r.XOffset, y = (i + 0.5) * r.YScale + r.YOffset;
                const bool earth = GOESFixedGridToLatLon(subLon, y, x, lon, lat);
                r.GOES_DATA[size_t(i) * side + j] = earth ? 3932 : uint16_t(GOESNetCDFLowestCode);
            }
        TManualGOESFrameSet set;
        set.Textures.resize(1);
        set.Times = {{36526.5, 0}};
        CreateManualGOESFrame(set, 0, r);
        PublishManualGOESFrames(std::move(set));
        // Looking down the z axis at longitude 0 from far off: the whole hemisphere in view.
        glm::mat4 m(1.0f);
        m[0][0] = 1.0f / 100;
        m[1][1] = 1.0f / 100;
        m[2][2] = -1.0f / 200;
        m[3][2] = 0.5f;
        TextureVSConstantData.viewProj = m;
        TextureVSConstantData.world = glm::mat4(1.0f);
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> pixels = DrawOverBlack([] { RenderManualGOESFrame(false); }, width, height);
        ASSERT_FALSE(pixels.empty());
        size_t red = 0, pale = 0;
        for (size_t k = 0; k + 3 < pixels.size(); k += 4) {
            red += pixels[k] > 200 && pixels[k + 1] < 60 && pixels[k + 2] < 60;
            pale += pixels[k] > 200 && pixels[k + 1] > 200 && pixels[k + 2] > 200;
        }
        EXPECT_GT(red, size_t(width) * height / 20) << "sub-satellite longitude " << subLon;
        EXPECT_EQ(pale, 0u) << "sub-satellite longitude " << subLon;
    }
}

// ---------------------------------------------------------------------------------------------
// The probe over imported frames: the GOES layer's probe surface, drawn and read back as the frame
// routine does it, at the place the view centres on.

class GOESManualProbe : public GOESManualDraw {
protected:
    void SetUp() override {
        GOESManualDraw::SetUp();
        PrepareLoaderWindow(picked_);
        // No GOES group on: the imported frames alone.
        ProductsStatus.satelliteOn = false;
        ProductsStatus.extendedSatelliteOn = false;
        render::ProbeHooks = render::TProbeHooks{};
        render::InstallProbeHooks();
        raster::InstallRasterEngineHooks();
        render::ResetProbeState();
        render::MapInteractionMode = render::mimProbe;
        render::MapDragActive = false;
    }
    void TearDown() override {
        ReleaseLoaderWindow();
        render::MapInteractionMode = render::mimExplore;
        render::ReleaseProbeSurfaces();
        render::ResetProbeState();
        render::ProbeHooks = render::TProbeHooks{};
        ProbeEncodingTexture.Free();
        ProbeSecondSourceEncodingTexture.Free();
        ProbeImportedEncodingTexture.Free();
        GOESManualDraw::TearDown();
    }
    // The frame routine's probe start: the table of visible surfaces.
    void StartProbing() { ASSERT_EQ(render::PrepareProbeSurfaces(false), ProbeTargetCount - 1); }
    // The GOES layer's probe pass with the view straight down on (lon, lat), about 14 km across the
    // 64-pixel target, and the readout at its centre.
    std::string ReadoutAt(double lon, double lat) {
        const double l = lon * std::numbers::pi / 180, p = lat * std::numbers::pi / 180;
        glm::mat4 world(1.0f);
        // Row vectors times the matrix: the globe turned so that (lon, lat) faces the viewer.
        world[0] = glm::vec4(std::cos(l), -std::sin(l) * std::sin(p), std::sin(l) * std::cos(p), 0);
        world[1] = glm::vec4(0, std::cos(p), std::sin(p), 0);
        world[2] = glm::vec4(-std::sin(l), -std::cos(l) * std::sin(p), std::cos(l) * std::cos(p), 0);
        glm::mat4 view(1.0f);
        view[0][0] = view[1][1] = 10.0f;
        view[2][2] = -1.0f / 20;
        view[3][2] = 5.0f;
        TextureVSConstantData.viewProj = view;
        TextureVSConstantData.world = world;
        GetDeviceContext()->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);
        render::FreeProbeSurfaces();
        if (render::BeginProbePass(1))
            return "(no GOES probe surface)";
        RenderGOESRasterGroups();
        render::EndProbePass(1);
        CursorScreenPos.X = 32;
        CursorScreenPos.Y = 24;
        return render::BuildProbeReadout();
    }
    // The imported frames' legend (the last of the GOES row's legends), whose unit and scale the probe
    // must read in.
    static render::TLegendRequest ImportedLegend() {
        Settings.goesLegend = true;
        std::vector<render::TLegendRequest> requests;
        EXPECT_TRUE(render::LegendSources[render::lrGOES](requests));
        return requests.empty() ? render::TLegendRequest{} : requests.back();
    }
    // A probe line's number, and its unit (what follows the number up to the line's end).
    static double LineValue(const std::string &line, std::string &unit) {
        char *end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        const size_t at = static_cast<size_t>(end - line.c_str());
        unit = line.size() >= at + 2 ? line.substr(at, line.size() - at - 2) : "";
        return v;
    }
    std::vector<std::string> picked_;
};

// The real Mesoscale-1 band-1 file (2017-07-12 18:11 UTC) imported through the loader window: over the
// frame the probe reads each place's reflectance factor, as the netCDF4 Python module reads the file
// at the sample there (row, column; the place is the sample's centre by the ABI fixed grid's
// navigation on GRS80, GOES-R PUG vol. 3 5.1.2.8.2), in percent as the band's legend reads it. Off the
// frame it gives no line.
TEST_F(GOESManualProbe, TheRealBand1FrameReadsTheFilesReflectanceAtThePointerInTheLegendsPercent) {
    picked_ = {goestest::RealCMIFile().string()};
    FrmGOESLoader()->LoadClick();
    ASSERT_TRUE(ManualGOESFrames()->Projection);
    StartProbing();
    EXPECT_TRUE(ProbeLayerVisible[1]);
    const render::TLegendRequest legend = ImportedLegend();
    EXPECT_EQ(legend.unit, "%");
    EXPECT_EQ(legend.valueScale, 100);
    struct Case {
        int row, column;
        double lat, lon, reflectance;
    };
    const Case cases[] = {
        {637, 874, 38.05114, -96.26475, 0.12967}, // clear ground, south-east Kansas
        {82, 346, 46.23664, -104.84976, 0.17338}, // clear ground, south-east Montana
        {346, 814, 42.05475, -97.51125, 0.75922}, // cloud, north-east Nebraska
        {361, 658, 41.87952, -99.50206, 0.94701}, // thick cloud, central Nebraska
        {358, 883, 41.86790, -96.59752, 1.0},     // the file's brightest (its largest code, 4095)
    };
    for (const Case &c : cases) {
        const std::string line = ReadoutAt(c.lon, c.lat);
        SCOPED_TRACE(std::to_string(c.row) + ", " + std::to_string(c.column) + ": " + line);
        ASSERT_GE(line.size(), 3u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        std::string unit;
        EXPECT_NEAR(LineValue(line, unit), c.reflectance * 100, 0.15);
        EXPECT_EQ(unit, legend.unit);
    }
    // The Atlantic off Georgia lies outside the sector.
    EXPECT_EQ(ReadoutAt(-78, 31), "");
}

// A band-13 frame reads in kelvin, as its legend does, to the tenth the probe's format keeps; its
// no-data samples give no line.
TEST_F(GOESManualProbe, ABand13FrameReadsItsBrightnessTemperatureInKelvin) {
    GOESPerspectiveHeightKm = 42164.16;
    for (const double kelvin : {300.0, 213.4}) {
        TGOESNetCDF r = FlatFrame(static_cast<uint16_t>(std::lround(kelvin * 65535 / 5000)));
        r.MinVal = 180.2;
        r.MaxVal = 310.7;
        TManualGOESFrameSet set;
        set.Textures.resize(1);
        set.Times = {{36526.5, 0}};
        CreateManualGOESFrame(set, 0, r);
        PublishManualGOESFrames(std::move(set));
        render::ResetProbeState();
        StartProbing();
        const std::string line = ReadoutAt(0, 0);
        ASSERT_GE(line.size(), 4u) << line;
        EXPECT_EQ(line.substr(line.size() - 3), "K\r\n");
        EXPECT_NEAR(std::strtod(line.c_str(), nullptr), kelvin, 0.1) << line;
        const render::TLegendRequest legend = ImportedLegend();
        EXPECT_EQ(legend.unit, "K");
        EXPECT_EQ(legend.valueScale, 1);
    }
    TManualGOESFrameSet set;
    set.Textures.resize(1);
    TGOESNetCDF space = FlatFrame(GOESNetCDFNoData);
    space.MinVal = space.MaxVal = 0;
    CreateManualGOESFrame(set, 0, space);
    PublishManualGOESFrames(std::move(set));
    EXPECT_EQ(ReadoutAt(0, 0), "");
}

// A grid beyond the GPU's largest texture side (the 0.5 km full disk: 21,696 samples) is shown reduced
// by a whole factor, each texel the mean of its block's data samples, no-data only where a block holds
// no data; every smaller grid is shown whole.
TEST(ManualGOESTexture, GridsBeyondTheLargestTextureAreReducedByBlockMeans) {
    EXPECT_EQ(ManualGOESReduction(21696, 21696), 2u);
    EXPECT_EQ(ManualGOESReduction(10848, 10848), 1u);
    EXPECT_EQ(ManualGOESReduction(5424, 5424), 1u);
    EXPECT_EQ(ManualGOESReduction(16385, 1), 2u);
    EXPECT_EQ(ManualGOESReduction(9, 5, 4), 3u);
    // 9 x 5 by 3: 3 x 2 texels; the last row of blocks holds rows 3 and 4 only.
    std::vector<uint16_t> grid(9 * 5);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 9; ++x)
            grid[y * 9 + x] = uint16_t(1000 + 100 * y + x);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 3; x < 6; ++x)
            grid[y * 9 + x] = GOESNetCDFNoData; // a block of space
    grid[4 * 9 + 8] = GOESNetCDFNoData;
    uint32_t w = 0, h = 0;
    const std::vector<uint16_t> reduced = ReduceGOESSamples(grid, 9, 5, 3, w, h);
    ASSERT_EQ(w, 3u);
    ASSERT_EQ(h, 2u);
    EXPECT_EQ(reduced[0], 1101); // rows 0-2, columns 0-2: 1000 + 100 + 1
    EXPECT_EQ(reduced[1], GOESNetCDFNoData);
    EXPECT_EQ(reduced[2], 1107);
    EXPECT_EQ(reduced[3], 1351); // rows 3-4: 1350 + 1
    // Rows 3-4, columns 6-8 without the no-data sample: (1306 + 1307 + 1308 + 1406 + 1407) / 5.
    EXPECT_EQ(reduced[5], (1306 + 1307 + 1308 + 1406 + 1407 + 2) / 5);
}
