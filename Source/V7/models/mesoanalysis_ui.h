// The mesoanalysis page of the side bar: the layer's switch, its 22 RAP fields, smoothing and legend,
// the STP/SCP overlay, and the palette and transparency pickers of the fill.
//
// The frame loads nothing itself: it writes the switches and settings and asks the managers (through
// core::ProductHooks) to run.
#pragma once

#include <QFrame>

#include <array>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TMesoanalysisLayersFrame;
extern TMesoanalysisLayersFrame *MesoanalysisLayersFrame;

// The fields whose values are heights drawn as contour lines: no palette or transparency of their own.
bool MesoanalysisProductIsHeight(int product);

class TMesoanalysisLayersFrame : public QFrame {
public:
    explicit TMesoanalysisLayersFrame(QWidget *parent = nullptr);
    ~TMesoanalysisLayersFrame() override;

    QLabel *sLabelFX1, *sLabelFX2;
    QCheckBox *sSlider1;                   // the layer switch ("ON"/"OFF")
    QPushButton *sSpeedButton1;            // "Alpha"
    QPushButton *sSpeedButton2;            // "Palette"
    QCheckBox *sCheckBox1, *sCheckBox2;    // "Smoothing", "Map Legend"
    QCheckBox *sCheckBox3, *sCheckBox4;    // "STP" (tag 0), "SCP" (tag 1)
    std::array<QRadioButton *, 22> Fields; // "sRadioButton1".. with the product number as "tag"

    void UpdateMapControlsFromSettings();

    // Handlers (public for the tests, which drive them as the controls do).
    void SmoothingClick();
    void LegendClick();
    void SevereParameterClick(int tag);
    void FieldClick(int product);
    void SwitchChange();
    void AlphaClick();
    void PaletteClick();

private:
    bool Loading() const;
    void EnablePickers(int product);
};
