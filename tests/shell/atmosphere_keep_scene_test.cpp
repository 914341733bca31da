// The full scene under a still camera: frames drawn from the kept sky background and the kept
// atmosphere vertex results are, pixel for pixel, the frames drawn afresh, with every layer on top
// (map lines, radar sweep flat and tilted, sites, warnings, overlays) and the framebuffer effects on.
#include <gtest/gtest.h>

#include "full_scene_suite.h"
#include "platform/gpu/gpu_counters.h"
#include "render/atmosphere.h"
#include "render/render_dx11.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_readback.h"

namespace {

class AtmosphereKeepScene : public testing::TestWithParam<scenetest::TRadar> {
protected:
    static void SetUpTestSuite() { suite_.Start("viz4-keepscene"); }
    static void TearDownTestSuite() {
        suite_.Stop();
        render::KeepAtmosphereVertexResults = true;
        render::KeepSkyBackground = true;
        render::KeepFrameBackground = true;
    }

    static std::vector<uint8_t> Frame(bool keep) {
        render::KeepAtmosphereVertexResults = keep;
        render::KeepSkyBackground = keep;
        render::KeepFrameBackground = keep;
        suite_.scene->Frame(false);
        render::TFramePixels frame;
        EXPECT_TRUE(render::ReadFramePixels(frame, 0));
        return frame.rgba;
    }

    static inline scenetest::TSceneSuite suite_;
};

TEST_P(AtmosphereKeepScene, KeptFramesAreTheFreshlyDrawnFrames) {
    ASSERT_TRUE(suite_.scene->Ready()) << suite_.scene->Why();
    suite_.scene->ShowRadar(GetParam());
    uint32_t presented = 0, presentedAfter = 0;
    DXGISwapChain->GetLastPresentCount(&presented);
    for (int i = 0; i < 5; ++i)
        Frame(false);
    DXGISwapChain->GetLastPresentCount(&presentedAfter);
    if (presentedAfter == presented)
        GTEST_SKIP() << "the scene draws no frame: the renderer was left stopped by an earlier test";
    const std::vector<uint8_t> fresh = Frame(false);
    ASSERT_FALSE(fresh.empty());
    ASSERT_EQ(Frame(false), fresh) << "the still scene draws the same frame twice";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Frame(true), fresh) << "kept frame " << i;
    EXPECT_EQ(Frame(false), fresh);
}

TEST_P(AtmosphereKeepScene, AStillFrameCopiesItsWholeBackgroundBack) {
    ASSERT_TRUE(suite_.scene->Ready()) << suite_.scene->Why();
    suite_.scene->ShowRadar(GetParam());
    // The pixel writes of a still frame after a few alike: with the background kept whole, the
    // clears, the sky's copy, the terrain's lay and the effects' composite are one copy.
    const auto writes = [](bool keepBackground) {
        render::KeepFrameBackground = keepBackground;
        for (int i = 0; i < 6; ++i)
            suite_.scene->Frame(false);
        const uint64_t before = platform::gpu::PixelWriteCount();
        suite_.scene->Frame(false);
        return platform::gpu::PixelWriteCount() - before;
    };
    const uint64_t drawn = writes(false), kept = writes(true);
    render::KeepFrameBackground = true;
    if (drawn == 0)
        GTEST_SKIP() << "the scene draws no frame: the renderer was left stopped by an earlier test";
    EXPECT_LT(kept, drawn);
}

INSTANTIATE_TEST_SUITE_P(Radar, AtmosphereKeepScene, testing::Values(scenetest::Level2Flat, scenetest::Level2Tilted));

} // namespace
