// NDBC buoy and ship observations: the station table with its station types and markers, the NDBC
// text files turned into binary ".parsed" caches, and the marine loader that keeps the buoy and ship
// observation sets of the time line's window.
//
// Stations: "indices/NDBC.dat" beside the program, one station a 26-character line (identifier in
// columns 1-5, type 7-8, latitude 10-17, longitude 19-26); its position in the file is the station's
// index everywhere else. Types come from NDBC's station table ("/data/stations/station_table.txt":
// "STATION_ID | OWNER | TTYPE | HULL | NAME | PAYLOAD | LOCATION | ..."), read once a day by the
// first of the marine loader and the dead-buoy hider; NDBC's active-stations list hides stations
// that no longer report.
//
// Files in the data folder's Text folder, all from the host [ServiceHosts] NDBC:
//   BuoyLatest.stdmet      /data/latest_obs/latest_obs.txt      id LAT LON YYYY MM DD hh mm WDIR ...
//   BuoyHourH.stdmet       /data/hourly2/hour_HH.txt            id YYYY MM DD hh mm WDIR ...
//   BuoyHourH.cwind        /data/hourly2/hour_HH.cwind          fixed columns
//   SHIPS.stdmet           /data/realtime2/ship_obs.txt         fixed columns
// each with its cache (name + ".parsed"): little-endian records back to back, no header.
#pragma once

#include "core/basic_products.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

class TByteReader;
struct TDirect3DSprite;
struct TDirect3DManagedTexture;

namespace marine {
// The thread of one of the station workers: started once by its object and joined by the owner
// (a join from the thread itself does nothing).
class TOwnedThread {
public:
    TOwnedThread() = default;
    TOwnedThread(const TOwnedThread &) = delete;
    TOwnedThread &operator=(const TOwnedThread &) = delete;
    ~TOwnedThread() { Join(); }

    void Start(std::function<void()> body);
    void Join();

private:
    std::thread thread_;
};
} // namespace marine

// ---------------------------------------------------------------------------------------------
// Stations

// One station of the index file. The table is filled once on the UI thread before any loader
// starts; afterwards only the flags and the type change, from other threads.
struct TNDBCStation {
    std::string id;                       // at most 5 characters
    std::atomic<uint8_t> stn_type{0};     // index into NDBCStationTypeCaptions
    float X = 0;                          // longitude, east positive
    float Y = 0;                          // latitude
    std::atomic<bool> represented{false}; // has observations in the shown set (plot selection)
    std::atomic<bool> hidden{false};      // no current met or water-quality data (dead-buoy hider)

    TNDBCStation() = default;
    TNDBCStation(const TNDBCStation &other);
    TNDBCStation &operator=(const TNDBCStation &other);
};

// The identifiers in table order; a lookup ignores case and gives the first station of that id.
class TNDBCStationIdList {
public:
    void Add(const std::string &id);
    int IndexOf(std::string_view id) const; // -1 when absent
    int Count() const { return static_cast<int>(ids_.size()); }
    const std::string &operator[](int i) const { return ids_[static_cast<size_t>(i)]; }

private:
    std::vector<std::string> ids_;
    std::unordered_map<std::string, int> index_; // upper-cased id -> first index
};

extern std::vector<TNDBCStation> NDBCStations;
// Made by LoadNDBCStations, freed by FreeNDBCStationList (nil before and after).
extern std::unique_ptr<TNDBCStationIdList> NDBCStationIds;
extern const std::array<const char *, 56> NDBCStationTypeCaptions;
extern std::atomic<bool> NDBCHiderStarted;
// The markers' zoom fade of the last frame (rendering thread writes, the map window reads); the
// station under the cursor is render::HoveredBuoyIndex.
extern std::atomic<float> NDBCMarkerFade;

// Fills the table and the identifier list from the index file; nothing when the table holds
// stations. A missing file leaves both empty (the list is still made).
void LoadNDBCStations();
// Waits for the station threads (hider, history loaders, text parser, marine loader), then frees
// NDBCStationIds. The table itself stays until the program ends.
void FreeNDBCStationList();
// The station markers of layer 14: one sprite a station, faded out with the zoom; the first one
// under the cursor is highlighted and, in the interact mode, gets the rollover text.
void RenderNDBCStations();

// Marks the stations NDBC no longer reports as hidden; runs once.
class TNDBCDeadBuoyHider {
public:
    TNDBCDeadBuoyHider() = default;
    TNDBCDeadBuoyHider(const TNDBCDeadBuoyHider &) = delete;
    TNDBCDeadBuoyHider &operator=(const TNDBCDeadBuoyHider &) = delete;
    ~TNDBCDeadBuoyHider() { WaitFor(); }

    void Start();
    void WaitFor();
    bool Finished() const { return finished_.load(); }

protected:
    void Execute();

private:
    marine::TOwnedThread thread_;
    std::atomic<bool> finished_{false};
};

namespace marine {

constexpr int StationIndexLineLength = 26;
constexpr int UnknownStationType = 99; // what the index gets for a type NDBC does not name

// The caption of a station type; "Unknown" for 56 and above.
const char *StationTypeCaption(int type);
// The type whose caption is the text (case ignored); for a caption the table does not hold (NDBC
// names new hulls), the type whose caption shares most of its words, never one whose caption names
// another size ("2.1-meter hull buoy" is a Buoy, not a 2.4-meter foam hull buoy), and "Marine
// Observation Station" when no word is shared. -1 only for an empty caption.
int StationTypeOfCaption(std::string_view caption);
// The type of an active-stations element's "type" ("buoy", "fixed", "dart", "tao", "oilrig",
// "usv", "other").
int StationTypeOfActiveStationsType(std::string_view type);

// Scheme and host of [ServiceHosts] NDBC; DataFolder + "Text/".
std::string NDBCHostBase();
std::string TextFolder();
// "indices/NDBC.dat" in the program's folder.
std::string StationIndexPath();
// LoadNDBCStations from another index file (the developer tool and tests).
void LoadNDBCStationsFrom(const std::string &path);
// One index line into a station; false when the line is not 26 characters or a number fails.
bool ParseStationIndexLine(std::string_view line, TNDBCStation &station);
// Empties the table and the list (tests; waits for the station threads first).
void ResetNDBCStations();

// A row of NDBC's station table: identifier, type caption and, when the location reads, the
// position (south and west negative).
struct TStationTableRow {
    std::string id;
    std::string ttype;
    bool hasLocation = false;
    double lat = 0, lon = 0;
};
// False for comments, blank lines and lines of fewer than three fields.
bool ReadStationTableLine(std::string_view line, TStationTableRow &row);
// "34.704 N 72.734 W (...)" -> 34.704, -72.734.
bool ParseStationLocation(std::string_view text, double &lat, double &lon);
// Sets the type of every known station whose caption the table names; answers how many it set.
int ApplyStationTableTypes(const std::string &tableText);
// At most once a day (and on the first call of a run): the conditional download of the station
// table to Text/NDBCStationTable.txt, then its types applied.
void RefreshStationTypes();

// One index line, or empty when the identifier is not 1-5 letters and digits or the numbers do not
// fit their columns.
std::string StationIndexLine(std::string_view id, int type, double lat, double lon);
// A whole index file (LF line ends) behind a provenance line that is never 26 characters long:
// from a copy of the station table (types from the captions, 99 when unknown), or from the
// positions of latest_obs.txt (type 99). Identifiers are upper-cased; a repeated one is left out.
std::string StationIndexFromTable(std::string_view tableText, std::string_view provenance);
std::string StationIndexFromLatestObs(std::string_view latestObsText, std::string_view provenance);

// NDBC's active-stations list: the stations whose element says met="y" or waterquality="y" are
// shown, every other one hidden. False (flags untouched) when the XML does not read.
bool ApplyActiveStations(const std::string &xmlText);
// The stations of NDBC's active-stations list into the table before any thread reads it (start-up):
// a station the table does not hold is added with the list's position and type, a known one takes
// the list's position (the installed index is years old), and one of type 99 the list's type.
// Identifiers longer than five characters are left out (the index cannot hold them). Answers how
// many stations were added; -1 when the XML does not read (the table is then as it was).
int MergeActiveStations(const std::string &xmlText);
// Starts the hider once; waits for it (shutdown, tests).
void StartDeadBuoyHider();
void WaitForDeadBuoyHider();
// The start of the hider by the markers and by the marine loader's passes while buoys are shown: the
// first time, and again while no active-stations list could be read in this run, once
// ActiveStationsRetryMinutes have passed since the last one began (as the marine loader's next pass
// asks again for a file it did not get).
constexpr double ActiveStationsRetryMinutes = 3;
void StartDeadBuoyHiderIfDue();
// A hider has ended without a list to read (none downloaded and no copy from before): true, with why
// the last download failed (empty when the host answered but the list did not read).
bool ActiveStationsMissing(std::string &failure);
// The marine layers' status line: the NDBC host while the shown layers have nothing at all, and the
// list of active buoys while it is missing and inactive buoys are to be hidden.
void RefreshMarineStatusLine(bool buoys, bool ships, int obsIdx);

// The markers of one frame into the batch (texture cells: (0,0)-(30,32) normal, (32,0)-(64,32)
// highlighted); sets NDBCMarkerFade and render::HoveredBuoyIndex and appends the rollover text.
void BuildNDBCMarkers(TDirect3DSprite &batch, const TDirect3DManagedTexture *texture);

// Whole integer of a trimmed text (optional sign, digits only).
bool TryReadInteger(std::string_view text, int &value);
// Columns first..last (counted from 1) of a line; shorter where the line ends.
std::string_view Columns(std::string_view line, size_t first, size_t last);
// Calls f with each line of a text, without its line end, while f answers true.
template <class F> void ForEachLine(std::string_view text, F &&f) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!f(line))
            return;
        start = end + 1;
    }
}

// The text of an NDBC data file less a last line that the transfer cut. NDBC ends every line with a line
// end and writes its data lines in fixed-width columns under a "#" header line: a last line without its
// line end that has fewer fields than the header, or is shorter than the data line before it, was cut
// (inside its last field: a gust time "9999" read as "99").
std::string_view WithoutCutLastLine(std::string_view text);

} // namespace marine

// ---------------------------------------------------------------------------------------------
// Observation records and their caches

struct TNDBCStdMetObservation {
    static constexpr size_t RecordSize = 56;

    int32_t stn_id = 0;      // station table index
    TDateTime timestamp = 0; // UTC
    uint16_t wind_dir = 0;   // degrees; 65535 missing, 65534 variable
    float wind_speed = 0;    // m/s; -1 missing
    float wind_gust_speed = 0;
    float wvht = 0;     // m; -1 missing
    float mslp = 0;     // hPa; -1 missing
    float air_temp = 0; // degrees C; 9999 missing
    float water_temp = 0;
    float dew_pt = 0;
    float apd = 0; // s; -1 missing

    static bool Read(TByteReader &reader, TNDBCStdMetObservation &out);
    void Write(std::array<uint8_t, RecordSize> &out) const;
    bool operator==(const TNDBCStdMetObservation &) const = default;
};

struct TNDBCContinuousWindObservation {
    static constexpr size_t RecordSize = 32;

    int32_t stn_id = 0;
    TDateTime timestamp = 0;
    float wind_speed = 0; // m/s; -1 missing
    float gust_speed = 0;
    uint16_t wind_dir = 0; // 65535 missing, 65534 variable
    uint16_t gust_dir = 0;
    uint16_t gust_time = 0; // hhmm as written; 65535 missing

    static bool Read(TByteReader &reader, TNDBCContinuousWindObservation &out);
    void Write(std::array<uint8_t, RecordSize> &out) const;
    bool operator==(const TNDBCContinuousWindObservation &) const = default;
};

struct TNDBCSHIPObservation {
    static constexpr size_t RecordSize = 64;

    int32_t station = 0;     // 0 for "SHIP", else the leading digits of the identifier
    TDateTime timestamp = 0; // UTC, whole hour
    float x = 0, y = 0;      // longitude, latitude
    float wind_speed = 0;
    float wind_gust_speed = 0;
    float wvht = 0;
    float mslp = 0;
    float air_temp = 0;
    float water_temp = 0;
    float dew_pt = 0;
    float apd = 0;
    uint16_t wind_dir = 0;

    static bool Read(TByteReader &reader, TNDBCSHIPObservation &out);
    void Write(std::array<uint8_t, RecordSize> &out) const;
    bool operator==(const TNDBCSHIPObservation &) const = default;
};

using TNDBCStdMetObservationArray = std::vector<TNDBCStdMetObservation>;
using TNDBCContinuousWindObservationArray = std::vector<TNDBCContinuousWindObservation>;
using TNDBCSHIPObservationArray = std::vector<TNDBCSHIPObservation>;

// The pieces of a line split at every single blank, the non-empty ones moved to the front and the
// rest left as empty texts (so the count is one more than the number of blanks).
std::vector<std::string> SplitOnSpaces(std::string_view line);
// Default for "MM" and for anything that is not a number.
float ParseFloatOrDefault(std::string_view token, float def);

// The one text parser: a queue of paths, each parsed into its cache. It ends after its queue has
// been idle for 500 ms (qIdx -1); the next QueueNDBCTextFile then starts a new one.
class TNDBCTextFileParser {
public:
    std::atomic<int32_t> qIdx{0};   // the entry being parsed; -1 once ended
    std::vector<std::string> queue; // guarded by NDBCParserLock; parsed entries are emptied

    explicit TNDBCTextFileParser(const std::string &path) : queue{path} {}
    TNDBCTextFileParser(const TNDBCTextFileParser &) = delete;
    TNDBCTextFileParser &operator=(const TNDBCTextFileParser &) = delete;
    ~TNDBCTextFileParser() { WaitFor(); }

    void Start();
    void WaitFor();

protected:
    void Execute();

private:
    marine::TOwnedThread thread_;
};

// Guards the queue and the current parser; one lock for the program's run.
extern std::shared_mutex NDBCParserLock;

// Hands a downloaded file to the parser, starting a new one when none runs.
void QueueNDBCTextFile(const std::string &path);

namespace marine {
// The line formats; false when the line is dropped.
bool ParseBuoyLine(std::string_view line, int r, TNDBCStdMetObservation &out);
bool ParseContinuousWindLine(std::string_view line, TNDBCContinuousWindObservation &out);
bool ParseShipLine(std::string_view line, TNDBCSHIPObservation &out);
// Parses one text file into its cache (path + ".parsed"), the format chosen by the name's end.
void ParseNDBCTextFile(const std::string &path);
// A parser exists and has not ended.
bool NDBCParserRunning();
// Parsers started in this run (tests).
int NDBCParsersStarted();
// Waits for the parser to end and frees it.
void FreeNDBCTextFileParser();
// The whole records of a cache (a trailing part record is left out); empty when missing.
template <class T> std::vector<T> ReadCache(const std::string &path);
} // namespace marine

// ---------------------------------------------------------------------------------------------
// Marine loader and observation sets

// One file of a loader pass: the path on the NDBC host and the local file in the Text folder.
struct TMarineFilePair {
    std::string source;
    std::string local;
    bool operator==(const TMarineFilePair &) const = default;
};

class TMarineObservationsLoaderThread : public TZRK4ProductLoaderThread {
public:
    // Reload every set of the next pass even when nothing new was downloaded.
    std::atomic<bool> loopReload{false};
    // Passes run so far (diagnostics and tests).
    std::atomic<uint32_t> passCount{0};

    ~TMarineObservationsLoaderThread() override { WaitFor(); }
    // One pass (also callable without the thread, for tests).
    void Pass();

protected:
    void Execute() override;
};

// Skips a file checked less than 5 minutes ago; otherwise stamps it and downloads it
// conditionally under the tracking ID. True when new data were written. A download that failed
// takes its stamp back, so that the file is asked for again at the next pass.
bool DownloadMarineFileIfStale(const TMarineFilePair &pair, const std::string &trackingID);

namespace marine {
// The conditional download of an NDBC file checked at most every 5 minutes: false without asking
// when the URL was checked less than 5 minutes ago, else true when new data were written. A check
// whose exchange failed (no answer, or an error answer of the host) is taken back, so that the file
// is due again at once; with NotFoundIsAnAnswer a 404 ("the station has no such file") still counts
// as a check.
bool DownloadNDBCFileIfDue(const std::string &url, const std::string &local, const std::string &trackingID,
                           bool NotFoundIsAnAnswer = false);
} // namespace marine

// The double-buffered sets: the renderer reads the render set, the loader fills the work set.
// Busy: the plot selection reads the render set; Ready: the work set holds a new set.
extern std::array<TNDBCStdMetObservationArray, 2> StdMetBuffers;
extern std::atomic<TNDBCStdMetObservationArray *> StdMetRenderSet;
extern std::atomic<TNDBCStdMetObservationArray *> StdMetWorkSet;
extern std::atomic<bool> StdMetBusy, StdMetReady;
extern std::array<TNDBCContinuousWindObservationArray, 2> ContWindBuffers;
extern std::atomic<TNDBCContinuousWindObservationArray *> ContWindRenderSet;
extern std::atomic<TNDBCContinuousWindObservationArray *> ContWindWorkSet;
extern std::atomic<bool> ContWindBusy, ContWindReady;
extern std::array<TNDBCSHIPObservationArray, 2> ShipBuffers;
extern std::atomic<TNDBCSHIPObservationArray *> ShipRenderSet;
extern std::atomic<TNDBCSHIPObservationArray *> ShipWorkSet;
extern std::atomic<bool> ShipBusy, ShipReady;
// A loaded set waits for adoption; the plot set must be rebuilt.
extern std::atomic<bool> MarineDataLoaded;
extern std::atomic<bool> MarineRecomputeRequested;

// Asks the loader for a pass (one more pass while it works).
void ReloadMarineObservations(bool loopReload);
// Start of a marine frame: each kind whose work set is ready and whose render set is not busy
// becomes the render set. True when one was adopted.
bool AdoptMarineObservationSets();

namespace marine {
// The buoy files of a pass for the shown parameter (0-1 continuous winds, 2-9 standard).
std::vector<TMarineFilePair> BuoyFileList(TDateTime nowUTC, bool liveTimeline, int obsIdx, float loopLength);
TMarineFilePair ShipFile();
TZRK4ProductLoaderThread *CreateMarineObservationsLoader();
// The product framework's marine hooks: the loader maker and the reload request.
void FillProductHooks(core::TProductHooks &hooks);
// Empties the sets and flags (tests).
void ResetMarineObservationSets();
// The plot selection's hold on a kind's render set: waits for the busy flag (50 ms steps, at most
// 400 ms), then sets it under the kind's lock, so that no adoption moves the set while it is read.
enum TMarineSetKind { mskStdMet, mskContWind, mskShip };
void HoldRenderSet(TMarineSetKind kind);
void ReleaseRenderSet(TMarineSetKind kind);
} // namespace marine

// ---------------------------------------------------------------------------------------------
// Marine plots: selection and declutter, then drawing (layer 12)

// One observation of a plot: its index in the kind's render set and its time (UTC).
struct TNDBCRenderObjectDataIndex {
    int32_t idx = 0;
    TDateTime time = 0;
};

// One plot: a buoy station with its usable observations, ascending by time, or one ship report.
struct TNDBCRenderObject {
    std::vector<TNDBCRenderObjectDataIndex> mIndices;
    uint16_t mCount = 0;
    TDateTime maxTime = 0;
    TDateTime minTime = 0;
    uint32_t newTime = 0;   // FrameTick of the frame the plot was made in
    uint16_t mStnIdx = 0;   // station table index; ShipPlotStation for a ship report
    bool mContWind = false; // continuous-wind observations
    bool newObject = false; // not in the previous plot set: fades in (rendering thread clears it)
};
using TNDBCRenderObjects = std::vector<TNDBCRenderObject>;

// The two plot buffers: the renderer draws MarinePlotSet (nil before the first publication); the
// rebuild fills the other one and sets MarinePlotsReady when it is complete.
extern std::array<TNDBCRenderObjects, 2> MarinePlotBuffers;
extern std::atomic<TNDBCRenderObjects *> MarinePlotSet;
extern std::atomic<bool> MarinePlotsReady;

// Rebuilds the plot set for the current view and the time line's window, and publishes it. One
// rebuild at a time: a call during a rebuild is served by one more rebuild when that one ends.
void RecomputeVisibleMarineObservations();
// A rebuild is asked for (label thread's question).
bool MarineRecomputePending();
// Layer 12: adopts new observation and plot sets, then draws every plot for the map time.
void RenderMarineObservations();
// The surface frame's large-font box: the renderer frees the number sheets and loads the other size.
void ReleaseMarineNumberSheet();

namespace marine {

constexpr uint16_t ShipPlotStation = 65535;
constexpr float MissingPlotValue = 9999;

// The shown value of an observation for a parameter (marineObsIdx) in display units; 9999 none.
float ContWindPlotValue(const TNDBCContinuousWindObservation &o, int obsIdx);
float StdMetPlotValue(const TNDBCStdMetObservation &o, int obsIdx);
float ShipPlotValue(const TNDBCSHIPObservation &o, int obsIdx);
bool BuoyValueInRange(const TNDBCStdMetObservation &o, int obsIdx);
bool BuoyValueInRange(const TNDBCContinuousWindObservation &o, int obsIdx);
bool ShipValueInRange(const TNDBCSHIPObservation &o, int obsIdx);

// Half width and height of a plot's declutter box, pixels.
void MarineBoxHalfSize(int spacing, bool largeFont, int obsIdx, double &hx, double &hy);

// Everything one rebuild reads; the sets may be nil (that kind then gives no plots).
struct TMarineBuildInput {
    // Screen point and depth of a latitude/longitude.
    std::function<void(double lat, double lon, double &x, double &y, double &z)> project;
    double width = 0, height = 0;
    double hx = 8, hy = 12;
    int obsIdx = 2;
    bool buoys = false, ships = false;
    TDateTime windowStart = 0; // ship reports older than this end the walk
    uint32_t tick = 0;
    const TNDBCRenderObjects *previous = nullptr; // the set the renderer draws (fade-in of new plots)
    const TNDBCStdMetObservationArray *stdMet = nullptr;
    const TNDBCContinuousWindObservationArray *contWind = nullptr;
    const TNDBCSHIPObservationArray *shipSet = nullptr;
};
// Buoy plots in station order, then ship plots newest first, none overlapping another's box
// (ship reports 3 hours or more apart excepted). Marks the represented stations.
void BuildMarinePlots(const TMarineBuildInput &in, TNDBCRenderObjects &plots);

// The time index of map time T in a buoy plot's entries (whole part: entry, fraction: towards the next).
double MarineTimeIndex(const TNDBCRenderObject &plot, TDateTime T, bool interpolate);

// What a plot draws at a map time: a number or pressure text, or a wind barb with its direction.
struct TMarinePlotShown {
    bool drawn = false;    // a value is drawn
    float value = 0;       // the value drawn
    double direction = -1; // barb direction, radians; negative: none
    int alpha = 0;         // 0-255 before the palette's own alpha
    int entry = -1;        // entry of the plot whose observation the rollover shows; -1 none
    int shipReport = -1;   // a ship plot: the report the rollover shows
    float x = 0, y = 0;    // screen point
};
struct TMarineDrawInput {
    TDateTime mapTime = 0;
    bool interpolate = true;
    int obsIdx = 2;
    bool buoys = true, ships = true;
    uint32_t tick = 0;
    double depthFade = 1; // DepthFadeFactor of the plot's depth
    float x = 0, y = 0;
    const TNDBCStdMetObservationArray *stdMet = nullptr;
    const TNDBCContinuousWindObservationArray *contWind = nullptr;
    const TNDBCSHIPObservationArray *shipSet = nullptr;
};
// Resolves a plot (clears newObject once its fade-in has run).
TMarinePlotShown ResolveMarinePlot(TNDBCRenderObject &plot, const TMarineDrawInput &in);
// A barb direction moved towards a second one by a fraction, along the shorter way round.
double InterpolateMarineDirection(double a, double b, double fraction);
// The number sheet cell (left, top) of a value; false outside -100..155.
bool MarineNumberCell(float v, bool largeFont, int &left, int &top);

enum TMarineValueKind { mvSpeed, mvDirection, mvTemperature, mvPressure, mvPeriod, mvWaveHeight, mvPlain };
std::string FormatMarineValue(TMarineValueKind kind, double x);
// The rollover blocks; the degree sign is character 127.
std::string ContWindRolloverBlock(const TNDBCContinuousWindObservation &o, const std::string &timeText);
std::string StdMetRolloverBlock(const TNDBCStdMetObservation &o, const std::string &timeText);
std::string ShipRolloverBlock(const TNDBCSHIPObservation &o, const std::string &timeText);
// Appends a block to the rollover text (with the separator line) and removes the lines of missing
// values.
void AppendMarineRollover(std::string &text, const std::string &block);

// Rendering thread, start of a frame: a complete new plot set becomes the drawn one.
bool AdoptMarinePlotSet();
// Draws one plot into the frame's sprite batch (the pressure as text), then its rollover.
void DrawMarinePlot(TNDBCRenderObject &plot, const TMarineDrawInput &in);
// Empties the plot buffers and flags (tests).
void ResetMarinePlots();

} // namespace marine
