// Probe surfaces and the probe readout. In probe mode the frame renders the twelve probe-capable
// layers into off-screen surfaces whose pixels carry each data value in 16 bits (low byte red,
// high byte green); the overlay pass reads them back at the cursor and writes one line per layer.
//
// Values, ranges and units of the products reach this unit through render::ProbeHooks, which each
// product library fills; an empty hook gives the answer noted beside it.
#pragma once

#include "render/render_dx11.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t ProbeTargetCount = 12;

struct TZRK4ProbeRenderSurface {
    TDirect3DManagedRenderToTexture Surface;
    std::vector<uint8_t> Data; // read-back pixels, empty when none
    int32_t DataPitch = 0;
    int32_t DataSize = 0;
};
extern std::array<TZRK4ProbeRenderSurface, ProbeTargetCount> ProbeSurfaces;
extern std::array<bool, ProbeTargetCount> ProbeLayerVisible;
extern std::array<std::string, ProbeTargetCount> ProbeUnits;
// 2048 x 1 texels: texel i holds Round(i / 2047 x 65535), low byte in red, high byte in green.
extern TDirect3DManagedTexture ProbeEncodingTexture;
// The same values with 255 in blue: drawn by a second source of a layer's surface (the extended GOES-R
// group over the GOES-16 CONUS group in the GOES layer), so that the readout knows whose value a pixel
// holds.
extern TDirect3DManagedTexture ProbeSecondSourceEncodingTexture;
// The same values with 128 in blue, for the imported GOES-R frames drawn into the GOES layer's surface.
// Its texels below ProbeImportedFirstTexel are transparent: the frames map their no-data samples there,
// so that those leave the surface empty, and their data from that texel up.
extern TDirect3DManagedTexture ProbeImportedEncodingTexture;
constexpr int32_t ProbeImportedFirstTexel = 2;
extern gpu::Ref<gpu::Texture2D> ProbeReadbackTexture;

namespace render {

struct TProbeHooks {
    // The unit of a product target (3 NEXRAD, 4 model fill, 5 mesoanalysis, 6 NDFD, 7 difference,
    // 10 MRMS, 11 custom radar); empty: no unit.
    std::string (*ProductUnit)(int32_t target) = nullptr;
    // The value range of targets 3, 5, 6, 7, 10 and 11; False: the target gives no value.
    bool (*ValueRange)(int32_t target, double &low, double &high) = nullptr;
    // GOES brightness temperature of a raw sample of raster group 2 (GOES-16 CONUS) or 3 (extended
    // GOES-R); not a number: the sample carries no temperature (empty hook: the raw sample).
    double (*GOESBrightnessTemperature)(uint16_t raw, int32_t group) = nullptr;
    // The extended GOES-R group shows a band whose samples the probe reads (empty: none).
    bool (*GOESExtendedProbed)() = nullptr;
    // Imported GOES-R frames are drawn in the GOES layer (empty: none).
    bool (*ImportedGOESShown)() = nullptr;
    // The value of a raw sample of the imported GOES-R frames: brightness temperature in kelvin, or
    // reflectance factor (reflectance set); False: the sample carries no value.
    bool (*ImportedGOESValue)(uint16_t raw, double &value, bool &reflectance) = nullptr;
    // Raster group probe value; False without a raster manager.
    bool (*RasterGroupValue)(int32_t group, uint16_t raw, double &value) = nullptr;
    // Scale and offset of the model fill (the loaded frame's, else the fill-2 record's); False: 0.
    bool (*ModelFillScaleOffset)(double &scale, double &offset) = nullptr;
    // The class a byte code of a radar target (3, 11) stands for, when the product shown codes
    // classes rather than values (hydrometeor classification); False: the codes are values.
    bool (*RadarClassText)(int32_t target, uint8_t code, std::string &text) = nullptr;
};
extern TProbeHooks ProbeHooks;

// The frame's probe entries.
int32_t PrepareProbeSurfaces(bool cameraMoved);
bool ProbeRenderActive();
// True: the pass is skipped.
bool BeginProbePass(int32_t pass);
void EndProbePass(int32_t pass);
void FreeProbeSurfaces();
// Resize: the read-back texture and the surfaces go.
void ReleaseProbeSurfaces();
// Creates ProbeEncodingTexture and ProbeSecondSourceEncodingTexture when missing.
void EnsureProbeEncodingTexture();
// Creates ProbeImportedEncodingTexture when missing.
void EnsureProbeImportedEncodingTexture();
std::vector<uint8_t> ProbeEncodingTexels(uint8_t blue = 0);
// Whose value a probe surface's pixel holds within its layer, carried in its blue byte.
enum class TProbeSource : uint8_t {
    First = 0,      // the layer's own
    Imported = 128, // the imported GOES-R frames over the GOES layer
    Second = 255,   // the layer's second source (ProbeSecondSource)
};
TProbeSource ProbeSourceOf(uint8_t blue);
// Set by a layer while it draws its second source into its probe surface: the raster layers then map
// values through ProbeSecondSourceEncodingTexture. Rendering thread.
extern bool ProbeSecondSource;
// The encoding texture the raster layers' probe draws map values through now (created when missing).
TDirect3DManagedTexture *ProbeEncodingForDraw();
// The encoding texture of the imported GOES-R frames' probe draw (created when missing).
TDirect3DManagedTexture *ProbeImportedEncodingForDraw();
// Forgets the camera of the last probe rendering (tests; a new renderer start).
void ResetProbeState();

// The readout text at CursorScreenPos: one line per visible target with a non-zero sample.
std::string BuildProbeReadout();
// One target's line for a raw sample (no sample check); empty when the target gives nothing.
// source: who drew the pixel within the target's layer.
std::string ProbeLine(int32_t target, uint16_t raw, TProbeSource source = TProbeSource::First);

// The unit a radar target (3 NEXRAD, 11 custom radar) shows its product's values in, the legend and
// the probe alike, and the factor from the product's data unit `unit` to it: velocities in knots read
// in miles per hour under the "Velocity probe in MPH" setting; any other unit stays (factor 1).
std::string RadarShownUnit(int32_t target, const std::string &unit, double &factor);

void InstallProbeHooks();

} // namespace render
