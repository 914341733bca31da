// Bounds-checked reading of binary records, big- or little-endian, and the little-endian writing
// of the record files the program keeps itself.
//
// Every decoder of files and network data reads through this class. A read past the end never
// touches memory outside the buffer: it yields zero and marks the reader failed, so a decoder
// can read a whole record and check `failed()` once before trusting the values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

class TByteReader {
public:
    TByteReader() = default;
    TByteReader(const void *data, size_t size) : data_(static_cast<const uint8_t *>(data)), size_(size) {}
    explicit TByteReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
    explicit TByteReader(std::string_view bytes) : TByteReader(bytes.data(), bytes.size()) {}

    size_t size() const { return size_; }
    size_t pos() const { return pos_; }
    size_t remaining() const { return pos_ <= size_ ? size_ - pos_ : 0; }
    bool failed() const { return failed_; }
    bool ok() const { return !failed_; }
    const uint8_t *data() const { return data_; }

    // Moves to an absolute offset; an offset past the end fails the reader.
    bool seek(size_t offset) {
        if (offset > size_) {
            failed_ = true;
            return false;
        }
        pos_ = offset;
        return true;
    }
    bool skip(size_t count) {
        if (count > remaining()) {
            failed_ = true;
            pos_ = size_;
            return false;
        }
        pos_ += count;
        return true;
    }
    // True when `count` more bytes can be read from the current position.
    bool has(size_t count) const { return count <= remaining(); }

    // A view of the next `count` bytes (empty and failed when fewer remain).
    std::span<const uint8_t> bytes(size_t count) {
        if (!has(count)) {
            failed_ = true;
            pos_ = size_;
            return {};
        }
        std::span<const uint8_t> out(data_ + pos_, count);
        pos_ += count;
        return out;
    }
    std::string text(size_t count) {
        auto b = bytes(count);
        return std::string(reinterpret_cast<const char *>(b.data()), b.size());
    }

    uint8_t u8() { return static_cast<uint8_t>(read<1, false>()); }
    int8_t i8() { return static_cast<int8_t>(u8()); }
    uint16_t u16be() { return static_cast<uint16_t>(read<2, true>()); }
    uint32_t u32be() { return static_cast<uint32_t>(read<4, true>()); }
    uint64_t u64be() { return read<8, true>(); }
    int16_t i16be() { return static_cast<int16_t>(u16be()); }
    int32_t i32be() { return static_cast<int32_t>(u32be()); }
    float f32be() { return bitsToFloat(u32be()); }
    uint16_t u16le() { return static_cast<uint16_t>(read<2, false>()); }
    uint32_t u32le() { return static_cast<uint32_t>(read<4, false>()); }
    uint64_t u64le() { return read<8, false>(); }
    int16_t i16le() { return static_cast<int16_t>(u16le()); }
    int32_t i32le() { return static_cast<int32_t>(u32le()); }
    float f32le() { return bitsToFloat(u32le()); }
    double f64le() {
        uint64_t bits = u64le();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    template <int N, bool BigEndian> uint64_t read() {
        if (!has(N)) {
            failed_ = true;
            pos_ = size_;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < N; ++i) {
            uint64_t b = data_[pos_ + i];
            v |= BigEndian ? b << (8 * (N - 1 - i)) : b << (8 * i);
        }
        pos_ += N;
        return v;
    }
    static float bitsToFloat(uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Little-endian writing of one field into a record buffer the caller has sized (records are written
// field by field, their padding left as the caller filled it).
namespace core {
inline void PutU16LE(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32LE(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64LE(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutF32LE(uint8_t *p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU32LE(p, bits);
}
inline void PutF64LE(uint8_t *p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU64LE(p, bits);
}
} // namespace core
