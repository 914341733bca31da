// The measuring tools' paths as vector objects over the globe: drawn, freed with the device, and
// drawn again on the next device from fresh objects.
#include "gis/shapefiles/shapefile_utils.h"
#include "gis/vectors/tool_paths.h"
#include "gis/vectors/vector_engine.h"

#include "gis_test_support.h"
#include "render/frame_test_support.h"
#include "support/test_camera.h"

namespace {

using testsupport::TRGBA;

constexpr uint32_t kW = 320, kH = 240;

class ToolPaths : public frametest::FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {int32_t(kW), int32_t(kH)};
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
        gis::InstallToolPathHooks();
        Configuration.starField = false;
        Settings.atmosphereOn = false;
        Configuration.mbgColor = 0xFF000000u;
        // The zoom box's "ZoomBox" style: a wide yellow line.
        TVectorLineStyle &zoom = MapObjectLineStyles.emplace_back();
        zoom.Name = "ZoomBox";
        TVectorLineStyleLevel &l = zoom.Levels.emplace_back();
        InitDefaultLineStyleLevel(l);
        l.InteriorLineEffect.Color = l.InteriorLineEffect.Color2 = TVector4(1, 1, 0, 1);
        l.InteriorLineEffect.Width = 6;
        // A green distance line along 39 N and a zoom box around (-95, 36), drawn as a data layer.
        render::Hooks.RenderDataLayers = [](int32_t pass) {
            if (pass != 0)
                return;
            render::TToolLineStyle style;
            style.color = {0, 1, 0, 1};
            style.borderColor = {0, 0.5f, 0, 1};
            style.width = 6;
            style.borderWidth = 8;
            render::ToolHooks.DrawToolPath({{-100, 39}, {-90, 39}}, style);
            render::ToolHooks.DrawZoomBoxPath({glm::vec2{-98, 34}, {-92, 34}, {-92, 37}, {-98, 37}, {-98, 34}});
        };
    }
    void TearDown() override {
        render::ToolHooks = render::TToolHooks{};
        FreeLineShaders();
        FreeBasicLineShaders();
        MapObjectLineStyles.clear();
        FrameEnv::TearDown();
    }

    // Starts the renderer looking down on (-95, 37) and draws one frame; the frame's pixels.
    std::vector<uint8_t> StartAndDraw() {
        if (!Start())
            return {};
        testsupport::LookStraightDownAt(-95, 37, 163.7);
        StartupFrameCount = 3;
        ResetPacing();
        RenderFrame();
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> pixels = ReadBackBuffer(w, h);
        EXPECT_EQ(w, kW);
        return pixels;
    }

    TRGBA At(const std::vector<uint8_t> &pixels, float lon, float lat) {
        glm::vec3 g, s;
        LatLonToGlobe(g, lon, lat);
        ProjectToScreen(MapCamera, s, g);
        return Pixel(pixels, kW, uint32_t(std::lround(s.x)), uint32_t(std::lround(s.y)));
    }
    void ExpectBothPaths(const std::vector<uint8_t> &pixels, const char *when) {
        ASSERT_EQ(pixels.size(), size_t(kW) * kH * 4) << when;
        const TRGBA line = At(pixels, -95, 39);
        EXPECT_TRUE(line.g > 200 && line.r < 40 && line.b < 40) << when << ": distance line " << line;
        const TRGBA box = At(pixels, -98, 35.5f);
        EXPECT_TRUE(box.r > 200 && box.g > 200 && box.b < 40) << when << ": zoom box " << box;
        const TRGBA inside = At(pixels, -95, 35.5f);
        EXPECT_FALSE(inside.g > 200) << when << ": inside the box " << inside;
    }
};

TEST_F(ToolPaths, ReleasedWithTheDeviceAndDrawnAgainOnTheNext) {
    const std::vector<uint8_t> first = StartAndDraw();
    ExpectBothPaths(first, "first device");
    EXPECT_TRUE(gis::ToolPathsHoldBuffers());

    // The device goes as at shutdown (the line shaders and brushes first): the paths' buffers go
    // with it, on the thread that releases it.
    FreeLineShaders();
    FreeBasicLineShaders();
    ReleaseDirect3DDevice();
    EXPECT_EQ(D3DDevice, nullptr);
    EXPECT_FALSE(gis::ToolPathsHoldBuffers());

    // A new device on the same surface draws them from new objects.
    const std::vector<uint8_t> second = StartAndDraw();
    ExpectBothPaths(second, "second device");
    EXPECT_TRUE(gis::ToolPathsHoldBuffers());
}

// The round line brushes are made on demand; when the device goes without the layers' own release
// (the shader creators remake the shaders on the next device, nothing remakes the brushes), the
// next device must not bind the old device's brush.
TEST_F(ToolPaths, LineBrushesOfAGoneDeviceAreMadeAnewOnTheNext) {
    const std::vector<uint8_t> first = StartAndDraw();
    ExpectBothPaths(first, "first device");
    TDirect3DManagedTexture &brush = LineBrushTextures[5]; // width 6
    ASSERT_TRUE(brush.Ready());
    const std::weak_ptr<gpu::Texture2D> oldBrush = brush.Texture;

    ReleaseDirect3DDevice();
    ASSERT_EQ(D3DDevice, nullptr);

    const std::vector<uint8_t> second = StartAndDraw();
    ExpectBothPaths(second, "second device");
    ASSERT_TRUE(brush.Ready());
    EXPECT_TRUE(oldBrush.expired()) << "the old device's brush is gone";
    EXPECT_EQ(second, first) << "drawn as on the first device";
}

} // namespace
