// The forecast, NDFD and winter accumulation frames driven with Qt Test: what each control stores
// and saves, what it asks of the loaders, the NDFD product lists and hour positions, and the started
// map window showing the forecast frame on its tab.
#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "models/forecast_products.h"
#include "models/forecast_ui.h"
#include "models/model_pro_products.h"
#include "models/model_pro_ui.h"
#include "models/ndfd_ui.h"
#include "models/winter_ui.h"
#include "render/render.h"
#include "render/render_overlay.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <set>

#include "map_window_fixture.h"
#include "smallwin_fixture.h"
#include "startup_hooks_scope.h"
#include "support/event_loop.h"
#include "support/widget_grab.h"

namespace {

using smallwin::SmallWindowTest;

// Most tests set the stored product status first, build a frame, and let
// UpdateMapControlsFromSettings fill its controls from it. Clicks then run the other way, into
// ProductsStatus or Settings, into the INI files, and on to the loaders, and the tests look at
// each of those ends. The status, hour tables, timeline and loader are globals, so the fixture
// fills them before a test and puts them back afterwards. The map window tests use a fixture of
// their own and reach the same frames through the title items of the started window.
class ForecastFrames : public SmallWindowTest {
protected:
    // The base fixture is set up first and, in TearDown, taken down last, so the hooks scope lies
    // inside it.
    void SetUp() override {
        SmallWindowTest::SetUp();
        hooks_.emplace();
        // Every forecast host is a closed port: a loader that starts fetches nothing.
        for (core::TSharedText *host : {&Configuration.serviceHosts.WPCFTP, &Configuration.serviceHosts.CPC,
                                        &Configuration.serviceHosts.NWSGateway})
            *host = std::string("http://127.0.0.1:9");
        LoadProductStatus();
        // Each of the 33 rows has six entries, and the slider uses 100 units per entry, so its
        // range is 0 to (6 - 1) * 100 = 500.
        NDFDHours = std::vector<std::vector<int16_t>>(33, std::vector<int16_t>{1, 2, 3, 4, 5, 6});
        // Zero times stand for times not read yet; the frame then shows "Forecast Valid: -".
        NDFDTimeline.base_time = 0;
        NDFDTimeline.valid_time = 0;
    }
    // Frames go first, since they work on the globals reset below; deleting one that was not
    // created does nothing. The products are switched off before the loader is waited for, and the
    // loader is destroyed only after that wait.
    void TearDown() override {
        delete forecast_;
        delete ndfd_;
        delete winter_;
        for (auto *on : {&ProductsStatus.ndfdOn, &ProductsStatus.wpcQPFOn, &ProductsStatus.wpcEROOn,
                         &ProductsStatus.wpcWWOn, &ProductsStatus.winterAccumulationsOn, &ProductsStatus.CPCOn})
            *on = false;
        WaitForForecastDataLoader();
        ForecastDataLoader.reset();
        // No renderer ran here: the loader's timeline switch and check stamps go with the test.
        NDFDTimelineReset = false;
        ClearNDFDTimeline(NDFDTimeline);
        WPCUpdateChecks.clear();
        net::ResetLoaderStatus();
        // Frees the outlook product that the CPC switch may have created, so the next test finds
        // the slot empty.
        core::FreeGenericProducts();
        NDFDHours.clear();
        ProductsStatus.ndfdRegionIdx = 0;
        ProductsStatus.ndfdProdIdx = 0;
        ProductsStatus.ndfdTimeIdx = 0;
        ProductsStatus.cpcIndex = 0;
        ProductsStatus.wpcWWIdx = 0;
        FreeProductStatusINI();
        hooks_.reset();
        SmallWindowTest::TearDown();
    }
    // Reads the file itself, so a match shows that the value was saved and not merely set in
    // memory.
    std::string StatusOnDisk() const { return testsupport::Slurp(DataPath("VIZ4ProductStatus.ini")); }
    std::string SettingsText() const { return testsupport::Slurp(DataPath("VIZ4Settings.ini")); }

    // Builds the frame from the current status, so a test sets ProductsStatus and NDFDHours
    // beforehand. The pointer is kept for TearDown; a second call overwrites it, so the caller
    // deletes the old frame first.
    TNDFDLayersFrame *NDFD() {
        ndfd_ = new TNDFDLayersFrame;
        ndfd_->UpdateMapControlsFromSettings();
        return ndfd_;
    }
    // This and the next two pointers own their frames and stay null until a test creates one.
    TForecastLayersFrame *forecast_ = nullptr;
    TNDFDLayersFrame *ndfd_ = nullptr;
    TWinterUIFrame *winter_ = nullptr;
    // Optional, so that the scope can begin and end inside SetUp and TearDown rather than with the
    // fixture object.
    std::optional<shelltest::TStartupHooksScope> hooks_;
};

TEST_F(ForecastFrames, AlaskaKeepsTheProductAndACaptionMissingThereSelectsTheFirst) {
    ProductsStatus.ndfdRegionIdx = 0;
    ProductsStatus.ndfdProdIdx = 10; // "Temperature"
    TNDFDLayersFrame *f = NDFD();
    ASSERT_EQ(f->sComboBox2->count(), NDFDProductCount);
    EXPECT_EQ(f->sComboBox2->currentText(), "Temperature");
    // The lists differ in order, so the product is found again by its caption: "Temperature" is 10
    // in the common list and 11 in the Alaska list.
    f->sComboBox1->setCurrentIndex(NDFDAlaskaRegion);
    EXPECT_EQ(f->sComboBox2->count(), NDFDAlaskaProductCount);
    // The tag on the list is 1 while it holds the Alaska products.
    EXPECT_EQ(f->sComboBox2->property("tag").toInt(), 1);
    EXPECT_EQ(f->sComboBox2->currentText(), "Temperature");
    EXPECT_EQ(ProductsStatus.ndfdProdIdx, 11);
    EXPECT_EQ(ProductsStatus.ndfdRegionIdx, NDFDAlaskaRegion);
    EXPECT_NE(StatusOnDisk().find("NDFDRegionIdx=18"), std::string::npos);
    // Region 3 uses the common list again, and the same caption leads back from 11 to 10.
    f->sComboBox1->setCurrentIndex(3);
    EXPECT_EQ(f->sComboBox2->count(), NDFDProductCount);
    EXPECT_EQ(f->sComboBox2->currentText(), "Temperature");
    EXPECT_EQ(ProductsStatus.ndfdProdIdx, 10);

    // "Dewpoint" is "Dew-point" in the Alaska list: the first product is chosen.
    f->sComboBox2->setCurrentIndex(f->sComboBox2->findText("Dewpoint"));
    f->sComboBox1->setCurrentIndex(NDFDAlaskaRegion);
    EXPECT_EQ(f->sComboBox2->currentIndex(), 0);
    EXPECT_EQ(ProductsStatus.ndfdProdIdx, 0);
}

TEST_F(ForecastFrames, StoredHourPositionIsKeptOrCappedAndSaved) {
    struct Case {
        size_t frames;
        int32_t expected;
    };
    // With six entries the maximum is 500, so 350 is kept. With three it is 200, so 350 is cut to
    // 200.
    for (const Case c : {Case{6, 350}, Case{3, 200}}) {
        NDFDHours = std::vector<std::vector<int16_t>>(33, std::vector<int16_t>(c.frames, 1));
        ProductsStatus.ndfdProdIdx = 2;
        // Set again for each case, because the frame writes a capped position back to the status.
        ProductsStatus.ndfdTimeIdx = 350;
        // Deletes the frame of the previous case, or nothing the first time, before NDFD()
        // replaces the pointer.
        delete ndfd_;
        TNDFDLayersFrame *f = NDFD();
        EXPECT_EQ(f->hourSel->value(), c.expected) << c.frames;
        EXPECT_EQ(ProductsStatus.ndfdTimeIdx, c.expected);
        EXPECT_EQ(f->hourSel->maximum(), int(c.frames - 1) * 100);
    }
    // The capped value of the last case was saved as well as shown.
    EXPECT_NE(StatusOnDisk().find("NDFDTimeIdx=200"), std::string::npos);
}

TEST_F(ForecastFrames, HourLabelsShowDaysOrHoursBeforeTheTimesAreRead) {
    // A negative entry is a day number and a positive one an hour: -2 reads "Day 2" and 6 reads
    // "Hour 6".
    NDFDHours = std::vector<std::vector<int16_t>>(33, std::vector<int16_t>{-1, -2, 6});
    TNDFDLayersFrame *f = NDFD();
    // Position 100 is entry 1, which holds -2; position 200 below is entry 2, which holds 6.
    f->hourSel->setValue(100);
    EXPECT_EQ(f->sLabelFX4->text(), "Day 2");
    f->hourSel->setValue(200);
    EXPECT_EQ(f->sLabelFX4->text(), "Hour 6");
    EXPECT_EQ(f->sLabelFX5->text(), "Forecast Valid: -");
    EXPECT_EQ(ProductsStatus.ndfdTimeIdx, 200);
    // The loader read the times: the timer refreshes the labels once.
    NDFDTimeline.valid_time = core::EncodeDateTime(2027, 1, 5, 12);
    NDFDTimeline.base_time = core::EncodeDateTime(2027, 1, 5, 18);
    // The test calls the hook in the loader's place. It starts the frame's timer, and the label
    // changes when the timer has run in the event loop.
    core::CallHook(forecast::Hooks.NDFDTimesRead);
    EXPECT_TRUE(f->hrUpdate->isActive());
    testsupport::RunEventsUntil([&] { return !f->hrUpdate->isActive(); }, 5000);
    EXPECT_FALSE(f->hrUpdate->isActive());
    // Just the date at the start of the text is compared; the time after it is left open.
    EXPECT_TRUE(f->sLabelFX5->text().startsWith("Forecast Valid: 1/5/27")) << f->sLabelFX5->text().toStdString();
    NDFDTimeline.valid_time = 0;
    NDFDTimeline.base_time = 0;
}

// The real NDFD critical fire weather file holds four days under a seven-day table: once its times are
// read only those four are offered, an arrow moves a whole day, and each day shows its own valid time.
TEST_F(ForecastFrames, TheDaySliderStepsADayOverTheFilesOwnDays) {
    // Seven day entries give a maximum of (7 - 1) * 100 = 600 before the file is read.
    NDFDHours = std::vector<std::vector<int16_t>>(33, std::vector<int16_t>{-1, -2, -3, -4, -5, -6, -7});
    ProductsStatus.ndfdTimeIdx = 0;
    TNDFDLayersFrame *f = NDFD();
    EXPECT_EQ(f->hourSel->maximum(), 600);
    const std::string savedDegrib = DegribPath;
    // Points at the degrib built with the tests; the former path is put back at the end.
    DegribPath = std::string(VIZ4_BINARY_DIR) + "/tools/degrib";
    ReadNDFDTimes(std::string(VIZ4_SOURCE_DIR) + "/tests/models/data/ds.critfireo.bin");
    // The slider shrinks through the event loop after the read. Four days leave (4 - 1) * 100 =
    // 300.
    testsupport::RunEventsUntil([&] { return f->hourSel->maximum() == 300; }, 5000);
    EXPECT_EQ(f->hourSel->maximum(), 300);
    std::set<QString> valid;
    for (int day = 1; day <= 4; ++day) {
        EXPECT_EQ(f->hourSel->value(), (day - 1) * 100);
        EXPECT_EQ(f->sLabelFX4->text(), "Day " + QString::number(day));
        // A set drops equal texts, so a size of four at the end means four different valid times.
        valid.insert(f->sLabelFX5->text());
        // The same action as an arrow click, which must move by 100. On day 4 the slider is at its
        // maximum, so the fourth step leaves it at 300.
        f->hourSel->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    EXPECT_EQ(f->hourSel->value(), 300) << "no fifth day";
    EXPECT_EQ(valid.size(), 4u) << "each day its own valid time";
    TDateTime last = 0;
    // Frames count from zero, so 3 is the fourth day, the one the slider stopped on.
    ASSERT_TRUE(NDFDFrameValidTime(3, last));
    EXPECT_EQ(f->sLabelFX5->text().toStdString(), "Forecast Valid: " + FormatNDFDLocalTime(last));
    DegribPath = savedDegrib;
}

TEST_F(ForecastFrames, NDFDHandlersWriteTheirKeysAndAskTheLoader) {
    TNDFDLayersFrame *f = NDFD();
    f->sSlider1->click();
    EXPECT_TRUE(ProductsStatus.ndfdOn);
    EXPECT_NE(StatusOnDisk().find("NDFDOn=1"), std::string::npos);
    // No loader existed before the click, because TearDown clears it after each test.
    EXPECT_NE(ForecastDataLoader, nullptr) << "the loader is asked for a pass";
    const bool interpolate = Settings.ndfdInterpolate;
    f->sCheckBox1->click();
    EXPECT_EQ(Settings.ndfdInterpolate, !interpolate);
    // The old value is passed as the default, so a key that was not written fails the check. The
    // reads below choose their defaults in the same way.
    EXPECT_EQ(SettingsOnDisk().ReadBool("NDFD", "Interpolate", interpolate), !interpolate);
    f->sCheckBox2->click();
    EXPECT_TRUE(SettingsOnDisk().ReadBool("NDFD", "MapTimeLabel", false));
    // Cleared first, so that a true value afterwards comes from the clicks below.
    LegendRebuildRequested = false;
    f->sCheckBox3->click(); // Map Legend
    f->sCheckBox4->click(); // Smoothing
    EXPECT_FALSE(SettingsOnDisk().ReadBool("NDFD", "Legend", true));
    EXPECT_FALSE(SettingsOnDisk().ReadBool("NDFD", "Smoothing", true));
    EXPECT_TRUE(LegendRebuildRequested);
    // The pickers open on the NDFD layer and product.
    std::vector<int> opened;
    // Both hooks add to one list, so it holds the order of the clicks too: opacity layer 9, then
    // palette channel 20.
    forecast::Hooks.ShowAlphaSelector = [&](int layer, const QPoint &) { opened.push_back(layer); };
    forecast::Hooks.ShowPaletteSelector = [&](int channel, const QPoint &) { opened.push_back(channel); };
    f->sSpeedButton1->click();
    f->sSpeedButton2->click();
    EXPECT_EQ(opened, (std::vector<int>{9, 20}));
}

TEST_F(ForecastFrames, RestoringTheForecastFrameKeepsTheThresholdAndStartsNoLoad) {
    // Status values are set before the frame exists, as they would be after a restart.
    ProductsStatus.wpcWWIdx = 3;
    ProductsStatus.wpcQPFIdx = 5;
    ProductsStatus.cpcIndex = 5;
    ProductsStatus.CPCOn = true;
    forecast_ = new TForecastLayersFrame;
    forecast_->UpdateMapControlsFromSettings();
    EXPECT_EQ(forecast_->sComboBox4->currentIndex(), 3);
    EXPECT_EQ(ProductsStatus.wpcWWIdx, 3);
    EXPECT_EQ(forecast_->QPFTimes->currentText(), "72hr / Day 1-3");
    // The single stored index 5 is spread over two lists, "Temperature" in one and "Monthly" in
    // the other.
    EXPECT_EQ(forecast_->sComboBox1->currentText(), "Temperature");
    EXPECT_EQ(forecast_->sComboBox2->currentText(), "Monthly");
    EXPECT_EQ(forecast_->sSlider3->text(), "ON");
    // The flag must be down again after filling, so that later edits count as the user's.
    EXPECT_FALSE(forecast_->updating);
    // CPC is switched on in the status, so a handler that took the filling for an edit would have
    // started a load here.
    EXPECT_EQ(GenericProducts[0].load(), nullptr) << "no CPC load";
    EXPECT_EQ(ForecastDataLoader, nullptr) << "no forecast load";
    // Filling the NDFD and winter frames starts nothing either.
    NDFD();
    winter_ = new TWinterUIFrame;
    winter_->UpdateMapControlsFromSettings();
    EXPECT_EQ(ForecastDataLoader, nullptr);
}

TEST_F(ForecastFrames, ForecastHandlersSaveAndAskTheirLoaders) {
    forecast_ = new TForecastLayersFrame;
    forecast_->UpdateMapControlsFromSettings();
    forecast_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(forecast_));
    // A click on the caption toggles the QPF box.
    QTest::mouseClick(forecast_->sLabelFX5, Qt::LeftButton);
    EXPECT_TRUE(forecast_->sCheckBox1->isChecked());
    EXPECT_TRUE(ProductsStatus.wpcQPFOn);
    EXPECT_NE(StatusOnDisk().find("WPCQPFOn=1"), std::string::npos);
    EXPECT_NE(ForecastDataLoader, nullptr);
    forecast_->EROTimes->setCurrentIndex(2);
    EXPECT_EQ(ProductsStatus.wpcEROIdx, 2);
    forecast_->sCheckBox4->click();
    EXPECT_FALSE(Settings.wpcFilled);
    EXPECT_FALSE(SettingsOnDisk().ReadBool("WPC", "FillContours", true));
    // The CPC switch stores the outlook index and starts the product's load.
    forecast_->sComboBox2->setCurrentIndex(1);
    forecast_->sComboBox1->setCurrentIndex(1);
    QTest::mouseClick(forecast_->sSlider3, Qt::LeftButton);
    EXPECT_TRUE(ProductsStatus.CPCOn);
    EXPECT_EQ(ProductsStatus.cpcIndex, 3);
    EXPECT_NE(StatusOnDisk().find("CPCIdx=3"), std::string::npos);
    // Fatal, because the product is used below to wait for its load.
    ASSERT_NE(GenericProducts[0].load(), nullptr);
    forecast_->sCheckBox5->click();
    EXPECT_FALSE(SettingsOnDisk().ReadBool("CPC", "FillContours", true));
    LegendRebuildRequested = false;
    forecast_->sCheckBox6->click();
    EXPECT_FALSE(SettingsOnDisk().ReadBool("CPC", "Legend", true));
    EXPECT_TRUE(LegendRebuildRequested);
    // The unreachable host leaves the outlook label at N/A.
    GenericProducts[0].load()->WaitForLoad();
    testsupport::RunEventsUntil([&] { return forecast_->sLabel1->text() == "Loaded Outlook: N/A"; }, 5000);
    // Repeated after the wait so that a failure prints the text that was shown.
    EXPECT_EQ(forecast_->sLabel1->text(), "Loaded Outlook: N/A");
}

TEST_F(ForecastFrames, WinterItemsMapToPercentilesAndIntervals) {
    // Each pair is checked in both directions, so the two mappings are proved to be inverses for
    // the seven items.
    const std::pair<int, int> percentiles[] = {{0, 5}, {1, 10}, {2, 25}, {3, 50}, {4, 75}, {5, 90}, {6, 95}};
    for (const auto &[item, p] : percentiles) {
        EXPECT_EQ(WinterPercentileOfItem(item), p);
        EXPECT_EQ(WinterItemOfPercentile(p), item);
    }
    // 30 lies between the offered 25 and 50. There is no rounding to the nearest item: a value not
    // in the list gives -1, as 36 hours does below.
    EXPECT_EQ(WinterItemOfPercentile(30), -1);
    EXPECT_EQ(WinterItemOfInterval(48), 1);
    EXPECT_EQ(WinterIntervalOfItem(2), 72);
    EXPECT_EQ(WinterItemOfInterval(36), -1);

    ProductsStatus.winterAccumulationsProbLevel = 30; // no item: the list stays as it was
    ProductsStatus.winterAccumulationsIntervalLength = 48;
    winter_ = new TWinterUIFrame;
    winter_->UpdateMapControlsFromSettings();
    // Item 3 is what the list held before filling, since 30 has no item of its own.
    EXPECT_EQ(winter_->sComboBox1->currentIndex(), 3);
    EXPECT_EQ(winter_->sComboBox2->currentIndex(), 1);
    EXPECT_FALSE(winter_->Updating());
    // The status keeps 30 although the list shows another item; filling must not write the shown
    // item back.
    EXPECT_EQ(ProductsStatus.winterAccumulationsProbLevel, 30);

    // A choice made after filling is stored: item 6 is the 95th percentile.
    winter_->sComboBox1->setCurrentIndex(6);
    EXPECT_EQ(ProductsStatus.winterAccumulationsProbLevel, 95);
    EXPECT_EQ(ProductsStatus.winterAccumulationsIntervalEnd, 72);
    EXPECT_NE(StatusOnDisk().find("WinterProbabilityLevel=95"), std::string::npos);
}

TEST_F(ForecastFrames, WinterSnowAndIceAreExclusiveAndTheBoxesWriteTheirKeys) {
    winter_ = new TWinterUIFrame;
    winter_->UpdateMapControlsFromSettings();
    QTest::mouseClick(winter_->sBitBtn3, Qt::LeftButton);
    EXPECT_TRUE(winter_->sBitBtn3->isChecked());
    EXPECT_FALSE(winter_->sBitBtn2->isChecked());
    EXPECT_FALSE(ProductsStatus.winterAccumulationsUseSnow);
    QTest::mouseClick(winter_->sBitBtn2, Qt::LeftButton);
    // The pair acts like radio buttons: a click on the button that is down does not release it.
    QTest::mouseClick(winter_->sBitBtn2, Qt::LeftButton); // again: stays down
    EXPECT_TRUE(winter_->sBitBtn2->isChecked());
    EXPECT_FALSE(winter_->sBitBtn3->isChecked());
    EXPECT_TRUE(ProductsStatus.winterAccumulationsUseSnow);
    QTest::mouseClick(winter_->sBitBtn1, Qt::LeftButton);
    EXPECT_TRUE(ProductsStatus.winterAccumulationsOn);
    EXPECT_TRUE(winter_->sBitBtn1->isChecked());
    EXPECT_NE(ForecastDataLoader, nullptr);
    // Read before the clicks so that the checks hold whatever the starting values are.
    const bool legend = Settings.wpcWinterShowLegend, stamp = Settings.wpcWinterShowTimestamp;
    winter_->sSlider1->click();
    winter_->sCheckBox1->click();
    EXPECT_EQ(SettingsOnDisk().ReadBool("WinterAccumulations", "Legend", legend), !legend);
    EXPECT_EQ(SettingsOnDisk().ReadBool("WinterAccumulations", "Timestamp", stamp), !stamp);
    std::vector<int> opened;
    forecast::Hooks.ShowPaletteSelector = [&](int channel, const QPoint &) { opened.push_back(channel); };
    forecast::Hooks.ShowAlphaSelector = [&](int layer, const QPoint &) { opened.push_back(layer); };
    // The palette channel depends on the chosen type: 77 while snow is down, 78 after the ice
    // button is clicked. The opacity layer, 11, comes last.
    winter_->sSpeedButton2->click();
    QTest::mouseClick(winter_->sBitBtn3, Qt::LeftButton);
    winter_->sSpeedButton2->click();
    winter_->sSpeedButton1->click();
    EXPECT_EQ(opened, (std::vector<int>{77, 78, 11}));
}

// Adds nothing to the base fixture; the name of its own keeps these tests apart from
// ForecastFrames and its prepared globals.
class ForecastMapWindow : public maptest::MapWindowTest {};

TEST_F(ForecastMapWindow, TheForecastTabShowsTheForecastFrame) {
    TFrmMap map;
    // OpenStill returns false when the display offers no suitable context; the test is then
    // skipped instead of failing.
    if (!OpenStill(map, -97.0f, 38.0f, 163.9f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    // The frame exists as soon as the window has started, though hidden; a title click merely
    // shows it.
    ASSERT_NE(ForecastUIFrame, nullptr);
    EXPECT_TRUE(ForecastUIFrame->isHidden());
    QTest::mouseClick(map.Chrome->TitleItems[8], Qt::LeftButton);
    EXPECT_FALSE(ForecastUIFrame->isHidden());
    // The chrome remembers the frame it is showing in OldHeaderFrame.
    EXPECT_EQ(map.Chrome->OldHeaderFrame, ForecastUIFrame);
    QTest::mouseClick(map.Chrome->TitleItems[9], Qt::LeftButton);
    EXPECT_FALSE(NDFDUIFrame->isHidden());
    QTest::mouseClick(map.Chrome->TitleItems[12], Qt::LeftButton);
    EXPECT_FALSE(WinterUIFrame->isHidden());
    map.close();
}

// Room a drop-down list keeps beside its text: the arrow's box (about 20 pixels) and the frame's and
// text's margins. With less, the arrow was drawn over the end of the text ("Precipitatio").
constexpr int kComboArrowRoom = 36;

// In the header bar of the started map window every control of the model and forecast frames shows
// its whole caption: the Custom GRIB buttons are as tall as a button's text, the forecast lists as
// wide as their longest item.
TEST_F(ForecastMapWindow, HeaderFrameControlsShowTheirWholeCaptions) {
    TFrmMap map;
    if (!OpenStill(map, -97.0f, 38.0f, 163.9f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_NE(ModelLayersProFrame, nullptr);
    QTest::mouseClick(map.Chrome->TitleItems[6], Qt::LeftButton);
    // As a click on "Custom GRIB" in the model list leaves the frame.
    ModelLayersProFrame->sPanel1->show();
    // Gives the layout time to settle, as the sizes read below would otherwise be those from
    // before the panel was shown.
    QTest::qWait(100);
    for (QPushButton *b :
         {ModelLayersProFrame->sButton2, ModelLayersProFrame->sButton3, ModelLayersProFrame->sButton4}) {
        // Adds the button's caption to a failure, which would otherwise not tell which of the
        // three it concerns.
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_TRUE(b->isVisible());
        EXPECT_GE(b->height(), b->fontMetrics().height() + 6) << "squashed";
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 8);
        // Inside the header bar, not under its lower edge.
        const QPoint bottom = b->mapTo(map.Chrome->FramePanel, QPoint(0, b->height()));
        EXPECT_LE(bottom.y(), map.Chrome->FramePanel->height());
    }
    EXPECT_GE(ModelLayersProFrame->sMemo1->height(), 2 * ModelLayersProFrame->sMemo1->fontMetrics().height())
        << "the status memo keeps two lines";
    testsupport::GrabWidget(*ModelLayersProFrame, "model_frame_custom_grib");

    QTest::mouseClick(map.Chrome->TitleItems[8], Qt::LeftButton);
    QTest::qWait(100);
    ASSERT_FALSE(ForecastUIFrame->isHidden());
    // The lists are looked up rather than named, so one added to the frame later is measured too.
    for (QComboBox *box : ForecastUIFrame->findChildren<QComboBox *>()) {
        SCOPED_TRACE(box->objectName().toStdString());
        // Each item is measured, not just the current one: a text of 100 pixels needs a box at
        // least 136 wide.
        for (int i = 0; i < box->count(); ++i)
            EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->itemText(i)) + kComboArrowRoom)
                << box->itemText(i).toStdString() << " is cut";
    }
    testsupport::GrabWidget(*ForecastUIFrame, "forecast_frame_lists");
    map.close();
    // The model tab read the data folder's model definitions: the next map window reads its own.
    {
        // The lock is held for the clearing alone and released at the closing brace, before the
        // frames are sized again.
        std::unique_lock lock(ModelConfigurationsLock);
        ModelConfigurations.clear();
    }
    // Lowered so that the emptied list is not taken for a loaded one.
    ModelConfigurationsLoaded = false;
    SizeModelDataFrames();
}

} // namespace
