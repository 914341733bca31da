// viz4-inspect atcf: reads feed files with the program's own reader (fields in kUsage).
#include "hazards/tropical_products.h"
#include "inspect_input.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect atcf FILE...: an ATCF deck as the tropical loader reads it, one JSON line per file: "
    "a gzipped file is an aid deck (the lines of its last two forecast cycles, each filled as far as "
    "it parses), any other a best-track deck (its full-length lines that parse). \"file\", \"deck\" "
    "(\"aid\" or \"best\"), \"complete\" (false with a \"reason\" when it is empty, does not inflate or stops inside a "
    "line), \"lines\": a list of {\"basin\", \"number\", \"time\", \"technique\", \"tau\", \"lat\", \"lon\", "
    "\"wind_kt\", \"pressure_hpa\", \"level\", \"radius_kt\" (34, 50, 64 or null), \"quadrant_radii_nmi\" (NE, "
    "SE, SW, NW), \"max_wind_radius_nmi\", \"gust_kt\"}.\n";

std::string LineJson(const TATCFDataLine &l) {
    static constexpr const char *radii[] = {"null", "34", "50", "64"};
    const std::array<uint16_t, 4> quadrants = ATCFQuadrantRadii(l);
    return "{\"basin\":" + JsonString(l.StormBasin) + ",\"number\":" + std::to_string(l.StormID) +
           ",\"time\":" + JsonTime(l.Timestamp) + ",\"technique\":" + JsonString(l.Technique) +
           ",\"tau\":" + std::to_string(l.Period) + ",\"lat\":" + JsonNumber(l.Position.Y) +
           ",\"lon\":" + JsonNumber(l.Position.X) + ",\"wind_kt\":" + std::to_string(l.MaxWind) +
           ",\"pressure_hpa\":" + std::to_string(l.MSLP) + ",\"level\":" + JsonString(l.DevelopmentLevel) +
           ",\"radius_kt\":" + (l.RadiusIdx <= 3 ? radii[l.RadiusIdx] : "null") + ",\"quadrant_radii_nmi\":[" +
           std::to_string(quadrants[0]) + "," + std::to_string(quadrants[1]) + "," + std::to_string(quadrants[2]) +
           "," + std::to_string(quadrants[3]) + "],\"max_wind_radius_nmi\":" + std::to_string(l.MaxWindRad) +
           ",\"gust_kt\":" + std::to_string(l.MaxWindGust) + "}";
}

int InspectATCF(const std::vector<std::string> &arguments) {
    if (ShowUsage(arguments, kUsage))
        return 2;
    return InspectEachFile(arguments, true, [](const std::string &, const std::string &bytes) {
        const bool aid = bytes.size() >= 2 && uint8_t(bytes[0]) == 0x1f && uint8_t(bytes[1]) == 0x8b;
        const TATCFDeckRead read = aid ? ReadAidDeck(bytes) : ReadBestTrackDeck(bytes);
        return TFeedLine{read.complete,
                         bytes.empty() ? "the file is empty"
                         : aid         ? "the deck does not inflate whole or stops inside a line"
                                       : "the text stops inside a line",
                         std::string(",\"deck\":") + (aid ? "\"aid\"" : "\"best\"") +
                             ",\"lines\":" + JsonList(read.lines, LineJson),
                         {}};
    });
}

const Register registerATCF("atcf", InspectATCF);

} // namespace
