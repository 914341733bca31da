// The map window and the splash: start-up in three stages (the splash's timer runs VIZ4Create, whose
// load timer finishes the start), the draw target, and the ordered shutdown.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/gpu/gpu.h"

#include <QMainWindow>
#include <QRect>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QMenu;
class QTimer;
class QVBoxLayout;
class QWindow;
class TMapChrome;
namespace render {
class TRenderTimer;
}
namespace shell {
class TMapStatusBar;
}

class TFrmMap;

// The splash: a borderless navy window shown while VIZ4Create runs. It stays alive, hidden, for the
// life of the program.
class TFrmMain : public QWidget {
public:
    explicit TFrmMain(TFrmMap *map);
    void FormCreate();
    void Timer1Timer();
    QTimer *Timer1;

private:
    TFrmMap *map_;
};

class TFrmMap : public QMainWindow {
public:
    TFrmMap();
    ~TFrmMap() override;

    // Creates and shows the splash; its timer then calls VIZ4Create.
    void FormCreate();
    // The start-up's main work. False when the data folder is missing: the message has been shown
    // and the program has been shut down.
    bool VIZ4Create();
    void loadTimerTimer();
    void FormClose();

    // The window the renderer draws into: the map's own panel or the dual-monitor render window's.
    QWidget *pDrawPanel = nullptr;
    QWidget *DrawPanel = nullptr;
    QWidget *SideBar = nullptr;
    QWidget *TimelineHost = nullptr;
    QWidget *RenderForm = nullptr; // borderless window on the output monitor, else nil
    QWidget *RenderFormPanel = nullptr;
    QLabel *sLabelFX7 = nullptr;
    QWindow *DrawWindow = nullptr; // the native GL surface inside the draw target
    platform::gpu::Ref<platform::gpu::Surface> DrawSurface;
    uint8_t HeaderTabUIIndex = 0;
    bool disableDPSizeMsg = true;
    TFrmMain *Splash = nullptr;
    QTimer *loadTimer = nullptr;
    std::unique_ptr<render::TRenderTimer> RenderTimer;
    shell::TMapStatusBar *StatusBarControls = nullptr; // the camera bars, the memory text and timer
    // Set by the start-up once the first frame has been presented.
    bool FirstFramePresented = false;

    // Title bar, header bar, side bar, option panels, menus and the placefile timer around the draw
    // target (map_chrome.h; built by the constructor, started by VIZ4Create).
    void CreateMapChrome(QVBoxLayout *outer, QHBoxLayout *row);
    void StartMapChrome();
    TMapChrome *Chrome = nullptr;
    QTimer *placefileTimer = nullptr;
    QRect fsPrevRect;
    bool fsTimelineShown = true; // the timeline bar before full screen
    void ToggleFullscreen();
    void ApplyContrastSetting();
    void ApplySidebarSideSetting();
    void ApplyExceptionDisplaySetting();
    void BarSpeedButtonClick();
    void UpdateSideBarButtonCaption();
    void C2Click(QObject *sender);
    void C3Click();
    void ChangeNEXRADSite(int index);
    void NEXRADSiteListChange();
    void LoadHeaderUtilityWindow(QAbstractButton *sender);
    void UpdateHeaderTabUI(int index, bool updateOnly);
    void UpdateMapControlsFromSettings();
    void UpdateNEXRADSiteListSelection();
    void ExecuteNewNEXRADSite(int index);
    void SetScalingDPIMode();
    void ShowCtrlRightClickMenu(const QPoint &globalPos);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateDrawTarget();
    bool formClosed_ = false; // FormClose has run
};

extern TFrmMap *FrmMap;
// The GIS engine's switch, which the mapping mode sets.
extern std::atomic<bool> &ShowGISLayers;
extern std::atomic<bool> ShowBackground; // read by the rendering thread
extern bool MapDragActive;

// Stops the program in an order that lets the worker threads end by themselves; writes no settings
// and never raises. Safe to call twice and before most objects exist. The product threads are waited
// for, at most ShutdownThreadWait, before anything they read is freed.
void ShutdownApplication();
extern std::chrono::milliseconds ShutdownThreadWait;
// Starts a camera flight to explicit camera values (rotations, distance, tilt, swivel, look-at offsets).
void SetCameraFlight(int32_t durationMs, float XRot, float YRot, float ZPos, float Tilt, float Swivel, float LookAtYZ,
                     float LookAtX);
// Starts a flight to viewpoint N (0: the configured default view); a negative duration is the
// configured flight duration. A number without a viewpoint starts nothing.
void GoToViewpoint(int32_t N, int32_t durationMs);
// Deletes the *.dat and *.metar files directly in the data folder's METAR folder; errors end it silently.
void ClearMETARCache();

namespace shell {

// The data folder's sub-folders, created one level at a time in this order (a folder whose parent is
// missing is not created).
extern const std::vector<std::string> DataSubFolders;
void CreateDataSubFolders();
// The output monitor of dual-monitor mode from the configured index and the monitors' widths.
int OutputMonitorIndex(int configured, const std::vector<int> &monitorWidths);
// Fills the hook tables of the lower libraries with the program's routines.
void InstallStartupHooks();
// The probe readout's unit and value range of each product target (render::ProbeHooks).
void InstallProbeValueHooks();
// What the lower libraries take from the configuration (service hosts) once it has been read.
void ApplyConfigurationHooks();
// What they take from the settings (the warnings' data source) once these have been read.
void ApplySettingsHooks();
// Device objects of the product layers, freed before the device goes.
void FreeLayerDeviceResources();
// The raster objects: halted without waiting at the start of the shutdown, destroyed with their manager
// near its end.
void HaltRasterObjects();
void FreeRasterObjects();

} // namespace shell
