#include <gtest/gtest.h>

#include <filesystem>

// The real-data fixtures the decoders are tested on must be where the build says they are.
TEST(Build, FixturesAreReachable) { EXPECT_TRUE(std::filesystem::is_directory(VIZ4_FIXTURES)); }
