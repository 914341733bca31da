// Helpers of the run-length engine's tests: volumes loaded from bytes through a temporary file,
// the engine's log lines caught, the message-31 fixtures in the form each reader takes them.
#pragma once

#include "level2_test_support.h"

#include "radar/nexrad_level2_load_series.h"

#include <bzlib.h>

#include <mutex>

namespace level2_rle_test {

using namespace level2_test;

// Catches the engine's log lines while it lives (the test form's log hook).
class LogCatcher {
public:
    LogCatcher() {
        TNEXRADLevel2TestFormHooks hooks;
        hooks.Log = [this](const std::string &text) {
            std::lock_guard lock(lock_);
            lines_.push_back(text);
        };
        SetNEXRADLevel2TestFormHooks(std::move(hooks));
    }
    ~LogCatcher() { SetNEXRADLevel2TestFormHooks({}); }
    std::vector<std::string> Lines() {
        std::lock_guard lock(lock_);
        return lines_;
    }
    bool Has(const std::string &line) {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

inline std::unique_ptr<TZRK4NEXRADLevel2Volume> LoadVolume(const std::vector<uint8_t> &bytes, const TempFolder &dir,
                                                           const std::string &name = "volume") {
    const std::string path = dir.File(name);
    WriteFile(path, bytes);
    return std::make_unique<TZRK4NEXRADLevel2Volume>(TZRK4NEXRADLevel2VolumeLoadInfo{path});
}

inline std::vector<uint8_t> Gunzip(const std::vector<uint8_t> &gz) {
    const TNEXRADLevel2Bytes out = nexrad_level2::InflateWhole(gz, NEXRADLevel2MaxStreamBytes);
    return {out.data(), out.data() + out.size()};
}

inline std::vector<uint8_t> Bzip2(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out(in.size() + in.size() / 50 + 1024);
    unsigned size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &size,
                                 reinterpret_cast<char *>(const_cast<uint8_t *>(in.data())),
                                 static_cast<unsigned>(in.size()), 9, 0, 0) != BZ_OK)
        return {};
    out.resize(size);
    return out;
}

// A message-31 fixture: its bytes as stored (gzip ones unpacked: the engine reads no gzip) and the
// copy the main decoder reads (every record's length positive).
struct TFixture {
    const char *file;
    const char *site;
};

inline const std::vector<TFixture> &Message31Fixtures() {
    static const std::vector<TFixture> fixtures = {
        {"nexrad-l2/KDMX20250101_225441_V06", "KDMX"},         {"nexrad-l2/Level2_TSTL_20220213_2357.ar2v", "TSTL"},
        {"nexrad-l2/KLSX20130206_175044_V06.gz", "KLSX"},      {"nexrad-l2/KTLX20100501_000444_V03.gz", "KTLX"},
        {"nexrad-l2-trimmed/KDMX20220305_232324.bin", "KDMX"}, {"nexrad-l2-trimmed/KTLX20190525_222419.bin", "KTLX"},
        {"nexrad-l2-trimmed/KMKX20200115_150035.bin", "KMKX"}, {"nexrad-l2-trimmed/KLWX20180302_115347.bin", "KLWX"},
    };
    return fixtures;
}

inline std::vector<uint8_t> FixtureBytes(const std::string &file) {
    auto bytes = ReadFile(Fixture(file));
    return file.size() > 3 && file.substr(file.size() - 3) == ".gz" ? Gunzip(bytes) : bytes;
}

} // namespace level2_rle_test
