// viz4-citydb: writes the default city label database (geodata/CityDBV2.dat) from the place list
// of Debian's libgeonames (GeoNames data, CC BY 4.0).
// Usage: viz4-citydb OUTPUT
#include "gis/labels/map_label_database.h"

#include <geonames.h>

#include <cstdio>
#include <exception>

// Copies each city that libgeonames yields into a TCityPlace, lets BuildDefaultCityRecords turn
// that list into label records, and saves them to the path given as the only argument. Exit status
// 2 means wrong usage, 1 no records or a failed save.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: viz4-citydb OUTPUT\n");
        return 2;
    }
    std::vector<TCityPlace> places;
    const int count = geonames_get_n_cities();
    // A negative count cast to size_t would ask for an enormous reservation, so it counts as 0;
    // the loop then runs no pass either.
    places.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        GeonamesCity *city = geonames_get_city(i);
        if (!city)
            continue;
        TCityPlace p;
        const char *name = geonames_city_get_name(city), *code = geonames_city_get_country_code(city);
        // Name and code still belong to the city here, so they are read before geonames_city_free;
        // a null one becomes empty text.
        p.name = name ? name : "";
        p.countryCode = code ? code : "";
        p.longitude = geonames_city_get_longitude(city);
        p.latitude = geonames_city_get_latitude(city);
        p.population = geonames_city_get_population(city);
        geonames_city_free(city);
        places.push_back(std::move(p));
    }
    const std::vector<TCityLabel> records = BuildDefaultCityRecords(places);
    // Stops before the save, so an empty result never replaces an existing database.
    if (records.empty()) {
        std::fprintf(stderr, "viz4-citydb: the place list holds no place of the United States\n");
        return 1;
    }
    try {
        SaveCityDatabase(records, argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "viz4-citydb: %s\n", e.what());
        return 1;
    }
    std::printf("%zu places\n", records.size());
    return 0;
}
