#include "observations/surface_ui.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "observations/madis_products.h"
#include "observations/marine_products.h"
#include "platform/ui/silent_setters.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace observations {

TSurfaceFrameHooks SurfaceFrameHooks;
TSurfaceLayersFrame *SurfaceLayersFrame = nullptr;

const char *const MarineParameterCaptions[10] = {"Continuous Winds (Sustained)",
                                                 "Continuous Winds (Gust)",
                                                 "Sustained Wind",
                                                 "Wind Gust",
                                                 "Air Temperature",
                                                 "Water Temp",
                                                 "Dew Pt",
                                                 "MSLP",
                                                 "Wave Height (ft)",
                                                 "Wave Period"};

namespace {

const char *const kMETARCaptions[9] = {"Temp", "Dew Pt", "Wind", "WX", "Alti", "Gust", "RH %", "W Chill", "Heat Idx"};
const char *const kParamSelectorItems[4] = {"Common Parameters", "METAR-Specific", "NDBC-Specific", "MADIS-Specific"};

// An empty hook runs the program's own routine, when there is one.
void Call(const std::function<void()> &hook, void (*own)()) {
    if (hook)
        hook();
    else if (own)
        own();
}

void SaveStatus() {
    Call(SurfaceFrameHooks.SaveProductStatus, ::SaveProductStatus);
}
void ReloadMarine() {
    Call(SurfaceFrameHooks.ReloadMarineObservations, [] { ::ReloadMarineObservations(false); });
}
void RebuildMarine() {
    Call(SurfaceFrameHooks.RecomputeVisibleMarineObservations, ::RecomputeVisibleMarineObservations);
}

QCheckBox *Switch(QWidget *parent, const char *name) {
    auto *s = new QCheckBox("OFF", parent);
    s->setObjectName(name);
    QObject::connect(s, &QCheckBox::toggled, s, [s](bool on) { s->setText(on ? "ON" : "OFF"); });
    return s;
}

QLabel *Title(const QString &text, QWidget *parent, const char *name) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QPushButton *MoreButton(QWidget *parent, const char *name, int tag) {
    auto *b = new QPushButton("More    ", parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setProperty("tag", tag);
    return b;
}

QWidget *HiddenFrameBar(QWidget *parent, const char *name) {
    auto *bar = new QWidget(parent);
    bar->setObjectName(name);
    auto *layout = new QVBoxLayout(bar);
    for (const char *item : kParamSelectorItems)
        layout->addWidget(new QPushButton(item, bar));
    bar->hide();
    return bar;
}

} // namespace

TSurfaceLayersFrame::TSurfaceLayersFrame(QWidget *parent) : QFrame(parent) {
    setObjectName("SurfaceUIFrame");
    SurfaceLayersFrame = this;
    auto *columns = new QHBoxLayout(this);
    columns->setContentsMargins(4, 2, 4, 2);

    // Buoys and ships.
    auto *marine = new QGridLayout;
    sLabelFX1 = Title("Buoy\r\nObservations", this, "sLabelFX1");
    sSlider1 = Switch(this, "sSlider1");
    sSpeedButton1 = MoreButton(this, "sSpeedButton1", 7);
    sLabelFX2 = Title("Ship\r\nObservations", this, "sLabelFX2");
    sSlider2 = Switch(this, "sSlider2");
    sCheckBox2 = new QCheckBox("Large font", this);
    sCheckBox2->setObjectName("sCheckBox2");
    sCheckBox2->setChecked(true);
    sCheckBox1 = new QCheckBox("Show sites", this);
    sCheckBox1->setObjectName("sCheckBox1");
    // Each "More" button sits in the frame's bottom row: its option panel opens under it and reaches
    // right, where it then covers none of the frame's controls.
    marine->addWidget(sLabelFX1, 0, 0);
    marine->addWidget(sSlider1, 0, 1);
    marine->addWidget(sLabelFX2, 1, 0);
    marine->addWidget(sSlider2, 1, 1);
    marine->addWidget(sCheckBox2, 2, 0);
    marine->addWidget(sCheckBox1, 2, 1);
    marine->addWidget(sSpeedButton1, 3, 0, 1, 2, Qt::AlignBottom | Qt::AlignLeft);
    marine->setRowStretch(0, 1);
    columns->addLayout(marine);

    sPanel1 = new QFrame(this);
    sPanel1->setObjectName("sPanel1");
    auto *types = new QGridLayout(sPanel1);
    types->setContentsMargins(2, 0, 2, 0);
    types->setVerticalSpacing(0);
    for (int n = 0; n < 10; ++n) {
        marineObType[n] = new QRadioButton(MarineParameterCaptions[n], sPanel1);
        marineObType[n]->setObjectName("marineObType" + QString::number(n));
        marineObType[n]->setProperty("tag", n);
        types->addWidget(marineObType[n], n % 5, n / 5);
        QRadioButton *b = marineObType[n];
        connect(b, &QRadioButton::clicked, this, [this, b] { marineObType9Click(b); });
    }
    marineObType[2]->setChecked(true);
    columns->addWidget(sPanel1);

    // METAR.
    auto *metar = new QGridLayout;
    sLabelFX3 = Title("METAR Observations", this, "sLabelFX3");
    sSlider3 = Switch(this, "sSlider3");
    sSpeedButton2 = MoreButton(this, "sSpeedButton2", 1);
    sCheckBox7 = new QCheckBox("Large font", this);
    sCheckBox7->setObjectName("sCheckBox7");
    metar->addWidget(sLabelFX3, 0, 0, 1, 2);
    metar->addWidget(sSlider3, 1, 0);
    metar->addWidget(sCheckBox7, 1, 1);
    metar->addWidget(sSpeedButton2, 2, 0, Qt::AlignBottom | Qt::AlignLeft);
    metar->setRowStretch(0, 1);
    columns->addLayout(metar);

    sPanel2 = new QFrame(this);
    sPanel2->setObjectName("sPanel2");
    auto *params = new QGridLayout(sPanel2);
    params->setContentsMargins(2, 0, 2, 0);
    params->setVerticalSpacing(0);
    for (int n = 0; n < 9; ++n) {
        sRadioButton[n] = new QRadioButton(kMETARCaptions[n], sPanel2);
        sRadioButton[n]->setObjectName("sRadioButton" + QString::number(n + 10));
        params->addWidget(sRadioButton[n], n % 5, n / 5);
        connect(sRadioButton[n], &QRadioButton::clicked, this, [this] { sSlider3SliderChange(); });
    }
    sRadioButton[0]->setChecked(true);
    columns->addWidget(sPanel2);

    ParamSelector = HiddenFrameBar(this, "ParamSelector");
    sFrameBar1 = HiddenFrameBar(this, "sFrameBar1");
    sButton1 = new QPushButton("sButton1", this);
    sButton1->setObjectName("sButton1");
    sButton1->hide();
    columns->addStretch(1);

    connect(sSlider1, &QCheckBox::clicked, this, [this] { sSlider1SliderChange(); });
    connect(sSlider2, &QCheckBox::clicked, this, [this] { sSlider2SliderChange(); });
    connect(sSlider3, &QCheckBox::clicked, this, [this] { sSlider3SliderChange(); });
    connect(sCheckBox1, &QCheckBox::clicked, this, [this] { sCheckBox1Click(); });
    connect(sCheckBox2, &QCheckBox::clicked, this, [this] { sCheckBox2Click(); });
    connect(sCheckBox7, &QCheckBox::clicked, this, [this] { sCheckBox7Click(); });
    connect(sButton1, &QPushButton::clicked, this, [this] { sButton1Click(); });
    for (QPushButton *more : {sSpeedButton1, sSpeedButton2})
        connect(more, &QPushButton::clicked, this, [more] {
            if (SurfaceFrameHooks.LoadHeaderUtilityWindow)
                SurfaceFrameHooks.LoadHeaderUtilityWindow(more);
        });
    setMinimumHeight(sizeHint().height());
}

TSurfaceLayersFrame::~TSurfaceLayersFrame() {
    if (SurfaceLayersFrame == this)
        SurfaceLayersFrame = nullptr;
}

void TSurfaceLayersFrame::UpdateMapControlsFromSettings() {
    updating_ = true;
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    SetCheckBoxSilently(sSlider1, s.marineBuoyObsOn);
    SetCheckBoxSilently(sSlider2, s.marineShipObsOn);
    SetCheckBoxSilently(sCheckBox1, Settings.ndbcSitesOn);
    SetCheckBoxSilently(sCheckBox2, Settings.ndbcLargeFont);
    SetCheckBoxSilently(sCheckBox7, Settings.metarLargeFont);
    if (s.marineObsIdx < 10)
        SetCheckedSilently(marineObType[s.marineObsIdx], true);
    // The METAR switch follows the status too, so that a switch made elsewhere (a key) is not undone by
    // the next read of these controls.
    SetCheckBoxSilently(sSlider3, s.METAROn);
    if (s.metarIndex < 9)
        SetCheckedSilently(sRadioButton[s.metarIndex], true);
    for (QCheckBox *sw : {sSlider1, sSlider2, sSlider3})
        sw->setText(sw->isChecked() ? "ON" : "OFF");
    updating_ = false;
}

void TSurfaceLayersFrame::sSlider1SliderChange() {
    if (updating_)
        return;
    ProductsStatus.marineBuoyObsOn = sSlider1->isChecked();
    sSlider1->isChecked() ? ReloadMarine() : RebuildMarine();
    SaveStatus();
}

void TSurfaceLayersFrame::sSlider2SliderChange() {
    if (updating_)
        return;
    ProductsStatus.marineShipObsOn = sSlider2->isChecked();
    sSlider2->isChecked() ? ReloadMarine() : RebuildMarine();
    SaveStatus();
}

void TSurfaceLayersFrame::marineObType9Click(QRadioButton *sender) {
    if (updating_ || !sender)
        return;
    const int before = ProductsStatus.marineObsIdx;
    const int now = sender->property("tag").toInt();
    ProductsStatus.marineObsIdx = static_cast<uint8_t>(now);
    // The continuous winds and the other parameters come from different files.
    if (ProductsStatus.marineBuoyObsOn && (before < 2) != (now < 2))
        ReloadMarine();
    else
        RebuildMarine();
    SaveStatus();
}

void TSurfaceLayersFrame::sCheckBox1Click() {
    if (updating_)
        return;
    core::SetSetting(Settings.ndbcSitesOn, sCheckBox1->isChecked());
}

void TSurfaceLayersFrame::sCheckBox2Click() {
    if (updating_)
        return;
    core::SetSetting(Settings.ndbcLargeFont, sCheckBox2->isChecked());
    // The renderer frees the sheet and loads the other size; the label thread rebuilds the boxes.
    ReleaseMarineNumberSheet();
    MarineRecomputeRequested = true;
}

void TSurfaceLayersFrame::sCheckBox7Click() {
    if (updating_)
        return;
    core::SetSetting(Settings.metarLargeFont, sCheckBox7->isChecked());
    core::CallHook(core::ProductHooks.SetMETARReloadRequest, 1);
}

void TSurfaceLayersFrame::sSlider3SliderChange() {
    if (updating_)
        return;
    if (SurfaceFrameHooks.ReadProductStatusFromLayerControls)
        SurfaceFrameHooks.ReadProductStatusFromLayerControls();
}

void TSurfaceLayersFrame::sButton1Click() {
    ProductsStatus.madisOn = true;
    Call(SurfaceFrameHooks.StartMADISLoader, ::StartMADISLoader);
}

} // namespace observations
