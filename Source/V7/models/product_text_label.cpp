#include "models/product_text_label.h"

#include "core/globals_geo.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>

namespace {
TDirect3DSprite LabelBatch;
}

void TNWSProductLabelHandOver::Begin() {
    Ready = false;
    std::lock_guard lock(Lock);
    Parsed.clear();
}

void TNWSProductLabelHandOver::Add(const TNWSProductTextLabel &label) {
    std::lock_guard lock(Lock);
    Parsed.push_back(label);
}

void TNWSProductLabelHandOver::Publish() {
    Ready = true;
}

void TNWSProductLabelHandOver::Take() {
    if (!Ready.exchange(false))
        return;
    std::lock_guard lock(Lock);
    Rendered = Parsed;
}

uint32_t nws::LabelColor(const glm::vec4 &color) {
    return D3DColorToARGB(D3DXCOLOR{color.r, color.g, color.b, color.a});
}

bool TProductLabelSheet::Ready() {
    if (!tried) {
        tried = true;
        texture.LoadFromFile(dx11::ResolveShaderPath(std::string("Art/") + file), false, -3);
    }
    return texture.Ready();
}

void TProductLabelSheet::Free() {
    texture.Free();
    tried = false;
}

bool ProductLabelScreenPoint(float lon, float lat, glm::vec3 &screen, uint8_t &alpha) {
    glm::vec3 globe;
    LatLonToGlobe(globe, lon, lat);
    ProjectToScreen(MapCamera, screen, globe);
    alpha = static_cast<uint8_t>(std::lround(std::clamp(DepthFadeFactor(screen.z), 0.0f, 1.0f) * 255.0f));
    return alpha > 0;
}

void DrawProductTextLabels(const TNWSProductTextLabels &labels, TProductLabelSheet &sheet, int32_t cellWidth,
                           int32_t cellHeight) {
    if (labels.empty() || !sheet.Ready())
        return;
    LabelBatch.Free();
    for (const TNWSProductTextLabel &label : labels) {
        if (label.cvTopPx + cellHeight > sheet.texture.Height || cellWidth > sheet.texture.Width)
            continue;
        glm::vec3 s;
        uint8_t alpha = 0;
        if (!ProductLabelScreenPoint(label.cvX, label.cvY, s, alpha))
            continue;
        const gpu::Rect cell{0, label.cvTopPx, cellWidth, label.cvTopPx + cellHeight};
        LabelBatch.BatchSprite(&sheet.texture, &cell, s.x, s.y, (label.cvColor & 0xFFFFFFu) | uint32_t(alpha) << 24,
                               nullptr, 1.0f);
    }
    RenderSpriteBatch(LabelBatch, &sheet.texture, true, false);
    LabelBatch.Free();
}

void FreeProductTextLabelBatch() {
    LabelBatch.Free();
}
