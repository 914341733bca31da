// What the observation layers hand the program at start-up: the product framework's METAR and
// marine hooks (loader makers, reload requests) and the draw routine of the buoy station markers
// (layer 14). Called once by the shell's start-up, before the renderer starts.
#pragma once

#include "core/basic_products.h"

namespace observations {

void InstallObservationHooks(core::TProductHooks &products);
// The marine plots of layer 12, chained after the routine already there (the lightning).
void InstallMarineLayer();

} // namespace observations
