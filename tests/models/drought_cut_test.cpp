// The drought monitor archive cut short and damaged: the real archive of 21 Apr 2026 as published,
// cut, with its members cut or counting rows past their ends, a member missing or leaving the folder,
// and inflating past the limit. An archive or member that is not whole gives no areas and says why,
// never some of its areas as if they were the map; the layer draws nothing of it.
#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "models/archive_cut_cases.h"
#include "models/miscellaneous_products.h"
#include "support/cut_cases.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const char *const RealArchive = "tests/models/data/usdm_20260421_current_M.zip";

// The members of the real archive, in its order.
archivecut::Members RealMembers(const fs::path &scratch) {
    const std::string zip = (scratch / "real.zip").string();
    gistest::WriteText(zip, cutcases::ReadBytes(RealArchive));
    UnzipFile(zip, (scratch / "real").string());
    archivecut::Members members;
    for (const char *ext : {".cpg", ".dbf", ".prj", ".sbn", ".sbx", ".shp", ".shp.xml", ".shx"})
        members.emplace_back(std::string("USDM_20260421") + ext,
                             gistest::ReadText(scratch / "real" / (std::string("USDM_20260421") + ext)));
    return members;
}

class DroughtCut : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    cutcases::TScratchFolder scratch;
    const uint64_t savedLimit = core::MaxExtractedBytes;
    void TearDown() override { core::MaxExtractedBytes = savedLimit; }
};

TEST_F(DroughtCut, CutAndDamagedCopiesOfTheRealArchive) {
    const std::string whole = cutcases::ReadBytes(RealArchive);
    ASSERT_GT(whole.size(), 2000000u);
    const archivecut::Members members = RealMembers(scratch.Path());
    auto zip = [&](const archivecut::Members &m) { return roadtest::MakeZip(scratch.Path() / "made.zip", m); };
    const std::string zipPath = (data.Root() / "DM.zip").string();
    gistest::WriteText(zipPath, whole);
    const TDroughtMonitorRead wholeRead = ReadDroughtMonitorZip(zipPath);
    ASSERT_EQ(wholeRead.damage, "");
    // The five classes of the map, D0 to D4, in drawing order.
    ASSERT_EQ(wholeRead.areas.size(), 5u);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(wholeRead.areas[k].dmClass, int(k));

    archivecut::CheckCases(archivecut::Cases(whole, members, "USDM_20260421", zip, "the archive does not unzip"),
                           zipPath, whole, 5, "the archive does not unzip", [](const std::string &path) {
                               const TDroughtMonitorRead read = ReadDroughtMonitorZip(path);
                               return archivecut::TRead{read.damage, read.areas.size()};
                           });

    // An archive that inflates past the limit is refused whole.
    core::MaxExtractedBytes = 1000000;
    gistest::WriteText(zipPath, whole);
    EXPECT_EQ(ReadDroughtMonitorZip(zipPath).damage, "the archive does not unzip");
}

// The layer loads the whole real map, and nothing of a download whose .shp came out cut.
TEST_F(DroughtCut, TheLayerDrawsNothingOfACutShapefile) {
    testsupport::TLoopbackServer server;
    const std::string savedHost = Configuration.serviceHosts.DroughtMonitor.load();
    Configuration.serviceHosts.DroughtMonitor = server.URL("");
    archivecut::Members members = RealMembers(scratch.Path());
    const std::string &shp = archivecut::Member(members, "USDM_20260421.shp");
    const std::string cut = roadtest::MakeZip(
        scratch.Path() / "cut.zip", archivecut::With(members, "USDM_20260421.shp", shp.substr(0, shp.size() / 2)));
    server.ServeFile("/data/shapefiles_m/USDM_current_M.zip",
                     {.Body = cutcases::ReadBytes(RealArchive), .LastModified = 1700000000});
    TZRK4DroughtMonitorProduct product(1.0 / 24);
    product.Load();
    EXPECT_EQ(product.Outlook.PRenderVecArr->size(), 5u);
    server.ServeFile("/data/shapefiles_m/USDM_current_M.zip", {.Body = cut, .LastModified = 1800000000});
    product.Load();
    Configuration.serviceHosts.DroughtMonitor = savedHost;
    EXPECT_TRUE(product.Loaded.load());
    EXPECT_EQ(product.Outlook.PRenderVecArr->size(), 0u);
}

// Where the user looks when the layer is on, the status line names a download that came damaged
// rather than waiting for the host, and says "loaded" once a whole map is drawn.
TEST_F(DroughtCut, TheStatusLineSaysWhyADownloadDrawsNothing) {
    testsupport::TLoopbackServer server;
    const std::string savedHost = Configuration.serviceHosts.DroughtMonitor.load();
    const TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    Configuration.serviceHosts.DroughtMonitor = server.URL("");
    ProductsStatus = TZRK4TimelineProductsStatus{};
    ProductsStatus.DMOn = true;
    auto *product = new TZRK4DroughtMonitorProduct(1.0 / 24);
    GenericProducts[1] = product;
    const std::string host = "[ServiceHosts] DroughtMonitor (" + server.URL("") + ")";

    const std::string whole = cutcases::ReadBytes(RealArchive);
    archivecut::Members members = RealMembers(scratch.Path());
    const std::string &shp = archivecut::Member(members, "USDM_20260421.shp");
    const std::string cutShp = roadtest::MakeZip(
        scratch.Path() / "cut.zip", archivecut::With(members, "USDM_20260421.shp", shp.substr(0, shp.size() / 2)));
    struct Case {
        const char *what;
        std::string body;
        std::string status;
    };
    // The first record (D0) counting a point more than it holds: the shapefile library drops it.
    const std::string pointMore =
        roadtest::MakeZip(scratch.Path() / "more.zip",
                          archivecut::With(members, "USDM_20260421.shp", gistest::WithFirstRecordPoints(shp, 1)));
    const Case cases[] = {
        {"nothing served yet", "", "Drought monitor: waiting for " + host},
        {"the whole map", whole, "Drought monitor: loaded"},
        {"D0 counting a point more", pointMore,
         "Drought monitor: missing USDM_current_M.zip (shape 1 of 5 does not fit its record: 46347 points in 200 "
         "parts take 742396 bytes, it holds 742380) from " + host},
        {"the whole map after it", whole, "Drought monitor: loaded"},
        {"a .shp cut to half", cutShp,
         "Drought monitor: missing USDM_current_M.zip (the .shp file holds 1326874 bytes, its header gives "
         "2653748) from " + host},
        {"the archive cut to half", whole.substr(0, whole.size() / 2),
         "Drought monitor: missing USDM_current_M.zip (the archive does not unzip) from " + host},
        {"the whole map again", whole, "Drought monitor: loaded"},
    };
    int64_t modified = 1700000000;
    for (const Case &c : cases) {
        if (!c.body.empty())
            server.ServeFile("/data/shapefiles_m/USDM_current_M.zip", {.Body = c.body, .LastModified = modified});
        modified += 3600;
        product->Load();
        EXPECT_EQ(models::MiscellaneousStatusText(), c.status) << c.what;
    }
    core::FreeGenericProducts();
    ProductsStatus = savedStatus;
    Configuration.serviceHosts.DroughtMonitor = savedHost;
}

} // namespace
