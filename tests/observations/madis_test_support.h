// Shared pieces of the MADIS tests: lines of the METAR station table in the service's fixed columns.
#pragma once

#include <algorithm>
#include <string>

namespace madistest {

// A METARTable.txt line: identifier in columns 12-15, latitude 17-22, longitude 23-29, elevation
// 32-35, name 37-59, and something up to column 61 or beyond.
inline std::string METARLine(const std::string &id, const std::string &lat, const std::string &lon,
                             const std::string &elev, const std::string &name, size_t length = 70) {
    std::string line(std::max<size_t>(length, 61), ' ');
    auto put = [&](size_t column, const std::string &text) { line.replace(column - 1, text.size(), text); };
    put(1, "US");
    put(12, id);
    put(17, lat);
    put(23, lon);
    put(32, elev);
    put(37, name);
    line.resize(length);
    return line;
}

} // namespace madistest
