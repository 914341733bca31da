// A buoy's history files: the real realtime files of 41002 and 41008 parsed into their tables (the
// rows the siphon project's tests read), the row limits, and the loader against a loopback NDBC host:
// the kinds it shows, its five-minute reuse, a station opened in its place, and its stop while the UI
// thread does not answer.
#include "ndbc_test_support.h"

#include "core/networking.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include <condition_variable>
#include <mutex>

namespace {

using ndbctest::At;

class StationHistory : public ndbctest::TNDBCTest {};

TEST_F(StationHistory, StandardMeteorologicalRowsOf41002) {
    const TStdMetRecArray rows = ParseStationStdMetFile(ndbctest::FixturePath("41002.txt"));
    ASSERT_EQ(rows.size(), 6560u); // every data line
    const TStdMetRec &r = rows[3];
    EXPECT_EQ(r.timestamp, At(2018, 8, 1, 14, 40));
    EXPECT_EQ(r.wind_dir, 150);
    EXPECT_FLOAT_EQ(r.wind_speed, 7.0f);
    EXPECT_FLOAT_EQ(r.wind_gust_speed, 8.0f);
    EXPECT_FLOAT_EQ(r.wvht, 1.2f);
    EXPECT_FLOAT_EQ(r.dpd, 9999); // MM
    EXPECT_FLOAT_EQ(r.apd, 4.5f);
    EXPECT_EQ(r.mwd, 209);
    EXPECT_FLOAT_EQ(r.mslp, 1022.9f);
    EXPECT_FLOAT_EQ(r.air_temp, 9999);
    EXPECT_FLOAT_EQ(r.water_temp, 28.0f);
    EXPECT_FLOAT_EQ(r.dew_pt, 9999);      // "MM" in the dew point columns, the rest kept
    EXPECT_FLOAT_EQ(rows[1].pTend, 0.6f); // "+0.6"
    EXPECT_EQ(rows[0].mwd, 65535);
}

TEST_F(StationHistory, SpectralRowsOf41002KeepTheirTextColumns) {
    const TSpecWaveRecArray rows = ParseStationSpecFile(ndbctest::FixturePath("41002.spec"));
    ASSERT_EQ(rows.size(), 1090u);
    const TSpecWaveRec &r = rows[3];
    EXPECT_EQ(r.timestamp, At(2018, 8, 1, 11, 40));
    EXPECT_FLOAT_EQ(r.WVHT, 1.2f);
    EXPECT_FLOAT_EQ(r.SwH, 0.7f);
    EXPECT_FLOAT_EQ(r.SwP, 6.7f);
    EXPECT_FLOAT_EQ(r.WWH, 1.0f);
    EXPECT_FLOAT_EQ(r.WWP, 3.7f);
    EXPECT_EQ(r.SwD, "SSE");
    EXPECT_EQ(r.WWD, "SSE");
    EXPECT_EQ(r.STEEPNESS, "STEEP");
    EXPECT_FLOAT_EQ(r.APD, 4.5f);
    EXPECT_EQ(r.mwd, 150);
    // Row 4 has no swell period and no swell direction: a missing value and the text as written.
    EXPECT_FLOAT_EQ(rows[4].SwP, 9999);
    EXPECT_EQ(rows[4].SwD, "MM");
}

TEST_F(StationHistory, ContinuousWindRowsOf41008StopAt3001) {
    const TContWindRecArray rows = ParseStationContWindFile(ndbctest::FixturePath("41008.cwind"));
    ASSERT_EQ(rows.size(), StationHistoryMaxRows); // of 6432 data lines
    EXPECT_EQ(rows[0].timestamp, At(2018, 8, 1, 14, 50));
    EXPECT_FLOAT_EQ(rows[0].gust_speed, 9.0f);
    EXPECT_EQ(rows[0].gust_time, 1449);
    EXPECT_EQ(rows[1].gust_time, 65535);
    EXPECT_FLOAT_EQ(rows[1].gust_speed, -1);
    EXPECT_EQ(rows[3].wind_dir, 156);
    EXPECT_FLOAT_EQ(rows[3].wind_speed, 6.7f);
    EXPECT_EQ(rows[3].gust_dir, 65535);
}

// Oceanographic lines in NDBC's columns (DEPTH OTMP COND SAL O2% O2PPM CLCON TURB PH EH).
std::string OceanFile(int lines) {
    std::string text = "#YY  MM DD hh mm   DEPTH  OTMP   COND   SAL   O2% O2PPM  CLCON  TURB    PH    EH\n"
                       "#yr  mo dy hr mn       m  degC  mS/cm   psu     %   ppm   ug/l   FTU     -    mv\n";
    for (int i = 0; i < lines; ++i) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "2024 05 %02d %02d %02d     1.5 %5.2f  45.12 29.85  95.1  7.02     MM     4  8.05    MM\n",
                      14 - i / 1440 % 10, 23 - i / 60 % 24, 59 - i % 60, 9.95 + (i % 3) * 10);
        text += line;
    }
    return text;
}

TEST_F(StationHistory, OceanographicRowsAndTheirLimit) {
    ndbctest::WriteFile(TextFile("ocean"), OceanFile(5000));
    const TOceanDataRecArray rows = ParseStationOceanFile(TextFile("ocean"));
    ASSERT_EQ(rows.size(), StationHistoryMaxRows);
    EXPECT_EQ(rows[0].timestamp, At(2024, 5, 14, 23, 59));
    EXPECT_FLOAT_EQ(rows[0].depth, 1.5f);
    EXPECT_FLOAT_EQ(rows[0].oTemp, 9.95f); // all five columns of the temperature
    EXPECT_FLOAT_EQ(rows[1].oTemp, 19.95f);
    EXPECT_FLOAT_EQ(rows[0].cond, 45.12f);
    EXPECT_FLOAT_EQ(rows[0].sal, 29.85f);
    EXPECT_FLOAT_EQ(rows[0].O2, 95.1f);
    EXPECT_FLOAT_EQ(rows[0].O2PPM, 7.02f);
    EXPECT_FLOAT_EQ(rows[0].clCon, 9999);
    EXPECT_FLOAT_EQ(rows[0].turb, 4);
    EXPECT_FLOAT_EQ(rows[0].pH, 8.05f);
    EXPECT_FLOAT_EQ(rows[0].EH, 9999);
    EXPECT_TRUE(ParseStationOceanFile(TextFile("none")).empty());
}

// ---- the loader

class StationHistoryLoader : public ndbctest::TNDBCTest {
protected:
    void SetUp() override {
        TNDBCTest::SetUp();
        Configuration.serviceHosts.NDBC = server.URL("");
        clock.Install();
        LoadStations("41002 13   31.760  -74.840\n"
                     "41008 13   31.400  -80.868\n"
                     "frdw1  7   48.545 -123.012\n");
        const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 1.0 / 24));
        server.ServeFile("/data/realtime2/41002.txt",
                         {.Body = ndbctest::ReadFixture("41002.txt"), .LastModified = modified});
        server.ServeFile("/data/realtime2/41002.spec",
                         {.Body = ndbctest::ReadFixture("41002.spec"), .LastModified = modified});
        server.ServeFile("/data/realtime2/41008.cwind",
                         {.Body = ndbctest::ReadFixture("41008.cwind"), .LastModified = modified});
        StationStdMetRows.clear();
        StationContWindRows.clear();
        StationSpecWaveRows.clear();
        StationOceanRows.clear();
        marine::TBuoyExplorerHooks &h = marine::BuoyExplorerHooks;
        h.ShowStandardMeteorologicalData = [this] { Shown("txt"); };
        h.ShowContinuousWinds = [this] { Shown("cwind"); };
        h.ShowSpectralWaveData = [this] { Shown("spec"); };
        h.ShowOceanographicData = [this] { Shown("ocean"); };
        h.ShowNoRecentData = [this] { Shown("none"); };
        savedRun_ = net::UIHooks().RunOnUIThread;
        net::UIHooks().RunOnUIThread = nullptr; // the calls run on the loader's thread
    }
    void TearDown() override {
        marine::FreeNDBCStationDataLoaders();
        net::UIHooks().RunOnUIThread = savedRun_;
        ApplicationClosing = false;
        TNDBCTest::TearDown();
    }
    void Open(int station) {
        ExplorerStationIndex = station;
        marine::StartNDBCStationDataLoader();
    }
    void OpenAndWait(int station) {
        TNDBCStationDataLoaderThread loader(station);
        ExplorerStationIndex = station;
        loader.Start();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return loader.Finished(); }));
    }
    void Shown(const std::string &kind) {
        std::lock_guard guard(lock_);
        shown_.push_back(kind);
    }
    std::vector<std::string> ShownKinds() {
        std::lock_guard guard(lock_);
        return shown_;
    }

    testsupport::TLoopbackServer server;
    testsupport::TFakeClock clock{At(2018, 8, 1, 15, 30)};
    std::function<void(std::function<void()>, bool)> savedRun_;
    std::mutex lock_;
    std::vector<std::string> shown_;
};

TEST_F(StationHistoryLoader, TheKindsWithDataAreShownAndAReopeningWithinFiveMinutesDownloadsNothing) {
    OpenAndWait(0);
    EXPECT_EQ(ShownKinds(), (std::vector<std::string>{"txt", "spec"}));
    EXPECT_EQ(StationStdMetRows.size(), 6560u);
    EXPECT_EQ(StationSpecWaveRows.size(), 1090u);
    EXPECT_TRUE(StationContWindRows.empty());
    const size_t requests = server.Requests().size();
    EXPECT_EQ(requests, 4u); // txt, cwind, spec, ocean
    EXPECT_TRUE(std::filesystem::exists(TextFile("NDBC41002.txt")));

    clock.Advance(4 * 60);
    OpenAndWait(0);
    EXPECT_EQ(server.Requests().size(), requests);
    EXPECT_EQ(ShownKinds().size(), 4u); // the local copies shown again
    clock.Advance(2 * 60);
    OpenAndWait(0);
    EXPECT_EQ(server.Requests().size(), 2 * requests);
}

// A file the host failed to send (503) is asked for again when the explorer opens a minute later; the
// kinds the station does not have (404) are not.
TEST_F(StationHistoryLoader, AFileTheHostFailedToSendIsFetchedAgainAtTheNextOpening) {
    server.ServeStatus("/data/realtime2/41002.txt", 503);
    OpenAndWait(0);
    EXPECT_EQ(ShownKinds(), (std::vector<std::string>{"spec"}));
    const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 1.0 / 24));
    server.ServeFile("/data/realtime2/41002.txt",
                     {.Body = ndbctest::ReadFixture("41002.txt"), .LastModified = modified});
    clock.Advance(60);
    OpenAndWait(0);
    EXPECT_EQ(server.RequestsTo("/data/realtime2/41002.txt").size(), 2u);
    EXPECT_EQ(server.RequestsTo("/data/realtime2/41002.cwind").size(), 1u);
    EXPECT_EQ(server.RequestsTo("/data/realtime2/41002.spec").size(), 1u);
    EXPECT_EQ(StationStdMetRows.size(), 6560u);
    EXPECT_EQ(ShownKinds(), (std::vector<std::string>{"spec", "txt", "spec"}));
}

TEST_F(StationHistoryLoader, AStationWithoutFilesShowsNoRecentData) {
    OpenAndWait(2);
    EXPECT_EQ(ShownKinds(), (std::vector<std::string>{"none"}));
    // The identifier is asked for in upper case and kept as written locally.
    EXPECT_EQ(server.Requests().at(0).Path, "/data/realtime2/FRDW1.txt");
}

TEST_F(StationHistoryLoader, AClosedWindowEndsTheLoaderBeforeTheNextKind) {
    std::atomic<bool> visible{true};
    marine::BuoyExplorerHooks.WindowVisible = [&] { return visible.load(); };
    marine::BuoyExplorerHooks.ShowStandardMeteorologicalData = [&] {
        Shown("txt");
        visible = false; // closed while the first table is shown
    };
    OpenAndWait(0);
    EXPECT_EQ(ShownKinds(), (std::vector<std::string>{"txt"}));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(StationHistoryLoader, ASecondStationOpenedDuringTheFirstsLoadNeverGetsItsRows) {
    // 41002's standard file waits until the explorer has moved on to 41008.
    std::mutex gate;
    gate.lock();
    server.Handle("/data/realtime2/41002.txt", [&](const auto &, testsupport::TLoopbackResponder &out) {
        { std::lock_guard wait(gate); }
        // Nothing of the test's is touched once the answer is out.
        out.Send(200, ndbctest::ReadFixture("41002.txt"));
    });
    Open(0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !server.RequestsTo("/data/realtime2/41002.txt").empty(); }));
    Open(1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ShownKinds().size() == 1; }));
    gate.unlock();
    marine::FreeNDBCStationDataLoaders();
    EXPECT_EQ(ShownKinds(), (std::vector<std::string>{"cwind"}));
    EXPECT_TRUE(StationStdMetRows.empty());
    EXPECT_EQ(StationContWindRows.size(), StationHistoryMaxRows);
    EXPECT_TRUE(server.RequestsTo("/data/realtime2/41002.spec").empty()); // the first loader ended
}

TEST_F(StationHistoryLoader, ALoaderWhoseUICallIsNeverRunEndsWhenStoppedOrWhenTheProgramCloses) {
    std::vector<std::function<void()>> dropped;
    std::mutex droppedLock;
    net::UIHooks().RunOnUIThread = [&](std::function<void()> fn, bool blocking) {
        EXPECT_FALSE(blocking);
        std::lock_guard guard(droppedLock);
        dropped.push_back(std::move(fn)); // a UI thread busy elsewhere
    };
    Open(0);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard guard(droppedLock);
        return !dropped.empty();
    }));
    ApplicationClosing = true;
    marine::FreeNDBCStationDataLoaders(); // returns: the loader no longer waits
    // The call run late does nothing.
    for (auto &fn : dropped)
        fn();
    EXPECT_TRUE(ShownKinds().empty());
    EXPECT_TRUE(StationStdMetRows.empty());
}

} // namespace
