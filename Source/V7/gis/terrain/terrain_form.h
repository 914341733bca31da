// The "Terrain Engine" window: the latitude/longitude grid, shaded relief, hypsometric tinting and
// the ocean of the terrain background. Every change goes into the configuration and its file at
// once and takes effect from the next frame; changes the shader templates use rebuild them.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

class TFrmTerrain : public QWidget {
public:
    explicit TFrmTerrain(QWidget *parent = nullptr);

    // Fills every control from the configuration without writing anything.
    void FillFromConfiguration();

    void sTrackBar1Change(); // the common handler
    void sComboBox2Change(); // template options
    void sComboBox3Change(); // coastline shadow mode
    void sCheckBox3Click();  // ocean on or off
    void sTrackBar4Change(); // rescale speed
    void sSpeedButton1Click();
    void sSpeedButton2Click();
    // Says why the latitude/longitude lines cannot show: they are drawn on the terrain tiles, so not
    // while the map mode hides the background or before any tile has arrived. Hidden otherwise.
    void UpdateLatLonNote();
    QLabel *LatLonNote = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void ReadControls();
    bool filling_ = false;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox4, *sCheckBox5, *sCheckBox6, *sCheckBox7, *sCheckBox8,
        *sCheckBox9, *sCheckBox10, *sCheckBox11, *sCheckBox12;
    QSpinBox *sSpinEdit1, *sSpinEdit2;
    QDoubleSpinBox *sDecimalSpinEdit1, *sDecimalSpinEdit2, *sDecimalSpinEdit3, *sDecimalSpinEdit4, *sDecimalSpinEdit5;
    QGroupBox *sGroupBox3;
    QRadioButton *sRadioButton1, *sRadioButton2, *sRadioButton3, *sRadioButton4;
    QSlider *sTrackBar1, *sTrackBar2, *sTrackBar3, *sTrackBar4, *sTrackBar5;
    QComboBox *sComboBox1, *sComboBox2, *sComboBox3;
    QPushButton *sColorSelect1, *sColorSelect2, *sColorSelect3, *sSpeedButton1, *sSpeedButton2;
};

extern TFrmTerrain *FrmTerrain;
// Creates the window on first use, fills it from the configuration and shows it.
void ShowTerrainForm();
// Opens the palette picker for the terrain palette; the shell fills it (empty: nothing happens).
extern void (*ShowTerrainPalettePicker)();
