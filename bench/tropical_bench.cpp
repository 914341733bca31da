// One pass of the tropical products loader over the real AL01 2019 decks: the b-deck and the gzip
// a-deck read again, the best and forecast tracks, the model tracks and the forecast wind fields
// rebuilt. The product clock stands on 21 May 2019, when the storm was in the index.
#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "hazards/tropical_products.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The storm index line of Andrea at 18 UTC on 21 May 2019.
constexpr const char *IndexLine = "NHC  01L ANDREA    20190521 1800 307N 0688W 020 036 0947 1006 0444 15 028 0222 0222 "
                                  "0222 0167 D 0130 0130 0111 0093 72 410N 0000W 0060 0060 0050 0040\n";

void LoaderPassOverTheRealDecks(benchmark::State &state) {
    const TDateTime now = core::EncodeDateTime(2019, 5, 21, 20, 0);
    core::ProductClock.NowUTC = [now] { return now; };
    core::ProductClock.NowLocal = [now] { return now; };
    char pattern[] = "/tmp/viz4-tropical-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    DataFolder = folder + "/";
    fs::create_directories(DataFolder + "Tropical");
    std::ofstream(TropicalStormIndexFile(), std::ios::binary) << IndexLine;
    ParseStormIndex();
    if (TropicalSystems.Size() != 1) {
        state.SkipWithError("the index line was not read");
        return;
    }
    const TTropicalSystem storm = (*TropicalSystems.Snapshot())[0];
    const fs::path fixtures = fs::path(VIZ4_FIXTURES) / "atcf";
    fs::copy_file(fixtures / "bal012019.dat", TropicalBDeckFile(storm));
    fs::copy_file(fixtures / "aal012019.dat.gz", TropicalADeckFile(storm));
    for (TShared<bool> *on : {&ProductsStatus.tropicalBestTrackOn, &ProductsStatus.tropicalOfficialForecastOn,
                              &ProductsStatus.tropicalForecastModelsOn, &ProductsStatus.tropicalForecastRadiiOn})
        *on = true;
    size_t aidLines = 0;
    for (auto _ : state) {
        // Both decks count as new, and every object set as stale.
        TropicalSystems.Modify([](std::vector<TTropicalSystem> &s) {
            s[0].SData.ATCF_A_DECK_SIZE = 0;
            s[0].SData.ATCF_B_DECK_SIZE = 0;
        });
        for (TThreadSafeVectorObjects *set :
             {&TropicalBestTrackObjects, &TropicalForecastTrackObjects, &TropicalForecastRadiiObjects})
            set->FreeRenderObjects();
        TropicalModelTrackBytes = 0;
        StartTropicalProductsLoader();
        WaitForTropicalProductsLoader();
        TakeTropicalModelTrackBlock();
        aidLines = (*TropicalADeckLines.Snapshot())[0].size();
    }
    state.counters["best track lines"] = static_cast<double>((*TropicalBDeckLines.Snapshot())[0].size());
    state.counters["a-deck lines kept"] = static_cast<double>(aidLines);
    WaitForTropicalThreads();
    fs::remove_all(folder);
}
BENCHMARK(LoaderPassOverTheRealDecks)->Unit(benchmark::kMillisecond);

} // namespace
