// Frame time at 1920 x 1080 on the headless device with the overlay pass drawing everything it can
// without product data: the framebuffer-effects composite, the time stamp, the FPS counter, probe
// markers, the range/azimuth line, the distance tool's segments, the zoom box and two road labels;
// against the same frame with the overlays off.
#include "core/globals.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/vectors/tool_paths.h"
#include "gis/vectors/vector_style.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_legend.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"
#include "render/render_tools.h"
#include "render/render_tools_road_labels.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class TOverlayScene {
public:
    TOverlayScene() {
        root_ = fs::temp_directory_path() / "viz4_bench_overlay";
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4");
        fs::create_directories(root_ / "palettes");
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        DataFolder = (root_ / "VIZ4").string() + "/";
        dx11::ShaderRoot = root_.string();
        core::PaletteFolder = (root_ / "palettes").string();
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        core::ReadConfigurationFrom(empty, Configuration);
        render::SetMainThread();
        render::Hooks.StartProductLoaders = [] {};
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        render::InstallOverlayHooks();
        render::InstallProbeHooks();
        render::InstallLegendHooks();
        render::InstallToolHooks();
        gis::InstallToolPathHooks();
        render::ToolHooks.SelectedRadarSite = [](float &lon, float &lat) {
            lon = -90.0f;
            lat = 30.0f;
            return true;
        };
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        InitializeRenderer(surface_.get());
        LoadLineStyleSets();
        StartupFrameCount = 3;
        // The view over the tools.
        CurrentCameraPoint.XRot = LonToCameraXRot(-91);
        CurrentCameraPoint.YRot = LatToCameraYRot(31);
        CurrentCameraPoint.Tilt = 0;
        CurrentCameraPoint.Swivel = 0;
        CurrentCameraPoint.ZPos = 163.5;
        Frame();
        if (Ready()) {
            render::AddManualRoadLabel("Interstate 10", -92, 30.5f);
            render::AddManualRoadLabel("US Route 90", -90.5f, 31.5f);
            for (TZRK4ManualRoadLabel &label : ManualRoadLabels) {
                label.State = 2;
                label.pt2 = label.pt1 + glm::vec2(1.5f, 0.2f);
            }
        }
    }
    bool Ready() const { return D3DDevice != nullptr; }

    void SetOverlays(bool on) {
        Configuration.generalFramebufferEffects = on;
        Configuration.generalShowMapTimestamp = on;
        render::ShowMeasuredFPS = on;
        render::RangeAzimuthToolActive = on;
        render::DistanceToolState = on ? 3 : 0;
        render::DistanceToolPoints.store({{-93, 30}, {-91, 32}, {-89, 31}});
        render::ZoomBoxActive = on;
        render::ZoomBoxAnchorLonLat.store({-92, 32, 0});
        render::ZoomBoxCornerLonLat.store({-90, 30, 0});
        ProbeMarkers.Clear();
        if (on)
            for (int i = 0; i < 8; ++i)
                ProbeMarkers.Add(TZRK4PointMarker{-92.0f + 0.4f * static_cast<float>(i), 31, "42 dBz", 1});
        if (!on)
            render::ManualRoadLabelsClearRequested = true; // the labels go for good
    }

    // One frame, due at once, with the cursor over the map, finished on the GPU before it counts.
    void Frame() {
        FrameTick = render::FrameClockNow() - 100000;
        UpdateCursorLonLat(900, 560);
        RenderFrame();
        D3DDeviceContext->Finish();
    }

private:
    fs::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
};

// Kept to the end of the process: the device is not released from the exit handlers.
TOverlayScene &Scene() {
    static TOverlayScene *scene = new TOverlayScene;
    return *scene;
}

void RunFrames(benchmark::State &state, bool overlays) {
    TOverlayScene &s = Scene();
    if (!s.Ready()) {
        state.SkipWithError("no OpenGL 4.5 core device");
        return;
    }
    s.SetOverlays(overlays);
    s.Frame();
    for (auto _ : state)
        s.Frame();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FrameWithAllOverlays1920x1080(benchmark::State &state) {
    RunFrames(state, true);
}
BENCHMARK(BM_FrameWithAllOverlays1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameWithoutOverlays1920x1080(benchmark::State &state) {
    RunFrames(state, false);
}
BENCHMARK(BM_FrameWithoutOverlays1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
