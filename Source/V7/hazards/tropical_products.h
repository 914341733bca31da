// Tropical cyclone data: the storm index (the systems the forecast centres track now), the lines of
// the ATCF a-decks and b-decks, the reconnaissance aircraft's high-density observations with their
// map dots, and the hurricane centre's zipped shapefiles (the forecast cone, the coastal watch and
// warning segments, the tropical weather outlook).
//
// Every other tropical product is keyed by a system's position in TropicalSystems: its ATCF
// identifier names the deck files and the cone archive. The lists that the loader rebuilds and the
// renderer reads (the systems, the observations, the outlook points) are built aside and swapped in
// whole, so a reader always holds one complete list for as long as it keeps its snapshot.
#pragma once

#include "core/globals.h"
#include "gis/vectors/vector_engine.h"
#include "render/render_dx11.h"

#include <glm/vec3.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {
struct TProductHooks;
}

namespace hazards {

// A list one thread rebuilds while others read it. Readers take a snapshot (never nil) and keep
// reading it undisturbed; writers replace the whole list, one writer at a time.
template <class T> class TSwappedArray {
public:
    using TList = std::vector<T>;
    using TSnapshot = std::shared_ptr<const TList>;

    TSnapshot Snapshot() const {
        std::lock_guard guard(lock_);
        return items_;
    }
    void Publish(TList items) {
        std::lock_guard writer(writer_);
        Swap(std::make_shared<const TList>(std::move(items)));
    }
    // Replaces the list by a changed copy of it; no other writer runs meanwhile. change must not
    // write to this list itself.
    template <class F> void Modify(F &&change) {
        std::lock_guard writer(writer_);
        TList copy = *Snapshot();
        change(copy);
        Swap(std::make_shared<const TList>(std::move(copy)));
    }
    void Clear() { Publish({}); }
    size_t Size() const { return Snapshot()->size(); }
    bool Empty() const { return Size() == 0; }

private:
    void Swap(TSnapshot next) {
        std::lock_guard guard(lock_);
        items_.swap(next);
        // The previous list goes with its last reader.
    }

    mutable std::mutex lock_; // guards items_
    std::mutex writer_;       // one writer at a time
    TSnapshot items_ = std::make_shared<const TList>();
};

// Fixed-column text fields, columns counted from 1: the text of columns first..last (shorter, or
// empty, where the line ends earlier), and the field as a number (core::EConvertError when it does
// not lie wholly inside the line or is not an integer).
std::string_view ColumnText(std::string_view line, size_t first, size_t last);
int32_t ColumnInt(std::string_view line, size_t first, size_t last);
// Degrees from a field in tenths, negative when the column after it holds negativeLetter ("S", "W").
float ColumnCoordinate(std::string_view line, size_t first, size_t last, char negativeLetter);

} // namespace hazards

// ---------------------------------------------------------------------------------------------
// Active tropical systems (the storm index)

struct TTropicalSystemSupplementalData {
    int32_t ATCF_A_DECK_SIZE = 0;    // bytes of the a-deck when it was last read (0: read again)
    int32_t ATCF_B_DECK_SIZE = 0;    // the same for the b-deck
    bool FPT = false;                // a first official forecast point is known
    T2DFloatPointSingle cFPT;        // its longitude and latitude
    TDateTime FPTTime = 0;           // its valid time (UTC)
    TDateTime ADeckLastUpdate = 0;   // local time of the last a-deck download attempt
    TDateTime NHC5DayLastUpdate = 0; // local time of the last cone-archive download attempt
};

struct TTropicalSystem {
    bool NHC = false;             // a system of the hurricane centre
    uint8_t StormID = 0;          // storm number; 90 to 99 are invest areas
    char Basin = ' ';             // basin letter as written after the number (L, E, C, ...)
    std::string StormName;        // the nine name columns as they stand, trailing blanks included
    TDateTime ReportTime = 0;     // UTC
    T2DFloatPointSingle Position; // longitude, latitude; east and north positive
    int16_t MotionDir = 0;        // degrees
    int16_t MotionSpeed = 0;      // tenths of m/s
    int16_t CentralPressure = 0;  // hPa
    uint8_t MaxWind = 0;          // m/s
    // Wind radii in km, never negative: rows the 15, 26 and 33 m/s fields; columns NE, SE, SW, NW.
    std::array<std::array<int16_t, 4>, 3> WRadii{};
    TTropicalSystemSupplementalData SData;
};

using TTropicalSystemList = std::vector<TTropicalSystem>;

// The systems of the storm index in file order; the loader changes their SData through Modify.
extern hazards::TSwappedArray<TTropicalSystem> TropicalSystems;
// The index of the one system the frame's filter keeps, or -1 for all (written by the frame).
extern std::atomic<int32_t> TropicalSelectedSystemFilter;
// UTC time at the start of the last draw of the active-systems layer; 0 before the first.
extern std::atomic<TDateTime> TropicalFrameTime;
// Set by the updater while it downloads the index file; the index is not read meanwhile.
extern std::atomic<bool> TropicalStormIndexBusy;

// <data folder>Tropical/storm_index
std::string TropicalStormIndexFile();
// Rebuilds TropicalSystems from the index file (tcvitals lines) through PublishStormIndex. A busy,
// missing or locked file leaves the list as it is. Reports 18 hours or more away from now (the
// product clock) are left out; a later line of the same storm number and basin replaces the earlier
// one.
void ParseStormIndex();
// What a storm's products belong to, whatever its place in the list: number, basin letter and year
// of its report ("18L2021").
std::string TropicalStormKey(const TTropicalSystem &system);
// Publishes a new reading of the index. Each storm keeps its SData and its decks wherever it is
// listed now (unless the list grew: then every SData starts empty, so that every deck is read
// again); a storm new to the list starts without either, and one that left takes its decks with it.
// When the storms listed (or their order) changed, the sets built from the storms' files are
// emptied, so the next loader pass builds them for the storms listed now.
void PublishStormIndex(TTropicalSystemList systems);
// Changes the SData of the storm with that key where it is listed now; nothing when it left the list.
void ChangeTropicalSystemSData(const std::string &stormKey,
                               const std::function<void(TTropicalSystemSupplementalData &)> &change);
// The systems of an index text as ParseStormIndex reads them at nowUTC. A last line without its line
// end was cut short in transfer: it is left out and the read is not complete.
struct TStormIndexRead {
    TTropicalSystemList systems;
    bool complete = true;
};
TStormIndexRead ReadStormIndexText(std::string_view text, TDateTime nowUTC);
// The ATCF code of a basin letter: "al" for L, "ep" for E, "cp" for C (the central Pacific), "wp" for
// W, "io" for A and B (the north Indian Ocean), "sh" for S and P (the southern hemisphere), "sl" for Q
// (the south Atlantic); "xx" for any other letter.
std::string ATCFBasinCode(char basin);
// The hurricane centre's own storms of the Atlantic, the eastern and the central Pacific: only these
// have decks, cone archives and texts on its servers. The typhoon centre's systems are listed and
// drawn from the index alone.
bool TropicalSystemHasNHCProducts(const TTropicalSystem &system);
// Basin code, two-digit storm number and the year of the report ("al092022"); empty for an index
// outside the list.
std::string ATCFStormID(const TTropicalSystem &system);
std::string ATCFStormID(int32_t index);
// True when the filter keeps every system or this one.
bool TropicalSystemPassesFilter(int32_t index);
// The horizontal offset of the category icon in the tropical icon sheet for a wind in m/s: 0 below
// 39 mph, then 16, 32, 48, 64, 80 from 39, 74, 96, 111, 130 mph, 96 from 157 mph.
int32_t TropicalCategoryIconOffset(float windMs);
// The present centre of a system at UTC time t: its report position, interpolated towards the
// first official forecast point, or dead-reckoned along its motion (see the source).
T2DFloatPointSingle EstimateTropicalSystemPosition(const TTropicalSystem &system, TDateTime t);
T2DFloatPointSingle EstimateTropicalSystemPosition(int32_t index, TDateTime t);
// Any of the ten tropical product-status switches is on.
bool AnyTropicalTrackLayerOn();

// ---------------------------------------------------------------------------------------------
// ATCF deck lines

struct TATCFDataLine {
    std::string StormBasin; // "AL", as written
    uint8_t StormID = 0;
    TDateTime Timestamp = 0;      // base time (UTC): analysis time of a fix, cycle time of a forecast
    std::string Technique;        // "BEST", "OFCL", "AP01", " NAM", as written
    bool OFCL = false;            // the official forecast
    bool GFSEnsemble = false;     // a GFS ensemble member (technique begins with "AP")
    int16_t Period = 0;           // forecast hour (tau); 0 for analyses
    T2DFloatPointSingle Position; // longitude, latitude; east and north positive
    glm::vec3 ProjPosition{0.0f}; // Position on the globe
    uint8_t MaxWind = 0;          // kt
    uint16_t MSLP = 0;            // hPa
    std::string DevelopmentLevel; // "TS", "HU", ...
    uint8_t RadiusIdx = 0;        // 1 the 34 kt, 2 the 50 kt, 3 the 64 kt radii; 0 none
    uint8_t RadiusCode = 0;       // 1 NEQ, 2 SEQ, 3 SWQ, 4 NWQ, 5 NNQ, 6 EEQ, 7 SSQ, 8 WWQ; 0 other
    uint16_t Rad1 = 0, Rad2 = 0, Rad3 = 0, Rad4 = 0; // nautical miles, in the order RadiusCode gives
    uint16_t MaxWindRad = 0;                         // radius of maximum wind, nmi (0 when absent)
    uint16_t MaxWindGust = 0;                        // kt (0 when absent)
};

// Fills the record from one deck line; False when a field does not convert (a letter, an empty
// field, a line too short for it), with the fields before it filled.
bool ParseATCFLine(std::string_view line, TATCFDataLine &record);
// The line's radii for the quadrants NE, SE, SW and NW.
std::array<uint16_t, 4> ATCFQuadrantRadii(const TATCFDataLine &line);
// Builds the table of development-level names once (any thread).
void InitDevelopmentLevelNames();
// "Tropical storm" for "TS", ...; empty for a code not in the table.
std::string DevelopmentLevelName(std::string_view code);

// ---------------------------------------------------------------------------------------------
// Reconnaissance observations (HDOB)

struct THDOBRecord {
    TDateTime Timestamp = 0;       // UTC
    T2DFloatPointSingle Position;  // longitude, latitude; east and north positive
    int16_t AircraftPressure = 0;  // tenths of hPa without the thousands digit (6962: 696.2, 0123: 1012.3)
    int16_t AircraftHeight = 0;    // geopotential metres
    int16_t AirTemp = 0;           // tenths of degrees C; HDOBMissingTemperature when missing
    int16_t DewPT = 0;             // tenths of degrees C; HDOBMissingTemperature when missing
    int16_t WindDir = 0;           // degrees; 999 missing
    int16_t WindSpeed = 0;         // kt; 999 missing
    int16_t Max10sSurfaceWind = 0; // peak 10-second surface wind from the SFMR, kt; 999 missing
    int16_t SFMRRainRate = 0;      // mm/h; 999 missing
};

// An air temperature or dew point the bulletin gives as "////" (no reading).
constexpr int16_t HDOBMissingTemperature = -9999;

// The observations of the current bulletin in file order.
extern hazards::TSwappedArray<THDOBRecord> HDOBRecords;

// Reads a bulletin into HDOBRecords: after its preamble (sequence number, blank lines) the WMO
// heading, then the line with the flight date, then the observations. A missing or locked file, or a
// date line too short for the flight date, keeps the previous observations.
void ParseHDOBFile(const std::string &fileName);
// The bulletin text as ParseHDOBFile reads it: dated when its date line was read (the observations
// replace the previous ones only then); complete when the observations end at the bulletin's "$$".
struct THDOBRead {
    std::vector<THDOBRecord> records;
    bool dated = false;
    bool complete = false;
};
THDOBRead ReadHDOBText(std::string_view text);
// Layer 21: a dot per observation, and the hovered one's text in the interact mode (rendering
// thread).
void RenderReconObservations();
// Appends the rollover block of one observation to text (the frame's rollover text when drawn).
void AppendReconRollover(const THDOBRecord &record, std::string &text);

// ---------------------------------------------------------------------------------------------
// NHC cone, watch/warning and outlook shapefiles

// The object sets the products loader fills and the tropical drawing draws.
extern TThreadSafeVectorObjects NHCConeObjects;
extern TThreadSafeVectorObjects NHCWatchWarningObjects;
extern TThreadSafeVectorObjects GTWOObjects; // the outlook's area polygons, then its lines
// The outlook's disturbance points: X longitude, Y latitude, Z formation chance in percent.
extern hazards::TSwappedArray<TFloatPoint> GTWOPoints;

// Watch and warning types of the coastal segments, the index into NHCWatchWarningSettings.
enum TNHCWatchWarningType : int32_t { nwwTSWatch = 0, nwwTSWarn = 1, nwwHurWatch = 2, nwwHurWarn = 3 };
// "TSWatch", "TSWarn", "HurWatch", "HurWarn": the settings are "NHC" + name + "Settings", the line
// style "NHC" + name.
extern const std::array<const char *, 4> NHCWatchWarningTypeNames;
// The style settings of the sets, kept for the whole run.
extern TVectorObjectSettings NHCConeSettings;
extern std::array<TVectorObjectSettings, 4> NHCWatchWarningSettings;
extern std::array<TVectorObjectSettings, 3> GTWOSettings; // low, medium, high chance

// "HWR" hurricane warning, "HWA" hurricane watch, "TWR" tropical storm warning, else watch.
TNHCWatchWarningType NHCWatchWarningTypeOfCode(std::string_view code);
// The outlook class of a formation chance: 0 up to 39 %, 1 from 40 to 60 %, 2 from 61 %.
int32_t GTWOChanceClass(int32_t percent);

// <data folder>Tropical/5day_<id>.zip and Tropical/GTwo.zip, and the folders they extract into.
std::string NHCConeArchive(const TTropicalSystem &system);
std::string GTWOArchive();
// Extract every member into the folder named after the archive (created when missing); False when
// the archive is missing or not a valid zip.
bool ExtractNHCConeArchive(const TTropicalSystem &system);
bool ExtractNHCConeArchive(int32_t systemIndex);
bool ExtractGTWOArchive();

// The readers. Each waits for the shared shapefile access (4000 ms) and reads nothing when it does
// not get it or a file does not open.
void LoadNHCConePolygons(const std::string &path);      // appends to NHCConeObjects' work array
void LoadNHCWatchWarningLines(const std::string &path); // appends to NHCWatchWarningObjects' work array
void LoadGTWOAreas(const std::string &path);            // GTWOObjects' work array: one slot a shape
void LoadGTWOLines(const std::string &path);            // after the area slots, one slot a shape
void LoadGTWOPoints(const std::string &path);           // replaces GTWOPoints

// One products-loader pass over the shapefile products, each only when its layer is on and its set
// is empty: the cones of the systems the filter keeps, the watch and warning lines of every system,
// the outlook's areas, lines and points.
void LoadNHCShapefileProducts();

// ---------------------------------------------------------------------------------------------
// Products loader: deck lines, track and wind-field objects, model tracks

// The parsed lines of one storm's deck.
using TATCFDeck = std::vector<TATCFDataLine>;

// A deck as the loader reads it: complete is false when the text ends inside a line (cut in transfer)
// or, for a best-track deck, is empty (a deck holds the storm's first fix from the day it is opened,
// so a download of no bytes brought nothing) or, for an aid deck, when it does not inflate (an empty
// file does not).
struct TATCFDeckRead {
    TATCFDeck lines;
    bool complete = true;
};
// The best-track deck's lines of full length that parse.
TATCFDeckRead ReadBestTrackDeck(std::string_view text);
// The gzipped aid deck's lines of its last two forecast cycles, each filled as far as it parses;
// no lines when it does not inflate.
TATCFDeckRead ReadAidDeck(std::string_view packed);

// Per system (indexed like TropicalSystems): every b-deck line that parsed, and the a-deck lines of
// the last two forecast cycles. The loader builds a storm's deck aside and swaps the whole list, so
// the renderer never reads a deck being rewritten.
extern hazards::TSwappedArray<TATCFDeck> TropicalBDeckLines;
extern hazards::TSwappedArray<TATCFDeck> TropicalADeckLines;
// Set while the loader rebuilds the decks.
extern std::atomic<bool> TropicalBDeckBusy;
extern std::atomic<bool> TropicalADeckBusy;

// The object sets the loader builds and the tropical drawing draws.
extern TThreadSafeVectorObjects TropicalBestTrackObjects;
extern TThreadSafeVectorObjects TropicalForecastTrackObjects;
extern TThreadSafeVectorObjects TropicalWindRadiiObjects;     // current wind fields, storm and threshold
extern TThreadSafeVectorObjects TropicalForecastRadiiObjects; // wind fields of the official forecast
extern TVectorObjectSettings TropicalBestTrackSettings;
extern TVectorObjectSettings TropicalForecastTrackSettings;
extern std::array<TVectorObjectSettings, 3> TropicalWindRadiiSettings; // 34, 50, 64 kt
// "34Kt", "50Kt", "64Kt": the wind-field settings are "WindRadii" + name, and so are their styles.
extern const std::array<const char *, 3> TropicalWindRadiiNames;

// The model tracks as one block of coloured globe vertices and the first vertex of every line
// strip followed by the vertex count. Strip starts are 32-bit, so tracks of more than 65,535
// vertices stay whole.
struct TTropicalModelTrackBlock {
    std::vector<TCustomVertex> Vertices;
    std::vector<uint32_t> Segments;
};
// Bytes of the prepared block (vertices x 16); 0 asks the loader to build the tracks again.
extern std::atomic<int32_t> TropicalModelTrackBytes;
// A new block waits for the renderer.
extern std::atomic<bool> TropicalModelTrackReady;
// Hands the waiting block over (empty when none); the renderer calls it after seeing Ready.
TTropicalModelTrackBlock TakeTropicalModelTrackBlock();

// <data folder>Tropical/b<id> and Tropical/a<id>.
std::string TropicalBDeckFile(const TTropicalSystem &system);
std::string TropicalADeckFile(const TTropicalSystem &system);

// Starts a loader pass when a tropical layer it serves is on: a new loader when none runs, else one
// more pass of the running one. Safe from any thread; two loaders never run.
void StartTropicalProductsLoader();
// Keeps only the system at index (-1: every system): when that changes, the sets built per storm
// are emptied and the loader builds them again at once.
void SetTropicalSystemFilter(int32_t index);
// Empties both wind-field sets and starts the loader (the interpolation option changed).
void RefreshCurrentWindRadii();
// Waits for the loader and the updater to end (shutdown and tests).
void WaitForTropicalThreads();
void WaitForTropicalProductsLoader();
// The closed outline of a wind field around (lon, lat) from the radii in km towards NE, SE, SW and
// NW, interpolated between the quadrants or stepped as the option says.
TVectorObjectVertexArray BuildWindRadiiRing(float lon, float lat, const std::array<int16_t, 4> &radii);
// The lines of the last two forecast cycles of an a-deck (the cycle key is columns 9-18): nothing
// from a single line; only the last cycle when the previous one starts at the first line.
std::vector<std::string> TropicalLastTwoCycles(const std::vector<std::string> &lines);

// ---------------------------------------------------------------------------------------------
// Systems updater

// Local times of the last reconnaissance and outlook download attempts.
extern std::atomic<TDateTime> TropicalHDOBLastAttempt;
extern std::atomic<TDateTime> TropicalGTWOLastAttempt;

// The scheduler's and the frame's entry: re-reads a fresh index at once, else starts an updater pass
// (downloads of the index, the decks, the cone archives, the bulletin and the outlook).
void UpdateTropicalSystems();
void StartTropicalSystemsUpdater();
// Fetches the index from the ATCF server, or from the static data host when that answer is shorter
// than 10 bytes; each address keeps its own copy beside the index (".0", ".1").
void DownloadStormIndex();
// "Storm index could not be fetched: " and each host with its failure, when the last fetch got no
// answer from any address; empty otherwise.
std::string TropicalStormIndexFailure();
// Registers the active systems shown from the host whose index copy was read, for the map's status
// lines (nothing while the layer is off or no index came), or the layer's wait line while nothing
// came and the ATCF host fails.
void NoteActiveSystemsShown();
// A conditional download tracked as "Tropical_" + the file's name; True when new data arrived.
bool DownloadTropicalFile(const std::string &url, const std::string &fileName);
// Tells the tropical frame's list to follow the storm index (on the UI thread).
void RefreshTropicalFrameList();

// Calls from the tropical units into the shell and the frame.
struct TTropicalUIHooks {
    // Runs fn on the UI thread and waits for it (empty: runs fn where it is).
    std::function<void(std::function<void()> fn)> RunOnUIThread;
    // The frame's active list (filled by the frame).
    std::function<void()> UpdateActiveList;
};
TTropicalUIHooks &TropicalUIHooks();

// ---------------------------------------------------------------------------------------------
// Drawing (rendering thread)

void RenderActiveTropicalSystems();
void RenderTropicalBestTracks(bool linesOnly);
void RenderTropicalForecastTracks(bool linesOnly);
void RenderTropicalModelTracks();
void RenderTropicalWindRadii();
void RenderTropicalForecastRadii();
void RenderTropicalForecastCone();
void RenderTropicalWatchesWarnings();
void RenderTropicalFormationOutlook();
// Releases the model-track buffer and empties the best-track set (once at start-up).
void ClearTropicalTrackBuffers();
void AppendActiveSystemRollover(const TTropicalSystem &system, std::string &text);
void AppendBestTrackRollover(const TATCFDataLine &line, std::string &text);
void AppendForecastTrackRollover(const TATCFDataLine &line, std::string &text);
// The swirl's period in ms for a wind in m/s: 500 at 80 m/s, 2000 at calm; never below 1.
int32_t TropicalSwirlPeriod(uint8_t maxWind);
// The swirl's rotation in degrees at a frame tick.
float TropicalSwirlAngle(uint8_t maxWind, bool northern, uint32_t tick);
// A central pressure as shown: "1006mb", or "n/a" for the missing values of the index (-999) and
// the decks (0, blank).
std::string TropicalPressureText(int32_t hPa);
// The upper-cased list caption: the name without its padding, " (", two-digit number and basin, ")".
std::string TropicalSystemCaption(const TTropicalSystem &system);
// What the last frame drew, for tests: sprites by kind.
struct TTropicalDrawCounts {
    int32_t Swirls = 0, CategoryIcons = 0, InvestIcons = 0, BestTrackIcons = 0, BestTrackDots = 0, ForecastIcons = 0,
            OutlookIcons[3] = {0, 0, 0}, ModelStrips = 0;
    bool SouthernSwirl = false;
};
extern TTropicalDrawCounts TropicalDrawCounts;

namespace hazards {

// Fills the scheduler's tropical hooks (the layer question, the updater, the loader) and the tropical
// layer slots 4-7, 18, 20-22 and 49-51 (a routine already in a slot runs first). Called once at
// start-up.
void InstallTropicalProducts(core::TProductHooks &hooks);
// The draw routines of the tropical layer slots (part of InstallTropicalProducts).
void InstallTropicalLayers();

} // namespace hazards
