/*
 * Works out where a radar's rotating beam should be now, between arrivals of data. A rebuild reads
 * the live volume's newest sweep; if that forecast has run out it turns to the previous volume
 * moved on by one volume interval, then to the scan pattern's cut table. The resulting list of
 * timed sweeps and pauses is published as an immutable snapshot, and the position function
 * interpolates an azimuth from it at the current UTC time and publishes a second snapshot. The
 * hooks installed at the end give the engine access to rebuilding, clearing and querying.
 */
#include "nexrad_rayfront.h"

#include "nexrad_level2_load.h"

#include "core/globals_time.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>

std::atomic<bool> NEXRADRayfrontPredictionsBusy{false};
std::atomic<TDateTime> NEXRADRayfrontPredictionTime{0};
// These four mirror the published beam so that single values can be read without the snapshot
// lock. They are stored one after another, so a reader needing values that belong together should
// take the snapshot instead.
std::atomic<uint8_t> NEXRADLiveBeamState{255};
std::atomic<float> NEXRADLiveBeamAzimuth{0};
std::atomic<float> NEXRADLiveBeamProgress{0};
std::atomic<float> NEXRADLiveBeamTilt{0};

namespace {

std::mutex SnapshotLock; // guards the two snapshot pointers only, never held while building
PNEXRADRayfrontBeamPredictions Predictions = std::make_shared<const TNEXRADRayfrontBeamPredictions>();
PNEXRADLiveBeam LiveBeam = std::make_shared<const TNEXRADLiveBeam>();

// Times are in days, so a count of milliseconds is multiplied by this to be added to one.
constexpr TDateTime kMs = 1.0 / core::MillisecondsPerDay;
constexpr TDateTime kGap = 750 * kMs; // the pause between two sweeps

TDateTime RayTime(const TNEXRADLevel2Record &r) {
    return TNEXRADLevel2Record::GetRayDateTimeFromHeader(r.dataHeader31);
}

// Shared access to a factory's volume, waiting at most 150 ms for the processing thread.
class TVolumeReader {
public:
    // Polls instead of blocking, so a long write to the volume delays a rebuild but cannot stall
    // it. The pointer is set only under the lock and stays usable only while this reader lives.
    explicit TVolumeReader(TNEXRADLevel2VolumeFactory &factory) : lock_(factory.VolumeLock, std::defer_lock) {
        for (int waited = 0; !(locked_ = lock_.try_lock()) && waited < 150; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (locked_)
            volume_ = factory.InternalVolume.get();
    }
    // The volume, nil when it is absent or could not be locked.
    const TNEXRADLevel2Volume *Volume() const { return volume_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    bool locked_ = false;
    const TNEXRADLevel2Volume *volume_ = nullptr;
};

// What the rebuild needs to know of the live volume, read under its lock.
struct TLiveFacts {
    bool radials = false;
    bool products = false;
    uint8_t vcp = 0;
    bool anySAILS = false;
    bool lastProductSAILS = false;
    float lastProductElev = 0;
    uint8_t firstElevNum = 0;
    float firstAzm = 0;
};

TLiveFacts ReadLiveFacts(const TNEXRADLevel2Volume &v) {
    TLiveFacts f;
    f.radials = !v.messageGroups.empty();
    f.products = !v.scannedProducts.empty();
    f.vcp = v.vcp;
    for (const auto &p : v.scannedProducts)
        f.anySAILS = f.anySAILS || p.SAILSFlag != 0;
    if (f.products) {
        f.lastProductSAILS = v.scannedProducts.back().SAILSFlag != 0;
        f.lastProductElev = v.scannedProducts.back().canonicalElev;
    }
    if (f.radials) {
        f.firstElevNum = v.messageGroups.front().dataHeader31.elev_num;
        f.firstAzm = v.messageGroups.front().dataHeader31.azm;
    }
    return f;
}

// Start time of the listing entry that names the live file (first 18 characters of its name); 0 when
// none does.
TDateTime LiveVolumeStart(const std::string &filePath) {
    const std::string key = std::filesystem::path(filePath).filename().string().substr(0, 18);
    // An empty key would be found in the first entry's name, so it must be turned away here.
    if (key.empty())
        return 0;
    for (uint16_t n = 0;; ++n) {
        const auto entry = GetNEXRADLevel2ListEntry(n);
        if (!entry)
            return 0;
        if (entry->fullname.find(key) != std::string::npos)
            return entry->time;
    }
}

// The time of day in the unit the radials' ray_time is compared in; a fraction of 0.75 gives
// 64,800,000.
uint32_t MillisecondsOfDay(TDateTime t) {
    const double ms = std::round((t - std::floor(t)) * core::MillisecondsPerDay);
    return static_cast<uint32_t>(ms);
}

// From the previous volume, the radial collected `elapsed` after its first one, moved one interval on.
bool PredictFromPrevious(TNEXRADLevel2VolumeFactory &previous, TDateTime elapsed, TDateTime interval,
                         const TLiveFacts &live, bool listed, TNEXRADRayfrontBeamPredictions &predictions) {
    TVolumeReader reader(previous);
    const TNEXRADLevel2Volume *v = reader.Volume();
    if (!v || v->messageGroups.size() <= 1)
        return false;
    const auto &radials = v->messageGroups;
    // The same moment into the previous volume as the live one has reached now.
    const double target = MillisecondsOfDay(RayTime(radials.front()) + elapsed);
    // Stays at the last radial when none is as late as the target. With ray times 1000, 2000 and
    // 3000 and a target of 2500, the search stops at the third and takes the second.
    size_t last = radials.size() - 1;
    for (size_t i = 1; i < radials.size(); ++i)
        if (radials[i].dataHeader31.ray_time >= target) {
            last = i - 1;
            break;
        }
    PredictRayfrontSweep(*v, last, interval, listed, predictions);
    // The previous volume ran behind the live one: its cut lies below the live volume's newest.
    if (live.radials && live.products && !live.lastProductSAILS && !predictions.empty()) {
        const int sp = predictions.front().spIdx;
        if (sp >= 0 && static_cast<size_t>(sp) < v->scannedProducts.size() &&
            v->scannedProducts[size_t(sp)].SAILSFlag == 0 &&
            v->scannedProducts[size_t(sp)].canonicalElev < live.lastProductElev) {
            predictions.clear();
            return false;
        }
    }
    // When both volumes begin with elevation number 1, the prediction is turned by the difference
    // of their first azimuths. Live 10 and previous 350 give -340, so a start of 100 becomes -240
    // and then 120.
    if (live.radials && live.firstElevNum == 1 && radials.front().dataHeader31.elev_num == 1)
        for (auto &p : predictions) {
            p.azmStart += live.firstAzm - radials.front().dataHeader31.azm;
            if (p.azmStart < 0)
                p.azmStart += 360;
        }
    return true;
}

// Tries the sources in order of closeness to the live scan. Fewer than two listing entries leave
// no interval to work with and give an empty list.
TNEXRADRayfrontBeamPredictions BuildPredictions() {
    TNEXRADRayfrontBeamPredictions predictions;
    TDateTime now = nexrad_engine::NowUTCTime();
    int cycles = 0;
    const auto e0 = GetNEXRADLevel2ListEntry(0);
    const auto e1 = GetNEXRADLevel2ListEntry(1);
    if (!e0 || !e1)
        return predictions;
    // The spacing of the two newest listed volumes stands for the length of one volume.
    const TDateTime interval = e0->time - e1->time;
    const TNEXRADLevel2FactoryRef liveFactory = nexrad_engine::FactoryOf(nexrad_engine::LiveSlot());
    const bool listed = nexrad_engine::VolumeSlotCount() > 0; // asked before any volume is locked
    const TDateTime start = liveFactory ? LiveVolumeStart(liveFactory->filePath) : 0;
    TLiveFacts live;
    // A live volume without radials (or one that cannot be read now) makes no previous-volume
    // prediction: the span since its start is taken as 0.
    TDateTime elapsed = 0;
    if (liveFactory) {
        TVolumeReader reader(*liveFactory);
        if (const TNEXRADLevel2Volume *v = reader.Volume())
            live = ReadLiveFacts(*v);
        if (live.radials && start > 0) {
            // Winds now back by whole intervals until it falls within one interval of the live
            // start. With 5-minute volumes and 12 minutes gone, now ends up at 2 minutes and
            // cycles at 2. The 30-second floor also keeps a zero or negative interval from looping
            // without end.
            if (interval > 30 / core::SecondsPerDay)
                while (now - start > interval) {
                    now -= interval;
                    ++cycles;
                }
            // live.radials is true only if the volume was read and has radials, so the pointer is
            // not nil and the last index cannot wrap.
            PredictRayfrontSweep(*reader.Volume(), reader.Volume()->messageGroups.size() - 1, 0, listed, predictions);
            elapsed = now - start;
        }
    }
    // After the winding above, this matters only for intervals of 30 seconds or less: 50 seconds
    // at an interval of 20 becomes 10.
    if (interval > 0 && elapsed > interval)
        elapsed = std::fmod(elapsed, interval);
    // Kept because the list is cleared below, while the scan pattern fallback needs the live
    // sweep's tilt and times as its starting point.
    const TNEXRADRayfrontBeamPredictions fromRadials = predictions;

    // The last entry's end is the expiry of the whole list. The comparison uses the wound-back
    // now, as the entries are still on that time base.
    if (elapsed > 0 && (predictions.empty() || now > predictions.back().tEnd)) {
        predictions.clear();
        const TNEXRADLevel2FactoryRef previous = nexrad_engine::FactoryOf(nexrad_engine::PreviousSlot());
        if (!previous || !PredictFromPrevious(*previous, elapsed, interval, live, listed, predictions)) {
            predictions.clear();
            PredictRayfrontFromVCP(fromRadials, live.radials ? live.vcp : 0, live.anySAILS, now, predictions);
        }
    }
    // Brings the entries back to real time by the intervals taken off now.
    if (cycles > 0)
        for (auto &p : predictions) {
            p.tStart += cycles * interval;
            p.tEnd += cycles * interval;
        }
    return predictions;
}

} // namespace

namespace {
// Takes the pointer by reference so that the copy is made under the lock. The caller's copy keeps
// its snapshot alive after a newer one is published.
template <class T> std::shared_ptr<const T> LoadSnapshot(const std::shared_ptr<const T> &from) {
    std::lock_guard guard(SnapshotLock);
    return from;
}
} // namespace

PNEXRADRayfrontBeamPredictions NEXRADRayfrontPredictions() {
    return LoadSnapshot(Predictions);
}

void PublishNEXRADRayfrontPredictions(TNEXRADRayfrontBeamPredictions predictions) {
    // Built before locking, so readers wait only for the pointer exchange and not for the
    // allocation.
    auto snapshot = std::make_shared<const TNEXRADRayfrontBeamPredictions>(std::move(predictions));
    std::lock_guard guard(SnapshotLock);
    Predictions = std::move(snapshot);
}

PNEXRADLiveBeam NEXRADLiveBeam() {
    return LoadSnapshot(LiveBeam);
}

void PublishNEXRADLiveBeam(TNEXRADLiveBeam beam) {
    auto snapshot = std::make_shared<const TNEXRADLiveBeam>(std::move(beam));
    std::lock_guard guard(SnapshotLock);
    NEXRADLiveBeamAzimuth = snapshot->azimuth;
    NEXRADLiveBeamProgress = snapshot->progress;
    NEXRADLiveBeamTilt = snapshot->tilt;
    NEXRADLiveBeamState = snapshot->state;
    LiveBeam = std::move(snapshot);
}

// Compares two neighbouring azimuths across north: a gap above 30 degrees is taken as the wrap,
// and the smaller side gets 360 added. Going from 359 to 2 compares 359 with 362 and is
// increasing; from 2 to 359 compares 362 with 359 and is not. Equal azimuths count as not
// increasing.
bool IsAzimuthIncreasing(float next, float current) {
    if (std::fabs(next - current) > 30) {
        if (next < 180)
            next += 360;
        else
            current += 360;
    }
    return current < next;
}

void EnableNEXRADSweepUpdateTimer() {
    if (core::AskHook(nexrad_engine::Hooks.RadarFrameExists, false))
        nexrad_engine::EnableFrameTimer(nexrad_engine::TFrameTimer::SweepUpdate);
}

// Appends to the list without clearing it: a running sweep followed by its pause, or the pause
// alone when the radial ends its sweep. Nothing is added if the index is out of range or no
// scanned product covers it. The shift moves the radial times, by zero for the live volume and one
// interval for the previous one.
void PredictRayfrontSweep(const TNEXRADLevel2Volume &volume, size_t last, TDateTime shift, bool volumeListNotEmpty,
                          TNEXRADRayfrontBeamPredictions &predictions) {
    const auto &radials = volume.messageGroups;
    if (last >= radials.size())
        return;
    const auto &products = volume.scannedProducts;
    // The product count serves as the mark for not found; rayRange includes both its ends.
    size_t sp = products.size();
    for (size_t i = 0; i < products.size(); ++i)
        if (static_cast<int64_t>(last) >= products[i].rayRange.X &&
            static_cast<int64_t>(last) <= products[i].rayRange.Y) {
            sp = i;
            break;
        }
    if (sp == products.size())
        return;
    const TNEXRADLevel2Message31DataHeader &l = radials[last].dataHeader31;
    const int rays = l.azm_res == 1 ? 720 : 360;
    TNEXRADRayfrontBeamPrediction p;
    p.tilt = products[sp].canonicalElev;
    p.sType = products[sp].sType.substr(0, 4);
    p.spIdx = static_cast<int16_t>(sp);
    // Strictly inside the sweep, so there is a remainder to extrapolate, and azm_num is not zero
    // when divided by below.
    if (l.azm_num < rays && l.azm_num > 0) {
        size_t first = last;
        // Back to the sweep's first radial: azimuth numbers count up from 1 within a sweep.
        while (first > 0 && radials[first].dataHeader31.azm_num > 1 &&
               radials[first - 1].dataHeader31.azm_num < radials[first].dataHeader31.azm_num)
            --first;
        const TNEXRADLevel2Message31DataHeader &f = radials[first].dataHeader31;
        p.azmStart = f.azm;
        p.tStart = RayTime(radials[first]) + shift;
        const double spanMs = static_cast<double>(l.ray_time) - static_cast<double>(f.ray_time);
        // Scales the time used so far to the full turn: radial 90 of 360, 3000 ms after the first,
        // gives 4 times 3000, or 12000 ms.
        p.tEnd = p.tStart + std::round(static_cast<double>(rays) / l.azm_num * spanMs) * kMs;
        // The direction comes from the sweep's first two radials; without a second one, or with an
        // empty volume list, it is taken as increasing.
        p.azmInc = first + 1 < radials.size() && volumeListNotEmpty
                       ? IsAzimuthIncreasing(radials[first + 1].dataHeader31.azm, f.azm)
                       : true;
        // Copied before p is moved into the list. An empty scan type marks the entry as a pause.
        TNEXRADRayfrontBeamPrediction gap = p;
        gap.tStart = p.tEnd;
        gap.tEnd = gap.tStart + kGap;
        gap.sType.clear();
        predictions.push_back(std::move(p));
        predictions.push_back(std::move(gap));
    } else {
        p.tStart = RayTime(radials[last]) + shift;
        p.tEnd = p.tStart + kGap;
        p.sType.clear();
        predictions.push_back(std::move(p));
    }
}

// Steps through the scan pattern from the live sweep's cut to the one running now. Leaves the list
// untouched if there is no starting sweep, the pattern is unknown, or the live volume has a SAILS
// cut.
void PredictRayfrontFromVCP(const TNEXRADRayfrontBeamPredictions &copy, uint8_t vcp, bool liveHasSAILS, TDateTime now,
                            TNEXRADRayfrontBeamPredictions &predictions) {
    if (copy.empty() || vcp == 0 || liveHasSAILS)
        return;
    std::span<const TNEXRADVCPCut> cuts;
    int count = 0;
    if (!GetNEXRADVCPDefinition(vcp, cuts, count) || cuts.empty())
        return;
    size_t pos = cuts.size();
    for (size_t i = 0; i < cuts.size(); ++i)
        if (cuts[i].Elevation + 0.05f >= copy.front().tilt) {
            pos = i;
            break;
        }
    // Covers both no match and a match on the last cut, as neither has a cut to follow.
    if (pos + 1 >= cuts.size())
        return;
    TNEXRADRayfrontBeamPrediction p;
    p.tStart = copy.front().tStart;
    p.tEnd = copy.front().tEnd;
    p.azmInc = true;
    for (size_t k = pos + 1; k < cuts.size(); ++k) {
        // Each cut takes its duration plus 0.7 seconds of pause, so 15.3 seconds advances the
        // times by 16000 ms.
        const TDateTime step = std::round((cuts[k].Duration + 0.7) * 1000.0) * kMs;
        p.tStart += step;
        p.tEnd += step;
        p.tilt = cuts[k].Elevation;
        p.sType = cuts[k].Waveform.substr(0, 4);
        if (now < p.tEnd) {
            // Leaves the 0.7 seconds out of the sweep's own span. If no cut reaches now, the last
            // one remains with its end in the past.
            p.tStart = p.tEnd - std::round(cuts[k].Duration * 1000.0) * kMs;
            break;
        }
    }
    TNEXRADRayfrontBeamPrediction gap = p;
    // A pause of zero length, which keeps the list's last end equal to the sweep's end.
    gap.tStart = gap.tEnd = p.tEnd;
    gap.sType.clear();
    predictions = {std::move(p), std::move(gap)};
}

void UpdateRayfrontBeamPredictions() {
    // The state is tested first so that an early return does not leave the busy flag set. The
    // exchange lets one caller in; others return at once without waiting for its result.
    if (nexrad_engine::Level2State() >= 4 || NEXRADRayfrontPredictionsBusy.exchange(true))
        return;
    NEXRADRayfrontPredictionTime = nexrad_engine::NowLocalTime();
    TNEXRADRayfrontBeamPredictions predictions;
    try {
        predictions = BuildPredictions();
    } catch (...) {
    }
    PublishNEXRADRayfrontPredictions(std::move(predictions));
    NEXRADRayfrontPredictionsBusy = false;
    EnableNEXRADSweepUpdateTimer();
}

void ComputeRayfrontBeamPosition() {
    TNEXRADLiveBeam beam;
    try {
        PNEXRADRayfrontBeamPredictions predictions = NEXRADRayfrontPredictions();
        if (!predictions->empty()) {
            const TDateTime now = nexrad_engine::NowUTCTime();
            // A list that ended more than a second ago is rebuilt on this thread and fetched
            // again. If another caller is already rebuilding, the fetch may return the old list.
            // An empty list is not rebuilt from here.
            if (now - predictions->back().tEnd > 1000 * kMs) {
                UpdateRayfrontBeamPredictions();
                predictions = NEXRADRayfrontPredictions();
            }
            // The loop runs on after a match, so at the instant where a sweep ends and its pause
            // begins the pause wins. If no entry covers now, the default beam is published.
            for (const auto &p : *predictions) {
                if (p.tStart > now || now > p.tEnd)
                    continue;
                beam.scanType = p.sType;
                beam.progress = p.tEnd > p.tStart ? static_cast<float>((now - p.tStart) / (p.tEnd - p.tStart)) : 0;
                // Progress is the fraction of one full turn. From 300 increasing, half way gives
                // 480 and then 120; from 100 decreasing, it gives -80 and then 280.
                float azm = p.azmInc ? p.azmStart + beam.progress * 360 : p.azmStart - beam.progress * 360;
                if (azm >= 360)
                    azm -= 360;
                else if (azm < 0)
                    azm += 360;
                beam.azimuth = azm;
                beam.tilt = p.tilt;
                beam.state = 0;
            }
        }
    } catch (...) {
    }
    PublishNEXRADLiveBeam(std::move(beam));
}

void nexrad_engine::InstallRayfrontHooks() {
    Hooks.UpdateRayfrontBeamPredictions = UpdateRayfrontBeamPredictions;
    Hooks.BeamPredictionsRebuilding = [] { return NEXRADRayfrontPredictionsBusy.load(); };
    Hooks.ClearBeamPredictions = [] { PublishNEXRADRayfrontPredictions({}); };
    Hooks.BeamPredictionCount = [] { return static_cast<int>(NEXRADRayfrontPredictions()->size()); };
    // Holds one snapshot for both the test and the reads, so a publication in between cannot empty
    // the list. The outputs are left alone when it returns false.
    Hooks.FirstBeamPrediction = [](float &tilt, TDateTime &end) {
        const PNEXRADRayfrontBeamPredictions p = NEXRADRayfrontPredictions();
        if (p->empty())
            return false;
        tilt = p->front().tilt;
        end = p->front().tEnd;
        return true;
    };
    Hooks.ResetLiveBeam = [] { PublishNEXRADLiveBeam({}); };
    // The factory passed in is ignored, because the rebuild looks up the live and previous volumes
    // itself.
    NEXRADLevel2Services().updateBeamPredictions = [](TNEXRADLevel2VolumeFactory &) {
        UpdateRayfrontBeamPredictions();
    };
}
