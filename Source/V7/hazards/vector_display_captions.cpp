// Drawing the warning objects type by type with their on-map captions, and the warning counts.
#include "hazards/vector_display.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "hazards/warning_ui_hooks.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

namespace hazards {

namespace {

// Label alignment of the map font: centred on the point.
constexpr int32_t CaptionCentred = taCenter;

// The selected warning's caption point, stored while its outline is drawn, and its caption's rectangle
// with the frame it was drawn in.
struct TSelectedAnchor {
    std::mutex lock;
    glm::vec2 lonLat{0.0f};
    bool set = false;
    TFloatRect captionRect;
    std::optional<uint32_t> captionFrame;
} SelectedAnchor;

// The leader lines' vertex buffers, one per caption position (rendering thread); kept for the run, so
// that no GPU buffer outlives the device at exit.
std::deque<TDirect3DManagedVertexBuffer> &LeaderLineBuffers = *new std::deque<TDirect3DManagedVertexBuffer>;

void DrawCaption(const TMapVectorObject &object, size_t position, float strength) {
    const std::string caption = WarningCaption(object, MapTime.load(), LiveMapTime());
    if (caption.empty())
        return;
    // Neighbouring captions stand at two heights so that they overlap less.
    const float h = position % 2 == 0 ? 0.15f : 0.35f;
    glm::vec3 raised, screen;
    LatLonToSphere(raised, object.captionTextMapPoint.x, object.captionTextMapPoint.y, GlobeRadius + h);
    ProjectToScreen(MapCamera, screen, raised);
    const float width = static_cast<float>(DrawTargetSize.Width), height = static_cast<float>(DrawTargetSize.Height);
    if (!(screen.x > -100 && screen.x < width + 100 && screen.y > -40 && screen.y < height + 40))
        return;
    // A tilted camera shows the caption raised above its ground point on a leader line.
    if (CurrentCameraPoint.Tilt != 0 && WarningUIHooks.DrawStormTrackPath) {
        while (LeaderLineBuffers.size() <= position)
            LeaderLineBuffers.emplace_back();
        TStormTrackPathCall call;
        call.buffer = &LeaderLineBuffers[position];
        call.points = {glm::vec2(object.captionTextMapPoint.x, object.captionTextMapPoint.y)};
        call.screenPoints = {screen};
        call.height = -h;
        call.maxLength = static_cast<float>(position % 3) * 75 + 60;
        call.halfWidth = 1.5f;
        WarningUIHooks.DrawStormTrackPath(call);
    }
    const float scale = 0.5f * strength + 0.5f;
    // Hover texts keep clear of the caption as it is drawn: centred on its point (its lines raised by
    // half their height), at its scale, with its box.
    if (const std::optional<TFloatRect> r =
            render::TextPixelRect(MapAnnotationFont, caption, screen.x, screen.y, scale, CaptionCentred)) {
        render::HoverKeepClear.rects.push_back(*r);
        // The selected warning's information box line keeps out of its caption.
        if (object.dStr == render::SelectedWarningKey.load()) {
            std::lock_guard guard(SelectedAnchor.lock);
            SelectedAnchor.captionRect = *r;
            SelectedAnchor.captionFrame = FrameTick.load();
        }
    }
    if (render::Hooks.DrawLabelText) {
        render::Hooks.DrawLabelText(caption, MapAnnotationFont, CaptionCentred, screen.x, screen.y, strength);
        return;
    }
    if (!MapAnnotationFont)
        return;
    MapAnnotationFont->RenderText(caption, screen.x, screen.y, scale, true, static_cast<TAlignment>(CaptionCentred));
    MapAnnotationFont->RenderText(caption, screen.x, screen.y, scale, false, static_cast<TAlignment>(CaptionCentred));
}

// Hover texts keep clear of a visible warning's outline: its rings on the screen, unless a part of
// them lies beyond the globe's limb.
void KeepHoverClearOfOutline(const TMapVectorObject &object) {
    for (const std::vector<glm::vec2> &ring : object.area) {
        std::vector<glm::vec2> path;
        path.reserve(ring.size());
        for (const glm::vec2 p : ring) {
            glm::vec3 globe, screen;
            LatLonToGlobe(globe, p.x, p.y);
            ProjectToScreen(MapCamera, screen, globe);
            if (DepthFadeFactor(screen.z) <= 0)
                break;
            path.emplace_back(screen.x, screen.y);
        }
        if (path.size() == ring.size() && path.size() >= 3)
            render::HoverKeepClear.outlines.push_back(std::move(path));
    }
}

void RecountActiveWarnings(const TMapVectorObjects &set) {
    TWarningTypeActiveCounts &counts = WarningTypeActiveCounts;
    const uint32_t now = FrameTick.load();
    if (counts.Counted.load() && now - counts.CountTick.load() <= CountIntervalMs)
        return;
    std::array<uint32_t, NWSSevereAdvisoryTypeCount> tally{};
    const TDateTime mapTime = MapTime.load();
    for (const TMapVectorObject &object : set)
        if (object.dFlag < NWSSevereAdvisoryTypeCount && object.tStart <= mapTime && mapTime < object.tEnd)
            ++tally[object.dFlag];
    for (size_t i = 0; i < tally.size(); ++i)
        counts.Counts[i] = tally[i];
    counts.CountTick = now;
    counts.Counted = true;
}

} // namespace

const std::array<uint8_t, NWSSevereAdvisoryTypeCount + 1> WarningDrawOrder = {
    OtherWarningFlag,      swtSpecialWeatherStatement,    swtSnowSquallWarning, swtSpecialMarineWarning,
    swtFlashFloodAdvisory, swtSevereThunderstormAdvisory, swtTornadoAdvisory,   swtExtremeWindWarning};

std::string WarningUnderCursor(float proximity) {
    // A click asks from the UI thread: the camera the outlines are projected with, and the rendered set
    // the renderer adopts and frees under the pair's lock (taken in this order wherever both are).
    std::lock_guard camera(CameraLock);
    std::lock_guard guard(WarningObjectPair.Lock);
    const TMapVectorObjects *set = RenderedWarningObjects.load();
    if (!set)
        return {};
    // The visible warning drawn last (on top) that the test hits.
    const auto topmost = [set](const auto &hit) -> std::string {
        for (auto type = WarningDrawOrder.rbegin(); type != WarningDrawOrder.rend(); ++type)
            for (auto o = set->rbegin(); o != set->rend(); ++o)
                if (o->dFlag == *type && IsWarningObjectVisible(*o) && hit(*o))
                    return o->dStr;
        return {};
    };
    // Near an outline first, then anywhere inside a polygon.
    std::string found =
        topmost([proximity](const TMapVectorObject &o) { return o.VecObj.ComputeMouseOver(proximity); });
    if (!found.empty())
        return found;
    const glm::vec3 cursor = CursorLonLat;
    if (cursor == glm::vec3(-1.0f))
        return {};
    return topmost([cursor](const TMapVectorObject &o) { return AreaHolds(o.area, cursor.x, cursor.y); });
}

bool SelectedWarningAnchorLonLat(glm::vec2 &lonLat) {
    std::lock_guard guard(SelectedAnchor.lock);
    lonLat = SelectedAnchor.lonLat;
    return SelectedAnchor.set;
}

void ForgetSelectedWarningAnchor() {
    std::lock_guard guard(SelectedAnchor.lock);
    SelectedAnchor.set = false;
    SelectedAnchor.captionFrame.reset();
}

bool SelectedWarningCaptionRect(TFloatRect &rect) {
    std::lock_guard guard(SelectedAnchor.lock);
    if (!SelectedAnchor.captionFrame || *SelectedAnchor.captionFrame != FrameTick.load())
        return false;
    rect = SelectedAnchor.captionRect;
    return true;
}

glm::vec2 ConnectorStartOutside(glm::vec2 anchor, glm::vec2 corner, const TFloatRect &caption) {
    // The part of the segment inside the rectangle, as parameters t0..t1 along it (Liang-Barsky).
    const glm::vec2 d = corner - anchor;
    float t0 = 0, t1 = 1;
    const float p[4] = {-d.x, d.x, -d.y, d.y};
    const float q[4] = {anchor.x - caption.Left, caption.Right - anchor.x, anchor.y - caption.Top,
                        caption.Bottom - anchor.y};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0)
                return anchor; // parallel to this side and outside it
            continue;
        }
        const float t = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1)
        return anchor;
    return anchor + d * t1;
}

float CaptionStrength(double distance) {
    if (distance > CaptionFarDistance)
        return 0;
    if (distance <= CaptionNearDistance)
        return 1;
    return static_cast<float>((CaptionFarDistance - distance) / (CaptionFarDistance - CaptionNearDistance));
}

std::string ExpiryCaption(TDateTime mapTime, TDateTime tEnd, bool countdown) {
    if (nws::IsOpenEnd(tEnd))
        return std::string(nws::kUntilFurtherNoticeText) + "\r\n";
    if (!countdown) {
        std::string until;
        FormatDisplayTimeShort(false, until, tEnd);
        return "Until " + until + "\r\n";
    }
    // Through whole milliseconds, so that date-time arithmetic does not move an exact half minute.
    const double minutes = static_cast<double>(std::llround(std::fabs(tEnd - mapTime) * 86400000.0)) / 60000.0;
    const double whole = std::nearbyint(minutes); // halves to even
    if (minutes > 1 && whole == 1)
        return "Expires in 1 minute\r\n";
    if (minutes > 1)
        return "Expires in " + std::to_string(static_cast<long long>(whole)) + "mins\r\n";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", minutes * 60.0);
    return std::string("Expires in ") + seconds + " seconds\r\n";
}

std::string WarningCaption(const TMapVectorObject &object, TDateTime mapTime, bool live) {
    std::string caption;
    if (Settings.severeWarningsShowTitleCaption)
        caption += WarningObjectTitle(object, Settings.severeWarningsTitleCaptionAbbreviated) + "\r\n";
    // A countdown only means something at the newest data; a past map time shows the end time.
    if (Settings.severeWarningsShowExpirationCaption)
        caption += ExpiryCaption(mapTime, object.tEnd, live && Settings.severeWarningsExpirationCaptionCountdown);
    caption += object.captionText;
    return caption;
}

} // namespace hazards

void DrawWarningObjectsOfType(TNWSSevereAdvisoryType type, TMapVectorObjects &set, bool captionPass) {
    const float strength = hazards::CaptionStrength(CurrentCameraPoint.ZPos);
    if (captionPass && strength > 0 && MapAnnotationFont)
        ApplyTextAppearanceFaded(&MapAnnotationFontAppearance, MapAnnotationFont, strength);
    const std::string selected = render::SelectedWarningKey.load();
    for (size_t i = 0; i < set.size(); ++i) {
        TMapVectorObject &object = set[i];
        if (object.dFlag != type)
            continue;
        const bool visible = IsWarningObjectVisible(object);
        if (!captionPass) {
            DrawMapObjectFaded(object, visible);
            if (visible && !selected.empty() && object.dStr == selected) {
                std::lock_guard guard(hazards::SelectedAnchor.lock);
                hazards::SelectedAnchor.lonLat = glm::vec2(object.captionTextMapPoint.x, object.captionTextMapPoint.y);
                hazards::SelectedAnchor.set = true;
            }
        } else if (visible) {
            hazards::KeepHoverClearOfOutline(object);
            if (strength > 0 && Settings.severeWarningsShowCaptions)
                hazards::DrawCaption(object, i, strength);
        }
    }
}

void DrawWarningObjects(TMapVectorObjects &set, bool captionPass) {
    for (const uint8_t type : hazards::WarningDrawOrder)
        if (IsWarningTypeOn(type))
            DrawWarningObjectsOfType(static_cast<TNWSSevereAdvisoryType>(type), set, captionPass);
    hazards::RecountActiveWarnings(set);
}
