// The main menu (dropped from the title bar's menu button) and the Ctrl+right-click map menu: clearing
// all layers, the update check, point markers, the crash reports' display, the imagery tile reset and
// the tool windows of other parts of the program.
#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/placefiles/placefile_manager.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/menu_tools.h"
#include "shell/scene_presets.h"
#include "shell/settings_dialog.h"
#include "shell/spatial_tools.h"
#include "shell/string_display.h"
#include "shell/viewpoint_panels.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace shell {

namespace {

QAction *Item(QMenu *menu, const char *name, const QString &caption, std::function<void()> action) {
    QAction *a = menu->addAction(caption);
    a->setObjectName(name);
    QObject::connect(a, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return a;
}

std::function<void()> Window(const char *windowClass) {
    return [windowClass] { core::CallHook(ChromeHooks.ShowToolWindow, std::string(windowClass)); };
}

bool WildcardMatch(std::string_view name, std::string_view prefix, std::string_view suffix) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char &ch : out)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return out;
    };
    const std::string n = lower(name);
    return n.size() >= prefix.size() + suffix.size() && n.rfind(lower(prefix), 0) == 0 &&
           n.compare(n.size() - suffix.size(), suffix.size(), lower(suffix)) == 0;
}

} // namespace

void OpenURL(const QString &url) {
    if (ChromeDialogs.OpenURL) {
        ChromeDialogs.OpenURL(url);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl(url)))
        ReportNoBrowser(url);
}

void ReportNoBrowser(const QString &url) {
    // The whole address, where the status bar would cut it off: on the clipboard and in a message.
    QGuiApplication::clipboard()->setText(url);
    AskOrInform(QString::fromStdString(NoBrowserText(url.toStdString())));
}

std::string NoBrowserText(const std::string &url) {
    return "No web browser could be opened for " + url +
           "\n\nThe address is on the clipboard: paste it into a browser yourself.";
}

bool AskYesNo(const QString &caption, const QString &text) {
    if (ChromeDialogs.AskYesNo)
        return ChromeDialogs.AskYesNo(caption, text);
    return QMessageBox::warning(FrmMap, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

TVersionAnswer CompareVersionText(const std::string &versionText, const std::string &programVersion,
                                  std::string &siteVersion) {
    siteVersion.clear();
    if (versionText.empty())
        return TVersionAnswer::None;
    siteVersion = core::TrimBlanks(versionText.substr(0, versionText.find('|')));
    if (siteVersion.empty())
        return TVersionAnswer::None;
    return siteVersion == programVersion ? TVersionAnswer::UpToDate : TVersionAnswer::Offer;
}

std::string CleanMarkerName(std::string name) {
    std::erase_if(name, [](char ch) { return ch == '$' || ch == '|'; });
    return name;
}

std::string PointMarkersText() {
    std::string text;
    char number[64];
    for (const TZRK4PointMarker &m : PointMarkers.Snapshot()) {
        std::snprintf(number, sizeof number, "%.6f$%.6f$", static_cast<double>(m.y), static_cast<double>(m.x));
        text += number + CleanMarkerName(m.name) + "|";
    }
    return text;
}

size_t ResetImageryTiles(const std::string &folder) {
    size_t deleted = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code one;
        // Only real files of the folder: a link is never followed, whatever it points at.
        if (!it->is_regular_file(one) || it->is_symlink(one))
            continue;
        const std::string name = it->path().filename().string();
        if (!WildcardMatch(name, "Jun", ".jpg") || fs::file_size(it->path(), one) != 0 || one)
            continue;
        deleted += fs::remove(it->path(), one);
        fs::remove(it->path().string() + ".dxt", one); // a missing companion is no error
    }
    return deleted;
}

std::string ResetImageryTilesText(size_t deleted) {
    if (deleted == 0)
        return "Imagery tiles reset: no empty tile was found; nothing to fetch again.";
    return "Imagery tiles reset: " + std::to_string(deleted) + (deleted == 1 ? " empty tile" : " empty tiles") +
           " deleted; fetched again when the map shows them.";
}

std::string PaletteRefreshText(size_t loaded, const std::string &folder, bool errors) {
    return "Color palettes refreshed: " + std::to_string(loaded) + (loaded == 1 ? " palette" : " palettes") +
           " loaded from " + folder + (errors ? " (some files have errors: see the list)" : "");
}

void AddMarkerClick() {
    QString name;
    // Cancelling adds nothing.
    const bool ok =
        TextPrompt ? TextPrompt("New marker...", "Enter name for marker (or leave blank):", name) : [&name] {
            bool accepted = false;
            name = QInputDialog::getText(FrmMap, "New marker...",
                                         "Enter name for marker (or leave blank):", QLineEdit::Normal, QString(),
                                         &accepted);
            return accepted;
        }();
    if (!ok)
        return;
    TZRK4PointMarker marker;
    marker.x = CursorLonLat.x;
    marker.y = CursorLonLat.y;
    marker.name = CleanMarkerName(name.toStdString());
    marker.newTime = FrameTick;
    PointMarkers.Add(marker);
    core::SetSetting(Configuration.pointMarkers, PointMarkersText());
}

void ClearAllMarkersClick() {
    PointMarkers.Clear();
    core::SetSetting(Configuration.pointMarkers, std::string());
}

void ShowExceptionsClick(bool checked) {
    core::SetSetting(Settings.generalShowExceptions, checked);
    if (FrmMap)
        FrmMap->ApplyExceptionDisplaySetting();
}

void ExitClick(TFrmMap &map) {
    if (AskYesNo("VIZ4", "Exit VIZ4?"))
        map.close();
}

void RunDailyUpdateCheck() {
    const TDateTime now = NowLocal();
    if (std::fabs(now - Settings.generalLastUpdateCheck) <= 1.0)
        return;
    core::SetSetting(Settings.generalLastUpdateCheck, now);
    if (FrmMap)
        FrmMap->C2Click(nullptr);
}

void BuildMenus(TFrmMap &map) {
    TMapChrome &c = *map.Chrome;
    QMenu *m = c.MainMenu = new QMenu(&map);
    m->setObjectName("MainMenu");
    Item(m, "C3", "Clear all layers", [&map] { map.C3Click(); });
    Item(m, "C7", "Custom Radar...", Window("TFrmCustomRadar"));
    Item(m, "M4", "Scene Builder...", [] { ShowScenePresets(); });
    Item(m, "L1", "Layer Presets...", [] { ShowLayerPresets(); });
    Item(m, "Settings1", "Settings...", [] { ShowSettingsDialog(); })->setShortcut(QKeySequence("Ctrl+O"));
    QMenu *gis = m->addMenu("GIS");
    Item(gis, "I1", "Manage Shapefiles...", [] { core::CallHook(ChromeHooks.ShowShapefileLayerControl); });
    Item(gis, "M3", "Manage Roads...", Window("TFrmRoadsControl"));
    Item(m, "T1", "Text annotations...", Window("TFrmTextAnnotation"));
    Item(gis, "GISsettings1", "GIS settings...", [] { ShowSettingsDialog(QString("GIS System")); });
    Item(m, "F1", "Placefile manager...", [&map] { gis::ShowPlacefileManager(&map); });
    Item(gis, "ConnectNMEAserialGPSreceiver1", "Connect NMEA serial GPS receiver...", Window("TFrmGPSConnection"));
    QMenu *advanced = m->addMenu("Advanced");
    Item(advanced, "M6", "Manual GOES-R Loader...", Window("TFrmGOESLoader"));
    QMenu *model = advanced->addMenu("Model Tab");
    Item(model, "G5", "Generate projection file from GRIB2...", [] { GenerateProjectionFileClick(); });
    Item(advanced, "R2", "Refresh color palettes from directory", [&map] {
        LoadColorPalettes();
        size_t loaded = 0;
        {
            std::shared_lock lock(ColorPalettesLock);
            loaded = ColorPalettes.size();
        }
        const bool errors = !ColorPaletteErrors.empty();
        map.statusBar()->showMessage(
            QString::fromStdString(PaletteRefreshText(loaded, core::ColorPaletteFolder(), errors)));
        if (errors)
            DisplayLargeString(ColorPaletteErrors, ColorPaletteErrorsCaption);
    });
    c.G1 = Item(advanced, "G1", "Show exceptions", [] {});
    c.G1->setCheckable(true);
    // Only the user's choice writes the setting; the start-up's check mark does not.
    QObject::connect(c.G1, &QAction::triggered, &map, [](bool on) { ShowExceptionsClick(on); });
    Item(advanced, "R1", "Reset imagery tiles", [&map] {
        map.statusBar()->showMessage(
            QString::fromStdString(ResetImageryTilesText(ResetImageryTiles(BackgroundCacheFolder))));
    });
    QMenu *telestration = m->addMenu("Telestration");
    Item(telestration, "C5", "Clear paint brush (Space)", [] { core::CallHook(ChromeHooks.ClearTelestration); });
    QMenu *updates = m->addMenu("Updates");
    QAction *check = Item(updates, "Checkforupdates1", "Check for updates", [] {});
    QObject::connect(check, &QAction::triggered, &map, [&map, check] { map.C2Click(check); });
    Item(m, "A1", "About", Window("TFrmAbout"));
    Item(m, "A2", "Exit", [&map] { ExitClick(map); });

    QMenu *mm = c.MapMenu = new QMenu(&map);
    mm->setObjectName("MapMenu");
    Item(mm, "A3", "Add marker...", [] { AddMarkerClick(); });
    Item(mm, "C6", "Clear all markers", [] { ClearAllMarkersClick(); });
    // The frames a second the map draws, measured, as a line of the time-stamp stack while checked.
    QAction *fps = Item(mm, "ShowmeasuredFPS1", "Show measured FPS", [] {});
    fps->setCheckable(true);
    fps->setChecked(render::ShowMeasuredFPS);
    QObject::connect(fps, &QAction::toggled, &map, [](bool on) { render::ShowMeasuredFPS = on; });
}

} // namespace shell

void TFrmMap::ShowCtrlRightClickMenu(const QPoint &globalPos) {
    Chrome->MapMenu->popup(globalPos);
}

void TFrmMap::C2Click(QObject *sender) {
    try {
        const std::string site = Configuration.serviceHosts.ProductWebSite;
        std::string text;
        const std::string url = site + "/VERSION";
        DownloadStringIfModified(url, DataFolder + "VERSION", text);
        // A check the user asked for says why it could not be made; the daily one stays silent.
        if (const std::string failure = net::LastExchangeFailure(); sender && !failure.empty()) {
            shell::AskOrInform(QString::fromStdString("Unable to check for updates (" + url + "): " + failure));
            return;
        }
        std::string siteVersion;
        const std::string version = GetProgramVersion();
        switch (shell::CompareVersionText(text, version, siteVersion)) {
        case shell::TVersionAnswer::Offer:
            if (shell::AskYesNo("VIZ4 Update", QString::fromStdString("A new version (V" + siteVersion +
                                                                      ") is available. Download now?")))
                shell::OpenURL(QString::fromStdString(site + "/download.html"));
            break;
        case shell::TVersionAnswer::UpToDate:
            if (sender)
                shell::AskOrInform(QString::fromStdString("Current version " + version + " up to date."));
            break;
        case shell::TVersionAnswer::None:
            break;
        }
    } catch (...) {
        // A failed check says nothing.
    }
}

void TFrmMap::C3Click() {
    for (auto &state : render::StormTrackSelection)
        state = 0;
    core::CallHook(shell::ChromeHooks.ClearManualStormTrack);
    const TZRK4TimelineProductsStatus saved = ProductsStatus;
    TZRK4TimelineProductsStatus &s = ProductsStatus;
    for (TShared<bool> *on : {&s.nationalRadarOn,
                              &s.satelliteOn,
                              &s.extendedSatelliteOn,
                              &s.METAROn,
                              &s.TOROn,
                              &s.SVROn,
                              &s.FFOn,
                              &s.SMOn,
                              &s.SQOn,
                              &s.SWSOn,
                              &s.EWWOn,
                              &s.SVRWatchesOn,
                              &s.saFrontsOn,
                              &s.saCentersOn,
                              &s.saMSLPOn,
                              &s.saWindVectorsOn,
                              &s.saFillOn,
                              &s.nexradOn,
                              &s.nexradTracks,
                              &s.nexradMeltingLayer,
                              &s.nexradTVSIcons,
                              &s.nexradHAILIcons,
                              &s.nexradMESOIcons,
                              &s.customRadarOn,
                              &s.tropicalSystemsOn,
                              &s.tropicalBestTrackOn,
                              &s.tropicalOfficialForecastOn,
                              &s.tropicalNHCForecastConeOn,
                              &s.tropicalForecastModelsOn,
                              &s.tropicalWindRadiiOn,
                              &s.tropicalForecastRadiiOn,
                              &s.tropicalReconDataOn,
                              &s.tropicalWatchesWarningsOn,
                              &s.tropicalFormationProbsOn,
                              &s.NWSAdvisoriesOn,
                              &s.NWSConvectiveOutlooksOn,
                              &s.NWSMesoscaleDiscussionsOn,
                              &s.NWSLocalStormReportsOn,
                              &s.NWSFireOutlooksOn,
                              &s.NWSRiverObservationsOn,
                              &s.EarthquakesOn,
                              &s.winterAccumulationsOn,
                              &s.ndfdOn,
                              &s.wpcQPFOn,
                              &s.wpcEROOn,
                              &s.wpcWWOn,
                              &s.fireMODISDetectionsOn,
                              &s.fireVIIRSDetectionsOn,
                              &s.mesoanalysisOn,
                              &s.misc2mtDifferenceOn,
                              &s.mrmsOn,
                              &s.lightningOn,
                              &s.marineBuoyObsOn,
                              &s.marineShipObsOn,
                              &s.CPCOn,
                              &s.DMOn})
        *on = false;
    s.SevereParameterOn = 0;
    for (size_t i = 0; i < 3; ++i)
        s.modelProProdIndices[i] = -1; // colour fill, vectors, contours; the second fill stays
    RefreshHeaderTabs();
    ApplyProductStatusChanges(&saved);
    shell::CallSaveProductStatus();
    shell::CallForceRefreshAllProducts();
}
