// Frames per second with the NEXRAD radar layer drawing one full-resolution reflectivity sweep
// (720 radials of 1832 gates, the KTLX 2019-05-25 volume) over the globe at 1920 x 1080 on the
// headless device, flat and as a sweep tilted along the beam; and the globe alone for
// comparison. Each frame is finished on the GPU before it counts.
#include "../tests/radar_display/radar_sweep_scene.h"

#include "core/globals.h"
#include "platform/os/mem_ini_file.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

uint32_t Now = 100000;

class TRadarFrames {
public:
    TRadarFrames() {
        root_ = fs::temp_directory_path() / "viz4_bench_radar";
        radar_scene::PrepareBenchRenderer(root_, VIZ4_SOURCE_DIR, [] { return Now; });
        if (!radar_scene::LoadSweepScene(fs::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KTLX20190525_222419.bin",
                                         root_ / "volumes", "KTLX", 0, 0, scene_))
            return;
        const TDateTime end = scene_.end;
        radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
        radar_scene::ShowSceneLive(scene_, 0);
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        InitializeRenderer(surface_.get());
        radar_scene::AimCamera(scene_.siteLon, scene_.siteLat, 163.3628 + 0.133);
        StartupFrameCount = 3;
    }
    bool Ready() const { return D3DDevice != nullptr && scene_.slot != nullptr; }
    const std::string &Why() const { return scene_.why; }

    void Frame() {
        Now += 20;
        FrameTick = Now - 100000;
        RenderFrame();
        D3DDeviceContext->Finish();
    }

private:
    fs::path root_;
    radar_scene::TSweepScene scene_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
};

// Kept to the end of the process: the device is not released from the exit handlers.
TRadarFrames &Frames() {
    static TRadarFrames *frames = new TRadarFrames;
    return *frames;
}

void Run(benchmark::State &state, bool radar, bool tilt) {
    TRadarFrames &f = Frames();
    if (!f.Ready()) {
        state.SkipWithError(("no device or volume: " + f.Why()).c_str());
        return;
    }
    NEXRADActiveSite = radar ? int16_t(nexrad_engine::SiteIndexOf("KTLX").value_or(-1)) : int16_t(-1);
    Settings.nexrad3DTilt = tilt;
    f.Frame(); // uploads the sweep on the first radar frame
    const double cpu = radar_scene::ProcessCpuMs();
    for (auto _ : state)
        f.Frame();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_all_ms"] = (radar_scene::ProcessCpuMs() - cpu) / double(state.iterations());
}

void BM_GlobeOnly(benchmark::State &state) {
    Run(state, false, false);
}
void BM_ReflectivitySweepFlat(benchmark::State &state) {
    Run(state, true, false);
}
void BM_ReflectivitySweepTilted(benchmark::State &state) {
    Run(state, true, true);
}

} // namespace

BENCHMARK(BM_GlobeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReflectivitySweepFlat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReflectivitySweepTilted)->Unit(benchmark::kMillisecond)->UseRealTime();
