// The measuring aids the overlay pass draws: the range/azimuth and storm-motion tool from the
// selected radar site to the cursor, the distance tool along the points the user clicked, and the
// zoom box. The radar site, its tilt and beam height and the vector-object drawing belong to other
// libraries and are reached through render::ToolHooks.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct TCustomVertex;

namespace render {

// A one-level line style of a tool's vector object.
struct TToolLineStyle {
    std::array<float, 4> color{1, 1, 1, 1}; // red, green, blue, alpha
    std::array<float, 4> borderColor{0, 0, 0, 1};
    float width = 1, borderWidth = 1;
    int32_t effect = 0; // 3: dashed
    float dashSize = 0;
};

struct TToolHooks {
    // The selected radar site (longitude, latitude); False: none.
    bool (*SelectedRadarSite)(float &lon, float &lat) = nullptr;
    // The elevation angle of the current tilt (degrees); empty: 0.5.
    float (*CurrentTiltAngle)() = nullptr;
    // Beam height in km at an elevation angle and range (km); empty: 0.
    float (*ComputeBeamHeight)(float angle, float rangeKm) = nullptr;
    // Draws a path of (longitude, latitude) points as a vector object with the style.
    void (*DrawToolPath)(const std::vector<glm::vec2> &points, const TToolLineStyle &style) = nullptr;
    // Draws the closed zoom box with the "ZoomBoxSettings" vector settings and the "ZoomBox" styles.
    void (*DrawZoomBoxPath)(const std::vector<glm::vec2> &points) = nullptr;
    // Frees the vector objects of the two paths (device release; the next draw makes them anew).
    void (*FreeToolPaths)() = nullptr;
    // The name of the road at a point (the GIS roads); empty: none.
    std::string (*RoadNameAtPoint)(float lon, float lat) = nullptr;
};
extern TToolHooks ToolHooks;

// The storm-motion tool's last result: direction (degrees) and speed (knots).
struct TStormMotion {
    std::atomic<float> Direction{0}, Speed{0};
};
extern TStormMotion StormMotionResult;

// The line colour's green and blue parts by storm speed (knots).
glm::vec2 StormMotionGreenBlue(float knots);
std::string RangeAzimuthText(float nmi, float bearing, float tiltAngle, float beamHeightKm);
std::string StormMotionText(float knots, float bearing);
// The distance tool's label (miles), imperial or metric.
std::string DistanceLabelText(double miles, bool imperial, bool total);
// The zoom box: the rectangle of longitudes and latitudes between the press and the corner, the
// corner's longitude taken the short way round the globe (it may then pass 180).
struct TZoomBox {
    float west = 0, south = 0, east = 0, north = 0;
};
// False when the box has no size or either point is off the globe (CursorLonLat's (-1, -1, -1)).
bool ZoomBoxOf(const glm::vec3 &anchor, const glm::vec3 &corner, TZoomBox &box);
// The closed outline from the anchor round the box, with points along each edge at most a degree
// apart, so that the lines follow the globe; the last point is the first.
std::vector<glm::vec2> ZoomBoxOutline(const glm::vec3 &anchor, const glm::vec3 &corner);

// The crosshair's 18 vertices (16 bytes each) at the cursor, and its pulse (65..255).
std::vector<TCustomVertex> ProbeCrosshairVertices(float cx, float cy, float width, float height, uint32_t tick);
// The pixel matrix of screen-space draws: x right, y down, 0..width and 0..height.
glm::mat4 ScreenPixelMatrix(float width, float height);

void DrawProbeMarkers();
void DrawProbeCrosshair();
void DrawRangeAzimuthTool();
void DrawDistanceTool();
void DrawZoomBox();

// Fills the overlay pass's tool steps.
void InstallToolHooks();

} // namespace render
