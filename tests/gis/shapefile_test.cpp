// Map shapefiles and shapefile reading into clipping paths: the real census polygon file of the
// fixtures, small files made with shapelib, the access flag, the name columns and the zone lookup.
#include "gis/shapefiles/shapefile_load.h"
#include "gis/shapefiles/shapefile_utils.h"

#include "gis_test_support.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using gistest::TempDataFolder;
using gistest::TTestShape;
using gistest::WriteShapefile;

// Extents are stored in single precision, where neighbouring values near 122 degrees lie about
// 7.6e-6 apart. The tolerance of 2e-5 therefore allows two or three such steps.
void ExpectRect(const TFloatRect &r, double left, double bottom, double right, double top) {
    EXPECT_NEAR(r.Left, left, 2e-5);
    EXPECT_NEAR(r.Bottom, bottom, 2e-5);
    EXPECT_NEAR(r.Right, right, 2e-5);
    EXPECT_NEAR(r.Top, top, 2e-5);
}

// DBFOpen swaps the extension itself, so the path of the .shp can be passed as it is. The result
// is -1 both when the table cannot be opened and when it has no such field.
int FieldIndex(const std::string &shp, const char *name) {
    DBFHandle dbf = DBFOpen(shp.c_str(), "rb");
    if (!dbf)
        return -1;
    const int i = DBFGetFieldIndex(dbf, name);
    DBFClose(dbf);
    return i;
}

// A square ring of side 2 around (x, y), counter-clockwise, closed.
std::vector<std::pair<double, double>> Square(double x, double y, double half = 1) {
    return {
        {x - half, y - half}, {x + half, y - half}, {x + half, y + half}, {x - half, y + half}, {x - half, y - half}};
}

// ---------------------------------------------------------------------------------------------
// The census block groups of the fixtures

TEST(MapShapefile, RealPolygonFileShapesAndExtents) {
    TMapShapefile s;
    LoadMapShapefile(s, gistest::BlockGroupsShp(), 0);
    ASSERT_TRUE(s.ready);
    EXPECT_EQ(s.nShapeType, SHPT_POLYGON);
    // A fatal check, because the lines below index shapes 3 and 7 directly.
    ASSERT_EQ(s.shapes.size(), 663u);
    ExpectRect(s.extents, -122.515048, 37.652916, -122.327622, 37.863433);
    ExpectRect(s.shapes[7].extents, -122.449637, 37.80149, -122.442109, 37.807958);
    const TMapShapefileShape &shape3 = s.shapes[3];
    ExpectRect(shape3.extents, -122.485792, 37.786931, -122.446285, 37.811019);
    EXPECT_EQ(shape3.partCount, 1);
    // Each entry of parts is the index of the vertex where a ring starts, so a shape with a single
    // ring has just the entry 0.
    EXPECT_EQ(shape3.parts, std::vector<int32_t>{0});
    ASSERT_EQ(shape3.vertices.size(), 173u);
    EXPECT_NEAR(shape3.vertices[7].x, -122.471, 5e-4);
    EXPECT_NEAR(shape3.vertices[7].y, 37.787, 5e-4);
    uint32_t total = 0;
    // VertexCount must equal the sum over all shapes, which catches a shape that was stored but
    // not counted.
    for (const auto &shape : s.shapes)
        total += static_cast<uint32_t>(shape.vertices.size());
    EXPECT_EQ(s.VertexCount, total);
    // Mode 0 reads no names, and the access flag must be free again once the load has returned.
    EXPECT_TRUE(s.DBFString.empty());
    EXPECT_FALSE(ShapefileAccessBusy);
}

TEST(MapShapefile, FirstColumnStandsInForAMissingFullName) {
    TMapShapefile s;
    LoadMapShapefile(s, gistest::BlockGroupsShp(), 2);
    ASSERT_EQ(s.DBFString.size(), 663u);
    ASSERT_EQ(s.DBFString2.size(), 663u);
    // The table has no FULLNAME field, so the text of column 0 is taken instead. The second list
    // holds the shortened form, here the first four characters of 2.34385.
    EXPECT_EQ(s.DBFString[3], "2.34385"); // AREA, the first field
    EXPECT_EQ(s.DBFString2[3], "2.34");
}

TEST(ShapefileData, RealFileReadBackwardsWithItsColumn) {
    const std::string shp = gistest::BlockGroupsShp();
    const int pop = FieldIndex(shp, "POP1990");
    // An index of -1 means "no column" to the loader and would give every record the key 0, so a
    // missing field has to stop the test here.
    ASSERT_GE(pop, 0);
    TZRK4ShapefileObjectRecordArray records;
    // The arguments after the path are the smallest vertex count a shape needs, the key column,
    // whether to clean the paths, and the sort direction: 0 for none, 1 for ascending, -1 for
    // descending.
    VIZ4LoadShapefileData(shp, 4, pop, false, 0, records);
    ASSERT_EQ(records.size(), 663u);
    // Unsorted records come in reverse file order: record 0 holds object 662 and record 662 holds
    // object 0. Object 3 is therefore found at 662 - 3 = 659.
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i].ShapefileObjIndex, static_cast<int32_t>(662 - i));
    const TZRK4ShapefileObjectRecord &r3 = records[662 - 3];
    EXPECT_EQ(r3.DBFInt, 4715);
    ASSERT_EQ(r3.Paths.size(), 1u);
    ASSERT_EQ(r3.Paths[0].size(), 173u);
    // Degrees x 1,000,000; the first point is repeated at the end as the file has it.
    EXPECT_NEAR(double(r3.Paths[0][7].X), -122471000.0, 500.0);
    // 500 units are 0.0005 degrees, the same tolerance the test of the map shapefile uses for this
    // vertex.
    EXPECT_NEAR(double(r3.Paths[0][7].Y), 37787000.0, 500.0);
    EXPECT_EQ(r3.Paths[0].front(), r3.Paths[0].back());

    // Sorted by the column, both ways.
    TZRK4ShapefileObjectRecordArray up, down;
    VIZ4LoadShapefileData(shp, 4, pop, false, 1, up);
    VIZ4LoadShapefileData(shp, 4, pop, false, -1, down);
    // An empty list would count as sorted and has no front(), so the size is checked first.
    ASSERT_EQ(up.size(), 663u);
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end(), [](auto &a, auto &b) { return a.DBFInt < b.DBFInt; }));
    EXPECT_TRUE(std::is_sorted(down.begin(), down.end(), [](auto &a, auto &b) { return a.DBFInt > b.DBFInt; }));
    // The smallest key must come first in one order and last in the other. Only the keys are
    // compared, since records with equal keys may stand in either order.
    EXPECT_EQ(up.front().DBFInt, down.back().DBFInt);

    // Cleaning keeps the shape but may drop points that add nothing.
    TZRK4ShapefileObjectRecordArray cleaned;
    VIZ4LoadShapefileData(shp, 4, -1, true, 0, cleaned);
    ASSERT_EQ(cleaned.size(), 663u);
    // The index 662 - 3 still means object 3 because cleaning removed no record. The bounds leave
    // the exact number of points open but catch a shape that collapsed.
    EXPECT_LE(cleaned[662 - 3].Paths[0].size(), 173u);
    EXPECT_GE(cleaned[662 - 3].Paths[0].size(), 100u);
    EXPECT_EQ(cleaned[0].DBFInt, 0);
}

// ---------------------------------------------------------------------------------------------
// Small files made here

class ShapefileFiles : public ::testing::Test {
protected:
    // Gives a path without an extension, as WriteShapefile takes it; the tests append .shp or .shx
    // themselves.
    std::string Base(const std::string &name) const { return (data_.Data() / "geodata" / name).string(); }
    // GoogleTest builds a new fixture object for each test, so each one gets its own
    // TempDataFolder.
    TempDataFolder data_;
};

TEST_F(ShapefileFiles, MinimumVertexCountScaleAndParts) {
    const std::string base = Base("mixed");
    WriteShapefile(base, SHPT_POLYGON,
                   {TTestShape{{{{-97.5, 35.25}, {-97.0, 35.25}, {-97.0, 36.0}, {-97.5, 35.25}}}}, // 4 vertices
                    TTestShape{{{{1, 1}, {2, 1}, {1, 1}}}},                                        // 3 vertices
                    TTestShape{{Square(10, 10), Square(20, 20, 0.5)}}},                            // 2 parts
                   {}, {}, {7, 8, 9});
    TZRK4ShapefileObjectRecordArray records;
    VIZ4LoadShapefileData(base + ".shp", 4, 0, false, 0, records);
    // With a minimum of 4, the shape of 3 vertices is dropped and the one with exactly 4 stays.
    // The kept records are objects 2 and 0, in reverse file order, and each still carries its own
    // key, 9 and 7.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ShapefileObjIndex, 2);
    EXPECT_EQ(records[0].DBFInt, 9);
    ASSERT_EQ(records[0].Paths.size(), 2u);
    EXPECT_EQ(records[0].Paths[1].size(), 5u);
    // The second square is centred on 20 with half a side of 0.5, so its first corner is 19.5
    // degrees, or 19500000 after scaling by 1,000,000.
    EXPECT_EQ(records[0].Paths[1][0], TIntPoint(19500000, 19500000));
    EXPECT_EQ(records[1].ShapefileObjIndex, 0);
    EXPECT_EQ(records[1].DBFInt, 7);
    EXPECT_EQ(records[1].Paths[0][0], TIntPoint(-97500000, 35250000));

    // Without a column every key is 0.
    VIZ4LoadShapefileData(base + ".shp", 3, -1, false, 1, records);
    // The lower minimum of 3 lets the middle shape in. The count is 3 and not 2 + 3, so a load
    // replaces what the array held before.
    ASSERT_EQ(records.size(), 3u);
    for (const auto &r : records)
        EXPECT_EQ(r.DBFInt, 0);

    // The converters append, a part at a time, from the single-precision shape.
    TMapShapefile s;
    LoadMapShapefile(s, base + ".shp", 0);
    // The path put in beforehand shows that the converter adds to the list: 1 path plus the 2
    // parts of shape 2 make 3, and the null shape adds none.
    TPaths paths{TPath{TIntPoint(1, 2)}};
    MapShapefileShapeToPaths(paths, &s.shapes[2]);
    MapShapefileShapeToPaths(paths, nullptr);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], TPath{TIntPoint(1, 2)});
    // All keys of the second load are equal, and its first record is still object 2 with its two
    // parts. The paths match exactly because 19.5 and 20.5 have exact single-precision values; a
    // coordinate such as -122.471 could differ by a few units.
    EXPECT_EQ(paths[2], records[0].Paths[1]);

    SHPHandle shp = SHPOpen((base + ".shp").c_str(), "rb");
    ASSERT_NE(shp, nullptr);
    // The object belongs to the caller and has to be released with SHPDestroyObject; closing the
    // file does not free it.
    SHPObject *obj = SHPReadObject(shp, 0);
    TPaths fromObject;
    SHPObjectToPaths(fromObject, obj);
    SHPObjectToPaths(fromObject, nullptr);
    SHPDestroyObject(obj);
    SHPClose(shp);
    ASSERT_EQ(fromObject.size(), 1u);
    EXPECT_EQ(fromObject[0][0], TIntPoint(-97500000, 35250000));
}

TEST_F(ShapefileFiles, CapitalExtensionStillFindsItsTable) {
    const std::string base = Base("upper");
    WriteShapefile(base, SHPT_POLYGON, {TTestShape{{Square(0, 0)}}}, {}, {}, {42});
    // Only the .shp and .shx get capital extensions while the table stays upper.dbf. On a file
    // system that tells case apart, the loader must look for the small-letter name too, or the key
    // 42 is lost.
    for (const char *ext : {".shp", ".shx"})
        fs::rename(base + ext, base + std::string(ext == std::string(".shp") ? ".SHP" : ".SHX"));
    TZRK4ShapefileObjectRecordArray records;
    VIZ4LoadShapefileData(base + ".SHP", 4, 0, false, 0, records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].DBFInt, 42);
}

// Points the index entry of one record past the end of the .shp, so that it cannot be read.
void BreakRecord(const std::string &base, int record) {
    // Opening for both reading and writing keeps the existing index; opening for output alone
    // would empty the file.
    std::fstream shx(base + ".shx", std::ios::in | std::ios::out | std::ios::binary);
    // The index file has a 100-byte header and then 8 bytes per record, the offset followed by the
    // length, 4 bytes each. The entry of record 1 thus starts at byte 108, and only its offset is
    // overwritten.
    shx.seekp(100 + 8 * record);
    const unsigned char far[4] = {0x00, 0x7F, 0xFF, 0x00}; // big-endian offset in 16-bit words
    shx.write(reinterpret_cast<const char *>(far), 4);
}

TEST_F(ShapefileFiles, UnreadableRecordsStayEmptyAndOutOfTheExtents) {
    const std::string base = Base("broken");
    WriteShapefile(base, SHPT_POLYGON, {TTestShape{{Square(-100, 40)}}, TTestShape{{Square(-90, 30)}}});
    BreakRecord(base, 1);
    TMapShapefile s;
    LoadMapShapefile(s, base + ".shp", 0);
    ASSERT_TRUE(s.ready);
    // The unread record keeps its place as an empty shape, so positions in shapes still agree with
    // the record numbers of the file.
    ASSERT_EQ(s.shapes.size(), 2u);
    EXPECT_TRUE(s.shapes[1].vertices.empty());
    EXPECT_EQ(s.shapes[1].partCount, 0);
    // The all-zero box of the unread record does not stretch the extents to (0, 0).
    ExpectRect(s.extents, -101, 39, -99, 41);
    EXPECT_EQ(s.VertexCount, 5u);

    TZRK4ShapefileObjectRecordArray records;
    VIZ4LoadShapefileData(base + ".shp", 4, -1, false, 0, records);
    // Here the unread record is left out altogether. ShapefileObjIndex is what ties a remaining
    // record to its object in the file.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ShapefileObjIndex, 0);
}

TEST_F(ShapefileFiles, MissingFileLeavesTheRecordAlone) {
    TMapShapefile s;
    s.path = "before";
    LoadMapShapefile(s, Base("nothing.shp"), 1);
    // A missing file is noticed before anything is written to the record, so the old path survives
    // and ready stays false.
    EXPECT_EQ(s.path, "before");
    EXPECT_FALSE(s.ready);
    // A file shapelib cannot open: ready, with the empty box.
    gistest::WriteText(Base("garbage.shp"), "not a shapefile at all");
    LoadMapShapefile(s, Base("garbage.shp"), 0);
    EXPECT_TRUE(s.ready);
    EXPECT_TRUE(s.shapes.empty());
    // The empty box is inside out, with left 180 greater than right -180, so no point lies in it
    // and the first real point would replace all four sides.
    ExpectRect(s.extents, 180, 90, -180, -90);
}

TEST_F(ShapefileFiles, PathsResolveUnderTheDataFolderAndFromAllUsers) {
    WriteShapefile(Base("counties"), SHPT_POLYGON, {TTestShape{{Square(-71, 42)}}});
    TMapShapefile s;
    LoadMapShapefile(s, "geodata\\counties.shp", 0);
    // The relative path gets its backslash turned into a slash and the data folder put in front.
    // DataFolder ends with its own separator, as the plain concatenation shows.
    EXPECT_EQ(s.path, DataFolder + "geodata/counties.shp");
    ASSERT_EQ(s.shapes.size(), 1u);

    // Missing in the per-user folder, present under the all-users folder: copied over first.
    const fs::path common = data_.Root() / "common";
    gistest::WriteText(common / "VIZ4" / "geodata" / "zones" / "placeholder", "");
    WriteShapefile((common / "VIZ4" / "geodata" / "zones" / "z").string(), SHPT_POLYGON,
                   {TTestShape{{Square(-80, 30)}}}, {"FULLNAME"}, {{"US Hwy 1"}});
    const char *oldDirs = std::getenv("XDG_DATA_DIRS");
    // The text is copied because setenv may invalidate the pointer returned by getenv. Afterwards
    // oldDirs only tells whether the variable was set.
    const std::string saved = oldDirs ? oldDirs : "";
    setenv("XDG_DATA_DIRS", common.c_str(), 1);
    fs::create_directories(data_.Data() / "geodata" / "zones");
    TMapShapefile z;
    LoadMapShapefile(z, (data_.Data() / "geodata" / "zones" / "z.shp").string(), 1);
    // The environment belongs to the whole process, so it is put back before the checks: a failing
    // ASSERT returns at once and would skip this. A variable that was unset is removed again, as
    // an empty one is not the same.
    if (oldDirs)
        setenv("XDG_DATA_DIRS", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_DIRS");
    // All three files must arrive, because the shapes need the .shp with its .shx and the names
    // need the .dbf.
    for (const char *ext : {".shp", ".shx", ".dbf"})
        EXPECT_TRUE(fs::exists(data_.Data() / "geodata" / "zones" / (std::string("z") + ext))) << ext;
    ASSERT_EQ(z.shapes.size(), 1u);
    EXPECT_EQ(z.DBFString, std::vector<std::string>{"US Hwy 1"});
}

TEST_F(ShapefileFiles, NameColumnsByMode) {
    const std::string base = Base("roads");
    WriteShapefile(base, SHPT_ARC,
                   {TTestShape{{{{0, 0}, {1, 1}}}}, TTestShape{{{{1, 1}, {2, 2}}}}, TTestShape{{{{2, 2}, {3, 3}}}}},
                   {"RTTYP", "FULLNAME"}, {{"U", "US Hwy 287 Alt"}, {"I", "I- 95"}, {"M", "Hov Lane"}});
    TMapShapefile s;
    // A value put in beforehand tells "left alone" apart from "cleared", which an empty list could
    // not.
    s.DBFString2 = {"kept"};
    LoadMapShapefile(s, base + ".shp", 1);
    // FULLNAME is the second column here, so it must have been found by its name and not by its
    // position.
    EXPECT_EQ(s.DBFString, (std::vector<std::string>{"US Hwy 287 Alt", "I- 95", "Hov Lane"}));
    EXPECT_EQ(s.DBFString2, std::vector<std::string>{"kept"}); // mode 1 leaves the abbreviations
    LoadMapShapefile(s, base + ".shp", 2);
    // Mode 2 fills both lists and replaces the old entry. A road without an abbreviation keeps an
    // empty string, so the list stays in step with the shapes.
    EXPECT_EQ(s.DBFString2, (std::vector<std::string>{"287A", "95", ""}));
    LoadMapShapefile(s, base + ".shp", 0);
    EXPECT_TRUE(s.DBFString.empty());
}

TEST(RoadNames, Abbreviations) {
    // Alt, Byp and Nb add their first letter to the number, while Spur and Bus add nothing. Hov
    // gives an empty result even after a number. A name without a number is cut to four
    // characters, and the capital A in MAin is part of the expected result.
    const std::pair<const char *, const char *> cases[] = {
        {"I- 95", "95"},         {"US Hwy 287 Alt", "287A"}, {"State Hwy 71 Spur", "71"}, {"FM 1960", "1960"},
        {"US Hwy 50 Bus", "50"}, {"Hov Lane", ""},           {"I- 95 Hov", ""},           {"State Rte 9 Byp", "9B"},
        {"Loop 410", "410"},     {"Main St", "MAin"},        {"US Hwy 1 Nb", "1N"},       {"", ""},
    };
    for (const auto &[full, abbreviation] : cases)
        EXPECT_EQ(gis::AbbreviateRoadName(full), abbreviation) << full;
}

// ---------------------------------------------------------------------------------------------
// The access flag

TEST(ShapefileAccess, BusyFlagTimesOutAndIsReleased) {
    ASSERT_FALSE(ShapefileAccessBusy);
    {
        gis::TShapefileAccess held;
        ASSERT_TRUE(held.Held());
        const auto start = std::chrono::steady_clock::now();
        // The flag does not know its owner: even the thread that holds it waits the full 120 ms
        // and is then refused.
        EXPECT_FALSE(WaitForShapefileAccess(120));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
        TMapShapefile s;
        // A load that cannot get the flag gives up and leaves the record empty and not ready, so
        // callers must look at ready.
        LoadMapShapefile(s, gistest::BlockGroupsShp(), 0);
        EXPECT_FALSE(s.ready);
        EXPECT_TRUE(s.shapes.empty());
    }
    EXPECT_FALSE(ShapefileAccessBusy);
    // A wait of 0 still succeeds when the flag is free. No guard object is involved here, so the
    // flag is cleared by hand for the tests that follow.
    EXPECT_TRUE(WaitForShapefileAccess(0));
    ShapefileAccessBusy = false;
}

TEST(ShapefileAccess, ReadersNeverOverlap) {
    // Counts the threads that hold the access right now, and the highest such count seen so far.
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                gis::TShapefileAccess access(4000);
                // A thread that timed out skips the round without touching the counters, as it may
                // not count as a reader.
                if (!access.Held())
                    continue;
                const int now = ++inside;
                int seen = most.load();
                // A failed exchange loads the current maximum into seen, so the loop ends once the
                // value is stored or another thread has stored one at least as high.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Giving up the processor while holding the access makes an overlap more likely to
                // show, if one is possible.
                std::this_thread::yield();
                // The count must drop before the access is released at the end of the loop body;
                // otherwise the next reader could rightly enter and still be counted as a second
                // one.
                --inside;
            }
        });
    for (auto &t : threads)
        t.join();
    // A value of 2 or more would mean an overlap, and 0 would mean that no thread ever got in.
    EXPECT_EQ(most.load(), 1);
    EXPECT_FALSE(ShapefileAccessBusy);
}

// ---------------------------------------------------------------------------------------------
// The zone under a point

class ZoneLookup : public ::testing::Test {
protected:
    struct Layer {
        std::string code;
        bool drawing;
        TMapShapefile shapes;
    };
    void SetUp() override {
        // Stands in for the map's layer list. A visitor that returns true has found its layer and
        // ends the walk, so the order of AddLayer calls decides which layer wins.
        gis::ForEachZoneLayer = [this](const gis::TZoneLayerVisitor &visit) {
            for (const Layer &l : layers_)
                if (visit(l.code, l.drawing, l.shapes))
                    return;
        };
    }
    // The hook captures this fixture, so it must not outlive it.
    void TearDown() override { gis::ForEachZoneLayer = nullptr; }
    void AddLayer(const std::string &code, bool drawing, std::vector<std::vector<glm::vec2>> rings) {
        Layer &l = layers_.emplace_back();
        l.code = code;
        l.drawing = drawing;
        TMapShapefileShape &shape = l.shapes.shapes.emplace_back();
        shape.extents = TFloatRect{180, -90, -180, 90};
        for (const auto &ring : rings) {
            // The vertex count before the ring is added is the index where the ring starts: two
            // rings of five points give the parts 0 and 5.
            shape.parts.push_back(static_cast<int32_t>(shape.vertices.size()));
            for (const glm::vec2 &p : ring) {
                shape.vertices.push_back(p);
                shape.extents.Left = std::min(shape.extents.Left, p.x);
                shape.extents.Right = std::max(shape.extents.Right, p.x);
                shape.extents.Bottom = std::min(shape.extents.Bottom, p.y);
                shape.extents.Top = std::max(shape.extents.Top, p.y);
            }
        }
        shape.partCount = static_cast<int32_t>(shape.parts.size());
    }
    static std::vector<glm::vec2> Box(float l, float b, float r, float t) {
        return {{l, b}, {r, b}, {r, t}, {l, t}, {l, b}};
    }
    // Appending to a deque leaves existing elements where they are, so references to earlier
    // layers stay valid.
    std::deque<Layer> layers_;
};

TEST_F(ZoneLookup, FirstDrawingLayerHoldingThePoint) {
    EXPECT_EQ(GetActiveZoneAtPoint(-95, 35), "");
    AddLayer("", true, {Box(-100, 30, -90, 40)});       // no zone code
    AddLayer("KSZ01", false, {Box(-100, 30, -90, 40)}); // draws nothing now
    AddLayer("OKZ02", true, {Box(-100, 30, -90, 40), Box(-97, 33, -93, 37)});
    AddLayer("TXZ03", true, {Box(-100, 30, -90, 40)});
    // The point lies in both rings of OKZ02. If the inner ring were taken as a hole, the answer
    // would be TXZ03.
    EXPECT_EQ(GetActiveZoneAtPoint(-95, 35), "OKZ02");  // inside the inner ring too
    EXPECT_EQ(GetActiveZoneAtPoint(-100, 35), "OKZ02"); // on the west edge
    EXPECT_EQ(GetActiveZoneAtPoint(-95, 30), "OKZ02");  // on the south edge
    EXPECT_EQ(GetActiveZoneAtPoint(-90, 40), "OKZ02");  // on a corner
    EXPECT_EQ(GetActiveZoneAtPoint(-89.99f, 35), "");
    gis::ForEachZoneLayer = nullptr;
    EXPECT_EQ(GetActiveZoneAtPoint(-95, 35), "");
}

TEST(ZonePoint, EveryPartIsARingOfItsOwn) {
    TMapShapefileShape shape;
    // The rings do not repeat their first corner here, unlike those from Box, so the edge from the
    // last corner back to the first is implied.
    shape.vertices = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {3, 1}, {3, 3}, {1, 3}};
    shape.parts = {0, 4};
    shape.partCount = 2;
    // The point (2, 2) lies inside both squares, and (4, 2) lies on the right edge of the outer
    // one, which counts as inside.
    EXPECT_TRUE(gis::PointInShape(shape, 2, 2));
    EXPECT_TRUE(gis::PointInShape(shape, 0.5f, 0.5f));
    EXPECT_TRUE(gis::PointInShape(shape, 4, 2));
    EXPECT_FALSE(gis::PointInShape(shape, 5, 2));
    // Part starts beyond the vertices are kept inside them.
    shape.parts = {0, 99};
    EXPECT_TRUE(gis::PointInShape(shape, 0.5f, 0.5f));
    // A negative start is moved up to the first vertex. partCount is still 2 while parts has one
    // entry, so this also covers a count larger than the list.
    shape.parts = {-5};
    EXPECT_TRUE(gis::PointInShape(shape, 0.5f, 0.5f));
}

} // namespace
