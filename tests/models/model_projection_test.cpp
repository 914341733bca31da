// Model projections: metadata of real GRIB files through the decoder, projection files made by the
// decoder's probe, the installed projection files, and the mesh built from them.
#include "models/model_pro_products.h"

#include "core/resource_update.h"

#include "models_test_support.h"
#include "platform/os/process.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using modelstest::DataFolderFixture;
using modelstest::Fixture;
namespace fs = std::filesystem;

namespace {

class ModelProjectionTest : public DataFolderFixture {};

TModelProjectionTable ReadTable(const std::string &path) {
    TModelProjectionTable table{};
    EXPECT_TRUE(ReadModelProjectionTable(table, path)) << path;
    return table;
}

double LonDiff(double a, double b) {
    return std::fabs(std::remainder(a - b, 360.0));
}

// The synthetic probe output of a 64 x 64 grid whose point (r, c) lies at (Lat(r, c), Lon(r, c)).
template <class LatFn, class LonFn> std::string ProbeText(LatFn lat, LonFn lon) {
    std::string text = "Location, Element[Unit], refTime, validTime, Value\n";
    char line[160];
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) {
            std::snprintf(line, sizeof line,
                          "(%d.0000,%d.0000,%.6f,%.6f), TMP[F], 01/01/2024 00:00, 01/01/2024 00:00, 1\n", c, r,
                          lat(r, c), lon(r, c));
            text += line;
        }
    return text;
}

} // namespace

TEST_F(ModelProjectionTest, LambertFileGetsMetadataAndAProbedProjection) {
    TGribMeta meta;
    std::string projection;
    LoadGribMetaAndProjection(Fixture("ds.maxt.bin"), meta, projection);
    EXPECT_EQ(meta.nx, 1073);
    EXPECT_EQ(meta.ny, 689);
    EXPECT_FALSE(meta.equirectangular);
    EXPECT_TRUE(meta.dxyExact);
    EXPECT_NEAR(meta.dx, 5079.406, 1e-3);
    EXPECT_NEAR(meta.lat1, 20.192, 1e-5);
    EXPECT_NEAR(meta.lon1, 238.446, 1e-5);
    EXPECT_NEAR(meta.refTime, core::EncodeDateTime(2011, 9, 29, 22), 1e-9);
    EXPECT_TRUE(meta.hZeroVal);
    EXPECT_EQ(meta.zeroVal, 9999.0f);
    EXPECT_EQ(meta.dUnit, " [F]");
    EXPECT_LT(meta.fMin, meta.fMax);
    ASSERT_EQ(projection, DataFolder + std::to_string(meta.projHash) + ".dat");
    EXPECT_EQ(meta.projection, projection);
    EXPECT_EQ(fs::file_size(projection), ModelProjectionFileSize);
    // The work files of the probe are gone.
    EXPECT_FALSE(fs::exists(DataFolder + "pf.dat"));
    EXPECT_FALSE(fs::exists(DataFolder + std::to_string(meta.projHash) + ".prb"));
    // Node (0, 0) lies half a cell outside the first grid point (20.192 N, 121.554 W), node
    // (63, 63) half a cell beyond the last; 5 km cells are about 0.05 degrees.
    const TModelProjectionTable t = ReadTable(projection);
    EXPECT_NEAR(t[0][0].Y, 20.192, 0.05);
    EXPECT_LT(LonDiff(t[0][0].X, -121.554), 0.05);
    EXPECT_LT(t[0][0].Y, 20.192);
    EXPECT_NEAR(t[63][63].Y, 50.1, 0.2);
    EXPECT_LT(LonDiff(t[63][63].X, -60.9), 0.3);
}

TEST_F(ModelProjectionTest, MercatorCornersMatchTheFileFacts) {
    // dspr.temp.bin: first point (-68.027832, 16.977484), last longitude -63.9843. Its encoded last
    // latitude (19.54449) does not follow from its own spacing: 223 rows of 1250 m true at 20 N on
    // the 6371.2 km sphere end at 19.51079, where ecCodes' geography and the probe put them.
    TGribMeta meta;
    std::string projection;
    LoadGribMetaAndProjection(Fixture("dspr.temp.bin"), meta, projection);
    ASSERT_EQ(meta.nx, 339);
    ASSERT_EQ(meta.ny, 224);
    const TModelProjectionTable t = ReadTable(projection);
    const double halfColumn = 0.5 * (-63.9843 + 68.027832) / 338;
    const double halfRow = 0.5 * (19.51079 - 16.977484) / 223;
    EXPECT_NEAR(t[0][0].X, -68.027832 - halfColumn, 5e-4);
    EXPECT_NEAR(t[0][63].X, -63.9843 + halfColumn, 5e-4);
    EXPECT_NEAR(t[0][0].Y, 16.977484 - halfRow, 5e-4);
    EXPECT_NEAR(t[63][0].Y, 19.51079 + halfRow, 5e-4);
}

TEST_F(ModelProjectionTest, GlobalLatLonGridWrapsTheGlobe) {
    TGribMeta meta;
    std::string projection;
    LoadGribMetaAndProjection(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"), meta, projection);
    EXPECT_TRUE(meta.equirectangular);
    EXPECT_EQ(meta.nx, 144);
    EXPECT_EQ(meta.ny, 73);
    EXPECT_TRUE(meta.splitFlag);
    EXPECT_EQ(meta.lon1, -180.0f);
    EXPECT_EQ(meta.lon2, 180.0f);
    EXPECT_EQ(meta.lat1, 90.0f);
    EXPECT_EQ(meta.lat2, -90.0f);
    EXPECT_EQ(meta.dx, 2.5f);
    EXPECT_FALSE(meta.dxyExact);
    EXPECT_EQ(meta.fTime, 120.0f);

    // A small regional latitude/longitude grid keeps its corners: 60 N .. 0, 0 .. 30 E.
    TGribMeta small;
    LoadGribMetaAndProjection(Fixture("regular_latlon_surface.grib2"), small, projection);
    EXPECT_TRUE(small.equirectangular);
    EXPECT_FALSE(small.splitFlag);
    EXPECT_EQ(small.lat1, 60.0f);
    EXPECT_EQ(small.lat2, 0.0f);
    EXPECT_EQ(small.lon1, 0.0f);
    EXPECT_EQ(small.lon2, 30.0f);
}

TEST_F(ModelProjectionTest, EveryFixtureGetsMetadataAndAProjection) {
    struct Case {
        const char *file;
        int nx, ny;
        bool equirectangular;
    };
    for (const Case &c :
         {Case{"ds.maxt.bin", 1073, 689, false}, Case{"dspr.temp.bin", 339, 224, false},
          Case{"gfs.t12z.pgrbf120.2p5deg.grib2", 144, 73, true}, Case{"no-radius-shapeOfEarth-7.grb2", 701, 401, false},
          Case{"rap.wrfnat.grib2", 953, 834, false}, Case{"regular_latlon_surface.grib2", 16, 31, true},
          Case{"scanning_mode_with_bitmap.grib2", 2, 3, true}}) {
        SCOPED_TRACE(c.file);
        TGribMeta meta;
        std::string projection;
        LoadGribMetaAndProjection(Fixture(c.file), meta, projection);
        EXPECT_EQ(meta.nx, c.nx);
        EXPECT_EQ(meta.ny, c.ny);
        EXPECT_EQ(meta.equirectangular, c.equirectangular);
        ASSERT_EQ(GetFileSizeOrZero(projection), static_cast<int64_t>(ModelProjectionFileSize));
        // Every node is a place on the globe and the rows run from south to north.
        const TModelProjectionTable t = ReadTable(projection);
        for (const auto &row : t)
            for (const T2DFloatPoint &p : row) {
                ASSERT_LE(std::fabs(p.Y), 90.0);
                ASSERT_LE(std::fabs(p.X), 540.0);
            }
        EXPECT_LT(t[0][32].Y, t[63][32].Y);
    }
}

TEST_F(ModelProjectionTest, SameGridReusesItsProjectionFile) {
    // The first message of the NDFD file alone has the same grid as the whole file.
    const std::string full = modelstest::ReadBytes(Fixture("ds.maxt.bin"));
    const std::string first = DataFolder + "first.grib2";
    modelstest::WriteBytes(first, full.substr(80, 257566));
    TGribMeta a, b;
    std::string pa, pb;
    LoadGribMetaAndProjection(Fixture("ds.maxt.bin"), a, pa);
    // Mark the file: a second probe would overwrite it.
    modelstest::WriteBytes(pa, std::string(ModelProjectionFileSize, '\x01'));
    LoadGribMetaAndProjection(first, b, pb);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(modelstest::ReadBytes(pb), std::string(ModelProjectionFileSize, '\x01'));
}

TEST_F(ModelProjectionTest, DecoderErrorIsAStatusLineAndNoMetadata) {
    const std::string notGrib = DataFolder + "page.html";
    modelstest::WriteBytes(notGrib, "<html>Not Found</html>");
    {
        std::lock_guard lock(ModelStatusTextLock);
        ModelStatusText.clear();
    }
    TGribMeta meta;
    std::string projection = "unchanged";
    LoadGribMetaAndProjection(notGrib, meta, projection);
    EXPECT_EQ(meta.nx, 0);
    EXPECT_EQ(projection, "unchanged");
    EXPECT_EQ(ModelStatusText.rfind("GRIB load error: ERROR: ", 0), 0u) << ModelStatusText;
}

TEST(GribMetaTest, LongitudeRules) {
    auto parse = [](const std::string &type, double lon1, double lon2, double lat1, double lat2, double dx) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "GDS | Projection Type | %s\nGDS | Lat1 | %f\nGDS | Lon1 | %f\nGDS | Lat2 | %f\n"
                      "GDS | Lon2 | %f\nGDS | Dx | %f (degrees)\n",
                      type.c_str(), lat1, lon1, lat2, lon2, dx);
        TGribMeta m;
        ParseGribMeta(m, text);
        return m;
    };
    const std::string ll = "0 (Latitude/Longitude)";
    TGribMeta m = parse(ll, 0, 359.75, 90, -90, 0.25); // wraps the globe
    EXPECT_TRUE(m.splitFlag);
    EXPECT_EQ(m.lon1, -180.0f);
    EXPECT_EQ(m.lon2, 180.0f);
    m = parse(ll, 230, 300, 50, 20, 0.5);
    EXPECT_EQ(m.lon1, -130.0f);
    EXPECT_EQ(m.lon2, -60.0f);
    EXPECT_FALSE(m.splitFlag);
    m = parse(ll, 180, -30, 10, 0, 1);
    EXPECT_EQ(m.lon1, -180.0f);
    m = parse(ll, 10, 11, 90, -90, 1); // taller than 80 times its width
    EXPECT_TRUE(m.splitFlag);
    m = parse("30 (Lambert Conformal)", 237, 0, 21, 0, 3000);
    EXPECT_FALSE(m.equirectangular);
    EXPECT_FALSE(m.splitFlag);
    EXPECT_EQ(m.lon1, 237.0f);
}

TEST(GribMetaTest, HashChainsOverSizeProjectionAndCorner) {
    const std::string text = "GDS | Projection Type | 30 (Lambert Conformal)\n"
                             "GDS | Nx (Number of points on parallel) | 1799\n"
                             "GDS | Ny (Number of points on meridian) | 1059\n"
                             "GDS | Lat1 | 21.138123\n"
                             "GDS | Lon1 | 237.280472\n"
                             "PDS-S4 | Forecast time in hours | 5.000000\n";
    TGribMeta m;
    ParseGribMeta(m, text);
    uint32_t h = core::HashFNV1a("0 30 (Lambert Conformal)");
    h = core::HashFNV1a(std::to_string(h) + "1799");
    h = core::HashFNV1a(std::to_string(h) + "1059");
    h = core::HashFNV1a(std::to_string(h) + " 21.138123");
    h = core::HashFNV1a(std::to_string(h) + " 237.280472");
    EXPECT_EQ(m.projHash, h);
    EXPECT_EQ(core::HashFNV1a(""), 2166136261u);
    EXPECT_EQ(core::HashFNV1a("a"), 0xE40C292Cu);
    TGribMeta other;
    ParseGribMeta(other, text + "Info | Field minimum value | 3.5\n");
    EXPECT_EQ(other.projHash, m.projHash);
    EXPECT_EQ(other.fMin, 3.5f);
}

TEST_F(ModelProjectionTest, ProbeRowsContinueAcrossTheDateLine) {
    // Row 0 runs 170, 175, -178, -173, ...: the points before the jump move by a full turn.
    const std::string probe = DataFolder + "p.prb";
    modelstest::WriteBytes(probe, ProbeText([](int r, int) { return 10.0 + r; },
                                            [](int r, int c) {
                                                if (r > 0)
                                                    return -100.0 + c;
                                                const double lon = 170.0 + 5.0 * c;
                                                return lon >= 180 ? lon - 358.0 : lon;
                                            }));
    ASSERT_TRUE(ConvertProbeToProjection(probe, DataFolder + "p.dat"));
    const TModelProjectionTable t = ReadTable(DataFolder + "p.dat");
    EXPECT_EQ(t[0][0].X, -190.0);
    EXPECT_EQ(t[0][1].X, -185.0);
    EXPECT_EQ(t[0][2].X, -178.0);
    EXPECT_EQ(t[0][3].X, -173.0);
    EXPECT_EQ(t[5][7].X, -93.0);
    EXPECT_EQ(t[5][7].Y, 15.0);

    // Too few lines for 64 rows: no file.
    const std::string text = modelstest::ReadBytes(probe);
    modelstest::WriteBytes(probe, text.substr(0, text.size() / 2));
    EXPECT_FALSE(ConvertProbeToProjection(probe, DataFolder + "short.dat"));
    EXPECT_FALSE(fs::exists(DataFolder + "short.dat"));
}

TEST_F(ModelProjectionTest, TableAndMesh) {
    const std::string probe = DataFolder + "p.prb";
    modelstest::WriteBytes(probe, ProbeText([](int r, int) { return -30.0 + r; }, [](int, int c) { return 40.0 + c; }));
    ASSERT_TRUE(ConvertProbeToProjection(probe, DataFolder + "p.dat"));
    TModelProjectionTable table{};
    table[1][1] = {7, 7};
    modelstest::WriteBytes(DataFolder + "bad.dat", std::string(32767, '\0'));
    EXPECT_FALSE(ReadModelProjectionTable(table, DataFolder + "bad.dat"));
    EXPECT_EQ(table[1][1].X, 7.0); // left as it was
    ASSERT_TRUE(ReadModelProjectionTable(table, DataFolder + "p.dat"));
    EXPECT_EQ(table[2][3].X, 43.0);
    EXPECT_EQ(table[2][3].Y, -28.0);

    const std::vector<TProjectionVertex> v = BuildProjectionMeshVertices({1, 0.5}, table);
    ASSERT_EQ(v.size(), 4096u);
    const TProjectionVertex &p = v[2 * 64 + 3];
    const double lat = -28.0 * M_PI / 180, lon = 43.0 * M_PI / 180;
    EXPECT_NEAR(p.x, 90 * std::cos(lat) * std::sin(lon), 1e-4);
    EXPECT_NEAR(p.y, 90 * std::sin(lat), 1e-4);
    EXPECT_NEAR(p.z, 90 * std::cos(lat) * std::cos(lon), 1e-4);
    EXPECT_FLOAT_EQ(p.u, 3 / 63.0f);
    EXPECT_FLOAT_EQ(p.v, 2 / 63.0f * 0.5f);

    // The pressure-analysis window of the RAP 32 km table (a table linear in row and column).
    TModelProjectionTable rap{};
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            rap[r][c] = {static_cast<double>(c), static_cast<double>(r)};
    const std::vector<TProjectionVertex> w = BuildProjectionMeshVertices({-1, 1}, rap);
    const double rowPos = (10.0 + 240.0 * 63 / 63) / 276.0 * 63, colPos = 30.0 / 348.0 * 63;
    const double wl = rowPos * M_PI / 180, wn = colPos * M_PI / 180;
    EXPECT_NEAR(w[63 * 64].y, 90 * std::sin(wl), 1e-3);
    EXPECT_NEAR(w[63 * 64].x, 90 * std::cos(wl) * std::sin(wn), 1e-3);
    EXPECT_FLOAT_EQ(w[63 * 64 + 63].u, 0.001171875f + 0.56640625f);
    EXPECT_FLOAT_EQ(w[63 * 64 + 63].v, 0.001953125f + 0.9375f);
}

TEST(ProjectionPointFileTest, PointsSampleTheGridFractions) {
    const std::string text = ProjectionPointFileText(1799, 1059);
    EXPECT_EQ(text.substr(0, 23), "0,0.0000,0.0000\r\n1,0.00");
    EXPECT_NE(text.find("\r\n65,16.8095,28.5556\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n4095,1059.0000,1799.0000\r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4096);
}

// The installed projection files are the probe of their model's grid: regenerated here from the
// grid definitions (set with ecCodes' grib_filter on its GRIB2 sample) and compared. Setting
// VIZ4_REGENERATE_PROJECTIONS writes them into the source tree instead.
TEST_F(ModelProjectionTest, InstalledProjectionFilesMatchTheirGrids) {
    struct Grid {
        const char *file;
        long nx, ny;
        double lat1, lon1, lov, latin, dx;
        double lastLat, lastLon; // last grid point (north-east corner)
    };
    const Grid grids[] = {
        {"HRRRProjection.dat", 1799, 1059, 21.138123, 237.280472, 262.5, 38.5, 3000.0, 47.842, -60.917},
        {"RAP13KMProjection.dat", 451, 337, 16.281, 233.862, 265.0, 25.0, 13545.087, 55.481, -57.381},
        // The WPC 2.5 km grid of the winter accumulation percentiles.
        {"WPCProjection.dat", 2145, 1377, 20.192, 238.446, 265.0, 25.0, 2539.703, 50.105, -60.886},
    };
    auto samples = platform::os::RunProcess({"codes_info", "-s"});
    ASSERT_TRUE(samples.started) << "ecCodes tools are needed";
    const std::string sample = core::TrimBlanks(samples.output) + "/GRIB2.tmpl";
    for (const Grid &g : grids) {
        SCOPED_TRACE(g.file);
        char rules[1024];
        std::snprintf(
            rules, sizeof rules,
            "set gridDefinitionTemplateNumber = 30;\nset shapeOfTheEarth = 6;\nset Nx = %ld;\nset Ny = %ld;\n"
            "set latitudeOfFirstGridPointInDegrees = %.6f;\nset longitudeOfFirstGridPointInDegrees = %.6f;\n"
            "set LaDInDegrees = %.4f;\nset LoVInDegrees = %.4f;\nset DxInMetres = %.3f;\nset DyInMetres = %.3f;\n"
            "set Latin1InDegrees = %.4f;\nset Latin2InDegrees = %.4f;\nset scanningMode = 64;\n"
            "set numberOfValues = %ld;\nset numberOfDataPoints = %ld;\nwrite;\n",
            g.nx, g.ny, g.lat1, g.lon1, g.latin, g.lov, g.dx, g.dx, g.latin, g.latin, g.nx * g.ny, g.nx * g.ny);
        const std::string rulesFile = DataFolder + "grid.rules";
        const std::string grib = DataFolder + "grid.grib2";
        modelstest::WriteBytes(rulesFile, rules);
        fs::remove(grib);
        auto r = platform::os::RunProcess({"grib_filter", "-o", grib, rulesFile, sample});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        TGribMeta meta;
        std::string projection;
        LoadGribMetaAndProjection(grib, meta, projection);
        ASSERT_EQ(meta.nx, g.nx);
        const TModelProjectionTable made = ReadTable(projection);
        // The last node lies half a cell beyond the north-east grid point.
        EXPECT_NEAR(made[63][63].Y, g.lastLat, 0.1);
        EXPECT_LT(LonDiff(made[63][63].X, g.lastLon), 0.2);
        const std::string installed = modelstest::SourceModelConfigs() + "/" + g.file;
        if (std::getenv("VIZ4_REGENERATE_PROJECTIONS")) {
            fs::copy_file(projection, installed, fs::copy_options::overwrite_existing);
            continue;
        }
        const TModelProjectionTable have = ReadTable(installed);
        double worst = 0;
        for (int row = 0; row < 64; ++row)
            for (int col = 0; col < 64; ++col)
                worst = std::max({worst, std::fabs(have[row][col].Y - made[row][col].Y),
                                  LonDiff(have[row][col].X, made[row][col].X)});
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(ModelGlobalGridPatch, TexelCentresLieOnTheGridPoints) {
    // The global grid's first column is 0 E, its rows pole to pole; at every node of the patch the
    // texture coordinate must name the grid position of that longitude and latitude. The texture holds
    // one column more than the grid: column 0 again, at 360 E.
    for (const auto &[cols, rows, step] : {std::tuple{1440, 721, 0.25}, std::tuple{144, 73, 2.5}}) {
        const auto vertices = BuildLatLonPatchVertices(0, -90, 360, 90, GlobalGridCornerUV(cols, rows), 6.0);
        const int side = static_cast<int>(std::lround(std::sqrt(vertices.size())));
        for (int j = 0; j < side; j += side - 1)
            for (int i = 0; i < side; ++i) {
                const double lon = 360.0 * i / (side - 1), lat = -90.0 + 180.0 * j / (side - 1);
                const TProjectionVertex &v = vertices[static_cast<size_t>(j) * side + i];
                EXPECT_NEAR(v.u * (cols + 1) - 0.5, lon / step, 1e-3) << cols << " at lon " << lon;
                EXPECT_NEAR(v.v * rows - 0.5, (lat + 90) / step, 1e-3) << rows << " at lat " << lat;
            }
    }
}

TEST_F(ModelProjectionTest, ModelMeshesAreBuiltOnTheDevice) {
    testsupport::TOffscreenGL gl;
    if (!gl.Ready())
        GTEST_SKIP() << gl.Why();
    const auto savedDevice = D3DDevice;
    D3DDevice = gl.Device();
    for (const auto &entry : fs::directory_iterator(modelstest::SourceModelConfigs()))
        fs::copy_file(entry.path(), DataFolder + "ModelConfigs/" + entry.path().filename().string());
    LoadModelConfigurations(true);
    ASSERT_EQ(ModelConfigurations[1].Caption, "HRRR");
    TDirect3DManagedVertexBuffer &vb = ModelRasterProjection.ModelRasterVB;
    SetModelRasterProjection(1); // projection file: the 64 x 64 mesh
    EXPECT_TRUE(vb.Ready());
    EXPECT_EQ(vb.FVertexCount, 4096);
    EXPECT_EQ(vb.FVertexStride, 20u);
    EXPECT_EQ(ModelRasterProjection.ModelCurrentProjectionIdx, 1);
    SetModelRasterProjection(0); // "GFS": a globe patch, one subdivision per 6 degrees
    EXPECT_EQ(vb.FVertexCount, 62 * 62);
    ResetModelRasterProjection(-1);
    EXPECT_TRUE(vb.IsNil());
    EXPECT_EQ(ModelRasterProjection.ModelCurrentProjectionIdx, -1);
    D3DDevice = savedDevice;
}

namespace {

std::string ModelsData(const std::string &name) {
    return std::string(VIZ4_SOURCE_DIR) + "/tests/models/data/" + name;
}

// ecCodes' value of the grid point nearest to (lat, lon): the first "value" column of grib_ls -l.
double EcCodesNearest(const std::string &file, double lat, double lon) {
    char at[64];
    std::snprintf(at, sizeof at, "%.4f,%.4f,1", lat, lon);
    auto r = platform::os::RunProcess({"grib_ls", "-l", at, "-p", "shortName", file});
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("2t ", 0) == 0)
            return std::stod(line.substr(3));
    return NAN;
}

// The texture coordinates the patch gives the place (lat, lon): the lattice quad holding it,
// bilinear inside; false when the patch does not cover it.
bool PatchUV(const std::vector<TProjectionVertex> &vertices, double lat, double lon, double &u, double &v) {
    const int side = static_cast<int>(std::lround(std::sqrt(vertices.size())));
    auto place = [&](int j, int i, double &vLat, double &vLon) {
        const TProjectionVertex &p = vertices[static_cast<size_t>(j) * side + i];
        vLat = std::asin(std::clamp(p.y / 90.0, -1.0, 1.0)) * 180 / M_PI;
        vLon = std::remainder(std::atan2(p.x, p.z) * 180 / M_PI - lon, 360.0); // east of the place
    };
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            double lat0, lon0, lat1, lon1;
            place(j, i, lat0, lon0);
            place(j + 1, i + 1, lat1, lon1);
            // The quad reaches from west of the place to east of it (not round the far side).
            if (lon0 > 0 || lon1 < 0 || lon1 - lon0 > 90)
                continue;
            const double fi = -lon0 / (lon1 - lon0), fj = (lat - lat0) / (lat1 - lat0);
            if (fj < 0 || fj > 1)
                continue;
            auto at = [&](int dj, int di) { return vertices[static_cast<size_t>(j + dj) * side + i + di]; };
            u = (1 - fj) * ((1 - fi) * at(0, 0).u + fi * at(0, 1).u) + fj * ((1 - fi) * at(1, 0).u + fi * at(1, 1).u);
            v = (1 - fj) * ((1 - fi) * at(0, 0).v + fi * at(0, 1).v) + fj * ((1 - fi) * at(1, 0).v + fi * at(1, 1).v);
            return true;
        }
    return false;
}

} // namespace

// A user's own latitude/longitude file, drawn on the patch of the custom model: at known places the
// texel the patch puts there holds ecCodes' value of the grid point nearest that place, for every
// storage a real file uses: rows from the north or the south, columns from 0 E or from 180, a
// regional grid across the prime meridian (330 to 30 E) and one east of it.
TEST_F(ModelProjectionTest, CustomLatLonGridsLieWhereEcCodesPutsTheirPoints) {
    struct Place {
        const char *name;
        double lat, lon;
    };
    const Place places[] = {{"Chicago", 41.88, -87.63},   {"London", 51.51, -0.13},         {"Madrid", 40.42, -3.70},
                            {"Paris", 48.86, 2.35},       {"Dakar", 14.69, -17.44},         {"Lagos", 6.45, 3.39},
                            {"Rome", 41.90, 12.50},       {"Tokyo", 35.68, 139.69},         {"Sydney", -33.87, 151.21},
                            {"Honolulu", 21.31, -157.86}, {"Buenos Aires", -34.60, -58.38}, {"Moscow", 55.76, 37.62}};
    for (const char *file : {"gfs.t12z.pgrbf120.2p5deg.2t.grib2", "gfs.2p5deg.2t.south-first.grib2",
                             "gfs.2p5deg.2t.from-180.grib2", "gfs.2p5deg.2t.greenwich.grib2"}) {
        SCOPED_TRACE(file);
        const std::string grib = ModelsData(file);
        TGribMeta meta;
        std::string projection;
        LoadGribMetaAndProjection(grib, meta, projection);
        ASSERT_TRUE(meta.equirectangular);
        const std::string dat = DataFolder + "grid.dat", ind = DataFolder + "grid.ind";
        std::string output;
        RunProcessCaptureOutput(DegribCommandLine({grib, "-Data", "-out", dat, "-Index", ind, "-msg", "0"}), "",
                                output);
        const std::vector<float> values = modelstest::ReadFloats(dat);
        ASSERT_EQ(values.size(), size_t(meta.nx) * size_t(meta.ny));
        const std::vector<TProjectionVertex> patch = CustomLatLonPatchVertices(meta, 6.0);
        int probed = 0;
        for (const Place &p : places) {
            double u = 0, v = 0;
            const bool covered = PatchUV(patch, p.lat, p.lon, u, v);
            // The regional grids cover 0 to 60 N, from 30 W (330 E) or 0 E to 30 E.
            const bool inside = meta.nx == 144 || (p.lat > 0 && p.lat < 60 && p.lon < 30 && p.lon > -30);
            EXPECT_EQ(covered, inside) << p.name;
            if (!covered || !inside)
                continue;
            // A grid round the globe has its first column again after its last in the texture.
            const int texels = LatLonGridWrapsGlobe(meta) ? meta.nx + 1 : meta.nx;
            const int column = static_cast<int>(std::floor(u * texels)) % meta.nx;
            const int row = std::clamp(static_cast<int>(std::floor(v * meta.ny)), 0, meta.ny - 1);
            const double fahrenheit = values[size_t(row) * size_t(meta.nx) + size_t(column)];
            const double kelvin = EcCodesNearest(grib, p.lat, p.lon);
            EXPECT_NEAR(fahrenheit, (kelvin - 273.15) * 1.8 + 32, 0.05) << p.name << " texel " << row << "," << column;
            ++probed;
        }
        EXPECT_GE(probed, meta.nx == 144 ? 12 : 5);
    }
    // The real regional file east of the prime meridian, 0 to 30 E, 60 N to 0.
    TGribMeta small;
    std::string projection;
    LoadGribMetaAndProjection(Fixture("regular_latlon_surface.grib2"), small, projection);
    double u = 0, v = 0;
    ASSERT_TRUE(PatchUV(CustomLatLonPatchVertices(small, 6.0), 48.86, 2.35, u, v));
    EXPECT_NEAR(u * small.nx - 0.5, 2.35 / 2.0, 1e-3);  // 2 degree columns from 0 E
    EXPECT_NEAR(v * small.ny - 0.5, 48.86 / 2.0, 1e-3); // 2 degree rows from the equator
}
