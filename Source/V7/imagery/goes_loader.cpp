// Imported GOES-R frames: their textures and projection grid, which frame shows when, and drawing
// them with the band's palette.
#include "imagery/goes_loader.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "imagery/raster_engine.h"
#include "render/render.h"
#include "render/render_overlay.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"

#include <algorithm>
#include <cmath>

std::atomic<bool> ManualGOESLoading{false};
std::atomic<bool> ManualGOESLoop{true};
std::atomic<bool> ManualGOESShowTimestamp{true};
std::atomic<int32_t> ManualGOESFrameIndex{0};
std::atomic<bool> ManualGOESEmbeddable{false};
std::atomic<bool> ManualGOESEmbed{false};
std::atomic<TDateTime> ManualGOESNewestTime{0};
std::atomic<bool> ManualGOESPaletteRefresh{false};

namespace {

std::atomic<std::shared_ptr<const TManualGOESFrameSet>> manualFrames{std::make_shared<const TManualGOESFrameSet>()};

// Rendering thread: the band palette's texture and what it was built from.
TDirect3DManagedTexture ManualGOESPalette;
std::string paletteName;
const TMapColorPalette *paletteSource = nullptr;

constexpr int LambertSide = 64;
constexpr double LambertEarthRadius = 6371200;

// A coordinate list read at a fractional index; past the last entry the last entry.
double CoordinateAt(const std::vector<float> &list, double f) {
    if (list.empty())
        return 0;
    const auto k = static_cast<size_t>(std::max(0.0, std::floor(f)));
    if (k + 1 >= list.size())
        return list.back();
    return list[k] + (f - static_cast<double>(k)) * (list[k + 1] - list[k]);
}

} // namespace

TManualGOESFrameSetRef ManualGOESFrames() {
    return manualFrames.load();
}

void PublishManualGOESFrames(TManualGOESFrameSet set) {
    manualFrames.store(std::make_shared<const TManualGOESFrameSet>(std::move(set)));
    // The probe surfaces hold the values of the frames drawn before, and the legends their band.
    ProbeReleaseTick = FrameTick.load() + 100;
    LegendRebuildRequested = true;
}

void FreeManualGOESFrames() {
    PublishManualGOESFrames({});
    ManualGOESPalette.Free();
    paletteName.clear();
    paletteSource = nullptr;
    ManualGOESNewestTime = 0;
}

std::vector<TBackgroundVertex> BuildLambertVertices(const std::vector<float> &XCoordsFloat,
                                                    const std::vector<float> &YCoordsFloat, uint32_t XDim,
                                                    uint32_t YDim, float SParallel, float LonOrigin) {
    std::vector<TBackgroundVertex> vertices(size_t(LambertSide) * LambertSide);
    for (int i = 0; i < LambertSide; ++i) {
        for (int j = 0; j < LambertSide; ++j) {
            TBackgroundVertex &v = vertices[size_t(i) * LambertSide + j];
            v.tu = static_cast<float>(j) / (LambertSide - 1);
            v.tv = static_cast<float>(i) / (LambertSide - 1);
            const double x = CoordinateAt(XCoordsFloat, XDim * static_cast<double>(v.tu));
            const double y = CoordinateAt(YCoordsFloat, YDim * static_cast<double>(v.tv));
            double lon = 0, lat = 0;
            LambertConformalToLatLon(LambertEarthRadius, x, y, LonOrigin, SParallel, SParallel, lon, lat);
            glm::vec3 p;
            LatLonToGlobe(p, static_cast<float>(lon), static_cast<float>(lat));
            v.X = p.x;
            v.Y = p.y;
            v.Z = p.z;
        }
    }
    return vertices;
}

void BuildLambertVertexBuffer(const std::vector<float> &XCoordsFloat, const std::vector<float> &YCoordsFloat,
                              uint32_t XDim, uint32_t YDim, TDirect3DManagedVertexBuffer &buffer, float SParallel,
                              float LonOrigin) {
    const std::vector<TBackgroundVertex> vertices =
        BuildLambertVertices(XCoordsFloat, YCoordsFloat, XDim, YDim, SParallel, LonOrigin);
    buffer.Initialize(vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(TBackgroundVertex)),
                      sizeof(TBackgroundVertex), 1, true, true);
}

void CreateManualGOESFrame(TManualGOESFrameSet &set, int32_t index, const TGOESNetCDF &r) {
    if (!r.error_str.empty() || index < 0 || static_cast<size_t>(index) >= set.Textures.size())
        return;
    set.BandId = r.BandId;
    ManualGOESPaletteRefresh = true;
    auto texture = std::make_shared<TDirect3DManagedTexture>();
    // A grid beyond the GPU's largest texture is shown reduced; the mesh spans the same scan angles.
    const uint32_t factor = ManualGOESReduction(r.XDim, r.YDim);
    if (factor > 1) {
        uint32_t x = 0, y = 0;
        const std::vector<uint16_t> reduced = ReduceGOESSamples(r.GOES_DATA, r.XDim, r.YDim, factor, x, y);
        CreateTextureFromPixels(texture.get(), reduced.data(), static_cast<int32_t>(x), static_cast<int32_t>(y), 2);
    } else {
        CreateTextureFromPixels(texture.get(), r.GOES_DATA.data(), static_cast<int32_t>(r.XDim),
                                static_cast<int32_t>(r.YDim), 2);
    }
    set.Textures[size_t(index)] = std::move(texture);
    // The samples hold no value below the lowest data code, whatever the file's own minimum.
    const double span = GOESNetCDFFrameSpan(r.BandId);
    const double low = std::max(r.MinVal, GOESNetCDFLowestCode * span / 65535.0);
    const double high = std::min(std::max(r.MaxVal, low), span);
    set.ValueLow = set.HasValues ? std::min(set.ValueLow, low) : low;
    set.ValueHigh = set.HasValues ? std::max(set.ValueHigh, high) : high;
    set.HasValues = true;
    if (set.Projection)
        return;
    auto grid = std::make_shared<TDirect3DManagedVertexBuffer>();
    bool eastward = true, southward = true;
    if (r.LambertProj) {
        BuildLambertVertexBuffer(r.XCoordsFloat, r.YCoordsFloat, r.XDim, r.YDim, *grid, r.SParallel, r.LonOrigin);
        eastward = r.XCoordsFloat.empty() || r.XCoordsFloat.back() >= r.XCoordsFloat.front();
        southward = r.YCoordsFloat.empty() || r.YCoordsFloat.back() <= r.YCoordsFloat.front();
    } else {
        BuildGOESFixedGridVertexBuffer(static_cast<int32_t>(r.XDim), static_cast<int32_t>(r.YDim), *grid, r.XScale,
                                       r.XOffset, r.YScale, r.YOffset, r.LatOrigin, r.LonOrigin);
        eastward = r.XScale >= 0;
        southward = r.YScale <= 0;
    }
    // Rows running north or columns running west turn the grid's triangles the other way round.
    set.ProjectionSouthFirst = eastward != southward;
    set.Projection = std::move(grid);
}

uint32_t ManualGOESReduction(uint32_t XDim, uint32_t YDim, uint32_t maxSide) {
    const uint32_t side = std::max(XDim, YDim);
    return maxSide == 0 || side <= maxSide ? 1 : (side + maxSide - 1) / maxSide;
}

std::vector<uint16_t> ReduceGOESSamples(const std::vector<uint16_t> &samples, uint32_t XDim, uint32_t YDim,
                                        uint32_t factor, uint32_t &XOut, uint32_t &YOut) {
    factor = std::max(factor, 1u);
    XOut = (XDim + factor - 1) / factor;
    YOut = (YDim + factor - 1) / factor;
    std::vector<uint16_t> out(size_t(XOut) * YOut, GOESNetCDFNoData);
    if (samples.size() != size_t(XDim) * YDim)
        return out;
    std::vector<uint64_t> sum(XOut);
    std::vector<uint32_t> count(XOut);
    for (uint32_t by = 0; by < YOut; ++by) {
        std::fill(sum.begin(), sum.end(), 0);
        std::fill(count.begin(), count.end(), 0);
        for (uint32_t y = by * factor; y < std::min(YDim, (by + 1) * factor); ++y) {
            const uint16_t *row = samples.data() + size_t(y) * XDim;
            for (uint32_t x = 0; x < XDim; ++x)
                if (row[x] != GOESNetCDFNoData) {
                    sum[x / factor] += row[x];
                    ++count[x / factor];
                }
        }
        for (uint32_t bx = 0; bx < XOut; ++bx)
            if (count[bx] > 0)
                out[size_t(by) * XOut + bx] = static_cast<uint16_t>((sum[bx] + count[bx] / 2) / count[bx]);
    }
    return out;
}

bool ManualGOESWithinLoop(TDateTime newest, TDateTime now, double loopHours) {
    return newest > now - std::nearbyint(loopHours * 60) / 1440.0;
}

int32_t ManualGOESFrameToShow(const TManualGOESFrameSet &set, TDateTime mapTime, uint32_t frameTick) {
    const auto n = static_cast<int32_t>(set.Textures.size());
    if (n <= 1)
        return 0;
    const auto &times = set.Times;
    if (ManualGOESEmbeddable && ManualGOESEmbed && !times.empty()) {
        if (times.front().d >= mapTime)
            return 0;
        if (times.back().d <= mapTime)
            return n - 1;
        for (size_t i = 0; i < times.size(); ++i)
            if (times[i].d >= mapTime)
                return std::min(static_cast<int32_t>(i), n - 1);
        return n - 1;
    }
    if (ManualGOESLoop)
        return static_cast<int32_t>(std::nearbyint((frameTick % 2000) / 2000.0 * (n - 1)));
    int32_t f = ManualGOESFrameIndex;
    if (f > n - 1) {
        f = n - 1;
        ManualGOESFrameIndex = f;
    }
    return std::max(f, 0);
}

namespace {

// The probe encoding's texels: no-data below the first data texel, the data span over the others.
constexpr int32_t ProbeTexels = 2048;
constexpr double ProbeDataSteps = ProbeTexels - 1 - ProbeImportedFirstTexel;

// The set's data span, at least one step of the probe coding wide.
void ProbeSpan(const TManualGOESFrameSet &set, double &low, double &width) {
    const double span = GOESNetCDFFrameSpan(set.BandId);
    low = set.ValueLow;
    width = std::max(set.ValueHigh - set.ValueLow, span * ProbeDataSteps / 65535.0);
}

bool ProbePass() {
    return render::Hooks.ProbeRenderActive && render::Hooks.ProbeRenderActive();
}

} // namespace

void ManualGOESProbeScaleOffset(const TManualGOESFrameSet &set, float &scale, float &offset) {
    // The raster shader reads texel floor(2046 w + 1) of a 2048-texel palette for w = saturate(sample x
    // scale + offset): a sample of physical value p (p / span of the frame's 16 bits) goes to texel
    // first + Round(steps x (p - low) / width), the no-data sample 0 below the first.
    double low = 0, width = 1;
    ProbeSpan(set, low, width);
    const double span = GOESNetCDFFrameSpan(set.BandId);
    scale = static_cast<float>(ProbeDataSteps * span / (width * (ProbeTexels - 2)));
    offset = static_cast<float>((ProbeImportedFirstTexel - 0.5 - ProbeDataSteps * low / width) / (ProbeTexels - 2));
}

bool ManualGOESProbeValue(const TManualGOESFrameSet &set, uint16_t raw, double &value, bool &reflectance) {
    // The encoding texel i holds Round(i / 2047 x 65535).
    const long texel = std::lround(raw / 65535.0 * (ProbeTexels - 1));
    if (!set.HasValues || texel < ProbeImportedFirstTexel)
        return false;
    double low = 0, width = 1;
    ProbeSpan(set, low, width);
    value = low + (texel - ProbeImportedFirstTexel) / ProbeDataSteps * width;
    reflectance = set.BandId < 7;
    return true;
}

void DrawManualGOESFrame(int32_t index) {
    const TManualGOESFrameSetRef set = ManualGOESFrames();
    if (!set->Projection || !set->Projection->Ready() || index < 0 ||
        static_cast<size_t>(index) >= set->Textures.size())
        return;
    const std::shared_ptr<TDirect3DManagedTexture> &frame = set->Textures[size_t(index)];
    if (!frame || !frame->Ready())
        return;
    if (ProbePass()) {
        // The frame's own samples (not a blend with their neighbours or with no-data at its edge),
        // each one texel of the encoding.
        TDirect3DManagedTexture *encoding = render::ProbeImportedEncodingForDraw();
        if (!encoding || !encoding->Ready())
            return;
        float scale = 1, offset = 0;
        ManualGOESProbeScaleOffset(*set, scale, offset);
        SetInputLayout(&TextureInputLayout);
        SetRasterizerState(set->ProjectionSouthFirst ? &RasterizerCullFront : &RasterizerCullBack);
        SetVertexShader(&TextureVertexShader);
        frame->PSBind(0);
        encoding->PSBind(1);
        UnbindPSTexture(3);
        SetPSSamplerLinear(0, false);
        SetPSSamplerLinear(1, false);
        SetPixelShader(&RasterStaticShader.PS);
        RasterStaticShader.constants.alpha = 1.0f;
        RasterStaticShader.constants.flash = 0.0f;
        UpdateRasterShaderConstants(scale, offset);
        set->Projection->RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
        return;
    }
    const int32_t band = std::clamp(set->BandId, 0, 16);
    const std::string name = Settings.goesBandPals[size_t(band)].load();
    const TMapColorPalette *palette = FindColorPalette(name);
    // A new frame, another palette name or a reloaded palette list: the texture is built again, so
    // a changed band palette shows at once.
    if (ManualGOESPaletteRefresh.exchange(false) || name != paletteName || palette != paletteSource)
        ManualGOESPalette.Free();
    if (!ManualGOESPalette.Ready() && palette) {
        // The first texel is the no-data code's: fill and out-of-range samples stay transparent.
        CreateMapPaletteTexture(palette, ManualGOESPalette, false, GOESNetCDFFrameSpan(band), 0.0, GOESNetCDFNoData,
                                false);
        paletteName = name;
        paletteSource = palette;
    }
    if (!ManualGOESPalette.Ready())
        return;
    SetInputLayout(&TextureInputLayout);
    SetRasterizerState(set->ProjectionSouthFirst ? &RasterizerCullFront : &RasterizerCullBack);
    SetVertexShader(&TextureVertexShader);
    frame->PSBind(0);
    ManualGOESPalette.PSBind(1);
    UnbindPSTexture(3);
    SetPSSamplerLinear(1, true);
    SetPSSamplerLinear(0, true);
    SetPSSamplerLinear(2, true);
    SetPixelShader(&RasterStaticShader.PS);
    RasterStaticShader.constants.alpha = static_cast<float>(Settings.goesManualAlpha.load()) / 255.0f;
    RasterStaticShader.constants.flash = 1.0f;
    UpdateRasterShaderConstants(1.0f, 0.0f);
    set->Projection->RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
}

void RenderManualGOESFrame(bool timestampPass) {
    if (ManualGOESLoading)
        return;
    const TManualGOESFrameSetRef set = ManualGOESFrames();
    if (set->Textures.empty())
        return;
    const int32_t f = ManualGOESFrameToShow(*set, MapTime.load(), FrameTick.load());
    if (!timestampPass) {
        DrawManualGOESFrame(f);
        return;
    }
    // The stamp names the frame that is drawn, so a file that gave no frame gets none.
    const std::shared_ptr<TDirect3DManagedTexture> &frame = set->Textures[size_t(f)];
    if (ManualGOESShowTimestamp && static_cast<size_t>(f) < set->Times.size() && frame && frame->Ready() &&
        set->Projection) {
        std::string text;
        FormatDisplayTime(false, nullptr, text, set->Times[size_t(f)].d);
        render::PushTimestampLabel(7, 0, "GOES: " + text);
    }
}
