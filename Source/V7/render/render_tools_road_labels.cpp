/*
 * Turns clicks on named roads into text labels and draws those labels every frame.
 * DrawManualRoadLabels drives it all: it serves a pending clear request, uses up a pending click
 * to place the dragged label or start a new one, draws the list, then shows a hint for the road
 * under the cursor. A new label's text is rendered once and measured from its pixels; from then on
 * only its quad is recomputed. The labels share one vertex buffer, so each is drawn right after
 * the buffer is filled for it.
 */
#include "render/render_tools_road_labels.h"

#include "core/settings.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "render/render_overlay_capture.h"
#include "render/render_tools.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

std::vector<TZRK4ManualRoadLabel> ManualRoadLabels;

namespace render {

namespace {

TDirect3DManagedVertexBuffer RoadLabelVB;

// A screen point moved r pixels in the direction angle (radians, counter-clockwise with y down).
glm::vec2 PolarOffset(glm::vec2 p, float angle, float r) {
    // Sine is subtracted because screen y grows downwards: from (0, 0), a quarter turn with r = 10
    // gives (0, -10), which is up on the screen.
    return {p.x + r * std::cos(angle), p.y - r * std::sin(angle)};
}

glm::vec3 ScreenPoint(glm::vec2 lonLat) {
    glm::vec3 g, s;
    LatLonToGlobe(g, lonLat.x, lonLat.y);
    ProjectToScreen(MapCamera, s, g);
    return s;
}

// Empty both when no lookup hook is installed and when the hook finds no name; callers take either
// as no road here.
std::string RoadNameAtCursor() {
    return ToolHooks.RoadNameAtPoint ? ToolHooks.RoadNameAtPoint(CursorLonLat.x, CursorLonLat.y) : std::string();
}

// One label's quad drawn with its text texture; False when it lies behind the globe.
bool DrawRoadLabel(TZRK4ManualRoadLabel &label, bool &dragging) {
    const glm::vec3 a = ScreenPoint(label.pt1);
    if (DepthFadeFactor(a.z) <= 0)
        return false;
    glm::vec2 end;
    // While dragged, the end is the cursor itself, and pt2 is stored every frame. The placing
    // click only changes State, so the label keeps the end its last dragged frame stored.
    if (label.State == 1) {
        label.pt2 = {CursorLonLat.x, CursorLonLat.y};
        end = {static_cast<float>(CursorScreenPos.X.load()), static_cast<float>(CursorScreenPos.Y.load())};
        // The corners on the globe belong to the old end point, so they must be worked out again
        // for as long as the end moves.
        label.vWorldInit = false;
        dragging = true;
    } else {
        const glm::vec3 e = ScreenPoint(label.pt2);
        if (DepthFadeFactor(e.z) <= 0)
            return false;
        end = {e.x, e.y};
    }
    if (!GetDeviceContext())
        return true;
    const bool world = Configuration.roadLabelWorld;
    std::array<TRoadLabelVertex, 4> q = RoadLabelQuad({a.x, a.y}, end, label.LDim, label.LCoords, world);
    const float w = DrawTargetSizeF.Width, h = DrawTargetSizeF.Height;
    if (world) {
        // The corners are taken from the screen once and then kept as globe positions. That is
        // what fixes a placed label to the map: later frames reuse vWorld and ignore the quad's
        // new pixel positions.
        if (!label.vWorldInit) {
            for (size_t i = 0; i < 4; ++i) {
                glm::vec3 lonLat;
                ScreenToLonLat(MapCamera, nullptr, nullptr, q[i].x, q[i].y, lonLat);
                LatLonToGlobe(label.vWorld[i], lonLat.x, lonLat.y);
            }
            label.vWorldInit = true;
        }
        for (size_t i = 0; i < 4; ++i) {
            q[i].x = label.vWorld[i].x;
            q[i].y = label.vWorld[i].y;
            q[i].z = label.vWorld[i].z;
        }
    } else {
        // Pixels to clip coordinates, with y turned over: in an 800 by 600 target, (0, 0) becomes
        // (-1, 1) and (800, 600) becomes (1, -1).
        for (TRoadLabelVertex &v : q) {
            v.x = v.x * 2 / w - 1;
            v.y = -(v.y * 2 / h - 1);
        }
    }
    RoadLabelVB.Uninitialize();
    RoadLabelVB.Initialize(q.data(), sizeof q, sizeof(TRoadLabelVertex), 0, false, false);
    SetPSSamplerLinear(0, true);
    SetInputLayout(&TextureInputLayout);
    SetVertexShader(&TextureVertexShader);
    SetGeometryShader(nullptr);
    SetPixelShader(&TexturePixelShader);
    SetRasterizerState(&RasterizerCullNone);
    // The corners are already in clip coordinates, so the map's own matrices must not be applied
    // to them.
    if (!world) {
        TextureVSConstantData.viewProj = MapCamera.spare;
        TextureVSConstantData.world = MapCamera.spare;
    }
    SetTextureShaderConstants(false);
    TextureAlpha = 1;
    UpdateConstantBuffer(TexturePSConstants, &TextureAlpha, sizeof TextureAlpha);
    if (auto ctx = GetDeviceContext())
        ctx->PSSetConstantBuffers(0, 1, &TexturePSConstants);
    label.RTT.PSBind(0);
    RoadLabelVB.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    // TextureVSConstantData is shared state, so the map's matrices are put back for whatever is
    // drawn next.
    TextureVSConstantData.viewProj = MapCamera.viewProjT;
    TextureVSConstantData.world = MapCamera.world;
    SetTextureShaderConstants(false);
    return true;
}

} // namespace

std::array<TRoadLabelVertex, 4> RoadLabelQuad(glm::vec2 A, glm::vec2 E, glm::vec2 dim, const TFloatRect &coords,
                                              bool world) {
    // For a text of 100 by 20 and a length of 50, u is 0.5 and the quad 10 pixels high. At length
    // 200 a screen label stays 20 high and its right coordinate moves to twice the box width, so
    // the text fills half the quad; a globe label becomes 40 high with the text enlarged to match.
    const float L = glm::length(E - A);
    // A text that could not be measured has a width of 0; u is then 0 and the quad has no height.
    float u = dim.x > 0 ? L / dim.x : 0;
    if (!world)
        u = std::min(u, 1.0f);
    const float angle = -std::atan2(E.y - A.y, E.x - A.x);
    const float half = u * dim.y / 2;
    const float halfPi = 1.5707963267948966f;
    const glm::vec2 a1 = PolarOffset(A, angle + halfPi, half), a2 = PolarOffset(A, angle - halfPi, half);
    const glm::vec2 e1 = PolarOffset(E, angle + halfPi, half), e2 = PolarOffset(E, angle - halfPi, half);
    float left = coords.Left, right = coords.Right, top = coords.Top, bottom = coords.Bottom;
    if (!world && dim.x > 0 && L > dim.x)
        right = left + (right - left) * L / dim.x;
    // Swapping both pairs turns the texture by half a turn. The text then begins at E, which is
    // the left end on the screen.
    if (A.x > E.x) {
        std::swap(left, right);
        std::swap(top, bottom);
    }
    return {TRoadLabelVertex{a1.x, a1.y, 0, left, top}, TRoadLabelVertex{e1.x, e1.y, 0, right, top},
            TRoadLabelVertex{a2.x, a2.y, 0, left, bottom}, TRoadLabelVertex{e2.x, e2.y, 0, right, bottom}};
}

TFloatRect TextBoxInPixels(const std::vector<uint8_t> &rgba, uint32_t width, uint32_t height) {
    TFloatRect box{1, 1, 0, 0};
    // A side of one texel would make the divisor width - 1 or height - 1 zero. The size is
    // multiplied as size_t so that it cannot wrap at 32 bits.
    if (width < 2 || height < 2 || rgba.size() < size_t(width) * height * 4)
        return box;
    const float fw = static_cast<float>(width - 1), fh = static_cast<float>(height - 1);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *p = &rgba[(size_t(y) * width + x) * 4];
            if ((p[0] | p[1] | p[2] | p[3]) == 0)
                continue;
            box.Left = std::min(box.Left, static_cast<float>(x) / fw);
            box.Right = std::max(box.Right, static_cast<float>(x) / fw);
            box.Top = std::min(box.Top, static_cast<float>(y) / fh);
            box.Bottom = std::max(box.Bottom, static_cast<float>(y) / fh);
        }
    return box;
}

void AddManualRoadLabel(const std::string &text, float lon, float lat) {
    if (!DragLabelFont || !GetDeviceContext())
        return;
    TZRK4ManualRoadLabel &label = ManualRoadLabels.emplace_back();
    label.pt1 = label.pt2 = {lon, lat};
    const T2DFloatPointSingle size = DragLabelFont->GetApproximateTextDimensions(text);
    if (label.RTT.CreateAndEnter(&ScreenViewport, gpu::Format::R8G8B8A8_UNORM, false, false)) {
        const float y = (size.Y + 100) / 2;
        DragLabelFont->RenderText(text, 0, y, 1, true, taLeftJustify);
        DragLabelFont->RenderText(text, 0, y, 1, false, taLeftJustify);
        label.RTT.Exit();
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        // The font gives only approximate dimensions, so the true box is found in the drawn
        // pixels. With w = 101 and ink in columns 10 to 60, the box runs from 0.1 to 0.6 and
        // LDim.x is 50.5.
        if (ReadTexturePixels(label.RTT.Texture, rgba, w, h)) {
            label.LCoords = TextBoxInPixels(rgba, w, h);
            label.LDim = {static_cast<float>(w) * (label.LCoords.Right - label.LCoords.Left),
                          static_cast<float>(h) * (label.LCoords.Bottom - label.LCoords.Top)};
        }
    }
    label.State = 1;
    ManualRoadLabelCount = static_cast<int32_t>(ManualRoadLabels.size());
}

void FreeManualRoadLabels() {
    for (TZRK4ManualRoadLabel &label : ManualRoadLabels)
        label.RTT.Free();
    ManualRoadLabels.clear();
    RoadLabelVB.Uninitialize();
    ManualRoadLabelCount = 0;
}

void DrawManualRoadLabels() {
    // The map window only asks; the render targets go here, on the thread that owns them.
    if (ManualRoadLabelsClearRequested.exchange(false))
        FreeManualRoadLabels();
    const bool interact = MapInteractionMode == mimInteract;
    std::string hovered;
    bool lookedUp = false;
    // State 2 is a click waiting to be handled; going back to 1 makes it count once.
    if (RoadLabelToolState == 2) {
        if (DragLabelFont)
            ApplyTextAppearance(&DragLabelFontAppearance, DragLabelFont);
        RoadLabelToolState = 1;
        // Placing comes before starting, so one click cannot do both, and it works even when the
        // interact mode has been left.
        if (!ManualRoadLabels.empty() && ManualRoadLabels.back().State == 1) {
            ManualRoadLabels.back().State = 2;
        } else if (interact && Configuration.roadLabelMode != 0) {
            hovered = RoadNameAtCursor();
            lookedUp = true;
            if (!hovered.empty()) {
                SetMapCursor(mcHand);
                AddManualRoadLabel(hovered, CursorLonLat.x, CursorLonLat.y);
            }
        }
    }
    bool dragging = false;
    for (TZRK4ManualRoadLabel &label : ManualRoadLabels)
        if (label.State != 0 && !DrawRoadLabel(label, dragging))
            break;
    // A label started above is already being dragged in this same frame, which suppresses the
    // hint.
    if (dragging || RoadLabelToolState == 0 || !interact)
        return;
    if (!lookedUp)
        hovered = RoadNameAtCursor();
    if (hovered.empty())
        return;
    SetMapCursor(mcHand);
    // Mode 1 shows only the hand cursor. Mode 0 still shows the name, though a click there starts
    // no label.
    if (Configuration.roadLabelMode != 1 && ProbeFont)
        DrawLabelText(hovered, ProbeFont, taCenter, static_cast<float>(CursorScreenPos.X.load()),
                      static_cast<float>(CursorScreenPos.Y.load()), 1);
}

} // namespace render
