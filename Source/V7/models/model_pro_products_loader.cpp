// The model product loader: a command's GRIB2 fields decoded by the decoder program into float
// grids, and the grids turned into the hour's frame (value textures, or packed vector cells).
#include "models/model_pro_products.h"

#include "core/globals_files.h"
#include "core/globals_process.h"
#include "core/settings.h"
#include "models/vectorfield.h"
#include "platform/os/thread_pool.h"
#include "render/render.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

TSemaphore ModelLoadSemaphore(1, 1);
std::vector<TModelDataFrame> ModelDataFrames;
std::shared_mutex ModelDataFramesLock;
std::array<std::atomic<bool>, 2> ModelFillPaletteReloadRequested{};
std::atomic<bool> ModelContourPaletteRebuildRequested{false};
std::array<core::TShared<float>, 4> ModelPTypeShaderParams{};

namespace {

constexpr double KnotsPerMetrePerSecond = 1.9438;

bool Contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

std::string WithExtension(const std::string &file, const char *extension) {
    return fs::path(file).replace_extension(extension).string();
}

// The frames of the command's model and hour, under the caller's lock; none when the table no
// longer has them.
TModelDataFrame *FrameOf(const TModelDataLoadCommand &c) {
    if (c.ModelIdx >= ModelDataFrames.size())
        return nullptr;
    TModelDataFrame &f = ModelDataFrames[c.ModelIdx];
    return c.ModelHourIdx < f.Frames.size() ? &f : nullptr;
}

// Puts the textures into the hour's slots and records the product loaded there, its run and its value
// range, in one step so the renderer never sees the index of one product with the texture of another.
void PublishFill(const TModelDataLoadCommand &c, TDirect3DManagedTexture &values, int valueSlot,
                 TDirect3DManagedTexture *ptype, const TModelValueRange &range) {
    std::unique_lock lock(ModelDataFramesLock);
    TModelDataFrame *f = FrameOf(c);
    if (!f)
        return;
    auto &hour = f->Frames[c.ModelHourIdx];
    std::swap(hour[size_t(valueSlot)], values);
    if (ptype)
        std::swap(hour[mftFillPType], *ptype);
    if (c.TypeIdx == ModelSlotFill)
        f->PTypeActive[0] = ptype != nullptr;
    f->ProductRuns[c.TypeIdx][c.ModelHourIdx] = c.RunHour;
    f->ProductIndices[c.TypeIdx][c.ModelHourIdx] = c.ModelProduct;
    if (c.ModelHourIdx < f->ValueRanges[c.TypeIdx].size())
        f->ValueRanges[c.TypeIdx][c.ModelHourIdx] = range;
}

// The hour holds nothing of the command's slot: no product, no run.
void MarkHourUnloaded(const TModelDataLoadCommand &c) {
    std::shared_lock lock(ModelDataFramesLock);
    if (TModelDataFrame *f = FrameOf(c)) {
        f->ProductIndices[c.TypeIdx][c.ModelHourIdx] = -1;
        f->ProductRuns[c.TypeIdx][c.ModelHourIdx] = 0;
    }
}

uint8_t UnitByte(float v) {
    if (!(v > 0))
        return 0;
    return static_cast<uint8_t>(std::min(255.0, std::nearbyint(double(v) * 255.0)));
}

// The level of a "HGT:" ... "mb" product: the text without "HGT:", "mb" and blanks, as a whole number.
bool HeightLevel(std::string text, int &level) {
    for (const char *part : {"HGT:", "mb", " "})
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part))
            text.erase(at, std::strlen(part));
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    level = std::stoi(text);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Semaphore

TSemaphore::TSemaphore(int32_t InitialCount, int32_t MaximumCount) : maximum_(MaximumCount) {
    if (sem_init(&handle_, 0, static_cast<unsigned>(std::max(0, InitialCount))) != 0)
        throw std::system_error(errno, std::generic_category(), "semaphore");
}

TSemaphore::~TSemaphore() {
    sem_destroy(&handle_);
}

void TSemaphore::Acquire() {
    while (sem_wait(&handle_) != 0)
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "semaphore wait");
}

int32_t TSemaphore::Release(int32_t Count) {
    std::lock_guard lock(releaseLock_);
    int value = 0;
    sem_getvalue(&handle_, &value);
    if (Count < 1 || value + Count > maximum_)
        throw std::system_error(EOVERFLOW, std::generic_category(), "semaphore release");
    for (int32_t k = 0; k < Count; ++k)
        sem_post(&handle_);
    return value;
}

void TSemaphore::Release() {
    Release(1);
}

// ---------------------------------------------------------------------------------------------
// Frames

uint16_t TModelVectorCells::At(int32_t Column, int32_t Row) const {
    if (Column < 0 || Row < 0 || Column >= Columns || Row >= Rows || Cells.empty())
        return 0;
    return Cells[size_t(Row) * size_t(Columns) + size_t(Column)];
}

void TModelVectorCells::Free() {
    Columns = Rows = 0;
    std::vector<uint16_t>().swap(Cells);
}

void TModelDataFrame::PerformClear() {
    if (!ClearFlag.exchange(false))
        return;
    for (auto &hour : Frames)
        for (TDirect3DManagedTexture &t : hour)
            t.Free();
    // With the fields gone no hour holds a product: one chosen again is loaded again.
    for (auto &list : ProductIndices)
        for (auto &index : list)
            index = -1;
    for (auto &list : ProductRuns)
        for (auto &run : list)
            run = 0;
    for (auto &list : ValueRanges)
        std::fill(list.begin(), list.end(), TModelValueRange{});
    bool held = false;
    for (TModelVectorFrame &v : VecFrames) {
        if (!v.TryLock()) {
            held = true;
            continue;
        }
        v.VecArr.Free();
        v.TempVecArr.Free();
        v.ModelWindArrReload = false;
        v.Unlock();
    }
    if (held)
        ClearFlag = true;
}

void SizeModelDataFrames() {
    std::vector<size_t> hours;
    {
        std::shared_lock lock(ModelConfigurationsLock);
        for (const TModelConfiguration &m : ModelConfigurations)
            hours.push_back(m.Hours.size());
    }
    std::vector<TModelDataFrame> frames(hours.size());
    for (size_t m = 0; m < hours.size(); ++m) {
        TModelDataFrame &f = frames[m];
        f.Frames.resize(hours[m]);
        f.VecFrames = std::vector<TModelVectorFrame>(hours[m]);
        for (auto &list : f.ProductIndices)
            list.assign(hours[m], core::TShared<int32_t>(-1));
        for (auto &list : f.ProductRuns)
            list.assign(hours[m], core::TShared<TDateTime>(0));
        for (auto &list : f.ValueRanges)
            list.assign(hours[m], TModelValueRange{});
    }
    {
        std::unique_lock lock(ModelDataFramesLock);
        ModelDataFrames.swap(frames);
        ModelVectorFieldLoaded = false;
    }
    // The old frames go here, outside the lock; their textures are released on the rendering thread.
}

void PerformModelFrameClears() {
    bool any = false;
    {
        std::shared_lock lock(ModelDataFramesLock);
        for (const TModelDataFrame &f : ModelDataFrames)
            any = any || f.ClearFlag.load();
    }
    if (any) {
        std::unique_lock lock(ModelDataFramesLock);
        for (TModelDataFrame &f : ModelDataFrames)
            f.PerformClear();
    }
    ModelLoop.Reselect = true;
}

// ---------------------------------------------------------------------------------------------
// Decoding

namespace models {

std::string FieldParameterName(const std::string &FieldText) {
    // ":UGRD:10 m above ground:", ", UGRD:10 m above ground:" (the decoder's inventory) or "HGT:500 mb".
    const size_t first = FieldText.find_first_not_of(":@, ");
    if (first == std::string::npos)
        return {};
    const size_t colon = FieldText.find(':', first);
    return core::TrimBlanks(FieldText.substr(first, colon == std::string::npos ? std::string::npos : colon - first));
}

std::vector<TDecodedGridIndex> ReadDecodedGridIndex(const std::string &Text) {
    // "grid 1: message 1.1, VGRD, 10-HTGL, 93 x 65, byte 24180, winds grid"
    std::vector<TDecodedGridIndex> grids;
    std::istringstream lines(Text);
    std::string line;
    while (std::getline(lines, line)) {
        const TExplodeArray items = Explode(", ", line);
        if (items.size() < 2 || line.rfind("grid ", 0) != 0)
            continue;
        TDecodedGridIndex g;
        g.Parameter = core::TrimBlanks(items[1]);
        g.GridRelativeWinds = core::TrimBlanks(items.back()) == "winds grid";
        grids.push_back(g);
    }
    return grids;
}

std::vector<TDecodedGridPlace> ReadDecodedGridPlaces(const std::string &Text, uint64_t DatBytes, std::string &Damage) {
    std::vector<TDecodedGridPlace> grids;
    Damage.clear();
    std::istringstream lines(Text);
    std::string line;
    uint64_t next = 0;
    const bool endsWithLine = !Text.empty() && Text.back() == '\n';
    size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const TExplodeArray items = Explode(", ", line);
        TDecodedGridPlace g;
        char tail = 0;
        unsigned long long byte = 0;
        long long nx = 0, ny = 0;
        const bool whole = items.size() == 6 && line.rfind("grid ", 0) == 0 &&
                           items[0].find(": message ") != std::string::npos &&
                           std::sscanf(items[3].c_str(), "%lld x %lld%c", &nx, &ny, &tail) == 2 &&
                           std::sscanf(items[4].c_str(), "byte %llu%c", &byte, &tail) == 1 && nx > 0 && ny > 0 &&
                           (items[5] == "winds grid" || items[5] == "winds earth") && (endsWithLine || !lines.eof());
        if (!whole) {
            Damage = "index line " + std::to_string(number) + " is not a whole grid line";
            return grids;
        }
        g.Message = items[0].substr(items[0].find(": message ") + 10);
        g.Parameter = items[1];
        g.Level = items[2];
        g.Nx = nx;
        g.Ny = ny;
        g.Byte = byte;
        g.GridRelativeWinds = items[5] == "winds grid";
        if (g.Byte != next) {
            Damage = "grid " + std::to_string(grids.size()) + " starts at byte " + std::to_string(g.Byte) +
                     ", the grids before it end at " + std::to_string(next);
            return grids;
        }
        next += uint64_t(nx) * uint64_t(ny) * 4;
        grids.push_back(g);
    }
    if (grids.empty())
        Damage = "the index lists no grid";
    else if (next != DatBytes)
        Damage = "the grids take " + std::to_string(next) + " bytes, the .dat file holds " + std::to_string(DatBytes);
    return grids;
}

} // namespace models

bool DecodeModelField(const TModelDataLoadCommand &Command, const std::vector<std::string> &Fields, size_t Field,
                      int32_t Nx, int32_t Ny, TModelGrids &Grids, bool &GridRelative) {
    GridRelative = false;
    const std::string file = Command.GetFileName(static_cast<int>(Field), true, true);
    if (Field >= Fields.size() || Field >= Grids.size() || !IsFileUnlocked(file))
        return false;
    const std::string dat = WithExtension(file, ".dat");
    const std::string ind = WithExtension(file, ".ind");
    std::error_code ec;
    fs::remove(dat, ec); // a decode that fails leaves none; an old one must not stand for it
    RunHiddenProcessAndWait(DegribCommandLine({file, "-Data", "-out", dat, "-Index", ind, "-msg", "0"}));
    std::string bytes, index;
    const bool read = core::ReadFileBytes(dat, bytes) && core::ReadFileBytes(ind, index);
    fs::remove(dat, ec);
    fs::remove(ind, ec);
    const size_t gridBytes = size_t(Nx) * size_t(Ny) * 4;
    const std::vector<models::TDecodedGridIndex> grids = models::ReadDecodedGridIndex(index);
    // Only whole grids of this size: a grid of another model, or a cut one, is no grid of this.
    if (!read || gridBytes == 0 || grids.empty() || bytes.size() != grids.size() * gridBytes)
        return false;
    // A message may carry several fields (the two wind components): the field's own grid is the
    // one of its parameter, else the first.
    const std::string parameter = models::FieldParameterName(Fields[Field]);
    size_t chosen = 0;
    for (size_t k = 0; k < grids.size(); ++k)
        if (grids[k].Parameter == parameter) {
            chosen = k;
            break;
        }
    GridRelative = grids[chosen].GridRelativeWinds;
    std::vector<float> &grid = Grids[Field];
    grid.resize(size_t(Nx) * size_t(Ny));
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the decoder writes little-endian floats");
    std::memcpy(grid.data(), bytes.data() + chosen * gridBytes, gridBytes);
    return true;
}

bool AnyModelValue(const std::vector<float> &Grid) {
    return std::any_of(Grid.begin(), Grid.end(), [](float v) { return !IsModelMissingValue(v); });
}

std::vector<float> ModelFillValues(const TModelDataLoadCommand &Command, const TModelGrids &Grids) {
    if (Grids.empty())
        return {};
    constexpr float NoValue = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = Grids[0];
    const std::string &f = Command.GRIBFields;
    if (Contains(f, "GRD") && Grids.size() >= 2 && Grids[1].size() == values.size()) {
        for (size_t k = 0; k < values.size(); ++k) {
            const float u = Grids[0][k], v = Grids[1][k];
            values[k] = IsModelMissingValue(u) || IsModelMissingValue(v)
                            ? NoValue
                            : static_cast<float>(std::sqrt(double(u) * u + double(v) * v) * KnotsPerMetrePerSecond);
        }
    }
    const bool scaled = Contains(f, "var139");
    for (float &v : values)
        v = IsModelMissingValue(v) ? NoValue : scaled ? v / 1000.0f : v;
    return values;
}

TModelValueRange ModelValueRangeOf(const std::vector<float> &Values) {
    TModelValueRange r;
    for (const float v : Values) {
        if (IsModelMissingValue(v))
            continue;
        r.Low = r.Valued ? std::min(r.Low, v) : v;
        r.High = r.Valued ? std::max(r.High, v) : v;
        r.Valued = true;
    }
    return r;
}

bool ModelContourRange(const std::string &GRIBFields, bool &MSLP, float &Low, float &High) {
    if (Contains(GRIBFields, "MSL")) {
        MSLP = true;
        Low = 90000;
        High = 107000;
        return true;
    }
    int level = 0;
    if (!Contains(GRIBFields, "HGT:") || !Contains(GRIBFields, "mb") || !HeightLevel(GRIBFields, level))
        return false;
    MSLP = false;
    struct Row {
        int level;
        float low, high;
    };
    static const Row rows[] = {{1000, -700, 700},   {950, -300, 1200},   {900, 100, 1500},    {850, 600, 2000},
                               {800, 1000, 2300},   {750, 1400, 2900},   {700, 1900, 3500},   {650, 2500, 4100},
                               {600, 3000, 4900},   {550, 3650, 5400},   {500, 4150, 6200},   {450, 4900, 7100},
                               {400, 5500, 7900},   {350, 6500, 8900},   {300, 7300, 10400},  {250, 8500, 11400},
                               {200, 10000, 12900}, {150, 12000, 14500}, {100, 14000, 17000}, {0, 15000, 40000}};
    for (const Row &r : rows) {
        if (level >= r.level) {
            Low = r.low;
            High = r.high;
            break;
        }
    }
    return true;
}

uint16_t EncodeModelVectorCell(float U, float V, bool Scalar) {
    if (IsModelMissingValue(U) || (!Scalar && IsModelMissingValue(V)))
        return 0;
    if (Scalar)
        return static_cast<uint16_t>(std::clamp(std::nearbyint(double(U) + 16384.0), 1.0, 65535.0));
    const double u = U, v = V;
    constexpr double Degrees = 57.29577951308232;
    double direction = 0;
    if (v > 0)
        direction = std::atan(u / v) * Degrees + 180;
    else if (v < 0 && u > 0)
        direction = std::atan(u / v) * Degrees + 360;
    else if (v < 0)
        direction = std::atan(u / v) * Degrees;
    else
        direction = u > 0 ? 270 : 90;
    const double speed = std::sqrt(u * u + v * v) * KnotsPerMetrePerSecond;
    if (speed > 180)
        return 0;
    // 359.5 and above round to 360, which is north again.
    const int degrees = static_cast<int>(std::nearbyint(direction)) % 360;
    return static_cast<uint16_t>(std::nearbyint(speed) * 360 + degrees);
}

namespace models {

std::array<std::array<double, ModelProjectionSide>, ModelProjectionSide>
GridNorthTurns(const TModelProjectionTable &Table) {
    // At each node, the way the grid's rows go (column fixed, row growing), taken over the rows on
    // both sides: its bearing from true north on the sphere.
    std::array<std::array<double, ModelProjectionSide>, ModelProjectionSide> turns{};
    constexpr double Radians = 0.017453292519943295;
    for (int r = 0; r < ModelProjectionSide; ++r) {
        const int below = std::max(0, r - 1), above = std::min(ModelProjectionSide - 1, r + 1);
        for (int c = 0; c < ModelProjectionSide; ++c) {
            const T2DFloatPoint &a = Table[size_t(below)][size_t(c)], &b = Table[size_t(above)][size_t(c)];
            const double east = std::remainder(b.X - a.X, 360.0) * std::cos(Table[size_t(r)][size_t(c)].Y * Radians);
            turns[size_t(r)][size_t(c)] = std::atan2(east, b.Y - a.Y);
        }
    }
    return turns;
}

void RotateGridRelativeWinds(std::vector<float> &U, std::vector<float> &V, int32_t Nx, int32_t Ny,
                             const TModelProjectionTable &Table) {
    if (Nx < 2 || Ny < 2 || U.size() < size_t(Nx) * size_t(Ny) || V.size() < U.size())
        return;
    const auto turns = GridNorthTurns(Table);
    // The turn between the nodes around a grid point, blended as a direction (its sine and cosine).
    auto turnAt = [&turns](double r, double c) {
        const int r0 = std::min(ModelProjectionSide - 2, static_cast<int>(r));
        const int c0 = std::min(ModelProjectionSide - 2, static_cast<int>(c));
        const double fr = r - r0, fc = c - c0;
        double s = 0, k = 0;
        for (int dr = 0; dr < 2; ++dr)
            for (int dc = 0; dc < 2; ++dc) {
                const double w = (dr ? fr : 1 - fr) * (dc ? fc : 1 - fc);
                const double t = turns[size_t(r0 + dr)][size_t(c0 + dc)];
                s += w * std::sin(t);
                k += w * std::cos(t);
            }
        return std::atan2(s, k);
    };
    for (int32_t j = 0; j < Ny; ++j) {
        const double r = j * 63.0 / (Ny - 1);
        for (int32_t i = 0; i < Nx; ++i) {
            const size_t k = size_t(j) * size_t(Nx) + size_t(i);
            if (IsModelMissingValue(U[k]) || IsModelMissingValue(V[k]))
                continue;
            // The grid's y axis lies the turn clockwise of north, its x axis a quarter turn further.
            const double t = turnAt(r, i * 63.0 / (Nx - 1)), c = std::cos(t), s = std::sin(t);
            const double u = U[k], v = V[k];
            U[k] = static_cast<float>(u * c + v * s);
            V[k] = static_cast<float>(v * c - u * s);
        }
    }
}

} // namespace models

// ---------------------------------------------------------------------------------------------
// Frames from grids

void BuildModelFillFrame(const TModelDataLoadCommand &Command, const TModelGrids &Grids, int32_t Nx, int32_t Ny) {
    const uint8_t slot = Command.TypeIdx;
    if (Grids.empty() || slot == ModelSlotVector || slot >= ModelSlotCount)
        return;
    const size_t points = size_t(Nx) * size_t(Ny);
    // A grid round the globe carries its first column again after its last (the patch maps it there).
    const bool wraps = ModelGridWrapsGlobe(Command.ModelIdx);
    const int32_t columns = wraps ? Nx + 1 : Nx;
    TDirect3DManagedTexture ptype;
    bool typed = false;
    if (slot == ModelSlotFill && Contains(Command.GRIBFields, "REFC") && Grids.size() > 4) {
        // Precipitation type beside the reflectivity, as every typing image holds it: inside, frozen
        // share (categorical snow), sub-freezing factor (categorical freezing rain: liquid and below
        // freezing) and ice pellets; rain is what is neither frozen nor freezing.
        std::vector<uint8_t> rgba(points * 4);
        for (size_t k = 0; k < points; ++k) {
            rgba[k * 4] = 255;
            rgba[k * 4 + 1] = UnitByte(Grids[2][k]);
            rgba[k * 4 + 2] = UnitByte(Grids[3][k]);
            rgba[k * 4 + 3] = UnitByte(Grids[4][k]);
        }
        if (wraps)
            rgba = WithWrapColumn(rgba, Nx, Ny, 4);
        CreateTextureFromPixels(&ptype, rgba.data(), columns, Ny, 4);
        typed = true;
        for (size_t k = 0; k < ModelPTypeShaderParams.size(); ++k)
            ModelPTypeShaderParams[k] = k < 2 ? 0.0f : 1.0f;
    }
    // With the typing texture grid 0 is shown as it is (no wind speed of two components).
    std::vector<float> values = ModelFillValues(Command, typed ? TModelGrids{Grids[0]} : Grids);
    const TModelValueRange range = ModelValueRangeOf(values);
    if (wraps)
        values = WithWrapColumn(values, Nx, Ny);
    TDirect3DManagedTexture texture;
    CreateTextureFromPixels(&texture, values.data(), columns, Ny, -4);
    const int valueSlot = slot == ModelSlotFill ? mftFill : slot == ModelSlotContour ? mftContour : mftFill2;
    PublishFill(Command, texture, valueSlot, typed ? &ptype : nullptr, range);
    core::CallHook(core::ProductHooks.ScheduleProbeRelease);
    if (slot != ModelSlotContour) {
        ModelFillPaletteReloadRequested[slot == ModelSlotFill2 ? 1 : 0] = true;
        return;
    }
    bool mslp = false;
    float low = 0, high = 0;
    if (ModelContourRange(Command.GRIBFields, mslp, low, high)) {
        std::shared_lock lock(ModelDataFramesLock);
        if (TModelDataFrame *f = FrameOf(Command)) {
            f->ContourMSLP = mslp;
            f->ContourLow = low;
            f->ContourHigh = high;
        }
    }
    ModelContourPaletteRebuildRequested = true;
}

void BuildModelVectorFrame(const TModelDataLoadCommand &Command, const TModelGrids &Grids, int32_t Nx, int32_t Ny,
                           bool GridRelative) {
    if (Grids.empty())
        return;
    // Where the vectors go: the model's projection table, or the screen lattice of a global grid.
    TModelVectorGrid grid;
    grid.Nx = Nx;
    grid.Ny = Ny;
    {
        std::shared_lock lock(ModelConfigurationsLock);
        if (Command.ModelIdx >= ModelConfigurations.size())
            return;
        const TModelConfiguration &m = ModelConfigurations[Command.ModelIdx];
        const bool custom = size_t(Command.ModelIdx) + 1 == ModelConfigurations.size();
        if (!custom) {
            grid.Global = m.ProjFile == "GFS";
            if (!grid.Global)
                ReadModelProjectionTable(grid.Table, m.ProjFilePath);
        } else {
            grid.Global = CustomGribMeta.equirectangular;
            if (!grid.Global) {
                ReadModelProjectionTable(grid.Table, CustomGribMeta.projection);
            } else {
                // The decoded rows run from the south, the columns east from the first one.
                const TGribMeta &g = CustomGribMeta;
                grid.West = g.gridLon1;
                grid.South = std::min(g.lat1, g.lat2);
                grid.DLon = g.dxyExact ? 0.0 : std::fabs(g.dx);
                grid.DLat = Ny > 1 ? std::fabs(g.lat1 - g.lat2) / (Ny - 1) : 0.0;
            }
        }
        if (Command.ModelProduct < m.Products.size())
            grid.PaletteName = m.Products[Command.ModelProduct].ColorPal;
    }

    const bool scalar = Grids.size() < 2;
    std::vector<float> u = Grids[0];
    std::vector<float> v = scalar ? Grids[0] : Grids[1];
    // Components along a projected grid's own axes turn to east and north first; on a latitude/
    // longitude grid the axes are east and north already.
    if (!scalar && GridRelative && !grid.Global)
        models::RotateGridRelativeWinds(u, v, Nx, Ny, grid.Table);
    TModelVectorCells cells;
    cells.Columns = Nx;
    cells.Rows = Ny;
    cells.Cells.resize(size_t(Nx) * size_t(Ny));
    for (size_t k = 0; k < cells.Cells.size() && k < u.size() && k < v.size(); ++k)
        cells.Cells[k] = EncodeModelVectorCell(u[k], v[k], scalar);

    // The renderer draws the hour while it holds the frame's lock; the cells go in when it is free.
    for (;;) {
        {
            std::shared_lock lock(ModelDataFramesLock);
            TModelDataFrame *f = FrameOf(Command);
            if (!f)
                return;
            TModelVectorFrame &frame = f->VecFrames[Command.ModelHourIdx];
            if (frame.TryLock()) {
                frame.ScalarOnly = scalar;
                frame.TempVecArr = std::move(cells);
                f->ProductRuns[ModelSlotVector][Command.ModelHourIdx] = Command.RunHour;
                f->ProductIndices[ModelSlotVector][Command.ModelHourIdx] = Command.ModelProduct;
                SetModelVectorGrid(grid);
                ModelVectorFieldLoaded = true;
                ModelVectorArrayPending = true;
                frame.ModelWindArrReload = true;
                frame.Unlock();
                break;
            }
        }
        if (ApplicationClosing)
            return;
        core::ProductClock.Sleep(1);
    }
    VectorFieldRebuildRequested = true;
}

// ---------------------------------------------------------------------------------------------
// The loader

void TModelDataProductLoader::Execute() {
    platform::os::SetCurrentThreadName("ModelProductLoader");
    workingFlag = true;
    do {
        repeatFlag = false;
        ModelLoadSemaphore.Acquire();
        try {
            Load();
        } catch (const std::exception &e) {
            AddModelStatusText(std::string("Error: product load failed: ") + e.what());
        }
        ModelLoadSemaphore.Release();
        for (uint32_t waited = 0; !repeatFlag && !ApplicationClosing && waited <= 4000; waited += 20)
            core::ProductClock.Sleep(20);
    } while (repeatFlag && !ApplicationClosing);
    workingFlag = false;
}

void TModelDataProductLoader::Load() {
    const int slot = IngestPrIdx;
    const TModelDataLoadCommand command = IngestCommand;
    if (slot < 0 || slot >= ModelSlotCount || command.TypeIdx != slot)
        return;
    const std::vector<std::string> fields = models::SplitGRIBFields(command.GRIBFields);
    if (fields.empty())
        return;
    AddModelStatusText("Starting product load (" + models::SlotHourText(command) + ")...");
    int32_t nx = 0, ny = 0;
    {
        std::shared_lock lock(ModelConfigurationsLock);
        if (command.ModelIdx >= ModelConfigurations.size())
            return;
        if (size_t(command.ModelIdx) + 1 < ModelConfigurations.size()) {
            nx = ModelConfigurations[command.ModelIdx].Dims[0];
            ny = ModelConfigurations[command.ModelIdx].Dims[1];
        } else {
            nx = CustomGribMeta.nx;
            ny = CustomGribMeta.ny;
        }
    }
    TModelGrids grids(fields.size());
    bool gridRelative = false;
    std::string failed;
    for (size_t i = 0; i < fields.size() && nx > 0 && ny > 0; ++i) {
        bool relative = false;
        if (!DecodeModelField(command, fields, i, nx, ny, grids, relative))
            failed += (failed.empty() ? "" : "; ") + fields[i];
        gridRelative = gridRelative || relative;
    }
    if (nx <= 0 || ny <= 0)
        failed = command.GRIBFields;
    if (!failed.empty()) {
        // No grid is made up for a field that is not there: the hour stays unloaded, and the next
        // download pass fetches it again.
        AddModelStatusText("Error: no data for " + failed + " (" + models::SlotHourText(command) +
                           "); hour not loaded.");
        MarkHourUnloaded(command);
        ForgetModelLastCommand(slot, command);
        RefreshModelShownLine();
        return;
    }
    if (!AnyModelValue(grids[0])) {
        // The field's bitmap leaves every point without a value: nothing to draw. The same run gives the
        // same field, so the hour is not fetched again until the run, hour or product changes.
        std::string names;
        for (const std::string &field : fields)
            names += (names.empty() ? "" : "; ") + field;
        AddModelStatusText("Error: every point of " + names + " is missing (" + models::SlotHourText(command) +
                           "); hour not loaded.");
        MarkHourUnloaded(command);
        RefreshModelShownLine();
        return;
    }
    if (slot == ModelSlotVector) {
        BuildModelVectorFrame(command, grids, nx, ny, gridRelative);
    } else {
        BuildModelFillFrame(command, grids, nx, ny);
        SetModelRasterProjection(command.ModelIdx);
    }
    {
        // Only the model being loaded keeps frames.
        std::shared_lock lock(ModelDataFramesLock);
        for (size_t m = 0; m < ModelDataFrames.size(); ++m)
            if (m != command.ModelIdx)
                ModelDataFrames[m].ClearAll();
    }
    NoteModelFieldShown(command);
    AddModelStatusText("Finished product load (" + models::SlotHourText(command) + ").");
}
