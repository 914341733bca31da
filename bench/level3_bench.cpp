// Decoding Level III products: every fixture product once per iteration (decompression, packets,
// text pages and the tabular tables), reported as products per second; loading a loop of 30
// radial frames from the cache, reported as frames per second; and drawing such a loop over the
// globe at 1920 x 1080 on the headless device, the map time stepping through it with each frame
// blended into the next, reported as rendered frames per second.
#include "../tests/radar_display/radar_sweep_scene.h"

#include "core/globals.h"
#include "platform/os/mem_ini_file.h"
#include "radar/nexrad_decode.h"
#include "radar/nexrad_level3_radial.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

std::vector<std::vector<uint8_t>> LoadFixtures() {
    std::vector<std::vector<uint8_t>> products;
    const auto dir = std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l3";
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        products.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return products;
}

void BM_DecodeEveryFixtureProduct(benchmark::State &state) {
    const auto products = LoadFixtures();
    size_t bytes = 0;
    for (const auto &p : products)
        bytes += p.size();
    for (auto _ : state) {
        for (const auto &p : products) {
            TNEXRADLevel3Message message;
            const auto result = ReadNEXRADLevel3Message(p, message);
            TNEXRADLevel3NonRadialMessage table;
            DecodeNEXRADLevel3TabularProduct(message, table);
            benchmark::DoNotOptimize(result.ok);
            benchmark::DoNotOptimize(message.sweep_data.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * products.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["products"] = static_cast<double>(products.size());
}
BENCHMARK(BM_DecodeEveryFixtureProduct)->Unit(benchmark::kMillisecond);

// A loop of 30 frames of one base reflectivity product (360 radials of 230 bins) and one digital
// product whose bytes are converted (one-hour precipitation), as the product load pass makes them.
void BM_LoadLevel3LoopFromCache(benchmark::State &state) {
    const auto dir = std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l3";
    const std::string file =
        (dir / (state.range(0) ? "LOT_DAA_2021_02_28_12_14_47" : "KLSX_SDUS53_N0RLSX_202105041639")).string();
    auto frames = std::make_unique<TNEXRADLevel3RadialArray>();
    for (auto _ : state) {
        for (int k = 0; k < 30; ++k) {
            TNEXRADLevel3Radial &frame = (*frames)[size_t(NEXRADLevel3FrameCount - 1 - k)];
            frame.Sweep.sweepData.clear();
            benchmark::DoNotOptimize(LoadNEXRADLevel3RadialFrame(file, frame));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 30));
}
BENCHMARK(BM_LoadLevel3LoopFromCache)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

uint32_t Now = 100000;
TDateTime MapTimeNow = 0;

// 30 frames of the KLOT base reflectivity product (360 radials of 460 bins), 5 minutes apart,
// shown by the radar layer with the interpolating transition.
class TLevel3Loop {
public:
    TLevel3Loop() {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() / "viz4_bench_level3";
        radar_scene::PrepareBenchRenderer(root_, VIZ4_SOURCE_DIR, [] { return Now; });
        radar_display::Hooks.TimelineLiveMode = [] { return false; };
        radar_display::Hooks.TimelineTime = [] { return MapTimeNow; };
        Settings.nexradScanTransitionMode = 0;
        const auto site = nexrad_engine::SiteIndexOf("KLOT");
        if (!site)
            return;
        nexrad_level3::InitRadialArrays();
        const std::string file = (fs::path(VIZ4_FIXTURES) / "nexrad-l3" / "KLOT_SDUS53_150709").string();
        for (int k = 0; k < 30; ++k) {
            TNEXRADLevel3Radial &frame = (*NEXRADLevel3CurrentRadials.load())[size_t(NEXRADLevel3FrameCount - 1 - k)];
            if (!LoadNEXRADLevel3RadialFrame(file, frame))
                return;
            frame.Sweep.startTime = frame.Sweep.endTime = frame.Sweep.startTime - k * 5.0 / 1440;
            nexrad_level3::RecordLoadedFrame(frame, *site, 0);
        }
        PublishNEXRADLevel3DisplayScale();
        newest_ = (*NEXRADLevel3CurrentRadials.load())[NEXRADLevel3FrameCount - 1].Sweep.startTime;
        NEXRADActiveSite = int16_t(*site);
        ProductsStatus.nexradOn = true;
        ProductsStatus.nexradLevel2 = false;
        nexrad_engine::SetLevel3State(2);
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        InitializeRenderer(surface_.get());
        const TNEXRADRadarSite &s = NEXRADRadarSites[size_t(*site)];
        radar_scene::AimCamera(s.longitude, s.latitude, 163.3628 + 0.133);
        StartupFrameCount = 3;
        ready_ = true;
    }
    bool Ready() const { return ready_ && D3DDevice != nullptr; }

    // One frame, the map time a minute further through the 145-minute loop.
    void Frame() {
        Now += 20;
        step_ = (step_ + 1) % 145;
        MapTimeNow = newest_ - (145 - step_) / 1440.0;
        FrameTick = Now - 100000;
        RenderFrame();
        D3DDeviceContext->Finish();
    }

private:
    std::filesystem::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
    TDateTime newest_ = 0;
    int step_ = 0;
    bool ready_ = false;
};

void BM_DrawLevel3Loop(benchmark::State &state) {
    static TLevel3Loop *loop = new TLevel3Loop; // the device is not released from the exit handlers
    if (!loop->Ready()) {
        state.SkipWithError("no device or no frames");
        return;
    }
    for (int i = 0; i < 145; ++i)
        loop->Frame(); // every frame uploaded once
    const double cpu = radar_scene::ProcessCpuMs();
    for (auto _ : state)
        loop->Frame();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_all_ms"] = (radar_scene::ProcessCpuMs() - cpu) / double(state.iterations());
}
BENCHMARK(BM_DrawLevel3Loop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
