// Loop timing of the radar layer: what the timeline's loop clock asks of the shown level.
#include "custom_radar_display.h"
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

// Calls fn(sweeps, n) on every present volume of a list in list order, with its sweeps held and n its
// SweepCount (which may run ahead of the sweeps there); first uploads the volume's pending sweeps
// when `process` says so. fn answers false to stop.
template <class C, class G, class P, class F>
void ForEachVolume(TNEXRADRenderControl &control, C count, G at, P process, F fn) {
    for (int i = 0; i < count(); ++i) {
        const PNEXRADLevel2VolumeFactory slot = at(i);
        if (!slot || slot->Empty())
            continue;
        if (process())
            ProcessFactorySweepFlags(slot, control, false);
        const TNEXRADLevel2FactoryRef f = slot->Get();
        if (!f)
            continue;
        std::shared_lock lock(f->SweepsLock);
        if (!fn(f->Sweeps, static_cast<int>(f->SweepCount)))
            return;
    }
}

template <class P, class F> void ForEachLevel2Volume(P process, F fn) {
    ForEachVolume(
        NEXRADLevel2RenderControl, [] { return static_cast<int>(nexrad_engine::VolumeSlotCount()); },
        [](int i) { return nexrad_engine::VolumeSlotAt(size_t(i)); }, process, fn);
}

// The custom radar's volumes, through the two functions its draw routine installed (none before
// its first frame).
template <class P, class F> void ForEachCustomRadarVolume(P process, F fn) {
    TNEXRADRenderControl &c = CustomRadarRenderControl;
    if (c.GetVolumeCount && c.GetVolume)
        ForEachVolume(c, c.GetVolumeCount, c.GetVolume, process, fn);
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

// Frames of a volume list: from the first sweep with a texture on.
template <class E> uint16_t CountFrames(E forEach) {
    int count = 0;
    forEach([] { return true; },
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

template <class E, class P> TDateTime OldestFrame(E forEach, P process) {
    TDateTime oldest = -1;
    forEach(process, [&](const auto &sweeps, int n) {
        if (const int first = FirstTexturedSweep(sweeps, n); first >= 0)
            oldest = sweeps[size_t(first)].startTime;
        return oldest <= 0;
    });
    return oldest;
}

// Volumes whose sweep list is shorter than their count are left out whole; the step from one
// volume's last sweep to the next one's first counts too.
// The shortest gap between consecutive start times.
struct TShortestGap {
    TDateTime shortest = NoFrameInterval, previous = 0;
    bool first = true;
    void Take(TDateTime start) {
        if (!first)
            shortest = std::min(shortest, start - previous);
        first = false;
        previous = start;
    }
};

template <class E> TDateTime ShortestInterval(E forEach) {
    TShortestGap gap;
    forEach([] { return false; },
            [&](const auto &sweeps, int n) {
                if (sweeps.size() >= size_t(n))
                    for (int i = 0; i < n; ++i)
                        gap.Take(sweeps[size_t(i)].startTime);
                return true;
            });
    return gap.shortest;
}

const auto Level2Volumes = [](auto process, auto fn) { ForEachLevel2Volume(process, fn); };
const auto CustomRadarVolumes = [](auto process, auto fn) { ForEachCustomRadarVolume(process, fn); };

} // namespace

uint16_t GetNEXRADFrameCount() {
    if (!ProductsStatus.nexradLevel2) {
        int count = 0;
        ForEachLevel3Frame([&](const TNEXRADRadarSweep &) {
            ++count;
            return true;
        });
        return static_cast<uint16_t>(count);
    }
    if (!nexrad_engine::Level2Running())
        return 0;
    return CountFrames(Level2Volumes);
}

TDateTime GetNEXRADOldestFrameTime() {
    if (!ProductsStatus.nexradLevel2) {
        TDateTime oldest = -1;
        ForEachLevel3Frame([&](const TNEXRADRadarSweep &s) {
            oldest = s.startTime;
            return false;
        });
        return oldest;
    }
    if (!nexrad_engine::Level2Running())
        return -1;
    return OldestFrame(Level2Volumes, [] { return nexrad_engine::Level2State() == 2; });
}

TDateTime GetNEXRADShortestFrameInterval() {
    if (!ProductsStatus.nexradLevel2) {
        TShortestGap gap;
        ForEachLevel3Frame([&](const TNEXRADRadarSweep &s) {
            gap.Take(s.startTime);
            return true;
        });
        return gap.shortest;
    }
    return ShortestInterval(Level2Volumes);
}

uint16_t GetCustomRadarFrameCount() {
    return CountFrames(CustomRadarVolumes);
}

TDateTime GetCustomRadarOldestFrameTime() {
    return OldestFrame(CustomRadarVolumes, [] { return true; });
}

TDateTime GetCustomRadarShortestFrameInterval() {
    if (!CustomRadarRenderControl.GetVolumeCount)
        return 5.0 / 1440;
    return ShortestInterval(CustomRadarVolumes);
}
