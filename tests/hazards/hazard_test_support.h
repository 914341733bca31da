// Looking up hazard map objects in an object set, for the hazard map-object tests.
#pragma once

#include "hazards/vector_display.h"

#include <string>
#include <vector>

namespace hazardtest {

// The object with that identifier; none when the set is absent or has no such object.
inline const TMapVectorObject *Find(const TMapVectorObjects *set, const std::string &id) {
    if (set)
        for (const TMapVectorObject &o : *set)
            if (o.dStr == id)
                return &o;
    return nullptr;
}

inline std::vector<std::string> Ids(const TMapVectorObjects &set) {
    std::vector<std::string> ids;
    for (const TMapVectorObject &o : set)
        ids.push_back(o.dStr);
    return ids;
}

} // namespace hazardtest
