// The Level III product selector of the radar frame under Xvfb: categories opening their product
// lists with the chosen product selected, and a click choosing the product.
#include "radar_display/radar_ui_frame.h"

#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_level3_load.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "support/widget_grab.h"

#include <QAbstractButton>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace radar_display;

namespace {

constexpr int L3ItemHeightForTest = 17; // the selector's item height

class Level3Selector : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        nexrad_engine::ResetHooks();
        RadarFrameHooks = {};
        root_ = std::filesystem::temp_directory_path() / ("viz4_l3sel_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "VIZ4");
        core::SetDataFolderPaths(root_.string());
        saved_ = ProductsStatus.nexradL3Product;
        {
            // The frame's first showing consumes the engine's starting tilt list; later tests need it.
            std::lock_guard lock(NEXRADLevel2TiltsLock);
            savedTilts_ = NEXRADTiltListText;
        }
        ProductsStatus.nexradOn = false;
        ProductsStatus.nexradLevel2 = false;
        host_ = std::make_unique<QWidget>();
        host_->setObjectName("FramePanel");
        host_->resize(260, 900);
        frame_ = new TRadarUIFrame(host_.get());
        frame_->resize(260, 900);
        RadarUIFrame = frame_;
        frame_->UpdateMapControlsFromSettings();
        host_->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        host_.reset();
        nexrad_engine::FreeEngine();
        nexrad_engine::ResetHooks();
        ProductsStatus.nexradL3Product = saved_;
        {
            std::lock_guard lock(NEXRADLevel2TiltsLock);
            NEXRADTiltListText = savedTilts_;
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    QListWidget *Open(int category) {
        QAbstractButton *item = frame_->L3CategoryItem(category);
        EXPECT_NE(item, nullptr);
        if (!item->isChecked())
            QTest::mouseClick(item, Qt::LeftButton);
        QApplication::processEvents();
        return frame_->L3CategoryList(category);
    }
    std::filesystem::path root_;
    uint8_t saved_ = 0;
    std::string savedTilts_;
    std::unique_ptr<QWidget> host_;
    TRadarUIFrame *frame_ = nullptr;
};

TEST_F(Level3Selector, CategoriesOpenTheirProductLists) {
    ASSERT_FALSE(frame_->L3ProductSelector->isHidden()) << "Level III shows the selector";
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(frame_->L3CategoryItem(i)->text().toStdString(), NEXRADLevel3ProductGroups[size_t(i)]);
    EXPECT_EQ(frame_->L3CategoryItem(8), nullptr);
    QListWidget *reflectivity = Open(0);
    ASSERT_NE(reflectivity, nullptr);
    EXPECT_EQ(reflectivity->count(), 11);
    EXPECT_EQ(reflectivity->height(), 191);
    EXPECT_EQ(reflectivity->item(2)->text().toStdString(), "Echo Tops (High-resolution)");
    QListWidget *width = Open(2);
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->count(), 1);
    // Both stay open; closing one removes its list.
    EXPECT_NE(frame_->L3CategoryList(0), nullptr);
    QTest::mouseClick(frame_->L3CategoryItem(0), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(frame_->L3CategoryList(0), nullptr);
    EXPECT_NE(frame_->L3CategoryList(2), nullptr);
}

TEST_F(Level3Selector, ListOpensOnTheChosenProductAndAClickChoosesAnother) {
    ProductsStatus.nexradL3Product = 13;
    QListWidget *velocity = Open(1);
    ASSERT_NE(velocity, nullptr);
    EXPECT_EQ(velocity->currentRow(), 2);
    // A click where no item is changes nothing.
    QTest::mouseClick(velocity->viewport(), Qt::LeftButton, {}, QPoint(5, velocity->viewport()->height() - 1));
    EXPECT_EQ(ProductsStatus.nexradL3Product, 13);
    velocity->clearSelection();
    velocity->setCurrentRow(-1);
    frame_->Level3ProductSelectorClick(velocity);
    EXPECT_EQ(ProductsStatus.nexradL3Product, 13);
    const QRect first = velocity->visualItemRect(velocity->item(0));
    QTest::mouseClick(velocity->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(ProductsStatus.nexradL3Product, 11);
    // The chosen product is selected on the next opening.
    QTest::mouseClick(frame_->L3CategoryItem(1), Qt::LeftButton);
    EXPECT_EQ(Open(1)->currentRow(), 0);
    testsupport::GrabWidget(*frame_, "level3_selector");
}

// Names show from their start: the 0.5 and 0.9 degree products read apart (the list never scrolls
// sideways, to a long name's end, cutting every name's start), and the product button names the
// Level III product shown.
TEST_F(Level3Selector, NamesShowFromTheirStartAndTheButtonNamesTheProductShown) {
    ProductsStatus.nexradL3Product = 2; // 0.9 degree base reflectivity
    frame_->UpdateMapControlsFromSettings();
    // the box at its narrowest, 160 px: the longer names do not fit
    frame_->L3ProductSelectorScroll->setFixedWidth(160);
    EXPECT_EQ(frame_->sSpeedButton5->text().toStdString(), NEXRADLevel3Products[2].name);
    QListWidget *list = Open(0);
    ASSERT_NE(list, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(list->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    for (int i = 0; i < list->count(); ++i) {
        const QRect r = list->visualItemRect(list->item(i));
        EXPECT_EQ(r.left(), 0) << list->item(i)->text().toStdString();
        EXPECT_LE(r.right(), list->viewport()->width()) << list->item(i)->text().toStdString();
    }
    EXPECT_EQ(list->item(0)->toolTip().toStdString(), NEXRADLevel3Products[0].name);
    // No glyph touches the list's left edge (the first letter clipped read 0.5 as .5).
    const QImage shown = list->viewport()->grab().toImage();
    for (int y = 0; y < std::min(shown.height(), L3ItemHeightForTest * list->count()); ++y)
        for (int x = 0; x < 2; ++x) {
            const QColor c = shown.pixelColor(x, y);
            EXPECT_TRUE(c.red() < 40 && c.green() < 40) << "text at " << x << "," << y;
            if (HasFailure())
                return;
        }
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(ProductsStatus.nexradL3Product, 0);
    EXPECT_EQ(frame_->sSpeedButton5->text().toStdString(), NEXRADLevel3Products[0].name);
    testsupport::GrabWidget(*frame_, "level3_selector_names");
}

// Every category's names show from their start, whichever of its products is chosen, one list open
// or all of them: with the box's scroll bar taking room, a category title wider than what is left
// let the box scroll sideways whenever an opened list was brought into view, and every name lost
// its start ("~2.5°" read "-2.5°", "0.9°" ".9°").
TEST_F(Level3Selector, EveryCategorysNamesShowFromTheirStart) {
    frame_->L3ProductSelectorScroll->setFixedWidth(160);
    for (int category = 0; category < 8; ++category) {
        int first = -1, last = -1;
        for (int row = 0; row < NEXRADLevel3ProductCount; ++row)
            if (NEXRADLevel3Products[size_t(row)].group == category) {
                last = row;
                if (first < 0)
                    first = row;
            }
        for (int chosen : {first, last}) {
            SCOPED_TRACE(NEXRADLevel3Products[size_t(chosen)].name);
            ProductsStatus.nexradL3Product = uint8_t(chosen);
            QListWidget *list = Open(category);
            ASSERT_NE(list, nullptr);
            QApplication::processEvents();
            EXPECT_EQ(list->horizontalScrollBar()->value(), 0);
            EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
            for (int i = 0; i < list->count(); ++i)
                EXPECT_EQ(list->visualItemRect(list->item(i)).left(), 0) << list->item(i)->text().toStdString();
            const QImage shown = list->viewport()->grab().toImage();
            for (int y = 0; y < std::min(shown.height(), L3ItemHeightForTest * list->count()); ++y)
                for (int x = 0; x < 2; ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    ASSERT_TRUE(c.red() < 40 && c.green() < 40) << "text at " << x << "," << y;
                }
            QTest::mouseClick(frame_->L3CategoryItem(category), Qt::LeftButton); // closed again
            QApplication::processEvents();
        }
    }
    // All open at once (the box scrolls: its scroll bar takes room from the lists), a name clicked
    // in each.
    for (int category = 0; category < 8; ++category)
        Open(category);
    QApplication::processEvents();
    ASSERT_GT(frame_->L3ProductSelectorScroll->verticalScrollBar()->maximum(), 0);
    for (int category = 0; category < 8; ++category) {
        QListWidget *list = frame_->L3CategoryList(category);
        ASSERT_NE(list, nullptr);
        SCOPED_TRACE(category);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(list->count() - 1)).center());
        QApplication::processEvents();
        EXPECT_EQ(list->horizontalScrollBar()->value(), 0);
        for (int i = 0; i < list->count(); ++i)
            EXPECT_EQ(list->visualItemRect(list->item(i)).left(), 0) << list->item(i)->text().toStdString();
        // nor does the box scroll sideways, past the lists' start
        EXPECT_EQ(frame_->L3ProductSelectorScroll->horizontalScrollBar()->value(), 0);
        EXPECT_GE(list->mapTo(frame_->L3ProductSelectorScroll->viewport(), QPoint(0, 0)).x(), 0);
    }
    testsupport::GrabWidget(*frame_, "level3_selector_all_open");
}

// The wheel over an open category's title or its list scrolls the box; the category stays open.
TEST_F(Level3Selector, TheWheelScrollsTheBoxAndLeavesTheCategoryOpen) {
    QScrollArea *box = frame_->L3ProductSelectorScroll;
    ASSERT_NE(Open(0), nullptr);
    ASSERT_NE(Open(1), nullptr);
    ASSERT_GT(box->verticalScrollBar()->maximum(), 0);
    for (QWidget *over : {static_cast<QWidget *>(frame_->L3CategoryItem(1)), frame_->L3CategoryList(0)->viewport()}) {
        box->verticalScrollBar()->setValue(0);
        const QPoint at(5, 5);
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &wheel);
        QApplication::processEvents();
        EXPECT_GT(box->verticalScrollBar()->value(), 0) << over->objectName().toStdString();
        EXPECT_TRUE(frame_->L3CategoryItem(0)->isChecked());
        EXPECT_TRUE(frame_->L3CategoryItem(1)->isChecked());
        EXPECT_NE(frame_->L3CategoryList(0), nullptr);
        EXPECT_NE(frame_->L3CategoryList(1), nullptr);
    }
}

// Every product of every category can be reached as a user reaches it, with the wheel over the opened
// list (the box is a few rows high), and picked with a click where it shows.
TEST_F(Level3Selector, EveryProductCanBeScrolledToAndPicked) {
    QScrollArea *box = frame_->L3ProductSelectorScroll;
    ASSERT_NE(box, nullptr);
    int row = 0;
    for (int category = 0; category < 8; ++category) {
        QListWidget *list = Open(category);
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i, ++row) {
            SCOPED_TRACE(list->item(i)->text().toStdString());
            const auto shownAt = [&] {
                const QPoint c = list->viewport()->mapTo(box->viewport(), list->visualItemRect(list->item(i)).center());
                return box->viewport()->rect().contains(c) ? std::optional(c) : std::nullopt;
            };
            // wheel steps over the list, down from the top of the box
            for (int step = 0; step < 40 && !shownAt(); ++step) {
                const QPoint at = list->viewport()->mapFrom(box->viewport(), box->viewport()->rect().center());
                QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(list->viewport(), &wheel);
                QApplication::processEvents();
            }
            ASSERT_TRUE(shownAt()) << "the wheel does not bring it into the box";
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->viewport()->mapFrom(box->viewport(), *shownAt()));
            QApplication::processEvents();
            EXPECT_EQ(ProductsStatus.nexradL3Product, row);
        }
        QTest::mouseClick(frame_->L3CategoryItem(category), Qt::LeftButton); // closes it
        QApplication::processEvents();
        box->verticalScrollBar()->setValue(0);
    }
    EXPECT_EQ(row, NEXRADLevel3ProductCount);
}

} // namespace
