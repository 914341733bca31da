// The run-length volume: a whole Archive II file read at once, its LDM records decompressed side
// by side, the metadata record's coverage pattern, and every message 31 radial stored per moment
// and cut as run-length-coded rays.
#include "nexrad_level2_load_series.h"

#include "core/byte_reader.h"
#include "core/globals_time.h"
#include "nexrad_level2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

constexpr size_t FrameSize = NEXRADLevel2FrameSize;          // 2432
constexpr size_t PrefixSize = NEXRADLevel2MessagePrefixSize; // 12
// The full length of a message header. Only its first four bytes are read here, but all sixteen
// must be present, and a message's body starts sixteen bytes after its header.
constexpr size_t HeaderSize = 16;
// The fixed part of a message 31 header, up to and including the three block pointers that each
// one carries. Further pointers follow it, as many as the block count gives.
constexpr size_t Msg31HeaderSize = 44;
constexpr size_t MomentBlockHeaderSize = 28;
constexpr size_t MetadataFrames = 134;
constexpr size_t MetadataRecordSize = MetadataFrames * FrameSize; // 325,888
// Eight bytes are compared, the fourth being the digit of the bzip2 block size, so only streams
// written at level 9 match.
constexpr char BzipMagic[] = "BZh91AY&";

void LogError(const std::string &text) {
    NEXRADLevel2TestFormLog("Volume parsing error: " + text);
}

bool StartsWith(std::span<const uint8_t> bytes, size_t at, const char *text) {
    const size_t n = std::strlen(text);
    return at + n <= bytes.size() && std::memcmp(bytes.data() + at, text, n) == 0;
}

// Copies only when the reader hands back all N characters; otherwise `out` keeps what it held. No
// terminator is added, so the arrays are not C strings.
template <size_t N> void ReadChars(TByteReader &r, std::array<char, N> &out) {
    const auto b = r.bytes(N);
    if (b.size() == N)
        std::memcpy(out.data(), b.data(), N);
}

// The fields used from the start of a message header. `msg_size` counts two-byte halfwords from
// the header's first byte, which is why it is doubled wherever a byte length is needed.
struct TMessageHeader {
    uint16_t msg_size = 0;
    uint8_t channel = 0;
    uint8_t msg_type = 0;
};

// The 16-byte message header at `at`; false when it does not lie whole in the bytes.
bool ReadMessageHeader(std::span<const uint8_t> bytes, size_t at, TMessageHeader &h) {
    // The position is compared first, so the subtraction cannot wrap when `at` lies past the end.
    // The walks rely on the false returned here to stop.
    if (at > bytes.size() || bytes.size() - at < HeaderSize)
        return false;
    TByteReader r(bytes.subspan(at, HeaderSize));
    h.msg_size = r.u16be();
    h.channel = r.u8();
    h.msg_type = r.u8();
    return r.ok();
}

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Reads 22 bytes in the order they are stored, so the reads must not be reordered.
// ProcessMetadataMessage counts on that length in its size check, and the cuts start right after
// it.
void ReadMsg5Header(TByteReader &r, TZRK4NEXRADLevel2Volume::TMsg5Header &h) {
    h.msg_size = r.u16be();
    h.pattern_type = r.u16be();
    h.pattern_number = r.u16be();
    h.num_elev_cuts = r.u16be();
    h.vcp_version = r.u8();
    h.cmg_num = r.u8();
    h.doppler_vel_res = r.u8();
    h.pulse_width = r.u8();
    h.reserved1 = r.u32be();
    h.vcp_sequencing = r.u16be();
    h.vcp_supp_data = r.u16be();
    h.reserved2 = r.u16be();
}

// Reads one cut of 46 bytes in stored order. The reader is left at the next cut, so calling this
// once per cut walks the whole list.
void ReadMsg5Cut(TByteReader &r, TZRK4NEXRADLevel2Volume::TMsg5ElevCutData &c) {
    c.elev_angle = r.u16be();
    c.ch_config = r.u8();
    c.waveform_type = r.u8();
    c.superres_ctrl = r.u8();
    c.surv_prf_num = r.u8();
    c.surv_prf_pulses_per_rad = r.u16be();
    c.azm_rate = r.u16be();
    c.ref_t = r.i16be();
    c.vel_t = r.i16be();
    c.sw_t = r.i16be();
    c.zdr_t = r.i16be();
    c.phi_t = r.i16be();
    c.rho_t = r.i16be();
    c.s1_edge_angle = r.u16be();
    c.s1_dopp_prf_num = r.u16be();
    c.s1_dopp_prf_pulses_per_rad = r.u16be();
    c.supp_data = r.u16be();
    c.s2_edge_angle = r.u16be();
    c.s2_dopp_prf_num = r.u16be();
    c.s2_dopp_prf_pulses_per_rad = r.u16be();
    c.ebc_angle = r.u16be();
    c.s3_edge_angle = r.u16be();
    c.s3_dopp_prf_num = r.u16be();
    c.s3_dopp_prf_pulses_per_rad = r.u16be();
    c.reserved = r.u16be();
}

// The message 31 data header and its block pointers; false when the header is not whole.
bool ReadMsg31Header(std::span<const uint8_t> message, TZRK4NEXRADLevel2Volume::TMsg31Header &h) {
    // The span starts after the 16-byte message header. Block pointers count from that same place,
    // so they can be used as indexes into it unchanged.
    TByteReader r(message);
    ReadChars(r, h.radar_id);
    h.ray_time = r.u32be();
    h.ray_date = r.u16be();
    h.azm_num = r.u16be();
    h.azm = r.f32be();
    h.compression_code = r.u8();
    h.spare = r.u8();
    h.radial_len = r.u16be();
    h.azm_res = r.u8();
    h.radial_status = r.u8();
    h.elev_num = r.u8();
    h.sector_cut_num = r.u8();
    h.elev = r.f32be();
    h.radial_spot_blanking = r.u8();
    h.azm_indexing_mode = r.u8();
    h.data_block_count = r.u16be();
    h.vol_const = r.u32be();
    h.elev_const = r.u32be();
    h.radial_const = r.u32be();
    if (r.failed())
        return false;
    // Emptied because the header may be filled more than once. With a block count of 7, up to four
    // pointers (indexes 3 to 6) are read here, the first three having been read above.
    h.more_ptrs.clear();
    // Pointers only as far as they lie in the message: a forged count cannot read beyond it.
    for (int i = 3; i < h.data_block_count && r.has(4); ++i)
        h.more_ptrs.push_back(r.u32be());
    return true;
}

// Name key of a block: the first two characters of its name.
uint16_t BlockKey(const std::array<char, 3> &name) {
    // The first character is the low byte: 'R' (0x52) and 'E' (0x45) give 0x4552. MomentFromKey
    // builds its keys in the same order, and the two must stay alike.
    return static_cast<uint16_t>(uint8_t(name[0]) | uint16_t(uint8_t(name[1])) << 8);
}

// The block's type and name at pointer `ptr` of the message; false outside it.
bool ReadBlockName(std::span<const uint8_t> message, uint32_t ptr, std::array<char, 3> &name) {
    // A pointer of 0 means there is no such block. The four bytes asked for are the type character
    // and the three name characters; the copy below skips the type.
    if (ptr == 0 || ptr > message.size() || message.size() - ptr < 4)
        return false;
    std::memcpy(name.data(), message.data() + ptr + 1, 3);
    return true;
}

// `block` runs from the block's first byte to the end of the message, not to the block's own end.
// The type and name are read again here to bring the reader to the fields behind them.
void ReadVolumeConstants(std::span<const uint8_t> block, TZRK4NEXRADLevel2Volume::TMsg31DataVolumeDataConstants &c) {
    TByteReader r(block);
    c.data_block_type = static_cast<char>(r.u8());
    ReadChars(r, c.data_name);
    c.data_block_size = r.u16be();
    c.version_num_maj = r.u8();
    c.version_num_min = r.u8();
    c.lat = r.f32be();
    c.lon = r.f32be();
    c.height_site_m = r.i16be();
    c.height_feedhorn_m = r.u16be();
    c.cal_const = r.f32be();
    c.shv_tx_pow_horiz = r.f32be();
    c.pow_vert = r.f32be();
    c.sys_diff_refl = r.f32be();
    c.initial_sys_diff_phase = r.f32be();
    c.vcp_num = r.u16be();
    c.proc_stat = r.u16be();
    c.zdr_bias_est_w_mean = r.u16be(); // absent from older blocks: read as 0
}

void ReadRadialConstants(std::span<const uint8_t> block, TZRK4NEXRADLevel2Volume::TMsg31DataRadialDataConstants &c) {
    TByteReader r(block);
    c.data_block_type = static_cast<char>(r.u8());
    ReadChars(r, c.data_name);
    c.data_block_size = r.u16be();
    c.unambig_range = r.u16be();
    c.noise_lev_horiz = r.f32be();
    c.noise_lev_vert = r.f32be();
    c.nyquist_vel = r.u16be();
    c.radial_flags = r.u16be();
    c.cal_const_horiz = r.f32be();
    c.cal_const_vert = r.f32be();
}

// The header's 28 bytes must lie whole in the message, and the gates follow it directly. Both
// positions stored in `h` count from the start of the message body, not of the file. Whether the
// gates themselves fit is left to the caller.
bool ReadMomentBlockHeader(std::span<const uint8_t> message, uint32_t ptr,
                           TZRK4NEXRADLevel2Volume::TMsg31DataGenericMomentDataBlockHeader &h) {
    if (ptr == 0 || ptr > message.size() || message.size() - ptr < MomentBlockHeaderSize)
        return false;
    TByteReader r(message.subspan(ptr, MomentBlockHeaderSize));
    h.data_block_type = static_cast<char>(r.u8());
    ReadChars(r, h.data_name);
    h.reserved = r.u32be();
    h.gate_count = r.u16be();
    h.first_gate = r.i16be();
    h.gate_size = r.i16be();
    h.threshold = r.i16be();
    h.snr_threshold = r.i16be();
    h.controlflag = r.u8();
    h.datasize_bits = r.u8();
    h.scale = r.f32be();
    h.addoffset = r.f32be();
    h.offset = ptr;
    h.first_moment_gate_ptr = ptr + static_cast<uint32_t>(MomentBlockHeaderSize);
    return r.ok();
}

// Compares only the first two characters of each moment name, in the byte order of BlockKey. A
// block of some other kind gives -1, and the caller passes over it.
int MomentFromKey(uint16_t key) {
    for (int m = 0; m < Level2MomentCount; ++m)
        if (key == (uint8_t(MomentNames[m][0]) | uint16_t(uint8_t(MomentNames[m][1])) << 8))
            return m;
    return -1;
}

// Appends the gates of one ray: a run of four or more zeros becomes a (gate, length) pair, every
// other gate a value. The ray is walked twice, to count and then to fill, so both arrays are made
// at their final size.
template <typename T, typename Get>
void IngestRay(TZRK4NEXRADLevel2Volume::TVolumeCutRayRLEData<T> &ray, size_t n, Get get) {
    // One walk serves both passes, so the counts and the stored data cannot disagree as long as
    // `get` gives the same value for the same gate each time. The gates 5 0 0 0 0 0 7 0 0 become
    // the run (1, 5) and the values 5 7 0 0.
    auto walk = [&](auto &&run, auto &&value) {
        for (size_t i = 0; i < n;) {
            const T v = get(i);
            if (v == 0) {
                size_t zeros = 1;
                while (i + zeros < n && get(i + zeros) == 0)
                    ++zeros;
                // A shorter run falls through and is stored as ordinary zeros, one gate per turn,
                // so a zero in BaseData is a real gate and must be copied back in its place.
                if (zeros >= 4) {
                    run(i, zeros);
                    i += zeros;
                    continue;
                }
            }
            value(v);
            ++i;
        }
    };
    size_t runs = 0, values = 0;
    walk([&](size_t, size_t) { ++runs; }, [&](T) { ++values; });
    ray.ZeroRuns.reserve(runs);
    ray.BaseData.reserve(values);
    // The casts to 16 bits lose nothing: both callers cap `n` at the sweep's Gates, which is
    // itself a 16-bit number.
    walk([&](size_t gate, size_t zeros) { ray.ZeroRuns.emplace_back(uint16_t(gate), uint16_t(zeros)); },
         [&](T v) { ray.BaseData.push_back(v); });
}

// Rebuilds one row from what IngestRay stored. Runs are stepped over and not written, so the row
// must be all zeros beforehand. With the run (1, 5) and the values 5 7 0 0, the 5 goes to gate 0,
// `pos` jumps to 6, and 7 0 0 fill gates 6 to 8.
template <typename T>
void ExpandRay(const TZRK4NEXRADLevel2Volume::TVolumeCutRayRLEData<T> &ray, T *row, size_t gates) {
    const std::vector<T> &base = ray.BaseData;
    size_t pos = 0, b = 0;
    auto copy = [&](size_t upTo) {
        upTo = std::min(upTo, gates);
        // Copies no more than the gap before the next run, the row's end and the values left
        // allow. A ray with fewer gates than the row therefore leaves its tail at zero.
        const size_t n = pos < upTo ? std::min(upTo - pos, base.size() - b) : 0;
        std::copy_n(base.begin() + static_cast<std::ptrdiff_t>(b), n, row + pos);
        b += n;
    };
    for (const auto &[gate, length] : ray.ZeroRuns) {
        copy(gate);
        pos = std::max<size_t>(pos, size_t(gate) + length);
    }
    // Places the values behind the last run, or the whole ray when it has no runs.
    copy(gates);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

float TZRK4NEXRADLevel2Volume::TMsg5ElevCutData::GetAngle() const {
    // The full 16-bit range is one turn, so a unit is 180/32768 of a degree: a raw value of 88
    // gives about 0.483 degrees.
    return static_cast<float>(elev_angle * (180.0 / 32768.0));
}

// Bits 3 to 14 are binary fractions of 45, from about 0.011 at bit 3 up to 22.5 at bit 14, and bit
// 15 is the sign. So 0x2000 gives 11.25 and 0xA000 gives -11.25. The lowest three bits are
// ignored.
float TZRK4NEXRADLevel2Volume::TMsg5ElevCutData::GetAzimuthRate() const {
    double rate = 0;
    for (int b = 3; b <= 14; ++b)
        if (azm_rate & (1u << b))
            rate += 45.0 * std::ldexp(1.0, b - 15);
    return static_cast<float>((azm_rate & 0x8000) ? -rate : rate);
}

// Types 1 to 5 index the table, and other values add nothing, so the result can be empty or just
// "SZ". A `ch_config` of 2 with type 2 gives "SZCD". IsSplitCut tests the last letter, so a change
// to these names changes which cuts it finds.
std::string TZRK4NEXRADLevel2Volume::TMsg5ElevCutData::GetWaveformType() const {
    static const char *const kinds[] = {"CS", "CD", "CDX", "B", "SPP"};
    std::string s = ch_config == 2 ? "SZ" : "";
    if (waveform_type >= 1 && waveform_type <= 5)
        s += kinds[waveform_type - 1];
    return s;
}

uint32_t TZRK4NEXRADLevel2Volume::TMsg31Header::GetBlockPtr(int i) const {
    switch (i) {
    case 0:
        return vol_const;
    case 1:
        return elev_const;
    case 2:
        return radial_const;
    default:
        // Gives 0 for an index with no pointer read, which the block readers refuse as an absent
        // block. Callers may therefore loop up to the stated block count even when the message
        // held fewer pointers.
        return i >= 3 && size_t(i - 3) < more_ptrs.size() ? more_ptrs[size_t(i - 3)] : 0;
    }
}

void TZRK4NEXRADLevel2Volume::TVolumeMetadata::Clear() {
    *this = TVolumeMetadata{};
}

void TZRK4NEXRADLevel2Volume::TLDMCompressedRecord::Free() {
    // Assigning a new vector gives the memory back, where clear() would keep the capacity. Start
    // and FileLength stay as they are.
    OutData = std::vector<uint8_t>();
    OutSize = 0;
}

TDateTime TZRK4NEXRADLevel2Volume::TVolumeCutRayMetadata::ComputeDateTime() const {
    // Day 1 is 1 January 1970, hence the subtraction of one; the result counts in days, with the
    // time of day as the fraction.
    return core::UnixEpochDateTime + (double(JulianDate) - 1) + MsecsSinceMidnight / core::MillisecondsPerDay;
}

int64_t TZRK4NEXRADLevel2Volume::TVolumeCutRayMetadata::UnixSeconds() const {
    // Uses the same day count, in whole seconds: day 2 at 43,200,000 ms gives 86,400 + 43,200 =
    // 129,600. The milliseconds left over are dropped.
    return (int64_t(JulianDate) - 1) * 86400 + MsecsSinceMidnight / 1000;
}

// Must run before any ray is taken in, since it sets the row width, the ray limit and which of the
// two ray lists is used. Calling it again throws away the rays held, so a sweep that starts anew
// does not mix with the old one.
void TZRK4NEXRADLevel2Volume::TVolumeCutSweepRLEData::Init(uint16_t gates, uint16_t rays, bool sixteenBit) {
    RayIdx = 0;
    Gates = gates;
    MaxRays = rays;
    Is16Bit = sixteenBit;
    Rays8Bit.clear();
    Rays16Bit.clear();
}

// RayIdx is the number of rays held and also the row the next one gets. A ray past MaxRays, or one
// for a 16-bit sweep, is ignored; gates beyond the sweep's width are cut off.
void TZRK4NEXRADLevel2Volume::TVolumeCutSweepRLEData::IngestRay8Bit(std::span<const uint8_t> gates) {
    if (RayIdx >= MaxRays || Is16Bit)
        return;
    const size_t n = std::min<size_t>(gates.size(), Gates);
    IngestRay(Rays8Bit.emplace_back(), n, [&](size_t i) { return gates[i]; });
    ++RayIdx;
}

void TZRK4NEXRADLevel2Volume::TVolumeCutSweepRLEData::IngestRay16Bit(std::span<const uint8_t> gates) {
    if (RayIdx >= MaxRays || !Is16Bit)
        return;
    const size_t n = std::min<size_t>(gates.size() / 2, Gates);
    // Gates are stored high byte first and turned into native numbers here, so the bytes 01 2C
    // become 300. Nothing after this point needs to swap bytes.
    IngestRay(Rays16Bit.emplace_back(), n,
              [&](size_t i) { return static_cast<uint16_t>(gates[2 * i] << 8 | gates[2 * i + 1]); });
    ++RayIdx;
}

// Makes a full image of RayIdx rows by Gates columns, with rays in order of arrival. For 720 rays
// of 1832 gates that is 1,319,040 bytes, or twice as many with 16-bit words.
void TZRK4NEXRADLevel2Volume::TVolumeCutSweepRLEData::Expand(std::vector<uint8_t> &out) const {
    const size_t word = Is16Bit ? 2 : 1;
    // The zero fill is part of the decoding: ExpandRay leaves the gates of zero runs untouched.
    out.assign(size_t(RayIdx) * Gates * word, 0);
    for (size_t r = 0; r < RayIdx; ++r) {
        if (Is16Bit) {
            ExpandRay(Rays16Bit[r], reinterpret_cast<uint16_t *>(out.data()) + r * Gates, Gates);
        } else {
            ExpandRay(Rays8Bit[r], out.data() + r * Gates, Gates);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

TZRK4NEXRADLevel2Volume::TZRK4NEXRADLevel2Volume(const TZRK4NEXRADLevel2VolumeLoadInfo &loadInfo) {
    // Problems are logged and not reported to the caller. A file that cannot be used leaves
    // MomentsData empty, and the queries then find no cut.
    Load(loadInfo.Path);
}

TZRK4NEXRADLevel2Volume::~TZRK4NEXRADLevel2Volume() {
    std::unique_lock lock(DecompressedRecordsLock);
    for (TLDMCompressedRecord &r : DecompressedRecords)
        r.Free();
}

void TZRK4NEXRADLevel2Volume::Load(const std::string &path) {
    MomentsData.clear();
    FileProgress = 0;
    Metadata.Clear();
    std::vector<uint8_t> file;
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives no bytes and ends at the size check below.
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A whole file compressed as one bzip2 stream is unpacked before anything else.
    if (file.size() > 100 && StartsWith(file, 0, BzipMagic)) {
        std::vector<uint8_t> unpacked;
        if (!nexrad_level2::DecompressBzip2(file, unpacked, NEXRADLevel2MaxStreamBytes)) {
            LogError("Invalid BZip2-compressed NEXRAD Archive II file.");
            return;
        }
        // From here on the unpacked bytes stand in for the file, so every offset below, and
        // FileProgress, counts in them.
        file.swap(unpacked);
    }
    // Also ensures that the fixed reads below, the 24-byte volume header and the magic at byte 28,
    // lie within the data.
    if (file.size() < 2460) {
        LogError("Invalid NEXRAD Archive II file; rest of file missing.");
        return;
    }
    {
        TByteReader r(std::span<const uint8_t>(file).first(NEXRADLevel2VolumeHeaderSize));
        ReadChars(r, Metadata.ArchiveHeader.tape_filename);
        ReadChars(r, Metadata.ArchiveHeader.ext_num);
        Metadata.ArchiveHeader.date_julian = r.u32be();
        Metadata.ArchiveHeader.time_ms_mid = r.u32be();
        ReadChars(r, Metadata.ArchiveHeader.ICAO);
    }
    if (!StartsWith(file, 0, "AR2V") && !StartsWith(file, 0, "ARCHIVE2")) {
        Metadata.BaseTimeUTC = -1;
        LogError("Valid NEXRAD Archive II header not found. Proceeding to scan for LDM Compressed Records.");
    } else {
        const auto &h = Metadata.ArchiveHeader;
        // The header's date counts from day 1 as the radials' dates do, so one is taken off here
        // too.
        Metadata.BaseTimeUTC =
            core::UnixEpochDateTime + (double(h.date_julian) - 1) + h.time_ms_mid / core::MillisecondsPerDay;
        FileProgress = NEXRADLevel2VolumeHeaderSize;
    }
    // The first record follows the 24-byte volume header and its own 4-byte length, so its bzip2
    // stream starts at byte 28. Without the magic there, the file is read as plain messages.
    if (StartsWith(file, 28, BzipMagic))
        LoadLDMRecords(file);
    else
        LoadUncompressed(file);
}

// Works in three steps: find the records, decompress them in parallel, then process them one after
// another. The last step must keep file order, because a sweep can span records and its first
// radial has to set up the store before the others arrive.
void TZRK4NEXRADLevel2Volume::LoadLDMRecords(const std::vector<uint8_t> &file) {
    auto watch = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(DecompressedRecordsLock);
        // The records' lengths (a record marked last stores its length negative), as far as the file
        // and the record limit reach.
        size_t pos = FileProgress;
        while (pos + 4 <= file.size() && DecompressedRecords.size() < MaxRecords) {
            const int32_t len = static_cast<int32_t>(uint32_t(file[pos]) << 24 | uint32_t(file[pos + 1]) << 16 |
                                                     uint32_t(file[pos + 2]) << 8 | file[pos + 3]);
            // The sign is dropped in 64 bits because the most negative 32-bit number has no
            // positive 32-bit counterpart. FF FF FF 00 reads as -256, so that record is 256 bytes
            // long.
            const size_t length = static_cast<size_t>(len < 0 ? -int64_t(len) : int64_t(len));
            TLDMCompressedRecord r;
            r.Start = pos + 4;
            // A record that runs past the end of the file is kept with the bytes that are there;
            // the check below then ends the walk.
            r.FileLength = std::min(length, file.size() - r.Start);
            DecompressedRecords.push_back(std::move(r));
            if (length > file.size() - pos - 4) {
                pos = file.size();
                break;
            }
            pos += 4 + length;
        }
        FileProgress = pos;
        // Each record's output is capped, and so is their sum: a damaged or hostile file cannot
        // inflate without end. A record that fails to decompress, or whose output would pass the
        // sum's cap, keeps no output: its radials are missing.
        std::atomic<size_t> total{0};
        // The list has its final size before the threads start, and each call touches only its own
        // record, so the only value they share is the atomic sum.
        nexrad_level2::ParallelFor(DecompressedRecords.size(), [&](size_t i) {
            TLDMCompressedRecord &r = DecompressedRecords[i];
            if (!nexrad_level2::DecompressBzip2(std::span<const uint8_t>(file).subspan(r.Start, r.FileLength),
                                                r.OutData, NEXRADLevel2MaxRecordBytes) ||
                total.fetch_add(r.OutData.size()) + r.OutData.size() > NEXRADLevel2MaxStreamBytes)
                r.OutData = std::vector<uint8_t>();
            // Set after a possible drop, so a size of 0 tells the later steps that the record has
            // no output.
            r.OutSize = r.OutData.size();
        });
    }
    const int loadMs = ElapsedMs(watch);
    watch = std::chrono::steady_clock::now();

    // The metadata record: 134 frames, one message each.
    bool metadataRead = false;
    {
        std::shared_lock lock(DecompressedRecordsLock, std::try_to_lock);
        // The size must match exactly. Otherwise the record is not read as metadata, no stores are
        // made, and the radials that follow find no cut.
        if (lock.owns_lock() && !DecompressedRecords.empty() && DecompressedRecords[0].OutSize == MetadataRecordSize) {
            const std::span<const uint8_t> bytes(DecompressedRecords[0].OutData);
            // Frames sit at fixed steps, each header 12 bytes into its frame: at 12, 2444, 4876
            // and so on. A frame's own message size plays no part here.
            for (size_t f = 0; f < MetadataFrames; ++f) {
                TMessageHeader h;
                if (ReadMessageHeader(bytes, f * FrameSize + PrefixSize, h))
                    ProcessMetadataMessage(bytes, f * FrameSize + PrefixSize, h.msg_type);
            }
            metadataRead = true;
        }
    }
    if (metadataRead) {
        // Asked for only after the shared lock above has gone out of scope, since one thread
        // cannot hold both. If it is not granted, the record merely stays in memory longer.
        std::unique_lock lock(DecompressedRecordsLock, std::try_to_lock);
        if (lock.owns_lock())
            DecompressedRecords[0].Free();
        // Has to come after the cut list is read and before the first radial, because the number
        // of cuts fixes the number of stores.
        SizeMomentsData();
    }

    // Record 0 held the metadata, so radials start at record 1. Each record is freed as soon as it
    // is walked, which lowers memory use as the load goes on.
    for (size_t i = 1; i < DecompressedRecords.size(); ++i) {
        TLDMCompressedRecord &r = DecompressedRecords[i];
        if (r.OutSize > 43)
            WalkRadials(r.OutData, PrefixSize, false);
        r.Free();
    }
    Finish();
    NEXRADLevel2TestFormLog(std::to_string(loadMs) + "ms load/" + std::to_string(ElapsedMs(watch)) + "ms process");
}

void TZRK4NEXRADLevel2Volume::LoadUncompressed(const std::vector<uint8_t> &file) {
    const auto watch = std::chrono::steady_clock::now();
    const std::span<const uint8_t> bytes(file);
    // Where the radials start when the metadata takes its full 134 frames: 24 + 12 + 325,888. A
    // message 31 met earlier in the loop replaces it with its own position.
    size_t radialsFrom = NEXRADLevel2VolumeHeaderSize + PrefixSize + MetadataFrames * FrameSize; // 325,924
    size_t at = NEXRADLevel2VolumeHeaderSize + PrefixSize;
    for (size_t f = 0; f < MetadataFrames; ++f) {
        TMessageHeader h;
        if (!ReadMessageHeader(bytes, at, h))
            break;
        if (h.msg_type == 31) {
            radialsFrom = at;
            break;
        }
        // A type this high means the bytes are not the expected messages. The return comes before
        // SizeMomentsData, so the volume stays without stores.
        if (h.msg_type > 33) {
            LogError("Error parsing metadata records");
            return;
        }
        // Frames of type 0 pad the metadata record (real uncompressed volumes carry dozens of
        // zero-filled frames there): passed over like any message without metadata.
        if (h.msg_type != 0)
            ProcessMetadataMessage(bytes, at, h.msg_type);
        // A message takes at least one frame. A `msg_size` of 1208 fills it exactly (2 x 1208 + 16
        // = 2432); one of 2000 moves on 4016 bytes.
        at += std::max<size_t>(2 * size_t(h.msg_size) + 16, FrameSize);
    }
    SizeMomentsData();
    WalkRadials(bytes, radialsFrom, true);
    FileProgress = file.size();
    Finish();
    NEXRADLevel2TestFormLog(std::to_string(ElapsedMs(watch)) + "ms process");
}

// Takes status values from type 2 and the coverage pattern from types 5 and 7, and ignores the
// rest. The span reaches to the end of the bytes held, not of the message, so the lengths are
// checked below.
void TZRK4NEXRADLevel2Volume::ProcessMetadataMessage(std::span<const uint8_t> bytes, size_t header, uint8_t type) {
    const size_t body = header + HeaderSize;
    if (body > bytes.size())
        return;
    TByteReader r(bytes.subspan(body));
    if (type == 2) {
        r.seek(14);
        const uint16_t vcp = r.u16be();
        r.seek(18);
        const uint16_t build = r.u16be();
        r.seek(26);
        const uint16_t avset = r.u16be();
        // One check covers all three reads, and the fields are set together, so a message cut
        // short changes none of them.
        if (r.ok()) {
            Metadata.VCPCode = vcp;
            Metadata.RDABuildNumber = build;
            Metadata.AVSETCode = avset;
        }
        return;
    }
    if (type != 5 && type != 7)
        return;
    TMsg5Header vcp;
    ReadMsg5Header(r, vcp);
    if (r.failed())
        return;
    // Kept even when the length check below refuses the cut list, so a filled header does not
    // prove that there are cuts.
    Metadata.VCPHeader = vcp;
    // The pattern's own size counts halfwords: 15 cuts need 15 x 46 + 22 = 712 bytes, so a
    // `msg_size` of 356. The check also limits the vector below, as a 16-bit size leaves room for
    // at most 2848 cuts.
    if (size_t(vcp.msg_size) * 2 != size_t(vcp.num_elev_cuts) * 46 + 22) {
        LogError("Metadata record processing error: VCP message length does not match expected size. msg_type=" +
                 std::to_string(type) + ", VCP msg_size=" + std::to_string(vcp.msg_size) +
                 ", VCP num_elev_cuts=" + std::to_string(vcp.num_elev_cuts));
        return;
    }
    std::vector<TMsg5ElevCutData> cuts(vcp.num_elev_cuts);
    for (TMsg5ElevCutData &c : cuts)
        ReadMsg5Cut(r, c);
    if (r.failed())
        return; // the cut list runs past the bytes held
    // The lists are replaced only once every cut has been read. VCPDataElevsMeta, VCPDataElevs and
    // ElevsMomentsPresent share one index, the cut number, and must keep the same length.
    Metadata.VCPDataElevsMeta = std::move(cuts);
    Metadata.VCPDataElevs.clear();
    for (const TMsg5ElevCutData &c : Metadata.VCPDataElevsMeta)
        Metadata.VCPDataElevs.push_back(c.GetAngle());
    Metadata.ElevsMomentsPresent.assign(Metadata.VCPDataElevs.size(), 0);
}

void TZRK4NEXRADLevel2Volume::SizeMomentsData() {
    // One store per cut of the cut list; a pattern whose cut list was not read has none, so its
    // radials find no cut.
    const size_t cuts = Metadata.VCPDataElevs.size();
    MomentsData.assign(Level2MomentCount, TVolumeCutsData{});
    for (TVolumeCutsData &m : MomentsData) {
        // Every moment gets the same number of cuts, in both lists. That is why IngestMessage31
        // may check the cut number against the first moment alone.
        m.RLEData.resize(cuts);
        m.Metadata.resize(cuts);
    }
}

// Steps from header to header until one no longer fits in the bytes. With `radialsOnly` set, a
// message of another type never ends the walk, so zero-filled frames between radials are passed
// over; without it, an empty message of any type ends it.
void TZRK4NEXRADLevel2Volume::WalkRadials(std::span<const uint8_t> bytes, size_t from, bool radialsOnly) {
    for (size_t at = from;;) {
        TMessageHeader h;
        if (!ReadMessageHeader(bytes, at, h))
            return;
        const bool radial = h.msg_type == 31;
        if ((radial || !radialsOnly) && (h.msg_size == 0 || h.msg_size == 65535))
            return;
        if (radial) {
            IngestMessage31(bytes, at, h.msg_size);
            // The size counts from the header, and the next message has 12 prefix bytes before its
            // own header. A radial at 12 with a `msg_size` of 1000 puts the next header at 12 +
            // 2000 + 12 = 2024.
            at += 2 * size_t(h.msg_size) + PrefixSize;
        } else {
            at += FrameSize;
        }
    }
}

// Stores one radial: it checks the header, collects the constants, then hands each moment block to
// the store of its moment and cut. A radial refused before the moment loop leaves no trace, not
// even its status.
void TZRK4NEXRADLevel2Volume::IngestMessage31(std::span<const uint8_t> bytes, size_t header, uint16_t msgSize) {
    // The message reaches 2 x msg_size bytes from its header; no block is read outside it.
    const size_t end = std::min(bytes.size(), header + 2 * size_t(msgSize));
    // Besides refusing short messages, this keeps the subtraction below from wrapping.
    if (end < header + HeaderSize + Msg31HeaderSize)
        return;
    const std::span<const uint8_t> message = bytes.subspan(header + HeaderSize, end - header - HeaderSize);
    TMsg31Header h;
    if (!ReadMsg31Header(message, h))
        return;
    const size_t cutCount = MomentsData.empty() ? 0 : MomentsData[0].RLEData.size();
    // Elevation numbers start at 1. Zero must be refused here, before one is subtracted to get the
    // index.
    if (h.elev_num == 0 || h.elev_num > cutCount) {
        LogError("Message 31 error: elevation number referenced beyond Message 5 num_elev_cuts for VCP");
        return;
    }
    // Only 0.5- and 1-degree radials have a place in a cut's store.
    if (h.data_block_count < 4 || (h.azm_res != 1 && h.azm_res != 2))
        return;
    const size_t cut = h.elev_num - 1;

    TMsg31DataVolumeDataConstants vol;
    TMsg31DataRadialDataConstants rad;
    bool haveVol = false, haveRad = false;
    // The first three blocks are recognised by name and not by position, so their order does not
    // matter. Blocks with other names are passed over.
    for (int i = 0; i < 3; ++i) {
        const uint32_t ptr = h.GetBlockPtr(i);
        std::array<char, 3> name{};
        if (!ReadBlockName(message, ptr, name))
            continue;
        if (name[0] == 'V' && name[1] == 'O') {
            ReadVolumeConstants(message.subspan(ptr), vol);
            haveVol = true;
        } else if (name[0] == 'R' && name[1] == 'A') {
            ReadRadialConstants(message.subspan(ptr), rad);
            haveRad = true;
        }
    }
    if (!haveVol || !haveRad)
        return;

    TVolumeCutRayMetadata ray;
    ray.Azm = h.azm;
    ray.AzmNum = h.azm_num;
    ray.JulianDate = h.ray_date;
    ray.MsecsSinceMidnight = h.ray_time;
    for (int i = 3; i < h.data_block_count; ++i) {
        TMsg31DataGenericMomentDataBlockHeader block;
        if (!ReadMomentBlockHeader(message, h.GetBlockPtr(i), block))
            continue;
        const int moment = MomentFromKey(BlockKey(block.data_name));
        if (moment < 0)
            continue;
        // Word sizes 8 to 15 are stored as bytes, 16 as words; any other size is read as bytes.
        const bool sixteen = block.datasize_bits == 16;
        const size_t length = size_t(block.gate_count) * (sixteen ? 2 : 1);
        // A block whose gates do not all fit is skipped whole; the other moments of the same
        // radial are still stored.
        if (block.first_moment_gate_ptr > message.size() || message.size() - block.first_moment_gate_ptr < length)
            continue;
        const std::span<const uint8_t> gates = message.subspan(block.first_moment_gate_ptr, length);
        TVolumeCutSweepRLEData &store = MomentsData[size_t(moment)].RLEData[cut];
        TVolumeCutMetadata &meta = MomentsData[size_t(moment)].Metadata[cut];
        // Azimuth number 1 starts a sweep. It sets the width, word size and ray limit that the
        // rest must follow, and copies the constants kept for the whole cut. If the same cut
        // starts again, the later sweep replaces the earlier one.
        if (h.azm_num == 1) {
            store.Init(block.gate_count, h.azm_res == 1 ? 720 : 360, sixteen);
            meta = TVolumeCutMetadata{};
            meta.FirstRay = ray;
            meta.FirstRayHeader = h;
            meta.VOLConsts = vol;
            meta.RADConsts = rad;
            meta.GenericDataMomentFirstBlock = block;
        } else if (store.Ready()) {
            // First set by the second radial, so a sweep that stopped after one has no last ray.
            // Finish and GetRenderInfo use the first ray in that case.
            meta.LastRay = ray;
        } else {
            continue; // the sweep's first radial was never seen: no store to put the ray in
        }
        // A sweep has one word size, set by its first radial; gates of the other size are not
        // stored.
        if (store.Is16Bit == sixteen) {
            if (sixteen)
                store.IngestRay16Bit(gates);
            else
                store.IngestRay8Bit(gates);
        }
    }
    // 4 closes the volume and 2 a cut; 132 and 130 are the same values with the top bit set. This
    // stands after the loop, so a radial counts here even if none of its moment blocks could be
    // stored.
    if (h.radial_status == 4 || h.radial_status == 132) {
        Metadata.CompleteVolume = true;
        Metadata.LastCompleteElevIdx = static_cast<int32_t>(cut);
    } else if (h.radial_status == 2 || h.radial_status == 130) {
        Metadata.LastCompleteElevIdx = static_cast<int32_t>(cut);
    }
}

// Runs once all radials are in, and derives the presence masks and the sweep times from the
// stores. Bit m stands for moment m, so a cut holding moments 0 and 2 gets the mask 5.
void TZRK4NEXRADLevel2Volume::Finish() {
    Metadata.VolumeMomentsPresent = 0;
    for (size_t m = 0; m < MomentsData.size(); ++m)
        for (size_t c = 0; c < MomentsData[m].Metadata.size() && c < Metadata.ElevsMomentsPresent.size(); ++c)
            if (MomentsData[m].Metadata[c].IsNonEmpty()) {
                Metadata.ElevsMomentsPresent[c] |= uint8_t(1u << m);
                Metadata.VolumeMomentsPresent |= uint8_t(1u << m);
            }
    // Without stores there is no reflectivity list to index below.
    if (MomentsData.empty())
        return;
    const std::vector<TVolumeCutMetadata> &ref = MomentsData[NEXRADMomentREF].Metadata;
    // Both times come from the reflectivity cuts alone, and 0 means not set. A volume without such
    // cuts keeps 0, and GetScanHashes then gives no keys.
    if (Metadata.FirstSweepTime == 0)
        for (const TVolumeCutMetadata &c : ref)
            if (c.IsNonEmpty()) {
                Metadata.FirstSweepTime = c.FirstRay.ComputeDateTime();
                // Keeps the low 16 bits of the seconds: 129,600 becomes 64,064. The value repeats
                // after 65,536 seconds, about 18 hours, so it does not identify a volume by
                // itself.
                Metadata.FirstSweepTimeHash = static_cast<uint16_t>(c.FirstRay.UnixSeconds());
                break;
            }
    if (Metadata.LastSweepTime == 0)
        for (auto c = ref.rbegin(); c != ref.rend(); ++c)
            if (c->IsNonEmpty()) {
                // A cut cut short after its first radial ends there.
                Metadata.LastSweepTime = (c->IsIncomplete() ? c->FirstRay : c->LastRay).ComputeDateTime();
                break;
            }
}

// ---------------------------------------------------------------------------------------------
// Queries

const TZRK4NEXRADLevel2Volume::TVolumeCutSweepRLEData *TZRK4NEXRADLevel2Volume::CutStore(uint8_t moment,
                                                                                         uint8_t cut) const {
    // Gives null for a moment or cut that does not exist. The pointer leads into MomentsData, so
    // it must not be kept past a new load.
    if (moment >= MomentsData.size() || cut >= MomentsData[moment].RLEData.size())
        return nullptr;
    return &MomentsData[moment].RLEData[cut];
}

const TZRK4NEXRADLevel2Volume::TVolumeCutMetadata *TZRK4NEXRADLevel2Volume::CutMetadata(uint8_t moment,
                                                                                        uint8_t cut) const {
    if (moment >= MomentsData.size() || cut >= MomentsData[moment].Metadata.size())
        return nullptr;
    return &MomentsData[moment].Metadata[cut];
}

// Lists each angle once, in cut order and not sorted. Exact comparison works because equal raw
// angles convert to equal floats. Cuts that are incomplete are left out.
void TZRK4NEXRADLevel2Volume::GetAvailableTilts(uint8_t moment, std::vector<float> &tilts) const {
    tilts.clear();
    for (uint8_t c = 0; c < CutCount(); ++c) {
        const TVolumeCutMetadata *m = CutMetadata(moment, c);
        if (m && !m->IsIncomplete() && std::find(tilts.begin(), tilts.end(), Metadata.VCPDataElevs[c]) == tilts.end())
            tilts.push_back(Metadata.VCPDataElevs[c]);
    }
}

// A name that is not in the table gives 0, the same answer as for the first moment.
uint8_t TZRK4NEXRADLevel2Volume::GetMomentIdxFromMomentStr(const std::string &name) {
    for (int m = 0; m < Level2MomentCount; ++m)
        if (name == MomentNames[m])
            return static_cast<uint8_t>(m);
    return 0;
}

bool TZRK4NEXRADLevel2Volume::IsSplitCut(uint8_t moment, uint8_t cut) const {
    if (moment != NEXRADMomentREF || cut >= Metadata.VCPDataElevsMeta.size())
        return false;
    const TMsg5ElevCutData &c = Metadata.VCPDataElevsMeta[cut];
    const std::string waveform = c.GetWaveformType();
    // Needs bit 4 of `superres_ctrl` and a waveform name ending in D, so "CD" and "SZCD" qualify
    // but "CDX" does not. The empty test must come before back().
    return (c.superres_ctrl & 4) != 0 && !waveform.empty() && waveform.back() == 'D';
}

// Takes cuts within 0.05 degrees of the wanted angle, so 0.5 finds a cut stored as 0.483. Unlike
// GetAvailableTilts it asks only that a cut is non-empty.
void TZRK4NEXRADLevel2Volume::GetScans(uint8_t moment, std::vector<uint8_t> &cuts, bool includeSplitCuts,
                                       float canonicalElev) const {
    cuts.clear();
    for (uint8_t c = 0; c < CutCount(); ++c) {
        const TVolumeCutMetadata *m = CutMetadata(moment, c);
        if (m && m->IsNonEmpty() && std::fabs(Metadata.VCPDataElevs[c] - canonicalElev) <= 0.05f &&
            (includeSplitCuts || !IsSplitCut(moment, c)))
            cuts.push_back(c);
    }
}

// The keys of one volume share its time hash and differ in cut and moment. Without a first sweep
// time there is nothing to build them from, so the list stays empty.
void TZRK4NEXRADLevel2Volume::GetScanHashes(uint8_t moment, std::vector<TZRK4NEXRADLevel2SweepHash> &keys,
                                            bool includeSplitCuts, float canonicalElev) const {
    keys.clear();
    if (Metadata.FirstSweepTime == 0)
        return;
    std::vector<uint8_t> cuts;
    GetScans(moment, cuts, includeSplitCuts, canonicalElev);
    for (uint8_t c : cuts)
        keys.push_back(TZRK4NEXRADLevel2SweepHash::Create(Metadata.FirstSweepTimeHash, c, moment));
}

void TZRK4NEXRADLevel2Volume::GetProjection(uint8_t moment, uint8_t cut, TZRK4RadarProjection *projection) const {
    const TVolumeCutMetadata *m = CutMetadata(moment, cut);
    // When there is nothing to show, the projection is left as the caller passed it.
    if (!projection || !m || !m->IsNonEmpty())
        return;
    projection->Initialize(m->GenericDataMomentFirstBlock.first_gate, m->GenericDataMomentFirstBlock.gate_size,
                           m->VOLConsts.lon, m->VOLConsts.lat);
}

void TZRK4NEXRADLevel2Volume::GetRenderInfo(TZRK4NEXRADLevel2SweepRenderInfo &info, uint8_t moment, uint8_t cut) const {
    // Cleared before the lookup, so for a cut that does not exist the caller gets an empty
    // description while the other fields keep their old values.
    info.DescStr.clear();
    const TVolumeCutMetadata *m = CutMetadata(moment, cut);
    if (!m)
        return;
    const TMsg31DataGenericMomentDataBlockHeader &block = m->GenericDataMomentFirstBlock;
    const bool wholeDegree = m->FirstRayHeader.azm_res == 2;
    // A cut that ended after its first radial is that radial alone.
    const TVolumeCutRayMetadata &last = m->IsIncomplete() ? m->FirstRay : m->LastRay;
    const TDateTime first = m->FirstRay.ComputeDateTime(), lastTime = last.ComputeDateTime();
    // The middle of the sweep, halfway between its first and last radial.
    info.Timestamp = (first + lastTime) / 2;
    info.Duration = lastTime - first;
    info.Elevation = Metadata.VCPDataElevs[cut];
    info.Scale = block.scale;
    info.AddOffset = block.addoffset;
    info.RangePortion = float(block.gate_count) / float(Level2MeshGates);
    // The share of the circle covered, counted in rays: numbers 1 to 360 of a half-degree sweep
    // give 360/720 = 0.5. The casts to int let the difference be taken with a sign.
    info.AzmPortion = float(int(last.AzmNum) - int(m->FirstRay.AzmNum) + 1) / (wholeDegree ? 360.0f : 720.0f);
    info.AzmStart = m->FirstRay.Azm;
    // Half the width of one gate in texture coordinates, with a guard against dividing by zero
    // gates.
    info.TexelUXRange = block.gate_count ? 0.5f / float(block.gate_count) : 0.0f;
    info.TexelVYAzm = wholeDegree ? 1.0f / 1440 : 1.0f / 2880;
    info.VCP = m->VOLConsts.vcp_num;
    const bool sixteen = block.datasize_bits == 16;
    info.DatasizeBits = sixteen ? 16 : 8;
    // The divisor of the UNORM format that SweepDataToTexture picks for the same word size, so the
    // two must change together.
    info.DatasizeMaxBitDepthValue = sixteen ? 65535 : 255;
    info.ProductIdx = moment;
    info.GetDesc();
}

bool TZRK4NEXRADLevel2Volume::GetSweepData(std::vector<uint8_t> &buffer, int &rays, uint8_t cut, uint8_t moment,
                                           int &gates) const {
    buffer.clear();
    rays = 0;
    gates = 0;
    const TVolumeCutSweepRLEData *store = CutStore(moment, cut);
    if (!store || store->RayIdx == 0 || store->Gates == 0)
        return false;
    store->Expand(buffer);
    // The sign carries the word size: -720 means 720 rays of 16-bit gates, 720 the same number of
    // 8-bit ones. Callers must test it before using the count.
    rays = store->Is16Bit ? -int(store->RayIdx) : int(store->RayIdx);
    gates = store->Gates;
    return true;
}

void TZRK4NEXRADLevel2Volume::SweepDataToTexture(TDirect3DManagedTexture *texture, uint8_t moment, uint8_t cut) const {
    if (!texture)
        return;
    std::vector<uint8_t> buffer;
    int rays = 0, gates = 0;
    const bool any = GetSweepData(buffer, rays, cut, moment, gates);
    // Freed even when there is no sweep to draw, so the texture does not go on showing the
    // previous one.
    texture->Free();
    if (!any)
        return;
    // A negative count means 16-bit gates, so the row pitch is two bytes per gate; the sign is
    // turned back for the height.
    if (rays < 0)
        texture->Create2DSimple(gates, -rays, gpu::Format::R16_UNORM, buffer.data(), uint32_t(2 * gates));
    else
        texture->Create2DSimple(gates, rays, gpu::Format::R8_UNORM, buffer.data(), uint32_t(gates));
}
