// Cut and damaged copies of a real file for the readers' damage tests: the lengths a failed transfer
// may leave, and copies with the damage a bad line or disk gives (bytes zeroed or set high, a digit
// turned into a letter, a line doubled or dropped, line ends lost), each at spread positions.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cutcases {

// A file's bytes: an absolute path, a path from the source folder ("tests/hazards/data/...") or a
// fixture under the shared fixtures folder ("atcf/bal012019.dat").
inline std::string ReadBytes(const std::string &path) {
    std::ifstream in(path.starts_with("/")        ? path
                     : path.starts_with("tests/") ? std::string(VIZ4_SOURCE_DIR) + "/" + path
                                                  : std::string(VIZ4_FIXTURES) + "/" + path,
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A folder of a test's own for the copies it writes, removed with it.
class TScratchFolder {
public:
    TScratchFolder() {
        char pattern[] = "/tmp/viz4-cut-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &Path() const { return path_; }
    // Writes the bytes as the named file (replacing it) and returns its path.
    std::string Write(const std::string &name, std::string_view bytes) const {
        const std::string file = (path_ / name).string();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

private:
    std::filesystem::path path_;
};

// Every length from 0 to the whole when the file is at most `everyByteUpTo` bytes; otherwise every
// `step`-th length, the lengths around every line end of a text, and the last 64 (a gzip trailer).
inline std::vector<size_t> CutLengths(std::string_view whole, size_t everyByteUpTo = 8192, size_t step = 97,
                                      bool text = true) {
    std::set<size_t> lengths;
    if (whole.size() <= everyByteUpTo) {
        for (size_t n = 0; n < whole.size(); ++n)
            lengths.insert(n);
    } else {
        for (size_t n = 0; n < whole.size(); n += step)
            lengths.insert(n);
        for (size_t at = text ? whole.find('\n') : std::string_view::npos; at != std::string_view::npos;
             at = whole.find('\n', at + 1))
            for (size_t n = at > 0 ? at - 1 : 0; n <= at + 2 && n < whole.size(); ++n)
                lengths.insert(n);
        for (size_t n = whole.size() > 64 ? whole.size() - 64 : 0; n < whole.size(); ++n)
            lengths.insert(n);
    }
    return {lengths.begin(), lengths.end()};
}

// The text up to and with its last line end (what a cut text holds of whole lines).
inline std::string_view WholeLines(std::string_view text) {
    const size_t last = text.rfind('\n');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// `count` damaged copies of each kind, named by kind and position.
inline std::vector<std::pair<std::string, std::string>> DamagedCopies(const std::string &whole, size_t count = 16) {
    std::vector<std::pair<std::string, std::string>> copies;
    if (whole.empty())
        return copies;
    std::vector<size_t> lineStarts{0};
    for (size_t at = whole.find('\n'); at != std::string::npos && at + 1 < whole.size(); at = whole.find('\n', at + 1))
        lineStarts.push_back(at + 1);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = (whole.size() - 1) * (2 * k + 1) / (2 * count);
        const std::string where = " at " + std::to_string(at);
        for (const auto &[kind, byte] : {std::pair{"zero byte", '\0'}, std::pair{"high byte", '\xff'}}) {
            std::string copy = whole;
            copy[at] = byte;
            copies.emplace_back(kind + where, std::move(copy));
        }
        // The nearest digit at or after the position becomes a letter.
        const size_t digit = whole.find_first_of("0123456789", at);
        if (digit != std::string::npos) {
            std::string copy = whole;
            copy[digit] = 'X';
            copies.emplace_back("digit made a letter at " + std::to_string(digit), std::move(copy));
        }
        const size_t line = lineStarts[lineStarts.size() * k / count];
        const size_t lineEnd = std::min(whole.find('\n', line), whole.size() - 1) + 1;
        copies.emplace_back("line doubled at " + std::to_string(line),
                            whole.substr(0, lineEnd) + whole.substr(line, lineEnd - line) + whole.substr(lineEnd));
        copies.emplace_back("line dropped at " + std::to_string(line), whole.substr(0, line) + whole.substr(lineEnd));
        // A block of bytes from elsewhere in the file written over this place.
        std::string copy = whole;
        const size_t from = (at * 7 + 13) % whole.size();
        const size_t length = std::min({size_t(40), whole.size() - at, whole.size() - from});
        copy.replace(at, length, whole.substr(from, length));
        copies.emplace_back("bytes of " + std::to_string(from) + " over" + where, std::move(copy));
    }
    std::string joined = whole;
    std::erase(joined, '\n');
    copies.emplace_back("line ends lost", std::move(joined));
    return copies;
}

} // namespace cutcases
