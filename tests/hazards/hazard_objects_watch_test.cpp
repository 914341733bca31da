// Watch map objects: one object per watch state with a county outline, the aviation boxes of the
// switched-on watch types, the watch styles, the hand-over through the watches loader's hooks, the
// watch layer switched off, and watch objects that outlive a new parse of the watch list.
#include "hazard_test_support.h"
#include "hazards/nws_watches.h"
#include "hazards/vector_display.h"

#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_overlay.h"

#include <gtest/gtest.h>

namespace {

using hazardtest::Find;
using hazardtest::Ids;

TDateTime At(int hour, int minute) {
    return core::EncodeDateTime(2024, 6, 3, hour, minute);
}

std::vector<std::pair<double, double>> Square(double lon, double lat) {
    return {{lon, lat}, {lon, lat + 1}, {lon + 1, lat + 1}, {lon + 1, lat}, {lon, lat}};
}

class WatchObjects : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    nws::TLoaderLayerHooks savedHooks = nws::LoaderLayerHooks();

    void SetUp() override {
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        ProductsStatus.SVRWatchesOn = true;
        hazards::WatchObjectPair.Reset();
        hazards::WatchSettings = {};
        hazards::InstallHazardLayers();
        FrameTick = 80000;
        MapTime = At(18, 30);
        // Four one-degree counties 40001..40004 in Oklahoma, found by their FIPS attribute.
        const std::string shp = (data.Data() / "geodata/UScounties/UScounties.shp").string();
        gistest::WriteShapefile(shp, SHPT_POLYGON,
                                {{{Square(-98, 35)}}, {{Square(-99, 35)}}, {{Square(-98, 36)}}, {{Square(-99, 36)}}},
                                {"FIPS"}, {{"40002"}, {"40001"}, {"40004"}, {"40003"}});
        ASSERT_TRUE(nws::LoadWatchCounties(shp));
        SetWatches();
    }

    void TearDown() override {
        hazards::WatchObjectPair.Reset();
        nws::FreeWatchCounties();
        SevereWatches.clear();
        nws::LoaderLayerHooks() = savedHooks;
        ProductsStatus = savedStatus;
    }

    // Tornado watch 345 over all four counties until 19:00, then over the western two until 22:00,
    // with an aviation box; severe thunderstorm watch 346 (PDS) over two counties without one; and
    // watch 347 over counties the table does not know.
    static void SetWatches() {
        SevereWatches.clear();
        TNWSSevereWatch &tor = SevereWatches.emplace_back();
        tor.TOR = true;
        tor.id = 345;
        tor.polyStates = {{{40001, 40002, 40003, 40004}, At(18, 0), At(19, 0)}, {{40001, 40003}, At(19, 0), At(22, 0)}};
        tor.AvBox = {TD3DXVECTOR2(-99, 35), TD3DXVECTOR2(-97, 35), TD3DXVECTOR2(-97, 37), TD3DXVECTOR2(-99, 37)};
        tor.AvBoxDefined = true;
        TNWSSevereWatch &svr = SevereWatches.emplace_back();
        svr.PDS = true;
        svr.id = 346;
        svr.polyStates = {{{40002, 40004}, At(18, 15), At(23, 0)}};
        TNWSSevereWatch &unknown = SevereWatches.emplace_back();
        unknown.id = 347;
        unknown.polyStates = {{{48001}, At(18, 0), At(23, 0)}};
    }

    void LoaderBuild() {
        const nws::TObjectSetHandOver &h = nws::LoaderLayerHooks().Watches;
        ASSERT_FALSE(h.Building());
        ASSERT_FALSE(h.Ready());
        h.Build(h.DrawnSet() == 0 ? 1 : 0);
    }
};

TEST_F(WatchObjects, CountyOutlinesAndAviationBoxes) {
    Settings.severeTORAviationWatch = true;
    Settings.severeSVRAviationWatch = true;
    LoaderBuild();
    ASSERT_TRUE(WatchObjectsNew.load());
    const TMapVectorObjects &set = WatchObjectSets[0];
    // County states first, in list order, then the aviation boxes; nothing for unknown counties or a
    // watch without a box.
    EXPECT_EQ(Ids(set), (std::vector<std::string>{"CW345_0", "CW345_1", "CW346_0", "AW345"}));

    const TMapVectorObject *second = Find(&set, "CW345_1");
    EXPECT_EQ(second->tStart, At(19, 0));
    EXPECT_EQ(second->tEnd, At(22, 0));
    EXPECT_EQ(second->dFlag, 0);
    ASSERT_NE(second->dPointer, nullptr);
    EXPECT_EQ(static_cast<const TNWSSevereWatch *>(second->dPointer.get())->id, 345);
    const TVectorObjectSettings *torStyle = second->VecObj.PSettingsObject;
    ASSERT_NE(torStyle, nullptr);
    EXPECT_EQ(torStyle->Name, "TORWatchSettings");
    EXPECT_EQ(torStyle->ShapeType, VectorShapeOutlinedPolygon);
    EXPECT_EQ(torStyle->LineStyleName, "TORWatch");
    EXPECT_EQ(torStyle->PolygonStyleName, "TORWatch");
    const TVectorObjectSettings *pdsStyle = Find(&set, "CW346_0")->VecObj.PSettingsObject;
    EXPECT_EQ(pdsStyle->Name, "SVRPDSWatchSettings");
    EXPECT_EQ(pdsStyle->LineStyleName, "SVRPDSWatch");

    // The box spans the whole watch and is outlined only.
    const TMapVectorObject *box = Find(&set, "AW345");
    EXPECT_EQ(box->tStart, At(18, 0));
    EXPECT_EQ(box->tEnd, At(22, 0));
    EXPECT_EQ(box->VecObj.PSettingsObject->Name, "TORAviationWatchSettings");
    EXPECT_EQ(box->VecObj.PSettingsObject->ShapeType, VectorShapeLines);
    EXPECT_EQ(box->VecObj.PSettingsObject->LineStyleName, "TORAVWatch");
    EXPECT_EQ(box->VecObj.PSettingsObject->PolygonStyleName, "");
}

// The interact mode's hover finds a watch anywhere inside its drawn area, as a click there opens its
// info; far from every outline, by the cursor's longitude and latitude.
TEST_F(WatchObjects, TheCursorAnywhereInsideAWatchFindsIt) {
    LoaderBuild();
    RenderSevereWatches(false);
    ASSERT_EQ(RenderedWatchObjects.load(), &WatchObjectSets[0]);
    CursorScreenPos.X = -20000;
    CursorScreenPos.Y = -20000;
    struct TCase {
        TDateTime time;
        glm::vec3 cursor;
        std::string watch;
    };
    const TCase cases[] = {
        {At(18, 30), {-98.5f, 35.5f, 0}, "CW345_0"}, // watch 345's four counties
        {At(18, 30), {-97.5f, 36.5f, 0}, "CW345_0"}, // also under watch 346: the first drawn
        {At(19, 30), {-97.5f, 36.5f, 0}, "CW346_0"}, // 345 now over the western two only
        {At(19, 30), {-98.5f, 36.5f, 0}, "CW345_1"}, {At(19, 30), {-95.0f, 36.5f, 0}, ""}, // east of both
        {At(19, 30), {-1.0f, -1.0f, -1.0f}, ""},                                           // the cursor off the globe
    };
    for (const TCase &c : cases) {
        MapTime = c.time;
        {
            std::lock_guard lock(CameraLock);
            CursorLonLat = c.cursor;
        }
        EXPECT_EQ(core::AskHook(render::OverlayHooks.WatchUnderCursor, std::string(), 8.0f), c.watch)
            << c.cursor.x << " " << c.cursor.y;
    }
}

TEST_F(WatchObjects, AviationBoxesFollowTheirTypeSwitch) {
    Settings.severeTORAviationWatch = false;
    Settings.severeSVRAviationWatch = true;
    LoaderBuild();
    EXPECT_EQ(Find(&WatchObjectSets[0], "AW345"), nullptr);
    EXPECT_EQ(WatchObjectSets[0].size(), 3u);
}

TEST_F(WatchObjects, ObjectsOwnTheirWatchAcrossANewParse) {
    LoaderBuild();
    RenderSevereWatches(false);
    ASSERT_EQ(RenderedWatchObjects.load(), &WatchObjectSets[0]);
    SevereWatches.clear(); // the next parse replaces the list
    SevereWatches.emplace_back().id = 1;
    const TMapVectorObject *first = Find(RenderedWatchObjects.load(), "CW345_0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<const TNWSSevereWatch *>(first->dPointer.get())->polyStates.size(), 2u);
}

TEST_F(WatchObjects, RebuildKeepsVisibleWatchesAndAnEmptyListBuildsNothing) {
    Settings.severeTORAviationWatch = true;
    LoaderBuild();
    RenderSevereWatches(false);
    FrameTick = 90000;
    LoaderBuild();
    EXPECT_EQ(VisibleWatchIds, (std::vector<std::string>{"CW345_0", "CW346_0", "AW345"}));
    EXPECT_EQ(Find(&WatchObjectSets[1], "CW345_0")->VecObj.RenderTime, 90000u - 1000u);
    EXPECT_EQ(Find(&WatchObjectSets[1], "CW345_1")->VecObj.RenderTime, 1u);
    RenderSevereWatches(true);
    ASSERT_EQ(RenderedWatchObjects.load(), &WatchObjectSets[1]);

    // No watches: the set stays empty and nothing waits for adoption; the drawn watches stay.
    SevereWatches.clear();
    LoaderBuild();
    EXPECT_FALSE(WatchObjectsNew.load());
    EXPECT_TRUE(WatchObjectSets[0].empty());
    EXPECT_FALSE(WatchObjectsBuilding.load());
    // Likewise before the county shapes are loaded.
    SetWatches();
    nws::FreeWatchCounties();
    LoaderBuild();
    EXPECT_FALSE(WatchObjectsNew.load());
    EXPECT_EQ(RenderedWatchObjects.load()->size(), 4u);
}

TEST_F(WatchObjects, SwitchedOffWatchesAreFreedUnlessABuildRuns) {
    LoaderBuild();
    RenderSevereWatches(false);
    ProductsStatus.SVRWatchesOn = false;
    // The second pass leaves the sets alone, and so does a frame while a build runs.
    RenderSevereWatches(true);
    EXPECT_FALSE(nws::LoaderLayerHooks().Watches.BothSetsEmpty());
    WatchObjectsBuilding = true;
    RenderSevereWatches(false);
    EXPECT_FALSE(nws::LoaderLayerHooks().Watches.BothSetsEmpty());
    WatchObjectsBuilding = false;
    RenderSevereWatches(false);
    EXPECT_TRUE(nws::LoaderLayerHooks().Watches.BothSetsEmpty());
    EXPECT_EQ(VectorDrawPass.load(), 0);
}

} // namespace
