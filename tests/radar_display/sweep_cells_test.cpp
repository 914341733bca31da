// The sweep mesh cells left out of a draw because they cannot show an echo: which cells a sweep and
// a palette leave, the strip that draws the rest, and whole frames (flat, tilted with its shadow, a
// blended Level III pair) that come out pixel for pixel as with every cell drawn, also when the
// kept cells of a draw meet a new camera, palette or sweep.
#include "radar_frame_env.h"
#include "radar_sweep_scene.h"
#include "render/frame_test_support.h"

#include "radar/nexrad_level3_radial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace frametest;

namespace {

// The strip's runs, cut at the restart index.
std::vector<std::vector<uint16_t>> Runs(const std::vector<uint16_t> &strip) {
    std::vector<std::vector<uint16_t>> runs(1);
    for (uint16_t i : strip) {
        if (i == 0xFFFF)
            runs.emplace_back();
        else
            runs.back().push_back(i);
    }
    if (runs.back().empty())
        runs.pop_back();
    return runs;
}

} // namespace

TEST(SweepCells, RunsOfShownCellsArePartsOfTheWholeStripAtEvenPositions) {
    constexpr uint16_t rays = 120, steps = 90;
    const std::vector<uint16_t> whole = RadialSweepIndices(rays, steps);
    std::mt19937 random(7);
    std::vector<uint8_t> shown(size_t(rays - 1) * (steps - 1));
    for (uint8_t &c : shown)
        c = random() % 3 == 0;
    const std::vector<uint16_t> strip = SweepCellStrip(rays, steps, shown);
    size_t cells = 0;
    for (const std::vector<uint16_t> &run : Runs(strip)) {
        ASSERT_GE(run.size(), 4u);
        ASSERT_EQ(run.size() % 2, 0u);
        // the same triangles in the same order: the run starts at an even position of the whole strip
        const int ray = run[0] / steps, first = run[0] % steps;
        const size_t at = size_t(ray) * (2 * steps + 2) + 2 * size_t(first);
        ASSERT_LE(at + run.size(), whole.size());
        EXPECT_TRUE(std::equal(run.begin(), run.end(), whole.begin() + std::ptrdiff_t(at)));
        // every cell of the run is shown, and the cells beside the run are not
        const size_t row = size_t(ray) * (steps - 1);
        const int last = first + int(run.size() / 2) - 2;
        for (int j = first; j <= last; ++j)
            EXPECT_TRUE(shown[row + size_t(j)]);
        EXPECT_TRUE(first == 0 || !shown[row + size_t(first) - 1]);
        EXPECT_TRUE(last == steps - 2 || !shown[row + size_t(last) + 1]);
        cells += run.size() / 2 - 1;
    }
    EXPECT_EQ(cells, size_t(std::count(shown.begin(), shown.end(), 1)));
    EXPECT_TRUE(SweepCellStrip(rays, steps, std::vector<uint8_t>(shown.size(), 0)).empty());
}

TEST(SweepCells, ShownCellsLieWhereAnEchoMeetsAShownPaletteTexel) {
    // 360 rows of 1000 gates, one gate of echo on the row of azimuth 90 half way out
    constexpr int rows = 360, gates = 1000;
    constexpr uint16_t rays = 121, steps = 90; // a ray pair every 3 degrees
    std::vector<uint8_t> data(size_t(rows) * gates, 0);
    data[size_t(90) * gates + 500] = 200;
    const auto blocks = BuildSweepValueBlocks(data.data(), gates, rows, false, nullptr);
    ASSERT_TRUE(blocks);
    // palettes showing the texels of values from a code on
    auto palette = [](int fromCode) {
        std::vector<uint32_t> texels(NEXRADPaletteWidth, 0u);
        for (int t = fromCode * NEXRADPaletteWidth / 255; t < NEXRADPaletteWidth; ++t)
            texels[size_t(t)] = 0xFF00FF00u;
        return BuildRadarPaletteCoverage(texels, nullptr);
    };
    const double rangeFraction = 500.5 / gates; // of the echo's gate
    int echoStep = 0;
    while (RadialSweepRangeFraction(echoStep + 1, steps) < rangeFraction)
        ++echoStep;
    struct TCase {
        const char *what;
        int paletteFrom;
        float offset, rowEnd, coverage;
        int ray; // the ray pair the echo lies in; -1 none shown
    };
    const TCase cases[] = {
        {"echo shown", 100, 0, 1, 1, 30},
        {"echo value transparent", 201, 0, 1, 1, -1},
        {"sweep turned by a quarter", 100, 0.25f, 1, 1, 60},
        {"sweep turned across north", 100, 0.9f, 1, 1, 18},
        {"sweep turned back across north", 100, -0.5f, 1, 1, 90},
        {"rows squeezed into a fifth of the circle", 100, 0, 1, 0.2f, 6},
        {"echo beyond a partial coverage", 100, 0, 0.2f, 0.2f, -1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto coverage = palette(c.paletteFrom);
        TSweepCellMapping m;
        m.blocks = blocks.get();
        m.azimuthOffset = c.offset;
        m.rowStart = 0;
        m.rowEnd = c.rowEnd;
        m.coverage = c.coverage;
        m.rangeFill = 1;
        std::vector<uint8_t> shown;
        ASSERT_TRUE(SweepCellsShown(rays, steps, &m, 1, *coverage, shown));
        ASSERT_EQ(shown.size(), size_t(rays - 1) * (steps - 1));
        const int count = int(std::count(shown.begin(), shown.end(), 1));
        if (c.ray < 0) {
            EXPECT_EQ(count, 0);
            continue;
        }
        // the echo's cell and cells near it (the blocks of texels around a filtered sample), nothing else
        const int ray = c.ray;
        EXPECT_TRUE(shown[size_t(ray) * (steps - 1) + size_t(echoStep)]);
        EXPECT_LE(count, 25);
        for (size_t k = 0; k < shown.size(); ++k)
            if (shown[k]) {
                EXPECT_LE(std::abs(int(k / (steps - 1)) - ray), 2) << k;
                EXPECT_LE(std::abs(int(k % (steps - 1)) - echoStep), 2) << k;
            }
    }
}

namespace {

using radarframetest::kH;
using radarframetest::kW;
constexpr double kZoom = 163.3628 + 0.133;

class SweepCellFrames : public radarframetest::RadarFrameEnv {
protected:
    void TearDown() override {
        SkipEchoFreeSweepCells = true;
        radarframetest::RadarFrameEnv::TearDown();
    }

    // Two frames with the kept cells, then two with every cell drawn: the pictures must agree pixel
    // for pixel. Returns the picture; cells drawn and in all with the kept cells in shownShare.
    std::vector<uint8_t> ExpectAsEveryCellDrawn(double *shownShare = nullptr) {
        std::vector<uint8_t> kept, every;
        SweepCellsDrawn = SweepCellsTotal = 0;
        EXPECT_TRUE(DrawTwoFramesAndRead(kept));
        if (shownShare)
            *shownShare = SweepCellsTotal ? double(SweepCellsDrawn) / double(SweepCellsTotal) : 1.0;
        SkipEchoFreeSweepCells = false;
        EXPECT_TRUE(DrawTwoFramesAndRead(every));
        SkipEchoFreeSweepCells = true;
        ExpectSamePixels(kept, every);
        return kept;
    }
};

} // namespace

TEST_F(SweepCellFrames, FlatAndTiltedSweepsWithTheirShadowLookAsWithEveryCellDrawn) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(LoadKTLXLive(scene));
    ASSERT_TRUE(Start());
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
    double share = 1;
    const std::vector<uint8_t> flat = ExpectAsEveryCellDrawn(&share);
    EXPECT_GT(share, 0.05); // the storm
    EXPECT_LT(share, 0.6);  // and much of the sweep without echo
    Settings.nexrad3DTilt = true;
    Settings.nexrad3DTiltShadow = true;
    const std::vector<uint8_t> tilted = ExpectAsEveryCellDrawn(&share);
    EXPECT_LT(share, 0.6);
    EXPECT_NE(flat, tilted);
}

TEST_F(SweepCellFrames, AfterACameraPaletteOrSweepChangeThePictureIsAsDrawnAfresh) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(LoadKTLXLive(scene));
    ASSERT_TRUE(Start());
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
    Settings.nexrad3DTilt = true;
    std::vector<uint8_t> before = ExpectAsEveryCellDrawn();
    auto expectChanged = [&](const char *what) {
        SCOPED_TRACE(what);
        const std::vector<uint8_t> after = ExpectAsEveryCellDrawn();
        EXPECT_NE(after, before);
        before = after;
    };
    // the camera moves west and closer
    radar_scene::AimCamera(scene.siteLon - 1.5f, scene.siteLat + 0.5f, kZoom - 0.03);
    expectChanged("camera");
    // another palette for reflectivity
    Settings.nexradLevel2ReflectivityPalette = "DefaultBR";
    nexrad_engine::Level2RenderSlots.FreeRadarPaletteTextureFlag = true;
    expectChanged("palette");
    // a new sweep: the next tilt of the volume, handed over as the engine does
    radar_scene::TSweepScene next;
    ASSERT_TRUE(
        radar_scene::LoadSweepScene(std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KTLX20190525_222419.bin",
                                    Root() / "volumes2", "KTLX", 0, 1, next));
    radar_scene::ShowSceneLive(next, 0);
    expectChanged("sweep");
    // and the data alpha, a constant of the shader
    Settings.nexradDataAlpha = 128;
    expectChanged("alpha");
}

TEST_F(SweepCellFrames, ABlendedLevel3PairLooksAsWithEveryCellDrawnAsTheMapTimeMoves) {
    TDateTime t0 = 0, T = 0;
    ASSERT_TRUE(ShowKLOTLevel3Frames(t0, T));
    std::vector<uint8_t> before;
    // within the first pair, on a frame, and within the second pair
    for (double minutes : {3.0, 7.0, 10.0, 14.0}) {
        SCOPED_TRACE(minutes);
        T = t0 + minutes / 1440;
        double share = 1;
        const std::vector<uint8_t> picture = ExpectAsEveryCellDrawn(&share);
        EXPECT_LT(share, 0.8);
        EXPECT_NE(picture, before);
        before = picture;
    }
    HideLevel3Frames();
}
