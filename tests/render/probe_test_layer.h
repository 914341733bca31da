// A test layer's probe drawing: the whole probe surface filled with one raw 16-bit value, as a
// layer's probe shader writes it (low byte in red, high byte in green).
#pragma once

#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_overlay.h"

#include <cstdint>

namespace probetest {

inline void FillProbeSurface(uint16_t raw) {
    TDirect3DManagedVertexBuffer quad;
    CreateColorQuadVB(quad, PackColorARGB(255, static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8), 0));
    render::DrawScreenColorQuad(quad, 1);
    quad.Uninitialize();
}

} // namespace probetest
