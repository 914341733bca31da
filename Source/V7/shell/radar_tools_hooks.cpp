#include "shell/radar_tools_hooks.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "hazards/vector_display_tracking.h"
#include "hazards/warning_ui_hooks.h"
#include "radar/custom_radar.h"
#include "radar_display/manual_tracking.h"
#include "radar_display/manual_tracking_dialog.h"
#include "radar_display/nexrad_render_overlays.h"
#include "radar_display/radar_control.h"
#include "render/render_interaction.h"
#include "render/render_timeline.h"
#include "shell/alpha_selector.h"
#include "shell/keyboard.h"
#include "shell/map_chrome.h"
#include "shell/map_interaction.h"
#include "shell/palette_selector.h"
#include "shell/ptype_control.h"
#include "shell/timeline_bar.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

namespace shell {

namespace {

// A click on a warning's tracking arrow: with a warning track on show the track goes; otherwise the
// manual track is made from the warning's motion. False without a tracking set.
bool ManualTrackFromWarningTrack(int32_t index) {
    const TManualStormTrackMotion m = ManualStormTrackMotion.load();
    if (m.warningIndex >= 0 && render::ManualStormTrackState != 0) {
        ClearManualStormTrack();
        hazards::WarningTrackSelectedIndex = -1;
        return true;
    }
    hazards::TTrackingObjectSetPair &pair = hazards::WarningTrackingObjectSets;
    std::lock_guard guard(pair.Lock);
    const TSevereWarningTrackingAndImpactDataObjects *set = pair.Rendered.load();
    if (!set || index < 0 || static_cast<size_t>(index) >= set->size())
        return false;
    const TSevereWarningTrackingAndImpactData &o = (*set)[static_cast<size_t>(index)];
    std::vector<glm::vec2> points = o.trackingVertices;
    if (points.empty())
        points = {o.trackingPt};
    hazards::WarningTrackSelectedIndex = index;
    StartManualTrackFromWarning(o.tStart, points, o.trackingPt, o.trackingSpeed, o.trackingDir, index);
    return true;
}

void ComputeCellImpacts(int32_t track) {
    const TStormTrackSnapshot s = StormTrackSnapshotOf(track);
    const glm::vec2 start = s.cLivePt.x != 0 ? s.cLivePt : s.cPt;
    const float miles = s.speed * 1.15078f * Settings.nexradManualTracksExtrapolationTime / 60.0f;
    ComputeImpactedCities(start, CellTrackImpacts, s.pathPoly, miles, Settings.nexradManualTracksImpactedCitiesMaxCount,
                          false, 0);
}

// Also called by the warning layer on the rendering thread (its track's warning is gone): the
// window's button is then released on the UI thread.
void ClearTrack() {
    ClearManualStormTrack();
    hazards::WarningTrackSelectedIndex = -1;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        radar_display::RaiseManualTrackDrawButton();
    else
        QMetaObject::invokeMethod(
            app, [] { radar_display::RaiseManualTrackDrawButton(); }, Qt::QueuedConnection);
}

} // namespace

void InstallRadarToolHooks() {
    radar_display::InstallManualStormTracking();
    radar_display::InstallRadarControlHooks();

    TMapInteractionHooks &m = MapInteractionHooks;
    m.ClearManualStormTrack = ClearTrack;
    m.ManualTrackFromWarningTrack = ManualTrackFromWarningTrack;
    m.RaiseManualTrackDrawButton = radar_display::RaiseManualTrackDrawButton;
    m.FinishManualStormTrack = FinishManualStormTrack;
    m.ClearImpactedCities = [] { CellTrackImpacts.store(nullptr); };
    m.ComputeStormTrackImpactedCities = ComputeCellImpacts;
    m.ClearManualTracksDialog = ClearTrack;
    m.ClearStormTrackTimePoints = ClearManualStormTrackTimePoints;

    TChromeHooks &c = ChromeHooks;
    c.ClearManualStormTrack = ClearTrack;
    c.ShowManualTracking = radar_display::ShowManualTracksControl;
    c.RadarControlTypingOff = radar_display::RadarControlTypingOff;

    KeyboardHooks.ToggleStormCellTrackingMode = radar_display::ToggleStormCellTrackingMode;
    KeyboardHooks.RadarControlMeasureButton = [](bool down) {
        if (radar_display::FrmRadarControl)
            radar_display::FrmRadarControl->sBitBtn3->setChecked(down);
    };

    // The warning captions' and the warning box's leader lines are storm track stems.
    hazards::WarningUIHooks.DrawStormTrackPath = [](hazards::TStormTrackPathCall &call) {
        TNEXRADStormTrackTimePoints points;
        for (const glm::vec2 &p : call.points)
            points.push_back({p.x, p.y, 0});
        DrawStormTrackPath(call.buffer, &points, &call.screenPoints, call.startTick, call.height, call.maxLength,
                           call.projected, call.halfWidth);
    };

    radar_display::TRadarControlHooks &r = radar_display::RadarControlHooks;
    r.MainWindowKeyDown = [](int &key, Qt::KeyboardModifiers shift) { FormKeyDown(key, shift); };
    radar_display::ManualTracksHooks.MainWindowKeyDown = r.MainWindowKeyDown;
    r.PaletteSelectorVisible = [] {
        const TFrmPaletteSelector *w = PaletteSelectorIfCreated();
        return w && w->isVisible();
    };
    r.HidePaletteSelector = [] {
        if (TFrmPaletteSelector *w = PaletteSelectorIfCreated())
            w->hide();
    };
    r.ShowPaletteSelector = [](int channel, QPoint at) { ShowPaletteSelector(at.x(), at.y(), channel); };
    r.ShowAlphaSelector = [](int layer, QPoint at) { ShowAlphaSelector(at.x(), at.y(), layer); };
    r.ShowPrecipTypingControl = [](QPoint) { ShowPrecipTypingControl(); };
    r.RequestPrecipTypingUpdate = [] { core::CallHook(core::ProductHooks.RequestPrecipTypingUpdate); };
    r.TimelineLiveMode = [] { return ::TimelineLiveMode.load(); };
    r.ResetCustomRadarProjection = [] { nexrad_engine::CustomRadarRenderSlots.ResetRadialProjectionFlag = true; };
    r.StepTimelineToNewest = [] {
        if (TTimelineBar *bar = TimelineBar())
            bar->StepTimeline("ToolButton10");
    };
}

void FreeRadarToolWindows() {
    radar_display::FreeRadarControl();
    radar_display::FreeManualTracksControl();
}

} // namespace shell
