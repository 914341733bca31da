// Decoding METAR reports: the report texts of the real bulletins, repeated to one million decodes per
// iteration, on one thread; splitting the bulletins into report texts; and one plot build over the
// whole default station table with a day of hourly reports for every station, seen over the
// contiguous states on a full-HD screen.
#include "observations/metar_engine.h"
#include "observations/metar_plots.h"
#include "observations/metar_station_source.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <memory>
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

std::vector<TMETARStation> DefaultStations() {
    std::string text;
    if (gzFile in = gzopen("/usr/share/weather-util/stations.gz", "rb")) {
        char buffer[65536];
        int n = 0;
        while ((n = gzread(in, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        gzclose(in);
    }
    return metar::ParseWeatherUtilStations(text);
}

void BuildPlotsOverTheStationTable(benchmark::State &state) {
    const std::vector<TMETARStation> stations = DefaultStations();
    if (stations.empty()) {
        state.SkipWithError("no station list (weather-util-data)");
        return;
    }
    // Hour k back holds one report of every station at 53 minutes past, 10 °C.
    auto buckets = std::make_unique<TMETARBucketSet>();
    const TDateTime now = core::EncodeDateTime(2024, 5, 8, 14, 30);
    for (int k = 0; k < 24; ++k)
        for (const TMETARStation &s : stations) {
            TMETARReport &r = (*buckets)[size_t(k)].emplace_back();
            r.cccc.assign(s.name.view());
            r.time = now - (k + 1) / 24.0 + 23.0 / 1440;
            r.temp = 10;
        }
    // The contiguous states from 125 W to 66 W and 24 N to 50 N fill the screen.
    metar::TMETARBuildInput in;
    in.stations = &stations;
    in.buckets = buckets.get();
    in.project = [&stations](size_t s, double &x, double &y, double &z) {
        x = (stations[s].lon + 125.0) / 59.0 * 1920;
        y = (50.0 - stations[s].lat) / 26.0 * 1080;
        z = 0.5;
        return true;
    };
    in.width = 1920, in.height = 1080;
    in.halfSize = metar::METARCellHalfSize(60, false);
    in.hours = metar::METARHourCount(23);
    in.parameter = metar::mpTemp;
    TMETARPlotArray plots, previous;
    in.previous = &previous;
    for (auto _ : state) {
        metar::BuildMETARPlots(in, plots);
        benchmark::DoNotOptimize(plots.data());
    }
    state.counters["stations"] = static_cast<double>(stations.size());
    state.counters["reports"] = static_cast<double>(24 * stations.size());
    state.counters["plots"] = static_cast<double>(plots.size());
}
BENCHMARK(BuildPlotsOverTheStationTable)->Unit(benchmark::kMillisecond);

} // namespace
