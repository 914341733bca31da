// Manual road labels: in the interact mode with road-label placement on, a click on a road starts
// a label with the road's name, which follows the cursor until the next click places it. Each
// label's text is drawn once into a render target of its own; the label is a quad from its anchor
// to its end point carrying that texture, in screen space or fixed on the globe. Rendering thread
// only; the map window asks for them all to go through ManualRoadLabelsClearRequested.
#pragma once

#include "core/globals.h"
#include "render/render_dx11.h"

#include <array>
#include <string>
#include <vector>

struct TZRK4ManualRoadLabel {
    TDirect3DManagedRenderToTexture RTT;
    TFloatRect LCoords;                // the text's box in the texture, 0..1
    glm::vec2 pt1{0.0f}, pt2{0.0f};    // anchor and end (longitude, latitude)
    glm::vec2 LDim{0.0f};              // text width and height in pixels
    std::array<glm::vec3, 4> vWorld{}; // globe corners when fixed on the globe
    bool vWorldInit = false;
    uint8_t State = 0; // 0 being created, 1 being dragged, 2 placed
};
extern std::vector<TZRK4ManualRoadLabel> ManualRoadLabels;

namespace render {

struct TRoadLabelVertex {
    float x = 0, y = 0, z = 0, u = 0, v = 0;
};
// The label quad from anchor A to end E (screen pixels, y down) for a text of dim pixels whose box
// in its texture is coords, as a triangle strip: the two corners at A, then the two at E. Shorter
// than the text, the quad shrinks; longer, it keeps the text's size (stretching the texture's end
// coordinate) unless it is fixed on the globe. Drawn from right to left it turns the texture round
// so the text reads left to right.
std::array<TRoadLabelVertex, 4> RoadLabelQuad(glm::vec2 A, glm::vec2 E, glm::vec2 dim, const TFloatRect &coords,
                                              bool world);
// The box (0..1 of width - 1 and height - 1) of the texels with any non-zero channel; Left = Top =
// 1 and Right = Bottom = 0 when there is none.
TFloatRect TextBoxInPixels(const std::vector<uint8_t> &rgba, uint32_t width, uint32_t height);

void AddManualRoadLabel(const std::string &text, float lon, float lat);
void DrawManualRoadLabels();
void FreeManualRoadLabels();

} // namespace render
