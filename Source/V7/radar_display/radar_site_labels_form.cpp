#include "radar_display/radar_site_labels_form.h"
#include "radar_display/update_guard.h"

#include "radar/nexrad_engine.h"

#include "core/settings.h"
#include "platform/ui/window_placement.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace radar_display {

TFrmRadarSiteLabels *FrmRadarSiteLabels = nullptr;

namespace {

const char *const kPointOnlyHint = "Declutters map by omitting rendering of 4-letter radar site IDs of surrounding "
                                   "unselected sites; draw point icons of surrounding sites only (site IDs visible "
                                   "only on rollover/hover).";

} // namespace

TRGBTriple RadarSiteLabelColor(int siteIdx, int selectedIdx, int64_t nowUnixSeconds) {
    const TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
    if (nexrad_engine::IsSiteOffline(siteIdx, nowUnixSeconds))
        return rs.OfflineSiteColor;
    return siteIdx == selectedIdx ? rs.CurrentSiteColor : rs.SitesColor;
}

TFrmRadarSiteLabels::TFrmRadarSiteLabels(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Radar site label appearance/settings");
    auto *v = new QVBoxLayout(this);
    auto colourButton = [this] {
        auto *b = new QPushButton(this);
        b->setFixedSize(48, 20);
        connect(b, &QPushButton::clicked, this, [this, b] {
            const QColor c = platform::ui::ChooseColor(b->palette().color(QPalette::Button), this);
            if (!c.isValid())
                return;
            SetColour(b, TRGBTriple{uint8_t(c.blue()), uint8_t(c.green()), uint8_t(c.red())});
            sGroupBox1CheckBoxChanged();
        });
        return b;
    };
    auto check = [this](const char *text, QWidget *parent, const char *hint = "") {
        auto *c = new QCheckBox(text, parent);
        c->setToolTip(hint);
        connect(c, &QCheckBox::toggled, this, [this] { sGroupBox1CheckBoxChanged(); });
        return c;
    };

    sGroupBox2 = new QGroupBox("Site label colors", this);
    auto *colours = new QGridLayout(sGroupBox2);
    sColorSelect3 = colourButton();
    sColorSelect2 = colourButton();
    colours->addWidget(new QLabel("Other sites:", sGroupBox2), 0, 0);
    colours->addWidget(sColorSelect3, 0, 1);
    colours->addWidget(new QLabel("Current site:", sGroupBox2), 1, 0);
    colours->addWidget(sColorSelect2, 1, 1);
    v->addWidget(sGroupBox2);

    sGroupBox1 = new QGroupBox("Monitor/show site status", this);
    sGroupBox1->setCheckable(true);
    sGroupBox1->setChecked(true);
    sGroupBox1->setToolTip(
        "Uses proprietary web service to display current online/offline status of built-in NEXRAD/TDWR sites. Status "
        "determined from high-stability AWS S3/NOAA Open Data Level 2 radar archive data source (does not consider "
        "data status from other sources regardless of current Level 2 source settings, nor downstream Level 3 product "
        "status). ");
    connect(sGroupBox1, &QGroupBox::toggled, this, [this] { sGroupBox1CheckBoxChanged(); });
    auto *status = new QGridLayout(sGroupBox1);
    sColorSelect1 = colourButton();
    sSpinEdit1 = new QSpinBox(sGroupBox1);
    sSpinEdit1->setRange(10, 1440);
    connect(sSpinEdit1, &QSpinBox::valueChanged, this, [this] { sGroupBox1CheckBoxChanged(); });
    auto *ageLabel = new QLabel("Max newest\nvolume age (mins):", sGroupBox1);
    ageLabel->setToolTip("Maximum age of newest completed volume base timestamp before site is considered offline");
    status->addWidget(new QLabel("Offline label color:", sGroupBox1), 0, 0);
    status->addWidget(sColorSelect1, 0, 1);
    status->addWidget(ageLabel, 1, 0);
    status->addWidget(sSpinEdit1, 1, 1);
    v->addWidget(sGroupBox1);

    sLabel5 = new QLabel("Overall site label scaling:", this);
    sLabel5->installEventFilter(this);
    sTrackBar1 = new QSlider(Qt::Horizontal, this);
    sTrackBar1->setRange(50, 150);
    connect(sTrackBar1, &QSlider::valueChanged, this, [this] { sTrackBar1Change(); });
    connect(sTrackBar1, &QSlider::sliderReleased, this, [this] { sGroupBox1CheckBoxChanged(); });
    v->addWidget(sLabel5);
    v->addWidget(sTrackBar1);
    v->addWidget(new QLabel("Radar site label alpha / fade-out alpha:", this));
    auto *alphas = new QHBoxLayout;
    for (QDoubleSpinBox **box : {&sDecimalSpinEdit1, &sDecimalSpinEdit2}) {
        *box = new QDoubleSpinBox(this);
        (*box)->setRange(0.05, 1.0);
        (*box)->setSingleStep(0.1);
        connect(*box, &QDoubleSpinBox::valueChanged, this, [this] { sGroupBox1CheckBoxChanged(); });
        alphas->addWidget(*box);
    }
    v->addLayout(alphas);

    sGroupBox3 = new QGroupBox("Mouse proximity effect", this);
    auto *proximity = new QGridLayout(sGroupBox3);
    sCheckBox1 = check("Scale", sGroupBox3);
    sCheckBox2 = check("Alpha", sGroupBox3);
    sCheckBox3 = check("Current site always visible", sGroupBox3,
                       "When checked, keeps current selected radar site label visible regardless of mouse "
                       "proximity/zoom level.");
    sCheckBox4 = check("Unselected sites point-only", sGroupBox3, kPointOnlyHint);
    proximity->addWidget(sCheckBox1, 0, 0);
    proximity->addWidget(sCheckBox2, 0, 1);
    proximity->addWidget(sCheckBox3, 1, 0, 1, 2);
    proximity->addWidget(sCheckBox4, 2, 0, 1, 2);
    v->addWidget(sGroupBox3);

    sGroupBox4 = new QGroupBox("New site selection", this);
    sGroupBox4->setToolTip("Controls map view/zoom behavior upon clicking a new radar site label to switch active "
                           "sites. Disable both options to leave camera/viewpoint still after new radar site "
                           "selection.");
    auto *selection = new QGridLayout(sGroupBox4);
    sCheckBox6 = check("Center map", sGroupBox4);
    sCheckBox5 = check("Zoom-to", sGroupBox4);
    sCheckBox7 = check("Current site click to recenter", sGroupBox4);
    selection->addWidget(sCheckBox6, 0, 0);
    selection->addWidget(sCheckBox5, 0, 1);
    selection->addWidget(sCheckBox7, 1, 0, 1, 2);
    v->addWidget(sGroupBox4);
    sCheckBox8 = check("Hide TDWR sites", this, kPointOnlyHint);
    v->addWidget(sCheckBox8);
}

void TFrmRadarSiteLabels::SetColour(QPushButton *button, const TRGBTriple &rgb) {
    button->setStyleSheet(QString("background: rgb(%1, %2, %3);").arg(rgb.Red).arg(rgb.Green).arg(rgb.Blue));
    QPalette p = button->palette();
    p.setColor(QPalette::Button, QColor(rgb.Red, rgb.Green, rgb.Blue));
    button->setPalette(p);
}

TRGBTriple TFrmRadarSiteLabels::ColourOf(const QPushButton *button) const {
    const QColor c = button->palette().color(QPalette::Button);
    return TRGBTriple{uint8_t(c.blue()), uint8_t(c.green()), uint8_t(c.red())};
}

void TFrmRadarSiteLabels::showEvent(QShowEvent *event) {
    FormShow();
    QWidget::showEvent(event);
}

bool TFrmRadarSiteLabels::eventFilter(QObject *watched, QEvent *event) {
    if (watched == sLabel5 && event->type() == QEvent::MouseButtonRelease)
        sLabel5Click();
    return QWidget::eventFilter(watched, event);
}

void TFrmRadarSiteLabels::FormShow() {
    TUpdateGuard guard(updating_);
    const TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
    SetColour(sColorSelect3, rs.SitesColor);
    SetColour(sColorSelect2, rs.CurrentSiteColor);
    SetColour(sColorSelect1, rs.OfflineSiteColor);
    sGroupBox1->setChecked(rs.ShowOfflineSites);
    sCheckBox1->setChecked(rs.MouseProximityScale);
    sCheckBox2->setChecked(rs.MouseProximityAlpha);
    sCheckBox3->setChecked(rs.CurrentShowAlways);
    sCheckBox4->setChecked(rs.UnselectedSitesPointOnly);
    sCheckBox5->setChecked(rs.NewSiteSelectionZoomTo);
    sCheckBox6->setChecked(rs.NewSiteSelectionCenter);
    sCheckBox7->setChecked(rs.CurrentClickRecenter);
    sCheckBox8->setChecked(rs.HideTDWRs);
    sTrackBar1->setValue(static_cast<int>(std::lround(rs.Scale.load() * 100)));
    sSpinEdit1->setValue(rs.OfflineSiteVolumeAgeMins);
    sDecimalSpinEdit1->setValue(rs.Alpha);
    sDecimalSpinEdit2->setValue(rs.FadeOutAlpha);
}

void TFrmRadarSiteLabels::sGroupBox1CheckBoxChanged() {
    if (updating_)
        return;
    TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
    rs.SitesColor = ColourOf(sColorSelect3);
    rs.CurrentSiteColor = ColourOf(sColorSelect2);
    rs.OfflineSiteColor = ColourOf(sColorSelect1);
    rs.Scale = static_cast<float>(sTrackBar1->value()) / 100.0f;
    rs.Alpha = static_cast<float>(sDecimalSpinEdit1->value());
    rs.FadeOutAlpha = static_cast<float>(sDecimalSpinEdit2->value());
    rs.ShowOfflineSites = sGroupBox1->isChecked();
    rs.NewSiteSelectionCenter = sCheckBox6->isChecked();
    rs.NewSiteSelectionZoomTo = sCheckBox5->isChecked();
    rs.MouseProximityAlpha = sCheckBox2->isChecked();
    rs.MouseProximityScale = sCheckBox1->isChecked();
    rs.CurrentShowAlways = sCheckBox3->isChecked();
    rs.CurrentClickRecenter = sCheckBox7->isChecked();
    rs.UnselectedSitesPointOnly = sCheckBox4->isChecked();
    rs.HideTDWRs = sCheckBox8->isChecked();
    rs.OfflineSiteVolumeAgeMins = sSpinEdit1->value();
    const void *const keys[] = {&rs.SitesColor,
                                &rs.CurrentSiteColor,
                                &rs.OfflineSiteColor,
                                &rs.Scale,
                                &rs.Alpha,
                                &rs.FadeOutAlpha,
                                &rs.ShowOfflineSites,
                                &rs.NewSiteSelectionCenter,
                                &rs.NewSiteSelectionZoomTo,
                                &rs.MouseProximityAlpha,
                                &rs.MouseProximityScale,
                                &rs.CurrentShowAlways,
                                &rs.CurrentClickRecenter,
                                &rs.UnselectedSitesPointOnly,
                                &rs.HideTDWRs,
                                &rs.OfflineSiteVolumeAgeMins};
    for (const void *key : keys)
        core::WriteSettingKey(key, key == keys[std::size(keys) - 1]); // one flush, after the last key
}

void TFrmRadarSiteLabels::sTrackBar1Change() {
    if (updating_)
        return;
    Configuration.radarSites.Scale = static_cast<float>(sTrackBar1->value()) / 100.0f;
    // A keyboard or wheel step is a finished change; a drag is written when released.
    if (!previewOnly_ && !sTrackBar1->isSliderDown())
        sGroupBox1CheckBoxChanged();
}

void TFrmRadarSiteLabels::sLabel5Click() {
    TUpdateGuard preview(previewOnly_);
    sTrackBar1->setValue(100);
}

void ShowRadarSiteLabelSettings() {
    if (!FrmRadarSiteLabels)
        FrmRadarSiteLabels = new TFrmRadarSiteLabels;
    FrmRadarSiteLabels->show();
    FrmRadarSiteLabels->raise();
}

} // namespace radar_display
