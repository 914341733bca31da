// Radar sweep display: the fixed sweep meshes every radial sweep is drawn on.
#pragma once

#include "core/globals.h"
#include "render/render_dx11.h"

#include <cstdint>
#include <string>
#include <vector>

// Textured sweep vertex: globe position, u = range fraction, v = azimuth fraction.
struct TRadialSweepVertex {
    float x = 0, y = 0, z = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(TRadialSweepVertex) == 20);

// Mesh reach and start ranges (km).
constexpr float NEXRADSweepMeshRangeKm = 458.0f;
constexpr float NEXRADSweepMeshStartKmLevel2 = 2.0f; // first gate 2125 m less half a 250 m gate
constexpr float NEXRADSweepMeshStartKmLevel3 = 0.0f;
constexpr float NEXRADEarthRadiusKm = 6378.1f;
constexpr float NEXRADDefaultTiltElevation = 0.5f;

// Per-site drawing state of the radar display.
struct TNEXRADRenderControl {
    float SiteX = 0; // longitude, degrees
    float SiteY = 0; // latitude, degrees
    bool level2 = true;            // Level II or custom radar (else Level III)
    float tiltElevation = NEXRADDefaultTiltElevation; // degrees, beam of the tilted mesh
    int tiltExaggeration = 0;      // percent added to beam heights
    TDirect3DManagedVertexBuffer RadialSweepVBSurface;
    TDirect3DManagedVertexBuffer RadialSweepVBTilt;
    gpu::Ref<gpu::Buffer> RadialSweepIVB;
    uint32_t RadialSweepIndexCount = 0;
};

// Options of one mesh build beyond the fan's shape.
struct TRadialSweepMeshOptions {
    float elevation = 0;      // degrees, tilted meshes
    int exaggeration = 0;     // percent
    uint32_t colour = 0xFFFFFFFF; // coloured meshes, alpha replaced from the weights
    float highAlpha = 1.0f;   // alpha where the weight exceeds 0.2
};

// Range fraction of range index j of n steps: |log10(1 - 0.9 j / (n - 1))|.
float RadialSweepRangeFraction(int j, int n);

// Great-circle destination (longitude X, latitude Y, degrees) at distanceKm and bearingDeg.
T2DFloatPointSingle ComputeRadialDestination(float siteLon, float siteLat, float distanceKm, float bearingDeg);

// Elevation of the tilted mesh: Level III the product's elevation (0 when negative); Level II the
// selected tilt when the index is valid, else 0.5 degrees.
float RadialSweepTiltElevation(bool level2, float level3Elevation, const std::vector<float> &tilts, int tiltIndex);

// A rays x rangeSteps vertex array, vertex index = ray x rangeSteps + range index; textured vertices
// are TRadialSweepVertex, coloured ones TCustomVertex. Empty for fewer than 2 rays or range steps.
std::vector<uint8_t> BuildRadialSweepMesh(bool tilted, uint16_t rays, uint16_t rangeSteps, const std::vector<float> *weights,
                                          bool textured, uint32_t &byteSize, float rangeExtentKm, float rangeStartKm,
                                          float azimuthExtent, float azimuthStart, float siteLon, float siteLat,
                                          const TRadialSweepMeshOptions &options);

// The triangle-strip indices joining neighbouring rays, (2 x rangeSteps + 2) x (rays - 1) of them.
std::vector<uint16_t> RadialSweepIndices(uint16_t rays, uint16_t rangeSteps);
// Creates the immutable index buffer; returns its size in bytes (0 without a device).
uint32_t BuildRadialSweepIndexBuffer(uint16_t rays, uint16_t rangeSteps, gpu::Ref<gpu::Buffer> &buffer);

// Builds the control's surface mesh, its tilted mesh when withTilt, and the shared index buffer.
void BuildRadialSweepGeometry(bool withTilt, uint16_t rays, uint16_t rangeSteps, TNEXRADRenderControl &control);

struct TMapColorPalette;
struct TColorMapping;

constexpr int NEXRADPaletteWidth = 1024;
// Colour of range-folded codes (bytes red, green, blue, alpha in memory).
constexpr uint32_t NEXRADRangeFoldedTexel = 90u | (0u << 8) | (100u << 16) | (200u << 24);

// One palette row of 1024 texels (bytes red, green, blue, alpha in memory) over low..high. With
// reserve the data spreads over `levels` codes and the low texels stay for no-data (transparent) and
// range-folded codes.
void BuildPaletteRow(uint32_t *row, const std::vector<TColorMapping> &steps, bool rangeFolded, bool reserve,
                     uint16_t levels, float high, float low);
// Texels of a palette texture: one row, or two when the palette flashes (row 1 its flash table).
std::vector<uint32_t> BuildRadarPaletteTexels(const TMapColorPalette &palette, bool rangeFolded, bool reserve,
                                              uint16_t levels, float high, float low);
// The shadow row: colours black, alpha x 0.7.
std::vector<uint32_t> ShadowPaletteRow(const uint32_t *row);
// Builds target (and shadow when withShadow and given) from the named palette; false when the palette
// is unknown, leaving target empty.
bool CreateRadarPaletteTexture(bool rangeFolded, bool reserve, uint16_t levels, bool withShadow,
                               TDirect3DManagedTexture &target, TDirect3DManagedTexture *shadow,
                               const std::string &paletteName, float high, float low);

// Constant records of the radar pixel shaders (packed, register b0).
#pragma pack(push, 1)
struct TRadialShaderConstants {
    float azimuthOffset, rowEnd, rowStart, rangeFill, coverage, alpha, flashAlpha;
};
struct TRadialPTShaderConstants {
    float azimuthOffset, rowEnd, rowStart, rangeFill, coverage, alpha;
};
struct TL3InterpolationShaderConstants {
    float olderAzimuthOffset, newerAzimuthOffset, olderRowEnd, newerRowEnd, olderRowStart, newerRowStart;
    float olderRangeFill, olderCoverage, newerCoverage, alpha, timeFraction, flashAlpha;
};
struct TL3InterpolationPTShaderConstants {
    float olderAzimuthOffset, newerAzimuthOffset, olderRowEnd, newerRowEnd, olderRowStart, newerRowStart;
    float olderRangeFill, olderCoverage, newerCoverage, alpha, timeFraction;
};
struct TL2InterpolationShaderConstants {
    float olderAzimuthOffset, newerAzimuthOffset, olderRowEnd, newerRowEnd, olderRowStart, newerRowStart;
    float olderRangeFill, olderCoverage, newerCoverage, alpha, timeFraction;
    float newerRangeFill, olderScanShare, newerScanShare, flashAlpha;
    uint8_t pairFlag; // 0 while the timeline time lies in the gap between the two scans
};
struct TL2InterpolationPTShaderConstants {
    float olderAzimuthOffset, newerAzimuthOffset, olderRowEnd, newerRowEnd, olderRowStart, newerRowStart;
    float olderRangeFill, olderCoverage, newerCoverage, alpha, timeFraction;
    float newerRangeFill, olderScanShare, newerScanShare;
    uint8_t pairFlag;
};
#pragma pack(pop)
static_assert(sizeof(TRadialShaderConstants) == 28 && sizeof(TRadialPTShaderConstants) == 24);
static_assert(sizeof(TL3InterpolationShaderConstants) == 48 && sizeof(TL3InterpolationPTShaderConstants) == 44);
static_assert(sizeof(TL2InterpolationShaderConstants) == 61 && sizeof(TL2InterpolationPTShaderConstants) == 57);

// Unit texts of the displayed data; code 0x7F is drawn by the map font as a degree sign.
std::wstring NEXRADLevel2DataUnits(int product);
std::wstring NEXRADLevel3DataUnits(int product);

// Value range and spread of a Level II (or custom radar) product's palette; false for a product
// that has none.
struct TRadarPaletteSpread {
    float low = 0, high = 0;
    uint16_t levels = 255;
    bool reserve = false;
};
bool NEXRADLevel2PaletteSpread(int product, bool customRadar, TRadarPaletteSpread &out);
