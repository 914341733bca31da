// viz4-inspect codsus: reads feed files with the program's own reader (fields in kUsage).
#include "hazards/vector_display.h"
#include "inspect_input.h"

namespace {

using namespace inspect;

// What the subcommand prints, shown when it is given no file.
constexpr const char *kUsage =
    "viz4-inspect codsus [--now=YYYY-MM-DDTHH:MMZ] FILE...: a WPC coded surface bulletin as the "
    "surface-analysis layer reads it, one JSON line per file: \"file\", \"issued\", \"valid\" (the analysis "
    "time: the \"VALID\" line's, else the issuance time), \"complete\" (false with a \"reason\" when no "
    "\"$$\" line ends it), \"centers\": a list of {\"high\", \"lat\", \"lon\"}, \"fronts\": a list of {\"type\" (0 "
    "cold, 1 warm, 2 occluded, 3 stationary, 4 trough), \"points\": [lat, lon]}. A file without an "
    "issuance line gives an error line.\n";

std::string Point(int lonTenthsWest, int latTenths) {
    return "[" + JsonNumber(latTenths / 10.0) + "," + JsonNumber(-lonTenthsWest / 10.0) + "]";
}

int InspectSurfaceBulletins(const std::vector<std::string> &arguments) {
    const TFeedInput input = ReadFeedArguments(arguments);
    if (!input.valid || ShowUsage(input.files, kUsage))
        return 2;
    return InspectEachFile(input.files, true, [&](const std::string &, const std::string &text) {
        const TWPCSurfaceBulletinRead read = ReadWPCSurfaceBulletin(text, input.nowUTC);
        if (!read.issued)
            return TFeedLine{false, {}, {}, "no issuance line in the heading"};
        const auto center = [](const TWPCSurfaceAnalysisCenter &c) {
            return "{\"high\":" + JsonBool(c.high) + ",\"lat\":" + JsonNumber(c.y / 10.0) +
                   ",\"lon\":" + JsonNumber(-c.x / 10.0) + "}";
        };
        const auto front = [](const TWPCSurfaceAnalysisFront &f) {
            return "{\"type\":" + std::to_string(f.fType) +
                   ",\"points\":" + JsonList(f.vertices, [](const TWordPoint &p) { return Point(p.X, p.Y); }) + "}";
        };
        return TFeedLine{read.complete,
                         "no $$ line ends the bulletin",
                         ",\"issued\":" + JsonTime(*read.issued) + ",\"valid\":" + JsonTime(read.analysis.time) +
                             ",\"centers\":" + JsonList(read.analysis.centers, center) +
                             ",\"fronts\":" + JsonList(read.analysis.fronts, front),
                         {}};
    });
}

const Register registerSurfaceBulletin("codsus", InspectSurfaceBulletins);

} // namespace
