// Model projections: projection files and tables, the 64 x 64 meshes the model grids are drawn on,
// and the metadata and projection file of a user's own GRIB file, both from the decoder program.
#include "models/model_pro_products.h"

#include "core/byte_reader.h"
#include "core/globals_process.h"
#include "core/resource_update.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Turns grid geometry into textured globe meshes and gets that geometry, for a user's GRIB file,
// from the decoder program. LoadGribMetaAndProjection runs the decoder, ParseGribMeta fills the
// metadata, and a grid of points is probed and converted into a table file of latitudes and
// longitudes named by a hash of the grid. SetModelRasterProjection later picks a plain
// latitude/longitude patch or a mesh built from such a table, and puts it in the shared vertex
// buffer. For the user's file the metadata must therefore be loaded before the projection is set.
TModelRasterProjectionControl ModelRasterProjection;
// Shared by the download manager, which has it filled, and the mesh code, which reads it. An nx of
// 0 means that nothing has been parsed yet, and it is what makes LoadGribMetaAndProjection run the
// decoder for metadata.
TGribMeta CustomGribMeta;

namespace {

constexpr double GlobeRadius = 90.0;
constexpr double DegToRad = 3.14159265358979323846 / 180.0;

// Point on the globe of a longitude and latitude in degrees.
void GlobePoint(double lon, double lat, TProjectionVertex &v) {
    // The y axis runs through the poles, longitude 0 on the equator lies on +z and 90 E on +x.
    const double phi = lat * DegToRad, lambda = lon * DegToRad;
    v.x = static_cast<float>(GlobeRadius * std::cos(phi) * std::sin(lambda));
    v.y = static_cast<float>(GlobeRadius * std::sin(phi));
    v.z = static_cast<float>(GlobeRadius * std::cos(phi) * std::cos(lambda));
}

// Bilinear position in a 64 x 64 table that samples a grid of (maxCol + 1) x (maxRow + 1) points.
T2DFloatPoint TableAt(const TModelProjectionTable &table, double maxCol, double maxRow, double row, double col) {
    // Grid coordinates are rescaled to table cells 0 to 63 and clamped, so a position off the grid
    // takes the edge value. With maxRow 276, row 250 becomes 57.07: table rows 57 and 58, weighted
    // 0.93 and 0.07.
    const double r = std::clamp(row / maxRow * 63.0, 0.0, 63.0);
    const double c = std::clamp(col / maxCol * 63.0, 0.0, 63.0);
    // The cell stops at 62 because its neighbour at +1 is read too; the far edge, 63.0, is then
    // cell 62 with a fraction of 1.
    const int r0 = std::min(static_cast<int>(r), 62), c0 = std::min(static_cast<int>(c), 62);
    const double fr = r - r0, fc = c - c0;
    auto lerp = [](const T2DFloatPoint &a, const T2DFloatPoint &b, double f) {
        return T2DFloatPoint{a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
    };
    const T2DFloatPoint top = lerp(table[r0][c0], table[r0][c0 + 1], fc);
    const T2DFloatPoint bottom = lerp(table[r0 + 1][c0], table[r0 + 1][c0 + 1], fc);
    return lerp(top, bottom, fr);
}

void InitializeMesh(TDirect3DManagedVertexBuffer &buffer, const std::vector<TProjectionVertex> &vertices) {
    // The buffer is reused from one projection to the next, so the old contents are released
    // before the new mesh goes in.
    buffer.Uninitialize();
    buffer.Initialize(vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(TProjectionVertex)),
                      sizeof(TProjectionVertex), 0, true, true);
}

std::string Trim(const std::string &s) {
    return core::TrimBlanks(s);
}

float NumberBefore(const std::string &value, char stop) {
    double v = 0;
    // When the stop character is absent, find gives npos and the whole value is read. Text that is
    // no number gives 0.
    return TryAnsiStrToDouble(Trim(value.substr(0, value.find(stop))), v) ? static_cast<float>(v) : 0.0f;
}

float Number(const std::string &value) {
    double v = 0;
    return TryAnsiStrToDouble(Trim(value), v) ? static_cast<float>(v) : 0.0f;
}

int16_t SmallInteger(const std::string &value) {
    double v = 0;
    // Values that are unreadable, negative or too large for 16 bits all become 0. For Nx that is
    // the same as not loaded, so LoadGribMetaAndProjection stops before it builds a projection.
    if (!TryAnsiStrToDouble(Trim(value), v) || v < 0 || v > 32767)
        return 0;
    return static_cast<int16_t>(v);
}

// A file that cannot be opened gives an empty string, from which ParseGribMeta takes no fields.
std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixed work files of a custom GRIB load live in the data folder; one load at a time.
std::mutex MetaLoadLock;

} // namespace

// Accepts only a file of exactly the expected size, and leaves Table untouched when the size is
// wrong.
bool ReadModelProjectionTable(TModelProjectionTable &Table, const std::string &FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        return false;
    // One byte more than the expected size is asked for, so that a file that is too long shows in
    // gcount just as a short one does.
    std::vector<char> bytes(ModelProjectionFileSize + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<size_t>(in.gcount()) != ModelProjectionFileSize)
        return false;
    TByteReader reader(bytes.data(), ModelProjectionFileSize);
    for (int r = 0; r < ModelProjectionSide; ++r) {
        for (int c = 0; c < ModelProjectionSide; ++c) {
            const float lat = reader.f32le();
            const float lon = reader.f32le();
            // The file stores latitude before longitude, while the table keeps longitude in X and
            // latitude in Y. ConvertProbeToProjection writes the pairs in the same file order.
            Table[r][c] = {lon, lat};
        }
    }
    return reader.ok();
}

// Gives one vertex per table point, row by row. Scale is the part of the texture that the grid
// fills, {1, 1} being all of it; an X of exactly -1 is no scale but a switch to the RAP window.
std::vector<TProjectionVertex> BuildProjectionMeshVertices(const T2DFloatPoint &Scale,
                                                           const TModelProjectionTable &Table) {
    std::vector<TProjectionVertex> vertices(ModelProjectionSide * ModelProjectionSide);
    const bool rapWindow = Scale.X == -1.0;
    for (int r = 0; r < ModelProjectionSide; ++r) {
        for (int c = 0; c < ModelProjectionSide; ++c) {
            TProjectionVertex &v = vertices[r * ModelProjectionSide + c];
            const double fr = r / 63.0, fc = c / 63.0;
            if (rapWindow) {
                // The pressure analysis uses rows 10..250 and columns 30..320 of the RAP 32 km
                // grid, placed at the top left of a 512 x 256 texture.
                const T2DFloatPoint p = TableAt(Table, 348.0, 276.0, 10.0 + 240.0 * fr, 30.0 + 290.0 * fc);
                GlobePoint(p.X, p.Y, v);
                // The 290 columns of the window take 290 / 512 = 0.56640625 of the texture's
                // width, and its 240 rows take 240 / 256 = 0.9375 of the height. A change to the
                // window's rows or columns must be made here as well.
                v.u = static_cast<float>(0.001171875 + 0.56640625 * fc);
                v.v = static_cast<float>(0.001953125 + 0.9375 * fr);
            } else {
                GlobePoint(Table[r][c].X, Table[r][c].Y, v);
                v.u = static_cast<float>(fc * Scale.X);
                v.v = static_cast<float>(fr * Scale.Y);
            }
        }
    }
    return vertices;
}

// A table passed by the caller wins, and FileName is then not opened. The local table only has to
// live until the vertices are built, as they hold their own copies of the positions.
void CreateProjectionVertexBuffer(TDirect3DManagedVertexBuffer &Buffer, const T2DFloatPoint &Scale,
                                  const std::string &FileName, const TModelProjectionTable *Table) {
    TModelProjectionTable fromFile{};
    if (!Table) {
        ReadModelProjectionTable(fromFile, FileName);
        Table = &fromFile;
    }
    InitializeMesh(Buffer, BuildProjectionMeshVertices(Scale, *Table));
}

// Lays a square lattice of vertices over the rectangle, with the same number of points along both
// axes, and blends the corner texture coordinates bilinearly. StepDegrees must not be 0.
std::vector<TProjectionVertex> BuildLatLonPatchVertices(double Lon1, double Lat1, double Lon2, double Lat2,
                                                        const std::array<T2DFloatPoint, 4> &CornerUV,
                                                        double StepDegrees) {
    const int n = std::max(0, static_cast<int>(std::lround(std::fabs(Lon2 - Lon1) / StepDegrees)));
    // The longitude span alone sets the density. A span of 360 at 6 degrees gives n = 60 and a
    // side of 62, so 61 cells of about 5.9 degrees; a span of 0 still gives a side of 2, which
    // keeps the divisions by side - 1 valid.
    const int side = n + 2;
    std::vector<TProjectionVertex> vertices(static_cast<size_t>(side) * side);
    for (int j = 0; j < side; ++j) {
        const double fj = static_cast<double>(j) / (side - 1);
        for (int i = 0; i < side; ++i) {
            const double fi = static_cast<double>(i) / (side - 1);
            TProjectionVertex &v = vertices[static_cast<size_t>(j) * side + i];
            GlobePoint(Lon1 + (Lon2 - Lon1) * fi, Lat1 + (Lat2 - Lat1) * fj, v);
            // Corners in the order (Lon1, Lat1), (Lon2, Lat1), (Lon1, Lat2), (Lon2, Lat2).
            auto blend = [&](double a, double b, double c, double d) {
                return (1 - fj) * ((1 - fi) * a + fi * b) + fj * ((1 - fi) * c + fi * d);
            };
            v.u = static_cast<float>(blend(CornerUV[0].X, CornerUV[1].X, CornerUV[2].X, CornerUV[3].X));
            v.v = static_cast<float>(blend(CornerUV[0].Y, CornerUV[1].Y, CornerUV[2].Y, CornerUV[3].Y));
        }
    }
    return vertices;
}

// The corners come in the order BuildLatLonPatchVertices expects. For 360 columns the texture is
// 361 texels wide, and u runs from 0.5 / 361 to 360.5 / 361. A grid too small for this gets the
// whole texture.
std::array<T2DFloatPoint, 4> GlobalGridCornerUV(int Columns, int Rows) {
    if (Columns < 1 || Rows < 2)
        return {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    // Columns start at 0 degrees E and step 360 / Columns; rows run pole to pole. Texel centres must
    // fall on the grid points: the patch's west edge is column 0's centre and its east edge (360 E)
    // the centre of the texture's last column, column 0 again; the poles are the centres of the first
    // and last rows.
    const auto texels = static_cast<float>(Columns + 1);
    const float v0 = 0.5f / static_cast<float>(Rows);
    return {{{0.5f / texels, v0},
             {(Columns + 0.5f) / texels, v0},
             {0.5f / texels, 1 - v0},
             {(Columns + 0.5f) / texels, 1 - v0}}};
}

namespace {

// The longitude step of a latitude/longitude grid; from its corners when the decoder gave Dx in
// metres or none.
double GridLonStep(const TGribMeta &Meta) {
    const int columns = std::max<int>(1, Meta.nx);
    // Despite its name, dxyExact is set when the decoder gave Dx in metres, which is of no use as
    // a step in degrees.
    double dx = Meta.dxyExact ? 0.0 : std::fabs(Meta.dx);
    if (dx <= 0 && columns > 1) {
        double span = Meta.lon2 - Meta.gridLon1;
        // Folds the span into 0 up to 360, so a grid that crosses the meridian comes out right:
        // from 330 to 30 is -300, folded to 60, and 61 columns then give a step of 1 degree.
        span -= 360.0 * std::floor(span / 360.0);
        dx = span / (columns - 1);
    }
    return dx;
}

} // namespace

bool LatLonGridWrapsGlobe(const TGribMeta &Meta) {
    const double dx = GridLonStep(Meta);
    // The columns must cover the full circle, less a thousandth of a step for rounding. At 0.5
    // degrees, 720 columns reach 360 and wrap, while 719 reach 359.5 and do not.
    return Meta.equirectangular && dx > 0 && dx * Meta.nx >= 360.0 - 0.001 * dx;
}

bool ModelGridWrapsGlobe(size_t ConfigIndex) {
    std::shared_lock lock(ModelConfigurationsLock);
    if (ConfigIndex >= ModelConfigurations.size())
        return false;
    // The last configuration entry stands for the user's own file and is judged by its metadata.
    // Those before it count as global only with the projection name "GFS".
    if (ConfigIndex + 1 < ModelConfigurations.size())
        return ModelConfigurations[ConfigIndex].ProjFile == "GFS";
    return LatLonGridWrapsGlobe(CustomGribMeta);
}

std::vector<TProjectionVertex> CustomLatLonPatchVertices(const TGribMeta &Meta, double StepDegrees) {
    const int columns = std::max<int>(1, Meta.nx), rows = std::max<int>(1, Meta.ny);
    // gridLon1 is the grid's real west edge; lon1 may have been widened to -180 by ParseGribMeta
    // and would misplace the patch.
    const double west = Meta.gridLon1;
    const double south = std::min(Meta.lat1, Meta.lat2), north = std::max(Meta.lat1, Meta.lat2);
    // The decoder gives Lon1 west and Lon2 east; across the prime meridian (330 to 30) or the date
    // line the east longitude is the smaller number.
    const double dx = GridLonStep(Meta);
    const bool wraps = LatLonGridWrapsGlobe(Meta);
    const double east = wraps ? west + 360.0 : west + dx * (columns - 1);
    // A grid round the globe has its first column again after its last, at the patch's east edge.
    const int texels = wraps ? columns + 1 : columns;
    const float u0 = 0.5f / static_cast<float>(texels), v0 = 0.5f / static_cast<float>(rows);
    // Both edges fall on texel centres. For 61 columns at 1 degree, uEast is 60.5 / 61; for 720
    // columns at 0.5 degrees round the globe, 721 texels wide, it is 720.5 / 721. Without a step
    // the formula would divide by zero, so the mirrored edge is used.
    const float uEast = dx > 0 ? u0 + static_cast<float>((east - west) / (dx * texels)) : 1 - u0;
    return BuildLatLonPatchVertices(west, south, east, north, {{{u0, v0}, {uEast, v0}, {u0, 1 - v0}, {uEast, 1 - v0}}},
                                    StepDegrees);
}

// Builds the raster mesh for a configuration entry, unless that entry's mesh is the current one.
// The check compares the index alone, so new metadata under the same index takes effect only after
// ResetModelRasterProjection.
void SetModelRasterProjection(int ConfigIndex) {
    if (ConfigIndex == ModelRasterProjection.ModelCurrentProjectionIdx)
        return;
    // Recorded before the index is checked: an index out of range leaves the old mesh in place,
    // and asking for it again returns at once.
    ModelRasterProjection.ModelCurrentProjectionIdx = static_cast<int8_t>(ConfigIndex);
    TDirect3DManagedVertexBuffer &vb = ModelRasterProjection.ModelRasterVB;
    std::string projFile, projPath;
    bool regular = false;
    std::array<int32_t, 2> dims{};
    {
        std::shared_lock lock(ModelConfigurationsLock);
        if (ConfigIndex < 0 || static_cast<size_t>(ConfigIndex) >= ModelConfigurations.size())
            return;
        // The needed settings are copied here so that the configuration lock is not held while
        // files are read and the buffer is filled.
        regular = static_cast<size_t>(ConfigIndex) + 1 < ModelConfigurations.size();
        projFile = ModelConfigurations[ConfigIndex].ProjFile;
        projPath = ModelConfigurations[ConfigIndex].ProjFilePath;
        dims = ModelConfigurations[ConfigIndex].Dims;
    }
    constexpr double PatchStep = 6.0; // one subdivision per 6 degrees of longitude
    const bool global = regular && projFile == "GFS";
    ModelRasterProjection.LatLonPatch = global || (!regular && CustomGribMeta.equirectangular);
    if (global) {
        // Latitude starts at -90 and goes with the first corner pair, so the texture's first row
        // is the southernmost one.
        InitializeMesh(vb, BuildLatLonPatchVertices(0, -90, 360, 90, GlobalGridCornerUV(dims[0], dims[1]), PatchStep));
    } else if (regular) {
        CreateProjectionVertexBuffer(vb, {1, 1}, projPath, nullptr);
    } else if (CustomGribMeta.equirectangular) {
        InitializeMesh(vb, CustomLatLonPatchVertices(CustomGribMeta, PatchStep));
    } else {
        CreateProjectionVertexBuffer(vb, {1, 1}, CustomGribMeta.projection, nullptr);
    }
}

void ResetModelRasterProjection(int Index) {
    // Only a negative index resets. The -1 left behind makes the next SetModelRasterProjection
    // with a valid index build its mesh anew.
    if (Index >= 0)
        return;
    ModelRasterProjection.ModelRasterVB.Uninitialize();
    ModelRasterProjection.ModelCurrentProjectionIdx = -1;
}

namespace {

// "12/08/2004 12:00:00 UTC"; 0 when it does not read.
TDateTime MetaTime(const std::string &value) {
    std::string t = Trim(value);
    if (t.size() > 4 && t.compare(t.size() - 4, 4, " UTC") == 0)
        t.resize(t.size() - 4);
    try {
        return ParseDateTimeLenient(t);
    } catch (const std::exception &) {
        return 0;
    }
}

} // namespace

// Reads the decoder's lines, split at "|", with the key in the second item and the value in the
// third. Keys are compared with their surrounding blanks, so these are part of the match. Fields
// whose keys do not appear keep the values Meta came with.
void ParseGribMeta(TGribMeta &Meta, const std::string &Text) {
    Meta.MetaString = Text;
    auto chain = [&Meta](const std::string &value) {
        // Each value is hashed together with the hash so far, so the result depends on the order
        // of the lines as well. It covers Nx, Ny, the projection type, Lat1 and Lon1, and names
        // the projection file, so a change here makes existing files go unused.
        Meta.projHash = core::HashFNV1a(std::to_string(Meta.projHash) + value);
    };
    std::istringstream lines(Text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const TExplodeArray items = Explode("|", line);
        if (items.size() <= 2)
            continue;
        const std::string &key = items[1];
        const std::string &value = items[2];
        if (key == " Nx (Number of points on parallel) ") {
            Meta.nx = SmallInteger(value);
            chain(std::to_string(Meta.nx));
        } else if (key == " Ny (Number of points on meridian) ") {
            Meta.ny = SmallInteger(value);
            chain(std::to_string(Meta.ny));
        } else if (key == " Projection Type ") {
            Meta.equirectangular = Trim(value) == "0 (Latitude/Longitude)";
            chain(value);
        } else if (key == " Indicator of parameter and units ") {
            Meta.bkUnitStr = value.substr(0, 255);
        } else if (key == " Output grid, (COMPUTED) english unit is ") {
            Meta.dUnit = value;
        } else if (key == " Forecast time in hours ") {
            Meta.fTime = Number(value);
        } else if (key == " Missing value management ") {
            // The decoder writes a code followed by a description in parentheses, and only code 1
            // sets the flag.
            Meta.hZeroVal = NumberBefore(value, '(') == 1.0f;
        } else if (key == " Dy ") {
            Meta.dy = NumberBefore(value, '(');
        } else if (key == " Dx ") {
            Meta.dx = NumberBefore(value, '(');
            Meta.dxyExact = value.find("(m)") != std::string::npos;
        } else if (key == " Primary missing value ") {
            Meta.zeroVal = Number(value);
        } else if (key == " Lat1 ") {
            Meta.lat1 = Number(value);
            chain(value);
        } else if (key == " Lon1 ") {
            Meta.lon1 = Number(value);
            chain(value);
        } else if (key == " Lat2 ") {
            Meta.lat2 = Number(value);
        } else if (key == " Lon2 ") {
            Meta.lon2 = Number(value);
        } else if (key == " Field minimum value ") {
            Meta.fMin = Number(value);
        } else if (key == " Field maximum value ") {
            Meta.fMax = Number(value);
        } else if (key == " Reference Time ") {
            Meta.refTime = MetaTime(value);
        } else if (key == " Valid Time ") {
            Meta.validTime = MetaTime(value);
        }
    }
    // Longitudes east of 180 become negative, so that the grid straddles the map the usual way.
    if ((Meta.lon1 + Meta.lon2) / 2 > 180) {
        // A grid from 220 to 300 has its middle at 260 and becomes -140 to -60. One from 0 to
        // 359.5 has its middle at 179.75 and stays, which the test for wrapping below relies on,
        // as it looks for a Lon1 of 0.
        Meta.lon1 -= 360;
        Meta.lon2 -= 360;
        if (Meta.lon1 > 180 && Meta.lon2 > 180) {
            Meta.lon1 -= 360;
            Meta.lon2 -= 360;
        }
    }
    // A west edge at 180 with an east edge such as -60 would run backwards; as -180 to -60 the
    // grid is 120 degrees wide, west to east.
    if (Meta.equirectangular && Meta.lon2 > -90 && Meta.lon2 < 0 && Meta.lon1 == 180)
        Meta.lon1 = -180;
    // Must be taken before the widening below, because GridLonStep and CustomLatLonPatchVertices
    // need the grid's own first column.
    Meta.gridLon1 = Meta.lon1;
    if (Meta.equirectangular) {
        // A grid that wraps the globe: its last column plus one step reaches 360 (within a
        // thousandth of a step, for increments that are not exact binary fractions).
        const bool wraps = Meta.lon1 == 0 && Meta.lon2 + Meta.dx >= 360.0f - 0.001f * std::fabs(Meta.dx);
        // True when the latitude span is over 80 times the longitude span: 180 degrees of latitude
        // with less than 2.25 of longitude. Equal longitudes divide by zero, which gives infinity
        // and so counts as well, unless the latitudes are equal too.
        const bool tall = std::fabs(Meta.lat2 - Meta.lat1) / std::fabs(Meta.lon2 - Meta.lon1) > 80;
        if (wraps || tall) {
            Meta.lon1 = -180;
            Meta.lon2 = 180;
            Meta.splitFlag = true;
        }
    }
}

// Lists 64 x 64 points spread evenly over the grid for the decoder to probe, each as label, row
// position, column position. With Ny = 126, the first point of the second row reads
// "64,2.0000,0.0000". ConvertProbeToProjection ignores the labels and counts on the answers coming
// back in this order.
std::string ProjectionPointFileText(int Nx, int Ny) {
    std::string text;
    text.reserve(4096 * 24);
    char line[96];
    for (int r = 0; r < ModelProjectionSide; ++r) {
        for (int c = 0; c < ModelProjectionSide; ++c) {
            std::snprintf(line, sizeof line, "%d,%.4f,%.4f\r\n", r * ModelProjectionSide + c, r / 63.0 * Ny,
                          c / 63.0 * Nx);
            text += line;
        }
    }
    return text;
}

// Turns the decoder's answers for the probe points into a table file for ReadModelProjectionTable.
// Nothing is written unless all 64 rows of 64 points were read, so a broken probe leaves no
// partial table.
bool ConvertProbeToProjection(const std::string &ProbeFile, const std::string &ProjectionFile) {
    std::ifstream in(ProbeFile, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    std::getline(in, line); // header
    std::string out;
    out.reserve(ModelProjectionFileSize);
    std::array<double, ModelProjectionSide> lat{}, lon{};
    int rows = 0;
    while (rows < ModelProjectionSide) {
        int k = 0;
        for (; k < ModelProjectionSide && std::getline(in, line); ++k) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const TExplodeArray items = Explode(",", line);
            if (items.size() < 4 || items[3].empty())
                return false;
            std::string lonText = items[3];
            // Overwriting the parenthesis with a zero keeps the value only because digits after a
            // decimal point precede it: "-97.5)" becomes "-97.50".
            lonText.back() = '0'; // the closing parenthesis
            if (!TryAnsiStrToDouble(Trim(items[2]), lat[k]) || !TryAnsiStrToDouble(Trim(lonText), lon[k]))
                return false;
        }
        if (k < ModelProjectionSide)
            return false;
        // Across the date line the first points of the row move by a full turn, so the row runs on.
        for (int p = 1; p < ModelProjectionSide; ++p) {
            // Longitudes are expected to rise along a row, so the first drop marks the seam. For
            // 178, 179, -180, -179 the two points before it become -182 and -181. Without this,
            // interpolating between neighbours would sweep right round the globe.
            if (lon[p] < lon[p - 1]) {
                for (int q = 0; q < p; ++q)
                    lon[q] += lon[q] >= 0 ? -360.0 : 360.0;
                break;
            }
        }
        for (int p = 0; p < ModelProjectionSide; ++p) {
            // Latitude goes first, as the table reader expects. The whole file is 4096 pairs of
            // floats, 32768 bytes.
            const float pair[2] = {static_cast<float>(lat[p]), static_cast<float>(lon[p])};
            out.append(reinterpret_cast<const char *>(pair), sizeof pair);
        }
        ++rows;
    }
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "projection files hold little-endian floats");
    try {
        core::WriteFileAtomically(ProjectionFile, out);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

// Fills Meta once and makes sure that its projection file exists. The manager calls it for every
// field it fetches from the user's file, so both decoder runs are skipped when their results are
// already there. The lock spans the whole load because the names of the work files are fixed.
// ProjectionPath is left as it was on an early return.
void LoadGribMetaAndProjection(const std::string &GribFile, TGribMeta &Meta, std::string &ProjectionPath) {
    std::lock_guard lock(MetaLoadLock);
    std::string output;
    if (Meta.nx == 0) {
        const std::string metaFile = DataFolder + "gribmeta.txt";
        std::remove(metaFile.c_str()); // never read the answer of an earlier file
        RunProcessCaptureOutput(
            DegribCommandLine({GribFile, "-C", "-msg", "1", "-Met", "-Interp", "1", "-out", metaFile}), "", output);
        // The decoder's failure is recognised by its output. Meta.nx is still 0 then, so the next
        // call tries again.
        if (output.find("ERROR") != std::string::npos) {
            AddModelStatusText("GRIB load error: " + output);
            return;
        }
        ParseGribMeta(Meta, ReadWholeFile(metaFile));
    }
    if (Meta.nx <= 0)
        return;
    const std::string projection = DataFolder + std::to_string(Meta.projHash) + ".dat";
    // A missing file and an empty one both count as 0 and are built; otherwise the table of an
    // earlier load with the same hash is used without a new probe.
    if (GetFileSizeOrZero(projection) == 0) {
        const std::string pointFile = DataFolder + "pf.dat";
        const std::string probeFile = DataFolder + std::to_string(Meta.projHash) + ".prb";
        try {
            // The point file spans the parsed Nx and Ny, so the metadata must be in place before
            // the probe is run.
            core::WriteFileAtomically(pointFile, ProjectionPointFileText(Meta.nx, Meta.ny));
            RunProcessCaptureOutput(
                DegribCommandLine({GribFile, "-out", probeFile, "-P", "-msg", "1", "-pntFile", pointFile, "-Interp",
                                   "bilinear", "-nLabel", "-cells", "true", "-pntStyle", "1"}),
                "", output);
            ConvertProbeToProjection(probeFile, projection);
        } catch (const std::exception &) {
        }
        // Placed after the try block so that the work files go away on success and on an exception
        // alike.
        std::remove(probeFile.c_str());
        std::remove(pointFile.c_str());
    }
    ProjectionPath = projection;
    Meta.projection = projection;
}
