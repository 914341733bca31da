// The model tests' view for drawing a layer onto a patch around (0, 0): the camera looks straight
// down over a view 60 units wide, and the back buffer is cleared to black with alpha blending on, so
// that the layer drawn next covers the centre pixel.
#pragma once

#include "render/render_dx11.h"

#include <glm/mat4x4.hpp>

namespace modelstest {

inline void BeginCentreView() {
    glm::mat4 m(1.0f);
    m[0][0] = 1.0f / 30;
    m[1][1] = 1.0f / 30;
    m[2][2] = -1.0f / 20;
    m[3][2] = 5.0f;
    TextureVSConstantData.viewProj = m;
    TextureVSConstantData.world = glm::mat4(1.0f);
    auto ctx = GetDeviceContext();
    SetRenderTarget(&BackBufferRTV);
    ctx->RSSetViewports(1, &ScreenViewport);
    const float black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTargetView(BackBufferRTV, black);
    ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);
}

} // namespace modelstest
