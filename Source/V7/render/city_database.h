// The city database: fixed 64-byte label records in the data folder's geodata folder, read into
// CityLabels (the user's edited copy first), the older 56-byte file converted once, and the two
// label sets the city-label placement thread fills for the renderer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One city label as the database stores it (little-endian, 64 bytes).
struct TCityLabel {
    // Short string: a length byte, then up to 43 characters. Byte 40 doubles as the label kind
    // (9: always placed within its zoom range).
    uint8_t name[44] = {};
    float x = 0; // longitude, degrees
    float y = 0; // latitude, degrees
    int32_t population = 0;
    float zoom1 = 0, zoom2 = 0; // zoom limits (camera ZPos values; 0 = none)

    // The name's characters; a length byte above 43 counts as 43.
    std::string Name() const;
    // Stores up to 43 characters (the bytes after them are zeroed; the kind byte is kept when the
    // name is shorter than 40 characters).
    void SetName(std::string_view text);
    uint8_t Kind() const { return name[40]; }
    // Whether the label is placed regardless of the placement rules at the given zoom.
    bool AlwaysOn(double zPos) const;
    // The same at the current camera's zoom.
    static bool AlwaysOn(const TCityLabel &label);
};
static_assert(sizeof(TCityLabel) == 64);

// One of the two city label sets the placement thread fills alternately (CityLabelBufferIndex
// names the one to draw): the labels placed, per label a new-label flag (cleared when its fade-in
// completes) and the tick its fade-in started.
struct TCityLabelArray {
    std::vector<const TCityLabel *> pLabels;
    std::vector<uint8_t> bounds;
    std::vector<uint32_t> alphaCount;
    // The table pLabels points into, held so the names stay valid while the set is drawn or read
    // even after a load has replaced the table.
    std::shared_ptr<const std::vector<TCityLabel>> table;
};
extern std::array<TCityLabelArray, 2> CityLabelSets;

extern std::vector<TCityLabel> CityLabels;
// Set while a load runs; the placement thread waits meanwhile.
extern std::atomic<bool> CityDatabaseLoading;
// The table as the last load left it, shared by every reader on any thread. A load publishes a new
// table and never changes one it has published.
std::shared_ptr<const std::vector<TCityLabel>> CityLabelTable();

// Never raises; without a readable file CityLabels stays empty.
void LoadCityDatabase();
// Writes the records, in order, replacing the file (empty fileName: geodata/CityDBV2Edit.dat in the
// data folder). The file is written beside and renamed into place, so a failed write leaves the old
// file whole. Raises core::EFileError.
void SaveCityDatabase(const std::vector<TCityLabel> &labels, const std::string &fileName);

namespace render {
// Records of the current layout from file bytes (a trailing partial record is ignored).
std::vector<TCityLabel> ParseCityRecords(std::string_view bytes);
// Records of the older 56-byte layout, names cut to 40 characters, no zoom limits.
std::vector<TCityLabel> ParseLegacyCityRecords(std::string_view bytes);
// The geodata folder of the data folder, with a trailing "/".
std::string GeodataFolder();
} // namespace render
