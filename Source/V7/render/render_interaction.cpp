#include "render/render_interaction.h"

#include <algorithm>
#include <mutex>

namespace render {

std::atomic<int32_t> MapInteractionMode{mimInteract};
std::atomic<bool> MapDragActive{false};

std::atomic<bool> ZoomBoxActive{false};
core::TLockedValue<glm::vec3> ZoomBoxAnchorLonLat;
core::TLockedValue<glm::vec3> ZoomBoxCornerLonLat;

std::atomic<bool> RangeAzimuthToolActive{false};
std::atomic<bool> StormMotionToolActive{false};
std::atomic<bool> StormCellTrackingMode{false};
std::atomic<int32_t> DistanceToolState{0};
std::atomic<bool> DistanceMeasurePath{false};
core::TLockedValue<std::vector<glm::vec2>> DistanceToolPoints;
std::atomic<int32_t> RoadLabelToolState{0};

std::atomic<bool> TelestrateActive{false};

std::atomic<bool> HoverRequest{false};
core::TSharedText HoveredWarningKey;
core::TSharedText HoveredWatchKey;
core::TSharedText HoveredZoneCode;
core::TSharedText HoveredZoneText;
std::atomic<int32_t> HoveredBuoyIndex{-1};
std::atomic<int32_t> HoveredWarningTrackIndex{-1};
std::atomic<int32_t> HoveredManualTrackIndex{-1};
std::array<std::atomic<uint8_t>, kStormTrackCount> StormTrackSelection{};
std::atomic<uint32_t> StormTrackSelectTick{0};
std::atomic<uint32_t> LastMouseMoveTickValue{0};

core::TLockedValue<TInfoBoxRects> InfoBoxRects;
std::array<std::atomic<uint32_t>, kInfoBoxCount> InfoBoxAppearTick{};

core::TSharedText LastProbeText;
std::atomic<uint32_t> LastProbeTick{0};
core::TLockedValue<glm::vec2> LastProbeLonLat;

core::TSharedText SelectedWarningKey;
core::TSharedText SelectedWatchKey;
core::TSharedText WatchInfoText;
core::TLockedValue<glm::vec3> WatchInfoAnchorLonLat;

std::atomic<int32_t> ManualStormTrackState{0};
core::TLockedValue<std::vector<glm::vec2>> ManualTrackPoints;

std::atomic<int32_t> ManualRoadLabelCount{0};
std::atomic<bool> ManualRoadLabelsClearRequested{false};

namespace {
std::mutex heldLock;
std::vector<int> heldKeys;
} // namespace

void SetKeyHeld(int key, bool down) {
    std::lock_guard lock(heldLock);
    const auto it = std::find(heldKeys.begin(), heldKeys.end(), key);
    if (down && it == heldKeys.end())
        heldKeys.push_back(key);
    else if (!down && it != heldKeys.end())
        heldKeys.erase(it);
}

bool KeyHeld(int key) {
    std::lock_guard lock(heldLock);
    return std::find(heldKeys.begin(), heldKeys.end(), key) != heldKeys.end();
}

void ReleaseAllKeys() {
    std::lock_guard lock(heldLock);
    heldKeys.clear();
}

} // namespace render
