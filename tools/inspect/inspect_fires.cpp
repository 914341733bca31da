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
    "\"complete\" (false with a \"reason\" when the table does not open or is shorter than its heading "
    "announces), \"detections\": a list of {\"lat\", \"lon\", \"source\" (0 VIIRS I-band, 1 MODIS Terra, 2 "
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
    int status = 0;
    for (const std::string &file : input.files) {
        const TFireDetectionRead read = ReadFireDetections(file, viirs, input.nowUTC);
        std::string out = "{\"file\":" + JsonString(file) + ",\"complete\":" + JsonBool(read.complete);
        if (!read.complete)
            out += ",\"reason\":\"the table does not open or is shorter than its heading says\"";
        out += ",\"detections\":[";
        for (size_t i = 0; i < read.detections.size(); ++i) {
            const TFireDetection &d = read.detections[i];
            out += std::string(i ? "," : "") + "{\"lat\":" + JsonNumber(d.y) + ",\"lon\":" + JsonNumber(d.x) +
                   ",\"source\":" + std::to_string(d.source) + ",\"text\":" + JsonString(d.text) + "}";
        }
        std::cout << out << "]}\n";
        if (!read.complete)
            status = 1;
    }
    return status;
}

const Register registerFires("fires", InspectFires);

} // namespace
