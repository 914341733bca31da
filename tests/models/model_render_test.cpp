// The model fills drawn off-screen from the real GFS 2.5 degree file, decoded by the built decoder:
// at grid cells the palette colour of ecCodes' value (grib_get_data), the fill over the second fill,
// nothing without the product's palette (until the palettes are reloaded with it), and a frame of
// another product freed instead of drawn.
#include "models/model_pro_products.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "models_test_support.h"
#include "render/frame_test_support.h"
#include "render/render_layers.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_raster_shaders.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using modelstest::kTemperature;
using modelstest::kWind;

constexpr uint32_t kW = 320, kH = 240;

// A grid cell of the 144 x 73 grid (row 0 south) and its field value in the layer's unit.
struct TCell {
    int row, column;
    double value;
};

class ModelFills : public frametest::FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        savedStatus_ = ProductsStatus;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::Hooks.RenderContourSource = render::RenderContourSource;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::ContourSourceHooks = render::TContourSourceHooks{};
        models::InstallModelLayers();
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        Configuration.starField = false;
        Settings.modelFillAlpha = 255;
        Settings.modelFillSmoothing = false; // each grid cell one value
        Settings.modelFillLegend = false;

        DegribPath = modelstest::DegribProgram();
        modelstest::WriteBytes(DataFolder + "ModelConfigs/TESTGFS.config", modelstest::kTestGfsConfig);
        fs::create_directories(DataFolder + "Model");
        LoadModelConfigurations(true);
        SizeModelDataFrames();
        ProductsStatus.modelProIdx = 0;
        for (auto &p : ProductsStatus.modelProProdIndices)
            p = -1;
        const TDateTime cycle = core::EncodeDateTime(2024, 5, 1, 12);
        InitModelLoop(0, 0, cycle, cycle);
        ModelLoop.Playing = false;
        ModelLoop.CurrentTime = 0;
        ModelLoop.Reselect = true;

        WritePalette("M_2MTGLOBAL", "0,0,255|0\n0,255,0|50\n255,0,0|100\n");
        WritePalette("surfacewind", "255,255,255|0\n255,0,255|40\n");
        LoadColorPalettes();
        // The mesh index buffers and the projection mesh of tests on other devices go first.
        ResetModelRasterProjection(-1);
        {
            std::lock_guard lock(GridIndexBuffersLock);
            GridIndexBuffers.clear();
        }
        ASSERT_TRUE(Start());
        testsupport::LookStraightDownAt(-97, 38, 163.7);
    }
    void TearDown() override {
        // Textures go before the device that made them.
        ResetModelRasterProjection(-1);
        FreeModelLayerResources();
        {
            std::unique_lock lock(ModelDataFramesLock);
            ModelDataFrames.clear();
        }
        {
            std::unique_lock lock(ModelConfigurationsLock);
            ModelConfigurations.clear();
        }
        ModelFillPaletteReloadRequested[0] = ModelFillPaletteReloadRequested[1] = false;
        ProductsStatus = savedStatus_;
        render::LayerRoutines = render::TLayerRoutines{};
        render::ContourSourceHooks = render::TContourSourceHooks{};
        FrameEnv::TearDown();
    }

    void WritePalette(const std::string &name, const std::string &steps) {
        dx11test::WriteFile(Root() / "palettes" / (name + ".zrpal"), name + "\n" + steps);
    }
    // One product of the test model into hour 0 of the slot, through the product loader.
    static void Load(uint8_t slot, int product) {
        static const std::string grib = modelstest::ReadBytes(modelstest::GfsFixture());
        static const std::string idx = [] {
            std::string output;
            RunProcessCaptureOutput(DegribCommandLine({modelstest::GfsFixture(), "-I"}), DataFolder, output);
            return modelstest::ServerInventory(output);
        }();
        const TModelDataLoadCommand c = modelstest::TestGfsCommand(slot, product);
        modelstest::PlaceFields(c, grib, idx);
        modelstest::LoadCommand(c);
    }
    void Select(int fillProduct, int fill2Product) {
        ProductsStatus.modelProProdIndices[ModelSlotFill] = fillProduct;
        ProductsStatus.modelProProdIndices[ModelSlotFill2] = fill2Product;
        ModelLoop.Reselect = true;
    }
    std::vector<uint8_t> Frame() {
        std::vector<uint8_t> px;
        EXPECT_TRUE(DrawAndRead(px, kW, kH));
        return px;
    }

    // Cells over the contiguous United States, every other grid point, with ecCodes' values turned
    // into the layer's unit.
    static std::vector<TCell> Cells(const std::vector<std::vector<double>> &fields,
                                    double (*unit)(const std::vector<double> &)) {
        std::vector<TCell> cells;
        for (int r = 49; r <= 55; r += 2)         // 32.5 to 47.5 N
            for (int c = 100; c <= 112; c += 2) { // 110 to 80 W
                std::vector<double> v;
                for (const auto &f : fields)
                    v.push_back(modelstest::NorthFirst(f, r, c));
                cells.push_back({r, c, unit(v)});
            }
        return cells;
    }
    static std::vector<TCell> Temperatures() {
        return Cells({modelstest::EcCodesValues("2t")}, [](const std::vector<double> &k) {
            return (k[0] - 273.15) * 1.8 + 32; // the decoder's Fahrenheit
        });
    }
    static std::vector<TCell> WindSpeeds() {
        return Cells({modelstest::EcCodesValues("10u"), modelstest::EcCodesValues("10v")},
                     [](const std::vector<double> &uv) { return std::hypot(uv[0], uv[1]) * 1.9438; });
    }

    // The cells whose pixel (at the grid point's own longitude and latitude: the 2.5 degree grid starts
    // at 0 E and at the pole) differs by more than 4 in a channel from the palette's colour of the value.
    std::vector<std::string> Mismatches(const std::vector<uint8_t> &px, const std::vector<TCell> &cells,
                                        const std::string &paletteName) {
        std::vector<std::string> bad;
        const TMapColorPalette *palette = FindColorPalette(paletteName);
        if (!palette)
            return {"no palette " + paletteName};
        const std::vector<uint8_t> texels =
            render::MapPaletteTexels(*palette, true, palette->HighValue, palette->LowValue, -1, false);
        size_t seen = 0;
        for (const TCell &cell : cells) {
            const auto lon = static_cast<float>(cell.column * 2.5 - 360);
            const auto lat = static_cast<float>(-90 + cell.row * 2.5);
            const glm::vec3 s = testsupport::ScreenPoint(lon, lat);
            const long x = std::lround(s.x), y = std::lround(s.y);
            if (x < 0 || y < 0 || x >= long(kW) || y >= long(kH))
                continue;
            ++seen;
            const double u = std::clamp((cell.value - palette->LowValue) / palette->ValueRange, 0.0, 1.0);
            const size_t t = std::min<size_t>(1023, static_cast<size_t>(u * 1024)) * 4;
            const testsupport::TRGBA p = Pixel(px, kW, uint32_t(x), uint32_t(y));
            if (std::abs(p.r - texels[t]) > 4 || std::abs(p.g - texels[t + 1]) > 4 || std::abs(p.b - texels[t + 2]) > 4)
                bad.push_back(std::to_string(lat) + "," + std::to_string(lon) + " value " + std::to_string(cell.value) +
                              ": pixel " + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) +
                              " palette " + std::to_string(texels[t]) + "," + std::to_string(texels[t + 1]) + "," +
                              std::to_string(texels[t + 2]));
        }
        if (seen < cells.size())
            bad.push_back("only " + std::to_string(seen) + " cells on the screen");
        return bad;
    }
    static size_t Differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        size_t n = 0;
        for (size_t k = 0; k < std::min(a.size(), b.size()); k += 4)
            n += std::equal(&a[k], &a[k] + 3, &b[k]) ? 0 : 1;
        return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) / 4;
    }
    bool HourTexture(int textureSlot) {
        std::shared_lock lock(ModelDataFramesLock);
        return ModelDataFrames.at(0).Frames.at(0)[size_t(textureSlot)].Ready();
    }

    TZRK4TimelineProductsStatus savedStatus_;
};

} // namespace

TEST_F(ModelFills, TheGfsFillShowsThePaletteColourOfEcCodesValues) {
    Load(ModelSlotFill, kTemperature);
    Select(kTemperature, -1);
    const std::vector<uint8_t> px = Frame();
    const std::vector<TCell> cells = Temperatures();
    ASSERT_EQ(cells.size(), 28u);
    const std::vector<std::string> bad = Mismatches(px, cells, "M_2MTGLOBAL");
    EXPECT_TRUE(bad.empty()) << bad.size() << " cells, first: " << bad.front();
}

TEST_F(ModelFills, TheFillDrawsOverTheSecondFill) {
    Load(ModelSlotFill, kTemperature);
    Load(ModelSlotFill2, kWind);
    struct Case {
        int fill, fill2;
        const char *shown;
    };
    for (const Case &c : {Case{kTemperature, kWind, "M_2MTGLOBAL"}, Case{-1, kWind, "surfacewind"},
                          Case{kTemperature, -1, "M_2MTGLOBAL"}}) {
        Select(c.fill, c.fill2);
        const std::vector<uint8_t> px = Frame();
        const std::vector<std::string> bad =
            Mismatches(px, c.shown == std::string("surfacewind") ? WindSpeeds() : Temperatures(), c.shown);
        EXPECT_TRUE(bad.empty()) << c.fill << " " << c.fill2 << ": " << bad.size() << " cells, first: " << bad.front();
    }
}

TEST_F(ModelFills, WithoutItsPaletteTheFillDrawsNothingUntilThePalettesAreReloaded) {
    fs::remove(Root() / "palettes" / "M_2MTGLOBAL.zrpal");
    LoadColorPalettes();
    const std::vector<uint8_t> globe = Frame();
    Load(ModelSlotFill, kTemperature);
    Select(kTemperature, -1);
    EXPECT_EQ(Differing(Frame(), globe), 0u);
    // The palette comes with the next reload: the layer looks it up again.
    WritePalette("M_2MTGLOBAL", "0,0,255|0\n0,255,0|50\n255,0,0|100\n");
    LoadColorPalettes();
    const std::vector<std::string> bad = Mismatches(Frame(), Temperatures(), "M_2MTGLOBAL");
    EXPECT_TRUE(bad.empty()) << bad.size() << " cells, first: " << bad.front();
}

TEST_F(ModelFills, AFrameOfAnotherProductIsFreedNotDrawn) {
    const std::vector<uint8_t> globe = Frame();
    Load(ModelSlotFill, kTemperature);
    ASSERT_TRUE(HourTexture(mftFill));
    // The wind is selected in the fill slot; hour 0 still holds the temperature.
    Select(kWind, -1);
    EXPECT_EQ(Differing(Frame(), globe), 0u);
    EXPECT_FALSE(HourTexture(mftFill));
}
