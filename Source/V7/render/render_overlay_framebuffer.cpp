#include "render/render_overlay_framebuffer.h"

#include "core/basic_products.h"
#include "render/render.h"
#include "render/render_contours.h"
#include "render/render_raster_shaders.h"

TDirect3DManagedRenderToTexture FramebufferEffectsTarget;
TDirect3DManagedRenderToTexture ContourSourceTarget;
gpu::Viewport ContourSourceViewport;

namespace render {

TContourSourceHooks ContourSourceHooks;

void DrawScreenTextureQuad(gpu::Ref<gpu::PixelShader> *pixelShader, gpu::Ref<gpu::RasterizerState> *rasterizer,
                           void (*bind)()) {
    if (!GetDeviceContext())
        return;
    SetPSSampler(0, &SamplerLinearClamp);
    SetInputLayout(&TextureInputLayout);
    SetRasterizerState(rasterizer);
    if (!ScreenQuadVB.Ready())
        CreateScreenQuadVB(ScreenQuadVB, 1, 1);
    SetVertexShader(&TextureVertexShader);
    SetGeometryShader(nullptr);
    TextureVSConstantData.viewProj = MapCamera.spare;
    TextureVSConstantData.world = MapCamera.spare;
    SetTextureShaderConstants(false);
    SetPixelShader(pixelShader);
    bind();
    ScreenQuadVB.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    TextureVSConstantData.viewProj = MapCamera.viewProjT;
    TextureVSConstantData.world = MapCamera.world;
    SetTextureShaderConstants(false);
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
