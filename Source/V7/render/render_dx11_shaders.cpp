// Shader loading and compiling with the compiled copies beside the sources, the creation of the
// program's shaders, and the unit's finalisation.
#include "render/render_dx11.h"

#include "core/globals.h"
#include "platform/hlsl/shader_cache.h"

#include <algorithm>
#include <filesystem>

namespace dx11 {

// Turns shader files or generated text into bytecode and the bytecode into the program's shaders,
// input layouts and constant buffers, and releases all of it again at shutdown. Paths are resolved
// against ShaderRoot, the platform's cache supplies or compiles the blob, and the device then
// creates the object. Failures are collected through AddStartupError, so one broken shader does
// not stop the others from loading. CreateShaders needs D3DDevice to exist, RecompileShaders
// renews part of the set while running, and ReleaseDevice takes everything down with the device
// last.
std::string ShaderRoot;

std::string ResolveShaderPath(const std::string &path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    // A path that starts with a slash is absolute and is left alone, as is any path while no root
    // is set. With the root /data, shaders\Misc\a.ps becomes /data/shaders/Misc/a.ps.
    if (ShaderRoot.empty() || (!p.empty() && p[0] == '/'))
        return p;
    return (std::filesystem::path(ShaderRoot) / p).string();
}

void ReportShaderCompileError(const EShaderCompileError &e) {
    AddStartupError("Shader compile error / " + e.EntryPoint + " / " + e.Path + ": " + e.what());
}

// Runs one creation step and turns its exceptions into startup errors, so the steps after it still
// run. A null creator is a hook nobody installed and is passed over.
void RunShaderCreator(const char *name, void (*creator)()) {
    if (!creator)
        return;
    try {
        creator();
    } catch (const EShaderCompileError &e) {
        ReportShaderCompileError(e);
    } catch (const std::exception &e) {
        AddStartupError(std::string("Shader creation error / ") + name + ": " + e.what());
    }
}

// Compares the constants a compiled shader reads with the record the program uploads. The record
// is copied as raw bytes, so a member at another offset would give the shader the wrong values
// without any error from Direct3D.
bool CheckConstantBufferLayout(const gpu::Shader *shader, uint32_t slot, const std::vector<TCBufferMember> &members,
                               size_t recordSize, const std::string &path, const std::string &entryPoint) {
    if (!shader)
        return false;
    const platform::hlsl::CBufferInfo *cb = shader->ConstantBuffer(slot);
    if (!cb)
        return true; // the shader reads no constants there
    std::string problems;
    // Gathers all differences into one message, separated by semicolons, instead of stopping at
    // the first.
    auto add = [&](const std::string &p) { problems += (problems.empty() ? "" : "; ") + p; };
    // Only the shader's members are walked, so a record may have members that the shader does not
    // know.
    for (const auto &m : cb->members) {
        auto it =
            std::find_if(members.begin(), members.end(), [&](const TCBufferMember &r) { return m.name == r.name; });
        if (it == members.end())
            add("member " + m.name + " is not in the record");
        else if (it->offset != m.offset || it->size != m.size)
            add("member " + m.name + " at offset " + std::to_string(m.offset) + " size " + std::to_string(m.size) +
                " in the shader, offset " + std::to_string(it->offset) + " size " + std::to_string(it->size) +
                " in the record");
    }
    // The same rounding as in CreateConstantBuffer: a record of 204 bytes gets 208, so a shader
    // buffer of 208 bytes still fits.
    const size_t allocated = std::max<size_t>(16, (recordSize + 15) / 16 * 16);
    if (cb->size > allocated)
        add("the shader's buffer of " + std::to_string(cb->size) + " bytes is larger than the record's " +
            std::to_string(allocated));
    if (problems.empty())
        return true;
    AddStartupError("Constant buffer mismatch / " + entryPoint + " / " + path + ": " + problems);
    return false;
}

} // namespace dx11

// Leaves the bytecode in blob, or leaves it empty when the file is missing or its compiled copy is
// unreadable, which is only reported. A compile failure or an unknown profile throws, so callers
// have to handle both the exception and an empty blob.
void LoadOrCompileShader(const std::string &path, const std::string &entryPoint, const std::string &profile,
                         std::vector<uint8_t> &blob) {
    blob.clear();
    platform::hlsl::Stage stage;
    if (!platform::hlsl::StageFromProfile(profile, stage))
        throw EShaderCompileError("unknown profile " + profile, entryPoint, path);
    auto r = platform::hlsl::LoadOrCompile(dx11::ResolveShaderPath(path), entryPoint, stage);
    switch (r.outcome) {
    case platform::hlsl::CacheOutcome::Missing:
        AddStartupError("Shader load error: Non-existent shader " + path);
        return;
    case platform::hlsl::CacheOutcome::Unreadable:
        AddStartupError("Shader load error: Unreadable compiled shader " + path + ".cso");
        return;
    case platform::hlsl::CacheOutcome::CompileFailed:
        throw EShaderCompileError(r.errors, entryPoint, path);
    case platform::hlsl::CacheOutcome::Compiled:
    case platform::hlsl::CacheOutcome::LoadedFromCache:
        blob = std::move(r.blob);
        return;
    }
}

void CompileShaderSource(const std::string &source, const std::string &entryPoint, const std::string &profile,
                         std::vector<uint8_t> &blob) {
    blob.clear();
    platform::hlsl::Stage stage;
    if (!platform::hlsl::StageFromProfile(profile, stage))
        throw EShaderCompileError("unknown profile " + profile, entryPoint, "");
    // Made text (a template with its options) keeps its compiled copies in a folder of the shaders,
    // named by their key; without a shader folder it is compiled each time.
    std::error_code ec;
    // The error code overload does not throw; a folder that is absent or cannot be examined counts
    // as no folder.
    if (!std::filesystem::is_directory(dx11::ResolveShaderPath("shaders"), ec)) {
        std::string errors;
        if (!platform::hlsl::CompileToBlob(source, entryPoint, stage, blob, errors))
            throw EShaderCompileError(errors, entryPoint, "");
        return;
    }
    // The text itself is handed over instead of a path, so errors from here carry an empty path.
    auto r = platform::hlsl::LoadOrCompileText(source, entryPoint, stage, dx11::ResolveShaderPath("shaders/Generated"));
    if (r.outcome == platform::hlsl::CacheOutcome::CompileFailed)
        throw EShaderCompileError(r.errors, entryPoint, "");
    blob = std::move(r.blob);
}

// The variant that does not let a compile error escape: it is reported and blob comes back empty.
void LoadShaderBytecode(const std::string &path, const std::string &entryPoint, const std::string &profile,
                        std::vector<uint8_t> &blob, uint32_t constantsSize, gpu::Ref<gpu::Buffer> *constantsBuffer) {
    try {
        LoadOrCompileShader(path, entryPoint, profile, blob);
    } catch (const EShaderCompileError &e) {
        blob.clear();
        dx11::ReportShaderCompileError(e);
    }
    // Made whether or not the shader loaded, so code that updates the constants finds its buffer
    // even after a failed compile.
    if (constantsSize > 0 && constantsBuffer)
        CreateConstantBuffer(constantsSize, *constantsBuffer);
}

namespace {

// Serves both shader stages; create is the device's member function for the stage, which also
// fixes the type of the shader.
template <class T, class Create>
void LoadStageShader(const std::string &path, const char *entry, const char *profile, const char *label,
                     gpu::Ref<T> &shader, uint32_t constantsSize, gpu::Ref<gpu::Buffer> *constantsBuffer,
                     Create create) {
    // Dropped before loading, so a failure leaves no shader instead of the previous one.
    shader.reset();
    std::vector<uint8_t> blob;
    LoadShaderBytecode(path, entry, profile, blob, constantsSize, constantsBuffer);
    // After a compile error this adds a second message, which tells which stage was left without a
    // shader.
    if (blob.empty() || !D3DDevice) {
        AddStartupError(std::string(label) + " shader create failed for " + path);
        return;
    }
    if (gpu::Failed(((*D3DDevice).*create)(blob.data(), blob.size(), &shader)))
        AddStartupError(std::string(label) + " shader create failed for " + path + ": " + D3DDevice->LastErrorText());
}

// Loads a shader through the compiled copies for CreateShaders; a compile error is reported and
// the shader stays nil.
template <class T, class Create>
bool CreateFromFile(const std::string &path, const char *entry, const char *profile, gpu::Ref<T> &shader,
                    std::vector<uint8_t> &blob, Create create) {
    shader.reset();
    try {
        LoadOrCompileShader(path, entry, profile, blob);
    } catch (const EShaderCompileError &e) {
        dx11::ReportShaderCompileError(e);
        blob.clear();
    }
    // No message is needed for an empty blob, since the load has already reported the reason.
    if (blob.empty() || !D3DDevice)
        return false;
    if (gpu::Failed(((*D3DDevice).*create)(blob.data(), blob.size(), &shader))) {
        AddStartupError("Shader create error / " + std::string(entry) + " / " + path + ": " +
                        D3DDevice->LastErrorText());
        return false;
    }
    return true;
}

// The bytecode is handed back because Direct3D checks an input layout against the vertex shader's
// input signature, so CreateLayout needs it.
bool CreateVS(const std::string &path, const char *entry, gpu::Ref<gpu::VertexShader> &shader,
              std::vector<uint8_t> &blob) {
    return CreateFromFile(path, entry, "vs_5_0", shader, blob, &gpu::Device::CreateVertexShader);
}

bool CreatePS(const std::string &path, const char *entry, gpu::Ref<gpu::PixelShader> &shader) {
    // Stays local, because no input layout is made from a pixel shader.
    std::vector<uint8_t> blob;
    return CreateFromFile(path, entry, "ps_5_0", shader, blob, &gpu::Device::CreatePixelShader);
}

// Uses D3DDevice without testing it; CreateShaders has done so before it gets here. The blob must
// be that of a vertex shader whose inputs match the elements.
void CreateLayout(const std::vector<gpu::InputElementDesc> &elements, const std::vector<uint8_t> &blob,
                  gpu::Ref<gpu::InputLayout> &layout, const std::string &path) {
    layout.reset();
    if (gpu::Failed(D3DDevice->CreateInputLayout(elements.data(), static_cast<uint32_t>(elements.size()), blob.data(),
                                                 blob.size(), &layout)))
        AddStartupError("Input layout create error / " + path + ": " + D3DDevice->LastErrorText());
}

// A vertex of 16 bytes: 12 for the position, then 4 for the colour, appended directly after it.
const std::vector<gpu::InputElementDesc> kColorLayout = {
    {"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0, gpu::InputClassification::PER_VERTEX_DATA, 0},
    {"COLOR", 0, gpu::Format::R8G8B8A8_UNORM, 0, gpu::kAppendAlignedElement, gpu::InputClassification::PER_VERTEX_DATA,
     0}};
// A vertex of 20 bytes: 12 for the position and 8 for the texture coordinate, matching the stride
// that CreateEquirectangular passes.
const std::vector<gpu::InputElementDesc> kTextureLayout = {
    {"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0, gpu::InputClassification::PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, gpu::Format::R32G32_FLOAT, 0, gpu::kAppendAlignedElement, gpu::InputClassification::PER_VERTEX_DATA,
     0}};

// Wraps a hook that takes an argument in a plain function, the only form RunShaderCreator accepts.
void CreateTerrainShadersFalse() {
    if (dx11::Hooks.CreateTerrainShaders)
        dx11::Hooks.CreateTerrainShaders(false);
}

void LoadContourShaders() {
    ContoursShader.Load("shaders/Raster/Contours.ps");
    ContourPassShader.Load("shaders/Raster/ContourPass.ps");
}

} // namespace

// Expects the entry point VS_main. A constantsSize of 0 or a null constantsBuffer means that no
// constant buffer is made.
void LoadVertexShader(const std::string &path, gpu::Ref<gpu::VertexShader> &shader, uint32_t constantsSize,
                      gpu::Ref<gpu::Buffer> *constantsBuffer) {
    LoadStageShader(path, "VS_main", "vs_5_0", "VS", shader, constantsSize, constantsBuffer,
                    &gpu::Device::CreateVertexShader);
}

void LoadPixelShader(const std::string &path, gpu::Ref<gpu::PixelShader> &shader, uint32_t constantsSize,
                     gpu::Ref<gpu::Buffer> *constantsBuffer) {
    LoadStageShader(path, "PS_main", "ps_5_0", "PS", shader, constantsSize, constantsBuffer,
                    &gpu::Device::CreatePixelShader);
}

void CreateShaders() {
    if (!D3DDevice)
        return;
    const auto &h = dx11::Hooks;
    // Shared by the vertex shaders and refilled by each CreateVS, so a layout has to be created
    // before the next shader is loaded.
    std::vector<uint8_t> blob;

    // 1-2. The colour pipeline.
    const std::string colorVS = "shaders/PassThrough/PassThroughColor.vs";
    if (CreateVS(colorVS, "RenderSceneVS", ColorVertexShader, blob))
        CreateLayout(kColorLayout, blob, ColorInputLayout, colorVS);
    CreateConstantBuffer(64, ColorVSConstants);
    CreatePS("shaders/PassThrough/PassThroughColor.ps", "RenderScenePS", ColorPixelShader);
    CreateConstantBuffer(4, ColorPSConstants);

    // 3-4. The terrain's vertex shaders; the slope shader's inputs give the texture layout.
    CreateVS("shaders/Terrain/Terrain.vs", "VS_main", TerrainVertexShader, blob);
    const std::string slopeVS = "shaders/Terrain/TerrainSlope.vs";
    // The terrain constants and both terrain hooks depend on the slope shader; if it fails they
    // are left out, while the steps below still run.
    if (CreateVS(slopeVS, "VS_main", TerrainSlopeVertexShader, blob)) {
        CreateLayout(kTextureLayout, blob, TextureInputLayout, slopeVS);
        CreateConstantBuffer(204, TerrainConstants);
        dx11::RunShaderCreator("CreateTerrainShaders", CreateTerrainShadersFalse);
        dx11::RunShaderCreator("InitTerrainBuffers", h.InitTerrainBuffers);
    }

    // 5. The texture pipeline. Without the terrain shader its layout comes from the texture
    // pass-through shader, which has the same inputs.
    CreatePS("shaders/PassThrough/PassThroughTexture.ps", "PS_main", TexturePixelShader);
    const std::string textureVS = "shaders/PassThrough/PassThroughTexture.vs";
    // The shader is created first and the layout tested afterwards, so the shader loads even when
    // the terrain step has already supplied the layout.
    if (CreateVS(textureVS, "VS_main", TextureVertexShader, blob) && !TextureInputLayout)
        CreateLayout(kTextureLayout, blob, TextureInputLayout, textureVS);
    CreateConstantBuffer(4, TexturePSConstants);
    CreateConstantBuffer(128, TextureVSConstants);

    // 6.
    CreatePS("shaders/Misc/Telestrate.ps", "PS_main", TelestratePixelShader);
    CreateConstantBuffer(24, TelestrateConstants);

    // 7. The drawing units' creators.
    dx11::RunShaderCreator("CreateLineShaders", h.CreateLineShaders);
    dx11::RunShaderCreator("CreateAtmosphereShader", h.CreateAtmosphereShader);
    dx11::RunShaderCreator("CreateFontShaders", h.CreateFontShaders);
    dx11::RunShaderCreator("CreateRasterShaders", h.CreateRasterShaders);
    dx11::RunShaderCreator("CreateBasicLineShaders", h.CreateBasicLineShaders);
    dx11::RunShaderCreator("LoadNEXRADShaders", h.LoadNEXRADShaders);
    dx11::RunShaderCreator("LoadNEXRADLevel2Shaders", h.LoadNEXRADLevel2Shaders);
    dx11::RunShaderCreator("CreateSpriteShaders", h.CreateSpriteShaders);

    // 8.
    LoadContourShaders();
}

// Runs the hooks and the contour shaders again. The shaders that CreateShaders loads itself, such
// as the colour and texture pipelines, stay as they are. A new object in a known variable is
// noticed by the setters and bound at its next use.
void RecompileShaders() {
    if (!D3DDevice)
        return;
    const auto &h = dx11::Hooks;
    dx11::RunShaderCreator("CreateFontShaders", h.CreateFontShaders);
    dx11::RunShaderCreator("CreateRasterShaders", h.CreateRasterShaders);
    dx11::RunShaderCreator("CreateAtmosphereShader", h.CreateAtmosphereShader);
    dx11::RunShaderCreator("CreateBasicLineShaders", h.CreateBasicLineShaders);
    LoadContourShaders();
    dx11::RunShaderCreator("CreateSpriteShaders", h.CreateSpriteShaders);
    dx11::RunShaderCreator("CreateLineShaders", h.CreateLineShaders);
    // The radar shaders too, so an edited radar shader takes effect without a restart.
    dx11::RunShaderCreator("LoadNEXRADShaders", h.LoadNEXRADShaders);
    dx11::RunShaderCreator("LoadNEXRADLevel2Shaders", h.LoadNEXRADLevel2Shaders);
    dx11::RunShaderCreator("CreateTerrainShaders", CreateTerrainShadersFalse);
}

namespace dx11 {

void ReleaseDevice() {
    // Cleared before anything is released, so code that checks the flag stops using the device
    // first.
    DeviceReady = false;
    if (D3DDeviceContext)
        D3DDeviceContext->ClearState();
    ClearStateCache();
    ContoursShader = {};
    ContourPassShader = {};
    {
        // The inner block gives the lock back as soon as the list is empty. Positions stored in
        // vertex buffers mean nothing after this, so those buffers must be initialised again
        // before they are drawn with a new device.
        std::lock_guard lock(GridIndexBuffersLock);
        GridIndexBuffers.clear();
    }
    // Released by pointer, so the global variables themselves are emptied and not copies of their
    // references.
    for (auto *layout : {&ColorInputLayout, &TextureInputLayout})
        layout->reset();
    for (auto *vs : {&ColorVertexShader, &TextureVertexShader, &TerrainVertexShader, &TerrainSlopeVertexShader})
        vs->reset();
    for (auto *ps : {&ColorPixelShader, &TexturePixelShader, &TelestratePixelShader})
        ps->reset();
    for (auto *b : {&ColorVSConstants, &ColorPSConstants, &TextureVSConstants, &TexturePSConstants,
                    &TelestrateConstants, &TerrainConstants})
        b->reset();
    for (auto *r : {&RasterizerCullBack, &RasterizerCullFront, &RasterizerCullNone})
        r->reset();
    for (auto *b : {&BlendStateAlpha, &BlendStateAdditive, &BlendStateModulate})
        b->reset();
    for (auto *s : {&SamplerLinearWrap, &SamplerPointClamp, &SamplerLinearClamp, &SamplerLinearClampUWrapV})
        s->reset();
    FrameTimers = TZRK4PerformanceTimers{};
    // The back buffer's view goes before the swap chain it belongs to, and the context and device
    // go last, after the objects made from them.
    BackBufferRTV.reset();
    DXGIOutput.reset();
    DXGISwapChain2.reset();
    DXGISwapChain.reset();
    D3DDeviceContext.reset();
    D3DDevice.reset();
}

} // namespace dx11
