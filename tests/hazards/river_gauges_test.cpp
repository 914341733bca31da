// River gauges: the national AHPS tables (written in the public layout: identifier in column 0,
// latitude 3, longitude 4, stage 7, time 8, action and flood stages 10/11 or 11/12, flow 19) with
// their categories, icons and hover texts, and the loader against a loopback AHPS host on a fake clock.
#include "hazards/river_gauges.h"

#include "core/globals_files.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "support/fake_clock.h"
#include "support/loader_lines.h"
#include "support/loopback_http.h"

#include <QProcess>

#include <shapefil.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct TGauge {
    std::string id;
    double lon, lat;
    std::string stage, action, flood, flow;
    std::string units = {}, secondUnits = {}; // the "Units" and "SecUnit" columns; empty: left blank
};

const std::vector<std::string> ObsColumns = {
    "GaugeLID",  "Status",     "Location", "Latitude", "Longitude", "Waterbody", "State",
    "Observed",  "ObsTime",    "Units",    "Action",   "Flood",     "Moderate",  "Major",
    "LowThresh", "LowThreshU", "WFO",      "HDatum",   "PEDTS",     "SecValue",  "SecUnit"};
const std::vector<std::string> FcstColumns = {"GaugeLID",   "Status", "Location", "Latitude", "Longitude",
                                              "Waterbody",  "State",  "Forecast", "FcstTime", "Units",
                                              "FcstIssunc", "Action", "Flood",    "Moderate", "Major"};

// <base>.shp/.shx/.dbf of point gauges in the observed or the forecast layout.
void WriteGaugeTable(const std::string &base, const std::vector<TGauge> &gauges, bool forecast) {
    std::vector<gistest::TTestShape> shapes;
    std::vector<std::vector<std::string>> rows;
    for (const TGauge &g : gauges) {
        shapes.push_back({{{{g.lon, g.lat}}}});
        std::vector<std::string> row(forecast ? FcstColumns.size() : ObsColumns.size());
        row[0] = g.id;
        row[3] = std::to_string(g.lat);
        row[4] = std::to_string(g.lon);
        row[7] = g.stage;
        row[8] = "2026-12-15 18:00:00"; // as the national tables write their times
        row[9] = g.units;
        row[forecast ? 11 : 10] = g.action;
        row[forecast ? 12 : 11] = g.flood;
        if (!forecast) {
            row[19] = g.flow;
            row[20] = g.secondUnits;
        }
        rows.push_back(row);
    }
    gistest::WriteShapefile(base, SHPT_POINT, shapes, forecast ? FcstColumns : ObsColumns, rows);
}

class RiverGaugeFiles : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    fs::path scratch = data.Root() / "scratch";
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;

    void SetUp() override {
        fs::create_directories(data.Data() / "Text");
        fs::create_directories(scratch);
        ClearLists();
    }
    void TearDown() override {
        hazards::FreeHydroProductLoader();
        ClearLists();
        ProductsStatus = savedStatus;
    }
    static void ClearLists() {
        RiverGaugesNew = false;
        RiverGaugesReload = false;
        RiverGaugesWork.clear();
        RiverGauges.clear();
    }
    // The gzipped tar the river host serves for a choice, with the table under its national name.
    // damage, when given, changes the table's bytes before they are packed.
    std::string Archive(const std::vector<TGauge> &gauges, int index,
                        const std::function<void(std::string &)> &damage = {}) {
        const std::string name = index == 0 ? "national_shapefile_obs" : "national_shapefile_fcst_f048";
        const fs::path folder = scratch / "served";
        fs::remove_all(folder);
        fs::create_directories(folder);
        WriteGaugeTable((folder / name).string(), gauges, index > 0);
        if (damage) {
            std::string table = gistest::ReadText(folder / (name + ".dbf"));
            damage(table);
            gistest::WriteText(folder / (name + ".dbf"), table);
        }
        QProcess tar;
        tar.start("tar", {"-czf", QString::fromStdString((scratch / "served.tgz").string()), "-C",
                          QString::fromStdString(folder.string()), QString::fromStdString(name + ".shp"),
                          QString::fromStdString(name + ".shx"), QString::fromStdString(name + ".dbf")});
        EXPECT_TRUE(tar.waitForFinished(30000) && tar.exitCode() == 0);
        return gistest::ReadText(scratch / "served.tgz");
    }
};

TEST_F(RiverGaugeFiles, CategoriesIconsAndHoverTextsOfTheObservations) {
    const std::string table = (scratch / "obs").string();
    WriteGaugeTable(table,
                    {{"ACTN1", -95, 35, "12.0", "10.0", "14.0", "-999"},
                     {"NORM1", -96, 36, "3.26", "0", "0", "1.5"},
                     {"GONE1", -97, 37, "-999", "10", "14", "2"},
                     {"FLOOD1", -98, 38, "14.0", "10.0", "14.0", "0"}},
                    false);
    ASSERT_TRUE(LoadRiverGaugeTable(table + ".dbf", false));
    EXPECT_TRUE(RiverGaugesNew.load());
    ASSERT_EQ(RiverGaugesWork.size(), 3u) << "the -999 stage leaves no gap";

    struct TCase {
        const char *id;
        uint8_t red, green, blue;
        gpu::Rect rect;
        float offsetX;
        bool nofilter;
        const char *text;
    };
    const TCase cases[] = {
        {"ACTN1",
         255,
         127,
         0,
         {26, 2, 46, 22},
         0,
         true,
         "ACTN1\r\nTime: 2026-12-15 18:00 UTC\r\nObservation: 12.0ft\r\nAction stage: 10.0ft\r\nFlood stage: "
         "14.0ft"},
        {"NORM1",
         0,
         255,
         0,
         {52, 4, 92, 20},
         12,
         false,
         "NORM1\r\nTime: 2026-12-15 18:00 UTC\r\nObservation: 3.3ft\r\nFlow rate: 1.50kcfs"},
        {"FLOOD",
         255,
         0,
         255,
         {0, 0, 24, 24},
         0,
         true,
         "FLOOD\r\nTime: 2026-12-15 18:00 UTC\r\nObservation: 14.0ft\r\nAction stage: 10.0ft\r\nFlood stage: "
         "14.0ft"},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const TCase &c = cases[k];
        const TAHPSObservation &g = RiverGaugesWork[k];
        EXPECT_EQ(g.id, c.id) << "identifiers are cut to five characters";
        EXPECT_EQ(g.color[2], c.red) << c.id;
        EXPECT_EQ(g.color[1], c.green) << c.id;
        EXPECT_EQ(g.color[0], c.blue) << c.id;
        EXPECT_EQ(g.iRect.left, c.rect.left) << c.id;
        EXPECT_EQ(g.iRect.right, c.rect.right) << c.id;
        EXPECT_EQ(g.iRect.bottom, c.rect.bottom) << c.id;
        EXPECT_FLOAT_EQ(g.tSC.x, c.offsetX) << c.id;
        EXPECT_FLOAT_EQ(g.tSC.y, 0) << c.id;
        EXPECT_EQ(g.nofilter, c.nofilter) << c.id << ": only the normal icon hides when zoomed out";
        EXPECT_EQ(hazards::RiverGaugeRolloverText(g), c.text);
    }
    EXPECT_FLOAT_EQ(RiverGaugesWork[0].flow, 0) << "-999 is no flow";
    EXPECT_FLOAT_EQ(RiverGaugesWork[0].x, -95);
    EXPECT_FLOAT_EQ(RiverGaugesWork[0].y, 35);
}

TEST_F(RiverGaugeFiles, ForecastTablesReadTheirOwnColumnsAndShowNoFlow) {
    const std::string table = (scratch / "fcst").string();
    WriteGaugeTable(table, {{"FCST1", -90, 40, "9.0", "8.5", "11", ""}}, true);
    ASSERT_TRUE(LoadRiverGaugeTable(table + ".dbf", true));
    ASSERT_EQ(RiverGaugesWork.size(), 1u);
    EXPECT_EQ(hazards::RiverGaugeRolloverText(RiverGaugesWork[0]),
              "River Forecast for FCST1\r\nValid time: 2026-12-15 18:00 UTC\r\nForecast Height: 9.0ft\r\n"
              "Action stage: 8.5ft\r\nFlood stage: 11.0ft");
    EXPECT_EQ(RiverGaugesWork[0].color[2], 255) << "orange from the action stage";
}

// The national tables give each gauge's unit: a gauge that reports its flow gives its value and its
// action and flood values in kcfs, and its second value is then its stage in feet. Each is shown in
// its own unit and the colour compares values of one unit.
TEST_F(RiverGaugeFiles, EachGaugeIsShownInTheUnitsOfItsTable) {
    const std::string table = (scratch / "obs").string();
    WriteGaugeTable(table,
                    {{"FLOW1", -95, 35, "14.2", "40.0", "60.0", "3.1", "kcfs", "ft"},
                     {"FLOW2", -96, 36, "65.0", "40.0", "60.0", "-999", "kcfs", "ft"},
                     {"STG1", -97, 37, "12.0", "10.0", "14.0", "1.5", "ft", "kcfs"}},
                    false);
    ASSERT_TRUE(LoadRiverGaugeTable(table + ".dbf", false));
    ASSERT_EQ(RiverGaugesWork.size(), 3u);
    EXPECT_EQ(hazards::RiverGaugeRolloverText(RiverGaugesWork[0]),
              "FLOW1\r\nTime: 2026-12-15 18:00 UTC\r\nObservation: 14.2kcfs\r\nAction stage: 40.0kcfs\r\n"
              "Flood stage: 60.0kcfs\r\nStage: 3.1ft");
    EXPECT_EQ(RiverGaugesWork[0].color[1], 255) << "green: 14.2 kcfs is below the action flow";
    EXPECT_EQ(RiverGaugesWork[1].color[0], 255) << "magenta: 65 kcfs is past the flood flow";
    EXPECT_EQ(hazards::RiverGaugeRolloverText(RiverGaugesWork[2]),
              "STG1\r\nTime: 2026-12-15 18:00 UTC\r\nObservation: 12.0ft\r\nAction stage: 10.0ft\r\n"
              "Flood stage: 14.0ft\r\nFlow rate: 1.50kcfs");
    // A forecast of a flow gauge.
    WriteGaugeTable(table, {{"FLOW3", -95, 35, "52.5", "40", "60", "", "kcfs"}}, true);
    ASSERT_TRUE(LoadRiverGaugeTable(table + ".dbf", true));
    ASSERT_EQ(RiverGaugesWork.size(), 1u);
    EXPECT_EQ(hazards::RiverGaugeRolloverText(RiverGaugesWork[0]),
              "River Forecast for FLOW3\r\nValid time: 2026-12-15 18:00 UTC\r\nForecast Height: 52.5kcfs\r\n"
              "Action stage: 40.0kcfs\r\nFlood stage: 60.0kcfs");
}

// Ten whole rows of the national observations table of 2019-03-27 15:30 UTC, as the AHPS host served
// it (tests/hazards/data/README.md). Its heading widens the URL column past 255 characters the way
// long text columns are written (the high byte of the width in the decimals byte), and two of its
// gauges have no reading (an empty "Observed": one not current, one out of service). Expected values
// read off the table with pyshp; the colour follows the table's own "Status" of each gauge.
TEST_F(RiverGaugeFiles, TheNationalObservationsTableReadsAsTheServiceWroteIt) {
    const std::string table =
        std::string(VIZ4_SOURCE_DIR) + "/tests/hazards/data/nwps-gauges/national_shapefile_obs.dbf";
    const TRiverGaugeRead read = ReadRiverGaugeTable(table, false);
    ASSERT_TRUE(read.read);
    EXPECT_TRUE(read.complete) << read.damage;
    EXPECT_EQ(read.damage, "");

    enum TColour { Green, Orange, Magenta };
    struct TRow {
        const char *id;
        float lon, lat;
        const char *status;
        TColour colour;
    };
    const TRow rows[] = {
        {"ABRN1", -95.81268f, 40.392805f, "no_flooding", Green},
        {"AGRI4", -92.925278f, 43.355278f, "no_flooding", Green},
        {"ALFW1", -116.999722f, 48.178889f, "no_flooding", Green},
        {"AUBW1", -122.202778f, 47.3125f, "no_flooding", Green},
        {"BRLI4", -91.091667f, 40.798056f, "major", Magenta},
        {"CROW3", -89.954722f, 43.865833f, "action", Orange},
        {"OMHN1", -95.923221f, 41.259054f, "action", Orange},
        {"SCRM7", -93.3642f, 37.1544f, "low_threshold", Green},
    };
    ASSERT_EQ(read.gauges.size(), std::size(rows)) << "ALDN7 and CHET1 have no reading to show";
    const uint8_t colours[3][3] = {{0, 255, 0}, {255, 127, 0}, {255, 0, 255}}; // red, green, blue
    for (size_t k = 0; k < std::size(rows); ++k) {
        const TAHPSObservation &g = read.gauges[k];
        SCOPED_TRACE(rows[k].id);
        EXPECT_EQ(g.id, rows[k].id);
        EXPECT_FLOAT_EQ(g.x, rows[k].lon);
        EXPECT_FLOAT_EQ(g.y, rows[k].lat);
        EXPECT_EQ(g.color[2], colours[rows[k].colour][0]) << rows[k].status;
        EXPECT_EQ(g.color[1], colours[rows[k].colour][1]) << rows[k].status;
        EXPECT_EQ(g.color[0], colours[rows[k].colour][2]) << rows[k].status;
    }
    // Castle Rock Dam on the Wisconsin River reports its flow, with its stage as the second value;
    // Burlington on the Mississippi its stage, in major flood, with its flow.
    EXPECT_EQ(hazards::RiverGaugeRolloverText(read.gauges[5]),
              "CROW3\r\nTime: 2019-03-27 15:10 UTC\r\nObservation: 28.9kcfs\r\nAction stage: 10.0kcfs\r\n"
              "Flood stage: 30.0kcfs\r\nStage: 853.6ft");
    EXPECT_EQ(hazards::RiverGaugeRolloverText(read.gauges[4]),
              "BRLI4\r\nTime: 2019-03-27 15:00 UTC\r\nObservation: 20.3ft\r\nAction stage: 14.0ft\r\n"
              "Flood stage: 15.0ft\r\nFlow rate: 298.00kcfs");
    EXPECT_EQ(hazards::RiverGaugeRolloverText(read.gauges[1]),
              "AGRI4\r\nTime: 2019-03-27 15:15 UTC\r\nObservation: 1098.9ft\r\nAction stage: 1101.0ft\r\n"
              "Flood stage: 1104.0ft")
        << "a second value of -999 is none";

    // The same widening on the Location column (field 3) instead: the table library would read every
    // column after it from the wrong bytes.
    std::string moved = gistest::ReadText(table);
    moved[32 + 2 * 32 + 17] = moved[32 + 21 * 32 + 17];
    moved[32 + 21 * 32 + 17] = 0;
    gistest::WriteText(scratch / "moved.dbf", moved);
    const TRiverGaugeRead wrong = ReadRiverGaugeTable((scratch / "moved.dbf").string(), false);
    EXPECT_FALSE(wrong.complete);
    EXPECT_EQ(wrong.damage, "the .dbf heading gives rows of 1570 bytes, its 22 fields take 802");
    EXPECT_TRUE(wrong.gauges.empty());
}

TEST_F(RiverGaugeFiles, AMissingTableOrABusyAccessKeepsTheOldGauges) {
    RiverGauges = {TAHPSObservation{}};
    EXPECT_FALSE(LoadRiverGaugeTable((scratch / "none.dbf").string(), false));
    EXPECT_FALSE(RiverGaugesNew.load());

    const std::string table = (scratch / "obs").string();
    WriteGaugeTable(table, {{"A1", -95, 35, "1", "0", "0", "0"}}, false);
    ShapefileAccessBusy = true; // another reader holds the shapefile access beyond the wait
    const bool published = LoadRiverGaugeTable(table + ".dbf", false);
    ShapefileAccessBusy = false;
    EXPECT_FALSE(published);
    EXPECT_FALSE(RiverGaugesNew.load());
    hazards::TakeRiverGauges();
    EXPECT_EQ(RiverGauges.size(), 1u);
}

TEST(RiverGaugeAddresses, ArchivesTablesAndPathsByChoice) {
    const std::string saved = Configuration.serviceHosts.AHPS.load();
    Configuration.serviceHosts.AHPS = "https://ahps.example/";
    // The national tables as the river host (water.noaa.gov) lays them out now.
    EXPECT_EQ(hazards::RiverGaugeURL(0),
              "https://ahps.example/resources/downloads/shapefiles/national_shapefile_obs.tgz");
    EXPECT_EQ(hazards::RiverGaugeURL(2),
              "https://ahps.example/resources/downloads/shapefiles/national_shapefile_fcst_f048.tgz");
    Configuration.serviceHosts.AHPS = saved;
    EXPECT_EQ(hazards::RiverGaugeArchive(3), DataFolder + "Text/RiverObservations3.tgz");
    EXPECT_EQ(hazards::RiverGaugeTablePath(0), DataFolder + "Text/RiverObservations0/national_shapefile_obs.dbf");
    EXPECT_EQ(hazards::RiverGaugeTablePath(4), DataFolder + "Text/RiverObservations4/national_shapefile_fcst_f096.dbf");
}

// The loader against a loopback AHPS host.
class RiverGaugeLoader : public RiverGaugeFiles {
protected:
    testsupport::TFakeClock clock;
    testsupport::TLoopbackServer server;
    std::string savedHost = Configuration.serviceHosts.AHPS.load();
    const std::string obsPath = "/resources/downloads/shapefiles/national_shapefile_obs.tgz";

    void SetUp() override {
        RiverGaugeFiles::SetUp();
        clock.SetLocal(NowLocal());
        clock.Install();
        Configuration.serviceHosts.AHPS = server.URL("");
        ProductsStatus.NWSRiverObservationsOn = true;
        ProductsStatus.NWSRiverObservationsIdx = 0;
    }
    void TearDown() override {
        RiverGaugeFiles::TearDown();
        Configuration.serviceHosts.AHPS = savedHost;
    }
    std::time_t UnixNow() const { return static_cast<std::time_t>(core::DateTimeToUnix(NowUTC())); }
    // "hh:mm:ss UTC" of the fake clock.
    std::string ClockText() const {
        const core::TDateTimeParts p = core::DecodeDateTime(clock.UTC());
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d UTC", p.Hour, p.Minute, p.Second);
        return text;
    }
    std::vector<std::string> TakenIds() {
        hazards::TakeRiverGauges();
        std::vector<std::string> ids;
        for (const TAHPSObservation &g : RiverGauges)
            ids.push_back(g.id);
        return ids;
    }
};

TEST_F(RiverGaugeLoader, ANewTableThatArrivesWhileTheListWaitsIsReadByTheNextPass) {
    server.ServeFile(obsPath,
                     {.Body = Archive({{"OLD1", -95, 35, "1", "0", "0", "0"}}, 0), .LastModified = UnixNow() - 3600});
    hazards::RunHydroProductPass();
    EXPECT_TRUE(fs::is_regular_file(hazards::RiverGaugeArchive(0)));
    EXPECT_EQ(TakenIds(), std::vector<std::string>{"OLD1"});

    // A pass that read the previous table publishes a list the renderer has not taken yet ...
    server.ServeFile(obsPath,
                     {.Body = Archive({{"MID1", -95, 35, "1", "0", "0", "0"}}, 0), .LastModified = UnixNow() - 1800});
    clock.Advance(11 * 60);
    RiverGaugesReload = true;
    hazards::RunHydroProductPass();
    ASSERT_EQ(server.RequestsTo(obsPath).size(), 2u);
    ASSERT_TRUE(RiverGaugesNew.load());
    // ... and while it waits a newer archive comes: it is downloaded but its table waits too.
    server.ServeFile(obsPath,
                     {.Body = Archive({{"NEW1", -95, 35, "1", "0", "0", "0"}}, 0), .LastModified = UnixNow() - 60});
    clock.Advance(11 * 60);
    hazards::RunHydroProductPass();
    ASSERT_EQ(server.RequestsTo(obsPath).size(), 3u);
    EXPECT_TRUE(RiverGaugesReload.load()) << "the request stays until a table was read";
    EXPECT_EQ(TakenIds(), std::vector<std::string>{"MID1"});

    clock.Advance(60);
    hazards::RunHydroProductPass();
    EXPECT_EQ(server.RequestsTo(obsPath).size(), 3u) << "checked a minute ago";
    EXPECT_EQ(TakenIds(), std::vector<std::string>{"NEW1"});
    EXPECT_FALSE(RiverGaugesReload.load());
}

TEST_F(RiverGaugeLoader, ArchivesAreFetchedAtMostEveryFewMinutes) {
    // The archive takes the server's time as its own: a minute old.
    server.ServeFile(obsPath,
                     {.Body = Archive({{"A1", -95, 35, "1", "0", "0", "0"}}, 0), .LastModified = UnixNow() - 60});
    hazards::RunHydroProductPass();
    clock.Advance(4 * 60);
    hazards::RunHydroProductPass();
    EXPECT_EQ(server.RequestsTo(obsPath).size(), 1u) << "checked 4 minutes ago";
    clock.Advance(2 * 60);
    hazards::RunHydroProductPass();
    EXPECT_EQ(server.RequestsTo(obsPath).size(), 1u) << "checked 6 minutes ago, but the archive is 7 minutes old";
    clock.Advance(5 * 60);
    hazards::RunHydroProductPass();
    ASSERT_EQ(server.RequestsTo(obsPath).size(), 2u);
    EXPECT_FALSE(server.RequestsTo(obsPath)[1].Header("If-Modified-Since").empty());
}

TEST_F(RiverGaugeLoader, ChoosingAnotherDayEmptiesTheListAndReadsItsTable) {
    const std::string fcst = "/resources/downloads/shapefiles/national_shapefile_fcst_f048.tgz";
    server.ServeFile(fcst,
                     {.Body = Archive({{"DAY2", -95, 35, "1", "0", "0", ""}}, 2), .LastModified = UnixNow() - 3600});
    RiverGauges = {TAHPSObservation{}};
    ProductsStatus.NWSRiverObservationsIdx = 2;
    hazards::ReloadRiverGauges();
    EXPECT_TRUE(RiverGauges.empty());
    ASSERT_TRUE(testsupport::WaitUntil([] { return RiverGaugesNew.load(); }));
    const std::vector<std::string> ids = TakenIds();
    EXPECT_EQ(ids, std::vector<std::string>{"DAY2"});
    EXPECT_TRUE(RiverGauges[0].forecast);
}

// A day whose table the host does not have: the layer's status names the host and its answer.
TEST_F(RiverGaugeLoader, TheStatusSaysWhyNoTableCame) {
    server.ServeStatus("/resources/downloads/shapefiles/national_shapefile_fcst_f024.tgz", 404, "not here");
    ProductsStatus.NWSRiverObservationsIdx = 1;
    hazards::RunHydroProductPass();
    EXPECT_EQ(hazards::RiverGaugesStatusText(), "River gauges: no table yet from [ServiceHosts] AHPS (" +
                                                    server.URL("") + "); last error: HTTP 404 Not Found at " +
                                                    ClockText());
}

// A table whose heading does not describe its rows is not whole: the status line and the map say so
// with the damage, and the layer keeps the last whole table with its age; before one came, the gauges
// the table holds whole.
TEST_F(RiverGaugeLoader, ATableThatIsNotWholeIsToldAndTheLastWholeTableStays) {
    net::ResetLoaderStatus();
    const std::vector<TGauge> gauges = {
        {"A1", -95, 35, "1", "0", "0", "0"}, {"B2", -96, 36, "2", "0", "0", "0"}, {"C3", -97, 37, "3", "0", "0", "0"}};
    // The heading's row count (bytes 4-7) or its length (bytes 8-9) changed.
    const auto set = [](size_t at, uint32_t value, size_t bytes) {
        return [=](std::string &table) { std::memcpy(table.data() + at, &value, bytes); };
    };
    const std::string from =
        "River gauges: the table from [ServiceHosts] AHPS (" + server.URL("") + ") is not whole since ";
    const auto pass = [&](const std::function<void(std::string &)> &damage) {
        const auto stamp = std::time_t(core::DateTimeToUnix(clock.UTC())) - 60; // a minute old
        server.ServeFile(obsPath, {.Body = Archive(gauges, 0, damage), .LastModified = stamp});
        hazards::RunHydroProductPass();
        return TakenIds();
    };

    EXPECT_EQ(pass(set(4, 2, 4)), (std::vector<std::string>{"A1", "B2"})); // a row fewer than it holds
    std::string status = hazards::RiverGaugesStatusText();
    EXPECT_TRUE(status.starts_with(from + ClockText() + " (the .dbf file holds ")) << status;
    EXPECT_TRUE(status.ends_with(" more than the 2 rows its header counts (" +
                                 std::to_string(32 + 32 * 21 + 1 + 2 * (40 * 21 + 1)) +
                                 " bytes)); showing the 2 gauges it holds whole"))
        << status;

    clock.Advance(11 * 60);
    const TDateTime whole = clock.UTC() - 60 / core::SecondsPerDay;
    EXPECT_EQ(pass({}), (std::vector<std::string>{"A1", "B2", "C3"}));
    EXPECT_TRUE(hazards::RiverGaugesStatusText().ends_with(" of 3 shown in this view"))
        << hazards::RiverGaugesStatusText();
    EXPECT_TRUE(net::LoaderStatusLines().empty());

    clock.Advance(11 * 60);
    EXPECT_EQ(pass(set(8, 33, 2)), (std::vector<std::string>{"A1", "B2", "C3"})) << "the last whole table stays";
    const core::TDateTimeParts p = core::DecodeDateTime(whole);
    char dataTime[8];
    std::snprintf(dataTime, sizeof dataTime, "%02d:%02d", p.Hour, p.Minute);
    const std::string line = from + ClockText() + " (the .dbf heading gives a length of 33 bytes, its 21 fields take " +
                             std::to_string(32 + 32 * 21 + 1) + "); still showing data of " + dataTime +
                             " UTC, 12 min old";
    EXPECT_EQ(hazards::RiverGaugesStatusText(), line);
    EXPECT_EQ(net::LoaderStatusLines(), std::vector<std::string>{line}) << "the map says it too";
    ProductsStatus.NWSRiverObservationsOn = false;
    EXPECT_EQ(hazards::RiverGaugesStatusText(), "");
    EXPECT_TRUE(net::LoaderStatusLines().empty()) << "the line goes with the switch";
    net::ResetLoaderStatus();
}

// The host answered, then fails with 503 while the gauges it gave stay on the map: the map names the
// host, its error and the time of the table shown; the line goes when the host answers again, and
// with the switch.
TEST_F(RiverGaugeLoader, AHostThatFailsAfterAnsweringIsNamedWithTheTimeOfTheTableShown) {
    net::ResetLoaderStatus();
    const std::time_t stamp = UnixNow() - 3600;
    const std::string archive = Archive({{"A1", -95, 35, "1", "0", "0", "0"}}, 0);
    server.ServeFile(obsPath, {.Body = archive, .LastModified = stamp});
    hazards::RunHydroProductPass();
    ASSERT_EQ(TakenIds(), std::vector<std::string>{"A1"});
    EXPECT_TRUE(net::LoaderStatusLines().empty()) << "the host answers";
    testsupport::NoteAnotherFeedFailing(server.URL(""));
    EXPECT_TRUE(net::LoaderStatusLines().empty()) << "another feed of the host fails";

    server.ServeStatus(obsPath, 503, "busy");
    clock.Advance(11 * 60);
    hazards::RunHydroProductPass();
    ASSERT_EQ(server.RequestsTo(obsPath).size(), 2u);
    const core::TDateTimeParts p = core::DecodeDateTime(core::UnixToDateTime(double(stamp)));
    char dataTime[8];
    std::snprintf(dataTime, sizeof dataTime, "%02d:%02d", p.Hour, p.Minute);
    const std::vector<std::string> lines = net::LoaderStatusLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "River Gauge Observations: [ServiceHosts] AHPS (" + server.URL(obsPath) + ") failing since " +
                            ClockText() + " (HTTP 503 Service Unavailable); still showing data of " + dataTime +
                            " UTC, 1 h 11 min old");

    server.ServeFile(obsPath, {.Body = archive, .LastModified = stamp});
    clock.Advance(6 * 60);
    hazards::RunHydroProductPass();
    EXPECT_TRUE(net::LoaderStatusLines().empty()) << "the host answers again";

    server.ServeStatus(obsPath, 503, "busy");
    clock.Advance(6 * 60);
    hazards::RunHydroProductPass();
    EXPECT_EQ(net::LoaderStatusLines().size(), 1u);
    ProductsStatus.NWSRiverObservationsOn = false;
    StartHydroProductLoader(false);
    EXPECT_TRUE(net::LoaderStatusLines().empty()) << "the line goes with the switch";
    net::ResetLoaderStatus();
}

TEST_F(RiverGaugeLoader, OneLoaderRunsAtATimeWhoeverStartsIt) {
    std::atomic<bool> release{false};
    server.Handle(obsPath, [&](const testsupport::TLoopbackRequest &, testsupport::TLoopbackResponder &out) {
        while (!release && out.Pause(std::chrono::milliseconds(20))) {
        }
        out.Send(404, "");
    });
    std::vector<std::thread> starters;
    for (int k = 0; k < 4; ++k)
        starters.emplace_back([k] {
            for (int i = 0; i < 20; ++i)
                StartHydroProductLoader(k % 2 == 0);
        });
    for (std::thread &t : starters)
        t.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.RequestsTo(obsPath).size() == 1; }));
    release = true;
    hazards::FreeHydroProductLoader();
    EXPECT_EQ(server.RequestsTo(obsPath).size(), 1u) << "a running loader is never replaced";
}

} // namespace
