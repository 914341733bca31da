// The miscellaneous page of the side bar: the N-hour difference fields, the drought monitor,
// earthquakes, fire detections, and two layers of the hazards that share the page: the SPC fire
// weather outlook (with its text) and the river gauges. A status line tells what the layers hold.
//
// The frame loads nothing itself: it writes the switches and settings and asks the loaders to run;
// calls into the hazard layers and the shell go through models::LayerFrameHooks.
#pragma once

#include <QFrame>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

class TMiscellaneousLayersFrame;
extern TMiscellaneousLayersFrame *MiscellaneousLayersFrame;

namespace models {
// The fire weather outlook text of a day index (0 = day 1) on the NWS gateway host.
std::string FireOutlookTextURL(int dayIndex);
// The title of a fetched text by its address.
std::string FireOutlookTextTitle(const std::string &url);
// Waits for the text thread (shutdown and tests).
void FreeFireOutlookTextThread();
} // namespace models

class TMiscellaneousLayersFrame : public QFrame {
public:
    explicit TMiscellaneousLayersFrame(QWidget *parent = nullptr);
    ~TMiscellaneousLayersFrame() override;

    // Difference fields.
    QLabel *sLabelFX1, *sLabelFX2, *sLabelHours;
    QSpinBox *sSpinEdit1;
    QRadioButton *sRadioButton1, *sRadioButton2, *sRadioButton3; // "Temp", "Dew Pt", "MSLP"
    QCheckBox *sCheckBox1, *sCheckBox2;                          // "Smoothing", "Map Legend"
    QCheckBox *sSlider1;                                         // difference switch
    QPushButton *sSpeedButton1, *sSpeedButton2;                  // "Alpha", "Palette"
    // Point layers.
    QCheckBox *EarthquakesBox, *MODISBox, *VIIRSBox;
    // SPC fire weather outlook.
    QCheckBox *sSlider2;
    QComboBox *FireDayList;
    QPushButton *ReadTextButton, *StylesButton;
    QMenu *StylesMenu;
    // River gauges.
    QCheckBox *RiverBox;
    QRadioButton *RiverCurrent, *RiverForecast;
    QComboBox *RiverDayList;
    // Drought monitor.
    QCheckBox *sSlider3, *DroughtFilled;
    // The hand-over of a fetched text, the status line and its refresh.
    QTimer *TextProductDisplayTimer, *StatusTimer;
    QLabel *StatusLine;

    void UpdateMapControlsFromSettings();
    void RefreshStatusLine();

    // Handlers (public for the tests, which drive them as the controls do).
    void DifferenceSwitchChange();
    void DifferenceChoiceChange();
    void DifferenceOptionsClick();
    void AlphaClick();
    void PaletteClick();
    void EarthquakesClick();
    void FireDetectionsClick();
    void DroughtSwitchChange();
    void DroughtFilledClick();
    void FireOutlookSwitchChange();
    void FireDayChange();
    void ReadTextClick();
    void StylesClick();
    void StyleItemClick(int category);
    void RiverBoxClick();
    void RiverChoiceChange();
    void TextProductDisplayTimerTimer();

private:
    bool Loading() const;
    void ShowDifferenceTitle();
};
