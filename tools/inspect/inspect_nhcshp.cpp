// viz4-inspect nhcshp FILE...: the hurricane centre's shapefiles (a storm's 5-day archive
// "5day_<id>.zip" with its cone "*pgn.shp" and coastal watch/warning lines "*wwlin.shp", or the
// tropical weather outlook archive with "gtwo_areas_*", "gtwo_lines_*" and "gtwo_points_*"), each
// archive unzipped in a temporary folder, or a .shp given by itself, read with the readers the
// products loader calls. One JSON line per shapefile:
//   file, member, kind ("cone", "watches_warnings", "outlook_areas", "outlook_lines",
//   "outlook_points"), objects (the objects or points built; empty slots of the outlook not
//   counted), complete (false with a reason when the archive does not unzip or the shapefile is not
//   whole: then it is not read).
#include "inspect_registry.h"

#include "core/globals_files.h"
#include "gis/shapefiles/shapefile_load.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "hazards/tropical_products.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using inspect::JsonString;

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

size_t Drawn(const TThreadSafeVectorObjects &set) {
    size_t n = 0;
    if (set.PWorkVecArr)
        for (const TVectorObject &o : *set.PWorkVecArr)
            n += o.PSettingsObject ? 1 : 0;
    return n;
}

// One shapefile through its reader; empty for a file that is none of these. whole is false when
// the shapefile is not whole.
std::string ReadOne(const std::string &file, const std::string &shp, bool &whole) {
    const std::string name = fs::path(shp).filename().string();
    std::string kind;
    size_t objects = 0;
    bool table = true;
    if (EndsWith(name, "pgn.shp")) {
        kind = "cone";
        table = false;
        NHCConeObjects.Initialize();
        LoadNHCConePolygons(shp);
        objects = NHCConeObjects.PWorkVecArr->size();
    } else if (EndsWith(name, "wwlin.shp")) {
        kind = "watches_warnings";
        NHCWatchWarningObjects.Initialize();
        LoadNHCWatchWarningLines(shp);
        objects = NHCWatchWarningObjects.PWorkVecArr->size();
    } else if (name.rfind("gtwo_areas_", 0) == 0 || name.rfind("gtwo_lines_", 0) == 0) {
        const bool areas = name.rfind("gtwo_areas_", 0) == 0;
        kind = areas ? "outlook_areas" : "outlook_lines";
        GTWOObjects.Initialize();
        areas ? LoadGTWOAreas(shp) : LoadGTWOLines(shp);
        objects = Drawn(GTWOObjects);
    } else if (name.rfind("gtwo_points_", 0) == 0) {
        kind = "outlook_points";
        LoadGTWOPoints(shp);
        objects = GTWOPoints.Size();
    } else {
        return {};
    }
    std::string damage;
    {
        const gis::TShapefileAccess access;
        damage = access.Held() ? ShapefileDamage(shp, table) : "the shapefiles stayed busy";
    }
    whole = damage.empty();
    std::string out = "{\"file\":" + JsonString(file) + ",\"member\":" + JsonString(name) + ",\"kind\":\"" + kind +
                      "\",\"objects\":" + std::to_string(objects) +
                      ",\"complete\":" + (damage.empty() ? "true" : "false");
    if (!damage.empty())
        out += ",\"reason\":" + JsonString(damage);
    return out + "}";
}

int InspectNHC(const std::vector<std::string> &files) {
    if (files.empty()) {
        std::cerr << "usage: viz4-inspect nhcshp FILE.zip|FILE.shp...\nfields: file, member, kind, objects, complete, "
                     "reason\n";
        return 2;
    }
    int status = 0;
    const fs::path work = fs::temp_directory_path() / ("viz4-inspect-nhc-" + std::to_string(::getpid()));
    for (const std::string &file : files) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"cannot read the file\"}\n";
            status = 1;
            continue;
        }
        bool whole = true;
        if (EndsWith(file, ".shp")) {
            const std::string line = ReadOne(file, file, whole);
            std::cout << (line.empty() ? "{\"file\":" + JsonString(file) + ",\"error\":\"not a hurricane centre file\"}"
                                       : line)
                      << "\n";
            if (line.empty() || !whole)
                status = 1;
            continue;
        }
        fs::remove_all(work, ec);
        fs::create_directories(work, ec);
        const std::string zip = (work / "archive.zip").string();
        fs::copy_file(file, zip, fs::copy_options::overwrite_existing, ec);
        if (!UnzipToSubfolder(zip, {})) {
            std::cout << "{\"file\":" << JsonString(file)
                      << ",\"member\":null,\"kind\":null,\"objects\":0,\"complete\":false,\"reason\":\"the archive "
                         "does not unzip\"}\n";
            status = 1;
            continue;
        }
        std::vector<std::string> members;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(work / "archive", ec))
            if (e.is_regular_file(ec) && EndsWith(e.path().string(), ".shp"))
                members.push_back(e.path().string());
        std::sort(members.begin(), members.end());
        for (const std::string &shp : members)
            if (const std::string line = ReadOne(file, shp, whole); !line.empty()) {
                std::cout << line << "\n";
                status = whole ? status : 1;
            }
    }
    fs::remove_all(work);
    return status;
}

const inspect::Register reg("nhcshp", InspectNHC);

} // namespace
