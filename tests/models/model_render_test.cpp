// The model fills drawn off-screen from the real GFS 2.5 degree file, decoded by the built decoder:
// at grid cells the palette colour of ecCodes' value (grib_get_data), the fill over the second fill,
// nothing without the product's palette (until the palettes are reloaded with it), and a frame of
// another product freed instead of drawn; the probe's values beyond the palette's ends, the points a
// field's bitmap leaves without a value, the grid's wrap column at the prime meridian, and a whole
// globe in view with its far side behind.
#include "models/model_pro_products.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "models_test_support.h"
#include "render/frame_test_support.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using modelstest::kSoilTemperature;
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
        UseDrawTarget(width_, height_);
        savedStatus_ = ProductsStatus;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::Hooks.RenderContourSource = render::RenderContourSource;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::ContourSourceHooks = render::TContourSourceHooks{};
        render::ProbeHooks = render::TProbeHooks{};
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
        render::ReleaseProbeSurfaces();
        render::ResetProbeState();
        ProbeEncodingTexture.Free();
        render::MapInteractionMode = render::mimExplore;
        render::ProbeHooks = render::TProbeHooks{};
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
        EXPECT_TRUE(DrawAndRead(px, width_, height_));
        return px;
    }
    // The probe's readout at a screen point, of a frame drawn in probe mode.
    std::string ProbeReadoutAt(const glm::vec3 &screen) {
        render::InstallProbeHooks();
        render::ResetProbeState();
        render::MapInteractionMode = render::mimProbe;
        render::MapDragActive = false;
        Frame();
        CursorScreenPos.X = static_cast<int32_t>(std::lround(screen.x));
        CursorScreenPos.Y = static_cast<int32_t>(std::lround(screen.y));
        const std::string text = render::BuildProbeReadout();
        render::MapInteractionMode = render::mimExplore;
        render::ResetProbeState();
        return text;
    }
    // The palette's colour of a value, as the layer's palette texture holds it.
    static testsupport::TRGBA PaletteColour(const std::string &paletteName, double value) {
        const TMapColorPalette *palette = FindColorPalette(paletteName);
        if (!palette)
            return {};
        const std::vector<uint8_t> texels =
            render::MapPaletteTexels(*palette, true, palette->HighValue, palette->LowValue, -1, false);
        const double u = std::clamp((value - palette->LowValue) / palette->ValueRange, 0.0, 1.0);
        const size_t t = std::min<size_t>(1023, static_cast<size_t>(u * 1024)) * 4;
        return {texels[t], texels[t + 1], texels[t + 2], 255};
    }
    static bool Near(const testsupport::TRGBA &a, const testsupport::TRGBA &b, int tolerance = 4) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }
    static std::string ColourText(const testsupport::TRGBA &c) {
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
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
            if (x < 0 || y < 0 || x >= long(width_) || y >= long(height_))
                continue;
            ++seen;
            const double u = std::clamp((cell.value - palette->LowValue) / palette->ValueRange, 0.0, 1.0);
            const size_t t = std::min<size_t>(1023, static_cast<size_t>(u * 1024)) * 4;
            const testsupport::TRGBA p = Pixel(px, width_, uint32_t(x), uint32_t(y));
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
    uint32_t width_ = kW, height_ = kH;
};

// The map's size in a 1920 x 1050 window (the draw area beside the side bar, under the tool bars).
class ModelFillsWholeView : public ModelFills {
protected:
    ModelFillsWholeView() {
        width_ = 1664;
        height_ = 781;
    }
};

// The degrees Fahrenheit the decoder gives for ecCodes' kelvin.
double Fahrenheit(double kelvin) {
    return (kelvin - 273.15) * 1.8 + 32;
}

// The number a probe line starts with.
double ProbeNumber(const std::string &line) {
    return std::strtod(line.c_str(), nullptr);
}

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

// The probe reads the field's own value where it lies beyond the palette: the palette here spans -40 to
// 20 F; inland Greenland's 2 m temperature (ecCodes 221.6 K, -60.8 F at 67.5 N 45 W) is below it and the
// Irminger Sea's above it. The colour stops at the palette's ends; the number does not.
TEST_F(ModelFills, TheProbeReadsValuesBeyondThePalettesEnds) {
    WritePalette("M_2MTGLOBAL", "255,200,255|-40\n0,0,255|-10\n255,0,0|20\n");
    LoadColorPalettes();
    Load(ModelSlotFill, kTemperature);
    Select(kTemperature, -1);
    testsupport::LookStraightDownAt(-40, 62, 163.7);
    Frame(); // the camera built for that view
    const std::vector<double> kelvin = modelstest::EcCodesValues("2t");
    struct Place {
        int row, column; // of the 144 x 73 grid, row 0 south
    };
    for (const Place p : {Place{63, 126}, Place{60, 130}, Place{59, 130}}) {
        const double value = Fahrenheit(modelstest::NorthFirst(kelvin, p.row, p.column));
        const std::string line = ProbeReadoutAt(testsupport::ScreenPoint(p.column * 2.5f - 360, -90 + p.row * 2.5f));
        EXPECT_NEAR(ProbeNumber(line), value, 0.11) << p.row << "," << p.column << ": " << line;
        EXPECT_NE(line.find("F\r\n"), std::string::npos) << line;
    }
}

// The soil temperature's bitmap leaves the oceans, lakes and ice without a value: those points are not
// drawn (the globe shows through as it does without the layer) and the probe reads nothing there; on
// land the fill shows the palette's colour of ecCodes' value and the probe reads that value.
TEST_F(ModelFills, PointsWithoutAValueAreNotDrawnAndProbeAsNoData) {
    testsupport::LookStraightDownAt(-75, 38, 163.7);
    const std::vector<uint8_t> globe = Frame();
    Load(ModelSlotFill, kSoilTemperature);
    Select(kSoilTemperature, -1);
    const std::vector<uint8_t> px = Frame();
    const std::vector<double> kelvin = modelstest::EcCodesValuesWhere(modelstest::kSoilTemperatureMessage);
    size_t missing = 0, valued = 0;
    std::vector<std::string> bad;
    for (int r = 49; r <= 54; ++r)         // 32.5 to 45 N
        for (int c = 111; c <= 119; ++c) { // 82.5 to 62.5 W
            const double k = modelstest::NorthFirst(kelvin, r, c);
            const glm::vec3 s = testsupport::ScreenPoint(c * 2.5f - 360, -90 + r * 2.5f);
            const auto x = uint32_t(std::lround(s.x)), y = uint32_t(std::lround(s.y));
            if (x >= width_ || y >= height_)
                continue;
            const testsupport::TRGBA p = Pixel(px, width_, x, y);
            const testsupport::TRGBA want =
                k == 9999 ? Pixel(globe, width_, x, y) : PaletteColour("M_2MTGLOBAL", Fahrenheit(k));
            (k == 9999 ? missing : valued) += 1;
            if (!Near(p, want))
                bad.push_back(std::to_string(r) + "," + std::to_string(c) + (k == 9999 ? " missing" : " value") +
                              ": pixel " + ColourText(p) + ", wanted " + ColourText(want));
        }
    EXPECT_GT(missing, 12u);
    EXPECT_GT(valued, 12u);
    EXPECT_TRUE(bad.empty()) << bad.size() << " points, first: " << bad.front();

    // 35 N 67.5 W lies in the Atlantic; 40 N 80 W in Pennsylvania (ecCodes 273.0 K).
    ASSERT_EQ(modelstest::NorthFirst(kelvin, 50, 117), 9999);
    EXPECT_EQ(ProbeReadoutAt(testsupport::ScreenPoint(-67.5f, 35)), "");
    const double land = modelstest::NorthFirst(kelvin, 52, 112);
    ASSERT_NE(land, 9999);
    const std::string line = ProbeReadoutAt(testsupport::ScreenPoint(-80, 40));
    EXPECT_NEAR(ProbeNumber(line), Fahrenheit(land), 0.11) << line;
}

// The grid's columns run from 0 E in steps of 2.5 degrees to 357.5 E, and the next step is 0 E again:
// between its last column and its first the fill shows the two columns' values, as anywhere else on the
// grid, and no seam at the prime meridian. Without smoothing a point takes its nearest column (0 E from
// 358.75 E on); with smoothing halfway between the columns shows their mean.
TEST_F(ModelFills, TheGlobalGridIsDrawnAcrossItsWrapColumn) {
    Load(ModelSlotFill, kTemperature);
    Select(kTemperature, -1);
    testsupport::LookStraightDownAt(0, 45, 163.7);
    const std::vector<double> kelvin = modelstest::EcCodesValues("2t");
    struct Case {
        bool smoothing;
        float lon;      // east of 357.5 E
        double weight0; // of column 0's value
    };
    size_t seen = 0;
    for (const Case c : {Case{false, -0.6f, 1.0}, Case{true, -1.25f, 0.5}}) {
        Settings.modelFillSmoothing = c.smoothing;
        const std::vector<uint8_t> px = Frame();
        for (int r = 48; r <= 58; ++r) { // 30 to 55 N
            const double first = Fahrenheit(modelstest::NorthFirst(kelvin, r, 0));
            const double last = Fahrenheit(modelstest::NorthFirst(kelvin, r, 143));
            const glm::vec3 s = testsupport::ScreenPoint(c.lon, -90 + r * 2.5f);
            if (std::fabs(first - last) < 2 || s.y < 0 || s.y >= float(height_))
                continue; // the two columns' colours would not tell them apart, or off the view
            ++seen;
            const testsupport::TRGBA p = Pixel(px, width_, uint32_t(std::lround(s.x)), uint32_t(std::lround(s.y)));
            const testsupport::TRGBA want = PaletteColour("M_2MTGLOBAL", first * c.weight0 + last * (1 - c.weight0));
            EXPECT_TRUE(Near(p, want, 6))
                << "row " << r << " lon " << c.lon << " smoothing " << c.smoothing << ": pixel " << ColourText(p)
                << ", wanted " << ColourText(want) << " (0 E " << first << " F, 357.5 E " << last << " F)";
        }
    }
    EXPECT_GE(seen, 6u);
}

// The map after 12 wheel notches out, 3 in and two left-drags from (250, 500) to (1450, 200) and to
// (1300, 250) in a 1920 x 1050 window: the camera's rotation has passed a full turn, the globe fills the
// view and its far side lies within reach of the far plane. The fill at each pixel is the field's
// value at the ground the pointer names there (ScreenToLonLat): its far side stays behind.
TEST_F(ModelFillsWholeView, TheFillShowsTheGroundThePointerNamesWithTheWholeGlobeInView) {
    Load(ModelSlotFill, kTemperature);
    Select(kTemperature, -1);
    CurrentCameraPoint.XRot = -683.267639f;
    CurrentCameraPoint.YRot = -15.6812677f;
    CurrentCameraPoint.ZPos = 163.93877884285925;
    const std::vector<uint8_t> px = Frame();
    const std::vector<double> kelvin = modelstest::EcCodesValues("2t");
    size_t seen = 0;
    std::vector<std::string> bad;
    for (int y = 10; y < int(height_); y += 12)
        for (int x = 10; x < int(width_); x += 12) {
            glm::vec3 place;
            ScreenToLonLat(MapCamera, nullptr, nullptr, float(x), float(y), place);
            if (place.z == -1.0f)
                continue; // beside the globe
            // Only pixels near a grid point: the nearest point is then the texel drawn (the mesh's flat
            // triangles lie a little below the sphere, which moves what a pixel shows by up to a few
            // hundredths of a degree, more toward the globe's edge).
            const double column = (place.x < 0 ? place.x + 360 : place.x) / 2.5, row = (place.y + 90) / 2.5;
            if (std::fabs(column - std::round(column)) > 0.15 || std::fabs(row - std::round(row)) > 0.15)
                continue;
            ++seen;
            const double value =
                Fahrenheit(modelstest::NorthFirst(kelvin, int(std::lround(row)), int(std::lround(column)) % 144));
            const testsupport::TRGBA p = Pixel(px, width_, uint32_t(x), uint32_t(y));
            if (!Near(p, PaletteColour("M_2MTGLOBAL", value)))
                bad.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ") at " + std::to_string(place.y) +
                              "," + std::to_string(place.x) + ": pixel " + ColourText(p) + ", " +
                              std::to_string(value) + " F is " + ColourText(PaletteColour("M_2MTGLOBAL", value)));
        }
    EXPECT_GT(seen, 300u);
    EXPECT_TRUE(bad.empty()) << bad.size() << " of " << seen << " pixels, first: " << bad.front();
}

// The real GFS sea-level pressure contoured at 4 hPa over western Europe: isobars cross the prime meridian,
// where the grid's last column (357.5 E) meets its first (0 E), as they cross any other meridian. Before,
// each isobar stopped there and a straight line ran down the meridian between the two columns' bands.
TEST_F(ModelFillsWholeView, IsobarsCrossThePrimeMeridian) {
    render::ContourSourceHooks.ContourSourceReady = [] { return !render::ProbeRenderActive(); };
    Settings.generalMSLPContourInterval = 4;
    Settings.generalContourColor = TRGBTriple{0, 0, 255}; // red
    Settings.generalContourBorders = false;
    Settings.generalContourAlpha = 1.0f;
    ResetModelContourMarker();
    Load(ModelSlotContour, modelstest::kPressure);
    ProductsStatus.modelProProdIndices[ModelSlotContour] = modelstest::kPressure;
    ModelLoop.Reselect = true;
    testsupport::LookStraightDownAt(0, 50, 163.7);
    Frame();
    const std::vector<uint8_t> px = Frame();
    const auto red = [&px, this](int x, int y) {
        const testsupport::TRGBA p = Pixel(px, width_, uint32_t(x), uint32_t(y));
        return p.r > 150 && p.g < 100 && p.b < 100;
    };
    // The longest run of line pixels down one column of the screen.
    const auto longestRun = [&](int x) {
        int longest = 0, run = 0;
        for (int y = 0; y < int(height_); ++y) {
            run = red(x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };
    size_t lines = 0;
    for (int x = 0; x < int(width_); ++x)
        lines += red(x, int(height_) / 2) ? 1 : 0;
    EXPECT_GT(lines, 20u) << "isobars across the view";
    const int meridian = int(std::lround(testsupport::ScreenPoint(0, 50).x));
    for (int x = meridian - 4; x <= meridian + 4; ++x)
        EXPECT_LT(longestRun(x), 40) << "a line down the screen column " << x << " (the meridian at " << meridian
                                     << ")";
}

// Where the field ends (beside the globe, as at a point its bitmap leaves without a value) there is no
// band and so no contour line: the real 500 mb heights seen from afar draw their isolines, and no ring
// along the globe's edge (before, a line ran all round it).
TEST_F(ModelFillsWholeView, NoContourLineRunsWhereTheFieldEnds) {
    render::ContourSourceHooks.ContourSourceReady = [] { return !render::ProbeRenderActive(); };
    Settings.generalContourColor = TRGBTriple{0, 0, 255}; // red
    Settings.generalContourBorders = false;
    Settings.generalContourAlpha = 1.0f;
    Settings.generalHeightContourInterval = 120;
    ResetModelContourMarker();
    Load(ModelSlotContour, modelstest::kHeight);
    ProductsStatus.modelProProdIndices[ModelSlotContour] = modelstest::kHeight;
    ModelLoop.Reselect = true;
    testsupport::LookStraightDownAt(-60, 40, 165.2);
    Frame();
    const std::vector<uint8_t> px = Frame();
    const auto red = [&px, this](int x, int y) {
        const testsupport::TRGBA p = Pixel(px, width_, uint32_t(x), uint32_t(y));
        return p.r > 150 && p.g < 100 && p.b < 100;
    };
    const auto onGlobe = [](double x, double y) {
        glm::vec3 place;
        ScreenToLonLat(MapCamera, nullptr, nullptr, float(x), float(y), place);
        return place.z != -1.0f;
    };
    size_t lines = 0;
    for (size_t k = 0; k < px.size(); k += 4)
        lines += px[k] > 150 && px[k + 1] < 100 && px[k + 2] < 100 ? 1 : 0;
    EXPECT_GT(lines, 1000u) << "the heights' isolines";
    // Along rays from the view's centre down to the globe's southern edge (the tropics and beyond, whose
    // heights lie above the highest 500 mb level: no isoline there): the globe's last pixel and the two
    // inside it.
    const double cx = width_ / 2.0, cy = height_ / 2.0;
    int edges = 0, lined = 0;
    for (int a = 20; a <= 160; a += 2) {
        const double dx = std::cos(a * M_PI / 180), dy = std::sin(a * M_PI / 180);
        double r = 0;
        while (onGlobe(cx + (r + 1) * dx, cy + (r + 1) * dy) && r < width_)
            r += 1;
        ++edges;
        bool any = false;
        for (int back = 0; back <= 2; ++back)
            any = any || red(int(std::lround(cx + (r - back) * dx)), int(std::lround(cy + (r - back) * dy)));
        lined += any ? 1 : 0;
    }
    // A few where an isoline meets the edge; the ring of before took all.
    EXPECT_LT(lined, edges / 4) << lined << " of " << edges << " places on the globe's edge are on a line";
}
