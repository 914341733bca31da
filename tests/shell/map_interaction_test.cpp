// The map window driven through its draw target's window with Qt Test: clicks and drags, double
// clicks, the information-box drag, the wheel, manual track drawing, the warning click of the
// interact mode and two-finger touch; the site code typed into the header, full screen and the radar
// panel's place in the header. Zooms and pans are measured on the ground of the frames drawn. One
// window serves the whole suite.
#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "hazards/nws_products.h"
#include "hazards/nws_watches.h"
#include "observations/marine_products.h"
#include "platform/os/crash_report.h"
#include "platform/os/mem_ini_file.h"
#include "radar_display/radar_ui_frame.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_tools.h"
#include "shell/camera_moves.h"
#include "shell/keyboard.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/map_interaction.h"
#include "shell/string_display.h"
#include "startup_hooks_scope.h"

#include "support/widget_grab.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>
#include <iostream>
#include <xcb/xcb.h>

#include "support/file_text.h"

#include "support/event_loop.h"

#include "drawn_frames.h"
#include "hazards/watches_test_support.h"
#include "klix_warning.h"
#include "program_process.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testsupport::RunEvents;
using testsupport::RunEventsUntil;

// No flight and no smoothed move (a Shift drag's look-at glide) under way.
void WaitForStillCamera() {
    RunEventsUntil(
        [] {
            return CameraFlightStartTick.load() == -1 &&
                   std::all_of(std::begin(SmoothCameraMoves), std::end(SmoothCameraMoves),
                               [](const TSmoothCameraMove &m) { return m.StartTick.load() == 0; });
        },
        60000);
    RunEvents(60);
}

using testsupport::Slurp;

// The ground across the draw target in km: between the points under the middles of its left and
// right sides; -1 when either lies beside the globe.
double GroundSpanKm(const QWindow &win) {
    glm::vec3 a, b;
    const float y = float(win.height()) / 2;
    {
        const std::lock_guard lock(CameraLock);
        ScreenToLonLat(MapCamera, nullptr, nullptr, 0.0f, y, a);
        ScreenToLonLat(MapCamera, nullptr, nullptr, float(win.width() - 1), y, b);
    }
    if ((a.x == -1 && a.y == -1) || (b.x == -1 && b.y == -1))
        return -1;
    constexpr double r = 3.14159265358979323846 / 180;
    const double c =
        std::sin(a.y * r) * std::sin(b.y * r) + std::cos(a.y * r) * std::cos(b.y * r) * std::cos((b.x - a.x) * r);
    return 6371.0 * std::acos(std::clamp(c, -1.0, 1.0));
}

// The screen point of a longitude and latitude through the camera of the last frame.
QPointF ScreenOf(glm::vec3 lonLat) {
    glm::vec3 globe, screen;
    LatLonToSphere(globe, lonLat.x, lonLat.y, GlobeRadius);
    const std::lock_guard lock(CameraLock);
    ProjectToScreen(MapCamera, screen, globe);
    return {screen.x, screen.y};
}

// Keeps a frame read back beside the widget grabs of the build folder, for a look at it.
void KeepFrame(const QImage &frame, const char *name) {
    const QString dir = QString(VIZ4_BINARY_DIR) + "/grabs";
    QDir().mkpath(dir);
    frame.save(dir + "/" + name + ".png");
}

bool IsBackground(QRgb p) {
    return qRed(p) + qGreen(p) + qBlue(p) < 40;
}

// Ground (or globe) fills the middle of the frame: most pixels of the square of 101 pixels there
// are not background. A single pixel would not do: a radar site's dark marker may lie on it, as the
// site flown to does at the end of its flight, or another one on the way.
bool GroundAtMiddle(const QImage &frame) {
    const int cx = frame.width() / 2, cy = frame.height() / 2;
    int ground = 0, all = 0;
    for (int y = std::max(0, cy - 50); y <= std::min(frame.height() - 1, cy + 50); ++y)
        for (int x = std::max(0, cx - 50); x <= std::min(frame.width() - 1, cx + 50); ++x, ++all)
            ground += !IsBackground(frame.pixel(x, y));
    return all > 0 && ground * 2 > all;
}

// The widest run of globe (not background) pixels along the frame's middle row.
int GlobeWidth(const QImage &frame) {
    const int y = frame.height() / 2;
    int first = -1, last = -1;
    for (int x = 0; x < frame.width(); ++x)
        if (!IsBackground(frame.pixel(x, y))) {
            if (first < 0)
                first = x;
            last = x;
        }
    return first < 0 ? 0 : last - first + 1;
}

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
        // The label and hover tests read the pointer's place on the screen: no other test may move it.
        programtest::UseDisplayOfItsOwn();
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
    // Stops the frames and waits out one already under way, so that no frame's hover test overwrites
    // the hover state a test sets (a loaded machine may take a second per frame).
    static void SuspendFrames() { maptest::HoldFrames(); }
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

// The position text under the time is the pointer's: it goes when the pointer leaves the map (to
// switch the probe off, say) instead of showing the last point it passed over the map.
TEST_F(MapInteraction, ThePositionTextGoesWhenThePointerLeavesTheMap) {
    Configuration.generalShowLatLonText = true;
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(win_, &enter);
    QTest::mouseMove(win_, centre_ + QPoint(5, 5));
    RunEvents(50);
    ASSERT_FALSE(CursorLatLonText.load().empty()) << "the pointer over the globe";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(win_, &leave);
    EXPECT_EQ(CursorLatLonText.load(), "");
    // The later cases click without moving the pointer first: it is over the map again for them.
    QCoreApplication::sendEvent(win_, &enter);
}

TEST_F(MapInteraction, RightDoubleClickEmptiesRoadLabelsElseZoomsOut) {
    // The labels' frame pass takes the clear request and counts the labels again: no frame runs
    // between the double click and the look at what it asked for.
    SuspendFrames();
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
    RenderSuspended = false;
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
    SuspendFrames(); // a pass that does not draw the city list would take its box away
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
    RenderSuspended = false;
}

// The map looks straight down on Kansas from the distance of some 900 km of ground across the draw
// target, and the frames drawn after the flight are on screen.
void ShowKansasView() {
    SetCameraFlight(0, LonToCameraXRot(-97), LatToCameraYRot(38), 163.43f, 0, 0, 0, 0);
    WaitForStillCamera();
    maptest::RunEventsForFrames(2);
}

void Wheel(QWindow *win, QPoint at, int delta) {
    QWheelEvent e(at, win->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(win, &e);
}

// One wheel notch scales the ground across the view by one factor at every distance, the same in and
// out; a right drag zooms by a step a pixel. The window counts as active: other test programs on the
// display may hold the focus, and an inactive program's wheel turns are ignored.
TEST_F(MapInteraction, ANotchOrADragZoomsTheViewByAFactor) {
    static bool active;
    active = false;
    shell::MapInteractionHooks.ApplicationActive = [] { return active; };
    ShowKansasView();
    CameraFlightStartTick = -1;
    Wheel(win_, centre_, 120);
    EXPECT_EQ(CameraFlightStartTick.load(), -1) << "not active: no zoom";
    active = true;

    const auto afterNotch = [&](int delta) {
        ShowKansasView();
        const double before = GroundSpanKm(*win_);
        EXPECT_GT(before, 500);
        EXPECT_LT(before, 1500);
        Wheel(win_, centre_, delta);
        WaitForStillCamera();
        maptest::RunEventsForFrames(2);
        return GroundSpanKm(*win_) / before;
    };
    const double in = afterNotch(120);
    EXPECT_EQ(CameraFlightDuration.load(), 150u);
    const double out = afterNotch(-120);
    EXPECT_GT(in, 0.5);
    EXPECT_LT(in, 0.75);
    EXPECT_GT(out, 1.3);
    EXPECT_LT(out, 1.8);
    CameraFlightStartTick = -1;
    Wheel(win_, centre_, 100);
    EXPECT_EQ(CameraFlightStartTick.load(), -1) << "less than a notch: no zoom";

    const auto afterRightDrag = [&](int dy) {
        ShowKansasView();
        const double before = GroundSpanKm(*win_);
        QTest::mousePress(win_, Qt::RightButton, {}, centre_);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(win_, centre_ + QPoint(0, dy * step / 4));
        QTest::mouseRelease(win_, Qt::RightButton, {}, centre_ + QPoint(0, dy));
        WaitForStillCamera();
        maptest::RunEventsForFrames(2);
        return GroundSpanKm(*win_) / before;
    };
    const double down = afterRightDrag(100), up = afterRightDrag(-100);
    EXPECT_GT(down, 0.2);
    EXPECT_LT(down, 0.5);
    EXPECT_GT(up, 2.0);
    EXPECT_LT(up, 5.0);

    // From the whole globe a notch in widens the globe drawn.
    Configuration.starField = false;
    SetCameraFlight(0, CurrentCameraPoint.XRot, CurrentCameraPoint.YRot, 165.25f, 0, 0, 0, 0);
    WaitForStillCamera();
    maptest::RunEventsForFrames(2);
    const int globe = GlobeWidth(maptest::ReadDrawnFrame());
    Wheel(win_, centre_, 120);
    WaitForStillCamera();
    maptest::RunEventsForFrames(2);
    const QImage nearer = maptest::ReadDrawnFrame();
    KeepFrame(nearer, "map_interaction_globe_notch_in");
    ASSERT_GT(globe, 0);
    EXPECT_GT(GlobeWidth(nearer), 1.3 * globe);
    EXPECT_LT(GlobeWidth(nearer), 2.0 * globe);
    Configuration.starField = true;
    shell::MapInteractionHooks.ApplicationActive = nullptr;
}

// After a wheel notch and after a zoom box, each a flight, the pointer resting where it was names the
// place now under it: its place, the position text and the hover test follow the new view without
// a move of the pointer.
TEST_F(MapInteraction, AfterAZoomFlightThePointersPlaceFollowsTheNewView) {
    static bool active;
    active = true;
    shell::MapInteractionHooks.ApplicationActive = [] { return active; };
    Configuration.generalShowLatLonText = true;
    const QPoint at = centre_ + QPoint(win_->width() / 4, win_->height() / 5);
    // The place under the pointer now, as the position text writes it.
    const auto under = [&] {
        glm::vec3 p;
        {
            const std::lock_guard lock(CameraLock);
            ScreenToLonLat(MapCamera, nullptr, nullptr, float(at.x()), float(at.y()), p);
        }
        return p;
    };
    const auto expectPlace = [&](const char *after) {
        SCOPED_TRACE(after);
        const glm::vec3 p = under();
        EXPECT_NEAR(CursorLonLat.x, p.x, 1e-3);
        EXPECT_NEAR(CursorLonLat.y, p.y, 1e-3);
        float lat = 0, lon = 0;
        ASSERT_EQ(std::sscanf(CursorLatLonText.load().c_str(), "%f %f", &lat, &lon), 2) << CursorLatLonText.load();
        EXPECT_NEAR(lat, p.y, 1e-3);
        EXPECT_NEAR(lon, p.x, 1e-3);
    };
    ShowKansasView();
    QTest::mouseMove(win_, at);
    maptest::RunEventsForFrames(2);
    const glm::vec3 before = CursorLonLat;
    ASSERT_NEAR(before.x, under().x, 1e-3);

    Wheel(win_, at, 120);
    WaitForStillCamera();
    maptest::RunEventsForFrames(2);
    ASSERT_GT(std::fabs(under().x - before.x), 0.2) << "the notch moved the ground under the pointer";
    expectPlace("a wheel notch");

    // A zoom box drawn with the middle button from the pointer's place up and left, released there.
    ShowKansasView();
    const QPoint from = at - QPoint(80, 60);
    QTest::mouseMove(win_, from);
    QTest::mousePress(win_, Qt::MiddleButton, {}, from);
    QTest::mouseMove(win_, from + QPoint(40, 30));
    QTest::mouseMove(win_, at);
    QTest::mouseRelease(win_, Qt::MiddleButton, {}, at);
    WaitForStillCamera();
    maptest::RunEventsForFrames(2);
    expectPlace("a zoom box");
    Configuration.generalShowLatLonText = false;
    shell::MapInteractionHooks.ApplicationActive = nullptr;
}

// More status lines than the map has room for: a click on the line they are folded into lists every
// one of them, whole, in the text window, and moves nothing.
TEST_F(MapInteraction, AClickOnTheFoldedStatusLinesListsThemAll) {
    for (int i = 10; i < 24; ++i)
        net::SetLoaderWait("Fold" + std::to_string(i),
                           net::TLoaderWait{"Layer " + std::to_string(i), "StaticData", "http://127.0.0.1:9"});
    const std::vector<std::string> lines = net::LoaderStatusLines();
    std::optional<QPoint> fold;
    RunEventsUntil(
        [&] {
            for (int y = 0; y < win_->height() && !fold; y += 2)
                if (render::StatusFoldAt(60, float(y)))
                    fold = QPoint(60, y);
            return fold.has_value();
        },
        60000);
    ASSERT_TRUE(fold) << "no fold line on the map";
    const TCameraFloatPoint before = CurrentCameraPoint;
    QTest::mouseClick(win_, Qt::LeftButton, {}, *fold);
    RunEvents(50);
    ASSERT_TRUE(FrmStringDisplay()->isVisible());
    const std::string shown = FrmStringDisplay()->Memo()->toPlainText().toStdString();
    for (const std::string &line : lines)
        EXPECT_NE(shown.find(line), std::string::npos) << line;
    EXPECT_EQ(CurrentCameraPoint.XRot, before.XRot);
    FrmStringDisplay()->hide();
    for (int i = 10; i < 24; ++i)
        net::SetLoaderWait("Fold" + std::to_string(i), std::nullopt);
}

// A drag holds the ground point pressed under the cursor, up, sideways and diagonally: the pan, and
// the Shift drag that moves the look-at point (one drag, one distance).
TEST_F(MapInteraction, ADragKeepsThePressedGroundUnderTheCursor) {
    Configuration.generalCameraPanSensitivity = 1.0f;
    for (const Qt::KeyboardModifiers keys : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)})
        for (const QPoint move : {QPoint(0, -200), QPoint(200, 0), QPoint(-150, 150)}) {
            SCOPED_TRACE(keys ? "Shift" : "plain");
            SCOPED_TRACE(move.x());
            SCOPED_TRACE(move.y());
            ShowKansasView();
            glm::vec3 pressed;
            {
                const std::lock_guard lock(CameraLock);
                ScreenToLonLat(MapCamera, nullptr, nullptr, float(centre_.x()), float(centre_.y()), pressed);
            }
            QTest::mousePress(win_, Qt::LeftButton, keys, centre_);
            for (int step = 1; step <= 5; ++step)
                QTest::mouseEvent(QTest::MouseMove, win_, Qt::NoButton, keys, centre_ + move * step / 5);
            QTest::mouseRelease(win_, Qt::LeftButton, keys, centre_ + move);
            WaitForStillCamera();
            maptest::RunEventsForFrames(2);
            const QPointF at = ScreenOf(pressed), cursor = centre_ + move;
            EXPECT_NEAR(at.x(), cursor.x(), 3.0);
            EXPECT_NEAR(at.y(), cursor.y(), 3.0);
        }
    // After a click on the map the Up key moves the view north (the rotation grows northwards). The
    // display is shared: the map counts as holding the focus.
    shell::KeyboardHooks.DrawPanelHasFocus = [] { return true; };
    ShowKansasView();
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    WaitForStillCamera();
    const float north = CurrentCameraPoint.YRot;
    QTest::keyClick(win_, Qt::Key_Up);
    WaitForStillCamera();
    EXPECT_GT(CurrentCameraPoint.YRot, north);
    shell::KeyboardHooks.DrawPanelHasFocus = nullptr;
}

// A window of the program that held the keys closes (Escape closes the settings dialog): the focus
// goes back to the screen, as the X server reverts it to the root window, and the keys to the window
// under the pointer. Over the map the arrow keys pan it at once, as they do while it holds the focus,
// not only after a press on it.
TEST_F(MapInteraction, ArrowKeysPanTheMapUnderThePointerAfterTheFocusWentBackToTheScreen) {
    // The X server's focus on the map, then back on the screen's root window. The request goes over
    // the program's own connection: a new one needs the display's socket file, which a test ending
    // beside this one may have removed.
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t *const connection = x11->connection();
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const auto focusOn = [connection](xcb_window_t window) {
        if (!window)
            window = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(connection);
    };
    // The change is made again if the map was given the keys back meanwhile. What matters is that
    // the map does not hold them.
    for (int attempt = 0; attempt < 3 && QGuiApplication::focusWindow() != nullptr; ++attempt) {
        focusOn(static_cast<xcb_window_t>(win_->winId()));
        RunEventsUntil([this] { return QGuiApplication::focusWindow() == win_; }, 5000);
        RunEvents(300); // the server's notices of the change all handled
        focusOn(0);
        RunEventsUntil([] { return QGuiApplication::focusWindow() == nullptr; }, 5000);
    }
    QWindow *const focused = QGuiApplication::focusWindow();
    ASSERT_NE(focused, win_) << "the map still holds the keys";
    if (focused)
        std::cerr << "the keys are with " << focused->objectName().toStdString() << " \""
                  << focused->title().toStdString() << "\", not with no window\n";
    ShowKansasView();
    const float east = CurrentCameraPoint.XRot;
    QTest::keyClick(win_, Qt::Key_Right);
    WaitForStillCamera();
    EXPECT_NE(CurrentCameraPoint.XRot, east) << "Right pans the map";
}

// The keys typed into the site code edit reach it alone: selecting its text and typing a site code
// switch no layer, and Set takes the site; the A key over the map still switches the atmosphere.
// Each site set by the keys draws the ground and shows in the radar panel at once.
TEST_F(MapInteraction, TypedSiteCodesSwitchNoLayerAndShowAtOnce) {
    TMapChrome &c = *map_->Chrome;
    QWindow *main = map_->windowHandle();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(radar_display::RadarUIFrame, nullptr);
    const bool atmosphere = Settings.atmosphereOn;
    for (const char *site : {"kama", "klot", "ktlx"}) {
        SCOPED_TRACE(site);
        c.sEdit1->setFocus();
        ASSERT_EQ(map_->focusWidget(), static_cast<QWidget *>(c.sEdit1));
        QTest::keyClick(main, Qt::Key_A, Qt::ControlModifier);
        for (const char *k = site; *k; ++k)
            QTest::keyClick(main, *k);
        EXPECT_EQ(Settings.atmosphereOn.load(), atmosphere);
        // Enter sets the typed site.
        QTest::keyClick(main, Qt::Key_Return);
        const std::string code = QString(site).toUpper().toStdString();
        EXPECT_EQ(Settings.nexradSite.load(), code);
        EXPECT_TRUE(radar_display::RadarUIFrame->rSiteHeader->text().startsWith(QString::fromStdString(code)))
            << radar_display::RadarUIFrame->rSiteHeader->text().toStdString();
        EXPECT_EQ(Settings.atmosphereOn.load(), atmosphere);
        maptest::RunEventsForFrames(2);
        const QImage frame = maptest::ReadDrawnFrame();
        ASSERT_FALSE(frame.isNull());
        EXPECT_TRUE(GroundAtMiddle(frame)) << "the ground is drawn";
    }
    // Over the map A switches the atmosphere; without it and without terrain the ground is drawn.
    shell::KeyboardHooks.DrawPanelHasFocus = [] { return true; };
    QTest::keyClick(win_, Qt::Key_A);
    EXPECT_NE(Settings.atmosphereOn.load(), atmosphere);
    if (Settings.atmosphereOn)
        QTest::keyClick(win_, Qt::Key_A);
    ASSERT_FALSE(Settings.atmosphereOn.load());
    ShowKansasView();
    const QImage plain = maptest::ReadDrawnFrame();
    ASSERT_FALSE(plain.isNull());
    KeepFrame(plain, "map_interaction_atmosphere_off");
    EXPECT_TRUE(GroundAtMiddle(plain)) << "the ground is drawn";
    if (Settings.atmosphereOn != atmosphere)
        QTest::keyClick(win_, Qt::Key_A);
    shell::KeyboardHooks.DrawPanelHasFocus = nullptr;
}

// Tilted by 60 the globe's limb is round: along the frame's columns the first ground row follows a
// smooth curve within 2 pixels. The atmosphere's glow, the stars and the texts are off, so that
// the ground stands against black.
TEST_F(MapInteraction, TheLimbOfATiltedGlobeIsRound) {
    const bool atmosphere = Settings.atmosphereOn;
    Settings.atmosphereOn = false;
    Configuration.starField = false;
    Configuration.generalShowMapTimestamp = false;
    Configuration.generalShowLatLonText = false;
    SetCameraFlight(0, LonToCameraXRot(-97), LatToCameraYRot(38), 164.0f, 60, 0, 0, 0);
    WaitForStillCamera();
    maptest::RunEventsForFrames(2);
    const QImage frame = maptest::ReadDrawnFrame();
    ASSERT_FALSE(frame.isNull());
    KeepFrame(frame, "map_interaction_tilt_60");
    std::vector<double> xs, ys;
    for (int x = 0; x < frame.width(); x += 4) {
        int y = 0;
        while (y < frame.height() && IsBackground(frame.pixel(x, y)))
            ++y;
        if (y > 0 && y < frame.height()) {
            xs.push_back(x);
            ys.push_back(y);
        }
    }
    ASSERT_GT(xs.size(), 20u) << "a limb across the frame";
    // Towards its ends the limb turns steeply down: the middle 70 % of it is fitted.
    {
        const double x0 = xs.front(), x1 = xs.back(), margin = 0.15 * (x1 - x0);
        std::vector<double> mx, my;
        for (size_t i = 0; i < xs.size(); ++i)
            if (xs[i] >= x0 + margin && xs[i] <= x1 - margin) {
                mx.push_back(xs[i]);
                my.push_back(ys[i]);
            }
        xs.swap(mx);
        ys.swap(my);
    }
    // Least squares of a quartic through the limb rows.
    constexpr int n = 5;
    double m[n][n + 1] = {};
    const double w = frame.width();
    for (size_t i = 0; i < xs.size(); ++i) {
        double p[n];
        for (int k = 0; k < n; ++k)
            p[k] = std::pow(xs[i] / w - 0.5, k);
        for (int r = 0; r < n; ++r) {
            for (int k = 0; k < n; ++k)
                m[r][k] += p[r] * p[k];
            m[r][n] += p[r] * ys[i];
        }
    }
    for (int r = 0; r < n; ++r)
        for (int q = r + 1; q < n; ++q) {
            const double f = m[q][r] / m[r][r];
            for (int k = r; k <= n; ++k)
                m[q][k] -= f * m[r][k];
        }
    double a[n];
    for (int r = n - 1; r >= 0; --r) {
        a[r] = m[r][n];
        for (int k = r + 1; k < n; ++k)
            a[r] -= m[r][k] * a[k];
        a[r] /= m[r][r];
    }
    double worst = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        double fit = 0;
        for (int k = 0; k < n; ++k)
            fit += a[k] * std::pow(xs[i] / w - 0.5, k);
        worst = std::max(worst, std::fabs(fit - ys[i]));
    }
    EXPECT_LE(worst, 2.0);
    SetCameraFlight(0, LonToCameraXRot(-97), LatToCameraYRot(38), 164.0f, 0, 0, 0, 0);
    WaitForStillCamera();
    Configuration.starField = true;
    Configuration.generalShowMapTimestamp = true;
    Configuration.generalShowLatLonText = true;
    Settings.atmosphereOn = atmosphere;
}

// Full screen and back keep the map drawn: frames go on being presented, the drawn frame takes the
// screen's size and then its old size again and shows the globe, and the draw target's window stays
// inside the main window.
TEST_F(MapInteraction, FullScreenAndBackKeepTheMapDrawn) {
    const QImage before = maptest::ReadDrawnFrame();
    ASSERT_FALSE(before.isNull());
    const QSize screen = map_->screen()->geometry().size();
    const auto inside = [&] {
        const QWindow *w = win_;
        while (w->parent())
            w = w->parent();
        return w == map_->windowHandle();
    };
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full);
        map_->ToggleFullscreen();
        // Frames go on being presented; the renderer takes the new size within a few of them.
        // Full screen shows the map alone; afterwards the side bar stays hidden, so the map is as
        // high as before and may be wider.
        const auto want = [&] { return full ? screen : win_->size() * win_->devicePixelRatio(); };
        QImage frame;
        for (int tries = 0; tries < 10 && frame.size() != want(); ++tries) {
            const uint32_t presented = maptest::PresentedFrames();
            maptest::RunEventsForFrames(2);
            EXPECT_GE(maptest::PresentedFrames(), presented + 2);
            frame = maptest::ReadDrawnFrame();
        }
        ASSERT_FALSE(frame.isNull());
        KeepFrame(frame, full ? "map_interaction_full_screen" : "map_interaction_full_screen_left");
        EXPECT_EQ(frame.size(), want());
        if (!full) {
            EXPECT_EQ(frame.height(), before.height());
        }
        EXPECT_TRUE(GroundAtMiddle(frame)) << "the globe";
        EXPECT_TRUE(inside());
    }
}

// Every control of the radar panel lies in the header at a window of 1280 x 931, Level 2 and Level 3.
TEST_F(MapInteraction, EveryRadarPanelControlShowsInTheHeader) {
    TMapChrome &c = *map_->Chrome;
    const QSize size = map_->size();
    map_->resize(1280, 931);
    radar_display::TRadarUIFrame &f = *radar_display::RadarUIFrame;
    shell::ShowHeaderFrame(*map_, &f);
    for (const bool level2 : {true, false}) {
        SCOPED_TRACE(level2);
        f.ConvertUI(level2);
        RunEvents(100);
        Grab(level2 ? "map_interaction_radar_panel_l2" : "map_interaction_radar_panel_l3");
        const QRect header(c.FramePanel->mapTo(c.HeadBar, QPoint(0, 0)), c.FramePanel->size());
        std::vector<QWidget *> controls = {
            f.sRadioButton1, f.sRadioButton2, f.sRadioButton3, f.rSiteHeader, f.rSiteCaption, f.sBadgeBtn1,
            f.sSpeedButton5, f.mapMode0,      f.sCheckBox4,    f.sLabelFX9,   f.sLabelFX10,   f.sGauge1,
            f.sLabelFX12,    f.sLabelFX13,    f.sLabelFX6,     f.sLabel1,     f.sLabel2,      f.sCheckBox10,
            f.sSpeedButton3, f.sCheckBox5,    f.sSpeedButton4, f.sCheckBox11, f.sCheckBox9,   f.sCheckBox1,
            f.sSpeedButton2, f.sSlider1,      f.sSpeedButton1, f.sCheckBox3};
        controls.push_back(level2 ? static_cast<QWidget *>(f.tiltSelect)
                                  : static_cast<QWidget *>(f.L3ProductSelectorScroll));
        for (QWidget *w : controls) {
            SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
            EXPECT_TRUE(w->isVisibleTo(map_));
            const QRect r(w->mapTo(c.HeadBar, QPoint(0, 0)), w->size());
            EXPECT_TRUE(header.contains(r.topLeft()) && (r.isEmpty() || header.contains(r)))
                << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        }
    }
    f.ConvertUI(ProductsStatus.nexradLevel2);
    map_->resize(size);
}

// The same for every header frame the window has: no button, box, list, slider or caption of a category
// tab falls outside the header at a window of 1280 x 931 (a scrolled list's own contents may).
TEST_F(MapInteraction, EveryHeaderFrameControlShowsInTheHeader) {
    TMapChrome &c = *map_->Chrome;
    const QSize size = map_->size();
    map_->resize(1280, 931);
    for (size_t index = 2; index < shell::HeaderFrameNames.size(); ++index) {
        QWidget *frame = c.FramePanel->findChild<QWidget *>(shell::HeaderFrameNames[index]);
        if (!frame)
            continue;
        SCOPED_TRACE(shell::HeaderFrameNames[index]);
        shell::ShowHeaderFrame(*map_, frame);
        RunEvents(100);
        const QRect header(c.FramePanel->mapTo(c.HeadBar, QPoint(0, 0)), c.FramePanel->size());
        for (QWidget *w : frame->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w) ||
                                 qobject_cast<QAbstractSlider *>(w) || qobject_cast<QLineEdit *>(w) ||
                                 qobject_cast<QLabel *>(w);
            bool scrolled = false;
            for (QWidget *p = w->parentWidget(); p && p != frame; p = p->parentWidget())
                scrolled = scrolled || qobject_cast<QAbstractScrollArea *>(p);
            if (!control || scrolled || !w->isVisibleTo(map_))
                continue;
            const QRect r(w->mapTo(c.HeadBar, QPoint(0, 0)), w->size());
            EXPECT_TRUE(r.isEmpty() || header.contains(r))
                << w->objectName().toStdString() << " " << w->metaObject()->className() << " at " << r.x() << ","
                << r.y() << " " << r.width() << "x" << r.height() << " header " << header.x() << "," << header.y()
                << " " << header.width() << "x" << header.height();
        }
        frame->hide();
    }
    map_->resize(size);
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

// The warning under the point clicked, as the hazard layers answer it, asked at the click.
std::string ClickedWarning;
std::string ClickedWatch;

TEST_F(MapInteraction, AWarningClickSelectsItAndBuildsItsBox) {
    // The New Orleans office's tornado warning 32 of the 2021-06-06 15Z hour's file.
    ASSERT_TRUE(maptest::PublishFixtureHourWarnings());
    int built = 0;
    shell::MapInteractionHooks.BuildWarningInfoText = [&](const TNWSPolygonWarning &w) {
        built += w.cccc == "KLIX" && w.ETN == 32;
    };
    const auto savedUnderCursor = render::OverlayHooks.WarningUnderCursor;
    render::OverlayHooks.WarningUnderCursor = [](float) { return ClickedWarning; };
    Settings.severeWarningsLeftClickInfoBox = true;
    render::MapInteractionMode = render::mimInteract;
    render::SelectedWarningKey = "";
    // No frame's hover test: the click asks what lies under it itself.
    SuspendFrames();
    render::HoveredWarningKey = "";
    ClickedWarning = "TOKLIX32_0";
    RolloverTextShown = false;
    FrameTick = FrameTick.load() + 1; // a tick of its own for the box
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(render::SelectedWarningKey.load(), "TOKLIX32_0");
    EXPECT_NE(render::InfoBoxAppearTick[2].load(), 0u);
    EXPECT_EQ(built, 1);
    ClickedWarning = "";
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(render::SelectedWarningKey.load(), "") << "a click off the warning unselects it";

    // A flood warning and a dust storm warning of one office with one number: a click on the dust storm
    // warning builds the dust storm warning's box.
    const auto warning = [](const char *phenomenon) {
        TNWSPolygonWarning w;
        w.cccc = "KPSR";
        w.ETN = 1;
        w.wtype = swtUnlistedPhenomenon;
        w.phenomenon = phenomenon;
        w.significance = "W";
        w.polyStates.emplace_back().vertices = {{11174, 3276}, {11180, 3279}, {11191, 3290}};
        return w;
    };
    ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
    PolygonWarnings.push_back(warning("FL"));
    PolygonWarnings.push_back(warning("DS"));
    nws::ReleasePolygonWarnings();
    std::vector<std::string> other;
    shell::MapInteractionHooks.BuildWarningInfoText = [&](const TNWSPolygonWarning &w) {
        other.push_back(w.phenomenon);
    };
    ClickedWarning = "DSKPSR1_0";
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    EXPECT_EQ(other, std::vector<std::string>{"DS"});
    ClickedWarning = "";
    QTest::mouseClick(win_, Qt::LeftButton, {}, centre_);
    shell::MapInteractionHooks.BuildWarningInfoText = nullptr;
    render::OverlayHooks.WarningUnderCursor = savedUnderCursor;
    maptest::ClearPublishedWarnings();
    RenderSuspended = false;
}

// The storm-motion tool's click makes its measured motion the radar's custom one, kept in the
// settings file, and asks the radar to derive its sweeps again. The line drawn from the radar points
// where the storms go (here west-south-west, 240 degrees); the setting holds where they come from (60).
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
    EXPECT_FLOAT_EQ(Settings.nexradStormMotionAzimuth.load(), 60);
    EXPECT_TRUE(Settings.nexradStormMotionCustom.load());
    ASSERT_TRUE(SettingsINI);
    EXPECT_FLOAT_EQ(SettingsINI->ReadFloat("NEXRAD", "StormMotionVectorSpeed", 0), 35);
    EXPECT_FLOAT_EQ(SettingsINI->ReadFloat("NEXRAD", "StormMotionVectorAzimuth", 0), 60);
    const std::string onDisk = testsupport::Slurp(root_ / "user" / "VIZ4" / "VIZ4Settings.ini");
    EXPECT_NE(onDisk.find("StormMotionVectorSpeed=35"), std::string::npos) << onDisk;
    // Read again as at the next start: the drawn vector is still the one in force.
    TZRK4Settings restarted;
    core::ReadSettingsFrom(TMemIniFile((root_ / "user" / "VIZ4" / "VIZ4Settings.ini").string()), restarted);
    EXPECT_TRUE(restarted.nexradStormMotionCustom.load());
    EXPECT_FLOAT_EQ(restarted.nexradStormMotionSpeed.load(), 35);
    EXPECT_FLOAT_EQ(restarted.nexradStormMotionAzimuth.load(), 60);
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
    Settings.nexradTracksShowImpactedCities = true;
    const auto savedLive = render::Hooks.TimelineLiveMode;
    render::Hooks.TimelineLiveMode = [] { return true; }; // the cities come with the live timeline only
    render::MapInteractionMode = render::mimInteract;
    // A pass's hover test would drop the hovered track set here, and the buoy markers' pass sets the
    // hovered buoy (none under this cursor) and the markers' fade (by the zoom the last case left)
    // anew each frame: they are set once the frames are held.
    SuspendFrames();
    render::HoveredBuoyIndex = 3;
    NDBCMarkerFade = 1.0f;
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
    // The next click drops the selection; with nothing hovered the object tests run. The selection
    // asked for a frame, whose marker test let go of the buoy set hovered above.
    SuspendFrames();
    render::HoveredBuoyIndex = 3;
    NDBCMarkerFade = 1.0f;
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
    RenderSuspended = false;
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
    SuspendFrames();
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
    SuspendFrames();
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

// A click on a watch reads the watch list only under its lock. While another thread holds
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
    SuspendFrames(); // the hover stays as set here
    const auto savedWarningUnderCursor = render::OverlayHooks.WarningUnderCursor;
    const auto savedWatchUnderCursor = render::OverlayHooks.WatchUnderCursor;
    render::OverlayHooks.WarningUnderCursor = [](float) { return std::string(); };
    render::OverlayHooks.WatchUnderCursor = [](float) { return ClickedWatch; };
    ClickedWatch = "TO281_0";
    render::HoveredManualTrackIndex = -1;
    render::HoveredWarningTrackIndex = -1;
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
    render::OverlayHooks.WarningUnderCursor = savedWarningUnderCursor;
    render::OverlayHooks.WatchUnderCursor = savedWatchUnderCursor;
    render::HoveredZoneCode = "";
    render::SelectedWatchKey = "";
    h = saved;
}

TEST_F(MapInteraction, TwoFingersSideBySideTiltOneAboveTheOtherDrawAZoomBox) {
    // The test owns the touch device it makes; it unregisters itself when freed.
    const std::unique_ptr<QPointingDevice> owned(QTest::createTouchDevice());
    QPointingDevice *device = owned.get();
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
    // To the middle of the box the fingers spanned.
    EXPECT_NEAR(TargetCameraPoint.X, (anchor.x + corner.x) / 2, 1e-3);
    EXPECT_NEAR(TargetCameraPoint.Y, (anchor.y + corner.y) / 2, 1e-3);
    WaitForStillCamera();
}

TEST(WatchInfoText, PDSTornadoAndPlainSevereWatches) {
    TNWSSevereWatch tor;
    tor.FiguresGiven = TNWSSevereWatch::wfAll;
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
    svr.FiguresGiven = TNWSSevereWatch::wfAll;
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

// The box of a watch shows the figures its probability product gave, and none that no product gave:
// watch 159 with its real probabilities, watch 153 with its real outline only (whose aviation figures
// are not the watch's hazard figures).
TEST(WatchInfoText, FiguresOnlyWhereAProductGaveThem) {
    watchtest::TempFolder folder;
    const std::string file = folder.File("WATCH.TXT");
    watchtest::WriteFile(
        file,
        watchtest::CountyNotification("292158", "TORNADO WATCH OUTLINE UPDATE FOR WT 159", "455 PM CDT FRI APR 29 2022",
                                      {{"KSC001-300500-\n", "/O.NEW.KWNS.TO.A.0159.220429T2155Z-220430T0500Z/\n"}}) +
            watchtest::FixtureProduct("WWP9.txt") +
            watchtest::CountyNotification(
                "210915", "SEVERE THUNDERSTORM WATCH OUTLINE UPDATE FOR WS 153", "415 AM CDT THU APR 21 2011",
                {{"OKC009-TXC111-211700-\n", "/O.NEW.KWNS.SV.A.0153.110421T0915Z-110421T1700Z/\n"}}) +
            watchtest::FixtureProduct("SAW-replaces.txt"));
    WatchOutlineMessages.clear();
    ParseWOU64(file);
    ParseWatchSAWAndWWP(file);
    std::map<int, std::string> texts;
    for (const TNWSSevereWatch &w : SevereWatches)
        texts[w.id] = WatchInfoTextOf(w);
    WatchOutlineMessages.clear();
    SevereWatches.clear();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[159].find("Tornado Watch #159\r\n"), std::string::npos) << texts[159];
    EXPECT_NE(texts[159].find("\r\nMax Hail: 5.0in\r\nMax Wind Gust: 75mph\r\nMax Tops: 60kft\r\n"
                              "Storm Motion: NE (60\x7f) at 35 MPH\r\nParticularly Dangerous Situation: NO"),
              std::string::npos)
        << texts[159];
    EXPECT_NE(texts[153].find("Severe T-Strm Watch #153\r\nExpires: "), std::string::npos) << texts[153];
    for (const char *unknown : {"Max Hail", "Max Wind Gust", "Max Tops", "Storm Motion", "Particularly Dangerous"})
        EXPECT_EQ(texts[153].find(unknown), std::string::npos) << unknown << "\n" << texts[153];
}

} // namespace
