// viz4-inspect shapefile FILE.shp...: one JSON line per shapefile, read as the program's general
// shapefile readers read it (the map loader and the clipping-path reader of the overlays):
//   file, shape_type (the shapefile library's code), shapes (loaded for display), vertices,
//   extents [west, south, east, north] (null without shapes), paths (shapes of 4 or more vertices
//   read as clipping paths, as the overlays ask), complete (false with a reason when the .shp, .shx
//   or, when there is one, the .dbf does not hold what its headers give).
#include "inspect_registry.h"

#include "gis/shapefiles/shapefile_load.h"
#include "gis/shapefiles/shapefile_utils.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace {

using inspect::JsonString;

int InspectShapefiles(const std::vector<std::string> &files) {
    if (files.empty()) {
        std::cerr << "usage: viz4-inspect shapefile FILE.shp...\nfields: file, shape_type, shapes, vertices, extents, "
                     "paths, complete, reason\n";
        return 2;
    }
    int status = 0;
    for (const std::string &file : files) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"cannot open the file\"}\n";
            status = 1;
            continue;
        }
        const bool table = std::filesystem::exists(std::filesystem::path(file).replace_extension(".dbf"), ec);
        std::string damage;
        {
            const gis::TShapefileAccess access;
            damage = access.Held() ? ShapefileDamage(file, table) : "the shapefiles stayed busy";
        }
        TMapShapefile loaded;
        LoadMapShapefile(loaded, file, 0);
        TZRK4ShapefileObjectRecordArray records;
        VIZ4LoadShapefileData(file, 4, -1, false, 0, records);
        std::string extents = "null";
        if (!loaded.shapes.empty()) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "[%.6f,%.6f,%.6f,%.6f]", loaded.extents.Left, loaded.extents.Bottom,
                          loaded.extents.Right, loaded.extents.Top);
            extents = buf;
        }
        std::string out = "{\"file\":" + JsonString(file) + ",\"shape_type\":" + std::to_string(loaded.nShapeType) +
                          ",\"shapes\":" + std::to_string(loaded.shapes.size()) +
                          ",\"vertices\":" + std::to_string(loaded.VertexCount) + ",\"extents\":" + extents +
                          ",\"paths\":" + std::to_string(records.size()) +
                          ",\"complete\":" + (damage.empty() ? "true" : "false");
        if (!damage.empty()) {
            out += ",\"reason\":" + JsonString(damage);
            status = 1;
        }
        std::cout << out << "}\n";
    }
    return status;
}

const inspect::Register reg("shapefile", InspectShapefiles);

} // namespace
