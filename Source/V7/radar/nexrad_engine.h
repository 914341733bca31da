// The radar engine's site table and site status, the Level II sources and their listings, and the
// radar state control that the scheduler runs on every pass.
//
// The 204 sites are compiled in; their order is the site index used everywhere. The site status is a
// double-buffered table of each site's newest volume time, read from an 816-byte file on the static
// data host about once a minute.
//
// Level II volumes come from one of five sources: three NCEP real-time servers and a custom base
// address, each listed by "dir.list" and serving growing files by byte range, or the public archive
// bucket listed by the radar index service together with the live-chunk bucket. Every listing becomes
// one index of volumes (`TNEXRADFileIndexArray`, oldest first). Names given by servers are checked
// before they reach a path or an address: a name with separators, "..", or other characters than
// letters, digits, "_", "-" and "." never becomes a cache file, and an object key never climbs out of
// its bucket.
//
// The state control keeps the two state machines of the radar layer (Level II 0..8, Level III 0..4),
// starts the download threads and refreshes the live volume when it is due. Everything above this
// library that the state control calls (the radar frame, the renderer's frame state, the timeline, the
// live composite, the beam predictions, the Level III threads, storm motion and soundings) goes
// through nexrad_engine::Hooks, which the program fills at start-up and tests fill with their own.
#pragma once

#include "core/basic_products.h"
#include "core/globals.h"
#include "core/networking.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TNEXRADLevel2VolumeFactory;
struct TNEXRADRadarSweep;
namespace platform::os {
class TTask;
}

// ---------------------------------------------------------------------------------------------
// Site table and site status

struct TNEXRADRadarSite {
    float latitude;     // degrees north
    float longitude;    // degrees east (negative in the western hemisphere)
    char id[5];         // four-letter identifier, upper case
    uint16_t elevation; // feet above sea level
};

constexpr int NEXRADRadarSiteCount = 204;
extern const std::array<TNEXRADRadarSite, NEXRADRadarSiteCount> NEXRADRadarSites;
extern const std::array<const char *, NEXRADRadarSiteCount> NEXRADRadarSitePlaces;

// Entry i: Unix time of site i's newest volume; two tables, readers use NEXRADSiteStatusIdx.
extern std::array<std::array<std::atomic<int32_t>, NEXRADRadarSiteCount>, 2> NEXRADSiteStatus;
extern std::atomic<int32_t> NEXRADSiteStatusIdx;        // -1 until a valid status file was read
extern std::atomic<uint32_t> NEXRADSiteStatusLastCheck; // frame clock of the last task start; 0 = never

// Starts the status task at most once a minute (scheduler thread, every pass).
void UpdateNEXRADSiteStatus();

// Size of the site status file: 204 little-endian 32-bit Unix times.
constexpr size_t NEXRADSiteStatusFileSize = 4 * NEXRADRadarSiteCount;

// ---------------------------------------------------------------------------------------------
// Level II sources and listings

struct TNEXRADAWSLiveChunksIndexItem {
    std::string name; // yyyymmdd-hhnnss-NNN-X, at most 21 characters
    int32_t size = 0;
};

struct TNEXRADFileIndex {
    std::string name;
    std::string fullname;
    int64_t size = 0;
    TDateTime time = 0; // UTC start of the volume
    core::TShared<bool> downloading;
    uint8_t AWS = 0; // 0 dir.list, 1 archive volume, 2 live volume of the chunk bucket
    std::vector<TNEXRADAWSLiveChunksIndexItem> AWS_CHUNKS;
};

// A listing, oldest first. Entries are shared so that a reader keeps its entry when the list is
// replaced by a new listing.
using TNEXRADFileIndexArray = std::vector<std::shared_ptr<TNEXRADFileIndex>>;

extern TNEXRADFileIndexArray NEXRADLevel2DirIndex;
extern TNEXRADFileIndexArray NEXRADLevel2AWSIndex;
// Guards the two lists, NEXRADLevel2ActiveIndex and NEXRADLevel2BaseURL.
extern std::recursive_mutex NEXRADLevel2IndexLock;
// The list the archive pass reads: 0 none, 1 the dir.list index, 2 the AWS index.
extern std::atomic<uint8_t> NEXRADLevel2ActiveIndex;
extern std::atomic<TDateTime> NEXRADLevel2DirListNextTime;
extern std::atomic<TDateTime> NEXRADLevel2AWSListNextTime;
extern std::string NEXRADLevel2AWSSite;                // guarded by NEXRADLevel2IndexLock
extern std::atomic<uint32_t> NEXRADLevel2AWSListStamp; // non-zero while the AWS index is rebuilt
extern std::atomic<int32_t> NEXRADLevel2LiveVolumeNumber;
extern std::string NEXRADLevel2BaseURL; // guarded by NEXRADLevel2IndexLock; always ends in "/"

void ApplyNEXRADLevel2SourceURL();
bool IsNEXRADLevel2MirrorURL(const std::string &base);
// The n-th newest entry of the current source's listing; nil past its end or while it is rebuilt.
std::shared_ptr<TNEXRADFileIndex> GetNEXRADLevel2ListEntry(uint16_t n);
// The cache path of a listed volume; empty for nil or for a name that cannot be a file name.
std::string GetNEXRADLevel2LocalPath(const TNEXRADFileIndex *entry);
bool NEXRADLevel2ListingDue();
void RefreshNEXRADLevel2DirList();
void ConfirmAWSNEXRADIndex(const std::string &site);
// Why the last listing of the site gave no volume ("" when it gave some, or before any listing of
// that site): the listing could not be fetched, or it lists nothing.
std::string Level2ListingProblem(const std::string &site);
void SetLevel2ListingProblem(const std::string &site, const std::string &text);
// A site whose listing gave no volume is listed again after this long (frame clock, ms); its
// listing problem ends with the text that says so.
constexpr uint32_t Level2ListingRetryMs = 60000;
inline constexpr const char *Level2ListingRetryText = "; asking again in a minute.";

// ---------------------------------------------------------------------------------------------
// Radar state control

// The engine's selection state. The two state bytes are plain bytes (the volume factories hold a
// pointer to the Level II one); read and write them through nexrad_engine::Level2State and friends.
extern std::atomic<int16_t> NEXRADActiveSite; // site index served now; -1 none
extern uint8_t NEXRADLevel2State;
extern uint8_t NEXRADLevel3State;
extern std::atomic<bool> NEXRADLevel2Restart;
extern std::atomic<int8_t> NEXRADTiltIndex; // -1 none yet
extern std::atomic<bool> NEXRADTiltmergeOn;
extern std::atomic<TDateTime> NEXRADLevel2NewestTime; // UTC start of the newest listed volume
extern std::atomic<uint32_t> NEXRADLevel2LiveCheckStamp;
extern std::atomic<TDateTime> NEXRADLevel3StatusTime; // local
extern std::atomic<bool> FreeNEXRADLevel3RadialsRequest;
// The General Status Message of the selected site: volume coverage pattern, SAILS, top elevation.
extern std::atomic<TDateTime> NEXRADLevel3GSMTime; // local
extern std::atomic<bool> NEXRADLevel3GSMSAILS;
extern std::atomic<float> NEXRADLevel3GSMTopElevation; // degrees
extern std::atomic<uint8_t> NEXRADLevel3GSMVCP;
extern std::atomic<bool> NEXRADLevel3GSMBusy;

void ApplyNEXRADRadarState();
void DeactivateNEXRADLevel2();
void DeactivateNEXRADLevel3();
void ResetNEXRADRadarState();
void AdvanceNEXRADLevel2Shutdown();
bool NEXRADLevel2LiveUpdateDue();
uint16_t NEXRADLevel2SweepRefreshWindow();
bool NEXRADRayfrontUpdateDue();
bool NEXRADTiltmergeUpdateDue();
void StartNEXRADLevel3Download(bool latestOnly);
void PushNEXRADLevel3GeneralStatusUpdate();
void UpdateL3RadarUI();
void FreeNEXRADTiltmergeData();
void ResetNEXRADRayfrontButton();

namespace nexrad_engine {

inline uint8_t Level2State() {
    return std::atomic_ref<uint8_t>(NEXRADLevel2State).load();
}
inline void SetLevel2State(uint8_t value) {
    std::atomic_ref<uint8_t>(NEXRADLevel2State).store(value);
}
inline uint8_t Level3State() {
    return std::atomic_ref<uint8_t>(NEXRADLevel3State).load();
}
inline void SetLevel3State(uint8_t value) {
    std::atomic_ref<uint8_t>(NEXRADLevel3State).store(value);
}
// Level II is running or starting (states 1..3).
inline bool Level2Running() {
    const uint8_t s = Level2State();
    return s >= 1 && s <= 3;
}

// The Level III status text shown by the radar frame ("Awaiting activation (L3)..." at first).
std::string Level3StatusText();
void SetLevel3StatusText(const std::string &text);

// Clocks of the engine: UTC and local time and the sleep come from core::ProductClock (so that the
// product threads' fake clock drives them in tests); the frame clock (milliseconds, compared with
// wrapping 32-bit differences) is the renderer's, a steady clock until the program sets it.
struct TEngineClock {
    std::function<uint32_t()> FrameClock;
};
extern TEngineClock EngineClock;
uint32_t FrameClock();
TDateTime NowUTCTime();
TDateTime NowLocalTime();
void Sleep(uint32_t milliseconds);
// Frame-clock milliseconds from `since` to now, with wrapping arithmetic.
inline uint32_t FrameClockSince(uint32_t since) {
    return FrameClock() - since;
}

// NEXRADLevel3GSMSite (guarded).
std::string Level3GSMSite();

// A site whose radar index service lists no volume (or only a stale live one) switches the running
// program to the production host; the next site change tries the chosen source again, unless the
// source was changed since.
void RetryLevel2SourceAfterSiteChange();
// While that switch is in force, the live pass asks the radar index for the site again after
// growing waits (a minute, doubling up to a quarter of an hour); when it lists volumes the chosen
// source is taken back for this pass's listing. True when it was.
bool RetrySavedLevel2Source(const std::string &site);
// The host the site's volumes come from while that switch is in force ("" while it is not), for
// the status line to say which source it is using.
std::string Level2FallbackHost();

// Timers of the radar frame and the radar control dialog that the engine switches on.
enum class TFrameTimer : uint8_t { SweepUpdate, TiltUpdate, ApplyProdStatus, ControlDialogLCUI };

// What the radar frame's Level II labels show after a pass.
struct TLevel2Labels {
    std::string NRT;    // "NRT: " + local date and time + " " + zone, or "NRT: ---"
    std::string VCP;    // "VCP: 212", "VCP: --"; empty when the volume list is empty (label unchanged)
    bool SAILS = false; // highlight colour, else window-frame colour
    bool AVSET = false;
};

// What the radar frame's Level III labels show (from the General Status Message).
struct TLevel3Labels {
    std::string AVSET; // "AVSET 19.5°" (highlight colour) or "AVSET" (window-frame colour)
    bool AVSETHighlight = false;
    bool SAILS = false; // highlight colour, else window-frame colour
    std::string VCP;    // "VCP: 12"
};

// Calls from the radar engine into the libraries above it. An empty hook is skipped; an empty
// question hook answers the value given at its call.
struct TEngineHooks {
    // User interface (radar frame, radar control dialog).
    std::function<void(std::function<void()> fn, bool blocking)> RunOnUIThread; // default: inline
    std::function<bool()> RadarFrameExists;
    std::function<void(TFrameTimer timer)> EnableFrameTimer;
    std::function<void(const TLevel2Labels &labels)> ShowLevel2Labels;
    std::function<void(const std::string &tiltListText)> ShowTiltList;
    std::function<void()> ResetRayfrontButton; // live button up, caption "Activate Rayfront", repaint
    std::function<void(const TLevel3Labels &labels)> ShowLevel3Labels;

    // Renderer frame state.
    std::function<bool()> FrameInProgress;
    std::function<void()> SetRenderNewDataFlag;

    // Timeline.
    std::function<bool()> TimelineLiveMode;     // default: True
    std::function<void()> StepTimelineToNewest; // StepTimeline("ToolButton10")

    // Live beam predictions.
    std::function<void()> UpdateRayfrontBeamPredictions;
    std::function<bool()> BeamPredictionsRebuilding;
    std::function<void()> ClearBeamPredictions;
    std::function<int()> BeamPredictionCount;
    // Tilt (degrees) and end (UTC) of the first prediction; False without one.
    std::function<bool(float &tilt, TDateTime &end)> FirstBeamPrediction;
    std::function<void()> ResetLiveBeam; // NEXRADLiveBeamState := 255

    // Live multi-tilt composite.
    std::function<bool(TNEXRADLevel2VolumeFactory &factory)> TiltmergeAvailable;
    std::function<void(TNEXRADLevel2VolumeFactory &factory)> UpdateCompositeData;
    std::function<void(TNEXRADLevel2VolumeFactory &factory, TNEXRADRadarSweep &sweep)> ApplyCompositeToSweep;
    std::function<bool()> TiltmergeSeeded;
    std::function<int()> TiltmergeMergedCount;
    // TiltmergeMergedCount := 0 and TiltmergeSite := site, for a new live volume.
    std::function<void(const std::string &site)> ResetTiltmergeForSite;
    // Fills the composite's low-tilt function (tilt 0.5, coefficients 1, beam heights in metres).
    std::function<void(float tilt, const std::vector<float> &coefficients, const std::vector<float> &heights)>
        SetTiltmergeLowTiltFunction;
    std::function<void()> FreeTiltmergeData;

    // Level III (download facilitate and product load threads, non-radial products).
    // Steps 1 and 4 to 8 of StartNEXRADLevel3Download (nothing in state 0); this engine pushes the
    // status message update and does the final reset step itself.
    std::function<void(bool latestOnly)> StartLevel3Download;
    std::function<bool()> Level3ProductLoadThreadExists;
    std::function<TDateTime()> Level3NextUpdate; // local time the next Level III file is expected
    // NEXRADLevel3BaseURL of the Level III downloads (ends in "/"); empty: no status message fetch.
    std::function<std::string()> Level3BaseURL;
    // The Level III part of the reset (index, facilitate thread, radial frames, status text).
    std::function<void()> ResetLevel3;
    std::function<void()> RequestFreeLevel3NonRadialProducts; // FreeNEXRADLevel3NonRadialRequest := True

    // Storm motion, soundings, storm cells.
    std::function<bool()> ManualStormMotionInForce;
    std::function<TDateTime()> StormMotionVectorUpdate; // local
    std::function<void(int siteIdx)> StartStormMotionRetrieval;
    std::function<void()> ResetStormMotionVector; // StormMotionVectorStatus := 0, vector (-1, -1)
    std::function<void()> InitStormMotion;        // TNEXRADStormMotion.Init
    std::function<TDateTime()> SoundingLastCheck; // local
    std::function<void()> RequestSounding;
    std::function<void()> ClearSoundings; // status, soundings and the last check
    std::function<void()> ClearStormCellStates;
};
extern TEngineHooks Hooks;
void ResetHooks();

// Runs fn on the UI thread (inline when no UI is installed); nothing once the program closes.
void RunOnUIThread(const std::function<void()> &fn, bool blocking);
void EnableFrameTimer(TFrameTimer timer);

// Host parts of the sources (settings, section ServiceHosts).
std::string StaticDataHost();
std::string RadarIndexHost();
std::string ArchiveBucketBase(); // ends in "/"
std::string ChunksBucketBase();  // ends in "/"

// Host-name fragments that mark a mirror layout (names cut to 18 characters).
extern std::vector<std::string> MirrorHostFragments;

// The site index of a four-letter id (exact, first match); nullopt when no site has it.
std::optional<int> SiteIndexOf(std::string_view id);
// The id of the selected site (Settings.nexradSiteIdx), empty when out of the table.
std::string SelectedSiteID();
// Offline rule of the site markers; False before a status file was read or with the switch off.
bool IsSiteOffline(int siteIdx, int64_t nowUnixSeconds);
// The last General Status Message fetch started (nil before the first).
std::shared_ptr<platform::os::TTask> GeneralStatusTask();
// The last status task started (nil before the first).
std::shared_ptr<platform::os::TTask> SiteStatusTask();
// Applies the bytes of a status file; False (tables unchanged) when they are not 816 bytes.
bool ApplySiteStatusBytes(std::string_view bytes);

// A name from a listing is usable as a file name: letters, digits, "_", "-", "." only, not "." or "..".
bool IsSafeFileName(std::string_view name);
// An object key or listed file name is usable inside an address: no "..", "\", control characters,
// blanks, "?", "#" or "%" and no leading "/".
bool IsSafeRemoteName(std::string_view name);

// Parsers of the three listing formats (exposed for tests).
TNEXRADFileIndexArray ParseNEXRADDirList(const std::string &text, const std::string &site);
TNEXRADFileIndexArray ParseNEXRADVolumeIndex(const std::string &text);
// The live entry of a live chunk index; nullptr when the first line does not parse. volumeNumber
// receives the volume's folder number.
std::shared_ptr<TNEXRADFileIndex> ParseNEXRADLiveChunkIndex(const std::vector<std::string> &lines,
                                                            const std::string &site, int32_t &volumeNumber);
// Lines of a text separated by CR LF (a lone LF ends a line too); empty lines are dropped.
std::vector<std::string> SplitLines(const std::string &text);

// The Level II cache folder (DataFolder + "Level2/").
std::string Level2Folder();

// Stops every radar thread (waiting for them), frees the volumes and the listings and puts the engine
// state back to its start (program end and tests).
void FreeEngine();

} // namespace nexrad_engine
