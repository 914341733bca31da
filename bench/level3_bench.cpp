// Decoding Level III products: every fixture product once per iteration (decompression, packets,
// text pages and the tabular tables), reported as products per second; and loading a loop of 30
// radial frames from the cache, reported as frames per second.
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

} // namespace
