// "GLM Display Settings": the lightning layer's drawing options, each written to its setting at once,
// the age palette and transparency pickers, the 3-D strike line window, and the feed's status (last
// load, newest flash, delay) refreshed after every finished load.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimer;

class TFrmGLMControl : public QWidget {
public:
    explicit TFrmGLMControl(QWidget *parent = nullptr);
    ~TFrmGLMControl() override;

    QRadioButton *sRadioButton1, *sRadioButton2; // "Glow", "Icon"
    QSpinBox *sSpinEdit1, *sSpinEdit2, *sSpinEdit4;
    QLabel *sImage1;
    QSlider *sTrackBar1;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox4, *sCheckBox5, *sCheckBox6, *sCheckBox7, *sCheckBox8,
        *sCheckBox9;
    QPushButton *sSpeedButton1, *sSpeedButton2, *sSpeedButton3;
    QLabel *sLabel6;
    // How many of the loaded flashes the energy filter hides.
    QLabel *filteredLabel;
    void UpdateFilteredCount();
    QTimer *Timer1;

    void FormShow();
    void sCheckBox1Click();
    void sSpinEdit1Change();
    void sSpinEdit2Change();
    void sTrackBar1Change();
    void sSpeedButton1Click();
    void sSpeedButton2Click();
    void sSpeedButton3Click();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void LoadPreview();
    bool filling_ = false;
};

// The window, created on first use (application-owned); nil before.
TFrmGLMControl *FrmGLMControl();
TFrmGLMControl *FrmGLMControlIfCreated();
// The status text of the feed: empty while nothing was loaded; dashes stay for the newest flash and
// the delay while no flash was binned.
QString GLMFeedStatusText(double lastUpdate, double newestFlash);
// "The energy filter hides 244 of 274 loaded flashes"; empty while the filter is off.
QString GLMEnergyFilterText();
