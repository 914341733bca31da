// The main timeline loop clock and the timeline state flags.
//
// Out of live mode the map animates the recent past: over a loop of a few seconds of frame ticks
// the displayed time runs from the start of the loaded data to now, holds at the end for a dwell,
// then the loop is rebuilt with fresh bounds. UpdateTimelineClock runs once a frame before any
// pass and sets MapTime. The timeline bar of the map window pauses, steps and scrubs the loop by
// editing the same record; the product loaders read the flags.
//
// Threads: the UI thread writes the flags and edits the loop record, the rendering thread rebuilds
// the record and reads it, loader threads read the flags. The flags are atomics; the record is
// read and changed whole under a short lock, so no reader sees half of a rebuild.
#pragma once

#include "core/globals.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// One state of the loop. Ticks are on the FrameTick scale (ms, 32 bits, wrapping); times are UTC.
struct TTimelineLoopValues {
    uint32_t StartTick = 0;            // FrameTick at which the loop's first frame is shown
    uint32_t EndTick = 0;              // from here the last frame is held
    uint32_t RestartTick = 0;          // after it the loop is rebuilt
    TDateTime EndTime = 0;             // data time shown at EndTick
    TDateTime StartTime = 0;           // data time shown at StartTick
    TDateTime TimeOffset = 0;          // span subtracted from the playback time (pause, step, scrub)
    TDateTime RasterFrameInterval = 0; // shortest raster frame interval at the last rebuild, 0 without rasters
    TDateTime RadarFrameInterval = 0;  // shortest radar frame interval, 99999999 without radar
};

class TMainTimelineLoop {
public:
    TTimelineLoopValues Read() const {
        std::lock_guard guard(lock_);
        return values_;
    }
    void Write(const TTimelineLoopValues &v) {
        std::lock_guard guard(lock_);
        values_ = v;
    }
    // Changes the record in one piece.
    template <class F> void Update(F &&change) {
        std::lock_guard guard(lock_);
        change(values_);
    }

private:
    mutable std::mutex lock_;
    TTimelineLoopValues values_;
};
extern TMainTimelineLoop MainTimelineLoop;

// The timeline state (written by the timeline bar on the UI thread, read everywhere).
extern std::atomic<bool> TimelinePaused;          // initially True: the map shows TimelinePausedTime
extern std::atomic<bool> TimelineLiveMode;        // initially True: each frame draws for now
extern std::atomic<TDateTime> TimelinePausedTime; // displayed time while paused; 0 while the loop runs
extern std::atomic<bool> TimelineAtEnd;           // slider at its right end: the map shows now
extern std::atomic<uint32_t> TimelinePauseTick;   // FrameTick when the loop was paused
extern std::atomic<TDateTime> TimelinePausedAt;   // playback time when the loop was paused

// Once a frame, after the frame routine set MapTime to now in live mode.
void UpdateTimelineClock();
// Rebuilds the loop once its restart tick has passed (at once for a record never built).
void RestartTimelineLoop();
// The loop duration in ms from the current record and the products that are on.
uint32_t TimelineLoopDuration();
// The data time the loop shows at the current FrameTick (not a number when the record is empty
// of span or times).
TDateTime GetTimelinePlaybackTime(const TTimelineLoopValues &loop);

namespace render {

// What the loop clock asks of the product libraries; an empty hook answers the value noted.
struct TTimelineHooks {
    std::function<TDateTime()> NowUTC;                      // empty: the product clock
    std::function<bool()> RasterManagerExists;              // empty: False
    std::function<TDateTime()> RasterShortestFrameInterval; // days
    std::function<uint32_t()> RasterGeneralLoopDuration;    // ms
    std::function<int32_t()> NEXRADFrameCount;              // empty: 0
    std::function<TDateTime()> NEXRADOldestFrameTime;       // empty: -1 (no frame)
    std::function<TDateTime()> NEXRADShortestFrameInterval; // empty: no second frame
    std::function<int32_t()> CustomRadarFrameCount;
    std::function<TDateTime()> CustomRadarOldestFrameTime;
    std::function<TDateTime()> CustomRadarShortestFrameInterval;
    std::function<int32_t()> MRMSLoopFrameCount;
    std::function<TDateTime()> MRMSLoopStartTime;
};
extern TTimelineHooks TimelineHooks;

// The radar interval when there is no radar loop.
constexpr TDateTime NoRadarFrameInterval = 99999999.0;

TDateTime TimelineNow();

// Puts the record and the flags back to their start values (paused, live, zeroed record).
void ResetTimelineState();

} // namespace render
