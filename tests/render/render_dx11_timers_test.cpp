// The frame's performance timers: the ring of 40 measurements and the report text.
#include "render/render_dx11.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void Fill(TZRK4PerformanceTimer &t, const std::string &name, int32_t ticks) {
    t.Name = name;
    t.RenderTicks.fill(ticks);
}

TEST(PerformanceTimers, StopRecordsTheElapsedTicksLessTheSubtrahendAndAdvancesTheRing) {
    TZRK4PerformanceTimer t;
    t.Start("All");
    EXPECT_EQ(t.Name, "All");
    EXPECT_TRUE(t.Stopwatch.IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    t.Stop(-1000);
    EXPECT_FALSE(t.Stopwatch.IsRunning());
    EXPECT_GE(t.RenderTicks[0], 1000 + 20000); // 2 ms are 20000 ticks of 100 ns
    EXPECT_EQ(t.RenderTicksIdx, 1);
    for (int i = 1; i < 40; ++i) {
        t.Start("All");
        t.Stop(0);
    }
    EXPECT_EQ(t.RenderTicksIdx, 0);
}

TEST(PerformanceTimers, AverageIsOverAllFortySlots) {
    TZRK4PerformanceTimer t;
    for (int i = 0; i < 10; ++i)
        t.RenderTicks[i] = 100;
    EXPECT_EQ(t.GetTicks(), 25); // ten values and thirty zeros
    t.RenderTicks.fill(0);
    t.RenderTicks[0] = 20; // 0.5 goes to the even neighbour
    EXPECT_EQ(t.GetTicks(), 0);
    t.RenderTicks[0] = 60; // 1.5
    EXPECT_EQ(t.GetTicks(), 2);
}

TEST(PerformanceTimers, PausedStopwatchKeepsItsTime) {
    TZRK4PerformanceTimer t;
    t.Start("Other");
    t.Stopwatch.Stop();
    const int64_t paused = t.Stopwatch.ElapsedTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(t.Stopwatch.ElapsedTicks(), paused);
    t.Stopwatch.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(t.Stopwatch.ElapsedTicks(), paused + 10000);
}

TEST(PerformanceTimers, ReportIsEmptyWithoutDrawTime) {
    TZRK4PerformanceTimers timers;
    Fill(timers.timers[5], "Other", 500);
    std::string text = "x";
    timers.GetText(text);
    EXPECT_EQ(text, "");
}

TEST(PerformanceTimers, ReportListsDrawDisplayAndPhasesByTime) {
    TZRK4PerformanceTimers timers;
    const char *names[] = {"All",   "GIS",       "Obs",      "BGNew", "BGOld",
                           "Other", "Prerender", "Overlays", "GLM",   "DXGIPresent"};
    for (int i = 0; i < 10; ++i)
        Fill(timers.timers[i], names[i], 0);
    Fill(timers.timers[0], "All", 34560);         // 3.456 ms
    Fill(timers.timers[9], "DXGIPresent", 10000); // display 4.456 ms
    Fill(timers.timers[5], "Other", 12345);
    Fill(timers.timers[1], "GIS", 2000);
    std::string text;
    timers.GetText(text);
    const std::string expected = "Draw: 3.5ms / Max FPS: 289.4\r\n"
                                 "Disp: 4.5ms / Max FPS: 224.4\r\n"
                                 "\r\nObs: 0       (0%)"
                                 "\r\nBGNew: 0       (0%)"
                                 "\r\nBGOld: 0       (0%)"
                                 "\r\nPrerender: 0       (0%)"
                                 "\r\nOverlays: 0       (0%)"
                                 "\r\nGLM: 0       (0%)"
                                 "\r\nGIS: 2000    (4%)"
                                 "\r\nDXGIPresent: 10000   (22%)"
                                 "\r\nOther: 12345   (28%)";
    EXPECT_EQ(text, expected);
}

// A phase no layer timed in this run (no lightning layer drawn: no "GLM" timer started) has no row,
// rather than a row without a name.
TEST(PerformanceTimers, APhaseNeverStartedHasNoRow) {
    TZRK4PerformanceTimers timers;
    Fill(timers.timers[0], "All", 34560);
    Fill(timers.timers[9], "DXGIPresent", 10000);
    Fill(timers.timers[5], "Other", 12345);
    std::string text;
    timers.GetText(text);
    EXPECT_EQ(text.find("\r\n: "), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nOther: 12345   (28%)"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nDXGIPresent: 10000   (22%)"), std::string::npos) << text;
}

// The milliseconds of a frame as they are, to a tenth: 15.2 ms is not "2E+1" nor 3.456 ms "3.0".
TEST(PerformanceTimers, MillisecondsShowOneDecimal) {
    struct Case {
        int32_t ticks;
        const char *line;
    } cases[] = {
        {4560, "Draw: 0.5ms / Max FPS: 2193.0"},  {34560, "Draw: 3.5ms / Max FPS: 289.4"},
        {99600, "Draw: 10.0ms / Max FPS: 100.4"}, {152000, "Draw: 15.2ms / Max FPS: 65.8"},
        {96000, "Draw: 9.6ms / Max FPS: 104.2"},  {1234560, "Draw: 123.5ms / Max FPS: 8.1"},
    };
    for (const Case &c : cases) {
        TZRK4PerformanceTimers timers;
        Fill(timers.timers[0], "All", c.ticks);
        std::string text;
        timers.GetText(text);
        EXPECT_EQ(text.substr(0, text.find("\r\n")), c.line) << c.ticks;
    }
}

} // namespace
