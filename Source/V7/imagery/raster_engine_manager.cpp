// The raster object manager: the groups of products, the choice of each group's live product,
// group updates, drawing and probing, halting and garbage collection.
#include "imagery/raster_engine.h"

#include "core/basic_products.h"
#include "imagery/goes16_products.h"

#include <algorithm>

// Each product owns one slot in its group, and a slot stays empty until the product is applied. A
// group reads its chosen index and its on/off switch through pointers into ProductsStatus, so a
// change there counts from the next call on. The two Apply methods match the slots to that choice:
// they restart objects that exist and return the addresses of empty slots that need one. Drawing,
// updating and probing take shared references from the slots, so an object can leave its slot
// while a draw still uses it. Manual mode replaces the single index with a list, kept under
// manualLock_.
std::atomic<TZRK4RasterObjectManager *> RasterObjectManager{nullptr};

void CreateRasterObjectManager() {
    auto *manager = new TZRK4RasterObjectManager();
    // The order of these calls gives the group numbers used everywhere else: 0 national radar, 1
    // surface fills, 2 GOES, 3 extended GOES.
    manager->AddRasterGroup(3, &ProductsStatus.nrIndex, &ProductsStatus.nationalRadarOn);
    manager->AddRasterGroup(5, &ProductsStatus.saFillIdx, &ProductsStatus.saFillOn);
    manager->AddRasterGroup(7, &ProductsStatus.satelliteIndex, &ProductsStatus.satelliteOn);
    manager->AddRasterGroup(GOESExtendedProductCount, &ProductsStatus.extendedSatelliteIdx,
                            &ProductsStatus.extendedSatelliteOn);
    // All groups are added before the exchange, so no reader can load a half-filled manager. The
    // exchange returns the previous manager, or null, on which delete does nothing.
    delete RasterObjectManager.exchange(manager);
}

void FreeRasterObjectManager() {
    delete RasterObjectManager.exchange(nullptr);
    // No group is waiting for frames any more: the line it wrote goes.
    raster::RefreshRasterStatusLine();
}

void RefreshUIDownloadStatusIndicators() {
    if (!RasterObjectManager.load())
        return;
    raster::RefreshRasterStatusLine();
    // Loads the manager again instead of capturing it, because on the UI thread this may run after
    // the manager has been replaced or freed.
    auto show = [] {
        const TZRK4RasterObjectManager *manager = RasterObjectManager.load();
        if (!manager || !raster::Hooks.ShowGroupDownloadStatus)
            return;
        for (int32_t group : {2, 0, 1, 3})
            raster::Hooks.ShowGroupDownloadStatus(group, manager->IsGroupUpdating(group));
    };
    if (raster::Hooks.RunOnUIThread)
        raster::Hooks.RunOnUIThread(show, false);
    else
        show();
}

TZRK4RasterObjectManager::~TZRK4RasterObjectManager() = default;

// The group's entries in all the vectors share one index, so each call must add to every one of
// them. The two pointers are borrowed and must outlive the manager. A negative length gives a
// group without slots.
void TZRK4RasterObjectManager::AddRasterGroup(int32_t GLength, core::TShared<uint8_t> *PIndex,
                                              core::TShared<bool> *PEnable) {
    RasterObjects.emplace_back(static_cast<size_t>(std::max(GLength, 0)));
    ROIndices.push_back(PIndex);
    ROEnabled.push_back(PEnable);
    std::lock_guard guard(manualLock_);
    ROManualIndices.emplace_back();
    ROManualMode.push_back(false);
}

bool TZRK4RasterObjectManager::GroupOn(int32_t GIdx) const {
    return GIdx >= 0 && GIdx < GroupCount() && ROEnabled[GIdx] && ROEnabled[GIdx]->load();
}

bool TZRK4RasterObjectManager::GroupManualMode(int32_t GIdx) const {
    std::lock_guard guard(manualLock_);
    return GIdx >= 0 && GIdx < GroupCount() && ROManualMode[GIdx];
}

// Returns a copy, so the caller can walk it without the lock. The list outlasts manual mode, so it
// means something only while GroupManualMode is true.
std::vector<int32_t> TZRK4RasterObjectManager::GroupManualIndices(int32_t GIdx) const {
    std::lock_guard guard(manualLock_);
    if (GIdx < 0 || GIdx >= GroupCount())
        return {};
    return ROManualIndices[GIdx];
}

// An empty list returns the group to its single index. One index out of range rejects the whole
// list and leaves mode and list as they were: {0, 3} is refused for a group of 3 slots.
void TZRK4RasterObjectManager::SetGroupManualMode(int32_t GIdx, const std::vector<int32_t> &Indices) {
    if (GIdx < 0 || GIdx >= GroupCount())
        return;
    const auto size = static_cast<int32_t>(RasterObjects[GIdx].size());
    std::lock_guard guard(manualLock_);
    if (Indices.empty()) {
        ROManualMode[GIdx] = false;
        return;
    }
    if (std::any_of(Indices.begin(), Indices.end(), [&](int32_t i) { return i < 0 || i >= size; }))
        return;
    ROManualMode[GIdx] = true;
    ROManualIndices[GIdx] = Indices;
}

TZRK4RasterObjectRef TZRK4RasterObjectManager::GetGroupCurrentObject(int32_t GIdx) const {
    if (GIdx < 0 || GIdx >= GroupCount() || !ROIndices[GIdx])
        return nullptr;
    const int32_t index = ROIndices[GIdx]->load();
    // The index is stored as uint8_t and cannot be negative, so the upper bound is the only test
    // needed.
    if (index >= static_cast<int32_t>(RasterObjects[GIdx].size()))
        return nullptr;
    return RasterObjects[GIdx][index].Get();
}

// The result has at least one entry, and entries may be null: an empty slot or a group number out
// of range gives a null reference, which callers must test.
std::vector<TZRK4RasterObjectRef> TZRK4RasterObjectManager::ShownObjects(int32_t GIdx) const {
    std::vector<TZRK4RasterObjectRef> objects;
    const std::vector<int32_t> manual = GroupManualMode(GIdx) ? GroupManualIndices(GIdx) : std::vector<int32_t>{};
    if (!manual.empty()) {
        for (int32_t i : manual)
            objects.push_back(RasterObjects[GIdx][i].Get());
    } else {
        objects.push_back(GetGroupCurrentObject(GIdx));
    }
    return objects;
}

void TZRK4RasterObjectManager::TryFreeRasterObject(int32_t GIdx, int32_t I) {
    TRasterObjectSlot &slot = RasterObjects[GIdx][I];
    const TZRK4RasterObjectRef object = slot.Get();
    if (!object)
        return;
    // An object with a running update is only marked. GarbageCollection halts it later if its
    // group is still off.
    if (object->Updating) {
        object->MarkForDeletion();
        return;
    }
    object->FreeAllFrames();
    // A draw that holds the object keeps it until it has finished.
    slot.Set(nullptr);
}

// Ends manual mode and returns a slot only when the group is on and its current slot is empty.
// With index 1 of 3 and slot 1 empty, the result is &slots[1], and objects in slots 0 and 2 are
// marked. Null therefore also covers an object that already exists and was just updated.
PZRK4RasterObject TZRK4RasterObjectManager::ApplyCreateRasterProduct(int32_t GIdx) {
    if (GIdx < 0 || GIdx >= GroupCount())
        return nullptr;
    SetGroupManualMode(GIdx, {});
    if (!ROIndices[GIdx])
        return nullptr;
    const int32_t current = ROIndices[GIdx]->load();
    auto &slots = RasterObjects[GIdx];
    if (current >= static_cast<int32_t>(slots.size()))
        return nullptr;
    const bool on = GroupOn(GIdx);
    PZRK4RasterObject result = nullptr;
    for (int32_t i = 0; i < static_cast<int32_t>(slots.size()); ++i) {
        const TZRK4RasterObjectRef object = slots[i].Get();
        if (on && i == current) {
            if (object) {
                // An earlier non-blocking halt leaves Halting set, and the update passes would
                // then end at once. It must be cleared before Update, which also removes the
                // deletion mark.
                object->Halting = false;
                object->Update();
            } else {
                result = &slots[i];
            }
        } else if (on) {
            // The object stays in its slot with its frames, so switching back to it is quick.
            if (object)
                object->MarkForDeletion();
        } else if (object) {
            TryFreeRasterObject(GIdx, i);
        }
    }
    if (!result && !on)
        LegendRebuildRequested = true;
    return result;
}

// The returned slots and OutIndices run in parallel, in slot order and without duplicates:
// PrdIndices {5, 2, 5} with both slots empty gives 2, then 5. An empty PrdIndices returns the
// group to single mode.
std::vector<PZRK4RasterObject>
TZRK4RasterObjectManager::ApplyCreateMultiRasterProduct(int32_t GIdx, const std::vector<int32_t> &PrdIndices,
                                                        std::vector<int32_t> &OutIndices) {
    std::vector<PZRK4RasterObject> result;
    OutIndices.clear();
    SetGroupManualMode(GIdx, PrdIndices);
    if (GIdx < 0 || GIdx >= GroupCount() || !ROEnabled[GIdx])
        return result;
    const bool on = GroupOn(GIdx);
    auto &slots = RasterObjects[GIdx];
    for (int32_t i = 0; i < static_cast<int32_t>(slots.size()); ++i) {
        const TZRK4RasterObjectRef object = slots[i].Get();
        const bool chosen = std::find(PrdIndices.begin(), PrdIndices.end(), i) != PrdIndices.end();
        if (on && chosen) {
            if (object) {
                object->Halting = false;
                object->Update();
            } else {
                result.push_back(&slots[i]);
                OutIndices.push_back(i);
            }
        } else if (on) {
            if (object)
                object->MarkForDeletion();
        } else if (object) {
            TryFreeRasterObject(GIdx, i);
        }
    }
    return result;
}

bool TZRK4RasterObjectManager::IsGroupUpdating(int32_t GIdx) const {
    if (GIdx < 0 || GIdx >= GroupCount())
        return false;
    for (const TRasterObjectSlot &slot : RasterObjects[GIdx])
        if (const auto object = slot.Get(); object && object->Updating)
            return true;
    return false;
}

// Does not look at the group's switch, so callers test that themselves. In manual mode one missing
// object makes the whole group not visible.
bool TZRK4RasterObjectManager::IsGroupVisible(int32_t GIdx) const {
    if (GIdx < 0 || GIdx >= GroupCount())
        return false;
    const std::vector<TZRK4RasterObjectRef> objects = ShownObjects(GIdx);
    return std::all_of(objects.begin(), objects.end(), [](const auto &o) { return o != nullptr; });
}

// Draws only groups in single mode. The local reference keeps the object alive until Render
// returns.
void TZRK4RasterObjectManager::RenderGroup(int32_t GIdx) {
    if (!GroupOn(GIdx) || GroupManualMode(GIdx))
        return;
    if (const TZRK4RasterObjectRef object = GetGroupCurrentObject(GIdx))
        object->Render();
}

void TZRK4RasterObjectManager::ResetPaletteGroup(int32_t GIdx) {
    if (GroupManualMode(GIdx))
        return;
    if (const TZRK4RasterObjectRef object = GetGroupCurrentObject(GIdx))
        object->ResetPalette();
    LegendRebuildRequested = true;
}

void TZRK4RasterObjectManager::UpdateGroup(int32_t GIdx) {
    if (GIdx < 0 || GIdx >= GroupCount())
        return;
    for (const TZRK4RasterObjectRef &object : ShownObjects(GIdx))
        if (object)
            object->Update();
}

void TZRK4RasterObjectManager::UpdateGroups() {
    for (int32_t g = 0; g < GroupCount(); ++g)
        UpdateGroup(g);
}

// Each object decides by its own last update: with uMins 5, one updated 3 minutes ago is left
// alone. Values below 1 do nothing.
void TZRK4RasterObjectManager::UpdateGroupAfterMins(int32_t GIdx, float uMins) {
    if (GIdx < 0 || GIdx >= GroupCount())
        return;
    for (const TZRK4RasterObjectRef &object : ShownObjects(GIdx))
        if (object)
            object->UpdateAfterMins(uMins);
}

TDateTime TZRK4RasterObjectManager::ShortestFrameInterval() const {
    // TDateTime counts days, so the search starts from one hour, which is also the result when no
    // slot holds an object.
    TDateTime shortest = 1.0 / 24;
    for (const auto &group : RasterObjects)
        for (const TRasterObjectSlot &slot : group)
            if (const auto object = slot.Get())
                shortest = std::min<TDateTime>(shortest, object->ShortestFrameInterval);
    return shortest;
}

// The shown object with the earliest OldestFrame sets the length: a frame time of 100 and 12
// frames give 1200. A negative frame time counts as 0.
uint32_t TZRK4RasterObjectManager::GeneralLoopDuration() const {
    TZRK4RasterObjectRef earliest;
    for (int32_t g = 0; g < GroupCount(); ++g)
        for (const TZRK4RasterObjectRef &object : ShownObjects(g))
            if (object && (!earliest || object->OldestFrame < earliest->OldestFrame))
                earliest = object;
    if (!earliest)
        return 0;
    return static_cast<uint32_t>(std::max<int32_t>(Settings.generalLoopSpeedFrameTime, 0)) * earliest->FrameCount;
}

float TZRK4RasterObjectManager::GetProbeValueGroup(int32_t GIdx, float inVal) const {
    if (GIdx != 1 || GroupManualMode(GIdx))
        return inVal;
    const TZRK4RasterObjectRef object = GetGroupCurrentObject(GIdx);
    if (!object)
        return inVal;
    const T2DFloatPoint &r = object->BinDepthRange;
    // The scale runs backwards, raw 0 being Y and 65535 being X. For X = 0 and Y = 100, raw 13107
    // is a fifth of the way and gives 80.
    return static_cast<float>(r.Y + inVal / 65535.0 * (r.X - r.Y));
}

void TZRK4RasterObjectManager::HaltAll() {
    for (const auto &group : RasterObjects)
        for (const TRasterObjectSlot &slot : group)
            if (const auto object = slot.Get(); object && object->Updating)
                object->Halt(true);
}

// Groups and slots remain, so products can be applied again. Dropping the last reference runs the
// object's destructor, which waits for its update task.
void TZRK4RasterObjectManager::DestroyAll() {
    for (auto &group : RasterObjects) {
        for (TRasterObjectSlot &slot : group) {
            // The slot is emptied first; the object goes when no draw holds it any more.
            slot.Set(nullptr);
        }
    }
}

void TZRK4RasterObjectManager::GarbageCollection() {
    const uint32_t now = raster::Ticks();
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 1000 is
    // 1296, so the run goes ahead.
    if (now - LastGarbageCollection.load() <= 1000)
        return;
    LastGarbageCollection = now;
    for (int32_t g = 0; g < GroupCount(); ++g) {
        for (const TRasterObjectSlot &slot : RasterObjects[g]) {
            const TZRK4RasterObjectRef object = slot.Get();
            if (!object || !object->MarkedForDelete)
                continue;
            // In a group that is on, a marked object may finish its update. Trimming has to wait
            // for a later run that finds Updating cleared.
            if (object->Updating) {
                if (!GroupOn(g))
                    object->Halt(true);
            } else if (object->Frames()->size() > 1 && now - object->LastRenderTime.load() > 7000) {
                // Not shown for a while: keep only the oldest frame for a quick return.
                object->FreePastFrames();
            }
        }
    }
}
