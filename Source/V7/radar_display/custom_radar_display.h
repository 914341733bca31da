// The custom radar layer: its render control, the draw routine the radar layer calls after the
// NEXRAD data, and the loop clock's three questions about its frames.
#pragma once

#include "radar_display/nexrad_render.h"

#include <cstdint>
#include <vector>

extern TNEXRADRenderControl CustomRadarRenderControl;

// Draws the newest custom radar volume with sweeps (and the one before it) at the selected custom
// site (rendering thread); nothing with fewer than two volumes.
void DrawCustomRadarData();
// Frames ready to draw, the start of the oldest (-1 when none) and the shortest start-to-start gap
// (5 minutes before the first custom radar frame, the 2717-01-01 sentinel with fewer than two).
uint16_t GetCustomRadarFrameCount();
TDateTime GetCustomRadarOldestFrameTime();
TDateTime GetCustomRadarShortestFrameInterval();

// The tilts of the drawn pair (the newest volume with sweeps and the entry before it), ascending;
// read on the UI thread from the volume list rather than from the control the renderer fills.
std::vector<float> CustomRadarCurrentTilts();

// Fills the loop clock's and the site markers' custom radar hooks and the engine's render requests.
void InstallCustomRadarDisplay();
