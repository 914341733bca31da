/*
 * Holds the raster pixel shaders with their constant buffers and uploads the per-draw values for
 * whichever of them is bound. CreateRasterShaders loads the plain shaders from file and sends the
 * typing templates through LoadPrecipTypeTemplate. The layout lists describe each constants record
 * member by member for the check against the compiled shader. At draw time the shader must be
 * bound and the leading members of its record filled before UpdateRasterShaderConstants, which
 * sets only the last two and uploads the whole record.
 */
#include "render/render_raster_shaders.h"

#include "render/render_legend.h"

TDirect3DManagedPixelShader<TRasterStaticConstants> RasterStaticShader;
TDirect3DManagedPixelShader<TRasterInterpolationConstants> RasterInterpolationShader;
TDirect3DManagedPixelShader<TRasterStaticPTConstants> RasterStaticPTShader;
TDirect3DManagedPixelShader<TRasterInterpolationPTConstants> RasterInterpolationPTShader;
gpu::Ref<gpu::PixelShader> RasterFilterPS;
gpu::Ref<gpu::Buffer> RasterMultispectralConstants;

namespace render {
TRasterShaderHooks RasterShaderHooks;
}

// A member added to a record must be added to its list and to the shader as well. These
// specialisations have to stand before the first code that uses them.
template <> struct dx11::CBufferLayout<TRasterStaticConstants> {
    using T = TRasterStaticConstants;
    static std::vector<dx11::TCBufferMember> Members() {
        return {VIZ4_CBUFFER_MEMBER(T, alpha), VIZ4_CBUFFER_MEMBER(T, flash), VIZ4_CBUFFER_MEMBER(T, valueScale),
                VIZ4_CBUFFER_MEMBER(T, valueOffset)};
    }
};
// Five floats: valueOffset starts the second 16-byte register at byte 16, which gives the 20 bytes
// of RasterInterpolationConstantsSize. The padding is not listed.
template <> struct dx11::CBufferLayout<TRasterInterpolationConstants> {
    using T = TRasterInterpolationConstants;
    static std::vector<dx11::TCBufferMember> Members() {
        return {VIZ4_CBUFFER_MEMBER(T, blend), VIZ4_CBUFFER_MEMBER(T, alpha), VIZ4_CBUFFER_MEMBER(T, flash),
                VIZ4_CBUFFER_MEMBER(T, valueScale), VIZ4_CBUFFER_MEMBER(T, valueOffset)};
    }
};
// The rectangle takes bytes 0 to 15 and four floats follow up to 31, so valueOffset lies at 32 and
// the record carries 36 bytes.
template <> struct dx11::CBufferLayout<TRasterStaticPTConstants> {
    using T = TRasterStaticPTConstants;
    static std::vector<dx11::TCBufferMember> Members() {
        return {VIZ4_CBUFFER_MEMBER(T, subRect),        VIZ4_CBUFFER_MEMBER(T, alpha),
                VIZ4_CBUFFER_MEMBER(T, typingFraction), VIZ4_CBUFFER_MEMBER(T, zeroFlag),
                VIZ4_CBUFFER_MEMBER(T, valueScale),     VIZ4_CBUFFER_MEMBER(T, valueOffset)};
    }
};
template <> struct dx11::CBufferLayout<TRasterInterpolationPTConstants> {
    using T = TRasterInterpolationPTConstants;
    static std::vector<dx11::TCBufferMember> Members() {
        return {VIZ4_CBUFFER_MEMBER(T, subRect),    VIZ4_CBUFFER_MEMBER(T, blend),
                VIZ4_CBUFFER_MEMBER(T, alpha),      VIZ4_CBUFFER_MEMBER(T, typingFraction),
                VIZ4_CBUFFER_MEMBER(T, zeroFlag),   VIZ4_CBUFFER_MEMBER(T, valueScale),
                VIZ4_CBUFFER_MEMBER(T, valueOffset)};
    }
};

namespace {

// Templates are compiled from filled text rather than by the shader's own Load, so the layout
// check is made here, and only when there is a shader to check.
template <class T> void LoadTypingTemplate(const std::string &path, TDirect3DManagedPixelShader<T> &shader) {
    if (LoadPrecipTypeTemplate(path, shader.PS))
        dx11::CheckConstantBufferLayout(shader.PS.get(), 0, dx11::CBufferLayout<T>::Members(), sizeof(T), path,
                                        "PS_main");
}

// The bound shader is recognised by the address of its PS member, not by its contents. When
// another one is bound, the record stays untouched and the caller tries the next.
template <class T> bool StoreAndUpload(TDirect3DManagedPixelShader<T> &shader, float value1, float value2) {
    if (CurrentPixelShader != &shader.PS)
        return false;
    shader.constants.valueScale = value1;
    shader.constants.valueOffset = value2;
    shader.UpdateAndSetConstants();
    return true;
}

} // namespace

void CreateRasterShaders() {
    if (render::RasterShaderHooks.CreateQuadTreeShaders)
        render::RasterShaderHooks.CreateQuadTreeShaders();
    LoadVertexShader("shaders/Raster/RasterLegend.vs", RasterLegendVS, 0, nullptr);
    RasterStaticShader.Load("shaders/Raster/RasterStatic.ps");
    RasterInterpolationShader.Load("shaders/Raster/RasterInterpolation.ps");
    LoadTypingTemplate("shaders/Raster/RasterStaticPT.ps", RasterStaticPTShader);
    LoadTypingTemplate("shaders/Raster/RasterInterpolationPT.ps", RasterInterpolationPTShader);
    // The buffers are created even if a typing template above failed, so one bad template does not
    // hold up the other shaders.
    CreateConstantBuffer(LegendFlashConstantsSize, LegendFlashConstants);
    CreateConstantBuffer(RasterStaticConstantsSize, RasterStaticShader.constantsBuf);
    CreateConstantBuffer(RasterStaticPTConstantsSize, RasterStaticPTShader.constantsBuf);
    CreateConstantBuffer(RasterInterpolationConstantsSize, RasterInterpolationShader.constantsBuf);
    CreateConstantBuffer(RasterInterpolationPTConstantsSize, RasterInterpolationPTShader.constantsBuf);
    CreateConstantBuffer(RasterMultispectralConstantsSize, RasterMultispectralConstants);
    if (render::RasterShaderHooks.LoadMultispectralRGBProducts)
        render::RasterShaderHooks.LoadMultispectralRGBProducts();
    LoadPixelShader("shaders/Raster/Filter.ps", RasterFilterPS, 0, nullptr);
}

void ReleaseRasterShaders() {
    // Assigning an empty object drops the shader and its buffer and also puts the constants back
    // to their defaults.
    RasterStaticShader = {};
    RasterInterpolationShader = {};
    RasterStaticPTShader = {};
    RasterInterpolationPTShader = {};
    RasterFilterPS = nullptr;
    RasterMultispectralConstants = nullptr;
}

void UpdateRasterShaderConstants(float value1, float value2) {
    if (CurrentVertexShader == &TextureVertexShader)
        SetTextureShaderConstants(false);
    // The chain stops at the first match, so at most one record is written. With
    // RasterStaticPTShader bound, the first call returns false, the second uploads and the last
    // two do not run.
    StoreAndUpload(RasterStaticShader, value1, value2) || StoreAndUpload(RasterStaticPTShader, value1, value2) ||
        StoreAndUpload(RasterInterpolationShader, value1, value2) ||
        StoreAndUpload(RasterInterpolationPTShader, value1, value2);
}
