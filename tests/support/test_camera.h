#pragma once
// Points the map camera straight down at a place, for drawing tests that need it over known ground.
// Only for test programs that link the renderer.

#include "render/render.h"

namespace testsupport {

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

} // namespace testsupport
