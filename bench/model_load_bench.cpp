// Model product loads on the real GFS 2.5 degree file (144 x 73 points): one forecast hour of the
// 2 m temperature fill (decoded by the built decoder, its value texture made on the headless device)
// and of the 10 m wind vector frame (U and V of one message, packed into vector cells); the frame
// builds alone on decoded grids; and ecCodes' grib_get_data printing the same two messages.
#include "core/globals.h"
#include "core/globals_process.h"
#include "core/settings.h"
#include "models/model_pro_products.h"
#include "platform/os/process.h"
#include "render/render_dx11.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Fixture() {
    return std::string(VIZ4_FIXTURES) + "/grib2/pygrib/gfs.t12z.pgrbf120.2p5deg.grib2";
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A data folder with a one-model table (the 2.5 degree grid as "GFS"), the built decoder, the field
// files of the two products for hour 0 and a headless device for the textures.
class TModelLoads {
public:
    TModelLoads() {
        root_ = fs::temp_directory_path() / ("viz4_bench_models_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4/Model");
        fs::create_directories(root_ / "VIZ4/ModelConfigs");
        DataFolder = (root_ / "VIZ4").string() + "/";
        DegribPath = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools/degrib").string();
        std::ofstream(root_ / "VIZ4/ModelConfigs/BENCH.config")
            << "Caption: Bench\nForecastTiming: 0,3\nCycleTiming: 0,6,0\nProjectionFile: GFS\nDimensions: 144,73\n"
               "DownloadURL: https://nomads.ncep.noaa.gov/x.fFFF\nInventoryExt: .idx\nParameters:\n"
               "1,0,0,F,2m Temperature,M_2MTGLOBAL,:TMP:2 m above ground:\n"
               "1,1,0,kt,10m Wind,surfacewind,:UGRD:10 m above ground:;:VGRD:10 m above ground:\n";
        models::SetModelConfigurationsLoadedHook(SizeModelDataFrames);
        LoadModelConfigurations(true);
        surface_ = gpu::CreateHeadlessSurface(64, 64);
        DX11Init(surface_.get());

        // Each field's bytes as an inventory range gives them: its message up to the next one.
        std::string inventory;
        RunProcessCaptureOutput(DegribCommandLine({Fixture(), "-I"}), "", inventory);
        const std::string grib = ReadAll(Fixture());
        auto message = [&](const std::string &field, std::string &path) {
            std::istringstream lines(inventory);
            std::string line;
            int64_t start = -1;
            while (std::getline(lines, line)) {
                const TExplodeArray items = Explode(", ", line);
                if (items.size() < 9 || items[1].find_first_not_of("0123456789") != std::string::npos)
                    continue;
                const int64_t offset = std::stoll(items[1]);
                if (start >= 0 && offset != start) {
                    std::ofstream(path, std::ios::binary) << grib.substr(size_t(start), size_t(offset - start));
                    return;
                }
                if (start < 0 && line.find(field) != std::string::npos)
                    start = offset;
            }
        };
        Fill = Command(ModelSlotFill, 0, ":TMP:2 m above ground:");
        Vector = Command(ModelSlotVector, 1, ":UGRD:10 m above ground:;:VGRD:10 m above ground:");
        std::string path = Fill.GetFileName(0, true, true);
        message("TMP:2 m above ground", path);
        path = Vector.GetFileName(1, true, true);
        message("VGRD:10 m above ground", path);
        std::ofstream(Vector.GetFileName(0, true, true), std::ios::binary) << "G"; // shares the next one's message
        FillMessage = Fill.GetFileName(0, true, true);
        WindMessage = Vector.GetFileName(1, true, true);
    }
    ~TModelLoads() { fs::remove_all(root_); }

    bool Ready() const { return D3DDevice != nullptr && fs::file_size(FillMessage) > 1000; }

    static TModelDataLoadCommand Command(uint8_t slot, uint16_t product, const std::string &fields) {
        TModelDataLoadCommand c;
        c.TypeIdx = slot;
        c.ModelProduct = product;
        c.GRIBFields = fields;
        c.RunHour = core::EncodeDateTime(2024, 5, 1, 12);
        return c;
    }
    static void Load(const TModelDataLoadCommand &c) {
        TModelDataProductLoader loader;
        loader.IngestPrIdx = c.TypeIdx;
        loader.IngestCommand = c;
        loader.Load();
        std::lock_guard lock(ModelStatusTextLock);
        ModelStatusText.clear();
    }

    TModelDataLoadCommand Fill, Vector;
    std::string FillMessage, WindMessage;

private:
    fs::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
};

// Kept to the end of the process: the device is not released from the exit handlers.
TModelLoads &Loads() {
    static TModelLoads *loads = new TModelLoads;
    return *loads;
}

void FillFrameFromGrib(benchmark::State &state) {
    TModelLoads &l = Loads();
    if (!l.Ready()) {
        state.SkipWithError("no headless device or no decoder");
        return;
    }
    for (auto _ : state) {
        TModelLoads::Load(l.Fill);
        D3DDeviceContext->Finish();
    }
    state.SetItemsProcessed(state.iterations() * 144 * 73);
}
BENCHMARK(FillFrameFromGrib)->Unit(benchmark::kMillisecond);

void VectorFrameFromGrib(benchmark::State &state) {
    TModelLoads &l = Loads();
    if (!l.Ready()) {
        state.SkipWithError("no headless device or no decoder");
        return;
    }
    for (auto _ : state)
        TModelLoads::Load(l.Vector);
    state.SetItemsProcessed(state.iterations() * 144 * 73);
}
BENCHMARK(VectorFrameFromGrib)->Unit(benchmark::kMillisecond);

// The frame builds alone, on grids already decoded.
void FrameBuildsFromGrids(benchmark::State &state) {
    TModelLoads &l = Loads();
    if (!l.Ready()) {
        state.SkipWithError("no headless device or no decoder");
        return;
    }
    const TModelGrids grids(2, std::vector<float>(144 * 73, 7.5f));
    for (auto _ : state) {
        if (state.range(0) == 0) {
            BuildModelFillFrame(l.Fill, {grids[0]}, 144, 73);
            D3DDeviceContext->Finish();
        } else {
            BuildModelVectorFrame(l.Vector, grids, 144, 73);
        }
    }
    state.SetLabel(state.range(0) == 0 ? "fill texture" : "vector cells");
    state.SetItemsProcessed(state.iterations() * 144 * 73);
}
BENCHMARK(FrameBuildsFromGrids)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ecCodes printing the same message's values, for scale.
void GribGetData(benchmark::State &state) {
    TModelLoads &l = Loads();
    const std::string &file = state.range(0) == 0 ? l.FillMessage : l.WindMessage;
    for (auto _ : state) {
        const platform::os::ProcessResult r = platform::os::RunProcess({"grib_get_data", "-m", "9999", file});
        if (r.exitCode != 0) {
            state.SkipWithError("grib_get_data failed");
            return;
        }
        benchmark::DoNotOptimize(r.output.size());
    }
    state.SetLabel(state.range(0) == 0 ? "2 m temperature" : "10 m wind (U and V)");
}
BENCHMARK(GribGetData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
