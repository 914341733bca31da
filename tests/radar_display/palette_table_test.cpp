// Sweeps of 8-bit codes coloured through their palette's table (the palette sampled once for each
// code) in place of the palette itself: whole frames come out pixel for pixel as through the palette,
// flat, tilted with its shadow, smoothed or not, a blended Level III pair as the map time moves; and a
// new palette or flash alpha makes a new table.
#include "radar_frame_env.h"
#include "radar_sweep_scene.h"
#include "render/frame_test_support.h"

#include <gtest/gtest.h>

namespace {

constexpr double kZoom = 163.3628 + 0.133;

class PaletteTableFrames : public radarframetest::RadarFrameEnv {
protected:
    void TearDown() override {
        UseRadarPaletteTables = true;
        radarframetest::RadarFrameEnv::TearDown();
    }

    // Two frames through the tables (which must have been used), then two through the palettes: the
    // pictures must agree pixel for pixel. Returns the picture.
    std::vector<uint8_t> ExpectAsThroughThePalette() {
        std::vector<uint8_t> table, palette;
        RadarPaletteTableDraws = 0;
        EXPECT_TRUE(DrawTwoFramesAndRead(table));
        EXPECT_GT(RadarPaletteTableDraws, 0u) << "no sweep drawn through a table";
        UseRadarPaletteTables = false;
        RadarPaletteTableDraws = 0;
        EXPECT_TRUE(DrawTwoFramesAndRead(palette));
        EXPECT_EQ(RadarPaletteTableDraws, 0u);
        UseRadarPaletteTables = true;
        ExpectSamePixels(table, palette);
        return table;
    }
};

} // namespace

TEST_F(PaletteTableFrames, Level2SweepsFlatAndTiltedSmoothedOrNotLookAsThroughThePalette) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(LoadKTLXLive(scene));
    ASSERT_TRUE(Start());
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
    struct TCase {
        const char *what;
        bool tilt, smoothing;
        uint8_t alpha;
    };
    const TCase cases[] = {
        {"flat", false, false, 255},
        {"flat, smoothed", false, true, 255},
        {"tilted with its shadow", true, false, 255},
        {"tilted with its shadow, smoothed, half transparent", true, true, 128},
    };
    std::vector<uint8_t> before;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.what);
        Settings.nexrad3DTilt = c.tilt;
        Settings.nexrad3DTiltShadow = c.tilt;
        Settings.nexradSmoothing = c.smoothing;
        Settings.nexradDataAlpha = c.alpha;
        const std::vector<uint8_t> picture = ExpectAsThroughThePalette();
        EXPECT_NE(picture, before);
        before = picture;
    }
}

TEST_F(PaletteTableFrames, ANewPaletteOrFlashAlphaMakesANewTable) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(LoadKTLXLive(scene));
    ASSERT_TRUE(Start());
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
    const std::vector<uint8_t> before = ExpectAsThroughThePalette();
    Settings.nexradLevel2ReflectivityPalette = "DefaultBR";
    nexrad_engine::Level2RenderSlots.FreeRadarPaletteTextureFlag = true;
    EXPECT_NE(ExpectAsThroughThePalette(), before);
    const float flash = RadarPaletteFlashAlpha();
    Settings.generalDisableAnimatedPalettes = !Settings.generalDisableAnimatedPalettes;
    EXPECT_NE(RadarPaletteFlashAlpha(), flash);
    ExpectAsThroughThePalette();
    EXPECT_EQ(NEXRADLevel2RenderControl.PaletteTable.flashAlpha, RadarPaletteFlashAlpha());
}

TEST_F(PaletteTableFrames, ABlendedLevel3PairLooksAsThroughThePaletteAsTheMapTimeMoves) {
    TDateTime t0 = 0, T = 0;
    ASSERT_TRUE(ShowKLOTLevel3Frames(t0, T, kZoom));
    std::vector<uint8_t> before;
    for (bool smoothing : {false, true})
        for (double minutes : {3.0, 10.0, 14.0}) {
            SCOPED_TRACE(testing::Message() << minutes << " minutes, smoothing " << smoothing);
            Settings.nexradSmoothing = smoothing;
            T = t0 + minutes / 1440;
            const std::vector<uint8_t> picture = ExpectAsThroughThePalette();
            EXPECT_NE(picture, before);
            before = picture;
        }
    HideLevel3Frames();
}
