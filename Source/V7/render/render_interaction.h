// Interaction state the map window writes on the UI thread and the rendering thread reads (and,
// for the hover results and the probe readout, the other way round). Every field is an atomic or
// a value copied whole under its own lock, so neither side sees a half-written record.
#pragma once

#include "core/shared_value.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <vector>

namespace render {

// 0 Explore, 1 Interact, 2 Probe.
enum TMapInteractionMode : int32_t { mimExplore = 0, mimInteract = 1, mimProbe = 2 };
extern std::atomic<int32_t> MapInteractionMode;

// A drag (camera, telestration stroke or manual track drawing) is under way.
extern std::atomic<bool> MapDragActive;

// Zoom box: the geographic point of the press and of the moving corner (longitude, latitude and
// the third value of CursorLonLat); the box is the rectangle between them.
extern std::atomic<bool> ZoomBoxActive;
extern core::TLockedValue<glm::vec3> ZoomBoxAnchorLonLat;
extern core::TLockedValue<glm::vec3> ZoomBoxCornerLonLat;

// Measuring tools.
extern std::atomic<bool> RangeAzimuthToolActive;
extern std::atomic<bool> StormMotionToolActive;
extern std::atomic<bool> StormCellTrackingMode;
// 0 off; 1 and 2 measuring (the last point follows the cursor in 2); 3 finished.
extern std::atomic<int32_t> DistanceToolState;
extern std::atomic<bool> DistanceMeasurePath;
extern core::TLockedValue<std::vector<glm::vec2>> DistanceToolPoints; // (longitude, latitude)
// 0 off, 1 on, 2 a click is pending (the renderer places a road label there).
extern std::atomic<int32_t> RoadLabelToolState;

// Telestration: the paint-brush canvas is on.
extern std::atomic<bool> TelestrateActive;

// Hover: the map window asks for a new hover test; the overlay pass answers once a frame.
extern std::atomic<bool> HoverRequest;
extern core::TSharedText HoveredWarningKey;
extern core::TSharedText HoveredWatchKey;
extern core::TSharedText HoveredZoneCode;
extern core::TSharedText HoveredZoneText;
extern std::atomic<int32_t> HoveredBuoyIndex;         // -1 none
extern std::atomic<int32_t> HoveredWarningTrackIndex; // -1 none
extern std::atomic<int32_t> HoveredManualTrackIndex;  // -1 none

// The storm-cell tracks of the radar's tracking layer: 0 none, 1 hovered, 2 selected.
constexpr int kStormTrackCount = 260;
extern std::array<std::atomic<uint8_t>, kStormTrackCount> StormTrackSelection;
// FrameTick of the last selection.
extern std::atomic<uint32_t> StormTrackSelectTick;
// FrameTick of the last mouse move over the draw target.
extern std::atomic<uint32_t> LastMouseMoveTickValue;

// The five on-map information boxes: 0 storm-cell information, 1 impacted-city list, 2 severe
// warning text, 3 lightning strike count, 4 severe watch text. Left, bottom, right, top in -1..1
// screen units, y upwards; a left value of -9999 or below means the box is not shown.
struct TInfoBoxRect {
    float Left = -9999, Bottom = 0, Right = 0, Top = 0;
    bool Shown() const { return Left > -9999; }
};
constexpr int kInfoBoxCount = 5;
using TInfoBoxRects = std::array<TInfoBoxRect, kInfoBoxCount>;
extern core::TLockedValue<TInfoBoxRects> InfoBoxRects;
// System tick at which each box's text appeared (its slide-in starts there); 0 none.
extern std::array<std::atomic<uint32_t>, kInfoBoxCount> InfoBoxAppearTick;

// The last probe readout, kept for the map window, which pins a probe marker with it on a click.
extern core::TSharedText LastProbeText;
extern std::atomic<uint32_t> LastProbeTick;
extern core::TLockedValue<glm::vec2> LastProbeLonLat;

// The selected warning and watch of the interact mode (their keys as the hover gives them) and the
// watch box's text with the place it points at.
extern core::TSharedText SelectedWarningKey;
extern core::TSharedText SelectedWatchKey;
extern core::TSharedText WatchInfoText;
extern core::TLockedValue<glm::vec3> WatchInfoAnchorLonLat;

// The manual storm track: 0 none, 1 waiting to be drawn, 2 drawn (or made from a warning), 3
// finished; its points (longitude, latitude) change only under their lock.
extern std::atomic<int32_t> ManualStormTrackState;
extern core::TLockedValue<std::vector<glm::vec2>> ManualTrackPoints;

// The manual road labels live on the rendering thread with their render targets; it publishes how
// many there are, and the map window asks it to free them all.
extern std::atomic<int32_t> ManualRoadLabelCount;
extern std::atomic<bool> ManualRoadLabelsClearRequested;

// Keys held down, as the map window's key events report them (Qt key codes).
void SetKeyHeld(int key, bool down);
bool KeyHeld(int key);
void ReleaseAllKeys();

} // namespace render
