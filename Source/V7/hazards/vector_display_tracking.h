// Warning tracking objects: the storm positions and motions of the warnings ("TIME...MOT...LOC") drawn
// at the map time as arrows, interpolated between successive reports or carried on from the last one,
// and for squall lines given as several points, the moving line itself. Built on the warnings loader
// thread into the set the renderer does not draw; adopted and drawn in the overlay pass.
#pragma once

#include "gis/vectors/vector_engine.h"
#include "hazards/nws_products.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct TSevereWarningTrackingAndImpactData {
    std::string IDString; // phenomenon, office, ETN and the report time "hhmm"
    TNWSSevereAdvisoryType wtype = swtTornadoAdvisory;
    TDateTime tStart = 0;                    // the report's time
    TDateTime tEnd = 0;                      // the next report's time, or the end of the warning's last polygon state
    glm::vec2 trackingPt{0.0f};              // longitude, latitude of the storm's reference point
    glm::vec3 trackingPtProj{0.0f};          // on the globe
    glm::vec3 trackingPtProjNext{0.0f};      // the next report's reference point, when it has as many points
    glm::mat4 iconTransformMat{1.0f};        // the arrow's screen transform of the last frame
    uint16_t trackingSpeed = 0;              // knots
    uint16_t trackingDir = 0;                // degrees the storm moves from
    uint16_t trackingDirNext = 65535;        // the next report's direction; 65535 none
    bool trackingLine = false;               // more than one point
    std::vector<glm::vec2> trackingVertices; // (longitude, latitude)
    std::vector<glm::vec2> trackingVerticesNext; // the next report's points when it has as many
    TVectorObject LShape;                        // the line through the points, rebuilt each frame
    std::vector<glm::vec2> SVertices;            // the points placed for the frame
};
using TSevereWarningTrackingAndImpactDataObjects = std::vector<TSevereWarningTrackingAndImpactData>;

namespace hazards {

// The two tracking sets with their hand-over state (as the map-object pairs).
struct TTrackingObjectSetPair {
    std::array<TSevereWarningTrackingAndImpactDataObjects, 2> Sets;
    std::atomic<TSevereWarningTrackingAndImpactDataObjects *> Rendered{nullptr};
    std::atomic<bool> New{false};
    std::atomic<bool> Building{false};
    std::mutex Lock;

    int TargetIndex() const { return Rendered.load() == &Sets[0] ? 1 : 0; }
    int DrawnIndex() const { return 1 - TargetIndex(); }
    bool BothEmpty();
    void Reset();
};

extern TTrackingObjectSetPair WarningTrackingObjectSets;
// The selected tracking object (-1 none); a click on an arrow sets it.
extern std::atomic<int32_t> WarningTrackSelectedIndex;

// Arrows are drawn closer than this camera distance, at full size 0.106125538919 closer.
constexpr double TrackingFarDistance = 163.524372803112;
constexpr double TrackingFullSizeSpan = 0.106125538919;

// Where a tracking object stands at map time t: its globe point and the arrow's direction (degrees);
// False when t is outside its validity.
bool WarningTrackPlacement(const TSevereWarningTrackingAndImpactData &object, TDateTime t, glm::vec3 &globe,
                           float &direction);
// The short-way blend of two directions by h (e = 65535: g).
float BlendTrackDirection(float g, float e, float h);
// The reference point of a report's points: the middle of two, else point (m - 1) div 2.
glm::vec2 TrackReferencePoint(const std::vector<glm::vec2> &points);
// Zoom factor of the arrows at a camera distance (0: not drawn).
float TrackingZoomFactor(double distance);

// The tracking set's hand-over hooks of the warnings loader.
void InstallWarningTracking();

} // namespace hazards

// Builder (warnings loader thread), into the set the loader chose.
void BuildWarningTrackingObjects(TSevereWarningTrackingAndImpactDataObjects &target);
void AddWarningTrackingObject(const TNWSWarningTrackingInfo &state, const TNWSWarningTrackingInfo *next,
                              TNWSSevereAdvisoryType type, const std::string &prefix, TDateTime endTime,
                              TSevereWarningTrackingAndImpactDataObjects &target);
// The overlay pass's routine (rendering thread): adopts a finished build (also with tracking off,
// when it then frees it) and, with "ShowTracking" on, draws.
void RenderWarningTracking();
void DrawWarningTracking();
