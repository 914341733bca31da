#include "models/winter_ui.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "models/forecast_products.h"
#include "platform/ui/silent_setters.h"
#include "render/render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <array>

TWinterUIFrame *WinterUIFrame = nullptr;

namespace {

constexpr int kAlphaLayer = 11;
constexpr int kSnowPaletteChannel = 77, kIcePaletteChannel = 78;
constexpr std::array<int, 7> Percentiles = {5, 10, 25, 50, 75, 90, 95};
constexpr std::array<int, 3> Intervals = {24, 48, 72};

template <size_t N> int ItemOf(const std::array<int, N> &values, int value) {
    const auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? -1 : static_cast<int>(it - values.begin());
}

QPushButton *Toggle(QWidget *parent, const char *name, const char *caption) {
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    return b;
}

} // namespace

int WinterPercentileOfItem(int Item) {
    return Item >= 0 && Item < 7 ? Percentiles[size_t(Item)] : -1;
}
int WinterItemOfPercentile(int Percentile) {
    return ItemOf(Percentiles, Percentile);
}
int WinterIntervalOfItem(int Item) {
    return Item >= 0 && Item < 3 ? Intervals[size_t(Item)] : -1;
}
int WinterItemOfInterval(int Hours) {
    return ItemOf(Intervals, Hours);
}

TWinterUIFrame::TWinterUIFrame(QWidget *parent) : QFrame(parent) {
    setObjectName("WinterUIFrame");
    WinterUIFrame = this;
    auto *g = new QGridLayout(this);
    g->setContentsMargins(4, 2, 4, 2);
    g->setVerticalSpacing(2);
    sBitBtn1 = Toggle(this, "sBitBtn1", "Winter Accumulations");
    sBitBtn2 = Toggle(this, "sBitBtn2", "SNOW");
    sBitBtn3 = Toggle(this, "sBitBtn3", "ICE");
    sComboBox1 = new QComboBox(this);
    sComboBox1->setObjectName("sComboBox1");
    sComboBox1->addItems({"5th (Far less than expected)", "10th", "25th", "50th (Expected amount)", "75th", "90th",
                          "95th (Far more than expected)"});
    sComboBox1->setCurrentIndex(3);
    sComboBox1->setProperty("tag", 0);
    sComboBox2 = new QComboBox(this);
    sComboBox2->setObjectName("sComboBox2");
    sComboBox2->addItems({"24 hours", "48 hours", "72 hours"});
    sSlider1 = new QCheckBox("Show map legend", this);
    sSlider1->setObjectName("sSlider1");
    sCheckBox1 = new QCheckBox("Show range timestamp", this);
    sCheckBox1->setObjectName("sCheckBox1");
    sSpeedButton1 = new QPushButton("Transparency", this);
    sSpeedButton1->setObjectName("sSpeedButton1");
    sSpeedButton2 = new QPushButton("Color Palette", this);
    sSpeedButton2->setObjectName("sSpeedButton2");
    g->addWidget(sBitBtn1, 0, 0, 1, 2);
    g->addWidget(sBitBtn2, 1, 0);
    g->addWidget(sBitBtn3, 1, 1);
    g->addWidget(new QLabel("Probability Percentile:", this), 0, 2);
    g->addWidget(sComboBox1, 0, 3);
    g->addWidget(new QLabel("Accumulation Interval:", this), 1, 2);
    g->addWidget(sComboBox2, 1, 3);
    g->addWidget(sSlider1, 0, 4);
    g->addWidget(sCheckBox1, 1, 4);
    g->addWidget(sSpeedButton1, 2, 2);
    g->addWidget(sSpeedButton2, 2, 3);
    g->setColumnStretch(5, 1);
    g->setRowStretch(3, 1);

    connect(sBitBtn1, &QPushButton::clicked, this, [this] { sBitBtn1Click(); });
    connect(sBitBtn2, &QPushButton::clicked, this, [this] { sBitBtn2Click(); });
    connect(sBitBtn3, &QPushButton::clicked, this, [this] { sBitBtn3Click(); });
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, [this] { sComboBox1Change(); });
    connect(sComboBox2, &QComboBox::currentIndexChanged, this, [this] { sComboBox1Change(); });
    connect(sSlider1, &QCheckBox::clicked, this, [this] { sSlider1Click(); });
    connect(sCheckBox1, &QCheckBox::clicked, this, [this] { sCheckBox1Click(); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { sSpeedButton1Click(); });
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
}

TWinterUIFrame::~TWinterUIFrame() {
    if (WinterUIFrame == this)
        WinterUIFrame = nullptr;
}

bool TWinterUIFrame::Updating() const {
    return sComboBox1->property("tag").toInt() == 1;
}

void TWinterUIFrame::sBitBtn1Click() {
    ProductsStatus.winterAccumulationsOn = !ProductsStatus.winterAccumulationsOn;
    SetCheckedSilently(sBitBtn1, ProductsStatus.winterAccumulationsOn);
    SaveProductStatus();
    RequestForecastDataUpdate();
    LegendRebuildRequested = true;
    sBitBtn1->update();
}

void TWinterUIFrame::sBitBtn2Click() {
    SetCheckedSilently(sBitBtn2, true);
    SetCheckedSilently(sBitBtn3, false);
    ProductsStatus.winterAccumulationsUseSnow = true;
    SaveProductStatus();
    RequestForecastDataUpdate();
    sBitBtn2->update();
    sBitBtn3->update();
}

void TWinterUIFrame::sBitBtn3Click() {
    SetCheckedSilently(sBitBtn2, false);
    SetCheckedSilently(sBitBtn3, true);
    ProductsStatus.winterAccumulationsUseSnow = false;
    SaveProductStatus();
    RequestForecastDataUpdate();
    sBitBtn2->update();
    sBitBtn3->update();
}

void TWinterUIFrame::sComboBox1Change() {
    if (Updating())
        return;
    if (const int p = WinterPercentileOfItem(sComboBox1->currentIndex()); p > 0)
        ProductsStatus.winterAccumulationsProbLevel = static_cast<uint8_t>(p);
    if (const int h = WinterIntervalOfItem(sComboBox2->currentIndex()); h > 0)
        ProductsStatus.winterAccumulationsIntervalLength = static_cast<uint8_t>(h);
    ProductsStatus.winterAccumulationsIntervalEnd = 72;
    SaveProductStatus();
    RequestForecastDataUpdate();
}

void TWinterUIFrame::sSlider1Click() {
    Settings.wpcWinterShowLegend = sSlider1->isChecked();
    core::WriteSettingKey(&Settings.wpcWinterShowLegend, false);
    LegendRebuildRequested = true;
    FlushSettingsINI();
}

void TWinterUIFrame::sCheckBox1Click() {
    core::SetSetting(Settings.wpcWinterShowTimestamp, sCheckBox1->isChecked());
}

void TWinterUIFrame::sSpeedButton1Click() {
    core::CallHook(forecast::Hooks.ShowAlphaSelector, kAlphaLayer, QCursor::pos());
}

void TWinterUIFrame::sSpeedButton2Click() {
    core::CallHook(forecast::Hooks.ShowPaletteSelector,
                   ProductsStatus.winterAccumulationsUseSnow ? kSnowPaletteChannel : kIcePaletteChannel,
                   QCursor::pos());
}

void TWinterUIFrame::UpdateMapControlsFromSettings() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    SetCheckBoxSilently(sSlider1, Settings.wpcWinterShowLegend);
    SetCheckBoxSilently(sCheckBox1, Settings.wpcWinterShowTimestamp);
    SetCheckedSilently(sBitBtn1, s.winterAccumulationsOn);
    SetCheckedSilently(sBitBtn2, s.winterAccumulationsUseSnow);
    SetCheckedSilently(sBitBtn3, !s.winterAccumulationsUseSnow);
    sComboBox1->setProperty("tag", 1);
    struct TDone {
        QComboBox *box;
        ~TDone() { box->setProperty("tag", 0); }
    } done{sComboBox1};
    if (const int item = WinterItemOfPercentile(s.winterAccumulationsProbLevel); item >= 0)
        sComboBox1->setCurrentIndex(item);
    if (const int item = WinterItemOfInterval(s.winterAccumulationsIntervalLength); item >= 0)
        sComboBox2->setCurrentIndex(item);
}
