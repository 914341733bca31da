// The "Spatial Tools" window: the distance measure (a line or a path of points) and the manual road
// labels switched on and off, with their stored options. The tools' mouse handling and drawing
// belong to the map interaction and the overlay pass.
#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QPushButton;
class QRadioButton;

class TFrmSpatialTools : public QWidget {
public:
    explicit TFrmSpatialTools(QWidget *parent = nullptr);

    void sSpeedButton1Click(); // "Line"
    void sSpeedButton2Click(); // "Path"
    void sSpeedButton4Click(); // "START" / "STOP"
    void sSpeedButton5Click(); // "CLEAR"
    void sRadioButton1ValueChanged();
    void sCheckBox2Click();
    void FormShow();
    // Shows the distance tool's state on "Line" and "Path".
    void ShowDistanceToolState();

    QPushButton *sSpeedButton1, *sSpeedButton2, *sSpeedButton4, *sSpeedButton5, *LabelFontButton, *FontAppearanceButton;
    QRadioButton *sRadioButton1, *sRadioButton2, *sRadioButton3;
    QCheckBox *WorldSpaceBox, *sCheckBox2;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool filling_ = false;
};

// The window, or nil before it has been opened.
extern TFrmSpatialTools *FrmSpatialTools;
// Creates the window on first use and shows it (the main window's "Spatial Tools..." item).
TFrmSpatialTools *ShowSpatialTools();

// The distance measure off when on, else on as a line or a path. Alt+D calls it with a line.
void ToggleDistanceMeasure(bool path);
// Road label placement off when on, else on, switching the map to interact mode. Alt+L calls it.
void ToggleRoadLabelPlacement();

namespace shell {
// The main window's interact-mode button; empty: the mode is set directly.
extern std::function<void()> SwitchToInteractMode;
} // namespace shell
