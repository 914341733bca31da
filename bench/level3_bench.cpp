// Decoding Level III products: every fixture product once per iteration (decompression, packets,
// text pages and the tabular tables), reported as products per second.
#include "radar/nexrad_decode.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

} // namespace
