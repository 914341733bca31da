// Camera flights started by the map window: to explicit camera values and to the default view.
#include "shell/map.h"

#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"

#include <algorithm>

namespace {

// 300 pi of XRot is one turn of the globe: the target is brought within half a turn of the camera.
constexpr float kHalfTurn = 471.238898038469f;
constexpr float kTurn = 942.477796076938f;

void StartFlightFromCurrent(uint32_t durationMs) {
    TCameraFloatPoint &target = TargetCameraPoint;
    const float current = CurrentCameraPoint.XRot;
    if (target.XRot - current > kHalfTurn)
        target.XRot -= kTurn;
    if (current - target.XRot > kHalfTurn)
        target.XRot += kTurn;
    CameraFlightStart = CurrentCameraPoint;
    CameraFlightDuration = durationMs;
    CameraFlightStartTick = static_cast<int64_t>(FrameTick.load()); // last: the frame starts the flight on it
}

} // namespace

void SetCameraFlight(int32_t durationMs, float XRot, float YRot, float ZPos, float Tilt, float Swivel, float LookAtYZ,
                     float LookAtX) {
    TCameraFloatPoint &t = TargetCameraPoint;
    t.XRot = XRot;
    t.YRot = YRot;
    t.ZPos = ZPos;
    t.Tilt = Tilt;
    t.Swivel = Swivel;
    t.LookAtYZ = LookAtYZ;
    t.LookAtX = LookAtX;
    StartFlightFromCurrent(static_cast<uint32_t>(std::max(durationMs, 0)));
}

void GoToViewpoint(int32_t N, int32_t durationMs) {
    if (durationMs < 0)
        durationMs = Configuration.generalCameraFlyDuration;
    // Saved viewpoints are numbered from 1; none is loaded here, so only the default view flies.
    if (N != 0)
        return;
    WrapCameraRotation();
    TargetCameraPoint = Configuration.defaultCameraPt;
    StartFlightFromCurrent(static_cast<uint32_t>(durationMs));
}
