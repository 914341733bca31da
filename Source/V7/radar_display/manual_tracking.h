// Manual storm tracking: the user marks a storm with one point (a cell track) or a dragged line (a
// storm line track) and gives it a motion; the program draws the forecast swath (a cone, or the
// line swept along the motion as a banded extrusion), the speed and heading, interval time points
// on pulsing stems, the arrival time under the cursor and the list of cities inside the swath with
// their arrival times. The same unit holds the stems of the storm track paths (also the leader
// lines of the warning captions and the information boxes) and the impacted-city search and list,
// which the selected storm cell of the tracking mode uses too.
//
// Threads: the map window and the dialog write on the UI thread, the renderer draws. The points
// change only under their lock (render::ManualTrackPoints); the motion (start, distance, heading,
// time origin, finish tick, warning index) is one record copied whole; the city lists are replaced
// whole, never edited where the other thread reads them.
#pragma once

#include "core/globals.h"
#include "core/shared_value.h"
#include "render/render_dx11.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <polyclipping/clipper.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TCityLabel;

// One time point of a storm track: position and the local clock time the storm is due there. In the
// projected use of DrawStormTrackPath the first two fields hold a screen position (pixels).
struct TNEXRADStormTrackTimePoint {
    float longitude = 0, latitude = 0;
    TDateTime time = 0;
};
using TNEXRADStormTrackTimePoints = std::vector<TNEXRADStormTrackTimePoint>;

// One city inside a swath and the storm's arrival there (UTC).
struct TStormTrackCityImpact {
    std::string textLine;
    TDateTime hitTime = 0;
};
using TStormTrackCityImpactArray = std::vector<TStormTrackCityImpact>;
// A list the renderer draws while the UI thread may replace it: always swapped whole.
using TSharedCityImpacts = core::TLockedValue<std::shared_ptr<const TStormTrackCityImpactArray>>;
extern TSharedCityImpacts ManualStormTrackImpacts;
extern TSharedCityImpacts CellTrackImpacts;

// The motion of the manual track, written by the map window, the dialog and the renderer and read
// as one copy.
struct TManualStormTrackMotion {
    glm::vec2 start{0.0f};     // longitude, latitude
    float distance = 0;        // statute miles from start to end
    float heading = 0;         // degrees from north, -180..180
    TDateTime timeOrigin = 0;  // UTC the track starts from; 0 not set
    uint32_t finishedTick = 0; // frame clock when finished
    int32_t warningIndex = -1; // the warning tracking object it was made from; -1 drawn by hand
};
extern core::TLockedValue<TManualStormTrackMotion> ManualStormTrackMotion;
// The local offset from UTC (whole hours) taken when the program started.
extern int32_t StartupUTCOffsetHours;

// ---- the stems of a storm track path (rendering thread)
// points: geographic points, or in the projected use one screen point; screenPoints: in (projected:
// the anchor's longitude and latitude) and out (the far end of every stem, pixels).
void DrawStormTrackPath(TDirect3DManagedVertexBuffer *buffer, const TNEXRADStormTrackTimePoints *points,
                        std::vector<glm::vec3> *screenPoints, uint32_t startTick, float height, float maxLength,
                        bool projected, float halfWidth);
void DrawStormTrackTimeLabels(const TNEXRADStormTrackTimePoints *points, const std::vector<glm::vec3> *screenPoints,
                              bool threeD, uint32_t startTick);

// ---- the manual track
// The overlay pass passes zeros (start: the track's middle point, end: the cursor); the warning
// hand-over a start and an end.
void DrawManualStormTrack(float startLatitude, float startLongitude, float endLatitude, float endLongitude);
void DrawManualStormTrackExtrusion(float alpha);
void ClearManualStormTrack();
// A storm cell was selected: the manual track's time points go (at the renderer's next use).
void ClearManualStormTrackTimePoints();
void DrawStormTrackPoints(uint32_t colour);
glm::vec2 NearestPointOnManualStormTrack(glm::vec2 point);
// The frame's pending warning hand-over: draws with the warning's start and end and finishes.
void PlaceManualStormTrack();
// The map window's 2 -> 3: the time origin and the finish tick.
void FinishManualStormTrack();
// The dialog's "Draw Manual Storm Track": state 1 with no points and no time origin.
void ArmManualStormTrack();
// The warning hand-over of the map window: origin, points and end point, then state 2 and the
// renderer's pending flag.
void StartManualTrackFromWarning(TDateTime trackingTime, const std::vector<glm::vec2> &points, glm::vec2 trackingPt,
                                 float speedKnots, float directionFrom, int32_t warningIndex);

// ---- impacted cities
// Cities of the table inside or on the polygon (degrees x 10^6), the most populous maxCount kept,
// in arrival order. snapLine non-empty: each city is measured from its nearest point on that line,
// else from start. A startTime of 0 is now. impacts is replaced only when a city lies inside.
void ComputeImpactedCities(glm::vec2 start, TSharedCityImpacts &impacts, const ClipperLib::Path &polygon,
                           float distance, int32_t maxCount, bool snapToTrack, TDateTime startTime);
void DrawImpactedCityList(const TStormTrackCityImpactArray &impacts, uint32_t startTick);

namespace radar_display {

// The pieces, apart for their rules.
// Compass bearing of the flat vector end - start (0 north, 90 east), -180..180.
float ManualTrackHeading(glm::vec2 start, glm::vec2 end);
// How far a line's own direction (first to last point) deviates from square to the motion: 0
// perpendicular, 90 along it.
float ManualTrackLineDeviation(const std::vector<glm::vec2> &points, float heading);
// Caption alpha of a line track for the deviation (1 up to 35, 0 from 70).
float ManualTrackCaptionAlpha(float deviation);
// The nearest point of a polyline (flat longitude/latitude); the first on ties.
glm::vec2 NearestPointOnPolyline(const std::vector<glm::vec2> &line, glm::vec2 point);
// Which time labels are drawn: labels at screen points `at` (left edge, vertical middle) of the
// given sizes (pixels), in order; one that would touch a label already kept is left out.
std::vector<bool> SeparatedLabels(const std::vector<glm::vec2> &at, const std::vector<glm::vec2> &size);
// The city list's distance from the right edge (pixels): the configured one, or more when its
// widest line (pixels) would otherwise run past the edge.
float CityListRightDistance(float configured, float widestLine);
// The drawn line moved along the motion O (flat degrees over the whole extrapolation) to each
// interval before its end, as one zig-zag: each copy runs along the line, the pieces between
// copies along the swath's sides.
std::vector<glm::vec2> ManualTrackIntervalLines(const std::vector<glm::vec2> &line, glm::vec2 O, int32_t minutes,
                                                int32_t interval);

// The extrusion of a line track swept by offset: q = 2 x intervals + 2 rows per point, 32-bit
// indices (a long drag passes 65,536 vertices), and the swath polygon.
struct TManualTrackExtrusion {
    std::vector<TCustomVertex> vertices;
    std::vector<uint32_t> indices;
    ClipperLib::Path pathPoly;
    int32_t rows = 0;
};
// D: the motion's flat length (degrees); worldPerPixel: the frame's world units per pixel.
TManualTrackExtrusion BuildManualTrackExtrusion(const std::vector<glm::vec2> &points, glm::vec2 offset, float D,
                                                float worldPerPixel, int32_t intervals, bool innerGradient,
                                                TRGBQuad startColour, TRGBQuad fadeColour);
// Row fraction and colour position of row i of q.
void ExtrusionRow(int32_t i, int32_t q, int32_t r, float L, float &fraction, float &colourPosition);
// The interval points: k = extrapolation div interval points from the middle point along offset.
TNEXRADStormTrackTimePoints ManualTrackTimePoints(glm::vec2 middle, glm::vec2 offset, int32_t extrapolationMinutes,
                                                  int32_t intervalMinutes, TDateTime baseLocal);

// One stem vertex as the pass-through line shaders read it (24 bytes).
struct TStemVertex {
    float x = 0, y = 0, z = 0, u = 0, v = 0;
    uint32_t colour = 0; // bytes R, G, B, A in memory
};
static_assert(sizeof(TStemVertex) == 24);
// Brightness of the stems at a frame clock: 0.4..1, period 600 ms.
float StemPulse(uint32_t clock);
// The stem vector for the non-projected uses with a height >= 0 (pixels).
glm::vec2 StemVectorForHeight(const std::vector<glm::vec3> &screen, float height, uint32_t startTick, uint32_t clock);
// The stems in pixels (before the device coordinates); screen ends are replaced by the far ends.
std::vector<TStemVertex> BuildStemVertices(std::vector<glm::vec3> &screen, glm::vec2 D, glm::vec2 w, float halfWidth,
                                           float pulse);
// Limits a stem to maxLength pixels.
glm::vec2 ClampStem(glm::vec2 D, float maxLength);
// The 3-D labels' alpha for the track's screen length L (pixels).
float TimeLabelAlpha3D(float alpha, float L);
// "03:40PM": the format's text, blanks removed, upper case.
std::string StormTrackTimeLabel(TDateTime local, const std::string &format);

// The city search on a given table; snapLine empty: from start.
TStormTrackCityImpactArray ImpactedCities(const std::vector<TCityLabel> &cities, glm::vec2 start,
                                          const ClipperLib::Path &polygon, float distance, int32_t maxCount,
                                          const std::vector<glm::vec2> &snapLine, TDateTime startTime,
                                          int32_t extrapolationMinutes);
// The list's text: clock times (local = UTC + offset hours) or countdowns from nowUTC.
std::string ImpactedCityListText(const TStormTrackCityImpactArray &impacts, TDateTime nowUTC, bool countdown,
                                 bool showPast, const std::string &format, int32_t utcOffsetHours);
std::string CityCountdownField(TDateTime hitTime, TDateTime nowUTC);
// The hover text under the cursor inside the swath.
std::string ManualTrackETAText(TDateTime arrival, TDateTime nowUTC, const std::string &clock);
// "30mph\r\n..." and the radar motion's caption.
std::string ManualTrackMotionCaption(float speedMph, float heading);

// The renderer's, the map window's and the layer walk's entries of the manual track and the cell
// list (render::Hooks, render::OverlayHooks, layer 30).
void InstallManualStormTracking();
// Releases the buffers (the device's end) and forgets the track (tests).
void FinalizeManualStormTracking();

} // namespace radar_display
