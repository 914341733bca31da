/*
 * Runs a tool window that edits one line style in place, one zoom level and one pass at a time.
 * Choosing a level or pass loads its values into the controls. A control signal then sends the
 * whole selected pass back into the style under StyleEditLock and sets changed_, which a timer
 * hands to WriteEditedStyle along with the style. updating_ is set while code fills the controls,
 * so that the signals this causes don't store half-loaded values. Adding or deleting a level goes
 * through shared helpers and then rebuilds the level list. EditStyle has to supply a style first,
 * as the handlers that touch it do nothing without one.
 */
#include "gis/editors/line_style_editor.h"

#include "gis/editors/style_editor_support.h"
#include "platform/ui/silent_setters.h"
#include "render/render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace {

// The order is fixed: a caption's position is its row in rPasses, and that row is used directly as
// the pass index into the style and in the PassHas tests.
const char *const PassCaptions[LineStylePassCount] = {"Interior Line", "Line Border 1", "Line Border 2",
                                                      "Line Bevel",    "Glow/Shadow 1", "Glow/Shadow 2"};

// Bevel and glows carry their own alpha; the line and borders are drawn opaque.
bool PassHasAlpha(int32_t pass) {
    // Passes 3, 4 and 5 qualify. For 0 to 2 the alpha rows are hidden and 255 is stored whatever
    // the hidden spin boxes hold.
    return pass >= 3;
}
// The interior line sits on the line itself; the other passes may be shifted.
bool PassHasOffset(int32_t pass) {
    return pass >= 1;
}

QDoubleSpinBox *NewTrack(QWidget *parent, double lo, double hi, double step, int decimals) {
    auto *t = new QDoubleSpinBox(parent);
    t->setRange(lo, hi);
    t->setSingleStep(step);
    t->setDecimals(decimals);
    return t;
}

QSpinBox *NewSpin(QWidget *parent, int lo, int hi) {
    auto *s = new QSpinBox(parent);
    s->setRange(lo, hi);
    return s;
}

// A pass of a new level between levels a and b at t: on only where both are on; widths and
// colours blended, the other values from the nearer level.
void InterpolatePass(TVectorLineStylePass &out, const TVectorLineStylePass &a, const TVectorLineStylePass &b, float t) {
    // The full copy comes first and the blended fields then overwrite it, so out must not be a or
    // b: copying b over a would spoil the blends below. At t = 0.4 the dash and animation settings
    // come from a; at exactly 0.5 they already come from b. Alpha is blended too. A field added to
    // the pass follows the nearer level unless it gets its own Lerp here.
    out = t >= 0.5f ? b : a;
    out.Width = gis::Lerp(a.Width, b.Width, t);
    out.Width2 = gis::Lerp(a.Width2, b.Width2, t);
    out.Alpha = gis::Lerp(a.Alpha, b.Alpha, t);
    out.Color = gis::Lerp(a.Color, b.Color, t);
    out.Color2 = gis::Lerp(a.Color2, b.Color2, t);
}

} // namespace

// Builds the widgets first, then the timer, and connects the signals last, so the ticks and ranges
// set during construction reach no handler. The window opens without a style; EditStyle provides
// one.
TFrmVectorStyle::TFrmVectorStyle(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Line Style Editor");
    auto *top = new QHBoxLayout(this);

    const gis::TZoomLevelColumn column = gis::AddZoomLevelColumn(this);
    QVBoxLayout *left = column.layout;
    sListBox1 = column.list;
    sSpeedButton40 = column.newLevel;
    sSpeedButton1 = column.deleteLevel;
    sLabelFX1 = column.zoom;
    sCheckBox2 = new QCheckBox("Interpolate invisible zoom style attributes", this);
    sCheckBox3 = new QCheckBox("Hard zoom transitions (no interpolation)", this);
    left->addWidget(sCheckBox2);
    left->addWidget(sCheckBox3);
    top->addLayout(left);

    auto *right = new QVBoxLayout;
    rPasses = new QListWidget(this);
    for (const char *c : PassCaptions) {
        auto *item = new QListWidgetItem(c, rPasses);
        // The check box in a row is the pass's visibility, separate from the row selection, which
        // decides the pass shown on the tabs.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    right->addWidget(rPasses);
    Pages = new QTabWidget(this);
    right->addWidget(Pages);
    top->addLayout(right);

    auto *colorPage = new QWidget(Pages);
    auto *cf = new QFormLayout(colorPage);
    sComboBox1 = new QComboBox(colorPage);
    sComboBox1->addItems({"Normal shading", "Shadow/glow shading", "Additive blend shading", "Negative burn shading"});
    cf->addRow(sComboBox1);
    // The offset controls sit in a widget of their own so that the whole row can be hidden at once
    // for the interior line.
    OffsetPanel = new QWidget(colorPage);
    auto *offsets = new QHBoxLayout(OffsetPanel);
    offsets->setContentsMargins(0, 0, 0, 0);
    sSpinEdit5 = NewSpin(OffsetPanel, -200, 200);
    sSpinEdit6 = NewSpin(OffsetPanel, -200, 200);
    offsets->addWidget(new QLabel("Offset X / Y:", OffsetPanel));
    offsets->addWidget(sSpinEdit5);
    offsets->addWidget(sSpinEdit6);
    cf->addRow(OffsetPanel);
    sColorSelect1 = new gis::TColorSelect(colorPage);
    sTrackEdit3 = NewSpin(colorPage, 0, 255);
    cf->addRow("Color:", sColorSelect1);
    cf->addRow("Alpha:", sTrackEdit3);
    // 15 is only the starting maximum: UpdateControlsFromList raises it to 40 for passes 4 and 5,
    // here and on the keyframe width.
    sTrackEdit1 = NewTrack(colorPage, 0.7, 15, 0.1, 1);
    cf->addRow("Width:", sTrackEdit1);
    sGroupBox1 = new QGroupBox("Animation keyframe", colorPage);
    sGroupBox1->setCheckable(true);
    auto *af = new QFormLayout(sGroupBox1);
    sTrackEdit5 = NewTrack(sGroupBox1, 0.2, 10, 0.2, 1);
    af->addRow("Interval (s):", sTrackEdit5);
    sColorSelect2 = new gis::TColorSelect(sGroupBox1);
    sTrackEdit4 = NewSpin(sGroupBox1, 0, 255);
    af->addRow("Color:", sColorSelect2);
    af->addRow("Alpha:", sTrackEdit4);
    sTrackEdit2 = NewTrack(sGroupBox1, 0.7, 15, 0.1, 1);
    af->addRow("Width:", sTrackEdit2);
    sCheckBox1 = new QCheckBox("Non-linear pulse", sGroupBox1);
    af->addRow(sCheckBox1);
    cf->addRow(sGroupBox1);
    Pages->addTab(colorPage, "Color/Width");

    auto *modePage = new QWidget(Pages);
    auto *mf = new QFormLayout(modePage);
    sCheckBox4 = new QCheckBox("Performance line rendering\r\n(recommended for GIS lines)", modePage);
    sSpeedButton2 = new QPushButton("?", modePage);
    mf->addRow(sCheckBox4, sSpeedButton2);
    const char *modes[4] = {"Solid Line", "Stretch Dash", "Round Dash", "Hard Dash"};
    for (size_t i = 0; i < 4; ++i) {
        // The four buttons share modePage as parent, which makes Qt treat them as one exclusive
        // group. The index in sRadioButtons is the LineMode value stored in the pass, so the
        // captions can't be reordered freely.
        sRadioButtons[i] = new QRadioButton(modes[i], modePage);
        sRadioButtons[i]->setObjectName(QString("sRadioButton%1").arg(i + 1));
        mf->addRow(sRadioButtons[i]);
    }
    sTrackEdit6 = NewSpin(modePage, 0, 30);
    mf->addRow("Dash speed:", sTrackEdit6);
    sTrackEdit7 = NewTrack(modePage, 1, 100, 0.5, 1);
    mf->addRow("Dash size:", sTrackEdit7);
    Pages->addTab(modePage, "Pattern/Mode");

    LineStyleEditorTimer = new QTimer(this);
    // Writing on a tick rather than in each handler gathers a burst of signals, such as a held
    // spin button, into at most one write call every 200 ms.
    LineStyleEditorTimer->setInterval(200);
    connect(LineStyleEditorTimer, &QTimer::timeout, this, [this] { LineStyleEditorTimerTimer(); });
    LineStyleEditorTimer->start();

    connect(sListBox1, &QListWidget::currentRowChanged, this, [this] { sListBox1Click(); });
    // A change of pass leaves the level as it was, so true limits the tick refresh to the newly
    // selected row.
    connect(rPasses, &QListWidget::currentRowChanged, this, [this] { UpdateControlsFromList(true); });
    connect(rPasses, &QListWidget::itemChanged, this, [this] { rPassesClickCheck(); });
    connect(sSpeedButton40, &QPushButton::clicked, this, [this] { sSpeedButton40Click(); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { sSpeedButton1Click(); });
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
    connect(sCheckBox2, &QCheckBox::toggled, this, [this] { sCheckBox2Click(); });
    connect(sCheckBox3, &QCheckBox::toggled, this, [this] { sCheckBox2Click(); });
    // Every value control shares this one slot, which stores all fields of the pass. No control
    // needs to know which field it belongs to, but a new one must be added to both the load and
    // the store method.
    auto update = [this] { UpdateStylesFromControls(); };
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, update);
    for (QSpinBox *s : {sSpinEdit5, sSpinEdit6, sTrackEdit3, sTrackEdit4, sTrackEdit6})
        connect(s, &QSpinBox::valueChanged, this, update);
    for (QDoubleSpinBox *s : {sTrackEdit1, sTrackEdit2, sTrackEdit5, sTrackEdit7})
        connect(s, &QDoubleSpinBox::valueChanged, this, update);
    for (gis::TColorSelect *c : {sColorSelect1, sColorSelect2})
        connect(c, &gis::TColorSelect::colorChanged, this, update);
    connect(sGroupBox1, &QGroupBox::toggled, this, update);
    for (QCheckBox *c : {sCheckBox1, sCheckBox4})
        connect(c, &QCheckBox::toggled, this, update);
    // Switching mode toggles two buttons, one off and one on. Reacting only to the one going on
    // gives a single store per switch, made when the new choice is already set.
    for (QRadioButton *r : sRadioButtons)
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                UpdateStylesFromControls();
        });
}

int32_t TFrmVectorStyle::SelectedLevel() const {
    const int32_t i = sListBox1->currentRow();
    // currentRow is -1 with no selection, and the list may briefly hold rows that don't match the
    // style, so the row is checked against the real level count. With three levels, rows 0 to 2
    // pass and 3 gives -1.
    return style_ && i >= 0 && static_cast<size_t>(i) < style_->Levels.size() ? i : -1;
}

int32_t TFrmVectorStyle::SelectedPass() const {
    const int32_t p = rPasses->currentRow();
    return p >= 0 && p < LineStylePassCount ? p : -1;
}

// Takes over a style owned by the caller; only the pointer is kept, so the style must outlive its
// time in the editor. A null pointer leaves the current style and window as they are.
void TFrmVectorStyle::EditStyle(TVectorLineStyle *PCurStyle, const std::string &StyleBaseStr) {
    if (!PCurStyle)
        return;
    style_ = PCurStyle;
    styleBase_ = StyleBaseStr;
    // A style without levels would leave nothing to select, and each edit would be ignored. It
    // therefore gets one default level, and its name is replaced as well.
    if (style_->Levels.empty()) {
        std::unique_lock edit(gis::StyleEditLock());
        style_->Name = "DefaultStyle";
        InitDefaultLineStyleLevel(style_->Levels.emplace_back());
    }
    // Selecting row 0 emits currentRowChanged while sListBox1 may still show the rows of the
    // previous style. The flag keeps that signal from loading controls before the list is rebuilt
    // below.
    updating_ = true;
    if (rPasses->currentRow() < 0)
        rPasses->setCurrentRow(0);
    SetCheckBoxSilently(sCheckBox3, style_->HardTransitions);
    SetCheckBoxSilently(sCheckBox2, style_->InterpolateAttributes);
    sCheckBox2->setEnabled(!style_->HardTransitions);
    updating_ = false;
    setWindowTitle(QString::fromStdString("Line Style Editor: " + style_->Name));
    // Has to follow the reset of updating_, because UpdateControlsFromList returns at once while
    // the flag is set and the controls would keep the old values.
    UpdateZoomStyleList(-1);
    changed_ = true;
    show();
    raise();
}

void TFrmVectorStyle::UpdateZoomStyleList(int32_t newSelIdx) {
    if (!style_)
        return;
    // Refilling the list moves its current row, perhaps several times. The flag mutes those
    // signals, and one explicit refresh follows when the list is complete.
    updating_ = true;
    gis::RefillZoomLevelList(sListBox1, style_->Levels, newSelIdx);
    updating_ = false;
    UpdateControlsFromList();
}

void TFrmVectorStyle::sListBox1Click() {
    if (!updating_)
        UpdateControlsFromList();
}

// Refreshes what depends on the selection itself, meaning ticks, visible rows and width limits,
// then lets UpdateControlsFromStyles load the values. With fromPassList set, only the selected
// pass has its tick refreshed.
void TFrmVectorStyle::UpdateControlsFromList(bool fromPassList) {
    const int32_t level = SelectedLevel();
    if (level < 0 || updating_)
        return;
    updating_ = true;
    const TVectorLineStyleLevel &l = style_->Levels[size_t(level)];
    const int32_t pass = SelectedPass();
    for (int32_t p = 0; p < LineStylePassCount; ++p) {
        if (fromPassList && p != pass)
            continue;
        rPasses->item(p)->setCheckState(*l.PEffectsVisible(uint8_t(p)) ? Qt::Checked : Qt::Unchecked);
    }
    // An alpha row shows its label only with its control (passes 3 to 5).
    for (QSpinBox *alpha : {sTrackEdit3, sTrackEdit4}) {
        alpha->setVisible(PassHasAlpha(pass));
        if (auto *form = qobject_cast<QFormLayout *>(alpha->parentWidget()->layout()))
            if (QWidget *label = form->labelForField(alpha))
                label->setVisible(PassHasAlpha(pass));
    }
    OffsetPanel->setVisible(PassHasOffset(pass));
    const double maxWidth = pass >= 4 ? 40 : 15;
    // The limit must change before the width is loaded, or a glow width of 30 would be cut to 15.
    // The other way round, going from that glow to the interior line clamps the box to 15 and
    // emits valueChanged; updating_ stops this 15 from being stored in the interior line.
    sTrackEdit1->setMaximum(maxWidth);
    sTrackEdit2->setMaximum(maxWidth);
    updating_ = false;
    UpdateControlsFromStyles();
}

void TFrmVectorStyle::UpdateControlsFromStyles() {
    const int32_t level = SelectedLevel(), pass = SelectedPass();
    if (level < 0 || pass < 0)
        return;
    // The former state is put back at the end instead of false, so a caller that has already set
    // the flag stays muted.
    const bool was = updating_;
    updating_ = true;
    const TVectorLineStylePass &p = *style_->Levels[size_t(level)].PEffects(uint8_t(pass));
    sColorSelect1->setColor(gis::ShownColor(p.Color));
    sTrackEdit3->setValue(gis::ShownAlpha(p.Color));
    sColorSelect2->setColor(gis::ShownColor(p.Color2));
    sTrackEdit4->setValue(gis::ShownAlpha(p.Color2));
    sTrackEdit1->setValue(p.Width);
    sTrackEdit2->setValue(p.Width2);
    sGroupBox1->setChecked(p.Animation);
    sTrackEdit5->setValue(p.AnimationInterval);
    sCheckBox1->setChecked(p.AnimationNonLinear);
    // A stored mode beyond the list is shown as the last entry, so 7 selects index 3. As an edit
    // stores the whole pass, the shown values, clamped or rounded, replace the stored ones at the
    // next change of any control.
    sComboBox1->setCurrentIndex(std::min<int>(p.BlendMode, 3));
    sSpinEdit5->setValue(static_cast<int>(std::lround(p.Offset.x)));
    sSpinEdit6->setValue(static_cast<int>(std::lround(p.Offset.y)));
    sCheckBox4->setChecked(p.PerformanceMode);
    sRadioButtons[std::min<size_t>(p.LineMode, 3)]->setChecked(true);
    sTrackEdit6->setValue(static_cast<int>(std::lround(p.DashSpeed)));
    sTrackEdit7->setValue(p.DashSize);
    updating_ = was;
}

// Copies all controls into the selected pass. Calls made while the controls are being loaded are
// dropped, as some would still show the previous pass.
void TFrmVectorStyle::UpdateStylesFromControls() {
    const int32_t level = SelectedLevel(), pass = SelectedPass();
    if (updating_ || level < 0 || pass < 0)
        return;
    const int alpha1 = PassHasAlpha(pass) ? sTrackEdit3->value() : 255;
    const int alpha2 = PassHasAlpha(pass) ? sTrackEdit4->value() : 255;
    // Button 0 needs no test: if none of 1 to 3 is checked, the mode stays 0, Solid Line.
    uint8_t mode = 0;
    for (uint8_t i = 1; i < 4; ++i)
        if (sRadioButtons[i]->isChecked())
            mode = i;
    {
        // One lock spans all the fields, so code that takes the same lock can't meet a pass with a
        // new colour and an old width.
        std::unique_lock edit(gis::StyleEditLock());
        TVectorLineStylePass &p = *style_->Levels[size_t(level)].PEffects(uint8_t(pass));
        p.Color = gis::StoredColor(sColorSelect1->color(), alpha1);
        p.Width = static_cast<float>(sTrackEdit1->value());
        p.Animation = sGroupBox1->isChecked();
        p.AnimationInterval = static_cast<float>(sTrackEdit5->value());
        p.AnimationNonLinear = sCheckBox1->isChecked();
        p.Color2 = gis::StoredColor(sColorSelect2->color(), alpha2);
        p.Width2 = static_cast<float>(sTrackEdit2->value());
        // An empty selection is -1, which would turn into 255 as uint8_t; max makes it 0.
        p.BlendMode = static_cast<uint8_t>(std::max(0, sComboBox1->currentIndex()));
        // For pass 0 the panel is hidden, and the offset already in the style is kept rather than
        // overwritten.
        if (PassHasOffset(pass))
            p.Offset = TVector2(float(sSpinEdit5->value()), float(sSpinEdit6->value()));
        p.PerformanceMode = sCheckBox4->isChecked();
        p.LineMode = mode;
        p.DashSpeed = static_cast<float>(sTrackEdit6->value());
        p.DashSize = static_cast<float>(sTrackEdit7->value());
    }
    changed_ = true;
}

// itemChanged is also emitted when UpdateControlsFromList sets the ticks, so updating_ is what
// tells a user's click from a refresh.
void TFrmVectorStyle::rPassesClickCheck() {
    const int32_t level = SelectedLevel(), pass = SelectedPass();
    if (updating_ || level < 0 || pass < 0)
        return;
    {
        std::unique_lock edit(gis::StyleEditLock());
        *style_->Levels[size_t(level)].PEffectsVisible(uint8_t(pass)) =
            rPasses->item(pass)->checkState() == Qt::Checked;
    }
    changed_ = true;
}

// Serves both check boxes and stores both flags each time. The interpolation flag keeps its value
// while hard transitions grey out its box, so it applies again when they are switched off.
void TFrmVectorStyle::sCheckBox2Click() {
    if (updating_ || !style_)
        return;
    {
        std::unique_lock edit(gis::StyleEditLock());
        style_->InterpolateAttributes = sCheckBox2->isChecked();
        style_->HardTransitions = sCheckBox3->isChecked();
    }
    sCheckBox2->setEnabled(!style_->HardTransitions);
    changed_ = true;
}

void TFrmVectorStyle::sSpeedButton40Click() {
    if (!style_ || style_->Levels.empty())
        return;
    // Read once, so the search for the source level and the insertion use the same zoom even if
    // the map scale moves meanwhile.
    const float Z = MapScale[0];
    int32_t sel;
    {
        std::unique_lock edit(gis::StyleEditLock());
        auto &levels = style_->Levels;
        const gis::TNewLevelSource src = gis::NewLevelSource(levels, Z);
        TVectorLineStyleLevel level;
        // Either one level is copied whole, or Copy is negative and the neighbours Lower and Lower
        // + 1 are blended. In a blend, a pass visible in only one neighbour starts hidden.
        if (src.Copy >= 0) {
            level = levels[size_t(src.Copy)];
        } else {
            const TVectorLineStyleLevel &a = levels[size_t(src.Lower)], &b = levels[size_t(src.Lower + 1)];
            for (uint8_t p = 0; p < LineStylePassCount; ++p) {
                *level.PEffectsVisible(p) = *a.PEffectsVisible(p) && *b.PEffectsVisible(p);
                InterpolatePass(*level.PEffects(p), *a.PEffects(p), *b.PEffects(p), src.t);
            }
        }
        // The new level is a finished local object by now. That matters because inserting can move
        // the vector's elements, which would leave references such as a and b dangling.
        sel = gis::InsertZoomLevel(levels, std::move(level), Z);
    }
    UpdateZoomStyleList(sel);
    changed_ = true;
}

void TFrmVectorStyle::sSpeedButton1Click() {
    const int32_t level = SelectedLevel();
    if (level < 0)
        return;
    int32_t sel;
    {
        std::unique_lock edit(gis::StyleEditLock());
        // The callback is empty because this editor has no clean-up to do for a removed level; the
        // polygon editor uses it to retire a texture. A negative result means there is nothing to
        // refresh or save.
        sel = gis::DeleteZoomLevel(style_->Levels, level, [](TVectorLineStyleLevel &) {});
    }
    if (sel < 0)
        return;
    UpdateZoomStyleList(sel);
    changed_ = true;
}

void TFrmVectorStyle::sSpeedButton2Click() {
    gis::EditorMessage("Performance line rendering mode reduces GPU load for high-vertex-count line objects by "
                       "removing one or both\r\ncircular end caps (used for smooth joints) from every line segment. "
                       "It has no CPU impact.\r\nThis is a free optimization for thin GIS shapefile lines, but is not "
                       "recommended for glow passes or any program layer vector data.");
}

// The timer keeps running while the window is hidden, but such ticks neither update the zoom label
// nor write the style.
void TFrmVectorStyle::LineStyleEditorTimerTimer() {
    if (!isVisible())
        return;
    gis::ShowCurrentMapZoom(sLabelFX1);
    gis::WriteEditedStyle(style_, styleBase_, changed_);
}

namespace gis {

TFrmVectorStyle *LineStyleEditor() {
    // One window serves every line style, so opening another style replaces the one being edited.
    // It has no parent, so no Qt parent deletes it.
    static TFrmVectorStyle *form = nullptr;
    if (!form)
        form = new TFrmVectorStyle;
    return form;
}

} // namespace gis
