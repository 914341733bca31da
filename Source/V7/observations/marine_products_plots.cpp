// Marine plot selection: for the current view, one plot per buoy station with usable observations of
// the shown parameter and one per ship report, none crowding another, handed to the renderer
// through two buffers.
#include "observations/marine_products.h"

#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

// Selects the marine observations to draw and passes them to the renderer by switching between two
// buffers. RecomputeVisibleMarineObservations merges requests and runs RebuildOnce, which copies
// the camera and settings, holds the record sets and has BuildMarinePlots fill the buffer that is
// not being drawn; AdoptMarinePlotSet later makes it the drawn one. A candidate must be on screen,
// find its box free and have a usable value, in that order, so earlier candidates take the space.
// plotSwitchLock covers the choice and the switch of buffers, not the filling.
std::array<TNDBCRenderObjects, 2> MarinePlotBuffers;
std::atomic<TNDBCRenderObjects *> MarinePlotSet{nullptr};
// Set once a buffer is complete; cleared when it is adopted or when the next rebuild claims a
// buffer.
std::atomic<bool> MarinePlotsReady{false};

namespace {

// Metres per second to miles per hour: 10 m/s gives about 22.4 mph.
constexpr float kMph = 2.23694f;
// Times are in days, so three hours are 0.125.
constexpr double kShipSeparationDays = 3.0 / 24.0;

// One rebuild at a time; a request meanwhile is served by one more rebuild.
std::mutex rebuildLock;
std::atomic<bool> rebuildPending{false};
// The buffer choice of a rebuild and the renderer's adoption take this in turn, so the renderer never
// points at the buffer a rebuild is filling.
std::mutex plotSwitchLock;
// Keeps its value after an adoption; MarinePlotsReady tells whether it is still to be taken over.
TNDBCRenderObjects *filledBuffer = nullptr;

float Positive(float speed) {
    // The parser stores a missing speed as -1. A calm of 0 is a real value and stays 0.
    return speed < 0 ? marine::MissingPlotValue : speed * kMph;
}
float Fahrenheit(float c) {
    // The marker has to be tested before the conversion, which would turn it into an
    // ordinary-looking number. 20 degrees Celsius give 68.
    return c == 9999 ? marine::MissingPlotValue : c * 1.8f + 32;
}
float AboveMinusOne(float v, float factor = 1) {
    // The factor changes the unit after the test for the -1 marker: a wave height of 2 m becomes
    // about 6.56 feet.
    return v <= -1 ? marine::MissingPlotValue : v * factor;
}

// Serves buoy and ship records alike because their fields have the same names. Parameters 0 and 1
// belong to the continuous winds and end in the default.
template <class Obs> float StandardValue(const Obs &o, int obsIdx) {
    switch (obsIdx) {
    case 2:
        return Positive(o.wind_speed);
    case 3:
        return Positive(o.wind_gust_speed);
    case 4:
        return Fahrenheit(o.air_temp);
    case 5:
        return Fahrenheit(o.water_temp);
    case 6:
        return Fahrenheit(o.dew_pt);
    case 7:
        return AboveMinusOne(o.mslp);
    case 8:
        return AboveMinusOne(o.wvht, 3.28084f);
    case 9:
        return AboveMinusOne(o.apd);
    default:
        return marine::MissingPlotValue;
    }
}

// The range rows shared by buoys and ships (parameters 3-9).
bool CommonRange(float v, int obsIdx) {
    if (v == marine::MissingPlotValue)
        return false;
    switch (obsIdx) {
    case 3:
        // A gust of exactly 0 is not plotted. Limits apply to converted values, so this one is in
        // miles per hour.
        return v > 0 && v < 300;
    case 4:
    case 6:
        return v >= -100 && v <= 155;
    case 5:
        return v >= -20 && v <= 130;
    case 7:
        return v > 800 && v < 1200;
    case 8:
    case 9:
        return v >= 0 && v <= 200;
    default:
        return false;
    }
}

struct TBox {
    TDateTime time = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    // The edges belong to the box, so two boxes that only touch count as overlapping.
    bool Holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// One rebuild's state.
struct TBuild {
    // Both references must outlive the build. The boxes are kept across the buoy and the ship pass
    // of one build.
    const marine::TMarineBuildInput &in;
    TNDBCRenderObjects &plots;
    std::vector<TBox> boxes;
    bool shipMode = false;
    // Observation indices of each station, in set order (buoy mode).
    std::vector<std::vector<int32_t>> byStation;

    bool BoxIsFree(const TBox &c) const {
        // The centre and the four corners of the candidate are tested against each placed box.
        // That is enough because the boxes of one build share the same half sizes: when two of
        // them overlap, a corner of one lies in the other.
        const int cx = (c.left + c.right) / 2, cy = (c.top + c.bottom) / 2;
        for (const TBox &b : boxes) {
            // Ship reports far enough apart in time may share a place: two from 12:00 and 16:00
            // can, two from 12:00 and 14:00 cannot.
            if (shipMode && c.time != 0 && std::fabs(c.time - b.time) >= kShipSeparationDays)
                continue;
            if (b.Holds(cx, cy) || b.Holds(c.left, c.top) || b.Holds(c.right, c.top) || b.Holds(c.left, c.bottom) ||
                b.Holds(c.right, c.bottom))
                return false;
        }
        return true;
    }

    bool IsNewStationPlot(int station) const {
        // Without a drawn set to compare with, every plot counts as new.
        if (!in.previous)
            return true;
        return std::none_of(in.previous->begin(), in.previous->end(),
                            [&](const TNDBCRenderObject &p) { return p.mStnIdx == station; });
    }
    bool IsNewShipPlot(int report) const {
        if (!in.previous)
            return true;
        return std::none_of(in.previous->begin(), in.previous->end(), [&](const TNDBCRenderObject &p) {
            // Ship plots all carry the same station number, so a report is recognised by its index
            // in the ship set.
            return p.mStnIdx == marine::ShipPlotStation && p.mCount == 1 && p.mIndices.size() == 1 &&
                   p.mIndices[0].idx == report;
        });
    }

    template <class Set> void AddStationEntries(TNDBCRenderObject &plot, const Set &set, int station, bool contWind) {
        for (int32_t j : byStation[size_t(station)]) {
            const auto &o = set[size_t(j)];
            if (!marine::BuoyValueInRange(o, in.obsIdx))
                continue;
            // The first usable observation sets up the plot and later ones only add an entry. If
            // none is usable, mCount stays 0 and the station gets no plot.
            if (plot.mCount == 0) {
                plot.mCount = 1;
                plot.mStnIdx = static_cast<uint16_t>(station);
                plot.mContWind = contWind;
                plot.newTime = in.tick;
                plot.newObject = IsNewStationPlot(station);
                plot.mIndices = {{j, o.timestamp}};
            } else if (std::none_of(plot.mIndices.begin(), plot.mIndices.end(),
                                    [&](const TNDBCRenderObjectDataIndex &e) { return e.time == o.timestamp; })) {
                // The latest-observations file and an hourly file often hold the same observation.
                plot.mIndices.push_back({j, o.timestamp});
                ++plot.mCount;
            }
        }
    }

    // i is the index of a report in ship mode and of a station otherwise.
    bool NewNDBCObject(TNDBCRenderObject &plot, int i) {
        if (shipMode) {
            const TNDBCSHIPObservation &r = (*in.shipSet)[size_t(i)];
            if (!marine::ShipValueInRange(r, in.obsIdx))
                return false;
            plot.mCount = 1;
            plot.mStnIdx = marine::ShipPlotStation;
            plot.newTime = in.tick;
            plot.newObject = IsNewShipPlot(i);
            plot.mIndices = {{i, r.timestamp}};
        } else if (in.obsIdx < 2) {
            AddStationEntries(plot, *in.contWind, i, true);
        } else {
            AddStationEntries(plot, *in.stdMet, i, false);
        }
        if (plot.mCount == 0)
            return false;
        // The observations may come from several files and out of order; the first and last
        // entries are the time range only after sorting. The list cannot be empty here, since
        // mCount was tested above.
        std::stable_sort(
            plot.mIndices.begin(), plot.mIndices.end(),
            [](const TNDBCRenderObjectDataIndex &a, const TNDBCRenderObjectDataIndex &b) { return a.time < b.time; });
        plot.minTime = plot.mIndices.front().time;
        plot.maxTime = plot.mIndices.back().time;
        return true;
    }

    void ProjectAndAddMarinePlot(double lat, double lon, int i, TDateTime time) {
        double sx = 0, sy = 0, sz = 0;
        in.project(lat, lon, sx, sy, sz);
        // Written as a negated positive test so that a NaN coordinate is refused as well.
        if (!(sz <= 1 && sx > 0 && sx < in.width && sy > 0 && sy < in.height))
            return;
        TBox c;
        // Time 0 switches off the time rule in BoxIsFree, as a buoy plot stands for all of its
        // observations.
        c.time = shipMode ? time : 0;
        // With hx = 8 and sx = 100.4 the box runs from 92 to 108.
        c.left = static_cast<int>(std::nearbyint(sx - in.hx));
        c.top = static_cast<int>(std::nearbyint(sy - in.hy));
        c.right = static_cast<int>(std::nearbyint(sx + in.hx));
        c.bottom = static_cast<int>(std::nearbyint(sy + in.hy));
        if (!BoxIsFree(c))
            return;
        TNDBCRenderObject plot;
        if (!NewNDBCObject(plot, i))
            return;
        plots.push_back(std::move(plot));
        // The box is recorded only now, so a station or report without a usable value does not
        // block its neighbours.
        boxes.push_back(c);
    }

    template <class Set> void BuoyPlots(const Set &set) {
        const size_t stations = NDBCStations.size();
        byStation.assign(stations, {});
        // The flags are left from the previous build and must be cleared before the set is
        // counted.
        for (TNDBCStation &s : NDBCStations)
            s.represented = false;
        for (size_t j = 0; j < set.size(); ++j) {
            const int32_t stn = set[j].stn_id;
            // Groups the observations in one pass, so no station has to search the whole set. An
            // index outside the current station list is skipped.
            if (stn >= 0 && size_t(stn) < stations) {
                byStation[size_t(stn)].push_back(static_cast<int32_t>(j));
                NDBCStations[size_t(stn)].represented = true;
            }
        }
        // Stops below ShipPlotStation, the number that marks ship plots in mStnIdx, so no buoy can
        // be taken for a ship.
        for (size_t s = 0; s < stations && s < marine::ShipPlotStation; ++s)
            if (NDBCStations[s].represented)
                ProjectAndAddMarinePlot(NDBCStations[s].Y, NDBCStations[s].X, static_cast<int>(s), 0);
    }
};

} // namespace

namespace marine {

float ContWindPlotValue(const TNDBCContinuousWindObservation &o, int obsIdx) {
    if (obsIdx == 0)
        return Positive(o.wind_speed);
    if (obsIdx == 1)
        return Positive(o.gust_speed);
    return MissingPlotValue;
}

float StdMetPlotValue(const TNDBCStdMetObservation &o, int obsIdx) {
    return StandardValue(o, obsIdx);
}

float ShipPlotValue(const TNDBCSHIPObservation &o, int obsIdx) {
    return StandardValue(o, obsIdx);
}

bool BuoyValueInRange(const TNDBCContinuousWindObservation &o, int obsIdx) {
    const float v = ContWindPlotValue(o, obsIdx);
    if (v == MissingPlotValue)
        return false;
    // A wind plot needs a direction; 65535 is the parser's missing marker, while a variable wind
    // (65534) passes.
    if (obsIdx == 0)
        return o.wind_dir != 65535;
    return obsIdx == 1 && v > 0 && v < 300;
}

bool BuoyValueInRange(const TNDBCStdMetObservation &o, int obsIdx) {
    const float v = StdMetPlotValue(o, obsIdx);
    if (v == MissingPlotValue)
        return false;
    if (obsIdx == 2)
        return o.wind_dir != 65535;
    return CommonRange(v, obsIdx);
}

bool ShipValueInRange(const TNDBCSHIPObservation &o, int obsIdx) {
    const float v = ShipPlotValue(o, obsIdx);
    if (v == MissingPlotValue)
        return false;
    // A ship's wind is judged by speed alone, so a report without a direction still qualifies.
    if (obsIdx == 2)
        return v >= 0 && v < 300;
    return CommonRange(v, obsIdx);
}

void MarineBoxHalfSize(int spacing, bool largeFont, int obsIdx, double &hx, double &hy) {
    // Spacing is a percentage added to the base size: 0 gives half sizes of 8 by 12, 50 gives 12
    // by 18, or 27 by 36 with the large font. The wind parameters 0 and 2 keep the small base.
    const double f = (spacing + 100) / 100.0;
    const bool large = largeFont && obsIdx != 0 && obsIdx != 2;
    hx = (large ? 18 : 8) * f;
    hy = (large ? 24 : 12) * f;
}

void BuildMarinePlots(const TMarineBuildInput &in, TNDBCRenderObjects &plots) {
    TBuild b{in, plots, {}, false, {}};
    if (in.buoys) {
        if (in.obsIdx < 2 && in.contWind && !in.contWind->empty())
            b.BuoyPlots(*in.contWind);
        else if (in.obsIdx >= 2 && in.stdMet && !in.stdMet->empty())
            b.BuoyPlots(*in.stdMet);
    }
    if (in.ships && in.shipSet && !in.shipSet->empty()) {
        b.shipMode = true;
        b.byStation.clear();
        // The file lists the newest reports first: the walk ends at the first one before the window.
        for (size_t i = 0; i < in.shipSet->size(); ++i) {
            const TNDBCSHIPObservation &r = (*in.shipSet)[i];
            if (r.timestamp < in.windowStart)
                break;
            // A zero time would also switch off the separation by time in BoxIsFree.
            if (r.timestamp > 0)
                b.ProjectAndAddMarinePlot(r.y, r.x, static_cast<int>(i), r.timestamp);
        }
    }
}

// A rebuild fills its buffer outside plotSwitchLock, so call this only while none is under way.
void ResetMarinePlots() {
    std::lock_guard guard(plotSwitchLock);
    for (TNDBCRenderObjects &b : MarinePlotBuffers)
        b.clear();
    MarinePlotSet = nullptr;
    MarinePlotsReady = false;
    filledBuffer = nullptr;
    rebuildPending = false;
    MarineRecomputeRequested = false;
}

// Rendering thread, start of a frame: a complete new plot set becomes the drawn one.
bool AdoptMarinePlotSet() {
    std::lock_guard guard(plotSwitchLock);
    if (!MarinePlotsReady || !filledBuffer)
        return false;
    MarinePlotsReady = false;
    // The buffer drawn until now becomes the one the next rebuild may fill.
    MarinePlotSet = filledBuffer;
    return true;
}

} // namespace marine

namespace {

// Holds a kind's render set for the rebuild and lets it go on every exit.
struct TSetHold {
    marine::TMarineSetKind kind;
    explicit TSetHold(marine::TMarineSetKind k) : kind(k) { marine::HoldRenderSet(k); }
    ~TSetHold() { marine::ReleaseRenderSet(kind); }
};

void RebuildOnce() {
    // Cleared before any state is read, so a request made during the rebuild is not lost.
    MarineRecomputeRequested = false;
    const bool buoys = ProductsStatus.marineBuoyObsOn, ships = ProductsStatus.marineShipObsOn;
    if (!buoys && !ships)
        return;
    marine::TMarineBuildInput in;
    in.obsIdx = ProductsStatus.marineObsIdx;
    marine::MarineBoxHalfSize(Settings.ndbcSpacing, Settings.ndbcLargeFont, in.obsIdx, in.hx, in.hy);
    TNDBCRenderObjects *work = nullptr;
    {
        std::lock_guard guard(plotSwitchLock);
        // Withdrawn in the same locked step as the choice; otherwise the renderer could adopt the
        // buffer that is about to be cleared.
        MarinePlotsReady = false;
        work = MarinePlotSet.load() == &MarinePlotBuffers[0] ? &MarinePlotBuffers[1] : &MarinePlotBuffers[0];
    }
    work->clear();
    TMapCamera camera;
    {
        std::lock_guard cameraLock(CameraLock);
        // A copy gives all plots of this build the same view and keeps CameraLock only briefly.
        camera = MapCamera;
    }
    in.project = [&camera](double lat, double lon, double &x, double &y, double &z) {
        glm::vec3 globe, screen;
        LatLonToGlobe(globe, static_cast<float>(lon), static_cast<float>(lat));
        ProjectToScreen(camera, screen, globe);
        x = screen.x, y = screen.y, z = screen.z;
    };
    in.width = DrawTargetSize.Width;
    in.height = DrawTargetSize.Height;
    in.buoys = buoys;
    in.ships = ships;
    // The window reaches two hours beyond the loop: a loopLength of 6 goes back 8/24 of a day.
    in.windowStart = core::ProductClock.NowUTC() - (ProductsStatus.loopLength + 2) / 24.0;
    in.tick = FrameTick.load();
    in.previous = MarinePlotSet.load();
    const marine::TMarineSetKind buoyKind = in.obsIdx < 2 ? marine::mskContWind : marine::mskStdMet;
    std::optional<TSetHold> buoyHold, shipHold;
    if (buoys) {
        buoyHold.emplace(buoyKind);
        // The set is held before its pointer is loaded. Only the kind chosen by obsIdx is held,
        // and BuildMarinePlots reads only that one, as it makes the same choice.
        in.stdMet = StdMetRenderSet.load();
        in.contWind = ContWindRenderSet.load();
    }
    if (ships) {
        shipHold.emplace(marine::mskShip);
        in.shipSet = ShipRenderSet.load();
    }
    // Until a shown set has data the previous plots stay on screen; ships do not wait for buoys.
    const auto filled = [](const auto *set) { return set && !set->empty(); };
    const bool buoyData = buoys && (in.obsIdx < 2 ? filled(in.contWind) : filled(in.stdMet));
    const bool shipData = ships && filled(in.shipSet);
    if (buoyData || shipData)
        marine::BuildMarinePlots(in, *work);
    // The sets can go now, because the plots keep indices and times rather than pointers into
    // them.
    buoyHold.reset();
    shipHold.reset();
    if (!buoyData && !shipData)
        return;
    std::lock_guard guard(plotSwitchLock);
    filledBuffer = work;
    MarinePlotsReady = true;
    // With nothing drawn yet there is no set to protect, so the first one is shown without waiting
    // for an adoption.
    if (!MarinePlotSet.load())
        MarinePlotSet = work;
}

} // namespace

void RecomputeVisibleMarineObservations() {
    // Must be set before trying the lock: a caller that fails to get it relies on the running
    // thread reading this flag after releasing the lock.
    rebuildPending = true;
    while (rebuildPending.load()) {
        std::unique_lock lock(rebuildLock, std::try_to_lock);
        if (!lock.owns_lock())
            return; // the rebuild under way sees the request when it ends
        // Cleared before the rebuild starts, so three requests arriving during it lead to one
        // further rebuild, not three.
        if (!rebuildPending.exchange(false))
            return;
        RebuildOnce();
    }
}

bool MarineRecomputePending() {
    // Tells of requests not yet taken up; a rebuild already running does not count by itself.
    return MarineRecomputeRequested.load() || rebuildPending.load();
}
