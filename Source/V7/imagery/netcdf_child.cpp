// The netCDF import through the decoder program: running it on one file as a child process, and the
// answer it streams back through a pipe.
//
// The answer, all numbers little-endian:
//   "V4GOESN2", u64 n, n bytes of header: the error text, the projection kind, the sizes, the time, the
//     band, the scale and offsets, the perspective height, the Lambert coordinates, and the number of
//     samples that follow (rows x columns, or 0);
//   the samples, u16 each, rows first;
//   u64 n, n bytes of trailer: the statistics and the error text that ends a reading cut short;
//   "V4GOESNE".
#include "core/globals_files.h"
#include "imagery/netcdf.h"
#include "imagery/raster_engine.h"
#include "platform/os/process.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>

std::string NetCDFDecoderProgram;
// Thirty seconds for a small file; a file that takes longer holds the loader window no longer.
std::atomic<uint32_t> NetCDFDecodeTimeoutMs{30000};
std::atomic<uint32_t> NetCDFDecodeMemoryMiB{4096};

namespace {

namespace fs = std::filesystem;

const char kStart[8] = {'V', '4', 'G', 'O', 'E', 'S', 'N', '2'};
const char kEnd[8] = {'V', '4', 'G', 'O', 'E', 'S', 'N', 'E'};
// The decoder's exit status for a file whose reading needed more memory than its cap.
constexpr int kOutOfMemoryStatus = 3;
// The most a header may say it holds: the error text and four coordinate lists of the largest grid.
constexpr uint64_t kMostHeaderBytes = uint64_t(1) << 22, kMostTrailerBytes = 8192;

class TBytesOut {
public:
    template <typename T> void Value(const T &v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    template <typename T> void List(const std::vector<T> &v) {
        Value(static_cast<uint64_t>(v.size()));
        bytes.append(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
    }
    void Text(const std::string &t) {
        Value(static_cast<uint64_t>(t.size()));
        bytes += t;
    }
    std::string bytes;
};

class TBytesIn {
public:
    // Reads `bytes` in place: they outlive the reader.
    explicit TBytesIn(const std::string &bytes) : p_(bytes.data()), left_(bytes.size()) {}
    explicit TBytesIn(std::string &&) = delete;
    template <typename T> bool Value(T &v) {
        if (left_ < sizeof v)
            return false;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v, left_ -= sizeof v;
        return true;
    }
    // A list of at most `most` entries that the rest holds.
    template <typename T> bool List(std::vector<T> &v, uint64_t most) {
        uint64_t n = 0;
        if (!Value(n) || n > most || n > left_ / sizeof(T))
            return false;
        v.resize(n);
        if (n != 0) // an empty list has no storage to copy into
            std::memcpy(v.data(), p_, n * sizeof(T));
        p_ += n * sizeof(T), left_ -= n * sizeof(T);
        return true;
    }
    bool Text(std::string &t, uint64_t most) {
        std::vector<char> c;
        if (!List(c, most))
            return false;
        t.assign(c.begin(), c.end());
        return true;
    }
    bool AtEnd() const { return left_ == 0; }

private:
    const char *p_;
    size_t left_;
};

bool Put(std::FILE *out, const void *data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, out) == size;
}

bool PutPart(std::FILE *out, const std::string &bytes) {
    const uint64_t n = bytes.size();
    return Put(out, &n, sizeof n) && Put(out, bytes.data(), bytes.size());
}

std::string HeaderBytes(const TGOESNetCDF &r, double height, uint64_t samples) {
    TBytesOut w;
    w.Text(r.error_str);
    w.Value(static_cast<uint8_t>(r.LambertProj));
    w.Value(r.XDim), w.Value(r.YDim), w.Value(r.timestamp), w.Value(r.BandId), w.Value(r.BandId_id);
    for (float v : {r.ArrScaleFactor, r.ArrOffset, r.XScale, r.XOffset, r.YScale, r.YOffset, r.LatOrigin, r.LonOrigin,
                    r.SParallel})
        w.Value(v);
    w.Value(height);
    w.List(r.XCoords), w.List(r.YCoords), w.List(r.XCoordsFloat), w.List(r.YCoordsFloat);
    w.Value(samples);
    return w.bytes;
}

// The decoder's side: the header when the reading reaches the samples, then each band as it is read.
class TStreamSink : public TGOESNetCDFSink {
public:
    explicit TStreamSink(std::FILE *out) : out_(out) {}
    bool Header(const TGOESNetCDF &r) override {
        headerSent = Put(out_, kStart, sizeof kStart) &&
                     PutPart(out_, HeaderBytes(r, GOESPerspectiveHeightKm.load(), uint64_t(r.XDim) * r.YDim));
        written = headerSent;
        return written;
    }
    bool Rows(const uint16_t *samples, size_t count) override {
        written = written && Put(out_, samples, count * sizeof *samples);
        return written;
    }
    bool headerSent = false, written = true;

private:
    std::FILE *out_;
};

// The decoder program: the one named, else the data folder's, else the one beside this program.
std::string DecoderPath() {
    if (!NetCDFDecoderProgram.empty())
        return NetCDFDecoderProgram;
    const std::string name = "viz4-ncdecode";
    const std::string inData = DataFolder + name;
    if (!DataFolder.empty() && ::access(inData.c_str(), X_OK) == 0)
        return inData;
    std::error_code e;
    const fs::path self = fs::read_symlink("/proc/self/exe", e);
    if (!e) {
        const fs::path beside = self.parent_path() / name;
        if (::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
    return DataFolder.empty() ? name : inData;
}

std::string Seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

} // namespace

uint32_t NetCDFDecodeLimitMs(uint64_t fileBytes) {
    const uint64_t ms = NetCDFDecodeTimeoutMs.load() + fileBytes / 8000;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
}

bool StreamGOESNetCDF(const std::string &file, std::FILE *out, unsigned threads) {
    TGOESNetCDF r;
    TStreamSink sink(out);
    DecodeGOESNetCDF(file, r, &sink, threads);
    // A file refused before its samples: its header alone, with the reason and no samples.
    if (!sink.headerSent &&
        !(Put(out, kStart, sizeof kStart) && PutPart(out, HeaderBytes(r, GOESPerspectiveHeightKm.load(), 0))))
        return false;
    TBytesOut trailer;
    trailer.Value(r.MaxVal), trailer.Value(r.MinVal), trailer.Value(r.AvgVal);
    trailer.Value(static_cast<uint8_t>(r.LambertProj)), trailer.Value(r.BandId_id);
    // The refusal of a file whose samples stopped reading part way; the one of a file refused before
    // them is in its header.
    trailer.Text(sink.headerSent ? r.error_str : std::string());
    return sink.written && PutPart(out, trailer.bytes) && Put(out, kEnd, sizeof kEnd) && std::fflush(out) == 0;
}

// ---------------------------------------------------------------------------------------------
// Reading the answer

bool TGOESNetCDFRecordReader::TakeHeader() {
    if (pending_.size() < sizeof kStart + 8)
        return false;
    uint64_t n = 0;
    std::memcpy(&n, pending_.data() + sizeof kStart, 8);
    if (std::memcmp(pending_.data(), kStart, sizeof kStart) != 0 || n > kMostHeaderBytes) {
        part_ = TPart::Bad;
        return false;
    }
    if (pending_.size() < sizeof kStart + 8 + n)
        return false;
    TGOESNetCDF &r = record_;
    const std::string body = pending_.substr(sizeof kStart + 8, n);
    TBytesIn in(body);
    uint8_t lambert = 0;
    bool ok = in.Text(r.error_str, 4096) && in.Value(lambert) && in.Value(r.XDim) && in.Value(r.YDim) &&
              in.Value(r.timestamp) && in.Value(r.BandId) && in.Value(r.BandId_id);
    r.LambertProj = lambert != 0;
    for (float *v : {&r.ArrScaleFactor, &r.ArrOffset, &r.XScale, &r.XOffset, &r.YScale, &r.YOffset, &r.LatOrigin,
                     &r.LonOrigin, &r.SParallel})
        ok = ok && in.Value(*v);
    ok = ok && in.Value(height_) && r.XDim <= GOESNetCDFMaxSide && r.YDim <= GOESNetCDFMaxSide &&
         in.List(r.XCoords, r.XDim) && in.List(r.YCoords, r.YDim) && in.List(r.XCoordsFloat, r.XDim) &&
         in.List(r.YCoordsFloat, r.YDim) && in.Value(samples_) && in.AtEnd();
    // A frame comes whole or not at all.
    if (!ok || (samples_ != 0 && samples_ != uint64_t(r.XDim) * r.YDim)) {
        part_ = TPart::Bad;
        return false;
    }
    pending_.erase(0, sizeof kStart + 8 + n);
    if (samples_ > 0) {
        // One copy of the grid, written once as the samples arrive. A 0.5 km full disk is 0.9 GB of
        // fresh memory whose pages the system must clear before they are first written, which takes
        // longer than reading the file: large pages where the system gives them, and the pages made
        // ready by a few threads ahead of the samples (the system's prefault keeps whatever a page
        // already holds).
        r.GOES_DATA.reserve(samples_);
        const auto at = reinterpret_cast<uintptr_t>(r.GOES_DATA.data()), page = uintptr_t(4096);
        const uintptr_t first = (at + page - 1) & ~(page - 1), end = at + samples_ * 2;
        if (end > first) {
            ::madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
            static constexpr uintptr_t block = uintptr_t(32) << 20;
            prefaultNext_ = first;
            for (int t = 0; t < 3; ++t) {
                try {
                    prefault_.emplace_back([this, end] {
                        for (uintptr_t from = prefaultNext_.fetch_add(block); from < end && !stop_;
                             from = prefaultNext_.fetch_add(block))
                            if (::madvise(reinterpret_cast<void *>(from), std::min(block, end - from),
                                          MADV_POPULATE_WRITE) != 0)
                                return; // a system without it: the samples fault the pages in
                    });
                } catch (const std::system_error &) {
                    break;
                }
            }
        }
    }
    part_ = samples_ > 0 ? TPart::Samples : TPart::Trailer;
    return true;
}

bool TGOESNetCDFRecordReader::TakeTrailer() {
    if (pending_.size() < 8)
        return false;
    uint64_t n = 0;
    std::memcpy(&n, pending_.data(), 8);
    if (n > kMostTrailerBytes) {
        part_ = TPart::Bad;
        return false;
    }
    if (pending_.size() < 8 + n + sizeof kEnd)
        return false;
    const std::string body = pending_.substr(8, n);
    TBytesIn in(body);
    uint8_t lambert = 0;
    int32_t bandVar = 0;
    std::string refusal;
    if (!in.Value(record_.MaxVal) || !in.Value(record_.MinVal) || !in.Value(record_.AvgVal) || !in.Value(lambert) ||
        !in.Value(bandVar) || !in.Text(refusal, 4096) || !in.AtEnd() ||
        std::memcmp(pending_.data() + 8 + n, kEnd, sizeof kEnd) != 0 || pending_.size() != 8 + n + sizeof kEnd) {
        part_ = TPart::Bad;
        return false;
    }
    if (!refusal.empty()) {
        record_ = TGOESNetCDF{};
        record_.LambertProj = lambert != 0;
        record_.BandId_id = bandVar;
        record_.error_str = refusal;
    }
    pending_.clear();
    part_ = TPart::Done;
    return true;
}

void TGOESNetCDFRecordReader::Feed(const char *data, size_t size) {
    while (size > 0 && part_ != TPart::Bad) {
        if (part_ == TPart::Samples) {
            std::vector<uint16_t> &grid = record_.GOES_DATA;
            if (oddByte_) {
                uint16_t v = 0;
                const char two[2] = {carry_, data[0]};
                std::memcpy(&v, two, 2);
                grid.push_back(v);
                oddByte_ = false;
                ++data, --size;
            }
            const size_t take = std::min<uint64_t>(size / 2, samples_ - grid.size());
            const auto *from = reinterpret_cast<const uint16_t *>(data);
            if (reinterpret_cast<uintptr_t>(data) % alignof(uint16_t) == 0) {
                grid.insert(grid.end(), from, from + take);
            } else if (take != 0) {
                const size_t at = grid.size();
                grid.resize(at + take);
                std::memcpy(grid.data() + at, data, take * 2);
            }
            data += take * 2, size -= take * 2;
            if (grid.size() == samples_) {
                part_ = TPart::Trailer;
            } else if (size == 1) {
                carry_ = data[0];
                oddByte_ = true;
                size = 0;
            }
            continue;
        }
        pending_.append(data, size);
        size = 0;
        if (part_ == TPart::Header && TakeHeader() && part_ == TPart::Samples && !pending_.empty()) {
            // The samples that came with the header.
            const std::string rest = std::move(pending_);
            pending_.clear();
            Feed(rest.data(), rest.size());
            return;
        }
        if (part_ == TPart::Trailer)
            TakeTrailer();
        else if (part_ == TPart::Done)
            part_ = TPart::Bad; // bytes after the end
    }
}

TGOESNetCDFRecordReader::~TGOESNetCDFRecordReader() {
    StopPrefault();
}

void TGOESNetCDFRecordReader::StopPrefault() {
    stop_ = true;
    for (std::thread &t : prefault_)
        t.join();
    prefault_.clear();
}

bool TGOESNetCDFRecordReader::Finish(TGOESNetCDF &record, double &height) {
    StopPrefault();
    if (part_ == TPart::Trailer)
        TakeTrailer();
    if (part_ != TPart::Done)
        return false;
    record = std::move(record_);
    height = height_;
    return true;
}

void LoadGOESNetCDF(const std::string &file, TGOESNetCDF &r) {
    r = TGOESNetCDF{};
    const std::string program = DecoderPath();
    struct stat st {};
    const uint64_t bytes = ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const uint32_t timeoutMs = NetCDFDecodeLimitMs(bytes), memoryMiB = NetCDFDecodeMemoryMiB.load();
    TGOESNetCDFRecordReader answer;
    platform::os::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(timeoutMs);
    options.cancel = [] { return ApplicationClosing.load(); };
    options.captureOutput = true;
    options.maxOutputBytes = 4096;
    options.dataSink = [&answer](const char *data, size_t size) { answer.Feed(data, size); };
    const platform::os::ProcessResult run =
        platform::os::RunProcess({program, "--memory-mib", std::to_string(memoryMiB), "--seconds",
                                  std::to_string((timeoutMs + 999) / 1000), file, "/dev/fd/3"},
                                 options);

    double height = NAN;
    if (!run.started)
        r.error_str = GOESNetCDFUnreadable("the netCDF decoder did not start: " + run.error);
    else if (run.timedOut || run.error == "ended by signal " + std::to_string(SIGXCPU))
        // The decoder's processor-time limit is the same time: whichever ends the reading first.
        r.error_str = GOESNetCDFUnreadable("its reading did not end within " + Seconds(timeoutMs) + " s");
    else if (run.killed)
        r.error_str = GOESNetCDFUnreadable("the reading was stopped");
    else if (run.exitCode == kOutOfMemoryStatus)
        r.error_str =
            GOESNetCDFUnreadable("reading it needs more than " + std::to_string(memoryMiB) + " MiB of memory");
    else if (run.exitCode < 0)
        r.error_str = GOESNetCDFUnreadable("the netCDF decoder crashed on it, " + run.error);
    else if (run.exitCode != 0)
        r.error_str =
            GOESNetCDFUnreadable("the netCDF decoder failed on it with status " + std::to_string(run.exitCode));
    else if (!answer.Finish(r, height)) {
        r = TGOESNetCDF{};
        r.error_str = GOESNetCDFUnreadable("the netCDF decoder's answer was incomplete");
    }
    if (std::isfinite(height) && height > 0)
        GOESPerspectiveHeightKm = height;
}
