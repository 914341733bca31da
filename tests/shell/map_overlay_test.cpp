// The overlay pass in the real map window under the X server: a finished distance measurement, the
// zoom box and a colour legend over the globe, drawn by the render thread into the window and
// compared with a reference image kept beside this test.
#include "core/globals_files.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/terrain_sources.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_readback.h"
#include "shell/map.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/file_text.h"
#include "support/reference_image.h"

#include "drawn_frames.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using testsupport::RunEventsUntil;

using maptest::RunEventsForFrames;

// The MRMS row shows the reflectivity palette over its own range.
bool ReflectivityLegend(std::vector<render::TLegendRequest> &requests) {
    render::TLegendRequest r;
    r.palette = "DefaultBR";
    r.unit = "dBZ";
    requests.push_back(r);
    return true;
}

class MapOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("viz4_map_overlay_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "user" / "VIZ4" / "geodata");
        fs::create_directories(root_ / "common");
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        dx11::ShaderRoot = root_.string();
        core::PaletteFolder = (fs::path(VIZ4_SOURCE_DIR) / "palettes").string();
        setenv("XDG_DATA_HOME", (root_ / "user").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "common").c_str(), 1);
        const fs::path data = root_ / "user" / "VIZ4";
        std::ofstream(data / "degrib") << "#!/bin/sh\n";
        std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
            << "[ServiceHosts]\nTimeServer=127.0.0.1\nStaticData=http://127.0.0.1:9\nProductWebSite=http://"
               "127.0.0.1:9\n[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=360\n"
               // the GIS complement offer stays on top and would cover the window read back
               "[GISLayers]\nShowComplimentDownloader=0\n";
        StartupErrorLog.clear();
        ApplicationClosing = false;
        RenderSuspended = false;
        static int argc = 1;
        static char name[] = "viz4_shell_tests";
        static char *argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        shell::InstallStartupHooks();
        render::Hooks.StartProductLoaders = [] {}; // no product downloads from a test
        // The overlay is compared over the atmosphere's globe: the terrain background, whose tiles
        // have no host here, stays off.
        render::Hooks.StartTerrainEngine = nullptr;
        TerrainBackgroundOn = nullptr;
    }
    void TearDown() override {
        render::LegendSources[render::lrMRMS] = nullptr;
        render::DistanceToolState = 0;
        render::DistanceToolPoints.store({});
        render::ZoomBoxActive = false;
        // The next window of this program starts its renderer from the beginning, with its start-up flight.
        StartupFrameCount = 0;
        core::PaletteFolder.clear();
        dx11::ShaderRoot.clear();
        ApplicationClosing = false;
        RenderSuspended = false;
        fs::remove_all(root_);
    }
    fs::path root_;
};

TEST_F(MapOverlay, MeasuringLineZoomBoxAndLegendMatchTheReference) {
    TFrmMap map;
    map.move(640, 120); // clear of the small windows other tests open at the screen's corner
    ASSERT_TRUE(map.VIZ4Create());
    RunEventsUntil([] { return DeviceReady.load() && StartupFrameCount.load() >= 3 && render::StartupFadeDone(); },
                   60000);
    if (!D3DDevice || !DXGISwapChain) {
        map.close();
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    }
    ASSERT_NE(map.DrawWindow, nullptr);
    // What changes from run to run stays off: the stars, the map's clock.
    Configuration.starField = false;
    Configuration.generalShowMapTimestamp = false;
    Configuration.generalShowLatLonText = false;
    // Straight down on the central plains, still.
    RunEventsUntil([] { return CameraFlightStartTick.load() == -1; }, 60000);
    SetCameraFlight(0, LonToCameraXRot(-95), LatToCameraYRot(37), 163.7f, 0, 0, 0, 0);
    RunEventsUntil([] { return CameraFlightStartTick.load() == -1; }, 60000);

    // The pointer rests in the middle of the draw target, over the globe.
    QCursor::setPos(map.DrawWindow->mapToGlobal(QPoint(320, 180)));
    RunEventsForFrames(1);
    // A distance measured along 39 N in two legs.
    CursorLonLat = {-95, 37, 0};
    render::DistanceToolPoints.store({{-101, 39}, {-95, 39}, {-89, 39}});
    render::DistanceToolState = 3;
    // A zoom box being drawn south of it.
    render::ZoomBoxAnchorLonLat.store({-99, 33, 0});
    render::ZoomBoxCornerLonLat.store({-93, 36, 0});
    render::ZoomBoxActive = true;
    // One legend across the top.
    render::LegendSources[render::lrMRMS] = ReflectivityLegend;
    LegendRebuildRequested = true;
    RunEventsUntil([] { return !RasterLegends.empty(); }, 60000);
    ASSERT_EQ(RasterLegends.size(), 1u) << StartupErrorLog;

    // The drawn frame as the renderer left it: no window of another test on the display can cover it.
    RunEventsForFrames(3);
    const QImage shot = maptest::ReadDrawnFrame();
    ASSERT_EQ(shot.height(), 360);
    testsupport::ExpectMatchesReference(shot.constBits(), uint32_t(shot.width()), uint32_t(shot.height()),
                                        "tests/shell/map_overlay_reference.png", "map_overlay_actual.png", {0.01, 0});
    map.close();
}

} // namespace
