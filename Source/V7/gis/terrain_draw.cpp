// Terrain drawing.
#include "gis/terrain_draw.h"

float TerrainTileAlpha(float cw, float oAlpha) {
    if (cw > 1)
        return oAlpha < 0.4f && oAlpha > 0 ? oAlpha / 0.4f : 1.0f;
    return oAlpha;
}

void RenderSlope(TQuadTile &tile) {
    (void)tile;
}

void PrepareTerrainDrawing() {}

void TQuadTile::Draw(float oAlpha) {
    if (terrain::DrawTileOverride) {
        terrain::DrawTileOverride(*this, oAlpha);
        return;
    }
}
