// Reconnaissance observations: the hurricane hunters' high-density observation bulletin (an
// observation every 30 seconds: position, flight-level pressure and height, temperature, dew point,
// wind, the SFMR's peak surface wind and rain rate), drawn as dots with a rollover text.
#include "hazards/tropical_products.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

hazards::TSwappedArray<THDOBRecord> HDOBRecords;

namespace {

using hazards::ColumnInt;

// Observation lines end at the rain rate; a shorter line (the bulletin's closing line) ends them.
constexpr size_t HDOBMinLine = 64;
// The second line carries the flight date in columns 40-47.
constexpr size_t HDOBDateLineMin = 47;
// The fields' missing-value text and its numeric stand-in.
constexpr std::string_view MissingField = "///";
constexpr int16_t MissingValue = 999;

// The dots: the whole point icon tinted violet; the cursor picks one within a centred 8 x 8 box.
constexpr uint8_t ReconRed = 137, ReconGreen = 0, ReconBlue = 255;
const TFloatRect ReconHoverBox{0, 0, 8, 8};
// The map fonts draw this code as the degree sign.
constexpr char MapDegreeSign = 127;
constexpr double KnotsToMph = 1.15077945;

bool ReadLine(std::istream &in, std::string &line) {
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Every "///" becomes "999", left to right ("////" becomes "999/", which no longer converts).
void ReplaceMissingFields(std::string &line) {
    for (size_t at = line.find(MissingField); at != std::string::npos; at = line.find(MissingField, at + 3))
        line.replace(at, MissingField.size(), "999");
}

float DegreesMinutes(std::string_view line, size_t degFirst, size_t degLast, char negativeLetter) {
    const float value = static_cast<float>(ColumnInt(line, degFirst, degLast)) +
                        static_cast<float>(ColumnInt(line, degLast + 1, degLast + 2)) / 60.0f;
    return line.size() > degLast + 2 && line[degLast + 2] == negativeLetter ? -value : value;
}

// A signed temperature field (air temperature 37-40, dew point 42-45) reads "////" when the sensor
// gave nothing: the observation stays with that value missing. True when the field was so; it is
// then made readable.
bool TakeMissingTemperature(std::string &line, size_t first) {
    if (hazards::ColumnText(line, first, first + 3) != "////")
        return false;
    line.replace(first - 1, 4, "+000");
    return true;
}

// One observation line as received; False when a field does not convert or the time of day is
// impossible.
bool ReadHDOBObservation(std::string line, TDateTime date, THDOBRecord &r) {
    const bool noTemp = TakeMissingTemperature(line, 37), noDew = TakeMissingTemperature(line, 42);
    ReplaceMissingFields(line);
    try {
        const int32_t h = ColumnInt(line, 1, 2), m = ColumnInt(line, 3, 4), s = ColumnInt(line, 5, 6);
        if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
            return false;
        r.Timestamp = date + (h * 3600.0 + m * 60.0 + s) / core::SecondsPerDay;
        r.Position.Y = DegreesMinutes(line, 8, 9, 'S');
        r.Position.X = DegreesMinutes(line, 14, 16, 'W');
        r.AircraftPressure = static_cast<int16_t>(ColumnInt(line, 21, 24));
        r.AircraftHeight = static_cast<int16_t>(ColumnInt(line, 26, 30));
        r.AirTemp = static_cast<int16_t>(ColumnInt(line, 37, 40));
        r.DewPT = static_cast<int16_t>(ColumnInt(line, 42, 45));
        r.WindDir = static_cast<int16_t>(ColumnInt(line, 47, 49));
        r.WindSpeed = static_cast<int16_t>(ColumnInt(line, 50, 52));
        r.Max10sSurfaceWind = static_cast<int16_t>(ColumnInt(line, 58, 60));
        r.SFMRRainRate = static_cast<int16_t>(ColumnInt(line, 62, 64));
        if (noTemp)
            r.AirTemp = HDOBMissingTemperature;
        if (noDew)
            r.DewPT = HDOBMissingTemperature;
        return true;
    } catch (const core::EConvertError &) {
        return false;
    }
}

// A line of the bulletin's preamble: nothing but digits, blanks and control characters.
bool IsPreambleLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || c == ' ' || (c >= '0' && c <= '9');
    });
}

std::string Fahrenheit(int16_t tenthsCelsius) {
    return render::FormatFloat("0", tenthsCelsius / 10.0 * 1.8 + 32) + MapDegreeSign + "F";
}

std::string Mph(int16_t knots) {
    return render::FormatFloat("0", knots * KnotsToMph) + "mph";
}

TDirect3DSprite ReconSprites; // rendering thread only

} // namespace

THDOBRead ReadHDOBText(std::string_view text) {
    THDOBRead read;
    std::istringstream in{std::string(text)};
    std::string line;
    // The bulletin as received may begin with its sequence number ("244", "000"), blank lines and
    // transmission control characters; the WMO heading follows, then the line with the flight date.
    bool heading = false;
    while (in && ReadLine(in, line))
        if (!IsPreambleLine(line)) {
            heading = true;
            break;
        }
    if (!heading || !ReadLine(in, line) || line.size() < HDOBDateLineMin)
        return read;
    TDateTime date = 0;
    try {
        // An unreadable date counts like a short date line: the previous observations stay.
        if (!core::TryEncodeDateTime(ColumnInt(line, 40, 43), ColumnInt(line, 44, 45), ColumnInt(line, 46, 47), 0, 0, 0,
                                     0, date))
            return read;
    } catch (const core::EConvertError &) {
        return read;
    }
    read.dated = true;
    while (ReadLine(in, line)) {
        if (line.size() < HDOBMinLine) {
            read.complete = line.starts_with("$$");
            break;
        }
        THDOBRecord r;
        if (ReadHDOBObservation(line, date, r))
            read.records.push_back(r);
    }
    return read;
}

void ParseHDOBFile(const std::string &fileName) {
    if (!IsFileUnlocked(fileName))
        return;
    std::string text;
    if (!core::ReadFileBytes(fileName, text))
        return;
    THDOBRead read = ReadHDOBText(text);
    if (read.dated)
        HDOBRecords.Publish(std::move(read.records));
}

void AppendReconRollover(const THDOBRecord &r, std::string &text) {
    if (!text.empty())
        text += "\r\n------------------------\r\n";
    std::string time;
    FormatDisplayTime(false, nullptr, time, r.Timestamp);
    // Pressures of 1000 hPa and more come without their thousands digit, as fields below 1000.
    const double mb = r.AircraftPressure >= 1000 ? r.AircraftPressure / 10.0 : r.AircraftPressure / 10.0 + 1000;
    text += "HDOB Data\r\nTime: " + time + "\r\nAircraft Pressure: " + render::FormatFloat("0.0", mb) +
            "mb\r\nAircraft Height: " + std::to_string(r.AircraftHeight) + "m";
    if (r.AirTemp != HDOBMissingTemperature)
        text += "\r\nAir Temp: " + Fahrenheit(r.AirTemp);
    if (r.DewPT != HDOBMissingTemperature)
        text += "\r\nDew Pt: " + Fahrenheit(r.DewPT);
    if (r.WindSpeed != MissingValue)
        text += "\r\nWind Speed: " + Mph(r.WindSpeed);
    if (r.WindDir != MissingValue)
        text += "\r\nWind Direction: " + DirectionToCompassText(r.WindDir, false) + " (" + std::to_string(r.WindDir) +
                MapDegreeSign + ")";
    if (r.Max10sSurfaceWind != MissingValue)
        text += "\r\nMax 10s Surface Wind: " + Mph(r.Max10sSurfaceWind);
    if (r.SFMRRainRate != MissingValue)
        text += "\r\nSFMR-Derived Rain Rate: " + std::to_string(r.SFMRRainRate) + "mm/hr";
}

void RenderReconObservations() {
    if (!ProductsStatus.tropicalReconDataOn)
        return;
    const auto records = HDOBRecords.Snapshot();
    if (records->empty())
        return;
    const bool interact = render::MapInteractionMode.load() == render::mimInteract;
    bool hovered = false;
    ReconSprites.Free();
    for (const THDOBRecord &r : *records) {
        glm::vec3 globe, screen;
        LatLonToGlobe(globe, r.Position.X, r.Position.Y);
        ProjectToScreen(MapCamera, screen, globe);
        const long alpha = std::lround(DepthFadeFactor(screen.z) * 255);
        if (alpha <= 0)
            continue;
        ReconSprites.BatchSprite(
            &CityPointTexture, nullptr, screen.x, screen.y,
            PackColorARGB(static_cast<uint8_t>(std::min(alpha, 255L)), ReconRed, ReconGreen, ReconBlue), nullptr, 1.0f);
        // Only the first observation under the cursor tells its values.
        if (interact && !hovered && CursorInScreenRect(ReconHoverBox, {screen.x, screen.y}, false)) {
            hovered = true;
            AppendReconRollover(r, render::RolloverText);
        }
    }
    if (CityPointTexture.Ready())
        RenderSpriteBatch(ReconSprites, &CityPointTexture, true, false);
    ReconSprites.Free();
}
