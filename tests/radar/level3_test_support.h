// Helpers of the Level III tests: fixture files and hand-made products.
#pragma once

#include "radar/nexrad_decode.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace level3_test {

inline std::filesystem::path FixtureDir() {
    return std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l3";
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> Fixture(const std::string &name) {
    return ReadBytes(FixtureDir() / name);
}

// Every product file of the fixture folder, as paths relative to it, in name order.
inline std::vector<std::string> AllFixtures() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(FixtureDir()))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), FixtureDir()).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// Big-endian writer for hand-made products.
struct TBytes {
    std::vector<uint8_t> b;
    TBytes &u8(int v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    TBytes &i16(int v) { return u8(v >> 8).u8(v); }
    TBytes &i32(int64_t v) { return i16(static_cast<int>(v >> 16)).i16(static_cast<int>(v & 0xFFFF)); }
    TBytes &text(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    TBytes &append(const std::vector<uint8_t> &more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

struct TProductSpec {
    int code = 94;
    int date = 18659; // 2021-01-31
    int time = 40096;
    int latitude = 41604;
    int longitude = -88085;
    int offsetSymbology = 60;
    int offsetGraphic = 0;
};

// WMO/AWIPS header, message header and product description block, followed by `data` (the
// product symbology block and whatever comes after it).
inline std::vector<uint8_t> MakeProduct(const TProductSpec &spec, const std::vector<uint8_t> &data) {
    TBytes p;
    p.text("SDUS53 KLOT 311106\r\r\nN0QLOT\r\r\n");
    p.i16(spec.code).i16(spec.date).i32(spec.time).i32(120 + static_cast<int64_t>(data.size())).i16(337).i16(0).i16(3);
    p.i16(-1).i32(spec.latitude).i32(spec.longitude).i16(760).i16(spec.code).i16(2).i16(35).i16(2580).i16(22);
    p.i16(spec.date).i32(spec.time).i16(spec.date).i32(spec.time).i16(0).i16(0).i16(1).i16(5);
    for (int i = 0; i < 16 + 7; ++i)
        p.i16(0);
    p.u8(1).u8(0).i32(spec.offsetSymbology).i32(spec.offsetGraphic).i32(0);
    return p.append(data).b;
}

// Product symbology block holding one layer with the given packets.
inline std::vector<uint8_t> SymbologyBlock(const std::vector<uint8_t> &packets) {
    TBytes s;
    s.i16(-1)
        .i16(1)
        .i32(16 + static_cast<int64_t>(packets.size()))
        .i16(1)
        .i16(-1)
        .i32(static_cast<int64_t>(packets.size()));
    return s.append(packets).b;
}

// Graphic alphanumeric block of one page of text packets.
inline std::vector<uint8_t> TextPage(const std::vector<std::string> &lines) {
    TBytes packets;
    for (const auto &line : lines)
        packets.i16(8).i16(6 + static_cast<int>(line.size())).i16(1).i16(0).i16(0).text(line);
    TBytes g;
    g.i16(-1).i16(2).i32(10 + 4 + static_cast<int64_t>(packets.b.size())).i16(1);
    g.i16(1).i16(static_cast<int>(packets.b.size()));
    return g.append(packets.b).b;
}

// A tabular product whose graphic alphanumeric block holds `lines`, decoded into a message.
inline TNEXRADLevel3Message TextProduct(int code, const std::vector<std::string> &lines) {
    TProductSpec spec;
    spec.code = code;
    spec.offsetSymbology = 0;
    spec.offsetGraphic = 60;
    TNEXRADLevel3Message m;
    ReadNEXRADLevel3Message(MakeProduct(spec, TextPage(lines)), m);
    return m;
}

} // namespace level3_test
