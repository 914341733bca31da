// Raster objects and their manager: padding of the stored size, the coalescing update task, the
// choice of each group's live product, manual mode, probing, garbage collection and halting.
#include "raster_test_support.h"

#include <atomic>

using namespace rastertest;

namespace {

bool NotLive() {
    return false;
}

// Fake clocks, in milliseconds and in days. They are atomic because an update runs beside the test
// thread and may read them while a test moves them.
std::atomic<uint32_t> FakeTicks{100000};
std::atomic<TDateTime> FakeNow{45000.5};

} // namespace

class RasterObjects : public RasterEnv {
protected:
    void SetUp() override {
        RasterEnv::SetUp();
        // Set after the base set-up and before a test makes its objects, so that they see the fake
        // ticks from the start.
        raster::Clock.Ticks = [] { return FakeTicks.load(); };
    }

    // Holds the listing request of path until Release (then answers 404).
    void HoldListing(const std::string &path) {
        // The handler polls every 5 ms. It also leaves the loop when Pause returns false, so a
        // test that never releases the request does not have to keep it spinning.
        server_.Handle(path, [this](const auto &, auto &out) {
            while (!released_ && out.Pause(std::chrono::milliseconds(5)))
                ;
            out.Send(404, "");
        });
    }
    // Written by the test while the handler polls it, hence atomic. Once true it stays so for the
    // rest of the test, and later requests for a held path are answered at once.
    std::atomic<bool> released_{false};
};

TEST_F(RasterObjects, StoredHeightIsPaddedForBlockCompressionOnly) {
    struct Case {
        int32_t x, y, bits;
        int32_t finalX, finalY;
        int32_t bitMax;
    };
    // Only the first case is padded: its 8-bit samples and its width, a multiple of 4, suit BC4,
    // so 1750 rows become 1752. The 16-bit case keeps 530 rows and loses only the sign of its
    // height, and a width of 1799 cannot be split into blocks. BitMax is 2 to the power of bits,
    // less one.
    const Case cases[] = {
        {3500, 1750, 8, 3500, 1752, 255}, {900, -530, 16, 900, 530, 65535}, {1799, 1059, 8, 1799, 1059, 255}};
    for (const Case &c : cases) {
        auto o = MakeObject("pad", c.x, c.y, "jpg", false, 2, c.bits);
        EXPECT_EQ(o->FinalDatasetDim.X, c.finalX);
        EXPECT_EQ(o->FinalDatasetDim.Y, c.finalY);
        // DatasetDim keeps the real height, 1750 in the first case; only FinalDatasetDim has the
        // padding.
        EXPECT_EQ(o->DatasetDim.Y, std::abs(c.y));
        EXPECT_EQ(o->BitMax, c.bitMax);
        EXPECT_TRUE(WaitIdle(*o));
    }
}

TEST_F(RasterObjects, RequestsDuringAnUpdateGiveExactlyOneMorePass) {
    // The hold must be in place before the object is made, because a new object starts its first
    // update by itself.
    HoldListing("/held/ls");
    auto o = MakeObject("held", 4, 4);
    // Waits until the first pass is stuck in its listing request, so that all five calls below
    // fall into a running update.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server_.RequestsTo("/held/ls").size() == 1; }));
    for (int i = 0; i < 5; ++i)
        o->Update();
    EXPECT_TRUE(o->Updating);
    released_ = true;
    ASSERT_TRUE(WaitIdle(*o));
    // The missing listing is asked for once a pass.
    EXPECT_EQ(server_.RequestsTo("/held/ls").size(), 2u);
    // A pass counts as an update even if its listing was missing.
    EXPECT_NE(o->LastUpdated.load(), 0);
}

TEST_F(RasterObjects, UpdateAfterMinutesWaitsForItsTime) {
    raster::Clock.NowUTC = [] { return FakeNow.load(); };
    auto o = MakeObject("timed", 4, 4);
    ASSERT_TRUE(WaitIdle(*o));
    // Taken once the first update is over, so that the later counts differ only by what
    // UpdateAfterMins starts.
    const size_t passes = server_.RequestsTo("/timed/ls").size();
    // Times count days, so 2.9 / 1440 is 2.9 minutes. That is longer than 0.5 but shorter than 3:
    // the first call below is turned down by its lower limit and the second because its time has
    // not come.
    o->LastUpdated = FakeNow - 2.9 / 1440;
    o->UpdateAfterMins(0.5f); // below one minute: never
    o->UpdateAfterMins(3.0f);
    EXPECT_FALSE(o->Updating);
    EXPECT_EQ(server_.RequestsTo("/timed/ls").size(), passes);
    // Now 3.1 minutes have passed, and the same call starts exactly one pass.
    o->LastUpdated = FakeNow - 3.1 / 1440;
    o->UpdateAfterMins(3.0f);
    ASSERT_TRUE(WaitIdle(*o));
    EXPECT_EQ(server_.RequestsTo("/timed/ls").size(), passes + 1);
}

TEST_F(RasterObjects, AFrameWithABadDateIsLeftOutAndTheOthersStay) {
    const std::string good = HourName(1) + ".gz", bad = "2024133112.gz";
    auto o = MakeObject("sa2md", 6, 4, "gz", false, 1);
    // The object's own first update must be over before the test changes its cache folder and its
    // list.
    ASSERT_TRUE(WaitIdle(*o));
    // Both files inflate to 24 bytes, the size of a 6 x 4 frame of 8 bits, so they differ only in
    // the date of their names.
    WriteFile(Cache("sa2md") / good, core::DeflateBytes(std::string(24, '\x01')));
    WriteFile(Cache("sa2md") / bad, core::DeflateBytes(std::string(24, '\x01')));
    // The bad name comes first, to show that its error does not stop the frames after it.
    o->LSHrReq = {bad, good};
    o->UpdateFromDownloaded();
    const auto frames = o->Frames();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front()->Name, good);
    EXPECT_EQ(o->FrameCount, 1u);
}

class RasterManager : public RasterObjects {
protected:
    void SetUp() override {
        RasterObjects::SetUp();
        index_ = 1;
        on_ = true;
        // The manager gets pointers to these values, so a test switches the product or the group
        // just by writing to index_ or on_. Group 0 has 3 slots with slot 1 current; group 1 has
        // 5.
        manager_.AddRasterGroup(3, &index_, &on_);
        manager_.AddRasterGroup(5, &index1_, &on1_);
    }
    void TearDown() override {
        // The objects go first, while the environment that their updates use still stands.
        manager_.DestroyAll();
        RasterObjects::TearDown();
    }

    // The raw pointer is meant for a slot, which takes ownership when it is assigned; callers then
    // hold the object through Get().
    TZRK4RasterObject *NewObject(const std::string &base) {
        return new TZRK4RasterObject(base, 0, -20, -20, 20, 20, 100, 0, 4, 4, 8, nullptr, nullptr, nullptr, nullptr, 10,
                                     "", "jpg", false);
    }

    // Declared before manager_, so they are destroyed after it and its pointers stay valid for its
    // whole life.
    core::TShared<uint8_t> index_, index1_;
    core::TShared<bool> on_, on1_;
    TZRK4RasterObjectManager manager_;
};

TEST_F(RasterManager, TheCurrentProductIsTheOnlyLiveOne) {
    // An empty current slot comes back for its creator; other objects are marked for deletion.
    manager_.RasterObjects[0][0] = NewObject("a");
    auto other = manager_.RasterObjects[0][0].Get();
    ASSERT_TRUE(WaitIdle(*other));
    PZRK4RasterObject slot = manager_.ApplyCreateRasterProduct(0);
    // Index 1 is current and its slot is empty, so the caller gets that slot to fill.
    ASSERT_EQ(slot, &manager_.RasterObjects[0][1]);
    EXPECT_TRUE(other->MarkedForDelete);
    *slot = NewObject("b");
    auto current = slot->Get();
    EXPECT_EQ(manager_.GetGroupCurrentObject(0), current);
    EXPECT_TRUE(manager_.IsGroupVisible(0));

    // The current object exists: it updates and nothing is to be created.
    ASSERT_TRUE(WaitIdle(*current));
    // Set by hand to show that applying the current product lifts an earlier halt.
    current->Halting = true;
    EXPECT_EQ(manager_.ApplyCreateRasterProduct(0), nullptr);
    EXPECT_FALSE(current->Halting);
    ASSERT_TRUE(WaitIdle(*current));

    // Switched off: an idle object is freed at once, an updating one only marked.
    HoldListing("/b/ls");
    core::ResetResourceUpdateChecks();
    current->Update();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !server_.RequestsTo("/b/ls").empty(); }));
    on_ = false;
    EXPECT_EQ(manager_.ApplyCreateRasterProduct(0), nullptr);
    // Slot 0 was idle and is emptied in this call. Slot 1 is still waiting for its listing, so it
    // keeps its object, marked, until a later call.
    EXPECT_FALSE(manager_.RasterObjects[0][0]);
    EXPECT_EQ(manager_.RasterObjects[0][1].Get(), current);
    EXPECT_TRUE(current->MarkedForDelete);
    EXPECT_TRUE(manager_.IsGroupUpdating(0));
    released_ = true;
    ASSERT_TRUE(WaitIdle(*current));
    EXPECT_FALSE(manager_.IsGroupUpdating(0));
    // The end of the update does not empty the slot; the next apply does, now that the marked
    // object is idle.
    manager_.ApplyCreateRasterProduct(0);
    EXPECT_FALSE(manager_.RasterObjects[0][1]);
    // The object lives on while someone (a draw) still holds it.
    EXPECT_EQ(current.use_count(), 1);

    // Indices out of range and missing groups create nothing.
    on_ = true;
    // The group has 3 slots, so 3 is the first index past the end.
    index_ = 3;
    EXPECT_EQ(manager_.ApplyCreateRasterProduct(0), nullptr);
    EXPECT_EQ(manager_.ApplyCreateRasterProduct(7), nullptr);
}

TEST_F(RasterManager, ManualModeShowsAChosenSetTogether) {
    std::vector<int32_t> made;
    // The result holds the empty slots to fill, and made gets their indices in the same order.
    const auto slots = manager_.ApplyCreateMultiRasterProduct(0, {0, 2}, made);
    EXPECT_EQ(made, (std::vector<int32_t>{0, 2}));
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_TRUE(manager_.GroupManualMode(0));
    // A group in manual mode is visible only when each chosen slot has its object; one of two is
    // not enough.
    EXPECT_FALSE(manager_.IsGroupVisible(0));
    *slots[0] = NewObject("m0");
    EXPECT_FALSE(manager_.IsGroupVisible(0));
    *slots[1] = NewObject("m2");
    EXPECT_TRUE(manager_.IsGroupVisible(0));

    // An index equal to the group size changes nothing; an empty list ends manual mode.
    manager_.SetGroupManualMode(0, {1, 3});
    EXPECT_TRUE(manager_.GroupManualMode(0));
    EXPECT_EQ(manager_.GroupManualIndices(0), (std::vector<int32_t>{0, 2}));
    manager_.SetGroupManualMode(0, {});
    EXPECT_FALSE(manager_.GroupManualMode(0));
    // Lets the updates that began with the new objects finish before the fixture is taken down.
    for (const auto &s : manager_.RasterObjects[0]) {
        if (auto o = s.Get()) {
            EXPECT_TRUE(WaitIdle(*o));
        }
    }
}

TEST_F(RasterManager, ProbeValuesShortestIntervalAndLoopDuration) {
    // With no objects the interval falls back to 1.0 / 24 of a day, one hour.
    EXPECT_DOUBLE_EQ(manager_.ShortestFrameInterval(), 1.0 / 24);
    EXPECT_EQ(manager_.GeneralLoopDuration(), 0u);
    // A group without a current object hands the probed value back unchanged.
    EXPECT_EQ(manager_.GetProbeValueGroup(1, 65535), 65535);
    // Makes slot 0, filled next, the current one of group 1.
    index1_ = 0;
    manager_.RasterObjects[1][0] = new TZRK4RasterObject("sa2mt", 1, 0, 0, 0, 0, 145, -110, 1799, 1059, 8, nullptr,
                                                         nullptr, nullptr, nullptr, 1, "", "gz", false);
    manager_.RasterObjects[0][1] = NewObject("nr");
    // The probed value is mapped from 0..65535 onto the object's own range: 65535 gives 145 and 0
    // gives -110. The object in group 0 has the ends 100 and 0, yet its value comes back as it
    // was.
    EXPECT_FLOAT_EQ(manager_.GetProbeValueGroup(1, 65535), 145);
    EXPECT_FLOAT_EQ(manager_.GetProbeValueGroup(1, 0), -110);
    EXPECT_FLOAT_EQ(manager_.GetProbeValueGroup(0, 1234), 1234);
    for (auto *s : {&manager_.RasterObjects[1][0], &manager_.RasterObjects[0][1]})
        ASSERT_TRUE(WaitIdle(*s->Get()));
    // Objects without frames: the loop is one hour apart at most and has no length.
    EXPECT_DOUBLE_EQ(manager_.ShortestFrameInterval(), 1.0 / 24);
    EXPECT_EQ(manager_.GeneralLoopDuration(), 0u);
}

TEST_F(RasterManager, UndrawnMarkedObjectsKeepOnlyTheirOldestFrame) {
    render::Hooks.TimelineLiveMode = NotLive;
    const int64_t now = NowUnixMinute();
    std::string listing;
    std::vector<std::string> names;
    // Runs from the oldest to the newest, 15, 10 and 5 minutes ago, so names[0] is the oldest
    // frame.
    for (int i = 3; i >= 1; --i) {
        names.push_back(std::to_string(now - i * 300) + ".jpg");
        listing += names.back() + "\n";
        server_.ServeFile("/gc/" + names.back(), {.Body = FlatJPEG(4, 4, 5, 5, 5)});
    }
    server_.ServeFile("/gc/ls", {.Body = listing});
    manager_.RasterObjects[0][2] = NewObject("gc");
    auto o = manager_.RasterObjects[0][2].Get();
    ASSERT_TRUE(WaitIdle(*o));
    ASSERT_EQ(o->Frames()->size(), 3u);
    EXPECT_EQ(o->FrameCount, 3u);
    EXPECT_EQ(manager_.GeneralLoopDuration(), 0u); // not shown (index 1 is current)
    o->MarkForDeletion();

    const uint32_t drawn = FakeTicks;
    o->LastRenderTime = drawn;
    // 6.9 seconds after the last draw the frames are still kept. This call also counts as a
    // collection, from which the next ones are spaced.
    FakeTicks = drawn + 6900;
    manager_.GarbageCollection();
    EXPECT_EQ(o->Frames()->size(), 3u);
    FakeTicks = drawn + 7100; // drawn 7.1 s ago, but the last collection was 0.2 s ago
    manager_.GarbageCollection();
    EXPECT_EQ(o->Frames()->size(), 3u);
    // 1001 ms after the collection at 6900 but only 801 ms after the skipped call at 7100, so a
    // skipped call does not restart the wait.
    FakeTicks = drawn + 7901;
    manager_.GarbageCollection();
    ASSERT_EQ(o->Frames()->size(), 1u);
    EXPECT_EQ(o->Frames()->front()->Name, names[0]);
    // The ticks are shared by the tests of this file, so they go back to their starting value.
    FakeTicks = 100000;
}

TEST_F(RasterManager, HaltStopsTheTaskAndANonBlockingHaltKeepsTheObjectIdle) {
    HoldListing("/halt/ls");
    manager_.RasterObjects[0][1] = NewObject("halt");
    auto o = manager_.RasterObjects[0][1].Get();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !server_.RequestsTo("/halt/ls").empty(); }));
    o->Update(); // a repeat that the halt must drop
    // Returns while the listing is still held, so it only asks the task to stop and does not wait
    // for it.
    manager_.HaltAll();
    EXPECT_TRUE(o->Halting);
    released_ = true;
    ASSERT_TRUE(WaitIdle(*o));
    // Still the one request of the first pass: the repeat asked for above was dropped.
    EXPECT_EQ(server_.RequestsTo("/halt/ls").size(), 1u);
    // The halt outlasts the task; it is lifted by applying the product, as below.
    EXPECT_TRUE(o->Halting);
    EXPECT_TRUE(o->Halt(false)); // idle: at once
    manager_.ApplyCreateRasterProduct(0);
    EXPECT_FALSE(o->Halting);
    ASSERT_TRUE(WaitIdle(*o));
}
