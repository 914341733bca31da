// The storm index: reading the tcvitals lines into TropicalSystems, the identifiers, categories and
// estimated present positions of the systems, and the tropical products' start-up registration.
#include "hazards/tropical_products.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "render/render_layers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

hazards::TSwappedArray<TTropicalSystem> TropicalSystems;
std::atomic<int32_t> TropicalSelectedSystemFilter{-1};
std::atomic<TDateTime> TropicalFrameTime{0};
std::atomic<bool> TropicalStormIndexBusy{false};

namespace hazards {

std::string_view ColumnText(std::string_view line, size_t first, size_t last) {
    if (first == 0 || first > line.size() || last < first)
        return {};
    return line.substr(first - 1, last - first + 1);
}

int32_t ColumnInt(std::string_view line, size_t first, size_t last) {
    if (first == 0 || last < first || last > line.size())
        throw core::EConvertError("'" + std::string(ColumnText(line, first, last)) + "' is not a valid integer value");
    return AnsiStrToInt(line.substr(first - 1, last - first + 1));
}

float ColumnCoordinate(std::string_view line, size_t first, size_t last, char negativeLetter) {
    const float value = static_cast<float>(ColumnInt(line, first, last)) / 10.0f;
    return line.size() > last && line[last] == negativeLetter ? -value : value;
}

} // namespace hazards

namespace {

using hazards::ColumnCoordinate;
using hazards::ColumnInt;

// Reports at least this far from now are left out.
constexpr int64_t StormIndexWindowMs = 18ll * 3600 * 1000;
constexpr size_t StormIndexMinLine = 69;
// Real tcvitals lines are 149 characters, their last field (the NW 33 m/s radius) ending in column
// 149: a line that reaches that column carries the twelve wind radii.
constexpr size_t StormIndexRadiiLine = 149;

// The report time of columns 20-32; 0 when a number does not convert or the date is impossible.
TDateTime StormIndexReportTime(std::string_view line) {
    try {
        TDateTime t = 0;
        if (core::TryEncodeDateTime(ColumnInt(line, 20, 23), ColumnInt(line, 24, 25), ColumnInt(line, 26, 27),
                                    ColumnInt(line, 29, 30), ColumnInt(line, 31, 32), 0, 0, t))
            return t;
    } catch (const core::EConvertError &) {
    }
    return 0;
}

// Columns of the wind radii (NE, SE, SW, NW) of the 15, 26 and 33 m/s fields.
constexpr size_t RadiusColumns[3][4] = {{75, 80, 85, 90}, {97, 102, 107, 112}, {131, 136, 141, 146}};

// Fills the system from an index line in the order of the columns; a field that does not convert
// ends the filling (core::EConvertError), leaving the fields before it.
void FillStormIndexSystem(std::string_view line, int32_t stormID, TDateTime report, TTropicalSystem &s) {
    s.NHC = line.substr(0, 3) == "NHC";
    s.StormID = static_cast<uint8_t>(stormID);
    s.Basin = line[7];
    s.StormName = std::string(hazards::ColumnText(line, 10, 18));
    s.ReportTime = report;
    s.Position.Y = ColumnCoordinate(line, 34, 36, 'S');
    s.Position.X = ColumnCoordinate(line, 39, 42, 'W');
    s.MotionDir = static_cast<int16_t>(ColumnInt(line, 45, 47));
    s.MotionSpeed = static_cast<int16_t>(ColumnInt(line, 49, 51));
    s.CentralPressure = static_cast<int16_t>(ColumnInt(line, 53, 56));
    s.MaxWind = static_cast<uint8_t>(ColumnInt(line, 68, 69));
    if (line.size() < StormIndexRadiiLine)
        return;
    for (size_t row = 0; row < 3; ++row)
        for (size_t q = 0; q < 4; ++q)
            s.WRadii[row][q] = static_cast<int16_t>(ColumnInt(line, RadiusColumns[row][q], RadiusColumns[row][q] + 3));
    for (auto &row : s.WRadii)
        for (int16_t &r : row)
            r = std::max<int16_t>(r, 0);
}

void ReadStormIndexLine(std::string_view line, TDateTime now, TTropicalSystemList &systems) {
    if (line.size() < StormIndexMinLine)
        return;
    const TDateTime report = StormIndexReportTime(line);
    if (std::llround(std::fabs(report - now) * core::MillisecondsPerDay) >= StormIndexWindowMs)
        return;
    int32_t stormID = 0;
    try {
        stormID = ColumnInt(line, 6, 7);
    } catch (const core::EConvertError &) {
        return;
    }
    const char basin = line[7];
    auto it = std::find_if(systems.begin(), systems.end(), [&](const TTropicalSystem &s) {
        return s.StormID == static_cast<uint8_t>(stormID) && s.Basin == basin;
    });
    // A later line of the same storm replaces the earlier one whole.
    TTropicalSystem &entry = it != systems.end() ? (*it = TTropicalSystem{}) : systems.emplace_back();
    try {
        FillStormIndexSystem(line, stormID, report, entry);
    } catch (const core::EConvertError &) {
        // The entry keeps the fields filled before the bad one.
    }
}

} // namespace

TStormIndexRead ReadStormIndexText(std::string_view text, TDateTime nowUTC) {
    TStormIndexRead read;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // The index is served with a line end after every line: a last line without one was cut
            // short in transfer, and its fields cannot be trusted.
            read.complete = false;
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ReadStormIndexLine(line, nowUTC, read.systems);
        start = end + 1;
    }
    return read;
}

std::string TropicalStormIndexFile() {
    return DataFolder + "Tropical/storm_index";
}

void ParseStormIndex() {
    if (TropicalStormIndexBusy.load())
        return;
    const std::string fileName = TropicalStormIndexFile();
    if (!IsFileUnlocked(fileName))
        return;
    std::string text;
    if (!core::ReadFileBytes(fileName, text))
        return;
    PublishStormIndex(ReadStormIndexText(text, core::ProductClock.NowUTC()).systems);
}

std::string TropicalStormKey(const TTropicalSystem &system) {
    char key[16];
    std::snprintf(key, sizeof key, "%02u%c%04d", static_cast<unsigned>(system.StormID), system.Basin,
                  core::DecodeDateTime(system.ReportTime).Year);
    return key;
}

std::string ATCFBasinCode(char basin) {
    switch (basin) {
    case 'L':
        return "al";
    case 'E':
        return "ep";
    case 'C':
        return "cp";
    case 'W':
        return "wp";
    case 'A': // Arabian Sea
    case 'B': // Bay of Bengal
        return "io";
    case 'S': // south Indian Ocean
    case 'P': // south Pacific
        return "sh";
    case 'Q':
        return "sl";
    default:
        return "xx";
    }
}

bool TropicalSystemHasNHCProducts(const TTropicalSystem &system) {
    return system.NHC && (system.Basin == 'L' || system.Basin == 'E' || system.Basin == 'C');
}

std::string ATCFStormID(const TTropicalSystem &system) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02u%04d", static_cast<unsigned>(system.StormID),
                  core::DecodeDateTime(system.ReportTime).Year);
    return ATCFBasinCode(system.Basin) + digits;
}

std::string ATCFStormID(int32_t index) {
    const auto systems = TropicalSystems.Snapshot();
    if (index < 0 || static_cast<size_t>(index) >= systems->size())
        return {};
    return ATCFStormID((*systems)[static_cast<size_t>(index)]);
}

bool TropicalSystemPassesFilter(int32_t index) {
    const int32_t filter = TropicalSelectedSystemFilter.load();
    return filter < 0 || filter == index;
}

int32_t TropicalCategoryIconOffset(float windMs) {
    const double mph = static_cast<double>(windMs) * 2.23694;
    constexpr double limits[] = {39, 74, 96, 111, 130, 157};
    int32_t offset = 0;
    for (double limit : limits)
        if (mph >= limit)
            offset += 16;
    return offset;
}

T2DFloatPointSingle EstimateTropicalSystemPosition(const TTropicalSystem &system, TDateTime t) {
    if (!Settings.tropicalExtrapolateCenters || system.MaxWind <= 20)
        return system.Position;
    const TTropicalSystemSupplementalData &d = system.SData;
    if (d.FPT && t <= d.FPTTime && d.FPTTime > system.ReportTime) {
        // Between the report and the first official forecast point.
        const double f = (t - system.ReportTime) / (d.FPTTime - system.ReportTime);
        return {static_cast<float>(system.Position.X + (d.cFPT.X - system.Position.X) * f),
                static_cast<float>(system.Position.Y + (d.cFPT.Y - system.Position.Y) * f)};
    }
    // Dead reckoning along the reported motion (tenths of m/s).
    const double km = std::fabs(t - system.ReportTime) * core::SecondsPerDay * system.MotionSpeed / 10.0 / 1000.0;
    T2DFloatPointSingle dest;
    GreatCircleDestination(system.Position, dest, static_cast<float>(km), static_cast<float>(system.MotionDir));
    return dest;
}

T2DFloatPointSingle EstimateTropicalSystemPosition(int32_t index, TDateTime t) {
    const auto systems = TropicalSystems.Snapshot();
    if (index < 0 || static_cast<size_t>(index) >= systems->size())
        return {};
    return EstimateTropicalSystemPosition((*systems)[static_cast<size_t>(index)], t);
}

bool AnyTropicalTrackLayerOn() {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    return p.tropicalSystemsOn || p.tropicalBestTrackOn || p.tropicalOfficialForecastOn ||
           p.tropicalNHCForecastConeOn || p.tropicalForecastModelsOn || p.tropicalWindRadiiOn ||
           p.tropicalForecastRadiiOn || p.tropicalReconDataOn || p.tropicalWatchesWarningsOn ||
           p.tropicalFormationProbsOn;
}

namespace hazards {

namespace {

constexpr int32_t ReconLayerId = 21;
void (*previousReconSlotRoutine)(int32_t) = nullptr;

void ReconLayer(int32_t probeTarget) {
    if (previousReconSlotRoutine)
        previousReconSlotRoutine(probeTarget);
    RenderReconObservations();
}

} // namespace

void InstallTropicalProducts(core::TProductHooks &hooks) {
    hooks.AnyTropicalTrackLayerOn = AnyTropicalTrackLayerOn;
    hooks.UpdateTropicalSystems = UpdateTropicalSystems;
    hooks.StartTropicalProductsLoader = StartTropicalProductsLoader;
    InstallTropicalLayers();
    ClearTropicalTrackBuffers();
    auto &slot = render::LayerRoutines.Draw[ReconLayerId];
    if (slot == &ReconLayer)
        return;
    previousReconSlotRoutine = slot;
    slot = &ReconLayer;
}

} // namespace hazards
