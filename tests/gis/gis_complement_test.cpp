// The GIS complement check: zone shapefiles in the sub-folder count, incomplete items are removed
// whole, and the default layer list.
#include "gis/downloads/gis_complement.h"

#include "gis/roads/road_control.h"
#include "gis/editors/style_editor_support.h"

#include "gis_test_support.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;

void Sparse(const fs::path &p, uintmax_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, size);
}

// Lays out a complete complement: zones in the sub-folder, three boundary shapefiles, and primary
// roads of the given size.
void LayOut(const fs::path &data, uintmax_t roadsBytes) {
    const fs::path zones = data / "geodata/PFZones2022/PFZones2022";
    fs::create_directories(zones);
    for (int i = 0; i < gis::ZoneShapefilesComplete; ++i)
        std::ofstream(zones / ("z" + std::to_string(i) + ".shp")).close();
    for (const char *f : {"s_11au16.shp", "c_11au16.shp", "ne_10m_lakes.shp"})
        gistest::WriteText(data / "geodata/GISComplement" / f, "");
    const std::string base = gis::RoadFolder() + gis::PrimaryRoadsName;
    Sparse(base + ".shp", roadsBytes);
    for (const char *ext : {".zip", ".dbf", ".shx"})
        gistest::WriteText(base + ext, "x");
}

TEST(GISComplement, CompleteItemsStayAndShortPrimaryRoadsGoWithTheirFourFiles) {
    gistest::TempDataFolder data;
    LayOut(data.Data(), gis::PrimaryRoadsCompleteBytes);
    EXPECT_TRUE(CheckGISComplement()) << "4389 zone files in the sub-folder are complete";
    Sparse(gis::RoadFolder() + gis::PrimaryRoadsName + ".shp", 37'999'999);
    EXPECT_FALSE(CheckGISComplement());
    const std::string base = gis::RoadFolder() + gis::PrimaryRoadsName;
    for (const char *ext : {".zip", ".shp", ".dbf", ".shx"})
        EXPECT_FALSE(fs::exists(base + ext)) << ext;
    EXPECT_TRUE(fs::exists(data.Data() / "geodata/PFZones2022"));
    EXPECT_TRUE(fs::exists(data.Data() / "geodata/GISComplement"));
}

TEST(GISComplement, IncompleteZonesAndBoundariesAreRemovedWhole) {
    gistest::TempDataFolder data;
    LayOut(data.Data(), gis::PrimaryRoadsCompleteBytes);
    fs::remove(data.Data() / "geodata/PFZones2022/PFZones2022/z0.shp");
    fs::remove(data.Data() / "geodata/GISComplement/ne_10m_lakes.shp");
    gistest::WriteText(data.Data() / "geodata/PFZones2022.zip", "partial");
    EXPECT_FALSE(CheckGISComplement());
    for (const char *gone : {"geodata/PFZones2022", "geodata/PFZones2022.zip", "geodata/GISComplement"})
        EXPECT_FALSE(fs::exists(data.Data() / gone)) << gone;
    EXPECT_TRUE(fs::exists(gis::RoadFolder() + gis::PrimaryRoadsName + ".shp"));
}

TEST(GISComplement, StepsAndTheDefaultLayerList) {
    gistest::TempDataFolder data;
    SetGISDownloadStepComplement();
    EXPECT_EQ(GISDownloadStep.load(), 1);
    SetGISDownloadStepRoads();
    EXPECT_EQ(GISDownloadStep.load(), 2);
    GISDownloadStep = 0;
    gistest::WriteText(data.Data() / "GISLayers.dat", "/home/user/mine.shp\r\n");
    int mode = -1;
    gis::GISEditorHooks.SelectMapMode = [&](int m) { mode = m; };
    RestoreDefaultGISLayers();
    gis::GISEditorHooks = {};
    const std::string c = data.Data().string() + "/geodata/GISComplement/";
    EXPECT_EQ(gistest::ReadText(data.Data() / "GISLayers.dat"),
              c + "s_11au16.shp\r\nROAD LAYERS\r\n" + c + "c_11au16.shp\r\n" + c + "ne_10m_lakes.shp\r\n");
    EXPECT_EQ(mode, 2);
}

} // namespace
