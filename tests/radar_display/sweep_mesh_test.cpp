/*
 * Checks the geometry that radar data is drawn on: the fan of rays and range steps under a sweep,
 * the four patches under a raster product, and the flash over newly merged gates. Fan tests build
 * the mesh in memory, turn the returned bytes into vertices and measure these back into
 * kilometres, heights and colours. Tests on the DeviceMeshes fixture let the builders fill global
 * vertex buffers and copy these back from the device. Vertices are stored ray by ray, so step j of
 * a ray is at ray * steps + j, a layout the index strip relies on too.
 */
#include "radar/nexrad_common.h"
#include "radar_display/nexrad_render.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float SiteLon = -97.2776f; // KTLX
constexpr float SiteLat = 35.3331f;

std::vector<TRadialSweepVertex> Vertices(const std::vector<uint8_t> &bytes) {
    // The builder returns plain bytes; copying them into typed vertices avoids reading through a
    // cast pointer.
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
    // Normalising drops the height, so a raised vertex is measured by the ground point below it.
    // On the unit sphere a chord c spans an angle of 2 asin(c / 2): a chord of 1 is 60 degrees, or
    // about 1.047 Earth radii.
    const glm::dvec3 p = glm::normalize(glm::dvec3(v.x, v.y, v.z));
    const double chord = glm::length(p - s);
    return 2.0 * std::asin(chord / 2.0) * NEXRADEarthRadiusKm;
}

double HeightKm(const TRadialSweepVertex &v) {
    // The globe has a radius of 90 units, so what a vertex exceeds 90 by is its height, and one
    // unit is a ninetieth of the Earth's radius.
    return (glm::length(glm::vec3(v.x, v.y, v.z)) - 90.0) * NEXRADEarthRadiusKm / 90.0;
}

std::vector<TRadialSweepVertex> Mesh(bool tilted, float startKm, float elevation = 0.5f, int exaggeration = 0) {
    TRadialSweepMeshOptions o;
    o.elevation = elevation;
    o.exaggeration = exaggeration;
    uint32_t size = 0;
    auto bytes = BuildRadialSweepMesh(tilted, 120, 90, nullptr, true, size, NEXRADSweepMeshRangeKm, startKm, 360.0f,
                                      0.0f, SiteLon, SiteLat, o);
    // 120 rays of 90 steps at 20 bytes, five floats for position and texture coordinates.
    EXPECT_EQ(size, 120u * 90u * 20u);
    return Vertices(bytes);
}

} // namespace

TEST(SweepMesh, IndexStripJoinsNeighbouringRays) {
    const auto idx = RadialSweepIndices(120, 90);
    // Each of the 119 ray pairs takes 2 * 90 indices and 2 more for the join: 119 * 182 = 21658.
    ASSERT_EQ(idx.size(), 21658u);
    // first ray pair, then the degenerate join to the next pair
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 90);
    EXPECT_EQ(idx[178], 89);
    EXPECT_EQ(idx[179], 179);
    // The last index is repeated and the first of the next pair is given twice, which makes
    // triangles without area; they bring the strip back to the radar without drawing anything.
    EXPECT_EQ(idx[180], 179);
    EXPECT_EQ(idx[181], 90);
    EXPECT_EQ(idx[182], 90);
    EXPECT_EQ(idx[183], 180);
    // The last pair writes its join as well, so the strip ends on the first vertex of ray 119.
    EXPECT_EQ(idx.back(), 119 * 90);
    // One ray has no neighbour to form a pair with.
    EXPECT_TRUE(RadialSweepIndices(1, 90).empty());
    // 800 * 90 = 72000 vertices, more than the 65536 that 16 bits can number.
    EXPECT_TRUE(RadialSweepIndices(800, 90).empty()); // beyond 16-bit indices
}

TEST(SweepMesh, RangeEndsForEachGateSizing) {
    struct Case {
        float startKm;
    } cases[] = {{NEXRADSweepMeshStartKmLevel2}, {NEXRADSweepMeshStartKmLevel3}};
    for (const auto &c : cases) {
        const auto v = Mesh(false, c.startKm);
        // The first ray, one in between and the last.
        for (int ray : {0, 30, 119}) {
            const auto &first = v[size_t(ray) * 90];
            const auto &last = v[size_t(ray) * 90 + 89];
            EXPECT_NEAR(DistanceKm(first), c.startKm, 0.05);
            // The 458 km are counted from the start of the mesh and not from the radar, so the far
            // edge moves with the first gate. The tolerance is wider than at the near end.
            EXPECT_NEAR(DistanceKm(last), c.startKm + 458.0, 0.2);
            EXPECT_FLOAT_EQ(first.u, 0.0f);
            EXPECT_NEAR(last.u, 1.0f, 1e-6);
            // Divided by 119 and not 120, so that the last ray reaches v = 1 exactly.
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
    // Evenly spaced steps j / 89 would put 23 of the 90 in the first quarter; the logarithmic
    // spacing puts 44 there, so cells are finer near the radar.
    EXPECT_EQ(inFirstQuarter, 44);
    EXPECT_FLOAT_EQ(RadialSweepRangeFraction(0, 90), 0.0f);
    EXPECT_NEAR(RadialSweepRangeFraction(89, 90), 1.0f, 1e-6);
}

TEST(SweepMesh, BearingZeroHeadsNorth) {
    // One degree of latitude is about 111.2 km. X is the longitude and Y the latitude of the
    // result.
    const auto p = ComputeRadialDestination(SiteLon, SiteLat, 111.2f, 0.0f);
    EXPECT_NEAR(p.X, SiteLon, 1e-4);
    EXPECT_NEAR(p.Y, SiteLat + 1.0f, 0.01);
    // One degree of longitude at the equator is about 111.32 km, and a bearing of 90 leads east,
    // so bearings run clockwise.
    const auto e = ComputeRadialDestination(0.0f, 0.0f, 111.32f, 90.0f);
    EXPECT_NEAR(e.X, 1.0f, 0.01);
    EXPECT_NEAR(e.Y, 0.0f, 1e-4);
}

TEST(SweepMesh, TiltedMeshRisesWithBeamHeight) {
    struct Case {
        float elevation;
        int exaggeration;
        // The exaggeration is a percentage added to the true height: 100 doubles it, and -100
        // flattens the mesh to the ground.
        double scale;
    } cases[] = {{0.5f, 0, 1.0}, {2.4f, 0, 1.0}, {0.5f, 100, 2.0}, {0.5f, -100, 0.0}};
    for (const auto &c : cases) {
        const auto v = Mesh(true, NEXRADSweepMeshStartKmLevel2, c.elevation, c.exaggeration);
        // Below any height, so that the first step passes the check for a rise.
        double previous = -1;
        for (int j = 0; j < 90; ++j) {
            const auto &vert = v[size_t(40) * 90 + j];
            // Kilometres from the radar: the 458 km of the mesh after a start at 2 km.
            const double d = RadialSweepRangeFraction(j, 90) * 458.0 + 2.0;
            const double expected = ComputeBeamHeight(c.elevation, float(d)) * c.scale;
            // The tolerance grows with the height, 20 m plus a thousandth of it.
            EXPECT_NEAR(HeightKm(vert), expected, 0.02 + expected * 1e-3) << c.elevation << " " << j;
            // At scale 0 all heights are about zero, so there is no rise to check.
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
    // An index past the end, a negative one and an empty list all have to give 0.5 without reading
    // the list out of bounds.
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(true, 0, tilts, 3), 0.5f);
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(true, 0, tilts, -1), 0.5f);
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(true, 0, {}, 0), 0.5f);
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(false, 1.3f, tilts, 0), 1.3f);
    // When the sweep's own elevation is used, a negative one is raised to 0.
    EXPECT_FLOAT_EQ(RadialSweepTiltElevation(false, -0.2f, tilts, 0), 0.0f);
}

TEST(SweepMesh, ColouredMeshAlphaFollowsWeights) {
    // Four weights spread over the whole range make three equal intervals, which puts the fade
    // close to the outer end.
    const std::vector<float> weights{1.0f, 1.0f, 0.1f, 0.0f};
    TRadialSweepMeshOptions o;
    o.colour = 0xFFFFFFFF;
    o.highAlpha = 0.8f;
    uint32_t size = 0;
    const auto bytes =
        BuildRadialSweepMesh(true, 10, 40, &weights, false, size, 100.0f, 0.0f, 90.0f, 0.0f, SiteLon, SiteLat, o);
    // 16 bytes a vertex here: a position and a colour in place of texture coordinates.
    ASSERT_EQ(size, 10u * 40u * 16u);
    std::vector<TCustomVertex> v(10 * 40);
    std::memcpy(v.data(), bytes.data(), size);
    // 255 * 0.8 is 204, so the colour is 0xCCFFFFFF.
    EXPECT_EQ(v[0].color, (uint32_t(std::lround(255 * 0.8)) << 24) | 0xFFFFFFu); // weight 1 near the radar
    EXPECT_EQ(v[39].color >> 24, 0u);                                            // last range step
    int faded = 0; // between the second and third weight the alpha fades below 0.2
    // The last step is left out: it is transparent whatever its weight and was checked above.
    for (int j = 0; j + 1 < 40; ++j) {
        const double pos = RadialSweepRangeFraction(j, 40) * 3.0;
        // The weight is interpolated between its neighbours, for example 0.55 at position 1.5.
        // Down to 0.2 the alpha stays at 0.8; below that it falls in proportion, so a weight of
        // 0.1 gives 0.4, or 102 of 255.
        const double w = pos <= 1.0 ? 1.0 : pos <= 2.0 ? 1.0 - 0.9 * (pos - 1.0) : 0.1 - 0.1 * (pos - 2.0);
        const double alpha = w > 0.2 ? 0.8 : w / 0.2 * 0.8;
        EXPECT_NEAR(double(v[j].color >> 24), 255.0 * alpha, 1.0) << j;
        EXPECT_EQ(v[j].color & 0xFFFFFFu, 0xFFFFFFu);
        faded += (w < 0.2 && w > 0.0) ? 1 : 0;
    }
    // Makes sure that some steps fell into the fading part; otherwise the loop would not have
    // tested it.
    EXPECT_GT(faded, 0);
}

namespace {

// The builders under test write to global meshes, so these are released and the flash state is
// reset after each test, before the base class takes the device down.
class DeviceMeshes : public dx11test::DX11Env {
protected:
    void TearDown() override {
        for (TDirect3DManagedVertexBuffer &m : RasterQuadrantMeshes)
            m.Uninitialize();
        TiltmergeUpdateMesh.Uninitialize();
        TiltmergeUpdateIVB.reset();
        TiltmergeUpdateRays = 0;
        TiltmergeUpdateStartTime = 0;
        DX11Env::TearDown();
    }

    template <class V> std::vector<V> Read(const TDirect3DManagedVertexBuffer &vb) {
        gpu::BufferDesc d;
        vb.FVertexBuffer->GetDesc(&d);
        // A buffer made for drawing cannot be mapped for reading, so its contents go through a
        // staging copy. The description is reused because CopyResource needs equal sizes, and a
        // staging buffer must have no bind flags.
        d.Usage = gpu::Usage::STAGING;
        d.BindFlags = 0;
        d.CPUAccessFlags = gpu::CpuAccess::READ;
        gpu::Ref<gpu::Buffer> staging;
        EXPECT_TRUE(gpu::Succeeded(D3DDevice->CreateBuffer(&d, nullptr, &staging)));
        D3DDeviceContext->CopyResource(staging, vb.FVertexBuffer);
        gpu::MappedSubresource m;
        EXPECT_TRUE(gpu::Succeeded(D3DDeviceContext->Map(staging, 0, gpu::MapType::READ, 0, &m)));
        std::vector<V> out(d.ByteWidth / sizeof(V));
        std::memcpy(out.data(), m.pData, out.size() * sizeof(V));
        D3DDeviceContext->Unmap(staging, 0);
        return out;
    }
};

double SurfaceKm(float lonA, float latA, const glm::vec3 &p) {
    const glm::dvec3 a = glm::dvec3(Unit(lonA, latA));
    const double chord = glm::length(glm::normalize(glm::dvec3(p)) - a);
    return 2.0 * std::asin(chord / 2.0) * NEXRADEarthRadiusKm;
}

} // namespace

TEST_F(DeviceMeshes, RasterQuadrantsMeetAtTheGridCentreAndReachItsCorners) {
    if (!Init())
        return;
    // 232 x 232 cells of 0.54 nm (about 116 km either side of the centre)
    const TRadarRasterGrid grid{SiteLon, SiteLat, 232, 232, 1, 1, 0.54f};
    BuildRasterQuadrantMeshes(grid);
    // Half the side of the grid: 232 cells of 0.54 nautical miles are 125.28, half of that is
    // 62.64, and at 1.852 km each about 116 km. A corner is 1.414 times as far, about 164 km.
    const double half = 232 * 0.54 / 2 * 1.852;
    const double corner = std::sqrt(2.0) * half;
    // first and last vertex of each 8 x 8 patch: its south-west and north-east corner
    const struct {
        double firstKm, lastKm;
        // The order is north-west, north-east, south-west, south-east, and v grows southward. The
        // north-east patch starts at the centre, distance 0 and (0.5, 0.5), and ends in the corner
        // at (1, 0).
        float firstU, firstV, lastU, lastV;
    } want[4] = {{half, half, 0, 0.5f, 0.5f, 0},
                 {0, corner, 0.5f, 0.5f, 1, 0},
                 {corner, 0, 0, 1, 0.5f, 0.5f},
                 {half, half, 0.5f, 1, 1, 0.5f}};
    for (size_t q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        ASSERT_TRUE(RasterQuadrantMeshes[q].Ready());
        EXPECT_EQ(RasterQuadrantMeshes[q].FVertexCount, 64);
        EXPECT_GE(RasterQuadrantMeshes[q].FIndexBuffer, 0) << "the shared grid index buffer";
        const auto v = Read<TBackgroundVertex>(RasterQuadrantMeshes[q]);
        ASSERT_EQ(v.size(), 64u);
        EXPECT_NEAR(SurfaceKm(SiteLon, SiteLat, {v[0].X, v[0].Y, v[0].Z}), want[q].firstKm, 0.5);
        EXPECT_NEAR(SurfaceKm(SiteLon, SiteLat, {v[63].X, v[63].Y, v[63].Z}), want[q].lastKm, 0.5);
        EXPECT_FLOAT_EQ(v[0].tu, want[q].firstU);
        EXPECT_FLOAT_EQ(v[0].tv, want[q].firstV);
        EXPECT_FLOAT_EQ(v[63].tu, want[q].lastU);
        EXPECT_FLOAT_EQ(v[63].tv, want[q].lastV);
    }
}

TEST_F(DeviceMeshes, TiltmergeFlashMeshCoversTheMergedGates) {
    if (!Init())
        return;
    Settings.nexradLevel2TiltmergeUpdateEffectHighAlpha = 0.3f;
    Settings.nexrad3DTiltExaggeration = 0;
    // merged out to gate 799 (weight 1), fading after it, nothing from gate 900 on
    std::vector<float> weights(1832, 0.0f);
    for (size_t i = 0; i < 900; ++i)
        weights[i] = i < 800 ? 1.0f : float(900 - i) / 100.0f;

    // 50 degrees or less: no mesh
    BuildTiltmergeUpdateMesh(weights, 40, 350, 0.5f, SiteLon, SiteLat);
    EXPECT_FALSE(TiltmergeUpdateMesh.Ready());
    // A start time of 0 means that no flash has begun.
    EXPECT_EQ(TiltmergeUpdateStartTime.load(), 0u);

    // equal azimuths: the whole circle with 80 rays
    BuildTiltmergeUpdateMesh(weights, 123, 123, 0.5f, SiteLon, SiteLat);
    ASSERT_TRUE(TiltmergeUpdateMesh.Ready());
    // A ray for every 4.5 degrees: 360 / 4.5 = 80, and the quarter circle below gets 90 / 4.5 =
    // 20.
    EXPECT_EQ(TiltmergeUpdateRays, 80);
    EXPECT_EQ(TiltmergeUpdateMesh.FVertexCount, 80 * 40);
    EXPECT_TRUE(TiltmergeUpdateIVB != nullptr);
    EXPECT_FALSE(TiltmergeUpdateBuilding);
    const auto v = Read<TCustomVertex>(TiltmergeUpdateMesh);
    // the last range step reaches the first gate below 0.01 (gate 900, 225 km) and is transparent
    EXPECT_NEAR(SurfaceKm(SiteLon, SiteLat, {v[39].x, v[39].y, v[39].z}), 900 * 0.25, 0.5);
    EXPECT_EQ(v[39].color >> 24, 0u);
    // merged gates near the radar: the high alpha, white
    EXPECT_EQ(v[5].color, 0x4DFFFFFFu);

    // a quarter circle from 90 to 180 degrees: 20 rays
    BuildTiltmergeUpdateMesh(weights, 180, 90, 0.5f, SiteLon, SiteLat);
    EXPECT_EQ(TiltmergeUpdateRays, 20);
}
