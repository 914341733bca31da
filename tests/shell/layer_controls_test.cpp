// The layer controls and the product status, with test frames that carry the controls' names: the
// satellite buttons, the loop-length limits, clicks raised while the controls are filled, the METAR
// reload request and the save and loader start of each read-back.
#include "core/basic_products.h"
#include "render/render.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/timeline_bar.h"
#include "support/widget_grab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Every control of a frame calls the read-back when clicked, as the frames' handlers do.
template <class T> T *Add(QWidget *parent, const QString &name) {
    auto *c = new T(parent);
    c->setObjectName(name);
    if constexpr (std::is_base_of_v<QAbstractButton, T>)
        c->setText(name);
    parent->layout()->addWidget(c);
    // The signal is toggled, not clicked, so a setChecked from code also calls the read-back. The
    // test of clicks during filling depends on that. Sliders and combo boxes get no connection
    // here.
    if constexpr (std::is_base_of_v<QAbstractButton, T>)
        QObject::connect(c, &QAbstractButton::toggled, [] { ReadProductStatusFromLayerControls(); });
    return c;
}

// Radio buttons exclude each other among the children of one parent. Separate groups let one radar
// button and one satellite button stay checked at the same time. The parent must already have a
// layout.
QWidget *Group(QWidget *parent) {
    auto *g = new QWidget(parent);
    g->setLayout(new QHBoxLayout);
    parent->layout()->addWidget(g);
    return g;
}

class LayerControls : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        saved_ = ProductsStatus;
        // Cleared first, so that only the calls set below can run. The counters then show how
        // often a read-back saved and started the loaders.
        shell::ProductCalls = {};
        shell::ProductCalls.SaveProductStatus = [this] { ++saves_; };
        shell::ProductCalls.StartProductLoaders = [this] { ++starts_; };
        shell::ProductCalls.ForceRefreshAllProducts = [] {};
        core::ProductHooks.SetMETARReloadRequest = [this](int r) { requests_.push_back(r); };
        map_ = std::make_unique<TFrmMap>();
        basic_ = new QWidget(map_.get());
        basic_->setObjectName("BasicLayersFrame");
        basic_->setLayout(new QVBoxLayout);
        QWidget *radar = Group(basic_), *satellite = Group(basic_), *boxes = Group(basic_);
        for (int n = 1; n <= 4; ++n)
            Add<QRadioButton>(radar, "sRadioButton" + QString::number(n));
        for (int n = 5; n <= 13; ++n)
            Add<QRadioButton>(satellite, "sRadioButton" + QString::number(n));
        // A push button or tool button cannot be checked by default and would never emit toggled
        // without this.
        Add<QPushButton>(radar, "mapMode0")->setCheckable(true);
        Add<QToolButton>(radar, "sSpeedButton2")->setCheckable(true);
        for (int n : {28, 9, 10, 11, 5, 1, 2, 3, 15, 8, 16, 17, 18})
            Add<QCheckBox>(boxes, "sCheckBox" + QString::number(n));
        auto *fill = new QComboBox(boxes);
        fill->setObjectName("sComboBox1");
        fill->addItems({"Temperature", "Dew point", "Pressure"});
        boxes->layout()->addWidget(fill);
        surface_ = new QWidget(map_.get());
        surface_->setObjectName("SurfaceUIFrame");
        surface_->setLayout(new QVBoxLayout);
        metar_ = new QSlider(Qt::Horizontal, surface_);
        metar_->setObjectName("sSlider3");
        metar_->setRange(0, 1);
        QWidget *fields = Group(surface_);
        // The names sRadioButton10 to sRadioButton13 also exist in the basic frame, so a button
        // has to be looked up in its own frame and not from the map window.
        for (int n = 10; n <= 18; ++n)
            Add<QRadioButton>(fields, "sRadioButton" + QString::number(n));
        // A spin box clamps what it is given. The higher maximum lets 8.0 reach the read-back,
        // whose own limit of 6 is under test.
        shell::TimelineBar()->sDecimalSpinEdit4->setMaximum(10.0); // before the start-up's limit
        ProductsStatus.modelProProdIndices[1] = -1;
    }
    void TearDown() override {
        // The frames are children of the map window and go with it. The hooks capture this
        // fixture, so they are cleared before it is destroyed.
        map_.reset();
        shell::ProductCalls = {};
        core::ProductHooks.SetMETARReloadRequest = nullptr;
        ProductsStatus = saved_;
    }
    // A missing button counts as unchecked, so a wrong name fails the expectation instead of
    // dereferencing null.
    bool Checked(QWidget *frame, const QString &name) {
        auto *b = frame->findChild<QAbstractButton *>(name);
        return b && b->isChecked();
    }
    QDoubleSpinBox *Loop() { return shell::TimelineBar()->sDecimalSpinEdit4; }
    std::unique_ptr<TFrmMap> map_;
    QWidget *basic_ = nullptr, *surface_ = nullptr;
    QSlider *metar_ = nullptr;
    int saves_ = 0, starts_ = 0;
    std::vector<int> requests_;
    TZRK4TimelineProductsStatus saved_;
};

TEST_F(LayerControls, SatelliteIndexChecksItsButtonAndReadsBack) {
    struct Case {
        bool on;
        uint8_t index;
        const char *button;
    };
    // Index 3 checks button 7 and index 7 checks button 11, but index 0 checks button 10. With the
    // satellite off, button 5 is checked whatever the index, here 3.
    for (const Case c : {Case{true, 3, "sRadioButton7"}, Case{true, 7, "sRadioButton11"},
                         Case{true, 0, "sRadioButton10"}, Case{false, 3, "sRadioButton5"}}) {
        ProductsStatus.satelliteOn = c.on;
        ProductsStatus.satelliteIndex = c.index;
        UpdateLayerControlsFromProductStatus();
        EXPECT_TRUE(Checked(basic_, c.button)) << c.button;
        // The status is spoiled with an index no case uses and the opposite switch, so the values
        // expected below can only have come from the checked button.
        ProductsStatus.satelliteIndex = 99;
        ProductsStatus.satelliteOn = !c.on;
        ReadProductStatusFromLayerControls();
        EXPECT_EQ(ProductsStatus.satelliteOn.load(), c.on) << c.button;
        // The off button carries no index, so the index is compared only for the cases that are
        // on.
        if (c.on) {
            EXPECT_EQ(ProductsStatus.satelliteIndex.load(), c.index) << c.button;
        }
    }
}

TEST_F(LayerControls, ClicksWhileFillingChangeNothing) {
    // Two boxes have to change. If the first one's handler read the frame back while the second
    // was still unchecked, SVROn would be overwritten with false.
    ProductsStatus.TOROn = true;
    ProductsStatus.SVROn = true;
    ProductsStatus.nationalRadarOn = true;
    ProductsStatus.nrIndex = 1;
    ProductsStatus.loopLength = 3.0f;
    UpdateLayerControlsFromProductStatus(); // each toggled box raises its click handler
    // The flag holds back the handlers during the fill and must be down again afterwards, or the
    // click below would be ignored.
    EXPECT_FALSE(UpdatingLayerControls);
    EXPECT_EQ(saves_, 0);
    EXPECT_EQ(starts_, 0);
    EXPECT_TRUE(ProductsStatus.SVROn); // not written back half-set
    EXPECT_TRUE(Checked(basic_, "sCheckBox9"));
    EXPECT_TRUE(Checked(basic_, "sCheckBox10"));
    EXPECT_TRUE(Checked(basic_, "sRadioButton3"));
    EXPECT_DOUBLE_EQ(Loop()->value(), 3.0);
    ASSERT_TRUE(testsupport::UseDejaVuSans());
    basic_->adjustSize();
    testsupport::GrabWidget(*basic_, "layer_controls_frame");

    // A user's click reads the whole frame back, saves and starts the loaders.
    basic_->findChild<QCheckBox *>("sCheckBox10")->click();
    EXPECT_FALSE(ProductsStatus.SVROn);
    EXPECT_TRUE(ProductsStatus.TOROn);
    EXPECT_EQ(ProductsStatus.nrIndex.load(), 1);
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(starts_, 1);
}

TEST_F(LayerControls, LoopLengthIsLimitedOnReadBack) {
    // 8.0 is cut to 6.0, 0.2 is raised to 0.5, and 2.5 lies inside the limits and is stored as it
    // is.
    for (const auto &[given, stored] : {std::pair{8.0, 6.0f}, std::pair{0.2, 0.5f}, std::pair{2.5, 2.5f}}) {
        Loop()->setValue(given); // its change event reads the controls back
        EXPECT_FLOAT_EQ(ProductsStatus.loopLength, stored) << given;
    }
    // Each read-back saves once and starts the loaders once, so the counts agree. Three changed
    // values give at least three of each.
    EXPECT_EQ(saves_, starts_);
    EXPECT_GE(saves_, 3);
}

TEST_F(LayerControls, METARReloadRequest) {
    struct Case {
        const char *what;
        bool metarOn;
        int field;
        double loop;
        std::vector<int> requests;
    };
    // A new field alone requests 1 and a new loop length requests 2, which also wins when both
    // change. Switching METAR on requests 1 even with a new loop length. The requests for field
    // and loop go out while METAR is off too.
    const Case cases[] = {
        {"nothing changed", false, 0, 1.0, {}},
        {"field changed", false, 2, 1.0, {1}},
        {"loop changed", false, 0, 2.0, {2}},
        {"field and loop changed", false, 3, 2.0, {2}},
        {"switched on with a loop change", true, 0, 2.0, {1}},
    };
    for (const Case &c : cases) {
        // The read-back compares the controls with this stored state, so every case starts from
        // METAR off, field 0 and a loop of 1.
        ProductsStatus.METAROn = false;
        ProductsStatus.metarIndex = 0;
        ProductsStatus.loopLength = 1.0f;
        UpdateLayerControlsFromProductStatus();
        requests_.clear();
        // Without the flag, each control's event would read back by itself, and a changed field
        // and loop would arrive as two requests instead of the single 2 expected.
        UpdatingLayerControls = true; // set the controls without their events
        metar_->setValue(c.metarOn ? 1 : 0);
        surface_->findChild<QRadioButton *>("sRadioButton" + QString::number(10 + c.field))->setChecked(true);
        Loop()->setValue(c.loop);
        UpdatingLayerControls = false;
        ReadProductStatusFromLayerControls();
        EXPECT_EQ(requests_, c.requests) << c.what;
        EXPECT_EQ(ProductsStatus.metarIndex.load(), c.field) << c.what;
        EXPECT_EQ(ProductsStatus.METAROn.load(), c.metarOn) << c.what;
    }
}

TEST_F(LayerControls, WithoutTheBasicFrameUpdateDoesNothing) {
    delete basic_;
    ProductsStatus.loopLength = 4.0f;
    // With its signals on, the spin would read itself back and replace the stored 4.0 with 1.0.
    // The update would then have nothing to change and the test would prove nothing.
    Loop()->blockSignals(true);
    Loop()->setValue(1.0);
    Loop()->blockSignals(false);
    UpdateLayerControlsFromProductStatus();
    EXPECT_DOUBLE_EQ(Loop()->value(), 1.0);
    // The read-back still takes the loop length from the main window's spin.
    ReadProductStatusFromLayerControls();
    EXPECT_FLOAT_EQ(ProductsStatus.loopLength, 1.0f);
    // Only the explicit read-back saved; the blocked spin and the update without its frame added
    // nothing.
    EXPECT_EQ(saves_, 1);
}

} // namespace
