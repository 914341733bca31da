// viz4-inspect wpcqpf, wpcwinter: the tarred WPC QPF and winter weather outlook shapefiles read by
// their outlooks' own reader (fields in the usage texts).
#include "core/globals_files.h"
#include "inspect_archive.h"
#include "models/forecast_products.h"

#include <exception>

namespace {

using namespace inspect;

constexpr const char *kQPFUsage =
    "viz4-inspect wpcqpf FILE.tar...: a WPC QPF archive (QPF24hr_Day1_latest.tar and the others), unpacked "
    "and read as the QPF layer reads it. One JSON line per file: \"file\", \"complete\" (false with a "
    "\"reason\" when the archive does not unpack or its shapefile is not whole: then no contour is drawn "
    "from it), \"member\" (the .shp read, null for none), \"areas\": a list of {\"inches\" (attribute 3), "
    "\"vertices\"} in record order.\n";
constexpr const char *kWinterUsage =
    "viz4-inspect wpcwinter FILE.tar...: a WPC winter weather outlook archive (DAY1_PSNOW_GT_04_latest.tar "
    "and the others), unpacked and read as the winter outlook layer reads it. One JSON line per file: "
    "\"file\", \"complete\" (false with a \"reason\" when the archive does not unpack or its shapefile is "
    "not whole: then no area is drawn from it), \"member\" (the .shp read, null for none), \"areas\": a "
    "list of {\"probability\" (Slight, Moderate, High), \"vertices\"} in record order (empty for a whole file "
    "of at most 290 bytes, which holds no area).\n";

int InspectTarredOutlooks(const std::vector<std::string> &files, TWPCOutlookKind kind) {
    if (ShowUsage(files, kind == TWPCOutlookKind::QPF ? kQPFUsage : kWinterUsage))
        return 2;
    return InspectEachArchive(files, "outlook.tar", [&](const std::string &, const std::string &tar) {
        TWPCOutlookRead read;
        try {
            // The loader unpacks the archive into the folder of its name, which the builder reads.
            UntarFile(tar);
            read = ReadWPCOutlookFolder(tar.substr(0, tar.size() - 4), kind);
        } catch (const std::exception &e) {
            read.damage = std::string("the archive does not unpack: ") + e.what();
        }
        static const char *const probabilities[] = {"Slight", "Moderate", "High"};
        return ArchiveLine(read.damage, read.shpPath, "", read.areas, [&](const TWPCOutlookArea &a) {
            return (kind == TWPCOutlookKind::QPF ? "{\"inches\":" + JsonNumber(a.value)
                                                 : "{\"probability\":" + JsonString(probabilities[a.category])) +
                   ",\"vertices\":" + std::to_string(VertexCount(a.paths)) + "}";
        });
    });
}

const Register registerQPF("wpcqpf", [](const std::vector<std::string> &files) {
    return InspectTarredOutlooks(files, TWPCOutlookKind::QPF);
});
const Register registerWinter("wpcwinter", [](const std::vector<std::string> &files) {
    return InspectTarredOutlooks(files, TWPCOutlookKind::Winter);
});

} // namespace
