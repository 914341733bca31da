// Velocity-derived products 6..10 of one 720-radial tilt (dealiased once for all of them, as the
// loader does) and all six column grids of the KDMX 2025-01-01 22:54 volume, against loading
// (decoding) the same volume.
#include "core/settings.h"
#include "radar/nexrad_column_products.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_derived_products.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2.h"
#include "radar/nexrad_storm_motion.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>

namespace {

const std::string Volume = std::string(VIZ4_FIXTURES) + "/nexrad-l2/KDMX20250101_225441_V06";
uint8_t Status = 1;

std::unique_ptr<TNEXRADLevel2VolumeFactory> Load() {
    return std::make_unique<TNEXRADLevel2VolumeFactory>(false, true, Volume, &Status, false);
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

// CPU time of all threads of the process in ms: the decoder and the derived products both work on
// several cores, and on a shared machine their wall times depend on how many cores are free.
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void ReportCpu(benchmark::State &state, double start) {
    state.counters["cpu_ms_all_threads"] = (CpuMs() - start) / static_cast<double>(state.iterations());
}

void BM_DecodeVolume(benchmark::State &state) {
    const double cpu = CpuMs();
    for (auto _ : state)
        benchmark::DoNotOptimize(Load());
    ReportCpu(state, cpu);
}

void BM_DerivedProducts6To10(benchmark::State &state) {
    Settings.nexradQualityDealiasing = true;
    Settings.nexradStormMotionCustom = true;
    auto factory = Load();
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
    auto factory = Load();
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
    auto factory = Load();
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

BENCHMARK(BM_DecodeVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DerivedProducts6To10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DerivedProduct)->DenseRange(6, 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColumnGrids)->Unit(benchmark::kMillisecond)->UseRealTime();
