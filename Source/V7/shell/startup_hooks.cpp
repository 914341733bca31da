// The hook tables that lower libraries declare, filled with the program's routines at start-up.
#include "shell/analysis_hooks.h"
#include "shell/map.h"

#include "core/basic_products.h"
#include "core/cache_prune.h"
#include "core/globals_time.h"
#include "core/hook_chain.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "gis/downloads/gis_complement.h"
#include "gis/downloads/gis_download.h"
#include "gis/editors/label_db_edit.h"
#include "gis/editors/style_editor.h"
#include "gis/editors/style_editor_support.h"
#include "gis/labels/map_label.h"
#include "gis/placefiles/placefile.h"
#include "gis/placefiles/placefile_manager.h"
#include "gis/roads/roads_control_form.h"
#include "gis/shapefiles/shapefile_extractor.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "gis/terrain/background_quadtree.h"
#include "gis/terrain/terrain_draw.h"
#include "gis/terrain/terrain_form.h"
#include "gis/terrain/terrain_sources.h"
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/tool_paths.h"
#include "gis/vectors/vector_engine.h"
#include "gis/vectors/vector_style.h"
#include "hazards/advisory_display.h"
#include "hazards/hazard_ui_hooks.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products.h"
#include "hazards/nws_products_advisories.h"
#include "hazards/nws_products_infotext.h"
#include "hazards/nws_products_spc.h"
#include "hazards/river_gauges.h"
#include "hazards/surface_analysis_load.h"
#include "hazards/tropical_products.h"
#include "hazards/vector_display.h"
#include "hazards/warning_control.h"
#include "hazards/warning_ui_hooks.h"
#include "hazards/watches_list.h"
#include "imagery/glm_products.h"
#include "imagery/goes16_products.h"
#include "imagery/goes_loader.h"
#include "imagery/mrms_products.h"
#include "imagery/mrms_ui.h"
#include "imagery/raster_engine.h"
#include "models/forecast_products.h"
#include "models/layer_frame_hooks.h"
#include "models/miscellaneous_products.h"
#include "models/model_pro_products.h"
#include "models/rap_analyses.h"
#include "models/vectorfield.h"
#include "observations/buoy_explorer_window.h"
#include "observations/marine_products.h"
#include "observations/metar_plots.h"
#include "observations/observation_hooks.h"
#include "observations/surface_ui.h"
#include "platform/os/crash_report.h"
#include "platform/ui/queued_call.h"
#include "platform/ui/silent_setters.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_storm_motion.h"
#include "radar_display/manual_tracking.h"
#include "radar_display/nexrad_render.h"
#include "radar_display/nexrad_render_overlays.h"
#include "radar_display/radar_control.h"
#include "radar_display/radar_ui_frame.h"
#include "radar_display/scit_system.h"
#include "radar_display/storm_motion_dialogs.h"
#include "render/atmosphere.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_probe.h"
#include "render/render_timeline.h"
#include "render/render_tools.h"
#include "shell/about.h"
#include "shell/alpha_selector.h"
#include "shell/basic_layers_hooks.h"
#include "shell/custom_radar_hooks.h"
#include "shell/downloader.h"
#include "shell/font_control.h"
#include "shell/goes_windows_hooks.h"
#include "shell/gps.h"
#include "shell/keyboard.h"
#include "shell/layer_controls.h"
#include "shell/layerorderspanel.h"
#include "shell/map_chrome.h"
#include "shell/map_interaction.h"
#include "shell/map_statusbar.h"
#include "shell/map_viewpoints.h"
#include "shell/menu_tools.h"
#include "shell/palette_selector.h"
#include "shell/placefile_timer.h"
#include "shell/ptype_control.h"
#include "shell/radar_tools_hooks.h"
#include "shell/scene_presets.h"
#include "shell/settings_dialog.h"
#include "shell/side_bar_panels.h"
#include "shell/string_display.h"
#include "shell/text_annotation.h"
#include "shell/text_appearance.h"
#include "shell/timeline_bar.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGroupBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace shell {

namespace {

void RunOnUIThread(std::function<void()> fn, bool blocking) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    if (!blocking) {
        platform::ui::QueueCall(app, std::move(fn));
        return;
    }
    // A worker waits for its step on the UI thread until the program closes: shutdown waits on the UI
    // thread for the workers and runs no events meanwhile, so a step asked for then would never come
    // and each would wait for the other. A step that comes once the program closes is not run.
    struct TStep {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto step = std::make_shared<TStep>();
    platform::ui::QueueCall(app, [step, fn = std::move(fn)] {
        if (!ApplicationClosing)
            fn();
        {
            const std::lock_guard guard(step->lock);
            step->finished = true;
        }
        step->done.notify_all();
    });
    std::unique_lock guard(step->lock);
    while (!step->done.wait_for(guard, std::chrono::milliseconds(50), [&step] { return step->finished; }))
        if (ApplicationClosing)
            return;
}

void ShowStatusText(const std::string &text) {
    if (FrmMap)
        FrmMap->statusBar()->showMessage(QString::fromStdString(text));
}

// The renderer's site, marker and city layers: the radar engine's site table and status times,
// the city database loader and the layer routines.
void InstallMapIconHooks() {
    render::TMapIconHooks &m = render::MapIconHooks;
    m.RadarSiteTable = [] {
        std::vector<render::TRadarSiteEntry> table;
        for (const TNEXRADRadarSite &s : NEXRADRadarSites)
            table.push_back({s.id, s.longitude, s.latitude});
        return table;
    };
    m.SiteStatusIndex = [] { return NEXRADSiteStatusIdx.load(); };
    m.SiteVolumeTime = [](int32_t table, int32_t site) {
        return table >= 0 && table < 2 && site >= 0 && site < NEXRADRadarSiteCount
                   ? NEXRADSiteStatus[size_t(table)][size_t(site)].load()
                   : 0;
    };
    m.LeftMouseDown = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
    // City names and the custom radar sites' names are drawn with their own map fonts.
    m.CityFont = [] { return ::CityFont; };
    m.GeneralSmallFont = [] { return ::GeneralSmallFont; };
    render::Hooks.LoadCityDatabase = LoadCityDatabase;
    render::InstallMapIconLayers();
}

// The city labels: the default database installed before the renderer's load, the placement thread
// the renderer starts, the rebuild a resize asks for, and the label layer reading the shown set (set
// before the GIS layers chain their road signs in front of it).
void InstallCityLabelHooks() {
    render::Hooks.LoadCityDatabase = [] {
        InstallDefaultCityDatabase();
        LoadCityDatabase();
    };
    render::Hooks.StartMapLabelThread = StartMapLabelThread;
    dx11::Hooks.RequestCityLabelRefresh = [] { CityLabelsForceUpdate = true; };
    render::LayerRoutines.Draw[15] = gis::DrawShownCityLabels;
    // The METAR plots are rebuilt by the label thread after its passes and on request.
    gis::MapLabelHooks.RecomputeVisibleMETARs = RecomputeVisibleMETARs;
    gis::MapLabelHooks.METARRecomputePending = METARRecomputePending;
    // The spacing bar only asks; the label thread rebuilds (a reload asked for already stays).
    ChromeHooks.RequestMETARPlotLayout = [] {
        int none = 0;
        METARReloadRequest.compare_exchange_strong(none, 1);
    };
}

// The marine plots: rebuilt by the label thread after camera moves and on request (the NDBC panel's
// spacing bar only asks), drawn after the lightning of layer 12; the surface frame's calls into the
// window, key B's silent tick of "Show sites" and the marker click's buoy explorer.
void InstallMarineHooks() {
    gis::MapLabelHooks.RecomputeVisibleMarineObservations = RecomputeVisibleMarineObservations;
    gis::MapLabelHooks.MarineRecomputePending = MarineRecomputePending;
    ChromeHooks.RequestBuoyPlotLayout = [] { MarineRecomputeRequested = true; };
    observations::InstallMarineLayer();
    observations::TSurfaceFrameHooks &f = observations::SurfaceFrameHooks;
    f.ReadProductStatusFromLayerControls = ReadProductStatusFromLayerControls;
    f.LoadHeaderUtilityWindow = [](QAbstractButton *sender) {
        if (FrmMap)
            FrmMap->LoadHeaderUtilityWindow(sender);
    };
    f.SaveProductStatus = shell::CallSaveProductStatus;
    KeyboardHooks.SurfaceBuoySitesBox = [](bool on) {
        if (observations::SurfaceLayersFrame)
            SetCheckBoxSilently(observations::SurfaceLayersFrame->sCheckBox1, on);
    };
    MapInteractionHooks.ShowBuoyExplorer = ShowBuoyExplorer;
}

// Shapefile layers name their tile cache files by the file's MD5 digest from the data folder's
// cache; a file that cannot be read gets no name, as before the digest existed.
void InstallResourceHooks() {
    gis::ShapefileMD5 = [](const std::string &path) {
        std::string md5;
        try {
            GetCachedShapefileMD5(path, md5);
        } catch (const core::EFileError &) {
            md5.clear();
        }
        return md5;
    };
}

// The draw window's cursor: read on the UI thread; from the render thread the read is handed over
// (a blocking hand-over could wait forever on a UI thread that waits for the render thread).
void RefreshCursorPosition() {
    QWindow *window = FrmMap ? FrmMap->DrawWindow : nullptr;
    if (!window)
        return;
    const QPoint p = window->mapFromGlobal(QCursor::pos());
    CursorScreenPos.X = p.x();
    CursorScreenPos.Y = p.y();
}

// A unit text as the map fonts draw it: the degree sign is character 127 (units written with it,
// as the radar's are, keep it), the other Latin-1 characters (the superscripts of "kg/m\u00B2") stay
// as UTF-8, anything else is left out.
std::string MapFontText(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text)
        if (c == L'\u00B0')
            out += '\x7f';
        else if (c > 0 && c <= 127)
            out += static_cast<char>(c);
        else if (c >= 0xA1 && c <= 0xFF)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    return out;
}

// The NEXRAD legend: the precipitation-type legends while typing shows, else the product's palette
// and unit against the palette's value range.
bool NEXRADLegend(std::vector<render::TLegendRequest> &requests) {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    if (!p.nexradOn || !Settings.nexradMapLegend)
        return false;
    render::TLegendRequest q;
    const bool typedProduct = p.nexradLevel2 ? p.nexradL2Product == 0 : p.nexradL3Product < 8 && p.nexradL3Product != 2;
    if (Settings.nexradPrecipitationTyping && typedProduct && radar_display::Hooks.PrecipTypeAnalysis) {
        const TDirect3DManagedTexture *analysis =
            radar_display::Hooks.PrecipTypeAnalysis(radar_display::TimelineTime());
        if (analysis && analysis->Ready()) {
            q.precipType = true;
            requests.push_back(q);
            return true;
        }
    }
    if (NEXRADClassesShown()) {
        // a key of the classes rather than a scale
        q.unit = "HCA";
        if (!NEXRADClassLegend(q.classes))
            return false;
        requests.push_back(q);
        return true;
    }
    const TSharedText *palette = GetNEXRADPaletteName();
    if (!palette)
        return false;
    // Before the first frame no palette range is built (0..0): a legend then would read "0 00".
    if (RadarPaletteValueRange[0][0] == RadarPaletteValueRange[0][1])
        return false;
    std::wstring unit;
    GetNEXRADDataUnits(unit);
    q.palette = palette->load();
    // in the unit the probe reads the product in
    q.unit = render::RadarShownUnit(3, MapFontText(unit), q.valueScale);
    q.rangeRule = true;
    q.min = RadarPaletteValueRange[0][0];
    q.max = RadarPaletteValueRange[0][1];
    requests.push_back(q);
    return true;
}

// What the probe reads off a product layer's surface: the unit of the product shown and the value
// range its probe pass spreads over the 16 bits of a sample. Every probe target of a product is
// answered here; a target whose layer is not built gives nothing.
struct TProbeProduct {
    std::string unit;
    double low = 0, high = 0;
};

// True for the targets answered here; the others go on down the chain.
bool ProbeProduct(int32_t target, TProbeProduct &out) {
    std::wstring unit;
    switch (target) {
    case 3: // NEXRAD, Level II or Level III: the probe's reading of the palette last built for it
        GetNEXRADDataUnits(unit);
        out.low = RadarProbeValueRange[0][0];
        out.high = RadarProbeValueRange[0][1];
        break;
    case 10: { // MRMS: the selected product's display range
        const int32_t product = std::min<int32_t>(ProductsStatus.mrmsProduct, MRMSProductCount - 1);
        float lo = 0, hi = 0;
        GetMRMSProductValueRange(product, lo, hi);
        out.low = lo;
        out.high = hi;
        out.unit = MapFontText(QString::fromUtf8(MRMSProductUnits[size_t(product)]).toStdWString());
        return true;
    }
    case 5: // mesoanalysis and difference fields: the chosen field's encoding range
    case 7:
        return analysis::AnalysisProbeRange(target, out.low, out.high, out.unit);
    case 11: // custom radar: its own palette's range
        GetCustomRadarDataUnits(unit);
        out.low = RadarProbeValueRange[1][0];
        out.high = RadarProbeValueRange[1][1];
        break;
    default:
        return false;
    }
    out.unit = MapFontText(unit);
    return true;
}

std::string ProbeProductUnit(std::string (*next)(int32_t), int32_t target) {
    TProbeProduct q;
    if (!ProbeProduct(target, q))
        return core::CallNext(next, std::string(), target);
    return q.unit;
}

bool ProbeValueRange(bool (*next)(int32_t, double &, double &), int32_t target, double &low, double &high) {
    TProbeProduct q;
    if (!ProbeProduct(target, q))
        return core::CallNext(next, false, target, low, high);
    low = q.low;
    high = q.high;
    // no palette built yet: nothing drawn to read
    return q.low != q.high;
}

} // namespace

// The radar, MRMS and analysis targets; the model, NDFD and other targets their own units add.
void InstallProbeValueHooks() {
    core::ChainHook<ProbeProductUnit>(render::ProbeHooks.ProductUnit);
    core::ChainHook<ProbeValueRange>(render::ProbeHooks.ValueRange);
    render::ProbeHooks.RadarClassText = [](int32_t target, uint8_t code, std::string &text) {
        if (target != 3 || !NEXRADClassesShown())
            return false;
        text = NEXRADClassText(code);
        return true;
    };
}

namespace {

// The overlay pass, the probe surfaces, and what they ask of the map window and the hazard layers.
void InstallOverlayHooks() {
    render::InstallOverlayHooks();
    render::InstallProbeHooks();
    InstallProbeValueHooks();
    render::InstallLegendHooks();
    render::LegendSources[render::lrNEXRAD] = NEXRADLegend;
    // The probe pass of the raster layers maps values through the shared encoding texture.
    raster::Hooks.ProbePaletteTexture = [] { return render::ProbeEncodingForDraw(); };
    radar_display::Hooks.ProbePaletteTexture = raster::Hooks.ProbePaletteTexture;
    // The measuring aids: the selected radar site, its current tilt and beam height.
    render::InstallToolHooks();
    gis::InstallToolPathHooks();
    render::ToolHooks.RoadNameAtPoint = [](float lon, float lat) {
        return ShapefileManager.GetRoadNameAtPoint(lon, lat);
    };
    render::ToolHooks.SelectedRadarSite = [](float &lon, float &lat) {
        const size_t i = Settings.nexradSiteIdx.load();
        if (i >= NEXRADRadarSites.size())
            return false;
        lon = NEXRADRadarSites[i].longitude;
        lat = NEXRADRadarSites[i].latitude;
        return true;
    };
    render::ToolHooks.CurrentTiltAngle = [] { return GetNEXRADTiltAngle(NEXRADTiltIndex.load()); };
    render::ToolHooks.ComputeBeamHeight = ComputeBeamHeight;
    render::Hooks.ReadCursorPosition = [](int32_t &x, int32_t &y) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) {
            RunOnUIThread(RefreshCursorPosition, false);
            return false;
        }
        RefreshCursorPosition();
        x = CursorScreenPos.X;
        y = CursorScreenPos.Y;
        return true;
    };
    // A click on the hovered radar site: the site layer hovers only while shown, and the hover
    // rectangle is centred 25 pixels right of the site's point.
    shell::TMapInteractionHooks &m = shell::MapInteractionHooks;
    m.RadarSiteLayerFade = [] { return RadarSiteHover.load() ? 1.0f : 0.0f; };
    m.RadarSiteLabelPoint = [](int32_t site, float &x, float &y) {
        if (site < 0 || static_cast<size_t>(site) >= RadarSiteGlobePoints.size())
            return false;
        glm::vec3 s;
        ProjectToScreen(MapCamera, s, RadarSiteGlobePoints[static_cast<size_t>(site)]);
        x = s.x + 25;
        y = s.y;
        return true;
    };
    m.ExecuteNewNEXRADSite = [](int32_t site) {
        if (FrmMap)
            FrmMap->ExecuteNewNEXRADSite(site);
    };
    render::TOverlayHooks &o = render::OverlayHooks;
    o.SetMapCursor = [](render::TMapCursor cursor) {
        RunOnUIThread(
            [cursor] {
                QWidget *panel = FrmMap ? FrmMap->DrawPanel : nullptr;
                if (!panel)
                    return;
                static const Qt::CursorShape shapes[] = {Qt::ArrowCursor, Qt::PointingHandCursor, Qt::UpArrowCursor,
                                                         Qt::BlankCursor};
                panel->setCursor(shapes[cursor]);
            },
            false);
    };
    o.DrawGPSPoint = DrawGPSPoint;
    o.WarningObjectsExist = [] { return RenderedWarningObjects.load() != nullptr; };
    o.WatchObjectsExist = [] { return RenderedWatchObjects.load() != nullptr; };
    // The warnings' and watches' hover (a click inside a polygon or a watch's area finds it) is the
    // hazard layers' own.
    o.ActiveZoneAtPoint = GetActiveZoneAtPoint;
    // The position line: the text the map window keeps from the last mouse move.
    o.CursorPositionText = [] { return CursorLatLonText.load(); };
    o.CursorLonLatRefreshed = UpdateCursorLatLonText;
}

// The radar engine reaches the radar frame from any thread: the work is queued onto the UI thread and
// finds the frame there (or nothing, once it is gone); whether it exists is answered from an atomic.
void InstallRadarFrameHooks() {
    using radar_display::RadarUIFrame;
    nexrad_engine::TEngineHooks &h = nexrad_engine::Hooks;
    h.RadarFrameExists = [] { return radar_display::PRadarFrame.load() != nullptr; };
    h.EnableFrameTimer = [](nexrad_engine::TFrameTimer timer) {
        RunOnUIThread(
            [timer] {
                if (!RadarUIFrame)
                    return;
                switch (timer) {
                case nexrad_engine::TFrameTimer::SweepUpdate:
                    RadarUIFrame->SweepUpdate->start();
                    break;
                case nexrad_engine::TFrameTimer::TiltUpdate:
                    RadarUIFrame->TiltUpdate->start();
                    break;
                case nexrad_engine::TFrameTimer::ApplyProdStatus:
                    RadarUIFrame->ApplyNEXRADProdStatusTimer->start();
                    break;
                case nexrad_engine::TFrameTimer::ControlDialogLCUI:
                    if (radar_display::FrmRadarControl)
                        radar_display::FrmRadarControl->LCUITimer->start();
                    break;
                }
            },
            false);
    };
    h.ShowLevel2Labels = [](const nexrad_engine::TLevel2Labels &l) {
        RunOnUIThread(
            [l] {
                if (RadarUIFrame)
                    RadarUIFrame->ShowLevel2Labels(l.NRT, l.VCP, l.SAILS, l.AVSET);
            },
            false);
    };
    // The tabs are rebuilt from the shared tilt list by the frame's one-shot timer.
    h.ShowTiltList = [](const std::string &) {
        RunOnUIThread(
            [] {
                if (RadarUIFrame)
                    RadarUIFrame->TiltUpdate->start();
            },
            false);
    };
    h.ResetRayfrontButton = [] {
        if (!RadarUIFrame)
            return;
        RadarUIFrame->mapMode0->setChecked(false);
        QFont f = RadarUIFrame->mapMode0->font();
        f.setBold(false);
        RadarUIFrame->mapMode0->setFont(f);
        RadarUIFrame->mapMode0->setText("Activate Rayfront");
        RadarUIFrame->mapMode0->update();
    };
    h.ShowLevel3Labels = [](const nexrad_engine::TLevel3Labels &l) {
        if (RadarUIFrame)
            RadarUIFrame->ShowLevel3Labels(l.AVSET, l.AVSETHighlight, l.SAILS, l.VCP);
    };
    // A site switch of the map window: the frame shows the new site at once, and its timer applies
    // the radar state for it.
    ChromeHooks.RadarFrameSiteChanged = [] {
        if (!RadarUIFrame)
            return;
        RadarUIFrame->SetRadarSiteSelection();
        RadarUIFrame->ApplyNEXRADProdStatusTimer->start();
    };
}

// The storm cell list and the storm tracks as the map window reaches them: the list's checks after a
// site change, its row of a clicked track, whether a track has a path, and the list's camera flight,
// key presses and tracking-mode button.
void InstallStormCellHooks() {
    ChromeHooks.ClearSCITChecks = [] {
        if (radar_display::FrmSCITControl)
            radar_display::FrmSCITControl->ClearSCITChecks();
    };
    shell::MapInteractionHooks.SelectStormCellTableRow = radar_display::SelectStormCellTableRow;
    shell::MapInteractionHooks.StormTrackHasPath = [](int32_t track) {
        return !StormTrackSnapshotOf(track).pathPoly.empty();
    };
    radar_display::TSCITHooks &h = radar_display::SCITHooks;
    h.FlyCameraToLatLon = FlyCameraToLatLon;
    h.MainWindowKeyDown = [](int &key, Qt::KeyboardModifiers shift) { shell::FormKeyDown(key, shift); };
    h.ToggleStormCellTrackingMode = [] { core::CallHook(KeyboardHooks.ToggleStormCellTrackingMode); };
}

// The small windows of the menus and layer frames: the transparency picker, the large text window,
// the about box, the text annotations and the GPS receiver, with what the renderer and the map
// window ask of them.
void InstallSmallWindowHooks() {
    TChromeHooks &c = ChromeHooks;
    c.ShowAlphaSelector = [](int layer, QPoint at) { ShowAlphaSelector(at.x(), at.y(), layer); };
    c.ShowPaletteSelector = [](int channel, QPoint at) { ShowPaletteSelector(at.x(), at.y(), channel); };
    c.CloseSelectors = [] {
        FrmAlphaSelector()->Done();
        FrmPaletteSelector()->Done();
    };
    // A palette reload (rendering thread) redraws the selector's glyphs on the UI thread.
    core::PaletteHooks.UpdatePaletteGlyphs = [] {
        RunOnUIThread(
            [] {
                if (TFrmPaletteSelector *w = PaletteSelectorIfCreated())
                    w->UpdatePaletteGlyphs(-1);
            },
            false);
    };
    c.ShowToolWindow = [next = c.ShowToolWindow](const std::string &windowClass) {
        QWidget *w = windowClass == "TFrmAbout"            ? static_cast<QWidget *>(FrmAbout())
                     : windowClass == "TFrmGPSConnection"  ? static_cast<QWidget *>(FrmGPSConnection())
                     : windowClass == "TFrmTextAnnotation" ? static_cast<QWidget *>(FrmTextAnnotation())
                                                           : nullptr;
        if (w) {
            w->show();
            w->raise();
        } else if (next) {
            next(windowClass);
        }
    };
    gis::PlacefileManagerHooks.DisplayLargeString = [](const std::string &caption, const std::string &text) {
        DisplayLargeString(text, caption);
    };
    render::Hooks.LoadTextAnnotations = LoadTextAnnotations;
    c.ShowPrecipTypingControl = [](QPoint) { ShowPrecipTypingControl(); };
    // The overlay pass's annotation step is the frame's point on the rendering thread where the
    // typing shaders and palettes asked for by these windows are rebuilt, and where a scene
    // preset's overlay picture becomes its texture.
    render::OverlayHooks.DrawTextAnnotations = [] {
        ServicePrecipTypingRequests();
        ServiceOverlayImageRequest();
        DrawTextAnnotations();
    };
    MapInteractionHooks.EndTextAnnotationMove = EndTextAnnotationPlacement;
    render::OverlayHooks.GPSConnected = [] { return GPSConnected.load(); };
    render::MapIconHooks.GPSPosition = [](float &lon, float &lat) {
        double x = 0, y = 0;
        if (!GPSPosition(x, y))
            return false;
        lon = static_cast<float>(x);
        lat = static_cast<float>(y);
        return true;
    };
}

// The model timeline drives the model loop player; the player shows its state in the timeline.
void InstallModelLoopCalls() {
    shell::TModelLoopCalls &m = shell::ModelLoop;
    m.CurrentTime = [] { return ::ModelLoop.CurrentTime.load(); };
    m.SetCurrentTime = [](TDateTime t) {
        ::ModelLoop.CurrentTime = t;
        ::ModelLoop.Reselect = true;
    };
    m.StartTime = [] { return ::ModelLoop.StartTime.load(); };
    m.EndTime = [] { return ::ModelLoop.EndTime.load(); };
    m.Playing = [] { return ::ModelLoop.Playing.load(); };
    m.Pause = PauseModelLoop;
    m.Play = PlayModelLoop;
    m.StepBackward = StepModelLoopBackward;
    m.StepForward = StepModelLoopForward;
    models::Hooks.ShowModelLoopPaused = [] {
        if (TTimelineBar *bar = shell::TimelineBar())
            bar->ShowModelLoopPaused();
    };
    models::Hooks.SetModelLoopSlider = [](int position) {
        if (TTimelineBar *bar = shell::TimelineBar())
            bar->SetModelSliderPosition(position);
    };
    models::Hooks.StartModelTimelineLoop = [] {
        if (TTimelineBar *bar = shell::TimelineBar())
            bar->StartModelTimelineLoop();
    };
    ChromeHooks.ResetModelContourMarker = ResetModelContourMarker;
    ChromeHooks.DiscardMSLPContourPalette = hazards::DiscardMSLPContourPalette;
}

// The model engine: its downloads, frames and vector field, with the UI calls it makes.
void InstallModelEngineHooks() {
    models::InstallModelHooks();
    models::Hooks.RunOnUIThread = RunOnUIThread;
    models::Hooks.SyncVectorPanel = [] {
        auto *panel = FrmMap ? dynamic_cast<TVectorBarPanel *>(SideBarPanel(*FrmMap, 1)) : nullptr;
        if (!panel)
            return;
        panel->ShowVectorStyle();
        panel->sRadioButton1Click(nullptr);
    };
    models::InstallModelLayers();
    InstallModelLoopCalls();
}

// The MRMS layer: the scheduler's and the renderer's hooks, the frame textures of the gridded loops,
// and the pickers its side-bar frame opens.
void InstallMRMSLayer() {
    core::TProductHooks &p = core::ProductHooks;
    p.CreateFrameTexture = [] { return new TDirect3DManagedTexture; };
    p.FreeFrameTexture = [](TDirect3DManagedTexture *t) { t->Free(); };
    p.DestroyFrameTexture = [](TDirect3DManagedTexture *t) { delete t; };
    mrms::InstallMRMSHooks();
    mrms::TFrameHooks &f = mrms::FrameHooks;
    f.ShowPaletteSelector = [](int channel, QPoint at) { ShowPaletteSelector(at.x(), at.y(), channel); };
    f.ShowAlphaSelector = [](int layer, QPoint at) { ShowAlphaSelector(at.x(), at.y(), layer); };
    f.ShowPrecipTypingControl = [](QPoint) { ShowPrecipTypingControl(); };
}

// The earthquakes, fire detections, drought monitor and river gauges, and what the mesoanalysis and
// miscellaneous frames ask of the shell and the hazard layers. Layer 3 draws the fires and
// earthquakes first, then the river gauges.
void InstallMiscellaneousLayers() {
    models::InstallMiscellaneousProducts();
    hazards::InstallRiverGauges();
    models::TLayerFrameHooks &f = models::LayerFrameHooks;
    f.ShowAlphaSelector = [](int layer, QPoint at) { ShowAlphaSelector(at.x(), at.y(), layer); };
    f.ShowPaletteSelector = [](int channel, QPoint at) { ShowPaletteSelector(at.x(), at.y(), channel); };
    f.DisplayLargeString = [](const std::string &text, const std::string &title) { DisplayLargeString(text, title); };
    f.ReloadRiverGauges = hazards::ReloadRiverGauges;
    f.RiverGaugesStatus = hazards::RiverGaugesStatusText;
    f.ForgetFireOutlook = [] { nws::SPCLoaderState().FireParsedPath.store(std::string()); };
    f.FireOutlookStatus = nws::FireOutlookStatusText;
    f.EditFireOutlookStyle = [](int category) {
        const std::vector<const char *> &names = nws::OutlookStyleNames(nws::osgFire);
        if (category < 0 || size_t(category) >= names.size())
            return;
        const std::string name = names[size_t(category)];
        ::EditVectorObjectStyle(&nws::OutlookStyleSettings(nws::osgFire, category), name + "Settings", 2, name, name);
    };
}

// The NWS alert zones and the SPC/WPC products: their loaders' starts, the zone layers' questions,
// their layer routines, and what their windows ask of the shell (the large text window, the
// browser, messages, and the advisories window on a click of an alerted zone).
void InstallHazardUIHooks() {
    nws::InstallNWSProducts();
    hazards::THazardUIHooks &h = hazards::HazardUIHooks;
    h.DisplayLargeString = [](const std::string &text, const std::string &caption) {
        DisplayLargeString(text, caption);
    };
    h.OpenURL = [](const std::string &url) {
        const QString address = QString::fromStdString(url);
        if (!ChromeDialogs.OpenURL)
            return QDesktopServices::openUrl(QUrl(address));
        ChromeDialogs.OpenURL(address);
        return true;
    };
    h.ShowMessage = [](const std::string &text) { AskOrInform(QString::fromStdString(text)); };
    MapInteractionHooks.LoadAdvisoriesFromPFZone = [](const std::string &zone) {
        FrmAdvisories(FrmMap)->LoadAdvisoriesFromPFZone(zone);
    };
}

// The warning info box, the warnings and watches lists, the warning display settings and the tracking
// arrows: what they ask of the map window (flights, the font editors, the large text window) and
// what the map window's clicks and buttons open.
void InstallWarningUIHooks() {
    hazards::InstallWarningLayerHooks();
    hazards::TWarningUIHooks &w = hazards::WarningUIHooks;
    w.FlyCameraToLatLon = [](int32_t ms, float lon, float lat, float zoom, float tilt, float swivel, float lookAt) {
        FlyCameraToLatLon(ms, lon, lat, zoom, tilt, swivel, lookAt, 0);
    };
    w.EditMapAnnotationFont = [] { FrmFontControl()->EditFont(MapAnnotationFont); };
    w.EditMapAnnotationTextAppearance = [] { FrmTextAppearance()->EditTextAppearance(&MapAnnotationFontAppearance); };
    w.ClearManualStormTrack = [] { core::CallHook(MapInteractionHooks.ClearManualStormTrack); };
    MapInteractionHooks.BuildWarningInfoText = [](const TNWSPolygonWarning &warning) {
        hazards::ForgetSelectedWarningAnchor();
        SelectedWarningInfoText.Generate(warning);
    };
    MapInteractionHooks.ClearWarningInfoText = [] {
        hazards::ForgetSelectedWarningAnchor();
        SelectedWarningInfoText.Clear();
    };
    // A new radar site: the information box of the warning chosen on the old view goes with it.
    ChromeHooks.RadarFrameSiteChanged = [next = ChromeHooks.RadarFrameSiteChanged] {
        render::SelectedWarningKey = "";
        core::CallHook(MapInteractionHooks.ClearWarningInfoText);
        core::CallHook(next);
    };
    MapInteractionHooks.ShowWarningTextHistory = [](const TNWSPolygonWarning &warning) {
        ShowWarningTextHistory(warning);
    };
    MapInteractionHooks.ShowWatchText = [](int32_t id) { ShowWatchText(std::to_string(id)); };
    ChromeHooks.ShowWatchesList = [] {
        TFrmWatchesList *list = FrmWatchesList(FrmMap);
        list->show();
        list->raise();
    };
    ChromeHooks.ShowToolWindow = [next = ChromeHooks.ShowToolWindow](const std::string &windowClass) {
        if (windowClass == "TFrmWarningControl") {
            TFrmWarningControl *control = FrmWarningControl(FrmMap);
            control->show();
            control->raise();
        } else if (next) {
            next(windowClass);
        }
    };
}

// The terrain background: the renderer's terrain hooks and the map mode that shows it. The map-mode
// commands' start, stop and running state are the chrome's own (header bar).
void InstallTerrainEngineHooks() {
    InstallTerrainHooks();
    TerrainBackgroundOn = [] { return ::ShowBackground.load(); };
}

} // namespace

namespace {

// The map-object settings that the bars' style buttons name.
TVectorObjectSettings *MapObjectSettingsNamed(const std::string &name) {
    using namespace hazards;
    static const std::pair<const char *, TWatchStyle> named[] = {
        {"TORWatchSettings", wsTOR},
        {"SVRWatchSettings", wsSVR},
        {"TORPDSWatchSettings", wsTORPDS},
        {"SVRPDSWatchSettings", wsSVRPDS},
        {"TORAviationWatchSettings", wsTORAviation},
        {"SVRAviationWatchSettings", wsSVRAviation},
    };
    for (const auto &[settingsName, style] : named)
        if (name == settingsName)
            return &WatchSettings[size_t(style)];
    return nullptr;
}

} // namespace

void InstallChromeLeftoverHooks() {
    TChromeHooks &c = ChromeHooks;
    c.EditVectorObjectStyle = [](const std::string &settingsName, int shapeType, const std::string &lineStyle,
                                 const std::string &polygonStyle) {
        if (TVectorObjectSettings *settings = MapObjectSettingsNamed(settingsName))
            ::EditVectorObjectStyle(settings, settingsName, shapeType, lineStyle, polygonStyle);
    };
    // Freeing them here would leave the last probe camera in place, so that probe mode at the same
    // view would show no values; the release tick frees them on the rendering thread and forgets it.
    c.FreeProbeSurfaces = [] { ProbeReleaseTick = std::max<uint32_t>(FrameTick.load(), 1); };
    // Read on the UI thread, put into its texture by the overlay pass (ServiceOverlayImageRequest).
    LoadOverlayImage = RequestOverlayImage;
}

// Restoring the default GIS layer list stops the layer manager and selects map mode 2 as the title
// bar does, which starts it again on the new list.
void InstallGISEditorHooks() {
    gis::GISEditorHooks.SelectMapMode = [](int mode) {
        if (!FrmMap)
            return;
        ShowGISLayers = false; // the manager was stopped, so the mode starts it again
        MappingModeClick(*FrmMap, mode);
    };
}

// The road window and the GIS complement download: opened from the menus, the settings dialog and
// the layer list by class name, the complement's archives fetched by the resource downloader (made
// on first use), which hands its steps back to the download window.
void InstallRoadAndComplementHooks() {
    static QPointer<TFrmDownloader> downloader;
    gis::GISDownloadHooks.DownloadURL = [](const std::string &url, const std::string &path,
                                           const std::string &caption) {
        if (!downloader)
            downloader = new TFrmDownloader(FrmMap);
        downloader->DownloadURL(url, path, caption);
    };
    TDownloaderGISHooks &d = DownloaderGISHooks();
    d.SetGISDownloadStepRoads = SetGISDownloadStepRoads;
    d.SetGISDownloadStepComplement = SetGISDownloadStepComplement;
    d.GISDownloadWindowExists = [] { return gis::GISDownloadIfCreated() != nullptr; };
    d.CheckGISComplement = [] { CheckGISComplement(); };
    gis::GISEditorHooks.ShowRoadsControl = [] { gis::ShowRoadsControl(FrmMap); };
    ChromeHooks.ShowGISDownloadIfIncomplete = gis::ShowGISDownloadIfIncomplete;
    ChromeHooks.ShowToolWindow = [next = ChromeHooks.ShowToolWindow](const std::string &windowClass) {
        if (windowClass == "TFrmRoadsControl")
            gis::ShowRoadsControl(FrmMap);
        else if (windowClass == "TFrmGISDownload" || windowClass == "TFrmGISComplementDownload")
            gis::ShowGISDownload();
        else if (next)
            next(windowClass);
    };
}

// The map modes that hide the GIS layers stop their engine; the stop waits for a frame that is
// drawing the layers and frees them before the next one.
void InstallGISLayerStopHook() {
    ChromeHooks.StopShapefileManager = StopShapefileManager;
}

void InstallStartupHooks() {
    core::TProductHooks &p = core::ProductHooks;
    p.DeviceExists = [] { return D3DDevice != nullptr; };
    p.MainWindowMinimised = [] { return !FrmMap || FrmMap->isMinimized(); };
    observations::InstallObservationHooks(p);

    net::TNetworkUIHooks &ui = net::UIHooks();
    ui.RunOnUIThread = RunOnUIThread;
    ui.ShowActiveDownloads = [](const std::string &text, int64_t, int64_t) {
        RunOnUIThread([text] { ShowActiveDownloads(text); }, false);
    };

    nws::RegisterNWSLoaders(p);
    hazards::RegisterSurfaceAnalysisLoaders(p);
    // Placefiles draw in layer 0 first; the warnings' layer routine chains the one it finds there.
    gis::InstallPlacefileLayer();
    // The warning and watch map layers and the object sets the warnings loaders build into.
    hazards::InstallHazardLayers();
    // The tropical layers' scheduler question and the reconnaissance dots of layer 21.
    hazards::InstallTropicalProducts(p);
    TropicalUIHooks().RunOnUIThread = [](std::function<void()> fn) { RunOnUIThread(std::move(fn), true); };
    InstallModelEngineHooks();
    InstallHazardUIHooks();
    InstallMiscellaneousLayers();
    platform::os::SetProductStatusTextHook(core::ProductStatusSectionText);

    // The radar engine: the scheduler's radar hooks, the site lookup, the Level II services; its UI
    // calls go through the dispatcher and its frame clock is the renderer's.
    nexrad_engine::InstallEngine();
    nexrad_engine::Hooks.RunOnUIThread = RunOnUIThread;
    nexrad_engine::Hooks.FrameInProgress = [] { return FrameInProgress.load(); };
    // Sweeps a loader built are uploaded and drawn by the next frame: a map at rest draws one only
    // when asked (or after a second), so the loaders ask.
    nexrad_engine::Hooks.SetRenderNewDataFlag = [] { render::RequestRedraw(); };
    nexrad_engine::EngineClock.FrameClock = render::FrameClockNow;
    InstallRadarFrameHooks();
    InstallStormCellHooks();
    // The radar control dialog, the manual storm track and its window, the storm track stems.
    InstallRadarToolHooks();
    // The radar layer's draw routine, its shaders and the sweep release of the volume factories.
    InstallNEXRADRadarDisplay();
    // The storm motion drawn on the map, and the storm motion dialog's flight to the radar.
    shell::MapInteractionHooks.InvalidateNEXRADDerivedSweeps = [] { InvalidateNEXRADDerivedSweeps(0); };
    shell::MapInteractionHooks.UpdateStormMotionDialog = radar_display::UpdateStormMotionDialog;
    radar_display::StormMotionDialogHooks.FlyCameraToLatLon = [](float lon, float lat, float zPos) {
        FlyCameraToLatLon(-1, lon, lat, zPos, 0, 0, 0, 0);
    };
    InstallMapIconHooks();
    InstallCityLabelHooks();
    // The GIS layers: their draw routines (the road signs before the city labels), the start hook,
    // the zone lookup and the advisories' county update.
    gis::InstallGISLayerHooks();
    // The experimental background tree: its frame pass (it draws nothing while no tree exists).
    InstallBackgroundQuadTreeHooks();
    // The terrain form's palette button opens the palette picker on the tint palette's channel.
    ShowTerrainPalettePicker = [] {
        const QPoint at = QCursor::pos();
        ShowPaletteSelector(at.x(), at.y(), 31);
    };

    // The raster engine's layers, group questions, manager and shaders.
    raster::InstallRasterEngineHooks();
    raster::Hooks.CreateQuadTreeShaders = CreateQuadTreeShaders;
    InstallMRMSLayer();
    InstallAnalysisHooks();
    raster::Hooks.RunOnUIThread = RunOnUIThread;
    // The surface fills lie on the model grid of the projection table (no table in memory).
    raster::Hooks.CreateProjectionVertexBuffer = [](TDirect3DManagedVertexBuffer &buffer, const T2DFloatPoint &extent,
                                                    const std::string &file) {
        CreateProjectionVertexBuffer(buffer, extent, file, nullptr);
    };
    InstallGOESWindowHooks();
    InstallBasicLayersHooks();
    InstallMarineHooks();

    core::PrimaryScreenHeight = [] {
        QScreen *screen = QGuiApplication::primaryScreen();
        return screen ? screen->geometry().height() : 0;
    };

    render::THooks &r = render::Hooks;
    r.LoadLayerOrders = LoadLayerOrders;
    r.UseDefaultLayerOrder = render::UseDefaultLayerOrder;
    r.ShowBackground = [] { return ::ShowBackground.load(); };
    r.RenderDataLayers = RenderDataLayers;
    render::InstallAtmosphereLayer();
    r.LoadLineStyleSets = [] {
        // A new data folder starts with the warning and watch styles; the polygon libraries are
        // loaded after the line libraries.
        hazards::InstallDefaultHazardStyles();
        LoadLineStyleSets();
    };
    r.LoadPolygonStyleSets = LoadPolygonStyleSets;
    dx11::Hooks.CreateLineShaders = CreateLineShaders;
    dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
    r.GoToViewpoint = [](int32_t index, uint32_t durationMs) {
        GoToViewpoint(index, static_cast<int32_t>(durationMs));
    };
    r.ShowDrawPanelCaption = [](const std::string &text) { RunOnUIThread([text] { ShowStatusText(text); }, false); };
    // In dual-monitor mode the map is drawn on the output monitor's own window, whatever the main
    // window's state.
    r.MainWindowHidden = [] {
        return FrmMap && !Configuration.dualmActivated && (FrmMap->isMinimized() || !FrmMap->isVisible());
    };
    // The map fonts: their shaders and the rebuilds the font windows ask for.
    render::InstallFontHooks();
    InstallTimelineHooks();
    InstallResourceHooks();
    InstallChromeHooks();
    InstallOverlayHooks();
    // The forecast loader's request, the NDFD and winter layers and their legend, time and probe rows.
    forecast::InstallForecastHooks();
    // The WPC and CPC outlooks, and what the forecast, NDFD and winter frames ask of the shell.
    forecast::InstallOutlookLayers();
    forecast::Hooks.ShowAlphaSelector = [](int layer, const QPoint &at) { ShowAlphaSelector(at.x(), at.y(), layer); };
    forecast::Hooks.ShowPaletteSelector = [](int channel, const QPoint &at) {
        ShowPaletteSelector(at.x(), at.y(), channel);
    };
    forecast::Hooks.RunOnUIThread = RunOnUIThread;
    shell::InstallSettingsDialogHooks();
    InstallKeyboardHooks();
    // The keys that open the settings dialog or set its boxes without their actions.
    KeyboardHooks.ShowSettingsDialog = [] { ShowSettingsDialog(); };
    KeyboardHooks.SettingsHDRLightingBox = [](bool on) {
        if (FrmSettings && FrmSettings->HDRGlobeLighting)
            SetCheckBoxSilently(FrmSettings->HDRGlobeLighting, on);
    };
    KeyboardHooks.SettingsAtmosphereBox = [](bool on) {
        if (!FrmSettings || !FrmSettings->isVisible())
            return;
        if (auto *group = FrmSettings->findChild<QGroupBox *>("atmosphereOn")) {
            const QSignalBlocker quiet(group);
            group->setChecked(on);
        }
    };
    InstallMenuToolsHooks();
    // The capture keys, the settings dialog on a named tab and the output-size text after Apply.
    KeyboardHooks.CaptureImage = [] {
        if (FrmMap)
            ImageCaptureClick(*FrmMap);
    };
    KeyboardHooks.RecompileShaders = RecompileShadersClick;
    KeyboardHooks.TogglePaintBrush = [] {
        if (FrmMap)
            TelestrationToggleClick(*FrmMap);
    };
    ShowSettingsWindow = [](const std::string &tab) {
        TFrmSettings *dialog = ShowSettingsDialog();
        if (!dialog || !dialog->Tabs || tab.empty())
            return;
        for (int i = 0; i < dialog->Tabs->count(); ++i)
            if (dialog->Tabs->tabText(i).toStdString() == tab)
                dialog->Tabs->setCurrentIndex(i);
    };
    SettingsDialogHooks.UpdateWindowSizeButtonDims = [] {
        if (FrmMap)
            UpdateWindowSizeButtonDims(*FrmMap);
    };
    // Windows the menus and the settings dialog open by class name, made on first use and kept.
    ChromeHooks.ShowToolWindow = [next = ChromeHooks.ShowToolWindow](const std::string &windowClass) {
        static QPointer<TFrmLabelDBEdit> cityLabels;
        QWidget *w = nullptr;
        if (windowClass == "TFrmSettings") {
            w = ShowSettingsDialog();
        } else if (windowClass == "TFrmCityLabelEditor") {
            if (!cityLabels)
                cityLabels = new TFrmLabelDBEdit(FrmMap);
            w = cityLabels;
        } else if (windowClass == "TFrmShapefileExtractor") {
            w = gis::ShapefileExtractor();
        } else if (windowClass == "TFrmTerrainSettings") {
            ShowTerrainForm();
            return;
        }
        if (w) {
            w->show();
            w->raise();
        } else if (next) {
            next(windowClass);
        }
    };
    InstallGISEditorHooks();
    InstallRoadAndComplementHooks();
    InstallGISLayerStopHook();

    // The placefile refresh pass runs on the main window's placefile timer; a new load starts it.
    PlacefileTimerHooks.RefreshPass = gis::PlacefileRefreshPass;
    gis::RequestPlacefileTimer = [] { RunOnUIThread(StartPlacefileTimer, false); };
    // The memory timer's cache pruning check and the map's Ctrl+right-click menu.
    MemoryTimerHooks.CheckCacheClear = [] { VIZ4CheckCacheClear(); };
    MapInteractionHooks.CtrlRightClickMenu = [](const QPoint &globalPos) {
        if (FrmMap)
            FrmMap->ShowCtrlRightClickMenu(globalPos);
    };
    InstallSmallWindowHooks();
    InstallCustomRadarHooks();
    InstallChromeLeftoverHooks();
    InstallTerrainEngineHooks();
    InstallWarningUIHooks();
}

void InstallTimelineHooks() {
    // The timeline state lives beside the loop clock; the libraries read it through their hooks.
    render::Hooks.TimelineLiveMode = [] { return ::TimelineLiveMode.load(); };
    render::Hooks.UpdateTimelineClock = UpdateTimelineClock;
    radar_display::Hooks.TimelineLiveMode = [] { return ::TimelineLiveMode.load(); };
    radar_display::Hooks.TimelinePausedAtEnd = [] { return TimelinePaused.load() && TimelineAtEnd.load(); };
    nexrad_engine::Hooks.TimelineLiveMode = [] { return ::TimelineLiveMode.load(); };
    nexrad_engine::Hooks.StepTimelineToNewest = [] {
        RunOnUIThread(
            [] {
                if (TTimelineBar *bar = TimelineBar())
                    bar->StepTimeline("ToolButton10");
            },
            false);
    };
    // The loop's raster intervals come from the raster object manager.
    render::TTimelineHooks &t = render::TimelineHooks;
    t.RasterManagerExists = [] { return RasterObjectManager.load() != nullptr; };
    t.RasterShortestFrameInterval = [] {
        TZRK4RasterObjectManager *m = RasterObjectManager.load();
        return m ? m->ShortestFrameInterval() : 0.0;
    };
    t.RasterGeneralLoopDuration = [] {
        TZRK4RasterObjectManager *m = RasterObjectManager.load();
        return m ? m->GeneralLoopDuration() : 0u;
    };
}

void ApplyConfigurationHooks() {
    if (!Configuration.serviceHosts.TimeServer.empty())
        core::SetClockCheckServer(Configuration.serviceHosts.TimeServer);
    const TZRK4ConfigurationServiceHosts &h = Configuration.serviceHosts;
    models::SetModelDataMirrorHosts(h.NCEPFTP, h.NCEPFTPPRD, h.NOMADS);
}

void ApplySettingsHooks() {
    nws::TWarningSourceSettings w;
    w.dataSourceMode = Settings.severeWarningsDataSourceMode;
    w.dataSourceServerOverride = Settings.severeWarningsServerOverride;
    w.staticDataHost = Configuration.serviceHosts.StaticData;
    nws::SetWarningSourceSettings(w);
}

void FreeLayerDeviceResources() {
    FreeManualGOESFrames();
    FreeGOESProducts();
    FreeMultispectralRGBProducts();
    FinalizeNEXRADRadarDisplay();
    radar_display::FinalizeManualStormTracking();
    models::FreeVectorFieldResources();
    FreeModelLayerResources();
    hazards::FreeMSLPContourResources();
    nws::FreeSPCProductTextures();
    FreeLineShaders();
    FreeBasicLineShaders();
    lightning::ResetGLMRenderState();
}

void HaltRasterObjects() {
    if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
        m->HaltAll();
}

void FreeRasterObjects() {
    mrms::FreeMRMSFrames();
    if (TZRK4RasterObjectManager *m = RasterObjectManager.load()) {
        m->DestroyAll();
        FreeRasterObjectManager();
    }
    FreeMultispectralRGBINI();
}

} // namespace shell
