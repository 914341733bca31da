/*
 * Runs the tool window for measuring distance and placing road labels, along with the two toggles
 * that also work without the window. The tools' state lives in variables of the render namespace,
 * and the window only reflects it: a button click changes that state through a toggle, which then
 * updates the buttons if the window exists. The options take the other path, from their controls
 * into Configuration and its INI file. Each show event fills the controls again from both sources,
 * with filling_ set so that the fill saves nothing.
 */
#include "shell/spatial_tools.h"

#include "core/settings.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "shell/font_control.h"
#include "shell/map_interaction.h"
#include "shell/text_appearance.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

TFrmSpatialTools *FrmSpatialTools = nullptr;

namespace shell {
std::function<void()> SwitchToInteractMode;
} // namespace shell

namespace {

// A tool on in line mode, or in path mode.
bool DistanceToolOn(bool path) {
    // DistanceMeasurePath keeps its last value while the tool is off, so the mode counts only
    // together with a nonzero state.
    return render::DistanceToolState != 0 && render::DistanceMeasurePath == path;
}

} // namespace

// When a measure is running, path is ignored: calling this with false during a path measure turns
// the tool off and does not change it to a line.
void ToggleDistanceMeasure(bool path) {
    if (render::DistanceToolState != 0) {
        render::DistanceToolState = 0;
    } else {
        render::DistanceMeasurePath = path;
        render::DistanceToolState = 1;
    }
    if (FrmSpatialTools)
        FrmSpatialTools->ShowDistanceToolState();
}

void ToggleRoadLabelPlacement() {
    const bool on = render::RoadLabelToolState == 0;
    render::RoadLabelToolState = on ? 1 : 0;
    if (FrmSpatialTools)
        FrmSpatialTools->sSpeedButton4->setText(on ? "STOP" : "START");
    // The map mode changes only when placement is turned on; turning it off leaves the map in
    // interact mode.
    if (on && render::MapInteractionMode != render::mimInteract) {
        if (shell::SwitchToInteractMode)
            shell::SwitchToInteractMode();
        else
            render::MapInteractionMode = render::mimInteract;
    }
}

TFrmSpatialTools::TFrmSpatialTools(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Spatial Tools");
    auto *grid = new QGridLayout(this);
    auto *measure = new QLabel("Measure Distance\n(Alt+D)", this);
    const auto button = [&](const char *text, bool checkable) {
        auto *b = new QPushButton(text, this);
        b->setCheckable(checkable);
        return b;
    };
    sSpeedButton1 = button("Line", true);
    sSpeedButton2 = button("Path", true);
    auto *note = new QLabel("Right-click terminates path", this);
    sCheckBox2 = new QCheckBox("Imperial units", this);
    auto *labels = new QLabel("Road Name Labeling (Alt+L)", this);
    sSpeedButton4 = button("START", false);
    sSpeedButton5 = button("CLEAR", false);
    LabelFontButton = button("Label\nFont", false);
    FontAppearanceButton = button("Font\nAppearance", false);
    // The three radio buttons exclude one another just by sharing this parent, so another radio
    // button added to the window would join the same choice.
    sRadioButton1 = new QRadioButton("Rollover text", this);
    sRadioButton2 = new QRadioButton("Drag label", this);
    sRadioButton3 = new QRadioButton("Both", this);
    WorldSpaceBox = new QCheckBox("World Space", this);
    grid->addWidget(measure, 0, 0, 1, 2);
    grid->addWidget(sSpeedButton1, 1, 0);
    grid->addWidget(sSpeedButton2, 1, 1);
    grid->addWidget(note, 2, 0, 1, 2);
    grid->addWidget(sCheckBox2, 3, 0, 1, 2);
    grid->addWidget(labels, 0, 2, 1, 3);
    grid->addWidget(sSpeedButton4, 1, 2);
    grid->addWidget(sSpeedButton5, 1, 3);
    grid->addWidget(LabelFontButton, 2, 2);
    grid->addWidget(FontAppearanceButton, 2, 3);
    grid->addWidget(sRadioButton1, 3, 2);
    grid->addWidget(sRadioButton2, 3, 3);
    grid->addWidget(sRadioButton3, 3, 4);
    grid->addWidget(WorldSpaceBox, 4, 2, 1, 2);
    // The size is fixed from the finished layout, so widgets added to the grid after this would
    // not enlarge the window.
    setFixedSize(sizeHint());

    // These use clicked, not toggled, so that ShowDistanceToolState can set the checked state
    // without starting or stopping the tool.
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { sSpeedButton1Click(); });
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
    connect(sSpeedButton4, &QPushButton::clicked, this, [this] { sSpeedButton4Click(); });
    connect(sSpeedButton5, &QPushButton::clicked, this, [this] { sSpeedButton5Click(); });
    // A new radio choice toggles two buttons, the old one off and the new one on, so the handler
    // runs twice and saves the same mode both times.
    for (QAbstractButton *b :
         {static_cast<QAbstractButton *>(sRadioButton1), static_cast<QAbstractButton *>(sRadioButton2),
          static_cast<QAbstractButton *>(sRadioButton3), static_cast<QAbstractButton *>(WorldSpaceBox)})
        connect(b, &QAbstractButton::toggled, this, [this] { sRadioButton1ValueChanged(); });
    connect(sCheckBox2, &QCheckBox::toggled, this, [this] { sCheckBox2Click(); });
    connect(LabelFontButton, &QPushButton::clicked, this, [] { FrmFontControl()->EditFont(DragLabelFont); });
    connect(FontAppearanceButton, &QPushButton::clicked, this,
            [] { FrmTextAppearance()->EditTextAppearance(&DragLabelFontAppearance); });
}

// A click on a checkable button flips it before the handler runs, so both are set again from the
// tool's real state. With the tool off, neither stays checked.
void TFrmSpatialTools::ShowDistanceToolState() {
    sSpeedButton1->setChecked(DistanceToolOn(false));
    sSpeedButton2->setChecked(DistanceToolOn(true));
}

// With a path running, the state is cleared first so that the toggle sees 0 and starts a line;
// without that step the click would merely switch the path off. With a line already running, the
// toggle turns it off.
void TFrmSpatialTools::sSpeedButton1Click() {
    if (DistanceToolOn(true))
        render::DistanceToolState = 0;
    ToggleDistanceMeasure(false);
}

void TFrmSpatialTools::sSpeedButton2Click() {
    if (DistanceToolOn(false))
        render::DistanceToolState = 0;
    ToggleDistanceMeasure(true);
}

void TFrmSpatialTools::sSpeedButton4Click() {
    ToggleRoadLabelPlacement();
}

// The exchange reads the old count and zeroes it in one atomic step, and a clear is requested only
// if there were labels.
void TFrmSpatialTools::sSpeedButton5Click() {
    // The labels' render targets belong to the rendering thread: it frees them at its next frame.
    if (render::ManualRoadLabelCount.exchange(0) > 0)
        render::ManualRoadLabelsClearRequested = true;
}

void TFrmSpatialTools::sRadioButton1ValueChanged() {
    if (filling_)
        return;
    // The stored mode is 0 for rollover text, 1 for dragging and 2 for both, which is also the
    // result if neither of the first two is checked.
    Configuration.roadLabelMode = sRadioButton1->isChecked() ? 0 : sRadioButton2->isChecked() ? 1 : 2;
    Configuration.roadLabelWorld = WorldSpaceBox->isChecked();
    // Without an open INI the choice still takes effect in Configuration, but no key is written.
    if (ConfigurationINI) {
        ConfigurationINI->WriteInteger("RoadLabels", "Mode", Configuration.roadLabelMode);
        ConfigurationINI->WriteBool("RoadLabels", "World", Configuration.roadLabelWorld);
    }
    shell::FlushConfigurationINI();
}

void TFrmSpatialTools::sCheckBox2Click() {
    if (filling_)
        return;
    Configuration.distanceMeasureImperial = sCheckBox2->isChecked();
    if (ConfigurationINI)
        ConfigurationINI->WriteBool("DistanceMeasure", "UnitsImperial", Configuration.distanceMeasureImperial);
    shell::FlushConfigurationINI();
}

void TFrmSpatialTools::FormShow() {
    // The setChecked calls below emit toggled, and a handler running halfway would save options
    // read from controls not yet filled.
    filling_ = true;
    sSpeedButton4->setText(render::RoadLabelToolState != 0 ? "STOP" : "START");
    ShowDistanceToolState();
    // Any stored mode above 1 shows as "Both".
    const uint8_t mode = Configuration.roadLabelMode;
    (mode == 0 ? sRadioButton1 : mode == 1 ? sRadioButton2 : sRadioButton3)->setChecked(true);
    WorldSpaceBox->setChecked(Configuration.roadLabelWorld);
    sCheckBox2->setChecked(Configuration.distanceMeasureImperial);
    filling_ = false;
}

// The controls are filled before the base class handles the event, so changes made while the
// window was hidden are already shown.
void TFrmSpatialTools::showEvent(QShowEvent *event) {
    FormShow();
    QWidget::showEvent(event);
}

TFrmSpatialTools *ShowSpatialTools() {
    // The window has no parent and is kept in FrmSpatialTools, so later calls show the same object
    // again. The fill is left to showEvent, which a window already visible does not receive from
    // show().
    if (!FrmSpatialTools)
        FrmSpatialTools = new TFrmSpatialTools;
    FrmSpatialTools->show();
    FrmSpatialTools->raise();
    return FrmSpatialTools;
}
