// The title bar: the main-menu button, the layer-category tabs (each showing its product header frame)
// and the four map-mode tabs (background, GIS layers, both, none).
#include "core/basic_products.h"
#include "core/settings.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace shell {

namespace {

const std::array<const char *, 12> kCategories = {"Basic",    "Surface", "Radarvane", "MRMS",     "Model",  "MESO",
                                                  "Forecast", "NDFD",    "NWS/SPC",   "Tropical", "Winter", "Misc"};
const std::array<const char *, 4> kMapModes = {"Background", "GIS", "Both", "None"};

QToolButton *TabButton(QWidget *parent, const QString &caption, int index) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QString("sTitleBar1Item%1").arg(index));
    b->setText(caption);
    b->setCheckable(true);
    b->setAutoRaise(true);
    return b;
}

// A row of exclusive tabs, title-bar items first .. first + captions - 1.
template <size_t N>
QButtonGroup *AddTabs(TFrmMap &map, QHBoxLayout *row, int first, const std::array<const char *, N> &captions,
                      std::function<void(int)> click) {
    TMapChrome &c = *map.Chrome;
    auto *group = new QButtonGroup(c.sTitleBar1);
    for (int i = first; i < first + static_cast<int>(N); ++i) {
        QToolButton *b = TabButton(c.sTitleBar1, captions[size_t(i - first)], i);
        c.TitleItems[size_t(i)] = b;
        group->addButton(b, i);
        row->addWidget(b);
        QObject::connect(b, &QToolButton::clicked, &map, [click, i] { click(i); });
    }
    return group;
}

bool TerrainRunning() {
    return ChromeHooks.TerrainEngineRunning && ChromeHooks.TerrainEngineRunning();
}

// The title bar keeps every tab reachable in a narrow window: when the menu button, the category
// tabs and the map-mode tabs do not fit on one line, the map-mode tabs go to a second line.
class TTitleBar : public QWidget {
public:
    explicit TTitleBar(QWidget *parent) : QWidget(parent) {
        auto *lines = new QVBoxLayout(this);
        lines->setContentsMargins(2, 0, 2, 0);
        lines->setSpacing(0);
        First = new QHBoxLayout;
        First->setSpacing(1);
        Second = new QHBoxLayout;
        Second->setSpacing(1);
        Second->addStretch(1);
        lines->addLayout(First);
        lines->addLayout(Second);
        Categories = new QWidget(this);
        MapModes = new QWidget(this);
        for (QWidget *group : {Categories, MapModes}) {
            auto *row = new QHBoxLayout(group);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(1);
        }
    }
    // As narrow as the first line without the map-mode tabs.
    QSize minimumSizeHint() const override { return {FirstLineWidth(), QWidget::minimumSizeHint().height()}; }
    QHBoxLayout *First, *Second;
    QWidget *Categories, *MapModes;

    // The map-mode tabs on the line their room gives them at the bar's width.
    void Arrange() {
        const bool wrap = width() < FirstLineWidth() + First->spacing() + MapModes->minimumSizeHint().width();
        const bool wrapped = Second->indexOf(MapModes) >= 0;
        if (wrap == wrapped)
            return;
        (wrapped ? Second : First)->removeWidget(MapModes);
        (wrap ? Second : First)->addWidget(MapModes);
        // The window's layout takes the new height at once, also while the window is hidden.
        layout()->invalidate();
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        Arrange();
    }

private:
    int FirstLineWidth() const {
        int w = 4;
        for (int i = 0; i < First->count(); ++i)
            if (QLayoutItem *item = First->itemAt(i); item->widget() != MapModes)
                w += item->minimumSize().width() + First->spacing();
        return w;
    }
};

} // namespace

void BuildTitleBar(TFrmMap &map) {
    TMapChrome &c = *map.Chrome;
    auto *bar = new TTitleBar(&map);
    c.sTitleBar1 = bar;
    c.sTitleBar1->setObjectName("sTitleBar1");
    QHBoxLayout *row = bar->First;
    c.MenuButton = new QToolButton(c.sTitleBar1);
    c.MenuButton->setObjectName("MenuButton");
    c.MenuButton->setText("\u2630");
    c.MenuButton->setAutoRaise(true);
    QObject::connect(c.MenuButton, &QToolButton::clicked, &map, [&map] {
        TMapChrome &ch = *map.Chrome;
        ch.MainMenu->popup(ch.MenuButton->mapToGlobal(QPoint(0, ch.MenuButton->height())));
    });
    row->addWidget(c.MenuButton);
    row->addSpacing(12);
    c.CategoryTabs = AddTabs(map, static_cast<QHBoxLayout *>(bar->Categories->layout()), 2, kCategories,
                             [&map](int i) { CategoryTabClick(map, i); });
    row->addWidget(bar->Categories);
    c.TitleItems[2]->setChecked(true);
    row->addStretch(1);
    c.MapModeTabs = AddTabs(map, static_cast<QHBoxLayout *>(bar->MapModes->layout()), 14, kMapModes,
                            [&map](int i) { MappingModeClick(map, i - 14); });
    row->addWidget(bar->MapModes);
}

void ArrangeTitleBar(TFrmMap &map) {
    static_cast<TTitleBar *>(map.Chrome->sTitleBar1)->Arrange();
}

void CategoryTabClick(TFrmMap &map, int index) {
    TMapChrome &c = *map.Chrome;
    if (c.OldHeaderFrame)
        c.OldHeaderFrame->hide();
    map.UpdateHeaderTabUI(index, false);
    map.HeaderTabUIIndex = static_cast<uint8_t>(index);
}

void MappingModeClick(TFrmMap &map, int mode) {
    const TChromeHooks &h = ChromeHooks;
    switch (mode) {
    case 0:
        ShowGISLayers = false;
        ShowBackground = true;
        if (!TerrainRunning())
            core::CallHook(h.StartTerrainEngine);
        core::CallHook(h.StopShapefileManager);
        break;
    case 1:
        if (!ShowGISLayers)
            core::CallHook(h.StartShapefileManager);
        ShowGISLayers = true;
        ShowBackground = false;
        if (TerrainRunning())
            core::CallHook(h.StopTerrainEngine);
        break;
    case 2:
        if (!ShowGISLayers)
            core::CallHook(h.StartShapefileManager);
        ShowGISLayers = ShowBackground = true;
        if (!TerrainRunning())
            core::CallHook(h.StartTerrainEngine);
        break;
    default:
        ShowGISLayers = ShowBackground = false;
        if (TerrainRunning())
            core::CallHook(h.StopTerrainEngine);
        core::CallHook(h.StopShapefileManager);
        break;
    }
    map.Chrome->TitleItems[size_t(14 + mode)]->setChecked(true);
    CallRenderFrame();
    core::SetSetting(Settings.generalMappingMode, mode);
}

} // namespace shell
