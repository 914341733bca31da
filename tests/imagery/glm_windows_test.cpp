// The lightning windows: the icon size bar's scale, the 3-D line window's "Restore defaults", the
// feed status before and after a load, and the check boxes written into their settings.
#include "glm_test_support.h"

#include "imagery/glm_3d_control.h"
#include "imagery/glm_control.h"
#include "support/widget_grab.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

using namespace glmtest;

namespace {

class GLMWindows : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        ResetGLMGlobals();
    }
    void TearDown() override {
        delete FrmGLMTiltStrikesIfCreated();
        delete FrmGLMControlIfCreated();
        ResetGLMGlobals();
    }
};

} // namespace

TEST_F(GLMWindows, IconSizeBarStoresAHundredth) {
    TFrmGLMControl *w = FrmGLMControl();
    w->show();
    EXPECT_EQ(w->sTrackBar1->value(), 2) << "the first-start bolt size 0.02";
    for (auto [position, size] : {std::pair{300, 3.0f}, std::pair{2, 0.02f}, std::pair{150, 1.5f}}) {
        w->sTrackBar1->setValue(position);
        EXPECT_FLOAT_EQ(Settings.lightningRenderingBoltSize, size) << position;
    }
    QTest::mouseClick(w->sRadioButton1, Qt::LeftButton);
    EXPECT_TRUE(Settings.lightningRenderingGlow);
    QTest::mouseClick(w->sCheckBox5, Qt::LeftButton);
    EXPECT_FALSE(Settings.lightningRenderingRollover);
    w->sSpinEdit4->setValue(1200);
    w->sSpinEdit2->setValue(12);
    EXPECT_EQ(Settings.lightningRenderingEnergyFilterValue.load(), 1200);
    EXPECT_FLOAT_EQ(Settings.lightningRenderingMinutes, 12.0f);
    w->sSpinEdit1->setValue(7);
    EXPECT_EQ(Settings.lightningRenderingIconIdx.load(), 7);
}

TEST_F(GLMWindows, RestoreDefaultsSetsHeightSevenHundredAndWidthFifty) {
    TFrmGLMControl *w = FrmGLMControl();
    w->show();
    QTest::mouseClick(w->sSpeedButton3, Qt::LeftButton);
    TFrmGLMTiltStrikes *t = FrmGLMTiltStrikesIfCreated();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isVisible());
    EXPECT_EQ(t->sTrackBar4->value(), 1000) << "height 100";
    EXPECT_EQ(t->sTrackBar1->value(), 34) << "width 3.4";
    QTest::mouseClick(t->sCheckBox1, Qt::LeftButton);
    EXPECT_FALSE(Settings.lightningRendering3DAdditive);
    QTest::mouseClick(t->sButton1, Qt::LeftButton);
    EXPECT_EQ(t->sTrackBar4->value(), 700);
    EXPECT_EQ(t->sTrackBar1->value(), 50);
    EXPECT_EQ(t->sTrackBar2->value(), 40);
    EXPECT_EQ(t->sTrackBar3->value(), 15);
    EXPECT_TRUE(Settings.lightningRendering3DAdditive);
    EXPECT_FLOAT_EQ(Settings.lightningRendering3DHeight, 70.0f);
    EXPECT_FLOAT_EQ(Settings.lightningRendering3DRepeat, 1.5f);
    t->sTrackBar2->setValue(70);
    EXPECT_FLOAT_EQ(Settings.lightningRendering3DSpeed, 7.0f);
}

TEST_F(GLMWindows, FeedStatusKeepsItsDashesUntilAFlashArrives) {
    TFrmGLMControl *w = FrmGLMControl();
    w->show();
    const QString dashes = w->sLabel6->text();
    EXPECT_EQ(dashes, "Strike data last updated: -\nTime of newest strike: -\nCurrent real-time data feed delay: -");
    // A load that brought no flash: the newest time and the delay keep their dashes.
    GLMLastUpdateTime = core::EncodeDateTime(2018, 7, 2, 4, 34);
    w->Timer1Timer();
    EXPECT_TRUE(w->sLabel6->text().contains("Time of newest strike: -\n")) << w->sLabel6->text().toStdString();
    EXPECT_TRUE(w->sLabel6->text().endsWith("delay: -"));
    GLMNewestFlashTime = core::EncodeDateTime(2018, 7, 2, 4, 33, 40);
    // A finished load starts the one-shot refresh.
    ASSERT_TRUE(lightning::LoaderHooks.LoadFinished);
    lightning::LoaderHooks.LoadFinished();
    (void)QTest::qWaitFor([w] { return w->sLabel6->text().endsWith("delay: 20.0 seconds"); }, 10000);
    EXPECT_TRUE(w->sLabel6->text().endsWith("delay: 20.0 seconds")) << w->sLabel6->text().toStdString();
    ASSERT_TRUE(testsupport::UseDejaVuSans());
    testsupport::GrabWidget(*w, "glm_display_settings");
}

TEST_F(GLMWindows, TheWindowSaysHowManyLoadedFlashesTheEnergyFilterHides) {
    // The real flashes of the fixture files, loaded.
    const std::vector<TGLMFlashRecord> records = ConvertFixtures();
    size_t below = 0;
    for (const TGLMFlashRecord &r : records)
        below += r.energy < 900;
    ASSERT_GT(below, 0u);
    auto entry = std::make_unique<TGLMDataFile>();
    entry->data.resize(records.size() * 16);
    std::memcpy(entry->data.data(), records.data(), entry->data.size());
    entry->size = uint32_t(entry->data.size());
    {
        std::unique_lock lock(GLMDataLock);
        GLMDataFiles = std::make_unique<TGLMDataFileList>();
        GLMDataFiles->Add(std::move(entry));
    }
    TFrmGLMControl *w = FrmGLMControl();
    w->show();
    const auto label = [w] { return w->findChild<QLabel *>("filteredLabel"); };
    ASSERT_NE(label(), nullptr);
    EXPECT_EQ(label()->text().toStdString(), "The energy filter hides " + std::to_string(below) + " of " +
                                                 std::to_string(records.size()) + " loaded flashes");
    EXPECT_TRUE(label()->isVisible());
    // A lower threshold hides fewer; the filter off, no line.
    w->sSpinEdit4->setValue(1);
    EXPECT_EQ(label()->text().toStdString(),
              "The energy filter hides 0 of " + std::to_string(records.size()) + " loaded flashes");
    w->sCheckBox6->setChecked(false);
    EXPECT_FALSE(label()->isVisible());
}
