/*
 * Builds the controls of four side bar panels and carries values both ways between them and the
 * program's settings. A fill method copies the stored values into the controls while a lock, a
 * flag or blocked signals keep the change handlers from writing them back. After that a user's
 * edit runs a handler that converts the control's whole number to the stored unit, saves it and
 * calls the hooks that refresh the map. The contour and timestamp panels save to settings, while
 * the vector panel works on the record behind VectorField and asks for a rebuild or a redraw.
 */
#include "shell/side_bar_panels.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "platform/ui/window_placement.h"
#include "shell/layer_controls.h"
#include "shell/map_chrome.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace shell {

namespace {

QSlider *Track(QWidget *parent, int min, int max, int value) {
    auto *s = new QSlider(Qt::Horizontal, parent);
    // The range has to come before the value, since Qt clamps a value to the range in force. A new
    // slider runs from 0 to 99, so a start value of 330 set first would be cut to 99.
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

QSpinBox *Spin(QWidget *parent, int min, int max, int value) {
    auto *s = new QSpinBox(parent);
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

// A label the user can click (the contour panel's bar presets).
QPushButton *LinkLabel(QWidget *parent, const QString &caption, const QString &hint = {}) {
    auto *b = new QPushButton(caption, parent);
    b->setFlat(true);
    b->setToolTip(hint);
    return b;
}

// The initialiser fills the fields by position, blue first, so it depends on the order in which
// TRGBTriple declares them. Qt::cyan, red 0, green 255 and blue 255, goes in as 255, 255, 0. The
// colour's alpha is dropped.
TRGBTriple Triple(const QColor &c) {
    return TRGBTriple{static_cast<uint8_t>(c.blue()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.red())};
}

QColor Colour(const TRGBTriple &t) {
    return QColor(t.Red, t.Green, t.Blue);
}

} // namespace

// The vector panel reaches the record through this pointer each time it reads or writes, so it
// must point at a live record before a panel is constructed.
TVectorFieldGlobals *VectorField = &::VectorFieldGlobals;

// ---------------------------------------------------------------------------------------------

TColorSelect::TColorSelect(QWidget *parent) : QWidget(parent) {
    setFixedSize(40, 20);
}

void TColorSelect::SetColor(const QColor &color) {
    color_ = color;
    update();
}

// OnChange runs even when the colour is the same as before, and it may be empty. The colour is set
// first because the callback reads it back through Color().
void TColorSelect::Choose(const QColor &color) {
    SetColor(color);
    if (OnChange)
        OnChange();
}

void TColorSelect::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect().adjusted(1, 1, -1, -1), color_);
    p.setPen(palette().color(QPalette::WindowText));
    // A one-pixel outline extends one pixel past the rectangle's width and height, so the
    // rectangle is made one smaller. For the 40 by 20 swatch it is 39 by 19 and the line lands on
    // the widget's last column and row.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TColorSelect::mousePressEvent(QMouseEvent *) {
    const QColor c = platform::ui::ChooseColor(color_, this);
    // An invalid colour means nothing was chosen, so the swatch and the setting behind it keep
    // their value.
    if (c.isValid())
        Choose(c);
}

// ---------------------------------------------------------------------------------------------
// Contour Lines

TContourBarPanel::TContourBarPanel(QWidget *parent) : QWidget(parent) {
    auto *form = new QFormLayout(this);
    // A field that does not fit beside its label goes below it instead of widening the side bar.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    // The edits take a typed 0, which the handlers store as 1.
    sSpinEdit1 = Spin(this, 0, 10, 2);
    sSpinEdit2 = Spin(this, 0, 200, 20);
    form->addRow("MSLP interval (mb):", sSpinEdit1);
    form->addRow("Height interval (m)", sSpinEdit2);
    sColorSelect1 = new TColorSelect(this);
    sColorSelect1->SetColor(Qt::cyan);
    sColorSelect2 = new TColorSelect(this);
    sColorSelect2->SetColor(Qt::black);
    sCheckBox1 = new QCheckBox(this);
    sCheckBox1->setChecked(true);
    // The border switch and its colour get a row of their own, so the panel fits the side bar's width.
    form->addRow("Color:", sColorSelect1);
    auto *border = new QHBoxLayout;
    border->addWidget(sCheckBox1);
    border->addWidget(new QLabel("Border", this));
    border->addWidget(sColorSelect2);
    border->addStretch(1);
    form->addRow("", border);
    // The sliders hold whole numbers, and TrackChange divides them into the stored fractions:
    // alpha 10 to 100 gives 0.10 to 1.00, size 80 to 500 over 200 gives 0.40 to 2.50, and kernel
    // 40 to 160 gives 0.40 to 1.60.
    sTrackBar1 = Track(this, 10, 100, 100);
    sTrackBar2 = Track(this, 80, 500, 330);
    sTrackBar3 = Track(this, 40, 160, 150);
    AlphaLabel = LinkLabel(this, "Alpha");
    SizeLabel = LinkLabel(this, "Size",
                          "Controls direct width/size of contour line through coloring by edge proximity. Contour line "
                          "size also affected by kernel size (see below).");
    KernelLabel = LinkLabel(this, "Kernel",
                            "Modulates the edge-detector spatial averaging convolution kernel size used to render "
                            "contour lines in pixel shader. Indirectly effects contour line width. Affects appearance "
                            "of overlapped contour lines at far zooms.");
    form->addRow(AlphaLabel, sTrackBar1);
    form->addRow(SizeLabel, sTrackBar2);
    form->addRow(KernelLabel, sTrackBar3);

    // The signals are connected after the start values are in place, so constructing the panel
    // writes no settings. FillFromSettings then replaces those values.
    connect(sSpinEdit1, &QSpinBox::valueChanged, this, [this] { MSLPChange(); });
    connect(sSpinEdit2, &QSpinBox::valueChanged, this, [this] { HeightChange(); });
    sColorSelect1->OnChange = sColorSelect2->OnChange = [this] { ColorChange(); };
    connect(sCheckBox1, &QCheckBox::toggled, this, [this] { BordersClick(); });
    for (QSlider *s : {sTrackBar1, sTrackBar2, sTrackBar3})
        connect(s, &QSlider::valueChanged, this, [this] { TrackChange(); });
    // Setting the slider from a label emits valueChanged just as a drag does, so the preset is
    // saved through TrackChange. A slider already at its preset emits nothing.
    connect(AlphaLabel, &QPushButton::clicked, this, [this] { sTrackBar1->setValue(60); });
    connect(SizeLabel, &QPushButton::clicked, this, [this] { sTrackBar2->setValue(400); });
    connect(KernelLabel, &QPushButton::clicked, this, [this] { sTrackBar3->setValue(80); });
}

void TContourBarPanel::FillFromSettings() {
    CONTROL_LOCK = true;
    try {
        const TZRK4Settings &s = Settings;
        sSpinEdit1->setValue(s.generalMSLPContourInterval);
        sSpinEdit2->setValue(s.generalHeightContourInterval);
        sColorSelect1->SetColor(Colour(s.generalContourColor));
        sColorSelect2->SetColor(Colour(s.generalContourBorderColor));
        sCheckBox1->setChecked(s.generalContourBorders);
        // Rounding matters because a product such as 1.65 * 200 may land just under 330, which a
        // plain cast would cut to 329. A stored width outside the slider's range shows as the
        // nearest end, while the setting keeps its value.
        sTrackBar2->setValue(static_cast<int>(std::lround(s.generalContourWidth * 200)));
        sTrackBar1->setValue(static_cast<int>(std::lround(s.generalContourAlpha * 100)));
        sTrackBar3->setValue(static_cast<int>(std::lround(s.generalContourKernel * 100)));
    } catch (...) {
    }
    // This is reached after an exception too, since the catch swallows it. A lock left on would
    // make the change handlers ignore the user's edits.
    CONTROL_LOCK = false;
}

void TContourBarPanel::MSLPChange() {
    if (CONTROL_LOCK)
        return;
    // A typed 0 is raised to 1 in the setting alone; the edit goes on showing 0. The setting is
    // stored before the hooks so that they work with the new interval.
    core::SetSetting(Settings.generalMSLPContourInterval, std::max(1, sSpinEdit1->value()));
    core::CallHook(ChromeHooks.DiscardMSLPContourPalette);
    core::CallHook(ChromeHooks.ResetModelContourMarker);
}

// The key is written with false, which holds back the flush, and FlushSettingsINI does it once at
// the end, after the hooks. Mesoanalysis products 9, 14 and 18 also need a rebuild to take up the
// new height interval.
void TContourBarPanel::HeightChange() {
    if (CONTROL_LOCK)
        return;
    Settings.generalHeightContourInterval = std::max(1, sSpinEdit2->value());
    core::WriteSettingKey(&Settings.generalHeightContourInterval, false);
    core::CallHook(ChromeHooks.ResetModelContourMarker);
    const int meso = ProductsStatus.mesoanalysisProdIdx;
    if (meso == 9 || meso == 14 || meso == 18)
        core::CallHook(ChromeHooks.RequestMesoanalysisRebuild);
    FlushSettingsINI();
}

// Both swatches share this handler, so either one stores both colours. The first write passes
// false and the second flushes, which gives one flush for the pair.
void TContourBarPanel::ColorChange() {
    if (CONTROL_LOCK)
        return;
    Settings.generalContourColor = Triple(sColorSelect1->Color());
    Settings.generalContourBorderColor = Triple(sColorSelect2->Color());
    core::WriteSettingKey(&Settings.generalContourColor, false);
    core::WriteSettingKey(&Settings.generalContourBorderColor);
}

void TContourBarPanel::BordersClick() {
    if (!CONTROL_LOCK)
        core::SetSetting(Settings.generalContourBorders, sCheckBox1->isChecked());
}

// Whichever slider moved, the three values are stored again from the sliders, so a setting that
// was clamped for display takes the clamped value here. The divisors must match the factors in
// FillFromSettings: 330 / 200 gives 1.65 and comes back as 330. The last write flushes for the
// group.
void TContourBarPanel::TrackChange() {
    if (CONTROL_LOCK)
        return;
    Settings.generalContourAlpha = sTrackBar1->value() / 100.0f;
    Settings.generalContourKernel = sTrackBar3->value() / 100.0f;
    Settings.generalContourWidth = sTrackBar2->value() / 200.0f;
    core::WriteSettingKey(&Settings.generalContourAlpha, false);
    core::WriteSettingKey(&Settings.generalContourKernel, false);
    core::WriteSettingKey(&Settings.generalContourWidth);
}

// ---------------------------------------------------------------------------------------------
// Vector Field

TVectorBarPanel::TVectorBarPanel(QWidget *parent) : QWidget(parent) {
    auto *v = new QVBoxLayout(this);
    v->addWidget(new QLabel("Grid Spacing:", this));
    sTrackBar1 = Track(this, 90, 600, 330);
    v->addWidget(sTrackBar1);
    v->addWidget(new QLabel("Size:", this));
    sTrackBar2 = Track(this, 50, 300, 100);
    v->addWidget(sTrackBar2);
    sCheckBox1 = new QCheckBox("Colored", this);
    sCheckBox1->setChecked(true);
    sCheckBox2 = new QCheckBox("Scaled", this);
    // "Scaled" stays disabled until sRadioButton1Click enables it, which happens when a visual
    // type is clicked.
    sCheckBox2->setEnabled(false);
    v->addWidget(sCheckBox1);
    v->addWidget(sCheckBox2);
    v->addWidget(new QLabel("Visual type:", this));
    auto *grid = new QGridLayout;
    sRadioButton1 = new QRadioButton("Text", this);
    sRadioButton4 = new QRadioButton("Text vectors", this);
    sRadioButton3 = new QRadioButton("Vectors 1", this);
    sRadioButton8 = new QRadioButton("Vectors 2", this);
    sRadioButton5 = new QRadioButton("Barbs", this);
    int n = 0;
    for (QRadioButton *r : {sRadioButton1, sRadioButton4, sRadioButton3, sRadioButton8, sRadioButton5}) {
        // Two buttons go in a row: the third, n = 2, lands in row 1, column 0, and the fifth, n =
        // 4, in row 2, column 0.
        grid->addWidget(r, n / 2, n % 2);
        ++n;
        // The clicked signal is used because setChecked does not emit it, so ShowVectorStyle can
        // check a button without starting a rebuild. Passing the button as the sender is what asks
        // for the rebuild.
        connect(r, &QRadioButton::clicked, this, [this, r] { sRadioButton1Click(r); });
    }
    v->addLayout(grid);
    // This must follow the creation of the radio buttons. FillFromGlobals leaves them alone, so
    // the style shown at first comes from here.
    ShowVectorStyle();

    // sliderMoved comes from dragging and not from setValue, so a spacing filled in by code is not
    // marked as the user's own.
    connect(sTrackBar1, &QSlider::sliderMoved, this, [this](int value) {
        VectorField->VectorFieldSpacingByUser = true;
        VectorField->VectorFieldSpacing = value;
        core::CallHook(ChromeHooks.RebuildVectorField);
        CallRenderFrame();
    });
    connect(sTrackBar2, &QSlider::valueChanged, this, [this](int value) {
        VectorField->VectorFieldSize = value / 100.0f;
        // The size is stored on any change, but a frame is requested only while the handle is held
        // down.
        if (sTrackBar2->isSliderDown())
            CallRenderFrame();
    });
    connect(sCheckBox1, &QCheckBox::toggled, this, [](bool on) { VectorField->VectorFieldColored = on; });
    connect(sCheckBox2, &QCheckBox::clicked, this, [](bool on) {
        VectorField->VectorFieldScaled = on;
        CallRenderFrame();
    });
}

// Signals are blocked because the size slider's handler would write the rounded value back: a size
// of 1.234 shows as 123 and would return as 1.23. They are released before the hook runs.
void TVectorBarPanel::FillFromGlobals() {
    const TVectorFieldGlobals &g = *VectorField;
    for (QWidget *w : std::initializer_list<QWidget *>{sTrackBar1, sTrackBar2, sCheckBox1, sCheckBox2})
        w->blockSignals(true);
    sTrackBar1->setValue(g.VectorFieldSpacing);
    sTrackBar2->setValue(static_cast<int>(std::lround(g.VectorFieldSize * 100)));
    sCheckBox1->setChecked(g.VectorFieldColored);
    sCheckBox2->setChecked(g.VectorFieldScaled);
    for (QWidget *w : std::initializer_list<QWidget *>{sTrackBar1, sTrackBar2, sCheckBox1, sCheckBox2})
        w->blockSignals(false);
    core::CallHook(ChromeHooks.RebuildVectorField);
}

void TVectorBarPanel::ShowVectorStyle() {
    const TVectorFieldGlobals &g = *VectorField;
    // Barbs are the fallback, so style 3 and any unknown value show that button. Style 2 covers
    // both "Vectors" buttons, told apart by VectorFieldSecondVectors.
    QRadioButton *shown = sRadioButton5;
    switch (g.VectorFieldStyle) {
    case 0:
        shown = sRadioButton1;
        break;
    case 1:
        shown = sRadioButton4;
        break;
    case 2:
        shown = g.VectorFieldSecondVectors ? sRadioButton8 : sRadioButton3;
        break;
    default:
        break;
    }
    const QSignalBlocker quiet(shown);
    shown->setChecked(true);
}

// The style comes from whichever button is checked, not from the sender, which only decides
// whether to rebuild and redraw. A null sender therefore lets a rebuild call this without starting
// itself again. VectorFieldSecondVectors changes only with style 2, so the other styles keep the
// last choice.
void TVectorBarPanel::sRadioButton1Click(QObject *sender) {
    TVectorFieldGlobals &g = *VectorField;
    if (sRadioButton1->isChecked())
        g.VectorFieldStyle = 0;
    else if (sRadioButton4->isChecked())
        g.VectorFieldStyle = 1;
    else if (sRadioButton3->isChecked() || sRadioButton8->isChecked()) {
        g.VectorFieldStyle = 2;
        g.VectorFieldSecondVectors = sRadioButton8->isChecked();
    } else
        g.VectorFieldStyle = 3;
    sTrackBar2->setEnabled(true);
    sCheckBox2->setEnabled(true);
    // Scaling and size are taken again from the controls, so the record matches what the panel
    // shows, with the size limited to the slider's 0.50 to 3.00.
    g.VectorFieldScaled = sCheckBox2->isChecked();
    g.VectorFieldSize = sTrackBar2->value() / 100.0f;
    if (sender) {
        core::CallHook(ChromeHooks.RebuildVectorField);
        CallRenderFrame();
    }
}

// ---------------------------------------------------------------------------------------------
// Manual Tracking and Timestamps

TStormTrackingPanel::TStormTrackingPanel(QWidget *parent) : QWidget(parent) {
    auto *v = new QVBoxLayout(this);
    TrackingButton = new QPushButton("Manual Tracking...", this);
    v->addWidget(TrackingButton);
    v->addWidget(new QLabel("L3 storm cell tracking mode\ninside Radar Control panel.", this));
    connect(TrackingButton, &QPushButton::clicked, this, [] { core::CallHook(ChromeHooks.ShowManualTracking); });
}

TTimestampsPanel::TTimestampsPanel(QWidget *parent) : QWidget(parent) {
    auto *v = new QVBoxLayout(this);
    sCheckBox1 = new QCheckBox("Main timeline", this);
    sCheckBox1->setToolTip("Toggle visibility of main timeline timestamp on map. To customize font, see "
                           "Menu->Settings->Logo/Timestamps.");
    sCheckBox2 = new QCheckBox("Model timeline", this);
    sCheckBox2->setToolTip("Toggle visibility of forecast model timeline timestamp on map. To customize font, see "
                           "Menu->Settings->Logo/Timestamps.");
    v->addWidget(sCheckBox1);
    v->addWidget(sCheckBox2);
    // The two boxes save to different stores: the main timeline to Configuration, the model
    // timeline to Settings.
    connect(sCheckBox1, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_)
            core::SetSetting(Configuration.generalShowMapTimestamp, on);
    });
    connect(sCheckBox2, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_)
            core::SetSetting(Settings.modelTimestamp, on);
    });
}

void TTimestampsPanel::UpdateControls() {
    // setChecked emits toggled whenever the state changes, so without this flag filling a new box
    // with a stored true would save it straight back.
    filling_ = true;
    sCheckBox1->setChecked(Configuration.generalShowMapTimestamp);
    sCheckBox2->setChecked(Settings.modelTimestamp);
    filling_ = false;
}

} // namespace shell
