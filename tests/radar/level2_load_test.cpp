// The Level II download threads and loaders against a loopback radar data service: a live volume
// followed chunk by chunk as the chunks appear, the previous volume from the archive bucket, new
// live volumes rolling the slots, and site changes while nothing or a download runs.
#include "level2_load_test_support.h"

#include "support/fake_clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace level2_load_test;
using namespace nexrad_engine;

namespace {

const std::vector<TRadarService::TArchive> kArchives = {
    {"20210729_122801", "nexrad-l2/Level2_TSTL_20220213_2357.ar2v"},
    {"20210729_123301", "nexrad-l2/KDMX20250101_225441_V06"},
};

size_t RadialCount(const TNEXRADLevel2FactoryRef &f) {
    std::shared_lock lock(f->VolumeLock);
    return f->InternalVolume ? f->InternalVolume->messageGroups.size() : 0;
}

// End time of the newest sweep the factory built for the selection.
TDateTime NewestSweepEnd(const TNEXRADLevel2FactoryRef &f) {
    std::shared_lock lock(f->SweepsLock);
    const size_t n = f->SweepCount;
    if (n == 0 || f->Sweeps.size() < n || !f->Sweeps[n - 1].sweepDataReady)
        return 0;
    return f->Sweeps[n - 1].endTime;
}

size_t FilledSlots() {
    size_t filled = 0;
    for (size_t i = 0; i < VolumeSlotCount(); ++i)
        filled += !VolumeSlotAt(i)->Empty();
    return filled;
}

class Level2Load : public EngineTest {
protected:
    // Level II for KLOT started by the state control, the previous volume loaded.
    void StartRunning(size_t published) {
        service_.Publish(published);
        ApplyNEXRADRadarState(); // the site changes from none: both download threads start
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(NEXRADActiveSite.load(), 85);
        ASSERT_EQ(Level2State(), 3);
    }
};

TEST_F(Level2Load, LiveVolumeFollowsTheChunksAndRollsTheSlots) {
    Settings.nexradLevel2VolumeCountMemory = 3;
    Settings.nexradLevel2MaxVolumeDownloadCount = 3;
    service_.SetArchives({"KLOT"}, kArchives);
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
    ASSERT_NO_FATAL_FAILURE(StartRunning(1));

    const std::string level2 = DataFolder + "Level2/";
    TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->filePath, level2 + "KLOT_20210729_123848");
    EXPECT_EQ(PublicInputSize(*live), service_.LiveBytes(1));
    TNEXRADLevel2FactoryRef previous = FactoryOf(PreviousSlot());
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->filePath, level2 + "KLOT_20210729_123301");
    EXPECT_EQ(fs::file_size(previous->filePath), ReadFixture(kArchives[1].fixture).size());
    EXPECT_TRUE(HasVolume(previous.get()));

    // Chunks appear over time; each live pass fetches what is there and the loader publishes it.
    Level2RenderSlots.RayfrontMode = true; // partial sweeps are shown
    size_t radials = RadialCount(live);
    TDateTime sweepEnd = 0;
    for (size_t n : {2u, 3u, 4u, 5u, 20u, 50u, 94u}) {
        SCOPED_TRACE(n);
        service_.Publish(n);
        Level2RenderSlots.Put(&TLevel2RenderSlots::NewDrawScan, nullptr);
        StartNEXRADLiveDownloadThread();
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(FactoryOf(LiveSlot()), live);
        EXPECT_EQ(PublicInputSize(*live), service_.LiveBytes(n));
        EXPECT_GT(RadialCount(live), radials);
        radials = RadialCount(live);
        EXPECT_EQ(Level2RenderSlots.Get(&TLevel2RenderSlots::NewDrawScan), LiveSlot());
        EXPECT_GT(live->SweepCount.load(), 0);
        if (n <= 5) { // the lowest sweep is still growing
            EXPECT_GT(NewestSweepEnd(live), sweepEnd);
            sweepEnd = NewestSweepEnd(live);
        }
        EXPECT_EQ(NEXRADLevel2ChunkIndex.load(), -1);
    }
    EXPECT_TRUE(live->volumeFinished);
    EXPECT_GT(NEXRADLiveSweepTime.load(), 0);
    {
        std::lock_guard lock(NEXRADLevel2TiltsLock);
        EXPECT_FALSE(NEXRADLevel2Tilts.empty());
    }
    EXPECT_FALSE(fs::exists(live->filePath)); // the live volume is held in memory

    // A new live volume is listed: the finished one becomes a static archive with its record index.
    const int64_t finishedBytes = service_.LiveBytes(94);
    const size_t finishedRadials = RadialCount(live);
    const std::string finishedPath = live->filePath;
    std::weak_ptr<TNEXRADLevel2VolumeFactory> firstLive = live, archive = previous;
    live.reset();
    previous.reset();
    service_.StartLiveVolume({"KLOT"}, 231, "20210729-124330-", 4);
    service_.Publish(3);
    StartNEXRADLiveDownloadThread();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(FactoryOf(LiveSlot())->filePath, level2 + "KLOT_20210729_124330");
    EXPECT_EQ(FactoryOf(PreviousSlot()), firstLive.lock());
    EXPECT_EQ(VolumeSlotCount(), 4u);
    ASSERT_TRUE(fs::exists(finishedPath));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(finishedPath)), finishedBytes);
    ASSERT_TRUE(fs::exists(finishedPath + ".raw.idx"));
    EXPECT_GT(fs::file_size(finishedPath + ".raw.idx"), 0u);
    {
        TNEXRADLevel2VolumeFactory reread(false, true, finishedPath, nullptr, false);
        EXPECT_EQ(RadialCount(std::shared_ptr<TNEXRADLevel2VolumeFactory>(&reread, [](auto *) {})), finishedRadials);
    }

    // Two more volumes with a loop shown (the timeline out of live mode): only the newest three
    // slots keep a factory; older ones are freed.
    Hooks.TimelineLiveMode = [] { return false; };
    int number = 232;
    for (const char *stamp : {"20210729-124812-", "20210729-125254-"}) {
        SCOPED_TRACE(stamp);
        service_.StartLiveVolume({"KLOT"}, number++, stamp, 3);
        service_.Publish(3);
        StartNEXRADLiveDownloadThread();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(FilledSlots(), 3u);
        for (size_t i = 0; i + 3 < VolumeSlotCount(); ++i)
            EXPECT_TRUE(VolumeSlotAt(i)->Empty()) << i;
    }
    EXPECT_EQ(VolumeSlotCount(), 6u);
    EXPECT_TRUE(archive.expired());
    EXPECT_TRUE(firstLive.expired());
    EXPECT_EQ(FactoryOf(LiveSlot())->filePath, level2 + "KLOT_20210729_125254");
}

// Through a live run, a new volume every few minutes for hours, the single-volume display keeps
// only the live and the previous volume: the one that becomes the third newest is freed and its
// slot emptied, volume after volume, rather than the whole memory window staying decoded.
TEST_F(Level2Load, LiveModeKeepsOnlyTheLiveAndPreviousVolumesThroughManyNewVolumes) {
    service_.SetArchives({"KLOT"}, kArchives);
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-", 3);
    ASSERT_NO_FATAL_FAILURE(StartRunning(3));
    int number = 231;
    for (const char *stamp : {"20210729-124330-", "20210729-124812-", "20210729-125254-", "20210729-125736-",
                              "20210729-130218-", "20210729-130700-", "20210729-131142-"}) {
        SCOPED_TRACE(stamp);
        service_.StartLiveVolume({"KLOT"}, number++, stamp, 3);
        service_.Publish(3);
        StartNEXRADLiveDownloadThread();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(FactoryOf(LiveSlot())->filePath,
                  DataFolder + "Level2/KLOT_" + std::string(stamp, 8) + "_" + std::string(stamp + 9, 6));
        EXPECT_TRUE(HasVolume(FactoryOf(LiveSlot()).get()));
        EXPECT_TRUE(HasVolume(FactoryOf(PreviousSlot()).get()));
        size_t decoded = 0;
        for (size_t i = 0; i < VolumeSlotCount(); ++i)
            decoded += HasVolume(FactoryOf(VolumeSlotAt(i)).get());
        EXPECT_EQ(decoded, 2u);
        EXPECT_EQ(FilledSlots(), 2u);
    }
}

// The previous volume is fetched whichever comes first, the archive pass or the listing it needs.
TEST_F(Level2Load, PreviousVolumeIsFetchedWhateverOrderTheListingAndTheArchivePassTake) {
    struct TRestoreTimeouts {
        net::TTimeouts usual = net::DefaultTimeouts();
        ~TRestoreTimeouts() { net::SetDefaultTimeouts(usual); }
    } restore;
    for (const bool archivePassFirst : {true, false}) {
        SCOPED_TRACE(archivePassFirst ? "archive pass before the listing" : "listing before the archive pass");
        service_.SetArchives({"KLOT"}, kArchives);
        service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
        service_.Publish(2);
        if (archivePassFirst) {
            // Both threads start; the listing lasts until the archive pass has stopped waiting for it
            // and ended without a listing (longer than a request may stay silent by default).
            net::TTimeouts patient = net::DefaultTimeouts();
            patient.Response = std::chrono::seconds(30);
            net::SetDefaultTimeouts(patient);
            service_.HoldIndex(true);
            ApplyNEXRADRadarState();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return service_.HeldIndexRequests() >= 1; }));
            ASSERT_TRUE(testsupport::WaitUntil([] { return !ArchiveDownloadWorking(); }, std::chrono::seconds(20)));
            EXPECT_FALSE(FactoryOf(PreviousSlot()));
            service_.HoldIndex(false);
            ASSERT_TRUE(WaitIdle());
            net::SetDefaultTimeouts(restore.usual);
        } else {
            // The live pass alone: the listing is there before any archive pass runs.
            StartNEXRADLiveDownloadThread();
        }
        ASSERT_TRUE(WaitIdle());
        const TNEXRADLevel2FactoryRef previous = FactoryOf(PreviousSlot());
        ASSERT_TRUE(previous);
        EXPECT_EQ(previous->filePath, DataFolder + "Level2/KLOT_20210729_123301");
        EXPECT_TRUE(HasVolume(previous.get()));
        EXPECT_EQ(Level2State(), 3);
        FreeEngine();
        fs::remove_all(DataFolder + "Level2");
    }
}

TEST_F(Level2Load, SiteChangeWithNoWorkerBusyRestartsForTheNewSiteInTheSamePass) {
    service_.SetArchives({"KLOT", "KBOX"}, kArchives);
    service_.StartLiveVolume({"KLOT", "KBOX"}, 230, "20210729-123848-");
    ASSERT_NO_FATAL_FAILURE(StartRunning(3));
    std::weak_ptr<TNEXRADLevel2VolumeFactory> oldLive = FactoryOf(LiveSlot());
    int resets = 0;
    Hooks.InitStormMotion = [&] { ++resets; };

    Settings.nexradSite = "KBOX";
    Settings.nexradSiteIdx = 14;
    ApplyNEXRADRadarState();
    EXPECT_EQ(resets, 1); // 4, 5, 6, 7, 8 and the reset within the pass
    EXPECT_EQ(NEXRADActiveSite.load(), 14);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(oldLive.expired());
    EXPECT_GT(service_.IndexRequestsFor("KBOX"), 0u);
    const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->filePath, DataFolder + "Level2/KBOX_20210729_123848");
    EXPECT_GE(Level2State(), 1);
}

TEST_F(Level2Load, SiteChangeDuringADownloadPassStopsUntilRestarted) {
    service_.SetArchives({"KLOT", "KBOX"}, kArchives);
    service_.StartLiveVolume({"KLOT", "KBOX"}, 230, "20210729-123848-");
    ASSERT_NO_FATAL_FAILURE(StartRunning(3));
    std::weak_ptr<TNEXRADLevel2VolumeFactory> oldLive = FactoryOf(LiveSlot());

    // The live download thread is in its listing step when the site changes.
    service_.HoldIndex(true);
    StartNEXRADLiveDownloadThread();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return service_.HeldIndexRequests() >= 1; }));

    Settings.nexradSite = "KBOX";
    Settings.nexradSiteIdx = 14;
    ApplyNEXRADRadarState();
    EXPECT_GE(Level2State(), 4);
    EXPECT_LE(Level2State(), 7);
    EXPECT_EQ(NEXRADActiveSite.load(), 14);
    EXPECT_TRUE(LiveDownloadWorking());
    service_.HoldIndex(false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Level2State(), 0); // the download thread handed back: 8, then the reset
    EXPECT_TRUE(oldLive.expired());
    EXPECT_EQ(VolumeSlotCount(), 0u);

    // No trigger: Level II stays stopped.
    const size_t kbox = service_.IndexRequestsFor("KBOX");
    for (int pass = 0; pass < 3; ++pass)
        ApplyNEXRADRadarState();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Level2State(), 0);
    EXPECT_EQ(service_.IndexRequestsFor("KBOX"), kbox);

    NEXRADLevel2Restart = true;
    ApplyNEXRADRadarState();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(NEXRADLevel2Restart.load());
    EXPECT_GT(service_.IndexRequestsFor("KBOX"), kbox);
    EXPECT_GE(Level2State(), 1);
    ASSERT_TRUE(FactoryOf(LiveSlot()));
    EXPECT_EQ(FactoryOf(LiveSlot())->filePath, DataFolder + "Level2/KBOX_20210729_123848");
}

TEST_F(Level2Load, RadarLayerOffDeactivatesAndFreesTheVolumes) {
    service_.SetArchives({"KLOT"}, kArchives);
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
    ASSERT_NO_FATAL_FAILURE(StartRunning(2));
    std::weak_ptr<TNEXRADLevel2VolumeFactory> live = FactoryOf(LiveSlot()), previous = FactoryOf(PreviousSlot());
    ProductsStatus.nexradOn = false;
    ApplyNEXRADRadarState();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Level2State(), 0);
    EXPECT_EQ(NEXRADActiveSite.load(), -1);
    EXPECT_TRUE(live.expired());
    EXPECT_TRUE(previous.expired());
    EXPECT_EQ(VolumeSlotCount(), 0u);
    // The deactivated live volume was kept as an archive; unfinished, it has no product index.
    const std::string kept = DataFolder + "Level2/KLOT_20210729_123848";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(kept)), service_.LiveBytes(2));
    EXPECT_TRUE(fs::exists(kept + ".raw.idx"));
    EXPECT_FALSE(fs::exists(kept + ".index"));
}

// A real-time server of growing files: the listing "dir.list" and the newest file, which grows as
// chunks arrive, fetched by byte ranges.
TEST_F(Level2Load, GrowingFileIsFollowedByByteRanges) {
    Settings.nexradL2DataSource = 1;
    const std::string base = "/data/nccf/radar/nexrad_level2/KLOT/";
    const std::string archive = ReadFixture(kArchives[1].fixture);
    std::mutex lock;
    std::string growing;
    auto &server = service_.Server();
    server.Handle(base + "dir.list", [&](const auto &req, auto &out) {
        std::lock_guard guard(lock);
        out.Send(200, std::to_string(archive.size()) + " KLOT_20210729_123301\r\n" + std::to_string(growing.size()) +
                          " KLOT_20210729_123848\r\n");
    });
    server.ServeFile(base + "KLOT_20210729_123301", {.Body = archive});
    server.Handle(base + "KLOT_20210729_123848", [&](const auto &req, auto &out) {
        std::string body;
        {
            std::lock_guard guard(lock);
            body = growing;
        }
        testsupport::TLoopbackServer::FileHandler({.Body = body})(req, out);
    });
    auto grow = [&](size_t chunks) {
        std::lock_guard guard(lock);
        growing.clear();
        for (size_t i = 0; i < chunks; ++i)
            growing += ChunkRun()[i].body;
    };
    auto ranges = [&] {
        std::vector<std::string> seen;
        for (const auto &r : server.RequestsTo(base + "KLOT_20210729_123848"))
            seen.push_back(r.Header("Range"));
        return seen;
    };

    grow(2); // under 1 MiB: the first request of the pass is not continued
    ASSERT_NO_FATAL_FAILURE(StartFromListing());
    const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->filePath, DataFolder + "Level2/KLOT_20210729_123848");
    EXPECT_EQ(PublicInputSize(*live), static_cast<int64_t>(growing.size()));
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=0-1048576"});
    ASSERT_TRUE(FactoryOf(PreviousSlot()));
    EXPECT_EQ(fs::file_size(DataFolder + "Level2/KLOT_20210729_123301"), archive.size());

    grow(12); // the next pass asks for what follows the bytes held
    const int64_t held = PublicInputSize(*live);
    StartNEXRADLiveDownloadThread();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(PublicInputSize(*live), static_cast<int64_t>(growing.size()));
    ASSERT_GE(ranges().size(), 2u);
    EXPECT_EQ(ranges()[1], "bytes=" + std::to_string(held) + "-");
    EXPECT_GT(RadialCount(live), 0u);
    EXPECT_EQ(Level2RenderSlots.Get(&TLevel2RenderSlots::NewDrawScan), LiveSlot());
}

// A site whose listing the host does not have, or which lists no volume: the status line is told
// why nothing comes, until a listing with volumes arrives.
TEST_F(Level2Load, AMissingOrEmptyListingIsToldUntilVolumesAreListed) {
    testsupport::TFakeClock clock(NowUTC(), (NowLocal() - NowUTC()) * 24);
    clock.Install();
    Settings.nexradL2DataSource = 1;
    const std::string base = "/data/nccf/radar/nexrad_level2/KLOT/";
    auto &server = service_.Server();
    ApplyNEXRADRadarState();
    ASSERT_TRUE(WaitIdle());
    // the address asked and what it answered, and that it is asked again
    EXPECT_EQ(Level2ListingProblem("KLOT"), "No Level 2 data for KLOT: its index could not be fetched from " +
                                                server.URL(base + "dir.list") +
                                                " (HTTP 404 Not Found); asking again in a minute.");
    EXPECT_EQ(Level2ListingProblem("KBOX"), "") << "said of KLOT only";

    server.ServeFile(base + "dir.list", {.Body = "\r\n"});
    clock.Advance(2); // the listing the host did not have waited a second
    StartNEXRADLiveDownloadThread();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Level2ListingProblem("KLOT"),
              "No Level 2 volumes of KLOT listed at " + server.URL(base + "dir.list") + "; asking again in a minute.");

    // The next listing is fetched at once, not after the listing cache's five seconds.
    fs::remove(DataFolder + "Level2/KLOT.dir.list");
    const std::string archive = ReadFixture(kArchives[1].fixture);
    server.ServeFile(base + "dir.list", {.Body = std::to_string(archive.size()) + " KLOT_20210729_123301\r\n"});
    server.ServeFile(base + "KLOT_20210729_123301", {.Body = archive});
    StartNEXRADLiveDownloadThread();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Level2ListingProblem("KLOT"), "");
}

// The radar index lists nothing for the site (an outage): the production host's listing serves
// meanwhile, and the index is asked again a minute later, then after waits that double; once it
// lists the site's volumes again, the live pass takes them from it.
TEST_F(Level2Load, TheRadarIndexIsAskedAgainAfterGrowingWaitsWhileTheProductionHostServes) {
    std::atomic<uint32_t> frameClock{1000};
    EngineClock.FrameClock = [&] { return frameClock.load(); };
    auto &server = service_.Server();
    const std::string archive = ReadFixture(kArchives[1].fixture);
    const std::string base = "/data/nccf/radar/nexrad_level2/KLOT/";
    server.ServeFile(base + "dir.list", {.Body = std::to_string(archive.size()) + " KLOT_20210729_123301\r\n"});
    server.ServeFile(base + "KLOT_20210729_123301", {.Body = archive});
    const auto indexAsked = [&] {
        size_t n = 0;
        for (const auto &r : server.Requests())
            n += r.Path == "/default/NEXRADLevel2Index" && r.Target.find("?S=KLOT") != std::string::npos;
        return n;
    };
    ApplyNEXRADRadarState();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Settings.nexradL2DataSource, 1) << "the production host stands in";
    ASSERT_TRUE(GetNEXRADLevel2ListEntry(0));
    EXPECT_EQ(GetNEXRADLevel2ListEntry(0)->AWS, 0);
    EXPECT_EQ(Level2FallbackHost(), "127.0.0.1:" + server.URL("").substr(server.URL("").rfind(':') + 1));

    // Live passes at the given frame-clock seconds after the switch; the index requests they made.
    uint32_t at = 0;
    const auto passes = [&](std::initializer_list<uint32_t> seconds) {
        const size_t before = indexAsked();
        for (uint32_t t : seconds) {
            frameClock += (t - at) * 1000;
            at = t;
            StartNEXRADLiveDownloadThread();
            EXPECT_TRUE(WaitIdle());
        }
        return indexAsked() - before;
    };
    EXPECT_EQ(passes({10, 30, 50}), 0u) << "not before a minute";
    EXPECT_EQ(passes({61}), 1u);
    EXPECT_EQ(passes({80, 120, 170}), 0u) << "then two minutes";
    EXPECT_EQ(passes({182}), 1u);
    EXPECT_EQ(passes({300, 400}), 0u) << "then four";
    EXPECT_EQ(Settings.nexradL2DataSource, 1);

    // The index lists the site again: its listing is taken at the next asking.
    service_.SetArchives({"KLOT"}, kArchives);
    EXPECT_EQ(passes({423}), 2u) << "asked, then listed";
    EXPECT_EQ(Settings.nexradL2DataSource, 3);
    ASSERT_TRUE(GetNEXRADLevel2ListEntry(0));
    EXPECT_EQ(GetNEXRADLevel2ListEntry(0)->AWS, 1);
    EXPECT_EQ(Level2FallbackHost(), "");
    EngineClock.FrameClock = nullptr;
}

// Which listed volumes the archive pass fetches, by the length of the listing: the previous volume,
// then back from the third newest, never the oldest listed one.
TEST_F(Level2Load, ArchivePassFetchesTheLoopVolumesBackFromTheThirdNewest) {
    Settings.nexradL2DataSource = 1;
    Hooks.TimelineLiveMode = [] { return false; };
    const std::string base = "/data/nccf/radar/nexrad_level2/KLOT/";
    const std::string archive = ReadFixture(kArchives[0].fixture);
    auto &server = service_.Server();
    auto name = [](int i) { return "KLOT_20210729_12" + std::to_string(10 + i) + "00"; };
    for (int i = 0; i < 8; ++i)
        server.ServeFile(base + name(i), {.Body = archive});
    struct Case {
        int listed;
        std::vector<int> fetched; // entries fetched, the newest being listed - 1
    } cases[] = {{2, {0}}, {3, {1}}, {4, {2, 1}}, {7, {5, 4, 3, 2, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.listed);
        std::string listing;
        for (int i = 0; i < c.listed; ++i)
            listing += std::to_string(archive.size()) + " " + name(i) + "\r\n";
        server.ServeFile(base + "dir.list", {.Body = listing});
        const size_t before = server.Requests().size();
        ApplyNEXRADRadarState();
        ASSERT_TRUE(WaitIdle());
        StartNEXRADDownloadThread();
        ASSERT_TRUE(WaitIdle());
        std::vector<int> fetched;
        const auto requests = server.Requests();
        for (size_t r = before; r < requests.size(); ++r)
            for (int i = 0; i + 1 < c.listed; ++i)
                if (requests[r].Path == base + name(i) && std::find(fetched.begin(), fetched.end(), i) == fetched.end())
                    fetched.push_back(i);
        std::sort(fetched.rbegin(), fetched.rend());
        EXPECT_EQ(fetched, c.fetched);
        FreeEngine();
        fs::remove_all(DataFolder + "Level2");
        Settings.nexradL2DataSource = 1;
    }
}

// A gate a worker thread stops at (through a hook it calls) once armed, until the test opens it.
struct TGate {
    std::atomic<bool> armed{false}, reached{false}, open{false};
    void Pass() {
        if (!armed)
            return;
        reached = true;
        testsupport::WaitUntil([this] { return open.load(); }, std::chrono::seconds(60));
    }
};

// The engine is stopped while a loader pass and a live download pass are under way. The loader ends
// its pass first; the download pass then asks the (idle) loader for an update on its way out. The
// stop waits for both, replaces no thread meanwhile and returns; Level II starts again afterwards.
TEST_F(Level2Load, StopDuringALoaderPassWaitsForTheThreadsAndReturns) {
    service_.SetArchives({"KLOT"}, kArchives);
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
    ASSERT_NO_FATAL_FAILURE(StartRunning(3));

    // The download thread is held after its live pass, before its loader request; the loader where
    // it hands its labels to the radar frame.
    TGate download, loader;
    Hooks.UpdateRayfrontBeamPredictions = [&] { download.Pass(); };
    Hooks.ShowLevel2Labels = [&](const TLevel2Labels &) { loader.Pass(); };
    std::atomic<bool> stopped{false};
    std::thread stopper;
    struct TRelease { // on every way out: the gates open, every thread ends, then the hooks go
        TGate &a, &b;
        std::thread &stopper;
        ~TRelease() {
            a.open = b.open = true;
            if (stopper.joinable())
                stopper.join();
            FreeEngine();
            Hooks.UpdateRayfrontBeamPredictions = nullptr;
            Hooks.ShowLevel2Labels = nullptr;
        }
    } release{download, loader, stopper};

    download.armed = true;
    service_.Publish(10);
    StartNEXRADLiveDownloadThread();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return download.reached.load(); }));
    loader.armed = true;
    RequestNEXRADLoaderUpdate(false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return loader.reached.load(); }));

    stopper = std::thread([&] {
        FreeEngine();
        stopped = true;
    });
    // The stop has asked the loader to drop its work and waits for the threads.
    ASSERT_TRUE(testsupport::WaitUntil([] {
        std::lock_guard lock(NEXRADThreadsLock);
        return NEXRADLevel2Loader && NEXRADLevel2Loader->dataFree;
    }));
    loader.open = true;
    ASSERT_TRUE(testsupport::WaitUntil([] { return !LoaderWorking(); }));
    download.open = true;
    if (!testsupport::WaitUntil([&] { return stopped.load(); }, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the engine stop does not return";
        std::fflush(stdout);
        std::_Exit(1); // a stop that hangs cannot be joined
    }
    stopper.join();
    {
        std::lock_guard lock(NEXRADThreadsLock);
        EXPECT_EQ(NEXRADLevel2Loader, nullptr);
        EXPECT_EQ(NEXRADLevel2TertiaryLoader, nullptr);
        EXPECT_EQ(NEXRADLiveDownloadThread, nullptr);
        EXPECT_EQ(NEXRADArchiveDownloadThread, nullptr);
    }
    EXPECT_EQ(VolumeSlotCount(), 0u);
    EXPECT_EQ(Level2State(), 0);

    ASSERT_NO_FATAL_FAILURE(StartRunning(10)); // the gates are open now
    EXPECT_TRUE(FactoryOf(LiveSlot()));
}

// A product picked is drawn at once: a loader pass that built sweeps asks the renderer for a frame
// (a map at rest draws one only when asked, or a second later); a pass that built nothing asks nothing.
TEST_F(Level2Load, ALoaderPassThatBuiltSweepsAsksForAFrame) {
    service_.SetArchives({"KLOT"}, kArchives);
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
    ASSERT_NO_FATAL_FAILURE(StartRunning(94)); // the whole live volume
    std::atomic<int> asked{0};
    Hooks.SetRenderNewDataFlag = [&] { ++asked; };
    // What the renderer does with the sweeps it is given: uploads or frees them.
    auto drawn = [] {
        for (const TNEXRADLevel2FactoryRef &f : {FactoryOf(LiveSlot()), FactoryOf(PreviousSlot())}) {
            if (!f)
                continue;
            std::unique_lock lock(f->SweepsLock);
            f->FreeSweepsFlag = false;
            for (auto &sweep : f->Sweeps)
                sweep.sweepDataReady = false;
        }
    };
    drawn();
    RequestNEXRADLoaderUpdate(false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(asked.load(), 0) << "a pass with the same product and tilt builds nothing";
    ProductsStatus.nexradL2Product = 1;
    RequestNEXRADLoaderUpdate(false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_GE(asked.load(), 1) << "base velocity was built and waits for a frame";
    Hooks.SetRenderNewDataFlag = nullptr;
}

TEST_F(Level2Load, VolumeCountsAreClampedAtTheStartOfAPass) {
    ProductsStatus.nexradOn = false;
    for (auto [set, expected] : {std::pair{1, 3}, std::pair{40, 26}, std::pair{7, 7}}) {
        Settings.nexradLevel2VolumeCountMemory = static_cast<uint8_t>(set);
        StartNEXRADLiveDownloadThread();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Settings.nexradLevel2VolumeCountMemory, expected);
    }
}

} // namespace
