// The Level III overlay products against a loopback product server on a fixed clock: each slot's
// product code, which slots are indexed, queued and loaded, frame 0 alone on the live timeline, when a
// request starts a pass, frames left alone when their file did not change, damaged files, a failing
// load in a download worker, and the free request of the Level III switch-off.
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_level3_load.h"
#include "radar/nexrad_level3_overlays.h"

#include "core/globals_files.h"
#include "core/settings.h"
#include "support/fake_clock.h"
#include "support/level3_listing.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::Level3Listing;
using testsupport::Level3ListingRow;
using testsupport::Level3RemotePath;
using testsupport::UnixOf;
using testsupport::WaitUntil;

constexpr double kMinute = 1.0 / 1440;
constexpr int kNewest = NEXRADLevel3NonRadialFrameCount - 1;

std::string ReadFixture(const std::string &name) {
    std::ifstream in(fs::path(VIZ4_FIXTURES) / "nexrad-l3" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void SwitchOverlays(bool tracks, bool melting, bool tvs, bool hail, bool meso) {
    ProductsStatus.nexradTracks = tracks;
    ProductsStatus.nexradMeltingLayer = melting;
    ProductsStatus.nexradTVSIcons = tvs;
    ProductsStatus.nexradHAILIcons = hail;
    ProductsStatus.nexradMESOIcons = meso;
}

TDateTime FrameTime(int slot, int element) {
    std::shared_lock lock(NEXRADLevel3NonRadialBusy);
    return NEXRADLevel3NonRadialProducts[size_t(slot)][size_t(element)].L3_DATA.timestamp;
}

// The KLSX hail product of 2021-12-11 01:52 served as three files a few minutes apart, the clock two
// minutes after the newest; the engine's workers may walk the queue (Level II counts as running).
class Level3Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("viz4_l3ov_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "VIZ4");
        core::SetDataFolderPaths(root_.string());
        Configuration.serviceHosts.NWSGateway = server_.URL("");
        clock_.Install();
        // Sleeps are short and leave the clock where the test put it.
        core::ProductClock.Sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); };
        nexrad_engine::ResetHooks();
        nexrad_level3::InstallHooks();
        nexrad_overlays::InstallHooks();
        nexrad_engine::Hooks.TimelineLiveMode = [this] { return live_.load(); };
        nexrad_overlays::Hooks.FramesLoaded = [this] { ++framesLoaded_; };
        Settings.nexradSite = "KLSX";
        Settings.nexradSiteIdx = static_cast<uint8_t>(*nexrad_engine::SiteIndexOf("KLSX"));
        Settings.nexradLevel3MaxFrameCount = 3;
        ProductsStatus.nexradMeltingLayerElevationIdx = 1;
        SwitchOverlays(false, false, false, false, false);
        nexrad_overlays::Reset();
        nexrad_engine::SetLevel2State(3);
    }
    void TearDown() override {
        SwitchOverlays(false, false, false, false, false);
        nexrad_engine::FreeEngine();
        nexrad_overlays::Reset();
        nexrad_overlays::Hooks = {};
        nexrad_level3::LoadNonRadialFrames = nullptr;
        nexrad_engine::ResetHooks();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Serves `count` files of a product five minutes apart, newest number `newest`, each the given body.
    void Publish(const std::string &code, const std::string &body, const std::string &site = "klsx", int newest = 10,
                 int count = 3) {
        std::vector<std::string> rows;
        for (int k = 0; k < count; ++k) {
            const TDateTime t = newest_ - k * 5 * kMinute;
            rows.push_back(Level3ListingRow(newest - k, t));
            server_.ServeFile(Level3RemotePath(code, site, "sn." + FormatNEXRADLevel3SequenceNumber(newest - k)),
                              {.Body = body, .LastModified = UnixOf(t)});
        }
        server_.ServeFile(Level3RemotePath(code, site, ""), {.Body = Level3Listing(rows), .ContentType = "text/html"});
        server_.ServeFile(Level3RemotePath(code, site, "sn.last"), {.Body = body, .LastModified = UnixOf(newest_)});
    }
    std::set<std::string> ProductsRequested() const {
        std::set<std::string> codes;
        for (const auto &r : server_.Requests()) {
            const size_t at = r.Path.find("/DS.");
            if (at != std::string::npos)
                codes.insert(r.Path.substr(at + 4, r.Path.find('/', at + 1) - at - 4));
        }
        return codes;
    }
    static bool PassDone() {
        std::lock_guard guard(NEXRADLevel3NonRadialThreadLock);
        const auto *t = NEXRADLevel3NonRadialDownloadFacilitateThread;
        return t && !t->workingFlag && !t->repeatFlag && !NEXRADLevel3DownloadsPending();
    }
    bool WaitForFrames(int slot, std::initializer_list<int> elements) {
        return WaitUntil(
            [&] {
                for (int e : elements)
                    if (FrameTime(slot, e) == 0)
                        return false;
                return PassDone();
            },
            30000);
    }

    TDateTime newest_ = core::EncodeDateTime(2021, 12, 11, 1, 55);
    testsupport::TFakeClock clock_{core::EncodeDateTime(2021, 12, 11, 1, 57)};
    testsupport::TLoopbackServer server_;
    fs::path root_;
    std::atomic<bool> live_{false};
    std::atomic<int> framesLoaded_{0};
};

TEST(Level3OverlayCodes, SlotsAndMeltingLayerElevations) {
    const uint8_t saved = ProductsStatus.nexradMeltingLayerElevationIdx;
    struct Case {
        uint8_t elevation;
        const char *code;
    };
    for (const Case c : {Case{0, "166m0"}, Case{1, "166m0"}, Case{2, "166ma"}, Case{3, "166m1"}, Case{4, "166mb"},
                         Case{5, "166m2"}, Case{6, "166m3"}, Case{7, "166m0"}}) {
        ProductsStatus.nexradMeltingLayerElevationIdx = c.elevation;
        EXPECT_EQ(GetNEXRADLevel3NonRadialCode(2), c.code) << int(c.elevation);
    }
    ProductsStatus.nexradMeltingLayerElevationIdx = saved;
    EXPECT_EQ(GetNEXRADLevel3NonRadialCode(0), "58sti");
    EXPECT_EQ(GetNEXRADLevel3NonRadialCode(1), "p62ss");
    EXPECT_EQ(GetNEXRADLevel3NonRadialCode(3), "61tvs");
    EXPECT_EQ(GetNEXRADLevel3NonRadialCode(4), "p59hi");
    EXPECT_EQ(GetNEXRADLevel3NonRadialCode(5), "141md");
}

TEST_F(Level3Overlays, OnlyTheSwitchedOnSlotIsListedQueuedAndLoaded) {
    Publish("p59hi", ReadFixture("KLSX_SDUS63_NHILSX_202112110152"));
    SwitchOverlays(false, false, false, true, false);
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitForFrames(4, {kNewest, kNewest - 1, kNewest - 2}));
    EXPECT_EQ(ProductsRequested(), std::set<std::string>{"p59hi"});
    {
        std::shared_lock lock(NEXRADLevel3NonRadialBusy);
        const TNEXRADLevel3NonRadialProduct &newest = NEXRADLevel3NonRadialProducts[4][kNewest];
        EXPECT_EQ(newest.pCode, "p59hi");
        EXPECT_EQ(newest.Site, "KLSX");
        EXPECT_EQ(newest.framePath, nexrad_level3::Folder("p59hi", "KLSX") + "0010");
        EXPECT_TRUE(newest.L3_DATA.dataSafe);
        EXPECT_EQ(newest.L3_DATA.code, 59);
        for (int slot : {0, 1, 2, 3, 5})
            for (int e = 0; e < NEXRADLevel3NonRadialFrameCount; ++e)
                EXPECT_EQ(NEXRADLevel3NonRadialProducts[size_t(slot)][size_t(e)].L3_DATA.timestamp, 0) << slot;
    }
    EXPECT_GT(framesLoaded_, 0);
    EXPECT_FALSE(NEXRADLevel3NonRadialProductsStale());
}

TEST_F(Level3Overlays, LiveTimelineLoadsFrameZeroIntoTheLastElement) {
    live_ = true;
    Publish("p59hi", ReadFixture("KLSX_SDUS63_NHILSX_202112110152"));
    SwitchOverlays(false, false, false, true, false);
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitForFrames(4, {kNewest}));
    for (int e = 0; e < kNewest; ++e)
        EXPECT_EQ(FrameTime(4, e), 0) << e;
}

// The overlays need no radar product drawn: with the radar off (neither Level II nor Level III
// running) a switched-on overlay is still listed, fetched and loaded.
TEST_F(Level3Overlays, OverlaysAreFetchedWithTheRadarOff) {
    nexrad_engine::SetLevel2State(0);
    nexrad_engine::SetLevel3State(0);
    Publish("p59hi", ReadFixture("KLSX_SDUS63_NHILSX_202112110152"));
    SwitchOverlays(false, false, false, true, false);
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitForFrames(4, {kNewest, kNewest - 1, kNewest - 2}));
    std::shared_lock lock(NEXRADLevel3NonRadialBusy);
    EXPECT_EQ(NEXRADLevel3NonRadialProducts[4][kNewest].L3_DATA.code, 59);
}

TEST_F(Level3Overlays, RequestsStartPassesOnlyWhenTheIndexesAreStaleOrForced) {
    Publish("p59hi", ReadFixture("KLSX_SDUS63_NHILSX_202112110152"));
    SwitchOverlays(false, false, false, true, false);
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitForFrames(4, {kNewest, kNewest - 1, kNewest - 2}));
    const size_t listings = server_.RequestsTo(Level3RemotePath("p59hi", "klsx", "")).size();
    // Indexes current, same site: nothing.
    RequestNEXRADLevel3NonRadialUpdate(false);
    {
        std::lock_guard guard(NEXRADLevel3NonRadialThreadLock);
        EXPECT_FALSE(NEXRADLevel3NonRadialDownloadFacilitateThread->repeatFlag);
    }
    // Another site: a pass, which lists the new site's product.
    Publish("p59hi", ReadFixture("KLSX_SDUS63_NHILSX_202112110152"), "klot", 3, 2);
    Settings.nexradSiteIdx = static_cast<uint8_t>(*nexrad_engine::SiteIndexOf("KLOT"));
    EXPECT_TRUE(NEXRADLevel3NonRadialProductsStale());
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitUntil([&] { return !server_.RequestsTo(Level3RemotePath("p59hi", "klot", "")).empty(); }, 30000));
    EXPECT_EQ(server_.RequestsTo(Level3RemotePath("p59hi", "klsx", "")).size(), listings);
    // The pass lists the new site first: nothing is queued by the old site's numbers.
    ASSERT_TRUE(WaitUntil([] { return PassDone() && !NEXRADLevel3NonRadialProductsStale(); }, 30000));
    ASSERT_TRUE(WaitUntil(
        [] {
            std::shared_lock lock(NEXRADLevel3NonRadialBusy);
            return NEXRADLevel3NonRadialProducts[4][kNewest].Site == "KLOT" &&
                   NEXRADLevel3NonRadialProducts[4][kNewest - 1].Site == "KLOT";
        },
        30000));
    {
        std::shared_lock lock(NEXRADLevel3QueueLock);
        for (const TNEXRADLevel3DownloadQueueItem &item : NEXRADLevel3DownloadQueue)
            EXPECT_TRUE(item.site != "KLOT" || item.number == "0003" || item.number == "0002") << item.number;
    }
    // A slot switched on since has no index yet.
    ProductsStatus.nexradMeltingLayer = true;
    EXPECT_TRUE(NEXRADLevel3NonRadialProductsStale());
}

TEST_F(Level3Overlays, FramesWhoseFileDidNotChangeAreNotDecodedAgain) {
    Publish("p59hi", ReadFixture("KLSX_SDUS63_NHILSX_202112110152"));
    SwitchOverlays(false, false, false, true, false);
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitForFrames(4, {kNewest, kNewest - 1, kNewest - 2}));
    const auto tables = [] {
        std::shared_lock lock(NEXRADLevel3NonRadialBusy);
        std::vector<const uint8_t *> t;
        for (int e : {kNewest, kNewest - 1, kNewest - 2})
            t.push_back(NEXRADLevel3NonRadialProducts[4][size_t(e)].L3_DATA.decodedData.get());
        return t;
    };
    const std::vector<const uint8_t *> before = tables();
    LoadNEXRADLevel3NonRadialFrames(4);
    EXPECT_EQ(tables(), before);
    // The renderer's finding that the newest frame is out of order makes the next load read it again.
    NEXRADLevel3NonRadialReloadNewest[4] = true;
    LoadNEXRADLevel3NonRadialFrames(4);
    const std::vector<const uint8_t *> after = tables();
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
}

// A cut file and one with a garbled table: the queue finishes, the thread goes on, the frames that
// could be read hold what could be decoded.
TEST_F(Level3Overlays, DamagedHailFilesLeaveTheQueueFinishedAndTheThreadRunning) {
    const std::string good = ReadFixture("KLSX_SDUS63_NHILSX_202112110152");
    std::string garbled = good;
    for (size_t at = garbled.find("POSH"); at != std::string::npos && at + 200 < garbled.size();
         at = garbled.find("POSH", at + 1))
        for (size_t k = at; k < at + 120; ++k)
            if (garbled[k] >= '0' && garbled[k] <= '9')
                garbled[k] = 'x';
    Publish("p59hi", good.substr(0, good.size() / 2));
    server_.ServeFile(Level3RemotePath("p59hi", "klsx", "sn.0009"),
                      {.Body = garbled, .LastModified = UnixOf(newest_ - 5 * kMinute)});
    SwitchOverlays(false, false, false, true, false);
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitUntil([&] { return PassDone() && FrameTime(4, kNewest - 1) > 0; }, 30000));
    EXPECT_FALSE(NEXRADLevel3DownloadsPending());
    EXPECT_EQ(FrameTime(4, kNewest), 0); // cut: refused, the frame stays empty
    {
        std::lock_guard guard(NEXRADLevel3NonRadialThreadLock);
        EXPECT_FALSE(NEXRADLevel3NonRadialDownloadFacilitateThread->executionFinished);
    }
    // The thread still answers: a forced request makes one more pass.
    const size_t listings = server_.RequestsTo(Level3RemotePath("p59hi", "klsx", "")).size();
    fs::remove(nexrad_level3::Folder("p59hi", "KLSX") + "idx");
    {
        std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
        NEXRADLevel3NonRadialIndexes[4].Valid = false;
    }
    RequestNEXRADLevel3NonRadialUpdate(true);
    ASSERT_TRUE(
        WaitUntil([&] { return server_.RequestsTo(Level3RemotePath("p59hi", "klsx", "")).size() > listings; }, 30000));
}

// A load that raises in a download worker: the worker hands its item back, so the queue is found
// all finished again.
TEST_F(Level3Overlays, AWorkerWhoseLoadRaisesHandsItsItemBack) {
    Publish("p59hi", ReadFixture("KLSX_SDUS63_NHILSX_202112110152"));
    std::atomic<int> calls{0};
    nexrad_level3::LoadNonRadialFrames = [&](int) {
        ++calls;
        throw std::runtime_error("load failed");
    };
    for (const char *number : {"0010", "0009"}) {
        TNEXRADLevel3DownloadQueueItem item;
        item.l3ProdId = "p59hi";
        item.site = "KLSX";
        item.number = number;
        item.nonRadialIdx = 5;
        std::unique_lock lock(NEXRADLevel3QueueLock);
        NEXRADLevel3DownloadQueue.push_back(item);
    }
    StartNEXRADLevel3DownloadThreads();
    ASSERT_TRUE(WaitUntil([] { return !NEXRADLevel3DownloadsPending(); }, 30000));
    EXPECT_EQ(calls, 2);
}

TEST_F(Level3Overlays, TheFreeRequestStopsRequestsAndLoadsUntilTheFrameFreesTheTable) {
    Publish("p59hi", ReadFixture("KLSX_SDUS63_NHILSX_202112110152"));
    SwitchOverlays(false, false, false, true, false);
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitForFrames(4, {kNewest}));
    nexrad_overlays::FreeThread();
    // The Level III switch-off raises the request through the engine's hook.
    ASSERT_TRUE(nexrad_engine::Hooks.RequestFreeLevel3NonRadialProducts);
    nexrad_engine::Hooks.RequestFreeLevel3NonRadialProducts();
    ASSERT_TRUE(FreeNEXRADLevel3NonRadialRequest);
    RequestNEXRADLevel3NonRadialUpdate(true);
    {
        std::lock_guard guard(NEXRADLevel3NonRadialThreadLock);
        EXPECT_EQ(NEXRADLevel3NonRadialDownloadFacilitateThread, nullptr);
    }
    NEXRADLevel3NonRadialReloadNewest[4] = true;
    LoadNEXRADLevel3NonRadialFrames(4);
    EXPECT_TRUE(NEXRADLevel3NonRadialReloadNewest[4]); // not walked
    FreeNEXRADLevel3NonRadialProducts();
    FreeNEXRADLevel3NonRadialRequest = false;
    for (const TNEXRADLevel3NonRadialFrames &frames : NEXRADLevel3NonRadialProducts)
        for (const TNEXRADLevel3NonRadialProduct &f : frames) {
            EXPECT_EQ(f.L3_DATA.timestamp, 0);
            EXPECT_TRUE(f.framePath.empty());
            EXPECT_EQ(f.L3_MESSAGE.timestamp, 0);
        }
    // The overlays do not wait for the radial data: the next ordinary request (the scheduler's)
    // brings the switched-on ones back at once, not when their indexes are next due.
    EXPECT_TRUE(NEXRADLevel3NonRadialProductsStale());
    RequestNEXRADLevel3NonRadialUpdate(false);
    ASSERT_TRUE(WaitForFrames(4, {kNewest}));
}

TEST_F(Level3Overlays, ChoosingAnotherMeltingLayerElevationEmptiesTheSlotAndItsIndexSite) {
    {
        std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
        NEXRADLevel3NonRadialIndexes[2].Site = "KLSX";
        NEXRADLevel3NonRadialIndexes[2].Valid = true;
    }
    ASSERT_TRUE(LoadNEXRADLevel3NonRadialFrame(
        (fs::path(VIZ4_FIXTURES) / "nexrad-l3" / "KLSX_SDUS83_N1MLSX_202112110200").string(), 2, kNewest));
    EXPECT_GT(FrameTime(2, kNewest), 0);
    nexrad_overlays::ClearMeltingLayerFrames();
    EXPECT_EQ(FrameTime(2, kNewest), 0);
    std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
    EXPECT_TRUE(NEXRADLevel3NonRadialIndexes[2].Site.empty());
}

} // namespace
