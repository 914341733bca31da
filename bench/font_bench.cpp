// Map labels per second: the CPU layout of a city label alone, and whole labels (glow pass and
// main pass) drawn through the map fonts on the headless device at 1920 x 1080.
#include "core/globals.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_font.h"

#include <QApplication>

#include <benchmark/benchmark.h>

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

} // namespace
