// What sits around the map window's draw target: the title bar (main-menu button, layer-category
// tabs, map-mode tabs), the header bar (capture-button host, interaction-mode, map-style and
// performance buttons, the header-frame host `FramePanel`), the "Site Select" tab of the timeline
// pages, the collapsible side bar with its seven panels, the six option panels of single products,
// the main menu and the Ctrl+right-click map menu.
//
// The handlers are TFrmMap's (map.h); they live in title_bar.cpp, header_bar.cpp, side_bar.cpp,
// option_panels.cpp, main_menu.cpp and window_manage.cpp.
#pragma once

#include <QPoint>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QMenu;
class QAction;
class QPushButton;
class QSlider;
class QCheckBox;
class QToolBox;
class QToolButton;
class QWidget;
class TFrmMap;

namespace shell {

// Work of other subsystems that the bars and menus start. Each is filled by the subsystem that owns
// it (through its Install routine in startup_hooks.cpp) or by a test; an empty member is skipped, and
// an empty question gives the answer noted.
struct TChromeHooks {
    // Map background and GIS layers.
    std::function<bool()> TerrainEngineRunning; // empty: False
    std::function<void()> StartTerrainEngine;
    std::function<void()> StopTerrainEngine;
    std::function<void()> StartShapefileManager;
    std::function<void()> StopShapefileManager;
    std::function<void()> CreateTerrainPixelShaders; // the terrain's pixel shaders only
    // End of start-up: offers the GIS complement download when it is switched on and incomplete.
    std::function<void()> ShowGISDownloadIfIncomplete;
    // The style editor on the map-object settings of that name (the severe watch styles); an unknown
    // name opens nothing.
    std::function<void(const std::string &settingsName, int shapeType, const std::string &lineStyle,
                       const std::string &polygonStyle)>
        EditVectorObjectStyle;
    // Renderer passes: the probe surfaces go at the next still frame on the rendering thread, which
    // also draws them again when probe mode comes back without a camera move.
    std::function<void()> FreeProbeSurfaces;
    // Radar: the precipitation-typing textures and update, the Level III reload, the radar frame's
    // site selection (with its product-status timer), the SCIT window's checks, the radar control
    // window's typing button ("Color Palette" caption), the manual storm track.
    std::function<void()> ReleasePrecipTypingSiteTextures;
    std::function<void()> RequestPrecipTypingUpdate;
    std::function<void()> FlagLevel3Reload;
    std::function<void()> RadarFrameSiteChanged;
    std::function<void()> ClearSCITChecks;
    std::function<void()> RadarControlTypingOff;
    std::function<void()> ClearManualStormTrack;
    std::function<void()> ShowManualTracking;
    // Models: the wind-vector layer, the model contour marker, the mesoanalysis rebuild; hazards:
    // the surface-pressure contour palette, the severe watches list.
    std::function<void()> RebuildVectorField;
    std::function<void()> ResetModelContourMarker;
    std::function<void()> RequestMesoanalysisRebuild;
    std::function<void()> DiscardMSLPContourPalette;
    std::function<void()> ShowWatchesList;
    // Observations: a new station-plot layout of the METAR (after freeing its texture) and buoy plots.
    std::function<void()> RequestMETARPlotLayout;
    std::function<void()> RequestBuoyPlotLayout;
    // Pickers opened at a screen position: palette channel, transparency layer, precipitation typing;
    // and the closing of the first two through their "Done" buttons.
    std::function<void(int channel, QPoint at)> ShowPaletteSelector;
    std::function<void(int layer, QPoint at)> ShowAlphaSelector;
    std::function<void(QPoint at)> ShowPrecipTypingControl;
    std::function<void()> CloseSelectors;
    // Tool windows of the menus, by class name ("TFrmCustomRadar", "TFrmAbout", ...), each created on
    // first use and shown; the shapefile layer control; the paint-brush canvas.
    std::function<void(const std::string &windowClass)> ShowToolWindow;
    std::function<void()> ShowShapefileLayerControl;
    std::function<void()> ClearTelestration;
};
extern TChromeHooks ChromeHooks;
// Fills the hooks whose work exists already (the renderer's hand-over flags and engine starts).
void InstallChromeHooks();
// Fills the hooks that reach other libraries' settings and textures: the watch style buttons' editor,
// the probe-surface release and a scene preset's overlay picture.
void InstallChromeLeftoverHooks();

// Dialogs of the bars and menus; tests answer with their own. Empty: Qt's message boxes.
struct TChromeDialogs {
    std::function<bool(const QString &caption, const QString &text)> AskYesNo;
    std::function<void(const QString &text)> Inform;
    std::function<void(const QString &url)> OpenURL; // empty: the desktop's browser
};
extern TChromeDialogs ChromeDialogs;

// The six option panels of single products, by the tag of the button that opens them.
enum TOptionPanelTag : int {
    opSevere = 0,
    opMETAR = 1,
    opNationalRadar = 2,
    opSurfaceAnalysis = 3,
    opGOES = 4,
    opNDBC = 7
};

// The header frames of the layer categories, by title-bar index 2 .. 13.
extern const std::array<const char *, 14> HeaderFrameNames;

// Product frames plug into FramePanel by object name: a frame made with FramePanel as parent and one
// of HeaderFrameNames as its name is found there; its controls' refresh is registered here.
void RegisterHeaderFrameUpdate(const std::string &frameName, std::function<void(QWidget *frame)> update);

// The load timer's daily update check: when more than 24 hours lie between the last check and now
// (either way), the stamp is written and the check runs without a sender.
void RunDailyUpdateCheck();
// The product web site's "VERSION" text ("4.2|..." ) against the program's version: nothing to say
// (no piece), the same version, or another one (newer or older: only a difference counts).
enum class TVersionAnswer { None, UpToDate, Offer };
TVersionAnswer CompareVersionText(const std::string &versionText, const std::string &programVersion,
                                  std::string &siteVersion);
// The configuration's point-marker text of a marker list (latitude$longitude$name| each).
std::string PointMarkersText();
// Removes the characters that would break the stored marker list ("$" and "|").
std::string CleanMarkerName(std::string name);
// "Reset imagery tiles": deletes every empty "Jun*.jpg" of the folder with its ".dxt" companion;
// the number of tiles deleted.
size_t ResetImageryTiles(const std::string &folder);
// What the status bar says after "Reset imagery tiles" deleted that many tiles.
std::string ResetImageryTilesText(size_t deleted);
// Opens the address in the user's browser (the chrome's dialog hook when set); when none opens,
// ReportNoBrowser.
void OpenURL(const QString &url);
// No browser took the address: it is put on the clipboard and a message says so with the whole
// address (NoBrowserText).
void ReportNoBrowser(const QString &url);
std::string NoBrowserText(const std::string &url);
// What the status bar says after "Refresh color palettes from directory".
std::string PaletteRefreshText(size_t loaded, const std::string &folder, bool errors);
// True for a TDWR site code (a leading "T", except TJUA): precipitation typing goes off there.
bool IsTDWRSite(const std::string &code);
// The monitor a full-screen switch fills: dualmIdx when dual-monitor mode is on and the index names a
// monitor, else the window's own.
int FullscreenScreenIndex(bool dualmActivated, int dualmIdx, int screenCount, int windowScreen);

// The pieces of the window, built by TFrmMap::CreateMapChrome in this order.
void BuildTitleBar(TFrmMap &map);
// Puts the title bar's tabs on one line or two by the bar's width (also while the window is hidden).
void ArrangeTitleBar(TFrmMap &map);
void BuildSideBar(TFrmMap &map);
void BuildOptionPanels(TFrmMap &map);
void BuildMenus(TFrmMap &map);
void BuildPlacefileTimer(TFrmMap &map);

// Handlers of the bars (the senders' clicks).
void CategoryTabClick(TFrmMap &map, int index);      // title-bar items 2 .. 13
void MappingModeClick(TFrmMap &map, int mode);       // title-bar items 14 .. 17: modes 0 .. 3
void MapModeButtonClick(TFrmMap &map, int mode);     // interaction modes 0 .. 2
void PerformanceButtonClick(TFrmMap &map, int mode); // Lite, Med., High
void SiteSetClick(TFrmMap &map);                     // "Set" of the "Site Select" tab
void ShowHeaderFrame(TFrmMap &map, QWidget *frame);
// Opens a side-bar section, making its panel on first opening.
void OpenSideBarSection(TFrmMap &map, int index);
// The panel of a side-bar section once it has been opened, else nil.
QWidget *SideBarPanel(TFrmMap &map, int index);
void AskOrInform(const QString &text);
bool AskYesNo(const QString &caption, const QString &text);
// Main-menu and map-menu commands that are not TFrmMap methods.
void AddMarkerClick();
void ClearAllMarkersClick();
void ShowExceptionsClick(bool checked);
void ExitClick(TFrmMap &map);

} // namespace shell

// The widgets around the draw target, owned by the main window's widget tree.
class TMapChrome {
public:
    // Title bar.
    QWidget *sTitleBar1 = nullptr;
    QToolButton *MenuButton = nullptr;
    std::array<QToolButton *, 18> TitleItems{}; // 2 .. 17 used
    QButtonGroup *CategoryTabs = nullptr;
    QButtonGroup *MapModeTabs = nullptr;
    // Header bar.
    QWidget *HeadBar = nullptr;
    QWidget *CaptureBtnsPanel = nullptr;
    std::array<QToolButton *, 3> mapMode{};
    QToolButton *MapStyleButton = nullptr;
    QToolButton *sBitBtn2 = nullptr, *sBitBtn3 = nullptr, *sBitBtn4 = nullptr;
    QWidget *FramePanel = nullptr;
    QWidget *OldHeaderFrame = nullptr;
    // "Site Select" tab.
    QWidget *SiteSelectTab = nullptr;
    QListWidget *NEXRADSiteList = nullptr;
    QLineEdit *sEdit1 = nullptr;
    QPushButton *SiteSetButton = nullptr;
    // Side bar, docked left or right of the draw target in Row.
    QHBoxLayout *Row = nullptr;
    QPushButton *BarSpeedButton = nullptr;
    QToolBox *sFrameBar1 = nullptr;
    std::array<QWidget *, 7> SideBarPanels{}; // made on first opening
    // Option panels by tag (nullptr for tags without a panel).
    std::map<int, QWidget *> OptionPanels;
    // Menus.
    QMenu *MainMenu = nullptr;
    QMenu *MapMenu = nullptr;
    QAction *G1 = nullptr; // "Show exceptions"
    // The skin: "Fluent Night (internal)" or "Garnet II (internal)".
    QString SkinName = "Fluent Night (internal)";
    bool SettingSiteList = false; // the site list is set from the settings: no site switch
};
