// Terrain drawing: the terrain shaders and their templates, the tile draw, the slope pre-pass,
// the whole-terrain and per-tile caches, the lighting and the frame's terrain pass.
#pragma once

#include "gis/terrain/terrain_tiles.h"

#include <atomic>
#include <cstdint>
#include <string>

// The per-draw records of the terrain shaders, byte for byte as the shaders declare them.
struct TTerrainVSConstants {
    glm::mat4 ViewProj{1.0f};
    glm::mat4 World{1.0f};
    std::array<float, 4> TilePosData{};
    glm::vec3 EyePosition{0.0f};
    float pad0 = 0;
    glm::vec3 LightPosition{0.0f};
    float pad1 = 0;
    std::array<float, 4> Lighting{}; // diffuse exponent and intensity, specular exponent and intensity
    float SpecularRadius = 2;
    int32_t RenderingToCache = 0;
    int32_t WideTile = 0;
};
static_assert(sizeof(TTerrainVSConstants) == 204);

struct TTerrainPSConstants {
    T2DFloatPointSingle ElevFloat;
    float ConstPair[2] = {0.09999f, 0.10009f};
    float LatLonLine[2] = {10, 0};
    float LightLonLat[2] = {0, 0};
    float DynamicRange[2] = {-1, 0};
    float Alpha = 1;
    float Brightness = 0, Contrast = 0, Saturation = 0;
    float HDRDivisor = 11;
    int32_t TintMode = 1, HDR = 0, Imagery = 0, Shading = 0, Ocean = 0;
    float LightAzimuth = 0, LightZenith = -1, ReliefDepth = 0, WavePhase = -1, Glossiness = 0;
};
static_assert(sizeof(TTerrainPSConstants) == 100);

struct TTerrainOceanConstants {
    T2DFloatPointSingle ElevFloat;
    float ConstPair[2] = {0.09999f, 0.10009f};
    float LatLonLine[2] = {10, 0};
    float Alpha = 1;
    float WavePhase = 0;
    float TileWidth = 0;
};
static_assert(sizeof(TTerrainOceanConstants) == 36);

struct TTerrainPresentConstants {
    int32_t WideTile = 0;
    float Alpha = 1;
};
static_assert(sizeof(TTerrainPresentConstants) == 8);

// The whole-terrain cache: 0 draw directly, 1 present the cache, 2 redraw the cache. Written by the
// rendering thread; the frame routine asks it before the maintenance pass.
extern std::atomic<uint8_t> TerrainCacheState;

// The alpha a tile is drawn with: tiles wider than 1 degree turn an alpha in (0, 0.4) into
// alpha / 0.4 and any other alpha into 1; narrower tiles keep theirs.
float TerrainTileAlpha(float cw, float oAlpha);
// The cache state of this frame from the ocean mode, the last view change and the last redraw.
uint8_t TerrainCacheStateFor(uint32_t now, uint32_t lastViewChange, uint32_t lastCacheRedraw);
// The automatic specular radius for a camera distance ZPos (2.0 far out, 1.0006 close in).
float SpecularRadiusForZPos(double zPos);
// Fills the template's placeholders and switches on its optional lines from the configuration.
std::string ApplyTerrainShaderTemplate(const std::string &templateText, bool WithOceanOnlyOptions);

void CreateTerrainShaders(bool PixelShadersOnly);
void InitTerrainBuffers();
void UpdateHypsometricTexture();
// Asks the next terrain pass to rebuild the tint texture (after the tint palette changed elsewhere).
void RequestHypsometricTextureUpdate();
void LoadLandProximityTexture();
void UpdateTerrainLighting();
void RenderTerrain();
void PresentTerrainCache();
// Renders the tile's slope texture from its elevation texture (rendering thread).
void RenderSlope(TQuadTile &tile);
// The drawing resources the engine's start prepares.
void PrepareTerrainDrawing();
// Releases the drawing resources of the engine (its stop): caches, tint, ocean and coast textures.
void FreeTerrainDrawing();
// The frame's terrain pass: per-frame constants, TileDetail, the ocean texture, lighting, drawing.
void RenderTerrainPass();
// Fills the renderer's terrain hooks with the terrain engine.
void InstallTerrainHooks();
