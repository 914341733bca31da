// The tropical systems updater: decides when the storm index, the decks, the cone archives, the
// reconnaissance bulletin and the outlook archive are fetched again, keeps them under Tropical/ in
// the data folder, and empties what a newly arrived file makes stale before the loader runs.
#include "hazards/tropical_products.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "platform/os/thread_pool.h"

#include <filesystem>

std::atomic<TDateTime> TropicalHDOBLastAttempt{0};
std::atomic<TDateTime> TropicalGTWOLastAttempt{0};

namespace {

namespace fs = std::filesystem;

constexpr double MinutesPerDay = 1440;
constexpr uint64_t MinIndexBytes = 10; // a shorter answer is no index

double MinutesSince(TDateTime t) {
    return (core::ProductClock.NowLocal() - t) * MinutesPerDay;
}

bool FileMissing(const std::string &file) {
    std::error_code ec;
    return !fs::is_regular_file(file, ec);
}

// Missing, or last written more than the given minutes ago.
bool FileOlderThan(const std::string &file, double minutes) {
    return FileMissing(file) || MinutesSince(FileLastWriteTime(file)) > minutes;
}

// Missing, or the last attempt more than 2 minutes ago.
bool AttemptDue(const std::string &file, TDateTime lastAttempt) {
    return FileMissing(file) || MinutesSince(lastAttempt) > 2;
}

std::string Host(const TSharedText &host) {
    return net::ServiceHostBase(host.load());
}

// Why the last index download failed, as the frame's list says it; empty after an answer.
std::mutex StormIndexFailureLock;
std::string StormIndexFailure;

void SetStormIndexFailure(const std::string &text) {
    std::lock_guard guard(StormIndexFailureLock);
    StormIndexFailure = text;
}

// The host whose copy the index holds: its [ServiceHosts] key and the index's address there.
std::mutex IndexSourceLock;
std::string IndexSourceKey, IndexSourceAddress;

void SetIndexSource(const std::string &key, const std::string &address) {
    std::lock_guard guard(IndexSourceLock);
    IndexSourceKey = key;
    IndexSourceAddress = address;
}

// "host (status)" for a failed exchange, empty for an answer.
std::string Failure(const std::string &host, const std::string &why) {
    return why.empty() ? std::string() : host + " (" + why + ")";
}

// The synchronized steps run on the UI thread while the updater waits; none is made once the
// program closes, since the UI thread may then be joining this thread.
void Synchronize(const std::function<void()> &fn) {
    if (ApplicationClosing)
        return;
    const auto &run = TropicalUIHooks().RunOnUIThread;
    if (run)
        run(fn);
    else
        fn();
}

void ReadIndexAndForgetWindFields() {
    ParseStormIndex();
    TropicalWindRadiiObjects.FreeRenderObjects();
}

class TActiveTropicalSystemsUpdater : public TZRK4ProductLoaderThread {
protected:
    void Execute() override;
};

std::mutex UpdaterLock; // guards SystemsUpdater
TActiveTropicalSystemsUpdater *SystemsUpdater = nullptr;

void TActiveTropicalSystemsUpdater::Execute() {
    platform::os::SetCurrentThreadName("ActiveTropicalSystemsLoaderThread");
    if (TropicalStormIndexBusy.exchange(true))
        return;
    {
        std::error_code ec;
        fs::create_directories(DataFolder + "Tropical", ec);
    }
    try {
        DownloadStormIndex();
    } catch (...) {
        TropicalStormIndexBusy = false;
        throw;
    }
    TropicalStormIndexBusy = false;
    Synchronize(ReadIndexAndForgetWindFields);
    Synchronize(RefreshTropicalFrameList);

    const std::string folder = DataFolder + "Tropical/";
    const auto systems = TropicalSystems.Snapshot();
    for (size_t i = 0; i < systems->size() && !ApplicationClosing; ++i) {
        const TTropicalSystem &system = (*systems)[i];
        // Another centre's system has no files here: nothing is asked for it, least of all another
        // basin's storm of the same number.
        if (!TropicalSystemHasNHCProducts(system))
            continue;
        const std::string id = ATCFStormID(system);
        const std::string atcf = Host(Configuration.serviceHosts.NHCFTP);
        const std::string bDeck = TropicalBDeckFile(system);
        if (FileOlderThan(bDeck, 5) && DownloadTropicalFile(atcf + "/atcf/btk/b" + id + ".dat", bDeck))
            TropicalBestTrackObjects.FreeRenderObjects();
        const std::string aDeck = TropicalADeckFile(system);
        if (AttemptDue(aDeck, system.SData.ADeckLastUpdate)) {
            const TDateTime now = core::ProductClock.NowLocal();
            ChangeTropicalSystemSData(TropicalStormKey(system),
                                      [now](TTropicalSystemSupplementalData &d) { d.ADeckLastUpdate = now; });
            if (DownloadFileIfModified(atcf + "/atcf/aid_public/a" + id + ".dat.gz", aDeck)) {
                TropicalForecastTrackObjects.FreeRenderObjects();
                TropicalForecastRadiiObjects.FreeRenderObjects();
                TropicalModelTrackBytes = 0;
            }
        }
        const std::string cone = NHCConeArchive(system);
        if (AttemptDue(cone, system.SData.NHC5DayLastUpdate)) {
            const TDateTime now = core::ProductClock.NowLocal();
            ChangeTropicalSystemSData(TropicalStormKey(system),
                                      [now](TTropicalSystemSupplementalData &d) { d.NHC5DayLastUpdate = now; });
            if (DownloadFileIfModified(
                    Host(Configuration.serviceHosts.NHC) + "/gis/forecast/archive/" + id + "_5day_latest.zip", cone)) {
                DeleteFolder(folder + "5day_" + id);
                NHCConeObjects.FreeRenderObjects();
                NHCWatchWarningObjects.FreeRenderObjects();
            }
        }
    }
    StartTropicalProductsLoader();

    const std::string hdob = folder + "HDOB";
    if (AttemptDue(hdob, TropicalHDOBLastAttempt)) {
        TropicalHDOBLastAttempt = core::ProductClock.NowLocal();
        if (DownloadFileIfModified(Host(Configuration.serviceHosts.NWSGateway) + "/data/raw/ur/urnt15.knhc..txt", hdob))
            HDOBRecords.Clear();
    }
    const std::string outlook = GTWOArchive();
    if (AttemptDue(outlook, TropicalGTWOLastAttempt)) {
        TropicalGTWOLastAttempt = core::ProductClock.NowLocal();
        if (DownloadFileIfModified(Host(Configuration.serviceHosts.NHC) + "/xgtwo/gtwo_shapefiles.zip", outlook)) {
            DeleteFolder(folder + "GTwo");
            GTWOObjects.FreeRenderObjects();
        }
    }
    if (ProductsStatus.tropicalReconDataOn || ProductsStatus.tropicalFormationProbsOn)
        StartTropicalProductsLoader();
    core::ProductClock.Sleep(1000);
}

} // namespace

TTropicalUIHooks &TropicalUIHooks() {
    static TTropicalUIHooks hooks;
    return hooks;
}

void UpdateTropicalSystems() {
    TropicalSystemsLastUpdate = core::ProductClock.NowLocal();
    const std::string index = TropicalStormIndexFile();
    if (!FileMissing(index) && !IsFileUnlocked(index)) {
        StartTropicalProductsLoader();
        RefreshTropicalFrameList();
        return;
    }
    if (!FileMissing(index) && MinutesSince(FileLastWriteTime(index)) < 2) {
        ReadIndexAndForgetWindFields();
        StartTropicalProductsLoader();
        RefreshTropicalFrameList();
        return;
    }
    StartTropicalSystemsUpdater();
}

void StartTropicalSystemsUpdater() {
    std::lock_guard guard(UpdaterLock);
    if (SystemsUpdater && !SystemsUpdater->Finished())
        return;
    if (SystemsUpdater) {
        SystemsUpdater->WaitFor();
        delete SystemsUpdater;
    }
    SystemsUpdater = new TActiveTropicalSystemsUpdater;
    SystemsUpdater->Start();
}

void DownloadStormIndex() {
    const std::string index = TropicalStormIndexFile();
    if (GetFileSizeOrZero(index) > 0 && MinutesSince(FileLastWriteTime(index)) < 2)
        return;
    // Each address keeps its own copy: a conditional request asks an address about the copy it
    // gave, so the fallback is never sent the date of the main answer.
    const std::string atcfHost = Host(Configuration.serviceHosts.NHCFTP);
    const std::string staticHost = Host(Configuration.serviceHosts.StaticData);
    const std::string main = index + ".0", fallback = index + ".1";
    const std::string mainURL = atcfHost + "/atcf/com/tcvitals", fallbackURL = staticHost + "/tcvitals";
    DownloadFileIfModified(mainURL, main, "Tropical_StormIndex0");
    std::string failure = Failure(atcfHost, net::LastExchangeFailure());
    std::string source = main;
    if (static_cast<uint64_t>(GetFileSizeOrZero(main)) < MinIndexBytes) {
        DownloadFileIfModified(fallbackURL, fallback, "Tropical_StormIndex1");
        const std::string second = Failure(staticHost, net::LastExchangeFailure());
        failure = failure.empty() || second.empty() ? std::string() : failure + ", " + second;
        if (GetFileSizeOrZero(fallback) > 0)
            source = fallback;
    }
    SetStormIndexFailure(failure.empty() ? std::string() : "Storm index could not be fetched: " + failure);
    if (FileMissing(source))
        return;
    if (source == main)
        SetIndexSource("NHCFTP", mainURL);
    else
        SetIndexSource("StaticData", fallbackURL);
    // The index takes the chosen copy with its date, as if it had come straight to it.
    std::error_code ec;
    fs::copy_file(source, index + ".part", fs::copy_options::overwrite_existing, ec);
    if (ec)
        return;
    fs::last_write_time(index + ".part", fs::last_write_time(source, ec), ec);
    fs::rename(index + ".part", index, ec);
}

void NoteActiveSystemsShown() {
    std::optional<net::TLoaderShown> shown;
    TDateTime since = 0;
    std::string error;
    const std::string atcfHost = Host(Configuration.serviceHosts.NHCFTP);
    const bool on = ProductsStatus.tropicalSystemsOn;
    {
        std::lock_guard guard(IndexSourceLock);
        if (on && !IndexSourceKey.empty() && !FileMissing(TropicalStormIndexFile()))
            shown = net::TLoaderShown{"Active Systems", IndexSourceKey, IndexSourceAddress};
    }
    if (shown) {
        // The index is as new as its newest storm report; an index of no storms, as its copy.
        const auto systems = TropicalSystems.Snapshot();
        for (const TTropicalSystem &system : *systems)
            shown->DataTime = std::max(shown->DataTime, system.ReportTime);
        if (shown->DataTime == 0)
            shown->DataTime = net::FileLastWriteTimeUTC(TropicalStormIndexFile());
    }
    net::SetLoaderShown("TropicalIndexShown", shown);
    // Nothing came yet while the ATCF host fails.
    const bool waiting = on && !shown && !atcfHost.empty() && net::HostFailing(atcfHost, since, error);
    net::SetLoaderWait("TropicalIndexWait",
                       waiting ? std::optional(net::TLoaderWait{"Active Systems", "NHCFTP", net::URLOrigin(atcfHost)})
                               : std::nullopt);
}

std::string TropicalStormIndexFailure() {
    std::lock_guard guard(StormIndexFailureLock);
    return StormIndexFailure;
}

bool DownloadTropicalFile(const std::string &url, const std::string &fileName) {
    return DownloadFileIfModified(url, fileName, "Tropical_" + fs::path(fileName).filename().string());
}

void RefreshTropicalFrameList() {
    if (const auto &update = TropicalUIHooks().UpdateActiveList)
        update();
}

void WaitForTropicalThreads() {
    {
        std::lock_guard guard(UpdaterLock);
        if (SystemsUpdater)
            SystemsUpdater->WaitFor();
    }
    WaitForTropicalProductsLoader();
}
