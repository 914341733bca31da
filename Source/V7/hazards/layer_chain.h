// Several products draw in one layer id (the outlooks share theirs with the generic products, the
// warnings theirs with the placefiles): each installs a link of the renderer's layer chain.
#pragma once

#include "render/render_layers.h"

#include <cstdint>

namespace hazards {

template <int32_t Id, void (*Routine)(int32_t)> using TLayerChain = render::TChainedLayerRoutine<Id, Routine>;

} // namespace hazards
