#include "models/forecast_ui.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "gis/editors/style_editor.h"
#include "models/forecast_products.h"
#include "platform/ui/silent_setters.h"
#include "render/render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

TForecastLayersFrame *ForecastUIFrame = nullptr;

namespace {

const char *const QPFHint = "WPC Quantitative Precipitation Forecast. To customize, edit \"QPF\" palette and restart "
                            "program.";

QComboBox *List(QWidget *parent, const char *name, std::initializer_list<const char *> items) {
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    for (const char *item : items)
        box->addItem(item);
    return box;
}

template <size_t N> QComboBox *List(QWidget *parent, const char *name, const std::array<const char *, N> &items) {
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    for (const char *item : items)
        box->addItem(item);
    return box;
}

QCheckBox *CheckBox(QWidget *parent, const char *name, const char *caption, bool on = false) {
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setChecked(on);
    return box;
}

QLabel *Label(QWidget *parent, const char *name, const char *caption, const char *hint) {
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setToolTip(hint);
    return label;
}

void SelectSilently(QComboBox *box, int index) {
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

uint8_t IndexByte(const QComboBox *box) {
    return static_cast<uint8_t>(std::max(0, box->currentIndex()));
}

} // namespace

TForecastLayersFrame::TForecastLayersFrame(QWidget *parent) : QFrame(parent) {
    setObjectName("ForecastUIFrame");
    ForecastUIFrame = this;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);

    auto *wpc = new QGroupBox("WPC Precipitation Forecasts", this);
    auto *g = new QGridLayout(wpc);
    g->setContentsMargins(4, 2, 4, 2);
    g->setVerticalSpacing(2);
    sCheckBox1 = CheckBox(wpc, "sCheckBox1", "");
    sCheckBox2 = CheckBox(wpc, "sCheckBox2", "");
    sCheckBox3 = CheckBox(wpc, "sCheckBox3", "");
    sLabelFX5 = Label(wpc, "sLabelFX5", "QPF", QPFHint);
    sLabelFX6 = Label(wpc, "sLabelFX6", "ERO", "WPC Excessive Rainfall Outlook (Day 1, 2, and 3)");
    sLabelFX2 = Label(wpc, "sLabelFX2", "Winter", QPFHint);
    QPFTimes = List(wpc, "QPFTimes", WPCQPFCaptions);
    QPFTimes->setToolTip(QPFHint);
    EROTimes = List(wpc, "EROTimes", {"Day 1", "Day 2", "Day 3", "Day 4", "Day 5"});
    EROTimes->setToolTip("WPC Excessive Rainfall Outlook");
    WWDayIdx = List(wpc, "WWDayIdx", {"Day 1", "Day 2", "Day 3"});
    sComboBox4 = List(wpc, "sComboBox4", WPCWinterOutlookCaptions);
    for (QComboBox *list : {EROTimes, WWDayIdx})
        list->setMinimumWidth(72);
    sCheckBox4 = CheckBox(wpc, "sCheckBox4", "Filled", true);
    sSpeedButton4 = new QPushButton("ERO Styles", wpc);
    sSpeedButton4->setObjectName("sSpeedButton4");
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    for (int tag = 0; tag < 4; ++tag) {
        QAction *item = PopupMenu1->addAction(ERORiskCodes[size_t(tag)]);
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, tag] { H1Click(tag); });
    }
    g->addWidget(sCheckBox1, 0, 0);
    g->addWidget(sLabelFX5, 0, 1);
    g->addWidget(QPFTimes, 0, 2, 1, 2);
    g->addWidget(sCheckBox2, 1, 0);
    g->addWidget(sLabelFX6, 1, 1);
    g->addWidget(EROTimes, 1, 2);
    g->addWidget(sSpeedButton4, 1, 3);
    g->addWidget(sCheckBox3, 2, 0);
    g->addWidget(sLabelFX2, 2, 1);
    g->addWidget(WWDayIdx, 2, 2);
    g->addWidget(sComboBox4, 2, 3);
    g->addWidget(sCheckBox4, 3, 2);
    row->addWidget(wpc);

    auto *cpc = new QGroupBox("CPC U.S. Temp/Precip Outlooks", this);
    cpc->setToolTip("To customize colors, adjust \"CPCPrecipOutlook\" and \"CPCTempOutlooks\" palettes and restart "
                    "program.");
    auto *c = new QGridLayout(cpc);
    c->setContentsMargins(4, 2, 4, 2);
    c->setVerticalSpacing(2);
    sSlider3 = CheckBox(cpc, "sSlider3", "OFF");
    sComboBox1 = List(cpc, "sComboBox1", {"Precipitation", "Temperature"});
    sComboBox2 = List(cpc, "sComboBox2", {"6-10 Day", "8-14 Day", "Monthly"});
    sComboBox1->setMinimumWidth(110);
    sComboBox2->setMinimumWidth(90);
    sCheckBox5 = CheckBox(cpc, "sCheckBox5", "Filled", true);
    sCheckBox6 = CheckBox(cpc, "sCheckBox6", "Legend", true);
    sLabel1 = new QLabel(QString::fromStdString(CPCOutlookLabelText()), cpc);
    sLabel1->setObjectName("sLabel1");
    c->addWidget(sSlider3, 0, 0);
    c->addWidget(sComboBox1, 0, 1);
    c->addWidget(sComboBox2, 0, 2);
    c->addWidget(sCheckBox5, 1, 1);
    c->addWidget(sCheckBox6, 1, 2);
    c->addWidget(sLabel1, 2, 0, 1, 3);
    row->addWidget(cpc);
    row->addStretch(1);

    for (QCheckBox *box : {sCheckBox1, sCheckBox2, sCheckBox3})
        connect(box, &QCheckBox::clicked, this, [this] { sCheckBox1Click(); });
    for (QLabel *label : {sLabelFX5, sLabelFX6, sLabelFX2})
        label->installEventFilter(this);
    for (QComboBox *list : {QPFTimes, EROTimes, WWDayIdx, sComboBox4})
        connect(list, &QComboBox::currentIndexChanged, this, [this, list] { EROTimesChange(list); });
    connect(sCheckBox4, &QCheckBox::clicked, this, [this] { sCheckBox4Click(); });
    connect(sSpeedButton4, &QPushButton::clicked, this, [this] { sSpeedButton4Click(); });
    connect(sSlider3, &QCheckBox::clicked, this, [this] { sSlider3SliderChange(); });
    for (QComboBox *list : {sComboBox1, sComboBox2})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { sSlider3SliderChange(); });
    connect(sCheckBox5, &QCheckBox::clicked, this, [this] { sCheckBox5Click(); });
    connect(sCheckBox6, &QCheckBox::clicked, this, [this] { sCheckBox6Click(); });
    forecast::Hooks.ShowLoadedOutlook = [](const std::string &text) {
        if (ForecastUIFrame)
            ForecastUIFrame->sLabel1->setText(QString::fromStdString("Loaded Outlook: " + text));
    };
}

TForecastLayersFrame::~TForecastLayersFrame() {
    if (ForecastUIFrame == this) {
        ForecastUIFrame = nullptr;
        forecast::Hooks.ShowLoadedOutlook = nullptr;
    }
}

bool TForecastLayersFrame::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        // A click on a layer's caption toggles its box, which then runs its handler.
        if (watched == sLabelFX5)
            sCheckBox1->click();
        else if (watched == sLabelFX6)
            sCheckBox2->click();
        else if (watched == sLabelFX2)
            sCheckBox3->click();
    }
    return QFrame::eventFilter(watched, event);
}

void TForecastLayersFrame::sCheckBox1Click() {
    ProductsStatus.wpcQPFOn = sCheckBox1->isChecked();
    ProductsStatus.wpcEROOn = sCheckBox2->isChecked();
    ProductsStatus.wpcWWOn = sCheckBox3->isChecked();
    RequestForecastDataUpdate();
    SaveProductStatus();
}

void TForecastLayersFrame::EROTimesChange(QObject *sender) {
    ProductsStatus.wpcEROIdx = IndexByte(EROTimes);
    ProductsStatus.wpcQPFIdx = IndexByte(QPFTimes);
    ProductsStatus.wpcWWDayIdx = IndexByte(WWDayIdx);
    ProductsStatus.wpcWWIdx = IndexByte(sComboBox4);
    if (sender)
        RequestForecastDataUpdate();
    SaveProductStatus();
}

void TForecastLayersFrame::sCheckBox4Click() {
    core::SetSetting(Settings.wpcFilled, sCheckBox4->isChecked());
    ClearWPCProductObjects();
}

void TForecastLayersFrame::sSpeedButton4Click() {
    PopupMenu1->popup(QCursor::pos());
}

void TForecastLayersFrame::H1Click(int tag) {
    if (tag < 0 || tag > 3)
        return;
    const std::string code = ERORiskCodes[size_t(tag)];
    EditVectorObjectStyle(&EROStyleSettings[size_t(tag)], "EROSettings" + code, VectorShapeOutlinedPolygon,
                          "ERO" + code, "ERO" + code);
}

void TForecastLayersFrame::sSlider3SliderChange() {
    if (updating)
        return;
    ProductsStatus.CPCOn = sSlider3->isChecked();
    sSlider3->setText(sSlider3->isChecked() ? "ON" : "OFF");
    ProductsStatus.cpcIndex = std::max(0, sComboBox1->currentIndex()) + 2 * std::max(0, sComboBox2->currentIndex());
    WriteGenericProductStatus(0);
    UpdateGenericProduct(0, false);
}

void TForecastLayersFrame::sCheckBox5Click() {
    if (updating)
        return;
    core::SetSetting(Settings.cpcFilled, sCheckBox5->isChecked());
    UpdateGenericProduct(0, false);
}

void TForecastLayersFrame::sCheckBox6Click() {
    if (updating)
        return;
    core::SetSetting(Settings.cpcLegend, sCheckBox6->isChecked());
    LegendRebuildRequested = true;
}

void TForecastLayersFrame::UpdateMapControlsFromSettings() {
    updating = true;
    struct TDone {
        bool &flag;
        ~TDone() { flag = false; }
    } done{updating};
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    SetCheckBoxSilently(sSlider3, s.CPCOn);
    sSlider3->setText(s.CPCOn ? "ON" : "OFF");
    SetCheckBoxSilently(sCheckBox1, s.wpcQPFOn);
    SetCheckBoxSilently(sCheckBox2, s.wpcEROOn);
    SetCheckBoxSilently(sCheckBox3, s.wpcWWOn);
    SetCheckBoxSilently(sCheckBox4, Settings.wpcFilled);
    SetCheckBoxSilently(sCheckBox5, Settings.cpcFilled);
    SetCheckBoxSilently(sCheckBox6, Settings.cpcLegend);
    SelectSilently(WWDayIdx, s.wpcWWDayIdx);
    SelectSilently(EROTimes, s.wpcEROIdx);
    SelectSilently(QPFTimes, s.wpcQPFIdx);
    SelectSilently(sComboBox4, s.wpcWWIdx);
    SelectSilently(sComboBox2, s.cpcIndex / 2);
    SelectSilently(sComboBox1, s.cpcIndex % 2);
    EROTimesChange(nullptr);
}
