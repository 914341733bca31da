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
    return InspectEachFile(arguments, true, [](const std::string &, const std::string &xml) {
        TNWSAdvisoryList alerts;
        const bool complete = nws::ReadNWSAdvisoryFeed(xml, alerts);
        const auto json = [](const TNWSAdvisory &a) {
            return "{\"id\":" + JsonString(a.link) + ",\"event\":" + JsonString(a.advTypeString) +
                   ",\"effective\":" + UTCTime(a.effective) + ",\"expires\":" + UTCTime(a.expires) +
                   ",\"fips\":" + JsonList(a.cFIPS, [](int32_t f) { return std::to_string(f); }) +
                   ",\"ugc\":" + JsonList(a.cUGC, [](const std::string &u) { return JsonString(u); }) + "}";
        };
        return TFeedLine{complete, "not a whole XML document", ",\"alerts\":" + JsonList(alerts, json), {}};
    });
}

const Register registerAlerts("alerts", InspectAlerts);

} // namespace
