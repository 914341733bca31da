// viz4-inspect cpcoutlook: CPC temperature and precipitation outlook archives read by the outlook
// load's own reader (fields in kUsage).
#include "inspect_archive.h"
#include "models/forecast_products.h"

namespace {

using namespace inspect;

constexpr const char *kUsage =
    "viz4-inspect cpcoutlook [--monthly] FILE.zip...: a CPC outlook archive (610temp_latest.zip, "
    "814prcp_latest.zip, ...; with --monthly, or a name holding \"monthupd\", a monthly outlook), unzipped "
    "and read as the outlook layer reads it. One JSON line per file: \"file\", \"complete\" (false with a "
    "\"reason\" when the archive does not unzip, holds no shapefile or its shapefile is not whole: then "
    "nothing is drawn and no period named), \"member\" (the .shp read, null for none), \"period\", "
    "\"ending\" (null for monthly outlooks), \"areas\": a list of {\"value\" (the probability, negative "
    "for Below, 0 for Normal), \"vertices\"} in record order, EC areas left out.\n";

int InspectCPCOutlooks(const std::vector<std::string> &arguments) {
    std::vector<std::string> files;
    bool monthlyFlag = false;
    for (const std::string &argument : arguments)
        if (argument == "--monthly")
            monthlyFlag = true;
        else
            files.push_back(argument);
    if (ShowUsage(files, kUsage))
        return 2;
    return InspectEachArchive(files, "outlook.zip", [&](const std::string &file, const std::string &zip) {
        const bool monthly =
            monthlyFlag || std::filesystem::path(file).filename().string().find("monthupd") != std::string::npos;
        const TCPCOutlookRead read = ReadCPCOutlookZip(zip, monthly);
        const auto text = [](const std::string &t) { return t.empty() ? std::string("null") : JsonString(t); };
        return ArchiveLine(read.damage, read.shpPath,
                           ",\"period\":" + text(read.period) + ",\"ending\":" + text(read.ending), read.areas,
                           [](const TCPCOutlookArea &a) {
                               return "{\"value\":" + JsonNumber(a.value) +
                                      ",\"vertices\":" + std::to_string(VertexCount(a.paths)) + "}";
                           });
    });
}

const Register registerCPC("cpcoutlook", InspectCPCOutlooks);

} // namespace
