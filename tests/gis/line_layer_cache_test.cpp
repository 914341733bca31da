// The map's line pass through its kept picture: the San Francisco block groups outlined and a road
// over them, drawn directly and through the cache, compared pixel by pixel; every kind of input of
// the pass (camera, style, visibility, a setting, draw-target size, line data) makes it draw again
// and the picture follows; passes that cannot be kept are drawn directly. The atmosphere's haze drawn
// next after the lines in the layer walk goes into the same picture, and every input of either layer,
// a layer drawn between them or a changed order draws it again.
#include "gis/vectors/vector_engine.h"
#include "gis/vectors/vector_tiles.h"

#include "core/settings.h"
#include "gis_test_support.h"
#include "platform/gpu/gpu_counters.h"
#include "render/atmosphere.h"
#include "render/render_layers.h"
#include "render/render_overlay_framebuffer.h"
#include "render/frame_test_support.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr uint32_t kW = 320, kH = 240;
// About 0.3 degrees of latitude from the top of the picture to its bottom.
constexpr double kZoom = 163.3673;

std::vector<TVectorShapefileLayer *> gLayers;
bool gCached = false;

class LineLayerCache : public frametest::FrameEnv {
public:
    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        render::Hooks.RenderDataLayers = [](int32_t pass) {
            if (pass != 0)
                return;
            for (TVectorShapefileLayer *l : gLayers)
                l->Render(true);
            if (gCached) {
                gis::RenderLineLayers(gLayers);
            } else {
                for (TVectorShapefileLayer *l : gLayers)
                    l->Render(false);
            }
        };
        Configuration.starField = false;
        AddLineStyle(TVector4(0, 1, 0, 1), 1.5f);
        AddLineStyle(TVector4(0.1f, 0.3f, 1, 1), 4);
        TVectorPolygonStyle &fill = GISPolygonStyles.emplace_back();
        fill.Name = "Fill";
        InitDefaultPolygonStyleLevel(fill.Levels.emplace_back());
        fill.Levels[0].Color = fill.Levels[0].Color2 = TVector4(1, 0, 0, 1);
        ASSERT_TRUE(Start());
        MakeLayers();
        gLayers = {blocks_.get(), road_.get()};
        testsupport::LookStraightDownAt(-122.42f, 37.76f, kZoom);
    }

    void TearDown() override {
        gLayers.clear();
        gCached = false;
        Settings.NWSAdvisoriesNoLines = false;
        FreeLineShaders();
        GISLineStyles.clear();
        GISPolygonStyles.clear();
        FrameEnv::TearDown();
    }

    static void AddLineStyle(TVector4 color, float width) {
        TVectorLineStyle &s = GISLineStyles.emplace_back();
        TVectorLineStyleLevel &l = s.Levels.emplace_back();
        InitDefaultLineStyleLevel(l);
        l.InteriorLineEffect.Color = l.InteriorLineEffect.Color2 = color;
        l.InteriorLineEffect.Width = width;
        l.InteriorLineEffect.LineMode = 0;
        l.InteriorLineEffect.DashSpeed = 0;
    }

    // The block groups outlined and filled, and a road crossing the city with a bend, built on the
    // 1/16-degree tiles over the city, all marked visible.
    void MakeLayers() {
        blocks_ = std::make_unique<TVectorShapefileLayer>();
        LoadMapShapefile(blocks_->Shapefile, gistest::BlockGroupsShp(), 0);
        TVectorObjectSettings s;
        s.ShapeType = VectorShapeOutlinedPolygon;
        s.LineStyle = 0;
        s.PolygonStyle = 0;
        blocks_->SetSettings(s);
        road_ = std::make_unique<TVectorShapefileLayer>();
        TMapShapefileShape line;
        line.vertices = {{-122.50, 37.66}, {-122.42, 37.74}, {-122.40, 37.80}, {-122.34, 37.85}};
        line.parts = {0};
        line.partCount = 1;
        line.extents = {-122.50, 37.85, -122.34, 37.66};
        road_->Shapefile.shapes.push_back(line);
        road_->Shapefile.extents = line.extents;
        road_->Shapefile.nShapeType = 3;
        road_->Shapefile.ready = true;
        TVectorObjectSettings r;
        r.ShapeType = VectorShapeLines;
        r.LineStyle = 1;
        road_->SetSettings(r);
        for (TVectorShapefileLayer *l : {blocks_.get(), road_.get()})
            MarkTiles(*l, [](float, float) { return true; });
    }

    // Marks the tiles whose south-west corner passes keep.
    static void MarkTiles(TVectorShapefileLayer &l, const std::function<bool(float west, float south)> &keep) {
        const float w = 1.0f / 16;
        l.ClearVisibleMarks();
        for (float west = -122.5625f; west < -122.32f; west += w)
            for (float south = 37.625f; south < 37.87f; south += w)
                if (keep(west, south)) {
                    const int32_t ref = l.LoadVectorTile({west, south, west + w, south + w});
                    ASSERT_GE(ref, 0);
                    ASSERT_TRUE(l.MarkTileVisible(ref));
                }
        l.CollectVisibleCalls();
    }

    std::vector<uint8_t> Frame(bool cached, uint32_t w = kW, uint32_t h = kH) {
        gCached = cached;
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(DrawAndRead(rgba, w, h));
        return rgba;
    }

    static int MaxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        if (a.size() != b.size())
            return 256;
        int most = 0;
        for (size_t i = 0; i < a.size(); ++i)
            most = std::max(most, std::abs(int(a[i]) - int(b[i])));
        return most;
    }

    static uint64_t Redraws() { return gis::LineLayerCache().Redraws(); }
    void Resize(uint32_t w, uint32_t h) { surface_->SetClientSize(w, h); }

    std::unique_ptr<TVectorShapefileLayer> blocks_, road_;
};

// Drawn at once into the 8-bit frame, each draw rounds to the frame's steps; the kept picture
// rounds once. Where two draws overlap (the borders two block groups share) that differs by up
// to two steps.
constexpr int kMostDifference = 2;

TEST_F(LineLayerCache, KeptPictureMatchesTheDirectDrawingAndTheReference) {
    const std::vector<uint8_t> direct = Frame(false);
    const uint64_t redraws = Redraws();
    const std::vector<uint8_t> drawn = Frame(true);
    EXPECT_EQ(Redraws(), redraws + 1);
    const uint64_t composites = gis::LineLayerCache().Composites();
    const std::vector<uint8_t> kept = Frame(true);
    EXPECT_EQ(Redraws(), redraws + 1) << "nothing changed: the kept picture is composited";
    EXPECT_EQ(gis::LineLayerCache().Composites(), composites + 1);
    EXPECT_EQ(kept, drawn);
    EXPECT_LE(MaxDifference(kept, direct), kMostDifference);
    testsupport::ExpectMatchesReference(kept.data(), kW, kH, "tests/gis/vector_blockgroups_reference.png",
                                        "line_layer_cache_actual.png");
}

struct TInputChange {
    const char *what;
    std::function<void(LineLayerCache &)> change;
    uint32_t width = kW, height = kH;
};

TEST_F(LineLayerCache, EveryInputOfThePassDrawsItAgain) {
    const TInputChange changes[] = {
        {"camera", [](LineLayerCache &) { testsupport::LookStraightDownAt(-122.43f, 37.765f, kZoom); }},
        {"style colour",
         [](LineLayerCache &) {
             TVectorLineStylePass &p = GISLineStyles[1].Levels[0].InteriorLineEffect;
             p.Color = p.Color2 = TVector4(1, 1, 0, 1);
         }},
        {"style width", [](LineLayerCache &) { GISLineStyles[1].Levels[0].InteriorLineEffect.Width = 7; }},
        {"layer hidden", [](LineLayerCache &t) { gLayers = {t.blocks_.get()}; }},
        {"drawing order",
         [](LineLayerCache &t) {
             gLayers = {t.road_.get(), t.blocks_.get()};
         }},
        {"zone lines setting",
         [](LineLayerCache &t) {
             t.road_->CountyFlag = "CAZ006";
             Settings.NWSAdvisoriesNoLines = true;
         }},
        {"visible tiles",
         [](LineLayerCache &t) { MarkTiles(*t.blocks_, [](float west, float) { return west < -122.45f; }); }},
        {"line data",
         [](LineLayerCache &t) {
             // The new geometry uploads on a later tick.
             frametest::FakeNow += 1000;
             t.road_->FreeShapefileLayer();
             TMapShapefileShape &s = t.road_->Shapefile.shapes[0];
             for (auto &v : s.vertices)
                 v.x += 0.01f;
             MarkTiles(*t.road_, [](float, float) { return true; });
         }},
        {"draw-target size", [](LineLayerCache &t) { t.Resize(300, 200); }, 300, 200},
    };
    for (const TInputChange &c : changes) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = Frame(true);
        Frame(true);
        const uint64_t redraws = Redraws();
        c.change(*this);
        const std::vector<uint8_t> direct = Frame(false, c.width, c.height);
        const std::vector<uint8_t> after = Frame(true, c.width, c.height);
        EXPECT_EQ(Redraws(), redraws + 1);
        EXPECT_NE(after, before);
        EXPECT_LE(MaxDifference(after, direct), kMostDifference);
        // And kept from then on.
        EXPECT_EQ(Frame(true, c.width, c.height), after);
        EXPECT_EQ(Redraws(), redraws + 1);
        // Back to the scene of the start for the next change.
        TearDown();
        SetUp();
    }
}

TEST_F(LineLayerCache, PassesAddedToTheFrameAreKeptToo) {
    // The road as a glow alone, added to the frame over the outlines drawn before it.
    TVectorLineStyleLevel &l = GISLineStyles[1].Levels[0];
    l.InteriorLine = false;
    l.Glow1 = true;
    const std::vector<uint8_t> direct = Frame(false);
    const uint64_t redraws = Redraws();
    const std::vector<uint8_t> drawn = Frame(true);
    EXPECT_EQ(Frame(true), drawn);
    EXPECT_EQ(Redraws(), redraws + 1);
    EXPECT_LE(MaxDifference(drawn, direct), kMostDifference);
}

TEST_F(LineLayerCache, PassesThatCannotBeKeptAreDrawnDirectly) {
    struct TCase {
        const char *what;
        std::function<void(TVectorLineStyleLevel &)> style;
    };
    const TCase cases[] = {
        {"multiplying pass",
         [](TVectorLineStyleLevel &l) {
             l.InteriorLineEffect.BlendMode = 3;
             l.InteriorLineEffect.Color = l.InteriorLineEffect.Color2 = TVector4(0.5f, 0.5f, 0.5f, 1);
         }},
        {"glow added beneath the line", [](TVectorLineStyleLevel &l) { l.Glow1 = true; }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.what);
        c.style(GISLineStyles[1].Levels[0]);
        const std::vector<uint8_t> direct = Frame(false);
        const uint64_t redraws = Redraws(), composites = gis::LineLayerCache().Composites();
        EXPECT_EQ(Frame(true), direct);
        EXPECT_EQ(Frame(true), direct);
        EXPECT_EQ(Redraws(), redraws);
        EXPECT_EQ(gis::LineLayerCache().Composites(), composites);
        TearDown();
        SetUp();
    }
}

// The lines and the atmosphere's haze drawn next after them in the frame's layer walk: kept as one
// picture, composited once, while neither's inputs change and nothing is drawn between them.
class LinesAndHaze : public LineLayerCache {
public:
    void SetUp() override {
        LineLayerCache::SetUp();
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::LayerRoutines.Draw[52] = [](int32_t) {
            for (TVectorShapefileLayer *l : gLayers)
                l->Render(true);
        };
        render::LayerRoutines.Draw[29] = [](int32_t) {
            if (gCached) {
                gis::RenderLineLayers(gLayers);
            } else {
                for (TVectorShapefileLayer *l : gLayers)
                    l->Render(false);
            }
        };
        render::InstallAtmosphereLayer();
        // What the haze's routine writes into the frame, counted around it.
        HazeRoutine = render::LayerRoutines.Draw[27];
        render::LayerRoutines.Draw[27] = [](int32_t probeTarget) {
            const uint64_t writes = gpu::PixelWriteCount();
            HazeRoutine(probeTarget);
            HazeWrites += gpu::PixelWriteCount() - writes;
        };
        HazeWrites = 0;
    }

    void TearDown() override {
        render::LayerRoutines = render::TLayerRoutines{};
        render::UseDefaultLayerOrder();
        render::KeepAtmosphereVertexResults = true;
        render::JoinLayerPictures = true;
        ContourSourceTarget.Free();
        LineLayerCache::TearDown();
    }

    // A frame, and whether the haze's own routine drew in it.
    std::vector<uint8_t> Frame(bool cached, bool *hazeDrawn = nullptr, uint32_t w = kW, uint32_t h = kH) {
        const uint64_t writes = HazeWrites;
        std::vector<uint8_t> rgba = LineLayerCache::Frame(cached, w, h);
        if (hazeDrawn)
            *hazeDrawn = HazeWrites != writes;
        return rgba;
    }

    // The lines' picture composited and the haze drawn over it, as each layer draws alone: the haze
    // blended into the 8-bit frame rounds the lines beneath it once more, and the frame's blend takes
    // the haze's colour and strength in 8-bit steps, so the two differ by up to two steps where lines
    // lie under the haze; against the layers drawn directly, no more than the lines' picture alone.
    void ExpectLikeTheLayersDrawnApart(const std::vector<uint8_t> &kept, const std::vector<uint8_t> &direct,
                                       uint32_t w = kW, uint32_t h = kH) {
        render::JoinLayerPictures = false;
        const std::vector<uint8_t> apart = Frame(true, nullptr, w, h);
        render::JoinLayerPictures = true;
        EXPECT_LE(MaxDifference(kept, apart), kMostDifference);
        EXPECT_LE(MaxDifference(kept, direct), std::max(kMostDifference, MaxDifference(apart, direct)));
    }

    static inline void (*HazeRoutine)(int32_t) = nullptr;
    static inline uint64_t HazeWrites = 0;
};

// A square over the city, drawn between the lines and the haze when a test puts it there.
TDirect3DManagedVertexBuffer BetweenSquare;
void DrawBetweenSquare(int32_t) {
    std::vector<TCustomVertex> v;
    for (auto [lon, lat] : {std::pair{-122.45f, 37.74f},
                            {-122.40f, 37.74f},
                            {-122.40f, 37.78f},
                            {-122.45f, 37.74f},
                            {-122.40f, 37.78f},
                            {-122.45f, 37.78f}}) {
        glm::vec3 p;
        LatLonToSphere(p, lon, lat, GlobeRadius);
        v.push_back({p.x, p.y, p.z, 0xC0FF00FFu});
    }
    BetweenSquare.Initialize(v.data(), uint32_t(v.size() * sizeof(TCustomVertex)), sizeof(TCustomVertex), 1, false,
                             false);
    UseColorShaders();
    ColorAlpha = 1.0f;
    SetColorShaderConstants(nullptr, false);
    if (auto ctx = GetDeviceContext())
        ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
    BetweenSquare.Render(gpu::PrimitiveTopology::TRIANGLELIST);
}

TEST_F(LinesAndHaze, KeptTogetherAsThePictureDrawnDirectly) {
    bool hazeDrawn = false;
    const std::vector<uint8_t> direct = Frame(false, &hazeDrawn);
    EXPECT_TRUE(hazeDrawn);
    Settings.atmosphereOn = false;
    EXPECT_NE(Frame(false), direct) << "the haze shows over the lines";
    Settings.atmosphereOn = true;
    const uint64_t redraws = Redraws();
    const std::vector<uint8_t> drawn = Frame(true, &hazeDrawn);
    EXPECT_FALSE(hazeDrawn) << "drawn into the lines' picture";
    EXPECT_EQ(Redraws(), redraws + 1);
    const uint64_t composites = gis::LineLayerCache().Composites();
    const std::vector<uint8_t> kept = Frame(true, &hazeDrawn);
    EXPECT_FALSE(hazeDrawn);
    EXPECT_EQ(Redraws(), redraws + 1);
    EXPECT_EQ(gis::LineLayerCache().Composites(), composites + 1);
    EXPECT_EQ(kept, drawn);
    EXPECT_LE(MaxDifference(kept, direct), kMostDifference);
    ExpectLikeTheLayersDrawnApart(kept, direct);
}

TEST_F(LinesAndHaze, HazeAloneThroughThePictureIsTheHazeDrawnDirectly) {
    // Lines of no colour: what the picture holds is the haze alone.
    for (TVectorLineStyle &s : GISLineStyles) {
        TVectorLineStylePass &p = s.Levels[0].InteriorLineEffect;
        p.Color = p.Color2 = TVector4(0, 0, 0, 0);
    }
    const std::vector<uint8_t> direct = Frame(false);
    bool hazeDrawn = true;
    Frame(true, &hazeDrawn);
    EXPECT_FALSE(hazeDrawn);
    // Where nothing lies under the haze but the frame, the 8-bit frame's blend and the composite round alike.
    EXPECT_EQ(Frame(true), direct);
}

struct TJoinChange {
    const char *what;
    std::function<void(LinesAndHaze &)> change;
    bool joined = true;  // the haze still goes into the picture after the change
    bool changes = true; // the picture changes (not so for the same haze by another way)
    uint32_t width = kW, height = kH;
};

TEST_F(LinesAndHaze, EveryInputOfEitherLayerDrawsThePictureAgain) {
    const auto between = [](int32_t id) {
        // The layer in the slot between the lines (29) and the haze (27).
        render::LayerRoutines.Draw[size_t(id)] = DrawBetweenSquare;
        LayerDrawOrder[28] = {0, uint8_t(id)};
        LayerDrawOrder[size_t(id)] = {0, 28};
    };
    const TJoinChange changes[] = {
        {"camera", [](LinesAndHaze &) { testsupport::LookStraightDownAt(-122.43f, 37.765f, kZoom); }},
        {"camera tilt", [](LinesAndHaze &) { CurrentCameraPoint.Tilt = 20; }},
        {"sun intensity",
         [](LinesAndHaze &) {
             Settings.atmosphereSunIntensity = Settings.atmosphereSunIntensity * 2;
             InitAtmosphere();
         }},
        {"atmosphere height",
         [](LinesAndHaze &) {
             Settings.atmosphereHeight = Settings.atmosphereHeight + 60;
             InitAtmosphere();
         }},
        {"atmosphere off", [](LinesAndHaze &) { Settings.atmosphereOn = false; }, false},
        {"haze hidden", [](LinesAndHaze &) { LayerDrawOrder[27].hidden = 1; }, false},
        {"vertex results not kept", [](LinesAndHaze &) { render::KeepAtmosphereVertexResults = false; }, true, false},
        {"line style colour",
         [](LinesAndHaze &) {
             TVectorLineStylePass &p = GISLineStyles[1].Levels[0].InteriorLineEffect;
             p.Color = p.Color2 = TVector4(1, 1, 0, 1);
         }},
        {"line data",
         [](LinesAndHaze &t) {
             frametest::FakeNow += 1000;
             t.road_->FreeShapefileLayer();
             for (auto &v : t.road_->Shapefile.shapes[0].vertices)
                 v.x += 0.01f;
             MarkTiles(*t.road_, [](float, float) { return true; });
         }},
        {"a layer drawn between", [between](LinesAndHaze &) { between(30); }, false},
        {"the contour layer with a contour source",
         [](LinesAndHaze &) {
             gpu::Viewport half{0, 0, kW / 2.0f, kH / 2.0f, 0, 1};
             ASSERT_TRUE(ContourSourceTarget.CreateOrEnter(&half, gpu::Format::R8G8B8A8_UNORM, false, false));
             ContourSourceTarget.Exit();
             render::LayerRoutines.Draw[28] = DrawBetweenSquare;
         },
         false},
        {"order: the haze before the lines",
         [](LinesAndHaze &) { std::swap(LayerDrawOrder[27], LayerDrawOrder[29]); }, false},
        {"draw-target size", [](LinesAndHaze &t) { t.Resize(300, 200); }, true, true, 300, 200},
    };
    for (const TJoinChange &c : changes) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = Frame(true);
        bool hazeDrawn = true;
        EXPECT_EQ(Frame(true, &hazeDrawn), before);
        EXPECT_FALSE(hazeDrawn);
        const uint64_t redraws = Redraws();
        c.change(*this);
        const std::vector<uint8_t> direct = Frame(false, nullptr, c.width, c.height);
        const std::vector<uint8_t> after = Frame(true, &hazeDrawn, c.width, c.height);
        EXPECT_EQ(Redraws(), redraws + 1);
        if (c.changes) {
            EXPECT_NE(after, before);
        }
        // And kept from then on, the haze in the picture while it is drawn next after the lines.
        EXPECT_EQ(Frame(true, &hazeDrawn, c.width, c.height), after);
        EXPECT_EQ(Redraws(), redraws + 1);
        const bool hazeShows = Settings.atmosphereOn && !LayerDrawOrder[27].hidden;
        EXPECT_EQ(hazeDrawn, hazeShows && !c.joined);
        ExpectLikeTheLayersDrawnApart(after, direct, c.width, c.height);
        // Back to the scene of the start for the next change.
        BetweenSquare.Uninitialize();
        TearDown();
        SetUp();
    }
}

} // namespace
