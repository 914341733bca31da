// "VIZ4 Configuration": the program's modeless settings dialog. Fourteen tabs expose most fields of
// Configuration and a few of Settings. Configuration fields are stored and the whole file written by
// Apply (the lighting and a few others also take effect at once); the Settings keys shown here are
// either written as soon as their control changes (atmosphere, advisories, loop speeds, model loop)
// or written key by key by Apply (radar counts and sources, model source, probe crosshair, animated
// palettes, MRMS frames).
//
// Controls carry the name of the field they edit as their object name (radio buttons add the stored
// number: "clickZoom1"; point edits add X or Y: "logoOffsetX"), so tests and the main window find them.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;

// True while FormShow fills the controls: the write-through handlers do nothing meanwhile.
extern bool SettingsDialogLoading;
// Set by the city-label controls (and the offset and size edits, and the frame-latency list);
// Apply turns it into one city-label relayout.
extern bool CityLabelsChanged;

class TFrmSettings : public QWidget {
public:
    explicit TFrmSettings(QWidget *parent = nullptr);
    ~TFrmSettings() override;

    // Makes "General" the active tab and appends the DXGI 1.3 answer to the Graphics tab's warning.
    void FormCreate();
    // Fills every control from Configuration and Settings.
    void FormShow();
    // Stores the controls, writes the configuration and the Settings keys Apply owns, and applies
    // what the program shows from them.
    void ApplyClick();
    void OKClick();
    void CancelClick();

    // Handlers with work beyond storing one field.
    void LightingChanged();
    void LoopSpeedChanged();
    void Level2CountChanged();
    void AtmosphereSlidersChanged();
    void ChooseOnMapClick();
    void RestoreLightingDefaultsClick();
    void SetCurrentViewAsDefaultClick();
    void RestoreLayerDefaultsClick();
    void RestoreConfigurationDefaultsClick();
    void ExportViewpointsClick();
    void ImportViewpointsClick(bool replace);
    void CheckSizeClick();
    void ManualClearClick();
    void SetCurrentZoomLevelClick();

    // The main window's light pick shows its point here without running the lighting handler.
    void ShowLightPoint(float x, float y);

    QTabWidget *Tabs = nullptr;
    QLabel *GraphicsWarning = nullptr;
    QCheckBox *HDRGlobeLighting = nullptr; // its tag is set while the main window moves the light
    int HDRGlobeLightingTag = 0;
    int AtmosphereIntensityTag = 0; // 1 while FormShow fills the atmosphere, loop-speed and count controls
    QPushButton *ChooseOnMapButton = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    // Escape is "Cancel".
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend struct TSettingsPageBuilder;
    void BuildGeneralTabs();
    void BuildDataTabs();
    void BuildViewTabs();
    void BuildLightingTabs();
    void FillLighting();

    template <class W> W *Find(const char *name) const { return findChild<W *>(name); }

    // What FormShow fills and what Apply stores, one pair per control (or control group).
    std::vector<std::function<void()>> fills_;
    std::vector<std::function<void()>> applyStores_;
    std::vector<std::function<void()>> lightingStores_;
};

// The dialog once created, else nil.
extern TFrmSettings *FrmSettings;
// Creates the dialog on first use and shows it, on the given tab when one is named (-1: as it was).
TFrmSettings *ShowSettingsDialog(int tabIndex = -1);
// The same on the tab with that title ("GIS System").
TFrmSettings *ShowSettingsDialog(const QString &tabTitle);

namespace shell {

// Work of other units that the dialog starts; each is skipped while empty. Tests fill their own.
struct TSettingsDialogHooks {
    std::function<void()> RebuildAtmosphere;          // the renderer's sky and ground meshes
    std::function<void()> ReloadOverlayImages;        // the logo and the PNG overlay textures
    std::function<void()> RequestCityLabelRelayout;   // the city-label layout
    std::function<void()> UpdateWindowSizeButtonDims; // the output-size text of the main window
    // File choosers: the chosen name, or empty when cancelled. Empty hooks: Qt's file dialogs.
    std::function<QString(const QString &title, const QString &defaultName, const QString &filter)> SaveFileName;
    std::function<QString(const QString &title, const QString &filter)> OpenFileName;
};
extern TSettingsDialogHooks SettingsDialogHooks;

// Fills the hooks with the renderer's routines and joins the dialog to the main window's light pick.
void InstallSettingsDialogHooks();

} // namespace shell
