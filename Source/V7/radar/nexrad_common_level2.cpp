// The run-length engine's sweep records, its polar mesh, settings, shader and moment palettes, and
// the per-frame draw of the sweep the test form chose.
#include "nexrad_common_level2.h"

#include "core/globals_geo.h"
#include "core/globals_time.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

const std::array<const char *, Level2MomentCount> MomentNames = {"REF", "VEL", "SW", "ZDR", "PHI", "RHO", "CFP"};
const std::array<uint16_t, Level2MomentCount> MomentMaxCode = {255, 255, 255, 1058, 1023, 255, 81};
const std::array<float, Level2MomentCount> MomentPaletteFactor = {1, 1, 1, 1, 1, 100, 1};
const std::array<const char *, Level2MomentCount> MomentDefaultPalettes = {
    "DefaultBR3", "DefaultBV", "DefaultSW", "DefaultZDR", "DefaultPHI", "DefaultCC", "DefaultBR3"};

TZRK4ResourceAlternator<TZRK4NEXRADLevel2SweepRenderSeries> Level2SweepAlternator;
TZRK4RadarProjection Level2Projection;
TZRK4NEXRADLevel2Settings Level2Settings;
TDirect3DManagedPixelShader<TPSRadialStaticConstants> Level2RadialShader;
std::array<TDirect3DManagedTexture, Level2MomentCount> Level2PaletteTextures;

// ---------------------------------------------------------------------------------------------
// Sweep keys and render records

TZRK4NEXRADLevel2SweepHash
TZRK4NEXRADLevel2SweepHash::CreateFromFirstSweepDateTime(TDateTime fsDateTime, uint8_t fElevIdx, uint8_t fProdIdx) {
    // Whole seconds, the millisecond rounding of the date-time taken away first.
    const double ms = std::round((fsDateTime - core::UnixEpochDateTime) * core::MillisecondsPerDay);
    const int64_t seconds = static_cast<int64_t>(std::floor(ms / 1000));
    return Create(static_cast<uint16_t>(seconds), fElevIdx, fProdIdx);
}

TZRK4NEXRADLevel2SweepHash TZRK4NEXRADLevel2SweepHash::Create(uint16_t fsSecs, uint8_t fElevIdx, uint8_t fProdIdx) {
    return TZRK4NEXRADLevel2SweepHash{fsSecs, fElevIdx, fProdIdx};
}

std::string TZRK4NEXRADLevel2SweepHash::ToString() const {
    return std::to_string(FirstSweepSeconds) + "," + std::to_string(ElevIdx) + "," + std::to_string(ProdIdx);
}

const std::string &TZRK4NEXRADLevel2SweepRenderInfo::GetDesc() {
    if (!DescStr.empty())
        return DescStr;
    char elevation[32];
    std::snprintf(elevation, sizeof elevation, "%.2f\xC2\xB0 ", double(Elevation));
    DescStr = std::string(elevation) + (ProductIdx < Level2MomentCount ? MomentNames[ProductIdx] : "") + " / VCP " +
              std::to_string(VCP) + "\r\n" + render::FormatDateTimePattern("c", Timestamp);
    return DescStr;
}

void TZRK4NEXRADLevel2SweepRenderSeries::SetCount(int32_t n) {
    const size_t size = static_cast<size_t>(std::max(n, 0));
    Sweeps.resize(size);
    Timestamps.resize(size);
    Info.resize(size);
    Count = static_cast<int32_t>(size);
}

void TZRK4NEXRADLevel2SweepRenderSeries::SetRenderIdxFromDateTime(TDateTime time) {
    const size_t n = Timestamps.size();
    if (n == 0)
        return;
    if (!(time > Timestamps[0])) { // also a time that does not compare
        RenderIdx = 0;
        return;
    }
    if (!(time < Timestamps[n - 1])) {
        RenderIdx = static_cast<int32_t>(n - 1);
        return;
    }
    for (size_t r = 0; r + 1 < n; ++r) {
        if (time == Timestamps[r + 1]) {
            RenderIdx = static_cast<int32_t>(r + 1);
            return;
        }
        if (Timestamps[r] < time && time < Timestamps[r + 1]) {
            RenderIdx = static_cast<int32_t>(r);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Polar mesh

namespace nexrad_common {

void BuildLevel2ProjectionMesh(int16_t firstGateCenterM, int16_t gateSizeM, float x, float y,
                               std::vector<TZRK4RadarProjectionVertex> &vertices, std::vector<uint16_t> &indices) {
    const double gateKm = gateSizeM / 1000.0;
    const double startKm = firstGateCenterM / 1000.0 - gateKm / 2; // the near edge of the first gate
    const double extentKm = gateKm * Level2MeshGates;
    // Range fractions from 0 to 1: fine steps near the radar, coarse far out.
    std::array<float, Level2ProjectionSteps> fraction{};
    for (int s = 0; s < Level2ProjectionSteps; ++s)
        fraction[size_t(s)] = static_cast<float>(-std::log10(1.0 - 0.9 * s / double(Level2ProjectionSteps - 1)));
    vertices.resize(size_t(Level2ProjectionRows) * Level2ProjectionSteps);
    for (int r = 0; r < Level2ProjectionRows; ++r) {
        const float v = float(r) / float(Level2ProjectionRows - 1);
        const float bearing = v * 360.0f; // clockwise from north
        for (int s = 0; s < Level2ProjectionSteps; ++s) {
            const float u = fraction[size_t(s)];
            T2DFloatPointSingle at;
            GreatCircleDestination(T2DFloatPointSingle{x, y}, at, float(u * extentKm + startKm), bearing);
            glm::vec3 p;
            LatLonToGlobe(p, at.X, at.Y);
            vertices[size_t(r) * Level2ProjectionSteps + size_t(s)] = {p.x, p.y, p.z, u, v};
        }
    }
    indices.clear();
    indices.reserve(Level2ProjectionIndexCount);
    for (int r = 0; r + 1 < Level2ProjectionRows; ++r) {
        const int b = r * Level2ProjectionSteps;
        for (int s = 0; s < Level2ProjectionSteps; ++s) {
            indices.push_back(static_cast<uint16_t>(b + s));
            indices.push_back(static_cast<uint16_t>(b + Level2ProjectionSteps + s));
        }
        // degenerate joins to the next pair's strip
        indices.push_back(static_cast<uint16_t>(b + 2 * Level2ProjectionSteps - 1));
        indices.push_back(static_cast<uint16_t>(b + Level2ProjectionSteps));
    }
}

std::vector<uint32_t> Level2PaletteTexels(const std::vector<TColorMapping> &palette,
                                          const TZRK4NEXRADLevel2SweepRenderInfo &info) {
    std::vector<uint32_t> texels(512, 0); // texel 0: code 0, no data, transparent
    const uint8_t p = info.ProductIdx;
    if (p >= Level2MomentCount || info.Scale == 0)
        return texels;
    const double lo = (0 - info.AddOffset) / double(info.Scale);
    const double hi = (MomentMaxCode[p] - info.AddOffset) / double(info.Scale);
    for (int i = 1; i < 512; ++i) {
        const double value = ((i / 511.0) * (hi - lo) + lo) * MomentPaletteFactor[p];
        texels[size_t(i)] = ColorMappingLookupBGR(palette, true, static_cast<float>(value)); // bytes R, G, B, A
    }
    return texels;
}

} // namespace nexrad_common

void TZRK4RadarProjection::Initialize(int16_t firstGateCenterM, int16_t gateSizeM, float x, float y) {
    if (x == X && y == Y && firstGateCenterM == FirstGateCenterM && gateSizeM == GateSizeM)
        return;
    X = x;
    Y = y;
    FirstGateCenterM = firstGateCenterM;
    GateSizeM = gateSizeM;
    std::vector<TZRK4RadarProjectionVertex> vertices;
    std::vector<uint16_t> indices;
    nexrad_common::BuildLevel2ProjectionMesh(firstGateCenterM, gateSizeM, x, y, vertices, indices);
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(vertices.data(), uint32_t(vertices.size() * sizeof(TZRK4RadarProjectionVertex)),
                  sizeof(TZRK4RadarProjectionVertex), 1, false, true);
    gpu::Ref<gpu::Buffer> ivb;
    if (D3DDevice) {
        gpu::BufferDesc d;
        d.ByteWidth = uint32_t(indices.size() * sizeof(uint16_t));
        d.Usage = gpu::Usage::IMMUTABLE;
        d.BindFlags = gpu::BindFlag::INDEX_BUFFER;
        const gpu::SubresourceData init = MakeSubresourceData(indices.data(), 0);
        D3DDevice->CreateBuffer(&d, &init, &ivb);
    }
    // The drawn buffers stay until the rendering thread takes these at the start of a draw.
    std::lock_guard lock(rebuiltLock_);
    rebuiltVB_ = std::move(vb);
    rebuiltIVB_ = std::move(ivb);
    rebuilt_ = true;
}

void TZRK4RadarProjection::AdoptRebuilt() {
    if (!rebuilt_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(rebuiltLock_);
    VB = std::move(rebuiltVB_);
    IVB = std::move(rebuiltIVB_);
    rebuiltVB_ = TDirect3DManagedVertexBuffer{};
    rebuiltIVB_.reset();
    rebuilt_ = false;
}

void TZRK4RadarProjection::Release() {
    std::lock_guard lock(rebuiltLock_);
    VB.Uninitialize();
    IVB.reset();
    rebuiltVB_.Uninitialize();
    rebuiltIVB_.reset();
    rebuilt_ = false;
    X = Y = 0;
    FirstGateCenterM = GateSizeM = 0;
}

// ---------------------------------------------------------------------------------------------
// Settings, shader and palettes

void TZRK4NEXRADLevel2Settings::Load() {
    InterpolationMode = 1;
    InterpKernelDist = 1.0f;
    Smoothing = true;
    for (int m = 0; m < Level2MomentCount; ++m)
        BaseMomentPalettes[size_t(m)] = MomentDefaultPalettes[size_t(m)];
}

std::vector<dx11::TCBufferMember> dx11::CBufferLayout<TPSRadialStaticConstants>::Members() {
    return {VIZ4_CBUFFER_MEMBER(TPSRadialStaticConstants, pFlash),
            VIZ4_CBUFFER_MEMBER(TPSRadialStaticConstants, rangePortion),
            VIZ4_CBUFFER_MEMBER(TPSRadialStaticConstants, azmPortion),
            VIZ4_CBUFFER_MEMBER(TPSRadialStaticConstants, azmOffset),
            VIZ4_CBUFFER_MEMBER(TPSRadialStaticConstants, kernelDist),
            VIZ4_CBUFFER_MEMBER(TPSRadialStaticConstants, palScale),
            VIZ4_CBUFFER_MEMBER(TPSRadialStaticConstants, alphaC),
            VIZ4_CBUFFER_MEMBER(TPSRadialStaticConstants, interpMode)};
}

void LoadNEXRADLevel2Shaders() {
    Level2RadialShader.Load("shaders/NEXRAD/Level2Radial.ps");
}

void CreateLevel2PaletteTexture(const TZRK4NEXRADLevel2SweepRenderInfo &info) {
    const uint8_t p = info.ProductIdx;
    if (p >= Level2MomentCount)
        return;
    const TMapColorPalette *palette = FindColorPalette(Level2Settings.BaseMomentPalettes[p].load());
    if (!palette)
        return; // tried again at the next draw
    const std::vector<uint32_t> texels = nexrad_common::Level2PaletteTexels(palette->colorPalette.colors, info);
    Level2PaletteTextures[p].Create2DSimple(512, 1, gpu::Format::R8G8B8A8_UNORM, texels.data(), 512 * 4);
}

void DrawNEXRADLevel2SweepSeries() {
    Level2SweepAlternator.CheckSwitch();
    Level2Projection.AdoptRebuilt();
    TZRK4NEXRADLevel2SweepRenderSeries &rs = *Level2SweepAlternator.pRender.load();
    const int32_t idx = std::max(std::min(rs.RenderIdx.load(), rs.Count.load() - 1), 0);
    if (size_t(idx) >= rs.Info.size() || size_t(idx) >= rs.Sweeps.size() ||
        rs.Info[size_t(idx)].ProductIdx >= Level2MomentCount)
        return;
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    const TZRK4NEXRADLevel2SweepRenderInfo &i = rs.Info[size_t(idx)];
    const uint8_t p = i.ProductIdx;

    // The pipeline of the radial renderer: textured globe vertices, the camera's constants.
    SetInputLayout(&TextureInputLayout);
    SetRasterizerState(&RasterizerCullNone);
    SetVertexShader(&TextureVertexShader);
    SetGeometryShader(nullptr);
    SetTextureShaderConstants(false);
    ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);

    const bool smoothing = Level2Settings.Smoothing;
    if (Level2RadialShader.PS && Level2RadialShader.constantsBuf) {
        TPSRadialStaticConstants &k = Level2RadialShader.constants;
        k.pFlash = 1.0f;
        k.rangePortion = i.RangePortion;
        k.azmPortion = i.AzmPortion;
        k.azmOffset = i.AzmStart;
        k.kernelDist = Level2Settings.InterpKernelDist;
        k.palScale = float(i.DatasizeMaxBitDepthValue) / float(MomentMaxCode[p]);
        k.alphaC = 1.0f;
        k.interpMode = smoothing ? Level2Settings.InterpolationMode.load() : 0;
        Level2RadialShader.UpdateAndSetConstants();
        SetPixelShader(&Level2RadialShader.PS);
    }
    // Range clamps; azimuth wraps past north when smoothing blends the last ray into the first.
    SetPSSampler(0, smoothing ? &SamplerLinearClampUWrapV : &SamplerPointClamp);
    SetPSSamplerLinear(1, true);

    if (!Level2PaletteTextures[p].Ready())
        CreateLevel2PaletteTexture(i);
    Level2PaletteTextures[p].PSBind(1);
    if (TDirect3DManagedTexture *tex = rs.GetSweepTexture(rs.Sweeps[size_t(idx)]))
        tex->PSBind(0);

    if (Level2Projection.IVB && Level2Projection.VB.Ready()) {
        BindGridIndexBuffer(-2, Level2Projection.IVB);
        Level2Projection.VB.RenderIndexed(gpu::PrimitiveTopology::TRIANGLESTRIP, Level2ProjectionIndexCount, 0);
    }
    rs.SweepsCheck();
}

void FinalizeNEXRADLevel2Display() {
    Level2Projection.Release();
    for (TZRK4NEXRADLevel2SweepRenderSeries *rs : {&Level2SweepAlternator.R1, &Level2SweepAlternator.R2}) {
        rs->SetCount(0);
        rs->RenderIdx = 0;
        rs->LastSweepsCheck = 0;
    }
    Level2RadialShader = {};
    for (TDirect3DManagedTexture &t : Level2PaletteTextures)
        t.Free();
}
