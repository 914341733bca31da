// Precipitation typing on one thread: the four planes of one hour built from three decoded HRRR
// grids through the committed remap table, and the 512 x 256 CONUS image sampled from them.
#include "core/globals_files.h"
#include "models/ptype_frames.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> Remap() {
    std::string packed, plain;
    core::ReadFileBytes(std::string(VIZ4_SOURCE_DIR) + "/geodata/HRRRPTypeRemap.dat.gz", packed);
    core::InflateBytes(packed, plain, PTypeFrameBytes);
    std::vector<uint32_t> remap(PTypePlaneBytes);
    if (plain.size() == PTypeFrameBytes)
        std::memcpy(remap.data(), plain.data(), PTypeFrameBytes);
    return remap;
}

// Temperatures around freezing, frozen shares with dry areas (negative), scattered ice pellets.
struct TFields {
    std::vector<float> tmp, cpofp, cicep;
    TFields() : tmp(HRRRGridPoints), cpofp(HRRRGridPoints), cicep(HRRRGridPoints) {
        for (size_t k = 0; k < HRRRGridPoints; ++k) {
            tmp[k] = 31.0f + 4.0f * static_cast<float>(std::sin(k * 0.0007));
            cpofp[k] = k % 3 == 0 ? -50.0f : static_cast<float>(k % 101);
            cicep[k] = k % 17 == 0 ? 1.0f : 0.0f;
        }
    }
};

void BuildTypingGrid(benchmark::State &state) {
    const std::vector<uint32_t> remap = Remap();
    const TFields f;
    std::vector<uint8_t> planes(PTypeFrameBytes);
    for (auto _ : state) {
        BuildPrecipTypingPlanes(remap.data(), f.tmp.data(), f.cpofp.data(), f.cicep.data(), planes.data());
        benchmark::DoNotOptimize(planes.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(PTypePlaneBytes));
}
BENCHMARK(BuildTypingGrid)->Unit(benchmark::kMillisecond);

void SampleCONUSImage(benchmark::State &state) {
    const std::vector<uint32_t> remap = Remap();
    const TFields f;
    std::vector<uint8_t> planes(PTypeFrameBytes), image(PTypeCONUSTextureBytes);
    BuildPrecipTypingPlanes(remap.data(), f.tmp.data(), f.cpofp.data(), f.cicep.data(), planes.data());
    for (auto _ : state) {
        SamplePrecipTypingPlanes(planes.data(), PrecipTypingGridBox, 512, 256, true, image.data());
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations() * 512 * 256);
}
BENCHMARK(SampleCONUSImage)->Unit(benchmark::kMillisecond);

} // namespace
