// Contour lines shared by the gridded layers (sea-level pressure isobars, model contours, mesoanalysis
// heights). A field is drawn through a banded palette (alternating white and green bands, one band per
// contour interval) into the half-size contour source target; the line pass then finds the band
// boundaries of that target in two screen-space passes (vertical, then horizontal) and draws them as
// anti-aliased lines in the contour colour, width and border of the settings.
#pragma once

#include "render/render_dx11.h"

#include <cstdint>
#include <vector>

struct TMapColorPalette;

// levels := count values first, first + step, ..., first + (count - 1) * step.
void BuildContourLevels(std::vector<double> &levels, int32_t count, double first, double step);
// One one-colour step per level: white at even positions, green at odd ones.
void BuildContourPalette(const std::vector<double> &levels, TMapColorPalette &palette);
// A 1024 x 1 RGBA texture whose texel i holds the palette's band colour at low + (high - low) * i / 1023.
void CreatePaletteTexture(const TMapColorPalette &palette, TDirect3DManagedTexture &texture, double high, double low);
// The texels CreatePaletteTexture uploads (bytes red, green, blue, alpha).
std::vector<uint8_t> ContourPaletteTexels(const TMapColorPalette &palette, double high, double low);
// The line pass over the contour source target (rendering thread).
void RenderContourLines();
// Frees the line pass's off-screen target (device release, resize).
void FreeContourLineTarget();
