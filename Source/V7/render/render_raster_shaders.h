// The raster pixel shaders: gridded fields (national radar mosaic, satellite bands, model and
// analysis fills) drawn as textured globe patches whose value is coloured through the layer's
// palette texture, statically or blending two time frames, each also coloured by precipitation
// type. The typing variants are templates filled from the typing settings and compiled from
// memory. Besides them: the legend bars' vertex shader with its flash constants, the framebuffer
// composite filter and the multispectral constants.
//
// Each constants record ends with the two per-draw values UpdateRasterShaderConstants writes; the
// drawing layer fills the leading members (first of them the layer's alpha) before the call.
#pragma once

#include "render/render_dx11.h"

struct TRasterStaticConstants {
    float alpha = 1, flash = 0, valueScale = 1, valueOffset = 0;
};
struct TRasterInterpolationConstants {
    float blend = 0, alpha = 1, flash = 0, valueScale = 1;
    float valueOffset = 0, pad[3] = {};
};
struct TRasterStaticPTConstants {
    float subRect[4] = {};
    float alpha = 1, typingFraction = 0, zeroFlag = 0, valueScale = 1;
    float valueOffset = 0, pad[3] = {};
};
struct TRasterInterpolationPTConstants {
    float subRect[4] = {};
    float blend = 0, alpha = 1, typingFraction = 0, zeroFlag = 0;
    float valueScale = 1, valueOffset = 0, pad[2] = {};
};

// The bytes each record carries to its shader (the rest is padding to 16).
constexpr uint32_t RasterStaticConstantsSize = 16, RasterStaticPTConstantsSize = 36,
                   RasterInterpolationConstantsSize = 20, RasterInterpolationPTConstantsSize = 40,
                   RasterMultispectralConstantsSize = 64, LegendFlashConstantsSize = 4;

extern TDirect3DManagedPixelShader<TRasterStaticConstants> RasterStaticShader;
extern TDirect3DManagedPixelShader<TRasterInterpolationConstants> RasterInterpolationShader;
extern TDirect3DManagedPixelShader<TRasterStaticPTConstants> RasterStaticPTShader;
extern TDirect3DManagedPixelShader<TRasterInterpolationPTConstants> RasterInterpolationPTShader;
extern gpu::Ref<gpu::PixelShader> RasterFilterPS;
extern gpu::Ref<gpu::Buffer> RasterMultispectralConstants;

// Device creation and "Recompile shaders": the legend vertex shader, the four raster shaders (the
// two typing templates filled and compiled from memory), the constant buffers and the filter. A
// template that is missing or fails to compile is reported with its path and left empty alone.
void CreateRasterShaders();
void ReleaseRasterShaders();
// Stores the two per-draw values into the record of the bound raster pixel shader and uploads it
// to pixel slot 0 (first the scene matrices when the textured-vertex shader is bound). Any other
// pixel shader: nothing for the pixel stage.
void UpdateRasterShaderConstants(float value1, float value2);

namespace render {

// Called by CreateRasterShaders where the quad-tree and multispectral shaders of the imagery
// library are made; an empty hook is skipped.
struct TRasterShaderHooks {
    void (*CreateQuadTreeShaders)() = nullptr;
    void (*LoadMultispectralRGBProducts)() = nullptr;
};
extern TRasterShaderHooks RasterShaderHooks;

} // namespace render
