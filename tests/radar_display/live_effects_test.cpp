// The live radar effects: the update beam's pulse and fade, the live beam's idle pulse, the data-age
// badge's cells and life through the overlay pass, the composite's flash timing; drawn off-screen,
// the two beams from the site along their azimuths and the composite lying flat.
#include "radar_frame_env.h"
#include "radar_sweep_scene.h"

#include "gis/vectors/vector_engine.h"
#include "radar/nexrad_rayfront.h"
#include "radar/nexrad_tiltmerge.h"
#include "radar_display/nexrad_live_effects.h"
#include "render/render_overlay.h"
#include "support/fake_clock.h"
#include "support/reference_image.h"

#include <cmath>
#include <limits>

using namespace radar_display;

namespace {

constexpr double kDay = 86400;

} // namespace

TEST(LiveEffects, AStoppingUpdateBeamFadesToNothingWithin400Ms) {
    TNEXRADRenderUpdateBeam beam;
    beam.Init();
    const uint32_t t = 50000;
    EXPECT_FALSE(StepUpdateBeam(beam, -1, t)); // never moved: nothing to draw
    // Moving: a triangle pulse of 600 ms from the movement's start.
    const struct {
        uint32_t at;
        float alpha;
    } moving[] = {{0, 0}, {150, 0.5f}, {300, 1}, {450, 0.5f}, {600, 0}, {700, 1.0f / 3}};
    for (const auto &m : moving) {
        ASSERT_TRUE(StepUpdateBeam(beam, 30 + float(m.at) / 100, t + m.at)) << m.at;
        EXPECT_NEAR(beam.UpdateBeamAlpha, m.alpha, 1e-5) << m.at;
    }
    EXPECT_FLOAT_EQ(beam.NEXRADUpdateBeamOldAzm, 37);
    // It stops: it keeps its azimuth and falls from its last pulse value to 0 within 400 ms.
    const struct {
        uint32_t at;
        float alpha;
    } fading[] = {{710, 1.0f / 3}, {810, 1.0f / 12}, {1000, 0}, {1109, 0}};
    for (const auto &f : fading) {
        ASSERT_TRUE(StepUpdateBeam(beam, -1, t + f.at)) << f.at;
        EXPECT_NEAR(beam.UpdateBeamAlpha, f.alpha, 1e-5) << f.at;
        EXPECT_FLOAT_EQ(beam.NEXRADUpdateBeamOldAzm, 37);
    }
    EXPECT_FALSE(StepUpdateBeam(beam, -1, t + 1110));
    EXPECT_FLOAT_EQ(beam.NEXRADUpdateBeamOldAzm, -1);
    EXPECT_EQ(beam.NEXRADUpdateBeamRenderTime, 0);
    // A new movement restarts the pulse.
    ASSERT_TRUE(StepUpdateBeam(beam, 90, t + 2000));
    EXPECT_FLOAT_EQ(beam.UpdateBeamAlpha, 0);
    ASSERT_TRUE(StepUpdateBeam(beam, 91, t + 2300));
    EXPECT_FLOAT_EQ(beam.UpdateBeamAlpha, 1);
}

TEST(LiveEffects, WithoutAPredictionTheLiveBeamPulsesEvery400Ms) {
    const struct {
        uint32_t elapsed;
        float alpha;
    } cases[] = {{0, 0}, {100, 0.375f}, {200, 0.75f}, {300, 0.375f}, {400, 0}, {1250, 0.1875f}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(LiveBeamPulse(c.elapsed), c.alpha) << c.elapsed;
}

TEST(LiveEffects, TheBadgeShowsTenthsThenWholeSecondsUpTo28) {
    const struct {
        double age;
        int cell;
    } cases[] = {{0.4, 0},   {1.0, 1},    {5.4, 45},  {9.9, 90}, {10.0, 91},
                 {12.7, 93}, {28.9, 109}, {29.0, -1}, {500, -1}, {std::numeric_limits<double>::quiet_NaN(), -1}};
    for (const auto &c : cases)
        EXPECT_EQ(RayfrontDelayCell(c.age), c.cell) << c.age;
}

TEST(LiveEffects, TheFlashEndsAfterItsRepetitionsAndAFinalFade) {
    bool over = false;
    // Multiplier 1, one repetition: 80 ms flashes for 200 ms, then a final phase of 390 ms.
    EXPECT_FLOAT_EQ(TiltmergeFlashAlpha(0, 1, 1, 0, over), 1);
    EXPECT_FALSE(over);
    EXPECT_NEAR(TiltmergeFlashAlpha(40, 1, 1, 0, over), 0, 1e-6);
    EXPECT_NEAR(TiltmergeFlashAlpha(80, 1, 1, 0, over), 1, 1e-6);
    EXPECT_NEAR(TiltmergeFlashAlpha(589, 1, 1, 0, over), std::cos((1 - 41.0 / 390) * std::numbers::pi / 2), 1e-5);
    EXPECT_FALSE(over);
    EXPECT_EQ(TiltmergeFlashAlpha(590, 1, 1, 0, over), 0);
    EXPECT_TRUE(over);
    // The low alpha lifts the flashes' lowest point; the period follows the multiplier.
    EXPECT_NEAR(TiltmergeFlashAlpha(40, 1, 1, 0.5f, over), std::cos(std::numbers::pi / 2), 1e-6);
    EXPECT_NEAR(TiltmergeFlashAlpha(0, 1, 1, 0.5f, over), std::cos(0.5 * std::numbers::pi / 2), 1e-6);
    TiltmergeFlashAlpha(829, 2, 1, 0, over); // 160 ms flashes: 350 + 3 x 160
    EXPECT_FALSE(over);
    TiltmergeFlashAlpha(830, 2, 1, 0, over);
    EXPECT_TRUE(over);
    // A speed of 0 from the settings file does not stop the frame.
    TiltmergeFlashAlpha(100, 0, 1, 0, over);
    EXPECT_FALSE(over);
    TiltmergeFlashAlpha(353, 0, 1, 0, over);
    EXPECT_TRUE(over);
}

// The badge through the overlay pass as the frame runs it: it appears only once the radar layer
// raised the new-sweep flag, fades in over 300 ms, and fades out over 300 ms once the radar layer
// stops clearing the hide request.
class LiveEffectsOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        frametest::DefaultSettings();
        render::OverlayHooks = render::TOverlayHooks{};
        render::ResetOverlayState();
        render::OverlayHooks.DrawTimestampLine = [](const std::string &, float, float, float, bool) {};
        InstallNEXRADLiveEffects();
        FinalizeNEXRADLiveEffects();
        now_ = 70000;
        FrameTick = now_;
        render::FrameClock.SystemTicks = [] { return now_; };
        radar_display::Hooks.FrameClock = [] { return now_; };
        clock_.Install();
        NEXRADLiveSweepTime = clock_.UTC() - 5.0 / kDay;
        BadgeDrawn = [this](int cell, int alpha, float, float) { drawn_.push_back({cell, alpha}); };
    }
    void TearDown() override {
        BadgeDrawn = nullptr;
        render::OverlayHooks = render::TOverlayHooks{};
        render::FrameClock = render::TFrameClock{};
        radar_display::Hooks = {};
        NEXRADLiveSweepTime = 0;
        FinalizeNEXRADLiveEffects();
    }
    // One frame at now + ms: the radar layer keeps the badge when asked, then the overlay pass.
    void Frame(uint32_t ms, bool radarKeeps) {
        now_ = 70000 + ms;
        FrameTick = now_;
        drawn_.clear();
        if (radarKeeps)
            KeepRayfrontBadge(now_);
        render::RenderOverlays(false);
    }
    struct TDrawn {
        int cell, alpha;
    };
    static inline uint32_t now_ = 0;
    testsupport::TFakeClock clock_{core::EncodeDateTime(2021, 7, 29, 12, 40, 0, 0)};
    std::vector<TDrawn> drawn_;
};

TEST_F(LiveEffectsOverlay, TheBadgeFadesInWithTheRaysAndOutWhenTheyStopComing) {
    Frame(0, false);
    EXPECT_TRUE(drawn_.empty());
    EXPECT_FALSE(RayfrontBadge.visible);

    const struct {
        uint32_t at;
        int alpha;
    } in[] = {{100, 0}, {250, 128}, {400, 255}, {900, 255}};
    for (const auto &f : in) {
        Frame(f.at, true);
        ASSERT_EQ(drawn_.size(), 1u) << f.at;
        EXPECT_EQ(drawn_[0].alpha, f.alpha) << f.at;
        EXPECT_EQ(drawn_[0].cell, 41) << f.at; // 5.0 s
    }
    // The timeline leaves live: the radar layer no longer clears the request.
    const struct {
        uint32_t at;
        int alpha;
    } out[] = {{1000, 255}, {1150, 128}, {1299, 1}};
    for (const auto &f : out) {
        Frame(f.at, false);
        ASSERT_EQ(drawn_.size(), 1u) << f.at;
        EXPECT_EQ(drawn_[0].alpha, f.alpha) << f.at;
    }
    Frame(1300, false);
    EXPECT_TRUE(drawn_.empty());
    EXPECT_FALSE(RayfrontBadge.visible);
    Frame(2000, false);
    EXPECT_TRUE(drawn_.empty());

    // Data 29 s old or older show no badge, although the radar layer keeps it.
    NEXRADLiveSweepTime = clock_.UTC() - 29.01 / kDay;
    Frame(3000, true);
    EXPECT_TRUE(drawn_.empty());
    NEXRADLiveSweepTime = clock_.UTC() - 28.9 / kDay;
    Frame(3100, true);
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_[0].cell, 109);
}

// ---------------------------------------------------------------------------------------------
// Drawn off-screen

namespace {

using radarframetest::kH;
using radarframetest::kW;
constexpr double kZoom = 163.3628 + 0.133;

class LiveEffectsFrame : public radarframetest::RadarFrameEnv {
protected:
    void SetUp() override {
        RadarFrameEnv::SetUp();
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        radar_display::Hooks.TakeTiltmergeUpdateRegion = TakeTiltmergeUpdateRegion;
        // The screen pass: the radar's flash step alone.
        render::Hooks.RenderOverlays = [](bool) {
            const render::TOverlayHooks &o = render::OverlayHooks;
            if (o.TiltmergeRegionSet && o.TiltmergeRegionSet())
                o.DrawTiltmergeUpdateEffect();
        };
        clock_.Install();
    }
    void TearDown() override {
        NEXRADTiltmergeOn = false;
        NEXRADTiltmergeSweep = nullptr;
        FreeNEXRADRadarSweep(NEXRADTiltmergeSweepA);
        FreeTiltmergeData();
        PublishNEXRADRayfrontPredictions({});
        PublishNEXRADLiveBeam({});
        NEXRADLiveSweepTime = 0;
        FreeLineShaders();
        RadarFrameEnv::TearDown();
        render::OverlayHooks = render::TOverlayHooks{};
    }

    // Starts the renderer on the first call; then frames at the clock steps, and the picture.
    bool DrawFrames(const radar_scene::TSweepScene &scene, std::initializer_list<uint32_t> steps,
                    std::vector<uint8_t> &rgba) {
        if (!D3DDevice) {
            if (!Start())
                return false;
            radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
            StartupFrameCount = 3;
        }
        for (uint32_t step : steps) {
            frametest::FakeNow += step;
            ResetPacing();
            RenderFrame();
        }
        uint32_t w = 0, h = 0;
        rgba = ReadBackBuffer(w, h);
        return w == kW && h == kH;
    }
    // Points along a bearing from the site whose pixels (or a neighbour's) match the colour test.
    int PointsAlong(const std::vector<uint8_t> &rgba, const radar_scene::TSweepScene &scene, float bearing,
                    const std::function<bool(const testsupport::TRGBA &)> &match) {
        int found = 0;
        for (float km = 40; km <= 360; km += 40) {
            const T2DFloatPointSingle p = ComputeRadialDestination(scene.siteLon, scene.siteLat, km, bearing);
            glm::vec3 g, s;
            LatLonToGlobe(g, p.X, p.Y);
            ProjectToScreen(MapCamera, s, g);
            bool hit = false;
            for (int dy = -2; dy <= 2 && !hit; ++dy)
                for (int dx = -2; dx <= 2 && !hit; ++dx) {
                    const int x = int(s.x) + dx, y = int(s.y) + dy;
                    if (x >= 0 && y >= 0 && x < int(kW) && y < int(kH))
                        hit = match(Pixel(rgba, kW, uint32_t(x), uint32_t(y)));
                }
            found += hit;
        }
        return found;
    }
    testsupport::TFakeClock clock_{core::EncodeDateTime(2019, 5, 25, 22, 30, 0, 0)};
};

} // namespace

TEST_F(LiveEffectsFrame, BothBeamsRunFromTheSiteAlongTheirAzimuths) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(LoadKTLXLive(scene));
    scene.factory->Sweeps[0].sweepFade = true; // the sweep is revealed by the update animation
    // The antenna is predicted at 300 degrees now.
    TNEXRADRayfrontBeamPrediction p;
    p.tStart = clock_.UTC();
    p.tEnd = clock_.UTC() + 1;
    p.azmStart = 300;
    p.azmInc = true;
    p.tilt = 0.5f;
    PublishNEXRADRayfrontPredictions({p});
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DrawFrames(scene, {0, 500}, rgba));

    const float update = NEXRADLevel2RenderControl.updateBeam.NEXRADUpdateBeamOldAzm;
    ASSERT_GT(update, 0);
    EXPECT_NEAR(std::fmod(update - float(scene.azimuths.X) + 360, 360.0f), 180, 10); // half revealed
    EXPECT_EQ(NEXRADLiveBeamState.load(), 0);
    EXPECT_NEAR(NEXRADLiveBeamAzimuth.load(), 300, 0.01);
    const auto white = [](const testsupport::TRGBA &c) { return c.r > 225 && c.g > 225 && c.b > 225; };
    const auto amber = [](const testsupport::TRGBA &c) { return c.r > 200 && c.g > 150 && c.g < 230 && c.b < 90; };
    EXPECT_GE(PointsAlong(rgba, scene, update, white), 8);
    EXPECT_GE(PointsAlong(rgba, scene, 300, amber), 8);
    EXPECT_LE(PointsAlong(rgba, scene, 300, white), 1);
    EXPECT_LE(PointsAlong(rgba, scene, update + 90, amber), 1);
    // The update-beam point lies a tenth of the way along the beam.
    const T2DFloatPointSingle tenth = ComputeRadialDestination(scene.siteLon, scene.siteLat, 40, update);
    EXPECT_NEAR(NEXRADUpdateBeamPoint.X, tenth.X, 0.05);
    EXPECT_NEAR(NEXRADUpdateBeamPoint.Y, tenth.Y, 0.05);
    testsupport::ExpectMatchesReference(rgba.data(), kW, kH, "tests/radar_display/live_beams_reference.png",
                                        "live_beams_actual.png", {.maxOffFraction = 0.01, .maxMeanDifference = 2.0});
}

TEST_F(LiveEffectsFrame, TheCompositeSweepLiesFlatUnderTheTiltedView) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(LoadKTLXLive(scene));
    nexrad_engine::Level2RenderSlots.Put(&nexrad_engine::TLevel2RenderSlots::NewDrawScan, nullptr);
    // The trimmed volume's three sweeps merged.
    NEXRADLevel2FirstGateRange = 2125;
    ResetTiltmergeForSite("KTLX");
    scene.factory->UpdateCompositeData();
    scene.factory->ApplyCompositeToSweep(&NEXRADTiltmergeSweepA);
    ASSERT_TRUE(NEXRADTiltmergeSweepA.sweepDataReady);
    radar_scene::TSweepScene composite;
    composite.siteLon = scene.siteLon;
    composite.siteLat = scene.siteLat;
    composite.data = NEXRADTiltmergeSweepA.sweepData;
    composite.rows = TiltmergeRowCount;
    composite.gates = TiltmergeGateCount;
    composite.azimuths = NEXRADTiltmergeSweepA.sweepAzmCorrelationRange;
    NEXRADTiltmergeSweep = &NEXRADTiltmergeSweepA;
    NEXRADTiltmergeOn = true;
    Settings.nexrad3DTilt = true; // a tilted sweep would move off its gates on screen

    // The first frame builds the flash over the merged region (the whole circle); 10 ms on it shows.
    std::vector<uint8_t> flash, rgba;
    ASSERT_TRUE(DrawFrames(scene, {0, 10}, flash));
    EXPECT_NE(TiltmergeUpdateStartTime.load(), 0u);
    ASSERT_TRUE(DrawFrames(scene, {2000}, rgba));
    EXPECT_EQ(TiltmergeUpdateStartTime.load(), 0u); // over after 590 ms
    int lighter = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        lighter += flash[i] > rgba[i] + 20 && flash[i + 1] > rgba[i + 1] + 20 && flash[i + 2] > rgba[i + 2] + 20;
    EXPECT_GT(lighter, 500);
    const TMapColorPalette *palette = FindColorPalette(Settings.nexradLevel2ReflectivityPalette.load());
    ASSERT_NE(palette, nullptr);
    const std::vector<uint32_t> row =
        BuildRadarPaletteTexels(*palette, false, false, 255, 224, -31); // dBZ + 31 on codes 0..255
    EXPECT_GE(radarframetest::ExpectGateColours(radarframetest::Samples(composite), rgba,
                                                [&](const radarframetest::TSample &) { return &row; }),
              100);
    testsupport::ExpectMatchesReference(rgba.data(), kW, kH, "tests/radar_display/tiltmerge_flat_reference.png",
                                        "tiltmerge_flat_actual.png",
                                        {.maxOffFraction = 0.01, .maxMeanDifference = 2.0});
}
