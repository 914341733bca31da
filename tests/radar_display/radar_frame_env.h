// The radar layer drawn by the whole frame routine on a headless surface: the palettes from the
// source tree, the frame's layer walk and the radar display installed, its hooks on the test's
// clock, and the sweep laid flat and unsmoothed so that screen points map straight to the data;
// and sampled pixels with the codes of their gates.
#pragma once

#include "core/palettes.h"
#include "core/settings.h"
#include "radar/nexrad_level3_radial.h"
#include "radar_display/nexrad_render.h"
#include "radar_sweep_scene.h"
#include "render/frame_test_support.h"
#include "render/render_layers.h"
#include "render/render_probe.h"
#include "support/file_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace radarframetest {

constexpr uint32_t kW = 512, kH = 512;

class RadarFrameEnv : public frametest::FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {int32_t(kW), int32_t(kH)};
        core::PaletteFolder = (std::filesystem::path(VIZ4_SOURCE_DIR) / "palettes").string();
        LoadColorPalettes();
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::UseDefaultLayerOrder();
        InstallNEXRADRadarDisplay();
        radar_display::Hooks = {};
        radar_display::Hooks.FrameClock = [] { return frametest::FakeNow.load(); };
        Settings.nexrad3DTilt = false;
        Settings.nexradSmoothing = false;
    }
    // The radar layer draws the probe's encoding of its values rather than colours, the probe reads
    // the shown product's range.
    static void DrawProbeEncoding() {
        radar_display::Hooks.ProbePass = [] { return true; };
        radar_display::Hooks.ProbePaletteTexture = [] { return render::ProbeEncodingForDraw(); };
        render::ProbeHooks = render::TProbeHooks{};
        render::ProbeHooks.ValueRange = [](int32_t, double &low, double &high) {
            low = RadarProbeValueRange[0][0];
            high = RadarProbeValueRange[0][1];
            return low < high;
        };
    }
    // The lowest reflectivity sweep of the 2019-05-25 KTLX volume (a tornadic storm), shown live with
    // the timeline a minute after its end; false (with a failure) when it does not load.
    bool LoadKTLXLive(radar_scene::TSweepScene &scene) {
        if (!radar_scene::LoadSweepScene(std::filesystem::path(VIZ4_FIXTURES) /
                                             "nexrad-l2-trimmed/KTLX20190525_222419.bin",
                                         Root() / "volumes", "KTLX", 0, 0, scene)) {
            ADD_FAILURE() << scene.why;
            return false;
        }
        const TDateTime end = scene.end;
        radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
        radar_scene::ShowSceneLive(scene, 0);
        return true;
    }
    // Three frames of the KLOT base reflectivity product ten minutes apart, each turned 40 degrees
    // further, played with the interpolating transition at the timeline time T (from t0, the first
    // frame's start), the renderer started and the camera above the site; false (with a failure) when
    // they do not load.
    bool ShowKLOTLevel3Frames(TDateTime &t0, TDateTime &T, double zoom = 163.3628 + 0.133) {
        const auto site = nexrad_engine::SiteIndexOf("KLOT");
        if (!site) {
            ADD_FAILURE() << "no KLOT";
            return false;
        }
        nexrad_level3::InitRadialArrays();
        nexrad_level3::FreeRadials(nullptr);
        NEXRADLevel3RasterKeyDrawn = -1;
        NEXRADLevel3PaletteKeyDrawn = -1;
        ProductsStatus.nexradOn = true;
        ProductsStatus.nexradLevel2 = false;
        ProductsStatus.nexradL3Product = 0;
        nexrad_engine::SetLevel3State(2);
        Settings.nexradScanTransitionMode = 0;
        Settings.nexradDataAlpha = 255;
        const std::string file =
            testsupport::OwnCopy(std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l3" / "KLOT_SDUS53_150709",
                                 Root() / "fixtures")
                .string();
        for (int k = 2; k >= 0; --k) {
            TNEXRADLevel3Radial &frame = (*NEXRADLevel3CurrentRadials.load())[size_t(NEXRADLevel3FrameCount - 1 - k)];
            if (!LoadNEXRADLevel3RadialFrame(file, frame)) {
                ADD_FAILURE() << "KLOT frame not loaded";
                return false;
            }
            if (k == 2)
                t0 = frame.Sweep.startTime;
            frame.Sweep.startTime = frame.Sweep.endTime = t0 + (2 - k) * 10.0 / 1440;
            for (T2DFloatPoint *p : {&frame.Sweep.sweepAzmCorrelationRangePRE, &frame.Sweep.sweepAzmCorrelationRange}) {
                p->X = std::fmod(p->X + 40.0 * (2 - k), 360.0);
                p->Y = std::fmod(p->Y + 40.0 * (2 - k), 360.0);
            }
            nexrad_level3::RecordLoadedFrame(frame, *site, 0);
        }
        PublishNEXRADLevel3DisplayScale();
        T = t0;
        radar_display::Hooks.TimelineLiveMode = [] { return false; };
        radar_display::Hooks.TimelineTime = [&T] { return T; };
        NEXRADActiveSite = int16_t(*site);
        if (!Start())
            return false;
        const TNEXRADRadarSite &s = NEXRADRadarSites[size_t(*site)];
        radar_scene::AimCamera(s.longitude, s.latitude, zoom);
        return true;
    }
    void HideLevel3Frames() {
        nexrad_engine::SetLevel3State(0);
        nexrad_level3::FreeRadials(FreeNEXRADRadarSweep);
    }
    // Two frames drawn at once, the second 2 s of frame clock after the first (fades and the update
    // animation are over by then), and the picture read back; false unless it is kW x kH.
    bool DrawTwoFramesAndRead(std::vector<uint8_t> &rgba) {
        StartupFrameCount = 3;
        for (uint32_t step : {0u, 2000u}) {
            frametest::FakeNow += step;
            ResetPacing();
            RenderFrame();
        }
        uint32_t w = 0, h = 0;
        rgba = ReadBackBuffer(w, h);
        return w == kW && h == kH;
    }
    // Two pictures of one size that agree pixel for pixel.
    static void ExpectSamePixels(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        EXPECT_EQ(a.size(), b.size());
        size_t differ = 0;
        for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4)
            differ += std::memcmp(&a[i], &b[i], 4) != 0;
        EXPECT_EQ(differ, 0u) << "pixels differ";
    }
    void TearDown() override {
        FinalizeNEXRADRadarDisplay();
        nexrad_engine::Level2RenderSlots.Init();
        NEXRADActiveSite = -1;
        nexrad_engine::SetLevel2State(0);
        render::LayerRoutines = render::TLayerRoutines{};
        radar_display::Hooks = {};
        FrameEnv::TearDown();
    }
};

// A sampled pixel: the codes of its gate and of the gates around it (one radial and two gates either
// side, which covers where the mesh's straight edges put the pixel against the polar grid).
struct TSample {
    uint32_t x, y;
    uint8_t code;
    std::vector<uint8_t> around;
    double bearing; // degrees from the site
};

// Every 5th pixel (from 30 km out) with the row and gate it falls on, gates two either side and a
// row either side inside the sweep: visit(x, y, row, gate, bearing).
inline void ForEachSampledGate(const radar_scene::TSweepScene &scene,
                               const std::function<void(uint32_t, uint32_t, int, int, double)> &visit) {
    for (uint32_t y = 4; y < kH - 4; y += 5)
        for (uint32_t x = 4; x < kW - 4; x += 5) {
            glm::vec3 ll;
            ScreenToLonLat(MapCamera, nullptr, nullptr, x + 0.5f, y + 0.5f, ll);
            double range = 0, bearing = 0;
            radar_scene::RangeAndBearing(scene.siteLon, scene.siteLat, ll.x, ll.y, range, bearing);
            int row = 0, gate = 0;
            if (range < 30 || !radar_scene::RowAndGate(scene, range, bearing, row, gate))
                continue;
            if (row < 1 || row + 1 >= scene.rows || gate < 2 || gate + 2 >= scene.gates)
                continue;
            visit(x, y, row, gate, bearing);
        }
}

inline std::vector<TSample> Samples(const radar_scene::TSweepScene &scene) {
    std::vector<TSample> out;
    auto code = [&](int row, int gate) { return scene.data[size_t(row) * scene.gates + size_t(gate)]; };
    ForEachSampledGate(scene, [&](uint32_t x, uint32_t y, int row, int gate, double bearing) {
        TSample s{x, y, code(row, gate), {}, bearing};
        for (int dr = -1; dr <= 1; ++dr)
            for (int dg = -2; dg <= 2; ++dg)
                s.around.push_back(code(row + dr, gate + dg));
        out.push_back(std::move(s));
    });
    return out;
}

inline testsupport::TRGBA PaletteRGBA(const std::vector<uint32_t> &row, uint8_t code) {
    const glm::vec4 c = radar_scene::PaletteColour(row, code);
    return testsupport::TRGBA{uint8_t(std::lround(c.r)), uint8_t(std::lround(c.g)), uint8_t(std::lround(c.b)),
                              uint8_t(std::lround(c.a))};
}

// Compares every sample whose gates are all opaque in the palette row rowOf gives it (nil: skip the
// sample) with the colours of its gates' codes; returns how many were compared, mismatches reported.
inline int ExpectGateColours(const std::vector<TSample> &samples, const std::vector<uint8_t> &rgba,
                             const std::function<const std::vector<uint32_t> *(const TSample &)> &rowOf) {
    int coloured = 0, mismatched = 0;
    for (const TSample &s : samples) {
        const std::vector<uint32_t> *row = rowOf(s);
        // opaque codes only: elsewhere the globe shows through
        if (!row ||
            std::any_of(s.around.begin(), s.around.end(), [&](uint8_t c) { return PaletteRGBA(*row, c).a < 250; }))
            continue;
        const size_t i = (size_t(s.y) * kW + s.x) * 4;
        const testsupport::TRGBA got{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
        const bool match = std::any_of(s.around.begin(), s.around.end(), [&](uint8_t c) {
            const testsupport::TRGBA want = PaletteRGBA(*row, c);
            return std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3;
        });
        ++coloured;
        if (!match && ++mismatched <= 10)
            ADD_FAILURE() << "pixel " << s.x << "," << s.y << " (bearing " << s.bearing << ") shows " << got
                          << ", its gate's code " << int(s.code) << " is " << PaletteRGBA(*row, s.code);
    }
    EXPECT_EQ(mismatched, 0);
    return coloured;
}

} // namespace radarframetest
