// Level II products as the map shows and probes them: KCRP's Harvey velocity stored in 1 m/s steps,
// probed gate by gate in knots and range folding; a hail product that cannot be built for want of
// isotherm heights, which leaves the map empty and says why.
#include "radar/nexrad_column_products.h"
#include "radar/nexrad_derived_products.h"
#include "radar/nexrad_storm_motion.h"
#include "radar_display/radar_status_line.h"
#include "radar_frame_env.h"
#include "radar_sweep_scene.h"
#include "render/frame_test_support.h"
#include "render/render_overlay.h"
#include "render/render_probe.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

using namespace frametest;
using namespace radarframetest;

namespace {

// About 1000 km across: the sweep fills the picture (see radar_frame_test.cpp).
constexpr double kZoom = 163.3628 + 0.133;

const std::filesystem::path kHarvey =
    std::filesystem::path(VIZ4_SOURCE_DIR) / "tests/radar/data/KCRP20170826_044114_doppler05.bin";

class Level2ProductFrame : public RadarFrameEnv {
protected:
    void SetUp() override {
        RadarFrameEnv::SetUp();
        nexrad_engine::InstallDerivedProducts();
    }
    void TearDown() override {
        NEXRADLevel2Services().derivedRows = nullptr;
        render::ProbeHooks = render::TProbeHooks{};
        RadarFrameEnv::TearDown();
    }
};

} // namespace

// 0.5 degrees, 04:41 UTC: every gate of a uniform patch probes its own stored value in knots, the
// code's m/s (1 m/s steps: the raw byte less 129) times 1.943844, and a range-folded gate (raw 1)
// probes "RF"; before, the gates read half their speed and range folding read -127.6 kts.
TEST_F(Level2ProductFrame, HarveyVelocityProbesTheStoredKnotsAndRangeFolding) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(radar_scene::LoadSweepScene(kHarvey, Root() / "volumes", "KCRP", 1, 0, scene)) << scene.why;
    // The sweep's rows are the volume's raw bytes in 0.5 m/s codes: 2 x (raw - 129) + 129.
    const TNEXRADLevel2Volume &volume = *scene.factory->InternalVolume;
    const int record = scene.factory->viableProducts.at(0);
    const int first = volume.scannedProducts[size_t(record)].rayRange.X;
    std::vector<uint16_t> raw;
    for (int t = 0; t < 720; t += 37) {
        ASSERT_TRUE(volume.messageGroups[size_t(first + t)].ReadRawCodes(volume.Stream(), 6, raw));
        for (size_t g = 0; g < raw.size(); ++g)
            ASSERT_EQ(scene.data[(size_t(t) + 1) * scene.gates + g], raw[g] < 2 ? raw[g] : 2 * raw[g] - 129)
                << "radial " << t << " gate " << g;
    }

    const TDateTime end = scene.end;
    radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
    radar_scene::ShowSceneLive(scene, 1);
    Configuration.generalRadarVelocityMPHForce = false;
    Configuration.generalRadarVelocityDirectionText = false;
    ASSERT_TRUE(Start());
    DrawProbeEncoding();
    ProbeUnits[3] = "kts";
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DrawTwoFramesAndRead(rgba));

    // A pixel between gates reads one of the codes around it; each probes its own value.
    const auto line = [](uint8_t code) {
        return code == 1 ? std::string(" RF ") : render::FormatFloat("0.0", (code - 129) * 0.5 * 1.943844) + "kts\r\n";
    };
    std::map<uint8_t, int> probed;
    int wrong = 0;
    for (const TSample &s : Samples(scene)) {
        if (std::any_of(s.around.begin(), s.around.end(), [&](uint8_t c) { return c == 0; }))
            continue;
        const size_t i = (size_t(s.y) * kW + s.x) * 4;
        const std::string got = render::ProbeLine(3, uint16_t(rgba[i] | rgba[i + 1] << 8));
        const auto code = std::find_if(s.around.begin(), s.around.end(), [&](uint8_t c) { return line(c) == got; });
        if (code == s.around.end()) {
            if (++wrong <= 10)
                ADD_FAILURE() << "pixel " << s.x << "," << s.y << " code " << int(s.code) << " probes " << got
                              << ", stored " << line(s.code);
            continue;
        }
        ++probed[*code];
    }
    EXPECT_GT(probed[1], 20) << "range-folded gates probed";
    EXPECT_GT(probed[175], 0) << "+23 m/s gates probed"; // 44.7 kts
    EXPECT_GT(probed.size(), 30u);
}

// KDP of KDMX's tornado day (2022-03-05 23:23, lowest tilt): where there is no echo the map shows
// as without radar and the probe reads nothing; inside the echo the sweep is drawn and probed in
// degrees per km. Before, every gate without echo was drawn and probed as 0.0 deg/km (grey).
TEST_F(Level2ProductFrame, KDPDrawsAndProbesNothingWhereThereIsNoEcho) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(
        radar_scene::LoadSweepScene(std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KDMX20220305_232324.bin",
                                    Root() / "volumes", "KDMX", 10, 0, scene))
        << scene.why;
    const TDateTime end = scene.end;
    radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
    radar_scene::ShowSceneLive(scene, 10);
    ASSERT_TRUE(Start());
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
    std::vector<uint8_t> kdp, empty, probe;
    ASSERT_TRUE(DrawTwoFramesAndRead(kdp));
    ProductsStatus.nexradOn = false;
    ASSERT_TRUE(DrawTwoFramesAndRead(empty));
    ProductsStatus.nexradOn = true;
    DrawProbeEncoding();
    ProbeUnits[3] = "\x7F/km";
    ASSERT_TRUE(DrawTwoFramesAndRead(probe));

    int clear = 0, shown = 0, wrong = 0;
    for (const TSample &s : Samples(scene)) {
        const size_t i = (size_t(s.y) * kW + s.x) * 4;
        const uint16_t raw = uint16_t(probe[i] | probe[i + 1] << 8);
        if (std::all_of(s.around.begin(), s.around.end(), [](uint8_t c) { return c == 0; })) {
            ++clear;
            if ((std::memcmp(&kdp[i], &empty[i], 3) != 0 || raw != 0) && ++wrong <= 10)
                ADD_FAILURE() << "pixel " << s.x << "," << s.y
                              << " without echo drawn or probed: " << render::ProbeLine(3, raw);
        } else if (std::none_of(s.around.begin(), s.around.end(), [](uint8_t c) { return c == 0; })) {
            ++shown;
            const std::string line = render::ProbeLine(3, raw);
            if (line.find("\x7F/km") == std::string::npos && ++wrong <= 10)
                ADD_FAILURE() << "pixel " << s.x << "," << s.y << " in echo probes '" << line << "'";
        }
    }
    EXPECT_GT(clear, 1000);
    EXPECT_GT(shown, 50);
    EXPECT_EQ(wrong, 0);
}

// Differential phase of KDMX's tornado day, lowest tilt: a pixel probes the phase the volume holds at
// its gate (or at a gate around it, where the mesh's straight edges put the pixel), (code - offset) /
// scale degrees of the 10-bit code, to a fifth of a degree (the probe's encoding holds 2048 steps).
// The probe read the phase's 16-bit words as if they were 10-bit codes, up to 0.7 degrees low (51.1
// for 51.83).
TEST_F(Level2ProductFrame, PhaseProbesTheVolumesValue) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(
        radar_scene::LoadSweepScene(std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KDMX20220305_232324.bin",
                                    Root() / "volumes", "KDMX", 4, 0, scene))
        << scene.why;
    const TNEXRADLevel2Volume &volume = *scene.factory->InternalVolume;
    const int record = scene.factory->viableProducts.at(0);
    const int first = volume.scannedProducts[size_t(record)].rayRange.X;
    const TDateTime end = scene.end;
    radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
    radar_scene::ShowSceneLive(scene, 4);
    Settings.nexradSmoothing = false;
    ASSERT_TRUE(Start());
    DrawProbeEncoding();
    ProbeUnits[3] = "\x7F";
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DrawTwoFramesAndRead(rgba));

    // The phase of each gate of the sweep's radials from the volume's raw codes; NaN for no data.
    const TNEXRADLevel2DataGroupHeader h = volume.messageGroups[size_t(first)].MomentHeader(NEXRADMomentPHI);
    std::vector<std::vector<double>> phase(size_t(scene.rows));
    for (int row = 1; row + 1 < scene.rows; ++row) {
        std::vector<uint16_t> raw;
        ASSERT_TRUE(volume.messageGroups[size_t(first + row - 1)].ReadRawCodes(volume.Stream(), 9, raw));
        for (uint16_t c : raw)
            phase[size_t(row)].push_back(c < 2 ? NAN : (c - h.addoffset) / h.scale);
        phase[size_t(row)].resize(scene.gates, NAN);
    }
    int compared = 0, wrong = 0;
    ForEachSampledGate(scene, [&](uint32_t x, uint32_t y, int row, int gate, double) {
        if (row < 2 || row + 2 >= scene.rows)
            return;
        std::vector<double> around;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dg = -2; dg <= 2; ++dg)
                around.push_back(phase[size_t(row + dr)][size_t(gate + dg)]);
        if (std::any_of(around.begin(), around.end(), [](double v) { return std::isnan(v); }))
            return;
        const size_t i = (size_t(y) * kW + x) * 4;
        const std::string line = render::ProbeLine(3, uint16_t(rgba[i] | rgba[i + 1] << 8));
        const double probed = std::atof(line.c_str());
        ++compared;
        if (std::none_of(around.begin(), around.end(), [&](double v) { return std::fabs(probed - v) <= 0.2; }) &&
            ++wrong <= 5)
            std::printf("[ phase    ] pixel %u,%u holds %.2f deg, probes %s", x, y, phase[size_t(row)][size_t(gate)],
                        line.c_str());
    });
    std::printf("[ phase    ] %d of %d pixels off their gates' phases\n", wrong, compared);
    EXPECT_GT(compared, 200);
    // A pixel the mesh's straight edges put past the gates around it may read another.
    EXPECT_LE(wrong, compared / 50);
}

// MEHS with "Automatic" isotherm heights and no sounding cannot be built: the map shows nothing for
// it (not the velocity sweep shown before it under the hail palette), the radar frame's status line
// says why and where to enter the heights; with heights entered it is built and uploaded.
TEST_F(Level2ProductFrame, HailWithoutIsothermHeightsLeavesTheMapEmptyAndSaysWhy) {
    radar_scene::TSweepScene scene;
    ASSERT_TRUE(radar_scene::LoadSweepScene(std::filesystem::path(VIZ4_FIXTURES) / "nexrad-l2/KDMX20250101_225441_V06",
                                            Root() / "volumes", "KDMX", 1, 0, scene))
        << scene.why;
    ASSERT_TRUE(scene.factory->volumeFinished);
    const TDateTime end = scene.end;
    radar_display::Hooks.TimelineTime = [end] { return end + 1.0 / 1440; };
    radar_scene::ShowSceneLive(scene, 1);
    ASSERT_TRUE(Start());
    radar_scene::AimCamera(scene.siteLon, scene.siteLat, kZoom);

    std::vector<uint8_t> velocity, empty, hail;
    ASSERT_TRUE(DrawTwoFramesAndRead(velocity));
    ProductsStatus.nexradOn = false;
    ASSERT_TRUE(DrawTwoFramesAndRead(empty));
    ProductsStatus.nexradOn = true;
    ASSERT_NE(velocity, empty);

    Settings.nexradAlgorithmHailIsothermCustom = false;
    NEXRADSoundingStatus = 1; // the sounding failed
    ProductsStatus.nexradL2Product = 11;
    std::vector<float> tilts;
    scene.factory->GetCurrentTilts(tilts);
    bool partial = false, rayfront = false;
    scene.factory->ApplyDataSelectionToSweeps(11, tilts[0], &partial, &rayfront, nullptr);
    ASSERT_TRUE(DrawTwoFramesAndRead(hail));
    ExpectSamePixels(hail, empty);
    const std::string problem = NEXRADLevel2ProductProblem(11);
    EXPECT_NE(problem.find("MEHS"), std::string::npos) << problem;
    EXPECT_NE(problem.find("no sounding"), std::string::npos) << problem;
    EXPECT_NE(problem.find("\"0/ -20\xC2\xB0"
                           "C isotherm hgt.\""),
              std::string::npos)
        << problem;
    radar_display::TRadarStatusInput in = radar_display::GatherRadarStatusInput();
    EXPECT_EQ(in.productProblem, problem);
    in.liveSlotSet = true;
    const radar_display::TRadarStatusLine line = radar_display::BuildRadarStatusLine(in);
    EXPECT_EQ(line.status, problem);
    EXPECT_EQ(line.colour, radar_display::RadarStatusRed);

    // The heights typed in: the next selection builds the grids, the map shows them, the line clears.
    Settings.nexradAlgorithmHailIsothermCustom = true;
    Settings.nexradAlgorithmHailIsotherm0CCustom = 1000;
    Settings.nexradAlgorithmHailIsothermM20CCustom = 3000;
    scene.factory->ApplyDataSelectionToSweeps(11, tilts[0], &partial, &rayfront, nullptr);
    ASSERT_TRUE(DrawTwoFramesAndRead(hail));
    // (a winter volume: no hail, the grids are drawn transparent)
    EXPECT_FALSE(scene.factory->MEHSData.empty());
    EXPECT_EQ(scene.factory->Sweeps[0].textureProduct, 11);
    EXPECT_EQ(NEXRADLevel2ProductProblem(11), "");
    Settings.nexradAlgorithmHailIsothermCustom = false;
    Settings.nexradAlgorithmHailIsotherm0CCustom = 4000;
    Settings.nexradAlgorithmHailIsothermM20CCustom = 6000;
    NEXRADSoundingStatus = 0;
}
