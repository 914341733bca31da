// The decoder program on cut, damaged and half-written input: it lists and decodes what the whole
// file has for the messages it holds or says what is missing, refuses packed data that do not fit
// their sections before unpacking them, and leaves nothing of a killed run for a later one to read.
// The decoder runs with its fault handler off, so that a fault shows as the crash it is.
#include "models_test_support.h"
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using modelstest::DataFolderFixture;
using modelstest::Fixture;
namespace fs = std::filesystem;

namespace {

struct RunResult {
    int exitCode = -1; // -1: ended by a signal (a fault)
    std::string output;
};

// Sections of one GRIB2 message: number, offset in the message, length.
struct SectionPlace {
    int number;
    size_t offset, length;
};

std::vector<SectionPlace> Sections(const std::string &message) {
    std::vector<SectionPlace> sections;
    size_t pos = 16;
    while (pos + 5 <= message.size() && message.compare(pos, 4, "7777") != 0) {
        const auto *p = reinterpret_cast<const unsigned char *>(message.data() + pos);
        const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        sections.push_back({p[4], pos, length});
        pos += length;
    }
    return sections;
}

// Offset of section `number`'s octet `octet` (counted from 1, as the format tables count).
size_t Octet(const std::string &message, int number, size_t octet) {
    for (const SectionPlace &s : Sections(message))
        if (s.number == number)
            return s.offset + octet - 1;
    ADD_FAILURE() << "no section " << number;
    return 0;
}

class DegribDamageTest : public DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        setenv("DEGRIB_NO_FAULT_HANDLER", "1", 1);
        Dat = DataFolder + "out.dat";
        Ind = DataFolder + "out.ind";
    }
    void TearDown() override {
        unsetenv("DEGRIB_NO_FAULT_HANDLER");
        DataFolderFixture::TearDown();
    }
    static RunResult Degrib(const std::vector<std::string> &args) {
        platform::os::ProcessOptions options;
        options.workingFolder = DataFolder;
        const platform::os::ProcessResult r = platform::os::RunProcess(DegribCommandLine(args), options);
        EXPECT_TRUE(r.started) << r.error;
        return {r.exitCode, r.output};
    }
    RunResult Inventory(const std::string &file) { return Degrib({file, "-I"}); }
    RunResult DecodeAll(const std::string &file) {
        return Degrib({file, "-Data", "-out", Dat, "-Index", Ind, "-msg", "all"});
    }
    std::string Write(const std::string &name, const std::string &bytes) {
        const std::string path = DataFolder + name;
        modelstest::WriteBytes(path, bytes);
        return path;
    }
    // A refused run: one or more error lines (no sanitizer report), exit status 1, no output file.
    void ExpectRefused(const RunResult &run, const std::string &what) {
        EXPECT_EQ(run.exitCode, 1) << what << ": " << run.output;
        EXPECT_EQ(run.output.rfind("ERROR: ", 0), 0u) << what << ": " << run.output;
        EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << what << ": " << run.output;
        EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << what << ": " << run.output;
        EXPECT_FALSE(fs::exists(Dat)) << what;
        EXPECT_FALSE(fs::exists(Ind)) << what;
    }
    std::string Dat, Ind;
};

// The message lines of an inventory (those starting with a digit) and its error lines.
void SplitInventory(const std::string &text, std::vector<std::string> &messages, std::vector<std::string> &errors) {
    for (std::string line : Explode("\n", text)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            messages.push_back(line);
        else if (line.rfind("ERROR: ", 0) == 0)
            errors.push_back(line);
    }
}

// The length a GRIB2 message at `at` states.
size_t MessageLength(const std::string &bytes, size_t at) {
    size_t length = 0;
    for (int k = 0; k < 8; ++k)
        length = (length << 8) | static_cast<unsigned char>(bytes[at + 8 + k]);
    return length;
}

int64_t LineOffset(const std::string &line) {
    return std::stoll(Explode(", ", line)[1]);
}

} // namespace

TEST_F(DegribDamageTest, InventoryOfACutFileListsTheWholeMessagesAndReportsTheCut) {
    const std::string gfs = modelstest::ReadBytes(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"));
    const RunResult whole = Inventory(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"));
    ASSERT_EQ(whole.exitCode, 0);
    const RunResult cut = Inventory(Write("cut.grib2", gfs.substr(0, 1885000)));
    // The readers take the header, line 2 and the message lines; all of them stay as they were,
    // and what is missing follows them. No reader looks at the exit status, the tests do.
    EXPECT_EQ(cut.exitCode, 1);
    const size_t errorAt = cut.output.find("ERROR: ");
    ASSERT_NE(errorAt, std::string::npos);
    EXPECT_EQ(whole.output.compare(0, errorAt, cut.output, 0, errorAt), 0);
    std::vector<std::string> lines, errors;
    SplitInventory(cut.output, lines, errors);
    ASSERT_FALSE(lines.empty());
    // 165 of the 343 fields (messages 4, 5, ... hold two): all of the first 144 messages.
    EXPECT_EQ(lines.size(), 165u);
    EXPECT_EQ(lines.back().rfind("144.", 0), 0u) << lines.back();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("the message at byte 1881205 is cut off by the end of the file"), std::string::npos)
        << errors[0];
    EXPECT_EQ(cut.output.substr(errorAt), errors[0] + "\n");
}

// Cut copies of every real GRIB fixture, every sixteenth of the file and inside its last message:
// the inventory lists exactly the whole file's lines of the messages the copy holds and reports
// the cut one; the decode gives exactly the whole file's grids of those messages and reports the
// cut one in the same words.
class DegribCutTest : public DegribDamageTest, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> GribFixtures() {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(std::string(VIZ4_FIXTURES) + "/grib2/pygrib"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DegribCutTest, ::testing::ValuesIn(GribFixtures()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_P(DegribCutTest, CopiesGiveTheWholeFilesMessagesOrReportTheCut) {
    const std::string path = Fixture(GetParam());
    const std::string bytes = modelstest::ReadBytes(path);
    const RunResult inventory = Inventory(path);
    ASSERT_EQ(inventory.exitCode, 0) << inventory.output;
    const RunResult decoded = DecodeAll(path);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    const std::vector<float> grids = modelstest::ReadFloats(Dat);
    std::vector<std::string> lines, errors;
    SplitInventory(inventory.output, lines, errors);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(grids.size() % lines.size(), 0u); // each fixture's grids are all of one size
    const size_t gridSize = grids.size() / lines.size();

    // Where each message starts and ends (its fields share its start).
    std::vector<int64_t> starts;
    for (const std::string &line : lines)
        if (starts.empty() || LineOffset(line) != starts.back())
            starts.push_back(LineOffset(line));
    const int64_t lastStart = starts.back();
    std::vector<int64_t> cuts;
    for (int k = 1; k < 16; ++k)
        cuts.push_back(static_cast<int64_t>(bytes.size()) * k / 16);
    cuts.push_back(lastStart + (static_cast<int64_t>(bytes.size()) - lastStart) / 2);

    for (const int64_t at : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(at));
        const std::string cut = Write("cut.grib2", bytes.substr(0, at));
        // The fields of the messages that end before the cut, and the message cut in two.
        size_t held = 0;
        int64_t cutMessage = -1;
        for (size_t m = 0; m < starts.size(); ++m) {
            const int64_t end = starts[m] + static_cast<int64_t>(MessageLength(bytes, starts[m]));
            if (end <= at)
                held += std::count_if(lines.begin(), lines.end(),
                                      [&](const std::string &l) { return LineOffset(l) == starts[m]; });
            else if (at - starts[m] >= 4 && cutMessage < 0)
                cutMessage = starts[m]; // at least "GRIB" of it is in the copy
        }
        const RunResult listed = Inventory(cut);
        std::vector<std::string> cutLines, cutErrors;
        SplitInventory(listed.output, cutLines, cutErrors);
        EXPECT_EQ(cutLines, std::vector<std::string>(lines.begin(), lines.begin() + held));
        if (cutMessage >= 0) {
            EXPECT_EQ(listed.exitCode, 1);
            ASSERT_FALSE(cutErrors.empty()) << listed.output;
            EXPECT_NE(cutErrors.back().find("the message at byte " + std::to_string(cutMessage) + " is cut off"),
                      std::string::npos)
                << cutErrors.back();
        } else {
            EXPECT_EQ(listed.exitCode, held > 0 ? 0 : 1) << listed.output;
        }

        const RunResult run = DecodeAll(cut);
        if (held == 0) {
            ExpectRefused(run, "nothing whole");
            continue;
        }
        // The grids of the whole messages are written, and the cut one is named as the inventory
        // names it: the run does not pass for the whole file's.
        if (cutMessage >= 0) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            std::string named;
            for (const std::string &e : cutErrors)
                named += e + "\n";
            EXPECT_EQ(run.output, named);
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.output, "");
        }
        const std::vector<float> part = modelstest::ReadFloats(Dat);
        ASSERT_EQ(part.size(), held * gridSize);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), grids.begin()));
    }
}

// Section 5 or 6 no longer fits the data section: ecCodes would read past the message (inventing
// values) or fault. The run is refused before anything is unpacked, and writes nothing.
TEST_F(DegribDamageTest, PackingThatDoesNotFitItsDataSectionIsRefused) {
    const std::string simple = modelstest::ReadBytes(Fixture("no-radius-shapeOfEarth-7.grb2"));
    const std::string complex = modelstest::ReadBytes(Fixture("dspr.temp.bin")).substr(80, 14913);
    const std::string bitmapped = modelstest::ReadBytes(Fixture("scanning_mode_with_bitmap.grib2"));
    struct Case {
        const char *what;
        const std::string &message;
        int section;
        size_t octet;
        unsigned char value;
        bool caughtBeforeUnpacking = true; // ecCodes itself refuses some when reading the message
    };
    const Case cases[] = {
        // A 212-byte simple-packed message of 0 bits per value (a constant field) made 1 bit.
        {"simple packing, 0 -> 1 bits per value", simple, 5, 20, 1},
        {"simple packing, 0 -> 33 bits per value", simple, 5, 20, 33},
        // Complex packing with spatial differencing: group references of 7 bits made 1.
        {"complex packing, 7 -> 1 bits per group reference", complex, 5, 20, 1},
        // The number of groups, made larger than the data section can describe.
        {"complex packing, more groups", complex, 5, 33, 0x40},
        // Group lengths that no longer add up to the number of values.
        {"complex packing, true length of the last group", complex, 5, 44, 0x40},
        // The bitmap marks six present points where five values are packed.
        {"bitmap marks more points than there are values", bitmapped, 6, 7, 0xFF},
        // Complex packing read as CCSDS compression: blocks of 1 sample.
        {"CCSDS compression with blocks of 1", complex, 5, 11, 42},
        // A bitmap that refers to an earlier one the message does not have.
        {"bitmap refers to none", bitmapped, 6, 6, 254, false},
    };
    for (const Case &c : cases) {
        std::string damaged = c.message;
        const size_t at = Octet(damaged, c.section, c.octet);
        ASSERT_NE(static_cast<unsigned char>(damaged[at]), c.value) << c.what;
        damaged[at] = static_cast<char>(c.value);
        const std::string file = Write("damaged.grib2", damaged);
        const RunResult run = DecodeAll(file);
        ExpectRefused(run, c.what);
        if (c.caughtBeforeUnpacking) {
            EXPECT_NE(run.output.find("damaged packed data"), std::string::npos) << c.what << ": " << run.output;
        }
        // The metadata and probe runs decode the same field: refused too.
        const RunResult meta =
            Degrib({file, "-C", "-msg", "1", "-Met", "-Interp", "1", "-out", DataFolder + "meta.txt"});
        EXPECT_EQ(meta.exitCode, 1) << c.what << ": " << meta.output;
        EXPECT_EQ(meta.output.rfind("ERROR: ", 0), 0u) << c.what << ": " << meta.output;
        EXPECT_FALSE(fs::exists(DataFolder + "meta.txt"));
    }
}

namespace {

// The fixture regular_latlon_surface.grib2 packed as a PNG image and as a JPEG 2000 code stream, made
// with ecCodes: grib_set -r -s packingType=grid_png,bitsPerValue=12 (and packingType=grid_jpeg).
std::string ImagePacked(const std::string &kind) {
    return modelstest::ReadBytes(std::string(VIZ4_SOURCE_DIR) + "/tests/models/regular_latlon_surface_" + kind +
                                 ".grib2");
}

// The image a message's data section holds.
std::string ImageOf(const std::string &message) {
    const SectionPlace s7 = Sections(message).back();
    EXPECT_EQ(s7.number, 7);
    return message.substr(s7.offset + 5, s7.length - 5);
}

// The message with `image` as its data section (the section and message lengths following).
std::string WithImage(const std::string &message, const std::string &image) {
    const SectionPlace s7 = Sections(message).back();
    std::string changed = message.substr(0, s7.offset + 5) + image + "7777";
    auto put = [&changed](size_t at, uint64_t value, int width) {
        for (int k = width - 1; k >= 0; --k, value >>= 8)
            changed[at + k] = static_cast<char>(value & 0xFF);
    };
    put(s7.offset, 5 + image.size(), 4);
    put(8, changed.size(), 8);
    return changed;
}

} // namespace

// PNG and JPEG 2000 data sections too short for the image's signature, not opening with it, or
// holding an image of more pixels than the field has values: the image decoders would read past the
// message or write past the values. Refused before anything is unpacked; the whole messages, and a
// constant field with no image at all, decode.
TEST_F(DegribDamageTest, ImagesThatDoNotFitTheirFieldAreRefused) {
    const std::string png = ImagePacked("png"), jpeg = ImagePacked("jpeg");
    for (const std::string *whole : {&png, &jpeg}) {
        const RunResult run = DecodeAll(Write("image.grib2", *whole));
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(fs::file_size(Dat), 16u * 31u * 4u);
    }
    struct Case {
        std::string what, message;
    };
    std::vector<Case> cases;
    for (size_t bytes = 0; bytes < 8; ++bytes)
        cases.push_back(
            {"PNG image of " + std::to_string(bytes) + " bytes", WithImage(png, ImageOf(png).substr(0, bytes))});
    for (size_t bytes = 0; bytes < 4; ++bytes)
        cases.push_back({"JPEG 2000 code stream of " + std::to_string(bytes) + " bytes",
                         WithImage(jpeg, ImageOf(jpeg).substr(0, bytes))});
    cases.push_back({"PNG signature changed", png});
    cases.back().message[Octet(png, 7, 6)] = 0x7F;
    cases.push_back({"PNG image with 8 bytes after its end", WithImage(png, ImageOf(png) + std::string(8, '\0'))});
    cases.push_back({"JPEG 2000 start marker changed", jpeg});
    cases.back().message[Octet(jpeg, 7, 7)] = 0x50;
    // Images of more pixels than there are values, which the decoders would write whole: the PNG
    // header (with its CRC mended) and the JPEG 2000 image size give 64 columns for 16.
    cases.push_back({"PNG image wider than the grid", png});
    {
        std::string &m = cases.back().message;
        const size_t header = Octet(m, 7, 6) + 12; // the header chunk's type
        m[header + 7] = 64;
        const uint32_t crc = crc32(0, reinterpret_cast<const Bytef *>(m.data() + header), 17);
        for (int k = 0; k < 4; ++k)
            m[header + 17 + k] = static_cast<char>(crc >> (24 - 8 * k));
    }
    cases.push_back({"JPEG 2000 image wider than the grid", jpeg});
    cases.back().message[Octet(jpeg, 7, 6) + 11] = 64;
    for (const Case &c : cases) {
        const std::string file = Write("damaged.grib2", c.message);
        const RunResult run = DecodeAll(file);
        ExpectRefused(run, c.what);
        EXPECT_NE(run.output.find("damaged packed data"), std::string::npos) << c.what << ": " << run.output;
        const RunResult meta =
            Degrib({file, "-C", "-msg", "1", "-Met", "-Interp", "1", "-out", DataFolder + "meta.txt"});
        EXPECT_EQ(meta.exitCode, 1) << c.what << ": " << meta.output;
        EXPECT_EQ(meta.output.rfind("ERROR: ", 0), 0u) << c.what << ": " << meta.output;
    }
    // No bits per value: every point holds the reference value, and the data section holds nothing.
    for (const std::string *whole : {&png, &jpeg}) {
        std::string constant = WithImage(*whole, "");
        constant[Octet(constant, 5, 20)] = 0;
        const RunResult run = DecodeAll(Write("constant.grib2", constant));
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const std::vector<float> values = modelstest::ReadFloats(Dat);
        ASSERT_EQ(values.size(), 16u * 31u);
        EXPECT_EQ(std::count(values.begin(), values.end(), values[0]), 16 * 31);
    }
}

// A damaged message in the middle would shift every later message's number, so a decode of all
// messages (or of one after it) is refused; the messages before it still decode by number.
TEST_F(DegribDamageTest, DamagedMessageBeforeTheChosenOneIsRefused) {
    const std::string bytes = modelstest::ReadBytes(Fixture("ds.maxt.bin"));
    std::string damaged = bytes;
    const size_t second = bytes.find("GRIB", 80 + 4);
    ASSERT_NE(second, std::string::npos);
    damaged[second + 15] ^= 0x01; // its stated length
    const std::string file = Write("damaged.grib2", damaged);
    ExpectRefused(DecodeAll(file), "all");
    ExpectRefused(Degrib({file, "-Data", "-out", Dat, "-Index", Ind, "-msg", "2"}), "message after it");
    const RunResult first = Degrib({file, "-Data", "-out", Dat, "-Index", Ind, "-msg", "1"});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    // The inventory lists the three whole messages and says which one it left out.
    std::vector<std::string> lines, errors;
    const RunResult listed = Inventory(file);
    SplitInventory(listed.output, lines, errors);
    EXPECT_EQ(lines.size(), 3u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("the message at byte " + std::to_string(second) + " is damaged"), std::string::npos)
        << errors[0];
    EXPECT_EQ(listed.exitCode, 1);
}

// A run killed while writing leaves its temporary file; one killed between the grid's rename and
// the index's leaves a new grid beside an old index. The next run clears the temporaries of runs
// that no longer exist and never lets an earlier grid or index stand under its names.
TEST_F(DegribDamageTest, TheNextRunClearsWhatAKilledRunLeft) {
    // A process id that no longer exists: a child that has ended and been reaped.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(getpid());
    const std::vector<std::string> deadFiles = {Dat + ".part" + dead, Ind + ".part" + dead,
                                                DataFolder + "other.grib2.part" + dead};
    const std::string liveFile = DataFolder + "download.grib2.part" + alive; // a running writer's
    for (const std::string &f : deadFiles)
        modelstest::WriteBytes(f, "half written");
    modelstest::WriteBytes(liveFile, "being written");
    modelstest::WriteBytes(Dat, std::string(4 * 16, '\0'));
    modelstest::WriteBytes(Ind, "grid 0: message 1.0, TMP, 0-SFC, 339 x 224, byte 0\n");

    // A refused run leaves neither the earlier grid nor its index behind.
    std::string damaged = modelstest::ReadBytes(Fixture("no-radius-shapeOfEarth-7.grb2"));
    damaged[Octet(damaged, 5, 20)] = 1;
    ExpectRefused(DecodeAll(Write("damaged.grib2", damaged)), "damaged");
    for (const std::string &f : deadFiles)
        EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(liveFile));

    // A stale index and a dead run's temporaries before a good run: its own grid and index only.
    modelstest::WriteBytes(Ind, "grid 0: message 1.0, TMP, 0-SFC, 339 x 224, byte 0\n");
    modelstest::WriteBytes(Dat + ".part" + dead, "half written");
    const RunResult run = DecodeAll(Fixture("regular_latlon_surface.grib2"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(fs::file_size(Dat), 16u * 31u * 4u);
    EXPECT_NE(modelstest::ReadBytes(Ind).find("16 x 31"), std::string::npos);
    EXPECT_FALSE(fs::exists(Dat + ".part" + dead));
    EXPECT_TRUE(fs::exists(liveFile));
}

// Bytes of sections 5, 6 and 7 of real messages changed at random (fixed seed, fixed number of
// cases; the damaged-packing cases above are among the starting messages): every run either
// decodes the message's grid or refuses it with an error line and no output; none faults.
TEST_F(DegribDamageTest, MutatedPackedDataNeverFaults) {
    std::vector<std::string> corpus;
    const std::string gfs = modelstest::ReadBytes(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"));
    for (const size_t at : {size_t(0), size_t(25975), gfs.rfind("GRIB")})
        corpus.push_back(gfs.substr(at, MessageLength(gfs, at)));
    corpus.push_back(modelstest::ReadBytes(Fixture("dspr.temp.bin")).substr(80, 14913));
    for (const char *name :
         {"regular_latlon_surface.grib2", "scanning_mode_with_bitmap.grib2", "no-radius-shapeOfEarth-7.grb2"})
        corpus.push_back(modelstest::ReadBytes(Fixture(name)));
    // A message of the GFS file with a bitmap (section 6 indicator 0).
    for (size_t at = 0; at < gfs.size(); at += MessageLength(gfs, at)) {
        const std::string message = gfs.substr(at, MessageLength(gfs, at));
        if (message[Octet(message, 6, 6)] == 0) {
            corpus.push_back(message);
            break;
        }
    }
    // The same field packed as a PNG image and as a JPEG 2000 code stream.
    corpus.push_back(ImagePacked("png"));
    corpus.push_back(ImagePacked("jpeg"));
    ASSERT_EQ(corpus.size(), 10u);
    // The known damaged cases start the loop: bits per value 0 -> 1 and 0 -> 33 on simple
    // packing, 7 -> 1 on complex packing, and complex packing read as CCSDS with blocks of 0.
    struct Known {
        size_t source;
        std::vector<std::pair<size_t, unsigned char>> octets; // of section 5
    };
    const std::vector<Known> known = {{6, {{20, 1}}}, {6, {{20, 33}}}, {3, {{20, 1}}}, {3, {{11, 42}, {23, 0}}}};
    std::vector<std::string> cases;
    for (const Known &c : known) {
        cases.push_back(corpus[c.source]);
        for (const auto &[octet, value] : c.octets)
            cases.back()[Octet(cases.back(), 5, octet)] = static_cast<char>(value);
    }

    // The grid size of each unchanged message, to check what a mutated one decodes to.
    std::vector<size_t> sizes;
    for (const std::string &m : corpus) {
        ASSERT_EQ(DecodeAll(Write("m.grib2", m)).exitCode, 0);
        sizes.push_back(fs::file_size(Dat));
    }
    std::mt19937 random(22);
    constexpr int kCases = 250;
    for (int k = 0; k < kCases; ++k) {
        size_t source = 0;
        std::string m;
        if (static_cast<size_t>(k) < cases.size()) {
            m = cases[k];
            source = known[k].source;
        } else {
            source = random() % corpus.size();
            m = corpus[source];
            std::vector<SectionPlace> packed;
            for (const SectionPlace &s : Sections(m))
                if (s.number >= 5)
                    packed.push_back(s);
            for (int changes = 1 + random() % 3; changes > 0; --changes) {
                const SectionPlace &s = packed[random() % packed.size()];
                // Mostly the fixed parts (counts, widths, bitmap start), sometimes anywhere.
                const size_t span = random() % 5 == 0 ? s.length : std::min<size_t>(s.length, 64);
                char &b = m[s.offset + random() % span];
                b = random() % 2 ? static_cast<char>(random() % 256) : static_cast<char>(b ^ (1 << random() % 8));
            }
        }
        fs::remove(Dat);
        fs::remove(Ind);
        const RunResult run = DecodeAll(Write("m.grib2", m));
        if (run.exitCode == 0) {
            EXPECT_EQ(run.output, "") << "case " << k;
            EXPECT_TRUE(fs::exists(Dat) && fs::file_size(Dat) == sizes[source]) << "case " << k;
        } else {
            ExpectRefused(run, "case " + std::to_string(k));
        }
        if (HasFailure()) {
            modelstest::WriteBytes(std::string(VIZ4_BINARY_DIR) + "/degrib-failed-case.grib2", m);
            FAIL() << "case " << k << " kept as degrib-failed-case.grib2 in the build folder";
        }
    }
}
