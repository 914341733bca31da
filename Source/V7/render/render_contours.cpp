#include "render/render_contours.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_overlay_framebuffer.h"

#include <cstring>

namespace {

constexpr int32_t PaletteTexels = 1024;
constexpr uint32_t BandWhite = 0xFFFFFFFFu; // 0xAARRGGBB
constexpr uint32_t BandGreen = 0xFF00FF00u;

// The vertical edges of the contour source, drawn by the first pass and outlined by the second.
TDirect3DManagedRenderToTexture ContourEdgesTarget;
gpu::Viewport ContourEdgesViewport;

void SetColor(float (&out)[4], const TRGBTriple &c) {
    out[0] = c.Red / 255.0f;
    out[1] = c.Green / 255.0f;
    out[2] = c.Blue / 255.0f;
    out[3] = 1.0f;
}

void BindContourSource() {
    SetPSSampler(0, &SamplerLinearClamp);
    SetPSSampler(1, &SamplerLinearClamp);
    ContourPassShader.UpdateAndSetConstants();
    ContourSourceTarget.PSBind(0);
}

void BindContourEdges() {
    SetPSSampler(0, &SamplerLinearClamp);
    SetPSSampler(1, &SamplerLinearClamp);
    ContoursShader.UpdateAndSetConstants();
    ContourEdgesTarget.PSBind(0);
}

} // namespace

void BuildContourLevels(std::vector<double> &levels, int32_t count, double first, double step) {
    levels.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = first + static_cast<double>(i) * step;
}

void BuildContourPalette(const std::vector<double> &levels, TMapColorPalette &palette) {
    std::vector<TColorMapping> &colors = palette.colorPalette.colors;
    colors.clear();
    colors.reserve(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        TColorMapping m;
        m.value = static_cast<float>(levels[i]);
        m.color = m.color2 = i % 2 == 0 ? BandWhite : BandGreen;
        colors.push_back(m);
    }
    if (!levels.empty()) {
        palette.LowValue = colors.front().value;
        palette.HighValue = colors.back().value;
        palette.ValueRange = palette.HighValue - palette.LowValue;
    }
}

std::vector<uint8_t> ContourPaletteTexels(const TMapColorPalette &palette, double high, double low) {
    std::vector<uint8_t> texels(PaletteTexels * 4);
    for (int32_t i = 0; i < PaletteTexels; ++i) {
        const auto value = static_cast<float>(low + (high - low) * i / (PaletteTexels - 1));
        const uint32_t texel = ColorMappingLookupBGR(palette.colorPalette.colors, false, value);
        std::memcpy(texels.data() + size_t(i) * 4, &texel, 4);
    }
    return texels;
}

void CreatePaletteTexture(const TMapColorPalette &palette, TDirect3DManagedTexture &texture, double high, double low) {
    texture.Free();
    const std::vector<uint8_t> texels = ContourPaletteTexels(palette, high, low);
    texture.Create2DSimple(PaletteTexels, 1, gpu::Format::R8G8B8A8_UNORM, texels.data(), PaletteTexels * 4);
}

void RenderContourLines() {
    auto ctx = GetDeviceContext();
    if (!ctx || !ContourSourceTarget.Ready() || !ContourPassShader.PS || !ContoursShader.PS)
        return;
    ContourEdgesViewport = ScreenViewport;
    if (!ContourEdgesTarget.CreateOrEnter(&ContourEdgesViewport, gpu::Format::R8G8B8A8_UNORM, false, false))
        return;
    const float width = ScreenViewport.Width, height = ScreenViewport.Height;
    const float kernel = Settings.generalContourKernel;

    // First pass: the vertical band boundaries, written as they are (no blending, the second pass
    // compares the band colours).
    TPSContourPassBuffer &pass = ContourPassShader.constants;
    pass.dty = 2.0f / height;
    pass.kernel = kernel;
    ctx->OMSetBlendState(nullptr, BlendFactor, 0xFFFFFFFFu);
    render::DrawScreenTextureQuad(&ContourPassShader.PS, &RasterizerCullNone, BindContourSource);
    ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
    ContourEdgesTarget.Exit();
    UnbindPSTexture(0);

    // Second pass: the horizontal boundaries joined to them, drawn onto the frame as lines.
    TPSContoursBuffer &lines = ContoursShader.constants;
    lines.dtx = 2.0f / width;
    lines.width = (Settings.generalContourWidth - 0.5f) / 2.0f * 0.75f + 0.5f;
    lines.alphaC = Settings.generalContourAlpha;
    lines.kernel = kernel;
    const TRGBTriple line = Settings.generalContourColor;
    const TRGBTriple border = Settings.generalContourBorders ? Settings.generalContourBorderColor.load() : line;
    SetColor(lines.colors1, line);
    SetColor(lines.colors2, border);
    render::DrawScreenTextureQuad(&ContoursShader.PS, &RasterizerCullNone, BindContourEdges);
    UnbindPSTexture(0);
}

void FreeContourLineTarget() {
    ContourEdgesTarget.Free();
}
