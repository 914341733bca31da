#include "render/render_overlay_framebuffer.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "platform/gpu/gpu_counters.h"
#include "render/atmosphere.h"
#include "render/render.h"
#include "render/render_contours.h"
#include "render/render_raster_shaders.h"

#include <cstring>

TDirect3DManagedRenderToTexture FramebufferEffectsTarget;
TDirect3DManagedRenderToTexture ContourSourceTarget;
gpu::Viewport ContourSourceViewport;

namespace render {

TContourSourceHooks ContourSourceHooks;

bool KeepFrameBackground = true;

namespace {

// The full-screen quad's pipeline with this pixel shader and rasterizer state.
void BindScreenQuad(gpu::Ref<gpu::PixelShader> *pixelShader, gpu::Ref<gpu::RasterizerState> *rasterizer) {
    SetPSSampler(0, &SamplerLinearClamp);
    SetInputLayout(&TextureInputLayout);
    SetRasterizerState(rasterizer);
    if (!ScreenQuadVB.Ready())
        CreateScreenQuadVB(ScreenQuadVB, 1, 1);
    SetVertexShader(&TextureVertexShader);
    SetGeometryShader(nullptr);
    SetPixelShader(pixelShader);
}

// The textured pipeline's constants with the camera's matrices again.
void SetCameraTextureConstants() {
    TextureVSConstantData.viewProj = MapCamera.viewProjT;
    TextureVSConstantData.world = MapCamera.world;
    SetTextureShaderConstants(false);
}

// The frame's background as the back buffer holds it once it is drawn (and, with the framebuffer
// effects, composited), whether this frame's key was taken, and what it was taken for.
TKeptPicture KeptFrameBackground;
bool FrameBackgroundKeyed = false;

// Everything the background's steps read besides what the sky's key holds (which is taken with the
// back buffer bound, as the frame enters them): the framebuffer effects and their target, the
// composite's shaders, states, buffer and constants, the back buffer's view and the count of GPU
// objects ever made that a pipeline binds (a shader, mesh or target made anew, even at an old
// address, is a change; the kept pictures' own copies are not).
// False when the background cannot be kept: it is not drawn into the back buffer, or a pass that
// may draw into it (the contour source, the quad trees, the terrain) is ready to, or entering and
// leaving the effects are not this unit's.
struct TFrameBackgroundParts {
    bool effects = false; // drawn through the framebuffer effects
    bool terrain = false; // the terrain lays the picture it kept
};
bool FrameBackgroundKey(std::vector<uint8_t> &key, TFrameBackgroundParts &parts) {
    key.clear();
    const THooks &h = Hooks;
    if (!KeepFrameBackground || !GetDeviceContext() || !D3DDevice || !BackBufferRTV ||
        CurrentRenderTarget != &BackBufferRTV)
        return false;
    if (h.RenderContourSource && (h.RenderContourSource != RenderContourSource ||
                                  (ContourSourceHooks.ContourSourceReady && ContourSourceHooks.ContourSourceReady())))
        return false;
    if (h.RenderQuadTrees && (!h.QuadTreesPresent || h.QuadTreesPresent()))
        return false;
    parts.terrain = h.RenderTerrainBackground && h.TerrainEngineEnabled && h.TerrainEngineEnabled() &&
                    h.TerrainTilesReady && h.TerrainTilesReady();
    if (parts.terrain && (!h.TerrainLaysKeptPicture || !h.SetTerrainKeptPictureState))
        return false;
    const bool on = Configuration.generalFramebufferEffects;
    const bool enter = on && h.EnterFramebufferEffects, leave = on && h.LeaveFramebufferEffects;
    if (enter != leave || (enter && (h.EnterFramebufferEffects != EnterFramebufferEffects ||
                                     h.LeaveFramebufferEffects != LeaveFramebufferEffects)))
        return false;
    const bool effects = parts.effects = enter;
    TDirect3DManagedRenderToTexture &t = FramebufferEffectsTarget;
    // A target still to be made, or made anew for another size, is drawn into first.
    if (effects && (!t.Ready() || std::memcmp(&t.oldViewport, &ScreenViewport, sizeof ScreenViewport) != 0))
        return false;
    if (!SkyBackgroundKey(key))
        return false;
    // Only a terrain that lays an unchanged picture of its own, and what that picture is.
    PutKey(key, parts.terrain);
    if (parts.terrain && !h.TerrainLaysKeptPicture(key))
        return false;
    PutKey(key, effects);
    PutKey(key, ScreenViewport);
    PutKey(key, static_cast<const void *>(BackBufferRTV.get()));
    PutKey(key, gpu::BindableResourceCreationCount() - KeptPictureTextures);
    if (effects) {
        gpu::Texture2DDesc d;
        t.Texture->GetDesc(&d);
        PutKey(key, d.Width);
        PutKey(key, d.Height);
        PutKey(key, d.Format);
        for (const void *p :
             {static_cast<const void *>(t.Texture.get()), static_cast<const void *>(t.SRV.get()),
              static_cast<const void *>(RasterFilterPS.get()), static_cast<const void *>(SamplerLinearClamp.get()),
              static_cast<const void *>(TextureInputLayout.get()), static_cast<const void *>(RasterizerCullBack.get()),
              static_cast<const void *>(TextureVertexShader.get()),
              static_cast<const void *>(ScreenQuadVB.FVertexBuffer.get())})
            PutKey(key, p);
        PutKey(key, MapCamera.spare);
        PutKey(key, TextureAlpha);
    }
    return true;
}
TFrameBackgroundParts FrameBackgroundPartsKeyed;

// What entering, leaving and compositing the effects leave bound, without their clears and draws.
void SetFramebufferEffectsLeftState() {
    TDirect3DManagedRenderToTexture &t = FramebufferEffectsTarget;
    t.pOldRTV = CurrentRenderTarget;
    t.pViewport = &ScreenViewport;
    t.Exit();
    BindScreenQuad(&RasterFilterPS, &RasterizerCullBack);
    ScreenQuadVB.SetBuffersAndTopology(gpu::PrimitiveTopology::TRIANGLESTRIP);
    SetCameraTextureConstants();
    UnbindPSTexture(0);
}

} // namespace

void DrawScreenTextureQuad(gpu::Ref<gpu::PixelShader> *pixelShader, gpu::Ref<gpu::RasterizerState> *rasterizer,
                           void (*bind)()) {
    if (!GetDeviceContext())
        return;
    BindScreenQuad(pixelShader, rasterizer);
    TextureVSConstantData.viewProj = MapCamera.spare;
    TextureVSConstantData.world = MapCamera.spare;
    SetTextureShaderConstants(false);
    bind();
    ScreenQuadVB.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    SetCameraTextureConstants();
}

bool DrawKeptFrameBackground() {
    TKeptPicture &k = KeptFrameBackground;
    TFrameBackgroundParts &parts = FrameBackgroundPartsKeyed;
    parts = {};
    FrameBackgroundKeyed = FrameBackgroundKey(k.key, parts);
    if (!FrameBackgroundKeyed || !k.Holds())
        return false;
    gpu::Texture2DDesc desc;
    const gpu::Ref<gpu::Texture2D> backBuffer = CopyableRenderTarget(desc);
    if (!backBuffer)
        return false;
    GetDeviceContext()->CopyResource(backBuffer, k.texture);
    SetSkyBackgroundState();
    if (parts.terrain)
        Hooks.SetTerrainKeptPictureState();
    if (parts.effects)
        SetFramebufferEffectsLeftState();
    k.Next();
    return true;
}

void KeepDrawnFrameBackground(bool clean, uint64_t terrainWrites) {
    TKeptPicture &k = KeptFrameBackground;
    // Laying its kept picture is one draw of the terrain's.
    clean = clean && terrainWrites <= (FrameBackgroundPartsKeyed.terrain ? 1u : 0u);
    gpu::Texture2DDesc desc;
    const gpu::Ref<gpu::Texture2D> backBuffer =
        FrameBackgroundKeyed && clean && CurrentRenderTarget == &BackBufferRTV ? CopyableRenderTarget(desc) : nullptr;
    if (backBuffer)
        k.Drawn(backBuffer, desc);
    else
        k.Forget();
    FrameBackgroundKeyed = false;
}

void EnterFramebufferEffects() {
    if (GetDeviceContext())
        FramebufferEffectsTarget.CreateOrEnter(&ScreenViewport, gpu::Format::R8G8B8A8_UNORM, false, false);
}

void LeaveFramebufferEffects() {
    if (!FramebufferEffectsTarget.Ready())
        return;
    FramebufferEffectsTarget.Exit();
    CompositeFramebufferEffects();
}

void CompositeFramebufferEffects() {
    DrawScreenTextureQuad(&RasterFilterPS, &RasterizerCullBack, [] { FramebufferEffectsTarget.PSBind(0); });
    // The target is read no more this frame; it may be drawn into again next frame.
    UnbindPSTexture(0);
}

void RenderContourSource() {
    const TContourSourceHooks &h = ContourSourceHooks;
    if (!GetDeviceContext() || !h.ContourSourceReady || !h.ContourSourceReady())
        return;
    ContourSourceViewport = ScreenViewport;
    ContourSourceViewport.Width /= 2;
    ContourSourceViewport.Height /= 2;
    if (!ContourSourceTarget.CreateOrEnter(&ContourSourceViewport, gpu::Format::R8G8B8A8_UNORM, false, false))
        return;
    const uint8_t meso = ProductsStatus.mesoanalysisProdIdx.load();
    if (ProductsStatus.mesoanalysisOn.load() && (meso == 9 || meso == 14 || meso == 18)) {
        if (h.RenderMesoanalysis)
            h.RenderMesoanalysis(true);
    } else if (ProductsStatus.modelProProdIndices[2].load() >= 0) {
        if (h.RenderModelContours)
            h.RenderModelContours(false);
    } else if (h.RenderMSLPContourSource) {
        h.RenderMSLPContourSource();
    }
    ContourSourceTarget.Exit();
}

void FreeFramebufferTargets() {
    FramebufferEffectsTarget.Free();
    KeptFrameBackground.Free();
    ContourSourceTarget.Free();
    FreeContourLineTarget();
}

void InstallFramebufferHooks() {
    Hooks.EnterFramebufferEffects = EnterFramebufferEffects;
    Hooks.LeaveFramebufferEffects = LeaveFramebufferEffects;
    Hooks.RenderContourSource = RenderContourSource;
    dx11::Hooks.FreeFramebufferTargets = FreeFramebufferTargets;
}

} // namespace render
