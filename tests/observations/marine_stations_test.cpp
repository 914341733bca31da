// The NDBC station table: the 26-character index lines, the type captions, NDBC's station table
// (types for the program, index lines for the generator), the installed index made from the real
// latest_obs.txt, and the dead-buoy hider against a loopback NDBC host.
#include "core/loader_status.h"
#include "ndbc_test_support.h"

#include "core/networking.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

namespace {

using ndbctest::At;
using ndbctest::TNDBCTest;

using NDBCStationIndex = TNDBCTest;

TEST_F(NDBCStationIndex, OnlyWholeTwentySixCharacterLinesAreStations) {
    LoadStations("# a comment that is longer than twenty-six characters\n"
                 "41001 13   34.724  -72.317\n"   // kept
                 "41002 13   31.760  -74.84\n"    // 25 characters
                 "41003 13   31.760  -74.8400\n"  // 27 characters
                 "41004 13   3x.501  -79.099\n"   // letters in the latitude
                 "frdw1  7   48.545 -123.012\r\n" // CR LF, lower case, one-digit type
                 "32ST0 99  -19.639  -84.918\n");
    ASSERT_EQ(NDBCStations.size(), 3u);
    EXPECT_EQ(NDBCStations[0].id, "41001");
    EXPECT_EQ(NDBCStations[0].stn_type, 13);
    EXPECT_FLOAT_EQ(NDBCStations[0].Y, 34.724f);
    EXPECT_FLOAT_EQ(NDBCStations[0].X, -72.317f);
    EXPECT_EQ(NDBCStations[1].id, "frdw1");
    EXPECT_EQ(NDBCStations[1].stn_type, 7);
    EXPECT_FLOAT_EQ(NDBCStations[2].Y, -19.639f);
    ASSERT_TRUE(NDBCStationIds);
    EXPECT_EQ(NDBCStationIds->Count(), 3);
    EXPECT_EQ(NDBCStationIds->IndexOf("FRDW1"), 1);
    EXPECT_EQ(NDBCStationIds->IndexOf("32st0"), 2);
    EXPECT_EQ(NDBCStationIds->IndexOf("41004"), -1);
    // The table is read once.
    LoadStations("41005 13   34.724  -72.317\n");
    EXPECT_EQ(NDBCStations.size(), 3u);
}

TEST_F(NDBCStationIndex, AMissingIndexLeavesAnEmptyTable) {
    marine::LoadNDBCStationsFrom(root + "/none.dat");
    EXPECT_TRUE(NDBCStations.empty());
    ASSERT_TRUE(NDBCStationIds);
    EXPECT_EQ(NDBCStationIds->Count(), 0);
    FreeNDBCStationList();
    EXPECT_FALSE(NDBCStationIds);
}

TEST(NDBCStationTypes, CaptionsAndTheirIndices) {
    EXPECT_EQ(NDBCStationTypeCaptions.size(), 56u);
    struct Case {
        int type;
        const char *caption;
    } cases[] = {{0, "Atlas Buoy"},
                 {13, "6-meter NOMAD buoy"},
                 {28, "1.8-meter discus buoy"},
                 {55, "Platform EXXON"},
                 {56, "Unknown"},
                 {99, "Unknown"},
                 {255, "Unknown"}};
    for (const Case &c : cases)
        EXPECT_STREQ(marine::StationTypeCaption(c.type), c.caption) << c.type;
    EXPECT_EQ(marine::StationTypeOfCaption("6-METER nomad buoy"), 13);
    EXPECT_EQ(marine::StationTypeOfCaption(" C-MAN Station "), 7);
    // Captions NDBC added since: the type whose caption shares most words and names no other size;
    // never "Unknown".
    const struct {
        const char *caption;
        int type;
    } nearest[] = {{"3-meter discus buoy w/ seal cage", 1},
                   {"Weather Buoy", 14},
                   {"2.1-meter hull buoy", 14},
                   {"2.4-meter foam buoy", 38},
                   {"Oil Rig Platform", 35},
                   {"Autonomous vehicle", 42},
                   {"", -1}};
    for (const auto &c : nearest)
        EXPECT_EQ(marine::StationTypeOfCaption(c.caption), c.type) << c.caption;
    const struct {
        const char *kind, *caption;
    } kinds[] = {{"buoy", "Buoy"},
                 {"fixed", "Fixed Structure Weather Station"},
                 {"dart", "Moored Buoy"},
                 {"tao", "Atlas Buoy"},
                 {"oilrig", "Oil Platform"},
                 {"usv", "Marine Observation Station"},
                 {"other", "Marine Observation Station"}};
    for (const auto &k : kinds)
        EXPECT_STREQ(marine::StationTypeCaption(marine::StationTypeOfActiveStationsType(k.kind)), k.caption) << k.kind;
}

// The installed index is from 2018: NDBC's real list of active stations (27 August 2024) adds the
// stations started since (46071 and 46073 by the date line among them) and moves those that moved
// (32ST0 263 km), and gives the index's unknown types the list's kinds.
TEST_F(NDBCStationIndex, TheActiveStationsListAddsNewStationsAndCurrentPositions) {
    LoadInstalledStations();
    ASSERT_EQ(NDBCStations.size(), 840u);
    const std::string xml =
        ndbctest::ReadFile(std::string(VIZ4_SOURCE_DIR) + "/tests/observations/data/activestations_20240827.xml");
    // 1,348 stations, 1,335 of them with an identifier of at most five characters: 526 not in the index.
    EXPECT_EQ(marine::MergeActiveStations(xml), 526);
    ASSERT_EQ(NDBCStations.size(), 840u + 526u);
    EXPECT_EQ(NDBCStationIds->Count(), 840 + 526);
    const struct {
        const char *id;
        float lat, lon;
        const char *caption;
    } cases[] = {{"46071", 51.04f, 179.764f, "Marine Observation Station"}, // type="other"
                 {"46073", 55.008f, -172.012f, "Buoy"},
                 {"32ST0", -22.0f, -85.0f, "Fixed Structure Weather Station"},
                 {"44013", 42.346f, -70.651f, "Buoy"},
                 {"0Y2W3", 44.794f, -87.313f, "Fixed Structure Weather Station"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const int i = NDBCStationIds->IndexOf(c.id);
        ASSERT_GE(i, 0);
        EXPECT_FLOAT_EQ(NDBCStations[size_t(i)].Y, c.lat);
        EXPECT_FLOAT_EQ(NDBCStations[size_t(i)].X, c.lon);
        EXPECT_STREQ(marine::StationTypeCaption(NDBCStations[size_t(i)].stn_type), c.caption);
    }
    EXPECT_EQ(NDBCStationIds->IndexOf("1801593"), -1); // seven characters: not an index identifier
    // A list that does not read changes nothing.
    EXPECT_EQ(marine::MergeActiveStations("<stations><station id="), -1);
    EXPECT_EQ(NDBCStations.size(), 840u + 526u);
}

// A small station table in NDBC's layout: a mixed-case identifier, a type NDBC names that the captions
// do not, southern and eastern positions, a short line and the degree sign as NDBC writes it.
const char *kStationTable =
    "# STATION_ID | OWNER | TTYPE | HULL | NAME | PAYLOAD | LOCATION | TIMEZONE | FORECAST | NOTE\n"
    "#\n"
    "41004|N|6-meter NOMAD buoy|6N45|EDISTO - 41 NM Southeast of Charleston, SC|SCOOP payload|32.501 N 79.099 W "
    "(32&#176;30'4\" N 79&#176;5'56\" W)|E|FZNT23.KWBC |\n"
    "32st0|PM|Ocean Reference Station|OR|Stratus|SCOOP|19.639 S 84.918 W (19&#176;38'20\" S 84&#176;55'5\" W)| | |\n"
    "22101|KM|Moored Buoy|||KMA|37.240 N 126.020 E (37&#176;14'24\" N 126&#176;1'12\" E)| | |\n"
    "41008|N|3-meter discus buoy w/ seal cage|3D|GRAYS REEF|SCOOP|31.400 N 80.868 W| | |\n"
    "44013|N|Weather Buoy\n"
    "TOOLONG|N|Buoy|||x|10.000 N 10.000 W| | |\n";

TEST_F(NDBCStationIndex, TheStationTableSetsTheTypesItNames) {
    LoadInstalledStations();
    const int i41004 = NDBCStationIds->IndexOf("41004"), i32st0 = NDBCStationIds->IndexOf("32ST0"),
              i41008 = NDBCStationIds->IndexOf("41008");
    ASSERT_GE(i41004, 0);
    // 41008 and 44013 (types NDBC names that the captions do not) take the nearest caption.
    EXPECT_EQ(marine::ApplyStationTableTypes(kStationTable), 5);
    EXPECT_EQ(NDBCStations[size_t(i41004)].stn_type, 13);
    EXPECT_STREQ(marine::StationTypeCaption(NDBCStations[size_t(i41004)].stn_type), "6-meter NOMAD buoy");
    EXPECT_EQ(NDBCStations[size_t(i32st0)].stn_type, 15);
    // A type the captions do not know takes the nearest by its words.
    EXPECT_STREQ(marine::StationTypeCaption(NDBCStations[size_t(i41008)].stn_type), "3-meter discus buoy");
}

TEST(NDBCStationTable, LinesAndLocations) {
    marine::TStationTableRow row;
    EXPECT_FALSE(marine::ReadStationTableLine("# STATION_ID | OWNER", row));
    EXPECT_FALSE(marine::ReadStationTableLine("44013|N", row));
    ASSERT_TRUE(marine::ReadStationTableLine("44013|N|Weather Buoy", row));
    EXPECT_FALSE(row.hasLocation);
    ASSERT_TRUE(marine::ReadStationTableLine(
        "32st0|PM|Ocean Reference Station|OR|Stratus|SCOOP|19.639 S 84.918 W (19&#176;38'20\" S)| | |", row));
    EXPECT_EQ(row.id, "32st0");
    EXPECT_EQ(row.ttype, "Ocean Reference Station");
    ASSERT_TRUE(row.hasLocation);
    EXPECT_DOUBLE_EQ(row.lat, -19.639);
    EXPECT_DOUBLE_EQ(row.lon, -84.918);
    double lat = 0, lon = 0;
    ASSERT_TRUE(marine::ParseStationLocation("37.240 N 126.020 E (37&#176;14'24\" N)", lat, lon));
    EXPECT_DOUBLE_EQ(lon, 126.02);
    EXPECT_FALSE(marine::ParseStationLocation("37.240 X 126.020 E", lat, lon));
    EXPECT_FALSE(marine::ParseStationLocation("37.240 N", lat, lon));
}

TEST_F(NDBCStationIndex, TheGeneratorWritesIndexLinesFromTheStationTable) {
    const std::string index = marine::StationIndexFromTable(kStationTable, "from a test table");
    EXPECT_EQ(index, "# from a test table\n"
                     "41004 13   32.501  -79.099\n"
                     "32ST0 15  -19.639  -84.918\n"
                     "22101 40   37.240  126.020\n"
                     "41008  1   31.400  -80.868\n");
    // Read back: every line is a station.
    LoadStations(index);
    ASSERT_EQ(NDBCStations.size(), 4u);
    EXPECT_EQ(NDBCStations[1].id, "32ST0");
    EXPECT_FLOAT_EQ(NDBCStations[2].X, 126.02f);
    // A provenance text that would make a 26-character line is lengthened.
    EXPECT_EQ(marine::StationIndexFromTable("", "123456789012345678901234"), "# 123456789012345678901234.\n");
    EXPECT_EQ(marine::StationIndexLine("41004!", 1, 0, 0), "");
    EXPECT_EQ(marine::StationIndexLine("", 1, 0, 0), "");
    EXPECT_EQ(marine::StationIndexLine("ABC", 7, -90, -180), "ABC    7  -90.000 -180.000");
}

TEST_F(NDBCStationIndex, TheInstalledIndexIsTheGeneratorsOutputFromTheRealLatestObservations) {
    const std::string installed = ndbctest::ReadFile(ndbctest::InstalledIndexPath());
    const std::string provenance = installed.substr(2, installed.find('\n') - 2);
    EXPECT_EQ(marine::StationIndexFromLatestObs(ndbctest::ReadFixture("latest_obs.txt"), provenance), installed);
    LoadInstalledStations();
    ASSERT_EQ(NDBCStations.size(), 840u); // every row of the file, the provenance line left out
    EXPECT_EQ(NDBCStations[10].id, "41004");
    EXPECT_FLOAT_EQ(NDBCStations[10].Y, 32.501f);
    EXPECT_FLOAT_EQ(NDBCStations[10].X, -79.099f);
    EXPECT_EQ(NDBCStations[10].stn_type, 99);
}

// ---- against a loopback NDBC host

class NDBCHost : public TNDBCTest {
protected:
    void SetUp() override {
        TNDBCTest::SetUp();
        Configuration.serviceHosts.NDBC = server.URL("");
        clock.Install();
        LoadStations("41004 99   32.501  -79.099\n"
                     "32ST0 99  -19.639  -84.918\n"
                     "41008 99   31.400  -80.868\n"
                     "41025 99   35.010  -75.454\n");
        const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 1.0 / 24));
        server.ServeFile("/data/stations/station_table.txt", {.Body = kStationTable, .LastModified = modified});
        server.ServeFile("/activestations.xml",
                         {.Body =
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<stations created=\"2018-07-30T21:30:00UTC\" count=\"4\">\n"
                              "  <station id=\"41004\" lat=\"32.501\" lon=\"-79.099\" met=\"n\" waterquality=\"y\"/>\n"
                              "  <station id=\"32st0\" lat=\"-19.639\" lon=\"-84.918\" met=\"y\" waterquality=\"n\"/>\n"
                              "  <station id=\"41008\" lat=\"31.4\" lon=\"-80.868\" met=\"n\" waterquality=\"n\"/>\n"
                              "  <station lat=\"0\" lon=\"0\" met=\"y\"/>\n"
                              "</stations>\n",
                          .LastModified = modified});
    }
    void RunHider() {
        TNDBCDeadBuoyHider hider;
        hider.Start();
        hider.WaitFor();
    }
    std::vector<bool> Hidden() const {
        std::vector<bool> out;
        for (const TNDBCStation &s : NDBCStations)
            out.push_back(s.hidden);
        return out;
    }
    testsupport::TLoopbackServer server;
    // File times are compared in the machine's local time.
    testsupport::TFakeClock clock{At(2018, 7, 30, 21, 30),
                                  (core::UTCToLocal(At(2018, 7, 30, 21, 30)) - At(2018, 7, 30, 21, 30)) * 24};
};

TEST_F(NDBCHost, TheHiderShowsOnlyStationsReportingMetOrWaterQuality) {
    RunHider();
    // 32st0 differs from 32ST0 in case only; 41025 is not in the list at all.
    EXPECT_EQ(Hidden(), (std::vector<bool>{false, false, true, true}));
    EXPECT_TRUE(std::filesystem::exists(TextFile("NDBCActiveStations.xml")));
    // The first of the station threads also read the station table.
    EXPECT_EQ(NDBCStations[0].stn_type, 13);
    EXPECT_EQ(server.RequestsTo("/data/stations/station_table.txt").size(), 1u);
}

TEST_F(NDBCHost, TheActiveStationsCopyIsFetchedAgainOnlyOnceFiveMinutesOld) {
    RunHider();
    ASSERT_EQ(server.RequestsTo("/activestations.xml").size(), 1u);
    // The copy carries the time of the host's answer: a run within 5 minutes does not ask, a later one
    // asks conditionally and gets 304.
    RunHider();
    EXPECT_EQ(server.RequestsTo("/activestations.xml").size(), 1u);
    const std::string copy = TextFile("NDBCActiveStations.xml");
    net::SetFileLastWriteTimeUTC(copy, clock.UTC() - 4.5 / 1440);
    RunHider();
    EXPECT_EQ(server.RequestsTo("/activestations.xml").size(), 1u);
    net::SetFileLastWriteTimeUTC(copy, clock.UTC() - 5.5 / 1440);
    RunHider();
    ASSERT_EQ(server.RequestsTo("/activestations.xml").size(), 2u);
    EXPECT_FALSE(server.RequestsTo("/activestations.xml")[1].Header("If-Modified-Since").empty());
    // The station table is read once a day.
    EXPECT_EQ(server.RequestsTo("/data/stations/station_table.txt").size(), 1u);
}

// A station table the host failed to send is asked for again at the next run, not a day later.
TEST_F(NDBCHost, AStationTableThatFailedIsAskedForAgainAtTheNextRun) {
    server.ServeStatus("/data/stations/station_table.txt", 503);
    RunHider();
    EXPECT_EQ(NDBCStations[0].stn_type, 99);
    const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 1.0 / 24));
    server.ServeFile("/data/stations/station_table.txt", {.Body = kStationTable, .LastModified = modified});
    RunHider();
    EXPECT_EQ(server.RequestsTo("/data/stations/station_table.txt").size(), 2u);
    EXPECT_EQ(NDBCStations[0].stn_type, 13);
    // Once read, it is not asked for again that day.
    RunHider();
    EXPECT_EQ(server.RequestsTo("/data/stations/station_table.txt").size(), 2u);
}

// NDBC's list of active stations answered 503 at the first try: the markers ask for it again a few
// minutes later instead of hiding nothing until the next start, and meanwhile the marine status line
// says the list is missing. The list that comes then is the real one of 2024-08-27, which leaves
// out 42007.
TEST_F(NDBCHost, AListTheHostFailedToSendIsAskedForAgainAndMissedOnTheStatusLine) {
    marine::ResetNDBCStations();
    LoadStations("41004 99   32.501  -79.099\n"
                 "42007 99   30.090  -88.769\n"
                 "41008 99   31.400  -80.868\n");
    server.ServeStatus("/activestations.xml", 503);
    Settings.ndbcHideDeadBuoys = true;
    ProductsStatus.marineBuoyObsOn = true;
    net::ResetLoaderStatus();
    const auto startAndWait = [] {
        marine::StartDeadBuoyHiderIfDue();
        marine::WaitForDeadBuoyHider();
    };
    startAndWait();
    EXPECT_EQ(Hidden(), (std::vector<bool>(3, false)));
    std::string failure;
    EXPECT_TRUE(marine::ActiveStationsMissing(failure));
    EXPECT_EQ(failure.rfind("HTTP 503", 0), 0u) << failure;
    StdMetBuffers[0] = {TNDBCStdMetObservation{}};
    StdMetRenderSet = &StdMetBuffers[0];
    marine::RefreshMarineStatusLine(true, false, 4);
    const std::string line = net::LoaderStatusLine("Marine");
    EXPECT_NE(line.find("missing activestations.xml, the list of active buoys (HTTP 503"), std::string::npos) << line;

    const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 1.0 / 24));
    server.ServeFile("/activestations.xml",
                     {.Body = ndbctest::ReadFile(std::string(VIZ4_SOURCE_DIR) +
                                                 "/tests/observations/data/activestations_20240827.xml"),
                      .LastModified = modified});
    clock.Advance(60);
    startAndWait(); // a minute later: not yet
    EXPECT_EQ(server.RequestsTo("/activestations.xml").size(), 1u);
    clock.Advance(2 * 60);
    startAndWait();
    EXPECT_EQ(server.RequestsTo("/activestations.xml").size(), 2u);
    EXPECT_EQ(Hidden(), (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(marine::ActiveStationsMissing(failure));
    marine::RefreshMarineStatusLine(true, false, 4);
    EXPECT_EQ(net::LoaderStatusLine("Marine"), "");
    // Once read, the list is not asked for again by the markers.
    clock.Advance(10 * 60);
    startAndWait();
    EXPECT_EQ(server.RequestsTo("/activestations.xml").size(), 2u);
    ProductsStatus.marineBuoyObsOn = false;
}

TEST_F(NDBCHost, AnUnreadableListOrAMissingHostLeavesEveryStationShown) {
    server.ServeFile("/activestations.xml", {.Body = "<stations><station id=\"41004\" met=\"y\">"});
    RunHider();
    EXPECT_EQ(Hidden(), (std::vector<bool>(4, false)));
    std::filesystem::remove(TextFile("NDBCActiveStations.xml"));
    Configuration.serviceHosts.NDBC = "http://127.0.0.1:1";
    RunHider();
    EXPECT_EQ(Hidden(), (std::vector<bool>(4, false)));
}

} // namespace
