// The steady state of the frame routine over the full scene: once warmed up, frames of a still
// camera make no GPU resource (buffer, texture, view, state, layout or shader) and map no new memory.
// Counted, not timed.
#include "platform/gpu/gpu_counters.h"

#include <gtest/gtest.h>

#include "full_scene_suite.h"

namespace {

// Page faults ten frames may cause at most: a few pages first touched by the driver's threads, none
// per frame of memory mapped and freed again.
constexpr long kFaultBound = 40;

// The address sanitizer's allocator holds freed blocks back (its quarantine), so the frames'
// short-lived allocations land on fresh pages there: the fault count says nothing of the frame.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCountFaults = false;
#else
constexpr bool kCountFaults = true;
#endif

class FrameCost : public testing::Test {
protected:
    static void SetUpTestSuite() { suite_.Start("viz4-framecost"); }
    static void TearDownTestSuite() { suite_.Stop(); }

    static inline scenetest::TSceneSuite suite_;
};

class StillFrames : public FrameCost, public testing::WithParamInterface<scenetest::TRadar> {};

TEST_P(StillFrames, MakeNoGPUResourceAndMapNoMemory) {
    ASSERT_TRUE(suite_.scene->Ready()) << suite_.scene->Why();
    suite_.scene->ShowRadar(GetParam());
    // The warm-up: the Level III loop once round, every frame of it uploaded.
    for (int i = 0; i < 150; ++i)
        suite_.scene->Frame(false);
    const uint64_t made = platform::gpu::ResourceCreationCount();
    const long faults = scenetest::PageFaults();
    for (int i = 0; i < 10; ++i)
        suite_.scene->Frame(false);
    EXPECT_EQ(platform::gpu::ResourceCreationCount() - made, 0u);
    if (kCountFaults) {
        EXPECT_LE(scenetest::PageFaults() - faults, kFaultBound);
    }
}

INSTANTIATE_TEST_SUITE_P(Radar, StillFrames,
                         testing::Values(scenetest::Level2Flat, scenetest::Level2Tilted, scenetest::Level3Loop));

} // namespace
