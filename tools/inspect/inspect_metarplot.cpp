// viz4-inspect metarplot: what the METAR station plots show of each report (fields in kUsage).
#include "inspect_input.h"

#include "observations/metar_engine.h"
#include "observations/metar_plots.h"
#include "observations/station_plot_units.h"

namespace {

using namespace inspect;

constexpr const char *kUsage =
    "viz4-inspect metarplot FILE...: each METAR bulletin's reports decoded as the METAR layer's parsers "
    "decode them into its hour files, and what a station plot shows of each: one JSON line a file with "
    "\"file\", \"complete\" and \"reports\": [{\"file\", \"station\", \"time\" (UTC), \"plots\": for each parameter of "
    "the layer (\"temperature\", "
    "\"dew_point\", \"wind\", \"weather\", \"altimeter\", \"gust\", \"rh\", \"wind_chill\", \"heat_index\") "
    "the number plotted and its unit, or null when the plot leaves it out; \"barb\": {\"direction\", "
    "\"knots\"} of the wind barb or null; and \"rollover\": the report's hover text}].\n";

// Indexed by the same parameter number that the metar functions take, so the order here has to
// follow the parameters' own. A name too few would leave a null pointer, which ReportJson would
// add to a string, and that is undefined behaviour.
constexpr const char *kNames[metar::ParameterCount] = {
    "temperature", "dew_point", "wind", "weather", "altimeter", "gust", "rh", "wind_chill", "heat_index"};

// A unit without a case of its own gives an empty text, not an error, so a unit added to TPlotUnit
// shows up as "unit":"" until it gets a case here.
std::string UnitText(obs::TPlotUnit unit) {
    switch (unit) {
    case obs::TPlotUnit::Fahrenheit:
        return "F";
    case obs::TPlotUnit::Mph:
        return "mph";
    case obs::TPlotUnit::Knots:
        return "kt";
    case obs::TPlotUnit::Percent:
        return "%";
    case obs::TPlotUnit::Hectopascal:
        return "hPa";
    case obs::TPlotUnit::Feet:
        return "ft";
    case obs::TPlotUnit::Seconds:
        return "s";
    default:
        return "";
    }
}

// Builds the JSON object of one report. The plots member is put together first, parameter by
// parameter, and the barb, which has a unit of its own, is added from the report's raw wind
// fields. The file name is repeated in every report, so that a report can be read apart from its
// line.
std::string ReportJson(const std::string &file, const TMETARReport &r) {
    std::string plots;
    for (int p = 0; p < metar::ParameterCount; ++p) {
        std::string value = "null";
        // The plot's own test comes before the value: a parameter that the plot leaves out stays
        // null, and METARPlotValue is not called for it.
        if (metar::IsMETARValuePlottable(r, p))
            value = "{\"value\":" + JsonNumber(metar::METARPlotValue(r, p)) +
                    ",\"unit\":" + JsonString(UnitText(obs::METARPlotUnits(p).shown)) + "}";
        // The comma goes before every entry but the first, where p is 0, so the list needs no
        // trimming at the end.
        plots += std::string(p ? "," : "") + "\"" + kNames[p] + "\":" + value;
    }
    // The barb: direction and knots as the wind parameter draws it (the plotted number is mph).
    const bool barb = metar::IsMETARValuePlottable(r, metar::mpWind);
    // The time goes in twice: as the "time" member, and as the ISO text that the rollover lines
    // are made with.
    return "{\"file\":" + JsonString(file) + ",\"station\":" + JsonString(std::string(r.cccc.view())) +
           ",\"time\":" + JsonTime(r.time) + ",\"plots\":{" + plots + "},\"barb\":" +
           (barb ? "{\"direction\":" + std::to_string(r.wDir) + ",\"knots\":" + std::to_string(r.wspeed) + "}"
                 : std::string("null")) +
           ",\"rollover\":" + JsonString(metar::METARRolloverLines(r, nws::FormatISOTime(r.time))) + "}";
}

// Returns 2 after showing the usage, otherwise the status of the run over the files.
int InspectMETARPlots(const std::vector<std::string> &files) {
    if (ShowUsage(files, kUsage))
        return 2;
    // As viz4-inspect metar: each report's own day and time, in a month of 31 days after another.
    const TDateTime parseStart = core::EncodeDateTime(2024, 8, 31, 23, 59);
    return InspectEachFile(files, true, [&](const std::string &file, const std::string &bulletin) {
        // A new array for each bulletin, so the reports of one file do not run into the next.
        // Pieces of the split text with 23 characters or fewer are passed over before the decoder:
        // a piece of 23 is dropped, one of 24 is decoded.
        TMETARReportArray decoded;
        for (const std::string &text : metar::SplitBulletinText(bulletin))
            if (text.size() > 23)
                DecodeMETARReport(text, decoded, parseStart);
        TFeedLine line;
        line.fields = ",\"reports\":" + JsonList(decoded, [&](const TMETARReport &r) { return ReportJson(file, r); });
        return line;
    });
}

const Register registerMETARPlots("metarplot", InspectMETARPlots);

} // namespace
