// Layer controls <-> ProductsStatus.
#include "shell/layer_controls.h"

#include "core/basic_products.h"
#include "render/render.h"
#include "shell/map.h"
#include "shell/timeline_bar.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <cmath>

bool UpdatingLayerControls = false;

namespace shell {

TProductCalls ProductCalls;

void CallSaveProductStatus() {
    ProductCalls.SaveProductStatus ? ProductCalls.SaveProductStatus() : ::SaveProductStatus();
}
void CallStartProductLoaders() {
    ProductCalls.StartProductLoaders ? ProductCalls.StartProductLoaders() : ::StartProductLoaders();
}
void CallForceRefreshAllProducts() {
    ProductCalls.ForceRefreshAllProducts ? ProductCalls.ForceRefreshAllProducts() : ::ForceRefreshAllProducts();
}
void CallRenderFrame() {
    ProductCalls.RenderFrame ? ProductCalls.RenderFrame() : ::RenderFrame();
}

} // namespace shell

namespace {

// Radio button numbers of satellite indices 0 to 7.
constexpr std::array<int, 8> kSatelliteButtons = {10, 13, 8, 7, 6, 9, 12, 11};

struct TCheckBinding {
    const char *name;
    TShared<bool> TZRK4TimelineProductsStatus::*field;
};
// In the order the controls are set.
const TCheckBinding kChecks[] = {
    {"sCheckBox28", &TZRK4TimelineProductsStatus::SVRWatchesOn},
    {"sCheckBox9", &TZRK4TimelineProductsStatus::TOROn},
    {"sCheckBox10", &TZRK4TimelineProductsStatus::SVROn},
    {"sCheckBox11", &TZRK4TimelineProductsStatus::FFOn},
    {"sCheckBox2", &TZRK4TimelineProductsStatus::SWSOn},
    {"sCheckBox3", &TZRK4TimelineProductsStatus::EWWOn},
    {"sCheckBox5", &TZRK4TimelineProductsStatus::SMOn},
    {"sCheckBox1", &TZRK4TimelineProductsStatus::SQOn},
    {"sCheckBox15", &TZRK4TimelineProductsStatus::saFrontsOn},
    {"sCheckBox8", &TZRK4TimelineProductsStatus::saCentersOn},
    {"sCheckBox16", &TZRK4TimelineProductsStatus::saMSLPOn},
    {"sCheckBox17", &TZRK4TimelineProductsStatus::saWindVectorsOn},
    {"sCheckBox18", &TZRK4TimelineProductsStatus::saFillOn},
};

QWidget *Frame(const char *name) {
    return FrmMap ? FrmMap->findChild<QWidget *>(name) : nullptr;
}

QObject *Control(QWidget *frame, const QString &name) {
    return frame ? frame->findChild<QObject *>(name) : nullptr;
}

QString Radio(int number) {
    return "sRadioButton" + QString::number(number);
}

// A check box, radio button, down-state button or switch slider is "on".
bool IsOn(QObject *control) {
    if (auto *b = qobject_cast<QAbstractButton *>(control))
        return b->isChecked();
    if (auto *s = qobject_cast<QAbstractSlider *>(control))
        return s->value() != 0;
    return false;
}

void SetOn(QObject *control, bool on, bool silently = false) {
    const QSignalBlocker blocker(silently ? control : nullptr);
    if (auto *b = qobject_cast<QAbstractButton *>(control))
        b->setChecked(on);
    else if (auto *s = qobject_cast<QAbstractSlider *>(control))
        s->setValue(on ? s->maximum() : s->minimum());
}

// The main window's loop-length spin, on the timeline bar.
QDoubleSpinBox *LoopLengthEdit() {
    TTimelineBar *bar = shell::TimelineBar();
    return bar ? bar->sDecimalSpinEdit4 : nullptr;
}

} // namespace

void UpdateLayerControlsFromProductStatus() {
    QWidget *basic = Frame("BasicLayersFrame");
    if (!basic)
        return;
    TZRK4TimelineProductsStatus &s = ProductsStatus;
    UpdatingLayerControls = true;
    if (QWidget *surface = Frame("SurfaceUIFrame")) {
        SetOn(Control(surface, "sSlider3"), s.METAROn);
        SetOn(Control(surface, Radio(s.metarIndex + 10)), true);
    }
    const int nr = !s.nationalRadarOn ? 1 : s.nrIndex == 0 ? 2 : s.nrIndex == 1 ? 3 : 4;
    SetOn(Control(basic, Radio(nr)), true);
    QObject *ptype = Control(basic, "mapMode0");
    SetOn(ptype, s.nationalRadarPTyped);
    if (ptype)
        ptype->setProperty("grayed", !s.nationalRadarPTyped);
    if (auto *b = qobject_cast<QAbstractButton *>(Control(FrmMap, "sSpeedButton16")))
        b->setText(s.nationalRadarPTyped ? "Precip-typing control..." : "Color palette...");
    const int sat =
        s.satelliteOn && s.satelliteIndex < kSatelliteButtons.size() ? kSatelliteButtons[s.satelliteIndex] : 5;
    SetOn(Control(basic, Radio(s.satelliteOn ? sat : 5)), true, true);
    SetOn(Control(basic, "sSpeedButton2"), s.lightningOn);
    for (const TCheckBinding &c : kChecks)
        SetOn(Control(basic, c.name), (s.*c.field).load());
    if (auto *combo = qobject_cast<QComboBox *>(Control(basic, "sComboBox1")))
        combo->setCurrentIndex(s.saFillIdx);
    if (QDoubleSpinBox *loop = LoopLengthEdit())
        loop->setValue(s.loopLength);
    UpdatingLayerControls = false;
}

void ReadProductStatusFromLayerControls() {
    if (UpdatingLayerControls)
        return;
    TZRK4TimelineProductsStatus &s = ProductsStatus;
    const bool wasMETAROn = s.METAROn;
    const float oldLoopLength = s.loopLength;
    const uint8_t oldMetarIndex = s.metarIndex;
    if (QWidget *surface = Frame("SurfaceUIFrame")) {
        s.METAROn = IsOn(Control(surface, "sSlider3"));
        uint8_t index = 0;
        for (int n = 10; n <= 18; ++n)
            if (IsOn(Control(surface, Radio(n)))) {
                index = static_cast<uint8_t>(n - 10);
                break;
            }
        s.metarIndex = index;
    }
    if (QWidget *basic = Frame("BasicLayersFrame")) {
        const bool nr2 = IsOn(Control(basic, Radio(2))), nr3 = IsOn(Control(basic, Radio(3)));
        s.nationalRadarOn = nr2 || nr3 || IsOn(Control(basic, Radio(4)));
        s.nrIndex = nr2 ? 0 : nr3 ? 1 : 2;
        s.nationalRadarPTyped = IsOn(Control(basic, "mapMode0"));
        s.satelliteOn = !IsOn(Control(basic, Radio(5)));
        if (s.satelliteOn)
            for (size_t i = 0; i < kSatelliteButtons.size(); ++i)
                if (IsOn(Control(basic, Radio(kSatelliteButtons[i])))) {
                    s.satelliteIndex = static_cast<uint8_t>(i);
                    break;
                }
        s.lightningOn = IsOn(Control(basic, "sSpeedButton2"));
        for (const TCheckBinding &c : kChecks) {
            if (c.field == &TZRK4TimelineProductsStatus::saWindVectorsOn && s.modelProProdIndices[1] >= 0 &&
                IsOn(Control(basic, c.name)))
                VectorFieldRebuildRequested = true;
            s.*c.field = IsOn(Control(basic, c.name));
        }
        if (auto *combo = qobject_cast<QComboBox *>(Control(basic, "sComboBox1")))
            s.saFillIdx = static_cast<uint8_t>(std::max(combo->currentIndex(), 0));
    }
    if (QDoubleSpinBox *loop = LoopLengthEdit())
        s.loopLength = static_cast<float>(std::max(std::min(loop->value(), 6.0), 0.5));
    shell::CallSaveProductStatus();
    shell::CallStartProductLoaders();
    int request = 0;
    if (s.metarIndex != oldMetarIndex)
        request = 1;
    if (s.loopLength != oldLoopLength)
        request = 2;
    if (!wasMETAROn && s.METAROn)
        request = 1;
    if (request != 0)
        core::CallHook(core::ProductHooks.SetMETARReloadRequest, request);
}

void RefreshHeaderTabs() {
    if (FrmMap)
        core::CallHook(shell::ProductCalls.UpdateHeaderTabUI);
    core::CallHook(shell::ProductCalls.RefreshExtendedSatelliteWindow);
}
