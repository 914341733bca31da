// viz4-goesgrid OUTPUT_FOLDER: writes G16CMIPCProj.dat, G16CMIPFProj.dat, G17CMIPCProj.dat and
// G17CMIPFProj.dat, the 128 x 128 textured meshes (327,680 bytes each) on which the GOES-16 and
// GOES-17 CONUS and full-disk frames are drawn, built by the raster engine's own fixed-grid
// navigation (raster::BuildGOESFixedGridVertices).
//
// Provenance of the constants (GOES-R Series Product Definition and User's Guide, volume 5, and the
// netCDF headers of the ABI Level 2 Cloud and Moisture Imagery files):
//   - the 2 km full-disk grid: 5424 x 5424 samples, x scale factor 56 microradians, x add offset
//     -0.151844 rad, y scale factor -56 microradians, y add offset 0.151844 rad;
//   - the CONUS sector is the part of that grid at columns 902 to 3401 and rows 422 to 1921 for
//     GOES-East, columns 1462 to 3961 and rows 422 to 1921 for GOES-West (2500 x 1500 samples; the
//     GOES-R semi-static latitude/longitude files' notes), which gives x add offsets -0.101332 and
//     -0.069972 rad and a y add offset of 0.128212 rad;
//   - perspective point height 35,786,023 m above the GRS80 equator (semi-major axis 6,378,137 m);
//   - sub-satellite longitudes -75.0 (GOES-16, GOES-East) and -137.0 (GOES-17, GOES-West).
// The files are written as the little-endian floats X, Y, Z, tu, tv of each vertex, row after row.
#include "imagery/raster_engine.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int FullDiskSide = 5424;
constexpr double Scale = 56e-6;
constexpr double FullDiskOffset = 0.151844;

struct TGrid {
    const char *file;
    double lon0;
    int columns, rows, firstColumn, firstRow;
};

bool Write(const std::string &folder, const TGrid &g) {
    const double xOffset = -FullDiskOffset + g.firstColumn * Scale;
    const double yOffset = FullDiskOffset - g.firstRow * Scale;
    const std::vector<TBackgroundVertex> vertices =
        raster::BuildGOESFixedGridVertices(g.columns, g.rows, Scale, xOffset, -Scale, yOffset, 0.0, g.lon0);
    std::ofstream out(folder + "/" + g.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(vertices.data()),
              static_cast<std::streamsize>(vertices.size() * sizeof(TBackgroundVertex)));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: viz4-goesgrid OUTPUT_FOLDER\n");
        return 2;
    }
    GOESPerspectiveHeightKm = 35786.023 + 6378.137;
    const TGrid grids[] = {
        {"G16CMIPCProj.dat", -75.0, 2500, 1500, 902, 422},
        {"G16CMIPFProj.dat", -75.0, FullDiskSide, FullDiskSide, 0, 0},
        {"G17CMIPCProj.dat", -137.0, 2500, 1500, 1462, 422},
        {"G17CMIPFProj.dat", -137.0, FullDiskSide, FullDiskSide, 0, 0},
    };
    for (const TGrid &g : grids) {
        if (!Write(argv[1], g)) {
            std::fprintf(stderr, "viz4-goesgrid: cannot write %s/%s\n", argv[1], g.file);
            return 1;
        }
    }
    return 0;
}
