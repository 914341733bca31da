// 100 000 sprites a frame on the headless device at 1920 x 1080: batched, uploaded and drawn
// (screen and world sprites; a batch freed after each frame as before, and one cleared, keeping its
// buffers, as the program's per-frame batches are), the immutable batch of a prebuilt array, and the
// batching alone. Beside the wall and main-thread times, raster_cpu_ms is the CPU time a frame of
// every other thread of the process: on a software rasterizer, the threads that fill the pixels.
#include "core/globals.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_sprite.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSprites = 100000;

class TSpriteDevice {
public:
    TSpriteDevice() {
        root_ = fs::temp_directory_path() / "viz4_bench_sprites";
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4");
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        DataFolder = (root_ / "VIZ4").string() + "/";
        dx11::ShaderRoot = root_.string();
        render::SetMainThread();
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        DX11Init(surface_.get());
        if (!D3DDevice)
            return;
        CreateSpriteShaders();
        std::vector<uint8_t> texels(24 * 24 * 4, 255);
        CreateTextureFromPixels(&texture, texels.data(), 24, 24, 4);
        // Over the world sprites' area (longitude -120 to -70, latitude 25 to 50), which then fills
        // the view as the screen sprites do; without a camera position every world sprite projects
        // to no point and nothing of them is drawn.
        InitCamera(MapCamera);
        CurrentCameraPoint.XRot = LonToCameraXRot(-95);
        CurrentCameraPoint.YRot = LatToCameraYRot(37.5);
        CurrentCameraPoint.Tilt = 0;
        CurrentCameraPoint.Swivel = 0;
        CurrentCameraPoint.ZPos = 170;
        ResetProjectionOnResize(MapCamera);
        RebuildCamera(MapCamera);
    }
    bool Ready() const { return D3DDevice != nullptr && texture.Ready() && SpriteScreenShader.VS; }
    void Finish() { D3DDeviceContext->Finish(); }

    TDirect3DManagedTexture texture;

private:
    fs::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
};

TSpriteDevice &Device() {
    static TSpriteDevice *device = new TSpriteDevice;
    return *device;
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU time of the process less that of the calling thread, from construction to Report.
class TOtherThreadsCpu {
public:
    TOtherThreadsCpu() : start_(Others()) {}
    void Report(benchmark::State &state) const {
        state.counters["raster_cpu_ms"] = benchmark::Counter((Others() - start_) * 1e3 / double(state.iterations()));
    }

private:
    static double Others() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
    double start_;
};

void Batch(TDirect3DSprite &batch, const TDirect3DManagedTexture &texture, bool world) {
    for (int i = 0; i < kSprites; ++i) {
        const float a = static_cast<float>(i % 1000), b = static_cast<float>(i / 1000);
        const float x = world ? -120.0f + a * 0.05f : a * 1.9f;
        const float y = world ? 25.0f + b * 0.25f : b * 10.0f;
        batch.BatchSprite(&texture, nullptr, x, y, 0xC0FFFFFFu, nullptr, 0.5f);
    }
}

// Arg 0: screen sprites; 1: world sprites placed by the shader from longitude/latitude. keep: the
// batch cleared after each frame, keeping its buffers, instead of freed.
void SpriteFrames(benchmark::State &state, bool keep) {
    TSpriteDevice &d = Device();
    if (!d.Ready()) {
        state.SkipWithError("no device");
        return;
    }
    const bool world = state.range(0) != 0;
    TDirect3DSprite batch;
    const TOtherThreadsCpu others;
    for (auto _ : state) {
        Batch(batch, d.texture, world);
        RenderSpriteBatch(batch, &d.texture, !world, world);
        if (keep)
            batch.Clear();
        else
            batch.Free();
        d.Finish();
    }
    others.Report(state);
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void BM_SpritesFrame(benchmark::State &state) {
    SpriteFrames(state, false);
}
BENCHMARK(BM_SpritesFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same frames with the batch's buffers kept and written again, as the program's per-frame batches do.
void BM_SpritesFrameKeptBuffers(benchmark::State &state) {
    SpriteFrames(state, true);
}
BENCHMARK(BM_SpritesFrameKeptBuffers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A prebuilt array uploaded once, drawn every frame.
void BM_ImmutableBatchDraw(benchmark::State &state) {
    TSpriteDevice &d = Device();
    if (!d.Ready()) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<TSpriteVertex> records(kSprites);
    for (int i = 0; i < kSprites; ++i)
        records[size_t(i)] = {
            float(i % 1000) * 1.9f, float(i / 1000) * 10.0f, PackSpritePair(24, 24), 0, 0xC0FFFFFFu, 0.5f};
    TDirect3DSpriteMin<TSpriteVertex> batch;
    batch.CreateBuffer(records, kSprites);
    const TOtherThreadsCpu others;
    for (auto _ : state) {
        SetupSpriteScreenShader(&d.texture, false, false);
        batch.Draw();
        d.Finish();
    }
    others.Report(state);
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_ImmutableBatchDraw)->Unit(benchmark::kMillisecond);

void BM_BatchingOnly(benchmark::State &state) {
    TDirect3DManagedTexture texture;
    texture.Width = texture.Height = 24;
    TDirect3DSprite batch;
    for (auto _ : state) {
        Batch(batch, texture, false);
        benchmark::DoNotOptimize(batch.spriteVertices.data());
        batch.Free();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_BatchingOnly)->Unit(benchmark::kMillisecond);

} // namespace
