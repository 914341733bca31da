// Map shapefiles: the program's in-memory form of an ESRI shapefile (single-precision
// longitude/latitude vertices, part starts, extents, optional name columns) and its loader; the
// process-wide shapefile access flag that serialises every read through shapelib; the advisory
// zone under a map position; screen-space hit tests on shapes; the basic line shaders.
#pragma once

#include "core/globals.h"
#include "render/render_dx11.h"

#include <glm/vec2.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct tagSHPObject;

struct TMapShapefileShape {
    TFloatRect extents; // Left min lon, Top max lat, Right max lon, Bottom min lat
    std::vector<glm::vec2> vertices; // (lon, lat) of all parts one after another
    int32_t partCount = 0;
    std::vector<int32_t> parts; // start of each part in vertices
};

using TMapShapefileShapeArray = std::vector<TMapShapefileShape>;

struct TMapShapefile {
    int32_t nShapeType = 0; // shapelib shape type
    uint32_t VertexCount = 0;
    TFloatRect extents;
    std::atomic<bool> ready{false};
    std::atomic<bool> clearFlag{false};
    std::string VFileBase; // the file's MD5 text; names the layer's tile cache files
    std::string path;      // the resolved path read
    TMapShapefileShapeArray shapes;
    std::vector<std::string> DBFString;  // per record: the "FULLNAME" text (DBF mode 1 or more)
    std::vector<std::string> DBFString2; // per record: the road-sign abbreviation (DBF mode 2 or more)
};

// Set while one routine reads a shapefile through shapelib.
extern std::atomic<bool> ShapefileAccessBusy;

// Waits in 50 ms steps, up to TimeoutMs, for the shapefile access flag to be clear and sets it
// in the same atomic step. True: the caller holds the flag and must clear ShapefileAccessBusy
// when its read ends (also on errors; gis::TShapefileAccess does both). False: skip the read.
// Every shapefile reader uses 4000 ms.
bool WaitForShapefileAccess(uint16_t TimeoutMs);

// Fills Shapefile from a ".shp" (with its ".shx"), and with DBFMode 1 the "FULLNAME" texts (the
// first column when there is none), with DBFMode 2 or more also their abbreviations. A missing
// file or a busy access flag leaves the record untouched. A per-user path missing its file is
// first copied from the same path under the all-users application-data folder; a failed copy
// raises core::EFileError.
void LoadMapShapefile(TMapShapefile &Shapefile, const std::string &Path, uint8_t DBFMode);
void SHPObjectToMapShape(const tagSHPObject *Obj, TMapShapefileShape &Shape);

// The code of the first active advisory zone layer whose polygon holds the point (a point on an
// edge counts); empty when none.
std::string GetActiveZoneAtPoint(float Lon, float Lat);
// Whether the shape passes within MaxPixels screen pixels of the mouse pointer; (Lon, Lat) is the
// map position under the pointer, which must lie in the shape's extents.
bool ShapeNearScreenPoint(const TMapShapefileShape &Shape, float Lon, float Lat, float MaxPixels);

// The basic line shaders: the PassThroughOldLine vertex shader with its input layout (position,
// texture coordinate, colour: 24-byte vertices) and 128-byte constants, its pixel shader with
// 24-byte constants, and the LineBasic pixel shader with 24-byte constants.
extern gpu::Ref<gpu::VertexShader> BasicLineVS;
extern gpu::Ref<gpu::InputLayout> BasicLineInputLayout;
extern gpu::Ref<gpu::Buffer> BasicLineVSConstants;
extern gpu::Ref<gpu::PixelShader> BasicLinePS;
extern gpu::Ref<gpu::Buffer> BasicLinePSConstants;
extern gpu::Ref<gpu::PixelShader> LineBasicPS;
extern gpu::Ref<gpu::Buffer> LineBasicPSConstants;
void CreateBasicLineShaders();
void FreeBasicLineShaders();

namespace gis {

// Holds the shapefile access flag for a scope.
class TShapefileAccess {
public:
    explicit TShapefileAccess(uint16_t timeoutMs = 4000) : held_(WaitForShapefileAccess(timeoutMs)) {}
    ~TShapefileAccess() {
        if (held_)
            ShapefileAccessBusy = false;
    }
    TShapefileAccess(const TShapefileAccess &) = delete;
    TShapefileAccess &operator=(const TShapefileAccess &) = delete;
    bool Held() const { return held_; }

private:
    bool held_;
};

// The vertex range [first, last) of part k, kept inside the vertices whatever the part starts say.
void ShapePartRange(const TMapShapefileShape &shape, size_t k, size_t &first, size_t &last);

// The road-sign form of a road's full name ("US Hwy 287 Alt" -> "287A").
std::string AbbreviateRoadName(const std::string &fullName);

// Whether a point lies inside or on the edge of one part of a shape (each part a ring of its own).
bool PointInShape(const TMapShapefileShape &shape, float lon, float lat);

// The layer manager's walk over its layers for the zone lookup, in layer order: for each layer its
// zone code (empty for layers that are not zone layers), whether it draws anything now, and its
// shapefile; the walk stops when visit returns true. Set by the layer manager while it runs.
using TZoneLayerVisitor = std::function<bool(const std::string &zoneCode, bool drawing, const TMapShapefile &shapes)>;
extern std::function<void(const TZoneLayerVisitor &visit)> ForEachZoneLayer;

// The MD5 text of a shapefile for TMapShapefile::VFileBase (the data folder's MD5 cache); empty
// hook: no name.
extern std::string (*ShapefileMD5)(const std::string &path);

} // namespace gis
