// The main timeline loop clock: its rebuild, its duration and the playback time at a frame tick.
#include "render/render_timeline.h"

#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "render/render.h"

#include <cmath>

TMainTimelineLoop MainTimelineLoop;
std::atomic<bool> TimelinePaused{true};
std::atomic<bool> TimelineLiveMode{true};
std::atomic<TDateTime> TimelinePausedTime{0};
std::atomic<bool> TimelineAtEnd{false};
std::atomic<uint32_t> TimelinePauseTick{0};
std::atomic<TDateTime> TimelinePausedAt{0};

namespace render {

TTimelineHooks TimelineHooks;

TDateTime TimelineNow() {
    if (TimelineHooks.NowUTC)
        return TimelineHooks.NowUTC();
    return core::ProductClock.NowUTC ? core::ProductClock.NowUTC() : ::NowUTC();
}

void ResetTimelineState() {
    MainTimelineLoop.Write({});
    TimelinePaused = true;
    TimelineLiveMode = true;
    TimelinePausedTime = 0;
    TimelineAtEnd = false;
    TimelinePauseTick = 0;
    TimelinePausedAt = 0;
}

} // namespace render

namespace {

// A far-future time, the start placeholder of a rebuild (1 January 2717).
const TDateTime kFarFuture = core::EncodeDateTime(2717, 1, 1);

TDateTime HookTime(const std::function<TDateTime()> &hook, TDateTime otherwise) {
    return hook ? hook() : otherwise;
}

uint32_t FramesTimes(const std::function<int32_t()> &count, int32_t frameTimeMs) {
    const int64_t n = count ? count() : 0;
    const int64_t ms = n * static_cast<int64_t>(frameTimeMs);
    return ms > 0 ? static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX)) : 0;
}

// The loop length in hours limited to 0.5 .. 6 (not a number: 6), written back to the status.
float ClampedLoopLength() {
    float hours = ProductsStatus.loopLength;
    if (std::isnan(hours) || hours > 6.0f)
        hours = 6.0f;
    else if (hours < 0.5f)
        hours = 0.5f;
    ProductsStatus.loopLength = hours;
    return hours;
}

// Time since `from` in ms on the wrapping 32-bit tick scale (negative when `from` lies ahead).
int64_t TicksSince(uint32_t from, uint32_t tick) {
    return static_cast<int32_t>(tick - from);
}

uint32_t LoopDuration(const TTimelineLoopValues &loop) {
    const auto &h = render::TimelineHooks;
    const bool level2Constrain = Settings.nexradTimelineConstrain;
    if (ProductsStatus.customRadarOn && level2Constrain)
        return FramesTimes(h.CustomRadarFrameCount, Settings.generalLoopSpeedLevel2FrameTime);
    if (ProductsStatus.mrmsOn && Settings.mrmsTimelineConstrain)
        return FramesTimes(h.MRMSLoopFrameCount, Settings.mrmsFrameTime);
    if (ProductsStatus.nexradOn && level2Constrain)
        return FramesTimes(h.NEXRADFrameCount, ProductsStatus.nexradLevel2 ? Settings.generalLoopSpeedLevel2FrameTime
                                                                           : Settings.generalLoopSpeedLevel3FrameTime);
    int64_t d;
    if (loop.RasterFrameInterval > 0 && h.RasterManagerExists && h.RasterManagerExists() && h.RasterGeneralLoopDuration)
        d = h.RasterGeneralLoopDuration();
    else
        d = std::llround((loop.EndTime - loop.StartTime) * 24.0 * 390.0);
    if (d > Settings.generalLoopSpeedMaxLoopTime)
        d = Settings.generalLoopSpeedMaxLoopTime;
    else if (Settings.generalLoopSpeedMinLoopTime >= 0 && d < Settings.generalLoopSpeedMinLoopTime)
        d = Settings.generalLoopSpeedMinLoopTime;
    return d > 0 ? static_cast<uint32_t>(std::min<int64_t>(d, UINT32_MAX)) : 0;
}

} // namespace

uint32_t TimelineLoopDuration() {
    return LoopDuration(MainTimelineLoop.Read());
}

void RestartTimelineLoop() {
    const uint32_t tick = FrameTick.load();
    const TTimelineLoopValues old = MainTimelineLoop.Read();
    // A record never built (its times still zero) is built at once, whatever its ticks; otherwise it
    // is rebuilt once the restart tick has passed.
    const bool built = old.StartTime != 0 || old.EndTime != 0;
    if (built && TicksSince(old.RestartTick, tick) <= 0)
        return;

    const auto &h = render::TimelineHooks;
    TTimelineLoopValues loop;
    TDateTime start = kFarFuture, end = 0;
    loop.RasterFrameInterval =
        h.RasterManagerExists && h.RasterManagerExists() ? HookTime(h.RasterShortestFrameInterval, 0) : 0;
    if (ProductsStatus.customRadarOn)
        loop.RadarFrameInterval = HookTime(h.CustomRadarShortestFrameInterval, render::NoRadarFrameInterval);
    else if (ProductsStatus.nexradOn)
        loop.RadarFrameInterval = HookTime(h.NEXRADShortestFrameInterval, render::NoRadarFrameInterval);
    else
        loop.RadarFrameInterval = render::NoRadarFrameInterval;

    const TDateTime now = render::TimelineNow();
    if (TimelineLiveMode) {
        start = end = now;
    } else {
        end = now;
        const float hours = ClampedLoopLength();
        const TDateTime byLength = end - std::round(static_cast<double>(hours) * 60.0) * 60.0 / core::SecondsPerDay;
        const bool customC = ProductsStatus.customRadarOn && Settings.nexradTimelineConstrain;
        const bool nexradC = ProductsStatus.nexradOn && Settings.nexradTimelineConstrain;
        const bool mrmsC = ProductsStatus.mrmsOn && Settings.mrmsTimelineConstrain;
        if (customC || nexradC || mrmsC) {
            if (customC) {
                start = HookTime(h.CustomRadarOldestFrameTime, -1);
            } else if (nexradC) {
                start = HookTime(h.NEXRADOldestFrameTime, -1);
                // An MRMS loop reaching further back widens the loop; an MRMS loop without frames
                // (-1) does not count as earlier.
                if (mrmsC) {
                    const TDateTime mrms = HookTime(h.MRMSLoopStartTime, -1);
                    if (mrms >= 0 && mrms < start)
                        start = mrms;
                }
            } else {
                start = HookTime(h.MRMSLoopStartTime, -1);
            }
            if (start < 0)
                start = byLength;
        } else {
            start = byLength;
        }
    }
    loop.TimeOffset = 0;
    loop.EndTime = end;
    loop.StartTime = start;
    loop.StartTick = tick;
    loop.EndTick = tick + LoopDuration(loop);
    loop.RestartTick = loop.EndTick + static_cast<uint32_t>(Settings.generalLoopSpeedEndDelay);
    MainTimelineLoop.Write(loop);
}

TDateTime GetTimelinePlaybackTime(const TTimelineLoopValues &loop) {
    if (loop.StartTime == 0 && loop.EndTime == 0)
        return render::TimelineNow();
    const double span = static_cast<double>(static_cast<uint32_t>(loop.EndTick - loop.StartTick));
    const double range = loop.EndTime - loop.StartTime;
    // The offset in ms of loop time. All in floating point: a loop of no time range gives
    // not-a-number, which the clock shows as now, and never an integer conversion of one.
    const double offsetMs = std::round(span / range * loop.TimeOffset);
    const double f = static_cast<double>(TicksSince(loop.StartTick, FrameTick.load())) - offsetMs;
    if (f > span)
        return loop.EndTime;
    return loop.StartTime + range * static_cast<float>(f / span);
}

void UpdateTimelineClock() {
    if (!TimelinePaused)
        RestartTimelineLoop();
    TDateTime t;
    const TDateTime paused = TimelinePausedTime.load();
    if (paused > 0)
        t = paused;
    else
        t = GetTimelinePlaybackTime(MainTimelineLoop.Read());
    if (std::isnan(t))
        t = render::TimelineNow();
    if (TimelineLiveMode)
        return; // MapTime stays as the frame routine set it
    if (TimelineAtEnd)
        t = render::TimelineNow();
    MapTime = t;
}
