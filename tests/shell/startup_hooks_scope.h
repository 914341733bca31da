// The program's start-up hooks for one test or test suite. shell::InstallStartupHooks fills the hook
// tables of every library with the program's routines (loader threads, downloads, windows); left
// filled, they would reach the tests that run after it in the same process, for example a product
// status change starting the real loaders in a later test's data folder. The scope keeps a copy of
// every table the start-up fills and puts it back when it ends.
//
//   shelltest::TStartupHooksScope hooks; // saves the tables, then installs the program's hooks
//
// A table that InstallStartupHooks starts to fill belongs in Keep() below.
#pragma once

#include "core/basic_products.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/downloads/gis_download.h"
#include "gis/editors/style_editor_support.h"
#include "gis/labels/map_label.h"
#include "gis/placefiles/placefile.h"
#include "gis/placefiles/placefile_manager.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "gis/terrain/terrain_form.h"
#include "gis/terrain/terrain_sources.h"
#include "hazards/hazard_ui_hooks.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products.h"
#include "hazards/surface_analysis_load.h"
#include "hazards/warning_ui_hooks.h"
#include "imagery/goes_windows.h"
#include "imagery/mrms_ui.h"
#include "imagery/raster_engine.h"
#include "models/forecast_products.h"
#include "models/model_pro_products.h"
#include "observations/surface_ui.h"
#include "platform/os/crash_report.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2.h"
#include "radar_display/nexrad_render.h"
#include "radar_display/radar_ui_frame.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_overlay_capture.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"
#include "render/render_timeline.h"
#include "render/render_tools.h"
#include "shell/downloader.h"
#include "shell/keyboard.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/map_interaction.h"
#include "shell/map_statusbar.h"
#include "shell/map_styles.h"
#include "shell/menu_tools.h"
#include "shell/placefile_timer.h"
#include "shell/scene_presets.h"
#include "shell/settings_dialog.h"

#include <functional>
#include <vector>

namespace shelltest {

class TStartupHooksScope {
public:
    TStartupHooksScope() {
        // core, hazards, observations
        Keep(core::ProductHooks);
        Keep(core::PaletteHooks);
        Keep(core::PrimaryScreenHeight);
        Keep(core::NEXRADSiteIndexOf);
        Keep(net::UIHooks());
        Keep(nws::LoaderLayerHooks());
        Keep(nws::WarningSources());
        Keep(hazards::SurfaceAnalysisHooks());
        Keep(models::Hooks);
        Keep(forecast::Hooks);
        Keep(hazards::HazardUIHooks);
        Keep(hazards::WarningUIHooks);
        Keep(observations::SurfaceFrameHooks);
        restores_.push_back(
            [hook = platform::os::ProductStatusTextHook()] { platform::os::SetProductStatusTextHook(hook); });
        // radar, radar_display, imagery
        Keep(nexrad_engine::Hooks);
        Keep(nexrad_engine::EngineClock);
        Keep(NEXRADLevel2Services());
        Keep(radar_display::Hooks);
        Keep(radar_display::RadarFrameHooks);
        Keep(raster::Hooks);
        Keep(mrms::FrameHooks);
        Keep(imagery::WindowHooks);
        // render
        Keep(render::Hooks);
        Keep(dx11::Hooks);
        Keep(render::LayerRoutines);
        Keep(render::MapIconHooks);
        Keep(render::OverlayHooks);
        Keep(render::ThumbnailHooks);
        Keep(render::ProbeHooks);
        Keep(render::LegendSources);
        Keep(render::TimelineHooks);
        Keep(render::ToolHooks);
        Keep(render::RasterShaderHooks);
        // gis
        Keep(gis::ShapefileMD5);
        Keep(gis::ForEachZoneLayer);
        Keep(gis::AdvisoryHooks);
        Keep(gis::GISEditorHooks);
        Keep(gis::GISDownloadHooks);
        Keep(gis::PlacefileManagerHooks);
        Keep(gis::RequestPlacefileTimer);
        Keep(TerrainBackgroundOn);
        Keep(ShowTerrainPalettePicker);
        // shell
        Keep(gis::MapLabelHooks);
        Keep(shell::ChromeHooks);
        Keep(shell::ProductCalls);
        Keep(shell::KeyboardHooks);
        Keep(shell::SettingsDialogHooks);
        Keep(shell::MapInteractionHooks);
        Keep(shell::MemoryTimerHooks);
        Keep(shell::PlacefileTimerHooks);
        Keep(shell::MapStyleHooks);
        Keep(shell::ShowSettingsWindow);
        Keep(shell::LoadOverlayImage);
        Keep(shell::DownloaderGISHooks());
        shell::InstallStartupHooks();
    }
    ~TStartupHooksScope() {
        for (auto it = restores_.rbegin(); it != restores_.rend(); ++it)
            (*it)();
    }
    TStartupHooksScope(const TStartupHooksScope &) = delete;
    TStartupHooksScope &operator=(const TStartupHooksScope &) = delete;

private:
    template <class T> void Keep(T &table) {
        restores_.push_back([&table, saved = table] { table = saved; });
    }

    std::vector<std::function<void()>> restores_;
};

} // namespace shelltest
