#include "render/render_layer_cache.h"

#include "render/render.h"
#include "render/render_layers.h"
#include "render/render_overlay_framebuffer.h"

#include <array>
#include <cstring>

namespace render {

namespace {

TRenderLayerCache *gAccumulating = nullptr;
// The picture the composite's bind step binds.
const TDirect3DManagedRenderToTexture *gCompositeTarget = nullptr;

const float kZeroBlendFactor[4] = {0, 0, 0, 0};

std::array<TJoiningLayer, LayerCount> JoiningLayers;

bool SameViewport(const gpu::Viewport &a, const gpu::Viewport &b) {
    return a.TopLeftX == b.TopLeftX && a.TopLeftY == b.TopLeftY && a.Width == b.Width && a.Height == b.Height &&
           a.MinDepth == b.MinDepth && a.MaxDepth == b.MaxDepth;
}

gpu::Ref<gpu::BlendState> MakeBlend(gpu::Blend src, gpu::Blend dst, gpu::Blend srcAlpha, gpu::Blend dstAlpha) {
    gpu::BlendDesc d;
    auto &rt = d.RenderTarget[0];
    rt.BlendEnable = true;
    rt.SrcBlend = src;
    rt.DestBlend = dst;
    rt.BlendOp = gpu::BlendOp::ADD;
    rt.SrcBlendAlpha = srcAlpha;
    rt.DestBlendAlpha = dstAlpha;
    rt.BlendOpAlpha = gpu::BlendOp::ADD;
    rt.RenderTargetWriteMask = gpu::ColorWrite::ALL;
    gpu::Ref<gpu::BlendState> state;
    if (D3DDevice)
        D3DDevice->CreateBlendState(&d, &state);
    return state;
}

} // namespace

void TLayerCacheKey::AddBytes(const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

TRenderLayerCache *AccumulatingLayerCache() {
    return gAccumulating;
}

TRenderLayerCache::~TRenderLayerCache() {
    if (gAccumulating == this)
        gAccumulating = nullptr;
}

bool TRenderLayerCache::Applies() {
    auto ctx = GetDeviceContext();
    if (!ctx || !BackBufferRTV || CurrentRenderTarget != &BackBufferRTV || ScreenViewport.Width < 1 ||
        ScreenViewport.Height < 1)
        return false;
    uint32_t count = 1;
    gpu::Viewport current;
    ctx->RSGetViewports(&count, &current);
    return count == 1 && SameViewport(current, ScreenViewport);
}

bool TRenderLayerCache::Prepare() {
    // Everything made on another device goes (the device was released and made anew).
    const bool sameDevice = !device_.owner_before(D3DDevice) && !D3DDevice.owner_before(device_);
    if (!sameDevice) {
        Free();
        device_ = D3DDevice;
    }
    if (!D3DDevice)
        return false;
    if (!over_ || !additive_ || !composite_) {
        // Colour as the layer's own draws blend it; the alpha keeps the share of the frame that
        // shows through: times (1 - a) for a draw over it, unchanged by one that adds to it.
        using B = gpu::Blend;
        over_ = MakeBlend(B::SRC_ALPHA, B::INV_SRC_ALPHA, B::ONE, B::INV_SRC_ALPHA);
        additive_ = MakeBlend(B::SRC_ALPHA, B::ONE, B::ZERO, B::ONE);
        composite_ = MakeBlend(B::ONE, B::INV_SRC_ALPHA, B::ONE, B::INV_SRC_ALPHA);
        if (!over_ || !additive_ || !composite_)
            return false;
    }
    if (!ScreenQuadVB.Ready())
        CreateScreenQuadVB(ScreenQuadVB, 1, 1);
    // A picture of another size is no picture of this frame.
    if (!target_.Ready() || !SameViewport(viewport_, ScreenViewport))
        valid_ = false;
    viewport_ = ScreenViewport;
    return true;
}

TLayerCacheStep TRenderLayerCache::Begin(const TLayerCacheKey &key) {
    active_ = false;
    if (accumulating_ || gAccumulating || !Applies() || !Prepare())
        return TLayerCacheStep::DrawDirect;
    if (valid_ && key == key_) {
        active_ = true;
        return TLayerCacheStep::UseCache;
    }
    valid_ = false;
    // Made at the back buffer's size once, and again only when that changes; entering clears it.
    if (!target_.CreateOrEnter(&viewport_, gpu::Format::R16G16B16A16_FLOAT, false, false))
        return TLayerCacheStep::DrawDirect;
    key_ = key;
    active_ = accumulating_ = true;
    gAccumulating = this;
    ++redraws_;
    return TLayerCacheStep::DrawIntoCache;
}

void TRenderLayerCache::End(TLayerCacheKey *drawn) {
    if (!active_)
        return;
    active_ = false;
    if (accumulating_) {
        target_.Exit();
        accumulating_ = false;
        gAccumulating = nullptr;
        if (drawn)
            key_.Swap(*drawn);
        valid_ = true;
    }
    Composite();
}

void TRenderLayerCache::Cancel() {
    if (accumulating_) {
        target_.Exit();
        accumulating_ = false;
        gAccumulating = nullptr;
    }
    active_ = false;
    valid_ = false;
}

const gpu::Ref<gpu::BlendState> &TRenderLayerCache::AccumulationBlend(TLayerBlend form) const {
    return form == TLayerBlend::Additive ? additive_ : over_;
}

void TRenderLayerCache::Composite() {
    auto ctx = GetDeviceContext();
    if (!ctx || !target_.Ready())
        return;
    ctx->OMSetBlendState(composite_, kZeroBlendFactor, 0xFFFFFFFFu);
    // The pass-through texture shader returns the texel as it is at full alpha; each pixel takes
    // its own texel by point sampling.
    const float alpha = TextureAlpha;
    TextureAlpha = 1;
    gCompositeTarget = &target_;
    DrawScreenTextureQuad(&TexturePixelShader, &RasterizerCullBack, [] {
        SetPSSampler(0, &SamplerPointClamp);
        gCompositeTarget->PSBind(0);
    });
    gCompositeTarget = nullptr;
    TextureAlpha = alpha;
    SetTextureShaderConstants(true);
    // Drawn into again on the next redraw: not left bound for reading.
    UnbindPSTexture(0);
    ctx->OMSetBlendState(BlendStateAlpha, kZeroBlendFactor, 0xFFFFFFFFu);
    ++composites_;
}

void TRenderLayerCache::Invalidate() {
    valid_ = false;
}

void TRenderLayerCache::Free() {
    Cancel();
    target_.Free();
    over_.reset();
    additive_.reset();
    composite_.reset();
    key_.Clear();
}

bool JoinLayerPictures = true;

void SetJoiningLayer(int32_t id, const TJoiningLayer &layer) {
    if (id >= 0 && id < LayerCount)
        JoiningLayers[size_t(id)] = layer;
}

int32_t JoiningLayer(TLayerCacheKey &key) {
    const int32_t id = JoinLayerPictures ? NextDrawingLayer() : -1;
    if (id < 0 || !JoiningLayers[size_t(id)].AddKey || !JoiningLayers[size_t(id)].DrawInto)
        return -1;
    const size_t size = key.Size();
    key.Add(id);
    if (!JoiningLayers[size_t(id)].AddKey(key)) {
        key.Truncate(size);
        return -1;
    }
    return id;
}

void DrawJoiningLayer(int32_t id) {
    if (gAccumulating && id >= 0 && id < LayerCount && JoiningLayers[size_t(id)].DrawInto)
        JoiningLayers[size_t(id)].DrawInto();
}

} // namespace render
