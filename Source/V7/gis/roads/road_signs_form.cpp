/*
 * Builds a settings window for three kinds of road sign and moves values between its controls and
 * the global Configuration. One table of member pointers and key names lets the same loops serve
 * the three kinds, so an index means the same kind in the table and in the control arrays. Showing
 * the window copies the settings into the controls with the change handler muted. A later change
 * of any control copies all of them back and writes the keys to the configuration file.
 */
#include "gis/roads/road_signs_form.h"

#include "core/settings.h"
#include "platform/os/mem_ini_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The three sign kinds: interstate, US route, state route.
struct TSignKindSettings {
    const char *caption;
    // Pointers to members rather than to values: the table stays constant and is applied to an
    // object, as in c.*Kinds[k].on.
    core::TShared<bool> TZRK4ConfigurationSettings::*on;
    core::TShared<float> TZRK4ConfigurationSettings::*alpha;
    core::TShared<uint8_t> TZRK4ConfigurationSettings::*density;
    const char *onKey, *alphaKey, *densityKey;
};
const TSignKindSettings Kinds[3] = {
    {"Interstate Labels", &TZRK4ConfigurationSettings::geoInterstateLabels,
     &TZRK4ConfigurationSettings::geoInterstateLabelsAlpha, &TZRK4ConfigurationSettings::geoInterstateLabelsDensity,
     "RoadsInterstateLabelsOn", "RoadsInterstateLabelsAlpha", "RoadsInterstateLabelsDensity"},
    {"US Highway Labels", &TZRK4ConfigurationSettings::geoUSRouteLabels,
     &TZRK4ConfigurationSettings::geoUSRouteLabelsAlpha, &TZRK4ConfigurationSettings::geoUSRouteLabelsDensity,
     "RoadsUSRouteLabelsOn", "RoadsUSRouteLabelsAlpha", "RoadsUSRouteLabelsDensity"},
    {"State Route Labels", &TZRK4ConfigurationSettings::geoStateRouteLabels,
     &TZRK4ConfigurationSettings::geoStateRouteLabelsAlpha, &TZRK4ConfigurationSettings::geoStateRouteLabelsDensity,
     "RoadsStateRouteLabelsOn", "RoadsStateRouteLabelsAlpha", "RoadsStateRouteLabelsDensity"},
};

// Room a title bar takes beside its text: the window icon and the three buttons, with spacing.
constexpr int TitleBarButtonsWidth = 160;

} // namespace

TFrmRoadSigns::TFrmRoadSigns(QWidget *parent) : QWidget(parent) {
    setWindowTitle("Road Sign Labels");
    auto *layout = new QVBoxLayout(this);
    flash_ = new QCheckBox("Flash-on effect", this);
    layout->addWidget(flash_);
    connect(flash_, &QCheckBox::toggled, this, [this] { sCheckBox1Click(); });
    for (size_t k = 0; k < 3; ++k) {
        auto *form = new QFormLayout;
        labels_[k] = new QCheckBox(Kinds[k].caption, this);
        alphas_[k] = new QSlider(Qt::Horizontal, this);
        // The slider counts in 255ths while the setting is a fraction: position 128 is stored as
        // 128 / 255, about 0.502.
        alphas_[k]->setRange(0, 255);
        alphas_[k]->setSingleStep(1);
        densities_[k] = new QComboBox(this);
        // The index of an entry is the density value that is stored, so reordering these texts
        // would change the meaning of saved settings.
        densities_[k]->addItems({"Light", "Normal", "Heavy"});
        form->addRow(labels_[k]);
        form->addRow("Opacity", alphas_[k]);
        form->addRow("Density", densities_[k]);
        layout->addLayout(form);
        connect(labels_[k], &QCheckBox::toggled, this, [this] { sCheckBox1Click(); });
        connect(alphas_[k], &QSlider::valueChanged, this, [this] { sCheckBox1Click(); });
        connect(densities_[k], &QComboBox::currentIndexChanged, this, [this] { sCheckBox1Click(); });
    }
    // Wide enough for its title beside the title bar's buttons.
    setMinimumWidth(
        std::max(sizeHint().width(), fontMetrics().horizontalAdvance(windowTitle()) + TitleBarButtonsWidth));
}

void TFrmRoadSigns::showEvent(QShowEvent *event) {
    FormShow();
    QWidget::showEvent(event);
}

void TFrmRoadSigns::FormShow() {
    // The setters below emit their change signals at once. Without this flag the first control to
    // change would make sCheckBox1Click store the old state of the controls not yet set.
    updating_ = true;
    const auto &c = Configuration;
    flash_->setChecked(c.geoInterstateLabelsEffect.load());
    for (size_t k = 0; k < 3; ++k) {
        labels_[k]->setChecked((c.*Kinds[k].on).load());
        // Rounded, not truncated: a stored 100 / 255 may come back as slightly less than 100 and
        // would then show as 99.
        alphas_[k]->setValue(static_cast<int>(std::lround((c.*Kinds[k].alpha).load() * 255)));
        // A stored density above 2 shows as "Heavy"; passed on as it is, it would leave the box
        // without a selection.
        densities_[k]->setCurrentIndex(std::min<int>((c.*Kinds[k].density).load(), 2));
    }
    updating_ = false;
}

void TFrmRoadSigns::sCheckBox1Click() {
    if (updating_)
        return;
    auto &c = Configuration;
    c.geoInterstateLabelsEffect = flash_->isChecked();
    for (size_t k = 0; k < 3; ++k) {
        c.*Kinds[k].on = labels_[k]->isChecked();
        c.*Kinds[k].alpha = static_cast<float>(alphas_[k]->value()) / 255.0f;
        // A box without a selection has index -1, which the cast alone would turn into 255; it is
        // stored as 0.
        c.*Kinds[k].density = static_cast<uint8_t>(std::max(densities_[k]->currentIndex(), 0));
    }
    // Without a configuration file the settings above have still changed in memory.
    if (!ConfigurationINI)
        return;
    TMemIniFile &ini = *ConfigurationINI;
    const char *section = "GISLayers";
    for (size_t k = 0; k < 3; ++k)
        ini.WriteBool(section, Kinds[k].onKey, (c.*Kinds[k].on).load());
    ini.WriteBool(section, "RoadsInterstateLabelsFlashOnEffect", c.geoInterstateLabelsEffect.load());
    for (size_t k = 0; k < 3; ++k)
        ini.WriteSingle(section, Kinds[k].alphaKey, (c.*Kinds[k].alpha).load());
    for (size_t k = 0; k < 3; ++k)
        ini.WriteInteger(section, Kinds[k].densityKey, (c.*Kinds[k].density).load());
    ini.UpdateFile();
}
