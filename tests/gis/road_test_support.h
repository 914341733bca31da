// TIGER-like road shapefiles written with shapelib and their zip archives, for the road tests.
#pragma once

#include "gis_test_support.h"

#include <zip.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace roadtest {

namespace fs = std::filesystem;

// An arc shapefile with a line per row of (RTTYP, MTFCC, FULLNAME); without RTTYP when withType is
// false.
inline void WriteRoads(const std::string &base, const std::vector<std::array<std::string, 3>> &rows, bool withType) {
    std::vector<gistest::TTestShape> shapes;
    std::vector<std::vector<std::string>> texts;
    for (size_t i = 0; i < rows.size(); ++i) {
        shapes.push_back({{{{-90.0 + double(i), 30}, {-89.5 + double(i), 30.5}}}});
        if (withType)
            texts.push_back({rows[i][0], rows[i][1], rows[i][2]});
        else
            texts.push_back({rows[i][1], rows[i][2]});
    }
    const std::vector<std::string> columns = withType ? std::vector<std::string>{"RTTYP", "MTFCC", "FULLNAME"}
                                                      : std::vector<std::string>{"MTFCC", "FULLNAME"};
    gistest::WriteShapefile(base, SHPT_ARC, shapes, columns, texts);
}

// One record of each kind the split tells apart.
inline const std::vector<std::array<std::string, 3>> Rows = {
    {"U", "S1100", "US Hwy 90"}, {"S", "S1200", "State Rte 5"},       {"O", "S1200", "Other Rte"},
    {"I", "S1100", "I- 10"},     {"M", "S1400", "Main St"},           {"", "S1630", "Ramp"},
    {"C", "S9999", "Trail"},     {"S", "S1400", std::string(50, 'N')}};

// Writes a zip of the members (name, bytes) and returns its bytes.
inline std::string MakeZip(const fs::path &where, const std::vector<std::pair<std::string, std::string>> &members) {
    int error = 0;
    zip_t *z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto &[name, bytes] : members)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, bytes.data(), bytes.size(), 0), ZIP_FL_OVERWRITE);
    zip_close(z);
    return gistest::ReadText(where);
}

// The archive of a road shapefile written under scratch with the given base name.
inline std::string RoadArchive(const fs::path &scratch, const std::string &name, bool withEscape = false) {
    WriteRoads((scratch / name).string(), Rows, true);
    std::vector<std::pair<std::string, std::string>> members;
    for (const char *ext : {".shp", ".shx", ".dbf"})
        members.emplace_back(name + ext, gistest::ReadText(scratch / (name + ext)));
    if (withEscape)
        members.emplace_back("../x", "outside");
    return MakeZip(scratch / (name + ".zip"), members);
}

} // namespace roadtest
