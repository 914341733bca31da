// The marine loader against a loopback NDBC host on a fake clock: which files a pass fetches for the
// shown parameter and the time line, what it skips within five minutes, the observation sets it fills
// and the renderer adopts, and the repeat protocol of its requests.
#include "ndbc_test_support.h"

#include "core/cache_prune.h"
#include "core/loader_status.h"
#include "render/render_timeline.h"
#include "support/fake_clock.h"
#include "support/loader_lines.h"
#include "support/loopback_http.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using ndbctest::At;
using Pairs = std::vector<TMarineFilePair>;

TMarineFilePair P(const std::string &source, const std::string &local) {
    return {source, marine::TextFolder() + local};
}

class MarineLoader : public ndbctest::TNDBCTest {
protected:
    // The loader's 80 ms steps of waiting for the parser take real time: the parser thread runs on the
    // real clock, and on the fake one alone the loader's 6-second limit would pass in an instant.
    static void RealParserWait(uint32_t ms) {
        if (ms == 80)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    void SetUp() override {
        TNDBCTest::SetUp();
        savedStatus_ = ProductsStatus;
        savedLive_ = TimelineLiveMode.load();
        Configuration.serviceHosts.NDBC = server.URL("");
        clock.Install();
        clock.OnSleep(RealParserWait);
        LoadInstalledStations();
        const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 1.0 / 24));
        server.ServeFile("/data/latest_obs/latest_obs.txt",
                         {.Body = ndbctest::ReadFixture("latest_obs.txt"), .LastModified = modified});
        const std::string cwind = ndbctest::ReadFixture("41008.cwind"), met = ndbctest::ReadFixture("41002.txt");
        // Hour h holds h % 4 + 1 lines, starting at row h of the station's file.
        for (int h = 0; h < 24; ++h) {
            char hh[3];
            std::snprintf(hh, sizeof hh, "%02d", h);
            server.ServeFile(
                std::string("/data/hourly2/hour_") + hh + ".cwind",
                {.Body = ndbctest::HourlyContWindFromRealtime("41008", cwind, size_t(h % 4 + 1), size_t(h)),
                 .LastModified = modified});
            server.ServeFile(std::string("/data/hourly2/hour_") + hh + ".txt",
                             {.Body = ndbctest::HourlyFromRealtime("41002", met, 5), .LastModified = modified});
        }
        // NDBC's list of active stations, which the pass fetches beside the buoy files.
        server.ServeFile("/activestations.xml",
                         {.Body = ndbctest::ReadFile(std::string(VIZ4_SOURCE_DIR) +
                                                     "/tests/observations/data/activestations_20240827.xml"),
                          .LastModified = modified});
        ndbctest::TShipLine a{.id = "SHIP"}, b{.id = "41001"};
        server.ServeFile("/data/realtime2/ship_obs.txt",
                         {.Body = "#ID\n#units\n" + a.Text() + "\n" + b.Text() + "\n", .LastModified = modified});
        ProductsStatus.marineBuoyObsOn = true;
        ProductsStatus.marineShipObsOn = false;
        ProductsStatus.loopLength = 1;
    }
    void TearDown() override {
        core::MarineObservationsLoader.Free();
        marine::FreeNDBCTextFileParser();
        core::ProductHooks.CreateMarineObservationsLoader = nullptr;
        ProductsStatus = savedStatus_;
        TimelineLiveMode = savedLive_;
        TNDBCTest::TearDown();
    }
    // One pass on this thread, with the parser's work waited for inside it.
    void Pass() {
        TMarineObservationsLoaderThread loader;
        loader.Pass();
    }
    void Show(int obsIdx, bool live, float loopHours) {
        ProductsStatus.marineObsIdx = static_cast<uint8_t>(obsIdx);
        ProductsStatus.loopLength = loopHours;
        TimelineLiveMode = live;
    }
    // The observation files asked for (not the station lists).
    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> paths;
        for (const auto &r : server.Requests())
            if (r.Path != "/data/stations/station_table.txt" && r.Path != "/activestations.xml")
                paths.push_back(r.Path);
        return paths;
    }

    testsupport::TLoopbackServer server;
    testsupport::TFakeClock clock{At(2024, 5, 14, 14, 20)};
    TZRK4TimelineProductsStatus savedStatus_;
    bool savedLive_ = true;
};

TEST(MarineFileList, FilesOfThePassForTheParameterAndTheTimeLine) {
    // Paused, a 6-hour loop, "Continuous Winds (Sustained)" at 14:20 UTC: hours 14 back to 7.
    Pairs cwind;
    for (int h = 14; h >= 7; --h) {
        char hh[3];
        std::snprintf(hh, sizeof hh, "%02d", h);
        cwind.push_back(
            P(std::string("/data/hourly2/hour_") + hh + ".cwind", "BuoyHour" + std::to_string(h) + ".cwind"));
    }
    EXPECT_EQ(marine::BuoyFileList(At(2024, 5, 14, 14, 20), false, 0, 6), cwind);
    EXPECT_EQ(cwind.back().source, "/data/hourly2/hour_07.cwind");
    // 01:10 with n = 2 and "Wave Period": the latest file, then hour 0.
    const TMarineFilePair latest = P("/data/latest_obs/latest_obs.txt", "BuoyLatest.stdmet");
    EXPECT_EQ(marine::BuoyFileList(At(2024, 5, 14, 1, 10), false, 9, 1),
              (Pairs{latest, P("/data/hourly2/hour_00.txt", "BuoyHour0.stdmet")}));
    // Live: the latest file alone for a standard parameter; two hours of continuous winds.
    EXPECT_EQ(marine::BuoyFileList(At(2024, 5, 14, 1, 10), true, 4, 6), (Pairs{latest}));
    EXPECT_EQ(marine::BuoyFileList(At(2024, 5, 14, 1, 10), true, 1, 6),
              (Pairs{P("/data/hourly2/hour_01.cwind", "BuoyHour1.cwind"),
                     P("/data/hourly2/hour_00.cwind", "BuoyHour0.cwind")}));
    // The hours wrap back over midnight; a loop of 2.5 hours takes trunc(2.5) + 2 files.
    const Pairs wrapped = marine::BuoyFileList(At(2024, 5, 14, 0, 30), false, 2, 2.5f);
    ASSERT_EQ(wrapped.size(), 4u);
    EXPECT_EQ(wrapped[3], P("/data/hourly2/hour_21.txt", "BuoyHour21.stdmet"));
}

TEST_F(MarineLoader, LiveAirTemperatureTouchesOnlyTheLatestFileAndALaterPassRequestsARecompute) {
    Show(4, true, 6);
    Pass();
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/data/latest_obs/latest_obs.txt"}));
    EXPECT_TRUE(MarineDataLoaded);
    ASSERT_TRUE(AdoptMarineObservationSets());
    ASSERT_TRUE(StdMetRenderSet.load());
    EXPECT_EQ(StdMetRenderSet.load()->size(), 840u);
    EXPECT_EQ(StdMetRenderSet.load()->at(10).stn_id, 10);
    EXPECT_FLOAT_EQ(StdMetRenderSet.load()->at(10).dew_pt, 25.9f);
    EXPECT_TRUE(MarineRecomputeRequested);
    EXPECT_FALSE(MarineDataLoaded);
    EXPECT_EQ(MarineObservationsLastUpdate.load(), clock.Local());

    MarineRecomputeRequested = false;
    clock.Advance(120);
    Pass();
    EXPECT_EQ(RequestedPaths().size(), 1u); // checked 2 minutes ago
    EXPECT_FALSE(MarineDataLoaded);
    EXPECT_TRUE(MarineRecomputeRequested);
    EXPECT_FALSE(AdoptMarineObservationSets());
}

TEST_F(MarineLoader, APausedSixHourLoopOfContinuousWindsFillsTheSetInFileOrder) {
    Show(0, false, 6);
    Pass();
    std::vector<std::string> expected;
    for (int h = 14; h >= 7; --h) {
        char hh[3];
        std::snprintf(hh, sizeof hh, "%02d", h);
        expected.push_back(std::string("/data/hourly2/hour_") + hh + ".cwind");
        EXPECT_TRUE(std::filesystem::exists(TextFile("BuoyHour" + std::to_string(h) + ".cwind.parsed"))) << h;
    }
    EXPECT_EQ(RequestedPaths(), expected);
    ASSERT_TRUE(AdoptMarineObservationSets());
    const TNDBCContinuousWindObservationArray &set = *ContWindRenderSet.load();
    ASSERT_EQ(set.size(), 3u + 2 + 1 + 4 + 3 + 2 + 1 + 4);
    // Hour 14's file first: 41008's rows from row 14 on (14:50 minus 14 steps of 10 minutes).
    EXPECT_EQ(set[0].timestamp, At(2018, 8, 1, 12, 30));
    EXPECT_EQ(set[3].timestamp, At(2018, 8, 1, 12, 40)); // hour 13 from row 13
    EXPECT_EQ(StdMetRenderSet.load(), nullptr);
}

TEST_F(MarineLoader, WavePeriodAtTenPastOneTakesTheLatestFileAndHourZero) {
    clock.SetUTC(At(2024, 5, 14, 1, 10));
    Show(9, false, 1);
    Pass();
    EXPECT_EQ(RequestedPaths(),
              (std::vector<std::string>{"/data/latest_obs/latest_obs.txt", "/data/hourly2/hour_00.txt"}));
    EXPECT_TRUE(std::filesystem::exists(TextFile("BuoyHour0.stdmet.parsed")));
    ASSERT_TRUE(AdoptMarineObservationSets());
    EXPECT_EQ(StdMetRenderSet.load()->size(), 840u + 5);
    EXPECT_EQ(StdMetRenderSet.load()->back().stn_id, 9); // 41002's last hourly row
}

TEST_F(MarineLoader, WithOnlyTheShipLayerNoBuoyFileIsTouched) {
    ProductsStatus.marineBuoyObsOn = false;
    ProductsStatus.marineShipObsOn = true;
    Show(4, true, 1);
    Pass();
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/data/realtime2/ship_obs.txt"}));
    ASSERT_TRUE(AdoptMarineObservationSets());
    ASSERT_EQ(ShipRenderSet.load()->size(), 2u);
    EXPECT_EQ(ShipRenderSet.load()->at(1).station, 41001);
    // The buoy set of the group was reloaded from no files: it stays empty.
    ASSERT_TRUE(StdMetRenderSet.load());
    EXPECT_TRUE(StdMetRenderSet.load()->empty());
}

TEST_F(MarineLoader, ARefusedHostLeavesTheCachesFromBeforeInWholeRecords) {
    Configuration.serviceHosts.NDBC = "http://127.0.0.1:1";
    TNDBCStdMetObservation o;
    o.stn_id = 10;
    std::array<uint8_t, TNDBCStdMetObservation::RecordSize> bytes{};
    o.Write(bytes);
    const std::string record(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    ndbctest::WriteFile(TextFile("BuoyLatest.stdmet.parsed"), record + record + record.substr(0, 30));
    Show(4, true, 1);
    Pass();
    ASSERT_TRUE(AdoptMarineObservationSets());
    EXPECT_EQ(StdMetRenderSet.load()->size(), 2u);
}

// The real latest observations are shown, then the host answers 503: the map names it with the time
// of the newest observation still shown (21:30 UTC, the latest rows of the file); the line goes when
// the host answers again, and with the layer.
TEST_F(MarineLoader, AHostThatFailsAfterAnsweringIsNamedWithTheTimeOfTheNewestObservation) {
    net::ResetLoaderStatus();
    const auto shown = [this] {
        Pass();
        AdoptMarineObservationSets();
        marine::RefreshMarineStatusLine(true, false, 4);
        return testsupport::LoaderLinesText();
    };
    Show(4, true, 1);
    EXPECT_EQ(shown(), "") << "the host answers";
    ASSERT_FALSE(StdMetRenderSet.load()->empty());
    testsupport::NoteAnotherFeedFailing(server.URL(""));
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "another feed of the host fails";

    const std::string latest = "/data/latest_obs/latest_obs.txt";
    server.ServeStatus(latest, 503, "busy");
    clock.Advance(6 * 60);
    const std::string line = shown();
    EXPECT_EQ(line.rfind("Marine observations: [ServiceHosts] NDBC (" + server.URL("/data") + ") failing since ", 0),
              0u)
        << line;
    EXPECT_NE(line.find(" (HTTP 503 "), std::string::npos) << line;
    // The observation's time, with its date once it is a day old.
    EXPECT_NE(line.find("); still showing data of "), std::string::npos) << line;
    EXPECT_NE(line.find(" 21:30 UTC, "), std::string::npos) << line;

    server.ServeFile(latest, {.Body = ndbctest::ReadFixture("latest_obs.txt")});
    clock.Advance(6 * 60);
    EXPECT_EQ(shown(), "") << "the host answers again";

    server.ServeStatus(latest, 503, "busy");
    clock.Advance(6 * 60);
    ASSERT_NE(shown(), "");
    marine::RefreshMarineStatusLine(false, false, 4);
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the layer is off";
}

// A file the host failed to send (503) is asked for again at the next pass, a minute later, not five
// minutes after the failed try: for each kind of file the loader fetches.
TEST_F(MarineLoader, AFileTheHostFailedToSendIsAskedForAgainAtTheNextPass) {
    const struct {
        int obsIdx;
        bool live, ships;
        std::vector<std::string> paths;
    } cases[] = {
        {4, true, false, {"/data/latest_obs/latest_obs.txt"}},
        {9, false, false, {"/data/latest_obs/latest_obs.txt", "/data/hourly2/hour_13.txt"}},
        {0, true, false, {"/data/hourly2/hour_14.cwind", "/data/hourly2/hour_13.cwind"}},
        {4, true, true, {"/data/latest_obs/latest_obs.txt", "/data/realtime2/ship_obs.txt"}},
    };
    const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 1.0 / 24));
    const auto pathsSince = [this](size_t first) {
        std::vector<std::string> paths;
        const auto requests = server.Requests();
        for (size_t i = first; i < requests.size(); ++i)
            paths.push_back(requests[i].Path);
        return paths;
    };
    const auto holds = [](const std::vector<std::string> &paths, const std::string &path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.paths.back());
        core::ResetResourceUpdateChecks();
        marine::ResetMarineObservationSets();
        for (const std::string &path : c.paths)
            server.ServeStatus(path, 503);
        ProductsStatus.marineShipObsOn = c.ships;
        Show(c.obsIdx, c.live, 1);
        size_t asked = server.Requests().size();
        Pass();
        for (const std::string &path : c.paths)
            EXPECT_TRUE(holds(pathsSince(asked), path)) << path;
        // The host is back a minute later.
        for (const std::string &path : c.paths) {
            std::string body;
            if (path.find("latest_obs") != std::string::npos)
                body = ndbctest::ReadFixture("latest_obs.txt");
            else if (path.find("ship_obs") != std::string::npos)
                body = "#ID\n#units\n" + ndbctest::TShipLine{.id = "SHIP"}.Text() + "\n";
            else if (path.find(".cwind") != std::string::npos)
                body = ndbctest::HourlyContWindFromRealtime("41008", ndbctest::ReadFixture("41008.cwind"), 3);
            else
                body = ndbctest::HourlyFromRealtime("41002", ndbctest::ReadFixture("41002.txt"), 5);
            server.ServeFile(path, {.Body = body, .LastModified = modified});
        }
        asked = server.Requests().size();
        clock.Advance(60);
        Pass();
        for (const std::string &path : c.paths)
            EXPECT_TRUE(holds(pathsSince(asked), path)) << path << " not asked again";
        ASSERT_TRUE(AdoptMarineObservationSets());
        EXPECT_FALSE(c.obsIdx < 2 ? ContWindRenderSet.load()->empty() : StdMetRenderSet.load()->empty());
        if (c.ships) {
            EXPECT_EQ(ShipRenderSet.load()->size(), 1u);
        }
        clock.Advance(10 * 60); // the next case's checks start afresh
    }
}

TEST_F(MarineLoader, ARequestWhileTheLoaderWorksMakesExactlyOneMorePassWithItsReload) {
    marine::FillProductHooks(core::ProductHooks);
    // The first pass waits in its download of the latest file until released.
    std::mutex lock;
    std::condition_variable released;
    bool release = false, waiting = false;
    server.Handle("/data/latest_obs/latest_obs.txt", [&](const auto &, testsupport::TLoopbackResponder &out) {
        {
            std::unique_lock guard(lock);
            waiting = true;
            released.wait(guard, [&] { return release; });
        }
        // Nothing of the test's is touched once the answer is out.
        out.Send(200, ndbctest::ReadFixture("latest_obs.txt"));
    });
    // Sets filled by a pass are adopted at once (at the loader's 100 ms waits), so that a set loaded
    // after the end shows the second pass reloaded.
    clock.OnSleep([](uint32_t ms) {
        RealParserWait(ms);
        if (ms == 100)
            AdoptMarineObservationSets();
    });
    Show(4, true, 1);
    ReloadMarineObservations(false);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard guard(lock);
        return waiting;
    }));
    auto *loader = static_cast<TMarineObservationsLoaderThread *>(core::MarineObservationsLoader.Loader());
    ASSERT_TRUE(loader);
    ReloadMarineObservations(true);
    ReloadMarineObservations(false); // a plain request does not take the reload back
    {
        std::lock_guard guard(lock);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return loader->Finished(); }));
    EXPECT_EQ(loader->passCount, 2u);
    EXPECT_EQ(server.RequestsTo("/data/latest_obs/latest_obs.txt").size(), 1u);
    // The second pass downloaded nothing but reloaded the set, as asked.
    clock.OnSleep(RealParserWait);
    EXPECT_TRUE(MarineDataLoaded);
    EXPECT_FALSE(loader->loopReload);
}

} // namespace

// Buoys on, site markers off (as they are by default): the loader's pass fetches NDBC's list of active
// stations, which names the stations started since the installed index and where each one is now, and
// the list is kept in the Text folder for the next start. A list the host last changed three days ago
// (the copy is stamped with that time) is not taken for a stale cache file by the pruning of the Text
// folder (36 hours) that runs in a new data folder's first minutes.
TEST_F(MarineLoader, BuoysWithSiteMarkersOffFetchAndKeepTheListOfActiveStations) {
    Settings.ndbcSitesOn = false;
    const auto threeDaysAgo = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 3));
    server.ServeFile("/activestations.xml",
                     {.Body = ndbctest::ReadFile(std::string(VIZ4_SOURCE_DIR) +
                                                 "/tests/observations/data/activestations_20240827.xml"),
                      .LastModified = threeDaysAgo});
    Show(4, true, 1);
    Pass();
    marine::WaitForDeadBuoyHider();
    ASSERT_EQ(server.RequestsTo("/activestations.xml").size(), 1u);
    const std::string copy = TextFile("NDBCActiveStations.xml");
    ASSERT_TRUE(std::filesystem::exists(copy));
    DeleteCacheFiles();
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_GT(std::filesystem::file_size(copy), 270000u);
    // Read once, the list is not asked for again in this run, by the loader or by the markers.
    clock.Advance(10 * 60);
    Pass();
    marine::StartDeadBuoyHiderIfDue();
    marine::WaitForDeadBuoyHider();
    EXPECT_EQ(server.RequestsTo("/activestations.xml").size(), 1u);
    // Only the ship layer on: the buoys' list is not the ships' concern.
    marine::ResetNDBCStations();
    LoadInstalledStations();
    ProductsStatus.marineBuoyObsOn = false;
    ProductsStatus.marineShipObsOn = true;
    std::filesystem::remove(copy);
    Pass();
    marine::WaitForDeadBuoyHider();
    EXPECT_EQ(server.RequestsTo("/activestations.xml").size(), 1u);
}
