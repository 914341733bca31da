// NDFD and winter accumulation drawing off-screen on a patch at the view's centre: four flat NDFD
// frames drawn through the layer routine at several positions with and without frame blending, and
// a decoded flat winter grid; the red of the centre pixel follows the values through a ramp palette.
#include "core/globals_time.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "models/centre_view.h"
#include "models/forecast_products.h"
#include "models/model_pro_products.h"
#include "models/models_test_support.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "render/render_font.h"
#include "render/render_overlay.h"
#include "render/render_raster_shaders.h"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

using namespace dx11test;

namespace {

constexpr int SkyCover = 6; // range 0..100
constexpr int32_t Side = 4;

// The raster shaders, a 0..Top ramp palette named "Ramp" and a 64 x 64 projection table of a
// 40 degree patch around (0, 0).
class ForecastDraw : public DX11Env {
protected:
    void SetUpDraw(const char *top) {
        DX11Env::SetUp();
        render::InstallRendererHooks();
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        ASSERT_TRUE(Init());
        ASSERT_TRUE(RasterStaticShader.PS && RasterInterpolationShader.PS) << StartupErrorLog;
        WriteFile(Root() / "palettes" / "ramp.zrpal", std::string("Ramp\n0,0,0|0\n255,0,0|") + top + "\n");
        core::PaletteFolder = (Root() / "palettes").string();
        LoadColorPalettes();
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                patch_[r][c] = {-20.0f + 40.0f * c / 63, -20.0f + 40.0f * r / 63};
    }

    void TearDown() override {
        ReleaseRasterShaders();
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        DX11Env::TearDown();
    }

    // Draws with Render looking straight down at (0, 0); the red of the centre pixel.
    int RedAt(void (*Render)()) {
        modelstest::BeginCentreView();
        Render();
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> pixels = ReadBackBuffer(width, height);
        return pixels.empty() ? -1 : Pixel(pixels, width, width / 2, height / 2).r;
    }

    TModelProjectionTable patch_{};
};

class NDFDDraw : public ForecastDraw {
protected:
    void SetUp() override {
        SetUpDraw("100");
        if (HasFatalFailure())
            return;
        Settings.ndfdPalettes[SkyCover] = std::string("Ramp");
        Settings.ndfdAlpha = 255;
        ProductsStatus.ndfdOn = true;
        ProductsStatus.ndfdRegionIdx = 0;
        ProductsStatus.ndfdProdIdx = SkyCover;

        // Four frames of 20, 40, 60 and 80 % over the patch.
        ClearNDFDTimeline(NDFDTimeline);
        CreateProjectionVertexBuffer(NDFDTimeline.NDFDProjectionVB, {1.0f, 1.0f}, "", &patch_);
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
        ForecastDraw::TearDown();
    }

    static void Fill(int i) {
        TNDFDDataTimelineFrame &f = *NDFDTimeline.frames[static_cast<size_t>(i)];
        f.textureData.assign(Side * Side, EncodeGridValue(20.0f * static_cast<float>(i + 1), 0, 100));
        f.columns = f.rows = Side;
        f.textureLoad = true;
    }

    // The centre pixel's red with the layer drawn at a position.
    int RedAt(int32_t position, bool interpolate) {
        ProductsStatus.ndfdTimeIdx = position;
        Settings.ndfdInterpolate = interpolate;
        return ForecastDraw::RedAt(RenderNDFD);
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

// A point the forecast leaves without a value (the NDFD grids' 9999 outside the forecast area: the
// oceans of a CONUS grid) is neither drawn nor probed. The probe pass draws through the probe's encoding,
// the 16-bit code in red (low byte) and green (high byte): before, such points read the encoding's first
// texels (code 16: -99.9 F of a temperature over the oceans).
TEST_F(NDFDDraw, PointsWithoutAValueAreNeitherDrawnNorProbed) {
    const auto savedProbe = render::Hooks.ProbeRenderActive;
    render::Hooks.ProbeRenderActive = [] { return true; };
    struct Case {
        float value;
        int code; // 0: nothing drawn
    } cases[] = {{9999, 0}, {-9999, 0}, {50, 32768}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        for (auto &f : NDFDTimeline.frames) {
            f->textureData.assign(Side * Side, EncodeGridValue(c.value, 0, 100));
            f->columns = f->rows = Side;
            f->textureLoad = true;
        }
        ProductsStatus.ndfdTimeIdx = 0;
        ForecastDraw::RedAt(RenderNDFD);
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> pixels = ReadBackBuffer(width, height);
        ASSERT_FALSE(pixels.empty());
        const testsupport::TRGBA p = Pixel(pixels, width, width / 2, height / 2);
        EXPECT_NEAR(p.r + 256 * p.g, c.code, c.code / 256);
    }
    render::Hooks.ProbeRenderActive = savedProbe;
}

TEST_F(NDFDDraw, TimelineResetClearsFramesOnTheRenderingThread) {
    EXPECT_NEAR(RedAt(0, false), 51, 4);
    NDFDTimelineReset = true;
    EXPECT_EQ(RedAt(0, false), 0);
    EXPECT_FALSE(NDFDTimelineReset);
    EXPECT_TRUE(NDFDTimeline.frames.empty());
    EXPECT_EQ(NDFDTimeline.regionIdx, 255);
}

// NDFD temperatures arrive in degrees Fahrenheit: every temperature product's default palette is a
// Fahrenheit palette, and an 88 F grid drawn with the installed default takes that palette's colour
// between its 85 and 95 steps, not the top of a Celsius scale.
TEST_F(NDFDDraw, TemperatureDefaultsColourDegreesFahrenheit) {
    const fs::path installed = fs::path(VIZ4_SOURCE_DIR) / "palettes";
    std::map<std::string, std::string> defaults;
    for (const core::TSettingsKey &k : core::SettingsKeys())
        if (std::string(k.section) == "NDFD")
            defaults[k.key] = k.def;
    for (const char *key : {"TemperaturePalette", "DewpointPalette", "MaxTemperaturePalette", "MinTemperaturePalette",
                            "ApparentTemperaturePalette"}) {
        SCOPED_TRACE(key);
        std::ifstream in(installed / (defaults[key] + ".zrpal"));
        std::string name, units;
        std::getline(in, name);
        std::getline(in, units);
        EXPECT_EQ(name, defaults[key]);
        EXPECT_EQ(units, "Units: degrees F");
    }
    constexpr int Temperature = 10; // range -100..130 F
    fs::copy_file(installed / (defaults["TemperaturePalette"] + ".zrpal"), Root() / "palettes" / "t.zrpal");
    LoadColorPalettes();
    Settings.ndfdPalettes[Temperature] = defaults["TemperaturePalette"];
    ProductsStatus.ndfdProdIdx = Temperature;
    NDFDTimeline.prodIdx = Temperature;
    for (auto &f : NDFDTimeline.frames) {
        f->textureData.assign(Side * Side, EncodeGridValue(88.0f, -100, 130));
        f->columns = f->rows = Side;
        f->textureLoad = true;
    }
    NDFDPaletteChanged = true;
    ProductsStatus.ndfdTimeIdx = 0;
    ForecastDraw::RedAt(RenderNDFD);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> pixels = ReadBackBuffer(width, height);
    ASSERT_FALSE(pixels.empty());
    const testsupport::TRGBA c = Pixel(pixels, width, width / 2, height / 2);
    // 0.3 of the way from 240,100,30 (85 F) to 210,30,30 (95 F).
    EXPECT_NEAR(c.r, 231, 6);
    EXPECT_NEAR(c.g, 79, 6);
    EXPECT_NEAR(c.b, 30, 6);
}

// The winter accumulations of a flat 35-inch grid made with ecCodes, decoded by the decoder and
// drawn over the patch through a 0..70 ramp.
class WinterDraw : public ForecastDraw {
protected:
    void SetUp() override {
        SetUpDraw("70");
        if (HasFatalFailure())
            return;
        DegribPath = modelstest::DegribProgram();
        Settings.wpcWinterColorPalette[0] = std::string("Ramp");
        Settings.wpcWinterAlpha = 255;
        Settings.wpcWinterShowTimestamp = true;
        ProductsStatus.winterAccumulationsOn = true;
        ProductsStatus.winterAccumulationsUseSnow = true;
        ProductsStatus.winterAccumulationsProbLevel = 50;
        ProductsStatus.winterAccumulationsIntervalLength = 72;
        WinterAccumValidTime = 0;
        CreateProjectionVertexBuffer(WPCProjectionVB, {1.0f, 1.0f}, "", &patch_);
    }

    void TearDown() override {
        WinterAccumTexture.Free();
        WPCProjectionVB.Uninitialize();
        for (TDirect3DManagedTexture &t : WinterPaletteTextures)
            t.Free();
        WinterPalettes = {};
        WinterAccumValidTime = 0;
        WinterAccumDecoded = false;
        ProductsStatus.winterAccumulationsOn = false;
        ForecastDraw::TearDown();
    }

    // The time-stamp lines of one overlay pass in a zone five hours behind UTC.
    static std::vector<std::string> StampLines() {
        static std::vector<std::string> lines;
        lines.clear();
        const char *zone = std::getenv("TZ");
        const std::string previousZone = zone ? zone : "";
        setenv("TZ", "EST5", 1);
        tzset();
        render::OverlayHooks = render::TOverlayHooks{};
        forecast::InstallForecastHooks();
        render::OverlayHooks.DrawLogoAndOverlayImage = [] {};
        render::OverlayHooks.DrawTimestampLine = [](const std::string &text, float, float, float, bool) {
            lines.push_back(text);
        };
        TDirect3DFont font(nullptr, "", "", 0.0f, 0.0f, uint8_t(0), uint8_t(0), false, false);
        font.CharHeight = 20;
        TDirect3DFont *const deviceFont = TimestampFont; // the one the device made, given back after
        TimestampFont = &font;
        Configuration.labelIncTimestamp = 0;
        Configuration.labelTimeZone = true;
        Configuration.labelTimeFmt = std::string("M/d/yyyy hh:mm:ss AMPM");
        render::RenderOverlays(false);
        TimestampFont = deviceFont;
        render::OverlayHooks = render::TOverlayHooks{};
        if (zone)
            setenv("TZ", previousZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        return lines;
    }
};

TEST_F(WinterDraw, DecodedGridIsDrawnWithItsIntervalAndAnUndecodableFileKeepsIt) {
    const std::string grib = modelstest::MakeWPCGrid(DataFolder, 35);
    ASSERT_TRUE(fs::exists(grib));
    EXPECT_EQ(RedAt(RenderWinterAccumulations), 0);

    DecodeWinterAccumulations(grib);
    EXPECT_NEAR(WinterAccumValidTime, core::EncodeDateTime(2024, 1, 10, 12), 1e-6);
    EXPECT_NEAR(RedAt(RenderWinterAccumulations), 128, 4);
    // 72 hours ending 12Z: from three days earlier, both ends in the display zone.
    const std::vector<std::string> lines = StampLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "50th Percentile Snow Accumulation from 1/7/2024 07:00:00 AM EST to 1/10/2024 07:00:00 AM EST"),
              lines.end())
        << ::testing::PrintToString(lines);

    // A file the decoder cannot read: the grid on show stays, its time goes.
    modelstest::WriteBytes(grib, "GRIB but not really");
    DecodeWinterAccumulations(grib);
    EXPECT_EQ(WinterAccumValidTime, 0);
    EXPECT_NEAR(RedAt(RenderWinterAccumulations), 128, 4);
    const std::vector<std::string> after = StampLines();
    EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                             [](const std::string &line) { return line.find("Percentile") != std::string::npos; }));
}

} // namespace
