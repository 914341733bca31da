// Level III downloads against a loopback product server: the listing parsed into the 16-byte index,
// the next expected file, the facilitate pass queueing frames, the five workers, the "sn.last"
// refresh, and a facilitate thread stuck on a stalled listing being replaced.
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_level3_load.h"
#include "radar/nexrad_level3_radial.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "support/fake_clock.h"
#include "support/level3_listing.h"
#include "support/loader_lines.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::Level3Listing;
using testsupport::Level3ListingRow;
using testsupport::TLoopbackServer;
using testsupport::UnixOf;
using testsupport::WaitUntil;

constexpr double kMinute = 1.0 / 1440;

std::string ReadFixture(const std::string &relative) {
    std::ifstream in(fs::path(VIZ4_FIXTURES) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TDateTime MinuteFloor(TDateTime t) {
    return std::floor(t / kMinute + 1e-9) * kMinute;
}

class Level3Folder : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("viz4_l3_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "VIZ4");
        core::SetDataFolderPaths(root_.string());
        Configuration.serviceHosts.NWSGateway = server_.URL("");
        NEXRADLevel3ListingRetries.Clear();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string RemotePath(const std::string &code, const std::string &site, const std::string &file) {
        return testsupport::Level3RemotePath(code, site, file);
    }
    fs::path root_;
    TLoopbackServer server_;
};

TEST_F(Level3Folder, FullListingBecomesTheIndexNewestFirstWithBadRowsLast) {
    const TDateTime base = core::EncodeDateTime(2026, 12, 14, 12, 0);
    std::vector<std::string> rows;
    for (int i = 0; i < 251; ++i)
        rows.push_back(Level3ListingRow(i, base + ((i * 37) % 251) * kMinute));
    rows[7] = rows[7].substr(0, 70); // shorter than 79 characters
    rows[9][20] = 'x';               // no digit at column 21
    server_.ServeFile(RemotePath("p94r0", "klot", ""), {.Body = Level3Listing(rows)});
    const std::string folder = nexrad_level3::Folder("p94r0", "KLOT");
    TNEXRADLevel3IndexEntries entries{};
    ASSERT_TRUE(ReadNEXRADLevel3HTMLIndex(nexrad_level3::RemoteFolder("p94r0", "KLOT"), folder + "idx", entries));
    EXPECT_EQ(fs::file_size(folder + "idx"), 4016u);
    EXPECT_FALSE(fs::exists(folder + "idx.temp"));
    EXPECT_EQ(entries[0].time, base + 250 * kMinute);
    EXPECT_EQ(entries[0].number, 156); // 156 * 37 = 250 (mod 251)
    for (int i = 1; i < 249; ++i)
        EXPECT_GT(entries[size_t(i - 1)].time, entries[size_t(i)].time) << i;
    EXPECT_EQ(entries[249].time, 0);
    EXPECT_EQ(entries[250].time, 0);
    TNEXRADLevel3IndexEntries fromFile{};
    ASSERT_TRUE(ReadNEXRADLevel3IndexFile(folder + "idx", fromFile));
    EXPECT_EQ(std::memcmp(fromFile.data(), entries.data(), NEXRADLevel3IndexFileSize), 0);

    // A failed listing leaves the index file and the entries as they were.
    const auto stamp = fs::last_write_time(folder + "idx");
    server_.ServeStatus(RemotePath("p94r0", "klot", ""), 503);
    TNEXRADLevel3IndexEntries after = entries;
    EXPECT_FALSE(ReadNEXRADLevel3HTMLIndex(nexrad_level3::RemoteFolder("p94r0", "KLOT"), folder + "idx", after));
    EXPECT_EQ(fs::file_size(folder + "idx"), 4016u);
    EXPECT_EQ(fs::last_write_time(folder + "idx"), stamp);
    EXPECT_EQ(std::memcmp(after.data(), entries.data(), NEXRADLevel3IndexFileSize), 0);
    EXPECT_FALSE(fs::exists(folder + "idx.temp"));
}

TEST_F(Level3Folder, ListingRowsAreReadAtTheirColumns) {
    const TDateTime t = core::EncodeDateTime(2026, 3, 7, 9, 41);
    TNEXRADLevel3IndexEntries entries{};
    ASSERT_TRUE(ParseNEXRADLevel3HTMLIndex(Level3Listing({Level3ListingRow(123, t)}), entries));
    EXPECT_EQ(entries[0].number, 123);
    EXPECT_EQ(entries[0].time, t);
    EXPECT_FALSE(ParseNEXRADLevel3HTMLIndex("<html>no table</html>", entries));
}

TEST_F(Level3Folder, NextUpdateFollowsTheGapBetweenTheTwoNewestFiles) {
    testsupport::TFakeClock clock(core::EncodeDateTime(2026, 12, 14, 12, 0), -5);
    clock.Install();
    const std::string folder = nexrad_level3::Folder("p94r0", "KLOT");
    fs::create_directories(folder);
    const TDateTime newest = clock.UTC() - 2 * kMinute;
    struct Case {
        double gapMinutes, expectMinutes;
    };
    for (const Case c : {Case{4, 4}, Case{25, 10}}) {
        SCOPED_TRACE(c.gapMinutes);
        TNEXRADLevel3IndexEntries e{};
        e[0] = {.number = 8, .time = newest};
        e[1] = {.number = 7, .time = newest - c.gapMinutes * kMinute};
        std::ofstream(folder + "idx", std::ios::binary).write(reinterpret_cast<const char *>(e.data()), 4016);
        EXPECT_NEAR(GetNEXRADLevel3NextUpdateTime(folder + "idx"), newest + c.expectMinutes * kMinute - 5.0 / 24, 1e-7);
    }
    fs::remove(folder + "idx");
    EXPECT_NEAR(GetNEXRADLevel3NextUpdateTime(folder + "idx"), clock.Local() + 60.0 / 86400, 1e-7);
}

// A host that fails after its listing was cached is asked again after growing waits, not at every
// status check (20 seconds apart) once the cached listing has passed its time: over five minutes of
// checks the listing is asked 8 times rather than 15. Its next answer ends the waits.
TEST_F(Level3Folder, AFailingListingIsAskedAgainAfterGrowingWaits) {
    testsupport::TFakeClock clock(NowUTC());
    clock.Install();
    const std::string folder = nexrad_level3::Folder("p94r0", "KLOT");
    fs::create_directories(folder);
    TNEXRADLevel3IndexEntries e{};
    e[0] = {.number = 8, .time = clock.UTC() - 12 * kMinute};
    e[1] = {.number = 7, .time = clock.UTC() - 16 * kMinute};
    std::ofstream(folder + "idx", std::ios::binary).write(reinterpret_cast<const char *>(e.data()), 4016);
    server_.ServeStatus(RemotePath("p94r0", "klot", ""), 503, "down");
    const TDateTime start = clock.UTC() + 20 / 86400.0; // the cached listing is older than 10 s
    TNEXRADLevel3Index target;
    const auto checks = [&](int from, int to) {
        for (int seconds = from; seconds < to; seconds += 20) {
            clock.SetUTC(start + seconds / 86400.0);
            if (clock.Local() > target.NextUpdate) // the engine's rule for a due listing
                UpdateNEXRADLevel3Index(folder, "p94r0", "KLOT", &target);
        }
        return server_.RequestsTo(RemotePath("p94r0", "klot", "")).size();
    };
    // Asked at every check up to 100 s (waits of 1 to 16 s), then after 32 s (140 s) and 64 s (220 s).
    EXPECT_EQ(checks(0, 300), 8u);
    EXPECT_FALSE(target.Valid);
    const TDateTime newest = MinuteFloor(start + 300 / 86400.0);
    server_.ServeFile(
        RemotePath("p94r0", "klot", ""),
        {.Body = Level3Listing({Level3ListingRow(9, newest), Level3ListingRow(8, newest - 5 * kMinute)})});
    EXPECT_EQ(checks(300, 500), 9u) << "asked once its wait has passed (at 348 s), then at the listing's next time";
    EXPECT_TRUE(target.Valid);
    EXPECT_EQ(NEXRADLevel3ListingRetries.RetryAt(nexrad_level3::RemoteFolder("p94r0", "KLOT")), 0);
}

// The engine in Level III mode for KLOT's base reflectivity, with a loopback product server whose
// listing names `count` files, newest first from number `newest` down, one minute apart and current.
class Level3Download : public Level3Folder {
protected:
    void SetUp() override {
        Level3Folder::SetUp();
        nexrad_engine::ResetHooks();
        nexrad_level3::InstallHooks();
        nexrad_engine::Hooks.TimelineLiveMode = [this] { return live_.load(); };
        nexrad_engine::EngineClock.FrameClock = [this] { return frameClock_.load(); };
        Settings.nexradSite = "KLOT";
        Settings.nexradSiteIdx = static_cast<uint8_t>(*nexrad_engine::SiteIndexOf("KLOT"));
        ProductsStatus.nexradL3Product = 0;
        Settings.nexradLevel3MaxFrameCount = 20;
        body_ = ReadFixture("nexrad-l3/KLOT_SDUS53_150709");
        ASSERT_FALSE(body_.empty());
        // The renderer's part: swaps the frame arrays when the loader asks (unless its frames are held)
        // and, with uploads_, takes the drawn frames' new rows up as it does before drawing them.
        renderer_ = std::thread([this] {
            while (!stop_) {
                if (!swapsHeld_)
                    nexrad_level3::ServiceSwapRequest(nullptr);
                if (TNEXRADLevel3RadialArray *a = NEXRADLevel3CurrentRadials; uploads_ && a)
                    for (TNEXRADLevel3Radial &f : *a)
                        if (f.LoadSweepsFlag.exchange(false))
                            f.Sweep.sweepDataReady = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void TearDown() override {
        nexrad_engine::FreeEngine();
        stop_ = true;
        renderer_.join();
        nexrad_level3::FreeRadials(nullptr);
        nexrad_engine::ResetHooks();
        nexrad_engine::EngineClock.FrameClock = nullptr;
        NEXRADLevel3SwapMode = NEXRADLevel3SwapRequest = NEXRADLevel3LoadInProgress = NEXRADLevel3LoadInterrupted =
            false;
        Level3Folder::TearDown();
    }
    void Publish(int newest, int count, testsupport::TLoopbackFile file = {}, double ageMinutes = 0,
                 const std::string &code = "p94r0") {
        now_ = MinuteFloor(NowUTC()) - ageMinutes * kMinute;
        std::vector<std::string> rows;
        for (int k = 0; k < count; ++k) {
            const int number = (newest - k + 251) % 251;
            const TDateTime t = now_ - k * kMinute;
            rows.push_back(Level3ListingRow(number, t));
            testsupport::TLoopbackFile f = file;
            f.Body = body_;
            f.LastModified = UnixOf(t);
            server_.ServeFile(RemotePath(code, "klot", "sn." + FormatNEXRADLevel3SequenceNumber(number)), f);
        }
        server_.ServeFile(RemotePath(code, "klot", ""), {.Body = Level3Listing(rows), .ContentType = "text/html"});
        // The product server writes its copy of the newest file a few seconds after the file.
        server_.ServeFile(RemotePath(code, "klot", "sn.last"), {.Body = body_, .LastModified = UnixOf(now_) + 12});
    }
    std::multiset<std::string> NumberedRequests() const {
        std::multiset<std::string> names;
        for (const auto &r : server_.Requests()) {
            const std::string file = r.Path.substr(r.Path.rfind('/') + 1);
            if (file.size() == 7 && file.compare(0, 3, "sn.") == 0 && file != "sn.last")
                names.insert(file);
        }
        return names;
    }
    static bool Idle() {
        return !NEXRADLevel3DownloadsPending() && NEXRADLevel3DownloadFacilitateThread &&
               !NEXRADLevel3DownloadFacilitateThread->workingFlag && NEXRADLevel3ProductLoadThread &&
               !NEXRADLevel3ProductLoadThread->workingFlag && !NEXRADLevel3ProductLoadThread->repeatFlag;
    }
    // Waits' condition: the loads are idle and the current frame is the product's, ready to draw.
    static std::function<bool()> shows(int product) {
        return [product] {
            TNEXRADLevel3RadialArray *a = NEXRADLevel3CurrentRadials;
            return Idle() && a && (*a)[129].ProductIdx == product && (*a)[129].Sweep.sweepDataReady;
        };
    }
    void Start(bool latest) {
        nexrad_engine::SetLevel3State(1);
        nexrad_level3::StartDownload(latest);
    }
    // A listing pass that asks the gateway (the cached listing taken as due), waited for.
    bool AskTheGatewayAgain() {
        fs::remove(nexrad_level3::Folder("p94r0", "KLOT") + "idx");
        NEXRADLevel3ListingRetries.Clear();
        const size_t asked = server_.RequestsTo(RemotePath("p94r0", "klot", "")).size();
        nexrad_level3::StartDownload(true);
        return WaitUntil([&] { return server_.RequestsTo(RemotePath("p94r0", "klot", "")).size() > asked && Idle(); },
                         std::chrono::seconds(30));
    }

    std::atomic<bool> live_{false};
    std::atomic<bool> swapsHeld_{false};
    std::atomic<bool> uploads_{false};
    std::atomic<uint32_t> frameClock_{1000};
    std::atomic<bool> stop_{false};
    std::thread renderer_;
    std::string body_;
    TDateTime now_ = 0;
};

TEST_F(Level3Download, LiveTimelineFetchesOnlyTheNewestFrameWithOneWorker) {
    live_ = true;
    Publish(5, 20);
    Start(true);
    ASSERT_TRUE(WaitUntil([] { return Idle() && fs::exists(nexrad_level3::Folder("p94r0", "KLOT") + "0004"); },
                          std::chrono::seconds(30)));
    // Frame 0, and the frame before it that the newest item queues.
    EXPECT_EQ(NumberedRequests(), (std::multiset<std::string>{"sn.0004", "sn.0005"}));
    EXPECT_EQ(server_.MaxInFlight(), 1);
    const auto last = server_.RequestsTo(RemotePath("p94r0", "klot", "sn.last"));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Header("Cache-Control"), "no-cache");
    EXPECT_FALSE(last[0].Header("If-Modified-Since").empty());
    EXPECT_NE(last[0].Target.find("?blah="), std::string::npos);
    EXPECT_TRUE(fs::exists(nexrad_level3::Folder("p94r0", "KLOT") + "sn.last"));
    EXPECT_EQ(NEXRADLevel3DownloadStatus.load(), 0);
    // Only frame 0 is loaded, into the last element.
    ASSERT_TRUE(WaitUntil([] {
        TNEXRADLevel3RadialArray *a = NEXRADLevel3CurrentRadials;
        return a && (*a)[129].Sweep.sweepDataReady;
    }));
    TNEXRADLevel3RadialArray &frames = *NEXRADLevel3CurrentRadials.load();
    for (int i = 0; i < 129; ++i)
        EXPECT_FALSE(frames[size_t(i)].Sweep.sweepDataReady) << i;
}

TEST_F(Level3Download, LoopFetchesEachFrameOnceNeverMoreThanFiveAtOnce) {
    Publish(30, 25, {.PieceSize = 4096, .PieceDelay = std::chrono::milliseconds(5)});
    Start(true);
    // A second request while the first pass downloads queues nothing twice.
    ASSERT_TRUE(WaitUntil([this] { return NumberedRequests().size() >= 3; }, std::chrono::seconds(30)));
    nexrad_level3::StartDownload(false);
    ASSERT_TRUE(WaitUntil([this] { return Idle() && NumberedRequests().size() >= 20; }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitUntil(Idle, std::chrono::seconds(30)));
    const std::multiset<std::string> asked = NumberedRequests();
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(asked.count("sn." + FormatNEXRADLevel3SequenceNumber(30 - k)), 1u) << k;
    EXPECT_EQ(asked.size(), 20u);
    EXPECT_LE(server_.MaxInFlight(), 5);
    EXPECT_GE(server_.MaxInFlight(), 2);
    // The loop of 20 frames: newest in element 129, oldest in 110, none before.
    ASSERT_TRUE(WaitUntil([] {
        TNEXRADLevel3RadialArray *a = NEXRADLevel3CurrentRadials;
        int ready = 0;
        for (int i = 110; a && i < 130; ++i)
            ready += (*a)[size_t(i)].Sweep.sweepDataReady;
        return ready == 20;
    }));
    TNEXRADLevel3RadialArray &frames = *NEXRADLevel3CurrentRadials.load();
    EXPECT_FALSE(frames[109].Sweep.sweepDataReady);
    EXPECT_EQ(frames[129].Site, "KLOT");
    EXPECT_EQ(frames[110].ProductIdx, 0);
}

TEST_F(Level3Download, WorkersSkipFreshFilesAndQueueTheFrameBeforeNumberZero) {
    Publish(0, 3);
    const std::string folder = nexrad_level3::Folder("p94r0", "KLOT");
    fs::create_directories(folder);
    const auto write = [&](const std::string &name, double minutesOld) {
        std::ofstream(folder + name, std::ios::binary) << body_;
        net::SetFileLastWriteTimeUTC(folder + name, NowUTC() - minutesOld * kMinute);
    };
    write("0250", 30); // fresh: not fetched again
    write("0249", 61); // stale: fetched
    nexrad_engine::SetLevel3State(2);
    {
        std::unique_lock lock(NEXRADLevel3QueueLock);
        for (const char *n : {"0249", "0250"})
            NEXRADLevel3DownloadQueue.push_back({.l3ProdId = "p94r0", .site = "KLOT", .number = n});
    }
    StartNEXRADLevel3DownloadThreads();
    ASSERT_TRUE(WaitUntil([] { return !NEXRADLevel3DownloadsPending(); }));
    EXPECT_EQ(NumberedRequests(), (std::multiset<std::string>{"sn.0249"}));

    // The frame before a newest 0000 is 0250: queued and fetched once the cache lacks it.
    fs::remove(folder + "0250");
    {
        std::unique_lock lock(NEXRADLevel3QueueLock);
        NEXRADLevel3DownloadQueue.push_back({.newest = true, .l3ProdId = "p94r0", .site = "KLOT", .number = "0000"});
    }
    StartNEXRADLevel3DownloadThreads();
    ASSERT_TRUE(WaitUntil([] { return !NEXRADLevel3DownloadsPending(); }));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder + "0250"); }));
    EXPECT_EQ(NumberedRequests(), (std::multiset<std::string>{"sn.0249", "sn.0000", "sn.0250"}));
    EXPECT_EQ(nexrad_engine::Level3StatusText(), "Awaiting next update...");
}

// Overlay files and a product's newest frame queued behind the older frames of a loop (a site
// change's overlays come after its radial loop) are fetched next, not after the whole loop.
TEST_F(Level3Download, OverlaysAndNewestFramesGoBeforeALoopQueuedAhead) {
    live_ = true; // one worker: the order is the order it takes the items in
    std::atomic<bool> open{false};
    server_.HandlePrefix(RemotePath("p94r0", "klot", "sn."), [&](const auto &, auto &out) {
        while (!open && out.Pause(std::chrono::milliseconds(5))) {
        }
        out.Send(200, body_);
    });
    server_.HandlePrefix(RemotePath("141md", "klot", "sn."), [&](const auto &, auto &out) { out.Send(200, body_); });
    nexrad_engine::SetLevel3State(2);
    const auto queue = [](const TNEXRADLevel3DownloadQueueItem &item) {
        std::unique_lock lock(NEXRADLevel3QueueLock);
        NEXRADLevel3DownloadQueue.push_back(item);
    };
    for (int n = 200; n < 210; ++n)
        queue({.l3ProdId = "p94r0", .site = "KLOT", .number = FormatNEXRADLevel3SequenceNumber(n)});
    StartNEXRADLevel3DownloadThreads();
    ASSERT_TRUE(WaitUntil([&] { return server_.InFlight() == 1; })); // the worker waits on the first frame
    queue({.l3ProdId = "141md", .site = "KLOT", .number = "0010", .nonRadialIdx = 6});
    queue({.newest = true, .l3ProdId = "p94r0", .site = "KLOT", .number = "0211"});
    StartNEXRADLevel3DownloadThreads();
    open = true;
    ASSERT_TRUE(WaitUntil([] { return !NEXRADLevel3DownloadsPending(); }));
    std::vector<std::string> order;
    for (const auto &r : server_.Requests())
        if (r.Path.find("/sn.") != std::string::npos && r.Path.find("sn.last") == std::string::npos)
            order.push_back(r.Path.substr(r.Path.find("DS.") + 3));
    const auto at = [&](const std::string &name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    EXPECT_LT(at("141md/SI.klot/sn.0010"), at("p94r0/SI.klot/sn.0201"));
    EXPECT_LT(at("p94r0/SI.klot/sn.0211"), at("p94r0/SI.klot/sn.0201"));
    EXPECT_LT(at("p94r0/SI.klot/sn.0209"), std::ptrdiff_t(order.size())); // the loop is fetched too
}

// A load pass over a loop of 20 cached frames whose site is switched while frame 0 loads ends there:
// the next frame is never loaded and the frame loaded for the old site is not taken as the new one's.
TEST_F(Level3Download, ASiteChangeStopsTheLoadPassBeforeTheNextFrame) {
    const std::string folder = nexrad_level3::Folder("p94r0", "KLOT");
    fs::create_directories(folder);
    TNEXRADLevel3IndexEntries entries{};
    const TDateTime now = MinuteFloor(NowUTC());
    for (int k = 0; k < 20; ++k) {
        entries[size_t(k)] = {.number = static_cast<uint8_t>(k), .time = now - k * kMinute};
        const std::string file = folder + FormatNEXRADLevel3SequenceNumber(k);
        std::ofstream(file, std::ios::binary) << body_;
        net::SetFileLastWriteTimeUTC(file, now - k * kMinute);
    }
    {
        std::lock_guard guard(NEXRADLevel3IndexLock);
        NEXRADLevel3Index = entries;
    }
    NEXRADLevel3IndexValid = true;
    nexrad_level3::InitRadialArrays();
    const uint8_t otherSite = static_cast<uint8_t>(*nexrad_engine::SiteIndexOf("KLSX"));
    // The pass stamps its progress on the frame clock: the site changes as frame 0 has loaded.
    nexrad_engine::EngineClock.FrameClock = [otherSite] {
        TNEXRADLevel3ProductLoadThread *t = NEXRADLevel3ProductLoadThread;
        if (t && t->progressIndex == 5)
            Settings.nexradSiteIdx = otherSite;
        return 1000u;
    };
    nexrad_engine::SetLevel3State(2);
    RequestNEXRADLevel3ProductLoad();
    ASSERT_TRUE(WaitUntil([] {
        TNEXRADLevel3ProductLoadThread *t = NEXRADLevel3ProductLoadThread;
        return t && !t->workingFlag && t->progressIndex == 8;
    }));
    EXPECT_EQ(Settings.nexradSiteIdx, otherSite);
    TNEXRADLevel3RadialArray &frames = *NEXRADLevel3CurrentRadials.load();
    EXPECT_TRUE(frames[129].Sweep.sweepDataReady);
    EXPECT_TRUE(frames[129].Site.empty());
    for (int i = 110; i < 129; ++i)
        EXPECT_FALSE(frames[size_t(i)].Sweep.sweepDataReady) << i;
}

// A product whose newest file is over an hour old is not current: nothing is fetched and the status
// says so.
TEST_F(Level3Download, AProductOverAnHourOldIsNotFetched) {
    Publish(7, 5, {}, 61);
    Start(true);
    ASSERT_TRUE(WaitUntil(
        [] {
            TNEXRADLevel3DownloadFacilitateThread *t = NEXRADLevel3DownloadFacilitateThread;
            return t && !t->workingFlag && t->progressIndex == 7;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(NEXRADLevel3IndexValid);
    EXPECT_EQ(nexrad_engine::Level3StatusText(), "No current product available.");
    EXPECT_TRUE(NumberedRequests().empty());
    EXPECT_TRUE(server_.RequestsTo(RemotePath("p94r0", "klot", "sn.last")).empty());
}

// On the live timeline only the newest frames come; a loop started (the timeline leaves live mode,
// as Play does) asks for its frames at once, not at the listing's next update minutes later.
TEST_F(Level3Download, ALoopAsksForItsFramesWhenItStarts) {
    live_ = true;
    Publish(5, 20);
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = false;
    NEXRADActiveSite = int16_t(Settings.nexradSiteIdx.load());
    ApplyNEXRADRadarState(); // Level III comes on
    ASSERT_TRUE(WaitUntil(shows(0), std::chrono::seconds(30)));
    EXPECT_EQ(NumberedRequests().size(), 2u);
    // The state control's next passes, the status refreshed moments ago, the next file a minute away.
    NEXRADLevel3StatusTime = NowLocal();
    ApplyNEXRADRadarState();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(WaitUntil(Idle, std::chrono::seconds(30)));
    EXPECT_EQ(NumberedRequests().size(), 2u) << "still live";
    live_ = false;
    NEXRADLevel3StatusTime = NowLocal();
    ApplyNEXRADRadarState();
    EXPECT_TRUE(WaitUntil([this] { return Idle() && NumberedRequests().size() >= 20; }, std::chrono::seconds(30)))
        << NumberedRequests().size() << " frames fetched";
    ProductsStatus.nexradOn = false;
}

// A product picked again a minute after it was shown loads at once from its own listing (the cached
// one, still current: the host is not asked again), not from the listing of the product picked in
// between, whose file numbers name none of its files; nor does it wait for the next poll.
TEST_F(Level3Download, AProductPickedAgainLoadsAtOnceFromItsOwnListing) {
    live_ = true;
    const auto indexOf = [](const std::string &code) {
        for (int i = 0; i < NEXRADLevel3ProductCount; ++i)
            if (NEXRADLevel3Products[size_t(i)].code == code)
                return i;
        return -1;
    };
    const int base = indexOf("p94r0"), other = indexOf("p94ra");
    ASSERT_EQ(base, 0);
    ASSERT_GT(other, 0);
    Publish(5, 3);
    Publish(40, 3, {}, 0, "p94ra");
    Start(true);
    ASSERT_TRUE(WaitUntil(shows(base), std::chrono::seconds(30)));
    ProductsStatus.nexradL3Product = uint8_t(other);
    nexrad_level3::StartDownload(false);
    ASSERT_TRUE(WaitUntil(shows(other), std::chrono::seconds(30))) << "0.9 degree product not loaded";
    const size_t listed = server_.RequestsTo(RemotePath("p94r0", "klot", "")).size();
    ProductsStatus.nexradL3Product = uint8_t(base);
    nexrad_level3::StartDownload(false);
    ASSERT_TRUE(WaitUntil(shows(base), std::chrono::seconds(30))) << "0.5 degree product not loaded again";
    EXPECT_EQ(server_.RequestsTo(RemotePath("p94r0", "klot", "")).size(), listed);
    EXPECT_TRUE(NumberedRequests().count("sn.0040") == 1 && NumberedRequests().count("sn.0005") == 1);
}

// A product picked while no frame is drawn (a busy machine, a map at rest) shows once the next frame
// has swapped the frame lists: the load does not run ahead of the swap, into the list the swap
// throws away, nor give up until the next poll.
TEST_F(Level3Download, AProductPickedBeforeTheFramesSwapShowsOnceTheyDo) {
    live_ = true;
    const int other = 3;
    ASSERT_EQ(std::string(NEXRADLevel3Products[size_t(other)].code), "p94ra");
    Publish(5, 3);
    Publish(40, 3, {}, 0, "p94ra");
    Start(true);
    ASSERT_TRUE(WaitUntil(shows(0), std::chrono::seconds(30)));
    swapsHeld_ = true;
    ProductsStatus.nexradL3Product = uint8_t(other);
    nexrad_level3::StartDownload(false);
    ASSERT_TRUE(WaitUntil([] { return NEXRADLevel3SwapRequest.load(); }, std::chrono::seconds(30)))
        << "the listing pass asks for a swap";
    ASSERT_TRUE(WaitUntil(
        [] {
            TNEXRADLevel3DownloadFacilitateThread *t = NEXRADLevel3DownloadFacilitateThread;
            return t && !t->workingFlag && t->progressIndex == 7 && !NEXRADLevel3DownloadsPending();
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(NEXRADLevel3SwapRequest.load()) << "the swap waits for a frame";
    // Time for a load pass that would run ahead of the swap.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    swapsHeld_ = false;
    EXPECT_TRUE(WaitUntil(shows(other), std::chrono::seconds(30)));
}

// A product tree the host does not have (its listing answers 404): nothing is fetched and the status
// says there is no data, where it would wait on the selection.
TEST_F(Level3Download, AListingTheHostDoesNotHaveSaysThereIsNoData) {
    Start(true);
    ASSERT_TRUE(WaitUntil(
        [] {
            TNEXRADLevel3DownloadFacilitateThread *t = NEXRADLevel3DownloadFacilitateThread;
            return t && !t->workingFlag && t->progressIndex == 7;
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(NEXRADLevel3IndexValid);
    // The listing is asked again after its wait, which the line names.
    const std::string status = nexrad_engine::Level3StatusText();
    EXPECT_TRUE(status.starts_with("No Level 3 data for KLOT (no listing of " +
                                   std::string(NEXRADLevel3Products[0].name) + "); asking again at "))
        << status;
    EXPECT_TRUE(status.ends_with(" UTC.")) << status;
    EXPECT_TRUE(NumberedRequests().empty());
}

TEST_F(Level3Download, FacilitateThreadStuckOnAStalledListingIsReplaced) {
    Publish(12, 4);
    const std::string listing = RemotePath("p94r0", "klot", "");
    std::atomic<int> asked{0};
    const std::string text = [&] {
        std::vector<std::string> rows;
        for (int k = 0; k < 4; ++k)
            rows.push_back(Level3ListingRow(12 - k, now_ - k * kMinute));
        return Level3Listing(rows);
    }();
    server_.Handle(listing, [&](const testsupport::TLoopbackRequest &, testsupport::TLoopbackResponder &out) {
        if (asked++ == 0) {
            out.SendHead(200, {}, text.size());
            out.Stall();
        } else {
            out.Send(200, text);
        }
    });
    Start(true);
    // The pass is held on its listing request.
    ASSERT_TRUE(WaitUntil([&] {
        TNEXRADLevel3DownloadFacilitateThread *t = NEXRADLevel3DownloadFacilitateThread;
        return t && t->workingFlag && t->progressIndex == 3 && asked.load() == 1;
    }));
    TNEXRADLevel3DownloadFacilitateThread *stuck = NEXRADLevel3DownloadFacilitateThread;
    nexrad_level3::StartDownload(true); // asks for a repeat; not stuck yet
    EXPECT_EQ(NEXRADLevel3DownloadFacilitateThread, stuck);
    frameClock_ += 1501;
    nexrad_level3::StartDownload(true);
    EXPECT_NE(NEXRADLevel3DownloadFacilitateThread, stuck);
    ASSERT_TRUE(
        WaitUntil([this] { return Idle() && NumberedRequests().count("sn.0012") == 1; }, std::chrono::seconds(30)));
    EXPECT_GE(asked.load(), 2);
    EXPECT_TRUE(NEXRADLevel3IndexValid);
    // The request the program gave up on is no failure of the host: nothing waits to ask again.
    nexrad_engine::ReapAbandonedThreads(true);
    EXPECT_EQ(NEXRADLevel3ListingRetries.RetryAt(nexrad_level3::RemoteFolder("p94r0", "KLOT")), 0);
}

} // namespace

// A gateway answering 503 before any listing came is named in the product's wait line. Then it gives
// KLOT's base reflectivity, and fails again while the product stays on the map: the map names the host
// key, the error and the time of the product still shown (the file's message time, 2021-08-15 07:10:21
// UTC, of the volume of 07:09:05); the line goes when the host answers again, and with the product.
TEST_F(Level3Download, AFailingGatewayIsNamedWithTheTimeOfWhatIsShown) {
    net::ResetLoaderStatus();
    live_ = true;
    const auto noted = testsupport::LoaderLinesText;
    server_.ServeStatus(RemotePath("p94r0", "klot", ""), 503, "busy");
    Start(true);
    ASSERT_TRUE(WaitUntil(
        [] {
            TNEXRADLevel3DownloadFacilitateThread *t = NEXRADLevel3DownloadFacilitateThread;
            return t && !t->workingFlag && t->progressIndex == 7;
        },
        std::chrono::seconds(30)));
    const std::string waiting = noted();
    EXPECT_EQ(waiting.rfind("Level 3 radar KLOT: nothing received yet from [ServiceHosts] NWSGateway (" +
                                server_.URL("") + ") since ",
                            0),
              0u)
        << waiting;
    EXPECT_NE(waiting.find("; last error: HTTP 503 "), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("; asking again at "), std::string::npos) << waiting;

    const auto nextPass = [this] { return AskTheGatewayAgain(); };
    Publish(5, 3);
    ASSERT_TRUE(nextPass());
    ASSERT_TRUE(WaitUntil(shows(0), std::chrono::seconds(30)));
    ASSERT_TRUE(nextPass());
    EXPECT_EQ(noted(), "") << "the gateway answers";
    testsupport::NoteAnotherFeedFailing(server_.URL(""));
    EXPECT_EQ(noted(), "") << "another feed of the gateway fails";

    server_.ServeStatus(RemotePath("p94r0", "klot", ""), 503, "busy");
    ASSERT_TRUE(nextPass());
    const std::string line = noted();
    EXPECT_EQ(line.rfind("Level 3 radar KLOT: [ServiceHosts] NWSGateway (" +
                             server_.URL(RemotePath("p94r0", "klot", "")) + ") failing since ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(" (HTTP 503 "), std::string::npos) << line;
    // The frame's time, with its date once it is a day old.
    EXPECT_NE(line.find("); still showing data of "), std::string::npos) << line;
    EXPECT_NE(line.find(" 07:10 UTC, "), std::string::npos) << line;

    Publish(5, 3);
    ASSERT_TRUE(nextPass());
    EXPECT_EQ(noted(), "") << "the gateway answers again";

    server_.ServeStatus(RemotePath("p94r0", "klot", ""), 503, "busy");
    ASSERT_TRUE(nextPass());
    ASSERT_NE(noted(), "");
    nexrad_level3::Reset();
    EXPECT_EQ(noted(), "") << "the product is off";
}

// The renderer takes a frame's rows up before it draws it (the rows are then no longer waiting to go
// up): a frame so drawn is on the map all the same. With the gateway failing while it is, the map
// names the failing host and the time of the frame shown, not "nothing received yet".
TEST_F(Level3Download, AFrameTheRendererTookUpIsShownNotWaitedFor) {
    net::ResetLoaderStatus();
    live_ = true;
    uploads_ = true;
    Publish(5, 3);
    Start(true);
    ASSERT_TRUE(WaitUntil(
        [] {
            TNEXRADLevel3RadialArray *a = NEXRADLevel3CurrentRadials;
            return Idle() && a && (*a)[129].ProductIdx == 0 && (*a)[129].Sweep.startTime > 0 &&
                   !(*a)[129].LoadSweepsFlag && !(*a)[129].Sweep.sweepDataReady;
        },
        std::chrono::seconds(30)));
    server_.ServeStatus(RemotePath("p94r0", "klot", ""), 503, "busy");
    ASSERT_TRUE(AskTheGatewayAgain());
    const std::string line = testsupport::LoaderLinesText();
    EXPECT_EQ(line.find("nothing received yet"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("Level 3 radar KLOT: [ServiceHosts] NWSGateway (" +
                             server_.URL(RemotePath("p94r0", "klot", "")) + ") failing since ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("); still showing data of "), std::string::npos) << line;
}
