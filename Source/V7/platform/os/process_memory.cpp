#include "platform/os/process_memory.h"

#include <cstdio>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform::os {

ProcessMemory CurrentProcessMemory() {
    ProcessMemory memory;
    FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file)
        return memory;
    // Sizes in pages: total program size, then resident set.
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    if (read != 2)
        return memory;
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t pageBytes = page > 0 ? static_cast<uint64_t>(page) : 4096u;
    memory.VirtualBytes = size * pageBytes;
    memory.ResidentBytes = resident * pageBytes;
    return memory;
}

void ReturnFreedHeapMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace platform::os
