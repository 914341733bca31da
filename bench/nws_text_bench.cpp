// Parsing NWS warning texts: every fixture product split, parsed and merged into warning events.
#include "hazards/nws_products.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> FixtureTexts() {
    std::vector<std::string> texts;
    const std::filesystem::path root = std::filesystem::path(VIZ4_FIXTURES) / "nws-text";
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        texts.push_back(bytes.str());
    }
    return texts;
}

void ParseAllFixtureTexts(benchmark::State &state) {
    const std::vector<std::string> texts = FixtureTexts();
    size_t products = 0;
    for (auto _ : state) {
        for (const std::string &text : texts) {
            for (const std::string &piece : nws::SplitWarningFileText(text)) {
                TNWSTextAdvisoryCommands product;
                benchmark::DoNotOptimize(product.Parse(piece));
                ++products;
            }
        }
    }
    state.counters["products/s"] = benchmark::Counter(static_cast<double>(products), benchmark::Counter::kIsRate);
}
BENCHMARK(ParseAllFixtureTexts);

void BuildWarningEventsOfAnHour(benchmark::State &state) {
    TNWSTextAdvisoryFile file;
    std::string all;
    for (const std::string &text : FixtureTexts())
        all += "\x01" + text;
    file.Tokens = nws::ParseWarningFileText(all);
    for (auto _ : state)
        benchmark::DoNotOptimize(nws::BuildWarningEvents({&file}, nullptr));
    state.counters["products/s"] =
        benchmark::Counter(static_cast<double>(file.Tokens.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BuildWarningEventsOfAnHour);

} // namespace
