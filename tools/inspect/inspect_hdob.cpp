// viz4-inspect hdob: reads feed files with the program's own reader (fields in kUsage).
#include "hazards/tropical_products.h"
#include "inspect_input.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect hdob FILE...: a reconnaissance high-density observation bulletin as the recon layer "
    "reads it, one JSON line per file: \"file\", \"dated\" (false when its date line was not read: "
    "nothing is taken from it then), \"complete\" (false with a \"reason\" when no \"$$\" line ends the "
    "observations), \"observations\": a list of {\"time\", \"lat\", \"lon\", \"pressure\" (tenths of hPa "
    "without the thousands digit), \"height_m\", \"temperature\", \"dew_point\" (tenths of degrees C, null "
    "for \"////\"), \"wind_direction\", \"wind_kt\", \"sfmr_kt\", \"rain_mm_h\"} (999: \"///\" in the bulletin).\n";

std::string Temperature(int16_t tenths) {
    return tenths == HDOBMissingTemperature ? "null" : std::to_string(tenths);
}

int InspectHDOB(const std::vector<std::string> &arguments) {
    if (ShowUsage(arguments, kUsage))
        return 2;
    return InspectEachFile(arguments, true, [](const std::string &, const std::string &text) {
        const THDOBRead read = ReadHDOBText(text);
        const auto json = [](const THDOBRecord &r) {
            return "{\"time\":" + JsonTime(r.Timestamp) + ",\"lat\":" + JsonNumber(r.Position.Y) +
                   ",\"lon\":" + JsonNumber(r.Position.X) + ",\"pressure\":" + std::to_string(r.AircraftPressure) +
                   ",\"height_m\":" + std::to_string(r.AircraftHeight) + ",\"temperature\":" + Temperature(r.AirTemp) +
                   ",\"dew_point\":" + Temperature(r.DewPT) + ",\"wind_direction\":" + std::to_string(r.WindDir) +
                   ",\"wind_kt\":" + std::to_string(r.WindSpeed) +
                   ",\"sfmr_kt\":" + std::to_string(r.Max10sSurfaceWind) +
                   ",\"rain_mm_h\":" + std::to_string(r.SFMRRainRate) + "}";
        };
        return TFeedLine{read.dated && read.complete,
                         read.dated ? "no $$ line ends the observations" : "no flight date line",
                         ",\"dated\":" + JsonBool(read.dated) + ",\"observations\":" + JsonList(read.records, json),
                         {}};
    });
}

const Register registerHDOB("hdob", InspectHDOB);

} // namespace
