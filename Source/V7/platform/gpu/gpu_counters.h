// Counts kept by the device layer for checking what a frame asks of it.
#pragma once

#include <cstdint>

namespace platform::gpu {

// Resources, views, states, input layouts and shaders asked of any device of the process so far: a
// frame that makes none leaves it unchanged.
uint64_t ResourceCreationCount();
// Draws, render-target clears and resource copies asked of any context so far: a stretch of work
// that leaves it unchanged wrote into no target.
uint64_t TargetWriteCount();

} // namespace platform::gpu
