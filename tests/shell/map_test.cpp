// Start-up of the map window in a temporary data folder: the created sub-folders, the globe in the
// draw target, a missing data folder, and a shutdown that leaves the INI files as they were.
#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "gis/terrain/terrain_draw.h"
#include "gis/terrain/terrain_sources.h"
#include "gis/vectors/vector_engine.h"
#include "hazards/nws_products.h"
#include "platform/os/mem_ini_file.h"
#include "radar_display/radar_ui_frame.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_overlay_capture.h"
#include "render/render_readback.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/map_styles.h"
#include "shell/map_viewpoints.h"
#include "shell/viewpoint_panels.h"
#include "startup_hooks_scope.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include "support/file_text.h"

#include "support/event_loop.h"

#include "drawn_frames.h"
#include "support/tile_images.h"
#include "support/widget_grab.h"

#include <cstdlib>
#include <filesystem>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "viz4_shell_tests";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

using testsupport::Slurp;

using maptest::PresentedFrames;
using maptest::RunEventsForFrames;
using testsupport::RunEvents;
using testsupport::RunEventsUntil;

// Runs the event loop until the camera flight under way has ended and a frame drawn after it is on screen.
void RunEventsUntilFlightShown() {
    RunEventsUntil([] { return CameraFlightStartTick.load() == -1; }, 60000);
    RunEventsForFrames();
}

class MapStart : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("viz4_map_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "user");
        fs::create_directories(root_ / "common");
        // Compiled shader copies are written beside the sources: a private copy of them.
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        dx11::ShaderRoot = root_.string();
        StartupErrorLog.clear();
        setenv("XDG_DATA_HOME", (root_ / "user").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "common").c_str(), 1);
        ApplicationClosing = false;
        RenderSuspended = false;
        // Every window starts as in a new program, also after an earlier window of this process: the
        // renderer from its first frame, with its start-up flight, and the camera not yet placed.
        StartupFrameCount = 0;
        {
            const std::lock_guard lock(CameraLock);
            CurrentCameraPoint = TargetCameraPoint = CameraFlightStart = SmoothCameraTarget = TCameraFloatPoint{};
            CameraFlightStartTick = -1;
        }
        EnsureApplication();
        hooks_.emplace();
        render::Hooks.StartProductLoaders = [] {}; // no product downloads from a test
        core::SetShowMessageHook([](const std::string &text) { Messages.push_back(text); });
        Messages.clear();
        testsupport::ServeTiles(tiles_, TileColour);
    }
    void TearDown() override {
        dx11::ShaderRoot.clear();
        core::SetShowMessageHook(nullptr);
        ApplicationClosing = false;
        RenderSuspended = false;
        fs::remove_all(root_);
        hooks_.reset();
    }
    fs::path Install() {
        const fs::path data = root_ / "user" / "VIZ4";
        fs::create_directories(data / "geodata");
        std::ofstream(data / "degrib") << "#!/bin/sh\n";
        return data;
    }
    // The services the map reaches, all on this machine: the terrain tiles come from the test's own
    // tile host, the rest point at a closed port.
    std::string LoopbackHosts() const {
        return "[ServiceHosts]\nTimeServer=127.0.0.1\nStaticData=http://127.0.0.1:9\nProductWebSite=http://"
               "127.0.0.1:9\n"
               "Tiles=" +
               tiles_.URL("") + "\nOrthoImageryWMS=" + tiles_.URL("") + "\n";
    }
    // Every service on a closed port, the tile hosts too: the terrain has no tile to draw.
    static std::string ClosedHosts() {
        return "[ServiceHosts]\nTimeServer=127.0.0.1\nStaticData=http://127.0.0.1:9\nProductWebSite=http://"
               "127.0.0.1:9\nTiles=http://127.0.0.1:9\nOrthoImageryWMS=http://127.0.0.1:9\n";
    }
    // Presses "Save current to new Map Style" and answers its name prompt; the messages it showed.
    static std::vector<QString> SaveMapStyleAs(TFrmMapModes *styles, const QString &name) {
        shell::TextPrompt = [name](const QString &, const QString &, QString &value) {
            value = name;
            return true;
        };
        std::vector<QString> informed;
        shell::ChromeDialogs.Inform = [&informed](const QString &text) { informed.push_back(text); };
        QTest::mouseClick(styles->SaveButton, Qt::LeftButton);
        shell::TextPrompt = nullptr;
        shell::ChromeDialogs.Inform = nullptr;
        return informed;
    }
    // Starts the map with its window at `at` and waits until `started`; false (the window closed
    // again) where the display offers no OpenGL 4.5 core context.
    template <class Started> bool StartAt(TFrmMap &map, QPoint at, Started started) {
        map.move(at);
        const bool created = map.VIZ4Create();
        EXPECT_TRUE(created);
        if (!created)
            return false;
        RunEventsUntil(started, 60000);
        if (D3DDevice && DXGISwapChain)
            return true;
        map.close();
        return false;
    }
    // Starts the map in a small window at the top of the screen and waits for its first frames.
    bool StartAtTop(TFrmMap &map) {
        return StartAt(map, {0, 0}, [] { return DeviceReady.load() && PresentedFrames() >= 3; });
    }
    // Starts the map with the terrain engine's hooks and flies close over Kansas; False (the map
    // closed again) without an OpenGL 4.5 core context.
    bool StartOverKansas(TFrmMap &map) {
        if (!StartAt(map, {600, 300}, [] { return DeviceReady.load() && StartupFrameCount.load() >= 3; }))
            return false;
        RunEventsForFrames(1);
        RunEventsUntilFlightShown();
        SetCameraFlight(0, LonToCameraXRot(-98), LatToCameraYRot(38.5f), 163.7f, 0, 0, 0, 0);
        RunEventsUntilFlightShown();
        return true;
    }
    // The terrain engine's renderer hooks for this test, as the program installs them; the renderer's
    // hooks are put back as they were when the test ends.
    void UseTerrainEngine() {
        InstallTerrainHooks();
        TerrainBackgroundOn = [] { return ::ShowBackground.load(); };
    }
    // Bluish imagery over land a little above sea level.
    static constexpr testsupport::TTileHostContent TileColour{
        .Red = 40, .Green = 90, .Blue = 220, .ElevMin = 9000, .ElevMax = 9000};
    fs::path root_;
    testsupport::TLoopbackServer tiles_;
    std::optional<shelltest::TStartupHooksScope> hooks_;
    static inline std::vector<std::string> Messages;
};

TEST_F(MapStart, MissingDataFolderShowsTheMessageAndStops) {
    TFrmMap map;
    // Run as the splash's timer runs it: inside the application's loop, which it then ends.
    bool created = true;
    QTimer::singleShot(0, [&] { created = map.VIZ4Create(); });
    // The guard against a start that does not stop goes with this test: fired during a later test of
    // this program, outside the application's loop, the exit would make every event loop those tests
    // run return at once (their waits no longer wait, and the unfired timers of those waits pile up).
    QObject guard;
    QTimer::singleShot(10000, &guard, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 1);
    EXPECT_FALSE(created);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "VIZ4 startup failed because the expected application data directory (" +
                               (root_ / "common").string() + "/VIZ4) was not correctly installed.");
    EXPECT_TRUE(ApplicationClosing.load());
    EXPECT_FALSE(map.isVisible());
    EXPECT_FALSE(fs::exists(root_ / "user" / "VIZ4"));
}

QImage GrabDrawTarget(TFrmMap &) {
    RunEventsForFrames(2);
    return maptest::ReadDrawnFrame().convertToFormat(QImage::Format_RGB32);
}

// Mean of the brightest channel over a rectangle.
double MeanBrightness(const QImage &image, const QRect &r) {
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += std::max({qRed(p), qGreen(p), qBlue(p)});
        }
    return sum / (r.width() * r.height());
}

// Of the stars in the top-left part of the sky (far from the globe) in `a`, the share that is no longer
// at its place in `b`: the sky turns with the globe.
double StarsMoved(const QImage &a, const QImage &b) {
    const auto bright = [](QRgb p) { return std::max({qRed(p), qGreen(p), qBlue(p)}) > 80; };
    int stars = 0, moved = 0;
    for (int y = 0; y < a.height() / 3; ++y)
        for (int x = 0; x < a.width() / 3; ++x)
            if (bright(a.pixel(x, y))) {
                ++stars;
                moved += !bright(b.pixel(x, y));
            }
    return stars >= 20 ? static_cast<double>(moved) / stars : -1.0;
}

TEST_F(MapStart, StartsDrawsTheGlobeTurnsItAndClosesWithoutWritingSettings) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4Settings.ini", std::ios::binary)
        << "[General]\nMappingModeIndex=2\n[SevereAdvisories]\nDataSourceMode=2\nDataSourceServerOverride=http://"
           "127.0.0.1:9/w\n";
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary) << LoopbackHosts();
    std::ofstream(data / "VIZ4ProductStatus.ini", std::ios::binary) << "[ProductStatus]\n";

    TFrmMap map;
    map.move(600, 300); // clear of the small windows other tests open at the screen's corner
    ASSERT_TRUE(map.VIZ4Create());
    for (const std::string &sub : shell::DataSubFolders)
        EXPECT_TRUE(fs::is_directory(data / sub)) << sub;
    EXPECT_TRUE(fs::is_directory(data / "background_cache" / "NED"));
    // The libraries below took their hosts and sources from the files just read.
    EXPECT_EQ(core::ClockCheckHost(), "127.0.0.1");
    const nws::TWarningSourceSettings warnings = nws::GetWarningSourceSettings();
    EXPECT_EQ(warnings.dataSourceMode, 2);
    EXPECT_EQ(warnings.dataSourceServerOverride, "http://127.0.0.1:9/w");
    EXPECT_EQ(warnings.staticDataHost, "http://127.0.0.1:9");

    // The render thread starts the renderer, draws its first frames and flies to the default view.
    RunEventsUntil([] { return DeviceReady.load() && StartupFrameCount.load() >= 3; }, 60000);
    if (!D3DDevice || !DXGISwapChain) {
        map.close();
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display: " << Slurp(data / "InitializationLog.txt");
    }
    RunEventsForFrames(1); // the frame that counted 3 starts the flight at its end
    RunEventsUntilFlightShown();
    ASSERT_NE(map.DrawWindow, nullptr);
    EXPECT_NE(LineVS, nullptr) << "the map lines' shaders are made with the device";
    EXPECT_NE(BasicLineVS, nullptr);
    EXPECT_EQ(StartupErrorLog, "") << "every shader compiled";
    EXPECT_NEAR(CurrentCameraPoint.ZPos, Configuration.defaultCameraPt.ZPos, 1e-3) << "at the default view";
    EXPECT_NEAR(CurrentCameraPoint.XRot, LonToCameraXRot(-95), 1e-2);
    // The terrain lights the globe once its tiles have come from the loopback tile host.
    const auto centreLit = [&] {
        const QColor p = GrabDrawTarget(map).pixelColor(map.DrawWindow->width() / 2, map.DrawWindow->height() / 2);
        return std::max({p.red(), p.green(), p.blue()}) > 90;
    };
    RunEventsUntil(centreLit, 60000);
    const QImage home = GrabDrawTarget(map);
    ASSERT_GT(home.width(), 64);
    const QColor c = home.pixelColor(home.width() / 2, home.height() / 2);
    EXPECT_GT(std::max({c.red(), c.green(), c.blue()}), 90) << "the lit globe in the middle";
    EXPECT_GT(c.blue(), c.red()) << "bluish";

    // Flights of no duration to two far views: the sky and the globe turn with the camera. The map's
    // time stamp stays in the top-left corner where the stars are counted, so it is switched off.
    Configuration.generalShowMapTimestamp = false;
    const auto flyTo = [](float lon, float lat) {
        SetCameraFlight(0, LonToCameraXRot(lon), LatToCameraYRot(lat), 165.5f, 20, 0, 0, 0);
        RunEventsUntilFlightShown();
    };
    flyTo(-60, 35);
    RunEventsUntil(centreLit, 60000);
    const QImage before = GrabDrawTarget(map);
    const QColor c1 = before.pixelColor(before.width() / 2, before.height() / 2);
    EXPECT_GT(std::max({c1.red(), c1.green(), c1.blue()}), 90) << "the whole globe in the middle";
    EXPECT_LT(MeanBrightness(before, QRect(0, 0, 32, 32)), 40) << "dark sky in the corner";
    RunEventsForFrames();
    EXPECT_LT(StarsMoved(before, GrabDrawTarget(map)), 0.05) << "a still camera keeps the sky still";
    flyTo(60, -20);
    RunEventsUntil(centreLit, 60000);
    const QImage after = GrabDrawTarget(map);
    EXPECT_GT(StarsMoved(before, after), 0.5) << "the globe and its sky turned";
    const QColor c2 = after.pixelColor(after.width() / 2, after.height() / 2);
    EXPECT_GT(std::max({c2.red(), c2.green(), c2.blue()}), 90) << "still the lit globe in the middle";

    // Start-up has written what it writes (a new configuration file is written whole); closing adds nothing.
    const std::string settings = Slurp(data / "VIZ4Settings.ini");
    const std::string config = Slurp(data / "VIZ4ConfigurationSettings.ini");
    const std::string status = Slurp(data / "VIZ4ProductStatus.ini");
    const auto stamps = [&] {
        std::vector<fs::file_time_type> t;
        for (const char *f : {"VIZ4Settings.ini", "VIZ4ConfigurationSettings.ini", "VIZ4ProductStatus.ini"})
            t.push_back(fs::last_write_time(data / f));
        return t;
    };
    const auto before_close = stamps();
    map.close();
    EXPECT_TRUE(ApplicationClosing.load());
    EXPECT_EQ(D3DDevice, nullptr);
    EXPECT_EQ(RenderThread, nullptr);
    EXPECT_EQ(LineVS, nullptr);
    EXPECT_EQ(BasicLineVS, nullptr);
    EXPECT_EQ(Slurp(data / "VIZ4Settings.ini"), settings);
    EXPECT_EQ(Slurp(data / "VIZ4ConfigurationSettings.ini"), config);
    EXPECT_EQ(Slurp(data / "VIZ4ProductStatus.ini"), status);
    EXPECT_EQ(stamps(), before_close);
}

// Each start makes the window's GL context on a new render thread that has ended by the time the
// window closes; what the context leaves behind must be freed all the same.
TEST_F(MapStart, OpensAndClosesRepeatedlyWithoutLeaking) {
    const fs::path data = Install();
    // A small draw target in a window at the top, above the draw target that the globe test reads.
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << LoopbackHosts() << "[Video]\nDefaultOutputSizeX=160\nDefaultOutputSizeY=120\n";
    for (int start = 0; start < 3; ++start) {
        ApplicationClosing = false;
        RenderSuspended = false;
        TFrmMap map;
        if (!StartAtTop(map))
            GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
        map.close();
        EXPECT_EQ(D3DDevice, nullptr) << start;
        EXPECT_EQ(RenderThread, nullptr) << start;
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leaks are listed above";
#endif
}

// The radar frame lives in the header's frame host, hidden until the radar tab is chosen; choosing the
// tab sets its controls from the product status before showing it.
TEST_F(MapStart, RadarTabShowsTheRadarFrameInTheHeaderWithItsControlsSet) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << LoopbackHosts() << "[Video]\nDefaultOutputSizeX=160\nDefaultOutputSizeY=120\n";
    TFrmMap map;
    map.move(0, 0);
    ASSERT_TRUE(map.VIZ4Create());
    radar_display::TRadarUIFrame *frame = radar_display::RadarUIFrame;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->parentWidget(), map.Chrome->FramePanel);
    EXPECT_TRUE(frame->isHidden());
    const bool tracks = ProductsStatus.nexradTracks;
    ProductsStatus.nexradTracks = !tracks;
    QTest::mouseClick(map.Chrome->TitleItems[4], Qt::LeftButton);
    EXPECT_FALSE(frame->isHidden());
    EXPECT_EQ(frame->sCheckBox10->isChecked(), !tracks);
    EXPECT_FALSE(frame->sSlider1->isHidden()) << "the site-labels switch shows in the header";
    QTest::mouseClick(map.Chrome->TitleItems[3], Qt::LeftButton);
    EXPECT_TRUE(frame->isHidden());
    ProductsStatus.nexradTracks = tracks;
    map.close();
}

TEST_F(MapStart, SubFoldersAreCreatedOneLevelAtATime) {
    const fs::path data = Install();
    fs::remove(data / "geodata");
    core::SetDataFolderPaths((root_ / "user").string());
    shell::CreateDataSubFolders();
    int created = 0;
    for (const std::string &sub : shell::DataSubFolders)
        created += fs::is_directory(data / sub);
    EXPECT_EQ(created, 15);
    EXPECT_FALSE(fs::exists(data / "geodata"));
}

// The terrain switched to imagery only, without the GIS layers: once the tiles of the loopback tile
// host have arrived, the land under the view centre has their colour, also after the view has come
// to rest before they arrived.
TEST_F(MapStart, LandAtTheViewCentreTakesTheServedTileColour) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4Settings.ini", std::ios::binary) << "[General]\nMappingModeIndex=0\n";
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << LoopbackHosts()
        << "[Background]\nNationalZoomMode=1\nRegionalZoomMode=1\nLocalZoomMode=1\nHDRLighting=0\n"
           "[Video]\nDefaultOutputSizeX=320\nDefaultOutputSizeY=240\n";
    UseTerrainEngine();
    TFrmMap map;
    if (!StartOverKansas(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    const auto served = [](const QColor &c) {
        return std::abs(c.red() - TileColour.Red) <= 12 && std::abs(c.green() - TileColour.Green) <= 12 &&
               std::abs(c.blue() - TileColour.Blue) <= 12;
    };
    // Most of a square at the centre (city names and their markers may cross some of its pixels).
    const auto centreServed = [&](const QImage &image) {
        if (image.width() <= 64)
            return false;
        int hits = 0;
        for (int dy = -15; dy <= 15; ++dy)
            for (int dx = -15; dx <= 15; ++dx)
                hits += served(image.pixelColor(image.width() / 2 + dx, image.height() / 2 + dy));
        return hits > 31 * 31 * 6 / 10;
    };
    QImage image;
    RunEventsUntil(
        [&] {
            image = GrabDrawTarget(map);
            return centreServed(image);
        },
        60000);
    ASSERT_GT(image.width(), 64);
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_TRUE(centreServed(image)) << c.red() << "," << c.green() << "," << c.blue();
    EXPECT_FALSE(tiles_.Requests().empty());
    for (const testsupport::TLoopbackRequest &req : tiles_.Requests())
        EXPECT_EQ(req.Path.rfind("/imagery/", 0), 0u) << req.Path << ": no elevation with imagery only";
    map.close();
}

// Without a tile host that answers, the terrain has nothing to draw: the plain globe stays under it
// instead of the stars showing through the ground.
TEST_F(MapStart, WithoutTilesThePlainGlobeStaysUnderTheTerrain) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4Settings.ini", std::ios::binary) << "[General]\nMappingModeIndex=0\n";
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << ClosedHosts() << "[Video]\nDefaultOutputSizeX=320\nDefaultOutputSizeY=240\n";
    UseTerrainEngine();
    TFrmMap map;
    if (!StartOverKansas(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    RunEventsForFrames(10);
    EXPECT_TRUE(TerrainEngineRunning.load());
    const QImage image = GrabDrawTarget(map);
    ASSERT_GT(image.width(), 64);
    const QRect centre(image.width() / 2 - 15, image.height() / 2 - 15, 31, 31);
    EXPECT_GT(MeanBrightness(image, centre), 40.0);
    // The same globe as with the terrain stopped: opaque, not blended over the stars behind it.
    QTest::mouseClick(map.Chrome->TitleItems[15], Qt::LeftButton); // "GIS": no background
    ASSERT_FALSE(TerrainEngineRunning.load());
    const QImage plain = GrabDrawTarget(map);
    using TChannel = int (*)(QRgb);
    for (const TChannel channel : {TChannel(qRed), TChannel(qGreen), TChannel(qBlue)}) {
        double withEngine = 0, without = 0;
        for (int y = centre.top(); y <= centre.bottom(); ++y)
            for (int x = centre.left(); x <= centre.right(); ++x) {
                withEngine += channel(image.pixel(x, y));
                without += channel(plain.pixel(x, y));
            }
        EXPECT_NEAR(withEngine / (31 * 31), without / (31 * 31), 3.0);
    }
    map.close();
}

// Exit from the main menu with a tool window open: the tool window goes with the main window, the
// shutdown runs and the message loop ends (the program then ends the process).
TEST_F(MapStart, ExitWithAToolWindowOpenEndsTheMessageLoop) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << LoopbackHosts() << "[GISLayers]\nShowComplimentDownloader=0\n[Video]\nDefaultOutputSizeX=160\n"
        << "DefaultOutputSizeY=120\n";
    TFrmMap map;
    if (!StartAtTop(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    QAction *shapefiles = map.Chrome->MainMenu->findChild<QAction *>("I1"); // "GIS" -> "Manage Shapefiles..."
    ASSERT_NE(shapefiles, nullptr);
    shapefiles->trigger();
    QWidget *tool = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != &map && w->isVisible() && w->objectName() != "FrmMain")
            tool = w;
    ASSERT_NE(tool, nullptr) << "the shapefile window is open";
    ASSERT_TRUE(tool->isVisible());
    int asked = 0;
    shell::ChromeDialogs.AskYesNo = [&asked](const QString &, const QString &) { return ++asked > 0; };
    bool timedOut = false;
    // The loop runs as the program's does; the exit is chosen from the menu once it runs.
    QTimer::singleShot(100, &map, [&map] { map.Chrome->MainMenu->findChild<QAction *>("A2")->trigger(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::quit();
    });
    guard.start(60000);
    QApplication::exec();
    guard.stop();
    shell::ChromeDialogs.AskYesNo = nullptr;
    EXPECT_FALSE(timedOut) << "the message loop ended with the exit";
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(ApplicationClosing.load());
    EXPECT_FALSE(map.isVisible());
    EXPECT_FALSE(tool->isVisible()) << "the tool window closed with the main window";
    EXPECT_EQ(D3DDevice, nullptr);
    map.close(); // a second close finds the program stopped
    EXPECT_EQ(D3DDevice, nullptr);
}

// "Save current to new Map Style" with rendering on the UI thread: the style file holds the 64 x 64
// thumbnail of the terrain (the tile host's colour) and the window lists it.
TEST_F(MapStart, SavedMapStyleHoldsATerrainThumbnailAndIsListed) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4Settings.ini", std::ios::binary) << "[General]\nMappingModeIndex=0\n";
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << LoopbackHosts()
        << "[Graphics]\nThreadedRendering=0\n[GISLayers]\nShowComplimentDownloader=0\n"
           "[Background]\nNationalZoomMode=1\nRegionalZoomMode=1\nLocalZoomMode=1\nHDRLighting=0\n"
           "[Video]\nDefaultOutputSizeX=320\nDefaultOutputSizeY=240\n";
    UseTerrainEngine();
    TFrmMap map;
    if (!StartOverKansas(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_FALSE(ThreadedRendering);
    RunEventsUntil([] { return render::ThumbnailHooks.RootTileReady && render::ThumbnailHooks.RootTileReady(); },
                   60000);
    TFrmMapModes *styles = ShowMapStyles();
    const std::vector<QString> informed = SaveMapStyleAs(styles, "Blue Land");
    EXPECT_TRUE(informed.empty()) << (informed.empty() ? "" : informed[0].toStdString());
    TMemIniFile saved((data / "map_styles" / "BlueLand.viz4map").string());
    const auto bytes = saved.ReadBinaryStream("Thumbnail", "Data");
    ASSERT_TRUE(bytes);
    const QImage thumbnail = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()), "BMP");
    ASSERT_EQ(thumbnail.size(), QSize(64, 64));
    const QColor middle = thumbnail.pixelColor(32, 40);
    EXPECT_GT(middle.blue(), middle.red()) << "the served bluish imagery";
    EXPECT_GT(middle.blue(), 60);
    thumbnail.save(QString(VIZ4_BINARY_DIR) + "/grabs/map_style_terrain_thumbnail.png");
    ASSERT_EQ(styles->mapStyles->count(), 1);
    EXPECT_EQ(styles->mapStyles->item(0)->text(), "BlueLand");
    // The view and the back buffer are the user's again.
    RunEventsForFrames(2);
    EXPECT_GT(GrabDrawTarget(map).width(), 64);
    delete FrmMapModes;
    FrmMapModes = nullptr;
    FreeMapStyles();
    map.close();
}

// Three views saved from the side bar's "Viewpoints" panel and played from its "Play Viewpoints"
// panel: the status counts 1/3, 2/3, 3/3 and the play button shows its pause image while playing.
TEST_F(MapStart, PlayThroughOfThreeSavedViewsCountsThemAll) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << LoopbackHosts() << "[GISLayers]\nShowComplimentDownloader=0\n[General]\nViewpointsPlayInterval=1\n"
        << "[Video]\nDefaultOutputSizeX=160\nDefaultOutputSizeY=120\n";
    double seconds = 100;
    shell::ViewpointsClock = [&seconds] { return seconds; };
    TFrmMap map;
    if (!StartAtTop(map)) {
        shell::ViewpointsClock = nullptr;
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    }
    map.SideBar->show();
    shell::OpenSideBarSection(map, 2);
    auto *views = dynamic_cast<TPresetViewsPanel *>(shell::SideBarPanel(map, 2));
    ASSERT_NE(views, nullptr);
    shell::TextPrompt = [](const QString &, const QString &, QString &) { return true; }; // the proposed name
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(views->NewButton, Qt::LeftButton);
    shell::TextPrompt = nullptr;
    ASSERT_EQ(Viewpoints.size(), 3u);
    EXPECT_EQ(fs::file_size(data / "viewpoints.dat.v3"), 3u * 96);
    shell::OpenSideBarSection(map, 4);
    auto *play = dynamic_cast<TViewsPlaythroughPanel *>(shell::SideBarPanel(map, 4));
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->StatusLabel->text(), "Paused.");
    QTest::mouseClick(play->PlayButton, Qt::LeftButton);
    EXPECT_EQ(play->ImageIndex(), 1) << "the pause image while playing";
    std::vector<QString> counts;
    for (int i = 0; i < 4; ++i) {
        counts.push_back(play->StatusLabel->text().section('\n', 1).section(',', 0, 0));
        seconds += 1.1;
        ViewPlayTimer();
    }
    EXPECT_EQ(counts, (std::vector<QString>{"(1/3", "(2/3", "(3/3", "(1/3"}));
    testsupport::GrabWidget(*play, "play_viewpoints_playing");
    QTest::mouseClick(play->PlayButton, Qt::LeftButton);
    EXPECT_EQ(play->ImageIndex(), 0);
    EXPECT_EQ(play->StatusLabel->text(), "Paused.");
    shell::ViewpointsClock = nullptr;
    map.close();
}

// Without a thumbnail (no terrain tile to draw) nothing is saved silently: the user is told.
// With no tile host (every host closed, as on a fresh install) the terrain has no tile, and the style is
// saved all the same with a thumbnail of what the map draws.
TEST_F(MapStart, MapStyleWithoutATileHostIsSavedWithAThumbnail) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4Settings.ini", std::ios::binary) << "[General]\nMappingModeIndex=0\n";
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << ClosedHosts()
        << "[Graphics]\nThreadedRendering=0\n[GISLayers]\nShowComplimentDownloader=0\n[Video]\nDefaultOutputSizeX=160\n"
           "DefaultOutputSizeY=120\n";
    UseTerrainEngine();
    TFrmMap map;
    if (!StartAtTop(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    TFrmMapModes *styles = ShowMapStyles();
    const std::vector<QString> informed = SaveMapStyleAs(styles, "Fresh");
    EXPECT_TRUE(informed.empty()) << (informed.empty() ? std::string() : informed[0].toStdString());
    ASSERT_TRUE(fs::exists(data / "map_styles" / "Fresh.viz4map"));
    TMemIniFile saved((data / "map_styles" / "Fresh.viz4map").string());
    const auto bytes = saved.ReadBinaryStream("Thumbnail", "Data");
    ASSERT_TRUE(bytes);
    const QImage thumbnail = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()), "BMP");
    EXPECT_EQ(thumbnail.size(), QSize(64, 64));
    ASSERT_EQ(styles->mapStyles->count(), 1);
    delete FrmMapModes;
    FrmMapModes = nullptr;
    FreeMapStyles();
    map.close();
}

// The map-mode tabs start the terrain engine where they show the background and stop it where they
// hide it, by whether it runs (not by whether the background was shown), while the render thread
// keeps drawing frames.
TEST_F(MapStart, MapModeTabsStartAndStopTheTerrainEngineWhileFramesDraw) {
    const fs::path data = Install();
    std::ofstream(data / "VIZ4Settings.ini", std::ios::binary) << "[General]\nMappingModeIndex=1\n";
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << LoopbackHosts() << "[Video]\nDefaultOutputSizeX=160\nDefaultOutputSizeY=120\n";
    UseTerrainEngine();
    TFrmMap map;
    if (!StartAtTop(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    EXPECT_FALSE(TerrainEngineRunning.load()) << "the GIS map mode shows no background";
    // Background, GIS, Both, None, Both, GIS: whether the engine runs afterwards.
    const std::pair<int, bool> steps[] = {{0, true}, {1, false}, {2, true}, {3, false}, {2, true}, {1, false}};
    for (int round = 0; round < 2; ++round)
        for (const auto &[mode, running] : steps) {
            QTest::mouseClick(map.Chrome->TitleItems[size_t(14 + mode)], Qt::LeftButton);
            EXPECT_EQ(TerrainEngineRunning.load(), running) << "mode " << mode;
            EXPECT_EQ(RootTileWest != nullptr, running) << "mode " << mode;
            EXPECT_EQ(ShowBackground.load(), mode == 0 || mode == 2);
            RunEventsForFrames(2); // frames go on, with and without the terrain
        }
    QTest::mouseClick(map.Chrome->TitleItems[14], Qt::LeftButton);
    EXPECT_TRUE(TerrainEngineRunning.load());
    map.close();
    EXPECT_FALSE(TerrainEngineRunning.load()) << "closing stops the engine";
    EXPECT_EQ(RootTileWest, nullptr);
}

TEST(CameraFlight, CrossesTheDateLineTheShortWayAndFliesOnlyToKnownViewpoints) {
    CameraFlightStartTick = -1;
    CurrentCameraPoint = TCameraFloatPoint{};
    CurrentCameraPoint.XRot = LonToCameraXRot(170);
    SetCameraFlight(500, LonToCameraXRot(-170), 0, 160, 0, 0, 0, 0);
    EXPECT_NEAR(TargetCameraPoint.XRot, LonToCameraXRot(190), 1e-3);
    EXPECT_EQ(CameraFlightStart.XRot, CurrentCameraPoint.XRot);
    EXPECT_EQ(CameraFlightDuration.load(), 500u);
    EXPECT_NE(CameraFlightStartTick.load(), -1);

    CameraFlightStartTick = -1;
    GoToViewpoint(1, 100); // no saved viewpoint 1
    EXPECT_EQ(CameraFlightStartTick.load(), -1);
    Configuration.defaultCameraPt.XRot = LonToCameraXRot(-95);
    Configuration.defaultCameraPt.ZPos = 163.5;
    Configuration.generalCameraFlyDuration = 1717;
    GoToViewpoint(0, -1);
    EXPECT_EQ(TargetCameraPoint.ZPos, 163.5);
    EXPECT_EQ(CameraFlightDuration.load(), 1717u);
    EXPECT_NE(CameraFlightStartTick.load(), -1);
    CameraFlightStartTick = -1;
}

TEST(OutputMonitor, ChoiceByIndexAndWidth) {
    EXPECT_EQ(shell::OutputMonitorIndex(5, {1920, 1920}), 1);
    EXPECT_EQ(shell::OutputMonitorIndex(-1, {1920, 1920}), 1);
    EXPECT_EQ(shell::OutputMonitorIndex(-1, {2560, 1920}), 0);
    EXPECT_EQ(shell::OutputMonitorIndex(0, {1280, 1920}), 0);
}

} // namespace
