// Level II messages and the volume: radials of message 31 (and the headers of messages 1 and 5),
// moment data converted for display, and the product list (one entry per sweep and moment).
#include "nexrad_level2.h"

#include "core/byte_reader.h"
#include "core/globals_files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace nexrad_level2;

namespace {

constexpr double kUnixEpochDays = 25569.0; // 1 January 1970 as a date-time

uint16_t ClampWord(double v) {
    double r = std::nearbyint(v); // ties to even
    return static_cast<uint16_t>(std::clamp(r, 0.0, 65535.0));
}

// Display conversions as tables over all codes: 0 (below threshold) and 1 (range folded) stay.
using TWordTable = std::array<uint16_t, 65536>;

// A table over all 16-bit codes of one scale and offset, made again only when they change: code v
// reads value(v x scale + offset); 0 (below threshold) and 1 (range folded) stay.
struct TWordTableCache {
    // 65536 two-byte entries take 128 KB, so the table lives on the heap and is allocated once at
    // the first use; a thread that never meets such a moment holds only the empty pointer.
    std::unique_ptr<TWordTable> table;
    double sf = 0, ao = 0;
};

// The reference returned points into the cache, and a later call with another scale or offset
// rewrites that same table in place. Finish with one coding before asking the same cache for the
// next.
template <class F> const TWordTable &CachedWordTable(TWordTableCache &cache, double sf, double ao, F value) {
    if (!cache.table || sf != cache.sf || ao != cache.ao) {
        if (!cache.table)
            cache.table = std::make_unique<TWordTable>();
        for (int v = 0; v < 65536; ++v)
            (*cache.table)[v] = v < 2 ? static_cast<uint16_t>(v) : value(v * sf + ao);
        cache.sf = sf;
        cache.ao = ao;
    }
    return *cache.table;
}

// Phase, 0..360 degrees stretched over codes 2..65535 (the usual 10-bit codes 2..1023 fill it).
const TWordTable &PhaseTable(double sf, double ao) {
    thread_local TWordTableCache cache;
    return CachedWordTable(cache, sf, ao, [](double degrees) {
        // The lower clamp at 2 keeps a measured phase off the reserved codes 0 and 1. Half a turn,
        // 180 degrees, gives 0.5 x 65533 + 2 = 32768.5, which rounds to the even 32768.
        return std::clamp<uint16_t>(ClampWord(degrees / 360.0 * 65533.0 + 2.0), 2, 65535);
    });
}

// 16-bit ZDR, -7.875 .. +7.9375 dB over the 16-bit range (scale and offset rarely change within a
// volume).
const TWordTable &ZdrTable(double sf, double ao) {
    thread_local TWordTableCache cache;
    // The span of 15.8125 dB is stretched over 65535 steps: 0 dB gives 7.875 / 15.8125 x 65535,
    // about 32638.
    return CachedWordTable(cache, sf, ao, [](double dB) { return ClampWord((dB + 7.875) / 15.8125 * 65535.0); });
}

// Reflectivity as dBZ + 31 in 1-dB steps; values below the byte range clamp to 0 rather than
// wrapping round to 255.
const std::array<uint8_t, 256> &ReflectivityTable(double sf, double ao) {
    // There is one table per thread, so radials converted on different threads do not disturb each
    // other. It holds the last coding only, and the reference returned changes its contents when
    // another scale or offset is asked for.
    thread_local std::array<uint8_t, 256> table{};
    thread_local double lastSf = 0, lastAo = 0;
    thread_local bool made = false;
    if (!made || sf != lastSf || ao != lastAo) {
        // Codes 0 and 1 both become 0 here, unlike in the other tables, where 1 stays. With a step
        // of 0.5 and an offset of -33, code 66 is 0 dBZ and gives 31, while code 2 is -32 dBZ,
        // comes to -1 and is clamped to 0.
        for (int v = 0; v < 256; ++v)
            table[v] = v < 2 ? 0 : static_cast<uint8_t>(std::clamp(std::nearbyint(v * sf + ao + 31.0), 0.0, 255.0));
        lastSf = sf;
        lastAo = ao;
        made = true;
    }
    return table;
}

// The 8-bit codes the display, the probe and the derived products read for each moment: velocity
// and spectrum width in 0.5 m/s steps about code 129, ZDR in 1/16 dB about 128, correlation in
// 1/300 about -60.5. A radial stored with another scale or offset (velocity in 1 m/s steps) is
// brought to these; 0 (below threshold) and 1 (range folded) stay, and values past the codes' span
// take its ends.
struct TDisplayCoding {
    // A display code is value x scale + offset, the reverse direction of the sf and ao used for
    // stored codes. Velocity of 10 m/s gives 10 x 2 + 129 = 149.
    double scale, offset;
};

// False means that the datatype has no coding here and `coding` is left as it was. Of those,
// ReadDataIn handles 5 and 9 with tables of their own and copies 1 and 4 byte for byte.
bool DisplayCodingOf(int datatype, TDisplayCoding &coding) {
    switch (datatype) {
    case 2:
    case 3:
    case 6:
    case 7:
        coding = {2.0, 129.0};
        return true;
    case 8:
        coding = {16.0, 128.0};
        return true;
    case 10:
        coding = {300.0, -60.5};
        return true;
    default:
        return false;
    }
}

// The tables of the last few scales and offsets met on this thread. A radial's moments take turns
// (velocity, width, ZDR, correlation), each with a coding of its own: one table, made anew whenever
// the scale or offset changed, was made again for every moment of every radial, which cost more than
// converting the gates.
// `identity` says that every code maps to itself (the radial is stored in the display's own coding,
// as it nearly always is), so that the codes can be copied as they are.
const std::array<uint8_t, 256> &DisplayCodeTable(double sf, double ao, TDisplayCoding to, bool &identity) {
    struct TEntry {
        double sf = 0, ao = 0, scale = 0, offset = 0;
        bool made = false, identity = false;
        std::array<uint8_t, 256> table{};
    };
    thread_local std::array<TEntry, 8> cache;
    thread_local size_t next = 0;
    // The target coding is part of the key as well as the scale and offset, because two moments
    // may be stored alike and yet be shown in different codings.
    for (const TEntry &e : cache)
        if (e.made && e.sf == sf && e.ao == ao && e.scale == to.scale && e.offset == to.offset) {
            identity = e.identity;
            return e.table;
        }
    // Entries are replaced in turn, whatever their last use. A reference handed out stays good
    // until the eighth new coding after its own is met on this thread, which then overwrites the
    // entry.
    TEntry &e = cache[next];
    next = (next + 1) % cache.size();
    // Stored codes go to physical values and on to display codes. Velocity in 1 m/s steps (sf 1,
    // ao -129) turns code 139 into 10 m/s and then into 149; code 2 is -127 m/s, comes to -125 and
    // is held at 2, so that it is not taken for a reserved code.
    for (int v = 0; v < 256; ++v)
        e.table[v] =
            v < 2 ? static_cast<uint8_t>(v)
                  : static_cast<uint8_t>(std::clamp(std::nearbyint((v * sf + ao) * to.scale + to.offset), 2.0, 255.0));
    e.sf = sf;
    e.ao = ao;
    e.scale = to.scale;
    e.offset = to.offset;
    e.made = true;
    // The flag is worked out from the finished table, not from the scale and offset, so rounding
    // is already accounted for. With sf 0.5 and ao -64.5 the velocity coding gives (v x 0.5 -
    // 64.5) x 2 + 129 = v, and the gates can be copied.
    e.identity = true;
    for (int v = 0; v < 256; ++v)
        e.identity = e.identity && e.table[v] == v;
    identity = e.identity;
    return e.table;
}

// Shifts rather than a memory copy fix the byte order as little-endian whatever the host uses.
void PutLE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TNEXRADLevel2Record

bool TNEXRADLevel2Record::Create(std::span<const uint8_t> stream, int64_t baseOffset, int frame) {
    return CreateIn(stream, 0, baseOffset, frame);
}

// The frame's stream offset picks the piece, and CreateIn turns it back into an offset within that
// piece. If no piece is found and the span stays empty, the size check in CreateIn makes this
// return false.
bool TNEXRADLevel2Record::Create(const TNEXRADLevel2MessageStream &stream, int64_t baseOffset, int frame) {
    std::span<const uint8_t> piece;
    int64_t start = 0;
    stream.PieceAt(baseOffset + static_cast<int64_t>(frame) * NEXRADLevel2FrameSize, piece, start);
    return CreateIn(piece, start, baseOffset, frame);
}

// Reads the message from the piece of the stream that holds it (its first byte at pieceStart).
bool TNEXRADLevel2Record::CreateIn(std::span<const uint8_t> stream, int64_t pieceStart, int64_t baseOffset, int frame) {
    // baseOffset and frame give the message's place in the coordinates of the whole stream, while
    // pieceStart says where the bytes passed in begin. In a piece starting at 4000, a message at
    // 5000 is read from local offset 1000.
    tiltmergeAzm = -1;
    recordno = frame;
    vcpData.reset();
    message_offset = baseOffset + static_cast<int64_t>(frame) * NEXRADLevel2FrameSize;
    const int64_t local = message_offset - pieceStart;
    // The whole header must lie in the bytes given; the body need not. A body cut short still
    // returns true, so a caller that needs all of it compares MessageLength with what is left, as
    // ReadNEXRADLevel2PieceMessages does.
    if (local < 0 || local + NEXRADLevel2MessageBodyOffset > static_cast<int64_t>(stream.size()))
        return false;
    const size_t body = static_cast<size_t>(local) + NEXRADLevel2MessageBodyOffset;

    TByteReader r(stream);
    r.seek(static_cast<size_t>(local) + NEXRADLevel2MessagePrefixSize);
    header.msg_size = r.u16be();
    header.channel = r.u8();
    header.msg_type = r.u8();
    header.id_seq = r.u16be();
    header.msg_date = r.u16be();
    header.msg_time = r.u32be();
    header.num_segs = r.u16be();
    header.seg_num = r.u16be();

    // Only types 1, 5 and 31 have their bodies decoded. Other types still return true with the
    // header filled in, which is enough for the caller to step over them.
    if (header.msg_type == 1) {
        // Fields past the end of the stream read as zero.
        TByteReader h(stream);
        h.seek(body);
        auto &d = dataHeader1;
        d.ray_time = h.u32be();
        d.ray_date = h.u16be();
        d.unam_rng = h.u16be();
        d.azm = h.u16be();
        d.ray_num = h.u16be();
        d.ray_status = h.u16be();
        d.elev = h.u16be();
        d.elev_num = h.u16be();
        d.refl_rng = h.u16be();
        d.dop_rng = h.u16be();
        d.refl_size = h.u16be();
        d.dop_size = h.u16be();
        d.num_refl = h.u16be();
        d.num_dop = h.u16be();
        d.sec_num = h.u16be();
        d.sys_cal = h.f32be();
        d.refl_ptr = h.u16be();
        d.vel_ptr = h.u16be();
        d.spc_ptr = h.u16be();
        d.vel_res = h.u16be();
        d.vol_cpat = h.u16be();
        h.skip(8);
        d.ref_ptrp = h.u16be();
        d.vel_ptrp = h.u16be();
        d.spc_ptrp = h.u16be();
        d.nyq_vel = h.u16be();
        d.atm_att = h.u16be();
        d.min_dif = h.u16be();
        hasReflectData = d.num_refl > 0;
        hasDopplerData = d.num_dop > 0;
    } else if (header.msg_type == 5) {
        // The body is copied into a zeroed buffer of full size, so a short message leaves zeros in
        // its later cuts, and AppendCuts drops cuts with a zero angle. The subtraction for `avail`
        // cannot wrap, because the check above made sure that body is within the stream.
        uint8_t raw[NEXRADLevel2Message5Size] = {};
        size_t avail = std::min<size_t>(NEXRADLevel2Message5Size, stream.size() - body);
        std::memcpy(raw, stream.data() + body, avail);
        TByteReader h(raw, sizeof raw);
        vcpData = std::make_unique<TNEXRADLevel2Message5Data>();
        vcpData->size = h.u16be();
        vcpData->pattern_type = h.u16be();
        vcpData->pattern_number = h.u16be();
        h.skip(16);
        for (auto &cut : vcpData->cuts) {
            size_t start = h.pos();
            cut.angle = h.u16be();
            cut.channel_config = h.u8();
            cut.waveform_type = h.u8();
            // Each cut takes 46 bytes, of which only the first four are read. Seeking from the
            // cut's own start keeps the next one aligned: the first cut begins at byte 22 (6 read
            // and 16 skipped), the second at 68.
            h.seek(start + 46);
        }
    } else if (header.msg_type == 31) {
        TByteReader h(stream);
        h.seek(body);
        auto &d = dataHeader31;
        auto id = h.bytes(4);
        if (!id.empty())
            std::memcpy(d.radar_id.data(), id.data(), 4);
        d.ray_time = h.u32be();
        d.ray_date = h.u16be();
        d.azm_num = h.u16be();
        d.azm = h.f32be();
        d.compression_code = h.u8();
        d.spare = h.u8();
        d.radial_len = h.u16be();
        d.azm_res = h.u8();
        d.radial_status = h.u8();
        d.elev_num = h.u8();
        d.sector_cut_num = h.u8();
        d.elev = h.f32be();
        d.radial_spot_blanking = h.u8();
        d.azm_indexing_mode = h.u8();
        d.data_block_count = h.u16be();
        d.vol_const = h.u32be();
        d.elev_const = h.u32be();
        d.radial_const = h.u32be();
        for (auto &p : d.moment_ptr)
            p = h.u32be();

        // Block pointers count from the data header; reads outside the stream give zero.
        auto at = [&](uint32_t blockOffset) {
            TByteReader b(stream);
            // The sum is made in 64 bits, so a large 32-bit pointer cannot wrap back into the
            // message; anything beyond the stream is brought to one byte past its end.
            b.seek(std::min<uint64_t>(static_cast<uint64_t>(body) + blockOffset, stream.size() + 1ull));
            return b;
        };
        vcp = at(d.vol_const + 40u).u16be();
        vel_nyquist = at(d.radial_const + 16u).i16be();
        // The order of the keys must match the moment numbers, since the index found here goes
        // straight to MomentFlagRef and MomentHeaderRef.
        static const char *const keys[NEXRADMomentCount] = {"RE", "VE", "SW", "ZD", "PH", "RH"};
        for (uint32_t p : d.moment_ptr) {
            if (p == 0)
                continue;
            // A block starts with a one-letter type followed by its name, hence the step of one
            // byte. Two letters are enough to tell the six moments apart, and a block with another
            // name matches no key and is passed over.
            TByteReader b = at(p + 1u);
            auto name = b.bytes(2);
            if (name.size() != 2)
                continue;
            for (int m = 0; m < NEXRADMomentCount; ++m) {
                if (std::memcmp(name.data(), keys[m], 2) != 0)
                    continue;
                // Flags are set here and not cleared at the start of CreateIn, so each message
                // needs a fresh record, as ReadNEXRADLevel2PieceMessages makes for every frame.
                MomentFlagRef(m) = true;
                TByteReader g = at(p + 8u);
                auto &gh = MomentHeaderRef(m);
                gh.gate_count = g.u16be();
                gh.first_gate = g.i16be();
                gh.gate_size = g.i16be();
                gh.threshold = g.i16be();
                gh.snr_threshold = g.i16be();
                gh.controlflag = g.u8();
                gh.datasize_bits = g.u8();
                gh.scale = g.f32be();
                gh.addoffset = g.f32be();
                // The gates follow the block's 28 bytes: 8 skipped above and 20 read by the fields
                // here. Like p, the offset counts from the message body, which is what DataSpan
                // expects.
                gh.offset = p + 28u;
            }
        }
    }
    return true;
}

int64_t TNEXRADLevel2Record::MessageLength() const {
    // msg_size counts 16-bit halfwords and leaves out the prefix: 3000 stands for 6000 bytes plus
    // the prefix. Every other message type occupies one fixed frame, whatever its size field says.
    return header.msg_type == 31 ? NEXRADLevel2MessagePrefixSize + 2 * static_cast<int64_t>(header.msg_size)
                                 : NEXRADLevel2FrameSize;
}

bool TNEXRADLevel2Record::HasMoment(int moment) const {
    // The range check is needed because MomentFlagRef answers for reflectivity when given an
    // unknown number. The const_cast only lets the const method share that switch; nothing is
    // written.
    return moment >= 0 && moment < NEXRADMomentCount && const_cast<TNEXRADLevel2Record *>(this)->MomentFlagRef(moment);
}

const TNEXRADLevel2DataGroupHeader &TNEXRADLevel2Record::MomentHeader(int moment) const {
    // There is no range check: a number outside the list yields the reflectivity header. Callers
    // in this file pass a datatype less 5 only after seeing that it lies in 5..10.
    return const_cast<TNEXRADLevel2Record *>(this)->MomentHeaderRef(moment);
}

TNEXRADLevel2DataGroupHeader &TNEXRADLevel2Record::MomentHeaderRef(int moment) {
    switch (moment) {
    case NEXRADMomentVEL:
        return highResVELDataHeader;
    case NEXRADMomentSW:
        return highResSWDataHeader;
    case NEXRADMomentZDR:
        return highResZDRDataHeader;
    case NEXRADMomentPHI:
        return highResPHIDataHeader;
    case NEXRADMomentRHO:
        return highResRHODataHeader;
    default:
        return highResREFDataHeader;
    }
}

bool &TNEXRADLevel2Record::MomentFlagRef(int moment) {
    switch (moment) {
    case NEXRADMomentVEL:
        return hasHighResVELData;
    case NEXRADMomentSW:
        return hasHighResSWData;
    case NEXRADMomentZDR:
        return hasHighResZDRData;
    case NEXRADMomentPHI:
        return hasHighResPHIData;
    case NEXRADMomentRHO:
        return hasHighResRHOData;
    default:
        return hasHighResREFData;
    }
}

// Datatypes 1 to 4 are the moments of message 1, and 5 to 10 those of message 31 in the order of
// the moment numbers, so datatype 8 is moment 3, ZDR. A moment the radial does not carry counts
// zero gates.
int TNEXRADLevel2Record::GetGateCount(int datatype) const {
    switch (datatype) {
    case 1:
        return dataHeader1.num_refl;
    case 2:
    case 3:
    case 4:
        return dataHeader1.num_dop;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        return HasMoment(datatype - 5) ? MomentHeader(datatype - 5).gate_count : 0;
    default:
        return 0;
    }
}

void TNEXRADLevel2Record::GetDatatypeName(int datatype, std::string &name) const {
    static const char *const names[] = {
        "Reflectivity",      "RadialVelocity",   "SpectrumWidth",     "RadialVelocity", "Reflectivity_HI",
        "RadialVelocity_HI", "SpectrumWidth_HI", "Reflectivity_DIFF", "Phase",          "RHO"};
    // For a datatype outside 1..10 the caller's string is left as it was, not emptied;
    // GetDatatypeUnits does the same.
    if (datatype >= 1 && datatype <= 10)
        name = names[datatype - 1];
}

void TNEXRADLevel2Record::GetDatatypeUnits(int datatype, std::string &units) const {
    static const char *const names[] = {"dBz", "m/s", "m/s", "m/s", "dBz", "m/s", "m/s", "dBz", "deg", "N/A"};
    if (datatype >= 1 && datatype <= 10)
        units = names[datatype - 1];
}

// Used together with GetDatatypeAddOffset: value = code x factor + add offset. Both must choose
// their case alike, since a step from one case with an offset from another would shift every
// value.
float TNEXRADLevel2Record::GetDatatypeScaleFactor(int datatype) const {
    switch (datatype) {
    case 1:
    case 3:
        return 0.5f;
    case 2: // message 1 velocity: 0.5 m/s or 1 m/s steps as its header says
        return dataHeader1.vel_res == 4 ? 1.0f : 0.5f;
    case 4:
        return 1.0f;
    default:
        if (datatype >= 5 && datatype <= 10) {
            // Message 31 stores code = value x scale + offset, so the step is the inverse of the
            // scale: scale 2 and offset 129 give 0.5 here and -64.5 as add offset, and code 149
            // reads as 10. A scale of zero gives 0 in both methods instead of a division by zero.
            float scale = MomentHeader(datatype - 5).scale;
            return scale != 0 ? 1.0f / scale : 0.0f;
        }
        return 0;
    }
}

float TNEXRADLevel2Record::GetDatatypeAddOffset(int datatype) const {
    switch (datatype) {
    case 1:
        return -33.0f;
    case 2:
        return dataHeader1.vel_res == 4 ? -129.0f : -64.5f;
    case 3:
        return -64.5f;
    case 4:
        return -129.0f;
    default:
        if (datatype >= 5 && datatype <= 10) {
            const auto &h = MomentHeader(datatype - 5);
            return h.scale != 0 ? -h.addoffset / h.scale : 0.0f;
        }
        return 0;
    }
}

TDateTime TNEXRADLevel2Record::GetRayDateTimeFromHeader(const TNEXRADLevel2Message31DataHeader &h) {
    // ray_date counts 1 January 1970 as day 1, hence the minus one, and ray_time is in
    // milliseconds since midnight. Date 2 with 43,200,000 ms gives 25569 + 1 + 0.5 = 25570.5, noon
    // on 2 January.
    return kUnixEpochDays + (static_cast<double>(h.ray_date) - 1.0) + h.ray_time / 86400000.0;
}

// The start returned is an offset in the whole stream, not in the piece or the message. A moment
// that is absent, or an unknown datatype, gives count 0 with a start that means nothing, so
// callers test the count before using it.
bool TNEXRADLevel2Record::DataSpan(int datatype, int64_t &start, int &count) const {
    int64_t position;
    switch (datatype) {
    case 1:
        position = dataHeader1.refl_ptr;
        break;
    case 2:
    case 4:
        position = dataHeader1.vel_ptr;
        break;
    case 3:
        position = dataHeader1.spc_ptr;
        break;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        position = HasMoment(datatype - 5) ? MomentHeader(datatype - 5).offset : 0;
        break;
    default:
        position = 0;
    }
    count = GetGateCount(datatype);
    start = message_offset + NEXRADLevel2MessageBodyOffset + position;
    return count >= 0;
}

int TNEXRADLevel2Record::ReadData(std::span<const uint8_t> stream, int datatype, bool zdr16,
                                  std::vector<uint8_t> &data) const {
    return ReadDataIn(stream, 0, datatype, zdr16, data);
}

int TNEXRADLevel2Record::ReadData(const TNEXRADLevel2MessageStream &stream, int datatype, bool zdr16,
                                  std::vector<uint8_t> &data) const {
    std::span<const uint8_t> piece;
    int64_t start = 0;
    stream.PieceAt(message_offset, piece, start);
    return ReadDataIn(piece, start, datatype, zdr16, data);
}

// Gives the part of the piece that belongs to this message, which ReadDataIn and ReadRawCodesIn
// use as the limit for gates. A gate count that is too large therefore cannot run on into the
// following message.
bool TNEXRADLevel2Record::MessageBytes(std::span<const uint8_t> piece, int64_t pieceStart,
                                       std::span<const uint8_t> &message) const {
    // The message must lie in this piece; a message cut short by the end of its piece ends there.
    const int64_t local = message_offset - pieceStart;
    if (local < 0 || local >= static_cast<int64_t>(piece.size()))
        return false;
    const int64_t length = std::min<int64_t>(MessageLength(), static_cast<int64_t>(piece.size()) - local);
    message = piece.subspan(static_cast<size_t>(local), static_cast<size_t>(length));
    return true;
}

// Returns the number of bytes written, 0 when the radial has no gates of this type, and -1 when
// the gates do not fit in the message. In both of the latter cases `data` is emptied, so values
// from an earlier radial do not linger in a reused buffer.
int TNEXRADLevel2Record::ReadDataIn(std::span<const uint8_t> piece, int64_t pieceStart, int datatype, bool zdr16,
                                    std::vector<uint8_t> &data) const {
    // Phase is read as two bytes per gate, and ZDR as well when zdr16 is set. The header's
    // datasize_bits is not consulted here, unlike in ReadRawCodesIn, so the caller's zdr16 has to
    // agree with how the ZDR is stored.
    const bool words = datatype == 9 || (datatype == 8 && zdr16);
    int64_t start;
    int n;
    DataSpan(datatype, start, n);
    if (n <= 0) {
        data.clear();
        return 0;
    }
    // The gates must lie inside this message and inside the bytes held.
    std::span<const uint8_t> message;
    const int64_t bytes = static_cast<int64_t>(n) * (words ? 2 : 1);
    // From here on start counts from the message's first byte, the same origin as the span from
    // MessageBytes. A thousand gates of two bytes need start + 2000 to lie within it.
    start -= message_offset;
    if (!MessageBytes(piece, pieceStart, message) || start < 0 ||
        start + bytes > static_cast<int64_t>(message.size())) {
        data.clear();
        return -1;
    }
    const uint8_t *src = message.data() + start;
    // The gate count for the loops below in a local of their own: n's address was taken, so n was
    // read from memory again after every byte written.
    const int gates = n;
    const double sf = GetDatatypeScaleFactor(datatype);
    const double ao = GetDatatypeAddOffset(datatype);
    // Every byte is written below, so a buffer reused from radial to radial is not cleared first
    // (only growth past its earlier size is filled).
    data.resize(static_cast<size_t>(bytes));

    if (words) {
        const auto &lut = datatype == 9 ? PhaseTable(sf, ao) : ZdrTable(sf, ao);
        uint8_t *out = data.data();
        for (int i = 0; i < gates; ++i) {
            // Stored words are big-endian, so they are put together by shifts; the result is
            // written in the host's byte order. The memcpy avoids treating a byte buffer as
            // uint16_t.
            const uint16_t v = lut[src[2 * i] << 8 | src[2 * i + 1]];
            std::memcpy(out + 2 * i, &v, 2);
        }
        return static_cast<int>(bytes);
    }

    uint8_t *out = data.data();
    if (datatype == 5) {
        const auto &lut = ReflectivityTable(sf, ao);
        for (int i = 0; i < gates; ++i)
            out[i] = lut[src[i]];
    } else if (TDisplayCoding coding; DisplayCodingOf(datatype, coding)) {
        // Each radial's own scale and offset (8-bit ZDR included: its codes rise with ZDR like the
        // 16-bit stretch and the palette do).
        bool identity = false;
        const auto &lut = DisplayCodeTable(sf, ao, coding, identity);
        if (identity)
            std::memcpy(out, src, static_cast<size_t>(gates));
        else
            for (int i = 0; i < gates; ++i)
                out[i] = lut[src[i]];
    } else {
        // Datatypes 1 and 4 end up here, the reflectivity and the 1 m/s velocity of message 1,
        // whose codes are passed on unchanged.
        std::memcpy(out, src, static_cast<size_t>(n));
    }
    return static_cast<int>(bytes);
}

bool TNEXRADLevel2Record::ReadRawCodes(std::span<const uint8_t> stream, int datatype,
                                       std::vector<uint16_t> &codes) const {
    return ReadRawCodesIn(stream, 0, datatype, codes);
}

bool TNEXRADLevel2Record::ReadRawCodes(const TNEXRADLevel2MessageStream &stream, int datatype,
                                       std::vector<uint16_t> &codes) const {
    std::span<const uint8_t> piece;
    int64_t start = 0;
    stream.PieceAt(message_offset, piece, start);
    return ReadRawCodesIn(piece, start, datatype, codes);
}

// Gives the codes as stored, with no display conversion, so values follow from
// GetDatatypeScaleFactor and GetDatatypeAddOffset. No gates is a success with an empty list; false
// means that the gates do not fit in the message.
bool TNEXRADLevel2Record::ReadRawCodesIn(std::span<const uint8_t> piece, int64_t pieceStart, int datatype,
                                         std::vector<uint16_t> &codes) const {
    codes.clear();
    const bool words = datatype >= 5 && datatype <= 10 && MomentHeader(datatype - 5).datasize_bits == 16;
    int64_t start;
    int n;
    DataSpan(datatype, start, n);
    if (n <= 0)
        return true;
    std::span<const uint8_t> message;
    start -= message_offset;
    if (!MessageBytes(piece, pieceStart, message) || start < 0 ||
        start + static_cast<int64_t>(n) * (words ? 2 : 1) > static_cast<int64_t>(message.size()))
        return false;
    codes.resize(static_cast<size_t>(n));
    const uint8_t *src = message.data() + start;
    for (int i = 0; i < n; ++i)
        codes[i] = words ? static_cast<uint16_t>(src[2 * i] << 8 | src[2 * i + 1]) : src[i];
    return true;
}

// ---------------------------------------------------------------------------------------------
// TNEXRADLevel2ProductInterpretation

std::array<uint8_t, 48> TNEXRADLevel2ProductInterpretation::Bytes() const {
    // The layout is fixed at 48 bytes and is shared by the index file and the checksum, so moving
    // a field changes both. Bytes 29 to 31 and the unused end of the text stay zero, which makes
    // equal products give equal bytes.
    std::array<uint8_t, 48> b{};
    PutLE32(&b[0], static_cast<uint32_t>(rayRange.X));
    PutLE32(&b[4], static_cast<uint32_t>(rayRange.Y));
    PutLE32(&b[8], static_cast<uint32_t>(decompressionRecRange.X));
    PutLE32(&b[12], static_cast<uint32_t>(decompressionRecRange.Y));
    uint64_t t;
    // The double's bit pattern is kept exactly by copying it into an integer; the float elevation
    // below is treated the same way.
    std::memcpy(&t, &prodTime, 8);
    PutLE32(&b[16], static_cast<uint32_t>(t));
    PutLE32(&b[20], static_cast<uint32_t>(t >> 32));
    b[24] = prodIndex;
    b[25] = SAILSFlag;
    b[26] = nonCSFlag ? 1 : 0;
    b[27] = partial ? 1 : 0;
    b[28] = superres ? 1 : 0;
    uint32_t e;
    std::memcpy(&e, &canonicalElev, 4);
    PutLE32(&b[32], e);
    // The text has a length byte at 36 and room for 11 characters from 37 to 47, so a longer name
    // is cut to stay within the 48 bytes.
    size_t n = std::min<size_t>(sType.size(), 11);
    b[36] = static_cast<uint8_t>(n);
    std::memcpy(&b[37], sType.data(), n);
    return b;
}

// ---------------------------------------------------------------------------------------------
// TNEXRADLevel2Volume

TNEXRADLevel2Volume::TNEXRADLevel2Volume(std::optional<TNEXRADLevel2Decompressed> input, const std::string &indexPath) {
    if (!input)
        return;
    idxPath = indexPath;
    // The index must be loaded before the records are added, because ParseNewMessages looks up
    // each radial's compression block in it. hasStream must also be set by then, or
    // AddDecompressedRecords would return without storing anything.
    LoadArchiveIndex();
    hasStream = true;
    ResetParse();
    AddDecompressedRecords(std::move(input), false);
}

int64_t TNEXRADLevel2Volume::PendingBytes() const {
    // message_offset31 + recno x frame size is where the next unread message starts, so this is
    // what has arrived but has not been parsed. The lower limit covers a position beyond the end
    // of the stream.
    return std::max<int64_t>(0, raf.size() - (message_offset31 + static_cast<int64_t>(recno) * NEXRADLevel2FrameSize));
}

bool TNEXRADLevel2Volume::Complete() const {
    return !Damaged() && endOfVolumeSeen && ending != TNEXRADLevel2Ending::CutRecord;
}

const char *TNEXRADLevel2Volume::EndedReason() const {
    if (Damaged())
        return "damaged";
    if (Complete())
        return "complete";
    if (ending == TNEXRADLevel2Ending::CutRecord || PendingBytes() > 0)
        return "inside a record";
    return "without end of volume";
}

// Clears the stream and everything parsed from it together, because the moment lists are indices
// into messageGroups and mean nothing without it. The archive index, the ending and the scanned
// products are not touched here.
void TNEXRADLevel2Volume::ResetParse() {
    skippedRecords = 0;
    legacyRadials = 0;
    endOfVolumeSeen = false;
    vcp_structure.clear();
    vcp = 0;
    raf.Clear();
    recno = 0;
    message_offset31 = 0;
    messageGroups.clear();
    for (int m = 0; m < NEXRADMomentCount; ++m)
        MomentGroupsRef(m).clear();
}

TNEXRADDataMomentMessageIndexArray &TNEXRADLevel2Volume::MomentGroupsRef(int moment) {
    switch (moment) {
    case NEXRADMomentVEL:
        return velocityHighResGroups;
    case NEXRADMomentSW:
        return spectrumHighResGroups;
    case NEXRADMomentZDR:
        return diffReflectHighResGroups;
    case NEXRADMomentPHI:
        return diffPhaseHighResGroups;
    case NEXRADMomentRHO:
        return coefficientHighResGroups;
    default:
        return reflectivityHighResGroups;
    }
}

const TNEXRADDataMomentMessageIndexArray &TNEXRADLevel2Volume::MomentGroups(int moment) const {
    return const_cast<TNEXRADLevel2Volume *>(this)->MomentGroupsRef(moment);
}

// Polls every 10 ms for at most 15 rounds, about 150 ms, and then reports whether the flag is
// clear. It does not take the flag itself.
bool TNEXRADLevel2Volume::WaitForVolumeThreadSafe() {
    for (int waited = 0; ThreadLock.load() && waited < 150; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !ThreadLock.load();
}

void TNEXRADLevel2Volume::AddDecompressedRecords(std::optional<TNEXRADLevel2Decompressed> input, bool reloadIndex) {
    auto noteEnding = [&](const TNEXRADLevel2Decompressed &in) {
        ending = in.ending;
        skippedRecords += in.skippedRecords;
    };
    // Input with no usable bytes also drops the archive index, both the file and the entries in
    // memory; messages already parsed stay.
    if (!input || input->size() <= 4) {
        if (input)
            noteEnding(*input);
        DeleteFileIfUnlocked(idxPath);
        archiveIdx.clear();
        return;
    }
    if (reloadIndex)
        LoadArchiveIndex();
    if (!hasStream)
        return;

    // Archive form holds the whole archive from its volume header on, so it replaces what the
    // volume held rather than being appended a second time; LDM form continues the stream.
    const bool archiveForm = input->archiveForm;
    const size_t skip = archiveForm ? NEXRADLevel2VolumeHeaderSize : 0;
    // An archive that holds nothing beyond its header does not reset the volume, so the data
    // already held survives such an input.
    if (archiveForm && !raf.empty() && input->size() > skip)
        ResetParse();
    // This has to follow ResetParse, which zeroes skippedRecords; noted earlier, the count from
    // this input would be lost.
    noteEnding(*input);
    if (input->size() <= skip)
        return;
    // Input that would take the stream past its limit is left out whole, so the stream never ends
    // in part of an input.
    if (static_cast<uint64_t>(raf.size()) + (input->size() - skip) > NEXRADLevel2MaxStreamBytes)
        return;
    // Messages read ahead belong to whole pieces of the LDM form.
    const bool readAhead = !archiveForm && input->read.size() == input->pieces.size();
    std::vector<std::pair<int64_t, TNEXRADLevel2PieceMessages>> read;
    read.reserve(readAhead ? input->pieces.size() : 0);
    for (size_t i = 0; i < input->pieces.size(); ++i) {
        // Offset and size are taken before the piece is moved into the stream. The offset becomes
        // the key by which ParseNewMessages matches messages read ahead with their piece.
        const int64_t start = raf.size();
        const size_t bytes = input->pieces[i].size();
        raf.Append(std::move(input->pieces[i]), i == 0 ? skip : 0);
        if (readAhead && bytes > 0)
            read.emplace_back(start, std::move(input->read[i]));
    }
    input.reset();

    WaitForVolumeThreadSafe();
    ThreadLock.store(true);
    ParseNewMessages(std::move(read));
    ThreadLock.store(false);
}

namespace {

// The elevation cuts a volume coverage pattern (message 5) lists; cuts at or below 0 are unused.
void AppendCuts(const TNEXRADLevel2Message5Data &pattern, std::vector<TNEXRADElevationCutDescription> &cuts) {
    for (const auto &cut : pattern.cuts) {
        // The angle is read as signed here, so raw values from 0x8000 up count as negative and are
        // passed over too.
        if (static_cast<int16_t>(cut.angle) <= 0)
            continue;
        TNEXRADElevationCutDescription d;
        d.cut_elev = static_cast<float>(cut.angle / 182.15);
        // Channel configuration and waveform are joined into one number, so 513 is configuration 2
        // with waveform 1 and 514 is configuration 2 with waveform 2. Combinations not listed
        // count as "CS".
        switch (cut.channel_config << 8 | cut.waveform_type) {
        case 2:
            d.cut_type = "CD";
            break;
        case 3:
            d.cut_type = "CDX";
            break;
        case 4:
            d.cut_type = "B";
            break;
        case 5:
            d.cut_type = "SPP";
            break;
        case 513:
            d.cut_type = "SZCS";
            break;
        case 514:
            d.cut_type = "SZCD";
            break;
        default:
            d.cut_type = "CS";
        }
        cuts.push_back(d);
    }
}

// Pieces still to read are read side by side from this many on, one after the other below it.
constexpr size_t kPiecesReadInParallel = 4;

} // namespace

// Reads the messages of one piece into `out` without touching the volume, which lets several
// pieces be read at once. Offsets and record numbers count from the piece; ParseNewMessages shifts
// them into the stream's own when it merges the results in order.
void ReadNEXRADLevel2PieceMessages(std::span<const uint8_t> piece, int64_t from, TNEXRADLevel2PieceMessages &out) {
    const int64_t length = static_cast<int64_t>(piece.size());
    // Radials take about 4 to 10 KB of stream: room for this piece's in one step.
    out.radials.reserve(static_cast<size_t>(std::max<int64_t>(0, length - from)) / 4096 + 1);
    int64_t base = from; // base + frame x 2432 = next message
    int frame = 0;
    while (true) {
        const int64_t offset = base + static_cast<int64_t>(frame) * NEXRADLevel2FrameSize;
        // Set before each way out of the loop, so `end` is always the first message not read
        // whole, or the piece's end if nothing is left over.
        out.end = offset;
        if (offset >= length)
            break; // the next piece goes on from its first byte
        TNEXRADLevel2Record rec;
        if (!rec.Create(piece, base, frame)) {
            out.cut = true; // not even the header lies in the piece
            break;
        }
        if (offset + rec.MessageLength() > length) {
            out.cut = true;
            out.cutLength = rec.MessageLength();
            break;
        }
        // Each radial overwrites the answer, so the last one in the piece decides. A piece without
        // radials leaves the field alone, and the merge then keeps the volume's earlier state.
        if (rec.header.msg_type == 31)
            out.endOfVolume = rec.dataHeader31.radial_status == 4 ? 1 : 0;
        else if (rec.header.msg_type == 1) {
            out.endOfVolume = rec.dataHeader1.ray_status == 4 ? 1 : 0;
            ++out.legacyRadials;
        }
        // The count goes up first, which moves the next offset on by 2432; the base then takes the
        // difference to the real length. With msg_size 3000 it grows by 6000 plus the prefix less
        // 2432, so the two together advance by exactly one message.
        ++frame;
        // A message 31 is followed directly by the next message (framing by its own size).
        if (rec.header.msg_type == 31)
            base +=
                2 * static_cast<int64_t>(rec.header.msg_size) + NEXRADLevel2MessagePrefixSize - NEXRADLevel2FrameSize;
        if (rec.header.msg_type == 5 && rec.vcpData)
            AppendCuts(*rec.vcpData, out.cuts);
        if (rec.header.msg_type != 31)
            continue;
        // A radial without data blocks is not kept, though it has already counted as a frame and
        // for the end of the volume. The record is moved away, so this must stay the last use of
        // it in the loop.
        const auto &ptr = rec.dataHeader31.moment_ptr;
        if (std::any_of(ptr.begin(), ptr.end(), [](uint32_t p) { return p != 0; }))
            out.radials.push_back(std::move(rec));
    }
    out.frames = frame;
}

// Works in three steps: find the pieces from the next message on, get the messages of each (read
// ahead or read here, possibly in parallel), then merge them one after the other in stream order.
// Only the merge changes the volume, so it needs no locking between pieces.
void TNEXRADLevel2Volume::ParseNewMessages(std::vector<std::pair<int64_t, TNEXRADLevel2PieceMessages>> readAhead) {
    const int64_t size = raf.size();
    const int64_t next = message_offset31 + static_cast<int64_t>(recno) * NEXRADLevel2FrameSize;
    // The pieces from the one holding the next message on, each with its stream offset and its
    // messages (read ahead, or read here).
    struct Pending {
        std::span<const uint8_t> bytes;
        int64_t start = 0;
        TNEXRADLevel2PieceMessages *read = nullptr;
    };
    std::vector<Pending> pending;
    std::span<const uint8_t> piece;
    int64_t start = 0;
    // Each turn asks for the piece at the offset where the last one ended, and the walk stops when
    // the stream has none there. The first piece may begin before the next message, if part of it
    // was parsed earlier.
    for (int64_t at = next; at >= 0 && raf.PieceAt(at, piece, start); at = start + static_cast<int64_t>(piece.size()))
        pending.push_back({piece, start});
    if (pending.empty())
        return;

    std::vector<TNEXRADLevel2PieceMessages> readHere;
    std::vector<size_t> toRead;
    auto ahead = readAhead.begin();
    for (size_t i = 0; i < pending.size(); ++i) {
        // Both lists rise by stream offset, so one pass over them is enough.
        while (ahead != readAhead.end() && ahead->first < pending[i].start)
            ++ahead;
        // Messages read ahead start at the piece's first byte, so they serve only if the piece
        // begins at or after the next message. A piece already parsed in part is read here from
        // where parsing stopped; otherwise its first radials would be entered twice.
        if (ahead != readAhead.end() && ahead->first == pending[i].start && pending[i].start >= next)
            pending[i].read = &ahead->second;
        else
            toRead.push_back(i);
    }
    // Sized before any reading, because the pending pieces keep pointers to these elements and a
    // later growth would leave them dangling. Each call writes only its own element and its own
    // pending entry.
    readHere.resize(toRead.size());
    auto readPiece = [&](size_t k) {
        const size_t i = toRead[k];
        ReadNEXRADLevel2PieceMessages(pending[i].bytes, std::max<int64_t>(0, next - pending[i].start), readHere[k]);
        pending[i].read = &readHere[k];
    };
    if (toRead.size() >= kPiecesReadInParallel)
        ParallelFor(toRead.size(), readPiece);
    else
        for (size_t k = 0; k < toRead.size(); ++k)
            readPiece(k);

    size_t radials = messageGroups.size();
    for (const auto &p : pending)
        radials += p.read->radials.size();
    radials = std::min<size_t>(radials, 65535);
    // Reserving just what is needed would copy the whole list at every small addition. With a
    // capacity of 4000 and 4100 radials to hold, room for 6000 is made.
    if (radials > messageGroups.capacity()) // a growing volume's list grows by half at least
        messageGroups.reserve(std::max(radials, messageGroups.capacity() + messageGroups.capacity() / 2));
    for (const Pending &p : pending) {
        TNEXRADLevel2PieceMessages &r = *p.read;
        vcp_structure.insert(vcp_structure.end(), r.cuts.begin(), r.cuts.end());
        legacyRadials += r.legacyRadials;
        if (r.endOfVolume >= 0)
            endOfVolumeSeen = r.endOfVolume == 1;
        for (auto &rec : r.radials) {
            // Radials beyond this limit are dropped, but the frame count and the position still
            // advance, so the same bytes are not parsed again.
            if (messageGroups.size() >= 65535)
                break; // moment indices are 16-bit
            // From piece coordinates to stream coordinates. recno still counts only the messages
            // before this piece, which is why it is raised after the loop.
            rec.message_offset += p.start;
            rec.recordno += recno;
            // The LDM record holding the radial: the last indexed record that ends at or before
            // the frame after the radial's first byte.
            const int64_t probe = rec.message_offset + NEXRADLevel2FrameSize;
            // Zero stays when the index is empty or no entry ends early enough.
            rec.compression_block_idx = 0;
            for (auto it = archiveIdx.rbegin(); it != archiveIdx.rend(); ++it)
                if (it->Y <= probe) {
                    rec.compression_block_idx = it->X;
                    break;
                }
            // The first radial with a nonzero pattern number sets it for the whole volume; later
            // radials do not change it until ResetParse.
            if (vcp == 0)
                vcp = static_cast<uint8_t>(rec.vcp & 0xFF);
            const uint16_t idx = static_cast<uint16_t>(messageGroups.size());
            for (int m = 0; m < NEXRADMomentCount; ++m)
                if (rec.HasMoment(m))
                    MomentGroupsRef(m).push_back(idx);
            messageGroups.push_back(std::move(rec));
        }
        recno += r.frames;
        int64_t end = p.start + r.end; // the next message
        bool stop = false;
        if (r.cut) {
            // A message that does not lie whole in its piece: one that reaches past the bytes held
            // waits for more input; otherwise the record is damaged, and reading goes on with the
            // next one.
            stop = end + NEXRADLevel2MessageBodyOffset > size || (r.cutLength >= 0 && end + r.cutLength > size);
            if (!stop) {
                end = p.start + static_cast<int64_t>(p.bytes.size());
                ++skippedRecords;
            }
        }
        // Messages vary in length, so the base is adjusted until base + recno x 2432 lands on the
        // next message. With recno 3 and the next message at 20000 it becomes 20000 - 7296 =
        // 12704.
        message_offset31 = end - static_cast<int64_t>(recno) * NEXRADLevel2FrameSize;
        if (stop)
            break;
    }
}

// The ranges must be built before the scan, which uses them to decide which moments a sweep has. A
// negative selection takes all moments. With no radials the earlier product list is left standing.
void TNEXRADLevel2Volume::ReinterpretVolumeProducts(int8_t selection) {
    if (messageGroups.empty())
        return;
    scannedProducts.clear();
    BuildMomentProductRanges(selection);
    ScanVolumeProducts();
}

void TNEXRADLevel2Volume::BuildMomentProductRanges(int8_t selection) {
    productRanges_.clear();
    for (int m = 0; m < NEXRADMomentCount; ++m) {
        if (selection >= 0 && selection != m)
            continue;
        const auto &idx = MomentGroups(m);
        if (idx.empty())
            continue;
        TNEXRADDataMomentProductRange run{idx[0], idx[0], static_cast<uint8_t>(m)};
        // Splits the moment's radial indices wherever they are not consecutive: 0, 1, 2, 5, 6
        // gives the runs 0..2 and 5..6. The last run is closed after the loop, since no gap
        // follows it.
        for (size_t i = 1; i < idx.size(); ++i) {
            if (idx[i] != idx[i - 1] + 1) {
                run.mEnd = idx[i - 1];
                productRanges_.push_back(run);
                run.mStart = idx[i];
            }
        }
        run.mEnd = idx.back();
        productRanges_.push_back(run);
    }
}

// Steps through the radials one nominal sweep at a time. For each it settles the elevation and
// type, finds the first and last radial, and adds one product for each moment run that covers the
// position.
void TNEXRADLevel2Volume::ScanVolumeProducts() {
    const int n = static_cast<int>(messageGroups.size());
    if (n == 0)
        return;
    auto R = [&](int i) -> const TNEXRADLevel2Message31DataHeader & { return messageGroups[i].dataHeader31; };

    std::span<const TNEXRADVCPCut> list;
    int listCount = 0;
    GetNEXRADVCPDefinition(vcp, list, listCount);
    const bool sails = vcp == 12 || vcp == 212;
    const int b05 = sails ? CountNEXRADVCPCutsAtElevation(vcp, 0.5f) : 0;
    const int nc = static_cast<int>(vcp_structure.size());
    int c05 = 0;

    int q = 0;
    // Starts at the first radial numbered 1, so a sweep whose beginning is missing gives no
    // product at the front. If there is none, q reaches the last radial and the loop below does
    // not run.
    if (R(0).azm_num != 1)
        while (q < n - 1 && R(q).azm_num != 1)
            ++q;
    int r = R(q).elev_num - 1;

    std::vector<const TNEXRADDataMomentProductRange *> covering;
    while (q < n - 1) {
        covering.clear();
        for (const auto &run : productRanges_)
            if (run.mStart <= q && q <= run.mEnd)
                covering.push_back(&run);

        TNEXRADLevel2ProductInterpretation prod;
        const float el = R(q).elev;
        float e;
        // The choice comes out the same for every sweep of a scan: r moves only within this branch
        // and only upward, while vcp and nc do not change. The other branch takes its cut from
        // each radial's elevation number and leaves r alone.
        if (vcp > 0 && nc <= r) {
            // No message 5 cut for this position: the built-in pattern.
            const bool haveCut = r >= 0 && r < listCount;
            e = haveCut ? list[r].Elevation : el;
            if (sails && std::fabs(el - 0.5f) < 0.25f && r > b05 + 2) {
                // A supplemental low-level (SAILS) repeat of the 0.5-degree cut pair.
                e = 0.5f;
                // Both sweeps of a repeated pair get the same number: with b05 = 2, c05 of 2 and 3
                // give 1, and 4 and 5 give 2. The even one of a pair is "CS" and the odd one "CD".
                // r is not advanced, because the repeat takes no place in the built-in list.
                prod.SAILSFlag = static_cast<uint8_t>((c05 + 2 - b05) / 2);
                prod.nonCSFlag = ((c05 - b05) & 1) != 0;
                prod.sType = prod.nonCSFlag ? "CD" : "CS";
            } else {
                if (haveCut) {
                    prod.sType = list[r].Waveform.substr(0, 4);
                    prod.nonCSFlag = prod.sType.compare(0, 2, "CD") == 0;
                }
                ++r;
            }
            // The pattern's elevation is used only while it is within half a degree of the
            // measured one: a listed 1.5 against a measured 2.4 gives 2.4.
            if (std::fabs(e - el) > 0.5f)
                e = el;
        } else {
            const int k = R(q).elev_num - 1;
            if (k >= 0 && k < nc) {
                e = vcp_structure[k].cut_elev;
                prod.sType = vcp_structure[k].cut_type.substr(0, 4);
                prod.nonCSFlag = prod.sType == "CD" || prod.sType == "SZCD";
            } else {
                e = el; // no cut listed for this elevation number
            }
            if (sails && std::fabs(e - 0.5f) < 0.2f && k > b05 + 1)
                prod.SAILSFlag = static_cast<uint8_t>((c05 + 1 - b05) / 2);
        }
        prod.canonicalElev = e;
        // Counted after the SAILS flag is worked out, so the flag sees only the low sweeps before
        // this one.
        if (std::fabs(e - 0.5f) < 0.25f)
            ++c05;

        int x = 0;
        if (q > 0) {
            // azm_num starts at 1 in each sweep, so stepping back by azm_num - 1 should reach the
            // first radial; the elevation number confirms it. If radials are missing the step
            // lands elsewhere, and the walk below goes back as long as the numbers keep rising.
            const int t = R(q).azm_num - 1;
            if (t >= 0 && t <= q && R(q - t).elev_num == R(q).elev_num) {
                x = q - t;
            } else {
                x = q;
                while (x > 0 && R(x - 1).azm_num < R(x).azm_num)
                    --x;
            }
        }
        int y = q;
        while (y + 1 < n && R(y + 1).azm_num > R(y).azm_num)
            ++y;

        prod.rayRange = {x, y};
        prod.decompressionRecRange = {messageGroups[x].compression_block_idx, messageGroups[y].compression_block_idx};
        prod.prodTime = TNEXRADLevel2Record::GetRayDateTimeFromHeader(R(y));
        prod.superres = R(y).azm_res == 1;
        prod.partial = R(y).azm_num < (prod.superres ? 720 : 360);
        // q moves by the nominal count, not to y + 1, so it may land inside a sweep. If the first
        // sweep had only 700 radials, q = 720 meets azm_num 21 in the second, and the step back of
        // 20 finds its start at 700.
        q += prod.superres ? 720 : 360;

        // A position no moment run covers gives no product.
        for (const auto *run : covering) {
            prod.prodIndex = run->prodIdx;
            scannedProducts.push_back(prod);
        }
    }
}

// The sum is not a hash but the 48 product bytes followed by the index, so two sums are equal
// exactly when all those bytes are. The string holds zero bytes and has to be compared by its
// length, not as C text.
TNEXRADLevel2ProductInterpretationChecksum
TNEXRADLevel2Volume::ComputeProductInterpretationChecksum(const TNEXRADLevel2ProductInterpretation &product,
                                                          uint8_t productIndex) {
    auto bytes = product.Bytes();
    std::string sum(49, '\0');
    std::memcpy(sum.data(), bytes.data(), 48);
    sum[48] = static_cast<char>(productIndex);
    return sum;
}

void TNEXRADLevel2Volume::CreateProductIndex(const std::string &path) {
    // Only a volume that is whole is marked finished; a cut or damaged one loses its index.
    const bool ends = !messageGroups.empty() && messageGroups.back().dataHeader31.radial_status == 4 && Complete();
    if (ends && !scannedProducts.empty()) {
        // The index is written beside its final name and renamed when complete, so the real path
        // is not filled piece by piece.
        const std::string tmp = path + ".tmp";
        FILE *f = std::fopen(tmp.c_str(), "wb");
        if (!f)
            return;
        bool ok = true;
        for (const auto &p : scannedProducts) {
            auto b = p.Bytes();
            ok = ok && std::fwrite(b.data(), 1, b.size(), f) == b.size();
        }
        // fclose comes first in the expression, so that the file is closed even after a failed
        // write. Its result counts because buffered bytes may fail only at that point.
        ok = std::fclose(f) == 0 && ok;
        if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0)
            std::remove(tmp.c_str());
    } else if (!ends && FileSize(path) >= 0) {
        DeleteFileIfUnlocked(path);
    }
}

// With hasStream false, later records are refused by AddDecompressedRecords. The radial list is
// shrunk because clear() alone keeps its capacity; the index path and entries stay.
void TNEXRADLevel2Volume::FreeFile() {
    ResetParse();
    hasStream = false;
    messageGroups.shrink_to_fit();
    scannedProducts.clear();
    productRanges_.clear();
}

// The old entries are cleared only once the file is open, so a locked or missing index leaves
// those already in memory.
void TNEXRADLevel2Volume::LoadArchiveIndex() {
    if (idxPath.empty() || !IsFileUnlocked(idxPath))
        return;
    FILE *f = std::fopen(idxPath.c_str(), "rb");
    if (!f)
        return;
    archiveIdx.clear();
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::string_view l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.remove_suffix(1);
        if (l.size() < 26)
            continue;
        int x = 0, y = 0;
        // Accepts digits alone: a blank, sign or letter rejects the field. The longest field has
        // nine digits, at most 999,999,999, which fits a 32-bit int.
        auto digits = [](std::string_view t, int &v) {
            if (t.empty())
                return false;
            v = 0;
            for (char c : t) {
                if (c < '0' || c > '9')
                    return false;
                v = v * 10 + (c - '0');
            }
            return true;
        };
        // Fields are found by column: three digits at 0 and nine at 14, so "007" and "000123456"
        // give X 7 and Y 123456. X becomes a radial's compression block and Y is the offset
        // compared with the radial's position. Lines without both numbers are passed over.
        if (digits(l.substr(0, 3), x) && digits(l.substr(14, 9), y))
            archiveIdx.push_back({x, y});
    }
    std::fclose(f);
}
