#include "imagery/glm_control.h"

#include "core/settings.h"
#include "imagery/glm_3d_control.h"
#include "imagery/glm_products.h"
#include "imagery/goes_windows.h"
#include "render/render.h"
#include "render/render_dx11.h"

#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

namespace {

TFrmGLMControl *gWindow = nullptr;

// The age palette's channel in the palette picker and the lightning's transparency layer.
constexpr int kPaletteChannel = 34;
constexpr int kAlphaLayer = 13;

const char *const kDashes =
    "Strike data last updated: -\nTime of newest strike: -\nCurrent real-time data feed delay: -";

template <class T> T *Named(T *control, const char *name) {
    control->setObjectName(name);
    return control;
}

QSpinBox *Spin(QWidget *parent, const char *name, int lo, int hi, int value) {
    auto *spin = Named(new QSpinBox(parent), name);
    spin->setRange(lo, hi);
    spin->setValue(value);
    return spin;
}

std::string DisplayTime(double time) {
    std::string text;
    FormatDisplayTime(false, nullptr, text, time);
    return text;
}

} // namespace

QString GLMEnergyFilterText() {
    const TZRK4Settings &s = Settings;
    if (!s.lightningRenderingMinEnergyFilter)
        return {};
    const uint32_t least = static_cast<uint32_t>(std::max(0, int(s.lightningRenderingEnergyFilterValue.load())));
    size_t total = 0, hidden = 0;
    {
        std::shared_lock lock(GLMDataLock);
        if (GLMDataFiles)
            for (size_t f = 0; f < GLMDataFiles->Count(); ++f) {
                const TGLMDataFile &file = *GLMDataFiles->Get(f);
                for (uint32_t i = 0; i < file.RecordCount(); ++i) {
                    ++total;
                    hidden += file.Record(i).energy < least;
                }
            }
    }
    return QString("The energy filter hides %1 of %2 loaded flashes").arg(hidden).arg(total);
}

QString GLMFeedStatusText(double lastUpdate, double newestFlash) {
    if (!(lastUpdate > 0))
        return {};
    const bool flashes = newestFlash > 0;
    const std::string newest = flashes ? DisplayTime(newestFlash) : "-";
    char delay[64] = "-";
    if (flashes)
        std::snprintf(delay, sizeof delay, "%.1f seconds", (lastUpdate - newestFlash) * 86400.0);
    return QString::fromStdString("Strike data last updated: " + DisplayTime(lastUpdate) + "\n" +
                                  "Time of newest strike: " + newest + "\n" +
                                  "Current real-time data feed delay: " + delay);
}

TFrmGLMControl::TFrmGLMControl(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmGLMControl");
    setWindowTitle("GLM Display Settings");
    auto *grid = new QGridLayout(this);
    grid->setSpacing(4);
    int row = 0;
    grid->addWidget(new QLabel("Strike Rendering:", this), row, 0);
    sRadioButton1 = Named(new QRadioButton("Glow", this), "sRadioButton1");
    sRadioButton2 = Named(new QRadioButton("Icon", this), "sRadioButton2");
    sRadioButton2->setChecked(true);
    grid->addWidget(sRadioButton1, row, 1);
    grid->addWidget(sRadioButton2, row++, 2);
    grid->addWidget(new QLabel("Strike icon variety:", this), row, 0);
    sSpinEdit1 = Spin(this, "sSpinEdit1", 1, 9, 5);
    sImage1 = Named(new QLabel(this), "sImage1");
    sImage1->setFixedSize(40, 40);
    sImage1->setAlignment(Qt::AlignCenter);
    grid->addWidget(sSpinEdit1, row, 1);
    grid->addWidget(sImage1, row++, 2);
    grid->addWidget(new QLabel("Display strikes within X \nminutes of map time:", this), row, 0);
    sSpinEdit2 = Spin(this, "sSpinEdit2", 1, 25, 5);
    grid->addWidget(sSpinEdit2, row++, 1);
    grid->addWidget(new QLabel("Icon size:", this), row, 0);
    sTrackBar1 = Named(new QSlider(Qt::Horizontal, this), "sTrackBar1");
    sTrackBar1->setRange(2, 300);
    sTrackBar1->setTickInterval(10);
    sTrackBar1->setTickPosition(QSlider::TicksBelow);
    sTrackBar1->setValue(5);
    grid->addWidget(sTrackBar1, row++, 1, 1, 2);
    grid->addWidget(new QLabel("Scale by", this), row, 0);
    sCheckBox4 = Named(new QCheckBox("Palette alpha", this), "sCheckBox4");
    sCheckBox9 = Named(new QCheckBox("Energy", this), "sCheckBox9");
    grid->addWidget(sCheckBox4, row, 1);
    grid->addWidget(sCheckBox9, row++, 2);
    sCheckBox2 = Named(new QCheckBox("Pulsate", this), "sCheckBox2");
    sCheckBox3 = Named(new QCheckBox("New strike flash effect", this), "sCheckBox3");
    grid->addWidget(sCheckBox2, row, 0);
    grid->addWidget(sCheckBox3, row++, 1, 1, 2);
    sCheckBox5 = Named(new QCheckBox("Strike rollover info", this), "sCheckBox5");
    sCheckBox7 = Named(new QCheckBox("Icon additive blend", this), "sCheckBox7");
    grid->addWidget(sCheckBox5, row, 0);
    grid->addWidget(sCheckBox7, row++, 1, 1, 2);
    sCheckBox6 = Named(new QCheckBox("Minimum flash \nenergy filter:", this), "sCheckBox6");
    sSpinEdit4 = Spin(this, "sSpinEdit4", 1, 3000, 1000);
    grid->addWidget(sCheckBox6, row, 0);
    grid->addWidget(sSpinEdit4, row++, 1);
    filteredLabel = Named(new QLabel(this), "filteredLabel");
    grid->addWidget(filteredLabel, row++, 0, 1, 3);
    sCheckBox1 = Named(new QCheckBox("Display flash count info box", this), "sCheckBox1");
    sCheckBox1->setToolTip("Displays live counter of all visible (inside current camera view) lightning strikes.");
    sCheckBox8 = Named(new QCheckBox("3D Tilt Strikes", this), "sCheckBox8");
    sCheckBox8->setChecked(true);
    grid->addWidget(sCheckBox1, row, 0);
    grid->addWidget(sCheckBox8, row++, 1, 1, 2);
    auto *buttons = new QHBoxLayout;
    sSpeedButton1 = Named(new QPushButton("Flash Icon\nAge Palette", this), "sSpeedButton1");
    sSpeedButton2 = Named(new QPushButton("Flash\nAlpha", this), "sSpeedButton2");
    sSpeedButton3 = Named(new QPushButton("3D Strike\nLine Settings", this), "sSpeedButton3");
    buttons->addWidget(sSpeedButton1);
    buttons->addWidget(sSpeedButton2);
    buttons->addWidget(sSpeedButton3);
    grid->addLayout(buttons, row++, 0, 1, 3);
    sLabel6 = Named(new QLabel(kDashes, this), "sLabel6");
    grid->addWidget(sLabel6, row++, 0, 1, 3);
    auto *note = new QLabel(
        "Note: In Icon mode, do not exceed minutes after\nwhich color pallete alpha goes to zero (transparent).", this);
    grid->addWidget(note, row++, 0, 1, 3);
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(10);

    for (QCheckBox *b :
         {sCheckBox1, sCheckBox2, sCheckBox3, sCheckBox4, sCheckBox5, sCheckBox6, sCheckBox7, sCheckBox8, sCheckBox9})
        connect(b, &QCheckBox::toggled, this, [this] { sCheckBox1Click(); });
    for (QRadioButton *b : {sRadioButton1, sRadioButton2})
        connect(b, &QRadioButton::toggled, this, [this] { sCheckBox1Click(); });
    connect(sSpinEdit1, &QSpinBox::valueChanged, this, [this] { sSpinEdit1Change(); });
    connect(sSpinEdit2, &QSpinBox::valueChanged, this, [this] { sSpinEdit2Change(); });
    connect(sSpinEdit4, &QSpinBox::valueChanged, this, [this] { sSpinEdit2Change(); });
    connect(sTrackBar1, &QSlider::valueChanged, this, [this] { sTrackBar1Change(); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { sSpeedButton1Click(); });
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
    connect(sSpeedButton3, &QPushButton::clicked, this, [this] { sSpeedButton3Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TFrmGLMControl::~TFrmGLMControl() {
    if (gWindow == this)
        gWindow = nullptr;
}

void TFrmGLMControl::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    FormShow();
}

void TFrmGLMControl::FormShow() {
    const TZRK4Settings &s = Settings;
    filling_ = true;
    sRadioButton1->setChecked(s.lightningRenderingGlow);
    sRadioButton2->setChecked(!s.lightningRenderingGlow);
    sCheckBox8->setChecked(s.lightningRendering3D);
    sCheckBox7->setChecked(s.lightningIconAdditive);
    sCheckBox4->setChecked(s.lightningRenderingScaleByAlpha);
    sCheckBox9->setChecked(s.lightningRenderingScaleByEnergy);
    sCheckBox1->setChecked(s.lightningRenderingFlashCountBox);
    sCheckBox6->setChecked(s.lightningRenderingMinEnergyFilter);
    sCheckBox2->setChecked(s.lightningRenderingTwinkle);
    sCheckBox5->setChecked(s.lightningRenderingRollover);
    sCheckBox3->setChecked(s.lightningRenderingFlashEffect);
    sSpinEdit1->setValue(s.lightningRenderingIconIdx);
    sSpinEdit2->setValue(static_cast<int>(std::nearbyint(s.lightningRenderingMinutes.load())));
    sSpinEdit4->setValue(s.lightningRenderingEnergyFilterValue);
    sTrackBar1->setValue(static_cast<int>(std::nearbyint(s.lightningRenderingBoltSize * 100.0)));
    LoadPreview();
    filling_ = false;
    Timer1Timer();
}

void TFrmGLMControl::LoadPreview() {
    const std::string path = dx11::ResolveShaderPath("Art/GLMIcons/GLM" + std::to_string(sSpinEdit1->value()) + ".png");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return;
    const QPixmap icon(QString::fromStdString(path));
    if (!icon.isNull())
        sImage1->setPixmap(icon.scaled(sImage1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TFrmGLMControl::sCheckBox1Click() {
    if (filling_)
        return;
    TZRK4Settings &s = Settings;
    core::SetSetting(s.lightningRendering3D, sCheckBox8->isChecked());
    core::SetSetting(s.lightningIconAdditive, sCheckBox7->isChecked());
    core::SetSetting(s.lightningRenderingGlow, sRadioButton1->isChecked());
    core::SetSetting(s.lightningRenderingScaleByAlpha, sCheckBox4->isChecked());
    core::SetSetting(s.lightningRenderingScaleByEnergy, sCheckBox9->isChecked());
    core::SetSetting(s.lightningRenderingFlashCountBox, sCheckBox1->isChecked());
    core::SetSetting(s.lightningRenderingMinEnergyFilter, sCheckBox6->isChecked());
    core::SetSetting(s.lightningRenderingTwinkle, sCheckBox2->isChecked());
    core::SetSetting(s.lightningRenderingRollover, sCheckBox5->isChecked());
    core::SetSetting(s.lightningRenderingFlashEffect, sCheckBox3->isChecked());
    UpdateFilteredCount();
}

void TFrmGLMControl::sSpinEdit1Change() {
    if (filling_)
        return;
    lightning::FreeGLMIconTexture();
    core::SetSetting(Settings.lightningRenderingIconIdx, sSpinEdit1->value());
    LoadPreview();
}

void TFrmGLMControl::sSpinEdit2Change() {
    if (filling_)
        return;
    core::SetSetting(Settings.lightningRenderingEnergyFilterValue, sSpinEdit4->value());
    core::SetSetting(Settings.lightningRenderingMinutes, static_cast<float>(sSpinEdit2->value()));
    UpdateFilteredCount();
}

void TFrmGLMControl::sTrackBar1Change() {
    if (filling_)
        return;
    core::SetSetting(Settings.lightningRenderingBoltSize, sTrackBar1->value() / 100.0f);
}

void TFrmGLMControl::sSpeedButton1Click() {
    if (imagery::WindowHooks.ShowPaletteSelector)
        imagery::WindowHooks.ShowPaletteSelector(kPaletteChannel, QCursor::pos());
}

void TFrmGLMControl::sSpeedButton2Click() {
    if (imagery::WindowHooks.ShowAlphaSelector)
        imagery::WindowHooks.ShowAlphaSelector(kAlphaLayer, QCursor::pos());
}

void TFrmGLMControl::sSpeedButton3Click() {
    TFrmGLMTiltStrikes *tilt = FrmGLMTiltStrikes();
    tilt->show();
    tilt->raise();
}

void TFrmGLMControl::UpdateFilteredCount() {
    const QString text = GLMEnergyFilterText();
    filteredLabel->setText(text);
    filteredLabel->setVisible(!text.isEmpty());
}

void TFrmGLMControl::Timer1Timer() {
    Timer1->stop();
    UpdateFilteredCount();
    const QString text = GLMFeedStatusText(GLMLastUpdateTime.load(), GLMNewestFlashTime.load());
    if (text.isEmpty())
        return;
    sLabel6->setText(text);
    sLabel6->repaint();
}

TFrmGLMControl *FrmGLMControl() {
    if (!gWindow) {
        gWindow = new TFrmGLMControl;
        // A finished load starts the one-shot status refresh (through the UI-thread dispatcher).
        lightning::LoaderHooks.LoadFinished = [] {
            if (gWindow)
                gWindow->Timer1->start();
        };
    }
    return gWindow;
}

TFrmGLMControl *FrmGLMControlIfCreated() {
    return gWindow;
}
