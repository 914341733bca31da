// NDFD drawing off-screen: four flat frames on a patch at the view's centre, drawn through the
// layer routine at several positions with and without frame blending; the red of the centre pixel
// follows the frame values through a 0..100 ramp palette.
#include "core/palettes.h"
#include "core/settings.h"
#include "models/forecast_products.h"
#include "models/model_pro_products.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "render/render_raster_shaders.h"

#include <glm/mat4x4.hpp>

using namespace dx11test;

namespace {

constexpr int SkyCover = 6; // range 0..100
constexpr int32_t Side = 4;

class NDFDDraw : public DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        render::InstallRendererHooks();
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        ASSERT_TRUE(Init());
        ASSERT_TRUE(RasterStaticShader.PS && RasterInterpolationShader.PS) << StartupErrorLog;
        WriteFile(Root() / "palettes" / "ramp.zrpal", "Ramp\n0,0,0|0\n255,0,0|100\n");
        core::PaletteFolder = (Root() / "palettes").string();
        LoadColorPalettes();
        Settings.ndfdPalettes[SkyCover] = std::string("Ramp");
        Settings.ndfdAlpha = 255;
        ProductsStatus.ndfdOn = true;
        ProductsStatus.ndfdRegionIdx = 0;
        ProductsStatus.ndfdProdIdx = SkyCover;

        // A patch of 40 degrees around (0, 0) with four frames of 20, 40, 60 and 80 %.
        TModelProjectionTable table;
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                table[r][c] = {-20.0f + 40.0f * c / 63, -20.0f + 40.0f * r / 63};
        ClearNDFDTimeline(NDFDTimeline);
        CreateProjectionVertexBuffer(NDFDTimeline.NDFDProjectionVB, {1.0f, 1.0f}, "", &table);
        NDFDTimeline.regionIdx = 0;
        NDFDTimeline.prodIdx = SkyCover;
        for (int i = 0; i < 4; ++i) {
            NDFDTimeline.frames.push_back(std::make_unique<TNDFDDataTimelineFrame>());
            if (i != 3)
                Fill(i);
        }
        NDFDPaletteChanged = true;
    }

    void TearDown() override {
        ClearNDFDTimeline(NDFDTimeline);
        NDFDPaletteTexture.Free();
        ProductsStatus.ndfdOn = false;
        ReleaseRasterShaders();
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        DX11Env::TearDown();
    }

    static void Fill(int i) {
        TNDFDDataTimelineFrame &f = *NDFDTimeline.frames[static_cast<size_t>(i)];
        f.textureData.assign(Side * Side, EncodeGridValue(20.0f * static_cast<float>(i + 1), 0, 100));
        f.columns = f.rows = Side;
        f.textureLoad = true;
    }

    // Draws the layer at a position looking straight down at (0, 0); the red of the centre pixel.
    int RedAt(int32_t position, bool interpolate) {
        ProductsStatus.ndfdTimeIdx = position;
        Settings.ndfdInterpolate = interpolate;
        glm::mat4 m(1.0f);
        m[0][0] = 1.0f / 30;
        m[1][1] = 1.0f / 30;
        m[2][2] = -1.0f / 20;
        m[3][2] = 5.0f;
        TextureVSConstantData.viewProj = m;
        TextureVSConstantData.world = glm::mat4(1.0f);
        auto ctx = GetDeviceContext();
        SetRenderTarget(&BackBufferRTV);
        ctx->RSSetViewports(1, &ScreenViewport);
        const float black[4] = {0, 0, 0, 1};
        ctx->ClearRenderTargetView(BackBufferRTV, black);
        ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);
        RenderNDFD();
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> pixels = ReadBackBuffer(width, height);
        return pixels.empty() ? -1 : Pixel(pixels, width, width / 2, height / 2).r;
    }
};

TEST_F(NDFDDraw, PositionPicksOrBlendsFrames) {
    // Without blending 2.7 shows frame 2 (60 %) alone.
    EXPECT_NEAR(RedAt(270, false), 153, 4);
    // Blending waits for frame 3, then mixes 0.3 of frame 2 with 0.7 of frame 3 (74 %).
    EXPECT_EQ(RedAt(270, true), 0);
    Fill(3);
    EXPECT_NEAR(RedAt(270, true), 189, 4);
    // A whole position and the last frame: that frame alone.
    EXPECT_NEAR(RedAt(300, true), 204, 4);
    EXPECT_NEAR(RedAt(100, true), 102, 4);
    // Beyond the frames nothing is drawn.
    EXPECT_EQ(RedAt(400, true), 0);
}

TEST_F(NDFDDraw, TimelineResetClearsFramesOnTheRenderingThread) {
    EXPECT_NEAR(RedAt(0, false), 51, 4);
    NDFDTimelineReset = true;
    EXPECT_EQ(RedAt(0, false), 0);
    EXPECT_FALSE(NDFDTimelineReset);
    EXPECT_TRUE(NDFDTimeline.frames.empty());
    EXPECT_EQ(NDFDTimeline.regionIdx, 255);
}

} // namespace
