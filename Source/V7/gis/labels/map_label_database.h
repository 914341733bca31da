// The default city label database: populated places of the United States, largest first, as
// 64-byte city records.
#pragma once

#include "render/city_database.h"

#include <cstdint>
#include <string>
#include <vector>

struct TCityPlace {
    std::string name; // UTF-8
    std::string countryCode;
    double longitude = 0, latitude = 0;
    uint32_t population = 0;
};

// At most 40 bytes of a UTF-8 name, never ending inside a character: the name as a record stores it.
std::string CutCityName(const std::string &name);

// The places of `countryCode`, sorted by population (largest first, ties in input order), names cut
// to 40 bytes on a character boundary, not fixed, no zoom limits. Boston's record carries one fifth
// of its population, which the loader multiplies back.
std::vector<TCityLabel> BuildDefaultCityRecords(const std::vector<TCityPlace> &places,
                                                const std::string &countryCode = "US");
