// The model layers frame driven with Qt Test: product lists by the products' flags, loop loading,
// model changes and "Clear All", the restored fill product, and the status memo.
#include "models/model_pro_ui.h"

#include "core/basic_products.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "models/model_pro_products.h"
#include "models_test_support.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_legend.h"
#include "support/widget_grab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

TModelProductRecord Product(const std::string &caption, bool fill, bool vector, bool contour) {
    TModelProductRecord p;
    p.Caption = caption;
    p.Enabled = {fill, vector, contour};
    p.GRIBIdx = "TMP:2 m above ground";
    p.ColorPal = "temperature";
    return p;
}

int gLoopStarts = 0;

class ModelFrame : public modelstest::DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        testsupport::EnsureApplication();
        savedStatus_ = ProductsStatus;
        {
            std::unique_lock lock(ModelConfigurationsLock);
            ModelConfigurations.assign(3, TModelConfiguration{});
            ModelConfigurations[0].Caption = "GFS";
            ModelConfigurations[0].Hours = {0, 3, 6};
            // Products without the fill flag come before the fill products.
            ModelConfigurations[0].Products = {
                Product("Wind", false, true, false), Product("Heights", false, false, true),
                Product("2m Temperature", true, false, false), Product("Dew Point", true, false, false)};
            ModelConfigurations[1].Caption = "NAM";
            ModelConfigurations[1].Hours = {0, 1, 2};
            ModelConfigurations[1].Products = {Product("2m Temperature", true, false, false)};
            ModelConfigurations[2].Caption = "Custom GRIB";
        }
        ModelConfigurationsLoaded = true;
        SizeModelDataFrames();
        ProductsStatus.modelProIdx = 0;
        ProductsStatus.modelProHour = 0;
        for (auto &p : ProductsStatus.modelProProdIndices)
            p = -1;
        gLoopStarts = 0;
        models::Hooks.StartModelTimelineLoop = [] { ++gLoopStarts; };
    }
    void TearDown() override {
        frame_.reset();
        models::Hooks = models::THooks{};
        {
            std::unique_lock lock(ModelConfigurationsLock);
            ModelConfigurations.clear();
        }
        ModelConfigurationsLoaded = false;
        SizeModelDataFrames();
        ProductsStatus = savedStatus_;
        DataFolderFixture::TearDown();
    }
    TModelLayersProFrame &Frame() {
        if (!frame_) {
            frame_ = std::make_unique<TModelLayersProFrame>();
            frame_->UpdateMapControlsFromSettings();
        }
        return *frame_;
    }
    static QStringList Items(QListWidget *list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        return items;
    }
    void ClickModel(int row) {
        Frame().sListBox1->setCurrentRow(row);
        Frame().sListBox1Click();
    }
    std::unique_ptr<TModelLayersProFrame> frame_;
    TZRK4TimelineProductsStatus savedStatus_;
};

} // namespace

TEST_F(ModelFrame, ProductListsFollowTheProductsFlags) {
    EXPECT_EQ(Items(Frame().fillProd), QStringList({"None (layer disabled)", "2m Temperature", "Dew Point"}));
    EXPECT_EQ(Items(Frame().vectorProd), QStringList({"None (layer disabled)", "Wind"}));
    EXPECT_EQ(Items(Frame().contourProd), QStringList({"None (layer disabled)", "Heights"}));
    ClickModel(1);
    EXPECT_EQ(Items(Frame().contourProd), QStringList({"None (layer disabled)"}));
    EXPECT_EQ(Frame().sComboBox1->count(), 3);
    EXPECT_TRUE(Frame().sComboBox1->itemText(1).startsWith("1hr - "));
}

TEST_F(ModelFrame, ASavedFillProductIsSelectedAfterARestart) {
    ProductsStatus.modelProProdIndices[ModelSlotFill] = 3; // "Dew Point", after two products without the flag
    EXPECT_EQ(Frame().fillProd->currentItem()->text(), "Dew Point");
    EXPECT_EQ(ProductsStatus.modelProProdIndices[ModelSlotFill], 3);
}

// A layer preset applied while the frame is filled: the product status read from the preset's section
// (as "Apply Selected" reads it) is what the frame's controls show afterwards.
TEST_F(ModelFrame, AfterALayerPresetTheControlsShowWhatTheMapDraws) {
    struct Case {
        int model, fill, contour, hour;
        const char *fillShown, *contourShown, *hourShown;
    };
    const Case cases[] = {{0, 2, 1, 6, "2m Temperature", "Heights", "6hr"},
                          {0, -1, -1, 0, "None (layer disabled)", "None (layer disabled)", "0hr"},
                          {1, 0, -1, 2, "2m Temperature", "None (layer disabled)", "2hr"}};
    for (const Case &c : cases) {
        ProductsStatus.modelProIdx = static_cast<uint16_t>(c.model);
        ProductsStatus.modelProProdIndices[ModelSlotFill] = static_cast<int16_t>(c.fill);
        ProductsStatus.modelProProdIndices[ModelSlotContour] = static_cast<int16_t>(c.contour);
        ProductsStatus.modelProHour = c.hour;
        TMemIniFile preset("");
        WriteProductStatus(&preset, "Preset");
        // The frame is shown with another state first (the lists are filled then).
        ProductsStatus.modelProIdx = static_cast<uint16_t>(c.model == 0 ? 1 : 0);
        for (auto &p : ProductsStatus.modelProProdIndices)
            p = -1;
        ProductsStatus.modelProHour = 0;
        frame_.reset();
        Frame();
        ReadProductStatus(&preset, "Preset");
        Frame().UpdateMapControlsFromSettings();
        SCOPED_TRACE(c.fillShown);
        EXPECT_EQ(Frame().sListBox1->currentRow(), c.model);
        ASSERT_NE(Frame().fillProd->currentItem(), nullptr);
        EXPECT_EQ(Frame().fillProd->currentItem()->text(), c.fillShown);
        ASSERT_NE(Frame().contourProd->currentItem(), nullptr);
        EXPECT_EQ(Frame().contourProd->currentItem()->text(), c.contourShown);
        EXPECT_TRUE(Frame().sComboBox1->currentText().startsWith(c.hourShown))
            << Frame().sComboBox1->currentText().toStdString();
        // Nothing of the preset is undone by the controls.
        EXPECT_EQ(ProductsStatus.modelProIdx, c.model);
        EXPECT_EQ(ProductsStatus.modelProProdIndices[ModelSlotFill], c.fill);
        EXPECT_EQ(ProductsStatus.modelProHour, c.hour);
    }
}

TEST_F(ModelFrame, LoadLoopWithEqualHoursLoadsOneFrame) {
    Frame().sComboBox2->setCurrentIndex(1);
    Frame().sComboBox3->setCurrentIndex(1);
    QTest::mouseClick(Frame().sButton1, Qt::LeftButton);
    EXPECT_EQ(ProductsStatus.modelProHour, 3);
    EXPECT_EQ(ProductsStatus.modelProHour2, -1);
    EXPECT_EQ(gLoopStarts, 0);
    Frame().sComboBox2->setCurrentIndex(2);
    Frame().sComboBox3->setCurrentIndex(0);
    QTest::mouseClick(Frame().sButton1, Qt::LeftButton);
    EXPECT_EQ(ProductsStatus.modelProHour, 0);
    EXPECT_EQ(ProductsStatus.modelProHour2, 6);
    EXPECT_EQ(gLoopStarts, 1);
}

// "Smoothing" and "Blend frames" change what the fill shows: the probe's surfaces are drawn again, so the
// probe reads the cell value (or the blend) the map now shows rather than the one it showed before.
TEST_F(ModelFrame, SmoothingAndBlendingRedrawTheProbe) {
    int releases = 0;
    const auto saved = core::ProductHooks.ScheduleProbeRelease;
    core::ProductHooks.ScheduleProbeRelease = [&releases] { ++releases; };
    for (QCheckBox *box : {Frame().sCheckBox4, Frame().sCheckBox5}) {
        const int before = releases;
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(releases, before + 1) << box->text().toStdString();
    }
    core::ProductHooks.ScheduleProbeRelease = saved;
}

TEST_F(ModelFrame, AnotherModelClearsEveryModelAndResetsTheLoop) {
    Frame().sPageControl1->setCurrentIndex(1);
    ProductsStatus.modelProHour2 = 6;
    ModelLoop.Playing = true;
    ClickModel(1);
    {
        std::shared_lock lock(ModelDataFramesLock);
        for (const TModelDataFrame &f : ModelDataFrames)
            EXPECT_TRUE(f.ClearFlag);
    }
    EXPECT_EQ(ProductsStatus.modelProIdx, 1);
    EXPECT_EQ(ProductsStatus.modelProHour2, -1);
    EXPECT_EQ(Frame().sPageControl1->currentIndex(), 0);
    EXPECT_FALSE(ModelLoop.Playing);
    EXPECT_EQ(Frame().sMemo1->toPlainText(), "Awaiting user model data load task...");
}

TEST_F(ModelFrame, ClearAllOnlyMarksTheFramesForTheNextRenderFrame) {
    Frame().fillProd->setCurrentRow(1);
    Frame().fillProdClick(Frame().fillProd);
    ASSERT_EQ(ProductsStatus.modelProProdIndices[ModelSlotFill], 2);
    // Hour 0 holds the product of the 12Z run.
    ModelDataFrames[0].ProductIndices[ModelSlotFill][0] = 2;
    ModelDataFrames[0].ProductRuns[ModelSlotFill][0] = core::EncodeDateTime(2024, 5, 1, 12);
    QTest::mouseClick(Frame().sSpeedButton7, Qt::LeftButton);
    EXPECT_EQ(Frame().sMemo1->toPlainText(), "Model data cleared");
    EXPECT_EQ(ProductsStatus.modelProProdIndices[ModelSlotFill], -1);
    EXPECT_EQ(Frame().fillProd->currentRow(), 0);
    {
        std::shared_lock lock(ModelDataFramesLock);
        EXPECT_TRUE(ModelDataFrames[0].ClearFlag) << "marked, not freed";
    }
    PerformModelFrameClears();
    std::shared_lock lock(ModelDataFramesLock);
    EXPECT_FALSE(ModelDataFrames[0].ClearFlag);
    // The hour holds nothing now: the same product chosen again is loaded again, not taken as held.
    EXPECT_EQ(ModelDataFrames[0].ProductIndices[ModelSlotFill][0], -1);
    EXPECT_EQ(ModelDataFrames[0].ProductRuns[ModelSlotFill][0], 0);
}

TEST_F(ModelFrame, ClearAllTakesTheFillLegendAway) {
    models::InstallModelLayers();
    const bool legend = Settings.modelFillLegend;
    Settings.modelFillLegend = true;
    Frame().fillProd->setCurrentRow(1);
    Frame().fillProdClick(Frame().fillProd);
    std::vector<render::TLegendRequest> rows;
    ASSERT_TRUE(render::LegendSources[render::lrModelFill](rows));
    LegendRebuildRequested = false;
    QTest::mouseClick(Frame().sSpeedButton7, Qt::LeftButton);
    // The legends are built again for the next frame, without the model fill.
    EXPECT_TRUE(LegendRebuildRequested);
    rows.clear();
    EXPECT_FALSE(render::LegendSources[render::lrModelFill](rows));
    Settings.modelFillLegend = legend;
}

// "Clear All" frees the model's fields, so the map no longer names their failing host.
TEST_F(ModelFrame, ClearAllTakesTheFailingModelHostLineAway) {
    net::ResetLoaderStatus();
    const int32_t source = Settings.modelDataSource;
    Settings.modelDataSource = 2;
    models::SetModelDataMirrorHosts("http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9");
    {
        std::unique_lock lock(ModelConfigurationsLock);
        ModelConfigurations[0].URLFormat = models::ModelDataMirrorPrefixes[2] + "com/gfs/prod/gfs.tHHz.fFFF";
    }
    Frame().fillProd->setCurrentRow(1);
    Frame().fillProdClick(Frame().fillProd);
    TModelDataLoadCommand shown;
    shown.ModelProduct = 2;
    shown.RunHour = core::EncodeDateTime(2024, 5, 1, 12);
    ModelDataFrames[0].ProductIndices[ModelSlotFill][0] = 2;
    NoteModelFieldShown(shown);
    net::NoteExchangeFailure("http://127.0.0.1:9/pub/data/nccf/com/gfs/prod/x.idx", "HTTP 503 Service Unavailable");
    const auto lines = net::LoaderStatusLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].rfind(
            "GFS 2m Temperature: [ServiceHosts] NOMADS (http://127.0.0.1:9/pub/data/nccf/com/gfs/prod) failing since",
            0),
        0u)
        << lines[0];
    QTest::mouseClick(Frame().sSpeedButton7, Qt::LeftButton);
    EXPECT_TRUE(net::LoaderStatusLines().empty());
    models::SetModelDataMirrorHosts("https://nomads.ncep.noaa.gov/pub", "https://nomads.ncep.noaa.gov/pub",
                                    "https://nomads.ncep.noaa.gov");
    Settings.modelDataSource = source;
    net::ResetLoaderStatus();
}

// A user's own GRIB file has no model cycle: its hours count from the file's reference time once it is
// read (the hour lists follow it as the load reads it), and before that they show the hour alone,
// never a date of 1899.
TEST_F(ModelFrame, CustomGribHoursCountFromTheFilesReferenceTime) {
    {
        std::unique_lock lock(ModelConfigurationsLock);
        ModelConfigurations[2].Hours = {0, 24};
    }
    CustomGribMeta = TGribMeta{};
    ClickModel(2);
    QComboBox *hours = Frame().sComboBox1;
    ASSERT_EQ(hours->count(), 2);
    EXPECT_EQ(hours->itemText(0).toStdString(), "0hr");
    EXPECT_EQ(hours->itemText(1).toStdString(), "24hr");
    // The load reads the file's reference time: 2004-12-08 12Z.
    CustomGribMeta.refTime = core::EncodeDateTime(2004, 12, 8, 12);
    Frame().ModelStatusTextTimer();
    const int offset = LocalUTCOffsetHours();
    const auto local = [&](double hour) {
        const TDateTime t = CustomGribMeta.refTime + (hour + offset) / 24.0;
        const QDateTime q =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround((t - 25569.0) * 86400000.0)), Qt::UTC);
        return QLocale::system().toString(q, QLocale::ShortFormat) + " " +
               QString::fromStdString(LocalTimeZoneAbbrev());
    };
    EXPECT_EQ(hours->itemText(0), "0hr - " + local(0));
    EXPECT_EQ(hours->itemText(1), "24hr - " + local(24));
    EXPECT_FALSE(hours->itemText(1).contains("1899"));
    // A forecast file (the GFS 2.5 degree file's 120 h field of the 2011-01-10 12Z run): its hour is the
    // file's own forecast hour and its time the valid time, 2011-01-15 12Z, not the run's time.
    CustomGribMeta.refTime = core::EncodeDateTime(2011, 1, 10, 12);
    CustomGribMeta.fTime = 120;
    CustomGribMeta.validTime = core::EncodeDateTime(2011, 1, 15, 12);
    Frame().ModelStatusTextTimer();
    EXPECT_EQ(hours->itemText(0).toStdString(), ("120hr - " + local(120)).toStdString());
    EXPECT_EQ(hours->itemText(1).toStdString(), ("144hr - " + local(144)).toStdString());
    CustomGribMeta = TGribMeta{};
}

// The Custom GRIB buttons show their whole captions in the frame of a 1280 pixel wide window.
TEST_F(ModelFrame, CustomGribButtonCaptionsAreWhole) {
    ClickModel(2);
    TModelLayersProFrame &f = Frame();
    f.resize(1230, 140);
    f.show();
    QTest::qWait(50);
    ASSERT_TRUE(f.sPanel1->isVisible());
    for (QPushButton *b : {f.sButton2, f.sButton3, f.sButton4}) {
        EXPECT_TRUE(b->isVisible()) << b->text().toStdString();
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 8)
            << b->text().toStdString() << " in " << b->width() << " pixels";
        EXPECT_GE(b->height(), b->fontMetrics().height()) << b->text().toStdString();
    }
}

TEST_F(ModelFrame, TheInventoryShownIsTheOneTheDownloadReads) {
    // A user's file not named ".grib2": the decoder's inventory beside it, named after the whole file.
    const std::string grib = Root + "/mine/eta.grb";
    fs::create_directories(Root + "/mine");
    fs::copy_file(std::string(VIZ4_SOURCE_DIR) + "/tests/models/data/eta.t12z.awip3d24.2004120812.grb", grib);
    std::vector<std::string> opened;
    const auto editor = TModelLayersProFrame::OpenInEditor;
    TModelLayersProFrame::OpenInEditor = [&](const std::string &path) { opened.push_back(path); };
    ClickModel(2);
    Frame().sFilenameEdit1->setText(QString::fromStdString(grib));
    QTest::mouseClick(Frame().sButton4, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{grib + ".idx"});
    EXPECT_EQ(CustomGribInventoryPath(grib), grib + ".idx");
    EXPECT_NE(modelstest::ReadBytes(grib + ".idx").find(", UGRD:10 m above ground:"), std::string::npos);
    EXPECT_FALSE(fs::exists(Root + "/mine/eta.grib2.idx"));
    TModelLayersProFrame::OpenInEditor = editor;
}

TEST_F(ModelFrame, TheMemoTakesTheStatusTextEvery200Ms) {
    EXPECT_EQ(Frame().ModelStatusText->interval(), 200);
    EXPECT_EQ(Frame().ModelBaseTimeUpdater->interval(), 180000);
    {
        std::lock_guard lock(ModelStatusTextLock); // lines an earlier test left for the memo
        ModelStatusText.clear();
    }
    AddModelStatusText("GFS FILL hr 3 loaded");
    Frame().ModelStatusTextTimer();
    EXPECT_EQ(Frame().sMemo1->toPlainText(), "Awaiting user model data load task...\nGFS FILL hr 3 loaded");
    std::lock_guard lock(ModelStatusTextLock);
    EXPECT_TRUE(ModelStatusText.empty());
}
