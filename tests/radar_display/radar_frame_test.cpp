// The NEXRAD radar layer in a whole frame: the lowest reflectivity sweep of the 2019-05-25 KTLX
// volume (a tornadic storm) drawn by the frame's layer walk over the globe. Sampled gates show
// their code's palette colour, a reference image guards the picture, and the first frame after
// the upload reveals the sweep by the update animation.
#include "core/globals_files.h"
#include "models/ptype_frames.h"
#include "radar_frame_env.h"
#include "radar_sweep_scene.h"
#include "render/frame_test_support.h"
#include "support/fake_clock.h"
#include "support/reference_image.h"

#include <QImage>
#include <QWindow>

#include <array>
#include <functional>

using namespace frametest;
using namespace radarframetest;

namespace {

using radarframetest::kH;
using radarframetest::kW;
// The zoom is the camera's field of view in radians, taken modulo pi by the projection: 52 pi plus
// 0.133 shows about 1000 km, the sweep's 458 km radius filling the picture (2 km a pixel).
constexpr double kZoom = 163.3628 + 0.133;

class RadarFrame : public radarframetest::RadarFrameEnv {
protected:
    // Loads the sweep, starts the renderer and draws frames at the given clock steps.
    // A window instead of the headless surface draws there and reads the presented picture.
    bool Draw(radar_scene::TSweepScene &scene, std::initializer_list<uint32_t> steps, std::vector<uint8_t> &rgba,
              bool animated = false, gpu::Surface *window = nullptr) {
        if (!LoadKTLXLive(scene))
            return false;
        // a sweep that grew since the last upload is revealed by the update animation
        scene.factory->Sweeps[0].sweepFade = animated;
        if (window) {
            InitializeRenderer(window);
            if (!D3DDevice)
                return false;
        } else if (!Start()) {
            return false;
        }
        radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
        StartupFrameCount = 3;
        for (uint32_t step : steps) {
            FakeNow += step;
            ResetPacing();
            RenderFrame();
        }
        uint32_t w = 0, h = 0;
        if (window) {
            if (!DXGISwapChain->ReadPresentedPixels(rgba, w, h))
                return false;
        } else {
            rgba = ReadBackBuffer(w, h);
        }
        return w == kW && h == kH;
    }

    testsupport::TRGBA At(const std::vector<uint8_t> &rgba, uint32_t x, uint32_t y) { return Pixel(rgba, kW, x, y); }
};

// The whole picture against the reference beside this test, with a tolerance for other rasterisers;
// VIZ4_UPDATE_REFERENCE_IMAGES=1 writes the reference instead.
void ExpectReferencePicture(std::vector<uint8_t> &rgba, const char *failedName) {
    testsupport::ExpectMatchesReference(rgba.data(), kW, kH, "tests/radar_display/ktlx_reflectivity_reference.png",
                                        failedName, {.maxOffFraction = 0.01, .maxMeanDifference = 2.0});
}

} // namespace

TEST_F(RadarFrame, AReflectivitySweepShowsEachGatesPaletteColourOverTheGlobe) {
    radar_scene::TSweepScene scene;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Draw(scene, {0, 2000}, rgba));
    ASSERT_EQ(scene.gates, 1832);

    const TMapColorPalette *palette = FindColorPalette(Settings.nexradLevel2ReflectivityPalette.load());
    ASSERT_NE(palette, nullptr) << Settings.nexradLevel2ReflectivityPalette.load();
    const std::vector<uint32_t> row = BuildRadarPaletteTexels(*palette, false, false, 255, 224, -31);

    const std::vector<TSample> samples = Samples(scene);
    auto colour = [&](uint8_t code) { return PaletteRGBA(row, code); };
    const int coloured = ExpectGateColours(samples, rgba, [&](const TSample &) { return &row; });
    int clear = 0;
    for (const TSample &s : samples)
        if (std::all_of(s.around.begin(), s.around.end(), [&](uint8_t c) { return colour(c).a == 0; })) {
            ++clear;
            // no echo: the globe itself (bluish), not a palette colour
            const testsupport::TRGBA got = At(rgba, s.x, s.y);
            EXPECT_GT(got.b, got.r) << s.x << "," << s.y;
        }
    EXPECT_GE(coloured, 100);
    EXPECT_GT(clear, 1000);

    // The strongest echoes (50 dBZ and more, code 81 up) are on screen: the storm's core.
    int core = 0;
    for (const TSample &s : samples)
        core += s.code >= 81;
    EXPECT_GT(core, 0);

    ExpectReferencePicture(rgba, "ktlx_reflectivity_actual.png");
}

// The palette rows of the four typing palettes over the reflectivity codes: rain, snow, freezing
// rain, sleet (fewer when a palette is missing).
void TypingPaletteRows(std::vector<std::vector<uint32_t>> &rows) {
    for (const TSharedText *name :
         {&Settings.nexradL2PrecipTypingRainPalette, &Settings.nexradL2PrecipTypingSnowPalette,
          &Settings.nexradL2PrecipTypingFRPalette, &Settings.nexradL2PrecipTypingSleetPalette}) {
        const TMapColorPalette *palette = FindColorPalette(name->load());
        ASSERT_NE(palette, nullptr) << name->load();
        rows.push_back(BuildRadarPaletteTexels(*palette, false, false, 255, 224, -31));
        rows.back().resize(NEXRADPaletteWidth);
    }
}

TEST_F(RadarFrame, WithTypingOnReflectivityTakesThePaletteOfTheAnalysedPrecipitationType) {
    // The analysis around the site in four quadrants from north, clockwise: rain, snow, freezing
    // rain, sleet (sleet is on by default). A texel holds inside, frozen share, sub-freezing factor
    // and ice pellets: rain is warm and liquid, snow frozen, freezing rain liquid below freezing,
    // and ice pellets outweigh the even rest.
    const std::array<std::array<uint8_t, 4>, 4> quadrants{
        {{255, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 255, 0}, {255, 128, 0, 255}}};
    std::vector<uint8_t> analysis(128 * 256 * 4, 0);
    for (size_t row = 0; row < 256; ++row)
        for (size_t col = 0; col < 128; ++col)
            std::copy_n(quadrants[row / 64].data(), 4, &analysis[(row * 128 + col) * 4]);
    TDirect3DManagedTexture analysisTexture;
    std::vector<TDateTime> asked;
    radar_display::Hooks.PrecipTypeAnalysis = [&](TDateTime t) {
        asked.push_back(t);
        if (!analysisTexture.Ready())
            analysisTexture.Create2DSimple(128, 256, gpu::Format::R8G8B8A8_UNORM, analysis.data(), 128 * 4);
        return &analysisTexture;
    };
    std::vector<radar_display::TSweepDrawRecord> drawn;
    radar_display::Hooks.SweepDrawn = [&](const radar_display::TSweepDrawRecord &r) { drawn.push_back(r); };
    Settings.nexradPrecipitationTyping = true;
    radar_scene::TSweepScene scene;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Draw(scene, {0, 2000}, rgba));
    analysisTexture.Free();
    ASSERT_FALSE(drawn.empty());
    EXPECT_TRUE(drawn.back().typing);
    ASSERT_FALSE(asked.empty());
    EXPECT_DOUBLE_EQ(asked.back(), scene.end + 1.0 / 1440);

    std::vector<std::vector<uint32_t>> rows;
    TypingPaletteRows(rows);
    ASSERT_EQ(rows.size(), 4u);
    std::array<int, 4> perType{};
    const int coloured =
        ExpectGateColours(Samples(scene), rgba, [&](const TSample &s) -> const std::vector<uint32_t> * {
            const double inQuadrant = std::fmod(s.bearing, 90.0);
            if (inQuadrant < 4 || inQuadrant > 86)
                return nullptr; // the analysis blends across the quadrant edges
            const size_t type = std::min<size_t>(3, size_t(s.bearing / 90));
            perType[type] += PaletteRGBA(rows[type], s.code).a >= 250;
            return &rows[type];
        });
    EXPECT_GE(coloured, 100);
    // the storm shows in more than one type's colours
    EXPECT_GE(std::count_if(perType.begin(), perType.end(), [](int n) { return n > 0; }), 2);
}

// The typing frames' own cache around KTLX, by latitude and longitude from the site: north-east
// snow, south-east ice pellets, south-west rain, north-west freezing rain. Loaded by the typing
// manager, its site image drawn through the radar hook: a flipped or turned image shows as the
// wrong type in a quadrant.
TEST_F(RadarFrame, TypedFromTheTypingFramesEachQuadrantTakesItsTypesPalette) {
    constexpr float siteLat = 35.333f, siteLon = -97.278f;
    std::vector<uint8_t> planes(PTypeFrameBytes, 0);
    for (int r = 0; r < PTypeRows; ++r)
        for (int c = 0; c < PTypeColumns; ++c) {
            const float lat = 24.5f + 25.5f * static_cast<float>(r) / 511.0f; // rows from the south
            const float lon = -127.0f + 63.0f * static_cast<float>(c) / 1023.0f;
            const size_t k = size_t(r) * PTypeColumns + c;
            const bool north = lat > siteLat, east = lon > siteLon;
            planes[k] = north && east ? 255 : !north && east ? 128 : 0; // frozen share
            planes[PTypePlaneBytes + k] = north && !east ? 255 : 0;     // sub-freezing factor
            planes[2 * PTypePlaneBytes + k] = !north && east ? 255 : 0; // ice pellets
        }
    std::filesystem::create_directories(DataFolder + "Model");
    testsupport::TFakeClock clock(core::EncodeDateTime(2024, 5, 1, 12, 30));
    clock.Install();
    Configuration.serviceHosts.NOMADS = "http://127.0.0.1:9";
    Configuration.serviceHosts.StaticData = "";
    core::WriteFileAtomically(
        PrecipTypingCacheFile(core::EncodeDateTime(2024, 5, 1, 12)),
        core::DeflateBytes(std::string_view(reinterpret_cast<const char *>(planes.data()), planes.size())));
    Settings.nexradSiteIdx = 5;
    ptype::Hooks.SelectedRadarSite = [&](int32_t &index, std::string &id, float &lat, float &lon) {
        index = 5;
        id = "KTLX";
        lat = siteLat;
        lon = siteLon;
        return true;
    };
    ptype::RunPrecipTypingPass();
    ASSERT_TRUE(PrecipTypingFrames.back()->Loaded);
    radar_display::Hooks.PrecipTypeAnalysis = ptype::PrecipTypeAnalysis;
    Settings.nexradPrecipitationTyping = true;
    radar_scene::TSweepScene scene;
    std::vector<uint8_t> rgba;
    const bool drawn = Draw(scene, {0, 2000}, rgba);
    FreePrecipTypingManager();
    ptype::Hooks = {};
    Settings.nexradSiteIdx = 0;
    ASSERT_TRUE(drawn);

    std::vector<std::vector<uint32_t>> rows;
    TypingPaletteRows(rows);
    ASSERT_EQ(rows.size(), 4u);
    const std::array<size_t, 4> typeOfQuadrant{1, 3, 0, 2}; // from north, clockwise
    std::array<int, 4> perQuadrant{};
    const int coloured =
        ExpectGateColours(Samples(scene), rgba, [&](const TSample &s) -> const std::vector<uint32_t> * {
            const double inQuadrant = std::fmod(s.bearing, 90.0);
            if (inQuadrant < 4 || inQuadrant > 86)
                return nullptr; // the image blends across the quadrant edges
            const size_t quadrant = std::min<size_t>(3, size_t(s.bearing / 90));
            const std::vector<uint32_t> &row = rows[typeOfQuadrant[quadrant]];
            perQuadrant[quadrant] += PaletteRGBA(row, s.code).a >= 250;
            return &row;
        });
    EXPECT_GE(coloured, 100);
    EXPECT_GE(std::count_if(perQuadrant.begin(), perQuadrant.end(), [](int n) { return n > 0; }), 2);
}

TEST_F(RadarFrame, AnAnimatedUploadRevealsTheSweepOverTheEffectDuration) {
    radar_scene::TSweepScene scene;
    std::vector<uint8_t> first;
    std::vector<radar_display::TSweepDrawRecord> drawn;
    radar_display::Hooks.SweepDrawn = [&](const radar_display::TSweepDrawRecord &r) { drawn.push_back(r); };
    ASSERT_TRUE(Draw(scene, {0}, first, true));
    ASSERT_EQ(drawn.size(), 1u);
    // 1 ms of a 1 s animation: a sliver from the first radial on
    EXPECT_LT(drawn[0].coverage, 0.01f);
    EXPECT_NEAR(std::fmod(drawn[0].azimuths.X, 360.0), scene.azimuths.X, 1e-3);
    const double rows = scene.rows;
    EXPECT_NEAR(drawn[0].rows.X, 1.5 / rows, 1e-6);
    EXPECT_LT(drawn[0].rows.Y - drawn[0].rows.X, 0.01);

    FakeNow += 500;
    ResetPacing();
    RenderFrame();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_NEAR(drawn[1].coverage, 0.5, 0.01);
    FakeNow += 600;
    ResetPacing();
    RenderFrame();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_GT(drawn[2].coverage, 0.99f);
    EXPECT_NEAR(drawn[2].rows.Y, (rows - 1.5) / rows, 1e-6);
}

TEST_F(RadarFrame, InAWindowTheSweepLooksAsOffScreen) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    EnsureGuiApplication();
    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.resize(int(kW), int(kH));
    const gpu::Ref<gpu::Surface> surface = gpu::CreateWindowSurface(&window);
    window.show();
    QCoreApplication::processEvents();
    radar_scene::TSweepScene scene;
    std::vector<uint8_t> rgba;
    if (!Draw(scene, {0, 2000}, rgba, false, surface.get())) {
        if (!D3DDevice)
            GTEST_SKIP() << "the window system gives no OpenGL 4.5 core context";
        FAIL() << "no picture presented";
    }
    ExpectReferencePicture(rgba, "ktlx_reflectivity_window_actual.png");
    ReleaseDirect3DDevice();
    DrawTarget = nullptr;
}
