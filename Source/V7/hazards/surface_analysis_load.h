// The loaders of the surface-analysis layers: the WPC coded surface analyses (fronts and pressure
// centres) and two hourly RAP 32 km fields, the 10 m wind and the mean-sea-level pressure.
//
// The gridded loaders fetch one GRIB2 field per hour by the byte ranges of the model's inventory,
// decode it with the decoder program, pack the grid into a small "processed" file of 16-bit values
// beside the GRIB file in the data folder's Model folder, and put the frames (oldest first) into a
// work array the renderer adopts once the new-frames flag is set. A frame whose processed file
// exists is never fetched or decoded again.
#pragma once

#include "core/basic_products.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The RAP 32 km grid, row after row as the decoder writes it.
constexpr int32_t RAPGridColumns = 349;
constexpr int32_t RAPGridRows = 277;
constexpr size_t RAPGridPoints = 96673;
constexpr size_t RAPGridFloatBytes = RAPGridPoints * 4;         // one decoded grid (386692 bytes)
constexpr size_t SurfaceProcessedFileBytes = RAPGridPoints * 2; // one processed file (193346 bytes)

struct TSurfaceAnalysis10mWindFrame {
    TDateTime timestamp = 0;    // valid time, UTC
    std::vector<uint16_t> data; // speed (mph) * 360 + direction (degrees); 0 missing
};
struct TSurfaceAnalysisMSLPFrame {
    TDateTime timestamp = 0;    // valid time, UTC
    std::vector<uint16_t> data; // 1 = 900 hPa or less ... 65535 = 1060 hPa or more; 0 missing
};

// The work arrays the loaders fill and the renderer adopts, and the hand-over flags.
extern std::vector<TSurfaceAnalysis10mWindFrame> SurfaceAnalysis10mWindFramesWork;
extern std::vector<TSurfaceAnalysisMSLPFrame> SurfaceAnalysisMSLPFramesWork;
extern std::atomic<bool> SurfaceAnalysis10mWindFramesNew;
extern std::atomic<bool> SurfaceAnalysisMSLPFramesNew;
extern std::atomic<bool> SurfaceAnalysisMSLPActive;
extern std::atomic<bool> SurfaceAnalysis10mWindFileLock; // a wind processed file is being written or read
extern std::atomic<bool> SurfaceAnalysisMSLPFileLock;
// A work array is being replaced (loader) or copied (renderer); taken by test-and-set. The loader
// waits up to 400 ms for it and otherwise publishes its frames on one more pass.
extern std::atomic<bool> SurfaceAnalysis10mWindFramesBusy;
extern std::atomic<bool> SurfaceAnalysisMSLPFramesBusy;

class TSurfaceAnalysisLoaderThread : public TZRK4ProductLoaderThread {
public:
    TSurfaceAnalysisLoaderThread() = default;
    ~TSurfaceAnalysisLoaderThread() override { WaitFor(); }
    void Pass(); // one pass (also without the thread, for tests)

protected:
    void Execute() override;
};

class TSurfaceWindVectorLoaderThread : public TZRK4ProductLoaderThread {
public:
    TSurfaceWindVectorLoaderThread() = default;
    ~TSurfaceWindVectorLoaderThread() override { WaitFor(); }
    void Pass();

protected:
    void Execute() override;
};

class TSurfacePressureContourLoaderThread : public TZRK4ProductLoaderThread {
public:
    TSurfacePressureContourLoaderThread() = default;
    ~TSurfacePressureContourLoaderThread() override { WaitFor(); }
    void Pass();

protected:
    void Execute() override;
};

namespace hazards {

// Calls into the parts of the fronts, model and drawing code that other units provide; empty hooks
// are skipped.
struct TSurfaceAnalysisHooks {
    std::function<void()> LoadRAP32KMProjection;
    std::function<void()> ClearSurfaceAnalyses; // empties the surface-analysis list
    // False when the bulletin could not be read (it is removed, to be fetched again).
    std::function<bool(const std::string &fileName, TDateTime analysisTime)> ParseWPCSurfaceAnalysis;
    std::function<void(int objectSet)> BuildSurfaceAnalysisObjects; // into FrontObjectPair.Sets[objectSet]
    // Sets the rebuild flag of the renderer's MSLP texture slot when it has no texture or another time.
    std::function<void(int slot, TDateTime validTime)> MarkMSLPTextureSlot;
};
TSurfaceAnalysisHooks &SurfaceAnalysisHooks();

// Fills the scheduler's surface-analysis, 10 m wind and MSLP loader makers.
void RegisterSurfaceAnalysisLoaders(core::TProductHooks &hooks);

// The newest analysis taken: the latest 3-hourly synoptic time at least 95 minutes back.
TDateTime NewestSurfaceAnalysisTime(TDateTime nowUTC);
// "codsus" + hour (two digits) + "_hr"; the local copy "codsus" + day + hour (no leading zeros) + "_hr".
std::string SurfaceAnalysisRemoteName(TDateTime analysisTime);
std::string SurfaceAnalysisLocalName(TDateTime analysisTime);
// The newest RAP cycle whose one-hour forecast is fetched.
TDateTime NewestRAPCycle(TDateTime nowUTC);
// Hourly frames of a gridded layer: 0 when off, 1 live, else 4 below a 3-hour loop or the loop + 1
// (the loop length is first limited to 6 hours).
int SurfaceGridFrameCount(bool on);

// One gridded frame list, newest first as built: inventory URLs, GRIB file names, valid times.
struct TSurfaceGridFrames {
    std::vector<std::string> InventoryURLs;
    std::vector<std::string> FileNames;
    std::vector<TDateTime> ValidTimes;
};
TSurfaceGridFrames SurfaceGridFrameList(TDateTime nowUTC, int count, const std::string &prefix);

// Encodings of one grid point. Wind components in m/s (U east, V north); 9999 or -9999 missing.
uint16_t EncodeSurfaceWind(float u, float v);
// Pressure in Pa; 9999 or -9999 missing.
uint16_t EncodeSurfacePressure(float pascals);

// Runs the decoder on a GRIB file and writes its processed file (wind: two grids, MSLP: one).
// False when no processed file came of it.
bool DecodeSurfaceGrib(const std::string &gribFile, bool wind);

} // namespace hazards
