// The warnings and severe watches loaders.
#include "hazards/nws_loaders.h"
#include "hazards/nws_watches.h"

#include "core/globals_files.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace nws {

std::unique_ptr<THourlyWarningFileList> HourlyWarningFiles;

namespace {

// Whole hours since 1899-12-30, the key of an hourly file.
int64_t HourKey(TDateTime t) {
    return std::llround(t * 24.0);
}

// Scheme and host of a configured host, secure unless the setting names a scheme; empty stays empty.
std::string HostBase(const std::string &host) {
    if (host.empty())
        return {};
    std::string base = host.find("://") == std::string::npos ? "https://" + host : host;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string TextFolder() {
    const TWarningServices &services = WarningServices();
    return (services.dataFolder ? services.dataFolder() : DataFolder) + "Text/";
}

bool SetsEmpty(const TObjectSetHandOver &kind) {
    return core::AskHook(kind.BothSetsEmpty, true);
}
bool Building(const TObjectSetHandOver &kind) {
    return core::AskHook(kind.Building, false);
}
bool Ready(const TObjectSetHandOver &kind) {
    return core::AskHook(kind.Ready, false);
}

// Nothing waits to be adopted when neither set holds objects.
void ClearStaleReady(const TObjectSetHandOver &kind) {
    if (SetsEmpty(kind))
        core::CallHook(kind.ClearReady);
}

// Builds into the set the renderer does not draw: the second when it draws the first, else the first.
void BuildIntoFreeSet(const TObjectSetHandOver &kind) {
    const int drawn = core::AskHook(kind.DrawnSet, 0);
    core::CallHook(kind.Build, drawn == 0 ? 1 : 0);
}

std::mutex ReceiptLock;
TProductReceipt Receipts[2]; // warnings, watches

void StoreReceipt(int which, TProductReceipt receipt) {
    receipt.passed = true;
    std::lock_guard guard(ReceiptLock);
    Receipts[which] = std::move(receipt);
}

// Update, and Parse when new text came; True then.
bool RefreshFile(TNWSTextAdvisoryFile &file) {
    if (!file.Update())
        return false;
    file.Parse();
    return true;
}

} // namespace

TProductReceipt WarningsReceipt() {
    std::lock_guard guard(ReceiptLock);
    return Receipts[0];
}

TProductReceipt WatchesReceipt() {
    std::lock_guard guard(ReceiptLock);
    return Receipts[1];
}

std::string EmptyListText(const TProductReceipt &receipt, const std::string &what) {
    if (!receipt.passed)
        return "Loading " + what + (receipt.source.empty() ? std::string("...") : " from " + receipt.source + "...");
    if (!receipt.received)
        return "No " + what + " received: " + (receipt.failure.empty() ? std::string("no data") : receipt.failure) +
               (receipt.source.empty() ? std::string() : " (" + receipt.source + ")");
    return "No " + what + " in effect.";
}

TLoaderLayerHooks &LoaderLayerHooks() {
    static TLoaderLayerHooks hooks;
    return hooks;
}

std::vector<const TNWSTextAdvisoryFile *> HourlyWarningFileObjects() {
    std::vector<const TNWSTextAdvisoryFile *> files;
    if (HourlyWarningFiles)
        for (const auto &file : *HourlyWarningFiles)
            files.push_back(file.get());
    return files;
}

void FreeHourlyWarningFiles() {
    HourlyWarningFiles.reset();
}

TDateTime HourOf(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    return core::EncodeDateTime(p.Year, p.Month, p.Day, p.Hour);
}

bool UpdateHourlyWarningFileList(TDateTime hour) {
    const bool firstRun = !HourlyWarningFiles;
    if (firstRun)
        HourlyWarningFiles = std::make_unique<THourlyWarningFileList>();
    THourlyWarningFileList &files = *HourlyWarningFiles;
    const int64_t newest = HourKey(hour);
    for (int64_t key = newest - (HourlyWarningFileCount - 1); key <= newest; ++key) {
        const bool held =
            std::any_of(files.begin(), files.end(), [&](const auto &f) { return HourKey(f->fTime) == key; });
        if (!held)
            files.push_back(std::make_unique<TNWSTextAdvisoryFile>(static_cast<double>(key) / 24.0));
    }
    std::erase_if(files, [&](const auto &f) { return HourKey(f->fTime) < newest - (HourlyWarningFileCount - 1); });
    return firstRun;
}

std::string WatchBundleURL() {
    return HostBase(GetWarningSourceSettings().staticDataHost) + std::string(WatchBundlePath);
}

std::string WatchCacheFile() {
    return TextFolder() + "WATCH.DAT";
}
std::string WatchTextFile() {
    return TextFolder() + "WATCH.TXT";
}

bool ReplaceWatchText(std::string_view bundle, const std::string &textFile, uint64_t maxBytes) {
    std::string text;
    if (!core::InflateBytes(bundle, text, maxBytes))
        return false;
    try {
        core::WriteFileAtomically(textFile, text);
    } catch (const core::EFileError &) {
        return false;
    }
    return true;
}

void RefreshWatchBundle() {
    const std::string url = WatchBundleURL();
    if (core::SecondsBetween(core::ProductClock.NowLocal(), GetResourceUpdateTime(url)) <= WatchBundleCheckSeconds)
        return;
    StampResourceUpdateCheck(url);
    std::error_code ec;
    std::filesystem::create_directories(TextFolder(), ec);
    std::stringstream bundle;
    std::string failure;
    try {
        DownloadIfModifiedToStream(url, WatchCacheFile(), &bundle, WatchBundleTrackingID, {}, true);
        failure = net::LastExchangeFailure();
        ReplaceWatchText(std::move(bundle).str(), WatchTextFile());
    } catch (const core::EFileError &e) {
        // The cache could not be replaced; the text stays as it was.
        failure = e.what();
    }
    const bool received = std::filesystem::file_size(WatchTextFile(), ec) > 0 && !ec;
    StoreReceipt(1, {true, received, url, failure});
    // The watches shown are those of the last bundle kept, as old as the host's copy of it.
    std::optional<net::TLoaderShown> shown;
    if (received) {
        shown = net::TLoaderShown{"Severe Watches", "StaticData", url};
        if (std::filesystem::is_regular_file(WatchCacheFile(), ec))
            shown->DataTime = net::FileLastWriteTimeUTC(WatchCacheFile());
    }
    net::SetLoaderShown(WatchesShownId, shown);
    // Nothing came yet while the host fails (no answer, or a server error).
    TDateTime since = 0;
    std::string error;
    net::SetLoaderWait(WatchesShownId + std::string("Wait"),
                       !received && net::HostFailing(url, since, error)
                           ? std::optional(net::TLoaderWait{"Severe Watches", "StaticData", net::URLOrigin(url)})
                           : std::nullopt);
}

void ClearWatchesStatus() {
    net::SetLoaderShown(WatchesShownId, std::nullopt);
    net::SetLoaderWait(WatchesShownId + std::string("Wait"), std::nullopt);
}

void NoteWarningsShown(const THourlyWarningFileList &files) {
    // The warnings shown are those of the hourly files read; the newest bulletin among them dates them.
    TDateTime newest = 0;
    bool received = false;
    for (const auto &file : files) {
        received = received || file->parsedFileSize > 0;
        if (!file->Tokens.empty())
            newest = std::max(newest, file->Tokens.back().msgTimeStamp);
    }
    // The loader runs while every kind is off; nothing is shown then, and nothing said.
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    const bool on = p.TOROn || p.SVROn || p.FFOn || p.SMOn || p.SQOn || p.SWSOn || p.EWWOn;
    received = received && on;
    const std::string address = files.empty() ? std::string() : net::URLOrigin(files.back()->remotePath);
    TDateTime since = 0;
    std::string error;
    // The hourly files lie in one folder of the host.
    net::SetLoaderShown(WarningsShownId,
                        received ? std::optional(net::TLoaderShown{"Warnings", "StaticData",
                                                                   net::URLFolder(files.back()->remotePath), newest})
                                 : std::nullopt);
    net::SetLoaderWait(WarningsShownId + std::string("Wait"),
                       on && !received && !address.empty() && net::HostFailing(address, since, error)
                           ? std::optional(net::TLoaderWait{"Warnings", "StaticData", address})
                           : std::nullopt);
}

std::string WarningsPushURL() {
    const std::string base = HostBase(Configuration.serviceHosts.WarningsPush);
    return base.empty() ? std::string() : base + "/warnings/push/events";
}

TZRK4ProductLoaderThread *CreateNWSWarningsLoader() {
    return new TNWSWarningsLoaderThread();
}
TZRK4ProductLoaderThread *CreateNWSSevereWatchesLoader() {
    return new TNWSSevereWatchesLoaderThread();
}

void RegisterNWSLoaders(core::TProductHooks &hooks) {
    hooks.CreateNWSWarningsLoader = CreateNWSWarningsLoader;
    hooks.CreateNWSSevereWatchesLoader = CreateNWSSevereWatchesLoader;
    hooks.SetWarningsInstantReload = [](TZRK4ProductLoaderThread &loader, bool instantReload) {
        if (auto *warnings = dynamic_cast<TNWSWarningsLoaderThread *>(&loader))
            warnings->instantReload = instantReload;
    };
    hooks.SevereWatchCount = SevereWatchCount;
    WarningSources().hourlyFiles = HourlyWarningFileObjects;
    InstallPushedProductParser();
    InstallWatchParsers(LoaderLayerHooks());
}

} // namespace nws

// ---------------------------------------------------------------------------------------------
// Warnings loader

void TNWSWarningsLoaderThread::Pass() {
    nws::TLoaderLayerHooks &layers = nws::LoaderLayerHooks();
    if (instantReload.exchange(false)) {
        BuildWarnings();
    } else {
        if (!WarningsPushClient) {
            const std::string url = nws::WarningsPushURL();
            if (!url.empty())
                WarningsPushClient = std::make_unique<TZRK4SSEClient>(url, OnWarningsPushData);
        }
        const bool firstRun = nws::UpdateHourlyWarningFileList(nws::HourOf(nws::WarningNowUTC()));
        nws::THourlyWarningFileList &files = *nws::HourlyWarningFiles;
        const int count = static_cast<int>(files.size());
        std::atomic<bool> newData{false};
        if (count > 0 && firstRun) {
            platform::os::TSemaphore &gate =
                platform::os::NamedSemaphore(nws::WarningDownloadSemaphoreName, nws::MaxParallelWarningDownloads);
            platform::os::ParallelFor(0, count - 1, gate, [&](int i) {
                if (nws::RefreshFile(*files[static_cast<size_t>(i)]))
                    newData = true;
            });
        } else if (count > 0) {
            // The newest hour first, then the one before it.
            for (int i = count - 1; i >= std::max(0, count - 2); --i)
                if (nws::RefreshFile(*files[static_cast<size_t>(i)]))
                    newData = true;
        }
        if (newData)
            BuildWarnings();
        // What the list says while it is empty: the newest hour's file and why it did not come.
        nws::TProductReceipt receipt;
        for (const auto &file : files)
            receipt.received = receipt.received || file->parsedFileSize > 0;
        if (!files.empty()) {
            receipt.source = files.back()->remotePath;
            receipt.failure = files.back()->lastFailure;
        }
        nws::StoreReceipt(0, std::move(receipt));
        nws::NoteWarningsShown(files);
    }
    core::CallHook(layers.EnableWarningsListTimer);
}

void TNWSWarningsLoaderThread::BuildWarnings() {
    if (ApplicationClosing)
        return;
    const nws::TLoaderLayerHooks &layers = nws::LoaderLayerHooks();
    nws::ClearStaleReady(layers.Warnings);
    nws::ClearStaleReady(layers.Tracking);
    // A build still running: come back 100 ms later.
    if (nws::Building(layers.Warnings) || nws::Building(layers.Tracking)) {
        repeatFlag = true;
        return;
    }
    // The last build has not been adopted yet; a later pass builds again.
    if (nws::Ready(layers.Warnings) || nws::Ready(layers.Tracking))
        return;
    // Another holder reads or builds the warning events: one more pass.
    if (!nws::TryBuildPolygonWarnings()) {
        repeatFlag = true;
        return;
    }
    nws::BuildIntoFreeSet(layers.Warnings);
    if (Settings.severeWarningsShowTracking)
        nws::BuildIntoFreeSet(layers.Tracking);
    core::CallHook(layers.RefreshWarningInfoText);
}

void TNWSWarningsLoaderThread::Execute() {
    RunPasses(
        "NWSSevereWarningsLoaderThread", [this] { Pass(); }, core::WarningsLoaderStamp);
}

// ---------------------------------------------------------------------------------------------
// Watches loader

void TNWSSevereWatchesLoaderThread::Pass() {
    const nws::TLoaderLayerHooks &layers = nws::LoaderLayerHooks();
    if (ProductsStatus.SVRWatchesOn) {
        nws::RefreshWatchBundle();
        nws::ClearStaleReady(layers.Watches);
        if (nws::Building(layers.Watches) || WatchesBusy.load()) {
            // The watches list is being read (or a build is still running): parse on the next pass.
            repeatFlag = true;
        } else if (!nws::Ready(layers.Watches)) {
            // The county shapes arrive with the map data; until then outlines wait for them.
            if (!nws::WatchCountiesReady() && std::filesystem::exists(nws::WatchCountyShapefilePath()))
                nws::LoadWatchCounties(nws::WatchCountyShapefilePath());
            const std::string text = nws::WatchTextFile();
            core::CallHook(layers.ClearWatchOutlines);
            core::CallHook(layers.ParseWOU64, text);
            core::CallHook(layers.ParseWatchSAWAndWWP, text);
            nws::BuildIntoFreeSet(layers.Watches);
        }
    } else {
        nws::ClearWatchesStatus();
    }
    core::CallHook(layers.EnableWatchesListTimer);
}

void TNWSSevereWatchesLoaderThread::Execute() {
    RunPasses(
        "NWSSevereWatchesLoaderThread", [this] { Pass(); }, core::WatchesLoaderStamp);
}
