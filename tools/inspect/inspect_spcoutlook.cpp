// viz4-inspect spcoutlook FILE.zip...: SPC convective and fire weather outlook archives (zipped
// shapefiles), each unzipped in a temporary folder and read as the outlook loader reads it. One JSON
// line per outlook file the archive holds:
//   file, member (the .shp read, null when the archive gave none), kind ("convective" or "fire"),
//   day, type (convective: 0 categorical, 1 tornado, 2 hail, 3 wind, 4..6 significant), areas (the
//   areas drawn), styles (their style names in order), complete (false with a reason when the
//   archive does not unzip or the shapefile is not whole: then no areas are drawn from it).
#include "inspect_registry.h"

#include "hazards/nws_products_spc.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using inspect::JsonString;

std::string Line(const std::string &file, const char *kind, int day, int type, const nws::TOutlookRead &r) {
    std::string out = "{\"file\":" + JsonString(file) + ",\"member\":" +
                      (r.shpPath.empty() ? std::string("null") : JsonString(fs::path(r.shpPath).filename().string())) +
                      ",\"kind\":\"" + kind + "\",\"day\":" + std::to_string(day);
    if (type >= 0)
        out += ",\"type\":" + std::to_string(type);
    out += ",\"areas\":" + std::to_string(r.areas.size()) + ",\"styles\":[";
    for (size_t i = 0; i < r.areas.size(); ++i)
        out += (i ? "," : "") +
               JsonString(nws::OutlookStyleNames(r.areas[i].group)[size_t(std::max(r.areas[i].style, 0))]);
    out += std::string("],\"complete\":") + (r.damage.empty() ? "true" : "false");
    if (!r.damage.empty())
        out += ",\"reason\":" + JsonString(r.damage);
    return out + "}";
}

int InspectOutlooks(const std::vector<std::string> &files) {
    if (files.empty()) {
        std::cerr << "usage: viz4-inspect spcoutlook FILE.zip...\nfields: file, member, kind, day, type, areas, "
                     "styles, complete, reason\n";
        return 2;
    }
    int status = 0;
    const fs::path work = fs::temp_directory_path() / ("viz4-inspect-outlook-" + std::to_string(::getpid()));
    for (const std::string &file : files) {
        std::error_code ec;
        fs::remove_all(work, ec);
        fs::create_directories(work, ec);
        const std::string zip = (work / "outlook.zip").string();
        if (!fs::is_regular_file(file, ec) || !fs::copy_file(file, zip, fs::copy_options::overwrite_existing, ec)) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"cannot read the file\"}\n";
            status = 1;
            continue;
        }
        // The day and kind from the archive's own name ("day1otlk-shp.zip", "day2firewx-shp.zip",
        // "day4prob-shp.zip"); a day-1 convective outlook otherwise.
        const std::string name = fs::path(file).filename().string();
        std::smatch m;
        int day = 1;
        if (std::regex_search(name, m, std::regex("day([1-8])")))
            day = m[1].str()[0] - '0';
        if (name.find("fire") != std::string::npos) {
            for (const nws::TOutlookRead &r : nws::ReadFireOutlookZip(zip, day)) {
                std::cout << Line(file, "fire", day, -1, r) << "\n";
                status = r.damage.empty() ? status : 1;
            }
            continue;
        }
        const int types = day <= 2 ? 7 : day == 3 ? 2 : 1;
        // The types the archive holds a file for (the first type's line also for an archive without any).
        for (int type = 0; type < types; ++type) {
            const nws::TOutlookRead r = nws::ReadConvectiveOutlookZip(zip, day, type);
            if (type == 0 || !r.shpPath.empty()) {
                std::cout << Line(file, "convective", day, type, r) << "\n";
                status = r.damage.empty() ? status : 1;
            }
        }
    }
    fs::remove_all(work);
    return status;
}

const inspect::Register reg("spcoutlook", InspectOutlooks);

} // namespace
