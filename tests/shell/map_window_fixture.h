// The real map window under the X server for the tests that read back what its render thread drew:
// a private data folder with the shaders and palettes, no product downloads, the terrain background
// off (its tiles have no host here) and a 640 x 360 draw target held still.
#pragma once

#include "core/globals_files.h"
#include "core/loader_status.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/terrain/terrain_sources.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_overlay.h"
#include "shell/map.h"
#include "program_process.h"
#include "startup_hooks_scope.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "support/event_loop.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace maptest {

class MapWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() / ("viz4_map_window_" + std::to_string(::getpid()));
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
               "127.0.0.1:9\nNDBC=http://127.0.0.1:9\n[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=360\n"
               // the GIS complement offer stays on top and would cover the window read back
               "[GISLayers]\nShowComplimentDownloader=0\n";
        StartupErrorLog.clear();
        ApplicationClosing = false;
        RenderSuspended = false;
        // No loader's status line of an earlier test on this window's map.
        net::ResetLoaderStatus();
        // The window's screen and the pointer over it are this suite's alone: other tests place the
        // pointer and open windows too.
        programtest::UseDisplayOfItsOwn();
        static int argc = 1;
        static char name[] = "viz4_shell_tests";
        static char *argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        hooks_.emplace();
        // No product downloads from a test: neither at the window's start nor from a layer switched on
        // by a key or a control, which would leave the loaders and their requests running past the test.
        render::Hooks.StartProductLoaders = [] {};
        shell::ProductCalls.StartProductLoaders = [] {};
        // The frames are read over the atmosphere's globe: the terrain background, whose tiles have
        // no host here, stays off.
        render::Hooks.StartTerrainEngine = nullptr;
        TerrainBackgroundOn = nullptr;
    }
    void TearDown() override {
        // The next window of this program starts its renderer from the beginning, with its start-up flight.
        StartupFrameCount = 0;
        core::PaletteFolder.clear();
        dx11::ShaderRoot.clear();
        ApplicationClosing = false;
        RenderSuspended = false;
        std::filesystem::remove_all(root_);
        hooks_.reset();
        net::ResetLoaderStatus();
    }

    // Opens the window clear of the small windows other tests open at the screen's corner, waits for
    // the start-up fade to end and looks straight down at the point from the distance, still, with
    // what changes from run to run (the stars, the map's clock and position lines) off. False: no
    // OpenGL 4.5 core context on this display (the window is closed again).
    static bool OpenStill(TFrmMap &map, float lon, float lat, float distance) {
        using testsupport::RunEventsUntil;
        map.move(640, 120);
        if (!map.VIZ4Create()) {
            ADD_FAILURE() << "the map window was not created";
            return false;
        }
        RunEventsUntil([] { return DeviceReady.load() && StartupFrameCount.load() >= 3 && render::StartupFadeDone(); },
                       60000);
        if (!D3DDevice || !DXGISwapChain || !map.DrawWindow) {
            map.close();
            return false;
        }
        Configuration.starField = false;
        Configuration.generalShowMapTimestamp = false;
        Configuration.generalShowLatLonText = false;
        RunEventsUntil([] { return CameraFlightStartTick.load() == -1; }, 60000);
        SetCameraFlight(0, LonToCameraXRot(lon), LatToCameraYRot(lat), distance, 0, 0, 0, 0);
        RunEventsUntil([] { return CameraFlightStartTick.load() == -1; }, 60000);
        return true;
    }

    std::filesystem::path root_;
    std::optional<shelltest::TStartupHooksScope> hooks_;
};

} // namespace maptest
