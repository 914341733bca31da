// Level II loaders: the loader builds the selected product and tilt from the newest and previous
// volumes (or the live composite) and hands them to the renderer; the tertiary loader does the same
// for the older loop volumes. Both follow the request and repeat protocol: a request to a working
// loader makes exactly one more pass, an idle loader is replaced.
#include "nexrad_level2_load.h"
#include "nexrad_storm_motion.h"

#include "core/globals_time.h"
#include "core/settings.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

TNEXRADLoaderThread *NEXRADLevel2Loader = nullptr;
TNEXRADTertiaryLoaderThread *NEXRADLevel2TertiaryLoader = nullptr;

std::vector<float> NEXRADLevel2Tilts;
const char *const NEXRADInitialTiltListText = "0.5°;1.5°;2.4°;3.4°;4.3°;5.3°;6.2°;7.5°;8.7°;10°;12°;14°;16.7°;19.5°";
std::string NEXRADTiltListText = NEXRADInitialTiltListText;
std::mutex NEXRADLevel2TiltsLock;
std::atomic<TDateTime> NEXRADLiveSweepTime{0};
std::atomic<bool> NEXRADLevel2SAILSActive{false};
std::atomic<bool> NEXRADLevel2AVSETActive{false};
TNEXRADRadarSweep NEXRADTiltmergeSweepA;
TNEXRADRadarSweep NEXRADTiltmergeSweepB;
std::atomic<TNEXRADRadarSweep *> NEXRADTiltmergeSweep{nullptr};

using namespace nexrad_engine;

namespace nexrad_engine {

TLevel2RenderSlots Level2RenderSlots;

void TLevel2RenderSlots::Init() {
    // Freed after the lock, as in Put.
    PNEXRADLevel2VolumeFactory released[4];
    {
        std::lock_guard guard(Lock);
        released[0] = std::move(DrawScan);
        released[1] = std::move(SecondaryDrawScan);
        released[2] = std::move(NewDrawScan);
        released[3] = std::move(NewSecondaryDrawScan);
    }
    RayfrontMode = false;
    CurrentPartialScan = false;
    FreeSecondaryDrawSweep = false;
    FreeRadarPaletteTextureFlag = false;
    ResetRadialProjectionFlag = false;
}

bool LoaderWorking() {
    std::lock_guard lock(NEXRADThreadsLock);
    return NEXRADLevel2Loader && NEXRADLevel2Loader->workingFlag;
}

bool TertiaryLoaderWorking() {
    std::lock_guard lock(NEXRADThreadsLock);
    return NEXRADLevel2TertiaryLoader && NEXRADLevel2TertiaryLoader->workingFlag;
}

namespace {
std::mutex AbandonedLock;
std::vector<TZRK4ProductLoaderThread *> Abandoned;
} // namespace

void AbandonThread(TZRK4ProductLoaderThread *thread) {
    if (!thread)
        return;
    std::lock_guard lock(AbandonedLock);
    Abandoned.push_back(thread);
}

void ReapAbandonedThreads(bool wait) {
    std::vector<TZRK4ProductLoaderThread *> done;
    {
        std::lock_guard lock(AbandonedLock);
        auto keep = std::partition(Abandoned.begin(), Abandoned.end(),
                                   [wait](TZRK4ProductLoaderThread *t) { return !wait && !t->Finished(); });
        done.assign(keep, Abandoned.end());
        Abandoned.erase(keep, Abandoned.end());
    }
    for (TZRK4ProductLoaderThread *t : done)
        delete t; // waits for the thread body
}

} // namespace nexrad_engine

namespace {

// The scanned product named by the factory's last viable product, when there is one.
template <class F> void WithLastViableProduct(TNEXRADLevel2VolumeFactory &factory, F fn) {
    std::shared_lock lock(factory.VolumeLock);
    if (!factory.InternalVolume || factory.viableProducts.empty())
        return;
    const size_t idx = factory.viableProducts.back();
    if (idx < factory.InternalVolume->scannedProducts.size())
        fn(*factory.InternalVolume, factory.InternalVolume->scannedProducts[idx]);
}

void ApplySelection(TNEXRADLevel2VolumeFactory &factory, uint8_t product, uint8_t tilt) {
    bool partialScan = Level2RenderSlots.CurrentPartialScan;
    bool rayfront = Level2RenderSlots.RayfrontMode;
    factory.ApplyDataSelectionToSweeps(product, GetNEXRADTiltAngle(static_cast<int8_t>(tilt)), &partialScan, &rayfront,
                                       &NEXRADStormMotion);
}

std::vector<TNEXRADLevel2FactoryRef> SlotFactories() {
    std::vector<TNEXRADLevel2FactoryRef> factories;
    std::lock_guard lock(NEXRADLevel2VolumesLock);
    for (const auto &slot : NEXRADLevel2Volumes)
        factories.push_back(slot->Get());
    return factories;
}

void ReleaseArchiveSweeps() {
    const std::vector<TNEXRADLevel2FactoryRef> held = SlotFactories();
    std::vector<TNEXRADLevel2VolumeFactory *> factories;
    for (const auto &f : held)
        factories.push_back(f.get());
    RequestArchiveSweepsRelease(factories);
}

// Whether the factory holds sweeps the renderer has still to upload or to free.
bool AwaitsRenderer(const TNEXRADLevel2FactoryRef &factory) {
    if (!factory)
        return false;
    if (factory->FreeSweepsFlag)
        return true;
    std::shared_lock lock(factory->SweepsLock);
    for (size_t i = 0; i < factory->SweepCount && i < factory->Sweeps.size(); ++i)
        if (factory->Sweeps[i].sweepDataReady)
            return true;
    return false;
}

// Ends a pass under the threads lock: either another pass was asked for (True) or the loader is
// no longer working; a request therefore never falls between the two.
bool EndPass(TZRK4ProductLoaderThread &loader) {
    std::lock_guard lock(NEXRADThreadsLock);
    if (loader.repeatFlag && !ApplicationClosing)
        return true;
    loader.workingFlag = false;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Loader

TNEXRADLoaderThread::~TNEXRADLoaderThread() {
    WaitFor();
}
TNEXRADTertiaryLoaderThread::~TNEXRADTertiaryLoaderThread() {
    WaitFor();
}

void TNEXRADLoaderThread::FillRadarProductSelection(uint8_t newProdIndex, uint8_t newTiltIndex) {
    NEXRADProdIndex = newProdIndex;
    tiltIndex = newTiltIndex;
}

void TNEXRADLoaderThread::Execute() {
    platform::os::SetCurrentThreadName("NEXRADL2LoaderThread");
    SetFPUDoublePrecision();
    do {
        repeatFlag = false;
        workingFlag = true;
        try {
            Pass();
        } catch (...) {
        }
        if (dataFree) {
            SetNEXRADNewDrawScan(nullptr, false);
            SetNEXRADNewDrawScan(nullptr, true);
            AdvanceNEXRADLevel2Shutdown();
        }
    } while (EndPass(*this));
}

void TNEXRADLoaderThread::Pass() {
    if (!Level2Selected() || !Level2Running())
        return;
    Level2RenderSlots.Put(&TLevel2RenderSlots::NewDrawScan, nullptr);
    Level2RenderSlots.Put(&TLevel2RenderSlots::NewSecondaryDrawScan, nullptr);
    bool sails = false, partial = false, avset = false;
    if (selectionUpdate)
        RequestNEXRADTertiaryLoaderUpdate(true);

    const PNEXRADLevel2VolumeFactory liveSlot = LiveSlot();
    const PNEXRADLevel2VolumeFactory prevSlot = PreviousSlot();
    const TNEXRADLevel2FactoryRef live = FactoryOf(liveSlot);
    const TNEXRADLevel2FactoryRef previous = FactoryOf(prevSlot);
    const bool composite = NEXRADTiltmergeOn;
    if (!dataFree && live)
        live->ProcessDataInputThreadSafe();
    if (!dataFree && HasVolume(live.get())) {
        if (composite) {
            core::CallHook(Hooks.UpdateCompositeData, *live);
            if (!dataFree && Hooks.ApplyCompositeToSweep) {
                TNEXRADRadarSweep *filled = NEXRADTiltmergeSweep;
                TNEXRADRadarSweep *target =
                    (!filled || filled == &NEXRADTiltmergeSweepB) ? &NEXRADTiltmergeSweepA : &NEXRADTiltmergeSweepB;
                Hooks.ApplyCompositeToSweep(*live, *target);
                WaitForNEXRADCompositeSwap();
                NEXRADTiltmergeSweep = target;
                core::CallHook(Hooks.SetRenderNewDataFlag);
            }
        } else {
            ApplySelection(*live, NEXRADProdIndex, tiltIndex);
            SetNEXRADNewDrawScan(liveSlot, false);
        }
        if (!dataFree && previous) {
            NEXRADVolumeHasSAILS(prevSlot, sails);
            {
                std::shared_lock lock(previous->VolumeLock);
                const TNEXRADLevel2Volume *v = previous->InternalVolume.get();
                if (v && !v->messageGroups.empty() && v->messageGroups.back().dataHeader31.radial_status == 4)
                    avset =
                        std::fabs(GetNEXRADVCPTopElevation(v->vcp) - v->messageGroups.back().dataHeader31.elev) > 0.3f;
            }
            if (!composite) {
                if (live->SweepCount > 0) {
                    ApplySelection(*previous, NEXRADProdIndex, tiltIndex);
                    if (!previous->viableProducts.empty())
                        SetNEXRADNewDrawScan(prevSlot, true);
                } else {
                    bool firstPartial = live->viableProducts.empty();
                    if (!firstPartial) {
                        std::shared_lock lock(live->VolumeLock);
                        const size_t idx = live->viableProducts.front();
                        firstPartial = live->InternalVolume && idx < live->InternalVolume->scannedProducts.size() &&
                                       live->InternalVolume->scannedProducts[idx].partial;
                    }
                    if (firstPartial) {
                        previous->ProcessDataInputThreadSafe();
                        if (!dataFree && HasVolume(previous.get())) {
                            ApplySelection(*previous, NEXRADProdIndex, tiltIndex);
                            SetNEXRADNewDrawScan(prevSlot, false);
                        }
                    }
                }
            }
        }
        if (!sails)
            NEXRADVolumeHasSAILS(liveSlot, sails);
    }

    const bool rayfront = Level2RenderSlots.RayfrontMode;
    UpdateNEXRADLiveSweepTime();
    const PNEXRADLevel2VolumeFactory drawn = Level2RenderSlots.Get(&TLevel2RenderSlots::NewDrawScan);
    if (const TNEXRADLevel2FactoryRef f = FactoryOf(drawn); f && rayfront && drawn == liveSlot)
        WithLastViableProduct(
            *f, [&](const TNEXRADLevel2Volume &, const TNEXRADLevel2ProductInterpretation &p) { partial = p.partial; });
    if (!dataFree && selectionUpdate) {
        if (const TNEXRADLevel2FactoryRef f = FactoryOf(drawn); f && f->SweepCount > 0) {
            std::unique_lock lock(f->SweepsLock);
            for (auto &sweep : f->Sweeps)
                sweep.sweepFade = sweep.sweepFadePRE = false; // a new selection shows without the update fade
        }
    }
    NEXRADLevel2SAILSActive = sails;
    Level2RenderSlots.CurrentPartialScan = partial;
    NEXRADLevel2AVSETActive = avset;
    // New sweeps (a picked product, a grown tilt) are drawn by the next frame: the renderer is told.
    if (!dataFree && !composite && (AwaitsRenderer(live) || AwaitsRenderer(previous)))
        core::CallHook(Hooks.SetRenderNewDataFlag);
    if (!dataFree && !composite) {
        Level2RenderSlots.FreeSecondaryDrawSweep =
            Level2RenderSlots.Get(&TLevel2RenderSlots::NewSecondaryDrawScan) == nullptr;
        RunOnUIThread(UpdateNEXRADLevel2Labels, true);
    }
}

// ---------------------------------------------------------------------------------------------
// Tertiary loader

void TNEXRADTertiaryLoaderThread::Execute() {
    platform::os::SetCurrentThreadName("NEXRADL2TertiaryLoaderThread");
    SetFPUDoublePrecision();
    do {
        abortFlag = false;
        repeatFlag = false;
        workingFlag = true;
        try {
            Pass();
        } catch (...) {
        }
    } while (EndPass(*this));
    if (dataFree)
        AdvanceNEXRADLevel2Shutdown();
}

void TNEXRADTertiaryLoaderThread::Pass() {
    if (!Level2Selected() || NEXRADLevel2ActiveIndex == 0 || !Level2Running())
        return;
    if (dataFree || TimelineLive()) {
        ReleaseArchiveSweeps();
        return;
    }
    TNEXRADFileIndexArray index;
    {
        std::lock_guard lock(NEXRADLevel2IndexLock);
        index = NEXRADLevel2ActiveIndex == 2 ? NEXRADLevel2AWSIndex : NEXRADLevel2DirIndex;
    }
    const int count = static_cast<int>(VolumeSlotCount());
    if (count <= 2 || static_cast<int>(index.size()) < count)
        return;
    if (selectionUpdate)
        ReleaseArchiveSweeps();
    for (uint32_t stamp = NEXRADLevel2AWSListStamp; stamp != 0 && FrameClockSince(stamp) < 3000;
         stamp = NEXRADLevel2AWSListStamp)
        nexrad_engine::Sleep(100);
    const int len = static_cast<int>(index.size());
    const int memory = Settings.nexradLevel2VolumeCountMemory;
    const int downloads = Settings.nexradLevel2MaxVolumeDownloadCount;
    for (int j = count - 3; j >= std::max(0, count - memory); --j) {
        if (!Level2Running())
            abortFlag = true;
        if (abortFlag)
            break;
        const int u = j + (len - count);
        const PNEXRADLevel2VolumeFactory slot = VolumeSlotAt(static_cast<size_t>(j));
        if (u >= len || !slot)
            break;
        if (u < 0)
            continue;
        TNEXRADFileIndex &entry = *index[static_cast<size_t>(u)];
        const std::string path = GetNEXRADLevel2LocalPath(&entry);
        std::error_code ec;
        const auto size = path.empty() ? 0 : std::filesystem::file_size(path, ec);
        const bool complete = !path.empty() && !ec && static_cast<int64_t>(size) >= entry.size;
        if (j < count - downloads - 2 && !complete)
            break;
        if (slot->Empty() && !entry.downloading && complete) {
            nexrad_engine::Sleep(10);
            slot->Set(std::make_shared<TNEXRADLevel2VolumeFactory>(false, true, path, nullptr, false));
        }
        if (Level2State() < 4 && !abortFlag)
            if (const TNEXRADLevel2FactoryRef f = slot->Get())
                ApplySelection(*f, NEXRADProdIndex, tiltIndex);
    }
    if (abortFlag)
        ReleaseArchiveSweeps();
}

// ---------------------------------------------------------------------------------------------
// Requests

namespace {
// Replaces an idle (or absent) loader by a new one with that selection (under NEXRADThreadsLock).
template <class T> void StartLoader(T *&global, uint8_t product, uint8_t tilt, bool selectionUpdate) {
    if (Level2ThreadsStopping)
        return;
    delete global; // idle: its thread ends at once
    global = new T();
    global->FillRadarProductSelection(product, tilt);
    global->selectionUpdate = selectionUpdate;
    global->abortFlag = false;
    global->dataFree = false;
    // Busy from the start, so that a request right after this one asks it for a pass rather than
    // replacing it again.
    global->workingFlag = true;
    global->Start();
}
} // namespace

void RequestNEXRADLoaderUpdate(bool refreshFrame) {
    if (!ProductsStatus.nexradLevel2) {
        const uint8_t l3 = Level3State();
        if (ProductsStatus.nexradOn && (l3 == 1 || l3 == 2))
            StartNEXRADLevel3Download(false);
        return;
    }
    if (NEXRADTiltmergeOn)
        ProductsStatus.nexradL2Product = 0;
    const uint8_t product = ProductsStatus.nexradL2Product;
    const uint8_t tilt = static_cast<uint8_t>(NEXRADTiltIndex.load());
    {
        std::lock_guard lock(NEXRADThreadsLock);
        if (ProductsStatus.nexradOn && !NEXRADLevel2Loader) {
            // Made with its selection; its first pass is the one asked for.
            StartLoader(NEXRADLevel2Loader, product, tilt, false);
        } else if (NEXRADLevel2Loader) {
            if (NEXRADLevel2Loader->workingFlag)
                NEXRADLevel2Loader->repeatFlag = true;
            else
                StartLoader(NEXRADLevel2Loader, product, tilt,
                            NEXRADLevel2Loader->tiltIndex != tilt || NEXRADLevel2Loader->NEXRADProdIndex != product);
        }
    }
    if (refreshFrame) {
        try {
            UpdateNEXRADLiveSweepTime();
            EnableFrameTimer(TFrameTimer::SweepUpdate);
        } catch (...) {
        }
    }
}

void RequestNEXRADTertiaryLoaderUpdate(bool selectionChanged) {
    const uint8_t product = ProductsStatus.nexradL2Product;
    const uint8_t tilt = static_cast<uint8_t>(NEXRADTiltIndex.load());
    std::lock_guard lock(NEXRADThreadsLock);
    if (NEXRADLevel2TertiaryLoader && NEXRADLevel2TertiaryLoader->workingFlag) {
        NEXRADLevel2TertiaryLoader->selectionUpdate = selectionChanged;
        NEXRADLevel2TertiaryLoader->FillRadarProductSelection(product, tilt);
        NEXRADLevel2TertiaryLoader->repeatFlag = true;
        return;
    }
    StartLoader(NEXRADLevel2TertiaryLoader, product, tilt, selectionChanged);
}

// ---------------------------------------------------------------------------------------------
// Tilts, labels, sweep time

float GetNEXRADTiltAngle(int8_t index) {
    std::lock_guard lock(NEXRADLevel2TiltsLock);
    if (index < 0 || static_cast<size_t>(index) >= NEXRADLevel2Tilts.size())
        return 0.5f;
    return NEXRADLevel2Tilts[static_cast<size_t>(index)];
}

void NEXRADVolumeHasSAILS(const PNEXRADLevel2VolumeFactory &slot, bool &sails) {
    const TNEXRADLevel2FactoryRef f = FactoryOf(slot);
    if (!f)
        return;
    std::shared_lock lock(f->VolumeLock);
    if (!f->InternalVolume)
        return;
    for (const auto &p : f->InternalVolume->scannedProducts)
        if (p.SAILSFlag) {
            sails = true;
            return;
        }
}

void WaitForNEXRADCompositeSwap() {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(350) ||
           core::AskHook(Hooks.FrameInProgress, false))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {
void AddVolumeTilts(const TNEXRADLevel2FactoryRef &f, std::vector<float> &tilts) {
    std::shared_lock lock(f->VolumeLock);
    if (!f->InternalVolume)
        return;
    for (const auto &p : f->InternalVolume->scannedProducts)
        if (std::none_of(tilts.begin(), tilts.end(), [&](float t) { return std::fabs(t - p.canonicalElev) <= 0.15f; }))
            tilts.push_back(p.canonicalElev);
}
} // namespace

void RebuildNEXRADLevel2TiltList() {
    std::vector<float> tilts;
    const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    const TNEXRADLevel2FactoryRef previous = FactoryOf(PreviousSlot());
    if (HasVolume(live.get()))
        AddVolumeTilts(live, tilts);
    if (HasVolume(previous.get())) {
        AddVolumeTilts(previous, tilts);
    } else {
        const size_t n = VolumeSlotCount();
        const TNEXRADLevel2FactoryRef third = n >= 3 ? FactoryOf(VolumeSlotAt(n - 3)) : nullptr;
        if (HasVolume(third.get()))
            AddVolumeTilts(third, tilts);
    }
    std::sort(tilts.begin(), tilts.end());
    std::string text;
    for (float t : tilts) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f°", static_cast<double>(t));
        text += (text.empty() ? "" : ";") + std::string(buf);
    }
    // No volume lists a tilt (none loaded yet, or one of legacy radials only): the tabs show the
    // starting list, not those of the site left (an empty text would leave the tabs as they are).
    if (text.empty())
        text = NEXRADInitialTiltListText;
    {
        std::lock_guard lock(NEXRADLevel2TiltsLock);
        NEXRADLevel2Tilts = tilts;
        NEXRADTiltListText = text;
    }
    int8_t unset = -1;
    if (!tilts.empty())
        NEXRADTiltIndex.compare_exchange_strong(unset, 0);
    Level2RenderSlots.ResetRadialProjectionFlag = true;
    core::CallHook(Hooks.ShowTiltList, text);
    EnableFrameTimer(TFrameTimer::TiltUpdate);
}

namespace {
std::string DateTimeText(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    const int hour12 = p.Hour % 12 == 0 ? 12 : p.Hour % 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%02d %s", p.Month, p.Day, p.Year, hour12, p.Minute, p.Second,
                  p.Hour < 12 ? "AM" : "PM");
    return buf;
}

uint8_t VolumeVCP(const TNEXRADLevel2FactoryRef &f) {
    if (!f)
        return 0;
    std::shared_lock lock(f->VolumeLock);
    return f->InternalVolume ? f->InternalVolume->vcp : 0;
}
} // namespace

void UpdateNEXRADLevel2Labels() {
    RebuildNEXRADLevel2TiltList();
    SetFPUDoublePrecision();
    EnableFrameTimer(TFrameTimer::SweepUpdate);
    TLevel2Labels labels;
    const TDateTime sweepTime = NEXRADLiveSweepTime;
    labels.NRT = sweepTime == 0
                     ? "NRT: ---"
                     : "NRT: " + DateTimeText(sweepTime + LocalUTCOffsetHours() / 24.0) + " " + LocalTimeZoneAbbrev();
    if (VolumeSlotCount() > 0) {
        uint8_t vcp = VolumeVCP(FactoryOf(LiveSlot()));
        if (vcp == 0)
            vcp = VolumeVCP(FactoryOf(PreviousSlot()));
        labels.VCP = vcp != 0 ? "VCP: " + std::to_string(vcp) : "VCP: --";
    }
    labels.SAILS = NEXRADLevel2SAILSActive;
    labels.AVSET = NEXRADLevel2AVSETActive;
    core::CallHook(Hooks.ShowLevel2Labels, labels);
}

void EnableNEXRADRadarFrameTimers() {
    EnableFrameTimer(TFrameTimer::ControlDialogLCUI);
    EnableFrameTimer(TFrameTimer::ApplyProdStatus);
}

void UpdateNEXRADLiveSweepTime() {
    if (!Level2Running()) {
        NEXRADLiveSweepTime = 0;
        return;
    }
    if (NEXRADTiltmergeOn) {
        const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
        const int merged = core::AskHook(Hooks.TiltmergeMergedCount, 0);
        if (!live || VolumeSlotCount() == 0)
            return;
        std::shared_lock lock(live->VolumeLock);
        const TNEXRADLevel2Volume *v = live->InternalVolume.get();
        if (v && merged >= 1 && merged <= static_cast<int>(v->messageGroups.size()))
            NEXRADLiveSweepTime = TNEXRADLevel2Record::GetRayDateTimeFromHeader(
                v->messageGroups[static_cast<size_t>(merged - 1)].dataHeader31);
        return;
    }
    const TNEXRADLevel2FactoryRef f = FactoryOf(Level2RenderSlots.Get(&TLevel2RenderSlots::NewDrawScan));
    if (!f)
        return;
    if (f->lastProdIdx >= 11) {
        std::shared_lock lock(f->VolumeLock);
        const TNEXRADLevel2Volume *v = f->InternalVolume.get();
        if (v && !f->viableProducts.empty() && !v->messageGroups.empty())
            NEXRADLiveSweepTime = TNEXRADLevel2Record::GetRayDateTimeFromHeader(v->messageGroups.back().dataHeader31);
        return;
    }
    WithLastViableProduct(*f, [](const TNEXRADLevel2Volume &, const TNEXRADLevel2ProductInterpretation &p) {
        NEXRADLiveSweepTime = p.prodTime;
    });
}

void SetNEXRADNewDrawScan(const PNEXRADLevel2VolumeFactory &slot, bool secondary) {
    Level2RenderSlots.Put(secondary ? &TLevel2RenderSlots::NewSecondaryDrawScan : &TLevel2RenderSlots::NewDrawScan,
                          slot);
}
