// The decompressed records of a volume are read side by side (each by the thread that
// decompressed it, or by the volume on all cores) and their messages taken in order: the volume
// must come out exactly as when its records are read one after the other, as they arrive, for whole
// records and for damaged or cut ones.
#include "level2_test_support.h"

#include <functional>

namespace {

using namespace level2_test;

using Records = std::vector<std::vector<uint8_t>>;

// The decompressed records of the real volume.
const Records &VolumeRecords() {
    static const Records records = [] {
        auto pass = DecompressArchiveRecords(ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06")), "", false, false);
        Records out;
        for (const auto &p : pass->pieces)
            out.emplace_back(p.data(), p.data() + p.size());
        return out;
    }();
    return records;
}

// Stream offsets (in the record) of the messages of a decompressed record, framed as the volume
// frames them.
std::vector<size_t> MessageStarts(const std::vector<uint8_t> &record) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + NEXRADLevel2MessageBodyOffset <= record.size();) {
        starts.push_back(at);
        const size_t size = static_cast<size_t>(record[at + 12] << 8 | record[at + 13]);
        at += record[at + 15] == 31 ? NEXRADLevel2MessagePrefixSize + 2 * size : NEXRADLevel2FrameSize;
    }
    return starts;
}

void SetMessageSize(std::vector<uint8_t> &record, size_t message, uint16_t halfwords) {
    record[message + 12] = static_cast<uint8_t>(halfwords >> 8);
    record[message + 13] = static_cast<uint8_t>(halfwords);
}

// Everything the volume read from its messages, in order.
std::vector<int64_t> Summary(const TNEXRADLevel2Volume &v) {
    std::vector<int64_t> s = {v.recno,
                              v.message_offset31,
                              v.skippedRecords,
                              v.PendingBytes(),
                              v.endOfVolumeSeen,
                              v.vcp,
                              static_cast<int64_t>(v.messageGroups.size())};
    for (const auto &r : v.messageGroups) {
        s.insert(s.end(), {r.message_offset, r.recordno, r.compression_block_idx, r.header.msg_size,
                           r.dataHeader31.azm_num, r.dataHeader31.elev_num, r.dataHeader31.radial_status, r.vcp});
        for (int m = 0; m < NEXRADMomentCount; ++m)
            s.insert(s.end(), {r.HasMoment(m), r.MomentHeader(m).offset, r.MomentHeader(m).gate_count});
    }
    for (const auto &c : v.vcp_structure)
        s.insert(s.end(), {static_cast<int64_t>(c.cut_elev * 1000), static_cast<int64_t>(c.cut_type.size())});
    for (int m = 0; m < NEXRADMomentCount; ++m)
        s.insert(s.end(), v.MomentGroups(m).begin(), v.MomentGroups(m).end());
    for (const auto &p : v.scannedProducts)
        for (uint8_t b : p.Bytes())
            s.push_back(b);
    return s;
}

TNEXRADLevel2Decompressed Pass(const Records &records, size_t first, size_t count, bool readAhead) {
    TNEXRADLevel2Decompressed d;
    for (size_t i = first; i < first + count; ++i) {
        d.pieces.emplace_back(std::span<const uint8_t>(records[i]));
        if (readAhead) {
            d.read.emplace_back();
            ReadNEXRADLevel2PieceMessages(d.pieces.back().bytes(), 0, d.read.back());
        }
    }
    return d;
}

std::vector<int64_t> AllAtOnce(const Records &records, bool readAhead) {
    TNEXRADLevel2Volume v(Pass(records, 0, records.size(), readAhead), "");
    v.ReinterpretVolumeProducts(-1);
    return Summary(v);
}

std::vector<int64_t> OneByOne(const Records &records) {
    TNEXRADLevel2Volume v(Pass(records, 0, 1, false), "");
    for (size_t i = 1; i < records.size(); ++i)
        v.AddDecompressedRecords(Pass(records, i, 1, false), false);
    v.ReinterpretVolumeProducts(-1);
    return Summary(v);
}

struct Damage {
    const char *name;
    std::function<void(Records &)> apply;
    uint32_t skipped; // records passed over
    bool waits;       // the reading stops at a message still arriving
};

TEST(Level2SideBySide, RecordsReadSideBySideGiveTheVolumeReadInOrder) {
    const Damage cases[] = {
        {"whole records", [](Records &) {}, 0, false},
        {"a record's last message runs past its end",
         [](Records &r) { SetMessageSize(r[5], MessageStarts(r[5]).back(), 0xFFFF); }, 1, false},
        {"a record cut inside a message", [](Records &r) { r[7].resize(MessageStarts(r[7])[40] + 100); }, 1, false},
        {"a record cut inside a message header", [](Records &r) { r[9].resize(MessageStarts(r[9])[20] + 10); }, 1,
         false},
        {"a message claiming more than the stream holds stops the reading",
         [](Records &r) { SetMessageSize(r.back(), MessageStarts(r.back()).back(), 0xFFFF); }, 0, true},
    };
    const size_t whole = AllAtOnce(VolumeRecords(), true).size();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Records records = VolumeRecords();
        c.apply(records);
        const auto inOrder = OneByOne(records);
        EXPECT_EQ(AllAtOnce(records, true), inOrder);
        EXPECT_EQ(AllAtOnce(records, false), inOrder);
        ASSERT_GE(inOrder.size(), 4u);
        EXPECT_EQ(inOrder[2], c.skipped);
        EXPECT_EQ(inOrder[3] > 0, c.waits);
        if (c.skipped > 0) {
            EXPECT_LT(inOrder.size(), whole); // the damaged record's later messages are lost
        }
    }
}

// The decoder's own pass (records decompressed and read by the pool's threads) gives the volume
// read record by record.
TEST(Level2SideBySide, DecodedArchiveMatchesRecordsReadInOrder) {
    auto volume = DecodeArchive(ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06")));
    EXPECT_EQ(Summary(*volume), OneByOne(VolumeRecords()));
    EXPECT_EQ(volume->messageGroups.size(), 5040u);
    EXPECT_TRUE(volume->Complete());
}

} // namespace
