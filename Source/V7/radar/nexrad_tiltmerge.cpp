#include "nexrad_tiltmerge.h"

#include "nexrad_level2_load.h"

#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <shared_mutex>

std::mutex TiltmergeLock;
std::vector<uint8_t> TiltmergeGrid;
std::array<float, TiltmergeRowCount> TiltmergeRowAzimuths{};
double TiltmergeBaseAzimuth = 0;
double TiltmergeLastSeedAzimuth = 0;
T2DFloatPoint TiltmergeSweepStart;
TDateTime TiltmergeStartTime = 0;
std::atomic<int32_t> TiltmergeMergedCount{0};
std::atomic<bool> TiltmergeSeeded{false};
std::atomic<float> TiltmergeMaxEchoHeight{0};
core::TSharedText TiltmergeSite;
PTiltmergeTiltFunction TiltmergeLowTiltFunction;

namespace {

// The cache of tilt functions; records in it are never changed, only dropped.
std::mutex TiltFunctionsLock;
std::vector<PTiltmergeTiltFunction> TiltmergeTiltFunctions;

// Time of the first radial of the volume whose radials TiltmergeMergedCount counts (0: none yet);
// guarded by TiltmergeLock.
TDateTime MergedVolumeKey = 0;

// The region last merged, waiting for the renderer.
std::mutex RegionLock;
bool RegionPending = false;
std::vector<float> RegionWeights;
float RegionAzimuth1 = 0, RegionAzimuth2 = 0;

constexpr float SupplementalCutElevation = 0.7f; // degrees: a late cut below it is a low repeat

bool IsVCP12(uint8_t vcp) {
    return vcp == 12 || vcp == 212;
}

int WrapRowDown(int r) {
    return r == 0 ? TiltmergeRowCount - 1 : r - 1;
}
int WrapRowUp(int r) {
    return r + 1 >= TiltmergeRowCount ? 0 : r + 1;
}

// a moved by a whole turn when it lies more than half a turn from the row's azimuth.
double UnwrapTiltmergeAzimuth(double a, double rowAzimuth) {
    if (rowAzimuth - a > 180)
        return a + 360;
    if (a - rowAzimuth > 180)
        return a - 360;
    return a;
}

// Azimuth of a radial relative to the composite's first radial, in [0, 360).
double RelativeAzimuth(double azimuth) {
    double rel = azimuth + 360 - TiltmergeBaseAzimuth;
    if (rel < 0)
        rel += 360;
    if (rel >= 360)
        rel = std::fmod(rel, 360.0);
    return rel;
}

PTiltmergeTiltFunction LowTiltFunction() {
    if (!TiltmergeLowTiltFunction) {
        auto fn = std::make_shared<TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction>();
        fn->tilt = 0.5f;
        fn->coefficients.assign(TiltmergeGateCount, 1.0f);
        fn->heights = nexrad_engine::LowTiltBeamHeights();
        TiltmergeLowTiltFunction = std::move(fn);
    }
    return TiltmergeLowTiltFunction;
}

// Blends the radial into its row (and the next with two rows) with the azimuth weight of its
// distance from the row's azimuth unless the full weight is asked for.
void MergeRadialIntoTiltmerge(const TNEXRADLevel2Record &radial, std::span<const uint8_t> gates, bool twoRows,
                              bool fullWeight, double row,
                              const TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction &fn) {
    int r = static_cast<int>(std::trunc(row));
    if (r < 0 || r >= TiltmergeRowCount)
        return;
    double s = 1;
    if (!fullWeight) {
        double a = radial.tiltmergeAzm;
        if (a < 360)
            a += 360;
        const auto weight = [&](int rr) {
            const double ra = TiltmergeRowAzimuths[size_t(rr)];
            return (0.5 - (ra - UnwrapTiltmergeAzimuth(a, ra))) / 0.5;
        };
        double f = weight(r);
        if (f <= 0) {
            r = WrapRowDown(r);
            f = weight(r);
        } else if (f >= 2) {
            r = WrapRowUp(r);
            f = weight(r);
        }
        if (f > 1)
            f = 2 - f;
        if (f < 0)
            f = 0;
        s = f;
    }
    const bool velocity = radial.hasHighResVELData;
    MergeGatesIntoTiltmergeRow(r, gates, velocity, fn, static_cast<float>(s));
    if (twoRows)
        MergeGatesIntoTiltmergeRow(WrapRowUp(r), gates, velocity, fn, static_cast<float>(s));
}

// Merges the radials from `first` to the last (caller holds TiltmergeLock, the grid exists).
void MergeRadialsIntoTiltmerge(TNEXRADLevel2Volume &volume, size_t first) {
    std::vector<uint8_t> gates;
    auto &radials = volume.messageGroups;
    for (size_t i = first; i < radials.size(); ++i) {
        TNEXRADLevel2Record &radial = radials[i];
        if (i >= 719)
            TiltmergeSeeded = true;
        if (radial.tiltmergeAzm < 0)
            radial.tiltmergeAzm = radial.dataHeader31.azm;
        if (!radial.hasHighResREFData)
            continue;
        const TNEXRADLevel2Message31DataHeader &h = radial.dataHeader31;
        // An azimuth number outside the 720 rows names no row: the radial is left out.
        if (h.azm_num < 1 || h.azm_num > TiltmergeRowCount)
            continue;
        const double az = radial.tiltmergeAzm;
        const int k = h.azm_num - 1;
        const bool seeded = TiltmergeSeeded;
        double row = 0;
        bool twoRows = false, fullWeight = false;
        if (h.azm_res == 1) {
            if (!seeded) {
                row = k;
                TiltmergeRowAzimuths[size_t(k)] = static_cast<float>(az < 360 ? az + 360 : az);
            } else {
                fullWeight = true;
                if (h.azm_num == 1) {
                    if (h.elev < SupplementalCutElevation)
                        TiltmergeMaxEchoHeight = 0;
                    UpdateTiltmergeCAPPITop();
                    row = std::nearbyint(RelativeAzimuth(h.azm) / 360 * 719);
                    if (row > 719)
                        row -= 719;
                    TiltmergeSweepStart = {row, az};
                } else {
                    radial.tiltmergeAzm = static_cast<float>(k / 719.0 * 359.5 + TiltmergeSweepStart.Y);
                    row = std::nearbyint(k + TiltmergeSweepStart.X);
                    if (row > 719)
                        row -= 719;
                }
            }
        } else {
            if (h.azm_num == 1) {
                UpdateTiltmergeCAPPITop();
                int r = static_cast<int>(std::nearbyint(RelativeAzimuth(az) / 360 * 719));
                const double a = az + 360;
                const auto distance = [&](int rr) { return std::fabs(a - TiltmergeRowAzimuths[size_t(rr)]); };
                if (r == 719) {
                    if (distance(0) < distance(719))
                        r = 0;
                } else if (r >= 0 && r < 719 && distance(r + 1) < distance(r)) {
                    r = r + 1;
                }
                row = r;
                TiltmergeSweepStart = {row, az};
            } else {
                radial.tiltmergeAzm = static_cast<float>(k / 359.0 * 359.5 + TiltmergeSweepStart.Y);
                row = 2.0 * k + TiltmergeSweepStart.X;
                if (row > 719)
                    row -= 719;
            }
            twoRows = true;
        }

        if (radial.ReadData(volume.Stream(), 5, false, gates) <= 0)
            gates.clear();
        const std::span<const uint8_t> used(gates.data(), std::min<size_t>(gates.size(), TiltmergeGateCount));
        if (!seeded && h.elev_num == 1 && !radial.hasHighResVELData) {
            // The first sweep seeds the grid: its rows are copied as they come.
            std::copy(used.begin(), used.end(), TiltmergeGrid.begin() + std::ptrdiff_t(k) * TiltmergeGateCount);
            TiltmergeLastSeedAzimuth = radial.tiltmergeAzm;
            continue;
        }
        const PTiltmergeTiltFunction fn =
            h.elev_num > 3 && h.elev < SupplementalCutElevation ? LowTiltFunction() : GetTiltmergeTiltFunction(h.elev);
        MergeRadialIntoTiltmerge(radial, used, twoRows, fullWeight, row, *fn);
    }
}

// The merged region from radial p to the last: its start azimuth and where it ended, the whole
// circle when the radials closed one.
void HandOverMergedRegion(const TNEXRADLevel2Volume &volume, size_t p) {
    const auto &radials = volume.messageGroups;
    const float start = radials[p].dataHeader31.azm;
    float end = start;
    for (size_t k = p + 1; k < radials.size(); ++k) {
        end += radials[k].dataHeader31.azm - radials[k - 1].dataHeader31.azm;
        if (end >= std::fmod(start + 358, 360.0f) && end <= start) {
            end = start;
            break;
        }
    }
    SetTiltmergeUpdateRegion(GetTiltmergeTiltFunction(radials.back().dataHeader31.elev), end, start);
}

} // namespace

float TiltmergeCoefficient(double height, double base, double top) {
    const double g = (height - base) / (top - base);
    if (!(g > 0))
        return 1; // at or below the base, or not a number
    if (g >= 1)
        return 0;
    return static_cast<float>(1 - g);
}

PTiltmergeTiltFunction GetTiltmergeTiltFunction(float tilt) {
    std::lock_guard lock(TiltFunctionsLock);
    for (const PTiltmergeTiltFunction &fn : TiltmergeTiltFunctions)
        if (std::fabs(fn->tilt - tilt) <= 0.05f)
            return fn;
    auto fn = std::make_shared<TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction>();
    fn->tilt = tilt;
    fn->coefficients.resize(TiltmergeGateCount);
    fn->heights.resize(TiltmergeGateCount);
    const double base = Settings.nexradLevel2TiltmergeCAPPIBase;
    const double top = Settings.nexradLevel2TiltmergeCAPPITop;
    const float firstKm = NEXRADLevel2FirstGateRange / 1000.0f;
    for (int i = 0; i < TiltmergeGateCount; ++i) {
        const float h = ComputeBeamHeight(tilt, firstKm + static_cast<float>(i) / 4.0f) * 1000.0f;
        fn->heights[size_t(i)] = h;
        fn->coefficients[size_t(i)] = TiltmergeCoefficient(h, base, top);
    }
    TiltmergeTiltFunctions.push_back(fn);
    return fn;
}

size_t TiltmergeTiltFunctionCount() {
    std::lock_guard lock(TiltFunctionsLock);
    return TiltmergeTiltFunctions.size();
}

int32_t TiltmergeCAPPITopFor(float maxEchoHeight) {
    const double h = maxEchoHeight;
    if (!(h >= 13000))
        return 1000; // below 13 km, or not a number
    if (h > 20000)
        return 5500;
    return static_cast<int32_t>(std::nearbyint((h - 13000) / 7000 * 4500 + 1000));
}

void UpdateTiltmergeCAPPITop() {
    Settings.nexradLevel2TiltmergeCAPPITop = TiltmergeCAPPITopFor(TiltmergeMaxEchoHeight);
    std::lock_guard lock(TiltFunctionsLock);
    TiltmergeTiltFunctions.clear();
}

void MergeGatesIntoTiltmergeRow(int row, std::span<const uint8_t> gates, bool hasVelocity,
                                const TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction &fn, float s) {
    if (row < 0 || row >= TiltmergeRowCount || TiltmergeGrid.size() < TiltmergeGridSize)
        return;
    uint8_t *out = TiltmergeGrid.data() + size_t(row) * TiltmergeGateCount;
    const size_t n = std::min({gates.size(), fn.coefficients.size(), size_t(TiltmergeGateCount)});
    const bool selectiveMaximum = Settings.nexradLevel2TiltmergeSelectiveMaximum;
    int echoGates = 0;
    size_t lastEcho = 0;
    for (size_t j = 0; j < n; ++j) {
        const int c = gates[j];
        if (hasVelocity && c <= 1)
            continue;
        const int o = out[j];
        if (selectiveMaximum && o < c) {
            out[j] = static_cast<uint8_t>(c);
        } else {
            const double v = std::nearbyint(o + (c - o) * double(fn.coefficients[j]) * double(s));
            out[j] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
        if (c > 50) {
            ++echoGates;
            lastEcho = j;
        }
    }
    if (echoGates >= 201 && lastEcho < fn.heights.size()) {
        const float h = fn.heights[lastEcho];
        if (h > TiltmergeMaxEchoHeight)
            TiltmergeMaxEchoHeight = h;
    }
}

void TNEXRADLevel2VolumeFactory::UpdateCompositeData() {
    std::shared_lock volumeLock(VolumeLock);
    TNEXRADLevel2Volume *v = InternalVolume.get();
    if (!v || v->messageGroups.empty())
        return;
    const TNEXRADLevel2Message31DataHeader &first = v->messageGroups.front().dataHeader31;
    if (std::string(first.radar_id.data(), first.radar_id.size()) != TiltmergeSite.load())
        return;
    std::lock_guard lock(TiltmergeLock);
    // A newer live volume than the one counted starts from its first radial; an older one (a pass
    // still holding the volume just replaced) is left as it is.
    const TDateTime key = TNEXRADLevel2Record::GetRayDateTimeFromHeader(first);
    if (key < MergedVolumeKey)
        return;
    if (key > MergedVolumeKey) {
        MergedVolumeKey = key;
        TiltmergeMergedCount = 0;
    }
    const size_t p = size_t(std::max(0, TiltmergeMergedCount.load()));
    const size_t n = v->messageGroups.size();
    struct TCount {
        size_t n;
        ~TCount() { TiltmergeMergedCount = static_cast<int32_t>(n); }
    };
    if (!TiltmergeGrid.empty()) {
        TCount count{n};
        if (p < n)
            MergeRadialsIntoTiltmerge(*v, p);
    } else {
        // First use: the first radial with reflectivity starts the composite; a volume without
        // any leaves it unstarted (its count stays, so it starts with the first one that comes).
        const auto q = std::find_if(v->messageGroups.begin(), v->messageGroups.end(),
                                    [](const TNEXRADLevel2Record &r) { return r.hasHighResREFData; });
        if (q == v->messageGroups.end())
            return;
        TCount count{n};
        NEXRADLevel2FirstGateRange = q->highResREFDataHeader.first_gate;
        TiltmergeStartTime = TNEXRADLevel2Record::GetRayDateTimeFromHeader(q->dataHeader31);
        if (q->tiltmergeAzm < 0)
            q->tiltmergeAzm = q->dataHeader31.azm;
        TiltmergeBaseAzimuth = TiltmergeLastSeedAzimuth = double(q->tiltmergeAzm) + 360;
        for (int r = 0; r < TiltmergeRowCount; ++r) {
            double a = TiltmergeBaseAzimuth + 0.5 * r;
            if (a >= 720)
                a -= 360;
            TiltmergeRowAzimuths[size_t(r)] = static_cast<float>(a);
        }
        TiltmergeGrid.assign(TiltmergeGridSize, 0);
        MergeRadialsIntoTiltmerge(*v, size_t(q - v->messageGroups.begin()));
    }
    if (Settings.nexradLevel2TiltmergeUpdateEffect && p + 1 < n)
        HandOverMergedRegion(*v, p);
}

void TNEXRADLevel2VolumeFactory::ApplyCompositeToSweep(TNEXRADRadarSweep *pSweep) {
    if (!pSweep)
        return;
    std::lock_guard lock(TiltmergeLock);
    const int32_t merged = TiltmergeMergedCount;
    if (merged == 0 || TiltmergeGrid.size() < TiltmergeGridSize)
        return;
    TNEXRADRadarSweep &sweep = *pSweep;
    const std::string checksum = "1" + std::to_string(merged);
    if (sweep.productChecksum == checksum)
        return;
    sweep.productChecksum = checksum;
    sweep.freeRequest = false;
    sweep.sweepDataReady = false;
    sweep.startTime = TiltmergeStartTime;
    sweep.endTime = TiltmergeStartTime + 1;
    sweep.sweepDataType = NEXRADSweepFormatR8;
    sweep.sweepAzmCorrelationRange =
        sweep.sweepAzmCorrelationRangePRE = {TiltmergeBaseAzimuth - 360, TiltmergeLastSeedAzimuth};
    sweep.sweepProgress = sweep.sweepProgressPRE = 1;
    sweep.sweepRange = TiltmergeGateCount;
    sweep.sweepAzimuth = TiltmergeRowCount;
    sweep.sweepSwitchTime = 0;
    sweep.rangeScale = 1;
    sweep.sweepDataSize = static_cast<int>(TiltmergeGridSize);
    sweep.sweepDataLockFlag = true;
    sweep.sweepData.assign(TiltmergeGrid.begin(), TiltmergeGrid.begin() + std::ptrdiff_t(TiltmergeGridSize));
    sweep.sweepDataLockFlag = false;
    sweep.sweepDataReady = true;
}

int64_t TiltmergeEchoSum(const TNEXRADLevel2Volume &volume) {
    const auto product = std::find_if(volume.scannedProducts.begin(), volume.scannedProducts.end(),
                                      [](const TNEXRADLevel2ProductInterpretation &p) {
                                          return p.canonicalElev > 3.9f && p.prodIndex == NEXRADMomentREF && !p.partial;
                                      });
    if (product == volume.scannedProducts.end())
        return -1;
    const int64_t last = std::min<int64_t>(product->rayRange.Y, int64_t(volume.messageGroups.size()) - 1);
    std::vector<uint8_t> gates;
    int64_t sum = 0;
    for (int64_t i = std::max(0, product->rayRange.X); i <= last; ++i) {
        if (volume.messageGroups[size_t(i)].ReadData(volume.Stream(), 5, false, gates) <= 0)
            continue;
        for (uint8_t b : gates)
            if (b > 71)
                sum += b - 71;
    }
    return sum;
}

bool TNEXRADLevel2VolumeFactory::TiltmergeAvailable() {
    std::shared_lock lock(VolumeLock);
    const TNEXRADLevel2Volume *v = InternalVolume.get();
    if (!v || !IsVCP12(v->vcp) || v->scannedProducts.empty())
        return false;
    return TiltmergeEchoSum(*v) >= 5000;
}

void SetTiltmergeUpdateRegion(const PTiltmergeTiltFunction &weights, float azimuth1, float azimuth2) {
    std::lock_guard lock(RegionLock);
    RegionWeights = weights ? weights->coefficients : std::vector<float>();
    RegionAzimuth1 = azimuth1;
    RegionAzimuth2 = azimuth2;
    RegionPending = true;
}

bool TakeTiltmergeUpdateRegion(std::vector<float> &weights, float &azimuth1, float &azimuth2) {
    std::lock_guard lock(RegionLock);
    if (!RegionPending)
        return false;
    RegionPending = false;
    weights = std::move(RegionWeights);
    RegionWeights.clear();
    azimuth1 = RegionAzimuth1;
    azimuth2 = RegionAzimuth2;
    return true;
}

void FreeTiltmergeData() {
    std::lock_guard lock(TiltmergeLock);
    TiltmergeSite = std::string();
    TiltmergeSeeded = false;
    std::vector<uint8_t>().swap(TiltmergeGrid);
    MergedVolumeKey = 0;
}

void ResetTiltmergeForSite(const std::string &site) {
    std::lock_guard lock(TiltmergeLock);
    // Within a site the next live volume is told by its first radial's time (see UpdateCompositeData);
    // another site starts counting anew.
    if (TiltmergeSite.load() != site) {
        MergedVolumeKey = 0;
        TiltmergeMergedCount = 0;
    }
    TiltmergeSite = site;
}

void SetTiltmergeLowTiltFunction(float tilt, const std::vector<float> &coefficients,
                                 const std::vector<float> &heights) {
    auto fn = std::make_shared<TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction>();
    fn->tilt = tilt;
    fn->coefficients = coefficients;
    fn->heights = heights;
    std::lock_guard lock(TiltmergeLock);
    TiltmergeLowTiltFunction = std::move(fn);
}

std::vector<uint8_t> TiltmergeGridCopy() {
    std::lock_guard lock(TiltmergeLock);
    return TiltmergeGrid;
}

void nexrad_engine::InstallTiltmergeHooks() {
    Hooks.TiltmergeAvailable = [](TNEXRADLevel2VolumeFactory &f) { return f.TiltmergeAvailable(); };
    Hooks.UpdateCompositeData = [](TNEXRADLevel2VolumeFactory &f) { f.UpdateCompositeData(); };
    Hooks.ApplyCompositeToSweep = [](TNEXRADLevel2VolumeFactory &f, TNEXRADRadarSweep &s) {
        f.ApplyCompositeToSweep(&s);
    };
    Hooks.TiltmergeSeeded = [] { return TiltmergeSeeded.load(); };
    Hooks.TiltmergeMergedCount = [] { return int(TiltmergeMergedCount.load()); };
    Hooks.ResetTiltmergeForSite = ResetTiltmergeForSite;
    Hooks.SetTiltmergeLowTiltFunction = SetTiltmergeLowTiltFunction;
    Hooks.FreeTiltmergeData = FreeTiltmergeData;
    NEXRADLevel2Services().resetLiveComposite = [] { TiltmergeMaxEchoHeight = 0; };
}
