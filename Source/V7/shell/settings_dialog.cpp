// The settings dialog's frame: the page builder, FormShow, Apply/OK/Cancel, the handlers that write
// through or act at once, the restores and the viewpoint and cache tools.
#include "shell/settings_dialog.h"

#include "core/basic_products.h"
#include "core/cache_prune.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "radar/nexrad_engine.h"
#include "render/atmosphere.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_map_icons.h"
#include "render/render_timeline.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/map_interaction.h"
#include "shell/map_viewpoints.h"
#include "shell/settings_dialog_build.h"
#include "shell/text_appearance.h"
#include "shell/viewpoint_panels.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <glm/vec2.hpp>

#include <memory>
#include <set>

bool SettingsDialogLoading = false;
bool CityLabelsChanged = false;
TFrmSettings *FrmSettings = nullptr;

namespace shell {
TSettingsDialogHooks SettingsDialogHooks;
}

namespace {

// Holds a flag up for a scope, and puts it back also when filling raises.
template <class T> struct TFlagScope {
    T &flag;
    T saved;
    TFlagScope(T &f, T value) : flag(f), saved(f) { flag = value; }
    ~TFlagScope() { flag = saved; }
};

void MarkMapActive() {
    LastInteractionTick = FrameTick.load();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Page builder

TSettingsPageBuilder::TSettingsPageBuilder(TFrmSettings &d, const QString &title) : dialog(d), page(new QWidget) {
    page->setObjectName(title);
    columns_ = new QHBoxLayout(page);
    d.Tabs->addTab(page, title);
    NextColumn();
}

void TSettingsPageBuilder::NextColumn() {
    column_ = new QFormLayout;
    column_->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    columns_->addLayout(column_, 1);
}

QGroupBox *TSettingsPageBuilder::Group(const char *name, const QString &title, bool checkable) {
    auto *g = new QGroupBox(title, page);
    g->setObjectName(name);
    g->setCheckable(checkable);
    column_->addRow(g);
    outer_ = column_;
    column_ = new QFormLayout(g);
    column_->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    return g;
}

void TSettingsPageBuilder::EndGroup() {
    if (outer_)
        column_ = outer_;
    outer_ = nullptr;
}

QWidget *TSettingsPageBuilder::Add(QWidget *w, const QString &label) {
    if (label.isEmpty())
        column_->addRow(w);
    else
        column_->addRow(label, w);
    return w;
}

QCheckBox *TSettingsPageBuilder::Check(const char *name, const QString &caption) {
    auto *c = new QCheckBox(caption, page);
    c->setObjectName(name);
    Add(c);
    return c;
}

QSpinBox *TSettingsPageBuilder::Spin(const char *name, const QString &label, int min, int max, int step) {
    auto *s = new QSpinBox(page);
    s->setObjectName(name);
    s->setRange(min, max);
    s->setSingleStep(step);
    Add(s, label);
    return s;
}

QDoubleSpinBox *TSettingsPageBuilder::DSpin(const char *name, const QString &label, double min, double max, double step,
                                            int decimals) {
    auto *s = new QDoubleSpinBox(page);
    s->setObjectName(name);
    s->setDecimals(decimals);
    s->setRange(min, max);
    s->setSingleStep(step);
    Add(s, label);
    return s;
}

QSlider *TSettingsPageBuilder::Slider(const char *name, const QString &label, int min, int max) {
    auto *s = new QSlider(Qt::Horizontal, page);
    s->setObjectName(name);
    s->setRange(min, max);
    s->setMinimumWidth(160);
    Add(s, label);
    return s;
}

QLineEdit *TSettingsPageBuilder::Edit(const char *name, const QString &label, int maxLength) {
    auto *e = new QLineEdit(page);
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    e->setMinimumWidth(maxLength > 40 ? 260 : 90);
    Add(e, label);
    return e;
}

QComboBox *TSettingsPageBuilder::Combo(const char *name, const QString &label, const QStringList &items) {
    auto *c = new QComboBox(page);
    c->setObjectName(name);
    c->addItems(items);
    Add(c, label);
    return c;
}

TColorPicker *TSettingsPageBuilder::Color(const char *name, const QString &label) {
    auto *c = new TColorPicker(page);
    c->setObjectName(name);
    Add(c, label);
    return c;
}

QPushButton *TSettingsPageBuilder::Button(const char *name, const QString &caption, std::function<void()> click) {
    auto *b = new QPushButton(caption, page);
    b->setObjectName(name);
    if (click)
        QObject::connect(b, &QPushButton::clicked, page, [click = std::move(click)] { click(); });
    Add(b);
    return b;
}

QButtonGroup *TSettingsPageBuilder::Radios(const char *name, const QString &label,
                                           std::initializer_list<std::pair<QString, int>> items) {
    auto *group = new QButtonGroup(page);
    group->setObjectName(name);
    auto *row = new QWidget(page);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto &[caption, id] : items) {
        auto *r = new QRadioButton(caption, row);
        r->setObjectName(QString(name) + QString::number(id));
        group->addButton(r, id);
        layout->addWidget(r);
    }
    layout->addStretch();
    Add(row, label);
    return group;
}

void TSettingsPageBuilder::Bind(std::function<void()> fill, std::function<void()> store, TStoreBy by) {
    dialog.fills_.push_back(std::move(fill));
    if (by == TStoreBy::Apply)
        dialog.applyStores_.push_back(std::move(store));
    else if (by == TStoreBy::Lighting)
        dialog.lightingStores_.push_back(std::move(store));
}

void TSettingsPageBuilder::TextField(QLineEdit *edit, core::TSharedText &field, TStoreBy by) {
    Bind([edit, &field] { edit->setText(QString::fromStdString(field.load())); },
         [edit, &field] { field = edit->text().toStdString(); }, by);
}

void TSettingsPageBuilder::PointField(QSpinBox *x, QSpinBox *y, TSharedPoint &field) {
    IntField(x, field.X);
    IntField(y, field.Y);
}

namespace {
template <class W, class Signal> void Notify(W *w, Signal signal, std::function<void()> f) {
    QObject::connect(w, signal, w, [f = std::move(f)] { f(); });
}
} // namespace

void OnChange(QAbstractButton *w, std::function<void()> f) {
    Notify(w, &QAbstractButton::toggled, std::move(f));
}
void OnChange(QGroupBox *w, std::function<void()> f) {
    Notify(w, &QGroupBox::toggled, std::move(f));
}
void OnChange(QSpinBox *w, std::function<void()> f) {
    Notify(w, &QSpinBox::valueChanged, std::move(f));
}
void OnChange(QDoubleSpinBox *w, std::function<void()> f) {
    Notify(w, &QDoubleSpinBox::valueChanged, std::move(f));
}
void OnChange(QSlider *w, std::function<void()> f) {
    Notify(w, &QSlider::valueChanged, std::move(f));
}
void OnChange(QLineEdit *w, std::function<void()> f) {
    Notify(w, &QLineEdit::textChanged, std::move(f));
}
void OnChange(QComboBox *w, std::function<void()> f) {
    Notify(w, &QComboBox::currentIndexChanged, std::move(f));
}
void OnChange(QButtonGroup *w, std::function<void()> f) {
    QObject::connect(w, &QButtonGroup::idToggled, w, [f = std::move(f)](int, bool on) {
        if (on)
            f();
    });
}

// ---------------------------------------------------------------------------------------------
// The dialog

TFrmSettings::TFrmSettings(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName("FrmSettings");
    setWindowTitle("VIZ4 Configuration");
    auto *outer = new QVBoxLayout(this);
    Tabs = new QTabWidget(this);
    Tabs->setObjectName("Tabs");
    outer->addWidget(Tabs);
    BuildGeneralTabs();
    BuildViewTabs();
    BuildLightingTabs();
    BuildDataTabs();

    auto *buttons = new QHBoxLayout;
    auto add = [&](const char *name, const QString &caption, void (TFrmSettings::*click)()) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, click] { (this->*click)(); });
        buttons->addWidget(b);
    };
    add("RestoreLayerDefaults", "Restore default layer/map settings", &TFrmSettings::RestoreLayerDefaultsClick);
    add("RestoreConfigurationDefaults", "Restore default configuration",
        &TFrmSettings::RestoreConfigurationDefaultsClick);
    buttons->addStretch();
    add("OK", "OK", &TFrmSettings::OKClick);
    add("Cancel", "Cancel", &TFrmSettings::CancelClick);
    add("Apply", "Apply", &TFrmSettings::ApplyClick);
    outer->addLayout(buttons);
    FormCreate();
}

TFrmSettings::~TFrmSettings() {
    if (FrmSettings == this)
        FrmSettings = nullptr;
}

void TFrmSettings::FormCreate() {
    Tabs->setCurrentIndex(0);
    const bool dxgi13 = static_cast<bool>(DXGISwapChain2);
    GraphicsWarning->setText(GraphicsWarning->text() + " DXGI 1.3 supported: " + (dxgi13 ? "Yes." : "No."));
}

void TFrmSettings::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Coming back from the task bar is no new showing: the controls keep what the user typed.
    if (!event->spontaneous())
        FormShow();
}

void TFrmSettings::FormShow() {
    setWindowTitle("VIZ4 Configuration");
    TFlagScope loading(SettingsDialogLoading, true);
    TFlagScope tag(AtmosphereIntensityTag, 1);
    CityLabelsChanged = false;
    try {
        for (const auto &fill : fills_)
            fill();
    } catch (...) {
        // A control that cannot be filled keeps what it showed; the guards still come down.
    }
}

void TFrmSettings::ApplyClick() {
    // 1. The configuration, whole.
    for (const auto &store : applyStores_)
        store();
    for (const auto &store : lightingStores_)
        store();
    WriteConfigurationSettingsINI();

    // 2., 3. The Settings keys Apply owns (their fields were stored with the controls above).
    if (core::TrimBlanks(Settings.nexradL2CustomDataSource.load()).empty() && Settings.nexradL2DataSource == 4)
        Settings.nexradL2DataSource = 1;
    for (const void *field : {static_cast<const void *>(&Settings.nexradL2DataSource),
                              static_cast<const void *>(&Settings.nexradL2CustomDataSource),
                              static_cast<const void *>(&Settings.modelDataSource),
                              static_cast<const void *>(&Settings.generalProbeModeCrosshair),
                              static_cast<const void *>(&Settings.generalDisableAnimatedPalettes),
                              static_cast<const void *>(&Settings.nexradLevel2VolumeCountMemory),
                              static_cast<const void *>(&Settings.nexradLevel2MaxVolumeDownloadCount),
                              static_cast<const void *>(&Settings.nexradLevel3MaxFrameCount),
                              static_cast<const void *>(&Settings.mrmsFrames)})
        core::WriteSettingKey(field, false);
    FlushSettingsINI();

    // 4., 5. The overlay image and the logo.
    core::CallHook(shell::SettingsDialogHooks.ReloadOverlayImages);
    // 6. The output size on the main window.
    core::CallHook(shell::SettingsDialogHooks.UpdateWindowSizeButtonDims);
    // 7. The skin's contrast.
    if (FrmMap)
        FrmMap->ApplyContrastSetting();
    // 8. One relayout for all city-label changes.
    if (CityLabelsChanged) {
        CityLabelsChanged = false;
        core::CallHook(shell::SettingsDialogHooks.RequestCityLabelRelayout);
    }
    // 9. The Level II addresses.
    ApplyNEXRADLevel2SourceURL();
}

void TFrmSettings::OKClick() {
    ApplyClick();
    close();
}

void TFrmSettings::CancelClick() {
    close();
}

void TFrmSettings::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        CancelClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFrmSettings::LightingChanged() {
    if (SettingsDialogLoading || HDRGlobeLightingTag != 0)
        return;
    for (const auto &store : lightingStores_)
        store();
    Configuration.bgAutoScaleSpecular = true;
    MarkMapActive();
}

void TFrmSettings::ShowLightPoint(float x, float y) {
    TFlagScope hold(HDRGlobeLightingTag, 1);
    Find<QDoubleSpinBox>("bgLightPointX")->setValue(x);
    Find<QDoubleSpinBox>("bgLightPointY")->setValue(y);
}

void TFrmSettings::LoopSpeedChanged() {
    if (SettingsDialogLoading || AtmosphereIntensityTag != 0)
        return;
    TZRK4Settings &s = Settings;
    const std::pair<const char *, TShared<int32_t> *> loop[] = {
        {"generalLoopSpeedLevel2FrameTime", &s.generalLoopSpeedLevel2FrameTime},
        {"generalLoopSpeedLevel3FrameTime", &s.generalLoopSpeedLevel3FrameTime},
        {"generalLoopSpeedFrameTime", &s.generalLoopSpeedFrameTime},
        {"generalLoopSpeedMaxLoopTime", &s.generalLoopSpeedMaxLoopTime},
        {"generalLoopSpeedMinLoopTime", &s.generalLoopSpeedMinLoopTime},
        {"generalLoopSpeedEndDelay", &s.generalLoopSpeedEndDelay},
        {"mrmsFrameTime", &s.mrmsFrameTime}};
    for (const auto &[name, field] : loop)
        *field = Find<QSpinBox>(name)->value();
    // A record never built is rebuilt at the next frame: the loop starts again at the new speeds.
    MainTimelineLoop.Write(TTimelineLoopValues{});
    for (const auto &[name, field] : loop)
        core::WriteSettingKey(field, false);
    FlushSettingsINI();
}

void TFrmSettings::Level2CountChanged() {
    if (SettingsDialogLoading || AtmosphereIntensityTag != 0)
        return;
    if (!ProductsStatus.nexradOn)
        return; // kept until Apply
    {
        TFlagScope hold(SettingsDialogLoading, true);
        Find<QSpinBox>("nexradLevel2MaxVolumeDownloadCount")->setValue(Settings.nexradLevel2MaxVolumeDownloadCount);
        Find<QSpinBox>("nexradLevel2VolumeCountMemory")->setValue(Settings.nexradLevel2VolumeCountMemory);
    }
    shell::AskOrInform("NEXRAD Level 2 system must be deactivated to change these settings");
}

void TFrmSettings::AtmosphereSlidersChanged() {
    if (SettingsDialogLoading || AtmosphereIntensityTag != 0)
        return;
    Settings.atmosphereSunIntensity = static_cast<float>(Find<QSlider>("atmosphereSunIntensity")->value());
    Settings.atmosphereHeight = static_cast<float>(Find<QSlider>("atmosphereHeight")->value());
    Settings.atmosphereInnerLimiting = static_cast<uint8_t>(Find<QSlider>("atmosphereInnerLimiting")->value());
    core::CallHook(shell::SettingsDialogHooks.RebuildAtmosphere);
    core::WriteSettingKey(&Settings.atmosphereSunIntensity, false);
    core::WriteSettingKey(&Settings.atmosphereHeight, false);
    core::WriteSettingKey(&Settings.atmosphereInnerLimiting, false);
}

void TFrmSettings::ChooseOnMapClick() {
    if (!PickingLightPoint && Configuration.bgLightCenterZoomForce &&
        !(CurrentCameraPoint.ZPos < Configuration.bgLightCenterZoomForceLevel.load())) {
        ChooseOnMapButton->setChecked(false);
        shell::AskOrInform("Mouse-based light placement on map not currently possible since the center lock is "
                           "activated and the zoom threshold met. Either deactivate the center lock or zoom in to "
                           "manually position non-centered light.");
        return;
    }
    PickingLightPoint = !PickingLightPoint;
    ChooseOnMapButton->setChecked(PickingLightPoint);
}

void TFrmSettings::RestoreLightingDefaultsClick() {
    TZRK4ConfigurationSettings &c = Configuration;
    // The lighting values take their defaults from the key table, as a fresh file would give them.
    const std::set<const void *> lighting = {&c.bgLightCenterZoomForceLevel,
                                             &c.bgLightPointX,
                                             &c.bgLightPointY,
                                             &c.bgBrightness,
                                             &c.bgContrast,
                                             &c.bgSaturation,
                                             &c.bgWELDBrightness,
                                             &c.bgWELDContrast,
                                             &c.bgWELDSaturation,
                                             &c.bgNAIPBrightness,
                                             &c.bgNAIPContrast,
                                             &c.bgNAIPSaturation,
                                             &c.bgDiffuseExp,
                                             &c.bgDiffuseIntensity,
                                             &c.bgSpecularExp,
                                             &c.bgSpecularIntensity,
                                             &c.bgSpecularRadius,
                                             &c.bgHDRDivisor};
    const TMemIniFile empty("");
    for (const core::TConfigurationKey &key : core::ConfigurationKeys())
        if (lighting.count(key.field(c)))
            core::ReadIniKey(empty, key, c);
    c.bgHDRGlobeLighting = true;
    c.bgAutoScaleSpecular = true;
    c.bgLightCenterZoomForce = true;
    c.bgLightCenter = false;
    MarkMapActive();
    WriteConfigurationSettingsINI();
    FormShow();
}

void TFrmSettings::SetCurrentViewAsDefaultClick() {
    const TCameraFloatPoint cam = CurrentCameraPoint;
    glm::vec2 lonLat{};
    CameraRotToLonLat(lonLat, cam.XRot, cam.YRot);
    TSharedCameraPoint &d = Configuration.defaultCameraPt;
    d.X = lonLat.x;
    d.Y = lonLat.y;
    d.Z = cam.Z;
    d.XRot = cam.XRot;
    d.YRot = cam.YRot;
    d.ZPos = cam.ZPos;
    d.Tilt = cam.Tilt;
    d.Swivel = cam.Swivel;
    d.LookAtYZ = cam.LookAtYZ;
    d.LookAtX = cam.LookAtX;
    WriteConfigurationSettingsINI();
}

void TFrmSettings::RestoreLayerDefaultsClick() {
    if (!shell::AskYesNo("VIZ4", "Are you sure? This will reset to default layer/map settings."))
        return;
    if (SettingsINI) {
        SettingsINI->Clear();
        FlushSettingsINI();
    }
    ReadSettingsINI();
    if (Settings.atmosphereOn)
        core::CallHook(shell::SettingsDialogHooks.RebuildAtmosphere);
    FormShow();
    ApplyClick();
}

void TFrmSettings::RestoreConfigurationDefaultsClick() {
    if (!shell::AskYesNo("VIZ4", "Are you sure? This will reset to default configuration settings."))
        return;
    if (!ConfigurationINI)
        ReadConfigurationSettingsINI();
    if (ConfigurationINI) {
        // The whole record starts again from zero, so the fields that no key holds (the default
        // view's Z, swivel and look-at offsets) lose their old values too; every keyed field takes
        // its default from the emptied file. The fresh record is built aside and then copied field by
        // field, so the renderer and the loaders never see a field at zero in between.
        ConfigurationINI->Clear();
        const auto fresh = std::make_unique<TZRK4ConfigurationSettings>();
        core::ReadConfigurationFrom(*ConfigurationINI, *fresh);
        // The data hosts are not settings of this dialog: the addresses the user gave the servers
        // stay, or every layer would turn to the placeholder hosts.
        fresh->serviceHosts = Configuration.serviceHosts;
        Configuration = *fresh;
    }
    WriteConfigurationSettingsINI();
    FormShow();
    ApplyClick();
}

void TFrmSettings::ExportViewpointsClick() {
    const QString title = "Save Viewpoints to file...";
    const QString name = shell::SettingsDialogHooks.SaveFileName
                             ? shell::SettingsDialogHooks.SaveFileName(title, "viewpoints.dat", ".dat (*.dat)")
                             : QFileDialog::getSaveFileName(this, title, "viewpoints.dat", ".dat (*.dat)");
    if (name.isEmpty())
        return;
    try {
        SaveViewpoints(name.toStdString(), -1);
    } catch (const std::exception &e) {
        shell::AskOrInform(QString::fromStdString(e.what()));
    }
}

void TFrmSettings::ImportViewpointsClick(bool replace) {
    const QString title = "Load Viewpoints from file...";
    const QString filter = "Viewpoints (*.v3 *.dat)";
    const QString name = shell::SettingsDialogHooks.OpenFileName
                             ? shell::SettingsDialogHooks.OpenFileName(title, filter)
                             : QFileDialog::getOpenFileName(this, title, QString(), filter);
    if (name.isEmpty())
        return;
    LoadViewpoints(replace, name.toStdString());
    try {
        SaveViewpoints("", -1);
    } catch (const std::exception &e) {
        shell::AskOrInform(QString::fromStdString(e.what()));
    }
    if (FrmMap)
        if (auto *views = dynamic_cast<TPresetViewsPanel *>(shell::SideBarPanel(*FrmMap, 2)))
            views->UpdateViewList();
}

void TFrmSettings::CheckSizeClick() {
    shell::AskOrInform(QString::fromStdString(core::CacheSizeText()));
}

void TFrmSettings::ManualClearClick() {
    core::ManualCacheClear();
}

void TFrmSettings::SetCurrentZoomLevelClick() {
    core::SetSetting(Configuration.generalCtrlZZoomLevel, CurrentCameraPoint.ZPos);
}

TFrmSettings *ShowSettingsDialog(int tabIndex) {
    if (!FrmSettings)
        FrmSettings = new TFrmSettings(FrmMap);
    if (tabIndex >= 0)
        FrmSettings->Tabs->setCurrentIndex(tabIndex);
    FrmSettings->show();
    FrmSettings->raise();
    FrmSettings->activateWindow();
    return FrmSettings;
}

TFrmSettings *ShowSettingsDialog(const QString &tabTitle) {
    if (!FrmSettings)
        FrmSettings = new TFrmSettings(FrmMap);
    int index = -1;
    for (int i = 0; i < FrmSettings->Tabs->count() && index < 0; ++i)
        if (FrmSettings->Tabs->tabText(i) == tabTitle)
            index = i;
    return ShowSettingsDialog(index);
}

namespace shell {

void InstallSettingsDialogHooks() {
    TSettingsDialogHooks &h = SettingsDialogHooks;
    h.RebuildAtmosphere = [] { InitAtmosphere(); };
    h.ReloadOverlayImages = [] { LoadOverlayTextures(); };
    h.RequestCityLabelRelayout = [] {
        if (dx11::Hooks.RequestCityLabelRefresh)
            dx11::Hooks.RequestCityLabelRefresh();
    };
    MapInteractionHooks.ShowLightPoint = [](float x, float y) {
        if (FrmSettings)
            FrmSettings->ShowLightPoint(x, y);
    };
    MapInteractionHooks.RaiseLightPickButton = [] {
        if (FrmSettings)
            FrmSettings->ChooseOnMapButton->setChecked(false);
    };
}

} // namespace shell
