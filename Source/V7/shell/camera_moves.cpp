#include "shell/camera_moves.h"

#include "core/settings.h"
#include "render/render.h"
#include "render/render_interaction.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

TCameraFloatPoint PressCamera;
std::atomic<uint32_t> UserInteractionTick{0};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kHalfTurn = static_cast<float>(150.0 * kPi); // XRot of half a turn of the globe
// Camera distances from 52 pi on act as the perspective's angle less 52 pi.
constexpr double kAngleBase = 52 * kPi;
// The factor of the view's ground span per zoom step: 45 steps make 1.67.
const double kZoomStepFactor = std::pow(1.67, 1.0 / 45.0);

// Rows 0, 1, 2, 36 and 72 are the measured ones; between them the box size falls geometrically and
// the distance linearly with the row, so the table stays monotone in both columns.
std::array<std::pair<double, double>, 73> BuildZoomDistanceTable() {
    std::array<std::pair<double, double>, 73> t{};
    t[0] = {163.8413522296, 119.4872589111};
    t[1] = {163.8335698222, 113.2538146973};
    t[2] = {163.8210513037, 105.8468132019};
    t[36] = {163.4185651926, 10.017074585};
    t[72] = {163.36299548, 0.0310897827};
    const auto fill = [&t](int a, int b) {
        for (int i = a + 1; i < b; ++i) {
            const double f = static_cast<double>(i - a) / (b - a);
            t[i].first = t[a].first + (t[b].first - t[a].first) * f;
            t[i].second = std::exp(std::log(t[a].second) + (std::log(t[b].second) - std::log(t[a].second)) * f);
        }
    };
    fill(2, 36);
    fill(36, 72);
    return t;
}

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

const std::array<std::pair<double, double>, 73> ZoomDistanceTable = BuildZoomDistanceTable();

float ZoomBoxDistance(float size) {
    const auto &t = ZoomDistanceTable;
    const double s = size;
    if (s >= t[0].second)
        return static_cast<float>(t[0].first);
    if (s <= t[72].second)
        return static_cast<float>(t[72].first);
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i].second >= s && s >= t[i + 1].second) {
            const float d0 = static_cast<float>(t[i].first), d1 = static_cast<float>(t[i + 1].first);
            const float s0 = static_cast<float>(t[i].second), s1 = static_cast<float>(t[i + 1].second);
            return d1 + (d0 - d1) * (size - s1) / (s0 - s1);
        }
    return static_cast<float>(t[72].first); // not reached: the rows cover every size between the ends
}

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

void FlyToZoomBox() {
    const std::lock_guard lock(CameraLock);
    render::ZoomBoxActive = false;
    WrapCameraRotation();
    const glm::vec3 anchor = render::ZoomBoxAnchorLonLat.load();
    TCameraFloatPoint target = CurrentCameraPoint;
    target.LookAtYZ = 0;
    target.LookAtX = 0;
    target.XRot = LonToCameraXRot(anchor.x);
    target.YRot = LatToCameraYRot(anchor.y);
    target.X = anchor.x;
    target.Y = anchor.y;
    target.ZPos = ZoomBoxDistance(render::ZoomBoxSize.load());
    TargetCameraPoint = target;
    StartCameraFlight(Configuration.generalZoomBoxCameraFlyDuration);
    render::MapDragActive = false;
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

void sSpeedButton3Click(QObject *) {
    ZoomStep(-45);
}

void sSpeedButton4Click(QObject *Sender) {
    ZoomStep(Sender ? 30 : 35);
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
