// Hazard map objects: the timed vector objects of the warning polygons, the SPC watches and the
// surface-analysis fronts, built on the loader threads and drawn on the rendering thread.
//
// Each product keeps two object sets. The renderer draws one (the rendered set) and adopts the other
// at the start of its layer routine once a finished build waits there; a builder only ever fills the
// set that is neither drawn nor waiting, so neither side waits for the other. Objects fade in when
// they first become valid at the map time and fade out when they end; an object that was visible
// before a rebuild and still is after it keeps full strength (the builders look its identifier up in
// the product's list of identifiers visible at build time).
#pragma once

#include "core/palettes.h"
#include "core/shared_value.h"
#include "gis/vectors/vector_engine.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products.h"
#include "hazards/surface_analysis_load.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TNWSSevereWatch;

// One timed map object.
struct TMapVectorObject {
    TDateTime tStart = 0; // valid from (UTC)
    TDateTime tEnd = 0;   // valid until, exclusive (UTC)
    // Geometry and style; its RenderTime carries the fade-in state: 1 not shown yet (or hidden),
    // 0 fading out, any other value the frame tick at which the object became visible.
    TVectorObject VecObj;
    uint32_t delT = 0;                   // frame tick at which a fade-out started; 0 when none runs
    bool fadeOutFlag = false;            // set once drawn visible; only then can a fade-out start
    std::string dStr;                    // identifier ("TOKOUN12_0", "CW345_0", "AW345")
    std::string captionText;             // impact caption lines of a warning
    glm::vec3 captionTextMapPoint{0.0f}; // caption anchor: longitude, latitude, 0
    uint8_t dFlag = 0;                   // warning type (TNWSSevereAdvisoryType); 0 for watches and fronts
    // The source record, owned with the object so that it outlives a rebuild of its list: the watch of
    // a watch object (a TNWSSevereWatch), the analysis of a front; none for warnings.
    std::shared_ptr<const void> dPointer;
    // The filled area of a county watch or a warning polygon: its rings as (longitude, latitude); empty
    // for other objects.
    std::vector<std::vector<glm::vec2>> area;
};
using TMapVectorObjects = std::vector<TMapVectorObject>;

namespace hazards {

// The two object sets of one product with their hand-over state.
struct TMapObjectSetPair {
    std::array<TMapVectorObjects, 2> Sets;
    std::atomic<TMapVectorObjects *> Rendered{nullptr}; // none until the first adoption
    std::atomic<bool> New{false};                       // a finished build waits for adoption
    std::atomic<bool> Building{false};                  // a builder fills one of the sets
    std::vector<std::string> VisibleIds;                // identifiers visible at the last build (builders only)
    // Guards the emptiness of the sets and the Building flag against the renderer freeing or adopting.
    std::mutex Lock;

    // The set a build goes into: the second while the first is rendered, otherwise the first.
    int TargetIndex() const;
    // The set a loader must not build into: 0 the first, 1 the second. Before the first adoption it
    // answers 1, so that the first build goes into the first set.
    int DrawnIndex() const;
    bool BothEmpty();
    // Rendering thread: when a build waits, makes it the rendered set and empties the previous one.
    void Adopt();
    // Rendering thread: empties both sets unless a build runs. False when a build ran.
    bool FreeUnlessBuilding();
    // Empties both sets and forgets the rendered one (shutdown and tests).
    void Reset();
};

extern TMapObjectSetPair WarningObjectPair;
extern TMapObjectSetPair WatchObjectPair;
extern TMapObjectSetPair FrontObjectPair;

} // namespace hazards

// The per-product state under the names the rest of the program uses.
extern std::array<TMapVectorObjects, 2> &WarningObjectSets;
extern std::atomic<TMapVectorObjects *> &RenderedWarningObjects;
extern std::atomic<bool> &WarningObjectsNew;
extern std::atomic<bool> &WarningObjectsBuilding;
extern std::vector<std::string> &VisibleWarningIds;
extern std::array<TMapVectorObjects, 2> &WatchObjectSets;
extern std::atomic<TMapVectorObjects *> &RenderedWatchObjects;
extern std::atomic<bool> &WatchObjectsNew;
extern std::atomic<bool> &WatchObjectsBuilding;
extern std::vector<std::string> &VisibleWatchIds;
extern std::array<TMapVectorObjects, 2> &FrontObjectSets;
extern std::atomic<TMapVectorObjects *> &RenderedFrontObjects;
extern std::atomic<bool> &FrontObjectsNew;
extern std::atomic<bool> &FrontObjectsBuilding;
extern std::vector<std::string> &VisibleFrontIds;

// 0 fills and outlines, 1 fills only, 2 outlines only; what TVectorObject::Draw reads.
extern std::atomic<uint8_t> &VectorDrawPass;

// Active warnings per type at the last count, and the frame tick of that count. The basic layers frame
// reads them on the UI thread.
struct TWarningTypeActiveCounts {
    std::array<std::atomic<uint32_t>, NWSSevereAdvisoryTypeCount> Counts{};
    std::atomic<uint32_t> CountTick{0};
    std::atomic<bool> Counted{false}; // a count was made
};
extern TWarningTypeActiveCounts WarningTypeActiveCounts;

// The map-object type (dFlag) of a warning of a phenomenon beyond the seven types that the map draws: a
// dust storm or flood warning. It shows while any warning type is switched on (the warnings layer is
// on) and is not counted in the seven types' counts.
namespace hazards {
constexpr uint8_t OtherWarningFlag = NWSSevereAdvisoryTypeCount;
} // namespace hazards

// The product switch of a warning type (OtherWarningFlag: any of the seven).
bool IsWarningTypeOn(uint8_t type);
// Valid at the map time and the switch of its type on.
bool IsWarningObjectVisible(const TMapVectorObject &object);
// Valid at the map time and watches switched on.
bool IsWatchObjectVisible(const TMapVectorObject &object);
namespace hazards {
// The timeline shows the newest data (the map time is now); true without a timeline.
bool LiveMapTime();
// The identifier of the drawn watch under the cursor: near an outline (within proximity pixels), or
// anywhere inside a county watch's area; empty for none. The interact hover (rendering thread) and a
// click (UI thread) ask it; it reads the rendered set under the set pair's lock.
std::string WatchUnderCursor(float proximity);
// The centre of a watch's drawn county outline (its state valid at the map time, else its last one): the
// middle of the outline's longitude and latitude ranges. False when no county outline of it is drawn.
bool WatchOutlineCentre(int16_t id, float &lon, float &lat);
// The identifier of the drawn warning under the cursor: near an outline (within proximity pixels), or
// anywhere inside a polygon; where several qualify, the one drawn on top. Empty for none. Asked as
// WatchUnderCursor is.
std::string WarningUnderCursor(float proximity);
// Whether the point (longitude, latitude) lies in the area: inside any of its rings, as each ring is
// filled when drawn.
bool AreaHolds(const std::vector<std::vector<glm::vec2>> &area, float lon, float lat);
// The order the warning types are drawn in (the last on top): the other warnings, SWS, SQW, SMW, FFW, SVR,
// TOR, EWW.
extern const std::array<uint8_t, NWSSevereAdvisoryTypeCount + 1> WarningDrawOrder;
// Whether the map draws a warning: one of the seven types or a phenomenon with a style of its own (dust
// storm, areal and river flood warnings, in the NWS's colours), with a polygon in its last state.
bool WarningDrawnOnMap(const TNWSPolygonWarning &warning);
// The identifier of a warning's map objects up to their state number ("TOKLIX32_"); empty for a warning
// the map does not draw.
std::string WarningObjectKeyPrefix(const TNWSPolygonWarning &warning);
// The caption title of a warning object: its type's code or name; for another phenomenon its own code
// ("DSW", "FLW") or name ("Dust Storm Warning").
std::string WarningObjectTitle(const TMapVectorObject &object, bool abbreviated);
} // namespace hazards
// Fronts or centres switched on and valid at the map time.
bool IsFrontObjectVisible(const TMapVectorObject &object);

// Rebuild the product's identifier list from a rendered set (none: the list stays empty).
void CollectVisibleWarningIds(const TMapVectorObjects *rendered);
void CollectVisibleWatchIds(const TMapVectorObjects *rendered);
void CollectVisibleFrontIds(const TMapVectorObjects *rendered);

// Draws an object with its fade (rendering thread). Objects fade in and out as they begin and end at the
// newest data; when the loop or a step moves the map time they follow it without fades, each frame
// drawing only what was valid at its time.
// Returns the strength drawn with; none when nothing was drawn.
std::optional<float> DrawMapObjectFaded(TMapVectorObject &object, bool visible);
void FreeMapObjectSet(TMapVectorObjects &set);

// Builders (loader threads), each into the set the loader chose.
void BuildPolygonWarningObjects(TMapVectorObjects &target);
void BuildSevereWatchObjects(TMapVectorObjects &target);

// ---------------------------------------------------------------------------------------------
// WPC coded surface analysis: fronts as styled lines, pressure centres as "H" and "L" icons

// A front: type 0 cold, 1 warm, 2 occluded, 3 stationary, 4 trough; vertices in tenths of a degree,
// X longitude positive west, Y latitude.
struct TWPCSurfaceAnalysisFront {
    uint8_t fType = 0;
    std::vector<TWordPoint> vertices;
};
struct TWPCSurfaceAnalysisCenter {
    bool high = false;
    int16_t pressure = 0; // not filled
    int16_t x = 0, y = 0; // tenths of a degree, x longitude positive west
};
// One bulletin: its valid time (UTC), fronts and centres.
struct TWPCSurfaceAnalysis {
    TDateTime time = 0;
    std::vector<TWPCSurfaceAnalysisFront> fronts;
    std::vector<TWPCSurfaceAnalysisCenter> centers;
};
// A centre as drawn: degrees, and the window of map times it shows in.
struct TWPCSurfaceAnalysisRenderCenter {
    float X = 0, Y = 0;
    bool High = false;
    TDateTime StartT = 0, EndT = 0;
};
using TWPCSurfaceAnalysisRenderCenters = std::vector<TWPCSurfaceAnalysisRenderCenter>;

// The analyses read by the loader's last pass, newest first (surface-analysis loader thread only).
extern std::vector<std::shared_ptr<TWPCSurfaceAnalysis>> SurfaceAnalyses;
void ClearSurfaceAnalyses();
// Appends the bulletin at path as an analysis when its issuance time lies within 3 hours of
// expectedTime; a stale bulletin is deleted, and so is one without its issuance line or its closing
// "$$" (cut in transfer: False then). Unreadable positions and "VALID" fields are skipped.
bool ParseWPCSurfaceAnalysis(const std::string &path, TDateTime expectedTime);
// A bulletin's text as ParseWPCSurfaceAnalysis reads it at nowUTC: no issuance time when none was
// found in its heading; complete once its "$$" line was read.
struct TWPCSurfaceBulletinRead {
    std::optional<TDateTime> issued;
    TWPCSurfaceAnalysis analysis;
    bool complete = false;
};
TWPCSurfaceBulletinRead ReadWPCSurfaceBulletin(std::string_view text, TDateTime nowUTC);
// The fronts of every analysis, each valid from half way to the older analysis to half way to the
// newer one (the oldest from 3 hours before its time, the newest until 5 hours after), and the centres
// with the same windows, handed to the renderer together with the fronts.
void BuildSurfaceAnalysisObjects(TMapVectorObjects &target);
// The line style of a front type (types above 4 use the trough's).
const TVectorLineStyle &SurfaceFrontStyle(uint8_t fType);
// The centres handed over with a front set; nothing when the set carries none.
const TWPCSurfaceAnalysisRenderCenters *SurfaceAnalysisCenters(const TMapVectorObjects &set);
void DrawSurfaceAnalysisObjects(TMapVectorObjects &set);
// Layer 23: adopts a new front set and draws it while fronts or centres are on, else frees the sets.
void RenderSurfaceAnalysisFronts();

// ---------------------------------------------------------------------------------------------
// The 10 m wind analysis as wind symbols at the vector field's positions (layer 26)

// The renderer's frames, newest first, copied from the loader's work array once it has new ones.
extern std::vector<TSurfaceAnalysis10mWindFrame> SurfaceAnalysis10mWindFrames;
// The layer routine: only while the layer is on and no model vector field is shown.
void RenderSurfaceAnalysisWindVectors();
// The symbol passes of the frames at the fractional frame index.
void DrawSurfaceWindVectors(bool drawFlag, double frameIndex);
// A frame's packed cell (mph * 360 + direction) at a RAP grid cell; 0 outside the grid or frames.
uint16_t SurfaceWindGridValue(int32_t frame, int32_t column, int32_t row);
// The fractional frame index of a map time in the renderer's frames (newest first): the oldest frame
// before them, the newest for up to 1.5 hours after it and later, a blend of the two frames around
// it in between.
double SurfaceWindFrameIndexAt(TDateTime mapTime);

// ---------------------------------------------------------------------------------------------
// Isobars of the hourly sea-level pressure analysis (layer 28)

namespace hazards {

// One texture slot of the pressure frames; slot i holds the i-th newest frame. The loader marks a slot
// whose texture is missing or of another hour (NewFlag, Timestamp); the renderer, once it has adopted
// frames, fills a marked slot's TexData from the frame of that hour and sets TexDataSafe, and uploads
// only a slot whose TexDataSafe it sees set.
struct TContourFrame {
    static constexpr int32_t TextureWidth = 512, TextureHeight = 256;
    core::TShared<TDateTime> Timestamp;
    std::vector<uint16_t> TexData; // 512 x 256: grid rows 10..251, columns 30..321 at the top left
    std::atomic<bool> TexDataSafe{false};
    std::atomic<bool> NewFlag{false};
    std::atomic<bool> HasTexture{false}; // Texture exists (read by the loader's marking)
    TDirect3DManagedTexture Texture;     // rendering thread
};
constexpr int32_t MSLPContourSlotCount = 25;
extern std::array<TContourFrame, MSLPContourSlotCount> MSLPContourFrames;
// The renderer's frames, newest first (rendering thread).
extern std::vector<TSurfaceAnalysisMSLPFrame> SurfaceAnalysisMSLPFrames;
// The renderer freed everything while the layer is off; cleared when it is on again.
extern std::atomic<bool> SurfaceAnalysisMSLPReleased;
// The isobar palette (no name) and its texture over 90000..106000 Pa.
extern TMapColorPalette SurfacePressureContourPalette;
extern TDirect3DManagedTexture SurfacePressureContourPaletteTexture;

// The layer routine: adopts and uploads frames, frees them when the layer goes off, draws the lines.
void RenderSurfaceAnalysisMSLP();
// The fractional frame index of the map time (0: the newest frame).
float MSLPFrameIndexAtTime(TDateTime mapTime);
// A contour source exists this frame (model contours, mesoanalysis heights or the pressure frames).
bool ContourSourceReady();
// Draws the pressure field through the isobar palette into the contour source target.
void RenderMSLPContourSource();
// The 512 x 256 texture window of a RAP grid frame.
std::vector<uint16_t> MSLPTextureWindow(const std::vector<uint16_t> &grid);
// The loader's marking of a slot for its valid time.
void MarkMSLPTextureSlot(int slot, TDateTime validTime);
// A new isobar spacing: the palette and its texture are built again at the next frame (any thread).
void DiscardMSLPContourPalette();
// Frees the slots, the palette texture and the mesh (device release).
void FreeMSLPContourResources();

} // namespace hazards

// Per-frame routines of the layer slots (rendering thread). Mode 0 draws the warning fills, 1 their
// outlines, 2 only their captions.
void RenderPolygonWarnings(int32_t mode);
void RenderSevereWatches(bool secondPass);
void DrawWarningObjects(TMapVectorObjects &set, bool captionPass);
void DrawWarningObjectsOfType(TNWSSevereAdvisoryType type, TMapVectorObjects &set, bool captionPass);

namespace hazards {

// Writes the warning and watch styles missing from the data folder's "MapObjects" libraries (before
// the libraries are loaded).
void InstallDefaultHazardStyles();
// The colour a hazard style of that name is drawn in when the data folder holds none of its own:
// red, green, blue; False for a name that has no default.
bool DefaultHazardStyleColor(const std::string &name, uint8_t &r, uint8_t &g, uint8_t &b);
// The line and fill styles a warning type is drawn in by default, one name for both ("TORWarn",
// "FFWarn", ...); a new phrase style of the type starts from them.
std::string DefaultWarningStyle(uint8_t type);

// Frame ticks of a fade.
constexpr uint32_t FadeMs = 400;
// Counts are kept for this long before the next recount.
constexpr uint32_t CountIntervalMs = 250;
// Caption strength by camera distance: none above the first, full at or below the second.
constexpr double CaptionFarDistance = 163.405;
constexpr double CaptionNearDistance = 163.375;

// The style settings kept for the whole run: one per warning type, and the watch styles.
enum TWatchStyle : int { wsTOR, wsSVR, wsTORPDS, wsSVRPDS, wsTORAviation, wsSVRAviation, wsCount };
extern std::array<TVectorObjectSettings, NWSSevereAdvisoryTypeCount> WarningSettings;
extern std::array<TVectorObjectSettings, wsCount> WatchSettings;

// One frame of an object's fade at frame tick now: the strength to draw it with (also its line-width
// factor), or nothing when it is not drawn. Without fading, visible objects draw at full strength.
std::optional<float> FadeStep(TMapVectorObject &object, bool visible, uint32_t now, bool fading);

// The start of every build: only into an empty target (a set that still holds objects may hold a build
// waiting for adoption: it and its flag stay); clears New and sets Building. False: no build now.
template <class Pair, class Set> bool BeginSetBuild(Pair &pair, Set &target) {
    std::lock_guard guard(pair.Lock);
    if (!target.empty())
        return false;
    pair.New = false;
    pair.Building = true;
    return true;
}
// Clears Building on every way out of a build.
template <class Pair> struct TBuildingScope {
    Pair &pair;
    ~TBuildingScope() { pair.Building = false; }
};

// The protocol of every builder: builds only into an empty target (then clears the New flag); holds Building
// meanwhile (cleared on every way out); collects the identifiers visible in the rendered set; lets make
// fill the objects (False: nothing is published); gives each object its fade state (kept ones at full
// strength at once) and publishes them with the New flag.
void RunObjectBuild(TMapObjectSetPair &pair, TMapVectorObjects &target, void (*collect)(const TMapVectorObjects *),
                    bool (*visible)(const TMapVectorObject &), const std::function<bool(TMapVectorObjects &)> &make);

// The state of a warning as a map object (identifier, style, ring, caption and times) without its
// fade state; False when the state has no vertices to draw.
bool MakeWarningObject(const TNWSPolygonWarning &warning, size_t state, TMapVectorObject &object);
// Attaches the custom phrase style whose phrase the state's product text holds (the first in the
// type's lookup list); False when the type has phrases and the warning no text (it is left out).
bool ApplyPhraseStyle(TNWSPolygonWarning &warning, size_t state, TMapVectorObject &object);
// The impact caption of a warning state under the caption settings.
std::string ImpactCaption(const TNWSPolygonWarningShape &shape);
// "Expires in 12mins", "Expires in 1 minute", "Expires in 45.0 seconds" (countdown), or "Until " and
// the short display time of the end; each followed by CR LF.
std::string ExpiryCaption(TDateTime mapTime, TDateTime tEnd, bool countdown);
// The caption of a warning object: title, expiry (in live mode), impact lines.
std::string WarningCaption(const TMapVectorObject &object, TDateTime mapTime, bool live);
// The caption point (longitude, latitude) of the selected warning, stored while its outline was drawn
// visible; False when none was.
bool SelectedWarningAnchorLonLat(glm::vec2 &lonLat);
void ForgetSelectedWarningAnchor();
// The screen rectangle of the selected warning's caption as drawn in this frame; False when it was not.
bool SelectedWarningCaptionRect(TFloatRect &rect);
// Where a connector line from anchor to corner starts so that it does not run through the caption
// rectangle: where it leaves the rectangle when it crosses it (the corner when the corner lies inside),
// else the anchor.
glm::vec2 ConnectorStartOutside(glm::vec2 anchor, glm::vec2 corner, const TFloatRect &caption);
// Caption strength at a camera distance.
float CaptionStrength(double distance);

// Fills layer 23 with the surface analysis and the surface-analysis loader's parse and build hooks.
void InstallSurfaceAnalysisFronts();

// Fills the layer table slots of the warnings, watches, the 10 m wind and the isobars (ids 0, 24, 25,
// 26, 28, 42, 43; routines already in a slot are kept and run first), the loaders' hooks of the warning
// and watch object sets, the wind loader's RAP table, the pressure loader's slot marking and the
// contour source questions. Called once at start-up.
void InstallHazardLayers();

// Forgets the 10 m wind palette so that the next frame looks "WindPalette" up again (a new choice).
void ResetSurfaceWindPalette();

} // namespace hazards
