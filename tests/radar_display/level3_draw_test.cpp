// What the radar layer tells the timeline's loop clock about Level III frames: how many are ready,
// the oldest start and the shortest spacing, with empty slots left out; and the answers without data.
#include "radar_display/nexrad_render.h"

#include "radar/nexrad_engine.h"
#include "radar/nexrad_level3_radial.h"

#include "core/basic_products.h"
#include "core/globals_time.h"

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

} // namespace
