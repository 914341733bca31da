// viz4_storm_cone_points: a test tool (not part of the program) that prints the storm-cell cones
// and the live moves of cells as the overlays work them out, one JSON object a line, for the
// geodesic comparison in storm_cone_oracle.py.
#include "radar_display/nexrad_render_overlays.h"

#include <cstdio>

int main() {
    struct Cone {
        float lon, lat, minutes, knots, heading;
    };
    const Cone cones[] = {{-90.683f, 38.699f, 60, 30, 225}, {-72.864f, 40.865f, 45, 48, 270},
                          {-86.770f, 33.172f, 220, 65, 10}, {-97.278f, 35.333f, 15, 12, 359.5f},
                          {-149.5f, 61.2f, 90, 40, 135},    {-66.07f, 18.12f, 60, 25, 90}};
    for (const Cone &c : cones) {
        const float km = radar_display::StormTrackConeLengthKm(c.minutes, c.knots);
        const auto p = radar_display::StormTrackConeCorners(glm::vec2(c.lon, c.lat), km, c.heading);
        std::printf("{\"kind\": \"cone\", \"lon\": %.6f, \"lat\": %.6f, \"minutes\": %g, \"knots\": %g, "
                    "\"heading\": %g, \"corners\": [[%.6f, %.6f], [%.6f, %.6f], [%.6f, %.6f], [%.6f, %.6f]]}\n",
                    c.lon, c.lat, c.minutes, c.knots, c.heading, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x,
                    p[3].y);
    }
    struct Move {
        float lon, lat, minutes, knots, heading;
    };
    const Move moves[] = {{-90.5f, 38.6f, 6, 20, 270}, {-72.9f, 41.3f, 12, 52, 142}, {-86.5f, 33.4f, 3.5f, 62, 247}};
    const TDateTime t0 = 45000.25;
    for (const Move &m : moves) {
        const glm::vec2 p = radar_display::ExtrapolateStormCell(glm::vec2(m.lon, m.lat), t0, t0 + m.minutes / 1440.0,
                                                                m.heading, m.knots);
        std::printf("{\"kind\": \"move\", \"lon\": %.6f, \"lat\": %.6f, \"minutes\": %g, \"knots\": %g, "
                    "\"heading\": %g, \"to\": [%.6f, %.6f]}\n",
                    m.lon, m.lat, m.minutes, m.knots, m.heading, p.x, p.y);
    }
    return 0;
}
