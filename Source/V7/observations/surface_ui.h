// The surface layers frame of the side bar ("SurfaceUIFrame"): buoy, ship and METAR observations on
// and off, the shown parameter of each, the font sizes and the NDBC site markers.
//
// Product switches go to ProductsStatus (saved at once); options go to the settings file at once.
// The METAR slider and buttons are read back by the program's layer-control routine, which also
// starts the loaders; the frame reaches it, and the header option panels, through TSurfaceFrameHooks.
#pragma once

#include <QFrame>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace observations {

// The frame's calls outside its library. Empty members: the program's own routines where this library
// has them (saving the product status, the marine loader and rebuild, the MADIS loader), else nothing.
struct TSurfaceFrameHooks {
    std::function<void()> ReadProductStatusFromLayerControls;
    std::function<void(QAbstractButton *sender)> LoadHeaderUtilityWindow;
    std::function<void()> SaveProductStatus;
    std::function<void()> ReloadMarineObservations;
    std::function<void()> RecomputeVisibleMarineObservations;
    std::function<void()> StartMADISLoader;
};
extern TSurfaceFrameHooks SurfaceFrameHooks;

class TSurfaceLayersFrame : public QFrame {
public:
    explicit TSurfaceLayersFrame(QWidget *parent = nullptr);
    ~TSurfaceLayersFrame() override;

    QLabel *sLabelFX1, *sLabelFX2, *sLabelFX3;
    QCheckBox *sSlider1, *sSlider2, *sSlider3; // on/off switches
    QPushButton *sSpeedButton1, *sSpeedButton2;
    QFrame *sPanel1, *sPanel2;
    QRadioButton *marineObType[10];
    QRadioButton *sRadioButton[9]; // sRadioButton10 ... sRadioButton18
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox7;
    QWidget *ParamSelector, *sFrameBar1; // hidden
    QPushButton *sButton1;               // hidden

    // Sets the controls from the product status and the settings without their handlers acting.
    void UpdateMapControlsFromSettings();
    bool Updating() const { return updating_; }

    void sSlider1SliderChange();
    void sSlider2SliderChange();
    void marineObType9Click(QRadioButton *sender);
    void sCheckBox1Click();
    void sCheckBox2Click();
    void sCheckBox7Click();
    void sSlider3SliderChange();
    void sButton1Click();

private:
    bool updating_ = false;
};

// The one frame, made by the main window (nil before and after).
extern TSurfaceLayersFrame *SurfaceLayersFrame;

// The ten marine parameter captions.
extern const char *const MarineParameterCaptions[10];

} // namespace observations
