// Damaged Level II input: random truncations and byte changes of real records must give error
// results or fewer radials, never reads outside the bytes held (run under the address and
// undefined-behaviour sanitizers too).
#include "level2_test_support.h"

#include "core/settings.h"

#include <random>

using namespace level2_test;

namespace {

// A small real volume: the metadata record and the first radial record of KDMX 2022-03-05.
std::vector<uint8_t> SmallArchive() {
    auto header = ReadFile(Fixture("nexrad-l2-trimmed/KDMX20220305_232324.bin"));
    header.resize(NEXRADLevel2VolumeHeaderSize);
    auto r0 = ReadFile(Fixture("nexrad-l2-records/KDMX20220305_record_00.bin"));
    auto r1 = ReadFile(Fixture("nexrad-l2-records/KDMX20220305_record_01.bin"));
    header.insert(header.end(), r0.begin(), r0.end());
    header.insert(header.end(), r1.begin(), r1.end());
    return header;
}

// Everything a loader does with a volume: products, every moment of every radial, sweeps.
void Exercise(const std::vector<uint8_t> &archive) {
    static uint8_t status = 1;
    TNEXRADLevel2VolumeFactory f(true, true, "", &status, false);
    f.AppendInput(archive);
    f.DigestDataInputThreadSafe();
    f.ProcessDataInputThreadSafe();
    if (!f.InternalVolume)
        return;
    const auto &v = *f.InternalVolume;
    std::vector<uint8_t> data;
    std::vector<uint16_t> codes;
    for (size_t i = 0; i < v.messageGroups.size(); i += 7)
        for (int datatype = 1; datatype <= 10; ++datatype) {
            const int n = v.messageGroups[i].ReadData(v.Stream(), datatype, true, data);
            ASSERT_TRUE(n == -1 || static_cast<size_t>(n) == data.size());
            v.messageGroups[i].ReadData(v.Stream(), datatype, false, data);
            v.messageGroups[i].ReadRawCodes(v.Stream(), datatype, codes);
        }
    std::vector<float> tilts;
    f.GetCurrentTilts(tilts);
    bool yes = true;
    for (float t : tilts)
        for (int product = 0; product < 6; ++product) {
            f.ApplyDataSelectionToSweeps(product, t, &yes, &yes, nullptr);
            for (size_t s = 0; s < f.SweepCount; ++s) {
                const auto &sw = f.Sweeps[s];
                if (sw.sweepDataReady) {
                    const size_t wordBytes = sw.sweepDataType == NEXRADSweepFormatR16 ? 2 : 1;
                    ASSERT_EQ(sw.sweepData.size(), size_t(sw.sweepAzimuth) * sw.sweepRange * wordBytes);
                }
            }
        }
}

} // namespace

TEST(Level2Fuzz, DamagedMessageStreamsDecodeSafely) {
    // The decompressed stream as an uncompressed archive: header, then the messages.
    const auto archive = SmallArchive();
    const auto stream = Flat(DecompressArchiveRecords(archive, "", false, false));
    ASSERT_GT(stream.size(), 4u);
    std::vector<uint8_t> plain(archive.begin(), archive.begin() + NEXRADLevel2VolumeHeaderSize);
    plain.insert(plain.end(), stream.begin() + 4, stream.end());
    TNEXRADLevel2Volume clean(TNEXRADLevel2Decompressed::FromFlat(stream), "");
    ASSERT_EQ(clean.messageGroups.size(), 120u);
    std::vector<size_t> starts; // message starts in the archive: radials and the metadata frames
    for (int f = 0; f < 134; ++f)
        starts.push_back(NEXRADLevel2VolumeHeaderSize + size_t(f) * NEXRADLevel2FrameSize);
    for (const auto &r : clean.messageGroups)
        starts.push_back(NEXRADLevel2VolumeHeaderSize + static_cast<size_t>(r.message_offset));

    std::mt19937 rng(20210729);
    for (int iteration = 0; iteration < 150; ++iteration) {
        auto bytes = plain;
        const int changes = 1 + static_cast<int>(rng() % 6);
        for (int c = 0; c < changes; ++c) {
            // Mostly headers and block descriptions, where lengths, pointers and counts live.
            const size_t start = starts[rng() % starts.size()];
            const size_t at = rng() % 4 == 0 ? rng() % bytes.size() : start + rng() % 160;
            if (at < bytes.size())
                bytes[at] = rng() % 3 == 0 ? 0xFF : static_cast<uint8_t>(rng());
        }
        if (rng() % 4 == 0)
            bytes.resize(rng() % bytes.size());
        SCOPED_TRACE(iteration);
        Exercise(bytes);
        if (HasFatalFailure())
            return;
    }
}

TEST(Level2Fuzz, DamagedCompressedRecordsDecodeSafely) {
    const auto archive = SmallArchive();
    const auto offsets = RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize);
    std::mt19937 rng(94);
    for (int iteration = 0; iteration < 24; ++iteration) {
        auto bytes = archive;
        switch (iteration % 4) {
        case 0: // a length word changed
            bytes[offsets[rng() % offsets.size()] + rng() % 4] = static_cast<uint8_t>(rng());
            break;
        case 1: // bzip2 data changed
            for (int c = 0; c < 3; ++c)
                bytes[offsets[0] + 4 + rng() % (bytes.size() - offsets[0] - 4)] ^=
                    static_cast<uint8_t>(1 + rng() % 255);
            break;
        case 2: // cut anywhere
            bytes.resize(rng() % bytes.size());
            break;
        default: // cut inside the volume header or the first length word
            bytes.resize(rng() % 30);
        }
        SCOPED_TRACE(iteration);
        Exercise(bytes);
        if (HasFatalFailure())
            return;
    }
}

TEST(Level2Fuzz, DamagedRecordIndexIsHarmless) {
    TempFolder tmp;
    const auto archive = SmallArchive();
    const std::string idx = tmp.File("x.raw.idx");
    const char *const lines[] = {
        "999,999999999,000000000,99999999999\r\n", // data offset beyond the archive
        "002,000000028,000325888,99999999\r\n",    // length beyond the archive
        "abc,def\r\n",                             // not numbers
        "001,-00000001,-00000001,-5\r\n",          // negative fields
        "001,000000100,000000004,0\r\n",           // points into the middle of a record
        "\r\n\r\n",
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        {
            std::ofstream f(idx, std::ios::binary | std::ios::trunc);
            f << line;
        }
        auto out = DecompressArchiveRecords(archive, idx, true, true);
        TNEXRADLevel2Volume v(std::move(out), idx);
        v.ReinterpretVolumeProducts(-1);
        for (const auto &r : v.messageGroups) {
            std::vector<uint8_t> data;
            r.ReadData(v.Stream(), 5, false, data);
        }
    }
}

namespace {

// The damaged inputs reported from the field, made from the fixtures, with what each must say.
struct FieldCase {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *ended;
};

std::vector<FieldCase> FieldCases() {
    std::vector<FieldCase> cases;
    auto kdmx = ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06"));
    kdmx.resize(680513);
    cases.push_back({"KDMX cut at 680,513 bytes", std::move(kdmx), "inside a record"});
    auto klsx = ReadFile(Fixture("nexrad-l2/KLSX20130206_175044_V06.gz"));
    auto klsxDamaged = klsx;
    for (size_t i = klsx.size() / 3; i < klsx.size() / 3 + 48; ++i)
        klsxDamaged[i] ^= 0xC3;
    klsx.resize(klsx.size() / 2);
    cases.push_back({"KLSX gzip cut in half", std::move(klsx), "inside a record"});
    cases.push_back({"KLSX gzip with corrupt deflate blocks", std::move(klsxDamaged), "damaged"});
    std::vector<uint8_t> run;
    const auto files = ChunkFiles();
    for (size_t i = 0; i < files.size(); ++i) {
        auto chunk = ReadFile(files[i]);
        if (i == 4)
            chunk.resize(chunk.size() / 2);
        run.insert(run.end(), chunk.begin(), chunk.end());
    }
    cases.push_back({"KLOT chunk run with chunk 005 cut in half", std::move(run), "damaged"});
    return cases;
}

// Reads a share of a volume's radials' moments (the sizes must match the gates) and checks its
// product list against its radials.
void ExerciseVolume(const std::unique_ptr<TNEXRADLevel2Volume> &v, size_t step) {
    std::vector<uint8_t> data;
    for (size_t i = 0; i < v->messageGroups.size(); i += step)
        for (int datatype = 5; datatype <= 10; ++datatype) {
            const auto &r = v->messageGroups[i];
            const int n = r.ReadData(v->Stream(), datatype, true, data);
            ASSERT_TRUE(n == -1 || static_cast<size_t>(n) == data.size());
        }
    for (const auto &p : v->scannedProducts) {
        ASSERT_LE(p.rayRange.X, p.rayRange.Y);
        ASSERT_LT(static_cast<size_t>(p.rayRange.Y), v->messageGroups.size());
    }
}

} // namespace

// The field cases say how they ended, and random changes to them (a fixed number of cases from a
// fixed seed) decode safely.
TEST(Level2Fuzz, FieldCasesAndTheirMutationsDecodeSafely) {
    const auto cases = FieldCases();
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = DecodeArchive(c.bytes);
        EXPECT_FALSE(v->Complete());
        EXPECT_STREQ(v->EndedReason(), c.ended);
        ExerciseVolume(v, 5);
        if (HasFatalFailure())
            return;
    }
    std::mt19937 rng(22);
    for (int iteration = 0; iteration < 16; ++iteration) {
        auto bytes = cases[static_cast<size_t>(iteration) % cases.size()].bytes;
        switch (rng() % 4) {
        case 0: // bytes changed anywhere
            for (int c = 0; c < 8; ++c)
                bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
            break;
        case 1: // a run of bytes lost from the middle
        {
            const size_t at = rng() % bytes.size(), n = std::min<size_t>(bytes.size() - at, 1 + rng() % 70000);
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 2: // a run of bytes repeated
        {
            const size_t at = rng() % bytes.size(), n = std::min<size_t>(bytes.size() - at, 1 + rng() % 70000);
            std::vector<uint8_t> run(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        default: // cut
            bytes.resize(rng() % bytes.size());
        }
        SCOPED_TRACE(iteration);
        ExerciseVolume(DecodeArchive(bytes), 11);
        if (HasFatalFailure())
            return;
    }
}
