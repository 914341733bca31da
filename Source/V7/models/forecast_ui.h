// The forecast layers' side-bar frame: the WPC QPF, excessive rainfall and winter weather outlooks
// with their day and threshold choices, filled or outlined areas and the ERO category styles, and
// the CPC outlooks with their kind and period. Every switch saves the product status and asks the
// forecast loader (WPC) or the CPC product for new data.
#pragma once

#include <QFrame>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

class TForecastLayersFrame : public QFrame {
public:
    explicit TForecastLayersFrame(QWidget *parent = nullptr);
    ~TForecastLayersFrame() override;

    void UpdateMapControlsFromSettings();
    // Handlers; sender null: called by the frame itself.
    void sCheckBox1Click();
    void EROTimesChange(QObject *sender);
    void sCheckBox4Click();
    void sSpeedButton4Click();
    void H1Click(int tag);
    void sSlider3SliderChange();
    void sCheckBox5Click();
    void sCheckBox6Click();

    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox4;
    QLabel *sLabelFX5, *sLabelFX6, *sLabelFX2;
    QComboBox *QPFTimes, *EROTimes, *WWDayIdx, *sComboBox4;
    QPushButton *sSpeedButton4;
    QMenu *PopupMenu1;
    QCheckBox *sSlider3; // "ON" / "OFF"
    QComboBox *sComboBox1, *sComboBox2;
    QCheckBox *sCheckBox5, *sCheckBox6;
    QLabel *sLabel1;
    bool updating = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The one frame, made by the main window at start-up (nil before and after).
extern TForecastLayersFrame *ForecastUIFrame;
