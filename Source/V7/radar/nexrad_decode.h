// NEXRAD Level III product files: the message header, the General Status Message or the product
// description block, the first data packet of the product symbology block (digital radial 16,
// run-length radial AF1F, raster BA07/BA0F, or the melting-layer chain of 0802/0E03 packets), and
// the text lines of the graphic alphanumeric block of the tabular products 58, 59, 61 and 141.
// The tabular products and the melting layer are then turned into flat entry tables.
//
// Decoding is a pure function of the bytes: every length and offset read from the file is checked
// against the data, decompression is capped, and a product that cannot be decoded completely is
// reported as a failure with whatever headers were read kept in the message.
#pragma once

#include "core/globals.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Blocks of the file, as read and converted from big-endian

struct TNEXRADLevel3MessageHeaderBlock {
    int16_t code = 0;   // message code: the product code, or 2 for the General Status Message
    int16_t date = 0;   // days since 1 January 1970, that day counting as 1
    int32_t time = 0;   // seconds after midnight UTC
    int32_t length = 0; // message length in bytes
    int16_t source = 0;
    int16_t dest = 0;
    int16_t nblocks = 0;
};

struct TNEXRADLevel3GeneralStatusMessageBlockSupplementalVCPData {
    uint16_t bits = 0;
    bool Bit(int n) const { return n >= 0 && n < 16 && ((bits >> n) & 1) != 0; }
};

// Halfwords 10 to 58 of the General Status Message.
struct TNEXRADLevel3GeneralStatusMessageBlock {
    int16_t halfwords10_13[4] = {};
    int16_t vcp = 0;
    // Halfword 15 is the number of elevation cuts; 16..35 the angles of cuts 1..20 and 55..57 those
    // of cuts 21..23, in tenths of a degree.
    int16_t halfwords15_57[43] = {};
    TNEXRADLevel3GeneralStatusMessageBlockSupplementalVCPData supp_data;

    int CutCount() const { return halfwords15_57[0]; }
    // Angle of cut 1..23 in tenths of a degree; 0 for a cut number outside that range.
    int16_t CutAngle(int cut) const;
};

struct TNEXRADLevel3ProductDescriptionBlock {
    int16_t divider = 0;
    int32_t latitude = 0;  // thousandths of a degree
    int32_t longitude = 0; // thousandths of a degree
    int16_t height = 0;
    int16_t product_code = 0;
    int16_t operational_mode = 0;
    int16_t vcp = 0;
    int16_t sequence_num = 0;
    int16_t vol_scan_num = 0;
    int16_t vol_scan_date = 0;
    int32_t vol_scan_time = 0;
    int16_t product_date = 0;
    int32_t product_time = 0;
    int16_t halfwords_27 = 0;
    int16_t halfwords_28 = 0;
    int16_t elevation_num = 0;
    int16_t halfwords_30 = 0;        // elevation angle in tenths of a degree for elevation products
    int16_t threshold_data[16] = {}; // halfwords 31..46
    int16_t halfwords_47_53[7] = {}; // product-dependent; storm-relative velocity: 51 speed, 52 direction
    uint8_t version = 0;
    uint8_t spot_blank = 0;
    int32_t offset_symbology = 0; // halfword offsets from the start of the message header
    int32_t offset_graphic = 0;
    int32_t offset_tabular = 0;
};

struct TNEXRADLevel3ProductSymbologyBlock {
    int16_t divider = 0;
    int16_t id = 0;
    int32_t block_length = 0;
    int16_t layers = 0;
    int16_t layer_divider = 0;
    int32_t layer_length = 0;
};

struct TNEXRADLevel3RadialPacketHeader {
    int16_t packet_code = 0;
    int16_t first_bin = 0;
    int16_t nbins = 0;
    int16_t i_sweep_center = 0;
    int16_t j_sweep_center = 0;
    int16_t range_scale = 0;
    int16_t nradials = 0;
};

struct TNEXRADLevel3RadialHeader {
    int16_t nbytes = 0;      // packet 16: data bytes; packet AF1F: halfwords of run-length codes
    int16_t angle_start = 0; // tenths of a degree
    int16_t angle_delta = 0; // tenths of a degree
};

struct TNEXRADLevel3RasterPacketHeader {
    int16_t packet_code = 0;
    int16_t packet_code2 = 0;
    int16_t packet_code3 = 0;
    int16_t i_start = 0;
    int16_t j_start = 0;
    int16_t x_scale = 0;
    int16_t x_frac = 0;
    int16_t y_scale = 0;
    int16_t y_frac = 0;
    int16_t num_rows = 0;
    int16_t packing = 0;
};

struct TNEXRADLevel3RasterHeader {
    int16_t num_bytes = 0;
};

struct TNEXRADLevel3LinkedContourVectorPacketHeader {
    int16_t packet_code = 0; // 0E03
    int16_t initialpt = 0;
    int16_t istart = 0;
    int16_t jstart = 0;
    int16_t length = 0; // bytes of vectors that follow
};

struct TNEXRADLevel3GraphicAlphanumericBlock {
    int16_t divider = 0;
    int16_t id = 0;
    int32_t block_length = 0; // bytes
    int16_t npages = 0;
};

// One melting-layer contour: up to 360 (I, J) end points in quarter kilometres east and north of
// the radar, in file order; zero beyond what the file held.
struct TNEXRADLevel3MeltingLayerContour {
    int16_t code = 0; // colour value level of the 0802 packet minus 1: 0..3
    int16_t istart = 0;
    int16_t jstart = 0;
    int16_t data[720] = {};
};

// One decoded product file.
struct TNEXRADLevel3Message {
    TDateTime timestamp = 0; // UTC, from the message header's date and time
    TNEXRADLevel3MessageHeaderBlock message_header;
    TNEXRADLevel3GeneralStatusMessageBlock gsm_block;
    TNEXRADLevel3ProductDescriptionBlock product_description;
    TNEXRADLevel3ProductSymbologyBlock symbology_header;
    TNEXRADLevel3GraphicAlphanumericBlock ga_block;
    TNEXRADLevel3LinkedContourVectorPacketHeader lcv_packet_header;
    TNEXRADLevel3RadialPacketHeader radial_packet_header;
    std::vector<TNEXRADLevel3RadialHeader> radial_headers; // one per radial
    TNEXRADLevel3RasterPacketHeader raster_packet_header;
    std::vector<int16_t> raster_headers;          // byte count of each raster row
    bool raster = false;                          // the packet is BA07 or BA0F
    int16_t nbins = 0;                            // bins per radial
    std::vector<std::vector<uint8_t>> sweep_data; // data levels: one row per radial or raster row
    std::vector<std::string> text_data;           // text lines of the graphic alphanumeric block
    std::vector<TNEXRADLevel3MeltingLayerContour> contour_data;
};

namespace nexrad_l3 {

// Upper limits that keep a damaged or hostile file from taking unbounded memory.
constexpr size_t MaxFileBytes = 64u << 20;         // a product file read from disk
constexpr size_t MaxDecompressedBytes = 32u << 20; // bzip2 symbology or a zlib-wrapped product
constexpr size_t MaxSweepCells = 16u << 20;        // radials x bins of one product

// What reading a product gave. `ok` is set only when everything the file announced was decoded;
// `headersRead` when the message header (and the product description or status block) were read.
// Packets and products the reader does not decode are skipped with a warning, not a failure.
struct ReadResult {
    bool ok = false;
    bool headersRead = false;
    bool bzip2Failed = false; // the compressed symbology did not decompress
    bool cut = false;         // the file holds less than the length the message header gives
    bool zlibWrapped = false; // the whole product came zlib-compressed after its WMO header
    size_t productOffset = 0; // where the message header started (after the WMO/AWIPS header)
    std::string error;
    std::vector<std::string> warnings;
    explicit operator bool() const { return ok; }
};

// Length of the WMO/AWIPS communications header at the start of a product (30 bytes in the
// product tree's files, 41 with the satellite broadcast framing of LDM feeds); 30 when the header
// is not recognised.
size_t CommunicationsHeaderLength(std::span<const uint8_t> data);

// Storm motion from a storm-relative velocity product (code 56): when the product is younger than
// 25 minutes at `nowUTC` and its storm speed (halfword 51) is positive, sets `vector` to (speed in
// knots, direction in degrees) and answers True.
bool StormMotionFromMessage(const TNEXRADLevel3Message &message, TDateTime nowUTC, T2DFloatPoint &vector);

} // namespace nexrad_l3

// Sets a storm motion record (`TNEXRADStormMotion`) from a decoded storm-relative velocity product:
// status 2 and the product's vector when `StormMotionFromMessage` finds one at the current UTC time,
// otherwise status 1 with the vector left as it was.
template <typename TStormMotion>
void ApplyNEXRADLevel3StormMotion(TStormMotion &motion, const TNEXRADLevel3Message *message) {
    T2DFloatPoint vector;
    if (message && nexrad_l3::StormMotionFromMessage(*message, NowUTC(), vector)) {
        motion.StormMotionVectorStatus = 2;
        motion.StormMotionVector = vector;
    } else {
        motion.StormMotionVectorStatus = 1;
    }
}

// Reads one product file held in memory into `message` (cleared first).
nexrad_l3::ReadResult ReadNEXRADLevel3Message(std::span<const uint8_t> data, TNEXRADLevel3Message &message);

// Reads a product file from disk. False when the file is missing, still being written (not
// unlocked), unreadable, or does not decode; a file whose compressed symbology fails to
// decompress is deleted so that the next download fetches it again. `result` receives the details.
bool LoadNEXRADLevel3File(const std::string &path, TNEXRADLevel3Message &message,
                          nexrad_l3::ReadResult *result = nullptr);

// Frees the dynamic arrays and zeroes every field.
void ClearNEXRADLevel3Message(TNEXRADLevel3Message &message);

// The 16-bit float of Level III headers: sign bit 15, exponent bits 10..14, fraction bits 0..9.
float DecodeNEXRADLevel3HalfFloat(uint16_t halfword);

// ---------------------------------------------------------------------------------------------
// Tabular products 58, 59, 61, 141 and the melting layer 166

// The storm cell and hail entries are packed: read their fields by value, never through a
// reference or pointer to a field.
#pragma pack(push, 1)
// Product 58, one per storm index (260 entries).
struct TNEXRADLevel3StormCellEntry {
    bool Present;
    float Longitude;
    float Latitude;
    uint16_t ForecastDirection;     // degrees; 65535 for a new cell
    uint16_t ForecastSpeed;         // knots; 65535 for a new cell
    uint8_t MaxReflectivity;        // dBZ
    uint16_t MaxReflectivityHeight; // tenths of a thousand feet
};

// Product 59, one per storm index (260 entries).
struct TNEXRADLevel3HailEntry {
    bool Present;
    float Longitude;
    float Latitude;
    uint8_t HailProbability;       // percent
    uint8_t SevereHailProbability; // percent
    uint8_t MaxHailSize;           // quarter inches; 0 below the lowest size, 255 unknown
};
#pragma pack(pop)

// Product 141, one per storm index (260 entries): the storm's strongest circulation.
struct TNEXRADLevel3MesocycloneEntry {
    bool Present;
    float Longitude;
    float Latitude;
    uint8_t StrengthRank;
    uint8_t LowLevelRotation; // knots
    uint8_t BaseHeight;       // thousands of feet
    uint8_t Depth;            // thousands of feet
    bool BaseBelowLowest;     // the base was printed with "<" (below the lowest elevation)
    bool DepthAboveHighest;   // the depth was printed with ">" (the top above the highest elevation)
};

// Product 61, one per detection in table order.
struct TNEXRADLevel3TVSEntry {
    bool Present;
    uint16_t StormIndex;
    float Longitude;
    float Latitude;
    uint16_t LowLevelDeltaV; // knots
    uint16_t MaxDeltaV;      // knots
    uint16_t BaseHeight;     // tenths of a thousand feet
    bool BaseBelowLowest;
    uint8_t DepthText[6]; // short string: length byte and up to 5 characters as printed
};

// Product 166, one per contour code 0..3: a closed ring around the radar (X longitude, Y latitude).
struct TNEXRADLevel3MeltingLayerEntry {
    T2DFloatPointSingle Points[360];
};

static_assert(sizeof(TNEXRADLevel3StormCellEntry) == 16);
static_assert(sizeof(TNEXRADLevel3HailEntry) == 12);
static_assert(sizeof(TNEXRADLevel3MesocycloneEntry) == 20);
static_assert(sizeof(TNEXRADLevel3TVSEntry) == 28);
static_assert(sizeof(TNEXRADLevel3MeltingLayerEntry) == 2880);

namespace nexrad_l3 {
constexpr int StormIndexCount = 260; // "A0" .. "Z9"
}

// The entry table of one decoded tabular product. Readers use the entries only while `dataSafe`
// is set, and raise `readLockFlag` while they do; the free routine waits for it.
struct TNEXRADLevel3NonRadialMessage {
    TDateTime timestamp = 0;
    uint8_t code = 0; // low byte of the message code
    std::atomic<bool> dataSafe{false};
    std::atomic<bool> readLockFlag{false};
    int32_t decodedDataLength = 0;
    std::unique_ptr<uint8_t[]> decodedData;
    // Entries of a damaged table left out or kept without the fields that did not read (storm tracking).
    int32_t damagedEntries = 0;

    TNEXRADLevel3NonRadialMessage() = default;
    TNEXRADLevel3NonRadialMessage(const TNEXRADLevel3NonRadialMessage &) = delete;
    TNEXRADLevel3NonRadialMessage &operator=(const TNEXRADLevel3NonRadialMessage &) = delete;
};

// Fills an empty table from a decoded product (text lines for 58, 59, 61, 141; contours for 166).
// Answers True when the table was filled (`dataSafe` set); any other code leaves it empty.
bool DecodeNEXRADLevel3TabularProduct(const TNEXRADLevel3Message &message, TNEXRADLevel3NonRadialMessage &table);

// The entry at a storm index (58, 59, 141), an entry index (61) or a contour code (166); null when
// the table is not ready, holds another product, or the index lies outside it.
const TNEXRADLevel3StormCellEntry *GetNEXRADLevel3StormCellEntry(const TNEXRADLevel3NonRadialMessage &table,
                                                                 int stormIndex);
const TNEXRADLevel3HailEntry *GetNEXRADLevel3HailEntry(const TNEXRADLevel3NonRadialMessage &table, int stormIndex);
const TNEXRADLevel3MesocycloneEntry *GetNEXRADLevel3MesocycloneEntry(const TNEXRADLevel3NonRadialMessage &table,
                                                                     int stormIndex);
const TNEXRADLevel3TVSEntry *GetNEXRADLevel3TVSEntry(const TNEXRADLevel3NonRadialMessage &table, int entryIndex);
const TNEXRADLevel3MeltingLayerEntry *GetNEXRADLevel3MeltingLayerEntry(const TNEXRADLevel3NonRadialMessage &table,
                                                                       int contourCode);

// Frees the entries and zeroes the record. While a reader holds `readLockFlag` it waits in 20 ms
// steps, at most 500 ms, and then gives up leaving the table untouched (answer False).
bool FreeNEXRADLevel3NonRadialMessage(TNEXRADLevel3NonRadialMessage &table);

namespace nexrad_l3 {
// Number of TVS entries in a table of product 61.
int TVSEntryCount(const TNEXRADLevel3NonRadialMessage &table);
// "A0".."Z9" for a storm index 0..259; empty otherwise.
std::string StormIdText(int stormIndex);
// The storm index of a two-character storm id, or -1.
int StormIndexOf(std::string_view id);
} // namespace nexrad_l3
