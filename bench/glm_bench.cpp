// A day of lightning: 24 hourly files of 20 000 flashes each binned into minutes (the loader's work
// after every download), the sprite list of the 25 visible minutes built from the bins, and that
// list uploaded into the immutable sprite buffer on the headless device.
#include "core/globals.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "imagery/glm_products.h"
#include "render/render.h"
#include "render/render_sprite.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kHours = 24, kFlashesPerHour = 20000;
const TDateTime kDayStart = core::EncodeDateTime(2024, 5, 1, 0);

// Fills the file list with a day of flashes spread over the CONUS box and each hour.
void FillDay() {
    std::unique_lock lock(GLMDataLock);
    GLMDataFiles = std::make_unique<TGLMDataFileList>();
    for (int h = 0; h < kHours; ++h) {
        auto entry = std::make_unique<TGLMDataFile>();
        entry->fileTime = kDayStart + h / 24.0;
        entry->name = "F_2024_05_01_" + std::string(h < 10 ? "0" : "") + std::to_string(h);
        entry->data.resize(size_t(kFlashesPerHour) * 16);
        for (int i = 0; i < kFlashesPerHour; ++i) {
            TGLMFlashRecord r{25.0f + (i % 997) * 0.02f,
                              -125.0f + (i % 1009) * 0.058f,
                              uint16_t(i % 4000),
                              uint16_t(200 + i % 3000),
                              uint16_t(i),
                              uint16_t(i * 36000 / kFlashesPerHour)};
            std::memcpy(entry->data.data() + size_t(i) * 16, &r, 16);
        }
        entry->size = uint32_t(entry->data.size());
        UpdateGLMFileTimeRange(*entry);
        GLMDataFiles->Add(std::move(entry));
    }
}

void BinADay(benchmark::State &state) {
    FillDay();
    for (auto _ : state) {
        std::unique_lock lock(GLMDataLock);
        BuildGLMRenderBins();
        GLMRenderListPending = glmIdle; // nobody takes it: the next pass withdraws the offer
        benchmark::DoNotOptimize(GLMRenderLists[0].mBins.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kHours) * kFlashesPerHour);
}
BENCHMARK(BinADay)->Unit(benchmark::kMillisecond);

// The walk of the bins that a rebuild makes, at the end of the day with 25 minutes visible.
void BuildSprites(benchmark::State &state) {
    FillDay();
    {
        std::unique_lock lock(GLMDataLock);
        BuildGLMRenderBins();
    }
    const TGLMRenderList &list = GLMRenderLists[0];
    lightning::TGLMFrameInput in;
    in.mapTime = kDayStart + 1.0 - 1e-6;
    in.nowUTC = in.mapTime;
    in.minEnergyFilter = false;
    std::vector<TSpriteMinColorScaleProjVertex> flashes, highlights;
    std::string hover;
    size_t count = 0;
    for (auto _ : state) {
        flashes.clear();
        highlights.clear();
        lightning::TGLMFrameOutput out;
        out.flashes = &flashes;
        out.highlights = &highlights;
        out.hover = &hover;
        lightning::WalkGLMBins(list, in, out);
        count = flashes.size();
        benchmark::DoNotOptimize(flashes.data());
    }
    state.counters["sprites"] = double(count);
    state.SetItemsProcessed(state.iterations() * int64_t(count));
}
BENCHMARK(BuildSprites)->Unit(benchmark::kMicrosecond);

class TDevice {
public:
    TDevice() {
        root_ = fs::temp_directory_path() / "viz4_bench_glm";
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4");
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        DataFolder = (root_ / "VIZ4").string() + "/";
        dx11::ShaderRoot = root_.string();
        render::SetMainThread();
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        DX11Init(surface_.get());
    }
    bool Ready() const { return D3DDevice != nullptr; }

private:
    fs::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
};

void UploadSprites(benchmark::State &state) {
    static TDevice *device = new TDevice;
    if (!device->Ready()) {
        state.SkipWithError("no GL 4.5 device");
        return;
    }
    std::vector<TSpriteMinColorScaleProjVertex> sprites(size_t(state.range(0)));
    for (size_t i = 0; i < sprites.size(); ++i)
        sprites[i] = {{-120.0f + (i % 1000) * 0.05f, 25.0f + (i / 1000) * 0.05f}, 0.12f, 0xFFFFC040u};
    TDirect3DSpriteMin<TSpriteMinColorScaleProjVertex> batch;
    for (auto _ : state) {
        batch.CreateBuffer(sprites, int32_t(sprites.size()));
        D3DDeviceContext->Finish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(UploadSprites)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
