// How the station-plot drawing tests find a number at a station in a frame read back: the pixels of a
// palette's colour for the value inside the 32 x 32 cell centred on the station's screen point.
#pragma once

#include "core/palettes.h"
#include "support/offscreen_gl.h"

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace plottest {

// rgba: rows top-down, width * 4 bytes each.
inline int PaletteColouredPixels(const std::vector<uint8_t> &rgba, uint32_t width, uint32_t height, const char *palette,
                                 double value, const glm::vec3 &at) {
    const TMapColorPalette *p = FindColorPalette(palette);
    EXPECT_NE(p, nullptr) << palette;
    if (!p)
        return 0;
    const uint32_t c = ColorMappingLookup(p->colorPalette.colors, true, float(value));
    const testsupport::TRGBA expected{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
    int n = 0;
    for (int dy = -16; dy < 16; ++dy)
        for (int dx = -16; dx < 16; ++dx) {
            const int x = int(std::lround(at.x)) + dx, y = int(std::lround(at.y)) + dy;
            if (x < 0 || y < 0 || x >= int(width) || y >= int(height))
                continue;
            const size_t i = (size_t(y) * width + size_t(x)) * 4;
            n += testsupport::Near({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]}, expected, 24) ? 1 : 0;
        }
    return n;
}

} // namespace plottest
