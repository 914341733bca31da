// The warnings and severe watches loaders against a loopback data host.
#include "hazards/nws_loaders.h"
#include "hazards/nws_watches.h"
#include "hazards/warning_control.h"
#include "hazards/warnings_list.h"

#include "nws_test_support.h"

#include "core/globals_files.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include <QByteArray>
#include <QCheckBox>
#include <QLabel>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <unistd.h>

using nwstest::ReadFixture;

namespace {

// The map layers as the loaders see them: flags a test sets, and a log of what the loaders asked for.
struct TFakeLayers {
    struct TKind {
        std::atomic<bool> empty{true}, building{false}, ready{false};
        std::atomic<int> drawn{0};
    };
    TKind warnings, tracking, watches;
    std::mutex lock;
    std::vector<std::string> log;

    void Add(const std::string &entry) {
        std::lock_guard guard(lock);
        log.push_back(entry);
    }
    std::vector<std::string> Take() {
        std::lock_guard guard(lock);
        return std::exchange(log, {});
    }
    nws::TObjectSetHandOver HandOver(TKind &kind, const std::string &name) {
        return {[&kind] { return kind.empty.load(); },
                [&kind] { return kind.building.load(); },
                [&kind] { return kind.ready.load(); },
                [this, &kind, name] {
                    if (kind.ready.exchange(false))
                        Add(name + " clear ready");
                },
                [&kind] { return kind.drawn.load(); },
                [this, name](int set) { Add(name + " build " + std::to_string(set)); }};
    }
    void Install() {
        nws::TLoaderLayerHooks &h = nws::LoaderLayerHooks();
        h.Warnings = HandOver(warnings, "warnings");
        h.Tracking = HandOver(tracking, "tracking");
        h.Watches = HandOver(watches, "watches");
        h.RefreshWarningInfoText = [this] { Add("info text"); };
        h.ClearWatchOutlines = [this] { Add("clear outlines"); };
        h.ParseWOU64 = [this](const std::string &file) { Add("WOU " + file); };
        h.ParseWatchSAWAndWWP = [this](const std::string &file) { Add("SAW " + file); };
    }
};

// Every global the loaders touch, set up around each test and put back afterwards.
class NWSLoaders : public ::testing::Test {
protected:
    std::string folder = ::testing::TempDir() + "nws_loaders_" + std::to_string(::getpid()) + "_" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    testsupport::TFakeClock clock{core::EncodeDateTime(2021, 6, 7, 0, 30)};
    // Hourly-file requests being answered: counted from the start of the handler until just before the
    // answer goes out, so a request counts only while its download surely runs. (The server's own
    // counter falls only after the client may already have its answer and started the next download.)
    std::atomic<int> hourlyInFlight{0}, hourlyMaxInFlight{0};
    testsupport::TLoopbackServer server;
    TFakeLayers layers;
    nws::TWarningServices savedServices = nws::WarningServices();
    nws::TWarningSources savedSources = nws::WarningSources();
    const bool savedWatchesOn = ProductsStatus.SVRWatchesOn;
    const bool savedShowTracking = Settings.severeWarningsShowTracking;

    void SetUp() override {
        std::filesystem::create_directories(folder);
        clock.Install();
        nws::WarningServices().nowUTC = [this] { return clock.UTC(); };
        nws::WarningServices().dataFolder = [this] { return folder; };
        nws::SetWarningSourceSettings({0, "", server.URL("")});
        nws::RegisterNWSLoaders();
        layers.Install();
        Configuration.serviceHosts.WarningsPush = "";
        Settings.severeWarningsShowTracking = false;
        ProductsStatus.SVRWatchesOn = true;
        core::ResetResourceUpdateChecks();
        // Events of earlier tests go.
        ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
        PolygonWarnings.clear();
        nws::ReleasePolygonWarnings();
    }
    void TearDown() override {
        FreeSSEClient(); // no more pushed reloads
        core::NWSWarningsLoader.Free();
        core::NWSSevereWatchesLoader.Free();
        core::FreeMainEventTimer();
        {
            std::unique_lock lock(PushedWarningTextsLock);
            PushedWarningTexts.clear();
        }
        nws::FreeHourlyWarningFiles();
        nws::LoaderLayerHooks() = {};
        core::ResetProductHooks();
        nws::WarningServices() = savedServices;
        nws::WarningSources() = savedSources;
        nws::SetWarningSourceSettings({});
        Configuration.serviceHosts.WarningsPush = "";
        ProductsStatus.SVRWatchesOn = savedWatchesOn;
        Settings.severeWarningsShowTracking = savedShowTracking;
        std::filesystem::remove_all(folder);
    }

    static std::string Route(TDateTime hour) { return "/warnings_nwws/" + nws::WarningFileName(hour); }

    // Every hour's file answers after a short pause: the fixtures for 2021-06-06 15 and 22 UTC, 404
    // for the others.
    void ServeHours(TDateTime first, int count) {
        for (int k = 0; k < count; ++k) {
            const TDateTime hour = first + k * nws::kHour;
            const std::string name = nws::WarningFileName(hour);
            std::string body;
            if (name == "warnings_20210606_15.txt")
                body = ReadFixture("scwx/warnings_20210606_15.txt");
            else if (name == "warnings_20210606_22.txt")
                body = ReadFixture("scwx/warnings_20210606_22-19.txt");
            server.Handle(Route(hour), [this, body](const auto &, auto &out) {
                const int now = ++hourlyInFlight;
                for (int seen = hourlyMaxInFlight; now > seen && !hourlyMaxInFlight.compare_exchange_weak(seen, now);) {
                }
                out.Pause(std::chrono::milliseconds(30));
                --hourlyInFlight;
                if (body.empty())
                    out.Send(404, "missing");
                else
                    out.Send(200, body);
            });
        }
    }

    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> paths;
        for (const auto &request : server.Requests())
            paths.push_back(request.Path);
        return paths;
    }

    static std::vector<std::string> ListNames() {
        std::vector<std::string> names;
        for (const TNWSTextAdvisoryFile *file : nws::HourlyWarningFileObjects())
            names.push_back(nws::WarningFileName(file->fTime));
        return names;
    }
};

TEST_F(NWSLoaders, FirstPassFetchesEveryHourFourAtATime) {
    ServeHours(core::EncodeDateTime(2021, 6, 6, 0), 26);
    TNWSWarningsLoaderThread loader;
    loader.Pass();

    // At 00:30 UTC: from 00 UTC of the day before to 00 UTC of this day.
    const std::vector<std::string> names = ListNames();
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "warnings_20210606_00.txt");
    EXPECT_EQ(names.back(), "warnings_20210607_00.txt");

    std::vector<std::string> paths = RequestedPaths();
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected;
    for (const std::string &name : names)
        expected.push_back("/warnings_nwws/" + name);
    EXPECT_EQ(paths, expected);
    EXPECT_LE(hourlyMaxInFlight, 4);
    EXPECT_GE(hourlyMaxInFlight, 2);
    EXPECT_GE(server.MaxInFlight(), 2);

    // The two fixture hours were parsed and the warning events built into the set not drawn.
    EXPECT_FALSE(nws::HourlyWarningFileObjects()[15]->Tokens.empty());
    EXPECT_FALSE(nws::HourlyWarningFileObjects()[22]->Tokens.empty());
    ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
    EXPECT_FALSE(PolygonWarnings.empty());
    nws::ReleasePolygonWarnings();
    EXPECT_EQ(layers.Take(), (std::vector<std::string>{"warnings build 1", "info text"}));
    EXPECT_FALSE(loader.repeatFlag);
}

// An empty warnings list says why it is empty: nothing received (the answer and the address asked),
// or nothing in effect.
TEST_F(NWSLoaders, AnEmptyWarningsListSaysWhatWasReceivedFromWhere) {
    testsupport::EnsureApplication();
    TNWSWarningsLoaderThread loader;
    loader.Pass(); // every hour: 404
    TFrmWarningsList list;
    list.show();
    const QLabel *status = list.findChild<QLabel *>("ListStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text().toStdString(), "No warnings received: HTTP 404 Not Found (" +
                                                server.URL("/warnings_nwws/warnings_20210607_00.txt") + ")");

    // The fixture hours arrive; their warnings ended the day before.
    ServeHours(core::EncodeDateTime(2021, 6, 6, 0), 26);
    nws::FreeHourlyWarningFiles();
    loader.Pass();
    list.UpdateList();
    EXPECT_EQ(status->text().toStdString(), "No warnings in effect.");
}

// "Show Tracking Objects" switched back on brings the arrows back at once: the warnings are built again
// from what the loader holds, tracking objects included, without waiting for new text.
TEST_F(NWSLoaders, TrackingSwitchedBackOnRebuildsTheTrackingObjects) {
    testsupport::EnsureApplication();
    TFrmWarningControl window;
    window.show();
    window.sCheckShowTracking->setChecked(false);
    layers.Take();
    window.sCheckShowTracking->setChecked(true);
    EXPECT_TRUE(testsupport::WaitUntil([this] {
        const std::vector<std::string> log = layers.Take();
        return std::find(log.begin(), log.end(), "tracking build 1") != log.end();
    }));
    EXPECT_TRUE(Settings.severeWarningsShowTracking.load());
}

TEST_F(NWSLoaders, LaterPassesRefreshTheTwoNewestHours) {
    ServeHours(core::EncodeDateTime(2021, 6, 6, 0), 26);
    TNWSWarningsLoaderThread loader;
    loader.Pass();
    const size_t firstPass = server.Requests().size();
    layers.Take();

    // Half a minute later: the newest hour, then the one before it, one after the other.
    clock.Advance(31);
    loader.Pass();
    std::vector<std::string> paths = RequestedPaths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + firstPass, paths.end()),
              (std::vector<std::string>{"/warnings_nwws/warnings_20210607_00.txt",
                                        "/warnings_nwws/warnings_20210606_23.txt"}));
    // Nothing new: no build.
    EXPECT_TRUE(layers.Take().empty());

    // An hour later the new hour joins and the oldest goes.
    clock.Advance(3600);
    const size_t before = server.Requests().size();
    loader.Pass();
    const std::vector<std::string> names = ListNames();
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "warnings_20210606_01.txt");
    EXPECT_EQ(names.back(), "warnings_20210607_01.txt");
    paths = RequestedPaths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + before, paths.end()),
              (std::vector<std::string>{"/warnings_nwws/warnings_20210607_01.txt",
                                        "/warnings_nwws/warnings_20210607_00.txt"}));
}

TEST_F(NWSLoaders, NewTextOfTheNewestHourRebuilds) {
    clock.SetUTC(core::EncodeDateTime(2021, 6, 6, 22, 10));
    const std::string route = Route(core::EncodeDateTime(2021, 6, 6, 22));
    server.ServeFile(route, {.Body = ReadFixture("scwx/warnings_20210606_22-08.txt"), .LastModified = 1623017400});
    TNWSWarningsLoaderThread loader;
    loader.Pass();
    EXPECT_EQ(layers.Take(), (std::vector<std::string>{"warnings build 1", "info text"}));
    ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
    const size_t early = PolygonWarnings.size();
    nws::ReleasePolygonWarnings();

    // The renderer adopted the first build (it draws the second set now); the file grew on the server.
    layers.warnings.drawn = 1;
    layers.warnings.empty = false;
    Settings.severeWarningsShowTracking = true;
    server.ServeFile(route, {.Body = ReadFixture("scwx/warnings_20210606_22-59.txt"), .LastModified = 1623020340});
    clock.Advance(31);
    loader.Pass();
    EXPECT_EQ(layers.Take(), (std::vector<std::string>{"warnings build 0", "tracking build 1", "info text"}));
    ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
    EXPECT_GT(PolygonWarnings.size(), early);
    nws::ReleasePolygonWarnings();
}

// The hand-over with the renderer, through the instant path (no download).
struct HandOverCase {
    const char *name;
    bool warningsEmpty, warningsBuilding, warningsReady, trackingBuilding, trackingReady, eventsBusy;
    std::vector<std::string> calls;
    bool repeat;
};

class WarningsHandOver : public NWSLoaders, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(WarningsHandOver, BuildsOnlyIntoAFreeSet) {
    const HandOverCase &c = GetParam();
    layers.warnings.empty = c.warningsEmpty;
    layers.warnings.building = c.warningsBuilding;
    layers.warnings.ready = c.warningsReady;
    layers.tracking.empty = false;
    layers.tracking.building = c.trackingBuilding;
    layers.tracking.ready = c.trackingReady;
    if (c.eventsBusy) {
        ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
    }
    TNWSWarningsLoaderThread loader;
    loader.instantReload = true;
    loader.Pass();
    if (c.eventsBusy)
        nws::ReleasePolygonWarnings();
    EXPECT_EQ(layers.Take(), c.calls);
    EXPECT_EQ(loader.repeatFlag, c.repeat);
    EXPECT_FALSE(loader.instantReload);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(nws::HourlyWarningFiles, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarningsHandOver,
    ::testing::Values(
        HandOverCase{"Free", false, false, false, false, false, false, {"warnings build 1", "info text"}, false},
        HandOverCase{"WarningsBuilding", false, true, false, false, false, false, {}, true},
        HandOverCase{"TrackingBuilding", false, false, false, true, false, false, {}, true},
        HandOverCase{"NotAdoptedYet", false, false, true, false, false, false, {}, false},
        HandOverCase{"TrackingNotAdoptedYet", false, false, false, false, true, false, {}, false},
        // A ready flag with both sets empty has nothing to hand over.
        HandOverCase{"ReadyButNothingHeld",
                     true,
                     false,
                     true,
                     false,
                     false,
                     false,
                     {"warnings clear ready", "warnings build 1", "info text"},
                     false},
        HandOverCase{"EventsBusy", false, false, false, false, false, true, {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NWSLoaders, ReloadWarningsRebuildsWithoutDownloading) {
    StartWarningsLoader(true);
    core::NWSWarningsLoader.Free();
    EXPECT_EQ(layers.Take(), (std::vector<std::string>{"warnings build 1", "info text"}));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(nws::HourlyWarningFiles, nullptr);
}

TEST_F(NWSLoaders, FirstPassStartsThePushClient) {
    server.ServeEvents("/warnings/push/events", {}, std::chrono::milliseconds(0), true);
    Configuration.serviceHosts.WarningsPush = server.URL("");
    TNWSWarningsLoaderThread loader;
    loader.Pass();
    ASSERT_NE(WarningsPushClient, nullptr);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !server.RequestsTo("/warnings/push/events").empty(); }));
    TZRK4SSEClient *client = WarningsPushClient.get();
    clock.Advance(31);
    loader.Pass();
    EXPECT_EQ(WarningsPushClient.get(), client);
}

TEST_F(NWSLoaders, PushedWarningRebuildsAtOnce) {
    // One push event: the issuance time in Unix milliseconds and the product, zlib-compressed, Base64.
    const std::string product = "1532033640000\n" + ReadFixture("pyiem/warnings/TORE_TOR.txt");
    const QByteArray packed = QByteArray::fromStdString(core::DeflateBytes(product)).toBase64();
    server.ServeEvents("/warnings/push/events", {"data: " + packed.toStdString() + "\n\n"},
                       std::chrono::milliseconds(50), true);
    Configuration.serviceHosts.WarningsPush = server.URL("");
    StartWarningsLoader(false);

    const auto pushedEventBuilt = [] {
        if (!nws::AcquirePolygonWarnings(100))
            return false;
        const bool found = std::any_of(PolygonWarnings.begin(), PolygonWarnings.end(), [](const auto &w) {
            return w.cccc == "KDMX" && w.ETN == 43 && w.wtype == swtTornadoAdvisory;
        });
        nws::ReleasePolygonWarnings();
        return found;
    };
    EXPECT_TRUE(testsupport::WaitUntil(pushedEventBuilt));
    const std::vector<std::string> calls = layers.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "warnings build 1"), calls.end());
    // The hourly files were fetched once; the rebuild downloaded nothing more.
    FreeSSEClient();
    core::NWSWarningsLoader.Free();
    EXPECT_EQ(server.Requests().size(), 25u + server.RequestsTo("/warnings/push/events").size());
}

// ---------------------------------------------------------------------------------------------
// Watches

std::string Gzip(const std::string &text) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string FileText(const std::string &path) {
    std::string bytes;
    return core::ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
}

// What the data host answers for one watches pass, and the watch text expected afterwards.
struct WatchStep {
    const char *what;
    int status; // 0: the file route with its Last-Modified
    std::string body;
    std::string expectedText;
};

TEST_F(NWSLoaders, BadWatchBundlesKeepThePreviousText) {
    const std::string first = ReadFixture("pyiem/spc/SAW3.txt") + ReadFixture("pyiem/spc/WWP9.txt");
    const std::string second = ReadFixture("pyiem/spc/SEL9.txt");
    std::string damaged = Gzip(second);
    damaged[damaged.size() / 2] ^= 0x5A;
    const std::vector<WatchStep> steps = {
        {"gzip bundle", 0, Gzip(first), first},
        {"damaged gzip", 0, damaged, first},
        {"cut zlib", 0, core::DeflateBytes(second).substr(0, 40), first},
        {"server error", 500, "down", first},
        {"empty answer", 200, "", first},
        {"zlib bundle", 0, core::DeflateBytes(second), second},
    };
    TNWSSevereWatchesLoaderThread loader;
    std::time_t modified = 1700000000;
    for (const WatchStep &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.status == 0)
            server.ServeFile("/NWSSevereWatches", {.Body = step.body, .LastModified = modified += 100});
        else
            server.ServeStatus("/NWSSevereWatches", step.status, step.body);
        const size_t before = server.RequestsTo("/NWSSevereWatches").size();
        loader.Pass();
        EXPECT_EQ(server.RequestsTo("/NWSSevereWatches").size(), before + 1);
        EXPECT_EQ(FileText(folder + "Text/WATCH.TXT"), step.expectedText);
        // The layer parses the text file and builds into the set not drawn, whatever the download gave.
        const std::string text = folder + "Text/WATCH.TXT";
        EXPECT_EQ(layers.Take(),
                  (std::vector<std::string>{"clear outlines", "WOU " + text, "SAW " + text, "watches build 1"}));
        clock.Advance(31);
    }
    EXPECT_FALSE(server.RequestsTo("/NWSSevereWatches").at(1).Header("If-Modified-Since").empty());
}

TEST_F(NWSLoaders, WatchBundleAtMostEveryThirtySeconds) {
    server.ServeFile("/NWSSevereWatches", {.Body = Gzip("WOUS64 KWNS 061900\r\n"), .LastModified = 1700000000});
    TNWSSevereWatchesLoaderThread loader;
    loader.Pass();
    clock.Advance(30);
    loader.Pass();
    EXPECT_EQ(server.RequestsTo("/NWSSevereWatches").size(), 1u);
    clock.Advance(1);
    loader.Pass();
    EXPECT_EQ(server.RequestsTo("/NWSSevereWatches").size(), 2u);
}

TEST_F(NWSLoaders, WatchBuildWaitsForTheRenderer) {
    server.ServeFile("/NWSSevereWatches", {.Body = Gzip("WOUS64 KWNS 061900\r\n"), .LastModified = 1700000000});
    TNWSSevereWatchesLoaderThread loader;
    layers.watches.empty = false;
    layers.watches.building = true;
    loader.Pass();
    EXPECT_TRUE(loader.repeatFlag);
    layers.watches.building = false;
    layers.watches.ready = true;
    loader.repeatFlag = false;
    loader.Pass();
    EXPECT_FALSE(loader.repeatFlag);
    EXPECT_TRUE(layers.Take().empty());
    // The renderer draws the second set and adopted the build: the next build goes into the first.
    layers.watches.ready = false;
    layers.watches.drawn = 1;
    loader.Pass();
    EXPECT_EQ(layers.Take().back(), "watches build 0");
}

TEST_F(NWSLoaders, WatchParsersWaitWhileTheWatchListIsRead) {
    server.ServeFile("/NWSSevereWatches", {.Body = Gzip("WOUS64 KWNS 061900\r\n"), .LastModified = 1700000000});
    TNWSSevereWatchesLoaderThread loader;
    ASSERT_TRUE(nws::AcquireWatches(0)); // the list window reads
    loader.Pass();
    EXPECT_TRUE(loader.repeatFlag);
    for (const std::string &step : layers.Take())
        EXPECT_EQ(step.find("WOU"), std::string::npos) << step;
    nws::ReleaseWatches();
    loader.repeatFlag = false;
    loader.Pass();
    EXPECT_FALSE(loader.repeatFlag);
    const std::vector<std::string> steps = layers.Take();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "WOU " + nws::WatchTextFile()), steps.end());
}

TEST_F(NWSLoaders, InflationIsCapped) {
    const std::string text = folder + "WATCH.TXT";
    ASSERT_TRUE(nws::ReplaceWatchText(Gzip("old"), text));
    EXPECT_FALSE(nws::ReplaceWatchText(Gzip(std::string(4096, 'x')), text, 1024));
    EXPECT_EQ(FileText(text), "old");
    EXPECT_TRUE(nws::ReplaceWatchText(Gzip(std::string(1024, 'x')), text, 1024));
}

TEST_F(NWSLoaders, WatchesOffFetchNothingButStampTheScheduler) {
    ProductsStatus.SVRWatchesOn = false;
    MainEventTimer = new TMainEventTimerThread;
    core::NWSSevereWatchesLoader.Restart();
    core::NWSSevereWatchesLoader.Free();
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(layers.Take().empty());
    EXPECT_TRUE(MainEventTimer.load()->watchesUpdate.load());
    EXPECT_EQ(MainEventTimer.load()->watchesLastUpdate.load(), clock.Local());
}

} // namespace
