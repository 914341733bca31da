#include "shell/camera_moves.h"

#include "core/settings.h"
#include "render/render.h"
#include "render/render_camera.h"
#include "render/render_interaction.h"
#include "render/render_tools.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

TCameraFloatPoint PressCamera;
std::atomic<uint32_t> UserInteractionTick{0};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kHalfTurn = static_cast<float>(150.0 * kPi); // XRot of half a turn of the globe
// Camera distances from 52 pi on act as the perspective's angle less 52 pi.
constexpr double kAngleBase = 52 * kPi;
// The factor of the view's ground span per zoom step: 45 steps make 1.67.
const double kZoomStepFactor = std::pow(1.67, 1.0 / 45.0);

uint32_t NowTick() {
    return FrameTick.load();
}

// The smoothed moves count a start tick of 0 as idle: a move started at tick 0 starts at 1.
uint32_t StartTickNow() {
    return std::max<uint32_t>(NowTick(), 1);
}

// Starts (when idle) or retargets one smoothed move; the target is set before the start tick.
template <class SetFollower, class SetTarget>
void StartSmooth(TSmoothCameraChannel channel, SetFollower setFollower, SetTarget setTarget) {
    TSmoothCameraMove &move = SmoothCameraMoves[channel];
    const bool idle = move.StartTick.load() == 0;
    if (idle)
        setFollower();
    move.Duration = static_cast<uint32_t>(std::max<int32_t>(Configuration.cameraSmoothingAmount, 0));
    setTarget();
    if (idle)
        move.StartTick = StartTickNow();
}

void StartCameraFlight(uint32_t durationMs) {
    CameraFlightStart = CurrentCameraPoint;
    CameraFlightDuration = durationMs;
    CameraFlightStartTick = static_cast<int64_t>(NowTick()); // last: the frame starts the flight on it
}

} // namespace

double ClampCameraDistance(double distance) {
    if (distance > 165.25)
        return 165.25;
    if (distance < 163.36299548)
        return 163.36299548;
    return distance;
}

void StartSmoothPan(double xRot, double yRot) {
    const std::lock_guard lock(CameraLock);
    StartSmooth(
        scPan,
        [] {
            CameraFlightStart.XRot = CurrentCameraPoint.XRot;
            CameraFlightStart.YRot = CurrentCameraPoint.YRot;
        },
        [&] {
            SmoothCameraTarget.XRot = static_cast<float>(xRot);
            SmoothCameraTarget.YRot = static_cast<float>(yRot);
        });
}

void StartSmoothZoom(double zPos) {
    const std::lock_guard lock(CameraLock);
    StartSmooth(
        scZoom, [] { CameraFlightStart.ZPos = CurrentCameraPoint.ZPos; }, [&] { SmoothCameraTarget.ZPos = zPos; });
}

void AdjustTiltSwivelByDrag(float tiltDelta, float swivelDelta) {
    const std::lock_guard lock(CameraLock);
    using namespace shell;
    if (!Configuration.cameraSmoothTilt) {
        SetCameraBarPosition(cbTilt, CameraBarTag(cbTilt) - static_cast<int32_t>(std::lround(tiltDelta)) * 380);
    } else {
        StartSmooth(
            scTilt, [] { CameraFlightStart.Tilt = CurrentCameraPoint.Tilt; },
            [&] {
                SmoothCameraTarget.Tilt =
                    std::clamp((CameraBarTag(cbTilt) - tiltDelta * 380.0f) / 1000.0f, -70.0f, 70.0f);
            });
    }
    if (!Configuration.cameraSmoothSwivel) {
        SetCameraBarPosition(cbSwivel, CameraBarTag(cbSwivel) - static_cast<int32_t>(std::lround(swivelDelta)) * 320);
    } else {
        StartSmooth(
            scSwivel, [] { CameraFlightStart.Swivel = CurrentCameraPoint.Swivel; },
            [&] {
                SmoothCameraTarget.Swivel =
                    std::clamp(CameraBarTag(cbSwivel) - swivelDelta * 320.0f, -200000.0f, 200000.0f);
            });
    }
}

void AdjustTiltSwivelByTouch(float swivelDelta, float tiltDelta) {
    AdjustTiltSwivelByDrag(tiltDelta, swivelDelta);
}

namespace {

// The nearest camera distance (the narrowest view) at which every point of the box's outline lies
// on the near side of the globe and inside the draw target, the camera otherwise as `p`; at most the
// distance that shows the whole globe.
double FramingDistance(TCameraFloatPoint p, const std::vector<glm::vec2> &outline) {
    const double W = MapViewport.Width, H = MapViewport.Height;
    std::vector<glm::dvec3> points;
    for (const glm::vec2 &q : outline) {
        glm::vec3 g;
        LatLonToGlobe(g, q.x, q.y);
        points.emplace_back(g);
    }
    const auto fits = [&](double distance) {
        p.ZPos = distance;
        glm::dvec2 s;
        for (const glm::dvec3 &g : points)
            if (!GlobePointToScreen(p, g, s) || s.x < 0 || s.x > W || s.y < 0 || s.y > H)
                return false;
        return true;
    };
    // The whole globe (radius 90 seen from 195.5) fills the height at this view angle.
    const double whole = ClampCameraDistance(kAngleBase + 2 * std::asin(90.0 / 195.5) + 0.02);
    double near = ClampCameraDistance(0), far = whole;
    if (W <= 0 || H <= 0 || !fits(far))
        return far;
    // The view angle grows with the distance and the box shrinks on screen with it.
    for (int i = 0; i < 40; ++i) {
        const double mid = (near + far) / 2;
        (fits(mid) ? far : near) = mid;
    }
    return far;
}

} // namespace

void FlyToZoomBox() {
    const std::lock_guard lock(CameraLock);
    render::ZoomBoxActive = false;
    render::MapDragActive = false;
    const glm::vec3 anchor = render::ZoomBoxAnchorLonLat.load(), corner = render::ZoomBoxCornerLonLat.load();
    render::TZoomBox box;
    if (!render::ZoomBoxOf(anchor, corner, box))
        return;
    WrapCameraRotation();
    // The box's middle to the middle of the view, the short way round the globe.
    float lon = (box.west + box.east) / 2;
    if (lon > 180)
        lon -= 360;
    const float lat = (box.south + box.north) / 2;
    TCameraFloatPoint target = CurrentCameraPoint;
    target.LookAtYZ = 0;
    target.LookAtX = 0;
    target.XRot = LonToCameraXRot(lon);
    target.YRot = LatToCameraYRot(lat);
    if (target.XRot - CurrentCameraPoint.XRot > kHalfTurn)
        target.XRot -= 2 * kHalfTurn;
    if (CurrentCameraPoint.XRot - target.XRot > kHalfTurn)
        target.XRot += 2 * kHalfTurn;
    target.X = lon;
    target.Y = lat;
    target.ZPos = FramingDistance(target, render::ZoomBoxOutline(anchor, corner));
    TargetCameraPoint = target;
    StartCameraFlight(Configuration.generalZoomBoxCameraFlyDuration);
}

namespace {

// A pan's new rotation: at once, or as the smoothed pan when that is on.
void MoveCameraRotation(float x, float y) {
    LastInteractionTick = NowTick();
    if (Configuration.cameraSmoothPan) {
        StartSmoothPan(x, y);
    } else {
        CurrentCameraPoint.XRot = x;
        CurrentCameraPoint.YRot = y;
    }
}

// The ground point under the press (the globe's own frame), while a grab pan holds one.
std::optional<glm::dvec3> GrabPoint;
float GrabXRot = 0, GrabYRot = 0; // the rotation the grab pan reached last

} // namespace

void PanCamera(bool asFlight, float dx, float dy) {
    const std::lock_guard lock(CameraLock);
    const float a = static_cast<float>(shell::CameraBarPosition(shell::cbSwivel) / 90000.0 * kPi / 4.0);
    // (dx, dy): where the press lies from the cursor, right and down positive; the view moves that
    // way, as if the map were held at the press. The rotation by the swivel takes (east, north) =
    // (dx, -dy) into the camera's rotations; YRot grows northwards, so a pan with dy < 0 (the Up
    // key) moves the view north.
    const float x = PressCamera.XRot + std::cos(a) * dx * MapScale[0] - std::sin(a) * dy * MapScale[1];
    const float y = PressCamera.YRot - std::cos(a) * dy * MapScale[1] - std::sin(a) * dx * MapScale[0];
    if (asFlight) {
        TCameraFloatPoint target = CurrentCameraPoint;
        target.XRot = x;
        target.YRot = y;
        TargetCameraPoint = target;
        StartCameraFlight(100);
    } else {
        MoveCameraRotation(x, y);
    }
    UserInteractionTick = NowTick();
}

void BeginGrabPan(int32_t pressX, int32_t pressY) {
    const std::lock_guard lock(CameraLock);
    glm::dvec3 point;
    GrabPoint.reset();
    if (ScreenToGlobePoint(PressCamera, pressX, pressY, point))
        GrabPoint = point;
    GrabXRot = PressCamera.XRot;
    GrabYRot = PressCamera.YRot;
}

bool GrabPanCamera(int32_t pressX, int32_t pressY, int32_t x, int32_t y) {
    const std::lock_guard lock(CameraLock);
    if (!GrabPoint)
        return false;
    // The pressed point follows the cursor, by the sensitivity's share of the cursor's way.
    const double s = Configuration.generalCameraPanSensitivity;
    float xRot = GrabXRot, yRot = GrabYRot;
    if (RotationPlacingGlobePoint(PressCamera, *GrabPoint, pressX + s * (x - pressX), pressY + s * (y - pressY), xRot,
                                  yRot)) {
        GrabXRot = xRot;
        GrabYRot = yRot;
        MoveCameraRotation(xRot, yRot);
    }
    // Else the point would have to pass the horizon: the view stays where the drag brought it.
    UserInteractionTick = NowTick();
    return true;
}

namespace {

// The look-at offsets (x, yz) from PressCamera's that put the grabbed ground point under the screen
// point, by Newton's method; False when none near them does.
bool LookAtPlacingGrabPoint(double screenX, double screenY, glm::dvec2 &offsets) {
    if (!GrabPoint)
        return false;
    TCameraFloatPoint p = PressCamera;
    const auto project = [&](const glm::dvec2 &o, glm::dvec2 &s) {
        p.LookAtX = static_cast<float>(o.x);
        p.LookAtYZ = static_cast<float>(o.y);
        return GlobePointToScreen(p, *GrabPoint, s);
    };
    offsets = glm::dvec2(PressCamera.LookAtX, PressCamera.LookAtYZ);
    return SolveScreenPlacement(project, glm::dvec2(screenX, screenY), 1.0, 1e9, 0.01, 30, offsets);
}

// One look-at offset: its bar at once, or the smoothed move's target when that is on.
void MoveLookAt(int bar, TSmoothCameraChannel channel, float TCameraFloatPoint::*field, bool smooth, float value,
                float limit) {
    value = std::clamp(value, -limit, limit);
    if (!smooth) {
        shell::SetCameraBarPosition(bar, static_cast<int32_t>(std::lround(value)));
        return;
    }
    StartSmooth(
        channel, [field] { CameraFlightStart.*field = CurrentCameraPoint.*field; },
        [&] { SmoothCameraTarget.*field = value; });
}

} // namespace

void LookAtDragCamera(int32_t pressX, int32_t pressY, int32_t x, int32_t y) {
    const std::lock_guard lock(CameraLock);
    using namespace shell;
    glm::dvec2 o;
    if (!LookAtPlacingGrabPoint(x, y, o)) {
        // Pressed beside the globe (or the point cannot follow): 125 offset units a pixel.
        o = glm::dvec2(CameraBarTag(cbLookAtX) - ((pressX - x) / 2) * 250.0,
                       CameraBarTag(cbLookAtYZ) - ((pressY - y) / 2) * 250.0);
    }
    MoveLookAt(cbLookAtYZ, scLookAtYZ, &TCameraFloatPoint::LookAtYZ, Configuration.cameraSmoothLookAtYZ,
               static_cast<float>(o.y), 100000.0f);
    MoveLookAt(cbLookAtX, scLookAtX, &TCameraFloatPoint::LookAtX, Configuration.cameraSmoothLookAtX,
               static_cast<float>(o.x), 120000.0f);
    LastInteractionTick = NowTick();
}

void ZoomCamera(int32_t steps, TCameraFloatPoint *target, bool scaled) {
    (void)scaled; // a step is one factor of the view at every scale: no table of step sizes
    const std::lock_guard lock(CameraLock);
    if (!DrawTarget || DrawTargetSize.Height <= 0)
        return;
    // The distance is the view's angle (above 52 pi); the ground across the view goes with the
    // tangent of its half. Each step scales that by the same factor, 45 steps by 1.67 (a wheel notch
    // in shows 0.6 of the view, one out 1.49 times it); the sensitivity scales the steps.
    const double halfAngle = (PressCamera.ZPos - kAngleBase) / 2;
    const double span =
        std::tan(halfAngle) *
        std::pow(kZoomStepFactor, steps * static_cast<double>(Configuration.generalCameraZoomSensitivity));
    const double distance = ClampCameraDistance(kAngleBase + 2 * std::atan(span));
    if ((!target || target == &CurrentCameraPoint) && Configuration.cameraSmoothZoom)
        StartSmoothZoom(distance);
    else
        (target ? *target : CurrentCameraPoint).ZPos = distance;
    LastInteractionTick = NowTick();
    UserInteractionTick = NowTick();
}

void ZoomToCursor(bool zoomOut) {
    const std::lock_guard lock(CameraLock);
    const glm::vec3 cursor = CursorLonLat;
    if (cursor.x == -1.0f && cursor.y == -1.0f && cursor.z == -1.0f)
        return;
    TCameraFloatPoint target = CurrentCameraPoint;
    target.LookAtYZ = 0;
    target.LookAtX = 0;
    target.XRot = LonToCameraXRot(cursor.x);
    target.YRot = LatToCameraYRot(cursor.y);
    ZoomCamera(zoomOut ? 35 : -35, &target, true);
    // The flight goes the short way round the globe.
    const float current = CurrentCameraPoint.XRot;
    if (target.XRot - current > kHalfTurn)
        target.XRot -= 2 * kHalfTurn;
    if (current - target.XRot > kHalfTurn)
        target.XRot += 2 * kHalfTurn;
    TargetCameraPoint = target;
    StartCameraFlight(350);
}

namespace {

void ZoomStep(int32_t steps) {
    const std::lock_guard lock(CameraLock);
    PressCamera = CurrentCameraPoint;
    PressCamera.ZPos = ClampCameraDistance(CurrentCameraPoint.ZPos);
    TCameraFloatPoint target = CurrentCameraPoint;
    ZoomCamera(steps, &target, true);
    TargetCameraPoint = target;
    StartCameraFlight(150);
}

} // namespace

// A step out undoes a step in: the same 45 steps, from the wheel, the keys and the button alike.
void sSpeedButton3Click(QObject *) {
    ZoomStep(-45);
}

void sSpeedButton4Click(QObject *) {
    ZoomStep(45);
}

// ---------------------------------------------------------------------------------------------
// The camera bars

namespace shell {

namespace {

struct TCameraBarSpec {
    int32_t trackBar, low, high;
};
constexpr TCameraBarSpec kBars[cbCount] = {
    {3, -95000, 95000}, {5, -200000, 200000}, {6, -100000, 100000}, {8, -120000, 120000}};

struct TCameraBarState {
    std::atomic<int32_t> Position{0}, Tag{0};
};
std::array<TCameraBarState, cbCount> Bars;
std::mutex ViewLock;
std::function<void(int, int32_t)> View;

void Show(int bar, int32_t position) {
    std::function<void(int, int32_t)> view;
    {
        std::lock_guard lock(ViewLock);
        view = View;
    }
    if (view)
        view(bar, position);
}

// The change handler: the bar's position becomes its camera field.
void WriteCameraField(int bar, int32_t position) {
    const bool locked = Configuration.generalCameraDisableTiltSwivel;
    switch (bar) {
    case cbTilt:
        CurrentCameraPoint.Tilt = locked ? 0.0f : position / 1000.0f;
        UpdateMapScale();
        break;
    case cbSwivel:
        CurrentCameraPoint.Swivel = locked ? 0.0f : static_cast<float>(position);
        break;
    case cbLookAtYZ:
        CurrentCameraPoint.LookAtYZ = static_cast<float>(position);
        break;
    case cbLookAtX:
        CurrentCameraPoint.LookAtX = static_cast<float>(position);
        break;
    default:
        break;
    }
}

} // namespace

int CameraBarOfTrackBar(int32_t trackBar) {
    for (int i = 0; i < cbCount; ++i)
        if (kBars[i].trackBar == trackBar)
            return i;
    return -1;
}

int32_t CameraBarPosition(int bar) {
    return bar >= 0 && bar < cbCount ? Bars[bar].Position.load() : 0;
}

int32_t CameraBarTag(int bar) {
    return bar >= 0 && bar < cbCount ? Bars[bar].Tag.load() : 0;
}

void StoreCameraBarTags() {
    for (TCameraBarState &b : Bars)
        b.Tag = b.Position.load();
}

void SetCameraBarPosition(int bar, int32_t position) {
    const std::lock_guard lock(CameraLock);
    if (bar < 0 || bar >= cbCount)
        return;
    position = std::clamp(position, kBars[bar].low, kBars[bar].high);
    Bars[bar].Position = position;
    WriteCameraField(bar, position);
    Show(bar, position);
}

void ShowCameraBarPosition(int bar, int32_t position) {
    if (bar < 0 || bar >= cbCount)
        return;
    position = std::clamp(position, kBars[bar].low, kBars[bar].high);
    Bars[bar].Position = position;
    Show(bar, position);
}

void SetCameraBarsFromCamera() {
    const std::lock_guard lock(CameraLock);
    const TCameraFloatPoint c = CurrentCameraPoint;
    SetCameraBarPosition(cbTilt, static_cast<int32_t>(std::lround(c.Tilt * 1000.0)));
    SetCameraBarPosition(cbSwivel, static_cast<int32_t>(std::lround(c.Swivel)));
    SetCameraBarPosition(cbLookAtYZ, static_cast<int32_t>(std::lround(c.LookAtYZ)));
    SetCameraBarPosition(cbLookAtX, static_cast<int32_t>(std::lround(c.LookAtX)));
}

void SetCameraBarView(std::function<void(int bar, int32_t position)> view) {
    std::lock_guard lock(ViewLock);
    View = std::move(view);
}

} // namespace shell
