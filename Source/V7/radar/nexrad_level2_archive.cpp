// Archive II bytes to message stream: LDM bzip2 records, gzip whole files, uncompressed archives,
// and the record index (".raw.idx") that lets a growing volume decompress only its new records.
#include "nexrad_level2.h"

#include "core/byte_reader.h"
#include "core/globals_files.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace nexrad_level2 {

namespace {

std::atomic<uint64_t> decompressedRecords{0};

// A growable byte buffer that does not zero its contents; large blocks grow by remapping.
struct RawBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    RawBuffer() = default;
    RawBuffer(const RawBuffer&) = delete;
    RawBuffer& operator=(const RawBuffer&) = delete;
    RawBuffer(RawBuffer&& o) noexcept : data(o.data), size(o.size), capacity(o.capacity) { o.data = nullptr; }
    RawBuffer& operator=(RawBuffer&& o) noexcept {
        std::swap(data, o.data);
        std::swap(size, o.size);
        std::swap(capacity, o.capacity);
        return *this;
    }
    ~RawBuffer() { std::free(data); }

    bool Reserve(size_t n) {
        if (n <= capacity)
            return true;
        void* p = std::realloc(data, n);
        if (!p)
            return false;
        data = static_cast<uint8_t*>(p);
        capacity = n;
        return true;
    }
    void Release() {
        std::free(data);
        data = nullptr;
        size = capacity = 0;
    }
};

bool DecompressBzip2Raw(std::span<const uint8_t> input, RawBuffer& out, size_t cap) {
    out.size = 0;
    if (input.empty() || input.size() > UINT32_MAX)
        return false;
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return false;
    s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(input.data()));
    s.avail_in = static_cast<unsigned>(input.size());
    bool ok = false;
    size_t want = std::min(cap, input.size() * 12 + 65536);
    while (out.Reserve(want)) {
        s.next_out = reinterpret_cast<char*>(out.data + out.size);
        s.avail_out = static_cast<unsigned>(std::min<size_t>(out.capacity - out.size, UINT32_MAX));
        unsigned before = s.avail_out;
        int ret = BZ2_bzDecompress(&s);
        out.size += before - s.avail_out;
        if (ret == BZ_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != BZ_OK)
            break;
        if (s.avail_out == 0) {
            if (out.capacity >= cap)
                break; // output over the cap
            want = std::min(cap, out.capacity * 2);
        } else if (s.avail_in == 0) {
            break; // the stream ends before its end marker
        }
    }
    BZ2_bzDecompressEnd(&s);
    decompressedRecords.fetch_add(1, std::memory_order_relaxed);
    return ok && out.size > 0;
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
    ok = false;
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    ok = !std::ferror(f);
    std::fclose(f);
    return text;
}

bool ParseField(std::string_view text, int64_t& value) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    if (text.empty())
        return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && p == text.data() + text.size();
}

} // namespace

uint64_t DecompressedRecordCount() { return decompressedRecords.load(std::memory_order_relaxed); }

bool DecompressBzip2(std::span<const uint8_t> input, std::vector<uint8_t>& output, size_t cap) {
    RawBuffer buf;
    bool ok = DecompressBzip2Raw(input, buf, cap);
    output.assign(buf.data, buf.data + buf.size);
    return ok;
}

std::vector<uint8_t> InflateWhole(std::span<const uint8_t> input, size_t cap) {
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) // gzip or zlib header, detected
        return out;
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), UINT32_MAX));
    RawBuffer buf;
    size_t want = std::min(cap, input.size() * 6 + 65536);
    while (buf.Reserve(want)) {
        z.next_out = buf.data + buf.size;
        z.avail_out = static_cast<uInt>(std::min<size_t>(buf.capacity - buf.size, UINT32_MAX));
        uInt before = z.avail_out;
        int ret = inflate(&z, Z_NO_FLUSH);
        buf.size += before - z.avail_out;
        if (ret != Z_OK)
            break; // the end, or an error: what was produced is kept
        if (z.avail_out == 0) {
            if (buf.capacity >= cap)
                break;
            want = std::min(cap, buf.capacity * 2);
        } else if (z.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&z);
    out.reserve(buf.size);
    out.insert(out.end(), buf.data, buf.data + buf.size);
    return out;
}

bool WaitForFileUnlocked(const std::string& path, int timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    while (!IsFileUnlocked(path)) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    return true;
}

void DeleteFileIfUnlocked(const std::string& path) {
    if (!path.empty() && IsFileUnlocked(path))
        ::unlink(path.c_str());
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

void ParallelFor(size_t count, const std::function<void(size_t)>& body, unsigned threads) {
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, count));
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;)
            body(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
}

} // namespace nexrad_level2

using namespace nexrad_level2;

bool ReadArchiveIIVolumeHeader(std::span<const uint8_t> bytes, TArchiveIIVolumeHeader& header) {
    TByteReader r(bytes);
    header.tape_filename = r.text(9);
    header.ext_num = r.text(3);
    header.date_julian = r.u32be();
    header.time_ms_mid = r.u32be();
    header.ICAO = r.text(4);
    return r.ok();
}

bool IsArchiveIIVolumeHeader(std::span<const uint8_t> bytes) {
    auto starts = [&](const char* tag, size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), tag, n) == 0;
    };
    return starts("AR2V", 4) || starts("ARCHIVE2", 8);
}

namespace {

struct LdmRecord {
    size_t dataPos = 0; // first byte of the bzip2 data
    size_t length = 0;
};

// The record index's last line: record count, data offset, stream end offset, length.
struct IndexLine {
    int64_t count = 0, dataPos = 0, streamEnd = 0, length = 0;
};

std::string FormatIndexLine(int64_t count, int64_t dataPos, int64_t streamEnd, int64_t length) {
    char line[80];
    std::snprintf(line, sizeof line, "%03lld,%09lld,%09lld,%lld\r\n", static_cast<long long>(count),
                  static_cast<long long>(dataPos), static_cast<long long>(streamEnd),
                  static_cast<long long>(length));
    return line;
}

} // namespace

std::optional<std::vector<uint8_t>> DecompressArchiveRecords(std::span<const uint8_t> source,
                                                             const std::string& indexPath, bool resumeOnly,
                                                             bool useIndex) {
    if (source.empty())
        return std::nullopt;
    if (source.size() >= 3 && source[0] == 0x1F && source[1] == 0x8B && source[2] == 0x08)
        return InflateWhole(source, NEXRADLevel2MaxStreamBytes);

    const size_t size = source.size();
    size_t pos = NEXRADLevel2VolumeHeaderSize;
    int64_t q = 0;
    int64_t base = 0;
    bool indexInUse = useIndex && !indexPath.empty();

    if (indexInUse && FileSize(indexPath) >= 0) {
        WaitForFileUnlocked(indexPath, 1000);
        bool readOk = false;
        std::string text = ReadWholeFile(indexPath, readOk);
        if (!readOk) {
            indexInUse = false;
        } else {
            std::string_view last;
            std::string_view rest(text);
            while (!rest.empty()) {
                size_t eol = rest.find('\n');
                std::string_view line = rest.substr(0, eol);
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                if (!line.empty())
                    last = line;
                rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
            }
            // Fixed columns: 1-3 count, 5-13 data offset, 15-23 stream end, 25- length.
            IndexLine l;
            if (last.size() >= 13 && ParseField(last.substr(0, 3), l.count) &&
                ParseField(last.substr(4, 9), l.dataPos)) {
                q = l.count;
                if (l.dataPos >= 0 && static_cast<uint64_t>(l.dataPos) <= size) {
                    pos = static_cast<size_t>(l.dataPos);
                    if (last.size() >= 25 && ParseField(last.substr(14, 9), l.streamEnd) &&
                        ParseField(last.substr(24), l.length)) {
                        base = l.streamEnd;
                        if (l.length >= 0 && static_cast<uint64_t>(l.dataPos + l.length) <= size)
                            pos = static_cast<size_t>(l.dataPos + l.length);
                    }
                }
            }
        }
    } else if (indexInUse) {
        if (resumeOnly) {
            indexInUse = false;
        } else {
            int fd = ::open(indexPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                indexInUse = false;
            else
                ::close(fd);
        }
    }
    if (resumeOnly && !indexInUse)
        return std::nullopt;

    std::vector<uint8_t> out;
    TByteReader reader(source);
    reader.seek(pos);
    if (reader.has(4) && reader.u32be() == 0) {
        // Not LDM-compressed: the archive itself is the message stream (archive form).
        out.reserve(size);
        out.insert(out.end(), source.begin(), source.end());
        return out;
    }

    // LDM records: a signed big-endian length (negative on the volume's last record), then one
    // bzip2 stream. Frame them first, then decompress them side by side.
    std::vector<LdmRecord> records;
    while (pos + 4 <= size) {
        int64_t length = static_cast<int32_t>(TByteReader(source.subspan(pos, 4)).u32be());
        pos += 4;
        bool last = length < 0;
        if (last)
            length = -length;
        if (pos >= size || static_cast<uint64_t>(length) > size || pos + static_cast<size_t>(length) > size)
            break; // the record has not arrived whole
        records.push_back({pos, static_cast<size_t>(length)});
        pos += static_cast<size_t>(length);
        if (last)
            break;
    }

    std::vector<RawBuffer> decoded(records.size());
    std::vector<char> ok(records.size(), 0);
    ParallelFor(records.size(), [&](size_t i) {
        ok[i] = DecompressBzip2Raw(source.subspan(records[i].dataPos, records[i].length), decoded[i],
                                   NEXRADLevel2MaxRecordBytes);
    });

    // Records are kept in order up to the first that failed; it is tried again by the next pass.
    size_t kept = 0, total = 0;
    while (kept < records.size() && ok[kept] && base + total + decoded[kept].size <= NEXRADLevel2MaxStreamBytes)
        total += decoded[kept++].size;

    out.reserve(4 + total);
    uint32_t baseWord = static_cast<uint32_t>(base);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(baseWord >> (8 * i)));
    std::string lines;
    for (size_t i = 0; i < kept; ++i) {
        out.insert(out.end(), decoded[i].data, decoded[i].data + decoded[i].size);
        decoded[i].Release();
        if (indexInUse)
            lines += FormatIndexLine(q + static_cast<int64_t>(i) + 1, static_cast<int64_t>(records[i].dataPos),
                                     static_cast<int64_t>(out.size()) + base - 4,
                                     static_cast<int64_t>(records[i].length));
    }
    if (indexInUse && !lines.empty()) {
        int fd = ::open(indexPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            size_t written = 0;
            while (written < lines.size()) {
                ssize_t n = ::write(fd, lines.data() + written, lines.size() - written);
                if (n <= 0)
                    break;
                written += static_cast<size_t>(n);
            }
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }
    return out;
}
