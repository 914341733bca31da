// Archive II bytes to message stream: LDM bzip2 records, gzip and uncompressed archives, and the
// record index that lets a growing volume decompress only its new records.
#include "level2_test_support.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>

using namespace level2_test;

namespace {

const char *const kV06 = "nexrad-l2/KDMX20250101_225441_V06";

uint32_t LE32(const std::vector<uint8_t> &b) {
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

std::vector<uint8_t> Gzip(const std::vector<uint8_t> &in) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t eol; (eol = text.find("\r\n", start)) != std::string::npos; start = eol + 2)
        lines.push_back(text.substr(start, eol - start));
    return lines;
}

// The V06 archive's header and first `records` LDM records (a volume still growing).
std::vector<uint8_t> FirstRecords(size_t records) {
    auto archive = ReadFile(Fixture(kV06));
    const auto offsets = RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize);
    if (records < offsets.size())
        archive.resize(offsets[records]);
    return archive;
}

// Decompressed size of each record of an archive, decompressing them one by one.
std::vector<size_t> RecordSizes(const std::vector<uint8_t> &archive) {
    std::vector<size_t> sizes;
    for (size_t pos : RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize)) {
        int32_t len = static_cast<int32_t>(uint32_t(archive[pos]) << 24 | uint32_t(archive[pos + 1]) << 16 |
                                           uint32_t(archive[pos + 2]) << 8 | archive[pos + 3]);
        std::vector<uint8_t> out;
        EXPECT_TRUE(nexrad_level2::DecompressBzip2(
            std::span<const uint8_t>(archive).subspan(pos + 4, static_cast<size_t>(std::abs(len))), out,
            NEXRADLevel2MaxRecordBytes));
        sizes.push_back(out.size());
    }
    return sizes;
}

} // namespace

TEST(Level2Archive, SingleRecordsDecompressToTheirMessages) {
    // The metadata record that opens every volume, and the first radial record (KDMX 2022).
    auto r0 = ReadFile(Fixture("nexrad-l2-records/KDMX20220305_record_00.bin"));
    auto r1 = ReadFile(Fixture("nexrad-l2-records/KDMX20220305_record_01.bin"));
    ASSERT_EQ(r0.size(), 2335u);
    std::vector<uint8_t> out;
    ASSERT_TRUE(nexrad_level2::DecompressBzip2(std::span<const uint8_t>(r0).subspan(4), out, 1u << 20));
    EXPECT_EQ(out.size(), 325888u); // 134 frames of 2432 bytes
    EXPECT_TRUE(nexrad_level2::DecompressBzip2(std::span<const uint8_t>(r1).subspan(4), out, 1u << 24));
    EXPECT_GT(out.size(), 0u);

    // Output over the cap, a cut stream and garbage are errors.
    EXPECT_FALSE(nexrad_level2::DecompressBzip2(std::span<const uint8_t>(r0).subspan(4), out, 100000));
    EXPECT_FALSE(nexrad_level2::DecompressBzip2(std::span<const uint8_t>(r0).subspan(4, 1000), out, 1u << 20));
    EXPECT_FALSE(nexrad_level2::DecompressBzip2(std::span<const uint8_t>(r0).subspan(200, 500), out, 1u << 20));
}

TEST(Level2Archive, FullPassOfAnLdmArchiveWritesOneIndexLinePerRecord) {
    TempFolder tmp;
    const auto archive = FirstRecords(12);
    const auto offsets = RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize);
    const auto sizes = RecordSizes(archive);
    const std::string idx = tmp.File("v.raw.idx");

    auto pass = DecompressArchiveRecords(archive, idx, false, true);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->pieces.size(), offsets.size()); // one piece per record
    const auto out = Flat(pass);
    EXPECT_EQ(LE32(out), 0u);
    size_t total = 0;
    for (size_t s : sizes)
        total += s;
    EXPECT_EQ(out.size(), 4 + total);

    const auto lines = Lines(ReadText(idx));
    ASSERT_EQ(lines.size(), offsets.size());
    EXPECT_EQ(lines[0].substr(0, 24), "001,000000028,000325888,");
    size_t end = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        end += sizes[i];
        char expect[64];
        std::snprintf(expect, sizeof expect, "%03zu,%09zu,%09zu,", i + 1, offsets[i] + 4, end);
        EXPECT_EQ(lines[i].substr(0, 24), expect);
    }
}

// A negative control word is a length like any other (its absolute value): re-packed archives store
// it so on records before the last, and the pass goes on with the records after it.
TEST(Level2Archive, NegativeLengthIsItsAbsoluteValueAndATornRecordIsLeftForLater) {
    const auto archive = FirstRecords(7);
    const auto offsets = RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize);
    const auto sizes = RecordSizes(archive);
    ASSERT_GT(offsets.size(), 6u);

    auto marked = archive;
    uint32_t len = static_cast<uint32_t>(offsets[2] - offsets[1] - 4);
    uint32_t neg = static_cast<uint32_t>(-static_cast<int32_t>(len));
    for (int i = 0; i < 4; ++i)
        marked[offsets[1] + i] = static_cast<uint8_t>(neg >> (24 - 8 * i));
    auto out = DecompressArchiveRecords(marked, "", false, false);
    ASSERT_TRUE(out);
    size_t all = 4;
    for (size_t s : sizes)
        all += s;
    EXPECT_EQ(out->size(), all);
    EXPECT_EQ(Flat(out), Flat(DecompressArchiveRecords(archive, "", false, false)));

    TempFolder tmp;
    const std::string idx = tmp.File("t.raw.idx");
    std::vector<uint8_t> torn(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(offsets[5] + 100));
    out = DecompressArchiveRecords(torn, idx, false, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 4 + sizes[0] + sizes[1] + sizes[2] + sizes[3] + sizes[4]);
    EXPECT_EQ(Lines(ReadText(idx)).size(), 5u);
}

TEST(Level2Archive, ResumedPassContinuesAfterTheLastIndexedRecord) {
    TempFolder tmp;
    const auto archive = FirstRecords(20);
    const auto offsets = RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize);
    ASSERT_EQ(offsets.size(), 20u);
    const std::string idx = tmp.File("r.raw.idx");

    // Resume without an index: nothing.
    EXPECT_FALSE(DecompressArchiveRecords(archive, idx, true, true));
    EXPECT_FALSE(fs::exists(idx));

    std::vector<uint8_t> first12(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(offsets[12]));
    const auto head = Flat(DecompressArchiveRecords(first12, idx, false, true));
    ASSERT_GT(head.size(), 4u);
    const uint32_t end12 = static_cast<uint32_t>(head.size() - 4);

    // Only part of the next length word has arrived: the pass adds nothing.
    std::vector<uint8_t> partialWord(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(offsets[12] + 2));
    const auto none = Flat(DecompressArchiveRecords(partialWord, idx, true, true));
    ASSERT_EQ(none.size(), 4u);
    EXPECT_EQ(LE32(none), end12);

    const uint64_t before = nexrad_level2::DecompressedRecordCount();
    const auto tail = Flat(DecompressArchiveRecords(archive, idx, true, true));
    ASSERT_GT(tail.size(), 4u);
    EXPECT_EQ(nexrad_level2::DecompressedRecordCount() - before, offsets.size() - 12);
    EXPECT_EQ(LE32(tail), end12);
    const auto lines = Lines(ReadText(idx));
    ASSERT_EQ(lines.size(), offsets.size());
    EXPECT_EQ(lines[12].substr(0, 4), "013,");

    // Head and tail together are the full pass.
    const auto full = Flat(DecompressArchiveRecords(archive, "", false, false));
    std::vector<uint8_t> joined(head.begin() + 4, head.end());
    joined.insert(joined.end(), tail.begin() + 4, tail.end());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), full.begin() + 4, full.end()));
}

// A program ended while it appended the index's last line leaves that line cut: the next pass goes on
// from the last whole line, not from the place the cut line would give.
TEST(Level2Archive, AResumedPassDoesNotTakeACutLastIndexLineForARecordsPlace) {
    TempFolder tmp;
    const auto archive = FirstRecords(20);
    const auto offsets = RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize);
    ASSERT_EQ(offsets.size(), 20u);
    const auto first = [&](size_t records) {
        return std::vector<uint8_t>(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(offsets[records]));
    };
    // The index of eleven records, and of twelve whose last line stops inside its stream-end column.
    const std::string whole = tmp.File("whole.raw.idx"), cut = tmp.File("cut.raw.idx");
    ASSERT_TRUE(DecompressArchiveRecords(first(11), whole, false, true));
    ASSERT_TRUE(DecompressArchiveRecords(first(12), cut, false, true));
    std::string text = ReadText(cut);
    const size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
    ASSERT_EQ(text.substr(0, lastLine), ReadText(whole));
    text.resize(lastLine + 17);
    WriteFile(cut, std::vector<uint8_t>(text.begin(), text.end()));

    const auto expected = Flat(DecompressArchiveRecords(archive, whole, true, true));
    ASSERT_GT(expected.size(), 4u);
    EXPECT_EQ(Flat(DecompressArchiveRecords(archive, cut, true, true)), expected);
}

TEST(Level2Archive, UncompressedAndGzipArchivesComeBackWhole) {
    TempFolder tmp;
    // An uncompressed archive (the four bytes after the header are zero) is its own stream.
    auto gz = ReadFile(Fixture("nexrad-l2/KTLX20100501_000444_V03.gz"));
    auto pass = DecompressArchiveRecords(gz, "", false, false);
    ASSERT_TRUE(pass);
    EXPECT_TRUE(pass->archiveForm);
    const auto inflated = pass->Flatten();
    EXPECT_EQ(inflated.size(), 11381160u);
    EXPECT_EQ(std::string(inflated.begin(), inflated.begin() + 9), "AR2V0003.");
    const std::string idx = tmp.File("u.raw.idx");
    auto same = DecompressArchiveRecords(inflated, idx, false, true);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->archiveForm);
    EXPECT_EQ(same->Flatten(), inflated);
    EXPECT_TRUE(fs::exists(idx));
    EXPECT_EQ(fs::file_size(idx), 0u);

    // A gzip file is inflated whole, whatever it holds inside (here LDM records).
    const auto ldm = ReadFile(Fixture(kV06));
    EXPECT_EQ(Flat(DecompressArchiveRecords(Gzip(ldm), "", false, false)), ldm);

    EXPECT_FALSE(DecompressArchiveRecords({}, "", false, false));
}

TEST(Level2Archive, InflationStopsAtItsCap) {
    std::vector<uint8_t> zeros(4u << 20, 0);
    auto gz = Gzip(zeros);
    EXPECT_EQ(nexrad_level2::InflateWhole(gz, 1u << 20).size(), 1u << 20);
    EXPECT_EQ(nexrad_level2::InflateWhole(gz, 8u << 20).size(), 4u << 20);
    // A damaged gzip keeps what was inflated before the damage.
    gz.resize(gz.size() / 2);
    auto part = nexrad_level2::InflateWhole(gz, 8u << 20);
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), 4u << 20);
}
