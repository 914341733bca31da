// MADIS: the two station tables read into 80-byte station records (short, unreadable and over-long
// lines), the station files loaded (one record or less is not), the hour files of a timeline, and the
// loader against a loopback server, then with its hosts unreachable: no files, the status line names
// the key, and the loader ends.
#include "observations/madis_products.h"

#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "madis_test_support.h"
#include "metar_test_support.h"
#include "render/render_overlay.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include <chrono>
#include <filesystem>

using madistest::METARLine;
using metartest::At;

// Four lines go in and two records come out. An accepted line has eight fields: SHORT has seven,
// and the latitude of BADLAT is no number. Each is dropped on its own, so E1234 after them is
// still read.
TEST(MADISTables, StationTableLines) {
    const std::string text = "KALOXYZ, 0, 265.0 , 42.55, -92.40, METAR, x, WATERLOO MUNICIPAL\n"
                             "SHORT, 0, 1, 2, 3, t, x\n"
                             "BADLAT, 0, 1, north, 3, t, x, y\r\n"
                             "E1234, 0, 10.5, 35.1, -80.2, APRSWXNET, x, a description of more than fifty "
                             "characters which is cut\n";
    const std::vector<TMADISStation> s = madis::ParseStationTable(text);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].ID.view(), "KALOX") << "cut to five characters";
    EXPECT_FLOAT_EQ(s[0].Elev, 265.0f);
    // The table gives elevation, latitude, longitude in that order, while the record keeps
    // latitude in Y and longitude in X, so a swap would show here.
    EXPECT_FLOAT_EQ(s[0].Y, 42.55f);
    EXPECT_FLOAT_EQ(s[0].X, -92.40f);
    EXPECT_EQ(s[0].SType.view(), "METAR");
    EXPECT_EQ(s[0].SDesc.view(), "WATERLOO MUNICIPAL");
    EXPECT_EQ(s[1].SDesc.view().size(), 50u);
}

TEST(MADISTables, METARTableColumns) {
    // METARLine pads to 70 characters by default; the 60 given for KEST leaves its fields readable
    // but ends the line one short of column 61.
    const std::string text = METARLine("KAMW", " 41.98", " -93.62", " 291", "AMES MUNICIPAL") + "\n" +
                             METARLine("KEST", " 43.40", " -94.75", " 401", "ESTHERVILLE", 60) + "\n" +
                             METARLine("KXXX", " 4x.40", " -94.75", " 401", "BAD LATITUDE") + "\n";
    const std::vector<TMADISStation> s = madis::ParseMETARTable(text);
    ASSERT_EQ(s.size(), 1u) << "the 60-character line and the unreadable one are skipped";
    EXPECT_EQ(s[0].ID.view(), "KAMW");
    EXPECT_FLOAT_EQ(s[0].Y, 41.98f);
    EXPECT_FLOAT_EQ(s[0].X, -93.62f);
    EXPECT_FLOAT_EQ(s[0].Elev, 291.0f);
    EXPECT_EQ(s[0].SType.view(), "MTR");
    EXPECT_EQ(s[0].SDesc.view(), "AMES MUNICIPAL");
}

// The live table puts a tab between its fixed-width fields (rows in the shape of
// earthobservations/wetterdienst's station-table test): the tab closing the latitude falls inside its
// columns and is trimmed with the blanks.
TEST(MADISTables, METARTableWithTabsBetweenFields) {
    // Each row is 63 characters long, so it passes the length rule. The latitude fills columns
    // 17-21 and its tab sits in column 22, the last of that field.
    const std::string text = "0000000000\t03PS\t40.85\t -77.91\t  320\tBELLEFONTE, PA      \tUS\tMTR\n"
                             "0000000000\tEDDF\t50.03\t   8.57\t  111\tFRANKFURT           \tDE\tMTR\n";
    const std::vector<TMADISStation> s = madis::ParseMETARTable(text);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].ID.view(), "03PS");
    EXPECT_FLOAT_EQ(s[0].Y, 40.85f);
    EXPECT_FLOAT_EQ(s[0].X, -77.91f);
    EXPECT_FLOAT_EQ(s[0].Elev, 320.0f);
    EXPECT_EQ(s[1].ID.view(), "EDDF");
    EXPECT_FLOAT_EQ(s[1].X, 8.57f) << "east of Greenwich";
}

// The layout adds up to 80: twelve bytes before the strings, then each string as a length byte and
// its fixed room. The identifier starts at 12 (1 + 5), the type at 18 (1 + 10) and the description
// at 29 (1 + 50).
TEST(MADISTables, RecordLayout) {
    TMADISStation st;
    st.X = -92.4f;
    st.Y = 42.55f;
    st.Elev = 265;
    st.ID.assign("KALO");
    st.SType.assign("MTR");
    st.SDesc.assign("WATERLOO");
    const std::string bytes = madis::EncodeStations({st});
    ASSERT_EQ(bytes.size(), 80u);
    // The hex escape ends at K because K is no hex digit. A name starting with a digit or A-F
    // would be swallowed into the length byte, so its literal would have to be split.
    EXPECT_EQ(bytes.substr(12, 5), std::string("\x04KALO", 5));
    EXPECT_EQ(bytes.substr(18, 4), std::string("\x03MTR", 4));
    EXPECT_EQ(bytes.substr(29, 9), std::string("\x08WATERLOO", 9));
    TByteReader reader(bytes);
    TMADISStation back;
    ASSERT_TRUE(TMADISStation::Read(reader, back));
    // Encoding the record again compares all 80 bytes, the unused room behind the short strings
    // included.
    EXPECT_EQ(madis::EncodeStations({back}), bytes);
}

TEST(MADISTables, HourFilesOfTheTimeline) {
    const TDateTime now = At(2026, 12, 13, 16, 40);
    struct Case {
        double loop;
        size_t files;
    };
    // The counts fit the whole hours of the loop plus one, with at least two files: 0.5 gives 2,
    // 2.9 gives 3 and 6 gives 7.
    for (const Case &c : {Case{0.5, 2}, Case{1, 2}, Case{2.9, 3}, Case{6, 7}})
        EXPECT_EQ(madis::HourFiles(c.loop, now).size(), c.files) << c.loop;
    // The newest hour comes first. From 01:10 on 1 January the entries run 01, 00, then 23 of the
    // day before, so the third one crosses the year in both name and start.
    const std::vector<madis::THourFile> h = madis::HourFiles(6, At(2026, 1, 1, 1, 10));
    EXPECT_EQ(h[0].name, "20260101_01");
    EXPECT_EQ(h[2].name, "20251231_23");
    EXPECT_EQ(h[2].start, At(2025, 12, 31, 23, 0));
}

namespace {

// The tests change process-wide settings and station lists, so the fixture saves what it
// overwrites and empties the rest both before and after each test.
class MADISLoader : public metartest::TMETARTest {
protected:
    void SetUp() override {
        TMETARTest::SetUp();
        madis::ResetMADISStations();
        saved_ = ProductsStatus;
        savedData_ = Configuration.serviceHosts.MADISData.load();
        savedRelay_ = Configuration.serviceHosts.MADISRelay.load();
        clock.Install();
        net::ResetLoaderStatus();
    }
    void TearDown() override {
        // The loader goes first, before the stations, status and hosts it works with are reset
        // under it.
        FreeMADISLoader();
        madis::ResetMADISStations();
        ProductsStatus = saved_;
        Configuration.serviceHosts.MADISData = savedData_;
        Configuration.serviceHosts.MADISRelay = savedRelay_;
        net::ResetLoaderStatus();
        TMETARTest::TearDown();
    }
    // This time fixes the names of the hour files the tests serve: 20261213_16 and the hours
    // before it.
    testsupport::TFakeClock clock{At(2026, 12, 13, 16, 40)};
    TZRK4TimelineProductsStatus saved_;
    std::string savedData_, savedRelay_;
};

} // namespace

TEST_F(MADISLoader, TablesAndHourFilesAreFetched) {
    testsupport::TLoopbackServer server;
    Configuration.serviceHosts.MADISData = server.URL("");
    Configuration.serviceHosts.MADISRelay = server.URL("");
    server.ServeFile("/madisPublic1/data/stations/stntbl.csv",
                     {.Body = "E1234, 0, 10.5, 35.1, -80.2, APRSWXNET, x, SOMEWHERE\n"
                              "e0001, 0, 11, 36, -81, APRSWXNET, x, ELSEWHERE\n"});
    server.ServeFile("/madisPublic1/data/stations/METARTable.txt",
                     {.Body = METARLine("KAMW", " 41.98", " -93.62", " 291", "AMES MUNICIPAL") + "\n" +
                              METARLine("KALO", " 42.55", " -92.40", " 265", "WATERLOO MUNICIPAL") + "\n"});
    // A loop of 2 hours at 16:40 needs three files: hours 16, 15 and 14.
    for (const char *hour : {"20261213_16", "20261213_15", "20261213_14"})
        server.ServeFile(std::string("/VIZ4/DATA/MADIS/OUTPUT/") + hour, {.Body = std::string("obs ") + hour});
    ProductsStatus.loopLength = 2;
    TMADISLoaderThread loader;
    // The pass runs on the test's own thread, so its results can be checked without waiting.
    loader.Pass();
    EXPECT_TRUE(loader.repeatFlag) << "a second pass follows the station pass";
    ASSERT_EQ(MADISStations.size(), 4u);
    EXPECT_EQ(MADISStations[2].ID.view(), "KAMW") << "the METAR stations come last";
    ASSERT_EQ(MADISStationIndex.size(), 4u);
    // The index is sorted without regard to case. A plain byte comparison would put e0001 last,
    // behind KAMW.
    EXPECT_EQ(MADISStationIndex[0].Station.view(), "e0001");
    EXPECT_EQ(MADISStationIndex[1].Station.view(), "E1234");
    EXPECT_EQ(MADISStationIndex[2].Station.view(), "KALO");
    // ListID is the position in MADISStations, not in the index: KALO is the fourth station
    // loaded, hence 3.
    EXPECT_EQ(MADISStationIndex[2].ListID, 3u);
    EXPECT_EQ(MADISObservationSets[0].size(), 4u);
    // Two records of 80 bytes; each table has its own file.
    EXPECT_EQ(std::filesystem::file_size(DataFolder + "MADISStations.dat"), 160u);
    EXPECT_EQ(std::filesystem::file_size(DataFolder + "METARMADISStations.dat"), 160u);
    EXPECT_EQ(metartest::ReadFile(DataFolder + "Text/M20261213_15"), "obs 20261213_15");
    EXPECT_TRUE(std::filesystem::exists(DataFolder + "Text/M20261213_14"));
    EXPECT_EQ(net::LoaderStatusLine("MADIS"), "");
    // A second pass within the hours' intervals asks for nothing again.
    const size_t requests = server.Requests().size();
    // The test does not advance the clock between the passes, so the hour files just fetched are
    // not due yet.
    loader.Pass();
    EXPECT_EQ(server.Requests().size(), requests);
}

TEST_F(MADISLoader, StationFilesOfOneRecordAreNotLoaded) {
    TMADISStation st;
    st.ID.assign("KALO");
    metartest::WriteFile(DataFolder + "MADISStations.dat", madis::EncodeStations({st}));
    // Two records are enough to be loaded, and the repeated identifier is not merged, so both
    // count.
    metartest::WriteFile(DataFolder + "METARMADISStations.dat", madis::EncodeStations({st, st}));
    LoadMADISStations();
    EXPECT_EQ(MADISStations.size(), 2u) << "only the METAR stations";
}

// Nothing answers on the hosts: no files, the status line names the key, and the loader started by
// the switch ends after its two passes.
TEST_F(MADISLoader, UnreachableHostsLeaveNoFilesAndSaySo) {
    Configuration.serviceHosts.MADISData = "https://127.0.0.1:9";
    Configuration.serviceHosts.MADISRelay = "https://127.0.0.1:9";
    ProductsStatus.madisOn = false;
    StartMADISLoader();
    ProductsStatus.madisOn = true;
    StartMADISLoader();
    // The loader works on its own thread, so the wait uses the real clock, not the fake one. If no
    // line appears within 30 seconds the loop ends and the checks below fail instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (net::LoaderStatusLine("MADIS").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loader is ended before the line and the files are looked at, so neither can change
    // during the checks.
    FreeMADISLoader();
    const std::string line = net::LoaderStatusLine("MADIS");
    // rfind with position 0 tests only the start of the line, which leaves the time after "since"
    // out of the comparison.
    EXPECT_EQ(line.rfind("MADIS station tables: nothing received yet from [ServiceHosts] MADISData "
                         "(https://127.0.0.1:9) since ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("; last error: Couldn't connect to server at "), std::string::npos) << line;
    // Switched off: the line goes.
    ProductsStatus.madisOn = false;
    // The same call that starts the loader, made with the switch off, clears its status line.
    StartMADISLoader();
    EXPECT_EQ(net::LoaderStatusLine("MADIS"), "");
    EXPECT_FALSE(std::filesystem::exists(DataFolder + "MADISStations.dat"));
    EXPECT_TRUE(MADISStations.empty());
}
