#include "render/render_overlay.h"

#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "platform/os/crash_report.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_map_icons.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_sprite.h"
#include "render/render_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace render {

std::string RolloverText;
std::string RolloverText2;
core::TSharedText StatusLine1, StatusLine2;
std::atomic<uint32_t> ProcessMemoryMB{0};
std::atomic<bool> ShowMeasuredFPS{false};
std::atomic<int32_t> CurrentInfoBox{-1};
std::atomic<int32_t> LegendAreaHeight{0};
std::array<uint32_t, 2> FadingLineStart{};
TOverlayHooks OverlayHooks;

namespace {

constexpr uint32_t kFadeMs = 1200;
constexpr float kStampEdgeMargin = 8; // kept free between a status line and the map's right edge
constexpr float kSlideMs = 320;

std::atomic<bool> fadeDone{false};
std::atomic<TMapCursor> lastCursor{mcDefault};
uint32_t hoverUpdateTick = 0; // system tick of the last hover test
uint32_t rayfrontStart = 0;
int32_t fpsCounter = 0;
uint32_t fpsNewer = 0, fpsOlder = 0;
std::vector<TTimestampLabel> timestampStack;
// The rectangle the stack covered when it was last drawn (pixels).
std::optional<TFloatRect> stackRect;
// The information boxes drawn in this frame's pass; the others are hidden at its end.
std::array<bool, kInfoBoxCount> boxDrawn{};
// What the pass draws last, above the labels, legends and the logo: the information boxes (in the
// interact mode) and the hover text chosen in its tools-and-readouts step, with its font.
bool boxesPending = false;
std::string hoverText;
TDirect3DFont *hoverFont = nullptr;
// The loaders' status lines of this pass, whole.
std::vector<std::string> statusLines;
// The line that the status lines without room on the map were folded into, as last drawn (pixels),
// with every status line of that pass: the map window's click on it lists them.
std::mutex foldLock;
std::optional<TFloatRect> foldRect;
std::vector<std::string> foldedLines;

uint32_t SystemTicks() {
    return FrameClock.SystemTicks ? FrameClock.SystemTicks() : platform::os::TickCount();
}

template <class R, class... H, class... A> R Ask(R (*hook)(H...), R otherwise, A &&...args) {
    return hook ? hook(std::forward<A>(args)...) : otherwise;
}
template <class... H, class... A> void Call(void (*hook)(H...), A &&...args) {
    if (hook)
        hook(std::forward<A>(args)...);
}

std::string FormatTime(TDateTime t) {
    std::string s;
    FormatDisplayTime(false, nullptr, s, t);
    return s;
}

// Lines of a text as it is drawn ("\r\n" between them; a trailing one adds none).
size_t LineCount(const std::string &text) {
    size_t lines = 1;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        if (at + 2 < text.size())
            ++lines;
    return lines;
}

int32_t TimestampX() {
    return TimestampFont ? static_cast<int32_t>(std::lround(TimestampFont->CharHeight)) : 0;
}

} // namespace

// ---- information boxes

void RecordInfoBoxRect(int32_t box, const std::string &text, float x, float y) {
    boxDrawn[static_cast<size_t>(box)] = true;
    const std::optional<TFloatRect> px = TextPixelRect(BoxFont, text, x, y);
    if (!px)
        return;
    const auto w = static_cast<float>(DrawTargetSize.Width), h = static_cast<float>(DrawTargetSize.Height);
    const TInfoBoxRect r{px->Left / w * 2 - 1, 1 - px->Bottom / h * 2, px->Right / w * 2 - 1, 1 - px->Top / h * 2};
    InfoBoxRects.update([&](TInfoBoxRects &rects) { rects[static_cast<size_t>(box)] = r; });
}

namespace {

glm::vec2 TargetSize() {
    return {static_cast<float>(DrawTargetSize.Width), static_cast<float>(DrawTargetSize.Height)};
}

void DrawInfoBoxText(int32_t box, const std::string &text, const TSharedPoint &position, bool slide) {
    CurrentInfoBox = box;
    glm::vec2 at{static_cast<float>(position.X.load()), static_cast<float>(position.Y.load())};
    if (const std::optional<TFloatRect> extent = TextPixelRect(BoxFont, text, 0, 0))
        at = PlaceInfoBox(*extent, at, stackRect, TargetSize());
    float x = at.x;
    const float y = at.y;
    float alpha = 1;
    if (slide) {
        const uint32_t appeared = InfoBoxAppearTick[static_cast<size_t>(box)].load();
        const TInfoBoxSlide s = InfoBoxSlide(SystemTicks() - appeared);
        x -= s.dx;
        alpha = s.alpha;
    }
    DrawLabelText(text, BoxFont, taLeftJustify, x, y, alpha);
    RecordInfoBoxRect(box, text, x, y);
    CurrentInfoBox = -1;
}

// From the described object's anchor to the box's corner nearest to it, so that the line ends at the
// box and never runs across its text; none while the anchor lies under the box.
void DrawBoxConnector(int32_t box) {
    glm::vec2 anchor{0.0f};
    if (!Ask(OverlayHooks.InfoBoxAnchor, false, box, anchor))
        return;
    const TInfoBoxRect r = InfoBoxRects.load()[static_cast<size_t>(box)];
    if (!r.Shown())
        return;
    const float w = static_cast<float>(DrawTargetSize.Width), h = static_cast<float>(DrawTargetSize.Height);
    const float left = (r.Left + 1) / 2 * w, right = (r.Right + 1) / 2 * w;
    const float top = -(r.Top - 1) / 2 * h, bottom = -(r.Bottom - 1) / 2 * h;
    if (anchor.x > left && anchor.x < right && anchor.y > top && anchor.y < bottom)
        return;
    const glm::vec2 corner{std::fabs(anchor.x - left) <= std::fabs(anchor.x - right) ? left : right,
                           std::fabs(anchor.y - top) <= std::fabs(anchor.y - bottom) ? top : bottom};
    const std::array<glm::vec2, 2> path{anchor, corner};
    Call(OverlayHooks.DrawConnectorLine, box, path);
}

// The watch box shows the text the map window's click on a watch wrote; the other boxes ask the
// layers that own them.
std::string InfoBoxTextOf(int32_t box) {
    if (box == 4)
        if (std::string text = WatchInfoText.load(); !text.empty())
            return text;
    return Ask(OverlayHooks.InfoBoxText, std::string(), box);
}

void DrawSlidingBox(int32_t box, const TSharedPoint &position) {
    const std::string text = InfoBoxTextOf(box);
    if (!text.empty())
        DrawInfoBoxText(box, text, position, true);
}

// The text of the lightning strike-count box of this pass; empty when it is not drawn.
std::string StrikeCountText() {
    if (!boxesPending || !Settings.lightningRenderingFlashCountBox || !ProductsStatus.lightningOn)
        return {};
    const int32_t count = Ask(OverlayHooks.LightningStrikeCount, -1);
    if (count < 0)
        return {};
    return count == 1 ? std::string("1 Strike") : std::to_string(count) + " Strikes";
}

void DrawInformationBoxes() {
    DrawSlidingBox(0, Configuration.guiStormCellInfoTextPosition);
    DrawSlidingBox(2, Configuration.guiSevereWarningsTextPosition);
    if (Settings.severeWarningsInfoBoxLine)
        DrawBoxConnector(2);
    DrawSlidingBox(4, Configuration.guiSevereWatchTextPosition);
    DrawBoxConnector(4);
    if (const std::string strikes = StrikeCountText(); !strikes.empty())
        DrawInfoBoxText(3, strikes, Configuration.guiLightningCountPosition, false);
    if (TimelineLiveMode && StormCellTrackingMode && Ask(OverlayHooks.ImpactedCitiesExist, false)) {
        boxDrawn[1] = true; // the list's own drawing keeps its rectangle
        Call(OverlayHooks.DrawImpactedCityList, InfoBoxAppearTick[0].load());
    }
}

// ---- tools and readouts (step 9)

void ShowHoverText(const std::string &text, TDirect3DFont *font) {
    hoverText = text;
    hoverFont = font;
}

glm::vec2 CursorPoint() {
    return {static_cast<float>(CursorScreenPos.X.load()), static_cast<float>(CursorScreenPos.Y.load())};
}

// The rectangles of the pinned probe readouts, which the live readout does not cover; true when one
// of them shows this very text at the cursor (a readout pinned where the cursor still rests).
bool PinnedProbeRects(const std::string &text, std::vector<TFloatRect> &rects) {
    const glm::vec2 cursor = CursorPoint();
    for (const TZRK4PointMarker &m : ProbeMarkers.Snapshot()) {
        glm::vec3 globe, s;
        LatLonToGlobe(globe, m.x, m.y);
        ProjectToScreen(MapCamera, s, globe);
        if (DepthFadeFactor(s.z) <= 0)
            continue;
        if (m.name == text && std::fabs(s.x - cursor.x) <= 2 && std::fabs(s.y - cursor.y) <= 2)
            return true;
        // Markers are drawn centred on their point.
        if (const std::optional<TFloatRect> r = TextPixelRect(ProbeFont, m.name, 0, 0)) {
            const float half = (r->Right - r->Left) / 2;
            rects.push_back({s.x - half, s.y + r->Top, s.x + half, s.y + r->Bottom});
        }
    }
    return false;
}

// A hover text set in columns side by side, each as tall as the map holds, so that a text of more
// lines than fit on the map is shown whole: the columns' texts, their left edges from the first's
// and the extent they cover together drawn at (0, 0).
struct THoverColumns {
    std::vector<std::string> texts;
    std::vector<float> x;
    TFloatRect extent{0, 0, 0, 0};
};

constexpr float kColumnGap = 12;

THoverColumns SetInColumns(TDirect3DFont *font, const std::string &text, float height) {
    THoverColumns c;
    const std::optional<TFloatRect> whole = TextPixelRect(font, text, 0, 0);
    c.extent = whole.value_or(TFloatRect{0, 0, 0, 0});
    const size_t lines = LineCount(text);
    const float room = height - 8; // the edge margins the placement keeps
    if (!whole || lines < 2 || whole->Bottom - whole->Top <= room) {
        c.texts = {text};
        c.x = {0};
        return c;
    }
    const float lineHeight = (whole->Bottom - whole->Top) / static_cast<float>(lines);
    const auto perColumn = static_cast<size_t>(std::max(1.0f, std::floor(room / lineHeight) - 1));
    std::string column;
    size_t inColumn = 0;
    const auto flush = [&] {
        if (column.empty())
            return;
        const float x = c.texts.empty() ? 0 : c.extent.Right + kColumnGap;
        const std::optional<TFloatRect> r = TextPixelRect(font, column, x, 0);
        if (c.texts.empty())
            c.extent = r.value_or(c.extent);
        else if (r)
            c.extent = {std::min(c.extent.Left, r->Left), std::min(c.extent.Top, r->Top),
                        std::max(c.extent.Right, r->Right), std::max(c.extent.Bottom, r->Bottom)};
        // The next column starts right of the columns so far.
        c.texts.push_back(column);
        c.x.push_back(x);
        column.clear();
        inColumn = 0;
    };
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (inColumn == perColumn)
            flush();
        column += (column.empty() ? "" : "\r\n") + text.substr(start, end - start);
        ++inColumn;
        start = end + 2;
    }
    flush();
    return c;
}

// The hover text chosen in this frame, drawn last: beside the cursor and inside the draw target.
void DrawHoverText() {
    if (hoverText.empty())
        return;
    glm::vec2 at = CursorPoint();
    std::vector<TFloatRect> avoid;
    const bool probe = hoverFont == ProbeFont && MapInteractionMode == mimProbe;
    if (probe && PinnedProbeRects(hoverText, avoid))
        return;
    // The colour legends' rows across the top of the map stay readable, and so do the warnings: a
    // text about the place under the cursor goes beside them, not over their outlines and captions.
    // The probe's readout describes the very point under the cursor and stays at it.
    if (const int32_t legends = LegendAreaHeight.load(); legends > 0)
        avoid.push_back({0, 0, TargetSize().x, static_cast<float>(legends)});
    static const std::vector<std::vector<glm::vec2>> noOutlines;
    if (!probe)
        avoid.insert(avoid.end(), HoverKeepClear.rects.begin(), HoverKeepClear.rects.end());
    TDirect3DFont *measured = hoverFont ? hoverFont : BoxFont;
    const THoverColumns columns = SetInColumns(measured, hoverText, TargetSize().y);
    at = PlaceHoverText(columns.extent, at, TargetSize(), avoid, probe ? noOutlines : HoverKeepClear.outlines);
    for (size_t k = 0; k < columns.texts.size(); ++k)
        DrawLabelText(columns.texts[k], hoverFont, taLeftJustify, at.x + columns.x[k], at.y, 1);
}

void DrawProbeReadoutStep() {
    const std::string text = Ask(OverlayHooks.BuildProbeReadout, std::string());
    RolloverText = text;
    if (text.empty())
        return;
    LastProbeText.store(text);
    LastProbeTick = FrameTick.load();
    LastProbeLonLat.store(glm::vec2{CursorLonLat.x, CursorLonLat.y});
    if (Settings.generalProbeModeCrosshair) {
        Call(OverlayHooks.DrawProbeCrosshair);
        SetMapCursor(mcNone);
    }
    ShowHoverText(text, ProbeFont);
}

void DrawInteractHover() {
    InteractHoverUpdate();
    boxesPending = true;
    // Off the map nothing is hovered: the texts go with the cursor.
    if (!CursorScreenPos.OnDrawTarget)
        return;
    const std::string cellText = StormCellTrackingMode ? Ask(OverlayHooks.StormCellHoverText, std::string()) : "";
    if (!cellText.empty()) {
        SetMapCursor(mcNone);
        ShowHoverText(cellText, ProbeFont);
        Call(OverlayHooks.DrawStormTrackPoints, PackColorARGB(255, 255, 0, 10));
    } else if (!RolloverText.empty()) {
        SetMapCursor(mcUpArrow);
        ShowHoverText(RolloverText, BoxFont);
    } else if (const std::string zone = HoveredZoneText.load(); !zone.empty()) {
        SetMapCursor(mcHand);
        ShowHoverText(zone, BoxFont);
    } else if (HoveredWarningTrackIndex >= 0) {
        SetMapCursor(mcHand);
    } else if (RadarSiteHover) {
        SetMapCursor(mcHand);
    } else if (HoveredWarningKey.load().empty() && HoveredWatchKey.load().empty()) {
        SetMapCursor(mcDefault);
    }
}

void DrawToolsAndReadouts(bool cameraAnimating) {
    const int32_t mode = MapInteractionMode.load();
    // Probing keeps the information boxes (an opened warning's text, the strike count) on show, as
    // hovering does.
    if (mode == mimProbe)
        boxesPending = true;
    if (StormMotionToolActive || RangeAzimuthToolActive)
        Call(OverlayHooks.DrawRangeAzimuthTool);
    else if (!cameraAnimating && ProbeReleaseTick == 0 && mode == mimProbe && !MapDragActive && TimelinePaused) {
        // The readout is of the point under the cursor; with the cursor off the map there is none.
        if (CursorScreenPos.OnDrawTarget)
            DrawProbeReadoutStep();
        else
            RolloverText.clear();
    } else if (mode == mimInteract) {
        DrawInteractHover();
        return;
    }
    // Only the interact mode's hover answers a hover request; left standing, it would ask for every
    // frame while nothing changes.
    HoverRequest = false;
}

// ---- time-stamp lines (steps 12 to 23)

void PushWinterStamp() {
    if (!ProductsStatus.winterAccumulationsOn || !Settings.wpcWinterShowTimestamp || !TimestampFont)
        return;
    const TDateTime t = Ask(OverlayHooks.WinterAccumulationTime, TDateTime(0));
    if (!(t > 0))
        return;
    const int32_t level = ProductsStatus.winterAccumulationsProbLevel.load();
    const int32_t hours = ProductsStatus.winterAccumulationsIntervalLength.load();
    const char *what = ProductsStatus.winterAccumulationsUseSnow ? "th Percentile Snow Accumulation from "
                                                                 : "th Percentile Ice Accumulation from ";
    PushTimestampLabel(7, TimestampX(),
                       std::to_string(level) + what + FormatTime(t - hours / 24.0) + " to " + FormatTime(t));
}

void PushFadingNotices() {
    const int32_t x = 3 * TimestampX();
    const uint32_t now = FrameTick.load();
    uint32_t tick = 0;
    const std::string gis = Ask(OverlayHooks.GISInitNotice, std::string(), tick);
    if (!gis.empty() && now - tick < 1500) {
        FadingLineStart[1] = tick;
        PushTimestampLabel(11, x, "Initializing GIS System\r\n" + gis);
        return;
    }
    std::array<double, 3> n{};
    if (Configuration.geoTextNotification && Ask(OverlayHooks.VectorTileNotice, false, n, tick) && now - tick < 1500) {
        FadingLineStart[0] = tick;
        PushTimestampLabel(10, x,
                           "New vector mapping tile computed:\r\n" + FormatFloat("0.000", n[0]) + ": " +
                               FormatFloat("0.000", n[1]) + ", " + FormatFloat("0.000", n[2]));
    }
}

void PushStatusStamps() {
    PushWinterStamp();
    if (ProductsStatus.ndfdOn && Settings.ndfdTimeLabel && TimestampFont) {
        const std::string label = Ask(OverlayHooks.NDFDTimeLabel, std::string());
        if (!label.empty())
            PushTimestampLabel(7, TimestampX(), "NDFD Forecast: " + label);
    }
}

void DrawFPSCounter() {
    if (!ShowMeasuredFPS || !TimestampFont)
        return;
    if (++fpsCounter >= 10) {
        fpsCounter = 0;
        fpsOlder = fpsNewer;
        fpsNewer = FrameTick.load();
    }
    if (fpsOlder != 0 && fpsNewer > fpsOlder)
        PushTimestampLabel(7, TimestampX(), FormatFloat("0.0", 10000.0 / (fpsNewer - fpsOlder)) + " FPS");
}

void PushFrameStamps() {
    if (Configuration.generalShowMapTimestamp)
        PushTimestampLabel(7, 0, FormatTime(MapTime.load()));
    Call(OverlayHooks.RenderManualGOESFrame, 1);
    if (Settings.modelTimestamp) {
        const TDateTime t = Ask(OverlayHooks.ModelFrameTime, TDateTime(0));
        if (t > 0)
            PushTimestampLabel(7, 0, "Model: " + FormatTime(t));
    }
    if (Configuration.generalShowLatLonText) {
        const std::string text = Ask(OverlayHooks.CursorPositionText, std::string());
        if (!text.empty())
            PushTimestampLabel(7, TimestampX(), text);
    }
    if (!Configuration.videoDisableRAMPunishments && ProcessMemoryMB > 2750)
        PushTimestampLabel(7, 20, "RAM Usage Critically High\r\nDisable layers to avoid instability");
    if (Settings.severeWarningsShowPushNotification) {
        std::string text;
        TDateTime pushed = 0;
        if (Ask(OverlayHooks.LastPushNotice, false, text, pushed)) {
            const TDateTime now = TimelineLiveMode ? MapTime.load() : NowUTC();
            // Whole milliseconds, so that a notice pushed 10 s ago does not read 9.99999 s.
            const double s = std::round((now - pushed) * 86400000.0) / 1000.0;
            if (s < 10)
                PushTimestampLabel(7, 20, text + "\r\n" + FormatFloat("0.00", s) + " seconds ago");
        }
    }
    const std::string first = StatusLine1.load(), second = StatusLine2.load();
    if (!first.empty() || !second.empty())
        PushTimestampLabel(7, 20, second + "\r\n" + first);
    // Every loader still waiting for its data, or showing data of a host that fails, has a line of
    // its own; those that matter most first.
    for (const net::TLoaderStatus &status : net::LoaderStatuses()) {
        const size_t stacked = timestampStack.size();
        PushTimestampLabel(7, 20, status.Line);
        if (timestampStack.size() == stacked)
            continue;
        timestampStack.back().Kind = TTimestampLabel::Status;
        timestampStack.back().Layer = status.What;
        statusLines.push_back(status.Line);
    }
    if (Configuration.generalShowPerfMetrics)
        PushTimestampLabel(7, 40, PerformanceText);
    PushFadingNotices();
}

// Step 30: the four letter keys held together.
void DrawHeldKeysText() {
    if (!GeneralSmallFont)
        return;
    for (int key : {'D', 'A', 'V', 'I'})
        if (!KeyHeld(key))
            return;
    GeneralSmallFont->RenderText("NIL INULTUM REMANEBIT", static_cast<float>(DrawTargetSize.Width / 2), 100, 1.0f,
                                 false, taCenter);
}

// Step 25: the logo in its corner, and the user's overlay image.
void DrawLogoAndOverlayImage() {
    if (LogoTexture.Ready()) {
        const float w = DrawTargetSizeF.Width, h = DrawTargetSizeF.Height;
        const glm::vec2 p = LogoPosition(Configuration.logoCorner.load(),
                                         {Configuration.logoOffset.X.load(), Configuration.logoOffset.Y.load()}, w, h);
        SetupSpriteScreenShader(&LogoTexture, false, false);
        DrawSingleSprite(&LogoTexture, nullptr, 0xFFFFFFFFu, p.x, p.y, nullptr);
    }
    if (Configuration.overlayActive && OverlayImageTexture.Ready()) {
        SetupSpriteScreenShader(&OverlayImageTexture, false, false);
        DrawSingleSprite(&OverlayImageTexture, nullptr, 0xFFFFFFFFu,
                         static_cast<float>(Configuration.overlayPt.X.load()),
                         static_cast<float>(Configuration.overlayPt.Y.load()), nullptr);
    }
}

// Step 29: the telestration canvas over the whole map in the pen colour.
void DrawTelestration() {
    if (!TelestratePixelShader || !TelestrateConstants)
        return;
    DrawScreenTextureQuad(&TelestratePixelShader, &RasterizerCullNone, [] {
        const TRGBTriple c = Configuration.telestrateColor.load();
        const std::array<float, 8> k{c.Red / 255.0f,
                                     c.Green / 255.0f,
                                     c.Blue / 255.0f,
                                     1.0f,
                                     static_cast<float>(FrameTick.load() % 400) / 400.0f,
                                     1.0f,
                                     0,
                                     0};
        UpdateConstantBuffer(TelestrateConstants, k.data(), 24);
        GetDeviceContext()->PSSetConstantBuffers(1, 1, &TelestrateConstants);
        TelestrateTexture.PSBind(0);
    });
}

std::string ZoneHoverText(const std::string &code, std::string &hoveredCode) {
    std::string text;
    for (const TZoneAdvisory &a : Ask(OverlayHooks.ZoneAdvisories, std::vector<TZoneAdvisory>(), code)) {
        hoveredCode = code;
        std::string effective, expires;
        FormatDisplayTime(true, nullptr, effective, a.effective);
        FormatDisplayTime(true, nullptr, expires, a.expires);
        if (!text.empty())
            text += "\r\n-------------------------------\r\n";
        text += "   " + a.typeText + "\r\n   Issued: " + effective + "\r\n   Expires: " + expires;
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------

glm::vec2 LogoPosition(int32_t corner, glm::vec2 offset, float w, float h) {
    switch (corner) {
    case 0:
        return {w - offset.x, h - offset.y};
    case 1:
        return {w - offset.x, offset.y};
    case 2:
        return offset;
    default:
        return {offset.x, h - offset.y};
    }
}

float StartupFadeAlpha(uint32_t t) {
    const float u = static_cast<float>(t) / kFadeMs;
    return 1 - u * u;
}

TInfoBoxSlide InfoBoxSlide(uint32_t t) {
    if (static_cast<float>(t) >= kSlideMs)
        return {0, 1};
    const float r = 1 - static_cast<float>(t) / kSlideMs;
    const float g = std::max(0.0f, 1 - r * r);
    return {30 - 30 * g, g};
}

std::string LastHoverText() {
    return hoverText;
}

TMapCursor LastMapCursor() {
    return lastCursor.load();
}

// The map window is asked only when the shape changes.
void SetMapCursor(TMapCursor cursor) {
    if (lastCursor.exchange(cursor) != cursor)
        Call(OverlayHooks.SetMapCursor, cursor);
}

std::string FormatFloat(const std::string &format, double value) {
    const size_t dot = format.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(format.size() - dot - 1);
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0)
        rounded = 0; // no "-0.0"
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
    return buf;
}

void DrawScreenColorQuad(const TDirect3DManagedVertexBuffer &quad, float alpha) {
    ColorAlpha = alpha;
    SetColorShaderConstants(&MapCamera.spare, false);
    SetInputLayout(&ColorInputLayout);
    SetVertexShader(&ColorVertexShader);
    SetPixelShader(&ColorPixelShader);
    SetRasterizerState(&RasterizerCullNone);
    SetGeometryShader(nullptr);
    quad.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    ColorAlpha = 1;
    SetColorShaderConstants(nullptr, false);
}

bool StartupFadeDone() {
    return fadeDone.load();
}

void DrawStartupFade() {
    if (fadeDone || FirstFrameTickCount == 0)
        return;
    const uint32_t t = SystemTicks() - FirstFrameTickCount.load();
    if (t > kFadeMs) {
        fadeDone = true;
        if (Hooks.StartProductLoaders)
            Hooks.StartProductLoaders();
        else
            StartProductLoaders();
        Call(Hooks.RebuildVectorField);
        return;
    }
    if (t < kFadeMs && D3DDevice) {
        if (!StartupFadeQuadVB.Ready())
            CreateColorQuadVB(StartupFadeQuadVB, PackColorARGB(255, 0, 0, 0));
        DrawScreenColorQuad(StartupFadeQuadVB, StartupFadeAlpha(t));
    }
    if (SystemTicks() - FirstFrameTickCount.load() >= kFadeMs)
        fadeDone = true;
}

bool TakeRolloverTexts() {
    const bool shown = !RolloverText.empty() || !RolloverText2.empty();
    RolloverText.clear();
    RolloverText2.clear();
    return shown;
}

void ResetOverlayReadout() {
    RolloverText.clear();
}

// A new frame: no box drawn yet. The rectangles themselves stay until the pass has drawn the
// boxes again, so that a press of the map window in between still finds a box on show.
void ResetOverlayFrameState() {
    boxDrawn = {};
}

std::optional<TFloatRect> TimestampStackRect() {
    return stackRect;
}

void InteractHoverUpdate() {
    // A cursor that left the map hovers nothing, at once.
    if (!CursorScreenPos.OnDrawTarget) {
        for (core::TSharedText *hovered : {&HoveredWarningKey, &HoveredWatchKey, &HoveredZoneCode, &HoveredZoneText})
            if (!hovered->empty())
                hovered->store("");
        // Answered: nothing is under a cursor that is not on the map.
        HoverRequest = false;
        return;
    }
    if (!HoverRequest)
        return;
    const uint32_t now = SystemTicks();
    if (now - hoverUpdateTick <= 100)
        return;
    hoverUpdateTick = now;

    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    std::string warning;
    const bool typeOn = p.TOROn || p.SVROn || p.FFOn || p.SMOn || p.SQOn || p.EWWOn || p.SWSOn;
    if (Ask(OverlayHooks.WarningObjectsExist, false) && typeOn &&
        (Settings.severeWarningsLeftClickInfoBox || Settings.severeWarningsRightClickFullText))
        warning = Ask(OverlayHooks.WarningUnderCursor, std::string(), 6.5f);
    HoveredWarningKey.store(warning);
    if (!warning.empty())
        SetMapCursor(mcHand);

    std::string watch;
    if (Ask(OverlayHooks.WatchObjectsExist, false) && p.SVRWatchesOn)
        watch = Ask(OverlayHooks.WatchUnderCursor, std::string(), 8.0f);
    HoveredWatchKey.store(watch);
    if (!watch.empty())
        SetMapCursor(mcHand);

    std::string zoneCode, zoneText;
    if (p.NWSAdvisoriesOn && RolloverText.empty()) {
        const std::string code = Ask(OverlayHooks.ActiveZoneAtPoint, std::string(), CursorLonLat.x, CursorLonLat.y);
        if (!code.empty())
            zoneText = ZoneHoverText(code, zoneCode);
    }
    HoveredZoneCode.store(zoneCode);
    HoveredZoneText.store(zoneText);
    HoverRequest = false;
}

namespace {

std::string FoldLineHint();

// The view the pointer's place was last found in (none before the first pass).
std::optional<glm::mat4> pointerView;

// The map moved while the pointer rested on it (a wheel zoom, a zoom box, any flight or smoothed
// move): the place under the pointer, its position text and what it hovers are those of the new view,
// before the pointer moves again.
void RefreshPointerAfterCameraMove(bool cameraAnimating) {
    const bool moved = cameraAnimating || (pointerView && *pointerView != MapCamera.worldViewProj);
    pointerView = MapCamera.worldViewProj;
    if (!moved || !CursorScreenPos.OnDrawTarget)
        return;
    UpdateCursorLonLat(CursorScreenPos.X.load(), CursorScreenPos.Y.load());
    Call(OverlayHooks.CursorLonLatRefreshed);
    HoverRequest = true;
}

} // namespace

void RenderOverlays(bool cameraAnimating) {
    const TOverlayHooks &h = OverlayHooks;
    RefreshPointerAfterCameraMove(cameraAnimating);
    boxesPending = false;
    statusLines.clear();
    ShowHoverText(std::string(), nullptr);
    HoverKeepClear.rects.clear();
    HoverKeepClear.outlines.clear();
    if (ZoomBoxActive)
        Call(h.DrawZoomBox);
    if (Ask(h.GPSConnected, false))
        Call(h.DrawGPSPoint);
    if (Ask(h.TiltmergeRegionSet, false))
        Call(h.DrawTiltmergeUpdateEffect);
    if (Ask(h.LiveBeamIndicatorEnabled, false)) {
        if (Ask(h.TakeNewSweepFlag, false))
            rayfrontStart = FrameTick.load();
        if (rayfrontStart != 0)
            Call(h.DrawRayfrontDelayIndicator, rayfrontStart);
    }
    if (TimelineLiveMode && Ask(Hooks.ManualStormTrackState, 0) != 0)
        Call(h.DrawManualStormTrack);
    Call(h.RenderWarningTracking);
    if (MapInteractionMode == mimProbe)
        Call(h.DrawProbeMarkers);
    Call(h.RenderPolygonWarnings, 2);
    DrawToolsAndReadouts(cameraAnimating);
    if (DistanceToolState != 0)
        Call(h.DrawDistanceTool);
    Call(h.DrawManualRoadLabels);
    PushStatusStamps();
    DrawFPSCounter();
    PushFrameStamps();
    if (!Configuration.labelOnTop)
        DrawTimestampLabels();
    if (h.DrawLogoAndOverlayImage)
        h.DrawLogoAndOverlayImage();
    else
        DrawLogoAndOverlayImage();
    Call(h.DrawTextAnnotations);
    if (!Configuration.noLegend)
        Call(h.DrawRasterLegends);
    if (Configuration.labelOnTop)
        DrawTimestampLabels();
    if (TelestrateTexture.Ready()) {
        if (h.DrawTelestration)
            h.DrawTelestration();
        else
            DrawTelestration();
    }
    // Last, above every label, legend and mark: the boxes placed clear of the time-stamp stack, and
    // the hover text.
    if (boxesPending)
        DrawInformationBoxes();
    // The pointer on the fold line: what a click on it does, in place of what else it would show.
    if (const std::string hint = FoldLineHint(); !hint.empty())
        ShowHoverText(hint, BoxFont);
    DrawHoverText();
    DrawHeldKeysText();
    // A box this pass did not draw is no longer on show.
    InfoBoxRects.update([](TInfoBoxRects &rects) {
        for (size_t box = 0; box < rects.size(); ++box)
            if (!boxDrawn[box])
                rects[box].Left = -9999;
    });
}

// ---- the time-stamp stack

namespace {

// How far a label pushes the next one down: the time-stamp font's line height, and for a label of
// several lines (a status line broken to the map's width) the height its further lines take as they
// are drawn, so that it leaves the next label the gap a one-line label leaves; a line height for
// each of them when the font has no glyph metrics.
double StackStep(const TTimestampLabel &l) {
    const double line = TimestampFont->CharHeight;
    const size_t lines = LineCount(l.Text);
    if (lines < 2)
        return line;
    TDirect3DFont *font = l.Marker == 10 || l.Marker == 11 ? BoxFont : TimestampFont;
    const std::optional<TFloatRect> whole = TextPixelRect(font, l.Text, 0, 0);
    const std::optional<TFloatRect> first = TextPixelRect(font, l.Text.substr(0, l.Text.find("\r\n")), 0, 0);
    if (!whole || !first || whole->Bottom <= whole->Top)
        return line * static_cast<double>(lines);
    return line + std::max(0.0f, whole->Bottom - first->Bottom);
}

TDirect3DFont *StackFont(const TTimestampLabel &l) {
    return l.Marker == 10 || l.Marker == 11 ? BoxFont : TimestampFont;
}

// Where the stack's labels are drawn: their x, and the y of a label at stack position 0 (pixels).
float StackX(const TTimestampLabel &l) {
    return static_cast<float>(l.X + Configuration.labelOffset.X.load());
}
float StackTop() {
    const int32_t below = Configuration.labelFasten ? 0 : LegendAreaHeight.load() + 7;
    return static_cast<float>(below + Configuration.labelOffset.Y.load() + 20);
}

// The labels placed one below the other from the top of the stack.
void PlaceStack(std::vector<TTimestampLabel> &labels) {
    double y = 0;
    for (TTimestampLabel &l : labels) {
        l.Y = static_cast<int32_t>(std::lround(y));
        y += StackStep(l);
    }
}

// The lowest pixel row the placed labels reach.
float StackBottom(const std::vector<TTimestampLabel> &labels) {
    float bottom = StackTop();
    for (const TTimestampLabel &l : labels) {
        const float y = StackTop() + static_cast<float>(l.Y);
        const std::optional<TFloatRect> r = TextPixelRect(StackFont(l), l.Text, StackX(l), y);
        bottom =
            std::max(bottom, r ? r->Bottom : y + TimestampFont->CharHeight * static_cast<float>(LineCount(l.Text)));
    }
    return bottom;
}

// How far down the stack may reach: the map's bottom edge, the top of the logo when the logo lies
// below the stack's top, and room below for the strike-count box, which goes under the stack.
float StackBottomLimit() {
    float limit = static_cast<float>(DrawTargetSize.Height) - kStampEdgeMargin;
    if (LogoTexture.Ready()) {
        const glm::vec2 p = LogoPosition(
            Configuration.logoCorner.load(), {Configuration.logoOffset.X.load(), Configuration.logoOffset.Y.load()},
            static_cast<float>(DrawTargetSize.Width), static_cast<float>(DrawTargetSize.Height));
        const float top = p.y - static_cast<float>(LogoTexture.Height) / 2;
        if (top > StackTop())
            limit = std::min(limit, top - kStampEdgeMargin);
    }
    if (const std::string strikes = StrikeCountText(); !strikes.empty())
        if (const std::optional<TFloatRect> box = TextPixelRect(BoxFont, strikes, 0, 0))
            limit -= box->Bottom - box->Top + kStampEdgeMargin;
    return limit;
}

// The fold line for the layers folded into it: "and 3 more: Lightning, NWS warnings, ...", as many of
// their names as fit `width` in the font.
std::string FoldLineText(TDirect3DFont *font, size_t lines, const std::vector<std::string> &layers, float width) {
    const std::string head = "and " + std::to_string(lines) + " more: ";
    const auto fits = [&](const std::string &text) {
        const std::optional<TFloatRect> r = TextPixelRect(font, text, 0, 0);
        return !r || r->Right <= width;
    };
    for (size_t named = layers.size();; --named) {
        std::string text = head;
        for (size_t i = 0; i < named; ++i)
            text += (i ? ", " : "") + layers[i];
        if (named < layers.size())
            text += named ? ", ..." : "...";
        if (named == 0 || fits(text))
            return text;
    }
}

// A stack that runs past its limit keeps its stamps and as many status lines as fit, those that
// matter most; the rest are folded into one line in place of the first of them.
void FoldStatusLines() {
    if (!TimestampFont || timestampStack.empty())
        return;
    const float limit = StackBottomLimit();
    if (StackBottom(timestampStack) <= limit)
        return;
    size_t statuses = 0;
    for (const TTimestampLabel &l : timestampStack)
        statuses += l.Kind == TTimestampLabel::Status ? 1 : 0;
    if (statuses == 0)
        return;
    const std::vector<TTimestampLabel> all = std::move(timestampStack);
    const float x = static_cast<float>(20 + Configuration.labelOffset.X.load());
    const float room = static_cast<float>(DrawTargetSize.Width) - x - kStampEdgeMargin;
    for (size_t kept = statuses; kept-- > 0;) {
        timestampStack.clear();
        std::vector<std::string> layers;
        size_t status = 0, folded = 0, foldAt = 0;
        for (const TTimestampLabel &l : all) {
            if (l.Kind != TTimestampLabel::Status || status++ < kept) {
                timestampStack.push_back(l);
                continue;
            }
            if (folded++ == 0)
                foldAt = timestampStack.size();
            if (std::find(layers.begin(), layers.end(), l.Layer) == layers.end())
                layers.push_back(l.Layer);
        }
        TTimestampLabel fold{7, 20, 0, FoldLineText(TimestampFont, folded, layers, room)};
        fold.Kind = TTimestampLabel::Folded;
        timestampStack.insert(timestampStack.begin() + static_cast<std::ptrdiff_t>(foldAt), fold);
        PlaceStack(timestampStack);
        if (StackBottom(timestampStack) <= limit)
            return;
    }
}

// While the pointer rests on the fold line: the hint that a click lists every status line.
std::string FoldLineHint() {
    const glm::vec2 p = CursorPoint();
    if (!CursorScreenPos.OnDrawTarget || !StatusFoldAt(p.x, p.y))
        return {};
    SetMapCursor(mcHand);
    return "Click to list every status line (" + std::to_string(statusLines.size()) + ")";
}

} // namespace

void PushTimestampLabel(int32_t marker, int32_t x, const std::string &label) {
    if (!TimestampFont)
        return;
    // The stack's lines name hosts, files and errors of any length: each stays inside the map, its
    // edge margin kept free, wherever the labels are moved to.
    TDirect3DFont *font = marker == 10 || marker == 11 ? BoxFont : TimestampFont;
    const float room =
        static_cast<float>(DrawTargetSize.Width - x - Configuration.labelOffset.X.load()) - kStampEdgeMargin;
    const std::string text = WrapToWidth(font, label, room);
    for (const TTimestampLabel &l : timestampStack)
        if (l.Text == text)
            return;
    double y = 0;
    for (const TTimestampLabel &l : timestampStack)
        y += StackStep(l);
    timestampStack.push_back({marker, x, static_cast<int32_t>(std::lround(y)), text});
}

const std::vector<TTimestampLabel> &TimestampLabels() {
    return timestampStack;
}

float FadingLineAlpha(uint32_t elapsed) {
    return std::min(1.0f, 1.25f - static_cast<float>(elapsed) / 1200.0f);
}

TFloatRect TimestampLabelsArea;

void DrawTimestampLabels() {
    stackRect.reset();
    std::optional<TFloatRect> fold;
    TimestampLabelsArea = {};
    FoldStatusLines();
    for (const TTimestampLabel &l : timestampStack) {
        float x = static_cast<float>(l.X), y = static_cast<float>(l.Y);
        if (!Configuration.labelFasten)
            y += static_cast<float>(LegendAreaHeight.load() + 7);
        x += static_cast<float>(Configuration.labelOffset.X.load());
        y += static_cast<float>(Configuration.labelOffset.Y.load());
        const bool fading = l.Marker == 10 || l.Marker == 11;
        if (const std::optional<TFloatRect> r = TextPixelRect(fading ? BoxFont : TimestampFont, l.Text, x, y + 20))
            stackRect = stackRect
                            ? TFloatRect{std::min(stackRect->Left, r->Left), std::min(stackRect->Top, r->Top),
                                         std::max(stackRect->Right, r->Right), std::max(stackRect->Bottom, r->Bottom)}
                            : *r;
        if (l.Kind == TTimestampLabel::Folded)
            fold = TextPixelRect(TimestampFont, l.Text, x, y + 20);
        const float alpha =
            fading ? FadingLineAlpha(FrameTick.load() - FadingLineStart[static_cast<size_t>(l.Marker - 10)]) : 1.0f;
        if (OverlayHooks.DrawTimestampLine) {
            OverlayHooks.DrawTimestampLine(l.Text, x, y + 20, alpha, fading);
            continue;
        }
        TDirect3DFont *font = fading ? BoxFont : TimestampFont;
        if (!font)
            continue;
        if (fading) {
            ApplyTextAppearanceFaded(&BoxFontAppearance, BoxFont, alpha);
            BoxFont->SetBoxEffect(false, false, 0, 0);
        } else {
            ApplyTextAppearance(&TimestampFontAppearance, TimestampFont);
        }
        font->RenderText(l.Text, x, y + 20, 1.0f, true, taLeftJustify);
        font->RenderText(l.Text, x, y + 20, 1.0f, false, taLeftJustify);
        const T2DFloatPointSingle size = font->GetApproximateTextDimensions(l.Text);
        TFloatRect &a = TimestampLabelsArea;
        a = a.Right > a.Left ? TFloatRect{std::min(a.Left, x), std::min(a.Top, y), std::max(a.Right, x + size.X),
                                          std::max(a.Bottom, y + 20 + size.Y)}
                             : TFloatRect{x, y, x + size.X, y + 20 + size.Y};
        if (fading)
            BoxFont->SetBoxEffect(BoxFontAppearance.DoBox, BoxFontAppearance.DoBoxGradient,
                                  BoxFontAppearance.BoxPaddingX, BoxFontAppearance.BoxPaddingY);
    }
    timestampStack.clear();
    const std::lock_guard guard(foldLock);
    foldRect = fold;
    if (fold)
        foldedLines = statusLines;
    else
        foldedLines.clear();
}

bool StatusFoldAt(float x, float y, std::vector<std::string> *lines) {
    const std::lock_guard guard(foldLock);
    if (!foldRect || x < foldRect->Left || x > foldRect->Right || y < foldRect->Top || y > foldRect->Bottom)
        return false;
    if (lines)
        *lines = foldedLines;
    return true;
}

// ---------------------------------------------------------------------------------------------

void ResetOverlayState() {
    fadeDone = false;
    lastCursor = mcDefault;
    hoverUpdateTick = 0;
    rayfrontStart = 0;
    fpsCounter = 0;
    fpsNewer = fpsOlder = 0;
    timestampStack.clear();
    stackRect.reset();
    statusLines.clear();
    {
        const std::lock_guard guard(foldLock);
        foldRect.reset();
        foldedLines.clear();
    }
    pointerView.reset();
    boxDrawn = {};
    boxesPending = false;
    hoverText.clear();
    hoverFont = nullptr;
    HoverKeepClear = {};
    FadingLineStart = {};
    RolloverText.clear();
    RolloverText2.clear();
}

void InstallOverlayHooks() {
    THooks &r = Hooks;
    r.RenderOverlays = RenderOverlays;
    r.RenderStartupFade = DrawStartupFade;
    r.StartupFadeDone = StartupFadeDone;
    r.TakeRolloverTexts = TakeRolloverTexts;
    r.ResetOverlayReadout = ResetOverlayReadout;
    r.ResetOverlayFrameState = ResetOverlayFrameState;
    InstallFramebufferHooks();
    r.LastMouseMoveTick = [] { return LastMouseMoveTickValue.load(); };
    LayerRoutines.MapInteractionMode = [] { return MapInteractionMode.load(); };
}

} // namespace render
