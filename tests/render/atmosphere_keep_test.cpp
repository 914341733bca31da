// The sky background and the atmosphere's vertex results kept between frames: a frame drawn from
// what was kept is, pixel for pixel, the frame drawn afresh, with the framebuffer effects on and off;
// a change of the camera, the sun, an atmosphere setting, the stars, the background colour, the
// terrain or the draw-target size draws anew and follows the change; and the haze is laid every
// frame over the layers beneath it, which may change under a still camera.
#include "frame_test_support.h"
#include "render/render_layers.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_raster_shaders.h"

#include <functional>

using namespace frametest;

namespace {

constexpr uint32_t kW = 320, kH = 200;
constexpr int32_t kUnderLayer = 31; // drawn before the atmosphere's haze (27)

// A square of 20 x 20 degrees over Oklahoma in the colour of the under layer, beneath the haze.
uint32_t UnderColor = 0xFFFF8000u;
TDirect3DManagedVertexBuffer UnderSquare;

void DrawUnderSquare(int32_t) {
    std::vector<TCustomVertex> v;
    for (auto [lon, lat] : {std::pair{-107.0f, 25.0f},
                            {-87.0f, 25.0f},
                            {-87.0f, 45.0f},
                            {-107.0f, 25.0f},
                            {-87.0f, 45.0f},
                            {-107.0f, 45.0f}}) {
        glm::vec3 p;
        LatLonToSphere(p, lon, lat, GlobeRadius);
        v.push_back({p.x, p.y, p.z, UnderColor});
    }
    UnderSquare.Initialize(v.data(), uint32_t(v.size() * sizeof(TCustomVertex)), sizeof(TCustomVertex), 1, false,
                           false);
    UseColorShaders();
    ColorAlpha = 1.0f;
    SetColorShaderConstants(nullptr, false);
    UnderSquare.Render(gpu::PrimitiveTopology::TRIANGLELIST);
}

class AtmosphereKeep : public FrameEnv, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        Configuration.generalFramebufferEffects = GetParam();
        if (GetParam()) {
            // The composite of the effects target onto the back buffer needs the raster filter shader.
            render::InstallFramebufferHooks();
            dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        }
        UnderColor = 0xFFFF8000u;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::InstallAtmosphereLayer();
        render::LayerRoutines.Draw[kUnderLayer] = DrawUnderSquare;
    }
    void TearDown() override {
        UnderSquare.Uninitialize();
        ResetKeptFrameState();
        FrameEnv::TearDown();
    }

    std::vector<uint8_t> Frame(bool keep) {
        render::KeepAtmosphereVertexResults = keep;
        render::KeepSkyBackground = keep;
        render::KeepFrameBackground = keep;
        FakeNow += 20;
        ResetPacing();
        RenderFrame();
        uint32_t w = 0, h = 0;
        return ReadBackBuffer(w, h);
    }
    // The frame drawn afresh, without anything kept.
    std::vector<uint8_t> Fresh() { return Frame(false); }
};

TEST_P(AtmosphereKeep, KeptFramesAreTheFreshlyDrawnFrame) {
    ASSERT_TRUE(StartTiltedOverOklahoma());
    const std::vector<uint8_t> fresh = Fresh();
    ASSERT_EQ(fresh.size(), size_t(kW) * kH * 4);
    // The first frame keeps the vertex results, the second the background; the rest draw from both.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Frame(true), fresh) << "frame " << i;
    EXPECT_EQ(Fresh(), fresh);
}

struct TChange {
    const char *what;
    std::function<void()> apply;
};

TEST_P(AtmosphereKeep, EveryChangeOfWhatTheBackgroundReadsDrawsAnew) {
    ASSERT_TRUE(StartTiltedOverOklahoma());
    const std::vector<TChange> changes = {
        {"tilt", [] { CurrentCameraPoint.Tilt = 20; }},
        {"zoom", [] { CurrentCameraPoint.ZPos += 0.3; }},
        {"pan", [] { CurrentCameraPoint.XRot += 2; }},
        {"sun intensity",
         [] {
             Settings.atmosphereSunIntensity = Settings.atmosphereSunIntensity * 2;
             InitAtmosphere();
         }},
        {"atmosphere height",
         [] {
             Settings.atmosphereHeight = 300;
             InitAtmosphere();
         }},
        {"star field off", [] { Configuration.starField = false; }},
        {"background colour", [] { Configuration.mbgColor = 0xFF203050; }},
        {"atmosphere off", [] { Settings.atmosphereOn = false; }},
        {"atmosphere on", [] { Settings.atmosphereOn = true; }},
        {"terrain covers the globe",
         [] {
             render::Hooks.TerrainEngineEnabled = [] { return true; };
             render::Hooks.TerrainBackgroundExists = [] { return true; };
         }},
        {"terrain gone",
         [] {
             render::Hooks.TerrainEngineEnabled = nullptr;
             render::Hooks.TerrainBackgroundExists = nullptr;
         }},
        {"draw-target size", [this] { surface_->SetClientSize(kW - 40, kH + 20); }},
        {"draw-target size back", [this] { surface_->SetClientSize(kW, kH); }},
    };
    for (const TChange &c : changes) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i)
            Frame(true);
        const std::vector<uint8_t> before = Frame(true);
        c.apply();
        const std::vector<uint8_t> after = Frame(true);
        EXPECT_NE(after, before) << "the change shows";
        EXPECT_EQ(after, Fresh());
        EXPECT_EQ(Frame(true), after);
        EXPECT_EQ(Frame(true), after) << "drawn from what was kept";
    }
}

TEST_P(AtmosphereKeep, TheHazeFollowsTheLayersBeneathItUnderAStillCamera) {
    ASSERT_TRUE(StartTiltedOverOklahoma());
    for (int i = 0; i < 3; ++i)
        Frame(true);
    const std::vector<uint8_t> orange = Frame(true);
    UnderColor = 0xFF00A0FFu;
    const std::vector<uint8_t> blue = Frame(true);
    EXPECT_NE(blue, orange);
    EXPECT_EQ(blue, Fresh());
    UnderColor = 0xFFFF8000u;
    EXPECT_EQ(Frame(true), orange);
}

INSTANTIATE_TEST_SUITE_P(FramebufferEffects, AtmosphereKeep, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "On" : "Off"; });

} // namespace
