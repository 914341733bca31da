// The main timeline loop clock with a fake clock and frame tick: loop length limits, loop durations
// by constraint, live mode, a not-a-number playback time and the wrap of the 32-bit frame tick.
#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kMinute = 1.0 / 1440.0;

class TimelineClock : public ::testing::Test {
protected:
    void SetUp() override {
        savedSettings_ = Settings;
        savedStatus_ = ProductsStatus;
        render::ResetTimelineState();
        render::TimelineHooks = {};
        render::TimelineHooks.NowUTC = [this] { return now_; };
        Settings.generalLoopSpeedLevel2FrameTime = 250;
        Settings.generalLoopSpeedLevel3FrameTime = 70;
        Settings.generalLoopSpeedMaxLoopTime = 100000;
        Settings.generalLoopSpeedMinLoopTime = -1;
        Settings.generalLoopSpeedEndDelay = 500;
        Settings.nexradTimelineConstrain = false;
        Settings.mrmsTimelineConstrain = false;
        ProductsStatus.nexradOn = false;
        ProductsStatus.customRadarOn = false;
        ProductsStatus.mrmsOn = false;
        ProductsStatus.loopLength = 2.0f;
        FrameTick = 1000;
        MapTime = 0;
    }
    void TearDown() override {
        render::TimelineHooks = {};
        render::ResetTimelineState();
        Settings = savedSettings_;
        ProductsStatus = savedStatus_;
    }
    // Leaves live mode and runs the loop, as pressing play does.
    static void Run() {
        TimelineLiveMode = false;
        TimelinePaused = false;
    }
    TDateTime now_ = core::EncodeDateTime(2024, 5, 1, 12, 0, 0);
    TZRK4Settings savedSettings_;
    TZRK4TimelineProductsStatus savedStatus_;
};

TEST_F(TimelineClock, LoopLengthIsLimitedAndWrittenBack) {
    struct Case {
        float given, stored;
    };
    for (const Case c :
         {Case{8.0f, 6.0f}, Case{0.2f, 0.5f}, Case{3.0f, 3.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 6.0f}}) {
        render::ResetTimelineState();
        Run();
        ProductsStatus.loopLength = c.given;
        RestartTimelineLoop();
        EXPECT_FLOAT_EQ(ProductsStatus.loopLength, c.stored) << c.given;
        const TTimelineLoopValues loop = MainTimelineLoop.Read();
        EXPECT_NEAR((loop.EndTime - loop.StartTime) * 24.0, c.stored, 1e-6) << c.given;
    }
}

TEST_F(TimelineClock, LoopDurationFollowsTheConstraintAndItsLimits) {
    struct Case {
        const char *what;
        bool nexrad, constrain;
        int32_t minMs, maxMs;
        uint32_t expected;
    };
    render::TimelineHooks.NEXRADFrameCount = [] { return 12; };
    ProductsStatus.nexradLevel2 = true;
    const Case cases[] = {
        // Radar frame counts are not limited by the minimum or maximum loop time.
        {"twelve Level 2 frames", true, true, 5000, 1000, 3000},
        // Two hours without rasters: 2 x 390 ms before the limits.
        {"two hours, no limits", false, false, -1, 100000, 780},
        {"two hours, minimum 3000", false, false, 3000, 100000, 3000},
        {"two hours, maximum 500", false, false, 100, 500, 500},
        {"radar on but not constrained", true, false, -1, 100000, 780},
    };
    for (const Case &c : cases) {
        render::ResetTimelineState();
        Run();
        ProductsStatus.nexradOn = c.nexrad;
        Settings.nexradTimelineConstrain = c.constrain;
        Settings.generalLoopSpeedMinLoopTime = c.minMs;
        Settings.generalLoopSpeedMaxLoopTime = c.maxMs;
        RestartTimelineLoop();
        const TTimelineLoopValues loop = MainTimelineLoop.Read();
        EXPECT_EQ(TimelineLoopDuration(), c.expected) << c.what;
        EXPECT_EQ(loop.EndTick - loop.StartTick, c.expected) << c.what;
        EXPECT_EQ(loop.RestartTick - loop.EndTick, 500u) << c.what;
    }
}

TEST_F(TimelineClock, ConstrainedLoopStartsAtTheOldestFrame) {
    Run();
    Settings.nexradTimelineConstrain = true;
    Settings.mrmsTimelineConstrain = true;
    ProductsStatus.nexradOn = true;
    ProductsStatus.mrmsOn = true;
    TDateTime nexradOldest = now_ - 40 * kMinute, mrmsStart = now_ - 70 * kMinute;
    render::TimelineHooks.NEXRADOldestFrameTime = [&] { return nexradOldest; };
    render::TimelineHooks.MRMSLoopStartTime = [&] { return mrmsStart; };
    RestartTimelineLoop();
    EXPECT_NEAR(MainTimelineLoop.Read().StartTime, mrmsStart, 1e-9); // the earlier of the two

    // No MRMS frame: the radar loop alone; no radar frame either: the loop length.
    mrmsStart = -1;
    render::ResetTimelineState();
    Run();
    RestartTimelineLoop();
    EXPECT_NEAR(MainTimelineLoop.Read().StartTime, nexradOldest, 1e-9);
    nexradOldest = -1;
    render::ResetTimelineState();
    Run();
    RestartTimelineLoop();
    EXPECT_NEAR(MainTimelineLoop.Read().StartTime, now_ - 2.0 / 24, 1e-9);
}

TEST_F(TimelineClock, LiveModeSetsBothTimesToNowAndLeavesMapTime) {
    TimelinePaused = false; // running, yet live
    MapTime = 123.0;
    UpdateTimelineClock();
    const TTimelineLoopValues loop = MainTimelineLoop.Read();
    EXPECT_DOUBLE_EQ(loop.StartTime, now_);
    EXPECT_DOUBLE_EQ(loop.EndTime, now_);
    EXPECT_DOUBLE_EQ(MapTime.load(), 123.0);
}

TEST_F(TimelineClock, PlaybackRunsThroughTheLoopAndHoldsTheEnd) {
    Run();
    UpdateTimelineClock();
    const TTimelineLoopValues loop = MainTimelineLoop.Read();
    ASSERT_EQ(loop.EndTick - loop.StartTick, 780u);
    EXPECT_NEAR(MapTime.load(), now_ - 2.0 / 24, 1e-7);
    FrameTick = 1000 + 390;
    UpdateTimelineClock();
    EXPECT_NEAR(MapTime.load(), now_ - 1.0 / 24, 1e-5);
    FrameTick = 1000 + 780 + 200; // in the dwell: the last frame is held
    UpdateTimelineClock();
    EXPECT_DOUBLE_EQ(MapTime.load(), now_);
    now_ += 5 * kMinute;
    FrameTick = 1000 + 780 + 501; // past the restart tick: rebuilt with fresh bounds
    UpdateTimelineClock();
    EXPECT_EQ(MainTimelineLoop.Read().StartTick, 1000u + 780 + 501);
    EXPECT_NEAR(MapTime.load(), now_ - 2.0 / 24, 1e-7);
}

TEST_F(TimelineClock, NotANumberPlaybackTimeShowsNow) {
    Run();
    TimelinePaused = true; // no rebuild
    // A loop without a time range and without ticks.
    MainTimelineLoop.Write({.StartTick = 5, .EndTick = 5, .RestartTick = 5, .EndTime = 100, .StartTime = 100});
    FrameTick = 5;
    ASSERT_TRUE(std::isnan(GetTimelinePlaybackTime(MainTimelineLoop.Read())));
    UpdateTimelineClock();
    EXPECT_DOUBLE_EQ(MapTime.load(), now_);
}

TEST_F(TimelineClock, PausedTimeAndAtEndWin) {
    Run();
    UpdateTimelineClock();
    TimelinePaused = true;
    TimelinePausedTime = now_ - 30 * kMinute;
    UpdateTimelineClock();
    EXPECT_DOUBLE_EQ(MapTime.load(), now_ - 30 * kMinute);
    TimelineAtEnd = true;
    UpdateTimelineClock();
    EXPECT_DOUBLE_EQ(MapTime.load(), now_);
}

TEST_F(TimelineClock, FrameTickWrapKeepsTheLoopGoing) {
    Run();
    FrameTick = 0xFFFFFF00u; // 256 ms before the wrap
    UpdateTimelineClock();
    const TTimelineLoopValues loop = MainTimelineLoop.Read();
    ASSERT_EQ(loop.StartTick, 0xFFFFFF00u);
    ASSERT_EQ(loop.EndTick, 0xFFFFFF00u + 780u); // wrapped past 0
    FrameTick = 0xFFFFFF00u + 390u;              // after the wrap, mid-loop
    UpdateTimelineClock();
    EXPECT_NEAR(MapTime.load(), now_ - 1.0 / 24, 1e-5);
    EXPECT_EQ(MainTimelineLoop.Read().StartTick, 0xFFFFFF00u); // not rebuilt
    FrameTick = 0xFFFFFF00u + 780u + 501u;
    UpdateTimelineClock();
    EXPECT_EQ(MainTimelineLoop.Read().StartTick, 0xFFFFFF00u + 780u + 501u); // rebuilt after its dwell
}

} // namespace
