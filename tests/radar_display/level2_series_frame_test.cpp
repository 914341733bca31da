// The run-length engine's sweep in a whole frame: the lowest KDMX reflectivity sweep drawn by the
// radar layer's last step shows, gate by gate, the colours the main radar layer shows for the same
// sweep; and while the engine has no sweep the radar layer draws exactly what it drew without it.
#include "radar/nexrad_level2_load_series.h"
#include "radar_frame_env.h"
#include "radar_sweep_scene.h"

using namespace frametest;

namespace {

using radarframetest::kH;
using radarframetest::kW;
constexpr double kZoom = 163.3628 + 0.133; // about 1000 km across: the sweep fills the picture

class Level2SeriesFrame : public radarframetest::RadarFrameEnv {
protected:
    void TearDown() override {
        Level2VolumeSeries.SetFiles({});
        Level2Settings = TZRK4NEXRADLevel2Settings{};
        RadarFrameEnv::TearDown();
    }

    // The lowest reflectivity sweep of a volume shown live by the main radar layer, over the site.
    bool ShowLive(const fs::path &volume, const std::string &site, radar_scene::TSweepScene &scene) {
        if (!radar_scene::LoadSweepScene(volume, Root() / "volumes", site, 0, 0, scene)) {
            ADD_FAILURE() << scene.why;
            return false;
        }
        const TDateTime end = scene.end;
        radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
        radar_scene::ShowSceneLive(scene, 0);
        if (!Start())
            return false;
        radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
        StartupFrameCount = 3;
        return true;
    }

    std::vector<uint8_t> Frames(int count) {
        for (int i = 0; i < count; ++i) {
            FakeNow += 1000;
            ResetPacing();
            RenderFrame();
        }
        uint32_t w = 0, h = 0;
        auto rgba = ReadBackBuffer(w, h);
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        return rgba;
    }
};

} // namespace

TEST_F(Level2SeriesFrame, TheSweepShowsTheColoursTheMainRadarLayerShows) {
    const fs::path volume = fs::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KDMX20220305_232324.bin";
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(ShowLive(volume, "KDMX", scene));
    ASSERT_EQ(scene.gates, 1832);
    const std::vector<uint8_t> mainLayer = Frames(3);

    // The main layer off; the engine's series of the same volume at the same tilt, unsmoothed.
    ProductsStatus.nexradOn = false;
    Level2Settings.Load();
    Level2Settings.Smoothing = false;
    Level2VolumeSeries.SetFiles({(Root() / "volumes" / volume.filename()).string()});
    Level2VolumeSeries.Construct();
    Level2VolumeSeries.UpdateCollectionInfo();
    std::vector<float> tilts;
    std::pair<TDateTime, TDateTime> range;
    Level2VolumeSeries.GetCollectionInfo(tilts, range);
    ASSERT_FALSE(tilts.empty());
    Level2VolumeSeries.FillSweepRenderSeries(Level2SweepAlternator.pWork.load(), NEXRADMomentREF, tilts[0]);
    ASSERT_EQ(Level2SweepAlternator.pWork.load()->Count, 1);
    Level2SweepAlternator.RequestSwitch();
    const std::vector<uint8_t> engine = Frames(3);
    EXPECT_EQ(Level2VolumeSeries.SweepsAllocated, 1);
    ASSERT_TRUE(Level2RadialShader.PS);

    // Where the gates around a sampled pixel are opaque, the engine's pixel shows the colour the
    // main layer shows for one of them. The main layer holds reflectivity in whole dBZ, the volume in
    // half dB: a gate shows the colour of its main-layer value or of a value up to half a dB off.
    const TMapColorPalette *palette = FindColorPalette("DefaultBR3");
    ASSERT_NE(palette, nullptr);
    const std::vector<uint32_t> row = BuildRadarPaletteTexels(*palette, false, false, 255, 225, -31);
    const std::vector<radarframetest::TSample> samples = radarframetest::Samples(scene);
    auto colourOf = [&](double dBZ) {
        const uint32_t c = ColorMappingLookupBGR(palette->colorPalette.colors, true, float(dBZ));
        return testsupport::TRGBA{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
    };
    int coloured = 0, mismatched = 0;
    for (const radarframetest::TSample &s : samples) {
        if (std::any_of(s.around.begin(), s.around.end(),
                        [&](uint8_t c) { return radarframetest::PaletteRGBA(row, c).a < 250; }))
            continue;
        ++coloured;
        const testsupport::TRGBA got = Pixel(engine, kW, s.x, s.y);
        bool match = false;
        for (uint8_t c : s.around)
            for (double off = -0.5; off <= 0.5; off += 0.125) {
                const testsupport::TRGBA want = colourOf(c - 31 + off);
                match = match || (std::abs(got.r - want.r) <= 6 && std::abs(got.g - want.g) <= 6 &&
                                  std::abs(got.b - want.b) <= 6);
            }
        if (!match && ++mismatched <= 10)
            ADD_FAILURE() << "pixel " << s.x << "," << s.y << " shows " << got << ", the main layer "
                          << Pixel(mainLayer, kW, s.x, s.y) << " (code " << int(s.code) << ")";
    }
    EXPECT_GE(coloured, 100);
    EXPECT_EQ(mismatched, 0);
    // Where none of them shows, both pictures show the same globe.
    int clear = 0;
    for (const radarframetest::TSample &s : samples)
        if (std::all_of(s.around.begin(), s.around.end(),
                        [&](uint8_t c) { return radarframetest::PaletteRGBA(row, c).a == 0; })) {
            ++clear;
            const testsupport::TRGBA a = Pixel(mainLayer, kW, s.x, s.y), b = Pixel(engine, kW, s.x, s.y);
            EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << s.x << "," << s.y << ": " << a << " / " << b;
        }
    EXPECT_GT(clear, 300);
}

TEST_F(Level2SeriesFrame, WithoutASweepTheRadarLayerDrawsWhatItDrewWithoutTheEngine) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(ShowLive(fs::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KTLX20190525_222419.bin", "KTLX", scene));
    ASSERT_EQ(Level2SweepAlternator.pRender.load()->Count, 0);
    const std::vector<uint8_t> withEngine = Frames(3);
    // The layer's routine as it was before the engine's step.
    render::LayerRoutines.Draw[31] = [](int32_t probeTarget) {
        if (ProductsStatus.nexradOn && probeTarget != 11)
            DrawNEXRADRadarData();
    };
    const std::vector<uint8_t> without = Frames(3);
    EXPECT_TRUE(withEngine == without);
}
