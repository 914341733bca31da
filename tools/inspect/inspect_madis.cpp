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
    "(false with a \"reason\" when the text is empty or stops inside a line; the stations of its whole lines), "
    "\"stations\": a list of {\"id\", \"lat\", "
    "\"lon\", \"elevation\", \"type\", \"name\"}.\n";

int InspectMADIS(const std::vector<std::string> &arguments) {
    if (ShowUsage(arguments, kUsage))
        return 2;
    return InspectEachFile(arguments, true, [](const std::string &file, const std::string &text) {
        const bool stations = file.ends_with(".csv");
        const auto json = [](const TMADISStation &s) {
            return "{\"id\":" + JsonString(std::string(s.ID.view())) + ",\"lat\":" + JsonNumber(s.Y) +
                   ",\"lon\":" + JsonNumber(s.X) + ",\"elevation\":" + JsonNumber(s.Elev) +
                   ",\"type\":" + JsonString(std::string(s.SType.view())) +
                   ",\"name\":" + JsonString(std::string(s.SDesc.view())) + "}";
        };
        // A table that is not whole is read as far as its lines are whole, as the loader does when it
        // has no stations before it.
        const std::string damage = madis::TableDamage(text);
        const std::string_view lines = madis::WholeLines(text);
        return TFeedLine{damage.empty(),
                         damage,
                         std::string(",\"table\":") + (stations ? "\"stations\"" : "\"metar\"") + ",\"stations\":" +
                             JsonList(stations ? madis::ParseStationTable(lines) : madis::ParseMETARTable(lines), json),
                         {}};
    });
}

const Register registerMADIS("madis", InspectMADIS);

} // namespace
