#include "shell/ptype_control.h"

#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "shell/palette_selector.h"

#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

std::atomic<bool> PrecipTypingShadersRequested{false};
std::atomic<bool> PrecipTypePalettesResetRequested{false};

void ServicePrecipTypingRequests() {
    if (PrecipTypingShadersRequested.exchange(false)) {
        // The radar's typing variants follow the same settings as the raster layers'.
        if (dx11::Hooks.CreateRasterShaders)
            dx11::Hooks.CreateRasterShaders();
        if (dx11::Hooks.LoadNEXRADShaders)
            dx11::Hooks.LoadNEXRADShaders();
    }
    if (PrecipTypePalettesResetRequested.exchange(false))
        for (TDirect3DManagedTexture &t : PrecipTypePaletteTextures)
            t.Free();
}

namespace {

struct TPaletteButton {
    int channel;
    const char *caption;
};
constexpr TPaletteButton kOtherLayers[] = {
    {16, "Rain palette..."}, {17, "Snow palette..."}, {18, "Freezing R. palette..."}, {33, "Sleet palette..."}};
constexpr TPaletteButton kLevel2[] = {
    {35, "Rain palette..."}, {36, "Snow palette..."}, {37, "Freezing R. palette..."}, {38, "Sleet palette..."}};

QWidget *PalettePage(QWidget *parent, const TPaletteButton (&buttons)[4]) {
    auto *page = new QWidget(parent);
    auto *grid = new QGridLayout(page);
    for (int i = 0; i < 4; ++i) {
        auto *b = new QPushButton(buttons[i].caption, page);
        b->setObjectName(QString("PaletteButton%1").arg(buttons[i].channel));
        b->setProperty("tag", buttons[i].channel);
        grid->addWidget(b, i / 2, i % 2);
        QObject::connect(b, &QPushButton::clicked, b, [channel = buttons[i].channel] {
            const QPoint at = QCursor::pos();
            ShowPaletteSelector(at.x(), at.y(), channel);
        });
    }
    return page;
}

} // namespace

TFrmPrecipTypingControl::TFrmPrecipTypingControl(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmPrecipTypingControl");
    setWindowTitle("Precipitation Typing Control");
    setMinimumWidth(380); // both page tabs in view
    auto *layout = new QVBoxLayout(this);
    group_ = new QGroupBox("Probability Rendering", this);
    group_->setObjectName("sGroupBox1");
    group_->setCheckable(true);
    auto *g = new QGridLayout(group_);
    g->addWidget(new QLabel("Gradient width\n(1-25):", group_), 0, 0);
    gradient_ = new QSpinBox(group_);
    gradient_->setObjectName("GradientWidth");
    gradient_->setRange(1, 25);
    g->addWidget(gradient_, 0, 1);
    layout->addWidget(group_);
    auto check = [&](const char *name, const char *caption) {
        auto *c = new QCheckBox(caption, this);
        c->setObjectName(name);
        layout->addWidget(c);
        return c;
    };
    sleet_ = check("sCheckBox4", "Show Sleet/Ice pellets typing");
    hideFR_ = check("sCheckBox2", "Hide freezing rain legend");
    hideSleet_ = check("sCheckBox3", "Hide sleet legend");
    hideSnow_ = check("sCheckBox5", "Hide snow legend");
    auto *pages = new QTabWidget(this);
    pages->addTab(PalettePage(pages, kOtherLayers), "All other PType layers");
    pages->addTab(PalettePage(pages, kLevel2), "NEXRAD Level 2");
    layout->addWidget(pages);

    connect(group_, &QGroupBox::toggled, this, [this] { StoreProbabilityRendering(); });
    connect(gradient_, &QSpinBox::valueChanged, this, [this] { StoreProbabilityRendering(); });
    for (QCheckBox *c : {hideFR_, hideSleet_, hideSnow_})
        connect(c, &QCheckBox::toggled, this, [this] {
            if (!filling_)
                StoreLegends();
        });
    connect(sleet_, &QCheckBox::toggled, this, [this] {
        if (!filling_)
            StoreSleet();
    });
}

QPushButton *TFrmPrecipTypingControl::PaletteButton(int channel) const {
    return findChild<QPushButton *>(QString("PaletteButton%1").arg(channel));
}

void TFrmPrecipTypingControl::showEvent(QShowEvent *event) {
    const TZRK4Settings &s = Settings;
    // Setting the group stores the spin as it stands, and setting the spin stores the group: both
    // stored values are taken first, so the second control still gets its own.
    const bool probability = s.generalPrecipTypingProbabilityRendering;
    const int gradient = s.generalPrecipTypingRainSnowLineGradientWidth;
    filling_ = true;
    group_->setChecked(probability);
    gradient_->setValue(gradient);
    hideFR_->setChecked(s.generalPrecipTypingHideFRLegend);
    hideSleet_->setChecked(s.generalPrecipTypingHideSleetLegend);
    hideSnow_->setChecked(s.generalPrecipTypingHideSnowLegend);
    sleet_->setChecked(s.generalPrecipTypingSleetEnabled);
    filling_ = false;
    QWidget::showEvent(event);
}

// The probability option and the gradient width are compiled into the typing shaders.
void TFrmPrecipTypingControl::StoreProbabilityRendering() {
    TZRK4Settings &s = Settings;
    s.generalPrecipTypingProbabilityRendering = group_->isChecked();
    s.generalPrecipTypingRainSnowLineGradientWidth = static_cast<uint8_t>(gradient_->value());
    core::WriteSettingKey(&s.generalPrecipTypingProbabilityRendering, false);
    core::WriteSettingKey(&s.generalPrecipTypingRainSnowLineGradientWidth, false);
    FlushSettingsINI();
    PrecipTypingShadersRequested = true;
}

void TFrmPrecipTypingControl::StoreLegends() {
    TZRK4Settings &s = Settings;
    s.generalPrecipTypingHideFRLegend = hideFR_->isChecked();
    s.generalPrecipTypingHideSleetLegend = hideSleet_->isChecked();
    s.generalPrecipTypingHideSnowLegend = hideSnow_->isChecked();
    core::WriteSettingKey(&s.generalPrecipTypingHideFRLegend, false);
    core::WriteSettingKey(&s.generalPrecipTypingHideSleetLegend, false);
    core::WriteSettingKey(&s.generalPrecipTypingHideSnowLegend, false);
    FlushSettingsINI();
    LegendRebuildRequested = true;
}

void TFrmPrecipTypingControl::StoreSleet() {
    core::SetSetting(Settings.generalPrecipTypingSleetEnabled, sleet_->isChecked());
    LegendRebuildRequested = true;
    PrecipTypingShadersRequested = true;
}

TFrmPrecipTypingControl *FrmPrecipTypingControl() {
    static TFrmPrecipTypingControl *window = new TFrmPrecipTypingControl;
    return window;
}

void ShowPrecipTypingControl() {
    TFrmPrecipTypingControl *w = FrmPrecipTypingControl();
    if (!w->isVisible())
        w->move(QCursor::pos() - QPoint(30, 30));
    w->show();
    w->raise();
}
