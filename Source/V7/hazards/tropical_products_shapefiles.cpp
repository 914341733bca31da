// The hurricane centre's zipped shapefiles: per storm the 5-day forecast archive with the cone of
// uncertainty and the coastal watch/warning segments, and the tropical weather outlook with the
// areas, lines and points of the disturbances and their formation chances.
#include "hazards/tropical_products.h"

#include "core/basic_products.h"
#include "gis/shapefiles/shapefile_load.h"
#include "gis/shapefiles/shapefile_utils.h"

#include <shapefil.h>

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

TThreadSafeVectorObjects NHCConeObjects;
TThreadSafeVectorObjects NHCWatchWarningObjects;
TThreadSafeVectorObjects GTWOObjects;
hazards::TSwappedArray<TFloatPoint> GTWOPoints;

const std::array<const char *, 4> NHCWatchWarningTypeNames = {"TSWatch", "TSWarn", "HurWatch", "HurWarn"};
TVectorObjectSettings NHCConeSettings;
std::array<TVectorObjectSettings, 4> NHCWatchWarningSettings;
std::array<TVectorObjectSettings, 3> GTWOSettings;

namespace {

namespace fs = std::filesystem;

// Attribute columns: the TCWW code of a coastal segment, the formation chance of an outlook shape.
constexpr int WatchWarningCodeField = 7;
constexpr int OutlookChanceField = 4;
constexpr uint16_t ShapefileAccessWaitMs = 4000;

// One read of a shapefile (and its attribute table) under the shared shapefile access; Open() is
// False when the access did not come in time or a file did not open. Both files close at the end.
class TShapefileRead {
public:
    TShapefileRead(const std::string &path, bool withTable) : access_(ShapefileAccessWaitMs) {
        if (!access_.Held())
            return;
        // A shapefile that is not whole (a cut member) is not read at all: its shapes would pass for
        // the whole product.
        if (!ShapefileDamage(path, withTable).empty())
            return;
        shp_ = SHPOpen(path.c_str(), "rb");
        if (withTable)
            dbf_ = DBFOpen(fs::path(path).replace_extension(".dbf").c_str(), "rb");
        open_ = shp_ && (!withTable || dbf_);
        if (open_)
            SHPGetInfo(shp_, &count_, nullptr, nullptr, nullptr);
    }
    ~TShapefileRead() {
        if (dbf_)
            DBFClose(dbf_);
        if (shp_)
            SHPClose(shp_);
    }
    TShapefileRead(const TShapefileRead &) = delete;
    TShapefileRead &operator=(const TShapefileRead &) = delete;

    bool Open() const { return open_; }
    int Count() const { return count_; }
    // The vertices of shape i as (longitude, latitude), all parts one after another.
    TVectorObjectVertexArray Vertices(int i) const {
        TVectorObjectVertexArray vertices;
        if (SHPObject *o = SHPReadObject(shp_, i)) {
            vertices.reserve(static_cast<size_t>(std::max(o->nVertices, 0)));
            for (int k = 0; k < o->nVertices; ++k)
                vertices.emplace_back(static_cast<float>(o->padfX[k]), static_cast<float>(o->padfY[k]));
            SHPDestroyObject(o);
        }
        return vertices;
    }
    // The attribute of record i as text; empty where the table has no such record or column.
    std::string Text(int i, int field) const {
        if (!dbf_ || i >= DBFGetRecordCount(dbf_) || field >= DBFGetFieldCount(dbf_))
            return {};
        const char *text = DBFReadStringAttribute(dbf_, i, field);
        return text ? text : "";
    }

private:
    gis::TShapefileAccess access_;
    SHPHandle shp_ = nullptr;
    DBFHandle dbf_ = nullptr;
    bool open_ = false;
    int count_ = 0;
};

std::string WithoutPercent(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '%'), text.end());
    return text;
}

// The outlook class of a shape's chance attribute; -1 when it is not a whole number.
int32_t OutlookClassOf(const TShapefileRead &read, int i) {
    try {
        return GTWOChanceClass(AnsiStrToInt(WithoutPercent(read.Text(i, OutlookChanceField))));
    } catch (const core::EConvertError &) {
        return -1;
    }
}

// The outlook's shapes, one slot a shape: the areas from the first slot on (the array sized to
// them), the lines after the slots already there. A shape without vertices or without a readable
// chance leaves its slot empty.
void LoadOutlookShapes(const std::string &path, uint32_t shapeType, bool afterAreas) {
    TVectorObjectArray *work = GTWOObjects.PWorkVecArr;
    const TShapefileRead read(path, true);
    if (!work || !read.Open())
        return;
    const size_t first = afterAreas ? work->size() : 0;
    work->resize(first + static_cast<size_t>(read.Count()));
    for (int i = 0; i < read.Count(); ++i) {
        const TVectorObjectVertexArray vertices = read.Vertices(i);
        const int32_t chanceClass = vertices.empty() ? -1 : OutlookClassOf(read, i);
        if (chanceClass < 0)
            continue;
        TVectorObject &object = (*work)[first + static_cast<size_t>(i)];
        const std::string c = std::to_string(chanceClass);
        object.CreateVectorObject(vertices.data(), static_cast<int32_t>(vertices.size()), shapeType, false, false);
        object.ConnectSettings(&GTWOSettings[static_cast<size_t>(chanceClass)], "GTwoSettings" + c,
                               VectorShapeOutlinedPolygon, "GTwo" + c, "GTwo" + c);
    }
}

// The first file of the folder (by name) whose name matches the mask, without regard to case;
// empty when none.
std::string FirstFileMatching(const std::string &folder, const std::string &mask) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            names.push_back(name);
    }
    if (names.empty())
        return {};
    return (fs::path(folder) / *std::min_element(names.begin(), names.end())).string();
}

// The folder an archive extracts into: its path without the extension.
std::string ArchiveFolder(const std::string &archive) {
    return fs::path(archive).replace_extension().string();
}

// A storm's cone-archive member matching the mask after extracting the archive; empty when the
// storm has no archive (another centre's systems have none) or the member is not there.
std::string ConeArchiveMember(const TTropicalSystem &system, const std::string &mask) {
    std::error_code ec;
    if (!TropicalSystemHasNHCProducts(system) || !fs::is_regular_file(NHCConeArchive(system), ec) ||
        !ExtractNHCConeArchive(system))
        return {};
    return FirstFileMatching(ArchiveFolder(NHCConeArchive(system)), mask);
}

} // namespace

TNHCWatchWarningType NHCWatchWarningTypeOfCode(std::string_view code) {
    if (code == "HWR")
        return nwwHurWarn;
    if (code == "HWA")
        return nwwHurWatch;
    if (code == "TWR")
        return nwwTSWarn;
    return nwwTSWatch;
}

int32_t GTWOChanceClass(int32_t percent) {
    if (percent <= 39)
        return 0;
    return percent <= 60 ? 1 : 2;
}

std::string NHCConeArchive(const TTropicalSystem &system) {
    return DataFolder + "Tropical/5day_" + ATCFStormID(system) + ".zip";
}

std::string GTWOArchive() {
    return DataFolder + "Tropical/GTwo.zip";
}

namespace {

// Unzips an archive into its folder, emptied first: an archive that does not unzip leaves no members
// of an earlier one to be read for its own.
bool ExtractIntoEmptiedFolder(const std::string &archive) {
    std::error_code ec;
    fs::remove_all(ArchiveFolder(archive), ec);
    return UnzipToSubfolder(archive, {});
}

} // namespace

bool ExtractNHCConeArchive(const TTropicalSystem &system) {
    return ExtractIntoEmptiedFolder(NHCConeArchive(system));
}

bool ExtractNHCConeArchive(int32_t systemIndex) {
    const auto systems = TropicalSystems.Snapshot();
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= systems->size())
        return false;
    return ExtractNHCConeArchive((*systems)[static_cast<size_t>(systemIndex)]);
}

bool ExtractGTWOArchive() {
    return ExtractIntoEmptiedFolder(GTWOArchive());
}

void LoadNHCConePolygons(const std::string &path) {
    TVectorObjectArray *work = NHCConeObjects.PWorkVecArr;
    const TShapefileRead read(path, false);
    if (!work || !read.Open())
        return;
    for (int i = 0; i < read.Count(); ++i) {
        const TVectorObjectVertexArray vertices = read.Vertices(i);
        TVectorObject &object = work->emplace_back();
        object.CreateVectorObject(vertices.data(), static_cast<int32_t>(vertices.size()), VectorShapeOutlinedPolygon,
                                  false, false);
        object.ConnectSettings(&NHCConeSettings, "NHCConeSettings", VectorShapeOutlinedPolygon, "NHCCone", "NHCCone");
    }
}

void LoadNHCWatchWarningLines(const std::string &path) {
    TVectorObjectArray *work = NHCWatchWarningObjects.PWorkVecArr;
    const TShapefileRead read(path, true);
    if (!work || !read.Open())
        return;
    for (int i = 0; i < read.Count(); ++i) {
        const TVectorObjectVertexArray vertices = read.Vertices(i);
        if (vertices.empty())
            continue;
        const TNHCWatchWarningType type = NHCWatchWarningTypeOfCode(read.Text(i, WatchWarningCodeField));
        const std::string name = NHCWatchWarningTypeNames[static_cast<size_t>(type)];
        TVectorObject &object = work->emplace_back();
        object.CreateVectorObject(vertices.data(), static_cast<int32_t>(vertices.size()), VectorShapeLines, false,
                                  true);
        object.ConnectSettings(&NHCWatchWarningSettings[static_cast<size_t>(type)], "NHC" + name + "Settings",
                               VectorShapeLines, "NHC" + name, "");
    }
}

void LoadGTWOAreas(const std::string &path) {
    LoadOutlookShapes(path, VectorShapeOutlinedPolygon, false);
}

void LoadGTWOLines(const std::string &path) {
    LoadOutlookShapes(path, VectorShapeLines, true);
}

void LoadGTWOPoints(const std::string &path) {
    std::vector<TFloatPoint> points;
    {
        const TShapefileRead read(path, true);
        for (int i = 0; read.Open() && i < read.Count(); ++i) {
            const TVectorObjectVertexArray vertices = read.Vertices(i);
            double chance = 0;
            if (!vertices.empty() && TryAnsiStrToDouble(WithoutPercent(read.Text(i, OutlookChanceField)), chance))
                points.push_back({vertices[0].x, vertices[0].y, chance});
        }
    }
    GTWOPoints.Publish(std::move(points));
}

void LoadNHCShapefileProducts() {
    const TZRK4TimelineProductsStatus &status = ProductsStatus;
    const auto systems = TropicalSystems.Snapshot();
    if (status.tropicalNHCForecastConeOn && NHCConeObjects.IsRenderEmpty()) {
        NHCConeObjects.Initialize();
        for (size_t i = 0; i < systems->size(); ++i)
            if (TropicalSystemPassesFilter(static_cast<int32_t>(i)))
                if (const std::string shp = ConeArchiveMember((*systems)[i], "*pgn.shp"); !shp.empty())
                    LoadNHCConePolygons(shp);
        NHCConeObjects.FlushNewArrays();
    }
    // The coastal watches and warnings of every storm, whatever the filter keeps.
    if (status.tropicalWatchesWarningsOn && NHCWatchWarningObjects.IsRenderEmpty()) {
        NHCWatchWarningObjects.Initialize();
        for (const TTropicalSystem &system : *systems)
            if (const std::string shp = ConeArchiveMember(system, "*wwlin.shp"); !shp.empty())
                LoadNHCWatchWarningLines(shp);
        NHCWatchWarningObjects.FlushNewArrays();
    }
    if (status.tropicalFormationProbsOn && GTWOObjects.IsRenderEmpty()) {
        GTWOObjects.Initialize();
        std::string points;
        std::error_code ec;
        if (fs::is_regular_file(GTWOArchive(), ec) && ExtractGTWOArchive()) {
            const std::string folder = ArchiveFolder(GTWOArchive());
            if (const std::string areas = FirstFileMatching(folder, "gtwo_areas_*.shp"); !areas.empty())
                LoadGTWOAreas(areas);
            if (const std::string lines = FirstFileMatching(folder, "gtwo_lines_*.shp"); !lines.empty())
                LoadGTWOLines(lines);
            points = FirstFileMatching(folder, "gtwo_points_*.shp");
        }
        if (points.empty())
            GTWOPoints.Clear();
        else
            LoadGTWOPoints(points);
        GTWOObjects.FlushNewArrays();
    }
}
