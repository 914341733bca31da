// Damaged input of the run-length Level II volume: files cut anywhere, forged record lengths, and
// forged fields of real radials load what they can and never read outside the file's bytes (run
// under the address and undefined-behaviour sanitizers by scripts/fuzz).
#include "level2_rle_test_support.h"

#include <random>

using namespace level2_rle_test;

namespace {

// The metadata record and the first two radial records of KDMX 2022-03-05, as stored (LDM records)
// and unpacked into an uncompressed archive.
struct TSmallVolume {
    std::vector<uint8_t> ldm;
    std::vector<uint8_t> plain;
    std::vector<size_t> radials; // message-31 header offsets in plain
};

const TSmallVolume &Small() {
    static const TSmallVolume v = [] {
        TSmallVolume s;
        const auto bytes = ReadFile(Fixture("nexrad-l2-trimmed/KDMX20220305_232324.bin"));
        const auto offsets = RecordOffsets(bytes, NEXRADLevel2VolumeHeaderSize);
        s.ldm.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(offsets[3]));
        s.plain.assign(bytes.begin(), bytes.begin() + NEXRADLevel2VolumeHeaderSize);
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> out;
            nexrad_level2::DecompressBzip2(
                std::span<const uint8_t>(bytes).subspan(offsets[i] + 4, offsets[i + 1] - offsets[i] - 4), out,
                NEXRADLevel2MaxRecordBytes);
            s.plain.insert(s.plain.end(), out.begin(), out.end());
        }
        // The radials follow the 134 metadata frames, each 2 x msg_size + 12 bytes long.
        for (size_t at = NEXRADLevel2VolumeHeaderSize + 12 + 134 * 2432; at + 16 <= s.plain.size();) {
            const size_t size = size_t(s.plain[at] << 8 | s.plain[at + 1]);
            if (s.plain[at + 3] != 31 || size == 0)
                break;
            s.radials.push_back(at);
            at += 2 * size + 12;
        }
        return s;
    }();
    return v;
}

// Loads the bytes and reads everything a user of the volume reads; returns the rays stored.
size_t Exercise(const std::vector<uint8_t> &bytes, const TempFolder &dir) {
    const auto v = LoadVolume(bytes, dir);
    size_t rays = 0;
    std::vector<uint8_t> rows;
    TZRK4NEXRADLevel2SweepRenderInfo info;
    for (uint8_t m = 0; m < Level2MomentCount; ++m) {
        std::vector<float> tilts;
        v->GetAvailableTilts(m, tilts);
        for (uint8_t c = 0; c < v->CutCount(); ++c) {
            int n = 0, gates = 0;
            if (v->GetSweepData(rows, n, c, m, gates)) {
                EXPECT_EQ(rows.size(), size_t(std::abs(n)) * size_t(gates) * (n < 0 ? 2 : 1));
            }
            rays += size_t(std::abs(n));
            v->GetRenderInfo(info, m, c);
        }
        for (float t : tilts) {
            std::vector<TZRK4NEXRADLevel2SweepHash> keys;
            v->GetScanHashes(m, keys, true, t);
        }
    }
    return rays;
}

} // namespace

TEST(Level2RunLengthFuzz, FilesCutAnywhereLoadWhatTheyHold) {
    TempFolder dir;
    const TSmallVolume &s = Small();
    ASSERT_EQ(s.radials.size(), 240u);
    const size_t whole = Exercise(s.ldm, dir);
    EXPECT_GT(whole, 0u);
    EXPECT_EQ(Exercise(s.plain, dir), whole);
    std::mt19937 rng(20220305);
    for (const auto *bytes : {&s.ldm, &s.plain})
        for (int i = 0; i < 30; ++i) {
            const size_t cut = 2460 + rng() % (bytes->size() - 2460);
            EXPECT_LE(Exercise(std::vector<uint8_t>(bytes->begin(), bytes->begin() + std::ptrdiff_t(cut)), dir), whole);
        }
}

TEST(Level2RunLengthFuzz, ForgedRecordLengthsAndCountsStayInsideTheFile) {
    TempFolder dir;
    const TSmallVolume &s = Small();
    const auto offsets = RecordOffsets(s.ldm, NEXRADLevel2VolumeHeaderSize);
    for (uint32_t forged : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0u, 1u, 2400u})
        for (size_t record : {size_t(0), size_t(1), size_t(2)}) {
            auto bytes = s.ldm;
            for (int i = 0; i < 4; ++i)
                bytes[offsets[record] + size_t(i)] = uint8_t(forged >> (24 - 8 * i));
            Exercise(bytes, dir);
        }
    // More records than a volume may have: the load stops at its limit.
    std::vector<uint8_t> many(s.ldm.begin(), s.ldm.begin() + std::ptrdiff_t(offsets[1]));
    for (int i = 0; i < 400; ++i)
        many.insert(many.end(), {0, 0, 0, 4, 'B', 'Z', 'h', '9'});
    many.insert(many.end(), s.ldm.begin() + std::ptrdiff_t(offsets[1]), s.ldm.end());
    const auto v = LoadVolume(many, dir);
    EXPECT_EQ(v->DecompressedRecords.size(), TZRK4NEXRADLevel2Volume::MaxRecords);
}

TEST(Level2RunLengthFuzz, ForgedRadialFieldsNeverReadOutsideTheMessage) {
    TempFolder dir;
    const TSmallVolume &s = Small();
    // Offsets from a message-31 header: its size, the data header's azimuth number, azimuth
    // resolution, radial status, elevation number, block count and pointers, and the first moment
    // block's gate count, word size and first gate.
    const size_t fields[] = {0,       1,       16 + 11, 16 + 12, 16 + 13, 16 + 20, 16 + 21,
                             16 + 22, 16 + 30, 16 + 31, 16 + 35, 16 + 39, 16 + 43, 16 + 47};
    std::mt19937 rng(31);
    for (int iteration = 0; iteration < 80; ++iteration) {
        auto bytes = s.plain;
        const int changes = 1 + int(rng() % 5);
        for (int c = 0; c < changes; ++c) {
            const size_t at = s.radials[rng() % s.radials.size()];
            const size_t field = fields[rng() % std::size(fields)];
            bytes[at + field] = uint8_t(rng());
            if (rng() % 3 == 0) // and somewhere in the moment blocks' headers
                bytes[at + 16 + 68 + rng() % 160] = uint8_t(rng());
        }
        Exercise(bytes, dir);
    }
}
