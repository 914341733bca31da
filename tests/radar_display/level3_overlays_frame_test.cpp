// The Level III overlays drawn by the whole frame routine over the globe from the KLSX products of
// 2021-12-11: storm cells with their cones and the melting layer soon after 02:15, hail and
// mesocyclones at 01:53, tornado vortex signatures at 02:39 (each kind within 20 minutes of its own
// frame). Icons appear at their cells' projected points, contours in their colours, and the three
// pictures side by side match a reference.
#include "radar_frame_env.h"
#include "render/frame_test_support.h"
#include "support/reference_image.h"

#include "gis/shapefiles/shapefile_utils.h"
#include "gis/vectors/vector_engine.h"
#include "radar/nexrad_level3_overlays.h"
#include "radar_display/nexrad_render_overlays.h"
#include "render/render_interaction.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace frametest;

namespace {

using radarframetest::kH;
using radarframetest::kW;
constexpr double kZoom = 163.3628 + 0.133; // about 1000 km across
constexpr int kNewest = NEXRADLevel3NonRadialFrameCount - 1;
constexpr uint32_t kCrop = 256; // the middle of each picture goes into the reference

class Level3OverlaysFrame : public radarframetest::RadarFrameEnv {
protected:
    void SetUp() override {
        RadarFrameEnv::SetUp();
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", Root() / "Art", fs::copy_options::recursive);
        // The cones' outlines and the melting layer are lines of the vector objects.
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
        radar_display::Hooks.TimelineLiveMode = [] { return false; };
        radar_display::Hooks.TimelineTime = [this] { return T_; };
        nexrad_overlays::Reset();
        radar_display::ResetNEXRADLevel3Overlays();
        // A still picture: no flashing fills, no pulsing icons, no turning between frames.
        Settings.nexradTracksFillFlash = false;
        Settings.nexradTracksPulsateMESO = false;
        render::StormCellTrackingMode = false;
        NEXRADActiveSite = -1; // no radar data under the overlays
    }
    void TearDown() override {
        for (bool *on : {&tracks_, &hail_, &meso_, &tvs_, &melting_})
            *on = false;
        Switch();
        nexrad_overlays::Reset();
        RadarFrameEnv::TearDown();
    }
    static void Load(int slot, const char *file) {
        const std::string path = (fs::path(VIZ4_FIXTURES) / "nexrad-l3" / file).string();
        ASSERT_TRUE(LoadNEXRADLevel3NonRadialFrame(path, slot, kNewest)) << file;
    }
    static const TNEXRADLevel3NonRadialMessage &Table(int slot) {
        return NEXRADLevel3NonRadialProducts[size_t(slot)][kNewest].L3_DATA;
    }
    void Switch() {
        ProductsStatus.nexradTracks = tracks_;
        ProductsStatus.nexradHAILIcons = hail_;
        ProductsStatus.nexradMESOIcons = meso_;
        ProductsStatus.nexradTVSIcons = tvs_;
        ProductsStatus.nexradMeltingLayer = melting_;
    }
    bool Draw(TDateTime t, std::vector<uint8_t> &rgba) {
        T_ = t;
        Switch();
        if (!D3DDevice && !Start())
            return false;
        radar_scene::AimCamera(-90.683f, 38.699f, kZoom);
        return DrawTwoFramesAndRead(rgba);
    }
    static glm::vec3 Screen(float lon, float lat) {
        glm::vec3 g, s;
        LatLonToGlobe(g, lon, lat);
        ProjectToScreen(MapCamera, s, g);
        return s;
    }
    // Pixels around a point that changed from the picture without overlays.
    static int Changed(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, glm::vec3 at, int reach) {
        int n = 0;
        for (int y = int(at.y) - reach; y <= int(at.y) + reach; ++y)
            for (int x = int(at.x) - reach; x <= int(at.x) + reach; ++x) {
                if (x < 0 || y < 0 || x >= int(kW) || y >= int(kH))
                    continue;
                const size_t i = (size_t(y) * kW + size_t(x)) * 4;
                n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 60;
            }
        return n;
    }
    // The nearest colour to rgb among the pixels around a point, as a distance.
    static int NearestColour(const std::vector<uint8_t> &p, glm::vec3 at, int reach, TRGBTriple rgb) {
        int best = 1000;
        for (int y = int(at.y) - reach; y <= int(at.y) + reach; ++y)
            for (int x = int(at.x) - reach; x <= int(at.x) + reach; ++x) {
                if (x < 0 || y < 0 || x >= int(kW) || y >= int(kH))
                    continue;
                const size_t i = (size_t(y) * kW + size_t(x)) * 4;
                best = std::min(best, std::abs(p[i] - rgb.Red) + std::abs(p[i + 1] - rgb.Green) +
                                          std::abs(p[i + 2] - rgb.Blue));
            }
        return best;
    }

    TDateTime T_ = 0;
    bool tracks_ = false, hail_ = false, meso_ = false, tvs_ = false, melting_ = false;
};

TEST_F(Level3OverlaysFrame, TheKLSXOverlaysAtTheirPlaces) {
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
    Load(2, "KLSX_SDUS83_N1MLSX_202112110200");
    Load(3, "KLSX_SDUS63_NTVLSX_202112110238");
    Load(4, "KLSX_SDUS63_NHILSX_202112110152");
    Load(5, "KLSX_SDUS33_NMDLSX_202112110152");
    const TDateTime cellsTime = Table(0).timestamp, hailTime = Table(4).timestamp, tvsTime = Table(3).timestamp;
    const double minute = 1.0 / 1440;

    std::vector<uint8_t> bare, cells, hail, tvs;
    ASSERT_TRUE(Draw(cellsTime + minute, bare));
    tracks_ = melting_ = true;
    ASSERT_TRUE(Draw(cellsTime + minute, cells));
    tracks_ = melting_ = false;
    hail_ = meso_ = true;
    ASSERT_TRUE(Draw(hailTime + minute, hail));
    hail_ = meso_ = false;
    tvs_ = true;
    ASSERT_TRUE(Draw(tvsTime + minute, tvs));

    // Cells: a point at each moving cell near the site (the reflectivity filter leaves out the weak ones).
    int checked = 0;
    for (int i = 0; i < 260; ++i) {
        const TNEXRADLevel3StormCellEntry *e = GetNEXRADLevel3StormCellEntry(Table(0), i);
        if (!e || !e->Present || e->MaxReflectivity < Settings.nexradTracksReflectivityFilter)
            continue;
        const glm::vec3 s = Screen(e->Longitude, e->Latitude);
        if (s.x < 20 || s.y < 20 || s.x > kW - 20 || s.y > kH - 20)
            continue;
        EXPECT_GT(Changed(bare, cells, s, 3), 0) << nexrad_l3::StormIdText(i);
        ++checked;
    }
    EXPECT_GE(checked, 10);
    // Hail icons where the hail probability is above 0, MESO icons at the mesocyclones.
    for (const char *id : {"P3", "U5", "H6", "M9"}) {
        const TNEXRADLevel3HailEntry *e = GetNEXRADLevel3HailEntry(Table(4), nexrad_l3::StormIndexOf(id));
        ASSERT_NE(e, nullptr);
        EXPECT_GT(Changed(bare, hail, Screen(e->Longitude, e->Latitude), 4), 4) << id;
    }
    for (const char *id : {"P3", "X0"}) {
        const TNEXRADLevel3MesocycloneEntry *e = GetNEXRADLevel3MesocycloneEntry(Table(5), nexrad_l3::StormIndexOf(id));
        ASSERT_NE(e, nullptr);
        EXPECT_GT(Changed(bare, hail, Screen(e->Longitude, e->Latitude), 4), 4) << id;
    }
    // The TVS icon stands on its point: drawn above it.
    const TNEXRADLevel3TVSEntry *v = GetNEXRADLevel3TVSEntry(Table(3), 0);
    ASSERT_NE(v, nullptr);
    glm::vec3 above = Screen(v->Longitude, v->Latitude);
    above.y -= 16;
    EXPECT_GT(Changed(bare, tvs, above, 4), 4);
    // Each melting-layer contour in its colour.
    const TRGBTriple colours[4] = {Settings.nexradMeltingLayerColor1, Settings.nexradMeltingLayerColor2,
                                   Settings.nexradMeltingLayerColor3, Settings.nexradMeltingLayerColor4};
    for (int code = 0; code < 4; ++code) {
        const TNEXRADLevel3MeltingLayerEntry *e = GetNEXRADLevel3MeltingLayerEntry(Table(2), code);
        if (!e || e->Points[0].X == 0)
            continue;
        int near = 0;
        for (int k = 0; k < 360; k += 30)
            near += NearestColour(cells, Screen(e->Points[k].X, e->Points[k].Y), 2, colours[code]) < 60;
        EXPECT_GE(near, 6) << code;
    }

    // The middles of the three pictures side by side.
    std::vector<uint8_t> strip(size_t(3 * kCrop * kCrop * 4));
    const std::vector<uint8_t> *pictures[3] = {&cells, &hail, &tvs};
    const uint32_t x0 = (kW - kCrop) / 2, y0 = (kH - kCrop) / 2;
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < kCrop; ++y)
            std::memcpy(&strip[(size_t(y) * 3 * kCrop + p * kCrop) * 4],
                        &(*pictures[p])[(size_t(y0 + y) * kW + x0) * 4], kCrop * 4);
    testsupport::ExpectMatchesReference(strip.data(), 3 * kCrop, kCrop,
                                        "tests/radar_display/level3_overlays_klsx_reference.png",
                                        "level3_overlays_klsx_actual.png", {0.01, 0});
}

} // namespace
