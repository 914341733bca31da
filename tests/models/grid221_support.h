// NCEP grid 221 (the RAP 32 km analysis grid: Lambert conformal, 349 x 277 points, first point 1 N
// 145.5 W, LoV 107 W, true at 50 N, 32.463 km) made with ecCodes' tools: single-field messages by
// grib_filter and grib_set, the grid's coordinates by grib_get_data, and a 10 m wind message holding
// U and V in one message as the wind analysis loader fetches it.
#pragma once

#include "core/globals.h"
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace grid221 {

constexpr int Nx = 349, Ny = 277;

inline std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A one-field message of the grid in folder (parameter category 2, number 2 for U and 3 for V, at 10 m
// above ground) whose every value is value; its path, or "" with a failure.
inline std::string WindComponent(const std::string &folder, int parameterNumber, double value) {
    auto samples = platform::os::RunProcess({"codes_info", "-s"});
    if (!samples.started) {
        ADD_FAILURE() << "ecCodes tools are needed";
        return {};
    }
    const std::string sample = core::TrimBlanks(samples.output) + "/GRIB2.tmpl";
    char rules[1024];
    std::snprintf(rules, sizeof rules,
                  "set gridDefinitionTemplateNumber = 30;\nset shapeOfTheEarth = 6;\nset Nx = %d;\nset Ny = %d;\n"
                  "set latitudeOfFirstGridPointInDegrees = 1.0;\nset longitudeOfFirstGridPointInDegrees = 214.5;\n"
                  "set LaDInDegrees = 50;\nset LoVInDegrees = 253;\nset DxInMetres = 32463;\nset DyInMetres = 32463;\n"
                  "set Latin1InDegrees = 50;\nset Latin2InDegrees = 50;\nset scanningMode = 64;\n"
                  "set numberOfValues = %d;\nset numberOfDataPoints = %d;\nset discipline = 0;\n"
                  "set parameterCategory = 2;\nset parameterNumber = %d;\nset typeOfFirstFixedSurface = 103;\n"
                  "set scaleFactorOfFirstFixedSurface = 0;\nset scaledValueOfFirstFixedSurface = 10;\nwrite;\n",
                  Nx, Ny, Nx * Ny, Nx * Ny, parameterNumber);
    const std::string rulesFile = folder + "/grid221.rules";
    const std::string blank = folder + "/grid221_" + std::to_string(parameterNumber) + "_blank.grib2";
    const std::string out = folder + "/grid221_" + std::to_string(parameterNumber) + ".grib2";
    std::ofstream(rulesFile, std::ios::binary) << rules;
    auto made = platform::os::RunProcess({"grib_filter", "-o", blank, rulesFile, sample});
    if (made.exitCode != 0) {
        ADD_FAILURE() << made.output;
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    auto set = platform::os::RunProcess({"grib_set", "-d", text, blank, out});
    if (set.exitCode != 0) {
        ADD_FAILURE() << set.output;
        return {};
    }
    return out;
}

// Latitude and longitude of every grid point as grib_get_data prints them, rows from the south.
inline bool Coordinates(const std::string &grib, std::vector<double> &lats, std::vector<double> &lons) {
    auto r = platform::os::RunProcess({"grib_get_data", "-L", "%.7f %.7f", grib});
    if (r.exitCode != 0)
        return false;
    std::istringstream lines(r.output);
    std::string header;
    std::getline(lines, header);
    double lat = 0, lon = 0, value = 0;
    while (lines >> lat >> lon >> value) {
        lats.push_back(lat);
        lons.push_back(lon);
    }
    return lats.size() == size_t(Nx) * Ny;
}

// One GRIB2 message holding the U field, then the V field (sections 4 to 7 of each after the shared
// sections 1 and 3), as the wind analysis inventories list 10 m winds.
inline std::string CombinedMessage(const std::string &u, const std::string &v) {
    auto sections = [](const std::string &m, uint8_t from, uint8_t to) {
        std::string out;
        size_t at = 16;
        while (at + 5 <= m.size() && m.compare(at, 4, "7777") != 0) {
            uint32_t length = 0;
            for (int k = 0; k < 4; ++k)
                length = length << 8 | static_cast<uint8_t>(m[at + size_t(k)]);
            const uint8_t number = static_cast<uint8_t>(m[at + 4]);
            if (length < 5 || at + length > m.size())
                return std::string();
            if (number >= from && number <= to)
                out += m.substr(at, length);
            at += length;
        }
        return out;
    };
    std::string body = sections(u, 1, 3) + sections(u, 4, 7) + sections(v, 4, 7);
    std::string message = u.substr(0, 16) + body + "7777";
    const uint64_t total = message.size();
    for (int k = 0; k < 8; ++k)
        message[size_t(8 + k)] = static_cast<char>(total >> (8 * (7 - k)) & 0xFF);
    return message;
}

} // namespace grid221
