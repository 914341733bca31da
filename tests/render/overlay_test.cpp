// The overlay pass through recording hooks: the order of its steps, the information boxes'
// slide-in, the status and warning lines, the time-stamp stack, the hover test of the interact
// mode and the start-up fade's timing.
#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_timeline.h"

#include <gtest/gtest.h>

#include "font_test_support.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace render;

namespace {

struct TLabel {
    std::string text;
    float x = 0, y = 0, alpha = 0;
};

std::vector<std::string> Steps;
std::vector<TLabel> Labels;
uint32_t FakeSystemTicks = 0;

void Step(const std::string &name) {
    Steps.push_back(name);
}

class OverlayPass : public ::testing::Test {
protected:
    void SetUp() override {
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        core::ReadConfigurationFrom(empty, Configuration);
        ReadProductStatus(&empty, "ProductStatus");
        Steps.clear();
        Labels.clear();
        Hooks = THooks{};
        OverlayHooks = TOverlayHooks{};
        ResetOverlayState();
        FakeSystemTicks = 50000;
        FrameClock.SystemTicks = [] { return FakeSystemTicks; };
        FrameTick = 50000;
        Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float x, float y, float alpha) {
            Step("label:" + text);
            Labels.push_back({text, x, y, alpha});
        };
        OverlayHooks.DrawTimestampLine = [](const std::string &text, float, float, float, bool) {
            Step("stamp:" + text);
        };
        font_ = std::make_unique<TDirect3DFont>(nullptr, "", "", 0.0f, 0.0f, uint8_t(0), uint8_t(0), false, false);
        font_->CharHeight = 20;
        TimestampFont = font_.get();
        Configuration.generalShowMapTimestamp = false;
        MapInteractionMode = mimExplore;
        ZoomBoxActive = false;
        DistanceToolState = 0;
        RangeAzimuthToolActive = StormMotionToolActive = StormCellTrackingMode = false;
        MapDragActive = false;
        ProbeReleaseTick = 0;
        TimelinePaused = true;
        TimelineLiveMode = true;
        ProcessMemoryMB = 0;
        HoverRequest = false;
        HoveredWarningKey.store("");
        HoveredWatchKey.store("");
        HoveredZoneText.store("");
        HoveredWarningTrackIndex = -1;
        RadarSiteHover = false;
        DrawTargetSize = {800, 600};
    }
    void TearDown() override {
        TimestampFont = nullptr;
        FrameClock = TFrameClock{};
        Hooks = THooks{};
        OverlayHooks = TOverlayHooks{};
        ResetOverlayState();
    }
    std::unique_ptr<TDirect3DFont> font_;
};

size_t IndexOf(const std::string &name) {
    return static_cast<size_t>(std::find(Steps.begin(), Steps.end(), name) - Steps.begin());
}

TEST_F(OverlayPass, StepsRunInTheirOrder) {
    TOverlayHooks &h = OverlayHooks;
    ZoomBoxActive = true;
    h.DrawZoomBox = [] { Step("zoombox"); };
    h.GPSConnected = [] { return true; };
    h.DrawGPSPoint = [] { Step("gps"); };
    h.TiltmergeRegionSet = [] { return true; };
    h.DrawTiltmergeUpdateEffect = [] { Step("tiltmerge"); };
    h.LiveBeamIndicatorEnabled = [] { return true; };
    h.TakeNewSweepFlag = [] { return true; };
    h.DrawRayfrontDelayIndicator = [](uint32_t start) { Step("rayfront:" + std::to_string(start)); };
    Hooks.ManualStormTrackState = [] { return 1; };
    h.DrawManualStormTrack = [] { Step("manualtrack"); };
    h.RenderWarningTracking = [] { Step("warningtracking"); };
    h.RenderPolygonWarnings = [](int32_t pass) { Step("warnings:" + std::to_string(pass)); };
    RangeAzimuthToolActive = true;
    h.DrawRangeAzimuthTool = [] { Step("rangeazimuth"); };
    DistanceToolState = 2;
    h.DrawDistanceTool = [] { Step("distance"); };
    h.DrawManualRoadLabels = [] { Step("roadlabels"); };
    Configuration.generalShowPerfMetrics = true;
    h.RenderManualGOESFrame = [](int32_t) { Step("goesframe"); };
    h.DrawLogoAndOverlayImage = [] { Step("logo"); };
    h.DrawTextAnnotations = [] { Step("annotations"); };
    h.DrawRasterLegends = [] { Step("legends"); };
    Configuration.generalShowMapTimestamp = true;
    MapTime = 46000.5;
    std::string mapTime;
    FormatDisplayTime(false, nullptr, mapTime, 46000.5);
    PerformanceText = "perf";

    RenderOverlays(false);
    const std::vector<std::string> expected{
        "zoombox",    "gps",          "tiltmerge",   "rayfront:50000", "manualtrack", "warningtracking",
        "warnings:2", "rangeazimuth", "distance",    "roadlabels",     "goesframe",   "stamp:" + mapTime,
        "stamp:perf", "logo",         "annotations", "legends"};
    EXPECT_EQ(Steps, expected);
}

TEST_F(OverlayPass, ProbeModeDrawsMarkersAndTheReadoutOnlyWhileTheCameraRests) {
    MapInteractionMode = mimProbe;
    OverlayHooks.DrawProbeMarkers = [] { Step("markers"); };
    OverlayHooks.BuildProbeReadout = [] { return std::string("42.0dBz\r\n"); };
    CursorScreenPos.X = 30;
    CursorScreenPos.Y = 40;

    RenderOverlays(true);
    EXPECT_EQ(Steps, std::vector<std::string>{"markers"});
    EXPECT_TRUE(LastProbeText.load().empty() || LastProbeTick != FrameTick);

    Steps.clear();
    RenderOverlays(false);
    EXPECT_EQ(Steps, (std::vector<std::string>{"markers", "label:42.0dBz\r\n"}));
    EXPECT_EQ(LastProbeText.load(), "42.0dBz\r\n");
    EXPECT_EQ(LastProbeTick.load(), 50000u);
    EXPECT_FLOAT_EQ(Labels[0].x, 30);
    EXPECT_FLOAT_EQ(Labels[0].y, 40);

    // A pending probe release, a drag or a running timeline keep the readout away.
    for (int c = 0; c < 3; ++c) {
        Steps.clear();
        ProbeReleaseTick = c == 0 ? 50100 : 0;
        MapDragActive = c == 1;
        TimelinePaused = c != 2;
        RenderOverlays(false);
        EXPECT_EQ(Steps, std::vector<std::string>{"markers"}) << c;
    }
}

TEST_F(OverlayPass, InformationBoxSlidesInOver320Ms) {
    EXPECT_FLOAT_EQ(InfoBoxSlide(160).dx, 7.5f);
    EXPECT_FLOAT_EQ(InfoBoxSlide(160).alpha, 0.75f);
    EXPECT_FLOAT_EQ(InfoBoxSlide(320).dx, 0);
    EXPECT_FLOAT_EQ(InfoBoxSlide(320).alpha, 1);
    EXPECT_FLOAT_EQ(InfoBoxSlide(0).alpha, 0);

    MapInteractionMode = mimInteract;
    Configuration.guiSevereWarningsTextPosition.X = 100;
    Configuration.guiSevereWarningsTextPosition.Y = 50;
    OverlayHooks.InfoBoxText = [](int32_t box) { return box == 2 ? std::string("Tornado Warning") : std::string(); };
    InfoBoxAppearTick[2] = FakeSystemTicks - 160;
    RenderOverlays(false);
    ASSERT_EQ(Labels.size(), 1u);
    EXPECT_FLOAT_EQ(Labels[0].x, 92.5f);
    EXPECT_FLOAT_EQ(Labels[0].alpha, 0.75f);

    Labels.clear();
    InfoBoxAppearTick[2] = FakeSystemTicks - 320;
    RenderOverlays(false);
    ASSERT_EQ(Labels.size(), 1u);
    EXPECT_FLOAT_EQ(Labels[0].x, 100);
    EXPECT_FLOAT_EQ(Labels[0].y, 50);
    EXPECT_FLOAT_EQ(Labels[0].alpha, 1);
}

TEST_F(OverlayPass, BoxesComeInTheirOrderWithConnectorsAndStrikeCount) {
    MapInteractionMode = mimInteract;
    Settings.severeWarningsInfoBoxLine = true;
    Settings.lightningRenderingFlashCountBox = true;
    ProductsStatus.lightningOn = true;
    InfoBoxRects.update([](TInfoBoxRects &r) {
        r[2] = {-0.5f, 0, 0, 0.5f};
        r[4] = {0, 0, 0.5f, 1};
    });
    OverlayHooks.InfoBoxText = [](int32_t box) { return "box" + std::to_string(box); };
    OverlayHooks.InfoBoxAnchor = [](int32_t, glm::vec2 &a) {
        a = {10, 20};
        return true;
    };
    static std::vector<std::array<glm::vec2, 2>> paths;
    paths.clear();
    OverlayHooks.DrawConnectorLine = [](int32_t box, const std::array<glm::vec2, 2> &p) {
        Step("line" + std::to_string(box));
        paths.push_back(p);
    };
    static int32_t strikes = 1;
    OverlayHooks.LightningStrikeCount = [] { return strikes; };
    RenderOverlays(false);
    EXPECT_EQ(Steps,
              (std::vector<std::string>{"label:box0", "label:box2", "line2", "label:box4", "line4", "label:1 Strike"}));
    // Box 2's top-left corner: ((-0.5 + 1) / 2 x 800, -(0.5 - 1) / 2 x 600).
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_FLOAT_EQ(paths[0][1].x, 200);
    EXPECT_FLOAT_EQ(paths[0][1].y, 150);
    strikes = 7;
    Steps.clear();
    RenderOverlays(false);
    EXPECT_EQ(Steps.back(), "label:7 Strikes");
}

// A click on a watch writes its text for box 4; the pass slides it in at the watch box's place.
TEST_F(OverlayPass, WatchBoxShowsTheClickedWatchsText) {
    MapInteractionMode = mimInteract;
    Configuration.guiSevereWatchTextPosition.X = 300;
    Configuration.guiSevereWatchTextPosition.Y = 40;
    WatchInfoText.store("Tornado Watch #12\r\nMax Hail: 2.0in");
    InfoBoxAppearTick[4] = FakeSystemTicks - 160;
    RenderOverlays(false);
    ASSERT_EQ(Labels.size(), 1u);
    EXPECT_EQ(Labels[0].text, "Tornado Watch #12\r\nMax Hail: 2.0in");
    EXPECT_FLOAT_EQ(Labels[0].x, 292.5f);
    EXPECT_FLOAT_EQ(Labels[0].y, 40);
    EXPECT_FLOAT_EQ(Labels[0].alpha, 0.75f);

    // An emptied selection takes the box away.
    Labels.clear();
    WatchInfoText.store("");
    RenderOverlays(false);
    EXPECT_TRUE(Labels.empty());
}

// The box a drawn text covers is kept for the map window's box drags, its padding included, until
// a frame's pass no longer draws it.
TEST_F(OverlayPass, DrawnBoxesRecordTheRectangleTheirTextCovers) {
    fonttest::EnsureFontSystem();
    TDirect3DFont box("Roboto", 20, 1.2f, 0, 1, 0);
    BoxFont = &box;
    DrawTargetSizeF = {800, 600};
    MapInteractionMode = mimInteract;
    Configuration.guiSevereWatchTextPosition.X = 300;
    Configuration.guiSevereWatchTextPosition.Y = 40;
    WatchInfoText.store("Tornado Watch #12\r\nMax Hail: 2.0in");
    InfoBoxAppearTick[4] = FakeSystemTicks - 400;
    struct Case {
        bool doBox;
        float padding;
    };
    for (const Case c : {Case{false, 0}, Case{true, 10}}) {
        SCOPED_TRACE(c.padding);
        BoxFontAppearance.DoBox = c.doBox;
        BoxFontAppearance.BoxPaddingX = BoxFontAppearance.BoxPaddingY = c.padding;
        ResetOverlayFrameState();
        RenderOverlays(false);
        const TInfoBoxRect r = InfoBoxRects.load()[4];
        ASSERT_TRUE(r.Shown());
        const float left = (r.Left + 1) / 2 * 800, right = (r.Right + 1) / 2 * 800;
        const float top = (1 - r.Top) / 2 * 600, bottom = (1 - r.Bottom) / 2 * 600;
        EXPECT_NEAR(left, 300 - c.padding, 1.5f);
        const float firstLine = box.GetApproximateTextDimensions("Tornado Watch #12").X;
        EXPECT_GT(right - left - 2 * c.padding, 0.5f * firstLine) << "about the longer line's width";
        EXPECT_LT(right - left - 2 * c.padding, 1.2f * firstLine) << "about the longer line's width";
        EXPECT_LT(top, 40 - c.padding);
        EXPECT_GT(bottom - 40, 40 - top) << "the second line lies below the first";
    }
    // A frame that no longer draws the box (nor the one left over from before) hides it at its end.
    WatchInfoText.store("");
    InfoBoxRects.update([](TInfoBoxRects &r) { r[2] = {-0.5f, 0, 0, 0.5f}; });
    ResetOverlayFrameState();
    EXPECT_TRUE(InfoBoxRects.load()[4].Shown()) << "a press before the pass still finds the box";
    RenderOverlays(false);
    for (const TInfoBoxRect &r : InfoBoxRects.load())
        EXPECT_FALSE(r.Shown());
    BoxFontAppearance.DoBox = false;
    BoxFontAppearance.BoxPaddingX = BoxFontAppearance.BoxPaddingY = 0;
    BoxFont = nullptr;
}

TEST_F(OverlayPass, RamNoticeFrom2751Mb) {
    const std::string notice = "stamp:RAM Usage Critically High\r\nDisable layers to avoid instability";
    for (auto [mb, disabled, shown] : {std::tuple{2750u, false, false}, {2751u, false, true}, {4000u, true, false}}) {
        Steps.clear();
        ProcessMemoryMB = mb;
        Configuration.videoDisableRAMPunishments = disabled;
        RenderOverlays(false);
        EXPECT_EQ(IndexOf(notice) < Steps.size(), shown) << mb;
    }
}

TEST_F(OverlayPass, PushNoticeUnderTenSecondsOnly) {
    Settings.severeWarningsShowPushNotification = true;
    const TDateTime now = 46000.5;
    MapTime = now;
    static TDateTime pushed = 0;
    OverlayHooks.LastPushNotice = [](std::string &text, TDateTime &time) {
        text = "Tornado Warning for Orleans";
        time = pushed;
        return true;
    };
    pushed = now - 9.5 / 86400.0;
    RenderOverlays(false);
    EXPECT_EQ(Steps, std::vector<std::string>{"stamp:Tornado Warning for Orleans\r\n9.50 seconds ago"});
    Steps.clear();
    pushed = now - 10.0 / 86400.0;
    RenderOverlays(false);
    EXPECT_TRUE(Steps.empty());
}

TEST_F(OverlayPass, LabelOnTopMovesTheStackAfterTheLegends) {
    Configuration.generalShowPerfMetrics = true;
    PerformanceText = "perf";
    OverlayHooks.DrawLogoAndOverlayImage = [] { Step("logo"); };
    OverlayHooks.DrawRasterLegends = [] { Step("legends"); };
    RenderOverlays(false);
    EXPECT_EQ(Steps, (std::vector<std::string>{"stamp:perf", "logo", "legends"}));
    Steps.clear();
    Configuration.labelOnTop = true;
    RenderOverlays(false);
    EXPECT_EQ(Steps, (std::vector<std::string>{"logo", "legends", "stamp:perf"}));
    Steps.clear();
    Configuration.noLegend = true;
    RenderOverlays(false);
    EXPECT_EQ(Steps, (std::vector<std::string>{"logo", "stamp:perf"}));
}

TEST_F(OverlayPass, TimestampStackKeepsOneCopyOfATextAndStacksLines) {
    PushTimestampLabel(7, 0, "12:00");
    PushTimestampLabel(7, 0, "12:00");
    PushTimestampLabel(7, 20, "other");
    ASSERT_EQ(TimestampLabels().size(), 2u);
    EXPECT_EQ(TimestampLabels()[1].Y, 20);
    DrawTimestampLabels();
    EXPECT_EQ(Steps, (std::vector<std::string>{"stamp:12:00", "stamp:other"}));
    EXPECT_TRUE(TimestampLabels().empty());

    TimestampFont = nullptr;
    PushTimestampLabel(7, 0, "no font");
    EXPECT_TRUE(TimestampLabels().empty());
}

TEST_F(OverlayPass, FadingLinesFadeAfterASecond) {
    EXPECT_FLOAT_EQ(FadingLineAlpha(200), 1);
    EXPECT_LE(FadingLineAlpha(1500), 0);
    EXPECT_FLOAT_EQ(FadingLineAlpha(900), 0.5f);
}

TEST_F(OverlayPass, StartupFadeAndTheSecondLoaderStart) {
    static int loaderStarts = 0;
    loaderStarts = 0;
    Hooks.StartProductLoaders = [] { ++loaderStarts; };
    EXPECT_FLOAT_EQ(StartupFadeAlpha(0), 1);
    EXPECT_FLOAT_EQ(StartupFadeAlpha(600), 0.75f);
    EXPECT_FLOAT_EQ(StartupFadeAlpha(1200), 0);

    FirstFrameTickCount = 10000;
    FakeSystemTicks = 10600;
    DrawStartupFade();
    EXPECT_FALSE(StartupFadeDone());
    FakeSystemTicks = 11201;
    DrawStartupFade();
    EXPECT_TRUE(StartupFadeDone());
    EXPECT_EQ(loaderStarts, 1);
    DrawStartupFade();
    EXPECT_EQ(loaderStarts, 1);

    // Exactly 1200 ms: done, without the second start.
    ResetOverlayState();
    FakeSystemTicks = 11200;
    DrawStartupFade();
    EXPECT_TRUE(StartupFadeDone());
    EXPECT_EQ(loaderStarts, 1);
    FirstFrameTickCount = 0;
}

TEST_F(OverlayPass, HoverFindsWarningWatchAndZoneAdvisories) {
    for (TShared<bool> *on : {&ProductsStatus.SVROn, &ProductsStatus.FFOn, &ProductsStatus.SMOn, &ProductsStatus.SQOn,
                              &ProductsStatus.EWWOn, &ProductsStatus.SWSOn})
        *on = false;
    ProductsStatus.TOROn = true;
    ProductsStatus.SVRWatchesOn = true;
    ProductsStatus.NWSAdvisoriesOn = true;
    Settings.severeWarningsLeftClickInfoBox = true;
    static std::vector<float> proximities;
    proximities.clear();
    OverlayHooks.WarningObjectsExist = [] { return true; };
    OverlayHooks.WatchObjectsExist = [] { return true; };
    OverlayHooks.WarningUnderCursor = [](float p) {
        proximities.push_back(p);
        return std::string("TOLIX12_0");
    };
    OverlayHooks.WatchUnderCursor = [](float p) {
        proximities.push_back(p);
        return std::string("AW345");
    };
    OverlayHooks.ActiveZoneAtPoint = [](float, float) { return std::string("LAZ069"); };
    OverlayHooks.ZoneAdvisories = [](const std::string &) {
        return std::vector<TZoneAdvisory>{{"Heat Advisory", 46000.25, 46000.75}, {"Flood Watch", 46000, 46001}};
    };
    HoverRequest = true;
    InteractHoverUpdate();
    EXPECT_FALSE(HoverRequest.load());
    EXPECT_EQ(HoveredWarningKey.load(), "TOLIX12_0");
    EXPECT_EQ(HoveredWatchKey.load(), "AW345");
    EXPECT_EQ(proximities, (std::vector<float>{6.5f, 8.0f}));
    EXPECT_EQ(HoveredZoneCode.load(), "LAZ069");
    const std::string zone = HoveredZoneText.load();
    EXPECT_EQ(zone.rfind("   Heat Advisory\r\n   Issued: ", 0), 0u) << zone;
    EXPECT_NE(zone.find("\r\n-------------------------------\r\n   Flood Watch\r\n"), std::string::npos) << zone;
    EXPECT_EQ(LastMapCursor(), mcHand);

    // Within 100 ms a new request waits.
    HoverRequest = true;
    FakeSystemTicks += 100;
    InteractHoverUpdate();
    EXPECT_TRUE(HoverRequest.load());
    FakeSystemTicks += 1;
    ProductsStatus.TOROn = false;
    InteractHoverUpdate();
    EXPECT_EQ(HoveredWarningKey.load(), "");
}

TEST_F(OverlayPass, InteractCursorFollowsWhatIsUnderIt) {
    MapInteractionMode = mimInteract;
    static std::vector<TMapCursor> asked;
    asked.clear();
    OverlayHooks.SetMapCursor = [](TMapCursor c) { asked.push_back(c); };
    RolloverText = "rollover";
    RenderOverlays(false);
    EXPECT_EQ(LastMapCursor(), mcUpArrow);
    EXPECT_EQ(Steps, std::vector<std::string>{"label:rollover"});
    RolloverText.clear();
    RadarSiteHover = true;
    RenderOverlays(false);
    RenderOverlays(false);
    EXPECT_EQ(LastMapCursor(), mcHand);
    RadarSiteHover = false;
    RenderOverlays(false);
    // The map window is asked only on changes.
    EXPECT_EQ(asked, (std::vector<TMapCursor>{mcUpArrow, mcHand, mcDefault}));
}

TEST_F(OverlayPass, FormatsFollowThePatterns) {
    EXPECT_EQ(FormatFloat("0.0", 2.25), "2.3");
    EXPECT_EQ(FormatFloat("0.00", 9.5), "9.50");
    EXPECT_EQ(FormatFloat("0", 1319.5), "1320");
    EXPECT_EQ(FormatFloat("0.0", -0.04), "0.0");
}

TEST_F(OverlayPass, TheFrameReachesThePassThroughItsHooks) {
    InstallOverlayHooks();
    ASSERT_NE(Hooks.RenderOverlays, nullptr);
    ASSERT_NE(Hooks.LastMouseMoveTick, nullptr);
    LastMouseMoveTickValue = 777;
    EXPECT_EQ(Hooks.LastMouseMoveTick(), 777u);
    MapInteractionMode = mimProbe;
    ASSERT_NE(LayerRoutines.MapInteractionMode, nullptr);
    EXPECT_EQ(LayerRoutines.MapInteractionMode(), 2);
    RolloverText = "x";
    EXPECT_TRUE(Hooks.TakeRolloverTexts());
    EXPECT_FALSE(Hooks.TakeRolloverTexts());
    LayerRoutines.MapInteractionMode = nullptr;
}

} // namespace

namespace {

TEST(OverlayLogo, CornersAndOffsets) {
    const glm::vec2 off{30, 20};
    EXPECT_EQ(render::LogoPosition(0, off, 800, 600), glm::vec2(770, 580));
    EXPECT_EQ(render::LogoPosition(1, off, 800, 600), glm::vec2(770, 20));
    EXPECT_EQ(render::LogoPosition(2, off, 800, 600), glm::vec2(30, 20));
    EXPECT_EQ(render::LogoPosition(3, off, 800, 600), glm::vec2(30, 580));
}

} // namespace
