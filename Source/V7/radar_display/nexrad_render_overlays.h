// The Level III overlays on the map (layer 19): storm cells with their forecast track cones, hail,
// mesocyclone (MESO) and tornado vortex signature (TVS) icons, and the four melting-layer contours,
// all from the overlay frames the radar engine decodes. One call draws one overlay kind for the map
// time; it also feeds the hover text under the cursor, the storm's arrival time ("Storm ETA") under
// the cursor in storm-cell tracking mode and the information box of the selected storm.
//
// Everything here runs on the rendering thread, except the snapshots of the storm tracks that the
// map window reads on its own thread and the hide mask that the storm cell list publishes.
#pragma once

#include "core/globals.h"
#include "gis/vectors/vector_engine.h"
#include "radar/nexrad_level3_overlays.h"
#include "radar_display/manual_tracking.h"
#include "render/render_dx11.h"
#include "render/render_sprite.h"

#include <glm/vec2.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

constexpr int NEXRADStormIndexCount = 260;
// The `time` of a slot that is fully shown.
constexpr uint32_t NEXRADFullyShown = 0xFFFFFFFFu;

// A hail or mesocyclone icon's place, values and fade from frame to frame.
struct TNEXRADIconSlot {
    bool drawn = false;    // drawn in this frame's loop
    uint32_t freetime = 0; // frame clock when the fade-out started; 0 none
    uint32_t time = 0;     // 0 not shown, NEXRADFullyShown, else a frame clock
    float longitude = 0, latitude = 0;
    // Hail: probability, severe probability, size; MESO: strength, rotation speed.
    std::array<uint8_t, 3> values{};
};
extern std::array<TNEXRADIconSlot, NEXRADStormIndexCount> NEXRADHailIconSlots;
extern std::array<TNEXRADIconSlot, NEXRADStormIndexCount> NEXRADMESOIconSlots;

// One storm cell's track.
struct TNEXRADLevel3StormTrackObject {
    TVectorObject VecObj;                     // the cone's outline
    TVectorLineStyle Style;                   // the outline's style, made at each build
    TDateTime timestamp = 0;                  // frame time the cell was last drawn with a track from (UTC)
    TDirect3DManagedVertexBuffer TrackFillVB; // the cone's four fill vertices
    bool passed = false;                      // drawn with a track in this frame
    bool extrapolate = false;                 // drawn straight from a frame, not between two
    uint32_t freetime = 0;                    // frame clock when the fade-out started; 0 none
    uint32_t time = 0;                        // fade-in start; 0 not started; NEXRADFullyShown
    glm::vec2 cPt{0.0f};                      // position in the frame (longitude, latitude)
    glm::vec2 cLivePt{0.0f};                  // moved on to the map time in live mode; (0, 0) not moved
    float heading = 0;                        // degrees the cell comes from; 65535 for a new cell
    float speed = 0;                          // knots; 65535 for a new cell
    float maxRef = 0;                         // dBZ
    TPath pathPoly;                           // the cone, degrees x 1,000,000
    // A tracked cell's interval marks: lines across the cone, its time points, their stems.
    TVectorObject IntervalObj;
    TNEXRADStormTrackTimePoints timePoints;
    std::vector<glm::vec3> screenPoints;
    TDirect3DManagedVertexBuffer stemVB;
};
extern std::array<TNEXRADLevel3StormTrackObject, NEXRADStormIndexCount> StormTrackObjects;
// Statute miles from the manual track's start to its end: the length of the manual track's cone.
extern std::atomic<float> ManualStormTrackDistance;

// What the map window reads of a track on its own thread, published whole after each drawing.
struct TStormTrackSnapshot {
    TPath pathPoly;
    glm::vec2 cPt{0.0f}, cLivePt{0.0f};
    float speed = 0;
};
TStormTrackSnapshot StormTrackSnapshotOf(int index);

// 1 = leave the storm cell out of the overlays (published by the storm cell list's filters).
extern std::array<std::atomic<uint8_t>, NEXRADStormIndexCount> StormCellHideMask;

// Layer 19's routine for one overlay kind (the product slot): 2 melting layer, 0 storm cells,
// 4 hail, 5 MESO, 3 TVS; 1 draws nothing.
void DrawNEXRADLevel3Overlays(uint8_t mode);
void DrawNEXRADStormCell(uint16_t index, bool fromFrame, glm::vec2 position, TDateTime frameTime, float heading,
                         float speed, float maxRef, bool skipPoint, TDirect3DSprite *batch);
// Builds and draws one cone; speed in knots and heading the direction the cell comes from.
void BuildStormTrackCone(bool manual, TNEXRADLevel3StormTrackObject &track, glm::vec2 start, bool rebuild, float alpha,
                         uint32_t colour, float maxRef, float speed, float heading);
void FadeOutNEXRADStormCells();
void DrawNEXRADHailIcon(uint16_t index, glm::vec2 position, uint8_t probability, uint8_t size,
                        uint8_t severeProbability);
void DrawNEXRADMESOIcon(const TNEXRADLevel3MesocycloneEntry *entry, uint16_t index, glm::vec2 position,
                        uint8_t rotationSpeed, uint8_t strength);
void DrawNEXRADTVSIcon(const TNEXRADLevel3TVSEntry &entry, glm::vec2 position, uint16_t lowLevelDeltaVelocity);
void DrawNEXRADMeltingLayerContour(uint8_t code, const TNEXRADLevel3MeltingLayerEntry &points, bool useCache);
void FadeOutNEXRADHailIcons();
void FadeOutNEXRADMESOIcons();
// Index -1: the loop's current index.
void AddSelectedStormInfo(int16_t index);
void InitSelectedStormInfoText();

namespace radar_display {

// The line between two objects' blocks of a hover text.
extern const char *const HoverSeparator;

// The frames a call draws: the current one and the one before it (-1: none).
struct TOverlayFrameChoice {
    int current = NEXRADLevel3NonRadialFrameCount - 1;
    int previous = -1;
    bool newestOutOfOrder = false; // frame 129 is older than frame 128: its path is to be cleared
};
TOverlayFrameChoice ChooseNEXRADLevel3OverlayFrames(const std::array<TDateTime, NEXRADLevel3NonRadialFrameCount> &times,
                                                    TDateTime mapTime, bool live, bool interpolate);
// A hail, MESO, TVS or melting-layer call shows nothing new for the map time.
bool NEXRADLevel3OverlayStale(TDateTime mapTime, TDateTime currentTime, TDateTime previousTime, bool hasPrevious);

// The sheet cells of the icons.
int HailIconColumn(uint8_t probability, uint8_t severeProbability);
int HailIconRow(uint8_t size);
int MESOIconColumn(uint8_t strength);
uint8_t TVSIconClass(uint16_t lowLevelDeltaVelocity);
// The MESO icon's turn, ms; never below 100 (fast rotation would otherwise reach 0 and wrap).
uint16_t MESORotationPeriod(uint8_t rotationSpeed);

// The hover texts' blocks (without the separator and the click hint).
std::string HailRolloverBlock(uint8_t probability, uint8_t severeProbability, uint8_t size);
std::string MESORolloverBlock(const TNEXRADLevel3MesocycloneEntry &entry);
std::string TVSRolloverBlock(const TNEXRADLevel3TVSEntry &entry);
std::string StormCellRolloverBlock(float heading, float speed, float maxRef);

// The outline of a cone: interior width, and the border's when it has one.
struct TConeOutline {
    float width = 0;
    bool border = false;
    float borderWidth = 0;
};
TConeOutline StormTrackConeOutline(float alpha, float maxRef);
// A storm cell's cone length for the extrapolation minutes at a speed in knots, km.
float StormTrackConeLengthKm(float minutes, float speedKnots);
// The four cone corners P0..P3 (longitude, latitude) from the start.
std::array<glm::vec2, 4> StormTrackConeCorners(glm::vec2 start, float lengthKm, float heading);
// The interval points of a track along its motion (heading: the direction it comes from): one
// every `interval` minutes up to `minutes`, each with its local time after `startLocal`.
TNEXRADStormTrackTimePoints StormTrackIntervalPoints(glm::vec2 start, float heading, float speedKnots, int32_t minutes,
                                                     int32_t interval, TDateTime startLocal);
// A zig-zag through the cone's cross lines at every interval before its far end (P0..P3 as from
// StormTrackConeCorners): each cross line runs from side to side; the pieces between them lie on
// the cone's sides.
std::vector<glm::vec2> StormTrackConeIntervalLines(const std::array<glm::vec2, 4> &corners, int32_t minutes,
                                                   int32_t interval);
// The cell moved on from its frame time to the map time along its motion.
glm::vec2 ExtrapolateStormCell(glm::vec2 position, TDateTime frameTime, TDateTime mapTime, float heading,
                               float speedKnots);
// "Storm ETA" and the time left to the arrival (the clock line left out when `clock` is empty).
std::string StormETATextOf(TDateTime arrival, TDateTime mapTime, const std::string &clock);

// The texts of the frame being drawn (empty when layer 19 drew none in it).
std::string FrameStormETAText();
std::string FrameSelectedStormInfoText();

// Layer 19, the overlay pass's storm texts and the radar engine's and frame's overlay hooks.
void InstallNEXRADLevel3Overlays();
// Frees the icon textures, the melting-layer lines and the track objects' buffers (the device's end).
void FinalizeNEXRADLevel3Overlays();
// Forgets the slots, the track objects and the frame texts (tests).
void ResetNEXRADLevel3Overlays();

} // namespace radar_display
