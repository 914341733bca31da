// MRMS drawing off-screen: frames blended by the map time, the two patches meeting without a seam,
// reflectivity coloured by a fake typing frame whose types change with latitude, the shader chosen
// for each case, and the legend row.
#include "mrms_test_support.h"

#include "core/palettes.h"
#include "imagery/raster_engine.h"
#include "render/render_legend.h"
#include "render/render_raster_shaders.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

using namespace mrmstest;

namespace {

const TDateTime kT0 = core::EncodeDateTime(2024, 5, 1, 12, 0);
constexpr TDateTime kMinute = 1.0 / 1440;

// Typing weights north of latitude 37.25 (the overlay's middle row) snow, south of it rain.
std::vector<uint8_t> SplitTyping(int32_t, const TFloatRect &box, int32_t width, bool, int32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            rgba[(size_t(y) * width + x) * 4 + (y < height / 2 ? 1 : 0)] = 255;
    return rgba;
}

class MRMSDraw : public MRMSEnv {
protected:
    void SetUp() override {
        MRMSEnv::SetUp();
        Configuration.graphicsSwapchain = TZRK4ConfigurationGraphicsSwapchain{0, 3, 0, 1, false, true, true};
        render::InstallRendererHooks();
        render::Hooks.TimelineLiveMode = TimelineLive;
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        ASSERT_TRUE(Init());
        ASSERT_TRUE(RasterStaticShader.PS && RasterInterpolationPTShader.PS) << StartupErrorLog;
        // Red over 0..100, and the rain and snow palettes green and blue.
        WriteFile(Root() / "palettes" / "ramp.zrpal", "Ramp\n0,0,0|0\n255,0,0|100\n");
        WriteFile(Root() / "palettes" / "rain.zrpal", "RainRamp\n0,0,0|0\n0,255,0|100\n");
        WriteFile(Root() / "palettes" / "snow.zrpal", "SnowRamp\n0,0,0|0\n0,0,255|100\n");
        core::PaletteFolder = (Root() / "palettes").string();
        LoadColorPalettes();
        Settings.mrmsPOSHPalette = "Ramp";
        Settings.mrmsReflectivityPalette = "Ramp";
        Settings.mrms1HrPrecipPalette = "Ramp";
        Settings.generalPrecipTypingRainPalette = "RainRamp";
        Settings.generalPrecipTypingSnowPalette = "SnowRamp";
        Settings.mrmsFillSmoothing = true;
        ProductsStatus.mrmsProduct = 10;
        savedMapTime_ = MapTime;
    }
    void TearDown() override {
        MapTime = savedMapTime_;
        raster::ResetHooks();
        for (TDirect3DManagedTexture &t : PrecipTypePaletteTextures)
            t.Free();
        mrms::FreeMRMSFrames();
        ReleaseRasterShaders();
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        MRMSEnv::TearDown();
    }

    // Frames of 8-bit samples, ten minutes apart from kT0; sample(frame, row, column).
    template <class F> void MakeFrames(int count, F sample) {
        std::lock_guard lock(MRMSFramesLock);
        MRMSFrames.clear();
        MRMSFrames.resize(size_t(count));
        std::vector<uint8_t> samples(size_t(mrms::TextureWidth) * mrms::TextureHeight);
        for (int f = 0; f < count; ++f) {
            for (int i = 0; i < mrms::TextureHeight; ++i)
                for (int j = 0; j < mrms::TextureWidth; ++j)
                    samples[size_t(i) * mrms::TextureWidth + j] = sample(f, i, j);
            TRasterProductFrame &frame = MRMSFrames[size_t(f)];
            frame.Timestamp = kT0 + f * 10 * kMinute;
            frame.ProductIdx = ProductsStatus.mrmsProduct;
            CreateTextureFromPixels(frame.Texture.Get(), samples.data(), mrms::TextureWidth, mrms::TextureHeight, 1);
            frame.Loaded = true;
        }
        mrms::BuildMRMSVertexBuffersLocked();
        MRMSPaletteRebuild = true;
    }

    // An orthographic view straight down at (lon, lat), north up, 30 globe units to the edge.
    static void LookAt(float lon, float lat) {
        glm::vec3 p;
        LatLonToGlobe(p, lon, lat);
        const glm::vec3 f = glm::normalize(p);
        const glm::vec3 u = glm::normalize(glm::vec3(0, 1, 0) - f * f.y);
        const glm::vec3 r = glm::cross(u, f);
        glm::mat4 view(1.0f);
        for (int i = 0; i < 3; ++i) {
            view[i][0] = r[i];
            view[i][1] = u[i];
            view[i][2] = f[i];
        }
        glm::mat4 ortho(1.0f);
        ortho[0][0] = 1.0f / 30;
        ortho[1][1] = 1.0f / 30;
        ortho[2][2] = -1.0f / 20;
        ortho[3][2] = 5.0f;
        TextureVSConstantData.viewProj = ortho * view;
        TextureVSConstantData.world = glm::mat4(1.0f);
    }

    // Draws the loop at the map time; the read-back pixels.
    std::vector<uint8_t> Draw(TDateTime mapTime, float lon = -94.995f, float lat = 37.25f) {
        MapTime = mapTime;
        LookAt(lon, lat);
        auto ctx = GetDeviceContext();
        SetRenderTarget(&BackBufferRTV);
        ctx->RSSetViewports(1, &ScreenViewport);
        const float black[4] = {0, 0, 0, 1};
        ctx->ClearRenderTargetView(BackBufferRTV, black);
        ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);
        RenderMRMSFrames(MRMSFrames);
        return ReadBackBuffer(width_, height_);
    }
    testsupport::TRGBA At(const std::vector<uint8_t> &pixels, uint32_t x, uint32_t y) {
        return Pixel(pixels, width_, x, y);
    }

    void InstallTyping() {
        raster::Hooks.PrecipTypingFrameCount = [] { return 1; };
        raster::Hooks.PrecipTypingFrameTime = [](int32_t) { return kT0; };
        raster::Hooks.SamplePrecipTypingFrame = SplitTyping;
        core::ProductClock.NowUTC = [] { return kT0 + 5 * kMinute; };
        UpdatePrecipTypingOverlayFrames();
        core::ResetProductClock();
        // Typing off empties the overlay.
        ASSERT_EQ(MRMSTypingFrames.size(), Settings.mrmsPrecipTyping ? 1u : 0u);
    }

    uint32_t width_ = 0, height_ = 0;
    TDateTime savedMapTime_ = 0;
};

} // namespace

TEST_F(MRMSDraw, TwoFramesBlendByTheMapTime) {
    MakeFrames(2, [](int f, int, int) { return static_cast<uint8_t>(f == 0 ? 60 : 120); });
    auto red = [&](TDateTime t) {
        const std::vector<uint8_t> p = Draw(t);
        return p.empty() ? -1 : At(p, width_ / 2, height_ / 2).r;
    };
    EXPECT_NEAR(red(kT0), 60, 3);                 // on the first frame's time: that frame alone
    EXPECT_NEAR(red(kT0 + 5 * kMinute), 90, 3);   // halfway: both at 0.5
    EXPECT_NEAR(red(kT0 + 60 * kMinute), 120, 3); // after the newest: the newest
    EXPECT_EQ(red(kT0 - 5 * kMinute), 0);         // before the loop: nothing
}

TEST_F(MRMSDraw, ThePatchesMeetWithoutASeam) {
    // A ramp along the grid's columns: 0 at the western edge, 255 at the eastern.
    MakeFrames(1, [](int, int, int j) { return static_cast<uint8_t>(j * 255 / 4095); });
    const std::vector<uint8_t> p = Draw(kT0);
    ASSERT_FALSE(p.empty());
    const uint32_t y = height_ / 2;
    int steps = 0;
    for (uint32_t x = 1; x < width_; ++x) {
        const int a = At(p, x - 1, y).r, b = At(p, x, y).r;
        EXPECT_GT(a, 0) << x;
        EXPECT_LE(std::abs(b - a), 3) << "jump between columns " << x - 1 << " and " << x;
        steps += b != a;
    }
    EXPECT_GT(steps, 10); // the ramp shows
    // The split longitude is the ramp's middle, west on the left.
    EXPECT_NEAR(At(p, width_ / 2, y).r, 127, 4);
    EXPECT_LT(At(p, 2, y).r, At(p, width_ - 3, y).r);
}

TEST_F(MRMSDraw, TheFirstRowLiesAtTheSouthernEdge) {
    // Rows north of 37.25 degrees (the view's centre) hold 200, south of it 50.
    MakeFrames(
        1, [](int, int i, int) { return static_cast<uint8_t>(19.995 + (i + 0.5) * 35.0 / 2048 > 37.25 ? 200 : 50); });
    const std::vector<uint8_t> p = Draw(kT0);
    ASSERT_FALSE(p.empty());
    EXPECT_NEAR(At(p, width_ / 2, height_ / 4).r, 200 * 100 / 100, 4);
    EXPECT_NEAR(At(p, width_ / 2, 3 * height_ / 4).r, 50, 4);
}

TEST_F(MRMSDraw, TypedReflectivityTakesTheTypeOfItsLatitude) {
    ProductsStatus.mrmsProduct = 1;
    Settings.mrmsPrecipTyping = true;
    MakeFrames(1, [](int, int, int) { return static_cast<uint8_t>(153); }); // 60 dBZ
    InstallTyping();
    const std::vector<uint8_t> p = Draw(kT0);
    ASSERT_FALSE(p.empty());
    const testsupport::TRGBA north = At(p, width_ / 2, height_ / 4), south = At(p, width_ / 2, 3 * height_ / 4);
    EXPECT_EQ(CurrentPixelShader, &RasterStaticPTShader.PS);
    // Snow (blue) north of the overlay's middle, rain (green) south of it; a flipped overlay swaps them.
    EXPECT_NEAR(north.b, 153, 4);
    EXPECT_LT(north.g, 10);
    EXPECT_NEAR(south.g, 153, 4);
    EXPECT_LT(south.b, 10);
    EXPECT_LT(north.r + south.r, 10);
}

TEST_F(MRMSDraw, TheShaderFollowsFramesAndTyping) {
    struct Case {
        int product;
        bool typing;
        double minutes;
        gpu::Ref<gpu::PixelShader> *shader;
    };
    const Case cases[] = {
        {10, false, 0, &RasterStaticShader.PS},       {10, false, 5, &RasterInterpolationShader.PS},
        {1, true, 0, &RasterStaticPTShader.PS},       {1, true, 5, &RasterInterpolationPTShader.PS},
        {3, true, 0, &RasterStaticShader.PS}, // typing colours the reflectivity products only
        {1, false, 5, &RasterInterpolationShader.PS},
    };
    for (const Case &c : cases) {
        ProductsStatus.mrmsProduct = static_cast<uint8_t>(c.product);
        Settings.mrmsPrecipTyping = c.typing;
        MakeFrames(2, [](int, int, int) { return static_cast<uint8_t>(100); });
        InstallTyping();
        CurrentPixelShader = nullptr;
        Draw(kT0 + c.minutes * kMinute);
        EXPECT_EQ(CurrentPixelShader, c.shader) << c.product << " " << c.typing << " " << c.minutes;
    }
}

TEST_F(MRMSDraw, TheLegendRowShowsTheProductsPaletteOrTheTypes) {
    render::TLegendSource row = render::LegendSources[render::lrMRMS];
    ASSERT_NE(row, nullptr);
    std::vector<render::TLegendRequest> r;
    ProductsStatus.mrmsProduct = 29;
    Settings.mrmsETPalette = "Ramp";
    // No frame loaded yet: no legend.
    {
        std::lock_guard lock(MRMSFramesLock);
        MRMSFrames.clear();
    }
    EXPECT_FALSE(row(r));
    MakeFrames(1, [](int, int, int) { return static_cast<uint8_t>(100); });
    Settings.mrmsETPalette = "Ramp";
    ASSERT_TRUE(row(r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].palette, "Ramp");
    EXPECT_EQ(r[0].unit, "kft");
    EXPECT_TRUE(r[0].rangeRule);
    EXPECT_NEAR(r[0].max, 147.6378, 1e-3);
    // The map font draws Latin-1 (as UTF-8): the units keep their superscripts.
    Settings.mrmsLightningDensityPalette = "Ramp";
    Settings.mrmsVILPalette = "Ramp";
    Settings.mrmsVILDPalette = "Ramp";
    const std::pair<int, const char *> units[] = {{16, "flashes/km\u00b2/min "}, {30, "kg/m\u00b2"}, {31, "g/m\u00b3"}};
    for (const auto &[product, unit] : units) {
        ProductsStatus.mrmsProduct = static_cast<uint8_t>(product);
        r.clear();
        ASSERT_TRUE(row(r)) << product;
        EXPECT_EQ(r.at(0).unit, unit) << product;
    }
    r.clear();
    ProductsStatus.mrmsProduct = 2;
    Settings.mrmsPrecipTyping = true;
    ASSERT_TRUE(row(r));
    EXPECT_TRUE(r.at(0).precipType);
    Settings.mrmsLegend = false;
    EXPECT_FALSE(row(r));
    Settings.mrmsLegend = true;
    ProductsStatus.mrmsOn = false;
    EXPECT_FALSE(row(r));
}
