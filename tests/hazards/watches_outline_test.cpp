// Watch outlines: county shapes found by the FIPS code of their attributes, whatever their order in
// the file, and merged into one outline with Clipper.
#include "watches_test_support.h"

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

constexpr double kMicro = 1e6; // integer path units per degree

struct CountyRecord {
    std::vector<std::vector<std::pair<double, double>>> rings; // (lon, lat), clockwise
    std::string fips;                                          // FIPS column text
};

std::vector<std::pair<double, double>> Square(double lon0, double lat0, double lon1, double lat1) {
    return {{lon0, lat0}, {lon0, lat1}, {lon1, lat1}, {lon1, lat0}, {lon0, lat0}};
}

// Writes a polygon shapefile with one text column per entry of columns (the FIPS text split over them
// by their widths).
void WriteCounties(const std::string &shpPath, const std::vector<CountyRecord> &records,
                   const std::vector<std::pair<const char *, int>> &columns = {{"FIPS", 5}}) {
    SHPHandle shp = SHPCreate(shpPath.c_str(), SHPT_POLYGON);
    DBFHandle dbf = DBFCreate(std::filesystem::path(shpPath).replace_extension(".dbf").c_str());
    ASSERT_TRUE(shp && dbf);
    for (const auto &[name, width] : columns)
        DBFAddField(dbf, name, FTString, width, 0);
    for (const CountyRecord &r : records) {
        std::vector<double> x, y;
        std::vector<int> starts;
        for (const auto &ring : r.rings) {
            starts.push_back(static_cast<int>(x.size()));
            for (const auto &[lon, lat] : ring) {
                x.push_back(lon);
                y.push_back(lat);
            }
        }
        SHPObject *obj = SHPCreateObject(SHPT_POLYGON, -1, static_cast<int>(starts.size()), starts.data(), nullptr,
                                         static_cast<int>(x.size()), x.data(), y.data(), nullptr, nullptr);
        const int id = SHPWriteObject(shp, -1, obj);
        SHPDestroyObject(obj);
        size_t at = 0;
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            const std::string part = r.fips.substr(std::min(at, r.fips.size()), columns[c].second);
            at += columns[c].second;
            DBFWriteStringAttribute(dbf, id, c, part.c_str());
        }
    }
    SHPClose(shp);
    DBFClose(dbf);
}

// A 3 x 3 block of one-degree counties 40001..40009 (row by row from the south-west corner), written
// in a scrambled order, with 40005 split over two records, plus records no code matches: one without
// a code and one with letters, both covering the whole block.
std::vector<CountyRecord> BlockCounties() {
    std::vector<CountyRecord> records;
    const CountyRecord cover{{Square(-100, 35, -97, 38)}, ""};
    records.push_back(cover);
    for (int k : {8, 3, 0, 5, 1, 7, 2, 6, 4}) {
        const double lon = -100 + k % 3, lat = 35 + k / 3;
        const std::string fips = std::to_string(40001 + k);
        if (k == 4) {
            records.push_back({{Square(lon, lat, lon + 0.5, lat + 1)}, fips});
            records.push_back({{Square(lon + 0.5, lat, lon + 1, lat + 1)}, fips});
        } else {
            records.push_back({{Square(lon, lat, lon + 1, lat + 1)}, fips});
        }
    }
    records.push_back({{Square(-100, 35, -97, 38)}, "4OOO1"});
    // Across the prime meridian: only its western half belongs to the outline.
    records.push_back({{Square(-0.5, 0, 0.5, 1)}, "40010"});
    return records;
}

// Inside the outline: inside an odd number of its rings.
bool Inside(const TPaths &outline, double lon, double lat) {
    const TIntPoint p(static_cast<ClipperLib::cInt>(std::llround(lon * kMicro)),
                      static_cast<ClipperLib::cInt>(std::llround(lat * kMicro)));
    int count = 0;
    for (const TPath &ring : outline)
        count += ClipperLib::PointInPolygon(p, ring) != 0;
    return count % 2 == 1;
}

double TotalArea(const TPaths &outline) {
    double area = 0;
    for (const TPath &ring : outline)
        area += ClipperLib::Area(ring);
    return std::abs(area) / (kMicro * kMicro);
}

class WatchOutline : public watchtest::WatchState {
protected:
    void SetUp() override {
        WatchState::SetUp();
        WriteCounties(shp_, BlockCounties());
        ASSERT_TRUE(nws::LoadWatchCountyShapes(shp_, shapes_));
    }
    void TearDown() override {
        nws::FreeWatchCounties();
        WatchState::TearDown();
    }
    std::string shp_ = folder_.File("counties.shp");
    nws::TWatchCountyShapes shapes_;
};

struct BlockCase {
    std::vector<uint16_t> counties;
    size_t rings;
    double area; // square degrees
};

TEST_F(WatchOutline, UnionOfCountiesFoundByTheirCodes) {
    const BlockCase cases[] = {
        {{40001, 40002, 40004, 40005}, 1, 4},                             // one 2 x 2 block
        {{40005, 40004, 40002, 40001, 40005}, 1, 4},                      // any order, repeats
        {{40001, 40009}, 2, 2},                                           // two corners apart
        {{40001, 40002, 40003, 40004, 40006, 40007, 40008, 40009}, 2, 8}, // a ring round a hole
        {{40005}, 1, 1},                                                  // two records, one county
        {{40010}, 1, 0.5},                                                // east half clipped off
        {{1001, 40001}, 1, 1},                                            // unknown codes add nothing
    };
    for (const BlockCase &c : cases) {
        const TPaths outline = nws::UnionCountyOutline(shapes_, c.counties);
        EXPECT_EQ(outline.size(), c.rings) << ::testing::PrintToString(c.counties);
        EXPECT_NEAR(TotalArea(outline), c.area, 1e-9) << ::testing::PrintToString(c.counties);
        for (int k = 0; k < 9; ++k) {
            const uint16_t code = static_cast<uint16_t>(40001 + k);
            const bool listed = std::find(c.counties.begin(), c.counties.end(), code) != c.counties.end();
            EXPECT_EQ(Inside(outline, -99.5 + k % 3, 35.5 + k / 3), listed) << code;
        }
    }
    EXPECT_TRUE(nws::UnionCountyOutline(shapes_, {1001, 2003}).empty());
    EXPECT_TRUE(nws::UnionCountyOutline(nws::TWatchCountyShapes(), {40001}).empty());
}

TEST_F(WatchOutline, WatchStateOutlineFromTheLoadedCounties) {
    TNWSSevereWatch watch;
    watch.polyStates.push_back({{40004, 40005, 40006}, 0, 0});
    EXPECT_FALSE(nws::WatchCountiesReady());
    EXPECT_TRUE(BuildWatchCountyOutline(watch, watch.polyStates[0]).empty());
    EXPECT_FALSE(nws::LoadWatchCounties(folder_.File("missing.shp")));
    ASSERT_TRUE(nws::LoadWatchCounties(shp_));
    EXPECT_TRUE(nws::WatchCountiesReady());
    const TPaths outline = BuildWatchCountyOutline(watch, watch.polyStates[0]);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_NEAR(TotalArea(outline), 3, 1e-9);
    // The same ring in degrees for drawing.
    const auto rings = nws::PathsToLonLat(outline);
    ASSERT_EQ(rings.size(), 1u);
    float minLon = 0, maxLon = -180, minLat = 90, maxLat = -90;
    for (const TD3DXVECTOR2 &p : rings[0]) {
        minLon = std::min(minLon, p.x), maxLon = std::max(maxLon, p.x);
        minLat = std::min(minLat, p.y), maxLat = std::max(maxLat, p.y);
    }
    EXPECT_FLOAT_EQ(minLon, -100);
    EXPECT_FLOAT_EQ(maxLon, -97);
    EXPECT_FLOAT_EQ(minLat, 36);
    EXPECT_FLOAT_EQ(maxLat, 37);
    nws::FreeWatchCounties();
    EXPECT_FALSE(nws::WatchCountiesReady());
}

TEST_F(WatchOutline, StateAndCountyColumns) {
    const std::string other = folder_.File("census.shp");
    WriteCounties(other, BlockCounties(), {{"STATEFP", 2}, {"COUNTYFP", 3}});
    nws::TWatchCountyShapes census;
    ASSERT_TRUE(nws::LoadWatchCountyShapes(other, census));
    EXPECT_NEAR(TotalArea(nws::UnionCountyOutline(census, {40001, 40002, 40004, 40005})), 4, 1e-9);
    // A table without any code column gives no shapes.
    const std::string bare = folder_.File("bare.shp");
    WriteCounties(bare, BlockCounties(), {{"NAME", 5}});
    nws::TWatchCountyShapes none;
    EXPECT_FALSE(nws::LoadWatchCountyShapes(bare, none));
    EXPECT_FALSE(none.ready);
}

// The county centres of the real county attribute table of the NWS county shapefile (3,359
// records, some counties in several records, not in code order).
struct Centre {
    int fips;
    double lon, lat;
};
std::vector<Centre> RealCountyCentres(const std::string &table) {
    std::vector<Centre> centres;
    DBFHandle dbf = DBFOpen(table.c_str(), "rb");
    if (!dbf)
        return centres;
    const int fipsField = DBFGetFieldIndex(dbf, "FIPS");
    const int lonField = DBFGetFieldIndex(dbf, "LON");
    const int latField = DBFGetFieldIndex(dbf, "LAT");
    for (int i = 0; i < DBFGetRecordCount(dbf); ++i)
        centres.push_back({std::atoi(DBFReadStringAttribute(dbf, i, fipsField)),
                           DBFReadDoubleAttribute(dbf, i, lonField), DBFReadDoubleAttribute(dbf, i, latField)});
    DBFClose(dbf);
    return centres;
}

const std::string RealCountyTable = std::string(VIZ4_FIXTURES) + "/gis/nws-dbf/c_18mr25.dbf";

class RealWatchOutline : public WatchOutline {
protected:
    // The real watch's outline from the loaded counties holds the centres of exactly its counties.
    void ExpectOutlineHoldsItsCounties(const std::vector<Centre> &centres) {
        Parse(watchtest::Framed(nwstest::Replaced(nwstest::ReadFixture("pyiem/warnings/WCN_WCNPHI.txt"),
                                                  "WWUS61 KPHI 141725", "WOUS64 KWNS 141725")));
        ASSERT_EQ(SevereWatches.size(), 1u);
        const TNWSSevereWatchState &state = SevereWatches[0].polyStates[0];
        const TPaths outline = BuildWatchCountyOutline(SevereWatches[0], state);
        ASSERT_FALSE(outline.empty());
        size_t inside = 0;
        for (const Centre &c : centres) {
            const bool listed = std::find(state.counties.begin(), state.counties.end(), c.fips) != state.counties.end();
            EXPECT_EQ(Inside(outline, c.lon, c.lat), listed) << c.fips;
            inside += listed;
        }
        EXPECT_GE(inside, state.counties.size()); // every county found, split ones more than once
    }
};

// The real table beside small squares at each record's centre.
TEST_F(RealWatchOutline, RealCountyTableAndRealWatch) {
    const std::vector<Centre> centres = RealCountyCentres(RealCountyTable);
    ASSERT_EQ(centres.size(), 3359u);

    const std::string shp = folder_.File("UScounties.shp");
    {
        SHPHandle h = SHPCreate(shp.c_str(), SHPT_POLYGON);
        ASSERT_NE(h, nullptr);
        for (const Centre &c : centres) {
            const auto ring = Square(c.lon - 0.02, c.lat - 0.02, c.lon + 0.02, c.lat + 0.02);
            std::vector<double> x, y;
            for (const auto &[lon, lat] : ring)
                x.push_back(lon), y.push_back(lat);
            SHPObject *obj =
                SHPCreateSimpleObject(SHPT_POLYGON, static_cast<int>(x.size()), x.data(), y.data(), nullptr);
            SHPWriteObject(h, -1, obj);
            SHPDestroyObject(obj);
        }
        SHPClose(h);
    }
    std::filesystem::copy_file(RealCountyTable, folder_.File("UScounties.dbf"));
    ASSERT_TRUE(nws::LoadWatchCounties(shp));
    ExpectOutlineHoldsItsCounties(centres);
}

// The county file a new data folder gets (built from the Census county boundaries, whose shores
// leave out the water the NWS counties hold): the real watch's outline holds the centres the NWS
// table gives for its counties and no other of the watch's states, of the centres on land.
TEST_F(RealWatchOutline, TheBuiltCountyFileOutlinesTheRealWatch) {
    const std::string built = std::string(VIZ4_BINARY_DIR) + "/Source/V7/geodata/UScounties/UScounties.shp";
    nws::TWatchCountyShapes counties;
    ASSERT_TRUE(nws::LoadWatchCountyShapes(built, counties));
    ASSERT_TRUE(nws::LoadWatchCounties(built));
    std::vector<Centre> centres = RealCountyCentres(RealCountyTable);
    // Delaware, Maryland, New Jersey and Pennsylvania.
    std::erase_if(centres, [&](const Centre &c) {
        const int state = c.fips / 1000;
        TPaths county;
        return (state != 10 && state != 24 && state != 34 && state != 42) ||
               !counties.AppendCounty(static_cast<uint16_t>(c.fips), county) || !Inside(county, c.lon, c.lat);
    });
    EXPECT_GT(centres.size(), 100u);
    ExpectOutlineHoldsItsCounties(centres);
}

} // namespace
