// The tropical systems updater against a loopback ATCF server under a fake clock: the index
// fallback, the freshness of the cached files, one updater at a time, and what new data empties.
#include "hazards/tropical_products.h"

#include "core/globals_files.h"
#include "core/networking.h"
#include "gis/gis_test_support.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"
#include "tropical_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

namespace {

namespace fs = std::filesystem;

const TDateTime Now = core::EncodeDateTime(2019, 5, 21, 20, 0);
constexpr double Minute = 1.0 / 1440, Second = 1.0 / 86400;

std::string IndexLine() {
    tropicaltest::TTcvitals v;
    v.number = 1, v.name = "ANDREA", v.year = 2019, v.month = 5, v.day = 21, v.hour = 18;
    return v.Line() + "\n";
}

class TropicalUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Install();
        tropicaltest::ResetTropicalState();
        fs::create_directories(DataFolder + "Tropical");
        for (TSharedText *host : {&Configuration.serviceHosts.NHCFTP, &Configuration.serviceHosts.NHC,
                                  &Configuration.serviceHosts.NWSGateway, &Configuration.serviceHosts.StaticData})
            *host = server_.URL("");
        TropicalHDOBLastAttempt = 0;
        TropicalGTWOLastAttempt = 0;
    }
    void TearDown() override {
        WaitForTropicalThreads();
        tropicaltest::ResetTropicalState();
        for (TSharedText *host : {&Configuration.serviceHosts.NHCFTP, &Configuration.serviceHosts.NHC,
                                  &Configuration.serviceHosts.NWSGateway, &Configuration.serviceHosts.StaticData})
            *host = "";
    }
    void RunUpdater() {
        StartTropicalSystemsUpdater();
        WaitForTropicalThreads();
    }
    size_t Requests(const std::string &path) const { return server_.RequestsTo(path).size(); }
    // Dates the file's last write at Now and sets the clock the given days after it.
    void ClockAfterWrite(const std::string &file, double days) {
        net::SetFileLastWriteTimeUTC(file, Now);
        clock_.SetLocal(FileLastWriteTime(file) + days);
    }

    gistest::TempDataFolder data_;
    testsupport::TFakeClock clock_{Now};
    testsupport::TLoopbackServer server_;
};

TEST_F(TropicalUpdater, ShortIndexAnswerFallsBackToTheStaticCopy) {
    for (size_t bytes : {9u, 10u}) {
        fs::remove(TropicalStormIndexFile());
        server_.ServeFile("/atcf/com/tcvitals", {std::string(bytes, 'x')});
        server_.ServeFile("/tcvitals", {IndexLine()});
        const size_t before = Requests("/tcvitals");
        RunUpdater();
        EXPECT_EQ(Requests("/tcvitals") - before, bytes < 10 ? 1u : 0u) << bytes;
    }
}

// The fallback is asked for its own copy: a main answer of a few bytes dated after the static copy
// must not make the fallback answer "not modified", or no index is read at all.
TEST_F(TropicalUpdater, StaticFallbackIsNotAskedAboutTheMainAnswersDate) {
    const std::time_t mainDate = 1558468800; // 2019-05-21 20:00 UTC
    server_.ServeFile("/atcf/com/tcvitals", {.Body = "\n", .LastModified = mainDate});
    server_.ServeFile("/tcvitals", {.Body = IndexLine(), .LastModified = mainDate - 3600});
    RunUpdater();
    ASSERT_EQ(server_.RequestsTo("/tcvitals").size(), 1u);
    EXPECT_EQ(server_.RequestsTo("/tcvitals")[0].Header("If-Modified-Since"), "");
    ASSERT_EQ(TropicalSystems.Size(), 1u);
    EXPECT_EQ((*TropicalSystems.Snapshot())[0].StormName, "ANDREA   ");
    EXPECT_EQ(TropicalStormIndexFailure(), "");
    // The next pass asks each address about its own copy.
    clock_.SetLocal(FileLastWriteTime(TropicalStormIndexFile()) + 10 * Minute);
    RunUpdater();
    const auto requests = server_.RequestsTo("/tcvitals");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("If-Modified-Since"), testsupport::TLoopbackServer::HTTPDate(mainDate - 3600));
    EXPECT_EQ(server_.RequestsTo("/atcf/com/tcvitals")[1].Header("If-Modified-Since"),
              testsupport::TLoopbackServer::HTTPDate(mainDate));
    EXPECT_EQ(TropicalSystems.Size(), 1u);
}

TEST_F(TropicalUpdater, BestTrackIsFetchedAfterFiveMinutes) {
    server_.ServeFile("/atcf/com/tcvitals", {IndexLine()});
    gistest::WriteText(TropicalStormIndexFile(), IndexLine());
    ClockAfterWrite(TropicalStormIndexFile(), 0);
    ParseStormIndex();
    ASSERT_EQ(TropicalSystems.Size(), 1u);
    const std::string bDeck = TropicalBDeckFile((*TropicalSystems.Snapshot())[0]);
    server_.ServeFile("/atcf/btk/bal012019.dat", {gistest::ReadText(fs::path(VIZ4_FIXTURES) / "atcf/bal012019.dat")});
    gistest::WriteText(bDeck, "old");
    for (const auto &[age, fetched] : {std::pair{5 * Minute, false}, std::pair{5 * Minute + Second, true}}) {
        const size_t before = Requests("/atcf/btk/bal012019.dat");
        ClockAfterWrite(bDeck, age);
        // The index stays fresh to the clock, so it is not fetched again.
        net::SetFileLastWriteTimeUTC(TropicalStormIndexFile(), Now + age);
        RunUpdater();
        EXPECT_EQ(Requests("/atcf/btk/bal012019.dat") - before, fetched ? 1u : 0u);
    }
}

TEST_F(TropicalUpdater, FreshIndexIsReadWithoutAnUpdater) {
    gistest::WriteText(TropicalStormIndexFile(), IndexLine());
    ClockAfterWrite(TropicalStormIndexFile(), Minute);
    UpdateTropicalSystems();
    EXPECT_EQ(TropicalSystems.Size(), 1u);
    WaitForTropicalThreads();
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TropicalUpdater, SecondCallDuringARunStartsNothing) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server_.Handle("/atcf/com/tcvitals",
                   [released](const testsupport::TLoopbackRequest &, testsupport::TLoopbackResponder &answer) {
                       released.wait();
                       answer.Send(200, "");
                   });
    UpdateTropicalSystems();
    while (Requests("/atcf/com/tcvitals") == 0)
        std::this_thread::yield();
    UpdateTropicalSystems();
    release.set_value();
    WaitForTropicalThreads();
    EXPECT_EQ(Requests("/atcf/com/tcvitals"), 1u);
}

TEST_F(TropicalUpdater, WithoutSystemsReconAndOutlookAreStillFetched) {
    gistest::WriteText(DataFolder + "Tropical/GTwo/old.shp", "x");
    server_.ServeFile("/data/raw/ur/urnt15.knhc..txt", {"URNT15 KNHC\n"});
    server_.ServeFile("/xgtwo/gtwo_shapefiles.zip", {"PK"});
    RunUpdater();
    EXPECT_EQ(TropicalSystems.Size(), 0u);
    EXPECT_EQ(Requests("/data/raw/ur/urnt15.knhc..txt"), 1u);
    EXPECT_EQ(Requests("/xgtwo/gtwo_shapefiles.zip"), 1u);
    // A new outlook archive makes its extracted folder stale.
    EXPECT_FALSE(fs::exists(DataFolder + "Tropical/GTwo"));
}

// Real index lines of 24 Sep 2021 18 UTC: Sam, invest 99L and Teresa of the hurricane centre, Mindulle
// (20W) and Three (03B) of the typhoon centre. Only the hurricane centre's storms are looked up there,
// each under its own basin.
TEST_F(TropicalUpdater, TyphoonCentreSystemsAreNotLookedUpAtTheHurricaneCentre) {
    clock_.SetUTC(core::EncodeDateTime(2021, 9, 24, 19, 0));
    server_.ServeFile("/atcf/com/tcvitals",
                      {tropicaltest::IndexLinesHolding("tcvitals_archive_lines.txt", "20210924 1800")});
    RunUpdater();
    ASSERT_EQ(TropicalSystems.Size(), 5u);
    std::set<std::string> asked;
    for (const auto &r : server_.Requests())
        asked.insert(r.Path);
    for (const char *id : {"al182021", "al992021", "al192021"}) {
        EXPECT_TRUE(asked.count(std::string("/atcf/btk/b") + id + ".dat")) << id;
        EXPECT_TRUE(asked.count(std::string("/atcf/aid_public/a") + id + ".dat.gz")) << id;
        EXPECT_TRUE(asked.count(std::string("/gis/forecast/archive/") + id + "_5day_latest.zip")) << id;
    }
    for (const std::string &path : asked)
        for (const char *other : {"20", "03"})
            for (const char *basin : {"cp", "wp", "io"})
                EXPECT_EQ(path.find(std::string(basin) + other + "2021"), std::string::npos) << path;
}

TEST_F(TropicalUpdater, NewConeArchiveDeletesItsFolder) {
    server_.ServeFile("/atcf/com/tcvitals", {IndexLine()});
    server_.ServeFile("/gis/forecast/archive/al012019_5day_latest.zip", {"PK new archive"});
    gistest::WriteText(DataFolder + "Tropical/5day_al012019/old.shp", "x");
    RunUpdater();
    EXPECT_EQ(Requests("/gis/forecast/archive/al012019_5day_latest.zip"), 1u);
    EXPECT_FALSE(fs::exists(DataFolder + "Tropical/5day_al012019"));
}

} // namespace
