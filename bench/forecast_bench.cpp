// NDFD frames of the real CONUS maximum temperature file (1073 x 689 points, 4 grids): the decoder
// writing every grid, reading and encoding each frame into 16-bit values, and ecCodes'
// grib_get_data printing the same file, for scale.
#include "core/globals.h"
#include "core/globals_process.h"
#include "models/forecast_products.h"
#include "platform/os/process.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr int32_t Columns = 1073, Rows = 689, Grids = 4;

std::string Fixture() {
    return std::string(VIZ4_FIXTURES) + "/grib2/pygrib/ds.maxt.bin";
}

struct TFolder {
    TFolder() {
        root = fs::temp_directory_path() / ("viz4_bench_forecast_" + std::to_string(::getpid()));
        fs::create_directories(root);
        DegribPath = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools/degrib").string();
        dat = (root / "maxt.dat").string();
    }
    ~TFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void Decode() const {
        fs::remove(dat);
        RunHiddenProcessAndWait(
            DegribCommandLine({Fixture(), "-Data", "-out", dat, "-Index", (root / "maxt.ind").string(), "-msg", "0"}));
    }
    fs::path root;
    std::string dat;
};

TFolder &Folder() {
    static TFolder folder;
    return folder;
}

void DecodeAllGrids(benchmark::State &state) {
    for (auto _ : state)
        Folder().Decode();
    if (static_cast<int64_t>(fs::file_size(Folder().dat)) != int64_t{Columns} * Rows * 4 * Grids)
        state.SkipWithError("the decoder wrote no whole grids");
}
BENCHMARK(DecodeAllGrids)->Unit(benchmark::kMillisecond);

void ReadAndEncodeFrames(benchmark::State &state) {
    Folder().Decode();
    const TNDFDValueRange range = NDFDProductRange(0, 12);
    std::vector<float> grid;
    std::vector<uint16_t> codes(size_t{Columns} * Rows);
    for (auto _ : state)
        for (int i = 0; i < Grids; ++i) {
            if (!ReadNDFDGridFrame(i, Folder().dat, grid, Columns, Rows)) {
                state.SkipWithError("frame not read");
                return;
            }
            std::transform(grid.begin(), grid.end(), codes.begin(),
                           [&](float v) { return EncodeGridValue(v, range.low, range.high); });
            benchmark::DoNotOptimize(codes.data());
        }
    state.SetItemsProcessed(state.iterations() * Grids);
}
BENCHMARK(ReadAndEncodeFrames)->Unit(benchmark::kMillisecond);

void GribGetData(benchmark::State &state) {
    for (auto _ : state) {
        const platform::os::ProcessResult r = platform::os::RunProcess({"grib_get_data", "-m", "9999", Fixture()});
        if (r.exitCode != 0) {
            state.SkipWithError("grib_get_data failed");
            return;
        }
        benchmark::DoNotOptimize(r.output.size());
    }
}
BENCHMARK(GribGetData)->Unit(benchmark::kMillisecond);

} // namespace
