// Excessive rainfall outlook archives cut short and damaged: the real census shapefile of the
// fixtures zipped under the outlook's member names, the archive cut, its members cut or counting rows
// past their ends, a member missing or leaving the folder, and inflating past the limit. An archive or
// member that is not whole gives no areas and says why; the layer keeps the areas it drew and its
// status line names the archive, the host and the reason.
#include "core/globals_files.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "models/archive_cut_cases.h"
#include "models/forecast_products.h"
#include "models/models_test_support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class EROCut : public modelstest::DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        fs::create_directories(DataFolder + "Text");
        fs::create_directories(Root + "/scratch");
    }
    void TearDown() override {
        core::MaxExtractedBytes = savedLimit;
        ProductsStatus = savedStatus;
        Configuration.serviceHosts.WPCFTP = savedHost;
        WPCEROObjects.Free();
        net::ResetLoaderStatus();
        DataFolderFixture::TearDown();
    }
    std::string Zip(const archivecut::Members &members) const {
        return roadtest::MakeZip(fs::path(Root) / "scratch" / "made.zip", members);
    }
    const uint64_t savedLimit = core::MaxExtractedBytes;
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    std::string savedHost = Configuration.serviceHosts.WPCFTP.load();
};

TEST_F(EROCut, CutAndDamagedArchivesOfARealShapefile) {
    const archivecut::Members members = gistest::BlockGroupsMembers("EXCESSIVERAIN_Day1_latest");
    const std::string whole = Zip(members);
    const std::string zipPath = DataFolder + "Text/WPC_ERO0.zip";
    gistest::WriteText(zipPath, whole);
    const TWPCOutlookRead wholeRead = ReadEROArchive(zipPath);
    ASSERT_EQ(wholeRead.damage, "");
    ASSERT_GT(wholeRead.areas.size(), 100u);
    archivecut::CheckCases(archivecut::Cases(
                               whole, members, "EXCESSIVERAIN_Day1_latest",
                               [&](const archivecut::Members &m) { return Zip(m); }, "the archive does not unzip"),
                           zipPath, whole, wholeRead.areas.size(), "the archive does not unzip",
                           [](const std::string &path) {
                               const TWPCOutlookRead read = ReadEROArchive(path);
                               return archivecut::TRead{read.damage, read.areas.size()};
                           });
    core::MaxExtractedBytes = members[0].second.size();
    gistest::WriteText(zipPath, whole);
    EXPECT_EQ(ReadEROArchive(zipPath).damage, "the archive does not unzip");
}

// An outlook without risk areas is a whole shapefile of its header alone (the size the outlooks take
// for no area): it reads whole and gives no area, for the winter outlook's reader too.
TEST_F(EROCut, AnOutlookWithoutAreasReadsWhole) {
    const std::string base = Root + "/scratch/EXCESSIVERAIN_Day3_latest";
    gistest::WriteShapefile(base, SHPT_POLYGON, {}, {"PRODUCT", "VALID", "OUTLOOK"}, {});
    archivecut::Members members;
    for (const char *ext : {".shp", ".shx", ".dbf"})
        members.emplace_back(std::string("EXCESSIVERAIN_Day3_latest") + ext, gistest::ReadText(base + ext));
    ASSERT_LE(members[0].second.size(), size_t(SmallestOutlookFile));
    const std::string zipPath = DataFolder + "Text/WPC_ERO2.zip";
    gistest::WriteText(zipPath, Zip(members));
    const TWPCOutlookRead read = ReadEROArchive(zipPath);
    EXPECT_EQ(read.damage, "");
    EXPECT_TRUE(read.areas.empty());
    const TWPCOutlookRead winter = ReadWPCOutlookFolder(DataFolder + "Text/WPC_ERO2", TWPCOutlookKind::Winter);
    EXPECT_EQ(winter.damage, "");
    EXPECT_TRUE(winter.areas.empty());
}

// A cut download after a whole one: the layer keeps the areas of the whole archive and its status
// line says which archive could not be read, from which host, and why.
TEST_F(EROCut, ACutArchiveKeepsTheAreasDrawnAndSaysWhy) {
    Configuration.serviceHosts.WPCFTP = "http://127.0.0.1:9";
    ProductsStatus.wpcEROOn = true;
    ProductsStatus.wpcEROIdx = 0;
    const archivecut::Members members = gistest::BlockGroupsMembers("EXCESSIVERAIN_Day1_latest");
    const std::string whole = Zip(members);
    const std::string folder = DataFolder + "Text/WPC_ERO0";
    gistest::WriteText(folder + ".zip", whole);
    BuildWPCEROObjects(folder);
    ASSERT_FALSE(WPCEROObjects.IsRenderEmpty());
    const size_t drawn = WPCEROObjects.PRenderVecArr->size();
    RefreshForecastStatusLine();
    EXPECT_EQ(net::LoaderStatusLine("WPCERO"), "");

    const std::string &shp = archivecut::Member(members, "EXCESSIVERAIN_Day1_latest.shp");
    const std::pair<std::string, std::string> cuts[] = {
        {whole.substr(0, whole.size() / 2), "the archive does not unzip"},
        {Zip(archivecut::With(members, "EXCESSIVERAIN_Day1_latest.shp", shp.substr(0, shp.size() / 2))),
         "the .shp file holds"}};
    for (const auto &[bytes, reason] : cuts) {
        SCOPED_TRACE(reason);
        gistest::WriteText(folder + ".zip", bytes);
        BuildWPCEROObjects(folder);
        EXPECT_EQ(WPCEROObjects.PRenderVecArr->size(), drawn);
        RefreshForecastStatusLine();
        const std::string line = net::LoaderStatusLine("WPCERO");
        EXPECT_EQ(line.rfind("Excessive rainfall outlook: missing EXCESSIVERAIN_Day1_latest.zip (" + reason, 0), 0u)
            << line;
        EXPECT_NE(line.find("from [ServiceHosts] WPCFTP (http://127.0.0.1:9)"), std::string::npos) << line;
        EXPECT_NE(ForecastStatusText().find(line), std::string::npos);
    }

    // The whole archive again: drawn, and the line goes.
    gistest::WriteText(folder + ".zip", whole);
    BuildWPCEROObjects(folder);
    RefreshForecastStatusLine();
    EXPECT_EQ(net::LoaderStatusLine("WPCERO"), "");
}

} // namespace
