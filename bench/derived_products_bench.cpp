// Velocity-derived products 6..10 and the six column grids against loading (decoding) the volume they
// come from.
//
// BM_PickProduct is what the program pays when the user picks a product: the loader's pass runs
// ApplyDataSelectionToSweeps on the volume with the product and tilt (0.5 degrees), building every
// record of that tilt (split and repeated cuts included) with the dealiasing method the settings
// name, from a tilt nothing was computed for yet, the sweep assembled for the renderer. The loader
// does the same for the previous volume and the tertiary loader for the older ones of the loop, so
// a loop of n volumes pays n times this. Its counters give the pick as a fraction of the volume's
// decode (CPU of all threads, and wall). BM_DerivedProduct6To10 and BM_DerivedProduct time the
// computation alone on the first full-circle tilt of the KDMX volume.
#include "core/settings.h"
#include "radar/nexrad_column_products.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_derived_products.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2.h"
#include "radar/nexrad_storm_motion.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

uint8_t Status = 1;

// The volumes: a whole one, and two real cuts kept the way the tests keep them.
struct TVolume {
    const char *name;
    std::string path;
};

std::vector<uint8_t> Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The trimmed fixtures store every record's length negative (the mark of a volume's last record);
// the copy made here has them positive, as a whole file has them.
std::string PositiveLengthsCopy(const fs::path &from, const std::string &name) {
    std::vector<uint8_t> bytes = Slurp(from);
    for (size_t pos = 24; pos + 4 <= bytes.size();) {
        int32_t len = int32_t(uint32_t(bytes[pos]) << 24 | uint32_t(bytes[pos + 1]) << 16 |
                              uint32_t(bytes[pos + 2]) << 8 | bytes[pos + 3]);
        const uint32_t v = uint32_t(len < 0 ? -len : len);
        for (int i = 0; i < 4; ++i)
            bytes[pos + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        pos += 4 + v;
    }
    const fs::path out = fs::temp_directory_path() / ("viz4_derived_bench_" + name);
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
    return out.string();
}

const std::vector<TVolume> &Volumes() {
    static const std::vector<TVolume> volumes = {
        {"KDMX 2025-01-01 22:54 (whole volume)", std::string(VIZ4_FIXTURES) + "/nexrad-l2/KDMX20250101_225441_V06"},
        {"KLWX 2018-03-02 11:53 (3 cuts)",
         PositiveLengthsCopy(fs::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KLWX20180302_115347.bin", "KLWX")},
        {"KCRP 2020-01-01 00:04 (0.5 deg cuts)",
         std::string(VIZ4_SOURCE_DIR) + "/tests/radar/data/KCRP20200101_000431_first13records.bin"},
    };
    return volumes;
}

std::unique_ptr<TNEXRADLevel2VolumeFactory> Load(const std::string &path) {
    return std::make_unique<TNEXRADLevel2VolumeFactory>(false, true, path, &Status, false);
}

// CPU time of all threads of the process in ms: the decoder and the derived products both work on
// several cores, and on a shared machine their wall times depend on how many cores are free.
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first full-circle half-degree record of a moment.
int RecordOf(const TNEXRADLevel2Volume &v, int moment) {
    for (size_t i = 0; i < v.scannedProducts.size(); ++i) {
        const auto &P = v.scannedProducts[i];
        if (P.prodIndex == moment && P.superres && P.rayRange.Y - P.rayRange.X >= 719)
            return static_cast<int>(i);
    }
    return -1;
}

void ReportCpu(benchmark::State &state, double start) {
    state.counters["cpu_ms_all_threads"] = (CpuMs() - start) / static_cast<double>(state.iterations());
}

// The decode of a volume, CPU (all threads) and wall, the mean of a few loads.
struct TDecodeCost {
    double cpu = 0, wall = 0;
};
TDecodeCost DecodeCost(const std::string &path) {
    constexpr int Rounds = 3;
    TDecodeCost c;
    for (int r = 0; r < Rounds; ++r) {
        const double cpu = CpuMs(), wall = WallMs();
        benchmark::DoNotOptimize(Load(path));
        c.cpu += (CpuMs() - cpu) / Rounds;
        c.wall += (WallMs() - wall) / Rounds;
    }
    return c;
}

void BM_DecodeVolume(benchmark::State &state) {
    const TVolume &v = Volumes()[size_t(state.range(0))];
    state.SetLabel(v.name);
    const double cpu = CpuMs();
    for (auto _ : state)
        benchmark::DoNotOptimize(Load(v.path));
    ReportCpu(state, cpu);
}

// Arguments: volume, product (6..10), dealiasing (1 = the multi-pass method, "Zhang 2006", the
// default; 0 = radial continuity, "Bargen && Brown 1980").
void BM_PickProduct(benchmark::State &state) {
    const TVolume &v = Volumes()[size_t(state.range(0))];
    const int k = static_cast<int>(state.range(1));
    Settings.nexradQualityDealiasing = state.range(2) != 0;
    Settings.nexradStormMotionCustom = true;
    Settings.nexradLevel2ShowSplitCuts = false;
    nexrad_engine::InstallDerivedProducts();
    const TDecodeCost decode = DecodeCost(v.path);
    auto factory = Load(v.path);
    bool partial = false, rayfront = false;
    double cpu = 0, wall = 0;
    size_t sweeps = 0;
    for (auto _ : state) {
        // The tilt as the user left it: base velocity, nothing derived computed yet.
        state.PauseTiming();
        factory->DerivedCache.reset();
        factory->ApplyDataSelectionToSweeps(1, 0.5f, &partial, &rayfront, &NEXRADStormMotion);
        state.ResumeTiming();
        const double c0 = CpuMs(), w0 = WallMs();
        factory->ApplyDataSelectionToSweeps(k, 0.5f, &partial, &rayfront, &NEXRADStormMotion);
        cpu += CpuMs() - c0;
        wall += WallMs() - w0;
        sweeps = factory->SweepCount;
    }
    const double n = static_cast<double>(state.iterations());
    state.SetLabel(std::string(v.name) + (state.range(2) ? ", Zhang" : ", Bargen-Brown"));
    state.counters["sweeps"] = double(sweeps);
    state.counters["cpu_ms_all_threads"] = cpu / n;
    state.counters["decode_cpu_ms"] = decode.cpu;
    state.counters["of_decode_cpu"] = cpu / n / decode.cpu;
    state.counters["of_decode_wall"] = wall / n / decode.wall;
    NEXRADLevel2Services().derivedRows = nullptr;
}

void PickProductArguments(benchmark::internal::Benchmark *b) {
    for (int64_t volume = 0; volume < 3; ++volume)
        for (int64_t k = 6; k <= 10; ++k)
            for (int64_t zhang : {1, 0})
                if (k < 10 || zhang) // KDP does not dealias
                    b->Args({volume, k, zhang});
}

void BM_DerivedProducts6To10(benchmark::State &state) {
    Settings.nexradQualityDealiasing = true;
    Settings.nexradStormMotionCustom = true;
    auto factory = Load(Volumes()[0].path);
    const int vel = RecordOf(*factory->InternalVolume, NEXRADMomentVEL);
    const int phi = RecordOf(*factory->InternalVolume, NEXRADMomentPHI);
    nexrad_derived::TRows rows;
    const double cpu = CpuMs();
    for (auto _ : state) {
        factory->DerivedCache.reset(); // every round dealiases the tilt again
        for (int k = 6; k <= 10; ++k)
            nexrad_derived::BuildDerivedRows(*factory, k, k == 10 ? phi : vel, &NEXRADStormMotion, rows);
    }
    ReportCpu(state, cpu);
}

// One product alone, the tilt dealiased again each round.
void BM_DerivedProduct(benchmark::State &state) {
    Settings.nexradQualityDealiasing = true;
    Settings.nexradStormMotionCustom = true;
    auto factory = Load(Volumes()[0].path);
    const int k = static_cast<int>(state.range(0));
    const int record = RecordOf(*factory->InternalVolume, k == 10 ? NEXRADMomentPHI : NEXRADMomentVEL);
    nexrad_derived::TRows rows;
    const double cpu = CpuMs();
    for (auto _ : state) {
        factory->DerivedCache.reset();
        nexrad_derived::BuildDerivedRows(*factory, k, record, &NEXRADStormMotion, rows);
    }
    ReportCpu(state, cpu);
}

void BM_ColumnGrids(benchmark::State &state) {
    Settings.nexradAlgorithmHailIsothermCustom = true;
    NEXRADSoundingStatus = 2;
    nexrad_engine::SetLevel2State(1);
    auto factory = Load(Volumes()[0].path);
    std::vector<std::vector<uint8_t>> rows;
    for (auto _ : state) {
        for (auto *grid : {&factory->MEHSData, &factory->POSHData, &factory->VILData, &factory->VILDData,
                           &factory->ETData, &factory->GUSTData})
            grid->clear();
        nexrad_column::ColumnProductRows(*factory, 11, rows);
        nexrad_column::ColumnProductRows(*factory, 13, rows);
    }
    nexrad_engine::SetLevel2State(0);
}

} // namespace

BENCHMARK(BM_DecodeVolume)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PickProduct)->Apply(PickProductArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DerivedProducts6To10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DerivedProduct)->DenseRange(6, 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColumnGrids)->Unit(benchmark::kMillisecond)->UseRealTime();
