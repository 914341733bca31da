// viz4-inspect rivergauges: reads feed files with the program's own reader (fields in kUsage).
#include "hazards/river_gauges.h"
#include "inspect_input.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect rivergauges [--forecast] FILE.dbf...: a national river gauge table (the attribute "
    "table of the observed, or with --forecast a forecast, shapefile) as the river layer reads it. "
    "One JSON line per file: \"file\", \"complete\" (false with a \"reason\" when the table does not open, "
    "is shorter or longer than the rows its heading counts, has a heading that does not describe its fields, or "
    "a column it reads that is neither text nor a number), \"left_out\" (gauges whose position is empty or not "
    "a finite number), \"not_current\" (gauges without a current reading: an empty one, or one the table's "
    "status marks obs_not_current, fcst_not_current or out_of_service; not shown), "
    "\"gauges\": a list of {\"id\", \"lat\", \"lon\", \"time\", \"stage_ft\", \"action_ft\", \"flood_ft\", "
    "\"flow_kcfs\", \"color\" ([red, green, blue] of its category)}.\n";

int InspectRiverGauges(const std::vector<std::string> &arguments) {
    std::vector<std::string> files;
    bool forecast = false;
    for (const std::string &argument : arguments)
        if (argument == "--forecast")
            forecast = true;
        else
            files.push_back(argument);
    if (ShowUsage(files, kUsage))
        return 2;
    return InspectEachFile(files, false, [&](const std::string &file, const std::string &) {
        const TRiverGaugeRead read = ReadRiverGaugeTable(file, forecast);
        const auto json = [](const TAHPSObservation &g) {
            return "{\"id\":" + JsonString(g.id) + ",\"lat\":" + JsonNumber(g.y) + ",\"lon\":" + JsonNumber(g.x) +
                   ",\"time\":" + JsonString(g.timestamp) + ",\"stage_ft\":" + JsonNumber(g.height) +
                   ",\"action_ft\":" + JsonNumber(g.action) + ",\"flood_ft\":" + JsonNumber(g.flood) +
                   ",\"flow_kcfs\":" + JsonNumber(g.flow) + ",\"color\":" + JsonColor(g.color) + "}";
        };
        return TFeedLine{read.complete,
                         read.damage.empty() ? "the table does not open" : read.damage,
                         ",\"left_out\":" + std::to_string(read.leftOut) + ",\"not_current\":" +
                             std::to_string(read.notCurrent) + ",\"gauges\":" + JsonList(read.gauges, json),
                         {}};
    });
}

const Register registerRiverGauges("rivergauges", InspectRiverGauges);

} // namespace
