// The measuring tools' lines as vector objects: the range/azimuth and storm-motion line and the
// distance segments with a one-level style made from the tool's look, the zoom box with the
// "ZoomBoxSettings" styles. Rendering thread only.
#pragma once

#include "gis/vectors/vector_style.h"
#include "render/render_tools.h"

#include <vector>

namespace gis {

// One level valid at every scale: the interior line over the border, both dashed for effect 3.
TVectorLineStyle ToolPathLineStyle(const render::TToolLineStyle &style);
void DrawToolPath(const std::vector<glm::vec2> &points, const render::TToolLineStyle &style);
void DrawZoomBoxPath(const std::vector<glm::vec2> &points);
// The tools' objects go (device release): their buffers belong to the device being released.
void FreeToolPaths();
// Either path holds buffers of the device.
bool ToolPathsHoldBuffers();
// Fills render::ToolHooks' path routines and their release.
void InstallToolPathHooks();

} // namespace gis
