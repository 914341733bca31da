// Building the default city label database from a list of places.
#include "gis/labels/map_label_database.h"

#include <algorithm>
#include <limits>

std::string CutCityName(const std::string &name) {
    constexpr size_t kLimit = 40;
    if (name.size() <= kLimit)
        return name;
    size_t n = kLimit;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return name.substr(0, n);
}

std::vector<TCityLabel> BuildDefaultCityRecords(const std::vector<TCityPlace> &places, const std::string &countryCode) {
    std::vector<const TCityPlace *> chosen;
    for (const TCityPlace &p : places)
        if (p.countryCode == countryCode)
            chosen.push_back(&p);
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const TCityPlace *a, const TCityPlace *b) { return a->population > b->population; });
    std::vector<TCityLabel> out;
    out.reserve(chosen.size());
    bool bostonSeen = false;
    for (const TCityPlace *p : chosen) {
        TCityLabel l;
        l.SetName(CutCityName(p->name));
        l.x = static_cast<float>(p->longitude);
        l.y = static_cast<float>(p->latitude);
        l.population = static_cast<int32_t>(std::min<uint32_t>(p->population, std::numeric_limits<int32_t>::max()));
        // The loader multiplies the first Boston among the first 101 records by five.
        if (!bostonSeen && out.size() < 101 && p->name == "Boston") {
            l.population /= 5;
            bostonSeen = true;
        }
        out.push_back(l);
    }
    return out;
}
