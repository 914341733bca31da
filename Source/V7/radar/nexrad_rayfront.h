// Live beam predictions: where the radar's antenna points now while a Level II volume is still being
// scanned. Predictions come from the times and azimuths of the newest radials of the live volume, and
// when those end before the present, from the same moment of the previous volume or the volume
// coverage pattern's cut table.
//
// Rebuilds start on the download threads, the factory's processing thread, the UI thread and the
// rendering thread. One rebuild runs at a time (a caller that finds one running does nothing), and each
// rebuild is published whole: readers take a snapshot and never see a half-built list. The live beam
// state is published the same way; its numbers are atomics as well for readers that want one value.
#pragma once

#include "core/basic_products.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TNEXRADLevel2Volume;

struct TNEXRADRayfrontBeamPrediction {
    TDateTime tStart = 0; // UTC start of the predicted sweep (or gap)
    TDateTime tEnd = 0;   // UTC end
    float azmStart = 0;   // degrees at tStart
    float tilt = 0;       // elevation of the sweep, degrees
    bool azmInc = false;  // the antenna turns with increasing azimuth
    int16_t spIdx = 0;    // scanned product the prediction was made from
    std::string sType;    // scan type (at most 4 characters); empty for the gap between two sweeps
};

using TNEXRADRayfrontBeamPredictions = std::vector<TNEXRADRayfrontBeamPrediction>;
using PNEXRADRayfrontBeamPredictions = std::shared_ptr<const TNEXRADRayfrontBeamPredictions>;

// The current predictions (0 to 2 entries, in time order); never nil.
PNEXRADRayfrontBeamPredictions NEXRADRayfrontPredictions();
// Replaces the predictions whole (the rebuild, and tests).
void PublishNEXRADRayfrontPredictions(TNEXRADRayfrontBeamPredictions predictions);
extern std::atomic<bool> NEXRADRayfrontPredictionsBusy;
extern std::atomic<TDateTime> NEXRADRayfrontPredictionTime; // local time of the last rebuild start

// The live beam: 0 = a prediction covers now, 255 = none.
struct TNEXRADLiveBeam {
    uint8_t state = 255;
    float azimuth = 0;  // degrees 0..360
    float progress = 0; // 0..1 of the predicted sweep elapsed
    float tilt = 0;     // degrees
    std::string scanType;
};
using PNEXRADLiveBeam = std::shared_ptr<const TNEXRADLiveBeam>;
PNEXRADLiveBeam NEXRADLiveBeam(); // never nil
extern std::atomic<uint8_t> NEXRADLiveBeamState;
extern std::atomic<float> NEXRADLiveBeamAzimuth;
extern std::atomic<float> NEXRADLiveBeamProgress;
extern std::atomic<float> NEXRADLiveBeamTilt;
// Publishes a live beam state whole (the numbers follow into the atomics).
void PublishNEXRADLiveBeam(TNEXRADLiveBeam beam);

void UpdateRayfrontBeamPredictions();
void ComputeRayfrontBeamPosition();
bool IsAzimuthIncreasing(float next, float current);
void EnableNEXRADSweepUpdateTimer();

// Predictions from one volume's radials, last being the index of the radial that stands for now;
// shift (days) is added to every time; the turning direction is read only while the engine's volume
// list is not empty. Appends to predictions.
void PredictRayfrontSweep(const TNEXRADLevel2Volume &volume, size_t last, TDateTime shift, bool volumeListNotEmpty,
                          TNEXRADRayfrontBeamPredictions &predictions);

// Predictions from the cut table of pattern vcp after the copy's first sweep, for the UTC time now;
// nothing when the pattern is unknown, the copy is empty or the live volume holds a SAILS cut.
void PredictRayfrontFromVCP(const TNEXRADRayfrontBeamPredictions &copy, uint8_t vcp, bool liveHasSAILS, TDateTime now,
                            TNEXRADRayfrontBeamPredictions &predictions);

namespace nexrad_engine {
// The engine's beam-prediction hooks and the factories' prediction service.
void InstallRayfrontHooks();
} // namespace nexrad_engine
