// Shapefile reading into integer clipping paths.
#include "gis/shapefiles/shapefile_load.h"

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

ClipperLib::cInt ToMicroDegrees(double degrees) {
    return static_cast<ClipperLib::cInt>(std::nearbyint(degrees * 1000000.0));
}

// One path per part of a shape object, from its double-precision vertices.
void ObjectPaths(const SHPObject *obj, TPaths &paths) {
    const int n = std::max(0, obj->nVertices);
    const bool partList = obj->nParts > 0 && obj->panPartStart;
    const int parts = partList ? obj->nParts : 1;
    for (int p = 0; p < parts; ++p) {
        const int first = partList ? std::clamp(obj->panPartStart[p], 0, n) : 0;
        const int last = p + 1 < parts ? std::clamp(obj->panPartStart[p + 1], first, n) : n;
        TPath &path = paths.emplace_back();
        path.reserve(static_cast<size_t>(last - first));
        for (int i = first; i < last; ++i)
            path.emplace_back(ToMicroDegrees(obj->padfX[i]), ToMicroDegrees(obj->padfY[i]));
    }
}

void ReadShapes(const std::string &path, int32_t minVertexCount, bool clean,
                TZRK4ShapefileObjectRecordArray &result) {
    SHPHandle shp = SHPOpen(path.c_str(), "rb");
    if (!shp)
        return;
    int count = 0;
    SHPGetInfo(shp, &count, nullptr, nullptr, nullptr);
    for (int i = count - 1; i >= 0; --i) {
        SHPObject *obj = SHPReadObject(shp, i);
        if (!obj)
            continue; // a record that cannot be read is skipped
        if (obj->nVertices >= minVertexCount) {
            TZRK4ShapefileObjectRecord &r = result.emplace_back();
            r.ShapefileObjIndex = i;
            ObjectPaths(obj, r.Paths);
            if (clean)
                ClipperLib::CleanPolygons(r.Paths, 1.415);
        }
        SHPDestroyObject(obj);
    }
    SHPClose(shp);
}

void ReadColumn(const std::string &path, int32_t column, TZRK4ShapefileObjectRecordArray &result) {
    // The table beside the shapes, whatever the case of the ".shp" extension.
    std::filesystem::path dbfPath(path);
    dbfPath.replace_extension(".dbf");
    DBFHandle dbf = DBFOpen(dbfPath.c_str(), "rb");
    if (!dbf)
        return;
    const int records = DBFGetRecordCount(dbf);
    const int fields = DBFGetFieldCount(dbf);
    for (auto &r : result)
        if (r.ShapefileObjIndex < records && column < fields)
            r.DBFInt = DBFReadIntegerAttribute(dbf, r.ShapefileObjIndex, column);
    DBFClose(dbf);
}

} // namespace

void VIZ4LoadShapefileData(const std::string &Path, int32_t MinVertexCount, int32_t DBFColumn, bool Clean,
                           int32_t SortOrder, TZRK4ShapefileObjectRecordArray &Result) {
    Result.clear();
    {
        gis::TShapefileAccess access(4000);
        if (!access.Held())
            return;
        ReadShapes(Path, MinVertexCount, Clean, Result);
        if (DBFColumn >= 0)
            ReadColumn(Path, DBFColumn, Result);
    }
    if (Result.empty() || SortOrder == 0)
        return;
    if (SortOrder > 0)
        std::sort(Result.begin(), Result.end(), [](const auto &a, const auto &b) { return a.DBFInt < b.DBFInt; });
    else
        std::sort(Result.begin(), Result.end(), [](const auto &a, const auto &b) { return a.DBFInt > b.DBFInt; });
}

void SHPObjectToPaths(TPaths &Paths, const tagSHPObject *Obj) {
    if (!Obj)
        return;
    TMapShapefileShape shape;
    SHPObjectToMapShape(Obj, shape);
    MapShapefileShapeToPaths(Paths, &shape);
}

void MapShapefileShapeToPaths(TPaths &Paths, const TMapShapefileShape *Shape) {
    if (!Shape)
        return;
    for (size_t k = 0; k < Shape->parts.size(); ++k) {
        size_t first, last;
        gis::ShapePartRange(*Shape, k, first, last);
        TPath &path = Paths.emplace_back();
        path.reserve(last - first);
        for (size_t i = first; i < last; ++i)
            path.emplace_back(ToMicroDegrees(Shape->vertices[i].x), ToMicroDegrees(Shape->vertices[i].y));
    }
}
