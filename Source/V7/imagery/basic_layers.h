// The first header frame of the main window: quick switches for the national radar mosaic, the
// surface-analysis fields, the warning types and watches, lightning and the GOES-16 CONUS imagery.
// Its switches write the product status through the main window's read-back (which saves it and
// restarts the product loaders); its buttons open the option panels and the warnings, lightning and
// extended GOES-R windows. Everything it asks of the program around it goes through BasicFrameHooks.
#pragma once

#include <QFrame>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

namespace imagery {

// The warning types' visible counts as the warnings layer made them last.
struct TVisibleWarningCounts {
    std::array<uint32_t, 7> Counts{}; // TOR, SVR, FFW, SMW, SQW, SWS, EWW
    uint32_t CountTick = 0;           // the frame tick of the count
    bool Counted = false;             // a count was made
};

// Calls from the frame into the program; an empty member does nothing (questions: the answer noted).
struct TBasicFrameHooks {
    // The main window's layer controls into the product status (saved, loaders restarted).
    std::function<void()> ReadProductStatusFromLayerControls;
    std::function<void()> SaveProductStatus;
    // The precipitation-typing download of the national radar mosaic.
    std::function<void()> RequestPrecipTypingUpdate;
    // Toggles the header option panel chosen by the button's "tag".
    std::function<void(QAbstractButton *sender)> LoadHeaderUtilityWindow;
    // A tool window by class name, created on first use and shown.
    std::function<void(const std::string &windowClass)> ShowToolWindow;
    // A button of the main window by object name (empty answer: none).
    std::function<QAbstractButton *(const std::string &name)> MainWindowButton;
    // The warnings layer's counts (empty: no count made).
    std::function<TVisibleWarningCounts()> VisibleWarningCounts;
};
extern TBasicFrameHooks BasicFrameHooks;

} // namespace imagery

class TBasicLayersFrame : public QFrame {
public:
    explicit TBasicLayersFrame(QWidget *parent = nullptr);
    ~TBasicLayersFrame() override;

    QLabel *sLabelFX1, *sLabelFX2;
    QWidget *sPanel1;
    QRadioButton *sRadioButton1, *sRadioButton2, *sRadioButton3, *sRadioButton4;
    QCheckBox *sCheckBox25;
    QPushButton *mapMode0;
    QPushButton *sSpeedButton1, *sSpeedButton3, *sSpeedButton4, *sSpeedButton5;
    QCheckBox *sCheckBox9, *sCheckBox10, *sCheckBox11, *sCheckBox5, *sCheckBox1, *sCheckBox2, *sCheckBox3;
    QCheckBox *sCheckBox28;
    QCheckBox *sCheckBox15, *sCheckBox16, *sCheckBox17, *sCheckBox8;
    QCheckBox *sCheckBox18;
    QComboBox *sComboBox1;
    QPushButton *sSpeedButton6, *sSpeedButton2, *sSpeedButton8;
    QPushButton *sSpeedButton9, *sSpeedButton10, *sSpeedButton11;
    QRadioButton *sRadioButton5, *sRadioButton10, *sRadioButton13, *sRadioButton8, *sRadioButton7, *sRadioButton6,
        *sRadioButton9, *sRadioButton12, *sRadioButton11;
    QProgressBar *sArcPreloader1, *sArcPreloader2, *sArcPreloader3; // groups 2, 0, 1
    QTimer *Timer1;

    // The smoothing box from the settings, its handler silent.
    void UpdateMapControlsFromSettings();
    // The spinner of raster group 0, 1 or 2 (nil for others) shows whether the group is updating.
    void ShowGroupDownloadStatus(int32_t group, bool updating);

    void sRadioButton2Click();
    void sCheckBox25Click();
    void mapMode0Click();
    void sSpeedButton2Click();
    void sSpeedButton4Click(QAbstractButton *sender);
    void sSpeedButton6Click();
    void sSpeedButton8Click();
    void sSpeedButton9Click();
    // The warning boxes' captions from the warnings layer's last count against the frame tick.
    void Timer1Timer();

private:
    void BuildControls();
};

// The one frame, created by the main window at start-up (nil before and after).
extern TBasicLayersFrame *BasicLayersFrame;

// The caption of a warning box: its type, with " (n)" when n > 0 visible warnings were counted less
// than 500 ms before the frame tick.
QString WarningBoxCaption(const char *type, const imagery::TVisibleWarningCounts &counts, int typeIndex,
                          uint32_t frameTick);
