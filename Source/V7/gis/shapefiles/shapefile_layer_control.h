// "GIS Shapefile Layer Control": the rows of GISLayers.dat (the data-folder macro expanded), with
// adding a shapefile as a layer, removing a layer, moving a row (the drawing order), switching a
// layer on or off and opening the style editor or the road control. Every change is written to
// GISLayers.dat at once and applied to the running layer manager.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The rows of the list: the expanded lines of GISLayers.dat, and for each the index of its loaded
// layer in the manager (-1 for the road marker and for files not loaded as layers).
extern std::vector<std::string> GISLayerLines;
extern std::vector<int32_t> GISLayerRowLayers;
extern bool GISLayerListUpdating;

class TFrmShapefiles : public QWidget {
public:
    explicit TFrmShapefiles(QWidget *parent = nullptr);

    void FormShow();
    void UpdateShapefileList();
    void sListBox2Click();
    void sBitBtn4Click(); // ADD
    void sBitBtn5Click(); // style editor or road control
    void sBitBtn6Click(); // Remove
    void sSlider1SliderChange();
    // direction: -1 up, 1 down, 0 none.
    void sUpDown1ChangingEx(int direction);

    QLabel *sLabel3 = nullptr, *sLabel1 = nullptr;
    QLineEdit *sFilenameEdit4 = nullptr;
    QPushButton *BrowseButton = nullptr;
    QPushButton *sBitBtn4 = nullptr, *sBitBtn5 = nullptr, *sBitBtn6 = nullptr;
    QListWidget *sListBox2 = nullptr;
    // The up-down: its two arrows and its position, at UpDownTop on the first row (the up arrow has
    // nowhere to go), 0 on the last (nor has the down arrow) and UpDownMiddle between.
    QWidget *sUpDown1 = nullptr;
    QPushButton *UpButton = nullptr, *DownButton = nullptr;
    int32_t sUpDown1Position = 0;
    static constexpr int32_t UpDownTop = 9'999'999, UpDownMiddle = 4'999'999;
    QCheckBox *sSlider1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
};

// Refuses while the GIS engine loads or is stopped; else shows the window (created once).
void ShowShapefileLayerControl();
// Rewrites DataFolder + "GISLayers.dat" from GISLayerLines, each line ended by CR LF.
void SaveGISLayerList();

namespace gis {
TFrmShapefiles *ShapefileLayerControl();
// Hides the window when it was created.
void HideShapefileLayerControl();
} // namespace gis
