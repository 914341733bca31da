// What the radar layer tells the timeline's loop clock about Level III frames: how many are ready,
// the oldest start and the shortest spacing, with empty slots left out; and the answers without data.
#include "radar_display/nexrad_render.h"

#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_level3_radial.h"

#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "render/render_dx11.h"
#include "render/render_layers.h"
#include "render/render_timeline.h"

#include <gtest/gtest.h>

namespace {

class Level3LoopTiming : public ::testing::Test {
protected:
    void SetUp() override {
        savedLevel2_ = ProductsStatus.nexradLevel2;
        nexrad_level3::InitRadialArrays();
        nexrad_level3::FreeRadials(nullptr);
    }
    void TearDown() override {
        nexrad_level3::FreeRadials(nullptr);
        ProductsStatus.nexradLevel2 = savedLevel2_;
    }
    bool savedLevel2_ = false;
};

TEST_F(Level3LoopTiming, NoDataGivesTheEmptyAnswers) {
    const TDateTime sentinel = core::EncodeDate(2717, 1, 1);
    for (const bool level2 : {false, true}) {
        SCOPED_TRACE(level2);
        ProductsStatus.nexradLevel2 = level2;
        EXPECT_EQ(GetNEXRADFrameCount(), 0);
        EXPECT_EQ(GetNEXRADOldestFrameTime(), -1);
        EXPECT_EQ(GetNEXRADShortestFrameInterval(), sentinel);
    }
}

TEST_F(Level3LoopTiming, FramesWithAStartTimeAreCounted) {
    ProductsStatus.nexradLevel2 = false;
    TNEXRADLevel3RadialArray &frames = *NEXRADLevel3CurrentRadials.load();
    const TDateTime t0 = core::EncodeDateTime(2026, 12, 14, 20, 0);
    const double minute = 1.0 / 1440;
    // Slots 120..129 filled 5 minutes apart except slot 125 (not loaded) and one pair 2 minutes apart.
    const double offsets[] = {0, 5, 10, 15, 20, -1, 30, 35, 37, 42};
    for (int i = 0; i < 10; ++i)
        if (offsets[i] >= 0)
            frames[size_t(120 + i)].Sweep.startTime = t0 + offsets[i] * minute;
    EXPECT_EQ(GetNEXRADFrameCount(), 9);
    EXPECT_EQ(GetNEXRADOldestFrameTime(), t0);
    EXPECT_NEAR(GetNEXRADShortestFrameInterval(), 2 * minute, 1e-9);
    // Level II shown: the Level III frames do not count.
    ProductsStatus.nexradLevel2 = true;
    EXPECT_EQ(GetNEXRADFrameCount(), 0);
}

// Once the radar layer is installed the loop clock reads the Level III loop through it: the loop
// lasts the frame count times the Level III frame time and its spacing is the frames' shortest gap.
TEST_F(Level3LoopTiming, TheLoopClockAsksTheRadarLayer) {
    const render::TTimelineHooks savedHooks = render::TimelineHooks;
    const auto savedDraw = render::LayerRoutines.Draw[31];
    const auto savedShaders = dx11::Hooks.LoadNEXRADShaders;
    const bool savedOn = ProductsStatus.nexradOn, savedCustom = ProductsStatus.customRadarOn,
               savedMRMS = ProductsStatus.mrmsOn, savedConstrain = Settings.nexradTimelineConstrain;
    render::TimelineHooks = {};
    InstallNEXRADRadarDisplay();
    ProductsStatus.nexradLevel2 = false;
    ProductsStatus.nexradOn = true;
    ProductsStatus.customRadarOn = false;
    ProductsStatus.mrmsOn = false;
    Settings.nexradTimelineConstrain = true;

    TNEXRADLevel3RadialArray &frames = *NEXRADLevel3CurrentRadials.load();
    const TDateTime t0 = core::EncodeDateTime(2026, 12, 14, 20, 0);
    const double minute = 1.0 / 1440;
    for (int i = 0; i < 6; ++i)
        frames[size_t(124 + i)].Sweep.startTime = t0 + 6 * i * minute;
    const render::TTimelineHooks &t = render::TimelineHooks;
    ASSERT_TRUE(t.NEXRADFrameCount && t.NEXRADOldestFrameTime && t.NEXRADShortestFrameInterval);
    EXPECT_EQ(TimelineLoopDuration(), uint32_t(6 * Settings.generalLoopSpeedLevel3FrameTime));
    EXPECT_EQ(t.NEXRADOldestFrameTime(), t0);
    EXPECT_NEAR(t.NEXRADShortestFrameInterval(), 6 * minute, 1e-9);

    render::TimelineHooks = savedHooks;
    render::LayerRoutines.Draw[31] = savedDraw;
    dx11::Hooks.LoadNEXRADShaders = savedShaders;
    ProductsStatus.nexradOn = savedOn;
    ProductsStatus.customRadarOn = savedCustom;
    ProductsStatus.mrmsOn = savedMRMS;
    Settings.nexradTimelineConstrain = savedConstrain;
}

// Level II: the count starts at the first volume with an uploaded sweep, from that sweep on, and then
// takes whole volumes; the oldest time is that sweep's start; the spacing runs over every sweep.
// While Level II is not running there are no frames.
TEST_F(Level3LoopTiming, Level2CountsFromTheFirstUploadedSweep) {
    ProductsStatus.nexradLevel2 = true;
    const TDateTime t0 = core::EncodeDateTime(2026, 12, 14, 20, 0);
    const double minute = 1.0 / 1440;
    uint8_t status = 0;
    // A volume whose sweeps start at the given minutes, with textures from sweep `firstTextured` on.
    const auto volume = [&](std::vector<double> minutes, int firstTextured) {
        auto f = std::make_shared<TNEXRADLevel2VolumeFactory>(false, true, "", &status, true);
        for (size_t i = 0; i < minutes.size(); ++i) {
            TNEXRADRadarSweep &s = f->Sweeps.emplace_back();
            s.startTime = t0 + minutes[i] * minute;
            if (firstTextured >= 0 && int(i) >= firstTextured)
                s.sweepTexture1 = std::make_shared<TDirect3DManagedTexture>();
        }
        f->SweepCount = uint8_t(minutes.size());
        auto slot = std::make_shared<TNEXRADVolumeSlot>();
        slot->Set(f);
        return slot;
    };
    {
        std::lock_guard lock(NEXRADLevel2VolumesLock);
        NEXRADLevel2Volumes = {volume({0, 1}, -1), nullptr, volume({10, 11, 12}, 1), volume({20, 20.5}, 1)};
    }
    const uint8_t savedState = nexrad_engine::Level2State();
    nexrad_engine::SetLevel2State(2);
    EXPECT_EQ(GetNEXRADFrameCount(), 4);
    EXPECT_EQ(GetNEXRADOldestFrameTime(), t0 + 11 * minute);
    EXPECT_NEAR(GetNEXRADShortestFrameInterval(), 0.5 * minute, 1e-9);
    nexrad_engine::SetLevel2State(0);
    EXPECT_EQ(GetNEXRADFrameCount(), 0);
    EXPECT_EQ(GetNEXRADOldestFrameTime(), -1);
    nexrad_engine::SetLevel2State(savedState);
    std::lock_guard lock(NEXRADLevel2VolumesLock);
    NEXRADLevel2Volumes.clear();
}

} // namespace
