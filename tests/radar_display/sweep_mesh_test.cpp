#include "radar/nexrad_common.h"
#include "radar_display/nexrad_render.h"
#include "render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float SiteLon = -97.2776f; // KTLX
constexpr float SiteLat = 35.3331f;

std::vector<TRadialSweepVertex> Vertices(const std::vector<uint8_t> &bytes) {
    std::vector<TRadialSweepVertex> v(bytes.size() / sizeof(TRadialSweepVertex));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(TRadialSweepVertex));
    return v;
}

glm::vec3 Unit(float lon, float lat) {
    glm::vec3 p;
    LatLonToSphere(p, lon, lat, 1.0f);
    return p;
}

// Surface distance (km) from the site to a vertex.
double DistanceKm(const TRadialSweepVertex &v) {
    const glm::dvec3 s = glm::dvec3(Unit(SiteLon, SiteLat));
    const glm::dvec3 p = glm::normalize(glm::dvec3(v.x, v.y, v.z));
    const double chord = glm::length(p - s);
    return 2.0 * std::asin(chord / 2.0) * NEXRADEarthRadiusKm;
}

double HeightKm(const TRadialSweepVertex &v) {
    return (glm::length(glm::vec3(v.x, v.y, v.z)) - 90.0) * NEXRADEarthRadiusKm / 90.0;
}

std::vector<TRadialSweepVertex> Mesh(bool tilted, float startKm, float elevation = 0.5f, int exaggeration = 0) {
    TRadialSweepMeshOptions o;
    o.elevation = elevation;
    o.exaggeration = exaggeration;
    uint32_t size = 0;
    auto bytes = BuildRadialSweepMesh(tilted, 120, 90, nullptr, true, size, NEXRADSweepMeshRangeKm, startKm, 360.0f, 0.0f,
                                      SiteLon, SiteLat, o);
    EXPECT_EQ(size, 120u * 90u * 20u);
    return Vertices(bytes);
}

} // namespace

TEST(SweepMesh, IndexStripJoinsNeighbouringRays) {
    const auto idx = RadialSweepIndices(120, 90);
    ASSERT_EQ(idx.size(), 21658u);
    // first ray pair, then the degenerate join to the next pair
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 90);
    EXPECT_EQ(idx[178], 89);
    EXPECT_EQ(idx[179], 179);
    EXPECT_EQ(idx[180], 179);
    EXPECT_EQ(idx[181], 90);
    EXPECT_EQ(idx[182], 90);
    EXPECT_EQ(idx[183], 180);
    EXPECT_EQ(idx.back(), 119 * 90);
    EXPECT_TRUE(RadialSweepIndices(1, 90).empty());
    EXPECT_TRUE(RadialSweepIndices(800, 90).empty()); // beyond 16-bit indices
}

TEST(SweepMesh, RangeEndsForEachGateSizing) {
    struct Case {
        float startKm;
    } cases[] = {{NEXRADSweepMeshStartKmLevel2}, {NEXRADSweepMeshStartKmLevel3}};
    for (const auto &c : cases) {
        const auto v = Mesh(false, c.startKm);
        for (int ray : {0, 30, 119}) {
            const auto &first = v[size_t(ray) * 90];
            const auto &last = v[size_t(ray) * 90 + 89];
            EXPECT_NEAR(DistanceKm(first), c.startKm, 0.05);
            EXPECT_NEAR(DistanceKm(last), c.startKm + 458.0, 0.2);
            EXPECT_FLOAT_EQ(first.u, 0.0f);
            EXPECT_NEAR(last.u, 1.0f, 1e-6);
            EXPECT_NEAR(first.v, ray / 119.0f, 1e-6);
            EXPECT_NEAR(HeightKm(last), 0.0, 0.01);
        }
        // the first and last rays coincide and close the fan
        EXPECT_NEAR(v[89].x, v[119 * 90 + 89].x, 1e-3);
        EXPECT_NEAR(v[89].z, v[119 * 90 + 89].z, 1e-3);
    }
}

TEST(SweepMesh, LogarithmicRangeSteps) {
    int inFirstQuarter = 0;
    for (int j = 0; j < 90; ++j)
        inFirstQuarter += RadialSweepRangeFraction(j, 90) <= 0.25f ? 1 : 0;
    EXPECT_EQ(inFirstQuarter, 44);
    EXPECT_FLOAT_EQ(RadialSweepRangeFraction(0, 90), 0.0f);
    EXPECT_NEAR(RadialSweepRangeFraction(89, 90), 1.0f, 1e-6);
}

TEST(SweepMesh, BearingZeroHeadsNorth) {
    const auto p = ComputeRadialDestination(SiteLon, SiteLat, 111.2f, 0.0f);
    EXPECT_NEAR(p.X, SiteLon, 1e-4);
    EXPECT_NEAR(p.Y, SiteLat + 1.0f, 0.01);
    const auto e = ComputeRadialDestination(0.0f, 0.0f, 111.32f, 90.0f);
    EXPECT_NEAR(e.X, 1.0f, 0.01);
    EXPECT_NEAR(e.Y, 0.0f, 1e-4);
}

TEST(SweepMesh, TiltedMeshRisesWithBeamHeight) {
    struct Case {
        float elevation;
        int exaggeration;
        double scale;
    } cases[] = {{0.5f, 0, 1.0}, {2.4f, 0, 1.0}, {0.5f, 100, 2.0}, {0.5f, -100, 0.0}};
    for (const auto &c : cases) {
        const auto v = Mesh(true, NEXRADSweepMeshStartKmLevel2, c.elevation, c.exaggeration);
        double previous = -1;
        for (int j = 0; j < 90; ++j) {
            const auto &vert = v[size_t(40) * 90 + j];
            const double d = RadialSweepRangeFraction(j, 90) * 458.0 + 2.0;
            const double expected = ComputeBeamHeight(c.elevation, float(d)) * c.scale;
            EXPECT_NEAR(HeightKm(vert), expected, 0.02 + expected * 1e-3) << c.elevation << " " << j;
            if (c.scale > 0) {
                EXPECT_GT(HeightKm(vert), previous);
            }
            previous = HeightKm(vert);
        }
    }
    // about 1.5 km at 100 km for the lowest tilt
    EXPECT_NEAR(ComputeBeamHeight(0.5f, 100.0f), 1.521, 0.002);
}

TEST(SweepMesh, TiltElevationChoice) {
    const std::vector<float> tilts{0.5f, 1.5f, 2.4f};
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(true, 0, tilts, 2), 2.4f);
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(true, 0, tilts, 3), 0.5f);
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(true, 0, tilts, -1), 0.5f);
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(true, 0, {}, 0), 0.5f);
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(false, 1.3f, tilts, 0), 1.3f);
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(false, -0.2f, tilts, 0), 0.0f);
}

TEST(SweepMesh, ColouredMeshAlphaFollowsWeights) {
    const std::vector<float> weights{1.0f, 1.0f, 0.1f, 0.0f};
    TRadialSweepMeshOptions o;
    o.colour = 0xFFFFFFFF;
    o.highAlpha = 0.8f;
    uint32_t size = 0;
    const auto bytes = BuildRadialSweepMesh(true, 10, 40, &weights, false, size, 100.0f, 0.0f, 90.0f, 0.0f, SiteLon,
                                            SiteLat, o);
    ASSERT_EQ(size, 10u * 40u * 16u);
    std::vector<TCustomVertex> v(10 * 40);
    std::memcpy(v.data(), bytes.data(), size);
    EXPECT_EQ(v[0].color, (uint32_t(std::lround(255 * 0.8)) << 24) | 0xFFFFFFu); // weight 1 near the radar
    EXPECT_EQ(v[39].color >> 24, 0u);                                            // last range step
    int faded = 0; // between the second and third weight the alpha fades below 0.2
    for (int j = 0; j + 1 < 40; ++j) {
        const double pos = RadialSweepRangeFraction(j, 40) * 3.0;
        const double w = pos <= 1.0 ? 1.0 : pos <= 2.0 ? 1.0 - 0.9 * (pos - 1.0) : 0.1 - 0.1 * (pos - 2.0);
        const double alpha = w > 0.2 ? 0.8 : w / 0.2 * 0.8;
        EXPECT_NEAR(double(v[j].color >> 24), 255.0 * alpha, 1.0) << j;
        EXPECT_EQ(v[j].color & 0xFFFFFFu, 0xFFFFFFu);
        faded += (w < 0.2 && w > 0.0) ? 1 : 0;
    }
    EXPECT_GT(faded, 0);
}
