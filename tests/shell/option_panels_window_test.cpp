// The option panels of the header frames in the started map window, on a display of the test's own:
// each "More" button opens its panel above the map, sized to its controls and under the button; what
// the screen shows at each control is the control, and a real click at its screen point reaches it.
#include "core/settings.h"
#include "hazards/watches_list.h"
#include "imagery/basic_layers.h"
#include "observations/surface_ui.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

#include "support/event_loop.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"
#include "program_process.h"

#include <functional>

namespace {

using testsupport::RunEventsUntil;

class OptionPanelsWindow : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        // The screen read back below is this window's alone.
        programtest::UseDisplayOfItsOwn();
        MapWindowTest::SetUp();
    }

    // A click of the display's own pointer at a point of the screen, as a user's.
    static bool ClickAt(QPoint global) {
        return QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(global.x()),
                                             QString::number(global.y()), "click", "1"}) == 0;
    }
    static QPoint Centre(const QWidget *w) { return w->mapToGlobal(w->rect().center()); }

    // The share of the control's pixels that the screen shows as the panel draws them (each channel
    // within 24).
    static double ShownShare(QWidget *panel, QWidget *control) {
        const QImage drawn = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect onScreen(panel->mapToGlobal(QPoint(0, 0)), panel->size());
        const QImage screen = panel->screen()
                                  ->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        const QRect area = QRect(control->mapTo(panel, QPoint(0, 0)), control->size()) & drawn.rect() & screen.rect();
        if (area.isEmpty())
            return 0;
        int same = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb a = drawn.pixel(x, y), b = screen.pixel(x, y);
                same += std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
                        std::abs(qBlue(a) - qBlue(b)) <= 24;
            }
        return double(same) / (area.width() * area.height());
    }
};

TEST_F(OptionPanelsWindow, EveryMoreButtonShowsItsPanelAboveTheMapWithItsControlsReachable) {
    TFrmMap map;
    if (!OpenStill(map, -95, 37, 163.7f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    map.raise();
    RunEventsUntil([&] { return map.isActiveWindow(); }, 2000);
    maptest::RunEventsForFrames(2);

    struct Case {
        const char *what;
        int tab; // header category
        std::function<QAbstractButton *()> more;
        int panelTag;
        const char *control; // a control clicked at its screen point
    };
    const auto basic = [](const char *name) {
        return [name]() -> QAbstractButton * {
            return BasicLayersFrame ? BasicLayersFrame->findChild<QAbstractButton *>(name) : nullptr;
        };
    };
    const auto surface = [](const char *name) {
        return [name]() -> QAbstractButton * {
            return observations::SurfaceLayersFrame
                       ? observations::SurfaceLayersFrame->findChild<QAbstractButton *>(name)
                       : nullptr;
        };
    };
    const Case cases[] = {
        {"national radar", 2, basic("sSpeedButton4"), shell::opNationalRadar, "nrLegend"},
        {"warnings", 2, basic("sSpeedButton1"), shell::opSevere, "severeTOR"},
        {"surface fill", 2, basic("sSpeedButton3"), shell::opSurfaceAnalysis, "saLegend"},
        {"satellite", 2, basic("sSpeedButton5"), shell::opGOES, "goesLegend"},
        {"METAR", 3, surface("sSpeedButton2"), shell::opMETAR, "metarSpacing"},
        {"buoys", 3, surface("sSpeedButton1"), shell::opNDBC, "ndbcHideDeadBuoys"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (map.HeaderTabUIIndex != c.tab)
            shell::CategoryTabClick(map, c.tab);
        QAbstractButton *more = c.more();
        ASSERT_NE(more, nullptr);
        RunEventsUntil([&] { return more->isVisible(); }, 5000);
        // Scrolled into view as a user would in a window narrower than the header frame.
        map.findChild<QScrollArea *>("FrameScroll")->ensureWidgetVisible(more, 0, 0);
        QApplication::processEvents();
        QWidget *panel = map.Chrome->OptionPanels.at(c.panelTag);
        ASSERT_TRUE(ClickAt(Centre(more)));
        RunEventsUntil([&] { return panel->isVisible() && panel->windowOpacity() == 1.0; }, 10000);
        ASSERT_TRUE(panel->isVisible());
        EXPECT_TRUE(more->text().contains("Less"));
        maptest::RunEventsForFrames(2);
        testsupport::RunEvents(100);
        // Its own size, just under its button.
        EXPECT_GE(panel->width(), panel->sizeHint().width());
        EXPECT_GE(panel->height(), panel->sizeHint().height());
        const QPoint under = more->mapToGlobal(QPoint(0, more->height()));
        EXPECT_LE((panel->mapToGlobal(QPoint(0, 0)) - under).manhattanLength(), 2);
        // Every control is on the screen as drawn.
        int controls = 0;
        for (QWidget *w : panel->findChildren<QWidget *>())
            if (w->isVisible() && (qobject_cast<QAbstractButton *>(w) || qobject_cast<QSlider *>(w))) {
                ++controls;
                EXPECT_GT(ShownShare(panel, w), 0.9)
                    << w->objectName().toStdString() << " "
                    << (qobject_cast<QAbstractButton *>(w) ? qobject_cast<QAbstractButton *>(w)->text().toStdString()
                                                           : "");
            }
        EXPECT_GT(controls, 1);
        const QRect onScreen(panel->mapToGlobal(QPoint(0, 0)), panel->size());
        QDir().mkpath(QString(VIZ4_BINARY_DIR) + "/grabs");
        panel->screen()->grabWindow(0).save(QString(VIZ4_BINARY_DIR) + "/grabs/option_panel_" +
                                            QString(c.what).replace(' ', '_') + ".png");
        // A click at a control's screen point reaches it.
        QWidget *control = panel->findChild<QWidget *>(c.control);
        ASSERT_NE(control, nullptr);
        auto *box = qobject_cast<QCheckBox *>(control);
        auto *slider = qobject_cast<QSlider *>(control);
        const int before = box ? box->isChecked() : slider ? slider->value() : 0;
        const auto state = [&] { return box ? int(box->isChecked()) : slider ? slider->value() : 0; };
        ASSERT_TRUE(ClickAt(slider ? control->mapToGlobal(QPoint(control->width() - 4, control->height() / 2))
                                   : Centre(control)));
        RunEventsUntil([&] { return state() != before; }, 10000);
        EXPECT_NE(state(), before) << c.control << " at " << onScreen.x() << "," << onScreen.y();
        // Pressed again, the button closes its panel.
        ASSERT_TRUE(ClickAt(Centre(more)));
        RunEventsUntil([&] { return !panel->isVisible(); }, 10000);
        EXPECT_FALSE(panel->isVisible());
        EXPECT_TRUE(more->text().contains("More"));
    }

    // The warnings panel's "Watch list..." opens the watches list; another header tab closes the panel
    // with its button.
    shell::CategoryTabClick(map, 2);
    QAbstractButton *warnings = BasicLayersFrame->sSpeedButton1;
    RunEventsUntil([&] { return warnings->isVisible(); }, 5000);
    map.findChild<QScrollArea *>("FrameScroll")->ensureWidgetVisible(warnings, 0, 0);
    QApplication::processEvents();
    ASSERT_TRUE(ClickAt(Centre(warnings)));
    QWidget *severe = map.Chrome->OptionPanels.at(shell::opSevere);
    RunEventsUntil([&] { return severe->isVisible(); }, 10000);
    QPushButton *watchList = nullptr;
    for (QPushButton *b : severe->findChildren<QPushButton *>())
        if (b->text() == "Watch list...")
            watchList = b;
    ASSERT_NE(watchList, nullptr);
    maptest::RunEventsForFrames(2);
    EXPECT_GT(ShownShare(severe, watchList), 0.9);
    ASSERT_TRUE(ClickAt(Centre(watchList)));
    RunEventsUntil([] { return FrmWatchesListIfCreated() && FrmWatchesListIfCreated()->isVisible(); }, 10000);
    ASSERT_NE(FrmWatchesListIfCreated(), nullptr);
    EXPECT_TRUE(FrmWatchesListIfCreated()->isVisible());
    FrmWatchesListIfCreated()->hide();
    shell::CategoryTabClick(map, 3);
    RunEventsUntil([&] { return !severe->isVisible(); }, 5000);
    EXPECT_FALSE(severe->isVisible());
    EXPECT_FALSE(warnings->isChecked());
    EXPECT_TRUE(warnings->text().contains("More"));
    map.close();
}

// At 1024 pixels wide every control of the title bar and of each header frame can be reached: the
// map-mode tabs go to a second line, and a frame wider than its room scrolls sideways into view.
TEST_F(OptionPanelsWindow, EveryHeaderControlStaysReachableInA1024PixelWindow) {
    TFrmMap map;
    if (!OpenStill(map, -95, 37, 163.7f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    map.resize(1024, map.height());
    RunEventsUntil([&] { return map.width() == 1024; }, 5000);
    ASSERT_EQ(map.width(), 1024) << "the window is no narrower than " << map.minimumSizeHint().width();
    testsupport::RunEvents(100);
    const QRect window = map.rect();
    const auto inside = [&](QWidget *w) { return window.contains(QRect(w->mapTo(&map, QPoint(0, 0)), w->size())); };
    TMapChrome &c = *map.Chrome;
    for (size_t i = 2; i < c.TitleItems.size(); ++i)
        EXPECT_TRUE(c.TitleItems[i]->isVisible() && inside(c.TitleItems[i])) << c.TitleItems[i]->text().toStdString();
    for (QWidget *w : std::initializer_list<QWidget *>{c.MenuButton, c.mapMode[0], c.mapMode[1], c.mapMode[2],
                                                       c.MapStyleButton, c.sBitBtn2, c.sBitBtn3, c.sBitBtn4})
        EXPECT_TRUE(w->isVisible() && inside(w)) << w->objectName().toStdString();
    auto *scroll = map.findChild<QScrollArea *>("FrameScroll");
    ASSERT_NE(scroll, nullptr);
    for (int tab = 2; tab <= 13; ++tab) {
        shell::CategoryTabClick(map, tab);
        testsupport::RunEvents(50);
        QWidget *frame = c.FramePanel->findChild<QWidget *>(shell::HeaderFrameNames[size_t(tab)]);
        ASSERT_NE(frame, nullptr) << tab;
        int buttons = 0;
        for (QAbstractButton *b : frame->findChildren<QAbstractButton *>()) {
            // A list of its own that scrolls (the Level III products) reaches its items itself.
            QWidget *area = b->parentWidget();
            while (area && !qobject_cast<QAbstractScrollArea *>(area))
                area = area->parentWidget();
            if (!b->isVisible() || area != scroll)
                continue;
            ++buttons;
            scroll->ensureWidgetVisible(b, 0, 0);
            QApplication::processEvents();
            const QRect shown(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown) && inside(b))
                << shell::HeaderFrameNames[size_t(tab)] << " " << b->text().toStdString() << " at " << shown.x() << ","
                << shown.y() << " " << shown.width() << "x" << shown.height();
        }
        EXPECT_GT(buttons, 0) << tab;
        if (tab == 4) {
            QDir().mkpath(QString(VIZ4_BINARY_DIR) + "/grabs");
            map.screen()->grabWindow(0).save(QString(VIZ4_BINARY_DIR) + "/grabs/header_1024_radar.png");
        }
    }
    map.close();
}

} // namespace
