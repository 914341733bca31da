// The map window driven through its draw target's window with Qt Test: clicks and drags, double
// clicks, the information-box drag, the wheel, manual track drawing, the warning click of the
// interact mode and two-finger touch. One window serves the whole suite.
#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/settings.h"
#include "hazards/nws_products.h"
#include "hazards/nws_watches.h"
#include "observations/marine_products.h"
#include "platform/os/crash_report.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_tools.h"
#include "shell/camera_moves.h"
#include "shell/map.h"
#include "shell/map_interaction.h"
#include "startup_hooks_scope.h"

#include "support/widget_grab.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QPointingDevice>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include "support/file_text.h"

#include "support/event_loop.h"

#include "klix_warning.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testsupport::RunEvents;
using testsupport::RunEventsUntil;

void WaitForStillCamera() {
    RunEventsUntil([] { return CameraFlightStartTick.load() == -1; }, 60000);
    RunEvents(60);
}

using testsupport::Slurp;

class MapInteraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("viz4_interact_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "user" / "VIZ4" / "geodata");
        fs::create_directories(root_ / "common");
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        dx11::ShaderRoot = root_.string();
        setenv("XDG_DATA_HOME", (root_ / "user").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "common").c_str(), 1);
        const fs::path data = root_ / "user" / "VIZ4";
        std::ofstream(data / "degrib") << "#!/bin/sh\n";
        std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
            << "[ServiceHosts]\nTimeServer=127.0.0.1\nStaticData=http://127.0.0.1:9\n"
               "Tiles=http://127.0.0.1:9\nOrthoImageryWMS=http://127.0.0.1:9\nNDBC=http://127.0.0.1:9\n"
               "[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=480\n";
        std::ofstream(data / "VIZ4Settings.ini", std::ios::binary)
            << "[SevereAdvisories]\nDataSourceMode=2\nDataSourceServerOverride=http://127.0.0.1:9/w\n";
        ApplicationClosing = false;
        RenderSuspended = false;
        testsupport::EnsureApplication();
        testsupport::UseDejaVuSans();
        hooks_.emplace();
        render::Hooks.StartProductLoaders = [] {};
        core::SetShowMessageHook([](const std::string &) {});
        map_ = new TFrmMap;
        map_->move(300, 200);
        if (!map_->VIZ4Create())
            return;
        RunEventsUntil([] { return DeviceReady.load() && StartupFrameCount.load() >= 3; }, 60000);
        RunEvents(100);
        WaitForStillCamera();
    }
    static void TearDownTestSuite() {
        if (map_) {
            map_->close();
            delete map_;
            map_ = nullptr;
        }
        // The next window of this program starts its renderer from the beginning, with its start-up flight,
        // and without the position text of this suite's last cursor move.
        StartupFrameCount = 0;
        CursorLatLonText = "";
        dx11::ShaderRoot.clear();
        core::SetShowMessageHook(nullptr);
        ApplicationClosing = false;
        RenderSuspended = false;
        fs::remove_all(root_);
        hooks_.reset();
    }
    void SetUp() override {
        if (!map_ || !D3DDevice || !DXGISwapChain)
            GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
        win_ = map_->DrawWindow;
        Configuration.clickZoom = 0;
        Configuration.cameraSmoothTilt = false;
        Configuration.cameraSmoothSwivel = false;
        Configuration.cameraSmoothZoom = false;
        Configuration.cameraSmoothPan = false;
        render::MapInteractionMode = render::mimExplore;
        render::ManualStormTrackState = 0;
        render::ManualRoadLabelCount = 0;
        centre_ = QPoint(win_->width() / 2, win_->height() / 2);
        WaitForStillCamera();
    }
    static QImage Grab(const char *name) { return testsupport::GrabWidget(*map_, name); }
    static inline fs::path root_;
    static inline TFrmMap *map_ = nullptr;
    static inline std::optional<shelltest::TStartupHooksScope> hooks_;
    QWindow *win_ = nullptr;
    QPoint centre_;
};

TEST_F(MapInteraction, AStillPressIsAClickEvenAfterSecondsAOnePixelMoveADrag) {
    ProbeMarkers.Add(TZRK4PointMarker{-97, 35, "probe", 1});
    QTest::mousePress(win_, Qt::RightButton, {}, centre_);
    RunEvents(2000);
    QTest::mouseRelease(win_, Qt::RightButton, {}, centre_);
    EXPECT_TRUE(ProbeMarkers.Empty()) << "a right click empties the probe markers";

    ProbeMarkers.Add(TZRK4PointMarker{-97, 35, "probe", 1});
    QTest::mousePress(win_, Qt::RightButton, {}, centre_);
    QTest::mouseMove(win_, centre_ + QPoint(1, 0));
    QTest::mouseRelease(win_, Qt::RightButton, {}, centre_ + QPoint(1, 0));
    EXPECT_FALSE(ProbeMarkers.Empty()) << "a drag runs no click tests";
    EXPECT_FALSE(render::MapDragActive.load());
    ProbeMarkers.Clear();
}

TEST_F(MapInteraction, RightDoubleClickEmptiesRoadLabelsElseZoomsOut) {
    render::ManualRoadLabelCount = 2;
    render::ManualRoadLabelsClearRequested = false;
    QTest::mouseDClick(win_, Qt::RightButton, {}, centre_);
    EXPECT_EQ(render::ManualRoadLabelCount.load(), 0);
    EXPECT_TRUE(render::ManualRoadLabelsClearRequested.load());
    EXPECT_EQ(CameraFlightStartTick.load(), -1) << "no zoom";
    render::ManualRoadLabelsClearRequested = false;

    QTest::mouseDClick(win_, Qt::RightButton, {}, centre_);
    EXPECT_NE(CameraFlightStartTick.load(), -1);
    EXPECT_EQ(CameraFlightDuration.load(), 350u);
    EXPECT_GT(TargetCameraPoint.ZPos, CurrentCameraPoint.ZPos - 1e-9) << "out";
    WaitForStillCamera();
}

TEST_F(MapInteraction, ClickZoomTwoNeverZoomsOneZoomsOnAClick) {
    Configuration.clickZoom = 2;
    QTest::mouseDClick(win_, Qt::LeftButton, {}, centre_);
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(CameraFlightStartTick.load(), -1);
    Configuration.clickZoom = 1;
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_NE(CameraFlightStartTick.load(), -1);
    WaitForStillCamera();
}

TEST_F(MapInteraction, DraggingTheCityListRightLowersItsXWrittenOnRelease) {
    render::MapInteractionMode = render::mimInteract;
    render::TInfoBoxRects rects;
    rects[1] = {-0.25f, -0.25f, 0.25f, 0.25f};
    render::InfoBoxRects.update([&](render::TInfoBoxRects &r) { r = rects; });
    Configuration.guiCityListTextPosition.X = 100;
    Configuration.guiCityListTextPosition.Y = 50;
    QTest::mousePress(win_, Qt::LeftButton, {}, centre_);
    QTest::mouseMove(win_, centre_ + QPoint(30, 10));
    EXPECT_EQ(Configuration.guiCityListTextPosition.X.load(), 70);
    EXPECT_EQ(Configuration.guiCityListTextPosition.Y.load(), 60);
    QTest::mouseRelease(win_, Qt::LeftButton, {}, centre_ + QPoint(30, 10));
    const std::string ini = Slurp(root_ / "user" / "VIZ4" / "VIZ4ConfigurationSettings.ini");
    EXPECT_NE(ini.find("CityListBoxPositionX=70"), std::string::npos);
    EXPECT_NE(ini.find("CityListBoxPositionY=60"), std::string::npos);
    EXPECT_EQ(DraggedInfoBox, -1);
    render::InfoBoxRects.update([](render::TInfoBoxRects &r) { r = render::TInfoBoxRects{}; });
}

TEST_F(MapInteraction, WheelNotchesZoomByTheirStepsSmallDeltasOnlyClamp) {
    // Other test programs share the display and may hold the focus: the window counts as active here,
    // and an inactive program's wheel turns are ignored.
    static bool active;
    active = false;
    shell::MapInteractionHooks.ApplicationActive = [] { return active; };
    const auto expected = [](int32_t steps) {
        PressCamera = CurrentCameraPoint;
        PressCamera.ZPos = ClampCameraDistance(CurrentCameraPoint.ZPos);
        TCameraFloatPoint t = CurrentCameraPoint;
        ZoomCamera(steps, &t, true);
        return t.ZPos;
    };
    const auto wheel = [&](int delta) {
        QWheelEvent e(centre_, win_->mapToGlobal(centre_), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(win_, &e);
    };
    CameraFlightStartTick = -1;
    wheel(120);
    EXPECT_EQ(CameraFlightStartTick.load(), -1) << "not active: no zoom";
    active = true;
    double want = expected(-45);
    wheel(120);
    EXPECT_NEAR(TargetCameraPoint.ZPos, want, 1e-9);
    EXPECT_EQ(CameraFlightDuration.load(), 150u);
    WaitForStillCamera();
    want = expected(35);
    wheel(-120);
    EXPECT_NEAR(TargetCameraPoint.ZPos, want, 1e-9);
    WaitForStillCamera();
    CameraFlightStartTick = -1;
    wheel(100);
    EXPECT_EQ(CameraFlightStartTick.load(), -1) << "no zoom";
    EXPECT_GE(CurrentCameraPoint.ZPos, 163.36299548);
    EXPECT_LE(CurrentCameraPoint.ZPos, 165.25);
    shell::MapInteractionHooks.ApplicationActive = nullptr;
}

TEST_F(MapInteraction, AManualTrackKeepsOnlyPointsThatFollowItsDirection) {
    render::ManualStormTrackState = 1;
    render::ManualTrackPoints.store({});
    const QPoint p = centre_ - QPoint(100, 0);
    QTest::mousePress(win_, Qt::LeftButton, {}, p);
    for (const QPoint step : {QPoint(40, 0), QPoint(80, 0), QPoint(80, -60), QPoint(120, 0), QPoint(160, 2)})
        QTest::mouseMove(win_, p + step);
    const std::vector<glm::vec2> points = render::ManualTrackPoints.load();
    ASSERT_GE(points.size(), 3u);
    for (size_t i = 2; i < points.size(); ++i) {
        const float b1 = GreatCircleBearing(points[i - 2].x, points[i - 2].y, points[i - 1].x, points[i - 1].y);
        const float b2 = GreatCircleBearing(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
        float d = std::fabs(b2 - b1);
        if (d > 180)
            d = 360 - d;
        EXPECT_LT(d, 27.0f) << i;
    }
    QTest::mouseRelease(win_, Qt::LeftButton, {}, p + QPoint(160, 2));
    EXPECT_EQ(render::ManualStormTrackState.load(), 2) << "drawn";
    render::ManualStormTrackState = 0;
}

TEST_F(MapInteraction, AHoveredWarningClickSelectsItAndBuildsItsBox) {
    // The New Orleans office's tornado warning 32 of the 2021-06-06 15Z hour's file.
    ASSERT_TRUE(maptest::PublishFixtureHourWarnings());
    int built = 0;
    shell::MapInteractionHooks.BuildWarningInfoText = [&](const TNWSPolygonWarning &w) {
        built += w.cccc == "KLIX" && w.ETN == 32;
    };
    Settings.severeWarningsLeftClickInfoBox = true;
    render::MapInteractionMode = render::mimInteract;
    render::SelectedWarningKey = "";
    render::HoveredWarningKey = "TOKLIX32_0";
    RolloverTextShown = false;
    FrameTick = FrameTick.load() + 1; // a tick of its own for the box
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(render::SelectedWarningKey.load(), "TOKLIX32_0");
    EXPECT_NE(render::InfoBoxAppearTick[2].load(), 0u);
    EXPECT_EQ(built, 1);
    render::HoveredWarningKey = "";
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(render::SelectedWarningKey.load(), "") << "a click off the warning unselects it";
    shell::MapInteractionHooks.BuildWarningInfoText = nullptr;
    maptest::ClearPublishedWarnings();
}

// The storm-motion tool's click makes its measured motion the radar's custom one, kept in the
// settings file, and asks the radar to derive its sweeps again.
TEST_F(MapInteraction, AStormMotionPickBecomesTheCustomStormMotion) {
    render::StormMotionResult.Speed = 35;
    render::StormMotionResult.Direction = 240;
    Settings.nexradStormMotionCustom = false;
    const shell::TMapInteractionHooks saved = shell::MapInteractionHooks;
    int invalidated = 0, dialog = 0;
    shell::MapInteractionHooks.InvalidateNEXRADDerivedSweeps = [&] { ++invalidated; };
    shell::MapInteractionHooks.UpdateStormMotionDialog = [&] { ++dialog; };
    render::StormMotionToolActive = true;
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_FALSE(render::StormMotionToolActive.load());
    EXPECT_FLOAT_EQ(Settings.nexradStormMotionSpeed.load(), 35);
    EXPECT_FLOAT_EQ(Settings.nexradStormMotionAzimuth.load(), 240);
    EXPECT_TRUE(Settings.nexradStormMotionCustom.load());
    ASSERT_TRUE(SettingsINI);
    EXPECT_FLOAT_EQ(SettingsINI->ReadFloat("NEXRAD", "StormMotionVectorSpeed", 0), 35);
    EXPECT_FLOAT_EQ(SettingsINI->ReadFloat("NEXRAD", "StormMotionVectorAzimuth", 0), 240);
    const std::string onDisk = testsupport::Slurp(root_ / "user" / "VIZ4" / "VIZ4Settings.ini");
    EXPECT_NE(onDisk.find("StormMotionVectorSpeed=35"), std::string::npos) << onDisk;
    EXPECT_EQ(invalidated, 1);
    EXPECT_EQ(dialog, 1);
    // Without the tool a click changes nothing.
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(invalidated, 1);
    shell::MapInteractionHooks.InvalidateNEXRADDerivedSweeps = saved.InvalidateNEXRADDerivedSweeps;
    shell::MapInteractionHooks.UpdateStormMotionDialog = saved.UpdateStormMotionDialog;
}

// Storm-cell tracking: the click drops the selected tracks and selects the hovered one, with the
// cities along its path when the timeline is live; a selection ends the click's object tests.
TEST_F(MapInteraction, AClickSelectsTheHoveredStormTrackAndDropsTheSelectedOne) {
    std::vector<std::string> calls;
    shell::TMapInteractionHooks &h = shell::MapInteractionHooks;
    const shell::TMapInteractionHooks saved = h;
    h.ClearImpactedCities = [&] { calls.push_back("clear cities"); };
    h.StormTrackHasPath = [](int32_t track) { return track == 7; };
    h.ComputeStormTrackImpactedCities = [&](int32_t track) { calls.push_back("cities " + std::to_string(track)); };
    h.ClearManualStormTrack = [&] { calls.push_back("clear manual"); };
    h.ClearManualTracksDialog = [&] { calls.push_back("clear dialog"); };
    h.ClearStormTrackTimePoints = [&] { calls.push_back("clear times"); };
    h.SelectStormCellTableRow = [&](int32_t track) { calls.push_back("row " + std::to_string(track)); };
    int buoy = 0;
    h.ShowBuoyExplorer = [&](int32_t) { ++buoy; };
    Settings.ndbcSitesOn = true;
    render::HoveredBuoyIndex = 3;
    NDBCMarkerFade = 1.0f;
    Settings.nexradTracksShowImpactedCities = true;
    const auto savedLive = render::Hooks.TimelineLiveMode;
    render::Hooks.TimelineLiveMode = [] { return true; }; // the cities come with the live timeline only
    render::MapInteractionMode = render::mimInteract;
    render::StormCellTrackingMode = true;
    for (auto &entry : render::StormTrackSelection)
        entry = 0;
    render::StormTrackSelection[2] = 2;
    render::StormTrackSelection[7] = 1;
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(render::StormTrackSelection[2].load(), 0);
    EXPECT_EQ(render::StormTrackSelection[7].load(), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"clear cities", "clear cities", "clear manual", "cities 7",
                                               "clear dialog", "clear times", "row 7"}));
    EXPECT_EQ(buoy, 0) << "a selected track ends the click";
    // The next click drops the selection; with nothing hovered the object tests run.
    calls.clear();
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(render::StormTrackSelection[7].load(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"clear cities"}));
    EXPECT_EQ(buoy, 1);
    // Markers faded out with the zoom take no click.
    NDBCMarkerFade = 0.0f;
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(buoy, 1);
    render::StormCellTrackingMode = false;
    render::Hooks.TimelineLiveMode = savedLive;
    render::HoveredBuoyIndex = -1;
    Settings.ndbcSitesOn = false;
    h = saved;
}

// A hovered radar site whose label is under the cursor switches to it; the selected site's label
// also calls the switch but lets the later object tests run.
TEST_F(MapInteraction, AClickOnAHoveredRadarSiteLabelSwitchesToIt) {
    shell::TMapInteractionHooks &h = shell::MapInteractionHooks;
    const shell::TMapInteractionHooks saved = h;
    std::vector<int32_t> switched;
    h.ExecuteNewNEXRADSite = [&](int32_t site) { switched.push_back(site); };
    h.RadarSiteLayerFade = [] { return 1.0f; };
    const QPoint at = centre_;
    h.RadarSiteLabelPoint = [at](int32_t, float &x, float &y) {
        x = static_cast<float>(at.x()) + 30; // the 70-pixel label reaches 35 either side
        y = static_cast<float>(at.y());
        return true;
    };
    std::vector<std::string> zones;
    h.LoadAdvisoriesFromPFZone = [&](const std::string &zone) { zones.push_back(zone); };
    Settings.nexradSitesOn = true;
    Settings.ndbcSitesOn = false;
    render::MapInteractionMode = render::mimInteract;
    const size_t selected = Settings.nexradSiteIdx.load();
    // No frame may work out its own hover meanwhile.
    RenderSuspended = true;
    RunEvents(50);
    struct Case {
        const char *what;
        int32_t site;
        QPoint click;
        bool switches, zoneAfter;
    };
    const Case cases[] = {
        {"another site", static_cast<int32_t>(selected) + 1, at, true, false},
        {"the selected site", static_cast<int32_t>(selected), at, true, true},
        {"the cursor beside the label", static_cast<int32_t>(selected) + 1, at - QPoint(10, 0), false, true},
        {"no hovered site", -1, at, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        switched.clear();
        zones.clear();
        HoveredRadarSiteIndex = c.site;
        render::HoveredZoneCode = "LAZ069"; // what a frame's hover test would leave
        // The label test reads the cursor's place: the pointer and the window agree on it.
        QCursor::setPos(win_->mapToGlobal(c.click));
        QTest::mouseMove(win_, c.click);
        RunEvents(20);
        QTest::mouseClick(win_, Qt::LeftButton, {}, c.click);
        EXPECT_EQ(switched, c.switches ? std::vector<int32_t>{c.site} : std::vector<int32_t>{});
        EXPECT_EQ(zones.size(), c.zoneAfter ? 1u : 0u);
    }
    RenderSuspended = false;
    HoveredRadarSiteIndex = -1;
    render::HoveredZoneCode = "";
    h = saved;
}

// A click on a hovered warning track makes the manual storm track from it, and the click ends
// there; without a tracking table it goes on to the zone under the cursor.
TEST_F(MapInteraction, AClickOnAHoveredWarningTrackMakesTheManualTrack) {
    shell::TMapInteractionHooks &h = shell::MapInteractionHooks;
    const shell::TMapInteractionHooks saved = h;
    std::vector<int32_t> made;
    bool tableExists = true;
    h.ManualTrackFromWarningTrack = [&](int32_t index) {
        made.push_back(index);
        return tableExists;
    };
    std::vector<std::string> zones;
    h.LoadAdvisoriesFromPFZone = [&](const std::string &zone) { zones.push_back(zone); };
    Settings.nexradSitesOn = false;
    Settings.ndbcSitesOn = false;
    render::MapInteractionMode = render::mimInteract;
    RenderSuspended = true;
    RunEvents(50);
    for (const bool table : {true, false}) {
        SCOPED_TRACE(table ? "with the table" : "without it");
        made.clear();
        zones.clear();
        tableExists = table;
        render::HoveredManualTrackIndex = -1;
        render::HoveredWarningTrackIndex = 4;
        render::HoveredZoneCode = "LAZ069";
        QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
        EXPECT_EQ(made, std::vector<int32_t>{4});
        EXPECT_EQ(zones.size(), table ? 0u : 1u);
    }
    RenderSuspended = false;
    render::HoveredWarningTrackIndex = -1;
    render::HoveredZoneCode = "";
    h = saved;
}

// A click on a hovered watch reads the watch list only under its lock. While another thread holds
// the list the click leaves the watch alone at once and goes on to the zone under the cursor (whose
// hook gives the list back, so a click that waited for it would then select the watch).
TEST_F(MapInteraction, AClickOnAWatchWhileTheListIsHeldGoesOnWithoutIt) {
    shell::TMapInteractionHooks &h = shell::MapInteractionHooks;
    const shell::TMapInteractionHooks saved = h;
    std::vector<std::string> zones;
    std::vector<int32_t> texts;
    bool heldByTest = false;
    h.LoadAdvisoriesFromPFZone = [&](const std::string &zone) {
        zones.push_back(zone);
        if (heldByTest)
            nws::ReleaseWatches();
        heldByTest = false;
    };
    h.ShowWatchText = [&](int32_t id) { texts.push_back(id); };
    TNWSSevereWatch watch;
    watch.id = 281;
    watch.TOR = true;
    {
        nws::TWatchesLock lock;
        ASSERT_TRUE(lock.Held());
        SevereWatches = {watch};
    }
    Settings.nexradSitesOn = false;
    Settings.ndbcSitesOn = false;
    render::MapInteractionMode = render::mimInteract;
    RenderSuspended = true; // the hover stays as set here
    RunEvents(50);
    render::HoveredManualTrackIndex = -1;
    render::HoveredWarningTrackIndex = -1;
    render::HoveredWarningKey = "";
    render::HoveredWatchKey = "TO281_0";
    render::HoveredZoneCode = "OKZ025";
    RolloverTextShown = false;
    const struct {
        Qt::MouseButton button;
        bool held;
    } cases[] = {{Qt::LeftButton, true}, {Qt::RightButton, true}, {Qt::LeftButton, false}, {Qt::RightButton, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.button == Qt::LeftButton ? "left" : "right") + (c.held ? ", held" : ", free"));
        zones.clear();
        texts.clear();
        render::SelectedWatchKey = "";
        if (c.held) {
            ASSERT_TRUE(nws::AcquireWatches(0));
        }
        heldByTest = c.held;
        QTest::mouseClick(win_, c.button, {}, centre_);
        EXPECT_FALSE(heldByTest) << "the click went on to the zone";
        EXPECT_EQ(zones, c.held ? std::vector<std::string>{"OKZ025"} : std::vector<std::string>{});
        const bool selected = !c.held && c.button == Qt::LeftButton;
        EXPECT_EQ(render::SelectedWatchKey.load(), selected ? "TO281_0" : "");
        EXPECT_EQ(render::WatchInfoText.load(), selected ? WatchInfoTextOf(watch) : "");
        EXPECT_EQ(texts, !c.held && c.button == Qt::RightButton ? std::vector<int32_t>{281} : std::vector<int32_t>{});
        if (heldByTest)
            nws::ReleaseWatches();
    }
    {
        nws::TWatchesLock lock;
        SevereWatches.clear();
    }
    RenderSuspended = false;
    render::HoveredWatchKey = "";
    render::HoveredZoneCode = "";
    render::SelectedWatchKey = "";
    h = saved;
}

TEST_F(MapInteraction, TwoFingersSideBySideTiltOneAboveTheOtherDrawAZoomBox) {
    QPointingDevice *device = QTest::createTouchDevice();
    const int32_t tilt = shell::CameraBarPosition(shell::cbTilt);
    const QPoint a = centre_ - QPoint(60, 0), b = centre_ + QPoint(60, 0);
    QTest::touchEvent(win_, device).press(0, a).press(1, b);
    QTest::touchEvent(win_, device).move(0, a - QPoint(0, 20)).move(1, b - QPoint(0, 20));
    EXPECT_EQ(TouchGestureMode, 2);
    EXPECT_EQ(shell::CameraBarPosition(shell::cbTilt), std::max(tilt - 7600, -95000)) << "both fingers 20 pixels up";
    EXPECT_NEAR(CurrentCameraPoint.Tilt, shell::CameraBarPosition(shell::cbTilt) / 1000.0f, 1e-3);
    QTest::touchEvent(win_, device).release(0, a).release(1, b);
    EXPECT_EQ(TouchGestureMode, 0);
    shell::SetCameraBarPosition(shell::cbTilt, 0);

    const QPoint c = centre_ - QPoint(0, 40), d = centre_ + QPoint(0, 40);
    QTest::touchEvent(win_, device).press(0, c).press(1, d);
    EXPECT_EQ(TouchGestureMode, 1);
    EXPECT_TRUE(render::ZoomBoxActive.load());
    QTest::touchEvent(win_, device).move(0, c - QPoint(30, 30)).move(1, d + QPoint(30, 30));
    const glm::vec3 anchor = render::ZoomBoxAnchorLonLat.load(), corner = render::ZoomBoxCornerLonLat.load();
    EXPECT_NE(anchor, corner);
    Grab("map_interaction_zoom_box");
    QTest::touchEvent(win_, device).release(0, c).release(1, d);
    EXPECT_EQ(TouchGestureMode, 0);
    EXPECT_FALSE(render::ZoomBoxActive.load());
    EXPECT_NE(CameraFlightStartTick.load(), -1) << "flies into the box";
    EXPECT_NEAR(TargetCameraPoint.X, anchor.x, 1e-4);
    WaitForStillCamera();
}

TEST(WatchInfoText, PDSTornadoAndPlainSevereWatches) {
    TNWSSevereWatch tor;
    tor.TOR = true;
    tor.PDS = true;
    tor.id = 281;
    tor.MaxHail = 2.5f;
    tor.MaxGust = 50;
    tor.MaxTops = 500;
    tor.MotDeg = 240;
    tor.MotSpeed = 35;
    EXPECT_EQ(WatchInfoTextOf(tor), "PDS Tornado Watch #281\r\nMax Hail: 2.5in\r\nMax Wind Gust: 60mph\r\n"
                                    "Max Tops: 50kft\r\nStorm Motion: NE (60\x7f) at 40 MPH\r\n"
                                    "Particularly Dangerous Situation: YES");
    TNWSSevereWatch svr;
    svr.id = 7;
    svr.MaxHail = 1.0f;
    svr.MaxGust = 60;
    svr.MaxTops = 450;
    svr.MotDeg = 0;
    svr.MotSpeed = 20;
    EXPECT_EQ(WatchInfoTextOf(svr), "Severe T-Strm Watch #7\r\nMax Hail: 1.0in\r\nMax Wind Gust: 70mph\r\n"
                                    "Max Tops: 45kft\r\nStorm Motion: S (180\x7f) at 23 MPH\r\n"
                                    "Particularly Dangerous Situation: NO");
}

} // namespace
