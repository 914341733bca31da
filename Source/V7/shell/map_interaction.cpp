/*
 * Turns mouse, wheel, touch, gesture and key events of the draw window into camera moves, tool
 * input and clicks on map objects. An event filter hands mouse events to the press, move and
 * release handlers, which share the press point, the pressed button and the drag flags as globals.
 * The press chooses a mode such as box drag, pen, zoom box or map drag; moves act on it, and the
 * release ends it, counting as a click when the pointer is still on the press pixel.
 * InstallMapInteraction must come first, since without it no event arrives here.
 */
#include "shell/map_interaction.h"

#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/settings.h"
#include "hazards/nws_products.h"
#include "hazards/nws_watches.h"
#include "observations/marine_products.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_tools.h"
#include "shell/camera_moves.h"
#include "shell/layer_controls.h"
#include "shell/menu_tools.h"
#include "shell/string_display.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWindow>
#include <QtDebug>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

// Written by each accepted press and read by the moves and the release. Drags are measured from
// this point, and a release on exactly this pixel is a click.
int32_t PressX = 0, PressY = 0;
Qt::MouseButton PressButton = Qt::NoButton;
// Index into kInfoBoxes of the box being dragged, -1 when none is. DraggedInfoBoxOrigin holds its
// configured position at the press.
int32_t DraggedInfoBox = -1;
QPoint DraggedInfoBoxOrigin;
// 0: no two-finger gesture, 1: the fingers span a zoom box, 2: they change tilt and swivel. Above
// 0 the press and move handlers ignore the mouse, so that both inputs do not steer the camera at
// once.
int32_t TouchGestureMode = 0;
QPointF TouchAnchor;
// While true, every move that reaches the light-point code shifts the background's light point;
// the next release clears the flag and stores the point.
bool PickingLightPoint = false;
T2DFloatPointSingle LastClickLonLat;
core::TSharedText CursorLatLonText;
// Owned here: InstallMapInteraction creates it and FreeMapInteraction deletes it. The event filter
// lets mouse events pass unhandled while it is nil.
TDrawPanelActionWrapper *DrawPanelActionWrapper = nullptr;

namespace shell {

TMapInteractionHooks MapInteractionHooks;

namespace {

// The window whose events count as map input, borrowed and not owned. It also converts map pixels
// to screen positions when the pointer is moved after a track is drawn.
QWindow *DrawWindow = nullptr;

// Runs a hook when it is filled and skips it otherwise. A result would be lost, so hooks that
// answer a question are tested and called directly.
template <class F, class... A> void Call(const F &hook, A &&...args) {
    if (hook)
        hook(std::forward<A>(args)...);
}

// The configured position and keys of each information box.
struct TInfoBoxConfig {
    // A pointer to member, so one table serves the hit test, the drag and the saving of every box
    // through Configuration.
    TSharedPoint TZRK4ConfigurationSettings::*position;
    const char *keyX, *keyY;
};
// The order is a contract: InfoBoxRects and DraggedInfoBox use the same index. Entry 1, the city
// list, is handled specially in the move, and entries 2 and 4 match the InfoBoxAppearTick slots
// that warning and watch clicks set.
const TInfoBoxConfig kInfoBoxes[render::kInfoBoxCount] = {
    {&TZRK4ConfigurationSettings::guiStormCellInfoTextPosition, "StormCellInfoBoxPositionX",
     "StormCellInfoBoxPositionY"},
    {&TZRK4ConfigurationSettings::guiCityListTextPosition, "CityListBoxPositionX", "CityListBoxPositionY"},
    {&TZRK4ConfigurationSettings::guiSevereWarningsTextPosition, "SevereWarningsBoxPositionX",
     "SevereWarningsBoxPositionY"},
    {&TZRK4ConfigurationSettings::guiLightningCountPosition, "LightningCountBoxPositionX",
     "LightningCountBoxPositionY"},
    {&TZRK4ConfigurationSettings::guiSevereWatchTextPosition, "SevereWatchBoxPositionX", "SevereWatchBoxPositionY"},
};

uint32_t LastMouseMoveTick() {
    return render::LastMouseMoveTickValue.load();
}

} // namespace

namespace {

void FlushINI(TMemIniFile *ini, const char *name) {
    // A missing store counts as nothing to write and stays silent. Only a failed write goes on to
    // the log and the message.
    if (!ini || ini->UpdateFile())
        return;
    const std::string text = std::string(name) + " could not be written to the data folder.";
    qWarning("%s", text.c_str());
    core::ShowMessage(text);
}

} // namespace

void FlushConfigurationINI() {
    FlushINI(ConfigurationINI.get(), "VIZ4ConfigurationSettings.ini");
}

void FlushSettingsINI() {
    FlushINI(SettingsINI.get(), "VIZ4Settings.ini");
}

} // namespace shell

using namespace render;

// ---------------------------------------------------------------------------------------------
// Press

void TDrawPanelActionWrapper::DrawPanelMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, bool doubleClick,
                                                 int32_t X, int32_t Y) {
    // A two-finger gesture is running, so this press must not replace the press point or start a
    // drag.
    if (TouchGestureMode > 0)
        return;
    const std::lock_guard lock(CameraLock); // the press copies the camera, the double click flies it
    PressButton = button;
    PressX = X;
    PressY = Y;
    shell::StoreCameraBarTags();
    // Taken before any branch below, because each later mode may return early and the drag code
    // needs the state at the press. The distance is clamped so that a drag starts from a permitted
    // value.
    PressCamera = CurrentCameraPoint;
    PressCamera.ZPos = ClampCameraDistance(PressCamera.ZPos);
    BeginCameraDragAdjust(MapCamera);
    BeginGrabPan(X, Y);
    ZoomBoxActive = false;

    if (MapInteractionMode == mimInteract) {
        const float W = static_cast<float>(DrawTargetSize.Width), H = static_cast<float>(DrawTargetSize.Height);
        // The rectangles are in -1..1 coordinates with y upwards, while the pointer is in pixels
        // with y downwards. In an 800 x 600 target, Left -0.5 becomes (-0.5 + 1) / 2 * 800 = 200
        // and Top 0.5 becomes (1 - 0.5) / 2 * 600 = 150. The first box hit wins.
        const TInfoBoxRects rects = InfoBoxRects.load();
        for (int i = 0; i < kInfoBoxCount; ++i) {
            const TInfoBoxRect &r = rects[static_cast<size_t>(i)];
            if (r.Shown() && X >= (r.Left + 1) / 2 * W && X <= (r.Right + 1) / 2 * W && Y >= (1 - r.Top) / 2 * H &&
                Y <= (1 - r.Bottom) / 2 * H) {
                // Keeps the map still: the move handler shifts the box and then stops at its
                // MapDragActive test.
                MapDragActive = false;
                DraggedInfoBox = i;
                const TSharedPoint &p = Configuration.*shell::kInfoBoxes[i].position;
                DraggedInfoBoxOrigin = QPoint(p.X, p.Y);
                return;
            }
        }
    }
    // The pen goes before the track, zoom-box and double-click tests, so a stroke can start with
    // any button. The moves recognise it by TelestrateActive together with MapDragActive.
    if (TelestrateActive) {
        shell::TelestrationPenDown(X, Y);
        MapDragActive = true;
        return;
    }
    if (ManualStormTrackState == 1) {
        MapDragActive = true;
        return;
    }
    // Ctrl with the right button, or the middle button alone, opens a zoom box. A map drag already
    // under way rules it out, so pressing a second button does not change the mode in mid-drag.
    const Qt::MouseButtons held = QGuiApplication::mouseButtons() | button;
    if (!MapDragActive && (((held & Qt::RightButton) && (shift & Qt::ControlModifier)) || (held & Qt::MiddleButton))) {
        ZoomBoxActive = true;
        UpdateCursorLonLat(X, Y);
        // Both corners start at the same point, so the box is empty until a move shifts the second
        // one.
        ZoomBoxAnchorLonLat.store(CursorLonLat);
        ZoomBoxCornerLonLat.store(CursorLonLat);
        return;
    }
    // With clickZoom 2 a double click is treated as an ordinary press and falls through to the map
    // drag.
    if (Configuration.clickZoom != 2 && doubleClick) {
        if (DistanceToolState != 2 && button == Qt::RightButton && ManualRoadLabelCount > 0) {
            // The labels' render targets belong to the rendering thread: it frees them.
            ManualRoadLabelCount = 0;
            ManualRoadLabelsClearRequested = true;
        } else {
            UpdateCursorLonLat(X, Y);
            ZoomToCursor(button != Qt::LeftButton);
        }
        return;
    }
    MapDragActive = true;
}

// ---------------------------------------------------------------------------------------------
// Move

namespace {

// A manual storm track keeps a point only when it goes on roughly in the track's direction.
void ExtendManualTrack(int32_t X, int32_t Y) {
    // UpdateCursorLonLat must have run for this move, since the candidate point is taken from
    // CursorLonLat and X, Y only tell whether the pointer has left the press point.
    const glm::vec2 C(CursorLonLat.x, CursorLonLat.y);
    ManualTrackPoints.update([&](std::vector<glm::vec2> &points) {
        if (points.empty()) {
            if (X != PressX || Y != PressY)
                points = {C};
            return;
        }
        const glm::vec2 L = points.back();
        // The minimum step grows with the map scale, so the spacing of points stays tied to what
        // is on the screen rather than to degrees.
        if (glm::length(C - L) <= 7 * MapScale[0])
            return;
        // One point has no direction yet, so the second is taken whatever its bearing; the turn
        // test needs a previous leg.
        if (points.size() == 1) {
            points.push_back(C);
            return;
        }
        const glm::vec2 P = points[points.size() - 2];
        const float b1 = GreatCircleBearing(P.x, P.y, L.x, L.y);
        const float b2 = GreatCircleBearing(L.x, L.y, C.x, C.y);
        // Bearings wrap at 360, so a difference above 180 is measured the other way round. From
        // 350 to 10 the raw value is 340; the correction gives |10 + 360 - 350| = 20, which is
        // under 27, and the point is kept.
        float d = std::fabs(b2 - b1);
        if (d > 180)
            d = b1 < 180 ? std::fabs(b2 - (b1 + 360)) : std::fabs(b2 + 360 - b1);
        if (d < 27)
            points.push_back(C);
    });
}

} // namespace

void UpdateCursorLatLonText() {
    if (!Configuration.generalShowLatLonText)
        return;
    // DrawPanelMouseMove calls this with CameraLock already held, so the lock must be one that the
    // same thread can take again.
    const std::lock_guard lock(CameraLock); // the rendering thread refreshes it after the camera moves
    char text[64] = "";
    // Longitude and latitude both at -1 mark a cursor without a map position; the text is then
    // emptied. Otherwise latitude comes first, with five decimals.
    if (!(CursorLonLat.x == -1.0f && CursorLonLat.y == -1.0f))
        std::snprintf(text, sizeof text, "%.5f %.5f", CursorLonLat.y, CursorLonLat.x);
    CursorLatLonText = text;
}

void TDrawPanelActionWrapper::DrawPanelMouseMove(Qt::MouseButtons, Qt::KeyboardModifiers shift, int32_t X, int32_t Y) {
    if (TouchGestureMode > 0)
        return;
    // Handled before CameraLock is taken, so this function does not hold the lock while the frame
    // is drawn. The stroke needs neither the hover update nor the camera.
    if (TelestrateActive && MapDragActive) {
        // A paint-brush stroke, shown at once.
        shell::TelestrationStroke(X, Y);
        shell::CallRenderFrame();
        return;
    }
    const std::lock_guard lock(CameraLock); // drags change the camera
    const float W = static_cast<float>(DrawTargetSize.Width), H = static_cast<float>(DrawTargetSize.Height);
    // Stored as a fraction of the target, so it does not depend on the window size: X 200 of 800
    // gives 0.25. The size test prevents a division by zero. There is no return, so the rest of
    // the move still runs.
    if (PickingLightPoint && W > 0 && H > 0) {
        Configuration.bgLightPointX = X / W;
        Configuration.bgLightPointY = Y / H;
        shell::Call(shell::MapInteractionHooks.ShowLightPoint, X / W, Y / H);
        LastInteractionTick = FrameTick.load();
    }
    if (DraggedInfoBox >= 0 && DraggedInfoBox < kInfoBoxCount) {
        // Computed from the position at the press and not from the last move, so nothing
        // accumulates. For the city list the sign of x is turned: origin 40, press at 500 and
        // pointer at 470 give 40 + 30 = 70.
        TSharedPoint &p = Configuration.*shell::kInfoBoxes[DraggedInfoBox].position;
        // The impacted-city list is placed from the right edge.
        p.X = DraggedInfoBox == 1 ? DraggedInfoBoxOrigin.x() + (PressX - X) : DraggedInfoBoxOrigin.x() + (X - PressX);
        p.Y = DraggedInfoBoxOrigin.y() + (Y - PressY);
    }
    HoverRequest = true;
    // Must come before the track, zoom-box and text code below, which all read CursorLonLat.
    UpdateCursorLonLat(X, Y);
    UpdateCursorLatLonText();
    LastMouseMoveTickValue = FrameTick.load();

    if (MapDragActive && ManualStormTrackState == 1) {
        ExtendManualTrack(X, Y);
        return;
    }
    if (ZoomBoxActive) {
        ZoomBoxCornerLonLat.store(CursorLonLat);
        return;
    }
    if (!MapDragActive)
        return;
    // The user's drag takes over: a positive start tick, that of a flight, is replaced by -1
    // before the camera is changed.
    if (CameraFlightStartTick.load() > 0)
        CameraFlightStartTick = -1;
    if (PressButton == Qt::LeftButton) {
        if (shift & Qt::ControlModifier) {
            // The offset is set from its origin and the whole distance since the press, so
            // repeated moves do not add up: 100 pixels give 0.2, and returning to the press point
            // restores the origin.
            MapCamera.adjustA = MapCamera.adjustAOrigin + (X - PressX) * 0.002f;
            MapCamera.adjustB = MapCamera.adjustBOrigin + (Y - PressY) * 0.002f;
            AdjustTiltSwivelByDrag(static_cast<float>(PressY - Y), static_cast<float>(PressX - X));
        } else if (shift & Qt::ShiftModifier) {
            // Shift is tested after Ctrl, so with both held the drag changes tilt and swivel.
            LookAtDragCamera(PressX, PressY, X, Y);
        } else if (!GrabPanCamera(PressX, PressY, X, Y)) {
            // Pressed beside the globe: the pan by pixels scaled to the map.
            const float s = Configuration.generalCameraPanSensitivity;
            PanCamera(false, (PressX - X) * 1.25f * s, (PressY - Y) * 1.25f * s);
        }
    } else if (PressButton == Qt::RightButton) {
        ZoomCamera(PressY - Y, nullptr, false);
        UpdateMapScale();
    }
}

// ---------------------------------------------------------------------------------------------
// Release

std::string WatchInfoTextOf(const TNWSSevereWatch &watch) {
    std::vector<std::string> lines;
    // The figures below are independent of each other, so a watch without any of them still gets
    // this heading. The lines are joined with line breaks at the end, without a trailing one.
    lines.push_back(std::string(watch.PDS ? "PDS " : "") + (watch.TOR ? "Tornado Watch #" : "Severe T-Strm Watch #") +
                    std::to_string(watch.id));
    if (!watch.polyStates.empty()) {
        std::string time;
        // The end time of the last polygon state is used, so a watch without states shows no
        // expiry line.
        FormatDisplayTime(true, nullptr, time, watch.polyStates.back().tEnd);
        lines.push_back("Expires: " + time);
    }
    // Only the figures a probability product gave: without one, a 0 would read as a fact.
    const auto given = [&watch](uint8_t figure) { return (watch.FiguresGiven & figure) != 0; };
    if (given(TNWSSevereWatch::wfHail)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1fin", watch.MaxHail);
        lines.push_back("Max Hail: " + std::string(buf));
    }
    if (given(TNWSSevereWatch::wfGust))
        lines.push_back("Max Wind Gust: " + std::to_string(std::lround(watch.MaxGust * 1.15078 / 5) * 5) + "mph");
    if (given(TNWSSevereWatch::wfTops))
        lines.push_back("Max Tops: " + std::to_string(watch.MaxTops / 10) + "kft");
    if (given(TNWSSevereWatch::wfMotion)) {
        // Turns the stored direction round by half a circle. For 240 this gives 420; the number
        // shown is reduced to 60, while the compass text is given 420.
        const int motion = watch.MotDeg + 180;
        lines.push_back("Storm Motion: " + DirectionToCompassText(motion, false) + " (" + std::to_string(motion % 360) +
                        '\x7f' + ") at " + std::to_string(std::lround(watch.MotSpeed * 1.15078)) + " MPH");
    }
    if (given(TNWSSevereWatch::wfPDS))
        lines.push_back("Particularly Dangerous Situation: " + std::string(watch.PDS ? "YES" : "NO"));
    std::string t;
    for (const std::string &line : lines)
        t += (t.empty() ? "" : "\r\n") + line;
    return t;
}

namespace {

void DistanceToolClick(bool rightButton) {
    // The state at the click decides which step runs. The test after the update reads the shared
    // value again, because the step may have advanced it.
    const int32_t state = DistanceToolState;
    if ((state == 1 || state == 2) && CursorLonLat.z != -1.0f) {
        const glm::vec2 c(CursorLonLat.x, CursorLonLat.y);
        DistanceToolPoints.update([&](std::vector<glm::vec2> &points) {
            if (state == 1) {
                // The point is stored twice: the first copy stays fixed and the last one is the
                // open end, which the next click overwrites.
                points = {c, c};
                DistanceToolState = 2;
                return;
            }
            if (points.empty())
                points.push_back(c);
            // The open end takes the clicked place. Measuring a path adds a new open end: clicks A
            // and B give {A, B, B}, whereas a simple measurement stops at {A, B} with state 3.
            points.back() = c;
            if (DistanceMeasurePath)
                points.push_back(c);
            else
                DistanceToolState = 3;
        });
        // A right click ends the path with its own point as the last. After A, B and a right click
        // on C the list is {A, B, C, C}, and removing the open end leaves {A, B, C}.
        if (DistanceMeasurePath && rightButton && DistanceToolState == 2) {
            DistanceToolState = 3;
            DistanceToolPoints.update([](std::vector<glm::vec2> &points) {
                if (!points.empty())
                    points.pop_back();
            });
        }
    } else if (state >= 3) {
        // The click after a finished measurement only makes the tool ready again; its place is not
        // used as a first point.
        DistanceToolState = 1;
    }
}

// What lies under the point clicked, asked at the click (the cursor is at the press point): the last
// frame's hover test may not have run since the pointer arrived (a click right after the move).
std::string ClickedObjectKey(std::string (*underCursor)(float), float proximity) {
    return underCursor ? underCursor(proximity) : std::string();
}

// "TOR" + office + event number, "_" and the rest: the warnings that make up the clicked one.
bool WarningClick(Qt::MouseButton button) {
    const std::string key = ClickedObjectKey(render::OverlayHooks.WarningUnderCursor, 6.5f);
    bool handled = false;
    if (!key.empty() && !RolloverTextShown) {
        const TExplodeArray parts = Explode("_", key);
        if (parts.size() >= 2 && parts[0].size() > 6) {
            // The first part of the key is cut by position: two characters of phenomenon, four of
            // office, and the event number from the seventh on. The size test above ensures that
            // at least one character is left for the number.
            const std::string phenomenon = parts[0].substr(0, 2), office = parts[0].substr(2, 4);
            int etn = 0;
            const char *first = parts[0].data() + 6, *last = parts[0].data() + parts[0].size();
            // The number must use up the rest of the part, or the key is ignored. The warnings are
            // acquired last in the condition, so a malformed key never holds them and the release
            // below always matches a successful acquire.
            if (std::from_chars(first, last, etn).ptr == last && nws::AcquirePolygonWarnings(2000)) {
                const TNWSSevereAdvisoryType type = VTECPhenomenonToAdvisoryType(phenomenon);
                struct TRelease {
                    ~TRelease() { nws::ReleasePolygonWarnings(); }
                } release;
                {
                    // There is no break, because several entries can match one key. A right click
                    // calls the hook for each of them; a left click builds the text once, since
                    // SelectedWarningKey equals the key from then on.
                    for (const TNWSPolygonWarning &w : PolygonWarnings) {
                        // A phenomenon beyond the seven types (a dust storm warning) by its own code.
                        if (w.ETN != etn || w.cccc != office || w.wtype != type || w.polyStates.empty() ||
                            (type == swtUnlistedPhenomenon && core::UpperCaseAscii(w.phenomenon) != phenomenon))
                            continue;
                        handled = true;
                        if (button == Qt::RightButton && Settings.severeWarningsRightClickFullText) {
                            shell::Call(shell::MapInteractionHooks.ShowWarningTextHistory, w);
                        } else if (button == Qt::LeftButton && Settings.severeWarningsLeftClickInfoBox &&
                                   !(SelectedWarningKey == key)) {
                            InfoBoxAppearTick[2] = FrameTick.load();
                            SelectedWarningKey = key;
                            shell::Call(shell::MapInteractionHooks.BuildWarningInfoText, w);
                        }
                    }
                }
            }
        }
    }
    // A click beside every warning drops the selection. A key that is present but was not matched
    // leaves the earlier selection alone.
    if (key.empty())
        SelectedWarningKey = "";
    if (SelectedWarningKey.empty())
        shell::Call(shell::MapInteractionHooks.ClearWarningInfoText);
    return handled;
}

bool WatchClick(Qt::MouseButton button) {
    const std::string key = ClickedObjectKey(render::OverlayHooks.WatchUnderCursor, 8.0f);
    bool handled = false;
    if (!key.empty() && !RolloverTextShown) {
        const TExplodeArray parts = Explode("_", key);
        int id = 0;
        if (!parts.empty() && parts[0].size() > 2) {
            const char *first = parts[0].data() + 2, *last = parts[0].data() + parts[0].size();
            // The list is read only under its lock; while a loader holds it the click leaves the
            // watch alone rather than keep the map waiting.
            std::optional<std::string> infoText;
            // The text is copied out under the lock and the hooks run after it is released, so a
            // window opened by the click does not keep the list locked. The number starts at the
            // third character and must fill the rest of the part.
            if (std::from_chars(first, last, id).ptr == last) {
                nws::TWatchesLock lock(0);
                if (lock.Held())
                    for (const TNWSSevereWatch &w : SevereWatches)
                        if (w.id == id) {
                            infoText = WatchInfoTextOf(w);
                            break;
                        }
            }
            // Without a text, because the list was busy or the number is unknown, the click stays
            // unhandled and the zone test in ObjectClick can still use it.
            if (infoText) {
                if (button == Qt::RightButton) {
                    shell::Call(shell::MapInteractionHooks.ShowWatchText, id);
                } else if (button == Qt::LeftButton && !(SelectedWatchKey == key)) {
                    InfoBoxAppearTick[4] = FrameTick.load();
                    SelectedWatchKey = key;
                    WatchInfoAnchorLonLat.store(CursorLonLat);
                    WatchInfoText = *infoText;
                }
                handled = true;
            }
        }
    }
    if (key.empty())
        SelectedWatchKey = "";
    if (SelectedWatchKey.empty())
        WatchInfoText = "";
    return handled;
}

// Escape closes the warning and watch boxes a click opened; true when one was open.
bool CloseClickedBoxes() {
    // Read before the keys are emptied. The event filter uses the answer to swallow Escape only
    // when it closed something.
    const bool open = !SelectedWarningKey.empty() || !SelectedWatchKey.empty();
    if (!SelectedWarningKey.empty()) {
        SelectedWarningKey = "";
        shell::Call(shell::MapInteractionHooks.ClearWarningInfoText);
    }
    if (!SelectedWatchKey.empty()) {
        SelectedWatchKey = "";
        WatchInfoText = "";
    }
    if (open)
        RequestRedraw();
    return open;
}

// A hovered radar site whose label is under the cursor switches to that site; it counts as handled
// only when it is another site than the selected one, so the later tests still run otherwise.
bool RadarSiteClick() {
    const shell::TMapInteractionHooks &h = shell::MapInteractionHooks;
    const int32_t site = HoveredRadarSiteIndex;
    // An empty fade hook counts as a hidden layer, so a click cannot switch sites without the
    // label being drawn.
    if (!Settings.nexradSitesOn || site < 0 || !h.RadarSiteLayerFade || h.RadarSiteLayerFade() <= 0)
        return false;
    float x = 0, y = 0;
    if (!h.RadarSiteLabelPoint || !h.RadarSiteLabelPoint(site, x, y))
        return false;
    TFloatRect label;
    label.Right = 70;
    label.Bottom = 20;
    if (!CursorInScreenRect(label, {x, y}, false))
        return false;
    MapDragActive = false;
    const bool handled = site != static_cast<int32_t>(Settings.nexradSiteIdx.load());
    shell::Call(h.ExecuteNewNEXRADSite, site);
    return handled;
}

void ObjectClick(Qt::MouseButton button, bool handled) {
    // The buoy is tested first and ends the click, so nothing beneath its marker reacts as well.
    if (Settings.ndbcSitesOn && HoveredBuoyIndex >= 0 && NDBCMarkerFade > 0 &&
        shell::MapInteractionHooks.ShowBuoyExplorer) {
        shell::MapInteractionHooks.ShowBuoyExplorer(HoveredBuoyIndex);
        return;
    }
    handled = RadarSiteClick() || handled;
    if (!handled) {
        const auto &hooks = shell::MapInteractionHooks;
        // Clearing a manual track leaves the click unhandled, so a warning or watch under the same
        // point is still tried. The hovered index is reset first, since the track it names is
        // about to go.
        if (HoveredManualTrackIndex >= 0) {
            HoveredManualTrackIndex = -1;
            shell::Call(hooks.ClearManualStormTrack);
        } else if (const int32_t track = HoveredWarningTrackIndex; track >= 0 && hooks.ManualTrackFromWarningTrack) {
            handled = hooks.ManualTrackFromWarningTrack(track);
        }
    }
    if (!handled)
        handled = WarningClick(button);
    if (!handled)
        handled = WatchClick(button);
    const std::string zone = HoveredZoneCode.load();
    if (!handled && !zone.empty())
        shell::Call(shell::MapInteractionHooks.LoadAdvisoriesFromPFZone, zone);
}

// The storm-cell tracking layer: the click deselects the selected tracks and selects the hovered
// one, with the cities along its path when the timeline is live. True when a track was selected.
bool StormTrackClick() {
    const shell::TMapInteractionHooks &h = shell::MapInteractionHooks;
    static bool syncingTable = false; // the table's selection reports back here
    bool selected = false;
    for (int32_t i = 0; i < kStormTrackCount; ++i) {
        // Values in this table: 0 is neither, 1 is hovered, 2 and above is selected. A click turns
        // 1 into 2 and every selected entry into 0, so clicking on empty map only deselects.
        std::atomic<uint8_t> &entry = StormTrackSelection[static_cast<size_t>(i)];
        if (entry >= 2) {
            entry = 0;
            // Skipped when an earlier entry has just been selected, because its freshly computed
            // cities would be lost.
            if (!selected)
                shell::Call(h.ClearImpactedCities);
        } else if (entry == 1) {
            entry = 2;
            StormTrackSelectTick = FrameTick.load();
            RenderFrame();
            selected = true;
            shell::Call(h.ClearImpactedCities);
            // Without a timeline hook the display counts as live.
            const bool live = !render::Hooks.TimelineLiveMode || render::Hooks.TimelineLiveMode();
            if (live && Settings.nexradTracksShowImpactedCities && h.StormTrackHasPath && h.StormTrackHasPath(i)) {
                shell::Call(h.ClearManualStormTrack);
                shell::Call(h.ComputeStormTrackImpactedCities, i);
            }
            shell::Call(h.ClearManualTracksDialog);
            shell::Call(h.ClearStormTrackTimePoints);
            // Selecting the table row can lead back into this function. The flag keeps that inner
            // call from selecting the row again and so from recursing without end.
            if (!syncingTable) {
                syncingTable = true;
                shell::Call(h.SelectStormCellTableRow, i);
                syncingTable = false;
            }
        }
    }
    return selected;
}

// The storm motion the tool measured becomes the radar's custom storm motion.
void StormMotionPick() {
    StormMotionToolActive = false;
    Settings.nexradStormMotionSpeed = StormMotionResult.Speed.load();
    // The line runs from the radar the way the storms move; the setting holds where they come from.
    Settings.nexradStormMotionAzimuth = std::fmod(StormMotionResult.Direction.load() + 180.0f, 360.0f);
    Settings.nexradStormMotionCustom = true;
    if (SettingsINI) {
        SettingsINI->WriteFloat("NEXRAD", "StormMotionVectorSpeed", Settings.nexradStormMotionSpeed);
        SettingsINI->WriteFloat("NEXRAD", "StormMotionVectorAzimuth", Settings.nexradStormMotionAzimuth);
        // The vector drawn is the one in force from now on, also after a restart.
        SettingsINI->WriteBool("NEXRAD", "StormMotionVectorCustom", true);
    }
    shell::Call(shell::MapInteractionHooks.InvalidateNEXRADDerivedSweeps);
    shell::FlushSettingsINI();
    shell::Call(shell::MapInteractionHooks.UpdateStormMotionDialog);
}

void Click(Qt::MouseButton button, Qt::KeyboardModifiers shift) {
    // The line the status lines without room on the map are folded into: every one of them, whole.
    if (std::vector<std::string> lines;
        button == Qt::LeftButton &&
        render::StatusFoldAt(static_cast<float>(PressX), static_cast<float>(PressY), &lines)) {
        std::string text;
        for (const std::string &line : lines)
            text += (text.empty() ? "" : "\r\n\r\n") + line;
        DisplayLargeString(text, "Status of the layers");
        return;
    }
    bool handled = false;
    // Everything a click hits is tested at the point pressed, not where the pointer was last read.
    UpdateCursorLonLat(PressX, PressY);
    if (Configuration.clickZoom == 1)
        ZoomToCursor(button != Qt::LeftButton);
    // A marker is set only from a reading less than 300 ticks old, so an outdated value is not
    // pinned to the map.
    const std::string probe = LastProbeText.load();
    if (button == Qt::LeftButton && MapInteractionMode == mimProbe && !probe.empty() &&
        FrameTick.load() - LastProbeTick.load() < 300) {
        const glm::vec2 at = LastProbeLonLat.load();
        ProbeMarkers.Add(TZRK4PointMarker{at.x, at.y, probe, FrameTick.load()});
    }
    if (button == Qt::RightButton) {
        // Both the live keyboard and the event's own modifiers are asked, so Ctrl counts if either
        // reports it.
        if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier || shift & Qt::ControlModifier)
            shell::Call(shell::MapInteractionHooks.CtrlRightClickMenu, QCursor::pos());
        else
            ProbeMarkers.Clear();
    } else {
        LastClickLonLat = {CursorLonLat.x, CursorLonLat.y};
    }
    DistanceToolClick(button == Qt::RightButton);
    if (RoadLabelToolState != 0)
        RoadLabelToolState = 2;
    // Replaces whatever the list held with the one clicked point. The release then sees fewer than
    // two points and leaves the pointer where it is.
    if (ManualStormTrackState == 1)
        ManualTrackPoints.store({glm::vec2(CursorLonLat.x, CursorLonLat.y)});
    else if (StormCellTrackingMode)
        handled = StormTrackClick();
    if (StormMotionToolActive)
        StormMotionPick();
    // While a manual track is being drawn or placed, the click belongs to that tool and opens
    // nothing on the map.
    const int32_t trackState = ManualStormTrackState;
    if (MapInteractionMode == mimInteract && !handled && trackState != 1 && trackState != 2)
        ObjectClick(button, handled);
    ZoomBoxActive = false;
}

} // namespace

void TDrawPanelActionWrapper::DrawPanelMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int32_t X,
                                               int32_t Y) {
    VectorFieldRebuildRequested = true; // rebuilt by the next frame
    // The position is already in Configuration from the moves; only the release writes it to disk,
    // so a drag costs one write.
    if (DraggedInfoBox >= 0 && DraggedInfoBox < kInfoBoxCount) {
        const auto &box = shell::kInfoBoxes[DraggedInfoBox];
        const TSharedPoint &p = Configuration.*box.position;
        if (ConfigurationINI) {
            ConfigurationINI->WriteInteger("General", box.keyX, p.X);
            ConfigurationINI->WriteInteger("General", box.keyY, p.Y);
        }
        shell::FlushConfigurationINI();
        DraggedInfoBox = -1;
    }
    if (shell::MapInteractionHooks.EndTextAnnotationMove)
        shell::MapInteractionHooks.EndTextAnnotationMove();
    if (PickingLightPoint) {
        PickingLightPoint = false;
        if (ConfigurationINI) {
            ConfigurationINI->WriteFloat("Background", "LightPointX", Configuration.bgLightPointX);
            ConfigurationINI->WriteFloat("Background", "LightPointY", Configuration.bgLightPointY);
        }
        shell::FlushConfigurationINI();
        shell::Call(shell::MapInteractionHooks.RaiseLightPickButton);
    }
    // Exact comparison: a shift of one pixel already makes it a drag. Click comes before the zoom
    // box, so an empty box is never flown to.
    if (X == PressX && Y == PressY)
        Click(button, shift);
    else if (ZoomBoxActive)
        FlyToZoomBox();

    // Read after Click, and only once, so each release advances the track by one stage: the first
    // ends the drawing (1 to 2), a later one finishes it (2 to 3) unless a placement is pending.
    const int32_t trackState = ManualStormTrackState;
    if (!ManualStormTrackPlacementPending && trackState == 2) {
        shell::Call(shell::MapInteractionHooks.FinishManualStormTrack);
        ManualStormTrackState = 3;
        shell::Call(shell::MapInteractionHooks.RaiseManualTrackDrawButton);
    } else if (trackState == 1) {
        const std::vector<glm::vec2> points = ManualTrackPoints.load();
        if (points.size() > 1 && shell::DrawWindow) {
            // Takes the middle point, the earlier one for an even count: index 2 of five points,
            // index 1 of four. The pointer is moved there for the placement that follows.
            const glm::vec2 mid = points[(points.size() - 1) / 2];
            glm::vec3 globe, screen;
            LatLonToGlobe(globe, mid.x, mid.y);
            {
                const std::lock_guard lock(CameraLock);
                ProjectToScreen(MapCamera, screen, globe);
            }
            QCursor::setPos(
                shell::DrawWindow->mapToGlobal(QPoint(static_cast<int>(screen.x), static_cast<int>(screen.y))));
        }
        ManualStormTrackState = 2;
    }
    MapDragActive = false;
}

// ---------------------------------------------------------------------------------------------
// Wheel and touch

void MouseWheelZoom(int32_t wheelDelta) {
    const bool active = shell::MapInteractionHooks.ApplicationActive
                            ? shell::MapInteractionHooks.ApplicationActive()
                            : QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (!active)
        return;
    // Only the sign matters: a delta of 240 is two steps but still one button action. A delta
    // smaller than 120 either way gives 0 and does not zoom, though the clamp and the frame still
    // follow.
    const int32_t steps = wheelDelta / 120;
    if (steps < 0)
        sSpeedButton4Click(nullptr);
    else if (steps > 0)
        sSpeedButton3Click(nullptr);
    {
        const std::lock_guard lock(CameraLock);
        CurrentCameraPoint.ZPos = ClampCameraDistance(CurrentCameraPoint.ZPos);
    }
    VectorFieldRebuildRequested = true; // rebuilt by the next frame
    RenderFrame();
}

void HandleTouchPoints(const std::vector<QPointF> &points) {
    const std::lock_guard lock(CameraLock);
    // Any count other than two ends the gesture, including the empty list sent for a touch end. A
    // zoom box in progress is flown to at that moment.
    if (points.size() != 2) {
        if (TouchGestureMode == 1)
            FlyToZoomBox();
        TouchGestureMode = 0;
        return;
    }
    const double x0 = std::round(points[0].x()), y0 = std::round(points[0].y());
    const double x1 = std::round(points[1].x()), y1 = std::round(points[1].y());
    if (TouchGestureMode == 0) {
        // The mode is chosen once, from the fingers' first position, and kept until the gesture
        // ends. Fingers side by side, or on an exact diagonal, give tilt and swivel; fingers one
        // above the other give the zoom box.
        if (std::fabs(x1 - x0) >= std::fabs(y1 - y0)) {
            TouchAnchor = QPointF(x1, (y0 + y1) / 2);
            TouchGestureMode = 2;
            shell::StoreCameraBarTags();
        } else {
            TouchAnchor = QPointF((x0 + x1) / 2, (y0 + y1) / 2);
            TouchGestureMode = 1;
            ZoomBoxActive = true;
            UpdateCursorLonLat(static_cast<int32_t>(std::lround(TouchAnchor.x())),
                               static_cast<int32_t>(std::lround(TouchAnchor.y())));
            ZoomBoxAnchorLonLat.store(CursorLonLat);
            ZoomBoxCornerLonLat.store(CursorLonLat);
        }
    } else if (TouchGestureMode == 2) {
        // One value comes from the height difference between the fingers, the other from how far
        // their middle has moved since the start. Heights 230 and 200 with an anchor at 250 give
        // 30 / 0.6 = 50 and 250 - 215 = 35.
        AdjustTiltSwivelByTouch(static_cast<float>((y0 - y1) / 0.6),
                                static_cast<float>(TouchAnchor.y() - (y0 + y1) / 2));
    } else if (TouchGestureMode == 1 && ZoomBoxActive) {
        const double ax = TouchAnchor.x(), ay = TouchAnchor.y();
        // The moving corner lies right of and below the anchor by the larger finger distance on
        // each axis. Anchor (300, 200) with fingers at (280, 80) and (330, 320) gives (330, 320).
        UpdateCursorLonLat(static_cast<int32_t>(std::lround(ax + std::max(std::fabs(x1 - ax), std::fabs(x0 - ax)))),
                           static_cast<int32_t>(std::lround(ay + std::max(std::fabs(y1 - ay), std::fabs(y0 - ay)))));
        ZoomBoxCornerLonLat.store(CursorLonLat);
    }
}

// ---------------------------------------------------------------------------------------------
// The event filter

namespace shell {

namespace {

// The rotation gesture turns the swivel bar from its position at the gesture's begin.
int32_t GestureSwivelOrigin = 0;
double GestureAngle = 0; // radians since the begin

void DrawPanelGesture(const QNativeGestureEvent &e) {
    if (e.gestureType() == Qt::BeginNativeGesture) {
        GestureSwivelOrigin = CameraBarPosition(cbSwivel);
        GestureAngle = 0;
    } else if (e.gestureType() == Qt::RotateNativeGesture && e.value() != 0) {
        GestureAngle += e.value() * 3.14159265358979323846 / 180.0; // each event brings the turn since the last
        // The bar is set from its origin plus the whole angle, so rounding does not build up over
        // many small events. A turn of 90 degrees is 1.570796 radians and moves the bar by 157080.
        SetCameraBarPosition(cbSwivel, GestureSwivelOrigin + static_cast<int32_t>(std::lround(GestureAngle * 100000)));
    }
}

} // namespace

bool TMapInteractionFilter::eventFilter(QObject *watched, QEvent *event) {
    TDrawPanelActionWrapper *w = DrawPanelActionWrapper;
    const bool onDrawTarget = watched == DrawWindow;
    // This first switch handles events from both the draw window and the main window, so keys work
    // whichever of them receives them. Mouse and touch wait for the second one, which accepts the
    // draw window alone.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *e = static_cast<QKeyEvent *>(event);
        // Auto-repeat is left out, so a held key is reported once when it goes down and once when
        // it comes up.
        if (!e->isAutoRepeat())
            render::SetKeyHeld(e->key(), event->type() == QEvent::KeyPress);
        return event->type() == QEvent::KeyPress && e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier &&
               CloseClickedBoxes();
    }
    case QEvent::FocusOut:
        // Once the focus is gone the key releases may go elsewhere, and the keys would stay
        // recorded as held.
        if (onDrawTarget)
            render::ReleaseAllKeys();
        return false;
    default:
        break;
    }
    if (!onDrawTarget || !w)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint p = e->position().toPoint();
        w->DrawPanelMouseDown(e->button(), e->modifiers(), event->type() == QEvent::MouseButtonDblClick, p.x(), p.y());
        return true;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint p = e->position().toPoint();
        CursorScreenPos.OnDrawTarget = true;
        w->DrawPanelMouseMove(e->buttons(), e->modifiers(), p.x(), p.y());
        return true;
    }
    case QEvent::Enter:
    case QEvent::Leave:
        CursorScreenPos.OnDrawTarget = event->type() == QEvent::Enter;
        // The position text under the time is the pointer's: none while the pointer is off the map.
        if (event->type() == QEvent::Leave)
            CursorLatLonText = "";
        // The hover texts go (or come back) with the next frame, drawn as after a mouse move.
        HoverRequest = true;
        LastMouseMoveTickValue = FrameTick.load();
        // Returning false lets the window process the event too, unlike the mouse cases, which end
        // here.
        return false;
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint p = e->position().toPoint();
        w->DrawPanelMouseUp(e->button(), e->modifiers(), p.x(), p.y());
        return true;
    }
    case QEvent::NativeGesture:
        DrawPanelGesture(*static_cast<QNativeGestureEvent *>(event));
        return true;
    case QEvent::Wheel:
        MouseWheelZoom(static_cast<QWheelEvent *>(event)->angleDelta().y());
        return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *e = static_cast<QTouchEvent *>(event);
        std::vector<QPointF> points;
        // End and cancel pass an empty list, and a lifted finger is left out of an update.
        // HandleTouchPoints therefore sees the end of a gesture simply as a count other than two.
        if (event->type() != QEvent::TouchEnd && event->type() != QEvent::TouchCancel)
            for (const QEventPoint &p : e->points())
                if (p.state() != QEventPoint::Released)
                    points.push_back(p.position());
        HandleTouchPoints(points);
        return true;
    }
    default:
        return false;
    }
}

void InstallMapInteraction(QWindow *drawWindow, QObject *mainWindow) {
    // The wrapper is reused on a repeated call, while the filter is made anew for the window
    // given. The filter's parent is the draw window, so Qt deletes it together with that window.
    if (!DrawPanelActionWrapper)
        DrawPanelActionWrapper = new TDrawPanelActionWrapper;
    DrawWindow = drawWindow;
    auto *filter = new TMapInteractionFilter(drawWindow);
    drawWindow->installEventFilter(filter);
    if (mainWindow)
        mainWindow->installEventFilter(filter);
    render::Hooks.LastMouseMoveTick = LastMouseMoveTick;
}

void FreeMapInteraction() {
    // The hook is emptied only while it still points to this function, so a replacement set by
    // others survives.
    if (render::Hooks.LastMouseMoveTick == LastMouseMoveTick)
        render::Hooks.LastMouseMoveTick = nullptr;
    delete DrawPanelActionWrapper;
    DrawPanelActionWrapper = nullptr;
    // The filter may outlive this call. With the window and the wrapper both nil it stops treating
    // events as map input, though key presses are still recorded.
    DrawWindow = nullptr;
}

} // namespace shell
