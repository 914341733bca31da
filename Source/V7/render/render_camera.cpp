// The camera: its record rebuilt once a frame from CurrentCameraPoint, flights and smoothed moves,
// the conversions between camera angles, longitude/latitude, globe points and screen pixels, the
// frustum tests and the map scale.
#include "render/render_camera.h"
#include "render/render.h"

#include "core/settings.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

TCameraFloatPoint CurrentCameraPoint;
TCameraFloatPoint DefaultCameraPoint;
TCameraFloatPoint TargetCameraPoint;
TCameraFloatPoint CameraFlightStart;
TCameraFloatPoint SmoothCameraTarget;
std::atomic<int64_t> CameraFlightStartTick{-1};
std::atomic<uint32_t> CameraFlightDuration{0};
std::array<TSmoothCameraMove, scCount> SmoothCameraMoves;
std::recursive_mutex CameraLock;
const float GlobeRadius = 90.0f;
std::atomic<uint32_t> LastInteractionTick{0};
std::atomic<uint32_t> LastViewChangeTick{0};
std::atomic<uint32_t> ProbeReleaseTick{0};
TCursorScreenPos CursorScreenPos;
glm::vec3 CursorLonLat{-1.0f, -1.0f, -1.0f};
std::array<float, 2> MapScale{0.0f, 0.0f};
TMapCamera MapCamera;

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Row-vector matrices in the layout described in render.h: m[r][c] is row r, column c. In single
// precision for the frame, in double for the map window's grab pan.
template <class T> using TMat4 = glm::mat<4, 4, T>;
template <class T> using TVec3 = glm::vec<3, T>;

template <class T> TMat4<T> RotationX(T a) {
    TMat4<T> m(1);
    const T c = std::cos(a), s = std::sin(a);
    m[1][1] = c, m[1][2] = s, m[2][1] = -s, m[2][2] = c;
    return m;
}
template <class T> TMat4<T> RotationY(T a) {
    TMat4<T> m(1);
    const T c = std::cos(a), s = std::sin(a);
    m[0][0] = c, m[0][2] = -s, m[2][0] = s, m[2][2] = c;
    return m;
}
template <class T> TMat4<T> RotationZ(T a) {
    TMat4<T> m(1);
    const T c = std::cos(a), s = std::sin(a);
    m[0][0] = c, m[0][1] = s, m[1][0] = -s, m[1][1] = c;
    return m;
}

// Roll first, then pitch, then yaw (the row-vector product Rz x Rx x Ry).
template <class T> TMat4<T> RotationYawPitchRoll(T yaw, T pitch, T roll) {
    return RotationY(yaw) * RotationX(pitch) * RotationZ(roll);
}

template <class T> TMat4<T> PerspectiveFovRH(T fovy, T aspect, T zn, T zf) {
    const T ys = 1 / std::tan(fovy / 2);
    TMat4<T> m(0);
    m[0][0] = ys / aspect;
    m[1][1] = ys;
    m[2][2] = zf / (zn - zf);
    m[2][3] = -1;
    m[3][2] = zn * zf / (zn - zf);
    return m;
}

template <class T> TMat4<T> LookAtRH(const TVec3<T> &eye, const TVec3<T> &at, const TVec3<T> &up) {
    const TVec3<T> z = glm::normalize(eye - at);
    const TVec3<T> x = glm::normalize(glm::cross(up, z));
    const TVec3<T> y = glm::cross(z, x);
    TMat4<T> m(1);
    for (int r = 0; r < 3; ++r) {
        m[r][0] = x[r];
        m[r][1] = y[r];
        m[r][2] = z[r];
    }
    m[3][0] = -glm::dot(x, eye);
    m[3][1] = -glm::dot(y, eye);
    m[3][2] = -glm::dot(z, eye);
    return m;
}

// The parts of the camera record that follow from a camera point.
template <class T> TVec3<T> CameraEye(const TCameraFloatPoint &p) {
    return TVec3<T>(0, static_cast<T>(-6.8989374672831859517 * p.Tilt / 2.5),
                    static_cast<T>(195.5f - 0.8f * std::fabs(p.Tilt)));
}
template <class T> TVec3<T> CameraLookAt(const TCameraFloatPoint &p) {
    return TVec3<T>(static_cast<T>(-p.LookAtX / 3500.0f), static_cast<T>(p.LookAtYZ / 3500.0f),
                    static_cast<T>(90.0f + p.LookAtYZ / 6000.0f));
}
template <class T> TMat4<T> CameraWorld(T xRot, T yRot, T swivel) {
    return glm::transpose(RotationYawPitchRoll<T>(xRot / 150, -yRot / 200, -(swivel / 90000)));
}
template <class T> TMat4<T> CameraProjection(const TCameraFloatPoint &p, T zn, T zf) {
    return PerspectiveFovRH<T>(static_cast<T>(static_cast<float>(p.ZPos)), static_cast<T>(ViewportAspect), zn, zf);
}

template <class M, class V> V TransformCoord(const M &m, const V &v) {
    const auto p = m * glm::vec<4, typename V::value_type>(v, 1);
    return V(p) / p.w;
}

glm::vec4 NormalizePlane(const glm::vec4 &p) {
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return len > 0 ? p / len : p;
}

// The unprojection of a screen point at a depth; in double precision, so that the ray's error
// stays far below a pixel.
glm::dvec3 Unproject(const glm::vec3 &screen, const glm::mat4 &projection, const glm::mat4 &view,
                     const glm::mat4 &world) {
    const glm::dmat4 inv = glm::inverse(glm::dmat4(projection) * glm::dmat4(view) * glm::dmat4(world));
    const TMapViewport &vp = MapViewport;
    const glm::dvec3 ndc(2.0 * (screen.x - vp.X) / vp.Width - 1.0, 1.0 - 2.0 * (screen.y - vp.Y) / vp.Height,
                         (screen.z - vp.MinZ) / (vp.MaxZ - vp.MinZ));
    return TransformCoord(inv, ndc);
}

// Delphi's Frac: the part after the point, with the value's sign.
double Frac(double v) {
    return v - std::trunc(v);
}

// Brings an angle in degrees into 0 .. 360 as the camera conversion does.
double Wrap360(double v) {
    if (v > 360)
        return Frac(v / 360) * 360;
    if (v < 0)
        return Frac(v / 360) * 360 + 360;
    return v;
}

struct TSmoothField {
    float TCameraFloatPoint::*single; // nullptr: the zoom (ZPos, a Double)
    float low, high;                  // clamp of current value and follower; low > high: none
};

// The fields of each smoothed move, its setting and its track bar.
struct TSmoothMoveSpec {
    TShared<bool> TZRK4ConfigurationSettings::*setting;
    TSmoothField fields[2];
    int fieldCount;
    int trackBar;   // 0: none
    float barScale; // track bar value = round(value x scale)
};

const TSmoothMoveSpec kSmoothMoves[scCount] = {
    {&TZRK4ConfigurationSettings::cameraSmoothPan,
     {{&TCameraFloatPoint::XRot, 1, 0}, {&TCameraFloatPoint::YRot, 1, 0}},
     2,
     0,
     0},
    {&TZRK4ConfigurationSettings::cameraSmoothZoom, {{nullptr, 1, 0}, {}}, 1, 0, 0},
    {&TZRK4ConfigurationSettings::cameraSmoothTilt, {{&TCameraFloatPoint::Tilt, -95, 95}, {}}, 1, 3, 1000},
    {&TZRK4ConfigurationSettings::cameraSmoothSwivel, {{&TCameraFloatPoint::Swivel, -200000, 200000}, {}}, 1, 5, 1},
    {&TZRK4ConfigurationSettings::cameraSmoothLookAtX, {{&TCameraFloatPoint::LookAtX, -100000, 100000}, {}}, 1, 8, 1},
    {&TZRK4ConfigurationSettings::cameraSmoothLookAtYZ, {{&TCameraFloatPoint::LookAtYZ, -120000, 120000}, {}}, 1, 6, 1},
};

double FieldValue(const TCameraFloatPoint &p, const TSmoothField &f) {
    return f.single ? static_cast<double>(p.*f.single) : p.ZPos;
}
void SetField(TCameraFloatPoint &p, const TSmoothField &f, double v) {
    if (f.low <= f.high)
        v = std::clamp(v, static_cast<double>(f.low), static_cast<double>(f.high));
    if (f.single)
        p.*f.single = static_cast<float>(v);
    else
        p.ZPos = v;
}

void RequestVectorFieldRebuild() {
    if (render::Hooks.RebuildVectorField)
        render::Hooks.RebuildVectorField();
}

// The flight step; the smoothed moves wait while a flight runs.
void StepCameraFlight(uint32_t tick) {
    for (TSmoothCameraMove &m : SmoothCameraMoves)
        m.StartTick = 0;
    const int64_t elapsed = static_cast<int64_t>(tick) - CameraFlightStartTick.load();
    const uint32_t duration = CameraFlightDuration.load();
    if (elapsed > static_cast<int64_t>(duration)) {
        CurrentCameraPoint = TargetCameraPoint;
        CameraFlightStartTick = -1;
        RequestVectorFieldRebuild();
        return;
    }
    // A flight of no duration ends at its target (no division by zero).
    const float t = duration > 0 ? static_cast<float>(elapsed) / static_cast<float>(duration) : 1.0f;
    float u = std::sin(t * kPi / 2.0f);
    if (Configuration.generalCameraFlyNonLinear) {
        const float S = Configuration.generalCameraFlyEndSmoothing;
        const float J = Configuration.generalCameraFlyJerk;
        const float a = 1.0f / S, b = 1.0f / J;
        const float v = 1.0f / ((S - b) * u + b);
        u = 1.0f - (v - a) / (J - a);
    }
    const TCameraFloatPoint &s = CameraFlightStart;
    const TCameraFloatPoint &e = TargetCameraPoint;
    TCameraFloatPoint &c = CurrentCameraPoint;
    for (float TCameraFloatPoint::*f :
         {&TCameraFloatPoint::XRot, &TCameraFloatPoint::YRot, &TCameraFloatPoint::Swivel, &TCameraFloatPoint::Tilt,
          &TCameraFloatPoint::LookAtYZ, &TCameraFloatPoint::LookAtX})
        c.*f = s.*f + (e.*f - s.*f) * u;
    c.ZPos = s.ZPos + (e.ZPos - s.ZPos) * u;
    LastInteractionTick = tick;
    LastViewChangeTick = tick;
}

// One smoothed move; true while it runs.
bool StepSmoothMove(int channel, uint32_t tick) {
    const TSmoothMoveSpec &spec = kSmoothMoves[channel];
    TSmoothCameraMove &move = SmoothCameraMoves[channel];
    const uint32_t start = move.StartTick.load();
    if (!(Configuration.*spec.setting) || start == 0)
        return false;
    const double D = move.Duration.load();
    const double E = static_cast<double>(static_cast<uint32_t>(tick - start));
    const bool over = (D > 2000 && E > (1.0 - (D - 3000) / 9000) * D) || (D <= 2000 && E > D);
    if (over) {
        RequestVectorFieldRebuild();
        move.StartTick = 0;
        for (int i = 0; i < spec.fieldCount; ++i)
            SetField(CurrentCameraPoint, spec.fields[i], FieldValue(SmoothCameraTarget, spec.fields[i]));
        ProbeReleaseTick = tick;
        return false;
    }
    const double divisor = D - Configuration.cameraSmoothingAmount / 2;
    const double f = divisor > 0 ? std::clamp(E / divisor, 0.0, 0.15) : 0.15;
    for (int i = 0; i < spec.fieldCount; ++i) {
        const TSmoothField &field = spec.fields[i];
        const double target = FieldValue(SmoothCameraTarget, field);
        const double follower = FieldValue(CameraFlightStart, field);
        SetField(CurrentCameraPoint, field, follower + (target - follower) * (D > 0 ? E / D : 1.0));
        SetField(CameraFlightStart, field, follower + (target - follower) * f);
    }
    if (spec.trackBar && render::Hooks.CameraTrackBarChanged)
        render::Hooks.CameraTrackBarChanged(
            spec.trackBar,
            static_cast<int32_t>(std::lround(FieldValue(CurrentCameraPoint, spec.fields[0]) * spec.barScale)));
    LastInteractionTick = tick;
    LastViewChangeTick = tick;
    return true;
}

} // namespace

void InitCamera(TMapCamera &camera) {
    camera.up = glm::vec3(0, 1, 0);
    camera.spare = glm::mat4(1.0f);
    camera.lightPosition = glm::vec3(0, 0, 195.5f);
}

void ResetCameraRecord(TMapCamera &camera, float x, float y, float z) {
    camera.position = glm::vec3(x, y, z);
    camera.direction = glm::vec3(0, 0, -1);
    camera.lookAt = glm::vec3(0, 0, 0);
    camera.world = glm::mat4(1.0f);
}

void ResetProjectionOnResize(TMapCamera &camera) {
    camera.projection = PerspectiveFovRH(kPi / 3.0f, ViewportAspect, 0.1f, 1000.0f);
}

void RebuildCamera(TMapCamera &camera) {
    TCameraFloatPoint &p = CurrentCameraPoint;
    if (Configuration.generalCameraDisableTiltSwivel) {
        p.Tilt = 0;
        p.Swivel = 0;
    }
    camera.roll = p.Swivel / 90000.0f;
    camera.world = CameraWorld<float>(p.XRot, p.YRot, p.Swivel);
    camera.eye = CameraEye<float>(p);
    camera.lookAt = CameraLookAt<float>(p);
    camera.projection = CameraProjection<float>(p, 40.0f, 3.0f * std::fabs(p.Tilt) + 260.0f);
    // Also with the atmosphere off: the plain ground drawn without terrain goes through it.
    camera.atmosphereProjection = CameraProjection<float>(p, 1.0f, 1000.0f);
    camera.view = LookAtRH(camera.eye, camera.lookAt, camera.up);
    camera.viewCopy = camera.view;
    camera.viewProjT = camera.projection * camera.view;
    camera.worldViewProj = camera.viewProjT * camera.world;
    camera.worldEye = TransformCoord(camera.world, camera.eye);
    camera.horizonDistance = std::sqrt(std::max(0.0f, glm::dot(camera.eye, camera.eye) - 8100.0f));

    // Planes from the columns of world x view x projection (m[r][c]: row r, column c).
    const glm::mat4 &m = camera.worldViewProj;
    auto column = [&](int c) { return glm::vec4(m[0][c], m[1][c], m[2][c], m[3][c]); };
    const glm::vec4 c1 = column(0), c2 = column(1), c3 = column(2), c4 = column(3);
    camera.rawPlanes = {c4 + c1, c4 - c1, c4 - c2, c4 + c2, c3, c4 - c3};
    for (size_t i = 0; i < camera.planes.size(); ++i)
        camera.planes[i] = NormalizePlane(camera.rawPlanes[i]);

    TextureVSConstantData.viewProj = camera.viewProjT;
    TextureVSConstantData.world = camera.world;
}

bool StepCameraAnimation() {
    const uint32_t tick = FrameTick.load();
    if (CameraFlightStartTick.load() != -1) {
        StepCameraFlight(tick);
        return false;
    }
    bool moving = false;
    for (int channel = 0; channel < scCount; ++channel)
        moving = StepSmoothMove(channel, tick) || moving;
    return moving;
}

bool StepFrameCamera() {
    const std::lock_guard lock(CameraLock);
    const bool moving = StepCameraAnimation();
    RebuildCamera(MapCamera);
    // Measured on the camera just built: measured before it, the scale would be the one of the
    // view before this step until the next frame, which at rest comes a second later.
    UpdateMapScale();
    return moving;
}

float LonToCameraXRot(float lon) {
    return lon * 150.0f * kPi / 180.0f;
}

float LatToCameraYRot(float lat) {
    return lat * 200.0f * kPi / 180.0f;
}

void CameraRotToLonLat(glm::vec2 &out, float XRot, float YRot) {
    const double pi = 3.14159265358979323846;
    double lat = YRot / 200.0 / pi * 180.0 + 180.0;
    double lon = XRot / 150.0 / pi * 180.0 + 180.0;
    const double a = lat - 360.0 * std::trunc(lat / 360.0);
    if ((a >= 0 && a <= 90) || (a >= 270 && a <= 360))
        lon += 180; // the view is over the pole
    lon = Wrap360(lon);
    lat = Wrap360(lat);
    out.x = static_cast<float>(lon - 180.0);
    out.y = static_cast<float>(lat < 180 ? std::fabs(90.0 - lat) - 90.0 : 90.0 - std::fabs(270.0 - lat));
}

void GetCameraLonLat(glm::vec2 &out) {
    CameraRotToLonLat(out, CurrentCameraPoint.XRot, CurrentCameraPoint.YRot);
}

void WrapCameraRotation() {
    TCameraFloatPoint &p = CurrentCameraPoint;
    glm::vec2 lonLat;
    if (std::fabs(p.XRot) > 150.0f * kPi) {
        CameraRotToLonLat(lonLat, p.XRot, p.YRot);
        p.XRot = LonToCameraXRot(lonLat.x);
    }
    if (std::fabs(p.YRot) > 200.0f * kPi) {
        CameraRotToLonLat(lonLat, p.XRot, p.YRot);
        p.YRot = LatToCameraYRot(lonLat.y);
    }
}

void LatLonToSphere(glm::vec3 &out, float lon, float lat, float radius) {
    const float halfPi = kPi / 2.0f;
    const float l = lon / 90.0f * halfPi;
    const float f = lat / 90.0f * halfPi;
    const float cosLat = std::sin(f + halfPi);
    out = glm::vec3(radius * std::sin(l) * cosLat, radius * std::sin(f), radius * std::cos(l) * cosLat);
}

void LatLonToGlobe(glm::vec3 &out, float lon, float lat) {
    LatLonToSphere(out, lon, lat, GlobeRadius);
}

void LonLatPointToGlobe(const T2DFloatPointSingle &point, glm::vec3 &out) {
    LatLonToGlobe(out, point.X, point.Y);
}

void SphereToLonLat(glm::vec3 &out, float x, float y, float z) {
    const double deg = 180.0 / 3.14159265358979323846;
    const double lat = std::asin(std::clamp(y / 90.0, -1.0, 1.0)) * deg;
    const double lon = std::atan2(static_cast<double>(x), static_cast<double>(z)) * deg;
    out = glm::vec3(static_cast<float>(lon), static_cast<float>(lat), 0.0f);
}

void ProjectToScreen(const TMapCamera &camera, glm::vec3 &out, const glm::vec3 &point) {
    const glm::vec3 p = TransformCoord(camera.projection * camera.view * camera.world, point);
    const TMapViewport &vp = MapViewport;
    out.x = static_cast<float>(vp.X) + (1.0f + p.x) * static_cast<float>(vp.Width) / 2.0f;
    out.y = static_cast<float>(vp.Y) + (1.0f - p.y) * static_cast<float>(vp.Height) / 2.0f;
    out.z = vp.MinZ + p.z * (vp.MaxZ - vp.MinZ);
}

double ScreenNorthTurn(float Lon, float Lat) {
    // A short step toward the pole (away from it at the pole itself), both ends projected.
    const float step = Lat > 89.9f ? -0.05f : 0.05f;
    const auto screenOf = [](float lon, float lat) {
        glm::vec3 globe, screen;
        LatLonToGlobe(globe, lon, lat);
        ProjectToScreen(MapCamera, screen, globe);
        return screen;
    };
    const glm::vec3 from = screenOf(Lon, Lat), to = screenOf(Lon, Lat + step);
    const double dx = (to.x - from.x) * (step > 0 ? 1 : -1), dy = (to.y - from.y) * (step > 0 ? 1 : -1);
    if (dx == 0 && dy == 0)
        return -MapCamera.roll;
    // Screen y grows downward: up is -y, and the turn is clockwise from up.
    return std::atan2(dx, -dy);
}

double ScreenBearingTurn(float Lon, float Lat, double Bearing) {
    // On a tilted or turned view the screen is an oblique picture of the ground: the screen directions
    // of local east and north are not square to each other away from the view's centre, so a ground
    // direction is not north's screen direction turned by the bearing. The direction itself is
    // stepped along on the ground (its east and north parts on the globe's tangent plane) and both
    // ends are projected.
    // In double precision throughout: the step is short, and the turn of a symbol at the view's
    // centre must not differ from the bearing by the rounding of single-precision matrices.
    constexpr double rad = 3.14159265358979323846 / 180;
    const double l = Lon * rad, f = Lat * rad;
    const glm::dvec3 place = glm::dvec3(std::sin(l) * std::cos(f), std::sin(f), std::cos(l) * std::cos(f)) *
                             static_cast<double>(GlobeRadius);
    const glm::dvec3 east(std::cos(l), 0, -std::sin(l));
    const glm::dvec3 north(-std::sin(l) * std::sin(f), std::cos(f), -std::cos(l) * std::sin(f));
    const glm::dvec3 step = (std::sin(Bearing) * east + std::cos(Bearing) * north) * (GlobeRadius * 1e-4);
    const glm::dmat4 m = glm::dmat4(MapCamera.projection) * glm::dmat4(MapCamera.view) * glm::dmat4(MapCamera.world);
    const glm::dvec3 from = TransformCoord(m, place), to = TransformCoord(m, place + step);
    // Normalised device x grows rightward and y upward over the viewport's width and height.
    const double dx = (to.x - from.x) * MapViewport.Width, dy = (to.y - from.y) * MapViewport.Height;
    if (dx == 0 && dy == 0)
        return Bearing + ScreenNorthTurn(Lon, Lat);
    // Clockwise from the screen's up.
    return std::atan2(dx, dy);
}

void ScreenToLonLat(const TMapCamera &camera, const glm::mat4 *view, const glm::mat4 *world, float screenX,
                    float screenY, glm::vec3 &out) {
    const glm::mat4 &v = view ? *view : camera.viewCopy;
    const glm::mat4 &w = world ? *world : camera.world;
    const glm::dvec3 N = Unproject(glm::vec3(screenX, screenY, 0.0f), camera.projection, v, w);
    const glm::dvec3 F = Unproject(glm::vec3(screenX, screenY, 1.0f), camera.projection, v, w);
    const glm::dvec3 d = F - N;
    const double A = glm::dot(d, d), B = 2.0 * glm::dot(N, d), C = glm::dot(N, N) - 8100.0;
    const double disc = B * B - 4.0 * A * C;
    if (!(disc > 0) || A == 0) {
        out = glm::vec3(-1.0f, -1.0f, -1.0f);
        return;
    }
    const double t = (-B - std::sqrt(disc)) / (2.0 * A);
    const glm::dvec3 hit = N + t * d;
    SphereToLonLat(out, static_cast<float>(hit.x), static_cast<float>(hit.y), static_cast<float>(hit.z));
    if (out.x < -180.0f)
        out.x += 360.0f;
}

void UpdateCursorLonLat(int32_t x, int32_t y) {
    const std::lock_guard lock(CameraLock);
    CursorScreenPos.X = x;
    CursorScreenPos.Y = y;
    ScreenToLonLat(MapCamera, nullptr, nullptr, static_cast<float>(x), static_cast<float>(y), CursorLonLat);
}

// ---- The grab pan: the globe turned so that a ground point lies under a screen point

namespace {

// Projection x view of a camera point, in double precision, as ProjectToScreen composes them.
glm::dmat4 ViewProjectionOf(const TCameraFloatPoint &p) {
    const double far = 3.0 * std::fabs(p.Tilt) + 260.0;
    return CameraProjection<double>(p, 40.0, far) *
           LookAtRH<double>(CameraEye<double>(p), CameraLookAt<double>(p), glm::dvec3(0, 1, 0));
}

} // namespace

bool ScreenToGlobePoint(const TCameraFloatPoint &p, double screenX, double screenY, glm::dvec3 &out) {
    const TMapViewport vp = MapViewport;
    if (vp.Width == 0 || vp.Height == 0)
        return false;
    const glm::dmat4 inv = glm::inverse(ViewProjectionOf(p));
    const double x = 2.0 * (screenX - vp.X) / vp.Width - 1.0, y = 1.0 - 2.0 * (screenY - vp.Y) / vp.Height;
    const glm::dvec3 N = TransformCoord(inv, glm::dvec3(x, y, 0.0)), F = TransformCoord(inv, glm::dvec3(x, y, 1.0));
    const glm::dvec3 d = F - N;
    const double A = glm::dot(d, d), B = 2.0 * glm::dot(N, d), C = glm::dot(N, N) - 8100.0;
    const double disc = B * B - 4.0 * A * C;
    if (!(disc > 0) || A == 0)
        return false;
    const glm::dvec3 hit = N + (-B - std::sqrt(disc)) / (2.0 * A) * d;
    // Back from the turned globe to the globe's own frame: the world matrix is a rotation.
    out = TransformCoord(glm::transpose(CameraWorld<double>(p.XRot, p.YRot, p.Swivel)), hit);
    return true;
}

namespace {

// Screen pixels of a globe point (the globe's own frame) with the camera point `p` and its globe
// turned to `rotation`; False when the point lies on the globe's far side.
bool ProjectTurnedGlobePoint(const TCameraFloatPoint &p, const glm::dmat4 &viewProjection, const TMapViewport &vp,
                             const glm::dvec2 &rotation, const glm::dvec3 &point, glm::dvec2 &screen) {
    const glm::dvec3 w = TransformCoord(CameraWorld<double>(rotation.x, rotation.y, p.Swivel), point);
    const glm::dvec3 c = TransformCoord(viewProjection, w);
    screen = glm::dvec2(vp.X + (1.0 + c.x) * vp.Width / 2.0, vp.Y + (1.0 - c.y) * vp.Height / 2.0);
    return glm::dot(w, CameraEye<double>(p) - w) > 0;
}

} // namespace

bool GlobePointToScreen(const TCameraFloatPoint &p, const glm::dvec3 &point, glm::dvec2 &screen) {
    const TMapViewport vp = MapViewport;
    if (vp.Width == 0 || vp.Height == 0)
        return false;
    return ProjectTurnedGlobePoint(p, ViewProjectionOf(p), vp, glm::dvec2(p.XRot, p.YRot), point, screen);
}

bool RotationPlacingGlobePoint(const TCameraFloatPoint &p, const glm::dvec3 &point, double screenX, double screenY,
                               float &xRot, float &yRot) {
    const TMapViewport vp = MapViewport;
    if (vp.Width == 0 || vp.Height == 0)
        return false;
    const glm::dmat4 viewProjection = ViewProjectionOf(p);
    // Screen pixels of the point with the globe turned to r; False when r turns it to the far side.
    const auto project = [&](const glm::dvec2 &r, glm::dvec2 &screen) {
        return ProjectTurnedGlobePoint(p, viewProjection, vp, r, point, screen);
    };
    // From the camera's own rotation; a step never turns the globe by more than some 8 degrees, so
    // it stays on the near side.
    glm::dvec2 r(xRot, yRot);
    if (!SolveScreenPlacement(project, glm::dvec2(screenX, screenY), 1e-6, 20.0, 1e-3, 60, r))
        return false;
    xRot = static_cast<float>(r.x);
    yRot = static_cast<float>(r.y);
    return true;
}

bool SolveScreenPlacement(const std::function<bool(const glm::dvec2 &, glm::dvec2 &)> &project,
                          const glm::dvec2 &target, double h, double maxStep, double tolerance, int iterations,
                          glm::dvec2 &x) {
    for (int i = 0; i < iterations; ++i) {
        glm::dvec2 s, sx0, sx1, sy0, sy1;
        if (!project(x, s))
            return false;
        const glm::dvec2 e = s - target;
        if (glm::length(e) < tolerance)
            return true;
        project(x - glm::dvec2(h, 0), sx0);
        project(x + glm::dvec2(h, 0), sx1);
        project(x - glm::dvec2(0, h), sy0);
        project(x + glm::dvec2(0, h), sy1);
        const glm::dvec2 cx = (sx1 - sx0) / (2 * h), cy = (sy1 - sy0) / (2 * h);
        const double det = cx.x * cy.y - cy.x * cx.y;
        if (!(std::fabs(det) > 0))
            return false;
        glm::dvec2 step(-(cy.y * e.x - cy.x * e.y) / det, -(-cx.y * e.x + cx.x * e.y) / det);
        if (const double len = glm::length(step); len > maxStep)
            step *= maxStep / len;
        x += step;
    }
    return false;
}

void UpdateMapScale() {
    const std::lock_guard lock(CameraLock);
    const float W = ScreenViewport.Width, H = ScreenViewport.Height;
    glm::vec3 p0, p1;
    ScreenToLonLat(MapCamera, nullptr, nullptr, W / 2, H / 2, p0);
    ScreenToLonLat(MapCamera, nullptr, nullptr, W / 2 + 1, H / 2 + 1, p1);
    if (p0.z <= -1.0f || p1.z <= -1.0f || DrawTargetSize.Width == 0)
        return;
    const float s = glm::length(p1 - p0);
    MapScale[1] = s;
    MapScale[0] = s * 1000.0f / static_cast<float>(DrawTargetSize.Width);
    if (!Configuration.generalCameraDisableTiltSwivel)
        MapScale[0] *= std::fabs(CurrentCameraPoint.Tilt) / 120.0f + 1.0f;
}

void BeginCameraDragAdjust(TMapCamera &camera) {
    camera.adjustAOrigin = camera.adjustA;
    camera.adjustBOrigin = camera.adjustB;
}

float PlaneDistance(const glm::vec4 &plane, const glm::vec3 &point) {
    return plane.x * point.x + plane.y * point.y + plane.z * point.z + plane.w;
}

bool BoxInFrustum(const TMapCamera &camera, const glm::vec3 &minCorner, const glm::vec3 &maxCorner) {
    for (const glm::vec4 &plane : camera.planes) {
        int behind = 0;
        for (int i = 0; i < 8; ++i) {
            const glm::vec3 corner((i & 1) ? maxCorner.x : minCorner.x, (i & 2) ? maxCorner.y : minCorner.y,
                                   (i & 4) ? maxCorner.z : minCorner.z);
            if (PlaneDistance(plane, corner) < 0)
                ++behind;
        }
        if (behind == 8)
            return false;
    }
    return true;
}

int8_t ClassifySphereInFrustum(const TMapCamera &camera, const glm::vec3 &centre, int8_t *out, float radius) {
    int8_t result = 1;
    for (const glm::vec4 &plane : camera.planes) {
        const float d = PlaneDistance(plane, centre);
        if (d < -radius) {
            result = -1;
            break;
        }
        if (d < 0) {
            result = 0;
            break;
        }
    }
    if (out)
        *out = result;
    return result;
}

bool SphereInFrustum(const TMapCamera &camera, const glm::vec3 &centre, float radius) {
    for (const glm::vec4 &plane : camera.planes) {
        const float d = PlaneDistance(plane, centre);
        if (d < -radius)
            return false;
        if (d < 0)
            return true;
    }
    return true;
}
