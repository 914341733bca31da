// The import of one GOES-R band file as the program does it (the decoder program reads the file, the
// samples come through its pipe into the frame record), on the file named by VIZ4_GOES_IMPORT_FILE:
// a 0.5 km full disk in real size for the figure of the README (bench/netcdf_import_bench.sh makes
// one from the real Mesoscale file's layout and runs this against netCDF4-python's reading of it).
// Without the variable the real 1000 x 1000 Mesoscale file of the tests is read.
#include "imagery/netcdf.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

std::string ImportFile() {
    const char *named = std::getenv("VIZ4_GOES_IMPORT_FILE");
    if (named && *named)
        return named;
    return std::string(viz4_test_paths::SourceDir()) +
           "/tests/imagery/data/OR_ABI-L2-CMIPM1-M3C01_G16_s20171931811268_e20171931811326_c20171931811382.nc";
}

void BM_ImportBand(benchmark::State &state) {
    NetCDFDecoderProgram = viz4_test_paths::NetCDFDecoder();
    const std::string file = ImportFile();
    size_t samples = 0;
    for (auto _ : state) {
        TGOESNetCDF record;
        LoadGOESNetCDF(file, record);
        if (!record.error_str.empty()) {
            state.SkipWithError(record.error_str.c_str());
            break;
        }
        samples = record.GOES_DATA.size();
        benchmark::DoNotOptimize(record.GOES_DATA.data());
    }
    state.counters["samples"] = double(samples);
    state.counters["limit_s"] = NetCDFDecodeLimitMs(0) / 1000.0;
}
BENCHMARK(BM_ImportBand)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);

} // namespace
