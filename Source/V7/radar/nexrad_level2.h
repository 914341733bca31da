// NEXRAD Level II: Archive II bytes (whole files, real-time chunks, growing files) become a
// message stream, a volume of radials with its product list, and the drawable sweeps of a volume
// factory.
//
// All multi-byte fields of Archive II data are big-endian. Every length, pointer and count read
// from the data is checked against the buffer it points into; corrupt or truncated input ends a
// pass or drops a message, never reads outside the bytes held.
#pragma once

#include "core/shared_value.h"
#include "nexrad_common.h"
#include "platform/os/timed_mutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Archive II layouts

constexpr int NEXRADLevel2FrameSize = 2432;       // one message frame of every type but 31
constexpr int NEXRADLevel2VolumeHeaderSize = 24;  // "AR2V0006.879" + date + time + ICAO
constexpr int NEXRADLevel2MessagePrefixSize = 12; // ignored bytes before each message header
constexpr int NEXRADLevel2MessageBodyOffset = 28; // prefix + 16-byte message header

struct TArchiveIIVolumeHeader {
    std::string tape_filename; // 9 characters, "AR2V0006." or "ARCHIVE2."
    std::string ext_num;       // 3 characters
    uint32_t date_julian = 0;  // days since 1970, day 1 = 1 January 1970
    uint32_t time_ms_mid = 0;  // milliseconds since midnight UTC
    std::string ICAO;          // 4 characters
};

// Reads the 24-byte volume header; false when fewer bytes are held.
bool ReadArchiveIIVolumeHeader(std::span<const uint8_t> bytes, TArchiveIIVolumeHeader &header);

// True when the bytes begin with an Archive II volume header ("AR2V" or the older "ARCHIVE2").
bool IsArchiveIIVolumeHeader(std::span<const uint8_t> bytes);

struct TNEXRADLevel2MessageHeader {
    uint16_t msg_size = 0; // halfwords counted from the start of this header
    uint8_t channel = 0;
    uint8_t msg_type = 0;
    uint16_t id_seq = 0;
    uint16_t msg_date = 0;
    uint32_t msg_time = 0;
    uint16_t num_segs = 0;
    uint16_t seg_num = 0;
};

struct TNEXRADLevel2Message31DataHeader {
    std::array<char, 4> radar_id{};
    uint32_t ray_time = 0; // ms since midnight UTC
    uint16_t ray_date = 0; // days since 1970, day 1 = 1 January 1970
    uint16_t azm_num = 0;  // from 1 within the sweep
    float azm = 0;         // degrees
    uint8_t compression_code = 0;
    uint8_t spare = 0;
    uint16_t radial_len = 0;
    uint8_t azm_res = 0;       // 1 = 0.5 degree, 2 = 1 degree
    uint8_t radial_status = 0; // 4 = last radial of the volume
    uint8_t elev_num = 0;      // from 1
    uint8_t sector_cut_num = 0;
    float elev = 0; // degrees
    uint8_t radial_spot_blanking = 0;
    uint8_t azm_indexing_mode = 0;
    uint16_t data_block_count = 0;
    uint32_t vol_const = 0; // block pointers count from the first byte of this header
    uint32_t elev_const = 0;
    uint32_t radial_const = 0;
    std::array<uint32_t, 6> moment_ptr{}; // 0 = absent
};

// A moment block's description (its bytes 8 to 27) and where its gates start.
struct TNEXRADLevel2DataGroupHeader {
    uint16_t gate_count = 0;
    int16_t first_gate = 0; // m, to the centre of the first gate
    int16_t gate_size = 0;  // m
    int16_t threshold = 0;
    int16_t snr_threshold = 0;
    uint8_t controlflag = 0;
    uint8_t datasize_bits = 0; // 8 or 16
    float scale = 0;
    float addoffset = 0; // value = (code - addoffset) / scale
    uint32_t offset = 0; // gate data, counted from the message 31 data header (pointer + 28)
};

// Legacy digital radar data (message 1), raw big-endian fields converted to host order.
struct TNEXRADLevel2Message1DataHeader {
    uint32_t ray_time = 0;
    uint16_t ray_date = 0;
    uint16_t unam_rng = 0; // km x 10
    uint16_t azm = 0;      // degrees x 32768 / 180
    uint16_t ray_num = 0;
    uint16_t ray_status = 0;
    uint16_t elev = 0; // degrees x 32768 / 180
    uint16_t elev_num = 0;
    uint16_t refl_rng = 0; // m, first surveillance gate (signed)
    uint16_t dop_rng = 0;
    uint16_t refl_size = 0; // m
    uint16_t dop_size = 0;
    uint16_t num_refl = 0;
    uint16_t num_dop = 0;
    uint16_t sec_num = 0;
    float sys_cal = 0;
    uint16_t refl_ptr = 0; // gate data, counted from this header's first byte
    uint16_t vel_ptr = 0;
    uint16_t spc_ptr = 0;
    uint16_t vel_res = 0; // 2 = 0.5 m/s, 4 = 1 m/s
    uint16_t vol_cpat = 0;
    uint16_t ref_ptrp = 0;
    uint16_t vel_ptrp = 0;
    uint16_t spc_ptrp = 0;
    uint16_t nyq_vel = 0;
    uint16_t atm_att = 0;
    uint16_t min_dif = 0;
};

constexpr int NEXRADLevel2Message5Size = 1172;
constexpr int NEXRADLevel2Message5Cuts = 25;

struct TNEXRADLevel2Message5Cut {
    uint16_t angle = 0;         // code; degrees = code / 182.15
    uint8_t channel_config = 0; // channel configuration
    uint8_t waveform_type = 0;  // waveform type
};

// Volume coverage pattern (message 5).
struct TNEXRADLevel2Message5Data {
    uint16_t size = 0;
    uint16_t pattern_type = 0;
    uint16_t pattern_number = 0;
    std::array<TNEXRADLevel2Message5Cut, NEXRADLevel2Message5Cuts> cuts{};
};

// ---------------------------------------------------------------------------------------------
// Decompression into the message stream

// Largest message stream a volume may grow to, and largest output of one LDM record; larger bzip2
// or gzip output is refused. Real volumes decompress to tens of megabytes, the largest to about
// 100 MB, so 512 MiB leaves ample room while a damaged or hostile file cannot inflate without end.
constexpr size_t NEXRADLevel2MaxStreamBytes = 512u << 20;
constexpr size_t NEXRADLevel2MaxRecordBytes = 64u << 20;

// How the archive bytes a decompression pass read came to an end.
enum class TNEXRADLevel2Ending : uint8_t {
    Whole,     // the end of the gzip stream, or an uncompressed archive
    Open,      // the bytes end between LDM records: more may follow
    CutRecord, // the bytes end inside a record (or inside the gzip stream)
    Damaged,   // a record or the gzip stream would not decompress, or its output passed the cap
};

// A byte buffer from malloc, grown by realloc without zero-filling; movable, not copyable. It may
// instead be a slice of a larger block that `owner` keeps alive (the decompressed records of one
// pass share one block); such a slice is never resized in place: growing it moves it to malloc.
class TNEXRADLevel2Bytes {
public:
    TNEXRADLevel2Bytes() = default;
    explicit TNEXRADLevel2Bytes(std::span<const uint8_t> copyOf);
    TNEXRADLevel2Bytes(std::shared_ptr<const void> owner, uint8_t *data, size_t size);
    TNEXRADLevel2Bytes(TNEXRADLevel2Bytes &&o) noexcept;
    TNEXRADLevel2Bytes &operator=(TNEXRADLevel2Bytes &&o) noexcept;
    TNEXRADLevel2Bytes(const TNEXRADLevel2Bytes &) = delete;
    TNEXRADLevel2Bytes &operator=(const TNEXRADLevel2Bytes &) = delete;
    ~TNEXRADLevel2Bytes();

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    bool Reserve(size_t n);
    void SetSize(size_t n) { size_ = n <= capacity_ ? n : capacity_; }
    void ShrinkToFit();
    void Release();

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    std::shared_ptr<const void> owner_; // set for a slice of a shared block
};

struct TNEXRADLevel2PieceMessages;

// What a decompression pass produced, in one of two forms:
// - LDM form: the message-stream offset where these messages belong (0 for a full pass, the end
//   of the last indexed record for a resumed pass), then the decompressed records of this pass
//   in file order, one piece each.
// - Archive form (uncompressed or gzip input): the archive from offset 0, volume header first,
//   in one piece.
// Flat, the LDM form is the base offset as a little-endian 32-bit word followed by the records.
struct TNEXRADLevel2Decompressed {
    bool archiveForm = false;
    uint32_t baseOffset = 0;
    std::vector<TNEXRADLevel2Bytes> pieces;
    TNEXRADLevel2Ending ending = TNEXRADLevel2Ending::Open;
    // Damaged records passed over to read the whole records after them (their messages are lost).
    uint32_t skippedRecords = 0;
    // LDM form: the messages of each piece, read by the thread that decompressed it while other
    // records still decompressed (empty when not read ahead: the volume reads them itself).
    std::vector<TNEXRADLevel2PieceMessages> read;

    size_t size() const; // bytes of the flat form
    std::vector<uint8_t> Flatten() const;
    static TNEXRADLevel2Decompressed FromFlat(std::span<const uint8_t> flat);
};

// Turns archive bytes into message-stream bytes. Nothing (nullopt) for an empty source, or for a
// resumed pass without an index to resume from. With useIndex, one line per decompressed record
// is appended to the record index at indexPath; with resumeOnly, only the records after the last
// indexed line are decompressed. Records are decompressed side by side on all cores.
std::optional<TNEXRADLevel2Decompressed>
DecompressArchiveRecords(std::span<const uint8_t> source, const std::string &indexPath, bool resumeOnly, bool useIndex);

// The message stream of a volume: the decompressed records as they came, one piece each
// (messages never run from one record into the next), or one piece holding a whole uncompressed
// archive. Offsets count from the first message.
class TNEXRADLevel2MessageStream {
public:
    int64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The piece holding `offset`: its bytes and the stream offset of its first byte.
    bool PieceAt(int64_t offset, std::span<const uint8_t> &bytes, int64_t &start) const;
    // Appends a piece, leaving out its first `skip` bytes.
    void Append(TNEXRADLevel2Bytes &&bytes, size_t skip);
    void Clear();
    size_t PieceCount() const { return pieces_.size(); }
    std::vector<uint8_t> Flatten() const;

private:
    struct Piece {
        TNEXRADLevel2Bytes bytes;
        size_t skip = 0;
        int64_t start = 0;
    };
    std::vector<Piece> pieces_;
    int64_t size_ = 0;
};

namespace nexrad_level2 {

// One bzip2 stream, output capped; false on any bzip2 error, truncation or an output over the cap.
bool DecompressBzip2(std::span<const uint8_t> input, std::vector<uint8_t> &output, size_t cap);

// A whole gzip (or zlib) file, output capped. The first error, or output reaching the cap, ends
// the inflation (Damaged); input that ends before the end of the stream gives CutRecord. What was
// produced is kept.
TNEXRADLevel2Bytes InflateWhole(std::span<const uint8_t> input, size_t cap, TNEXRADLevel2Ending *ending = nullptr);

// Number of LDM records bzip2-decompressed by this process so far (for checking that an
// incremental pass touches only new records).
uint64_t DecompressedRecordCount();

// The file helpers the cache and its side files need.
bool WaitForFileUnlocked(const std::string &path, int timeoutMs);
void DeleteFileIfUnlocked(const std::string &path);
int64_t FileSize(const std::string &path); // -1 when missing

// Runs body(i) for i in [0, count) on up to `threads` threads (0 = all cores): the calling thread
// and tasks of the shared pool. The first exception a body raised is raised again here once every
// index is done.
void ParallelFor(size_t count, const std::function<void(size_t)> &body, unsigned threads = 0);

} // namespace nexrad_level2

// ---------------------------------------------------------------------------------------------
// Records and volume

// Moment indices 0..5 of Level II base data.
enum : uint8_t {
    NEXRADMomentREF = 0,
    NEXRADMomentVEL = 1,
    NEXRADMomentSW = 2,
    NEXRADMomentZDR = 3,
    NEXRADMomentPHI = 4,
    NEXRADMomentRHO = 5,
    NEXRADMomentCount = 6,
};

class TNEXRADLevel2Record {
public:
    int64_t message_offset = 0; // first byte (prefix) of the message in the message stream
    int recordno = 0;
    int compression_block_idx = 0;
    uint16_t vcp = 0;
    int16_t vel_nyquist = 0; // hundredths of m/s
    float tiltmergeAzm = -1;
    bool hasReflectData = false;
    bool hasDopplerData = false;
    bool hasHighResREFData = false;
    bool hasHighResVELData = false;
    bool hasHighResSWData = false;
    bool hasHighResZDRData = false;
    bool hasHighResPHIData = false;
    bool hasHighResRHOData = false;
    TNEXRADLevel2DataGroupHeader highResREFDataHeader;
    TNEXRADLevel2DataGroupHeader highResVELDataHeader;
    TNEXRADLevel2DataGroupHeader highResSWDataHeader;
    TNEXRADLevel2DataGroupHeader highResZDRDataHeader;
    TNEXRADLevel2DataGroupHeader highResPHIDataHeader;
    TNEXRADLevel2DataGroupHeader highResRHODataHeader;
    std::unique_ptr<TNEXRADLevel2Message5Data> vcpData;
    TNEXRADLevel2MessageHeader header;
    TNEXRADLevel2Message1DataHeader dataHeader1;
    TNEXRADLevel2Message31DataHeader dataHeader31;

    // Reads the message at baseOffset + frame x 2432; false when its header lies beyond the stream.
    // A span holds the stream from offset 0.
    bool Create(const TNEXRADLevel2MessageStream &stream, int64_t baseOffset, int frame);
    bool Create(std::span<const uint8_t> stream, int64_t baseOffset, int frame);

    // Bytes this message occupies in the stream (12 + 2 x msg_size for message 31, else a frame).
    int64_t MessageLength() const;

    // The moment's gates converted for display into `data`; the size in bytes, or -1 when the
    // gates lie outside the message or the stream.
    int ReadData(const TNEXRADLevel2MessageStream &stream, int datatype, bool zdr16, std::vector<uint8_t> &data) const;
    int ReadData(std::span<const uint8_t> stream, int datatype, bool zdr16, std::vector<uint8_t> &data) const;
    // The stored codes, unconverted (one entry per gate); false when out of bounds.
    bool ReadRawCodes(const TNEXRADLevel2MessageStream &stream, int datatype, std::vector<uint16_t> &codes) const;
    bool ReadRawCodes(std::span<const uint8_t> stream, int datatype, std::vector<uint16_t> &codes) const;

    int GetGateCount(int datatype) const;
    void GetDatatypeName(int datatype, std::string &name) const;
    void GetDatatypeUnits(int datatype, std::string &units) const;
    float GetDatatypeScaleFactor(int datatype) const;
    float GetDatatypeAddOffset(int datatype) const;
    static TDateTime GetRayDateTimeFromHeader(const TNEXRADLevel2Message31DataHeader &h);

    bool HasMoment(int moment) const;
    const TNEXRADLevel2DataGroupHeader &MomentHeader(int moment) const;

private:
    bool CreateIn(std::span<const uint8_t> piece, int64_t pieceStart, int64_t baseOffset, int frame);
    int ReadDataIn(std::span<const uint8_t> piece, int64_t pieceStart, int datatype, bool zdr16,
                   std::vector<uint8_t> &data) const;
    bool ReadRawCodesIn(std::span<const uint8_t> piece, int64_t pieceStart, int datatype,
                        std::vector<uint16_t> &codes) const;
    bool MessageBytes(std::span<const uint8_t> piece, int64_t pieceStart, std::span<const uint8_t> &message) const;
    bool DataSpan(int datatype, int64_t &start, int &count) const;
    TNEXRADLevel2DataGroupHeader &MomentHeaderRef(int moment);
    bool &MomentFlagRef(int moment);
};

struct TNEXRADIntPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TNEXRADIntPoint &) const = default;
};

// One sweep of one moment. Its 48-byte little-endian layout is the product index file's.
struct TNEXRADLevel2ProductInterpretation {
    TNEXRADIntPoint rayRange;              // first and last radial in messageGroups
    TNEXRADIntPoint decompressionRecRange; // LDM records holding them
    TDateTime prodTime = 0;                // UTC date-time of the last radial
    uint8_t prodIndex = 0;                 // moment 0..5
    uint8_t SAILSFlag = 0;                 // supplemental low-level repeat number, 0 = regular cut
    bool nonCSFlag = false;                // Doppler (CD) cut
    bool partial = false;                  // fewer radials than a full circle
    bool superres = false;                 // 0.5-degree radials
    float canonicalElev = 0;               // nominal elevation, degrees
    std::string sType;                     // waveform code, at most 11 characters

    std::array<uint8_t, 48> Bytes() const;
};

using TNEXRADLevel2ProductIndexArray = std::vector<TNEXRADLevel2ProductInterpretation>;

struct TNEXRADElevationCutDescription {
    std::string cut_type; // at most 7 characters
    float cut_elev = 0;   // degrees
};

struct TNEXRADDataMomentProductRange {
    uint16_t mStart = 0;
    uint16_t mEnd = 0;
    uint8_t prodIdx = 0;
};

using TNEXRADDataMomentMessageIndexArray = std::vector<uint16_t>;

// The messages of one piece of a message stream (one decompressed record), read from an offset in
// the piece on. Messages never run from one record into the next, so the pieces of a stream can be
// read side by side, even before their place in the stream is known, and their messages taken in
// order afterwards with the same result as reading them one after the other. Offsets, frame numbers
// and radial message offsets count from the piece's first byte.
struct TNEXRADLevel2PieceMessages {
    std::vector<TNEXRADLevel2Record> radials;         // message 31 with moment blocks, in order
    std::vector<TNEXRADElevationCutDescription> cuts; // of its message 5s, in order
    int frames = 0;                                   // messages read (frame counter steps), of every type
    int legacyRadials = 0;                            // message 1 radials (volumes before 2008): not kept
    int64_t end = 0;                                  // offset after the last message read
    int endOfVolume = -1; // the last radial message read: 1 when it ends the volume, 0 if not, -1 none
    // The message at `end` does not lie whole in the piece: its length, or -1 when not even its
    // header does. Whether it is a damaged record's end or a message still arriving depends on the
    // bytes after the piece.
    bool cut = false;
    int64_t cutLength = -1;
};

// Reads the whole messages of a piece from offset `from` on; safe on any thread.
void ReadNEXRADLevel2PieceMessages(std::span<const uint8_t> piece, int64_t from, TNEXRADLevel2PieceMessages &out);

class TNEXRADLevel2Volume {
public:
    // Without an input the volume holds no message stream.
    TNEXRADLevel2Volume(std::optional<TNEXRADLevel2Decompressed> input, const std::string &indexPath);
    TNEXRADLevel2Volume(const TNEXRADLevel2Volume &) = delete;
    TNEXRADLevel2Volume &operator=(const TNEXRADLevel2Volume &) = delete;

    std::string idxPath;
    int64_t message_offset31 = 0; // message_offset31 + recno x 2432 = next message to read
    int recno = 0;
    TNEXRADLevel2MessageStream raf; // the message stream
    bool hasStream = false;
    std::atomic<bool> ThreadLock{false};
    std::vector<TNEXRADLevel2ProductInterpretation> scannedProducts;
    std::vector<TNEXRADIntPoint> archiveIdx; // X = record count, Y = message-stream end offset
    std::vector<TNEXRADLevel2Record> messageGroups;
    std::vector<TNEXRADElevationCutDescription> vcp_structure;
    uint8_t vcp = 0;
    TNEXRADDataMomentMessageIndexArray reflectivityHighResGroups;
    TNEXRADDataMomentMessageIndexArray velocityHighResGroups;
    TNEXRADDataMomentMessageIndexArray spectrumHighResGroups;
    TNEXRADDataMomentMessageIndexArray diffReflectHighResGroups;
    TNEXRADDataMomentMessageIndexArray diffPhaseHighResGroups;
    TNEXRADDataMomentMessageIndexArray coefficientHighResGroups;

    // How the volume's bytes ended after the latest pass, the damaged records (or messages) passed
    // over, and whether the last radial message read (type 1 or 31) ends the volume.
    TNEXRADLevel2Ending ending = TNEXRADLevel2Ending::Open;
    uint32_t skippedRecords = 0;
    bool endOfVolumeSeen = false;
    // Legacy radials (message 1) read and passed over: a volume of them alone has nothing to draw.
    int64_t legacyRadials = 0;

    // Bytes after the last whole message (a message cut short by the end of the bytes).
    int64_t PendingBytes() const;
    bool Damaged() const { return skippedRecords > 0 || ending == TNEXRADLevel2Ending::Damaged; }
    // Whole from its first record to its end-of-volume radial, nothing damaged on the way.
    bool Complete() const;
    // "complete", "inside a record", "without end of volume" or "damaged".
    const char *EndedReason() const;

    // The message stream (empty without one).
    const TNEXRADLevel2MessageStream &Stream() const { return raf; }
    const TNEXRADDataMomentMessageIndexArray &MomentGroups(int moment) const;

    // Appends an output of DecompressArchiveRecords and parses the new messages.
    void AddDecompressedRecords(std::optional<TNEXRADLevel2Decompressed> input, bool reloadIndex);
    bool WaitForVolumeThreadSafe();
    // Rebuilds scannedProducts; a negative selection takes all six moments.
    void ReinterpretVolumeProducts(int8_t selection);
    static TNEXRADLevel2ProductInterpretationChecksum
    ComputeProductInterpretationChecksum(const TNEXRADLevel2ProductInterpretation &product, uint8_t productIndex);
    void CreateProductIndex(const std::string &path);
    void FreeFile();
    void LoadArchiveIndex();

private:
    void ResetParse();
    // Reads the messages after the last one read; `readAhead` holds pieces' messages read already,
    // keyed by the pieces' stream offsets.
    void ParseNewMessages(std::vector<std::pair<int64_t, TNEXRADLevel2PieceMessages>> readAhead = {});
    void BuildMomentProductRanges(int8_t selection);
    void ScanVolumeProducts();
    TNEXRADDataMomentMessageIndexArray &MomentGroupsRef(int moment);

    std::vector<TNEXRADDataMomentProductRange> productRanges_;
};

// ---------------------------------------------------------------------------------------------
// Volume factory

struct TNEXRADStormMotion;     // storm motion record of the velocity-derived products
struct TZRK4HTTPRequestStatus; // progress record of a download

// First radial's REF geometry, for the renderer's gate sizing.
struct TNEXRADLevel2GateSizing {
    int gate_count = 0;
    int first_gate = 0; // m
    int gate_size = 0;  // m
};

// The answer of one byte-range request.
struct TNEXRADLevel2RangeResponse {
    int status = 0;           // HTTP status, 0 when no response arrived
    std::string contentRange; // the Content-Range header, empty when absent
    std::vector<uint8_t> body;
};

class TNEXRADLevel2VolumeFactory;

// What the volume factory needs from the rest of the engine; set by the engine at start-up, left
// empty in tests that don't need it.
struct TNEXRADLevel2Services {
    // GET with extra headers; true when a response arrived (whatever its status).
    std::function<bool(const std::string &url, const std::vector<std::pair<std::string, std::string>> &headers,
                       const std::string &userAgent, const std::string &trackingID, TZRK4HTTPRequestStatus *status,
                       TNEXRADLevel2RangeResponse &response)>
        download;
    // The status byte of the Level II layer, used when a factory is created without its own.
    uint8_t *level2StatusByte = nullptr;
    // Resets the live composite's maximum echo height, ready mark and started mark.
    std::function<void()> resetLiveComposite;
    // Updates the live beam predictions after new radials were parsed.
    std::function<void(TNEXRADLevel2VolumeFactory &)> updateBeamPredictions;
    // Frees a sweep's textures and rows (the renderer's routine).
    std::function<void(TNEXRADRadarSweep &)> freeSweep;
    // Rows of a derived product (6..16) for the product record scanIdx: one row per radial (or the
    // 720 rows of a column grid), each of the row length; false when there are none.
    std::function<bool(TNEXRADLevel2VolumeFactory &factory, int productIdx, int scanIdx,
                       TNEXRADStormMotion *stormMotion, std::vector<std::vector<uint8_t>> &rows)>
        derivedRows;
    // Asks the Level II renderer to prepare every archive volume again.
    std::function<void()> reprepareArchiveVolumes;
};

TNEXRADLevel2Services &NEXRADLevel2Services();

// User agent of Level II requests.
extern const char *const NEXRADLevel2UserAgent;

class TNEXRADLevel2VolumeFactory {
public:
    // Create(liveStream, memCached, diskPath, pSysStatFlag, delayLoad).
    TNEXRADLevel2VolumeFactory(bool liveStream, bool memCached, const std::string &diskPath, uint8_t *pSysStatFlag,
                               bool delayLoad);
    TNEXRADLevel2VolumeFactory(const TNEXRADLevel2VolumeFactory &) = delete;
    TNEXRADLevel2VolumeFactory &operator=(const TNEXRADLevel2VolumeFactory &) = delete;
    ~TNEXRADLevel2VolumeFactory();

    int lastTiltScanMessageLength = 0;
    std::vector<float> lastTilts;
    std::unique_ptr<TNEXRADLevel2Volume> InternalVolume;
    std::unique_ptr<std::vector<uint8_t>> privateInputStream;
    int64_t inputDigestion = -1;
    uint8_t *pSystemStatFlag = nullptr;
    std::string filePath;
    std::atomic<bool> privateInputLockFlag{false};
    std::atomic<bool> postDigest{false};
    T2DFloatPoint DerivedAzmRange1;
    std::vector<uint8_t> MEHSData, POSHData, VILData, VILDData, ETData, GUSTData; // column grids
    // What MEHS and POSH were built with: the 0 and -20 degrees C isotherm heights and the lower
    // and upper reflectivity weights (nexrad_column_products.cpp).
    std::array<double, 4> HailGridInputs{};
    std::shared_ptr<void> DerivedCache; // working rows the derived products share (nexrad_derived_products.cpp)
    std::atomic<uint8_t> SweepCount{0};
    std::atomic<bool> FreeSweepsFlag{false};
    std::atomic<bool> LoadSweepsFlag{false};
    std::deque<TNEXRADRadarSweep> Sweeps; // grows only; guarded by SweepsLock
    std::vector<uint16_t> viableProducts;
    // Local time of the last digestion attempt; written by the download threads, read by the engine.
    core::TShared<TDateTime> lastUpdate{0};
    int lastProdIdx = -1;
    float lastTiltElev = -1;
    TNEXRADLevel2ProductIndexArray idxRecords;
    std::unique_ptr<std::vector<uint8_t>> publicInputStream;
    std::atomic<bool> publicInputLockFlag{false};
    int64_t inputStreamLastPos = 0;
    bool inMemory = false;
    std::atomic<bool> liveMode{false};
    bool archiveLoad = false;
    std::atomic<bool> newArchive{false};
    std::atomic<bool> volumeFinished{false};

    // Readers of Sweeps on other threads (the renderer) hold this shared; Sweeps grows under it.
    mutable std::shared_mutex SweepsLock;
    // Readers of InternalVolume on other threads hold this shared; processing holds it exclusive.
    mutable std::shared_mutex VolumeLock;

    void FinishCreate();
    // Appends received bytes to the public stream (the download side).
    void AppendInput(std::span<const uint8_t> bytes);
    // Fetches the bytes after those held (the first maxBytes + 1 when none are held, everything for
    // -1) and appends them; the number of bytes added. answerStatus, when given, receives the HTTP
    // status of the answer: 0 when none came, -1 when nothing was asked.
    int DownloadRefreshArchive(const std::string &dURL, TZRK4HTTPRequestStatus *pHTTPStatusRec,
                               const std::string &TrackerPrefix, int maxBytes, int *answerStatus = nullptr);
    void DigestDataInputThreadSafe();
    void ProcessDataInputThreadSafe();
    void ConvertToStaticArchive(bool freeStreams, bool freeVolume, bool memCached);
    void FreeData();
    void GetCurrentTilts(std::vector<float> &tilts);
    bool FillRenderControlGateSizing(TNEXRADLevel2GateSizing *pGateSizeInfo);
    void ApplyDataSelectionToSweeps(int productIdx, float tiltElev, bool *pCurrentPartialScan, bool *pRayfrontMode,
                                    TNEXRADStormMotion *pStormMotion);
    // The live multi-tilt composite (nexrad_tiltmerge.cpp): merges the radials not merged yet, copies
    // the composite into a drawable sweep when it changed, and tells whether the volume can feed it.
    void UpdateCompositeData();
    void ApplyCompositeToSweep(TNEXRADRadarSweep *pSweep);
    bool TiltmergeAvailable();

    // The volume read so far holds legacy radials (message 1) and none of the kind drawn: a volume
    // of before 2008, which shows nothing.
    bool HoldsOnlyLegacyRadials() const;
    // What the user is told of such a volume, named as given.
    static std::string LegacyOnlyText(const std::string &volumeName);

    bool WaitForPrivateInput(int ms);
    bool WaitForPublicInput(int ms);
    void FreeInputStreams();
    uint8_t GetSystemStatus() const;
    void RebuildInternalVolume();
    void MarkInputDigestion(int64_t oldPos);

private:
    void LoadSweepFromProduct(TNEXRADRadarSweep &sweep, uint16_t scanIdx, int productIdx, bool *pCurrentPartialScan,
                              TNEXRADStormMotion *pStormMotion);
    std::string IndexPath() const { return filePath.empty() ? std::string() : filePath + ".raw.idx"; }

    platform::os::TTimedMutex publicMutex_;
    platform::os::TTimedMutex privateMutex_;
    std::mutex tiltsMutex_;
};

// Frees the sweeps of every factory but the newest two (oldest first in the list).
void RequestArchiveSweepsRelease(const std::vector<TNEXRADLevel2VolumeFactory *> &factories);
