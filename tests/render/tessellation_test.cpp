// Polygon tessellation: polygons with holes and several polygons in a batch become triangles
// that cover exactly their area; fans and strips are stitched into one strip; coloured vertices
// keep their colours; points go onto the globe when asked.
#include "render/tessellation.h"

#include "render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Ring = std::vector<glm::vec3>;

Ring Rect(float x0, float y0, float x1, float y1, bool clockwise = false) {
    Ring r = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    if (clockwise)
        std::reverse(r.begin(), r.end());
    return r;
}

double TriangleArea(const TCustomVertex &a, const TCustomVertex &b, const TCustomVertex &c) {
    return 0.5 * std::fabs(double(b.x - a.x) * (c.y - a.y) - double(c.x - a.x) * (b.y - a.y));
}

// The area the triangle list and the strip cover together (the strip's joins have no area).
double CoveredArea(const TGeoTileShapeVBArray &out) {
    double area = 0;
    const auto &v = out.vbData;
    for (size_t i = 0; i + 2 < out.ivb1Data.size(); i += 3)
        area += TriangleArea(v[out.ivb1Data[i]], v[out.ivb1Data[i + 1]], v[out.ivb1Data[i + 2]]);
    for (size_t i = 0; i + 2 < out.ivb2Data.size(); ++i)
        area += TriangleArea(v[out.ivb2Data[i]], v[out.ivb2Data[i + 1]], v[out.ivb2Data[i + 2]]);
    return area;
}

// Whether a point lies in some triangle of the output.
bool Covered(const TGeoTileShapeVBArray &out, float x, float y) {
    auto inside = [&](const TCustomVertex &a, const TCustomVertex &b, const TCustomVertex &c) {
        auto side = [&](const TCustomVertex &p, const TCustomVertex &q) {
            return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
        };
        const float d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
        const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
        return !(neg && pos) && TriangleArea(a, b, c) > 0;
    };
    const auto &v = out.vbData;
    for (size_t i = 0; i + 2 < out.ivb1Data.size(); i += 3)
        if (inside(v[out.ivb1Data[i]], v[out.ivb1Data[i + 1]], v[out.ivb1Data[i + 2]]))
            return true;
    for (size_t i = 0; i + 2 < out.ivb2Data.size(); ++i)
        if (inside(v[out.ivb2Data[i]], v[out.ivb2Data[i + 1]], v[out.ivb2Data[i + 2]]))
            return true;
    return false;
}

TEST(Tessellation, APolygonWithAHoleIsCoveredExactly) {
    TPolygonTessellatorVB t(false, 100131);
    TGeoTileShapeVBArray out;
    t.BeginPolygon(0xFF00FF00u, &out);
    t.Contour(Rect(0, 0, 10, 10), false, false);
    t.Contour(Rect(3, 3, 7, 7, true), false, false);
    t.EndPolygon();
    t.WriteBuffer(false);
    EXPECT_EQ(t.pErrorStr, "");
    ASSERT_EQ(out.vbData.size(), 8u);
    EXPECT_EQ(out.vbDataSize, 8 * 16);
    EXPECT_NEAR(CoveredArea(out), 100.0 - 16.0, 1e-9);
    EXPECT_TRUE(Covered(out, 1, 1));
    EXPECT_TRUE(Covered(out, 8.5f, 5));
    EXPECT_FALSE(Covered(out, 5, 5)); // the hole
    EXPECT_FALSE(Covered(out, 11, 5));
    for (const TCustomVertex &v : out.vbData)
        EXPECT_EQ(v.color, 0xFF00FF00u);
    EXPECT_EQ(out.vCount, static_cast<int32_t>(out.ivb1Data.size() / 3));
    EXPECT_EQ(out.ivb1DataSize, static_cast<int32_t>(out.ivb1Data.size() * 2));
    EXPECT_EQ(out.ivb2DataSize, static_cast<int32_t>(out.ivb2Data.size() * 2));
}

TEST(Tessellation, NonZeroWindingFillsOverlapsOnceAndSeparatePolygonsShareTheLists) {
    // Two overlapping squares in one polygon: the union (non-zero rule) is covered once; the
    // crossings of their edges get vertices of their own.
    TPolygonTessellatorVB t(false, 100131);
    TGeoTileShapeVBArray out;
    t.BeginPolygon(0, &out);
    t.Contour(Rect(0, 0, 4, 4), false, false);
    t.Contour(Rect(2, 2, 6, 6), false, false);
    t.EndPolygon();
    t.WriteBuffer(false);
    EXPECT_NEAR(CoveredArea(out), 16 + 16 - 4, 1e-9);

    // Two rings flagged as separate polygons: two tessellator polygons, one output.
    TGeoTileShapeVBArray two;
    t.BeginPolygon(0, &two);
    t.Contour(Rect(0, 0, 2, 2), false, true);
    t.Contour(Rect(10, 0, 13, 3), false, false);
    t.EndPolygon();
    t.WriteBuffer(false);
    EXPECT_NEAR(CoveredArea(two), 4 + 9, 1e-9);
    EXPECT_TRUE(Covered(two, 1, 1));
    EXPECT_TRUE(Covered(two, 12, 1));
    EXPECT_FALSE(Covered(two, 5, 1));
}

TEST(Tessellation, FansAndStripsAreStitchedIntoOneStrip) {
    TPolygonTessellatorVB t(false, 100131);
    TGeoTileShapeVBArray out;
    t.BeginPolygon(0, &out);
    t.iLength = 6;
    t.input.assign(6 * 3, 0.0);
    for (int i = 0; i < 6; ++i)
        t.input[i * 3] = i;
    auto at = [&](int i) { return static_cast<const double *>(&t.input[i * 3]); };
    t.output = {{{at(0), at(1), at(2), at(3)}, 6}, // fan c, p1, p2, p3
                {{at(4), at(5), at(1)}, 5},        // a strip
                {{at(0), at(2), at(4)}, 4}};       // triangles: only in the list
    t.WriteBuffer(false);
    const std::vector<uint16_t> strip = {0, 1, 0, 2, 0, 3, 3, 4, 4, 5, 1, 1};
    EXPECT_EQ(out.ivb2Data, strip);
    EXPECT_EQ(out.vCount2, static_cast<int32_t>(strip.size()) - 2);
    EXPECT_EQ(out.ivb1Data, (std::vector<uint16_t>{0, 2, 4}));
    EXPECT_EQ(out.vCount, 1);
}

TEST(Tessellation, ColourVerticesKeepTheirColoursAndTheWrongRingKindAddsNothing) {
    TPolygonTessellatorVB t(true, 100131);
    TGeoTileShapeVBArray out;
    t.BeginPolygon(0xFFFFFFFFu, &out);
    t.Contour(Rect(0, 0, 1, 1), false, false); // a plain ring on a colour tessellator
    EXPECT_EQ(t.iLength, 0);
    const std::vector<TCustomVertex> ring = {
        {-100, 30, 0, 0xFF0000FFu}, {-90, 30, 0, 0xFF00FF00u}, {-90, 40, 0, 0xFFFF0000u}, {-100, 40, 0, 0x80808080u}};
    t.ContourColor(ring, false, false);
    t.EndPolygon();
    t.WriteBuffer(true);
    ASSERT_EQ(out.vbData.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(out.vbData[i].color, ring[i].color);
    glm::vec3 g;
    LatLonToGlobe(g, -90, 40);
    EXPECT_NEAR(out.vbData[2].x, g.x, 1e-4);
    EXPECT_NEAR(out.vbData[2].z, g.z, 1e-4);
    EXPECT_GT(out.vCount + out.vCount2, 0);

    TPolygonTessellatorVB plain(false, 100131);
    plain.BeginPolygon(0, &out);
    plain.ContourColor(ring, false, false);
    EXPECT_EQ(plain.iLength, 0);
    plain.EndPolygon();
}

TEST(Tessellation, CrossingEdgesGetAVertexWhereTheyCross) {
    // A bow tie crosses itself at (2, 2): two triangles of area 4 each.
    TPolygonTessellatorVB t(true, 100131);
    TGeoTileShapeVBArray out;
    t.BeginPolygon(0, &out);
    const std::vector<TCustomVertex> bowTie = {
        {0, 0, 0, 0xFF000000u}, {4, 4, 0, 0xFF000000u}, {4, 0, 0, 0xFFFFFFFFu}, {0, 4, 0, 0xFFFFFFFFu}};
    t.ContourColor(bowTie, false, false);
    t.EndPolygon();
    t.WriteBuffer(false);
    EXPECT_EQ(t.pErrorStr, "");
    ASSERT_EQ(t.extraVertexArr.size(), 1u);
    ASSERT_EQ(out.vbData.size(), 5u);
    EXPECT_FLOAT_EQ(out.vbData[4].x, 2);
    EXPECT_FLOAT_EQ(out.vbData[4].y, 2);
    EXPECT_EQ(out.vbData[4].color, 0xFF808080u); // half way between black and white
    EXPECT_NEAR(CoveredArea(out), 8, 1e-9);
    EXPECT_TRUE(Covered(out, 1, 2)); // the left lobe
    EXPECT_TRUE(Covered(out, 3, 2)); // the right lobe
    EXPECT_FALSE(Covered(out, 2, 1));
}

TEST(Tessellation, WithoutATargetNothingIsWritten) {
    TPolygonTessellatorVB t(false, 100131);
    t.BeginPolygon(0, nullptr);
    t.Contour(Rect(0, 0, 1, 1), false, false);
    t.EndPolygon();
    t.WriteBuffer(false); // no target: nothing happens
    EXPECT_FALSE(t.output.empty());
}

} // namespace
