// The marine loader: the NDBC files the shown parameter needs, their caches read into the
// double-buffered observation sets, and the renderer's adoption of a filled set.
#include "observations/marine_products.h"

#include "core/globals_time.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "render/render_timeline.h"

#include <cmath>
#include <cstdio>
#include <mutex>

std::array<TNDBCStdMetObservationArray, 2> StdMetBuffers;
std::atomic<TNDBCStdMetObservationArray *> StdMetRenderSet{nullptr};
std::atomic<TNDBCStdMetObservationArray *> StdMetWorkSet{nullptr};
std::atomic<bool> StdMetBusy{false}, StdMetReady{false};
std::array<TNDBCContinuousWindObservationArray, 2> ContWindBuffers;
std::atomic<TNDBCContinuousWindObservationArray *> ContWindRenderSet{nullptr};
std::atomic<TNDBCContinuousWindObservationArray *> ContWindWorkSet{nullptr};
std::atomic<bool> ContWindBusy{false}, ContWindReady{false};
std::array<TNDBCSHIPObservationArray, 2> ShipBuffers;
std::atomic<TNDBCSHIPObservationArray *> ShipRenderSet{nullptr};
std::atomic<TNDBCSHIPObservationArray *> ShipWorkSet{nullptr};
std::atomic<bool> ShipBusy{false}, ShipReady{false};
std::atomic<bool> MarineDataLoaded{false};
std::atomic<bool> MarineRecomputeRequested{false};

namespace {

// One kind's buffers and flags. The work buffer is chosen, and the render pointer moved, under the
// kind's lock: otherwise an adoption that took the ready flag just before the loader cleared it could
// point the renderer at the buffer the loader is about to refill.
template <class Array> struct TObservationSet {
    std::array<Array, 2> &buffers;
    std::atomic<Array *> &render;
    std::atomic<Array *> &work;
    std::atomic<bool> &busy;
    std::atomic<bool> &ready;
    std::mutex &lock;

    // The cache records of the files, in list order, into the buffer that is not rendered.
    void Reload(const std::vector<TMarineFilePair> &files) {
        Array *target = nullptr;
        {
            std::lock_guard guard(lock);
            ready = false;
            target = render.load() == &buffers[1] ? &buffers[0] : &buffers[1];
            work = target;
        }
        target->clear();
        using T = typename Array::value_type;
        for (const TMarineFilePair &f : files) {
            const std::vector<T> records = marine::ReadCache<T>(f.local + ".parsed");
            target->insert(target->end(), records.begin(), records.end());
        }
        ready = true;
        MarineDataLoaded = true;
    }
    bool NeedsReload(bool forced, bool downloaded) const {
        const Array *shown = render.load();
        return forced || downloaded || !shown || shown->empty();
    }
    bool Adopt() {
        std::lock_guard guard(lock);
        if (!ready || busy)
            return false;
        ready = false;
        render = work.load();
        return true;
    }
    void Hold() {
        WaitForFlagClear(busy, 400);
        std::lock_guard guard(lock);
        busy = true;
    }
    void Reset() {
        std::lock_guard guard(lock);
        for (Array &b : buffers)
            b.clear();
        render = nullptr;
        work = nullptr;
        busy = false;
        ready = false;
    }
};

std::mutex stdMetLock, contWindLock, shipLock;
TObservationSet<TNDBCStdMetObservationArray> StdMetSet{StdMetBuffers, StdMetRenderSet, StdMetWorkSet,
                                                       StdMetBusy,    StdMetReady,     stdMetLock};
TObservationSet<TNDBCContinuousWindObservationArray> ContWindSet{ContWindBuffers, ContWindRenderSet, ContWindWorkSet,
                                                                 ContWindBusy,    ContWindReady,     contWindLock};
TObservationSet<TNDBCSHIPObservationArray> ShipSet{ShipBuffers, ShipRenderSet, ShipWorkSet,
                                                   ShipBusy,    ShipReady,     shipLock};

TMarineFilePair Pair(const std::string &source, const std::string &localName) {
    return {source, marine::TextFolder() + localName};
}

std::string TwoDigits(int h) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", h);
    return text;
}

double Milliseconds(TDateTime from, TDateTime to) {
    return (to - from) * core::MillisecondsPerDay;
}

// The parser's work: 100 ms, then 80 ms steps while it runs, at most about 6 s.
void WaitForParser() {
    if (!marine::NDBCParserRunning())
        return;
    core::ProductClock.Sleep(100);
    if (!marine::NDBCParserRunning())
        return;
    const TDateTime start = core::ProductClock.NowUTC();
    while (marine::NDBCParserRunning() && !ApplicationClosing &&
           Milliseconds(start, core::ProductClock.NowUTC()) <= 6000)
        core::ProductClock.Sleep(80);
}

} // namespace

namespace marine {

std::vector<TMarineFilePair> BuoyFileList(TDateTime nowUTC, bool liveTimeline, int obsIdx, float loopLength) {
    const TMarineFilePair latest = Pair("/data/latest_obs/latest_obs.txt", "BuoyLatest.stdmet");
    if (liveTimeline && obsIdx >= 2)
        return {latest};
    int n = 2;
    if (!liveTimeline && loopLength > 1)
        n = static_cast<int>(std::trunc(loopLength)) + 2;
    const int hour = core::DecodeDateTime(nowUTC).Hour;
    std::vector<TMarineFilePair> files;
    for (int k = 0; k < n; ++k) {
        const int h = ((hour - k) % 24 + 24) % 24;
        if (obsIdx >= 2)
            files.push_back(k == 0 ? latest
                                   : Pair("/data/hourly2/hour_" + TwoDigits(h) + ".txt",
                                          "BuoyHour" + std::to_string(h) + ".stdmet"));
        else
            files.push_back(
                Pair("/data/hourly2/hour_" + TwoDigits(h) + ".cwind", "BuoyHour" + std::to_string(h) + ".cwind"));
    }
    return files;
}

TMarineFilePair ShipFile() {
    return Pair("/data/realtime2/ship_obs.txt", "SHIPS.stdmet");
}

TZRK4ProductLoaderThread *CreateMarineObservationsLoader() {
    return new TMarineObservationsLoaderThread();
}

void FillProductHooks(core::TProductHooks &hooks) {
    hooks.CreateMarineObservationsLoader = CreateMarineObservationsLoader;
    hooks.ReloadMarineObservations = ReloadMarineObservations;
}

void ResetMarineObservationSets() {
    StdMetSet.Reset();
    ContWindSet.Reset();
    ShipSet.Reset();
    MarineDataLoaded = false;
    MarineRecomputeRequested = false;
}

void HoldRenderSet(TMarineSetKind kind) {
    switch (kind) {
    case mskStdMet:
        return StdMetSet.Hold();
    case mskContWind:
        return ContWindSet.Hold();
    case mskShip:
        return ShipSet.Hold();
    }
}

void ReleaseRenderSet(TMarineSetKind kind) {
    (kind == mskStdMet ? StdMetBusy : kind == mskContWind ? ContWindBusy : ShipBusy) = false;
}

} // namespace marine

namespace marine {

bool DownloadNDBCFileIfDue(const std::string &url, const std::string &local, const std::string &trackingID,
                           bool NotFoundIsAnAnswer) {
    if (!IsResourceUpdateDue(url, 5))
        return false;
    try {
        const bool fresh = DownloadFileIfModified(url, local, trackingID);
        const std::string failure = net::LastExchangeFailure();
        if (!fresh && !failure.empty() && !(NotFoundIsAnAnswer && failure.rfind("HTTP 404", 0) == 0))
            ResourceUpdateFailed(url);
        return fresh;
    } catch (const core::EFileError &) {
        // The file and its cache from before stay in use; the next pass tries again.
        ResourceUpdateFailed(url);
        return false;
    }
}

} // namespace marine

bool DownloadMarineFileIfStale(const TMarineFilePair &pair, const std::string &trackingID) {
    return marine::DownloadNDBCFileIfDue(marine::NDBCHostBase() + pair.source, pair.local, trackingID);
}

void TMarineObservationsLoaderThread::Pass() {
    ++passCount;
    // A reload asked for while this pass runs belongs to the next pass.
    const bool forced = loopReload.exchange(false);
    const TZRK4TimelineProductsStatus &ps = ProductsStatus;
    const bool buoysOn = ps.marineBuoyObsOn, shipsOn = ps.marineShipObsOn;
    if (buoysOn || shipsOn) {
        const int obsIdx = ps.marineObsIdx;
        const bool live = TimelineLiveMode;
        marine::RefreshStationTypes();
        // NDBC's list of active stations, kept for the next start, names the stations started since
        // the installed index and where each one is now: it is fetched whenever buoys are shown, not
        // only while their site markers are.
        if (buoysOn)
            marine::StartDeadBuoyHiderIfDue();
        std::vector<TMarineFilePair> files;
        bool stdMetDownloaded = false, contWindDownloaded = false, shipDownloaded = false;
        if (buoysOn) {
            files = marine::BuoyFileList(core::ProductClock.NowUTC(), live, obsIdx, ps.loopLength);
            for (const TMarineFilePair &f : files) {
                if (ApplicationClosing)
                    return;
                if (DownloadMarineFileIfStale(f, "NDBC_" + TextAfterLastDelimiter(f.local, "/"))) {
                    QueueNDBCTextFile(f.local);
                    (obsIdx >= 2 ? stdMetDownloaded : contWindDownloaded) = true;
                }
            }
        }
        const TMarineFilePair ships = marine::ShipFile();
        if (shipsOn && !ApplicationClosing && DownloadMarineFileIfStale(ships, "NDBC_ShipObs")) {
            QueueNDBCTextFile(ships.local);
            shipDownloaded = true;
        }
        WaitForParser();
        if (obsIdx < 2) {
            if (ContWindSet.NeedsReload(forced, contWindDownloaded))
                ContWindSet.Reload(files);
        } else if (StdMetSet.NeedsReload(forced, stdMetDownloaded)) {
            StdMetSet.Reload(files);
        }
        if (shipsOn && ShipSet.NeedsReload(forced, shipDownloaded))
            ShipSet.Reload({ships});
    }
    // The time window may have moved although no set changed.
    if (!MarineDataLoaded)
        MarineRecomputeRequested = true;
    MarineObservationsLastUpdate = core::ProductClock.NowLocal();
}

void TMarineObservationsLoaderThread::Execute() {
    RunPasses(
        "MarineObsLoaderThread", [this] { Pass(); }, core::TSchedulerStamp{});
}

void ReloadMarineObservations(bool loopReload) {
    core::MarineObservationsLoader.Request(false, [loopReload](TZRK4ProductLoaderThread &loader) {
        // A pending reload of every set is never taken back by a plain request.
        if (loopReload)
            static_cast<TMarineObservationsLoaderThread &>(loader).loopReload = true;
    });
}

bool AdoptMarineObservationSets() {
    bool adopted = StdMetSet.Adopt();
    adopted = ContWindSet.Adopt() || adopted;
    adopted = ShipSet.Adopt() || adopted;
    if (adopted && MarineDataLoaded.exchange(false))
        MarineRecomputeRequested = true;
    return adopted;
}
