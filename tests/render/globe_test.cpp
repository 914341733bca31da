// The drawn globe: a frame off-screen (and in a window when a display is there) shows a lit
// sphere on a dark sky with stars, guarded by a reference image; the sky's optical-depth table,
// radii and ground limit; globe meshes, palette textures, label fading, the display time, colours
// and screenshots.
#include "frame_test_support.h"
#include "support/reference_image.h"

#include <QImage>
#include <QWindow>

#include <cmath>
#include <cstring>

using namespace frametest;
using testsupport::TRGBA;

namespace {

constexpr uint32_t kW = 256, kH = 192;

int Brightness(const TRGBA &c) {
    return std::max({c.r, c.g, c.b});
}

class GlobeFrame : public FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
    }

    // One frame of the bare globe, read back.
    bool DrawFrame(std::vector<uint8_t> &rgba) { return Start() && DrawAndRead(rgba, kW, kH); }
    TRGBA At(const std::vector<uint8_t> &rgba, uint32_t x, uint32_t y) { return Pixel(rgba, kW, x, y); }
};

// The checks every drawn globe must pass: lit globe in the middle, dark corners, stars in the sky.
void ExpectLitGlobeOnStarrySky(const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h) {
    auto at = [&](uint32_t x, uint32_t y) {
        const size_t i = (size_t(y) * w + x) * 4;
        return TRGBA{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    };
    const TRGBA centre = at(w / 2, h / 2);
    EXPECT_GT(Brightness(centre), 90) << centre;
    EXPECT_GT(centre.b, centre.r) << "a bluish globe: " << centre;
    // Corners: the dark sky (a star may sit on a corner pixel, so most of a patch counts).
    for (auto [cx, cy] : {std::pair{0u, 0u}, {w - 8, 0u}, {0u, h - 8}, {w - 8, h - 8}}) {
        int dark = 0;
        for (uint32_t y = cy; y < cy + 8; ++y)
            for (uint32_t x = cx; x < cx + 8; ++x)
                dark += Brightness(at(x, y)) < 24;
        EXPECT_GE(dark, 56) << "corner " << cx << "," << cy;
    }
    // Stars: bright single points well away from the globe and its halo (the top rows).
    int stars = 0;
    for (uint32_t y = 0; y < h / 6; ++y)
        for (uint32_t x = 0; x < w; ++x)
            stars += Brightness(at(x, y)) > 100;
    EXPECT_GE(stars, 5);
    EXPECT_LT(stars, static_cast<int>(w * h / 6 / 10));
}

TEST_F(GlobeFrame, AFrameShowsALitSphereOnADarkSkyWithStars) {
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DrawFrame(rgba));
    ExpectLitGlobeOnStarrySky(rgba, kW, kH);
    // The halo: just outside the globe's upper edge the sky glows.
    int glow = 0;
    for (uint32_t y = 0; y < kH / 2; ++y) {
        const TRGBA c = At(rgba, kW / 2, y);
        glow += c.b > 30 && Brightness(c) < 200;
    }
    EXPECT_GE(glow, 2);

    testsupport::ExpectMatchesReference(rgba.data(), kW, kH, "tests/render/globe_frame_reference.png",
                                        "globe_frame_actual.png", {.maxOffFraction = 0.005, .maxMeanDifference = 2.0});
}

TEST_F(GlobeFrame, WithoutAtmosphereOrStarsTheGroundStandsOnTheBackgroundColour) {
    Settings.atmosphereOn = false;
    Configuration.starField = false;
    Configuration.mbgColor = 0xFF204060;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DrawFrame(rgba));
    for (auto [x, y] : {std::pair{0u, 0u}, {kW - 1, kH - 1}})
        EXPECT_TRUE(testsupport::Near(At(rgba, x, y), {0x20, 0x40, 0x60, 0xFF}, 1)) << x << "," << y;
    // Without terrain the plain ground is drawn with the atmosphere off as well.
    EXPECT_FALSE(testsupport::Near(At(rgba, kW / 2, kH / 2), {0x20, 0x40, 0x60, 0xFF}, 8));
}

TEST_F(GlobeFrame, OnTerrainTheGroundIsLeftToTheTerrain) {
    render::Hooks.TerrainEngineEnabled = [] { return true; };
    render::Hooks.TerrainBackgroundExists = [] { return true; };
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DrawFrame(rgba));
    // No ground sphere: the middle shows the sky dome's far side at most, far darker than the globe.
    EXPECT_LT(Brightness(At(rgba, kW / 2, kH / 2)), 90);
}

TEST_F(GlobeFrame, TheSkyStartsWithTheDeviceAndRaisesALowHeight) {
    Settings.atmosphereHeight = 100;
    ASSERT_TRUE(Start());
    EXPECT_EQ(Settings.atmosphereHeight, 170);
    EXPECT_FLOAT_EQ(AtmosphereOuterRadius, 107.2f);
    EXPECT_FLOAT_EQ(AtmosphereScale, 1.0f / 17);
    EXPECT_FLOAT_EQ(AtmosphereSunIntensity, Settings.atmosphereSunIntensity);
    EXPECT_EQ(AtmosphereOpticalDepth.Width, 128);
    EXPECT_EQ(AtmosphereSkyDome.FVertexCount, 142 * 142);
    EXPECT_EQ(AtmosphereGround.FVertexCount, 0) << "the ground is made for the eye of the first frame";
    // A later height change keeps the first dome.
    Settings.atmosphereHeight = 400;
    InitAtmosphere();
    EXPECT_FLOAT_EQ(AtmosphereOuterRadius, 130.2f);
    EXPECT_EQ(AtmosphereSkyDome.FVertexCount, 142 * 142);
}

TEST_F(GlobeFrame, QuadsAndPaletteTexturesOnTheDevice) {
    ASSERT_TRUE(Start());
    // The colour quad covers the whole target.
    TDirect3DManagedVertexBuffer quad;
    CreateColorQuadVB(quad, 0xFFFF0000u);
    EXPECT_EQ(quad.FVertexCount, 4);
    EXPECT_EQ(quad.FVertexStride, 16u);
    const glm::mat4 identity(1.0f);
    UseColorShaders();
    SetColorShaderConstants(&identity, false);
    quad.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgba = ReadBackBuffer(w, h);
    for (auto [x, y] : {std::pair{0u, 0u}, {w - 1, h - 1}, {w / 2, h / 3}})
        EXPECT_TRUE(testsupport::Near(Pixel(rgba, w, x, y), {255, 0, 0, 255}, 0)) << x << "," << y;
    CreateScreenQuadVB(ScreenQuadVB, 1, 1);
    EXPECT_EQ(ScreenQuadVB.FVertexCount, 4);
    EXPECT_EQ(ScreenQuadVB.FVertexStride, 20u);

    // Palette textures: one row, two for a flashing palette; the precipitation types' four rows.
    core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
    LoadColorPalettes();
    TDirect3DManagedTexture texture;
    ASSERT_TRUE(CreateMapPaletteTexture(FindColorPalette("DefaultBR3"), texture, true, 0, 0, -1, false));
    EXPECT_EQ(texture.Width, 1024);
    EXPECT_EQ(texture.Height, 1);
    ASSERT_TRUE(CreateMapPaletteTexture(FindColorPalette("GLMStrikes25min"), texture, true, 0, 0, -1, false));
    EXPECT_EQ(texture.Height, 2);
    EXPECT_FALSE(CreateMapPaletteTexture(nullptr, texture, true, 0, 0, -1, false));
    EXPECT_FALSE(texture.Ready());
    CreatePrecipTypePaletteTexture(0, 0, 75);
    ASSERT_TRUE(PrecipTypePaletteTextures[0].Ready());
    EXPECT_EQ(PrecipTypePaletteTextures[0].Height, 4);
    uint32_t pitch = 0;
    const std::vector<uint8_t> rows = ReadTexture(PrecipTypePaletteTextures[0].Texture, pitch);
    // Texel 1023 of each row: the palette's colour at 75 (rain, snow, freezing rain, sleet).
    const char *names[] = {"DefaultBR3", "DefaultPTypeSnow", "DefaultPTypeFreezingRain", "DefaultPTypeSleet"};
    for (size_t r = 0; r < 4; ++r) {
        const uint32_t c = ColorMappingLookupBGR(FindColorPalette(names[r])->colorPalette.colors, true, 75);
        uint32_t texel;
        std::memcpy(&texel, &rows[r * pitch + 1023 * 4], 4);
        EXPECT_EQ(texel, c) << names[r];
    }
    CreatePrecipTypePaletteTexture(7, 0, 75); // no such slot: nothing happens

    // The telestration canvas becomes a one-byte-a-pixel texture.
    render::Hooks.TelestrationBitmap = [](std::vector<uint8_t> &pixels, int32_t &width, int32_t &height) {
        width = 8, height = 4;
        pixels.assign(32, 200);
        return true;
    };
    UpdateTelestrateTexture();
    ASSERT_TRUE(TelestrateTexture.Ready());
    EXPECT_EQ(TelestrateTexture.Width, 8);
    render::Hooks.TelestrationBitmap = nullptr;
    UpdateTelestrateTexture();
    EXPECT_FALSE(TelestrateTexture.Ready());
}

TEST_F(GlobeFrame, ScreenshotsByExtension) {
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DrawFrame(rgba));
    const fs::path dir = Root();
    struct Case {
        const char *name;
        const char *magic;
    } cases[] = {{"a.png", "\x89PNG"}, {"b.BMP", "BM"},   {"c.jpg", "\xFF\xD8"}, {"d.jpeg", "\xFF\xD8"},
                 {"e.dds", "DDS "},    {"f.tiff", "II*"}, {"g.gif", "GIF89a"},   {"h.tif", "\x89PNG"}};
    for (const Case &c : cases) {
        const fs::path p = dir / c.name;
        ASSERT_TRUE(SaveScreenshot(p.string())) << c.name;
        const std::string bytes = dx11test::ReadFile(p);
        EXPECT_EQ(bytes.rfind(c.magic, 0), 0u) << c.name;
    }
    // The lossless forms hold the frame: a PNG exactly, the GIF through its colour cube.
    QImage png(QString::fromStdString((dir / "a.png").string()));
    ASSERT_FALSE(png.isNull());
    png = png.convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(std::memcmp(png.constBits(), rgba.data(), rgba.size()), 0);
    QImage gif(QString::fromStdString((dir / "g.gif").string()));
    if (!gif.isNull()) {
        const QColor c = gif.pixelColor(kW / 2, kH / 2);
        const TRGBA centre = At(rgba, kW / 2, kH / 2);
        EXPECT_NEAR(c.blue(), centre.b, 26);
        EXPECT_NEAR(c.green(), centre.g, 22);
    }
    const std::string dds = dx11test::ReadFile(dir / "e.dds");
    ASSERT_EQ(dds.size(), 128 + rgba.size());
    EXPECT_EQ(std::memcmp(dds.data() + 128, rgba.data(), rgba.size()), 0);
    const std::string tiff = dx11test::ReadFile(dir / "f.tiff");
    EXPECT_EQ(std::memcmp(tiff.data() + 8, rgba.data(), rgba.size()), 0);
}

TEST(GlobeWindow, AWindowShowsTheLitGlobe) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    EnsureGuiApplication();
    DefaultSettings();
    render::SetMainThread();
    render::Hooks = render::THooks{};
    render::Hooks.StartProductLoaders = [] {};
    CurrentCameraPoint = TCameraFloatPoint{};
    CameraFlightStartTick = -1;
    for (TSmoothCameraMove &m : SmoothCameraMoves)
        m.StartTick = 0;
    const fs::path root = fs::temp_directory_path() / ("viz4_globe_window_" + std::to_string(::getpid()));
    fs::create_directories(root / "VIZ4");
    DataFolder = (root / "VIZ4").string() + "/";
    fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root / "shaders", fs::copy_options::recursive);
    dx11::ShaderRoot = root.string();
    core::PaletteFolder = (root / "palettes").string();
    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.resize(kW, kH);
    auto surface = gpu::CreateWindowSurface(&window);
    window.show();
    QCoreApplication::processEvents();
    DrawTargetSize = {static_cast<int32_t>(kW), static_cast<int32_t>(kH)};
    InitializeRenderer(surface.get());
    if (!D3DDevice)
        GTEST_SKIP() << "the window system gives no OpenGL 4.5 core context";
    StartupFrameCount = 3;
    FrameTick = render::FrameClockNow() - 100000;
    RenderFrame();
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(DXGISwapChain->ReadPresentedPixels(pixels, w, h));
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    ExpectLitGlobeOnStarrySky(pixels, w, h);
    ReleaseDirect3DDevice();
    DrawTarget = nullptr;
    render::Hooks = render::THooks{};
    dx11::ShaderRoot.clear();
    core::PaletteFolder.clear();
    fs::remove_all(root);
}

// ---- the sky without a device

TEST(Atmosphere, TheTableHoldsDensitiesAndDepths) {
    AtmosphereOuterRadius = 107.2f;
    AtmosphereScale = 1.0f / 17;
    const std::vector<uint8_t> t = render::AtmosphereOpticalDepthTexels();
    ASSERT_EQ(t.size(), 128u * 128 * 4);
    auto texel = [&](int a, int h) { return &t[(size_t(a) * 128 + h) * 4]; };
    // Looking up from the ground: full densities, a short way through the air.
    EXPECT_EQ(texel(0, 0)[0], 255);
    EXPECT_EQ(texel(0, 0)[2], 255);
    EXPECT_GT(texel(0, 0)[1], 0);
    EXPECT_LT(texel(0, 0)[1], texel(60, 0)[1]); // toward the horizon the air is thicker
    // Looking down into the globe: no density (the point is not lit along that ray).
    EXPECT_EQ(texel(127, 0)[0], 0);
    EXPECT_EQ(texel(127, 0)[2], 0);
    // Densities fall with height, Mie faster than Rayleigh.
    EXPECT_GT(texel(0, 10)[0], texel(0, 60)[0]);
    EXPECT_LT(texel(0, 60)[2], texel(0, 60)[0]);
}

TEST(Atmosphere, GroundLimitFollowsTiltAndZoom) {
    DefaultSettings();
    render::Hooks = render::THooks{};
    render::Hooks.TerrainBackgroundExists = [] { return true; };
    const float base = Settings.atmosphereInnerLimiting - 50.0f;
    struct Case {
        float tilt;
        double zoom;
        float expected;
    } cases[] = {
        {34.5f, 163.0, base + 45 + 80},
        {70, 163.0, base + 100 + 80},
        {-10, 163.0, base + 35 + 10.0f * 5 / 32 + 80},
        {0, 163.0, base + 35 + 80},
        {20, 165.5, 80},
        {61, 164.1, (base + 90) * float(1 - (164.1 - 163.8078) / 0.59293) + 80},
    };
    for (const Case &c : cases) {
        CurrentCameraPoint.Tilt = c.tilt;
        CurrentCameraPoint.ZPos = c.zoom;
        EXPECT_NEAR(AtmosphereInnerLimit(), c.expected, 1e-3) << c.tilt << " " << c.zoom;
    }
    render::Hooks.TerrainBackgroundExists = nullptr;
    CurrentCameraPoint.ZPos = 163.0;
    EXPECT_EQ(AtmosphereInnerLimit(), 80); // no terrain: always 80
    render::Hooks = render::THooks{};
}

TEST(Atmosphere, StarsLieOnTheirSphere) {
    const std::vector<TCustomVertex> a = render::BuildStarField(7), b = render::BuildStarField(7);
    ASSERT_EQ(a.size(), 4000u);
    int north = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const TCustomVertex &v = a[i];
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
        EXPECT_LE(std::fabs(v.y), 300.001f);
        EXPECT_EQ(v.x, b[i].x);
        north += v.y > 0;
    }
    EXPECT_NEAR(north, 2000, 200);
}

// The ground cap seen from an eye above the globe, straight and tilted: every point on the sphere,
// the border on the horizon (its points' view lines touch the sphere), the middle under the eye.
TEST(Atmosphere, TheGroundCapReachesTheHorizonInEvenSteps) {
    constexpr int32_t side = 17;
    for (const glm::vec3 eye : {glm::vec3(0, 0, 195.5f), glm::vec3(0, -41.4f, 147.5f)}) {
        SCOPED_TRACE(eye.y);
        const std::vector<TGlobeGridPoint> p = render::BuildGroundCapPoints(eye, 90, side);
        ASSERT_EQ(p.size(), size_t(side * side));
        const auto at = [&](int32_t row, int32_t column) {
            const TGlobeGridPoint &g = p[size_t(row * side + column)];
            return glm::vec3(g.X, g.Y, g.Z);
        };
        for (const TGlobeGridPoint &g : p)
            EXPECT_NEAR(glm::length(glm::vec3(g.X, g.Y, g.Z)), 90, 1e-3);
        EXPECT_NEAR(glm::dot(glm::normalize(at(side / 2, side / 2)), glm::normalize(eye)), 1, 1e-6);
        std::vector<glm::vec3> border;
        for (int32_t i = 0; i < side - 1; ++i) {
            border.push_back(at(0, i));
            border.push_back(at(i, side - 1));
            border.push_back(at(side - 1, side - 1 - i));
            border.push_back(at(side - 1 - i, 0));
        }
        for (const glm::vec3 &b : border)
            EXPECT_NEAR(glm::dot(b, eye - b) / glm::length(eye - b), 0, 1e-2);
        // Neighbours along the border lie equally far apart.
        const float step = glm::distance(at(0, 0), at(0, 1));
        for (int32_t i = 0; i + 1 < side; ++i)
            EXPECT_NEAR(glm::distance(at(0, i), at(0, i + 1)), step, 0.02f * step);
    }
    EXPECT_TRUE(render::BuildGroundCapPoints(glm::vec3(0, 0, 50), 90, side).empty()) << "an eye inside";
}

// ---- meshes and helpers

TEST(GlobeMeshes, PatchVerticesSpanTheBoxRowByRow) {
    TGlobePatchCorners k;
    SetGlobePatchCorners(k, -100, 40, -90, 30, 0, 0, 1, 1);
    EXPECT_EQ(k.c[3].lon, -90);
    EXPECT_EQ(k.c[2].lat, 30);
    uint32_t size = 0;
    const auto v = BuildGlobePatchVertices(size, k, 2, 0, 0, 90);
    ASSERT_EQ(v.size(), 16u);
    EXPECT_EQ(size, 16u * 20);
    glm::vec3 p;
    LatLonToSphere(p, -100, 30, 90); // row 0 runs along the second latitude
    EXPECT_NEAR(v[0].X, p.x, 1e-4);
    EXPECT_NEAR(v[0].Z, p.z, 1e-4);
    EXPECT_EQ(v[0].tu, 0);
    EXPECT_EQ(v[0].tv, 1);
    LatLonToSphere(p, -90, 40, 90);
    EXPECT_NEAR(v[15].Y, p.y, 1e-4);
    EXPECT_EQ(v[15].tu, 1);
    EXPECT_EQ(v[15].tv, 0);
    LatLonToSphere(p, -100 + 10.0f / 3, 30 + 10.0f / 3, 90);
    EXPECT_NEAR(v[5].X, p.x, 1e-4);
    // The step count from the spacing, at least minN.
    EXPECT_EQ(BuildGlobePatchVertices(size, k, 0, 2.5f, 1, 90).size(), 36u);
    EXPECT_EQ(BuildGlobePatchVertices(size, k, 0, 10, 3, 90).size(), 25u);
    const auto grid = BuildGlobeGridPoints(size, k, 3, 10, 50);
    ASSERT_EQ(grid.size(), 25u);
    EXPECT_EQ(size, 25u * 16);
    uint32_t w;
    std::memcpy(&w, &k.c[0].u, 4);
    EXPECT_EQ(grid[7].w, w);
    EXPECT_NEAR(glm::length(glm::vec3(grid[7].X, grid[7].Y, grid[7].Z)), 50, 1e-4);
}

TEST(GlobeMeshes, LatLonGridInterpolation) {
    std::vector<double> grid(64 * 64 * 2);
    for (int r = 0; r < 64; ++r)
        for (int q = 0; q < 64; ++q) {
            grid[(r * 64 + q) * 2] = q * 10.0;
            grid[(r * 64 + q) * 2 + 1] = r * r;
        }
    glm::vec2 out;
    InterpolateLatLonGrid(grid.data(), 630, 630, 15, 25, out); // column 1.5, row 2.5
    EXPECT_FLOAT_EQ(out.x, 15);
    EXPECT_FLOAT_EQ(out.y, 6.5f);
    InterpolateLatLonGrid(grid.data(), 630, 630, 20, 30, out); // exactly on a grid point
    EXPECT_FLOAT_EQ(out.y, 9);
    InterpolateLatLonGrid(grid.data(), 630, 630, 5000, 5000, out); // limited to the last point
    EXPECT_FLOAT_EQ(out.x, 630);
    EXPECT_FLOAT_EQ(out.y, 63 * 63);
}

TMapColorPalette Palette(const std::string &text) {
    const fs::path p = fs::temp_directory_path() / ("viz4_globe_palette_" + std::to_string(::getpid()) + ".zrpal");
    dx11test::WriteFile(p, text);
    TMapColorPalette palette;
    EXPECT_TRUE(ParseColorPaletteFile(p.string(), palette)) << ColorPaletteErrors;
    fs::remove(p);
    return palette;
}

TEST(PaletteTextures, TexelsOverThePaletteOrAGivenRange) {
    const TMapColorPalette p = Palette("Ramp\n0,0,255|0\n255,0,0|100\n255,255,255|200\n@500|1\n0,255,0|0\n0,255,0|1\n");
    auto texel = [](const std::vector<uint8_t> &b, size_t i) {
        return TRGBA{b[i * 4], b[i * 4 + 1], b[i * 4 + 2], b[i * 4 + 3]};
    };
    const auto full = render::MapPaletteTexels(p, true, 0, 0, -1, false);
    ASSERT_EQ(full.size(), 1024u * 4 * 2); // a second row for the flashing table
    EXPECT_TRUE(testsupport::Near(texel(full, 0), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(testsupport::Near(texel(full, 1023), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(testsupport::Near(texel(full, 1024), {0, 255, 0, 255}, 0));
    const auto ranged = render::MapPaletteTexels(p, false, 150, -50, 0, false);
    EXPECT_TRUE(testsupport::Near(texel(ranged, 0), {0, 0, 0, 0}, 0));          // the hole
    EXPECT_TRUE(testsupport::Near(texel(ranged, 100), {0, 0, 0, 0}, 0));        // below the first step
    EXPECT_TRUE(testsupport::Near(texel(ranged, 1023), {255, 0, 0, 255}, 128)); // near 150: red to white
    EXPECT_TRUE(testsupport::Near(texel(ranged, 767), {255, 0, 0, 255}, 2));    // value 99.95
    const auto clamped = render::MapPaletteTexels(p, false, 300, -50, -1, true);
    EXPECT_TRUE(testsupport::Near(texel(clamped, 0), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(testsupport::Near(texel(clamped, 1023), {255, 255, 255, 255}, 0));
}

TEST(DrawingHelpers, DepthFadeLabelsAndColours) {
    EXPECT_FLOAT_EQ(DepthFadeFactor(0.85f), 0.5f);
    EXPECT_FLOAT_EQ(DepthFadeFactor(0.7875f), 1);
    EXPECT_FLOAT_EQ(DepthFadeFactor(0.5f), 1);
    EXPECT_FLOAT_EQ(DepthFadeFactor(0.95f), 0);

    CursorScreenPos.X = 105;
    CursorScreenPos.Y = 52;
    CursorScreenPos.OnDrawTarget = true;
    const TFloatRect r{-10, -5, 10, 5};
    EXPECT_TRUE(CursorInScreenRect(r, glm::vec2(100, 50), true));
    EXPECT_FALSE(CursorInScreenRect(TFloatRect{0, 0, 4, 4}, glm::vec2(100, 50), true));
    EXPECT_TRUE(CursorInScreenRect(TFloatRect{0, 0, 12, 6}, glm::vec2(100, 50), false)); // centred
    EXPECT_FALSE(CursorInScreenRect(TFloatRect{0, 0, 8, 6}, glm::vec2(100, 50), false));
    // The cursor left the map where it was: it is over nothing on it.
    CursorScreenPos.OnDrawTarget = false;
    EXPECT_FALSE(CursorInScreenRect(r, glm::vec2(100, 50), true));
    EXPECT_FALSE(CursorInScreenRect(TFloatRect{0, 0, 12, 6}, glm::vec2(100, 50), false));

    EXPECT_EQ(SetColorAlpha(0x80, 0xFF123456), 0x80123456u);
    EXPECT_EQ(ColorWithAlpha(0x00563412, 0xFF), 0xFF123456u);
    EXPECT_EQ(ColorToRGBValue(0x00563412), 0x00123456u);
    EXPECT_EQ(RepackColorARGB(0x80123456), 0x80123456u);
    TRGBTriple t;
    ColorToRGBTriple(0x00563412, t);
    EXPECT_EQ(t.Red, 0x12);
    EXPECT_EQ(t.Blue, 0x56);

    static std::string drawn;
    render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float, float, float) {
        drawn = text;
    };
    DrawLabelText("KTLX", nullptr, 0, 1, 2, 0.5f);
    EXPECT_EQ(drawn, "KTLX");
    render::Hooks = render::THooks{};
    DrawLabelText("none", nullptr, 0, 1, 2, 0.5f); // without the font engine: nothing
}

TEST(DrawingHelpers, DisplayTimeInUTCAndLocal) {
    setenv("TZ", "EST5", 1);
    tzset();
    DefaultSettings();
    const TDateTime t = core::EncodeDateTime(2024, 5, 1, 15, 7, 30);
    std::string out;
    Configuration.labelIncTimestamp = 1;
    Configuration.labelTimeZone = true;
    FormatDisplayTimeShort(false, out, t);
    EXPECT_EQ(out, "15:07 UTC"); // " AMPM" goes in UTC display
    FormatDisplayTime(true, nullptr, out, t - 5.0 / 24);
    EXPECT_EQ(out, "5/1/2024 15:07:30 UTC");
    Configuration.labelIncTimestamp = 0;
    FormatDisplayTime(false, nullptr, out, t);
    EXPECT_EQ(out, "5/1/2024 10:07:30 AM EST");
    FormatDisplayTimeShort(false, out, t);
    EXPECT_EQ(out, "10:07 AM EST");
    Configuration.labelTimeZone = false;
    const std::string fmt = "dddd d mmm yy h:nn:ss.zzz am/pm";
    FormatDisplayTime(true, &fmt, out, t);
    EXPECT_EQ(out, "Wednesday 1 May 24 3:07:30.000 pm");
    const std::string quoted = "yyyy\"-h-\"mm";
    FormatDisplayTime(true, &quoted, out, t);
    EXPECT_EQ(out, "2024-h-05");
}

} // namespace
