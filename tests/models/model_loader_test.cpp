// The model product loader on messages of the real GFS 2.5 degree file, decoded by the built decoder
// and held to ecCodes' values (grib_get_data): fill textures, wind components sharing one message,
// vector cells, contour ranges, precipitation typing, failed fields, one decode at a time, and the
// frames' clearing on the rendering thread.
#include "models/model_pro_products.h"

#include "model_run_support.h"
#include "models/vectorfield.h"
#include "platform/os/process.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using modelstest::kHeight;
using modelstest::kTemperature;
using modelstest::kWind;

namespace {

using modelstest::EcCodesValues;
using modelstest::NorthFirst;

class ModelLoaderTest : public modelstest::ModelRunFixture {
protected:
    void SetUp() override {
        ModelRunFixture::SetUp();
        savedDevice_ = D3DDevice;
    }
    void TearDown() override {
        // Textures go before the device that made them.
        {
            std::unique_lock lock(ModelDataFramesLock);
            ModelDataFrames.clear();
        }
        ResetModelRasterProjection(-1);
        D3DDevice = savedDevice_;
        ModelVectorFieldLoaded = false;
        ModelVectorArrayPending = false;
        ModelFillPaletteReloadRequested[0] = ModelFillPaletteReloadRequested[1] = false;
        ModelContourPaletteRebuildRequested = false;
        ModelRunFixture::TearDown();
    }
    bool UseDevice(testsupport::TOffscreenGL &gl) {
        if (!gl.Ready()) {
            ADD_FAILURE() << gl.Why();
            return false;
        }
        D3DDevice = gl.Device();
        return true;
    }

    TModelDataLoadCommand Command(uint8_t slot, int product) { return modelstest::TestGfsCommand(slot, product); }
    std::string MessageOf(const std::string &field) const { return modelstest::MessageOf(Grib, Idx, field); }
    void PlaceFields(const TModelDataLoadCommand &c) { modelstest::PlaceFields(c, Grib, Idx); }
    void Load(const TModelDataLoadCommand &c) { modelstest::LoadCommand(c); }
    // A value texture of hour 0, rows in grid order.
    std::vector<float> Texture(testsupport::TOffscreenGL &gl, int slot) {
        std::shared_lock lock(ModelDataFramesLock);
        const TDirect3DManagedTexture &t = ModelDataFrames.at(0).Frames.at(0)[size_t(slot)];
        if (!t.Ready())
            return {};
        const std::vector<uint8_t> bytes = gl.ReadTexture(t.Texture);
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    decltype(D3DDevice) savedDevice_;
};

} // namespace

TEST_F(ModelLoaderTest, FillValuesAreEcCodesValuesInTheDecodersUnitsSouthFirst) {
    testsupport::TOffscreenGL gl(8, 8);
    if (!UseDevice(gl))
        return;
    const TModelDataLoadCommand c = Command(ModelSlotFill, kTemperature);
    PlaceFields(c);
    Load(c);
    // The grid goes round the globe: its texture holds column 0 again after column 143 (360 E).
    const std::vector<float> texture = Texture(gl, mftFill);
    ASSERT_EQ(texture.size(), 145u * 73u);
    const std::vector<double> kelvin = EcCodesValues("2t");
    ASSERT_EQ(kelvin.size(), 144u * 73u);
    for (int r = 0; r < 73; r += 8)
        for (int c2 = 0; c2 <= 144; c2 += 11)
            ASSERT_NEAR(texture[size_t(r) * 145 + size_t(c2)], (NorthFirst(kelvin, r, c2 % 144) - 273.15) * 1.8 + 32,
                        2e-3)
                << r << " " << c2;
    EXPECT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(0), kTemperature);
    EXPECT_TRUE(ModelFillPaletteReloadRequested[0]);
    EXPECT_FALSE(ModelDataFrames.at(0).PTypeActive[0]);
    // The decoder's work files are gone; the GRIB2 file stays.
    EXPECT_FALSE(fs::exists(fs::path(c.GetFileName(0, true, true)).replace_extension(".dat")));
    EXPECT_FALSE(fs::exists(fs::path(c.GetFileName(0, true, true)).replace_extension(".ind")));
    EXPECT_TRUE(fs::exists(c.GetFileName(0, true, true)));

    // The wind product as a fill: the speed of the two components in knots.
    const TModelDataLoadCommand w = Command(ModelSlotFill2, kWind);
    PlaceFields(w);
    Load(w);
    const std::vector<float> speed = Texture(gl, mftFill2);
    ASSERT_EQ(speed.size(), 145u * 73u);
    const std::vector<double> u = EcCodesValues("10u"), v = EcCodesValues("10v");
    for (int r = 0; r < 73; r += 9)
        for (int c2 = 0; c2 < 144; c2 += 13)
            ASSERT_NEAR(speed[size_t(r) * 145 + size_t(c2)],
                        std::hypot(NorthFirst(u, r, c2), NorthFirst(v, r, c2)) * 1.9438, 2e-3);
}

TEST_F(ModelLoaderTest, WindComponentsOfOneMessageAreTwoGridsAndVectorCells) {
    // Both fields' files hold the one message with both components.
    const TModelDataLoadCommand c = Command(ModelSlotVector, kWind);
    PlaceFields(c);
    ASSERT_EQ(modelstest::ReadBytes(c.GetFileName(0, true, true)), modelstest::ReadBytes(c.GetFileName(1, true, true)));
    const std::vector<std::string> fields = models::SplitGRIBFields(c.GRIBFields);
    TModelGrids grids(2);
    bool gridRelative = true;
    ASSERT_TRUE(DecodeModelField(c, fields, 0, 144, 73, grids, gridRelative));
    EXPECT_FALSE(gridRelative) << "a latitude/longitude grid's winds are toward east and north";
    ASSERT_TRUE(DecodeModelField(c, fields, 1, 144, 73, grids, gridRelative));
    const std::vector<double> u = EcCodesValues("10u"), v = EcCodesValues("10v");
    for (int r = 0; r < 73; r += 6)
        for (int k = 0; k < 144; k += 7) {
            ASSERT_NEAR(grids[0][size_t(r) * 144 + size_t(k)], NorthFirst(u, r, k), 1e-4);
            ASSERT_NEAR(grids[1][size_t(r) * 144 + size_t(k)], NorthFirst(v, r, k), 1e-4);
        }

    Load(c);
    std::shared_lock lock(ModelDataFramesLock);
    TModelVectorFrame &frame = ModelDataFrames.at(0).VecFrames.at(0);
    ASSERT_TRUE(frame.ModelWindArrReload);
    EXPECT_FALSE(frame.ScalarOnly);
    ASSERT_EQ(frame.TempVecArr.Cells.size(), 144u * 73u);
    for (int r = 0; r < 73; r += 5)
        for (int k = 0; k < 144; k += 5) {
            const size_t at = size_t(r) * 144 + size_t(k);
            ASSERT_EQ(frame.TempVecArr.At(k, r), EncodeModelVectorCell(grids[0][at], grids[1][at], false));
        }
    EXPECT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotVector].at(0), kWind);
    // The global grid's positions come from the screen lattice; the field waits for the renderer.
    EXPECT_TRUE(ModelVectorGrid().Global);
    EXPECT_EQ(ModelVectorGrid().Nx, 144);
    EXPECT_EQ(ModelVectorGrid().PaletteName, "surfacewind");
    EXPECT_TRUE(ModelVectorFieldLoaded);
    EXPECT_TRUE(ModelVectorArrayPending);
}

TEST(ModelVectorCellTest, Encoding) {
    struct Case {
        float u, v;
        bool scalar;
        uint16_t cell;
    };
    const Case cases[] = {
        {10, 0, false, 7110},           // west wind: 19 kt from 270
        {-10, 0, false, 6930},          // east wind: 19 kt from 90
        {0, -10, false, 6840},          // north wind: 19 kt from 0
        {0, 10, false, 7020},           // south wind: 19 kt from 180
        {5, -5, false, 14 * 360 + 315}, // from the north-west
        {0.087f, -10, false, 6840},     // 359.5 degrees is north again
        {9999, 1, false, 0},
        {1, -9999, false, 0}, // either component missing
        {100, 0, false, 0},   // above 180 knots
        {5000, 0, true, 21384},
        {-20000, 0, true, 1},
        {60000, 0, true, 65535},
        {9999, 0, true, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EncodeModelVectorCell(c.u, c.v, c.scalar), c.cell) << c.u << " " << c.v;
}

// A point without a value is not a number in the value grid (the raster shaders leave it undrawn).
TEST(ModelFillValuesTest, SpeedsAndScalingKeepMissingValuesMissing) {
    // The values as text, "nan" for a point without a value.
    const auto text = [](const std::vector<float> &values) {
        std::string s;
        for (const float v : values)
            s += (s.empty() ? "" : " ") + (std::isnan(v) ? std::string("nan") : std::to_string(v));
        return s;
    };
    TModelDataLoadCommand c;
    c.GRIBFields = ":UGRD:10 m above ground:;:VGRD:10 m above ground:";
    const TModelGrids wind{{3, 9999, -9999, 0}, {4, 1, 1, -9999}};
    EXPECT_EQ(text(ModelFillValues(c, wind)), text({float(5 * 1.9438)}) + " nan nan nan");
    c.GRIBFields = "var139";
    EXPECT_EQ(text(ModelFillValues(c, {{2500, -9999, 9999}})), text({2.5f}) + " nan nan");
    c.GRIBFields = ":TMP:2 m above ground:";
    EXPECT_EQ(text(ModelFillValues(c, {{71.5f, -9999}})), text({71.5f}) + " nan") << "one missing value";
    const TModelValueRange range = ModelValueRangeOf(ModelFillValues(c, {{71.5f, -9999, -3.25f, 9999}}));
    EXPECT_TRUE(range.Valued);
    EXPECT_EQ(range.Low, -3.25f);
    EXPECT_EQ(range.High, 71.5f);
    EXPECT_FALSE(ModelValueRangeOf(ModelFillValues(c, {{9999, -9999}})).Valued);
}

TEST(ModelContourRangeTest, LevelsAndPressure) {
    struct Case {
        const char *fields;
        bool read, mslp;
        float low, high;
    };
    const Case cases[] = {
        {"HGT:500 mb", true, false, 4150, 6200},
        {"HGT:850 mb", true, false, 600, 2000},
        {"HGT:1000 mb", true, false, -700, 700},
        {"HGT:50 mb", true, false, 15000, 40000},
        {":PRMSL:mean sea level:", true, true, 90000, 107000},
        {"HGT:500 mbx", false, false, 1, 2},
        {":TMP:2 m above ground:", false, false, 1, 2},
    };
    for (const Case &c : cases) {
        bool mslp = false;
        float low = 1, high = 2;
        EXPECT_EQ(ModelContourRange(c.fields, mslp, low, high), c.read) << c.fields;
        EXPECT_EQ(mslp, c.mslp) << c.fields;
        EXPECT_EQ(low, c.low) << c.fields;
        EXPECT_EQ(high, c.high) << c.fields;
    }
}

TEST_F(ModelLoaderTest, ContourProductSetsTheFramesRange) {
    TModelDataLoadCommand c = Command(ModelSlotContour, kHeight);
    PlaceFields(c);
    Load(c);
    EXPECT_FALSE(ModelDataFrames.at(0).ContourMSLP);
    EXPECT_EQ(ModelDataFrames.at(0).ContourLow, 4150.0f);
    EXPECT_EQ(ModelDataFrames.at(0).ContourHigh, 6200.0f);
    EXPECT_TRUE(ModelContourPaletteRebuildRequested);
    // A product text with more after "mb" reads no level: the range stays.
    ModelContourPaletteRebuildRequested = false;
    c.GRIBFields = "HGT:500 mbx";
    BuildModelFillFrame(c, {std::vector<float>(144 * 73, 5000.0f)}, 144, 73);
    EXPECT_EQ(ModelDataFrames.at(0).ContourLow, 4150.0f);
    EXPECT_TRUE(ModelContourPaletteRebuildRequested);
}

TEST_F(ModelLoaderTest, PrecipitationTypeNeedsMoreThanFourFields) {
    testsupport::TOffscreenGL gl(8, 8);
    if (!UseDevice(gl))
        return;
    TModelDataLoadCommand c = Command(ModelSlotFill, kTemperature);
    c.GRIBFields = "REFC;CRAIN;CSNOW;CFRZR";
    TModelGrids grids(4, std::vector<float>(144 * 73, 0.5f));
    BuildModelFillFrame(c, grids, 144, 73);
    {
        std::shared_lock lock(ModelDataFramesLock);
        EXPECT_FALSE(ModelDataFrames.at(0).Frames.at(0)[mftFillPType].Ready());
        EXPECT_FALSE(ModelDataFrames.at(0).PTypeActive[0]);
    }
    c.GRIBFields = "REFC;CRAIN;CSNOW;CFRZR;CICEP";
    grids.push_back(std::vector<float>(144 * 73, 0));
    grids[2].assign(144 * 73, 1.0f);
    BuildModelFillFrame(c, grids, 144, 73);
    std::shared_lock lock(ModelDataFramesLock);
    const TDirect3DManagedTexture &t = ModelDataFrames.at(0).Frames.at(0)[mftFillPType];
    ASSERT_TRUE(t.Ready());
    EXPECT_TRUE(ModelDataFrames.at(0).PTypeActive[0]);
    const std::vector<uint8_t> rgba = gl.ReadTexture(t.Texture);
    ASSERT_GE(rgba.size(), 4u);
    // inside, snow, freezing rain, ice pellets
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 255);
    EXPECT_EQ(rgba[2], 128); // round(0.5 * 255)
    EXPECT_EQ(rgba[3], 0);
    EXPECT_EQ(ModelPTypeShaderParams[2], 1.0f);
}

TEST_F(ModelLoaderTest, MissingFieldLeavesTheHourUnloadedAndIsFetchedAgain) {
    const TModelDataLoadCommand c = Command(ModelSlotVector, kWind);
    // The first component's byte came, the message with both did not.
    modelstest::WriteBytes(c.GetFileName(0, true, true), MessageOf(":UGRD:10 m above ground:").substr(0, 1));
    {
        std::lock_guard lock(ModelLastCommandsLock);
        ModelLastCommands[ModelSlotVector] = c;
    }
    Load(c);
    const std::string status = TakeStatus();
    EXPECT_NE(status.find("Error: no data for :UGRD:10 m above ground:; :VGRD:10 m above ground: (VEC hr 0); hour "
                          "not loaded.\r\n"),
              std::string::npos)
        << status;
    EXPECT_EQ(status.find("Finished product load"), std::string::npos);
    std::shared_lock lock(ModelDataFramesLock);
    EXPECT_FALSE(ModelDataFrames.at(0).VecFrames.at(0).ModelWindArrReload);
    EXPECT_TRUE(ModelDataFrames.at(0).VecFrames.at(0).TempVecArr.Empty());
    EXPECT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotVector].at(0), -1);
    EXPECT_FALSE(ModelVectorFieldLoaded);
    EXPECT_EQ(ModelLastCommands[ModelSlotVector].GRIBFields, "") << "the next pass issues it again";
}

// A message whose bitmap leaves every point without a value (the real soil temperature message with its
// values all set missing by ecCodes) has nothing to draw: the model frame's status says so, and the hour
// holds no field.
TEST_F(ModelLoaderTest, AFieldWithoutAValueAnywhereIsSaidAndNotLoaded) {
    const std::string folder = DataFolder + "Model/";
    std::string output;
    RunProcessCaptureOutput({"/usr/bin/grib_copy", "-w", modelstest::kSoilTemperatureMessage, modelstest::GfsFixture(),
                             folder + "soil.grib2"},
                            "", output);
    RunProcessCaptureOutput(
        {"/usr/bin/grib_set", "-r", "-s", "packingType=grid_simple", folder + "soil.grib2", folder + "simple.grib2"},
        "", output);
    RunProcessCaptureOutput(
        {"/usr/bin/grib_set", "-s", "bitmapPresent=1", "-d", "9999", folder + "simple.grib2", folder + "none.grib2"},
        "", output);
    const std::string none = modelstest::ReadBytes(folder + "none.grib2");
    ASSERT_FALSE(none.empty()) << output;
    for (const uint8_t slot : {ModelSlotFill, ModelSlotVector}) {
        const TModelDataLoadCommand c = Command(slot, modelstest::kSoilTemperature);
        modelstest::WriteBytes(c.GetFileName(0, true, true), none);
        Load(c);
        const std::string status = TakeStatus();
        EXPECT_NE(status.find("Error: every point of :TMP:0-0.1 m below ground: is missing (" + ModelSlotText(slot) +
                              " hr 0); hour not loaded.\r\n"),
                  std::string::npos)
            << status;
        EXPECT_EQ(status.find("Finished product load"), std::string::npos) << status;
        std::shared_lock lock(ModelDataFramesLock);
        EXPECT_EQ(ModelDataFrames.at(0).ProductIndices[slot].at(0), -1);
        EXPECT_FALSE(ModelDataFrames.at(0).Frames.at(0)[mftFill].Ready());
        EXPECT_TRUE(ModelDataFrames.at(0).VecFrames.at(0).TempVecArr.Empty());
    }
}

TEST_F(ModelLoaderTest, LoadersDecodeOneAfterTheOther) {
    // A decoder that notes when a run starts while another is still running.
    const std::string log = DataFolder + "overlaps.log";
    const std::string busy = DataFolder + "busy";
    const std::string wrapper = DataFolder + "degrib-wrapper";
    modelstest::WriteBytes(wrapper, "#!/bin/sh\nif [ -e '" + busy + "' ]; then echo overlap >> '" + log +
                                        "'; fi\ntouch '" + busy + "'\nsleep 0.3\n'" + DegribPath + "' \"$@\"\nrm -f '" +
                                        busy + "'\necho run >> '" + log + "'\n");
    ::chmod(wrapper.c_str(), 0755);
    const std::string real = DegribPath;
    DegribPath = wrapper;
    const TModelDataLoadCommand a = Command(ModelSlotFill, kTemperature), b = Command(ModelSlotContour, kHeight);
    PlaceFields(a);
    PlaceFields(b);
    StartModelProductLoader(ModelSlotFill, a);
    StartModelProductLoader(ModelSlotContour, b);
    WaitForModelDataThreads();
    DegribPath = real;
    EXPECT_EQ(modelstest::ReadBytes(log), "run\nrun\n");
    EXPECT_EQ(ModelDataFrames.at(0).ContourLow, 4150.0f);
}

TEST_F(ModelLoaderTest, OnlyTheLoadedModelKeepsFramesAndTheRendererFreesThem) {
    testsupport::TOffscreenGL gl(8, 8);
    if (!UseDevice(gl))
        return;
    // Model 1 (the Custom GRIB entry) holds a frame; a load of model 0 marks it for clearing.
    TModelDataLoadCommand other = Command(ModelSlotFill, 0);
    other.ModelIdx = 1;
    BuildModelFillFrame(other, {std::vector<float>(4, 1.0f)}, 2, 2);
    {
        std::shared_lock lock(ModelDataFramesLock);
        ASSERT_TRUE(ModelDataFrames.at(1).Frames.at(0)[mftFill].Ready());
    }
    const TModelDataLoadCommand c = Command(ModelSlotFill, kTemperature);
    PlaceFields(c);
    Load(c);
    EXPECT_TRUE(ModelDataFrames.at(1).ClearFlag);
    EXPECT_FALSE(ModelDataFrames.at(0).ClearFlag);
    // Nothing is freed until the renderer's layer pass; a vector frame a loader holds keeps the flag.
    EXPECT_TRUE(ModelDataFrames.at(1).Frames.at(0)[mftFill].Ready());
    ModelDataFrames.at(1).VecFrames.at(0).ModelVectorRenderLock = true;
    ModelLoop.Reselect = false;
    PerformModelFrameClears();
    EXPECT_TRUE(ModelLoop.Reselect);
    EXPECT_FALSE(ModelDataFrames.at(1).Frames.at(0)[mftFill].Ready());
    EXPECT_TRUE(ModelDataFrames.at(1).ClearFlag);
    ModelDataFrames.at(1).VecFrames.at(0).ModelVectorRenderLock = false;
    PerformModelFrameClears();
    EXPECT_FALSE(ModelDataFrames.at(1).ClearFlag);
    EXPECT_TRUE(ModelDataFrames.at(0).Frames.at(0)[mftFill].Ready());
}

TEST_F(ModelLoaderTest, TableReloadsWhileFramesAreLoadedAndDrawn) {
    // A reload of the model table (the menu, on the UI thread) sizes the frames anew while a loader
    // publishes vector cells and the renderer takes them over and clears frames.
    ProductsStatus.modelProProdIndices[ModelSlotVector] = kWind;
    const TModelDataLoadCommand c = Command(ModelSlotVector, kWind);
    const TModelGrids grids(2, std::vector<float>(144 * 73, 5.0f));
    std::thread reloads([] {
        for (int k = 0; k < 20; ++k)
            LoadModelConfigurations(true);
    });
    std::thread loads([&] {
        for (int k = 0; k < 40; ++k)
            BuildModelVectorFrame(c, grids, 144, 73);
    });
    for (int k = 0; k < 400; ++k) {
        PerformModelFrameClears();
        RenderModelWindVectors(false, 0);
        if (k % 50 == 0) {
            std::shared_lock lock(ModelDataFramesLock);
            if (ModelDataFrames.size() > 1)
                ModelDataFrames[1].ClearAll();
        }
    }
    reloads.join();
    loads.join();
    std::shared_lock lock(ModelDataFramesLock);
    ASSERT_EQ(ModelDataFrames.size(), 2u);
    EXPECT_EQ(ModelDataFrames[0].VecFrames.size(), 3u);
    EXPECT_FALSE(ModelDataFrames[0].VecFrames[0].ModelVectorRenderLock);
}
