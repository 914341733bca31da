// The run-length engine's sweep series: the render series' time choice, sweep keys and texts, the
// polar mesh and when it is rebuilt, the series filled from real volumes, the 5 s texture cache on a
// fake frame clock, and the sweep shader with "Recompile shaders".
#include "platform/hlsl/hlsl_compiler.h"
#include "radar/nexrad_level2_load_series.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"

#include <glm/glm.hpp>

#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::atomic<uint32_t> FakeClock{100000};

std::string Fixture(const std::string &relative) {
    return (fs::path(VIZ4_FIXTURES) / relative).string();
}

class Level2Series : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        FakeClock = 100000;
        render::FrameClock.Now = [] { return FakeClock.load(); };
        Level2Settings.Load();
    }
    void TearDown() override {
        Level2VolumeSeries.Free();
        Level2VolumeSeries.SweepsFreed = 0;
        Level2VolumeSeries.SweepsAllocated = 0;
        Level2VolumeSeries.SetFiles({});
        FinalizeNEXRADLevel2Display();
        render::FrameClock = render::TFrameClock{};
        DX11Env::TearDown();
    }

    // The series loaded from fixture files (paths under the fixtures folder).
    void LoadSeries(std::initializer_list<const char *> files) {
        std::vector<std::string> paths;
        for (const char *f : files)
            paths.push_back(Fixture(f));
        Level2VolumeSeries.SetFiles(paths);
        Level2VolumeSeries.Construct();
        Level2VolumeSeries.UpdateCollectionInfo();
    }
};

} // namespace

TEST_F(Level2Series, TheRenderIndexFollowsTheTime) {
    TZRK4NEXRADLevel2SweepRenderSeries rs;
    rs.SetRenderIdxFromDateTime(5); // no sweep: nothing
    EXPECT_EQ(rs.RenderIdx, 0);
    rs.SetCount(4);
    rs.Timestamps = {10, 20, 30, 40};
    const std::pair<double, int> cases[] = {{5, 0},  {10, 0}, {15, 0}, {20, 1}, {25, 1},
                                            {30, 2}, {39, 2}, {40, 3}, {50, 3}, {std::nan(""), 0}};
    for (const auto &[time, index] : cases) {
        rs.RenderIdx = -7;
        rs.SetRenderIdxFromDateTime(time);
        EXPECT_EQ(rs.RenderIdx, index) << time;
    }
    rs.SetCount(2); // shrinking keeps the elements below the count
    EXPECT_EQ(rs.Count, 2);
    EXPECT_EQ(rs.Timestamps, (std::vector<TDateTime>{10, 20}));
}

TEST_F(Level2Series, KeysDescriptionsDefaultsAndPalettes) {
    EXPECT_EQ(TZRK4NEXRADLevel2SweepHash::Create(1234, 2, 0).ToString(), "1234,2,0");
    EXPECT_EQ(TZRK4NEXRADLevel2SweepHash::Create(1234, 2, 0).Value(), 1234u | 2u << 16);
    // 65536 s apart: the same first-sweep seconds.
    const TDateTime t = core::EncodeDateTime(2022, 3, 5, 23, 23, 24);
    EXPECT_EQ(TZRK4NEXRADLevel2SweepHash::CreateFromFirstSweepDateTime(t, 1, 1),
              TZRK4NEXRADLevel2SweepHash::CreateFromFirstSweepDateTime(t + 65536 / 86400.0, 1, 1));

    TZRK4NEXRADLevel2SweepRenderInfo info;
    info.Elevation = 0.5f;
    info.ProductIdx = 0;
    info.VCP = 212;
    info.Timestamp = t;
    EXPECT_EQ(info.GetDesc(), "0.50\xC2\xB0 REF / VCP 212\r\n3/5/2022 11:23:24 PM");
    info.VCP = 12; // kept until emptied
    EXPECT_EQ(info.GetDesc().substr(0, 20), "0.50\xC2\xB0 REF / VCP 212");

    EXPECT_EQ(Level2Settings.BaseMomentPalettes[2].load(), "DefaultSW");
    EXPECT_EQ(Level2Settings.BaseMomentPalettes[6].load(), "DefaultBR3");
    EXPECT_EQ(Level2Settings.InterpolationMode, 1);
    EXPECT_EQ(Level2Settings.InterpKernelDist, 1.0f);
    EXPECT_TRUE(Level2Settings.Smoothing);

    // The correlation coefficient is looked up in percent: a palette whose steps run over 0..110
    // gives code 255 (1.0517) the colour of 105.17.
    std::vector<TColorMapping> steps(2);
    steps[0].color = steps[0].color2 = 0xFF000000;
    steps[1].color = steps[1].color2 = 0xFFFFFFFF;
    steps[1].value = 110;
    TZRK4NEXRADLevel2SweepRenderInfo rho;
    rho.ProductIdx = NEXRADMomentRHO;
    rho.Scale = 300;
    rho.AddOffset = -60.5f;
    const auto texels = nexrad_common::Level2PaletteTexels(steps, rho);
    ASSERT_EQ(texels.size(), 512u);
    EXPECT_EQ(texels[0], 0u);
    EXPECT_EQ(texels[511], ColorMappingLookupBGR(steps, true, (255 + 60.5f) / 300 * 100));
    EXPECT_NEAR(texels[511] & 0xFF, 105.17 / 110 * 255, 1.5);
}

TEST_F(Level2Series, TheMeshRunsFromTheFirstGatesNearEdgeOver1832Gates) {
    std::vector<TZRK4RadarProjectionVertex> vertices;
    std::vector<uint16_t> indices;
    const float lon = -93.7229f, lat = 41.7311f;
    nexrad_common::BuildLevel2ProjectionMesh(2125, 250, lon, lat, vertices, indices);
    EXPECT_EQ(vertices.size(), 43200u);
    EXPECT_EQ(vertices.size() * sizeof vertices[0], 864000u);
    EXPECT_EQ(indices.size(), 86518u);
    EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 43199);
    glm::vec3 site;
    LatLonToGlobe(site, lon, lat);
    // Great-circle distance from the chord between the two globe points (radius 90).
    auto km = [&](const TZRK4RadarProjectionVertex &v) {
        const double chord = glm::length(glm::dvec3(v.x, v.y, v.z) - glm::dvec3(site)) / 90.0;
        return 2 * std::asin(chord / 2) * 6378.1;
    };
    for (int row : {0, 57, 239}) {
        EXPECT_NEAR(km(vertices[size_t(row) * 180]), 2.0, 0.05) << row;
        EXPECT_NEAR(km(vertices[size_t(row) * 180 + 179]), 460.0, 0.5) << row;
        EXPECT_FLOAT_EQ(vertices[size_t(row) * 180 + 179].u, 1.0f);
        EXPECT_FLOAT_EQ(vertices[size_t(row) * 180].v, row / 239.0f);
    }
    // Rows 0 and 239 meet at north and close the circle.
    EXPECT_NEAR(vertices[100].x, vertices[239 * 180 + 100].x, 1e-4);
    EXPECT_NEAR(vertices[100].z, vertices[239 * 180 + 100].z, 1e-4);
    // A strip pair: 180 index pairs, then the degenerate join.
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 180);
    EXPECT_EQ(indices[360], 359);
    EXPECT_EQ(indices[361], 180);
    EXPECT_EQ(indices[362], 180);
}

TEST_F(Level2Series, TheProjectionKeepsItsBuffersUntilTheGeometryChanges) {
    ASSERT_TRUE(Init());
    TZRK4RadarProjection &p = Level2Projection;
    p.Initialize(2125, 250, -93.7f, 41.7f);
    p.AdoptRebuilt();
    ASSERT_TRUE(p.VB.Ready());
    ASSERT_TRUE(p.IVB);
    EXPECT_EQ(p.VB.FVertexCount, 43200);
    const gpu::Buffer *vb = p.VB.FVertexBuffer.get(), *ivb = p.IVB.get();
    p.Initialize(2125, 250, -93.7f, 41.7f);
    p.AdoptRebuilt();
    EXPECT_EQ(p.VB.FVertexBuffer.get(), vb);
    EXPECT_EQ(p.IVB.get(), ivb);
    // A new gate size builds new buffers aside; the drawn ones stay until the next draw takes them.
    p.Initialize(2125, 1000, -93.7f, 41.7f);
    EXPECT_EQ(p.VB.FVertexBuffer.get(), vb);
    p.AdoptRebuilt();
    EXPECT_NE(p.VB.FVertexBuffer.get(), vb);
    EXPECT_TRUE(p.VB.Ready());
    EXPECT_EQ(p.GateSizeM, 1000);
}

TEST_F(Level2Series, TheSeriesListsTiltsAndFillsTheSweepsOfAMomentAtATilt) {
    LoadSeries({"nexrad-l2-trimmed/KTLX20190525_222419.bin", "nexrad-l2-trimmed/KDMX20220305_232324.bin"});
    std::vector<float> tilts;
    std::pair<TDateTime, TDateTime> range;
    Level2VolumeSeries.GetCollectionInfo(tilts, range);
    ASSERT_GE(tilts.size(), 2u);
    EXPECT_TRUE(std::is_sorted(tilts.begin(), tilts.end()));
    EXPECT_EQ(std::adjacent_find(tilts.begin(), tilts.end()), tilts.end());
    {
        std::shared_lock lock(Level2VolumeSeries.VolsMREW);
        EXPECT_EQ(range.first, Level2VolumeSeries.Vols->front()->Metadata.FirstSweepTime);
        EXPECT_EQ(range.second, Level2VolumeSeries.Vols->back()->Metadata.LastSweepTime);
    }

    // Both volumes' lowest reflectivity (VCP 212 at 0.48 degree), in the order they were loaded.
    TZRK4NEXRADLevel2SweepRenderSeries rs;
    Level2VolumeSeries.FillSweepRenderSeries(&rs, NEXRADMomentREF, tilts[0]);
    ASSERT_EQ(rs.Count, 2);
    EXPECT_EQ(rs.RenderIdx, 1); // the newest
    EXPECT_EQ(rs.Sweeps[0].ElevIdx, 0);
    EXPECT_NE(rs.Sweeps[0].FirstSweepSeconds, rs.Sweeps[1].FirstSweepSeconds);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(rs.Timestamps[size_t(k)], rs.Info[size_t(k)].Timestamp);
        EXPECT_EQ(rs.Info[size_t(k)].ProductIdx, 0);
    }
    EXPECT_LT(rs.Timestamps[0], rs.Timestamps[1]);
    // The mesh follows the last sweep's site (KDMX).
    EXPECT_NEAR(Level2Projection.Y, 41.73f, 0.01f);
    EXPECT_EQ(Level2Projection.FirstGateCenterM, 2125);

    // Velocity comes from the Doppler cut at that elevation; nothing at an elevation no cut has.
    Level2VolumeSeries.FillSweepRenderSeries(&rs, NEXRADMomentVEL, tilts[0]);
    EXPECT_EQ(rs.Count, 2);
    EXPECT_EQ(rs.Sweeps[0].ElevIdx, 1);
    Level2VolumeSeries.FillSweepRenderSeries(&rs, NEXRADMomentREF, 7.5f);
    EXPECT_EQ(rs.Count, 0);
    EXPECT_EQ(rs.RenderIdx, 1); // left as it was

    Level2VolumeSeries.Free();
    Level2VolumeSeries.FillSweepRenderSeries(&rs, NEXRADMomentREF, tilts[0]);
    EXPECT_EQ(rs.Count, 0);
    EXPECT_EQ(rs.GetSweepTexture(TZRK4NEXRADLevel2SweepHash::Create(1, 0, 0)), nullptr);
}

TEST_F(Level2Series, ASweepTextureUnusedForMoreThan5000msIsDropped) {
    ASSERT_TRUE(Init());
    LoadSeries({"nexrad-l2-trimmed/KDMX20220305_232324.bin"});
    TZRK4NEXRADLevel2SweepRenderSeries rs;
    Level2VolumeSeries.FillSweepRenderSeries(&rs, NEXRADMomentREF, 0.48f);
    ASSERT_EQ(rs.Count, 1);
    const TZRK4NEXRADLevel2SweepHash key = rs.Sweeps[0];
    TDirect3DManagedTexture *tex = rs.GetSweepTexture(key);
    ASSERT_NE(tex, nullptr);
    EXPECT_TRUE(tex->Ready());
    EXPECT_EQ(tex->Width, 1832);
    EXPECT_EQ(tex->Height, 720);
    EXPECT_EQ(Level2VolumeSeries.SweepsAllocated, 1);
    EXPECT_EQ(rs.GetSweepTexture(key), tex); // a hit makes nothing

    // Used every frame: never dropped.
    for (int frame = 0; frame < 20; ++frame) {
        FakeClock += 1000;
        rs.GetSweepTexture(key);
        Level2VolumeSeries.CheckSweepTexs();
    }
    EXPECT_EQ(Level2VolumeSeries.CachedTextureCount(), 1u);
    FakeClock += 5000;
    Level2VolumeSeries.CheckSweepTexs();
    EXPECT_EQ(Level2VolumeSeries.CachedTextureCount(), 1u);
    EXPECT_EQ(Level2VolumeSeries.SweepsFreed, 0);
    FakeClock += 1; // 5001 ms
    Level2VolumeSeries.CheckSweepTexs();
    EXPECT_EQ(Level2VolumeSeries.CachedTextureCount(), 0u);
    EXPECT_EQ(Level2VolumeSeries.SweepsFreed, 1);
    ASSERT_NE(rs.GetSweepTexture(key), nullptr);
    EXPECT_EQ(Level2VolumeSeries.SweepsAllocated, 2);

    // A 16-bit moment's texture is 16-bit.
    Level2VolumeSeries.FillSweepRenderSeries(&rs, NEXRADMomentPHI, 0.48f);
    ASSERT_EQ(rs.Count, 1);
    TDirect3DManagedTexture *phi = rs.GetSweepTexture(rs.Sweeps[0]);
    ASSERT_TRUE(phi && phi->Ready());
    gpu::Texture2DDesc d;
    phi->Texture->GetDesc(&d);
    EXPECT_EQ(d.Format, gpu::Format::R16_UNORM);
    EXPECT_EQ(d.Width, 1192u);
}

TEST_F(Level2Series, WithEqualFirstSweepSecondsTheFirstVolumeServesBothKeys) {
    ASSERT_TRUE(Init());
    // The trimmed volume holds its first three cuts only; the whole one holds them all.
    LoadSeries({"nexrad-l2-trimmed/KDMX20220305_232324.bin", "nexrad-l2/KDMX20250101_225441_V06"});
    uint16_t seconds = 0;
    uint8_t cut = 3;
    {
        std::unique_lock lock(Level2VolumeSeries.VolsMREW);
        auto &vols = *Level2VolumeSeries.Vols;
        while (cut < vols[1]->CutCount() && vols[1]->CutStore(NEXRADMomentREF, cut)->RayIdx == 0)
            ++cut;
        ASSERT_LT(cut, vols[1]->CutCount());
        ASSERT_EQ(vols[0]->CutStore(NEXRADMomentREF, cut)->RayIdx, 0);
        seconds = vols[0]->Metadata.FirstSweepTimeHash;
        vols[1]->Metadata.FirstSweepTimeHash = seconds; // as if 65536 s apart
    }
    // The key of the second volume's cut finds the first volume, which has no rays there.
    TZRK4NEXRADLevel2SweepRenderSeries rs;
    TDirect3DManagedTexture *tex = rs.GetSweepTexture(TZRK4NEXRADLevel2SweepHash::Create(seconds, cut, 0));
    ASSERT_NE(tex, nullptr);
    EXPECT_FALSE(tex->Ready());
    EXPECT_EQ(Level2VolumeSeries.SweepsAllocated, 1);
}

TEST_F(Level2Series, TheSweepShaderCompilesWithItsRecordAndRecompilesOnRequest) {
    std::vector<uint8_t> blob;
    std::string errors;
    const std::string source = dx11test::ReadFile(fs::path(VIZ4_SOURCE_DIR) / "shaders/NEXRAD/Level2Radial.ps");
    ASSERT_TRUE(platform::hlsl::CompileToBlob(source, "PS_main", platform::hlsl::Stage::Pixel, blob, errors)) << errors;
    platform::hlsl::GlslShader reflected;
    ASSERT_TRUE(platform::hlsl::Reflect(blob.data(), blob.size(), reflected, errors)) << errors;
    ASSERT_EQ(reflected.cbuffers.size(), 1u);
    EXPECT_EQ(reflected.cbuffers[0].slot, 0u);
    EXPECT_LE(reflected.cbuffers[0].size, sizeof(TPSRadialStaticConstants));
    const auto members = dx11::CBufferLayout<TPSRadialStaticConstants>::Members();
    EXPECT_GE(reflected.cbuffers[0].members.size(), members.size() - 1); // the flash may go unread
    for (const auto &m : reflected.cbuffers[0].members) {
        const auto it = std::find_if(members.begin(), members.end(), [&](const auto &r) { return m.name == r.name; });
        ASSERT_NE(it, members.end()) << m.name;
        EXPECT_EQ(m.offset, it->offset) << m.name;
        EXPECT_EQ(m.size, it->size) << m.name;
    }
    auto samples = [&](uint32_t texture, int sampler) {
        return std::any_of(reflected.samplers.begin(), reflected.samplers.end(),
                           [&](const auto &s) { return s.textureSlot == texture && s.samplerSlot == sampler; });
    };
    EXPECT_TRUE(samples(0, 0));
    EXPECT_TRUE(samples(1, 1));

    // Loaded with the device's shaders, checked against the record, and again by "Recompile shaders".
    dx11::Hooks.LoadNEXRADLevel2Shaders = LoadNEXRADLevel2Shaders;
    ASSERT_TRUE(Init());
    ASSERT_TRUE(Level2RadialShader.PS);
    ASSERT_TRUE(Level2RadialShader.constantsBuf);
    EXPECT_EQ(StartupErrorLog.find("Level2Radial"), std::string::npos) << StartupErrorLog;
    // An edited source takes effect at the next recompile: a broken one leaves no shader, the
    // mended one loads again.
    const fs::path copy = Root() / "shaders/NEXRAD/Level2Radial.ps";
    dx11test::WriteFile(copy, source + "\nfloat4 Broken( {\n");
    RecompileShaders();
    EXPECT_FALSE(Level2RadialShader.PS);
    EXPECT_NE(StartupErrorLog.find("Level2Radial"), std::string::npos);
    dx11test::WriteFile(copy, source);
    RecompileShaders();
    EXPECT_TRUE(Level2RadialShader.PS);
}
