// What the warning windows, the warning captions and the tracking arrows ask of the shell and of the
// radar display: one line per call, filled by shell/startup_hooks.cpp (InstallWarningUIHooks); tests
// fill it with their own. An empty member does nothing.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <functional>
#include <vector>

struct TDirect3DManagedVertexBuffer;

namespace hazards {

// One call of the radar display's pulsing screen-space stem.
struct TStormTrackPathCall {
    TDirect3DManagedVertexBuffer *buffer = nullptr; // the caller's vertex buffer, refilled by the call
    std::vector<glm::vec2> points;                  // geographic points; projected: one screen point
    std::vector<glm::vec3> screenPoints;            // in (projected: the anchor's lon, lat), out: stem ends
    uint32_t startTick = 0;                         // frame-clock ms the stems grow in from; 0 not animated
    float height = 0;                               // >= 0 stem length, < 0 minus the height above the globe
    float maxLength = 0;                            // the longest stem (pixels) for a negative height
    bool projected = false;
    float halfWidth = 0; // pixels
};

struct TWarningUIHooks {
    // Camera flight (duration ms, negative: the configured one; longitude west negative, latitude, zoom,
    // tilt, swivel, look-at).
    std::function<void(int32_t durationMs, float lon, float lat, float zoom, float tilt, float swivel, float lookAt)>
        FlyCameraToLatLon;
    // The font and text appearance editors on the map-annotation font.
    std::function<void()> EditMapAnnotationFont;
    std::function<void()> EditMapAnnotationTextAppearance;
    // Radar display: the leader-line primitive and the manual storm track's clearing.
    std::function<void(TStormTrackPathCall &call)> DrawStormTrackPath;
    std::function<void()> ClearManualStormTrack;
};
extern TWarningUIHooks WarningUIHooks;

} // namespace hazards

namespace hazards {

// The warning layers' entries of the overlay pass (the info box's text, anchor and connector line, the
// tracking arrows) and of the warnings and watches loaders (tracking sets, info text refresh, the list
// windows' timers). Called once at start-up, after InstallHazardLayers.
void InstallWarningLayerHooks();

} // namespace hazards
