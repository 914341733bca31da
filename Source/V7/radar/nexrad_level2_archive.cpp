// Archive II bytes to message stream: LDM bzip2 records, gzip whole files, uncompressed archives,
// and the record index (".raw.idx") that lets a growing volume decompress only its new records.
#include "nexrad_level2.h"

#include "core/byte_reader.h"
#include "core/globals_files.h"
#include "platform/os/thread_pool.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace nexrad_level2 {

namespace {

std::atomic<uint64_t> decompressedRecords{0};

// Decompression buffers kept for reuse: a record is decompressed into one of them and then copied
// to where the message stream keeps it, so that the decompressor writes into memory that is
// already mapped rather than faulting in fresh pages (which costs more than the copy, above all
// with several threads).
class ScratchPool {
public:
    TNEXRADLevel2Bytes Take() {
        std::lock_guard lock(mutex_);
        if (free_.empty())
            return {};
        TNEXRADLevel2Bytes b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    void Give(TNEXRADLevel2Bytes &&b) {
        std::lock_guard lock(mutex_);
        if (free_.size() < std::max(2u, std::thread::hardware_concurrency()) && b.capacity() <= (16u << 20))
            free_.push_back(std::move(b));
    }

private:
    std::mutex mutex_;
    std::vector<TNEXRADLevel2Bytes> free_;
};

ScratchPool &Scratch() {
    static ScratchPool pool;
    return pool;
}

constexpr size_t kLargePage = 2u << 20;
// Passes of at least this many records put them in one block, sized from the compressed bytes
// (address space only; a record that finds the block full gets a buffer of its own).
constexpr size_t kRecordsPerBlock = 8;
constexpr size_t kBlockBytesPerInputByte = 128;

// One block of address space for the decompressed records of a pass, handed out front to back.
// Its pages are asked to be large ones: mapping a volume's tens of megabytes page by page costs
// far more than decompressing it on some machines. The block is freed when the last record
// slice in it goes.
class RecordBlock {
public:
    explicit RecordBlock(size_t bytes) {
        bytes = (bytes + kLargePage - 1) & ~(kLargePage - 1);
        // Address space only, aligned to a large page; memory comes as slices are written.
        void *p = ::mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            return;
        auto *raw = static_cast<uint8_t *>(p);
        auto *aligned = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(raw) + kLargePage - 1) &
                                                    ~static_cast<uintptr_t>(kLargePage - 1));
        if (aligned > raw)
            ::munmap(raw, static_cast<size_t>(aligned - raw));
        if (const size_t tail = kLargePage - static_cast<size_t>(aligned - raw); tail > 0)
            ::munmap(aligned + bytes, tail);
        ::madvise(aligned, bytes, MADV_HUGEPAGE);
        base_ = aligned;
        size_ = bytes;
    }
    RecordBlock(const RecordBlock &) = delete;
    RecordBlock &operator=(const RecordBlock &) = delete;
    ~RecordBlock() {
        if (base_)
            ::munmap(base_, size_);
    }

    // Room for n bytes, or nullptr when the block is full.
    uint8_t *Take(size_t n) {
        if (!base_)
            return nullptr;
        const size_t rounded = (n + 63) & ~size_t{63};
        size_t at = used_.load(std::memory_order_relaxed);
        do {
            if (rounded > size_ - at)
                return nullptr;
        } while (!used_.compare_exchange_weak(at, at + rounded, std::memory_order_relaxed));
        return base_ + at;
    }
    // Gives back the address space after the last slice taken (whole large pages).
    void Trim() {
        if (!base_)
            return;
        const size_t keep = (used_.load() + kLargePage - 1) & ~(kLargePage - 1);
        if (keep < size_) {
            ::munmap(base_ + keep, size_ - keep);
            size_ = keep;
        }
        if (size_ == 0)
            base_ = nullptr;
    }

private:
    uint8_t *base_ = nullptr;
    size_t size_ = 0;
    std::atomic<size_t> used_{0};
};

bool DecompressBzip2Into(std::span<const uint8_t> input, TNEXRADLevel2Bytes &out, size_t cap);

// One bzip2 stream into a slice of `block` (when it has room) or into a buffer of its own.
bool DecompressBzip2Raw(std::span<const uint8_t> input, TNEXRADLevel2Bytes &out, size_t cap,
                        const std::shared_ptr<RecordBlock> &block = nullptr) {
    TNEXRADLevel2Bytes scratch = Scratch().Take();
    const bool ok = DecompressBzip2Into(input, scratch, cap);
    out.Release();
    if (ok && scratch.size() > 0) {
        if (uint8_t *slice = block ? block->Take(scratch.size()) : nullptr) {
            std::memcpy(slice, scratch.data(), scratch.size());
            out = TNEXRADLevel2Bytes(block, slice, scratch.size());
        } else if (out.Reserve(scratch.size())) {
            std::memcpy(out.data(), scratch.data(), scratch.size());
            out.SetSize(scratch.size());
        }
    }
    Scratch().Give(std::move(scratch));
    return ok && out.size() > 0;
}

bool DecompressBzip2Into(std::span<const uint8_t> input, TNEXRADLevel2Bytes &out, size_t cap) {
    out.SetSize(0);
    if (input.empty() || input.size() > UINT32_MAX)
        return false;
    // Radar records shrink about 10 to 30 times; room for 40 rarely needs a larger buffer.
    // (Reserved before the decompressor starts, so that a failure leaves nothing to release.)
    if (!out.Reserve(std::min(cap, input.size() * 40 + 65536)))
        return false;
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return false;
    s.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(input.data()));
    s.avail_in = static_cast<unsigned>(input.size());
    bool ok = false;
    while (true) {
        // Output beyond the cap is never written, whatever room the buffer has.
        const size_t room = std::min(out.capacity(), cap) - out.size();
        if (room == 0) {
            if (out.size() >= cap || !out.Reserve(std::min(cap, out.capacity() * 2)))
                break; // output over the cap
            continue;
        }
        s.next_out = reinterpret_cast<char *>(out.data() + out.size());
        s.avail_out = static_cast<unsigned>(std::min<size_t>(room, UINT32_MAX));
        const unsigned before = s.avail_out;
        const int ret = BZ2_bzDecompress(&s);
        out.SetSize(out.size() + (before - s.avail_out));
        if (ret == BZ_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != BZ_OK || (s.avail_out > 0 && s.avail_in == 0))
            break; // damaged, or the stream ends before its end marker
    }
    BZ2_bzDecompressEnd(&s);
    decompressedRecords.fetch_add(1, std::memory_order_relaxed);
    return ok && out.size() > 0;
}

std::string ReadWholeFile(const std::string &path, bool &ok) {
    ok = false;
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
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

bool ParseField(std::string_view text, int64_t &value) {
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

uint64_t DecompressedRecordCount() {
    return decompressedRecords.load(std::memory_order_relaxed);
}

bool DecompressBzip2(std::span<const uint8_t> input, std::vector<uint8_t> &output, size_t cap) {
    TNEXRADLevel2Bytes buf;
    bool ok = DecompressBzip2Raw(input, buf, cap);
    output.assign(buf.data(), buf.data() + buf.size());
    return ok;
}

TNEXRADLevel2Bytes InflateWhole(std::span<const uint8_t> input, size_t cap, TNEXRADLevel2Ending *ending) {
    TNEXRADLevel2Bytes buf;
    TNEXRADLevel2Ending end = TNEXRADLevel2Ending::Damaged;
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) { // gzip or zlib header, detected
        if (ending)
            *ending = end;
        return buf;
    }
    z.next_in = const_cast<Bytef *>(input.data());
    z.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), UINT32_MAX));
    size_t want = std::min(cap, input.size() * 8 + 65536);
    while (buf.Reserve(want)) {
        z.next_out = buf.data() + buf.size();
        z.avail_out = static_cast<uInt>(std::min<size_t>(buf.capacity() - buf.size(), UINT32_MAX));
        uInt before = z.avail_out;
        int ret = inflate(&z, Z_NO_FLUSH);
        buf.SetSize(buf.size() + (before - z.avail_out));
        if (ret == Z_STREAM_END) {
            end = TNEXRADLevel2Ending::Whole;
            break;
        }
        if (ret == Z_BUF_ERROR && z.avail_in == 0) {
            end = TNEXRADLevel2Ending::CutRecord; // the file ends inside the stream
            break;
        }
        if (ret != Z_OK)
            break; // the first error ends it: damaged
        if (z.avail_out == 0) {
            if (buf.capacity() >= cap)
                break; // output reached the cap: no real volume is this large
            want = std::min(cap, buf.capacity() * 2);
        } else if (z.avail_in == 0) {
            end = TNEXRADLevel2Ending::CutRecord;
            break;
        }
    }
    inflateEnd(&z);
    buf.ShrinkToFit();
    if (ending)
        *ending = end;
    return buf;
}

bool WaitForFileUnlocked(const std::string &path, int timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    while (!IsFileUnlocked(path)) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    return true;
}

void DeleteFileIfUnlocked(const std::string &path) {
    if (!path.empty() && IsFileUnlocked(path))
        ::unlink(path.c_str());
}

int64_t FileSize(const std::string &path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

void ParallelFor(size_t count, const std::function<void(size_t)> &body, unsigned threads) {
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, count));
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    // The helpers are tasks of the shared pool (starting threads anew for every loop costs more
    // than many a loop's work). The calling thread takes indices too, so the loop ends even when
    // every pool thread is busy elsewhere; a helper that starts after the last index was taken
    // leaves without touching the body, and the loop returns once every taken index is done.
    struct Loop {
        size_t count = 0;
        const std::function<void(size_t)> *body = nullptr;
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
        std::mutex errorLock;
        std::exception_ptr error;

        void Work() {
            size_t finished = 0;
            for (size_t i; (i = next.fetch_add(1)) < count; ++finished) {
                try {
                    (*body)(i);
                } catch (...) {
                    std::lock_guard lock(errorLock);
                    if (!error)
                        error = std::current_exception();
                }
            }
            if (finished > 0 && done.fetch_add(finished) + finished == count)
                done.notify_all();
        }
    };
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->body = &body;
    for (unsigned t = 1; t < threads; ++t)
        platform::os::TTask::Create([loop] { loop->Work(); })->Start();
    loop->Work();
    for (size_t d; (d = loop->done.load()) < count;)
        loop->done.wait(d);
    if (loop->error)
        std::rethrow_exception(loop->error);
}

} // namespace nexrad_level2

using namespace nexrad_level2;

// ---------------------------------------------------------------------------------------------
// Buffers and streams

TNEXRADLevel2Bytes::TNEXRADLevel2Bytes(std::span<const uint8_t> copyOf) {
    if (Reserve(copyOf.size()) && !copyOf.empty()) {
        std::memcpy(data_, copyOf.data(), copyOf.size());
        size_ = copyOf.size();
    }
}

TNEXRADLevel2Bytes::TNEXRADLevel2Bytes(std::shared_ptr<const void> owner, uint8_t *data, size_t size)
    : data_(data), size_(size), capacity_(size), owner_(std::move(owner)) {}

TNEXRADLevel2Bytes::TNEXRADLevel2Bytes(TNEXRADLevel2Bytes &&o) noexcept
    : data_(o.data_), size_(o.size_), capacity_(o.capacity_), owner_(std::move(o.owner_)) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
}

TNEXRADLevel2Bytes &TNEXRADLevel2Bytes::operator=(TNEXRADLevel2Bytes &&o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    std::swap(owner_, o.owner_);
    return *this;
}

TNEXRADLevel2Bytes::~TNEXRADLevel2Bytes() {
    Release();
}

bool TNEXRADLevel2Bytes::Reserve(size_t n) {
    if (n <= capacity_)
        return true;
    if (owner_) {
        // A slice of a shared block cannot grow where it is: its bytes move to a buffer of its own.
        auto *p = static_cast<uint8_t *>(std::malloc(n));
        if (!p)
            return false;
        std::memcpy(p, data_, size_);
        owner_.reset();
        data_ = p;
        capacity_ = n;
        return true;
    }
    void *p = std::realloc(data_, n);
    if (!p)
        return false;
    data_ = static_cast<uint8_t *>(p);
    capacity_ = n;
    return true;
}

void TNEXRADLevel2Bytes::ShrinkToFit() {
    if (size_ == capacity_ || owner_)
        return;
    if (size_ == 0) {
        Release();
        return;
    }
    if (void *p = std::realloc(data_, size_)) {
        data_ = static_cast<uint8_t *>(p);
        capacity_ = size_;
    }
}

void TNEXRADLevel2Bytes::Release() {
    if (owner_)
        owner_.reset();
    else
        std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

size_t TNEXRADLevel2Decompressed::size() const {
    size_t n = archiveForm ? 0 : 4;
    for (const auto &p : pieces)
        n += p.size();
    return n;
}

std::vector<uint8_t> TNEXRADLevel2Decompressed::Flatten() const {
    std::vector<uint8_t> out;
    out.reserve(size());
    if (!archiveForm)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(baseOffset >> (8 * i)));
    for (const auto &p : pieces)
        out.insert(out.end(), p.data(), p.data() + p.size());
    return out;
}

TNEXRADLevel2Decompressed TNEXRADLevel2Decompressed::FromFlat(std::span<const uint8_t> flat) {
    TNEXRADLevel2Decompressed d;
    d.archiveForm = IsArchiveIIVolumeHeader(flat);
    if (d.archiveForm) {
        d.ending = TNEXRADLevel2Ending::Whole;
        d.pieces.emplace_back(flat);
    } else {
        TByteReader r(flat);
        d.baseOffset = r.u32le();
        if (flat.size() > 4)
            d.pieces.emplace_back(flat.subspan(4));
    }
    return d;
}

bool TNEXRADLevel2MessageStream::PieceAt(int64_t offset, std::span<const uint8_t> &bytes, int64_t &start) const {
    if (offset < 0 || offset >= size_)
        return false;
    auto it =
        std::upper_bound(pieces_.begin(), pieces_.end(), offset, [](int64_t o, const Piece &p) { return o < p.start; });
    const Piece &p = *(it - 1);
    bytes = p.bytes.bytes().subspan(p.skip);
    start = p.start;
    return true;
}

void TNEXRADLevel2MessageStream::Append(TNEXRADLevel2Bytes &&bytes, size_t skip) {
    if (bytes.size() <= skip)
        return;
    const int64_t length = static_cast<int64_t>(bytes.size() - skip);
    pieces_.push_back({std::move(bytes), skip, size_});
    size_ += length;
}

void TNEXRADLevel2MessageStream::Clear() {
    pieces_.clear();
    pieces_.shrink_to_fit();
    size_ = 0;
}

std::vector<uint8_t> TNEXRADLevel2MessageStream::Flatten() const {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(size_));
    for (const auto &p : pieces_)
        out.insert(out.end(), p.bytes.data() + p.skip, p.bytes.data() + p.bytes.size());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Archive headers and decompression

bool ReadArchiveIIVolumeHeader(std::span<const uint8_t> bytes, TArchiveIIVolumeHeader &header) {
    TByteReader r(bytes);
    header.tape_filename = r.text(9);
    header.ext_num = r.text(3);
    header.date_julian = r.u32be();
    header.time_ms_mid = r.u32be();
    header.ICAO = r.text(4);
    return r.ok();
}

bool IsArchiveIIVolumeHeader(std::span<const uint8_t> bytes) {
    auto starts = [&](const char *tag, size_t n) {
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
                  static_cast<long long>(dataPos), static_cast<long long>(streamEnd), static_cast<long long>(length));
    return line;
}

// Frames the LDM records from pos on: a signed big-endian control word whose absolute value is the
// length, then that many bytes of bzip2 data. The sign marks no end: re-packed archives store it
// negative on records before the last, and the volume's end is its last radial's status. Says how
// the bytes ended.
TNEXRADLevel2Ending FrameRecords(std::span<const uint8_t> source, size_t pos, std::vector<LdmRecord> &records) {
    const size_t size = source.size();
    while (pos + 4 <= size) {
        const int64_t length = std::abs(int64_t{static_cast<int32_t>(TByteReader(source.subspan(pos, 4)).u32be())});
        if (length == 0 || pos + 4 >= size || static_cast<uint64_t>(length) > size - pos - 4)
            return TNEXRADLevel2Ending::CutRecord; // the record has not arrived whole
        records.push_back({pos + 4, static_cast<size_t>(length)});
        pos += 4 + static_cast<size_t>(length);
    }
    return pos == size ? TNEXRADLevel2Ending::Open : TNEXRADLevel2Ending::CutRecord;
}

// The first record start after the data at `from`: a length word followed by the signature that
// opens every bzip2 stream ("BZh", the block size digit, the first block's magic number). SIZE_MAX
// when there is none.
size_t NextRecordStart(std::span<const uint8_t> source, size_t from) {
    static const uint8_t magic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    for (size_t p = from + 1; p + 10 <= source.size(); ++p) {
        const void *b = std::memchr(source.data() + p, 'B', source.size() - 9 - p);
        if (!b)
            break;
        p = static_cast<size_t>(static_cast<const uint8_t *>(b) - source.data());
        if (p >= from + 4 && source[p + 1] == 'Z' && source[p + 2] == 'h' && source[p + 3] >= '1' &&
            source[p + 3] <= '9' && std::memcmp(source.data() + p + 4, magic, 6) == 0)
            return p - 4;
    }
    return SIZE_MAX;
}

} // namespace

std::optional<TNEXRADLevel2Decompressed> DecompressArchiveRecords(std::span<const uint8_t> source,
                                                                  const std::string &indexPath, bool resumeOnly,
                                                                  bool useIndex) {
    if (source.empty())
        return std::nullopt;
    TNEXRADLevel2Decompressed out;
    if (source.size() >= 3 && source[0] == 0x1F && source[1] == 0x8B && source[2] == 0x08) {
        out.archiveForm = true;
        out.pieces.push_back(InflateWhole(source, NEXRADLevel2MaxStreamBytes, &out.ending));
        return out;
    }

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
                if (eol == std::string_view::npos)
                    break; // a last line without its end was cut short by a program that ended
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

    TByteReader reader(source);
    reader.seek(pos);
    if (reader.has(4) && reader.u32be() == 0) {
        // Not LDM-compressed: the archive itself is the message stream (archive form).
        out.archiveForm = true;
        out.ending = TNEXRADLevel2Ending::Whole;
        out.pieces.emplace_back(source);
        return out;
    }

    // LDM records: a signed big-endian control word (its absolute value the length), then one
    // bzip2 stream. Frame them first, then decompress them side by side. A record that will not
    // decompress is damaged: the records after it are still read when a record start can be found
    // past it.
    out.baseOffset = static_cast<uint32_t>(base);
    std::string lines;
    int64_t end = base;
    int64_t count = q;
    std::atomic<size_t> produced{0};
    bool more = true;
    while (more) {
        more = false;
        std::vector<LdmRecord> records;
        TNEXRADLevel2Ending framed = FrameRecords(source, pos, records);
        std::vector<TNEXRADLevel2Bytes> decoded(records.size());
        std::vector<TNEXRADLevel2PieceMessages> read(records.size());
        std::vector<char> ok(records.size(), 0), overCap(records.size(), 0);
        // Many records (a whole volume, or a good part of one) share one block; the few records
        // of a growing volume's later passes get buffers of their own, so that no block stands
        // mostly empty for each of them.
        std::shared_ptr<RecordBlock> block;
        if (records.size() >= kRecordsPerBlock) {
            size_t input = 0;
            for (const auto &r : records)
                input += r.length;
            block =
                std::make_shared<RecordBlock>(std::min(NEXRADLevel2MaxStreamBytes, input * kBlockBytesPerInputByte));
        }
        // Longest records first, so that no long one starts last while the other cores stand idle.
        std::vector<size_t> order(records.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return records[a].length > records[b].length; });
        ParallelFor(records.size(), [&](size_t k) {
            const size_t i = order[k];
            // Output of the whole pass stays within the stream cap, whatever the records claim.
            if (produced.load(std::memory_order_relaxed) > NEXRADLevel2MaxStreamBytes) {
                overCap[i] = 1;
                return;
            }
            ok[i] = DecompressBzip2Raw(source.subspan(records[i].dataPos, records[i].length), decoded[i],
                                       NEXRADLevel2MaxRecordBytes, block);
            produced.fetch_add(decoded[i].size(), std::memory_order_relaxed);
            // Its messages are read at once, while the record is still in this core's cache.
            if (ok[i])
                ReadNEXRADLevel2PieceMessages(decoded[i].bytes(), 0, read[i]);
        });
        if (block)
            block->Trim();

        out.ending = framed;
        auto addLine = [&](size_t dataPos, size_t length) {
            ++count;
            if (indexInUse)
                lines += FormatIndexLine(count, static_cast<int64_t>(dataPos), end, static_cast<int64_t>(length));
        };
        for (size_t i = 0; i < records.size();) {
            if (ok[i] && static_cast<uint64_t>(end) + decoded[i].size() <= NEXRADLevel2MaxStreamBytes) {
                end += static_cast<int64_t>(decoded[i].size());
                out.pieces.push_back(std::move(decoded[i]));
                out.read.push_back(std::move(read[i]));
                addLine(records[i].dataPos, records[i].length);
                pos = records[i].dataPos + records[i].length;
                ++i;
                continue;
            }
            out.ending = TNEXRADLevel2Ending::Damaged;
            if (!ok[i] && !overCap[i]) {
                // Passed over only when a record start follows; otherwise the next pass tries it again.
                const size_t next = NextRecordStart(source, records[i].dataPos);
                if (next != SIZE_MAX) {
                    addLine(records[i].dataPos, next - records[i].dataPos);
                    ++out.skippedRecords;
                    pos = next;
                    // Framed right after all: go on with the records already decompressed.
                    auto at = std::find_if(records.begin() + static_cast<std::ptrdiff_t>(i) + 1, records.end(),
                                           [&](const LdmRecord &r) { return r.dataPos == next + 4; });
                    if (at != records.end()) {
                        i = static_cast<size_t>(at - records.begin());
                        out.ending = framed;
                        continue;
                    }
                    more = true;
                }
            }
            break;
        }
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
