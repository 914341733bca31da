// viz4-inspect tcvitals: reads feed files with the program's own reader (fields in kUsage).
#include "hazards/tropical_products.h"
#include "inspect_input.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect tcvitals [--now=YYYY-MM-DDTHH:MMZ] FILE...: the storm index (tcvitals lines) as the "
    "tropical layers read it at now (reports 18 hours or more away left out, a later line of a storm "
    "replacing the earlier), one JSON line per file: \"file\", \"complete\" (false with a \"reason\" when "
    "the text stops inside a line), \"systems\": a list of {\"nhc\", \"number\", \"basin\", \"name\", "
    "\"report_time\", \"lat\", \"lon\", \"motion_direction\", \"motion_speed\" (tenths of m/s), \"pressure_hpa\", "
    "\"max_wind_ms\", \"radii_km\": three rows (15, 26, 33 m/s) of NE, SE, SW, NW}.\n";

int InspectStormIndex(const std::vector<std::string> &arguments) {
    const TFeedInput input = ReadFeedArguments(arguments);
    if (!input.valid || ShowUsage(input.files, kUsage))
        return 2;
    return InspectEachFile(input.files, true, [&](const std::string &, const std::string &text) {
        const TStormIndexRead read = ReadStormIndexText(text, input.nowUTC);
        const auto json = [](const TTropicalSystem &s) {
            return "{\"nhc\":" + JsonBool(s.NHC) + ",\"number\":" + std::to_string(s.StormID) +
                   ",\"basin\":" + JsonString(std::string(1, s.Basin)) + ",\"name\":" + JsonString(s.StormName) +
                   ",\"report_time\":" + JsonTime(s.ReportTime) + ",\"lat\":" + JsonNumber(s.Position.Y) +
                   ",\"lon\":" + JsonNumber(s.Position.X) + ",\"motion_direction\":" + std::to_string(s.MotionDir) +
                   ",\"motion_speed\":" + std::to_string(s.MotionSpeed) +
                   ",\"pressure_hpa\":" + std::to_string(s.CentralPressure) +
                   ",\"max_wind_ms\":" + std::to_string(s.MaxWind) + ",\"radii_km\":" +
                   JsonList(
                       s.WRadii,
                       [](const auto &row) { return JsonList(row, [](int16_t r) { return std::to_string(r); }); }) +
                   "}";
        };
        return TFeedLine{
            read.complete, "the text stops inside a line", ",\"systems\":" + JsonList(read.systems, json), {}};
    });
}

const Register registerStormIndex("tcvitals", InspectStormIndex);

} // namespace
