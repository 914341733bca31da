// HLSL at run time: HLSL source -> SPIR-V (glslang) -> GLSL 450 (SPIRV-Cross) with the binding
// and location conventions of the GPU layer.
//
// Conventions shared with platform/gpu:
// - constant buffer register bN of a stage -> uniform-buffer binding UboBase(stage) + N;
// - every (tN, sM) pair a shader samples becomes one combined sampler on texture unit
//   TextureUnitBase(stage) + index; the pairs are listed in the reflection so the context can bind
//   its current views and samplers to those units at draw time (sM = -1: fetched without a sampler);
// - a structured buffer in register tN -> shader-storage binding SsboBase(stage) + N;
// - vertex inputs and the varyings between stages get their locations from their HLSL semantics
//   through one table (SemanticLocation), because GL links stages by location, not by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hlsl {

enum class Stage : uint32_t { Vertex = 0, Pixel = 1, Geometry = 2 };

// "vs_5_0" -> Vertex, "ps_4_0" -> Pixel, "gs_5_0" -> Geometry; false for anything else.
bool StageFromProfile(std::string_view profile, Stage &stage);
const char *StageName(Stage stage);

constexpr uint32_t UboBase(Stage s) {
    return s == Stage::Vertex ? 0u : s == Stage::Pixel ? 14u : 28u;
}
constexpr uint32_t TextureUnitBase(Stage s) {
    return s == Stage::Vertex ? 0u : s == Stage::Pixel ? 16u : 32u;
}
constexpr uint32_t SsboBase(Stage s) {
    return s == Stage::Vertex ? 0u : s == Stage::Pixel ? 16u : 32u;
}
constexpr uint32_t kConstantBufferSlots = 14;
constexpr uint32_t kTextureUnitsPerStage = 16;

// Location of a vertex input or varying for an HLSL semantic ("TEXCOORD3", "COLOR", "POSITION").
// Fixed table: POSITION 0, NORMAL 1, COLOR0/1 2/3, TEXCOORD0-7 4-11, POSITION1 12, NORMAL1 13,
// TANGENT 14, BINORMAL 15, TEXCOORD8-15 16-23, COLOR2/3 24/25, PSIZE 26. Other semantics get
// locations from 27 on, in the order they are first seen in this process. -1 when no location is left.
int SemanticLocation(std::string_view semantic);
// Splits "TEXCOORD12" into ("TEXCOORD", 12); upper-cases the name.
void SplitSemantic(std::string_view semantic, std::string &name, uint32_t &index);

// Identifies the compiler in cache keys: glslang's version and our pipeline's revision.
std::string CompilerVersion();

struct CompileResult {
    bool ok = false;
    std::vector<uint32_t> spirv;
    std::string errors; // compiler messages (warnings too when ok)
};

// Compiles HLSL text for one entry point and stage. Thread-safe.
CompileResult CompileToSpirv(std::string_view source, std::string_view entryPoint, Stage stage);

// The compiled form handed to the device (the counterpart of a compiled-shader blob): a small
// header (stage, entry point, cache key) followed by the SPIR-V words.
struct ShaderBlob {
    Stage stage = Stage::Vertex;
    std::string entryPoint;
    uint64_t key = 0;
    std::vector<uint32_t> spirv;
};
std::vector<uint8_t> SerializeBlob(const ShaderBlob &blob);
bool ParseBlob(const void *data, size_t size, ShaderBlob &blob);

// Key of a compiled shader: source text, entry point, stage and compiler version.
uint64_t CacheKey(std::string_view source, std::string_view entryPoint, Stage stage);

// Compiles source and wraps the result as a serialized blob. Empty blob and errors on failure.
bool CompileToBlob(std::string_view source, std::string_view entryPoint, Stage stage, std::vector<uint8_t> &blob,
                   std::string &errors);

struct CBufferMember {
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
};
struct CBufferInfo {
    std::string name;
    uint32_t slot = 0; // register bN
    uint32_t size = 0; // declared size in bytes
    std::vector<CBufferMember> members;
};
struct SamplerBinding {
    uint32_t unit = 0; // texture unit, absolute
    uint32_t textureSlot = 0;
    int samplerSlot = -1; // -1: fetched without a sampler
};
struct StorageBinding {
    uint32_t binding = 0; // shader-storage binding, absolute
    uint32_t slot = 0;    // register tN
};
struct StageVariable {
    std::string semantic; // as written, upper case
    uint32_t location = 0;
};

struct GlslShader {
    Stage stage = Stage::Vertex;
    std::string entryPoint;
    std::string glsl;
    std::vector<CBufferInfo> cbuffers;
    std::vector<SamplerBinding> samplers;
    std::vector<StorageBinding> storage;
    std::vector<StageVariable> inputs;
    std::vector<StageVariable> outputs;
};

// Turns SPIR-V into GLSL 450 for separable programs with the conventions above.
bool CrossCompile(const ShaderBlob &blob, GlslShader &shader, std::string &error);

// Reflection only (no GLSL text needed by the caller), e.g. for constant-buffer checks.
bool Reflect(const void *blobData, size_t blobSize, GlslShader &shader, std::string &error);

} // namespace platform::hlsl
