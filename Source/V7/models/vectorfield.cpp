// The vector field: symbol positions on the screen, the RAP 32 km projection table, and the wind
// symbols of both sources with the model vector layer's drawing.
#include "models/vectorfield.h"

#include "core/globals_files.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

// Chooses where wind symbols stand on the screen, then draws them from the data cells of either a
// model field or the RAP 32 km wind. RebuildVectorField fills the first MapVectorCount entries of
// MapVectors, each pairing a data cell with a map position, so it has to run again when the view,
// spacing, style or source changes. Drawing then goes over these points for a fractional frame
// index, reads the two neighbouring frames through a TWindSource callback, blends them and batches
// sprites or writes labels. A cell value of 0 means no data throughout. The grid description, the
// projection table and the model frames each have their own lock.
TVectorFieldGlobals VectorFieldGlobals;
std::vector<TMapVector> MapVectors;
// Entries of MapVectors in use. The vector itself is not shrunk, so entries from this index on are
// leftovers of an earlier layout.
int32_t MapVectorCount = 0;
// Any value from 0 up replaces the size of the draw target when the points are laid out; -1 leaves
// that size in force.
std::atomic<int32_t> VectorTargetWidth{-1}, VectorTargetHeight{-1};
TModelProjectionTable RAP32KMProjection{};
// Raised after the table is completely filled, so a reader that sees it true may use
// RAP32KMProjection.
std::atomic<bool> RAP32KMProjectionLoaded{false};
std::atomic<bool> ModelVectorFieldLoaded{false};
std::atomic<bool> ModelVectorArrayPending{false};
TDirect3DManagedTexture VectorSpriteTexture;

namespace {

constexpr double Pi = 3.14159265358979323846;

// Held while the projection table is loaded or cleared, so that two threads cannot fill it at
// once.
std::mutex RAPTableLock;
std::mutex GridLock;
TModelVectorGrid Grid;
std::string SpriteFile; // the file VectorSpriteTexture was loaded from
// -1 matches no style in SpriteFileOfStyle, so the first sync goes through and informs the panel.
int32_t SyncedStyle = -1;
bool SyncedSecond = false;
models::TCachedPalette ModelPalette;
TDirect3DSprite SymbolBatch;
TDirect3DSprite EdgeBatch; // the barbs' dark edges, drawn under them

// The interpolation takes the table as one flat run of doubles, starting with the first entry's X.
const double *TableData(const TModelProjectionTable &table) {
    return &table[0][0].X;
}

glm::vec3 ScreenOf(float lon, float lat) {
    glm::vec3 globe, screen;
    LatLonToGlobe(globe, lon, lat);
    ProjectToScreen(MapCamera, screen, globe);
    return screen;
}

std::string SpriteFileOfStyle(int32_t style, bool second) {
    switch (style) {
    case 1:
        return "Art/Vector.png";
    case 2:
        return second ? "Art/Vector3.png" : "Art/Vector.png";
    case 3:
        return "Art/WindBarbSheet3.png";
    default:
        return "Art/TextBg.png";
    }
}

// The side bar's panel shows the style; asked for only when the style changed since it last showed it.
void SyncVectorPanel(int32_t style, bool second) {
    // RebuildVectorField calls this each time it runs with a device; without this test every
    // rebuild would post another call to the UI thread.
    if (style == SyncedStyle && second == SyncedSecond)
        return;
    SyncedStyle = style;
    SyncedSecond = second;
    if (models::Hooks.SyncVectorPanel)
        models::RunOnUIThread([] { core::CallHook(models::Hooks.SyncVectorPanel); });
}

// The texture is kept while the style's file stays the same, so going between style 1 and style 2
// without second vectors loads nothing. A texture that is not ready is loaded again even for the
// same file.
void LoadSpriteTexture(int32_t style, bool second) {
    const std::string file = SpriteFileOfStyle(style, second);
    if (file == SpriteFile && VectorSpriteTexture.Ready())
        return;
    VectorSpriteTexture.Free();
    SpriteFile = file;
    VectorSpriteTexture.LoadFromFile(dx11::ResolveShaderPath(file), false, -3);
}

// The screen lattice of a global grid.
void LayOutLattice(const TModelVectorGrid &grid, int32_t width, int32_t height) {
    // Works backwards from the screen: each lattice point is turned into a longitude and latitude
    // and then into the nearest grid cell. The symbols therefore keep an even screen spacing at
    // any zoom, and several of them may share one cell when the grid is coarser than the lattice.
    const int32_t spacing = VectorFieldGlobals.VectorFieldSpacing;
    int32_t columns = 0, rows = 0;
    models::ScreenLatticeSize(spacing, width, height, columns, rows);
    // The same step as in ScreenLatticeSize; the two must stay equal, or the counted columns and
    // rows no longer cover the screen.
    const double s = spacing / 4.5;
    // Each lattice point takes the grid point nearest it: columns every DLon degrees from West (a
    // grid that wraps the globe runs on round it), rows every DLat degrees from South.
    const double dLon = grid.DLon > 0 ? grid.DLon : 360.0 / grid.Nx;
    // The fallbacks differ because the rows include both poles while the last column does not
    // repeat the first: 360 by 181 points give one degree both ways.
    const double dLat = grid.DLat > 0 ? grid.DLat : 180.0 / (grid.Ny - 1);
    // The tolerance of a thousandth of a cell keeps a global grid wrapping when its step was
    // rounded slightly down.
    const bool wraps = dLon * grid.Nx >= 360.0 - 0.001 * dLon;
    for (int32_t a = 0; a < columns; ++a) {
        for (int32_t b = 0; b < rows; ++b) {
            glm::vec3 at;
            ScreenToLonLat(MapCamera, nullptr, nullptr, static_cast<float>(std::nearbyint(s / 2 + s * a)),
                           static_cast<float>(std::nearbyint(s / 2 + s * b)), at);
            // All three components at -1 are taken as a screen point that misses the globe.
            if (at == glm::vec3(-1, -1, -1) || at.x < -180 || at.x > 180 || at.y < -90 || at.y > 90)
                continue;
            // Brings the offset from West into one turn that starts half a cell west of the first
            // column. With West 230, a longitude of -100 gives -330, which becomes 30 degrees east
            // of the edge. Starting at minus half a cell lets a point just west of column 0 still
            // round to it instead of landing a whole turn away.
            double east = at.x - grid.West;
            if (wraps || east < -0.5 * dLon)
                east -= 360.0 * std::floor((east + 0.5 * dLon) / 360.0);
            auto column = static_cast<int32_t>(std::nearbyint(east / dLon));
            const auto row = static_cast<int32_t>(std::nearbyint((at.y - grid.South) / dLat));
            // Rounding can still give Nx at the seam, which is column 0 again.
            if (wraps)
                column %= grid.Nx;
            if (column < 0 || column >= grid.Nx || row < 0 || row >= grid.Ny)
                continue; // beyond a regional grid
            // AddMapVector may move the storage, so this reference holds only until the next call.
            TMapVector &v = MapVectors[size_t(AddMapVector())];
            v.dataPt.X = column;
            v.dataPt.Y = row;
            v.pos = {at.x, at.y};
        }
    }
}

// Positions along the grid's own axes, spaced by their screen distance around the camera's cell.
void LayOutProjected(const TModelProjectionTable &table, int32_t maxColumn, int32_t maxRow, int32_t width,
                     int32_t height) {
    // The corners of the grid are fractions 0 and 1 on both axes. The camera's place in these
    // fractions is estimated from the middles of the four edges, which is enough for measuring the
    // screen scale near it.
    auto at = [&](double c, double r) { return VectorGridToLonLat(table, maxColumn, maxRow, c, r); };
    glm::vec2 camera;
    GetCameraLonLat(camera);
    const glm::vec2 bottom = at(0.5, 0), top = at(0.5, 1), left = at(0, 0.5), right = at(1, 0.5);
    double rf = top.y != bottom.y ? (camera.y - bottom.y) / (top.y - bottom.y) : 0.5;
    double cameraLon = camera.x;
    // Puts the camera on the same side of the date line as the left edge: camera 170 against an
    // edge at -150 becomes -190, 40 degrees west of it.
    if (cameraLon - left.x > 180)
        cameraLon -= 360;
    double cf = right.x != left.x ? (cameraLon - left.x) / (right.x - left.x) : 0.5;
    // The segments measured below reach from 0.08 before to 0.09 after these fractions; the limits
    // keep them between 0.01 and 0.99, inside the table.
    rf = std::clamp(rf, 0.09, 0.9);
    cf = std::clamp(cf, 0.09, 0.9);
    // A tenth of the screen length of a grid segment.
    auto distance = [&](double c0, double r0, double c1, double r1) {
        const glm::vec2 p0 = at(c0, r0), p1 = at(c1, r1);
        const glm::vec3 s0 = ScreenOf(p0.x, p0.y), s1 = ScreenOf(p1.x, p1.y);
        return std::hypot(double(s1.x - s0.x), double(s1.y - s0.y)) / 10.0;
    };
    const double spacing = VectorFieldGlobals.VectorFieldSpacing;
    // The rows are chosen the same way for every column.
    std::vector<int32_t> rows;
    // Lengths add up until they reach the spacing, then the sum starts again from zero and drops
    // the excess. With 8 a step and a spacing of 30, the sum is 32 at the fourth step, so 3, 7, 11
    // and so on are chosen. Zooming in lengthens each step and so chooses more of the 256
    // positions.
    double b = 0;
    for (int32_t j = 0; j <= 255; ++j) {
        b += distance(j / 255.0, rf - 0.08, j / 255.0, rf + 0.09);
        if (b >= spacing) {
            b = 0;
            rows.push_back(j);
        }
    }
    double a = 0;
    for (int32_t i = 0; i <= 255; ++i) {
        a += distance(cf - 0.08, i / 255.0, cf + 0.09, i / 255.0);
        if (a < spacing)
            continue;
        a = 0;
        for (int32_t j : rows) {
            const glm::vec2 p = at(i / 255.0, j / 255.0);
            const glm::vec3 s = ScreenOf(p.x, p.y);
            if (s.x < 0 || s.x > width || s.y < 0 || s.y > height)
                continue;
            TMapVector &v = MapVectors[size_t(AddMapVector())];
            // The value comes from the nearest cell while the symbol stands at the interpolated
            // position. With maxColumn 340, step 100 lies at column 133.3 and reads column 133.
            v.dataPt.X = static_cast<int32_t>(std::nearbyint(i / 255.0 * maxColumn));
            v.dataPt.Y = static_cast<int32_t>(std::nearbyint(j / 255.0 * maxRow));
            v.pos = {p.x, p.y};
        }
    }
}

uint32_t Alpha(uint32_t color) {
    return color >> 24;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Positions

int32_t AddMapVector() {
    // Growing by ten at a time and reusing old entries saves allocations on each rebuild. A reused
    // entry keeps its former contents, so the caller has to set the cell and the position.
    if (static_cast<size_t>(MapVectorCount) >= MapVectors.size())
        MapVectors.resize(MapVectors.size() + 10);
    return MapVectorCount++;
}

// Does nothing once the table is loaded. A file of the wrong size or a failed read leaves the flag
// down, so a later call tries again.
void LoadRAP32KMProjection() {
    if (RAP32KMProjectionLoaded)
        return;
    std::lock_guard lock(RAPTableLock);
    const std::string file = DataFolder + "RAP32KMProjection.dat";
    // The flag is tested again under the lock, since another thread may have loaded the table
    // while this one waited.
    if (RAP32KMProjectionLoaded || GetFileSizeOrZero(file) != RAP32KMProjectionFileSize)
        return;
    std::ifstream in(file, std::ios::binary);
    // Read into a buffer first, so that a read that fails halfway leaves the table as it was.
    std::string bytes(static_cast<size_t>(RAP32KMProjectionFileSize), '\0');
    if (!in.read(bytes.data(), RAP32KMProjectionFileSize))
        return;
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the table holds little-endian doubles");
    std::memcpy(&RAP32KMProjection, bytes.data(), bytes.size());
    // Pairs with the acquire load in RebuildVectorField: whoever sees the flag also sees the
    // copied table.
    RAP32KMProjectionLoaded.store(true, std::memory_order_release);
}

void SetModelVectorGrid(const TModelVectorGrid &Grid_) {
    std::lock_guard lock(GridLock);
    Grid = Grid_;
}

// Returns a copy, so a layout works on one consistent grid even if SetModelVectorGrid replaces it
// meanwhile.
TModelVectorGrid ModelVectorGrid() {
    std::lock_guard lock(GridLock);
    return Grid;
}

bool IsModelVectorFieldActive() {
    return ProductsStatus.modelProProdIndices[ModelSlotVector] >= 0 && ModelVectorFieldLoaded;
}

// The fractions run from 0 to 1 over the grid, and MaxColumn and MaxRow are the last indices, not
// the counts: fraction 0.5 with MaxColumn 348 is column 174.
glm::vec2 VectorGridToLonLat(const TModelProjectionTable &Table, int32_t MaxColumn, int32_t MaxRow,
                             double ColumnFraction, double RowFraction) {
    glm::vec2 out;
    InterpolateLatLonGrid(TableData(Table), static_cast<float>(MaxColumn), static_cast<float>(MaxRow),
                          static_cast<float>(ColumnFraction * MaxColumn), static_cast<float>(RowFraction * MaxRow),
                          out);
    return out;
}

// The model field takes precedence over the RAP winds when both are on. The count goes to zero
// before the source is checked, so that without a usable source no points of the previous layout
// stay on the map.
void RebuildVectorField() {
    if (!D3DDevice)
        return;
    const int32_t style = VectorFieldGlobals.VectorFieldStyle;
    const bool second = VectorFieldGlobals.VectorFieldSecondVectors;
    SyncVectorPanel(style, second);
    LoadSpriteTexture(style, second);
    const bool model = IsModelVectorFieldActive();
    MapVectorCount = 0;
    if (!model && !(ProductsStatus.saWindVectorsOn && RAP32KMProjectionLoaded.load(std::memory_order_acquire)))
        return;
    const int32_t width = models::VectorFieldTargetWidth(), height = models::VectorFieldTargetHeight();
    if (model) {
        const TModelVectorGrid grid = ModelVectorGrid();
        // Fewer than two points a side span no area, and the latitude step divides by Ny - 1.
        if (grid.Nx < 2 || grid.Ny < 2)
            return;
        if (grid.Global)
            LayOutLattice(grid, width, height);
        else
            LayOutProjected(grid.Table, grid.Nx - 1, grid.Ny - 1, width, height);
        return;
    }
    LayOutProjected(RAP32KMProjection, RAP32KMColumns - 1, RAP32KMRows - 1, width, height);
}

// ---------------------------------------------------------------------------------------------
// Symbols

uint16_t WindGridValue(const TWindSource &Source, int32_t Frame, int32_t Column, int32_t Row) {
    return Source.Value ? Source.Value(Frame, Column, Row) : 0;
}

// Angles are in radians from 0 to 2 pi. When the gap exceeds pi, one angle lies above pi and the
// other below, so R0 at or above pi has to rise through north and otherwise fall through it. From
// 350 to 10 degrees the short way is 20, and F 0.75 gives 365, brought back to 5.
double InterpolateWindDirection(double R0, double R1, double F) {
    const double gap = std::fabs(R1 - R0);
    if (gap <= Pi)
        return R0 + (R1 - R0) * F;
    // Across north: the short way round, then back into 0..2 pi.
    const double shortWay = 2 * Pi - gap;
    const double r = R0 >= Pi ? R0 + shortWay * F : R0 - shortWay * F;
    return r - 2 * Pi * std::floor(r / (2 * Pi));
}

// Cells step by 5 knots and the rest is cut off: 5 to under 10 is cell 0, 27 is cell 4, the 25
// knot barb. Below 5 knots there is no barb, shown by -1.
int32_t WindBarbCell(float Knots) {
    if (std::trunc(Knots / 5) <= 0)
        return -1;
    return static_cast<int32_t>(std::trunc((Knots - 5) / 5));
}

// Point.value and Point.dir keep the blended wind even when the speed is too low to draw; both are
// 0 where a cell has no data. They are not refreshed when the strength test ends the call first.
void DrawWindVector(int32_t Mode, TDirect3DSprite &Batch, TMapVector &Point, const TWindSource &Source,
                    double FrameIndex, TDirect3DSprite *Edge) {
    if (!Source.Palette)
        return;
    const glm::vec3 screen = ScreenOf(Point.pos.X, Point.pos.Y);
    const float windAlpha = Settings.saWindAlpha / 255.0f;
    const float fade = DepthFadeFactor(screen.z);
    const float strength = windAlpha * fade * VectorFieldGlobals.VectorFieldAlpha;
    if (strength <= 0)
        return;
    // Index 3.25 blends a quarter of the way from frame 3 to frame 4. At a whole index the next
    // frame is not read, so the last frame can be shown without a successor.
    const int32_t n = static_cast<int32_t>(std::trunc(FrameIndex));
    const double f = FrameIndex - n;
    // A cell of 0 holds no wind (a point the field leaves without a value): nothing is drawn there,
    // also between it and an hour that has one.
    Point.value = 0;
    Point.dir = 0;
    const uint16_t v0 = WindGridValue(Source, n, Point.dataPt.X, Point.dataPt.Y);
    if (v0 == 0)
        return;
    double speed = WindSpeedAt(v0), direction = WindDirectionAt(v0);
    if (f != 0) {
        const uint16_t v1 = WindGridValue(Source, n + 1, Point.dataPt.X, Point.dataPt.Y);
        if (v1 == 0)
            return;
        speed += (WindSpeedAt(v1) - speed) * f;
        direction = InterpolateWindDirection(direction, WindDirectionAt(v1), f);
    }
    Point.value = static_cast<float>(speed);
    Point.dir = static_cast<float>(direction);
    if (speed <= 4)
        return;
    uint32_t color = 0;
    if (VectorFieldGlobals.VectorFieldColored) {
        // The palette is looked up with the speed in the source's own unit, before KnotsPerUnit is
        // applied.
        color = ColorMappingLookup(Source.Palette->colorPalette.colors, true, static_cast<float>(speed));
        const auto alpha = static_cast<uint32_t>(std::nearbyint(Alpha(color) * windAlpha));
        color = (color & 0x00FFFFFFu) | (std::min(alpha, 255u) << 24);
    } else {
        const TRGBTriple c = Configuration.vfDefaultColor;
        const auto alpha = static_cast<uint8_t>(std::clamp(std::nearbyint(strength * 255.0), 0.0, 255.0));
        color = PackColorARGB(alpha, c.Red, c.Green, c.Blue);
    }
    float size = 1;
    // Grows from 0.75 at speed 10 to the cap of 1.6 at 60; a speed of 35 gives 1.175.
    if (VectorFieldGlobals.VectorFieldScaled)
        size = speed <= 10 ? 0.75f : static_cast<float>(std::min(1.6, (speed - 10) / 50 * 0.85 + 0.75));
    size *= fade;
    // The knots choose the barb, while the unconverted speed is what a label shows.
    DrawWindSymbol(Mode, Batch, screen, static_cast<float>(speed * Source.KnotsPerUnit),
                   static_cast<float>(ScreenBearingTurn(Point.pos.X, Point.pos.Y, direction)),
                   static_cast<float>(speed), color, size, Edge);
}

void DrawWindSymbol(int32_t Mode, TDirect3DSprite &Batch, const glm::vec3 &Screen, float Knots, float Direction,
                    float Speed, uint32_t Color, float Size, TDirect3DSprite *Edge) {
    // The sprites are drawn pointing up; Direction is where, on the screen, the wind comes from.
    // A rotation and scale of the sprite's corner offsets (pixels, y down), moved by (tx, ty).
    auto transform = [](double angle, double scale, double tx, double ty) {
        // glm stores columns, so m[0] and m[1] are the images of the x and y axes. With y pointing
        // down, a positive angle turns clockwise on the screen.
        glm::mat4 m(1.0f);
        m[0] = glm::vec4(float(std::cos(angle) * scale), float(std::sin(angle) * scale), 0, 0);
        m[1] = glm::vec4(float(-std::sin(angle) * scale), float(std::cos(angle) * scale), 0, 0);
        m[3] = glm::vec4(float(tx), float(ty), 0, 1);
        return m;
    };
    if (Mode == WindModeArrowValue || Mode == WindModeArrow) {
        // Half a turn is added because an arrow points where the wind blows to: a wind from the
        // top of the screen draws an arrow pointing down.
        const double scale = Size * VectorFieldGlobals.VectorFieldSize * 0.77;
        const glm::mat4 m = transform(Direction + Pi, scale, 0, 0);
        Batch.BatchSprite(&VectorSpriteTexture, nullptr, Screen.x, Screen.y, Color, &m, 1.0f);
    } else if (Mode == WindModeBarb) {
        const int32_t cell = WindBarbCell(Knots);
        if (cell >= 0) {
            const double scale = Size * VectorFieldGlobals.VectorFieldSize * 0.85;
            const double angle = Direction;
            // The sprite sits 11 pixels right of and 15 above the point, where the barb's staff starts at
            // the cell's lower left; the staff turns about the point itself.
            const double ox = 11, oy = -15;
            // Corner offsets d turn into M d + t about the sprite's centre (point + o); the staff's foot,
            // at d = -o, stays on the point when t = M o - o.
            const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
            // With angle 0 and scale 2 the shift is (11, -15). The foot at (-11, 15) scales to
            // (-22, 30) and moves back to (-11, 15), so it stays on the point.
            const glm::mat4 t = transform(angle, scale, c * ox - s * oy - ox, s * ox + c * oy - oy);
            // The sheet holds six cells of 32 pixels to a row: cell 8, for 45 knots, is at column
            // 2 of row 1, from (64, 32) to (96, 64).
            const gpu::Rect rect{(cell % 6) * 32, (cell / 6) * 32, (cell % 6) * 32 + 32, (cell / 6) * 32 + 32};
            const float x = Screen.x + static_cast<float>(ox), y = Screen.y + static_cast<float>(oy);
            Batch.BatchSprite(&VectorSpriteTexture, &rect, x, y, Color, &t, 1.0f);
            // The dark edge: black copies a pixel to each side, drawn under the barb, so that its thin
            // staff and feathers show at the default size on the blue map and on a light fill alike.
            if (Edge)
                for (const glm::vec2 d : {glm::vec2(-1, 0), glm::vec2(1, 0), glm::vec2(0, -1), glm::vec2(0, 1)})
                    Edge->BatchSprite(&VectorSpriteTexture, &rect, x + d.x, y + d.y, Color & 0xFF000000u, &t, 1.0f);
        }
    }
    if (Mode == WindModeValue || Mode == WindModeArrowValue) {
        const std::string text =
            render::FormatFloat(Mode == WindModeArrowValue ? std::string("0") : Configuration.vfRoundFmt.load(), Speed);
        if (text != "0")
            DrawLabelText(text, GeneralSmallFont, taCenter, Screen.x, Screen.y, Alpha(Color) / 255.0f);
    }
}

void DrawWindVectorPasses(const TWindSource &Source, double FrameIndex) {
    const int32_t style = VectorFieldGlobals.VectorFieldStyle;
    SymbolBatch.Free();
    EdgeBatch.Free();
    // Style 1 shows arrows and values but is split into two modes, so that the arrows go out as
    // one batch and the labels follow in a second run over the points. Other styles serve as the
    // mode number directly.
    const int32_t mode = style == 1 ? WindModeArrow : style;
    for (int32_t k = 0; k < MapVectorCount; ++k)
        DrawWindVector(mode, SymbolBatch, MapVectors[size_t(k)], Source, FrameIndex, &EdgeBatch);
    // Rendering the whole edge batch first keeps one barb's dark edge from covering a neighbouring
    // barb.
    RenderSpriteBatch(EdgeBatch, &VectorSpriteTexture, true, true);
    RenderSpriteBatch(SymbolBatch, &VectorSpriteTexture, true, true);
    SymbolBatch.Free();
    EdgeBatch.Free();
    if (style == 1)
        for (int32_t k = 0; k < MapVectorCount; ++k)
            DrawWindVector(WindModeValue, SymbolBatch, MapVectors[size_t(k)], Source, FrameIndex);
}

// ---------------------------------------------------------------------------------------------
// The model vector layer

uint16_t ModelWindGridValue(int32_t Frame, int32_t Column, int32_t Row) {
    // Takes no lock itself: RenderModelWindVectors holds ModelDataFramesLock while this runs as
    // its callback. An index outside the models or frames reads as 0, so a blend past the last
    // frame draws nothing.
    const int m = ProductsStatus.modelProIdx;
    if (m < 0 || static_cast<size_t>(m) >= ModelDataFrames.size())
        return 0;
    const std::vector<TModelVectorFrame> &frames = ModelDataFrames[size_t(m)].VecFrames;
    if (Frame < 0 || static_cast<size_t>(Frame) >= frames.size())
        return 0;
    return frames[size_t(Frame)].VecArr.At(Column, Row);
}

bool ModelVectorLabelValue(int32_t Frame, int32_t Column, int32_t Row, float &Value) {
    const uint16_t cell = ModelWindGridValue(Frame, Column, Row);
    if (cell == 0)
        return false;
    // Scalar cells are offset by 16384 so that negative values fit an unsigned word and 0 stays
    // free for no data: 16372 is -12.
    Value = static_cast<float>(cell) - 16384.0f;
    return true;
}

// The counterpart of DrawWindVector for fields without direction. The value is blended linearly,
// 10 and 20 at 0.25 giving 12.5, and low values are not suppressed as low wind speeds are.
void DrawModelVectorValueLabel(const TMapVector &Point, double FrameIndex) {
    const glm::vec3 screen = ScreenOf(Point.pos.X, Point.pos.Y);
    const float strength =
        Settings.saWindAlpha / 255.0f * DepthFadeFactor(screen.z) * VectorFieldGlobals.VectorFieldAlpha;
    if (strength <= 0)
        return;
    const int32_t n = static_cast<int32_t>(std::trunc(FrameIndex));
    const double f = FrameIndex - n;
    float value = 0, next = 0;
    // Nothing where either hour drawn has no value.
    if (!ModelVectorLabelValue(n, Point.dataPt.X, Point.dataPt.Y, value))
        return;
    if (f != 0) {
        if (!ModelVectorLabelValue(n + 1, Point.dataPt.X, Point.dataPt.Y, next))
            return;
        value += static_cast<float>((next - value) * f);
    }
    DrawLabelText(render::FormatFloat(Configuration.vfRoundFmt.load(), value), GeneralSmallFont, taCenter, screen.x,
                  screen.y, strength);
}

// The take-over of new arrays happens even when DrawFlag is false, so loaded data is not held up
// while the layer is not drawn.
void RenderModelWindVectors(bool DrawFlag, double FrameIndex) {
    std::shared_lock lock(ModelDataFramesLock);
    const int m = ProductsStatus.modelProIdx;
    if (m < 0 || static_cast<size_t>(m) >= ModelDataFrames.size())
        return;
    std::vector<TModelVectorFrame> &frames = ModelDataFrames[size_t(m)].VecFrames;
    const int32_t n = static_cast<int32_t>(std::trunc(FrameIndex));
    if (n < 0 || static_cast<size_t>(n) >= frames.size())
        return;
    // A newly loaded array of the hour shown, and of the hour it blends toward, is taken over.
    for (int32_t k = n; k <= n + 1 && static_cast<size_t>(k) < frames.size(); ++k) {
        TModelVectorFrame &frame = frames[size_t(k)];
        // A frame locked elsewhere is passed over instead of waited for, which keeps drawing from
        // stalling; its reload flag stays set.
        if (!frame.TryLock())
            continue;
        if (frame.ModelWindArrReload.exchange(false)) {
            frame.VecArr = std::move(frame.TempVecArr);
            frame.TempVecArr.Free();
        }
        frame.Unlock();
    }
    ModelVectorArrayPending = false;
    TModelVectorFrame &frame = frames[size_t(n)];
    if (!DrawFlag || !frame.TryLock())
        return;
    try {
        if (MapVectorCount > 0 && !frame.VecArr.Empty()) {
            if (frame.ScalarOnly) {
                for (int32_t k = 0; k < MapVectorCount; ++k)
                    DrawModelVectorValueLabel(MapVectors[size_t(k)], FrameIndex);
            } else {
                TWindSource source;
                // Where no palette is found, DrawWindVector returns at once and no symbols appear.
                source.Palette = ModelPalette.Find(ModelVectorGrid().PaletteName);
                source.Value = ModelWindGridValue;
                source.KnotsPerUnit = 1; // model cells hold knots
                DrawWindVectorPasses(source, FrameIndex);
            }
        }
    } catch (...) {
        // Without this unlock, an exception while drawing would leave the frame locked and later
        // attempts to lock it would fail.
        frame.Unlock();
        throw;
    }
    frame.Unlock();
}

// ---------------------------------------------------------------------------------------------

namespace models {

const TMapColorPalette *TCachedPalette::Find(const std::string &Name) {
    const uint32_t generation = ColorPaletteGeneration.load();
    // The forget flag is tested first so that it is cleared whichever condition causes the lookup.
    // A name that finds no palette is remembered as well and not searched again until the name or
    // the generation changes, or Forget is called.
    if (forget_.exchange(false) || Name != name_ || generation != generation_) {
        name_ = Name;
        generation_ = generation;
        palette_ = Name.empty() ? nullptr : FindColorPalette(Name);
    }
    return palette_;
}

// The extra tenth carries the lattice past the right and bottom edges: spacing 180 is a step of 40
// pixels, so a width of 1920 gives 53 columns instead of 48. A spacing of zero or less gives no
// lattice and avoids the division.
void ScreenLatticeSize(int32_t Spacing, int32_t Width, int32_t Height, int32_t &Columns, int32_t &Rows) {
    const double s = Spacing / 4.5;
    Columns = s > 0 ? static_cast<int32_t>(std::nearbyint(Width / s * 1.1)) : 0;
    Rows = s > 0 ? static_cast<int32_t>(std::nearbyint(Height / s * 1.1)) : 0;
}

int32_t VectorFieldTargetWidth() {
    const int32_t w = VectorTargetWidth;
    return w >= 0 ? w : DrawTargetSize.Width;
}

int32_t VectorFieldTargetHeight() {
    const int32_t h = VectorTargetHeight;
    return h >= 0 ? h : DrawTargetSize.Height;
}

void ForgetRAP32KMProjection() {
    std::lock_guard lock(RAPTableLock);
    // The flag falls before the table is cleared, the reverse of the order in loading, and the
    // next LoadRAP32KMProjection reads the file again.
    RAP32KMProjectionLoaded = false;
    RAP32KMProjection = {};
}

// Besides freeing the textures and batches, this resets what was remembered about them, so the
// next RebuildVectorField with a device loads the sprite again and informs the panel anew.
void FreeVectorFieldResources() {
    VectorSpriteTexture.Free();
    SpriteFile.clear();
    SymbolBatch.Free();
    EdgeBatch.Free();
    ModelPalette.Forget();
    SyncedStyle = -1;
}

} // namespace models
