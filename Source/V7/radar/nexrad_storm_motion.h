// Inputs of the derived products that come from outside the radar volume: the storm motion vector
// (from the header of the site's newest storm-relative velocity product, or the user's manual
// vector) and the heights of the 0 and -20 degrees C isotherms from a model sounding service. Each
// is fetched by a one-shot thread owned here and joined by FreeStormMotionThreads. When an input
// changes, InvalidateNEXRADDerivedSweeps makes the loader rebuild the sweeps that depend on it.
//
// The loader reads the storm motion record and the soundings while the threads write them: both
// are published whole under a lock and read as snapshots.
#pragma once

#include "core/globals.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The fields of a storm motion record.
struct TNEXRADStormMotionState {
    TDateTime StormMotionVectorUpdate = 0;   // local time the last retrieval started; 0 never
    uint8_t StormMotionVectorStatus = 0;     // 0 none or running, 1 no current Level III vector, 2 retrieved
    T2DFloatPoint StormMotionVector{-1, -1}; // X knots, Y degrees the storms come from; (-1, -1) unset
    std::string CSite;                       // the site whose product gives the vector (custom radar)
    std::string Problem; // why the last retrieval brought nothing (address and failure); empty while one runs
};

// One storm motion record. `nexrad` picks the settings of the manual vector: the NEXRAD ones or
// the custom radar's.
struct TNEXRADStormMotion {
    explicit TNEXRADStormMotion(bool nexrad) : nexrad_(nexrad) {}
    void Init();            // status 0, vector (-1, -1), update time 0
    bool UseCustom() const; // the manual vector is in force for this record
    bool IsNEXRAD() const { return nexrad_; }
    T2DFloatPoint ManualVector() const; // (speed, azimuth) of this record's settings
    TNEXRADStormMotionState Get() const;
    void Set(const TNEXRADStormMotionState &state);

private:
    const bool nexrad_;
    mutable std::mutex lock_;
    TNEXRADStormMotionState state_;
};

extern TNEXRADStormMotion NEXRADStormMotion;

// The manual vector when it is in force or no vector was retrieved (status below 2), else the
// retrieved one.
T2DFloatPoint GetNEXRADStormMotionVector(const TNEXRADStormMotion &record);
// A retrieval of the record's vector was started and has not ended (status 0, no failure, a start
// time); a record reset by a site change has none.
bool NEXRADStormMotionRetrieving(const TNEXRADStormMotionState &state);
// nil means NEXRADStormMotion, an empty site the selected site. Nothing with the manual vector on.
void StartNEXRADStormMotionRetrieval(TNEXRADStormMotion *record, const std::string &site);
// The retrieval thread's body (exposed for tests; the thread runs it): `before` is the vector in
// force when the retrieval was started; sweeps are rebuilt only when the one in force after differs.
void RunNEXRADStormMotionRetrieval(TNEXRADStormMotion &record, const std::string &site, T2DFloatPoint before);

// ---------------------------------------------------------------------------------------------
// Soundings

struct TNEXRADSoundingRecord {
    double height0C = 0;   // m
    double heightM20C = 0; // m
    TDateTime time = 0;    // UTC valid time
};
using TNEXRADSoundings = std::array<TNEXRADSoundingRecord, 3>;

TNEXRADSoundings NEXRADSoundingSnapshot();
extern std::atomic<uint8_t> NEXRADSoundingStatus;      // 0 none or being fetched, 1 failed, 2 parsed
extern std::atomic<TDateTime> NEXRADSoundingLastCheck; // local
extern std::atomic<uint32_t> NEXRADSoundingThreadTick; // frame clock at the thread's start; 0 none runs

// The sounding file of a site: Level2/<site>_OP40.
std::string NEXRADSoundingPath(const std::string &site);
// Gated at 5 minutes; parses a file under 30 minutes old or starts the retrieval thread.
void RequestNEXRADSounding();
void ParseNEXRADSounding(const std::string &path);
// Parses sounding text (the same rules, for an already read file).
TNEXRADSoundings ParseNEXRADSoundingText(const std::string &text);
void ClearNEXRADSoundings(); // heights, status and last check

// ---------------------------------------------------------------------------------------------

// Marks the sweeps that depend on an input for rebuilding: kind 0 storm motion (product 7), 1
// dealiasing settings (6, 7), 2 split cuts (0), 3 a late sounding (11, 12).
void InvalidateNEXRADDerivedSweeps(uint8_t kind);

struct TStormMotionHooks {
    // A retrieval of a record other than NEXRADStormMotion changed its vector (run on the UI thread).
    std::function<void(TNEXRADStormMotion &record)> InvalidateCustomRadarSRVSweeps;
};
extern TStormMotionHooks StormMotionHooks;

// Joins every retrieval thread (program end and tests).
void FreeStormMotionThreads();

namespace nexrad_engine {
// Fills the state control's storm motion and sounding hooks.
void InstallStormMotionHooks();
} // namespace nexrad_engine
