// Decoding METAR reports: the report texts of the real bulletins, repeated to one million decodes per
// iteration, on one thread; and splitting the bulletins into report texts.
#include "observations/metar_engine.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadFixture(const char *name) {
    std::ifstream in(std::string(VIZ4_FIXTURES) + "/metar/pyiem/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> Bulletins() {
    return {ReadFixture("collective.txt"), ReadFixture("first.txt"), ReadFixture("badchars.txt"), ReadFixture("sa.txt")};
}

// The texts a text parser decodes (longer than 23 characters).
std::vector<std::string> ReportTexts() {
    std::vector<std::string> texts;
    for (const std::string &bulletin : Bulletins())
        for (const std::string &text : metar::SplitBulletinText(bulletin))
            if (text.size() > 23)
                texts.push_back(text);
    return texts;
}

void DecodeOneMillionReports(benchmark::State &state) {
    const std::vector<std::string> texts = ReportTexts();
    const TDateTime parseStart = core::EncodeDateTime(2024, 5, 8, 14, 30);
    constexpr size_t perIteration = 1000000;
    TMETARReportArray list;
    list.reserve(texts.size());
    size_t decoded = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < perIteration; ++i) {
            const size_t k = i % texts.size();
            if (k == 0)
                list.clear();
            decoded += DecodeMETARReport(texts[k], list, parseStart);
        }
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perIteration));
    state.counters["decoded"] = static_cast<double>(decoded);
    state.counters["reports/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * perIteration), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeOneMillionReports)->Unit(benchmark::kMillisecond);

void SplitBulletins(benchmark::State &state) {
    const std::vector<std::string> bulletins = Bulletins();
    for (auto _ : state)
        for (const std::string &bulletin : bulletins)
            benchmark::DoNotOptimize(metar::SplitBulletinText(bulletin));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bulletins.size()));
}
BENCHMARK(SplitBulletins);

} // namespace
