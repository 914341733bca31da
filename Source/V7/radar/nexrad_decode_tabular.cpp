// The tabular Level III products: storm tracking (58), hail index (59), tornado vortex signature
// (61) and mesocyclone detection (141) are read from the fixed-column text lines of their graphic
// alphanumeric pages; the melting layer (166) from its contours.
#include "radar/nexrad_decode.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <thread>

namespace {

using nexrad_l3::StormIndexCount;

// Characters `count` from the 1-based position `pos`, cut at the end of the line.
std::string_view Copy(std::string_view line, size_t pos, size_t count) {
    if (pos < 1 || pos > line.size())
        return {};
    return line.substr(pos - 1, count);
}

// Without leading and trailing blanks and control characters.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

std::string Without(std::string_view text, char c) {
    std::string out;
    for (char ch : text)
        if (ch != c)
            out += ch;
    return out;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// An integer field; a field that is not a number counts as missing.
std::optional<int> IntField(std::string_view text) {
    try {
        return AnsiStrToInt(text);
    } catch (const core::EConvertError &) {
        return std::nullopt;
    }
}

template <typename T> T Clamped(int value) {
    return static_cast<T>(std::clamp<int>(value, 0, std::numeric_limits<T>::max()));
}

// Rounds to the nearest integer, ties to even.
int RoundEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

struct TRadarPosition {
    T2DFloatPointSingle site;

    // The point at azimuth (degrees) and range (nautical miles) from the radar.
    T2DFloatPointSingle AzimuthRange(int azimuth, int rangeNm) const {
        T2DFloatPointSingle dest;
        GreatCircleDestination(site, dest, static_cast<float>(rangeNm * 1.852), static_cast<float>(azimuth));
        return dest;
    }
    // Sets the entry's position when both numbers were read.
    template <typename Entry> void Place(Entry &e, std::optional<int> azimuth, std::optional<int> rangeNm) const {
        if (!azimuth || !rangeNm)
            return;
        const auto p = AzimuthRange(*azimuth, *rangeNm);
        e.Longitude = p.X;
        e.Latitude = p.Y;
    }
};

TRadarPosition RadarOf(const TNEXRADLevel3Message &m) {
    return {Make2DFloatPointSingle(m.product_description.longitude / 1000.0, m.product_description.latitude / 1000.0)};
}

// Storm ids of a header row, by column: the storm index (or entry position) or -1 for none.
struct TColumnIds {
    std::vector<int> ids;
    bool Any() const {
        return std::any_of(ids.begin(), ids.end(), [](int id) { return id >= 0; });
    }
    int At(size_t column) const { return column < ids.size() ? ids[column] : -1; }
};

// The fixed-column layout of one product's table.
struct TTableLayout {
    std::array<std::string_view, 4> labels; // the header row's label first, found in the first 9 characters
    size_t idPos;                           // ids: 2 characters at idPos + step * c (1-based)
    size_t step;                            // column width
    std::array<size_t, 4> minLength; // by row kind: column c runs while the line is at least minLength + step * c long
};

// Walks the text lines of a table. `prepare` turns a text line into the line the columns are read
// from; header rows give the column ids to `onHeader` (which may change them), and every data
// column with an id goes to `onCell`(kind, line, column, id). Data rows before the first header
// row with an id are ignored.
template <typename Prepare, typename OnHeader, typename OnCell>
void WalkTable(const TNEXRADLevel3Message &m, const TTableLayout &layout, Prepare prepare, OnHeader onHeader,
               OnCell onCell) {
    TColumnIds header;
    for (const std::string &text : m.text_data) {
        if (text.size() <= 15)
            continue;
        const std::string prepared = prepare(text);
        const std::string_view line = prepared;
        const std::string_view head = line.substr(0, 9);
        const auto found = std::find_if(layout.labels.begin(), layout.labels.end(),
                                        [&](std::string_view label) { return Contains(head, label); });
        if (found == layout.labels.end())
            continue;
        const size_t kind = static_cast<size_t>(found - layout.labels.begin());
        if (kind == 0) {
            header.ids.clear();
            for (size_t c = 0; line.size() >= layout.minLength[0] + layout.step * c; ++c)
                header.ids.push_back(nexrad_l3::StormIndexOf(Copy(line, layout.idPos + layout.step * c, 2)));
            onHeader(header.ids);
            continue;
        }
        if (!header.Any())
            continue;
        for (size_t c = 0; line.size() >= layout.minLength[kind] + layout.step * c; ++c)
            if (const int id = header.At(c); id >= 0)
                onCell(kind, line, c, id);
    }
}

template <typename Entry> Entry *AllocateTable(TNEXRADLevel3NonRadialMessage &table, size_t count) {
    const size_t bytes = count * sizeof(Entry);
    table.decodedData = std::make_unique<uint8_t[]>(bytes); // zero-filled
    table.decodedDataLength = static_cast<int32_t>(bytes);
    return reinterpret_cast<Entry *>(table.decodedData.get());
}

// Marks the storms of a header row present in a table indexed by storm index.
template <typename Entry> auto MarkPresent(Entry *entries) {
    return [entries](std::vector<int> &ids) {
        for (int id : ids)
            if (id >= 0)
                entries[id].Present = true;
    };
}

std::string AsIs(const std::string &text) {
    return text;
}

// Azimuth in characters 1..3 and range in 5..7 of an 8-character "AAA/RRR" field.
std::optional<int> FieldAzimuth(std::string_view field) {
    return IntField(Copy(field, 1, 3));
}
std::optional<int> FieldRange(std::string_view field) {
    return IntField(Copy(field, 5, 3));
}

// Product 58: 10-character columns, lines as they are.
void DecodeStormTracking(const TNEXRADLevel3Message &m, TNEXRADLevel3NonRadialMessage &table) {
    auto *entries = AllocateTable<TNEXRADLevel3StormCellEntry>(table, StormIndexCount);
    const TRadarPosition radar = RadarOf(m);
    const TTableLayout layout{{"STORM ID", "AZ/RAN", "FCST MVT", "DBZM HGT"}, 18, 10, {20, 20, 20, 20}};
    // Cells whose position was read, and cells with a field that did not read (a damaged table).
    std::vector<bool> placed(StormIndexCount, false), damaged(StormIndexCount, false);
    WalkTable(m, layout, AsIs, MarkPresent(entries), [&](size_t kind, std::string_view line, size_t c, int storm) {
        auto &e = entries[storm];
        const std::string_view field = Copy(line, 12 + 10 * c, 8);
        const bool third = field.size() >= 3 && field[2] != ' ';
        if (kind == 1 && third) {
            const auto azimuth = FieldAzimuth(field), range = FieldRange(field);
            radar.Place(e, azimuth, range);
            placed[static_cast<size_t>(storm)] = azimuth && range;
        } else if (kind == 2 && Contains(field, "NEW")) {
            e.ForecastDirection = 65535;
            e.ForecastSpeed = 65535;
        } else if (kind == 2 && third) {
            // A movement is direction and speed together: half of it would send the forecast north or
            // keep it still.
            const auto direction = FieldAzimuth(field), speed = FieldRange(field);
            if (direction && speed) {
                e.ForecastDirection = Clamped<uint16_t>(*direction);
                e.ForecastSpeed = Clamped<uint16_t>(*speed);
            } else {
                damaged[static_cast<size_t>(storm)] = true;
            }
        } else if (kind == 3 && third) {
            if (const auto dbz = IntField(Copy(field, 1, 3)))
                e.MaxReflectivity = Clamped<uint8_t>(*dbz);
            if (const auto height = IntField(Without(Copy(field, 5, 4), '.')))
                e.MaxReflectivityHeight = Clamped<uint16_t>(*height);
        }
    });
    // A cell without a position that reads is left out: it has no place to be drawn.
    table.damagedEntries = 0;
    for (size_t storm = 0; storm < placed.size(); ++storm) {
        if (entries[storm].Present && !placed[storm]) {
            entries[storm].Present = false;
            damaged[storm] = true;
        }
        table.damagedEntries += damaged[storm] ? 1 : 0;
    }
}

// Product 59: each line loses its first character; 9-character columns.
void DecodeHailIndex(const TNEXRADLevel3Message &m, TNEXRADLevel3NonRadialMessage &table) {
    auto *entries = AllocateTable<TNEXRADLevel3HailEntry>(table, StormIndexCount);
    const TRadarPosition radar = RadarOf(m);
    const TTableLayout layout{{"STORM ID", "AZ/RAN", "POSH/POH", "MAX HAIL"}, 22, 9, {24, 24, 24, 24}};
    auto dropFirst = [](const std::string &text) { return text.substr(1); };
    WalkTable(m, layout, dropFirst, MarkPresent(entries), [&](size_t kind, std::string_view line, size_t c, int storm) {
        auto &e = entries[storm];
        const std::string_view field = Copy(line, 17 + 9 * c, 8);
        if (kind == 1 && field.size() >= 3 && field[2] != ' ') {
            radar.Place(e, FieldAzimuth(field), FieldRange(field));
        } else if (kind == 2 && field.size() >= 3 && field[2] >= '0' && field[2] <= '9') {
            if (const auto severe = FieldAzimuth(field))
                e.SevereHailProbability = Clamped<uint8_t>(*severe);
            if (const auto hail = FieldRange(field))
                e.HailProbability = Clamped<uint8_t>(*hail);
        } else if (kind == 3 && field.size() >= 4 && field[3] != ' ') {
            if (Contains(field, "<")) {
                e.MaxHailSize = 0;
            } else if (field == "UNKNOWN ") {
                e.MaxHailSize = 255;
            } else {
                // Only the first four characters count: "0.625" reads as 0.62.
                const std::string size = Without(field, '>');
                double inches = 0;
                e.MaxHailSize = TryAnsiStrToDouble(Trim(size).substr(0, 4), inches)
                                    ? Clamped<uint8_t>(RoundEven(inches / 0.25))
                                    : 0;
            }
        }
    });
}

// The trimmed integer of `count` characters at `pos`.
std::optional<int> TrimmedInt(std::string_view line, size_t pos, size_t count) {
    return IntField(Trim(Copy(line, pos, count)));
}

// Product 61: lines trimmed and rebuilt as one blank, the text and three blanks; a new entry
// for every detection, in table order.
void DecodeTornadoVortexSignature(const TNEXRADLevel3Message &m, TNEXRADLevel3NonRadialMessage &table) {
    const TRadarPosition radar = RadarOf(m);
    std::vector<TNEXRADLevel3TVSEntry> entries;
    const TTableLayout layout{{"TYPE STI", "AZ    RA", "LLDV  MD", "BASE DP"}, 19, 10, {18, 20, 16, 17}};
    auto prepare = [](const std::string &text) { return " " + std::string(Trim(text)) + "   "; };
    // The ids of a header row become the positions of new entries.
    auto onHeader = [&](std::vector<int> &ids) {
        for (int &id : ids) {
            if (id < 0)
                continue;
            TNEXRADLevel3TVSEntry e{};
            e.Present = true;
            e.StormIndex = static_cast<uint16_t>(id);
            id = static_cast<int>(entries.size());
            entries.push_back(e);
        }
    };
    WalkTable(m, layout, prepare, onHeader, [&](size_t kind, std::string_view line, size_t c, int index) {
        auto &e = entries[index];
        const size_t at = 12 + 10 * c;
        if (kind == 1) {
            radar.Place(e, TrimmedInt(line, at, 4),
                        line.size() >= 21 + 10 * c ? TrimmedInt(line, at + 6, 3) : std::nullopt);
        } else if (kind == 2) {
            const auto lowLevel = TrimmedInt(line, at, 4);
            if (!lowLevel)
                return;
            e.LowLevelDeltaV = Clamped<uint16_t>(*lowLevel);
            if (line.size() >= 22 + 10 * c)
                if (const auto maxDelta = TrimmedInt(line, at + 6, 4))
                    e.MaxDeltaV = Clamped<uint16_t>(*maxDelta);
        } else {
            const std::string_view field = Copy(line, at, 5);
            if (Contains(field, "<"))
                e.BaseBelowLowest = true;
            const std::string base = Without(field, '<');
            double kft = 0;
            if (TryAnsiStrToDouble(Trim(base), kft))
                e.BaseHeight = Clamped<uint16_t>(RoundEven(kft * 10));
            if (line.size() >= 22 + 10 * c) {
                const std::string_view depth = Copy(line, at + 5, 5);
                e.DepthText[0] = static_cast<uint8_t>(depth.size());
                std::memcpy(e.DepthText + 1, depth.data(), depth.size());
            }
        }
    });
    auto *out = AllocateTable<TNEXRADLevel3TVSEntry>(table, entries.size());
    std::copy(entries.begin(), entries.end(), out);
}

// Product 141: lines trimmed and rebuilt behind one blank. A storm may have several circulations,
// listed strongest first; its entry keeps the strongest (the highest rank, the first listed of
// equal ranks).
void DecodeMesocyclones(const TNEXRADLevel3Message &m, TNEXRADLevel3NonRadialMessage &table) {
    const TRadarPosition radar = RadarOf(m);
    // Every circulation of the product, in table order, with the storm it belongs to.
    std::vector<TNEXRADLevel3MesocycloneEntry> circulations;
    std::vector<int> storms;
    const TTableLayout layout{{"CIR STMI", "AZ    RA", "SR   LLR", "BASE DP"}, 19, 10, {18, 20, 16, 17}};
    auto prepare = [](const std::string &text) { return " " + std::string(Trim(text)); };
    // The ids of a header row become the positions of new circulations.
    auto onHeader = [&](std::vector<int> &ids) {
        for (int &id : ids) {
            if (id < 0)
                continue;
            TNEXRADLevel3MesocycloneEntry e{};
            e.Present = true;
            storms.push_back(id);
            id = static_cast<int>(circulations.size());
            circulations.push_back(e);
        }
    };
    WalkTable(m, layout, prepare, onHeader, [&](size_t kind, std::string_view line, size_t c, int index) {
        auto &e = circulations[size_t(index)];
        const size_t at = 12 + 10 * c;
        if (kind == 1) {
            radar.Place(e, TrimmedInt(line, at, 4), TrimmedInt(line, at + 6, 3));
        } else if (kind == 2) {
            // The rank may carry a trailing "L" or "S".
            const std::string_view field = Trim(Copy(line, at, 4));
            const auto rank = IntField(Without(field, Contains(field, "L") ? 'L' : 'S'));
            if (!rank)
                return;
            e.StrengthRank = Clamped<uint8_t>(*rank);
            // Read whenever the line reaches the field: these lines lose their trailing blanks, so
            // the last column's rotation ends the line.
            if (line.size() >= 18 + 10 * c)
                if (const auto rotation = TrimmedInt(line, at + 6, 4))
                    e.LowLevelRotation = Clamped<uint8_t>(*rotation);
        } else {
            const std::string_view base = Copy(line, at, 5);
            const auto baseKft = IntField(Trim(Without(base, '<')));
            if (!baseKft)
                return;
            e.BaseHeight = Clamped<uint8_t>(*baseKft);
            e.BaseBelowLowest = Contains(base, "<");
            const std::string_view depth = Trim(Copy(line, at + 6, 4));
            if (const auto kft = IntField(Without(depth, '>'))) {
                e.Depth = Clamped<uint8_t>(*kft);
                e.DepthAboveHighest = Contains(depth, ">");
            }
        }
    });
    auto *entries = AllocateTable<TNEXRADLevel3MesocycloneEntry>(table, StormIndexCount);
    for (size_t i = 0; i < circulations.size(); ++i) {
        TNEXRADLevel3MesocycloneEntry &kept = entries[storms[i]];
        if (!kept.Present || circulations[i].StrengthRank > kept.StrengthRank)
            kept = circulations[i];
    }
}

// Product 166: each contour becomes a closed ring of 360 points that starts at the point whose
// bearing from the radar is closest to north.
void DecodeMeltingLayer(const TNEXRADLevel3Message &m, TNEXRADLevel3NonRadialMessage &table) {
    auto *entries = AllocateTable<TNEXRADLevel3MeltingLayerEntry>(table, 4);
    const TRadarPosition radar = RadarOf(m);
    for (const auto &contour : m.contour_data) {
        if (contour.code < 0 || contour.code > 3)
            continue;
        T2DFloatPointSingle ring[360];
        int start = 0;
        double best = 180;
        for (int k = 0; k < 360; ++k) {
            const float i = contour.data[2 * k] / 4.0f;     // km east
            const float j = contour.data[2 * k + 1] / 4.0f; // km north
            T2DFloatPointSingle north;
            GreatCircleDestination(radar.site, north, j, 0);
            GreatCircleDestination(north, ring[k], i, 90);
            if (j > 0) {
                const double angle = std::fabs(std::atan(i / j)) * 180.0 / std::numbers::pi;
                if (angle < best) {
                    best = angle;
                    start = k;
                }
            }
        }
        // Modulus 359: point 359 is left out and the last point repeats the first.
        for (int k = 0; k < 360; ++k)
            entries[contour.code].Points[k] = ring[(start + k) % 359];
    }
}

template <typename Entry> const Entry *EntryAt(const TNEXRADLevel3NonRadialMessage &table, uint8_t code, int index) {
    if (!table.dataSafe.load(std::memory_order_acquire) || table.code != code || !table.decodedData || index < 0)
        return nullptr;
    if (static_cast<size_t>(index + 1) * sizeof(Entry) > static_cast<size_t>(table.decodedDataLength))
        return nullptr;
    return reinterpret_cast<const Entry *>(table.decodedData.get()) + index;
}

} // namespace

namespace nexrad_l3 {

std::string StormIdText(int stormIndex) {
    if (stormIndex < 0 || stormIndex >= StormIndexCount)
        return {};
    return {static_cast<char>('A' + stormIndex / 10), static_cast<char>('0' + stormIndex % 10)};
}

int StormIndexOf(std::string_view id) {
    if (id.size() != 2 || id[0] < 'A' || id[0] > 'Z' || id[1] < '0' || id[1] > '9')
        return -1;
    return (id[0] - 'A') * 10 + (id[1] - '0');
}

int TVSEntryCount(const TNEXRADLevel3NonRadialMessage &table) {
    return table.dataSafe.load(std::memory_order_acquire) && table.code == 61
               ? table.decodedDataLength / static_cast<int>(sizeof(TNEXRADLevel3TVSEntry))
               : 0;
}

} // namespace nexrad_l3

bool DecodeNEXRADLevel3TabularProduct(const TNEXRADLevel3Message &message, TNEXRADLevel3NonRadialMessage &table) {
    const int code = message.message_header.code;
    if (code == 166 ? message.contour_data.empty() : message.text_data.empty())
        return false;
    table.decodedData.reset();
    table.decodedDataLength = 0;
    table.dataSafe.store(false, std::memory_order_release);
    table.timestamp = message.timestamp;
    table.code = static_cast<uint8_t>(code & 0xFF);
    switch (code) {
    case 58:
        DecodeStormTracking(message, table);
        break;
    case 59:
        DecodeHailIndex(message, table);
        break;
    case 61:
        DecodeTornadoVortexSignature(message, table);
        break;
    case 141:
        DecodeMesocyclones(message, table);
        break;
    case 166:
        DecodeMeltingLayer(message, table);
        break;
    default:
        return false;
    }
    table.dataSafe.store(true, std::memory_order_release);
    return true;
}

const TNEXRADLevel3StormCellEntry *GetNEXRADLevel3StormCellEntry(const TNEXRADLevel3NonRadialMessage &table,
                                                                 int stormIndex) {
    return EntryAt<TNEXRADLevel3StormCellEntry>(table, 58, stormIndex);
}

const TNEXRADLevel3HailEntry *GetNEXRADLevel3HailEntry(const TNEXRADLevel3NonRadialMessage &table, int stormIndex) {
    return EntryAt<TNEXRADLevel3HailEntry>(table, 59, stormIndex);
}

const TNEXRADLevel3MesocycloneEntry *GetNEXRADLevel3MesocycloneEntry(const TNEXRADLevel3NonRadialMessage &table,
                                                                     int stormIndex) {
    return EntryAt<TNEXRADLevel3MesocycloneEntry>(table, 141, stormIndex);
}

const TNEXRADLevel3TVSEntry *GetNEXRADLevel3TVSEntry(const TNEXRADLevel3NonRadialMessage &table, int entryIndex) {
    return EntryAt<TNEXRADLevel3TVSEntry>(table, 61, entryIndex);
}

const TNEXRADLevel3MeltingLayerEntry *GetNEXRADLevel3MeltingLayerEntry(const TNEXRADLevel3NonRadialMessage &table,
                                                                       int contourCode) {
    return EntryAt<TNEXRADLevel3MeltingLayerEntry>(table, 166, contourCode);
}

bool FreeNEXRADLevel3NonRadialMessage(TNEXRADLevel3NonRadialMessage &table) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (table.readLockFlag.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    table.dataSafe.store(false, std::memory_order_release);
    table.decodedData.reset();
    table.decodedDataLength = 0;
    table.timestamp = 0;
    table.code = 0;
    return true;
}
