// Custom radar volumes and their loader: one pass chooses the listing of the selected site, keeps the
// newest volumes in the loop, refreshes the growing ones (at most five downloads at once) and
// builds their sweeps for the chosen product and tilt.
#include "custom_radar.h"

#include "core/globals.h"
#include "core/globals_geo.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/settings.h"
#include "nexrad_engine.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

std::atomic<float> CustomRadarTilt{-1.0f};
uint8_t CustomRadarSystemStatus = 1;
std::atomic<bool> CustomRadarAbort{false};
TNEXRADStormMotion CustomRadarStormMotion(false);
std::atomic<int32_t> CustomRadarSiteIndex{-1};
std::atomic<int32_t> CustomRadarDownloadLimit{0};
std::atomic<int32_t> CustomRadarMemoryLimit{0};

namespace nexrad_engine {
TLevel2RenderSlots CustomRadarRenderSlots;
std::atomic<uint8_t> CustomRadarAccessFlag{0};
} // namespace nexrad_engine

using nexrad_engine::CustomRadarRenderSlots;
using nexrad_engine::RunOnUIThread;
using Slots = nexrad_engine::TLevel2RenderSlots;

namespace {

std::mutex VolumesLock;
std::vector<PNEXRADLevel2VolumeFactory> Volumes; // slots, oldest first

std::mutex LoaderLock;
std::unique_ptr<TCustomRadarLoaderThread> Loader;

std::mutex SiteLock;
std::string SelectedSite;

// Loader thread only (the parallel loops touch one server per iteration).
std::vector<std::unique_ptr<TCustomRadarDataServer>> Servers;

double SecondsSince(TDateTime since) {
    return std::fabs(nexrad_engine::NowUTCTime() - since) * core::SecondsPerDay;
}

TCustomRadarVolumeRef FactoryOfSlot(const PNEXRADLevel2VolumeFactory &slot) {
    // Only custom radar volumes are put into these slots.
    return slot ? std::static_pointer_cast<TCustomRadarVolumeFactory>(slot->Get()) : nullptr;
}

bool ValidItem(int item, PCustomRadarIndex index) {
    return index && item >= 0 && item < static_cast<int>(index->items.size());
}

std::string DiskPathOf(int item, PCustomRadarIndex index) {
    if (!ValidItem(item, index))
        return {};
    const std::string path = CustomRadarCachePath(core::UpperCaseAscii(index->site), index->items[size_t(item)].text);
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    }
    return path;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Volume factory

TCustomRadarVolumeFactory::TCustomRadarVolumeFactory(bool liveStream, int rIndexItem, PCustomRadarIndex pRemoteIndex)
    : TNEXRADLevel2VolumeFactory(liveStream, true, DiskPathOf(rIndexItem, pRemoteIndex), &CustomRadarSystemStatus,
                                 true) {
    if (!ValidItem(rIndexItem, pRemoteIndex))
        return;
    const TCustomRadarIndexItem &item = pRemoteIndex->items[size_t(rIndexItem)];
    remoteSite = core::UpperCaseAscii(pRemoteIndex->site);
    remoteBase = pRemoteIndex->basepath;
    updateTimestamp = item.timestamp;
    // Listed names are plain file names ([A-Za-z0-9._-]), which need no escaping in an address.
    remotePath = pRemoteIndex->basepath + item.text;
    remoteName = item.text;
    remoteSize = item.size;
    remoteNewest = rIndexItem == static_cast<int>(pRemoteIndex->items.size()) - 1;
}

TCustomRadarVolumeFactory::~TCustomRadarVolumeFactory() {
    if (!remoteName.empty())
        CustomRadarStatusMessage("Freeing volume: " + remoteName);
    try {
        FreeData();
    } catch (...) {
    }
}

void TCustomRadarVolumeFactory::FinishCreate() {
    TNEXRADLevel2VolumeFactory::FinishCreate();
    if (!remoteNewest && privateInputStream && static_cast<int64_t>(privateInputStream->size()) >= remoteSize) {
        volumeFinished = true;
        CustomRadarStatusMessage("Volume loaded: " + remoteName);
    }
    SayWhenNothingDrawable();
}

bool TCustomRadarVolumeFactory::IsWithinTimeline() const {
    return !(GetTimestamp() < nexrad_engine::NowUTCTime() - ProductsStatus.loopLength / 24.0);
}

void TCustomRadarVolumeFactory::Update(platform::os::TSemaphore *pSem) {
    if (remotePath.empty() || volumeFinished)
        return;
    struct TSlot {
        platform::os::TSemaphore *sem;
        explicit TSlot(platform::os::TSemaphore *s) : sem(s) {
            if (sem)
                sem->Acquire();
        }
        ~TSlot() {
            if (sem)
                sem->Release();
        }
    } slot(pSem);
    if (lastRefreshed != 0 && SecondsSince(lastRefreshed) < std::max<int>(Settings.customRadarPollingInterval, 10))
        return;
    lastRefreshed = nexrad_engine::NowUTCTime();
    CustomRadarStatusMessage("Starting refresh check on " + remoteName);
    const int bytes = DownloadRefreshArchive(remotePath, nullptr, "CR_", -1);
    if (CustomRadarAbort || bytes <= 0) {
        CustomRadarStatusMessage("No change detected to " + remoteName);
        return;
    }
    CustomRadarStatusMessage("New data (" + std::to_string(bytes / 1000) + "kb) downloaded from " + remoteName);
    DigestDataInputThreadSafe();
    ProcessDataInputThreadSafe();
    CustomRadarStatusMessage("Ingested " + remoteName);
    SayWhenNothingDrawable();
}

void TCustomRadarVolumeFactory::SayWhenNothingDrawable() {
    if (!HoldsOnlyLegacyRadials() || saidNothingDrawable_)
        return;
    saidNothingDrawable_ = true;
    CustomRadarStatusMessage(LegacyOnlyText(remoteName));
}

void TCustomRadarVolumeFactory::CheckApplySweeps(bool replace) {
    float tilt = CustomRadarTilt;
    bool scanned = false;
    size_t radials = 0;
    {
        std::shared_lock lock(VolumeLock);
        if (!InternalVolume)
            return;
        if (tilt < 0)
            tilt = InternalVolume->vcp_structure.empty() ? 0.5f : InternalVolume->vcp_structure.front().cut_elev;
        scanned = !InternalVolume->scannedProducts.empty();
        radials = InternalVolume->messageGroups.size();
    }
    const bool hadSweeps = SweepCount > 0;
    if ((replace || SweepCount == 0 || radials != appliedRadials_) && scanned) {
        appliedRadials_ = radials;
        bool partial = CustomRadarRenderSlots.CurrentPartialScan;
        bool rayfront = CustomRadarRenderSlots.RayfrontMode;
        ApplyDataSelectionToSweeps(std::min<int>(ProductsStatus.customRadarProduct, 7), tilt, &partial, &rayfront,
                                   &CustomRadarStormMotion);
        CustomRadarRenderSlots.CurrentPartialScan = partial;
        CustomRadarRenderSlots.RayfrontMode = rayfront;
    }
    if (Settings.customRadarUpdateEffect == 1 && SweepCount > 0 && remoteNewest && !hadSweeps) {
        std::unique_lock lock(SweepsLock);
        const size_t n = std::min<size_t>(SweepCount, Sweeps.size());
        if (n > 0)
            Sweeps[n - 1].sweepFade = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Volume list

size_t CustomRadarVolumeCount() {
    std::lock_guard guard(VolumesLock);
    return Volumes.size();
}

PNEXRADLevel2VolumeFactory CustomRadarVolumeSlotAt(size_t index) {
    std::lock_guard guard(VolumesLock);
    return index < Volumes.size() ? Volumes[index] : nullptr;
}

TCustomRadarVolumeRef CustomRadarVolumeAt(size_t index) {
    return FactoryOfSlot(CustomRadarVolumeSlotAt(index));
}

std::vector<TCustomRadarVolumeRef> CustomRadarVolumeSnapshot() {
    std::lock_guard guard(VolumesLock);
    std::vector<TCustomRadarVolumeRef> out;
    out.reserve(Volumes.size());
    for (const auto &slot : Volumes)
        out.push_back(FactoryOfSlot(slot));
    return out;
}

void SetCustomRadarVolumes(const std::vector<TCustomRadarVolumeRef> &volumes) {
    std::vector<PNEXRADLevel2VolumeFactory> slots, dropped;
    for (const TCustomRadarVolumeRef &v : volumes) {
        slots.push_back(std::make_shared<TNEXRADVolumeSlot>());
        slots.back()->Set(v);
    }
    std::lock_guard guard(VolumesLock);
    dropped.swap(Volumes);
    Volumes = std::move(slots);
}

std::string CustomRadarSelectedSite() {
    std::lock_guard guard(SiteLock);
    return SelectedSite;
}

void SetCustomRadarSelectedSite(const std::string &site) {
    std::lock_guard guard(SiteLock);
    SelectedSite = site;
}

namespace {

void AppendVolume(const TCustomRadarVolumeRef &volume) {
    auto slot = std::make_shared<TNEXRADVolumeSlot>();
    slot->Set(volume);
    RunOnUIThread(
        [&slot] {
            std::lock_guard guard(VolumesLock);
            Volumes.push_back(slot);
        },
        true);
}

// Drops the first n volumes from the list (UI thread); a volume still drawn or refreshed is freed by
// its last user.
void ReleaseOldest(size_t n) {
    RunOnUIThread(
        [n] {
            std::vector<TNEXRADLevel2FactoryRef> dropped;
            {
                std::lock_guard guard(VolumesLock);
                const size_t k = std::min(n, Volumes.size());
                for (size_t i = 0; i < k; ++i)
                    dropped.push_back(Volumes[i]->Take());
                Volumes.erase(Volumes.begin(), Volumes.begin() + static_cast<std::ptrdiff_t>(k));
            }
        },
        true);
}

void ClearDrawScans() {
    RunOnUIThread(
        [] {
            Slots &s = CustomRadarRenderSlots;
            s.Put(&Slots::DrawScan, nullptr);
            s.Put(&Slots::SecondaryDrawScan, nullptr);
            s.Put(&Slots::NewSecondaryDrawScan, nullptr);
            s.Put(&Slots::NewDrawScan, nullptr);
            s.FreeSecondaryDrawSweep = true;
        },
        true);
}

void InitRenderControl() {
    CustomRadarRenderSlots.Init();
    core::CallHook(CustomRadarHooks.InitRenderControl);
}

void ClearCustomRadarVolumes() {
    CustomRadarRenderSlots.Put(&Slots::NewSecondaryDrawScan, nullptr);
    CustomRadarRenderSlots.FreeSecondaryDrawSweep = true;
    for (int waited = 0; nexrad_engine::CustomRadarAccessFlag > 1 && waited < 500; waited += 100)
        nexrad_engine::Sleep(100);
    ClearDrawScans();
    InitRenderControl();
    CustomRadarRenderSlots.RayfrontMode = true;
    ReleaseOldest(SIZE_MAX);
}

void ApplyOnUIThread(const TCustomRadarVolumeRef &v) {
    RunOnUIThread([&v] { v->CheckApplySweeps(false); }, true);
}

void ResetLimits() {
    CustomRadarDownloadLimit = Settings.customRadarMaxDownloadVolumes.load();
    CustomRadarMemoryLimit =
        std::max<int32_t>(Settings.customRadarMaxDownloadVolumes, Settings.customRadarMaxMemoryVolumes);
}

// One loader pass with the variables its routines share.
class TCustomRadarPass {
public:
    explicit TCustomRadarPass(TCustomRadarLoaderThread &thread) : thread_(thread) {}
    // False when custom radar is off (the thread then ends).
    bool Run();

private:
    void UpdateCustomRadarDataServers();
    void FindRefreshRadarSiteIndex();
    void ResetRadarSiteIndex();
    void StartStormMotion(const TCustomRadarSite &site);
    void FillVolumes();
    void RefreshCustomRadarVolume(int a, const std::vector<TCustomRadarVolumeRef> &volumes,
                                  platform::os::TSemaphore &sem);
    bool Interrupted() const { return thread_.updateFlag; }

    TCustomRadarLoaderThread &thread_;
    std::atomic<PCustomRadarIndex> pApplyRadarIndex{nullptr};
    std::string site_;
};

void TCustomRadarPass::UpdateCustomRadarDataServers() {
    const std::vector<std::string> urls = CustomRadarServerURLSnapshot();
    for (size_t i = Servers.size(); i-- > 0;) {
        const bool listed = std::any_of(urls.begin(), urls.end(),
                                        [&](const std::string &u) { return core::SameTextAscii(u, Servers[i]->path); });
        if (!listed)
            Servers.erase(Servers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (size_t i = 0; i < urls.size(); ++i)
        if (std::none_of(Servers.begin(), Servers.end(), [&](const auto &s) { return s->path == urls[i]; }))
            Servers.push_back(std::make_unique<TCustomRadarDataServer>(static_cast<uint32_t>(i), urls[i]));
    if (Servers.empty())
        return;
    std::stable_sort(Servers.begin(), Servers.end(),
                     [](const auto &a, const auto &b) { return a->priority < b->priority; });
    const int n = static_cast<int>(Servers.size());
    platform::os::ParallelFor(0, n - 1, n, [](int i) { Servers[size_t(i)]->Update(); });
}

void TCustomRadarPass::FindRefreshRadarSiteIndex() {
    if (site_.empty() || Servers.empty())
        return;
    for (const auto &server : Servers)
        if (server->IsActiveSite()) {
            PCustomRadarIndex index = &server->sites[size_t(server->activeSite)];
            pApplyRadarIndex = index;
            index->Update();
            break;
        }
    if (!pApplyRadarIndex) {
        const int n = static_cast<int>(Servers.size());
        platform::os::ParallelFor(0, n - 1, n, [this](int i) {
            TCustomRadarDataServer &server = *Servers[size_t(i)];
            server.Update();
            if (server.activeSite >= 0 || server.SetActiveSite(site_) < 0)
                return;
            TCustomRadarIndex &index = server.sites[size_t(server.activeSite)];
            index.Update();
            PCustomRadarIndex none = nullptr;
            if (!index.items.empty())
                pApplyRadarIndex.compare_exchange_strong(none, &index);
        });
    }
    if (PCustomRadarIndex index = pApplyRadarIndex) {
        CustomRadarStatusMessage("Active index: " + index->path);
    } else {
        for (const auto &server : Servers)
            server->lastRefreshed = 0;
    }
}

void TCustomRadarPass::ResetRadarSiteIndex() {
    pApplyRadarIndex = nullptr;
    for (const auto &server : Servers)
        server->activeSite = -1;
    FindRefreshRadarSiteIndex();
}

void TCustomRadarPass::StartStormMotion(const TCustomRadarSite &site) {
    TNEXRADStormMotionState state = CustomRadarStormMotion.Get();
    if (std::fabs(state.StormMotionVectorUpdate - nexrad_engine::NowLocalTime()) * 1440 <= 5)
        return;
    float best = 1e13f;
    int nearest = -1;
    for (int i = 0; i < NEXRADRadarSiteCount; ++i) {
        const TNEXRADRadarSite &r = NEXRADRadarSites[size_t(i)];
        const float d = SphericalDistance({site.x, site.y}, {r.longitude, r.latitude}, 6378.1f);
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    if (nearest < 0)
        return;
    state.CSite = NEXRADRadarSites[size_t(nearest)].id;
    CustomRadarStormMotion.Set(state);
    StartNEXRADStormMotionRetrieval(&CustomRadarStormMotion, state.CSite);
}

void TCustomRadarPass::RefreshCustomRadarVolume(int a, const std::vector<TCustomRadarVolumeRef> &volumes,
                                                platform::os::TSemaphore &sem) {
    if (Interrupted())
        return;
    const int count = static_cast<int>(volumes.size());
    const int index = count - 1 - a;
    if (index < 0 || !volumes[size_t(index)])
        return;
    const TCustomRadarVolumeRef &V = volumes[size_t(index)];
    const PCustomRadarIndex list = pApplyRadarIndex;
    const int n = list ? static_cast<int>(list->items.size()) : 0;
    const int k = list ? list->SearchByName(V->remoteName) : -1;
    if (k >= 0 && k < n - 1 && !V->volumeFinished && V->privateInputStream &&
        static_cast<int64_t>(V->privateInputStream->size()) >= list->items[size_t(k)].size) {
        ApplyOnUIThread(V);
        bool whole = false;
        if (V->SweepCount > 0) {
            std::shared_lock lock(V->SweepsLock);
            const size_t c = std::min<size_t>(V->SweepCount, V->Sweeps.size());
            whole = c > 0 && V->Sweeps[c - 1].sweepAzimuth >= 720;
        }
        if (whole) {
            V->volumeFinished = true;
            RunOnUIThread([&V] { V->ConvertToStaticArchive(true, false, false); }, true);
            CustomRadarStatusMessage("Converted to finished static archive: " + V->remoteName);
        } else {
            CustomRadarStatusMessage("Incomplete cached archive rejected for finality; updating...");
        }
    }
    if (index >= count - 2 || (!nexrad_engine::TimelineLive() && V->IsWithinTimeline())) {
        V->Update(&sem);
        ApplyOnUIThread(V);
    }
}

void TCustomRadarPass::FillVolumes() {
    PCustomRadarIndex list = pApplyRadarIndex;
    const int n = static_cast<int>(list->items.size());
    const int limit = CustomRadarDownloadLimit;
    auto create = [&](int item, bool live) {
        auto volume = std::make_shared<TCustomRadarVolumeFactory>(live, item, list);
        AppendVolume(volume);
        volume->FinishCreate();
        return volume;
    };
    if (CustomRadarVolumeCount() == 0) {
        for (int I = limit - 1; I >= 0 && !Interrupted(); --I) {
            if (n - 1 - I < 0)
                continue;
            ClearDrawScans();
            create(n - 1 - I, I == 0);
        }
    } else {
        for (int I = limit - 1; I >= 0 && !Interrupted(); --I) {
            const int t = n - 1 - I;
            if (t < 0)
                continue;
            const TCustomRadarIndexItem &item = list->items[size_t(t)];
            const std::vector<TCustomRadarVolumeRef> loaded = CustomRadarVolumeSnapshot();
            const bool known = std::any_of(loaded.begin(), loaded.end(),
                                           [&](const auto &v) { return v && v->remoteName == item.text; });
            if (known)
                continue;
            const TDateTime newest = loaded.empty() || !loaded.back() ? NAN : loaded.back()->GetTimestamp();
            // items older than the newest loaded volume (late files) are never added
            if (loaded.empty() || item.timestamp > newest || std::isnan(item.timestamp) || std::isnan(newest)) {
                ClearDrawScans();
                CustomRadarStatusMessage("Adding new discovered volume: " + item.text);
                ApplyOnUIThread(create(t, I == 0));
            }
        }
        const int count = static_cast<int>(CustomRadarVolumeCount());
        if (!Interrupted() && count > CustomRadarMemoryLimit) {
            CustomRadarStatusMessage("Releasing volumes 0 through " + std::to_string(count - CustomRadarMemoryLimit));
            ClearDrawScans();
            ReleaseOldest(size_t(count - CustomRadarMemoryLimit));
        }
    }
    const std::vector<TCustomRadarVolumeRef> volumes = CustomRadarVolumeSnapshot();
    if (volumes.size() >= 2)
        for (size_t i = 0; i + 1 < volumes.size(); ++i)
            if (volumes[i])
                volumes[i]->remoteNewest = false;
    if (Interrupted() || volumes.empty())
        return;
    platform::os::TSemaphore &sem = platform::os::NamedSemaphore("CustomRadarDownloadSemaphore", 5);
    const int count = static_cast<int>(volumes.size());
    try {
        platform::os::ParallelFor(0, count - 1, count, [&](int a) { RefreshCustomRadarVolume(a, volumes, sem); });
    } catch (const std::exception &e) {
        CustomRadarStatusMessage(std::string("Parallel volume refresh download exception: ") + e.what());
    }
}

bool TCustomRadarPass::Run() {
    thread_.updateFlag = false;
    thread_.workingFlag = true;
    thread_.repeatFlag = false;
    if (nexrad_engine::CustomRadarAccessFlag == 0) {
        InitRenderControl();
        CustomRadarRenderSlots.RayfrontMode = true;
    }
    CustomRadarLastUpdate = nexrad_engine::NowUTCTime();
    CustomRadarAbort = false;
    if (!ProductsStatus.customRadarOn) {
        if (CustomRadarVolumeCount() > 0) {
            CustomRadarStatusMessage("Custom radar engine deactivated. Clearing any loaded volumes");
            ClearCustomRadarVolumes();
        }
        return false;
    }
    // the selected site is the UI thread's; the pass works with its copy
    RunOnUIThread([this] { site_ = ProductsStatus.customRadarSite; }, true);
    SetCustomRadarSelectedSite(site_);

    LoadCustomRadarServerList();
    LoadCustomRadarSites();
    UpdateCustomRadarDataServers();
    const std::shared_ptr<const TCustomRadarSiteArray> sites = CustomRadarSiteSnapshot();
    for (size_t i = 0; i < sites->size(); ++i)
        if ((*sites)[i].name == site_) {
            CustomRadarSiteIndex = static_cast<int32_t>(i);
            break;
        }
    const int32_t siteIdx = CustomRadarSiteIndex;
    if (siteIdx >= 0 && size_t(siteIdx) < sites->size())
        StartStormMotion((*sites)[size_t(siteIdx)]);

    CustomRadarStatusMessage("Initiating index refresh check.");
    pApplyRadarIndex = nullptr;
    FindRefreshRadarSiteIndex();
    if (CustomRadarDownloadLimit == 0 || CustomRadarMemoryLimit == 0)
        ResetLimits();

    bool fill = true;
    if (pApplyRadarIndex && CustomRadarVolumeCount() > 0) {
        const int maxDownload = Settings.customRadarMaxDownloadVolumes;
        const int maxMemory = Settings.customRadarMaxMemoryVolumes;
        if (maxDownload > CustomRadarMemoryLimit) {
            CustomRadarStatusMessage(
                "New max download volumes greater than old max memory volumes. Freeing all volumes and resetting.");
            ClearCustomRadarVolumes();
            ResetLimits();
        } else if (static_cast<int>(CustomRadarVolumeCount()) > std::max(maxDownload, maxMemory)) {
            CustomRadarStatusMessage(
                "New max memory volumes less than loaded old max memory volumes. Freeing all volumes and resetting.");
            ClearCustomRadarVolumes();
            ResetLimits();
        }
        // After a clearing above the list is empty and is filled afresh below.
        const std::vector<TCustomRadarVolumeRef> loaded = CustomRadarVolumeSnapshot();
        if (std::any_of(loaded.begin(), loaded.end(), [&](const auto &v) { return v && v->remoteSite != site_; })) {
            CustomRadarStatusMessage("Radar site switched. Freeing all volumes.");
            pApplyRadarIndex = nullptr;
            ClearCustomRadarVolumes();
            ResetRadarSiteIndex();
        } else if (!loaded.empty() && std::none_of(loaded.begin(), loaded.end(), [&](const auto &v) {
                       return v && pApplyRadarIndex.load()->SearchByName(v->remoteName) >= 0;
                   })) {
            CustomRadarStatusMessage("No volumes match current.");
            return true;
        }
    }
    const PCustomRadarIndex list = pApplyRadarIndex;
    if (list && !list->items.empty() &&
        list->items.back().timestamp < nexrad_engine::NowUTCTime() - ProductsStatus.loopLength / 24.0) {
        const TDateTime t = list->items.back().timestamp;
        const core::TDateTimeParts p = core::DecodeDateTime(t);
        char age[32], when[48];
        std::snprintf(age, sizeof age, "%.1f", nexrad_engine::NowUTCTime() - t);
        std::snprintf(when, sizeof when, "%d/%d/%04d %02d:%02d:%02d", p.Month, p.Day, p.Year, p.Hour, p.Minute,
                      p.Second);
        CustomRadarStatusMessage(std::string("Radar site is down. Newest volume file ") + age + "days ago at " + when +
                                 " UTC");
        ClearCustomRadarVolumes();
        fill = false;
    } else if (!list) {
        CustomRadarStatusMessage("Active radar index not found. Clearing any loaded volumes.");
        ClearCustomRadarVolumes();
        fill = false;
    }
    if (fill)
        FillVolumes();

    if (!Interrupted()) {
        const std::vector<TCustomRadarVolumeRef> volumes = CustomRadarVolumeSnapshot();
        for (size_t J = 0; J < volumes.size() && !Interrupted(); ++J) {
            CustomRadarRenderSlots.Put(&Slots::NewDrawScan, nullptr);
            CustomRadarRenderSlots.Put(&Slots::NewSecondaryDrawScan, nullptr);
            if (!volumes[J])
                continue;
            std::string error;
            RunOnUIThread(
                [&] {
                    try {
                        volumes[J]->CheckApplySweeps(false);
                    } catch (const std::exception &e) {
                        error = e.what();
                    }
                },
                true);
            if (!error.empty())
                CustomRadarStatusMessage("Volume sweep update check exception: " + error);
        }
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Loader thread and requests

void TCustomRadarLoaderThread::Execute() {
    platform::os::SetCurrentThreadName("CustomRadar");
    SetFPUDoublePrecision();
    while (!ApplicationClosing) {
        TCustomRadarPass pass(*this);
        if (!pass.Run() || !repeatFlag)
            break;
        nexrad_engine::Sleep(100);
    }
    workingFlag = false;
}

void RequestCustomRadarUpdate(bool updateFlag) {
    const bool on = ProductsStatus.customRadarOn;
    if (!on && CustomRadarVolumeCount() == 0)
        return;
    if (!on) {
        CustomRadarAbort = true;
        AbortDownloadsByPrefix("CR_", true);
    }
    std::lock_guard guard(LoaderLock);
    if (!Loader || Loader->Finished()) {
        Loader.reset();
        Loader = std::make_unique<TCustomRadarLoaderThread>();
        Loader->Start();
    } else {
        Loader->updateFlag = updateFlag;
        Loader->repeatFlag = true;
    }
}

bool CustomRadarLoaderWorking() {
    std::lock_guard guard(LoaderLock);
    return Loader && !Loader->Finished();
}

void ApplyCustomRadarSelection() {
    for (const TCustomRadarVolumeRef &v : CustomRadarVolumeSnapshot())
        if (v)
            v->CheckApplySweeps(true);
    CustomRadarRenderSlots.FreeRadarPaletteTextureFlag = true;
    core::CallHook(nexrad_engine::Hooks.SetRenderNewDataFlag);
}

void InvalidateCustomRadarSRVSweeps() {
    if (!ProductsStatus.customRadarOn || ProductsStatus.customRadarProduct != 7)
        return;
    const std::vector<TCustomRadarVolumeRef> volumes = CustomRadarVolumeSnapshot();
    for (auto it = volumes.rbegin(); it != volumes.rend(); ++it) {
        if (!*it || (*it)->SweepCount == 0)
            continue;
        std::unique_lock lock((*it)->SweepsLock);
        for (TNEXRADRadarSweep &s : (*it)->Sweeps)
            s.productChecksum.clear();
    }
    ApplyCustomRadarSelection();
}

void FinalizeCustomRadar() {
    std::unique_ptr<TCustomRadarLoaderThread> loader;
    {
        std::lock_guard guard(LoaderLock);
        loader = std::move(Loader);
    }
    if (loader)
        loader->WaitFor();
    loader.reset();
    {
        std::vector<PNEXRADLevel2VolumeFactory> dropped;
        std::lock_guard guard(VolumesLock);
        dropped.swap(Volumes);
    }
    Servers.clear();
    CustomRadarRenderSlots.Init();
    nexrad_engine::CustomRadarAccessFlag = 0;
    CustomRadarSiteIndex = -1;
    CustomRadarDownloadLimit = 0;
    CustomRadarMemoryLimit = 0;
    CustomRadarTilt = -1.0f;
    CustomRadarStormMotion.Init();
    ClearCustomRadarSites();
    ResetCustomRadarServerList();
    SetCustomRadarSelectedSite({});
}

void nexrad_engine::InstallCustomRadar() {
    core::ProductHooks.RequestCustomRadarUpdate = RequestCustomRadarUpdate;
    StormMotionHooks.InvalidateCustomRadarSRVSweeps = [](TNEXRADStormMotion &) { InvalidateCustomRadarSRVSweeps(); };
}
