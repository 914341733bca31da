// Marine plot drawing (layer 12): each plot resolved for the map time into a wind barb, a number
// sprite or the pressure as text, coloured by the parameter's palette and faded by depth, age and
// appearance; the plot under the cursor adds its observation to the rollover text.
#include "observations/marine_products.h"
#include "observations/station_plot_units.h"
#include "observations/station_wind_barbs.h"

#include "core/basic_products.h"
#include "core/globals.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

namespace {

// Once per frame the rendering thread adopts the observation and plot sets, refreshes the loader
// status, looks the palette up and reloads textures where needed, then hands the plots one by one
// to DrawMarinePlot. That projects the plot to the screen, and ResolveMarinePlot turns plot and
// map time into value, direction, alpha and list entry. Barbs and numbers collect in plotBatch,
// which is flushed after the loop; pressure text and variable wind have their own draw calls. The
// resolved entry also picks the observation for the rollover. Batch, sheets and palette cache have
// no lock, so other threads may do no more than request a sheet release.
constexpr double kTwoHoursDays = 2.0 / 24.0;
constexpr char kDegree = 127; // the map fonts draw code 127 as the degree sign

// Rendering thread only.
TDirect3DSprite plotBatch;
TDirect3DManagedTexture MarineNumberSheet, windBarbSheet;
uint64_t textureDevice = 0; // the Serial of the device the sheets were made on
bool numberSheetLarge = false;
std::atomic<bool> numberSheetReleaseRequested{false};
// Cleared before the frame's loop and set by the first plot that adds its block, so overlapping
// plots do not stack their texts in one rollover.
bool MarineRolloverShown = false;

// The shown parameter's palette steps, looked up again when the parameter, the palette's name or the
// loaded palettes change.
struct TMarinePalette {
    // True as well when the parameter has no palette. It stays false while the named palette is
    // not loaded, and the search then repeats each frame until it turns up.
    bool found = false;
    int obsIdx = -1;
    std::string name;
    uint32_t generation = 0;
    std::vector<TColorMapping> steps;
} MarinePalette;

// Returns the address of the setting, so the caller reads its current text. Parameters 0 and 2
// share the wind palette, 1 and 3 the gust palette, although they come from different observation
// sets.
const TSharedText *MarinePaletteName(int obsIdx) {
    switch (obsIdx) {
    case 0:
    case 2:
        return &Settings.ndbcWindColorPalette;
    case 1:
    case 3:
        return &Settings.ndbcGustColorPalette;
    case 4:
        return &Settings.ndbcTempColorPalette;
    case 5:
        return &Settings.ndbcWaterTempColorPalette;
    case 6:
        return &Settings.ndbcDewPTColorPalette;
    case 8:
        return &Settings.ndbcWaveHtColorPalette;
    case 9:
        return &Settings.ndbcWavePdColorPalette;
    default:
        return nullptr; // MSLP is drawn as text
    }
}

void LookUpMarinePalette(int obsIdx) {
    const TSharedText *name = MarinePaletteName(obsIdx);
    const std::string wanted = name ? name->load() : std::string();
    const uint32_t generation = ColorPaletteGeneration.load();
    // Runs every frame, so the loaded palettes are locked and searched only when one of these keys
    // differs or the last search failed.
    if (MarinePalette.found && MarinePalette.obsIdx == obsIdx && MarinePalette.name == wanted &&
        MarinePalette.generation == generation)
        return;
    MarinePalette = {};
    MarinePalette.obsIdx = obsIdx;
    MarinePalette.name = wanted;
    MarinePalette.generation = generation;
    if (!name) {
        MarinePalette.found = true; // nothing to find
        return;
    }
    // The steps are copied under the lock, so drawing needs none afterwards. The generation was
    // read before the lock: if the palettes change in between, the older number is stored and the
    // next frame looks again.
    std::shared_lock lock(ColorPalettesLock);
    for (const TMapColorPalette &p : ColorPalettes)
        if (p.name == wanted) {
            MarinePalette.steps = p.colorPalette.colors;
            MarinePalette.found = true;
            break;
        }
}

// 0xAARRGGBB of a value; white without a palette.
uint32_t MarinePlotColor(float v) {
    return MarinePalette.steps.empty() ? 0xFFFFFFFFu : ColorMappingLookup(MarinePalette.steps, true, v);
}

// Replaces the top byte and keeps the colour: 0xFF102030 with alpha 128 gives 0x80102030. The
// clamp keeps an alpha outside 0 to 255 from wrapping round to some other opacity.
uint32_t WithAlpha(uint32_t c, int alpha) {
    return (c & 0x00FFFFFFu) | (static_cast<uint32_t>(std::clamp(alpha, 0, 255)) << 24);
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int Round(double v) {
    return static_cast<int>(std::nearbyint(v));
}

double Radians(uint16_t degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Scales alpha by the ticks since the plot appeared: 200 after 51 ticks is 200 / 255 * 51 = 40.
// Past 255 ticks the plot's flag is cleared and alpha passes unchanged from then on. The unsigned
// subtraction stays right when the tick counter wraps.
int FadeIn(int alpha, TNDBCRenderObject &plot, uint32_t tick) {
    if (!plot.newObject)
        return alpha;
    uint32_t d = tick - plot.newTime;
    if (d > 255) {
        d = 255;
        plot.newObject = false;
    }
    return Round(alpha / 255.0 * d);
}

// One side of an interpolation: value and direction, or invalid.
struct TSide {
    bool valid = false;
    float value = 0;
    // Real directions are radians from 0 up, so a negative number can stand for none.
    double direction = -1;
};

// Works on the map time's fractional place in the plot's list: 2 shows entry 2 alone, 2.25 blends
// entries 2 and 3 with a quarter of the weight on 3. It fills r.entry for the rollover apart from
// r.drawn, because an observation may be worth reading even when the chosen parameter is missing
// from it.
template <class Set, class ValueOf>
void CommonBuoyRule(const TNDBCRenderObject &plot, const Set &set, const marine::TMarineDrawInput &in, ValueOf valueOf,
                    bool barb, marine::TMarinePlotShown &r) {
    const double f = marine::MarineTimeIndex(plot, in.mapTime, in.interpolate);
    const int base = static_cast<int>(std::trunc(f));
    const double q = f - base;
    // Two indices are checked here: k against the plot's count and list, then the stored idx
    // against the observation set. Null means no observation, and the callers below treat it like
    // one that is out of date.
    const auto observation = [&](int k) -> const typename Set::value_type * {
        if (k < 0 || k >= plot.mCount || size_t(k) >= plot.mIndices.size())
            return nullptr;
        const int32_t idx = plot.mIndices[size_t(k)].idx;
        return idx >= 0 && size_t(idx) < set.size() ? &set[size_t(idx)] : nullptr;
    };
    // The exact comparison holds because MarineTimeIndex returns whole numbers at either end of
    // the list, on an exact hit and whenever interpolation is off.
    if (q == 0) {
        const auto *o = observation(base);
        if (!o || std::fabs(o->timestamp - in.mapTime) >= kTwoHoursDays)
            return;
        // Set before the value is tested, so a buoy that lacks this parameter draws nothing but
        // still offers its rollover.
        r.entry = base;
        const float v = valueOf(*o);
        if (v == marine::MissingPlotValue)
            return;
        r.drawn = true;
        r.value = v;
        // 65534 and 65535 are codes for variable and absent, not degrees. They leave r.direction
        // alone, and DrawMarinePlot chooses between barb and variable wind by its sign.
        if (barb && o->wind_dir < 65534)
            r.direction = Radians(o->wind_dir);
        return;
    }
    if (base + 1 >= plot.mCount)
        return;
    // Between two reports the rollover shows the later one: at place 2.25 that is entry 3,
    // whichever is nearer.
    r.entry = base + 1;
    const auto side = [&](int k) {
        TSide s;
        const auto *o = observation(k);
        if (!o || std::fabs(o->timestamp - in.mapTime) > kTwoHoursDays)
            return s;
        s.value = valueOf(*o);
        if (s.value == marine::MissingPlotValue)
            return s;
        s.valid = true;
        // A calm side needs no direction and stays valid. A side with wind but no usable direction
        // cannot be turned into a barb, so it counts as missing.
        if (barb && s.value > 0) {
            if (o->wind_dir < 65534)
                s.direction = Radians(o->wind_dir);
            else
                s.valid = false;
        }
        return s;
    };
    const TSide a = side(base), b = side(base + 1);
    // The nearer side must be valid. At q = 0.3 a missing first side draws nothing even if the
    // second is there; at 0.7 it is the second that must exist.
    if ((q < 0.5 && !a.valid) || (q >= 0.5 && !b.valid))
        return;
    if (a.valid && b.valid) {
        r.drawn = true;
        // A linear blend: 10 and 14 at q = 0.25 give 11.
        r.value = static_cast<float>(a.value + q * (b.value - a.value));
        if (barb && a.direction >= 0)
            r.direction =
                b.direction >= 0 ? marine::InterpolateMarineDirection(a.direction, b.direction, q) : a.direction;
    } else if (b.valid) {
        // The barb needs the first side's direction.
        r.drawn = !barb;
        r.value = b.value;
    } else {
        // Reached with q below 0.5 and no valid second side: the first value is held unchanged
        // rather than blended towards nothing.
        r.drawn = true;
        r.value = a.value;
        if (barb)
            r.direction = a.direction;
    }
}

std::string Int(int v) {
    return std::to_string(v);
}

std::string TimeText(TDateTime t) {
    std::string out;
    FormatDisplayTime(false, nullptr, out, t);
    return out;
}

// An index outside the station table gives an empty text, so the block simply goes without its
// station line.
std::string StationHead(int station) {
    if (station < 0 || size_t(station) >= NDBCStations.size())
        return {};
    const TNDBCStation &s = NDBCStations[size_t(station)];
    return std::string("Station: ") + marine::StationTypeCaption(s.stn_type) + " " + s.id + "\r\n";
}

// "Calm" for a measured wind of 0 (its direction says nothing); else the speed and, when asked, the
// direction.
std::string WindText(float speed, uint16_t direction, bool withDirection) {
    using namespace marine;
    if (speed == 0)
        return "Calm";
    std::string w = FormatMarineValue(mvSpeed, speed) + "mph";
    if (withDirection)
        w += ", " + FormatMarineValue(mvDirection, direction);
    return w;
}

// Serves buoy and ship reports, which share these field names. Absent values are first written out
// as "-" with their unit, and AppendMarineRollover then deletes those exact strings. A change to a
// label, unit, line end or the order of lines here must be matched there.
template <class Obs> std::string StandardLines(const Obs &o, const std::string &timeText) {
    using namespace marine;
    std::string w;
    // A negative speed means not measured. The wind line is left out at once, since the later
    // clean-up has no pattern for it.
    if (o.wind_speed >= 0)
        w = "Wind: " + WindText(o.wind_speed, o.wind_dir, o.wind_dir != 65535) + "\r\n";
    const std::string deg(1, kDegree);
    return "Time: " + timeText + "\r\n" + w + "Wind Gust: " + FormatMarineValue(mvSpeed, o.wind_gust_speed) +
           "mph\r\n" + "Water Temp: " + FormatMarineValue(mvTemperature, o.water_temp) + deg + "F\r\n" +
           "Temp: " + FormatMarineValue(mvTemperature, o.air_temp) + deg + "F\r\n" +
           "MSLP: " + FormatMarineValue(mvPressure, o.mslp) + "mb\r\n" +
           "Dew Pt: " + FormatMarineValue(mvTemperature, o.dew_pt) + deg + "F\r\n" +
           "Wave Period: " + FormatMarineValue(mvPeriod, o.apd) + "s\r\n" +
           "Wave Height: " + FormatMarineValue(mvWaveHeight, o.wvht) + "ft";
}

// Buoy winds are kept in mph; barbs and the wind palettes count knots.
void BatchBarb(float v, double direction, float lon, float lat, const marine::TMarinePlotShown &r, int obsIdx) {
    if (direction < 0 || v < 0 || !windBarbSheet.Ready())
        return;
    // The same knots value sets both the barb's feathers and its colour, so the two agree.
    const double knots = obs::PaletteValue(v, obs::MarinePlotUnits(obsIdx));
    obs::BatchStationBarb(plotBatch, windBarbSheet, knots, direction, lon, lat, r.x, r.y,
                          obs::StationBarbColor(MarinePlotColor(float(knots)), r.alpha));
}

void DrawMarineNumber(float v, const marine::TMarinePlotShown &r, int obsIdx) {
    // Pressure is drawn as text because the number sheet ends at 155, far below pressures around
    // 1000.
    if (obsIdx == 7) {
        if (GeneralSmallFont) {
            char text[32];
            std::snprintf(text, sizeof text, "%ld", std::lround(v));
            DrawLabelText(text, GeneralSmallFont, taCenter, r.x, r.y, r.alpha / 255.0f);
        }
        return;
    }
    const bool large = Settings.ndbcLargeFont;
    int left = 0, top = 0;
    // A value off the sheet, or a sheet that is not ready, draws no number at all.
    if (!marine::MarineNumberCell(v, large, left, top) || !MarineNumberSheet.Ready())
        return;
    const int cell = large ? 64 : 32;
    const gpu::Rect rect{left, top, left + cell, top + cell};
    // The number is shown in its own unit (gusts in mph) and coloured in its palette's (knots).
    const float colourValue = static_cast<float>(obs::PaletteValue(v, obs::MarinePlotUnits(obsIdx)));
    plotBatch.BatchSprite(&MarineNumberSheet, &rect, r.x, r.y, WithAlpha(MarinePlotColor(colourValue), r.alpha),
                          nullptr, 1.0f);
}

// The old texture is freed before the load, and the drawing code tests Ready(), so a sheet that is
// not available just leaves its sprites out.
void LoadSheet(TDirect3DManagedTexture &t, const char *path) {
    t.Free();
    t.LoadFromFile(dx11::ResolveShaderPath(path), false, -3);
}

} // namespace

namespace marine {

// Separates two states. Nothing to show for the kinds switched on makes the line a plain wait;
// observations shown without the active-station list make it name that list. Data from either
// buoys or ships is enough to end the wait.
void RefreshMarineStatusLine(bool buoys, bool ships, int obsIdx) {
    const auto filled = [](const auto *set) { return set && !set->empty(); };
    // Parameters 0 and 1 come from the continuous wind set, the others from the standard one, so
    // the set being drawn decides whether buoys have data.
    const bool buoyData = buoys && (obsIdx < 2 ? filled(ContWindRenderSet.load()) : filled(StdMetRenderSet.load()));
    const bool shipData = ships && filled(ShipRenderSet.load());
    const bool waiting = (buoys || ships) && !buoyData && !shipData;
    std::string failure;
    // The order of the tests matters: ActiveStationsMissing is asked, and failure filled, only
    // when some marine layer is on and hiding is enabled.
    const bool listMissing =
        (buoys || ships || Settings.ndbcSitesOn) && Settings.ndbcHideDeadBuoys && ActiveStationsMissing(failure);
    std::optional<net::TLoaderWait> wait;
    if (waiting || listMissing)
        wait = net::TLoaderWait{"Marine observations", "NDBC", NDBCHostBase()};
    // With observations shown, the line names what is still missing: the list that hides inactive buoys.
    if (wait && !waiting)
        wait->Missing = "activestations.xml, the list of active buoys" + (failure.empty() ? "" : " (" + failure + ")");
    net::SetLoaderWait("Marine", wait);
    // Observations shown: while the host fails, the map names it with the time of the newest of them.
    TDateTime newest = 0;
    // Scans the whole set, as no order by time is relied on here. A newest time still at 0 means
    // that nothing is shown.
    const auto newestOf = [&newest](const auto *set) {
        if (set)
            for (const auto &o : *set)
                newest = std::max(newest, o.timestamp);
    };
    if (buoyData) {
        if (obsIdx < 2)
            newestOf(ContWindRenderSet.load());
        else
            newestOf(StdMetRenderSet.load());
    }
    if (shipData)
        newestOf(ShipRenderSet.load());
    // The buoys' and the ships' files (and the station table) lie under the host's data folder.
    net::SetLoaderShown("MarineShown", newest > 0 ? std::optional(net::TLoaderShown{"Marine observations", "NDBC",
                                                                                    NDBCHostBase() + "/data", newest})
                                                  : std::nullopt);
}

// Gives the map time's place among the plot's times, which must ascend. With reports at 12:00 and
// 13:00 as entries 0 and 1, 12:15 gives 900000 / 3600000 = 0.25, or 0 without interpolation. Times
// outside the range give the first or last index, and callers apply their own age limit.
double MarineTimeIndex(const TNDBCRenderObject &plot, TDateTime T, bool interpolate) {
    const int count = std::min<int>(plot.mCount, static_cast<int>(plot.mIndices.size()));
    if (count <= 0)
        return 0;
    double f = 0;
    if (plot.maxTime <= T)
        f = count - 1;
    else if (plot.minTime >= T)
        f = 0;
    else
        for (int k = 0; k + 1 < count; ++k) {
            const TDateTime t0 = plot.mIndices[size_t(k)].time, t1 = plot.mIndices[size_t(k) + 1].time;
            // An exact hit returns the whole index, so the caller shows that report alone instead
            // of blending.
            if (t1 == T) {
                f = k + 1;
                break;
            }
            if (t0 < T && T < t1) {
                // In whole milliseconds, so that a map time halfway between two reports is exactly 0.5.
                const double done = std::round((T - t0) * core::MillisecondsPerDay);
                f = k + done / std::round((t1 - t0) * core::MillisecondsPerDay);
                break;
            }
        }
    // Picks the nearest report; an exact half goes to the even index, so 0.5 gives 0 and 1.5 gives
    // 2.
    if (!interpolate && f != std::trunc(f))
        f = std::nearbyint(f);
    return f;
}

double InterpolateMarineDirection(double a, double b, double fraction) {
    const double twoPi = 2 * std::numbers::pi;
    // Turns the shorter way round. From 350 to 10 degrees, b becomes 370; a fraction of 0.25 gives
    // 355, and 0.75 gives 365, which the loops below bring back to 5. Without this step the barb
    // would swing through south.
    if (std::fabs(b - a) > std::numbers::pi)
        b += b < a ? twoPi : -twoPi;
    double d = a + (b - a) * fraction;
    while (d >= twoPi)
        d -= twoPi;
    while (d < 0)
        d += twoPi;
    return d;
}

bool MarineNumberCell(float v, bool largeFont, int &left, int &top) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(v >= -100 && v <= 155))
        return false;
    const int cell = largeFont ? 64 : 32;
    // The sheet holds 16 cells a row, starting at -100. A value of 72 gives k = 172, column 12 and
    // row 10, so left 384 and top 320 with 32-pixel cells. The largest value, 155, gives k = 255,
    // the last cell of row 15.
    const int k = Round(v) + 100;
    left = (k % 16) * cell;
    top = (k / 16) * cell;
    return true;
}

// Takes everything about the frame from its input and changes nothing but the plot's fade-in flag.
// The position is copied before the first early return, because DrawMarinePlot tests the cursor
// against it even when nothing is drawn.
TMarinePlotShown ResolveMarinePlot(TNDBCRenderObject &plot, const TMarineDrawInput &in) {
    TMarinePlotShown r;
    r.x = in.x;
    r.y = in.y;
    if (plot.mIndices.empty() || plot.mCount == 0)
        return r;
    const double depthAlpha = in.depthFade * 255;
    if (plot.mStnIdx == ShipPlotStation) {
        // A ship plot stands for a single report, so there is nothing to interpolate and any other
        // count is refused.
        if (!in.ships || !in.shipSet || plot.mCount != 1)
            return r;
        const int32_t idx = plot.mIndices[0].idx;
        if (idx < 0 || size_t(idx) >= in.shipSet->size())
            return r;
        const TNDBCSHIPObservation &o = (*in.shipSet)[size_t(idx)];
        const double h = std::fabs(o.timestamp - in.mapTime) * 24;
        if (h >= 2)
            return r;
        // Full strength up to 1.6 hours from the map time, then a straight fall to nothing at 2
        // hours: at 1.8 hours half remains, about 128 of 255.
        r.alpha = FadeIn(h > 1.6 ? Round(depthAlpha * (1 - (h - 1.6) / 0.4)) : Round(depthAlpha), plot, in.tick);
        // A plot that cannot be seen leaves here before its report is noted, so it offers no
        // rollover either.
        if (r.alpha <= 0)
            return r;
        const float v = ShipPlotValue(o, in.obsIdx);
        if (v == MissingPlotValue)
            return r;
        r.drawn = true;
        r.value = v;
        // Parameter 2 is the one ship parameter drawn as a barb, so a direction is needed for no
        // other.
        if (in.obsIdx == 2 && o.wind_dir < 65534)
            r.direction = Radians(o.wind_dir);
        r.shipReport = idx;
        return r;
    }
    if (!in.buoys)
        return r;
    if (plot.mContWind) {
        if (!in.contWind)
            return r;
        r.alpha = FadeIn(Round(depthAlpha), plot, in.tick);
        if (r.alpha <= 0)
            return r;
        // Continuous wind plots draw a barb for parameter 0 alone; parameter 1 is a number. For
        // the standard set below, the barb belongs to parameter 2.
        CommonBuoyRule(
            plot, *in.contWind, in,
            [&](const TNDBCContinuousWindObservation &o) { return ContWindPlotValue(o, in.obsIdx); }, in.obsIdx == 0,
            r);
        return r;
    }
    if (!in.stdMet)
        return r;
    r.alpha = FadeIn(Round(depthAlpha), plot, in.tick);
    if (r.alpha <= 0)
        return r;
    CommonBuoyRule(
        plot, *in.stdMet, in, [&](const TNDBCStdMetObservation &o) { return StdMetPlotValue(o, in.obsIdx); },
        in.obsIdx == 2, r);
    return r;
}

// Turns a stored value into display units, each kind with its own code for absent: 10 m/s reads 22
// mph, 20 degrees Celsius reads 68 Fahrenheit and 2 metres read 7 feet. Absent values become "-",
// the text that AppendMarineRollover looks for.
std::string FormatMarineValue(TMarineValueKind kind, double x) {
    char text[32];
    switch (kind) {
    case mvSpeed:
        return x < 0 ? "-" : Int(Round(x * 2.23694));
    case mvDirection:
        if (x == 65534)
            return "Variable";
        if (x == 65535)
            return "-";
        return Int(Round(x)) + std::string(1, kDegree) + " (" + DirectionToCompassText(Round(x), false) + ")";
    case mvTemperature:
        return x == 9999 ? "-" : Int(Round(x * 1.8 + 32));
    case mvPressure:
        if (x <= 0)
            return "-";
        // Pads with zeros to five characters, so 98.7 reads 098.7 while 1013.2 keeps its six.
        std::snprintf(text, sizeof text, "%05.1f", x);
        return text;
    case mvPeriod:
        if (x <= 0)
            return "-";
        std::snprintf(text, sizeof text, "%.1f", x);
        return text;
    case mvWaveHeight:
        return x < 0 ? "-" : Int(Round(x * 3.28084));
    case mvPlain:
        return x == 65535 ? "-" : Int(Round(x));
    }
    return "-";
}

std::string ContWindRolloverBlock(const TNDBCContinuousWindObservation &o, const std::string &timeText) {
    std::string b = "Continuous Wind Observation\r\n" + StationHead(o.stn_id) + "Time: " + timeText + "\r\n" +
                    "Wind: " + WindText(o.wind_speed, o.wind_dir, true);
    // The optional lines bring their own leading line break, so the block never ends in an empty
    // line, whichever of them are present.
    if (o.gust_speed > -1)
        b += "\r\nGust Speed: " + FormatMarineValue(mvSpeed, o.gust_speed) + "mph";
    if (o.gust_dir != 65535)
        b += "\r\nGust Direction: " + FormatMarineValue(mvDirection, o.gust_dir);
    if (o.gust_time != 65535)
        b += "\r\nGust Time: " + FormatMarineValue(mvPlain, o.gust_time);
    return b;
}

std::string StdMetRolloverBlock(const TNDBCStdMetObservation &o, const std::string &timeText) {
    return "Marine Observation\r\n" + StationHead(o.stn_id) + StandardLines(o, timeText);
}

std::string ShipRolloverBlock(const TNDBCSHIPObservation &o, const std::string &timeText) {
    const std::string head = o.station != 0 ? "Marine Observation\r\nStation: " + std::to_string(o.station) + "\r\n"
                                            : std::string("SHIP Observation\r\n");
    return head + StandardLines(o, timeText);
}

void AppendMarineRollover(std::string &text, const std::string &block) {
    if (!text.empty())
        text += "\r\n------------------------\r\n";
    text += block;
    const std::string deg(1, kDegree);
    // The order counts: "Temp: -" also occurs inside "Water Temp: -", so the longer label must go
    // first or the word "Water" would be left behind. Patterns take one line break with them,
    // before or after, so no blank line remains. The search covers the whole text, earlier blocks
    // included.
    for (const std::string &gone :
         {"\r\nWater Temp: -" + deg + "F", "Temp: -" + deg + "F\r\n", "Dew Pt: -" + deg + "F\r\n",
          std::string("MSLP: -mb\r\n"), std::string("\r\nWind Gust: -mph"), std::string("\r\nWave Period: -s"),
          std::string("\r\nWave Height: -ft")})
        for (size_t at = text.find(gone); at != std::string::npos; at = text.find(gone, at))
            text.erase(at, gone.size());
}

// Draws one plot into the frame's batch (and the pressure text), then its rollover.
void DrawMarinePlot(TNDBCRenderObject &plot, const TMarineDrawInput &base) {
    // A copy, because position and depth fade belong to this plot while the rest is shared by the
    // frame.
    TMarineDrawInput in = base;
    glm::vec3 globe, screen;
    float lon = 0, lat = 0;
    // A ship's position comes from its report, a buoy's from the station table. An index outside
    // either one skips the plot.
    if (plot.mStnIdx == ShipPlotStation) {
        const int32_t idx = plot.mIndices.empty() ? -1 : plot.mIndices[0].idx;
        if (!in.shipSet || idx < 0 || size_t(idx) >= in.shipSet->size())
            return;
        const TNDBCSHIPObservation &o = (*in.shipSet)[size_t(idx)];
        lon = o.x, lat = o.y;
    } else {
        if (plot.mStnIdx >= NDBCStations.size())
            return;
        lon = NDBCStations[plot.mStnIdx].X, lat = NDBCStations[plot.mStnIdx].Y;
    }
    LatLonToGlobe(globe, lon, lat);
    ProjectToScreen(MapCamera, screen, globe);
    in.x = screen.x;
    in.y = screen.y;
    in.depthFade = DepthFadeFactor(screen.z);
    const TMarinePlotShown r = ResolveMarinePlot(plot, in);
    if (r.drawn) {
        // No direction here means calm or variable wind, which gets its own symbol instead of a
        // barb.
        if ((in.obsIdx == 0 || in.obsIdx == 2) && r.direction < 0)
            obs::DrawVariableWind(r.value, r.x, r.y, r.alpha);
        else if (in.obsIdx == 0 || in.obsIdx == 2)
            BatchBarb(r.value, r.direction, lon, lat, r, in.obsIdx);
        else
            DrawMarineNumber(r.value, r, in.obsIdx);
    }
    if (render::MapInteractionMode != render::mimInteract || MarineRolloverShown ||
        !CursorInScreenRect(TFloatRect{0, 0, 18, 18}, glm::vec2(r.x, r.y), false))
        return;
    std::string block;
    if (r.shipReport >= 0) {
        const TNDBCSHIPObservation &o = (*in.shipSet)[size_t(r.shipReport)];
        block = ShipRolloverBlock(o, TimeText(o.timestamp));
    } else if (r.entry >= 0 && plot.mStnIdx != ShipPlotStation) {
        // The entry lies within the list, since MarineTimeIndex limits its result by the list's
        // length; the observation index it holds is still checked against the set.
        const int32_t idx = plot.mIndices[size_t(r.entry)].idx;
        if (plot.mContWind && in.contWind && idx >= 0 && size_t(idx) < in.contWind->size()) {
            const TNDBCContinuousWindObservation &o = (*in.contWind)[size_t(idx)];
            block = ContWindRolloverBlock(o, TimeText(o.timestamp));
        } else if (!plot.mContWind && in.stdMet && idx >= 0 && size_t(idx) < in.stdMet->size()) {
            const TNDBCStdMetObservation &o = (*in.stdMet)[size_t(idx)];
            block = StdMetRolloverBlock(o, TimeText(o.timestamp));
        }
    }
    // Leaves the flag clear, so another plot under the cursor can still supply the text.
    if (block.empty())
        return;
    MarineRolloverShown = true;
    AppendMarineRollover(render::RolloverText, block);
}

} // namespace marine

// Only notes the request. The sheet is freed and loaded again by the next RenderMarineObservations
// call that gets as far as drawing.
void ReleaseMarineNumberSheet() {
    numberSheetReleaseRequested = true;
}

void RenderMarineObservations() {
    const bool buoys = ProductsStatus.marineBuoyObsOn, ships = ProductsStatus.marineShipObsOn;
    if (!buoys && !ships) {
        // Both kinds off: the status is still refreshed, so that a wait shown earlier does not
        // stay behind.
        marine::RefreshMarineStatusLine(false, false, 0);
        return;
    }
    // Comes before the status line, which judges by the adopted sets whether data has arrived.
    AdoptMarineObservationSets();
    marine::RefreshMarineStatusLine(buoys, ships, ProductsStatus.marineObsIdx);
    if (!MarinePlotSet.load())
        return;
    MarineRolloverShown = false;
    marine::AdoptMarinePlotSet();
    const int obsIdx = ProductsStatus.marineObsIdx;
    LookUpMarinePalette(obsIdx);
    const bool large = Settings.ndbcLargeFont;
    if (dx11::DeviceChanged(textureDevice)) {
        LoadSheet(windBarbSheet, "Art/WindBarbSheet3.png");
        numberSheetReleaseRequested = true;
    }
    // Only this thread touches the sheets: a release asked for by the frame is carried out here.
    if (numberSheetReleaseRequested.exchange(false) || numberSheetLarge != large) {
        numberSheetLarge = large;
        LoadSheet(MarineNumberSheet, large ? "Art/TempSheetLarge.png" : "Art/TempSheet.png");
    }
    // Time, tick and sets are read once, so all plots of a frame are resolved for the same moment.
    marine::TMarineDrawInput in;
    in.mapTime = MapTime.load();
    in.interpolate = ProductsStatus.interpMETAR;
    in.obsIdx = obsIdx;
    in.buoys = buoys;
    in.ships = ships;
    in.tick = FrameTick.load();
    in.stdMet = StdMetRenderSet.load();
    in.contWind = ContWindRenderSet.load();
    in.shipSet = ShipRenderSet.load();
    plotBatch.Free();
    for (TNDBCRenderObject &plot : *MarinePlotSet.load())
        marine::DrawMarinePlot(plot, in);
    // One flush is enough: the parameter decides between barbs and numbers for the whole frame, so
    // the batch draws from a single sheet.
    if (plotBatch.SpriteCount > 0 && plotBatch.pSpriteTexture)
        RenderSpriteBatch(plotBatch, plotBatch.pSpriteTexture, true, false);
    plotBatch.Free();
}
