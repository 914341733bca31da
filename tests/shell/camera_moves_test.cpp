// The map window's camera moves on a camera without a window: drag zooms, the zoom box's flight,
// pans turned by the swivel, the zoom to the cursor and the smoothed tilt.
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "shell/camera_moves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979323846f;

class CameraMoves : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = DrawTarget;
        // ZoomCamera only asks whether the renderer has a draw target.
        DrawTarget = reinterpret_cast<gpu::Surface *>(&fakeTarget_);
        DrawTargetSize = {800, 600};
        MapScale = {0.01f, 0.012f};
        Configuration.generalCameraZoomSensitivity = 1.0f;
        Configuration.cameraSmoothZoom = false;
        Configuration.cameraSmoothPan = false;
        Configuration.cameraSmoothTilt = false;
        Configuration.cameraSmoothSwivel = false;
        Configuration.generalCameraDisableTiltSwivel = false;
        Configuration.cameraSmoothingAmount = 400;
        FrameTick = 5000;
        CameraFlightStartTick = -1;
        for (TSmoothCameraMove &m : SmoothCameraMoves)
            m.StartTick = 0;
        CurrentCameraPoint = TCameraFloatPoint{};
        CurrentCameraPoint.ZPos = 164.0;
        PressCamera = CurrentCameraPoint;
        for (int bar = 0; bar < shell::cbCount; ++bar)
            shell::SetCameraBarPosition(bar, 0);
        shell::StoreCameraBarTags();
    }
    void TearDown() override {
        DrawTarget = saved_;
        CameraFlightStartTick = -1;
        CursorLonLat = glm::vec3(-1.0f);
    }
    int fakeTarget_ = 0;
    gpu::Surface *saved_ = nullptr;
};

TEST_F(CameraMoves, RightDragZoomsOutUpwardsInDownwardsAndStaysInRange) {
    for (int dy : {1, 3, 8, 12, 15, 20, 40, 400}) {
        ZoomCamera(dy, nullptr, false); // the press was below: a drag upwards
        const double out = CurrentCameraPoint.ZPos;
        ZoomCamera(-dy, nullptr, false);
        const double in = CurrentCameraPoint.ZPos;
        EXPECT_GT(out, 164.0) << dy;
        EXPECT_LT(in, 164.0) << dy;
        for (double z : {out, in}) {
            EXPECT_GE(z, 163.36299548) << dy;
            EXPECT_LE(z, 165.25) << dy;
        }
    }
    EXPECT_EQ(ClampCameraDistance(170), 165.25);
    EXPECT_EQ(ClampCameraDistance(100), 163.36299548);
    EXPECT_EQ(ClampCameraDistance(164), 164);
}

// Where a globe point lies on screen with the flight's end camera.
glm::dvec2 OnScreenAtTarget(float lon, float lat) {
    glm::vec3 g;
    LatLonToGlobe(g, lon, lat);
    glm::dvec2 s(-1);
    EXPECT_TRUE(GlobePointToScreen(TargetCameraPoint, glm::dvec3(g), s)) << lon << " " << lat;
    return s;
}

TEST_F(CameraMoves, AZoomBoxFliesToFrameTheDraggedRectangle) {
    MapViewport = {0, 0, 800, 600, 0, 1};
    ViewportAspect = 800.0f / 600.0f;
    struct Case {
        glm::vec3 anchor, corner;
        float west, east, south, north;
    };
    const Case cases[] = {
        {{-100, 30, 0}, {-90, 36, 0}, -100, -90, 30, 36},     // dragged to the north-east
        {{-80, 45, 0}, {-81.5f, 44, 0}, -81.5f, -80, 44, 45}, // a small box dragged to the south-west
        {{175, -20, 0}, {-170, -10, 0}, 175, 190, -20, -10},  // across the 180th meridian
    };
    for (const Case &c : cases) {
        CurrentCameraPoint.ZPos = 164.0;
        render::ZoomBoxActive = true;
        render::MapDragActive = true;
        render::ZoomBoxAnchorLonLat.store(c.anchor);
        render::ZoomBoxCornerLonLat.store(c.corner);
        FlyToZoomBox();
        EXPECT_FALSE(render::ZoomBoxActive.load());
        EXPECT_FALSE(render::MapDragActive.load());
        EXPECT_EQ(CameraFlightStartTick.load(), 5000);
        // The box's middle in the middle of the view.
        const glm::dvec2 middle = OnScreenAtTarget((c.west + c.east) / 2, (c.south + c.north) / 2);
        EXPECT_NEAR(middle.x, 400, 0.5) << c.anchor.x;
        EXPECT_NEAR(middle.y, 300, 0.5) << c.anchor.x;
        // Every corner inside the view, and the box filling it in width or height.
        double left = 800, right = 0, top = 600, bottom = 0;
        for (float lon : {c.west, c.east})
            for (float lat : {c.south, c.north}) {
                const glm::dvec2 s = OnScreenAtTarget(lon, lat);
                left = std::min(left, s.x), right = std::max(right, s.x);
                top = std::min(top, s.y), bottom = std::max(bottom, s.y);
            }
        EXPECT_GE(left, -0.5) << c.anchor.x;
        EXPECT_LE(right, 800.5) << c.anchor.x;
        EXPECT_GE(top, -0.5) << c.anchor.x;
        EXPECT_LE(bottom, 600.5) << c.anchor.x;
        EXPECT_TRUE(right - left > 800 * 0.97 || bottom - top > 600 * 0.97)
            << c.anchor.x << ": " << right - left << " x " << bottom - top;
    }
    // A press beside the globe makes no box: the drag ends without a flight.
    render::ZoomBoxAnchorLonLat.store(glm::vec3(-1.0f));
    render::ZoomBoxCornerLonLat.store(glm::vec3(-90, 36, 0));
    CameraFlightStartTick = -1;
    FlyToZoomBox();
    EXPECT_EQ(CameraFlightStartTick.load(), -1);
}

TEST_F(CameraMoves, PansFollowTheSwivel) {
    PressCamera.XRot = 10;
    PressCamera.YRot = 20;
    PanCamera(false, 100, 0);
    EXPECT_FLOAT_EQ(CurrentCameraPoint.XRot, 10 + 100 * MapScale[0]);
    EXPECT_FLOAT_EQ(CurrentCameraPoint.YRot, 20);
    EXPECT_EQ(UserInteractionTick.load(), 5000u);
    PanCamera(false, 0, -50); // the Up key: the view moves north
    EXPECT_FLOAT_EQ(CurrentCameraPoint.YRot, 20 + 50 * MapScale[1]);

    shell::SetCameraBarPosition(shell::cbSwivel, 180000); // a quarter turn of the pan directions
    PanCamera(false, 100, 0);
    EXPECT_NEAR(CurrentCameraPoint.XRot, 10, 1e-4);
    EXPECT_FLOAT_EQ(CurrentCameraPoint.YRot, 20 - 100 * MapScale[0]);
    PanCamera(false, 0, 50);
    EXPECT_FLOAT_EQ(CurrentCameraPoint.XRot, 10 - 50 * MapScale[1]);
    EXPECT_NEAR(CurrentCameraPoint.YRot, 20, 1e-4);
}

TEST_F(CameraMoves, ZoomToCursorNeedsTheGlobeAndFliesTheShortWay) {
    CursorLonLat = glm::vec3(-1.0f);
    ZoomToCursor(false);
    EXPECT_EQ(CameraFlightStartTick.load(), -1) << "off the globe nothing happens";

    CurrentCameraPoint.XRot = LonToCameraXRot(170);
    CursorLonLat = glm::vec3(-170.0f, 10.0f, 0.0f);
    ZoomToCursor(false);
    EXPECT_EQ(CameraFlightStartTick.load(), 5000);
    EXPECT_EQ(CameraFlightDuration.load(), 350u);
    EXPECT_NEAR(TargetCameraPoint.XRot - CurrentCameraPoint.XRot, LonToCameraXRot(20), 1e-3) << "20 degrees east";
    EXPECT_LT(TargetCameraPoint.ZPos, 164.0) << "zoomed in";
    ZoomToCursor(true);
    EXPECT_GT(TargetCameraPoint.ZPos, 164.0) << "zoomed out";
    EXPECT_LE(std::fabs(TargetCameraPoint.XRot - CurrentCameraPoint.XRot), 150 * kPi);
}

TEST_F(CameraMoves, AStepOutUndoesAStepIn) {
    int sender = 0;
    for (QObject *from : {static_cast<QObject *>(nullptr), reinterpret_cast<QObject *>(&sender)}) {
        CurrentCameraPoint.ZPos = 164.0;
        sSpeedButton3Click(from);
        const double in = TargetCameraPoint.ZPos;
        EXPECT_EQ(CameraFlightDuration.load(), 150u);
        EXPECT_LT(in, 164.0);
        CurrentCameraPoint.ZPos = in; // the flight has ended
        sSpeedButton4Click(from);
        EXPECT_NEAR(TargetCameraPoint.ZPos, 164.0, 1e-9) << (from ? "the button" : "the wheel and keys");
    }
}

TEST_F(CameraMoves, TiltAndSwivelDragsMoveTheBarsOrTheSmoothedTargets) {
    AdjustTiltSwivelByDrag(10, -2);
    EXPECT_EQ(shell::CameraBarPosition(shell::cbTilt), -3800);
    EXPECT_FLOAT_EQ(CurrentCameraPoint.Tilt, -3.8f);
    EXPECT_EQ(shell::CameraBarPosition(shell::cbSwivel), 640);
    EXPECT_FLOAT_EQ(CurrentCameraPoint.Swivel, 640);

    Configuration.cameraSmoothTilt = true;
    Configuration.cameraSmoothSwivel = true;
    shell::SetCameraBarPosition(shell::cbTilt, 0);
    shell::StoreCameraBarTags();
    AdjustTiltSwivelByDrag(200, 100); // 200 pixels up from a tilt of 0
    EXPECT_FLOAT_EQ(SmoothCameraTarget.Tilt, -70.0f) << "clamped, not -76";
    EXPECT_EQ(SmoothCameraMoves[scTilt].StartTick.load(), 5000u);
    EXPECT_EQ(SmoothCameraMoves[scTilt].Duration.load(), 400u);
    EXPECT_FLOAT_EQ(SmoothCameraTarget.Swivel, 640 - 32000.0f);

    Configuration.generalCameraDisableTiltSwivel = true;
    shell::SetCameraBarPosition(shell::cbTilt, 20000);
    EXPECT_EQ(CurrentCameraPoint.Tilt, 0.0f) << "tilt and swivel disabled";
}

} // namespace
