// Terrain tiles for tests: JPEG imagery tiles made with libjpeg, elevation tiles (samples, then the
// range) and their zlib form, and a loopback tile host that serves one imagery colour and one
// elevation tile on every tile path.
//
//   testsupport::TLoopbackServer server;
//   testsupport::ServeTiles(server, {.Red = 40, .Green = 90, .Blue = 220});
//   Configuration.serviceHosts.Tiles = server.URL("");
#pragma once

#include "support/loopback_http.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// A JPEG of quality 100 without chroma subsampling, from a pixel function giving red, green and
// blue; the second form is square.
std::string MakeJPEG(int Width, int Height, const std::function<std::array<uint8_t, 3>(int X, int Y)> &Pixel);
inline std::string MakeJPEG(int Size, const std::function<std::array<uint8_t, 3>(int X, int Y)> &Pixel) {
    return MakeJPEG(Size, Size, Pixel);
}
// A JPEG of one colour.
std::string SolidJPEG(int Size, uint8_t Red, uint8_t Green, uint8_t Blue);
// An elevation tile: 512 x 512 samples of Depth bytes, then ElevMin and ElevMax. A flat tile holds
// zeros (it compresses to a few hundred bytes); otherwise each row carries its row number (mod 128).
std::string ElevationTile(int Depth, uint16_t Lo, uint16_t Hi, bool Flat = false);
// One zlib stream of the bytes.
std::string Deflate(const std::string &Raw);

struct TTileHostContent {
    uint8_t Red = 0, Green = 0, Blue = 0; // the colour of every imagery tile
    // Every elevation tile: flat 8-bit samples with this range, or with Ocean the 5-byte ocean marker.
    uint16_t ElevMin = 100, ElevMax = 100;
    bool Ocean = false;
};

// Serves the program's tile paths on the server: every imagery tile ("/imagery/...", 480 pixels a
// side for the global mosaic, 512 for the others, and the ortho-imagery WMS "/arcgis/...") in the
// colour, every elevation tile ("/elevation/...") as the zlib-compressed tile. Point both the
// tile host and the WMS host at the server.
void ServeTiles(TLoopbackServer &Server, const TTileHostContent &Content);

} // namespace testsupport
