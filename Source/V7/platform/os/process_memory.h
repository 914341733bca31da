// Memory figures of the running process.
#pragma once

#include <cstdint>

namespace platform::os {

struct ProcessMemory {
    uint64_t ResidentBytes = 0; // the working set: pages in memory
    uint64_t VirtualBytes = 0;  // the whole address space in use
};

// Zeros when the figures cannot be read.
ProcessMemory CurrentProcessMemory();

} // namespace platform::os
