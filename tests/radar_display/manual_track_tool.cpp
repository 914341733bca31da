// viz4_manual_track_points: a test tool (not part of the program) that prints what the manual storm
// track works out, one JSON object a line, for the comparison in manual_track_oracle.py: the cone of
// a cell track drawn a given number of miles, and the impacted cities of a swath with their arrival
// times.
#include "radar_display/manual_tracking.h"
#include "radar_display/nexrad_render_overlays.h"
#include "render/city_database.h"

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
    // Cells drawn `miles` long: the cone's length is miles x 1.6093 km.
    struct Cone {
        float lon, lat, miles, heading;
    };
    for (const Cone c :
         {Cone{-90.683f, 38.699f, 30, 45}, Cone{-97.3f, 35.3f, 12.5f, -170}, Cone{-86.8f, 33.2f, 75, 90}}) {
        const auto p = radar_display::StormTrackConeCorners({c.lon, c.lat}, c.miles * 1.6093f, c.heading + 180);
        std::printf("{\"kind\": \"cone\", \"lon\": %.6f, \"lat\": %.6f, \"miles\": %g, \"heading\": %g, "
                    "\"corners\": [[%.6f, %.6f], [%.6f, %.6f], [%.6f, %.6f], [%.6f, %.6f]]}\n",
                    c.lon, c.lat, c.miles, c.heading, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
    }
    // A grid of cities over a quadrilateral swath, some on its edges and corners.
    const ClipperLib::Path swath{
        {-91000000, 38000000}, {-89500000, 38200000}, {-89300000, 39100000}, {-90800000, 39000000}};
    std::vector<TCityLabel> cities;
    int n = 0;
    for (float lon = -91.2f; lon <= -89.1f; lon += 0.1f)
        for (float lat = 37.9f; lat <= 39.2f; lat += 0.1f) {
            TCityLabel c;
            c.SetName("P" + std::to_string(n));
            c.x = std::round(lon * 10) / 10;
            c.y = std::round(lat * 10) / 10;
            c.population = 1000 + (n * 7919) % 5000;
            cities.push_back(c);
            ++n;
        }
    for (const auto &[lon, lat] : {std::pair{-91.0f, 38.0f}, {-90.25f, 38.1f}, {-89.4f, 38.65f}}) {
        TCityLabel c;
        c.SetName("Edge" + std::to_string(n++));
        c.x = lon;
        c.y = lat;
        c.population = 100000;
        cities.push_back(c);
    }
    const glm::vec2 start{-91.0f, 38.5f};
    const float miles = 80;
    const int minutes = 60;
    const TDateTime t0 = 45000.5;
    const auto impacts = radar_display::ImpactedCities(cities, start, swath, miles, 1000, {}, t0, minutes);
    std::printf("{\"kind\": \"swath\", \"polygon\": [");
    for (size_t k = 0; k < swath.size(); ++k)
        std::printf("%s[%.6f, %.6f]", k ? ", " : "", swath[k].X / 1e6, swath[k].Y / 1e6);
    std::printf("], \"start\": [%.6f, %.6f], \"miles\": %g, \"minutes\": %d, \"t0\": %.9f, \"cities\": [", start.x,
                start.y, miles, minutes, t0);
    for (size_t k = 0; k < cities.size(); ++k)
        std::printf("%s[\"%s\", %.6f, %.6f]", k ? ", " : "", cities[k].Name().c_str(), cities[k].x, cities[k].y);
    std::printf("], \"impacts\": [");
    for (size_t k = 0; k < impacts.size(); ++k)
        std::printf("%s[\"%s\", %.9f]", k ? ", " : "", impacts[k].textLine.c_str(), impacts[k].hitTime);
    std::printf("]}\n");
    return 0;
}
