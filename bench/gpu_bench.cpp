// Shader compiling (cold and from the compiled copies) and the frame time of a full-screen
// textured draw at 1920 x 1080 on the headless device.
#include "platform/gpu/gpu.h"
#include "platform/hlsl/shader_cache.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace gpu = platform::gpu;
namespace hlsl = platform::hlsl;

namespace {

// Times four stages of the shader path: compiling from source, loading compiled copies, creating
// shader objects and drawing with them. CopyShaders lists one entry for each entry point found,
// and the first three benchmarks run through that list in a temporary folder of their own, which
// they delete at the end. The cold and cached runs make the same LoadOrCompile call and differ
// only in whether the compiled copies were removed beforehand. The last two benchmarks create
// their own device and are skipped when that fails.
struct ShaderFile {
    fs::path path;
    std::string entry;
    hlsl::Stage stage;
};

// The program's shaders in a temporary copy (templates with "$" placeholders left out).
std::vector<ShaderFile> CopyShaders(const fs::path &to) {
    // The target folder is wiped, so callers must pass a scratch path. Without this, files left by
    // an interrupted run would make the copy fail, since it is not told to overwrite.
    fs::remove_all(to);
    fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", to, fs::copy_options::recursive);
    std::vector<ShaderFile> files;
    for (const auto &e : fs::recursive_directory_iterator(to)) {
        const std::string ext = e.path().extension().string();
        std::string text;
        // The order matters: directories drop out before any read, and the search for "$" needs
        // the text that the read has just filled in.
        if (!e.is_regular_file() || !hlsl::ReadShaderSource(e.path(), text) || text.find('$') != std::string::npos)
            continue;
        const char *vs[] = {"VS_main", "RenderSceneVS"};
        const char *ps[] = {"PS_main", "RenderScenePS"};
        const char *gs[] = {"GS_main", "GSScene"};
        // Files with another extension get a null list and are skipped below.
        const char *const *names = ext == ".vs" ? vs : ext == ".ps" ? ps : ext == ".gs" ? gs : nullptr;
        if (!names)
            continue;
        // Geometry can be the fallback because other extensions have already been dropped.
        const hlsl::Stage stage = ext == ".vs"   ? hlsl::Stage::Vertex
                                  : ext == ".ps" ? hlsl::Stage::Pixel
                                                 : hlsl::Stage::Geometry;
        // A file with both names yields two entries, and one with neither yields none. The added
        // "(" keeps a longer name such as VS_main2 from matching VS_main.
        for (int i = 0; i < 2; ++i)
            if (text.find(std::string(names[i]) + "(") != std::string::npos)
                files.push_back({e.path(), names[i], stage});
    }
    return files;
}

void BM_CompileAllShadersCold(benchmark::State &state) {
    const fs::path dir = fs::temp_directory_path() / "viz4_bench_shaders_cold";
    const auto files = CopyShaders(dir);
    for (auto _ : state) {
        state.PauseTiming();
        // Removing a file that does not exist is not an error for fs::remove, so this also works
        // when there is no copy yet or when two entries share a path.
        for (const auto &f : files)
            fs::remove(hlsl::CompiledCopyPath(f.path));
        state.ResumeTiming();
        for (const auto &f : files)
            benchmark::DoNotOptimize(hlsl::LoadOrCompile(f.path, f.entry, f.stage));
    }
    state.counters["shaders"] = static_cast<double>(files.size());
    fs::remove_all(dir);
}
BENCHMARK(BM_CompileAllShadersCold)->Unit(benchmark::kMillisecond);

void BM_LoadAllShadersFromCache(benchmark::State &state) {
    const fs::path dir = fs::temp_directory_path() / "viz4_bench_shaders_warm";
    const auto files = CopyShaders(dir);
    // This untimed pass writes the compiled copies that the timed loop then loads.
    for (const auto &f : files)
        hlsl::LoadOrCompile(f.path, f.entry, f.stage);
    for (auto _ : state)
        for (const auto &f : files)
            benchmark::DoNotOptimize(hlsl::LoadOrCompile(f.path, f.entry, f.stage));
    state.counters["shaders"] = static_cast<double>(files.size());
    fs::remove_all(dir);
}
BENCHMARK(BM_LoadAllShadersFromCache)->Unit(benchmark::kMillisecond);

// What a start does after reading the compiled copies: GLSL from SPIR-V, and the GL programs.
void BM_CreateAllShaderProgramsFromCache(benchmark::State &state) {
    gpu::Ref<gpu::Device> dev;
    gpu::Ref<gpu::DeviceContext> ctx;
    // The device is tried before the shaders are copied, so the early return leaves no folder
    // behind.
    if (gpu::Failed(gpu::CreateDevice(nullptr, 0, &dev, nullptr, &ctx))) {
        state.SkipWithError("no OpenGL 4.5 core context");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / "viz4_bench_shaders_programs";
    const auto files = CopyShaders(dir);
    // The blobs are held in memory, which keeps file reading out of the timed loop.
    std::vector<std::pair<hlsl::Stage, std::vector<uint8_t>>> blobs;
    for (const auto &f : files)
        blobs.emplace_back(f.stage, hlsl::LoadOrCompile(f.path, f.entry, f.stage).blob);
    for (auto _ : state) {
        // Each Ref lives only inside its branch, so no shader object is carried over to the next
        // blob.
        for (const auto &[stage, blob] : blobs) {
            if (stage == hlsl::Stage::Vertex) {
                gpu::Ref<gpu::VertexShader> s;
                dev->CreateVertexShader(blob.data(), blob.size(), &s);
            } else if (stage == hlsl::Stage::Pixel) {
                gpu::Ref<gpu::PixelShader> s;
                dev->CreatePixelShader(blob.data(), blob.size(), &s);
            } else {
                gpu::Ref<gpu::GeometryShader> s;
                dev->CreateGeometryShader(blob.data(), blob.size(), &s);
            }
        }
    }
    state.counters["shaders"] = static_cast<double>(files.size());
    fs::remove_all(dir);
}
BENCHMARK(BM_CreateAllShaderProgramsFromCache)->Unit(benchmark::kMillisecond);

// One frame: clear, a textured full-screen quad with alpha blending, then wait for the GPU.
void BM_FullScreenDraw1920x1080(benchmark::State &state) {
    gpu::Ref<gpu::Device> dev;
    gpu::Ref<gpu::DeviceContext> ctx;
    if (gpu::Failed(gpu::CreateDevice(nullptr, 0, &dev, nullptr, &ctx))) {
        state.SkipWithError("no OpenGL 4.5 core context");
        return;
    }
    gpu::Texture2DDesc td;
    td.Width = 1920;
    td.Height = 1080;
    td.Format = gpu::Format::R8G8B8A8_UNORM;
    // The texture is drawn into through rtv, so the benchmark needs no window.
    td.BindFlags = gpu::BindFlag::RENDER_TARGET | gpu::BindFlag::SHADER_RESOURCE;
    gpu::Ref<gpu::Texture2D> target;
    gpu::Ref<gpu::RenderTargetView> rtv;
    dev->CreateTexture2D(&td, nullptr, &target);
    dev->CreateRenderTargetView(target, nullptr, &rtv);

    const fs::path src = fs::path(VIZ4_SOURCE_DIR) / "shaders" / "PassThrough";
    std::string vsText, psText, errors;
    hlsl::ReadShaderSource(src / "PassThroughTexture.vs", vsText);
    hlsl::ReadShaderSource(src / "PassThroughTexture.ps", psText);
    std::vector<uint8_t> vsBlob, psBlob;
    hlsl::CompileToBlob(vsText, "VS_main", hlsl::Stage::Vertex, vsBlob, errors);
    hlsl::CompileToBlob(psText, "PS_main", hlsl::Stage::Pixel, psBlob, errors);
    gpu::Ref<gpu::VertexShader> vs;
    gpu::Ref<gpu::PixelShader> ps;
    dev->CreateVertexShader(vsBlob.data(), vsBlob.size(), &vs);
    dev->CreatePixelShader(psBlob.data(), psBlob.size(), &ps);
    // These offsets must match struct V: the position takes bytes 0 to 11, and the appended
    // texture coordinate starts at 12, for a stride of 20.
    const gpu::InputElementDesc el[] = {{"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0},
                                        {"TEXCOORD", 0, gpu::Format::R32G32_FLOAT, 0, gpu::kAppendAlignedElement}};
    gpu::Ref<gpu::InputLayout> layout;
    // The layout is created from the vertex shader's blob, so that shader must be compiled first.
    dev->CreateInputLayout(el, 2, vsBlob.data(), vsBlob.size(), &layout);
    // The read and compile results are not tested one by one. The run stops here if any of the
    // three objects is null, and the message joins the compile errors with the device's last
    // error.
    if (!vs || !ps || !layout) {
        state.SkipWithError(("shaders: " + errors + dev->LastErrorText()).c_str());
        return;
    }

    // A 1024 x 1024 texture of a colour ramp, linearly filtered over the screen.
    std::vector<uint8_t> texels(1024 * 1024 * 4);
    // i counts bytes, so i / 4 is the texel number. Texel 525288 is column 1000 of row 512, which
    // gives red 1000 / 4 = 250 and green 512 / 4 = 128; dividing by 4 fits 0 to 1023 into a byte.
    for (size_t i = 0; i < texels.size(); i += 4) {
        texels[i] = static_cast<uint8_t>(i / 4 % 1024 / 4);
        texels[i + 1] = static_cast<uint8_t>(i / 4 / 1024 / 4);
        texels[i + 2] = 128;
        texels[i + 3] = 200;
    }
    gpu::Texture2DDesc sd;
    sd.Width = sd.Height = 1024;
    sd.Format = gpu::Format::R8G8B8A8_UNORM;
    sd.Usage = gpu::Usage::IMMUTABLE;
    sd.BindFlags = gpu::BindFlag::SHADER_RESOURCE;
    // An immutable texture must get its data at creation. The row pitch is 1024 texels of 4 bytes,
    // or 4096.
    gpu::SubresourceData init{texels.data(), 4096, 0};
    gpu::Ref<gpu::Texture2D> tex;
    gpu::Ref<gpu::ShaderResourceView> srv;
    dev->CreateTexture2D(&sd, &init, &tex);
    dev->CreateShaderResourceView(tex, nullptr, &srv);

    // The corners are in strip order: top left, top right, bottom left, bottom right. The two
    // triangles share the middle pair and cover clip space from -1 to 1, with v = 0 at the top.
    struct V {
        float x, y, z, u, v;
    } quad[] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
    gpu::BufferDesc bd;
    bd.ByteWidth = sizeof quad;
    bd.Usage = gpu::Usage::IMMUTABLE;
    bd.BindFlags = gpu::BindFlag::VERTEX_BUFFER;
    gpu::SubresourceData vinit{quad, 0, 0};
    gpu::Ref<gpu::Buffer> vb;
    dev->CreateBuffer(&bd, &vinit, &vb);
    // Two identity matrices, which read the same by rows or by columns. They fill the first 32
    // floats, exactly the 128 bytes uploaded below.
    const float constants[36] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The descriptor is reused, so the immutable usage carries over from the vertex buffer. The
    // next buffer in turn keeps the constant buffer flag and changes only the size.
    bd.ByteWidth = 128;
    bd.BindFlags = gpu::BindFlag::CONSTANT_BUFFER;
    gpu::SubresourceData cinit{constants, 0, 0};
    gpu::Ref<gpu::Buffer> vsConstants;
    dev->CreateBuffer(&bd, &cinit, &vsConstants);
    // Only the first float carries a value; the other three fill the buffer up to 16 bytes, since
    // constant buffer sizes go in steps of 16.
    const float alpha[4] = {0.8f, 0, 0, 0};
    bd.ByteWidth = 16;
    gpu::SubresourceData ainit{alpha, 0, 0};
    gpu::Ref<gpu::Buffer> psConstants;
    dev->CreateBuffer(&bd, &ainit, &psConstants);
    gpu::BlendDesc blend;
    // Source alpha weighs the new colour against the old one. At alpha 0.8, a source of 0.5 over
    // 0.1 gives 0.5 * 0.8 + 0.1 * 0.2 = 0.42.
    blend.RenderTarget[0].BlendEnable = true;
    blend.RenderTarget[0].SrcBlend = gpu::Blend::SRC_ALPHA;
    blend.RenderTarget[0].DestBlend = gpu::Blend::INV_SRC_ALPHA;
    gpu::Ref<gpu::BlendState> blendState;
    dev->CreateBlendState(&blend, &blendState);
    gpu::RasterizerDesc rd;
    // With culling off, the quad is drawn whatever its winding.
    rd.CullMode = gpu::CullMode::NONE;
    gpu::Ref<gpu::RasterizerState> raster;
    dev->CreateRasterizerState(&rd, &raster);

    const uint32_t stride = sizeof(V), offset = 0;
    const gpu::Viewport vp{0, 0, 1920, 1080, 0, 1};
    const float clear[4] = {0.1f, 0.1f, 0.2f, 1};
    for (auto _ : state) {
        // The whole state is bound again in each iteration, so the frame time includes the cost of
        // binding. The target is cleared before the draw so that blending starts from the same
        // background each time.
        ctx->OMSetRenderTargets(1, &rtv, nullptr);
        ctx->RSSetViewports(1, &vp);
        ctx->ClearRenderTargetView(rtv, clear);
        ctx->OMSetBlendState(blendState, nullptr, 0xFFFFFFFFu);
        ctx->RSSetState(raster);
        ctx->IASetInputLayout(layout);
        ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
        ctx->IASetPrimitiveTopology(gpu::PrimitiveTopology::TRIANGLESTRIP);
        ctx->VSSetShader(vs);
        ctx->VSSetConstantBuffers(0, 1, &vsConstants);
        ctx->PSSetShader(ps);
        ctx->PSSetConstantBuffers(0, 1, &psConstants);
        ctx->PSSetShaderResources(0, 1, &srv);
        ctx->Draw(4, 0);
        // Without this wait the loop would time only the issuing of commands, not the drawing.
        ctx->Finish();
    }
    // A rate counter is divided by the elapsed time: 600 iterations in 2 seconds show as 300.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Unbinds everything from the context before the local references go out of scope.
    ctx->ClearState();
}
// Wall time is used because waiting for the GPU may take little CPU time, which would make the
// frame rate look too high.
BENCHMARK(BM_FullScreenDraw1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
