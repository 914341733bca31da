// "FrmNEXRADL2", the run-length engine's developer window, driven with Qt Test: loading the Level II
// cache on its thread, the nearest tilt kept, the tilt-against-time panel's edges, a drag within one
// tilt that only moves the shown sweep, and a window destroyed while it loads.
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load_series.h"
#include "radar_display/nexrad_test_form.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The form, the volume series and the sweep alternator meet in process-wide objects that outlive
// any one form. Each test therefore starts with an empty cache folder and ends by emptying what it
// loaded, or the next test would see its tilts, sweeps or a pending switch.
class NEXRADTestForm : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        // The process id keeps test programs running side by side apart. Tests within one process
        // get the same path, so the folder is removed before it is made again.
        root_ = fs::temp_directory_path() / ("viz4_l2form_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4" / "Level2");
        DataFolder = (root_ / "VIZ4").string() + "/";
        Level2Settings = TZRK4NEXRADLevel2Settings{};
        Level2Settings.Load();
    }
    void TearDown() override {
        Level2VolumeSeries.Free();
        Level2VolumeSeries.SetFiles({});
        {
            // The tilts and the time range change together under InfoLock, as in SetCollection.
            // The block ends the lock before the alternator is touched.
            std::lock_guard lock(Level2VolumeSeries.InfoLock);
            Level2VolumeSeries.AvailableTilts.clear();
            Level2VolumeSeries.TimeRange = {0, 0};
        }
        // A test can end with SwitchFlag still at 1, as after picking another moment, while the
        // empty cache test expects 0.
        Level2SweepAlternator.WithdrawSwitch();
        for (auto *rs : {&Level2SweepAlternator.R1, &Level2SweepAlternator.R2}) {
            rs->SetCount(0);
            rs->RenderIdx = 0;
        }
        Level2Settings = TZRK4NEXRADLevel2Settings{};
        std::error_code ec;
        // With an error code, a folder that can't be removed doesn't throw out of the teardown.
        fs::remove_all(root_, ec);
    }

    // The fixture's subfolder is dropped and just its file name kept. The copy throws if the name
    // is already there, so the files of one test need different names.
    void CacheVolumes(std::initializer_list<const char *> files) {
        for (const char *f : files)
            fs::copy_file(fs::path(VIZ4_FIXTURES) / f, root_ / "VIZ4" / "Level2" / fs::path(f).filename());
    }

    // Compares whole lines, so a longer line that merely contains the text doesn't count.
    static bool MemoHas(TFrmNEXRADL2 &form, const QString &line) {
        return form.infoMemo->toPlainText().split('\n').contains(line);
    }

    // Loaded: the load thread ended and the calls it queued ran.
    static bool Loaded(TFrmNEXRADL2 &form) {
        // Events run first, because the load thread's calls wait in this thread's queue. No
        // running load alone would also be true before one starts, so the memo must show its range
        // as well.
        QApplication::processEvents();
        return form.LoadsRunning() == 0 && form.infoMemo->toPlainText().contains("Range: ");
    }

    // The collection info the panel maps to, without volumes.
    static void SetCollection(std::vector<float> tilts, TDateTime start, TDateTime end) {
        // The form doesn't notice this change by itself: UpdateUI has to follow before the tilt
        // list shows the new values.
        std::lock_guard lock(Level2VolumeSeries.InfoLock);
        Level2VolumeSeries.AvailableTilts = std::move(tilts);
        Level2VolumeSeries.TimeRange = {start, end};
    }

    fs::path root_;
};

} // namespace

TEST_F(NEXRADTestForm, LoadingAnEmptyCacheListsNoTiltAndAbortsTheProductRequest) {
    TFrmNEXRADL2 form;
    EXPECT_EQ(form.windowTitle(), "FrmNEXRADL2");
    form.show(); // showing the form loads
    QTRY_VERIFY_WITH_TIMEOUT(Loaded(form), 10000);
    // Waited for on its own, since Loaded proves that the range text has arrived but not the abort
    // line.
    QTRY_VERIFY_WITH_TIMEOUT(MemoHas(form, "LL2P Abort"), 5000);
    EXPECT_EQ(form.tiltsList->count(), 0);
    EXPECT_EQ(form.prodList->count(), 7);
    EXPECT_EQ(form.prodList->itemText(6), "CFP");
    EXPECT_EQ(Level2SweepAlternator.pWork.load()->Count, 0);
    EXPECT_EQ(Level2SweepAlternator.SwitchFlag.load(), 0);
}

TEST_F(NEXRADTestForm, LoadingTheCacheListsItsTiltsAndHandsTheNewestSweepOver) {
    CacheVolumes({"nexrad-l2-trimmed/KDMX20220305_232324.bin", "nexrad-l2/KDMX20250101_225441_V06"});
    TFrmNEXRADL2 form;
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(Loaded(form), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(int(Level2SweepAlternator.SwitchFlag), 1, 5000);
    ASSERT_GE(form.tiltsList->count(), 2);
    EXPECT_EQ(form.tiltsList->itemText(0), QString("0.5") + QChar(0x00B0));
    EXPECT_EQ(form.tiltsList->currentIndex(), 0);
    EXPECT_EQ(form.prodList->currentText(), "REF");
    testsupport::GrabWidget(form, "nexrad_test_form_loaded");
    // Until this call the filled series sits in the work slot and pRender doesn't show it. The
    // call also takes up the request, so a flag of 1 further down must come from the new moment.
    Level2SweepAlternator.CheckSwitch(); // the renderer's next frame
    const TZRK4NEXRADLevel2SweepRenderSeries &rs = *Level2SweepAlternator.pRender.load();
    // One sweep from each of the two volumes at the selected tilt. Index 1 is the later, from
    // 2025.
    EXPECT_EQ(rs.Count, 2);
    EXPECT_EQ(rs.RenderIdx, 1);

    // Another moment from the list fills the work slot and asks for the switch.
    form.prodList->setCurrentIndex(1);
    form.tiltsListChange();
    EXPECT_EQ(Level2SweepAlternator.SwitchFlag.load(), 1);
    EXPECT_EQ(Level2SweepAlternator.pWork.load()->Info[0].ProductIdx, NEXRADMomentVEL);
}

TEST_F(NEXRADTestForm, TheTiltNearestTheSelectedOneIsKept) {
    TFrmNEXRADL2 form;
    // The form is never shown here, so no load runs that could replace these tilts.
    SetCollection({0.5f, 0.9f, 1.3f, 1.8f}, 1, 2);
    Level2Settings.Tilt = 1.3f;
    form.UpdateUI();
    ASSERT_EQ(form.tiltsList->count(), 4);
    EXPECT_EQ(form.tiltsList->currentIndex(), 2);
    EXPECT_EQ(form.tiltsList->currentText(), QString("1.3") + QChar(0x00B0));
    EXPECT_FLOAT_EQ(Level2Settings.Tilt, 1.3f);
    // 1.0 is 0.1 away from 0.9 and 0.3 away from 1.3, so index 1 wins. The setting is then
    // rewritten to 0.9, a tilt that is in the list.
    Level2Settings.Tilt = 1.0f; // between 0.9 and 1.3: the nearer
    form.UpdateUI();
    EXPECT_EQ(form.tiltsList->currentIndex(), 1);
    EXPECT_FLOAT_EQ(Level2Settings.Tilt, 0.9f);
}

TEST_F(NEXRADTestForm, DragsPastThePanelsEdgesPickTheEndTiltsAndTimes) {
    TFrmNEXRADL2 form;
    form.resize(400, 500);
    form.show();
    // The load has to be over before SetCollection, or its own empty result could land on top of
    // the tilts set below.
    QTRY_VERIFY_WITH_TIMEOUT(Loaded(form), 10000); // nothing in the cache
    const TDateTime noon = core::EncodeDateTime(2022, 3, 5, 12, 0, 0), one = core::EncodeDateTime(2022, 3, 5, 13);
    SetCollection({0.5f, 0.9f, 1.3f, 1.8f}, noon, one);
    form.UpdateUI();
    form.L2PageCtrl->setCurrentIndex(2);
    // The page has just been switched to, so its layout must settle before the panel's width and
    // height are read.
    QApplication::processEvents();
    QLabel *panel = form.sptPanel;
    const int w = panel->width(), h = panel->height();
    ASSERT_GT(h, 50);
    struct Case {
        QPoint at;
        int tilt;
        const char *caption;
    };
    // The highest tilt is on top. A third of the way down is two thirds of the way up, which falls
    // to the third of the four tilts, index 2. Half the width is half of noon to one, 12:30. The
    // degree sign is written as its two UTF-8 bytes, hence fromUtf8 below.
    const Case cases[] = {
        {{w / 2, 1}, 3, "1.8\xC2\xB0 / 12:30PM"},     // above the top: the highest tilt
        {{w / 2, h - 1}, 0, "0.5\xC2\xB0 / 12:30PM"}, // below the bottom: the lowest
        {{1, h / 3}, 2, "1.3\xC2\xB0 / 12:00PM"},     // left: the range's start
        {{w - 1, h / 3}, 2, "1.3\xC2\xB0 / 1:00PM"},  // right: its end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        // The press alone already selects the tilt and writes the caption; no move is needed. The
        // release then ends the selection.
        QTest::mousePress(panel, Qt::LeftButton, {}, c.at);
        EXPECT_EQ(form.tiltsList->currentIndex(), c.tilt);
        EXPECT_EQ(panel->text(), QString::fromUtf8(c.caption));
        QTest::mouseRelease(panel, Qt::LeftButton, {}, c.at);
        EXPECT_FALSE(form.sptSel);
    }
    EXPECT_FLOAT_EQ(Level2Settings.Tilt, 1.3f);
    EXPECT_EQ(Level2Settings.ViewMode, 1);
}

TEST_F(NEXRADTestForm, AHorizontalDragWithinOneTiltOnlyMovesTheShownSweep) {
    CacheVolumes({"nexrad-l2-trimmed/KDMX20220305_232324.bin", "nexrad-l2/KDMX20250101_225441_V06"});
    TFrmNEXRADL2 form;
    form.resize(400, 500);
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(Loaded(form), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(int(Level2SweepAlternator.SwitchFlag), 1, 5000);
    Level2SweepAlternator.CheckSwitch();
    form.L2PageCtrl->setCurrentIndex(2); // fills again for the new mode
    // Takes up the refill's request, so that a flag of 0 at the end proves the drag asked for
    // none. The slot pointers are read after this, as a switch changes them.
    Level2SweepAlternator.CheckSwitch();
    QApplication::processEvents();
    TZRK4NEXRADLevel2SweepRenderSeries *shown = Level2SweepAlternator.pRender.load();
    TZRK4NEXRADLevel2SweepRenderSeries *work = Level2SweepAlternator.pWork.load();
    ASSERT_EQ(shown->Count, 2);
    const int workCount = work->Count;
    // The lowest tilt is selected: its band is the panel's bottom.
    QLabel *panel = form.sptPanel;
    // Press and move share this height, so the tilt can't change and just the time does: the left
    // edge gives sweep 0, the right edge sweep 1.
    const int y = panel->height() - 2, w = panel->width();
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(1, y));
    EXPECT_EQ(shown->RenderIdx, 0);
    QTest::mouseMove(panel, QPoint(w - 1, y));
    EXPECT_EQ(shown->RenderIdx, 1);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(w - 1, y));
    testsupport::GrabWidget(form, "nexrad_test_form_spatiotemporal");
    EXPECT_EQ(Level2SweepAlternator.SwitchFlag.load(), 0);
    EXPECT_EQ(Level2SweepAlternator.pRender.load(), shown);
    // An unchanged count, with the flag and the render pointer, shows that the drag didn't refill
    // the work slot or swap the slots.
    EXPECT_EQ(work->Count, workCount);
}

TEST_F(NEXRADTestForm, AFormDestroyedWhileItLoadsGetsNoCalls) {
    CacheVolumes({"nexrad-l2/KDMX20250101_225441_V06", "nexrad-l2-trimmed/KDMX20220305_232324.bin"});
    auto form = std::make_unique<TFrmNEXRADL2>();
    form->sButton3Click();
    // Checked straight after the click: the load counts as running at once, so the form is
    // destroyed in the middle of it.
    EXPECT_EQ(form->LoadsRunning(), 1);
    form.reset(); // waits for the load, which finds no form to call
    // Both calls report false when there is no form to receive them.
    EXPECT_FALSE(NEXRADLevel2TestFormLog("after"));
    EXPECT_FALSE(NEXRADLevel2TestFormUpdateUI());
    QApplication::processEvents(); // nothing queued for the form runs
    std::vector<float> tilts;
    std::pair<TDateTime, TDateTime> range;
    Level2VolumeSeries.GetCollectionInfo(tilts, range);
    EXPECT_FALSE(tilts.empty()); // the load itself finished
}
