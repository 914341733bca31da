#pragma once
// Points the map camera straight down at a place, for drawing tests that need it over known ground.
// Only for test programs that link the renderer.

#include "render/render.h"

#include <cmath>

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

// Where a ground direction at a place (bearing: radians clockwise from true north) points on the
// screen, radians clockwise from the screen's up: the place and a point 2 km along a great circle in
// that direction (the sphere's destination formula), both projected with the map camera.
inline double GroundDirectionOnScreen(double lon, double lat, double bearing) {
    const double rad = 3.14159265358979323846 / 180, delta = 2.0 / 6371.0;
    const double phi = lat * rad, lambda = lon * rad;
    const double phi2 =
        std::asin(std::sin(phi) * std::cos(delta) + std::cos(phi) * std::sin(delta) * std::cos(bearing));
    const double lambda2 = lambda + std::atan2(std::sin(bearing) * std::sin(delta) * std::cos(phi),
                                               std::cos(delta) - std::sin(phi) * std::sin(phi2));
    const glm::vec3 a = ScreenPoint(float(lon), float(lat));
    const glm::vec3 b = ScreenPoint(float(lambda2 / rad), float(phi2 / rad));
    return std::atan2(b.x - a.x, -(b.y - a.y));
}

// The map camera itself rebuilt for that look, as the frame routine would build it.
inline void BuildMapCameraLookingStraightDownAt(float lon, float lat, double zPos) {
    LookStraightDownAt(lon, lat, zPos);
    InitCamera(MapCamera);
    ResetCameraRecord(MapCamera, 0, 0, 135);
    RebuildCamera(MapCamera);
}

} // namespace testsupport
