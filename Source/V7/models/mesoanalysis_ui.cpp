#include "models/mesoanalysis_ui.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "models/layer_frame_hooks.h"
#include "platform/ui/silent_setters.h"
#include "render/render.h"

#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TMesoanalysisLayersFrame *MesoanalysisLayersFrame = nullptr;

namespace {

// The palette channel of the mesoanalysis fill and its transparency layer.
constexpr int kPaletteChannel = 19;
constexpr int kAlphaLayer = 8;

const char *const FieldCaptions[22] = {
    "Wind Gust",       "Surface Visibility", "Surface CAPE",    "Surface CINH", "90mb-0 CAPE", "90mb-0 CINH",
    "3-0km SRH",       "500-1000mb SLI",     "Echo Top Height", "850mb Height", "850mb Wind",  "850mb Temp",
    "850mb Rel. Hum.", "850mb Vert. Vel.",   "700mb Height",    "700mb Wind",   "700mb Temp",  "700mb Vert. Vel.",
    "500mb Height",    "500mb Wind",         "500mb ABSV",      "EHI"};

template <class T> T *Named(T *widget, const char *name) {
    widget->setObjectName(name);
    return widget;
}

} // namespace

bool MesoanalysisProductIsHeight(int product) {
    return product == 9 || product == 14 || product == 18;
}

TMesoanalysisLayersFrame::TMesoanalysisLayersFrame(QWidget *parent) : QFrame(parent) {
    setObjectName("MesoanalysisUIFrame");
    MesoanalysisLayersFrame = this;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(8);

    auto *left = new QVBoxLayout;
    left->setSpacing(1);
    sLabelFX1 = Named(new QLabel("Mesoanalysis Data", this), "sLabelFX1");
    QFont title = sLabelFX1->font();
    title.setBold(true);
    sLabelFX1->setFont(title);
    sSlider1 = Named(new QCheckBox("OFF", this), "sSlider1");
    sSpeedButton2 = Named(new QPushButton("Palette", this), "sSpeedButton2");
    sSpeedButton1 = Named(new QPushButton("Alpha", this), "sSpeedButton1");
    sLabelFX2 = Named(new QLabel("Mesoanalysis product", this), "sLabelFX2");
    sCheckBox1 = Named(new QCheckBox("Smoothing", this), "sCheckBox1");
    sCheckBox2 = Named(new QCheckBox("Map Legend", this), "sCheckBox2");
    sCheckBox3 = Named(new QCheckBox("STP", this), "sCheckBox3");
    sCheckBox3->setProperty("tag", 0);
    sCheckBox4 = Named(new QCheckBox("SCP", this), "sCheckBox4");
    sCheckBox4->setProperty("tag", 1);
    auto *head = new QHBoxLayout;
    head->addWidget(sLabelFX1);
    head->addWidget(sSlider1);
    head->addStretch(1);
    auto *pickers = new QHBoxLayout;
    pickers->addWidget(sSpeedButton2);
    pickers->addWidget(sSpeedButton1);
    auto *severe = new QHBoxLayout;
    severe->addWidget(sCheckBox3);
    severe->addWidget(sCheckBox4);
    left->addLayout(head);
    left->addLayout(pickers);
    auto *options = new QHBoxLayout;
    options->addWidget(sCheckBox1);
    options->addWidget(sCheckBox2);
    left->addLayout(options);
    left->addLayout(severe);
    left->addStretch(1);
    row->addLayout(left);

    auto *fields = new QVBoxLayout;
    fields->setSpacing(1);
    fields->addWidget(sLabelFX2);
    auto *grid = new QGridLayout;
    grid->setSpacing(0);
    grid->setHorizontalSpacing(4);
    for (int k = 0; k < 22; ++k) {
        QRadioButton *b = Fields[size_t(k)] = new QRadioButton(FieldCaptions[k], this);
        b->setObjectName(QString("sRadioButton%1").arg(k + 1));
        b->setProperty("tag", k);
        grid->addWidget(b, k % 4, k / 4);
        connect(b, &QRadioButton::clicked, this, [this, k] { FieldClick(k); });
    }
    fields->addLayout(grid);
    fields->addStretch(1);
    row->addLayout(fields, 1);

    connect(sSlider1, &QCheckBox::clicked, this, [this] { SwitchChange(); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { AlphaClick(); });
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { PaletteClick(); });
    connect(sCheckBox1, &QCheckBox::clicked, this, [this] { SmoothingClick(); });
    connect(sCheckBox2, &QCheckBox::clicked, this, [this] { LegendClick(); });
    connect(sCheckBox3, &QCheckBox::clicked, this, [this] { SevereParameterClick(0); });
    connect(sCheckBox4, &QCheckBox::clicked, this, [this] { SevereParameterClick(1); });
}

TMesoanalysisLayersFrame::~TMesoanalysisLayersFrame() {
    if (MesoanalysisLayersFrame == this)
        MesoanalysisLayersFrame = nullptr;
}

bool TMesoanalysisLayersFrame::Loading() const {
    return sSlider1->property("Tag").toInt() == 1;
}

void TMesoanalysisLayersFrame::EnablePickers(int product) {
    const bool own = !MesoanalysisProductIsHeight(product);
    sSpeedButton1->setEnabled(own);
    sSpeedButton2->setEnabled(own);
}

void TMesoanalysisLayersFrame::UpdateMapControlsFromSettings() {
    sSlider1->setProperty("Tag", 1);
    const int product = std::min<int>(ProductsStatus.mesoanalysisProdIdx, 21);
    SetCheckedSilently(Fields[size_t(product)], true);
    EnablePickers(product);
    SetCheckBoxSilently(sSlider1, ProductsStatus.mesoanalysisOn);
    sSlider1->setText(ProductsStatus.mesoanalysisOn ? "ON" : "OFF");
    SetCheckBoxSilently(sCheckBox1, Settings.mesoanalysisFillSmoothing);
    SetCheckBoxSilently(sCheckBox2, Settings.mesoanalysisFillLegend);
    SetCheckBoxSilently(sCheckBox3, ProductsStatus.SevereParameterOn == 1);
    SetCheckBoxSilently(sCheckBox4, ProductsStatus.SevereParameterOn == 2);
    sSlider1->setProperty("Tag", 0);
}

void TMesoanalysisLayersFrame::SmoothingClick() {
    Settings.mesoanalysisFillSmoothing = sCheckBox1->isChecked();
    WriteSettingKey(&Settings.mesoanalysisFillSmoothing);
}

void TMesoanalysisLayersFrame::LegendClick() {
    Settings.mesoanalysisFillLegend = sCheckBox2->isChecked();
    LegendRebuildRequested = true;
    WriteSettingKey(&Settings.mesoanalysisFillLegend);
}

void TMesoanalysisLayersFrame::SevereParameterClick(int tag) {
    QCheckBox *clicked = tag == 0 ? sCheckBox3 : sCheckBox4;
    QCheckBox *other = tag == 0 ? sCheckBox4 : sCheckBox3;
    if (clicked->isChecked())
        SetCheckBoxSilently(other, false);
    ProductsStatus.SevereParameterOn = sCheckBox3->isChecked() ? 1 : sCheckBox4->isChecked() ? 2 : 0;
    SaveProductStatus();
    core::CallHook(core::ProductHooks.RequestSevereParameterUpdate);
    SetCheckBoxSilently(sCheckBox3, ProductsStatus.SevereParameterOn == 1);
    SetCheckBoxSilently(sCheckBox4, ProductsStatus.SevereParameterOn == 2);
}

void TMesoanalysisLayersFrame::FieldClick(int product) {
    const core::TProductHooks &h = core::ProductHooks;
    const bool changed = ProductsStatus.mesoanalysisProdIdx != product;
    if (TRasterProductFrameArray *frames = core::AskHook<TRasterProductFrameArray *>(h.MesoanalysisFrames, nullptr))
        InvalidateRasterProductFrames(changed, *frames, false);
    ProductsStatus.mesoanalysisProdIdx = static_cast<uint8_t>(product);
    core::CallHook(h.RebuildMesoanalysisPalette);
    SaveProductStatus();
    EnablePickers(product);
    core::CallHook(h.RequestMesoanalysisUpdate);
}

void TMesoanalysisLayersFrame::SwitchChange() {
    if (Loading())
        return;
    const bool on = sSlider1->isChecked();
    sSlider1->setText(on ? "ON" : "OFF");
    ProductsStatus.mesoanalysisOn = on;
    LegendRebuildRequested = true;
    core::CallHook(core::ProductHooks.RequestMesoanalysisUpdate);
    SaveProductStatus();
}

void TMesoanalysisLayersFrame::AlphaClick() {
    core::CallHook(models::LayerFrameHooks.ShowAlphaSelector, kAlphaLayer, QCursor::pos());
}

void TMesoanalysisLayersFrame::PaletteClick() {
    core::CallHook(models::LayerFrameHooks.ShowPaletteSelector, kPaletteChannel, QCursor::pos());
}
