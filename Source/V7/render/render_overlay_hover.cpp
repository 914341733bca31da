// Where the overlay pass puts hover texts and information boxes. A hover text sits beside the
// cursor and never leaves the draw target: near the right or bottom edge it goes to the cursor's
// other side. An information box keeps the place the user gave it, but inside the target and clear
// of the time-stamp stack (the status lines), which would otherwise be drawn through it.
#include "render/render_overlay.h"

#include "render/render.h"
#include "render/render_font.h"

#include <algorithm>

namespace render {

namespace {

constexpr float kCursorGap = 15; // between the cursor and a hover text
constexpr float kEdgeMargin = 4; // kept free along the target's edges
constexpr float kStackGap = 6;   // between the time-stamp stack and a box moved below it

const TDirect3DFontTextAppearance *AppearanceOf(const TDirect3DFont *font) {
    if (font == BoxFont)
        return &BoxFontAppearance;
    if (font == ProbeFont)
        return &ProbeFontAppearance;
    return nullptr;
}

bool Overlap(const TFloatRect &a, const TFloatRect &b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

TFloatRect Moved(const TFloatRect &r, glm::vec2 d) {
    return {r.Left + d.x, r.Top + d.y, r.Right + d.x, r.Bottom + d.y};
}

// The draw point moved so that the rectangle lies inside the target; a rectangle larger than the
// target keeps its top-left corner inside.
glm::vec2 KeepInside(const TFloatRect &extent, glm::vec2 d, glm::vec2 size) {
    d.x = std::max(std::min(d.x, size.x - kEdgeMargin - extent.Right), kEdgeMargin - extent.Left);
    d.y = std::max(std::min(d.y, size.y - kEdgeMargin - extent.Bottom), kEdgeMargin - extent.Top);
    return d;
}

} // namespace

std::optional<TFloatRect> TextPixelRect(TDirect3DFont *font, const std::string &text, float x, float y) {
    const auto w = static_cast<float>(DrawTargetSize.Width), h = static_cast<float>(DrawTargetSize.Height);
    if (!font || w <= 0 || h <= 0)
        return std::nullopt;
    TDirect3DFontBuffer layout;
    font->LayoutText(layout, text, x, y, 1, false, taLeftJustify, w, h);
    if (layout.VBData.size() < 4)
        return std::nullopt;
    TFloatRect r{layout.VBData[0], layout.VBData[1], layout.VBData[0], layout.VBData[1]};
    for (size_t k = 0; k + 1 < layout.VBData.size(); k += 4) {
        r.Left = std::min(r.Left, layout.VBData[k]);
        r.Right = std::max(r.Right, layout.VBData[k]);
        r.Top = std::max(r.Top, layout.VBData[k + 1]); // device units: y upwards
        r.Bottom = std::min(r.Bottom, layout.VBData[k + 1]);
    }
    TFloatRect px{(r.Left + 1) / 2 * w, (1 - r.Top) / 2 * h, (r.Right + 1) / 2 * w, (1 - r.Bottom) / 2 * h};
    // The layout holds the padded box quad only when the font draws its box in this pass.
    const TDirect3DFontTextAppearance *a = AppearanceOf(font);
    if (a && a->DoBox && !layout.boxEffect)
        px = {px.Left - a->BoxPaddingX, px.Top - a->BoxPaddingY, px.Right + a->BoxPaddingX, px.Bottom + a->BoxPaddingY};
    return px;
}

std::string WrapToWidth(TDirect3DFont *font, const std::string &text, float width) {
    std::string wrapped, line;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        const std::string longer = line.empty() ? word : line + " " + word;
        const std::optional<TFloatRect> r = TextPixelRect(font, longer, 0, 0);
        if (!line.empty() && line != "  " && r && r->Right - r->Left > width) {
            wrapped += line + "\r\n";
            line = "  " + word;
        } else {
            line = longer;
        }
        start = end + 1;
    }
    return wrapped + line;
}

glm::vec2 PlaceHoverText(const TFloatRect &extent, glm::vec2 cursor, glm::vec2 size,
                         const std::vector<TFloatRect> &avoid) {
    glm::vec2 d{cursor.x + kCursorGap - extent.Left, cursor.y};
    if (d.x + extent.Right > size.x - kEdgeMargin)
        d.x = cursor.x - kCursorGap - extent.Right;
    if (d.y + extent.Bottom > size.y - kEdgeMargin)
        d.y = cursor.y - kCursorGap - extent.Bottom;
    for (const TFloatRect &a : avoid) {
        if (!Overlap(Moved(extent, d), a))
            continue;
        d.y = a.Bottom + 2 - extent.Top;
        if (d.y + extent.Bottom > size.y - kEdgeMargin)
            d.y = a.Top - 2 - extent.Bottom;
    }
    return KeepInside(extent, d, size);
}

glm::vec2 PlaceInfoBox(const TFloatRect &extent, glm::vec2 at, const std::optional<TFloatRect> &avoid, glm::vec2 size) {
    if (avoid && Overlap(Moved(extent, at), *avoid))
        at.y = avoid->Bottom + kStackGap - extent.Top;
    return KeepInside(extent, at, size);
}

} // namespace render
