// "Radar site label appearance/settings": the colours, scaling, transparency, mouse-proximity
// effects, new-site behaviour and online/offline monitoring of the radar site labels on the map.
// Every change writes the whole "RadarSiteLabels" section of the configuration file; showing the
// form writes nothing. The trackbar previews the scale while it moves and writes it when released.
#pragma once

#include "core/globals_geo.h"

#include <QWidget>

#include <cstdint>

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace radar_display {

class TFrmRadarSiteLabels : public QWidget {
public:
    explicit TFrmRadarSiteLabels(QWidget *parent = nullptr);

    QGroupBox *sGroupBox1, *sGroupBox2, *sGroupBox3, *sGroupBox4;
    QPushButton *sColorSelect1, *sColorSelect2, *sColorSelect3;
    QSpinBox *sSpinEdit1;
    QSlider *sTrackBar1;
    QLabel *sLabel5;
    QDoubleSpinBox *sDecimalSpinEdit1, *sDecimalSpinEdit2;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox4, *sCheckBox5, *sCheckBox6, *sCheckBox7, *sCheckBox8;

    void FormShow();
    void sGroupBox1CheckBoxChanged();
    void sTrackBar1Change();
    void sLabel5Click();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SetColour(QPushButton *button, const TRGBTriple &rgb);
    TRGBTriple ColourOf(const QPushButton *button) const;
    bool updating_ = false;
    bool previewOnly_ = false;
};

// The form, created on first use (nil before).
extern TFrmRadarSiteLabels *FrmRadarSiteLabels;
void ShowRadarSiteLabelSettings();

// The colour a site's label is drawn in: offline sites (with monitoring on and a status table read)
// before the selected site, the selected site before the others.
TRGBTriple RadarSiteLabelColor(int siteIdx, int selectedIdx, int64_t nowUnixSeconds);

} // namespace radar_display
