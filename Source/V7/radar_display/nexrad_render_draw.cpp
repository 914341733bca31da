// The radar pixel shaders, the palettes of a control, and the rendering-thread side of a sweep:
// texture upload and switch, the update animation, and the drawing of one sweep or a blended pair.
#include "radar_display/nexrad_render.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "radar/nexrad_level3_radial.h"
#include "render/render.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

TRadarPixelShader<TRadialShaderConstants> NEXRADRadialShader;
TRadarPixelShader<TL3InterpolationShaderConstants> NEXRADL3InterpolationShader;
TRadarPixelShader<TL2InterpolationShaderConstants> NEXRADL2InterpolationShader;
TRadarPixelShader<TRadialPTShaderConstants> NEXRADRadialPTShader;
TRadarPixelShader<TL3InterpolationPTShaderConstants> NEXRADL3InterpolationPTShader;
TRadarPixelShader<TL2InterpolationPTShaderConstants> NEXRADL2InterpolationPTShader;

bool UseRadarPaletteTables = true;
uint64_t RadarPaletteTableDraws = 0;
std::array<std::array<double, 2>, 2> RadarPaletteValueRange{};
std::array<std::array<double, 2>, 2> RadarProbeValueRange{};

std::array<double, 2> RadarProbeRange(double low, double high, bool reserve, uint16_t levels) {
    if (!reserve || levels < 3)
        return {low, high};
    return {low - 2 * (high - low) / (levels - 2), high};
}
std::atomic<TDateTime> RadarDisplayedFrameTime{0};

namespace radar_display {

TRadarRenderHooks Hooks;
TRadialFrame Frame;

// The frame's clock, taken once when the frame began: a texture uploaded during the frame is stamped
// with the same time the frame compares it with (a later reading would lie ahead of the frame's and,
// in wrapping arithmetic, look like an animation long over).
uint32_t FrameClock() {
    return Hooks.FrameClock ? Hooks.FrameClock() : FrameTick.load();
}

TDateTime TimelineTime() {
    return Hooks.TimelineTime ? Hooks.TimelineTime() : MapTime.load();
}

bool TimelineLiveMode() {
    if (Hooks.TimelineLiveMode)
        return Hooks.TimelineLiveMode();
    return render::Hooks.TimelineLiveMode ? render::Hooks.TimelineLiveMode() : true;
}

bool ProbePass() {
    if (Hooks.ProbePass)
        return Hooks.ProbePass();
    return render::Hooks.ProbeRenderActive && render::Hooks.ProbeRenderActive();
}

void KeepRendering(uint32_t ms) {
    if (Hooks.KeepRendering)
        Hooks.KeepRendering(ms);
    else
        render::KeepRendering(ms);
}

} // namespace radar_display

using radar_display::Frame;

namespace {

// The palette whose flash alpha the radar shaders use (empty: none remembered). Kept by name:
// a palette reload replaces the palette records.
std::string FlashPaletteName;

// Field lists of the constant records as the shaders declare them (the typing variants have no
// flash alpha). The Level II pair flag is a byte in the record; the shader reads the low byte of
// the word it starts.
template <class T> std::vector<dx11::TCBufferMember> PairMembers() {
    std::vector<dx11::TCBufferMember> m = {
        {"OlderAzimuthOffset", offsetof(T, olderAzimuthOffset), 4},
        {"NewerAzimuthOffset", offsetof(T, newerAzimuthOffset), 4},
        {"OlderRowEnd", offsetof(T, olderRowEnd), 4},
        {"NewerRowEnd", offsetof(T, newerRowEnd), 4},
        {"OlderRowStart", offsetof(T, olderRowStart), 4},
        {"NewerRowStart", offsetof(T, newerRowStart), 4},
        {"OlderRangeFill", offsetof(T, olderRangeFill), 4},
        {"OlderCoverage", offsetof(T, olderCoverage), 4},
        {"NewerCoverage", offsetof(T, newerCoverage), 4},
        {"Alpha", offsetof(T, alpha), 4},
        {"TimeFraction", offsetof(T, timeFraction), 4},
    };
    if constexpr (requires { &T::pairFlag; }) {
        m.push_back({"NewerRangeFill", offsetof(T, newerRangeFill), 4});
        m.push_back({"OlderScanShare", offsetof(T, olderScanShare), 4});
        m.push_back({"NewerScanShare", offsetof(T, newerScanShare), 4});
        m.push_back({"PairFlag", offsetof(T, pairFlag), 4});
    }
    if constexpr (requires { &T::flashAlpha; })
        m.push_back({"FlashAlpha", offsetof(T, flashAlpha), 4});
    return m;
}

template <class T> std::vector<dx11::TCBufferMember> RadialMembers() {
    std::vector<dx11::TCBufferMember> m = {
        {"AzimuthOffset", offsetof(T, azimuthOffset), 4}, {"RowEnd", offsetof(T, rowEnd), 4},
        {"RowStart", offsetof(T, rowStart), 4},           {"RangeFill", offsetof(T, rangeFill), 4},
        {"Coverage", offsetof(T, coverage), 4},           {"Alpha", offsetof(T, alpha), 4}};
    if constexpr (requires { &T::flashAlpha; })
        m.push_back({"FlashAlpha", offsetof(T, flashAlpha), 4});
    return m;
}

template <class T>
void LoadRadarShader(const std::string &path, TRadarPixelShader<T> &shader,
                     const std::vector<dx11::TCBufferMember> &members) {
    LoadPixelShader(path, shader.PS, sizeof(T), &shader.constantsBuf);
    if (shader.PS)
        dx11::CheckConstantBufferLayout(shader.PS.get(), 0, members, sizeof(T), path, "PS_main");
}

// A typing variant: its template filled from the typing settings and compiled from memory, with no
// compiled copy. A missing source or a compile error is reported and leaves the shader empty; the
// other radar shaders still load.
template <class T>
void LoadRadarTypingShader(const std::string &path, TRadarPixelShader<T> &shader,
                           const std::vector<dx11::TCBufferMember> &members) {
    if (!LoadPrecipTypeTemplate(path, shader.PS))
        return;
    dx11::CheckConstantBufferLayout(shader.PS.get(), 0, members, sizeof(T), path, "PS_main");
}

// The table variant of a radar shader, from the same source (entry point PS_table); a failure is
// reported and leaves it empty, the sweeps then drawn through the palette.
template <class T> void LoadRadarTableShader(const std::string &path, TRadarPixelShader<T> &shader) {
    shader.TablePS.reset();
    std::vector<uint8_t> blob;
    LoadShaderBytecode(path, "PS_table", "ps_5_0", blob, 0, nullptr);
    if (!blob.empty() && D3DDevice &&
        gpu::Failed(D3DDevice->CreatePixelShader(blob.data(), blob.size(), &shader.TablePS)))
        shader.TablePS.reset();
}

// The shader that makes a palette's table, and the 8-bit texture of the 256 codes it reads.
gpu::Ref<gpu::PixelShader> PaletteTablePS;
gpu::Ref<gpu::Buffer> PaletteTableConstants;
TDirect3DManagedTexture PaletteTableCodes;

// Uploads a record into a buffer of its size rounded up to 16 bytes, the rounding zeroed.
template <class T> void UploadConstants(TRadarPixelShader<T> &shader) {
    uint8_t bytes[(sizeof(T) + 15) / 16 * 16] = {};
    std::memcpy(bytes, &shader.constants, sizeof(T));
    UpdateConstantBuffer(shader.constantsBuf, bytes, sizeof bytes);
    if (auto ctx = GetDeviceContext())
        ctx->PSSetConstantBuffers(0, 1, &shader.constantsBuf);
}

} // namespace

void LoadNEXRADShaders() {
    LoadRadarShader("shaders/NEXRAD/Radial.ps", NEXRADRadialShader, RadialMembers<TRadialShaderConstants>());
    LoadRadarShader("shaders/NEXRAD/L3Interpolation.ps", NEXRADL3InterpolationShader,
                    PairMembers<TL3InterpolationShaderConstants>());
    LoadRadarShader("shaders/NEXRAD/L2Interpolation.ps", NEXRADL2InterpolationShader,
                    PairMembers<TL2InterpolationShaderConstants>());
    LoadRadarTableShader("shaders/NEXRAD/Radial.ps", NEXRADRadialShader);
    LoadRadarTableShader("shaders/NEXRAD/L3Interpolation.ps", NEXRADL3InterpolationShader);
    LoadPixelShader("shaders/NEXRAD/PaletteTable.ps", PaletteTablePS, 16, &PaletteTableConstants);
    LoadRadarTypingShader("shaders/NEXRAD/RadialPT.ps", NEXRADRadialPTShader,
                          RadialMembers<TRadialPTShaderConstants>());
    LoadRadarTypingShader("shaders/NEXRAD/L3InterpolationPT.ps", NEXRADL3InterpolationPTShader,
                          PairMembers<TL3InterpolationPTShaderConstants>());
    LoadRadarTypingShader("shaders/NEXRAD/L2InterpolationPT.ps", NEXRADL2InterpolationPTShader,
                          PairMembers<TL2InterpolationPTShaderConstants>());
    CreateConstantBuffer(sizeof(TRadialPTShaderConstants), NEXRADRadialPTShader.constantsBuf);
    CreateConstantBuffer(sizeof(TL3InterpolationPTShaderConstants), NEXRADL3InterpolationPTShader.constantsBuf);
    CreateConstantBuffer(sizeof(TL2InterpolationPTShaderConstants), NEXRADL2InterpolationPTShader.constantsBuf);
}

void ReleaseNEXRADShaders() {
    NEXRADRadialShader = {};
    NEXRADL3InterpolationShader = {};
    NEXRADL2InterpolationShader = {};
    NEXRADRadialPTShader = {};
    NEXRADL3InterpolationPTShader = {};
    NEXRADL2InterpolationPTShader = {};
    PaletteTablePS.reset();
    PaletteTableConstants.reset();
    PaletteTableCodes.Free();
}

void UpdateRadarShaderConstants() {
    const gpu::Ref<gpu::PixelShader> *bound = CurrentPixelShader;
    if (!bound)
        return;
    if (bound == &NEXRADRadialShader.PS || bound == &NEXRADRadialShader.TablePS)
        UploadConstants(NEXRADRadialShader);
    else if (bound == &NEXRADL3InterpolationShader.PS || bound == &NEXRADL3InterpolationShader.TablePS)
        UploadConstants(NEXRADL3InterpolationShader);
    else if (bound == &NEXRADL2InterpolationShader.PS)
        UploadConstants(NEXRADL2InterpolationShader);
    else if (bound == &NEXRADRadialPTShader.PS)
        UploadConstants(NEXRADRadialPTShader);
    else if (bound == &NEXRADL3InterpolationPTShader.PS)
        UploadConstants(NEXRADL3InterpolationPTShader);
    else if (bound == &NEXRADL2InterpolationPTShader.PS)
        UploadConstants(NEXRADL2InterpolationPTShader);
}

void SelectRadarPixelShader(bool typing, bool table) {
    switch (Frame.shaderMode) {
    case 0:
        SetPixelShader(typing  ? &NEXRADRadialPTShader.PS
                       : table ? &NEXRADRadialShader.TablePS
                               : &NEXRADRadialShader.PS);
        break;
    case 1:
        SetPixelShader(typing ? &NEXRADL2InterpolationPTShader.PS : &NEXRADL2InterpolationShader.PS);
        break;
    case 2:
        SetPixelShader(typing  ? &NEXRADL3InterpolationPTShader.PS
                       : table ? &NEXRADL3InterpolationShader.TablePS
                               : &NEXRADL3InterpolationShader.PS);
        break;
    case 3:
        SetPixelShader(&RasterStaticShader.PS);
        break;
    case 4:
        SetPixelShader(&RasterInterpolationShader.PS);
        break;
    default:
        break;
    }
}

bool TRadarPaletteTable::Holds(const TDirect3DManagedTexture &p, float flash) const {
    return p.Texture && palette == p.Texture && std::bit_cast<uint32_t>(flash) == std::bit_cast<uint32_t>(flashAlpha) &&
           texture.Ready();
}

bool RefreshRadarPaletteTable(TRadarPaletteTable &table, const TDirect3DManagedTexture &palette, float flashAlpha) {
    if (!palette.Ready()) {
        table.palette.reset();
        return false;
    }
    if (table.Holds(palette, flashAlpha))
        return false;
    table.palette.reset();
    auto ctx = GetDeviceContext();
    if (!ctx || !D3DDevice || !PaletteTablePS || !PaletteTableConstants)
        return false;
    if (!PaletteTableCodes.Ready()) {
        uint8_t codes[256];
        for (int i = 0; i < 256; ++i)
            codes[i] = uint8_t(i);
        CreateTextureFromPixels(&PaletteTableCodes, codes, 256, 1, 1);
    }
    if (!table.texture.Ready() || !table.target) {
        table.texture.Free();
        table.target.reset();
        gpu::Texture2DDesc d;
        d.Width = 256;
        d.Height = 1;
        d.Format = gpu::Format::R32G32B32A32_FLOAT;
        d.BindFlags = gpu::BindFlag::RENDER_TARGET | gpu::BindFlag::SHADER_RESOURCE;
        if (!table.texture.Create2D(d, nullptr, 0) ||
            gpu::Failed(D3DDevice->CreateRenderTargetView(table.texture.Texture, nullptr, &table.target))) {
            table.texture.Free();
            table.target.reset();
            return false;
        }
    }
    if (!PaletteTableCodes.Ready())
        return false;

    const TTextureVSConstants camera = TextureVSConstantData;
    {
        const TOutputStateScope output(ctx);
        const float constants[4] = {flashAlpha, 0, 0, 0};
        UpdateConstantBuffer(PaletteTableConstants, constants, sizeof constants);
        UnbindPSTexture(1); // the table may still be bound from the last sweep drawn
        ctx->OMSetRenderTargets(1, &table.target, nullptr);
        const gpu::Viewport whole{0, 0, 256, 1, 0, 1};
        ctx->RSSetViewports(1, &whole);
        ctx->OMSetBlendState(nullptr, output.BlendFactor(), 0xFFFFFFFFu);
        static const TDirect3DManagedTexture *Palette = nullptr;
        Palette = &palette;
        render::DrawScreenTextureQuad(&PaletteTablePS, &RasterizerCullNone, [] {
            PaletteTableCodes.PSBind(0);
            Palette->PSBind(1);
            SetPSSampler(0, &SamplerPointClamp);
            SetPSSampler(1, &SamplerLinearClamp);
            if (auto c = GetDeviceContext())
                c->PSSetConstantBuffers(0, 1, &PaletteTableConstants);
        });
        Palette = nullptr;
    }
    TextureVSConstantData = camera;
    SetTextureShaderConstants(false);
    table.palette = palette.Texture;
    table.flashAlpha = flashAlpha;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Palettes

namespace {

TSharedText TZRK4Settings::*Level2PaletteSetting(int product, bool customRadar) {
    static TSharedText TZRK4Settings::*const nexrad[17] = {
        &TZRK4Settings::nexradLevel2ReflectivityPalette,  &TZRK4Settings::nexradLevel2BaseVelocityPalette,
        &TZRK4Settings::nexradLevel2SpectrumWidthPalette, &TZRK4Settings::nexradLevel2ZDRPalette,
        &TZRK4Settings::nexradLevel2PHIPalette,           &TZRK4Settings::nexradLevel2CCPalette,
        &TZRK4Settings::nexradLevel2BaseVelocityPalette,  &TZRK4Settings::nexradLevel2StormRelativeVelocityPalette,
        &TZRK4Settings::nexradLevel2ShearPalette,         &TZRK4Settings::nexradLevel2G2GShearPalette,
        &TZRK4Settings::nexradLevel2KDPPalette,           &TZRK4Settings::nexradLevel2MEHSPalette,
        &TZRK4Settings::nexradLevel2POSHPalette,          &TZRK4Settings::nexradLevel2VILPalette,
        &TZRK4Settings::nexradLevel2VILDPalette,          &TZRK4Settings::nexradLevel2ETPalette,
        &TZRK4Settings::nexradLevel2GUSTPalette};
    static TSharedText TZRK4Settings::*const custom[17] = {
        &TZRK4Settings::customRadarLevel2ReflectivityPalette,
        &TZRK4Settings::customRadarLevel2BaseVelocityPalette,
        &TZRK4Settings::customRadarLevel2SpectrumWidthPalette,
        &TZRK4Settings::customRadarLevel2ZDRPalette,
        &TZRK4Settings::customRadarLevel2PHIPalette,
        &TZRK4Settings::customRadarLevel2CCPalette,
        &TZRK4Settings::customRadarLevel2BaseVelocityPalette,
        &TZRK4Settings::customRadarLevel2StormRelativeVelocityPalette,
        &TZRK4Settings::customRadarLevel2ShearPalette,
        &TZRK4Settings::customRadarLevel2G2GShearPalette,
        &TZRK4Settings::customRadarLevel2KDPPalette,
        &TZRK4Settings::customRadarLevel2MEHSPalette,
        &TZRK4Settings::customRadarLevel2POSHPalette,
        &TZRK4Settings::customRadarLevel2VILPalette,
        &TZRK4Settings::customRadarLevel2VILDPalette,
        &TZRK4Settings::customRadarLevel2ETPalette,
        &TZRK4Settings::customRadarLevel2GUSTPalette};
    const int k = product < 0 || product > 16 ? 0 : product;
    return (customRadar ? custom : nexrad)[k];
}

} // namespace

std::string NEXRADLevel2PaletteName(int product, bool customRadar) {
    return Settings.*Level2PaletteSetting(product, customRadar);
}

TSharedText TZRK4Settings::*NEXRADLevel3PaletteSetting(int product) {
    using S = TZRK4Settings;
    if (product < 0 || product > 57 || (product >= 33 && product <= 39))
        return nullptr;
    if (product == 2 || product == 10)
        return &S::nexradLevel3EchoTopsPalette;
    if (product <= 9)
        return &S::nexradLevel3ReflectivityPalette;
    if (product <= 16)
        return &S::nexradLevel3BaseVelocityPalette;
    if (product <= 20)
        return &S::nexradLevel3StormRelativeVelocityPalette;
    if (product == 21)
        return &S::nexradLevel3SpectrumWidthPalette;
    if (product <= 24)
        return &S::nexradLevel3StormTotalPrecipPalette;
    if (product <= 26)
        return &S::nexradLevel3VILPalette;
    if (product <= 30)
        return &S::nexradLevel3PrecipPalette;
    if (product <= 32)
        return &S::nexradLevel3PrecipDifferencePalette;
    if (product <= 45)
        return &S::nexradLevel3ZDRPalette;
    if (product <= 51)
        return &S::nexradLevel3CCPalette;
    return &S::nexradLevel3KDPPalette;
}

TSharedText *GetNEXRADPaletteName() {
    TSharedText TZRK4Settings::*field = ProductsStatus.nexradLevel2
                                            ? Level2PaletteSetting(ProductsStatus.nexradL2Product, false)
                                            : NEXRADLevel3PaletteSetting(ProductsStatus.nexradL3Product);
    return field ? &(Settings.*field) : nullptr;
}

TSharedText *GetCustomRadarPaletteName() {
    return &(Settings.*Level2PaletteSetting(ProductsStatus.customRadarProduct, true));
}

void GetNEXRADDataUnits(std::wstring &text) {
    text = ProductsStatus.nexradLevel2 ? NEXRADLevel2DataUnits(ProductsStatus.nexradL2Product)
                                       : NEXRADLevel3DataUnits(ProductsStatus.nexradL3Product);
}

void GetCustomRadarDataUnits(std::wstring &text) {
    text = NEXRADLevel2DataUnits(ProductsStatus.customRadarProduct);
}

bool NEXRADClassesShown() {
    const int product = ProductsStatus.nexradL3Product;
    return !ProductsStatus.nexradLevel2 && product >= 33 && product <= 39;
}

std::string NEXRADClassText(uint8_t code) {
    const nexrad_level3::THydrometeorClass *c = nexrad_level3::HydrometeorClassOf(code);
    return c ? std::string(c->abbreviation) + " " + c->name : "Class " + std::to_string(code);
}

bool NEXRADClassLegend(std::vector<std::pair<std::string, uint32_t>> &classes) {
    TNEXRADLevel3DisplayScale scale;
    {
        std::lock_guard guard(NEXRADLevel3ScaleLock);
        scale = NEXRADLevel3ScaleDraw;
    }
    const TMapColorPalette *palette = FindColorPalette("DefaultHCA");
    if (!NEXRADClassesShown() || scale.ScaleMode != 2 || !palette)
        return false;
    for (const nexrad_level3::THydrometeorClass &c : nexrad_level3::HydrometeorClasses)
        classes.push_back({c.abbreviation, ColorMappingLookup(palette->colorPalette.colors, true,
                                                              float(nexrad_level3::DisplayValue(scale, c.code)))});
    return true;
}

namespace {

// A Level III product's palette spreads over the value range of the frames' display scale; classed
// and centred scales (ScaleMode 1 and 2) keep their lowest texels for range-folded codes.
void CreateLevel3PaletteTextures(TNEXRADRenderControl &control, const TNEXRADLevel3DisplayScale &scale) {
    const int product = ProductsStatus.nexradL3Product;
    std::string name;
    if (product >= 33 && product <= 39) {
        name = "DefaultHCA";
    } else if (TSharedText TZRK4Settings::*field = NEXRADLevel3PaletteSetting(product)) {
        name = Settings.*field;
    } else {
        return;
    }
    const float low = scale.ValueMin, high = scale.ValueMax;
    RadarPaletteValueRange[0] = {low, high};
    RadarProbeValueRange[0] = RadarProbeRange(low, high, scale.ReservedCodes, 255);
    FlashPaletteName = name;
    const bool rangeFolded = scale.ScaleMode != 0;
    const bool reflectivity = product <= 9 && product != 2;
    CreateRadarPaletteTexture(rangeFolded, scale.ReservedCodes, 255, !reflectivity, control.PaletteTexture,
                              &control.ShadowPaletteTexture, name, high, low, &control.PaletteCoverage,
                              &control.ShadowPaletteCoverage);
    if (reflectivity) {
        control.PreciptationTypingReflectivityExtrema = {low, high};
        CreateRadarPaletteTexture(false, false, 255, false, control.ShadowPaletteTexture, nullptr, "RadarShadow", high,
                                  low, &control.ShadowPaletteCoverage);
    }
    if (Settings.nexradMapLegend)
        LegendRebuildRequested = true;
}

} // namespace

void CreateRadarPaletteTextures(TNEXRADRenderControl &control) {
    control.PaletteTextureProductIdx = static_cast<int8_t>(ProductsStatus.nexradL2Product.load());
    // the key of the display scale this palette is built from: a frame asks for a rebuild only when
    // its scale differs
    TNEXRADLevel3DisplayScale level3;
    {
        std::lock_guard guard(NEXRADLevel3ScaleLock);
        level3 = NEXRADLevel3ScaleDraw;
    }
    NEXRADLevel3PaletteKeyDrawn = level3.PaletteKey;
    control.ShadowPaletteTexture.Free();
    control.PaletteTexture.Free();
    control.ShadowPaletteCoverage.reset();
    control.PaletteCoverage.reset();
    if (control.DrawLevel3) {
        CreateLevel3PaletteTextures(control, level3);
        return;
    }
    const bool custom = !control.nexradNotCustom;
    const int product = control.L2Product;
    TRadarPaletteSpread spread;
    if (!NEXRADLevel2PaletteSpread(product, custom, spread))
        return;
    RadarPaletteValueRange[custom ? 1 : 0] = {spread.low, spread.high};
    // The phase comes as 16-bit words (its 10-bit codes stretched to 2..65535): the probe reads the
    // words, of which only 0 and 1 are kept for no data and range folding.
    const uint16_t probeLevels = product == NEXRADL2ProductPHI ? 65535 : spread.levels;
    RadarProbeValueRange[custom ? 1 : 0] = RadarProbeRange(spread.low, spread.high, spread.reserve, probeLevels);
    const std::string name = NEXRADLevel2PaletteName(product, custom);
    // range-folded codes exist for the moments that reserve texels
    const bool rangeFolded = spread.reserve;
    FlashPaletteName = name;
    const bool reflectivity = product == 0;
    CreateRadarPaletteTexture(rangeFolded, spread.reserve, spread.levels, !reflectivity, control.PaletteTexture,
                              &control.ShadowPaletteTexture, name, spread.high, spread.low, &control.PaletteCoverage,
                              &control.ShadowPaletteCoverage, spread.noDataCode);
    if (reflectivity) {
        control.PreciptationTypingReflectivityExtrema = {spread.low, spread.high};
        CreateRadarPaletteTexture(false, false, spread.levels, false, control.ShadowPaletteTexture, nullptr,
                                  "RadarShadow", spread.high, spread.low, &control.ShadowPaletteCoverage);
    }
    if (Settings.nexradMapLegend)
        LegendRebuildRequested = true;
}

float RadarPaletteFlashAlpha() {
    if (FlashPaletteName.empty())
        return 0;
    const TMapColorPalette *palette = FindColorPalette(FlashPaletteName);
    return palette ? GetPaletteFlashAlpha(palette) : 0;
}

// ---------------------------------------------------------------------------------------------
// Sweep textures

void TerminateSweepUpdate(TNEXRADRadarSweep &sweep) {
    sweep.sweepFadePRE = false;
    sweep.sweepFade = false;
    sweep.sweepProgress = sweep.sweepProgressPRE;
    sweep.sweepAzmCorrelationRange = sweep.sweepAzmCorrelationRangePRE;
    sweep.sweepTexScaleRange = sweep.sweepTexScaleRangePRE;
    sweep.sweepSwitchTime = 0;
}

void CommitSweepUpdate(TNEXRADRadarSweep &sweep) {
    if (sweep.sweepProgress == 1.0f) {
        sweep.sweepFadePRE = false;
        sweep.sweepFade = false;
    }
    sweep.sweepProgress = sweep.sweepProgressPRE;
    sweep.sweepAzmCorrelationRange = sweep.sweepAzmCorrelationRangePRE;
    sweep.sweepTexScaleRange = sweep.sweepTexScaleRangePRE;
}

void FreeNEXRADRadarSweep(TNEXRADRadarSweep &sweep) {
    sweep.productChecksum.clear();
    sweep.sweepTexture = nullptr;
    sweep.sweepTexture1.reset();
    sweep.sweepTexture2.reset();
    sweep.valueBlocks.reset();
    std::vector<uint8_t>().swap(sweep.sweepData);
    sweep.sweepDataLockFlag = false;
    sweep.sweepTimeLockFlag = false;
    sweep.freeRequest = false;
    sweep.rasterProjection = false;
    sweep.startTime = sweep.endTime = 0;
    sweep.sweepSwitchTime = 0;
    sweep.sweepDataType = 0;
    sweep.dataProduct = sweep.textureProduct = -1;
    sweep.sweepDataSize = 0;
    sweep.sweepDataReady = false;
    sweep.sweepSwitchTexture = false;
    sweep.sweepFade = sweep.sweepFadePRE = false;
    sweep.sweepTexScaleRange = sweep.sweepTexScaleRangePRE = {};
    sweep.sweepAzmCorrelationRange = sweep.sweepAzmCorrelationRangePRE = {};
    sweep.sweepRange = sweep.sweepAzimuth = sweep.sweepAzimuthPrev = sweep.sweepYUpdateScale = 0;
    sweep.sweepProgress = sweep.sweepProgressPRE = 0;
    sweep.tDim = {};
    sweep.rangeScale = 0;
    sweep.rangeWidthCoefficient = 0;
}

void UploadRadarSweepTexture(TNEXRADRadarSweep &sweep, TNEXRADRenderControl &control) {
    if (sweep.sweepData.empty())
        return;
    sweep.sweepYUpdateScale = 1;
    if (!sweep.sweepDataReady || sweep.sweepSwitchTexture)
        return;
    sweep.sweepDataReady = false;
    const bool currentIsFirst = sweep.sweepTexture && sweep.sweepTexture == sweep.sweepTexture1.get();
    std::shared_ptr<TDirect3DManagedTexture> &target = currentIsFirst ? sweep.sweepTexture2 : sweep.sweepTexture1;
    if (!target)
        target = std::make_shared<TDirect3DManagedTexture>();
    target->Free();

    sweep.sweepYUpdateScale = sweep.sweepAzimuthPrev;
    sweep.textureProduct = sweep.dataProduct;
    sweep.tDim.X = sweep.sweepRange;
    sweep.tDim.Y = sweep.sweepAzimuth;
    const bool bytes = sweep.sweepDataType == NEXRADSweepFormatR8;
    const uint32_t pitch = uint32_t(sweep.tDim.X) * (bytes ? 1u : 2u);
    // the rows must hold the whole texture; a short buffer uploads nothing
    sweep.valueBlocks.reset();
    if (sweep.tDim.X > 0 && sweep.tDim.Y > 0 && sweep.sweepData.size() >= size_t(pitch) * size_t(sweep.tDim.Y) &&
        target->Create2DSimple(sweep.tDim.X, sweep.tDim.Y, bytes ? gpu::Format::R8_UNORM : gpu::Format::R16_UNORM,
                               sweep.sweepData.data(), pitch))
        sweep.valueBlocks =
            BuildSweepValueBlocks(sweep.sweepData.data(), sweep.tDim.X, sweep.tDim.Y, !bytes, target->Texture);

    const float gates = float(std::max(1, sweep.tDim.X));
    if (control.DrawLevel3) {
        // a frame without a gate spacing draws at the mesh's own scale rather than dividing by 0
        sweep.rangeWidthCoefficient = sweep.rangeScale > 0 ? 1.0f - 458.0f / (gates * sweep.rangeScale) : 0.0f;
    } else {
        if (sweep.rangeScale == 0)
            sweep.rangeScale = 1;
        sweep.rangeWidthCoefficient = 1.0f - 1832.0f / (gates * sweep.rangeScale);
    }
    const float rows = float(std::max(1, sweep.tDim.Y));
    sweep.sweepTexScaleRangePRE = {1.5 / rows, (sweep.sweepAzimuth - 1.5) / rows};

    std::vector<uint8_t>().swap(sweep.sweepData);
    sweep.sweepDataSize = 0;
    sweep.sweepAzimuthPrev = sweep.sweepAzimuth;
    sweep.sweepFadePRE = sweep.sweepFade;
    sweep.sweepSwitchTexture = true;
    // The probe's surfaces hold the values drawn before: read again at the next probe pass.
    render::ResetProbeState();
    if (control.PaletteTextureProductIdx != static_cast<int8_t>(ProductsStatus.nexradL2Product.load()))
        control.Slots().FreeRadarPaletteTextureFlag = true;
    radar_display::KeepRendering(200);
}

void UpdateRadarSweepTexture(TNEXRADRadarSweep &sweep, bool noFade, TNEXRADRenderControl &control) {
    if (sweep.sweepDataLockFlag || !sweep.sweepDataReady)
        return;
    UploadRadarSweepTexture(sweep, control);
    if (!sweep.sweepSwitchTexture)
        return;
    sweep.sweepSwitchTexture = false;
    if (noFade)
        sweep.sweepFade = false;
    sweep.sweepSwitchTime = sweep.sweepFade ? std::max<uint32_t>(1, radar_display::FrameClock()) : 0;
    sweep.sweepTimeLockFlag = false;
    if (sweep.sweepTexture && sweep.sweepTexture == sweep.sweepTexture1.get()) {
        sweep.sweepTexture = sweep.sweepTexture2.get();
        sweep.sweepTexture1.reset();
    } else {
        sweep.sweepTexture = sweep.sweepTexture1.get();
        sweep.sweepTexture2.reset();
    }
}

namespace radar_display {

TFrameLocks FrameLocks;

void TFrameLocks::Begin() {
    End();
    active = true;
}

void TFrameLocks::Hold(const TNEXRADLevel2FactoryRef &factory) {
    if (!active || !factory)
        return;
    for (const auto &h : held)
        if (h.first == factory)
            return;
    held.emplace_back(factory, std::shared_lock(factory->SweepsLock));
}

void TFrameLocks::End() {
    active = false;
    held.clear();
    for (auto &[factory, count] : shrinks) {
        std::unique_lock lock(factory->SweepsLock);
        // sweeps the builder added since are kept
        const size_t keep = std::max<size_t>(count, factory->SweepCount);
        while (factory->Sweeps.size() > keep && factory->Sweeps.back().productChecksum.empty()) {
            FreeNEXRADRadarSweep(factory->Sweeps.back());
            factory->Sweeps.pop_back();
        }
    }
    shrinks.clear();
}

} // namespace radar_display

void ProcessFactorySweepFlags(const PNEXRADLevel2VolumeFactory &slot, TNEXRADRenderControl &control, bool noFade) {
    const TNEXRADLevel2FactoryRef factory = slot ? slot->Get() : nullptr;
    if (!factory)
        return;
    TNEXRADLevel2VolumeFactory &f = *factory;
    radar_display::TFrameLocks &locks = radar_display::FrameLocks;
    // Inside a frame the sweep list is held shared to the frame's end and a shortening waits for
    // it; outside one (tests, tools) the list is held whole for the call.
    std::unique_lock<std::shared_mutex> whole;
    if (locks.active)
        locks.Hold(factory);
    else
        whole = std::unique_lock(f.SweepsLock);
    if (f.LoadSweepsFlag) {
        const size_t count = f.SweepCount;
        if (count > 0 && count <= f.Sweeps.size()) {
            f.LoadSweepsFlag = false;
            for (size_t i = 0; i < count; ++i)
                UpdateRadarSweepTexture(f.Sweeps[i], noFade, control);
            if (f.Sweeps.size() > count) {
                for (size_t i = count; i < f.Sweeps.size(); ++i)
                    FreeNEXRADRadarSweep(f.Sweeps[i]);
                if (locks.active)
                    locks.shrinks.emplace_back(factory, count);
                else
                    f.Sweeps.resize(count);
            }
        }
    }
    if (f.FreeSweepsFlag) {
        f.FreeSweepsFlag = false;
        const size_t count = std::min<size_t>(f.SweepCount, f.Sweeps.size());
        for (size_t i = 0; i < count; ++i)
            if (f.Sweeps[i].freeRequest) {
                f.Sweeps[i].freeRequest = false;
                FreeNEXRADRadarSweep(f.Sweeps[i]);
            }
    }
}

bool SelectSweepTexture(TNEXRADRadarSweep &sweep) {
    auto ready = [](const std::shared_ptr<TDirect3DManagedTexture> &t) { return t && t->Ready(); };
    if (sweep.sweepTexture && sweep.sweepTexture != sweep.sweepTexture1.get() &&
        sweep.sweepTexture != sweep.sweepTexture2.get())
        sweep.sweepTexture = nullptr;
    if (!sweep.sweepTexture) {
        if (ready(sweep.sweepTexture1))
            sweep.sweepTexture = sweep.sweepTexture1.get();
        else if (ready(sweep.sweepTexture2))
            sweep.sweepTexture = sweep.sweepTexture2.get();
    }
    return sweep.sweepTexture && sweep.sweepTexture->Ready();
}

void InterpolateSweepUpdate(const TNEXRADRadarSweep &sweep, float f, T2DFloatPoint &A, T2DFloatPoint &R) {
    const T2DFloatPoint &P = sweep.sweepAzmCorrelationRangePRE;
    const T2DFloatPoint &Q = sweep.sweepTexScaleRangePRE;
    double span = P.Y - P.X;
    if (span < 0)
        span += 360;
    auto single = [](double v) { return double(float(v)); };
    if (f >= 0) {
        double y = P.X + span * f;
        if (y - 360 > P.X)
            y -= 360;
        if (y < P.X && y <= 360)
            y += 360;
        else if (y > 360)
            y -= 360;
        A = {single(P.X), single(y)};
        R = {single(Q.X), single(Q.X + (Q.Y - Q.X) * f)};
    } else {
        const double u = -f;
        A = {single(P.X + span * u), single(P.Y)};
        R = {single(Q.X + (Q.Y - Q.X) * u), single(Q.Y)};
    }
}

// ---------------------------------------------------------------------------------------------
// Sweep drawing

namespace {

bool NewestOfDrawScan(const TNEXRADRadarSweep *sweep, TNEXRADRenderControl &control) {
    const PNEXRADLevel2VolumeFactory ds = control.Slots().Get(&nexrad_engine::TLevel2RenderSlots::DrawScan);
    const TNEXRADLevel2FactoryRef f = ds ? ds->Get() : nullptr;
    if (!f)
        return false;
    radar_display::FrameLocks.Hold(f);
    const size_t n = std::min<size_t>(f->SweepCount, f->Sweeps.size());
    return n > 0 && &f->Sweeps[n - 1] == sweep;
}

// The value ranges of the texture a sweep draws with; nil when they describe another texture.
std::shared_ptr<const TSweepValueBlocks> BlocksOfDrawnTexture(const TNEXRADRadarSweep &sweep) {
    const std::shared_ptr<const TSweepValueBlocks> &b = sweep.valueBlocks;
    return b && sweep.sweepTexture && b->texture == sweep.sweepTexture->Texture ? b : nullptr;
}

// The coverage of the palette bound for a draw; nil when it is not one of the control's two.
std::shared_ptr<const TRadarPaletteCoverage> CoverageOfPalette(const TNEXRADRenderControl &control,
                                                               const TDirect3DManagedTexture &palette) {
    const std::shared_ptr<const TRadarPaletteCoverage> *c =
        &palette == &control.PaletteTexture         ? &control.PaletteCoverage
        : &palette == &control.ShadowPaletteTexture ? &control.ShadowPaletteCoverage
                                                    : nullptr;
    return c && *c && (*c)->texture == palette.Texture ? *c : nullptr;
}

// The key of a mesh draw: the sweeps' value ranges and mapping constants of the bound shader's
// record, and the palette's coverage; sweepCount 0 when cells cannot be told.
TSweepCellDraw::TKey CellDrawKey(const TNEXRADRenderControl &control, const TDirect3DManagedTexture &palette,
                                 std::shared_ptr<const TSweepValueBlocks> newer, bool typing) {
    TSweepCellDraw::TKey key;
    key.rays = control.RadialSweepRays;
    key.rangeSteps = control.RadialSweepRangeSteps;
    key.palette = CoverageOfPalette(control, palette);
    if (typing || !key.palette || !newer || key.rays < 2 || key.rangeSteps < 2)
        return key;
    auto set = [&key](int s, float offset, float rowStart, float rowEnd, float coverage, float rangeFill) {
        const float k[5] = {offset, rowStart, rowEnd, coverage, rangeFill};
        std::memcpy(key.constants[s], k, sizeof k);
    };
    switch (Frame.shaderMode) {
    case 0: {
        const auto &k = NEXRADRadialShader.constants;
        key.blocks[0] = std::move(newer);
        set(0, k.azimuthOffset, k.rowStart, k.rowEnd, k.coverage, k.rangeFill);
        key.sweepCount = 1;
        break;
    }
    case 1:
    case 2: {
        if (!Frame.olderBlocks)
            return key;
        key.blocks[0] = Frame.olderBlocks;
        key.blocks[1] = std::move(newer);
        if (Frame.shaderMode == 1) {
            const auto &k = NEXRADL2InterpolationShader.constants;
            set(0, k.olderAzimuthOffset, k.olderRowStart, k.olderRowEnd, k.olderCoverage, k.olderRangeFill);
            set(1, k.newerAzimuthOffset, k.newerRowStart, k.newerRowEnd, k.newerCoverage, k.newerRangeFill);
        } else {
            // the Level III blend maps both frames over the older frame's range fill
            const auto &k = NEXRADL3InterpolationShader.constants;
            set(0, k.olderAzimuthOffset, k.olderRowStart, k.olderRowEnd, k.olderCoverage, k.olderRangeFill);
            set(1, k.newerAzimuthOffset, k.newerRowStart, k.newerRowEnd, k.newerCoverage, k.olderRangeFill);
        }
        key.sweepCount = 2;
        break;
    }
    default:
        break;
    }
    return key;
}

// The frame's next kept mesh draw of the control brought up to key: the cells are worked out and
// the strip uploaded only when the key differs from the one it drew last. Nil past the draws a
// control keeps (every cell is drawn then).
constexpr size_t KeptCellDraws = 4;
TSweepCellDraw *KeptCellDraw(TNEXRADRenderControl &control, TSweepCellDraw::TKey key) {
    if (control.CellDrawsUsed >= KeptCellDraws)
        return nullptr;
    if (control.CellDraws.size() <= control.CellDrawsUsed)
        control.CellDraws.resize(control.CellDrawsUsed + 1);
    TSweepCellDraw &draw = control.CellDraws[control.CellDrawsUsed++];
    if (draw.valid && draw.key == key)
        return &draw;
    draw.key = std::move(key);
    draw.valid = true;
    draw.whole = true;
    draw.indexCount = 0;
    const TSweepCellDraw::TKey &k = draw.key;
    TSweepCellMapping sweeps[2];
    for (int s = 0; s < k.sweepCount; ++s) {
        sweeps[s].blocks = k.blocks[s].get();
        std::memcpy(&sweeps[s].azimuthOffset, k.constants[s], sizeof k.constants[s]);
    }
    std::vector<uint8_t> shown;
    if (k.sweepCount == 0 || !SweepCellsShown(k.rays, k.rangeSteps, sweeps, k.sweepCount, *k.palette, shown))
        return &draw;
    const std::vector<uint16_t> strip = SweepCellStrip(k.rays, k.rangeSteps, shown);
    const uint32_t capacity = control.RadialSweepIndexCount;
    if (strip.size() >= capacity)
        return &draw; // runs cut so often that the whole strip is shorter
    auto ctx = GetDeviceContext();
    gpu::BufferDesc d;
    if (draw.indices)
        draw.indices->GetDesc(&d);
    if (!draw.indices || d.ByteWidth < capacity * sizeof(uint16_t)) {
        draw.indices.reset();
        d = {};
        d.ByteWidth = uint32_t(capacity * sizeof(uint16_t));
        d.Usage = gpu::Usage::DEFAULT;
        d.BindFlags = gpu::BindFlag::INDEX_BUFFER;
        if (D3DDevice)
            D3DDevice->CreateBuffer(&d, nullptr, &draw.indices);
    }
    if (!draw.indices || !ctx)
        return &draw;
    if (!strip.empty()) {
        gpu::Box box;
        box.right = uint32_t(strip.size() * sizeof(uint16_t));
        box.bottom = 1;
        ctx->UpdateSubresource(draw.indices, 0, &box, strip.data(), 0, 0);
    }
    draw.whole = false;
    draw.indexCount = uint32_t(strip.size());
    draw.cellsShown = uint32_t(std::count(shown.begin(), shown.end(), uint8_t(1)));
    return &draw;
}

// Draws a sweep mesh with the bound shader: the cells that may show an echo, or the whole strip.
void DrawMesh(const TDirect3DManagedVertexBuffer &mesh, TNEXRADRenderControl &control,
              const TDirect3DManagedTexture &palette, const TNEXRADRadarSweep &sweep, bool typing) {
    if (!mesh.Ready() || !control.RadialSweepIVB || control.RadialSweepIndexCount == 0)
        return;
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    const uint64_t cells =
        uint64_t(std::max(0, control.RadialSweepRays - 1)) * uint64_t(std::max(0, control.RadialSweepRangeSteps - 1));
    SweepCellsTotal += cells;
    const TSweepCellDraw *kept =
        SkipEchoFreeSweepCells
            ? KeptCellDraw(control, CellDrawKey(control, palette, BlocksOfDrawnTexture(sweep), typing))
            : nullptr;
    if (kept && !kept->whole) {
        SweepCellsDrawn += kept->cellsShown;
        if (kept->indexCount == 0)
            return;
        BindGridIndexBuffer(-2, kept->indices);
        mesh.SetBuffersAndTopology(gpu::PrimitiveTopology::TRIANGLESTRIP);
        ctx->DrawIndexed(kept->indexCount, 0, 0);
        return;
    }
    SweepCellsDrawn += cells;
    BindGridIndexBuffer(-2, control.RadialSweepIVB);
    mesh.SetBuffersAndTopology(gpu::PrimitiveTopology::TRIANGLESTRIP);
    ctx->DrawIndexed(control.RadialSweepIndexCount, 0, 0);
}

template <class... K> void SetPairAzimuths(float older, float newer, K &...records) {
    ((records.olderAzimuthOffset = older, records.newerAzimuthOffset = newer), ...);
}

// Azimuth constants of the bound shader's record (older and newer for the pairs).
void SetAzimuthConstants(float older, float newer) {
    switch (Frame.shaderMode) {
    case 0:
        NEXRADRadialShader.constants.azimuthOffset = newer;
        NEXRADRadialPTShader.constants.azimuthOffset = newer;
        break;
    case 1:
        SetPairAzimuths(older, newer, NEXRADL2InterpolationShader.constants, NEXRADL2InterpolationPTShader.constants);
        break;
    case 2:
        SetPairAzimuths(older, newer, NEXRADL3InterpolationShader.constants, NEXRADL3InterpolationPTShader.constants);
        break;
    default:
        break;
    }
}

// The time fraction of a pair's newer sweep, and the scan shares of the Level II blend.
float PairTimeFraction(const TNEXRADRadarSweep &sweep, float &olderShare, float &newerShare) {
    const double T = Frame.T;
    const double g = sweep.startTime - Frame.olderEnd;
    olderShare = newerShare = 0;
    if (g != 0) {
        olderShare = float((Frame.olderEnd - Frame.olderStart) / g);
        newerShare = float((sweep.endTime - sweep.startTime) / g);
    }
    if (g < 10.0 / 86400.0) {
        const bool complete =
            sweep.sweepProgress == 1.0f && (!Frame.currentSweep || Frame.currentSweep->sweepProgress == 1.0f);
        const double d = sweep.endTime - Frame.olderEnd;
        return complete && d != 0 ? float((T - Frame.olderEnd) / d) : 0.0f;
    }
    return float((T - Frame.olderEnd) / g);
}

// The older half of a pair in a blend shader's record.
template <class K> void SetOlderConstants(K &k, const T2DFloatPoint &R, float rangeFill, float coverage, float alpha) {
    k.olderRowEnd = float(R.Y);
    k.olderRowStart = float(R.X);
    k.olderRangeFill = rangeFill;
    k.olderCoverage = coverage;
    k.alpha = alpha;
    k.flashAlpha = Frame.flashAlpha;
}

// The typing palette is the rendering engine's radar slot; the extrema it was last built over.
constexpr int32_t RadarTypingPaletteSlot = 2;
T2DFloatPoint TypingPaletteExtrema;

// Typing applies to a drawn sweep when the frame has an analysis and the typing variant of the
// frame's shader loaded.
bool TypingShaderReady() {
    if (!Frame.typingAnalysis)
        return false;
    switch (Frame.shaderMode) {
    case 0:
        return bool(NEXRADRadialPTShader.PS);
    case 1:
        return bool(NEXRADL2InterpolationPTShader.PS);
    case 2:
        return bool(NEXRADL3InterpolationPTShader.PS);
    default:
        return false;
    }
}

// The palette a sweep's values are coloured through: in the probe pass the probe encoding.
TDirect3DManagedTexture &ProductPalette(TNEXRADRenderControl &control) {
    TDirect3DManagedTexture *probe =
        Frame.probe && radar_display::Hooks.ProbePaletteTexture ? radar_display::Hooks.ProbePaletteTexture() : nullptr;
    return probe ? *probe : control.PaletteTexture;
}

// The typing palette on slot 1 (rebuilt when missing or when the reflectivity range changed, which
// also asks for the legend again) and the analysis on slot 3.
void BindTypingTextures(const TNEXRADRenderControl &control) {
    const T2DFloatPoint &e = control.PreciptationTypingReflectivityExtrema;
    TDirect3DManagedTexture &palette = PrecipTypePaletteTextures[RadarTypingPaletteSlot];
    if (!palette.Ready() || e.X != TypingPaletteExtrema.X || e.Y != TypingPaletteExtrema.Y) {
        CreatePrecipTypePaletteTexture(RadarTypingPaletteSlot, e.X, e.Y);
        TypingPaletteExtrema = e;
        LegendRebuildRequested = true;
    }
    palette.PSBind(1);
    Frame.typingAnalysis->PSBind(3);
}

// Whether the texture a sweep draws with holds 8-bit codes.
bool ByteCodes(const TNEXRADRadarSweep &sweep) {
    if (!sweep.sweepTexture || !sweep.sweepTexture->Texture)
        return false;
    gpu::Texture2DDesc d;
    sweep.sweepTexture->Texture->GetDesc(&d);
    return d.Format == gpu::Format::R8_UNORM;
}

// The table of the palette a draw colours through, when the table variant of the frame's shader
// gives the same picture: 8-bit sweeps, no probe pass, the table made from that palette at the
// frame's flash alpha. Nil otherwise.
const TRadarPaletteTable *UsableTable(const TNEXRADRenderControl &control, const TDirect3DManagedTexture &palette,
                                      bool bytes) {
    if (!UseRadarPaletteTables || Frame.probe || !bytes)
        return nullptr;
    const TRadarPaletteTable *t = &palette == &control.PaletteTexture         ? &control.PaletteTable
                                  : &palette == &control.ShadowPaletteTexture ? &control.ShadowPaletteTable
                                                                              : nullptr;
    if (!t || !t->Holds(palette, Frame.flashAlpha))
        return nullptr;
    switch (Frame.shaderMode) {
    case 0:
        return NEXRADRadialShader.TablePS ? t : nullptr;
    case 2:
        return Frame.olderBytes && NEXRADL3InterpolationShader.TablePS ? t : nullptr;
    default:
        return nullptr;
    }
}

// Binds the palette of a draw (or its table) on slot 1 and the frame's shader that reads it.
void BindPaletteAndShader(const TNEXRADRenderControl &control, const TDirect3DManagedTexture &palette, bool bytes) {
    const TRadarPaletteTable *table = UsableTable(control, palette, bytes);
    (table ? table->texture : palette).PSBind(1);
    SelectRadarPixelShader(false, table != nullptr);
    RadarPaletteTableDraws += table ? 1 : 0;
}

// A raster-projected sweep (a lat/lon grid) on the four quadrant meshes around the grid centre,
// coloured by the raster shaders through the product palette: alone (mode 0), or as the older
// (mode 1, recorded) and newer (mode 2) frame of a blend by the time between them.
void DrawRasterSweep(TNEXRADRadarSweep &sweep, uint8_t mode, uint8_t passes, float alpha,
                     TNEXRADRenderControl &control) {
    radar_display::TSweepDrawRecord record;
    record.sweep = &sweep;
    record.mode = mode;
    record.passes = passes;
    record.alpha = alpha;
    record.coverage = 1;
    if (mode == 0) {
        Frame.shaderMode = 3;
        RasterStaticShader.constants.alpha = alpha;
        RasterStaticShader.constants.flash = Frame.flashAlpha;
    } else if (mode == 1) {
        Frame.shaderMode = 4;
        RasterInterpolationShader.constants.alpha = alpha;
        RasterInterpolationShader.constants.flash = Frame.flashAlpha;
        Frame.olderStart = sweep.startTime;
        Frame.olderEnd = sweep.endTime;
    } else {
        // frames at one time blend to the newer one rather than dividing by a zero gap
        const double gap = sweep.startTime - Frame.olderEnd;
        const float blend = gap > 0 ? float((Frame.T - Frame.olderEnd) / gap) : 1.0f;
        RasterInterpolationShader.constants.blend = std::clamp(blend, 0.0f, 1.0f);
        record.timeFraction = RasterInterpolationShader.constants.blend;
    }
    record.shaderMode = Frame.shaderMode;
    sweep.sweepTexture->PSBind(mode == 2 ? 2 : 0);
    if (mode != 2)
        Frame.olderBlocks = nullptr;
    // a raster shader that did not load draws nothing rather than unshaded patches
    const bool shaderReady = Frame.shaderMode == 3 ? bool(RasterStaticShader.PS) : bool(RasterInterpolationShader.PS);
    if (mode != 1 && passes != 2 && shaderReady) {
        ProductPalette(control).PSBind(1);
        SelectRadarPixelShader(false);
        UpdateRasterShaderConstants(1.0f, 0.0f);
        if (std::all_of(RasterQuadrantMeshes.begin(), RasterQuadrantMeshes.end(),
                        [](const TDirect3DManagedVertexBuffer &m) { return m.Ready(); }))
            for (const TDirect3DManagedVertexBuffer &m : RasterQuadrantMeshes)
                m.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
    }
    if (radar_display::Hooks.SweepDrawn)
        radar_display::Hooks.SweepDrawn(record);
}

} // namespace

void DrawRadarSweep(TNEXRADRadarSweep *sweep, uint8_t mode, bool pairFlag, bool underUpdate, float fractionOverride,
                    uint8_t passes, float alpha) {
    if (!sweep || !Frame.control)
        return;
    TNEXRADRenderControl &control = *Frame.control;
    const bool custom = !control.nexradNotCustom;
    if (custom && sweep->sweepFade && !NewestOfDrawScan(sweep, control))
        TerminateSweepUpdate(*sweep);
    if (Frame.probe)
        alpha = 1;
    if (!SelectSweepTexture(*sweep))
        return;
    // A Level II sweep still holding another product's codes (the shown product could not be built,
    // or is not built yet) draws nothing, and gives the probe nothing to read under this name.
    if (!control.DrawLevel3 && sweep->textureProduct >= 0 && sweep->textureProduct != control.L2Product)
        return;
    const uint32_t now = Frame.now;
    const float duration = control.UpdateSweepEffectDuration == 0 ? 1.0f : control.UpdateSweepEffectDuration;
    if (sweep->sweepSwitchTime != 0 && float(now - sweep->sweepSwitchTime) > duration * 1000.0f) {
        sweep->sweepSwitchTime = 0;
        radar_display::KeepRendering(100);
    }

    T2DFloatPoint A, R;
    if (underUpdate && custom) {
        if (!sweep->sweepTimeLockFlag)
            CommitSweepUpdate(*sweep);
        InterpolateSweepUpdate(*sweep, -Frame.updateFraction, A, R);
    } else if (fractionOverride > -1) {
        InterpolateSweepUpdate(*sweep, fractionOverride, A, R);
    } else if (sweep->sweepSwitchTime > 0 && sweep->sweepProgressPRE > sweep->sweepProgress) {
        if (int32_t(now - sweep->sweepSwitchTime) < 0)
            sweep->sweepSwitchTime = now;
        float f = float(std::max<uint32_t>(1, now - sweep->sweepSwitchTime)) / (duration * 1000.0f);
        if (sweep->sweepYUpdateScale != 0 && sweep->sweepProgressPRE != 0) {
            const float p = sweep->sweepProgress / sweep->sweepProgressPRE;
            f = p + (1 - p) * f;
            radar_display::KeepRendering(100);
        }
        f = std::min(f, 1.0f);
        InterpolateSweepUpdate(*sweep, f, A, R);
        Frame.updateFraction = f;
        Frame.updateBeamAzimuth = float(A.Y + 0.75);
    } else {
        if (!sweep->sweepTimeLockFlag)
            CommitSweepUpdate(*sweep);
        A = sweep->sweepAzmCorrelationRange;
        R = sweep->sweepTexScaleRange;
    }
    if (A.Y > A.X)
        A.X += 360;
    if (R.X >= R.Y)
        return;
    float c;
    if (underUpdate && custom)
        c = 1 - Frame.updateFraction;
    else {
        c = float((360 - (A.X - A.Y)) / 360);
        if (sweep->sweepProgress == 1.0f && c < 0.1f)
            c = 1;
    }
    if (sweep->rasterProjection) {
        DrawRasterSweep(*sweep, mode, passes, alpha, control);
        return;
    }

    const float rangeFill = 1 - sweep->rangeWidthCoefficient;
    radar_display::TSweepDrawRecord record;
    record.sweep = sweep;
    record.mode = mode;
    record.pairFlag = pairFlag;
    record.underUpdate = underUpdate;
    record.fractionOverride = fractionOverride;
    record.passes = passes;
    record.alpha = alpha;
    if (mode == 0) {
        Frame.shaderMode = 0;
        auto &k = NEXRADRadialShader.constants;
        k.rowEnd = float(R.Y);
        k.rowStart = float(R.X);
        k.rangeFill = rangeFill;
        k.coverage = c;
        k.alpha = alpha;
        k.flashAlpha = Frame.flashAlpha;
        std::memcpy(&NEXRADRadialPTShader.constants, &k, sizeof NEXRADRadialPTShader.constants);
    } else if (mode == 1) {
        Frame.shaderMode = control.DrawLevel3 ? 2 : 1;
        if (Frame.shaderMode == 1)
            SetOlderConstants(NEXRADL2InterpolationShader.constants, R, rangeFill, c, alpha);
        else
            SetOlderConstants(NEXRADL3InterpolationShader.constants, R, rangeFill, c, alpha);
        Frame.olderStart = sweep->startTime;
        Frame.olderEnd = sweep->endTime;
    } else {
        float olderShare = 0, newerShare = 0;
        const float t = PairTimeFraction(*sweep, olderShare, newerShare);
        record.timeFraction = t;
        if (Frame.shaderMode == 1) {
            auto &k = NEXRADL2InterpolationShader.constants;
            k.newerRowEnd = float(R.Y);
            k.newerRowStart = float(R.X);
            k.newerCoverage = c;
            k.timeFraction = t;
            k.newerRangeFill = rangeFill;
            k.olderScanShare = olderShare;
            k.newerScanShare = newerShare;
            k.pairFlag = pairFlag ? 1 : 0;
            std::memcpy(&NEXRADL2InterpolationPTShader.constants, &k, sizeof NEXRADL2InterpolationPTShader.constants);
            NEXRADL2InterpolationPTShader.constants.pairFlag = k.pairFlag;
        } else {
            auto &k = NEXRADL3InterpolationShader.constants;
            k.newerRowEnd = float(R.Y);
            k.newerRowStart = float(R.X);
            k.newerCoverage = c;
            k.timeFraction = t;
            std::memcpy(&NEXRADL3InterpolationPTShader.constants, &k, sizeof NEXRADL3InterpolationPTShader.constants);
        }
    }
    record.shaderMode = Frame.shaderMode;
    record.coverage = c;
    record.azimuths = A;
    record.rows = R;

    sweep->sweepTexture->PSBind(mode == 2 ? 2 : 0);
    const bool bytes = ByteCodes(*sweep);
    if (mode != 2) { // what slot 0 holds: the older sweep of the next blend
        Frame.olderBlocks = mode == 1 ? BlocksOfDrawnTexture(*sweep) : nullptr;
        Frame.olderBytes = mode == 1 && bytes;
    }
    double ax = A.X;
    if (ax > 360)
        ax -= 360;

    // Shadow: the plain shader draws the surface mesh under the tilted sweep, turned by the offset.
    if (Frame.shadow && passes != 1 && Frame.tilt) {
        const double off = Settings.nexradShadowAzmOffsetDegrees;
        if (mode == 1) {
            Frame.olderAzimuth = float(ax);
        } else {
            SetAzimuthConstants(float((Frame.olderAzimuth - off) / 360), float((ax - off) / 360));
            BindPaletteAndShader(control, control.ShadowPaletteTexture, bytes);
            UpdateRadarShaderConstants();
            DrawMesh(control.RadialSweepVBSurface, control, control.ShadowPaletteTexture, *sweep, false);
        }
    }

    const bool typing = mode != 1 && TypingShaderReady();
    record.typing = typing;
    const TDirect3DManagedTexture &palette = ProductPalette(control);
    if (typing)
        BindTypingTextures(control);
    if (mode == 1) {
        Frame.olderAzimuth = float(ax);
    } else if (passes != 2) {
        SetAzimuthConstants(float(Frame.olderAzimuth / 360), float(ax / 360));
        if (typing)
            SelectRadarPixelShader(true);
        else
            BindPaletteAndShader(control, palette, bytes);
        UpdateRadarShaderConstants();
        DrawMesh(Frame.tilt ? control.RadialSweepVBTilt : control.RadialSweepVBSurface, control, palette, *sweep,
                 typing);
    }
    if (radar_display::Hooks.SweepDrawn)
        radar_display::Hooks.SweepDrawn(record);
}

void DrawRadarSweepTriple(TNEXRADRadarSweep *a, TNEXRADRadarSweep *b, TNEXRADRadarSweep *c) {
    if (!Frame.control)
        return;
    const float alpha = Frame.control->RadialDataAlpha / 255.0f;
    auto pairs = [&](uint8_t passes) {
        DrawRadarSweep(a, 1, false, false, -1, passes, alpha);
        DrawRadarSweep(b, 2, false, false, -1, passes, alpha);
        DrawRadarSweep(b, 1, false, false, -1, passes, alpha);
        DrawRadarSweep(c, 2, false, false, -1, passes, alpha);
    };
    if (Frame.tilt && Frame.shadow)
        pairs(2);
    pairs(1);
}
