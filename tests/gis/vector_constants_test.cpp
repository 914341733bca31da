// The constants of styled drawing, without a device: level choice and interpolation of line
// passes and polygon levels, geometry-shader selection, dash and pattern periods, brush textures.
#include "gis/vectors/vector_engine.h"

#include "render/render.h"

#include <gtest/gtest.h>

namespace {

constexpr float kW = 700, kH = 350;

void ExpectColor(const TVector4 &actual, const TVector4 &expected) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5) << "channel " << i;
}

float ShaderWidth(float pixels) {
    return pixels * 1024.0f / (7.0f * kW);
}

class DrawConstants : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(D3DDevice) << "these tests run without a device";
        DrawTargetSize = {static_cast<int32_t>(kW), static_cast<int32_t>(kH)};
        FrameTick = 0;
        LineGSConstants = {};
        LinePSConstants = {};
        PolygonPSConstants = {};
    }
    void TearDown() override {
        MapScale = {0, 0};
        FrameTick = 0;
        PolygonInterpolationStart = PolygonInterpolationEnd = nullptr;
    }

    // Two levels at zooms 1 and 3; level 0's interior line is red and 2 px wide, level 1's blue
    // and 6 px wide.
    static TVectorLineStyle TwoLevels() {
        TVectorLineStyle s;
        s.Name = "Two";
        for (int n = 0; n < 2; ++n) {
            TVectorLineStyleLevel &l = s.Levels.emplace_back();
            l.Zoom = n == 0 ? 1.0f : 3.0f;
            l.InteriorLine = true;
            l.InteriorLineEffect.Width = n == 0 ? 2.0f : 6.0f;
            l.InteriorLineEffect.Color = n == 0 ? TVector4(1, 0, 0, 1) : TVector4(0, 0, 1, 0.5f);
            l.InteriorLineEffect.BlendMode = static_cast<uint8_t>(n == 0 ? 0 : 2);
            l.InteriorLineEffect.LineMode = static_cast<uint8_t>(n == 0 ? 0 : 3);
            l.InteriorLineEffect.DashSize = n == 0 ? 1.0f : 5.0f;
            l.InteriorLineEffect.Offset = n == 0 ? TVector2(0, 0) : TVector2(14, -7);
        }
        return s;
    }
};

TEST_F(DrawConstants, LineAtALevelAndBetweenLevels) {
    const TVectorLineStyle s = TwoLevels();
    // Exactly on the upper level: its values alone.
    MapScale[0] = 3.0f;
    ASSERT_TRUE(s.EnterLineEffect(0, 1, 1));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(6));
    ExpectColor(LinePSConstants.Color, TVector4(0, 0, 1, 0.5f));
    EXPECT_EQ(LineGSConstants.Offset, TVector2(14 / kW, -7 / kH));
    EXPECT_FLOAT_EQ(LineGSConstants.LineMode, 3);
    EXPECT_EQ(LinePSConstants.BlendFlag, 1);

    // Midway: widths, offsets and colours halfway; the discrete values from the upper level.
    MapScale[0] = 2.0f;
    ASSERT_TRUE(s.EnterLineEffect(0, 1, 1));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(4));
    ExpectColor(LinePSConstants.Color, TVector4(0.5f, 0, 0.5f, 0.75f));
    EXPECT_EQ(LineGSConstants.Offset, TVector2(7 / kW, -3.5f / kH));
    EXPECT_FLOAT_EQ(LineGSConstants.LineMode, 3);
    EXPECT_FLOAT_EQ(LinePSConstants.LineMode, 3);
    EXPECT_FLOAT_EQ(LineGSConstants.DashSize, 5);
    EXPECT_EQ(LinePSConstants.BlendFlag, 1);

    // A quarter of the way: discrete values from the lower level.
    MapScale[0] = 1.5f;
    ASSERT_TRUE(s.EnterLineEffect(0, 0.5f, 2));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(3) * 2);
    ExpectColor(LinePSConstants.Color, TVector4(0.75f, 0, 0.25f, 0.875f * 0.5f));
    EXPECT_FLOAT_EQ(LineGSConstants.LineMode, 0);
    EXPECT_EQ(LinePSConstants.BlendFlag, 0);

    // Hard transitions: the lower level across the whole span.
    TVectorLineStyle hard = s;
    hard.HardTransitions = true;
    MapScale[0] = 2.9f;
    ASSERT_TRUE(hard.EnterLineEffect(0, 1, 1));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(2));
    ExpectColor(LinePSConstants.Color, TVector4(1, 0, 0, 1));

    // Below the first and above the last level.
    MapScale[0] = 0.1f;
    ASSERT_TRUE(s.EnterLineEffect(0, 1, 1));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(2));
    MapScale[0] = 30.0f;
    ASSERT_TRUE(s.EnterLineEffect(0, 1, 1));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(6));
}

TEST_F(DrawConstants, PassOnAtOneLevelOnlyFadesOrInterpolates) {
    TVectorLineStyle s = TwoLevels();
    s.Levels[1].InteriorLine = false;
    MapScale[0] = 2.5f; // t = 0.75
    // Attributes not interpolated: level 0's pass, its alpha fading to 0 across the span.
    ASSERT_TRUE(s.EnterLineEffect(0, 1, 1));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(2));
    ExpectColor(LinePSConstants.Color, TVector4(1, 0, 0, 0.25f));
    // Interpolated attributes: the invisible end takes part with visibility 0.
    s.InterpolateAttributes = true;
    ASSERT_TRUE(s.EnterLineEffect(0, 1, 1));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(5));
    ExpectColor(LinePSConstants.Color, TVector4(0.25f, 0, 0.75f, 0.625f * 0.25f));
    // On only at the upper level: fading in.
    s = TwoLevels();
    s.Levels[0].InteriorLine = false;
    MapScale[0] = 1.5f; // t = 0.25
    ASSERT_TRUE(s.EnterLineEffect(0, 1, 1));
    EXPECT_FLOAT_EQ(LineGSConstants.Width, ShaderWidth(6));
    ExpectColor(LinePSConstants.Color, TVector4(0, 0, 1, 0.5f * 0.25f));
    // Off at both ends, or off at the single level: nothing.
    EXPECT_FALSE(s.EnterLineEffect(1, 1, 1));
    MapScale[0] = 0.5f;
    EXPECT_FALSE(s.EnterLineEffect(0, 1, 1));
}

TEST_F(DrawConstants, OnlyTheInteriorLineIsOneDrawAndZeroAlphaNone) {
    TVectorLineStyle s;
    InitDefaultLineStyleLevel(s.Levels.emplace_back());
    int draws = 0;
    for (int pass = LineStylePassCount - 1; pass >= 0; --pass)
        draws += s.EnterLineEffect(static_cast<uint8_t>(pass), 1, 1);
    EXPECT_EQ(draws, 1);
    EXPECT_FALSE(s.EnterLineEffect(0, 0, 1));
    TVectorLineStyle empty;
    EXPECT_FALSE(empty.EnterLineEffect(0, 1, 1));
}

TEST_F(DrawConstants, GeometryShaderSelection) {
    struct Case {
        float width;
        uint8_t lineMode;
        bool performance;
        int shader; // 0, 1, 2: Line1.gs, Line2.gs, Line3.gs
    } cases[] = {{4.0f, 0, false, 1}, {4.0f, 0, true, 2},   {4.01f, 0, false, 0}, {4.01f, 0, true, 0},
                 {1.0f, 1, false, 2}, {30.0f, 2, false, 2}, {2.0f, 3, true, 2}};
    for (const Case &c : cases) {
        TVectorLineStylePass p;
        p.Width = c.width;
        p.LineMode = c.lineMode;
        p.PerformanceMode = c.performance;
        p.Color = TVector4(1);
        p.SetShaderConstants();
        EXPECT_EQ(gis::SelectedLineGS(), c.shader) << c.width << " mode " << int(c.lineMode);
    }
}

TEST_F(DrawConstants, AnimationPeriods) {
    EXPECT_EQ(gis::DashPeriodMs(10), 345u);
    EXPECT_EQ(gis::DashPeriodMs(0), 0u);
    EXPECT_EQ(gis::PatternPeriodMs(80), 1100u);
    EXPECT_EQ(gis::PatternPeriodMs(0), 0u);
    EXPECT_EQ(gis::PatternPeriodMs(102), 0u); // below 1 ms: still
    EXPECT_EQ(gis::PatternPeriodMs(150), 0u);
    FrameTick = 345 * 7 + 69;
    SetLineModeConstants(2, false, 3, 10);
    EXPECT_FLOAT_EQ(LineGSConstants.DashPhase, 0.2f);
    SetLineModeConstants(2, false, 3, 0); // frozen dashes
    EXPECT_FLOAT_EQ(LineGSConstants.DashPhase, 0.0f);
}

TEST_F(DrawConstants, BrushTextures) {
    struct Case {
        float width;
        int32_t side;
    } cases[] = {{2, 16}, {14.5f, 16}, {15.5f, 16}, {16.5f, 18}, {30, 31}, {51, 52}};
    for (const Case &c : cases) {
        int32_t n = 0;
        const std::vector<uint8_t> t = gis::LineBrushTexels(c.width, n);
        EXPECT_EQ(n, c.side) << c.width;
        ASSERT_EQ(t.size(), size_t(n) * size_t(n));
        EXPECT_EQ(t[size_t(n / 2) * size_t(n) + size_t(n / 2)], 255); // solid centre
        EXPECT_EQ(t[0], 0);                                           // empty corner
    }
    // A thin brush is soft: a ramp over several texels; a wide one is sharp.
    int32_t n = 0;
    const std::vector<uint8_t> thin = gis::LineBrushTexels(1, n);
    int ramp = 0;
    for (int32_t x = 0; x < n; ++x)
        ramp += thin[size_t(n / 2) * size_t(n) + size_t(x)] > 0 && thin[size_t(n / 2) * size_t(n) + size_t(x)] < 255;
    EXPECT_GE(ramp, 6);
}

TEST_F(DrawConstants, PolygonLevelsAndInterpolation) {
    TVectorPolygonStyle s;
    for (int n = 0; n < 2; ++n) {
        TVectorPolygonStyleLevel &l = s.Levels.emplace_back();
        l.Zoom = n == 0 ? 1.0f : 2.0f;
        l.Color = n == 0 ? TVector4(1, 0, 0, 1) : TVector4(0, 1, 0, 0.5f);
        l.PatternColor = TVector4(0, 0, 1, 1);
        l.Pattern = n == 1;
        l.PatternType = 3;
        l.PatternSize = n == 0 ? 10.0f : 30.0f;
        l.PatternSpeed = 80;
        l.BlendMode = static_cast<uint8_t>(n);
    }
    FrameTick = 550;
    MapScale[0] = 1.0f;
    ASSERT_TRUE(s.EnterPolygonEffect(0.5f));
    ExpectColor(PolygonPSConstants.FillColor, TVector4(1, 0, 0, 0.5f));
    EXPECT_FLOAT_EQ(PolygonPSConstants.PatternKind, 0);
    EXPECT_FLOAT_EQ(PolygonPSConstants.PatternColor.a, 0);

    MapScale[0] = 1.75f; // t = 0.75: the pattern of the nearer, upper level
    ASSERT_TRUE(s.EnterPolygonEffect(1));
    ExpectColor(PolygonPSConstants.FillColor, TVector4(0.25f, 0.75f, 0, 0.625f));
    EXPECT_FLOAT_EQ(PolygonPSConstants.PatternKind, 4);
    EXPECT_FLOAT_EQ(PolygonPSConstants.PatternSize, 30);
    EXPECT_FLOAT_EQ(PolygonPSConstants.PatternPhase, 0.5f); // 550 of 1100 ms
    EXPECT_FLOAT_EQ(PolygonPSConstants.PatternColor.a, 1);

    MapScale[0] = 1.25f; // nearer the lower level, which has no pattern
    ASSERT_TRUE(s.EnterPolygonEffect(1));
    EXPECT_FLOAT_EQ(PolygonPSConstants.PatternKind, 0);
    EXPECT_FLOAT_EQ(PolygonPSConstants.PatternColor.a, 0);

    // A fill alpha of 0 with a visible pattern: something to draw, but the fill draw skips it.
    s.Levels[1].Color.a = 0;
    MapScale[0] = 5.0f;
    EXPECT_TRUE(s.EnterPolygonEffect(1));
    EXPECT_FLOAT_EQ(PolygonPSConstants.FillColor.a, 0);
    s.Levels[1].Pattern = false;
    EXPECT_FALSE(s.EnterPolygonEffect(1));

    // A texture that cannot be loaded gives texture kind 0.
    s.Levels[1].Texture = true;
    s.Levels[1].TextureAlpha = 1;
    s.Levels[1].TextureSourcePath = "/nonexistent/texture.png";
    EXPECT_FALSE(s.EnterPolygonEffect(1));
    EXPECT_FLOAT_EQ(PolygonPSConstants.TextureKind, 0);
}

TEST(VectorObjects, NoDeviceBuildsNothingAndEmptyBuffersPublishNothing) {
    ASSERT_FALSE(D3DDevice);
    const TVectorObjectVertexArray v = {{-95, 35}, {-90, 35}, {-90, 40}};
    TVectorObject o;
    o.CreateVectorObject(v.data(), 3, 2, true, false);
    EXPECT_FALSE(o.Initialized);
    EXPECT_TRUE(o.Vertices.empty());

    TThreadSafeVectorObjects set;
    EXPECT_TRUE(set.IsRenderEmpty());
    set.Render(); // nothing published: nothing drawn
    set.FreeRenderObjects();
    set.Initialize();
    EXPECT_EQ(set.PWorkVecArr, &set.VecArr1);
    EXPECT_EQ(set.PRenderVecArr, &set.VecArr2);
    set.PWorkVecArr->resize(2);
    set.FlushNewArrays();
    EXPECT_EQ(set.PRenderVecArr, &set.VecArr1);
    EXPECT_FALSE(set.IsRenderEmpty());
    // A second flush without building publishes the empty array and frees the published one.
    set.FlushNewArrays();
    EXPECT_EQ(set.PRenderVecArr, &set.VecArr2);
    EXPECT_TRUE(set.IsRenderEmpty());
    EXPECT_TRUE(set.VecArr1.empty());
}

} // namespace
