// MADIS station tables cut by a failed transfer or brought as no bytes: a table that is not whole says
// so and gives only the stations of its whole lines; the loader keeps the stations of the last whole
// table, names the table on the map and asks for it whole at its next refresh. The tables are written
// in the service's layouts (stntbl.csv: identifier, two fields, elevation, latitude, longitude, type,
// name; METARTable.txt: fixed columns).
#include "observations/madis_products.h"

#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "madis_test_support.h"
#include "metar_test_support.h"
#include "support/cut_cases.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include <filesystem>

namespace {

using metartest::At;

const std::string StationTable = "E1234, 0, 10.5, 35.1, -80.2, APRSWXNET, x, SOMEWHERE\n"
                                 "e0001, 0, 11, 36, -81, APRSWXNET, x, ELSEWHERE\n"
                                 "KAMW, 0, 291, 41.98, -93.62, ASOS, x, AMES MUNICIPAL\n";

// Three lines of METARTable.txt.
std::string METARTable() {
    return madistest::METARLine("KAMW", " 41.98", " -93.62", " 291", "AMES MUNICIPAL") + "\n" +
           madistest::METARLine("KALO", " 42.55", " -92.40", " 265", "WATERLOO MUNICIPAL") + "\n" +
           madistest::METARLine("KDSM", " 41.53", " -93.66", " 294", "DES MOINES INTL") + "\n";
}

std::vector<std::string> Stations(const std::vector<TMADISStation> &stations) {
    std::vector<std::string> out;
    for (const TMADISStation &s : stations)
        out.push_back(std::string(s.ID.view()) + " " + std::to_string(s.Y) + " " + std::to_string(s.X) + " " +
                      std::to_string(s.Elev) + " " + std::string(s.SDesc.view()));
    return out;
}

// Every cut of either table: whole only with its last line end; its whole lines give the whole table's
// first stations, never one of a cut line (a longitude cut from -93.62 to -93.6).
TEST(MADISTableCut, ATableIsWholeOnlyWithItsLastLineEnd) {
    EXPECT_EQ(madis::TableDamage(""), "the table is empty");
    using TParse = std::vector<TMADISStation> (*)(std::string_view);
    const std::pair<std::string, TParse> tables[] = {{StationTable, madis::ParseStationTable},
                                                     {METARTable(), madis::ParseMETARTable}};
    for (const auto &[whole, parse] : tables) {
        const std::vector<std::string> all = Stations(parse(whole));
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(madis::TableDamage(whole), "");
        for (size_t n = 0; n < whole.size(); ++n) {
            const std::string_view cut = std::string_view(whole).substr(0, n);
            EXPECT_EQ(madis::TableDamage(cut).empty(), !cut.empty() && cut.back() == '\n') << "cut at " << n;
            const std::vector<std::string> held = Stations(parse(madis::WholeLines(cut)));
            ASSERT_LE(held.size(), all.size()) << "cut at " << n;
            EXPECT_TRUE(std::equal(held.begin(), held.end(), all.begin())) << "cut at " << n;
        }
    }
}

class MADISTableLoad : public metartest::TMETARTest {
protected:
    void SetUp() override {
        TMETARTest::SetUp();
        madis::ResetMADISStations();
        clock.Install();
        net::ResetLoaderStatus();
        Configuration.serviceHosts.MADISData = server.URL("");
        Configuration.serviceHosts.MADISRelay = server.URL("");
        ProductsStatus.madisOn = true;
        ProductsStatus.loopLength = 0;
    }
    void TearDown() override {
        madis::ResetMADISStations();
        ProductsStatus = saved;
        Configuration.serviceHosts.MADISData = savedData;
        Configuration.serviceHosts.MADISRelay = savedRelay;
        net::ResetLoaderStatus();
        TMETARTest::TearDown();
    }
    // A new start of the loader: its first pass checks the tables and loads the stations.
    void Start() {
        madis::ResetMADISStations();
        TMADISLoaderThread loader;
        loader.Pass();
    }
    void Serve(const std::string &stations, const std::string &metar, std::time_t modified) {
        server.ServeFile("/madisPublic1/data/stations/stntbl.csv", {.Body = stations, .LastModified = modified});
        server.ServeFile("/madisPublic1/data/stations/METARTable.txt", {.Body = metar, .LastModified = modified});
    }
    testsupport::TFakeClock clock{At(2026, 12, 13, 16, 40)};
    testsupport::TLoopbackServer server;
    TZRK4TimelineProductsStatus saved = ProductsStatus;
    std::string savedData = Configuration.serviceHosts.MADISData.load();
    std::string savedRelay = Configuration.serviceHosts.MADISRelay.load();
};

// Whole tables, then three days on an answer of no bytes for the station table: the stations stay,
// the map says the table came empty with the time of the stations still used, and the next start
// asks for the table whole; it comes, and the line goes.
TEST_F(MADISTableLoad, ATableThatComesNotWholeLeavesTheStationsAndIsNamed) {
    const std::string stationFile = DataFolder + "MADISStations.dat";
    Serve(StationTable, METARTable(), 1797000000);
    Start();
    ASSERT_EQ(MADISStations.size(), 6u);
    const std::string built = metartest::ReadFile(stationFile);
    EXPECT_EQ(net::LoaderStatusLine("MADISTables"), "");

    const TDateTime builtAt = At(2026, 12, 10, 16, 0);
    net::SetFileLastWriteTimeUTC(stationFile, builtAt); // more than 3 days old: the tables are refreshed
    Serve("", METARTable(), 1797000100);
    Start();
    EXPECT_EQ(metartest::ReadFile(stationFile), built);
    EXPECT_EQ(MADISStations.size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(DataFolder + "stntbl.csv")) << "asked for whole at the next refresh";
    const std::string line = net::LoaderStatusLine("MADISTables");
    EXPECT_TRUE(line.starts_with("MADIS station tables: the table stntbl.csv from [ServiceHosts] MADISData (" +
                                 server.URL("") + ") is not whole since "))
        << line;
    EXPECT_NE(line.find(" (the table is empty); still showing data of 2026-12-10 16:00 UTC"), std::string::npos)
        << line;
    ProductsStatus.madisOn = false;
    StartMADISLoader();
    EXPECT_EQ(net::LoaderStatusLine("MADISTables"), "") << "the line goes with the switch";
    ProductsStatus.madisOn = true;

    Serve(StationTable, METARTable(), 1797000200);
    Start();
    EXPECT_EQ(net::LoaderStatusLine("MADISTables"), "");
    EXPECT_EQ(MADISStations.size(), 6u);
    EXPECT_EQ(server.RequestsTo("/madisPublic1/data/stations/stntbl.csv").back().Header("If-Modified-Since"), "");
}

// A METAR table cut inside its last line before any whole one came: the stations of its whole lines.
TEST_F(MADISTableLoad, ACutTableWithoutAnEarlierOneGivesTheStationsOfItsWholeLines) {
    const std::string metar = METARTable();
    Serve(StationTable, metar.substr(0, metar.size() - 45), 1797000000);
    Start();
    EXPECT_EQ(METARMADISStations.size(), 2u);
    const std::string line = net::LoaderStatusLine("MADISTables");
    EXPECT_NE(line.find("the table METARTable.txt from [ServiceHosts] MADISData"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("(the text stops inside a line); using the 2 stations it holds whole")) << line;
}

} // namespace
