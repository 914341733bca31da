// Resampling a decoded MRMS grid of 7000 x 3500 floats (98 MB) into the 4096 x 2048 samples of an
// ".l8" frame, 8-bit and 16-bit, on one thread.
#include "imagery/mrms_products.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

std::vector<float> Grid(int32_t columns, int32_t rows) {
    // Echo-like values with missing data (-999) over a fifth of the grid.
    std::vector<float> grid(size_t(columns) * size_t(rows));
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            grid[size_t(r) * size_t(columns) + size_t(c)] =
                (c + r) % 5 == 0 ? -999.0f : static_cast<float>(60.0 * std::fabs(std::sin(c * 0.01) * std::cos(r * 0.013)));
    return grid;
}

void ResampleGrid(benchmark::State &state) {
    const bool wide = state.range(0) != 0;
    const std::vector<float> grid = Grid(7000, 3500);
    for (auto _ : state) {
        std::vector<uint8_t> samples = mrms::ResampleGrid(grid.data(), 3500, 7000, 0, 100, wide);
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(mrms::TextureWidth) * mrms::TextureHeight);
}
BENCHMARK(ResampleGrid)->Arg(0)->Arg(1)->ArgNames({"16bit"})->Unit(benchmark::kMillisecond);

} // namespace
