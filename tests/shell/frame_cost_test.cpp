// The steady state of the frame routine over the full scene: once warmed up, frames of a still
// camera make no GPU resource (buffer, texture, view, state, layout or shader) and map no new memory.
// Counted, not timed.
#include "platform/gpu/gpu_counters.h"

#include <gtest/gtest.h>

#include "full_scene.h"
#include "startup_hooks_scope.h"

#include <cstdlib>
#include <string>

namespace {

// Page faults ten frames may cause at most: a few pages first touched by the driver's threads, none
// per frame of memory mapped and freed again.
constexpr long kFaultBound = 40;

class FrameCost : public testing::Test {
protected:
    static void SetUpTestSuite() {
        hooks_ = new shelltest::TStartupHooksScope;
        std::string pattern = (std::filesystem::temp_directory_path() / "viz4-framecost-XXXXXX").string();
        root_ = mkdtemp(pattern.data()) ? pattern : std::string();
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        scene_ = new scenetest::TFullScene(root_);
    }
    static void TearDownTestSuite() {
        delete scene_;
        delete hooks_;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static inline shelltest::TStartupHooksScope *hooks_ = nullptr;
    static inline scenetest::TFullScene *scene_ = nullptr;
    static inline std::string root_;
};

class StillFrames : public FrameCost, public testing::WithParamInterface<scenetest::TRadar> {};

TEST_P(StillFrames, MakeNoGPUResourceAndMapNoMemory) {
    ASSERT_TRUE(scene_->Ready()) << scene_->Why();
    scene_->ShowRadar(GetParam());
    // The warm-up: the Level III loop once round, every frame of it uploaded.
    for (int i = 0; i < 150; ++i)
        scene_->Frame(false);
    const uint64_t made = platform::gpu::ResourceCreationCount();
    const long faults = scenetest::PageFaults();
    for (int i = 0; i < 10; ++i)
        scene_->Frame(false);
    EXPECT_EQ(platform::gpu::ResourceCreationCount() - made, 0u);
    EXPECT_LE(scenetest::PageFaults() - faults, kFaultBound);
}

INSTANTIATE_TEST_SUITE_P(Radar, StillFrames,
                         testing::Values(scenetest::Level2Flat, scenetest::Level2Tilted, scenetest::Level3Loop));

} // namespace
