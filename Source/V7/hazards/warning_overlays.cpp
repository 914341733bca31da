// The warning layers' entries of the overlay pass and the loaders' calls into the windows.
#include "core/basic_products.h"
#include "core/hook_chain.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products_infotext.h"
#include "hazards/vector_display.h"
#include "hazards/vector_display_tracking.h"
#include "hazards/warning_ui_hooks.h"
#include "hazards/warnings_list.h"
#include "hazards/watches_list.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace hazards {

namespace {

std::string InfoBoxText(std::string (*next)(int32_t), int32_t box) {
    if (box == 2)
        return SelectedWarningInfoText.GetText();
    return core::CallNext(next, std::string(), box);
}

bool InfoBoxAnchor(int32_t box, glm::vec2 &anchor) {
    glm::vec2 lonLat;
    if (box != 2 || render::SelectedWarningKey.load().empty() || !SelectedWarningAnchorLonLat(lonLat))
        return false;
    glm::vec3 globe, screen;
    LatLonToGlobe(globe, lonLat.x, lonLat.y);
    ProjectToScreen(MapCamera, screen, globe);
    anchor = glm::vec2(screen.x, screen.y);
    return true;
}

// The box's connector: a stem from the anchor's ground point to the box corner.
void DrawConnectorLine(int32_t box, const std::array<glm::vec2, 2> &path) {
    // Kept for the run: its GPU buffer must not outlive the device at exit.
    static auto *buffer = new TDirect3DManagedVertexBuffer;
    glm::vec2 lonLat;
    if (box != 2 || !WarningUIHooks.DrawStormTrackPath || !SelectedWarningAnchorLonLat(lonLat))
        return;
    // The warning's caption stands at its anchor: the line starts where it leaves the caption.
    TFloatRect caption;
    if (SelectedWarningCaptionRect(caption)) {
        const glm::vec2 start = ConnectorStartOutside(path[0], path[1], caption);
        if (start == path[1])
            return;
        if (start != path[0]) {
            glm::vec3 ground;
            ScreenToLonLat(MapCamera, nullptr, nullptr, start.x, start.y, ground);
            if (ground == glm::vec3(-1.0f))
                return;
            lonLat = glm::vec2(ground);
        }
    }
    TStormTrackPathCall call;
    call.buffer = buffer;
    call.points = {path[1]};
    call.screenPoints = {glm::vec3(lonLat.x, lonLat.y, 0.0f)};
    call.height = 100;
    call.maxLength = 200;
    call.projected = true;
    call.halfWidth = 2;
    WarningUIHooks.DrawStormTrackPath(call);
}

// Loader threads only queue work for the UI thread.
void OnUIThread(void (*work)()) {
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, work, Qt::QueuedConnection);
}

void StartTimerIfVisible(TListWindow *window) {
    if (window && window->isVisible())
        window->UpdateTimer->start();
}

} // namespace

void InstallWarningLayerHooks() {
    render::TOverlayHooks &o = render::OverlayHooks;
    // Chained with the radar overlays' box: an installer run again never makes the chain loop.
    core::ChainHook<InfoBoxText>(o.InfoBoxText);
    o.InfoBoxAnchor = InfoBoxAnchor;
    o.DrawConnectorLine = DrawConnectorLine;
    o.RenderWarningTracking = RenderWarningTracking;
    InstallWarningTracking();
    nws::TLoaderLayerHooks &l = nws::LoaderLayerHooks();
    l.RefreshWarningInfoText = [] { OnUIThread([] { SelectedWarningInfoText.Refresh(); }); };
    l.EnableWarningsListTimer = [] { OnUIThread([] { StartTimerIfVisible(FrmWarningsListIfCreated()); }); };
    l.EnableWatchesListTimer = [] { OnUIThread([] { StartTimerIfVisible(FrmWatchesListIfCreated()); }); };
}

} // namespace hazards
