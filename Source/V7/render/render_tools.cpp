#include "render/render_tools.h"

#include "core/globals.h"
#include "core/globals_geo.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"
#include "render/render_tools_road_labels.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace render {

TToolHooks ToolHooks;
TStormMotion StormMotionResult;

namespace {

const std::string kDegree(1, '\x7f');

bool CursorOnGlobe() {
    return !(CursorLonLat.x == -1 && CursorLonLat.y == -1 && CursorLonLat.z == -1);
}

glm::vec3 ScreenOf(float lon, float lat) {
    glm::vec3 g, s;
    LatLonToGlobe(g, lon, lat);
    ProjectToScreen(MapCamera, s, g);
    return s;
}

TDirect3DSprite distanceBatch;

} // namespace

glm::vec2 StormMotionGreenBlue(float s) {
    if (s < 50)
        return {1 - s / 50, 1 - s / 50};
    if (s < 100)
        return {0, (s - 50) / 50};
    return {0, 1};
}

std::string RangeAzimuthText(float nmi, float bearing, float tiltAngle, float beamHeightKm) {
    return "Range: " + FormatFloat("0.0", nmi) + "nmi / " + FormatFloat("0.0", nmi * 1.852) + "km" + "\r\n" +
           "Azimuth: " + FormatFloat("0.0", bearing) + kDegree + " (" +
           DirectionToCompassText(static_cast<int>(std::lround(bearing)), false) + ")" + "\r\n" +
           FormatFloat("0.0", tiltAngle) + kDegree + "-tilt Beam Elevation: " + "\r\n" +
           std::to_string(std::lround(1000.0 * beamHeightKm)) + "m / " +
           std::to_string(std::lround(3280.8399 * beamHeightKm)) + "ft";
}

std::string StormMotionText(float knots, float bearing) {
    return "Speed: " + FormatFloat("0.0", knots) + "kts " + "\r\n" + FormatFloat("0.0", bearing) + kDegree + " (" +
           DirectionToCompassText(static_cast<int>(std::lround(bearing)), false) + ")" + "\r\nClick to set";
}

std::string DistanceLabelText(double miles, bool imperial, bool total) {
    std::string text = total ? "Total:\r\n" : "";
    if (imperial) {
        if (miles < 0.25)
            return text + FormatFloat("0", std::round(miles * 5280)) + "ft";
        return text + FormatFloat(miles >= 1 ? "0.0" : "0.00", miles) + "mi";
    }
    const double km = miles * 1.60934;
    if (km < 0.25)
        return text + FormatFloat("0", km * 1000) + "m";
    return text + FormatFloat(km >= 1 ? "0.0" : "0.00", km) + "km";
}

namespace {

bool OffGlobe(const glm::vec3 &p) {
    return p.x == -1 && p.y == -1 && p.z == -1;
}

} // namespace

bool ZoomBoxOf(const glm::vec3 &a, const glm::vec3 &c, TZoomBox &box) {
    if (OffGlobe(a) || OffGlobe(c))
        return false;
    float lon = c.x;
    if (lon - a.x > 180)
        lon -= 360;
    else if (a.x - lon > 180)
        lon += 360;
    box = {std::min(a.x, lon), std::min(a.y, c.y), std::max(a.x, lon), std::max(a.y, c.y)};
    return box.east > box.west || box.north > box.south;
}

std::vector<glm::vec2> ZoomBoxOutline(const glm::vec3 &anchor, const glm::vec3 &corner) {
    TZoomBox b;
    if (!ZoomBoxOf(anchor, corner, b))
        return {};
    // From the anchor's corner round the box.
    std::array<glm::vec2, 4> corners{
        glm::vec2{b.west, b.south}, {b.east, b.south}, {b.east, b.north}, {b.west, b.north}};
    size_t first = 0;
    for (size_t i = 1; i < corners.size(); ++i)
        if (glm::length(corners[i] - glm::vec2(anchor)) < glm::length(corners[first] - glm::vec2(anchor)))
            first = i;
    std::vector<glm::vec2> points;
    for (size_t k = 0; k < corners.size(); ++k) {
        const glm::vec2 p = corners[(first + k) % 4], q = corners[(first + k + 1) % 4];
        const int steps = std::clamp(static_cast<int>(std::ceil(glm::length(q - p))), 1, 180);
        for (int s = 0; s < steps; ++s)
            points.push_back(p + (q - p) * (static_cast<float>(s) / static_cast<float>(steps)));
    }
    points.push_back(points.front());
    return points;
}

void DrawZoomBox() {
    const std::vector<glm::vec2> points = ZoomBoxOutline(ZoomBoxAnchorLonLat.load(), ZoomBoxCornerLonLat.load());
    if (!points.empty() && ToolHooks.DrawZoomBoxPath)
        ToolHooks.DrawZoomBoxPath(points);
}

glm::mat4 ScreenPixelMatrix(float width, float height) {
    // Off-centre orthographic: left 0, right width, bottom height, top 0, near -1, far 10.
    glm::mat4 m(1.0f);
    m[0][0] = 2 / width;
    m[1][1] = -2 / height;
    m[2][2] = 1.0f / 11;
    m[3][0] = -1;
    m[3][1] = 1;
    m[3][2] = 1.0f / 11;
    return m;
}

std::vector<TCustomVertex> ProbeCrosshairVertices(float cx, float cy, float w, float h, uint32_t tick) {
    const auto p = static_cast<uint8_t>(std::lround(std::fabs(static_cast<double>(tick % 600) - 300) / 300 * 190) + 65);
    const float g = p / 255.0f * 0.8f + 1.8f;
    const uint32_t b0 = PackColorARGB(0, 0, 0, 105), bp = PackColorARGB(p, 0, 0, 105);
    const uint32_t w0 = PackColorARGB(0, 255, 255, 255), wp = PackColorARGB(p, 255, 255, 255);
    return {
        {0, cy - g, 0, b0},
        {cx, cy - g, 0, bp},
        {w, cy - g, 0, b0},
        {0, cy + 0.5f * g, 0, b0},
        {cx, cy + 0.5f * g, 0, bp},
        {w, cy + 0.5f * g, 0, b0},
        {cx - g, 0, 0, b0},
        {cx - g, cy, 0, bp},
        {cx - g, h, 0, b0},
        {cx + 0.5f * g, 0, 0, b0},
        {cx + 0.5f * g, cy, 0, bp},
        {cx + 0.5f * g, h, 0, b0},
        {0, cy, 0, w0},
        {cx, cy, 0, wp},
        {w, cy, 0, w0},
        {cx, 0, 0, w0},
        {cx, cy, 0, wp},
        {cx, h, 0, w0},
    };
}

void DrawProbeCrosshair() {
    if (!D3DDevice)
        return;
    const float w = DrawTargetSizeF.Width, h = DrawTargetSizeF.Height;
    const std::vector<TCustomVertex> v =
        ProbeCrosshairVertices(static_cast<float>(CursorScreenPos.X.load()),
                               static_cast<float>(CursorScreenPos.Y.load()), w, h, AnimationTick());
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(v.data(), static_cast<uint32_t>(v.size() * sizeof(TCustomVertex)), sizeof(TCustomVertex), 2, false,
                  false);
    const glm::mat4 pixels = ScreenPixelMatrix(w, h);
    ColorAlpha = 1;
    SetColorShaderConstants(&pixels, false);
    SetInputLayout(&ColorInputLayout);
    SetVertexShader(&ColorVertexShader);
    SetPixelShader(&ColorPixelShader);
    SetGeometryShader(nullptr);
    SetRasterizerState(&RasterizerCullNone);
    vb.RenderCustom(gpu::PrimitiveTopology::TRIANGLESTRIP, 6, 0);
    vb.RenderCustom(gpu::PrimitiveTopology::TRIANGLESTRIP, 6, 6);
    vb.RenderCustom(gpu::PrimitiveTopology::LINESTRIP, 3, 12);
    vb.RenderCustom(gpu::PrimitiveTopology::LINESTRIP, 3, 15);
    vb.Uninitialize();
    SetColorShaderConstants(nullptr, false);
}

void DrawProbeMarkers() {
    if (!ProbeFont)
        return;
    const uint32_t tick = FrameTick.load();
    for (const TZRK4PointMarker &m : ProbeMarkers.Snapshot()) {
        const glm::vec3 s = ScreenOf(m.x, m.y);
        const float f = std::min(1.0f, static_cast<float>(tick - m.newTime) / 280.0f);
        if (f < 1)
            MarkFrameAnimated(); // fading in
        const float a = f * f * DepthFadeFactor(s.z);
        if (a <= 0)
            continue;
        ApplyTextAppearanceFaded(&ProbeFontAppearance, ProbeFont, a);
        const float size = std::min(1.0f, a + 0.6f);
        ProbeFont->RenderText(m.name, s.x, s.y, size, true, taCenter);
        ProbeFont->RenderText(m.name, s.x, s.y, size, false, taCenter);
    }
}

void DrawRangeAzimuthTool() {
    float lon = 0, lat = 0;
    if (!CursorOnGlobe() || !ToolHooks.SelectedRadarSite || !ToolHooks.SelectedRadarSite(lon, lat))
        return;
    const glm::vec2 cursor{CursorLonLat.x, CursorLonLat.y};
    if (cursor.x == lon && cursor.y == lat)
        return;
    const float d = SphericalDistance({lon, lat}, {cursor.x, cursor.y}, 3443.8975f);
    if (d > 240)
        return;
    const float b = GreatCircleBearing(lon, lat, cursor.x, cursor.y);
    const bool stormMotion = StormMotionToolActive.load();
    const float s = 0.6f * d;
    TToolLineStyle style;
    const glm::vec2 vw = stormMotion ? StormMotionGreenBlue(s) : glm::vec2{1, 0};
    style.color = {1, vw.x, vw.y, 1};
    style.width = std::fabs(static_cast<float>(AnimationTick() % 300) - 150) / 150 * 1.9f + 2.9f;
    style.borderWidth = style.width + 1.4f;
    if (ToolHooks.DrawToolPath)
        ToolHooks.DrawToolPath({{lon, lat}, cursor}, style);
    std::string text;
    if (stormMotion) {
        text = StormMotionText(s, b);
        StormMotionResult.Direction = b;
        StormMotionResult.Speed = s;
    } else {
        const float angle = ToolHooks.CurrentTiltAngle ? ToolHooks.CurrentTiltAngle() : 0.5f;
        const float h = ToolHooks.ComputeBeamHeight ? ToolHooks.ComputeBeamHeight(angle, d * 1.852f) : 0;
        text = RangeAzimuthText(d, b, angle, h);
    }
    DrawLabelText(text, ProbeFont, taLeftJustify, static_cast<float>(CursorScreenPos.X.load()),
                  static_cast<float>(CursorScreenPos.Y.load()), 1);
}

void DrawDistanceTool() {
    const int32_t state = DistanceToolState.load();
    const std::vector<glm::vec2> points = DistanceToolPoints.load();
    if (points.size() < 2 || state <= 1 || !CursorOnGlobe())
        return;
    const uint32_t tick = AnimationTick(); // the line pulses
    const auto p = static_cast<uint8_t>(std::lround(std::fabs(static_cast<double>(tick % 1000) - 500) * 255 / 500));
    const bool imperial = Configuration.distanceMeasureImperial;
    TToolLineStyle style;
    style.color = {1, 1, p / 255.0f, 1};
    style.borderColor = {0, 0, 0, 1};
    style.effect = 3;
    style.dashSize = 2;
    style.width = 4.2f;
    style.borderWidth = 5.6f;
    const size_t last = state == 2 ? points.size() - 1 : points.size() - 2;
    double total = 0, segment = 0;
    distanceBatch.Free();
    for (size_t i = 0; i <= last; ++i) {
        const glm::vec2 a = points[i];
        const glm::vec2 e = i + 1 < points.size() ? points[i + 1] : glm::vec2{CursorLonLat.x, CursorLonLat.y};
        const double d = SphericalDistance({a.x, a.y}, {e.x, e.y}, 3963.1675f);
        if (std::isfinite(d) && d > 0) {
            total += d;
            segment = d;
            const int32_t n = static_cast<int32_t>(d / 100) + 2;
            std::vector<glm::vec2> line;
            for (int32_t k = 0; k < n; ++k)
                line.push_back(a + (e - a) * (static_cast<float>(k) / static_cast<float>(n - 1)));
            if (ToolHooks.DrawToolPath)
                ToolHooks.DrawToolPath(line, style);
            const glm::vec3 mid = ScreenOf((a.x + e.x) / 2, (a.y + e.y) / 2);
            DrawLabelText(DistanceLabelText(d, imperial, false), CityFont, taCenter, mid.x, mid.y, 1);
        }
        const glm::vec3 s = ScreenOf(a.x, a.y);
        const auto alpha = static_cast<uint8_t>(std::lround(std::max(0.0f, DepthFadeFactor(s.z)) * 255));
        distanceBatch.BatchSprite(&CityPointTexture, nullptr, s.x, s.y, PackColorARGB(alpha, 255, 255, 255), nullptr,
                                  1.0f);
    }
    const glm::vec2 end = state == 2 ? glm::vec2{CursorLonLat.x, CursorLonLat.y} : points.back();
    const glm::vec3 s = ScreenOf(end.x, end.y);
    const auto alpha = static_cast<uint8_t>(std::lround(std::max(0.0f, DepthFadeFactor(s.z)) * 255));
    distanceBatch.BatchSprite(&CityPointTexture, nullptr, s.x, s.y, PackColorARGB(alpha, 255, 255, 255), nullptr, 1.0f);
    if (CityPointTexture.Ready())
        RenderSpriteBatch(distanceBatch, &CityPointTexture, true, false);
    distanceBatch.Free();
    if (total > 0 && total > segment)
        DrawLabelText(DistanceLabelText(total, imperial, true), CityFont, taCenter, s.x, s.y, 1);
    if (state < 3 && OverlayHooks.DrawStormTrackPoints)
        OverlayHooks.DrawStormTrackPoints(PackColorARGB(255, 255, 255, p));
}

void InstallToolHooks() {
    OverlayHooks.DrawProbeMarkers = DrawProbeMarkers;
    OverlayHooks.DrawProbeCrosshair = DrawProbeCrosshair;
    OverlayHooks.DrawZoomBox = DrawZoomBox;
    OverlayHooks.DrawRangeAzimuthTool = DrawRangeAzimuthTool;
    OverlayHooks.DrawDistanceTool = DrawDistanceTool;
    OverlayHooks.DrawManualRoadLabels = DrawManualRoadLabels;
}

} // namespace render
