// viz4-ptyperemap OUTPUT_FILE: writes the precipitation typing remap table, 512 rows x 1024 columns of
// little-endian 32-bit entries over longitude -127 to -64 and latitude 24.5 (row 0) to 50 (row 511):
// rows from the south, as the typing planes hold them.
// An entry holds the HRRR grid column i (low 16 bits, signed) and row j (high 16 bits, signed; rows
// of the decoded grid, south first) nearest to the cell's point; cells outside the grid get -1, -1.
//
// The HRRR CONUS grid: Lambert conformal on a sphere of radius 6,371,229 m, tangent at 38.5 N,
// orientation 262.5 E, 1799 x 1059 points 3 km apart, the first (south-west) point at 21.138123 N,
// 237.280472 E (the grid definition of the HRRR's GRIB2 files; ecCodes' grib_get_data gives the same
// coordinates for a grid set up with these values).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr double Radius = 6371229.0;
constexpr double Degrees = M_PI / 180.0;
constexpr double Latin = 38.5, LoV = 262.5, Lat1 = 21.138123, Lon1 = 237.280472, Step = 3000.0;
constexpr int Columns = 1799, Rows = 1059;

struct TProjected {
    double x, y;
};

// Spherical Lambert conformal conic with one standard parallel.
TProjected Project(double lat, double lon) {
    const double phi0 = Latin * Degrees;
    const double n = std::sin(phi0);
    const double F = std::cos(phi0) * std::pow(std::tan(M_PI / 4 + phi0 / 2), n) / n;
    const double rho = Radius * F / std::pow(std::tan(M_PI / 4 + lat * Degrees / 2), n);
    double dlon = lon - LoV;
    while (dlon > 180)
        dlon -= 360;
    while (dlon < -180)
        dlon += 360;
    const double theta = n * dlon * Degrees;
    return {rho * std::sin(theta), -rho * std::cos(theta)};
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: viz4-ptyperemap OUTPUT_FILE\n");
        return 2;
    }
    const TProjected origin = Project(Lat1, Lon1);
    std::vector<uint8_t> out;
    out.reserve(512 * 1024 * 4);
    for (int row = 0; row < 512; ++row) {
        const double lat = 24.5 + (50.0 - 24.5) * row / 511.0;
        for (int col = 0; col < 1024; ++col) {
            const double lon = -127.0 + (-64.0 + 127.0) * col / 1023.0;
            const TProjected p = Project(lat, lon);
            auto i = static_cast<int32_t>(std::lround((p.x - origin.x) / Step));
            auto j = static_cast<int32_t>(std::lround((p.y - origin.y) / Step));
            if (i < 0 || i >= Columns || j < 0 || j >= Rows)
                i = j = -1;
            const uint32_t entry = (static_cast<uint32_t>(static_cast<uint16_t>(j)) << 16) |
                                   static_cast<uint16_t>(i);
            for (int b = 0; b < 4; ++b)
                out.push_back(static_cast<uint8_t>(entry >> (8 * b)));
        }
    }
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
    return file.good() ? 0 : 1;
}
