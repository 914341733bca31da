// The run-length Level II volume: every message-31 fixture against the main decoder gate by gate,
// the upstream snapshots of the trimmed volumes, the run-length coding itself, and the log lines of
// files it cannot read whole.
#include "level2_rle_test_support.h"

#include <cmath>
#include <cstring>
#include <map>

using namespace level2_rle_test;

namespace {

using TVolume = TZRK4NEXRADLevel2Volume;

// Gate i holds 1 + i % 200, so values run from 1 to 200 and are never zero by themselves: the only
// zeros are the ones asked for. Each range includes both ends, so {5, 7} clears three gates, and
// its end must lie below the gate count because nothing checks it.
std::vector<uint8_t> Ray(size_t gates, std::initializer_list<std::pair<size_t, size_t>> zeroRanges) {
    std::vector<uint8_t> ray(gates);
    for (size_t i = 0; i < gates; ++i)
        ray[i] = uint8_t(1 + i % 200);
    for (const auto &[from, to] : zeroRanges)
        for (size_t i = from; i <= to; ++i)
            ray[i] = 0;
    return ray;
}

// The radials of each elevation number carrying a moment, in file order (main decoder).
using TCutRadials = std::map<std::pair<int, int>, std::vector<const TNEXRADLevel2Record *>>;
// Keys are {cut counted from 0, moment}: elevation numbers start at 1, so number 1 becomes cut 0.
// The pointers lead into the volume's messageGroups, so the map may be used only while that volume
// lives and its radials stay in place.
TCutRadials RadialsByCut(const TNEXRADLevel2Volume &v) {
    TCutRadials out;
    for (const auto &r : v.messageGroups)
        for (int m = 0; m < NEXRADMomentCount; ++m)
            if (r.HasMoment(m))
                out[{r.dataHeader31.elev_num - 1, m}].push_back(&r);
    return out;
}

} // namespace

TEST(Level2RunLength, ARunOfFourOrMoreZerosIsStoredAsOnePair) {
    TVolume::TVolumeCutSweepRLEData store;
    store.Init(1000, 720, false);
    // The two ranges lie on either side of the limit: 100 zeros at gates 100 to 199 become a run,
    // three zeros at 5 to 7 are too few.
    const auto ray = Ray(1000, {{100, 199}, {5, 7}});
    store.IngestRay8Bit(ray);
    ASSERT_EQ(store.RayIdx, 1);
    const auto &stored = store.Rays8Bit[0];
    ASSERT_EQ(stored.ZeroRuns.size(), 1u);
    // The run starts at gate 100 and is 100 gates long, so both halves of the pair are 100.
    EXPECT_EQ(stored.ZeroRuns[0], std::make_pair(uint16_t(100), uint16_t(100)));
    EXPECT_EQ(stored.BaseData.size(), 900u); // the three zeros at 5..7 stay values
    EXPECT_EQ(stored.BaseData[5], 0);

    // Rows expand back to the gates, with and without runs, 8- and 16-bit.
    const auto plain = Ray(1000, {});
    // A ray without any zero must take the path with no runs and still land behind the first one.
    store.IngestRay8Bit(plain);
    EXPECT_TRUE(store.Rays8Bit[1].ZeroRuns.empty());
    std::vector<uint8_t> rows;
    // Each ray takes a full row of 1000 gates whatever it was packed to, so the second begins at
    // byte 1000.
    store.Expand(rows);
    ASSERT_EQ(rows.size(), 2000u);
    EXPECT_TRUE(std::equal(ray.begin(), ray.end(), rows.begin()));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), rows.begin() + 1000));

    TVolume::TVolumeCutSweepRLEData wide;
    wide.Init(6, 360, true);
    // Two bytes per gate, high byte first: 0x01 0x02 is 1 * 256 + 2 = 258.
    const std::vector<uint8_t> be = {0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE}; // 258, 0 x 4, 65534
    wide.IngestRay16Bit(be);
    // Runs are counted in gates, not bytes: the eight zero bytes are four gates, just enough for
    // one run.
    ASSERT_EQ(wide.Rays16Bit[0].ZeroRuns.size(), 1u);
    // The rows come back in the machine's own byte order, which is why a plain memcpy below gives
    // 258; left as stored, the bytes would read as 513 on a little-endian machine. The vector
    // still holds the 2000 bytes of the 8-bit rows and is filled anew from its start.
    wide.Expand(rows);
    std::vector<uint16_t> words(6);
    std::memcpy(words.data(), rows.data(), 12);
    EXPECT_EQ(words, (std::vector<uint16_t>{258, 0, 0, 0, 0, 65534}));
}

TEST(Level2RunLength, AStoreKeepsNoMoreRaysOrGatesThanItWasSetUpFor) {
    TVolume::TVolumeCutSweepRLEData store;
    store.IngestRay8Bit(Ray(10, {})); // never set up: no place for a ray
    EXPECT_EQ(store.RayIdx, 0);
    store.Init(10, 2, false);
    // Three rays of 20 gates go into a store for two rays of 10. The third is dropped, and the
    // zeros at 12 to 19 lie wholly past the last kept gate, so they must leave no trace in the
    // rows.
    for (int i = 0; i < 3; ++i)
        store.IngestRay8Bit(Ray(20, {{12, 19}})); // longer than the store's rays
    EXPECT_EQ(store.RayIdx, 2);
    std::vector<uint8_t> rows;
    store.Expand(rows);
    ASSERT_EQ(rows.size(), 20u);
    // Only gates 0 to 9 survive, with values 1 to 10, the same as a ray made 10 gates long.
    EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 10), Ray(10, {}));
}

TEST(Level2RunLength, MomentNamesOutsideTheTableReadAsReflectivity) {
    // The match is exact and case-sensitive. An unknown name gives 0, the same as "REF", so a
    // caller cannot tell the two apart from the result.
    const std::pair<const char *, int> cases[] = {{"REF", 0}, {"VEL", 1}, {"SW", 2},  {"ZDR", 3}, {"PHI", 4},
                                                  {"RHO", 5}, {"CFP", 6}, {"KDP", 0}, {"vel", 0}, {"", 0}};
    for (const auto &[name, index] : cases)
        EXPECT_EQ(TVolume::GetMomentIdxFromMomentStr(name), index) << name;
}

TEST(Level2RunLengthVolume, EveryCutAndMomentEqualsTheMainDecoderGateByGate) {
    TempFolder dir;
    for (const TFixture &f : Message31Fixtures()) {
        SCOPED_TRACE(f.file);
        const auto bytes = FixtureBytes(f.file);
        // The catcher has to exist before the load, since the lines are written while the volume
        // is read. It lives for one fixture, so each starts with an empty list.
        LogCatcher log;
        const auto v = LoadVolume(bytes, dir);
        const auto main = DecodeArchive(WithPositiveLengths(bytes));
        ASSERT_GT(v->CutCount(), 0u);
        ASSERT_FALSE(main->messageGroups.empty());
        EXPECT_EQ(v->CutCount(), v->Metadata.VCPHeader.num_elev_cuts);
        EXPECT_EQ(v->Metadata.VCPHeader.pattern_number, main->vcp);
        EXPECT_GT(v->Metadata.BaseTimeUTC, 0);
        for (const std::string &line : log.Lines())
            EXPECT_EQ(line.find("error"), std::string::npos) << line;

        const TCutRadials byCut = RadialsByCut(*main);
        // The map sorts by cut first, so its last key holds the highest cut that any radial refers
        // to.
        ASSERT_LE(byCut.rbegin()->first.first, int(v->CutCount()) - 1); // every radial has its cut
        int compared = 0;
        std::vector<uint8_t> rows;
        std::vector<uint16_t> codes;
        for (uint8_t cut = 0; cut < v->CutCount(); ++cut)
            for (uint8_t m = 0; m < NEXRADMomentCount; ++m) {
                SCOPED_TRACE("cut " + std::to_string(cut) + " moment " + MomentNames[m]);
                const auto it = byCut.find({cut, m});
                const auto *store = v->CutStore(m, cut);
                const auto *meta = v->CutMetadata(m, cut);
                ASSERT_NE(store, nullptr);
                // A moment the cut lacks still has a store, but one without rays.
                if (it == byCut.end()) {
                    EXPECT_EQ(store->RayIdx, 0);
                    continue;
                }
                const auto &radials = it->second;
                const auto &first = radials.front()->MomentHeader(m);
                ASSERT_EQ(store->RayIdx, radials.size());
                EXPECT_EQ(store->Gates, first.gate_count);
                EXPECT_EQ(meta->GenericDataMomentFirstBlock.first_gate, first.first_gate);
                EXPECT_EQ(meta->GenericDataMomentFirstBlock.gate_size, first.gate_size);
                EXPECT_EQ(meta->FirstRay.Azm, radials.front()->dataHeader31.azm);
                EXPECT_EQ(meta->LastRay.AzmNum, radials.back()->dataHeader31.azm_num);
                int rays = 0, gates = 0;
                // The cut comes before the moment here, while CutStore and CutMetadata take the
                // moment first. Both are uint8_t, so swapping them would compile without
                // complaint.
                ASSERT_TRUE(v->GetSweepData(rows, rays, cut, m, gates));
                const bool sixteen = first.datasize_bits == 16;
                // The sign of the ray count tells the sample width: 720 rays of 8-bit data give
                // 720, of 16-bit data -720.
                EXPECT_EQ(rays, sixteen ? -int(radials.size()) : int(radials.size()));
                for (size_t r = 0; r < radials.size(); ++r) {
                    // The main decoder numbers its data types from 5 for REF, hence 5 + m: VEL,
                    // moment 1, is type 6.
                    ASSERT_TRUE(radials[r]->ReadRawCodes(main->Stream(), 5 + m, codes));
                    ASSERT_LE(codes.size(), size_t(gates));
                    for (size_t g = 0; g < size_t(gates); ++g) {
                        uint16_t got = 0;
                        // With two bytes per gate the index is doubled: ray 1, gate 0 of a
                        // 1192-gate sweep starts at byte 2384.
                        if (sixteen)
                            std::memcpy(&got, rows.data() + 2 * (r * gates + g), 2);
                        else
                            got = rows[r * gates + g];
                        // All rows of a sweep have the same length, so a radial with fewer gates
                        // must be filled up with zeros.
                        const uint16_t want = g < codes.size() ? codes[g] : 0;
                        if (got != want) {
                            ADD_FAILURE() << "ray " << r << " gate " << g << ": " << got << " != " << want;
                            // Leaves the whole test at the first difference, as a shifted row
                            // would otherwise report a failure for nearly every gate.
                            return;
                        }
                    }
                }
                ++compared;
            }
        // Guards against a pass where nearly every pair was skipped as absent: at least three must
        // really have been compared.
        EXPECT_GT(compared, 2);
    }
}

TEST(Level2RunLengthVolume, TrimmedVolumesMatchUpstreamFirstRadials) {
    struct Case {
        const char *file;
        int vcp;
        float az[3];
        float el[3];
    };
    const Case cases[] = {
        {"KDMX20220305_232324.bin", 212, {155.22308f, 177.23694f, 192.23602f}, {0.6097412f, 0.52734375f, 0.8404541f}},
        {"KTLX20190525_222419.bin", 212, {99.21753f, 119.20441f, 137.21649f}, {0.28015137f, 0.43945313f, 0.69763184f}},
        {"KMKX20200115_150035.bin", 215, {221.24817f, 234.16809f, 248.2663f}, {0.36254883f, 0.48339844f, 0.7498169f}},
        {"KLWX20180302_115347.bin", 21, {301.2616f, 309.27063f, 319.30664f}, {0.6399536f, 0.45043945f, 1.2524414f}},
    };
    TempFolder dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const auto v = LoadVolume(ReadFile(Fixture(std::string("nexrad-l2-trimmed/") + c.file)), dir);
        EXPECT_EQ(v->Metadata.VCPHeader.pattern_number, c.vcp);
        // The expected azimuths and elevations belong to the first radial of cuts 0, 1 and 2, in
        // that order.
        for (uint8_t cut = 0; cut < 3; ++cut) {
            const auto *m = v->CutMetadata(NEXRADMomentREF, cut);
            ASSERT_NE(m, nullptr);
            EXPECT_FLOAT_EQ(m->FirstRay.Azm, c.az[cut]);
            EXPECT_FLOAT_EQ(m->FirstRayHeader.elev, c.el[cut]);
            EXPECT_EQ(v->CutStore(NEXRADMomentREF, cut)->RayIdx, 720);
        }
    }
}

TEST(Level2RunLengthVolume, TimesTiltsKeysAndRenderInfoOfAVolume) {
    TempFolder dir;
    const auto v = LoadVolume(ReadFile(Fixture("nexrad-l2-trimmed/KDMX20220305_232324.bin")), dir);
    // Header 2022-03-05 23:23:24 UTC.
    EXPECT_NEAR(v->Metadata.BaseTimeUTC, core::EncodeDateTime(2022, 3, 5, 23, 23, 24), 1e-5);
    const auto *first = v->CutMetadata(NEXRADMomentREF, 0);
    EXPECT_EQ(v->Metadata.FirstSweepTime, first->FirstRay.ComputeDateTime());
    // Only the low 16 bits of the Unix seconds are kept, so the value repeats every 65536 seconds,
    // about 18.2 hours.
    EXPECT_EQ(v->Metadata.FirstSweepTimeHash, uint16_t(std::llround(core::DateTimeToUnix(v->Metadata.FirstSweepTime))));
    EXPECT_EQ(
        TZRK4NEXRADLevel2SweepHash::CreateFromFirstSweepDateTime(v->Metadata.FirstSweepTime, 0, 0).FirstSweepSeconds,
        v->Metadata.FirstSweepTimeHash);
    EXPECT_GT(v->Metadata.LastSweepTime, v->Metadata.FirstSweepTime);
    // The moments of the first cuts: REF, ZDR, PHI, RHO, CFP at cut 0, REF, VEL, SW at cut 1.
    EXPECT_EQ(v->Metadata.ElevsMomentsPresent[0], 0b1111001);
    EXPECT_EQ(v->Metadata.ElevsMomentsPresent[1], 0b0000111);
    // The volume's mask joins those of its cuts: 0b1111001 | 0b0000111 already gives all seven
    // bits.
    EXPECT_EQ(v->Metadata.VolumeMomentsPresent, 0b1111111);

    std::vector<float> tilts;
    v->GetAvailableTilts(NEXRADMomentREF, tilts);
    ASSERT_GE(tilts.size(), 2u);
    EXPECT_NEAR(tilts[0], 0.4834f, 1e-3); // cuts 0 and 1 share the elevation: listed once
    EXPECT_NEAR(tilts[1], 0.8789f, 1e-3);

    // At 0.5 degree the surveillance cut; its Doppler repeat only when split cuts are asked for.
    std::vector<uint8_t> cuts;
    // The tilt is matched with some tolerance: 0.48 finds the cuts listed as 0.4834.
    v->GetScans(NEXRADMomentREF, cuts, false, 0.48f);
    EXPECT_EQ(cuts, (std::vector<uint8_t>{0}));
    // The list is replaced, not added to; otherwise the 0 of the call before would stand in front.
    v->GetScans(NEXRADMomentREF, cuts, true, 0.48f);
    EXPECT_EQ(cuts, (std::vector<uint8_t>{0, 1}));
    // Whether a cut counts as split depends on the moment: cut 1 repeats the REF of cut 0 but is
    // the first to carry VEL.
    EXPECT_TRUE(v->IsSplitCut(NEXRADMomentREF, 1));
    EXPECT_FALSE(v->IsSplitCut(NEXRADMomentVEL, 1));
    std::vector<TZRK4NEXRADLevel2SweepHash> keys;
    // VEL is found in cut 1 even without split cuts. Its moment index is 1 as well, so the key
    // ends in ",1,1".
    v->GetScanHashes(NEXRADMomentVEL, keys, false, 0.48f);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].ToString(), std::to_string(v->Metadata.FirstSweepTimeHash) + ",1,1");

    TZRK4NEXRADLevel2SweepRenderInfo info;
    v->GetRenderInfo(info, NEXRADMomentREF, 0);
    EXPECT_FLOAT_EQ(info.RangePortion, 1.0f); // 1832 gates
    EXPECT_FLOAT_EQ(info.AzmPortion, 1.0f);   // 720 half-degree rays
    EXPECT_FLOAT_EQ(info.AzmStart, 155.22308f);
    // Half the width of one gate in a row of 1832; the azimuth value below is a quarter of one row
    // in 720.
    EXPECT_FLOAT_EQ(info.TexelUXRange, 0.5f / 1832);
    EXPECT_FLOAT_EQ(info.TexelVYAzm, 1.0f / 2880);
    EXPECT_EQ(info.VCP, 212);
    EXPECT_EQ(info.DatasizeBits, 8);
    EXPECT_EQ(info.DatasizeMaxBitDepthValue, 255);
    EXPECT_FLOAT_EQ(info.Scale, 2.0f);
    EXPECT_FLOAT_EQ(info.AddOffset, 66.0f);
    EXPECT_GT(info.Duration, 0);
    // rfind with position 0 tests for a prefix only, so the text after "11:2" is left open. The
    // two escaped bytes are the degree sign in UTF-8.
    EXPECT_EQ(info.DescStr.rfind("0.48\xC2\xB0 REF / VCP 212\r\n3/5/2022 11:2", 0), 0u) << info.DescStr;
    v->GetRenderInfo(info, NEXRADMomentPHI, 0);
    EXPECT_EQ(info.DatasizeBits, 16);
    EXPECT_EQ(info.DatasizeMaxBitDepthValue, 65535);
    // The portion is measured against 1832 gates, so the 1192 gates of PHI cover about 0.65 of the
    // range.
    EXPECT_FLOAT_EQ(info.RangePortion, 1192.0f / 1832);
    v->GetRenderInfo(info, NEXRADMomentREF, 200); // out of range: only the text is emptied
    EXPECT_TRUE(info.DescStr.empty());
}

TEST(Level2RunLengthVolume, AWholeFileBzip2CopyLoadsLikeTheFile) {
    TempFolder dir;
    const auto bytes = ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06"));
    const auto packed = Bzip2(bytes);
    // "BZh" and the level 9 open the stream and "1AY&" begins the first block's marker, so the
    // packed copy starts with bzip2 data instead of a volume header.
    ASSERT_EQ(std::string(packed.begin(), packed.begin() + 8), "BZh91AY&");
    const auto direct = LoadVolume(bytes, dir, "direct");
    const auto whole = LoadVolume(packed, dir, "whole");
    ASSERT_EQ(whole->CutCount(), direct->CutCount());
    std::vector<uint8_t> a, b;
    int ra = 0, rb = 0, ga = 0, gb = 0;
    for (uint8_t cut = 0; cut < direct->CutCount(); ++cut) {
        direct->GetSweepData(a, ra, cut, NEXRADMomentREF, ga);
        whole->GetSweepData(b, rb, cut, NEXRADMomentREF, gb);
        EXPECT_EQ(a, b);
        EXPECT_EQ(ra, rb);
    }
}

TEST(Level2RunLengthVolume, FilesItCannotReadWholeSayWhyInTheLog) {
    TempFolder dir;
    const auto bytes = ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06"));
    {
        // Every case has its own scope and catcher: the log hook is global and cleared by the
        // destructor, so catchers must not overlap, and lines of one load cannot satisfy the
        // checks of the next.
        LogCatcher log;
        auto garbage = std::vector<uint8_t>{'B', 'Z', 'h', '9', '1', 'A', 'Y', '&'};
        // The first eight bytes pass for a bzip2 stream, while the 0x55 filling cannot be
        // unpacked, so the failure comes from decompression and not from an unknown format.
        garbage.resize(500, 0x55);
        const auto v = LoadVolume(garbage, dir);
        EXPECT_TRUE(log.Has("Volume parsing error: Invalid BZip2-compressed NEXRAD Archive II file."));
        EXPECT_EQ(v->CutCount(), 0u);
    }
    {
        LogCatcher log;
        const auto v = LoadVolume(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2459), dir);
        EXPECT_TRUE(log.Has("Volume parsing error: Invalid NEXRAD Archive II file; rest of file missing."));
    }
    {
        // Without a volume header the records are looked for from the first byte on: the header's
        // zeroed bytes read as empty records, so none of them is the metadata record.
        LogCatcher log;
        auto headless = bytes;
        std::fill(headless.begin(), headless.begin() + NEXRADLevel2VolumeHeaderSize, 0);
        const auto v = LoadVolume(headless, dir);
        // A base time of -1 marks a volume whose header was not found.
        EXPECT_EQ(v->Metadata.BaseTimeUTC, -1);
        EXPECT_TRUE(log.Has("Volume parsing error: Valid NEXRAD Archive II header not found. Proceeding to scan for "
                            "LDM Compressed Records."));
        // The load still goes through the file to its end instead of stopping at the missing
        // header.
        EXPECT_EQ(v->FileProgress, headless.size());
        EXPECT_EQ(v->CutCount(), 0u);
        // Without the metadata record the cut count stays 0, so the elevation number of any radial
        // lies beyond it.
        EXPECT_TRUE(log.Has("Volume parsing error: Message 31 error: elevation number referenced beyond Message 5 "
                            "num_elev_cuts for VCP"));
    }
    {
        // The metadata record with its coverage pattern's size changed.
        LogCatcher log;
        const auto offsets = RecordOffsets(bytes, NEXRADLevel2VolumeHeaderSize);
        std::vector<uint8_t> record0;
        // Each record has a 4-byte length in front of its bzip2 data, so the data starts at offset
        // + 4 and is 4 bytes shorter than the distance to the next record.
        ASSERT_TRUE(nexrad_level2::DecompressBzip2(
            std::span<const uint8_t>(bytes).subspan(offsets[0] + 4, offsets[1] - offsets[0] - 4), record0, 1u << 20));
        size_t frame = 0;
        // Messages sit in frames of 2432 bytes with the type in byte 15. The limit of 134 frames
        // ends the search when no message 5 turns up.
        while (frame < 134 && record0[frame * 2432 + 15] != 5)
            ++frame;
        ASSERT_LT(frame, 134u);
        // The body follows a 12-byte prefix and a 16-byte message header, 28 bytes in all.
        const size_t body = frame * 2432 + 28;
        const uint16_t size = uint16_t(record0[body] << 8 | record0[body + 1]);
        const uint16_t cuts = uint16_t(record0[body + 6] << 8 | record0[body + 7]);
        // Flipping this bit moves the size up or down by 2, for example 0x10 to 0x12, while the
        // cut count stays as it was, so the two no longer agree.
        record0[body + 1] ^= 0x02;
        const auto packed = Bzip2(record0);
        std::vector<uint8_t> forged(bytes.begin(), bytes.begin() + NEXRADLevel2VolumeHeaderSize);
        // The new length is written high byte first, with shifts of 24, 16, 8 and 0: 0x1234
        // becomes 00 00 12 34.
        for (int i = 0; i < 4; ++i)
            forged.push_back(uint8_t(packed.size() >> (24 - 8 * i)));
        forged.insert(forged.end(), packed.begin(), packed.end());
        // All later records are copied unchanged, so the empty volume can only come from the
        // altered metadata record.
        forged.insert(forged.end(), bytes.begin() + std::ptrdiff_t(offsets[1]), bytes.end());
        const auto v = LoadVolume(forged, dir);
        EXPECT_EQ(v->CutCount(), 0u);
        EXPECT_TRUE(v->Metadata.VCPDataElevs.empty());
        EXPECT_TRUE(log.Has("Volume parsing error: Metadata record processing error: VCP message length does not "
                            "match expected size. msg_type=5, VCP msg_size=" +
                            std::to_string(size ^ 0x02) + ", VCP num_elev_cuts=" + std::to_string(cuts)))
            << (log.Lines().empty() ? "" : log.Lines().front());
    }
}

TEST(Level2RunLengthVolume, MessageOneVolumesLoadWithoutCuts) {
    TempFolder dir;
    for (const char *file : {"nexrad-l2/KTLX19910605_162126.gz", "nexrad-l2/KABR20050101_000745.gz"}) {
        SCOPED_TRACE(file);
        // The gzip form is not unpacked by the engine, yet it must end in the same empty volume as
        // the unpacked bytes.
        for (const auto &bytes : {FixtureBytes(file), ReadFile(Fixture(file))}) { // unpacked, and as stored
            const auto v = LoadVolume(bytes, dir);
            // Cuts may be listed or not; what counts is that none of them holds data for any
            // moment.
            for (uint8_t m = 0; m < Level2MomentCount; ++m)
                for (uint8_t c = 0; c < v->CutCount(); ++c)
                    EXPECT_FALSE(v->CutMetadata(m, c)->IsNonEmpty());
            EXPECT_EQ(v->Metadata.VolumeMomentsPresent, 0);
            EXPECT_EQ(v->Metadata.FirstSweepTime, 0);
        }
    }
}
