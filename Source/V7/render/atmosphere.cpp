// Sky, atmosphere and star field: the optical-depth table, the sky dome and ground sphere drawn
// through the scattering vertex shader, and the stars.
#include "render/atmosphere.h"

#include "core/settings.h"
#include "platform/gpu/gpu_state.h"
#include "render/render.h"
#include "render/render_layer_cache.h"
#include "render/render_layers.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

TDirect3DManagedVertexShader<TAtmosphereVertexShaderConstants> AtmosphereShader;
TDirect3DManagedTexture AtmosphereOpticalDepth;
TDirect3DManagedVertexBuffer AtmosphereSkyDome;
TDirect3DManagedVertexBuffer AtmosphereGround;
float AtmosphereInnerRadius = 90.2f;
float AtmosphereOuterRadius = 0;
float AtmosphereScale = 0;
float AtmosphereSunIntensity = 0;
TDirect3DManagedVertexBuffer StarField;
const int32_t StarCount = 4000;

namespace {

constexpr int kDepthTableSize = 128;
constexpr int kDepthSamples = 8;
constexpr uint32_t kStarSeed = 20240501;

// Counts every new making of what the scattering shader reads besides its constants: the depth
// table, the meshes and the shaders. Kept results of an older count are stale.
uint64_t AtmosphereGeneration = 1;

uint8_t DepthByte(double v) {
    return static_cast<uint8_t>(std::clamp<long>(std::lround(v * 255.0), 0, 255));
}

// A dynamic, grid-indexed, unculled globe of coloured vertices. Rows run from the north pole
// southward, which makes the outward faces the front faces of the grid's triangles.
void BuildGlobeBuffer(TDirect3DManagedVertexBuffer &buffer, int32_t steps, float radius) {
    TGlobePatchCorners corners;
    SetGlobePatchCorners(corners, -180, -90, 180, 90, 0, 0, 0, 0);
    uint32_t size = 0;
    // A spacing wider than the globe: the step count decides.
    const std::vector<TGlobeGridPoint> points = BuildGlobeGridPoints(size, corners, steps, 1000.0f, radius);
    buffer.Initialize(points.data(), size, sizeof(TGlobeGridPoint), 2, true, false);
}

// The ground is the cap of the inner sphere that the eye sees, out to its horizon, made for the eye
// point it is drawn from (the atmosphere is drawn without the globe's rotation, so only the tilt
// moves the eye). Its border is the horizon itself in 512 even steps: the limb stays round at any
// tilt and zoom, as a grid of longitudes and latitudes does not.
constexpr int32_t kGroundCapSide = 129;
glm::vec3 GroundCapEye(0.0f);

void EnsureGroundCap(const glm::vec3 &eye) {
    if (!AtmosphereGround.IsNil() && glm::length(eye - GroundCapEye) < 1e-4f)
        return;
    const std::vector<TGlobeGridPoint> points =
        render::BuildGroundCapPoints(eye, AtmosphereInnerRadius, kGroundCapSide);
    if (points.empty())
        return;
    AtmosphereGround.Initialize(points.data(), static_cast<uint32_t>(points.size() * sizeof(TGlobeGridPoint)),
                                sizeof(TGlobeGridPoint), 2, true, false);
    GroundCapEye = eye;
    ++AtmosphereGeneration;
}

// The terrain counts as the globe's ground only once it covers the whole globe: until then (no tile
// host, no network) the globe is drawn as without it, opaque, so the stars behind stay hidden.
bool TerrainBackgroundExists() {
    const render::THooks &h = render::Hooks;
    return h.TerrainBackgroundExists && h.TerrainBackgroundExists() &&
           (!h.TerrainCoversGlobe || h.TerrainCoversGlobe());
}

void EnsureStarField() {
    if (!StarField.IsNil() || !D3DDevice)
        return;
    const std::vector<TCustomVertex> stars = render::BuildStarField(kStarSeed);
    StarField.Initialize(stars.data(), static_cast<uint32_t>(stars.size() * sizeof(TCustomVertex)),
                         sizeof(TCustomVertex), 1, false, false);
}

// The sky dome is drawn out from the lowest zoom or with the camera turned from the globe's centre.
bool SkyDomeInView() {
    const TCameraFloatPoint &p = CurrentCameraPoint;
    return p.ZPos > 163.393539884844 || p.LookAtYZ != 0 || p.LookAtX != 0;
}

// What the scattering shader made of each vertex of a mesh, kept in two float targets of 256 x 128
// texels (vertex i on texel i mod 256, i / 256): the clip position and the colour. The vertex
// results depend only on the constants, the table, the mesh and the shader; while none of them
// changes, the mesh is drawn from the kept results by a shader that only fetches them, and the
// pictures are those of the scattering shader itself, bit for bit.
constexpr uint32_t kKeptWidth = 256, kKeptHeight = 128;
gpu::Ref<gpu::GeometryShader> AtmosphereKeepGS;
gpu::Ref<gpu::PixelShader> AtmosphereKeepPS;
gpu::Ref<gpu::VertexShader> AtmosphereKeptVS;

struct TKeptAtmosphereVertices {
    std::array<gpu::Ref<gpu::Texture2D>, 2> textures;
    std::array<gpu::Ref<gpu::RenderTargetView>, 2> targets;
    std::array<gpu::Ref<gpu::ShaderResourceView>, 2> views;
    TAtmosphereVertexShaderConstants constants;
    const void *mesh = nullptr;
    uint64_t generation = 0; // 0: nothing kept
};
// The sky dome, the opaque ground and the haze over the layers: each keeps its own.
std::array<TKeptAtmosphereVertices, 3> KeptVertices;

// The sky background (stars, sky dome, opaque ground) as drawn into the frame's target, kept while
// everything its draws read stays the same: the frame then copies it back instead of drawing it.
// It is kept once two frames in a row drew the same background, so a moving camera pays nothing.
render::TKeptPicture KeptBackground;

bool MakeKeptTargets(TKeptAtmosphereVertices &k) {
    if (k.textures[0])
        return k.targets[1] && k.views[1];
    gpu::Texture2DDesc d;
    d.Width = kKeptWidth;
    d.Height = kKeptHeight;
    d.Format = gpu::Format::R32G32B32A32_FLOAT;
    d.BindFlags = gpu::BindFlag::RENDER_TARGET | gpu::BindFlag::SHADER_RESOURCE;
    for (size_t i = 0; i < 2; ++i)
        if (gpu::Failed(D3DDevice->CreateTexture2D(&d, nullptr, &k.textures[i])) ||
            gpu::Failed(D3DDevice->CreateRenderTargetView(k.textures[i], nullptr, &k.targets[i])) ||
            gpu::Failed(D3DDevice->CreateShaderResourceView(k.textures[i], nullptr, &k.views[i])))
            return false;
    return true;
}

// Runs the scattering shader (constants already set) over the mesh's vertices into the kept
// targets, unless what they hold was made from the same inputs. False when nothing can be kept;
// the mesh is then drawn through the scattering shader.
bool KeepAtmosphereVertices(TKeptAtmosphereVertices &k, const TDirect3DManagedVertexBuffer &mesh) {
    auto ctx = GetDeviceContext();
    if (!render::KeepAtmosphereVertexResults || !ctx || !D3DDevice || !AtmosphereKeepGS || !AtmosphereKeepPS ||
        !AtmosphereKeptVS || mesh.IsNil() || uint32_t(mesh.FVertexCount) > kKeptWidth * kKeptHeight ||
        !MakeKeptTargets(k))
        return false;
    const TAtmosphereVertexShaderConstants &c = AtmosphereShader.constants;
    if (k.generation == AtmosphereGeneration && k.mesh == mesh.FVertexBuffer.get() &&
        std::memcmp(&k.constants, &c, sizeof c) == 0)
        return true;

    {
        const TOutputStateScope output(ctx);
        AtmosphereShader.UpdateAndSetConstants();
        SetVertexShader(&AtmosphereShader.VS);
        AtmosphereOpticalDepth.VSBind(0);
        ctx->VSSetShaderResources(1, 1, nullptr); // a kept target may still be bound there
        SetGeometryShader(&AtmosphereKeepGS);
        SetPixelShader(&AtmosphereKeepPS);
        SetRasterizerState(&RasterizerCullNone);
        ctx->OMSetRenderTargets(2, k.targets.data(), nullptr);
        const gpu::Viewport keep{0, 0, float(kKeptWidth), float(kKeptHeight), 0, 1};
        ctx->RSSetViewports(1, &keep);
        ctx->OMSetBlendState(nullptr, output.BlendFactor(), 0xFFFFFFFFu);
        mesh.Render(gpu::PrimitiveTopology::POINTLIST);
    }
    SetGeometryShader(nullptr);

    k.constants = c;
    k.mesh = mesh.FVertexBuffer.get();
    k.generation = AtmosphereGeneration;
    return true;
}

void LoadAtmosphereKeepShaders() {
    AtmosphereKeepGS.reset();
    const std::string gs = "shaders/Misc/AtmosphereKeep.gs";
    std::vector<uint8_t> blob;
    try {
        LoadOrCompileShader(gs, "GS_main", "gs_5_0", blob);
    } catch (const EShaderCompileError &e) {
        dx11::ReportShaderCompileError(e);
        blob.clear();
    }
    if (!blob.empty() && D3DDevice &&
        gpu::Failed(D3DDevice->CreateGeometryShader(blob.data(), blob.size(), &AtmosphereKeepGS)))
        AddStartupError("Shader create error / GS_main / " + gs + ": " + D3DDevice->LastErrorText());
    LoadPixelShader("shaders/Misc/AtmosphereKeep.ps", AtmosphereKeepPS, 0, nullptr);
    LoadVertexShader("shaders/Misc/AtmosphereKept.vs", AtmosphereKeptVS, 0, nullptr);
}

} // namespace

namespace render {

bool KeepAtmosphereVertexResults = true;
bool KeepSkyBackground = true;

std::vector<uint8_t> AtmosphereOpticalDepthTexels() {
    const double inner = 90.2, outer = AtmosphereOuterRadius, scale = AtmosphereScale;
    std::vector<uint8_t> texels(size_t(kDepthTableSize) * kDepthTableSize * 4);
    for (int a = 0; a < kDepthTableSize; ++a) {
        const double cosTheta = 1.0 - 2.0 * a / kDepthTableSize;
        const double theta = std::acos(cosTheta);
        const glm::dvec3 ray(0, std::cos(theta), std::sin(theta));
        for (int h = 0; h < kDepthTableSize; ++h) {
            const double z = inner + 1e-6 + (outer - inner) * h / kDepthTableSize;
            glm::dvec3 p(0, z, 0);
            const double B = 2 * glm::dot(p, ray);
            const double C = glm::dot(p, p) - inner * inner;
            const double D = B * B - 4 * C;
            const bool visible = D < 0 || ((-B - std::sqrt(D)) / 2 <= 0 && (std::sqrt(D) - B) / 2 <= 0);
            const double rayleighDensity = visible ? std::exp(-(z - inner) * scale / 0.25) : 0.0;
            const double mieDensity = visible ? std::exp(-(z - inner) * scale / 0.1) : 0.0;
            const double far = (std::sqrt(B * B - 4 * (glm::dot(p, p) - outer * outer)) - B) / 2;
            const double step = far / kDepthSamples;
            p += ray * step / 2.0;
            double rayleighDepth = 0, mieDepth = 0;
            for (int i = 0; i < kDepthSamples; ++i) {
                const double altitude = std::max(0.0, (glm::length(p) - inner) * scale);
                rayleighDepth += std::exp(-4 * altitude);
                mieDepth += std::exp(-altitude / 0.1);
                p += ray * step;
            }
            rayleighDepth *= step * scale;
            mieDepth *= step * scale;
            uint8_t *t = &texels[(size_t(a) * kDepthTableSize + h) * 4];
            t[0] = DepthByte(rayleighDensity);
            t[1] = DepthByte(rayleighDepth);
            t[2] = DepthByte(mieDensity);
            t[3] = DepthByte(mieDepth);
        }
    }
    return texels;
}

std::vector<TCustomVertex> BuildStarField(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> longitude(0, 3599);
    std::normal_distribution<double> latitude(0.0, 35.0);
    const double pi = 3.14159265358979323846;
    std::vector<TCustomVertex> stars(static_cast<size_t>(StarCount));
    for (TCustomVertex &v : stars) {
        const double lon = (longitude(random) - 1800) / 10.0;
        const double lat = latitude(random);
        const double alpha = (lat + 90.0) / 90.0 * pi / 2.0;
        v.x = static_cast<float>(300 * std::sin(lon * pi / 180) * std::sin(alpha));
        v.y = static_cast<float>(300 * std::sin(lat * pi / 180));
        v.z = static_cast<float>(300 * std::cos(lon * pi / 180) * std::sin(alpha));
        v.color = 0xFFFFFFFFu;
    }
    return stars;
}

std::vector<TGlobeGridPoint> BuildGroundCapPoints(const glm::vec3 &eye, float radius, int32_t side) {
    std::vector<TGlobeGridPoint> points(static_cast<size_t>(side) * side);
    const glm::dvec3 E(eye);
    const double distance = glm::length(E);
    if (side < 2 || !(distance > radius))
        return {};
    // The cap's axis points at the eye; e1 and e2 are right and up as the eye sees the globe.
    const glm::dvec3 c = E / distance;
    glm::dvec3 up(0, 1, 0);
    if (std::fabs(glm::dot(up, c)) > 0.999)
        up = glm::dvec3(0, 0, 1);
    const glm::dvec3 e2 = glm::normalize(up - glm::dot(up, c) * c);
    const glm::dvec3 e1 = -glm::cross(c, e2);
    const double horizon = std::acos(radius / distance); // the cap's angular radius
    const double quarter = 3.14159265358979323846 / 4;
    for (int32_t row = 0; row < side; ++row)
        for (int32_t column = 0; column < side; ++column) {
            // The square (a right, b up) onto the disc by concentric squares to concentric circles:
            // its border, 4 (side - 1) vertices, becomes the horizon circle in even steps.
            const double a = 2.0 * column / (side - 1) - 1.0, b = 1.0 - 2.0 * row / (side - 1);
            double r = 0, phi = 0;
            if (std::fabs(a) >= std::fabs(b)) {
                r = a;
                phi = a != 0 ? quarter * (b / a) : 0;
            } else {
                r = b;
                phi = 2 * quarter - quarter * (a / b);
            }
            const double theta = r * horizon;
            const glm::dvec3 p =
                double(radius) * (std::cos(theta) * c + std::sin(theta) * (std::cos(phi) * e1 + std::sin(phi) * e2));
            points[static_cast<size_t>(row) * side + column] = {static_cast<float>(p.x), static_cast<float>(p.y),
                                                                static_cast<float>(p.z), 0u};
        }
    return points;
}

void ReleaseAtmosphere() {
    AtmosphereShader = {};
    AtmosphereKeepGS.reset();
    AtmosphereKeepPS.reset();
    AtmosphereKeptVS.reset();
    KeptVertices = {};
    KeptBackground = {};
    ++AtmosphereGeneration;
    AtmosphereOpticalDepth.Free();
    AtmosphereSkyDome.Uninitialize();
    AtmosphereGround.Uninitialize();
    StarField.Uninitialize();
}

} // namespace render

void CreateAtmosphereShader() {
    AtmosphereShader.Load("shaders/Misc/Atmosphere.vs");
    LoadAtmosphereKeepShaders();
    ++AtmosphereGeneration;
}

void InitAtmosphere() {
    if (!D3DDevice)
        return;
    AtmosphereSunIntensity = Settings.atmosphereSunIntensity;
    if (Settings.atmosphereHeight < 170) {
        Settings.atmosphereHeight = 170;
        core::WriteSettingKey(&Settings.atmosphereHeight);
    }
    AtmosphereInnerRadius = 90.2f;
    AtmosphereOuterRadius = Settings.atmosphereHeight / 10.0f + 90.2f;
    AtmosphereScale = 1.0f / (AtmosphereOuterRadius - AtmosphereInnerRadius);

    AtmosphereOpticalDepth.Free();
    const std::vector<uint8_t> table = render::AtmosphereOpticalDepthTexels();
    AtmosphereOpticalDepth.Create2DSimple(kDepthTableSize, kDepthTableSize, gpu::Format::R8G8B8A8_UNORM, table.data(),
                                          kDepthTableSize * 4);

    // Buffers that exist are kept: a later height change keeps the first dome.
    if (AtmosphereSkyDome.IsNil())
        BuildGlobeBuffer(AtmosphereSkyDome, 140, AtmosphereOuterRadius);
    // The ground follows the eye (DrawAtmosphereMesh): it is made again for a new eye point.
    GroundCapEye = glm::vec3(0.0f);
    ++AtmosphereGeneration;
}

float AtmosphereInnerLimit() {
    const float t = std::fabs(CurrentCameraPoint.Tilt);
    static const float points[][2] = {{0, 35}, {32, 40}, {37, 50}, {46, 60}, {52, 70}, {61, 90}, {65, 100}};
    float L = 100;
    if (t <= 0) {
        L = 35;
    } else {
        for (size_t i = 1; i < std::size(points); ++i)
            if (t <= points[i][0]) {
                const float f = (t - points[i - 1][0]) / (points[i][0] - points[i - 1][0]);
                L = points[i - 1][1] + (points[i][1] - points[i - 1][1]) * f;
                break;
            }
    }
    const float g = static_cast<float>(Settings.atmosphereInnerLimiting) - 50.0f + L;
    const double zoom = CurrentCameraPoint.ZPos;
    if (!TerrainBackgroundExists() || zoom > 164.400731380539)
        return 80.0f;
    if (zoom >= 163.807800824984)
        return static_cast<float>(g * (1.0 - (zoom - 163.8078) / 0.59293) + 80.0);
    return g + 80.0f;
}

void SetAtmosphereConstants(bool isSky, bool alphaAdd, float innerLimit) {
    TAtmosphereVertexShaderConstants &c = AtmosphereShader.constants;
    c.matWorldViewProj = MapCamera.atmosphereProjection * MapCamera.view;
    for (int i = 0; i < 3; ++i)
        c.vEyePt[i] = MapCamera.eye[i];
    c.m_fOuterRadius = AtmosphereOuterRadius;
    const glm::vec3 light = glm::normalize(glm::vec3(0, 0, 1000));
    for (int i = 0; i < 3; ++i)
        c.m_vLightDirection[i] = light[i];
    c.m_fScale = isSky ? AtmosphereScale : -0.17f * AtmosphereScale;
    c.m_fInnerRadius = AtmosphereInnerRadius;
    c.m_ESun = AtmosphereSunIntensity;
    c.fInnerScatteringLimit = innerLimit;
    c.fColorCoeff = isSky ? 1.0f : -1.0f;
    c.fAlphaAdd = alphaAdd ? 1.0f : 0.0f;
    c.fHeight = isSky ? Settings.atmosphereHeight / 180.0f : 1.0f;
}

namespace {

// The sky dome, or the ground sphere made opaque (alphaAdd) or left as the haze over what lies
// beneath it. Without draw, the pipeline is only set as the draw leaves it.
void DrawAtmosphereMesh(bool isSky, bool alphaAdd, bool draw = true) {
    if (!AtmosphereOpticalDepth.Ready() || !AtmosphereShader.VS)
        return;
    if (isSky && !SkyDomeInView())
        return;
    if (!isSky)
        EnsureGroundCap(MapCamera.eye);
    const TDirect3DManagedVertexBuffer &mesh = isSky ? AtmosphereSkyDome : AtmosphereGround;
    SetInputLayout(&ColorInputLayout);
    SetGeometryShader(nullptr);
    SetAtmosphereConstants(isSky, alphaAdd, isSky ? 0.0f : AtmosphereInnerLimit());
    TKeptAtmosphereVertices &kept = KeptVertices[isSky ? 0 : alphaAdd ? 1 : 2];
    if (KeepAtmosphereVertices(kept, mesh)) {
        SetVertexShader(&AtmosphereKeptVS);
        if (auto ctx = GetDeviceContext())
            ctx->VSSetShaderResources(0, 2, kept.views.data());
    } else {
        AtmosphereShader.UpdateAndSetConstants();
        SetVertexShader(&AtmosphereShader.VS);
        AtmosphereOpticalDepth.VSBind(0);
    }
    SetPixelShader(&ColorPixelShader);
    ColorAlpha = 1.0f;
    UpdateConstantBuffer(ColorPSConstants, &ColorAlpha, sizeof ColorAlpha);
    if (auto ctx = GetDeviceContext())
        ctx->PSSetConstantBuffers(0, 1, &ColorPSConstants);
    SetRasterizerState(isSky ? &RasterizerCullFront : &RasterizerCullBack);
    if (draw)
        mesh.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
}

} // namespace

void DrawAtmosphere(bool isSky) {
    DrawAtmosphereMesh(isSky, !isSky && !TerrainBackgroundExists());
}

void RenderStars() {
    if (!Configuration.starField || (render::Hooks.ProbeRenderActive && render::Hooks.ProbeRenderActive()))
        return;
    EnsureStarField();
    if (StarField.IsNil())
        return;
    SetInputLayout(&ColorInputLayout);
    SetPixelShader(&ColorPixelShader);
    SetVertexShader(&ColorVertexShader);
    SetGeometryShader(nullptr);
    ColorAlpha = 1.0f;
    SetColorShaderConstants(nullptr, false);
    StarField.Render(gpu::PrimitiveTopology::POINTLIST);
}

namespace {

using render::PutKey;

// Everything the background's draws read, as bytes: the target's size and format, the viewports,
// blend and rasterizer states, shaders and buffers, the star matrix, the sky's and the ground's
// scattering constants, and the count of new tables, meshes and shaders.
void BackgroundKey(std::vector<uint8_t> &key, const gpu::Texture2DDesc &desc, bool sky, bool ground) {
    auto ctx = GetDeviceContext();
    key.clear();
    // The colour the frame's target was cleared to lies under the background where it is drawn there;
    // the framebuffer effects' target, of the same size and format, is cleared to nothing instead.
    PutKey(key, Configuration.mbgColor.load());
    PutKey(key, static_cast<const void *>(CurrentRenderTarget ? CurrentRenderTarget->get() : nullptr));
    PutKey(key, desc.Width);
    PutKey(key, desc.Height);
    PutKey(key, desc.Format);
    PutKey(key, desc.MipLevels);
    gpu::Viewport viewports[16];
    uint32_t viewportCount = 16;
    ctx->RSGetViewports(&viewportCount, viewports);
    PutKey(key, viewportCount);
    for (uint32_t i = 0; i < viewportCount; ++i)
        PutKey(key, viewports[i]);
    gpu::Ref<gpu::BlendState> blend;
    float blendFactor[4];
    uint32_t sampleMask = 0;
    gpu::GetBlendState(*ctx, &blend, blendFactor, &sampleMask);
    PutKey(key, static_cast<const void *>(blend.get()));
    PutKey(key, blendFactor);
    PutKey(key, sampleMask);
    PutKey(key, static_cast<const void *>(CurrentRasterizerState ? CurrentRasterizerState->get() : nullptr));
    PutKey(key, AtmosphereGeneration);
    for (const void *p :
         {static_cast<const void *>(ColorVertexShader.get()), static_cast<const void *>(ColorPixelShader.get()),
          static_cast<const void *>(ColorInputLayout.get()), static_cast<const void *>(StarField.FVertexBuffer.get())})
        PutKey(key, p);
    const bool stars =
        Configuration.starField && !(render::Hooks.ProbeRenderActive && render::Hooks.ProbeRenderActive());
    PutKey(key, stars);
    if (stars) {
        static const glm::mat4 identity(1.0f);
        PutKey(key, dx11::Hooks.CameraWorldViewProj ? *dx11::Hooks.CameraWorldViewProj() : identity);
    }
    PutKey(key, sky);
    if (sky) {
        SetAtmosphereConstants(true, false, 0.0f);
        PutKey(key, AtmosphereShader.constants);
    }
    PutKey(key, ground);
    if (ground) {
        SetAtmosphereConstants(false, !TerrainBackgroundExists(), AtmosphereInnerLimit());
        PutKey(key, AtmosphereShader.constants);
    }
}

// What the background draws this frame: the sky dome, and the opaque ground unless terrain covers
// the globe (the stars follow their own setting).
struct TSkyParts {
    bool sky = false, ground = false;
};
TSkyParts SkyParts() {
    const render::THooks &h = render::Hooks;
    const bool terrainCovers =
        (h.TerrainEngineEnabled && h.TerrainEngineEnabled()) && (!h.TerrainCoversGlobe || h.TerrainCoversGlobe());
    TSkyParts p;
    p.sky = Settings.atmosphereOn && AtmosphereOpticalDepth.Ready() && AtmosphereShader.VS &&
            AtmosphereSkyDome.Ready() && SkyDomeInView();
    p.ground = !terrainCovers && AtmosphereOpticalDepth.Ready() && AtmosphereShader.VS;
    return p;
}

// The parts' meshes made for this frame's eye, before any key names them.
TSkyParts PrepareSkyParts() {
    const TSkyParts p = SkyParts();
    if (p.ground)
        EnsureGroundCap(MapCamera.eye);
    if (Configuration.starField)
        EnsureStarField();
    return p;
}

// The colour pipeline, its alpha and the rasterizer as the background's draws leave them.
void SetSkyPartsState(const TSkyParts &p) {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    SetInputLayout(&ColorInputLayout);
    SetGeometryShader(nullptr);
    SetPixelShader(&ColorPixelShader);
    ColorAlpha = 1.0f;
    UpdateConstantBuffer(ColorPSConstants, &ColorAlpha, sizeof ColorAlpha);
    ctx->PSSetConstantBuffers(0, 1, &ColorPSConstants);
    if (p.ground || p.sky)
        SetRasterizerState(p.ground ? &RasterizerCullBack : &RasterizerCullFront);
}

} // namespace

namespace render {

gpu::Ref<gpu::Texture2D> CopyableRenderTarget(gpu::Texture2DDesc &desc) {
    if (!CurrentRenderTarget || !*CurrentRenderTarget)
        return nullptr;
    gpu::Ref<gpu::Resource> resource;
    (*CurrentRenderTarget)->GetResource(&resource);
    auto texture = std::dynamic_pointer_cast<gpu::Texture2D>(resource);
    if (!texture)
        return nullptr;
    texture->GetDesc(&desc);
    if (desc.SampleDesc.Count > 1 || desc.Usage == gpu::Usage::STAGING || desc.ArraySize != 1)
        return nullptr;
    return texture;
}

bool SkyBackgroundKey(std::vector<uint8_t> &key) {
    key.clear();
    if (!GetDeviceContext())
        return false;
    const TSkyParts p = PrepareSkyParts();
    gpu::Texture2DDesc desc;
    if (!CopyableRenderTarget(desc))
        return false;
    BackgroundKey(key, desc, p.sky, p.ground);
    return true;
}

void SetSkyBackgroundState() {
    SetSkyPartsState(SkyParts());
}

void DrawSkyBackground() {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    // Made before the key, which names the ground mesh and the star buffer.
    const TSkyParts p = PrepareSkyParts();
    const bool sky = p.sky, ground = p.ground;
    render::TKeptPicture &k = KeptBackground;
    gpu::Texture2DDesc desc;
    const gpu::Ref<gpu::Texture2D> target = KeepSkyBackground ? CopyableRenderTarget(desc) : nullptr;
    if (target)
        BackgroundKey(k.key, desc, sky, ground);
    if (target && k.Holds()) {
        ctx->CopyResource(target, k.texture);
        SetSkyPartsState(p);
        k.Next();
        return;
    }
    RenderStars();
    if (sky)
        DrawAtmosphereMesh(true, false);
    if (ground)
        DrawAtmosphereMesh(false, !TerrainBackgroundExists());
    if (target)
        k.Drawn(target, desc);
    else
        k.Forget();
}

uint64_t KeptPictureTextures = 0;

bool TKeptPicture::Holds() const {
    return kept && !key.empty() && key == keptKey;
}

void TKeptPicture::Drawn(const gpu::Ref<gpu::Texture2D> &target, const gpu::Texture2DDesc &desc) {
    auto ctx = GetDeviceContext();
    if (ctx && D3DDevice && key == lastKey && !key.empty()) {
        gpu::Texture2DDesc keptDesc;
        if (texture)
            texture->GetDesc(&keptDesc);
        if (!texture || keptDesc.Width != desc.Width || keptDesc.Height != desc.Height ||
            keptDesc.Format != desc.Format || keptDesc.MipLevels != desc.MipLevels) {
            texture.reset();
            kept = false;
            gpu::Texture2DDesc d = desc;
            d.BindFlags = gpu::BindFlag::SHADER_RESOURCE;
            d.Usage = gpu::Usage::DEFAULT;
            d.CPUAccessFlags = 0;
            d.MiscFlags = 0;
            ++KeptPictureTextures;
            if (gpu::Failed(D3DDevice->CreateTexture2D(&d, nullptr, &texture)))
                texture.reset();
        }
        if (texture) {
            ctx->CopyResource(texture, target);
            keptKey = key;
            kept = true;
        }
    }
    Next();
}

void TKeptPicture::Forget() {
    lastKey.clear();
}

void TKeptPicture::Next() {
    std::swap(key, lastKey);
}

void TKeptPicture::Free() {
    texture.reset();
    key.clear();
    lastKey.clear();
    keptKey.clear();
    kept = false;
}

namespace {

constexpr int32_t AtmosphereLayerId = 27;
const float HazeBlendFactor[4] = {0, 0, 0, 0};

bool HazeDraws() {
    return Settings.atmosphereOn && AtmosphereSkyDome.Ready() && AtmosphereOpticalDepth.Ready() && AtmosphereShader.VS;
}

// The haze blends over what lies beneath it (its alpha is its strength, its colour its light), whatever
// the layer before it left set; into a layer cache through the cache's form of that blend.
void SetHazeBlend() {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    const TRenderLayerCache *cache = AccumulatingLayerCache();
    ctx->OMSetBlendState(cache ? cache->AccumulationBlend(TLayerBlend::Over) : BlendStateAlpha, HazeBlendFactor,
                         0xFFFFFFFFu);
}

// Every input of the haze's draw this frame: its scattering constants (camera matrices, eye, radii,
// sun, inner limit), the count of new tables, meshes and shaders, whether its vertex results are
// kept, the device, mesh, index buffer, shaders, constant buffers and states it draws with.
bool AddHazeKey(TLayerCacheKey &key) {
    if (!HazeDraws())
        return false;
    EnsureGroundCap(MapCamera.eye);
    if (AtmosphereGround.IsNil())
        return false;
    SetAtmosphereConstants(false, false, AtmosphereInnerLimit());
    key.AddBytes(&AtmosphereShader.constants, sizeof AtmosphereShader.constants);
    key.Add(AtmosphereGeneration);
    key.Add(KeepAtmosphereVertexResults);
    key.Add(AtmosphereGround.FIndexBuffer);
    key.Add(AtmosphereGround.FIndexCount);
    key.Add(AtmosphereGround.FVertexCount);
    // The kept results' targets are made on the first draw and go only with a new generation.
    for (const void *p :
         {static_cast<const void *>(D3DDevice.get()), static_cast<const void *>(AtmosphereGround.FVertexBuffer.get()),
          static_cast<const void *>(AtmosphereShader.VS.get()), static_cast<const void *>(AtmosphereKeepGS.get()),
          static_cast<const void *>(AtmosphereKeepPS.get()), static_cast<const void *>(AtmosphereKeptVS.get()),
          static_cast<const void *>(ColorPixelShader.get()), static_cast<const void *>(ColorInputLayout.get()),
          static_cast<const void *>(ColorPSConstants.get()), static_cast<const void *>(RasterizerCullBack.get()),
          static_cast<const void *>(BlendStateAlpha.get())})
        key.Add(reinterpret_cast<uintptr_t>(p));
    return true;
}

void DrawHazeIntoCache() {
    SetHazeBlend();
    DrawAtmosphereMesh(false, false);
}

} // namespace

void InstallAtmosphereLayer() {
    // The ground pass over the map: the haze of the air over the terrain and over the layers that lie
    // beneath the atmosphere in the layer order. Where no terrain covers the globe, the background
    // has laid the opaque ground already; drawn opaque again here it would hide those layers (the
    // radar among them), so this pass stays the haze. Drawn next after a layer kept as a picture
    // (the map's lines), it goes into that picture.
    LayerRoutines.Draw[AtmosphereLayerId] = [](int32_t) {
        if (!Settings.atmosphereOn || !AtmosphereSkyDome.Ready())
            return;
        // Drawn already into the picture of the layer before: the pipeline is left as the draw leaves it.
        SetHazeBlend();
        DrawAtmosphereMesh(false, false, !LayerDrawnAhead(AtmosphereLayerId));
    };
    SetJoiningLayer(AtmosphereLayerId, {AddHazeKey, DrawHazeIntoCache});
}

} // namespace render
