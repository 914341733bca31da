// City label records for the placement and editor tests.
#pragma once

#include "render/city_database.h"

#include <string>

namespace gistest {

inline TCityLabel CityRecord(const std::string &name, float x, float y, int32_t population = 1000) {
    TCityLabel l;
    l.SetName(name);
    l.x = x;
    l.y = y;
    l.population = population;
    return l;
}

} // namespace gistest
