#include "platform/hlsl/hlsl_compiler.h"

#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/build_info.h>
#include <spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace platform::hlsl {

namespace {

// Bumped whenever the way we drive the compilers changes the SPIR-V we produce.
constexpr int kPipelineRevision = 1;

// Register classes are kept apart in SPIR-V by shifting t and s registers; the cross-compiler
// reads them back from these offsets.
constexpr uint32_t kTextureShift = 1000;
constexpr uint32_t kSamplerShift = 2000;
constexpr uint32_t kUavShift = 3000;

constexpr uint32_t kBlobMagic = 0x42535A56; // "VZSB"
constexpr uint32_t kBlobFormat = 1;

std::mutex &CompilerMutex() {
    static std::mutex m;
    return m;
}

void EnsureGlslangProcess() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

EShLanguage ToLanguage(Stage s) {
    switch (s) {
    case Stage::Vertex:
        return EShLangVertex;
    case Stage::Pixel:
        return EShLangFragment;
    case Stage::Geometry:
        return EShLangGeometry;
    }
    return EShLangVertex;
}

uint64_t Fnv1a(uint64_t h, const void *data, size_t n) {
    auto p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace

bool StageFromProfile(std::string_view profile, Stage &stage) {
    if (profile.size() < 3 || profile[2] != '_')
        return false;
    std::string p(profile.substr(0, 2));
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
    if (p == "vs")
        stage = Stage::Vertex;
    else if (p == "ps")
        stage = Stage::Pixel;
    else if (p == "gs")
        stage = Stage::Geometry;
    else
        return false;
    return true;
}

const char *StageName(Stage stage) {
    switch (stage) {
    case Stage::Vertex:
        return "vertex";
    case Stage::Pixel:
        return "pixel";
    case Stage::Geometry:
        return "geometry";
    }
    return "?";
}

void SplitSemantic(std::string_view semantic, std::string &name, uint32_t &index) {
    size_t end = semantic.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(semantic[end - 1])))
        --end;
    name.assign(semantic.substr(0, end));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    index = 0;
    for (size_t i = end; i < semantic.size(); ++i)
        index = index * 10 + static_cast<uint32_t>(semantic[i] - '0');
}

int SemanticLocation(std::string_view semantic) {
    std::string name;
    uint32_t index = 0;
    SplitSemantic(semantic, name, index);
    if (name == "POSITION" && index <= 1)
        return index == 0 ? 0 : 12;
    if (name == "NORMAL" && index <= 1)
        return index == 0 ? 1 : 13;
    if (name == "COLOR" && index <= 3)
        return index <= 1 ? 2 + static_cast<int>(index) : 24 + static_cast<int>(index) - 2;
    if (name == "TEXCOORD" && index <= 15)
        return index <= 7 ? 4 + static_cast<int>(index) : 16 + static_cast<int>(index) - 8;
    if (name == "TANGENT" && index == 0)
        return 14;
    if (name == "BINORMAL" && index == 0)
        return 15;
    if (name == "PSIZE" && index == 0)
        return 26;
    // Project semantics: first come, first served, consistent for the life of the process.
    static std::mutex m;
    static std::map<std::string, int> custom;
    std::lock_guard lock(m);
    std::string key = name + std::to_string(index);
    auto it = custom.find(key);
    if (it != custom.end())
        return it->second;
    int next = 27 + static_cast<int>(custom.size());
    if (next > 31)
        return -1;
    custom.emplace(key, next);
    return next;
}

std::string CompilerVersion() {
    return "glslang " + std::to_string(GLSLANG_VERSION_MAJOR) + "." + std::to_string(GLSLANG_VERSION_MINOR) + "." +
           std::to_string(GLSLANG_VERSION_PATCH) + " spirv-cross-c " + std::to_string(SPVC_C_API_VERSION_MAJOR) + "." +
           std::to_string(SPVC_C_API_VERSION_MINOR) + " pipeline " + std::to_string(kPipelineRevision);
}

CompileResult CompileToSpirv(std::string_view source, std::string_view entryPoint, Stage stage) {
    CompileResult result;
    EnsureGlslangProcess();
    std::lock_guard lock(CompilerMutex());

    const EShLanguage lang = ToLanguage(stage);
    glslang::TShader shader(lang);
    const char *text = source.data();
    const int length = static_cast<int>(source.size());
    const char *name = "shader";
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    const std::string entry(entryPoint);
    shader.setEntryPoint(entry.c_str());
    shader.setSourceEntryPoint(entry.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1(); // keeps the semantics on the stage variables
    shader.setHlslIoMapping(true);
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    shader.setShiftBinding(glslang::EResTexture, kTextureShift);
    shader.setShiftBinding(glslang::EResSampler, kSamplerShift);
    shader.setShiftBinding(glslang::EResUav, kUavShift);
    shader.setShiftBinding(glslang::EResSsbo, kUavShift);
    shader.setShiftBinding(glslang::EResImage, kUavShift);

    const auto messages =
        static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        result.errors = shader.getInfoLog();
        return result;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages) || !program.mapIO()) {
        result.errors = std::string(shader.getInfoLog()) + program.getInfoLog();
        return result;
    }
    glslang::SpvOptions options;
    options.disableOptimizer = false;
    options.validate = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(lang), result.spirv, &logger, &options);
    result.errors = std::string(shader.getInfoLog()) + logger.getAllMessages();
    result.ok = !result.spirv.empty();
    return result;
}

uint64_t CacheKey(std::string_view source, std::string_view entryPoint, Stage stage) {
    uint64_t h = 0xcbf29ce484222325ull;
    const std::string version = CompilerVersion();
    h = Fnv1a(h, version.data(), version.size() + 1);
    const uint32_t s = static_cast<uint32_t>(stage);
    h = Fnv1a(h, &s, sizeof s);
    h = Fnv1a(h, entryPoint.data(), entryPoint.size());
    h = Fnv1a(h, "\0", 1);
    h = Fnv1a(h, source.data(), source.size());
    return h;
}

std::vector<uint8_t> SerializeBlob(const ShaderBlob &blob) {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(kBlobMagic);
    put32(kBlobFormat);
    put32(static_cast<uint32_t>(blob.stage));
    put32(static_cast<uint32_t>(blob.key));
    put32(static_cast<uint32_t>(blob.key >> 32));
    put32(static_cast<uint32_t>(blob.entryPoint.size()));
    out.insert(out.end(), blob.entryPoint.begin(), blob.entryPoint.end());
    while (out.size() % 4)
        out.push_back(0);
    put32(static_cast<uint32_t>(blob.spirv.size()));
    for (uint32_t w : blob.spirv)
        put32(w);
    return out;
}

bool ParseBlob(const void *data, size_t size, ShaderBlob &blob) {
    auto p = static_cast<const uint8_t *>(data);
    size_t pos = 0;
    auto get32 = [&](uint32_t &v) {
        if (!p || size - pos < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(p[pos + i]) << (8 * i);
        pos += 4;
        return true;
    };
    uint32_t magic = 0, format = 0, stage = 0, keyLo = 0, keyHi = 0, nameLen = 0, words = 0;
    if (!get32(magic) || magic != kBlobMagic || !get32(format) || format != kBlobFormat || !get32(stage) || stage > 2 ||
        !get32(keyLo) || !get32(keyHi) || !get32(nameLen) || nameLen > 256 || size - pos < nameLen)
        return false;
    blob.stage = static_cast<Stage>(stage);
    blob.key = (static_cast<uint64_t>(keyHi) << 32) | keyLo;
    blob.entryPoint.assign(reinterpret_cast<const char *>(p + pos), nameLen);
    pos += nameLen;
    pos = (pos + 3) & ~size_t(3);
    if (pos > size || !get32(words) || (size - pos) / 4 != words || words < 5)
        return false;
    blob.spirv.resize(words);
    for (uint32_t &w : blob.spirv)
        get32(w);
    return blob.spirv[0] == 0x07230203; // SPIR-V magic
}

bool CompileToBlob(std::string_view source, std::string_view entryPoint, Stage stage, std::vector<uint8_t> &blob,
                   std::string &errors) {
    blob.clear();
    CompileResult r = CompileToSpirv(source, entryPoint, stage);
    errors = r.errors;
    if (!r.ok)
        return false;
    ShaderBlob b;
    b.stage = stage;
    b.entryPoint = std::string(entryPoint);
    b.key = CacheKey(source, entryPoint, stage);
    b.spirv = std::move(r.spirv);
    blob = SerializeBlob(b);
    return true;
}

namespace {

struct SpvcContext {
    spvc_context ctx = nullptr;
    SpvcContext() { spvc_context_create(&ctx); }
    ~SpvcContext() {
        if (ctx)
            spvc_context_destroy(ctx);
    }
    std::string LastError() const { return ctx ? spvc_context_get_last_error_string(ctx) : "no context"; }
};

const spvc_reflected_resource *ResourceList(spvc_resources res, spvc_resource_type type, size_t &count) {
    const spvc_reflected_resource *list = nullptr;
    count = 0;
    if (spvc_resources_get_resource_list_for_type(res, type, &list, &count) != SPVC_SUCCESS)
        count = 0;
    return list;
}

// Gives every stage variable the location of its semantic; fills the reflection list.
bool MapStageVariables(spvc_compiler c, spvc_resources res, spvc_resource_type type, bool byLocationOnly,
                       std::vector<StageVariable> &out, std::string &error) {
    size_t n = 0;
    const spvc_reflected_resource *list = ResourceList(res, type, n);
    for (size_t i = 0; i < n; ++i) {
        const char *sem = spvc_compiler_get_decoration_string(c, list[i].id, SpvDecorationUserSemantic);
        StageVariable v;
        v.semantic = sem ? sem : "";
        std::transform(v.semantic.begin(), v.semantic.end(), v.semantic.begin(),
                       [](unsigned char ch) { return std::toupper(ch); });
        if (byLocationOnly || v.semantic.empty()) {
            v.location = spvc_compiler_get_decoration(c, list[i].id, SpvDecorationLocation);
        } else {
            int loc = SemanticLocation(v.semantic);
            if (loc < 0) {
                error = "no location left for semantic " + v.semantic;
                return false;
            }
            v.location = static_cast<uint32_t>(loc);
            spvc_compiler_set_decoration(c, list[i].id, SpvDecorationLocation, v.location);
        }
        out.push_back(std::move(v));
    }
    return true;
}

bool ReflectAndRemap(const ShaderBlob &blob, GlslShader &shader, std::string &error, bool emitGlsl) {
    shader = GlslShader{};
    shader.stage = blob.stage;
    shader.entryPoint = blob.entryPoint;
    SpvcContext sc;
    if (!sc.ctx) {
        error = "cannot create the cross-compiler";
        return false;
    }
    spvc_parsed_ir ir = nullptr;
    spvc_compiler c = nullptr;
    if (spvc_context_parse_spirv(sc.ctx, blob.spirv.data(), blob.spirv.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(sc.ctx, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &c) !=
            SPVC_SUCCESS) {
        error = sc.LastError();
        return false;
    }
    spvc_compiler_options opts = nullptr;
    spvc_compiler_create_compiler_options(c, &opts);
    spvc_compiler_options_set_uint(opts, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_SEPARATE_SHADER_OBJECTS, SPVC_TRUE);
    // SV_InstanceID does not include the start instance.
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_SUPPORT_NONZERO_BASE_INSTANCE, SPVC_FALSE);
    spvc_compiler_install_compiler_options(c, opts);

    spvc_variable_id dummySampler = 0;
    spvc_compiler_build_dummy_sampler_for_combined_images(c, &dummySampler);
    if (spvc_compiler_build_combined_image_samplers(c) != SPVC_SUCCESS) {
        error = sc.LastError();
        return false;
    }

    const Stage st = blob.stage;
    const spvc_combined_image_sampler *combined = nullptr;
    size_t nCombined = 0;
    spvc_compiler_get_combined_image_samplers(c, &combined, &nCombined);
    if (nCombined > kTextureUnitsPerStage) {
        error = "more than 16 texture and sampler pairs";
        return false;
    }
    for (size_t i = 0; i < nCombined; ++i) {
        SamplerBinding b;
        b.unit = TextureUnitBase(st) + static_cast<uint32_t>(i);
        b.textureSlot = spvc_compiler_get_decoration(c, combined[i].image_id, SpvDecorationBinding) - kTextureShift;
        if (combined[i].sampler_id != dummySampler || dummySampler == 0)
            b.samplerSlot =
                static_cast<int>(spvc_compiler_get_decoration(c, combined[i].sampler_id, SpvDecorationBinding)) -
                static_cast<int>(kSamplerShift);
        spvc_compiler_set_decoration(c, combined[i].combined_id, SpvDecorationBinding, b.unit);
        shader.samplers.push_back(b);
    }

    spvc_resources res = nullptr;
    if (spvc_compiler_create_shader_resources(c, &res) != SPVC_SUCCESS) {
        error = sc.LastError();
        return false;
    }
    size_t n = 0;
    const spvc_reflected_resource *ubos = ResourceList(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, n);
    for (size_t i = 0; i < n; ++i) {
        CBufferInfo cb;
        cb.slot = spvc_compiler_get_decoration(c, ubos[i].id, SpvDecorationBinding);
        if (cb.slot >= kConstantBufferSlots) {
            error = std::string("constant buffer ") + ubos[i].name + " outside registers b0-b13";
            return false;
        }
        spvc_compiler_set_decoration(c, ubos[i].id, SpvDecorationBinding, UboBase(st) + cb.slot);
        const char *typeName = spvc_compiler_get_name(c, ubos[i].base_type_id);
        cb.name = typeName && *typeName ? typeName : ubos[i].name;
        spvc_type type = spvc_compiler_get_type_handle(c, ubos[i].base_type_id);
        size_t declared = 0;
        spvc_compiler_get_declared_struct_size(c, type, &declared);
        cb.size = static_cast<uint32_t>(declared);
        const unsigned members = spvc_type_get_num_member_types(type);
        for (unsigned m = 0; m < members; ++m) {
            CBufferMember mem;
            const char *mn = spvc_compiler_get_member_name(c, ubos[i].base_type_id, m);
            mem.name = mn ? mn : "";
            unsigned off = 0;
            size_t msize = 0;
            spvc_compiler_type_struct_member_offset(c, type, m, &off);
            spvc_compiler_get_declared_struct_member_size(c, type, m, &msize);
            mem.offset = off;
            mem.size = static_cast<uint32_t>(msize);
            cb.members.push_back(std::move(mem));
        }
        shader.cbuffers.push_back(std::move(cb));
    }
    const spvc_reflected_resource *ssbos = ResourceList(res, SPVC_RESOURCE_TYPE_STORAGE_BUFFER, n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t binding = spvc_compiler_get_decoration(c, ssbos[i].id, SpvDecorationBinding);
        if (binding < kTextureShift || binding >= kSamplerShift) {
            error = std::string("writable buffer ") + ssbos[i].name + " is not supported";
            return false;
        }
        StorageBinding b;
        b.slot = binding - kTextureShift;
        b.binding = SsboBase(st) + b.slot;
        spvc_compiler_set_decoration(c, ssbos[i].id, SpvDecorationBinding, b.binding);
        shader.storage.push_back(b);
    }

    // Vertex inputs and every varying take the location of their semantic; pixel-shader outputs
    // keep their render-target index.
    if (!MapStageVariables(c, res, SPVC_RESOURCE_TYPE_STAGE_INPUT, false, shader.inputs, error) ||
        !MapStageVariables(c, res, SPVC_RESOURCE_TYPE_STAGE_OUTPUT, st == Stage::Pixel, shader.outputs, error))
        return false;

    if (emitGlsl) {
        const char *glsl = nullptr;
        if (spvc_compiler_compile(c, &glsl) != SPVC_SUCCESS || !glsl) {
            error = sc.LastError();
            return false;
        }
        shader.glsl = glsl;
    }
    return true;
}

} // namespace

bool CrossCompile(const ShaderBlob &blob, GlslShader &shader, std::string &error) {
    return ReflectAndRemap(blob, shader, error, true);
}

bool Reflect(const void *blobData, size_t blobSize, GlslShader &shader, std::string &error) {
    ShaderBlob blob;
    if (!ParseBlob(blobData, blobSize, blob)) {
        error = "not a compiled shader";
        return false;
    }
    return ReflectAndRemap(blob, shader, error, false);
}

} // namespace platform::hlsl
