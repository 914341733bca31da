/*
 * Runs a tool window that edits one polygon style in place, a zoom level at a time: fill,
 * animation keyframe, pattern and texture. Selecting a level loads its values into the controls,
 * and a change to any value control stores the whole level back under StyleEditLock. That sets
 * changed_, which the timer passes to WriteEditedStyle with the style. updating_ mutes the control
 * signals while code fills the widgets. Levels also hold a texture object, so changing the path,
 * copying a level and deleting one each take care of it. EditStyle must supply a style before the
 * handlers have any effect.
 */
#include "gis/editors/polygon_style_editor.h"

#include "gis/editors/style_editor_support.h"
#include "platform/ui/silent_setters.h"
#include "render/render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace {

QSpinBox *NewSpin(QWidget *parent, int lo, int hi, int step = 1) {
    auto *s = new QSpinBox(parent);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    return s;
}

// Hatch and dots stand still.
bool PatternMoves(int type) {
    // Types 0 to 4, Horiz to Square Bubbles, use the speed and Fixed controls; 5 and 6 do not. The
    // limit depends on the order of the pattern captions in the constructor.
    return type < 5;
}

// Turns a radio group into the number stored in the style. With nothing checked it returns 0, the
// same as for the first button, so callers always get a valid mode.
template <size_t N> int CheckedIndex(const std::array<QRadioButton *, N> &radios) {
    for (size_t i = 0; i < N; ++i)
        if (radios[i]->isChecked())
            return static_cast<int>(i);
    return 0;
}

// A new level between a and b at t: colours blended, everything else from the nearer level; its
// texture loads on its first draw.
TVectorPolygonStyleLevel InterpolateLevel(const TVectorPolygonStyleLevel &a, const TVectorPolygonStyleLevel &b,
                                          float t) {
    // A tie goes to b: t = 0.49 takes the pattern and texture settings from a, t = 0.5 from b.
    const TVectorPolygonStyleLevel &nearer = t >= 0.5f ? b : a;
    // Starts from a fresh level and copies field by field, since copying the nearer level whole
    // would bring its TextureObject along. The price is that a field added to the level must be
    // listed here too, or new levels get its default. The zoom is not set here; InsertZoomLevel
    // receives it.
    TVectorPolygonStyleLevel l;
    l.Color = gis::Lerp(a.Color, b.Color, t);
    l.Color2 = gis::Lerp(a.Color2, b.Color2, t);
    l.PatternColor = gis::Lerp(a.PatternColor, b.PatternColor, t);
    l.Animation = nearer.Animation;
    l.AnimationInterval = nearer.AnimationInterval;
    l.AnimationNonLinear = nearer.AnimationNonLinear;
    l.BlendMode = nearer.BlendMode;
    l.Pattern = nearer.Pattern;
    l.PatternFixed = nearer.PatternFixed;
    l.PatternSpeed = nearer.PatternSpeed;
    l.PatternSize = nearer.PatternSize;
    l.PatternType = nearer.PatternType;
    l.Texture = nearer.Texture;
    l.TextureSourcePath = nearer.TextureSourcePath;
    l.TextureAlpha = nearer.TextureAlpha;
    l.TextureSpeed = nearer.TextureSpeed;
    l.TextureSize = nearer.TextureSize;
    l.TextureMode = nearer.TextureMode;
    return l;
}

} // namespace

// Creates all widgets before connecting any signal, so setting ranges and captions stores nothing.
// The value controls come to life when EditStyle loads a level.
TFrmPolygonStyle::TFrmPolygonStyle(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Polygon Style Editor");
    auto *top = new QHBoxLayout(this);

    const gis::TZoomLevelColumn column = gis::AddZoomLevelColumn(this);
    QVBoxLayout *left = column.layout;
    sListBox1 = column.list;
    sSpeedButton40 = column.newLevel;
    sSpeedButton1 = column.deleteLevel;
    sLabelFX1 = column.zoom;
    sCheckBox3 = new QCheckBox("Hard zoom transitions", this);
    left->addWidget(sCheckBox3);
    top->addLayout(left);

    auto *right = new QVBoxLayout;
    auto *cf = new QFormLayout;
    sColorSelect1 = new gis::TColorSelect(this);
    sTrackEdit3 = NewSpin(this, 0, 255);
    cf->addRow("Color:", sColorSelect1);
    cf->addRow("Alpha:", sTrackEdit3);
    sComboBox1 = new QComboBox(this);
    sComboBox1->addItems({"Normal blending", "Additive blending", "Negative burn blending"});
    cf->addRow(sComboBox1);
    right->addLayout(cf);
    sGroupBox1 = new QGroupBox("Animation keyframe", this);
    // The box's own tick is the Animation flag. Qt also disables the keyframe controls inside
    // while it is off, yet their values are still stored with the level.
    sGroupBox1->setCheckable(true);
    auto *af = new QFormLayout(sGroupBox1);
    sTrackEdit5 = new QDoubleSpinBox(sGroupBox1);
    sTrackEdit5->setRange(0.2, 10);
    sTrackEdit5->setSingleStep(0.2);
    sTrackEdit5->setDecimals(1);
    af->addRow("Interval (s):", sTrackEdit5);
    sColorSelect2 = new gis::TColorSelect(sGroupBox1);
    sTrackEdit4 = NewSpin(sGroupBox1, 0, 255);
    af->addRow("Color:", sColorSelect2);
    af->addRow("Alpha:", sTrackEdit4);
    sCheckBox1 = new QCheckBox("Non-linear\r\npulse", sGroupBox1);
    af->addRow(sCheckBox1);
    right->addWidget(sGroupBox1);
    Pages = new QTabWidget(this);
    right->addWidget(Pages);
    top->addLayout(right);

    auto *patternPage = new QWidget(Pages);
    auto *pf = new QFormLayout(patternPage);
    // Unlike sGroupBox1 this is a plain check box, so switching the pattern off leaves the
    // controls below it enabled.
    sGroupBox2 = new QCheckBox("Activate Pattern", patternPage);
    pf->addRow(sGroupBox2);
    sColorSelect3 = new gis::TColorSelect(patternPage);
    sTrackEdit1 = NewSpin(patternPage, 0, 255);
    pf->addRow("Color:", sColorSelect3);
    pf->addRow("Alpha:", sTrackEdit1);
    sTrackEdit6 = NewSpin(patternPage, 1, 1000);
    pf->addRow("Speed:", sTrackEdit6);
    sTrackEdit7 = new QDoubleSpinBox(patternPage);
    sTrackEdit7->setRange(4, 800);
    sTrackEdit7->setSingleStep(0.2);
    sTrackEdit7->setDecimals(1);
    pf->addRow("Size:", sTrackEdit7);
    sCheckBox4 = new QCheckBox("Fixed", patternPage);
    pf->addRow(sCheckBox4);
    const char *patterns[7] = {"Horiz", "Vert", "Wave", "Bubbles", "Square Bubbles", "Hatch", "Dots"};
    for (size_t i = 0; i < PatternRadios.size(); ++i) {
        // Pattern and texture buttons have different pages as parents, so Qt keeps them as two
        // separate exclusive groups. The array index is the stored PatternType.
        PatternRadios[i] = new QRadioButton(patterns[i], patternPage);
        PatternRadios[i]->setObjectName(QString("sRadioButton%1").arg(i + 1));
        pf->addRow(PatternRadios[i]);
    }
    Pages->addTab(patternPage, "Pattern");

    auto *texturePage = new QWidget(Pages);
    auto *tf = new QFormLayout(texturePage);
    sCheckBox5 = new QCheckBox("Activate Texture", texturePage);
    tf->addRow(sCheckBox5);
    auto *pathRow = new QHBoxLayout;
    sFilenameEdit1 = new QLineEdit(texturePage);
    sFilenameEdit1->setMaxLength(255);
    BrowseButton = new QPushButton("...", texturePage);
    pathRow->addWidget(sFilenameEdit1);
    pathRow->addWidget(BrowseButton);
    tf->addRow("Path:", pathRow);
    // A percentage of TextureAlpha: 100 stands for 1.0, and the top of the range, 200, for 2.0.
    sTrackEdit2 = NewSpin(texturePage, 0, 200);
    tf->addRow("Intensity:", sTrackEdit2);
    sTrackEdit8 = NewSpin(texturePage, 0, 1000);
    tf->addRow("Speed:", sTrackEdit8);
    sTrackEdit9 = NewSpin(texturePage, 2, 2000, 2);
    tf->addRow("Size:", sTrackEdit9);
    const char *modes[4] = {"Blend", "Add", "Subtract", "Blend/Add"};
    for (size_t i = 0; i < TextureRadios.size(); ++i) {
        TextureRadios[i] = new QRadioButton(modes[i], texturePage);
        // Numbering goes on from the seven pattern buttons, so these are sRadioButton8 to
        // sRadioButton11 and no object name occurs twice.
        TextureRadios[i]->setObjectName(QString("sRadioButton%1").arg(i + 8));
        tf->addRow(TextureRadios[i]);
    }
    Pages->addTab(texturePage, "Texture");

    LineStyleEditorTimer = new QTimer(this);
    // Edits only set a flag; this tick does the writing, so dragging through many values leads to
    // at most one write call per 200 ms.
    LineStyleEditorTimer->setInterval(200);
    connect(LineStyleEditorTimer, &QTimer::timeout, this, [this] { LineStyleEditorTimerTimer(); });
    LineStyleEditorTimer->start();

    connect(sListBox1, &QListWidget::currentRowChanged, this, [this] { sListBox1Click(); });
    connect(sSpeedButton40, &QPushButton::clicked, this, [this] { sSpeedButton40Click(); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { sSpeedButton1Click(); });
    connect(sCheckBox3, &QCheckBox::toggled, this, [this] { sCheckBox2Click(); });
    // A cancelled dialog returns an empty path and leaves the current one alone. A chosen path is
    // only put into the edit field, whose textChanged signal then stores it like typed text.
    connect(BrowseButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Texture", sFilenameEdit1->text(), "PNG Image (*.png)");
        if (!path.isEmpty())
            sFilenameEdit1->setText(path);
    });
    // Shared by all value controls and always stores the complete level. A new control must be
    // connected here and also handled in both UpdateControlsFromStyles and
    // UpdateStylesFromControls.
    auto update = [this] { UpdateStylesFromControls(); };
    for (QSpinBox *s : {sTrackEdit3, sTrackEdit4, sTrackEdit1, sTrackEdit6, sTrackEdit2, sTrackEdit8, sTrackEdit9})
        connect(s, &QSpinBox::valueChanged, this, update);
    for (QDoubleSpinBox *s : {sTrackEdit5, sTrackEdit7})
        connect(s, &QDoubleSpinBox::valueChanged, this, update);
    for (gis::TColorSelect *c : {sColorSelect1, sColorSelect2, sColorSelect3})
        connect(c, &gis::TColorSelect::colorChanged, this, update);
    connect(sGroupBox1, &QGroupBox::toggled, this, update);
    for (QCheckBox *c : {sCheckBox1, sGroupBox2, sCheckBox4, sCheckBox5})
        connect(c, &QCheckBox::toggled, this, update);
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, update);
    connect(sFilenameEdit1, &QLineEdit::textChanged, this, update);
    // A switch emits one toggled signal for the button going off and one for the button going on;
    // only the second stores, so each switch is stored once.
    auto radio = [this](bool on) {
        if (on)
            UpdateStylesFromControls();
    };
    for (QRadioButton *r : PatternRadios)
        connect(r, &QRadioButton::toggled, this, radio);
    for (QRadioButton *r : TextureRadios)
        connect(r, &QRadioButton::toggled, this, radio);
}

// Gives -1 without a style, without a selection, or when the row lies beyond the levels: with two
// levels, row 2 is refused. Callers use the result as an index only after testing for a negative
// value.
int32_t TFrmPolygonStyle::SelectedLevel() const {
    const int32_t i = sListBox1->currentRow();
    return style_ && i >= 0 && static_cast<size_t>(i) < style_->Levels.size() ? i : -1;
}

// Keeps a pointer to the caller's style, not a copy, so the style has to stay alive while it is
// edited. Null is ignored and the style already open stays.
void TFrmPolygonStyle::EditStyle(TVectorPolygonStyle *PCurStyle, const std::string &StyleBaseStr) {
    if (!PCurStyle)
        return;
    style_ = PCurStyle;
    styleBase_ = StyleBaseStr;
    // The editor needs at least one level to select, so an empty style is given a default one and
    // renamed in the same step. The lock is held because the vector grows.
    if (style_->Levels.empty()) {
        std::unique_lock edit(gis::StyleEditLock());
        style_->Name = "DefaultStyle";
        InitDefaultPolygonStyleLevel(style_->Levels.emplace_back());
    }
    setWindowTitle(QString::fromStdString("Polygon Style Editor: " + style_->Name));
    // Shown again for every style, also when the window is already open.
    FormShow();
    show();
    raise();
}

// Loads the style into the window and selects its first level. EditStyle calls it directly,
// because show() on a window that is already open would bring no new show event.
void TFrmPolygonStyle::FormShow() {
    if (!style_)
        return;
    SetCheckBoxSilently(sCheckBox3, style_->HardTransitions);
    UpdateZoomStyleList(0);
    // Opening a style counts as a change, so the next tick with the window visible passes a set
    // flag to WriteEditedStyle even before any edit.
    changed_ = true;
}

void TFrmPolygonStyle::UpdateZoomStyleList(int32_t newSelIdx) {
    if (!style_)
        return;
    // Rebuilding the list changes its current row and so emits signals. They are muted until it is
    // complete, and the flag must be cleared before the refresh below, which does nothing while it
    // is set.
    updating_ = true;
    gis::RefillZoomLevelList(sListBox1, style_->Levels, newSelIdx);
    updating_ = false;
    UpdateControlsFromList();
}

void TFrmPolygonStyle::sListBox1Click() {
    if (!updating_)
        UpdateControlsFromList();
}

void TFrmPolygonStyle::UpdateControlsFromList() {
    if (!updating_)
        UpdateControlsFromStyles();
}

// Works from the radio buttons rather than the style, so it has to run after they are set.
// Greyed-out controls keep their values, and picking a moving pattern again brings back the same
// speed.
void TFrmPolygonStyle::UpdatePatternEnabling() {
    const bool moves = PatternMoves(CheckedIndex(PatternRadios));
    sTrackEdit6->setEnabled(moves);
    sCheckBox4->setEnabled(moves);
}

void TFrmPolygonStyle::UpdateControlsFromStyles() {
    const int32_t level = SelectedLevel();
    if (level < 0)
        return;
    // Saved and put back rather than set to false, so that a load started inside another muted
    // section doesn't unmute it early.
    const bool was = updating_;
    updating_ = true;
    const TVectorPolygonStyleLevel &l = style_->Levels[size_t(level)];
    sColorSelect1->setColor(gis::ShownColor(l.Color));
    sTrackEdit3->setValue(gis::ShownAlpha(l.Color));
    sColorSelect2->setColor(gis::ShownColor(l.Color2));
    sTrackEdit4->setValue(gis::ShownAlpha(l.Color2));
    sColorSelect3->setColor(gis::ShownColor(l.PatternColor));
    sTrackEdit1->setValue(gis::ShownAlpha(l.PatternColor));
    sGroupBox1->setChecked(l.Animation);
    sTrackEdit5->setValue(l.AnimationInterval);
    sCheckBox1->setChecked(l.AnimationNonLinear);
    // The list has three entries, so a stored mode above 2 is shown as the last one. The next edit
    // of any control then stores that shown index, as the whole level is written.
    sComboBox1->setCurrentIndex(std::min<int>(l.BlendMode, 2));
    sGroupBox2->setChecked(l.Pattern);
    sTrackEdit6->setValue(static_cast<int>(std::lround(l.PatternSpeed)));
    sTrackEdit7->setValue(l.PatternSize);
    sCheckBox4->setChecked(l.PatternFixed);
    // A type past the last button falls back to it: 9 becomes 6, Dots. Checking one button
    // unchecks the others in its group.
    PatternRadios[std::min<size_t>(l.PatternType, PatternRadios.size() - 1)]->setChecked(true);
    sCheckBox5->setChecked(l.Texture);
    sFilenameEdit1->setText(QString::fromStdString(l.TextureSourcePath));
    sTrackEdit9->setValue(static_cast<int>(std::lround(l.TextureSize)));
    sTrackEdit8->setValue(static_cast<int>(std::lround(l.TextureSpeed)));
    // The reverse of the division in UpdateStylesFromControls: 0.5 shows as 50. A stored 2.5 gives
    // 250, which the spin box limits to 200.
    sTrackEdit2->setValue(static_cast<int>(std::lround(l.TextureAlpha * 100)));
    TextureRadios[std::min<size_t>(l.TextureMode, TextureRadios.size() - 1)]->setChecked(true);
    // Comes after the pattern button is checked, as it reads the buttons to decide.
    UpdatePatternEnabling();
    updating_ = was;
}

// Stores every control into the selected level. While a level is being loaded, updating_ turns the
// call away; otherwise the first control set would write the old level's remaining values into the
// new one.
void TFrmPolygonStyle::UpdateStylesFromControls() {
    const int32_t level = SelectedLevel();
    if (updating_ || level < 0)
        return;
    // Converted before the lock is taken, which keeps the time spent holding it short.
    const std::string path = sFilenameEdit1->text().toStdString();
    {
        std::unique_lock edit(gis::StyleEditLock());
        TVectorPolygonStyleLevel &l = style_->Levels[size_t(level)];
        l.Color = gis::StoredColor(sColorSelect1->color(), sTrackEdit3->value());
        l.Color2 = gis::StoredColor(sColorSelect2->color(), sTrackEdit4->value());
        l.Animation = sGroupBox1->isChecked();
        l.AnimationInterval = static_cast<float>(sTrackEdit5->value());
        l.AnimationNonLinear = sCheckBox1->isChecked();
        // With no entry selected the index is -1; max turns that into 0 instead of letting the
        // cast make it 255.
        l.BlendMode = static_cast<uint8_t>(std::max(0, sComboBox1->currentIndex()));
        l.Pattern = sGroupBox2->isChecked();
        l.PatternColor = gis::StoredColor(sColorSelect3->color(), sTrackEdit1->value());
        l.PatternSpeed = static_cast<float>(sTrackEdit6->value());
        l.PatternSize = static_cast<float>(sTrackEdit7->value());
        l.PatternFixed = sCheckBox4->isChecked();
        l.PatternType = static_cast<uint8_t>(CheckedIndex(PatternRadios));
        l.Texture = sCheckBox5->isChecked();
        // The comparison has to come before the assignment below, or the paths would always match
        // and the old texture would stay. An unchanged path keeps the loaded texture, so moving a
        // colour or speed control causes no reload.
        if (path != l.TextureSourcePath)
            gis::RetireStyleTexture(l.TextureObject); // the next draw loads the new file
        l.TextureSourcePath = path;
        l.TextureSize = static_cast<float>(sTrackEdit9->value());
        l.TextureSpeed = static_cast<float>(sTrackEdit8->value());
        // A box value of 150 is stored as 1.5.
        l.TextureAlpha = static_cast<float>(sTrackEdit2->value()) / 100.0f;
        l.TextureMode = static_cast<uint8_t>(CheckedIndex(TextureRadios));
    }
    // A store may come from a click on another pattern, so the speed and Fixed controls are
    // brought into line with it.
    UpdatePatternEnabling();
    changed_ = true;
}

void TFrmPolygonStyle::sCheckBox2Click() {
    if (updating_ || !style_)
        return;
    {
        std::unique_lock edit(gis::StyleEditLock());
        style_->HardTransitions = sCheckBox3->isChecked();
    }
    changed_ = true;
}

void TFrmPolygonStyle::sSpeedButton40Click() {
    if (!style_ || style_->Levels.empty())
        return;
    // Held in a local so that the source level is chosen for the same zoom at which the new level
    // is inserted.
    const float Z = MapScale[0];
    int32_t sel;
    {
        std::unique_lock edit(gis::StyleEditLock());
        auto &levels = style_->Levels;
        const gis::TNewLevelSource src = gis::NewLevelSource(levels, Z);
        // A single source level is not copied by plain assignment: deleting a level retires its
        // TextureObject, and with a shared object that would hit the other level too. A negative
        // Copy means a blend of Lower and Lower + 1 at src.t.
        TVectorPolygonStyleLevel level =
            src.Copy >= 0 ? gis::CopyLevelWithoutTexture(levels[size_t(src.Copy)])
                          : InterpolateLevel(levels[size_t(src.Lower)], levels[size_t(src.Lower + 1)], src.t);
        // Returns the row to select, which is used after the lock is released to rebuild the list.
        // References into levels may dangle after this call, as inserting can move the elements.
        sel = gis::InsertZoomLevel(levels, std::move(level), Z);
    }
    UpdateZoomStyleList(sel);
    changed_ = true;
}

void TFrmPolygonStyle::sSpeedButton1Click() {
    const int32_t level = SelectedLevel();
    if (level < 0)
        return;
    int32_t sel;
    {
        std::unique_lock edit(gis::StyleEditLock());
        // The callback hands the removed level's texture to RetireStyleTexture while the lock is
        // still held. If the result is negative, list, controls and changed_ stay as they were.
        sel = gis::DeleteZoomLevel(style_->Levels, level,
                                   [](TVectorPolygonStyleLevel &l) { gis::RetireStyleTexture(l.TextureObject); });
    }
    if (sel < 0)
        return;
    UpdateZoomStyleList(sel);
    changed_ = true;
}

// Runs every 200 ms, also while the window is hidden, but then returns before touching the label
// or the style.
void TFrmPolygonStyle::LineStyleEditorTimerTimer() {
    if (!isVisible())
        return;
    gis::ShowCurrentMapZoom(sLabelFX1);
    gis::WriteEditedStyle(style_, styleBase_, changed_);
}

namespace gis {

TFrmPolygonStyle *PolygonStyleEditor() {
    // Created on the first call and returned by every later one, so a single window is reused for
    // all polygon styles. Having no parent, it isn't deleted through Qt's parent-child ownership.
    static TFrmPolygonStyle *form = nullptr;
    if (!form)
        form = new TFrmPolygonStyle;
    return form;
}

} // namespace gis
