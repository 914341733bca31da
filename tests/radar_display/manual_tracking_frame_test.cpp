// The manual storm track drawn by the whole frame routine: a finished line track shows its banded
// extrusion, the drawn line and the stems of its time points; a cell track its cone fill. Both side
// by side match a reference.
#include "radar_frame_env.h"
#include "render/frame_test_support.h"
#include "support/reference_image.h"

#include "gis/shapefiles/shapefile_utils.h"
#include "gis/vectors/vector_engine.h"
#include "radar_display/manual_tracking.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace frametest;

namespace {

using radarframetest::kH;
using radarframetest::kW;
constexpr double kZoom = 163.3628 + 0.04; // about 300 km across

class ManualTrackFrame : public radarframetest::RadarFrameEnv {
protected:
    void SetUp() override {
        RadarFrameEnv::SetUp();
        savedSettings_ = std::make_unique<TZRK4Settings>();
        *savedSettings_ = Settings;
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", Root() / "Art", fs::copy_options::recursive);
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
        radar_display::InstallManualStormTracking();
        // The screen pass: the manual track's step alone.
        render::Hooks.RenderOverlays = [](bool) { render::OverlayHooks.DrawManualStormTrack(); };
        NEXRADActiveSite = -1;
        // A still picture: no flashing extrusion or cone fill, no captions.
        Settings.nexradManualTracksExtrusionFlashUpper = false;
        Settings.nexradTracksFillFlash = false;
        Settings.nexradManualTracksHideAllCaptions = true;
        Settings.nexradManualTracksShowImpactedCities = false;
        Settings.nexradManualTracksRolloverTracking = false;
        Settings.nexradManualTracksExtrapolationTime = 60;
        Settings.nexradManualTracksIntervalMinutes = 20;
        Settings.nexradManualTracksShowTimePoints = true;
        Settings.nexradManualTracksTimePoints3D = true;
        Settings.nexradManualTracksExtrusionIntervals = 4;
    }
    void TearDown() override {
        radar_display::FinalizeManualStormTracking();
        render::Hooks.ManualStormTrackState = nullptr;
        render::Hooks.PlaceManualStormTrack = nullptr;
        render::OverlayHooks = render::TOverlayHooks{};
        Settings = *savedSettings_;
        RadarFrameEnv::TearDown();
    }
    std::unique_ptr<TZRK4Settings> savedSettings_;
    bool Draw(std::vector<uint8_t> &rgba) {
        if (!D3DDevice && !Start())
            return false;
        radar_scene::AimCamera(-90.683f, 38.699f, kZoom);
        return DrawTwoFramesAndRead(rgba);
    }
    static glm::vec3 Screen(float lon, float lat) {
        glm::vec3 g, s;
        LatLonToGlobe(g, lon, lat);
        ProjectToScreen(MapCamera, s, g);
        return s;
    }
    static const uint8_t *Pixel(const std::vector<uint8_t> &rgba, glm::vec3 s) {
        return &rgba[(size_t(std::lround(s.y)) * kW + size_t(std::lround(s.x))) * 4];
    }
};

} // namespace

TEST_F(ManualTrackFrame, LineTrackAndCellTrack) {
    // A north-south line west of the camera's point moving east at 40 knots for an hour.
    const std::vector<glm::vec2> line{{-91.2f, 38.4f}, {-91.2f, 38.7f}, {-91.2f, 39.0f}};
    StartManualTrackFromWarning(45000.5, line, line[1], 40, 270, 0);
    std::vector<uint8_t> lineTrack;
    ASSERT_TRUE(Draw(lineTrack));
    EXPECT_GE(render::ManualStormTrackState.load(), 3);
    // Inside the swath: the extrusion's red; the far side is darker than the near side.
    const uint8_t *near = Pixel(lineTrack, Screen(-91.1f, 38.55f));
    EXPECT_GT(near[0], near[1] + 60) << int(near[0]) << "," << int(near[1]);
    const uint8_t *beyond = Pixel(lineTrack, Screen(-89.0f, 38.55f));
    EXPECT_LT(beyond[0], beyond[2] + 40); // the globe's blue east of the swath's end

    // A cell track from one point: its cone, white over the globe.
    radar_display::FinalizeManualStormTracking();
    Settings.nexradManualTracksColor = TRGBTriple{255, 255, 255};
    Settings.nexradTracksFillAlpha = 200;
    Settings.nexradTracksFillAlphaOuter = 200;
    StartManualTrackFromWarning(45000.5, {line[1]}, line[1], 40, 270, 0);
    std::vector<uint8_t> cellTrack;
    ASSERT_TRUE(Draw(cellTrack));
    const uint8_t *cone = Pixel(cellTrack, Screen(-90.8f, 38.7f));
    EXPECT_GT(int(cone[0]) + cone[1], 300) << int(cone[0]) << "," << int(cone[1]) << "," << int(cone[2]);

    std::vector<uint8_t> pair(size_t(2 * kW * kH * 4));
    for (uint32_t y = 0; y < kH; ++y) {
        std::memcpy(&pair[(size_t(y) * 2 * kW) * 4], &lineTrack[size_t(y) * kW * 4], kW * 4);
        std::memcpy(&pair[(size_t(y) * 2 * kW + kW) * 4], &cellTrack[size_t(y) * kW * 4], kW * 4);
    }
    testsupport::ExpectMatchesReference(pair.data(), 2 * kW, kH, "tests/radar_display/manual_tracks_reference.png",
                                        "manual_tracks.png", {0.01, 0});
}

// "Line markers": the drawn line moved to each interval crosses the swath there in the track's
// colour (white); without them the swath's red shows at that place.
TEST_F(ManualTrackFrame, LineMarkersCrossTheSwathAtEachInterval) {
    const std::vector<glm::vec2> line{{-91.2f, 38.4f}, {-91.2f, 38.7f}, {-91.2f, 39.0f}};
    Settings.nexradManualTracksColor = TRGBTriple{255, 255, 255};
    auto brightest = [&](const std::vector<uint8_t> &rgba) {
        // 40 knots for 20 minutes: 24.69 km east, 0.2838 degrees of longitude at 38.55 N; placed on
        // the screen with the camera the frame was drawn with.
        const glm::vec3 at = Screen(-91.2f + 0.2838f, 38.55f);
        int best = 0;
        for (int dx = -4; dx <= 4; ++dx) {
            const uint8_t *p = Pixel(rgba, at + glm::vec3(float(dx), 0, 0));
            best = std::max(best, std::min({int(p[0]), int(p[1]), int(p[2])}));
        }
        return best;
    };
    for (bool markers : {false, true}) {
        radar_display::FinalizeManualStormTracking();
        Settings.nexradManualTracksShowIntervalLines = markers;
        StartManualTrackFromWarning(45000.5, line, line[1], 40, 270, 0);
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(Draw(rgba));
        if (markers)
            EXPECT_GT(brightest(rgba), 180) << "a white line across the swath";
        else
            EXPECT_LT(brightest(rgba), 120) << "the swath's red";
    }
}
