// viz4-inspect alerts: reads feed files with the program's own reader (fields in kUsage).
#include "hazards/nws_products_advisories.h"
#include "inspect_input.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect alerts FILE...: an active-alerts ATOM feed as the zone-alert loader reads it, one "
    "JSON line per file: \"file\", \"complete\" (false with a \"reason\" when the text is not a whole XML "
    "document: the loader then keeps the alerts of its previous run), \"alerts\": a list of {\"id\", "
    "\"event\", \"effective\", \"expires\" (UTC), \"fips\": county codes, \"ugc\": zone codes without the \"Z\"}.\n";

// The reader keeps local times.
std::string UTCTime(TDateTime local) {
    return local == 0 ? "null" : JsonTime(local - LocalUTCOffsetHours() / 24.0);
}

int InspectAlerts(const std::vector<std::string> &arguments) {
    if (ShowUsage(arguments, kUsage))
        return 2;
    int status = 0;
    for (const std::string &file : arguments) {
        std::string xml;
        if (!ReadInputFile(file, xml)) {
            status = 1;
            continue;
        }
        TNWSAdvisoryList alerts;
        const bool complete = nws::ReadNWSAdvisoryFeed(xml, alerts);
        std::string out = "{\"file\":" + JsonString(file) + ",\"complete\":" + JsonBool(complete);
        if (!complete)
            out += ",\"reason\":\"not a whole XML document\"";
        out += ",\"alerts\":[";
        for (size_t i = 0; i < alerts.size(); ++i) {
            const TNWSAdvisory &a = alerts[i];
            out += std::string(i ? "," : "") + "{\"id\":" + JsonString(a.link) +
                   ",\"event\":" + JsonString(a.advTypeString) + ",\"effective\":" + UTCTime(a.effective) +
                   ",\"expires\":" + UTCTime(a.expires) + ",\"fips\":[";
            for (size_t k = 0; k < a.cFIPS.size(); ++k)
                out += (k ? "," : "") + std::to_string(a.cFIPS[k]);
            out += "],\"ugc\":[";
            for (size_t k = 0; k < a.cUGC.size(); ++k)
                out += (k ? "," : "") + JsonString(a.cUGC[k]);
            out += "]}";
        }
        std::cout << out << "]}\n";
        if (!complete)
            status = 1;
    }
    return status;
}

const Register registerAlerts("alerts", InspectAlerts);

} // namespace
