// Two off-screen passes of the frame: the framebuffer effects, where the background is drawn into
// a target of the back buffer's size and then composited onto the back buffer through the raster
// filter shader, and the contour source, a half-size target into which the field the contour
// shaders outline later in the layer pass is drawn.
#pragma once

#include "render/render_dx11.h"

extern TDirect3DManagedRenderToTexture FramebufferEffectsTarget;
extern TDirect3DManagedRenderToTexture ContourSourceTarget;
extern gpu::Viewport ContourSourceViewport;

namespace render {

// The fields a contour source is drawn from belong to the product libraries; an empty hook draws
// nothing, and an empty question answers False.
struct TContourSourceHooks {
    bool (*ContourSourceReady)() = nullptr;
    void (*RenderMesoanalysis)(bool contourSource) = nullptr;
    void (*RenderModelContours)(bool contourSource) = nullptr;
    void (*RenderMSLPContourSource)() = nullptr;
};
extern TContourSourceHooks ContourSourceHooks;

// Creates (at the back buffer's size) or enters the framebuffer-effects target.
void EnterFramebufferEffects();
// Leaves the target and composites it onto the back buffer.
void LeaveFramebufferEffects();
void CompositeFramebufferEffects();
// With a contour source this frame: the mesoanalysis field (products 9, 14, 18), else the third
// model field, else the sea-level pressure, drawn into the half-size target.
void RenderContourSource();
// Both targets go (resize, device release).
void FreeFramebufferTargets();
// Draws the shared full-screen quad through the textured pipeline with the camera's identity
// matrices, the given pixel shader and rasterizer state, the texture bound by bind; the camera's
// matrices are uploaded again afterwards.
void DrawScreenTextureQuad(gpu::Ref<gpu::PixelShader> *pixelShader, gpu::Ref<gpu::RasterizerState> *rasterizer,
                           void (*bind)());

// The frame's background (the back buffer cleared, the contour source, the sky, the quad trees and
// the terrain, drawn through the framebuffer effects when they are on) kept whole between frames
// (on by default): see DrawKeptFrameBackground.
extern bool KeepFrameBackground;
// At the start of the frame's background, outside the probe pass: when everything its steps read is
// what an earlier frame drew it from, copies that frame's background into the back buffer, leaves
// the pipeline as drawing it leaves it, and answers True; the steps are then skipped. Never while
// the contour source or the quad trees may draw, nor while the terrain draws more than a picture it
// kept, unchanged. False: the background is to be drawn.
bool DrawKeptFrameBackground();
// After a background drawn outside the probe pass; clean: the contour source and the quad trees
// wrote no pixel; terrainWrites: the pixel writes of the terrain pass. Once two frames in a row drew
// it from the same inputs, it is copied aside.
void KeepDrawnFrameBackground(bool clean, uint64_t terrainWrites);

void InstallFramebufferHooks();

} // namespace render
