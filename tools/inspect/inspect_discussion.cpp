// viz4-inspect discussion: reads feed files with the program's own reader (fields in kUsage).
#include "hazards/nws_products_spc.h"
#include "inspect_input.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect discussion [--now=YYYY-MM-DDTHH:MMZ] FILE...: the SPC mesoscale and WPC "
    "precipitation discussions of each file as the discussion layer reads them (every kind switched "
    "on), one JSON line per file: \"file\", \"complete\" (false with a \"reason\" when the text is empty or stops "
    "inside a line, after a discussion's heading and before its coordinate list, or inside a coordinate "
    "list that does not end there), \"discussions\": a list of {\"category\" (the keyword of "
    "its \"Concerning\" line, null when none), \"kind\", \"start\", \"end\", \"points\": [lat, lon] in ring "
    "order, closed}. A discussion is read only when it is valid at now.\n";

int InspectDiscussions(const std::vector<std::string> &arguments) {
    const TFeedInput input = ReadFeedArguments(arguments);
    if (!input.valid || ShowUsage(input.files, kUsage))
        return 2;
    return InspectEachFile(input.files, true, [&](const std::string &, const std::string &text) {
        const nws::TMesoscaleDiscussionRead read =
            nws::ReadMesoscaleDiscussionText(text, input.nowUTC, {true, true, true});
        const auto json = [](const nws::TMesoscaleDiscussion &d) {
            return "{\"category\":" + (d.category < 0 ? "null" : JsonString(nws::MDCategoryKeywords[d.category])) +
                   ",\"kind\":" + JsonString(nws::MDKindNames[d.kind]) + ",\"start\":" + JsonTime(d.start) +
                   ",\"end\":" + JsonTime(d.end) + ",\"points\":" +
                   JsonList(
                       d.points,
                       [](const auto &p) { return "[" + JsonNumber(p.second) + "," + JsonNumber(p.first) + "]"; }) +
                   "}";
        };
        return TFeedLine{read.complete,
                         text.empty() ? "the text is empty" : "the text stops inside a line or a discussion",
                         ",\"discussions\":" + JsonList(read.discussions, json),
                         {}};
    });
}

const Register registerDiscussion("discussion", InspectDiscussions);

} // namespace
