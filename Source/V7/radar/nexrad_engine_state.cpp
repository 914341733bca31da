// Radar state control: the Level II (0..8) and Level III (0..4) state machines, the pass that the
// scheduler runs every 700 ms, the live-refresh rules and the deactivations.
#include "nexrad_engine.h"
#include "nexrad_level2_load.h"
#include "nexrad_level3_load.h"
#include "nexrad_level3_overlays.h"
#include "nexrad_storm_motion.h"
#include "nexrad_tiltmerge.h"

#include "nexrad_decode.h"

#include "core/globals_files.h"
#include "core/settings.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

// Decides, pass by pass, what the radar layers should be doing and moves them there.
// ApplyNEXRADRadarState compares the wanted site and layer with NEXRADActiveSite, first switches
// off what no longer fits, then starts downloads, and once Level II runs, asks the live-refresh
// rules whether the live volume needs another fetch. A Level II shutdown is a count:
// DeactivateNEXRADLevel2 sets state 4 and one advance per worker leads to 8, where
// ResetNEXRADRadarState returns everything to 0. The workers share their thread pointers and flags
// under NEXRADThreadsLock. FreeEngine ends the whole engine and must wait for its threads before
// it clears what they use.
std::atomic<int16_t> NEXRADActiveSite{-1};
// A plain byte that several threads change: AdvanceNEXRADLevel2Shutdown steps it through an
// atomic_ref, so two workers ending together each count.
uint8_t NEXRADLevel2State = 0;
uint8_t NEXRADLevel3State = 0;
std::atomic<bool> NEXRADLevel2Restart{false};
// Index into NEXRADLevel2Tilts; -1, or an index past the end of a list that has shrunk, counts as
// no selection (see SelectedTilt).
std::atomic<int8_t> NEXRADTiltIndex{-1};
std::atomic<bool> NEXRADTiltmergeOn{false};
std::atomic<TDateTime> NEXRADLevel2NewestTime{0};
// Frame clock of the last fetch made for the listing's sake. Two rules of LiveUpdateDue share it,
// the one without a live volume and the one for a fresh listing, so either one holds back the
// other.
std::atomic<uint32_t> NEXRADLevel2LiveCheckStamp{0};
std::atomic<TDateTime> NEXRADLevel3StatusTime{0};
std::atomic<bool> FreeNEXRADLevel3RadialsRequest{false};
std::atomic<TDateTime> NEXRADLevel3GSMTime{0};
std::atomic<bool> NEXRADLevel3GSMSAILS{false};
std::atomic<float> NEXRADLevel3GSMTopElevation{0};
std::atomic<uint8_t> NEXRADLevel3GSMVCP{0};
std::atomic<bool> NEXRADLevel3GSMBusy{false};

namespace {
// The timeline's live mode at the state control's last pass.
std::atomic<bool> Level3TimelineWasLive{true};
} // namespace

using namespace nexrad_engine;

namespace nexrad_engine {

namespace {
std::mutex StatusTextLock;
std::string StatusText = "Awaiting activation (L3)...";
// The scheduler and the radar frame both run the state control; one pass at a time.
std::recursive_mutex ApplyStateLock;
std::mutex GSMLock; // the site and the task of the status message
std::string GSMSite;
std::shared_ptr<platform::os::TTask> GSMTask;

constexpr double kSecond = 1.0 / core::SecondsPerDay;
} // namespace

std::string Level3StatusText() {
    std::lock_guard lock(StatusTextLock);
    return StatusText;
}

void SetLevel3StatusText(const std::string &text) {
    std::lock_guard lock(StatusTextLock);
    StatusText = text;
}

std::string Level3GSMSite() {
    std::lock_guard lock(GSMLock);
    return GSMSite;
}

// Hands out a shared reference, so a caller can wait for the task without holding GSMLock. The
// fetch takes that lock to store its site, and waiting under it would block both.
std::shared_ptr<platform::os::TTask> GeneralStatusTask() {
    std::lock_guard lock(GSMLock);
    return GSMTask;
}

} // namespace nexrad_engine

namespace {

// What the live-refresh rules need of the live volume.
struct TLiveFacts {
    bool exists = false;
    bool finished = false;
    TDateTime lastUpdate = 0;
    double age = 0; // seconds since lastUpdate
    // Stays 0 until a volume has been parsed; 0 matches none of the pattern lists below, so the
    // general limits apply then.
    uint8_t vcp = 0;
    bool indexedWithoutProducts = false;
    std::string filePath;

    // A lastUpdate of 0 means no attempt yet. Its age would count from day zero and pass every
    // limit, so it is ruled out first.
    bool Aged(double seconds) const { return lastUpdate != 0 && age >= seconds; }
};

// Takes one snapshot for all the rules, so they judge the same moment. The factory reference keeps
// the volume's owner alive while it is read, and VolumeLock is held shared because processing
// rewrites the volume under the exclusive lock.
TLiveFacts LiveFacts() {
    TLiveFacts facts;
    const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    if (!live)
        return facts;
    facts.exists = true;
    facts.finished = live->volumeFinished;
    facts.lastUpdate = live->lastUpdate;
    facts.age = (NowLocalTime() - facts.lastUpdate) * core::SecondsPerDay;
    facts.filePath = live->filePath;
    std::shared_lock lock(live->VolumeLock);
    if (const TNEXRADLevel2Volume *v = live->InternalVolume.get()) {
        facts.vcp = v->vcp;
        facts.indexedWithoutProducts = !v->archiveIdx.empty() && v->scannedProducts.empty();
    }
    return facts;
}

bool IsVCP(uint8_t vcp, std::initializer_list<int> list) {
    return std::find(list.begin(), list.end(), vcp) != list.end();
}

// The selected tilt when it lies inside the tilt list.
bool SelectedTilt(float &tilt, bool &isLast) {
    // The index is read once, as another thread may change it between the range check and the use.
    // On failure the outputs are left untouched; RayfrontDue relies on that for its default tilt
    // of 0.5.
    const int8_t idx = NEXRADTiltIndex;
    std::lock_guard lock(NEXRADLevel2TiltsLock);
    if (idx < 0 || static_cast<size_t>(idx) >= NEXRADLevel2Tilts.size())
        return false;
    tilt = NEXRADLevel2Tilts[static_cast<size_t>(idx)];
    isLast = static_cast<size_t>(idx) + 1 == NEXRADLevel2Tilts.size();
    return true;
}

// Seconds a shown sweep may age before a newer one is expected: the spacing of the two newest
// listed volumes, less the time the selected cut takes, plus 2. With volumes 300 s apart and a cut
// of 15 s that gives 300 - 15 + 2 = 287. With fewer than two volumes listed the spacing is taken
// as 600.
uint16_t SweepRefreshWindow(uint8_t vcp) {
    double window = 600;
    float tilt = 0;
    bool isLast = false;
    const bool hasTilt = SelectedTilt(tilt, isLast);
    const auto newest = GetNEXRADLevel2ListEntry(0);
    const auto second = GetNEXRADLevel2ListEntry(1);
    if (newest && second) {
        // With SAILS active the lowest tilt, 0.4 to 0.6 degrees, is scanned again within a volume,
        // so the volume spacing would be too long a wait for it.
        if (NEXRADLevel2SAILSActive && hasTilt && std::fabs(tilt - 0.5f) <= 0.1f)
            window = 160;
        else
            window = std::trunc((newest->time - second->time) * core::SecondsPerDay);
    }
    if (vcp > 0 && hasTilt)
        window = std::nearbyint(window - GetNEXRADVCPCutDuration(vcp, tilt) + 2);
    // Clamped before the cast: list entries out of order or a long cut can make the window
    // negative, and converting a value outside the range of uint16_t is undefined.
    return static_cast<uint16_t>(std::clamp(window, 0.0, 65535.0));
}

// Seconds since the newest shown sweep began are more than the refresh window.
bool SweepOlderThanWindow(uint8_t vcp) {
    // Read once into a local, since a site change sets it to 0 at any time; 0 means no sweep is
    // shown and is never too old.
    const TDateTime sweepTime = NEXRADLiveSweepTime;
    return sweepTime > 0 && (NowUTCTime() - sweepTime) * core::SecondsPerDay > SweepRefreshWindow(vcp);
}

bool RayfrontDue(const TLiveFacts &live) {
    if (!SweepOlderThanWindow(live.vcp) || core::AskHook(Hooks.BeamPredictionCount, 0) < 1)
        return false;
    float predictionTilt = 0;
    TDateTime predictionEnd = 0;
    if (!core::AskHook(Hooks.FirstBeamPrediction, false, predictionTilt, predictionEnd))
        return false;
    float tilt = 0.5f;
    bool isLast = false;
    SelectedTilt(tilt, isLast);
    // A fetch is of use only while the beam is predicted above the selected tilt, which means the
    // tilt's sweep is done: at 0.5 with the beam at 1.5, 0.5 < 1.4 passes. The last tilt has no
    // higher cut to wait for, so it passes once the prediction for that same tilt has ended.
    if (isLast || tilt >= predictionTilt - 0.1f) {
        if (!(isLast && std::fabs(tilt - predictionTilt) <= 0.1f && NowUTCTime() > predictionEnd))
            return false;
    }
    const double limit = IsVCP(live.vcp, {21, 221, 31, 32}) ? 7 : 3.5;
    return live.Aged(limit);
}

// Minimum pause between fetches for the composite, by coverage pattern. Once the composite is
// seeded the pauses grow, for example from 5 to 7 seconds for patterns 12 and 212.
bool TiltmergeDue(const TLiveFacts &live) {
    double limit;
    if (core::AskHook(Hooks.TiltmergeSeeded, false))
        limit = IsVCP(live.vcp, {12, 212}) ? 7 : IsVCP(live.vcp, {21, 221}) ? 14 : 25;
    else
        limit = IsVCP(live.vcp, {12, 212}) ? 5 : 8;
    return live.Aged(limit);
}

bool LiveUpdateDue() {
    const TLiveFacts live = LiveFacts();
    if (!live.exists) {
        // The site's listing gave no volume (none listed, or the listing failed): nothing else asks
        // again, so the listing is asked for once a minute, the site may come back.
        if (Level2ListingProblem(SelectedSiteID()).empty() || LiveDownloadWorking() ||
            FrameClockSince(NEXRADLevel2LiveCheckStamp) < Level2ListingRetryMs)
            return false;
        NEXRADLevel2LiveCheckStamp = FrameClock();
        return true;
    }
    // A finished volume is asked about every 5.5 s, since only a new volume can follow it. An
    // unfinished one is fetched after 70 s whatever the rules below say; they can only make it
    // earlier.
    if (live.Aged(live.finished ? 5.5 : 70))
        return true;
    const auto entry = GetNEXRADLevel2ListEntry(0);
    // Records are indexed but no sweep could be listed from them yet, so the rules about shown
    // sweeps have nothing to go by and a fixed pause of 6.5 s decides.
    if (live.indexedWithoutProducts)
        return live.Aged(6.5);
    const TDateTime now = NowUTCTime();
    // Asks for a new listing only while the site looks alive, its newest volume being less than 20
    // minutes old. The stamp keeps the 700 ms passes from asking again before the answer can
    // arrive.
    if ((now - NEXRADLevel2NewestTime.load()) * core::SecondsPerDay < 20 * 60 && NEXRADLevel2ListingDue() &&
        FrameClockSince(NEXRADLevel2LiveCheckStamp) > 5500) {
        NEXRADLevel2LiveCheckStamp = FrameClock();
        return true;
    }
    // The newest listed volume is not the one held, so the site has moved on to a new file. A
    // volume whose time lies within 10 s of now is left alone until it is a little older.
    if (entry && GetNEXRADLevel2LocalPath(entry.get()) != live.filePath &&
        std::fabs(entry->time - now) * core::SecondsPerDay > 10)
        return true;
    const bool composite = NEXRADTiltmergeOn;
    // Outside Rayfront mode, or with the composite on, partly received sweeps are not followed, so
    // only the beam prediction and the composite's own pause count. The shorter pauses further
    // down are for Rayfront mode alone.
    if (!Level2RenderSlots.RayfrontMode || composite) {
        bool r = RayfrontDue(live);
        if (!r && composite)
            r = TiltmergeDue(live);
        return r;
    }
    if (RayfrontDue(live))
        return true;
    // The shown sweep is still filling, so new radials are fetched at short intervals, longer for
    // patterns 21, 221, 31 and 32.
    if (Level2RenderSlots.CurrentPartialScan) {
        if (IsVCP(live.vcp, {21, 221}))
            return live.Aged(3);
        if (IsVCP(live.vcp, {31, 32}))
            return live.Aged(5.5);
        return live.Aged(2.5);
    }
    float tilt = 0, predictionTilt = 0;
    bool isLast = false;
    TDateTime predictionEnd = 0;
    // The beam is predicted on the selected tilt itself, so its new sweep is about to arrive or
    // arriving. The cheap tests come first, and SelectedTilt must succeed before its tilt is
    // compared.
    if (SweepOlderThanWindow(live.vcp) && core::AskHook(Hooks.BeamPredictionCount, 0) >= 2 &&
        SelectedTilt(tilt, isLast) && core::AskHook(Hooks.FirstBeamPrediction, false, predictionTilt, predictionEnd) &&
        std::fabs(tilt - predictionTilt) <= 0.1f) {
        if (IsVCP(live.vcp, {31, 32}))
            return live.Aged(7.5);
        if (IsVCP(live.vcp, {21, 221}))
            return live.Aged(5.5);
        return live.Aged(3.8);
    }
    return false;
}

bool AllLevel2WorkersIdle() {
    return !LoaderWorking() && !TertiaryLoaderWorking() && !LiveDownloadWorking() && !ArchiveDownloadWorking();
}

// Waits for a loader to end its pass after asking it to drop its work; one that keeps working is
// given up: the state is advanced for it and its object is left to end on its own.
template <class T> void StopLoader(T *&global, uint32_t limitMs) {
    T *loader;
    {
        // The working flag is tested and the requests are set under one lock, so the loader cannot
        // end its pass between the two and miss them. An idle loader has no pass end to come, so
        // its shutdown step is taken here.
        std::lock_guard lock(NEXRADThreadsLock);
        loader = global;
        if (!loader || !loader->workingFlag) {
            AdvanceNEXRADLevel2Shutdown();
            return;
        }
        loader->abortFlag = true;
        loader->dataFree = true;
        loader->repeatFlag = false;
    }
    // Polls every 50 ms, at most 50 times for a limit of 2500, and lets go of the lock while
    // asleep so that the loader can take it to end its pass. Returning early makes no advance:
    // that step belongs to the loader's own pass end.
    for (uint32_t waited = 0; waited < limitMs; waited += 50) {
        {
            std::lock_guard lock(NEXRADThreadsLock);
            if (global != loader || !loader->workingFlag)
                return;
        }
        nexrad_engine::Sleep(50);
    }
    // Checked once more under the lock, as the loader may have ended during the last sleep;
    // advancing for it then would count its step twice.
    std::lock_guard lock(NEXRADThreadsLock);
    if (global != loader || !loader->workingFlag)
        return;
    AdvanceNEXRADLevel2Shutdown();
    if (!FreeFinishedNEXRADThread(loader))
        AbandonThread(loader);
    global = nullptr;
}

} // namespace

// An exception out of the rules or the hooks counts as nothing due; the next pass simply asks
// again.
bool NEXRADLevel2LiveUpdateDue() {
    try {
        return LiveUpdateDue();
    } catch (...) {
        return false;
    }
}

uint16_t NEXRADLevel2SweepRefreshWindow() {
    return SweepRefreshWindow(LiveFacts().vcp);
}
bool NEXRADRayfrontUpdateDue() {
    return RayfrontDue(LiveFacts());
}
bool NEXRADTiltmergeUpdateDue() {
    return TiltmergeDue(LiveFacts());
}

// Takes one step of the shutdown; below 4 no shutdown is running and the call does nothing. The
// four workers (two loaders, two download threads) take it 4, 5, 6, 7, 8, and the last one resets.
// A failed exchange reloads s, so the check against 4 is made again; after success s still holds
// the old value, hence s + 1.
void AdvanceNEXRADLevel2Shutdown() {
    std::atomic_ref<uint8_t> state(NEXRADLevel2State);
    uint8_t s = state.load();
    do {
        if (s < 4)
            return;
    } while (!state.compare_exchange_weak(s, static_cast<uint8_t>(s + 1)));
    if (s + 1 >= 8)
        ResetNEXRADRadarState();
}

void ResetNEXRADRadarState() {
    SetLevel2State(0);
    NEXRADTiltmergeOn = false;
    NEXRADLevel2NewestTime = 0;
    Level2RenderSlots.CurrentPartialScan = false;
    NEXRADLevel2LiveVolumeNumber = -1;
    {
        std::lock_guard lock(NEXRADLevel2IndexLock);
        NEXRADLevel2DirIndex.clear();
        NEXRADLevel2AWSIndex.clear();
    }
    core::CallHook(Hooks.InitStormMotion);
    core::CallHook(Hooks.ClearSoundings);
    core::CallHook(Hooks.ClearStormCellStates);
    // Level III is reset along with Level II only when it is off or has finished stopping. In
    // states 1 to 3 it is still at work and keeps its data and status text.
    const uint8_t l3 = Level3State();
    if (l3 == 0 || l3 == 4) {
        core::CallHook(Hooks.ResetLevel3);
        FreeNEXRADLevel3RadialsRequest = true;
        SetLevel3State(0);
        SetLevel3StatusText("Awaiting activation (L3)...");
    }
    core::CallHook(Hooks.ResetLiveBeam);
    Level2RenderSlots.ResetRadialProjectionFlag = true;
    // No volume is held any more: the tilt tabs of the site left (a TDWR's, say) give way to the
    // starting list until the next site's volume lists its own.
    {
        std::lock_guard lock(NEXRADLevel2TiltsLock);
        NEXRADLevel2Tilts.clear();
        NEXRADTiltListText = NEXRADInitialTiltListText;
    }
    for (int k = 0; k < NEXRADL2ProductCount; ++k)
        SetNEXRADLevel2ProductProblem(k, {});
    if (core::AskHook(Hooks.RadarFrameExists, false)) {
        EnableFrameTimer(TFrameTimer::SweepUpdate);
        EnableFrameTimer(TFrameTimer::ApplyProdStatus);
        EnableFrameTimer(TFrameTimer::TiltUpdate);
    }
}

void FreeNEXRADTiltmergeData() {
    core::CallHook(Hooks.FreeTiltmergeData);
}

void ResetNEXRADRayfrontButton() {
    Level2RenderSlots.RayfrontMode = false;
    if (Hooks.ResetRayfrontButton)
        RunOnUIThread(Hooks.ResetRayfrontButton, false);
}

void DeactivateNEXRADLevel2() {
    // Set before any worker is stopped, because advances are ignored below 4 and a worker's step
    // would be lost.
    SetLevel2State(4);
    if (!core::AskHook(Hooks.BeamPredictionsRebuilding, false))
        core::CallHook(Hooks.ClearBeamPredictions);
    if (NEXRADActiveSite < 0)
        return;
    // Aborts the running transfers first, so that the waits below do not last as long as a
    // download.
    NEXRADLevel2NewestScanStatus.SetAbortion(true);
    NEXRADLevel2LastFullScanStatus.SetAbortion(true);
    NEXRADLevel2LoopVolumeStatus.SetAbortion(true);
    StopLoader(NEXRADLevel2Loader, 2500);
    nexrad_engine::Sleep(30);
    NEXRADActiveSite = -1;
    // The slots are emptied before the volumes that own the sweeps are freed further down, so the
    // renderer is not left with sweeps that are gone.
    Level2RenderSlots.Put(&TLevel2RenderSlots::DrawScan, nullptr);
    Level2RenderSlots.Put(&TLevel2RenderSlots::SecondaryDrawScan, nullptr);
    Level2RenderSlots.Put(&TLevel2RenderSlots::NewDrawScan, nullptr);
    Level2RenderSlots.Put(&TLevel2RenderSlots::NewSecondaryDrawScan, nullptr);
    if (const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot()); live && live->liveMode)
        live->ConvertToStaticArchive(false, true, false);
    ResetNEXRADRayfrontButton();
    StopLoader(NEXRADLevel2TertiaryLoader, 2900);
    FreeNEXRADTiltmergeData();
    for (const bool live : {true, false}) {
        // Takes the last two shutdown steps, one for each download thread. A working thread is
        // told to free its own volumes, since it may be using them; for an idle or absent one both
        // the freeing and the advance are done here.
        std::unique_lock lock(NEXRADThreadsLock);
        TNEXRADDownloadThread *thread = live ? NEXRADLiveDownloadThread : NEXRADArchiveDownloadThread;
        if (thread && thread->workingFlag) {
            thread->dataFree = true; // the thread frees its volumes and advances the state itself
        } else {
            lock.unlock();
            FreeNEXRADLevel2Volumes(live);
            AdvanceNEXRADLevel2Shutdown();
        }
    }
    RunOnUIThread(EnableNEXRADRadarFrameTimers, false);
}

void DeactivateNEXRADLevel3() {
    if (Level3State() == 0)
        return;
    // State 3 only asks for the stop. The StartNEXRADLevel3Download call below sees it, goes to 4
    // and resets, which brings the state to 0 before this method returns.
    SetLevel3State(3);
    core::CallHook(Hooks.RequestFreeLevel3NonRadialProducts);
    StartNEXRADLevel3Download(false);
    NEXRADActiveSite = -1;
}

void StartNEXRADLevel3Download(bool latestOnly) {
    if (Level3State() != 0)
        PushNEXRADLevel3GeneralStatusUpdate();
    core::CallHook(Hooks.StartLevel3Download, latestOnly);
    if (Level3State() == 3) {
        SetLevel3State(4);
        ResetNEXRADRadarState();
        if (core::AskHook(Hooks.Level3ProductLoadThreadExists, false))
            nexrad_engine::Sleep(500);
    }
}

namespace {
// Fetches the site's General Status Message into its cache and takes its pattern, SAILS and top
// elevation.
void FetchGeneralStatusMessage(const std::string &baseURL, const std::string &site) {
    const std::string folder = DataFolder + "Level3/p2gsm/" + site + "/";
    const std::string file = folder + "sn.last";
    try {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // A cache file that another user holds locked is neither replaced nor read; the values of
        // the last good message stay in place.
        if (!std::filesystem::exists(file) || IsFileUnlocked(file)) {
            DownloadFileIfModified(baseURL + "DS.p2gsm/SI." + core::LowerCaseAscii(site) + "/sn.last", file,
                                   "L3_DS.p2gsm_last");
            TNEXRADLevel3Message message;
            // A message that does not load or carries pattern 0 is dropped whole, so the labels
            // never show a mix of old and new values.
            if (LoadNEXRADLevel3File(file, message) && message.gsm_block.vcp != 0) {
                const TNEXRADLevel3GeneralStatusMessageBlock &g = message.gsm_block;
                NEXRADLevel3GSMTime = NowLocalTime();
                {
                    std::lock_guard lock(GSMLock);
                    GSMSite = site;
                }
                NEXRADLevel3GSMSAILS = g.supp_data.Bit(1);
                // The last cut of the list; cuts 21 to 23 keep their angles after the first twenty.
                NEXRADLevel3GSMTopElevation = static_cast<float>(g.CutAngle(g.CutCount())) / 10.0f;
                NEXRADLevel3GSMVCP = static_cast<uint8_t>(g.vcp);
                UpdateL3RadarUI();
            }
            ClearNEXRADLevel3Message(message);
        }
    } catch (...) {
    }
    // Reached after an exception too. If the mark stayed set, the due test in
    // PushNEXRADLevel3GeneralStatusUpdate would refuse the same site from then on.
    NEXRADLevel3GSMBusy = false;
}
} // namespace

void PushNEXRADLevel3GeneralStatusUpdate() {
    const std::string base = core::AskHook(Hooks.Level3BaseURL, std::string());
    if (base.empty() || !ProductsStatus.nexradOn)
        return;
    const std::string site = SelectedSiteID();
    const TDateTime now = NowLocalTime();
    // Held through the test and the updates, so two callers cannot both find the message due and
    // start two fetches.
    std::lock_guard lock(GSMLock);
    const bool due =
        site != GSMSite || (!NEXRADLevel3GSMBusy && (now - NEXRADLevel3GSMTime.load()) * core::SecondsPerDay >= 300);
    // Another site is fetched at once, even while a fetch is busy; the same site at most every 300
    // s. When nothing is due the labels are still redrawn from the cached values.
    if (!due) {
        UpdateL3RadarUI();
        return;
    }
    GSMSite = site;
    NEXRADLevel3GSMTime = now;
    NEXRADLevel3GSMBusy = true;
    // Base and site are captured by value, as the task outlives this call.
    GSMTask = platform::os::TTask::Create([base, site] { FetchGeneralStatusMessage(base, site); });
    GSMTask->Start();
}

void UpdateL3RadarUI() {
    if (ApplicationClosing || !Hooks.ShowLevel3Labels)
        return;
    TLevel3Labels labels;
    const float top = NEXRADLevel3GSMTopElevation;
    // A top cut below 19.5 degrees is shown as a lowered scan top: 12.5 gives "AVSET 12.5°"
    // highlighted, 19.5 the plain "AVSET".
    labels.AVSETHighlight = top < 19.5f;
    if (labels.AVSETHighlight) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "AVSET %.1f°", static_cast<double>(top));
        labels.AVSET = buf;
    } else {
        labels.AVSET = "AVSET";
    }
    labels.SAILS = NEXRADLevel3GSMSAILS;
    labels.VCP = "VCP: " + std::to_string(NEXRADLevel3GSMVCP.load());
    // The labels are copied into the call, which may run on the UI thread after this method has
    // returned.
    RunOnUIThread([labels] { Hooks.ShowLevel3Labels(labels); }, false);
}

void ApplyNEXRADRadarState() {
    std::lock_guard serial(ApplyStateLock);
    SetFPUDoublePrecision();
    ReapAbandonedThreads(false);
    const bool on = ProductsStatus.nexradOn;
    const bool level2 = ProductsStatus.nexradLevel2;
    const int site = Settings.nexradSiteIdx;

    // Switch off what is no longer wanted.
    if (NEXRADActiveSite >= 0 && Level2Running() && (!on || site != NEXRADActiveSite))
        DeactivateNEXRADLevel2();
    // Read after the Level II switch-off, whose reset can change it. Level III also goes off when
    // Level II is selected, as one of the two is active at a time.
    const uint8_t l3 = Level3State();
    if (NEXRADActiveSite >= 0 && (l3 == 1 || l3 == 2) && (!on || level2 || site != NEXRADActiveSite))
        DeactivateNEXRADLevel3();

    // Shutdown recovery: a live download thread that ended its pass before it saw the request.
    if (Level2State() >= 5) {
        bool idleLive;
        {
            std::lock_guard lock(NEXRADThreadsLock);
            idleLive = NEXRADLiveDownloadThread && !NEXRADLiveDownloadThread->workingFlag;
        }
        if (idleLive && LiveSlot()) {
            FreeNEXRADLevel2Volumes(true);
            AdvanceNEXRADLevel2Shutdown();
        }
        // With neither a live nor a previous volume held there is nothing left to free, so the
        // count need not reach 8.
        if (!LiveSlot() && !PreviousSlot())
            ResetNEXRADRadarState();
    }
    if (!on)
        return;

    const TDateTime nowLocal = NowLocalTime();
    const uint8_t product = ProductsStatus.nexradL2Product;
    // Product 7 needs a storm motion; it is retrieved again when more than a minute old, unless
    // the user set one. The absolute difference also catches a clock that was set back.
    if (!Settings.nexradStormMotionCustom && level2 && product == 7 &&
        std::fabs(nowLocal - core::AskHook(Hooks.StormMotionVectorUpdate, TDateTime(0))) > 1.0 / (24 * 60))
        core::CallHook(Hooks.StartStormMotionRetrieval, site);
    if (level2 && (product == 11 || product == 12) &&
        std::fabs(nowLocal - core::AskHook(Hooks.SoundingLastCheck, TDateTime(0))) > 45.0 / (24 * 60))
        core::CallHook(Hooks.RequestSounding);
    if (core::AskHook(Hooks.RadarFrameExists, false))
        EnableFrameTimer(TFrameTimer::SweepUpdate);

    // The live timeline fetches the newest Level III frames only; a loop started (the timeline
    // leaving live mode) asks for its frames at once, not at the listing's next update.
    const bool live = TimelineLive();
    // The exchange stands first so that it runs on each pass that gets here. Behind !live it would
    // be skipped in live mode, the flag would stay false, and the next loop start would go
    // unnoticed.
    const bool loopStarted = Level3TimelineWasLive.exchange(live) && !live;
    if (!level2) {
        const bool due = Level3State() == 0 || (nowLocal > core::AskHook(Hooks.Level3NextUpdate, TDateTime(0)) &&
                                                (nowLocal - NEXRADLevel3StatusTime.load()) * core::SecondsPerDay >= 20);
        if (due) {
            PushNEXRADLevel3GeneralStatusUpdate();
            NEXRADLevel3StatusTime = nowLocal;
            uint8_t inactive = 0;
            // Changes 0 to 1 only, so a refresh of a layer already in state 2 does not throw it
            // back.
            std::atomic_ref<uint8_t>(NEXRADLevel3State).compare_exchange_strong(inactive, 1);
            StartNEXRADLevel3Download(true);
        } else if (loopStarted && (Level3State() == 1 || Level3State() == 2)) {
            StartNEXRADLevel3Download(true);
        }
    }

    bool siteChanged = false;
    // A deactivation leaves NEXRADActiveSite at -1, so switching the same site on again also
    // counts as a site change and takes the start path below.
    if (site != NEXRADActiveSite) {
        NEXRADActiveSite = static_cast<int16_t>(site);
        Level2RenderSlots.ResetRadialProjectionFlag = true;
        core::CallHook(Hooks.ResetStormMotionVector);
        // A cell selected at the old site is no cell of this one: its info box goes now, not only
        // once the old site's downloads have stopped.
        core::CallHook(Hooks.ClearStormCellStates);
        RetryLevel2SourceAfterSiteChange();
        // The old site's newest sweep time is no time of the new site's.
        NEXRADLiveSweepTime = 0;
        siteChanged = true;
    }

    // The restart request is taken first and cleared whatever the other conditions say, so it
    // cannot trigger a second start later. Downloads start only from state 0; a pass that comes
    // this way ends here and leaves live refresh to a later one.
    if (NEXRADLevel2Restart.exchange(false) || siteChanged || !level2) {
        if (Level2State() == 0 && level2) {
            Level2RenderSlots.FreeRadarPaletteTextureFlag = true;
            if (!TimelineLive())
                core::CallHook(Hooks.StepTimelineToNewest);
            StartNEXRADLiveDownloadThread();
            StartNEXRADDownloadThread();
        }
        return;
    }
    if (Level2State() >= 5) {
        // In states 5 and up with no worker busy, no more advances will come, so the remaining
        // steps are skipped.
        if (AllLevel2WorkersIdle()) {
            SetLevel2State(8);
            ResetNEXRADRadarState();
        }
        return;
    }
    if (Level2State() < 4 && NEXRADLevel2LiveUpdateDue()) {
        // Stamped at the request, not at the answer: the age rules count from here, and otherwise
        // the next pass would find the volume due again while the download is still running.
        if (const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot()))
            live->lastUpdate = nowLocal;
        StartNEXRADLiveDownloadThread();
        const TNEXRADLevel2FactoryRef previous = FactoryOf(PreviousSlot());
        if (!previous)
            return;
        const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
        // Tells a volume not held or not parsed (nothing) from one parsed without radials (0); the
        // two are treated differently below.
        auto groups = [](const TNEXRADLevel2FactoryRef &f) -> std::optional<size_t> {
            if (!f)
                return std::nullopt;
            std::shared_lock lock(f->VolumeLock);
            if (!f->InternalVolume)
                return std::nullopt;
            return f->InternalVolume->messageGroups.size();
        };
        const auto previousGroups = groups(previous);
        const auto liveGroups = groups(live);
        // Fetches the previous volume as well when it was never parsed, or when it was last tried
        // over a minute ago and holds no more radials than the live one. With 3000 against 3200 it
        // is taken to be incomplete; with 6000 against 3200 it is left alone.
        if (!previousGroups ||
            ((nowLocal - previous->lastUpdate) > 1.0 / (24 * 60) && liveGroups && *previousGroups <= *liveGroups)) {
            previous->lastUpdate = nowLocal;
            StartNEXRADDownloadThread();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Engine end

void nexrad_engine::FreeEngine() {
    SetLevel2State(4); // no new work starts
    // Makes running Level II requests fail, so the waits below end soon; the second call with
    // false lifts this once the threads and volumes are gone.
    AbortDownloadsByPrefix("L2_", true);
    // While stopping, no request starts or replaces a thread object: a download pass that ends with
    // a loader request would otherwise free a loader waited for here, and start one that is freed
    // under the threads lock while it waits for that lock at its pass end.
    std::vector<TZRK4ProductLoaderThread *> threads;
    {
        std::lock_guard lock(NEXRADThreadsLock);
        Level2ThreadsStopping = true;
        for (TZRK4ProductLoaderThread *t : std::initializer_list<TZRK4ProductLoaderThread *>{
                 NEXRADLiveDownloadThread, NEXRADArchiveDownloadThread, NEXRADLevel2Loader, NEXRADLevel2TertiaryLoader})
            if (t) {
                t->dataFree = true;
                t->repeatFlag = false;
                threads.push_back(t);
            }
        if (NEXRADLevel2Loader)
            NEXRADLevel2Loader->abortFlag = true;
        if (NEXRADLevel2TertiaryLoader)
            NEXRADLevel2TertiaryLoader->abortFlag = true;
    }
    // Waited for without NEXRADThreadsLock, which each thread needs to end its pass.
    for (TZRK4ProductLoaderThread *t : threads)
        t->WaitFor();
    {
        std::lock_guard lock(NEXRADThreadsLock);
        NEXRADLiveDownloadThread = NEXRADArchiveDownloadThread = nullptr;
        NEXRADLevel2Loader = nullptr;
        NEXRADLevel2TertiaryLoader = nullptr;
    }
    for (TZRK4ProductLoaderThread *t : threads)
        delete t; // ended: nothing is waited for
    SetLevel3State(0);
    nexrad_overlays::FreeThread();
    nexrad_level3::FreeThreads();
    ReapAbandonedThreads(true);
    FreeStormMotionThreads();
    if (const auto task = SiteStatusTask())
        task->Wait();
    // The status task writes the message values that are cleared below, so it has to end first or
    // it could fill them again.
    if (const auto task = GeneralStatusTask())
        task->Wait();
    {
        // Only now are the volumes freed: the loaders and download threads that work on them have
        // been waited for and deleted.
        std::lock_guard lock(NEXRADLevel2VolumesLock);
        for (const auto &slot : NEXRADLevel2Volumes)
            FreeSlot(slot);
        FreeSlot(NEXRADLevel2LiveVolume);
        FreeSlot(NEXRADLevel2PreviousVolume);
        NEXRADLevel2Volumes.clear();
        NEXRADLevel2LiveVolume = NEXRADLevel2PreviousVolume = nullptr;
    }
    Level2RenderSlots.Init();
    AbortDownloadsByPrefix("L2_", false);
    {
        std::lock_guard lock(NEXRADLevel2IndexLock);
        NEXRADLevel2DirIndex.clear();
        NEXRADLevel2AWSIndex.clear();
        NEXRADLevel2AWSSite.clear();
        NEXRADLevel2BaseURL.clear();
    }
    NEXRADLevel2ActiveIndex = 0;
    NEXRADLevel2DirListNextTime = 0;
    NEXRADLevel2AWSListNextTime = 0;
    NEXRADLevel2AWSListStamp = 0;
    NEXRADLevel2LiveVolumeNumber = -1;
    {
        std::lock_guard lock(NEXRADLevel2TiltsLock);
        NEXRADLevel2Tilts.clear();
    }
    NEXRADTiltIndex = -1;
    NEXRADLiveSweepTime = 0;
    NEXRADLevel2SAILSActive = false;
    NEXRADLevel2AVSETActive = false;
    NEXRADTiltmergeSweep = nullptr;
    FreeTiltmergeData();
    NEXRADActiveSite = -1;
    SetLevel2State(0);
    SetLevel3State(0);
    NEXRADLevel2Restart = false;
    NEXRADTiltmergeOn = false;
    NEXRADLevel2NewestTime = 0;
    NEXRADLevel2LiveCheckStamp = 0;
    NEXRADLevel3StatusTime = 0;
    FreeNEXRADLevel3RadialsRequest = false;
    FreeNEXRADLevel3NonRadialRequest = false;
    SetLevel3StatusText("Awaiting activation (L3)...");
    NEXRADSiteStatusIdx = -1;
    NEXRADSiteStatusLastCheck = 0;
    {
        std::lock_guard lock(GSMLock);
        GSMSite.clear();
        GSMTask = nullptr;
    }
    NEXRADLevel3GSMTime = 0;
    NEXRADLevel3GSMSAILS = false;
    NEXRADLevel3GSMTopElevation = 0;
    NEXRADLevel3GSMVCP = 0;
    NEXRADLevel3GSMBusy = false;
    // Requests are accepted again as the very last step, when no leftover state of the old run can
    // reach a new thread.
    std::lock_guard lock(NEXRADThreadsLock);
    Level2ThreadsStopping = false;
}
