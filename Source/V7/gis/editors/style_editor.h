// The map object style editor: binds a GIS shapefile layer or a product's map-object settings to
// a line style and a fill style by name, makes new and duplicated styles and opens them in the
// line and polygon style editors, sets the display mode and, for GIS items, the zoom range, the
// resolution adjustment and the clearing of the layer's tile cache. Every change is written into
// the bound record at once and saved.
#pragma once

#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_engine.h"
#include "gis/vectors/vector_style.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
struct TVectorShapefileLayer;

// "GIS" or "MapObjects": the set handed to the style editors and the style folder.
extern std::string StyleEditorStyleSet;
extern TVectorLineStyleArray *StyleEditorLineStyles;
extern TVectorPolygonStyleArray *StyleEditorPolygonStyles;
extern bool StyleEditorInitializing;

class TFrmStyleEditor : public QWidget {
public:
    explicit TFrmStyleEditor(QWidget *parent = nullptr);

    TVectorShapefileLayer *pCurrShapeLayer = nullptr;
    TVectorObjectSettings *pCurrVecObj = nullptr;

    void EditorInit(bool GISStyle, bool AllowPoly, const std::string &CustomCaption);
    void DeleteCurrentLayerTileBuffers();

    void LineStyleChange();
    void FillStyleChange();
    void LineEditClick();
    void FillEditClick();
    // The four NEW and DUPLICATE buttons.
    void NewStyleClick(bool lineStyle, bool duplicate);
    void DisplayModeClick();
    void MaxZoomSetClick();
    void MinZoomSetClick();
    void MinZoomCheckClick();
    void ResolutionAdjustChange();
    void ClearCacheClick();
    void TimerTimer();

    QComboBox *LineStyleList = nullptr, *FillStyleList = nullptr;
    QPushButton *LineEdit = nullptr, *LineNew = nullptr, *LineDuplicate = nullptr;
    QPushButton *FillEdit = nullptr, *FillNew = nullptr, *FillDuplicate = nullptr;
    QGroupBox *DisplayModeGroup = nullptr;
    QRadioButton *RbLines = nullptr, *RbFilled = nullptr, *RbOutlined = nullptr;
    QWidget *BottomPanel = nullptr;
    QLabel *CurrentZoomLabel = nullptr, *MaxZoomLabel = nullptr, *MinZoomLabel = nullptr;
    QPushButton *MaxZoomSet = nullptr, *MinZoomSet = nullptr, *ClearCache = nullptr;
    QCheckBox *MinZoomCheck = nullptr;
    QSpinBox *ResolutionAdjust = nullptr;
    QTimer *Timer = nullptr;

private:
    // The bound record as it stands, and storing it back with its save.
    TVectorObjectSettings BoundSettings() const;
    void StoreSettings(const TVectorObjectSettings &settings);
    bool Bound() const { return pCurrShapeLayer || pCurrVecObj; }
    // A library index as the bound record stores it ("MapObjects" negated) and back.
    int32_t StoredIndex(int32_t index) const;
    void UpdateZoomLabels(const TVectorObjectSettings &s);
    void FillStyleLists(const TVectorObjectSettings &s);
};

void EditVectorObjectStyle(TVectorObjectSettings *Settings, const std::string &Name, int32_t DefaultShapeType,
                           const std::string &DefaultLineStyle, const std::string &DefaultPolyStyle);
void EditShapefileLayerStyle(TVectorShapefileLayer *Layer);

namespace gis {
// The window, created hidden on first use.
TFrmStyleEditor *StyleEditor();
} // namespace gis
