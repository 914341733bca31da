// MRMS drawing: the frame (or the blend of two frames) of the map time over two globe patches,
// coloured through the product's palette or, for the reflectivity products, by precipitation type
// from the typing overlay frames; the palette texture, the legend row and the hooks of the layer.
#include "imagery/mrms_products.h"

#include "core/palettes.h"
#include "imagery/raster_engine.h"
#include "render/render.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_raster_shaders.h"
#include "render/render_timeline.h"

#include <cmath>

TDirect3DManagedTexture MRMSPaletteTexture;
std::atomic<bool> MRMSPaletteRebuild{true};
TRasterProductFrameArray MRMSTypingFrames;
std::atomic<bool> MRMSTypingBuilding{false};
std::mutex MRMSTypingLock;

namespace {

// The two patches split at the middle longitude (guarded by MRMSFramesLock).
TDirect3DManagedVertexBuffer PatchWest, PatchEast;
std::atomic<bool> paletteReady{false};
std::string paletteName; // rendering thread: the palette the texture was built from

bool ProbePass() {
    return render::Hooks.ProbeRenderActive && render::Hooks.ProbeRenderActive();
}

// The frame's texture is made and no one works on it.
TDirect3DManagedTexture *ReadyTexture(TRasterProductFrame &frame, bool needLoaded) {
    if ((needLoaded && !frame.Loaded) || frame.TextureLock || !frame.Texture.Exists())
        return nullptr;
    TDirect3DManagedTexture *t = frame.Texture.Get();
    return t && t->Ready() ? t : nullptr;
}

void BuildPatch(TDirect3DManagedVertexBuffer &buffer, float west, float east, float u0, float u1) {
    TGlobePatchCorners corners;
    SetGlobePatchCorners(corners, west, mrms::GridNorth, east, mrms::GridSouth, u0, 1, u1, 0);
    uint32_t size = 0;
    const std::vector<TBackgroundVertex> v = BuildGlobePatchVertices(size, corners, 30, 0, 1, GlobeRadius);
    buffer.Initialize(v.data(), size, sizeof(TBackgroundVertex), 1, true, true);
}

void RebuildMRMSPaletteTexture() {
    MRMSPaletteRebuild = false;
    paletteName = GetMRMSProductPalette().load();
    float lo = 0, hi = 0;
    GetMRMSProductValueRange(ProductsStatus.mrmsProduct, lo, hi);
    MRMSPaletteTexture.Free();
    CreateMapPaletteTexture(FindColorPalette(paletteName), MRMSPaletteTexture, false, hi, lo, -1, false);
    paletteReady = MRMSPaletteTexture.Ready();
    LegendRebuildRequested = true;
}

bool MRMSLegend(std::vector<render::TLegendRequest> &requests) {
    if (!ProductsStatus.mrmsOn || !Settings.mrmsLegend)
        return false;
    // No legend for a layer that shows nothing yet.
    {
        std::lock_guard lock(MRMSFramesLock);
        if (std::none_of(MRMSFrames.begin(), MRMSFrames.end(),
                         [](const TRasterProductFrame &f) { return f.Loaded.load(); }))
            return false;
    }
    const int32_t p = ProductsStatus.mrmsProduct;
    render::TLegendRequest q;
    if (p < 3 && Settings.mrmsPrecipTyping) {
        q.precipType = true;
        requests.push_back(q);
        return true;
    }
    if (p >= MRMSProductCount)
        return false;
    q.palette = GetMRMSProductPalette().load();
    if (!FindColorPalette(q.palette))
        return false;
    // The units' superscripts are UTF-8, which the map font draws.
    q.unit = MRMSProductUnits[size_t(p)];
    q.rangeRule = true;
    float lo = 0, hi = 0;
    GetMRMSProductValueRange(p, lo, hi);
    q.min = lo;
    q.max = hi;
    requests.push_back(q);
    return true;
}

struct TTypingBinding {
    bool on = false;
    float d = 0; // fractional typing frame index
};

// Step 2 of a draw: binds the typing frames (slots 3 and 4) when typing is wanted and possible.
TTypingBinding BindTyping(const TRasterProductFrameArray &frames) {
    TTypingBinding b;
    if (&frames != &MRMSFrames || !Settings.mrmsPrecipTyping || ProductsStatus.mrmsProduct > 2 || ProbePass() ||
        MRMSTypingBuilding || MRMSTypingFrames.empty())
        return b;
    b.d = MRMSFrameIndexAtTime(MRMSTypingFrames);
    if (b.d < 0)
        return b;
    const auto k = static_cast<int32_t>(b.d);
    const auto last = static_cast<int32_t>(MRMSTypingFrames.size()) - 1;
    TDirect3DManagedTexture *next = nullptr;
    if (b.d - k > 0 && k < last)
        next = ReadyTexture(MRMSTypingFrames[size_t(k + 1)], false);
    if (next) {
        next->PSBind(4);
    } else {
        UnbindPSTexture(4);
        b.d = static_cast<float>(k); // no second typing frame to blend towards
    }
    if (!PrecipTypePaletteTextures[3].Ready())
        CreatePrecipTypePaletteTexture(3, 0, 100);
    TDirect3DManagedTexture *current = ReadyTexture(MRMSTypingFrames[size_t(k)], false);
    if (!current || !PrecipTypePaletteTextures[3].Ready())
        return b;
    SetPSSamplerLinear(4, true);
    current->PSBind(3);
    b.on = true;
    return b;
}

void RenderFramesLocked(TRasterProductFrameArray &frames) {
    if (frames.empty() || !PatchWest.Ready() || !PatchEast.Ready())
        return;
    const bool west = PatchWest.CullTest(), east = PatchEast.CullTest();
    if (!west && !east)
        return;
    if (MRMSPaletteRebuild)
        RebuildMRMSPaletteTexture();

    // The overlay is rebuilt on the typing manager's thread; a draw meanwhile goes without it.
    std::unique_lock typingLock(MRMSTypingLock, std::try_to_lock);
    const TTypingBinding typing = typingLock.owns_lock() ? BindTyping(frames) : TTypingBinding{};

    SetPSSamplerLinear(3, true);
    const float e = MRMSFrameIndexAtTime(frames);
    if (e < 0 || !MRMSPaletteTexture.Ready())
        return;
    const auto k = static_cast<int32_t>(e);
    TDirect3DManagedTexture *frame = ReadyTexture(frames[size_t(k)], true);
    if (!frame)
        return;
    frame->PSBind(0);
    const bool probe = ProbePass();
    TDirect3DManagedTexture *palette = &MRMSPaletteTexture;
    if (probe && raster::Hooks.ProbePaletteTexture)
        palette = raster::Hooks.ProbePaletteTexture();
    else if (typing.on)
        palette = &PrecipTypePaletteTextures[3];
    if (palette)
        palette->PSBind(1);
    if (!typing.on)
        UnbindPSTexture(3);
    const bool smooth = Settings.mrmsFillSmoothing;
    SetPSSamplerLinear(0, smooth);
    SetPSSamplerLinear(2, smooth);
    SetPSSamplerLinear(1, true);
    const float blend = e - static_cast<float>(k);
    if (blend > 0) {
        TDirect3DManagedTexture *second =
            size_t(k + 1) < frames.size() ? ReadyTexture(frames[size_t(k + 1)], true) : nullptr;
        if (!second)
            return;
        second->PSBind(2);
    } else {
        UnbindPSTexture(2);
    }

    const float alpha = probe ? 1.0f : static_cast<float>(Settings.mrmsFillAlpha) / 255.0f;
    const float flash = GetPaletteFlashAlpha(FindColorPalette(paletteName));
    const float typingFraction = typing.d - std::floor(typing.d);
    const TFloatRect sub = mrms::TypingSubRect();
    if (blend <= 0 && typing.on) {
        auto &c = RasterStaticPTShader.constants;
        std::copy_n(&sub.Left, 4, c.subRect);
        c.alpha = alpha;
        c.zeroFlag = 1; // no echo: nothing drawn
        c.typingFraction = typingFraction;
        SetPixelShader(&RasterStaticPTShader.PS);
    } else if (blend <= 0) {
        RasterStaticShader.constants.alpha = alpha;
        RasterStaticShader.constants.flash = flash;
        SetPixelShader(&RasterStaticShader.PS);
    } else if (typing.on) {
        auto &c = RasterInterpolationPTShader.constants;
        std::copy_n(&sub.Left, 4, c.subRect);
        c.alpha = alpha;
        c.zeroFlag = 1;
        c.typingFraction = typingFraction;
        c.blend = blend;
        SetPixelShader(&RasterInterpolationPTShader.PS);
    } else {
        auto &c = RasterInterpolationShader.constants;
        c.blend = blend;
        c.alpha = alpha;
        c.flash = flash;
        SetPixelShader(&RasterInterpolationShader.PS);
    }
    SetInputLayout(&TextureInputLayout);
    SetRasterizerState(&RasterizerCullNone);
    SetVertexShader(&TextureVertexShader);
    UpdateRasterShaderConstants(1.0f, 0.0f);
    if (west)
        PatchWest.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
    if (east)
        PatchEast.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
}

} // namespace

float MRMSFrameIndexAtTime(const TRasterProductFrameArray &frames) {
    const auto n = static_cast<int32_t>(frames.size());
    if (n == 0)
        return -1;
    const TDateTime t = MapTime;
    if (t >= frames[size_t(n - 1)].Timestamp)
        return static_cast<float>(n - 1);
    for (int32_t c = n - 1; c >= 1 && frames[size_t(c)].Timestamp != 0; --c) {
        const TDateTime t0 = frames[size_t(c - 1)].Timestamp, t1 = frames[size_t(c)].Timestamp;
        if (t0 < t && t < t1)
            return t0 == 0 ? static_cast<float>(c) : static_cast<float>(c - 1 + (t - t0) / (t1 - t0));
        if (t == t0)
            return static_cast<float>(c - 1);
    }
    return -1;
}

void RenderMRMSFrames(TRasterProductFrameArray &frames) {
    std::unique_lock lock(MRMSFramesLock, std::defer_lock);
    if (&frames == &MRMSFrames)
        lock.lock();
    RenderFramesLocked(frames);
}

void BuildMRMSVertexBuffers() {
    std::lock_guard lock(MRMSFramesLock);
    mrms::BuildMRMSVertexBuffersLocked();
}

void UpdatePrecipTypingOverlayFrames() {
    if (!Settings.mrmsPrecipTyping) {
        std::lock_guard lock(MRMSTypingLock);
        InvalidateRasterProductFrames(true, MRMSTypingFrames, true);
        MRMSTypingFrames.clear();
        return;
    }
    MRMSTypingBuilding = true;
    struct TDone {
        ~TDone() { MRMSTypingBuilding = false; }
    } done;
    const raster::THooks &h = raster::Hooks;
    const int32_t count = h.PrecipTypingFrameCount ? h.PrecipTypingFrameCount() : 0;
    std::lock_guard lock(MRMSTypingLock);
    if (count <= 0 || !h.PrecipTypingFrameTime || !h.SamplePrecipTypingFrame) {
        InvalidateRasterProductFrames(true, MRMSTypingFrames, true);
        MRMSTypingFrames.clear();
        return;
    }
    // The last two hours of typing frames and the first one before them.
    const TDateTime since = core::ProductClock.NowUTC() - 120.0 / 1440.0;
    int32_t c = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        const TDateTime t = h.PrecipTypingFrameTime(i);
        if (t == 0)
            break;
        ++c;
        if (t < since)
            break;
    }
    const TDateTime newest = h.PrecipTypingFrameTime(count - 1);
    if (!MRMSTypingFrames.empty() && static_cast<int32_t>(MRMSTypingFrames.size()) == c &&
        MRMSTypingFrames.back().Timestamp == newest)
        return;
    InvalidateRasterProductFrames(true, MRMSTypingFrames, true);
    MRMSTypingFrames.clear();
    MRMSTypingFrames.resize(size_t(c));
    const TFloatRect box{mrms::TypingWest, mrms::TypingNorth, mrms::TypingEast, mrms::TypingSouth};
    for (int32_t i = c - 1; i >= 0; --i) {
        TRasterProductFrame &f = MRMSTypingFrames[size_t(i)];
        const int32_t source = count + i - c;
        f.Timestamp = h.PrecipTypingFrameTime(source);
        f.Loaded = false;
        f.TextureLock = true;
        const std::vector<uint8_t> pixels =
            h.SamplePrecipTypingFrame(source, box, mrms::TypingWidth, false, mrms::TypingHeight);
        if (pixels.size() == size_t(mrms::TypingWidth) * mrms::TypingHeight * 4)
            CreateTextureFromPixels(f.Texture.Get(), pixels.data(), mrms::TypingWidth, mrms::TypingHeight, 4);
        f.TextureLock = false;
    }
}

namespace mrms {

void BuildMRMSVertexBuffersLocked() {
    if (PatchWest.Ready() && PatchEast.Ready())
        return;
    BuildPatch(PatchWest, GridWest, PatchSplit, 0.0f, 0.5f);
    BuildPatch(PatchEast, PatchSplit, GridEast, 0.5f, 1.0f);
}

bool PaletteTextureReady() {
    return paletteReady;
}

void InstallMRMSHooks() {
    core::TProductHooks &p = core::ProductHooks;
    p.IsMRMSUpdateDue = IsMRMSUpdateDue;
    p.RequestMRMSUpdate = RequestMRMSUpdate;
    p.MRMSLoaderExists = [] { return CurrentLoader() != nullptr; };
    p.MRMSFrames = [] { return &MRMSFrames; };
    p.LockMRMSFrames = [] { return std::unique_lock(MRMSFramesLock); };
    p.RebuildMRMSPalette = [] { MRMSPaletteRebuild = true; };
    p.UpdatePrecipTypingOverlayFrames = UpdatePrecipTypingOverlayFrames;
    render::LayerRoutines.Draw[32] = [](int32_t) {
        if (ProductsStatus.mrmsOn)
            RenderMRMSFrames(MRMSFrames);
    };
    render::TimelineHooks.MRMSLoopFrameCount = MRMSLoopFrameCount;
    render::TimelineHooks.MRMSLoopStartTime = MRMSLoopStartTime;
    render::LegendSources[render::lrMRMS] = MRMSLegend;
}

void FreeMRMSFrames() {
    FreeMRMSLoader();
    {
        std::lock_guard lock(MRMSFramesLock);
        MRMSFrames.clear();
        PatchWest.Uninitialize();
        PatchEast.Uninitialize();
    }
    {
        std::lock_guard lock(MRMSTypingLock);
        MRMSTypingFrames.clear();
    }
    MRMSPaletteTexture.Free();
    paletteReady = false;
    MRMSPaletteRebuild = true;
}

} // namespace mrms
