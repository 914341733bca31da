// The tropical layers drawn off-screen over the globe through the layer table with a fake frame
// clock: the turning swirls, which track points get a dot or an icon, the outlook icons, the model
// strips, the invest option, the rollover blocks; and the real AL01 2019 best track, official
// forecast and a cone compared with a reference image.
#include "hazards/tropical_products.h"

#include "core/globals_files.h"
#include "gis/gis_test_support.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_style.h"
#include "render/frame_test_support.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"
#include "render/same_address_device_test_support.h"
#include "support/fake_clock.h"
#include "support/reference_image.h"
#include "support/test_camera.h"
#include "tropical_test_support.h"

#include <glm/vec2.hpp>
#include <shapefil.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using testsupport::TRGBA;

constexpr uint32_t kW = 320, kH = 240;
// Near the storm's track: 30-38 N, 63-70 W.
constexpr float kLon = -67.0f, kLat = 33.5f;
const TDateTime Now = core::EncodeDateTime(2019, 5, 21, 20, 0);

TTropicalSystem Storm(uint8_t number, float lon, float lat, uint8_t wind) {
    TTropicalSystem s;
    s.NHC = true;
    s.StormID = number;
    s.Basin = 'L';
    s.StormName = "ANDREA   ";
    s.ReportTime = Now;
    s.Position = {lon, lat};
    s.MaxWind = wind;
    return s;
}

TATCFDataLine Point(float lon, float lat, uint8_t windKt, int16_t period = 0) {
    TATCFDataLine l;
    l.StormBasin = "AL";
    l.StormID = 1;
    l.Timestamp = core::EncodeDateTime(2019, 5, 21, 18, 0);
    l.Technique = period ? "OFCL" : "BEST";
    l.OFCL = period != 0;
    l.Period = period;
    l.Position = {lon, lat};
    LatLonToGlobe(l.ProjPosition, lon, lat);
    l.MaxWind = windKt;
    l.MSLP = 1006;
    l.DevelopmentLevel = "SS";
    return l;
}

void AddLineStyle(const std::string &name, TVector4 color, float width) {
    TVectorLineStyle &line = MapObjectLineStyles.emplace_back();
    line.Name = name;
    TVectorLineStyleLevel &l = line.Levels.emplace_back();
    InitDefaultLineStyleLevel(l);
    l.InteriorLineEffect.Color = l.InteriorLineEffect.Color2 = color;
    l.InteriorLineEffect.Width = width;
    l.InteriorLineEffect.LineMode = 0;
    l.InteriorLineEffect.DashSpeed = 0;
}

class TropicalDraw : public frametest::FrameEnv {
protected:
    TZRK4TimelineProductsStatus savedStatus_ = ProductsStatus;

    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        clock_.Install();
        tropicaltest::ResetTropicalState();
        InitDevelopmentLevelNames();
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", Root() / "Art", fs::copy_options::recursive);
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        hazards::InstallTropicalLayers();
        Configuration.starField = false;
        Settings.tropicalShowInvestSystems = true;
        // The sets' settings take the styles below when they are first used here, whatever an earlier
        // test of this process connected them to.
        TropicalBestTrackSettings = {};
        TropicalForecastTrackSettings = {};
        NHCConeSettings = {};
        AddLineStyle("TropBestTrack", TVector4(1, 0, 0, 1), 3);
        AddLineStyle("TropForecastTrack", TVector4(1, 1, 0, 1), 3);
        AddLineStyle("NHCCone", TVector4(1, 1, 1, 1), 2);
        TVectorPolygonStyle &fill = MapObjectPolygonStyles.emplace_back();
        fill.Name = "NHCCone";
        InitDefaultPolygonStyleLevel(fill.Levels.emplace_back());
        fill.Levels[0].Color = fill.Levels[0].Color2 = TVector4(1, 1, 1, 0.3f);
        ASSERT_TRUE(Start());
        ClearTropicalTrackBuffers();
        testsupport::LookStraightDownAt(kLon, kLat, 163.6); // some 16 degrees across
    }

    void TearDown() override {
        WaitForTropicalThreads();
        ClearTropicalTrackBuffers();
        render::MapInteractionMode = render::mimExplore;
        render::RolloverText.clear();
        tropicaltest::ForgetTropicalProducts();
        // Their buffers belong to this test's device.
        for (TThreadSafeVectorObjects *set :
             {&TropicalBestTrackObjects, &TropicalForecastTrackObjects, &NHCConeObjects})
            set->Free();
        Settings.tropicalShowInvestSystems = true;
        tropicaltest::ResetTropicalState();
        ProductsStatus = savedStatus_;
        render::LayerRoutines = render::TLayerRoutines{};
        FreeLineShaders();
        FreeBasicLineShaders();
        MapObjectLineStyles.clear();
        MapObjectPolygonStyles.clear();
        FrameEnv::TearDown();
    }

    // One frame at the frame clock's time now, read back.
    std::vector<uint8_t> Frame(uint32_t now) {
        frametest::FakeNow = now;
        std::vector<uint8_t> px;
        EXPECT_TRUE(DrawAndRead(px, kW, kH));
        return px;
    }

    // The storm index and the real decks of AL01 2019 in the data folder.
    void WriteStormData() {
        tropicaltest::TTcvitals v;
        v.number = 1, v.name = "ANDREA", v.year = 2019, v.month = 5, v.day = 21, v.hour = 18;
        v.latTenths = 307, v.lonTenths = 688, v.wind = 15;
        gistest::WriteText(TropicalStormIndexFile(), v.Line() + "\n");
        ParseStormIndex();
        ASSERT_EQ(TropicalSystems.Size(), 1u);
        const TTropicalSystem s = (*TropicalSystems.Snapshot())[0];
        for (const auto &[fixture, file] :
             {std::pair{"bal012019.dat", TropicalBDeckFile(s)}, std::pair{"aal012019.dat.gz", TropicalADeckFile(s)}})
            fs::copy_file(fs::path(VIZ4_FIXTURES) / "atcf" / fixture, file);
    }

    gistest::TempDataFolder data_;
    testsupport::TFakeClock clock_{Now};
};

TEST_F(TropicalDraw, SwirlsTurnOncePerPeriod) {
    ProductsStatus.tropicalSystemsOn = true;
    struct {
        uint8_t wind;
        uint32_t period;
    } cases[] = {{80, 500}, {0, 2000}};
    for (const auto &t : cases) {
        TropicalSystems.Publish({Storm(1, kLon, kLat, t.wind)});
        const auto start = Frame(300000), quarter = Frame(300000 + t.period / 4), turn = Frame(300000 + t.period);
        EXPECT_EQ(TropicalDrawCounts.Swirls, 1);
        EXPECT_EQ(TropicalDrawCounts.CategoryIcons, 1);
        EXPECT_NE(start, quarter) << int(t.wind);
        EXPECT_EQ(start, turn) << int(t.wind);
        // The sheet's art is drawn around the storm.
        const glm::vec3 s = testsupport::ScreenPoint(kLon, kLat);
        int lit = 0;
        for (int dy = -10; dy <= 10; ++dy)
            for (int dx = -10; dx <= 10; ++dx)
                lit += !testsupport::Near(Pixel(start, kW, uint32_t(s.x + dx), uint32_t(s.y + dy)), TRGBA{0, 0, 0, 255},
                                          8);
        EXPECT_GT(lit, 50) << int(t.wind);
    }
    // A storm of 110 m/s (a bad index line) still draws; one at the equator uses the southern swirl.
    TropicalSystems.Publish({Storm(1, kLon, kLat, 110)});
    Frame(300001);
    EXPECT_EQ(TropicalDrawCounts.Swirls, 1);
    EXPECT_FALSE(TropicalDrawCounts.SouthernSwirl);
    TropicalSystems.Publish({Storm(1, kLon, 0.0f, 40)});
    Frame(300002);
    EXPECT_TRUE(TropicalDrawCounts.SouthernSwirl);
}

// After a display loss the new device may be made where the released one was: the storm's art is
// loaded again on it, not kept as the released device's dead textures.
TEST_F(TropicalDraw, TheStormArtShowsOnANewDeviceMadeWhereTheReleasedOneWas) {
    ProductsStatus.tropicalSystemsOn = true;
    TropicalSystems.Publish({Storm(1, kLon, kLat, 80)});
    const auto litAroundTheStorm = [&] {
        std::vector<uint8_t> px;
        dx11test::DrawWithTheDeviceAtOneAddress([&] { px = Frame(300000); });
        const glm::vec3 s = testsupport::ScreenPoint(kLon, kLat);
        int lit = 0;
        for (int dy = -10; dy <= 10; ++dy)
            for (int dx = -10; dx <= 10; ++dx)
                lit +=
                    !testsupport::Near(Pixel(px, kW, uint32_t(s.x + dx), uint32_t(s.y + dy)), TRGBA{0, 0, 0, 255}, 8);
        return lit;
    };
    EXPECT_GT(litAroundTheStorm(), 50) << "first device";
    ReleaseDirect3DDevice();
    ASSERT_TRUE(Start());
    EXPECT_GT(litAroundTheStorm(), 50) << "new device at the same address";
}

TEST_F(TropicalDraw, SwirlStaysOnItsStormOverAFullTurn) {
    TropicalSystems.Publish({Storm(1, kLon, kLat, 40)});
    const auto background = Frame(300000); // the layer is off
    ProductsStatus.tropicalSystemsOn = true;
    const glm::vec3 storm = testsupport::ScreenPoint(kLon, kLat);
    // The centre of what the swirl and its icon light up, against the frame drawn without them.
    auto litCentre = [&](const std::vector<uint8_t> &frame, int &count) {
        glm::dvec2 sum(0.0);
        count = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                if (!testsupport::Near(Pixel(frame, kW, x, y), Pixel(background, kW, x, y), 24)) {
                    ++count;
                    sum += glm::dvec2(x + 0.5, y + 0.5);
                }
        return count > 0 ? sum / double(count) : sum;
    };
    const uint32_t period = static_cast<uint32_t>(TropicalSwirlPeriod(40));
    for (uint32_t step = 0; step < 8; ++step) {
        int count = 0;
        const glm::dvec2 lit = litCentre(Frame(300000 + step * period / 8), count);
        EXPECT_GT(count, 200) << "step " << step;
        // The swirl's art is not quite symmetric: its centre of light may sit a pixel or two off.
        EXPECT_NEAR(lit.x, storm.x, 3.0) << "step " << step;
        EXPECT_NEAR(lit.y, storm.y, 3.0) << "step " << step;
    }
}

TEST_F(TropicalDraw, InvestAreasFollowTheOption) {
    ProductsStatus.tropicalSystemsOn = true;
    TropicalSystems.Publish({Storm(91, kLon, kLat, 10)});
    render::MapInteractionMode = render::mimInteract;
    Frame(299000); // the camera
    const glm::vec3 s = testsupport::ScreenPoint(kLon, kLat);
    CursorScreenPos.X = static_cast<int32_t>(std::lround(s.x));
    CursorScreenPos.Y = static_cast<int32_t>(std::lround(s.y));
    CursorScreenPos.OnDrawTarget = true;
    for (bool shown : {true, false}) {
        Settings.tropicalShowInvestSystems = shown;
        render::RolloverText.clear();
        // The frame's rollover text is taken while drawing; draw the layer on its own.
        Frame(300000);
        EXPECT_EQ(TropicalDrawCounts.InvestIcons, shown ? 1 : 0);
        EXPECT_EQ(TropicalDrawCounts.Swirls, 0);
        render::RolloverText.clear();
        RenderActiveTropicalSystems();
        EXPECT_EQ(render::RolloverText.find("Active System") != std::string::npos, shown);
    }
}

TEST_F(TropicalDraw, TrackPointsOutlookAndModelStrips) {
    ProductsStatus.tropicalBestTrackOn = true;
    ProductsStatus.tropicalOfficialForecastOn = true;
    ProductsStatus.tropicalFormationProbsOn = true;
    TropicalSystems.Publish({Storm(1, kLon, kLat, 20)});
    // Best track: 4 kt nothing, 5 kt a dot, 30 kt an icon; forecast: 25 kt nothing, 30 kt an icon.
    TropicalBDeckLines.Publish({{Point(kLon - 2, kLat, 4), Point(kLon - 1, kLat, 5), Point(kLon, kLat, 30)}});
    TropicalADeckLines.Publish({{Point(kLon + 1, kLat, 25, 12), Point(kLon + 2, kLat, 30, 24)}});
    GTWOPoints.Publish({{kLon, kLat - 2, 40}, {kLon + 1, kLat - 2, 60}, {kLon + 2, kLat - 2, 61}});
    Frame(300000);
    EXPECT_EQ(TropicalDrawCounts.BestTrackDots, 1);
    EXPECT_EQ(TropicalDrawCounts.BestTrackIcons, 1);
    EXPECT_EQ(TropicalDrawCounts.ForecastIcons, 1);
    EXPECT_EQ(TropicalDrawCounts.OutlookIcons[0], 0);
    EXPECT_EQ(TropicalDrawCounts.OutlookIcons[1], 2);
    EXPECT_EQ(TropicalDrawCounts.OutlookIcons[2], 1);
}

TEST_F(TropicalDraw, ModelTracksNeedTwoStripStarts) {
    WriteStormData();
    // The decks read, then cut to their latest cycle: the late tracks record one strip start only.
    ProductsStatus.tropicalOfficialForecastOn = true;
    StartTropicalProductsLoader();
    WaitForTropicalProductsLoader();
    TropicalADeckLines.Modify([](std::vector<TATCFDeck> &d) {
        const TDateTime latest = d[0].back().Timestamp;
        std::erase_if(d[0], [latest](const TATCFDataLine &l) { return l.Timestamp < latest; });
    });
    ProductsStatus.tropicalForecastModelsOn = true;
    for (const auto &[kind, strips] : {std::pair{1, false}, std::pair{0, true}}) {
        Settings.tropicalForecastModelTypeIdx = static_cast<uint8_t>(kind);
        TropicalModelTrackBytes = 0;
        StartTropicalProductsLoader();
        WaitForTropicalProductsLoader();
        const auto px = Frame(300000);
        EXPECT_EQ(TropicalDrawCounts.ModelStrips > 1, strips) << kind;
        EXPECT_EQ(TropicalDrawCounts.ModelStrips == 0, !strips) << kind;
    }
}

// The filter kept to a storm without an a-deck rebuilds the model tracks empty: none of another
// storm's tracks stay drawn.
TEST_F(TropicalDraw, AnEmptyRebuildOfTheModelTracksLeavesNoneDrawn) {
    WriteStormData();
    tropicaltest::TTcvitals second;
    second.number = 2, second.name = "BARRY", second.year = 2019, second.month = 5, second.day = 21, second.hour = 18;
    gistest::WriteText(TropicalStormIndexFile(), gistest::ReadText(TropicalStormIndexFile()) + second.Line() + "\n");
    ParseStormIndex();
    ASSERT_EQ(TropicalSystems.Size(), 2u);
    Settings.tropicalForecastModelTypeIdx = 2; // the GFS ensemble
    ProductsStatus.tropicalForecastModelsOn = true;
    StartTropicalProductsLoader();
    WaitForTropicalProductsLoader();
    Frame(300000);
    EXPECT_GT(TropicalDrawCounts.ModelStrips, 1);
    SetTropicalSystemFilter(1);
    WaitForTropicalProductsLoader();
    Frame(300001);
    EXPECT_EQ(TropicalDrawCounts.ModelStrips, 0);
}

// Ian's real best track gives each fix on one line per wind threshold (34, 50, 64 kt): each fix is one
// icon and one rollover block, and the landfall fixes between the synoptic hours are fixes of their own.
TEST_F(TropicalDraw, AFixOfSeveralThresholdsIsOneIconAndOneBlock) {
    clock_.SetUTC(core::EncodeDateTime(2022, 9, 28, 6, 0));
    gistest::WriteText(TropicalStormIndexFile(), tropicaltest::IndexLinesHolding("tcvitals_2019_2022.txt", " IAN "));
    ParseStormIndex();
    ASSERT_EQ(TropicalSystems.Size(), 1u);
    fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "tests/hazards/data/bal092022.dat",
                  TropicalBDeckFile((*TropicalSystems.Snapshot())[0]));
    ProductsStatus.tropicalBestTrackOn = true;
    StartTropicalProductsLoader();
    WaitForTropicalProductsLoader();
    const TATCFDeck deck = (*TropicalBDeckLines.Snapshot())[0];
    ASSERT_EQ(deck.size(), 89u);
    std::set<TDateTime> fixes;
    for (const TATCFDataLine &l : deck)
        fixes.insert(l.Timestamp);
    ASSERT_EQ(fixes.size(), 40u); // 18:00 and 18:05 UTC of 30 Sep are two

    // Over western Cuba: the 00 UTC fix of 27 Sep (20.8 N, 83.3 W) is given for 34, 50 and 64 kt.
    testsupport::LookStraightDownAt(-83.3f, 20.8f, 163.6);
    render::MapInteractionMode = render::mimInteract;
    Frame(300000);
    EXPECT_EQ(TropicalDrawCounts.BestTrackIcons + TropicalDrawCounts.BestTrackDots, 40);
    const glm::vec3 fix = testsupport::ScreenPoint(-83.3f, 20.8f);
    CursorScreenPos.X = static_cast<int32_t>(std::lround(fix.x));
    CursorScreenPos.Y = static_cast<int32_t>(std::lround(fix.y));
    CursorScreenPos.OnDrawTarget = true;
    render::RolloverText.clear();
    RenderTropicalBestTracks(false);
    const std::string &text = render::RolloverText;
    EXPECT_EQ(text.find("Tropical Best Track"), 0u) << text;
    EXPECT_EQ(text.find("Tropical Best Track", 1), std::string::npos) << text;
    EXPECT_NE(text.find("Maximum Wind: 98mph"), std::string::npos) << text; // 85 kt
}

TEST(TropicalRollover, TrackBlocksShowTheGustOnlyWhenKnown) {
    InitDevelopmentLevelNames();
    TATCFDataLine l = Point(kLon, kLat, 35, 12);
    std::string text;
    AppendForecastTrackRollover(l, text);
    EXPECT_EQ(text.find("Gust"), std::string::npos) << text;
    EXPECT_EQ(text.substr(0, 25), "Tropical Forecast Track\r\n");
    EXPECT_NE(text.find("\r\nMaximum Wind: 40mph"), std::string::npos) << text; // 35 kt
    l.MaxWindGust = 45;
    text.clear();
    AppendBestTrackRollover(l, text);
    EXPECT_NE(text.find("\r\nCentral Pressure: 1006mb\r\nMaximum Wind: 40mph\r\nMaximum Wind Gust: 52mph"),
              std::string::npos)
        << text;
    // A second block is set apart.
    AppendBestTrackRollover(l, text);
    EXPECT_NE(text.find("mph\r\n------------------------\r\nTropical Best Track\r\n"), std::string::npos) << text;
}

// Pressures the index (-999) or a deck (0, blank) does not know are shown as "n/a".
TEST(TropicalRollover, UnknownPressuresAreNotShownAsNumbers) {
    InitDevelopmentLevelNames();
    TATCFDataLine l = Point(kLon, kLat, 35);
    l.MSLP = 0;
    std::string text;
    AppendBestTrackRollover(l, text);
    EXPECT_NE(text.find("\r\nCentral Pressure: n/a\r\n"), std::string::npos) << text;
    TTropicalSystem s = Storm(1, kLon, kLat, 20);
    s.CentralPressure = -999;
    text.clear();
    AppendActiveSystemRollover(s, text);
    EXPECT_NE(text.find("\r\nCentral Pressure: n/a\r\n"), std::string::npos) << text;
    s.CentralPressure = 1009;
    text.clear();
    AppendActiveSystemRollover(s, text);
    EXPECT_NE(text.find("\r\nCentral Pressure: 1009mb\r\n"), std::string::npos) << text;
}

TEST_F(TropicalDraw, RealTrackForecastAndConeOverTheGlobe) {
    WriteStormData();
    ProductsStatus.tropicalBestTrackOn = true;
    ProductsStatus.tropicalOfficialForecastOn = true;
    ProductsStatus.tropicalNHCForecastConeOn = true;
    StartTropicalProductsLoader();
    WaitForTropicalProductsLoader();
    // A cone around the forecast points.
    const std::string cone = (data_.Root() / "scratch" / "cone").string();
    gistest::WriteShapefile(
        cone, SHPT_POLYGON,
        {{{{{-69.5, 31.0}, {-66.5, 35.5}, {-64.0, 37.0}, {-63.0, 35.0}, {-68.0, 30.5}, {-69.5, 31.0}}}}});
    NHCConeObjects.Initialize();
    LoadNHCConePolygons(cone + ".shp");
    NHCConeObjects.FlushNewArrays();

    const auto px = Frame(300000);
    EXPECT_GT(TropicalDrawCounts.BestTrackIcons + TropicalDrawCounts.BestTrackDots, 0);
    EXPECT_GT(TropicalDrawCounts.ForecastIcons, 0);
    testsupport::ExpectMatchesReference(px.data(), kW, kH, "tests/hazards/tropical_draw_reference.png",
                                        "tropical_draw_actual.png");
}

} // namespace
