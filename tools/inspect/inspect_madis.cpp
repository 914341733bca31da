// viz4-inspect madis: reads feed files with the program's own reader (fields in kUsage).
#include "inspect_input.h"
#include "observations/madis_products.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect madis FILE...: a MADIS station table as the MADIS loader turns it into station "
    "records: a \".csv\" file is the station table (stntbl.csv), any other the METAR table "
    "(METARTable.txt). One JSON line per file: \"file\", \"table\" (\"stations\" or \"metar\"), \"complete\" "
    "(false with a \"reason\" when the text stops inside a line), \"stations\": a list of {\"id\", \"lat\", "
    "\"lon\", \"elevation\", \"type\", \"name\"}.\n";

int InspectMADIS(const std::vector<std::string> &arguments) {
    if (ShowUsage(arguments, kUsage))
        return 2;
    int status = 0;
    for (const std::string &file : arguments) {
        std::string text;
        if (!ReadInputFile(file, text)) {
            status = 1;
            continue;
        }
        const bool stations = file.size() >= 4 && file.compare(file.size() - 4, 4, ".csv") == 0;
        const std::vector<TMADISStation> read =
            stations ? madis::ParseStationTable(text) : madis::ParseMETARTable(text);
        const bool complete = text.empty() || text.back() == '\n';
        std::string out = "{\"file\":" + JsonString(file) + ",\"table\":" + (stations ? "\"stations\"" : "\"metar\"") +
                          ",\"complete\":" + JsonBool(complete);
        if (!complete)
            out += ",\"reason\":\"the text stops inside a line\"";
        out += ",\"stations\":[";
        for (size_t i = 0; i < read.size(); ++i) {
            const TMADISStation &s = read[i];
            out += std::string(i ? "," : "") + "{\"id\":" + JsonString(std::string(s.ID.view())) +
                   ",\"lat\":" + JsonNumber(s.Y) + ",\"lon\":" + JsonNumber(s.X) +
                   ",\"elevation\":" + JsonNumber(s.Elev) + ",\"type\":" + JsonString(std::string(s.SType.view())) +
                   ",\"name\":" + JsonString(std::string(s.SDesc.view())) + "}";
        }
        std::cout << out << "]}\n";
        if (!complete)
            status = 1;
    }
    return status;
}

const Register registerMADIS("madis", InspectMADIS);

} // namespace
