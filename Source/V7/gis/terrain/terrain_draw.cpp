// Terrain drawing.
#include "gis/terrain/terrain_draw.h"

#include "core/globals_files.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/terrain/terrain_sources.h"
#include "render/atmosphere.h"
#include "render/render_overlay_capture.h"

#include <atomic>
#include <glm/gtc/constants.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <sstream>

namespace fs = std::filesystem;

// Draws the terrain tiles of a frame, either straight to the screen or through a kept picture of
// the whole view. RenderTerrainPass fills the frame's constants and calls RenderTerrain, which
// lays the kept picture when it is still current and otherwise renders the tile tree from its two
// roots; TQuadTile::Draw then picks the shader path for a tile. The constant structs are shared by
// all tiles and reach the GPU only in DrawTileMesh, so every value must be set before that call.
// The hooks at the end run this work under TerrainEngineLock. TerrainCacheState is 0 for direct
// drawing, 1 for laying the kept picture and 2 for redrawing it.
std::atomic<uint8_t> TerrainCacheState{0};
// Set while a map-style thumbnail is drawn: the tiles go straight into the small target, never
// through the whole-terrain cache of the window's size, and without their fade-in.
std::atomic<bool> ThumbnailMode{false};

namespace {

namespace gpu = platform::gpu;

gpu::Ref<gpu::PixelShader> TerrainPS, TerrainOceanPS, TerrainPresentPS, TerrainSlopePS;
gpu::Ref<gpu::Buffer> TerrainPSBuffer, TerrainPresentBuffer, TerrainOceanBuffer, TerrainSlopeBuffer;
// These copies keep their values from tile to tile, so a field that one path in Draw changes must
// be set again by the other paths that read it.
TTerrainVSConstants VSConst;
TTerrainPSConstants PSConst;
TTerrainOceanConstants OceanConst;
TTerrainPresentConstants PresentConst;
TDirect3DManagedTexture HypsometricTexture, LandProximityTexture, OceanTexture;
TDirect3DManagedRenderToTexture TerrainCache;
TDirect3DManagedVertexBuffer TerrainQuad; // full-screen quad in clip space
// A tile's slope texture is 256 texels a side and its kept land picture 512, whatever the size of
// the tile on screen.
gpu::Viewport SlopeViewport{0, 0, 256, 256, 0, 1}, TileViewport{0, 0, 512, 512, 0, 1};
gpu::Viewport CacheViewport{};
uint32_t LastCacheRedraw = 0;
// Every drawing of the cache counts: what a frame lays from it changes only with this count.
uint64_t CacheDraws = 0;
// Tile data came in after the cache was drawn (at DataChangeTick): the cache no longer shows them.
bool CacheStale = false;
uint32_t DataChangeTick = 0;
// Elevation ranges (raw 0..65535): visible this frame, the previous frame's, the smoothed one.
uint16_t VisibleMin = 65535, VisibleMax = 0, PreviousMin = 65535, PreviousMax = 0;
// VisibleReset makes the first tile that reports its range start the minimum and maximum afresh.
// If no tile reports one, the range of the last frame stays in place.
bool VisibleReset = false, ElevationDrawn = false, SmoothedStarted = false;
uint32_t RangeChangeTick = 0;
double SmoothedMin = 0, SmoothedMax = 40000;
double LastSpecularZPos = -1;
float SpecularRadius = 2;
// Runs from 10 to 110, where 10 adds no detail and 110 adds the whole configured amount.
float MotionFactor = 10;
uint8_t LandProximityMode = 0;
int32_t TileDrawCount = 0;
// The terrain pixel shader now bound, which tells DrawTileMesh which constant buffer to fill. It
// is null while a shader without such constants is bound, so code that sets a pixel shader
// directly must clear it.
gpu::Ref<gpu::PixelShader> *BoundTerrainPS = nullptr;

// The pattern must take exactly one double. Text beyond 63 characters is cut off.
std::string Number(double value, const char *pattern) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    // The decimal separator is always ".", whatever the C locale says.
    for (char *p = buffer; *p; ++p)
        if (*p == ',')
            *p = '.';
    return buffer;
}

// Gives three shader float literals for a colour, each channel divided by 255. Red 255, green 128,
// blue 0 becomes "1.000f,0.502f,0.000", with a closing "f" only when lastF is set.
std::string ColorText(const TRGBTriple &c, bool lastF) {
    return Number(c.Red / 255.0, "%.3f") + "f," + Number(c.Green / 255.0, "%.3f") + "f," +
           Number(c.Blue / 255.0, "%.3f") + (lastF ? "f" : "");
}

// The search goes on behind the inserted text, so a replacement that contains its own token cannot
// loop. The token must not be empty, as an empty one is found at every position.
void ReplaceAll(std::string &text, const std::string &token, const std::string &with) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size()))
        text.replace(at, token.size(), with);
}

// Reads below ShaderRoot when that is set, else the path as given. On failure out keeps its old
// content.
bool ReadText(const std::string &path, std::string &out) {
    std::ifstream in(dx11::ShaderRoot.empty() ? path : (fs::path(dx11::ShaderRoot) / path).string(), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = std::move(s).str();
    return true;
}

// The target shader is replaced only once the new one exists, so an unreadable template or a
// failed compilation leaves the previous shader in use.
void CompileTemplatePS(const std::string &path, bool oceanOnlyOptions, gpu::Ref<gpu::PixelShader> &shader) {
    std::string text;
    if (!ReadText(path, text))
        return;
    std::vector<uint8_t> blob;
    CompileShaderSource(ApplyTerrainShaderTemplate(text, oceanOnlyOptions), "PS_main", "ps_5_0", blob);
    gpu::Ref<gpu::PixelShader> made;
    if (!blob.empty() && !gpu::Failed(D3DDevice->CreatePixelShader(blob.data(), blob.size(), &made)))
        shader = made;
}

void UseTerrainVS() {
    SetInputLayout(&TextureInputLayout);
    SetVertexShader(&TerrainVertexShader);
}

void UsePS(gpu::Ref<gpu::PixelShader> &shader) {
    SetPixelShader(&shader);
    BoundTerrainPS = &shader;
}

// The quad is made at its first use and again after FreeTerrainDrawing has released it.
bool EnsureQuad() {
    if (!TerrainQuad.Ready())
        CreateScreenQuadVB(TerrainQuad, 1, 1);
    return TerrainQuad.Ready();
}

// Sets only the input layout and the vertices; the caller must have bound the shaders and
// textures.
void DrawQuad() {
    auto ctx = GetDeviceContext();
    if (!ctx || !EnsureQuad())
        return;
    SetInputLayout(&TextureInputLayout);
    TerrainQuad.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
}

// Widens the frame's elevation range by this tile. After a reset, a tile of 6500..9000 gives
// exactly that range, and a second one of 7000..12000 widens it to 6500..12000.
void TakeInRange(const TQuadTile &tile) {
    if (VisibleReset) {
        VisibleMin = 65535;
        VisibleMax = 0;
        VisibleReset = false;
    }
    VisibleMin = std::min(VisibleMin, tile.ElevMin.load());
    VisibleMax = std::max(VisibleMax, tile.ElevMax.load());
}

// The imagery set's brightness, contrast and saturation for a tile width.
void SetImageryLook(float cw) {
    const auto &c = Configuration;
    if (cw > 1) {
        PSConst.Brightness = c.bgBrightness.load();
        PSConst.Contrast = c.bgContrast.load();
        PSConst.Saturation = c.bgSaturation.load();
    } else if (cw == 1) {
        PSConst.Brightness = c.bgWELDBrightness.load();
        PSConst.Contrast = c.bgWELDContrast.load();
        PSConst.Saturation = c.bgWELDSaturation.load();
    } else {
        PSConst.Brightness = c.bgNAIPBrightness.load();
        PSConst.Contrast = c.bgNAIPContrast.load();
        PSConst.Saturation = c.bgNAIPSaturation.load();
    }
}

// Binds the water shader and fills its constants without drawing. The line spacing and width are
// copied from PSConst, so RenderTerrainPass must have computed them first.
void SetOceanConstants(const TQuadTile &tile, float alpha) {
    UseTerrainVS();
    UsePS(TerrainOceanPS);
    VSConst.WideTile = tile.cw > 1 ? 1 : 0;
    if (Configuration.latlonLinesOn.load()) {
        OceanConst.LatLonLine[0] = PSConst.LatLonLine[0];
        OceanConst.LatLonLine[1] = PSConst.LatLonLine[1];
    }
    OceanConst.TileWidth = tile.cw;
    OceanConst.ElevFloat = tile.ElevFloat;
    // The phase runs from 0 up to just below 1 and starts again every 3000 ticks: tick 7500 leaves
    // 1500, which gives 0.5.
    OceanConst.WavePhase = static_cast<float>(FrameTick.load() % 3000) / 3000.0f;
    OceanConst.Alpha = alpha;
}

// Uploads the vertex constants and those of the bound terrain shader, then draws the mesh. The
// upload is repeated for each draw because the structs are shared and change between tiles.
void DrawTileMesh(const TQuadTile &tile) {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    UpdateConstantBuffer(TerrainConstants, &VSConst, sizeof VSConst);
    ctx->VSSetConstantBuffers(0, 1, &TerrainConstants);
    if (BoundTerrainPS == &TerrainPS) {
        UpdateConstantBuffer(TerrainPSBuffer, &PSConst, sizeof PSConst);
        ctx->PSSetConstantBuffers(0, 1, &TerrainPSBuffer);
    } else if (BoundTerrainPS == &TerrainOceanPS) {
        UpdateConstantBuffer(TerrainOceanBuffer, &OceanConst, sizeof OceanConst);
        ctx->PSSetConstantBuffers(0, 1, &TerrainOceanBuffer);
    } else if (BoundTerrainPS == &TerrainPresentPS) {
        UpdateConstantBuffer(TerrainPresentBuffer, &PresentConst, sizeof PresentConst);
        ctx->PSSetConstantBuffers(0, 1, &TerrainPresentBuffer);
    }
    tile.VB.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
}

// The pass-through shaders have constants of their own, so BoundTerrainPS is cleared and Draw
// renders the mesh without DrawTileMesh.
void UseTexturePassThrough(float alpha) {
    SetInputLayout(&TextureInputLayout);
    SetVertexShader(&TextureVertexShader);
    SetPixelShader(&TexturePixelShader);
    BoundTerrainPS = nullptr;
    TextureAlpha = alpha;
    TextureVSConstantData.viewProj = MapCamera.viewProjT;
    TextureVSConstantData.world = MapCamera.world;
    SetTextureShaderConstants(false);
}

// The cached render of a tile drawn over the screen: the water over it, or the plain present.
void PresentTileCache(TQuadTile &tile, float alpha) {
    tile.renderTex.PSBind(0);
    // A tile whose lowest raw elevation is above 6600 skips the water shader and gets the plain
    // present. Neither branch draws; the caller follows with DrawTileMesh.
    if (Configuration.terrainOcean.load() && tile.ElevMin.load() <= 6600) {
        tile.elevTex.PSBind(1);
        // Slots 2 and 3 may still hold the slope and tint textures of a tile drawn earlier.
        UnbindPSTexture(2);
        UnbindPSTexture(3);
        SetOceanConstants(tile, alpha);
    } else {
        UseTerrainVS();
        UsePS(TerrainPresentPS);
        PresentConst.WideTile = tile.cw > 1 ? 1 : 0;
        PresentConst.Alpha = alpha;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pure rules

float TerrainTileAlpha(float cw, float oAlpha) {
    // Tiles wider than one degree are already opaque at an incoming alpha of 0.4, so 0.2 becomes
    // 0.5. Narrower tiles keep the alpha they are given.
    if (cw > 1)
        return oAlpha < 0.4f && oAlpha > 0 ? oAlpha / 0.4f : 1.0f;
    return oAlpha;
}

// Chooses the cache state from ticks alone. With a view change at 5000 and the last redraw at
// 4000, tick 5300 gives 0 and tick 5401 gives 2; once redrawn at 5401, the later frames give 1
// until the view changes again. Ocean modes above 1 animate the water, so a kept picture of the
// whole view is not used for them.
uint8_t TerrainCacheStateFor(uint32_t now, uint32_t lastViewChange, uint32_t lastCacheRedraw) {
    if (Configuration.terrainOceanMode.load() > 1)
        return 0;
    // The difference is read as signed so that the order survives the wrap of the 32-bit tick: a
    // change at 10 after a redraw at 4294967290 gives 16 and still counts as later.
    if (static_cast<int32_t>(lastViewChange - lastCacheRedraw) > 0)
        return now - lastViewChange > 400 ? 2 : 0;
    return 1;
}

// Looks the radius up in a table sorted by falling zPos and interpolates linearly between two
// rows; beyond either end the end row's radius holds. Halfway between the first two rows, at about
// 163.68725, the result is 1.85. New rows must keep the falling order, as the search stops at the
// first row not above zPos.
float SpecularRadiusForZPos(double zPos) {
    static constexpr std::array<std::pair<double, double>, 15> Table{{
        {163.761264176208, 2.0},
        {163.61323639843, 1.7},
        {163.527159237936, 1.42},
        {163.463159237936, 1.22},
        {163.427822818183, 1.14},
        {163.402264176208, 1.062},
        {163.38348639843, 1.027},
        {163.370843407911, 1.008},
        {163.36829614423, 1.005},
        {163.366741417861, 1.0032},
        {163.365425497463, 1.0024},
        {163.364328482538, 1.0016},
        {163.363522512389, 1.001},
        {163.363102114379, 1.0008},
        {163.36299548, 1.0006},
    }};
    if (zPos >= Table.front().first)
        return static_cast<float>(Table.front().second);
    if (zPos <= Table.back().first)
        return static_cast<float>(Table.back().second);
    for (size_t i = 1; i < Table.size(); ++i)
        if (zPos >= Table[i].first) {
            const auto &[z0, r0] = Table[i - 1];
            const auto &[z1, r1] = Table[i];
            return static_cast<float>(r1 + (zPos - z1) / (z0 - z1) * (r0 - r1));
        }
    return static_cast<float>(Table.back().second);
}

// Turns the settings into shader text. Removing a marker such as "//DOWATER" brings the rest of
// its line into the code, while the line of an option that is off stays a shader comment. The "$"
// tokens are replaced by literal values, so a changed setting shows only after the shaders are
// compiled again.
std::string ApplyTerrainShaderTemplate(const std::string &templateText, bool WithOceanOnlyOptions) {
    const auto &c = Configuration;
    std::string s = templateText;
    ReplaceAll(s, "$WATERCOLOR", ColorText(c.terrainOceanColor.load(), false));
    ReplaceAll(s, "$LIGHTINGHIGHLIGHT", Number(c.terrainOceanLightingHighlight.load(), "%.2f") + "f");
    ReplaceAll(s, "$WATERCOEFF", Number(c.terrainOceanCoefficient.load(), "%.2f") + "f");
    // Modes above 1 switch on the water code and the others a solid colour. Lighting is chosen
    // separately further down for modes 1 and 3, so mode 3 is water with lighting and mode 1 a
    // solid colour with lighting.
    if (c.terrainOceanMode.load() > 1) {
        ReplaceAll(s, "//DOWATER", "");
        ReplaceAll(s, c.terrainOceanPerformanceWater.load() ? "//PERFORMANCEWATER" : "//NICEWATER", "");
        if (c.terrainOceanWaterLightWave.load())
            ReplaceAll(s, "//LIGHTWAVE", "");
        if (c.terrainOceanConstrainWaterToLight.load()) {
            ReplaceAll(s, "//CONSTRAINWATER", "");
            ReplaceAll(s, "$WATERINVERSE", c.terrainOceanConstrainWaterToLightInverse.load() ? "1.0f-" : "");
        }
    } else {
        ReplaceAll(s, "//SOLIDCOLOR", "");
    }
    if (c.terrainOceanMode.load() == 1 || c.terrainOceanMode.load() == 3)
        ReplaceAll(s, "//DOLIGHTING", "");
    if (c.terrainCoastlineShadowMode.load() > 0) {
        ReplaceAll(s, "//COASTLINESHADOW", "");
        ReplaceAll(s, "$COASTLINESHADOWCOLOR", ColorText(c.terrainCoastlineShadowColor.load(), false));
        ReplaceAll(s, "$COASTLINESHADOWEXP", Number(c.terrainCoastlineShadowExponent.load(), "%.2f") + "f");
    }
    if (c.latlonLinesOn.load()) {
        ReplaceAll(s, "$LATLONADD", c.latlonLinesColorAdd.load() ? "+" : "-");
        if (WithOceanOnlyOptions)
            ReplaceAll(s, c.latlonLinesOceanOnly.load() ? "//OCEANONLY" : "//NONOCEANONLY", "");
        ReplaceAll(s, "//DOLATLON", "");
        ReplaceAll(s, "$LATLONCOLOR", ColorText(c.latlonLinesColor.load(), true));
        ReplaceAll(s, "$LATLONALPHA", Number(c.latlonLinesAlpha.load(), "%.2f") + "f");
        if (c.latlonLinesSecondary.load()) {
            ReplaceAll(s, "//2DOLATLON", "");
            // The secondary lines get half the opacity of the main ones: 0.5 becomes "0.25f".
            ReplaceAll(s, "$2LATLONALPHA", Number(c.latlonLinesAlpha.load() * 0.5, "%.2f") + "f");
        }
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Shaders, buffers and textures

void CreateTerrainShaders(bool PixelShadersOnly) {
    // The settings form and the map styles rebuild the shaders on the UI thread: never under a
    // terrain pass that draws with them.
    std::lock_guard engine(TerrainEngineLock);
    if (!D3DDevice)
        return;
    CompileTemplatePS("shaders/Terrain/Terrain.ps", true, TerrainPS);
    CompileTemplatePS("shaders/Terrain/TerrainOcean.ps", false, TerrainOceanPS);
    // Only the two templates above depend on the settings, so a rebuild after a settings change
    // can stop here and keep the other shaders.
    if (PixelShadersOnly)
        return;
    std::vector<uint8_t> blob;
    LoadOrCompileShader("shaders/Terrain/TerrainSlope.vs", "VS_main", "vs_5_0", blob);
    if (!blob.empty())
        D3DDevice->CreateVertexShader(blob.data(), blob.size(), &TerrainSlopeVertexShader);
    LoadPixelShader("shaders/Terrain/TerrainPresent.ps", TerrainPresentPS, 0, nullptr);
    LoadPixelShader("shaders/Terrain/TerrainSlope.ps", TerrainSlopePS, 0, nullptr);
}

// The sizes are written out here while DrawTileMesh uploads the size of each struct, so a field
// added to a constant struct has to be matched here.
void InitTerrainBuffers() {
    CreateConstantBuffer(100, TerrainPSBuffer);
    CreateConstantBuffer(8, TerrainPresentBuffer);
    CreateConstantBuffer(36, TerrainOceanBuffer);
    CreateConstantBuffer(4, TerrainSlopeBuffer);
}

namespace {
// Set by whoever wants a new tint table and taken by the next RenderTerrainPass, so the texture is
// not replaced in the middle of a pass. While it is set, TerrainLaysCacheOnly refuses to reuse the
// picture.
std::atomic<bool> HypsometricTextureRequested{false};
}

void RequestHypsometricTextureUpdate() {
    HypsometricTextureRequested = true;
}

// Builds a table of two rows with 1024 colours each. The old texture is released first, so a
// missing or empty palette leaves none at all. The palette lock is held while the palette's
// colours are read.
void UpdateHypsometricTexture() {
    HypsometricTexture.Free();
    std::shared_lock lock(ColorPalettesLock);
    const TMapColorPalette *palette = FindColorPalette(Configuration.terrainHypsometricTintPalette.load());
    if (!palette || palette->colorPalette.colors.empty())
        return;
    std::vector<uint32_t> texels(1024 * 2);
    for (int i = 0; i < 1024; ++i) {
        const auto &steps = palette->colorPalette.colors;
        // The first row covers -250 to 250 and the second 250 to 5000, which gives low elevations
        // much finer steps: about 0.5 a texel against about 4.6.
        texels[size_t(i)] = ColorMappingLookupBGR(steps, true, static_cast<float>(i / 1023.0 * 500 - 250));
        texels[1024 + size_t(i)] = ColorMappingLookupBGR(steps, true, static_cast<float>(i / 1023.0 * 4750 + 250));
    }
    HypsometricTexture.Create2DSimple(1024, 2, gpu::Format::R8G8B8A8_UNORM, texels.data(), 4096);
}

// Called for every drawn frame with the coastline shadow on, so it returns at once when the
// texture of the current mode is there. A changed mode drops the old texture first. Mode 2 reads
// the sharp file at 4096 by 2048, the other modes above 0 the smooth one at half that size a side.
void LoadLandProximityTexture() {
    const uint8_t mode = Configuration.terrainCoastlineShadowMode.load();
    if (mode != LandProximityMode) {
        LandProximityTexture.Free();
        LandProximityMode = mode;
    }
    if (mode == 0 || LandProximityTexture.Ready())
        return;
    const bool sharp = mode == 2;
    const int32_t w = sharp ? 4096 : 2048, h = sharp ? 2048 : 1024;
    std::ifstream in(DataFolder + (sharp ? "LandProximitySharp.dat" : "LandProximitySmooth.dat"), std::ios::binary);
    if (!in)
        return;
    std::vector<char> samples(size_t(w) * h);
    in.read(samples.data(), static_cast<std::streamsize>(samples.size()));
    // The texture is made only from a complete file of one byte a sample. After a short read it
    // stays missing and the next call tries again.
    if (static_cast<size_t>(in.gcount()) == samples.size())
        LandProximityTexture.Create2DSimple(w, h, gpu::Format::R8_UNORM, samples.data(), static_cast<uint32_t>(w));
}

// Brings the elevation ranges back to their starting values. Clearing SmoothedStarted lets the
// next drawn frame begin its smoothing at 8000..35000 instead of the values set here.
void PrepareTerrainDrawing() {
    UpdateHypsometricTexture();
    PSConst.ConstPair[0] = OceanConst.ConstPair[0] = 0.09999f;
    PSConst.ConstPair[1] = OceanConst.ConstPair[1] = 0.10009f;
    LoadLandProximityTexture();
    VisibleMin = PreviousMin = 65535;
    VisibleMax = PreviousMax = 0;
    SmoothedMin = 0;
    SmoothedMax = 40000;
    SmoothedStarted = false;
}

// Releases the textures, the kept picture and the quad, and resets the state that describes them
// so that nothing refers to a freed picture. The shaders and constant buffers stay.
void FreeTerrainDrawing() {
    for (TDirect3DManagedTexture *t : {&HypsometricTexture, &LandProximityTexture, &OceanTexture})
        t->Free();
    TerrainCache.Free();
    TerrainQuad.Uninitialize();
    TerrainCacheState = 0;
    LastCacheRedraw = 0;
    CacheStale = false;
    LandProximityMode = 0;
    LastSpecularZPos = -1;
    BoundTerrainPS = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Per frame

void UpdateTerrainLighting() {
    const auto &c = Configuration;
    PSConst.HDRDivisor = c.bgHDRDivisor.load();
    VSConst.Lighting = {c.bgDiffuseExp.load(), c.bgDiffuseIntensity.load(), c.bgSpecularExp.load(),
                        c.bgSpecularIntensity.load()};
    const double zPos = CurrentCameraPoint.ZPos;
    glm::vec3 lonLat(-1.0f);
    if (c.bgLightCenter.load() || (c.bgLightCenterZoomForce.load() && zPos >= c.bgLightCenterZoomForceLevel.load())) {
        // Moves the light a seventh of the remaining way towards (0, 0, 195) each time, so it
        // glides there instead of jumping: a z of 125 becomes (750 + 195) / 7 = 135.
        MapCamera.lightPosition = (6.0f * MapCamera.lightPosition + glm::vec3(0, 0, 195)) / 7.0f;
        ScreenToLonLat(MapCamera, nullptr, nullptr, DrawTargetSizeF.Width / 2, DrawTargetSizeF.Height / 2, lonLat);
    } else {
        // The light point is set as fractions of the draw target, so 0.5 and 0.5 mean its middle.
        ScreenToLonLat(MapCamera, nullptr, nullptr, c.bgLightPointX.load() * DrawTargetSizeF.Width,
                       c.bgLightPointY.load() * DrawTargetSizeF.Height, lonLat);
    }
    PSConst.LightLonLat[0] = lonLat.x;
    PSConst.LightLonLat[1] = lonLat.y;
    VSConst.EyePosition = MapCamera.eye;
    VSConst.LightPosition = MapCamera.lightPosition;
    if (!c.bgAutoScaleSpecular.load()) {
        SpecularRadius = c.bgSpecularRadius.load();
    } else if (zPos != LastSpecularZPos) {
        LastSpecularZPos = zPos;
        SpecularRadius = SpecularRadiusForZPos(zPos);
    }
    VSConst.SpecularRadius = SpecularRadius;
}

// The cache's present pipeline: its picture through the pass-through texture shader, opaque.
void BindTerrainCache() {
    UnbindPSTexture(0);
    // The slope pre-pass and this present both draw the clip-space quad, so they share one vertex
    // shader.
    SetVertexShader(&TerrainSlopeVertexShader);
    SetPixelShader(&TexturePixelShader);
    BoundTerrainPS = nullptr;
    TextureAlpha = 1;
    SetTextureShaderConstants(true);
    TerrainCache.PSBind(0);
}

void PresentTerrainCache() {
    auto ctx = GetDeviceContext();
    if (!ctx || !TerrainCache.Ready())
        return;
    BindTerrainCache();
    DrawQuad();
}

// The states of the whole pass, set before anything of it is drawn.
void BindTerrainPassStates() {
    SetInputLayout(&TextureInputLayout);
    // No culling for the whole pass, whatever the frame's earlier passes left set (the sky dome culls
    // front faces): the screen-space quads of the slope pre-pass and of the cache present would be
    // dropped under one culling, the tile meshes under the other.
    SetRasterizerState(&RasterizerCullNone);
    SetPSSamplerLinear(0, true);
}

// Derives a tile's slope texture from its elevation texture, once: later calls return as soon as
// it exists. It changes the bound shaders and clears BoundTerrainPS, so the caller has to bind the
// terrain shaders after it, as Draw does.
void RenderSlope(TQuadTile &tile) {
    auto ctx = GetDeviceContext();
    if (!ctx || tile.elevSlope.Ready() || !tile.elevTex.Ready() || !TerrainSlopePS)
        return;
    if (!tile.elevSlope.CreateAndEnter(&SlopeViewport, gpu::Format::R16G16_UNORM, false, false))
        return;
    UnbindPSTexture(0);
    SetVertexShader(&TerrainSlopeVertexShader);
    SetPixelShader(&TerrainSlopePS);
    BoundTerrainPS = nullptr;
    const float rangeSize[4] = {tile.ElevFloat.Y, 0, 0, 0};
    UpdateConstantBuffer(TerrainSlopeBuffer, rangeSize, 4);
    ctx->PSSetConstantBuffers(0, 1, &TerrainSlopeBuffer);
    tile.elevTex.PSBind(1);
    DrawQuad();
    tile.elevSlope.Exit();
}

// Tries the paths in order: imagery alone, open ocean, then land with elevation. A tile whose mesh
// or needed textures are not there yet returns without drawing and is not counted.
void TQuadTile::Draw(float oAlpha) {
    if (terrain::DrawTileOverride) {
        terrain::DrawTileOverride(*this, oAlpha);
        return;
    }
    float alpha = TerrainTileAlpha(cw, oAlpha);
    if (!MeshReady.load() || !VB.Ready() || !D3DDevice)
        return;
    const auto &c = Configuration;
    const bool img = ImageryEnabledForWidth(cw);
    const bool elev = ElevationEnabledForWidth(cw);
    PSConst.Imagery = img ? 1 : 0;
    VSConst.TilePosData = TilePosData;
    VSConst.WideTile = cw > 1 ? 1 : 0;
    VSConst.RenderingToCache = 0;

    // No elevation tile exists for tiles wider than 64 degrees (nor narrower than 0.25): they are drawn
    // from their imagery alone, else the widest tiles of a zoomed-out globe would never be drawn.
    if (!elev || cw < 0.25f || cw > 64) {
        if (!imageTex.Ready())
            return;
        alpha = std::clamp(alpha, 0.0f, 1.0f);
        // With elevation off, HDR lighting still needs the terrain shader, so it runs with
        // shading, tint and water switched off. A tile that lands here only because of its width,
        // with elevation on, takes the plain texture shader.
        if (c.bgHDRGlobeLighting.load() && !elev && TerrainPS) {
            UseTerrainVS();
            UsePS(TerrainPS);
            PSConst.Alpha = alpha;
            PSConst.Imagery = 1;
            PSConst.Shading = 0;
            PSConst.TintMode = 0;
            PSConst.Ocean = 0;
            PSConst.HDR = 1;
            SetImageryLook(cw);
        } else {
            UseTexturePassThrough(alpha);
        }
        imageTex.PSBind(0);
        // BoundTerrainPS is set only by the HDR branch above; the pass-through branch has already
        // uploaded its own constants.
        if (BoundTerrainPS)
            DrawTileMesh(*this);
        else
            VB.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
        ++TileDrawCount;
        return;
    }
    // An open-ocean tile needs neither imagery nor an elevation texture. Slots 0 to 3 are emptied
    // so that the water shader does not read what the previous tile left there.
    if (OceanTile.load() && c.terrainOcean.load()) {
        TakeInRange(*this);
        for (uint32_t slot = 0; slot < 4; ++slot)
            UnbindPSTexture(slot);
        OceanTexture.PSBind(4);
        SetOceanConstants(*this, alpha);
        DrawTileMesh(*this);
        ++TileDrawCount;
        return;
    }
    // This test comes before TakeInRange so that a tile still waiting for its textures does not
    // stretch the visible elevation range.
    if (!(elevTex.Ready() || OceanTile.load()) || (img && !imageTex.Ready()))
        return;
    TakeInRange(*this);
    ElevationDrawn = true;
    PSConst.ElevFloat = ElevFloat;
    ++TileDrawCount;

    // Per-tile cache (water modes): the land is rendered once into renderTex and presented with
    // the animated water over it while the view stays.
    const uint32_t lastChange = LastViewChangeTick.load();
    // prerenderFlag is 1 for drawing directly, 2 for filling renderTex in this frame and 0 for
    // presenting it. After a view change it stays 1 for 100 ticks, is 2 for one frame and then 0
    // until the view changes again. The signed difference keeps working when the tick wraps.
    if (TerrainCacheState == 2 || c.terrainOceanMode.load() <= 1 || static_cast<int32_t>(lastChange - cameraTime) > 0 ||
        FrameTick.load() - lastChange < 100) {
        prerenderFlag = 1;
        cameraTime = lastChange;
    } else if (prerenderFlag == 1) {
        // If the target cannot be made, the flag stays 1: the tile is drawn directly and the next
        // frame tries again.
        if (renderTex.CreateOrEnter(&TileViewport, gpu::Format::R8G8B8A8_UNORM, false, false)) {
            prerenderFlag = 2;
            VSConst.RenderingToCache = 1;
        }
    } else {
        prerenderFlag = 0;
    }

    if (prerenderFlag != 0) {
        const bool toCache = prerenderFlag == 2;
        elevTex.PSBind(1);
        if (c.terrainShading.load() > 0) {
            RenderSlope(*this);
            elevSlope.PSBind(2);
        }
        // The wider the smoothed elevation range, the flatter the relief: 8000..35000 gives 1 -
        // 27000 / 65535, about 0.59 of the configured height.
        PSConst.ReliefDepth = static_cast<float>((1 - (SmoothedMax - SmoothedMin) / 65535.0) * c.terrainHeight.load());
        UseTerrainVS();
        UsePS(TerrainPS);
        // The kept picture is stored opaque because the fade is applied when it is presented;
        // using it here as well would apply it twice.
        PSConst.Alpha = toCache ? 1.0f : alpha;
        if (img)
            imageTex.PSBind(0);
        HypsometricTexture.PSBind(3);
        OceanTexture.PSBind(4);
        // With a limit above 0, tiles wider than it get neither shading nor a tint.
        const int8_t oceanOnly = c.terrainOceanOnlyHeight.load();
        if (oceanOnly > 0 && cw > oceanOnly) {
            PSConst.Shading = 0;
            PSConst.TintMode = 1;
        } else {
            PSConst.Shading = c.terrainShading.load() == 1 ? 1 : 0;
            // 1 means no tint, 2 the usual tint, and 3 a tint before the lighting, which is chosen
            // only with HDR lighting on.
            PSConst.TintMode = !c.terrainHypsometricTinting.load()                                               ? 1
                               : c.terrainHypsometricTintingBeforeLighting.load() && c.bgHDRGlobeLighting.load() ? 3
                                                                                                                 : 2;
        }
        // No water goes into the kept picture. PresentTileCache lays it on top, so the waves can
        // move while the land stays as stored.
        PSConst.Ocean = c.terrainOcean.load() && !toCache ? 1 : 0;
        PSConst.HDR = c.bgHDRGlobeLighting.load() ? 1 : 0;
        SetImageryLook(cw);
    } else {
        PresentTileCache(*this, alpha);
    }
    DrawTileMesh(*this);
    // The first draw went into renderTex, so the tile must be drawn a second time to appear in
    // this frame. RenderingToCache is cleared before that, as DrawTileMesh uploads it again.
    if (prerenderFlag == 2) {
        renderTex.Exit();
        VSConst.RenderingToCache = 0;
        PresentTileCache(*this, alpha);
        DrawTileMesh(*this);
    }
}

// Settles the cache state, then lays the kept picture or renders the roots into it or the screen.
// The elevation range is smoothed only in frames that draw tiles, after the roots have reported
// what is visible.
void RenderTerrain() {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    BindTerrainPassStates();
    const uint32_t now = FrameTick.load();
    // The exchange takes the flag exactly once, so data arriving later in the frame raises it
    // again for the next one.
    if (terrain::TileDataArrived.exchange(false)) {
        CacheStale = true;
        DataChangeTick = now;
    }
    TerrainCacheState =
        ThumbnailMode.load() ? 0 : TerrainCacheStateFor(now, LastViewChangeTick.load(), LastCacheRedraw);
    // Tiles that arrived while the view was still are drawn directly until they have settled for
    // as long as a view change, then the cache is drawn anew with them.
    if (TerrainCacheState == 1 && CacheStale)
        TerrainCacheState = now - DataChangeTick > 400 ? 2 : 0;
    if (TerrainCacheState == 1 && TerrainCache.Ready()) {
        PresentTerrainCache();
        return;
    }
    // The picture is current by its ticks but has no texture, so it is drawn now.
    if (TerrainCacheState == 1)
        TerrainCacheState = 2;
    if (TerrainCacheState == 2) {
        // The cache covers the viewport the tiles are drawn in directly (the swap chain's), so that the
        // present puts every pixel back where it was drawn.
        CacheViewport = ScreenViewport;
        const auto cacheW = static_cast<int32_t>(std::lround(ScreenViewport.Width));
        const auto cacheH = static_cast<int32_t>(std::lround(ScreenViewport.Height));
        // A viewport of another size needs a new texture, since the present relies on one texel
        // for each pixel.
        if (TerrainCache.Ready() && (TerrainCache.TexWidth != cacheW || TerrainCache.TexHeight != cacheH))
            TerrainCache.Free();
        // Without a target the frame falls back to drawing the tiles directly.
        if (!TerrainCache.CreateOrEnter(&CacheViewport, gpu::Format::R8G8B8A8_UNORM, false, false))
            TerrainCacheState = 0;
        else {
            const float clear[4] = {0, 0, 0, 0};
            ctx->ClearRenderTargetView(TerrainCache.RTV, clear);
        }
    }
    SetPSSampler(4, &SamplerLinearWrap);
    OceanTexture.PSBind(4);
    if (Configuration.terrainCoastlineShadowMode.load() > 0) {
        LoadLandProximityTexture();
        LandProximityTexture.PSBind(5);
    } else {
        UnbindPSTexture(5);
    }
    glm::vec2 lonLat;
    GetCameraLonLat(lonLat);
    TerrainCameraLon = lonLat.x;
    TerrainCameraLat = lonLat.y;
    // Must be set before the roots are rendered, otherwise this frame's range would be merged into
    // the last one's.
    VisibleReset = true;
    ElevationDrawn = false;
    TileDrawCount = 0;
    // The roots have no parent to make their data textures: they do it themselves.
    for (TQuadTile *root : {RootTileWest, RootTileEast})
        if (root) {
            root->CheckResidency();
            root->Render(true, true, 1);
        }

    if (!SmoothedStarted) {
        SmoothedMin = 8000;
        SmoothedMax = 35000;
        SmoothedStarted = true;
    }
    // Any change of the visible range restarts the wait of 30 ticks below, so the smoothing does
    // not chase a range that is still jumping.
    if (VisibleMin != PreviousMin || VisibleMax != PreviousMax)
        RangeChangeTick = now;
    PreviousMin = VisibleMin;
    PreviousMax = VisibleMax;
    if (ElevationDrawn && Configuration.terrainHypsometricDynamicRange.load() && now - RangeChangeTick > 30) {
        // A tint range still on its way counts as a view change, which keeps the tiles being
        // redrawn with the new range. Once the two ends together are within 0.01 of their goal, it
        // stops.
        if (std::fabs(SmoothedMin - VisibleMin) + std::fabs(SmoothedMax - VisibleMax) > 0.01)
            LastViewChangeTick = now;
        // Each drawn frame covers 1/n of the distance. With n = 10, a minimum of 8000 heading for
        // 6000 becomes (9 * 8000 + 6000) / 10 = 7800; with n = 1 it jumps at once.
        const double n = std::max(1, Configuration.terrainHypsometricDynamicRangeRescaleSpeed.load());
        SmoothedMin = ((n - 1) * SmoothedMin + VisibleMin) / n;
        SmoothedMax = ((n - 1) * SmoothedMax + VisibleMax) / n;
    }
    // The cache must be left as a render target before it can be read as a texture. The new
    // LastCacheRedraw gives state 1 to the frames that follow, and the count tells
    // TerrainLaysCacheOnly that the picture is a different one.
    if (TerrainCacheState == 2) {
        TerrainCache.Exit();
        LastCacheRedraw = now;
        ++CacheDraws;
        CacheStale = false;
        PresentTerrainCache();
    }
}

// Fills the constants that hold for the whole frame, then draws. The caller must hold
// TerrainEngineLock and have checked that the roots exist, as the RenderTerrainBackground hook
// does.
void RenderTerrainPass() {
    if (HypsometricTextureRequested.exchange(false))
        UpdateHypsometricTexture();
    const auto &c = Configuration;
    const uint32_t now = FrameTick.load();
    VSConst.ViewProj = MapCamera.viewProjT;
    VSConst.World = MapCamera.world;
    // With the ocean off the phase is -1, a value that the running phase, 0 to just below 1, never
    // takes.
    PSConst.WavePhase = c.terrainOcean.load() ? static_cast<float>(now % 3000) / 3000.0f : -1.0f;
    PSConst.LightAzimuth = c.terrainFixedLightAzimuth.load() * glm::pi<float>() / 180.0f;
    PSConst.LightZenith =
        c.terrainFixedZenith.load() ? c.terrainFixedLightZenith.load() * glm::pi<float>() / 180.0f : -1;
    PSConst.Glossiness = c.terrainGlossiness.load();
    if (c.terrainHypsometricDynamicRange.load()) {
        // The lower end is held at 0.1 or above: a minimum of 5000 would give about 0.076 and
        // becomes 0.1. When the dynamic range is off, -1 in the first value marks that.
        PSConst.DynamicRange[0] = static_cast<float>(std::max(0.1, SmoothedMin / 65535.0));
        PSConst.DynamicRange[1] = static_cast<float>(SmoothedMax / 65535.0);
    } else {
        PSConst.DynamicRange[0] = -1;
    }
    const float scale = MapScale[0];
    // The line spacing moves in powers of ten as the map scale changes. With a scale of 0.1, a
    // density of 2 gives log10(2), which rounds to 0 and so to 10, while a density of 5 rounds to
    // 1 and gives 100. Density and scale must both be above 0 for the logarithm.
    PSConst.LatLonLine[0] =
        static_cast<float>(std::pow(10.0, std::round(std::log10(c.latlonLinesDensity.load() / (scale * 10.0)))) * 10.0);
    PSConst.LatLonLine[1] = c.latlonLinesWidth.load() * scale;

    // Detail: the configured density, raised for a while after the view moves.
    float detail = static_cast<float>(c.bgTileDensity.load());
    // After a view change the factor grows by 5 percent a frame for 1000 ticks and shrinks by 5
    // percent a frame for the next 1000. A factor of 60 adds half of the configured amount.
    if (c.terrainMotionReduceDensity.load()) {
        const uint32_t since = now - LastViewChangeTick.load();
        if (since < 1000)
            MotionFactor *= 1.05f;
        else if (since < 2000)
            MotionFactor *= 0.95f;
        MotionFactor = std::clamp(MotionFactor, 10.0f, 110.0f);
        detail += (MotionFactor - 10) / 100 * c.terrainMotionReduceDensityAmount.load();
    }
    if (c.bgLocalMode.load() == 1)
        detail = std::max(detail, 195.0f);
    TileDetail = detail;
    // A failed load leaves the texture not ready, so each later pass tries again.
    if (c.terrainOcean.load() && !OceanTexture.Ready())
        OceanTexture.LoadFromFile(dx11::ResolveShaderPath("Art/Ocean.png"), false, -3);
    UpdateTerrainLighting();
    RenderTerrain();
}

namespace {

// Whether this frame's pass would only lay the cache, drawn for the current view and unchanged since,
// with nothing of the pass's own state moving on (the density raised after a move, new tile data, a
// tint table to make); then what laying it reads is appended to key.
bool TerrainLaysCacheOnly(std::vector<uint8_t> &key) {
    const auto &c = Configuration;
    std::lock_guard engine(TerrainEngineLock);
    if (!TileManager || !RootTileWest || !RootTileEast || !TerrainCache.Ready() || !TerrainQuad.Ready())
        return false;
    const uint32_t now = FrameTick.load(), lastView = LastViewChangeTick.load();
    // The ocean texture, loaded when missing, is not read by the lay: a frame that lays a kept picture
    // leaves the next attempt to the next frame that draws.
    if (HypsometricTextureRequested.load() || terrain::TileDataArrived.load() || CacheStale || ThumbnailMode.load() ||
        (c.terrainMotionReduceDensity.load() && now - lastView < 2000) ||
        TerrainCacheStateFor(now, lastView, LastCacheRedraw) != 1)
        return false;
    // The count covers a picture redrawn in the same texture, the object addresses below cover a
    // texture, quad or shader that was made anew.
    render::PutKey(key, CacheDraws);
    for (const void *p :
         {static_cast<const void *>(TerrainCache.Texture.get()), static_cast<const void *>(TerrainCache.SRV.get()),
          static_cast<const void *>(TerrainQuad.FVertexBuffer.get()),
          static_cast<const void *>(TerrainSlopeVertexShader.get()),
          static_cast<const void *>(TexturePixelShader.get()), static_cast<const void *>(TexturePSConstants.get())})
        render::PutKey(key, p);
    return true;
}

// What laying the cache leaves bound, without the draw.
void SetTerrainCacheLaidState() {
    // Must bind the same things as PresentTerrainCache and DrawQuad, so a change to either of them
    // belongs here too.
    std::lock_guard engine(TerrainEngineLock);
    BindTerrainPassStates();
    BindTerrainCache();
    SetInputLayout(&TextureInputLayout);
    TerrainQuad.SetBuffersAndTopology(gpu::PrimitiveTopology::TRIANGLESTRIP);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Hooks

void InstallTerrainHooks() {
    render::THooks &r = render::Hooks;
    r.StartTerrainEngine = StartTerrainEngine;
    // TerrainBackgroundOn may be unset, in which case the engine counts as off.
    r.TerrainEngineEnabled = [] { return TerrainBackgroundOn && TerrainBackgroundOn(); };
    r.TerrainBackgroundExists = [] { return TerrainEngineRunning.load(); };
    r.TerrainTilesReady = [] { return TerrainEngineRunning.load(); };
    r.TerrainCoversGlobe = [] {
        std::lock_guard engine(TerrainEngineLock);
        // Both halves of the globe need their root image before the terrain counts as covering it.
        return RootTileWest && RootTileEast && RootTileWest->ImageTexReady.load() && RootTileEast->ImageTexReady.load();
    };
    // The frame's work on the tree holds the engine lock, so a stop on the UI thread waits for it;
    // under the lock the engine is asked again, as it may have stopped since the question above.
    r.RenderTerrainBackground = [] {
        std::lock_guard engine(TerrainEngineLock);
        if (TileManager && RootTileWest && RootTileEast)
            RenderTerrainPass();
    };
    r.TerrainLaysKeptPicture = TerrainLaysCacheOnly;
    r.SetTerrainKeptPictureState = SetTerrainCacheLaidState;
    // Upkeep is held back while a kept picture is laid or redrawn and runs only when the tiles
    // were last drawn directly.
    r.TileMaintenanceReady = [] { return TerrainEngineRunning.load() && TerrainCacheState == 0; };
    r.RunTileMaintenance = [] {
        std::lock_guard engine(TerrainEngineLock);
        if (!TileManager || !RootTileWest || !RootTileEast)
            return;
        RootTileWest->Maintenance();
        RootTileEast->Maintenance();
        TileManager->BackgroundDownloaderGarbageCollection();
    };
    dx11::Hooks.CreateTerrainShaders = CreateTerrainShaders;
    dx11::Hooks.InitTerrainBuffers = InitTerrainBuffers;
    // The map-style thumbnail: drawn only when the first root tile has something to show.
    render::TThumbnailHooks &t = render::ThumbnailHooks;
    t.RootTileReady = [] {
        std::lock_guard engine(TerrainEngineLock);
        return TileManager && RootTileWest && (RootTileWest->ImageTexReady.load() || RootTileWest->ElevTexReady.load());
    };
    t.LoadRootChildren = [] {
        std::lock_guard engine(TerrainEngineLock);
        if (TileManager && RootTileWest)
            RootTileWest->LoadChildren();
    };
    // Both flags change together: tiles in a thumbnail bypass the kept picture and appear without
    // fading in.
    t.SetThumbnailMode = [](bool on) {
        ThumbnailMode = on;
        NoFadeMode = on;
    };
    t.SetCurrentTileDensity = [](int32_t density) { TileDetail = static_cast<float>(density); };
}
