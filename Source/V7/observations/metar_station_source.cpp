#include "observations/metar_station_source.h"

#include "core/globals_files.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>

namespace fs = std::filesystem;

namespace metar {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::optional<double> ParseNumber(std::string_view s) {
    s = Trim(s);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "(lat, lon)" in radians to degrees; nothing for "None" or anything unreadable or off the globe.
std::optional<std::pair<double, double>> ParseLocation(std::string_view value) {
    value = Trim(value);
    if (value.size() < 2 || value.front() != '(' || value.back() != ')')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    const size_t comma = value.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const auto lat = ParseNumber(value.substr(0, comma)), lon = ParseNumber(value.substr(comma + 1));
    if (!lat || !lon)
        return std::nullopt;
    const double latDeg = *lat * 180.0 / std::numbers::pi, lonDeg = *lon * 180.0 / std::numbers::pi;
    if (std::fabs(latDeg) > 90.0 || std::fabs(lonDeg) > 180.0)
        return std::nullopt;
    return std::pair{latDeg, lonDeg};
}

} // namespace

std::vector<TMETARStation> ParseWeatherUtilStations(std::string_view Text) {
    std::vector<TMETARStation> stations;
    std::string id;
    bool located = false;
    TMETARStation current;
    auto finish = [&] {
        if (!id.empty() && located)
            stations.push_back(current);
        id.clear();
        located = false;
    };
    while (!Text.empty()) {
        const size_t eol = Text.find('\n');
        const std::string_view line = Trim(Text.substr(0, eol));
        Text.remove_prefix(eol == std::string_view::npos ? Text.size() : eol + 1);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            finish();
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty() || name.size() > current.name.chars.size())
                continue;
            id.clear();
            for (char c : name)
                id.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
            current = TMETARStation{};
            current.name.assign(id);
            continue;
        }
        if (id.empty() || located)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != "location")
            continue;
        if (const auto position = ParseLocation(line.substr(eq + 1))) {
            current.lat = static_cast<float>(position->first);
            current.lon = static_cast<float>(position->second);
            located = true;
        }
    }
    finish();
    return stations;
}

std::string EncodeMETARStations(const std::vector<TMETARStation> &Stations) {
    std::string bytes;
    bytes.reserve(Stations.size() * TMETARStation::RecordSize);
    std::array<uint8_t, TMETARStation::RecordSize> record{};
    for (const TMETARStation &station : Stations) {
        station.Write(record);
        bytes.append(reinterpret_cast<const char *>(record.data()), record.size());
    }
    return bytes;
}

void InstallDefaultMETARStations() {
    const fs::path target = fs::path(DataFolder) / "METARStations.dat";
    std::error_code ec;
    if (fs::exists(target, ec))
        return;
    std::string bytes;
    if (!core::ReadFileBytes((fs::path(core::ProgramFolder()) / "geodata" / "METARStations.dat").string(), bytes))
        return;
    try {
        core::WriteFileAtomically(target.string(), bytes);
    } catch (const core::EFileError &) {
        // Without the table the METAR layer plots nothing; the program runs on.
    }
}

} // namespace metar
