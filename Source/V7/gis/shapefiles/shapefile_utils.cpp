// Map shapefiles, the shapefile access flag, the zone lookup and the shape hit test.
#include "gis/shapefiles/shapefile_utils.h"

#include "core/globals_files.h"
#include "gis/vectors/vector_engine.h"
#include "render/render.h"

#include <shapefil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

// Loads map shapefiles into memory and answers two pointer questions: which drawn zone contains a
// point, and whether a shape's outline runs near the cursor. Loading finds the file, takes the
// access flag, copies shapes and name columns into a TMapShapefile, and marks it ready as the last
// step. Both lookups test a shape's bounding box first and then walk its parts through
// ShapePartRange, so they share one rule for bad part offsets. The end of the file creates and
// frees the basic line shaders, which depend on the graphics device and not on the loaded shapes.
std::atomic<bool> ShapefileAccessBusy{false};

namespace gis {

// GetActiveZoneAtPoint gives an empty answer until a walk is installed here.
std::function<void(const TZoneLayerVisitor &visit)> ForEachZoneLayer;
// Optional: while it is null, LoadMapShapefile stores an empty VFileBase.
std::string (*ShapefileMD5)(const std::string &path) = nullptr;

namespace {

// Every occurrence of from (not empty) replaced, left to right.
std::string ReplaceAll(std::string text, const std::string &from, const std::string &to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again and the loop ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool Exists(const std::string &path) {
    // With an error code the check does not throw; a path that cannot be examined counts as
    // missing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A per-user copy that is missing is taken from the same path under the all-users folder.
void CopyFromAllUsersFolder(const std::string &path) {
    const std::string appData = GetSpecialFolderPath(CSIDL_APPDATA);
    const std::string common = GetSpecialFolderPath(CSIDL_COMMON_APPDATA);
    // Only paths inside the per-user folder have an all-users counterpart; with either folder
    // unknown there is nothing to map.
    if (appData.empty() || common.empty() || path.find(appData) == std::string::npos)
        return;
    const std::string source = ReplaceAll(path, appData, common);
    if (!Exists(source))
        return;
    const fs::path src(source), dst(path);
    // The first pass copies the file itself, already known to exist. The index and attribute files
    // are optional and skipped when absent, but a copy that fails throws EFileError out of
    // LoadMapShapefile.
    for (const char *ext : {"", ".shx", ".dbf"}) {
        fs::path from = src, to = dst;
        if (*ext) {
            from.replace_extension(ext);
            to.replace_extension(ext);
            if (!Exists(from.string()))
                continue;
        }
        if (!core::CopyFileAtomically(from.string(), to.string()))
            throw core::EFileError("Cannot copy " + from.string() + " to " + to.string());
    }
}

// Backslashes become slashes first, so lists written with Windows paths work. A relative path is
// tried as given, then under DataFolder; the program folder is the unchecked last resort, so the
// caller must still test that the result exists.
std::string ResolveShapefilePath(const std::string &given) {
    const std::string path = ReplaceAll(given, "\\", "/");
    // An absolute path names its file alone; only relative ones are looked for in the folders.
    if (Exists(path) || fs::path(path).is_absolute())
        return path;
    if (Exists(DataFolder + path))
        return DataFolder + path;
    return core::ProgramFolder() + "/" + path;
}

// Row i of the attribute table belongs to shape i, so the lists are indexed by shape number. A
// table that does not open leaves the lists as they were.
void ReadNameColumns(TMapShapefile &shapefile, const std::string &shpPath, uint8_t mode) {
    fs::path dbfPath(shpPath);
    dbfPath.replace_extension(".dbf");
    DBFHandle dbf = DBFOpen(dbfPath.c_str(), "rb");
    if (!dbf)
        return;
    // Without a FULLNAME column the first column supplies the names.
    int field = 0;
    const int fieldCount = DBFGetFieldCount(dbf);
    for (int i = 0; i < fieldCount; ++i) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        DBFGetFieldInfo(dbf, i, name, nullptr, nullptr);
        if (std::string(name) == "FULLNAME") {
            field = i;
            break;
        }
    }
    const int count = std::max(0, DBFGetRecordCount(dbf));
    shapefile.DBFString.assign(static_cast<size_t>(count), std::string());
    if (mode >= 2)
        shapefile.DBFString2.assign(static_cast<size_t>(count), std::string());
    for (int i = 0; i < count && fieldCount > 0; ++i) {
        const char *text = DBFReadStringAttribute(dbf, i, field);
        // The library reuses its text buffer on the next read, so the text is copied at once; a
        // null value becomes an empty name.
        shapefile.DBFString[size_t(i)] = text ? text : "";
        if (mode >= 2)
            shapefile.DBFString2[size_t(i)] = AbbreviateRoadName(shapefile.DBFString[size_t(i)]);
    }
    DBFClose(dbf);
}

bool InExtents(const TFloatRect &r, float lon, float lat) {
    return r.Left <= lon && lon <= r.Right && r.Bottom <= lat && lat <= r.Top;
}

// Clipper works on integers, so degrees are scaled to millionths: -97.5 becomes -97500000. The
// point and the ring must both pass through here to be comparable.
ClipperLib::cInt Micro(float degrees) {
    return static_cast<ClipperLib::cInt>(std::nearbyint(double(degrees) * 1000000.0));
}

} // namespace

// Gives the half-open vertex range [first, last) of part k, which must be a valid part index. With
// parts {0, 5} and 9 vertices, part 0 is 0 to 5 and part 1 is 5 to 9. Offsets from the file are
// clamped, so a negative, too large or descending one yields a shorter or empty range and last is
// never below first.
void ShapePartRange(const TMapShapefileShape &shape, size_t k, size_t &first, size_t &last) {
    const size_t n = shape.vertices.size();
    first = std::min(n, static_cast<size_t>(std::max(0, shape.parts[k])));
    last = k + 1 < shape.parts.size() ? static_cast<size_t>(std::max(0, shape.parts[k + 1])) : n;
    last = std::clamp(last, first, n);
}

// Makes a label of at most four characters; names containing "Hov" get none.
std::string AbbreviateRoadName(const std::string &fullName) {
    if (fullName.find("Hov") != std::string::npos)
        return {};
    // The steps run in order and are case-sensitive. Entries ending in a space must come before
    // the last one, which removes all spaces. "US Hwy 75 Alt" loses "US" and "Hwy ", turns "Alt"
    // into "A" and ends as "75A"; "Main St" becomes "MAinSt" and is cut to "MAin".
    static const std::pair<const char *, const char *> steps[] = {
        {"State ", ""}, {"Spur", ""}, {"Loop", ""}, {"FM", ""}, {"Rte ", ""}, {"US", ""},  {"Hwy ", ""}, {"I- ", ""},
        {"Alt", "A"},   {"Byp", "B"}, {"a", "A"},   {"Nb", "N"}, {"Sb", "S"},  {"Rd", ""}, {"Bus", ""},  {" ", ""},
    };
    std::string s = fullName;
    for (const auto &[find, replace] : steps)
        s = ReplaceAll(s, find, replace);
    if (s.size() > 4)
        s.resize(4);
    return s;
}

// Each part is tested as a ring of its own, and the first one that contains the point or has it on
// its edge decides.
bool PointInShape(const TMapShapefileShape &shape, float lon, float lat) {
    const TIntPoint p(Micro(lon), Micro(lat));
    for (size_t k = 0; k < shape.parts.size(); ++k) {
        size_t first, last;
        ShapePartRange(shape, k, first, last);
        TPath ring;
        ring.reserve(last - first);
        for (size_t i = first; i < last; ++i)
            ring.emplace_back(Micro(shape.vertices[i].x), Micro(shape.vertices[i].y));
        // 1 inside, -1 on the boundary.
        if (!ring.empty() && ClipperLib::PointInPolygon(p, ring) != 0)
            return true;
    }
    return false;
}

} // namespace gis

// Tries at least once, even with a timeout of 0, then polls every 50 ms, so the wait can overrun
// the timeout by about one poll. True means the caller now holds the flag, and others wait until
// it is cleared.
bool WaitForShapefileAccess(uint16_t TimeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        bool expected = false;
        // Test and set are one atomic step, so two threads cannot both take the flag.
        if (ShapefileAccessBusy.compare_exchange_strong(expected, true))
            return true;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(TimeoutMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SHPObjectToMapShape(const tagSHPObject *Obj, TMapShapefileShape &Shape) {
    Shape.extents.Left = static_cast<float>(Obj->dfXMin);
    Shape.extents.Top = static_cast<float>(Obj->dfYMax);
    Shape.extents.Right = static_cast<float>(Obj->dfXMax);
    Shape.extents.Bottom = static_cast<float>(Obj->dfYMin);
    // An object without a part table becomes one part starting at vertex 0, so loops over parts
    // still see all its vertices.
    if (Obj->nParts < 1 || !Obj->panPartStart) {
        Shape.partCount = 1;
        Shape.parts.assign(1, 0);
    } else {
        Shape.partCount = Obj->nParts;
        Shape.parts.assign(Obj->panPartStart, Obj->panPartStart + Obj->nParts);
    }
    const int n = std::max(0, Obj->nVertices);
    Shape.vertices.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        Shape.vertices[size_t(i)] = {static_cast<float>(Obj->padfX[i]), static_cast<float>(Obj->padfY[i])};
}

// DBFMode 0 skips the names, 1 reads them, and 2 or more also builds the short labels. If the file
// is not found, or access is not gained within 4000 ms, Shapefile is left untouched.
void LoadMapShapefile(TMapShapefile &Shapefile, const std::string &Path, uint8_t DBFMode) {
    std::string path = gis::ResolveShapefilePath(Path);
    if (!gis::Exists(path))
        gis::CopyFromAllUsersFolder(path);
    if (!gis::Exists(path))
        return;
    gis::TShapefileAccess access(4000);
    if (!access.Held())
        return;

    Shapefile.VertexCount = 0;
    Shapefile.VFileBase = gis::ShapefileMD5 ? gis::ShapefileMD5(path) : std::string();
    Shapefile.path = path;
    Shapefile.ready = false;
    // The box starts inside out, so the first record read replaces all four sides through min and
    // max.
    Shapefile.extents = TFloatRect{180, -90, -180, 90};
    Shapefile.clearFlag = false;
    Shapefile.DBFString.clear();

    if (SHPHandle shp = SHPOpen(path.c_str(), "rb")) {
        int count = 0, type = 0;
        SHPGetInfo(shp, &count, &type, nullptr, nullptr);
        Shapefile.nShapeType = type;
        Shapefile.shapes.assign(static_cast<size_t>(std::max(0, count)), TMapShapefileShape{});
        // Remembers which records were read, since an unread one has the same zero box a real
        // shape could have.
        std::vector<bool> read(Shapefile.shapes.size(), false);
        for (int i = 0; i < count; ++i) {
            SHPObject *obj = SHPReadObject(shp, i);
            if (!obj)
                continue;
            SHPObjectToMapShape(obj, Shapefile.shapes[size_t(i)]);
            Shapefile.VertexCount += static_cast<uint32_t>(std::max(0, obj->nVertices));
            read[size_t(i)] = true;
            SHPDestroyObject(obj);
        }
        SHPClose(shp);
        // Records that could not be read keep an all-zero box, which is no place on the map; the
        // file's extents are the union of the records read.
        TFloatRect &e = Shapefile.extents;
        for (size_t i = 0; i < Shapefile.shapes.size(); ++i) {
            if (!read[i])
                continue;
            const TFloatRect &r = Shapefile.shapes[i].extents;
            e.Left = std::min(e.Left, r.Left);
            e.Top = std::max(e.Top, r.Top);
            e.Right = std::max(e.Right, r.Right);
            e.Bottom = std::min(e.Bottom, r.Bottom);
        }
    }
    if (DBFMode > 0)
        gis::ReadNameColumns(Shapefile, path, DBFMode);
    Shapefile.ready = true;
}

// The first drawn layer with a shape containing the point names the zone; the callback returns
// true once it has the answer. The cheap box test spares converting every vertex of distant
// shapes.
std::string GetActiveZoneAtPoint(float Lon, float Lat) {
    std::string result;
    if (!gis::ForEachZoneLayer)
        return result;
    gis::ForEachZoneLayer([&](const std::string &zoneCode, bool drawing, const TMapShapefile &shapefile) {
        if (zoneCode.empty() || !drawing)
            return false;
        for (const TMapShapefileShape &shape : shapefile.shapes)
            if (gis::InExtents(shape.extents, Lon, Lat) && gis::PointInShape(shape, Lon, Lat)) {
                result = zoneCode;
                return true;
            }
        return false;
    });
    return result;
}

// Lon and Lat serve only the box test, while the distance is measured from the current cursor
// position in pixels, so the caller should pass the map point under the cursor.
bool ShapeNearScreenPoint(const TMapShapefileShape &Shape, float Lon, float Lat, float MaxPixels) {
    if (!gis::InExtents(Shape.extents, Lon, Lat))
        return false;
    const glm::ivec2 cursor(CursorScreenPos.X.load(), CursorScreenPos.Y.load());
    for (size_t k = 0; k < Shape.parts.size(); ++k) {
        size_t first, last;
        gis::ShapePartRange(Shape, k, first, last);
        // A part with fewer than two vertices has no segment to measure.
        if (last - first < 2)
            continue;
        glm::vec3 a, b;
        LatLonToGlobe(a, Shape.vertices[first].x, Shape.vertices[first].y);
        for (size_t i = first + 1; i < last; ++i) {
            LatLonToGlobe(b, Shape.vertices[i].x, Shape.vertices[i].y);
            const float d = ScreenDistanceToSegment(a, b, cursor);
            if (d > 0 && d <= MaxPixels)
                return true;
            // The end of this segment starts the next, so each vertex is projected once.
            a = b;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Basic line shaders

gpu::Ref<gpu::VertexShader> BasicLineVS;
gpu::Ref<gpu::InputLayout> BasicLineInputLayout;
gpu::Ref<gpu::Buffer> BasicLineVSConstants;
gpu::Ref<gpu::PixelShader> BasicLinePS;
gpu::Ref<gpu::Buffer> BasicLinePSConstants;
gpu::Ref<gpu::PixelShader> LineBasicPS;
gpu::Ref<gpu::Buffer> LineBasicPSConstants;

namespace {

void CreateBasicPixelShader(const std::string &path, gpu::Ref<gpu::PixelShader> &shader,
                            gpu::Ref<gpu::Buffer> &constants) {
    std::vector<uint8_t> blob;
    LoadOrCompileShader(path, "PS_main", "ps_5_0", blob);
    // An empty blob keeps the shader already held, if any.
    if (!blob.empty()) {
        shader.reset();
        D3DDevice->CreatePixelShader(blob.data(), blob.size(), &shader);
    }
    CreateConstantBuffer(24, constants);
}

} // namespace

// Needs the device. If the vertex shader yields no code, nothing is replaced and the pixel shaders
// are not built either.
void CreateBasicLineShaders() {
    if (!D3DDevice)
        return;
    std::vector<uint8_t> blob;
    LoadOrCompileShader("shaders/PassThrough/PassThroughOldLine.vs", "VS_main", "vs_5_0", blob);
    if (blob.empty())
        return;
    BasicLineVS.reset();
    D3DDevice->CreateVertexShader(blob.data(), blob.size(), &BasicLineVS);
    // Vertex buffers must match this layout: position at byte 0, texture coordinates at 12 and
    // colour at 20, 24 bytes per vertex.
    const gpu::InputElementDesc layout[] = {
        {"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0, gpu::InputClassification::PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, gpu::Format::R32G32_FLOAT, 0, gpu::kAppendAlignedElement,
         gpu::InputClassification::PER_VERTEX_DATA, 0},
        {"COLOR", 0, gpu::Format::R8G8B8A8_UNORM, 0, gpu::kAppendAlignedElement,
         gpu::InputClassification::PER_VERTEX_DATA, 0}};
    BasicLineInputLayout.reset();
    // Direct3D checks the layout against the vertex shader's input signature, hence the shader's
    // blob is passed here.
    D3DDevice->CreateInputLayout(layout, 3, blob.data(), blob.size(), &BasicLineInputLayout);
    CreateConstantBuffer(128, BasicLineVSConstants);
    CreateBasicPixelShader("shaders/PassThrough/PassThroughOldLine.ps", BasicLinePS, BasicLinePSConstants);
    CreateBasicPixelShader("shaders/Line/LineBasic.ps", LineBasicPS, LineBasicPSConstants);
}

// Drops this file's references; CreateBasicLineShaders can fill them again.
void FreeBasicLineShaders() {
    BasicLineVS.reset();
    BasicLineInputLayout.reset();
    BasicLineVSConstants.reset();
    BasicLinePS.reset();
    BasicLinePSConstants.reset();
    LineBasicPS.reset();
    LineBasicPSConstants.reset();
}
