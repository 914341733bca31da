// Raster drawing off-screen: a looped product of three frames fetched from a loopback host, drawn
// at several map times through the loop map, the palette and the raster shaders.
#include "core/palettes.h"
#include "raster_test_support.h"
#include "render/render_layers.h"
#include "render/render_raster_shaders.h"

#include <glm/mat4x4.hpp>

using namespace rastertest;

namespace {

bool NotLive() {
    return false;
}

} // namespace

class RasterDraw : public TRasterFixture<dx11test::DX11Env> {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        PrepareRaster(Root());
        render::Hooks.TimelineLiveMode = NotLive;
        Configuration.graphicsSwapchain = TZRK4ConfigurationGraphicsSwapchain{0, 3, 0, 1, false, true, true};
        render::InstallRendererHooks();
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        ASSERT_TRUE(Init());
        ASSERT_TRUE(RasterStaticShader.PS && RasterInterpolationShader.PS && RasterStaticPTShader.PS &&
                    RasterInterpolationPTShader.PS)
            << StartupErrorLog;
        EXPECT_EQ(StartupErrorLog, "");

        // A palette whose red follows the sample: value 0..100 over samples 0..255.
        WriteFile(Root() / "palettes" / "ramp.zrpal", "Ramp\n0,0,0|0\n255,0,0|100\n");
        core::PaletteFolder = (Root() / "palettes").string();
        LoadColorPalettes();
        savedMapTime_ = MapTime;
    }

    void TearDown() override {
        object_.reset();
        MapTime = savedMapTime_;
        ReleaseRasterShaders();
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        ClearRaster();
        DX11Env::TearDown();
    }

    // Three frames 10 minutes apart (samples 60, 120, 180), the newest 5 minutes ago.
    void StartLoop() {
        const int64_t newest = NowUnixMinute() - 300;
        std::string listing;
        for (int i = 0; i < 3; ++i) {
            times_[i] = newest - (2 - i) * 600;
            const std::string name = std::to_string(times_[i]) + ".jpg";
            listing += name + "\n";
            const auto v = static_cast<uint8_t>(60 * (i + 1));
            server_.ServeFile("/loop/" + name, {.Body = FlatJPEG(8, 8, v, v, v)});
        }
        server_.ServeFile("/loop/ls", {.Body = listing});
        object_ = MakeObject("loop", 8, 8);
        object_->SetInternalSettings(255, "Ramp", false, true);
        ASSERT_TRUE(WaitIdle(*object_));
        const auto frames = object_->Frames();
        ASSERT_EQ(frames->size(), 3u);
        for (const auto &f : *frames)
            ASSERT_TRUE(f->Loaded) << f->Name;
    }

    TDateTime FrameTime(int i, double minutes = 0) const { return core::UnixToDateTime(times_[i]) + minutes / 1440; }

    // Draws the object at a map time looking down at it; the red of the centre pixel.
    int RedAt(TDateTime mapTime) {
        MapTime = mapTime;
        const testsupport::TRGBA p = CentreLookingDown([this] { object_->Render(); });
        return p.a == 0 ? -1 : p.r;
    }

    std::shared_ptr<TZRK4RasterObject> object_;
    int64_t times_[3] = {};
    TDateTime savedMapTime_ = 0;
};

TEST_F(RasterDraw, ALoopOfThreeFramesBlendsByTheMapTime) {
    StartLoop();
    // Between the first two frames, a quarter of the way: 60 + (120 - 60) / 4.
    EXPECT_NEAR(RedAt(FrameTime(0, 2.5)), 75, 3);
    // On the second frame's time: that frame alone.
    EXPECT_NEAR(RedAt(FrameTime(1)), 120, 3);
    // Three quarters between the second and the third.
    EXPECT_NEAR(RedAt(FrameTime(1, 7.5)), 165, 3);
    // After the newest frame, however long: the newest.
    EXPECT_NEAR(RedAt(FrameTime(2, 90)), 180, 3);
    // Less than 30 minutes before the loop: the oldest; more: nothing.
    EXPECT_NEAR(RedAt(FrameTime(0, -20)), 60, 3);
    EXPECT_EQ(RedAt(FrameTime(0, -35)), 0);
    // Without blending the earlier frame of the pair is shown whole.
    object_->SetInternalSettings(255, "Ramp", false, false);
    EXPECT_NEAR(RedAt(FrameTime(0, 2.5)), 60, 3);
    EXPECT_NE(object_->LastRenderTime.load(), 0u);
}

TEST_F(RasterDraw, FrameBindingFollowsTheLoopMap) {
    StartLoop();
    ASSERT_TRUE(object_->SetLoopMap());
    ASSERT_EQ(object_->CurrentLoopMap().size(), 3u);
    struct Case {
        double minutes; // after the first frame
        bool blend;
        bool single;
        core::TIntPoint idx;
        float weight;
    };
    const Case cases[] = {
        {4, true, false, {0, 1}, 0.4f}, {4, false, true, {0, 0}, 0},     {40, true, true, {2, -1}, 0},
        {-15, true, true, {0, -1}, 0},  {-35, true, false, {-1, -1}, 0}, {20, true, true, {2, -1}, 0},
    };
    for (const Case &c : cases) {
        object_->SetInternalSettings(255, "Ramp", false, c.blend);
        core::TIntPoint idx;
        float weight = -1;
        EXPECT_EQ(object_->BindFrameTextures(0, 2, true, idx, weight, FrameTime(0, c.minutes)), c.single) << c.minutes;
        EXPECT_EQ(idx.X, c.idx.X) << c.minutes;
        EXPECT_EQ(idx.Y, c.idx.Y) << c.minutes;
        EXPECT_NEAR(weight, c.weight, 1e-4) << c.minutes;
    }

    // The frame list changes: dropped frames go at once, and the next draw builds the map from the
    // new list.
    const std::weak_ptr<TZRK4RasterFrame> dropped = object_->Frames()->back();
    object_->FreePastFrames();
    EXPECT_TRUE(dropped.expired());
    ASSERT_TRUE(object_->SetLoopMap());
    EXPECT_EQ(object_->CurrentLoopMap().size(), 1u);
    EXPECT_EQ(object_->LoopFrames()->size(), 1u);
}

TEST_F(RasterDraw, AnUnknownPaletteDrawsNothingUntilResetWithAValidName) {
    StartLoop();
    object_->SetInternalSettings(255, "NoSuchPalette", false, true);
    EXPECT_EQ(RedAt(FrameTime(1)), 0);
    EXPECT_FALSE(object_->PaletteTextureReady());
    object_->SetInternalSettings(255, "Ramp", false, true);
    object_->ResetPalette();
    EXPECT_NEAR(RedAt(FrameTime(1)), 120, 3);
}

TEST_F(RasterDraw, TheLayerWalkDrawsTheCurrentProductOfTheRadarGroup) {
    StartLoop();
    raster::InstallRasterEngineHooks();
    CreateRasterObjectManager();
    ProductsStatus.nrIndex = 1;
    ProductsStatus.nationalRadarOn = true;
    RasterObjectManager.load()->RasterObjects[0][1].Set(object_);
    render::UseDefaultLayerOrder();
    MapTime = FrameTime(1, 5);
    EXPECT_NEAR(CentreLookingDown([] { RenderDataLayers(0); }).r, 150, 3);
    EXPECT_TRUE(render::Hooks.RasterGroupVisible(0));
    EXPECT_FALSE(render::Hooks.RasterGroupVisible(1));

    RasterObjectManager.load()->DestroyAll();
    FreeRasterObjectManager();
    render::LayerRoutines = render::TLayerRoutines{};
    core::ResetProductHooks();
}
