// Isobars of the sea-level pressure analysis: the contour levels and banded palette, the frame
// position of the map time, the slots' textures and the contour source question on a device, and a
// synthetic low drawn off-screen as rings of the contour colour.
#include "hazards/vector_display.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "models/vectorfield.h"
#include "render/frame_test_support.h"
#include "render/render_contours.h"
#include "render/render_layers.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_raster_shaders.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using core::EncodeDateTime;

namespace {

// Times are counted in days, so the tests write an hour as 1 / 24.0 and place every other frame
// relative to this one.
const TDateTime kNewest = EncodeDateTime(2024, 5, 1, 10);

// The data may be left empty where a test looks only at frame times.
TSurfaceAnalysisMSLPFrame Frame(TDateTime time, std::vector<uint16_t> data) {
    TSurfaceAnalysisMSLPFrame f;
    f.timestamp = time;
    f.data = std::move(data);
    return f;
}

// A full grid holding a single encoded pressure, for tests that need a texture but no contour
// lines in it.
std::vector<uint16_t> Uniform(float pascals) {
    return std::vector<uint16_t>(RAPGridPoints, hazards::EncodeSurfacePressure(pascals));
}

} // namespace

TEST(MSLPContours, LevelsAndBandsOfTheSpacing) {
    struct Case {
        int spacing;
        size_t count;
        double last;
    };
    // The levels cover 160 hPa upward from 90000 Pa, without the upper end. A spacing of 2 hPa
    // gives 160 / 2 = 80 levels, the last at 90000 + 79 * 200 = 105800; a spacing of 4 gives 40,
    // the last at 90000 + 39 * 400 = 105600.
    for (const Case &c : {Case{2, 80, 105800}, Case{4, 40, 105600}}) {
        std::vector<double> levels;
        BuildContourLevels(levels, 160 / c.spacing, 90000, c.spacing * 100.0);
        ASSERT_EQ(levels.size(), c.count) << c.spacing;
        EXPECT_EQ(levels.front(), 90000);
        EXPECT_EQ(levels.back(), c.last);
        TMapColorPalette palette;
        BuildContourPalette(levels, palette);
        ASSERT_EQ(palette.colorPalette.colors.size(), c.count);
        // The first two bands must differ in colour, as a line is found where neighbouring bands
        // meet.
        EXPECT_EQ(palette.colorPalette.colors[0].color, 0xFFFFFFFFu);
        EXPECT_EQ(palette.colorPalette.colors[1].color, 0xFF00FF00u);
        EXPECT_EQ(palette.colorPalette.colors[1].value, 90000 + c.spacing * 100.0f);
    }
}

TEST(MSLPContours, AnEncodedPressureSamplesThePaletteTexelOfThatPressure) {
    std::vector<double> levels;
    BuildContourLevels(levels, 80, 90000, 200);
    TMapColorPalette palette;
    BuildContourPalette(levels, palette);
    const std::vector<uint8_t> texels = ContourPaletteTexels(palette, 106000, 90000);
    ASSERT_EQ(texels.size(), 1024u * 4);
    // The raster shaders read the normalised sample as the palette coordinate (scale 1, offset 0).
    for (float hPa : {999.0f, 1001.0f, 1013.0f}) {
        // The encoding and the palette must map the same 90000 to 106000 Pa onto 0 to 1, or lines
        // would be drawn at the wrong pressure. For 999 hPa, 9900 / 16000 = 0.61875, and times
        // 1023 that rounds to texel 633.
        const double u = hazards::EncodeSurfacePressure(hPa * 100) / 65535.0;
        const auto texel = static_cast<size_t>(std::lround(u * 1023));
        EXPECT_EQ(texel, static_cast<size_t>(std::lround((hPa * 100 - 90000) / 16000.0 * 1023))) << hPa;
        // 999 and 1013 hPa lie in odd bands (green), 1001 hPa in an even one (white).
        const bool green = static_cast<int>((hPa * 100 - 90000) / 200) % 2 == 1;
        // White and green both have a full green byte, so the red byte tells them apart. 999 hPa
        // gives 9900 / 200 = 49, odd and green; 1001 hPa gives 50 and 1013 hPa gives 56, even and
        // white. Each pressure is the middle of its band, which is about 12.8 texels wide, so
        // rounding cannot move it into the next one.
        EXPECT_EQ(texels[texel * 4], green ? 0 : 255) << hPa;
        EXPECT_EQ(texels[texel * 4 + 1], 255) << hPa;
    }
}

TEST(MSLPContours, FrameIndexOfTheMapTime) {
    // This is the program's own list, not a copy, so the test empties it again at its end.
    auto &frames = hazards::SurfaceAnalysisMSLPFrames;
    frames = {Frame(kNewest, {})};
    // With a single frame there is no older one to blend toward, so the index stays 0.
    EXPECT_EQ(hazards::MSLPFrameIndexAtTime(kNewest - 0.5 / 24), 0);
    frames = {Frame(kNewest, {}), Frame(kNewest - 1 / 24.0, {}), Frame(kNewest - 2 / 24.0, {})};
    struct Case {
        double hoursAfterNewest;
        float index;
    };
    // Index 0 is the newest frame and the index grows with age: a quarter of an hour before the
    // newest gives 0.25. Times outside the frames are held at the nearest end, so an hour after
    // the newest gives 0 and three hours before it gives 2, the last frame.
    for (const Case &c :
         {Case{1, 0}, Case{0, 0}, Case{-0.25, 0.25f}, Case{-1, 1}, Case{-1.5, 1.5f}, Case{-2, 2}, Case{-3, 2}})
        EXPECT_NEAR(hazards::MSLPFrameIndexAtTime(kNewest + c.hoursAfterNewest / 24.0), c.index, 1e-4)
            << c.hoursAfterNewest;
    // A time exactly on a frame gives that whole index, no blend.
    EXPECT_EQ(hazards::MSLPFrameIndexAtTime(kNewest - 1 / 24.0), 1.0f);
    frames.clear();
}

TEST(MSLPContours, TheTextureWindowOfTheGrid) {
    std::vector<uint16_t> grid(RAPGridPoints);
    // The values are never 0, so a 0 in the window can only be padding, and the remainder keeps
    // them within 16 bits.
    for (size_t k = 0; k < grid.size(); ++k)
        grid[k] = static_cast<uint16_t>(k % 60000 + 1);
    const std::vector<uint16_t> w = hazards::MSLPTextureWindow(grid);
    ASSERT_EQ(w.size(), 512u * 256);
    // The window starts at row 10, column 30 of the grid and takes 242 rows of 292 columns. Its
    // last point, row 241 and column 291, is therefore row 251, column 321 of the grid. The rest
    // of the 512 by 256 texture is 0, checked at the first column and the first row past the
    // copied part.
    EXPECT_EQ(w[0], grid[10 * RAPGridColumns + 30]);
    EXPECT_EQ(w[241 * 512 + 291], grid[251 * RAPGridColumns + 321]);
    EXPECT_EQ(w[292], 0);
    EXPECT_EQ(w[242 * 512], 0);
}

// ---------------------------------------------------------------------------------------------
// On a device

namespace {

constexpr uint32_t kW = 320, kH = 240;

class MSLPLayer : public frametest::FrameEnv {
protected:
    // Copied when the fixture is constructed, before SetUp changes the switches, and put back in
    // TearDown.
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;

    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::Hooks.RenderContourSource = render::RenderContourSource;
        // Map time is pinned to the newest frame whenever this hook runs. Tests that call the
        // layer's functions directly set MapTime themselves.
        render::Hooks.UpdateTimelineClock = [] { MapTime = kNewest; };
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::ContourSourceHooks = render::TContourSourceHooks{};
        Configuration.starField = false;
        fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "geodata/RAP32KMProjection.dat",
                      DataFolder + "RAP32KMProjection.dat");
        models::ForgetRAP32KMProjection();
        // The layers are installed after the routines and hooks above are emptied; the other way
        // round, whatever they had set there would be lost.
        hazards::InstallHazardLayers();
        // No model product is selected, so the pressure analysis is the contour source under test.
        for (auto &p : ProductsStatus.modelProProdIndices)
            p = -1;
        ProductsStatus.mesoanalysisOn = false;
        ProductsStatus.saMSLPOn = true;
        ProductsStatus.interpFrames = true;
        ProductsStatus.saWindVectorsOn = false;
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        // A failure here ends SetUp, and GoogleTest then skips the test body.
        ASSERT_TRUE(Start());
        testsupport::LookStraightDownAt(-97, 38, 163.7);
    }
    void TearDown() override {
        // The textures go first, while the environment that FrameEnv::TearDown takes down still
        // stands. The slots are shared by the tests, so their marks are cleared too.
        hazards::FreeMSLPContourResources();
        SurfaceAnalysisMSLPFramesWork.clear();
        for (hazards::TContourFrame &s : hazards::MSLPContourFrames) {
            s.NewFlag = false;
            s.Timestamp = 0;
        }
        models::ForgetRAP32KMProjection();
        ProductsStatus = savedStatus;
        render::LayerRoutines = render::TLayerRoutines{};
        render::ContourSourceHooks = render::TContourSourceHooks{};
        FrameEnv::TearDown();
    }
    // The loader's pass: its slots marked newest first, its frames published oldest first.
    void Publish(std::vector<TSurfaceAnalysisMSLPFrame> oldestFirst) {
        // Slot 0 takes the last, newest element: for frames of 09:00 and 10:00, slot 0 is marked
        // 10:00 and slot 1 is marked 09:00. The loop must come before the move below, which gives
        // the vector away.
        for (size_t i = 0; i < oldestFirst.size(); ++i)
            hazards::MarkMSLPTextureSlot(static_cast<int>(i), oldestFirst[oldestFirst.size() - 1 - i].timestamp);
        SurfaceAnalysisMSLPFramesWork = std::move(oldestFirst);
        SurfaceAnalysisMSLPFramesNew = true;
    }
    size_t Textures() {
        size_t n = 0;
        for (const hazards::TContourFrame &s : hazards::MSLPContourFrames)
            n += s.Texture.Ready() ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(MSLPLayer, SlotsUploadAndTheContourSourceAsksForThem) {
    Publish({Frame(kNewest - 1 / 24.0, Uniform(101000)), Frame(kNewest, Uniform(101000))});
    // The loader still holds the frames: nothing is taken over.
    SurfaceAnalysisMSLPFramesBusy = true;
    hazards::RenderSurfaceAnalysisMSLP();
    EXPECT_EQ(Textures(), 0u);
    SurfaceAnalysisMSLPFramesBusy = false;
    hazards::RenderSurfaceAnalysisMSLP();
    EXPECT_EQ(Textures(), 2u);
    EXPECT_TRUE(hazards::SurfacePressureContourPaletteTexture.Ready());

    struct Case {
        double hoursAfterNewest;
        bool blend, modelContour, ready;
    };
    // With two frames, half an hour back blends slots 0 and 1, and two hours back is held at slot
    // 1, so each case finds its textures.
    for (const Case &c : {Case{0, true, false, true}, Case{-0.5, true, false, true}, Case{-2, true, false, true},
                          Case{-0.5, false, false, true}, Case{5, true, true, true}}) {
        MapTime = kNewest + c.hoursAfterNewest / 24.0;
        ProductsStatus.interpFrames = c.blend;
        ProductsStatus.modelProProdIndices[2] = c.modelContour ? 0 : -1;
        EXPECT_EQ(hazards::ContourSourceReady(), c.ready) << c.hoursAfterNewest;
    }
    ProductsStatus.modelProProdIndices[2] = -1;
    // Blending toward a slot without a texture (here the third, as with the 25th) is no source.
    hazards::SurfaceAnalysisMSLPFrames.push_back(Frame(kNewest - 2 / 24.0, Uniform(101000)));
    // Index 1.5 needs slots 1 and 2, but the third frame was added without marking a slot for it.
    MapTime = kNewest - 1.5 / 24.0;
    ProductsStatus.interpFrames = true;
    EXPECT_FALSE(hazards::ContourSourceReady());
}

TEST_F(MSLPLayer, SwitchedOffFreesOnceAndWaitsForTheNextLoad) {
    Publish({Frame(kNewest, Uniform(101000))});
    hazards::RenderSurfaceAnalysisMSLP();
    ASSERT_EQ(Textures(), 1u);
    ProductsStatus.saMSLPOn = false;
    // Freeing happens in the render call that finds the layer off, not when the switch changes.
    hazards::RenderSurfaceAnalysisMSLP();
    EXPECT_EQ(Textures(), 0u);
    EXPECT_TRUE(hazards::SurfaceAnalysisMSLPFrames.empty());
    EXPECT_TRUE(hazards::SurfaceAnalysisMSLPReleased);
    // On again: nothing until the loader marks and publishes again.
    ProductsStatus.saMSLPOn = true;
    hazards::RenderSurfaceAnalysisMSLP();
    EXPECT_EQ(Textures(), 0u);
    EXPECT_FALSE(hazards::ContourSourceReady());
    Publish({Frame(kNewest, Uniform(101000))});
    hazards::RenderSurfaceAnalysisMSLP();
    EXPECT_EQ(Textures(), 1u);
}

TEST_F(MSLPLayer, ASyntheticLowDrawsRingsInTheContourColour) {
    // A low of 980 hPa at the grid's centre, rising 0.1 hPa per grid cell outward: a ring every 20 cells.
    std::vector<uint16_t> grid(RAPGridPoints);
    // Pressure rises by 10 Pa per cell from 98000, so the corner at row 0, column 0, some 222
    // cells out, holds about 100221 Pa, well inside the encoded range.
    for (int r = 0; r < RAPGridRows; ++r)
        for (int c = 0; c < RAPGridColumns; ++c)
            grid[size_t(r) * RAPGridColumns + size_t(c)] =
                hazards::EncodeSurfacePressure(98000.0f + 10.0f * std::hypot(r - 138.0f, c - 174.0f));
    Publish({Frame(kNewest, grid)});
    Settings.generalContourColor = TRGBTriple{0, 0, 255}; // red
    Settings.generalContourBorders = false;
    Settings.generalContourAlpha = 1.0f;
    std::vector<uint8_t> px;
    ASSERT_TRUE(DrawAndRead(px, kW, kH));
    ASSERT_TRUE(DrawAndRead(px, kW, kH));
    // Red line pixels, crossed several times along the middle row: rings around the low, whose radii the
    // reference picture keeps.
    size_t red = 0;
    for (size_t k = 0; k < px.size(); k += 4)
        red += px[k] > 150 && px[k + 1] < 100 && px[k + 2] < 100 ? 1 : 0;
    EXPECT_GT(red, 200u);
    int crossings = 0;
    bool inLine = false;
    for (uint32_t x = 0; x < kW; ++x) {
        const uint8_t *p = &px[(size_t(kH / 2) * kW + x) * 4];
        const bool line = p[0] > 150 && p[1] < 100;
        // Only the step from background into a line counts, so a line several pixels thick is one
        // crossing. A row meets a single ring at most twice, so three crossings need a second
        // ring.
        crossings += line && !inLine ? 1 : 0;
        inLine = line;
    }
    EXPECT_GE(crossings, 3);
    testsupport::ExpectMatchesReference(px.data(), kW, kH, "tests/hazards/mslp_isobars_reference.png",
                                        "mslp_isobars_actual.png");
}
