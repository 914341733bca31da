// Severe weather watches of the Storm Prediction Center: the watch county notifications (WOUS64 KWNS),
// the watch probabilities (WWUS40, WWPn) and the aviation watch outlines (WWUS30, SAWn) of the watch
// text file, turned into tornado and severe thunderstorm watches with their county sets over time, their
// hazard figures and aviation boxes; and the county outline of a watch, the union of its county shapes.
#pragma once

#include "core/globals.h"
#include "gis/shapefiles/shapefile_load.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One segment of a county notification.
struct TNWSWatchOutlineSubMessage {
    std::vector<uint16_t> counties; // state FIPS x 1000 + county FIPS (20001 for KSC001)
    std::vector<TNWSVTECHeader> VTECHeaders;
    int16_t fullTextPointer = 0; // not filled by the parser
};

// One county notification product.
struct TNWSWatchOutlineMessage {
    TDateTime msgTimeStamp = 0; // issuance time (UTC); 0 when the issuance line could not be read
    std::string mDesc;          // the title line, two lines above the issuance line
    std::vector<TNWSWatchOutlineSubMessage> commands;
};

// The counties of a watch over one span of time.
struct TNWSSevereWatchState {
    std::vector<uint16_t> counties;
    TDateTime tStart = 0; // UTC
    TDateTime tEnd = 0;   // UTC
};

// The probability table of a watch probability product, in percent; -1 where the product gave none.
// A value written ">95%" or "<02%" keeps its bound character ('>' or '<') in bound.
struct TNWSWatchProbabilities {
    enum : int {
        TwoOrMoreTornadoes,
        StrongTornado,     // one or more strong (EF2-EF5) tornadoes
        TenOrMoreWind,     // ten or more severe wind events
        SignificantWind,   // one or more wind events of 65 knots or more
        TenOrMoreHail,     // ten or more severe hail events
        SignificantHail,   // one or more hail events of 2 inches or more
        SixOrMoreCombined, // six or more combined severe hail and wind events
        Count
    };
    std::array<int8_t, Count> percent{-1, -1, -1, -1, -1, -1, -1};
    std::array<char, Count> bound{};
    bool Defined() const;
};

// One tornado or severe thunderstorm watch.
struct TNWSSevereWatch {
    bool TOR = false;                             // tornado watch (phenomenon TO); else severe thunderstorm watch
    bool PDS = false;                             // particularly dangerous situation
    float MaxHail = 0;                            // inches
    int32_t MaxGust = 0;                          // knots
    int32_t MaxTops = 0;                          // hundreds of feet
    int32_t MotDeg = 0;                           // mean storm motion, degrees
    int32_t MotSpeed = 0;                         // mean storm motion, knots
    int16_t id = 0;                               // watch number (the P-VTEC event number)
    std::vector<TNWSSevereWatchState> polyStates; // in time order
    std::array<TD3DXVECTOR2, 4> AvBox{};          // aviation outline corners (longitude negative west, latitude)
    bool AvBoxDefined = false;

    // The figures a probability product gave; the others keep their 0, which says nothing.
    enum : uint8_t { wfHail = 1, wfGust = 2, wfTops = 4, wfMotion = 8, wfPDS = 16, wfAll = 31 };
    uint8_t FiguresGiven = 0;

    // Beyond the county messages: the watch this one replaces (outline product, 0 for none) and the
    // probability table of the probability product.
    int16_t replaces = 0;
    TNWSWatchProbabilities probabilities;

    // Valid from the first state's begin to the last state's end (0 without states).
    TDateTime StartTime() const;
    TDateTime EndTime() const;
};

// Shared state of the two parsers. Read SevereWatches while holding WatchesBusy (nws::TWatchesLock).
extern std::vector<TNWSWatchOutlineMessage> WatchOutlineMessages;
extern std::vector<TNWSSevereWatch> SevereWatches;
extern std::atomic<bool> WatchesBusy;

// A local issuance line ("145 PM CDT MON JUN 3 2024") as a UTC time. False (time unchanged) for short
// lines and unknown zones; an unreadable number or impossible date sets the time to 0 and gives False.
bool ParseIssuanceTimeLine(const std::string &line, TDateTime &time);
// Appends the county notifications of the watch text file to WatchOutlineMessages, ascending by time.
void ParseWOU64(const std::string &path);
// Rebuilds SevereWatches from WatchOutlineMessages and reads the probability and outline products of
// the same file.
void ParseWatchSAWAndWWP(const std::string &path);

// The outline of a watch state: the union of its county shapes (integer paths in degrees x 1,000,000,
// western hemisphere). Empty while no county shapes are loaded, when no county of the state is known,
// or when the union fails.
TPaths BuildWatchCountyOutline(const TNWSSevereWatch &watch, const TNWSSevereWatchState &state);

namespace nws {

// ---------------------------------------------------------------------------------------------
// Reading the watch list from other threads

// Takes WatchesBusy (test and set), waiting in 50 ms sleeps at most timeoutMs.
bool AcquireWatches(int timeoutMs);
void ReleaseWatches();

// Holds WatchesBusy for a scope when it could be taken in time, and clears it on every way out of the
// scope (exceptions included); a flag it did not take is left alone.
class TWatchesLock {
public:
    explicit TWatchesLock(int timeoutMs = 4000) : held_(AcquireWatches(timeoutMs)) {}
    ~TWatchesLock() {
        if (held_)
            ReleaseWatches();
    }
    TWatchesLock(const TWatchesLock &) = delete;
    TWatchesLock &operator=(const TWatchesLock &) = delete;
    bool Held() const { return held_; }

private:
    bool held_;
};

// Number of watches in the list (what the scheduler asks; 0 while the list is busy).
int SevereWatchCount();

// ---------------------------------------------------------------------------------------------
// The county shapes of the watch outlines

// County shapes keyed by the FIPS code of each record's attributes, never by the record's position.
struct TWatchCountyShapes {
    bool ready = false;
    // FIPS code and the record's paths (degrees x 1,000,000); a county may span several records.
    std::vector<std::pair<uint16_t, TPaths>> records; // ascending by FIPS code
    // The paths of every record with that code appended to paths; false when there is none.
    bool AppendCounty(uint16_t fips, TPaths &paths) const;
};

// Reads the county shapefile (".shp" with its ".dbf") into shapes. A record's FIPS code comes from its
// attributes: a "FIPS" or "GEOID" column of five digits, or "STATEFP"/"STATE_FIPS" with
// "COUNTYFP"/"CNTY_FIPS"; records without one are left out. False leaves shapes as they were.
bool LoadWatchCountyShapes(const std::string &path, TWatchCountyShapes &shapes);
// "<data folder>geodata/UScounties/UScounties.shp"
std::string WatchCountyShapefilePath();
// The county shapes BuildWatchCountyOutline uses, loaded at start-up (any thread; a failed load keeps
// those held); WatchCountiesReady tells whether there are any; FreeWatchCounties drops them.
bool LoadWatchCounties(const std::string &path);
bool WatchCountiesReady();
void FreeWatchCounties();

// The outline of county codes from the given shapes (what BuildWatchCountyOutline does).
TPaths UnionCountyOutline(const TWatchCountyShapes &shapes, const std::vector<uint16_t> &counties);
// Integer paths as (longitude, latitude) degree rings.
std::vector<std::vector<TD3DXVECTOR2>> PathsToLonLat(const TPaths &paths);

// Fills the watch parser hooks of the loaders (the outline list clearing and both parsers).
void InstallWatchParsers(TLoaderLayerHooks &hooks);

} // namespace nws
