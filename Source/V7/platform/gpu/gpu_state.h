// Questions about the immediate context's bound state that the D3D-shaped interface leaves out.
#pragma once

#include "platform/gpu/gpu.h"

namespace platform::gpu {

// The blend state, blend factor and sample mask last set on the context (a null state: blending off).
void GetBlendState(DeviceContext &context, Ref<BlendState> *state, float blendFactor[4], uint32_t *sampleMask);

} // namespace platform::gpu
