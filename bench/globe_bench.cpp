// Frames per second of the bare globe (sky, atmosphere halo, lit ground sphere and stars) at
// 1920 x 1080 on the headless device, with and without the atmosphere; and the per-frame camera
// work on its own.
#include "core/globals.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The renderer started once on a 1920 x 1080 headless surface, every setting at its default.
class TBareGlobe {
public:
    TBareGlobe() {
        root_ = fs::temp_directory_path() / "viz4_bench_globe";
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
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        InitializeRenderer(surface_.get());
        StartupFrameCount = 3;
    }
    bool Ready() const { return D3DDevice != nullptr; }

    // One frame, due at once, finished on the GPU before it counts.
    void Frame() {
        FrameTick = render::FrameClockNow() - 100000;
        RenderFrame();
        D3DDeviceContext->Finish();
    }

private:
    fs::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
};

// Kept to the end of the process: the device is not released from the exit handlers.
TBareGlobe &Globe() {
    static TBareGlobe *globe = new TBareGlobe;
    return *globe;
}

void RunFrames(benchmark::State &state, bool atmosphere) {
    TBareGlobe &g = Globe();
    if (!g.Ready()) {
        state.SkipWithError("no OpenGL 4.5 core device");
        return;
    }
    Settings.atmosphereOn = atmosphere;
    g.Frame();
    for (auto _ : state)
        g.Frame();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BareGlobeFrame1920x1080(benchmark::State &state) {
    RunFrames(state, true);
}
BENCHMARK(BM_BareGlobeFrame1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StarsOnlyFrame1920x1080(benchmark::State &state) {
    RunFrames(state, false);
}
BENCHMARK(BM_StarsOnlyFrame1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraStepAndRebuild(benchmark::State &state) {
    MapViewport = TMapViewport{0, 0, 1920, 1080, 0, 1};
    ViewportAspect = 1920.0f / 1080.0f;
    uint32_t tick = 1;
    for (auto _ : state) {
        FrameTick = ++tick;
        benchmark::DoNotOptimize(StepCameraAnimation());
        RebuildCamera(MapCamera);
    }
}
BENCHMARK(BM_CameraStepAndRebuild);

} // namespace
