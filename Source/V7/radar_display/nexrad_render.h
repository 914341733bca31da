// Radar sweep display: the radial renderer with its control records, the radar pixel shaders and
// palette textures, the fixed sweep meshes every sweep is drawn on, and the sweep textures.
#pragma once

#include "core/globals.h"
#include "core/settings.h"
#include "radar/nexrad_level2_load.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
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

struct TNEXRADRenderGateSizeInfo {
    int16_t gate_count = 0;
    int16_t first_gate = 0; // m, centre of the first gate
    int16_t gate_size = 0;  // m
};

struct TVectorObject;

// Trail of the beam that sweeps over a growing sweep.
struct TNEXRADRenderUpdateBeam {
    float UpdateBeamAlpha = 0;
    float NEXRADUpdateBeamOldAzm = -1; // degrees; -1 none
    float NEXRADUpdateBeamOldFade = 0;
    int32_t NEXRADBeamRenderTime = 0;                       // frame clock, ms
    int32_t NEXRADUpdateBeamRenderTime = 0;                 // frame clock, ms; 0 idle
    std::shared_ptr<TVectorObject> NEXRADUpdateBeamDisplay; // the styled line (rendering thread)
    void Init();
};

// ---------------------------------------------------------------------------------------------
// Mesh cells without echo
//
// Most of a sweep shows nothing: gates without echo take palette texels of alpha 0, which leave the
// picture as it was. A sweep mesh cell (between two rays and two range steps) whose texels all have
// such values is left out of the draw; the cells drawn are the same triangles in the same order as
// the whole strip, so every pixel drawn comes out as before.

// The value ranges of a sweep texture over blocks of 4 rows x 8 gates, each block widened by one
// texel up and left so that the 2 x 2 texels a filtered sample blends lie in one block. Values are
// scaled to 0..65535 (R8 x 257). texture is the texture described.
struct TSweepValueBlocks {
    static constexpr int BlockRows = 4, BlockGates = 8;
    gpu::Ref<gpu::Texture2D> texture;
    int width = 0, height = 0;       // texels
    int blocksX = 0, blocksY = 0;    // blocks
    std::vector<uint16_t> low, high; // per block, row-major
};
std::shared_ptr<const TSweepValueBlocks> BuildSweepValueBlocks(const uint8_t *data, int width, int height,
                                                               bool sixteenBit, gpu::Ref<gpu::Texture2D> texture);

// The texels of a palette texture that show anything in any row (alpha above 0), as counts of such
// texels before each texel; texture is the palette described.
struct TRadarPaletteCoverage {
    gpu::Ref<gpu::Texture2D> texture;
    std::array<uint16_t, 1025> shownBefore{};
};
std::shared_ptr<const TRadarPaletteCoverage> BuildRadarPaletteCoverage(const std::vector<uint32_t> &texels,
                                                                       gpu::Ref<gpu::Texture2D> texture);

// How one sweep of a draw maps onto the mesh: the constants its shader gets.
struct TSweepCellMapping {
    const TSweepValueBlocks *blocks = nullptr;
    float azimuthOffset = 0, rowStart = 0, rowEnd = 0, coverage = 0, rangeFill = 0;
};
// The cells (rays - 1) x (rangeSteps - 1), ray pair major, where one of the sweeps may show a
// colour through the palette; False when it cannot be told (every cell then counts).
bool SweepCellsShown(uint16_t rays, uint16_t rangeSteps, const TSweepCellMapping *sweeps, int sweepCount,
                     const TRadarPaletteCoverage &palette, std::vector<uint8_t> &shown);
// The index strip of the shown cells: for each run of shown cells along a ray pair the part of the
// whole strip (RadialSweepIndices) that draws it, starting at an even position so that every
// triangle keeps its vertex order, the runs cut by the restart index 0xFFFF.
std::vector<uint16_t> SweepCellStrip(uint16_t rays, uint16_t rangeSteps, const std::vector<uint8_t> &shown);

// One draw of a sweep mesh in a frame and the strip it drew last, kept while its inputs stay.
struct TSweepCellDraw {
    struct TKey {
        std::shared_ptr<const TSweepValueBlocks> blocks[2];
        std::shared_ptr<const TRadarPaletteCoverage> palette;
        float constants[2][5] = {};
        int sweepCount = 0;
        uint16_t rays = 0, rangeSteps = 0;
        bool operator==(const TKey &o) const;
    };
    TKey key;
    bool valid = false;
    bool whole = true;       // the whole strip (cells could not be told, or too many runs)
    uint32_t indexCount = 0; // of the strip in indices
    uint32_t cellsShown = 0;
    gpu::Ref<gpu::Buffer> indices; // the whole strip's size, made once
};
// Drawing switch for the tests: False draws every cell.
extern bool SkipEchoFreeSweepCells;
// Cells drawn and cells in all the mesh draws since the counters were cleared (tests).
extern uint64_t SweepCellsDrawn, SweepCellsTotal;

// A palette's table for 8-bit sweeps: 256 float texels, texel i the very colour the radar shaders make
// of code i (the palette's steady and flash rows sampled and blended by the flash alpha). The table
// variants of the radial and Level III blend shaders fetch it in place of the palette's two filtered
// samples a sweep; the pictures are the same. palette and flashAlpha are what it was made from.
struct TRadarPaletteTable {
    gpu::Ref<gpu::Texture2D> palette;
    float flashAlpha = 0;
    TDirect3DManagedTexture texture; // made once
    gpu::Ref<gpu::RenderTargetView> target;
    bool Holds(const TDirect3DManagedTexture &p, float flash) const;
};
// Drawing switch for the tests: False colours every sweep through its palette.
extern bool UseRadarPaletteTables;
// Mesh draws coloured through a table since the counter was cleared (tests).
extern uint64_t RadarPaletteTableDraws;
// Makes the table of palette at flashAlpha unless it holds that already; True when it drew (the
// pipeline state of the sweep drawing is then to be set again).
bool RefreshRadarPaletteTable(TRadarPaletteTable &table, const TDirect3DManagedTexture &palette, float flashAlpha);

// The volume slots a control may draw: their number, and the slot at an index (nil when empty).
using TNEXRADVolumeIteratorLengthFunction = std::function<int()>;
using TNEXRADVolumeIteratorGetFunction = std::function<PNEXRADLevel2VolumeFactory(int)>;

// Drawing state of one radial radar layer: where the radar stands, which volumes it may draw, how
// consecutive sweeps blend, and the palette, meshes and draw scans it uses.
struct TNEXRADRenderControl {
    TNEXRADRenderGateSizeInfo gateInfo;
    TNEXRADRenderUpdateBeam updateBeam;
    std::atomic<uint8_t> AccessFlag{1};
    int32_t startVolumeIdx = 0;
    int32_t endVolumeIdx = 0;
    int32_t cVolumeIdx = -1;
    uint32_t startVolumeIdxTimestamp = 0;
    float UpdateSweepEffectDuration = 1; // seconds
    float SiteX = 0;                     // longitude, degrees
    float SiteY = 0;                     // latitude, degrees
    uint32_t currentUpdateTimestamp = 0;
    float currentTilt = 0;
    float currentMax = 0;
    TDateTime currentTimestamp = 0;
    bool nexradNotCustom = true;
    bool Smoothing = false;
    bool LiveBeam = false;
    bool DrawLevel3 = false;
    bool PrecipTyping = false;
    gpu::Ref<gpu::Buffer> RadialSweepIVB;
    uint32_t RadialSweepIndexCount = 0;
    uint16_t RadialSweepRays = 0, RadialSweepRangeSteps = 0; // of the meshes and the index strip
    TDirect3DManagedVertexBuffer RadialSweepVBSurface;
    TDirect3DManagedVertexBuffer RadialSweepVBTilt;
    uint8_t SystemStatus = 0;
    uint8_t RadialDataAlpha = 255;
    uint8_t L2Product = 0;
    uint8_t ScanTransitionMode = 2; // 0 interpolate, 1 sweep over by scan time, 2 switch
    T2DFloatPoint PreciptationTypingReflectivityExtrema;
    TDirect3DManagedTexture ShadowPaletteTexture;
    TDirect3DManagedTexture PaletteTexture;
    // which texels of the two palettes show anything (nil: unknown)
    std::shared_ptr<const TRadarPaletteCoverage> ShadowPaletteCoverage, PaletteCoverage;
    // the two palettes' tables for 8-bit sweeps
    TRadarPaletteTable ShadowPaletteTable, PaletteTable;
    // the draws of the sweep meshes in a frame, each with the mesh cells it drew last
    std::vector<TSweepCellDraw> CellDraws;
    size_t CellDrawsUsed = 0; // this frame
    int8_t PaletteTextureProductIdx = -1;
    bool ReprepareAllArchiveVolumesFlag = false;
    TNEXRADVolumeIteratorLengthFunction GetVolumeCount;
    TNEXRADVolumeIteratorGetFunction GetVolume;
    float tiltElevation = NEXRADDefaultTiltElevation; // degrees, beam of the tilted mesh
    int tiltExaggeration = 0;                         // percent added to beam heights

    // The draw scans and one-shot flags live in a slot record: the engine's for the NEXRAD Level II
    // control (the loader hands volumes over through it), the control's own otherwise.
    nexrad_engine::TLevel2RenderSlots *SharedSlots = nullptr;
    nexrad_engine::TLevel2RenderSlots &Slots() { return SharedSlots ? *SharedSlots : *OwnSlots; }

    void Init();
    void ComputeStartVolumeIdx();
    void GetCurrentTilts(std::vector<float> &outTilts);

private:
    std::unique_ptr<nexrad_engine::TLevel2RenderSlots> OwnSlots = std::make_unique<nexrad_engine::TLevel2RenderSlots>();
};

// Options of one mesh build beyond the fan's shape.
struct TRadialSweepMeshOptions {
    float elevation = 0;          // degrees, tilted meshes
    int exaggeration = 0;         // percent
    uint32_t colour = 0xFFFFFFFF; // coloured meshes, alpha replaced from the weights
    float highAlpha = 1.0f;       // alpha where the weight exceeds 0.2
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
std::vector<uint8_t> BuildRadialSweepMesh(bool tilted, uint16_t rays, uint16_t rangeSteps,
                                          const std::vector<float> *weights, bool textured, uint32_t &byteSize,
                                          float rangeExtentKm, float rangeStartKm, float azimuthExtent,
                                          float azimuthStart, float siteLon, float siteLat,
                                          const TRadialSweepMeshOptions &options);

// The triangle-strip indices joining neighbouring rays, (2 x rangeSteps + 2) x (rays - 1) of them.
std::vector<uint16_t> RadialSweepIndices(uint16_t rays, uint16_t rangeSteps);
// Creates the immutable index buffer; returns its size in bytes (0 without a device).
uint32_t BuildRadialSweepIndexBuffer(uint16_t rays, uint16_t rangeSteps, gpu::Ref<gpu::Buffer> &buffer);

// Builds the control's surface mesh, its tilted mesh when withTilt, and the shared index buffer.
void BuildRadialSweepGeometry(bool withTilt, uint16_t rays, uint16_t rangeSteps, TNEXRADRenderControl &control);

// A Level III raster product's grid: centre, cell counts and scale factors per axis, cell size.
struct TRadarRasterGrid {
    float centreLon = 0, centreLat = 0; // degrees
    int32_t countEW = 0, countNS = 0;
    float scaleEW = 1, scaleNS = 1;
    float cellNM = 0; // nautical miles
};

// The four patches of a raster-projected sweep: north-west, north-east, south-west, south-east of
// the grid centre (20-byte vertices, the renderer's shared grid index buffer).
extern std::array<TDirect3DManagedVertexBuffer, 4> RasterQuadrantMeshes;
void BuildRasterQuadrantMeshes(const TRadarRasterGrid &grid);

// The coloured mesh over the region a merged tilt changed (the live composite's flash): its index
// buffer and ray count, the flag kept while it is rebuilt and the effect start (frame clock ms; 0
// none). Range steps of the mesh.
extern TDirect3DManagedVertexBuffer TiltmergeUpdateMesh;
extern gpu::Ref<gpu::Buffer> TiltmergeUpdateIVB;
extern uint16_t TiltmergeUpdateRays;
extern std::atomic<bool> TiltmergeUpdateBuilding;
extern std::atomic<uint32_t> TiltmergeUpdateStartTime;
constexpr uint16_t TiltmergeUpdateRangeSteps = 40;
// Builds the flash mesh between azimuth2 and azimuth1 (equal: the full circle) from the per-gate
// weights (250 m gates) of the merged tilt, raised along the beam at elevation around the site;
// nothing for 50 degrees or less.
void BuildTiltmergeUpdateMesh(const std::vector<float> &weights, float azimuth1, float azimuth2, float elevation,
                              float siteLon, float siteLat);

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
// With noDataCode an unreserved row keeps code 0 for no data: its texels stay transparent.
std::vector<uint32_t> BuildRadarPaletteTexels(const TMapColorPalette &palette, bool rangeFolded, bool reserve,
                                              uint16_t levels, float high, float low, bool noDataCode = false);
// The shadow row: colours black, alpha x 0.7.
std::vector<uint32_t> ShadowPaletteRow(const uint32_t *row);
// Builds target (and shadow when withShadow and given) from the named palette; false when the palette
// is unknown, leaving target empty.
// With coverage (and shadowCoverage) given, the texels that show anything are noted there too.
bool CreateRadarPaletteTexture(bool rangeFolded, bool reserve, uint16_t levels, bool withShadow,
                               TDirect3DManagedTexture &target, TDirect3DManagedTexture *shadow,
                               const std::string &paletteName, float high, float low,
                               std::shared_ptr<const TRadarPaletteCoverage> *coverage = nullptr,
                               std::shared_ptr<const TRadarPaletteCoverage> *shadowCoverage = nullptr,
                               bool noDataCode = false);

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
    bool noDataCode = false; // unreserved codes whose 0 is no data (KDP)
};
bool NEXRADLevel2PaletteSpread(int product, bool customRadar, TRadarPaletteSpread &out);

// ---------------------------------------------------------------------------------------------
// Radar pixel shaders

// A radar pixel shader with its constants record and constant buffer (register b0).
template <class T> struct TRadarPixelShader {
    T constants{};
    gpu::Ref<gpu::Buffer> constantsBuf;
    gpu::Ref<gpu::PixelShader> PS;
    gpu::Ref<gpu::PixelShader> TablePS; // reading a palette's table (radial and Level III blend)
};

extern TRadarPixelShader<TRadialShaderConstants> NEXRADRadialShader;
extern TRadarPixelShader<TL3InterpolationShaderConstants> NEXRADL3InterpolationShader;
extern TRadarPixelShader<TL2InterpolationShaderConstants> NEXRADL2InterpolationShader;
extern TRadarPixelShader<TRadialPTShaderConstants> NEXRADRadialPTShader;
extern TRadarPixelShader<TL3InterpolationPTShaderConstants> NEXRADL3InterpolationPTShader;
extern TRadarPixelShader<TL2InterpolationPTShaderConstants> NEXRADL2InterpolationPTShader;

// Loads the three radar pixel shaders through the compiled copies, fills the templates of the three
// typing variants from the typing settings and compiles them from memory, and creates the six
// constant buffers. A shader that fails to load or compile is reported and stays empty.
void LoadNEXRADShaders();
// Uploads the constants of the radar shader that is bound now into its buffer and binds that to
// pixel-shader slot 0; nothing when another shader is bound.
void UpdateRadarShaderConstants();
// Binds the shader of the frame's shader mode (0 radial, 1 Level II blend, 2 Level III blend); with
// table its variant reading a palette's table.
void SelectRadarPixelShader(bool typing, bool table = false);
// Frees the six shaders and their buffers.
void ReleaseNEXRADShaders();

// ---------------------------------------------------------------------------------------------
// Palettes of the drawn product

// Value range (low, high) of the palette last built: [0] NEXRAD, [1] custom radar.
extern std::array<std::array<double, 2>, 2> RadarPaletteValueRange;
// The values the probe reads at palette coordinates 0 and 1 of the palette last built ([0] NEXRAD,
// [1] custom radar): a palette that keeps its lowest codes for no data and range folding puts low at
// code 2 of its levels, so the probe's linear reading starts two codes below low.
extern std::array<std::array<double, 2>, 2> RadarProbeValueRange;
std::array<double, 2> RadarProbeRange(double low, double high, bool reserve, uint16_t levels);
// Start time of the Level III frame drawn in the last frame, 0 otherwise: written once per frame by
// the rendering thread, read by the radar status line on the UI thread.
extern std::atomic<TDateTime> RadarDisplayedFrameTime;

// The palette-setting name of a Level II (or custom radar) product; reflectivity's for 0 and any
// index above 16.
std::string NEXRADLevel2PaletteName(int product, bool customRadar);
// The palette setting of a Level III product's group; nil for hydrometeor classification (a fixed
// palette) and indexes outside 0..57.
TSharedText TZRK4Settings::*NEXRADLevel3PaletteSetting(int product);
// The palette-name setting of the displayed product (Level II or Level III by the product status),
// for the palette selector and the legend; nil when the product has no palette setting.
TSharedText *GetNEXRADPaletteName();
TSharedText *GetCustomRadarPaletteName();
// Unit text of the displayed product.
void GetNEXRADDataUnits(std::wstring &text);
void GetCustomRadarDataUnits(std::wstring &text);
// Whether the displayed NEXRAD product is a Level III hydrometeor classification, whose display
// bytes are class codes.
bool NEXRADClassesShown();
// The probe's reading of a display byte of the classes shown: "RA Light/Moderate Rain".
std::string NEXRADClassText(uint8_t code);
// The legend of the classes shown: each class's abbreviation and its colour (0xAARRGGBB) in the
// fixed palette, as the loaded frames' display scale draws it; false before a frame set the scale.
bool NEXRADClassLegend(std::vector<std::pair<std::string, uint32_t>> &classes);

// Builds the control's product palette and its shadow palette.
void CreateRadarPaletteTextures(TNEXRADRenderControl &control);
// Flash alpha of the palette last built (0 when none was found).
float RadarPaletteFlashAlpha();

// ---------------------------------------------------------------------------------------------
// Sweep textures and sweep drawing

void ProcessFactorySweepFlags(const PNEXRADLevel2VolumeFactory &factory, TNEXRADRenderControl &control, bool noFade);
void UpdateRadarSweepTexture(TNEXRADRadarSweep &sweep, bool noFade, TNEXRADRenderControl &control);
void UploadRadarSweepTexture(TNEXRADRadarSweep &sweep, TNEXRADRenderControl &control);
void FreeNEXRADRadarSweep(TNEXRADRadarSweep &sweep);
void TerminateSweepUpdate(TNEXRADRadarSweep &sweep);
void CommitSweepUpdate(TNEXRADRadarSweep &sweep);
bool SelectSweepTexture(TNEXRADRadarSweep &sweep);
// The visible azimuth range and texture rows of a sweep revealed up to f (f < 0: the older sweep
// beneath an update, hidden up to -f).
void InterpolateSweepUpdate(const TNEXRADRadarSweep &sweep, float f, T2DFloatPoint &azimuths, T2DFloatPoint &rows);
// mode 0 alone, 1 older half of a pair (records, draws nothing), 2 newer half (draws the pair);
// fractionOverride <= -1: the sweep's own animation; passes 0 shadow and main, 1 main, 2 shadow.
void DrawRadarSweep(TNEXRADRadarSweep *sweep, uint8_t mode, bool pairFlag, bool underUpdate, float fractionOverride,
                    uint8_t passes, float alpha);
void DrawRadarSweepTriple(TNEXRADRadarSweep *a, TNEXRADRadarSweep *b, TNEXRADRadarSweep *c);

// ---------------------------------------------------------------------------------------------
// The radial renderer

extern TNEXRADRenderControl NEXRADLevel2RenderControl;
extern TNEXRADRenderControl NEXRADLevel3RenderControl;

// The draw routine of the NEXRAD radar layer (rendering thread).
void DrawNEXRADRadarData();

// Loop timing for the timeline's loop clock (rendering thread): frames ready to draw, the start of the
// oldest one (-1 when none) and the shortest start-to-start gap (the 2717-01-01 sentinel when fewer
// than two frames), from the Level II volumes or the Level III frames as the product status shows.
uint16_t GetNEXRADFrameCount();
TDateTime GetNEXRADOldestFrameTime();
TDateTime GetNEXRADShortestFrameInterval();
// The Level III frame at the timeline time (blended with the frame before it under the
// interpolating transition), from the loaded frames of the current array (rendering thread). Answers
// the start time of the frame drawn, 0 when there is none.
TDateTime DrawLevel3Radials(TNEXRADRenderControl &control);
// Draws one radial layer (rendering thread).
void RenderRadialData(TNEXRADRenderControl &control);
// Fills the layer slot, the shader creator and the factories' sweep release with this unit's routines.
void InstallNEXRADRadarDisplay();
// Program end (and tests): releases the radar shaders and the two controls' meshes and palettes.
void FinalizeNEXRADRadarDisplay();

namespace radar_display {

// One sweep drawn (or, mode 1, recorded as the older half of a pair), with what the shader got.
struct TSweepDrawRecord {
    const TNEXRADRadarSweep *sweep = nullptr;
    uint8_t mode = 0;
    bool pairFlag = false;
    bool underUpdate = false;
    float fractionOverride = -1;
    uint8_t passes = 0;
    float alpha = 1;
    uint8_t shaderMode = 0; // 0 radial, 1 Level II blend, 2 Level III blend
    bool typing = false;    // coloured by precipitation type
    float timeFraction = 0; // mode 2
    float coverage = 0;
    T2DFloatPoint azimuths; // visible azimuth range, degrees
    T2DFloatPoint rows;     // visible texture rows
};

// What the radar layer asks of the rest of the program; an empty member uses the renderer's own.
struct TRadarRenderHooks {
    std::function<uint32_t()> FrameClock;      // ms; empty: the renderer's frame clock
    std::function<TDateTime()> TimelineTime;   // UTC; empty: the map time
    std::function<bool()> TimelineLiveMode;    // empty: the renderer's hook, else True
    std::function<bool()> TimelinePausedAtEnd; // paused with the slider at its end; empty: False
    std::function<bool()> ProbePass;           // empty: the renderer's probe flag
    // The palette of the probe pass, which turns each value into its 16-bit probe code; empty (or
    // nil): the product's palette.
    std::function<TDirect3DManagedTexture *()> ProbePaletteTexture;
    std::function<void(uint32_t ms)> KeepRendering;
    std::function<void(const TSweepDrawRecord &)> SweepDrawn; // observers (tools, tests)
    // Takes the region the live composite's last merged tilt changed (per-gate weights and the two
    // azimuths), set by the composite on its loader thread; False when none is pending.
    std::function<bool(std::vector<float> &weights, float &azimuth1, float &azimuth2)> TakeTiltmergeUpdateRegion;
    // The precipitation-type analysis around the active site nearest to the timeline time (its
    // image uploaded on this thread when new): 128 x 256 RGBA on the sweep mesh's polar grid,
    // columns range over the mesh's reach, rows azimuth from north; a texel holds inside (255) or
    // outside (0), the frozen share, the sub-freezing factor and ice pellets, from which the typing
    // shaders derive the weights of rain, snow, freezing rain and sleet. Nil (or empty) when no
    // analysis is loaded: no typing.
    std::function<TDirect3DManagedTexture *(TDateTime timelineTime)> PrecipTypeAnalysis;
};
extern TRadarRenderHooks Hooks;

uint32_t FrameClock();
TDateTime TimelineTime();
bool TimelineLiveMode();
bool ProbePass();
void KeepRendering(uint32_t ms);

// Frame-local state of one RenderRadialData call, shared by the sweep drawing.
struct TRadialFrame {
    TNEXRADRenderControl *control = nullptr;
    bool shadow = false, tilt = false, smoothing = false, probe = false;
    uint8_t transition = 2;
    uint8_t latestMode = 0;
    float flashAlpha = 0;
    TDateTime T = 0;
    uint32_t now = 0;
    TNEXRADRadarSweep *currentSweep = nullptr;
    float updateFraction = 1;
    float updateBeamAzimuth = -1;
    float olderAzimuth = 0;
    TDateTime olderStart = 0, olderEnd = 0;
    uint8_t shaderMode = 0;
    TDirect3DManagedTexture *typingAnalysis = nullptr;    // this frame's typing analysis; nil: no typing
    std::shared_ptr<const TSweepValueBlocks> olderBlocks; // value ranges of the older sweep of a pair
    bool olderBytes = false;                              // the older sweep of a pair has an 8-bit texture
};
extern TRadialFrame Frame;

// The sweep lists a frame reads are held shared from their first use to the frame's end, so that
// no thread frees a sweep under the drawing; sweeps dropped from a list during the frame are
// removed after it.
struct TFrameLocks {
    bool active = false;
    std::vector<std::pair<TNEXRADLevel2FactoryRef, std::shared_lock<std::shared_mutex>>> held;
    std::vector<std::pair<TNEXRADLevel2FactoryRef, size_t>> shrinks; // factory, sweeps kept
    void Begin();
    void Hold(const TNEXRADLevel2FactoryRef &factory);
    void End();
};
extern TFrameLocks FrameLocks;

} // namespace radar_display
