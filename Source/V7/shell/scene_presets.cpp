#include "shell/scene_presets.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "platform/ui/silent_setters.h"
#include "render/render.h"
#include "render/render_map_icons.h"
#include "shell/map.h"
#include "shell/map_viewpoints.h"
#include "shell/timeline_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>
#include <mutex>
#include <optional>

std::unique_ptr<TMemIniFile> ScenePresetsINI;
TFrmMapPresets *FrmMapPresets = nullptr;

namespace shell {

std::function<void(const std::string &path)> LoadOverlayImage;

namespace {
std::mutex overlayImageLock;
std::optional<QImage> overlayImagePending; // a null image frees the texture
} // namespace

void RequestOverlayImage(const std::string &path) {
    QImage image = render::ReadOverlayImage(path);
    std::lock_guard lock(overlayImageLock);
    overlayImagePending = std::move(image);
}

void ServiceOverlayImageRequest() {
    std::optional<QImage> image;
    {
        std::lock_guard lock(overlayImageLock);
        image.swap(overlayImagePending);
    }
    if (!image)
        return;
    OverlayImageTexture.Free();
    if (image->isNull())
        return;
    CreateTextureFromPixels(&OverlayImageTexture, image->constBits(), image->width(), image->height(), 4);
}

QString ScenePresetEntryText(int index, const std::string &name) {
    QString text = QString::fromStdString(name);
    if (index < 24)
        text += QString(index < 9 ? "    " : "   ") + "(ALT+F" + QString::number(index + 1) + ")";
    return text;
}

} // namespace shell

void OpenScenePresetsINI() {
    if (!ScenePresetsINI)
        ScenePresetsINI = std::make_unique<TMemIniFile>(DataFolder + "VIZ4MapPresets.ini");
}

void FreeScenePresetsINI() {
    ScenePresetsINI.reset();
}

namespace {

bool Reproduce(int part) {
    return Configuration.presetsSaveReproduce[size_t(2 * part + 1)].load();
}
bool SaveSwitch(int part) {
    return Configuration.presetsSaveReproduce[size_t(2 * part)].load();
}

void ApplyCamera(const TMemIniFile &ini, const std::string &s) {
    TCameraFloatPoint c;
    {
        std::lock_guard lock(CameraLock);
        c = CurrentCameraPoint;
    }
    auto read = [&](const char *key, double current) { return static_cast<float>(ini.ReadFloat(s, key, current)); };
    SetCameraFlight(Configuration.generalCameraFlyDuration.load(), read("XRot", c.XRot), read("YRot", c.YRot),
                    read("Z", c.ZPos), read("Tilt", c.Tilt), read("Swivel", c.Swivel), read("LookAtYZ", c.LookAtYZ),
                    read("LookAtX", c.LookAtX));
}

// Selects a timeline and applies the selector's change even when it already showed it.
void SelectTimeline(TTimelineBar &bar, int index) {
    if (bar.TimelineSelect->currentIndex() == index)
        bar.TimelineSelectChange();
    else
        bar.TimelineSelect->setCurrentIndex(index);
}

void ApplyTimeline(const TMemIniFile &ini, const std::string &s) {
    TTimelineBar *bar = shell::TimelineBar();
    if (!bar)
        return;
    const bool running = ini.ReadBool(s, "TimelineAnimation", false);
    const bool model = ini.ReadBool(s, "TimelineModel", false);
    SelectTimeline(*bar, model ? 1 : 0);
    QToolButton *play = model ? bar->ToolButton6 : bar->ToolButton5;
    const int image = TTimelineBar::ImageIndex(play);
    if ((running && image == shell::tiPlay) || (!running && image == shell::tiPause)) {
        if (model)
            bar->ToolButton6Click();
        else
            bar->ToolButton5Click();
    }
    if (!model)
        bar->sDecimalSpinEdit4->setValue(ini.ReadFloat(s, "TimelineHours", 1.5));
}

void ApplyOverlay(const TMemIniFile &ini, const std::string &s) {
    Configuration.overlayActive = ini.ReadBool(s, "OverlayActive", false);
    Configuration.overlayPath = ini.ReadString(s, "OverlayPath", "");
    Configuration.overlayPt.X = ini.ReadInteger(s, "OverlayX", 100);
    Configuration.overlayPt.Y = ini.ReadInteger(s, "OverlayY", 100);
    const std::string path = Configuration.overlayPath;
    std::error_code ec;
    core::CallHook(shell::LoadOverlayImage, std::filesystem::is_regular_file(path, ec) ? path : std::string());
}

} // namespace

void ApplyScenePreset(int N) {
    OpenScenePresetsINI();
    if (!FrmMapPresets || N < 0 || N >= FrmMapPresets->Count())
        return;
    const std::string name = FrmMapPresets->PresetName(N);
    TMemIniFile &ini = *ScenePresetsINI;
    if (!ini.SectionExists(name))
        return;
    if (FrmMapPresets->isVisible())
        FrmMapPresets->sListBox1->setCurrentRow(N);
    if (Reproduce(0) && ini.ValueExists(name, "XRot"))
        ApplyCamera(ini, name);
    if (Reproduce(1)) {
        for (const char *key : {"NationalRadarOn", "SatelliteOn", "ExtendedSatelliteOn", "saFillOn"})
            if (ini.ValueExists(name, key)) {
                ApplyLayerPreset(&ini, name);
                break;
            }
    }
    if (Reproduce(2) && ini.ValueExists(name, "TimelineModel") && FrmMap)
        ApplyTimeline(ini, name);
    if (Reproduce(3) && ini.ValueExists(name, "OverlayActive"))
        ApplyOverlay(ini, name);
}

void WriteScenePresetCamera(TMemIniFile *ini, const std::string &s) {
    TCameraFloatPoint c;
    {
        std::lock_guard lock(CameraLock);
        c = CurrentCameraPoint;
    }
    ini->WriteSingle(s, "XRot", c.XRot);
    ini->WriteSingle(s, "YRot", c.YRot);
    ini->WriteFloat(s, "Z", c.ZPos);
    ini->WriteSingle(s, "LookAtYZ", c.LookAtYZ);
    ini->WriteSingle(s, "LookAtX", c.LookAtX);
    ini->WriteSingle(s, "Swivel", c.Swivel);
    ini->WriteSingle(s, "Tilt", c.Tilt);
}

void WriteScenePresetTimeline(TMemIniFile *ini, const std::string &s) {
    TTimelineBar *bar = shell::TimelineBar();
    const bool model = bar && bar->TimelineSelect->currentText() == "Model Timeline";
    ini->WriteBool(s, "TimelineModel", model);
    const QToolButton *play = bar ? (model ? bar->ToolButton6 : bar->ToolButton5) : nullptr;
    ini->WriteBool(s, "TimelineAnimation", play && TTimelineBar::ImageIndex(play) == shell::tiPause);
    ini->WriteSingle(s, "TimelineHours", ProductsStatus.loopLength.load());
}

void WriteScenePresetOverlay(TMemIniFile *ini, const std::string &s) {
    ini->WriteBool(s, "OverlayActive", Configuration.overlayActive.load());
    ini->WriteString(s, "OverlayPath", std::string(Configuration.overlayPath));
    ini->WriteInteger(s, "OverlayX", Configuration.overlayPt.X.load());
    ini->WriteInteger(s, "OverlayY", Configuration.overlayPt.Y.load());
}

TFrmMapPresets::TFrmMapPresets(QWidget *parent) : TPresetListWindow("Scene Presets", parent) {
    setObjectName("TFrmMapPresets");
    auto *grid = new QGridLayout;
    const char *parts[] = {"Camera/View", "Map Layers", "Timeline State", "PNG Overlay State"};
    for (int part = 0; part < 4; ++part) {
        grid->addWidget(new QLabel(parts[part], this), part, 0);
        for (int k = 0; k < 2; ++k) {
            const int i = 2 * part + k;
            auto *box = new QCheckBox(k == 0 ? "Save" : "Reproduce", this);
            box->setObjectName(QString("sCheckBox%1").arg(i + 1));
            connect(box, &QCheckBox::clicked, this, [this] { SwitchClick(); });
            sCheckBoxes[size_t(i)] = box;
            grid->addWidget(box, part, k + 1);
        }
    }
    Layout->addLayout(grid);
    Layout->addWidget(new QLabel("To apply Map Preset,\nAlt+F1-F12 (Preset #)", this));
    // The window's own keys, whichever of its controls has the focus.
    installEventFilter(this);
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    OpenScenePresetsINI();
    UpdateList("");
}

TMemIniFile *TFrmMapPresets::Ini() {
    OpenScenePresetsINI();
    return ScenePresetsINI.get();
}

QString TFrmMapPresets::EntryText(int index, const std::string &name) const {
    return shell::ScenePresetEntryText(index, name);
}

void TFrmMapPresets::showEvent(QShowEvent *event) {
    for (size_t i = 0; i < sCheckBoxes.size(); ++i)
        SetCheckBoxSilently(sCheckBoxes[i], Configuration.presetsSaveReproduce[i].load());
    UpdateList("");
    TPresetListWindow::showEvent(event);
}

void TFrmMapPresets::SwitchClick() {
    for (size_t i = 0; i < sCheckBoxes.size(); ++i)
        Configuration.presetsSaveReproduce[i] = sCheckBoxes[i]->isChecked();
    WriteConfigurationSettingsINI();
}

bool TFrmMapPresets::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return TPresetListWindow::eventFilter(watched, event);
    const auto *e = static_cast<QKeyEvent *>(event);
    const bool alt = e->modifiers() & Qt::AltModifier, ctrl = e->modifiers() & Qt::ControlModifier;
    if (alt && e->key() == Qt::Key_F4) {
        ApplyScenePreset(3); // instead of closing the window
        return true;
    }
    if (!alt && !ctrl && e->key() >= Qt::Key_F1 && e->key() <= Qt::Key_F12) {
        GoToViewpoint(e->key() - Qt::Key_F1, -1);
        return true;
    }
    return false;
}

void TFrmMapPresets::ApplySelected() {
    if (sListBox1->currentRow() >= 0)
        ApplyScenePreset(sListBox1->currentRow());
}

void TFrmMapPresets::NewClick() {
    if (!SaveSwitch(0) && !SaveSwitch(1) && !SaveSwitch(2) && !SaveSwitch(3)) {
        shell::ShowPresetMessage("Error: You have deselected all four scene save commands. This button will "
                                 "therefore do nothing.");
        return;
    }
    QString name = "Map Preset " + QString::number(Count() + 1);
    if (!shell::AskPresetName("New Map Preset", name))
        return;
    const std::string section = name.toStdString();
    TMemIniFile *ini = Ini();
    if (ini->SectionExists(section)) {
        shell::ShowPresetMessage("Invalid: Map preset \"" + name + "\" already exists.");
        return;
    }
    if (SaveSwitch(0))
        WriteScenePresetCamera(ini, section);
    if (SaveSwitch(1))
        WriteProductStatus(ini, section);
    if (SaveSwitch(2))
        WriteScenePresetTimeline(ini, section);
    if (SaveSwitch(3))
        WriteScenePresetOverlay(ini, section);
    shell::FlushPresetsFile(*ini);
    UpdateList(section);
}

TFrmMapPresets *CreateScenePresetsWindow() {
    if (!FrmMapPresets)
        FrmMapPresets = new TFrmMapPresets;
    return FrmMapPresets;
}

TFrmMapPresets *ShowScenePresets() {
    CreateScenePresetsWindow()->show();
    FrmMapPresets->raise();
    return FrmMapPresets;
}
