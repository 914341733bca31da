// One marine plot rebuild with 1,000 stations on screen, three observations each: every candidate box
// is compared with every box placed before it (quadratic), and each station's observations are
// gathered and sorted.
#include "observations/marine_products.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr int kColumns = 40, kRows = 25; // 45 px apart: no box crowds another

void LoadGridStations() {
    char pattern[] = "/tmp/viz4-marine-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/NDBC.dat";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < kColumns * kRows; ++i)
            out << marine::StationIndexLine("B" + std::to_string(i), 13, 20 + (i / kColumns) * 0.5,
                                            -90 + (i % kColumns) * 0.5)
                << "\n";
    }
    marine::LoadNDBCStationsFrom(path);
    std::filesystem::remove_all(folder);
}

void RebuildThousandStations(benchmark::State &state) {
    LoadGridStations();
    TNDBCStdMetObservationArray set;
    for (int h = 0; h < 3; ++h)
        for (int i = 0; i < kColumns * kRows; ++i) {
            TNDBCStdMetObservation o;
            o.stn_id = i;
            o.timestamp = 45000 + h / 24.0;
            o.air_temp = 20 + h;
            o.wind_speed = o.wind_gust_speed = o.wvht = o.mslp = o.apd = -1;
            o.water_temp = o.dew_pt = 9999;
            o.wind_dir = 65535;
            set.push_back(o);
        }
    marine::TMarineBuildInput in;
    in.project = [](double lat, double lon, double &x, double &y, double &z) {
        x = 20 + (lon + 90) * 90; // 45 px a step of 0.5 degrees
        y = 20 + (lat - 20) * 90;
        z = 0.5;
    };
    in.width = 1920;
    in.height = 1200;
    in.hx = 12;
    in.hy = 18;
    in.obsIdx = 4;
    in.buoys = true;
    in.stdMet = &set;
    size_t plots = 0;
    for (auto _ : state) {
        TNDBCRenderObjects out;
        marine::BuildMarinePlots(in, out);
        plots = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["plots"] = static_cast<double>(plots);
}
BENCHMARK(RebuildThousandStations)->Unit(benchmark::kMillisecond);

} // namespace
