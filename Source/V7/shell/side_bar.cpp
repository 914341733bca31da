// The collapsible side bar: a tool box of seven sections whose panels are made on first opening, and
// its collapse button beside the draw target.
#include "core/basic_products.h"
#include "render/render.h"
#include "shell/layer_controls.h"
#include "shell/layerorderspanel.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/map_viewpoints.h"
#include "shell/side_bar_panels.h"
#include "shell/viewpoint_panels.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolBox>
#include <QVBoxLayout>

namespace shell {

namespace {

// A caption's position here is the section index that MakePanel, SideBarPanels and the tool box
// pages share, so moving or adding one means changing the cases of MakePanel too. Index 6,
// "Timestamps", takes its default branch.
const std::array<const char *, 7> kSections = {"Contour Lines",   "Vector Field",    "Viewpoints", "Layer Orders",
                                               "Play Viewpoints", "Manual Tracking", "Timestamps"};

// T is deduced from the method pointer, so init must be declared in the panel class itself; a
// method inherited from a base would deduce the base as T. The Qt parent owns the new panel.
template <class T> QWidget *Make(QWidget *parent, void (T::*init)()) {
    auto *p = new T(parent);
    (p->*init)();
    return p;
}

QWidget *MakePanel(int index, QWidget *parent) {
    switch (index) {
    case 0:
        return Make(parent, &TContourBarPanel::FillFromSettings);
    case 1:
        return Make(parent, &TVectorBarPanel::FillFromGlobals);
    case 2:
        return Make(parent, &TPresetViewsPanel::UpdateViewList);
    case 3: {
        auto *p = new TOrderPanel(parent);
        p->OnReordered = [] { CallRenderFrame(); };
        p->UpdateLayers();
        return p;
    }
    case 4: {
        auto *p = new TViewsPlaythroughPanel(parent);
        PlayViewpointsPanel = p; // the play-through's status goes there
        p->UpdateControls();
        return p;
    }
    case 5:
        return Make(parent, &TStormTrackingPanel::UpdateControls);
    default:
        return Make(parent, &TTimestampsPanel::UpdateControls);
    }
}

} // namespace

void BuildSideBar(TFrmMap &map) {
    TMapChrome &c = *map.Chrome;
    c.BarSpeedButton = new QPushButton(&map);
    c.BarSpeedButton->setObjectName("BarSpeedButton");
    c.BarSpeedButton->setFixedWidth(16);
    c.BarSpeedButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    QObject::connect(c.BarSpeedButton, &QPushButton::clicked, &map, [&map] { map.BarSpeedButtonClick(); });
    // The button takes the bar's own index and pushes the bar one place along, so map.SideBar must
    // already be in Row.
    c.Row->insertWidget(c.Row->indexOf(map.SideBar), c.BarSpeedButton);

    auto *layout = new QVBoxLayout(map.SideBar);
    layout->setContentsMargins(0, 0, 0, 0);
    c.sFrameBar1 = new QToolBox(map.SideBar);
    c.sFrameBar1->setObjectName("sFrameBar1");
    for (const char *caption : kSections) {
        auto *page = new QWidget(c.sFrameBar1);
        page->setLayout(new QVBoxLayout);
        page->layout()->setContentsMargins(0, 0, 0, 0);
        // The first page added becomes current and emits currentChanged, which is why that signal
        // is connected only after this loop.
        c.sFrameBar1->addItem(page, caption);
    }
    layout->addWidget(c.sFrameBar1);
    // The first section is current from the start but gets its panel only when the user opens it.
    QObject::connect(c.sFrameBar1, &QToolBox::currentChanged, &map, [&map](int index) {
        OpenSideBarSection(map, index);
        core::CallHook(ChromeHooks.RebuildVectorField);
    });
    map.SideBar->hide();
    map.UpdateSideBarButtonCaption();
}

void OpenSideBarSection(TFrmMap &map, int index) {
    TMapChrome &c = *map.Chrome;
    // This also drops the -1 that QToolBox reports when it has no current page.
    if (index < 0 || index >= static_cast<int>(kSections.size()))
        return;
    if (!c.SideBarPanels[size_t(index)]) {
        QWidget *page = c.sFrameBar1->widget(index);
        QWidget *panel = MakePanel(index, page);
        page->layout()->addWidget(panel);
        // The slot is filled before the page switch below, because the nested call would otherwise
        // find it empty and add a second panel to the page.
        c.SideBarPanels[size_t(index)] = panel;
    }
    if (c.sFrameBar1->currentIndex() != index)
        c.sFrameBar1->setCurrentIndex(index); // comes back here once, with the panel made
}

// The result is null for an index out of range and also for a section whose panel has not been
// made yet, so callers have to test it.
QWidget *SideBarPanel(TFrmMap &map, int index) {
    return index >= 0 && index < 7 ? map.Chrome->SideBarPanels[size_t(index)] : nullptr;
}

} // namespace shell
