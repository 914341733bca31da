// The drawing side of the run-length Level II engine: the key of one sweep of one volume, the
// render record of a sweep, the sweep render series handed to the rendering thread through a
// resource alternator, the fixed polar mesh around the radar, the engine's settings, its pixel
// shader and moment palettes, and the per-frame draw of the series' current sweep.
//
// Moments are indexed 0..6: REF, VEL, SW, ZDR, PHI, RHO and CFP (the clutter filter power).
#pragma once

#include "nexrad_common.h"

#include "core/palettes.h"
#include "core/shared_value.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

constexpr int Level2MomentCount = 7;

// Name, highest code of the palette's code range, the factor applied to the physical value before
// the palette lookup (the correlation coefficient is looked up in percent), and the default palette.
extern const std::array<const char *, Level2MomentCount> MomentNames;
extern const std::array<uint16_t, Level2MomentCount> MomentMaxCode;
extern const std::array<float, Level2MomentCount> MomentPaletteFactor;
extern const std::array<const char *, Level2MomentCount> MomentDefaultPalettes;

// The key of one sweep of one volume: the low 16 bits of the volume's first sweep time in Unix
// seconds, the cut index within the volume and the moment. Value() is the whole 4-byte key.
struct TZRK4NEXRADLevel2SweepHash {
    uint16_t FirstSweepSeconds = 0;
    uint8_t ElevIdx = 0;
    uint8_t ProdIdx = 0;

    uint32_t Value() const { return uint32_t(FirstSweepSeconds) | uint32_t(ElevIdx) << 16 | uint32_t(ProdIdx) << 24; }
    bool operator==(const TZRK4NEXRADLevel2SweepHash &o) const { return Value() == o.Value(); }

    static TZRK4NEXRADLevel2SweepHash CreateFromFirstSweepDateTime(TDateTime fsDateTime, uint8_t fElevIdx,
                                                                   uint8_t fProdIdx);
    static TZRK4NEXRADLevel2SweepHash Create(uint16_t fsSecs, uint8_t fElevIdx, uint8_t fProdIdx);
    // "seconds,cut,moment" in decimal.
    std::string ToString() const;
};

struct TZRK4NEXRADLevel2SweepHashHasher {
    size_t operator()(const TZRK4NEXRADLevel2SweepHash &h) const { return std::hash<uint32_t>()(h.Value()); }
};

// A cached sweep texture: gates wide and rays high, 8- or 16-bit unsigned normalised codes.
struct TZRK4NEXRADLevel2SweepTextureResource {
    uint32_t LastUsed = 0; // frame clock (ms) at the last lookup
    TDirect3DManagedTexture Tex;
};

// How one sweep maps onto the mesh and into its moment's palette.
struct TZRK4NEXRADLevel2SweepRenderInfo {
    TDateTime Timestamp = 0; // midpoint of the first and last ray times
    TDateTime Duration = 0;  // last ray time minus first ray time
    std::string DescStr;     // cached description, built by GetDesc
    float Elevation = 0;     // degrees
    float Scale = 0;         // value = (code - AddOffset) / Scale
    float AddOffset = 0;
    float RangePortion = 0; // gate count / 1832: the part of the mesh's range the data covers
    float AzmPortion = 0;   // part of the full circle the rays cover
    float AzmStart = 0;     // azimuth of the first ray, degrees
    float TexelUXRange = 0; // 0.5 / gate count
    float TexelVYAzm = 0;   // 1/1440 for 1-degree cuts, 1/2880 otherwise
    uint16_t VCP = 0;
    uint16_t DatasizeMaxBitDepthValue = 0; // the code the normalised texture reads as 1.0
    uint8_t DatasizeBits = 0;              // 8 or 16
    uint8_t ProductIdx = 0;                // moment

    // "0.50° REF / VCP 212" + CR LF + the date and time; built once and kept in DescStr.
    const std::string &GetDesc();
};

// Every sweep of one moment at one tilt across the loaded volumes, oldest volume first. The three
// arrays have Count elements and element k of each describes the same sweep. The producer (the
// test form, on its thread) fills the alternator's work slot; the rendering thread reads the render
// slot. Count and RenderIdx are atomic because the producer also moves the render slot's index.
struct TZRK4NEXRADLevel2SweepRenderSeries {
    std::vector<TZRK4NEXRADLevel2SweepHash> Sweeps;
    std::vector<TDateTime> Timestamps;
    std::vector<TZRK4NEXRADLevel2SweepRenderInfo> Info;
    std::atomic<int32_t> Count{0};
    std::atomic<int32_t> RenderIdx{0};
    uint32_t LastSweepsCheck = 0; // frame clock (ms) of the last texture cache check; 0 none yet

    // The three arrays to n elements (those below n kept).
    void SetCount(int32_t n);
    // Selects the last sweep not later than the time (for ascending timestamps).
    void SetRenderIdxFromDateTime(TDateTime time);
    // Rendering thread: the cached texture of a sweep, made on a miss; nil when no volume holds it.
    TDirect3DManagedTexture *GetSweepTexture(const TZRK4NEXRADLevel2SweepHash &key);
    // Rendering thread, after each draw: the periodic cache check and the form's status text.
    void SweepsCheck();
};

// Mesh vertex: globe position (radius 90), u = range fraction, v = azimuth fraction.
struct TZRK4RadarProjectionVertex {
    float x = 0, y = 0, z = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(TZRK4RadarProjectionVertex) == 20);

constexpr int Level2ProjectionRows = 240;  // azimuth rows; 0 and 239 coincide at north
constexpr int Level2ProjectionSteps = 180; // range steps
constexpr int Level2ProjectionIndexCount = (Level2ProjectionRows - 1) * (2 * Level2ProjectionSteps + 2);
constexpr int Level2MeshGates = 1832; // gates of the mesh's range

// The polar mesh for one site and gate geometry. Initialize may run on any thread: a changed
// geometry builds new buffers aside, and the rendering thread takes them at the start of its next
// draw (AdoptRebuilt), so the buffers a draw uses are never released under it.
struct TZRK4RadarProjection {
    float X = 0;                  // site longitude, degrees
    float Y = 0;                  // site latitude, degrees
    int16_t FirstGateCenterM = 0; // range of the first gate's centre, m
    int16_t GateSizeM = 0;        // gate spacing, m
    TDirect3DManagedVertexBuffer VB;
    gpu::Ref<gpu::Buffer> IVB;

    void Initialize(int16_t firstGateCenterM, int16_t gateSizeM, float x, float y);
    // Rendering thread: puts a mesh built since the last frame in place of the drawn one.
    void AdoptRebuilt();
    void Release();

private:
    std::mutex rebuiltLock_;
    std::atomic<bool> rebuilt_{false};
    TDirect3DManagedVertexBuffer rebuiltVB_;
    gpu::Ref<gpu::Buffer> rebuiltIVB_;
};

// The engine's settings. The test form writes them on its thread while the rendering thread reads
// them, so every field is a shared value.
struct TZRK4NEXRADLevel2Settings {
    core::TShared<uint8_t> ViewMode = 0;          // test form: 0 traditional, 1 spatiotemporal
    core::TShared<uint8_t> ProductIdx = 0;        // test form: selected moment
    core::TShared<uint8_t> InterpolationMode = 0; // handed to the shader while Smoothing is on
    core::TShared<float> Tilt = 0;                // test form: selected tilt, degrees
    core::TShared<float> InterpKernelDist = 0;
    core::TShared<bool> IncludeSplitCuts = false;
    core::TShared<bool> Smoothing = false; // linear sampling of the sweep texture and the interpolation mode
    std::array<core::TSharedText, Level2MomentCount> BaseMomentPalettes;

    // The defaults: interpolation 1 with kernel distance 1, smoothing on, the moments' palettes.
    void Load();
};

// Constants of the sweep pixel shader (register b0).
struct TPSRadialStaticConstants {
    float pFlash = 0;
    float rangePortion = 0;
    float azmPortion = 0;
    float azmOffset = 0; // degrees
    float kernelDist = 0;
    float palScale = 0;
    float alphaC = 0;
    int32_t interpMode = 0;
};
static_assert(sizeof(TPSRadialStaticConstants) == 32);

template <> struct dx11::CBufferLayout<TPSRadialStaticConstants> {
    static std::vector<dx11::TCBufferMember> Members();
};

// Unit globals, alive for the whole run.
extern TZRK4ResourceAlternator<TZRK4NEXRADLevel2SweepRenderSeries> Level2SweepAlternator;
extern TZRK4RadarProjection Level2Projection;
extern TZRK4NEXRADLevel2Settings Level2Settings;
extern TDirect3DManagedPixelShader<TPSRadialStaticConstants> Level2RadialShader;
extern std::array<TDirect3DManagedTexture, Level2MomentCount> Level2PaletteTextures;

// The shader creator of the device creation and of "Recompile shaders".
void LoadNEXRADLevel2Shaders();
// Rendering thread, every frame, as the radar layer's last step; returns at once without a sweep.
void DrawNEXRADLevel2SweepSeries();
// Builds the palette texture of the sweep's moment; stays empty while the palette is unknown.
void CreateLevel2PaletteTexture(const TZRK4NEXRADLevel2SweepRenderInfo &info);
// Releases the GPU globals above (the mesh, the shader, the palettes) and empties both render series.
void FinalizeNEXRADLevel2Display();

namespace nexrad_common {

// The mesh of Level2Projection: 240 x 180 vertices (row r, step s at r x 180 + s) and the strip
// indices joining neighbouring rows with degenerate joins.
void BuildLevel2ProjectionMesh(int16_t firstGateCenterM, int16_t gateSizeM, float x, float y,
                               std::vector<TZRK4RadarProjectionVertex> &vertices, std::vector<uint16_t> &indices);

// The 512 palette texels (bytes red, green, blue, alpha) of a sweep's moment: texel 0 transparent,
// texel i the colour of ((i / 511) x (hi - lo) + lo) x factor, where lo and hi are the values of
// code 0 and of the moment's highest code.
std::vector<uint32_t> Level2PaletteTexels(const std::vector<TColorMapping> &palette,
                                          const TZRK4NEXRADLevel2SweepRenderInfo &info);

} // namespace nexrad_common
