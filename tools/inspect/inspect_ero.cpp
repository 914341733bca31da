// viz4-inspect ero: WPC excessive rainfall outlook archives read by the outlook's own reader (fields
// in kUsage).
#include "inspect_archive.h"
#include "models/forecast_products.h"

namespace {

using namespace inspect;

constexpr const char *kUsage =
    "viz4-inspect ero FILE.zip...: a WPC excessive rainfall outlook archive (EXCESSIVERAIN_Day<n>_latest.zip), "
    "unzipped and read as the outlook layer reads it. One JSON line per file: \"file\", \"complete\" (false "
    "with a \"reason\" when the archive does not unzip or its shapefile is not whole: then no area is drawn "
    "from it), \"member\" (the .shp read, null for none), \"areas\": a list of {\"risk\" (MRGL, SLGT, MDT, "
    "HIGH), \"vertices\"} in record order (empty for a whole file of at most 290 bytes, which holds no area).\n";

int InspectERO(const std::vector<std::string> &files) {
    if (ShowUsage(files, kUsage))
        return 2;
    return InspectEachArchive(files, "ero.zip", [](const std::string &, const std::string &zip) {
        const TWPCOutlookRead read = ReadEROArchive(zip);
        return ArchiveLine(read.damage, read.shpPath, "", read.areas, [](const TWPCOutlookArea &a) {
            return "{\"risk\":" + JsonString(ERORiskCodes[size_t(a.category)]) +
                   ",\"vertices\":" + std::to_string(VertexCount(a.paths)) + "}";
        });
    });
}

const Register registerERO("ero", InspectERO);

} // namespace
