// The extended GOES-R window and the multispectral RGB editor driven with Qt Test under the X server:
// choices written into the product status and saved, "Off", the loop button, the
// editor's "Add New..." and its check without a channel, deleting the selected product.
#include "goes_test_support.h"
#include "imagery/goes16_products.h"
#include "imagery/goes_extended.h"
#include "imagery/goes_multispectral_form.h"
#include "imagery/goes_windows.h"
#include "platform/os/mem_ini_file.h"
#include "raster_test_support.h"
#include "render/render_timeline.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace rastertest;

namespace {

// Clicks through the two GOES windows and checks each choice in three places: the global status or
// product list, the INI file on disk and the widgets' own texts. SetUp replaces the dialogs and
// the main window's callbacks with hooks that record calls or give canned answers, so no modal box
// stops a test. The windows and product lists are globals that outlive a test, so TearDown deletes
// the windows first, then the data behind them, and last resets the hooks, which capture the
// fixture.
class GOESWindows : public RasterEnv {
protected:
    void SetUp() override {
        RasterEnv::SetUp();
        // Qt needs the application object before the first widget is constructed.
        goestest::App();
        // The status is a global, so values left by an earlier test are dropped before loading.
        ProductsStatus = TZRK4TimelineProductsStatus{};
        ProductsStatus.loopLength = 2.0f;
        LoadProductStatus();
        ReadSettingsINI(DataFolder);
        imagery::WindowHooks.ShowMessage = [this](const std::string &text) { messages_.push_back(text); };
        // answer_ is read when the hook is called, so a test can change it between clicks.
        imagery::WindowHooks.InputQuery = [this](const std::string &, const std::string &, const std::string &) {
            return answer_;
        };
        imagery::WindowHooks.AskYesNo = [](const std::string &) { return true; };
        imagery::WindowHooks.MainWindowExists = [] { return true; };
        imagery::WindowHooks.TimelinePlayPause = [this] { ++playPause_; };
        imagery::WindowHooks.UpdateLayerControlsFromProductStatus = [this] { ++controlUpdates_; };
    }
    void TearDown() override {
        delete FrmGOESMultispectralRGBIfCreated();
        delete FrmGOESExtendedIfCreated();
        FreeGOESProducts();
        FreeMultispectralRGBProducts();
        FreeMultispectralRGBINI();
        FreeProductStatusINI();
        core::FreeSettingsObjects();
        imagery::WindowHooks = imagery::TWindowHooks{};
        RasterEnv::TearDown();
    }
    // Builds a new reader from the file on each call, so the checks see what was saved and not the
    // status in memory.
    TMemIniFile SavedStatus() const { return TMemIniFile((root_ / "VIZ4" / "VIZ4ProductStatus.ini").string()); }

    std::vector<std::string> messages_;
    std::optional<std::string> answer_;
    // The play/pause hook only counts; it does not change the live-mode flag itself.
    int playPause_ = 0, controlUpdates_ = 0;
};

} // namespace

TEST_F(GOESWindows, TheExtendedWindowWritesAndSavesTheStatus) {
    ProductsStatus.extendedSatelliteOn = false;
    // Index 1 is satellite 0, sector 0, band button 1. The buttons count from 0, so that is band
    // 2.
    ProductsStatus.extendedSatelliteIdx = 1;
    TFrmGOESExtended *w = FrmGOESExtended();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The four satellites, GOES-16 and GOES-17 where they were, then "Off".
    ASSERT_EQ(w->sf1->Count(), 5);
    EXPECT_EQ(w->sf1->Item(2)->text(), "GOES-18");
    EXPECT_EQ(w->sf1->Item(3)->text(), "GOES-19");
    EXPECT_EQ(w->sf1->OpenedItem(), 4); // off
    EXPECT_EQ(w->sf2->OpenedItem(), 0);
    EXPECT_EQ(w->sf3->OpenedItem(), 0);
    EXPECT_TRUE(w->bandButtons[1]->isChecked());

    // GOES-17, Rapid Mesoscale 2, band 13: 1 x 64 + 3 x 16 + 12.
    QTest::mouseClick(w->sf1->Item(1), Qt::LeftButton);
    QTest::mouseClick(w->sf2->Item(3), Qt::LeftButton);
    QTest::mouseClick(w->bandButtons[12], Qt::LeftButton);
    EXPECT_TRUE(ProductsStatus.extendedSatelliteOn);
    EXPECT_EQ(ProductsStatus.extendedSatelliteIdx, 124);
    EXPECT_FALSE(ProductsStatus.extendedSatelliteUseMulti);
    // The fallback differs from the expected value here and in the reads below, so a key that was
    // never saved fails the check.
    EXPECT_EQ(SavedStatus().ReadInteger("ProductStatus", "ExtendedSatelliteProductIndex", -1), 124);
    EXPECT_TRUE(SavedStatus().ReadBool("ProductStatus", "ExtendedSatelliteOn", false));
    EXPECT_EQ(w->sSpeedButton7->text(), "Set max 6hr loop"); // the 3-minute mesoscale mode is on by default

    // GOES-19 and GOES-18 take the next satellite numbers: 3 x 64 and 2 x 64, sector and band kept.
    QTest::mouseClick(w->sf1->Item(3), Qt::LeftButton);
    // Only the satellite part changes: 192 + 48 + 12 = 252 here, then 128 + 48 + 12 = 188 for
    // GOES-18, and back to 124.
    EXPECT_EQ(ProductsStatus.extendedSatelliteIdx, 3 * 64 + 3 * 16 + 12);
    EXPECT_EQ(SavedStatus().ReadInteger("ProductStatus", "ExtendedSatelliteProductIndex", -1), 3 * 64 + 3 * 16 + 12);
    QTest::mouseClick(w->sf1->Item(2), Qt::LeftButton);
    EXPECT_EQ(ProductsStatus.extendedSatelliteIdx, 2 * 64 + 3 * 16 + 12);
    QTest::mouseClick(w->sf1->Item(1), Qt::LeftButton);
    EXPECT_EQ(ProductsStatus.extendedSatelliteIdx, 124);

    // "Off" switches the group off and keeps the selection.
    QTest::mouseClick(w->sf1->Item(4), Qt::LeftButton);
    EXPECT_FALSE(ProductsStatus.extendedSatelliteOn);
    EXPECT_EQ(ProductsStatus.extendedSatelliteIdx, 124);
    EXPECT_FALSE(SavedStatus().ReadBool("ProductStatus", "ExtendedSatelliteOn", true));
    // A stored GOES-19 selection opens GOES-19 again.
    ProductsStatus.extendedSatelliteOn = true;
    // This is 221, which splits into satellite 3 (remainder 29), sector 1 and band button 13, the
    // three values checked below.
    ProductsStatus.extendedSatelliteIdx = 3 * 64 + 16 + 13;
    // The window is already visible, so show() would raise no show event; the direct call makes it
    // read the status again.
    w->FormShow();
    EXPECT_EQ(w->sf1->OpenedItem(), 3);
    EXPECT_EQ(w->sf2->OpenedItem(), 1);
    EXPECT_TRUE(w->bandButtons[13]->isChecked());
}

TEST_F(GOESWindows, TheLoopButtonSetsTwoOrSixHours) {
    ProductsStatus.extendedSatelliteOn = true;
    ProductsStatus.extendedSatelliteIdx = 32 + 2; // GOES-16 mesoscale 1, band 3
    Settings.goesMesoThird = false;
    ::TimelineLiveMode = true;
    TFrmGOESExtended *w = FrmGOESExtended();
    w->show();
    EXPECT_FALSE(w->sCheckBox2->isChecked());
    EXPECT_EQ(w->sSpeedButton7->text(), "Set max 2hr loop");
    QTest::mouseClick(w->sSpeedButton7, Qt::LeftButton);
    EXPECT_EQ(ProductsStatus.loopLength, 2.0f);
    // Live mode was set on above, so the click asks for play/pause once.
    EXPECT_EQ(playPause_, 1); // leaves live mode
    EXPECT_EQ(controlUpdates_, 1);

    // Ticking the box has to update the setting, the INI file and the button text at once, without
    // reopening the window.
    QTest::mouseClick(w->sCheckBox2, Qt::LeftButton);
    EXPECT_TRUE(Settings.goesMesoThird);
    EXPECT_EQ(TMemIniFile((root_ / "VIZ4" / "VIZ4Settings.ini").string())
                  .ReadString("GOESSatellite", "ExtendedMesoscale3MinMode", ""),
              "1");
    EXPECT_EQ(w->sSpeedButton7->text(), "Set max 6hr loop");
    QTest::mouseClick(w->sSpeedButton7, Qt::LeftButton);
    EXPECT_EQ(ProductsStatus.loopLength, 6.0f);
    // The CONUS sector always offers 6 hours.
    Settings.goesMesoThird = false;
    // The 3-minute mode was just switched off, so the 6 hours shown after this click come from the
    // sector and not from the mode.
    QTest::mouseClick(w->sf2->Item(0), Qt::LeftButton);
    EXPECT_EQ(w->sSpeedButton7->text(), "Set max 6hr loop");
}

TEST_F(GOESWindows, AddNewThenTheCheckWithoutAChannelIsAUserError) {
    TFrmGOESExtended *extended = FrmGOESExtended();
    extended->show();
    QTest::mouseClick(extended->ConfigureButton, Qt::LeftButton);
    // This getter does not create the editor, so a non-null result shows that the button did.
    TFrmGOESMultispectralRGB *editor = FrmGOESMultispectralRGBIfCreated();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->sComboBox1->count(), 0);

    // Outer blanks are trimmed and the inner one kept, giving "My RGB"; the INI section name drops
    // that one too and becomes "MyRGB".
    answer_ = "  My RGB  ";
    QTest::mouseClick(editor->AddButton, Qt::LeftButton);
    ASSERT_EQ(MultispectralRGBProducts.size(), 1u);
    EXPECT_EQ(MultispectralRGBProducts[0]->Name.load(), "My RGB");
    EXPECT_EQ(editor->sComboBox1->count(), 1);
    EXPECT_EQ(editor->sComboBox1->currentIndex(), 0);
    EXPECT_EQ(editor->sMemo1->toPlainText(), "Out.color = float4(1,1,1,0.5); //Compute RGB here");
    EXPECT_EQ(editor->sCheckListBox1->item(3)->text(), "Ch. 4 (Band 14)");
    EXPECT_EQ(extended->sComboBox1->count(), 1); // the extended window's list follows
    const TMemIniFile ini((root_ / "VIZ4" / "GOESMultispectralRGBProducts.ini").string());
    EXPECT_EQ(ini.ReadString("MyRGB", "Name", ""), "My RGB");

    QTest::mouseClick(editor->CheckButton, Qt::LeftButton);
    // Stops the test when no message arrived, since messages_[0] would then read past the end.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "User error: You have not enabled any of the four possible satellite imagery Band "
                            "channels. Check the boxes of the channels you wish to enable for this multispectral "
                            "product.");
    EXPECT_FALSE(MultispectralRGBProducts[0]->PSTryCompile());

    // An empty answer adds nothing; the channel's band follows the band box.
    answer_ = "   ";
    QTest::mouseClick(editor->AddButton, Qt::LeftButton);
    EXPECT_EQ(MultispectralRGBProducts.size(), 1u);
    // The band box edits the channel selected in the list, so the row has to be chosen before the
    // band.
    editor->sCheckListBox1->setCurrentRow(1);
    EXPECT_EQ(editor->sLabel1->text(), "Ch. 2 Band:");
    // Bands are stored from 0 and shown from 1: index 9 is kept as 9 and labelled "Band 10".
    editor->sComboBox2->setCurrentIndex(9);
    EXPECT_EQ(MultispectralRGBProducts[0]->Bands[1], 9);
    EXPECT_EQ(editor->sCheckListBox1->item(1)->text(), "Ch. 2 (Band 10)");

    // Deleting the last product leaves an empty file and an empty list.
    QTest::mouseClick(editor->DeleteButton, Qt::LeftButton);
    EXPECT_TRUE(MultispectralRGBProducts.empty());
    EXPECT_EQ(editor->sComboBox1->count(), 0);
    EXPECT_TRUE(TMemIniFile((root_ / "VIZ4" / "GOESMultispectralRGBProducts.ini").string()).ReadSections().empty());
}

TEST_F(GOESWindows, DeletingTheSelectedRGBSelectsTheFirst) {
    for (const char *name : {"One", "Two", "Three"}) {
        auto d = std::make_shared<TMultispectralRGBProductDefinition>();
        d->Name = name;
        d->SetHLSL({"Out.color = 1;"});
        MultispectralRGBProducts.push_back(d);
    }
    // The products were put into the list directly, not through the editor, so they are published
    // before either window opens.
    PublishMultispectralRGBProducts();
    TFrmGOESExtended *extended = FrmGOESExtended();
    extended->show();
    // Each window keeps its own selection, so "Three" is picked in both. Deleting it in the editor
    // leaves two entries, and index 2 no longer exists in the extended window's list.
    extended->sComboBox1->setCurrentIndex(2);
    TFrmGOESMultispectralRGB *editor = FrmGOESMultispectralRGB();
    editor->show();
    editor->sComboBox1->setCurrentIndex(2);
    QTest::mouseClick(editor->DeleteButton, Qt::LeftButton);
    ASSERT_EQ(extended->sComboBox1->count(), 2);
    EXPECT_EQ(extended->sComboBox1->currentText(), "One");
}
