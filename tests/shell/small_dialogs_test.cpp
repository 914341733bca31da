// The transparency picker, the large text window and the about box, driven with Qt Test: slider
// drags and clicks write their keys (read back from the file), the counts and captions of the text
// window, the about box's version and links.
#include "shell/about.h"
#include "shell/alpha_selector.h"
#include "shell/map_chrome.h"
#include "shell/string_display.h"
#include "smallwin_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

using smallwin::SmallWindowTest;

// Drives three small windows the way a user would and then compares the widgets, the global
// Settings and the ini file. The picker tests put a value into Settings, open a channel with
// ShowAlphaSelector, move the slider and read the settings file again from disk. The picker is
// reached through FrmAlphaSelector(), and a pointer fetched once stays in use across several
// channels. This fixture adds the picker's own closing step and a mouse drag to SmallWindowTest;
// the text window and about box tests use the base fixture under another name.
class AlphaSelector : public SmallWindowTest {
protected:
    // The picker is closed while the settings objects and the data folder still exist, because the
    // base TearDown frees the first and deletes the second.
    void TearDown() override {
        FrmAlphaSelector()->Done();
        SmallWindowTest::TearDown();
    }
    // Drags the slider's handle with the mouse until it stands at the position.
    static void DragSliderTo(QSlider *s, int position) {
        // A failed ASSERT leaves this helper alone and the calling test runs on, so the caller
        // checks the slider's value again afterwards.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s->window()));
        // The option is filled by hand because QSlider's own initStyleOption is protected. The
        // style needs range, position and orientation to say where the handle is drawn.
        QStyleOptionSlider opt;
        opt.initFrom(s);
        opt.orientation = s->orientation();
        opt.minimum = s->minimum();
        opt.maximum = s->maximum();
        opt.sliderPosition = opt.sliderValue = s->value();
        // The press has to land on the handle: a press on the groove would step or jump instead of
        // starting a drag.
        const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
        const QPoint from = handle.center();
        QTest::mousePress(s, Qt::LeftButton, {}, from);
        // Step towards the target until the value is reached: the handle's travel is the widget's.
        int x = from.x();
        // The direction is chosen again after each pixel, so an overshoot is walked back. The
        // limit of 2000 ends the loop when no pixel yields the wanted value.
        for (int i = 0; i < 2000 && s->value() != position; ++i) {
            x += s->value() > position ? -1 : 1;
            // A drag is a move event with no causing button but with the left button listed as
            // held.
            QMouseEvent move(QEvent::MouseMove, QPointF(x, from.y()), s->mapToGlobal(QPointF(x, from.y())),
                             Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(s, &move);
        }
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(x, from.y()));
    }
};

TEST_F(AlphaSelector, OpensOnTheStoredCustomRadarOpacity) {
    Settings.customRadarDataAlpha = 128;
    ShowAlphaSelector(40, 40, 14);
    TFrmAlphaSelector *w = FrmAlphaSelector();
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->Slider()->value(), 128);
    // 128 of 255 is 50.2 %, shown as a whole number.
    EXPECT_EQ(w->AlphaLabel()->text(), "Alpha: 50%");
    testsupport::GrabWidget(*w, "alpha_selector_channel14");
}

// This setting is a fraction while the slider counts 0 to 255, so 1.0 opens at 255 and 128 is
// stored as 128/255, about 0.502.
TEST_F(AlphaSelector, LightningDragStoresTheFractionAndFlushesOnRelease) {
    Settings.lightningRenderingAlpha = 1.0f;
    ShowAlphaSelector(40, 40, 13);
    TFrmAlphaSelector *w = FrmAlphaSelector();
    ASSERT_EQ(w->Slider()->value(), 255);
    DragSliderTo(w->Slider(), 128);
    ASSERT_EQ(w->Slider()->value(), 128);
    EXPECT_FLOAT_EQ(Settings.lightningRenderingAlpha, 128.0f / 255.0f);
    EXPECT_NEAR(SettingsOnDisk().ReadFloat("LightningRendering", "Alpha", -1), 128.0 / 255.0, 1e-6);
    EXPECT_EQ(w->AlphaLabel()->text(), "Alpha: 50%");
}

// Each channel's setting reaches its own key; the winter layer's is the one its reader uses.
TEST_F(AlphaSelector, ChannelsWriteTheirKeys) {
    struct Case {
        int channel;
        const char *section, *key;
    };
    const Case cases[] = {{0, "NationalRadar", "Alpha"},
                          {3, "SurfaceAnalysis", "saFillAlpha"},
                          {11, "WinterAccumulations", "Alpha"},
                          {12, "MRMS", "Alpha"},
                          {16, "GOESSatellite", "ManualAlpha"}};
    TFrmAlphaSelector *w = FrmAlphaSelector();
    // Each case writes a different number, 11 to 15, so a value that landed under another
    // channel's key would not match. The winter layer is third and gets 13.
    int value = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        ShowAlphaSelector(40, 40, c.channel);
        w->Slider()->setValue(++value); // a click on the track: one step, written at once
        EXPECT_EQ(SettingsOnDisk().ReadInteger(c.section, c.key, -1), value);
    }
    EXPECT_EQ(Settings.wpcWinterAlpha, 13);
}

TEST_F(AlphaSelector, SwitchingChannelsKeepsTheFirstValue) {
    Settings.nrAlpha = 200;
    Settings.goesAlpha = 100;
    ShowAlphaSelector(40, 40, 0);
    TFrmAlphaSelector *w = FrmAlphaSelector();
    w->Slider()->setValue(150);
    // Loading the second channel moves the slider from 150 to 100. That move must not be written
    // to the first channel, nor may the old 150 reach the second.
    ShowAlphaSelector(40, 40, 1);
    EXPECT_EQ(w->Channel(), 1);
    EXPECT_EQ(w->Slider()->value(), 100);
    EXPECT_EQ(Settings.nrAlpha, 150);
    EXPECT_EQ(Settings.goesAlpha, 100);
    QTest::mouseClick(w->findChild<QPushButton *>("sSpeedButton1"), Qt::LeftButton);
    EXPECT_EQ(w->Channel(), -1);
    EXPECT_FALSE(w->isVisible());
}

using StringDisplay = SmallWindowTest;

TEST_F(StringDisplay, BlankTitleAndCounts) {
    DisplayLargeString("first\nsecond\nthird", "   ");
    TFrmStringDisplay *w = FrmStringDisplay();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Large String Display");
    EXPECT_EQ(w->LineCountLabel()->text(), "Line Count: 3");
    // The two line breaks count as characters: 5 + 1 + 6 + 1 + 5 = 18.
    EXPECT_EQ(w->CharacterCountLabel()->text(), "Character Count: 18");
    EXPECT_EQ(w->Memo()->toPlainText(), "first\nsecond\nthird");
    testsupport::GrabWidget(*w, "string_display");
    // The last letter takes two bytes in UTF-8, so five bytes must be counted as four characters.
    DisplayLargeString("caf\xC3\xA9", "Errors");
    EXPECT_EQ(w->windowTitle(), "Errors");
    EXPECT_EQ(w->CharacterCountLabel()->text(), "Character Count: 4");
    EXPECT_EQ(w->LineCountLabel()->text(), "Line Count: 1");
    QTest::mouseClick(w->findChild<QPushButton *>("CloseButton"), Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->Memo()->toPlainText(), "caf\xC3\xA9"); // kept until the next text
}

using AboutBox = SmallWindowTest;

TEST_F(AboutBox, VersionAndLinks) {
    std::vector<QString> opened;
    // Records the addresses instead of opening a browser. The lambda refers to a local vector, so
    // the hook is emptied again at the end of the test.
    shell::ChromeDialogs.OpenURL = [&](const QString &u) { opened.push_back(u); };
    TFrmAbout *w = FrmAbout();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->VersionLabel()->text(), "Version " + QString::fromStdString(GetProgramVersion()));
    QTest::mouseClick(w->findChild<QPushButton *>("WebsiteButton"), Qt::LeftButton);
    QTest::mouseClick(w->findChild<QPushButton *>("ForumButton"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    // The start of both addresses comes from the ProductWebSite key that the fixture wrote before
    // reading the configuration.
    EXPECT_EQ(opened[0], "http://127.0.0.1:9/site/");
    EXPECT_EQ(opened[1], "http://127.0.0.1:9/site/forum");
    testsupport::GrabWidget(*w, "about_box");
    QTest::mouseClick(w->findChild<QPushButton *>("CloseButton"), Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    shell::ChromeDialogs = {};
}

} // namespace
