// The "Line Style Editor": edits one line style of either library while the map keeps drawing.
// Changes go straight into the library entry (the next frame shows them); a 200 ms timer writes
// the style file after a change.
#pragma once

#include "gis/vectors/vector_style.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
namespace gis {
class TColorSelect;
}

class TFrmVectorStyle : public QWidget {
public:
    explicit TFrmVectorStyle(QWidget *parent = nullptr);

    void EditStyle(TVectorLineStyle *PCurStyle, const std::string &StyleBaseStr);

    void rPassesClickCheck();
    void sCheckBox2Click();
    void sListBox1Click();
    void sSpeedButton1Click();
    void sSpeedButton2Click();
    void sSpeedButton40Click();
    void LineStyleEditorTimerTimer();
    void UpdateControlsFromList(bool fromPassList = false);
    void UpdateStylesFromControls();
    void UpdateControlsFromStyles();
    void UpdateZoomStyleList(int32_t newSelIdx);

    TVectorLineStyle *EditedStyle() const { return style_; }
    const std::string &StyleBase() const { return styleBase_; }
    bool Changed() const { return changed_; }

    QListWidget *sListBox1 = nullptr;
    QListWidget *rPasses = nullptr;
    QPushButton *sSpeedButton40 = nullptr, *sSpeedButton1 = nullptr, *sSpeedButton2 = nullptr;
    QLabel *sLabelFX1 = nullptr;
    QCheckBox *sCheckBox2 = nullptr, *sCheckBox3 = nullptr, *sCheckBox1 = nullptr, *sCheckBox4 = nullptr;
    QComboBox *sComboBox1 = nullptr;
    QWidget *OffsetPanel = nullptr;
    QSpinBox *sSpinEdit5 = nullptr, *sSpinEdit6 = nullptr;
    gis::TColorSelect *sColorSelect1 = nullptr, *sColorSelect2 = nullptr;
    QSpinBox *sTrackEdit3 = nullptr, *sTrackEdit4 = nullptr;       // alphas
    QDoubleSpinBox *sTrackEdit1 = nullptr, *sTrackEdit2 = nullptr; // widths
    QGroupBox *sGroupBox1 = nullptr;
    QDoubleSpinBox *sTrackEdit5 = nullptr; // interval
    std::array<QRadioButton *, 4> sRadioButtons{};
    QSpinBox *sTrackEdit6 = nullptr;       // dash speed
    QDoubleSpinBox *sTrackEdit7 = nullptr; // dash size
    QTabWidget *Pages = nullptr;
    QTimer *LineStyleEditorTimer = nullptr;

private:
    // The selected level and pass, or -1.
    int32_t SelectedLevel() const;
    int32_t SelectedPass() const;

    TVectorLineStyle *style_ = nullptr;
    std::string styleBase_;
    bool changed_ = false;
    bool updating_ = false;
};

namespace gis {
// The editor window, created hidden on first use.
TFrmVectorStyle *LineStyleEditor();
} // namespace gis
