// The decoder program as the program runs it: cut and damaged files, message selection, units,
// and the inventory lines its readers split.
#include "models_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using modelstest::DataFolderFixture;
using modelstest::Fixture;
namespace fs = std::filesystem;

namespace {

class DegribTest : public DataFolderFixture {
protected:
    // Decodes File with -msg Msg into the data folder; returns the grids (empty when no file).
    std::vector<float> Decode(const std::string &file, const std::string &msg, std::string *output = nullptr) {
        const std::string dat = DataFolder + "out.dat";
        const std::string ind = DataFolder + "out.ind";
        fs::remove(dat);
        fs::remove(ind);
        const std::string printed = Degrib({file, "-Data", "-out", dat, "-Index", ind, "-msg", msg});
        if (output)
            *output = printed;
        if (!fs::exists(dat))
            return {};
        std::vector<float> values = modelstest::ReadFloats(dat);
        fs::remove(dat);
        fs::remove(ind);
        return values;
    }
    // Only the given names are left in the data folder (besides Model and ModelConfigs).
    size_t FilesLeft() {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(DataFolder))
            n += e.is_regular_file();
        return n;
    }
};

constexpr size_t GfsGrid = 144 * 73;

} // namespace

TEST_F(DegribTest, FileCutMidMessageDecodesTheCompleteMessages) {
    const std::string full = modelstest::ReadBytes(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"));
    const std::vector<float> all = Decode(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"), "all");
    ASSERT_EQ(all.size(), 343 * GfsGrid);
    // Messages 1-3 whole, message 4 (u and v) cut in its middle.
    const std::string cut = DataFolder + "cut.grib2";
    modelstest::WriteBytes(cut, full.substr(0, 25975 + 5000));
    // The grids of the whole messages are written, and the cut one is named as the inventory names it.
    std::string printed;
    const std::vector<float> three = Decode(cut, "0", &printed);
    EXPECT_EQ(printed, "ERROR: " + cut +
                           ": the message at byte 25975 is cut off by the end of the file and left out (it states "
                           "16341 bytes, 5000 follow in the file)\n");
    EXPECT_EQ(three, std::vector<float>(all.begin(), all.begin() + 3 * GfsGrid));
    // The same with the one extra byte a range download brings.
    modelstest::WriteBytes(cut, full.substr(16299, 23482 - 16299 + 1));
    EXPECT_EQ(Decode(cut, "0"), std::vector<float>(all.begin() + GfsGrid, all.begin() + 2 * GfsGrid));
    // A file holding only the first byte of a message has nothing to decode.
    modelstest::WriteBytes(cut, full.substr(25975, 1));
    EXPECT_TRUE(Decode(cut, "0", &printed).empty());
    EXPECT_EQ(printed.rfind("ERROR: ", 0), 0u);
}

TEST_F(DegribTest, NonGribFilePrintsAnErrorAndWritesNothing) {
    const std::string page = DataFolder + "page.grib2";
    modelstest::WriteBytes(page, "<html><body>404 Not Found</body></html>\n");
    const size_t before = FilesLeft();
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {page, "-Data", "-out", DataFolder + "x.dat", "-Index", DataFolder + "x.ind", "-msg", "0"},
             {page, "-C", "-msg", "1", "-Met", "-Interp", "1", "-out", DataFolder + "gribmeta.txt"},
             {page, "-I"},
             {DataFolder + "missing.grib2", "-Data", "-out", DataFolder + "x.dat", "-msg", "all"},
         }) {
        const std::string printed = Degrib(args);
        EXPECT_EQ(printed.rfind("ERROR: ", 0), 0u) << printed;
        EXPECT_EQ(FilesLeft(), before);
    }
    // Usage errors and messages that do not exist are errors too.
    EXPECT_EQ(Degrib({Fixture("ds.maxt.bin"), "-Data", "-out", DataFolder + "x.dat", "-msg", "5"}).rfind("ERROR: ", 0),
              0u);
    EXPECT_EQ(Degrib({Fixture("ds.maxt.bin"), "-Bogus"}).rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(FilesLeft(), before);
    // An output folder that does not exist leaves nothing behind either.
    EXPECT_EQ(Degrib({Fixture("ds.maxt.bin"), "-Data", "-out", DataFolder + "no/such/x.dat", "-msg", "1"})
                  .rfind("ERROR: ", 0),
              0u);
}

TEST_F(DegribTest, MessageSelection) {
    const std::vector<float> all = Decode(Fixture("ds.maxt.bin"), "all");
    ASSERT_EQ(all.size(), 4u * 1073 * 689);
    // "-msg 0" gives every grid, as the forecast grids read frame i at i grids into the file.
    EXPECT_EQ(Decode(Fixture("ds.maxt.bin"), "0"), all);
    const size_t n = 1073 * 689;
    EXPECT_EQ(Decode(Fixture("ds.maxt.bin"), "3"), std::vector<float>(all.begin() + 2 * n, all.begin() + 3 * n));
    // A message with two fields gives the u grid, then the v grid.
    const std::vector<float> gfs = Decode(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"), "all");
    EXPECT_EQ(Decode(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"), "4"),
              std::vector<float>(gfs.begin() + 3 * GfsGrid, gfs.begin() + 5 * GfsGrid));
}

TEST_F(DegribTest, ValuesComeInTheProgramsUnitsSouthernRowFirst) {
    // Hand-checked points of regular_latlon_surface.grib2 (2 m temperature, 16 x 31, north first):
    // the first encoded value (60 N, 0 E) is 279.0 K, the second (60 N, 2 E) 279.9609375 K.
    const std::vector<float> grid = Decode(Fixture("regular_latlon_surface.grib2"), "1");
    ASSERT_EQ(grid.size(), 16u * 31u);
    const size_t north = 30 * 16; // the last output row is the northern one
    EXPECT_FLOAT_EQ(grid[north], static_cast<float>((279.0 - 273.15) * 1.8 + 32));
    EXPECT_FLOAT_EQ(grid[north + 1], static_cast<float>((279.9609375 - 273.15) * 1.8 + 32));
    // A bitmap's missing point becomes 9999 (scanning_mode_with_bitmap: the first point).
    const std::vector<float> masked = Decode(Fixture("scanning_mode_with_bitmap.grib2"), "1");
    ASSERT_EQ(masked.size(), 6u);
    EXPECT_EQ(std::count(masked.begin(), masked.end(), 9999.0f), 1);
}

TEST_F(DegribTest, InventoryLinesAsTheReadersSplitThem) {
    const std::string inventory = Degrib({Fixture("ds.maxt.bin"), "-I"});
    ASSERT_NE(inventory.find("MsgNum, Byte, GRIB-Version"), std::string::npos);
    ASSERT_NE(inventory.find("\r\n"), std::string::npos);
    const TExplodeArray lines = Explode("\r\n", inventory);
    ASSERT_EQ(lines.size(), 6u); // header, four messages, and the empty rest after the last CR LF
    // Reference and valid times are fields 6 and 7 of line 2; the offset is item 2 at ", ".
    const TExplodeArray fields = Explode(",", lines[1]);
    EXPECT_EQ(core::TrimBlanks(fields[5]), "09/29/2011 22:00");
    EXPECT_EQ(core::TrimBlanks(fields[6]), "09/30/2011 00:00");
    EXPECT_EQ(Explode(", ", lines[1])[1], "80");
    EXPECT_EQ(Explode(", ", lines[4])[1], "771150");
    EXPECT_EQ(lines[1].substr(0, 4), "1.0,");
    EXPECT_GT(lines[1].size(), 35u);
    EXPECT_NE(lines[1].find("TMAX=\"Maximum temperature [F]\", 0-SFC"), std::string::npos);
    EXPECT_NE(lines[1].find(", TMAX:surface:2-14 hour max fcst"), std::string::npos);
}

TEST_F(DegribTest, ProbeNeedsCellPositionsAndAPointFile) {
    const std::string pf = DataFolder + "pf.dat";
    modelstest::WriteBytes(pf, "0,1.5,2.5\n");
    const std::string prb = DataFolder + "x.prb";
    EXPECT_EQ(Degrib({Fixture("ds.maxt.bin"), "-out", prb, "-P", "-msg", "1", "-pntFile", pf, "-Interp", "bilinear",
                      "-nLabel", "-cells", "false", "-pntStyle", "1"})
                  .rfind("ERROR: ", 0),
              0u);
    EXPECT_FALSE(fs::exists(prb));
    modelstest::WriteBytes(pf, "0,1.5\n");
    EXPECT_EQ(Degrib({Fixture("ds.maxt.bin"), "-out", prb, "-P", "-msg", "1", "-pntFile", pf, "-Interp", "bilinear",
                      "-nLabel", "-cells", "true", "-pntStyle", "1"})
                  .rfind("ERROR: ", 0),
              0u);
    EXPECT_FALSE(fs::exists(prb));
    // The version answer of the decoder test.
    EXPECT_EQ(Degrib({"-V"}).rfind("degrib", 0), 0u);
}

TEST_F(DegribTest, DamagedMessagesEndAsFailedRuns) {
    // Message 1 of dspr.temp.bin: its sections, then two damaged copies of it.
    const std::string message = modelstest::ReadBytes(Fixture("dspr.temp.bin")).substr(80, 14913);
    auto sectionAt = [&](int number) {
        size_t pos = 16;
        while (message.compare(pos, 4, "7777") != 0) {
            const auto *p = reinterpret_cast<const unsigned char *>(message.data() + pos);
            const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
            if (p[4] == number)
                return std::make_pair(pos, length);
            pos += length;
        }
        return std::make_pair(size_t(0), size_t(0));
    };
    const auto [data, dataLength] = sectionAt(7);
    const auto [grid, gridLength] = sectionAt(3);
    ASSERT_GT(dataLength, 5u);
    ASSERT_GT(gridLength, 5u);
    std::string packed = message; // packed values overwritten: the group widths no longer fit
    packed.replace(data + 5, dataLength - 5, std::string(dataLength - 5, '\xff'));
    std::string lengths = message; // a section length that breaks the chain of sections
    lengths.replace(grid, 4, std::string("\0\0\0\3", 4));
    for (const std::string &bytes : {packed, lengths}) {
        const std::string file = DataFolder + "damaged.grib2";
        modelstest::WriteBytes(file, bytes);
        std::string printed;
        EXPECT_TRUE(Decode(file, "all", &printed).empty());
        EXPECT_EQ(printed.rfind("ERROR: ", 0), 0u) << printed;
        EXPECT_FALSE(fs::exists(DataFolder + "out.dat"));
    }
}

// A real GFS message with 0 bits per value under complex packing: every point holds the reference
// value (here 0, no ice pellets anywhere). The encoder left its group fields as it found them, so the
// message names 0 groups for its 10512 values; it is whole all the same, and a file holding it must
// decode with it.
TEST_F(DegribTest, ConstantComplexPackedFieldDecodesAsItsReferenceValue) {
    const std::string message =
        std::string(VIZ4_SOURCE_DIR) + "/tests/models/data/gfs_2011100800_f072_cicep_constant.grib2";
    std::string printed;
    EXPECT_EQ(Decode(message, "1", &printed), std::vector<float>(GfsGrid, 0.0f)) << printed;
    EXPECT_EQ(printed, "");
    // Behind a whole message of the real file, the field keeps the grids before it from being refused.
    const std::string pair = DataFolder + "pair.grib2";
    modelstest::WriteBytes(pair, modelstest::ReadBytes(modelstest::GfsFixture()).substr(0, 16299) +
                                     modelstest::ReadBytes(message));
    const std::vector<float> both = Decode(pair, "all", &printed);
    ASSERT_EQ(both.size(), 2 * GfsGrid) << printed;
    EXPECT_EQ(std::vector<float>(both.begin() + GfsGrid, both.end()), std::vector<float>(GfsGrid, 0.0f));
}

// A real JMA nowcast (tornado likelihood, 256 x 336 grid) packed by run length (data representation
// template 5.200), which ecCodes cannot unpack: the decoder refuses it, and its message names the
// packing so that a forecaster (or the agreement table) sees why, not a value count.
TEST_F(DegribTest, RunLengthPackedMessageIsRefusedNamingItsPacking) {
    const std::string file =
        std::string(VIZ4_SOURCE_DIR) + "/tests/models/data/jma_nowc_20160822_0200_run_length.grib2";
    std::string printed;
    EXPECT_TRUE(Decode(file, "all", &printed).empty());
    EXPECT_EQ(printed.rfind("ERROR: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("message 1: cannot unpack its values"), std::string::npos) << printed;
    EXPECT_NE(printed.find("data representation template 5.200"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(DataFolder + "out.dat"));
}
