// Memory figures of the running process.
#include "platform/os/process_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(ProcessMemory, ResidentSetFollowsTouchedMemory) {
    const platform::os::ProcessMemory before = platform::os::CurrentProcessMemory();
    EXPECT_GT(before.ResidentBytes, 0u);
    EXPECT_GE(before.VirtualBytes, before.ResidentBytes);
    constexpr size_t size = 64u << 20;
    auto block = std::make_unique<char[]>(size);
    // Writing to the block makes its pages resident; allocation alone may only raise the virtual
    // size.
    std::memset(block.get(), 1, size);
    const platform::os::ProcessMemory after = platform::os::CurrentProcessMemory();
    // Asks for 32 of the 64 MiB, leaving room for other pages dropped meanwhile.
    EXPECT_GE(after.ResidentBytes, before.ResidentBytes + size / 2);
    EXPECT_EQ(block[size - 1], 1);
}

} // namespace
