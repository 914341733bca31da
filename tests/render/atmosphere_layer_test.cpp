// The atmosphere's place in the layer walk: over the globe tilted toward its limb, the haze of the
// air lies over a layer drawn before the atmosphere (orange squares in the radar's place) without
// hiding it, and under a layer drawn after it (cyan squares in the warning outlines' place); hidden in
// the layer order, the atmosphere lays no haze. Reference images guard both pictures.
#include "frame_test_support.h"
#include "render/render_layers.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <cmath>

using namespace frametest;
using testsupport::TRGBA;

namespace {

constexpr uint32_t kW = 320, kH = 200;
constexpr int32_t kAtmosphereLayer = 27;
constexpr int32_t kUnderLayer = 31; // the radar's place: drawn before the atmosphere
constexpr int32_t kOverLayer = 24;  // the warning outlines' place: drawn after it
constexpr uint32_t kOrange = 0xFFFF8000u, kCyan = 0xFF00E0FFu;

// Squares of 4 x 4 degrees on a 12-degree grid, as coloured triangles on the globe.
std::vector<TCustomVertex> Squares(float lon0, float lon1, float lat0, float lat1, uint32_t color) {
    std::vector<TCustomVertex> v;
    auto at = [&](float lon, float lat) {
        glm::vec3 p;
        LatLonToSphere(p, lon, lat, GlobeRadius);
        return TCustomVertex{p.x, p.y, p.z, color};
    };
    for (float lat = lat0; lat < lat1; lat += 12)
        for (float lon = lon0; lon < lon1; lon += 12) {
            const TCustomVertex a = at(lon, lat), b = at(lon + 4, lat), c = at(lon + 4, lat + 4), d = at(lon, lat + 4);
            for (const TCustomVertex &p : {a, b, c, a, c, d})
                v.push_back(p);
        }
    return v;
}

TDirect3DManagedVertexBuffer UnderSquares, OverSquares;

void DrawSquares(TDirect3DManagedVertexBuffer &vb) {
    UseColorShaders();
    ColorAlpha = 1.0f;
    SetColorShaderConstants(nullptr, false);
    SetRasterizerState(&RasterizerCullNone);
    vb.Render(gpu::PrimitiveTopology::TRIANGLELIST);
}

void Fill(TDirect3DManagedVertexBuffer &vb, const std::vector<TCustomVertex> &v) {
    vb.Initialize(v.data(), uint32_t(v.size() * sizeof(TCustomVertex)), sizeof(TCustomVertex), 1, false, false);
}

bool Is(const TRGBA &c, uint32_t argb) {
    return testsupport::Near(c, {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), 255}, 2);
}

class AtmosphereLayer : public FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        Configuration.starField = false;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::InstallAtmosphereLayer();
        render::LayerRoutines.Draw[kUnderLayer] = [](int32_t) { DrawSquares(UnderSquares); };
        render::LayerRoutines.Draw[kOverLayer] = [](int32_t) { DrawSquares(OverSquares); };
    }
    void TearDown() override {
        UnderSquares.Uninitialize();
        OverSquares.Uninitialize();
        render::LayerRoutines = render::TLayerRoutines{};
        render::UseDefaultLayerOrder();
        FrameEnv::TearDown();
    }

    // The renderer started, the squares made and the camera tilted 30 degrees over Oklahoma toward
    // the limb in the north, with no terrain: the background lays the opaque ground.
    bool Start() {
        if (!FrameEnv::Start())
            return false;
        Fill(UnderSquares, Squares(-160, -30, -10, 90, kOrange));
        Fill(OverSquares, Squares(-154, -30, -4, 90, kCyan));
        testsupport::LookStraightDownAt(-97, 35, 163.3628 + 0.5).Tilt = 30;
        CameraFlightStartTick = -1;
        StartupFrameCount = 3;
        return true;
    }

    std::vector<uint8_t> Frame(bool atmosphereShown) {
        LayerDrawOrder[kAtmosphereLayer].hidden = atmosphereShown ? 0 : 1;
        ResetPacing();
        RenderFrame();
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba = ReadBackBuffer(w, h);
        EXPECT_TRUE(w == kW && h == kH);
        rgba.resize(size_t(kW) * kH * 4);
        return rgba;
    }
};

TEST_F(AtmosphereLayer, TheHazeLiesOverTheLayersBeneathItAndUnderThoseAbove) {
    ASSERT_TRUE(Start());
    std::vector<uint8_t> clear = Frame(false), hazed = Frame(true);
    // Rows of the picture: the limb lies near the top, the nearest ground at the bottom.
    double orangeShift[2] = {0, 0};
    int orange[2] = {0, 0}, cyan = 0, bluer = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const TRGBA before = Pixel(clear, kW, x, y), after = Pixel(hazed, kW, x, y);
            if (Is(before, kCyan)) {
                ++cyan;
                EXPECT_TRUE(testsupport::Near(after, before, 1)) << "drawn after the atmosphere: " << x << "," << y;
            } else if (Is(before, kOrange)) {
                // Beneath the haze, never under an opaque ground. (Right on the globe's outline the
                // faceted ground mesh falls short of the squares, which stay clear there.)
                EXPECT_GT(after.r, 180) << x << "," << y << " " << after;
                bluer += after.b > before.b;
                const int half = y < kH / 2 ? 0 : 1;
                ++orange[half];
                orangeShift[half] += before.r - after.r + after.b - before.b;
            }
        }
    ASSERT_GT(cyan, 500);
    ASSERT_GT(orange[0], 300);
    ASSERT_GT(orange[1], 300);
    EXPECT_GT(bluer, (orange[0] + orange[1]) * 97 / 100);
    // Thicker toward the limb, where the eye looks through more air.
    EXPECT_GT(orangeShift[0] / orange[0], orangeShift[1] / orange[1] + 5);

    const testsupport::TReferenceTolerance tolerance{.maxOffFraction = 0.005, .maxMeanDifference = 2.0};
    testsupport::ExpectMatchesReference(hazed.data(), kW, kH, "tests/render/atmosphere_layer_shown_reference.png",
                                        "atmosphere_layer_shown_actual.png", tolerance);
    testsupport::ExpectMatchesReference(clear.data(), kW, kH, "tests/render/atmosphere_layer_hidden_reference.png",
                                        "atmosphere_layer_hidden_actual.png", tolerance);
}

TEST_F(AtmosphereLayer, DrawsNothingWithTheAtmosphereOff) {
    ASSERT_TRUE(Start());
    Settings.atmosphereOn = false;
    const std::vector<uint8_t> hidden = Frame(false), shown = Frame(true);
    EXPECT_EQ(hidden, shown);
}

} // namespace
