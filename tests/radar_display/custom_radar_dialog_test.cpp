// The "Custom Radar Integration" dialog: refused server addresses, duplicates, the list buttons at
// the ends, the delayed loader request after limit edits, the storm-motion limits and unit label,
// the status log's trimming and an unknown download length.
#include "radar_display/custom_radar_dialog.h"
#include "radar_display/radar_ui_frame.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/networking.h"
#include "core/settings.h"
#include "radar/custom_radar.h"
#include "support/widget_grab.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace radar_display;
namespace fs = std::filesystem;

namespace {

class CustomRadarDialog : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        root_ = fs::temp_directory_path() /
                ("viz4_crdialog_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "VIZ4");
        core::SetDataFolderPaths(root_.string());
        core::FreeSettingsObjects();
        ReadSettingsINI(DataFolder);
        ProductsStatus.customRadarOn = false;
        CustomRadarDialogHooks = {};
        CustomRadarDialogHooks.TickCount = [this] { return tick_; };
        CustomRadarDialogHooks.ShowMessage = [this](const std::string &text) { messages_.push_back(text); };
        CustomRadarDialogHooks.InputQuery = [this](const std::string &, const std::string &) { return answer_; };
        core::ProductHooks.RequestCustomRadarUpdate = [this](bool) { ++requests_; };
        SaveCustomRadarServerList({"http://a.example/radar/", "https://b.example/"});
        form_ = new TFrmCustomRadar;
        form_->Timer1->stop();
        form_->show();
    }
    void TearDown() override {
        delete form_;
        CustomRadarDialogHooks = {};
        core::ProductHooks.RequestCustomRadarUpdate = nullptr;
        FinalizeCustomRadar();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string ServerFile() const {
        std::ifstream in(root_ / "VIZ4/CustomRadarServers.dat", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path root_;
    TFrmCustomRadar *form_ = nullptr;
    uint32_t tick_ = 1000;
    int requests_ = 0;
    std::optional<std::string> answer_;
    std::vector<std::string> messages_;
};

// The site list tab names the data folder where the site table goes, and how a site is written.
TEST_F(CustomRadarDialog, TheSiteListTabSaysWhereAndHowToAddASite) {
    form_->RefreshSiteList();
    const std::string text = form_->sLabel6->text().toStdString();
    EXPECT_EQ(text.find("%APPDATA%"), std::string::npos) << text;
    EXPECT_NE(text.find(DataFolder), std::string::npos) << text;
    EXPECT_NE(text.find("there is none yet"), std::string::npos) << text;
    EXPECT_NE(text.find("KLOT,,41.6044,-88.0847,663,,IL,Romeoville"), std::string::npos) << text;
    EXPECT_EQ(form_->sButton6->text().toStdString(), "Open data folder");
    std::ofstream(root_ / "VIZ4" / "customradars.gis") << "KLOT,,41.6044,-88.0847,663,,IL,Romeoville\n";
    form_->RefreshSiteList();
    EXPECT_EQ(form_->sLabel6->text().toStdString().find("there is none yet"), std::string::npos);
}

TEST_F(CustomRadarDialog, NewRefusesCancelEmptyAndOtherSchemes) {
    const std::string before = ServerFile();
    for (const std::optional<std::string> &answer : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                     std::optional<std::string>{"ftp://c.example/"}}) {
        answer_ = answer;
        form_->sButton1Click();
    }
    EXPECT_EQ(messages_, std::vector<std::string>(3, "Invalid URL. Must contain \"http://\" or \"https://\""));
    EXPECT_EQ(ServerFile(), before);
    EXPECT_EQ(form_->sListBox1->count(), 2);
}

TEST_F(CustomRadarDialog, DuplicateInOtherCaseIsNotAddedAndNothingIsSaved) {
    fs::remove(root_ / "VIZ4/CustomRadarServers.dat");
    answer_ = "  http://A.EXAMPLE/radar/ ";
    form_->sButton1Click();
    EXPECT_EQ(form_->sListBox1->count(), 2);
    EXPECT_FALSE(fs::exists(root_ / "VIZ4/CustomRadarServers.dat"));
    answer_ = "http://c.example/x";
    form_->sButton1Click();
    EXPECT_EQ(ServerFile(), "http://a.example/radar/\r\nhttps://b.example/\r\nhttp://c.example/x\r\n");
    EXPECT_EQ(form_->sListBox1->currentRow(), 2);
}

TEST_F(CustomRadarDialog, UpAndDownAreDisabledAtTheEnds) {
    form_->sListBox1->setCurrentRow(0);
    EXPECT_FALSE(form_->sButton3->isEnabled());
    EXPECT_TRUE(form_->sButton4->isEnabled());
    form_->MoveServer(-1); // nothing to move
    EXPECT_EQ(CustomRadarServerURLSnapshot().front(), "http://a.example/radar/");
    form_->sListBox1->setCurrentRow(1);
    EXPECT_TRUE(form_->sButton3->isEnabled());
    EXPECT_FALSE(form_->sButton4->isEnabled());
    form_->MoveServer(-1);
    EXPECT_EQ(CustomRadarServerURLSnapshot(),
              (std::vector<std::string>{"https://b.example/", "http://a.example/radar/"}));
    EXPECT_EQ(form_->sListBox1->currentRow(), 0);
    EXPECT_FALSE(form_->sButton3->isEnabled());
}

TEST_F(CustomRadarDialog, ThreeLimitEditsWithinThreeSecondsMakeOneRequestAfterTheLast) {
    for (int value : {11, 12, 13}) {
        form_->sSpinEdit2->setValue(value);
        tick_ += 1000;
        form_->Timer1Timer();
    }
    EXPECT_EQ(Settings.customRadarMaxDownloadVolumes, 13);
    tick_ += 1999; // 2999 ms after the last edit
    form_->Timer1Timer();
    EXPECT_EQ(requests_, 0);
    tick_ += 2;
    form_->Timer1Timer();
    EXPECT_EQ(requests_, 1);
    tick_ += 5000;
    form_->Timer1Timer();
    EXPECT_EQ(requests_, 1);
}

TEST_F(CustomRadarDialog, StormMotionSpeedLimitAndUnitLabel) {
    form_->sDecimalSpinEdit2->setValue(250);
    EXPECT_EQ(form_->sDecimalSpinEdit2->value(), 180);
    EXPECT_EQ(Settings.customRadarStormMotionSpeed, 180.0f);
    form_->sDecimalSpinEdit2->setValue(1);
    EXPECT_EQ(form_->sDecimalSpinEdit2->text(), "1");
    EXPECT_EQ(form_->sLabelFX3->text(), "knot");
    form_->sDecimalSpinEdit2->setValue(1.5);
    EXPECT_EQ(form_->sLabelFX3->text(), "knots");
    form_->sDecimalSpinEdit3->setValue(400);
    EXPECT_EQ(Settings.customRadarStormMotionAzimuth, 360.0f);
    EXPECT_EQ(form_->sLabelFX4->text().toStdString(), "\xC2\xB0 (N)");
}

TEST_F(CustomRadarDialog, StatusLogKeepsTheNewestLines) {
    for (int i = 1; i <= 450; ++i)
        CustomRadarStatusMessage("line " + std::to_string(i));
    for (int i = 0; i < 450; ++i)
        form_->Timer1Timer();
    const QTextDocument *doc = form_->sMemo1->document();
    ASSERT_EQ(doc->blockCount(), 250);
    EXPECT_TRUE(doc->firstBlock().text().endsWith("UTC: line 201"));
    EXPECT_TRUE(doc->lastBlock().text().endsWith("UTC: line 450"));
}

TEST_F(CustomRadarDialog, DownloadOfUnknownLengthShowsZeroPercent) {
    {
        std::unique_lock lock(TrackedHTTPRequestsLock);
        TrackedHTTPRequests.push_back(
            std::make_unique<TZRK4HTTPRequest>("CR_dir.list", "http://a.example/radar/KABC/dir.list", nullptr));
        TrackedHTTPRequests.back()->LastContentLength = -1;
        TrackedHTTPRequests.back()->LastReadCount = 5000;
        TrackedHTTPRequests.push_back(std::make_unique<TZRK4HTTPRequest>("L2_other", "http://x/y", nullptr));
    }
    form_->Timer1Timer();
    {
        std::unique_lock lock(TrackedHTTPRequestsLock);
        TrackedHTTPRequests.clear();
    }
    ASSERT_EQ(form_->sListView1->topLevelItemCount(), 1);
    EXPECT_EQ(form_->sListView1->topLevelItem(0)->text(0), "0%");
    EXPECT_EQ(form_->sListView1->topLevelItem(0)->text(1), "...http://a.example/radar/KABC/dir.list");
}

TEST_F(CustomRadarDialog, TiltCaptionThatIsNoNumberSelectsTheFirstCut) {
    form_->tiltSelect->addTab("1.5\xC2\xB0");
    form_->tiltSelect->addTab("x");
    form_->tiltSelect->setCurrentIndex(0);
    form_->tiltSelectChange();
    EXPECT_FLOAT_EQ(CustomRadarTilt, 1.5f);
    form_->tiltSelect->setCurrentIndex(1);
    form_->tiltSelectChange();
    EXPECT_FLOAT_EQ(CustomRadarTilt, -1.0f);
}

} // namespace
