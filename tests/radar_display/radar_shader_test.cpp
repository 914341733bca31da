#include "platform/hlsl/hlsl_compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

TEST(RadarShaders, EveryRadarPixelShaderCompiles) {
    namespace fs = std::filesystem;
    for (const char *name : {"Radial.ps", "L3Interpolation.ps", "L2Interpolation.ps"}) {
        const fs::path path = fs::path(VIZ4_SOURCE_DIR) / "shaders" / "NEXRAD" / name;
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::stringstream text;
        text << in.rdbuf();
        const auto result = platform::hlsl::CompileToSpirv(text.str(), "PS_main", platform::hlsl::Stage::Pixel);
        EXPECT_TRUE(result.ok) << name << ": " << result.errors;
        EXPECT_FALSE(result.spirv.empty()) << name;
    }
}
