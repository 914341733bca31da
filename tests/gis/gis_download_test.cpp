// The GIS complement download window: the chain on a loopback host (a failed roads step re-enables
// the button and leaves the layer list alone; the next try goes straight to the roads and ends in
// the default four-line layer list), and the start-up offer with its switch.
#include "gis/downloads/gis_download.h"

#include "core/globals_files.h"
#include "core/networking.h"
#include "core/settings.h"
#include "gis/downloads/gis_complement.h"
#include "gis/editors/style_editor_support.h"
#include "gis/roads/road_control.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "platform/os/mem_ini_file.h"

#include "gis_test_support.h"
#include "road_test_support.h"
#include "style_editor_test_support.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int WaitMs = 60000;

// A national roads archive whose shapefile is just long enough to count as complete: one long road
// that is not an interstate, so the split writes an empty interstates file.
std::string PrimaryRoadsArchive(const fs::path &scratch) {
    const std::string base = (scratch / gis::PrimaryRoadsName).string();
    const size_t points = (gis::PrimaryRoadsCompleteBytes - 156) / 16 + 1;
    std::vector<double> x(points, -90.0), y(points, 30.0);
    SHPHandle shp = SHPCreate(base.c_str(), SHPT_ARC);
    SHPObject *o = SHPCreateSimpleObject(SHPT_ARC, static_cast<int>(points), x.data(), y.data(), nullptr);
    SHPWriteObject(shp, -1, o);
    SHPDestroyObject(o);
    SHPClose(shp);
    DBFHandle dbf = DBFCreate(base.c_str());
    DBFAddField(dbf, "RTTYP", FTString, 1, 0);
    DBFAddField(dbf, "FULLNAME", FTString, 40, 0);
    DBFWriteStringAttribute(dbf, 0, 0, "S");
    DBFWriteStringAttribute(dbf, 0, 1, "Long Road");
    DBFClose(dbf);
    std::vector<std::pair<std::string, std::string>> members;
    for (const char *ext : {".shp", ".shx", ".dbf"})
        members.emplace_back(std::string(gis::PrimaryRoadsName) + ext, gistest::ReadText(base + ext));
    return roadtest::MakeZip(scratch / "primary.zip", members);
}

class GISDownload : public ::testing::Test {
protected:
    void SetUp() override {
        Configuration.serviceHosts.StaticData = server.URL("");
        savedIni = std::move(ConfigurationINI);
        ConfigurationINI = std::make_unique<TMemIniFile>((data.Data() / "VIZ4ConfigurationSettings.ini").string());
        gis::GISEditorHooks.SelectMapMode = [this](int mode) { modes.push_back(mode); };
        // The resource downloader's part: fetch on a thread of its own, unpack into the folder named
        // after the archive, hand the next step over and delete the archive.
        gis::GISDownloadHooks.DownloadURL = [this](const std::string &url, const std::string &path,
                                                   const std::string &caption) {
            std::lock_guard lock(queueLock);
            captions.push_back(caption);
            downloads.emplace_back([url, path] {
                DownloadFileIfModified(url, path);
                if (!UnzipToSubfolder(path, {}))
                    return;
                if (path.find("PFZones2022") != std::string::npos)
                    SetGISDownloadStepComplement();
                else
                    SetGISDownloadStepRoads();
                fs::remove(path);
            });
        };
    }
    void TearDown() override {
        for (std::thread &t : downloads)
            t.join();
        if (TFrmGISDownload *w = gis::GISDownloadIfCreated()) {
            QTRY_VERIFY_WITH_TIMEOUT(!w->RoadsBusy(), WaitMs);
            w->hide();
        }
        GISDownloadStep = 0;
        gis::GISDownloadHooks = {};
        gis::GISEditorHooks = {};
        Configuration.serviceHosts.StaticData = "";
        Configuration.geoShowDownloader = true;
        ConfigurationINI = std::move(savedIni);
        ShapefileManager.Free();
    }

    gistest::ApplicationReady app;
    gistest::TempDataFolder data;
    testsupport::TLoopbackServer server;
    std::unique_ptr<TMemIniFile> savedIni;
    std::mutex queueLock;
    std::vector<std::thread> downloads;
    std::vector<std::string> captions;
    std::vector<int> modes;
};

TEST_F(GISDownload, TheChainEndsInTheDefaultLayerListAndAFailedStepCanBeRetried) {
    std::vector<std::pair<std::string, std::string>> zones;
    for (int i = 0; i < gis::ZoneShapefilesComplete; ++i)
        zones.emplace_back("PFZones2022/z" + std::to_string(i) + ".shp", "");
    server.ServeFile("/PFZones2022.zip", {roadtest::MakeZip(data.Root() / "zones.zip", zones)});
    server.ServeFile("/GISComplement.zip",
                     {roadtest::MakeZip(data.Root() / "complement.zip",
                                        {{"s_11au16.shp", ""}, {"c_11au16.shp", ""}, {"ne_10m_lakes.shp", ""}})});
    const std::string roadsPath = std::string("/TIGER/") + gis::PrimaryRoadsName + ".zip";
    server.ServeStatus(roadsPath, 404);
    const fs::path layers = data.Data() / "GISLayers.dat";
    gistest::WriteText(layers, "/home/user/mine.shp\r\n");

    TFrmGISDownload *w = gis::ShowGISDownload();
    EXPECT_EQ(w->windowTitle(), "GIS Complement Download");
    EXPECT_EQ(w->DownloadButton->text(), "Download GIS Complement");
    ASSERT_TRUE(w->DownloadButton->isEnabled());
    QTest::mouseClick(w->DownloadButton, Qt::LeftButton);
    EXPECT_EQ(w->DownloadButton->text(), "Downloading Item #1...");
    EXPECT_FALSE(w->DownloadButton->isEnabled());
    // The roads are missing on the host: the chain ends with the button enabled again.
    QTRY_VERIFY_WITH_TIMEOUT(w->DownloadButton->isEnabled(), WaitMs);
    EXPECT_EQ(w->DownloadButton->text(), "Download GIS Complement");
    EXPECT_EQ(captions, (std::vector<std::string>{"NWS Public Forecast Zones", "State/County lines + Lakes"}));
    EXPECT_TRUE(gis::ZonesComplete());
    EXPECT_TRUE(gis::ComplementComplete());
    EXPECT_FALSE(fs::exists(data.Data() / "geodata/PFZones2022.zip"));
    EXPECT_EQ(gistest::ReadText(layers), "/home/user/mine.shp\r\n");
    EXPECT_TRUE(modes.empty());

    // With the zones and boundaries in place the next try goes straight to the roads.
    server.ServeFile(roadsPath, {PrimaryRoadsArchive(data.Root())});
    QTest::mouseClick(w->DownloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->DownloadButton->text(), QString("GIS Complement Downloaded."), WaitMs);
    testsupport::GrabWidget(*w, "gis_complement_downloaded");
    EXPECT_FALSE(w->DownloadButton->isEnabled());
    EXPECT_EQ(captions.size(), 2u) << "nothing queued again";
    EXPECT_EQ(server.RequestsTo(roadsPath).size(), 2u);
    const std::string c = data.Data().string() + "/geodata/GISComplement/";
    EXPECT_EQ(gistest::ReadText(layers),
              c + "s_11au16.shp\r\nROAD LAYERS\r\n" + c + "c_11au16.shp\r\n" + c + "ne_10m_lakes.shp\r\n");
    EXPECT_EQ(modes, std::vector<int>{2});
    EXPECT_TRUE(fs::exists(gis::RoadFolder() + gis::PrimaryRoadsName + "_INTERSTATES.shp"));
}

TEST_F(GISDownload, StartUpOffersTheWindowOnlyWhenSwitchedOnAndTheSwitchIsWritten) {
    if (TFrmGISDownload *w = gis::GISDownloadIfCreated())
        w->hide();
    Configuration.geoShowDownloader = false;
    gis::ShowGISDownloadIfIncomplete();
    EXPECT_TRUE(!gis::GISDownloadIfCreated() || !gis::GISDownloadIfCreated()->isVisible());
    Configuration.geoShowDownloader = true;
    gis::ShowGISDownloadIfIncomplete();
    TFrmGISDownload *w = gis::GISDownloadIfCreated();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->ShowCheck->isChecked());
    EXPECT_TRUE(TMemIniFile((data.Data() / "VIZ4ConfigurationSettings.ini").string()).ReadSection("GISLayers").empty())
        << "showing writes nothing";
    w->ShowCheck->setChecked(false);
    EXPECT_FALSE(Configuration.geoShowDownloader.load());
    const TMemIniFile written((data.Data() / "VIZ4ConfigurationSettings.ini").string());
    EXPECT_FALSE(written.ReadBool("GISLayers", "ShowComplimentDownloader", true));
}

TEST_F(GISDownload, TheWindowClosesWithACloseButtonOfItsOwn) {
    TFrmGISDownload *w = gis::ShowGISDownload();
    ASSERT_TRUE(w);
    QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 5000);
    auto *close = w->findChild<QPushButton *>("CloseButton");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
}

} // namespace
