// The road window on a loopback host: a state and a county archive fetched on the worker while the
// window keeps running, with the transfer's progress shown, the lists and buttons after the split
// and after "Remove"; a cancelled national download that keeps nothing; the county list from the
// county table; the road class switches written to the configuration.
#include "gis/roads/roads_control_form.h"

#include "core/settings.h"
#include "gis/editors/style_editor.h"
#include "gis/roads/road_control.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "platform/os/mem_ini_file.h"

#include "gis_test_support.h"
#include "road_test_support.h"
#include "style_editor_test_support.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>

namespace {

namespace fs = std::filesystem;

constexpr int WaitMs = 20000;

class RoadsControlForm : public ::testing::Test {
protected:
    void SetUp() override {
        Configuration.serviceHosts.TIGER = server.URL("");
        Configuration.serviceHosts.StaticData = server.URL("");
        savedIni = std::move(ConfigurationINI);
        ConfigurationINI = std::make_unique<TMemIniFile>(IniPath());
        form.CountyTableFile = std::string(VIZ4_SOURCE_DIR) + "/indices/fips2019.dat";
    }
    void TearDown() override {
        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!form.DownloadBusy(), WaitMs);
        Configuration.serviceHosts.TIGER = "";
        Configuration.serviceHosts.StaticData = "";
        ConfigurationINI = std::move(savedIni);
        ShapefileManager.Free();
    }
    std::string IniPath() const { return (data.Data() / "VIZ4ConfigurationSettings.ini").string(); }

    // Serves body at path: the head with the full length and the first half at once, the rest once
    // release is set (the test's hold on the transfer).
    void ServeHeld(const std::string &path, const std::string &body) {
        server.Handle(path, [this, body](const testsupport::TLoopbackRequest &, testsupport::TLoopbackResponder &out) {
            out.SendHead(200, {}, body.size());
            out.Write(std::string_view(body).substr(0, body.size() / 2));
            while (!release && out.Pause(std::chrono::milliseconds(10))) {
            }
            out.Write(std::string_view(body).substr(body.size() / 2));
        });
    }

    gistest::ApplicationReady app;
    gistest::TempDataFolder data;
    testsupport::TLoopbackServer server;
    std::unique_ptr<TMemIniFile> savedIni;
    std::atomic<bool> release{false};
    TFrmRoadsControl form;
};

TEST_F(RoadsControlForm, AreaDownloadsRunOnTheWorkerWithProgressAndRemoveKeepsTheArchive) {
    struct Case {
        bool county;
        std::string name, path;
        const char *categories[2];
    };
    const Case cases[] = {
        {false,
         "tl_2021_01_prisecroads",
         "/geo/tiger/TIGER2021/PRISECROADS/tl_2021_01_prisecroads.zip",
         {"USHIGHWAYS", "STATEHIGHWAYS"}},
        {true, "tl_2021_01001_roads", "/geo/tiger/TIGER2021/ROADS/tl_2021_01001_roads.zip", {"STREETS", "RAMPS"}},
    };
    form.show();
    for (const Case &c : cases) {
        release = false;
        const std::string zip = roadtest::RoadArchive(data.Root(), c.name);
        ServeHeld(c.path, zip);
        QPushButton *download = c.county ? form.CountyDownload : form.StateDownload;
        QPushButton *remove = c.county ? form.CountyRemove : form.StateRemove;
        QListWidget *files = c.county ? form.CountyFiles : form.StateFiles;
        ASSERT_EQ(download->text(), "Download") << c.name;
        QTest::mouseClick(download, Qt::LeftButton);
        // The click has returned while the transfer is held: the download runs on the worker.
        EXPECT_TRUE(form.DownloadBusy()) << c.name;
        EXPECT_EQ(download->text(), "Retrieving...");
        EXPECT_FALSE(download->isEnabled());
        EXPECT_TRUE(form.CancelButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(form.Progress->maximum(), static_cast<int>(zip.size()), WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(form.Progress->value(), static_cast<int>(zip.size() / 2), WaitMs);
        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!form.DownloadBusy(), WaitMs);
        const std::string base = gis::RoadFolder() + c.name;
        for (const char *category : c.categories)
            EXPECT_TRUE(fs::exists(base + "_" + category + ".shp")) << category;
        ASSERT_EQ(files->count(), 1);
        EXPECT_EQ(files->currentItem()->text().toStdString(), c.name + ".shp");
        EXPECT_EQ(download->text(), "Downloaded");
        EXPECT_FALSE(download->isEnabled());
        EXPECT_FALSE(form.CancelButton->isEnabled());
        ASSERT_TRUE(remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        EXPECT_EQ(files->count(), 0);
        EXPECT_FALSE(fs::exists(base + ".shp"));
        EXPECT_FALSE(fs::exists(base + "_" + c.categories[0] + ".shp"));
        EXPECT_TRUE(fs::exists(base + ".zip")) << "Remove keeps the archive";
        EXPECT_EQ(download->text(), "Download");
        EXPECT_TRUE(download->isEnabled());
        EXPECT_FALSE(remove->isEnabled());
        // The kept archive unpacks again without the network.
        QTest::mouseClick(download, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.DownloadBusy(), WaitMs);
        EXPECT_EQ(files->count(), 1);
        EXPECT_EQ(server.RequestsTo(c.path).size(), 1u);
    }
}

// A road file answering 404 (a state archive, then the national file): the download state ends, the
// reason is shown under the progress bar and the button offers the download again.
TEST_F(RoadsControlForm, FailedDownloadsShowTheirReasonAndCanBeTriedAgain) {
    server.ServeStatus("/geo/tiger/TIGER2021/PRISECROADS/tl_2021_01_prisecroads.zip", 404);
    server.ServeStatus(std::string("/TIGER/") + gis::PrimaryRoadsName + ".zip", 404);
    form.show();
    for (QPushButton *download : {form.StateDownload, form.PrimaryDownload}) {
        QTest::mouseClick(download, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.DownloadBusy(), WaitMs);
        EXPECT_EQ(form.StatusLabel->text().toStdString().rfind("Download failed: HTTP 404 Not Found (", 0), 0u)
            << form.StatusLabel->text().toStdString();
        EXPECT_TRUE(form.StatusLabel->isVisible());
        EXPECT_EQ(download->text(), "Download");
        EXPECT_TRUE(download->isEnabled());
        EXPECT_FALSE(form.CancelButton->isEnabled());
        EXPECT_EQ(form.Progress->value(), 0);
        EXPECT_EQ(form.Progress->maximum(), 100);
    }
    testsupport::GrabWidget(form, "roads_control_failed_download");
    // Another try that succeeds clears the reason.
    server.ServeFile("/geo/tiger/TIGER2021/PRISECROADS/tl_2021_01_prisecroads.zip",
                     {roadtest::RoadArchive(data.Root(), "tl_2021_01_prisecroads")});
    QTest::mouseClick(form.StateDownload, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.DownloadBusy(), WaitMs);
    EXPECT_EQ(form.StatusLabel->text(), "");
    EXPECT_EQ(form.StateDownload->text(), "Downloaded");
}

TEST_F(RoadsControlForm, CancelStopsTheNationalDownloadAndKeepsNothing) {
    const std::string path = std::string("/TIGER/") + gis::PrimaryRoadsName + ".zip";
    ServeHeld(path, roadtest::RoadArchive(data.Root(), gis::PrimaryRoadsName));
    form.show();
    EXPECT_FALSE(form.PrimaryCheck->isEnabled()) << "no national file yet";
    QTest::mouseClick(form.PrimaryDownload, Qt::LeftButton);
    EXPECT_EQ(form.PrimaryDownload->text(), "Retrieving...");
    QTRY_VERIFY_WITH_TIMEOUT(form.Progress->value() > 0, WaitMs);
    QTest::mouseClick(form.CancelButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.DownloadBusy(), WaitMs);
    const std::string base = gis::RoadFolder() + gis::PrimaryRoadsName;
    for (const char *ext : {".zip", ".shp", "_INTERSTATES.shp"})
        EXPECT_FALSE(fs::exists(base + ext)) << ext;
    EXPECT_EQ(form.PrimaryDownload->text(), "Download");
    EXPECT_TRUE(form.PrimaryDownload->isEnabled());
    // Done again, it completes and switches the national roads on.
    release = true;
    Configuration.geoRoadsInterstates = false;
    form.FormShow();
    QTest::mouseClick(form.PrimaryDownload, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.DownloadBusy(), WaitMs);
    EXPECT_TRUE(fs::exists(base + "_INTERSTATES.shp"));
    EXPECT_EQ(form.PrimaryDownload->text(), "Downloaded");
    EXPECT_TRUE(form.PrimaryCheck->isEnabled());
    EXPECT_TRUE(form.PrimaryCheck->isChecked());
    EXPECT_TRUE(Configuration.geoRoadsInterstates.load());
}

TEST_F(RoadsControlForm, CountyListFollowsTheTableAndTheSwitchesAreWritten) {
    const fs::path table = data.Root() / "fips.dat";
    gistest::WriteText(table, "Alabama,Autauga,01,001\r\nAlabama,Baldwin,01,003\r\n");
    form.CountyTableFile = table.string();
    Configuration.geoRoadsInterstates = true;
    Configuration.geoRoadsSecondary = false;
    Configuration.geoRoadsLocal = true;
    form.FormShow();
    EXPECT_EQ(form.StateSelect->count(), 51);
    EXPECT_EQ(form.CountySelect->count(), 2);
    EXPECT_EQ(form.CountySelect->currentText(), "Autauga");
    EXPECT_TRUE(form.CountyDownload->isEnabled());
    testsupport::GrabWidget(form, "roads_control_counties");
    EXPECT_FALSE(form.SecondaryCheck->isChecked());
    EXPECT_TRUE(form.LocalCheck->isChecked());
    EXPECT_TRUE(TMemIniFile(IniPath()).ReadSection("GISLayers").empty()) << "showing writes nothing";
    form.CountyStateSelect->setCurrentIndex(1); // Alaska: no lines in the table
    EXPECT_EQ(form.CountySelect->count(), 0);
    EXPECT_FALSE(form.CountyDownload->isEnabled());
    form.LocalCheck->setChecked(false);
    const TMemIniFile written(IniPath());
    EXPECT_FALSE(written.ReadBool("GISLayers", "RoadsLocalOn", true));
    EXPECT_FALSE(written.ReadBool("GISLayers", "RoadSecondaryOn", true));
    EXPECT_TRUE(written.ReadBool("GISLayers", "RoadsInterstatesOn", false));
    EXPECT_FALSE(Configuration.geoRoadsLocal.load());
    Configuration.geoRoadsLocal = true;
    Configuration.geoRoadsSecondary = true;
}

TEST_F(RoadsControlForm, StyleButtonsOpenTheStyleEditorOnTheirRoadClass) {
    form.RoadStyleClick("U.S. Highways");
    TFrmStyleEditor *editor = gis::StyleEditor();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->windowTitle(), "Vector Object Style Editor: USRoutesSettings");
    editor->hide();
}

} // namespace
