// viz4-inspect fires: reads feed files with the program's own reader (fields in kUsage).
#include "inspect_input.h"
#include "models/miscellaneous_products.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect fires [--viirs] [--now=YYYY-MM-DDTHH:MMZ] FILE.dbf...: a fire detection table (the "
    "attribute table of the daily MODIS shapefile, or with --viirs the VIIRS I-band one) as the fire "
    "layer reads it: the detections within 24 hours of now. One JSON line per file: \"file\", "
    "\"complete\" (false with a \"reason\" when the table does not open, is shorter or longer than the "
    "rows its heading counts, has a heading that does not describe its fields, or has fields in no layout "
    "the layer reads), \"detections\": a list of {\"lat\", "
    "\"lon\", \"source\" (0 VIIRS I-band, 1 MODIS Terra, 2 "
    "MODIS Aqua), \"text\" (the hover block)}.\n";

int InspectFires(const std::vector<std::string> &arguments) {
    std::vector<std::string> rest;
    bool viirs = false;
    for (const std::string &argument : arguments)
        if (argument == "--viirs")
            viirs = true;
        else
            rest.push_back(argument);
    const TFeedInput input = ReadFeedArguments(rest);
    if (!input.valid || ShowUsage(input.files, kUsage))
        return 2;
    return InspectEachFile(input.files, false, [&](const std::string &file, const std::string &) {
        const TFireDetectionRead read = ReadFireDetections(file, viirs, input.nowUTC);
        const auto json = [](const TFireDetection &d) {
            return "{\"lat\":" + JsonNumber(d.y) + ",\"lon\":" + JsonNumber(d.x) +
                   ",\"source\":" + std::to_string(d.source) + ",\"text\":" + JsonString(d.text) + "}";
        };
        return TFeedLine{read.complete,
                         read.damage.empty() ? "the table does not open" : read.damage,
                         ",\"detections\":" + JsonList(read.detections, json),
                         {}};
    });
}

const Register registerFires("fires", InspectFires);

} // namespace
