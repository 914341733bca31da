#include "nexrad_level3_overlays.h"

#include "nexrad_engine.h"
#include "nexrad_level2_load.h"

#include "core/settings.h"
#include "platform/os/thread_pool.h"
#include "render/render_interaction.h"

#include <algorithm>
#include <utility>

std::array<TNEXRADLevel3NonRadialFrames, NEXRADLevel3NonRadialSlotCount> NEXRADLevel3NonRadialProducts;
std::shared_mutex NEXRADLevel3NonRadialBusy;
std::array<TNEXRADLevel3Index, NEXRADLevel3NonRadialSlotCount> NEXRADLevel3NonRadialIndexes;
std::mutex NEXRADLevel3NonRadialIndexLock;
std::atomic<bool> FreeNEXRADLevel3NonRadialRequest{false};
std::array<std::atomic<bool>, NEXRADLevel3NonRadialSlotCount> NEXRADLevel3NonRadialReloadNewest{};
TNEXRADLevel3NonRadialDownloadFacilitateThread *NEXRADLevel3NonRadialDownloadFacilitateThread = nullptr;
std::mutex NEXRADLevel3NonRadialThreadLock;

namespace nexrad_overlays {
TOverlayHooks Hooks;
}

namespace {

using nexrad_engine::NowLocalTime;
using nexrad_engine::NowUTCTime;

constexpr TDateTime Seconds(double s) {
    return s / core::SecondsPerDay;
}

// The product code each slot's index was last built for: a melting-layer elevation chosen since
// makes the index stale even when its site still matches.
std::array<std::string, NEXRADLevel3NonRadialSlotCount> IndexCodes;

// Keeps two loads from running at once. A caller that finds a load running leaves its slot marked
// and returns at once; the running load walks the marked slots before it ends, so no slot's newly
// downloaded file waits for the next pass.
std::atomic<bool> LoadRunning{false};
std::array<std::atomic<bool>, NEXRADLevel3NonRadialSlotCount> LoadPending{};

// Moves a decoded table into the frame's table (the caller holds the lock exclusively).
void MoveTable(TNEXRADLevel3NonRadialMessage &from, TNEXRADLevel3NonRadialMessage &to) {
    to.dataSafe = false;
    to.timestamp = from.timestamp;
    to.code = from.code;
    to.decodedDataLength = from.decodedDataLength;
    to.decodedData = std::move(from.decodedData);
    to.dataSafe = from.dataSafe.load();
    from.decodedDataLength = 0;
    from.dataSafe = false;
}

void ClearFrame(TNEXRADLevel3NonRadialProduct &frame) {
    ClearNEXRADLevel3Message(frame.L3_MESSAGE);
    FreeNEXRADLevel3NonRadialMessage(frame.L3_DATA);
    frame.Site.clear();
    frame.pCode.clear();
    frame.framePath.clear();
}

// The path, site and code a loaded frame records.
struct TFrameIdentity {
    std::string path, site, code;
};

// Decodes a product file off to the side and swaps it in whole.
bool LoadFrame(const std::string &file, int slot, int frame, const TFrameIdentity *identity) {
    if (slot < 0 || slot >= NEXRADLevel3NonRadialSlotCount || frame < 0 || frame >= NEXRADLevel3NonRadialFrameCount)
        return false;
    if (file == nexrad_level3::FileBeingWritten())
        return false;
    TNEXRADLevel3Message message;
    if (!LoadNEXRADLevel3File(file, message))
        return false;
    TNEXRADLevel3NonRadialMessage table;
    try {
        DecodeNEXRADLevel3TabularProduct(message, table);
    } catch (...) {
        // A table that cannot be read leaves the frame without entries.
        table.decodedData.reset();
        table.decodedDataLength = 0;
        table.dataSafe = false;
    }
    std::unique_lock lock(NEXRADLevel3NonRadialBusy);
    TNEXRADLevel3NonRadialProduct &target = NEXRADLevel3NonRadialProducts[size_t(slot)][size_t(frame)];
    target.L3_MESSAGE = std::move(message);
    MoveTable(table, target.L3_DATA);
    if (identity) {
        target.framePath = identity->path;
        target.Site = identity->site;
        target.pCode = identity->code;
    }
    return true;
}

TNEXRADLevel3Index IndexOf(int slot) {
    std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
    return NEXRADLevel3NonRadialIndexes[size_t(slot)];
}

// The index was built for this site and product. One built for another names other files: its
// numbers would queue files that do not exist or belong to other times, and load them as frames.
bool IndexFor(int slot, const TNEXRADLevel3Index &index, const std::string &site, const std::string &code) {
    std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
    return index.Site == site && IndexCodes[size_t(slot)] == code;
}

// Refreshes (or reloads) a slot's index. The site it was asked for is recorded also when the
// listing failed, so that an unreachable server is asked again when the index's next update is due
// rather than on every scheduler pass.
void RefreshIndex(int slot, const std::string &folder, const std::string &code, const std::string &site,
                  TNEXRADLevel3Index &index) {
    UpdateNEXRADLevel3Index(folder, code, site, &index);
    index.Site = site;
    std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
    NEXRADLevel3NonRadialIndexes[size_t(slot)] = index;
    IndexCodes[size_t(slot)] = code;
}

int FramesWanted() {
    if (nexrad_engine::TimelineLive())
        return 1;
    return std::clamp<int>(Settings.nexradLevel3MaxFrameCount.load(), 0, NEXRADLevel3NonRadialFrameCount);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Slots

std::string GetNEXRADLevel3NonRadialCode(int slot) {
    switch (slot) {
    case 0:
        return "58sti";
    case 1:
        return "p62ss";
    case 2:
        switch (ProductsStatus.nexradMeltingLayerElevationIdx.load()) {
        case 2:
            return "166ma";
        case 3:
            return "166m1";
        case 4:
            return "166mb";
        case 5:
            return "166m2";
        case 6:
            return "166m3";
        default:
            return "166m0";
        }
    case 3:
        return "61tvs";
    case 4:
        return "p59hi";
    case 5:
        return "141md";
    default:
        return "";
    }
}

bool NEXRADLevel3NonRadialSlotEnabled(int slot) {
    switch (slot) {
    case 0:
        return ProductsStatus.nexradTracks;
    case 2:
        return ProductsStatus.nexradMeltingLayer;
    case 3:
        return ProductsStatus.nexradTVSIcons;
    case 4:
        return ProductsStatus.nexradHAILIcons;
    case 5:
        return ProductsStatus.nexradMESOIcons;
    default:
        return false;
    }
}

bool NEXRADLevel3NonRadialOverlaysOn() {
    for (int slot = 0; slot < NEXRADLevel3NonRadialSlotCount; ++slot)
        if (NEXRADLevel3NonRadialSlotEnabled(slot))
            return true;
    return false;
}

// Only the slots that are switched on count: a slot that is off keeps no index up to date, and
// counting it would start a pass on every scheduler pass.
bool NEXRADLevel3NonRadialProductsStale() {
    const std::string site = nexrad_engine::SelectedSiteID();
    const TDateTime now = NowLocalTime();
    std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
    for (int slot = 0; slot < NEXRADLevel3NonRadialSlotCount; ++slot) {
        if (!NEXRADLevel3NonRadialSlotEnabled(slot))
            continue;
        const TNEXRADLevel3Index &index = NEXRADLevel3NonRadialIndexes[size_t(slot)];
        if (index.Site != site || IndexCodes[size_t(slot)] != GetNEXRADLevel3NonRadialCode(slot))
            return true;
        if (index.NextUpdate > 0 && now >= index.NextUpdate)
            return true;
    }
    return false;
}

void RequestNEXRADLevel3NonRadialUpdate(bool force) {
    if (FreeNEXRADLevel3NonRadialRequest || !NEXRADLevel3NonRadialOverlaysOn())
        return;
    if (!force && !NEXRADLevel3NonRadialProductsStale())
        return;
    std::lock_guard guard(NEXRADLevel3NonRadialThreadLock);
    TNEXRADLevel3NonRadialDownloadFacilitateThread *&thread = NEXRADLevel3NonRadialDownloadFacilitateThread;
    if (thread && thread->executionFinished) {
        delete thread; // it has ended: nothing is waited for
        thread = nullptr;
    }
    if (!thread) {
        thread = new TNEXRADLevel3NonRadialDownloadFacilitateThread;
        thread->forceUpdate = true;
        thread->Start();
    } else {
        thread->repeatFlag = true;
    }
    thread->forceUpdate = force;
}

// ---------------------------------------------------------------------------------------------
// Frames

bool LoadNEXRADLevel3NonRadialFrame(const std::string &path, int slot, int frame) {
    return LoadFrame(path, slot, frame, nullptr);
}

namespace {

// One slot's walk over the index (the caller holds LoadRunning). True when the index was valid.
bool LoadSlotFrames(int slot) {
    const TNEXRADLevel3Index index = IndexOf(slot);
    const std::string site = nexrad_engine::SelectedSiteID();
    const std::string code = GetNEXRADLevel3NonRadialCode(slot);
    if (!index.Valid || !IndexFor(slot, index, site, code))
        return false;
    const std::string folder = nexrad_level3::Folder(code, site);
    const std::string last = folder + "sn.last";
    const bool useLast = nexrad_level3::UseLastFile(folder, index.Entries);
    const bool reloadNewest = NEXRADLevel3NonRadialReloadNewest[size_t(slot)].exchange(false);
    const int n = FramesWanted();
    for (int k = 0; k < n && index.Entries[size_t(k)].time > 0; ++k) {
        if (ApplicationClosing || FreeNEXRADLevel3NonRadialRequest)
            break;
        const TNEXRADLevel3IndexEntry &entry = index.Entries[size_t(k)];
        const std::string path = folder + FormatNEXRADLevel3SequenceNumber(entry.number);
        const int element = NEXRADLevel3NonRadialFrameCount - 1 - k;
        const bool fromLast = k == 0 && useLast;
        if (!fromLast && !nexrad_level3::FrameFileCurrent(path, entry.time))
            continue;
        std::string loadedPath;
        TDateTime loadedTime = 0;
        {
            std::shared_lock lock(NEXRADLevel3NonRadialBusy);
            const TNEXRADLevel3NonRadialProduct &frame = NEXRADLevel3NonRadialProducts[size_t(slot)][size_t(element)];
            loadedPath = frame.framePath;
            loadedTime = frame.L3_DATA.timestamp;
        }
        if (k == 0 && reloadNewest)
            loadedPath.clear();
        if (loadedPath == path && !(loadedTime > 0 && loadedTime < entry.time - Seconds(300)))
            continue;
        const TFrameIdentity identity{path, site, code};
        if (!(fromLast && LoadFrame(last, slot, element, &identity)))
            LoadFrame(path, slot, element, &identity);
    }
    return true;
}

bool AnyLoadPending() {
    return std::any_of(LoadPending.begin(), LoadPending.end(), [](const std::atomic<bool> &p) { return p.load(); });
}

} // namespace

void LoadNEXRADLevel3NonRadialFrames(int slot) {
    if (slot < 0 || slot >= NEXRADLevel3NonRadialSlotCount || FreeNEXRADLevel3NonRadialRequest)
        return;
    LoadPending[size_t(slot)] = true;
    while (AnyLoadPending()) {
        bool idle = false;
        if (!LoadRunning.compare_exchange_strong(idle, true))
            return; // the running load takes the marked slot
        bool walked = false;
        for (int s = 0; s < NEXRADLevel3NonRadialSlotCount; ++s) {
            if (!LoadPending[size_t(s)].exchange(false) || FreeNEXRADLevel3NonRadialRequest)
                continue;
            try {
                walked = LoadSlotFrames(s) || walked;
            } catch (...) {
                // A file that cannot be loaded leaves its frame as it was.
            }
        }
        LoadRunning = false;
        if (walked && !ApplicationClosing && nexrad_overlays::Hooks.FramesLoaded) {
            try {
                nexrad_overlays::Hooks.FramesLoaded();
            } catch (...) {
            }
        }
        if (FreeNEXRADLevel3NonRadialRequest)
            return;
    }
}

void FreeNEXRADLevel3NonRadialProducts() {
    {
        std::unique_lock lock(NEXRADLevel3NonRadialBusy);
        for (TNEXRADLevel3NonRadialFrames &frames : NEXRADLevel3NonRadialProducts)
            for (TNEXRADLevel3NonRadialProduct &frame : frames)
                ClearFrame(frame);
    }
    // The overlays are drawn with or without radial data: the indexes count as stale, so that the
    // next request loads the switched-on overlays again instead of waiting for their next update.
    std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
    for (std::string &code : IndexCodes)
        code.clear();
}

void ClearNEXRADLevel3NonRadialSlot(int slot) {
    if (slot < 0 || slot >= NEXRADLevel3NonRadialSlotCount)
        return;
    std::unique_lock lock(NEXRADLevel3NonRadialBusy);
    for (TNEXRADLevel3NonRadialProduct &frame : NEXRADLevel3NonRadialProducts[size_t(slot)])
        ClearFrame(frame);
}

// ---------------------------------------------------------------------------------------------
// Thread

TNEXRADLevel3NonRadialDownloadFacilitateThread::~TNEXRADLevel3NonRadialDownloadFacilitateThread() {
    stopRequest = true;
    WaitFor();
}

bool TNEXRADLevel3NonRadialDownloadFacilitateThread::Running() const {
    return !ApplicationClosing && !stopRequest && NEXRADLevel3NonRadialOverlaysOn();
}

void TNEXRADLevel3NonRadialDownloadFacilitateThread::Execute() {
    platform::os::SetCurrentThreadName("NEXRADL3NonRadialThread");
    // Sleeps in steps of at most 100 ms, leaving early when the thread is to end.
    const auto nap = [this](uint32_t ms) {
        for (uint32_t slept = 0; slept < ms && Running(); slept += 100)
            nexrad_engine::Sleep(std::min<uint32_t>(100, ms - slept));
    };
    while (Running()) {
        Pass();
        nap(800);
        while (!repeatFlag && Running())
            nexrad_engine::Sleep(100);
    }
    executionFinished = true;
}

void TNEXRADLevel3NonRadialDownloadFacilitateThread::Pass() {
    repeatFlag = false;
    workingFlag = true;
    for (int slot = 0; slot < NEXRADLevel3NonRadialSlotCount && Running(); ++slot) {
        if (!NEXRADLevel3NonRadialSlotEnabled(slot))
            continue;
        try {
            SlotPass(slot);
        } catch (...) {
            // One slot's failure leaves the others and the thread running.
        }
    }
    workingFlag = false;
}

void TNEXRADLevel3NonRadialDownloadFacilitateThread::SlotPass(int slot) {
    const std::string code = GetNEXRADLevel3NonRadialCode(slot);
    const std::string site = nexrad_engine::SelectedSiteID();
    if (site.empty())
        return;
    const std::string folder = nexrad_level3::Folder(code, site);
    TNEXRADLevel3Index index = IndexOf(slot);
    bool refreshed = false;
    if (latestUpdate || !index.Valid || !IndexFor(slot, index, site, code)) {
        RefreshIndex(slot, folder, code, site, index);
        refreshed = true;
    }
    if (index.Valid && NowUTCTime() - index.Entries[0].time <= Seconds(3600)) {
        bool queued = false;
        const int n = FramesWanted();
        // Entries without a time name no file: a listing shorter than the loop ends it.
        for (int j = 0; j < n && index.Entries[size_t(j)].time > 0 && Running(); ++j) {
            const std::string number = FormatNEXRADLevel3SequenceNumber(index.Entries[size_t(j)].number);
            const bool needed =
                (latestUpdate && j == 0) || nexrad_level3::FrameFileNeeded(folder + number, index.Entries);
            if (!needed || IsNEXRADLevel3DownloadQueued(code, site, number))
                continue;
            TNEXRADLevel3DownloadQueueItem item;
            item.l3ProdId = code;
            item.newest = j == 0;
            item.site = site;
            item.number = number;
            item.nonRadialIdx = static_cast<uint8_t>(slot + 1);
            {
                std::unique_lock lock(NEXRADLevel3QueueLock);
                NEXRADLevel3DownloadQueue.push_back(item);
            }
            queued = true;
        }
        if (queued)
            StartNEXRADLevel3DownloadThreads();
        LoadNEXRADLevel3NonRadialFrames(slot);
        for (uint32_t slept = 0; slept < 1000 && Running(); slept += 100)
            nexrad_engine::Sleep(100);
    }
    if (!refreshed && Running())
        RefreshIndex(slot, folder, code, site, index);
}

// ---------------------------------------------------------------------------------------------

namespace nexrad_overlays {

void ClearMeltingLayerFrames() {
    ClearNEXRADLevel3NonRadialSlot(2);
    // The old product's index would otherwise serve the new one until its next update.
    std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
    NEXRADLevel3NonRadialIndexes[2].Site.clear();
}

void InstallHooks() {
    core::ProductHooks.RequestNEXRADLevel3NonRadialUpdate = RequestNEXRADLevel3NonRadialUpdate;
    nexrad_level3::LoadNonRadialFrames = LoadNEXRADLevel3NonRadialFrames;
    nexrad_engine::TEngineHooks &h = nexrad_engine::Hooks;
    h.RequestFreeLevel3NonRadialProducts = [] { FreeNEXRADLevel3NonRadialRequest = true; };
    h.ClearStormCellStates = [] {
        for (auto &state : render::StormTrackSelection)
            state = 0;
    };
}

void FreeThread() {
    TNEXRADLevel3NonRadialDownloadFacilitateThread *thread = nullptr;
    {
        std::lock_guard guard(NEXRADLevel3NonRadialThreadLock);
        thread = NEXRADLevel3NonRadialDownloadFacilitateThread;
        NEXRADLevel3NonRadialDownloadFacilitateThread = nullptr;
    }
    if (thread) {
        thread->stopRequest = true;
        delete thread; // joins
    }
}

void Reset() {
    FreeThread();
    FreeNEXRADLevel3NonRadialProducts();
    {
        std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
        for (TNEXRADLevel3Index &index : NEXRADLevel3NonRadialIndexes)
            index = TNEXRADLevel3Index{};
        for (std::string &code : IndexCodes)
            code.clear();
    }
    for (auto &flag : NEXRADLevel3NonRadialReloadNewest)
        flag = false;
    for (auto &flag : LoadPending)
        flag = false;
    FreeNEXRADLevel3NonRadialRequest = false;
}

} // namespace nexrad_overlays
