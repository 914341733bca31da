// Fire detection tables cut by a failed transfer or damaged: a cut table never says it is whole and
// reads only the whole table's detections; a damaged one reads without fault. The table is the
// public layout's attribute table holding the rows of a real FIRMS MODIS day (25 March 2025).
#include "fires_test_support.h"
#include "gis/gis_test_support.h"
#include "models/miscellaneous_products.h"
#include "support/cut_cases.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const TDateTime kNow = core::EncodeDateTime(2025, 3, 25, 20);

// The table's bytes: latitude 4, longitude 5, date 6, time 8, brightness 9 and 10, satellite 13,
// confidence 14, as the daily tables lay them out.
std::string RealFireTable(const fs::path &folder) {
    std::istringstream csv(cutcases::ReadBytes("tests/models/data/firms_modis_c61_conus_24h_20250325.csv"));
    const std::string base = (folder / "firms").string();
    DBFHandle dbf = DBFCreate((base + ".dbf").c_str());
    for (const char *name : {"F0", "F1", "F2", "F3", "LATITUDE", "LONGITUDE", "ACQ_DATE", "F7", "ACQ_TIME",
                             "BRIGHTNESS", "BRIGHT_T31", "F11", "F12", "SATELLITE", "CONFIDENCE"})
        DBFAddField(dbf, name, FTString, 24, 0);
    std::string line;
    std::getline(csv, line); // header
    for (int row = 0; std::getline(csv, line); ++row) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');)
            f.push_back(v);
        std::string date = f[5];
        std::erase(date, '-');
        const std::pair<int, std::string> values[] = {{4, f[0]}, {5, f[1]},   {6, date},  {8, f[6]},
                                                      {9, f[2]}, {10, f[10]}, {13, f[7]}, {14, f[8]}};
        for (const auto &[field, value] : values)
            DBFWriteStringAttribute(dbf, row, field, value.c_str());
    }
    DBFClose(dbf);
    return cutcases::ReadBytes(base + ".dbf");
}

std::vector<std::string> Detections(const TFireDetectionRead &read) {
    std::vector<std::string> out;
    for (const TFireDetection &d : read.detections)
        out.push_back(std::to_string(d.x) + " " + std::to_string(d.y) + " " + std::to_string(d.source) + d.text);
    return out;
}

class FireTableCut : public ::testing::Test {
protected:
    cutcases::TScratchFolder folder;
    TFireDetectionRead Read(const std::string &bytes) {
        return ReadFireDetections(folder.Write("copy.dbf", bytes), false, kNow);
    }
};

TEST_F(FireTableCut, ACutTableIsNotWholeAndReadsOnlyTheWholeTablesDetections) {
    const std::string whole = RealFireTable(folder.Path());
    const TFireDetectionRead all = Read(whole);
    ASSERT_TRUE(all.complete);
    const std::vector<std::string> detections = Detections(all);
    ASSERT_EQ(detections.size(), 11u);
    // The table's last byte is its end-of-file mark.
    for (size_t n : cutcases::CutLengths(whole.substr(0, whole.size() - 1), 0, 11)) {
        const TFireDetectionRead read = Read(whole.substr(0, n));
        const std::vector<std::string> cut = Detections(read);
        EXPECT_FALSE(read.complete) << "cut at " << n;
        ASSERT_LE(cut.size(), detections.size()) << "cut at " << n;
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), detections.begin())) << "cut at " << n;
    }
}

// A heading that counts more rows than the table holds, up to the 2^31 - 1 a damaged count gives,
// reads the rows held at once and says the table is not whole: no row past its end is asked of the
// table library (which says "fread failed" for each, and took hours for a count that large).
TEST_F(FireTableCut, AHeadingCountingRowsPastTheEndReadsTheRowsHeld) {
    const std::string whole = RealFireTable(folder.Path());
    const std::vector<std::string> detections = Detections(Read(whole));
    uint32_t held = 0;
    std::memcpy(&held, whole.data() + 4, 4);
    for (const uint32_t rows : {held + 1, held + 1000, 0x7FFFFFFFu}) {
        SCOPED_TRACE(rows);
        std::string copy = whole;
        std::memcpy(copy.data() + 4, &rows, 4);
        testing::internal::CaptureStderr();
        const TFireDetectionRead read = Read(copy);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(read.complete);
        EXPECT_EQ(Detections(read), detections);
        EXPECT_TRUE(said.empty()) << said.substr(0, 200);
    }
}

// A heading that does not describe the rows the table holds is not whole and says why: under lengths
// that do not fit its fields no row is read (each value would come from the wrong bytes); under a count
// below the rows held only the rows counted are read.
TEST_F(FireTableCut, AHeadingThatDoesNotDescribeItsRowsIsNotWhole) {
    gistest::CheckTableHeadingCases(RealFireTable(folder.Path()), [&](const std::string &bytes) {
        const TFireDetectionRead read = Read(bytes);
        return gistest::TTableRead{read.complete, read.damage, Detections(read)};
    });
}

TEST_F(FireTableCut, DamagedTablesRead) {
    for (const auto &[what, copy] : cutcases::DamagedCopies(RealFireTable(folder.Path())))
        EXPECT_LE(Read(copy).detections.size(), 12u) << what;
}

// A FIRMS table (read by its field names) of the real MODIS day whose field name of a value the layer
// reads was damaged in transfer ("LATITUDE" written "XATITUDE"): in no layout the layer reads, so it is
// not whole (not a whole list of no fire) and names its fields.
TEST_F(FireTableCut, AFIRMSTableWithADamagedFieldNameIsNotWhole) {
    const std::string base = (folder.Path() / "firms").string();
    firestest::WriteFirmsTable(base, "firms_modis_c61_conus_24h_20250325.csv", false);
    const std::string whole = cutcases::ReadBytes(base + ".dbf");
    const TFireDetectionRead all = Read(whole);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(all.detections.size(), 11u);
    for (const std::string name : {"LATITUDE", "LONGITUDE", "ACQ_DATE", "ACQ_TIME", "BRIGHTNESS"}) {
        SCOPED_TRACE(name);
        std::string copy = whole;
        const size_t at = copy.find(name);
        ASSERT_LT(at, 32u * 14) << "a field descriptor";
        copy[at] = 'X';
        const TFireDetectionRead read = Read(copy);
        EXPECT_FALSE(read.complete);
        EXPECT_TRUE(read.detections.empty());
        EXPECT_EQ(read.damage.rfind("its fields ", 0), 0u) << read.damage;
        EXPECT_NE(read.damage.find("X" + name.substr(1)), std::string::npos) << read.damage;
        EXPECT_TRUE(read.damage.ends_with(" are in no layout the fire layer reads")) << read.damage;
    }
}

} // namespace
