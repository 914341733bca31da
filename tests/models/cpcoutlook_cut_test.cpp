// CPC outlook archives cut short and damaged: the real census shapefile of the fixtures zipped under
// an outlook's member names, the archive cut, its members cut or counting rows past their ends, a
// member missing or leaving the folder. An archive or member that is not whole gives no areas and no
// period and says why; the layer draws nothing of it and names no period.
#include "core/globals_files.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "models/archive_cut_cases.h"
#include "models/forecast_products.h"
#include "models/models_test_support.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class CPCOutlookCut : public modelstest::DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        fs::create_directories(DataFolder + "Long");
        fs::create_directories(Root + "/scratch");
    }
    void TearDown() override {
        ProductsStatus = savedStatus;
        Configuration.serviceHosts.CPC = savedHost;
        DataFolderFixture::TearDown();
    }
    std::string Zip(const archivecut::Members &members) const {
        return roadtest::MakeZip(fs::path(Root) / "scratch" / "made.zip", members);
    }
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    std::string savedHost = Configuration.serviceHosts.CPC.load();
};

TEST_F(CPCOutlookCut, CutAndDamagedArchivesOfARealShapefile) {
    const archivecut::Members members = gistest::BlockGroupsMembers("610temp_20260101");
    const std::string whole = Zip(members);
    const std::string zipPath = DataFolder + "Long/610temp_latest.zip";
    gistest::WriteText(zipPath, whole);
    const TCPCOutlookRead wholeRead = ReadCPCOutlookZip(zipPath, false);
    ASSERT_EQ(wholeRead.damage, "");
    ASSERT_GT(wholeRead.areas.size(), 100u);
    ASSERT_NE(wholeRead.period, "");
    archivecut::CheckCases(archivecut::Cases(
                               whole, members, "610temp_20260101", [&](const archivecut::Members &m) { return Zip(m); },
                               "the archive does not unzip"),
                           zipPath, whole, wholeRead.areas.size(), "the archive does not unzip",
                           [](const std::string &path) {
                               const TCPCOutlookRead read = ReadCPCOutlookZip(path, false);
                               // A read that is not whole names no period either.
                               EXPECT_TRUE(read.damage.empty() || read.period.empty());
                               return archivecut::TRead{read.damage, read.areas.size()};
                           });
}

// The layer draws the whole outlook, then nothing of a download whose .shp came out cut, and its
// label names no period.
TEST_F(CPCOutlookCut, TheLayerDrawsNothingOfACutShapefile) {
    testsupport::TLoopbackServer server;
    Configuration.serviceHosts.CPC = server.URL("");
    core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
    LoadColorPalettes();
    ProductsStatus.CPCOn = true;
    ProductsStatus.cpcIndex = 1;
    const archivecut::Members members = gistest::BlockGroupsMembers("610temp_20260101");
    const std::string &shp = archivecut::Member(members, "610temp_20260101.shp");
    server.ServeFile(CPCOutlookURLs[1], {.Body = Zip(members), .LastModified = 1700000000});
    TZRK4CPCOutlooksProduct product(1.0 / 24);
    product.Load();
    EXPECT_FALSE(product.Outlook.IsRenderEmpty());
    EXPECT_NE(CPCOutlookLabelText(), "Loaded Outlook: N/A");
    server.ServeFile(CPCOutlookURLs[1],
                     {.Body = Zip(archivecut::With(members, "610temp_20260101.shp", shp.substr(0, shp.size() / 2))),
                      .LastModified = 1800000000});
    product.Load();
    EXPECT_TRUE(product.Outlook.IsRenderEmpty());
    EXPECT_EQ(CPCOutlookLabelText(), "Loaded Outlook: N/A");
    ColorPalettes.clear();
    core::PaletteFolder.clear();
}

} // namespace
