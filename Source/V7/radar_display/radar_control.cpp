#include "radar_display/radar_control.h"

#include "radar_display/nexrad_render.h"
#include "radar_display/radar_ui_frame.h"
#include "radar_display/scit_system.h"
#include "radar_display/storm_motion_dialogs.h"
#include "radar_display/update_guard.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "platform/ui/silent_setters.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_level3_overlays.h"
#include "radar/nexrad_storm_motion.h"
#include "render/render.h"
#include "render/render_interaction.h"

#include <QCheckBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace radar_display {

TRadarControlHooks RadarControlHooks;
TFrmRadarControl *FrmRadarControl = nullptr;

namespace {

// Set while UpdateControls fills the controls: their change events write nothing then.
bool Updating = false;

const char *const kSplitCutWarning =
    "Warning: Please ensure a proper knowledge about this feature before using it, lest misinterpretations about "
    "\"gaps\" in radar data or jittery-looking radar loops seem to be \r\nprogram errors rather than accurate "
    "depictions given the NEXRAD Level 2 \"split-cut\" scans setting (i.e., the four non-velocity/spectrum-width data "
    "moments of Continuous Doppler/Sachinananda-Zrnic Continuous Doppler low-level NEXRAD scans\r\nin which the Pulse "
    "Repetition Frequency (PRF) is optimized for velocity measurement, creating range-folding artifacts in "
    "reflectivity data which motivates these scans' exclusion in traditional radar displays).";

void WriteBool(const char *key, bool value) {
    if (SettingsINI)
        SettingsINI->WriteBool("NEXRAD", key, value);
}
void WriteInteger(const char *key, int value) {
    if (SettingsINI)
        SettingsINI->WriteInteger("NEXRAD", key, value);
}
void WriteFloat(const char *key, double value) {
    if (SettingsINI)
        SettingsINI->WriteFloat("NEXRAD", key, value);
}

void Message(const std::string &text) {
    platform::ui::ShowDialogMessage(RadarControlHooks.Dialogs, text);
}

QCheckBox *Check(const char *caption, QWidget *parent) {
    return new QCheckBox(QString::fromUtf8(caption), parent);
}

QDoubleSpinBox *Spin(QWidget *parent, double step, double maximum, int decimals) {
    auto *spin = new QDoubleSpinBox(parent);
    spin->setRange(0, maximum);
    spin->setSingleStep(step);
    spin->setDecimals(decimals);
    return spin;
}

QPushButton *Button(const char *caption, QWidget *parent, bool checkable) {
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setCheckable(checkable);
    return b;
}

// The look of a greyed button: it still takes clicks.
void SetGreyed(QPushButton *button, bool greyed) {
    button->setStyleSheet(greyed ? "color: gray;" : "");
    button->setProperty("greyed", greyed);
}

} // namespace

void TClickLabel::mousePressEvent(QMouseEvent *event) {
    if (onClick)
        onClick();
    QLabel::mousePressEvent(event);
}

TFrmRadarControl::TFrmRadarControl(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Radarvane Radar Control");
    setObjectName("FrmRadarControl");
    auto *root = new QGridLayout(this);

    sGroupBox1 = new QGroupBox(QString::fromUtf8("Slantform\u2122"), this);
    auto *tilts = new QVBoxLayout(sGroupBox1);
    sRadioButton1 = new QRadioButton("Flat/Ground Projected", sGroupBox1);
    sRadioButton2 = new QRadioButton(" 3D Tilts", sGroupBox1);
    sRadioButton3 = new QRadioButton("Shadowed 3D Tilts", sGroupBox1);
    sRadioButton3->setChecked(true);
    sLabelFX2 = new TClickLabel("Tilt exaggeration:", sGroupBox1);
    sTrackBar1 = new QSlider(Qt::Horizontal, sGroupBox1);
    sTrackBar1->setRange(-100, 100);
    sTrackBar1->setTickPosition(QSlider::NoTicks);
    for (QWidget *w :
         std::initializer_list<QWidget *>{sRadioButton1, sRadioButton2, sRadioButton3, sLabelFX2, sTrackBar1})
        tilts->addWidget(w);

    sGroupBox2 = new QGroupBox(QString::fromUtf8("Rayfront\u2122 Behavior"), this);
    auto *live = new QGridLayout(sGroupBox2);
    sCheckBox2 = Check("Display old sweep", sGroupBox2);
    sCheckBox3 = Check("Flash old sweep", sGroupBox2);
    sDecimalSpinEdit1 = Spin(sGroupBox2, 0.05, 1, 2);
    sDecimalSpinEdit2 = Spin(sGroupBox2, 0.05, 1, 2);
    sDecimalSpinEdit3 = Spin(sGroupBox2, 0.1, 10, 1);
    sCheckBox4 = Check("Data age map label", sGroupBox2);
    sCheckBox5 = Check("Show update sweep", sGroupBox2);
    sCheckBox7 = Check("Tiltmerge update effect", sGroupBox2);
    live->addWidget(sCheckBox2, 0, 0);
    live->addWidget(sCheckBox3, 0, 1);
    live->addWidget(new QLabel("Flash alpha low/high:", sGroupBox2), 1, 0);
    auto *alphas = new QHBoxLayout;
    alphas->addWidget(sDecimalSpinEdit1);
    alphas->addWidget(sDecimalSpinEdit2);
    live->addLayout(alphas, 1, 1);
    live->addWidget(new QLabel("Animation time (s):", sGroupBox2), 2, 0);
    live->addWidget(sDecimalSpinEdit3, 2, 1);
    live->addWidget(sCheckBox4, 3, 0);
    live->addWidget(sCheckBox5, 3, 1);
    live->addWidget(sCheckBox7, 4, 0);

    sCheckBox6 = Check("Show L2 split cut scans", this);
    sCheckBox8 = Check("Blend (interpolate) scan transitions", this);
    sCheckBox8->setToolTip("In animated radar loops of multiple scans, determines display of traditional discrete "
                           "scans or temporally interpolated smooth blending/transitioning between scans.");
    sCheckBox1 = Check("Map Legend", this);
    sCheckBox9 = Check("Wrap timeilne to NEXRAD radar loop", this);
    sCheckBox9->setToolTip(
        "When selected and NEXRAD radar activated, will constrain the loop to the oldest loaded NEXRAD frame. This is "
        "particularly important when looping the heavy Level 2 NEXRAD radar data, which is far too large to "
        "accomodate the full 6-hour duration. Use National Radar for long-duration radar loops.");

    sBitBtn1 = Button("Precip-Typing", this, true);
    sBitBtn1->setToolTip("Toggle precipitation-typing on NEXRAD Level 2/3 reflectivity.");
    SetGreyed(sBitBtn1, true);
    sBitBtn5 = Button("Activate\nTiltmerge", this, false);
    SetGreyed(sBitBtn5, true);
    sSpeedButton1 = Button("Radial data alpha", this, false);
    sSpeedButton2 = Button("Color Palette", this, false);
    sBitBtn2 = Button("Set Storm-Motion Vector", this, false);
    sBitBtn3 = Button("Radial measure tool", this, true);
    sBitBtn4 = Button("Storm Cell\nTracking Mode", this, true);
    sBitBtn4->setToolTip("Toggle storm cell tracking mode, which makes Level 3 cell detections clickable in interact "
                         "mode. Clicking cell opens associated projected path and tracking info.");
    sBitBtn6 = Button("L2 derived product algorithm config...", this, false);
    sBitBtn7 = Button("SCIT system", this, false);

    root->addWidget(sGroupBox1, 0, 0, 3, 1);
    root->addWidget(sGroupBox2, 0, 1, 3, 1);
    auto *options = new QVBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{sCheckBox6, sCheckBox8, sCheckBox1, sCheckBox9})
        options->addWidget(w);
    root->addLayout(options, 3, 0);
    auto *buttons = new QGridLayout;
    const std::initializer_list<QPushButton *> order{sBitBtn5, sBitBtn1, sSpeedButton1, sSpeedButton2, sBitBtn2,
                                                     sBitBtn3, sBitBtn4, sBitBtn6,      sBitBtn7};
    int k = 0;
    for (QPushButton *b : order) {
        buttons->addWidget(b, k / 3, k % 3);
        ++k;
    }
    root->addLayout(buttons, 3, 1);

    LCUITimer = new QTimer(this);
    LCUITimer->setInterval(1);
    LCUITimer->setSingleShot(false);

    for (QRadioButton *r : {sRadioButton1, sRadioButton2, sRadioButton3})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                sCheckBox1Click();
        });
    for (QCheckBox *c : {sCheckBox1, sCheckBox2, sCheckBox3, sCheckBox4, sCheckBox5, sCheckBox7, sCheckBox9})
        connect(c, &QCheckBox::clicked, this, [this] { sCheckBox1Click(); });
    for (QDoubleSpinBox *s : {sDecimalSpinEdit1, sDecimalSpinEdit2, sDecimalSpinEdit3})
        connect(s, &QDoubleSpinBox::valueChanged, this, [this] { sCheckBox1Click(); });
    connect(sTrackBar1, &QSlider::valueChanged, this, [this] { sTrackBar1Change(); });
    sLabelFX2->onClick = [this] {
        if (sTrackBar1->value() == 0)
            sTrackBar1Change();
        else
            sTrackBar1->setValue(0);
    };
    connect(sCheckBox6, &QCheckBox::clicked, this, [this] { sCheckBox6Click(); });
    connect(sCheckBox8, &QCheckBox::clicked, this, [this] { sCheckBox8Click(); });
    connect(sBitBtn1, &QPushButton::clicked, this, [this] { sBitBtn1Click(); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { sSpeedButton1Click(); });
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
    connect(sBitBtn2, &QPushButton::clicked, this, [] { ShowStormMotionVectorControl(); });
    connect(sBitBtn3, &QPushButton::clicked, this, [this] { sBitBtn3Click(); });
    connect(sBitBtn4, &QPushButton::clicked, this, [] { ToggleStormCellTrackingMode(); });
    connect(sBitBtn5, &QPushButton::clicked, this, [this] { sBitBtn5Click(sBitBtn5); });
    connect(sBitBtn6, &QPushButton::clicked, this, [] { ShowLevel2AlgorithmSettings(); });
    connect(sBitBtn7, &QPushButton::clicked, this, [] { ShowSCITControl(); });
    connect(LCUITimer, &QTimer::timeout, this, [this] { LCUITimerTimer(); });
}

void TFrmRadarControl::UpdateControls() {
    const TUpdateGuard guard(Updating);
    const bool typing = Settings.nexradPrecipitationTyping;
    sBitBtn1->setChecked(typing);
    SetGreyed(sBitBtn1, !typing);
    SetCheckBoxSilently(sCheckBox9, Settings.nexradTimelineConstrain);
    SetCheckBoxSilently(sCheckBox8, Settings.nexradScanTransitionMode == 0);
    SetCheckBoxSilently(sCheckBox1, Settings.nexradMapLegend);
    SetCheckBoxSilently(sCheckBox4, Settings.nexradRayfrontDataAgeIndicator);
    SetCheckBoxSilently(sCheckBox2, Settings.nexradLatestUpdateMode < 2);
    SetCheckBoxSilently(sCheckBox3, Settings.nexradLatestUpdateMode == 1);
    SetCheckBoxSilently(sCheckBox5, Settings.nexradUpdateBeam);
    SetCheckedSilently(sRadioButton1, !Settings.nexrad3DTilt);
    SetCheckedSilently(sRadioButton2, Settings.nexrad3DTilt && !Settings.nexrad3DTiltShadow);
    SetCheckedSilently(sRadioButton3, Settings.nexrad3DTilt && Settings.nexrad3DTiltShadow);
    SetCheckBoxSilently(sCheckBox6, Settings.nexradLevel2ShowSplitCuts);
    SetCheckBoxSilently(sCheckBox7, Settings.nexradLevel2TiltmergeUpdateEffect);
    sTrackBar1->setValue(Settings.nexrad3DTiltExaggeration);
    sDecimalSpinEdit3->setValue(Settings.nexradUpdateSweepEffectDuration);
    sDecimalSpinEdit1->setValue(Settings.nexradFadeOlderSweepLowerAlpha);
    sDecimalSpinEdit2->setValue(Settings.nexradFadeOlderSweepUpperAlpha);
}

void TFrmRadarControl::sCheckBox1Click() {
    if (Updating)
        return;
    Settings.nexradTimelineConstrain = sCheckBox9->isChecked();
    WriteBool("ConstrainProgramTimelineToRadarLoops", Settings.nexradTimelineConstrain);
    Settings.nexradLevel2TiltmergeUpdateEffect = sCheckBox7->isChecked();
    WriteBool("Level2TiltmergeUpdateEffect", Settings.nexradLevel2TiltmergeUpdateEffect);
    if (sCheckBox1->isChecked() != Settings.nexradMapLegend.load())
        LegendRebuildRequested = true;
    Settings.nexradMapLegend = sCheckBox1->isChecked();
    WriteBool("Legend", Settings.nexradMapLegend);
    Settings.nexradRayfrontDataAgeIndicator = sCheckBox4->isChecked();
    WriteBool("RayfrontDataAgeIndicator", Settings.nexradRayfrontDataAgeIndicator);
    Settings.nexradLatestUpdateMode = uint8_t(!sCheckBox2->isChecked() ? 2 : sCheckBox3->isChecked() ? 1 : 0);
    WriteInteger("LatestScanUpdateMode", Settings.nexradLatestUpdateMode);
    Settings.nexrad3DTilt = sRadioButton2->isChecked() || sRadioButton3->isChecked();
    WriteBool("3DTilt", Settings.nexrad3DTilt);
    Settings.nexrad3DTiltShadow = sRadioButton3->isChecked();
    WriteBool("3DTiltShadow", Settings.nexrad3DTiltShadow);
    Settings.nexrad3DTiltExaggeration = int8_t(sTrackBar1->value());
    WriteInteger("3DTiltExaggeration", Settings.nexrad3DTiltExaggeration);
    Settings.nexradUpdateSweepEffectDuration = float(sDecimalSpinEdit3->value());
    Settings.nexradFadeOlderSweepLowerAlpha = float(sDecimalSpinEdit1->value());
    Settings.nexradFadeOlderSweepUpperAlpha = float(sDecimalSpinEdit2->value());
    WriteFloat("UpdateSweepEffectDuration", Settings.nexradUpdateSweepEffectDuration);
    WriteFloat("LiveUpdateOlderScanFlashLowerAlpha", Settings.nexradFadeOlderSweepLowerAlpha);
    WriteFloat("LiveUpdateOlderScanFlashUpperAlpha", Settings.nexradFadeOlderSweepUpperAlpha);
    Settings.nexradUpdateBeam = sCheckBox5->isChecked();
    WriteBool("UpdateBeam", Settings.nexradUpdateBeam);
    FlushSettingsINI();
}

void TFrmRadarControl::sTrackBar1Change() {
    if (Updating)
        return;
    // Both radar layers rebuild their sweep geometry for the new exaggeration.
    nexrad_engine::Level2RenderSlots.ResetRadialProjectionFlag = true;
    core::CallHook(RadarControlHooks.ResetCustomRadarProjection);
    sCheckBox1Click();
}

void TFrmRadarControl::sCheckBox6Click() {
    if (Updating)
        return;
    Settings.nexradLevel2ShowSplitCuts = sCheckBox6->isChecked();
    WriteBool("Level2ShowSplitCuts", Settings.nexradLevel2ShowSplitCuts);
    if (ProductsStatus.nexradOn && ProductsStatus.nexradL2Product == 0 && !NEXRADTiltmergeOn)
        InvalidateNEXRADDerivedSweeps(2);
    if (sCheckBox6->isChecked())
        Message(kSplitCutWarning);
}

void TFrmRadarControl::sCheckBox8Click() {
    if (Updating)
        return;
    Settings.nexradScanTransitionMode = uint8_t(sCheckBox8->isChecked() ? 0 : 2);
    WriteInteger("ScanTransitionMode", Settings.nexradScanTransitionMode);
    FlushSettingsINI();
}

void TFrmRadarControl::sBitBtn1Click() {
    if (IsTDWRSite(Settings.nexradSite.load())) {
        Message("P-Typing not available on TDWR radar sites; use conventional WSR-88D sites for P-Typed Level 2/3 "
                "radar.");
        Settings.nexradPrecipitationTyping = false;
        sBitBtn1->setChecked(false);
        return;
    }
    const bool on = !Settings.nexradPrecipitationTyping;
    Settings.nexradPrecipitationTyping = on;
    WriteBool("ReflectivityPrecipitationTyping", on);
    core::CallHook(RadarControlHooks.RequestPrecipTypingUpdate);
    LegendRebuildRequested = true;
    sBitBtn1->setChecked(on);
    SetGreyed(sBitBtn1, !on);
    if (RadarUIFrame)
        sSpeedButton2->setText(on ? "P-Typing" : "Color Palette");
    FlushSettingsINI();
}

void TFrmRadarControl::sSpeedButton2Click() {
    const QPoint at = QCursor::pos() + QPoint(1, 1);
    if (sSpeedButton2->text() == "P-Typing") {
        core::CallHook(RadarControlHooks.ShowPrecipTypingControl, at);
        return;
    }
    // The hydrometeor classification products have no palette choice.
    const uint8_t product = ProductsStatus.nexradL3Product;
    if (!ProductsStatus.nexradLevel2 && product >= 33 && product <= 39)
        return;
    if (core::AskHook(RadarControlHooks.PaletteSelectorVisible, false))
        core::CallHook(RadarControlHooks.HidePaletteSelector);
    else
        core::CallHook(RadarControlHooks.ShowPaletteSelector, 14, at);
}

void TFrmRadarControl::sSpeedButton1Click() {
    core::CallHook(RadarControlHooks.ShowAlphaSelector, 5, QCursor::pos());
}

void TFrmRadarControl::sBitBtn3Click() {
    render::RangeAzimuthToolActive = !render::RangeAzimuthToolActive.load();
    sBitBtn3->setChecked(render::RangeAzimuthToolActive);
}

void TFrmRadarControl::sBitBtn5Click(QObject *sender) {
    if (sender) {
        const bool was = NEXRADTiltmergeOn;
        const std::string site = Settings.nexradSite.load();
        if (was) {
            NEXRADTiltmergeOn = false;
        } else if (IsTDWRSite(site)) {
            Message("Tiltmerge not available at TDWR sites.");
        } else if (!ProductsStatus.nexradLevel2) {
            Message("Tiltmerge is a feature available on Level 2 radar data. Level 3 radar currently active instead.");
        } else {
            TNEXRADLevel2FactoryRef factory;
            {
                std::lock_guard lock(NEXRADLevel2VolumesLock);
                if (NEXRADLevel2LiveVolume)
                    factory = NEXRADLevel2LiveVolume->Get();
                if (!factory && NEXRADLevel2PreviousVolume)
                    factory = NEXRADLevel2PreviousVolume->Get();
            }
            if (factory && factory->TiltmergeAvailable()) {
                NEXRADTiltmergeOn = true;
                if (!core::AskHook(RadarControlHooks.TimelineLiveMode, true))
                    core::CallHook(RadarControlHooks.StepTimelineToNewest);
            } else {
                Message("Conditions at " + site + " do not currently satisfy Tiltmerge threshold.");
            }
        }
        if (RadarUIFrame)
            RadarUIFrame->SetTiltmergeUI();
        if (was != NEXRADTiltmergeOn.load())
            RequestNEXRADLoaderUpdate(false);
    }
    const bool on = NEXRADTiltmergeOn;
    SetGreyed(sBitBtn5, !on);
    QFont f = sBitBtn5->font();
    f.setBold(on);
    sBitBtn5->setFont(f);
    sBitBtn5->setText(on ? "Tiltmerge\nActivated" : "Activate\nTiltmerge");
}

void TFrmRadarControl::LCUITimerTimer() {
    LCUITimer->stop();
    sBitBtn5Click(nullptr);
}

void TFrmRadarControl::keyPressEvent(QKeyEvent *event) {
    int key = event->key();
    if (RadarControlHooks.MainWindowKeyDown)
        RadarControlHooks.MainWindowKeyDown(key, event->modifiers());
    if (key == 0)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void TFrmRadarControl::showEvent(QShowEvent *event) {
    UpdateControls();
    QWidget::showEvent(event);
}

void ShowRadarControl() {
    if (!FrmRadarControl)
        FrmRadarControl = new TFrmRadarControl;
    if (!FrmRadarControl->isVisible())
        FrmRadarControl->move(100, 300);
    FrmRadarControl->show();
    FrmRadarControl->raise();
}

void FreeRadarControl() {
    delete FrmRadarControl;
    FrmRadarControl = nullptr;
}

void RadarControlTypingOff() {
    if (!FrmRadarControl)
        return;
    FrmRadarControl->sBitBtn1->setChecked(false);
    SetGreyed(FrmRadarControl->sBitBtn1, true);
    FrmRadarControl->sSpeedButton2->setText("Color Palette");
}

void ToggleStormCellTrackingMode() {
    for (auto &s : render::StormTrackSelection)
        s = 0;
    const bool on = !render::StormCellTrackingMode.load();
    render::StormCellTrackingMode = on;
    if (FrmRadarControl)
        FrmRadarControl->sBitBtn4->setChecked(on);
    if (FrmSCITControl)
        FrmSCITControl->UpdateControls();
    if (on) {
        ProductsStatus.nexradTracks = true;
        ProductsStatus.nexradHAILIcons = true;
        if (RadarUIFrame) {
            SetCheckBoxSilently(RadarUIFrame->sCheckBox9, true);
            SetCheckBoxSilently(RadarUIFrame->sCheckBox10, true);
        }
        RequestNEXRADLevel3NonRadialUpdate(false);
    }
    if (RadarUIFrame) {
        RadarUIFrame->sCheckBox9->setEnabled(!on);
        RadarUIFrame->sCheckBox10->setEnabled(!on);
    }
}

void InstallRadarControlHooks() {
    TRadarFrameHooks &f = RadarFrameHooks;
    f.RadarControlExists = [] { return FrmRadarControl != nullptr; };
    f.ShowRadarControl = ShowRadarControl;
    f.RadarControlTiltmergeRefresh = [] {
        if (FrmRadarControl)
            FrmRadarControl->sBitBtn5Click(nullptr);
    };
    f.SetRadarControlPaletteCaption = [](bool typing) {
        if (FrmRadarControl)
            FrmRadarControl->sSpeedButton2->setText(typing ? "P-Typing" : "Palette");
    };
    StormMotionDialogHooks.ShowRadialMeasureButtonUp = [] {
        if (FrmRadarControl)
            FrmRadarControl->sBitBtn3->setChecked(false);
    };
}

} // namespace radar_display
