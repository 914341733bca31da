// The live composite against the decoding it follows: every radial of the KLOT real-time run (VCP
// 212 with a supplemental low cut, the 94 chunks joined) merged into the composite at once, and the
// same volume decoded by the main decoder (every record decompressed on all cores, every message
// parsed, the product list built). The merge runs on the loader thread after each decoding pass, so
// it should cost a small part of it.
#include "radar/nexrad_level2.h"
#include "radar/nexrad_tiltmerge.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const std::vector<uint8_t> &JoinedRun() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<std::filesystem::path> chunks;
        for (const auto &e :
             std::filesystem::directory_iterator(std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l2-chunks/230"))
            chunks.push_back(e.path());
        std::sort(chunks.begin(), chunks.end());
        std::vector<uint8_t> out;
        for (const auto &c : chunks) {
            std::ifstream in(c, std::ios::binary);
            out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return bytes;
}

std::unique_ptr<TNEXRADLevel2VolumeFactory> Decode() {
    static uint8_t status = 1;
    auto factory = std::make_unique<TNEXRADLevel2VolumeFactory>(true, true, "", &status, true);
    factory->AppendInput(JoinedRun());
    factory->DigestDataInputThreadSafe();
    factory->ProcessDataInputThreadSafe();
    return factory;
}

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void BM_TiltmergeDecodeRun(benchmark::State &state) {
    size_t radials = 0;
    const double cpu = CpuMs();
    for (auto _ : state) {
        const auto factory = Decode();
        radials = factory->InternalVolume->messageGroups.size();
        benchmark::DoNotOptimize(radials);
    }
    state.counters["cpu_ms_all_threads"] = (CpuMs() - cpu) / double(state.iterations());
    state.counters["radials"] = double(radials);
}

void BM_TiltmergeMergeRun(benchmark::State &state) {
    const auto factory = Decode();
    auto &radials = factory->InternalVolume->messageGroups;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FreeTiltmergeData();
        ResetTiltmergeForSite("KLOT");
        for (auto &r : radials)
            r.tiltmergeAzm = -1; // as decoded
        state.ResumeTiming();
        const double start = CpuMs();
        factory->UpdateCompositeData();
        cpu += CpuMs() - start;
        benchmark::DoNotOptimize(TiltmergeMergedCount.load());
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    state.counters["radials"] = double(TiltmergeMergedCount.load());
    FreeTiltmergeData();
}

} // namespace

BENCHMARK(BM_TiltmergeDecodeRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiltmergeMergeRun)->Unit(benchmark::kMillisecond)->UseRealTime();
