// Station and buoy wind barbs on a tilted globe: the staff of each barb points, on the screen, where
// the wind comes from on the ground, also far from the view's centre. The winds are the real NDBC
// latest observations of 30 July 2018 (ndbc/latest_obs.txt of the shared fixtures).
#include "observations/station_wind_barbs.h"

#include "render/render.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TBuoyWind {
    std::string id;
    double lat, lon, fromDegrees, knots;
};

// The buoys of the file with a wind (direction and speed given), west of 0 and north of the equator.
std::vector<TBuoyWind> BuoyWinds() {
    std::ifstream in(std::string(VIZ4_FIXTURES) + "/ndbc/latest_obs.txt");
    std::vector<TBuoyWind> winds;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string id, lat, lon, year, month, day, hour, minute, dir, speed;
        if (!(fields >> id >> lat >> lon >> year >> month >> day >> hour >> minute >> dir >> speed) || dir == "MM" ||
            speed == "MM")
            continue;
        const TBuoyWind w{id, std::stod(lat), std::stod(lon), std::stod(dir), std::stod(speed) / 0.514444};
        if (w.lon < 0 && w.lat > 0 && w.knots >= 5)
            winds.push_back(w);
    }
    return winds;
}

} // namespace

TEST(StationBarbs, PointIntoTheWindFarFromTheCentreOfATiltedView) {
    const std::vector<TBuoyWind> winds = BuoyWinds();
    ASSERT_GT(winds.size(), 100u);
    testsupport::UseFullHDViewport();
    // Over the Gulf of Mexico, tilted toward the north and turned.
    testsupport::LookStraightDownAt(-85, 30, 163.7);
    CurrentCameraPoint.Tilt = 55;
    CurrentCameraPoint.Swivel = -9000;
    InitCamera(MapCamera);
    ResetCameraRecord(MapCamera, 0, 0, 135);
    RebuildCamera(MapCamera);

    const TDirect3DManagedTexture sheet; // the barb's turn does not need the sheet's pixels
    int checked = 0, farOff = 0;
    for (const TBuoyWind &w : winds) {
        const glm::vec3 at = testsupport::ScreenPoint(float(w.lon), float(w.lat));
        const double fromCentre = std::hypot(at.x - 960.0, at.y - 540.0);
        if (at.x < 40 || at.x > 1880 || at.y < 40 || at.y > 1040 || at.z <= 0 || at.z >= 1 || fromCentre < 300)
            continue;
        TDirect3DSprite batch;
        obs::BatchStationBarb(batch, sheet, w.knots, w.fromDegrees * M_PI / 180, float(w.lon), float(w.lat), at.x, at.y,
                              0xFFFFFFFF);
        ASSERT_EQ(batch.SpriteCount, 1) << w.id;
        const glm::mat4 &m = batch.spriteTransforms.at(0);
        const double drawn = std::atan2(m[0][1], m[0][0]);
        const double expected = testsupport::GroundDirectionOnScreen(w.lon, w.lat, w.fromDegrees * M_PI / 180);
        EXPECT_LT(std::fabs(std::remainder(drawn - expected, 2 * M_PI)), 1.0 * M_PI / 180)
            << w.id << " at " << w.lat << " " << w.lon << " from " << w.fromDegrees << ": drawn " << drawn * 180 / M_PI
            << ", the ground direction shows at " << expected * 180 / M_PI;
        farOff += fromCentre > 600;
        ++checked;
        batch.Free();
    }
    EXPECT_GT(checked, 20);
    EXPECT_GT(farOff, 5);
}
