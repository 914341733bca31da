#include "platform/hlsl/hlsl_compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

TEST(RadarShaders, EveryRadarPixelShaderCompiles) {
    namespace fs = std::filesystem;
    // constant records: radial 28 bytes, Level III blend 48, Level II blend 61 (last field a byte)
    const struct {
        const char *name;
        uint32_t recordBytes;
    } shaders[] = {{"Radial.ps", 28}, {"L3Interpolation.ps", 48}, {"L2Interpolation.ps", 61}};
    for (const auto &[name, recordBytes] : shaders) {
        const fs::path path = fs::path(VIZ4_SOURCE_DIR) / "shaders" / "NEXRAD" / name;
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::stringstream text;
        text << in.rdbuf();
        const auto result = platform::hlsl::CompileToSpirv(text.str(), "PS_main", platform::hlsl::Stage::Pixel);
        EXPECT_TRUE(result.ok) << name << ": " << result.errors;
        EXPECT_FALSE(result.spirv.empty()) << name;
        std::vector<uint8_t> blob;
        std::string errors;
        ASSERT_TRUE(platform::hlsl::CompileToBlob(text.str(), "PS_main", platform::hlsl::Stage::Pixel, blob, errors));
        platform::hlsl::GlslShader reflected;
        ASSERT_TRUE(platform::hlsl::Reflect(blob.data(), blob.size(), reflected, errors)) << errors;
        ASSERT_EQ(reflected.cbuffers.size(), 1u) << name;
        EXPECT_EQ(reflected.cbuffers[0].slot, 0u);
        // the buffer the shader reads fits in the record rounded up to 16 bytes
        EXPECT_GE(reflected.cbuffers[0].size, recordBytes - 3) << name;
        EXPECT_LE(reflected.cbuffers[0].size, (recordBytes + 15) / 16 * 16) << name;
    }
}
