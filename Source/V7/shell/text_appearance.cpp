/*
 * Fills a tool window from one font appearance record and passes each edit on. EditTextAppearance
 * takes a snapshot of the record into edited_ and sets the controls from it, with filling_ raised
 * so that the change signals this causes are ignored. After that a changed control runs
 * ApplyTextAppearanceUpdate, which reads the controls back into edited_ and hands that copy over
 * under the address in record_. Closing writes edited_ to the INI section paired with the record
 * and clears record_, so later changes do nothing until another record is chosen.
 */
#include "shell/text_appearance.h"

#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "platform/ui/window_placement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Ties a record to its INI section by address, so a copy such as edited_ would not be found; look
// up record_ instead.
struct TSavedAppearance {
    TDirect3DFontTextAppearance *record;
    const char *section;
};
const TSavedAppearance kSavedAppearances[] = {
    {&CityFontAppearance, "CityFontTextAppearance"},
    {&TimestampFontAppearance, "TimestampFontTextAppearance"},
    {&TextAnnotationFontAppearance, "TextAnnotationFontAppearance"},
    {&ProbeFontAppearance, "ProbeFontAppearance"},
    {&BoxFontAppearance, "BoxFontAppearance"},
    {&MapAnnotationFontAppearance, "MapAnnotationFontAppearance"},
    {&DragLabelFontAppearance, "DragLabelFontAppearance"},
};

// Sliders hold whole numbers, so fractional fields are kept in hundredths: a kerning range of
// -3000 to 6000 stands for -30 to 60.
QSlider *Slider(QWidget *parent, int low, int high) {
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setRange(low, high);
    s->setMinimumWidth(160);
    return s;
}

QSpinBox *Spin(QWidget *parent, int low, int high) {
    auto *s = new QSpinBox(parent);
    s->setRange(low, high);
    return s;
}

// The picker carries no alpha, so it comes from the spin box of the same slot, whose 0 to 255
// range fits the byte.
TRGBQuad QuadOf(const TColorPicker *picker, const QSpinBox *alpha) {
    const QColor c = picker->Color();
    TRGBQuad q;
    q.Red = static_cast<uint8_t>(c.red());
    q.Green = static_cast<uint8_t>(c.green());
    q.Blue = static_cast<uint8_t>(c.blue());
    q.Alpha = static_cast<uint8_t>(alpha->value());
    return q;
}

} // namespace

std::string TextAppearanceSection(const TDirect3DFontTextAppearance *record) {
    for (const TSavedAppearance &s : kSavedAppearances)
        if (s.record == record)
            return s.section;
    // A null record ends up here too, which is what closeEvent gets when no record was chosen.
    return {};
}

TColorPicker::TColorPicker(QWidget *parent) : QPushButton(parent) {
    setFixedSize(48, 22);
    SetColor(255, 255, 255);
    connect(this, &QPushButton::clicked, this, [this] {
        const QColor c = platform::ui::ChooseColor(color_, this);
        // An invalid colour means nothing was chosen: the swatch stays as it is and OnChange is
        // not called.
        if (!c.isValid())
            return;
        SetColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
        // Called for a choice in the dialog, not by SetColor itself, so filling a swatch from code
        // reports no change.
        if (OnChange)
            OnChange();
    });
}

void TColorPicker::SetColor(uint8_t r, uint8_t g, uint8_t b) {
    color_ = QColor(r, g, b);
    // name() gives the colour as #rrggbb, so 255, 128, 0 turns into #ff8000 in the style sheet.
    setStyleSheet(QString("background-color: %1; border: 1px solid #404040;").arg(color_.name()));
}

TFrmTextAppearance::TFrmTextAppearance(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmTextAppearance");
    setWindowTitle("Text Appearance");
    // One index joins a picker to its alpha box. The slot order is relied on again by the colour
    // array in EditTextAppearance and by the assignments in ApplyTextAppearanceUpdate; change all
    // of them together.
    for (int i = 0; i < 6; ++i) {
        pickers_[i] = new TColorPicker(this);
        alpha_[i] = Spin(this, 0, 255);
    }
    doGradient_ = new QCheckBox("Gradient Color:", this);
    doOuterEffect_ = new QCheckBox("Outer Effect Color:", this);
    // Lays out slot i in the given grid. Adding to a grid that belongs to another widget also
    // reparents the picker and alpha box, which is how slots 4 and 5 become children of the
    // bounding box group.
    auto colorRow = [this](QGridLayout *grid, int row, QWidget *caption, int i) {
        grid->addWidget(caption, row, 0);
        grid->addWidget(pickers_[i], row, 1);
        grid->addWidget(new QLabel("Alpha:", this), row, 2);
        grid->addWidget(alpha_[i], row, 3);
    };
    auto *colors = new QGridLayout;
    colorRow(colors, 0, new QLabel("Primary Color:", this), 0);
    colorRow(colors, 1, doGradient_, 1);
    colorRow(colors, 2, new QLabel("Stroke Color:", this), 2);
    colorRow(colors, 3, doOuterEffect_, 3);
    kerningLabel_ = new QLabel("Kerning:", this);
    // QLabel has no click signal, so presses on the caption are caught in eventFilter.
    kerningLabel_->installEventFilter(this);
    kerning_ = Slider(this, -3000, 6000);
    colors->addWidget(kerningLabel_, 4, 0);
    colors->addWidget(kerning_, 4, 1, 1, 3);

    pages_ = new QTabWidget(this);
    // Outer effect.
    auto *outer = new QWidget(pages_);
    auto *outerForm = new QFormLayout(outer);
    outerSize_ = Slider(outer, -25, 75);
    shadowVsGlow_ = Slider(outer, 0, 100);
    flashing_ = new QCheckBox("Flashing", outer);
    exponentLabel_ = new QLabel("Exponent:", outer);
    exponent_ = new QDoubleSpinBox(outer);
    exponent_->setRange(0.7, 2.5);
    exponent_->setSingleStep(0.1);
    exponent_->setDecimals(1);
    offsetX_ = Spin(outer, -200, 200);
    offsetY_ = Spin(outer, -200, 200);
    auto *offsets = new QHBoxLayout;
    offsets->addWidget(offsetX_);
    offsets->addWidget(offsetY_);
    outerForm->addRow("Size:", outerSize_);
    outerForm->addRow("Glow vs. Shadow:", shadowVsGlow_);
    outerForm->addRow(flashing_);
    outerForm->addRow(exponentLabel_, exponent_);
    outerForm->addRow("Offset X / Y:", offsets);
    pages_->addTab(outer, "Outer Effect");
    // Text gradient.
    auto *gradient = new QWidget(pages_);
    auto *gradientForm = new QFormLayout(gradient);
    gradientWidth_ = Slider(gradient, 0, 100);
    gradientPos_ = Slider(gradient, 0, 100);
    gradientForm->addRow("Width:", gradientWidth_);
    gradientForm->addRow("Position:", gradientPos_);
    pages_->addTab(gradient, "Text Gradient");
    // Bounding box.
    auto *boxPage = new QWidget(pages_);
    auto *boxLayout = new QVBoxLayout(boxPage);
    boxGroup_ = new QGroupBox("Bounding Box", boxPage);
    // The check mark in the group's title holds DoBox; unchecking it also disables the controls
    // inside.
    boxGroup_->setCheckable(true);
    doBoxGradient_ = new QCheckBox("Gradient Color:", boxGroup_);
    paddingX_ = Spin(boxGroup_, -400, 400);
    paddingY_ = Spin(boxGroup_, -400, 400);
    auto *boxGrid = new QGridLayout(boxGroup_);
    colorRow(boxGrid, 0, new QLabel("Primary Color:", boxGroup_), 4);
    colorRow(boxGrid, 1, doBoxGradient_, 5);
    boxGrid->addWidget(new QLabel("Padding X/Y:", boxGroup_), 2, 0);
    boxGrid->addWidget(paddingX_, 2, 1);
    boxGrid->addWidget(paddingY_, 2, 3);
    boxLayout->addWidget(boxGroup_);
    pages_->addTab(boxPage, "Bounding Box");

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(colors);
    layout->addWidget(pages_);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Handlers are connected after the ranges are set, as setting a range can itself change a
    // value: the exponent box moves from 0 to 0.7. The same handler serves nearly all controls
    // because it rereads the whole set.
    auto apply = [this] { ApplyTextAppearanceUpdate(); };
    for (int i = 0; i < 6; ++i) {
        pickers_[i]->OnChange = apply;
        connect(alpha_[i], &QSpinBox::valueChanged, this, apply);
    }
    for (QSlider *s : {kerning_, outerSize_, shadowVsGlow_, gradientWidth_, gradientPos_})
        connect(s, &QSlider::valueChanged, this, apply);
    for (QSpinBox *s : {offsetX_, offsetY_, paddingX_, paddingY_})
        connect(s, &QSpinBox::valueChanged, this, apply);
    connect(exponent_, &QDoubleSpinBox::valueChanged, this, apply);
    connect(boxGroup_, &QGroupBox::toggled, this, apply);
    for (QCheckBox *c : {doGradient_, doOuterEffect_, doBoxGradient_})
        connect(c, &QCheckBox::toggled, this, apply);
    // Flashing has its own handler because it must also switch the exponent controls.
    connect(flashing_, &QCheckBox::toggled, this, [this] {
        if (filling_)
            return;
        UpdateExponentEnabled();
        ApplyTextAppearanceUpdate();
    });
}

// Disabling only greys the exponent out; its value is still read and handed over while flashing is
// on.
void TFrmTextAppearance::UpdateExponentEnabled() {
    exponentLabel_->setEnabled(!flashing_->isChecked());
    exponent_->setEnabled(!flashing_->isChecked());
}

// Null leaves the window and its current record untouched.
void TFrmTextAppearance::EditTextAppearance(TDirect3DFontTextAppearance *PTAppearance) {
    if (!PTAppearance)
        return;
    // Must be raised before the first control is set. Otherwise that control's signal would copy
    // the not yet filled controls into edited_, and the lines below, which read edited_ through a,
    // would pick up the previous record's values.
    filling_ = true;
    record_ = PTAppearance;
    edited_ = render::SnapshotTextAppearance(PTAppearance);
    const TDirect3DFontTextAppearance &a = edited_;
    const TRGBQuad colors[6] = {a.Color1, a.Color2, a.StrokeColor, a.GlowColor, a.BoxColor1, a.BoxColor2};
    for (int i = 0; i < 6; ++i) {
        pickers_[i]->SetColor(colors[i].Red, colors[i].Green, colors[i].Blue);
        alpha_[i]->setValue(colors[i].Alpha);
    }
    doGradient_->setChecked(a.DoGradient);
    doOuterEffect_->setChecked(a.DoOuterEffect);
    flashing_->setChecked(a.OuterEffectFlash);
    boxGroup_->setChecked(a.DoBox);
    doBoxGradient_->setChecked(a.DoBoxGradient);
    // Rounding keeps a product just under a whole number from losing a step: 1.25 becomes 125. The
    // slider limits values outside its range.
    kerning_->setValue(static_cast<int>(std::lround(a.Kerning * 100)));
    // No scaling here, so a fraction is lost: 12.4 shows as 12, and the next change of any control
    // writes 12 back.
    outerSize_->setValue(static_cast<int>(std::lround(a.OuterEffectSize)));
    shadowVsGlow_->setValue(static_cast<int>(std::lround(a.OuterEffectShadowVsGlow * 100)));
    gradientWidth_->setValue(static_cast<int>(std::lround(a.GradientWidth * 100)));
    gradientPos_->setValue(static_cast<int>(std::lround(a.GradientPos * 100)));
    exponent_->setValue(a.OuterEffectExp);
    offsetX_->setValue(a.OuterEffectDisp.X);
    offsetY_->setValue(a.OuterEffectDisp.Y);
    paddingX_->setValue(static_cast<int>(std::lround(a.BoxPaddingX)));
    paddingY_->setValue(static_cast<int>(std::lround(a.BoxPaddingY)));
    // Needed here because the flashing handler returns early during filling, and sends no signal
    // at all if its state did not change.
    UpdateExponentEnabled();
    filling_ = false;
    show();
    raise();
}

void TFrmTextAppearance::ApplyTextAppearanceUpdate() {
    // record_ is null before the first record is chosen and after the window is closed.
    if (filling_ || !record_)
        return;
    // Works on the snapshot in place, so fields without a control keep the values they had in the
    // record.
    TDirect3DFontTextAppearance &a = edited_;
    a.Color1 = QuadOf(pickers_[0], alpha_[0]);
    a.Color2 = QuadOf(pickers_[1], alpha_[1]);
    a.StrokeColor = QuadOf(pickers_[2], alpha_[2]);
    a.GlowColor = QuadOf(pickers_[3], alpha_[3]);
    a.BoxColor1 = QuadOf(pickers_[4], alpha_[4]);
    a.BoxColor2 = QuadOf(pickers_[5], alpha_[5]);
    a.DoGradient = doGradient_->isChecked();
    a.DoOuterEffect = doOuterEffect_->isChecked();
    a.OuterEffectFlash = flashing_->isChecked();
    a.DoBox = boxGroup_->isChecked();
    a.DoBoxGradient = doBoxGradient_->isChecked();
    // Reverses the scaling done when filling: 125 becomes 1.25.
    a.Kerning = static_cast<float>(kerning_->value()) / 100;
    a.OuterEffectSize = static_cast<float>(outerSize_->value());
    a.OuterEffectShadowVsGlow = static_cast<float>(shadowVsGlow_->value()) / 100;
    a.OuterEffectExp = static_cast<float>(exponent_->value());
    a.OuterEffectDisp.X = offsetX_->value();
    a.OuterEffectDisp.Y = offsetY_->value();
    a.GradientWidth = static_cast<float>(gradientWidth_->value()) / 100;
    a.GradientPos = static_cast<float>(gradientPos_->value()) / 100;
    a.BoxPaddingX = static_cast<float>(paddingX_->value());
    a.BoxPaddingY = static_cast<float>(paddingY_->value());
    a.ReapplyFlag = true;
    render::HandOverTextAppearance(record_, a);
}

bool TFrmTextAppearance::eventFilter(QObject *watched, QEvent *event) {
    // A click on "Kerning:" puts the kerning back to 0.
    if (watched == kerningLabel_ && event->type() == QEvent::MouseButtonPress)
        kerning_->setValue(0);
    return QWidget::eventFilter(watched, event);
}

void TFrmTextAppearance::closeEvent(QCloseEvent *event) {
    const std::string section = TextAppearanceSection(record_);
    // Skips the write for a record without a section, and when there is no configuration to write
    // to.
    if (!section.empty() && ConfigurationINI)
        WriteTextAppearance(edited_, *ConfigurationINI, section);
    // Cleared after the section lookup above, which needs it.
    record_ = nullptr;
    event->accept();
}

// Built on the first call and kept from then on. Closing only hides it, so the pointer stays valid
// and EditTextAppearance can show it again.
TFrmTextAppearance *FrmTextAppearance() {
    static TFrmTextAppearance *window = new TFrmTextAppearance;
    return window;
}
