// The "Polygon Style Editor": edits one fill style of either library in place, like the line
// style editor; a 200 ms timer writes the ".polystyle" file after a change. A level texture that
// an edit replaces is released on the rendering thread.
#pragma once

#include "gis/vectors/polygon_style.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
namespace gis {
class TColorSelect;
}

class TFrmPolygonStyle : public QWidget {
public:
    explicit TFrmPolygonStyle(QWidget *parent = nullptr);

    void EditStyle(TVectorPolygonStyle *PCurStyle, const std::string &StyleBaseStr);
    void FormShow();

    void sCheckBox2Click();
    void sListBox1Click();
    void sSpeedButton1Click();
    void sSpeedButton40Click();
    void LineStyleEditorTimerTimer();
    void UpdateControlsFromList();
    void UpdateControlsFromStyles();
    void UpdateStylesFromControls();
    void UpdateZoomStyleList(int32_t newSelIdx);

    TVectorPolygonStyle *EditedStyle() const { return style_; }
    bool Changed() const { return changed_; }

    QListWidget *sListBox1 = nullptr;
    QPushButton *sSpeedButton40 = nullptr, *sSpeedButton1 = nullptr;
    QLabel *sLabelFX1 = nullptr;
    QCheckBox *sCheckBox3 = nullptr;
    gis::TColorSelect *sColorSelect1 = nullptr, *sColorSelect2 = nullptr, *sColorSelect3 = nullptr;
    QSpinBox *sTrackEdit3 = nullptr, *sTrackEdit4 = nullptr, *sTrackEdit1 = nullptr; // alphas
    QGroupBox *sGroupBox1 = nullptr;
    QDoubleSpinBox *sTrackEdit5 = nullptr; // interval
    QCheckBox *sCheckBox1 = nullptr;
    QComboBox *sComboBox1 = nullptr;
    QCheckBox *sGroupBox2 = nullptr;       // pattern on
    QSpinBox *sTrackEdit6 = nullptr;       // pattern speed
    QDoubleSpinBox *sTrackEdit7 = nullptr; // pattern size
    QCheckBox *sCheckBox4 = nullptr;       // fixed pattern
    std::array<QRadioButton *, 7> PatternRadios{};
    QCheckBox *sCheckBox5 = nullptr; // texture on
    QLineEdit *sFilenameEdit1 = nullptr;
    QPushButton *BrowseButton = nullptr;
    QSpinBox *sTrackEdit2 = nullptr; // intensity
    QSpinBox *sTrackEdit8 = nullptr; // texture speed
    QSpinBox *sTrackEdit9 = nullptr; // texture size
    std::array<QRadioButton *, 4> TextureRadios{};
    QTabWidget *Pages = nullptr;
    QTimer *LineStyleEditorTimer = nullptr;

private:
    int32_t SelectedLevel() const;
    void UpdatePatternEnabling();

    TVectorPolygonStyle *style_ = nullptr;
    std::string styleBase_;
    bool changed_ = false;
    bool updating_ = false;
};

namespace gis {
TFrmPolygonStyle *PolygonStyleEditor();
} // namespace gis
