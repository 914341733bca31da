// Draws one sweep of a real Level II volume with the NEXRAD radar layer over the globe, off-screen,
// and writes the picture as a PNG: the road from a volume file to pixels without the live threads.
//
//   viz4_render_sweep <volume> <site> <output.png> [product 0..5] [tilt index] [width] [height] [view km]
//
// The shaders are copied into a temporary folder (their compiled copies are written there), the
// palettes come from the source tree. Exit status 0 when the picture was written.
#include "radar_sweep_scene.h"

#include "core/globals.h"
#include "platform/os/mem_ini_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

int Usage() {
    std::cerr << "usage: viz4_render_sweep <volume> <site> <output.png> [product] [tilt] [width] [height] [view km]\n";
    return 2;
}

// Removes the working folder however the tool ends.
struct TWorkFolder {
    fs::path path;
    ~TWorkFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 4)
        return Usage();
    const fs::path volume = argv[1];
    const std::string site = argv[2];
    const std::string output = argv[3];
    const int product = argc > 4 ? std::atoi(argv[4]) : 0;
    const int tilt = argc > 5 ? std::atoi(argv[5]) : 0;
    const uint32_t width = argc > 6 ? uint32_t(std::atoi(argv[6])) : 1024;
    const uint32_t height = argc > 7 ? uint32_t(std::atoi(argv[7])) : 1024;
    const double viewKm = argc > 8 ? std::atof(argv[8]) : 1000.0;
    if (product < 0 || product > 5 || width < 16 || height < 16 || width > 8192 || height > 8192 || viewKm <= 0)
        return Usage();

    TWorkFolder work{fs::temp_directory_path() / ("viz4_render_sweep_" + std::to_string(::getpid()))};
    std::error_code ec;
    fs::create_directories(work.path / "VIZ4", ec);
    fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", work.path / "shaders", fs::copy_options::recursive, ec);
    if (ec) {
        std::cerr << "cannot prepare " << work.path << ": " << ec.message() << "\n";
        return 1;
    }
    DataFolder = (work.path / "VIZ4").string() + "/";
    dx11::ShaderRoot = work.path.string();
    dx11::SetMainThread();
    render::SetMainThread();
    TMemIniFile empty("");
    core::ReadSettingsFrom(empty, Settings);
    core::ReadConfigurationFrom(empty, Configuration);
    Configuration.graphicsSwapchain = TZRK4ConfigurationGraphicsSwapchain{0, 3, 0, 1, false, true, true};
    core::PaletteFolder = (fs::path(VIZ4_SOURCE_DIR) / "palettes").string();
    LoadColorPalettes();

    radar_scene::TSweepScene scene;
    if (!radar_scene::LoadSweepScene(volume, work.path / "volumes", site, product, tilt, scene)) {
        std::cerr << scene.why << "\n";
        return 1;
    }

    // A still frame clock that the tool steps itself.
    static uint32_t now = 100000;
    render::FrameClock.Now = [] { return now; };
    render::FrameClock.SystemTicks = [] { return now; };
    render::FrameClock.Sleep = [](uint32_t) {};
    render::Hooks.RenderDataLayers = RenderDataLayers;
    InstallNEXRADRadarDisplay();
    radar_display::Hooks.FrameClock = [] { return now; };
    const TDateTime end = scene.end;
    radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
    radar_scene::ShowSceneLive(scene, product);

    const gpu::Ref<gpu::HeadlessSurface> surface = gpu::CreateHeadlessSurface(width, height);
    DrawTargetSize = {int32_t(width), int32_t(height)};
    InitializeRenderer(surface.get());
    if (!D3DDevice) {
        std::cerr << "no device (OpenGL 4.5 core)\n" << StartupErrorLog;
        return 1;
    }
    // field of view (radians) across the wanted width, taken modulo pi by the projection
    const double across = viewKm / NEXRADEarthRadiusKm * GlobeRadius;
    const double fov = 2 * std::atan(across / 2 / (195.5 - GlobeRadius) / (double(width) / height));
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, 52 * std::numbers::pi + fov);
    StartupFrameCount = 3;
    for (uint32_t step : {0u, 2000u}) {
        now += step;
        FrameTick = now - 100000;
        RenderFrame();
    }
    const bool saved = SaveScreenshot(output);
    FinalizeNEXRADRadarDisplay();
    ReleaseDirect3DDevice();
    if (!saved) {
        std::cerr << "cannot write " << output << "\n";
        return 1;
    }
    std::cout << output << ": " << site << " product " << product << " tilt " << tilt << ", " << scene.gates
              << " gates x " << (scene.rows - 2) << " radials\n";
    return 0;
}
