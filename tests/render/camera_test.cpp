// The camera: round trips between globe points, screen pixels and longitude/latitude over camera
// attitudes, rays off the globe, camera angles and their wrap, flights and smoothed moves, the
// frustum tests and the map scale.
#include "render/render.h"

#include "core/settings.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseFullHDViewport();
        Configuration = TZRK4ConfigurationSettings{};
        Settings.atmosphereOn = true;
        render::Hooks = render::THooks{};
        CurrentCameraPoint = TCameraFloatPoint{};
        CameraFlightStartTick = -1;
        for (auto &m : SmoothCameraMoves)
            m.StartTick = 0;
        SetCamera(-60, 35, 20, 46000);
        InitCamera(MapCamera);
        ResetCameraRecord(MapCamera, 0, 0, 135);
    }
    void TearDown() override {
        render::Hooks = render::THooks{};
        CurrentCameraPoint = TCameraFloatPoint{};
        CameraFlightStartTick = -1;
        for (auto &m : SmoothCameraMoves)
            m.StartTick = 0;
    }

    static void SetCamera(float lon, float lat, float tilt, float swivel, double zoom = 165.5) {
        TCameraFloatPoint &c = testsupport::LookStraightDownAt(lon, lat, zoom);
        c.Tilt = tilt;
        c.Swivel = swivel;
    }
};

TEST_F(CameraTest, GlobePointsRoundTripThroughTheScreen) {
    struct View {
        float lon, lat, tilt, swivel;
        double zoom;
    } views[] = {{-60, 35, 20, 46000, 165.5},  {-98, 38, 0, 0, 165.5}, {-98, 38, 45, -30000, 165.0},
                 {140, -30, 70, 90000, 165.5}, {0, 80, 10, 0, 163.6},  {-170, 5, 30, 120000, 164.2},
                 {-60, 35, -40, 0, 165.25}};
    int checked = 0;
    for (const View &v : views) {
        SetCamera(v.lon, v.lat, v.tilt, v.swivel, v.zoom);
        RebuildCamera(MapCamera);
        for (float dLon = -12; dLon <= 12; dLon += 4)
            for (float dLat = -12; dLat <= 12; dLat += 4) {
                const float lon = v.lon + dLon;
                const float lat = std::clamp(v.lat + dLat, -89.0f, 89.0f);
                glm::vec3 world, screen, back;
                LatLonToGlobe(world, lon, lat);
                // Points facing the eye, not grazing the horizon (there a pixel spans too much globe).
                const glm::vec3 eye = glm::inverse(glm::mat3(MapCamera.world)) * MapCamera.eye;
                if (glm::dot(glm::normalize(world), glm::normalize(eye - world)) < 0.3f)
                    continue;
                ProjectToScreen(MapCamera, screen, world);
                if (screen.x < 0 || screen.x > 1920 || screen.y < 0 || screen.y > 1080 || screen.z < 0 || screen.z > 1)
                    continue;
                ScreenToLonLat(MapCamera, nullptr, nullptr, screen.x, screen.y, back);
                float lonError = std::fabs(back.x - lon);
                lonError = std::min(lonError, std::fabs(lonError - 360.0f));
                // Longitude differences shrink with the latitude circle.
                EXPECT_LT(lonError * std::cos(lat * 3.14159265f / 180), 1e-4)
                    << "view " << v.lon << "," << v.lat << " tilt " << v.tilt << " point " << lon << "," << lat;
                EXPECT_LT(std::fabs(back.y - lat), 1e-4)
                    << "view " << v.lon << "," << v.lat << " tilt " << v.tilt << " point " << lon << "," << lat;
                EXPECT_EQ(back.z, 0.0f);
                ++checked;
            }
    }
    EXPECT_GT(checked, 200);
}

TEST_F(CameraTest, TheViewCentreLiesAtTheScreenCentre) {
    RebuildCamera(MapCamera);
    glm::vec3 world, screen, back;
    LatLonToGlobe(world, -60, 35);
    ProjectToScreen(MapCamera, screen, world);
    EXPECT_NEAR(screen.x, 960, 1e-3);
    EXPECT_NEAR(screen.y, 540, 1e-3);
    ScreenToLonLat(MapCamera, nullptr, nullptr, 960, 540, back);
    EXPECT_NEAR(back.x, -60, 1e-4);
    EXPECT_NEAR(back.y, 35, 1e-4);
}

TEST_F(CameraTest, ARayOffTheGlobeHitsNothing) {
    RebuildCamera(MapCamera);
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1919.0f, 1079.0f}, {0.0f, 540.0f}, {960.0f, 0.0f}}) {
        glm::vec3 out(5, 5, 5);
        ScreenToLonLat(MapCamera, nullptr, nullptr, x, y, out);
        EXPECT_EQ(out, glm::vec3(-1, -1, -1)) << x << "," << y;
    }
    // The cursor off the globe gives the same.
    UpdateCursorLonLat(3, 4);
    EXPECT_EQ(CursorLonLat, glm::vec3(-1, -1, -1));
    EXPECT_EQ(CursorScreenPos.X.load(), 3);
    UpdateCursorLonLat(960, 540);
    EXPECT_NEAR(CursorLonLat.x, -60, 1e-4);
}

TEST_F(CameraTest, GlobePointsAndBack) {
    glm::vec3 p;
    LatLonToGlobe(p, 0, 0);
    EXPECT_NEAR(p.z, 90, 1e-4);
    LatLonToGlobe(p, 90, 0);
    EXPECT_NEAR(p.x, 90, 1e-4);
    LatLonToSphere(p, 0, 90, 10);
    EXPECT_NEAR(p.y, 10, 1e-5);
    LonLatPointToGlobe(T2DFloatPointSingle{-120, -40}, p);
    glm::vec3 back;
    SphereToLonLat(back, p.x, p.y, p.z);
    EXPECT_NEAR(back.x, -120, 1e-4);
    EXPECT_NEAR(back.y, -40, 1e-4);
    SphereToLonLat(back, -1, 0, -90); // behind, a little west: atan2(x, z)
    EXPECT_NEAR(back.x, -179.36342, 1e-3);
}

TEST_F(CameraTest, CameraAnglesToLonLatAndTheirWrap) {
    struct Case {
        float lon, lat, expectLon, expectLat;
    } cases[] = {
        {-60, 35, -60, 35},   {0, 0, 0, 0},
        {170, -20, 170, -20}, {-60, 100, 120, 80}, // beyond the pole: mirrored latitude, longitude shifted by 180
        {400, 10, 40, 10},    {-60, -95, 120, -85},
    };
    for (const Case &c : cases) {
        glm::vec2 out;
        CameraRotToLonLat(out, LonToCameraXRot(c.lon), LatToCameraYRot(c.lat));
        EXPECT_NEAR(out.x, c.expectLon, 1e-3) << c.lon << "," << c.lat;
        EXPECT_NEAR(out.y, c.expectLat, 1e-3) << c.lon << "," << c.lat;
    }
    CurrentCameraPoint.XRot = LonToCameraXRot(-60 + 720);
    CurrentCameraPoint.YRot = LatToCameraYRot(35);
    WrapCameraRotation();
    EXPECT_NEAR(CurrentCameraPoint.XRot, LonToCameraXRot(-60), 1e-3);
    EXPECT_NEAR(CurrentCameraPoint.YRot, LatToCameraYRot(35), 1e-6);
    glm::vec2 out;
    GetCameraLonLat(out);
    EXPECT_NEAR(out.x, -60, 1e-3);
}

TEST_F(CameraTest, RebuildFillsTheRecord) {
    RebuildCamera(MapCamera);
    const TMapCamera &c = MapCamera;
    EXPECT_NEAR(c.eye.y, -6.8989374672831859517 * 20 / 2.5, 1e-4);
    EXPECT_NEAR(c.eye.z, 195.5 - 16, 1e-4);
    EXPECT_EQ(c.lookAt, glm::vec3(0, 0, 90));
    EXPECT_NEAR(c.roll, 46000.0f / 90000.0f, 1e-6);
    EXPECT_NEAR(c.horizonDistance, std::sqrt(glm::dot(c.eye, c.eye) - 8100), 1e-3);
    EXPECT_NEAR(glm::length(c.worldEye), glm::length(c.eye), 1e-3); // a rotation keeps lengths
    EXPECT_EQ(c.viewCopy, c.view);
    EXPECT_EQ(TextureVSConstantData.world, c.world);
    EXPECT_EQ(TextureVSConstantData.viewProj, c.viewProjT);
    // Near 40, far 3 x 20 + 260: the depth of points on those planes.
    glm::vec3 s;
    const glm::vec3 dir = glm::normalize(c.lookAt - c.eye);
    ProjectToScreen(MapCamera, s, glm::inverse(glm::mat3(c.world)) * (c.eye + dir * 40.0f));
    EXPECT_NEAR(s.z, 0, 1e-4);
    ProjectToScreen(MapCamera, s, glm::inverse(glm::mat3(c.world)) * (c.eye + dir * 320.0f));
    EXPECT_NEAR(s.z, 1, 1e-4);
    for (const glm::vec4 &p : c.planes)
        EXPECT_NEAR(glm::length(glm::vec3(p)), 1, 1e-5);

    Configuration.generalCameraDisableTiltSwivel = true;
    RebuildCamera(MapCamera);
    EXPECT_EQ(CurrentCameraPoint.Tilt, 0);
    EXPECT_EQ(CurrentCameraPoint.Swivel, 0);
}

TEST_F(CameraTest, FrustumTests) {
    RebuildCamera(MapCamera);
    const TMapCamera &c = MapCamera;
    const glm::vec3 behind = glm::inverse(glm::mat3(c.world)) * (c.eye * 3.0f);
    EXPECT_TRUE(SphereInFrustum(c, glm::vec3(0), 90));
    EXPECT_FALSE(SphereInFrustum(c, behind, 1));
    int8_t out = 5;
    EXPECT_EQ(ClassifySphereInFrustum(c, glm::vec3(0), &out, 90), 1); // the centre is in view
    EXPECT_EQ(out, 1);
    const glm::vec3 justBehind = glm::inverse(glm::mat3(c.world)) * (c.eye * 1.1f);
    EXPECT_EQ(ClassifySphereInFrustum(c, justBehind, &out, 200), 0); // behind a plane, within the radius
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(SphereInFrustum(c, justBehind, 200));
    glm::vec3 centre;
    LatLonToGlobe(centre, -60, 35);
    EXPECT_EQ(ClassifySphereInFrustum(c, centre, nullptr, 0.5f), 1);
    EXPECT_EQ(ClassifySphereInFrustum(c, behind, nullptr, 1), -1);
    EXPECT_TRUE(BoxInFrustum(c, centre - 1.0f, centre + 1.0f));
    EXPECT_FALSE(BoxInFrustum(c, behind - 1.0f, behind + 1.0f));
    EXPECT_FLOAT_EQ(PlaneDistance(glm::vec4(0, 0, 1, -2), glm::vec3(5, 5, 7)), 5);
}

TEST_F(CameraTest, FlightInterpolatesThenLandsOnItsTarget) {
    static int rebuilds = 0;
    rebuilds = 0;
    render::Hooks.RebuildVectorField = [] { ++rebuilds; };
    CameraFlightStart = CurrentCameraPoint;
    TargetCameraPoint = CurrentCameraPoint;
    TargetCameraPoint.XRot = LonToCameraXRot(-100);
    TargetCameraPoint.ZPos = 164.0;
    TargetCameraPoint.X = -100;
    SmoothCameraMoves[scTilt].StartTick = 900; // a flight cancels smoothing
    CameraFlightDuration = 1000;
    CameraFlightStartTick = 1000;

    FrameTick = 1500;
    EXPECT_FALSE(StepCameraAnimation());
    const float u = std::sin(0.5f * 3.14159265f / 2);
    EXPECT_NEAR(CurrentCameraPoint.XRot, CameraFlightStart.XRot + (TargetCameraPoint.XRot - CameraFlightStart.XRot) * u,
                1e-3);
    EXPECT_NEAR(CurrentCameraPoint.ZPos, 165.5 + (164.0 - 165.5) * u, 1e-5);
    EXPECT_EQ(CurrentCameraPoint.X, -60); // only the camera's own angles fly
    EXPECT_EQ(LastInteractionTick.load(), 1500u);
    EXPECT_EQ(SmoothCameraMoves[scTilt].StartTick.load(), 0u);

    FrameTick = 2000; // elapsed = duration: still interpolating, at u = 1
    StepCameraAnimation();
    EXPECT_NEAR(CurrentCameraPoint.XRot, TargetCameraPoint.XRot, 1e-4);
    EXPECT_EQ(CameraFlightStartTick.load(), 1000);
    EXPECT_EQ(rebuilds, 0);

    FrameTick = 2001;
    StepCameraAnimation();
    EXPECT_EQ(CameraFlightStartTick.load(), -1);
    EXPECT_EQ(CurrentCameraPoint.X, -100);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(CameraTest, NonLinearFlightKeepsItsEnds) {
    Configuration.generalCameraFlyNonLinear = true;
    Configuration.generalCameraFlyEndSmoothing = 20;
    Configuration.generalCameraFlyJerk = 0.45f;
    CameraFlightStart = CurrentCameraPoint;
    TargetCameraPoint = CurrentCameraPoint;
    TargetCameraPoint.Tilt = 60;
    CameraFlightDuration = 800;
    CameraFlightStartTick = 100;
    FrameTick = 100;
    StepCameraAnimation();
    EXPECT_NEAR(CurrentCameraPoint.Tilt, 20, 1e-3);
    FrameTick = 500;
    StepCameraAnimation();
    EXPECT_GT(CurrentCameraPoint.Tilt, 20);
    EXPECT_LT(CurrentCameraPoint.Tilt, 60);
    FrameTick = 900;
    StepCameraAnimation();
    EXPECT_NEAR(CurrentCameraPoint.Tilt, 60, 1e-3);
}

TEST_F(CameraTest, SmoothedMoveStepsItsFollowerAndEnds) {
    static std::vector<std::pair<int32_t, int32_t>> bars;
    bars.clear();
    render::Hooks.CameraTrackBarChanged = [](int32_t bar, int32_t value) { bars.emplace_back(bar, value); };
    Configuration.cameraSmoothTilt = true;
    Configuration.cameraSmoothingAmount = 900;
    CurrentCameraPoint.Tilt = 0;
    CameraFlightStart.Tilt = 0;
    SmoothCameraTarget.Tilt = 40;
    SmoothCameraMoves[scTilt].Duration = 1000;
    SmoothCameraMoves[scTilt].StartTick = 1000;

    FrameTick = 1500;
    EXPECT_TRUE(StepCameraAnimation());
    EXPECT_FLOAT_EQ(CurrentCameraPoint.Tilt, 20);
    EXPECT_FLOAT_EQ(CameraFlightStart.Tilt, 6); // f = 500 / (1000 - 450), at most 0.15
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0], std::make_pair(3, 20000));
    EXPECT_EQ(LastInteractionTick.load(), 1500u);

    FrameTick = 2001;
    EXPECT_FALSE(StepCameraAnimation());
    EXPECT_FLOAT_EQ(CurrentCameraPoint.Tilt, 40);
    EXPECT_EQ(SmoothCameraMoves[scTilt].StartTick.load(), 0u);
    EXPECT_EQ(ProbeReleaseTick.load(), 2001u);

    // Clamped to -95 .. 95; a move whose setting is off stays put.
    SmoothCameraTarget.Tilt = 400;
    CameraFlightStart.Tilt = 300;
    SmoothCameraMoves[scTilt].StartTick = 2001;
    FrameTick = 2500;
    StepCameraAnimation();
    EXPECT_FLOAT_EQ(CurrentCameraPoint.Tilt, 95);
    EXPECT_FLOAT_EQ(CameraFlightStart.Tilt, 95);
    Configuration.cameraSmoothTilt = false;
    CurrentCameraPoint.Tilt = 10;
    EXPECT_FALSE(StepCameraAnimation());
    EXPECT_FLOAT_EQ(CurrentCameraPoint.Tilt, 10);
}

TEST_F(CameraTest, LongSmoothedMovesEndEarly) {
    Configuration.cameraSmoothZoom = true;
    SmoothCameraTarget.ZPos = 164;
    CameraFlightStart.ZPos = 165.5;
    SmoothCameraMoves[scZoom].Duration = 6000; // over after (1 - 3000/9000) x 6000 = 4000 ms
    SmoothCameraMoves[scZoom].StartTick = 10;
    FrameTick = 4010;
    EXPECT_TRUE(StepCameraAnimation());
    FrameTick = 4011;
    EXPECT_FALSE(StepCameraAnimation());
    EXPECT_EQ(CurrentCameraPoint.ZPos, 164);
}

// The map scale a frame leaves is the one of the view that frame drew: a flight that lands in the
// frame (here from far out to close in) leaves the landing's scale, not the one of the step before.
// Click spacing, drags and manual tracks read it until the next frame, which at rest comes late.
TEST_F(CameraTest, TheFramesScaleIsTheOneOfItsView) {
    RebuildCamera(MapCamera);
    UpdateMapScale();
    const float farScale = MapScale[0];
    CameraFlightStart = CurrentCameraPoint;
    TargetCameraPoint = CurrentCameraPoint;
    TargetCameraPoint.ZPos = 164.0;
    CameraFlightDuration = 1000;
    CameraFlightStartTick = 1000;
    FrameTick = 2001;
    StepFrameCamera();
    ASSERT_EQ(CameraFlightStartTick.load(), -1);
    const float frameScale = MapScale[0];
    UpdateMapScale();
    EXPECT_LT(MapScale[0], farScale / 2) << "the flight comes in close";
    EXPECT_FLOAT_EQ(frameScale, MapScale[0]);
}

TEST_F(CameraTest, MapScaleAndResizeProjection) {
    RebuildCamera(MapCamera);
    MapScale = {0, 0};
    UpdateMapScale();
    EXPECT_GT(MapScale[1], 0);
    EXPECT_NEAR(MapScale[0], MapScale[1] * 1000 / 1920 * (20.0f / 120 + 1), 1e-6);
    // Looking past the globe leaves the scale alone.
    SetCamera(-60, 35, 20, 0, 165.5);
    CurrentCameraPoint.LookAtYZ = 120000;
    RebuildCamera(MapCamera);
    const auto before = MapScale;
    UpdateMapScale();
    EXPECT_EQ(MapScale, before);

    ResetProjectionOnResize(MapCamera);
    EXPECT_NEAR(MapCamera.projection[1][1], 1 / std::tan(3.14159265 / 6), 1e-5);
    EXPECT_NEAR(MapCamera.projection[0][0], MapCamera.projection[1][1] / ViewportAspect, 1e-5);
}

} // namespace
