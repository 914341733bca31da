// The netCDF import through the decoder program: running it on one file as a child process, and the
// record it hands back through a temporary file.
#include "core/globals_files.h"
#include "imagery/netcdf.h"
#include "imagery/raster_engine.h"
#include "platform/os/process.h"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <type_traits>

std::string NetCDFDecoderProgram;
// Thirty seconds: a 0.5 km full disk reads in a few; a file that takes longer holds the loader
// window no longer than that.
std::atomic<uint32_t> NetCDFDecodeTimeoutMs{30000};
std::atomic<uint32_t> NetCDFDecodeMemoryMiB{4096};

namespace {

namespace fs = std::filesystem;

const char kRecordMagic[8] = {'V', '4', 'G', 'O', 'E', 'S', 'N', '1'};
// The decoder's exit status for a file whose reading needed more memory than its cap.
constexpr int kOutOfMemoryStatus = 3;

class TRecordWriter {
public:
    explicit TRecordWriter(const std::string &path) : out_(path, std::ios::binary | std::ios::trunc) {}
    template <typename T> void Value(const T &v) {
        static_assert(std::is_trivially_copyable_v<T>);
        out_.write(reinterpret_cast<const char *>(&v), sizeof v);
    }
    template <typename T> void List(const std::vector<T> &v) {
        Value(static_cast<uint64_t>(v.size()));
        out_.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
    }
    bool Close() {
        out_.flush();
        const bool ok = static_cast<bool>(out_);
        out_.close();
        return ok;
    }
    std::ofstream out_;
};

class TRecordReader {
public:
    explicit TRecordReader(const std::string &path) : in_(path, std::ios::binary) {
        std::error_code e;
        left_ = fs::file_size(path, e);
        if (e)
            left_ = 0;
    }
    template <typename T> bool Value(T &v) {
        if (left_ < sizeof v || !in_.read(reinterpret_cast<char *>(&v), sizeof v))
            return false;
        left_ -= sizeof v;
        return true;
    }
    // A list of at most `most` entries that the rest of the file holds.
    template <typename T> bool List(std::vector<T> &v, uint64_t most) {
        uint64_t n = 0;
        if (!Value(n) || n > most || n > left_ / sizeof(T))
            return false;
        v.resize(n);
        if (n && !in_.read(reinterpret_cast<char *>(v.data()), static_cast<std::streamsize>(n * sizeof(T))))
            return false;
        left_ -= n * sizeof(T);
        return true;
    }
    bool AtEnd() const { return left_ == 0; }

private:
    std::ifstream in_;
    uint64_t left_ = 0;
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

std::string RecordPath() {
    static std::atomic<uint32_t> serial{0};
    std::error_code e;
    fs::path folder = fs::temp_directory_path(e);
    if (e)
        folder = "/tmp";
    return (folder / ("viz4-ncdecode-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".rec"))
        .string();
}

std::string Seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

} // namespace

bool WriteGOESNetCDFRecord(const std::string &path, const TGOESNetCDF &r, double height) {
    TRecordWriter w(path);
    w.out_.write(kRecordMagic, sizeof kRecordMagic);
    w.Value(static_cast<uint64_t>(r.error_str.size()));
    w.out_.write(r.error_str.data(), static_cast<std::streamsize>(r.error_str.size()));
    w.Value(static_cast<uint8_t>(r.LambertProj));
    w.Value(r.XDim), w.Value(r.YDim), w.Value(r.timestamp), w.Value(r.BandId), w.Value(r.BandId_id);
    for (float v : {r.ArrScaleFactor, r.ArrOffset, r.XScale, r.XOffset, r.YScale, r.YOffset, r.LatOrigin, r.LonOrigin,
                    r.SParallel})
        w.Value(v);
    w.Value(r.MaxVal), w.Value(r.MinVal), w.Value(r.AvgVal), w.Value(height);
    w.List(r.GOES_DATA), w.List(r.XCoords), w.List(r.YCoords), w.List(r.XCoordsFloat), w.List(r.YCoordsFloat);
    return w.Close();
}

bool ReadGOESNetCDFRecord(const std::string &path, TGOESNetCDF &r, double &height) {
    r = TGOESNetCDF{};
    TRecordReader in(path);
    char magic[sizeof kRecordMagic] = {};
    for (char &c : magic)
        if (!in.Value(c))
            return false;
    if (!std::equal(magic, magic + sizeof magic, kRecordMagic))
        return false;
    std::vector<char> error;
    uint8_t lambert = 0;
    if (!in.List(error, 4096) || !in.Value(lambert) || !in.Value(r.XDim) || !in.Value(r.YDim) ||
        !in.Value(r.timestamp) || !in.Value(r.BandId) || !in.Value(r.BandId_id))
        return false;
    r.error_str.assign(error.begin(), error.end());
    r.LambertProj = lambert != 0;
    for (float *v : {&r.ArrScaleFactor, &r.ArrOffset, &r.XScale, &r.XOffset, &r.YScale, &r.YOffset, &r.LatOrigin,
                     &r.LonOrigin, &r.SParallel})
        if (!in.Value(*v))
            return false;
    if (!in.Value(r.MaxVal) || !in.Value(r.MinVal) || !in.Value(r.AvgVal) || !in.Value(height))
        return false;
    if (r.XDim > GOESNetCDFMaxSide || r.YDim > GOESNetCDFMaxSide)
        return false;
    const uint64_t samples = uint64_t(r.XDim) * r.YDim;
    if (!in.List(r.GOES_DATA, samples) || !in.List(r.XCoords, r.XDim) || !in.List(r.YCoords, r.YDim) ||
        !in.List(r.XCoordsFloat, r.XDim) || !in.List(r.YCoordsFloat, r.YDim) || !in.AtEnd())
        return false;
    // A frame comes whole or not at all.
    return r.GOES_DATA.empty() || r.GOES_DATA.size() == samples;
}

void LoadGOESNetCDF(const std::string &file, TGOESNetCDF &r) {
    r = TGOESNetCDF{};
    const std::string program = DecoderPath();
    const std::string record = RecordPath();
    const uint32_t timeoutMs = NetCDFDecodeTimeoutMs.load(), memoryMiB = NetCDFDecodeMemoryMiB.load();
    platform::os::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(timeoutMs);
    options.cancel = [] { return ApplicationClosing.load(); };
    options.captureOutput = true;
    options.maxOutputBytes = 4096;
    const platform::os::ProcessResult run =
        platform::os::RunProcess({program, "--memory-mib", std::to_string(memoryMiB), "--seconds",
                                  std::to_string((timeoutMs + 999) / 1000), file, record},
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
    else if (!ReadGOESNetCDFRecord(record, r, height)) {
        r = TGOESNetCDF{};
        r.error_str = GOESNetCDFUnreadable("the netCDF decoder's answer was incomplete");
    }
    std::error_code e;
    fs::remove(record, e);
    if (std::isfinite(height) && height > 0)
        GOESPerspectiveHeightKm = height;
}
