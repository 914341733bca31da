// viz4-inspect earthquakes: reads feed files with the program's own reader (fields in kUsage).
#include "inspect_input.h"
#include "models/miscellaneous_products.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect earthquakes [--now=YYYY-MM-DDTHH:MMZ] FILE...: the USGS summary feed (CSV) as the "
    "earthquake layer reads it, one JSON line per file: \"file\", \"complete\" (false with a \"reason\" "
    "when the text stops inside a line), \"earthquakes\": a list of {\"lat\", \"lon\", \"icon\" ([left, top, "
    "right, bottom] in the icon sheet, sized by magnitude), \"color\" ([red, green, blue] by age at "
    "now), \"text\" (the hover block)}.\n";

int InspectEarthquakes(const std::vector<std::string> &arguments) {
    const TFeedInput input = ReadFeedArguments(arguments);
    if (!input.valid || ShowUsage(input.files, kUsage))
        return 2;
    int status = 0;
    for (const std::string &file : input.files) {
        std::string text;
        if (!ReadInputFile(file, text)) {
            status = 1;
            continue;
        }
        const models::TEarthquakeFeedRead read = models::ReadEarthquakeFeed(text, input.nowUTC);
        std::string out = "{\"file\":" + JsonString(file) + ",\"complete\":" + JsonBool(read.complete);
        if (!read.complete)
            out += ",\"reason\":\"the text stops inside a line\"";
        out += ",\"earthquakes\":[";
        for (size_t i = 0; i < read.earthquakes.size(); ++i) {
            const TUSGSEarthquake &q = read.earthquakes[i];
            out += std::string(i ? "," : "") + "{\"lat\":" + JsonNumber(q.y) + ",\"lon\":" + JsonNumber(q.x) +
                   ",\"icon\":[" + std::to_string(q.iRect.left) + "," + std::to_string(q.iRect.top) + "," +
                   std::to_string(q.iRect.right) + "," + std::to_string(q.iRect.bottom) + "],\"color\":[" +
                   std::to_string(q.color[2]) + "," + std::to_string(q.color[1]) + "," + std::to_string(q.color[0]) +
                   "],\"text\":" + JsonString(q.text) + "}";
        }
        std::cout << out << "]}\n";
        if (!read.complete)
            status = 1;
    }
    return status;
}

const Register registerEarthquakes("earthquakes", InspectEarthquakes);

} // namespace
