#include "gis/downloads/gis_complement.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "gis/downloads/gis_download.h"
#include "gis/roads/road_control.h"
#include "gis/shapefiles/shapefile_layer_control.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "gis/editors/style_editor_support.h"

#include <filesystem>
#include <fstream>

std::atomic<uint8_t> GISDownloadStep{0};

namespace {

namespace fs = std::filesystem;

// Shapefiles directly in a folder; a folder that cannot be listed counts 0.
int ShapefileCount(const fs::path &folder) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".shp")
            ++n;
    return n;
}

} // namespace

namespace gis {

bool ZonesComplete() {
    const fs::path folder = DataFolder + "geodata/PFZones2022";
    std::error_code ec;
    return fs::is_directory(folder, ec) && (ShapefileCount(folder) >= gis::ZoneShapefilesComplete ||
                                            ShapefileCount(folder / "PFZones2022") >= gis::ZoneShapefilesComplete);
}

bool ComplementComplete() {
    const fs::path folder = DataFolder + "geodata/GISComplement";
    std::error_code ec;
    return fs::is_directory(folder, ec) && ShapefileCount(folder) > 2;
}

bool PrimaryRoadsComplete() {
    std::error_code ec;
    const uintmax_t size = fs::file_size(gis::RoadFolder() + gis::PrimaryRoadsName + ".shp", ec);
    return !ec && size >= gis::PrimaryRoadsCompleteBytes;
}

} // namespace gis

namespace {

void RemoveFile(const std::string &path) {
    std::error_code ec;
    fs::remove(path, ec);
}

} // namespace

bool CheckGISComplement() {
    bool result = true;
    if (!gis::ZonesComplete()) {
        DeleteFolder(DataFolder + "geodata/PFZones2022");
        RemoveFile(DataFolder + "geodata/PFZones2022.zip");
        result = false;
    }
    if (!gis::ComplementComplete()) {
        DeleteFolder(DataFolder + "geodata/GISComplement");
        RemoveFile(DataFolder + "geodata/GISComplement.zip");
        result = false;
    }
    if (!gis::PrimaryRoadsComplete()) {
        // A download in progress is not incomplete data: its files are left to it.
        if (!gis::PrimaryRoadsDownloadInProgress()) {
            const std::string base = gis::RoadFolder() + gis::PrimaryRoadsName;
            for (const char *ext : {".zip", ".shp", ".dbf", ".shx"})
                RemoveFile(base + ext);
            RemoveFile(base + ".zip.part");
        }
        result = false;
    }
    if (TFrmGISDownload *window = gis::GISDownloadIfCreated())
        window->ShowComplete(result);
    return result;
}

void SetGISDownloadStepComplement() {
    GISDownloadStep = 1;
}

void SetGISDownloadStepRoads() {
    GISDownloadStep = 2;
}

void RestoreDefaultGISLayers() {
    gis::HideShapefileLayerControl();
    const std::string complement = DataFolder + "geodata/GISComplement/";
    try {
        core::WriteFileAtomically(DataFolder + "GISLayers.dat", complement + "s_11au16.shp\r\nROAD LAYERS\r\n" +
                                                                    complement + "c_11au16.shp\r\n" + complement +
                                                                    "ne_10m_lakes.shp\r\n");
    } catch (const core::EFileError &) {
    }
    StopShapefileManager();
    if (gis::GISEditorHooks.SelectMapMode)
        gis::GISEditorHooks.SelectMapMode(2);
}
