// The map window's camera moves on a camera without a window: drag zooms, the zoom-box distances,
// pans turned by the swivel, the zoom to the cursor and the smoothed tilt.
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "shell/camera_moves.h"

#include <gtest/gtest.h>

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

TEST_F(CameraMoves, ZoomBoxDistancesFollowAMonotoneTable) {
    const auto &t = ZoomDistanceTable;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        EXPECT_GT(t[i].second, t[i + 1].second) << i;
        EXPECT_GT(t[i].first, t[i + 1].first) << i;
    }
    EXPECT_DOUBLE_EQ(t[1].second, 113.2538146973);
    EXPECT_DOUBLE_EQ(t[2].first, 163.8210513037);
    EXPECT_DOUBLE_EQ(t[36].second, 10.017074585);
    EXPECT_DOUBLE_EQ(t[36].first, 163.4185651926);

    struct Case {
        float size;
        double distance;
    };
    for (const Case c : {Case{500.0f, 163.8413522296}, Case{119.4872589111f, 163.8413522296}, Case{0.01f, 163.36299548},
                         Case{0.0f, 163.36299548}, Case{10.017074585f, 163.4185651926}}) {
        render::ZoomBoxActive = true;
        render::MapDragActive = true;
        render::ZoomBoxAnchorLonLat.store(glm::vec3(-97.5f, 35.25f, 0.0f));
        render::ZoomBoxSize = c.size;
        FlyToZoomBox();
        EXPECT_NEAR(TargetCameraPoint.ZPos, c.distance, 2e-5) << c.size;
        EXPECT_FALSE(render::ZoomBoxActive.load());
        EXPECT_FALSE(render::MapDragActive.load());
        EXPECT_EQ(CameraFlightStartTick.load(), 5000);
        EXPECT_FLOAT_EQ(TargetCameraPoint.XRot, LonToCameraXRot(-97.5f));
        EXPECT_FLOAT_EQ(TargetCameraPoint.Y, 35.25f);
    }
    float last = 0;
    for (float s = 0.02f; s < 130; s *= 1.1f) {
        const float d = ZoomBoxDistance(s);
        EXPECT_LE(last, d) << s;
        last = d;
    }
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

TEST_F(CameraMoves, ZoomStepsFlyInAndOutByTheirStepCounts) {
    Configuration.generalCameraZoomSensitivity = 1e-6f; // steps this large stay short of the distance limits
    sSpeedButton3Click(nullptr);
    const double in = TargetCameraPoint.ZPos;
    EXPECT_EQ(CameraFlightDuration.load(), 150u);
    sSpeedButton4Click(nullptr);
    const double outWheel = TargetCameraPoint.ZPos;
    int sender = 0;
    sSpeedButton4Click(reinterpret_cast<QObject *>(&sender));
    const double outButton = TargetCameraPoint.ZPos;
    EXPECT_LT(in, 164.0);
    EXPECT_GT(outWheel, outButton) << "35 steps without a sender, 30 from the button";
    EXPECT_GT(outButton, 164.0);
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
