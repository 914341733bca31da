// The overlay pass: everything that lies over the map in screen space after the data layers —
// hover and rollover texts, cursor shapes, the information boxes, the measuring tools, the
// time-stamp stack, status and warning lines, the logo, legends, the telestration canvas — and,
// last, the start-up fade-in.
//
// What belongs to the product subsystems (the radar's effects, the warning layers, the storm-cell
// boxes, the model and NDFD times, ...) is reached through render::OverlayHooks; an empty hook
// draws nothing, and an empty question gives the answer noted beside it.
#pragma once

#include "core/globals.h"
#include "core/shared_value.h"

#include <glm/vec2.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TDirect3DFont;
struct TDirect3DManagedVertexBuffer;

namespace render {

// The mouse cursor shapes the pass asks the map window for.
enum TMapCursor : int32_t { mcDefault = 0, mcHand, mcUpArrow, mcNone };

// Rollover texts that layer draw routines set during the frame (rendering thread only); in probe
// mode the probe readout. TakeRolloverTexts clears them after the frame.
extern std::string RolloverText;
extern std::string RolloverText2;

// Two status lines any unit may set; shown second line first.
extern core::TSharedText StatusLine1, StatusLine2;
// The process's working set in MB as the memory timer measured it last.
extern std::atomic<uint32_t> ProcessMemoryMB;
// The map menu's "Show measured FPS".
extern std::atomic<bool> ShowMeasuredFPS;
// The box the text renderer is filling (-1: none).
extern std::atomic<int32_t> CurrentInfoBox;

// One advisory of a forecast zone, as the hover text lists it.
struct TZoneAdvisory {
    std::string typeText; // advTypeString
    TDateTime effective = 0, expires = 0;
};

struct TOverlayHooks {
    // ---- the pass's steps that other units draw (empty: nothing drawn)
    bool (*GPSConnected)() = nullptr;
    void (*DrawGPSPoint)() = nullptr;
    bool (*TiltmergeRegionSet)() = nullptr;
    void (*DrawTiltmergeUpdateEffect)() = nullptr;
    bool (*LiveBeamIndicatorEnabled)() = nullptr;
    bool (*TakeNewSweepFlag)() = nullptr; // True once per new sweep (the flag is cleared)
    // Draws while the indicator started at startTick is still active.
    void (*DrawRayfrontDelayIndicator)(uint32_t startTick) = nullptr;
    void (*DrawManualStormTrack)() = nullptr;
    void (*RenderWarningTracking)() = nullptr;
    void (*RenderPolygonWarnings)(int32_t pass) = nullptr;
    // Storm-cell tracking: the hover text of the cell under the cursor (empty: none), and the points.
    std::string (*StormCellHoverText)() = nullptr;
    void (*DrawStormTrackPoints)(uint32_t color) = nullptr;
    // The text of information box 0, 2 or 4 (empty: the box is not drawn).
    std::string (*InfoBoxText)(int32_t box) = nullptr;
    // Screen anchor (pixels) of the object a box describes; False: no connector line.
    bool (*InfoBoxAnchor)(int32_t box, glm::vec2 &anchor) = nullptr;
    // The connector line of a box: a two-point screen path.
    void (*DrawConnectorLine)(int32_t box, const std::array<glm::vec2, 2> &path) = nullptr;
    int32_t (*LightningStrikeCount)() = nullptr; // empty: -1, no box
    bool (*ImpactedCitiesExist)() = nullptr;
    void (*DrawImpactedCityList)(uint32_t appearTick) = nullptr;
    void (*RenderManualGOESFrame)(int32_t pass) = nullptr;
    void (*DrawTextAnnotations)() = nullptr;
    void (*DrawRasterLegends)() = nullptr;
    void (*DrawManualRoadLabels)() = nullptr;
    // Tests: in place of the logo and telestration drawing (empty: drawn here).
    void (*DrawTelestration)() = nullptr;
    void (*DrawLogoAndOverlayImage)() = nullptr;

    // ---- the pass's measuring aids and readout (filled by the renderer's own units)
    void (*DrawZoomBox)() = nullptr;
    void (*DrawProbeMarkers)() = nullptr;
    void (*DrawProbeCrosshair)() = nullptr;
    void (*DrawRangeAzimuthTool)() = nullptr;
    void (*DrawDistanceTool)() = nullptr;
    // The readout text under the cursor (empty: nothing readable).
    std::string (*BuildProbeReadout)() = nullptr;

    // ---- questions for the time-stamp lines (empty: no line)
    TDateTime (*WinterAccumulationTime)() = nullptr; // 0: none
    std::string (*NDFDTimeLabel)() = nullptr;        // empty: no frame or no label
    TDateTime (*ModelFrameTime)() = nullptr;         // 0: no model frame with a product set
    std::string (*CursorPositionText)() = nullptr;
    // The map moved under a resting pointer (a wheel zoom, a flight): `CursorLonLat` now names the
    // point under it again, and the position text is to follow.
    void (*CursorLonLatRefreshed)() = nullptr;
    // The last pushed warning's notice and its time (UTC); False: none yet.
    bool (*LastPushNotice)(std::string &text, TDateTime &time) = nullptr;
    // The shapefile engine's start-up notice and its system tick (empty: none or not initialising).
    std::string (*GISInitNotice)(uint32_t &tick) = nullptr;
    // The last computed vector tile's three numbers and its system tick; False: none.
    bool (*VectorTileNotice)(std::array<double, 3> &numbers, uint32_t &tick) = nullptr;

    // ---- hover detection of the interact mode
    // The first visible warning (watch) under the cursor within the distance in pixels; empty: none.
    std::string (*WarningUnderCursor)(float proximity) = nullptr;
    std::string (*WatchUnderCursor)(float proximity) = nullptr;
    bool (*WarningObjectsExist)() = nullptr;
    bool (*WatchObjectsExist)() = nullptr;
    // The forecast zone code at a point (gis) and the advisories listing it in list order, those of
    // hidden types left out; empty while the advisory list is being refilled (hazards).
    std::string (*ActiveZoneAtPoint)(float lon, float lat) = nullptr;
    std::vector<TZoneAdvisory> (*ZoneAdvisories)(const std::string &code) = nullptr;

    // ---- the map window
    void (*SetMapCursor)(TMapCursor cursor) = nullptr; // shell: through the UI-thread dispatcher

    // ---- tests: where the time-stamp lines go (empty: drawn with the fonts)
    void (*DrawTimestampLine)(const std::string &text, float x, float y, float alpha, bool fading) = nullptr;
};
extern TOverlayHooks OverlayHooks;

// ---- the frame routine's entries
void RenderOverlays(bool cameraAnimating);
void DrawStartupFade();
bool StartupFadeDone();
bool TakeRolloverTexts();
void ResetOverlayReadout();
void ResetOverlayFrameState();
// Hover detection of the interact mode; answers HoverRequest at most every 100 ms.
void InteractHoverUpdate();

// Fills render::Hooks' overlay entries and the layer walk's interaction-mode question.
void InstallOverlayHooks();
// Forgets the fade, hover, FPS and box state (tests; a new renderer start).
void ResetOverlayState();

// ---- pieces kept apart for their rules
// The logo's screen point for the configured corner (0 bottom right, 1 top right, 2 top left,
// 3 bottom left) and offsets.
glm::vec2 LogoPosition(int32_t corner, glm::vec2 offset, float width, float height);
// The fade-in's pipeline alpha t ms after the first frame: 1 - (t/1200)^2.
float StartupFadeAlpha(uint32_t t);
// An information box t ms after its text appeared: x shift (pixels, to the left) and alpha.
struct TInfoBoxSlide {
    float dx = 0, alpha = 1;
};
TInfoBoxSlide InfoBoxSlide(uint32_t t);
// The rectangle a box's text covers (its box effect's padding included), in -1..1 units of the
// draw target with y upwards: the map window starts a box drag when a press falls inside it. A box
// recorded in the overlay pass stays on show after it.
void RecordInfoBoxRect(int32_t box, const std::string &text, float x, float y);
// Draws a coloured quad through the colour pipeline with the camera's identity matrix and the
// pipeline alpha, then restores the camera's matrix.
void DrawScreenColorQuad(const TDirect3DManagedVertexBuffer &quad, float alpha);
// ---- hover texts and information boxes, kept inside the draw target
// The rectangle (pixels, y down) a text covers drawn at (x, y) with the font, at the scale and with
// the alignment given (left-aligned, full size unless told), its box included; nothing without the
// font's glyph metrics or a draw target.
std::optional<TFloatRect> TextPixelRect(TDirect3DFont *font, const std::string &text, float x, float y, float scale = 1,
                                        int32_t alignment = 0);
// A text broken into lines that reach no further than `width` pixels right of where it is drawn in
// the font: each of its lines between words, and a word longer than a whole line (an address, a
// file name) where the line ends, after a separator ('/', '-', '.', ...) near there when it has one;
// each following piece of a line indented. Nothing is left out: without the breaks and the indents
// it is the text again. The text itself when it fits or the font has no glyph metrics.
std::string WrapToWidth(TDirect3DFont *font, const std::string &text, float width);
// Where a hover text goes (the point to draw it at) when drawn at (0, 0) it covers `extent`: 15
// pixels right of the cursor at the cursor's height; on the cursor's left when it would cross the
// right edge, above the cursor when it would cross the bottom edge; always inside a draw target of
// `size`. A text that would cover one of the `avoid` rectangles or `outlines` (closed screen paths)
// goes to the first side of the cursor that is clear of them all (left, then above or below it);
// with no side clear, below (or else above) the rectangles, or else where it covers the least.
glm::vec2 PlaceHoverText(const TFloatRect &extent, glm::vec2 cursor, glm::vec2 size,
                         const std::vector<TFloatRect> &avoid = {},
                         const std::vector<std::vector<glm::vec2>> &outlines = {});
// What a hover text keeps clear of beside the legends: the warnings drawn in this frame, their
// outlines (screen pixels) and caption rectangles. The warnings' caption pass fills it on the
// rendering thread; each overlay pass starts it empty.
struct THoverKeepClear {
    std::vector<TFloatRect> rects;
    std::vector<std::vector<glm::vec2>> outlines;
};
extern THoverKeepClear HoverKeepClear;
// Where an information box goes whose place is `at`: moved below `avoid` (the time-stamp stack)
// when it would cover it, and inside the draw target.
glm::vec2 PlaceInfoBox(const TFloatRect &extent, glm::vec2 at, const std::optional<TFloatRect> &avoid, glm::vec2 size);
// The rectangle the time-stamp stack covered when it was last drawn (pixels); nothing when empty.
std::optional<TFloatRect> TimestampStackRect();
// The hover text the last pass drew at the pointer (empty: none).
std::string LastHoverText();
// The cursor shape the pass last asked for.
TMapCursor LastMapCursor();
void SetMapCursor(TMapCursor cursor);

// Number formats of the program's texts: "0", "0.0", "0.00", ... (halves away from zero).
std::string FormatFloat(const std::string &format, double value);

// ---- the time-stamp stack
struct TTimestampLabel {
    int32_t Marker = 7; // 7 ordinary, 10 and 11 the fading lines
    int32_t X = 0, Y = 0;
    std::string Text;
    // A loader's status line, folded with the others into one line when the map has no room for all
    // (the layer it names kept for that line); the line they are folded into.
    enum TKind : int32_t { Stamp, Status, Folded } Kind = Stamp;
    std::string Layer = {};
};
// Nothing without the time-stamp font or when the same text is already stacked. A text longer than
// the map is wide from its place is broken into lines inside the map (WrapToWidth).
void PushTimestampLabel(int32_t marker, int32_t x, const std::string &text);
const std::vector<TTimestampLabel> &TimestampLabels();
// Draws the stack below the legends and empties it. The stack stays on the map, above the logo and
// the strike-count box when they lie below it: the loaders' status lines that find no room there,
// the last first, are folded into one line "and 3 more: Lightning, NWS warnings, ..."; the pointer
// resting on that line is told that a click lists every status line whole.
void DrawTimestampLabels();
// True when the point (pixels of the draw target) lies on the fold line as last drawn; `lines` then
// gets every status line of that stack. Any thread.
bool StatusFoldAt(float x, float y, std::vector<std::string> *lines = nullptr);
// The screen rectangle the stack took when it was last drawn (Right <= Left: nothing drawn); the city
// labels keep out of it.
extern TFloatRect TimestampLabelsArea;
// A fading line's alpha ms after its start: min(1, 1.25 - elapsed/1200).
float FadingLineAlpha(uint32_t elapsed);
// The start tick of the fading lines 10 and 11.
extern std::array<uint32_t, 2> FadingLineStart;
// The legends' height in pixels, set by the legend drawing (the stack starts below it).
extern std::atomic<int32_t> LegendAreaHeight;

} // namespace render
