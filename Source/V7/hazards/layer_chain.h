// Several products draw in one layer id (the outlooks share theirs with the generic products, the
// warnings theirs with the placefiles): each installs a link that runs the routine it found in the
// slot first, then its own. Installing a link twice leaves the slot as it is.
#pragma once

#include "render/render_layers.h"

#include <cstdint>

namespace hazards {

template <int32_t Id, void (*Routine)(int32_t)> struct TLayerChain {
    static inline void (*Previous)(int32_t) = nullptr;

    static void Run(int32_t probeTarget) {
        if (Previous)
            Previous(probeTarget);
        Routine(probeTarget);
    }
    static void Install() {
        auto &slot = render::LayerRoutines.Draw[Id];
        if (slot == &Run)
            return;
        Previous = slot;
        slot = &Run;
    }
};

} // namespace hazards
