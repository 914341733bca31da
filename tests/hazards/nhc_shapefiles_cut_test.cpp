// The hurricane centre's archives cut short, with cut members and with a record whose point count
// does not fit it: the real census shapefile of the fixtures zipped as a storm's cone and as the
// outlook's areas. A whole archive is drawn; one that does not unzip, or whose shapefile is not whole,
// draws nothing, never the members an earlier archive left in its folder.
#include "gis/road_test_support.h"
#include "hazards/tropical_products.h"
#include "tropical_test_support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Members = std::vector<std::pair<std::string, std::string>>;

size_t Rendered(const TThreadSafeVectorObjects &set) {
    return set.PRenderVecArr ? set.PRenderVecArr->size() : 0;
}

class NHCShapefilesCut : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        tropicaltest::ResetTropicalState();
        for (TThreadSafeVectorObjects *set : {&NHCConeObjects, &NHCWatchWarningObjects, &GTWOObjects})
            set->Free();
    }
    gistest::TempDataFolder data_;
};

TEST_F(NHCShapefilesCut, CutArchivesAndMembersDrawNothing) {
    TTropicalSystem storm;
    storm.NHC = true; // a storm of the hurricane centre, which publishes its cone
    storm.StormID = 9;
    storm.Basin = 'L';
    storm.ReportTime = core::EncodeDateTime(2022, 9, 28, 12, 0);
    TropicalSystems.Publish({storm});
    TropicalSelectedSystemFilter = -1;
    ProductsStatus.tropicalNHCForecastConeOn = true;
    ProductsStatus.tropicalFormationProbsOn = true;
    fs::create_directories(DataFolder + "Tropical");
    const std::string cone = NHCConeArchive(storm), outlook = GTWOArchive();
    const Members coneMembers = gistest::BlockGroupsMembers("al092022-024_5day_pgn");
    const Members outlookMembers = gistest::BlockGroupsMembers("gtwo_areas_202209281200");
    const std::string wholeCone = roadtest::MakeZip(cone, coneMembers);
    const std::string wholeOutlook = roadtest::MakeZip(outlook, outlookMembers);
    auto load = [&](const std::string &coneZip, const std::string &outlookZip) {
        gistest::WriteText(cone, coneZip);
        gistest::WriteText(outlook, outlookZip);
        NHCConeObjects.FreeRenderObjects();
        GTWOObjects.FreeRenderObjects();
        LoadNHCShapefileProducts();
    };
    load(wholeCone, wholeOutlook);
    ASSERT_EQ(Rendered(NHCConeObjects), 663u);
    const size_t outlookObjects = Rendered(GTWOObjects);
    ASSERT_EQ(outlookObjects, 663u);

    auto withCutShp = [](Members members, size_t keep) {
        members[0].second.resize(keep);
        return members;
    };
    // The shapefile library drops a record whose points do not fit its length.
    auto withPointMore = [](Members members) {
        members[0].second = gistest::WithFirstRecordPoints(members[0].second, 1);
        return members;
    };
    const fs::path scratch = data_.Root() / "made.zip";
    struct Case {
        std::string name, cone, outlook;
    };
    const std::vector<Case> cases = {
        {"archives cut in half", wholeCone.substr(0, wholeCone.size() / 2),
         wholeOutlook.substr(0, wholeOutlook.size() / 2)},
        {"archives one byte short", wholeCone.substr(0, wholeCone.size() - 1),
         wholeOutlook.substr(0, wholeOutlook.size() - 1)},
        {".shp members cut", roadtest::MakeZip(scratch, withCutShp(coneMembers, 100000)),
         roadtest::MakeZip(scratch, withCutShp(outlookMembers, 100000))},
        {"first records counting a point more", roadtest::MakeZip(scratch, withPointMore(coneMembers)),
         roadtest::MakeZip(scratch, withPointMore(outlookMembers))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(wholeCone, wholeOutlook); // an earlier archive unzipped whole
        load(c.cone, c.outlook);
        EXPECT_EQ(Rendered(NHCConeObjects), 0u);
        EXPECT_EQ(Rendered(GTWOObjects), 0u);
    }
}

} // namespace
