// Placefile benchmarks: parsing a generated 100,000-line placefile, and drawing a layer of 10,000
// icons (projection, transforms, one sprite batch) on the headless device.
#include "core/globals.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "gis/placefiles/placefile.h"
#include "render/render.h"
#include "render/render_sprite.h"

#include <QColor>
#include <QImage>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The static initialiser runs on the first call only: it empties the folder once, and files
// written later stay for the rest of the process. The sheet of 128 x 128 pixels holds 4 x 4 = 16
// icons of 32 x 32.
fs::path BenchFolder() {
    static const fs::path root = [] {
        fs::path r = fs::temp_directory_path() / "viz4_bench_placefiles";
        fs::remove_all(r);
        fs::create_directories(r / "VIZ4");
        QImage sheet(128, 128, QImage::Format_RGB32);
        sheet.fill(QColor(255, 0, 255));
        sheet.save(QString::fromStdString((r / "sheet.png").string()), "PNG");
        return r;
    }();
    return root;
}

// Lines of every common kind: texts, icons, places, line and polygon blocks.
fs::path WritePlacefile(int lines, int icons) {
    // Both counts are in the name, so the two benchmarks do not overwrite each other's file.
    const fs::path path = BenchFolder() / ("bench" + std::to_string(lines) + "_" + std::to_string(icons) + ".txt");
    std::ofstream out(path, std::ios::binary);
    out << "Title: Bench\nRefresh: 1\nFont: 1, 12, 1, \"DejaVu Sans\"\nIconFile: 1, 32, 32, 16, 16, \""
        << (BenchFolder() / "sheet.png").string() << "\"\n";
    // The four heading lines just written count towards the total.
    int written = 4;
    // Rows of 100 icons, 0.1 degree apart, using icon numbers 1 to 16 in turn. Icon 250 lies at
    // 35, -99.8 with number 11.
    for (int i = 0; i < icons; ++i, ++written)
        out << "Icon: " << 30 + (i % 100) * 0.1 << ", " << -100 + (i / 100) * 0.1 << ", 0, 1, " << 1 + i % 16
            << ", \"Icon " << i << "\"\n";
    // Blocks are written whole, so the total can pass `lines` by up to five. One round of the four
    // kinds is 1 + 2 + 4 + 6 = 13 lines; for 100,000 the remaining 99,996 are exactly 7692 rounds.
    for (int i = 0; written < lines; ++i) {
        const double lat = 30 + (i % 200) * 0.05, lon = -100 + (i / 200 % 200) * 0.05;
        switch (i % 4) {
        case 0:
            // The doubled backslash puts a literal \n into the hover text, so this stays one line
            // of the file.
            out << "Text: " << lat << ", " << lon << ", 1, \"Label " << i << "\", \"Hover\\nline\"\n";
            written += 1;
            break;
        case 1:
            out << "Color: " << i % 256 << " 100 50\nPlace: " << lat << ", " << lon << ", P" << i << "\n";
            written += 2;
            break;
        case 2:
            out << "Line: 2, 0, \"L\"\n" << lat << ", " << lon << "\n" << lat + 0.1 << ", " << lon << "\nEnd:\n";
            written += 4;
            break;
        // The last vertex repeats the first and closes the ring.
        default:
            out << "Polygon:\n"
                << lat << ", " << lon << "\n"
                << lat << ", " << lon + 0.1 << "\n"
                << lat + 0.1 << ", " << lon << "\n"
                << lat << ", " << lon << "\nEnd:\n";
            written += 6;
            break;
        }
    }
    return path;
}

void BM_ParsePlacefile100kLines(benchmark::State &state) {
    const fs::path path = WritePlacefile(100000, 0);
    for (auto _ : state) {
        // A new layer for each pass, so no commands carry over from the pass before; its
        // construction is timed too.
        TMapPlacefileLayer layer(path.string());
        layer.Parse(path.string());
        benchmark::DoNotOptimize(layer.Commands.size());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ParsePlacefile100kLines)->Unit(benchmark::kMillisecond);

void BM_DrawPlacefile10kIcons(benchmark::State &state) {
    const fs::path root = BenchFolder();
    DataFolder = (root / "VIZ4").string() + "/";
    // The library may call this function several times to settle the iteration count, and without
    // skip_existing the second copy would fail on the files already there.
    fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root / "shaders",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    dx11::ShaderRoot = root.string();
    render::SetMainThread();
    // Static, so the surface outlives this call, as the global device does; later calls find the
    // device and skip its setup.
    static gpu::Ref<gpu::HeadlessSurface> surface = gpu::CreateHeadlessSurface(1920, 1080);
    DrawTargetSize = {1920, 1080};
    if (!D3DDevice) {
        DX11Init(surface.get());
        if (D3DDevice)
            CreateSpriteShaders();
    }
    if (!D3DDevice) {
        state.SkipWithError("no device");
        return;
    }
    InitCamera(MapCamera);
    ResetProjectionOnResize(MapCamera);
    RebuildCamera(MapCamera);
    // Four heading lines and 10,000 icons make 10,004, which leaves no room for the other kinds.
    const fs::path path = WritePlacefile(10004, 10000);
    TMapPlacefileLayer layer(path.string());
    layer.Parse(path.string());
    for (auto _ : state) {
        layer.DrawPlacefile(1000);
        D3DDeviceContext->Finish();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DrawPlacefile10kIcons)->Unit(benchmark::kMillisecond);

} // namespace
