// Warning objects drawn off-screen over the globe through the layer table: the real KLIX tornado
// warning of 6 June 2021 built by the warnings loader's hand-over, filled and outlined in its style's
// colours, fading in over 400 ms of the frame clock, with its caption at the warning's centre; the
// frame compared with a reference image.
//
// The caption goes to a recording label hook (text, place, strength); a last test draws it in the
// map font and compares that frame with a reference image of its own.
#include "hazards/vector_display.h"

#include "core/basic_products.h"
#include "gis/gis_test_support.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "hazards/nws_watches.h"
#include "hazards/warning_ui_hooks.h"
#include "nws_test_support.h"
#include "platform/os/mem_ini_file.h"
#include "render/font_test_support.h"
#include "render/frame_test_support.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace {

using testsupport::TRGBA;
namespace fs = std::filesystem;

constexpr uint32_t kW = 320, kH = 240;

struct TLabelCall {
    std::string text;
    float x = 0, y = 0, alpha = 0;
};
std::vector<TLabelCall> gLabels;
// The map time of the frames: the live timeline's clock, set by the frame through its clock hook.
std::atomic<TDateTime> gMapTime{0};

// Centre of the warning's ring: 29.24..29.56 N, 89.47..89.74 W.
constexpr float kLon = -89.605f, kLat = 29.40f;

class HazardDraw : public frametest::FrameEnv {
protected:
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    nws::TLoaderLayerHooks savedHooks = nws::LoaderLayerHooks();

    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        gLabels.clear();
        render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float x, float y,
                                         float alpha) {
            gLabels.push_back({text, x, y, alpha});
        };
        gMapTime = core::EncodeDateTime(2021, 6, 6, 15, 10); // 23 minutes before its cancellation
        render::Hooks.UpdateTimelineClock = [] { MapTime = gMapTime.load(); };
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        Configuration.starField = false;

        // The tornado warning style: a red outline 4 pixels wide over a half-transparent yellow fill.
        TVectorLineStyle &line = MapObjectLineStyles.emplace_back();
        line.Name = "TORWarn";
        TVectorLineStyleLevel &l = line.Levels.emplace_back();
        InitDefaultLineStyleLevel(l);
        l.InteriorLineEffect.Color = l.InteriorLineEffect.Color2 = TVector4(1, 0, 0, 1);
        l.InteriorLineEffect.Width = 4;
        l.InteriorLineEffect.LineMode = 0;
        l.InteriorLineEffect.DashSpeed = 0;
        TVectorPolygonStyle &fill = MapObjectPolygonStyles.emplace_back();
        fill.Name = "TORWarn";
        InitDefaultPolygonStyleLevel(fill.Levels.emplace_back());
        fill.Levels[0].Color = fill.Levels[0].Color2 = TVector4(1, 1, 0, 0.5f);
        hazards::WarningSettings = {};

        for (TShared<bool> *on :
             {&ProductsStatus.TOROn, &ProductsStatus.SVROn, &ProductsStatus.FFOn, &ProductsStatus.SMOn,
              &ProductsStatus.SQOn, &ProductsStatus.SWSOn, &ProductsStatus.EWWOn})
            *on = true;
        Settings.severeWarningsShowCaptions = true;
        Settings.severeWarningsShowTitleCaption = true;
        Settings.severeWarningsTitleCaptionAbbreviated = false;
        Settings.severeWarningsShowExpirationCaption = true;
        Settings.severeWarningsExpirationCaptionCountdown = true;
        Settings.severeWarningsShowWindImpactCaption = false;
        Settings.severeWarningsShowHailImpactCaption = false;
        Settings.severeWarningsShowDamageImpactCaption = false;
        hazards::WarningObjectPair.Reset();
        hazards::InstallHazardLayers();
        ASSERT_TRUE(Start());

        // Looking straight down on the warning, close enough for full-strength captions.
        testsupport::LookStraightDownAt(kLon, kLat, hazards::CaptionNearDistance);
    }

    void TearDown() override {
        hazards::WarningObjectPair.Reset();
        hazards::WarningSettings = {};
        nws::LoaderLayerHooks() = savedHooks;
        ProductsStatus = savedStatus;
        render::LayerRoutines = render::TLayerRoutines{};
        FreeLineShaders();
        FreeBasicLineShaders();
        MapObjectLineStyles.clear();
        MapObjectPolygonStyles.clear();
        FrameEnv::TearDown();
    }

    // The warnings loader's build of the map objects from the events of the fixture hour.
    void BuildFromFixture() {
        static std::unique_ptr<TNWSTextAdvisoryFile> file;
        file = std::make_unique<TNWSTextAdvisoryFile>();
        file->Tokens = nws::ParseWarningFileText(nwstest::ReadFixture("scwx/warnings_20210606_15.txt"));
        ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
        PolygonWarnings = nws::BuildWarningEvents({file.get()}, [](const nws::TPushedProductVisitor &) {});
        MapTime = gMapTime.load();
        nws::ReleasePolygonWarnings();
        const nws::TObjectSetHandOver &h = nws::LoaderLayerHooks().Warnings;
        h.Build(h.DrawnSet() == 0 ? 1 : 0);
        ASSERT_TRUE(h.Ready());
    }

    // Captions drawn in the map-annotation font (Roboto Condensed) rather than through the recording hook.
    void UseMapFont() {
        fonttest::EnsureFontSystem();
        ASSERT_TRUE(fonttest::Resolves("Roboto Condensed", "Roboto Condensed", "fonts-roboto"));
        CreateFontShaders();
        const TMemIniFile defaults("");
        render::CreateMapFont(render::MapFonts()[7], &defaults);
        ASSERT_TRUE(MapAnnotationFont && MapAnnotationFont->Ready());
        render::Hooks.DrawLabelText = nullptr;
    }

    bool Frame(uint32_t now) {
        frametest::FakeNow = now;
        StartupFrameCount = 3;
        ResetPacing();
        gLabels.clear();
        RenderFrame();
        uint32_t w = 0, h = 0;
        pixels_ = ReadBackBuffer(w, h);
        return w == kW && h == kH;
    }

    glm::vec3 Screen(float lon, float lat, float radius = 90) const {
        glm::vec3 g, s;
        LatLonToSphere(g, lon, lat, radius);
        ProjectToScreen(MapCamera, s, g);
        return s;
    }
    TRGBA At(float lon, float lat) {
        const glm::vec3 s = Screen(lon, lat);
        return Pixel(pixels_, kW, static_cast<uint32_t>(std::lround(s.x)), static_cast<uint32_t>(std::lround(s.y)));
    }

    std::vector<uint8_t> pixels_;
};

bool IsRed(const TRGBA &c) {
    return c.r > 230 && c.g < 30 && c.b < 30;
}
// Half-transparent yellow over the globe: red and green well above blue.
bool IsFill(const TRGBA &c) {
    return c.r > 110 && c.g > 110 && c.b + 60 < c.g;
}

TEST_F(HazardDraw, TornadoWarningOverTheGlobe) {
    BuildFromFixture();
    // A point inside the ring, an edge of it (the south edge runs from 29.24 N 89.53 W to 29.25 N 89.61 W)
    // and the water and land outside.
    const auto inside = std::pair{-89.62f, 29.45f};
    const auto edge = std::pair{-89.57f, 29.245f};
    const auto outside = std::pair{-89.85f, 29.40f};

    // The first frame adopts the build and starts the fade-in: nothing shows yet.
    ASSERT_TRUE(Frame(200000));
    EXPECT_FALSE(IsFill(At(inside.first, inside.second))) << At(inside.first, inside.second);
    EXPECT_FALSE(IsRed(At(edge.first, edge.second))) << At(edge.first, edge.second);
    ASSERT_EQ(RenderedWarningObjects.load(), &WarningObjectSets[0]);
    // Its globe vertices stay, closed: the interact mode's hover measures the cursor against them.
    const auto tor = std::find_if(WarningObjectSets[0].begin(), WarningObjectSets[0].end(),
                                  [](const TMapVectorObject &o) { return o.dStr == "TOKLIX32_0"; });
    ASSERT_NE(tor, WarningObjectSets[0].end());
    EXPECT_GE(tor->VecObj.Vertices.size(), 4u);

    // 400 ms later it is at full strength.
    ASSERT_TRUE(Frame(200400));
    EXPECT_TRUE(IsFill(At(inside.first, inside.second))) << At(inside.first, inside.second);
    EXPECT_TRUE(IsRed(At(edge.first, edge.second))) << At(edge.first, edge.second);
    const TRGBA out = At(outside.first, outside.second);
    EXPECT_FALSE(IsFill(out) || IsRed(out)) << out;
    EXPECT_EQ(WarningTypeActiveCounts.Counts[swtTornadoAdvisory].load(), 1u);
    EXPECT_EQ(WarningTypeActiveCounts.Counts[swtSpecialMarineWarning].load(), 0u) << "issued 15:14";

    // Its caption, once a frame, at the warning's centre raised 0.15 above the globe.
    ASSERT_EQ(gLabels.size(), 1u);
    EXPECT_EQ(gLabels[0].text, "Tornado Warning\r\nExpires in 23mins\r\n");
    const glm::vec3 anchor = Screen(kLon, kLat, 90.15f);
    EXPECT_NEAR(gLabels[0].x, anchor.x, 0.5);
    EXPECT_NEAR(gLabels[0].y, anchor.y, 0.5);
    EXPECT_NEAR(gLabels[0].x, kW / 2.0f, 2) << "the camera looks at the centre";
    EXPECT_FLOAT_EQ(gLabels[0].alpha, 1.0f);

    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/hazards/hazard_draw_reference.png",
                                        "hazard_draw_actual.png");
}

// Phoenix's dust storm warning of 30 November 2016 over the globe: outlined in the bisque of its default
// style (the NWS's colour for dust storm warnings), captioned with its own name.
TEST_F(HazardDraw, DustStormWarningOverTheGlobe) {
    uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(hazards::DefaultHazardStyleColor("DSWarn", r, g, b));
    TVectorLineStyle &line = MapObjectLineStyles.emplace_back();
    line.Name = "DSWarn";
    TVectorLineStyleLevel &l = line.Levels.emplace_back();
    InitDefaultLineStyleLevel(l);
    l.InteriorLineEffect.Color = l.InteriorLineEffect.Color2 = TVector4(r, g, b, 255) / 255.0f;
    l.InteriorLineEffect.Width = 4;
    l.InteriorLineEffect.LineMode = 0;
    l.InteriorLineEffect.DashSpeed = 0;

    static std::unique_ptr<TNWSTextAdvisoryFile> file;
    file = std::make_unique<TNWSTextAdvisoryFile>();
    file->Tokens = nws::ParseWarningFileText(nwstest::ReadTestData("warnings/pyiem-DSW.txt"));
    gMapTime = core::EncodeDateTime(2016, 11, 30, 18, 0);
    ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
    PolygonWarnings = nws::BuildWarningEvents({file.get()}, nullptr);
    MapTime = gMapTime.load();
    nws::ReleasePolygonWarnings();
    const nws::TObjectSetHandOver &h = nws::LoaderLayerHooks().Warnings;
    h.Build(h.DrawnSet() == 0 ? 1 : 0);
    ASSERT_TRUE(h.Ready());
    // Its ring spans 32.73..33.00 N, 111.56..111.91 W; the north-west edge runs from 32.90 N 111.91 W to
    // 33.00 N 111.71 W.
    testsupport::LookStraightDownAt(-111.735f, 32.865f, hazards::CaptionNearDistance);
    ASSERT_TRUE(Frame(500000));
    ASSERT_TRUE(Frame(500400));
    const TRGBA edge = At(-111.81f, 32.95f), outside = At(-111.95f, 32.70f);
    const auto bisque = [](const TRGBA &c) { return c.r > 230 && c.g > 205 && c.g < 245 && c.b > 170 && c.b < 220; };
    EXPECT_TRUE(bisque(edge)) << edge;
    EXPECT_FALSE(bisque(outside)) << outside;
    ASSERT_EQ(gLabels.size(), 1u);
    EXPECT_EQ(gLabels[0].text.substr(0, 20), "Dust Storm Warning\r\n");
}

// Watch objects keep their globe vertices too: the hover over a watch measures the cursor against
// the county outline and the aviation box.
TEST_F(HazardDraw, WatchObjectsKeepTheirGlobeVerticesForTheHover) {
    gistest::TempDataFolder data;
    const std::string shp = (data.Data() / "geodata/UScounties/UScounties.shp").string();
    gistest::WriteShapefile(shp, SHPT_POLYGON, {{{{{-98, 35}, {-98, 36}, {-97, 36}, {-97, 35}, {-98, 35}}}}}, {"FIPS"},
                            {{"40001"}});
    ASSERT_TRUE(nws::LoadWatchCounties(shp));
    ProductsStatus.SVRWatchesOn = true;
    Settings.severeTORAviationWatch = true;
    SevereWatches.clear();
    TNWSSevereWatch &tor = SevereWatches.emplace_back();
    tor.TOR = true;
    tor.id = 345;
    tor.polyStates = {{{40001}, core::EncodeDateTime(2021, 6, 6, 15, 0), core::EncodeDateTime(2021, 6, 6, 18, 0)}};
    tor.AvBox = {TD3DXVECTOR2(-99, 35), TD3DXVECTOR2(-97, 35), TD3DXVECTOR2(-97, 37), TD3DXVECTOR2(-99, 37)};
    tor.AvBoxDefined = true;
    hazards::WatchObjectPair.Reset();
    const nws::TObjectSetHandOver &h = nws::LoaderLayerHooks().Watches;
    const int32_t built = h.DrawnSet() == 0 ? 1 : 0;
    h.Build(built);
    const TMapVectorObjects &set = WatchObjectSets[static_cast<size_t>(built)];
    for (const char *id : {"CW345_0", "AW345"}) {
        const auto o = std::find_if(set.begin(), set.end(), [&](const TMapVectorObject &x) { return x.dStr == id; });
        ASSERT_NE(o, set.end()) << id;
        EXPECT_GE(o->VecObj.Vertices.size(), 4u) << id;
    }
    hazards::WatchObjectPair.Reset();
    nws::FreeWatchCounties();
    SevereWatches.clear();
}

TEST_F(HazardDraw, CaptionsFadeWithDistanceAndFollowTheSwitches) {
    BuildFromFixture();
    ASSERT_TRUE(Frame(300000));
    ASSERT_EQ(gLabels.size(), 1u);
    // Half way out of the caption range: half strength.
    CurrentCameraPoint.ZPos = (hazards::CaptionNearDistance + hazards::CaptionFarDistance) / 2;
    ASSERT_TRUE(Frame(300500));
    ASSERT_EQ(gLabels.size(), 1u);
    EXPECT_NEAR(gLabels[0].alpha, 0.5f, 1e-3);
    CurrentCameraPoint.ZPos = hazards::CaptionFarDistance + 0.001;
    ASSERT_TRUE(Frame(301000));
    EXPECT_TRUE(gLabels.empty());
    // The type switched off hides the warning and its caption.
    CurrentCameraPoint.ZPos = hazards::CaptionNearDistance;
    ProductsStatus.TOROn = false;
    ASSERT_TRUE(Frame(302000));
    EXPECT_TRUE(gLabels.empty());
    EXPECT_FALSE(IsRed(At(-89.57f, 29.245f)));
    // At a past map time the caption shows the end time instead of a countdown.
    ProductsStatus.TOROn = true;
    render::Hooks.TimelineLiveMode = [] { return false; };
    Configuration.labelIncTimestamp = 1;
    Configuration.labelTimeZone = true;
    ASSERT_TRUE(Frame(303000));
    ASSERT_EQ(gLabels.size(), 1u);
    EXPECT_EQ(gLabels[0].text, "Tornado Warning\r\nUntil 15:33 UTC\r\n");
}

// The caption drawn in the map-annotation font (Roboto Condensed, its outline and shadow), at the
// caption's full strength.
TEST_F(HazardDraw, CaptionDrawnInTheMapFont) {
    UseMapFont();
    if (HasFatalFailure())
        return;
    BuildFromFixture();
    ASSERT_TRUE(Frame(400000));
    render::HoverKeepClear.rects.clear();
    const bool framed = Frame(400400);
    const std::vector<TFloatRect> kept = render::HoverKeepClear.rects;
    render::FreeOverlayFonts();
    FreeFontShaders();
    ASSERT_TRUE(framed);
    // White letters with their dark outline around the warning's centre.
    const glm::vec3 anchor = Screen(kLon, kLat, 90.15f);
    int letters = 0, outline = 0;
    for (int y = -30; y <= 30; ++y)
        for (int x = -100; x <= 100; ++x) {
            const auto px = static_cast<int>(anchor.x) + x, py = static_cast<int>(anchor.y) + y;
            if (px < 0 || py < 0 || px >= static_cast<int>(kW) || py >= static_cast<int>(kH))
                continue;
            const TRGBA c = Pixel(pixels_, kW, static_cast<uint32_t>(px), static_cast<uint32_t>(py));
            letters += c.r > 200 && c.g > 200 && c.b > 200 ? 1 : 0;
            outline += c.r < 40 && c.g < 40 && c.b < 40 ? 1 : 0;
        }
    EXPECT_GT(letters, 100);
    EXPECT_GT(outline, 100);
    // Hover texts keep clear of the caption as drawn: its rectangle holds every letter pixel.
    ASSERT_EQ(kept.size(), 1u);
    const TFloatRect &r = kept[0];
    int outside = 0;
    for (int y = -60; y <= 60; ++y)
        for (int x = -150; x <= 150; ++x) {
            const auto px = static_cast<int>(anchor.x) + x, py = static_cast<int>(anchor.y) + y;
            if (px < 0 || py < 0 || px >= static_cast<int>(kW) || py >= static_cast<int>(kH))
                continue;
            const TRGBA c = Pixel(pixels_, kW, static_cast<uint32_t>(px), static_cast<uint32_t>(py));
            const bool letter = c.r > 200 && c.g > 200 && c.b > 200;
            if (letter && (px + 1 < r.Left || px > r.Right + 1 || py + 1 < r.Top || py > r.Bottom + 1))
                ++outside;
        }
    EXPECT_EQ(outside, 0) << "kept clear: " << r.Left << "," << r.Top << " " << r.Right << "," << r.Bottom;
    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/hazards/hazard_caption_reference.png",
                                        "hazard_caption_actual.png");
}

// The line from the selected warning to its information box starts where it leaves the warning's
// caption, which stands at the same anchor: it no longer runs through the caption's text.
TEST_F(HazardDraw, TheInformationBoxLineKeepsOutOfTheCaption) {
    const TFloatRect box{100, 100, 200, 140};
    struct TCase {
        glm::vec2 anchor, corner, start;
    } cases[] = {
        {{150, 120}, {400, 120}, {200, 120}}, // out through the right side
        {{150, 120}, {150, 0}, {150, 100}},   // out through the top
        {{150, 160}, {150, 0}, {150, 100}},   // from below, across the caption
        {{50, 50}, {40, 300}, {50, 50}},      // the caption is not in the way
        {{50, 120}, {150, 120}, {150, 120}},  // the corner lies in the caption: nothing left to draw
    };
    for (const TCase &c : cases) {
        const glm::vec2 start = hazards::ConnectorStartOutside(c.anchor, c.corner, box);
        EXPECT_NEAR(start.x, c.start.x, 1e-3) << c.anchor.x << "," << c.anchor.y;
        EXPECT_NEAR(start.y, c.start.y, 1e-3) << c.anchor.x << "," << c.anchor.y;
    }

    // The KLIX tornado warning selected, its caption drawn in the map font.
    UseMapFont();
    if (HasFatalFailure())
        return;
    BuildFromFixture();
    render::SelectedWarningKey = "TOKLIX32_0";
    ASSERT_TRUE(Frame(600000));
    render::HoverKeepClear.rects.clear();
    const bool framed = Frame(600400);
    const std::vector<TFloatRect> kept = render::HoverKeepClear.rects;
    TFloatRect caption;
    const bool drawn = hazards::SelectedWarningCaptionRect(caption);
    // The overlay's line to a box corner up and to the right, as the frame would draw it.
    std::vector<glm::vec3> starts;
    const auto savedHooks = hazards::WarningUIHooks;
    hazards::WarningUIHooks.DrawStormTrackPath = [&](hazards::TStormTrackPathCall &call) {
        starts.push_back(call.screenPoints.at(0));
    };
    hazards::InstallWarningLayerHooks();
    const glm::vec3 anchor = Screen(kLon, kLat);
    const std::array<glm::vec2, 2> path{glm::vec2(anchor), glm::vec2(kW - 10.0f, 10.0f)};
    core::CallHook(render::OverlayHooks.DrawConnectorLine, int32_t(2), path);
    hazards::WarningUIHooks = savedHooks;
    render::SelectedWarningKey = "";
    render::FreeOverlayFonts();
    FreeFontShaders();
    ASSERT_TRUE(framed);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FLOAT_EQ(caption.Left, kept[0].Left);
    EXPECT_FLOAT_EQ(caption.Bottom, kept[0].Bottom);
    EXPECT_TRUE(anchor.x > caption.Left && anchor.x < caption.Right && anchor.y > caption.Top &&
                anchor.y < caption.Bottom)
        << "the anchor lies under the caption";
    ASSERT_EQ(starts.size(), 1u);
    const glm::vec3 start = Screen(starts[0].x, starts[0].y);
    const glm::vec2 expected = hazards::ConnectorStartOutside(path[0], path[1], caption);
    EXPECT_NEAR(start.x, expected.x, 1.0);
    EXPECT_NEAR(start.y, expected.y, 1.0);
    EXPECT_FALSE(start.x > caption.Left + 1 && start.x < caption.Right - 1 && start.y > caption.Top + 1 &&
                 start.y < caption.Bottom - 1)
        << "the line starts outside the caption";
}

} // namespace
