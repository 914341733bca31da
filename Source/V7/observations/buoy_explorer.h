// A buoy's recent history for the buoy explorer: the station's four NDBC realtime files (standard
// meteorological "txt", continuous winds "cwind", spectral wave summary "spec", oceanographic
// "ocean", newest row first, two header lines) fetched from [ServiceHosts] NDBC
// "/data/realtime2/<ID>.<ext>" into the data folder's "Text/NDBC<id>.<ext>", parsed into tables
// and handed to the explorer window on the UI thread.
//
// Missing values: 9999 in the floats of the standard, spectral and oceanographic rows, -1 for the two
// speeds of a continuous-wind row, 65535 for directions and gust times, 65534 a variable direction.
#pragma once

#include "core/globals.h"
#include "observations/marine_products.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct TStdMetRec {
    TDateTime timestamp = 0;
    uint16_t wind_dir = 0;
    uint16_t mwd = 0;
    float wind_speed = 0;
    float wind_gust_speed = 0;
    float wvht = 0;
    float mslp = 0;
    float air_temp = 0;
    float water_temp = 0;
    float dew_pt = 0;
    float dpd = 0;
    float apd = 0;
    float pTend = 0;
    float vis = 0;
    float tide = 0;
    bool operator==(const TStdMetRec &) const = default;
};

struct TContWindRec {
    TDateTime timestamp = 0;
    float wind_speed = 0;
    float gust_speed = 0;
    uint16_t wind_dir = 0;
    uint16_t gust_dir = 0;
    uint16_t gust_time = 0; // hhmm as in the file
    bool operator==(const TContWindRec &) const = default;
};

struct TSpecWaveRec {
    TDateTime timestamp = 0;
    int32_t mwd = 0;
    std::string SwD; // as in the file, blanks trimmed
    std::string WWD;
    std::string STEEPNESS;
    float WVHT = 0;
    float SwH = 0;
    float SwP = 0;
    float WWH = 0;
    float WWP = 0;
    float APD = 0;
    bool operator==(const TSpecWaveRec &) const = default;
};

struct TOceanDataRec {
    TDateTime timestamp = 0;
    float depth = 0;
    float oTemp = 0;
    float cond = 0;
    float sal = 0;
    float O2 = 0;
    float O2PPM = 0;
    float clCon = 0;
    float turb = 0;
    float pH = 0;
    float EH = 0;
    bool operator==(const TOceanDataRec &) const = default;
};

using TStdMetRecArray = std::vector<TStdMetRec>;
using TContWindRecArray = std::vector<TContWindRec>;
using TSpecWaveRecArray = std::vector<TSpecWaveRec>;
using TOceanDataRecArray = std::vector<TOceanDataRec>;

// The tables the explorer window shows; installed and read on the UI thread only.
extern TStdMetRecArray StationStdMetRows;
extern TContWindRecArray StationContWindRows;
extern TSpecWaveRecArray StationSpecWaveRows;
extern TOceanDataRecArray StationOceanRows;
// The station table index of the station the explorer shows (set on the UI thread).
extern std::atomic<int32_t> ExplorerStationIndex;

// The parsers of the four files: the rows of a file, empty when it is missing. The continuous-wind,
// spectral and oceanographic tables stop at StationHistoryMaxRows rows.
constexpr size_t StationHistoryMaxRows = 3001;
TStdMetRecArray ParseStationStdMetFile(const std::string &fileName);
TContWindRecArray ParseStationContWindFile(const std::string &fileName);
TSpecWaveRecArray ParseStationSpecFile(const std::string &fileName);
TOceanDataRecArray ParseStationOceanFile(const std::string &fileName);

// Fetches and parses the files of one station and shows each table that has rows. Started by the
// explorer for ExplorerStationIndex; the rows of a loader whose station the explorer no longer shows
// are thrown away.
class TNDBCStationDataLoaderThread {
public:
    explicit TNDBCStationDataLoaderThread(int32_t station) : station_(station) {}
    TNDBCStationDataLoaderThread(const TNDBCStationDataLoaderThread &) = delete;
    TNDBCStationDataLoaderThread &operator=(const TNDBCStationDataLoaderThread &) = delete;
    ~TNDBCStationDataLoaderThread();

    void Start();
    // Asks the loader to stop at its next step (it no longer waits for the UI thread) and waits.
    void Stop();
    bool Finished() const { return finished_.load(); }
    int32_t Station() const { return station_; }

    // Downloads "<ID>.<extension>" unless it was checked within 5 minutes; true when the local file
    // exists and is not empty.
    bool FetchStationFileIfStale(const std::string &extension);

protected:
    void Execute();

private:
    // Runs fn on the UI thread and waits for it; false when the loader stops or the program closes
    // first (fn then does nothing when it runs later).
    bool RunOnUIThreadAndWait(std::function<void()> fn);
    bool WindowVisible() const;

    int32_t station_;
    std::string sourceBase_, localBase_;
    marine::TOwnedThread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

namespace marine {

// The explorer window's side of the history loader, filled by the window; an empty display hook does
// nothing and an empty visibility question answers "shown". The display hooks are called on the UI
// thread; WindowVisible is asked from the loader's thread (the window answers from a flag of its own).
struct TBuoyExplorerHooks {
    std::function<bool()> WindowVisible;
    std::function<void()> ShowStandardMeteorologicalData;
    std::function<void()> ShowContinuousWinds;
    std::function<void()> ShowSpectralWaveData;
    std::function<void()> ShowOceanographicData;
    std::function<void()> ShowNoRecentData;
};
extern TBuoyExplorerHooks BuoyExplorerHooks;

// A loader for ExplorerStationIndex (the ended ones are freed first).
void StartNDBCStationDataLoader();
// Stops and frees every loader (shutdown, tests).
void FreeNDBCStationDataLoaders();

} // namespace marine
