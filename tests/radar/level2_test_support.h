// Fixtures and helpers shared by the Level II tests.
#pragma once

#include "radar/nexrad_level2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace level2_test {

namespace fs = std::filesystem;

inline fs::path Fixture(const std::string &relative) {
    return fs::path(VIZ4_FIXTURES) / relative;
}

inline std::vector<uint8_t> ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::error_code ec;
    std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(path, ec)));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The chunk files of the real-time run, in name order.
inline std::vector<fs::path> ChunkFiles() {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(Fixture("nexrad-l2-chunks/230")))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Offsets of the LDM records (their length words) of an archive or of a chunk.
inline std::vector<size_t> RecordOffsets(const std::vector<uint8_t> &bytes, size_t start) {
    std::vector<size_t> offsets;
    for (size_t pos = start; pos + 4 <= bytes.size();) {
        int32_t len = static_cast<int32_t>(uint32_t(bytes[pos]) << 24 | uint32_t(bytes[pos + 1]) << 16 |
                                           uint32_t(bytes[pos + 2]) << 8 | bytes[pos + 3]);
        offsets.push_back(pos);
        pos += 4 + static_cast<size_t>(len < 0 ? -static_cast<int64_t>(len) : len);
    }
    return offsets;
}

// A copy of an archive whose record lengths are all positive (the trimmed fixtures store every
// control word negative).
inline std::vector<uint8_t> WithPositiveLengths(std::vector<uint8_t> bytes) {
    for (size_t pos : RecordOffsets(bytes, NEXRADLevel2VolumeHeaderSize)) {
        int32_t len = static_cast<int32_t>(uint32_t(bytes[pos]) << 24 | uint32_t(bytes[pos + 1]) << 16 |
                                           uint32_t(bytes[pos + 2]) << 8 | bytes[pos + 3]);
        uint32_t v = static_cast<uint32_t>(len < 0 ? -len : len);
        for (int i = 0; i < 4; ++i)
            bytes[pos + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    return bytes;
}

// A decompressed record (LDM form, base offset 0) made of whole messages.
inline TNEXRADLevel2Decompressed LdmForm(std::initializer_list<std::vector<uint8_t>> messages) {
    std::vector<uint8_t> out(4, 0);
    for (const auto &m : messages)
        out.insert(out.end(), m.begin(), m.end());
    return TNEXRADLevel2Decompressed::FromFlat(out);
}

// The flat bytes of a decompression pass (the base-offset word first in LDM form); empty for none.
inline std::vector<uint8_t> Flat(const std::optional<TNEXRADLevel2Decompressed> &d) {
    return d ? d->Flatten() : std::vector<uint8_t>();
}

// A volume decoded from a whole archive file, without side files.
inline std::unique_ptr<TNEXRADLevel2Volume> DecodeArchive(const std::vector<uint8_t> &bytes) {
    auto volume = std::make_unique<TNEXRADLevel2Volume>(DecompressArchiveRecords(bytes, "", false, false), "");
    volume->ReinterpretVolumeProducts(-1);
    return volume;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() / ("viz4_l2_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
                                             "_" + std::to_string(std::random_device{}()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    std::string File(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

} // namespace level2_test
