// Loop timing of the radar layer: what the timeline's loop clock asks of the shown level.
#include "nexrad_render.h"

#include "radar/nexrad_level3_radial.h"

#include "core/basic_products.h"
#include "core/globals_time.h"

#include <algorithm>

namespace {

// 1 January 2717: no two frames, no spacing.
const TDateTime NoFrameInterval = core::EncodeDate(2717, 1, 1);

bool SweepHasTexture(const TNEXRADRadarSweep &s) {
    return s.sweepTexture1 != nullptr || s.sweepTexture2 != nullptr;
}

// Calls fn(sweeps, n) on every present Level II volume in list order, with its sweeps held and n its
// SweepCount (which may run ahead of the sweeps there); first uploads the volume's pending sweeps when
// `process` says so. fn answers false to stop.
template <class P, class F> void ForEachLevel2Volume(P process, F fn) {
    for (size_t i = 0; i < nexrad_engine::VolumeSlotCount(); ++i) {
        const PNEXRADLevel2VolumeFactory slot = nexrad_engine::VolumeSlotAt(i);
        if (!slot || slot->Empty())
            continue;
        if (process())
            ProcessFactorySweepFlags(slot, NEXRADLevel2RenderControl, false);
        const TNEXRADLevel2FactoryRef f = slot->Get();
        if (!f)
            continue;
        std::shared_lock lock(f->SweepsLock);
        if (!fn(f->Sweeps, static_cast<int>(f->SweepCount)))
            return;
    }
}

// The index of the first of the n counted sweeps with a texture, -1 when none has one.
template <class S> int FirstTexturedSweep(const S &sweeps, int &n) {
    n = std::min(n, static_cast<int>(sweeps.size()));
    for (int i = 0; i < n; ++i)
        if (SweepHasTexture(sweeps[size_t(i)]))
            return i;
    return -1;
}

// Calls fn on every Level III frame of the current array whose sweep has a start time.
template <class F> void ForEachLevel3Frame(F fn) {
    TNEXRADLevel3RadialArray *frames = NEXRADLevel3CurrentRadials;
    if (!frames)
        return;
    for (TNEXRADLevel3Radial &f : *frames)
        if (f.Sweep.startTime > 0 && !fn(f.Sweep))
            return;
}

} // namespace

uint16_t GetNEXRADFrameCount() {
    int count = 0;
    if (!ProductsStatus.nexradLevel2) {
        ForEachLevel3Frame([&](const TNEXRADRadarSweep &) {
            ++count;
            return true;
        });
        return static_cast<uint16_t>(count);
    }
    if (!nexrad_engine::Level2Running())
        return 0;
    ForEachLevel2Volume([] { return true; },
                        [&](const auto &sweeps, int n) {
                            const int first = FirstTexturedSweep(sweeps, n);
                            if (count > 0) {
                                count += n;
                            } else if (first >= 0) {
                                count += n - first;
                            }
                            return true;
                        });
    return static_cast<uint16_t>(std::min(count, 65535));
}

TDateTime GetNEXRADOldestFrameTime() {
    TDateTime oldest = -1;
    if (!ProductsStatus.nexradLevel2) {
        ForEachLevel3Frame([&](const TNEXRADRadarSweep &s) {
            oldest = s.startTime;
            return false;
        });
        return oldest;
    }
    if (!nexrad_engine::Level2Running())
        return -1;
    ForEachLevel2Volume([] { return nexrad_engine::Level2State() == 2; },
                        [&](const auto &sweeps, int n) {
                            if (const int first = FirstTexturedSweep(sweeps, n); first >= 0)
                                oldest = sweeps[size_t(first)].startTime;
                            return oldest <= 0;
                        });
    return oldest;
}

TDateTime GetNEXRADShortestFrameInterval() {
    TDateTime shortest = NoFrameInterval, previous = 0;
    bool first = true;
    const auto take = [&](TDateTime start) {
        if (!first)
            shortest = std::min(shortest, start - previous);
        first = false;
        previous = start;
    };
    if (!ProductsStatus.nexradLevel2) {
        ForEachLevel3Frame([&](const TNEXRADRadarSweep &s) {
            take(s.startTime);
            return true;
        });
        return shortest;
    }
    // Volumes whose sweep list is shorter than their count are left out whole.
    ForEachLevel2Volume([] { return false; },
                        [&](const auto &sweeps, int n) {
                            if (sweeps.size() >= size_t(n))
                                for (int i = 0; i < n; ++i)
                                    take(sweeps[size_t(i)].startTime);
                            return true;
                        });
    return shortest;
}
