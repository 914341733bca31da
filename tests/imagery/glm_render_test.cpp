// The lightning layer drawn off-screen: the real GOES-16 flashes at their places in the colours of
// their age, the count of those in view for the strike box, the list exchange at the end of the
// call, and nothing drawn without the icon image.
#include "glm_test_support.h"

#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "render/render_map_icons.h"
#include "render/render_sprite.h"
#include "render/render_timeline.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace glmtest;

namespace {

constexpr uint32_t kWidth = 320, kHeight = 200;

class GLMRender : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        surface_ = gpu::CreateHeadlessSurface(kWidth, kHeight);
        DrawTargetSize = {int32_t(kWidth), int32_t(kHeight)};
        ASSERT_TRUE(Init());
        CreateSpriteShaders();
        ASSERT_TRUE(SpriteMinColorScaleProjShader.VS) << StartupErrorLog;
        fs::create_directories(Root() / "Art");
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art" / "GLMIcons", Root() / "Art" / "GLMIcons",
                 fs::copy_options::recursive);
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
        LoadColorPalettes();
        ResetGLMGlobals();
        lightning::ResetGLMRenderState();
        ProductsStatus.lightningOn = true;
        TimelineLiveMode = false;
        savedMapTime_ = MapTime;
    }
    void TearDown() override {
        lightning::ResetGLMRenderState();
        ResetGLMGlobals();
        FreeSpriteResources();
        ProductsStatus.lightningOn = false;
        TimelineLiveMode = true;
        MapTime = savedMapTime_;
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        DX11Env::TearDown();
    }

    // The real flashes binned into the drawn list.
    std::vector<TGLMFlashRecord> ServeToRenderer() {
        const std::vector<TGLMFlashRecord> records = ConvertFixtures();
        auto entry = std::make_unique<TGLMDataFile>();
        entry->name = FixtureName();
        entry->fileTime = FixtureHour();
        entry->data.resize(records.size() * 16);
        std::memcpy(entry->data.data(), records.data(), entry->data.size());
        entry->size = uint32_t(entry->data.size());
        UpdateGLMFileTimeRange(*entry);
        std::unique_lock lock(GLMDataLock);
        GLMDataFiles = std::make_unique<TGLMDataFileList>();
        GLMDataFiles->Add(std::move(entry));
        BuildGLMRenderBins();
        GLMRenderListPending = glmPending;
        return records;
    }

    std::vector<uint8_t> Frame(uint32_t tick) {
        FrameTick = tick;
        SetRenderTarget(&BackBufferRTV);
        D3DDeviceContext->RSSetViewports(1, &ScreenViewport);
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
        D3DDeviceContext->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
        RenderGLM();
        uint32_t w = 0, h = 0;
        return ReadBackBuffer(w, h);
    }

    TDateTime savedMapTime_ = 0;
};

} // namespace

TEST_F(GLMRender, RealFlashesAtTheirPlacesInTheirAgeColours) {
    const std::vector<TGLMFlashRecord> records = ServeToRenderer();
    Settings.lightningRenderingMinEnergyFilter = false; // most of these flashes are faint
    // Eleven to twelve minutes after the flashes: orange of the age palette.
    MapTime = core::EncodeDateTime(2018, 7, 2, 4, 45);
    InitCamera(MapCamera);
    testsupport::LookStraightDownAt(-58.5f, -32, 171);
    ResetProjectionOnResize(MapCamera);
    RebuildCamera(MapCamera);
    Frame(1000); // the list is taken at the end of the first call
    EXPECT_EQ(GLMRenderListPending.load(), glmIdle);
    const std::vector<uint8_t> px = Frame(1020);

    std::vector<TColorMapping> steps;
    for (const TMapColorPalette &p : ColorPalettes)
        if (p.name == "GLMStrikes25min")
            steps = p.colorPalette.colors;
    ASSERT_FALSE(steps.empty());
    int inView = 0, checked = 0, onScreen = 0;
    std::vector<glm::vec3> points;
    // The camera (no tilt, 195.5 from the centre of a globe of radius 90) sees the ground within
    // arccos(90 / 195.5) of the place below it; the file's flashes as far as the Gulf of Mexico and the
    // eastern Pacific lie beyond that horizon, some of them inside the globe's disc on the screen.
    const double horizon = std::acos(90.0 / 195.5);
    std::vector<bool> facing;
    for (const TGLMFlashRecord &r : records) {
        points.push_back(testsupport::ScreenPoint(r.longitude, r.latitude));
        const double d = std::numbers::pi / 180, lat0 = -32 * d, lat = r.latitude * d;
        const double c =
            std::sin(lat0) * std::sin(lat) + std::cos(lat0) * std::cos(lat) * std::cos((r.longitude + 58.5) * d);
        facing.push_back(std::acos(std::clamp(c, -1.0, 1.0)) < horizon);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const glm::vec3 &s = points[i];
        if (s.x > -10 && s.y > -10 && s.x < kWidth + 10 && s.y < kHeight + 10 && s.z < 0.9125f && facing[i])
            ++inView;
        if (s.x < 2 || s.y < 2 || s.x >= kWidth - 2 || s.y >= kHeight - 2 || s.z > 1)
            continue;
        // Those beyond the horizon project among the near side's flashes at the globe's rim.
        if (!facing[i])
            continue;
        const testsupport::TRGBA at = Pixel(px, kWidth, uint32_t(s.x), uint32_t(s.y));
        // Every flash on screen lights its place in the orange of the age palette.
        EXPECT_TRUE(at.r > 40 && at.r >= at.g && at.b < at.g / 2 + 8)
            << i << " at " << s.x << "," << s.y << ": " << int(at.r) << "," << int(at.g) << "," << int(at.b);
        ++onScreen;
        // Only flashes with no other within 10 pixels: their centre shows their own colour.
        bool alone = true;
        for (size_t j = 0; j < records.size() && alone; ++j)
            alone = j == i || std::hypot(points[j].x - s.x, points[j].y - s.y) > 10;
        if (!alone)
            continue;
        const double age = (MapTime.load() - (FixtureHour() + records[i].time / 864000.0)) * 1440.0;
        const uint32_t c = ColorMappingLookup(steps, true, float(age));
        const double a = (c >> 24) / 255.0 * Settings.lightningRenderingAlpha;
        const testsupport::TRGBA got = Pixel(px, kWidth, uint32_t(s.x), uint32_t(s.y));
        EXPECT_NEAR(got.r, ((c >> 16) & 255) * a, 12) << i << " at " << s.x << "," << s.y;
        EXPECT_NEAR(got.g, ((c >> 8) & 255) * a, 12) << i;
        EXPECT_NEAR(got.b, (c & 255) * a, 12) << i;
        ++checked;
    }
    EXPECT_GE(checked, 1); // the storm lines up its flashes: one stands alone
    EXPECT_GT(onScreen, 20);
    EXPECT_GT(inView, 20);
    EXPECT_EQ(lightning::GLMFlashesInView.load(), inView);
    testsupport::ExpectMatchesReference(px.data(), kWidth, kHeight, "tests/imagery/glm_flashes_reference.png",
                                        "glm_flashes_failed.png");
}

// Seen from over Sumatra (105 E, the equator) with the whole globe in view, the file's flashes, all
// within GOES-16's view of the Americas, lie 105 degrees away and more, beyond the globe's horizon:
// those of the disc's rim project inside the globe's disc on the screen, in front of the far plane, and
// the globe hides them as it hides the map lines. Nothing is drawn and none counts as in view.
TEST_F(GLMRender, FlashesOnTheGlobesFarSideAreNeitherDrawnNorCounted) {
    const std::vector<TGLMFlashRecord> records = ServeToRenderer();
    Settings.lightningRenderingMinEnergyFilter = false;
    MapTime = core::EncodeDateTime(2018, 7, 2, 4, 45);
    InitCamera(MapCamera);
    testsupport::LookStraightDownAt(105.0f, 0, 164.5);
    ResetProjectionOnResize(MapCamera);
    RebuildCamera(MapCamera);
    int onScreen = 0;
    for (const TGLMFlashRecord &r : records) {
        const glm::vec3 s = testsupport::ScreenPoint(r.longitude, r.latitude);
        onScreen += s.x > 0 && s.y > 0 && s.x < kWidth && s.y < kHeight && s.z < 1;
    }
    ASSERT_GT(onScreen, 20) << "the far side's flashes project into the picture";
    Frame(1000);
    const std::vector<uint8_t> px = Frame(1020);
    size_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        lit += px[i] + px[i + 1] + px[i + 2] > 0;
    EXPECT_EQ(lit, 0u);
    EXPECT_EQ(lightning::GLMFlashesInView.load(), 0);
    // Turned round to face them, the same flashes are drawn at once (the camera moved, the map time
    // did not).
    testsupport::LookStraightDownAt(-58.5f, -32, 164.5);
    RebuildCamera(MapCamera);
    const std::vector<uint8_t> facing = Frame(1040);
    lit = 0;
    for (size_t i = 0; i < facing.size(); i += 4)
        lit += facing[i] + facing[i + 1] + facing[i + 2] > 0;
    EXPECT_GT(lit, 20u);
}

TEST_F(GLMRender, TiltedStrikeLinesStandAsSoftStreaksAboveTheFlashes) {
    const std::vector<TGLMFlashRecord> records = ServeToRenderer();
    Settings.lightningRenderingMinEnergyFilter = false;
    Settings.lightningRendering3DAnimate = false; // one still line a flash
    GLM3DMotionTexture.LoadFromFile((Root() / "Art" / "GLMIcons" / "GLM3DMotion.png").string(), false, -3);
    ASSERT_TRUE(GLM3DMotionTexture.Ready());
    MapTime = core::EncodeDateTime(2018, 7, 2, 4, 36);
    InitCamera(MapCamera);
    testsupport::LookStraightDownAt(-58.5f, -32, 150).Tilt = 20;
    ResetProjectionOnResize(MapCamera);
    RebuildCamera(MapCamera);
    Frame(1000);
    const std::vector<uint8_t> withLines = Frame(1020);
    Settings.lightningRendering3D = false;
    const std::vector<uint8_t> flat = Frame(1040);
    GLM3DMotionTexture.Free();
    // The lines alone: what the tilted frame adds to the flat one.
    std::vector<uint8_t> lines(withLines.size());
    size_t lit = 0;
    for (size_t i = 0; i < lines.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c)
            lines[i + c] = uint8_t(std::max(0, int(withLines[i + c]) - int(flat[i + c])));
        lines[i + 3] = 255;
        lit += lines[i] + lines[i + 1] + lines[i + 2] > 20;
    }
    // Thin lines over a small part of the picture, not tiles or a wash over the map.
    EXPECT_GT(lit, 100u);
    EXPECT_LT(lit, lines.size() / 4 / 8);
    // They stand up from the flashes: lit above a flash on the screen, not below it.
    int above = 0, below = 0;
    for (const TGLMFlashRecord &r : records) {
        const glm::vec3 s = testsupport::ScreenPoint(r.longitude, r.latitude);
        if (s.x < 0 || s.x >= kWidth || s.y < 12 || s.y >= kHeight - 12)
            continue;
        const auto x = uint32_t(s.x);
        auto lit = [&](uint32_t y) {
            const testsupport::TRGBA p = Pixel(lines, kWidth, x, y);
            return p.r + p.g + p.b > 20;
        };
        above += lit(uint32_t(s.y) - 8);
        below += lit(uint32_t(s.y) + 8);
    }
    EXPECT_GT(above, 3 * below + 5) << above << " above, " << below << " below";
    testsupport::ExpectMatchesReference(lines.data(), kWidth, kHeight, "tests/imagery/glm_strike_lines_reference.png",
                                        "glm_strike_lines_failed.png");
}

TEST_F(GLMRender, WithoutTheIconImageOnlyTheExchangeRuns) {
    ServeToRenderer();
    fs::remove_all(Root() / "Art" / "GLMIcons");
    MapTime = core::EncodeDateTime(2018, 7, 2, 4, 45);
    InitCamera(MapCamera);
    testsupport::LookStraightDownAt(-62, -28, 166.5);
    ResetProjectionOnResize(MapCamera);
    RebuildCamera(MapCamera);
    const std::vector<uint8_t> px = Frame(1000);
    EXPECT_EQ(GLMRenderListPending.load(), glmIdle);
    EXPECT_EQ(lightning::GLMFlashesInView.load(), 0);
    size_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        lit += px[i] + px[i + 1] + px[i + 2] > 0;
    EXPECT_EQ(lit, 0u);
}
