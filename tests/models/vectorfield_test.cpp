// The vector field: the installed RAP 32 km table against ecCodes' grid 221, the positions laid out on
// the screen lattice of a global grid and along a projected grid, and the wind symbols drawn into a
// sprite batch (cells, turns, colours) from both sources.
#include "models/vectorfield.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "grid221_support.h"
#include "models_test_support.h"
#include "render/render.h"
#include "render/render_sprite.h"
#include "support/offscreen_gl.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

using modelstest::DataFolderFixture;
namespace fs = std::filesystem;

namespace {

std::string InstalledRAPTable() {
    return std::string(VIZ4_SOURCE_DIR) + "/geodata/RAP32KMProjection.dat";
}

double LonDiff(double a, double b) {
    return std::fabs(std::remainder(a - b, 360.0));
}

// The device the field needs, the full-HD target and the camera over a place; saved state back after.
class VectorFieldTest : public DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        savedStatus_ = ProductsStatus;
        savedDevice_ = D3DDevice;
        if (gl_.Ready())
            D3DDevice = gl_.Device();
        testsupport::UseFullHDViewport();
        VectorFieldGlobals = TVectorFieldGlobals{};
        models::ForgetRAP32KMProjection();
        ModelVectorFieldLoaded = false;
        MapVectorCount = 0;
        for (auto &p : ProductsStatus.modelProProdIndices)
            p = -1;
        ProductsStatus.saWindVectorsOn = false;
    }
    void TearDown() override {
        models::FreeVectorFieldResources();
        D3DDevice = savedDevice_;
        ProductsStatus = savedStatus_;
        models::ForgetRAP32KMProjection();
        ModelVectorFieldLoaded = false;
        MapVectorCount = 0;
        DataFolderFixture::TearDown();
    }
    bool NeedDevice() {
        if (!gl_.Ready())
            ADD_FAILURE() << gl_.Why();
        return gl_.Ready();
    }
    static void UseGlobalModelGrid(int32_t nx, int32_t ny) {
        TModelVectorGrid g;
        g.Nx = nx;
        g.Ny = ny;
        g.Global = true;
        SetModelVectorGrid(g);
        ModelVectorFieldLoaded = true;
        ProductsStatus.modelProProdIndices[ModelSlotVector] = 0;
    }

    testsupport::TOffscreenGL gl_{8, 8};
    TZRK4TimelineProductsStatus savedStatus_;
    decltype(D3DDevice) savedDevice_;
};

} // namespace

TEST_F(VectorFieldTest, RAPTableMatchesGrid221) {
    const std::string grib = grid221::WindComponent(DataFolder, 2, 1);
    ASSERT_FALSE(grib.empty());
    std::vector<double> lats, lons;
    ASSERT_TRUE(grid221::Coordinates(grib, lats, lons));
    auto point = [&](int row, int column) { return size_t(row) * grid221::Nx + size_t(column); };
    if (std::getenv("VIZ4_REGENERATE_PROJECTIONS")) {
        // Node (r, c) at grid row r/63 * 276, column c/63 * 348, between the grid points around it;
        // longitudes west of Greenwich negative, so that the grid (148.6 E .. 2.6 W) runs on without a jump.
        TModelProjectionTable table{};
        for (int r = 0; r < 64; ++r) {
            for (int c = 0; c < 64; ++c) {
                const double y = r / 63.0 * (grid221::Ny - 1), x = c / 63.0 * (grid221::Nx - 1);
                const int y0 = std::min(int(y), grid221::Ny - 2), x0 = std::min(int(x), grid221::Nx - 2);
                const double fy = y - y0, fx = x - x0;
                auto blend = [&](const std::vector<double> &v, double shift) {
                    auto at = [&](int row, int column) {
                        const double value = v[point(row, column)];
                        return value > 0 ? value + shift : value;
                    };
                    return (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                           fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
                };
                table[r][c] = {blend(lons, -360), blend(lats, 0)};
            }
        }
        std::ofstream(InstalledRAPTable(), std::ios::binary)
            .write(reinterpret_cast<const char *>(&table), sizeof table);
    }
    ASSERT_EQ(fs::file_size(InstalledRAPTable()), 65536u);
    fs::copy_file(InstalledRAPTable(), DataFolder + "RAP32KMProjection.dat");
    LoadRAP32KMProjection();
    ASSERT_TRUE(RAP32KMProjectionLoaded);
    // Nodes 0, 21, 42 and 63 fall on grid points (rows 0, 92, 184, 276; columns 0, 116, 232, 348).
    for (int r : {0, 21, 42, 63}) {
        for (int c : {0, 21, 42, 63}) {
            const size_t k = point(r * 276 / 63, c * 348 / 63);
            EXPECT_NEAR(RAP32KMProjection[r][c].Y, lats[k], 1e-4) << r << " " << c;
            EXPECT_LT(LonDiff(RAP32KMProjection[r][c].X, lons[k]), 1e-4) << r << " " << c;
        }
    }
    // The first grid point: 1 N, 145.5 W.
    EXPECT_NEAR(RAP32KMProjection[0][0].X, -145.5, 1e-6);
}

TEST_F(VectorFieldTest, AnalysisVectorsNeedTheWholeRAPTable) {
    if (!NeedDevice())
        return;
    ProductsStatus.saWindVectorsOn = true;
    testsupport::BuildMapCameraLookingStraightDownAt(-97, 38, 163.7);
    const std::string bytes = modelstest::ReadBytes(InstalledRAPTable());
    modelstest::WriteBytes(DataFolder + "RAP32KMProjection.dat", bytes.substr(0, 65535));
    LoadRAP32KMProjection();
    EXPECT_FALSE(RAP32KMProjectionLoaded);
    RebuildVectorField();
    EXPECT_EQ(MapVectorCount, 0);

    modelstest::WriteBytes(DataFolder + "RAP32KMProjection.dat", bytes);
    LoadRAP32KMProjection();
    ASSERT_TRUE(RAP32KMProjectionLoaded);
    RebuildVectorField();
    ASSERT_GT(MapVectorCount, 100);
    // Every position lies on the screen, over North America, at a grid cell that exists.
    for (int32_t k = 0; k < MapVectorCount; ++k) {
        const TMapVector &v = MapVectors[size_t(k)];
        glm::vec3 g, s;
        LatLonToGlobe(g, v.pos.X, v.pos.Y);
        ProjectToScreen(MapCamera, s, g);
        ASSERT_TRUE(s.x >= 0 && s.x <= 1920 && s.y >= 0 && s.y <= 1080) << k;
        ASSERT_TRUE(v.pos.Y > 10 && v.pos.Y < 70 && v.pos.X > -140 && v.pos.X < -50) << v.pos.X << " " << v.pos.Y;
        ASSERT_TRUE(v.dataPt.X >= 0 && v.dataPt.X <= 348 && v.dataPt.Y >= 0 && v.dataPt.Y <= 276);
    }
    // The array grows by ten and keeps its length.
    EXPECT_EQ(MapVectors.size() % 10, 0u);
    const size_t length = MapVectors.size();
    ProductsStatus.saWindVectorsOn = false;
    RebuildVectorField();
    EXPECT_EQ(MapVectorCount, 0);
    EXPECT_EQ(MapVectors.size(), length);
}

TEST_F(VectorFieldTest, GlobalGridUsesTheScreenLatticeWithTheAnalysisOff) {
    int32_t columns = 0, rows = 0;
    models::ScreenLatticeSize(120, 1920, 1080, columns, rows);
    EXPECT_EQ(columns, 79);
    EXPECT_EQ(rows, 45);
    if (!NeedDevice())
        return;
    UseGlobalModelGrid(144, 73);
    ASSERT_TRUE(IsModelVectorFieldActive());
    // Close in, every lattice point is on the globe.
    testsupport::BuildMapCameraLookingStraightDownAt(-97, 38, 163.5);
    RebuildVectorField();
    EXPECT_EQ(MapVectorCount, 79 * 45);
    for (int32_t k = 0; k < MapVectorCount; ++k) {
        const TMapVector &v = MapVectors[size_t(k)];
        // The cell nearest the position: 2.5 degree columns from Greenwich eastward, rows from the south.
        ASSERT_TRUE(v.dataPt.X >= 0 && v.dataPt.X < 144 && v.dataPt.Y >= 0 && v.dataPt.Y < 73);
        ASSERT_LE(LonDiff(v.dataPt.X * 2.5, v.pos.X), 1.26) << v.pos.X;
        ASSERT_LE(std::fabs(-90 + v.dataPt.Y * 2.5 - v.pos.Y), 1.26) << v.pos.Y;
    }
    // From far away the corners of the screen miss the globe: they add nothing.
    testsupport::BuildMapCameraLookingStraightDownAt(-97, 38, 165.5);
    RebuildVectorField();
    EXPECT_GT(MapVectorCount, 100);
    EXPECT_LT(MapVectorCount, 79 * 45);
    glm::vec3 corner;
    ScreenToLonLat(MapCamera, nullptr, nullptr, 13, 13, corner);
    EXPECT_EQ(corner, glm::vec3(-1, -1, -1)) << "the top left lattice point is off the globe";
    for (int32_t k = 0; k < MapVectorCount; ++k)
        ASSERT_TRUE(std::fabs(MapVectors[size_t(k)].pos.Y) <= 90);
}

// A user's own regional latitude/longitude grid (2.5 degrees from 330 E across Greenwich to 30 E, from
// the equator to 60 N): only lattice points over it add vectors, each on its nearest grid point.
TEST_F(VectorFieldTest, ARegionalLatLonGridTakesItsOwnPoints) {
    if (!NeedDevice())
        return;
    TModelVectorGrid g;
    g.Nx = 25;
    g.Ny = 25;
    g.Global = true;
    g.West = 330;
    g.South = 0;
    g.DLon = 2.5;
    g.DLat = 2.5;
    SetModelVectorGrid(g);
    ModelVectorFieldLoaded = true;
    ProductsStatus.modelProProdIndices[ModelSlotVector] = 0;
    testsupport::BuildMapCameraLookingStraightDownAt(0, 30, 165);
    RebuildVectorField();
    ASSERT_GT(MapVectorCount, 20);
    for (int32_t k = 0; k < MapVectorCount; ++k) {
        const TMapVector &v = MapVectors[size_t(k)];
        ASSERT_LE(std::fabs(v.pos.X), 31.25) << v.pos.X;
        ASSERT_TRUE(v.pos.Y >= -1.25 && v.pos.Y <= 61.25) << v.pos.Y;
        ASSERT_LE(LonDiff(330 + v.dataPt.X * 2.5, v.pos.X), 1.26) << v.pos.X << " column " << v.dataPt.X;
        ASSERT_LE(std::fabs(v.dataPt.Y * 2.5 - v.pos.Y), 1.26) << v.pos.Y << " row " << v.dataPt.Y;
    }
}

TEST_F(VectorFieldTest, SpriteSheetFollowsTheStyle) {
    if (!NeedDevice())
        return;
    std::vector<std::string> synced;
    models::Hooks.SyncVectorPanel = [&] { synced.push_back("sync"); };
    dx11::ShaderRoot = VIZ4_SOURCE_DIR;
    struct Case {
        int style;
        bool second;
        int width;
    };
    // Barbs: the 6 x 6 sheet of 32-pixel cells; the arrows and the value background 32 pixels.
    for (const Case &c : {Case{3, true, 192}, Case{2, true, 32}, Case{2, false, 32}, Case{0, true, 32}}) {
        VectorFieldGlobals.VectorFieldStyle = c.style;
        VectorFieldGlobals.VectorFieldSecondVectors = c.second;
        RebuildVectorField();
        EXPECT_TRUE(VectorSpriteTexture.Ready()) << c.style;
        EXPECT_EQ(VectorSpriteTexture.Width, c.width) << c.style;
    }
    // The panel is told of each new style once.
    EXPECT_EQ(synced.size(), 4u);
    RebuildVectorField();
    EXPECT_EQ(synced.size(), 4u);
    dx11::ShaderRoot.clear();
    models::Hooks = models::THooks{};
}

// ---------------------------------------------------------------------------------------------
// Symbols

namespace {

// A source of two frames whose every cell is given, with the surface wind palette.
struct TTwoFrames {
    uint16_t cells[2] = {0, 0};
    TWindSource Source(const TMapColorPalette *palette, float knotsPerUnit) {
        TWindSource s;
        s.Palette = palette;
        s.KnotsPerUnit = knotsPerUnit;
        s.Value = [this](int32_t frame, int32_t, int32_t) { return frame >= 0 && frame < 2 ? cells[frame] : 0; };
        return s;
    }
};

class WindSymbolTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
        LoadColorPalettes();
        palette_ = FindColorPalette("surfacewind");
        testsupport::UseFullHDViewport();
        testsupport::BuildMapCameraLookingStraightDownAt(-97, 38, 163.7);
        VectorFieldGlobals = TVectorFieldGlobals{};
        Settings.saWindAlpha = 255;
        point_.pos = {-97, 38};
    }
    void TearDown() override {
        batch_.Free();
        core::PaletteFolder.clear();
    }
    // The batch after one position drawn in the mode at the frame index.
    const TDirect3DSprite &Draw(int32_t mode, uint16_t newest, uint16_t older, double index, float knotsPerUnit) {
        frames_.cells[0] = newest;
        frames_.cells[1] = older;
        batch_.Free();
        DrawWindVector(mode, batch_, point_, frames_.Source(palette_, knotsPerUnit), index);
        return batch_;
    }
    // The barb cell (column, row) the only sprite shows.
    static std::pair<int, int> SheetCell(const TDirect3DSprite &b) {
        const uint32_t origin = b.spriteVertices.at(0).TexOriginXY;
        return {int(origin / 65535) / 32, int(origin % 65535) / 32};
    }
    // The turn of the only sprite (radians, clockwise on the screen from up).
    static double Turn(const TDirect3DSprite &b) {
        const glm::mat4 &m = b.spriteTransforms.at(0);
        return std::atan2(m[0][1], m[0][0]);
    }

    const TMapColorPalette *palette_ = nullptr;
    TTwoFrames frames_;
    TMapVector point_;
    TDirect3DSprite batch_;
};

std::vector<std::string> gWritten;

uint16_t Packed(int speed, int direction) {
    return static_cast<uint16_t>(speed * 360 + direction);
}

} // namespace

TEST_F(WindSymbolTest, BarbCellsBySpeed) {
    ASSERT_NE(palette_, nullptr);
    struct Case {
        float knots;
        int cell;
    };
    for (const Case &c : {Case{4.9f, -1}, Case{5, 0}, Case{9.9f, 0}, Case{10, 1}, Case{30, 5}, Case{34.9f, 5},
                          Case{35, 6}, Case{39.9f, 6}, Case{180, 35}})
        EXPECT_EQ(WindBarbCell(c.knots), c.cell) << c.knots;
    // Speeds of 4 or less draw nothing, in any mode.
    for (int32_t mode : {WindModeValue, WindModeArrow, WindModeBarb})
        EXPECT_EQ(Draw(mode, Packed(4, 90), 0, 0, 1).SpriteCount, 0) << mode;
    // Model cells hold knots: 32 kt is the 30-34 kt barb (cell 5). Analysis cells hold mph: 32 mph is
    // 27.8 kt, the 25-29 kt barb.
    EXPECT_EQ(SheetCell(Draw(WindModeBarb, Packed(32, 270), 0, 0, 1)), std::make_pair(5, 0));
    EXPECT_EQ(SheetCell(Draw(WindModeBarb, Packed(32, 270), 0, 0, 1 / 1.1501f)), std::make_pair(4, 0));
    // 35-39 kt: the first cell of the second row.
    EXPECT_EQ(SheetCell(Draw(WindModeBarb, Packed(37, 270), 0, 0, 1)), std::make_pair(0, 1));
    EXPECT_EQ(SheetCell(Draw(WindModeBarb, Packed(7, 270), 0, 0, 1)), std::make_pair(0, 0));
    // The barb sits 11 pixels right of and 15 above the point; its staff's foot stays on the point.
    const TDirect3DSprite &b = Draw(WindModeBarb, Packed(20, 90), 0, 0, 1);
    glm::vec3 g, s;
    LatLonToGlobe(g, -97, 38);
    ProjectToScreen(MapCamera, s, g);
    EXPECT_NEAR(b.spriteVertices[0].X, s.x + 11, 1e-3);
    EXPECT_NEAR(b.spriteVertices[0].Y, s.y - 15, 1e-3);
    const glm::mat4 &m = b.spriteTransforms[0];
    const glm::vec2 foot =
        glm::vec2(-11, 15).x * glm::vec2(m[0]) + glm::vec2(-11, 15).y * glm::vec2(m[1]) + glm::vec2(m[3]);
    EXPECT_NEAR(b.spriteVertices[0].X + foot.x, s.x, 1e-3);
    EXPECT_NEAR(b.spriteVertices[0].Y + foot.y, s.y, 1e-3);
}

TEST_F(WindSymbolTest, DirectionsTurnTheShortWayAndArrowsPointDownwind) {
    // From 350 to 10 degrees the blend passes north, not south.
    EXPECT_NEAR(std::cos(Turn(Draw(WindModeBarb, Packed(20, 350), Packed(20, 10), 0.5, 1))), 1.0, 1e-6);
    EXPECT_NEAR(Turn(Draw(WindModeBarb, Packed(20, 350), Packed(20, 10), 0.25, 1)), -5 * M_PI / 180, 1e-5);
    EXPECT_NEAR(Turn(Draw(WindModeBarb, Packed(20, 10), Packed(20, 350), 0.75, 1)), -5 * M_PI / 180, 1e-5);
    EXPECT_NEAR(Turn(Draw(WindModeBarb, Packed(20, 90), Packed(20, 180), 0.5, 1)), 135 * M_PI / 180, 1e-5);
    // The speed blends too: 20 and 40 give 30.
    EXPECT_EQ(SheetCell(Draw(WindModeBarb, Packed(20, 90), Packed(40, 90), 0.5, 1)), std::make_pair(5, 0));
    // A west wind's arrow points east (a quarter turn clockwise from up); its barb's staff points west.
    EXPECT_NEAR(Turn(Draw(WindModeArrow, Packed(20, 270), 0, 0, 1)), M_PI / 2, 1e-5);
    EXPECT_NEAR(Turn(Draw(WindModeBarb, Packed(20, 270), 0, 0, 1)), -M_PI / 2, 1e-5);
}

// A cell without a value (0: a point the field's bitmap leaves out, or a component missing) has no wind:
// nothing is drawn there, also while the map time lies between it and an hour that has one.
TEST_F(WindSymbolTest, ACellWithoutAValueDrawsNothingAlsoInABlend) {
    for (const double index : {0.0, 0.25, 0.5, 0.75}) {
        EXPECT_EQ(Draw(WindModeBarb, 0, Packed(40, 90), index, 1).SpriteCount, 0) << index;
        if (index > 0) {
            EXPECT_EQ(Draw(WindModeBarb, Packed(40, 90), 0, index, 1).SpriteCount, 0) << index;
        }
    }
    EXPECT_EQ(Draw(WindModeBarb, Packed(40, 90), 0, 0, 1).SpriteCount, 1) << "the hour itself has its wind";
}

TEST_F(WindSymbolTest, SymbolsTurnWithTrueNorthWhereTheyStand) {
    // Across one view of the US north leans differently on the screen at Los Angeles and in Maine,
    // looking straight down and tilted and turned.
    struct View {
        float tilt, swivel;
    };
    for (const View view : {View{0, 0}, View{40, 20000}}) {
        testsupport::LookStraightDownAt(-97, 38, 163.7);
        CurrentCameraPoint.Tilt = view.tilt;
        CurrentCameraPoint.Swivel = view.swivel;
        InitCamera(MapCamera);
        ResetCameraRecord(MapCamera, 0, 0, 135);
        RebuildCamera(MapCamera);
        std::vector<double> norths;
        for (const glm::vec2 place : {glm::vec2(-118.2f, 34.1f), glm::vec2(-69.8f, 44.8f)}) {
            point_.pos = {place.x, place.y};
            // True north on the screen: the place and a point half a degree north of it, projected.
            const glm::vec3 at = testsupport::ScreenPoint(place.x, place.y);
            const glm::vec3 north = testsupport::ScreenPoint(place.x, place.y + 0.5f);
            const double up = std::atan2(north.x - at.x, -(north.y - at.y));
            norths.push_back(up);
            // A north wind's barb has its staff toward north; a south wind's arrow points north.
            EXPECT_NEAR(std::remainder(Turn(Draw(WindModeBarb, Packed(20, 0), 0, 0, 1)) - up, 2 * M_PI), 0, 0.01)
                << place.x << " tilt " << view.tilt;
            EXPECT_NEAR(std::remainder(Turn(Draw(WindModeArrow, Packed(20, 180), 0, 0, 1)) - up, 2 * M_PI), 0, 0.01)
                << place.x << " tilt " << view.tilt;
        }
        EXPECT_GT(std::fabs(std::remainder(norths[0] - norths[1], 2 * M_PI)), 0.2) << "tilt " << view.tilt;
    }
}

// A barb has a dark edge drawn under it, as the station barbs have, so that the thin staff and
// feathers of the default size show on the blue map and on a light fill: black copies of the same
// cell, turned and scaled alike, a pixel to each side, at the barb's strength. Arrows and values
// have none.
TEST_F(WindSymbolTest, BarbsHaveADarkEdgeUnderThem) {
    Settings.saWindAlpha = 200;
    TDirect3DSprite edge;
    frames_.cells[0] = Packed(25, 300);
    frames_.cells[1] = 0;
    batch_.Free();
    DrawWindVector(WindModeBarb, batch_, point_, frames_.Source(palette_, 1), 0, &edge);
    ASSERT_EQ(batch_.SpriteCount, 1);
    ASSERT_EQ(edge.SpriteCount, 4);
    const auto &barb = batch_.spriteVertices.at(0);
    std::set<std::pair<int, int>> sides;
    for (size_t k = 0; k < 4; ++k) {
        const auto &v = edge.spriteVertices.at(k);
        EXPECT_EQ(v.TexOriginXY, barb.TexOriginXY) << k;
        EXPECT_EQ(v.Color & 0xFFFFFFu, 0u) << k;
        EXPECT_EQ(v.Color >> 24, barb.Color >> 24) << k;
        EXPECT_EQ(edge.spriteTransforms.at(k)[0], batch_.spriteTransforms.at(0)[0]) << k;
        sides.insert({static_cast<int>(std::lround(v.X - barb.X)), static_cast<int>(std::lround(v.Y - barb.Y))});
    }
    EXPECT_EQ(sides, (std::set<std::pair<int, int>>{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}));
    edge.Free();
    DrawWindVector(WindModeArrow, batch_, point_, frames_.Source(palette_, 1), 0, &edge);
    EXPECT_EQ(edge.SpriteCount, 0);
    edge.Free();
}

TEST_F(WindSymbolTest, ColoursSizesAndValues) {
    // Coloured by the palette at the speed, the palette's alpha scaled by the layer's.
    Settings.saWindAlpha = 128;
    const uint32_t expected = ColorMappingLookup(palette_->colorPalette.colors, true, 40);
    uint32_t color = Draw(WindModeArrow, Packed(40, 0), 0, 0, 1).spriteVertices.at(0).Color;
    EXPECT_EQ(color & 0xFFFFFF, expected & 0xFFFFFF);
    EXPECT_EQ(color >> 24, static_cast<uint32_t>(std::nearbyint((expected >> 24) * 128 / 255.0)));
    // The fixed colour with the strength as its alpha.
    VectorFieldGlobals.VectorFieldColored = false;
    Configuration.vfDefaultColor = TRGBTriple{10, 20, 30};
    color = Draw(WindModeArrow, Packed(40, 0), 0, 0, 1).spriteVertices.at(0).Color;
    EXPECT_EQ(color, PackColorARGB(128, 30, 20, 10));
    // Sized by speed: 0.75 up to 10, growing to at most 1.6; the arrow scale is 0.77 of it.
    auto scale = [&](int speed) {
        const glm::mat4 &m = Draw(WindModeArrow, Packed(speed, 0), 0, 0, 1).spriteTransforms.at(0);
        return std::hypot(m[0][0], m[0][1]) / (0.65 * 0.77);
    };
    EXPECT_NEAR(scale(8), 0.75, 1e-5);
    EXPECT_NEAR(scale(60), 1.6, 1e-5);
    EXPECT_NEAR(scale(30), 20.0 / 50 * 0.85 + 0.75, 1e-5);
    VectorFieldGlobals.VectorFieldScaled = false;
    EXPECT_NEAR(scale(30), 1.0, 1e-5);

    // Values: written at the point in the rounding format, nothing for a value that rounds to 0.
    render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float, float, float) {
        gWritten.push_back(text);
    };
    gWritten.clear();
    Configuration.vfRoundFmt = "0.0";
    Draw(WindModeValue, Packed(12, 0), Packed(13, 0), 0.5, 1);
    EXPECT_EQ(gWritten, std::vector<std::string>{"12.5"});
    gWritten.clear();
    Configuration.vfRoundFmt = "0";
    Draw(WindModeValue, Packed(5, 0), Packed(5, 0), 0.1, 1);
    EXPECT_EQ(gWritten, std::vector<std::string>{"5"});
    render::Hooks.DrawLabelText = nullptr;
    Configuration.vfRoundFmt = "0";
}
