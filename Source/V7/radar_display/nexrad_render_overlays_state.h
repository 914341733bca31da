// State the Level III overlay drawing shares between its storm-cell and icon parts (rendering
// thread only).
#pragma once

#include "radar_display/nexrad_render_overlays.h"

#include "core/palettes.h"

#include <glm/vec3.hpp>

#include <string>

namespace radar_display::overlays {

// One call of DrawNEXRADLevel3Overlays.
struct TCallState {
    uint8_t mode = 0;
    const TNEXRADLevel3NonRadialMessage *current = nullptr;
    const TNEXRADLevel3NonRadialMessage *previous = nullptr;
    int loopIndex = 0;
    bool selectedAdded = false; // this call added a selected storm's lines
    const TMapColorPalette *cellPalette = nullptr;
};
extern TCallState Call;

// Whether a hover text of each kind was added in this frame.
struct THoverFlags {
    bool cell = false, hail = false, meso = false, tvs = false;
};
extern THoverFlags HoverFlags;

extern TDirect3DManagedTexture CellPointTexture;

// Screen pixels and depth of a point.
glm::vec3 ScreenPointOf(glm::vec2 lonLat);
// A hover text of one kind begins: in the interact mode, when no text of that kind was added in this
// frame and the cursor lies in the rectangle around the icon's point (centred, or placed from the
// point when anchored). The kind's flag is then set and the separator added after another object's
// block. False: nothing is to be added.
bool BeginHoverText(bool &kindFlag, const TFloatRect &rect, glm::vec2 screen, bool anchored);
// "Storm Cell (click for less)" for a selected cell, else "(click for more)", and a line end.
void AddStormCellClickHint(int index);
// The cursor marks a storm index as hovered: none becomes hovered, selected becomes both.
void MarkStormCellHovered(int index);
// The map shows the present (live timeline).
bool LiveTimeline();
bool TrackingMode();
TDateTime MapTimeOfFrame();
// The text of the ETA under the cursor for this frame.
void SetFrameStormETAText(std::string text);
// A line style of one level, valid at every scale: the interior line over a border, which is left
// off for a border width of 0.
TVectorLineStyle OutlineStyle(const char *name, TVector4 colour, float width, TVector4 borderColour, float borderWidth);

} // namespace radar_display::overlays
