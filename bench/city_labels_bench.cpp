// One city label placement pass with 30,000 cities in view (the label thread's work after a camera
// move): projection through a plain mapping, names of 4 to 20 characters at 7 x 14 pixels.
#include "gis/labels/map_label.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

void BM_CityLabelPlacement30000(benchmark::State &state) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> lon(-125.0f, -67.0f), lat(25.0f, 49.0f);
    std::uniform_int_distribution<int> length(4, 20);
    std::vector<TCityLabel> cities(30000);
    for (size_t i = 0; i < cities.size(); ++i) {
        cities[i].SetName(std::string(size_t(length(rng)), 'n'));
        cities[i].x = lon(rng);
        cities[i].y = lat(rng);
        cities[i].population = int32_t(cities.size() - i) * 10;
    }
    const auto table = std::make_shared<const std::vector<TCityLabel>>(std::move(cities));
    TLabelPlacementView view;
    view.width = 1920;
    view.height = 1080;
    view.zPos = 163.5;
    view.project = [](float x, float y) {
        return glm::vec3((x + 125.0f) / 58.0f * 1920.0f, (49.0f - y) / 24.0f * 1080.0f, 0.5f);
    };
    view.measure = [](const std::string &t) { return T2DFloatPointSingle{7.0f * float(t.size()), 14.0f}; };
    TCityLabelArray shown, out;
    TCityLabelBuild work;
    for (auto _ : state) {
        BuildCityLabelSet(table, view, shown, out, work);
        benchmark::DoNotOptimize(out.pLabels.data());
    }
    state.counters["placed"] = double(out.pLabels.size());
}
BENCHMARK(BM_CityLabelPlacement30000)->Unit(benchmark::kMillisecond);

} // namespace
