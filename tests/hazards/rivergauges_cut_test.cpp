// River gauge tables cut by a failed transfer or damaged: a cut table never says it is whole and
// reads only the whole table's gauges; a damaged one reads without fault. No stored copy of the
// national tables was found in public sources, so the table holds gauges in their observed layout
// written here (identifier 0, latitude 3, longitude 4, stage 7, time 8, action 10, flood 11, flow 19).
#include "gis/gis_test_support.h"
#include "hazards/river_gauges.h"
#include "support/cut_cases.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The second gauge's latitude and longitude as given.
std::string GaugeTable(const fs::path &folder, const char *latitude = "38.55", const char *longitude = "-92.38") {
    const std::string path = (folder / "obs.dbf").string();
    DBFHandle dbf = DBFCreate(path.c_str());
    for (int k = 0; k < 20; ++k)
        DBFAddField(dbf, ("F" + std::to_string(k)).c_str(), FTString, 20, 0);
    const char *const rows[][7] = {{"ACRM7", "38.90", "-92.20", "12.5", "2026-12-15 18:00:00", "15", "20"},
                                   {"BOLM7", latitude, longitude, "21.3", "2026-12-15 18:15:00", "18", "20"},
                                   {"CMSM7", "38.92", "-92.10", "-999", "2026-12-15 18:00:00", "10", "14"},
                                   {"GSCM7", "38.69", "-91.43", "7.75", "2026-12-15 17:45:00", "", ""}};
    int record = 0;
    for (const auto &row : rows) {
        const std::pair<int, const char *> values[] = {{0, row[0]}, {3, row[1]},  {4, row[2]},  {7, row[3]},
                                                       {8, row[4]}, {10, row[5]}, {11, row[6]}, {19, "1.5"}};
        for (const auto &[field, value] : values)
            DBFWriteStringAttribute(dbf, record, field, value);
        ++record;
    }
    DBFClose(dbf);
    return cutcases::ReadBytes(path);
}

std::vector<std::string> Gauges(const TRiverGaugeRead &read) {
    std::vector<std::string> out;
    for (const TAHPSObservation &g : read.gauges)
        out.push_back(g.id + " " + std::to_string(g.x) + " " + std::to_string(g.y) + " " + std::to_string(g.height) +
                      " " + std::to_string(g.action) + " " + std::to_string(g.flood) + " " + std::to_string(g.flow) +
                      g.timestamp);
    return out;
}

class RiverTableCut : public ::testing::Test {
protected:
    cutcases::TScratchFolder folder;
    TRiverGaugeRead Read(const std::string &bytes) {
        return ReadRiverGaugeTable(folder.Write("copy.dbf", bytes), false);
    }
};

TEST_F(RiverTableCut, ACutTableIsNotWholeAndReadsOnlyTheWholeTablesGauges) {
    const std::string whole = GaugeTable(folder.Path());
    const TRiverGaugeRead all = Read(whole);
    ASSERT_TRUE(all.complete);
    const std::vector<std::string> gauges = Gauges(all);
    ASSERT_EQ(gauges.size(), 3u);
    // The table's last byte is its end-of-file mark.
    for (size_t n : cutcases::CutLengths(whole.substr(0, whole.size() - 1), 0, 7)) {
        const TRiverGaugeRead read = Read(whole.substr(0, n));
        const std::vector<std::string> cut = Gauges(read);
        EXPECT_FALSE(read.complete) << "cut at " << n;
        ASSERT_LE(cut.size(), gauges.size()) << "cut at " << n;
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), gauges.begin())) << "cut at " << n;
    }
}

// A position that is not a finite number (a damaged field reading "nan" or "inf") is no place on the
// map: that gauge is left out and counted, the others are read.
TEST_F(RiverTableCut, AGaugeWhosePositionIsNoNumberIsLeftOutAndCounted) {
    const std::pair<const char *, const char *> positions[] = {{"nan", "-92.38"}, {"38.55", "-inf"}, {"inf", "nan"}};
    for (const auto &[latitude, longitude] : positions) {
        SCOPED_TRACE(std::string(latitude) + " " + longitude);
        const TRiverGaugeRead read = Read(GaugeTable(folder.Path(), latitude, longitude));
        EXPECT_TRUE(read.complete);
        EXPECT_EQ(read.leftOut, 1);
        ASSERT_EQ(read.gauges.size(), 2u);
        EXPECT_EQ(read.gauges[0].id, "ACRM7");
        EXPECT_EQ(read.gauges[1].id, "GSCM7");
    }
    EXPECT_EQ(Read(GaugeTable(folder.Path())).leftOut, 0);
}

// A heading that does not describe the rows the table holds is not whole and says why; under lengths
// that do not fit its fields no gauge is read (each would be read from the wrong bytes, with an empty
// id at 0 N 0 E), under a count below the rows held only the gauges counted.
TEST_F(RiverTableCut, AHeadingThatDoesNotDescribeItsRowsIsNotWhole) {
    gistest::CheckTableHeadingCases(GaugeTable(folder.Path()), [&](const std::string &bytes) {
        const TRiverGaugeRead read = Read(bytes);
        return gistest::TTableRead{read.complete, read.damage, Gauges(read)};
    });
}

TEST_F(RiverTableCut, DamagedTablesRead) {
    for (const auto &[what, copy] : cutcases::DamagedCopies(GaugeTable(folder.Path())))
        EXPECT_LE(Read(copy).gauges.size(), 5u) << what;
}

// The real observations table with the type byte of a column the layer reads changed (a date, a logical,
// a memo): not whole, and still no gauge without a reading shown at 0 ft (ALDN7 and CHET1 have an empty
// "Observed"), every other gauge with its value. The table's own columns are text but for the position.
TEST_F(RiverTableCut, AColumnReadThatIsNeitherTextNorANumberIsDamage) {
    const std::string whole = cutcases::ReadBytes("tests/hazards/data/nwps-gauges/national_shapefile_obs.dbf");
    const TRiverGaugeRead all = Read(whole);
    ASSERT_TRUE(all.complete) << all.damage;
    ASSERT_EQ(all.gauges.size(), 8u);
    const struct {
        int field; // from 0
        char type;
        const char *damage;
    } cases[] = {{7, 'D', "column 8 (Observed) of the .dbf file is of type D, not text or a number"},
                 {7, 'L', "column 8 (Observed) of the .dbf file is of type L, not text or a number"},
                 {3, 'D', "column 4 (Latitude) of the .dbf file is of type D, not text or a number"},
                 {10, 'L', "column 11 (Action) of the .dbf file is of type L, not text or a number"},
                 {1, 'M', "column 2 (Status) of the .dbf file is of type M, not text or a number"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.damage);
        std::string copy = whole;
        copy[32 + 32 * size_t(c.field) + 11] = c.type;
        const TRiverGaugeRead read = Read(copy);
        EXPECT_FALSE(read.complete);
        EXPECT_EQ(read.damage, c.damage);
        EXPECT_EQ(read.notCurrent, 2);
        EXPECT_EQ(Gauges(read), Gauges(all));
    }
}

// Rows of the real table whose reading it marks out of date: ADEV2's observation of six days before
// ("obs_not_current", 9.78 ft over its action stage of 9.00 ft), KILM6's, and two gauges out of
// service (0.00 and 516.70 ft). They are not shown as current readings; the two current gauges are.
TEST_F(RiverTableCut, ReadingsTheTableMarksOutOfDateAreNotShown) {
    const TRiverGaugeRead read =
        Read(cutcases::ReadBytes("tests/hazards/data/nwps-gauges/national_shapefile_obs_not_current.dbf"));
    EXPECT_TRUE(read.complete) << read.damage;
    EXPECT_EQ(read.notCurrent, 4);
    ASSERT_EQ(read.gauges.size(), 2u);
    EXPECT_EQ(read.gauges[0].id, "AAIT2");
    EXPECT_FLOAT_EQ(read.gauges[0].height, 1.96f);
    EXPECT_EQ(read.gauges[0].timestamp, "2019-03-27 15:30 UTC");
    EXPECT_EQ(read.gauges[1].id, "AGNI4");
    EXPECT_FLOAT_EQ(read.gauges[1].height, 16.23f);
    EXPECT_EQ(read.gauges[1].color[2], 255) << "orange: over its action stage of 13.00 ft";
    EXPECT_EQ(read.gauges[1].color[1], 127);
}

} // namespace
