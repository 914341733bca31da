// "Radarvane Radar Control": the radar display settings the side-bar frame has no room for (the 3-D
// tilts, the live-sweep behaviour, Tiltmerge, split cuts, scan blending, legend, timeline wrapping,
// the data alpha and palette, precipitation typing) and the buttons to the storm motion, algorithm
// and storm cell windows, the radial measure tool and the storm cell tracking mode. Every setting is
// written to section "NEXRAD" at once; filling the controls from the settings writes nothing.
#pragma once

#include "platform/ui/dialogs.h"

#include <QLabel>
#include <QPoint>
#include <QWidget>

#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace radar_display {

// What the dialog asks of the shell and of the other radar windows; an empty member is skipped.
struct TRadarControlHooks {
    // The main window's key handler (key set to 0 when it swallowed the key).
    std::function<void(int &key, Qt::KeyboardModifiers shift)> MainWindowKeyDown;
    std::function<bool()> PaletteSelectorVisible;
    std::function<void()> HidePaletteSelector;
    std::function<void(int channel, QPoint at)> ShowPaletteSelector;
    std::function<void(int layer, QPoint at)> ShowAlphaSelector;
    std::function<void(QPoint at)> ShowPrecipTypingControl;
    std::function<void()> RequestPrecipTypingUpdate;
    std::function<bool()> TimelineLiveMode; // empty: True
    std::function<void()> StepTimelineToNewest;
    // The custom radar's render control rebuilds its sweep geometry.
    std::function<void()> ResetCustomRadarProjection;
    platform::ui::TDialogHooks Dialogs;
};
extern TRadarControlHooks RadarControlHooks;

// A label that reports a click.
class TClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

class TFrmRadarControl : public QWidget {
public:
    explicit TFrmRadarControl(QWidget *parent = nullptr);

    QGroupBox *sGroupBox1, *sGroupBox2;
    QRadioButton *sRadioButton1, *sRadioButton2, *sRadioButton3;
    QSlider *sTrackBar1;
    TClickLabel *sLabelFX2;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox4, *sCheckBox5, *sCheckBox6, *sCheckBox7, *sCheckBox8,
        *sCheckBox9;
    QDoubleSpinBox *sDecimalSpinEdit1, *sDecimalSpinEdit2, *sDecimalSpinEdit3;
    QPushButton *sBitBtn1, *sBitBtn2, *sBitBtn3, *sBitBtn4, *sBitBtn5, *sBitBtn6, *sBitBtn7;
    QPushButton *sSpeedButton1, *sSpeedButton2;
    QTimer *LCUITimer;

    void UpdateControls();
    void sCheckBox1Click();
    void sTrackBar1Change();
    void sCheckBox6Click();
    void sCheckBox8Click();
    void sBitBtn1Click();
    void sSpeedButton2Click();
    void sSpeedButton1Click();
    void sBitBtn3Click();
    // With a sender, toggles Tiltmerge; without, only refreshes the button.
    void sBitBtn5Click(QObject *sender);
    void LCUITimerTimer();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

// Created on first use (nil before).
extern TFrmRadarControl *FrmRadarControl;
void ShowRadarControl();
// Program end and tests.
void FreeRadarControl();
// Precipitation typing went off elsewhere (a TDWR site was chosen): the typing button and the
// palette button's caption follow.
void RadarControlTypingOff();
// The storm cell tracking mode switch of the dialog and of the main window's shortcut.
void ToggleStormCellTrackingMode();
// The radar frame's and the engine's entries: the dialog's button and timer, its palette caption.
void InstallRadarControlHooks();

} // namespace radar_display
