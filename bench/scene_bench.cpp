// The frame routine at 1920 x 1080 on the headless device over the scene a user sees after start,
// every layer of it with data: the globe with its atmosphere, the default map's lines and polygons,
// city labels, the radar-site icons, the KTLX 2019-05-25 reflectivity sweep (flat or tilted) or the
// KLOT base reflectivity loop playing, the KLIX tornado warning of 2021-06-06 with its captions, the
// colour legend, the time stamp and the probe. Once with the camera still and once with a pan step
// every frame. Reported per frame: wall and CPU time, page faults, and (in the "Layers" cases, which
// finish the GPU around every layer so that its share is its own) each layer's milliseconds.
#include "../tests/shell/full_scene.h"

#include "render/render_dx11.h"
#include "render/render_layers.h"
#include "render/render_readback.h"
#include "shell/map.h"

#include <QImage>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

using namespace scenetest;

// What the timing mode adds up: milliseconds per layer id and of the overlay pass.
std::array<double, LayerCount> LayerMs{};
double OverlayMs = 0;
bool TimeLayers = false;
render::TLayerRoutines Plain;
void (*PlainOverlays)(bool) = nullptr;

double FinishedNowMs() {
    D3DDeviceContext->Finish();
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

template <int Id> void TimedLayer(int32_t probeTarget) {
    if (!TimeLayers) {
        Plain.Draw[Id](probeTarget);
        return;
    }
    const double t0 = FinishedNowMs();
    Plain.Draw[Id](probeTarget);
    LayerMs[Id] += FinishedNowMs() - t0;
}

void TimedOverlays(bool cameraMoved) {
    const double t0 = TimeLayers ? FinishedNowMs() : 0;
    PlainOverlays(cameraMoved);
    if (TimeLayers)
        OverlayMs += FinishedNowMs() - t0;
}

template <int... Ids> void WrapLayers(std::integer_sequence<int, Ids...>) {
    ((render::LayerRoutines.Draw[Ids] = Plain.Draw[Ids] ? &TimedLayer<Ids> : nullptr), ...);
}

// The program's hooks, the scene, and the timing wrappers around its layer routines and overlay pass.
TFullScene &Scene() {
    static TFullScene *scene = [] {
        shell::InstallStartupHooks();
        auto *s = new TFullScene(fs::temp_directory_path() / "viz4_bench_scene");
        // Taken down before the objects its threads use are destroyed at exit: the map's tile
        // builder, still clipping a tile, would write into freed layers. Registered after the device
        // was made, the handler runs before the GL driver's own exit handlers stop its threads.
        std::atexit([] { delete scene; });
        Plain = render::LayerRoutines;
        WrapLayers(std::make_integer_sequence<int, LayerCount>{});
        // A look at the scene: its picture written where VIZ4_SCENE_PICTURE names.
        if (const char *picture = std::getenv("VIZ4_SCENE_PICTURE"); picture && s->Ready()) {
            render::TFramePixels frame;
            if (render::ReadFramePixels(frame, 0))
                QImage(frame.rgba.data(), int(frame.width), int(frame.height), QImage::Format_RGBA8888).save(picture);
        }
        PlainOverlays = render::Hooks.RenderOverlays;
        if (PlainOverlays)
            render::Hooks.RenderOverlays = TimedOverlays;
        return s;
    }();
    return *scene;
}

void Run(benchmark::State &state, bool pan, bool layers) {
    TFullScene &s = Scene();
    if (!s.Ready()) {
        state.SkipWithError(("no scene: " + s.Why()).c_str());
        return;
    }
    const TRadar radar = TRadar(state.range(0));
    s.ShowRadar(radar);
    // Warm-up: the Level III loop once round (every frame uploaded), the sweep uploaded.
    for (int i = 0; i < (radar == Level3Loop ? 150 : 5); ++i)
        s.Frame(pan);
    LayerMs.fill(0);
    OverlayMs = 0;
    TimeLayers = layers;
    const long faults = PageFaults();
    for (auto _ : state)
        s.Frame(pan);
    TimeLayers = false;
    const double n = double(state.iterations());
    state.counters["faults"] = double(PageFaults() - faults) / n;
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    if (!layers)
        return;
    state.counters["overlays_ms"] = OverlayMs / n;
    for (int id = 0; id < LayerCount; ++id)
        if (LayerMs[size_t(id)] > 0.05 * n)
            state.counters["L" + std::to_string(id) + "_ms"] = LayerMs[size_t(id)] / n;
}

void BM_SceneStill(benchmark::State &state) {
    Run(state, false, false);
}
void BM_ScenePan(benchmark::State &state) {
    Run(state, true, false);
}
void BM_SceneStillLayers(benchmark::State &state) {
    Run(state, false, true);
}
void BM_ScenePanLayers(benchmark::State &state) {
    Run(state, true, true);
}

} // namespace

BENCHMARK(BM_SceneStill)
    ->Arg(Level2Flat)
    ->Arg(Level2Tilted)
    ->Arg(Level3Loop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScenePan)->Arg(Level2Flat)->Arg(Level3Loop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneStillLayers)->Arg(Level2Flat)->Arg(Level3Loop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScenePanLayers)->Arg(Level2Flat)->Unit(benchmark::kMillisecond)->UseRealTime();
