// The colour schemes on the controls Qt makes for itself: the scroll arrows of a tab bar too narrow
// for its tabs (the settings window's pages) and the tool buttons of the file dialogs (the capture's
// save dialog) keep room for their arrows and icons in both schemes.
#include "chrome_fixture.h"
#include "support/event_loop.h"

#include <QFileDialog>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

using chrometest::ChromeTest;

namespace {

// How many pixels of the button differ clearly from its background (its top-left corner inside the
// border): an arrow or an icon covers many, a dot a few.
int DrawnPixels(QToolButton *button) {
    const QImage shot = button->grab().toImage();
    const QColor ground = shot.pixelColor(shot.width() / 2, 2);
    int drawn = 0;
    for (int y = 2; y < shot.height() - 2; ++y)
        for (int x = 2; x < shot.width() - 2; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                    std::abs(c.blue() - ground.blue()) >
                90)
                ++drawn;
        }
    return drawn;
}

TEST_F(ChromeTest, TabScrollArrowsAndFileDialogIconsAreDrawnWholeInBothSchemes) {
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "dark");
        Configuration.classicUIStyle = classic;
        map_->ApplyContrastSetting();

        QTabWidget tabs;
        for (int i = 0; i < 12; ++i)
            tabs.addTab(new QLabel("page"), QString("Settings page %1").arg(i));
        tabs.resize(400, 120);
        tabs.show();
        testsupport::RunEvents(50);
        const QList<QToolButton *> arrows = tabs.tabBar()->findChildren<QToolButton *>();
        ASSERT_EQ(arrows.size(), 2) << "the tab bar scrolls";
        for (QToolButton *arrow : arrows)
            EXPECT_GE(DrawnPixels(arrow), 12) << "scroll arrow " << arrow->arrowType();

        QFileDialog dialog(nullptr, "Save video", QString(), "MPEG-4 video (*.mp4)");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.resize(700, 450);
        dialog.show();
        testsupport::RunEvents(100);
        int icons = 0;
        for (const char *name : {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton",
                                 "detailModeButton"}) {
            auto *button = dialog.findChild<QToolButton *>(name);
            ASSERT_TRUE(button) << name;
            EXPECT_GE(DrawnPixels(button), 20) << name;
            ++icons;
        }
        EXPECT_EQ(icons, 6);
        dialog.hide();
    }
    Configuration.classicUIStyle = false;
    map_->ApplyContrastSetting();
}

} // namespace
