// Terrain drawing: the tile draw with the terrain shaders, the slope pre-pass and the frame's
// terrain pass.
#pragma once

#include "gis/terrain_tiles.h"

// The alpha a tile is drawn with: tiles wider than 1 degree turn an alpha in (0, 0.4) into
// alpha / 0.4 and any other alpha into 1; narrower tiles keep theirs.
float TerrainTileAlpha(float cw, float oAlpha);

// Renders the tile's slope texture from its elevation texture (rendering thread).
void RenderSlope(TQuadTile &tile);
// The drawing resources the engine's start prepares.
void PrepareTerrainDrawing();
