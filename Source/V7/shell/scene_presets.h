// Scene presets: up to four parts of the current scene (camera, map layers, timeline state, PNG
// overlay) saved under a name in VIZ4MapPresets.ini, kept in the "Scene Presets" window and recalled
// there or with ALT+F1 .. ALT+F24. Two switches a part, stored in the configuration, decide what "New"
// saves and what applying reproduces.
#pragma once

#include "shell/layer_presets.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class TMemIniFile;

extern std::unique_ptr<TMemIniFile> ScenePresetsINI;
// Opens DataFolder + "VIZ4MapPresets.ini" on first use; FreeScenePresetsINI frees it at shutdown.
void OpenScenePresetsINI();
void FreeScenePresetsINI();

// Applies the preset at list index N (0-based); nothing without the window or past the list.
void ApplyScenePreset(int N);

void WriteScenePresetCamera(TMemIniFile *ini, const std::string &section);
void WriteScenePresetTimeline(TMemIniFile *ini, const std::string &section);
void WriteScenePresetOverlay(TMemIniFile *ini, const std::string &section);

namespace shell {
// The overlay image's texture loaded from a file, or freed for an empty path; empty: nothing.
extern std::function<void(const std::string &path)> LoadOverlayImage;
// LoadOverlayImage's work on the UI thread: the picture (none for an empty or unusable path, read
// through render::ReadOverlayImage with its limits) is read now and handed to the rendering thread, which
// ServiceOverlayImageRequest puts into OverlayImageTexture (or frees it) at its next overlay pass.
void RequestOverlayImage(const std::string &path);
void ServiceOverlayImageRequest();
// The list entry of preset `index`: the name, then for the first 24 a 12-character hot-key label.
QString ScenePresetEntryText(int index, const std::string &name);
} // namespace shell

class TFrmMapPresets : public shell::TPresetListWindow {
public:
    explicit TFrmMapPresets(QWidget *parent = nullptr);
    void ApplySelected() override;
    void NewClick() override;
    // Reads the eight boxes back into the switches and writes the configuration.
    void SwitchClick();

    // Save and reproduce switches 0 .. 7: camera, layers, timeline, overlay.
    std::array<QCheckBox *, 8> sCheckBoxes{};

protected:
    TMemIniFile *Ini() override;
    QString EntryText(int index, const std::string &name) const override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
// Created hidden at start-up, so that the hot keys find the list.
extern TFrmMapPresets *FrmMapPresets;
TFrmMapPresets *CreateScenePresetsWindow();
// Creates the window on first use and shows it (the main menu's "Scene Builder...").
TFrmMapPresets *ShowScenePresets();
