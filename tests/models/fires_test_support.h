// Shared pieces of the fire detection tests: FIRMS attribute tables holding the rows of the saved
// FIRMS CSV files of the test data.
#pragma once

#include "gis/gis_test_support.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace firestest {

// The rows of a saved FIRMS CSV (header first) of the test data, each its 13 fields, the date
// (field 5) as YYYYMMDD.
inline std::vector<std::vector<std::string>> FirmsCsvRows(const std::string &csvFile) {
    std::istringstream csv(gistest::ReadText(std::filesystem::path(VIZ4_SOURCE_DIR) / "tests/models/data" / csvFile));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(csv, line); // header
    while (std::getline(csv, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');)
            f.push_back(v);
        EXPECT_EQ(f.size(), 13u) << line;
        f.resize(13);
        std::erase(f[5], '-');
        rows.push_back(f);
    }
    return rows;
}

// A FIRMS attribute table: FIRMS' fields in their order and dBASE types, the rows of a saved FIRMS
// CSV as the values.
inline void WriteFirmsTable(const std::string &base, const std::string &csvFile, bool VIIRS) {
    const std::vector<std::vector<std::string>> rows = FirmsCsvRows(csvFile);
    std::vector<gistest::TTestShape> shapes;
    for (const auto &f : rows)
        shapes.push_back({{{{std::stod(f[1]), std::stod(f[0])}}}});
    gistest::WriteShapefile(base, SHPT_POINT, shapes);
    DBFHandle dbf = DBFCreate(base.c_str());
    ASSERT_NE(dbf, nullptr);
    const struct {
        const char *name;
        DBFFieldType type;
        int width, decimals;
    } layout[] = {{"LATITUDE", FTDouble, 12, 5},
                  {"LONGITUDE", FTDouble, 12, 5},
                  {VIIRS ? "BRIGHT_TI4" : "BRIGHTNESS", FTDouble, 8, 2},
                  {"SCAN", FTDouble, 5, 2},
                  {"TRACK", FTDouble, 5, 2},
                  {"ACQ_DATE", FTDate, 8, 0},
                  {"ACQ_TIME", FTString, 4, 0},
                  {"SATELLITE", FTString, 3, 0},
                  {"CONFIDENCE", VIIRS ? FTString : FTInteger, VIIRS ? 8 : 3, 0},
                  {"VERSION", FTString, 6, 0},
                  {VIIRS ? "BRIGHT_TI5" : "BRIGHT_T31", FTDouble, 8, 2},
                  {"FRP", FTDouble, 8, 2},
                  {"DAYNIGHT", FTString, 1, 0}};
    for (const auto &f : layout)
        ASSERT_GE(DBFAddField(dbf, f.name, f.type, f.width, f.decimals), 0) << f.name;
    // The texts as the file holds them (a date field's eight digits, a number's digits as written).
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < 13; ++c)
            DBFWriteAttributeDirectly(dbf, int(r), int(c), const_cast<char *>(rows[r][c].c_str()));
    DBFClose(dbf);
}

} // namespace firestest
