// The sweep mesh cells that can show an echo: value ranges of an uploaded sweep texture, the palette
// texels that show anything, the cells of a draw where one meets the other, and the strip that
// draws only those.
#include "radar_display/nexrad_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

bool SkipEchoFreeSweepCells = true;
uint64_t SweepCellsDrawn = 0, SweepCellsTotal = 0;

std::shared_ptr<const TSweepValueBlocks> BuildSweepValueBlocks(const uint8_t *data, int width, int height,
                                                               bool sixteenBit, gpu::Ref<gpu::Texture2D> texture) {
    using B = TSweepValueBlocks;
    if (!data || width <= 0 || height <= 0)
        return nullptr;
    auto out = std::make_shared<TSweepValueBlocks>();
    out->texture = std::move(texture);
    out->width = width;
    out->height = height;
    out->blocksX = (width + B::BlockGates - 1) / B::BlockGates;
    out->blocksY = (height + B::BlockRows - 1) / B::BlockRows;
    const size_t blocks = size_t(out->blocksX) * size_t(out->blocksY);
    out->low.assign(blocks, std::numeric_limits<uint16_t>::max());
    out->high.assign(blocks, 0);
    std::vector<uint16_t> rowLow(size_t(out->blocksX)), rowHigh(size_t(out->blocksX));
    const auto value = [&](size_t row, int gate) -> uint16_t {
        if (sixteenBit) {
            uint16_t v;
            std::memcpy(&v, data + (row * size_t(width) + size_t(gate)) * 2, 2);
            return v;
        }
        return uint16_t(data[row * size_t(width) + size_t(gate)] * 257u);
    };
    const auto merge = [&](int blockRow) {
        uint16_t *low = out->low.data() + size_t(blockRow) * size_t(out->blocksX);
        uint16_t *high = out->high.data() + size_t(blockRow) * size_t(out->blocksX);
        for (size_t b = 0; b < rowLow.size(); ++b) {
            low[b] = std::min(low[b], rowLow[b]);
            high[b] = std::max(high[b], rowHigh[b]);
        }
    };
    for (int y = 0; y < height; ++y) {
        // a block takes its own gates and the one before them
        for (int b = 0; b < out->blocksX; ++b) {
            const int first = std::max(0, b * B::BlockGates - 1), end = std::min(width, (b + 1) * B::BlockGates);
            uint16_t lo = std::numeric_limits<uint16_t>::max(), hi = 0;
            for (int x = first; x < end; ++x) {
                const uint16_t v = value(size_t(y), x);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            rowLow[size_t(b)] = lo;
            rowHigh[size_t(b)] = hi;
        }
        // and its own rows and the one before them
        merge(y / B::BlockRows);
        if ((y + 1) % B::BlockRows == 0 && y + 1 < height)
            merge((y + 1) / B::BlockRows);
    }
    return out;
}

std::shared_ptr<const TRadarPaletteCoverage> BuildRadarPaletteCoverage(const std::vector<uint32_t> &texels,
                                                                       gpu::Ref<gpu::Texture2D> texture) {
    if (texels.size() < size_t(NEXRADPaletteWidth))
        return nullptr;
    auto out = std::make_shared<TRadarPaletteCoverage>();
    out->texture = std::move(texture);
    const size_t rows = texels.size() / NEXRADPaletteWidth;
    for (int t = 0; t < NEXRADPaletteWidth; ++t) {
        bool shows = false;
        for (size_t r = 0; r < rows; ++r)
            shows = shows || (texels[r * NEXRADPaletteWidth + size_t(t)] >> 24) != 0;
        out->shownBefore[size_t(t) + 1] = uint16_t(out->shownBefore[size_t(t)] + (shows ? 1 : 0));
    }
    return out;
}

namespace {

// Blocks of one sweep that may show a colour, summed over the rectangle from block (0, 0) so that a
// rectangle of blocks is asked in four look-ups.
struct TShownBlocks {
    const TSweepValueBlocks *blocks = nullptr;
    std::vector<uint32_t> sums; // (blocksX + 1) x (blocksY + 1)

    TShownBlocks(const TSweepValueBlocks &b, const TRadarPaletteCoverage &palette) : blocks(&b) {
        const size_t w = size_t(b.blocksX) + 1;
        sums.assign(w * (size_t(b.blocksY) + 1), 0);
        for (int y = 0; y < b.blocksY; ++y)
            for (int x = 0; x < b.blocksX; ++x) {
                const size_t k = size_t(y) * size_t(b.blocksX) + size_t(x);
                const uint32_t shown = Shows(palette, b.low[k], b.high[k]) ? 1 : 0;
                sums[(size_t(y) + 1) * w + size_t(x) + 1] = shown + sums[size_t(y) * w + size_t(x) + 1] +
                                                            sums[(size_t(y) + 1) * w + size_t(x)] -
                                                            sums[size_t(y) * w + size_t(x)];
            }
    }

    // A value in low..high samples the palette between two texels around value x 1024 - 0.5; one
    // texel more on each side covers the rounding of the filter.
    static bool Shows(const TRadarPaletteCoverage &palette, uint16_t low, uint16_t high) {
        if (low > high)
            return false;
        const int last = NEXRADPaletteWidth - 1;
        const int t0 = std::clamp(int(std::floor(low / 65535.0 * NEXRADPaletteWidth - 0.5)) - 1, 0, last);
        const int t1 = std::clamp(int(std::floor(high / 65535.0 * NEXRADPaletteWidth - 0.5)) + 2, 0, last);
        return palette.shownBefore[size_t(t1) + 1] != palette.shownBefore[size_t(t0)];
    }

    // Texels gate0..gate1 x row0..row1 (inclusive, inside the texture).
    bool Any(int gate0, int gate1, int row0, int row1) const {
        const size_t w = size_t(blocks->blocksX) + 1;
        const size_t x0 = size_t(gate0 / TSweepValueBlocks::BlockGates);
        const size_t x1 = size_t(gate1 / TSweepValueBlocks::BlockGates) + 1;
        const size_t y0 = size_t(row0 / TSweepValueBlocks::BlockRows);
        const size_t y1 = size_t(row1 / TSweepValueBlocks::BlockRows) + 1;
        return sums[y1 * w + x1] + sums[y0 * w + x0] != sums[y0 * w + x1] + sums[y1 * w + x0];
    }
};

bool Finite(const TSweepCellMapping &m) {
    return std::isfinite(m.azimuthOffset) && std::isfinite(m.rowStart) && std::isfinite(m.rowEnd) &&
           std::isfinite(m.coverage) && std::isfinite(m.rangeFill);
}

// The texel index of a texture coordinate, widened by two texels and kept inside the texture.
int TexelAt(double coordinate, int size, int widen) {
    const double t = std::floor(std::clamp(coordinate, -4.0, 4.0) * size) + widen;
    return int(std::clamp(t, 0.0, double(size - 1)));
}

// Whether the sweep may show a colour in the cell between azimuth fractions v0..v1 and range
// fractions u0..u1 of the mesh, as the shader maps them: a = frac(v - offset) runs the rows from
// rowStart to rowEnd over the coverage, x = u x rangeFill the gates; x beyond 1 and a beyond a
// partial coverage draw nothing.
bool CellShows(const TShownBlocks &shown, const TSweepCellMapping &m, double v0, double v1, double u0, double u1) {
    constexpr double Slack = 1e-4; // interpolation and rounding inside the cell
    const double x0 = u0 * m.rangeFill, x1 = u1 * m.rangeFill;
    if (x0 > 1 + Slack)
        return false;
    const int w = shown.blocks->width, h = shown.blocks->height;
    const int gate0 = TexelAt(x0 - Slack, w, -2), gate1 = TexelAt(std::min(x1 + Slack, 1.0 + Slack), w, 2);
    const double d0 = v0 - m.azimuthOffset - Slack, d1 = v1 - m.azimuthOffset + Slack;
    const double whole = std::floor(d0);
    const double a0 = d0 - whole, a1 = d1 - whole;
    const double cov = std::max(double(m.coverage), 1e-6);
    const auto part = [&](double from, double to) {
        if (m.coverage < 0.99f && from > double(m.coverage) + Slack)
            return false;
        const double r0 = m.rowStart + (double(m.rowEnd) - m.rowStart) * (from / cov);
        const double r1 = m.rowStart + (double(m.rowEnd) - m.rowStart) * (to / cov);
        const int row0 = TexelAt(std::min(r0, r1) - Slack, h, -2), row1 = TexelAt(std::max(r0, r1) + Slack, h, 2);
        return shown.Any(gate0, gate1, row0, row1);
    };
    if (a1 <= 1)
        return part(a0, a1);
    return part(a0, 1) || part(0, std::min(a1 - 1, 1.0));
}

} // namespace

bool SweepCellsShown(uint16_t rays, uint16_t rangeSteps, const TSweepCellMapping *sweeps, int sweepCount,
                     const TRadarPaletteCoverage &palette, std::vector<uint8_t> &shown) {
    shown.clear();
    if (rays < 2 || rangeSteps < 2 || sweepCount < 1 || sweepCount > 2)
        return false;
    std::vector<TShownBlocks> blocks;
    for (int s = 0; s < sweepCount; ++s) {
        const TSweepCellMapping &m = sweeps[s];
        if (!m.blocks || m.blocks->width <= 0 || m.blocks->height <= 0 || !Finite(m) || !(m.rangeFill > 0))
            return false;
        blocks.emplace_back(*m.blocks, palette);
    }
    std::vector<double> u(rangeSteps);
    for (uint16_t j = 0; j < rangeSteps; ++j)
        u[j] = RadialSweepRangeFraction(j, rangeSteps);
    const int cells = rangeSteps - 1;
    shown.assign(size_t(rays - 1) * size_t(cells), 0);
    for (int i = 0; i + 1 < rays; ++i) {
        const double v0 = double(float(i) / float(rays - 1)), v1 = double(float(i + 1) / float(rays - 1));
        for (int j = 0; j < cells; ++j) {
            bool any = false;
            for (int s = 0; s < sweepCount && !any; ++s)
                any = CellShows(blocks[size_t(s)], sweeps[s], v0, v1, u[size_t(j)], u[size_t(j) + 1]);
            shown[size_t(i) * size_t(cells) + size_t(j)] = any ? 1 : 0;
        }
    }
    return true;
}

std::vector<uint16_t> SweepCellStrip(uint16_t rays, uint16_t rangeSteps, const std::vector<uint8_t> &shown) {
    std::vector<uint16_t> strip;
    const int cells = rangeSteps - 1;
    if (rays < 2 || rangeSteps < 2 || shown.size() != size_t(rays - 1) * size_t(cells))
        return strip;
    auto vertex = [rangeSteps](int ray, int k) { return uint16_t(ray * rangeSteps + k); };
    for (int i = 0; i + 1 < rays; ++i) {
        const uint8_t *row = shown.data() + size_t(i) * size_t(cells);
        for (int j = 0; j < cells;) {
            if (!row[j]) {
                ++j;
                continue;
            }
            int end = j;
            while (end < cells && row[end])
                ++end;
            if (!strip.empty())
                strip.push_back(0xFFFF);
            for (int k = j; k <= end; ++k) {
                strip.push_back(vertex(i, k));
                strip.push_back(vertex(i + 1, k));
            }
            j = end;
        }
    }
    return strip;
}

bool TSweepCellDraw::TKey::operator==(const TKey &o) const {
    return blocks[0] == o.blocks[0] && blocks[1] == o.blocks[1] && palette == o.palette &&
           std::memcmp(constants, o.constants, sizeof constants) == 0 && sweepCount == o.sweepCount && rays == o.rays &&
           rangeSteps == o.rangeSteps;
}
