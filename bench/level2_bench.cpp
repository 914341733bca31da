// Decoding a whole Level II volume (KDMX 2025-01-01 22:54, V06, bzip2 LDM records): decompress
// every record, parse every radial of every moment and build one sweep; compared with the bzip2
// decompression of the same records alone, in parallel on all cores. Loading the same file with the
// main decoder and with the run-length engine, which keeps every cut of every moment run-length coded.
#include "radar/nexrad_level2.h"
#include "radar/nexrad_level2_load_series.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

const std::vector<uint8_t> &Archive() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(std::string(VIZ4_FIXTURES) + "/nexrad-l2/KDMX20250101_225441_V06", std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }();
    return bytes;
}

// Resident and peak resident memory of the process in KiB (peak since the last reset).
long StatusKiB(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// CPU time of all threads of the process and the page faults they took, per iteration: on a
// shared machine the fair measure of the work done, where wall time depends on how many cores are
// free; and fresh memory costs a fault per page, far more on some virtual machines than on bare
// hardware.
class ProcessWork {
public:
    ProcessWork() : start_(Now()) {}
    void Report(benchmark::State &state) const {
        const Usage end = Now();
        const double n = static_cast<double>(state.iterations());
        state.counters["cpu_ms_all_threads"] = (end.cpuMs - start_.cpuMs) / n;
        state.counters["page_faults"] = static_cast<double>(end.faults - start_.faults) / n;
    }

private:
    struct Usage {
        double cpuMs;
        long faults;
    };
    static Usage Now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return {(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3,
                u.ru_minflt + u.ru_majflt};
    }
    Usage start_;
};

void ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// The bzip2 data of each LDM record of an archive.
std::vector<std::span<const uint8_t>> Records(const std::vector<uint8_t> &a) {
    std::vector<std::span<const uint8_t>> records;
    for (size_t pos = NEXRADLevel2VolumeHeaderSize; pos + 4 <= a.size();) {
        int32_t len = static_cast<int32_t>(uint32_t(a[pos]) << 24 | uint32_t(a[pos + 1]) << 16 |
                                           uint32_t(a[pos + 2]) << 8 | a[pos + 3]);
        size_t n = static_cast<size_t>(len < 0 ? -static_cast<int64_t>(len) : len);
        records.push_back(std::span<const uint8_t>(a).subspan(pos + 4, std::min(n, a.size() - pos - 4)));
        pos += 4 + n;
    }
    return records;
}

struct Decoded {
    size_t streamBytes = 0;
    size_t gateBytes = 0;
    size_t sweepBytes = 0;
};

Decoded DecodeVolume() {
    static uint8_t status = 1;
    TNEXRADLevel2VolumeFactory factory(false, true, "", &status, true);
    factory.AppendInput(Archive());
    factory.DigestDataInputThreadSafe();
    factory.ProcessDataInputThreadSafe();
    Decoded d;
    const auto &v = *factory.InternalVolume;
    d.streamBytes = v.Stream().size();

    // Every moment of every radial, converted for display, radials side by side.
    std::vector<size_t> sizes(v.messageGroups.size());
    nexrad_level2::ParallelFor(v.messageGroups.size(), [&](size_t i) {
        thread_local std::vector<uint8_t> data; // one buffer per worker, reused radial after radial
        const auto &r = v.messageGroups[i];
        for (int m = 0; m < NEXRADMomentCount; ++m)
            if (r.HasMoment(m)) {
                const int n = r.ReadData(v.Stream(), 5 + m, r.MomentHeader(m).datasize_bits == 16, data);
                sizes[i] += n > 0 ? static_cast<size_t>(n) : 0;
            }
    });
    for (size_t s : sizes)
        d.gateBytes += s;

    factory.ApplyDataSelectionToSweeps(0, v.scannedProducts.front().canonicalElev, nullptr, nullptr, nullptr);
    d.sweepBytes = factory.Sweeps.empty() ? 0 : factory.Sweeps[0].sweepData.size();
    return d;
}

void BM_Level2DecodeVolume(benchmark::State &state) {
    const long before = StatusKiB("VmRSS:");
    ResetPeakMemory();
    Decoded d = DecodeVolume();
    const long peak = StatusKiB("VmHWM:") - before;
    const ProcessWork work;
    for (auto _ : state) {
        d = DecodeVolume();
        benchmark::DoNotOptimize(d);
    }
    work.Report(state);
    state.counters["stream_MB"] = d.streamBytes / 1e6;
    state.counters["gates_MB"] = d.gateBytes / 1e6;
    state.counters["sweep_MB"] = d.sweepBytes / 1e6;
    state.counters["peak_extra_MB"] = peak / 1024.0;
    state.counters["peak_per_stream"] = peak * 1024.0 / static_cast<double>(d.streamBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Archive().size()));
}

void BM_Level2Bzip2Only(benchmark::State &state) {
    // The LDM records, framed once; each iteration only decompresses them all in parallel.
    const auto &a = Archive();
    const auto records = Records(a);
    // Into buffers allocated once: nothing but libbz2's own work is timed.
    std::vector<std::vector<char>> out(records.size(), std::vector<char>(16u << 20));
    std::vector<unsigned> produced(records.size());
    size_t total = 0;
    const ProcessWork work;
    for (auto _ : state) {
        nexrad_level2::ParallelFor(records.size(), [&](size_t i) {
            produced[i] = static_cast<unsigned>(out[i].size());
            if (BZ2_bzBuffToBuffDecompress(out[i].data(), &produced[i],
                                           reinterpret_cast<char *>(const_cast<uint8_t *>(records[i].data())),
                                           static_cast<unsigned>(records[i].size()), 0, 0) != BZ_OK)
                produced[i] = 0;
        });
        total = 0;
        for (unsigned n : produced)
            total += n;
        benchmark::DoNotOptimize(total);
    }
    work.Report(state);
    state.counters["stream_MB"] = total / 1e6;
    state.counters["records"] = static_cast<double>(records.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.size()));
}

// The same into fresh buffers of the exact decompressed sizes each time: the least any decoder
// pays, since the messages must land in new memory.
void BM_Level2Bzip2OnlyFreshBuffers(benchmark::State &state) {
    const auto &a = Archive();
    const auto records = Records(a);
    std::vector<unsigned> sizes(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<uint8_t> out;
        nexrad_level2::DecompressBzip2(records[i], out, NEXRADLevel2MaxRecordBytes);
        sizes[i] = static_cast<unsigned>(out.size());
    }
    const ProcessWork work;
    for (auto _ : state) {
        std::vector<std::unique_ptr<char[]>> out(records.size());
        nexrad_level2::ParallelFor(records.size(), [&](size_t i) {
            out[i].reset(new char[sizes[i]]);
            unsigned produced = sizes[i];
            BZ2_bzBuffToBuffDecompress(out[i].get(), &produced,
                                       reinterpret_cast<char *>(const_cast<uint8_t *>(records[i].data())),
                                       static_cast<unsigned>(records[i].size()), 0, 0);
        });
        benchmark::DoNotOptimize(out);
    }
    work.Report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.size()));
}

// The main decoder's load: every record decompressed, every message parsed, the product list built.
void BM_Level2MainDecoderLoad(benchmark::State &state) {
    static uint8_t status = 1;
    size_t radials = 0;
    const ProcessWork work;
    for (auto _ : state) {
        TNEXRADLevel2VolumeFactory factory(false, true, "", &status, true);
        factory.AppendInput(Archive());
        factory.DigestDataInputThreadSafe();
        factory.ProcessDataInputThreadSafe();
        radials = factory.InternalVolume ? factory.InternalVolume->messageGroups.size() : 0;
        benchmark::DoNotOptimize(radials);
    }
    work.Report(state);
    state.counters["radials"] = static_cast<double>(radials);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Archive().size()));
}

// The run-length engine's load of the file: read, records decompressed side by side, every radial
// of every moment run-length coded into its cut.
void BM_Level2RunLengthVolumeLoad(benchmark::State &state) {
    const std::string path = std::string(VIZ4_FIXTURES) + "/nexrad-l2/KDMX20250101_225441_V06";
    size_t rays = 0;
    const long before = StatusKiB("VmRSS:");
    ResetPeakMemory();
    const ProcessWork work;
    for (auto _ : state) {
        TZRK4NEXRADLevel2Volume volume(TZRK4NEXRADLevel2VolumeLoadInfo{path});
        rays = 0;
        for (uint8_t m = 0; m < Level2MomentCount; ++m)
            for (uint8_t c = 0; c < volume.CutCount(); ++c)
                rays += volume.CutStore(m, c)->RayIdx;
        benchmark::DoNotOptimize(rays);
    }
    work.Report(state);
    state.counters["rays"] = static_cast<double>(rays);
    state.counters["peak_extra_MB"] = (StatusKiB("VmHWM:") - before) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Archive().size()));
}

// Expanding every cut of every moment of a loaded run-length volume into rows.
void BM_Level2RunLengthExpandAll(benchmark::State &state) {
    const TZRK4NEXRADLevel2Volume volume(
        TZRK4NEXRADLevel2VolumeLoadInfo{std::string(VIZ4_FIXTURES) + "/nexrad-l2/KDMX20250101_225441_V06"});
    std::vector<uint8_t> rows;
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (uint8_t m = 0; m < Level2MomentCount; ++m)
            for (uint8_t c = 0; c < volume.CutCount(); ++c) {
                int rays = 0, gates = 0;
                volume.GetSweepData(rows, rays, c, m, gates);
                bytes += rows.size();
            }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["rows_MB"] = bytes / 1e6;
}

// A gzip volume whose deflate stream is damaged far into it: a long run of highly compressible
// output (600 MiB of a repeated 9000-byte pattern) followed by corrupt blocks, as a damaged or
// hostile file may be. Inflation must stop at the cap (512 MiB) or at the first error, whichever
// comes first, and say the volume is damaged.
const std::vector<uint8_t> &DamagedGzip() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out(1u << 20);
        z_stream z{};
        deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> block(1u << 20);
        const auto &a = Archive();
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = a[NEXRADLevel2VolumeHeaderSize + i % 9000];
        std::vector<uint8_t> packed;
        auto pump = [&](int flush) {
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
            } while (z.avail_out == 0);
        };
        for (int mib = 0; mib < 600; ++mib) {
            z.next_in = block.data();
            z.avail_in = static_cast<uInt>(block.size());
            pump(Z_NO_FLUSH);
        }
        pump(Z_FINISH);
        deflateEnd(&z);
        // Corrupt the last part of the stream.
        for (size_t i = packed.size() - packed.size() / 20; i < packed.size(); i += 7)
            packed[i] ^= 0xA5;
        return packed;
    }();
    return bytes;
}

// Inflates a gzip volume once per iteration; the output size and how the inflation ended go into
// the counters.
TNEXRADLevel2Ending RunInflate(benchmark::State &state, const std::vector<uint8_t> &gz, size_t &produced) {
    TNEXRADLevel2Ending ending{};
    for (auto _ : state) {
        auto out = nexrad_level2::InflateWhole(gz, NEXRADLevel2MaxStreamBytes, &ending);
        produced = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["input_MB"] = gz.size() / 1e6;
    state.counters["output_MB"] = produced / 1e6;
    state.counters["damaged"] = ending == TNEXRADLevel2Ending::Damaged ? 1 : 0;
    return ending;
}

void BM_Level2InflateDamagedGzip(benchmark::State &state) {
    const auto &gz = DamagedGzip();
    size_t produced = 0;
    const long before = StatusKiB("VmRSS:");
    ResetPeakMemory();
    const TNEXRADLevel2Ending ending = RunInflate(state, gz, produced);
    state.counters["cap_MB"] = NEXRADLevel2MaxStreamBytes / 1e6;
    state.counters["peak_extra_MB"] = (StatusKiB("VmHWM:") - before) / 1024.0;
    if (produced > NEXRADLevel2MaxStreamBytes || ending != TNEXRADLevel2Ending::Damaged)
        state.SkipWithError("inflation passed the cap or did not report the damage");
}

// A 64 MiB volume-like stream kept in stored deflate blocks, with the lengths of the block a quarter
// of the way in made inconsistent ("invalid stored block lengths"): inflation stops right there.
void BM_Level2InflateEarlyDamagedGzip(benchmark::State &state) {
    static const std::vector<uint8_t> gz = [] {
        const auto &a = Archive();
        std::vector<uint8_t> plain(64u << 20);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = a[NEXRADLevel2VolumeHeaderSize + i % 9000];
        std::vector<uint8_t> packed(plain.size() + (plain.size() >> 8) + 1024);
        z_stream z{};
        deflateInit2(&z, 0, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        z.next_in = plain.data();
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        // Stored blocks follow the 10-byte gzip header: a header byte, LEN, NLEN (= ~LEN), the data.
        size_t pos = 10;
        while (pos + 5 < packed.size() && pos < packed.size() / 4)
            pos += 5 + (packed[pos + 1] | packed[pos + 2] << 8);
        if (pos + 5 < packed.size())
            packed[pos + 3] ^= 0x01;
        return packed;
    }();
    size_t produced = 0;
    const TNEXRADLevel2Ending ending = RunInflate(state, gz, produced);
    if (ending != TNEXRADLevel2Ending::Damaged || produced > gz.size() / 3)
        state.SkipWithError("inflation went on past the first error");
}

} // namespace

BENCHMARK(BM_Level2InflateDamagedGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Level2InflateEarlyDamagedGzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Level2DecodeVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Level2MainDecoderLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Level2RunLengthVolumeLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Level2RunLengthExpandAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Level2Bzip2Only)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Level2Bzip2OnlyFreshBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();
