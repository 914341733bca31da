// Map labels cut from a label sheet: the record a product builder makes for each label, the
// hand-over of a built list to the rendering thread, and the drawing of a list as screen sprites
// tinted with each label's colour and faded towards the globe's limb. Shared by the SPC outlook and
// discussion labels and the WPC outlook labels.
#pragma once

#include "render/render_dx11.h"
#include "render/render_sprite.h"

#include <glm/vec4.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One map label cut from a label sheet.
struct TNWSProductTextLabel {
    float cvX = 0, cvY = 0; // longitude, latitude
    uint32_t cvColor = 0;   // 0xAARRGGBB, the tint of the white sheet cell
    uint8_t cvTopPx = 0;    // top pixel row of the cell in the sheet
};
using TNWSProductTextLabels = std::vector<TNWSProductTextLabel>;

// The builder's labels and the ready flag through which the renderer takes a copy.
struct TNWSProductLabelHandOver {
    std::mutex Lock; // guards Parsed
    TNWSProductTextLabels Parsed;
    std::atomic<bool> Ready{false};
    TNWSProductTextLabels Rendered; // rendering thread only

    // Builder: a new build begins (empties the list, clears the flag) / ends (sets the flag).
    void Begin();
    void Add(const TNWSProductTextLabel &label);
    void Publish();
    // Rendering thread: takes the built labels when a build has ended since the last take.
    void Take();
};

// The tint of a label: a style's primary colour (0..1 floats) as 0xAARRGGBB.
namespace nws {
uint32_t LabelColor(const glm::vec4 &color);
}

// A label or icon sheet of the program's Art folder, loaded on first use (rendering thread).
struct TProductLabelSheet {
    const char *file;
    TDirect3DManagedTexture texture;
    bool tried = false;

    bool Ready();
    void Free();
};

// The screen point of a map position and its limb fade as an alpha 0..255; false when fully faded.
bool ProductLabelScreenPoint(float lon, float lat, glm::vec3 &screen, uint8_t &alpha);
// Draws each label's sheet cell (cellWidth x cellHeight at row cvTopPx) at its projected point; a row
// the sheet has no whole cell for is left out rather than read beyond the sheet.
void DrawProductTextLabels(const TNWSProductTextLabels &labels, TProductLabelSheet &sheet, int32_t cellWidth,
                           int32_t cellHeight);
// Frees the sprite batch the labels are drawn with (rendering thread, at shutdown).
void FreeProductTextLabelBatch();
