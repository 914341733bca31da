// Parsing NWS warning texts: every fixture product split, parsed and merged into warning events.
#include "hazards/nws_products.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads each regular file at any depth below the folder. The order is the directory iterator's,
// which is unspecified, and binary mode leaves control characters and \r\r\n as they are.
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
    // Grows across all passes, so the rate below takes it as it is, without multiplying by the
    // iterations.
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

// One product of `segments` segments: a real tornado warning's heading and its segment repeated, each
// with its own event number.
std::string ManySegmentProduct(size_t segments) {
    std::ifstream in(std::filesystem::path(VIZ4_FIXTURES) / "nws-text/pyiem/warnings/TORtag.txt", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // The heading is what stands before the UGC line, and the segment runs from there to the "$$".
    // The fixture must hold this UGC code, because substr throws when its start is npos.
    const size_t ugc = text.find("IAC117-"), end = text.find("$$");
    // The + 2 takes in the two dollar signs: with ugc 100 and end 900 the length is 802,
    // characters 100 to 901.
    const std::string segment = text.substr(ugc, end + 2 - ugc) + "\r\r\n\r\r\n";
    std::string product = text.substr(0, ugc);
    for (size_t k = 0; k < segments; ++k) {
        std::string s = segment;
        // The new number has four digits like the old one, from 1000 to 9999: k = 0 gives
        // ".1000.", k = 8999 gives ".9999.", and k = 9000 starts again at ".1000.". Only the first
        // match in the segment is replaced.
        s.replace(s.find(".0057."), 6, "." + std::to_string(1000 + k % 9000) + ".");
        product += s;
    }
    return product + "NAME\r\r\n\x03";
}

// Parsing a product and reading each segment's parts, as the warning builder and viz4-inspect do.
void ParseThousandSegmentProduct(benchmark::State &state) {
    const std::string text = ManySegmentProduct(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        TNWSTextAdvisoryCommands product;
        product.Parse(text);
        // Adding up the results gives DoNotOptimize one value that depends on all the calls, so
        // none can be dropped as unused.
        size_t seen = 0;
        for (size_t k = 0; k < product.commands.size(); ++k) {
            seen += nws::ReadImpactTags(nws::SegmentText(product, k)).values.size();
            seen += nws::IsEmergency(product, k);
            seen += nws::MakePolygonShape(product.commands[k]).vertices.size();
        }
        benchmark::DoNotOptimize(seen);
    }
    state.counters["segments/s"] =
        benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()), benchmark::Counter::kIsRate);
}
// Eight times the segments: segments/s stays about level between the two sizes if the cost grows
// linearly, and falls if it grows faster.
BENCHMARK(ParseThousandSegmentProduct)->Arg(125)->Arg(1000)->Unit(benchmark::kMillisecond);

void BuildWarningEventsOfAnHour(benchmark::State &state) {
    TNWSTextAdvisoryFile file;
    std::string all;
    for (const std::string &text : FixtureTexts())
        all += "\x01" + text;
    // Split and parsed once, ahead of the loop, so that only the building of the events is timed.
    file.Tokens = nws::ParseWarningFileText(all);
    for (auto _ : state)
        benchmark::DoNotOptimize(nws::BuildWarningEvents({&file}, nullptr));
    state.counters["products/s"] =
        benchmark::Counter(static_cast<double>(file.Tokens.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BuildWarningEventsOfAnHour);

} // namespace
