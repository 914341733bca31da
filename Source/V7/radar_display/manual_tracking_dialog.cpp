#include "radar_display/manual_tracking_dialog.h"

#include "radar_display/manual_tracking.h"
#include "radar_display/update_guard.h"

#include "core/globals_geo.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "platform/ui/silent_setters.h"
#include "radar/nexrad_storm_motion.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace radar_display {

TManualTracksHooks ManualTracksHooks;
TFrmManualTracksControl *FrmManualTracksControl = nullptr;

namespace {

QSpinBox *Spin(QWidget *parent, int low, int high, int step, int value) {
    auto *s = new QSpinBox(parent);
    s->setRange(low, high);
    s->setSingleStep(step);
    s->setValue(value);
    return s;
}

uint32_t ARGB(const QColor &c, int alpha) {
    return PackColorARGB(uint8_t(alpha), uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

} // namespace

TColorSelect::TColorSelect(const QString &caption, QWidget *parent) : QPushButton(caption, parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(colour_, this);
        if (c.isValid())
            SetColor(c);
    });
    ShowSwatch();
}

void TColorSelect::SetColorSilently(const QColor &colour) {
    colour_ = colour;
    ShowSwatch();
}

void TColorSelect::SetColor(const QColor &colour) {
    SetColorSilently(colour);
    if (onChange)
        onChange();
}

void TColorSelect::ShowSwatch() {
    QPixmap swatch(28, 14);
    swatch.fill(colour_);
    setIcon(QIcon(swatch));
    setIconSize(swatch.size());
}

TFrmManualTracksControl::TFrmManualTracksControl(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Manual Storm Tracking");
    setObjectName("FrmManualTracksControl");
    setMinimumSize(624, 133);
    setMaximumHeight(172);
    auto *root = new QHBoxLayout(this);
    BarSpeedButton = new QPushButton("<\n<\n<\n<", this);
    BarSpeedButton->setFixedWidth(20);
    BarSpeedButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    sBitBtn1 = new QPushButton("Draw Manual\nStorm Track", this);
    sBitBtn1->setCheckable(true);
    sBitBtn2 = new QPushButton("Clear Manual\nStorm Track", this);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(sBitBtn1);
    buttons->addWidget(sBitBtn2);
    root->addWidget(BarSpeedButton);
    root->addLayout(buttons);

    sPageControl1 = new QTabWidget(this);
    root->addWidget(sPageControl1, 1);

    auto *general = new QWidget;
    auto *g = new QGridLayout(general);
    sSpinEdit3 = Spin(general, 1, 120, 5, 60);
    sSpinEdit1 = Spin(general, 1, 30, 1, 10);
    sCheckBox1 = new QCheckBox("Hide all text captions", general);
    sCheckBox4 = new QCheckBox("Display city impact list", general);
    sCheckBox3 = new QCheckBox("Mouse point rollover tracking", general);
    g->addWidget(new QLabel("Path extrapolation time (minutes):", general), 0, 0);
    g->addWidget(sSpinEdit3, 0, 1);
    g->addWidget(new QLabel("Maximum cities:", general), 0, 2);
    g->addWidget(sSpinEdit1, 0, 3);
    g->addWidget(
        new QLabel("Note: Fixed extrapolation time. Accuracy depends on user's motion vector choice.", general), 1, 0,
        1, 4);
    g->addWidget(sCheckBox1, 2, 0);
    g->addWidget(sCheckBox4, 2, 1);
    g->addWidget(sCheckBox3, 2, 2, 1, 2);
    sPageControl1->addTab(general, "General");

    auto *markers = new QWidget;
    auto *m = new QGridLayout(markers);
    sSpinEdit2 = Spin(markers, 5, 60, 1, 20);
    sCheckBox2 = new QCheckBox("Interval time captions", markers);
    // Lines across the swath where the storm is at each interval.
    sCheckBox7 = new QCheckBox("Line markers", markers);
    sCheckBox9 = new QCheckBox("3D time captions", markers);
    m->addWidget(new QLabel("Interval time\n(minutes):", markers), 0, 0);
    m->addWidget(sSpinEdit2, 0, 1);
    m->addWidget(sCheckBox2, 1, 0);
    m->addWidget(sCheckBox7, 1, 1);
    m->addWidget(sCheckBox9, 1, 2);
    sPageControl1->addTab(markers, "Interval markers");

    auto *cells = new QWidget;
    auto *c = new QHBoxLayout(cells);
    sColorSelect1 = new TColorSelect("Track color", cells);
    c->addWidget(sColorSelect1);
    c->addStretch();
    sPageControl1->addTab(cells, "Cell tracks");

    auto *lines = new QWidget;
    auto *l = new QGridLayout(lines);
    sColorSelect2 = new TColorSelect("", lines);
    sColorSelect2->SetColorSilently(Qt::red);
    sSpinEdit5 = Spin(lines, 0, 255, 5, 220);
    sColorSelect3 = new TColorSelect("", lines);
    sColorSelect3->SetColorSilently(Qt::black);
    sSpinEdit6 = Spin(lines, 0, 255, 5, 130);
    sSpinEdit4 = Spin(lines, 2, 30, 1, 4);
    sCheckBox5 = new QCheckBox("Extrusion inner gradient", lines);
    sCheckBox6 = new QCheckBox("Flash upper alpha (%):", lines);
    sSpinEdit7 = Spin(lines, 5, 100, 5, 15);
    l->addWidget(new QLabel("Extrude start color       /      fade color:", lines), 0, 0, 1, 4);
    l->addWidget(sColorSelect2, 1, 0);
    l->addWidget(sSpinEdit5, 1, 1);
    l->addWidget(sColorSelect3, 1, 2);
    l->addWidget(sSpinEdit6, 1, 3);
    l->addWidget(new QLabel("Extrusion gradient\nsteps count:", lines), 0, 4);
    l->addWidget(sSpinEdit4, 1, 4);
    l->addWidget(sCheckBox5, 2, 0, 1, 2);
    l->addWidget(sCheckBox6, 2, 2, 1, 2);
    l->addWidget(sSpinEdit7, 2, 4);
    sPageControl1->addTab(lines, "Line/Path tracks");

    auto *appearance = new QWidget;
    auto *a = new QVBoxLayout(appearance);
    sCheckBox10 = new QCheckBox("City list countdown instead of ETA", appearance);
    sCheckBox11 = new QCheckBox("Show past times in countdown", appearance);
    a->addWidget(sCheckBox10);
    a->addWidget(sCheckBox11);
    sPageControl1->addTab(appearance, "Appearance");
    sPageControl1->setCurrentIndex(3);

    connect(BarSpeedButton, &QPushButton::clicked, this, [this] { BarSpeedButtonClick(); });
    connect(sBitBtn1, &QPushButton::clicked, this, [this] { sBitBtn1Click(); });
    connect(sBitBtn2, &QPushButton::clicked, this, [this] { sBitBtn2Click(); });
    // What shapes the track clears it; the rest only stores.
    for (QSpinBox *s : {sSpinEdit3, sSpinEdit2, sSpinEdit5, sSpinEdit6, sSpinEdit4})
        connect(s, &QSpinBox::valueChanged, this, [this] { sSpinEdit3Change(); });
    for (TColorSelect *s : {sColorSelect2, sColorSelect3})
        s->onChange = [this] { sSpinEdit3Change(); };
    connect(sCheckBox5, &QCheckBox::clicked, this, [this] { sSpinEdit3Change(); });
    for (QSpinBox *s : {sSpinEdit1, sSpinEdit7})
        connect(s, &QSpinBox::valueChanged, this, [this] { sSpinEdit2Change(); });
    sColorSelect1->onChange = [this] { sSpinEdit2Change(); };
    for (QCheckBox *b :
         {sCheckBox1, sCheckBox4, sCheckBox3, sCheckBox2, sCheckBox7, sCheckBox9, sCheckBox6, sCheckBox10, sCheckBox11})
        connect(b, &QCheckBox::clicked, this, [this] { sSpinEdit2Change(); });
}

void TFrmManualTracksControl::UpdateControls() {
    const TUpdateGuard guard(updating_);
    const TZRK4Settings &s = Settings;
    sSpinEdit3->setValue(s.nexradManualTracksExtrapolationTime);
    sSpinEdit1->setValue(s.nexradManualTracksImpactedCitiesMaxCount);
    SetCheckBoxSilently(sCheckBox1, s.nexradManualTracksHideAllCaptions);
    SetCheckBoxSilently(sCheckBox4, s.nexradManualTracksShowImpactedCities);
    SetCheckBoxSilently(sCheckBox3, s.nexradManualTracksRolloverTracking);
    sSpinEdit2->setValue(s.nexradManualTracksIntervalMinutes);
    SetCheckBoxSilently(sCheckBox2, s.nexradManualTracksShowTimePoints);
    SetCheckBoxSilently(sCheckBox7, s.nexradManualTracksShowIntervalLines);
    SetCheckBoxSilently(sCheckBox9, s.nexradManualTracksTimePoints3D);
    const TRGBTriple cell = s.nexradManualTracksColor;
    sColorSelect1->SetColorSilently(QColor(cell.Red, cell.Green, cell.Blue));
    const TRGBQuad start = s.nexradManualTracksExtrusionColor, fade = s.nexradManualTracksExtrusionFadeColor;
    sColorSelect2->SetColorSilently(QColor(start.Red, start.Green, start.Blue));
    sSpinEdit5->setValue(start.Alpha);
    sColorSelect3->SetColorSilently(QColor(fade.Red, fade.Green, fade.Blue));
    sSpinEdit6->setValue(fade.Alpha);
    sSpinEdit4->setValue(s.nexradManualTracksExtrusionIntervals);
    SetCheckBoxSilently(sCheckBox5, s.nexradManualTracksExtrusionInnerGradient);
    SetCheckBoxSilently(sCheckBox6, s.nexradManualTracksExtrusionFlashUpper);
    sSpinEdit7->setValue(s.nexradManualTracksExtrusionFlashUpperPercent);
    SetCheckBoxSilently(sCheckBox10, s.nexradManualTracksImpactedCityListCountdown);
    SetCheckBoxSilently(sCheckBox11, s.nexradManualTracksImpactedCityListCountdownShowPast);
}

void TFrmManualTracksControl::BarSpeedButtonClick() {
    QString text = BarSpeedButton->text();
    if (text.startsWith('>'))
        text.replace('>', '<');
    else
        text.replace('<', '>');
    BarSpeedButton->setText(text);
    sPageControl1->setVisible(!sPageControl1->isVisible());
}

void TFrmManualTracksControl::sBitBtn1Click() {
    const TNEXRADStormMotionState motion = NEXRADStormMotion.Get();
    if (std::fabs(motion.StormMotionVectorUpdate - NowLocal()) > 1.0 / 1440)
        StartNEXRADStormMotionRetrieval(nullptr, "");
    ArmManualStormTrack();
    sBitBtn1->setChecked(true);
}

void TFrmManualTracksControl::sBitBtn2Click() {
    ClearManualStormTrack();
    sBitBtn1->setChecked(false);
}

void TFrmManualTracksControl::sSpinEdit3Change() {
    if (updating_)
        return;
    ClearManualStormTrack();
    sSpinEdit2Change();
}

void TFrmManualTracksControl::sSpinEdit2Change() {
    if (updating_)
        return;
    TZRK4Settings &s = Settings;
    s.nexradManualTracksExtrapolationTime = sSpinEdit3->value();
    s.nexradManualTracksImpactedCitiesMaxCount = sSpinEdit1->value();
    s.nexradManualTracksHideAllCaptions = sCheckBox1->isChecked();
    s.nexradManualTracksShowImpactedCities = sCheckBox4->isChecked();
    s.nexradManualTracksRolloverTracking = sCheckBox3->isChecked();
    s.nexradManualTracksIntervalMinutes = sSpinEdit2->value();
    s.nexradManualTracksShowTimePoints = sCheckBox2->isChecked();
    s.nexradManualTracksShowIntervalLines = sCheckBox7->isChecked();
    s.nexradManualTracksTimePoints3D = sCheckBox9->isChecked();
    const QColor cell = sColorSelect1->ColorValue();
    s.nexradManualTracksColor = TRGBTriple{uint8_t(cell.blue()), uint8_t(cell.green()), uint8_t(cell.red())};
    const QColor c2 = sColorSelect2->ColorValue(), c3 = sColorSelect3->ColorValue();
    s.nexradManualTracksExtrusionColor =
        TRGBQuad{uint8_t(c2.blue()), uint8_t(c2.green()), uint8_t(c2.red()), uint8_t(sSpinEdit5->value())};
    s.nexradManualTracksExtrusionFadeColor =
        TRGBQuad{uint8_t(c3.blue()), uint8_t(c3.green()), uint8_t(c3.red()), uint8_t(sSpinEdit6->value())};
    s.nexradManualTracksExtrusionIntervals = sSpinEdit4->value();
    s.nexradManualTracksExtrusionInnerGradient = sCheckBox5->isChecked();
    s.nexradManualTracksExtrusionFlashUpper = sCheckBox6->isChecked();
    s.nexradManualTracksExtrusionFlashUpperPercent = sSpinEdit7->value();
    s.nexradManualTracksImpactedCityListCountdown = sCheckBox10->isChecked();
    s.nexradManualTracksImpactedCityListCountdownShowPast = sCheckBox11->isChecked();
    if (SettingsINI) {
        TMemIniFile &ini = *SettingsINI;
        const char *N = "NEXRAD";
        ini.WriteBool(N, "ManualTracksShowIntervalLines", s.nexradManualTracksShowIntervalLines);
        ini.WriteBool(N, "ManualTracksTimePoints3D", s.nexradManualTracksTimePoints3D);
        ini.WriteBool(N, "ManualTracksRolloverTracking", s.nexradManualTracksRolloverTracking);
        ini.WriteBool(N, "ManualTracksShowImpactedCities", s.nexradManualTracksShowImpactedCities);
        ini.WriteInteger(N, "ManualTracksImpactedCitiesMaxCount", s.nexradManualTracksImpactedCitiesMaxCount);
        ini.WriteBool(N, "ManualTracksHideAllCaptions", s.nexradManualTracksHideAllCaptions);
        ini.WriteInteger(N, "ManualTracksIntervalMinutes", s.nexradManualTracksIntervalMinutes);
        ini.WriteBool(N, "ManualTracksShowTimePoints", s.nexradManualTracksShowTimePoints);
        ini.WriteString(N, "ManualTracksTimeFormat", s.nexradManualTracksTimeFormat.load());
        ini.WriteInteger(N, "ManualTracksExtrapolationTimeMinutes", s.nexradManualTracksExtrapolationTime);
        ini.WriteString(N, "ManualTracksColor", ColorToRGBText(ARGB(cell, 255)));
        ini.WriteString(N, "ManualTracksExtrusionColor", ColorToRGBAText(ARGB(c2, sSpinEdit5->value())));
        ini.WriteString(N, "ManualTracksExtrusionFadeColor", ColorToRGBAText(ARGB(c3, sSpinEdit6->value())));
        ini.WriteBool(N, "ManualTracksExtrusionInnerGradient", s.nexradManualTracksExtrusionInnerGradient);
        ini.WriteInteger(N, "ManualTracksExtrusionFlashUpperPercent", s.nexradManualTracksExtrusionFlashUpperPercent);
        ini.WriteBool(N, "ManualTracksExtrusionFlashUpper", s.nexradManualTracksExtrusionFlashUpper);
        ini.WriteInteger(N, "ManualTracksExtrusionIntervals", s.nexradManualTracksExtrusionIntervals);
        ini.WriteBool(N, "ManualTracksImpactedCityListCountdown", s.nexradManualTracksImpactedCityListCountdown);
        ini.WriteBool(N, "ManualTracksImpactedCityListCountdownShowPast",
                      s.nexradManualTracksImpactedCityListCountdownShowPast);
    }
    FlushSettingsINI();
}

void TFrmManualTracksControl::keyPressEvent(QKeyEvent *event) {
    int key = event->key();
    if (ManualTracksHooks.MainWindowKeyDown)
        ManualTracksHooks.MainWindowKeyDown(key, event->modifiers());
    if (key == 0)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void TFrmManualTracksControl::showEvent(QShowEvent *event) {
    UpdateControls();
    QWidget::showEvent(event);
}

void ShowManualTracksControl() {
    if (!FrmManualTracksControl)
        FrmManualTracksControl = new TFrmManualTracksControl;
    FrmManualTracksControl->show();
    FrmManualTracksControl->raise();
}

void FreeManualTracksControl() {
    delete FrmManualTracksControl;
    FrmManualTracksControl = nullptr;
}

void RaiseManualTrackDrawButton() {
    if (FrmManualTracksControl)
        FrmManualTracksControl->sBitBtn1->setChecked(false);
}

} // namespace radar_display
