// What a layer shows the user at a place, for the layer commands of viz4-inspect: the program started
// as it starts (its start-up hooks, palettes and shaders) on a headless surface, no loader or download
// running; a command puts a product into its layer as the layer's loader does, then asks, place by
// place, for the line the probe reads there (the frame's own probe passes, the view straight down on
// the place) and for the legend the map draws.
#pragma once

#include "core/globals.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace inspect {

// What the probe and the legend say at one place.
struct TProbeReading {
    std::string line;                // the readout's line of the target, without its line end; empty: none
    uint16_t raw = 0;                // the value the target's probe surface holds at the place (0: nothing drawn)
    bool drawn = false;              // the layer drew into the probe surface at the place
    double seenLat = 0, seenLon = 0; // the place under the pixel read, by the map camera (a check of the view)
};

struct TLegendReading {
    bool shown = false;
    std::string unit;
    double min = 0, max = 0;
    std::string palette;
};

class TProbeRig {
public:
    // Starts the renderer on a headless surface with the program's hooks, settings at their defaults,
    // the palettes and shaders of the source tree and a data folder of its own. False (why says) without
    // a device.
    bool Start(std::string &why);
    ~TProbeRig();

    // The probe readout of a target (3 NEXRAD, 4 model fill, 1 GOES, 6 NDFD, 10 MRMS, ...) at a place:
    // two frames with the view straight down on it (the probe surfaces are drawn once the view rests).
    TProbeReading ReadoutAt(int32_t target, double lon, double lat);
    // The legend rows the map would draw now, of the legend source (render::lrNEXRAD, ...).
    TLegendReading Legend(int source);

    std::string DataFolderPath() const { return root_ + "/VIZ4/"; }

private:
    std::string root_;
    bool started_ = false;
};

// A program built beside viz4-inspect (the decoder program "degrib", "viz4-ncdecode").
std::string BesideInspect(const std::string &name);

// A reading as JSON fields: "probe" (the line or null), "raw".
std::string ProbeJson(const TProbeReading &reading);
std::string LegendJson(const TLegendReading &legend);

// The probe line's leading number (null when it has none: a class name, "RF") and its text after it.
struct TProbeValue {
    bool number = false;
    double value = 0;
    std::string unit;
};
TProbeValue ParseProbeLine(const std::string &line);

// Places to read: "--at=LAT,LON;LAT,LON..." from the arguments (taken out); empty when none given.
using TPlaces = std::vector<std::pair<double, double>>;
TPlaces TakePlaces(std::vector<std::string> &arguments);
// "--name=value" taken out of the arguments; fallback when absent.
std::string TakeOption(std::vector<std::string> &arguments, const std::string &name, const std::string &fallback);

// The places read by the probe of a target: a JSON list of {"lat", "lon", "probe", "raw"}.
std::string PlacesJson(TProbeRig &rig, int32_t target, const TPlaces &places);

// A layer command: the places taken out, the rig started, the options taken out and applied by
// options(arguments) (false: usage), then one JSON line a file from inspect(rig, file, places); status 1
// when a line says "error".
int RunLayerCommand(std::vector<std::string> arguments, const char *name, const char *usage,
                    const std::function<bool(std::vector<std::string> &)> &options,
                    const std::function<std::string(TProbeRig &, const std::string &, const TPlaces &)> &inspect);

} // namespace inspect
