// HLSL at run time: compiling, the compiled copies beside the sources, reflection and the binding
// and location conventions of the cross-compiled GLSL.
#include "platform/hlsl/hlsl_compiler.h"
#include "platform/hlsl/shader_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace hlsl = platform::hlsl;
namespace fs = std::filesystem;

namespace {

constexpr const char *kPixelShader = R"(
Texture2D tex : register(t2);
SamplerState samp : register(s1);
cbuffer Params : register(b3)
{
    row_major float4x4 m;
    float3 tint;
    float alpha;
    float2 offset;
    float2 scale;
    float4 colors[2];
};
struct PSIn { float4 pos : SV_Position; float2 uv : TEXCOORD1; float4 col : COLOR0; };
float4 PS_main(PSIn i) : SV_Target
{
    return tex.Sample(samp, i.uv * scale + offset) * i.col * alpha + colors[1] + float4(tint, 0) + m[0];
}
)";

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("viz4_hlsl_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path &Path() const { return path_; }

private:
    fs::path path_;
};

void WriteText(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

TEST(HlslSemantics, FixedTableAndProjectSemantics) {
    const std::pair<const char *, int> table[] = {
        {"POSITION", 0}, {"POSITION0", 0},  {"NORMAL", 1},     {"COLOR", 2},      {"COLOR0", 2}, {"color1", 3},
        {"TEXCOORD", 4}, {"TEXCOORD7", 11}, {"POSITION1", 12}, {"TEXCOORD8", 16}, {"PSIZE", 26},
    };
    for (const auto &[sem, loc] : table)
        EXPECT_EQ(hlsl::SemanticLocation(sem), loc) << sem;
    const int custom = hlsl::SemanticLocation("INSTANCEDATA");
    EXPECT_GE(custom, 27);
    EXPECT_EQ(hlsl::SemanticLocation("instancedata0"), custom); // same name, any case, same location
}

TEST(HlslCompile, ReflectsConstantBufferOffsetsAndBindings) {
    std::vector<uint8_t> blob;
    std::string errors;
    ASSERT_TRUE(hlsl::CompileToBlob(kPixelShader, "PS_main", hlsl::Stage::Pixel, blob, errors)) << errors;
    hlsl::ShaderBlob parsed;
    ASSERT_TRUE(hlsl::ParseBlob(blob.data(), blob.size(), parsed));
    hlsl::GlslShader glsl;
    ASSERT_TRUE(hlsl::CrossCompile(parsed, glsl, errors)) << errors;

    ASSERT_EQ(glsl.cbuffers.size(), 1u);
    const hlsl::CBufferInfo &cb = glsl.cbuffers[0];
    EXPECT_EQ(cb.name, "Params");
    EXPECT_EQ(cb.slot, 3u);
    const std::pair<const char *, uint32_t> offsets[] = {{"m", 0},       {"tint", 64},  {"alpha", 76},
                                                         {"offset", 80}, {"scale", 88}, {"colors", 96}};
    ASSERT_EQ(cb.members.size(), std::size(offsets));
    for (size_t i = 0; i < cb.members.size(); ++i) {
        EXPECT_EQ(cb.members[i].name, offsets[i].first);
        EXPECT_EQ(cb.members[i].offset, offsets[i].second) << offsets[i].first;
    }
    EXPECT_EQ(cb.size, 128u);

    // Pixel-stage bases: uniform buffer 14 + 3, texture unit 16 for the (t2, s1) pair.
    ASSERT_EQ(glsl.samplers.size(), 1u);
    EXPECT_EQ(glsl.samplers[0].unit, 16u);
    EXPECT_EQ(glsl.samplers[0].textureSlot, 2u);
    EXPECT_EQ(glsl.samplers[0].samplerSlot, 1);
    EXPECT_NE(glsl.glsl.find("binding = 17"), std::string::npos) << glsl.glsl;
    // Varyings take the locations of their semantics.
    ASSERT_EQ(glsl.inputs.size(), 2u);
    for (const auto &in : glsl.inputs)
        EXPECT_EQ(static_cast<int>(in.location), hlsl::SemanticLocation(in.semantic)) << in.semantic;
}

TEST(HlslCompile, LayoutThatGlCannotExpressIsAnError) {
    // float2 on a 4-byte boundary: fine for the shader compiler, not expressible as std140.
    const char *src = R"(
cbuffer C : register(b0) { float a; float2 b; float c; };
float4 PS_main(float4 p : SV_Position) : SV_Target { return float4(a, b, c); }
)";
    std::vector<uint8_t> blob;
    std::string errors;
    ASSERT_TRUE(hlsl::CompileToBlob(src, "PS_main", hlsl::Stage::Pixel, blob, errors)) << errors;
    hlsl::ShaderBlob parsed;
    ASSERT_TRUE(hlsl::ParseBlob(blob.data(), blob.size(), parsed));
    hlsl::GlslShader glsl;
    EXPECT_FALSE(hlsl::CrossCompile(parsed, glsl, errors));
    EXPECT_FALSE(errors.empty());
}

TEST(HlslCompile, SyntaxErrorGivesTheCompilerText) {
    std::vector<uint8_t> blob;
    std::string errors;
    EXPECT_FALSE(hlsl::CompileToBlob("float4 PS_main( : SV_Target { }", "PS_main", hlsl::Stage::Pixel, blob, errors));
    EXPECT_TRUE(blob.empty());
    EXPECT_NE(errors.find("ERROR"), std::string::npos) << errors;
}

TEST(HlslBlob, CorruptBlobsAreRejected) {
    std::vector<uint8_t> blob;
    std::string errors;
    ASSERT_TRUE(hlsl::CompileToBlob(kPixelShader, "PS_main", hlsl::Stage::Pixel, blob, errors));
    hlsl::ShaderBlob parsed;
    EXPECT_TRUE(hlsl::ParseBlob(blob.data(), blob.size(), parsed));
    EXPECT_EQ(parsed.entryPoint, "PS_main");
    EXPECT_EQ(parsed.key, hlsl::CacheKey(kPixelShader, "PS_main", hlsl::Stage::Pixel));
    for (size_t cut : {size_t(0), size_t(3), size_t(20), blob.size() - 1})
        EXPECT_FALSE(hlsl::ParseBlob(blob.data(), cut, parsed)) << cut;
    std::vector<uint8_t> bad = blob;
    bad[0] ^= 0xFF;
    EXPECT_FALSE(hlsl::ParseBlob(bad.data(), bad.size(), parsed));
}

TEST(HlslCache, CompiledCopyIsUsedUntilTheSourceChanges) {
    TempDir dir;
    const fs::path src = dir.Path() / "Tint.ps";
    WriteText(src, kPixelShader);
    auto &counters = hlsl::Counters();

    const uint64_t compiled0 = counters.compiled;
    auto r = hlsl::LoadOrCompile(src, "PS_main", hlsl::Stage::Pixel);
    EXPECT_EQ(r.outcome, hlsl::CacheOutcome::Compiled) << r.errors;
    EXPECT_TRUE(fs::exists(hlsl::CompiledCopyPath(src)));
    EXPECT_EQ(counters.compiled, compiled0 + 1);

    r = hlsl::LoadOrCompile(src, "PS_main", hlsl::Stage::Pixel);
    EXPECT_EQ(r.outcome, hlsl::CacheOutcome::LoadedFromCache);
    EXPECT_EQ(counters.compiled, compiled0 + 1);

    // An edited source newer than its copy compiles once, then loads again.
    WriteText(src, std::string(kPixelShader) + "\n// edited\n");
    fs::last_write_time(src, fs::last_write_time(hlsl::CompiledCopyPath(src)) + std::chrono::seconds(2));
    EXPECT_EQ(hlsl::LoadOrCompile(src, "PS_main", hlsl::Stage::Pixel).outcome, hlsl::CacheOutcome::Compiled);
    EXPECT_EQ(hlsl::LoadOrCompile(src, "PS_main", hlsl::Stage::Pixel).outcome, hlsl::CacheOutcome::LoadedFromCache);

    // Another entry point of the same file does not take the copy made for the first.
    EXPECT_EQ(hlsl::LoadOrCompile(src, "Other_main", hlsl::Stage::Pixel).outcome, hlsl::CacheOutcome::CompileFailed);

    // A copy without its source is used as it is.
    fs::remove(src);
    EXPECT_EQ(hlsl::LoadOrCompile(src, "PS_main", hlsl::Stage::Pixel).outcome, hlsl::CacheOutcome::LoadedFromCache);
}

// A file with two entry points (the radial and palette-table shaders have them) keeps a copy of each:
// they no longer replace each other's copy, which made both compile again at every start.
TEST(HlslCache, EachEntryPointOfAFileKeepsItsCopy) {
    TempDir dir;
    const fs::path src = dir.Path() / "Two.ps";
    WriteText(src, std::string(kPixelShader) + "float4 PS_table(PSIn i) : SV_Target { return i.col * alpha; }\n");
    auto &counters = hlsl::Counters();
    for (const char *entry : {"PS_main", "PS_table"})
        EXPECT_EQ(hlsl::LoadOrCompile(src, entry, hlsl::Stage::Pixel).outcome, hlsl::CacheOutcome::Compiled) << entry;
    EXPECT_TRUE(fs::exists(hlsl::CompiledCopyPath(src)));
    EXPECT_TRUE(fs::exists(hlsl::CompiledCopyPath(src, "PS_table")));

    const uint64_t compiled = counters.compiled;
    for (int start = 0; start < 2; ++start)
        for (const char *entry : {"PS_main", "PS_table"}) {
            const auto r = hlsl::LoadOrCompile(src, entry, hlsl::Stage::Pixel);
            EXPECT_EQ(r.outcome, hlsl::CacheOutcome::LoadedFromCache) << entry;
            hlsl::ShaderBlob parsed;
            ASSERT_TRUE(hlsl::ParseBlob(r.blob.data(), r.blob.size(), parsed));
            EXPECT_EQ(parsed.entryPoint, entry);
        }
    EXPECT_EQ(counters.compiled, compiled);
}

// Text the program makes from a template is compiled once for each set of options, then read back.
TEST(HlslCache, MadeTextKeepsItsCopyInTheFolder) {
    TempDir dir;
    const fs::path folder = dir.Path() / "Generated";
    const std::string text = kPixelShader;
    EXPECT_EQ(hlsl::LoadOrCompileText(text, "PS_main", hlsl::Stage::Pixel, folder).outcome,
              hlsl::CacheOutcome::Compiled);
    const auto again = hlsl::LoadOrCompileText(text, "PS_main", hlsl::Stage::Pixel, folder);
    EXPECT_EQ(again.outcome, hlsl::CacheOutcome::LoadedFromCache);
    std::vector<uint8_t> direct;
    std::string errors;
    ASSERT_TRUE(hlsl::CompileToBlob(text, "PS_main", hlsl::Stage::Pixel, direct, errors));
    EXPECT_EQ(again.blob, direct);
    // Other options make other text: its own copy.
    EXPECT_EQ(hlsl::LoadOrCompileText(text + "// ocean\n", "PS_main", hlsl::Stage::Pixel, folder).outcome,
              hlsl::CacheOutcome::Compiled);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    // Broken text is reported, and no copy is left for it.
    const auto broken = hlsl::LoadOrCompileText("float4 PS_main() : SV_Target { return nothing; }", "PS_main",
                                                hlsl::Stage::Pixel, folder);
    EXPECT_EQ(broken.outcome, hlsl::CacheOutcome::CompileFailed);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST(HlslCache, MissingCorruptAndBrokenSources) {
    TempDir dir;
    const fs::path missing = dir.Path() / "None.ps";
    EXPECT_EQ(hlsl::LoadOrCompile(missing, "PS_main", hlsl::Stage::Pixel).outcome, hlsl::CacheOutcome::Missing);

    const fs::path orphan = dir.Path() / "Orphan.ps";
    WriteText(hlsl::CompiledCopyPath(orphan), "not a compiled shader");
    EXPECT_EQ(hlsl::LoadOrCompile(orphan, "PS_main", hlsl::Stage::Pixel).outcome, hlsl::CacheOutcome::Unreadable);

    const fs::path broken = dir.Path() / "Broken.ps";
    WriteText(broken, "float4 PS_main() : SV_Target { return undefinedThing; }");
    const auto r = hlsl::LoadOrCompile(broken, "PS_main", hlsl::Stage::Pixel);
    EXPECT_EQ(r.outcome, hlsl::CacheOutcome::CompileFailed);
    EXPECT_NE(r.errors.find("undefinedThing"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(hlsl::CompiledCopyPath(broken)));

    // A corrupt copy beside its source is replaced by a fresh compile.
    const fs::path good = dir.Path() / "Good.ps";
    WriteText(good, kPixelShader);
    WriteText(hlsl::CompiledCopyPath(good), "garbage");
    fs::last_write_time(hlsl::CompiledCopyPath(good), fs::last_write_time(good) + std::chrono::seconds(2));
    EXPECT_EQ(hlsl::LoadOrCompile(good, "PS_main", hlsl::Stage::Pixel).outcome, hlsl::CacheOutcome::Compiled);
}

TEST(HlslSource, ByteOrderMarksAreHonoured) {
    TempDir dir;
    const fs::path p = dir.Path() / "bom.ps";
    {
        std::ofstream out(p, std::ios::binary);
        const unsigned char utf16[] = {0xFF, 0xFE, 'a', 0, 'b', 0, 0xE9, 0};
        out.write(reinterpret_cast<const char *>(utf16), sizeof utf16);
    }
    std::string text;
    ASSERT_TRUE(hlsl::ReadShaderSource(p, text));
    EXPECT_EQ(text, "ab\xC3\xA9");
    WriteText(p, "\xEF\xBB\xBFxyz");
    ASSERT_TRUE(hlsl::ReadShaderSource(p, text));
    EXPECT_EQ(text, "xyz");
}

} // namespace
