// The 10 m wind layer: the renderer's frames taken over from the loader, the frame position of the
// map time, the layer hidden by a model vector field, and barbs drawn off-screen over the US at the
// vector field's positions in the wind palette's colours, compared with a reference image.
#include "hazards/vector_display.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "models/vectorfield.h"
#include "render/frame_test_support.h"
#include "render/render_layers.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using core::EncodeDateTime;
using testsupport::TRGBA;

namespace {

const TDateTime kNewest = EncodeDateTime(2024, 5, 1, 10);

TSurfaceAnalysis10mWindFrame Frame(TDateTime time, uint16_t value) {
    TSurfaceAnalysis10mWindFrame f;
    f.timestamp = time;
    f.data.assign(RAPGridPoints, value);
    return f;
}

uint16_t Wind(int mph, int direction) {
    return static_cast<uint16_t>(mph * 360 + direction);
}

std::vector<std::string> gLabels;

// Three hourly frames as the loader leaves them (oldest first), a few positions over the US, the wind
// palette, and the values style, whose texts show what was drawn.
class SurfaceWindLayer : public ::testing::Test {
protected:
    void SetUp() override {
        savedStatus_ = ProductsStatus;
        core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
        LoadColorPalettes();
        hazards::ResetSurfaceWindPalette();
        testsupport::UseFullHDViewport();
        testsupport::BuildMapCameraLookingStraightDownAt(-97, 38, 163.7);
        VectorFieldGlobals = TVectorFieldGlobals{};
        VectorFieldGlobals.VectorFieldStyle = 0;
        Settings.saWindAlpha = 255;
        Settings.saWindPalette = "surfacewind";
        Configuration.vfRoundFmt = "0";
        ProductsStatus.saWindVectorsOn = true;
        for (auto &p : ProductsStatus.modelProProdIndices)
            p = -1;
        MapVectorCount = 0;
        TMapVector &v = MapVectors[size_t(AddMapVector())];
        v.pos = {-97, 38};
        v.dataPt.X = 170;
        v.dataPt.Y = 140;
        SurfaceAnalysis10mWindFrames.clear();
        SurfaceAnalysis10mWindFramesWork = {Frame(kNewest - 2 / 24.0, Wind(10, 90)),
                                            Frame(kNewest - 1 / 24.0, Wind(10, 90)), Frame(kNewest, Wind(20, 90))};
        SurfaceAnalysis10mWindFramesNew = true;
        SurfaceAnalysis10mWindFramesBusy = false;
        render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float, float, float) {
            gLabels.push_back(text);
        };
    }
    void TearDown() override {
        render::Hooks.DrawLabelText = nullptr;
        ProductsStatus = savedStatus_;
        MapVectorCount = 0;
        SurfaceAnalysis10mWindFrames.clear();
        SurfaceAnalysis10mWindFramesWork.clear();
        ModelVectorFieldLoaded = false;
        core::PaletteFolder.clear();
        ColorPalettes.clear();
    }
    // The texts of one layer pass at the map time.
    std::vector<std::string> Draw(TDateTime mapTime) {
        gLabels.clear();
        MapTime = mapTime;
        RenderSurfaceAnalysisWindVectors();
        return gLabels;
    }
    TZRK4TimelineProductsStatus savedStatus_;
};

} // namespace

TEST_F(SurfaceWindLayer, FramesNewestFirstAndTheirPositionAtTheMapTime) {
    EXPECT_EQ(Draw(kNewest), std::vector<std::string>{"20"});
    // Taken over newest first; the loader's array stays for its next pass.
    ASSERT_EQ(SurfaceAnalysis10mWindFrames.size(), 3u);
    EXPECT_EQ(SurfaceAnalysis10mWindFrames[0].timestamp, kNewest);
    EXPECT_FALSE(SurfaceAnalysis10mWindFramesNew);
    EXPECT_FALSE(SurfaceAnalysis10mWindFramesBusy);
    EXPECT_EQ(SurfaceAnalysis10mWindFramesWork.size(), 3u);
    struct Case {
        double hoursAfterNewest;
        double index;
        const char *text;
    };
    for (const Case &c : {Case{2, 0, "20"}, Case{1.4, 0, "20"}, Case{0, 0, "20"}, Case{-0.5, 0.5, "15"},
                          Case{-1, 1, "10"}, Case{-1.5, 1.5, "10"}, Case{-2, 2, "10"}, Case{-5, 2, "10"}}) {
        const TDateTime t = kNewest + c.hoursAfterNewest / 24.0;
        EXPECT_NEAR(SurfaceWindFrameIndexAt(t), c.index, 1e-6) << c.hoursAfterNewest;
        EXPECT_EQ(Draw(t), std::vector<std::string>{c.text}) << c.hoursAfterNewest;
    }
    // With a frame missing between two others, the time between them blends those two.
    SurfaceAnalysis10mWindFrames.erase(SurfaceAnalysis10mWindFrames.begin() + 1);
    EXPECT_NEAR(SurfaceWindFrameIndexAt(kNewest - 1 / 24.0), 0.5, 1e-6);
}

TEST_F(SurfaceWindLayer, NewFramesWaitWhileTheLoaderHoldsThem) {
    SurfaceAnalysis10mWindFramesBusy = true;
    EXPECT_TRUE(Draw(kNewest).empty());
    EXPECT_TRUE(SurfaceAnalysis10mWindFrames.empty());
    EXPECT_TRUE(SurfaceAnalysis10mWindFramesNew);
    SurfaceAnalysis10mWindFramesBusy = false;
    EXPECT_EQ(Draw(kNewest), std::vector<std::string>{"20"});
}

TEST_F(SurfaceWindLayer, AModelVectorFieldOrTheSwitchHidesTheLayer) {
    ProductsStatus.modelProProdIndices[1] = 0;
    ModelVectorFieldLoaded = true;
    EXPECT_TRUE(Draw(kNewest).empty());
    EXPECT_TRUE(SurfaceAnalysis10mWindFramesNew) << "nothing taken over while hidden";
    ModelVectorFieldLoaded = false;
    EXPECT_EQ(Draw(kNewest), std::vector<std::string>{"20"});
    ProductsStatus.saWindVectorsOn = false;
    EXPECT_TRUE(Draw(kNewest).empty());
}

TEST_F(SurfaceWindLayer, PaletteIsLookedUpAgainAfterAReloadAndANewChoice) {
    EXPECT_EQ(Draw(kNewest).size(), 1u);
    // A reload frees every palette: the layer finds its palette in the new list.
    LoadColorPalettes();
    EXPECT_EQ(Draw(kNewest).size(), 1u);
    // A choice of a palette that does not exist draws nothing; the old name again draws.
    Settings.saWindPalette = "no such palette";
    hazards::ResetSurfaceWindPalette();
    EXPECT_TRUE(Draw(kNewest).empty());
    Settings.saWindPalette = "surfacewind";
    hazards::ResetSurfaceWindPalette();
    EXPECT_EQ(Draw(kNewest).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Off-screen

namespace {

constexpr uint32_t kW = 320, kH = 240;
std::atomic<TDateTime> gMapTime{0};

class SurfaceWindDraw : public frametest::FrameEnv {
protected:
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;

    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        render::Hooks.RenderDataLayers = RenderDataLayers;
        gMapTime = kNewest;
        render::Hooks.UpdateTimelineClock = [] { MapTime = gMapTime.load(); };
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        Configuration.starField = false;
        core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
        fs::create_directories(Root() / "Art");
        fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "Art/WindBarbSheet3.png", Root() / "Art/WindBarbSheet3.png");
        fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "geodata/RAP32KMProjection.dat",
                      DataFolder + "RAP32KMProjection.dat");
        models::ForgetRAP32KMProjection();
        hazards::InstallHazardLayers();
        models::InstallModelHooks();
        hazards::ResetSurfaceWindPalette();
        VectorFieldGlobals = TVectorFieldGlobals{};
        VectorFieldGlobals.VectorFieldStyle = 3;
        VectorFieldGlobals.VectorFieldSize = 1.0f;
        for (auto &p : ProductsStatus.modelProProdIndices)
            p = -1;
        ProductsStatus.saWindVectorsOn = true;
        // 35 mph (30 knots) from the west everywhere: the 30-34 knot barb, its staff pointing west.
        SurfaceAnalysis10mWindFrames.clear();
        SurfaceAnalysis10mWindFramesWork = {Frame(kNewest, Wind(35, 270))};
        SurfaceAnalysis10mWindFramesNew = true;
        SurfaceAnalysis10mWindFramesBusy = false;
        ASSERT_TRUE(Start());
        testsupport::LookStraightDownAt(-97, 38, 163.7);
    }
    void TearDown() override {
        models::FreeVectorFieldResources();
        models::ForgetRAP32KMProjection();
        ProductsStatus = savedStatus;
        render::LayerRoutines = render::TLayerRoutines{};
        SurfaceAnalysis10mWindFrames.clear();
        SurfaceAnalysis10mWindFramesWork.clear();
        MapVectorCount = 0;
        FrameEnv::TearDown();
    }
    bool DrawFrame(uint32_t now) {
        frametest::FakeNow = now;
        return DrawAndRead(pixels_, kW, kH);
    }
    std::vector<uint8_t> pixels_;
};

} // namespace

TEST_F(SurfaceWindDraw, BarbsAtTheFieldsPositionsInThePalettesColour) {
    // The wind loader loads the table; the first frames lay the positions out for the camera.
    LoadRAP32KMProjection();
    ASSERT_TRUE(RAP32KMProjectionLoaded);
    VectorFieldRebuildRequested = true;
    ASSERT_TRUE(DrawFrame(200000));
    VectorFieldRebuildRequested = true;
    ASSERT_TRUE(DrawFrame(200100));
    ASSERT_GT(MapVectorCount, 4);
    ASSERT_TRUE(VectorSpriteTexture.Ready());
    // West of every position on the screen's inner part its staff shows the palette's colour of 35.
    const TMapColorPalette *palette = FindColorPalette("surfacewind");
    ASSERT_NE(palette, nullptr);
    const uint32_t c = ColorMappingLookup(palette->colorPalette.colors, true, 35);
    const TRGBA expected{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
    int checked = 0;
    for (int32_t k = 0; k < MapVectorCount; ++k) {
        glm::vec3 g, s;
        LatLonToGlobe(g, MapVectors[size_t(k)].pos.X, MapVectors[size_t(k)].pos.Y);
        ProjectToScreen(MapCamera, s, g);
        if (s.x < 30 || s.x > kW - 10 || s.y < 10 || s.y > kH - 10)
            continue;
        bool found = false;
        for (int dx = 4; dx <= 14 && !found; ++dx)
            for (int dy = -2; dy <= 2 && !found; ++dy)
                found = testsupport::Near(Pixel(pixels_, kW, uint32_t(s.x - float(dx)), uint32_t(s.y + float(dy))),
                                          expected, 40);
        EXPECT_TRUE(found) << "no staff west of " << s.x << ", " << s.y;
        ++checked;
    }
    EXPECT_GT(checked, 4);
    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/hazards/surface_wind_barbs_reference.png",
                                        "surface_wind_barbs_actual.png");
}
