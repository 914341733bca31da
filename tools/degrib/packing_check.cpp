#include "packing_check.h"

#include <bit>

namespace degrib {
namespace {

uint64_t BigEndian(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k)
        v = (v << 8) | p[k];
    return v;
}

uint64_t BytesForBits(uint64_t bits) {
    return bits / 8 + (bits % 8 != 0);
}

// Unsigned numbers of up to 32 bits packed one after the other from a byte boundary.
class BitReader {
public:
    BitReader(const uint8_t *data, uint64_t size) : data_(data), size_(size) {}
    bool Read(unsigned bits, uint64_t &value) {
        value = 0;
        if (bits > 32 || bits > size_ * 8 - position_)
            return false;
        for (unsigned k = 0; k < bits; ++k, ++position_)
            value = (value << 1) | ((data_[position_ / 8] >> (7 - position_ % 8)) & 1u);
        return true;
    }

private:
    const uint8_t *data_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// A section as it lies in the message: its bytes from its length field on.
struct Section {
    const uint8_t *bytes = nullptr;
    uint64_t length = 0;
};

std::string Text(uint64_t n) {
    return std::to_string(n);
}

// Complex packing (templates 5.2 and 5.3): NG groups, each with a reference value, a width and a
// length, then every group's values at its width. The groups must share out exactly the packed
// values, and all of it must lie inside the data section.
std::string CheckComplexPacking(const Section &s5, bool spatialDifferencing, uint64_t values, const uint8_t *data,
                                uint64_t dataSize) {
    const uint8_t *t = s5.bytes;
    const unsigned referenceBits = t[19];
    const uint64_t groups = BigEndian(t + 31, 4);
    const uint64_t widthReference = t[35];
    const unsigned widthBits = t[36];
    const uint64_t lengthReference = BigEndian(t + 37, 4);
    const uint64_t lengthIncrement = t[41];
    const uint64_t lastLength = BigEndian(t + 42, 4);
    const unsigned lengthBits = t[46];
    uint64_t offset = 0;
    if (spatialDifferencing) {
        const unsigned order = t[47];
        if (order != 1 && order != 2)
            return "spatial differencing of order " + Text(order) + " is not defined";
        // The first values and the overall minimum come before the groups.
        offset = (order + 1) * static_cast<uint64_t>(t[48]);
    }
    if (values == 0)
        return groups == 0 ? std::string() : Text(groups) + " groups share out no values";
    if (groups == 0 || groups > values)
        return Text(groups) + " groups cannot share out " + Text(values) + " values";
    if (widthBits > 32 || lengthBits > 32)
        return "group widths of " + Text(widthBits) + " bits and lengths of " + Text(lengthBits) +
               " bits cannot be read";
    const uint64_t widthsAt = offset + BytesForBits(groups * referenceBits);
    const uint64_t lengthsAt = widthsAt + BytesForBits(groups * widthBits);
    const uint64_t valuesAt = lengthsAt + BytesForBits(groups * lengthBits);
    if (valuesAt > dataSize)
        return "the data section holds " + Text(dataSize) + " bytes, the " + Text(groups) +
               " group descriptions need " + Text(valuesAt);
    BitReader widths(data + widthsAt, lengthsAt - widthsAt);
    BitReader lengths(data + lengthsAt, valuesAt - lengthsAt);
    const uint64_t available = (dataSize - valuesAt) * 8;
    uint64_t counted = 0, bits = 0;
    for (uint64_t g = 0; g < groups; ++g) {
        uint64_t w = 0, l = 0;
        widths.Read(widthBits, w);
        lengths.Read(lengthBits, l);
        const uint64_t width = widthReference + w;
        const uint64_t length = g + 1 == groups ? lastLength : lengthReference + l * lengthIncrement;
        if (length > values - counted)
            return "the group lengths add up to more than the " + Text(values) + " packed values";
        counted += length;
        if (width != 0 && length > (available - bits) / width)
            return "the data section holds " + Text(dataSize) + " bytes, too few for the group widths and lengths";
        bits += width * length;
    }
    if (counted != values)
        return "the group lengths add up to " + Text(counted) + " of the " + Text(values) + " packed values";
    return {};
}

// The packed values of one field against its data section.
std::string CheckPacking(const Section &s5, const Section &s7, uint64_t values) {
    const uint64_t template5 = BigEndian(s5.bytes + 9, 2);
    const uint8_t *data = s7.bytes + 5;
    const uint64_t dataSize = s7.length - 5;
    // Lengths of section 5 with the template's fixed part.
    uint64_t needed = 0;
    switch (template5) {
    case 0:
        needed = 21;
        break;
    case 2:
        needed = 47;
        break;
    case 3:
        needed = 49;
        break;
    case 4:
        needed = 12;
        break;
    case 42:
        needed = 25;
        break;
    default:
        return {};
    }
    if (s5.length < needed)
        return "section 5 is " + Text(s5.length) + " bytes long, its packing template needs " + Text(needed);
    if (template5 == 42) {
        // CCSDS compression: the decompressor divides by the block size and the reference sample
        // interval, and takes samples of at most 32 bits.
        const unsigned bits = s5.bytes[19], block = s5.bytes[22];
        const uint64_t interval = BigEndian(s5.bytes + 23, 2);
        if (bits > 32 || (block != 8 && block != 16 && block != 32 && block != 64) || interval == 0 || interval > 4096)
            return "CCSDS compression of " + Text(bits) + "-bit samples in blocks of " + Text(block) +
                   " with a reference interval of " + Text(interval) + " is not defined";
        return {};
    }
    if (template5 == 2 || template5 == 3)
        return CheckComplexPacking(s5, template5 == 3, values, data, dataSize);
    uint64_t bitsPerValue = 0;
    if (template5 == 0) {
        bitsPerValue = s5.bytes[19];
    } else {
        const unsigned precision = s5.bytes[11];
        if (precision < 1 || precision > 3)
            return "floating-point precision " + Text(precision) + " is not defined";
        bitsPerValue = 32u << (precision - 1);
    }
    const uint64_t packed = BytesForBits(values * bitsPerValue);
    if (packed > dataSize)
        return "the data section holds " + Text(dataSize) + " bytes, " + Text(values) + " values of " +
               Text(bitsPerValue) + " bits need " + Text(packed);
    return {};
}

} // namespace

std::vector<std::string> CheckGrib2Packing(const uint8_t *message, uint64_t length) {
    std::vector<std::string> fields;
    uint64_t points = 0;
    Section s5;
    // The bitmap in force: whether there is one and how many points it marks as present.
    bool bitmap = false, earlierBitmap = false;
    uint64_t present = 0, earlierPresent = 0;
    std::string bitmapProblem;
    uint64_t pos = 16;
    while (pos + 5 <= length && BigEndian(message + pos, 4) != 0x37373737) {
        const Section s{message + pos, BigEndian(message + pos, 4)};
        if (s.length < 5 || s.length > length - pos)
            break;
        switch (s.bytes[4]) {
        case 3:
            points = s.length >= 10 ? BigEndian(s.bytes + 6, 4) : 0;
            break;
        case 5:
            s5 = s;
            break;
        case 6: {
            const unsigned indicator = s.length >= 6 ? s.bytes[5] : 255;
            bitmapProblem.clear();
            bitmap = indicator != 255;
            if (indicator == 0) {
                const uint64_t bytes = BytesForBits(points);
                if (s.length - 6 < bytes) {
                    bitmapProblem =
                        "the bitmap holds " + Text((s.length - 6) * 8) + " bits for " + Text(points) + " grid points";
                    break;
                }
                present = 0;
                for (uint64_t k = 0; k < bytes; ++k) {
                    uint8_t b = s.bytes[6 + k];
                    if (k + 1 == bytes && points % 8 != 0)
                        b &= static_cast<uint8_t>(0xFF00u >> (points % 8));
                    present += static_cast<uint64_t>(std::popcount(b));
                }
                earlierBitmap = true;
                earlierPresent = present;
            } else if (indicator == 254) {
                if (!earlierBitmap)
                    bitmapProblem = "the field refers to an earlier bitmap the message does not hold";
                present = earlierPresent;
            } else if (indicator != 255) {
                bitmapProblem = "predefined bitmap " + Text(indicator) + " is not known";
            }
            break;
        }
        case 7: {
            std::string problem = bitmapProblem;
            if (problem.empty() && !s5.bytes)
                problem = "the data section has no section 5 before it";
            if (problem.empty()) {
                const uint64_t values = BigEndian(s5.bytes + 5, 4);
                const uint64_t expected = bitmap ? present : points;
                if (values != expected)
                    problem = "section 5 counts " + Text(values) + " packed values, " +
                              (bitmap ? "the bitmap marks " : "the grid has ") + Text(expected) + " points";
                else
                    problem = CheckPacking(s5, s, values);
            }
            fields.push_back(problem);
            break;
        }
        default:
            break;
        }
        pos += s.length;
    }
    return fields;
}

} // namespace degrib
