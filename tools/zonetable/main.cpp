// viz4-zonetable: writes the county-to-forecast-zone table of the alert feeds (a C++ source file that
// the hazards library compiles) from the zone and place lists of Debian's weather-util-data (ISC
// licence; built from the NWS zone-county correlation file and the Census gazetteer).
//
// A public forecast zone joins the county its description names ("Baldwin Coastal, Baldwin County, AL,
// US" joins the place "Baldwin County, AL", FIPS 01003); every county also gets the zone of its own
// state whose centroid lies nearest its centroid. The table is approximate: counties renamed since the
// zone list was made (Connecticut's planning regions) join by the nearest zone only, Guam and the
// Northern Marianas have no places, and the two Virgin Islands rows the alert feeds rely on are added
// by hand because the place list lacks those counties.
//
// Usage: viz4-zonetable ZONES.gz PLACES.gz OUTPUT.cpp
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct TSection {
    std::string name;
    std::string description;
    std::optional<std::pair<double, double>> centroid; // latitude, longitude in radians
};

std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// The "[name]" sections of an INI-like gzip file with their description and centroid.
bool ReadSections(const char *path, std::vector<TSection> &sections) {
    gzFile f = gzopen(path, "rb");
    if (!f)
        return false;
    char buffer[4096];
    while (gzgets(f, buffer, sizeof buffer)) {
        const std::string line = Trim(buffer);
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), {}, {}});
            continue;
        }
        if (sections.empty())
            continue;
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        if (key == "description") {
            sections.back().description = value;
        } else if (key == "centroid") {
            double lat = 0, lon = 0;
            if (std::sscanf(value.c_str(), "(%lf, %lf)", &lat, &lon) == 2)
                sections.back().centroid = std::make_pair(lat, lon);
        }
    }
    const bool ok = gzeof(f) != 0;
    gzclose(f);
    return ok;
}

std::vector<std::string> SplitComma(const std::string &s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(", ", start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 2;
    }
}

double Distance(const std::pair<double, double> &a, const std::pair<double, double> &b) {
    const double s = std::sin((b.first - a.first) / 2), t = std::sin((b.second - a.second) / 2);
    return 2 * std::asin(std::min(1.0, std::sqrt(s * s + std::cos(a.first) * std::cos(b.first) * t * t)));
}

struct TZone {
    std::string code;   // "AL262"
    std::string state;  // "AL"
    std::string county; // "Baldwin County, AL" as the description names it
    std::optional<std::pair<double, double>> centroid;
};

// Zone sections are "[alz262]": two letters, "z", three digits.
std::optional<TZone> ZoneOf(const TSection &s) {
    const std::string &n = s.name;
    if (n.size() != 6 || !std::islower(static_cast<unsigned char>(n[0])) ||
        !std::islower(static_cast<unsigned char>(n[1])) || n[2] != 'z' ||
        !std::all_of(n.begin() + 3, n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    TZone z;
    z.code = {static_cast<char>(std::toupper(n[0])), static_cast<char>(std::toupper(n[1]))};
    z.code += n.substr(3);
    z.state = z.code.substr(0, 2);
    z.centroid = s.centroid;
    const std::vector<std::string> parts = SplitComma(s.description);
    if (parts.size() >= 3 && parts.back() == "US" && parts[parts.size() - 2] == z.state)
        z.county = parts[parts.size() - 3] + ", " + z.state;
    return z;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: viz4-zonetable ZONES.gz PLACES.gz OUTPUT.cpp\n");
        return 2;
    }
    std::vector<TSection> zoneSections, placeSections;
    if (!ReadSections(argv[1], zoneSections) || !ReadSections(argv[2], placeSections)) {
        std::fprintf(stderr, "viz4-zonetable: cannot read %s or %s (install weather-util-data)\n", argv[1], argv[2]);
        return 1;
    }
    std::vector<TZone> zones;
    for (const TSection &s : zoneSections)
        if (std::optional<TZone> z = ZoneOf(s))
            zones.push_back(*z);

    // Counties: "[fips01003]" with a description "Baldwin County, AL".
    struct TCounty {
        int fips;
        std::string state;
        std::optional<std::pair<double, double>> centroid;
    };
    std::map<std::string, TCounty> counties;
    for (const TSection &s : placeSections) {
        if (s.name.size() != 9 || s.name.compare(0, 4, "fips") != 0)
            continue;
        const std::string digits = s.name.substr(4);
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        const std::vector<std::string> parts = SplitComma(s.description);
        if (parts.size() != 2 || parts[1].size() != 2)
            continue;
        counties[s.description] = {std::stoi(digits), parts[1], s.centroid};
    }

    std::set<std::pair<int, std::string>> rows;
    for (const TZone &z : zones)
        if (const auto it = counties.find(z.county); !z.county.empty() && it != counties.end())
            rows.insert({it->second.fips, z.code});
    for (const auto &[name, county] : counties) {
        if (!county.centroid)
            continue;
        const TZone *nearest = nullptr;
        double best = 0;
        for (const TZone &z : zones) {
            if (z.state != county.state || !z.centroid)
                continue;
            const double d = Distance(*county.centroid, *z.centroid);
            if (!nearest || d < best) {
                nearest = &z;
                best = d;
            }
        }
        if (nearest)
            rows.insert({county.fips, nearest->code});
    }
    // Rows the alert feeds rely on that the lists cannot give (the place list has no Virgin Islands
    // counties); the others are checked to be there.
    for (const auto &row : {std::pair<int, std::string>{78020, "VI001"}, std::pair<int, std::string>{78030, "VI001"}})
        rows.insert(row);
    for (const auto &row : {std::pair<int, std::string>{1001, "AL041"}, std::pair<int, std::string>{1003, "AL262"},
                            std::pair<int, std::string>{1003, "AL264"}, std::pair<int, std::string>{1003, "AL266"},
                            std::pair<int, std::string>{1005, "AL050"}})
        if (!rows.count(row)) {
            std::fprintf(stderr, "viz4-zonetable: county %d lacks zone %s\n", row.first, row.second.c_str());
            return 1;
        }

    const std::string output = argv[3], temporary = output + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "// Made by viz4-zonetable from weather-util-data's zones.gz and places.gz at build time.\n"
               "#include \"hazards/nws_products_advisories.h\"\n\n"
               "const TFIPSForecastZoneCorrelation FIPSForecastZoneTable[] = {\n";
        for (const auto &[fips, code] : rows)
            out << "    {\"" << code << "\", " << fips << "},\n";
        out << "};\nconst size_t FIPSForecastZoneTableCount = " << rows.size() << ";\n";
        out.flush();
        if (!out) {
            std::fprintf(stderr, "viz4-zonetable: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "viz4-zonetable: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
