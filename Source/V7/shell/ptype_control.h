// The "Precipitation Typing Control" window: the options that every layer colouring precipitation
// by type shares (probability rendering and its rain/snow gradient width, sleet typing, hidden type
// legends) and the buttons to the eight type palettes. Each change is written at once.
//
// The typing options are compiled into the raster and radar shaders, and the type palettes live in
// textures: both are rebuilt on the rendering thread, which takes the requests raised here at its
// next frame (ServicePrecipTypingRequests).
#pragma once

#include <QWidget>

#include <atomic>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

// Raised on the UI thread, taken by the rendering thread.
extern std::atomic<bool> PrecipTypingShadersRequested;
extern std::atomic<bool> PrecipTypePalettesResetRequested;
// Rendering thread: rebuilds the raster and radar shaders and releases the five precipitation-type
// palette textures (rebuilt at their next use) when asked.
void ServicePrecipTypingRequests();

class TFrmPrecipTypingControl : public QWidget {
public:
    explicit TFrmPrecipTypingControl(QWidget *parent = nullptr);

    QGroupBox *ProbabilityGroup() const { return group_; }
    QSpinBox *GradientSpin() const { return gradient_; }
    QCheckBox *SleetCheck() const { return sleet_; }
    QCheckBox *HideFRCheck() const { return hideFR_; }
    QCheckBox *HideSleetCheck() const { return hideSleet_; }
    QCheckBox *HideSnowCheck() const { return hideSnow_; }
    // The palette button of a channel (16, 17, 18, 33; 35 .. 38).
    QPushButton *PaletteButton(int channel) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void StoreProbabilityRendering();
    void StoreLegends();
    void StoreSleet();

    bool filling_ = false;
    QGroupBox *group_;
    QSpinBox *gradient_;
    QCheckBox *sleet_, *hideFR_, *hideSleet_, *hideSnow_;
};

// The window, created on first use and kept.
TFrmPrecipTypingControl *FrmPrecipTypingControl();
// Shows the window; a hidden one is first placed 30 pixels left of and above the mouse cursor.
void ShowPrecipTypingControl();
