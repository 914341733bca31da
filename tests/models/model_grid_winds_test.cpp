// A user's own GRIB file on a Lambert grid (a real 2004 NCEP Eta 80 km file, winds relative to the
// grid, u and v in one message) loaded as the Custom GRIB model: its wind product gives vector
// cells, turned to true north by the grid's convergence, held to ecCodes' components turned by hand;
// their barbs point into the wind on a tilted globe.
#include "models/model_pro_products.h"

#include "core/palettes.h"
#include "model_run_support.h"
#include "models/vectorfield.h"
#include "platform/os/process.h"
#include "render/render_sprite.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string EtaFixture() {
    return std::string(VIZ4_SOURCE_DIR) + "/tests/models/data/eta.t12z.awip3d24.2004120812.grb";
}

// ecCodes' values of one field of the Eta file with their places, in the file's order (rows from the
// south, 93 points a row).
struct TPoint {
    double lat, lon, value;
};
std::vector<TPoint> EcCodesPoints(const std::string &shortName) {
    auto r = platform::os::RunProcess({"grib_get_data", "-w", "shortName=" + shortName, "-F", "%.6f", EtaFixture()});
    std::vector<TPoint> points;
    std::istringstream lines(r.output);
    std::string header;
    std::getline(lines, header);
    TPoint p{};
    while (lines >> p.lat >> p.lon >> p.value)
        points.push_back(p);
    return points;
}

class CustomLambertGrib : public modelstest::ModelRunFixture {
protected:
    void SetUp() override {
        ModelRunFixture::SetUp();
        fs::copy_file(modelstest::SourceModelConfigs() + "/CUSTOMGRIB.dat", DataFolder + "ModelConfigs/CUSTOMGRIB.dat",
                      fs::copy_options::overwrite_existing);
        LoadModelConfigurations(true);
        Grib = DataFolder + "user files/" + fs::path(EtaFixture()).filename().string();
        fs::create_directories(fs::path(Grib).parent_path());
        fs::copy_file(EtaFixture(), Grib);
        CustomGribFile = Grib;
        CustomGribMeta = TGribMeta{};
        std::shared_lock lock(ModelConfigurationsLock);
        ProductsStatus.modelProIdx = static_cast<uint16_t>(ModelConfigurations.size() - 1);
    }
    void TearDown() override {
        CustomGribFile = "";
        CustomGribMeta = TGribMeta{};
        ModelRunFixture::TearDown();
    }
    static int Product(const std::string &caption) {
        std::shared_lock lock(ModelConfigurationsLock);
        const auto &products = ModelConfigurations.back().Products;
        for (size_t p = 0; p < products.size(); ++p)
            if (products[p].Caption == caption)
                return static_cast<int>(p);
        return -1;
    }
    void Pass() {
        TModelDataDownloadManager manager;
        manager.Pass();
        WaitForModelDataThreads();
    }
    std::string Grib;
};

} // namespace

TEST_F(CustomLambertGrib, WindsOfOneMessageGiveVectorsTurnedToTrueNorth) {
    ProductsStatus.modelProProdIndices[ModelSlotVector] = static_cast<int16_t>(Product("10m Wind"));
    ASSERT_GE(ProductsStatus.modelProProdIndices[ModelSlotVector], 0);
    Pass();
    const std::string status = TakeStatus();
    EXPECT_NE(status.find("Finished product load (VEC hr 0)."), std::string::npos) << status;
    // The decoder's inventory lies beside the file, named after the whole file.
    EXPECT_TRUE(fs::exists(Grib + ".idx"));
    EXPECT_EQ(CustomGribMeta.nx, 93);

    TModelVectorCells cells;
    {
        std::shared_lock lock(ModelDataFramesLock);
        cells = ModelDataFrames.back().VecFrames.at(0).TempVecArr;
    }
    ASSERT_EQ(cells.Cells.size(), 93u * 65u) << "u and v of one message make vectors";

    // By hand: the Eta grid is a Lambert cone tangent at 25 N about 95 W (LoV 265). Its y axis lies
    // n (lon - LoV) clockwise of true north, n = sin 25; components along x and y turn by that angle.
    const std::vector<TPoint> u = EcCodesPoints("10u"), v = EcCodesPoints("10v");
    ASSERT_EQ(u.size(), 93u * 65u);
    const double n = std::sin(25 * M_PI / 180);
    int checked = 0;
    // Two longitudes of the grid: off California (about 137 W, a turn of -18 degrees) and off the
    // Carolinas (about 61 W, +14 degrees).
    for (int column : {5, 89}) {
        for (int row = 0; row < 65; ++row) {
            const size_t k = size_t(row) * 93 + size_t(column);
            const double speed = std::hypot(u[k].value, v[k].value);
            if (speed < 4)
                continue;
            const double lon = u[k].lon > 180 ? u[k].lon - 360 : u[k].lon;
            const double turn = n * (lon + 95) * M_PI / 180;
            const double east = u[k].value * std::cos(turn) + v[k].value * std::sin(turn);
            const double north = -u[k].value * std::sin(turn) + v[k].value * std::cos(turn);
            const uint16_t expected = EncodeModelVectorCell(float(east), float(north), false);
            const uint16_t cell = cells.At(column, row);
            ASSERT_NE(cell, 0) << column << " " << row;
            EXPECT_EQ(cell / 360, expected / 360) << "knots at " << column << " " << row;
            const int off = std::abs((cell % 360) - (expected % 360));
            EXPECT_LE(std::min(off, 360 - off), 1)
                << "direction at " << u[k].lat << " " << lon << ": " << cell % 360 << " for " << expected % 360;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// The Eta file's winds drawn as barbs on a tilted globe: each barb's staff points, on the screen, where
// the wind comes from on the ground, also far from the view's centre, where the screen directions of
// local east and north are no longer square to each other. The directions are ecCodes' components
// turned to true north by hand, as above.
TEST_F(CustomLambertGrib, BarbsPointIntoTheWindFarFromTheCentreOfATiltedView) {
    ProductsStatus.modelProProdIndices[ModelSlotVector] = static_cast<int16_t>(Product("10m Wind"));
    Pass();
    TModelVectorCells cells;
    {
        std::shared_lock lock(ModelDataFramesLock);
        cells = ModelDataFrames.back().VecFrames.at(0).TempVecArr;
    }
    ASSERT_EQ(cells.Cells.size(), 93u * 65u);

    core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
    LoadColorPalettes();
    TWindSource source;
    source.Palette = FindColorPalette("surfacewind");
    ASSERT_NE(source.Palette, nullptr);
    source.Value = [&cells](int32_t frame, int32_t column, int32_t row) {
        return frame == 0 ? cells.At(column, row) : uint16_t(0);
    };
    VectorFieldGlobals = TVectorFieldGlobals{};
    Settings.saWindAlpha = 255;
    testsupport::UseFullHDViewport();
    // Over the middle of the country, tilted and turned.
    testsupport::LookStraightDownAt(-92, 37, 163.7);
    CurrentCameraPoint.Tilt = 55;
    CurrentCameraPoint.Swivel = 12000;
    InitCamera(MapCamera);
    ResetCameraRecord(MapCamera, 0, 0, 135);
    RebuildCamera(MapCamera);

    const std::vector<TPoint> u = EcCodesPoints("10u"), v = EcCodesPoints("10v");
    const double n = std::sin(25 * M_PI / 180);
    int checked = 0, farOff = 0;
    double worst = 0;
    for (int row = 4; row < 62; row += 3) {
        for (int column = 4; column < 90; column += 3) {
            const size_t k = size_t(row) * 93 + size_t(column);
            const double lon = u[k].lon > 180 ? u[k].lon - 360 : u[k].lon;
            const glm::vec3 at = testsupport::ScreenPoint(float(lon), float(u[k].lat));
            // Places on the screen away from its middle, where the tilt bends directions most.
            const double fromCentre = std::hypot(at.x - 960.0, at.y - 540.0);
            if (at.x < 40 || at.x > 1880 || at.y < 40 || at.y > 1040 || at.z <= 0 || at.z >= 1 || fromCentre < 350)
                continue;
            const double turn = n * (lon + 95) * M_PI / 180;
            const double east = u[k].value * std::cos(turn) + v[k].value * std::sin(turn);
            const double north = -u[k].value * std::sin(turn) + v[k].value * std::cos(turn);
            if (std::hypot(east, north) * 1.94384 < 8) // barbs of 8 knots and more
                continue;
            // The direction the wind blows from, clockwise from north: ecCodes', and the whole degrees
            // the cell holds (its turn on the screen is checked against the cell's own direction).
            const double from = std::atan2(-east, -north);
            const double cellFrom = (cells.At(column, row) % 360) * M_PI / 180;
            ASSERT_LT(std::fabs(std::remainder(cellFrom - from, 2 * M_PI)), 1.0 * M_PI / 180);
            TMapVector point;
            point.pos = {float(lon), float(u[k].lat)};
            point.dataPt = {column, row};
            TDirect3DSprite batch;
            DrawWindVector(WindModeBarb, batch, point, source, 0);
            if (batch.SpriteCount == 0)
                continue; // faded out toward the globe's edge
            const glm::mat4 &m = batch.spriteTransforms.at(0);
            const double drawn = std::atan2(m[0][1], m[0][0]);
            const double expected = testsupport::GroundDirectionOnScreen(lon, u[k].lat, cellFrom);
            const double off = std::fabs(std::remainder(drawn - expected, 2 * M_PI));
            worst = std::max(worst, off);
            EXPECT_LT(off, 0.25 * M_PI / 180)
                << "barb at " << u[k].lat << " " << lon << " from " << cellFrom * 180 / M_PI << ": drawn "
                << drawn * 180 / M_PI << ", the ground direction shows at " << expected * 180 / M_PI;
            farOff += fromCentre > 600;
            ++checked;
            batch.Free();
        }
    }
    EXPECT_GT(checked, 40);
    EXPECT_GT(farOff, 10);
    RecordProperty("worst_degrees", std::to_string(worst * 180 / M_PI));
    core::PaletteFolder.clear();
}
