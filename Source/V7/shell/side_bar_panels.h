// The small settings panels of the side bar: "Contour Lines", "Vector Field", "Manual Tracking" and
// "Timestamps". Each is made when its side-bar section first opens; every change is written into its
// INI file and flushed at once, except the vector field's, which live only in memory.
#pragma once

#include "models/vectorfield.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace shell {

// The wind-vector layer's settings as the "Vector Field" panel drives them: the vector field's own
// record (models/vectorfield.h).
using ::TVectorFieldGlobals;
extern TVectorFieldGlobals *VectorField;

// A colour choice shown as a swatch; a click opens the colour dialog.
class TColorSelect : public QWidget {
public:
    explicit TColorSelect(QWidget *parent = nullptr);
    QColor Color() const { return color_; }
    // Silent: no change callback.
    void SetColor(const QColor &color);
    // The user's choice (tests call it as the dialog would).
    void Choose(const QColor &color);
    std::function<void()> OnChange;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;

private:
    QColor color_;
};

class TContourBarPanel : public QWidget {
public:
    explicit TContourBarPanel(QWidget *parent = nullptr);
    // Fills the controls from the contour settings with CONTROL_LOCK set, so nothing is written.
    void FillFromSettings();

    bool CONTROL_LOCK = false;
    QSpinBox *sSpinEdit1; // MSLP interval (mb)
    QSpinBox *sSpinEdit2; // height interval (m)
    TColorSelect *sColorSelect1, *sColorSelect2;
    QCheckBox *sCheckBox1;                             // borders
    QSlider *sTrackBar1;                               // alpha
    QSlider *sTrackBar2;                               // size
    QSlider *sTrackBar3;                               // kernel
    QPushButton *AlphaLabel, *SizeLabel, *KernelLabel; // clickable labels: 60, 400, 80

private:
    void MSLPChange();
    void HeightChange();
    void ColorChange();
    void BordersClick();
    void TrackChange();
};

class TVectorBarPanel : public QWidget {
public:
    explicit TVectorBarPanel(QWidget *parent = nullptr);
    // Controls from the wind-vector layer's globals, then the layer is rebuilt.
    void FillFromGlobals();
    // The visual-type buttons' shared click; nil sender: set from the globals by the rebuild, without
    // rebuilding again.
    void sRadioButton1Click(QObject *sender);
    // Checks the visual-type button of the globals' style (no click).
    void ShowVectorStyle();

    QSlider *sTrackBar1;                // grid spacing
    QSlider *sTrackBar2;                // size
    QCheckBox *sCheckBox1, *sCheckBox2; // colored, scaled
    QRadioButton *sRadioButton1, *sRadioButton4, *sRadioButton3, *sRadioButton8, *sRadioButton5;
};

class TStormTrackingPanel : public QWidget {
public:
    explicit TStormTrackingPanel(QWidget *parent = nullptr);
    void UpdateControls() {}
    QPushButton *TrackingButton;
};

class TTimestampsPanel : public QWidget {
public:
    explicit TTimestampsPanel(QWidget *parent = nullptr);
    void UpdateControls();
    QCheckBox *sCheckBox1, *sCheckBox2; // main timeline, model timeline

private:
    bool filling_ = false;
};

} // namespace shell
