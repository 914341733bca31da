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
    int status = 0;
    for (const std::string &file : input.files) {
        std::string text;
        if (!ReadInputFile(file, text)) {
            status = 1;
            continue;
        }
        const TWPCSurfaceBulletinRead read = ReadWPCSurfaceBulletin(text, input.nowUTC);
        if (!read.issued) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"no issuance line in the heading\"}\n";
            status = 1;
            continue;
        }
        std::string out = "{\"file\":" + JsonString(file) + ",\"issued\":" + JsonTime(*read.issued) +
                          ",\"valid\":" + JsonTime(read.analysis.time) + ",\"complete\":" + JsonBool(read.complete);
        if (!read.complete)
            out += ",\"reason\":\"no $$ line ends the bulletin\"";
        out += ",\"centers\":[";
        for (size_t i = 0; i < read.analysis.centers.size(); ++i) {
            const TWPCSurfaceAnalysisCenter &c = read.analysis.centers[i];
            out += std::string(i ? "," : "") + "{\"high\":" + JsonBool(c.high) + ",\"lat\":" + JsonNumber(c.y / 10.0) +
                   ",\"lon\":" + JsonNumber(-c.x / 10.0) + "}";
        }
        out += "],\"fronts\":[";
        for (size_t i = 0; i < read.analysis.fronts.size(); ++i) {
            const TWPCSurfaceAnalysisFront &f = read.analysis.fronts[i];
            out += std::string(i ? "," : "") + "{\"type\":" + std::to_string(f.fType) + ",\"points\":[";
            for (size_t k = 0; k < f.vertices.size(); ++k)
                out += (k ? "," : "") + Point(f.vertices[k].X, f.vertices[k].Y);
            out += "]}";
        }
        std::cout << out << "]}\n";
        if (!read.complete)
            status = 1;
    }
    return status;
}

const Register registerSurfaceBulletin("codsus", InspectSurfaceBulletins);

} // namespace
