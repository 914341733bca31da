// viz4-inspect drought: US drought monitor archives read by the drought layer's own reader (fields in
// kUsage).
#include "inspect_archive.h"
#include "models/miscellaneous_products.h"

namespace {

using namespace inspect;

constexpr const char *kUsage =
    "viz4-inspect drought FILE.zip...: a US drought monitor archive (USDM_current_M.zip), unzipped and read "
    "as the drought layer reads it. One JSON line per file: \"file\", \"complete\" (false with a \"reason\" "
    "when the archive does not unzip, holds no shapefile or its shapefile is not whole: then nothing is "
    "drawn), \"member\" (the .shp read, null for none), \"areas\": a list of {\"class\" (D0 to D4), "
    "\"parts\", \"vertices\"} in drawing order.\n";

int InspectDrought(const std::vector<std::string> &files) {
    if (ShowUsage(files, kUsage))
        return 2;
    return InspectEachArchive(files, "drought.zip", [](const std::string &, const std::string &zip) {
        const TDroughtMonitorRead read = ReadDroughtMonitorZip(zip);
        return ArchiveLine(read.damage, read.shpPath, "", read.areas, [](const TDroughtArea &a) {
            return "{\"class\":\"D" + std::to_string(a.dmClass) + "\",\"parts\":" + std::to_string(a.paths.size()) +
                   ",\"vertices\":" + std::to_string(VertexCount(a.paths)) + "}";
        });
    });
}

const Register registerDrought("drought", InspectDrought);

} // namespace
