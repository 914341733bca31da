// The probe over radar in the started map window: a real KTLX Level II volume, listed and served by a
// loopback data host, is fetched by the radar engine and drawn by the radar layer; in probe mode the
// pointer over an echo reads the gate's reflectivity with its unit, against the gate the decoder gives
// for that place. The probe's unit and range rules of the radar targets are checked without a window.
#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level3_radial.h"
#include "radar_display/nexrad_render.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_probe.h"
#include "render/render_timeline.h"
#include "shell/map.h"

#include <QCursor>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "radar/level2_load_test_support.h"
#include "radar_display/radar_sweep_scene.h"
#include "support/event_loop.h"
#include "support/loopback_http.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"
#include "startup_hooks_scope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace {

namespace fs = std::filesystem;
using maptest::RunEventsForFrames;
using testsupport::RunEventsUntil;

constexpr const char *kVolume = "nexrad-l2/KTLX20100501_000444_V03.gz";
constexpr const char *kListedName = "KTLX_20100501_000444";

// The strongest gate of the sweep between 40 and 400 km from the site whose neighbours along the
// beam hold the same code, and the place of its centre.
struct TEcho {
    int row = 0, gate = 0;
    uint8_t code = 0;
    float lon = 0, lat = 0;
};

bool FindEcho(const radar_scene::TSweepScene &scene, TEcho &echo) {
    auto code = [&](int row, int gate) { return scene.data[size_t(row) * scene.gates + size_t(gate)]; };
    // Texel centres to range (km) and bearing, as the radial shader maps a complete sweep.
    const double n = scene.rows, rowStart = 1.5 / n, rowEnd = (n - 1.5) / n;
    double ax = scene.azimuths.X, ay = scene.azimuths.Y;
    if (ay > ax)
        ax += 360;
    const double coverage = (360 - (ax - ay)) / 360;
    for (int row = 2; row + 2 < scene.rows; ++row)
        for (int gate = 1; gate + 1 < scene.gates; ++gate) {
            const uint8_t c = code(row, gate);
            const double u = (gate + 0.5) / scene.gates * scene.gates * scene.rangeScale / 1832.0;
            const double range = NEXRADSweepMeshStartKmLevel2 + u * NEXRADSweepMeshRangeKm;
            if (c <= echo.code || range < 40 || range > 400 || code(row, gate - 1) != c || code(row, gate + 1) != c)
                continue;
            const double a = ((row + 0.5) / n - rowStart) / (rowEnd - rowStart) * coverage;
            const double bearing = scene.azimuths.X + a * 360;
            // the point at that range and bearing from the site, on the sphere
            constexpr double d2r = std::numbers::pi / 180.0;
            const double p1 = scene.siteLat * d2r, l1 = scene.siteLon * d2r, d = range / NEXRADEarthRadiusKm,
                         t = bearing * d2r;
            const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(t));
            const double l2 =
                l1 + std::atan2(std::sin(t) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
            echo = {row, gate, c, float(l2 / d2r), float(p2 / d2r)};
        }
    return echo.code > 0;
}

void PointAt(const TFrmMap &map, QPoint at) {
    QCursor::setPos(map.DrawWindow->mapToGlobal(at));
    QTest::mouseMove(map.DrawWindow, at);
}

// The probe's rules for the radar targets, through the program's probe hooks: the unit of the
// product shown and the range of the palette built for it; a target without a palette, or whose
// layer is not built, gives no line.
// The NEXRAD legend row of the program's overlay hooks adds a legend only once a palette range is
// built for the product shown: before the first frame the range is 0..0.
TEST(NEXRADLegendRow, NoLegendBeforeAPaletteRangeIsBuiltAndTheUnitIsTheProbes) {
    shelltest::TStartupHooksScope hooks;
    const auto savedRanges = RadarPaletteValueRange;
    const TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    const bool savedLegend = Settings.nexradMapLegend, savedTyping = Settings.nexradPrecipitationTyping;
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = false;
    ProductsStatus.nexradL3Product = 0;
    Settings.nexradMapLegend = true;
    Settings.nexradPrecipitationTyping = false;
    ASSERT_TRUE(render::LegendSources[render::lrNEXRAD]);
    for (const auto &[range, shown] :
         {std::pair{std::array<double, 2>{0, 0}, false}, std::pair{std::array<double, 2>{-32, 94.5}, true}}) {
        SCOPED_TRACE(range[1]);
        RadarPaletteValueRange[0] = range;
        std::vector<render::TLegendRequest> requests;
        EXPECT_EQ(render::LegendSources[render::lrNEXRAD](requests), shown);
        ASSERT_EQ(requests.size(), shown ? 1u : 0u);
        if (shown) {
            EXPECT_EQ(requests[0].min, range[0]);
            EXPECT_EQ(requests[0].max, range[1]);
        }
    }
    // The legend names the unit the probe reads: velocity in knots as mph under "Velocity probe in
    // MPH", Level III base velocity in the m/s of its products whatever the setting.
    const bool savedMph = Configuration.generalRadarVelocityMPHForce;
    struct Unit {
        bool level2, mph;
        int product;
        const char *unit;
        double scale;
    };
    for (const Unit &c :
         {Unit{true, false, 1, "kts", 1}, Unit{true, true, 1, "mph", 1.15078}, Unit{true, true, 7, "mph", 1.15078},
          Unit{true, true, 2, "kts", 1}, Unit{false, true, 11, "m/s", 1}, Unit{false, false, 17, "kts", 1},
          Unit{false, true, 17, "mph", 1.15078}, Unit{false, true, 0, "dBz", 1},
          // differential reflectivity in decibels; the degree sign (code 127 in the map font) kept
          Unit{true, false, 3, "dB", 1}, Unit{false, false, 42, "dB", 1}, Unit{true, false, 10, "\x7f/km", 1},
          Unit{false, false, 52, "\x7f/km", 1}, Unit{true, false, 4, "\x7f", 1}}) {
        SCOPED_TRACE(std::to_string(c.level2) + " " + std::to_string(c.product) + " " + std::to_string(c.mph));
        ProductsStatus.nexradLevel2 = c.level2;
        ProductsStatus.nexradL2Product = uint8_t(c.product);
        ProductsStatus.nexradL3Product = uint8_t(c.product);
        Configuration.generalRadarVelocityMPHForce = c.mph;
        std::vector<render::TLegendRequest> requests;
        ASSERT_TRUE(render::LegendSources[render::lrNEXRAD](requests));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].unit, c.unit);
        EXPECT_EQ(requests[0].valueScale, c.scale);
    }
    Configuration.generalRadarVelocityMPHForce = savedMph;

    // Level III hydrometeor classification keys its classes, once a frame set the display scale of
    // classes: each class's abbreviation in the colour the fixed palette draws its code with.
    const std::string savedFolder = core::PaletteFolder;
    core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
    LoadColorPalettes();
    core::PaletteFolder = savedFolder;
    const TNEXRADLevel3DisplayScale savedScale = NEXRADLevel3ScaleDraw;
    ProductsStatus.nexradLevel2 = false;
    for (int product : {33, 34, 39}) {
        SCOPED_TRACE(product);
        ProductsStatus.nexradL3Product = uint8_t(product);
        NEXRADLevel3ScaleDraw = {};
        std::vector<render::TLegendRequest> requests;
        EXPECT_FALSE(render::LegendSources[render::lrNEXRAD](requests)); // no frame yet
        NEXRADLevel3ScaleDraw = {.ScaleMode = 2, .ReservedCodes = true, .ValueMin = 5, .ValueMax = 260};
        ASSERT_TRUE(render::LegendSources[render::lrNEXRAD](requests));
        ASSERT_EQ(requests.size(), 1u);
        std::string captions;
        for (const auto &[caption, colour] : requests[0].classes)
            captions += caption + " ";
        EXPECT_EQ(captions, "BI GC IC DS WS RA HR BD GR HA LH GH UK RF ");
        ASSERT_EQ(requests[0].classes.size(), 14u);
        EXPECT_EQ(requests[0].classes[3].second, 0xFF00FFFFu);  // dry snow: cyan
        EXPECT_EQ(requests[0].classes[5].second, 0xFF00FF00u);  // rain: green
        EXPECT_EQ(requests[0].classes[6].second, 0xFF00BB00u);  // heavy rain: dark green
        EXPECT_EQ(requests[0].classes[13].second, 0xFFFFFFFFu); // range folded: white
    }
    NEXRADLevel3ScaleDraw = savedScale;
    {
        std::unique_lock lock(ColorPalettesLock);
        ColorPalettes.clear();
    }
    RadarPaletteValueRange = savedRanges;
    ProductsStatus = savedStatus;
    Settings.nexradMapLegend = savedLegend;
    Settings.nexradPrecipitationTyping = savedTyping;
}

TEST(ProbeValues, RadarTargetsReadTheShownProductsUnitOverItsPaletteRange) {
    struct Case {
        int32_t target;
        bool level2;
        int l2, l3, custom;
        std::array<double, 2> range; // the palette's
        bool reserve;                // codes 0 and 1 kept for no data and range folding
        uint16_t raw;
        const char *line;
    } cases[] = {
        {3, true, 0, 0, 0, {-31, 224}, false, 81 * 257, "50.0dBz\r\n"},            // Level II reflectivity, code 81
        {3, false, 0, 11, 0, {-63.5, 63}, true, 64 * 257, "32.5m/s Incoming\r\n"}, // Level III velocity, code 64
        {3, false, 0, 17, 0, {-63.5, 63}, true, 64 * 257, "37.4mph Incoming\r\n"}, // storm-relative, knots
        {3, false, 0, 27, 0, {0, 7}, true, 65535, ">7.0in  \r\n"},                 // the top of the range
        {11, true, 0, 0, 5, {20.83, 105.16}, true, 32768, "62.8%\r\n"},            // custom radar CC, code 128
        {3, true, 0, 0, 0, {0, 0}, false, 20817, ""},                              // no palette built yet
        {10, true, 0, 0, 0, {-31, 225}, false, 20817, "31.8dBz\r\n"},              // MRMS base reflectivity, 0..100
        // Level III hydrometeor classes (0.5 degree and hybrid scan): the class of the code
        {3, false, 0, 33, 0, {5, 260}, true, 60 * 257, "RA Light/Moderate Rain\r\n"},
        {3, false, 0, 34, 0, {5, 260}, true, 40 * 257, "DS Dry Snow\r\n"},
        {3, false, 0, 34, 0, {5, 260}, true, 150 * 257, "RF Range Folded\r\n"},
    };
    render::TProbeHooks saved = render::ProbeHooks;
    const auto savedRanges = RadarProbeValueRange;
    shell::InstallProbeValueHooks();
    Configuration.generalProbeRoundingFormat = "0.0";
    ProductsStatus.mrmsProduct = 0;
    Configuration.generalRadarVelocityMPHForce = true;
    Configuration.generalRadarVelocityDirectionText = true;
    render::MapInteractionMode = render::mimProbe;
    CameraFlightStartTick = -1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ProductsStatus.nexradLevel2 = c.level2;
        ProductsStatus.nexradL2Product = uint8_t(c.l2);
        ProductsStatus.nexradL3Product = uint8_t(c.l3);
        ProductsStatus.customRadarProduct = uint8_t(c.custom);
        RadarProbeValueRange[c.target == 11 ? 1 : 0] = RadarProbeRange(c.range[0], c.range[1], c.reserve, 255);
        // the frame's probe preparation takes the units of the products shown
        render::ResetProbeState();
        ASSERT_EQ(render::PrepareProbeSurfaces(false), ProbeTargetCount - 1);
        EXPECT_EQ(render::ProbeLine(c.target, c.raw), c.line);
    }
    render::ResetProbeState();
    render::MapInteractionMode = render::mimExplore;
    RadarProbeValueRange = savedRanges;
    render::ProbeHooks = saved;
}

class MapProbeRadar : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        // The radar engine from the beginning, as in a new program: a map window closed before in
        // this process leaves it stopped.
        nexrad_engine::FreeEngine();
        const std::string archive = level2_load_test::ReadFixture(kVolume);
        const std::string base = "/data/nccf/radar/nexrad_level2/KTLX/";
        host_.ServeFile(base + "dir.list", {.Body = std::to_string(archive.size()) + " " + kListedName + "\r\n"});
        host_.ServeFile(base + kListedName, {.Body = archive});
    }
    void TearDown() override {
        render::MapInteractionMode = render::mimExplore;
        render::LastProbeText = "";
        ProductsStatus.nexradOn = false;
        nexrad_engine::FreeEngine();
        ProductsStatus.nexradLevel2 = saved_.level2;
        Settings.nexradSmoothing = saved_.smoothing;
        Settings.nexradL2DataSource = saved_.source;
        Settings.nexradSite = saved_.site;
        Settings.nexradSiteIdx = saved_.siteIdx;
        Settings.generalProbeModeCrosshair = saved_.crosshair;
        Configuration.serviceHosts.NCEPFTPPRD = saved_.host;
        TimelinePaused = saved_.paused;
        MapWindowTest::TearDown();
    }
    // Opens the map straight down on the echo's gate, close enough for the gate to span several
    // pixels, and checks that the pixel at the view's centre lies on it; false without OpenGL 4.5.
    bool OpenOnGate(TFrmMap &map, const radar_scene::TSweepScene &scene, const TEcho &echo) {
        if (!OpenStill(map, echo.lon, echo.lat, 163.3628f + 0.003f))
            return false;
        at_ = QPoint(map.DrawWindow->width() / 2, map.DrawWindow->height() / 2);
        ScreenToLonLat(MapCamera, nullptr, nullptr, at_.x() + 0.5f, at_.y() + 0.5f, ll_);
        double range = 0, bearing = 0;
        radar_scene::RangeAndBearing(scene.siteLon, scene.siteLat, ll_.x, ll_.y, range, bearing);
        int row = 0, gate = 0;
        EXPECT_TRUE(radar_scene::RowAndGate(scene, range, bearing, row, gate));
        EXPECT_EQ(row, echo.row);
        EXPECT_EQ(gate, echo.gate);
        bare_ = maptest::ReadDrawnFrame();
        EXPECT_FALSE(bare_.isNull());
        // Only a readout of a frame whose cursor lay on this point counts: other tests move the shared
        // display's pointer too, and a frame drawn while it crosses this window probes where it is then.
        glm::vec3 near;
        ScreenToLonLat(MapCamera, nullptr, nullptr, at_.x() + 3.5f, at_.y() + 3.5f, near);
        within_ = std::hypot(near.x - ll_.x, near.y - ll_.y);
        return true;
    }
    // A Level II product of the scene's site from the loopback host, fetched by the radar engine as
    // the scheduler would start it, unsmoothed (each pixel shows its own gate); true once the gate's
    // pixel shows it. The probe is on from then, without its crosshair, the timeline paused.
    bool ShowLevel2(const radar_scene::TSweepScene &scene, const std::string &site, int product) {
        Configuration.serviceHosts.NCEPFTPPRD = host_.URL("");
        Settings.nexradL2DataSource = 1;
        Settings.nexradSite = site;
        Settings.nexradSiteIdx = scene.siteIdx;
        Settings.nexradSmoothing = false;
        ProductsStatus.nexradLevel2 = true;
        ProductsStatus.nexradL2Product = uint8_t(product);
        ProductsStatus.nexradOn = true;
        ApplyNEXRADRadarState();
        // The probe surfaces are drawn once for a still camera: probe only once the echo shows there.
        auto echoShown = [&] {
            const QImage now = maptest::ReadDrawnFrame();
            if (now.isNull())
                return false;
            const QRgb a = bare_.pixel(at_), b = now.pixel(at_);
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60;
        };
        RunEventsUntil(echoShown, 60000);
        Settings.generalProbeModeCrosshair = false;
        TimelinePaused = true;
        render::LastProbeText = "";
        render::MapInteractionMode = render::mimProbe;
        return echoShown();
    }
    // KCRP's Harvey cut listed and served as the site's volume (its records are all marked as the
    // volume's last, as upstream trimmed it: marked open here as the scene reads it).
    void ServeHarvey(const fs::path &harvey) {
        std::vector<uint8_t> bytes;
        {
            std::ifstream in(harvey, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        radar_scene::WholeRecordsMarkedOpen(bytes);
        const std::string archive(bytes.begin(), bytes.end());
        const std::string base = "/data/nccf/radar/nexrad_level2/KCRP/";
        host_.ServeFile(base + "dir.list", {.Body = std::to_string(archive.size()) + " KCRP_20170826_044114\r\n"});
        host_.ServeFile(base + "KCRP_20170826_044114", {.Body = archive});
    }
    bool ProbedHere() const {
        const glm::vec2 p = render::LastProbeLonLat.load();
        return std::hypot(p.x - ll_.x, p.y - ll_.y) < within_;
    }
    QPoint at_;
    glm::vec3 ll_{};
    QImage bare_;
    float within_ = 0;
    testsupport::TLoopbackServer host_;
    // What the test changes, put back for the tests after it.
    struct {
        bool level2 = ProductsStatus.nexradLevel2, smoothing = Settings.nexradSmoothing;
        int32_t source = Settings.nexradL2DataSource;
        std::string site = Settings.nexradSite;
        uint8_t siteIdx = Settings.nexradSiteIdx;
        bool crosshair = Settings.generalProbeModeCrosshair, paused = TimelinePaused;
        std::string host = Configuration.serviceHosts.NCEPFTPPRD;
    } saved_;
};

TEST_F(MapProbeRadar, ProbeOverAKtlxEchoReadsTheGatesReflectivityAndUnit) {
    // The gates as the decoder gives them: the lowest reflectivity sweep of the volume.
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(radar_scene::LoadSweepScene(fs::path(VIZ4_FIXTURES) / kVolume, root_ / "decoded", "KTLX", 0, 0, scene))
        << scene.why;

    TEcho echo;
    ASSERT_TRUE(FindEcho(scene, echo));
    ASSERT_GE(echo.code, 51) << "an echo of 20 dBZ or more";

    // Straight down on the gate's centre; Level II reflectivity of KTLX from the loopback host.
    TFrmMap map;
    if (!OpenOnGate(map, scene, echo))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(ShowLevel2(scene, "KTLX", 0)) << "the sweep was not drawn";
    EXPECT_EQ(NEXRADActiveSite.load(), scene.siteIdx);
    maptest::ReadDrawnFrame().save("map_probe_radar.png");

    std::string text;
    RunEventsUntil(
        [&] {
            PointAt(map, at_);
            if (!ProbedHere())
                return false;
            text = render::LastProbeText.load();
            return !text.empty() && ProbedHere();
        },
        60000);
    ASSERT_TRUE(ProbedHere()) << "no readout at the gate";
    maptest::ReadDrawnFrame().save("map_probe_radar_readout.png");
    ASSERT_GE(text.size(), 5u) << text;
    EXPECT_EQ(text.substr(text.size() - 5), "dBz\r\n") << text;
    const double read = std::strtod(text.c_str(), nullptr);
    // The probe reads the gate's code over the palette's range (-31..224 on codes 0..255: the decoder's
    // byte is dBZ + 31), so the reading is the gate's reflectivity to the readout's one decimal.
    const double low = RadarProbeValueRange[0][0], high = RadarProbeValueRange[0][1];
    EXPECT_NEAR(read, low + (high - low) * echo.code / 255.0, 0.08) << text;
    const double dBZ = echo.code - 31.0;
    EXPECT_NEAR(read, dBZ, 0.05) << text << " gate " << dBZ << " dBZ";
    map.close();
}

// KCRP's Harvey volume (velocity stored in 1 m/s steps) as base velocity: the legend and the probe
// over a gate name the same unit and follow the "Velocity probe in MPH" setting, knots without it
// and miles per hour with it; the probe reads the gate's own velocity in that unit and the legend's
// labels are the velocity palette's steps in it.
TEST_F(MapProbeRadar, HarveyVelocityLegendAndProbeFollowTheVelocityUnitSetting) {
    const fs::path harvey = fs::path(VIZ4_SOURCE_DIR) / "tests/radar/data/KCRP20170826_044114_doppler05.bin";
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(radar_scene::LoadSweepScene(harvey, root_ / "decoded", "KCRP", 1, 0, scene)) << scene.why;
    TEcho echo;
    ASSERT_TRUE(FindEcho(scene, echo));
    // the sweep's codes step 0.5 m/s about code 129
    const double metresPerSecond = (echo.code - 129) * 0.5;
    ASSERT_GT(metresPerSecond, 10) << "an outgoing gate";

    ServeHarvey(harvey);

    const bool savedMph = Configuration.generalRadarVelocityMPHForce,
               savedDirection = Configuration.generalRadarVelocityDirectionText;
    const bool savedLegend = Settings.nexradMapLegend;
    Configuration.generalRadarVelocityMPHForce = false;
    Configuration.generalRadarVelocityDirectionText = true;
    Settings.nexradMapLegend = true;
    TFrmMap map;
    if (!OpenOnGate(map, scene, echo))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(ShowLevel2(scene, "KCRP", 1)) << "the sweep was not drawn";

    // The velocity legend (the base velocity palette's) as the render thread built it last.
    const std::string palette = Settings.nexradLevel2BaseVelocityPalette.load();
    const auto legend = [&](std::string &unit, std::vector<std::string> &labels) {
        for (const TRasterLegendObject &L : RasterLegends)
            if (L.paletteName == palette) {
                unit = L.unitString;
                labels.clear();
                for (const TLegendLabelItem &item : L.legendItems)
                    labels.push_back(item.pStr);
                return true;
            }
        return false;
    };
    const TMapColorPalette *steps = FindColorPalette(palette);
    ASSERT_NE(steps, nullptr);

    struct Case {
        bool mph;
        const char *unit;
        double perMetrePerSecond; // the unit's value of 1 m/s
    };
    for (const Case &c : {Case{false, "kts", 1.943844}, Case{true, "mph", 2.236936}, Case{false, "kts", 1.943844}}) {
        SCOPED_TRACE(c.unit);
        Configuration.generalRadarVelocityMPHForce = c.mph;
        const std::string suffix = std::string(c.unit) + " Outgoing\r\n";
        std::string text, unit;
        std::vector<std::string> labels;
        // (a pointer resting where an earlier test's map left it is not placed on this map's globe)
        PointAt(map, at_ + QPoint(2, 2));
        RunEventsUntil(
            [&] {
                PointAt(map, at_);
                text = render::LastProbeText.load();
                return ProbedHere() && text.size() > suffix.size() &&
                       text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0 && legend(unit, labels) &&
                       unit == c.unit;
            },
            60000);
        ASSERT_TRUE(ProbedHere()) << "no readout at the gate";
        EXPECT_EQ(unit, c.unit) << "legend";
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
        EXPECT_NEAR(std::strtod(text.c_str(), nullptr), metresPerSecond * c.perMetrePerSecond, 0.06) << text;
        // Every label is a step of the palette (whose values are knots) in the legend's unit.
        ASSERT_FALSE(labels.empty());
        for (const std::string &label : labels) {
            const double value = std::strtod(label.c_str(), nullptr);
            EXPECT_TRUE(std::any_of(steps->colorPalette.colors.begin(), steps->colorPalette.colors.end(),
                                    [&](const TColorMapping &m) {
                                        return std::fabs(m.value * c.perMetrePerSecond / 1.943844 - value) <= 0.5;
                                    }))
                << label;
        }
        maptest::ReadDrawnFrame().save(QString("map_probe_velocity_%1.png").arg(c.unit));
    }
    Configuration.generalRadarVelocityMPHForce = savedMph;
    Configuration.generalRadarVelocityDirectionText = savedDirection;
    Settings.nexradMapLegend = savedLegend;
    map.close();
}

} // namespace
