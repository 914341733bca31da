// The full scene under a still camera: frames drawn from the kept sky background and the kept
// atmosphere vertex results are, pixel for pixel, the frames drawn afresh, with every layer on top
// (map lines, radar sweep flat and tilted, sites, warnings, overlays) and the framebuffer effects on.
#include <gtest/gtest.h>

#include "full_scene.h"
#include "render/atmosphere.h"
#include "render/render_dx11.h"
#include "render/render_readback.h"
#include "startup_hooks_scope.h"

#include <cstdlib>
#include <string>

namespace {

class AtmosphereKeepScene : public testing::TestWithParam<scenetest::TRadar> {
protected:
    static void SetUpTestSuite() {
        hooks_ = new shelltest::TStartupHooksScope;
        std::string pattern = (std::filesystem::temp_directory_path() / "viz4-keepscene-XXXXXX").string();
        root_ = mkdtemp(pattern.data()) ? pattern : std::string();
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        scene_ = new scenetest::TFullScene(root_);
    }
    static void TearDownTestSuite() {
        delete scene_;
        delete hooks_;
        render::KeepAtmosphereVertexResults = true;
        render::KeepSkyBackground = true;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static std::vector<uint8_t> Frame(bool keep) {
        render::KeepAtmosphereVertexResults = keep;
        render::KeepSkyBackground = keep;
        scene_->Frame(false);
        render::TFramePixels frame;
        EXPECT_TRUE(render::ReadFramePixels(frame, 0));
        return frame.rgba;
    }

    static inline shelltest::TStartupHooksScope *hooks_ = nullptr;
    static inline scenetest::TFullScene *scene_ = nullptr;
    static inline std::string root_;
};

TEST_P(AtmosphereKeepScene, KeptFramesAreTheFreshlyDrawnFrames) {
    ASSERT_TRUE(scene_->Ready()) << scene_->Why();
    scene_->ShowRadar(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Radar, AtmosphereKeepScene, testing::Values(scenetest::Level2Flat, scenetest::Level2Tilted));

} // namespace
