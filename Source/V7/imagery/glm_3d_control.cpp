#include "imagery/glm_3d_control.h"

#include "core/settings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <array>
#include <cmath>

namespace {

TFrmGLMTiltStrikes *gWindow = nullptr;

struct TBar {
    const char *name, *label;
    int lo, hi, tick, value;
    TShared<float> TZRK4Settings::*field;
};
// Each bar shows its setting x 10.
const std::array<TBar, 4> kBars = {{
    {"sTrackBar1", "Width:", 10, 500, 100, 10, &TZRK4Settings::lightningRendering3DWidth},
    {"sTrackBar2", "Speed:", 1, 70, 10, 5, &TZRK4Settings::lightningRendering3DSpeed},
    {"sTrackBar3", "Repeat:", 2, 70, 100, 15, &TZRK4Settings::lightningRendering3DRepeat},
    {"sTrackBar4", "Height:", 1, 2000, 200, 5, &TZRK4Settings::lightningRendering3DHeight},
}};

} // namespace

TFrmGLMTiltStrikes::TFrmGLMTiltStrikes(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmGLMTiltStrikes");
    setWindowTitle("GLM 3D Strike Line Settings");
    auto *grid = new QGridLayout(this);
    std::array<QSlider **, 4> bars = {&sTrackBar1, &sTrackBar2, &sTrackBar3, &sTrackBar4};
    for (size_t i = 0; i < kBars.size(); ++i) {
        const TBar &b = kBars[i];
        auto *slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(b.name);
        slider->setRange(b.lo, b.hi);
        slider->setTickInterval(b.tick);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setValue(b.value);
        *bars[i] = slider;
        grid->addWidget(new QLabel(b.label, this), int(i), 0);
        grid->addWidget(slider, int(i), 1);
        connect(slider, &QSlider::valueChanged, this, [this, i] { sTrackBarChange(int(i) + 1); });
    }
    auto box = [this](const char *caption, const char *name, bool checked) {
        auto *b = new QCheckBox(caption, this);
        b->setObjectName(name);
        b->setChecked(checked);
        connect(b, &QCheckBox::toggled, this, [this] { sCheckBox3Click(); });
        return b;
    };
    sCheckBox7 = box("Scale height by alpha", "sCheckBox7", false);
    sCheckBox1 = box("Additive blending", "sCheckBox1", true);
    sCheckBox2 = box("Animate strike line texture", "sCheckBox2", true);
    sCheckBox3 = box("Stationary strike texture\nunderneath animated", "sCheckBox3", true);
    grid->addWidget(sCheckBox7, 4, 0, 1, 2);
    grid->addWidget(sCheckBox1, 5, 0, 1, 2);
    grid->addWidget(sCheckBox2, 6, 0, 1, 2);
    grid->addWidget(sCheckBox3, 7, 0, 1, 2);
    sButton1 = new QPushButton("Restore defaults", this);
    sButton1->setObjectName("sButton1");
    grid->addWidget(sButton1, 8, 0, 1, 2);
    connect(sButton1, &QPushButton::clicked, this, [this] { sButton1Click(); });
}

TFrmGLMTiltStrikes::~TFrmGLMTiltStrikes() {
    if (gWindow == this)
        gWindow = nullptr;
}

void TFrmGLMTiltStrikes::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    FormShow();
}

void TFrmGLMTiltStrikes::FormShow() {
    const TZRK4Settings &s = Settings;
    filling_ = true;
    sCheckBox7->setChecked(s.lightningRendering3DScaleAlpha);
    sCheckBox1->setChecked(s.lightningRendering3DAdditive);
    sCheckBox2->setChecked(s.lightningRendering3DAnimate);
    sCheckBox3->setChecked(s.lightningRendering3DUnderneath);
    const std::array<QSlider *, 4> bars = {sTrackBar1, sTrackBar2, sTrackBar3, sTrackBar4};
    for (size_t i = 0; i < kBars.size(); ++i)
        bars[i]->setValue(static_cast<int>(std::nearbyint((s.*kBars[i].field).load() * 10.0)));
    filling_ = false;
}

void TFrmGLMTiltStrikes::sCheckBox3Click() {
    if (filling_)
        return;
    TZRK4Settings &s = Settings;
    core::SetSetting(s.lightningRendering3DScaleAlpha, sCheckBox7->isChecked());
    core::SetSetting(s.lightningRendering3DAdditive, sCheckBox1->isChecked());
    core::SetSetting(s.lightningRendering3DAnimate, sCheckBox2->isChecked());
    core::SetSetting(s.lightningRendering3DUnderneath, sCheckBox3->isChecked());
}

void TFrmGLMTiltStrikes::sTrackBarChange(int bar) {
    if (filling_ || bar < 1 || bar > 4)
        return;
    const std::array<QSlider *, 4> bars = {sTrackBar1, sTrackBar2, sTrackBar3, sTrackBar4};
    core::SetSetting(Settings.*kBars[size_t(bar - 1)].field, bars[size_t(bar - 1)]->value() / 10.0f);
}

void TFrmGLMTiltStrikes::sButton1Click() {
    TZRK4Settings &s = Settings;
    core::SetSetting(s.lightningRendering3DAdditive, true);
    core::SetSetting(s.lightningRendering3DUnderneath, true);
    core::SetSetting(s.lightningRendering3DScaleAlpha, true);
    core::SetSetting(s.lightningRendering3DAnimate, true);
    core::SetSetting(s.lightningRendering3DWidth, 5.0f);
    core::SetSetting(s.lightningRendering3DHeight, 70.0f);
    core::SetSetting(s.lightningRendering3DSpeed, 4.0f);
    core::SetSetting(s.lightningRendering3DRepeat, 1.5f);
    FormShow();
}

TFrmGLMTiltStrikes *FrmGLMTiltStrikes() {
    if (!gWindow)
        gWindow = new TFrmGLMTiltStrikes;
    return gWindow;
}

TFrmGLMTiltStrikes *FrmGLMTiltStrikesIfCreated() {
    return gWindow;
}
