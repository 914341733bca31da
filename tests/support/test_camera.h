#pragma once
// Points the map camera straight down at a place, for drawing tests that need it over known ground.
// Only for test programs that link the renderer.

#include "render/render.h"

namespace testsupport {

// A full-HD map viewport and draw target, as the camera tests assume.
inline void UseFullHDViewport() {
    MapViewport = TMapViewport{0, 0, 1920, 1080, 0, 1};
    ScreenViewport = gpu::Viewport{0, 0, 1920, 1080, 0, 1};
    ViewportAspect = 1920.0f / 1080.0f;
    DrawTargetSize = {1920, 1080};
}

inline TCameraFloatPoint &LookStraightDownAt(float lon, float lat, double zPos) {
    TCameraFloatPoint &c = CurrentCameraPoint;
    c = TCameraFloatPoint{};
    c.X = lon;
    c.Y = lat;
    c.Z = 80;
    c.XRot = LonToCameraXRot(lon);
    c.YRot = LatToCameraYRot(lat);
    c.ZPos = zPos;
    return c;
}

// Where a place of the globe lies on the screen under the map camera.
inline glm::vec3 ScreenPoint(float lon, float lat) {
    glm::vec3 g, s;
    LatLonToGlobe(g, lon, lat);
    ProjectToScreen(MapCamera, s, g);
    return s;
}

// The map camera itself rebuilt for that look, as the frame routine would build it.
inline void BuildMapCameraLookingStraightDownAt(float lon, float lat, double zPos) {
    LookStraightDownAt(lon, lat, zPos);
    InitCamera(MapCamera);
    ResetCameraRecord(MapCamera, 0, 0, 135);
    RebuildCamera(MapCamera);
}

} // namespace testsupport
