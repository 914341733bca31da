// A derived Level II product drawn by the frame's layer walk: storm-relative velocity (product 7)
// of the lowest Doppler tilt of the 2019-05-25 KTLX volume, dealiased and with the manual storm
// motion taken off, each sampled gate showing its code's colour in the product's palette.
#include "radar/nexrad_derived_products.h"
#include "radar/nexrad_storm_motion.h"
#include "radar_frame_env.h"
#include "radar_sweep_scene.h"
#include "render/frame_test_support.h"

#include <algorithm>
#include <filesystem>

using namespace frametest;
using namespace radarframetest;

namespace {

// About 1000 km across: the sweep fills the picture (see radar_frame_test.cpp).
constexpr double kZoom = 163.3628 + 0.133;

class DerivedSweepFrame : public RadarFrameEnv {
protected:
    void SetUp() override {
        RadarFrameEnv::SetUp();
        nexrad_engine::InstallDerivedProducts();
        NEXRADStormMotion.Init();
        Settings.nexradStormMotionCustom = true;
        Settings.nexradStormMotionSpeed = 30;
        Settings.nexradStormMotionAzimuth = 270;
        Settings.nexradQualityDealiasing = true;
    }
    void TearDown() override {
        NEXRADLevel2Services().derivedRows = nullptr;
        RadarFrameEnv::TearDown();
    }
};

} // namespace

TEST_F(DerivedSweepFrame, StormRelativeVelocityShowsEachGatesPaletteColour) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(
        radar_scene::LoadSweepScene(std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KTLX20190525_222419.bin",
                                    Root() / "volumes", "KTLX", 7, 0, scene))
        << scene.why;
    // The sweep holds the dealiased velocities (product 6) less the storm motion.
    const TNEXRADLevel2Volume &volume = *scene.factory->InternalVolume;
    const int record = scene.factory->viableProducts.at(0);
    nexrad_derived::TRows dealiased;
    ASSERT_TRUE(nexrad_derived::BuildDerivedRows(*scene.factory, 6, record, nullptr, dealiased));
    std::vector<float> azimuths;
    for (int t = volume.scannedProducts[size_t(record)].rayRange.X; azimuths.size() < dealiased.size(); ++t)
        azimuths.push_back(volume.messageGroups[size_t(t)].dataHeader31.azm);
    nexrad_derived::ApplyStormRelative(dealiased, azimuths, 30, 270);
    for (size_t t = 0; t < dealiased.size(); ++t)
        ASSERT_TRUE(std::equal(dealiased[t].begin(), dealiased[t].end(), scene.data.begin() + (t + 1) * scene.gates))
            << "radial " << t;
    int outbound = 0, inbound = 0;
    for (uint8_t c : scene.data) {
        outbound += c >= 2 && c > 129 + 20;
        inbound += c >= 2 && c < 129 - 20;
    }
    EXPECT_GT(outbound, 1000);
    EXPECT_GT(inbound, 1000);

    const TDateTime end = scene.end;
    radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
    radar_scene::ShowSceneLive(scene, 7);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Start());
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
    ASSERT_TRUE(DrawTwoFramesAndRead(rgba));

    const TMapColorPalette *palette = FindColorPalette(Settings.nexradLevel2StormRelativeVelocityPalette.load());
    ASSERT_NE(palette, nullptr);
    TRadarPaletteSpread spread;
    ASSERT_TRUE(NEXRADLevel2PaletteSpread(7, false, spread));
    const std::vector<uint32_t> row =
        BuildRadarPaletteTexels(*palette, spread.reserve, spread.reserve, spread.levels, spread.high, spread.low);
    const std::vector<TSample> samples = Samples(scene);
    EXPECT_GE(ExpectGateColours(samples, rgba, [&](const TSample &) { return &row; }), 100);
}
