// A new data folder as the set-up script and the first start leave it: the map-object styles the
// build lays out beside the program (copied over by scripts/setup-data-folder), then the warning,
// watch and rainfall styles the program writes where missing. Every style name a layer binds its map
// objects to must be there, or the objects would be drawn in a stand-in.
#include "gis/gis_test_support.h"
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_style.h"
#include "hazards/nws_products_spc.h"
#include "hazards/tropical_products.h"
#include "hazards/vector_display.h"
#include "models/forecast_products.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TAsked {
    std::string layer, name;
    bool polygon; // the layer draws fills too
};

// The style names the layers ask for, layer by layer, from their own tables where they publish them.
std::vector<TAsked> AskedStyles() {
    std::vector<TAsked> asked;
    auto add = [&asked](const std::string &layer, const std::string &name, bool polygon) {
        asked.push_back({layer, name, polygon});
    };
    for (nws::TOutlookStyleGroup g : {nws::osgCategorical, nws::osgTornado, nws::osgWindHail, nws::osgSignificant})
        for (const char *name : nws::OutlookStyleNames(g))
            add("SPC convective outlook", name, true);
    for (const char *name : nws::OutlookStyleNames(nws::osgFire))
        add("SPC fire weather outlook", name, true);
    for (const char *kind : nws::MDKindNames)
        add("mesoscale discussions", std::string("MD") + kind, true);
    // Every warning type's styles, fill included: the type's own style editor and its phrase styles
    // start from them.
    for (const char *code : {"TOR", "SVR", "FF", "SM", "SQ", "SWS", "EW"})
        add("warnings", std::string(code) + "Warn", true);
    for (const char *name : {"TORWatch", "SVRWatch", "TORPDSWatch", "SVRPDSWatch"})
        add("watches", name, true);
    for (const char *name : {"TORAVWatch", "SVRAVWatch"})
        add("aviation watches", name, false);
    for (const char *code : ERORiskCodes)
        add("excessive rainfall outlook", std::string("ERO") + code, true);
    add("tropical best track", "TropBestTrack", false);
    add("tropical forecast track", "TropForecastTrack", false);
    add("NHC forecast cone", "NHCCone", true);
    for (const char *type : NHCWatchWarningTypeNames)
        add("NHC watches and warnings", std::string("NHC") + type, false);
    for (int chance = 0; chance < 3; ++chance)
        add("5-day formation outlook", "GTwo" + std::to_string(chance), true);
    for (const char *kt : TropicalWindRadiiNames)
        add("wind radii", std::string("WindRadii") + kt, true);
    add("zoom box", "ZoomBox", true);
    // The radar's live beams make their own styles when they are missing.
    return asked;
}

TEST(DefaultStyles, AFreshDataFolderHoldsEveryStyleALayerAsksFor) {
    gistest::TempDataFolder data;
    const fs::path laidOut = fs::path(VIZ4_BINARY_DIR) / "Source/V7/geodata";
    for (const char *set : {"LineStyles/MapObjects", "PolygonStyles/MapObjects"}) {
        ASSERT_TRUE(fs::is_directory(laidOut / set)) << laidOut / set;
        fs::create_directories(data.Data() / "geodata" / set);
        fs::copy(laidOut / set, data.Data() / "geodata" / set, fs::copy_options::recursive);
    }
    hazards::InstallDefaultHazardStyles();
    LoadLineStyleSets();
    LoadPolygonStyleSets();
    for (const TAsked &a : AskedStyles()) {
        EXPECT_GE(gis::FindStyleIndex(MapObjectLineStyles, a.name), 0) << a.layer << ": line style " << a.name;
        if (a.polygon) {
            EXPECT_GE(gis::FindStyleIndex(MapObjectPolygonStyles, a.name), 0)
                << a.layer << ": polygon style " << a.name;
        }
    }
    MapObjectLineStyles.clear();
    MapObjectPolygonStyles.clear();
    GISLineStyles.clear();
    GISPolygonStyles.clear();
}

// The hurricane centre's colours, each watch and warning kind its own, and three distinct wind fields
// and formation-chance classes.
TEST(DefaultStyles, TropicalStylesInTheHurricaneCentresColours) {
    gistest::TempDataFolder data;
    const fs::path laidOut = fs::path(VIZ4_BINARY_DIR) / "Source/V7/geodata";
    for (const char *set : {"LineStyles/MapObjects", "PolygonStyles/MapObjects"}) {
        fs::create_directories(data.Data() / "geodata" / set);
        fs::copy(laidOut / set, data.Data() / "geodata" / set, fs::copy_options::recursive);
    }
    LoadLineStyleSets();
    auto colour = [](const std::string &name) {
        const int32_t i = gis::FindStyleIndex(MapObjectLineStyles, name);
        EXPECT_GE(i, 0) << name;
        const TVector4 c =
            i < 0 ? TVector4(0.0f) : MapObjectLineStyles[size_t(i)].Levels.at(0).InteriorLineEffect.Color;
        return std::array<int, 3>{int(std::lround(c.r * 255)), int(std::lround(c.g * 255)),
                                  int(std::lround(c.b * 255))};
    };
    EXPECT_EQ(colour("NHCTSWatch"), (std::array<int, 3>{255, 255, 0}));    // yellow
    EXPECT_EQ(colour("NHCTSWarn"), (std::array<int, 3>{0, 0, 255}));       // blue
    EXPECT_EQ(colour("NHCHurWatch"), (std::array<int, 3>{255, 130, 200})); // pink
    EXPECT_EQ(colour("NHCHurWarn"), (std::array<int, 3>{255, 0, 0}));      // red
    EXPECT_EQ(colour("GTwo0"), (std::array<int, 3>{255, 255, 0}));         // low chance yellow
    EXPECT_EQ(colour("GTwo1"), (std::array<int, 3>{255, 165, 0}));         // medium orange
    EXPECT_EQ(colour("GTwo2"), (std::array<int, 3>{255, 0, 0}));           // high red
    EXPECT_NE(colour("WindRadii34Kt"), colour("WindRadii50Kt"));
    EXPECT_NE(colour("WindRadii50Kt"), colour("WindRadii64Kt"));
    EXPECT_NE(colour("WindRadii34Kt"), colour("WindRadii64Kt"));
    MapObjectLineStyles.clear();
    GISLineStyles.clear();
}

} // namespace
