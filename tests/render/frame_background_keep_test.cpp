// The frame's whole background (the clears, the sky, the framebuffer effects and their composite)
// kept between frames: a frame that copies it back is, pixel for pixel, the frame that draws it, with
// the effects on and off, and leaves the layers the pipeline a drawn background leaves; a change of
// anything the background is drawn from draws it anew, the frame follows, and it is kept again;
// and while the contour source, the quad trees or the terrain draw, it is drawn every frame.
#include "frame_test_support.h"
#include "platform/gpu/gpu_state.h"
#include "render/render_layers.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_raster_shaders.h"

#include <cstring>
#include <functional>

using namespace frametest;

namespace {

constexpr uint32_t kW = 320, kH = 200;

// A lon/lat box drawn in one colour through the colour pipeline, standing for what the quad trees
// or the terrain draw into the background; its mesh is made again only for a new colour.
struct TBox {
    float west, south, east, north;
    uint32_t color;
    TDirect3DManagedVertexBuffer mesh;
    uint32_t meshColor = 0;

    void Bind() {
        if (mesh.IsNil() || meshColor != color) {
            std::vector<TCustomVertex> v;
            for (auto [lon, lat] : {std::pair{west, south}, {east, south}, {east, north}, {west, north}}) {
                glm::vec3 p;
                LatLonToSphere(p, lon, lat, GlobeRadius);
                v.push_back({p.x, p.y, p.z, color});
            }
            const std::vector<TCustomVertex> triangles = {v[0], v[1], v[2], v[0], v[2], v[3]};
            mesh.Initialize(triangles.data(), uint32_t(triangles.size() * sizeof(TCustomVertex)), sizeof(TCustomVertex),
                            1, false, false);
            meshColor = color;
        }
        UseColorShaders();
        ColorAlpha = 1.0f;
        SetColorShaderConstants(nullptr, false);
        mesh.SetBuffersAndTopology(gpu::PrimitiveTopology::TRIANGLELIST);
    }
    void Draw() {
        Bind();
        mesh.Render(gpu::PrimitiveTopology::TRIANGLELIST);
    }
};
TBox QuadTreeBox{-104, 30, -94, 38, 0xFF20C040u, {}};
TBox TerrainBox{-99, 33, -90, 41, 0xFF4060E0u, {}};
// The terrain answers that it only lays a picture it kept (its colour standing for the picture).
bool TerrainLaysKept = false;
bool QuadTreePresent = false;
int QuadTreePasses = 0, ContourSourcePasses = 0;

// What the first layer finds bound: the render target, the viewports, the blend and rasterizer
// states, the shaders and input layout, the colour and texture alphas and the textured pipeline's
// matrices.
struct TPipeline {
    const void *target = nullptr, *rasterizer = nullptr, *ps = nullptr, *vs = nullptr, *gs = nullptr, *layout = nullptr,
               *blend = nullptr, *boundTarget = nullptr;
    std::vector<gpu::Viewport> viewports;
    float colorAlpha = 0, textureAlpha = 0;
    TTextureVSConstants texture{};

    bool operator==(const TPipeline &o) const {
        return target == o.target && rasterizer == o.rasterizer && ps == o.ps && vs == o.vs && gs == o.gs &&
               layout == o.layout && blend == o.blend && boundTarget == o.boundTarget &&
               viewports.size() == o.viewports.size() &&
               std::memcmp(viewports.data(), o.viewports.data(), viewports.size() * sizeof(gpu::Viewport)) == 0 &&
               colorAlpha == o.colorAlpha && textureAlpha == o.textureAlpha &&
               std::memcmp(&texture, &o.texture, sizeof texture) == 0;
    }
};
TPipeline FirstLayerFound;

void RecordPipeline(int32_t) {
    TPipeline &p = FirstLayerFound;
    auto ctx = GetDeviceContext();
    p.target = CurrentRenderTarget;
    p.rasterizer = CurrentRasterizerState;
    p.ps = CurrentPixelShader;
    p.vs = CurrentVertexShader;
    p.gs = CurrentGeometryShader;
    p.layout = CurrentInputLayout;
    gpu::Ref<gpu::BlendState> blend;
    float factor[4];
    uint32_t mask = 0;
    gpu::GetBlendState(*ctx, &blend, factor, &mask);
    p.blend = blend.get();
    gpu::Ref<gpu::RenderTargetView> bound;
    ctx->OMGetRenderTargets(1, &bound, nullptr);
    p.boundTarget = bound.get();
    p.viewports.assign(16, gpu::Viewport{});
    uint32_t n = 16;
    ctx->RSGetViewports(&n, p.viewports.data());
    p.viewports.resize(n);
    p.colorAlpha = ColorAlpha;
    p.textureAlpha = TextureAlpha;
    p.texture = TextureVSConstantData;
}

class FrameBackgroundKeep : public FrameEnv, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        Configuration.generalFramebufferEffects = GetParam();
        render::InstallFramebufferHooks();
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::InstallAtmosphereLayer();
        render::LayerRoutines.Draw[52] = RecordPipeline;
        // A quad-tree pass that draws only while a tree is present, as the program's does.
        QuadTreePresent = false;
        QuadTreePasses = ContourSourcePasses = 0;
        QuadTreeBox.color = 0xFF20C040u;
        TerrainBox.color = 0xFF4060E0u;
        render::Hooks.QuadTreesPresent = [] { return QuadTreePresent; };
        render::Hooks.RenderQuadTrees = [] {
            ++QuadTreePasses;
            if (QuadTreePresent)
                QuadTreeBox.Draw();
        };
        render::Hooks.RenderTerrainBackground = [] { TerrainBox.Draw(); };
        TerrainLaysKept = false;
        render::Hooks.TerrainLaysKeptPicture = [](std::vector<uint8_t> &key) {
            render::PutKey(key, TerrainBox.color);
            return TerrainLaysKept;
        };
        render::Hooks.SetTerrainKeptPictureState = [] { TerrainBox.Bind(); };
        render::ContourSourceHooks = render::TContourSourceHooks{};
        render::ContourSourceHooks.RenderMSLPContourSource = [] { ++ContourSourcePasses; };
        render::ContourSourceHooks.RenderModelContours = [](bool) { ++ContourSourcePasses; };
        render::ContourSourceHooks.RenderMesoanalysis = [](bool) { ++ContourSourcePasses; };
    }
    void TearDown() override {
        QuadTreeBox.mesh.Uninitialize();
        TerrainBox.mesh.Uninitialize();
        render::ContourSourceHooks = render::TContourSourceHooks{};
        ResetKeptFrameState();
        FrameEnv::TearDown();
    }

    // A frame with the background kept whole (keep) or drawn with the sky kept as before.
    std::vector<uint8_t> Frame(bool keep = true) {
        render::KeepFrameBackground = keep;
        FakeNow += 20;
        ResetPacing();
        RenderFrame();
        uint32_t w = 0, h = 0;
        return ReadBackBuffer(w, h);
    }
    // The frame drawn afresh, without anything kept.
    std::vector<uint8_t> Fresh() {
        render::KeepSkyBackground = render::KeepAtmosphereVertexResults = false;
        std::vector<uint8_t> frame = Frame(false);
        render::KeepSkyBackground = render::KeepAtmosphereVertexResults = true;
        return frame;
    }
    // Whether the frame's background steps were skipped: the quad-tree pass runs in every drawn one.
    bool Kept() {
        const int passes = QuadTreePasses;
        Frame();
        return QuadTreePasses == passes;
    }
};

TEST_P(FrameBackgroundKeep, KeptFramesAreTheDrawnFrames) {
    ASSERT_TRUE(StartTiltedOverOklahoma());
    const std::vector<uint8_t> fresh = Fresh();
    ASSERT_EQ(fresh.size(), size_t(kW) * kH * 4);
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_TRUE(Kept());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Frame(), fresh) << "kept frame " << i;
    EXPECT_EQ(Fresh(), fresh);
    EXPECT_EQ(Frame(false), fresh);
}

TEST_P(FrameBackgroundKeep, TheLayersFindThePipelineADrawnBackgroundLeaves) {
    ASSERT_TRUE(StartTiltedOverOklahoma());
    for (const bool terrain : {false, true}) {
        SCOPED_TRACE(terrain ? "with a terrain laying its kept picture" : "without terrain");
        if (terrain) {
            TerrainLaysKept = true;
            render::Hooks.TerrainEngineEnabled = [] { return true; };
            render::Hooks.TerrainTilesReady = [] { return true; };
        }
        for (int i = 0; i < 3; ++i)
            Frame(false);
        const TPipeline drawn = FirstLayerFound;
        for (int i = 0; i < 4; ++i)
            Frame();
        EXPECT_TRUE(Kept());
        EXPECT_TRUE(FirstLayerFound == drawn);
        EXPECT_EQ(FirstLayerFound.target, &BackBufferRTV);
        Frame(false);
        EXPECT_TRUE(FirstLayerFound == drawn) << "drawn again after kept frames";
    }
}

struct TChange {
    const char *what;
    std::function<void()> apply;
    bool keptAgain = true; // false: what now draws into the background is drawn every frame
};

TEST_P(FrameBackgroundKeep, EveryChangeOfWhatTheBackgroundIsDrawnFromDrawsAnew) {
    ASSERT_TRUE(StartTiltedOverOklahoma());
    const bool effects = GetParam();
    const std::vector<TChange> changes = {
        {"tilt", [] { CurrentCameraPoint.Tilt = 20; }},
        {"zoom", [] { CurrentCameraPoint.ZPos += 0.3; }},
        {"pan", [] { CurrentCameraPoint.XRot += 2; }},
        {"background colour", [] { Configuration.mbgColor = 0xFF203050; }},
        {"framebuffer effects switched", [effects] { Configuration.generalFramebufferEffects = !effects; }},
        {"framebuffer effects back", [effects] { Configuration.generalFramebufferEffects = effects; }},
        {"star field off", [] { Configuration.starField = false; }},
        {"atmosphere off", [] { Settings.atmosphereOn = false; }},
        {"atmosphere on", [] { Settings.atmosphereOn = true; }},
        {"draw-target size", [this] { surface_->SetClientSize(kW - 40, kH + 20); }},
        {"draw-target size back", [this] { surface_->SetClientSize(kW, kH); }},
        {"a quad tree", [] { QuadTreePresent = true; }, false},
        {"the quad tree's picture", [] { QuadTreeBox.color = 0xFFE0E020u; }, false},
        {"no quad tree", [] { QuadTreePresent = false; }},
        {"terrain drawn",
         [] {
             render::Hooks.TerrainEngineEnabled = [] { return true; };
             render::Hooks.TerrainTilesReady = [] { return true; };
         },
         false},
        {"the terrain's picture", [] { TerrainBox.color = 0xFFC03030u; }, false},
        {"the terrain lays a picture it kept",
         [] {
             TerrainLaysKept = true;
             TerrainBox.color = 0xFF30C0C0u;
         }},
        {"the terrain's kept picture", [] { TerrainBox.color = 0xFFC0C030u; }},
        {"terrain gone",
         [] {
             render::Hooks.TerrainEngineEnabled = nullptr;
             render::Hooks.TerrainTilesReady = nullptr;
         }},
    };
    for (const TChange &c : changes) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 4; ++i)
            Frame();
        const std::vector<uint8_t> before = Frame();
        c.apply();
        const std::vector<uint8_t> after = Frame();
        EXPECT_NE(after, before) << "the change shows";
        EXPECT_EQ(after, Fresh());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Frame(), after);
        EXPECT_EQ(Kept(), c.keptAgain);
        EXPECT_EQ(Frame(), after);
    }
}

TEST_P(FrameBackgroundKeep, TheContourSourceIsDrawnEveryFrameWhileReady) {
    ASSERT_TRUE(StartTiltedOverOklahoma());
    for (int i = 0; i < 5; ++i)
        Frame();
    ASSERT_TRUE(Kept());
    EXPECT_EQ(ContourSourcePasses, 0);
    render::ContourSourceHooks.ContourSourceReady = [] { return true; };
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(Kept());
    EXPECT_EQ(ContourSourcePasses, 6);
    render::ContourSourceHooks.ContourSourceReady = nullptr;
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_TRUE(Kept());
    EXPECT_EQ(ContourSourcePasses, 6);
}

INSTANTIATE_TEST_SUITE_P(FramebufferEffects, FrameBackgroundKeep, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "On" : "Off"; });

} // namespace
