// Messages read ahead by the decompressing threads: a volume built from them is the volume built by
// reading every message itself, for whole, cut and damaged records and for growing volumes.
#include "level2_test_support.h"

#include <cstring>
#include <functional>
#include <random>
#include <sstream>

using namespace level2_test;

namespace {

// Everything a volume learned from its messages, one line per radial and a few for the volume.
std::vector<std::string> Facts(TNEXRADLevel2Volume &v) {
    v.ReinterpretVolumeProducts(-1);
    std::vector<std::string> lines;
    for (const auto &r : v.messageGroups) {
        std::ostringstream s;
        const auto &h = r.dataHeader31;
        s << r.message_offset << ' ' << r.recordno << ' ' << r.compression_block_idx << ' ' << r.vcp << ' '
          << r.vel_nyquist << ' ' << r.MessageLength() << ' ' << int(r.header.msg_type) << ' ' << r.header.id_seq << ' '
          << h.ray_time << ' ' << h.ray_date << ' ' << h.azm_num << ' ' << h.azm << ' ' << int(h.azm_res) << ' '
          << int(h.radial_status) << ' ' << int(h.elev_num) << ' ' << h.elev;
        for (int m = 0; m < NEXRADMomentCount; ++m) {
            const auto &g = r.MomentHeader(m);
            s << " | " << r.HasMoment(m) << ' ' << g.gate_count << ' ' << g.first_gate << ' ' << g.gate_size << ' '
              << int(g.datasize_bits) << ' ' << g.scale << ' ' << g.addoffset << ' ' << g.offset;
        }
        lines.push_back(s.str());
    }
    std::ostringstream s;
    s << "recno " << v.recno << " next " << v.message_offset31 << " vcp " << int(v.vcp) << " end " << v.endOfVolumeSeen
      << " skipped " << v.skippedRecords << " pending " << v.PendingBytes() << " cuts";
    for (const auto &c : v.vcp_structure)
        s << ' ' << c.cut_type << '@' << c.cut_elev;
    lines.push_back(s.str());
    for (int m = 0; m < NEXRADMomentCount; ++m) {
        std::ostringstream g;
        g << "moment " << m << ':';
        for (uint16_t i : v.MomentGroups(m))
            g << ' ' << i;
        lines.push_back(g.str());
    }
    for (const auto &p : v.scannedProducts) {
        const auto b = p.Bytes();
        lines.emplace_back(b.begin(), b.end());
    }
    return lines;
}

void ExpectSameFacts(const std::vector<std::string> &readAhead, const std::vector<std::string> &oneByOne) {
    ASSERT_EQ(readAhead.size(), oneByOne.size());
    for (size_t i = 0; i < readAhead.size(); ++i)
        if (readAhead[i] != oneByOne[i]) {
            EXPECT_EQ(readAhead[i], oneByOne[i]) << "line " << i;
            return;
        }
}

// An LDM-form pass made of the given records, with or without their messages read ahead.
TNEXRADLevel2Decompressed Pass(const std::vector<std::vector<uint8_t>> &records, size_t from, size_t to,
                               uint32_t baseOffset, bool readAhead) {
    TNEXRADLevel2Decompressed d;
    d.baseOffset = baseOffset;
    for (size_t i = from; i < to; ++i) {
        d.pieces.emplace_back(records[i]);
        if (readAhead)
            d.parsed.push_back(TNEXRADLevel2Volume::ReadRecordMessages(records[i]));
    }
    return d;
}

// The decompressed records of the full fixture volume.
const std::vector<std::vector<uint8_t>> &Records() {
    static const std::vector<std::vector<uint8_t>> records = [] {
        auto out = DecompressArchiveRecords(ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06")), "", false, false);
        std::vector<std::vector<uint8_t>> r;
        for (const auto &p : out->pieces)
            r.emplace_back(p.data(), p.data() + p.size());
        return r;
    }();
    return records;
}

std::vector<std::string> FactsOf(const std::vector<std::vector<uint8_t>> &records, bool readAhead) {
    TNEXRADLevel2Volume v(Pass(records, 0, records.size(), 0, readAhead), "");
    return Facts(v);
}

} // namespace

TEST(Level2ReadAhead, ADecompressionPassReadsEveryRecordsMessagesAhead) {
    TempFolder tmp;
    const auto archive = ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06"));
    // With the record index, so that radials also carry the number of the record holding them.
    auto out = DecompressArchiveRecords(archive, tmp.File("a.raw.idx"), false, true);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->parsed.size(), out->pieces.size());
    for (const auto &p : out->parsed)
        EXPECT_TRUE(p.made);
    TNEXRADLevel2Volume ahead(std::move(out), tmp.File("a.raw.idx"));

    auto again = DecompressArchiveRecords(archive, tmp.File("b.raw.idx"), false, true);
    again->parsed.clear();
    TNEXRADLevel2Volume oneByOne(std::move(again), tmp.File("b.raw.idx"));

    const auto facts = Facts(ahead);
    ASSERT_GT(ahead.messageGroups.size(), 5000u);
    EXPECT_GT(ahead.messageGroups.back().compression_block_idx, 40);
    EXPECT_TRUE(ahead.Complete());
    ExpectSameFacts(facts, Facts(oneByOne));
}

TEST(Level2ReadAhead, DamagedAndCutRecordsGiveTheSameVolume) {
    const auto &clean = Records();
    ASSERT_GT(clean.size(), 10u);
    // Offsets of the message-31 radials inside each record.
    std::vector<std::vector<size_t>> radials(clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        for (const auto &r : TNEXRADLevel2Volume::ReadRecordMessages(clean[i]).radials)
            radials[i].push_back(static_cast<size_t>(r.message_offset));
    ASSERT_FALSE(radials[5].empty());
    auto setSize = [](std::vector<uint8_t> &rec, size_t at, uint16_t halfwords) {
        rec[at + NEXRADLevel2MessagePrefixSize] = static_cast<uint8_t>(halfwords >> 8);
        rec[at + NEXRADLevel2MessagePrefixSize + 1] = static_cast<uint8_t>(halfwords);
    };

    struct Case {
        const char *what;
        std::function<void(std::vector<std::vector<uint8_t>> &)> damage;
    };
    const size_t last = clean.size() - 1;
    const Case cases[] = {
        {"a message runs past its record but not past the stream",
         [&](auto &r) { setSize(r[5], radials[5][radials[5].size() / 2], 0xFFFF); }},
        {"a message in the last record runs past the stream",
         [&](auto &r) { setSize(r[last], radials[last][radials[last].size() / 2], 0xFFFF); }},
        {"a message runs past its record and the stream", [&](auto &r) { setSize(r[5], radials[5][3], 0xFFFF); }},
        {"a message claims no size", [&](auto &r) { setSize(r[7], radials[7][10], 0); }},
        {"a record cut inside a message", [&](auto &r) { r[6].resize(r[6].size() - 1000); }},
        {"a record cut inside a message header", [&](auto &r) { r[6].resize(radials[6].back() + 20); }},
        {"a radial made the last of the volume",
         [&](auto &r) { r[3][radials[3][4] + NEXRADLevel2MessageBodyOffset + 21] = 4; }},
        {"the pattern message's type changed", [&](auto &r) { r[0][15] = 31; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto records = clean;
        c.damage(records);
        ExpectSameFacts(FactsOf(records, true), FactsOf(records, false));
    }

    // Random changes to message headers and block descriptions.
    std::mt19937 rng(4110);
    for (int iteration = 0; iteration < 16; ++iteration) {
        auto records = clean;
        for (int c = 0; c < 4; ++c) {
            const size_t i = rng() % records.size();
            if (radials[i].empty())
                continue;
            const size_t at = radials[i][rng() % radials[i].size()] + rng() % 120;
            if (at < records[i].size())
                records[i][at] = static_cast<uint8_t>(rng());
        }
        SCOPED_TRACE(iteration);
        ExpectSameFacts(FactsOf(records, true), FactsOf(records, false));
        if (HasFailure())
            return;
    }
}

TEST(Level2ReadAhead, AGrowingVolumeTakesEachPassAlike) {
    // Passes of 1, 7 and then all further records, as a live volume grows; the second pass also
    // starts with a record whose first message is damaged.
    auto records = Records();
    records[1][NEXRADLevel2MessagePrefixSize] = 0xFF;
    records[1][NEXRADLevel2MessagePrefixSize + 1] = 0xFF;
    const size_t cuts[] = {0, 1, 8, records.size()};
    std::vector<std::string> facts[2];
    for (bool readAhead : {true, false}) {
        TNEXRADLevel2Volume v(Pass(records, 0, 1, 0, readAhead), "");
        uint32_t base = static_cast<uint32_t>(records[0].size());
        for (size_t p = 1; p + 1 < std::size(cuts); ++p) {
            v.AddDecompressedRecords(Pass(records, cuts[p], cuts[p + 1], base, readAhead), false);
            for (size_t i = cuts[p]; i < cuts[p + 1]; ++i)
                base += static_cast<uint32_t>(records[i].size());
        }
        facts[readAhead ? 0 : 1] = Facts(v);
    }
    ExpectSameFacts(facts[0], facts[1]);
}

TEST(Level2Reuse, VolumesDecodedIntoFreedBuffersHoldExactlyTheirRecords) {
    // Each record decompressed on its own into fresh memory is the reference.
    const auto archive = ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06"));
    std::vector<uint8_t> expected;
    for (size_t pos : RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize)) {
        const int32_t len = static_cast<int32_t>(uint32_t(archive[pos]) << 24 | uint32_t(archive[pos + 1]) << 16 |
                                                 uint32_t(archive[pos + 2]) << 8 | archive[pos + 3]);
        std::vector<uint8_t> record;
        ASSERT_TRUE(nexrad_level2::DecompressBzip2(
            std::span<const uint8_t>(archive).subspan(pos + 4, static_cast<size_t>(len < 0 ? -len : len)), record,
            NEXRADLevel2MaxRecordBytes));
        expected.insert(expected.end(), record.begin(), record.end());
    }
    // A volume freed, then the same volume, then one of another site's records, then the first again:
    // the later ones are written into the buffers the earlier ones left.
    const auto other = WithPositiveLengths(ReadFile(Fixture("nexrad-l2-trimmed/KDMX20220305_232324.bin")));
    for (int round = 0; round < 2; ++round) {
        for (int again = 0; again < 2; ++again) {
            auto v = DecodeArchive(archive);
            EXPECT_TRUE(v->Stream().Flatten() == expected) << round << again;
        }
        auto small = DecodeArchive(other);
        EXPECT_FALSE(small->messageGroups.empty());
    }
}
