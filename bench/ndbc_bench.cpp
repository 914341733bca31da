// Parsing NDBC's latest observations: the real latest_obs.txt (840 stations) into its cache, the
// stations from the installed index; and the lines alone, without the file around them.
#include "observations/marine_products.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Binary mode keeps the file's bytes as they are, line endings included.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void LoadStations() {
    marine::LoadNDBCStationsFrom(std::string(VIZ4_SOURCE_DIR) + "/indices/NDBC.dat");
}

void ParseLatestObservationsFile(benchmark::State &state) {
    LoadStations();
    // mkdtemp writes the unique name over the six X's, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/viz4-ndbc-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/BuoyLatest.stdmet";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first pass reads it.
    std::ofstream(path, std::ios::binary) << ReadFile(std::string(VIZ4_FIXTURES) + "/ndbc/latest_obs.txt");
    for (auto _ : state)
        marine::ParseNDBCTextFile(path);
    // Records have a fixed size, so the length of the ".parsed" file gives their number. It is
    // taken before the folder is removed.
    const auto records = std::filesystem::file_size(path + ".parsed") / TNDBCStdMetObservation::RecordSize;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
    state.counters["records"] = static_cast<double>(records);
    std::filesystem::remove_all(folder);
}
BENCHMARK(ParseLatestObservationsFile)->Unit(benchmark::kMillisecond);

void ParseLatestObservationLines(benchmark::State &state) {
    LoadStations();
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(std::string(VIZ4_FIXTURES) + "/ndbc/latest_obs.txt"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    // Summed over every pass and divided by the passes at the end: 8000 kept in 10 passes reports
    // 800.
    size_t kept = 0;
    for (auto _ : state) {
        for (const std::string &line : lines) {
            TNDBCStdMetObservation o;
            kept += marine::ParseBuoyLine(line, 2, o);
            benchmark::DoNotOptimize(o);
        }
    }
    // Counts every line handed to the parser, also those it does not keep.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
    state.counters["kept"] = static_cast<double>(kept) / static_cast<double>(state.iterations());
}
BENCHMARK(ParseLatestObservationLines)->Unit(benchmark::kMicrosecond);

} // namespace
