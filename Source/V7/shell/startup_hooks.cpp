// The hook tables that lower libraries declare, filled with the program's routines at start-up.
#include "shell/map.h"

#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/settings.h"
#include "gis/polygon_style.h"
#include "gis/shapefile_utils.h"
#include "gis/vector_engine.h"
#include "gis/vector_style.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products.h"
#include "hazards/vector_display.h"
#include "imagery/raster_engine.h"
#include "observations/metar_retrieval.h"
#include "platform/os/crash_report.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar_display/nexrad_render.h"
#include "radar_display/radar_ui_frame.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_font.h"
#include "render/render_layers.h"
#include "render/render_map_icons.h"
#include "render/render_timeline.h"
#include "shell/layerorderspanel.h"
#include "shell/timeline_bar.h"

#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

namespace shell {

namespace {

void RunOnUIThread(std::function<void()> fn, bool blocking) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), blocking ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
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
    render::Hooks.LoadCityDatabase = LoadCityDatabase;
    render::InstallMapIconLayers();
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
                    break; // the radar control dialog's timer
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
}

} // namespace

void InstallStartupHooks() {
    core::TProductHooks &p = core::ProductHooks;
    p.DeviceExists = [] { return D3DDevice != nullptr; };
    p.MainWindowMinimised = [] { return !FrmMap || FrmMap->isMinimized(); };
    metar::FillProductHooks(p);

    net::TNetworkUIHooks &ui = net::UIHooks();
    ui.RunOnUIThread = RunOnUIThread;
    ui.ShowActiveDownloads = [](const std::string &text, int64_t, int64_t) {
        RunOnUIThread([text] { ShowStatusText(text); }, false);
    };

    nws::RegisterNWSLoaders(p);
    // The warning and watch map layers and the object sets the warnings loaders build into.
    hazards::InstallHazardLayers();
    platform::os::SetProductStatusTextHook(core::ProductStatusSectionText);

    // The radar engine: the scheduler's radar hooks, the site lookup, the Level II services; its UI
    // calls go through the dispatcher and its frame clock is the renderer's.
    nexrad_engine::InstallEngine();
    nexrad_engine::Hooks.RunOnUIThread = RunOnUIThread;
    nexrad_engine::Hooks.FrameInProgress = [] { return FrameInProgress.load(); };
    nexrad_engine::EngineClock.FrameClock = render::FrameClockNow;
    InstallRadarFrameHooks();
    // The radar layer's draw routine, its shaders and the sweep release of the volume factories.
    InstallNEXRADRadarDisplay();
    InstallMapIconHooks();

    // The raster engine's layers, group questions, manager and shaders.
    raster::InstallRasterEngineHooks();

    core::PrimaryScreenHeight = [] {
        QScreen *screen = QGuiApplication::primaryScreen();
        return screen ? screen->geometry().height() : 0;
    };

    render::THooks &r = render::Hooks;
    r.LoadLayerOrders = LoadLayerOrders;
    r.UseDefaultLayerOrder = render::UseDefaultLayerOrder;
    r.ShowBackground = [] { return ::ShowBackground; };
    r.ShowGISLayers = [] { return ::ShowGISLayers; };
    r.RenderDataLayers = RenderDataLayers;
    r.LoadLineStyleSets = LoadLineStyleSets;
    r.LoadPolygonStyleSets = LoadPolygonStyleSets;
    dx11::Hooks.CreateLineShaders = CreateLineShaders;
    dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
    r.GoToViewpoint = [](int32_t index, uint32_t durationMs) {
        GoToViewpoint(index, static_cast<int32_t>(durationMs));
    };
    r.ShowDrawPanelCaption = [](const std::string &text) { RunOnUIThread([text] { ShowStatusText(text); }, false); };
    // The map fonts: their shaders and the rebuilds the font windows ask for.
    render::InstallFontHooks();
    InstallTimelineHooks();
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
}

void ApplySettingsHooks() {
    nws::TWarningSourceSettings w;
    w.dataSourceMode = Settings.severeWarningsDataSourceMode;
    w.dataSourceServerOverride = Settings.severeWarningsServerOverride;
    w.staticDataHost = Configuration.serviceHosts.StaticData;
    nws::SetWarningSourceSettings(w);
}

void FreeLayerDeviceResources() {
    FinalizeNEXRADRadarDisplay();
    FreeLineShaders();
    FreeBasicLineShaders();
}

void HaltRasterObjects() {
    if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
        m->HaltAll();
}

void FreeRasterObjects() {
    if (TZRK4RasterObjectManager *m = RasterObjectManager.load()) {
        m->DestroyAll();
        FreeRasterObjectManager();
    }
}

} // namespace shell
