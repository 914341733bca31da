// The surface layers frame: filling it from the status and settings acts on nothing, the marine
// parameter choices reload or only rebuild, the large-font boxes, and the METAR controls handed to the
// program's layer-control routine.
#include "observations/surface_ui.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "observations/marine_products.h"
#include "observations/metar_engine.h"
#include "support/widget_grab.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using observations::SurfaceFrameHooks;
using observations::TSurfaceLayersFrame;

class SurfaceFrame : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        savedStatus_ = ProductsStatus;
        savedReload_ = core::ProductHooks.SetMETARReloadRequest;
        core::ProductHooks.SetMETARReloadRequest = [this](int r) { calls.push_back("metar" + std::to_string(r)); };
        SurfaceFrameHooks.SaveProductStatus = [this] { calls.push_back("save"); };
        SurfaceFrameHooks.ReloadMarineObservations = [this] { calls.push_back("reload"); };
        SurfaceFrameHooks.RecomputeVisibleMarineObservations = [this] { calls.push_back("rebuild"); };
        SurfaceFrameHooks.ReadProductStatusFromLayerControls = [this] { calls.push_back("read"); };
        SurfaceFrameHooks.LoadHeaderUtilityWindow = [this](QAbstractButton *b) {
            calls.push_back("panel" + b->property("tag").toString().toStdString());
        };
        MarineRecomputeRequested = false;
        frame = new TSurfaceLayersFrame;
        frame->show();
    }
    void TearDown() override {
        delete frame;
        SurfaceFrameHooks = {};
        core::ProductHooks.SetMETARReloadRequest = savedReload_;
        ProductsStatus = savedStatus_;
        MarineRecomputeRequested = false;
    }
    void Click(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }

    TSurfaceLayersFrame *frame = nullptr;
    std::vector<std::string> calls;
    TZRK4TimelineProductsStatus savedStatus_ = ProductsStatus;
    std::function<void(int)> savedReload_;
};

TEST_F(SurfaceFrame, FillingFromTheStatusAndSettingsActsOnNothing) {
    ProductsStatus.marineBuoyObsOn = true;
    ProductsStatus.marineShipObsOn = true;
    ProductsStatus.marineObsIdx = 7;
    ProductsStatus.METAROn = true;
    ProductsStatus.metarIndex = 4;
    Settings.ndbcSitesOn = true;
    Settings.ndbcLargeFont = false;
    frame->UpdateMapControlsFromSettings();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(frame->sSlider1->isChecked());
    EXPECT_EQ(frame->sSlider1->text(), "ON");
    EXPECT_TRUE(frame->sSlider2->isChecked());
    EXPECT_TRUE(frame->marineObType[7]->isChecked());
    EXPECT_TRUE(frame->sCheckBox1->isChecked());
    EXPECT_FALSE(frame->sCheckBox2->isChecked());
    EXPECT_TRUE(frame->sSlider3->isChecked());
    EXPECT_TRUE(frame->sRadioButton[4]->isChecked());
    EXPECT_FALSE(MarineRecomputeRequested);
    testsupport::GrabWidget(*frame, "surface_frame");
}

TEST_F(SurfaceFrame, MarineChoicesReloadOnlyAcrossTheTwoFileGroups) {
    struct TCase {
        bool buoys;
        int from, to;
        const char *expected;
    } cases[] = {{true, 2, 3, "rebuild"},
                 {true, 3, 1, "reload"},
                 {true, 1, 0, "rebuild"},
                 {false, 3, 1, "rebuild"},
                 {false, 1, 4, "rebuild"}};
    for (const TCase &c : cases) {
        ProductsStatus.marineBuoyObsOn = c.buoys;
        ProductsStatus.marineObsIdx = static_cast<uint8_t>(c.from);
        frame->UpdateMapControlsFromSettings();
        calls.clear();
        Click(frame->marineObType[c.to]);
        EXPECT_EQ(ProductsStatus.marineObsIdx, c.to);
        EXPECT_EQ(calls, (std::vector<std::string>{c.expected, "save"})) << c.from << "->" << c.to;
    }
}

TEST_F(SurfaceFrame, SwitchesLargeFontBoxesAndButtons) {
    ProductsStatus.marineBuoyObsOn = false;
    frame->UpdateMapControlsFromSettings();
    Click(frame->sSlider1);
    EXPECT_TRUE(ProductsStatus.marineBuoyObsOn);
    Click(frame->sSlider1);
    EXPECT_FALSE(ProductsStatus.marineBuoyObsOn);
    EXPECT_EQ(calls, (std::vector<std::string>{"reload", "save", "rebuild", "save"}));

    calls.clear();
    const bool metarLarge = Settings.metarLargeFont, ndbcLarge = Settings.ndbcLargeFont;
    Click(frame->sCheckBox7);
    EXPECT_NE(Settings.metarLargeFont.load(), metarLarge);
    EXPECT_EQ(calls, std::vector<std::string>{"metar1"});
    Click(frame->sCheckBox2);
    EXPECT_NE(Settings.ndbcLargeFont.load(), ndbcLarge);
    EXPECT_TRUE(MarineRecomputeRequested);

    calls.clear();
    Click(frame->sRadioButton[2]);
    Click(frame->sSlider3);
    Click(frame->sSpeedButton1);
    Click(frame->sSpeedButton2);
    EXPECT_EQ(calls, (std::vector<std::string>{"read", "read", "panel7", "panel1"}));
    Settings.metarLargeFont = metarLarge;
    Settings.ndbcLargeFont = ndbcLarge;
}

// An option panel opens under its "More" button and reaches right of it: no control of the frame lies
// there, so that the open METAR panel covers neither "Alti" nor "Large font" (and the buoy panel none
// of the buoy controls).
TEST_F(SurfaceFrame, TheOptionPanelsOpenWhereNoControlOfTheFrameIs) {
    frame->resize(frame->sizeHint().width() + 40, frame->sizeHint().height());
    QCoreApplication::processEvents();
    for (QPushButton *more : {frame->sSpeedButton1, frame->sSpeedButton2}) {
        const QRect b(more->mapTo(frame, QPoint(0, 0)), more->size());
        const QRect under(QPoint(b.left(), b.bottom() + 1), QPoint(frame->width() + 400, frame->height() + 400));
        for (QWidget *w : frame->findChildren<QWidget *>()) {
            if (w == more || !w->isVisible() || !(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w)))
                continue;
            const QRect r(w->mapTo(frame, QPoint(0, 0)), w->size());
            EXPECT_FALSE(r.intersects(under))
                << more->objectName().toStdString() << "'s panel covers \""
                << (qobject_cast<QAbstractButton *>(w) ? qobject_cast<QAbstractButton *>(w)->text().toStdString()
                                                       : qobject_cast<QLabel *>(w)->text().toStdString())
                << "\" at " << r.top() << "-" << r.bottom() << " below " << b.bottom();
        }
    }
}

} // namespace
