// ATCF deck lines: the fixed columns of one a-deck or b-deck line, the quadrant layout of its wind
// radii and the names of the development levels.
#include "hazards/tropical_products.h"

#include "render/render.h"

#include <mutex>
#include <unordered_map>

namespace {

using hazards::ColumnCoordinate;
using hazards::ColumnInt;
using hazards::ColumnText;

// Lines longer than this carry the radius of maximum wind and the gusts.
constexpr size_t ATCFShortLine = 117;

uint8_t ThresholdIndex(std::string_view text) {
    if (text == "34")
        return 1;
    if (text == "50")
        return 2;
    if (text == "64")
        return 3;
    return 0;
}

uint8_t QuadrantCode(std::string_view text) {
    constexpr std::string_view codes[] = {"NEQ", "SEQ", "SWQ", "NWQ", "NNQ", "EEQ", "SSQ", "WWQ"};
    for (uint8_t i = 0; i < 8; ++i)
        if (text == codes[i])
            return static_cast<uint8_t>(i + 1);
    return 0;
}

// An optional field: archive decks leave the pressure, the radii, the radius of maximum wind and
// the gusts blank where they were not analysed, and best tracks the minutes of a fix on the hour; a
// blank field is a missing value, 0.
int32_t OptionalInt(std::string_view line, size_t first, size_t last) {
    if (last <= line.size() && ColumnText(line, first, last).find_first_not_of(' ') == std::string_view::npos)
        return 0;
    return ColumnInt(line, first, last);
}

uint16_t Radius(std::string_view line, size_t first) {
    return static_cast<uint16_t>(OptionalInt(line, first, first + 3));
}

// Fills the record in the order of the columns; a field that does not convert ends the filling
// (core::EConvertError). Position, time and intensity must be there; the other numbers may be blank.
void FillATCFLine(std::string_view line, TATCFDataLine &r) {
    r.StormBasin = std::string(ColumnText(line, 1, 2));
    r.StormID = static_cast<uint8_t>(ColumnInt(line, 5, 6));
    const int year = ColumnInt(line, 9, 12), month = ColumnInt(line, 13, 14), day = ColumnInt(line, 15, 16),
              hour = ColumnInt(line, 17, 18);
    // A best-track fix between the synoptic hours (a landfall, a special advisory) gives its minutes in
    // columns 21-22, where the aids give their technique number.
    const int minute = ColumnText(line, 25, 28) == "BEST" ? OptionalInt(line, 21, 22) : 0;
    TDateTime t = 0;
    if (!core::TryEncodeDateTime(year, month, day, hour, minute, 0, 0, t))
        throw core::EConvertError("'" + std::string(ColumnText(line, 9, 18)) + "' is not a valid date and time");
    r.Timestamp = t;
    r.Technique = std::string(ColumnText(line, 25, 28));
    r.OFCL = r.Technique == "OFCL";
    r.GFSEnsemble = r.Technique.compare(0, 2, "AP") == 0;
    r.Position.Y = ColumnCoordinate(line, 36, 38, 'S');
    r.Position.X = ColumnCoordinate(line, 42, 45, 'W');
    LatLonToGlobe(r.ProjPosition, r.Position.X, r.Position.Y);
    r.Period = static_cast<int16_t>(OptionalInt(line, 31, 33));
    r.MaxWind = static_cast<uint8_t>(ColumnInt(line, 49, 51));
    r.MSLP = static_cast<uint16_t>(OptionalInt(line, 54, 57));
    r.DevelopmentLevel = std::string(ColumnText(line, 60, 61));
    r.RadiusIdx = ThresholdIndex(ColumnText(line, 65, 66));
    r.RadiusCode = QuadrantCode(ColumnText(line, 69, 71));
    r.Rad1 = Radius(line, 74);
    r.Rad2 = Radius(line, 80);
    r.Rad3 = Radius(line, 86);
    r.Rad4 = Radius(line, 92);
    if (line.size() > ATCFShortLine) {
        r.MaxWindRad = static_cast<uint16_t>(OptionalInt(line, 110, 112));
        r.MaxWindGust = static_cast<uint16_t>(OptionalInt(line, 115, 117));
    }
}

} // namespace

bool ParseATCFLine(std::string_view line, TATCFDataLine &record) {
    try {
        FillATCFLine(line, record);
        return true;
    } catch (const core::EConvertError &) {
        return false;
    }
}

std::array<uint16_t, 4> ATCFQuadrantRadii(const TATCFDataLine &line) {
    const uint16_t r1 = line.Rad1, r2 = line.Rad2, r3 = line.Rad3, r4 = line.Rad4;
    switch (line.RadiusCode) {
    case 1: // NEQ
        return {r1, r2, r3, r4};
    case 2: // SEQ
        return {r4, r1, r2, r3};
    case 3: // SWQ
        return {r3, r4, r1, r2};
    case 4: // NWQ
        return {r2, r3, r4, r1};
    case 5: // NNQ
        return {r1, r2, r2, r1};
    case 6: // EEQ
        return {r1, r1, r2, r2};
    case 7: // SSQ
        return {r2, r1, r1, r2};
    case 8: // WWQ
        return {r2, r2, r1, r1};
    default:
        return {r1, r1, r1, r1};
    }
}

namespace {

std::once_flag developmentLevelNamesBuilt;
std::unordered_map<std::string, std::string> DevelopmentLevelNames;

} // namespace

void InitDevelopmentLevelNames() {
    std::call_once(developmentLevelNamesBuilt, [] {
        DevelopmentLevelNames.reserve(20);
        DevelopmentLevelNames = {{"DB", "Disturbance"},
                                 {"TD", "Tropical depression"},
                                 {"TS", "Tropical storm"},
                                 {"TY", "Typhoon"},
                                 {"ST", "Super typhoon"},
                                 {"TC", "Tropical cyclone"},
                                 {"HU", "Hurricane"},
                                 {"SD", "Subtropical depression"},
                                 {"SS", "Subtropical storm"},
                                 {"EX", "Extratropical storm"},
                                 {"IN", "Inland"},
                                 {"DS", "Dissipating"},
                                 {"LO", "Low"},
                                 {"WV", "Tropical wave"},
                                 {"ET", "Extrapolated"}};
    });
}

std::string DevelopmentLevelName(std::string_view code) {
    InitDevelopmentLevelNames();
    const auto it = DevelopmentLevelNames.find(std::string(code));
    return it == DevelopmentLevelNames.end() ? std::string() : it->second;
}
