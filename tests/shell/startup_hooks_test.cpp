// The program's hook installers against every hook table: after shell::InstallStartupHooks each
// member is filled, or it is listed below with the reason it may stay empty, so that a layer cannot be
// built and then silently stay unreachable. Members that several units fill are chained: each unit's
// case answers after all of them installed, whatever their order.
#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/hook_chain.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/downloads/gis_download.h"
#include "gis/editors/style_editor_support.h"
#include "gis/labels/map_label.h"
#include "gis/placefiles/placefile.h"
#include "gis/placefiles/placefile_manager.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "hazards/hazard_ui_hooks.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products.h"
#include "hazards/nws_products_infotext.h"
#include "hazards/surface_analysis_load.h"
#include "hazards/tropical_products.h"
#include "hazards/warning_ui_hooks.h"
#include "imagery/basic_layers.h"
#include "imagery/glm_products.h"
#include "imagery/goes16_products.h"
#include "imagery/goes_windows.h"
#include "imagery/mrms_ui.h"
#include "imagery/raster_engine.h"
#include "models/forecast_products.h"
#include "models/layer_frame_hooks.h"
#include "models/model_pro_products.h"
#include "models/ptype_frames.h"
#include "observations/buoy_explorer.h"
#include "observations/surface_ui.h"
#include "platform/ui/dialogs.h"
#include "radar/custom_radar.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2.h"
#include "radar/nexrad_level3_overlays.h"
#include "radar/nexrad_storm_motion.h"
#include "radar_display/custom_radar_dialog.h"
#include "radar_display/manual_tracking_dialog.h"
#include "radar_display/nexrad_render.h"
#include "radar_display/radar_control.h"
#include "radar_display/radar_ui_frame.h"
#include "radar_display/scit_system.h"
#include "radar_display/storm_motion_dialogs.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_overlay_capture.h"
#include "render/render_overlay_framebuffer.h"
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
#include "shell/placefile_timer.h"
#include "shell/settings_dialog.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "klix_warning.h"
#include "startup_hooks_scope.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---- every member of every hook table, by name

void Collect(std::vector<std::string> &empty, const std::string &name, const platform::ui::TDialogHooks &d);
// The struct overloads are declared ahead of the template because its recursive call must find
// them. Ordinary name lookup in a template stops at the place where it is written, and the
// argument types live in other namespaces, so an overload first seen further down would be missed.
// An element of this type would then fall into the general template, whose last branch needs a
// truth value, and a struct that offers none would not compile.
void Collect(std::vector<std::string> &empty, const std::string &name, const core::TGenericProductClass &c);
// A plain function wins over a template when both match equally well. A hand-over struct therefore
// reaches its own Collect even when the call comes from the macro below, which knows nothing about
// the member's type.
void Collect(std::vector<std::string> &empty, const std::string &name, const nws::TObjectSetHandOver &h);

// Sorts a member by its shape at compile time and appends its name when nothing is installed in
// it. Pointers are tested first, then containers that have a size and an index, and whatever
// remains is treated as a callable such as std::function, where the negation tells whether it has
// a target. The name passed in is already the full dotted path, because it is later looked up as a
// key in kLeftEmpty.
template <class T> void Collect(std::vector<std::string> &empty, const std::string &name, const T &member) {
    if constexpr (std::is_pointer_v<T>) {
        if (!member)
            empty.push_back(name);
    } else if constexpr (requires {
                             member.size();
                             member[0];
                         }) {
        // The slot number goes into the name and the element goes through overload choice again,
        // so containers of callables and containers of structs both work. If a member has three
        // slots and just the middle one is unfilled, the result is the one name Table.Member[1]. A
        // container of size 0 adds no name, so it passes as having nothing empty.
        for (size_t i = 0; i < member.size(); ++i)
            Collect(empty, name + "[" + std::to_string(i) + "]", member[i]);
    } else {
        // This branch compiles for types that can be negated. A new kind of struct used as a hook
        // member normally cannot, so the build stops here until the struct gets a Collect overload
        // of its own, declared above the template.
        if (!member)
            empty.push_back(name);
    }
}

// Opens a nested set of dialog hooks into three names, so that each dialog can be excused
// separately. The member Dialogs of radar_display::RadarControlHooks gives, among others,
// radar_display::RadarControlHooks.Dialogs.AskYesNo, and kLeftEmpty uses that spelling as its key.
// Changing a suffix here without the key there fails the test twice: once for a name without a
// reason and once for a reason without a name.
void Collect(std::vector<std::string> &empty, const std::string &name, const platform::ui::TDialogHooks &d) {
    Collect(empty, name + ".ShowMessage", d.ShowMessage);
    Collect(empty, name + ".AskYesNo", d.AskYesNo);
    Collect(empty, name + ".InputQuery", d.InputQuery);
}

// The members are written out by hand, and the size check in VIZ4_HOOK_TABLE does not look inside
// a struct. A member added to this one changes the table's size and the sum of its members alike,
// or neither, so the build stays quiet and the new name has to be added here.
void Collect(std::vector<std::string> &empty, const std::string &name, const core::TGenericProductClass &c) {
    Collect(empty, name + ".Create", c.Create);
    Collect(empty, name + ".ReadProdStatusINI", c.ReadProdStatusINI);
    Collect(empty, name + ".WriteProdStatusINI", c.WriteProdStatusINI);
}

// Takes a hand-over apart into its six routines. One that is only half connected is then reported
// by the missing routine, for instance with a name ending in .ClearReady, and is not taken as
// filled because the struct exists.
void Collect(std::vector<std::string> &empty, const std::string &name, const nws::TObjectSetHandOver &h) {
    Collect(empty, name + ".BothSetsEmpty", h.BothSetsEmpty);
    Collect(empty, name + ".Building", h.Building);
    Collect(empty, name + ".Ready", h.Ready);
    Collect(empty, name + ".ClearReady", h.ClearReady);
    Collect(empty, name + ".DrawnSet", h.DrawnSet);
    Collect(empty, name + ".Build", h.Build);
}

// One call a member; C++20's __VA_OPT__ repeats a macro over up to 256 names.
#define VIZ4_PARENS ()
// Makes the preprocessor look at its argument again and again. Each level wraps the next one four
// times, so the innermost macro is applied 4 x 4 x 4 x 4 = 256 times, and the repeated passes let
// the deferred steps of VIZ4_FOR_EACH unfold one after another. A list too long for the passes
// would leave a VIZ4_FOR_EACH_AGAIN in the text, which does not compile; one more level would
// raise the limit fourfold.
#define VIZ4_EXPAND(...) VIZ4_EXPAND4(VIZ4_EXPAND4(VIZ4_EXPAND4(VIZ4_EXPAND4(__VA_ARGS__))))
#define VIZ4_EXPAND4(...) VIZ4_EXPAND3(VIZ4_EXPAND3(VIZ4_EXPAND3(VIZ4_EXPAND3(__VA_ARGS__))))
#define VIZ4_EXPAND3(...) VIZ4_EXPAND2(VIZ4_EXPAND2(VIZ4_EXPAND2(VIZ4_EXPAND2(__VA_ARGS__))))
#define VIZ4_EXPAND2(...) VIZ4_EXPAND1(VIZ4_EXPAND1(VIZ4_EXPAND1(VIZ4_EXPAND1(__VA_ARGS__))))
// Hands its arguments back unchanged; the work is done by the rescan that follows each
// substitution. The levels carry different names because a macro that named itself in its own body
// would not be expanded there.
#define VIZ4_EXPAND1(...) __VA_ARGS__
// The outer __VA_OPT__ turns an empty member list into nothing at all. Without it the step would
// run once with an empty member name and leave a broken sizeof or Collect behind.
#define VIZ4_FOR_EACH(macro, table, ...) __VA_OPT__(VIZ4_EXPAND(VIZ4_FOR_EACH_STEP(macro, table, __VA_ARGS__)))
// Handles the first member and defers the rest. Because VIZ4_PARENS stands where the brackets
// belong, VIZ4_FOR_EACH_AGAIN is not yet seen as a call in this pass. For two members A and B the
// first pass gives macro(table, A) VIZ4_FOR_EACH_AGAIN () (macro, table, B). The next pass turns
// that tail into a new step, which gives macro(table, B); with no member left __VA_OPT__ drops the
// tail and the repetition ends.
#define VIZ4_FOR_EACH_STEP(macro, table, member, ...)                                                                  \
    macro(table, member) __VA_OPT__(VIZ4_FOR_EACH_AGAIN VIZ4_PARENS(macro, table, __VA_ARGS__))
// Yields the bare name of the step, and the argument list already standing behind it completes the
// call. The detour is needed because a macro name met during its own expansion is not expanded
// again; here the name arrives in a later pass.
#define VIZ4_FOR_EACH_AGAIN() VIZ4_FOR_EACH_STEP
// The leading plus strings the sizes together behind the 0 in the static_assert, as in
// sizeof(table) == 0 + size of A + size of B, and the additions bind before the comparison. The
// sum has no share for padding, so a table passes while its named members fill it without gaps; a
// lone bool between larger members would fail even when named. Since sizeof does not evaluate its
// operand, an accessor call such as net::UIHooks() can stand for the table in this compile-time
// check.
#define VIZ4_MEMBER_SIZE(table, member) +sizeof(table.member)
// The # operators turn the spelling of table and member into the reported name, so a key in
// kLeftEmpty has to be spelled exactly like the table line. Tables behind an accessor keep their
// brackets, as in TropicalUIHooks().UpdateActiveList. The result goes to whatever variable is
// called empty at the place of use, so the macro works just where such a list exists.
#define VIZ4_MEMBER_COLLECT(table, member) Collect(empty, #table "." #member, table.member);
// A member added to a table and not named here fails the build: name it, and fill it at start-up or
// give the reason it stays empty.
#define VIZ4_HOOK_TABLE(table, ...)                                                                                    \
    static_assert(sizeof(table) == 0 VIZ4_FOR_EACH(VIZ4_MEMBER_SIZE, table, __VA_ARGS__),                              \
                  #table ": a member is not named in this list");                                                      \
    VIZ4_FOR_EACH(VIZ4_MEMBER_COLLECT, table, __VA_ARGS__)

// Takes a picture of the tables as they stand at the moment of the call, so it says something
// about the start-up only after the hooks are installed. Each table line first makes the compiler
// check that its members are named and then adds the unfilled ones, in the order written. The
// hooks themselves are not called, just tested for having a target, so no loader or window is
// started here.
std::vector<std::string> EmptyHookMembers() {
    std::vector<std::string> empty;
    VIZ4_HOOK_TABLE(hazards::HazardUIHooks, DisplayLargeString, OpenURL, ShowMessage);
    // ClearManualStormTrack is also a member of shell::ChromeHooks and of
    // shell::MapInteractionHooks. Each table is filled separately, so the table name in front
    // keeps the three results apart, and filling one of them does not cover the other two.
    VIZ4_HOOK_TABLE(hazards::WarningUIHooks, FlyCameraToLatLon, EditMapAnnotationFont, EditMapAnnotationTextAppearance,
                    DrawStormTrackPath, ClearManualStormTrack);
    VIZ4_HOOK_TABLE(marine::BuoyExplorerHooks, WindowVisible, ShowStandardMeteorologicalData, ShowContinuousWinds,
                    ShowSpectralWaveData, ShowOceanographicData, ShowNoRecentData);
    // ReloadMarineObservations appears here and again in core::ProductHooks, under opposite rules.
    // kLeftEmpty accepts this one as empty, while the one in core::ProductHooks has no entry there
    // and must be filled.
    VIZ4_HOOK_TABLE(observations::SurfaceFrameHooks, ReadProductStatusFromLayerControls, LoadHeaderUtilityWindow,
                    SaveProductStatus, ReloadMarineObservations, RecomputeVisibleMarineObservations, StartMADISLoader);
    VIZ4_HOOK_TABLE(shell::KeyboardHooks, ShowSettingsDialog, CaptureImage, RecompileShaders, TogglePaintBrush,
                    SettingsHDRLightingBox, SettingsAtmosphereBox, SurfaceBuoySitesBox, RadarControlMeasureButton,
                    ToggleStormCellTrackingMode, RadarFrameExists, RadarUpdateMapControls, RadarSetL2SelectionUI,
                    RadarL2ProductCaption, RadarLiveSweepClick, RadarLiveBeamBox, RadarSitesBox,
                    RequestNEXRADLoaderUpdate, DrawPanelHasFocus, Quit);
    VIZ4_HOOK_TABLE(
        shell::ChromeHooks, TerrainEngineRunning, StartTerrainEngine, StopTerrainEngine, StartShapefileManager,
        StopShapefileManager, CreateTerrainPixelShaders, ShowGISDownloadIfIncomplete, EditVectorObjectStyle,
        FreeProbeSurfaces, ReleasePrecipTypingSiteTextures, RequestPrecipTypingUpdate, FlagLevel3Reload,
        RadarFrameSiteChanged, ClearSCITChecks, RadarControlTypingOff, ClearManualStormTrack, ShowManualTracking,
        RebuildVectorField, ResetModelContourMarker, RequestMesoanalysisRebuild, DiscardMSLPContourPalette,
        ShowWatchesList, RequestMETARPlotLayout, RequestBuoyPlotLayout, ShowPaletteSelector, ShowAlphaSelector,
        ShowPrecipTypingControl, CloseSelectors, ShowToolWindow, ShowShapefileLayerControl, ClearTelestration);
    VIZ4_HOOK_TABLE(shell::MapInteractionHooks, CtrlRightClickMenu, ShowBuoyExplorer, ShowWarningTextHistory,
                    BuildWarningInfoText, ClearWarningInfoText, ShowWatchText, LoadAdvisoriesFromPFZone,
                    ClearManualStormTrack, ManualTrackFromWarningTrack, EndTextAnnotationMove, ShowLightPoint,
                    RaiseLightPickButton, RaiseManualTrackDrawButton, FinishManualStormTrack, ApplicationActive,
                    ClearImpactedCities, StormTrackHasPath, ComputeStormTrackImpactedCities, ClearManualTracksDialog,
                    ClearStormTrackTimePoints, SelectStormCellTableRow, InvalidateNEXRADDerivedSweeps,
                    UpdateStormMotionDialog, RadarSiteLayerFade, RadarSiteLabelPoint, ExecuteNewNEXRADSite);
    VIZ4_HOOK_TABLE(shell::MemoryTimerHooks, ReadWorkingSet, CheckCacheClear, GoToLatestTime, ClearAllLayers);
    VIZ4_HOOK_TABLE(shell::MapStyleHooks, RenderThumbnail, CreateTerrainPixelShaders, UpdateHypsometricTexture);
    VIZ4_HOOK_TABLE(shell::PlacefileTimerHooks, RefreshPass);
    VIZ4_HOOK_TABLE(shell::SettingsDialogHooks, RebuildAtmosphere, ReloadOverlayImages, RequestCityLabelRelayout,
                    UpdateWindowSizeButtonDims, SaveFileName, OpenFileName);
    // After the start-up three of these may be empty according to kLeftEmpty: StartProductLoaders,
    // CameraTrackBarChanged and DrawLabelText. Any other member without a routine fails the test
    // under its own name.
    VIZ4_HOOK_TABLE(render::Hooks, LoadLayerOrders, UseDefaultLayerOrder, LoadLineStyleSets, LoadPolygonStyleSets,
                    LoadCityDatabase, StartMapLabelThread, ShowBackground, StartTerrainEngine, ShowGISLayers,
                    StartShapefileManager, LoadTextAnnotations, StartProductLoaders, ShowDrawPanelCaption,
                    TimelineLiveMode, UpdateTimelineClock, RebuildRasterLegends, VectorFieldBusy,
                    ResetVectorFieldFrameCounter, RebuildVectorField, PlaceManualStormTrack, ServiceFontUpdate,
                    ResetOverlayReadout, ApplyOverlayFontAppearances, ResetOverlayFrameState, PrepareProbeSurfaces,
                    ProbeRenderActive, EnterFramebufferEffects, LeaveFramebufferEffects, RenderContourSource,
                    TerrainEngineEnabled, TerrainBackgroundExists, RenderQuadTrees, TerrainTilesReady,
                    TerrainCoversGlobe, RenderTerrainBackground, BeginProbePass, RenderDataLayers, EndProbePass,
                    RenderOverlays, RenderStartupFade, TakeRolloverTexts, ReadCursorPosition, TileMaintenanceReady,
                    RunTileMaintenance, GoToViewpoint, StartupFadeDone, ManualStormTrackState, LastMouseMoveTick,
                    RadarUpdateBeamRunning, RasterGroupVisible, MainWindowHidden, CameraTrackBarChanged, DrawLabelText,
                    TelestrationBitmap, QuadTreesPresent, TerrainLaysKeptPicture, SetTerrainKeptPictureState);
    // The test does not start the renderer, so the hooks that come from
    // render::InstallRendererHooks are expected to be empty here. The others, such as
    // CreateLineShaders and LoadNEXRADShaders, have to be present from the start-up alone. Moving
    // a routine from one installer to the other therefore also means adding or removing its entry
    // in kLeftEmpty.
    VIZ4_HOOK_TABLE(dx11::Hooks, ReleaseProbeSurfaces, FreeFramebufferTargets, StampInteraction,
                    ResetProjectionOnResize, ScheduleProbeRelease, RequestLegendRebuild, RequestCityLabelRefresh,
                    SphereInFrustum, CameraWorldViewProj, BuildEquirectangularMesh, CreateRasterObjectManager,
                    InitAtmosphere, InitOverlayImagesAndFonts, CreateTerrainShaders, InitTerrainBuffers,
                    CreateLineShaders, CreateAtmosphereShader, CreateFontShaders, CreateRasterShaders,
                    CreateBasicLineShaders, LoadNEXRADShaders, LoadNEXRADLevel2Shaders, CreateSpriteShaders);
    VIZ4_HOOK_TABLE(render::LayerRoutines, PerformModelFrameClears, MapInteractionMode, Draw);
    VIZ4_HOOK_TABLE(render::MapIconHooks, RadarSiteTable, SiteStatusIndex, SiteVolumeTime, CustomRadarSites,
                    SelectedCustomRadar, LeftMouseDown, NowUnixSeconds, GPSPosition, CityFont, GeneralSmallFont,
                    DrawSiteLabelSheet);
    VIZ4_HOOK_TABLE(render::OverlayHooks, GPSConnected, DrawGPSPoint, TiltmergeRegionSet, DrawTiltmergeUpdateEffect,
                    LiveBeamIndicatorEnabled, TakeNewSweepFlag, DrawRayfrontDelayIndicator, DrawManualStormTrack,
                    RenderWarningTracking, RenderPolygonWarnings, StormCellHoverText, DrawStormTrackPoints, InfoBoxText,
                    InfoBoxAnchor, DrawConnectorLine, LightningStrikeCount, ImpactedCitiesExist, DrawImpactedCityList,
                    RenderManualGOESFrame, DrawTextAnnotations, DrawRasterLegends, DrawManualRoadLabels,
                    DrawTelestration, DrawLogoAndOverlayImage, DrawZoomBox, DrawProbeMarkers, DrawProbeCrosshair,
                    DrawRangeAzimuthTool, DrawDistanceTool, BuildProbeReadout, WinterAccumulationTime, NDFDTimeLabel,
                    ModelFrameTime, CursorPositionText, CursorLonLatRefreshed, LastPushNotice, GISInitNotice,
                    VectorTileNotice, WarningUnderCursor, WatchUnderCursor, WarningObjectsExist, WatchObjectsExist,
                    ActiveZoneAtPoint, ZoneAdvisories, SetMapCursor, DrawTimestampLine);
    VIZ4_HOOK_TABLE(render::ThumbnailHooks, RootTileReady, LoadRootChildren, SetThumbnailMode, SetCurrentTileDensity);
    VIZ4_HOOK_TABLE(render::ContourSourceHooks, ContourSourceReady, RenderMesoanalysis, RenderModelContours,
                    RenderMSLPContourSource);
    VIZ4_HOOK_TABLE(render::ProbeHooks, ProductUnit, ValueRange, GOESBrightnessTemperature, GOESExtendedProbed,
                    ImportedGOESShown, ImportedGOESValue, RasterGroupValue, ModelFillScaleOffset, RadarClassText);
    VIZ4_HOOK_TABLE(render::RasterShaderHooks, CreateQuadTreeShaders, LoadMultispectralRGBProducts);
    VIZ4_HOOK_TABLE(render::TimelineHooks, NowUTC, RasterManagerExists, RasterShortestFrameInterval,
                    RasterGeneralLoopDuration, NEXRADFrameCount, NEXRADOldestFrameTime, NEXRADShortestFrameInterval,
                    CustomRadarFrameCount, CustomRadarOldestFrameTime, CustomRadarShortestFrameInterval,
                    MRMSLoopFrameCount, MRMSLoopStartTime);
    VIZ4_HOOK_TABLE(render::ToolHooks, SelectedRadarSite, CurrentTiltAngle, ComputeBeamHeight, DrawToolPath,
                    DrawZoomBoxPath, FreeToolPaths, RoadNameAtPoint);
    VIZ4_HOOK_TABLE(forecast::Hooks, BuildWPCQPFObjects, BuildWPCEROObjects, BuildWPCWinterOutlookObjects,
                    NDFDTimesRead, ShowAlphaSelector, ShowPaletteSelector, RunOnUIThread, ShowLoadedOutlook);
    VIZ4_HOOK_TABLE(models::LayerFrameHooks, ShowAlphaSelector, ShowPaletteSelector, DisplayLargeString,
                    ReloadRiverGauges, RiverGaugesStatus, ForgetFireOutlook, FireOutlookStatus, DifferenceFrames,
                    EditFireOutlookStyle);
    VIZ4_HOOK_TABLE(models::Hooks, RunOnUIThread, EnableAbortDownload, SyncVectorPanel, ShowModelLoopPaused,
                    SetModelLoopSlider, StartModelTimelineLoop);
    VIZ4_HOOK_TABLE(ptype::Hooks, SelectedRadarSite);
    VIZ4_HOOK_TABLE(imagery::BasicFrameHooks, ReadProductStatusFromLayerControls, SaveProductStatus,
                    RequestPrecipTypingUpdate, LoadHeaderUtilityWindow, ShowToolWindow, MainWindowButton,
                    VisibleWarningCounts);
    VIZ4_HOOK_TABLE(lightning::LoaderHooks, LoadFinished);
    VIZ4_HOOK_TABLE(imagery::WindowHooks, ShowMessage, AskYesNo, InputQuery, DisplayLargeString, ShowPaletteSelector,
                    ShowAlphaSelector, UpdateLayerControlsFromProductStatus, TimelinePlayPause, MainWindowExists,
                    OpenNetCDFFiles);
    VIZ4_HOOK_TABLE(mrms::FrameHooks, ShowPaletteSelector, ShowAlphaSelector, ShowPrecipTypingControl);
    VIZ4_HOOK_TABLE(raster::Hooks, RunOnUIThread, ShowGroupDownloadStatus, CreateProjectionVertexBuffer,
                    PrecipTypingAvailable, PrecipTypingFrameIndexAtTime, PrecipTypingFrameCount, PrecipTypingTexture,
                    PrecipTypingFrameTime, SamplePrecipTypingFrame, ProbePaletteTexture, CreateQuadTreeShaders,
                    CreateMultispectralRGBShaders);
    VIZ4_HOOK_TABLE(radar_display::CustomRadarDialogHooks, ShowPaletteSelector, PaletteSelectorVisible,
                    HidePaletteSelector, ShowAlphaSelector, ShowPrecipTypingControl, InputQuery, ShowMessage,
                    TickCount);
    VIZ4_HOOK_TABLE(radar_display::ManualTracksHooks, MainWindowKeyDown);
    VIZ4_HOOK_TABLE(radar_display::Hooks, FrameClock, TimelineTime, TimelineLiveMode, TimelinePausedAtEnd, ProbePass,
                    ProbePaletteTexture, KeepRendering, SweepDrawn, TakeTiltmergeUpdateRegion, PrecipTypeAnalysis);
    // Dialogs is a struct among routines and goes to the TDialogHooks overload, so it adds up to
    // three names where its neighbours add at most one.
    VIZ4_HOOK_TABLE(radar_display::RadarControlHooks, MainWindowKeyDown, PaletteSelectorVisible, HidePaletteSelector,
                    ShowPaletteSelector, ShowAlphaSelector, ShowPrecipTypingControl, RequestPrecipTypingUpdate,
                    TimelineLiveMode, StepTimelineToNewest, ResetCustomRadarProjection, Dialogs);
    VIZ4_HOOK_TABLE(radar_display::RadarFrameHooks, RadarControlExists, ShowRadarControl, RadarControlTiltmergeRefresh,
                    SetRadarControlPaletteCaption, ClearMeltingLayerFrames, CreateL3ProductSelectorItems, InputQuery);
    VIZ4_HOOK_TABLE(radar_display::SCITHooks, FlyCameraToLatLon, ToggleStormCellTrackingMode, MainWindowKeyDown);
    VIZ4_HOOK_TABLE(radar_display::StormMotionDialogHooks, FlyCameraToLatLon, ShowRadialMeasureButtonUp);
    VIZ4_HOOK_TABLE(CustomRadarHooks, InitRenderControl, TimeOfDayText);
    VIZ4_HOOK_TABLE(nexrad_engine::Hooks, RunOnUIThread, RadarFrameExists, EnableFrameTimer, ShowLevel2Labels,
                    ShowTiltList, ResetRayfrontButton, ShowLevel3Labels, FrameInProgress, SetRenderNewDataFlag,
                    TimelineLiveMode, StepTimelineToNewest, UpdateRayfrontBeamPredictions, BeamPredictionsRebuilding,
                    ClearBeamPredictions, BeamPredictionCount, FirstBeamPrediction, ResetLiveBeam, TiltmergeAvailable,
                    UpdateCompositeData, ApplyCompositeToSweep, TiltmergeSeeded, TiltmergeMergedCount,
                    ResetTiltmergeForSite, SetTiltmergeLowTiltFunction, FreeTiltmergeData, StartLevel3Download,
                    Level3ProductLoadThreadExists, Level3NextUpdate, Level3BaseURL, ResetLevel3,
                    RequestFreeLevel3NonRadialProducts, ManualStormMotionInForce, StormMotionVectorUpdate,
                    StartStormMotionRetrieval, ResetStormMotionVector, InitStormMotion, SoundingLastCheck,
                    RequestSounding, ClearSoundings, ClearStormCellStates);
    VIZ4_HOOK_TABLE(nexrad_overlays::Hooks, FramesLoaded);
    VIZ4_HOOK_TABLE(StormMotionHooks, InvalidateCustomRadarSRVSweeps);
    // About sixty members, still far from the 256 repetitions that the macro allows.
    // DeactivateLiveComposite and ForceLevel3Download are the two with an entry in kLeftEmpty, so
    // a third one left unfilled is reported.
    VIZ4_HOOK_TABLE(
        core::ProductHooks, DeviceExists, MainWindowMinimised, CheckTimeSynch, LogError, RasterObjectManagerExists,
        UpdateGroupAfterMins, GarbageCollection, ApplyBasicRasterProducts, UpdateNEXRADSiteStatus,
        ApplyNEXRADRadarState, RequestNEXRADLevel3NonRadialUpdate, RequestNEXRADLoaderUpdate,
        RequestNEXRADTertiaryLoaderUpdate, StartNEXRADDownloadThread, DeactivateLiveComposite, ForceLevel3Download,
        RequestCustomRadarUpdate, RequestGLMUpdate, IsMRMSUpdateDue, RequestMRMSUpdate, MRMSLoaderExists, MRMSFrames,
        LockMRMSFrames, RebuildMRMSPalette, UpdatePrecipTypingOverlayFrames, RequestPrecipTypingUpdate,
        RequestSevereParameterUpdate, RequestMesoanalysisUpdate, RequestDifferenceProductUpdate,
        RequestForecastDataUpdate, RequestModelDataDownload, MesoanalysisFrames, RebuildMesoanalysisPalette,
        MesoanalysisWorkProductIdx, DifferenceWorkProductIdx, StartSPCProductLoader, StartNWSAdvisoryLoader,
        StartHydroProductLoader, AnyTropicalTrackLayerOn, UpdateTropicalSystems, StartTropicalProductsLoader,
        SevereWatchCount, UpdateCounties, ReloadMarineObservations, CheckSurfaceObservationsUpdate,
        UpdateSurfaceObservations, SetMETARReloadRequest, CreateNWSWarningsLoader, CreateNWSSevereWatchesLoader,
        CreateMETARLoader, CreateSurfaceAnalysisLoader, CreateSurfaceWindVectorLoader,
        CreateSurfacePressureContourLoader, CreateEarthquakesLoader, CreateFireDetectionsLoader,
        CreateMarineObservationsLoader, SetWarningsInstantReload, GenericProductClasses, ScheduleProbeRelease,
        CreateFrameTexture, FreeFrameTexture, DestroyFrameTexture);
    VIZ4_HOOK_TABLE(core::PaletteHooks, FrameTick, ResetLightningPalette, ResetMETARPalette, UpdatePaletteGlyphs);
    VIZ4_HOOK_TABLE(gis::GISEditorHooks, ShowMessage, AskYesNo, InputQuery, UpdateNWSAdvisoryStyles, ShowRoadsControl,
                    SelectMapMode);
    VIZ4_HOOK_TABLE(gis::GISDownloadHooks, DownloadURL);
    VIZ4_HOOK_TABLE(gis::PlacefileDrawHooks, DrawText, BatchIcon, DrawHover, SheetCorrected);
    VIZ4_HOOK_TABLE(gis::PlacefileManagerHooks, ShowMessage, AskYesNo, DisplayLargeString);
    VIZ4_HOOK_TABLE(gis::MapLabelHooks, RecomputeVisibleMETARs, METARRecomputePending,
                    RecomputeVisibleMarineObservations, MarineRecomputePending, DeviceExists, ViewOf);
    VIZ4_HOOK_TABLE(gis::AdvisoryHooks, AdvisoryTypeCount, AdvisoryTypeVisible, AdvisoryTypeCustomStyle,
                    ActiveAdvisories, AdvisoryLineStyle, AdvisoryPolygonStyle, ForceNWSAdvisoryReload);
    // This table and several after it sit behind accessor functions. The macro writes the call out
    // once for each member, which works because the accessor returns a reference: each expansion
    // looks at the one shared table and not at a copy.
    VIZ4_HOOK_TABLE(hazards::SurfaceAnalysisHooks(), LoadRAP32KMProjection, ClearSurfaceAnalyses,
                    ParseWPCSurfaceAnalysis, BuildSurfaceAnalysisObjects, MarkMSLPTextureSlot);
    VIZ4_HOOK_TABLE(TropicalUIHooks(), RunOnUIThread, UpdateActiveList);
    // Neither this table nor nws::WarningSources() has an entry in kLeftEmpty, so all five of
    // their members must be filled after the start-up.
    VIZ4_HOOK_TABLE(nws::WarningServices(), nowUTC, dataFolder, downloadFileIfModified);
    VIZ4_HOOK_TABLE(nws::WarningSources(), hourlyFiles, forEachPushed);
    VIZ4_HOOK_TABLE(nws::LoaderLayerHooks(), Warnings, Tracking, Watches, RefreshWarningInfoText,
                    EnableWarningsListTimer, EnableWatchesListTimer, ClearWatchOutlines, ParseWOU64,
                    ParseWatchSAWAndWWP);
    VIZ4_HOOK_TABLE(shell::DownloaderGISHooks(), SetGISDownloadStepRoads, SetGISDownloadStepComplement,
                    GISDownloadWindowExists, CheckGISComplement);
    VIZ4_HOOK_TABLE(NEXRADLevel2Services(), download, level2StatusByte, resetLiveComposite, updateBeamPredictions,
                    freeSweep, derivedRows, reprepareArchiveVolumes);
    VIZ4_HOOK_TABLE(net::UIHooks(), RunOnUIThread, ShowActiveDownloads, ShowPushServerConnected);
    VIZ4_HOOK_TABLE(shell::ProductCalls, SaveProductStatus, StartProductLoaders, ForceRefreshAllProducts, RenderFrame,
                    UpdateHeaderTabUI, RefreshExtendedSatelliteWindow);
    // Handed to Collect as a whole and not through the macro, so its own type decides how it is
    // examined. If it can be indexed, an unfilled slot is reported by number, as in
    // render::LegendSources[2]. kLeftEmpty holds no such key, so none may be empty.
    Collect(empty, "render::LegendSources", render::LegendSources);
    return empty;
}

// The members the program leaves empty after its start-up, and why. "not filled yet" marks a
// routine that is called but that nothing provides: what it would do does not happen.
const std::map<std::string, std::string> kLeftEmpty = {
    {"marine::BuoyExplorerHooks.WindowVisible", "filled by the buoy explorer window when it is created"},
    {"marine::BuoyExplorerHooks.ShowStandardMeteorologicalData",
     "filled by the buoy explorer window when it is created"},
    {"marine::BuoyExplorerHooks.ShowContinuousWinds", "filled by the buoy explorer window when it is created"},
    {"marine::BuoyExplorerHooks.ShowSpectralWaveData", "filled by the buoy explorer window when it is created"},
    {"marine::BuoyExplorerHooks.ShowOceanographicData", "filled by the buoy explorer window when it is created"},
    {"marine::BuoyExplorerHooks.ShowNoRecentData", "filled by the buoy explorer window when it is created"},
    {"observations::SurfaceFrameHooks.ReloadMarineObservations", "empty: the marine loader's own reload"},
    {"observations::SurfaceFrameHooks.RecomputeVisibleMarineObservations", "empty: the marine plots' own rebuild"},
    {"observations::SurfaceFrameHooks.StartMADISLoader", "empty: the MADIS loader's own start"},
    {"shell::KeyboardHooks.DrawPanelHasFocus", "empty: Qt's focus widget or window; tests set it"},
    {"shell::KeyboardHooks.Quit", "empty: QCoreApplication::quit; tests set it"},
    {"shell::ChromeHooks.CreateTerrainPixelShaders",
     "not filled yet: a performance-mode change does not rebuild the terrain shaders"},
    {"shell::ChromeHooks.FlagLevel3Reload",
     "not filled yet: a site change does not flag the Level 3 products for reloading"},
    {"shell::MapInteractionHooks.ApplicationActive", "empty: Qt's application state; tests set it"},
    {"shell::MemoryTimerHooks.ReadWorkingSet", "empty: the process's resident bytes; tests set it"},
    {"shell::MemoryTimerHooks.GoToLatestTime", "empty: the timeline bar's own step to the latest time"},
    {"shell::MemoryTimerHooks.ClearAllLayers", "not filled yet: the memory relief does not clear the layers"},
    {"shell::SettingsDialogHooks.SaveFileName", "empty: Qt's own dialog; tests answer in the user's place"},
    {"shell::SettingsDialogHooks.OpenFileName", "empty: Qt's own dialog; tests answer in the user's place"},
    {"render::Hooks.StartProductLoaders", "empty: the product framework's own StartProductLoaders"},
    {"render::Hooks.CameraTrackBarChanged", "filled by the status bar's track bars when the map window builds them"},
    {"render::Hooks.DrawLabelText", "tests only: they record the labels in place of drawing them"},
    {"dx11::Hooks.StampInteraction", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.ResetProjectionOnResize", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.ScheduleProbeRelease", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.RequestLegendRebuild", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.SphereInFrustum", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.CameraWorldViewProj", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.BuildEquirectangularMesh", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.InitAtmosphere", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.InitOverlayImagesAndFonts", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.CreateAtmosphereShader", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"dx11::Hooks.CreateSpriteShaders", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"core::PaletteHooks.FrameTick", "filled when the renderer starts (render::InstallRendererHooks)"},
    {"render::MapIconHooks.NowUnixSeconds", "empty: the UTC clock; tests set it"},
    {"render::MapIconHooks.DrawSiteLabelSheet", "empty: the site labels drawn with Qt's fonts; tests set it"},
    {"render::OverlayHooks.RenderPolygonWarnings", "the warnings layer draws its top pass in its own layer routine"},
    {"render::OverlayHooks.DrawTelestration", "tests only: empty draws the canvas in the pass"},
    {"render::OverlayHooks.DrawLogoAndOverlayImage", "tests only: empty draws the logo in the pass"},
    {"render::OverlayHooks.DrawTimestampLine", "tests only: empty draws the lines with the fonts"},
    {"render::OverlayHooks.LastPushNotice", "not filled yet: the pushed-warning notice line never shows"},
    {"render::OverlayHooks.GISInitNotice", "not filled yet: the GIS start-up notice line never shows"},
    {"render::OverlayHooks.VectorTileNotice", "not filled yet: the computed-tile notice line never shows"},
    {"render::TimelineHooks.NowUTC", "empty: the product clock; tests set it"},
    {"forecast::Hooks.NDFDTimesRead", "filled by the NDFD frame when it is created"},
    {"forecast::Hooks.ShowLoadedOutlook", "filled by the forecast frame when it is created"},
    {"models::LayerFrameHooks.DifferenceFrames",
     "not filled yet: a new difference interval does not mark the loaded frames stale"},
    {"models::Hooks.EnableAbortDownload", "filled by the model frame when it is created"},
    {"lightning::LoaderHooks.LoadFinished", "filled by the lightning window when it is created"},
    {"imagery::WindowHooks.ShowMessage", "empty: Qt's own dialog; tests answer in the user's place"},
    {"imagery::WindowHooks.AskYesNo", "empty: Qt's own dialog; tests answer in the user's place"},
    {"imagery::WindowHooks.InputQuery", "empty: Qt's own dialog; tests answer in the user's place"},
    {"imagery::WindowHooks.OpenNetCDFFiles", "empty: Qt's own dialog; tests answer in the user's place"},
    {"radar_display::CustomRadarDialogHooks.InputQuery", "empty: Qt's own dialog; tests answer in the user's place"},
    {"radar_display::CustomRadarDialogHooks.ShowMessage", "empty: Qt's own dialog; tests answer in the user's place"},
    {"radar_display::CustomRadarDialogHooks.TickCount", "empty: a steady clock; tests set it"},
    {"radar_display::Hooks.FrameClock", "empty: the renderer's frame clock; tests set it"},
    {"radar_display::Hooks.TimelineTime", "empty: the map time; tests set it"},
    {"radar_display::Hooks.ProbePass", "empty: the renderer's probe flag; tests set it"},
    {"radar_display::Hooks.KeepRendering", "empty: the renderer's frame pacing; tests set it"},
    {"radar_display::Hooks.SweepDrawn", "observers only (tools, tests)"},
    {"radar_display::RadarControlHooks.Dialogs.ShowMessage",
     "empty: Qt's own dialog; tests answer in the user's place"},
    {"radar_display::RadarControlHooks.Dialogs.AskYesNo", "empty: Qt's own dialog; tests answer in the user's place"},
    {"radar_display::RadarControlHooks.Dialogs.InputQuery", "empty: Qt's own dialog; tests answer in the user's place"},
    {"radar_display::RadarFrameHooks.CreateL3ProductSelectorItems",
     "observers only: the radar frame builds its own list first"},
    {"radar_display::RadarFrameHooks.InputQuery", "empty: Qt's own dialog; tests answer in the user's place"},
    {"CustomRadarHooks.TimeOfDayText", "empty: hh:mm:ss of the UTC clock; tests set it"},
    {"core::ProductHooks.DeactivateLiveComposite",
     "not filled yet: the scheduler cannot end the live multi-tilt composite"},
    {"core::ProductHooks.ForceLevel3Download", "not filled yet: the scheduler cannot force a Level 3 download"},
    {"gis::GISEditorHooks.ShowMessage", "empty: Qt's own dialog; tests answer in the user's place"},
    {"gis::GISEditorHooks.AskYesNo", "empty: Qt's own dialog; tests answer in the user's place"},
    {"gis::GISEditorHooks.InputQuery", "empty: Qt's own dialog; tests answer in the user's place"},
    {"gis::PlacefileDrawHooks.DrawText", "tests only: they record the texts in place of drawing them"},
    {"gis::PlacefileDrawHooks.BatchIcon", "tests only: they record the icons in place of drawing them"},
    {"gis::PlacefileDrawHooks.DrawHover", "tests only: empty hands the hover text to the overlay pass"},
    {"gis::PlacefileDrawHooks.SheetCorrected", "tests only: they look at the corrected icon sheets"},
    {"gis::PlacefileManagerHooks.ShowMessage", "empty: Qt's own dialog; tests answer in the user's place"},
    {"gis::PlacefileManagerHooks.AskYesNo", "empty: Qt's own dialog; tests answer in the user's place"},
    {"gis::MapLabelHooks.DeviceExists", "empty: the renderer's own device; tests set it"},
    {"gis::MapLabelHooks.ViewOf", "empty: the renderer's own view; tests set it"},
    {"TropicalUIHooks().UpdateActiveList", "filled by the tropical frame when it is created"},
    {"NEXRADLevel2Services().reprepareArchiveVolumes",
     "not filled yet: the Level II renderer cannot be asked to prepare archive volumes again"},
    {"net::UIHooks().ShowPushServerConnected", "not filled yet: the main window shows no push-server connection icon"},
    {"shell::ProductCalls.SaveProductStatus", "empty: the program's own SaveProductStatus; tests set it"},
    {"shell::ProductCalls.StartProductLoaders", "empty: the program's own StartProductLoaders; tests set it"},
    {"shell::ProductCalls.ForceRefreshAllProducts", "empty: the program's own ForceRefreshAllProducts; tests set it"},
    {"shell::ProductCalls.RenderFrame", "empty: the program's own frame; tests set it"},
};

} // namespace

// Compares the tables with kLeftEmpty in both directions, so the list can neither miss an empty
// hook nor keep an outdated reason. EXPECT is used in both loops so that one run reports all the
// differences and does not stop at the first.
TEST(StartupHooks, EveryHookMemberIsFilledOrSaysWhyItIsNot) {
    testsupport::EnsureApplication();
    // The scope copies the tables it knows and then installs on top of what they already hold. A
    // hook that an earlier test in the same process left filled would therefore look filled here
    // as well, and its entry in kLeftEmpty would be reported as outdated. Tests that fill a table
    // by hand need to empty it again.
    shelltest::TStartupHooksScope hooks;
    const std::vector<std::string> empty = EmptyHookMembers();
    for (const std::string &name : empty)
        EXPECT_TRUE(kLeftEmpty.count(name)) << name << " stays empty after the start-up and no reason is given";
    // The opposite check: a key that is not among the empty names fails. This happens when a unit
    // starts to fill the hook, when the member is renamed, or when the key is misspelled. If
    // render::OverlayHooks.GISInitNotice gets a routine, for example, its name vanishes from the
    // list and its entry has to be deleted.
    for (const auto &[name, reason] : kLeftEmpty)
        EXPECT_NE(std::find(empty.begin(), empty.end(), name), empty.end())
            << name << " is filled now: its reason (" << reason << ") goes";
}

// Several units fill the probe's unit and range questions: after every installer has run, each
// unit's target still answers.
TEST(StartupHooks, ChainedProbeHooksKeepEveryUnitsTarget) {
    testsupport::EnsureApplication();
    shelltest::TStartupHooksScope hooks;
    // The hooks scope restores hook tables and nothing else. The product choices are a global of
    // their own, so they are copied here and written back at the end.
    const TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    {
        // The block limits the lock to the assignment. The hooks are asked further down without
        // it, so one that locks the configurations itself is not held up by this test.
        std::unique_lock lock(ModelConfigurationsLock);
        TModelConfiguration gfs;
        gfs.Caption = "GFS 0.25 Degree";
        // One configuration with one product. Its last field, F, is the unit that the probe is
        // expected to report for the model's fill.
        gfs.Products.push_back({{true, false, false}, "2m Temperature", ":TMP:2 m above ground:", "M_2MTGLOBAL", "F"});
        ModelConfigurations = {gfs};
    }
    // Both indices are 0 because the list built above has a single configuration with a single
    // product. Without this entry the indices would point into an empty list.
    ProductsStatus.modelProIdx = 0;
    ProductsStatus.modelProProdIndices[ModelSlotFill] = 0;
    ProductsStatus.ndfdRegionIdx = 15;
    ProductsStatus.ndfdProdIdx = 10;
    ProductsStatus.mrmsProduct = 0;
    // An ASSERT, because the next lines call the hook and an empty one has nothing to call.
    ASSERT_NE(render::ProbeHooks.ProductUnit, nullptr);
    // The argument is the probe target. Targets 4, 6 and 10 belong to the model's fill, the NDFD
    // layer and MRMS, which are the same numbers as in the readout test below. A unit that
    // replaced the hook instead of adding a link to it would make at least one of the three
    // answers go missing.
    EXPECT_EQ(render::ProbeHooks.ProductUnit(4), "F") << "the model's fill";
    // The literal is split because a hex escape takes in as many hex digits as follow it. F is one
    // of them, so written in one piece it would be read as a single, too large character code
    // instead of the byte 7f followed by the letter.
    EXPECT_EQ(render::ProbeHooks.ProductUnit(6), "\x7f"
                                                 "F")
        << "NDFD";
    EXPECT_EQ(render::ProbeHooks.ProductUnit(10), "dBz") << "MRMS";
    double low = 0, high = 0;
    // The range question has its own chain, with a result that tells whether a unit knew the
    // target. Low and high are filled through references, so they are compared only after the call
    // has succeeded.
    ASSERT_TRUE(render::ProbeHooks.ValueRange(6, low, high));
    EXPECT_EQ(low, -100);
    EXPECT_EQ(high, 130);
    // Installing a unit's hooks again keeps one link of it.
    shell::InstallProbeValueHooks();
    // The forecast unit now goes in last. If a second installation overwrote the member, the
    // model's answer for target 4 would be lost while NDFD's for target 6 survived, so both are
    // asked again.
    forecast::InstallForecastHooks();
    EXPECT_EQ(render::ProbeHooks.ProductUnit(4), "F");
    EXPECT_EQ(render::ProbeHooks.ProductUnit(6), "\x7f"
                                                 "F");
    {
        std::unique_lock lock(ModelConfigurationsLock);
        // The list is emptied and not put back to an earlier content, so the next test finds no
        // configurations.
        ModelConfigurations.clear();
    }
    ProductsStatus = savedStatus;
}

// The readout line, value and unit, of one product of every layer that has a probe, through the
// program's own hooks. The frame's probe preparation takes the units of the products shown.
TEST(StartupHooks, TheProbeReadsAValueAndUnitOfEveryLayer) {
    testsupport::EnsureApplication();
    shelltest::TStartupHooksScope hooks;
    const TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    const auto savedRanges = RadarProbeValueRange;
    const std::string savedStaticData = Configuration.serviceHosts.StaticData.load();
    const std::string savedFormat = Configuration.generalProbeRoundingFormat.load();
    // One decimal place for the readouts, which the expected lines below rely on: 17.502 must
    // appear as 17.5.
    Configuration.generalProbeRoundingFormat = "0.0";
    // Points the static data at this machine, so that requests from the raster objects created
    // below do not go out to the real host.
    Configuration.serviceHosts.StaticData = "http://127.0.0.1:9";
    {
        std::unique_lock lock(ModelConfigurationsLock);
        TModelConfiguration gfs;
        gfs.Caption = "GFS 0.25 Degree";
        gfs.Products.push_back({{true, false, false}, "2m Temperature", ":TMP:2 m above ground:", "M_2MTGLOBAL", "F"});
        ModelConfigurations = {gfs};
    }
    TZRK4TimelineProductsStatus &p = ProductsStatus;
    // The national radar and satellite layers are switched off here, yet the cases for targets 0
    // and 1 still expect a reading. The probe's value and unit for them do not depend on the layer
    // being shown.
    p.nationalRadarOn = p.satelliteOn = p.extendedSatelliteOn = false;
    p.saFillOn = true;
    p.saFillIdx = 0; // 2 m temperature, -110 to 145 F
    CreateRasterObjectManager();
    ApplyBasicRasterProducts(false);
    p.satelliteIndex = 3; // band 8, brightness temperature
    p.nexradLevel2 = true;
    p.nexradL2Product = 0;
    // The range spans 224 - (-31) = 255 units over 255 code steps, so one code is one dBZ. Target
    // 3 below passes 81 * 257 = 20817, which is code 81 widened to 16 bits, and reads 81 - 31 =
    // 50.0.
    RadarProbeValueRange[0] = RadarProbeRange(-31, 224, false, 255); // Level II reflectivity, dBZ + 31
    p.modelProIdx = 0;
    p.modelProProdIndices[ModelSlotFill] = 0;
    p.mesoanalysisProdIdx = 0; // wind gust, 0 to 150 kt
    p.ndfdRegionIdx = 15;
    p.ndfdProdIdx = 10; // temperature, -100 to 130 F
    p.misc2mtDifferenceIdx = 0;
    p.SevereParameterOn = 2;
    p.winterAccumulationsUseSnow = true;
    p.mrmsProduct = 0;
    p.customRadarProduct = 5;                                            // correlation coefficient
    // The true flag goes with the two reserved codes, so the values run from code 2 to code 255 in
    // 253 steps. The raw 32768 is code 127.5, taken as 128: 20.83 + (128 - 2) / 253 * 84.33 =
    // 62.83, shown as 62.8.
    RadarProbeValueRange[1] = RadarProbeRange(20.83, 105.16, true, 255); // codes 0 and 1 reserved
    render::MapInteractionMode = render::mimProbe;
    CameraFlightStartTick = -1;
    // Clears what an earlier probe left behind, so that the preparation on the next line starts
    // from the products chosen above.
    render::ResetProbeState();
    // Has to come after the product choices, since the units are taken during this call; a product
    // changed later would be read with the unit of the old one. The expected count is one less
    // than the number of targets, and the test stops if it differs, because the readings below
    // would then mean little.
    ASSERT_EQ(render::PrepareProbeSurfaces(false), ProbeTargetCount - 1);

    // The raw value is a 16-bit code, where 65535 is the top of the layer's range. The expected
    // line holds value, unit and line break, because ProbeLine returns text that is ready to be
    // put into the readout.
    struct Case {
        int32_t target;
        uint16_t raw;
        const char *line;
    };
    // The code 32768 lies a hair above the middle, so a layer coded evenly over its range reads
    // the midpoint: -110 to 145 gives 17.5, 0 to 150 gives 75.0 and -100 to 130 gives 15.0. The
    // surplus of half a code step disappears in the rounding to one decimal. Layers with a coding
    // of their own get a chosen code instead, such as 20817 for the Level II sweep.
    for (const Case c : {Case{0, 32768, "50.0dBz\r\n"}, // national radar
                         Case{1, 32768, "233.0K\r\n"},  // GOES band 8, coded over its value range
                         Case{2, 32768,
                              "17.5\x7f"
                              "F\r\n"},                    // surface analysis fill
                         Case{3, 81 * 257, "50.0dBz\r\n"}, // NEXRAD Level II reflectivity
                         Case{4, 32768, "0.0F\r\n"},       // model fill: no fill palette drawn yet
                         Case{5, 32768, "75.0kt\r\n"},     // mesoanalysis
                         Case{6, 32768,
                              "15.0\x7f"
                              "F\r\n"}, // NDFD
                         Case{7, 49151,
                              "50.0\x7f"
                              "F\r\n"},                    // 2 m temperature difference
                         Case{8, 32767, "25.0 (SCP)\r\n"}, // severe parameter
                         Case{9, 32768, "35.0\"\r\n"},     // winter accumulation
                         Case{10, 20817, "31.8dBz\r\n"},   // MRMS
                         Case{11, 32768, "62.8%\r\n"}}) {  // custom radar: code 127.5 read as 128 of 2..255
        // The twelve cases share one EXPECT line, so the trace is what names the failing target.
        SCOPED_TRACE(c.target);
        EXPECT_EQ(render::ProbeLine(c.target, c.raw), c.line);
    }

    // The probe is reset and the map taken out of probe mode before the raster objects it may have
    // looked at are freed.
    render::ResetProbeState();
    render::MapInteractionMode = render::mimExplore;
    // Halting comes first and the waiting after it, so that no object begins new work while
    // another is being waited for. Each filled slot gets up to 30 seconds for its running update
    // to end; slots without an object are skipped. Freeing the manager during an update would take
    // the object away from the thread that is still working on it.
    if (TZRK4RasterObjectManager *m = RasterObjectManager.load()) {
        m->HaltAll();
        for (auto &group : m->RasterObjects)
            for (TRasterObjectSlot &slot : group)
                if (auto o = slot.Get())
                    testsupport::WaitUntil([&] { return !o->Updating.load(); }, std::chrono::seconds(30));
    }
    // Done while the program's hooks are still installed, since the scope ends with the function,
    // and before the static data host is put back, so that a late request still goes to this
    // machine.
    FreeRasterObjectManager();
    {
        std::unique_lock lock(ModelConfigurationsLock);
        ModelConfigurations.clear();
    }
    // These four globals are outside the hooks scope. They are put back after the manager is gone,
    // so that no raster object sees the old choices return while it is being taken down.
    RadarProbeValueRange = savedRanges;
    Configuration.serviceHosts.StaticData = savedStaticData;
    Configuration.generalProbeRoundingFormat = savedFormat;
    ProductsStatus = savedStatus;
}

// A change of the radar site takes away the information box of the warning chosen on the old view.
TEST(StartupHooks, ASiteChangeTakesTheWarningBoxAway) {
    testsupport::EnsureApplication();
    shelltest::TStartupHooksScope hooks;
    // The New Orleans tornado warning 32 of the fixture hour, chosen at 15:10.
    const std::vector<TNWSPolygonWarning> warnings = maptest::FixtureHourWarnings();
    // Found by a predicate and not by position, so the order of the fixture's warnings does not
    // matter. The ASSERT that follows guards the dereference further down.
    const auto klix = std::find_if(warnings.begin(), warnings.end(), maptest::IsKlixTornadoWarning32);
    ASSERT_NE(klix, warnings.end());
    // The map time is a global too, so it is kept here and put back in the last line.
    const TDateTime savedMapTime = MapTime.load();
    MapTime = core::EncodeDateTime(2021, 6, 6, 15, 10);
    // A chosen warning consists of two pieces of state, the key and the generated text. Both are
    // set by hand, in place of a click on the map.
    render::SelectedWarningKey = "TOKLIX32_0";
    SelectedWarningInfoText.Generate(*klix);
    // Makes sure that box 2 shows something before the site changes. If it were empty already, the
    // check for an empty box at the end would pass without proving anything.
    ASSERT_NE(render::OverlayHooks.InfoBoxText(2), "");
    // Goes through the hook that the start-up filled and not straight to a routine, so the test
    // also fails when the connection is missing.
    core::CallHook(shell::ChromeHooks.RadarFrameSiteChanged);
    // Key and box are checked separately: clearing the key alone could leave the old text on the
    // map, and clearing the text alone would leave the warning chosen.
    EXPECT_EQ(render::SelectedWarningKey.load(), "");
    EXPECT_EQ(render::OverlayHooks.InfoBoxText(2), "");
    MapTime = savedMapTime;
}
