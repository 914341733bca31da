// The terrain drawn off-screen through the frame routine: a pyramid of ocean tiles with one
// elevation tile (sea in its west half, land in its east half), hypsometric tint, a solid ocean
// and latitude/longitude lines; and BC1 blocks decoded by the GPU.
#include "gis/terrain/terrain_draw.h"
#include "gis/terrain/terrain_sources.h"

#include "gis/terrain_test_support.h"
#include "render/frame_test_support.h"
#include "support/test_camera.h"
#include "support/tile_images.h"

#include <cstring>
#include <fstream>
#include <thread>

namespace {

using testsupport::TRGBA;
namespace fs = std::filesystem;
constexpr uint32_t kW = 320, kH = 240;

void ForEachTile(TQuadTile *t, const std::function<void(TQuadTile &)> &f) {
    if (!t)
        return;
    f(*t);
    for (auto &slot : t->subTile)
        ForEachTile(slot.load(), f);
}

class TerrainFrame : public frametest::FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {static_cast<int32_t>(kW), static_cast<int32_t>(kH)};
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "palettes" / "Terrain1.zrpal", Root() / "palettes" / "Terrain1.zrpal");
        InstallTerrainHooks();
        TerrainBackgroundOn = [] { return true; };
        auto &c = Configuration;
        c.starField = false;
        c.bgNationalMode = 0; // relief only
        c.bgRegionalMode = 0;
        c.bgLocalMode = 0;
        c.terrainHypsometricTinting = true;
        c.terrainShading = 1;
        c.terrainOcean = true;
        c.terrainOceanMode = 0;
        c.terrainOceanColor = TRGBTriple{255, 0, 0}; // pure blue
        c.bgHDRGlobeLighting = false;
        c.terrainHypsometricDynamicRange = false;
        c.latlonLinesOn = false;
        c.bgTileDensity = 5; // 4-degree tiles fill this view
        Settings.atmosphereOn = false;
        ASSERT_TRUE(Start());
        testsupport::LookStraightDownAt(-95, 39, 163.7);
        CreateTerrainShaders(false);
        PrepareTerrainDrawing();
        BuildPyramid();
    }
    void TearDown() override {
        StopTerrainEngine(); // tiles and drawing resources go with the device
        TerrainBackgroundOn = nullptr;
        FrameEnv::TearDown();
    }

    // Static levels whose children count as loaded; every tile is open water except the
    // 4-degree tile at 96..92 W, 38..42 N, which gets 16-bit samples.
    void BuildPyramid() {
        TileManager = std::make_unique<TTileManager>(); // no threads: the test feeds the tiles
        RootTileWest = new TQuadTile(360, 180, 256, true);
        RootTileEast = new TQuadTile(104, 180, 256, true);
        for (TQuadTile *root : {RootTileWest, RootTileEast})
            ForEachTile(root, [&](TQuadTile &t) {
                if (!t.MeshReady.load())
                    t.BuildVertexBuffer();
                t.ChildLoadStatus = t.cw > 4 ? 2 : 0;
                // The tiles over 96..92 W, 38..42 N carry samples (ocean tiles are not refined).
                const bool onChain =
                    t.cw <= 64 && t.cx >= 275.5f && t.cx - t.cw < 275.5f && t.cy >= 130 && t.cy - t.cw < 130;
                if (onChain && t.cw == 4) {
                    land_ = &t;
                    auto *samples = new uint8_t[512 * 512 * 2];
                    for (int y = 0; y < 512; ++y)
                        for (int x = 0; x < 512; ++x) {
                            const uint16_t v = x < 256 ? 0 : 20000;
                            std::memcpy(samples + (size_t(y) * 512 + x) * 2, &v, 2);
                        }
                    Hand(t, samples, 2, 0, 20000, {0, 1});
                } else if (onChain) {
                    Hand(t, new uint8_t[512 * 512](), 1, 0, 0, {0, 0}); // all at the sea floor
                } else if (t.cw <= 64) {
                    t.OceanTile = true;
                }
            });
        ASSERT_NE(land_, nullptr);
        TerrainEngineRunning = true;
    }

    // Hands a sample block to a tile as the tile loader does.
    static void Hand(TQuadTile &t, uint8_t *samples, uint8_t depth, uint16_t lo, uint16_t hi, T2DFloatPointSingle f) {
        t.ElevMin = lo;
        t.ElevMax = hi;
        t.ElevFloat = f;
        t.ETILE_BIT_DEPTH = depth;
        t.PElevationData = samples;
        t.PElevationDataSize = 512 * 512 * depth;
    }

    void Frame() {
        StartupFrameCount = 3;
        ResetPacing();
        RenderFrame();
        uint32_t w = 0, h = 0;
        pixels_ = ReadBackBuffer(w, h);
        ASSERT_EQ(w, kW);
    }
    TRGBA At(float lon, float lat) {
        glm::vec3 g, s;
        LatLonToGlobe(g, lon, lat);
        ProjectToScreen(MapCamera, s, g);
        return Pixel(pixels_, kW, static_cast<uint32_t>(std::lround(s.x)), static_cast<uint32_t>(std::lround(s.y)));
    }
    // The land tile's samples all at one height above the sea, 8 bits deep.
    void MakeLandFlat() {
        delete[] land_->PElevationData.exchange(nullptr);
        land_->PElevationDataSize = 0;
        Hand(*land_, new uint8_t[512 * 512](), 1, 9000, 9000, {9000 / 65535.0f, 0});
    }
    // Frames of a moving view (no whole-terrain cache); the colour of the land tile's east half.
    TRGBA MovingFrames() {
        for (int i = 0; i < 12; ++i) {
            frametest::FakeNow += 100;
            LastViewChangeTick = frametest::FakeNow.load();
            Frame();
        }
        return At(-93, 40);
    }
    TQuadTile *land_ = nullptr;
    std::vector<uint8_t> pixels_;
};

bool IsOcean(const TRGBA &c) {
    return c.b > 200 && c.r < 40 && c.g < 40;
}

} // namespace

TEST_F(TerrainFrame, LandOceanAndGridLines) {
    LastViewChangeTick = frametest::FakeNow.load(); // moving: no whole-terrain cache
    for (int i = 0; i < 12; ++i) {                  // the levels become resident and fade in frame by frame
        frametest::FakeNow += 100;
        LastViewChangeTick = frametest::FakeNow.load();
        Frame();
    }
    EXPECT_TRUE(land_->elevTex.Ready());
    EXPECT_TRUE(IsOcean(At(-99, 36))) << int(At(-99, 36).r) << "," << int(At(-99, 36).g) << "," << int(At(-99, 36).b);
    EXPECT_TRUE(IsOcean(At(-95.5f, 40))); // the tile's sea half
    const TRGBA land = At(-93, 40);
    EXPECT_FALSE(IsOcean(land)) << int(land.r) << "," << int(land.g) << "," << int(land.b);
    EXPECT_GT(int(land.r) + int(land.g), 100);

    // Lines on: white lines added over the sea, a few degrees apart.
    Configuration.latlonLinesOn = true;
    Configuration.latlonLinesColorAdd = true;
    Configuration.latlonLinesColor = TRGBTriple{255, 255, 255};
    Configuration.latlonLinesAlpha = 1.0f;
    Configuration.latlonLinesWidth = 0.3f / std::max(MapScale[0], 1e-6f); // about 0.3 degrees
    CreateTerrainShaders(true);
    frametest::FakeNow += 16;
    LastViewChangeTick = frametest::FakeNow.load();
    Frame();
    int lines = 0, sea = 0;
    for (float lon = -104; lon < -96; lon += 0.05f) {
        const TRGBA c = At(lon, 35);
        lines += c.r > 150 && c.g > 150;
        sea += IsOcean(c);
    }
    EXPECT_GT(lines, 0);
    EXPECT_GT(sea, lines);
}

// Flat land (8-bit samples all at one height above the sea) has no relief to shade: shading it
// leaves its colour as it is without shading.
TEST_F(TerrainFrame, FlatLandIsNotDarkenedByShading) {
    MakeLandFlat();
    const TRGBA shaded = MovingFrames();
    Configuration.terrainShading = 0;
    const TRGBA flat = MovingFrames();
    EXPECT_FALSE(IsOcean(flat));
    EXPECT_NEAR(shaded.r, flat.r, 8) << int(shaded.g) << " " << int(flat.g);
    EXPECT_NEAR(shaded.g, flat.g, 8);
    EXPECT_NEAR(shaded.b, flat.b, 8);
}

// The frame's earlier passes may leave a culling state set (the sky dome culls front faces, the
// ground back faces): the terrain's screen-space passes, the slope pre-pass and the present of the
// whole-terrain cache, draw under either, so flat land keeps its colour drawn and presented.
TEST_F(TerrainFrame, ScreenPassesDrawUnderTheCullingTheFrameLeft) {
    MakeLandFlat();
    static gpu::Ref<gpu::RasterizerState> *left;
    static decltype(render::Hooks.RenderTerrainBackground) terrainPass;
    left = &RasterizerCullNone;
    terrainPass = render::Hooks.RenderTerrainBackground;
    render::Hooks.RenderTerrainBackground = [] {
        SetRasterizerState(left);
        terrainPass();
    };
    const TRGBA reference = MovingFrames();
    ASSERT_FALSE(IsOcean(reference));
    ASSERT_GT(std::max({reference.r, reference.g, reference.b}), 60);
    for (gpu::Ref<gpu::RasterizerState> *cull : {&RasterizerCullFront, &RasterizerCullBack}) {
        SCOPED_TRACE(cull == &RasterizerCullFront ? "front faces culled" : "back faces culled");
        left = cull;
        land_->elevSlope.Free(); // the slope is made again under this culling
        const TRGBA direct = MovingFrames();
        frametest::FakeNow += 500; // settled: the cache is drawn, then only presented
        Frame();
        frametest::FakeNow += 16;
        Frame();
        EXPECT_EQ(TerrainCacheState, 1);
        const TRGBA presented = At(-93, 40);
        for (const TRGBA &c : {direct, presented}) {
            EXPECT_NEAR(c.r, reference.r, 8);
            EXPECT_NEAR(c.g, reference.g, 8);
            EXPECT_NEAR(c.b, reference.b, 8);
        }
    }
    render::Hooks.RenderTerrainBackground = terrainPass;
}

TEST_F(TerrainFrame, StillViewPresentsTheCache) {
    frametest::FakeNow += 16;
    LastViewChangeTick = frametest::FakeNow.load();
    for (int i = 0; i < 12; ++i) {
        frametest::FakeNow += 100;
        LastViewChangeTick = frametest::FakeNow.load();
        Frame();
    }
    const TRGBA direct = At(-93, 40);
    frametest::FakeNow += 500; // settled: the cache is drawn, then only presented
    Frame();
    EXPECT_EQ(TerrainCacheState, 2);
    frametest::FakeNow += 16;
    Frame();
    EXPECT_EQ(TerrainCacheState, 1);
    const TRGBA cached = At(-93, 40);
    EXPECT_NEAR(cached.r, direct.r, 2);
    EXPECT_NEAR(cached.g, direct.g, 2);
    EXPECT_NEAR(cached.b, direct.b, 2);
    EXPECT_TRUE(IsOcean(At(-99, 36)));
}

// A still view presents its cache without walking the tree; tile data that come in after the cache
// was drawn are drawn directly at once, and the cache is drawn anew with them once they have settled.
TEST_F(TerrainFrame, TilesArrivingInAStillViewRenewTheCache) {
    // The land tile's samples are held back until the view has come to rest.
    const int32_t size = land_->PElevationDataSize.exchange(0);
    uint8_t *samples = land_->PElevationData.exchange(nullptr);
    for (int i = 0; i < 12; ++i) {
        frametest::FakeNow += 100;
        LastViewChangeTick = frametest::FakeNow.load();
        Frame();
    }
    frametest::FakeNow += 500;
    Frame();
    EXPECT_EQ(TerrainCacheState, 2);
    frametest::FakeNow += 16;
    Frame();
    ASSERT_EQ(TerrainCacheState, 1);
    EXPECT_TRUE(IsOcean(At(-93, 40))) << "the sea floor of the coarser tile";

    // The tile loader hands the samples over.
    land_->PElevationData = samples;
    land_->PElevationDataSize = size;
    terrain::TileDataArrived = true;
    frametest::FakeNow += 16;
    Frame();
    EXPECT_EQ(TerrainCacheState, 0) << "drawn directly";
    frametest::FakeNow += 300; // faded in
    Frame();
    EXPECT_FALSE(IsOcean(At(-93, 40)));
    frametest::FakeNow += 400;
    Frame();
    EXPECT_EQ(TerrainCacheState, 2) << "settled: the cache is drawn anew";
    frametest::FakeNow += 16;
    Frame();
    EXPECT_EQ(TerrainCacheState, 1);
    EXPECT_FALSE(IsOcean(At(-93, 40))) << "the new cache holds the land";
}

// The map-mode commands start and stop the engine on the UI thread while the rendering thread draws
// frames: a stop waits for the frame's terrain work, and frames after it draw no terrain.
TEST_F(TerrainFrame, StartAndStopWhileFramesDraw) {
    StopTerrainEngine(); // the hand-made pyramid goes; a real engine with its threads takes its place
    ASSERT_FALSE(TerrainEngineRunning.load());
    terraintest::TempTerrainRoot root;
    testsupport::TLoopbackServer tiles;
    testsupport::ServeTiles(tiles, {.Red = 40, .Green = 90, .Blue = 220, .ElevMin = 9000, .ElevMax = 9000});
    Configuration.serviceHosts.Tiles = tiles.URL("");
    Configuration.serviceHosts.OrthoImageryWMS = tiles.URL("");
    std::atomic<bool> done{false};
    std::thread ui([&] {
        for (int i = 0; i < 4; ++i) {
            StartTerrainEngine();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            StopTerrainEngine();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        StartTerrainEngine();
        done = true;
    });
    int frames = 0;
    while (!done.load() || frames < 5) {
        frametest::FakeNow += 16;
        LastViewChangeTick = frametest::FakeNow.load();
        Frame();
        ++frames;
    }
    ui.join();
    EXPECT_TRUE(TerrainEngineRunning.load());
    EXPECT_NE(RootTileWest, nullptr);
    EXPECT_NE(TileManager, nullptr);
    StopTerrainEngine();
    EXPECT_FALSE(TerrainEngineRunning.load());
    EXPECT_EQ(RootTileWest, nullptr);
    EXPECT_EQ(TileManager, nullptr);
    // Frames without an engine draw no terrain and do not stop.
    frametest::FakeNow += 16;
    Frame();
}

TEST(TerrainBC1GPU, DecodesWithinOneStep) {
    testsupport::TOffscreenGL gl(8, 4);
    if (!gl.Ready())
        GTEST_SKIP() << gl.Why();
    // Left block: an opaque gradient; right block: a transparent corner over two colours.
    std::vector<uint8_t> image(8 * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t *p = &image[(size_t(y) * 8 + x) * 4]; // blue, green, red, alpha
            p[0] = static_cast<uint8_t>(x < 4 ? 40 * x : 200);
            p[1] = static_cast<uint8_t>(60 * y);
            p[2] = static_cast<uint8_t>(x < 4 ? 250 - 50 * x : 30);
            p[3] = x >= 6 && y >= 2 ? 0 : 255;
        }
    std::vector<uint8_t> blocks(16);
    CompressBC1(image.data(), blocks.data(), 8, 4);
    auto srv = gl.MakeTexture(8, 4, gpu::Format::BC1_UNORM, blocks.data(), 16);
    ASSERT_TRUE(gl.DrawTextureQuad(terraintest::ReadTerrainShader("TerrainSlope.vs"), R"(
        Texture2D Blocks : register(t0);
        SamplerState Point : register(s0);
        struct PSIn { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
        float4 PS_main(PSIn i) : SV_Target { return Blocks.Sample(Point, i.uv); })",
                                   srv));
    gl.ReadBack();
    // The colours the blocks stand for, from their own end points and indices.
    for (int b = 0; b < 2; ++b) {
        const uint8_t *blk = &blocks[size_t(b) * 8];
        const int c0 = blk[0] | (blk[1] << 8), c1 = blk[2] | (blk[3] << 8);
        auto expand = [](int c) {
            return std::array<int, 3>{((c >> 11) & 31) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31};
        };
        const auto e0 = expand(c0), e1 = expand(c1);
        const uint32_t idx = blk[4] | (blk[5] << 8) | (blk[6] << 16) | (uint32_t(blk[7]) << 24);
        for (int k = 0; k < 16; ++k) {
            const uint32_t i = (idx >> (2 * k)) & 3;
            std::array<int, 3> e{};
            int alpha = 255;
            for (int ch = 0; ch < 3; ++ch)
                e[ch] = c0 > c1 ? (i == 0   ? e0[ch]
                                   : i == 1 ? e1[ch]
                                   : i == 2 ? (2 * e0[ch] + e1[ch] + 1) / 3
                                            : (e0[ch] + 2 * e1[ch] + 1) / 3)
                                : (i == 0   ? e0[ch]
                                   : i == 1 ? e1[ch]
                                   : i == 2 ? (e0[ch] + e1[ch]) / 2
                                            : 0);
            if (c0 <= c1 && i == 3)
                alpha = 0;
            const TRGBA got = gl.At(uint32_t(b * 4 + k % 4), uint32_t(k / 4));
            EXPECT_NEAR(got.r, e[0], 8) << b << ":" << k;
            EXPECT_NEAR(got.g, e[1], 4) << b << ":" << k;
            EXPECT_NEAR(got.b, e[2], 8) << b << ":" << k;
            EXPECT_EQ(got.a, alpha) << b << ":" << k;
        }
    }
}
