/*
 * Decides which highway signs may appear on the map and draws them. PassCollisionDetection thins
 * out overlapping signs while the labels are being chosen, and SetText stores a sign's characters
 * in a fixed array. Draw then runs over the three label arrays each frame, filters by density,
 * projects each sign and advances its fade through StepSignFade. Label and time arrays are paired
 * by index, so they must be filled and reordered together. The small functions in namespace gis
 * hold the arithmetic and touch no drawing state.
 */
#include "gis/roads/road_signs.h"

#include <algorithm>
#include <cmath>

// Text longer than the array is cut, and then no zero follows it, so readers must go by
// TextLength. Clearing first keeps characters of a longer earlier text from remaining.
void TVectorRoadShapefileHighwaySignLabel::SetText(const std::string &text) {
    TextChars.fill(0);
    TextLength = static_cast<uint8_t>(std::min<size_t>(text.size(), TextChars.size()));
    std::copy_n(text.begin(), TextLength, TextChars.begin());
}

TVectorRoadShapefileHighwaySignLabelArray *TVectorRoadShapefileHighwaySignLabels::GetLabelArray(uint8_t SType) {
    return SType == 0 ? &RS1 : SType == 1 ? &RS2 : &RS3;
}

TVectorRoadShapefileHighwaySignLabelTimeArray *TVectorRoadShapefileHighwaySignLabels::GetLabelTimeArray(uint8_t SType) {
    return SType == 0 ? &RS1T : SType == 1 ? &RS2T : &RS3T;
}

// Signs are accepted first come, first served: an accepted rectangle joins BRects and blocks later
// ones, a rejected one leaves no trace. The sizes scale with the view width. For a width of 500, s
// is 1, and a sign of RType 0 gets half extents of 33.75 by 30, or 37.5 by 30 when Wide.
bool TVectorRoadShapefileHighwaySignLabels::PassCollisionDetection(float X, float Y, const TFloatRect &FRect, bool Wide,
                                                                   uint8_t RType) {
    const float s = (FRect.Right - FRect.Left) * 1.4f / 700.0f;
    float h = 80.0f * s / 1.7f;
    float w = (Wide ? 100.0f : 90.0f) * s / 1.7f;
    const float k = RType == 0 ? 0.75f * 0.85f : 0.5f * 0.95f;
    h *= k, w *= k;
    const TFloatRect r{X - w, Y - h, X + w, Y + h};
    // The first sign is accepted before the margin test below is reached.
    if (BRects.empty()) {
        BRects.push_back(r);
        return true;
    }
    // FRect has its northern edge in Top.
    const float north = std::max(FRect.Top, FRect.Bottom), south = std::min(FRect.Top, FRect.Bottom);
    if (!(X > FRect.Left + 100 * s && X < FRect.Right - 100 * s && Y < north - 80 * s && Y > south + 80 * s))
        return false;
    // Needs Top <= Bottom, so the stored rectangles hold the smaller Y in Top, the reverse of
    // FRect.
    auto inside = [](const TFloatRect &b, float x, float y) {
        return x >= b.Left && x <= b.Right && y >= b.Top && y <= b.Bottom;
    };
    for (const TFloatRect &b : BRects)
        if (inside(b, X, Y) || inside(b, r.Left, r.Top) || inside(b, r.Right, r.Top) || inside(b, r.Left, r.Bottom) ||
            inside(b, r.Right, r.Bottom))
            return false;
    BRects.push_back(r);
    return true;
}

namespace gis {

// A label keeps its flag, so raising the density only adds signs and never swaps them. A flag of
// 150 is hidden at density 0 and shown from 1 on.
bool SignDensityAdmits(int32_t density, uint8_t densityFlag) {
    if (density <= 0)
        return densityFlag < 90;
    if (density == 1)
        return densityFlag < 200;
    return true;
}

// Each kind has two neighbouring cells, the second for texts of three or more characters: kind 1
// with "101" gives 3. Kinds above 2 share the cells of kind 2, which keeps the result within 0 to
// 5.
int32_t RoadSignCell(uint8_t kind, const std::string &text) {
    return 2 * std::min<int32_t>(kind, 2) + (text.size() > 2 ? 1 : 0);
}

// Returns the fade from 0 to 1 and must be called for each frame the sign is drawn, since a gap of
// more than 300 ticks restarts it. First drawn at tick 10000, a sign gets 0, then 0.5 at 10185.
// From 371 ticks on, VisibleTime becomes 0, which marks the fade as finished. Unsigned subtraction
// keeps the differences right when the tick counter wraps.
float StepSignFade(TVectorRoadShapefileHighwaySignLabelTime &t, uint32_t now, bool flashEffect) {
    if (t.LastRender == 0 || now - t.LastRender > 300)
        t.VisibleTime = now;
    const uint32_t e = now - t.VisibleTime;
    float f = 1;
    if (e >= 371)
        t.VisibleTime = 0;
    else if (t.VisibleTime != 0 && flashEffect)
        f = static_cast<float>(e) / 370.0f;
    t.LastRender = now;
    return f;
}

// The glow brightens and fades while it grows. At f = 0.625, g is 0.5, giving full alpha and scale
// 1.25. A finished fade (f = 1) gives no glow.
void SignFlash(float f, float &alphaFactor, float &scale) {
    alphaFactor = 0, scale = 0;
    if (!(f > 0.25f && f < 1))
        return;
    const float g = (f - 0.25f) / 0.75f;
    const float k = std::fabs(g / 0.5f - 1);
    alphaFactor = 1 - k;
    scale = 2.5f * g;
}

} // namespace gis

// ---------------------------------------------------------------------------------------------
// Drawing

#include "core/settings.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_map_icons.h"

TDirect3DManagedTexture RoadSignSheet;
std::array<gpu::Rect, 6> RoadSignCells{};

// Called for each sign, so it returns at once when the sheet is ready. The cells are 128 by 80 and
// stacked in one column: cell 3 covers rows 240 to 320, matching RoadSignCell.
void LoadRoadSignSheet() {
    if (RoadSignSheet.Ready())
        return;
    RoadSignSheet.LoadFromFile(dx11::ResolveShaderPath("Art/RoadSignSheet.png"), false, -3);
    for (size_t k = 0; k < RoadSignCells.size(); ++k)
        RoadSignCells[k] = gpu::Rect{0, static_cast<int32_t>(80 * k), 128, static_cast<int32_t>(80 * k + 80)};
}

void TVectorRoadShapefileHighwaySignLabels::Draw() {
    if (!Visible)
        return;
    RSB.Free();
    GlowS.Free();
    ClearManagedTexts();
    const auto &c = Configuration;
    const bool flash = c.geoInterstateLabelsEffect.load();
    const float alphas[3] = {c.geoInterstateLabelsAlpha.load(), c.geoUSRouteLabelsAlpha.load(),
                             c.geoStateRouteLabelsAlpha.load()};
    const int32_t densities[3] = {c.geoInterstateLabelsDensity.load(), c.geoUSRouteLabelsDensity.load(),
                                  c.geoStateRouteLabelsDensity.load()};
    const uint32_t now = FrameTick.load();
    const auto white = [](float a) {
        return (static_cast<uint32_t>(std::clamp(std::lround(a), 0l, 255l)) << 24) | 0xFFFFFFu;
    };
    // State routes first, interstates last and on top.
    for (int kind = 2; kind >= 0; --kind) {
        auto &labels = *GetLabelArray(static_cast<uint8_t>(kind));
        auto &times = *GetLabelTimeArray(static_cast<uint8_t>(kind));
        const float a = alphas[kind];
        for (size_t i = 0; i < labels.size() && i < times.size(); ++i) {
            const auto &l = labels[i];
            if (!gis::SignDensityAdmits(densities[kind], l.DensityFlag))
                continue;
            const std::string text = l.Text();
            const int32_t cell = gis::RoadSignCell(static_cast<uint8_t>(kind), text);
            LoadRoadSignSheet();
            glm::vec3 g, sp;
            LatLonToGlobe(g, l.X, l.Y);
            ProjectToScreen(MapCamera, sp, g);
            // Signs outside the target plus a small border are skipped before StepSignFade, so one
            // that returns after a longer absence fades in again.
            if (sp.x <= -40 || sp.y <= -30 || sp.x >= DrawTargetSize.Width + 40 || sp.y >= DrawTargetSize.Height + 30)
                continue;
            const float f = gis::StepSignFade(times[i], now, flash);
            float glow = 0, glowScale = 0;
            if (flash)
                gis::SignFlash(f, glow, glowScale);
            if (glow > 0)
                GlowS.BatchSprite(&TextBackgroundTexture, nullptr, sp.x, sp.y, white(235 * a * glow), nullptr,
                                  glowScale);
            // The sign reaches full size and opacity at 70 percent of the fade, while the glow is
            // still running. Without the effect f is 1 and so is s.
            const float s = std::min(f / 0.7f, 1.0f);
            QueueManagedText(RoadSignFont, text, false, sp.x - 2, sp.y + (kind == 0 ? 7 : 6), kind == 0 ? s : 0.95f * s,
                             taCenter);
            RSB.BatchSprite(&RoadSignSheet, &RoadSignCells[static_cast<size_t>(cell)], sp.x, sp.y, white(255 * a * s),
                            nullptr, kind == 0 ? 0.6f * s : 0.5f * s);
        }
    }
    // The glow is drawn first, beneath shields and texts. It uses additive blending, and the alpha
    // state must be restored before the shields are drawn.
    if (flash && GlowS.SpriteCount > 0) {
        auto ctx = GetDeviceContext();
        const float zero[4] = {0, 0, 0, 0};
        if (ctx)
            ctx->OMSetBlendState(BlendStateAdditive, zero, 0xFFFFFFFFu);
        RenderSpriteBatch(GlowS, &TextBackgroundTexture, true, true);
        if (ctx)
            ctx->OMSetBlendState(BlendStateAlpha, zero, 0xFFFFFFFFu);
    }
    if (RSB.SpriteCount > 0)
        RenderSpriteBatch(RSB, &RoadSignSheet, true, true);
    FlushManagedTexts();
}
