// The hurricane centre's shapefiles: small cone, coastal watch/warning and outlook shapefiles written
// with shapelib (and zipped like the centre's archives) read into the object sets with their styles,
// the outlook's chance classes and points, the shared shapefile access, and the products loader's
// pass over the storms of the index.
#include "hazards/tropical_products.h"

#include "gis/road_test_support.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "tropical_test_support.h"

namespace {

namespace fs = std::filesystem;
using gistest::TTestShape;

// A small square ring and a short line near a point.
TTestShape Ring(double lon, double lat) {
    // The first vertex is repeated as the fifth because a polygon ring in a shapefile has to end
    // where it starts.
    return {{{{lon, lat}, {lon + 1, lat}, {lon + 1, lat + 1}, {lon, lat + 1}, {lon, lat}}}};
}
TTestShape Segment(double lon, double lat) {
    return {{{{lon, lat}, {lon + 0.5, lat + 0.5}}}};
}
TTestShape Point(double lon, double lat) {
    return {{{{lon, lat}}}};
}
// Still written as a record of its own, so it uses up a table row. Tests put it beside normal
// shapes to show which readers keep a slot for it and which drop it.
const TTestShape NoVertices{};

// The coastal segments' table: the TCWW code is the eighth column.
const std::vector<std::string> WatchColumns{"STORMNAME", "STORMTYPE", "ADVDATE", "ADVISNUM",
                                            "STORMNUM",  "FCSTPRD",   "BASIN",   "TCWW"};
// Only the code varies between rows, so any difference in the style of two segments comes from
// that column.
std::vector<std::string> WatchRow(const std::string &code) {
    return {"IAN", "HU", "0500 PM EDT", "24", "9", "120", "al", code};
}
// The outlook's table: the chance is the fifth column.
const std::vector<std::string> OutlookColumns{"BASIN", "AREA", "PROB2DAY", "RISK2DAY", "PROB7DAY"};
// The two-day chance stays at 10% in every row. A reader that took PROB2DAY in place of PROB7DAY
// would give the same low chance everywhere and fail the class and point checks.
std::vector<std::string> OutlookRow(const std::string &chance) {
    return {"Atlantic", "1", "10%", "Low", chance};
}

// A storm of the hurricane centre, which publishes its 5-day archive.
TTropicalSystem Storm(uint8_t number) {
    // Basin L, the number and the year of the report time together form the identifier, so
    // Storm(9) is al092022, the name its archive must carry.
    TTropicalSystem s;
    s.NHC = true;
    s.StormID = number;
    s.Basin = 'L';
    s.ReportTime = core::EncodeDateTime(2022, 9, 28, 12, 0);
    return s;
}

// The object sets, their settings records and the tropical lists are globals that outlive a test,
// so they are cleared both before and after each one. Tests then either call a single reader and
// look at the work array, or run the whole loader pass and look at the render array.
class NHCShapefiles : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        tropicaltest::ResetTropicalState();
        for (TThreadSafeVectorObjects *set : {&NHCConeObjects, &NHCWatchWarningObjects, &GTWOObjects})
            set->Free();
        // The objects point into these settings records, so the sets are freed first and no object
        // is left referring to a blanked style.
        NHCConeSettings = {};
        NHCWatchWarningSettings = {};
        GTWOSettings = {};
    }
    // Returns the path with .shp, while Zip takes the bare name. Called without columns it leaves
    // the shapefile without a table, which the cone reader accepts and the watch/warning reader
    // does not.
    std::string Shapefile(const std::string &name, int type, const std::vector<TTestShape> &shapes,
                          const std::vector<std::string> &columns = {},
                          const std::vector<std::vector<std::string>> &rows = {}) {
        const std::string base = (data_.Root() / "scratch" / name).string();
        gistest::WriteShapefile(base, type, shapes, columns, rows);
        return base + ".shp";
    }
    // Zips the three files of each shapefile (named without extension) into the archive.
    void Zip(const std::string &archive, const std::vector<std::string> &names) {
        std::vector<std::pair<std::string, std::string>> members;
        // A file that does not exist is passed over, so a cone shapefile written without a table
        // goes into the archive without a .dbf.
        for (const std::string &name : names)
            for (const char *ext : {".shp", ".shx", ".dbf"})
                if (fs::exists(data_.Root() / "scratch" / (name + ext)))
                    members.emplace_back(name + ext, gistest::ReadText(data_.Root() / "scratch" / (name + ext)));
        // The archive's folder has to exist before the zip is written; for the second archive in
        // the same folder this does nothing.
        fs::create_directories(fs::path(archive).parent_path());
        roadtest::MakeZip(archive, members);
    }
    // What a reader has added so far, before it is handed over for drawing. The pointer is
    // followed unchecked, so the tests call Initialize on a set before looking here.
    static const TVectorObjectArray &Work(const TThreadSafeVectorObjects &set) { return *set.PWorkVecArr; }
    // Counts what the renderer would draw. The render array may not exist yet, which counts as
    // zero objects.
    static size_t Rendered(const TThreadSafeVectorObjects &set) {
        return set.PRenderVecArr ? set.PRenderVecArr->size() : 0;
    }

    // As a member it is created before SetUp and removed after TearDown, so the folder is there
    // for the whole test, both resets included.
    gistest::TempDataFolder data_;
};

TEST_F(NHCShapefiles, ConeShapesBecomePolygonsOfTheConeStyle) {
    const std::string shp = Shapefile("al092022_5day_pgn", SHPT_POLYGON, {Ring(-82, 26), NoVertices, Ring(-80, 30)});
    NHCConeObjects.Initialize();
    LoadNHCConePolygons(shp);
    ASSERT_EQ(Work(NHCConeObjects).size(), 3u) << "a shape without vertices gives an empty object";
    // The loop also covers the object of the shape without vertices, which gets the cone style
    // like the other two.
    for (const TVectorObject &o : Work(NHCConeObjects))
        EXPECT_EQ(o.PSettingsObject, &NHCConeSettings);
    EXPECT_EQ(NHCConeSettings.Name, "NHCConeSettings");
    EXPECT_EQ(NHCConeSettings.ShapeType, VectorShapeOutlinedPolygon);
    EXPECT_EQ(NHCConeSettings.LineStyleName, "NHCCone");
    EXPECT_EQ(NHCConeSettings.PolygonStyleName, "NHCCone");
}

TEST_F(NHCShapefiles, CoastalSegmentsTakeTheStyleOfTheirCode) {
    // One code for each segment, in the same order. The blank one must come out as a tropical
    // storm watch, and the last HWR belongs to the segment without vertices, so it must not show
    // up in the result.
    const std::vector<std::string> codes{"TWA", "", "HWR", "TWR", "HWA", "HWR"};
    std::vector<std::vector<std::string>> rows;
    for (const std::string &c : codes)
        rows.push_back(WatchRow(c));
    const std::string shp = Shapefile(
        "al092022_ww_wwlin", SHPT_ARC,
        {Segment(-82, 26), Segment(-82, 27), Segment(-82, 28), Segment(-82, 29), Segment(-82, 30), NoVertices},
        WatchColumns, rows);
    NHCWatchWarningObjects.Initialize();
    LoadNHCWatchWarningLines(shp);
    const std::vector<TNHCWatchWarningType> expected{nwwTSWatch, nwwTSWatch, nwwHurWarn, nwwTSWarn, nwwHurWatch};
    const TVectorObjectArray &work = Work(NHCWatchWarningObjects);
    ASSERT_EQ(work.size(), expected.size()) << "the segment without vertices gives nothing";
    // Object i can be compared with code i only because the dropped segment is the last one;
    // placed earlier, it would shift every later object by one.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(work[i].PSettingsObject, &NHCWatchWarningSettings[size_t(expected[i])]) << codes[i];
    EXPECT_EQ(NHCWatchWarningSettings[nwwTSWatch].Name, "NHCTSWatchSettings");
    EXPECT_EQ(NHCWatchWarningSettings[nwwTSWatch].LineStyleName, "NHCTSWatch");
    EXPECT_EQ(NHCWatchWarningSettings[nwwHurWarn].Name, "NHCHurWarnSettings");
    EXPECT_EQ(NHCWatchWarningSettings[nwwHurWarn].ShapeType, VectorShapeLines);
}

TEST_F(NHCShapefiles, OutlookChanceClasses) {
    // The cases sit on both sides of each limit: up to 39 is class 0, 40 to 60 is class 1, and
    // from 61 on class 2.
    struct Case {
        int32_t percent, chanceClass;
    } cases[] = {{0, 0}, {39, 0}, {40, 1}, {60, 1}, {61, 2}, {100, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(GTWOChanceClass(c.percent), c.chanceClass) << c.percent;

    // Areas fill one slot a shape; the lines follow them.
    const std::vector<std::string> chances{"39%", "40%", "60%", "61%", "N/A", "50%"};
    std::vector<std::vector<std::string>> rows;
    for (const std::string &c : chances)
        rows.push_back(OutlookRow(c));
    const std::string areas = Shapefile(
        "gtwo_areas_202209281200", SHPT_POLYGON,
        {Ring(-50, 10), Ring(-45, 12), Ring(-40, 14), Ring(-35, 16), Ring(-30, 18), NoVertices}, OutlookColumns, rows);
    const std::string lines = Shapefile("gtwo_lines_202209281200", SHPT_ARC, {Segment(-60, 20), Segment(-55, 22)},
                                        OutlookColumns, {OutlookRow("61%"), OutlookRow("abc")});
    GTWOObjects.Initialize();
    // The order of the two calls fixes the slots: six areas take 0 to 5, then the lines take 6
    // (61%, class 2) and 7 (abc, no style).
    LoadGTWOAreas(areas);
    LoadGTWOLines(lines);
    const TVectorObjectSettings *none = nullptr;
    const std::vector<const TVectorObjectSettings *> expected{
        &GTWOSettings[0], &GTWOSettings[1], &GTWOSettings[1], &GTWOSettings[2], none, none, &GTWOSettings[2], none};
    const TVectorObjectArray &work = Work(GTWOObjects);
    ASSERT_EQ(work.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(work[i].PSettingsObject, expected[i]) << "slot " << i;
    EXPECT_EQ(GTWOSettings[1].Name, "GTwoSettings1");
    EXPECT_EQ(GTWOSettings[1].PolygonStyleName, "GTwo1");
    // Class 2 was used by an area and then by a line, and its shape type must still be the polygon
    // one after the lines are read.
    EXPECT_EQ(GTWOSettings[2].ShapeType, VectorShapeOutlinedPolygon) << "areas and lines share one record";
}

TEST_F(NHCShapefiles, OutlookPointsWithAChance) {
    const std::string points =
        Shapefile("gtwo_points_202209281200", SHPT_POINT, {Point(-45.5, 12.25), Point(-30, 15), Point(-20, 10)},
                  OutlookColumns, {OutlookRow("30%"), OutlookRow("N/A"), OutlookRow("75")});
    LoadGTWOPoints(points);
    const auto read = GTWOPoints.Snapshot();
    // The point with N/A is left out rather than kept with a zero chance, so entry 1 is the third
    // shape. Its chance of 75 is written without a percent sign and still reads as a number.
    ASSERT_EQ(read->size(), 2u);
    EXPECT_DOUBLE_EQ((*read)[0].X, -45.5);
    EXPECT_DOUBLE_EQ((*read)[0].Y, 12.25);
    EXPECT_DOUBLE_EQ((*read)[0].Z, 30);
    EXPECT_DOUBLE_EQ((*read)[1].Z, 75);
}

TEST_F(NHCShapefiles, AFileThatDoesNotOpenReadsNothing) {
    const std::string lines = Shapefile("no_table_wwlin", SHPT_ARC, {Segment(-82, 26)});
    NHCWatchWarningObjects.Initialize();
    LoadNHCWatchWarningLines(lines); // the table is missing
    EXPECT_TRUE(Work(NHCWatchWarningObjects).empty());
    NHCConeObjects.Initialize();
    LoadNHCConePolygons((data_.Root() / "missing.shp").string());
    EXPECT_TRUE(Work(NHCConeObjects).empty());
    // The same file that gave no coastal lines now gives one object, so the earlier refusal came
    // from the absent table and not from the shapes. The cone reader does not insist on polygons
    // either.
    LoadNHCConePolygons(lines); // the cone needs no table
    EXPECT_EQ(Work(NHCConeObjects).size(), 1u);
    // With no time to wait this succeeds only if the access is free at once, so a reader that kept
    // it after a failed open would show here.
    EXPECT_TRUE(WaitForShapefileAccess(0)) << "every reader gives the access back";
    // The successful wait above took the access itself, and no guard object gives it back, so the
    // flag is cleared by hand for the readers that follow.
    ShapefileAccessBusy = false;
}

TEST_F(NHCShapefiles, AShapefileHeldByAnotherReaderIsSkippedAfterFourSeconds) {
    const std::string shp = Shapefile("held_pgn", SHPT_POLYGON, {Ring(-82, 26)});
    NHCConeObjects.Initialize();
    {
        // Holds the access until the closing brace. The reader is called on this same thread and
        // is still refused, so holding the access does not let its own thread in a second time.
        gis::TShapefileAccess other;
        // Without this check, a guard that failed to get the access would make the test blame the
        // reader.
        ASSERT_TRUE(other.Held());
        LoadNHCConePolygons(shp);
        EXPECT_TRUE(Work(NHCConeObjects).empty());
    }
    LoadNHCConePolygons(shp);
    EXPECT_EQ(Work(NHCConeObjects).size(), 1u);
}

TEST_F(NHCShapefiles, TheLoaderPassBuildsTheSetsOfTheStormsFromTheirArchives) {
    // Storm 9 has one cone shape and two coastal segments, storm 10 two cone shapes and three segments;
    // storm 11 has no archive.
    Shapefile("al092022-024_5day_pgn", SHPT_POLYGON, {Ring(-82, 26)});
    Shapefile("al092022-024_ww_wwlin", SHPT_ARC, {Segment(-82, 26), Segment(-82, 27)}, WatchColumns,
              {WatchRow("HWR"), WatchRow("TWR")});
    // The counts differ from storm 9's on purpose: cones are 1 and 2, segments 2 and 3, so each
    // total below tells which storms went into it.
    Shapefile("al102022-003_5day_pgn", SHPT_POLYGON, {Ring(-60, 20), Ring(-58, 22)});
    Shapefile("al102022-003_ww_wwlin", SHPT_ARC, {Segment(-61, 16), Segment(-62, 17), Segment(-63, 18)}, WatchColumns,
              {WatchRow("TWA"), WatchRow("TWA"), WatchRow("TWR")});
    Zip(DataFolder + "Tropical/5day_al092022.zip", {"al092022-024_5day_pgn", "al092022-024_ww_wwlin"});
    Zip(DataFolder + "Tropical/5day_al102022.zip", {"al102022-003_5day_pgn", "al102022-003_ww_wwlin"});
    Shapefile("gtwo_areas_202209281200", SHPT_POLYGON, {Ring(-40, 12), Ring(-30, 14)}, OutlookColumns,
              {OutlookRow("20%"), OutlookRow("70%")});
    Shapefile("gtwo_lines_202209281200", SHPT_ARC, {Segment(-40, 12)}, OutlookColumns, {OutlookRow("20%")});
    Shapefile("gtwo_points_202209281200", SHPT_POINT, {Point(-40, 12), Point(-30, 14)}, OutlookColumns,
              {OutlookRow("20%"), OutlookRow("N/A")});
    Zip(DataFolder + "Tropical/GTwo.zip",
        {"gtwo_areas_202209281200", "gtwo_lines_202209281200", "gtwo_points_202209281200"});
    // The place in this list is what the filter refers to: storm 9 is 0, storm 10 is 1 and storm
    // 11 is 2.
    TropicalSystems.Publish({Storm(9), Storm(10), Storm(11)});

    // Switched off, nothing is built.
    LoadNHCShapefileProducts();
    EXPECT_EQ(Rendered(NHCConeObjects) + Rendered(NHCWatchWarningObjects) + Rendered(GTWOObjects), 0u);

    ProductsStatus.tropicalNHCForecastConeOn = true;
    ProductsStatus.tropicalWatchesWarningsOn = true;
    ProductsStatus.tropicalFormationProbsOn = true;
    // An index into the published list, not a storm number, so this selects storm 9.
    TropicalSelectedSystemFilter = 0;
    LoadNHCShapefileProducts();
    EXPECT_EQ(Rendered(NHCConeObjects), 1u) << "only the selected storm's cone";
    // The filter narrows the cones but not the coastal segments, hence 2 + 3.
    EXPECT_EQ(Rendered(NHCWatchWarningObjects), 5u) << "the segments of both storms";
    // The pass unpacks an archive into a folder of the same name, here also for the storm that is
    // not selected, since its segments are needed.
    EXPECT_TRUE(fs::exists(DataFolder + "Tropical/5day_al102022/al102022-003_ww_wwlin.dbf"));
    // Two areas and one line. The points are kept in their own list, where the N/A one is dropped
    // and one remains.
    EXPECT_EQ(Rendered(GTWOObjects), 3u);
    EXPECT_EQ(GTWOPoints.Size(), 1u);

    // A set that holds objects is left alone; emptied (new data), it is built again for the filter.
    TropicalSelectedSystemFilter = -1;
    // The filter now lets every storm through, but the cone set still holds storm 9's shape, so
    // this pass does not rebuild it.
    LoadNHCShapefileProducts();
    EXPECT_EQ(Rendered(NHCConeObjects), 1u);
    // Emptying the render array is what makes the next pass build the set again: 1 + 2 cones, with
    // nothing from storm 11.
    NHCConeObjects.FreeRenderObjects();
    LoadNHCShapefileProducts();
    EXPECT_EQ(Rendered(NHCConeObjects), 3u);

    // Without the outlook archive the points go and the set stays empty for the next pass.
    fs::remove(DataFolder + "Tropical/GTwo.zip");
    // The set must be emptied first, or the pass would leave the old areas and lines in place. The
    // points are not touched here, so their removal is the work of the pass.
    GTWOObjects.FreeRenderObjects();
    LoadNHCShapefileProducts();
    EXPECT_EQ(Rendered(GTWOObjects), 0u);
    EXPECT_EQ(GTWOPoints.Size(), 0u);
}

} // namespace
