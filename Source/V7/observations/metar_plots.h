// METAR station plots: which stations get a plot (on screen, not crowded by a station earlier in the
// table), the reports each plot gathers from the hourly buckets, and what a plot shows at a map time
// (the value of the chosen parameter, interpolated between two reports).
#pragma once

#include "core/resource_alternator.h"
#include "observations/metar_engine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One report of a plot: its bucket, its position in that bucket's array, and its time.
struct TMETARRenderObjectDataIndex {
    uint16_t bucket = 0;
    uint32_t position = 0;
    TDateTime time = 0;
};

// One station plot; its reports are sorted by time, ascending.
struct TMETARRenderObject {
    std::vector<TMETARRenderObjectDataIndex> mIndices;
    uint16_t mCount = 0;
    TDateTime maxTime = 0;
    TDateTime minTime = 0;
    uint32_t newTime = 0;   // frame tick (ms) when the plot was built
    uint16_t mStnIdx = 0;   // index in METARStations
    bool newObject = false; // the station had no plot in the set drawn before; fades in
};

using TMETARPlotArray = std::vector<TMETARRenderObject>;
extern TZRK4ResourceAlternator<TMETARPlotArray> METARPlotSet;
// Set while a build reads the front bucket set; the renderer does not swap bucket sets meanwhile.
extern std::atomic<bool> METARRecomputing;

namespace metar {

constexpr double MissingPlotValue = 9999;
constexpr int ParameterCount = 9;
enum EMETARParameter { mpTemp, mpDewPt, mpWind, mpWeather, mpAlti, mpGust, mpRH, mpWindChill, mpHeatIndex };

// Half the side of a station's declutter square, in pixels.
double METARCellHalfSize(int Spacing, bool LargeFont);
// The hours before the current one whose reports the plots read, for a timeline length in hours.
int METARHourCount(double LoopLength);

struct TPlotSquare {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// The square of a station at (x, y): each side rounded.
TPlotSquare METARPlotSquare(double x, double y, double w);
// False when the new square's centre or a corner lies inside (edges included) a taken square.
bool IsMETARCellFree(const TPlotSquare &Square, const std::vector<TPlotSquare> &Taken);

// The shown value of a report for a parameter, or 9999 when the field is missing.
double METARPlotValue(const TMETARReport &Report, int Parameter);
bool IsMETARValuePlottable(const TMETARReport &Report, int Parameter);

// The position of map time T in a plot's time-sorted reports (whole part: the entry, fraction: the
// way to the next one).
double METARPlotPosition(const TMETARRenderObject &Plot, TDateTime T);

// What a plot shows at a position.
struct TMETARPlotShown {
    bool drawn = false;  // a value is drawn
    int shown = -1;      // the entry whose rollover text goes with the plot; -1 none
    double value = 0;    // the value drawn
    double angle = 9999; // wind: the direction drawn, radians; 9999 missing
};
// Resolves a plot at map time T against a bucket set; Interpolate: blend between reports.
TMETARPlotShown METARPlotAt(const TMETARRenderObject &Plot, const TMETARBucketSet &Buckets, int Parameter, TDateTime T,
                            bool Interpolate);
// The wind direction between A and B (radians) at fraction F, along the shorter way round.
double InterpolateMETARAngle(double A, double B, double F);
// The digit sheet cell (column, row) of a number, or nothing outside −100 … 155.
std::optional<std::pair<int, int>> METARDigitCell(double Value);
// A weather icon drawn at a place: the sheet cell number and the top-left point.
struct TMETARIconPlacement {
    int cell = 0;
    double x = 0, y = 0;
};
// The icons of a plot weather code at plot point (x, y): a thunderstorm cell, then the code's own.
std::vector<TMETARIconPlacement> METARWeatherIcons(int Code, double x, double y);
// The alpha of a fading-in plot: the depth alpha scaled by the milliseconds since the build (255 at most).
// Clears NewObject once the fade has run its course.
int METARFadeInAlpha(int Alpha, uint32_t FrameTick, uint32_t NewTime, bool &NewObject);
// The rollover lines of a report, the time already formatted.
std::string METARRolloverLines(const TMETARReport &Report, const std::string &TimeText);
// The text of one rollover value ("-" when missing).
enum EMETARInfoField { miTemp, miDewPt, miAlti, miSpeed, miGust, miRH, miDirection };
std::string FormatMETARInfoValue(const TMETARReport &Report, EMETARInfoField Field);

// The plots of one build: every station whose screen point (Project: x, y, depth; nothing when behind
// the globe) lies inside the viewport, is not crowded, and has at least one plottable report in
// buckets 0 … Hours. Previous: the set the renderer draws (for the fade-in of new stations).
struct TMETARBuildInput {
    const std::vector<TMETARStation> *stations = nullptr;
    const TMETARBucketSet *buckets = nullptr;
    std::function<bool(size_t station, double &x, double &y, double &z)> project;
    double width = 0, height = 0;
    double halfSize = 0;
    int hours = 0;
    int parameter = 0;
    uint32_t tick = 0;
    const TMETARPlotArray *previous = nullptr;
};
void BuildMETARPlots(const TMETARBuildInput &Input, TMETARPlotArray &Plots);

} // namespace metar

// Rebuilds the plot set for the current view (city-label thread, or the renderer after a bucket swap).
void RecomputeVisibleMETARs();
// True while the layer is on and a reload, a recompute or a held-off build waits.
bool METARRecomputePending();
// The renderer looks its palette up again at the next frame (palettes reloaded or changed).
void RequestMETARPaletteLookup();
// Layer 13: swaps in new bucket and plot sets and draws every plot.
void RenderMETARs();
