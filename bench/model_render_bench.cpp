// Frames per second with the forecast-model layers over the globe at 1920 x 1080 on the headless
// device: the fill, the fill over the second fill, and the contour lines (the half-size contour
// source pass and the line pass), on the GFS 0.25 degree grid (1440 x 721) of the shipped model
// definition with smooth synthetic fields; and the globe alone for comparison. Each frame is
// finished on the GPU before it counts.
#include "../tests/radar_display/radar_sweep_scene.h"

#include "core/globals.h"
#include "hazards/vector_display.h"
#include "models/model_pro_products.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_raster_shaders.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

namespace fs = std::filesystem;

namespace {

uint32_t Now = 100000;

// A smooth field over the grid (row 0 south): base + amplitude * a pattern of latitude and longitude.
TModelGrids Field(int nx, int ny, double base, double amplitude, double phase) {
    std::vector<float> g(size_t(nx) * size_t(ny));
    constexpr double d2r = std::numbers::pi / 180;
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) {
            const double lat = -90 + 180.0 * r / (ny - 1), lon = 360.0 * c / nx;
            g[size_t(r) * size_t(nx) + size_t(c)] = static_cast<float>(
                base + amplitude * std::cos(lat * d2r) * std::sin(3 * lon * d2r + phase) * std::cos(2 * lat * d2r));
        }
    return {g};
}

class TModelFrames {
public:
    TModelFrames() {
        root_ = fs::temp_directory_path() / "viz4_bench_model";
        radar_scene::PrepareBenchRenderer(root_, VIZ4_SOURCE_DIR, [] { return Now; });
        fs::create_directories(root_ / "VIZ4" / "ModelConfigs");
        fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "ModelConfigs" / "GFS.config",
                      root_ / "VIZ4" / "ModelConfigs" / "GFS.config");
        LoadModelConfigurations(true);
        SizeModelDataFrames();
        render::Hooks.RenderContourSource = render::RenderContourSource;
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        hazards::InstallHazardLayers();
        models::InstallModelLayers();
        Settings.modelFillLegend = false;
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        InitializeRenderer(surface_.get());
        radar_scene::AimCamera(-97, 38, 163.7);
        StartupFrameCount = 3;
        if (!D3DDevice)
            return;

        int nx = 0, ny = 0;
        {
            std::shared_lock lock(ModelConfigurationsLock);
            if (ModelConfigurations.size() < 2)
                return;
            const TModelConfiguration &gfs = ModelConfigurations[0];
            nx = gfs.Dims[0];
            ny = gfs.Dims[1];
            for (size_t p = 0; p < gfs.Products.size(); ++p) {
                const std::string &caption = gfs.Products[p].Caption;
                int &target = caption == "2m Temperature" ? fill_
                              : caption == "10m Wind"     ? fill2_
                              : caption == "500mb Height" ? contour_
                                                          : unused_;
                if (target < 0)
                    target = static_cast<int>(p);
            }
        }
        if (nx <= 0 || fill_ < 0 || fill2_ < 0 || contour_ < 0)
            return;
        const TDateTime cycle = core::EncodeDateTime(2024, 5, 1, 12);
        Publish(ModelSlotFill, fill_, Field(nx, ny, 50, 60, 0), nx, ny, cycle);
        // The second fill is the wind speed: its two components.
        TModelGrids wind = Field(nx, ny, 0, 20, 1);
        wind.push_back(Field(nx, ny, 5, 10, 2)[0]);
        Publish(ModelSlotFill2, fill2_, wind, nx, ny, cycle);
        Publish(ModelSlotContour, contour_, Field(nx, ny, 5600, 400, 0.5), nx, ny, cycle);
        SetModelRasterProjection(0);
        ProductsStatus.modelProIdx = 0;
        InitModelLoop(0, 0, cycle, cycle);
        ready_ = true;
    }
    bool Ready() const { return ready_; }

    void Show(bool fill, bool fill2, bool contour) {
        ProductsStatus.modelProProdIndices[ModelSlotFill] = fill ? fill_ : -1;
        ProductsStatus.modelProProdIndices[ModelSlotFill2] = fill2 ? fill2_ : -1;
        ProductsStatus.modelProProdIndices[ModelSlotContour] = contour ? contour_ : -1;
        ModelLoop.Reselect = true;
    }

    void Frame() {
        Now += 20;
        FrameTick = Now - 100000;
        RenderFrame();
        D3DDeviceContext->Finish();
    }

private:
    static void Publish(uint8_t slot, int product, const TModelGrids &grids, int nx, int ny, TDateTime cycle) {
        TModelDataLoadCommand c;
        c.TypeIdx = slot;
        c.ModelProduct = static_cast<uint16_t>(product);
        c.RunHour = cycle;
        {
            std::shared_lock lock(ModelConfigurationsLock);
            c.GRIBFields = ModelConfigurations[0].Products[size_t(product)].GRIBIdx;
        }
        BuildModelFillFrame(c, grids, nx, ny);
    }

    fs::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
    int fill_ = -1, fill2_ = -1, contour_ = -1, unused_ = -1;
    bool ready_ = false;
};

// Kept to the end of the process: the device is not released from the exit handlers.
TModelFrames &Frames() {
    static TModelFrames *frames = new TModelFrames;
    return *frames;
}

void Run(benchmark::State &state, bool fill, bool fill2, bool contour) {
    TModelFrames &f = Frames();
    if (!f.Ready()) {
        state.SkipWithError("no device or no GFS model definition");
        return;
    }
    f.Show(fill, fill2, contour);
    f.Frame(); // palettes and contour targets on the first frame
    for (auto _ : state)
        f.Frame();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GlobeOnly(benchmark::State &state) {
    Run(state, false, false, false);
}
void BM_Fill(benchmark::State &state) {
    Run(state, true, false, false);
}
void BM_FillOverFill2(benchmark::State &state) {
    Run(state, true, true, false);
}
void BM_Contours(benchmark::State &state) {
    Run(state, false, false, true);
}
void BM_FillFill2AndContours(benchmark::State &state) {
    Run(state, true, true, true);
}

} // namespace

BENCHMARK(BM_GlobeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillOverFill2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Contours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillFill2AndContours)->Unit(benchmark::kMillisecond)->UseRealTime();
