// Map labels per second: the CPU layout of a city label alone, and whole labels (glow pass and
// main pass) drawn through the map fonts on the headless device at 1920 x 1080.
#include "core/globals.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_font.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The device and the map fonts, made once.
class TFontDevice {
public:
    TFontDevice() {
        if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "viz4_font_bench";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        root_ = fs::temp_directory_path() / "viz4_bench_fonts";
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4");
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        DataFolder = (root_ / "VIZ4").string() + "/";
        dx11::ShaderRoot = root_.string();
        ConfigurationINI = std::make_unique<TMemIniFile>((root_ / "config.ini").string());
        render::SetMainThread();
        render::InstallFontHooks();
        dx11::Hooks.InitOverlayImagesAndFonts = render::CreateOverlayFonts;
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        DX11Init(surface_.get());
    }
    bool Ready() const { return D3DDevice != nullptr && CityFont && CityFont->Ready(); }

private:
    fs::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
};

// Kept to the end of the process: the device is not released from the exit handlers.
TFontDevice &Device() {
    static TFontDevice *device = new TFontDevice;
    return *device;
}

void BM_LayoutCityLabel(benchmark::State &state) {
    if (!Device().Ready()) {
        state.SkipWithError("no device or fonts");
        return;
    }
    TDirect3DFontBuffer buffer;
    for (auto _ : state) {
        CityFont->LayoutText(buffer, "Baton Rouge", 640, 360, 1, false, taCenter, 1920, 1080);
        benchmark::DoNotOptimize(buffer.VBData.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayoutCityLabel);

// 1000 labels a batch, finished on the GPU before the batch counts.
void BM_DrawLabels(benchmark::State &state) {
    if (!Device().Ready()) {
        state.SkipWithError("no device or fonts");
        return;
    }
    SetRenderTarget(&BackBufferRTV);
    D3DDeviceContext->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
    TDirect3DFont *font = state.range(0) == 0 ? CityFont : nullptr;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            DrawLabelText("Baton Rouge", font, taCenter, static_cast<float>(100 + (i * 37) % 1700),
                          static_cast<float>(50 + (i * 53) % 980), 1);
        D3DDeviceContext->Finish();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
// 0: the city font; 1: no font (the box font faded by the label's alpha, with its box).
BENCHMARK(BM_DrawLabels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the text annotation font costs to make: its glyph atlas, rasterised and blurred on the GPU.
void BM_CreateTextAnnotationFont(benchmark::State &state) {
    if (!Device().Ready()) {
        state.SkipWithError("no device or fonts");
        return;
    }
    for (auto _ : state) {
        render::CreateTextAnnotationFont();
        D3DDeviceContext->Finish();
    }
    if (TextAnnotationFont)
        state.counters["atlas_MB"] =
            static_cast<double>(TextAnnotationFont->AtlasWidth()) * TextAnnotationFont->AtlasHeight() * 4 / 1048576.0;
}
BENCHMARK(BM_CreateTextAnnotationFont)->Unit(benchmark::kMillisecond);

// What one overlay font costs at start and after it: its glyphs rasterised on a worker (the start
// rasterises all but the Latin-1 ones, processor time of that thread), their texture and glow on the
// device (processor time of the whole process, the software device's threads included, the device
// finished); then the Latin-1 glyphs' part, rasterised and drawn once the start is over (processor
// time of the process).
void BM_OverlayFontAtStart(benchmark::State &state) {
    if (!Device().Ready()) {
        state.SkipWithError("no device or fonts");
        return;
    }
    const auto thread = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    const auto process = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    const render::TMapFontEntry &e = render::MapFonts()[size_t(state.range(0))];
    double raster = 0, upload = 0, later = 0;
    double atlas = 0;
    for (auto _ : state) {
        double t = thread();
        TDirect3DFont *font = nullptr;
        {
            TRasteriseOnlyScope rasteriseOnly;
            font =
                e.constructionSection
                    ? new TDirect3DFont(ConfigurationINI.get(), e.constructionSection, e.family, e.size, e.strokeWidth,
                                        e.cornerStyle, e.glowPasses, e.bold, false)
                    : new TDirect3DFont(e.family, e.size, e.strokeWidth, e.bold ? 1 : 0, e.glowPasses, e.cornerStyle);
        }
        raster += thread() - t;
        t = process();
        font->FinishCharMap();
        D3DDeviceContext->Finish();
        upload += process() - t;
        // Without the pool's task: the Latin-1 glyphs are rasterised here, then drawn.
        t = process();
        font->FinishLatin1Glyphs();
        D3DDeviceContext->Finish();
        later += process() - t;
        atlas = static_cast<double>(font->AtlasWidth()) * font->AtlasHeight() * 4 / 1048576.0;
        delete font;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_raster_cpu_ms"] = raster / n;
    state.counters["start_device_cpu_ms"] = upload / n;
    state.counters["later_cpu_ms"] = later / n;
    state.counters["atlas_MB"] = atlas;
    state.SetLabel(e.label);
}
// The eight overlay fonts of the start (the text annotation font is made with the first annotation).
BENCHMARK(BM_OverlayFontAtStart)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
