#include "shell/alpha_selector.h"

#include "core/settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A transparency channel: a byte setting holding the slider position, or the lightning layer's
// float holding position / 255. Channels without a setting (4, 6, unused numbers) change nothing.
struct TAlphaChannel {
    TShared<uint8_t> *byteField = nullptr;
    TShared<float> *floatField = nullptr;
};

TAlphaChannel AlphaChannel(int channel) {
    TZRK4Settings &s = Settings;
    switch (channel) {
    case 0:
        return {&s.nrAlpha};
    case 1:
        return {&s.goesAlpha};
    case 2:
        return {&s.saWindAlpha};
    case 3:
        return {&s.saFillAlpha};
    case 5:
        return {&s.nexradDataAlpha};
    case 7:
        return {&s.modelFillAlpha};
    case 8:
        return {&s.mesoanalysisFillAlpha};
    case 9:
        return {&s.ndfdAlpha};
    case 10:
        return {&s.misc2mtDiffAlpha};
    // Written to "WinterAccumulations"/"Alpha", where the winter layer reads it back.
    case 11:
        return {&s.wpcWinterAlpha};
    case 12:
        return {&s.mrmsFillAlpha};
    case 13:
        return {nullptr, &s.lightningRenderingAlpha};
    case 14:
        return {&s.customRadarDataAlpha};
    case 15:
        return {&s.goesExtendedAlpha};
    case 16:
        return {&s.goesManualAlpha};
    default:
        return {};
    }
}

QString AlphaText(int position) {
    return "Alpha: " + QString::number(std::lround(position / 255.0 * 100.0)) + "%";
}

} // namespace

TFrmAlphaSelector::TFrmAlphaSelector(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmAlphaSelector");
    auto *layout = new QVBoxLayout(this);
    label_ = new QLabel("Alpha: 100%", this);
    label_->setObjectName("AlphaLabel");
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("alphaSlider");
    slider_->setRange(0, 255);
    slider_->setValue(255);
    slider_->setMinimumWidth(160);
    auto *done = new QPushButton("Done", this);
    done->setObjectName("sSpeedButton1");
    auto *row = new QHBoxLayout;
    row->addWidget(label_);
    row->addStretch(1);
    row->addWidget(done);
    layout->addWidget(slider_);
    layout->addLayout(row);
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        alphaSliderChange(v);
        // A click on the track or a key moves the slider in one step: that move ends at once.
        if (!selecting_ && !slider_->isSliderDown())
            alphaSliderUserChanged();
    });
    connect(slider_, &QSlider::sliderReleased, this, [this] { alphaSliderUserChanged(); });
    connect(done, &QPushButton::clicked, this, [this] { Done(); });
}

void TFrmAlphaSelector::SelectAlpha(int objectIdx) {
    // Switching ends the previous channel where it stood: its value stays as last stored.
    channel_ = objectIdx;
    const TAlphaChannel c = AlphaChannel(channel_);
    int position = slider_->value();
    if (c.byteField)
        position = c.byteField->load();
    else if (c.floatField)
        position = static_cast<int>(std::lround(c.floatField->load() * 255.0f));
    selecting_ = true;
    slider_->setValue(std::clamp(position, 0, 255));
    selecting_ = false;
    // The stored value is written back even when the slider did not move.
    alphaSliderChange(slider_->value());
    show();
    raise();
}

void TFrmAlphaSelector::Done() {
    channel_ = -1;
    close();
}

void TFrmAlphaSelector::alphaSliderChange(int position) {
    const TAlphaChannel c = AlphaChannel(channel_);
    if (c.byteField) {
        *c.byteField = static_cast<uint8_t>(position);
        core::WriteSettingKey(c.byteField, false);
    } else if (c.floatField) {
        *c.floatField = static_cast<float>(position) / 255.0f;
        core::WriteSettingKey(c.floatField, false);
    }
    label_->setText(AlphaText(position));
}

void TFrmAlphaSelector::alphaSliderUserChanged() {
    FlushSettingsINI();
}

TFrmAlphaSelector *FrmAlphaSelector() {
    static TFrmAlphaSelector *window = new TFrmAlphaSelector;
    return window;
}

void ShowAlphaSelector(int Left, int Top, int Channel) {
    TFrmAlphaSelector *w = FrmAlphaSelector();
    w->move(Left, Top);
    w->SelectAlpha(Channel);
}
