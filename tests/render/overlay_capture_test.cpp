// Copies of the frame: the back buffer into a texture, and the map-style thumbnail as BMP bytes
// with everything it changed put back, also when the terrain drawing raises.
#include "frame_test_support.h"

#include "render/render_overlay_capture.h"

#include <QImage>

#include <stdexcept>

using namespace frametest;

namespace {

constexpr uint32_t kW = 96, kH = 64;
int TerrainPasses = 0, ChildLoads = 0, ThrowAt = -1;

void ClearBack(float r, float g, float b) {
    const float c[4] = {r, g, b, 1};
    GetDeviceContext()->ClearRenderTargetView(BackBufferRTV, c);
}

class FrameCopies : public FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {int32_t(kW), int32_t(kH)};
        TerrainPasses = ChildLoads = 0;
        ThrowAt = -1;
        render::ThumbnailHooks = render::TThumbnailHooks{};
        render::ThumbnailHooks.RootTileReady = [] { return true; };
        render::ThumbnailHooks.LoadRootChildren = [] { ++ChildLoads; };
    }
    void TearDown() override {
        render::ThumbnailHooks = render::TThumbnailHooks{};
        FrameEnv::TearDown();
    }
    bool StartWithTerrain() {
        if (!Start())
            return false;
        render::Hooks.RenderTerrainBackground = [] {
            if (TerrainPasses++ == ThrowAt)
                throw std::runtime_error("terrain");
            ClearBack(0, 1, 0);
        };
        return true;
    }
};

TEST_F(FrameCopies, BackBufferIntoATexture) {
    if (!Start())
        return;
    ClearBack(1, 0, 0);
    gpu::Ref<gpu::Texture2D> t;
    ASSERT_TRUE(CaptureBackBuffer(t, 10, 8));
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ReadTexturePixels(t, rgba, w, h));
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 0);
    ASSERT_TRUE(CaptureBackBuffer(t, -1, 0));
    ASSERT_TRUE(ReadTexturePixels(t, rgba, w, h));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
}

TEST_F(FrameCopies, ThumbnailIsABitmapOfTheTerrain) {
    if (!StartWithTerrain())
        return;
    const TCameraFloatPoint camera = CurrentCameraPoint;
    Configuration.terrainHypsometricDynamicRange = true;
    Configuration.bgTileDensity = 77;
    std::vector<uint8_t> blob;
    ASSERT_TRUE(RenderThumbnailToMemory(64, 40, blob));
    EXPECT_EQ(TerrainPasses, 102);
    EXPECT_EQ(ChildLoads, 101);
    ASSERT_GT(blob.size(), 2u);
    EXPECT_EQ(blob[0], 'B');
    EXPECT_EQ(blob[1], 'M');
    const QImage image = QImage::fromData(blob.data(), int(blob.size()), "BMP");
    ASSERT_EQ(image.width(), 64);
    ASSERT_EQ(image.height(), 40);
    EXPECT_EQ(image.pixelColor(10, 10), QColor(0, 255, 0));
    // Put back: the view, the back buffer's size and the settings.
    EXPECT_EQ(CurrentCameraPoint.ZPos, camera.ZPos);
    EXPECT_EQ(CurrentCameraPoint.XRot, camera.XRot);
    EXPECT_EQ(DrawTargetSize.Width, int32_t(kW));
    EXPECT_TRUE(Configuration.terrainHypsometricDynamicRange.load());
    EXPECT_EQ(Configuration.bgTileDensity.load(), 77);
}

TEST_F(FrameCopies, ThumbnailRestoresTheViewWhenTheTerrainRaises) {
    if (!StartWithTerrain())
        return;
    const TCameraFloatPoint camera = CurrentCameraPoint;
    Configuration.terrainHypsometricDynamicRange = true;
    Configuration.bgTileDensity = 77;
    ThrowAt = 5;
    std::vector<uint8_t> blob;
    EXPECT_THROW(RenderThumbnailToMemory(64, 40, blob), std::runtime_error);
    EXPECT_EQ(Configuration.bgTileDensity.load(), 77);
    EXPECT_EQ(CurrentCameraPoint.Tilt, camera.Tilt);
    EXPECT_EQ(DrawTargetSize.Width, int32_t(kW));
    EXPECT_TRUE(Configuration.terrainHypsometricDynamicRange.load());
    // With threaded rendering there is no thumbnail.
    ThreadedRendering = true;
    EXPECT_FALSE(RenderThumbnailToMemory(64, 40, blob));
    ThreadedRendering = false;
}

// With no tile host (a fresh install) the terrain never gets its root tile: the thumbnail is what the map
// draws without it, the plain ground under the sky and the map's layers with their lines.
TEST_F(FrameCopies, ThumbnailWithoutTerrainTilesIsWhatTheMapDraws) {
    if (!StartWithTerrain())
        return;
    render::ThumbnailHooks.RootTileReady = [] { return false; };
    static int layerPasses = 0;
    layerPasses = 0;
    render::Hooks.RenderDataLayers = [](int32_t pass) {
        EXPECT_EQ(pass, 0);
        ++layerPasses;
    };
    Configuration.mbgColor = 0xFF000000u;
    const TCameraFloatPoint camera = CurrentCameraPoint;
    std::vector<uint8_t> blob;
    ASSERT_TRUE(RenderThumbnailToMemory(64, 40, blob));
    render::Hooks.RenderDataLayers = nullptr;
    EXPECT_EQ(TerrainPasses, 0);
    EXPECT_EQ(layerPasses, 1);
    const QImage image = QImage::fromData(blob.data(), int(blob.size()), "BMP");
    ASSERT_EQ(image.size(), QSize(64, 40));
    image.save(QString(VIZ4_BINARY_DIR) + "/grabs/thumbnail_without_tiles.png");
    // The ground fills the middle of the view (not the black of the cleared background).
    EXPECT_NE(image.pixelColor(32, 30), QColor(0, 0, 0));
    EXPECT_EQ(CurrentCameraPoint.ZPos, camera.ZPos);
    EXPECT_EQ(DrawTargetSize.Width, int32_t(kW));
}

} // namespace
