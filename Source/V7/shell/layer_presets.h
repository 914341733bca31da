// Layer presets: named copies of the product switches and selections in VIZ4LayerPresets.ini, listed,
// applied, created and deleted in the "Layer Presets" window. The list window itself is shared with
// the scene presets.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class QListWidget;
class QPushButton;
class QVBoxLayout;
class TMemIniFile;

namespace shell {

// A stay-on-top window listing the sections of one presets file, with "Apply Selected", "New" and
// "Delete". "Apply Selected" and "Delete" are enabled only while an entry is selected.
class TPresetListWindow : public QWidget {
public:
    TPresetListWindow(const QString &title, QWidget *parent);

    // Refills the list from the file and selects the preset of that name, else the previous
    // selection, else the first entry.
    void UpdateList(const std::string &nameToSelect);
    // The preset name of list entry `index` ("" when there is none).
    std::string PresetName(int index) const;
    int Count() const;
    void DeleteClick();

    QListWidget *sListBox1;
    QPushButton *ApplyButton, *NewButton, *DeleteButton;

protected:
    virtual TMemIniFile *Ini() = 0;
    virtual QString EntryText(int index, const std::string &name) const;
    virtual void ApplySelected() = 0;
    virtual void NewClick() = 0;
    QVBoxLayout *Layout;

private:
    void UpdateButtons();
};

// A one-line text prompt through TextPrompt (tests) or an input dialog; False when cancelled. The
// dialog belongs to parent, or to the active window when none is given, so it opens above the
// window that asks, also a stay-on-top one.
bool PromptText(const QString &caption, const QString &prompt, QString &value, QWidget *parent = nullptr);
// Asks for a preset's name. False when cancelled or when the name would break the INI file (empty,
// or holding "[", "]" or a line break; these are refused with a message).
bool AskPresetName(const QString &caption, QString &name);
// Writes a presets file; a failed write is logged and shown.
void FlushPresetsFile(const TMemIniFile &ini);
// Shows a message (ChromeDialogs.Inform or a message box above parent, or the active window).
void ShowPresetMessage(const QString &text, QWidget *parent = nullptr);

} // namespace shell

extern std::unique_ptr<TMemIniFile> LayerPresetsINI;
// Opens DataFolder + "VIZ4LayerPresets.ini" when it is not open yet.
void OpenLayerPresetsINI();
void FreeLayerPresetsINI();
// Reads one section as the product status and reloads what changed; redraws the header tabs and saves
// the product status.
void ApplyLayerPreset(TMemIniFile *ini, const std::string &section);

class TFrmLayerPresets : public shell::TPresetListWindow {
public:
    explicit TFrmLayerPresets(QWidget *parent = nullptr);
    void ApplySelected() override;
    void NewClick() override;

protected:
    TMemIniFile *Ini() override;
    void showEvent(QShowEvent *event) override;
};
extern TFrmLayerPresets *FrmLayerPresets;
// Creates the window on first use and shows it (the main menu's "Layer Presets...").
TFrmLayerPresets *ShowLayerPresets();
