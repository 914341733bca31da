// The winter accumulations' side-bar frame: the layer toggle, snow or ice, the percentile and the
// accumulation interval, the legend and range time stamp, and the pickers.
#pragma once

#include <QFrame>

class QCheckBox;
class QComboBox;
class QPushButton;

class TWinterUIFrame : public QFrame {
public:
    explicit TWinterUIFrame(QWidget *parent = nullptr);
    ~TWinterUIFrame() override;

    void UpdateMapControlsFromSettings();
    void sBitBtn1Click();
    void sBitBtn2Click();
    void sBitBtn3Click();
    void sComboBox1Change();
    void sSlider1Click();
    void sCheckBox1Click();
    void sSpeedButton1Click();
    void sSpeedButton2Click();
    // Set (the tag of sComboBox1 is 1) while UpdateMapControlsFromSettings runs.
    bool Updating() const;

    QPushButton *sBitBtn1, *sBitBtn2, *sBitBtn3;
    QComboBox *sComboBox1, *sComboBox2;
    QCheckBox *sSlider1, *sCheckBox1;
    QPushButton *sSpeedButton1, *sSpeedButton2;
};

// The percentile of a list item (5..95) and the item of a percentile (-1 for another value); the
// same for the interval hours (24, 48, 72).
int WinterPercentileOfItem(int Item);
int WinterItemOfPercentile(int Percentile);
int WinterIntervalOfItem(int Item);
int WinterItemOfInterval(int Hours);

extern TWinterUIFrame *WinterUIFrame;
