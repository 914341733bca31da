/*
 * Runs one shared window that edits either a shapefile layer or a vector object's settings. The
 * two entry functions at the end bind one record, null the other pointer and choose the style set,
 * then EditorInit fills the controls. From there, a handler that changes a setting copies the
 * bound record, alters its field and stores the whole record back with a save. EditorInit and
 * NewStyleClick raise StyleEditorInitializing while they refill controls, which keeps those
 * handlers idle. New styles are appended under StyleEditLock because the rendering thread reads
 * the same libraries.
 */
#include "gis/editors/style_editor.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "gis/editors/line_style_editor.h"
#include "gis/editors/polygon_style_editor.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "gis/editors/style_editor_support.h"
#include "gis/vectors/vector_tiles.h"
#include "render/render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>

std::string StyleEditorStyleSet = "GIS";
// Both point into the global libraries that EditorInit chooses and own nothing; they are null
// until its first call.
TVectorLineStyleArray *StyleEditorLineStyles = nullptr;
TVectorPolygonStyleArray *StyleEditorPolygonStyles = nullptr;
// Setting a control from code fires the same Qt signal as a user's change. Handlers that store
// settings return at once while this is true; otherwise loading a record would write half-loaded
// values back into it.
bool StyleEditorInitializing = false;

namespace {

constexpr int ShapefilePolygonType = 5; // shapelib SHPT_POLYGON

// Both values that MinZoomCheckClick stores, 0 and -1, come out as N/A.
std::string ZoomText(const char *what, float value) {
    return std::string(what) + (value > 0 ? std::to_string(gis::ShownZoom(value)) : std::string("N/A"));
}

// Selects an entry whenever there is one: of three entries, selected 1 stays 1, while 7 or -2
// falls back to 0; an empty list gets -1. Callers raise StyleEditorInitializing first, because
// clearing and adding items also changes the current index.
template <class Styles> void FillNames(QComboBox *list, const Styles *styles, int32_t selected) {
    list->clear();
    if (styles)
        for (const auto &s : *styles)
            list->addItem(QString::fromStdString(s.Name));
    list->setCurrentIndex(selected < 0 || selected >= list->count() ? (list->count() ? 0 : -1) : selected);
}

// What differs between the line and the fill buttons.
struct TStyleKind {
    const char *caption, *newPrompt, *duplicatePrompt, *defaultName, *folder, *extension;
};
const TStyleKind LineKind{"New line style...",
                          "Enter name for new line style (illegal filename characters like spaces will be removed)",
                          "Enter name for new duplicated style (illegal filename characters like spaces will be "
                          "removed)",
                          "LineStyle",
                          "LineStyles",
                          ".linestyle"};
const TStyleKind FillKind{"New fill style...",
                          "Enter name for new fill style (illegal filename characters like spaces will be removed)",
                          "Enter name for new duplicate fill style (illegal filename characters like spaces will be "
                          "removed)",
                          "PolygonStyle",
                          "PolygonStyles",
                          ".polystyle"};

// Asks for the name of a new style of a library of count entries: the safe name, or empty when the
// answer is cancelled or refused (the refusal is shown).
std::string AskNewStyleName(const TStyleKind &kind, bool duplicate, size_t count) {
    // The proposed number is one past the present count, so a library of 4 line styles proposes
    // LineStyle5. The proposal goes through the same checks as typed text.
    const auto answer = gis::EditorInputQuery(kind.caption, duplicate ? kind.duplicatePrompt : kind.newPrompt,
                                              kind.defaultName + std::to_string(count + 1));
    if (!answer)
        return {};
    std::string text = *answer;
    std::erase(text, ' ');
    const std::string name = MakeSafeFileName(text);
    if (name.empty()) {
        gis::EditorMessage("No valid style name entered");
        return {};
    }
    std::error_code ec;
    // The error_code overload does not throw; a failed query counts as no existing file, and the
    // name is accepted.
    if (std::filesystem::exists(gis::StyleSetFolder(kind.folder, StyleEditorStyleSet) + name + kind.extension, ec)) {
        gis::EditorMessage("A style with this name already exists.");
        return {};
    }
    return name;
}

} // namespace

TFrmStyleEditor::TFrmStyleEditor(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint) {
    setWindowTitle("Shapefile Style Editor");
    auto *top = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    LineStyleList = new QComboBox(this);
    LineEdit = new QPushButton("EDIT", this);
    LineNew = new QPushButton("NEW", this);
    LineDuplicate = new QPushButton("DUPLICATE", this);
    FillStyleList = new QComboBox(this);
    FillEdit = new QPushButton("EDIT", this);
    FillNew = new QPushButton("NEW", this);
    FillDuplicate = new QPushButton("DUPLICATE", this);
    grid->addWidget(new QLabel("Line Style:", this), 0, 0);
    grid->addWidget(LineStyleList, 0, 1);
    grid->addWidget(LineEdit, 0, 2);
    grid->addWidget(LineNew, 0, 3);
    grid->addWidget(LineDuplicate, 0, 4);
    grid->addWidget(new QLabel("Fill Style:", this), 1, 0);
    grid->addWidget(FillStyleList, 1, 1);
    grid->addWidget(FillEdit, 1, 2);
    grid->addWidget(FillNew, 1, 3);
    grid->addWidget(FillDuplicate, 1, 4);
    top->addLayout(grid);

    DisplayModeGroup = new QGroupBox("Display mode", this);
    auto *modes = new QHBoxLayout(DisplayModeGroup);
    RbLines = new QRadioButton("Lines", DisplayModeGroup);
    RbFilled = new QRadioButton("Filled Polygon", DisplayModeGroup);
    RbOutlined = new QRadioButton("Outlined Polygon", DisplayModeGroup);
    for (QRadioButton *r : {RbLines, RbFilled, RbOutlined})
        modes->addWidget(r);
    top->addWidget(DisplayModeGroup);

    BottomPanel = new QWidget(this);
    auto *bottom = new QGridLayout(BottomPanel);
    CurrentZoomLabel = new QLabel("Current map zoom: ", BottomPanel);
    MaxZoomLabel = new QLabel("Max zoom: N/A", BottomPanel);
    MaxZoomSet = new QPushButton("SET", BottomPanel);
    MinZoomCheck = new QCheckBox(BottomPanel);
    MinZoomLabel = new QLabel("Min zoom: N/A", BottomPanel);
    MinZoomSet = new QPushButton("SET", BottomPanel);
    ResolutionAdjust = new QSpinBox(BottomPanel);
    // Qt clamps values set from code to this range, so EditorInit shows a stored 200 as 170, while
    // the record keeps 200 until the user changes the box.
    ResolutionAdjust->setRange(-100, 170);
    ClearCache = new QPushButton("Clear vector data tile cache", BottomPanel);
    bottom->addWidget(CurrentZoomLabel, 0, 0, 1, 3);
    bottom->addWidget(MaxZoomLabel, 1, 1);
    bottom->addWidget(MaxZoomSet, 1, 2);
    bottom->addWidget(MinZoomCheck, 2, 0);
    bottom->addWidget(MinZoomLabel, 2, 1);
    bottom->addWidget(MinZoomSet, 2, 2);
    bottom->addWidget(new QLabel("Resolution Adjust:", BottomPanel), 3, 0, 1, 2);
    bottom->addWidget(ResolutionAdjust, 3, 2);
    bottom->addWidget(ClearCache, 4, 0, 1, 3);
    top->addWidget(BottomPanel);

    Timer = new QTimer(this);
    Timer->setInterval(200);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    Timer->start();

    connect(LineStyleList, &QComboBox::currentIndexChanged, this, [this] { LineStyleChange(); });
    connect(FillStyleList, &QComboBox::currentIndexChanged, this, [this] { FillStyleChange(); });
    connect(LineEdit, &QPushButton::clicked, this, [this] { LineEditClick(); });
    connect(FillEdit, &QPushButton::clicked, this, [this] { FillEditClick(); });
    connect(LineNew, &QPushButton::clicked, this, [this] { NewStyleClick(true, false); });
    connect(LineDuplicate, &QPushButton::clicked, this, [this] { NewStyleClick(true, true); });
    connect(FillNew, &QPushButton::clicked, this, [this] { NewStyleClick(false, false); });
    connect(FillDuplicate, &QPushButton::clicked, this, [this] { NewStyleClick(false, true); });
    // A change of mode toggles two buttons, one off and one on. Only the one switched on acts, so
    // the mode is stored once.
    for (QRadioButton *r : {RbLines, RbFilled, RbOutlined})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                DisplayModeClick();
        });
    connect(MaxZoomSet, &QPushButton::clicked, this, [this] { MaxZoomSetClick(); });
    connect(MinZoomSet, &QPushButton::clicked, this, [this] { MinZoomSetClick(); });
    connect(MinZoomCheck, &QCheckBox::toggled, this, [this] { MinZoomCheckClick(); });
    connect(ResolutionAdjust, &QSpinBox::valueChanged, this, [this] { ResolutionAdjustChange(); });
    connect(ClearCache, &QPushButton::clicked, this, [this] { ClearCacheClick(); });
}

// Returns a copy, so handlers can change it without touching the live record before StoreSettings.
// With nothing bound, a default record lets EditorInit and NewStyleClick carry on.
TVectorObjectSettings TFrmStyleEditor::BoundSettings() const {
    if (pCurrShapeLayer)
        return pCurrShapeLayer->CurrentSettings();
    return pCurrVecObj ? *pCurrVecObj : TVectorObjectSettings{};
}

// Exceptions end here as a message, since the callers are Qt signal handlers. A vector object
// keeps its new values in memory even when its save fails.
void TFrmStyleEditor::StoreSettings(const TVectorObjectSettings &settings) {
    try {
        if (pCurrShapeLayer) {
            pCurrShapeLayer->SetSettings(settings);
            pCurrShapeLayer->SaveSettings();
        } else if (pCurrVecObj) {
            {
                // The renderer reads bound settings (map objects, road layers) under the shared side.
                std::unique_lock edit(gis::StyleEditLock());
                *pCurrVecObj = settings;
            }
            // Saved after the lock is dropped, so that the rendering thread does not wait for it.
            pCurrVecObj->Save();
        }
    } catch (const std::exception &e) {
        gis::EditorMessage(e.what());
    }
}

// Negation is its own inverse, so this serves both directions: MapObjects entry 3 is stored as -3
// and read back as 3, and entry 0 is 0 in both sets. StyleEditorStyleSet must already match the
// bound record.
int32_t TFrmStyleEditor::StoredIndex(int32_t index) const {
    return StyleEditorStyleSet == "GIS" ? index : -index;
}

// The enabled state comes from the check box and not from s, so the box has to be set before this
// call.
void TFrmStyleEditor::UpdateZoomLabels(const TVectorObjectSettings &s) {
    MaxZoomLabel->setText(QString::fromStdString(ZoomText("Max zoom: ", s.MaxZoom)));
    MinZoomLabel->setText(QString::fromStdString(ZoomText("Min zoom: ", s.MinZoom)));
    MinZoomLabel->setEnabled(MinZoomCheck->isChecked());
    MinZoomSet->setEnabled(MinZoomCheck->isChecked());
}

void TFrmStyleEditor::FillStyleLists(const TVectorObjectSettings &s) {
    FillNames(LineStyleList, StyleEditorLineStyles, StoredIndex(s.LineStyle));
    FillNames(FillStyleList, StyleEditorPolygonStyles, StoredIndex(s.PolygonStyle));
}

// The callers set the record pointers and StyleEditorStyleSet beforehand, because BoundSettings
// and StoredIndex read them here. A stored index outside the library shows the first entry, but
// the record keeps its own index, since nothing is stored during initialization.
void TFrmStyleEditor::EditorInit(bool GISStyle, bool AllowPoly, const std::string &CustomCaption) {
    StyleEditorInitializing = true;
    StyleEditorLineStyles = GISStyle ? &GISLineStyles : &MapObjectLineStyles;
    StyleEditorPolygonStyles = GISStyle ? &GISPolygonStyles : &MapObjectPolygonStyles;
    const TVectorObjectSettings s = BoundSettings();
    BottomPanel->setVisible(GISStyle);
    resize(width(), GISStyle ? 224 : 160);
    DisplayModeGroup->setTitle(GISStyle ? "Display mode (change sparingly - requires cache clearing)" : "Display mode");
    if (GISStyle)
        ResolutionAdjust->setValue(s.FilterWidthAdjust);
    if (!CustomCaption.empty() || !pCurrShapeLayer)
        setWindowTitle(QString::fromStdString(CustomCaption));
    else
        setWindowTitle(
            "Shapefile Style Editor: " +
            QFileInfo(QString::fromStdString(pCurrShapeLayer->Shapefile.path.empty() ? pCurrShapeLayer->Path
                                                                                     : pCurrShapeLayer->Shapefile.path))
                .fileName());
    FillStyleLists(s);
    // Without AllowPoly the window shows Lines whatever ShapeType holds, and the record stays as
    // it is. With it, a value that is neither lines nor filled shows as outlined.
    for (QWidget *w : std::initializer_list<QWidget *>{RbFilled, RbOutlined, FillStyleList, FillEdit, FillNew})
        w->setEnabled(AllowPoly);
    (!AllowPoly || s.ShapeType == VectorShapeLines ? RbLines
     : s.ShapeType == VectorShapeFilledPolygon     ? RbFilled
                                                   : RbOutlined)
        ->setChecked(true);
    if (GISStyle) {
        // MinZoom 0 counts as unticked here, so a box that was ticked without pressing SET comes
        // back unticked.
        MinZoomCheck->setChecked(s.MinZoom > 0);
        UpdateZoomLabels(s);
    }
    StyleEditorInitializing = false;
}

// One settings record can be the master of several layers, so each layer that points to it through
// PMasterSettings drops its buffers. A bound layer drops only its own.
void TFrmStyleEditor::DeleteCurrentLayerTileBuffers() {
    if (pCurrShapeLayer) {
        pCurrShapeLayer->DeleteTileBuffers(false);
        return;
    }
    if (!pCurrVecObj)
        return;
    for (size_t i = 0; i < ShapefileManager.StyleLayers.Count(); ++i)
        if (TVectorShapefileLayer *layer = ShapefileManager.StyleLayers.At(i);
            layer && layer->PMasterSettings == pCurrVecObj)
            layer->DeleteTileBuffers(false);
}

void TFrmStyleEditor::LineStyleChange() {
    const int32_t i = LineStyleList->currentIndex();
    if (StyleEditorInitializing || !Bound() || !StyleEditorLineStyles || i < 0 ||
        static_cast<size_t>(i) >= StyleEditorLineStyles->size())
        return;
    TVectorObjectSettings s = BoundSettings();
    // Index and name identify the same style in the record and are changed together.
    s.LineStyle = StoredIndex(i);
    s.LineStyleName = (*StyleEditorLineStyles)[size_t(i)].Name;
    StoreSettings(s);
}

void TFrmStyleEditor::FillStyleChange() {
    const int32_t i = FillStyleList->currentIndex();
    if (StyleEditorInitializing || !Bound() || !StyleEditorPolygonStyles || i < 0 ||
        static_cast<size_t>(i) >= StyleEditorPolygonStyles->size())
        return;
    TVectorObjectSettings s = BoundSettings();
    s.PolygonStyle = StoredIndex(i);
    s.PolygonStyleName = (*StyleEditorPolygonStyles)[size_t(i)].Name;
    StoreSettings(s);
}

// Passes a pointer to the library entry itself, so the line style editor works on it in place.
// This relies on entries keeping their address when NewStyleClick appends others.
void TFrmStyleEditor::LineEditClick() {
    const int32_t i = LineStyleList->currentIndex();
    if (StyleEditorLineStyles && i >= 0 && static_cast<size_t>(i) < StyleEditorLineStyles->size())
        gis::LineStyleEditor()->EditStyle(&(*StyleEditorLineStyles)[size_t(i)], StyleEditorStyleSet);
}

void TFrmStyleEditor::FillEditClick() {
    const int32_t i = FillStyleList->currentIndex();
    if (StyleEditorPolygonStyles && i >= 0 && static_cast<size_t>(i) < StyleEditorPolygonStyles->size())
        gis::PolygonStyleEditor()->EditStyle(&(*StyleEditorPolygonStyles)[size_t(i)], StyleEditorStyleSet);
}

// Appends a style, selects it, opens it in its editor and binds the record to it. In a library of
// 4 the new style gets index 4, stored as 4 for GIS and -4 for MapObjects. With nothing bound, the
// style is still made and opened.
void TFrmStyleEditor::NewStyleClick(bool lineStyle, bool duplicate) {
    if (StyleEditorInitializing || (lineStyle ? !StyleEditorLineStyles : !StyleEditorPolygonStyles))
        return;
    // Taken before the append: it is the new entry's index and also the limit that keeps a
    // duplicate's source among the old entries.
    const size_t count = lineStyle ? StyleEditorLineStyles->size() : StyleEditorPolygonStyles->size();
    const std::string name = AskNewStyleName(lineStyle ? LineKind : FillKind, duplicate, count);
    if (name.empty())
        return;
    QComboBox *list = lineStyle ? LineStyleList : FillStyleList;
    const int32_t source = list->currentIndex();
    {
        // Appending moves no entry of the library, but the renderer reads its size meanwhile.
        std::unique_lock edit(gis::StyleEditLock());
        if (lineStyle) {
            TVectorLineStyle &s = StyleEditorLineStyles->emplace_back();
            s.Name = name;
            if (duplicate && source >= 0 && static_cast<size_t>(source) < count) {
                const TVectorLineStyle &from = (*StyleEditorLineStyles)[size_t(source)];
                s.Levels = from.Levels;
                s.HardTransitions = from.HardTransitions;
                s.InterpolateAttributes = from.InterpolateAttributes;
            } else {
                InitDefaultLineStyleLevel(s.Levels.emplace_back());
            }
        } else {
            TVectorPolygonStyle &s = StyleEditorPolygonStyles->emplace_back();
            s.Name = name;
            if (duplicate && source >= 0 && static_cast<size_t>(source) < count) {
                const TVectorPolygonStyle &from = (*StyleEditorPolygonStyles)[size_t(source)];
                // Old and new levels must not share a texture object, because a level's texture is
                // retired and freed on its own when that level is edited.
                for (const auto &l : from.Levels)
                    s.Levels.push_back(gis::CopyLevelWithoutTexture(l));
                s.HardTransitions = from.HardTransitions;
            } else {
                InitDefaultPolygonStyleLevel(s.Levels.emplace_back());
            }
        }
    }
    // The lock must be released by now: StoreSettings takes it again for a vector object, and one
    // thread must not lock a std::shared_mutex twice.
    StyleEditorInitializing = true;
    const int32_t last = static_cast<int32_t>(count);
    TVectorObjectSettings s = BoundSettings();
    if (lineStyle)
        FillNames(LineStyleList, StyleEditorLineStyles, last);
    else
        FillNames(FillStyleList, StyleEditorPolygonStyles, last);
    StyleEditorInitializing = false;
    if (lineStyle) {
        LineEditClick();
        s.LineStyle = StoredIndex(last);
        s.LineStyleName = name;
    } else {
        FillEditClick();
        s.PolygonStyle = StoredIndex(last);
        s.PolygonStyleName = name;
    }
    if (Bound())
        StoreSettings(s);
}

// A vector object takes any of the three modes. A layer can always become lines, but filled or
// outlined only if its shapefile holds polygons; otherwise its ShapeType stays.
void TFrmStyleEditor::DisplayModeClick() {
    if (StyleEditorInitializing || !Bound())
        return;
    TVectorObjectSettings s = BoundSettings();
    const int32_t previous = s.ShapeType;
    const bool filled = RbFilled->isChecked();
    if (pCurrVecObj) {
        s.ShapeType = RbLines->isChecked() ? VectorShapeLines
                      : filled             ? VectorShapeFilledPolygon
                                           : VectorShapeOutlinedPolygon;
    } else if (RbLines->isChecked()) {
        s.ShapeType = VectorShapeLines;
    } else if (pCurrShapeLayer->Shapefile.nShapeType == ShapefilePolygonType) {
        s.ShapeType = filled ? VectorShapeFilledPolygon : VectorShapeOutlinedPolygon;
    }
    // Stored before the buffers are dropped, so that tiles built afterwards find the new mode.
    // Outlined to lines keeps the buffers; lines to outlined, and a switch to or from filled,
    // drops them.
    StoreSettings(s);
    // Outlines are built from the same line geometry as lines; only fills need new tiles.
    if (!(previous == VectorShapeOutlinedPolygon && !filled))
        DeleteCurrentLayerTileBuffers();
}

void TFrmStyleEditor::MaxZoomSetClick() {
    if (StyleEditorInitializing || !Bound())
        return;
    TVectorObjectSettings s = BoundSettings();
    // The record holds the raw map scale; only the labels convert it with ShownZoom.
    s.MaxZoom = MapScale[0];
    UpdateZoomLabels(s);
    StoreSettings(s);
}

void TFrmStyleEditor::MinZoomSetClick() {
    if (StyleEditorInitializing || !Bound())
        return;
    TVectorObjectSettings s = BoundSettings();
    s.MinZoom = MapScale[0];
    UpdateZoomLabels(s);
    StoreSettings(s);
}

// Ticking stores 0 and unticking -1. Neither is shown as a number, so the label reads N/A until
// SET stores the current scale.
void TFrmStyleEditor::MinZoomCheckClick() {
    if (StyleEditorInitializing || !Bound())
        return;
    TVectorObjectSettings s = BoundSettings();
    s.MinZoom = MinZoomCheck->isChecked() ? 0.0f : -1.0f;
    UpdateZoomLabels(s);
    StoreSettings(s);
}

void TFrmStyleEditor::ResolutionAdjustChange() {
    if (StyleEditorInitializing || !Bound())
        return;
    TVectorObjectSettings s = BoundSettings();
    s.FilterWidthAdjust = ResolutionAdjust->value();
    StoreSettings(s);
}

void TFrmStyleEditor::ClearCacheClick() {
    if (gis::EditorAskYesNo("Warning: this will cause high CPU usage when the new tiles come into map view and "
                            "need to be reprocessed. Proceed?"))
        DeleteCurrentLayerTileBuffers();
}

void TFrmStyleEditor::TimerTimer() {
    if (isVisible())
        CurrentZoomLabel->setText(QString("Current map zoom: %1").arg(gis::ShownZoom(MapScale[0])));
}

namespace gis {

// The window has no parent and is not deleted here, so one instance serves all callers, and
// binding a new record replaces the former one. Qt requires the first call to come from the GUI
// thread once QApplication exists.
TFrmStyleEditor *StyleEditor() {
    static TFrmStyleEditor *form = nullptr;
    if (!form)
        form = new TFrmStyleEditor;
    return form;
}

} // namespace gis

// The window keeps Settings as a raw pointer, so the record must outlive the binding. A fresh
// record is initialized first, because EditorInit copies its values. Polygon modes are offered
// only for records outside GIS, hence the negated flag.
void EditVectorObjectStyle(TVectorObjectSettings *Settings, const std::string &Name, int32_t DefaultShapeType,
                           const std::string &DefaultLineStyle, const std::string &DefaultPolyStyle) {
    if (!Settings)
        return;
    TFrmStyleEditor *form = gis::StyleEditor();
    if (!Settings->Initialized)
        Settings->Initialize(Name, DefaultShapeType, DefaultLineStyle, DefaultPolyStyle);
    form->pCurrShapeLayer = nullptr;
    form->pCurrVecObj = Settings;
    StyleEditorStyleSet = Settings->GIS ? "GIS" : "MapObjects";
    form->EditorInit(Settings->GIS, !Settings->GIS, "Vector Object Style Editor: " + Name);
    form->show();
    form->raise();
}

// Layers use the GIS set, and only polygon shapefiles get the polygon modes. pCurrVecObj has to be
// null because DisplayModeClick tests it first and would otherwise treat the layer as a vector
// object.
void EditShapefileLayerStyle(TVectorShapefileLayer *Layer) {
    if (!Layer)
        return;
    TFrmStyleEditor *form = gis::StyleEditor();
    form->pCurrShapeLayer = Layer;
    form->pCurrVecObj = nullptr;
    StyleEditorStyleSet = "GIS";
    form->EditorInit(true, Layer->Shapefile.nShapeType == ShapefilePolygonType, "");
    form->show();
    form->raise();
}
