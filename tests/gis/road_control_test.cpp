// Road data: the split into the five categories, the deletions, the county table and its codes,
// and the downloads on a loopback server (an existing shapefile not fetched again, a member that
// would land outside the road folder, a cut archive fetched again on the next try).
#include "gis/roads/road_control.h"

#include "core/settings.h"
#include "gis/shapefiles/shapefile_manager.h"

#include "gis_test_support.h"
#include "road_test_support.h"
#include "support/loopback_http.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;

int ShapeCount(const std::string &shp) {
    int n = -1;
    if (SHPHandle h = SHPOpen(shp.c_str(), "rb")) {
        SHPGetInfo(h, &n, nullptr, nullptr, nullptr);
        SHPClose(h);
    }
    return n;
}

using roadtest::RoadArchive;
using roadtest::Rows;
using roadtest::WriteRoads;

TEST(RoadSplit, WritesTheFiveCategoriesAlsoWithoutARoadTypeField) {
    gistest::TempDataFolder data;
    struct Case {
        bool withType;
        std::array<int, 5> counts;
    };
    for (const Case c : {Case{true, {1, 3, 1, 1, 1}}, Case{false, {0, 0, 4, 1, 0}}}) {
        const std::string base = (data.Root() / (c.withType ? "typed" : "untyped")).string();
        WriteRoads(base, Rows, c.withType);
        SplitTIGERRoads(base + ".shp", 0, 4);
        for (size_t k = 0; k < 5; ++k)
            EXPECT_EQ(ShapeCount(base + "_" + gis::TIGERRoadCategories[k] + ".shp"), c.counts[k])
                << gis::TIGERRoadCategories[k] << (c.withType ? "" : " without RTTYP");
    }
    DBFHandle dbf = DBFOpen((data.Root() / "typed_STATEHIGHWAYS.dbf").c_str(), "rb");
    ASSERT_TRUE(dbf);
    EXPECT_EQ(std::string(DBFReadStringAttribute(dbf, 0, 0)), "State Rte 5");
    EXPECT_EQ(std::string(DBFReadStringAttribute(dbf, 2, 0)), std::string(40, 'N'));
    DBFClose(dbf);
    SplitTIGERRoads((data.Root() / "missing.shp").string(), 0, 1);
    EXPECT_FALSE(fs::exists(data.Root() / "missing_USHIGHWAYS.shp"));
}

TEST(RoadSplit, RemoveKeepsTheArchiveAndDeletesOnlyInTheRoadFolder) {
    gistest::TempDataFolder data;
    const std::string base = gis::RoadFolder() + "tl_2021_01_prisecroads";
    WriteRoads(base, Rows, true);
    gistest::WriteText(base + ".zip", "zip");
    gistest::WriteText(base + ".shp.xml", "xml");
    SplitTIGERRoads(base + ".shp", 0, 1);
    DeleteTIGERRoadFiles(base + ".shp", 0, 1);
    for (const char *gone : {".shp", ".dbf", ".shx", ".shp.xml", "_USHIGHWAYS.shp", "_STATEHIGHWAYS.dbf"})
        EXPECT_FALSE(fs::exists(base + gone)) << gone;
    EXPECT_TRUE(fs::exists(base + ".zip"));
    const std::string outside = (data.Root() / "elsewhere").string();
    WriteRoads(outside, Rows, true);
    DeleteTIGERRoadFiles(outside + ".shp", 0, 1);
    EXPECT_TRUE(fs::exists(outside + ".shp"));
}

TEST(RoadSplit, AReaderOfTheRoadFolderNeverFindsAGrowingCategoryFile) {
    gistest::TempDataFolder data;
    const std::string base = gis::RoadFolder() + "tl_2021_01_prisecroads";
    const std::vector<std::array<std::string, 3>> many(3000, {"U", "S1100", "US Hwy 90"});
    WriteRoads(base, many, true);
    const std::string out = base + "_USHIGHWAYS";
    std::atomic<bool> done{false};
    std::thread split([&] {
        SplitTIGERRoads(base + ".shp", 0, 0);
        done = true;
    });
    // Whenever the category file can be seen, it is whole, with its attributes.
    std::vector<int> seen;
    while (!done)
        if (fs::exists(out + ".shp")) {
            seen.push_back(ShapeCount(out + ".shp"));
            if (DBFHandle dbf = DBFOpen((out + ".dbf").c_str(), "rb")) {
                seen.push_back(DBFGetRecordCount(dbf));
                DBFClose(dbf);
            } else {
                seen.push_back(-1);
            }
        }
    split.join();
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 3000; }));
    EXPECT_EQ(ShapeCount(out + ".shp"), 3000);
    for (const auto &e : fs::directory_iterator(gis::RoadFolder()))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    // A split cut short leaves its partial files; removing the area removes them too.
    gistest::WriteText(base + "_STATEHIGHWAYS.part.shp", "cut");
    DeleteTIGERRoadFiles(base + ".shp", 0, 1);
    EXPECT_TRUE(fs::is_empty(gis::RoadFolder()));
}

TEST(CountyTable, GivesAlabamasCountiesAndSkipsBadCodes) {
    const auto alabama = gis::ReadCountyTable(std::string(VIZ4_SOURCE_DIR) + "/indices/fips2019.dat", "Alabama");
    ASSERT_EQ(alabama.size(), 67u);
    EXPECT_EQ(alabama[0].Name, "Autauga");
    EXPECT_EQ(alabama[0].Code, "001");
    EXPECT_TRUE(std::all_of(alabama.begin(), alabama.end(),
                            [](const gis::TCountyCode &c) { return gis::ValidFIPSCode(c.Code, 3); }));
    gistest::TempDataFolder data;
    const fs::path table = data.Root() / "fips.dat";
    gistest::WriteText(table, "\xEF\xBB\xBF"
                              "Alabama,Good,01,003\r\nAlabama,Short,01\r\nAlabama,OneDigit,1,005\r\n"
                              "Alabama,Letters,01,0a7\r\nAlabama,Escape,01,../x\r\nAlaska,Other,02,013\r\n");
    const auto counties = gis::ReadCountyTable(table.string(), "Alabama");
    ASSERT_EQ(counties.size(), 1u);
    EXPECT_EQ(counties[0].Name, "Good");
    EXPECT_TRUE(gis::ReadCountyTable(table.string(), "Texas").empty());
    EXPECT_EQ(gis::StateRoadsName(0), "tl_2021_01_prisecroads");
    EXPECT_EQ(gis::CountyRoadsName(50, "045"), "tl_2021_56045_roads");
    EXPECT_EQ(gis::CountyRoadsName(0, "../"), "");
    EXPECT_EQ(gis::StateRoadsName(51), "");
}

class RoadDownload : public ::testing::Test {
protected:
    void SetUp() override {
        Configuration.serviceHosts.TIGER = server.URL("");
        Configuration.serviceHosts.StaticData = server.URL("");
    }
    void TearDown() override {
        Configuration.serviceHosts.TIGER = "";
        Configuration.serviceHosts.StaticData = "";
        ShapefileManager.Free();
    }
    gistest::TempDataFolder data;
    testsupport::TLoopbackServer server;
};

TEST_F(RoadDownload, StateArchiveIsFetchedSplitAndNotFetchedAgain) {
    const std::string name = "tl_2021_01_prisecroads", path = "/geo/tiger/TIGER2021/PRISECROADS/" + name + ".zip";
    const std::string base = gis::RoadFolder() + name;
    // An archive with a member "../x" is refused whole and deleted.
    server.ServeFile(path, {RoadArchive(data.Root(), name, true)});
    EXPECT_FALSE(gis::DownloadAreaRoads(0, ""));
    EXPECT_FALSE(fs::exists(data.Data() / "geodata/x"));
    EXPECT_FALSE(fs::exists(base + ".zip"));
    server.ServeFile(path, {RoadArchive(data.Root(), name)});
    ASSERT_TRUE(gis::DownloadAreaRoads(0, ""));
    EXPECT_EQ(ShapeCount(base + "_USHIGHWAYS.shp"), 1);
    EXPECT_EQ(ShapeCount(base + "_STATEHIGHWAYS.shp"), 3);
    EXPECT_TRUE(gis::DownloadAreaRoads(0, ""));
    EXPECT_EQ(server.RequestsTo(path).size(), 2u) << "an existing .shp is not fetched again";
}

TEST_F(RoadDownload, ACutPrimaryArchiveIsFetchedAgainOnTheNextTry) {
    const std::string path = std::string("/TIGER/") + gis::PrimaryRoadsName + ".zip";
    const std::string whole = RoadArchive(data.Root(), gis::PrimaryRoadsName);
    server.ServeFile(path, {whole.substr(0, whole.size() / 2)});
    DownloadPrimaryRoads(false);
    const std::string base = gis::RoadFolder() + gis::PrimaryRoadsName;
    EXPECT_FALSE(fs::exists(base + ".shp"));
    EXPECT_FALSE(fs::exists(base + ".zip")) << "an archive that does not unpack is not kept";
    server.ServeFile(path, {whole});
    DownloadPrimaryRoads(false);
    EXPECT_EQ(ShapeCount(base + "_INTERSTATES.shp"), 1);
    EXPECT_EQ(server.RequestsTo(path).size(), 2u);
}

} // namespace
