// The product framework every timed product rides on: the loader threads with their request and
// repeat protocol, the scheduler thread that refreshes each product group when it is due, the product
// status (which timeline layers are on and what each shows) in VIZ4ProductStatus.ini, the routines
// that start and refresh the loaders, generic pool-task products and the frame slots of gridded loops.
//
// The product groups live in libraries above this one. Every call into them goes through
// core::ProductHooks, which the program fills at start-up (tests fill it with their own); an empty
// hook is skipped, and an empty question hook answers "no".
#pragma once

#include "core/globals.h"
#include "core/shared_value.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TMemIniFile;
class TZRK4ProductLoaderThread;
class TZRK4GenericProduct;
class TMainEventTimerThread;
struct TRasterProductFrame;
struct TDirect3DManagedTexture; // the renderer's texture record

using TRasterProductFrameArray = std::vector<TRasterProductFrame>;

namespace platform::os {
class TTask;
}

namespace core {

// The clocks and the sleep of the product threads. Tests replace them before any product thread
// starts; the program keeps the defaults (NowUTC, NowLocal, a real sleep).
struct TProductClock {
    std::function<TDateTime()> NowUTC;
    std::function<TDateTime()> NowLocal;
    std::function<void(uint32_t milliseconds)> Sleep;
};
extern TProductClock ProductClock;
// Puts the defaults back.
void ResetProductClock();

// A generic product class: its maker and its two class operations on the product status keys.
struct TGenericProductClass {
    std::function<TZRK4GenericProduct *(TDateTime updateInterval)> Create;
    std::function<void(TMemIniFile &ini, std::string_view section)> ReadProdStatusINI;
    std::function<void(TMemIniFile &ini, std::string_view section)> WriteProdStatusINI;
};

// Calls from the product framework into the libraries above it.
struct TProductHooks {
    // Scheduler loop.
    std::function<bool()> DeviceExists;                // the Direct3D device has been created
    std::function<bool()> MainWindowMinimised;         // the main window is missing or minimised
    std::function<void()> CheckTimeSynch;              // the hourly clock check (default: ::CheckTimeSynch)
    std::function<void(const std::string &)> LogError; // default: standard error

    // Raster object manager (satellite, national radar mosaic and surface fill groups).
    std::function<bool()> RasterObjectManagerExists;
    std::function<void(int group, int minutes)> UpdateGroupAfterMins;
    std::function<void()> GarbageCollection;
    std::function<void(bool updateOnly)> ApplyBasicRasterProducts;

    // Radar.
    std::function<void()> UpdateNEXRADSiteStatus;
    std::function<void()> ApplyNEXRADRadarState;
    std::function<void(bool force)> RequestNEXRADLevel3NonRadialUpdate;
    std::function<void(bool force)> RequestNEXRADLoaderUpdate;
    std::function<void(bool force)> RequestNEXRADTertiaryLoaderUpdate;
    std::function<void()> StartNEXRADDownloadThread;
    // When the live multi-tilt composite is active: clears its flag and deactivates it in the radar
    // side bar.
    std::function<void()> DeactivateLiveComposite;
    // When the Level 3 download thread exists: sets its forceUpdate and answers True.
    std::function<bool()> ForceLevel3Download;
    std::function<void(bool force)> RequestCustomRadarUpdate;

    // Imagery, lightning, MRMS.
    std::function<void()> RequestGLMUpdate;
    std::function<bool()> IsMRMSUpdateDue;
    std::function<void()> RequestMRMSUpdate;
    std::function<bool()> MRMSLoaderExists;
    std::function<TRasterProductFrameArray *()> MRMSFrames;
    // The lock under which the MRMS frames are resized and walked; empty: none taken.
    std::function<std::unique_lock<std::mutex>()> LockMRMSFrames;
    std::function<void()> RebuildMRMSPalette; // sets the palette-texture rebuild flag
    // Called by the precipitation-typing manager after it changed its frames.
    std::function<void()> UpdatePrecipTypingOverlayFrames;

    // Models and analyses.
    std::function<void()> RequestPrecipTypingUpdate;
    std::function<void()> RequestSevereParameterUpdate;
    std::function<void()> RequestMesoanalysisUpdate;
    std::function<void()> RequestDifferenceProductUpdate;
    std::function<void()> RequestForecastDataUpdate;
    std::function<void()> RequestModelDataDownload;
    std::function<TRasterProductFrameArray *()> MesoanalysisFrames;
    std::function<void()> RebuildMesoanalysisPalette; // sets the rebuild flag and frees the palette texture
    // The work product index of the mesoanalysis and difference-field managers; nullopt while the
    // manager does not exist.
    std::function<std::optional<int>()> MesoanalysisWorkProductIdx;
    std::function<std::optional<int>()> DifferenceWorkProductIdx;

    // Hazards and tropical systems.
    std::function<void(bool force)> StartSPCProductLoader;
    std::function<void()> StartNWSAdvisoryLoader;
    std::function<void(bool force)> StartHydroProductLoader;
    std::function<bool()> AnyTropicalTrackLayerOn;
    std::function<void()> UpdateTropicalSystems;
    std::function<void()> StartTropicalProductsLoader;
    std::function<int()> SevereWatchCount; // watches in the watch list
    std::function<void()> UpdateCounties;  // the shapefile manager's active counties

    // Observations.
    std::function<void(bool force)> ReloadMarineObservations;
    std::function<void()> CheckSurfaceObservationsUpdate;
    std::function<void()> UpdateSurfaceObservations;
    std::function<void(int request)> SetMETARReloadRequest; // 1 reload, 2 reload the hourly buckets

    // Makers of the loaders (each a new loader, not started), and the warnings loader's parameter.
    std::function<TZRK4ProductLoaderThread *()> CreateNWSWarningsLoader;
    std::function<TZRK4ProductLoaderThread *()> CreateNWSSevereWatchesLoader;
    std::function<TZRK4ProductLoaderThread *()> CreateMETARLoader;
    std::function<TZRK4ProductLoaderThread *()> CreateSurfaceAnalysisLoader;
    std::function<TZRK4ProductLoaderThread *()> CreateSurfaceWindVectorLoader;
    std::function<TZRK4ProductLoaderThread *()> CreateSurfacePressureContourLoader;
    std::function<TZRK4ProductLoaderThread *()> CreateEarthquakesLoader;
    std::function<TZRK4ProductLoaderThread *()> CreateFireDetectionsLoader;
    std::function<TZRK4ProductLoaderThread *()> CreateMarineObservationsLoader;
    std::function<void(TZRK4ProductLoaderThread &loader, bool instantReload)> SetWarningsInstantReload;

    // Generic products: index 0 the outlooks product, 1 the drought monitor.
    std::array<TGenericProductClass, 2> GenericProductClasses;

    // Renderer.
    std::function<void()> ScheduleProbeRelease; // ProbeReleaseTick := FrameTick + 100
    std::function<TDirect3DManagedTexture *()> CreateFrameTexture;
    std::function<void(TDirect3DManagedTexture *)> FreeFrameTexture;    // releases its GPU objects
    std::function<void(TDirect3DManagedTexture *)> DestroyFrameTexture; // frees the record
};
extern TProductHooks ProductHooks;
// Empties every hook and puts the defaults back.
void ResetProductHooks();

// Runs a hook when it is set; a question hook that is not set answers the given value.
template <class F, class... A> void CallHook(const F &hook, A &&...args) {
    if (hook)
        hook(std::forward<A>(args)...);
}
template <class R, class F, class... A> R AskHook(const F &hook, R otherwise, A &&...args) {
    return hook ? static_cast<R>(hook(std::forward<A>(args)...)) : otherwise;
}

// Where a loader leaves its mark in the scheduler at the end of each pass: its last-update stamp and
// its switch. The METAR loader stamps the scheduler's own METAR slot (MetarSchedulerSlot) so that the
// scheduler's due test compares like with like.
struct TSchedulerStamp {
    std::atomic<TDateTime> TMainEventTimerThread::*LastUpdate = nullptr;
    std::atomic<bool> TMainEventTimerThread::*Switch = nullptr;
    bool METARSlot = false;
};

// t with its seconds dropped and its minute rounded down to a multiple of step.
TDateTime FloorToMinuteSlot(int step, TDateTime t);
// The METAR slot of a local time: the 2-minute slot of the time 70 seconds before.
TDateTime MetarSchedulerSlot(TDateTime nowLocal);
// Absolute spans between two times, to the millisecond.
double MinutesBetween(TDateTime a, TDateTime b);
double SecondsBetween(TDateTime a, TDateTime b);

// One loader global: the loader object (or none) and the request and restart protocol on it. The
// operations of one slot never run at the same time; a request that finds a restart or another
// request of the same slot under way leaves the fresh pass to it.
class TLoaderSlot {
public:
    explicit TLoaderSlot(std::function<TZRK4ProductLoaderThread *()> TProductHooks::*factory) : factory_(factory) {}
    TLoaderSlot(const TLoaderSlot &) = delete;
    TLoaderSlot &operator=(const TLoaderSlot &) = delete;

    // The current loader; valid until the next operation on the slot.
    TZRK4ProductLoaderThread *Loader() const { return loader_.load(); }

    // Request: while the loader works, asks it for one more pass (repeatFlag and the fields SetFields
    // sets); otherwise frees it and starts a new one with updateFlag and those fields.
    void Request(bool updateFlag, const std::function<void(TZRK4ProductLoaderThread &)> &setFields = {});
    // Restart: frees the loader, waiting for its running pass to end, and starts a new one with
    // updateFlag True.
    void Restart();
    // Frees the loader (waiting for it) and starts a new one with those fields.
    void StartNew(bool updateFlag, const std::function<void(TZRK4ProductLoaderThread &)> &setFields = {});
    // Starts a loader when there is none; True when one was started.
    bool CreateIfMissing(bool updateFlag);
    // When there is no loader or its thread has finished: frees it and starts a new one.
    bool StartIfFinished();
    // A fresh pass of an existing loader: repeat when it was just created or works; otherwise a new
    // loader with updateFlag False. Nothing when there is no loader.
    void RequestPass(bool createdNow);
    // Frees the loader, waiting for it (shutdown and tests).
    void Free();

private:
    void FreeLocked();
    void StartLocked(bool updateFlag, const std::function<void(TZRK4ProductLoaderThread &)> &setFields);

    std::atomic<TZRK4ProductLoaderThread *> loader_{nullptr};
    std::mutex lock_;
    std::function<TZRK4ProductLoaderThread *()> TProductHooks::*factory_;
};

extern TLoaderSlot NWSWarningsLoader;
extern TLoaderSlot NWSSevereWatchesLoader;
extern TLoaderSlot METARLoader;
extern TLoaderSlot SurfaceAnalysisLoader;
extern TLoaderSlot SurfaceWindVectorLoader;
extern TLoaderSlot SurfacePressureContourLoader;
extern TLoaderSlot EarthquakesLoader;
extern TLoaderSlot FireDetectionsLoader;
extern TLoaderSlot MarineObservationsLoader;

// Every loader slot, in the order above.
std::span<TLoaderSlot *const> LoaderSlots();

} // namespace core

// ---------------------------------------------------------------------------------------------
// Loader threads

// Base of every product loader: four flags shared with the loader's owner under no lock. A loader is
// made without starting (its request fields set by the owner), then started; it never frees itself.
// Its owner frees it through its TLoaderSlot, which first waits for the thread body to end.
class TZRK4ProductLoaderThread {
public:
    std::atomic<bool> dataFree{false};    // free for each loader family to use
    std::atomic<bool> workingFlag{false}; // True from the top of each pass until the body ends
    std::atomic<bool> repeatFlag{false};  // one more pass asked for; cleared at the top of each pass
    std::atomic<bool> updateFlag{false};  // a request parameter of the family

    TZRK4ProductLoaderThread(const TZRK4ProductLoaderThread &) = delete;
    TZRK4ProductLoaderThread &operator=(const TZRK4ProductLoaderThread &) = delete;
    // Waits for the thread body when it still runs (the slot has done so already).
    virtual ~TZRK4ProductLoaderThread();

    void Start();
    // Waits until the thread body has ended (at once when never started).
    void WaitFor();
    // The thread body has ended.
    bool Finished() const { return finished_.load(); }

protected:
    TZRK4ProductLoaderThread() = default;
    // The thread body; an exception it lets out is logged and ends the loader.
    virtual void Execute() = 0;

    // The body of the basic loaders: names the thread, then runs passes while more are asked for,
    // 100 ms apart, each followed by the scheduler stamp; ends at once on ApplicationClosing.
    // SleepAfterEveryPass: the 100 ms come after every pass, before the repeat test.
    void RunPasses(const std::string &threadName, const std::function<void()> &pass, const core::TSchedulerStamp &stamp,
                   bool sleepAfterEveryPass = false);

private:
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

// Ends and frees a loader of the radar engine when its thread has finished; otherwise nothing.
// Answers True when it freed the loader (the caller then drops its reference).
bool FreeFinishedNEXRADThread(TZRK4ProductLoaderThread *thread);

// ---------------------------------------------------------------------------------------------
// Scheduler

// The single thread that keeps every live product current: a pass over all product groups, 700 ms
// apart, once the device exists; passes pause while the main window is minimised (unless in
// dual-monitor mode). An error in one group is logged and the other groups and later passes go on.
class TMainEventTimerThread {
public:
    std::atomic<TDateTime> mrmsLastUpdate{0};
    std::atomic<TDateTime> mrmsLightningLastUpdate{0};
    std::atomic<TDateTime> warningsLastUpdate{0};
    std::atomic<TDateTime> watchesLastUpdate{0};
    std::atomic<TDateTime> metarLastUpdate{0};
    std::atomic<TDateTime> saLastUpdate{0};
    std::atomic<TDateTime> windVectorLastUpdate{0};
    std::atomic<TDateTime> mslpContourLastUpdate{0};
    std::atomic<TDateTime> glmLastUpdate{0};
    std::atomic<bool> warningsUpdate{false};
    std::atomic<bool> watchesUpdate{false};
    std::atomic<bool> metarUpdate{false};
    std::atomic<bool> saUpdate{false};
    std::atomic<bool> windVectorUpdate{false};
    std::atomic<bool> mslpContourUpdate{false};
    std::atomic<bool> glmUpdate{false};

    TMainEventTimerThread() = default;
    TMainEventTimerThread(const TMainEventTimerThread &) = delete;
    TMainEventTimerThread &operator=(const TMainEventTimerThread &) = delete;
    // Asks the thread to stop and waits for it.
    ~TMainEventTimerThread();

    void Start();
    // Our own stop request; the thread also ends on ApplicationClosing.
    void Terminate() { terminated_ = true; }
    void WaitFor();
    bool Finished() const { return finished_.load(); }

    // One pass over every product group.
    void RunPass();
    // Passes run so far (diagnostics and tests).
    uint64_t PassCount() const { return passes_.load(); }

private:
    void Execute();
    bool Stopping() const;
    // Runs one group of the pass; an exception it raises is logged and the pass goes on.
    void Group(const char *name, const std::function<void()> &work);

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> passes_{0};
};

// The one scheduler; nil until StartProductLoaders makes it. The object stays for the rest of the run
// once made (also after its thread ended), so writers of its fields never reach a freed object.
extern std::atomic<TMainEventTimerThread *> MainEventTimer;

// Stamps of the scheduler's own groups (local times).
extern std::atomic<TDateTime> PrecipTypingLastUpdate;
extern std::atomic<TDateTime> SevereParameterLastUpdate;
extern std::atomic<TDateTime> MesoanalysisLastUpdate;
extern std::atomic<TDateTime> DifferenceLastUpdate;
// Stamps the scheduler shares with the groups that own them: local times, except CustomRadarLastUpdate
// (UTC).
extern std::atomic<TDateTime> MarineObservationsLastUpdate;
extern std::atomic<TDateTime> CustomRadarLastUpdate;
extern std::atomic<TDateTime> ModelDataLastUpdate;
extern std::atomic<TDateTime> TropicalSystemsLastUpdate;
extern std::atomic<TDateTime> EarthquakesLastUpdate;
extern std::atomic<TDateTime> FireDetectionsLastUpdate;
// Set by the first pass, which asks once for the forecast data.
extern std::atomic<bool> ForecastDataRequested;

namespace core {
// The stamps of the six basic loaders.
extern const TSchedulerStamp WarningsLoaderStamp;
extern const TSchedulerStamp WatchesLoaderStamp;
extern const TSchedulerStamp METARLoaderStamp;
extern const TSchedulerStamp SurfaceAnalysisLoaderStamp;
extern const TSchedulerStamp WindVectorLoaderStamp;
extern const TSchedulerStamp MSLPLoaderStamp;

// Stops the scheduler, waits for it and frees it (tests; a shutdown that wants to wait).
void FreeMainEventTimer();
// Shutdown's wait for the product threads, once ApplicationClosing is set and the downloads are
// aborted: stops the scheduler, waits at most `limit` for it, the loaders and every other counted
// worker (platform::os::TWorkerToken) to end, then frees the scheduler and the loaders. False
// when work still ran at the limit: then nothing is joined or freed, and what that work reads must
// stay until the process ends.
bool StopProductThreads(std::chrono::milliseconds limit);
} // namespace core

// ---------------------------------------------------------------------------------------------
// Product status

using core::TShared;

// Which timeline products are on and what each shows; section "ProductStatus" of VIZ4ProductStatus.ini.
// The UI thread writes it; the scheduler, the loaders and the renderer read it without a lock.
struct TZRK4TimelineProductsStatus {
    TShared<bool> nationalRadarOn;
    TShared<bool> satelliteOn;
    TShared<bool> METAROn;
    TShared<bool> TOROn;
    TShared<bool> SVROn;
    TShared<bool> FFOn;
    TShared<bool> SMOn;
    TShared<bool> SQOn;
    TShared<bool> SWSOn;
    TShared<bool> EWWOn;
    TShared<bool> SVRWatchesOn;
    TShared<bool> saFrontsOn;
    TShared<bool> saCentersOn;
    TShared<bool> saMSLPOn;
    TShared<bool> saWindVectorsOn;
    TShared<bool> saFillOn;
    TShared<uint8_t> satelliteIndex;
    TShared<bool> extendedSatelliteOn;
    TShared<bool> extendedSatelliteUseMulti;
    TShared<bool> nationalRadarPTyped;
    TShared<uint8_t> extendedSatelliteIdx;
    TShared<uint8_t> extendedSatelliteMultiIdx;
    TShared<uint8_t> nrIndex;
    TShared<uint8_t> saFillIdx;
    TShared<uint8_t> metarIndex;
    TShared<bool> nexradOn;
    TShared<bool> nexradLevel2;
    TShared<bool> nexradTracks;
    TShared<bool> nexradMeltingLayer;
    TShared<bool> nexradTVSIcons;
    TShared<bool> nexradHAILIcons;
    TShared<bool> nexradMESOIcons;
    TShared<uint8_t> nexradMeltingLayerElevationIdx;
    TShared<uint8_t> nexradL2Product;
    TShared<uint8_t> nexradL3Product;
    TShared<bool> customRadarOn;
    std::string customRadarSite; // UI thread only
    TShared<uint8_t> customRadarProduct;
    TShared<bool> tropicalSystemsOn;
    TShared<bool> tropicalBestTrackOn;
    TShared<bool> tropicalOfficialForecastOn;
    TShared<bool> tropicalNHCForecastConeOn;
    TShared<bool> tropicalForecastModelsOn;
    TShared<bool> tropicalWindRadiiOn;
    TShared<bool> tropicalForecastRadiiOn;
    TShared<bool> tropicalReconDataOn;
    TShared<bool> tropicalWatchesWarningsOn;
    TShared<bool> tropicalFormationProbsOn;
    TShared<bool> NWSAdvisoriesOn;
    TShared<bool> NWSConvectiveOutlooksOn;
    TShared<bool> NWSMesoscaleDiscussionsOn;
    TShared<bool> NWSLocalStormReportsOn;
    TShared<bool> NWSFireOutlooksOn;
    TShared<bool> NWSRiverObservationsOn;
    TShared<bool> EarthquakesOn;
    TShared<bool> winterAccumulationsOn;
    TShared<bool> winterAccumulationsUseSnow;
    TShared<uint8_t> winterAccumulationsProbLevel;
    TShared<uint8_t> winterAccumulationsIntervalLength;
    TShared<uint8_t> winterAccumulationsIntervalEnd;
    TShared<bool> ndfdOn;
    TShared<uint8_t> ndfdRegionIdx;
    TShared<uint8_t> ndfdProdIdx;
    TShared<int32_t> ndfdTimeIdx;
    TShared<bool> wpcQPFOn;
    TShared<bool> wpcEROOn;
    TShared<bool> wpcWWOn;
    TShared<uint8_t> wpcEROIdx;
    TShared<uint8_t> wpcQPFIdx;
    TShared<uint8_t> wpcWWDayIdx;
    TShared<uint8_t> wpcWWIdx;
    TShared<bool> fireMODISDetectionsOn;
    TShared<bool> fireVIIRSDetectionsOn;
    TShared<uint8_t> NWSConvectiveOutlooksDayIdx;
    TShared<uint8_t> NWSRiverObservationsIdx;
    TShared<uint8_t> NWSFireOutlooksDayIdx;
    TShared<uint8_t> NWSConvectiveOutlooksTypeIdx;
    TShared<uint8_t> SevereParameterOn; // 0 off, else the chosen parameter
    TShared<uint16_t> modelProIdx;
    TShared<uint16_t> modelProHour;
    TShared<int16_t> modelProHour2; // written, never read back
    // Colour fill, vectors, contours, second colour fill; -1 = none.
    std::array<TShared<int16_t>, 4> modelProProdIndices;
    TShared<bool> mesoanalysisOn;
    TShared<uint8_t> mesoanalysisProdIdx;
    TShared<bool> misc2mtDifferenceOn;
    TShared<uint8_t> misc2mtDifferenceHours;
    TShared<uint8_t> misc2mtDifferenceIdx;
    TShared<bool> marineBuoyObsOn;
    TShared<bool> marineShipObsOn;
    TShared<uint8_t> marineObsIdx;
    TShared<bool> mrmsOn;
    TShared<uint8_t> mrmsProduct;
    TShared<bool> madisOn; // not stored
    TShared<bool> lightningOn;
    TShared<uint8_t> lightningIdx;
    TShared<bool> CPCOn;
    TShared<int32_t> cpcIndex;
    TShared<bool> DMOn;
    TShared<float> loopLength; // hours
    TShared<bool> interpMETAR;
    TShared<bool> interpFrames;
};

extern TZRK4TimelineProductsStatus ProductsStatus;
// The in-memory INI object of VIZ4ProductStatus.ini; nil until LoadProductStatus.
extern std::unique_ptr<TMemIniFile> ProductStatusINI;

// Writes every key of the record into the section (nothing without an INI object); does not flush.
void WriteProductStatus(TMemIniFile *ini, std::string_view section);
// Reads every key into ProductsStatus with its default (nothing without an INI object).
void ReadProductStatus(TMemIniFile *ini, std::string_view section);
// Writes the record into "ProductStatus", asks for the probe surfaces to be redrawn, flushes the file.
void SaveProductStatus();
// Opens DataFolder + "VIZ4ProductStatus.ini" when not open, then reads it.
void LoadProductStatus();
// Frees the INI object without writing it.
void FreeProductStatusINI();
// True when a field that StartProductLoaders serves differs from the saved copy.
bool ProductStatusLoadersChanged(const TZRK4TimelineProductsStatus &saved);
// Reloads every product group whose fields differ from the saved copy (nothing without a copy).
void ApplyProductStatusChanges(const TZRK4TimelineProductsStatus *saved);

namespace core {
// The record as the crash report's "ProductStatus" section: built from a copy, callable on any thread.
std::string ProductStatusSectionText();

// How a key's text is kept in its field.
enum class TStatusKind : uint8_t { Bool, Byte, Word, SmallInt, Integer, Single, Text };
// One key of section "ProductStatus", in the writer's order.
struct TProductStatusKey {
    const char *key;
    TStatusKind kind;
    void *(*field)(TZRK4TimelineProductsStatus &);
    double def;    // default of a number or a Boolean
    bool readBack; // False: written only
};
// The keys of the record itself; the generic products' keys follow through their classes.
std::span<const TProductStatusKey> ProductStatusKeys();
} // namespace core

// ---------------------------------------------------------------------------------------------
// Starting and refreshing product loaders

// Makes the scheduler on first use, re-applies the raster groups and surface observations, starts the
// loaders of the products that are on and asks every existing loader for a fresh pass.
void StartProductLoaders();
// Backdates the scheduler's MSLP and lightning stamps and asks every active product for a reload.
void ForceRefreshAllProducts();
// Rebuilds the NWS warnings; with InstantReload only from what the loader holds and the pushed texts.
void ReloadWarnings(bool instantReload);
// Frees the warnings loader and starts a new one with InstantReload and updateFlag True.
void StartWarningsLoader(bool instantReload);

// ---------------------------------------------------------------------------------------------
// Generic products

// A timed product whose whole load is one operation on a pool task. A request while loading only asks
// for one more pass. Subclasses supply the load, the switch, the change test, the drawing and their
// status keys (slots 6 and 7 are class operations: a subclass also offers them as static functions
// through core::TGenericProductClass).
class TZRK4GenericProduct {
public:
    std::atomic<TDateTime> LastUpdate{0};     // UTC end of the last load; 0 = never loaded
    std::atomic<TDateTime> LastUpdateCall{0}; // UTC of the last Update; 0 = never requested
    TDateTime UpdateInterval = 0;             // period of the automatic refresh
    std::atomic<bool> Loaded{false};          // drawable data held (set by the subclass)
    std::atomic<bool> Updating{false};        // a load task runs
    std::atomic<bool> ClearFlag{false};       // loaded but switched off
    std::atomic<bool> RepeatUpdate{false};    // one more load asked for while loading

    explicit TZRK4GenericProduct(TDateTime updateRate);
    TZRK4GenericProduct(const TZRK4GenericProduct &) = delete;
    TZRK4GenericProduct &operator=(const TZRK4GenericProduct &) = delete;
    virtual ~TZRK4GenericProduct();

    virtual void Load() = 0;
    virtual bool Enabled() = 0;
    virtual bool Changed() = 0;
    virtual void Update(bool ChangedSettings);
    virtual void Clear();
    virtual void Render() = 0;
    virtual void ReadProdStatusINI(TMemIniFile &ini, std::string_view section) = 0;
    virtual void WriteProdStatusINI(TMemIniFile &ini, std::string_view section) = 0;

    // The due test; clears a loaded product that was switched off when no load runs.
    bool UpdateDue();
    // Each scheduler pass: an Update once UpdateInterval has passed since the last request.
    void TimeUpdate();
    // Waits for a running load task (a subclass calls it before its data goes away).
    void WaitForLoad();
    // The task of the current or last load.
    std::shared_ptr<platform::os::TTask> UpdateTask() const;

private:
    void LoadLoop();

    mutable std::mutex taskLock_;
    std::shared_ptr<platform::os::TTask> updateTask_;
};

// Index 0 the outlooks product, 1 the drought monitor; nil until first use, never freed while the
// program runs.
extern std::array<std::atomic<TZRK4GenericProduct *>, 2> GenericProducts;

// Makes the product of that slot on first use (one-hour interval), reads its status keys unless told
// not to, then Update(True). An index outside 0..1 does nothing.
void UpdateGenericProduct(int index, bool doNotRead);
// Writes the product's keys into "ProductStatus" and flushes the file.
void WriteGenericProductStatus(int index);
void RenderGenericProduct(int index);
// The conditional download of a zipped shapefile set, extracted into its own folder; the path of the
// shapefile, or empty. ZipMask is not used. When the archive is there but gives no shapefile, failure
// (if given) says why ("the archive does not unzip", "the archive holds no shapefile"); it is emptied
// otherwise. An archive that does not unzip leaves no folder behind, so the next load tries again.
std::string DownloadShapefileZip(const std::string &downloadFolder, const std::string &extractFolder,
                                 const std::string &URL, const std::string &fileMask, const std::string &zipMask,
                                 std::string *failure = nullptr);

namespace core {
// Waits for and frees both generic products (tests).
void FreeGenericProducts();
} // namespace core

// ---------------------------------------------------------------------------------------------
// Raster product frames

namespace core {
// One frame's texture record, made through the renderer's hooks on first use.
class TFrameTexture {
public:
    TFrameTexture() = default;
    TFrameTexture(TFrameTexture &&other) noexcept : texture_(other.texture_) { other.texture_ = nullptr; }
    TFrameTexture &operator=(TFrameTexture &&other) noexcept;
    TFrameTexture(const TFrameTexture &) = delete;
    TFrameTexture &operator=(const TFrameTexture &) = delete;
    ~TFrameTexture();

    // The record, made on first use; nil when the renderer offers none.
    TDirect3DManagedTexture *Get();
    TDirect3DManagedTexture *operator->() { return Get(); }
    bool Exists() const { return texture_ != nullptr; }
    // Releases the record's GPU objects; the record stays.
    void Free();

private:
    TDirect3DManagedTexture *texture_ = nullptr;
};
} // namespace core

// One timed frame slot of a gridded product loop, shared by its loader and the renderer.
struct TRasterProductFrame {
    core::TShared<TDateTime> Timestamp; // UTC valid time; 0 = empty slot
    std::atomic<bool> Loaded{false};    // data ready for the renderer to make a texture of
    std::atomic<bool> TextureLock{false};
    uint8_t ProductIdx = 0;
    core::TFrameTexture Texture;

    TRasterProductFrame() = default;
    TRasterProductFrame(TRasterProductFrame &&other) noexcept;
    TRasterProductFrame &operator=(TRasterProductFrame &&other) noexcept;
};

void ResetRasterProductFrame(int index, TRasterProductFrameArray &frames);
// Walks the slots from the last down to the first empty one, taking Loaded from each and, unless its
// texture stays locked, its time stamp (and with WaitForLock its texture). Unless All, slots of the
// product being worked on are kept.
void InvalidateRasterProductFrames(bool waitForLock, TRasterProductFrameArray &frames, bool all);
