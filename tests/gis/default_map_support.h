// The default map lines as the build lays them out beside the program: read back with shapelib,
// and copied into a test's data folder as the data-folder set-up copies them.
#pragma once

#include "gis_test_support.h"

#include <shapefil.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace defaultmap {

namespace fs = std::filesystem;

using TPart = std::vector<std::pair<double, double>>; // (longitude, latitude)

struct TRecord {
    std::vector<TPart> parts;
    std::vector<std::string> texts; // the table's text columns, in the order asked for
};

// Where the build put the files, laid out as in the data folder.
inline fs::path BuiltFolder() {
    return fs::path(VIZ4_BINARY_DIR) / "Source/V7";
}

// Every record of `base` (.shp and .dbf, path without extension) with the named text columns; the
// shape type through `type`. Empty when the files do not open or a column is missing.
inline std::vector<TRecord> ReadRecords(const fs::path &base, const std::vector<std::string> &columns = {},
                                        int *type = nullptr) {
    std::vector<TRecord> records;
    SHPHandle shp = SHPOpen(base.c_str(), "rb");
    if (!shp)
        return records;
    DBFHandle dbf = DBFOpen(base.c_str(), "rb");
    int count = 0, shapeType = 0;
    SHPGetInfo(shp, &count, &shapeType, nullptr, nullptr);
    if (type)
        *type = shapeType;
    std::vector<int> fields;
    for (const std::string &c : columns)
        fields.push_back(dbf ? DBFGetFieldIndex(dbf, c.c_str()) : -1);
    bool complete = std::find(fields.begin(), fields.end(), -1) == fields.end();
    for (int i = 0; complete && i < count; ++i) {
        SHPObject *o = SHPReadObject(shp, i);
        if (!o) {
            complete = false;
            break;
        }
        TRecord &r = records.emplace_back();
        for (int p = 0; p < o->nParts; ++p) {
            const int end = p + 1 < o->nParts ? o->panPartStart[p + 1] : o->nVertices;
            TPart &part = r.parts.emplace_back();
            for (int v = o->panPartStart[p]; v < end; ++v)
                part.emplace_back(o->padfX[v], o->padfY[v]);
        }
        SHPDestroyObject(o);
        for (int f : fields)
            r.texts.emplace_back(DBFReadStringAttribute(dbf, i, f));
    }
    if (dbf)
        DBFClose(dbf);
    SHPClose(shp);
    if (!complete)
        records.clear();
    return records;
}

// Even-odd over all parts: holes and islands alike.
inline bool Inside(const TRecord &r, double lon, double lat) {
    bool in = false;
    for (const TPart &part : r.parts)
        for (size_t i = 0, j = part.size() - 1; i < part.size(); j = i++) {
            const auto [xi, yi] = part[i];
            const auto [xj, yj] = part[j];
            if ((yi > lat) != (yj > lat) && lon < (xj - xi) * (lat - yi) / (yj - yi) + xi)
                in = !in;
        }
    return in;
}

// The record whose first text column is `code`; nullptr when none.
inline const TRecord *WithCode(const std::vector<TRecord> &records, const std::string &code) {
    for (const TRecord &r : records)
        if (!r.texts.empty() && r.texts[0] == code)
            return &r;
    return nullptr;
}

// The built files copied into a data folder where missing: GISLayers.dat and geodata/.
inline void CopyIntoDataFolder(const fs::path &data) {
    const fs::path from = BuiltFolder();
    fs::create_directories(data / "geodata");
    fs::copy_file(from / "GISLayers.dat", data / "GISLayers.dat", fs::copy_options::skip_existing);
    for (const char *folder : {"GISComplement", "UScounties", "10m", "GISSettings", "LineStyles"})
        fs::copy(from / "geodata" / folder, data / "geodata" / folder,
                 fs::copy_options::recursive | fs::copy_options::skip_existing);
}

} // namespace defaultmap
