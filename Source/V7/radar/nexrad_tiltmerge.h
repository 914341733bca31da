// The live multi-tilt composite ("Tiltmerge"): one polar grid of 720 half-degree rows by 1832 gates
// of 250 m into which every new reflectivity radial of the live volume is blended as soon as the
// loader has it, each gate weighted by the height of the beam there, so that the low-level picture
// refreshes with every tilt rather than once a volume.
//
// Bytes of the grid are dBZ + 31, as the sweep rows of reflectivity. The grid starts zero-filled:
// rows the first sweep has not written show no echo. The composite persists across volumes; a new
// live volume is told apart from the one merged so far by the time of its first radial, and starts
// its merged count at 0, while radials of an older volume (a loader pass still holding the volume
// just replaced) are not merged over the newer one.
//
// Merging and copying run on the loader thread under TiltmergeLock; clearing (the state control)
// takes the same lock, so it waits for a merge under way instead of freeing the grid under it.
//
// The per-tilt gate functions are cached. A function is handed out as a shared, immutable record:
// emptying the cache (the CAPPI top changes with every sweep) frees none that another thread, such
// as a column-product build, still holds.
#pragma once

#include "core/globals.h"
#include "core/shared_value.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class TNEXRADLevel2Volume;

constexpr int TiltmergeRowCount = 720;   // half-degree rows
constexpr int TiltmergeGateCount = 1832; // 250 m gates
constexpr size_t TiltmergeGridSize = size_t(TiltmergeRowCount) * TiltmergeGateCount;

// The gate weights and beam heights of one tilt.
struct TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction {
    float tilt = 0;                  // degrees
    std::vector<float> coefficients; // 1832 gate weights 0..1
    std::vector<float> heights;      // 1832 beam heights of the gate centres, m
};
using PTiltmergeTiltFunction = std::shared_ptr<const TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction>;

// Guards the composite's grid and the fields below it that are not atomic.
extern std::mutex TiltmergeLock;
extern std::vector<uint8_t> TiltmergeGrid; // row r, gate g at r x 1832 + g; empty while not started
extern std::array<float, TiltmergeRowCount> TiltmergeRowAzimuths; // in [360, 720)
extern double TiltmergeBaseAzimuth;                               // first radial's azimuth + 360
extern double TiltmergeLastSeedAzimuth;
extern T2DFloatPoint TiltmergeSweepStart; // X row, Y azimuth of the first radial of the sweep merged
extern TDateTime TiltmergeStartTime;      // UTC of the composite's first radial
// Read without the lock by the state control and the loader.
extern std::atomic<int32_t> TiltmergeMergedCount;
extern std::atomic<bool> TiltmergeSeeded;
extern std::atomic<float> TiltmergeMaxEchoHeight; // m
extern core::TSharedText TiltmergeSite;
extern PTiltmergeTiltFunction TiltmergeLowTiltFunction; // guarded by TiltmergeLock

// The cached function of a tilt (one within 0.05 degree shares it), made on a miss from the CAPPI
// base and top and NEXRADLevel2FirstGateRange. Never nil.
PTiltmergeTiltFunction GetTiltmergeTiltFunction(float tilt);
// The weight of a gate whose beam centre is height m high: 1 at or below the base (and for NaN),
// 0 at or above the top, linear between.
float TiltmergeCoefficient(double height, double base, double top);
// The CAPPI top (m) for the highest beam height still showing echo.
int32_t TiltmergeCAPPITopFor(float maxEchoHeight);
// Sets the CAPPI top setting from TiltmergeMaxEchoHeight (not saved) and empties the cache.
void UpdateTiltmergeCAPPITop();
// Functions cached now (tests).
size_t TiltmergeTiltFunctionCount();

// Blends one radial's gates into grid row `row` (caller holds TiltmergeLock, the grid exists):
// gates of a radial carrying velocity with a byte of 1 or less are left out, a stronger value
// replaces the old one with the selective maximum, others blend by weight x s; the highest echo
// height is raised when at least 201 gates show more than 19 dBZ.
void MergeGatesIntoTiltmergeRow(int row, std::span<const uint8_t> gates, bool hasVelocity,
                                const TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction &fn, float s);

// The region a merge changed, for the renderer's flash: a copy of the weights of the last merged
// tilt and its end and start azimuths (equal: a full circle). Set on the loader thread, taken once
// on the rendering thread.
void SetTiltmergeUpdateRegion(const PTiltmergeTiltFunction &weights, float azimuth1, float azimuth2);
bool TakeTiltmergeUpdateRegion(std::vector<float> &weights, float &azimuth1, float &azimuth2);

// The state control's clearing: waits for a merge under way, frees the grid, empties the site and
// clears the seeded mark.
void FreeTiltmergeData();
// A new live factory of the site.
void ResetTiltmergeForSite(const std::string &site);
void SetTiltmergeLowTiltFunction(float tilt, const std::vector<float> &coefficients, const std::vector<float> &heights);
// A copy of the grid (empty while not started).
std::vector<uint8_t> TiltmergeGridCopy();
// The 40-dBZ rule of TiltmergeAvailable on a volume: the sum over the first regular reflectivity cut
// above 3.9 degrees of every gate byte above 71, less 71; -1 when the volume has no such cut.
int64_t TiltmergeEchoSum(const TNEXRADLevel2Volume &volume);

namespace nexrad_engine {
// The composite's engine hooks and the factories' reset of its echo height.
void InstallTiltmergeHooks();
} // namespace nexrad_engine
