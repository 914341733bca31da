// The option panels of single products (severe watches, METAR, national radar, surface analysis,
// GOES, buoys): small panels over the map that the "More" buttons of the header frames open. Each
// control writes its own key of VIZ4Settings.ini and flushes the file.
//
// The map is a native window of its own inside the main window, and no widget of the main window can
// lie above it: each panel is a frameless tool window of the main window, which keeps it above the
// map (and with the main window, not above other programs).
#include "core/basic_products.h"
#include "core/settings.h"
#include "render/render.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace shell {

namespace {

// GOES bands of the satellite products 0 .. 5; their palette channels follow channel 38.
constexpr std::array<int, 6> kGOESBands = {1, 2, 4, 8, 10, 14};

QFrame *Panel(TFrmMap &map, const char *name) {
    auto *p = new QFrame(&map, Qt::Tool | Qt::FramelessWindowHint);
    p->setObjectName(name);
    // Opening a panel leaves the keys with the map.
    p->setAttribute(Qt::WA_ShowWithoutActivating);
    p->setFrameShape(QFrame::StyledPanel);
    p->setAutoFillBackground(true);
    p->setLayout(new QVBoxLayout);
    p->hide();
    return p;
}

QPushButton *Button(QWidget *parent, const QString &caption, int tag = 0, const char *name = nullptr) {
    auto *b = new QPushButton(caption, parent);
    b->setProperty("tag", tag);
    if (name)
        b->setObjectName(name);
    return b;
}

// A check box bound to a settings flag; a legend box also asks for the colour legends to be rebuilt.
QCheckBox *Check(QWidget *parent, const char *name, const QString &caption, TShared<bool> &field, bool legend = false) {
    auto *c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    QObject::connect(c, &QCheckBox::clicked, c, [&field, legend](bool on) {
        core::SetSetting(field, on);
        if (legend)
            LegendRebuildRequested = true;
    });
    return c;
}

void OpenPalette(int channel) {
    core::CallHook(ChromeHooks.ShowPaletteSelector, channel, QCursor::pos());
}
void OpenAlpha(int layer) {
    core::CallHook(ChromeHooks.ShowAlphaSelector, layer, QCursor::pos());
}

// The national radar's palette button, the METAR buttons and the 10 m wind "Palette": the palette of the
// button's tag, or the precipitation typing control for the national radar while typing is on.
void PaletteClick(TFrmMap &map, QAbstractButton *sender) {
    auto *nr = map.findChild<QAbstractButton *>("sSpeedButton16");
    const int tag = sender->property("tag").toInt();
    if ((nr && nr->text() == "Color palette...") || tag != 0)
        OpenPalette(tag);
    else
        core::CallHook(ChromeHooks.ShowPrecipTypingControl, QCursor::pos());
}

// "Set color palette:" with one button per channel from `first`.
void PaletteRow(TFrmMap &map, QWidget *panel, const std::vector<const char *> &captions, int first, bool shared) {
    panel->layout()->addWidget(new QLabel("Set color palette:", panel));
    auto *grid = new QGridLayout;
    int n = 0;
    for (const char *caption : captions) {
        QPushButton *b = Button(panel, caption, first + n);
        grid->addWidget(b, n / 4, n % 4);
        if (shared)
            QObject::connect(b, &QPushButton::clicked, &map, [&map, b] { PaletteClick(map, b); });
        else
            QObject::connect(b, &QPushButton::clicked, &map, [ch = first + n] { OpenPalette(ch); });
        ++n;
    }
    static_cast<QVBoxLayout *>(panel->layout())->addLayout(grid);
}

// The spacing bar ("Dense" .. "Sparse"); only the user's changes write it (the settings' fill blocks
// its signals).
QSlider *SpacingBar(QWidget *panel, const char *name, int start, TShared<uint16_t> &field,
                    std::function<void()> relayout) {
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel("Dense", panel));
    auto *bar = new QSlider(Qt::Horizontal, panel);
    bar->setObjectName(name);
    bar->setRange(0, 300);
    bar->setValue(start);
    row->addWidget(bar, 1);
    row->addWidget(new QLabel("Sparse", panel));
    static_cast<QVBoxLayout *>(panel->layout())->addLayout(row);
    QObject::connect(bar, &QSlider::valueChanged, bar, [&field, relayout](int value) {
        field = static_cast<uint16_t>(value);
        core::WriteSettingKey(&field, false);
        relayout();
        FlushSettingsINI();
    });
    return bar;
}

void StyleButton(TFrmMap &map, QGridLayout *grid, int row, int col, const QString &caption, std::string settings,
                 int shape, std::string line, std::string polygon) {
    QPushButton *b = Button(grid->parentWidget(), caption);
    grid->addWidget(b, row, col);
    QObject::connect(b, &QPushButton::clicked, &map,
                     [=] { core::CallHook(ChromeHooks.EditVectorObjectStyle, settings, shape, line, polygon); });
}

void BuildSeverePanel(TFrmMap &map) {
    QFrame *p = Panel(map, "severeExtraPanel");
    QPushButton *list = Button(p, "Watch list...");
    QObject::connect(list, &QPushButton::clicked, &map, [] { core::CallHook(ChromeHooks.ShowWatchesList); });
    p->layout()->addWidget(list);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel("Aviation watch box:", p));
    auto *tor = new QCheckBox("TOR", p);
    tor->setObjectName("severeTOR");
    auto *svr = new QCheckBox("SVR", p);
    svr->setObjectName("severeSVR");
    for (QCheckBox *c : {tor, svr}) {
        row->addWidget(c);
        QObject::connect(c, &QCheckBox::clicked, &map, [tor, svr] {
            Settings.severeTORAviationWatch = tor->isChecked();
            Settings.severeSVRAviationWatch = svr->isChecked();
            core::WriteSettingKey(&Settings.severeSVRAviationWatch, false);
            core::WriteSettingKey(&Settings.severeTORAviationWatch);
            ReadProductStatusFromLayerControls();
        });
    }
    static_cast<QVBoxLayout *>(p->layout())->addLayout(row);
    p->layout()->addWidget(new QLabel("Styles:", p));
    auto *grid = new QGridLayout;
    static_cast<QVBoxLayout *>(p->layout())->addLayout(grid);
    StyleButton(map, grid, 0, 0, "TOR\nWatch", "TORWatchSettings", 2, "TORWatch", "TORWatch");
    StyleButton(map, grid, 0, 1, "PDS", "TORPDSWatchSettings", 2, "TORPDSWatch", "TORPDSWatch");
    StyleButton(map, grid, 0, 2, "Aviation", "TORAviationWatchSettings", 0, "TORAVWatch", "");
    StyleButton(map, grid, 1, 0, "SVR\nWatch", "SVRWatchSettings", 2, "SVRWatch", "SVRWatch");
    StyleButton(map, grid, 1, 1, "PDS", "SVRPDSWatchSettings", 2, "SVRPDSWatch", "SVRPDSWatch");
    StyleButton(map, grid, 1, 2, "Aviation", "SVRAviationWatchSettings", 0, "SVRAVWatch", "");
    map.Chrome->OptionPanels[opSevere] = p;
}

void BuildMETARPanel(TFrmMap &map) {
    QFrame *p = Panel(map, "metarExtraPanel");
    PaletteRow(map, p, {"Temp", "Dew Pt", "Wind", "Gust", "RH %", "W Chill", "Heat Idx"}, 4, true);
    SpacingBar(p, "metarSpacing", 210, Settings.metarSpacing,
               [] { core::CallHook(ChromeHooks.RequestMETARPlotLayout); });
    map.Chrome->OptionPanels[opMETAR] = p;
}

void BuildNationalRadarPanel(TFrmMap &map) {
    QFrame *p = Panel(map, "nrExtraPanel");
    QPushButton *palette = Button(p, "Color palette...", 0, "sSpeedButton16");
    QObject::connect(palette, &QPushButton::clicked, &map, [&map, palette] { PaletteClick(map, palette); });
    QPushButton *alpha = Button(p, "Alpha");
    QObject::connect(alpha, &QPushButton::clicked, &map, [] { OpenAlpha(0); });
    for (QWidget *w :
         std::initializer_list<QWidget *>{palette, alpha, Check(p, "nrLegend", "Map Legend", Settings.nrLegend, true),
                                          Check(p, "nrBlendFrames", "Blend frames", Settings.nrBlendFrames)})
        p->layout()->addWidget(w);
    map.Chrome->OptionPanels[opNationalRadar] = p;
}

void BuildSurfaceAnalysisPanel(TFrmMap &map) {
    QFrame *p = Panel(map, "saExtraPanel");
    auto *grid = new QGridLayout;
    static_cast<QVBoxLayout *>(p->layout())->addLayout(grid);
    grid->addWidget(new QLabel("10m Wind", p), 0, 0);
    QPushButton *windPalette = Button(p, "Palette", 11);
    QObject::connect(windPalette, &QPushButton::clicked, &map, [&map, windPalette] { PaletteClick(map, windPalette); });
    QPushButton *windAlpha = Button(p, "Alpha");
    QObject::connect(windAlpha, &QPushButton::clicked, &map, [] { OpenAlpha(2); });
    grid->addWidget(windPalette, 0, 1);
    grid->addWidget(windAlpha, 0, 2);
    grid->addWidget(new QLabel("High-Res Fill", p), 1, 0);
    QPushButton *fillPalette = Button(p, "Palette");
    QObject::connect(fillPalette, &QPushButton::clicked, &map, [] { OpenPalette(56 + ProductsStatus.saFillIdx); });
    QPushButton *fillAlpha = Button(p, "Alpha");
    QObject::connect(fillAlpha, &QPushButton::clicked, &map, [] { OpenAlpha(3); });
    grid->addWidget(fillPalette, 1, 1);
    grid->addWidget(fillAlpha, 1, 2);
    p->layout()->addWidget(Check(p, "saLegend", "Map Legend", Settings.saLegend, true));
    map.Chrome->OptionPanels[opSurfaceAnalysis] = p;
}

void BuildGOESPanel(TFrmMap &map) {
    QFrame *p = Panel(map, "goesExtraPanel");
    QPushButton *palette = Button(p, "WV (High) palette...", 0, "sSpeedButton37");
    QObject::connect(palette, &QPushButton::clicked, &map, [] {
        const size_t product = ProductsStatus.satelliteIndex;
        if (product < kGOESBands.size())
            OpenPalette(38 + kGOESBands[product]);
    });
    QPushButton *alpha = Button(p, "Alpha");
    QObject::connect(alpha, &QPushButton::clicked, &map, [] { OpenAlpha(1); });
    for (QWidget *w : std::initializer_list<QWidget *>{
             palette, alpha, Check(p, "goesLegend", "Map Legend", Settings.goesLegend, true),
             Check(p, "goesBlendFrames", "Blend frames", Settings.goesBlendFrames)})
        p->layout()->addWidget(w);
    map.Chrome->OptionPanels[opGOES] = p;
}

void BuildNDBCPanel(TFrmMap &map) {
    QFrame *p = Panel(map, "ndbcExtraPanel");
    PaletteRow(map, p, {"Temp", "Dew Pt", "Wind", "Gust", "Wave Ht", "Wave P", "Water Temp"}, 24, false);
    SpacingBar(p, "ndbcSpacing", 96, Settings.ndbcSpacing, [] { core::CallHook(ChromeHooks.RequestBuoyPlotLayout); });
    p->layout()->addWidget(Check(p, "ndbcHideDeadBuoys", "Hide inactive buoys", Settings.ndbcHideDeadBuoys));
    map.Chrome->OptionPanels[opNDBC] = p;
}

} // namespace

void BuildOptionPanels(TFrmMap &map) {
    BuildSeverePanel(map);
    BuildMETARPanel(map);
    BuildNationalRadarPanel(map);
    BuildSurfaceAnalysisPanel(map);
    BuildGOESPanel(map);
    BuildNDBCPanel(map);
}

} // namespace shell
