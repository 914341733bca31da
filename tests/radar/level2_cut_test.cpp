// Cut and damaged Level II input: a volume says whether it is complete or how it ended, holds only
// what the whole file holds, and reads on past a damaged record when a record start follows.
#include "level2_test_support.h"

#include <zlib.h>

#include <set>

using namespace level2_test;

namespace {

// The bytes of every chunk of the real-time run, joined in name order; `cutChunk` (1-based, 0 for
// none) is cut to half its length.
std::vector<uint8_t> ChunkRunBytes(size_t cutChunk = 0) {
    std::vector<uint8_t> bytes;
    const auto files = ChunkFiles();
    for (size_t i = 0; i < files.size(); ++i) {
        auto chunk = ReadFile(files[i]);
        if (i + 1 == cutChunk)
            chunk.resize(chunk.size() / 2);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    return bytes;
}

// Radials of `cut` that have no equal in `whole` at the same index (headers or any moment's codes).
::testing::AssertionResult SameRadialsAsTheWholeFile(const TNEXRADLevel2Volume &cut, const TNEXRADLevel2Volume &whole) {
    if (cut.messageGroups.size() > whole.messageGroups.size())
        return ::testing::AssertionFailure()
               << cut.messageGroups.size() << " radials, the whole file has " << whole.messageGroups.size();
    std::vector<uint16_t> a, b;
    for (size_t i = 0; i < cut.messageGroups.size(); ++i) {
        const auto &r = cut.messageGroups[i];
        const auto &w = whole.messageGroups[i];
        const auto &h = r.dataHeader31, &hw = w.dataHeader31;
        if (r.message_offset != w.message_offset || h.azm_num != hw.azm_num || h.azm != hw.azm ||
            h.elev_num != hw.elev_num || h.elev != hw.elev || h.radial_status != hw.radial_status ||
            h.ray_time != hw.ray_time || h.moment_ptr != hw.moment_ptr)
            return ::testing::AssertionFailure() << "radial " << i << " differs in its headers";
        for (int datatype = 5; datatype <= 10; ++datatype) {
            const bool ra = r.ReadRawCodes(cut.Stream(), datatype, a), rb = w.ReadRawCodes(whole.Stream(), datatype, b);
            if (ra != rb || a != b)
                return ::testing::AssertionFailure() << "radial " << i << " datatype " << datatype << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

struct CutSource {
    const char *name;
    std::vector<uint8_t> (*bytes)();
};

const CutSource kSources[] = {
    {"KDMX 2025 (bzip2 records)", [] { return ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06")); }},
    {"TSTL 2022 (TDWR, bzip2 records)", [] { return ReadFile(Fixture("nexrad-l2/Level2_TSTL_20220213_2357.ar2v")); }},
    {"KLSX 2013 (gzip)", [] { return ReadFile(Fixture("nexrad-l2/KLSX20130206_175044_V06.gz")); }},
};

// Where to cut: every sixteenth of the file, and inside its last record (the middle of the last
// LDM record, or a little before the end of a gzip stream).
std::vector<size_t> CutPoints(const std::vector<uint8_t> &bytes) {
    std::vector<size_t> cuts;
    for (size_t k = 1; k < 16; ++k)
        cuts.push_back(bytes.size() * k / 16);
    const bool gzip = bytes.size() > 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
    if (gzip) {
        cuts.push_back(bytes.size() - 200);
    } else {
        const auto offsets = RecordOffsets(bytes, NEXRADLevel2VolumeHeaderSize);
        cuts.push_back(offsets.back() + (bytes.size() - offsets.back()) / 2);
        cuts.push_back(offsets.back() + 2); // inside its length word
    }
    return cuts;
}

} // namespace

// Every cut copy either holds what the whole file holds, radial for radial, and says it is
// incomplete, or (cut exactly where the whole volume ends) is the whole volume.
TEST(Level2Cut, CutCopiesOfRealVolumesAreMarkedIncompleteAndInventNothing) {
    for (const CutSource &source : kSources) {
        SCOPED_TRACE(source.name);
        const auto bytes = source.bytes();
        const auto whole = DecodeArchive(bytes);
        ASSERT_TRUE(whole->Complete());
        EXPECT_STREQ(whole->EndedReason(), "complete");
        ASSERT_GT(whole->messageGroups.size(), 1000u);
        for (size_t cut : CutPoints(bytes)) {
            SCOPED_TRACE(cut);
            const auto part = DecodeArchive(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
            EXPECT_FALSE(part->Complete());
            EXPECT_FALSE(part->Damaged());
            const std::string ended = part->EndedReason();
            EXPECT_TRUE(ended == "inside a record" || ended == "without end of volume") << ended;
            EXPECT_LT(part->messageGroups.size(), whole->messageGroups.size());
            EXPECT_TRUE(SameRadialsAsTheWholeFile(*part, *whole));
            // The sweeps before the last are those of the whole file; the last is marked partial
            // unless it ends with its end-of-elevation radial.
            if (part->scannedProducts.empty())
                continue;
            const int lastRadial = static_cast<int>(part->messageGroups.size()) - 1;
            for (size_t p = 0; p < part->scannedProducts.size(); ++p) {
                const auto &prod = part->scannedProducts[p];
                if (prod.rayRange.Y < lastRadial) {
                    ASSERT_LT(p, whole->scannedProducts.size());
                    EXPECT_EQ(prod.Bytes(), whole->scannedProducts[p].Bytes()) << "product " << p;
                } else if (part->messageGroups.back().dataHeader31.radial_status != 2) {
                    EXPECT_TRUE(prod.partial) << "product " << p;
                }
            }
        }
    }
}

// A chunk cut in the middle of a run: the run is reported damaged, and the chunks after it are
// still read (the issue: one sweep of 360 radials instead of 21 sweeps).
TEST(Level2Cut, DamagedChunkInARunIsReportedAndTheChunksAfterItAreRead) {
    const auto whole = DecodeArchive(ChunkRunBytes());
    const auto damaged = DecodeArchive(ChunkRunBytes(5));
    EXPECT_TRUE(damaged->Damaged());
    EXPECT_FALSE(damaged->Complete());
    EXPECT_STREQ(damaged->EndedReason(), "damaged");
    EXPECT_GE(damaged->skippedRecords, 1u);
    // The radials of chunk 5 are lost, the rest are there, each equal to the whole run's.
    const auto &all = whole->messageGroups;
    const auto &got = damaged->messageGroups;
    EXPECT_GT(got.size(), all.size() * 9 / 10);
    EXPECT_LT(got.size(), all.size());
    size_t w = 0;
    for (const auto &r : got) {
        while (w < all.size() && (all[w].dataHeader31.ray_time != r.dataHeader31.ray_time ||
                                  all[w].dataHeader31.azm_num != r.dataHeader31.azm_num ||
                                  all[w].dataHeader31.elev_num != r.dataHeader31.elev_num))
            ++w;
        ASSERT_LT(w, all.size()) << "a radial the whole run does not have";
        std::vector<uint16_t> a, b;
        for (int datatype = 5; datatype <= 10; ++datatype) {
            EXPECT_EQ(r.ReadRawCodes(damaged->Stream(), datatype, a),
                      all[w].ReadRawCodes(whole->Stream(), datatype, b));
            EXPECT_EQ(a, b);
        }
    }
    EXPECT_EQ(got.back().dataHeader31.radial_status, 4); // read to the end of the volume
    std::set<int> sweeps;
    for (const auto &r : got)
        sweeps.insert(r.dataHeader31.elev_num);
    EXPECT_GE(sweeps.size(), 20u);
}

// A gzip volume damaged in the middle of its deflate stream stops at the first inflate error and
// is marked damaged; a stream that only ends early is cut; a whole one is whole.
TEST(Level2Cut, GzipVolumesSayHowTheirInflationEnded) {
    const auto gz = ReadFile(Fixture("nexrad-l2/KLSX20130206_175044_V06.gz"));
    TNEXRADLevel2Ending ending{};
    const auto whole = nexrad_level2::InflateWhole(gz, NEXRADLevel2MaxStreamBytes, &ending);
    EXPECT_EQ(ending, TNEXRADLevel2Ending::Whole);

    auto damagedBytes = gz;
    for (size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i)
        damagedBytes[i] ^= 0x5A;
    const auto damaged = nexrad_level2::InflateWhole(damagedBytes, NEXRADLevel2MaxStreamBytes, &ending);
    EXPECT_EQ(ending, TNEXRADLevel2Ending::Damaged);
    EXPECT_LE(damaged.size(), NEXRADLevel2MaxStreamBytes);
    const auto volume = DecodeArchive(damagedBytes);
    EXPECT_TRUE(volume->Damaged());
    EXPECT_FALSE(volume->Complete());
    EXPECT_STREQ(volume->EndedReason(), "damaged");

    nexrad_level2::InflateWhole(std::span<const uint8_t>(gz).first(gz.size() / 2), NEXRADLevel2MaxStreamBytes, &ending);
    EXPECT_EQ(ending, TNEXRADLevel2Ending::CutRecord);

    // Output that reaches the cap ends the inflation as damaged: no real volume is that large.
    std::vector<uint8_t> zeros(4u << 20, 0), packed(compressBound(zeros.size()));
    uLongf n = packed.size();
    ASSERT_EQ(compress2(packed.data(), &n, zeros.data(), zeros.size(), 9), Z_OK);
    packed.resize(n);
    EXPECT_EQ(nexrad_level2::InflateWhole(packed, 1u << 20, &ending).size(), 1u << 20);
    EXPECT_EQ(ending, TNEXRADLevel2Ending::Damaged);
}

// A cut archive is never kept as a finished volume: the product index that marks one is written
// only for a complete volume.
TEST(Level2Cut, CutArchiveGetsNoProductIndexWhenMadeStatic) {
    TempFolder tmp;
    const auto bytes = ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06"));
    const auto offsets = RecordOffsets(bytes, NEXRADLevel2VolumeHeaderSize);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool indexed;
    } cases[] = {
        {"whole", bytes, true},
        {"cut inside the last record", std::vector<uint8_t>(bytes.begin(), bytes.begin() + offsets.back() + 100),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.File(std::string("KDMX_") + (c.indexed ? "whole" : "cut"));
        static uint8_t status = 1;
        TNEXRADLevel2VolumeFactory f(true, true, path, &status, false);
        f.AppendInput(c.bytes);
        f.DigestDataInputThreadSafe();
        f.ProcessDataInputThreadSafe();
        ASSERT_TRUE(f.InternalVolume);
        EXPECT_EQ(f.InternalVolume->Complete(), c.indexed);
        f.ConvertToStaticArchive(false, true, true);
        EXPECT_EQ(fs::exists(path + ".index"), c.indexed);
        f.FreeData();
    }
}
