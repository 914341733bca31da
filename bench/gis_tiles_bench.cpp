// Vector tile building: every 1/16- and 1/32-degree tile over the San Francisco block groups, and
// every 1/4-degree tile of a generated road network with signs; and the frame walk over a tree of
// built tiles.
#include "gis/vectors/vector_tiles.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Builds vector tiles from two data sources and walks a tree of them, timing each job apart from
// its setup. The tile benchmarks make a new layer in each iteration with the timer paused, then
// BuildGrid asks that layer for one tile after another. One layer is read from a shapefile
// fixture, the other is generated with fixed numbers. The walk benchmark instead sets up the
// camera globals, one layer list and one tile tree once, and reuses them in every iteration.
std::unique_ptr<TVectorShapefileLayer> BlockGroups() {
    auto layer = std::make_unique<TVectorShapefileLayer>();
    LoadMapShapefile(layer->Shapefile, std::string(VIZ4_FIXTURES) + "/gis/pyshp-blockgroups/blockgroups.shp", 0);
    TVectorObjectSettings s;
    s.ShapeType = VectorShapeOutlinedPolygon;
    layer->SetSettings(s);
    return layer;
}

// A grid of roads every 0.05 degree over 4 x 4 degrees, each a wavy line of 200 points.
std::unique_ptr<TVectorShapefileLayer> Roads() {
    auto layer = std::make_unique<TVectorShapefileLayer>();
    TMapShapefile &f = layer->Shapefile;
    f.nShapeType = 3;
    f.extents = {-102, 42, -98, 38};
    // Integer division pairs the roads: r = 158 and r = 159 both get offset 79 * 0.05 = 3.95, so
    // 80 roads run each way and stay inside the 4 degrees.
    for (int r = 0; r < 160; ++r) {
        // Even roads run east-west, odd ones north-south, 0.05 degree apart.
        const float at = 0.05f * static_cast<float>(r / 2);
        TMapShapefileShape shape;
        for (int i = 0; i < 200; ++i) {
            // Dividing by 199 rather than 200 puts the last point exactly at 4, on the far edge of
            // the grid.
            const float t = static_cast<float>(i) / 199.0f * 4;
            const float wave = 0.01f * std::sin(t * 20);
            shape.vertices.push_back(r % 2 == 0 ? glm::vec2(-102 + t, 38 + at + wave)
                                                : glm::vec2(-102 + at + wave, 38 + t));
        }
        shape.parts = {0};
        shape.partCount = 1;
        // Each road carries the box of the whole grid, widened by 0.02 so that the 0.01 wave stays
        // inside it.
        shape.extents = {-102.02f, 42.02f, -97.98f, 37.98f};
        f.shapes.push_back(std::move(shape));
        // The two string lists run parallel to shapes, so each road must add one entry to all
        // three.
        f.DBFString.push_back("Road " + std::to_string(r));
        f.DBFString2.push_back(std::to_string(r));
    }
    f.ready = true;
    layer->RoadTag = 2;
    // A fixed answer, such as 3 for n = 7, in place of chance keeps the iterations alike.
    layer->Random = [](int32_t n) { return n / 2; };
    return layer;
}

// The step w must be above zero or the loops never end. The callers pass steps and corners that
// are exact in binary, so adding w does not drift: a span of 0.25 with w = 1/16 gives 4 x 4 = 16
// tiles, with 1/32 it gives 64.
void BuildGrid(TVectorShapefileLayer &layer, float west, float south, float span, float w) {
    for (float x = west; x < west + span; x += w)
        for (float y = south; y < south + span; y += w)
            layer.LoadVectorTile({x, y, x + w, y + w});
}

void BM_BlockGroupTiles(benchmark::State &state) {
    const float w = 1.0f / static_cast<float>(state.range(0));
    size_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto layer = BlockGroups();
        state.ResumeTiming();
        BuildGrid(*layer, -122.5625f, 37.625f, 0.25f, w);
        // The layer is destroyed at the end of the body with the timer running, so freeing it
        // counts in the time.
        calls = layer->TiledCalls.size();
    }
    state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_BlockGroupTiles)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_RoadNetworkTiles(benchmark::State &state) {
    size_t signs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto layer = Roads();
        state.ResumeTiming();
        BuildGrid(*layer, -102, 38, 4, 0.25f);
        signs = layer->RoadSigns.size();
    }
    state.counters["sign sets"] = static_cast<double>(signs);
}
BENCHMARK(BM_RoadNetworkTiles)->Unit(benchmark::kMillisecond);

void BM_VisibleSetWalk(benchmark::State &state) {
    gis::TShapefileLayerList layers;
    layers.Append(BlockGroups());
    TVectorQuadTile *root = new TVectorQuadTile(&layers, true, 360, 180, 256);
    CurrentCameraPoint = TCameraFloatPoint{};
    CurrentCameraPoint.X = -122.45f;
    CurrentCameraPoint.Y = 37.75f;
    CurrentCameraPoint.Z = 80;
    CurrentCameraPoint.XRot = LonToCameraXRot(-122.45f);
    CurrentCameraPoint.YRot = LatToCameraYRot(37.75f);
    CurrentCameraPoint.ZPos = 165.5;
    InitCamera(MapCamera);
    ResetCameraRecord(MapCamera, 0, 0, 135);
    RebuildCamera(MapCamera);
    MapScale[0] = 0.0001f;
    FrameTick = 1000;
    // Load every level under the walk until the tiles over the view are resident.
    for (int i = 0; i < 12; ++i) {
        root->Render(true, true);
        root->LoadChildren();
    }
    for (auto _ : state) {
        // Old marks are cleared first so that the collected calls come from this walk alone.
        layers.At(0)->ClearVisibleMarks();
        root->Render(true, true);
        layers.At(0)->CollectVisibleCalls();
        benchmark::DoNotOptimize(layers.At(0)->CurrentPolygonCalls.size());
    }
    // The tree holds the address of the layer list, so it is freed while the list still exists.
    FreeTiles(root);
}
BENCHMARK(BM_VisibleSetWalk)->Unit(benchmark::kMicrosecond);

} // namespace
