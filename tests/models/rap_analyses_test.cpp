// The RAP analyses: the 16-bit encodings of the severe parameters, mesoanalysis and difference
// fields, and a mesoanalysis pass against a loopback model server (a flat CAPE field on the RAP
// 13 km grid fetched by byte range, decoded and drawn off-screen through the field's palette), with
// its legend and probe range.
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "models/centre_view.h"
#include "models/models_test_support.h"
#include "models/rap_analyses.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"
#include "render/render_timeline.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include <cmath>
#include <set>
#include <sstream>

namespace {

using core::EncodeDateTime;

double Decoded(uint16_t word, double low, double high) {
    return low + word / 65535.0 * (high - low);
}

TEST(RAPAnalysisEncoding, SevereParameters) {
    EXPECT_EQ(EncodeSTP(10), 65534);
    EXPECT_EQ(EncodeSTP(5), 32768); // 32767.5 ties to even
    EXPECT_EQ(EncodeSTP(std::nan("")), 0);
    // A point where any of the fields has no value has neither index: the code of no data.
    for (int missing = 0; missing < 8; ++missing) {
        std::array<double, 8> in{2000, -150, 12, 16, 70, 75, 100000, 200};
        in[size_t(missing)] = missing % 2 ? -9999 : 9999;
        float stp = 0, scp = 0;
        ComputeSevereParameters(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], stp, scp);
        EXPECT_EQ(EncodeSTP(stp), 0) << missing;
        EXPECT_EQ(EncodeSCP(scp), 0) << missing;
    }
    EXPECT_EQ(EncodeSCP(-1), 0);
    EXPECT_EQ(EncodeSCP(50), 65534);
    float stp = 0, scp = 0;
    // 2000 J/kg, 150 m2/s2 below 1 km, 20 m/s of shear, a moist surface at 1000 hPa.
    ComputeSevereParameters(2000, -150, 12, 16, 70, 75, 100000, 200, stp, scp);
    EXPECT_NEAR(scp, 2.0 * 1.0 * 4.0, 1e-4);
    // By hand: TK 297.039, TdK 294.261, LCL temperature 20.437 C, LCL pressure 960.02 hPa, so
    // STP = 1.03998 x 1.33333 x 1 x 1.
    EXPECT_NEAR(stp, 1.38664, 1e-4);
    EXPECT_EQ(SevereParameterCacheFile(true, EncodeDateTime(2024, 5, 1, 14)).substr(DataFolder.size()),
              "Model/STP2024050114");
}

// Every field's cells hold the value in the unit of its palette, legend and probe, from what the
// decoder gives (gusts in knots, temperatures in degrees F, wind components in m/s, vertical velocity
// in Pa/s, vorticity in 1/s, echo tops and heights in metres).
TEST(RAPAnalysisEncoding, CellsHoldTheFieldInItsPalettesUnit) {
    struct Case {
        int product;
        float first, second;
        const char *unit;
        double value;
    };
    const Case cases[] = {
        {0, 34.6f, 0, "kt", 34.6},         // a gust of 17.8 m/s
        {1, 7.5f, 0, "miles", 7.5},        // visibility
        {2, 2500, 0, "J/kg", 2500},        // CAPE
        {6, 320, 0, "m2/s2", 320},         // helicity
        {7, -4, 0, "C", -4},               // lifted index (a difference in K, as in degrees C)
        {8, 12192, 0, "kft", 40},          // echo tops of 12192 m
        {10, 3, 4, "kt", 9.719},           // 850 mb wind of 5 m/s
        {11, 50, 0, "C", 10},              // 850 mb temperature 50 F
        {13, -1.5f, 0, "ubar/s", -15},     // rising air at 850 mb
        {16, 14, 0, "C", -10},             // 700 mb temperature 14 F
        {17, 0.8f, 0, "ubar/s", 8},        // sinking air at 700 mb
        {19, -30, 40, "kt", 97.19},        // 500 mb wind of 50 m/s
        {20, 1.2e-4f, 0, " x10^-5/s", 12}, // 500 mb vorticity
        {21, 2000, 400, "EHI", 5},         // EHI of CAPE 2000 and SRH 400
    };
    for (const Case &c : cases) {
        const TMesoanalysisProduct &q = MesoanalysisProducts[size_t(c.product)];
        EXPECT_STREQ(q.unit, c.unit) << q.caption;
        const double step = (q.high - q.low) / 65535.0;
        EXPECT_NEAR(Decoded(EncodeMesoanalysisCell(c.product, c.first, c.second), q.low, q.high), c.value, step + 1e-3)
            << q.caption;
        std::string unit;
        double low = 0, high = 0;
        ProductsStatus.mesoanalysisProdIdx = c.product;
        ASSERT_TRUE(analysis::AnalysisProbeRange(5, low, high, unit));
        EXPECT_EQ(unit, c.unit) << q.caption << ": the probe's unit";
    }
    ProductsStatus.mesoanalysisProdIdx = 0;
}

// The probe line of the 500 mb vorticity sets its unit apart from the value: 14.5 x 10^-5 per second,
// not "14.51e-5/s".
TEST(RAPAnalysisEncoding, TheVorticityProbeLineSetsItsUnitApart) {
    const auto savedHooks = render::ProbeHooks;
    const std::string savedUnit = ProbeUnits[5], savedFormat = Configuration.generalProbeRoundingFormat;
    Configuration.generalProbeRoundingFormat = "0.0";
    ProductsStatus.mesoanalysisProdIdx = 20;
    render::ProbeHooks.ValueRange = [](int32_t target, double &low, double &high) {
        std::string unit;
        return analysis::AnalysisProbeRange(target, low, high, unit);
    };
    double low = 0, high = 0;
    ASSERT_TRUE(analysis::AnalysisProbeRange(5, low, high, ProbeUnits[5]));
    EXPECT_EQ(render::ProbeLine(5, EncodeMesoanalysisCell(20, 1.45e-4f, 0)), "14.5 x10^-5/s\r\n");
    render::ProbeHooks = savedHooks;
    ProbeUnits[5] = savedUnit;
    Configuration.generalProbeRoundingFormat = savedFormat;
    ProductsStatus.mesoanalysisProdIdx = 0;
}

TEST(RAPAnalysisEncoding, MesoanalysisAndDifferenceCells) {
    EXPECT_EQ(EncodeMesoanalysisCell(2, 6000, 0), 65534);                       // CAPE at the top of its range
    EXPECT_EQ(EncodeMesoanalysisCell(3, -2600, 0), 0);                          // CIN below its range
    EXPECT_NEAR(Decoded(EncodeMesoanalysisCell(10, 3, 4), 0, 200), 9.72, 0.01); // 5 m/s in knots
    EXPECT_NEAR(Decoded(EncodeMesoanalysisCell(21, 2000, 400), -10, 10), 5, 0.001);
    // A point without a value (the decoder's 9999 or -9999 in a plane the product uses) is the code of no
    // data, 0: not a temperature of 0 C, nor a wind of one component alone, nor an EHI of one factor.
    struct Missing {
        int product;
        float first, second;
    };
    for (const Missing m : {Missing{2, 9999, 0}, Missing{11, 9999, 0}, Missing{16, -9999, 0}, Missing{10, 3, 9999},
                            Missing{19, 9999, 4}, Missing{21, 2000, 9999}, Missing{21, 9999, 400}})
        EXPECT_EQ(EncodeMesoanalysisCell(m.product, m.first, m.second), 0)
            << m.product << " " << m.first << " " << m.second;
    EXPECT_EQ(EncodeDifferenceCell(0, 9999, 50), 0);
    EXPECT_EQ(EncodeDifferenceCell(2, 100000, 9999), 0);
    struct Case {
        int quantity;
        float current, earlier;
        uint16_t word;
    };
    for (const Case &c : {Case{0, 50, 50, 32768}, Case{0, 0, 100, 1}, Case{0, 100, 0, 65534}, Case{1, -150, 0, 1},
                          Case{1, 150, 0, 65534}, Case{2, 100000, 100000, 32768}, Case{2, 101000, 100000, 36044}})
        EXPECT_EQ(EncodeDifferenceCell(c.quantity, c.current, c.earlier), c.word) << c.current << " " << c.earlier;
}

// A flat field on the RAP 13 km grid made from ecCodes' GRIB2 sample (parameter category and number
// of discipline 0).
std::string MakeRAPField(const std::string &folder, int category, int number, double value) {
    std::string sample, output;
    RunProcessCaptureOutput({"/usr/bin/codes_info", "-s"}, "", sample);
    sample.erase(sample.find_last_not_of(" \r\n") + 1);
    const std::string rules = folder + "rap.rules", plain = folder + "rap-plain.grib2", grib = folder + "rap.grib2";
    modelstest::WriteBytes(rules, "set gridDefinitionTemplateNumber = 30;\nset shapeOfTheEarth = 6;\n"
                                  "set Nx = 451;\nset Ny = 337;\nset latitudeOfFirstGridPointInDegrees = 16.281;\n"
                                  "set longitudeOfFirstGridPointInDegrees = 233.862;\nset LaDInDegrees = 25;\n"
                                  "set LoVInDegrees = 265;\nset DxInMetres = 13545.087;\nset DyInMetres = 13545.087;\n"
                                  "set Latin1InDegrees = 25;\nset Latin2InDegrees = 25;\nset scanningMode = 64;\n"
                                  "set numberOfValues = 151987;\nset numberOfDataPoints = 151987;\n"
                                  "set parameterCategory = " +
                                      std::to_string(category) + ";\nset parameterNumber = " + std::to_string(number) +
                                      ";\nset dataDate = 20240501;\nset dataTime = 1300;\nwrite;\n");
    RunProcessCaptureOutput({"/usr/bin/grib_filter", "-o", plain, rules, sample + "/GRIB2.tmpl"}, "", output);
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    RunProcessCaptureOutput({"/usr/bin/grib_set", "-d", text, plain, grib}, "", output);
    return modelstest::ReadBytes(grib);
}

// Surface CAPE.
std::string MakeRAPCAPE(const std::string &folder, double value) {
    return MakeRAPField(folder, 7, 6, value);
}

// The renderer off-screen with the raster shaders, a red ramp palette "Ramp" over 0..6000, the RAP
// mesh laid over a 40 degree patch at the view's centre, a fake clock at 15:01 UTC (newest hour
// 14:00 from the 13Z run) and a loopback model server.
class MesoanalysisPass : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        render::InstallRendererHooks();
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        ASSERT_TRUE(Init());
        ASSERT_TRUE(RasterStaticShader.PS) << StartupErrorLog;
        dx11test::WriteFile(Root() / "palettes" / "ramp.zrpal", "Ramp\n0,0,0|0\n255,0,0|6000\n");
        core::PaletteFolder = (Root() / "palettes").string();
        LoadColorPalettes();
        std::filesystem::create_directories(DataFolder + "Model");
        DegribPath = modelstest::DegribProgram();
        core::ProductHooks.CreateFrameTexture = [] { return new TDirect3DManagedTexture; };
        core::ProductHooks.FreeFrameTexture = [](TDirect3DManagedTexture *t) { t->Free(); };
        core::ProductHooks.DestroyFrameTexture = [](TDirect3DManagedTexture *t) { delete t; };
        clock_.Install();
        // The loopback server answers each request at once, unless a busy machine leaves its thread
        // waiting: a request must not end in a timeout (and the status line name that instead of the
        // server's answer) because the machine is slow.
        net::SetDefaultTimeouts({std::chrono::seconds(60), std::chrono::seconds(60)});
        Configuration.serviceHosts.NOMADS = server_.URL("");
        ProductsStatus.mesoanalysisOn = true;
        ProductsStatus.mesoanalysisProdIdx = 2;
        Settings.mesoanalysisPalettes[2] = std::string("Ramp");
        Settings.mesoanalysisFillAlpha = 255;
        Settings.mesoanalysisFillLegend = true;
        TimelineLiveMode = true;
        TModelProjectionTable patch{};
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                patch[r][c] = {-20.0f + 40.0f * c / 63, -20.0f + 40.0f * r / 63};
        CreateProjectionVertexBuffer(RAPMesh, {1.0f, 1.0f}, "", &patch);
        RAPMeshCreated = true;
        analysis::InstallRAPAnalysisHooks();
        server_.ServeFile(kPath + ".idx",
                          {.Body = "1:0:d=2024050113:CAPE:surface:1 hour fcst:\n"
                                   "2:" +
                                   std::to_string(kGribSize) + ":d=2024050113:CIN:surface:1 hour fcst:\n"});
    }
    void TearDown() override {
        analysis::FreeRAPAnalyses();
        RAPMesh.Uninitialize();
        RAPMeshCreated = false;
        ProductsStatus.mesoanalysisOn = false;
        ReleaseRasterShaders();
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        core::ProductHooks = {};
        net::SetDefaultTimeouts(savedTimeouts_);
        DX11Env::TearDown();
    }

    // The centre pixel's red with the mesoanalysis drawn at the map time.
    int RedAt(TDateTime mapTime, int32_t layer = 41) {
        MapTime = mapTime;
        modelstest::BeginCentreView();
        render::LayerRoutines.Draw[size_t(layer)](-1);
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> pixels = ReadBackBuffer(width, height);
        return pixels.empty() ? -1 : Pixel(pixels, width, width / 2, height / 2).r;
    }

    void ServeGrib(double value) {
        std::string grib = MakeRAPCAPE(DataFolder, value);
        ASSERT_FALSE(grib.empty());
        grib.resize(std::max<size_t>(grib.size(), kGribSize), '\0');
        server_.ServeFile(kPath, {.Body = grib});
    }

    static constexpr size_t kGribSize = 4096;
    const std::string kPath = "/pub/data/nccf/com/rap/prod/rap.20240501/rap.t13z.awp130pgrbf01.grib2";
    const TDateTime hour_ = EncodeDateTime(2024, 5, 1, 14);
    testsupport::TFakeClock clock_{EncodeDateTime(2024, 5, 1, 15, 1)};
    const net::TTimeouts savedTimeouts_ = net::DefaultTimeouts();
    testsupport::TLoopbackServer server_;
};

TEST_F(MesoanalysisPass, FetchesByRangeDecodesAndDrawsTheNewestHour) {
    // The field is missing at first: the frame waits for the next pass.
    analysis::RunMesoanalysisPass();
    ASSERT_FALSE(MesoanalysisFrames.empty());
    EXPECT_DOUBLE_EQ(MesoanalysisFrames.back().Timestamp, hour_);
    EXPECT_FALSE(MesoanalysisFrames.back().Loaded);

    ServeGrib(3000);
    analysis::RunMesoanalysisPass();
    ASSERT_EQ(MesoanalysisFrames.size(), size_t(analysis::InitialFrameCount));
    ASSERT_TRUE(MesoanalysisFrames.back().Loaded);
    EXPECT_EQ(MesoanalysisFrames.back().ProductIdx, 2);
    const auto requests = server_.RequestsTo(kPath);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("Range").rfind("bytes=0-", 0), 0u);
    // The decoded files are gone; the GRIB file stays.
    EXPECT_TRUE(std::filesystem::exists(DataFolder + "Model/RAP_20240501_1400_2.grib2"));
    EXPECT_FALSE(std::filesystem::exists(DataFolder + "Model/RAP_20240501_1400_2.dat"));

    // 3000 of 0..6000 through the red ramp: half red.
    EXPECT_NEAR(RedAt(hour_), 128, 3);
    // Before the only filled frame (the timeline is live: nothing older is loaded) that frame shows.
    EXPECT_NEAR(RedAt(hour_ - 0.5 / 24), 128, 3);
    ProductsStatus.mesoanalysisOn = false;
    EXPECT_EQ(RedAt(hour_), 0);
    ProductsStatus.mesoanalysisOn = true;

    std::vector<render::TLegendRequest> legend;
    ASSERT_TRUE(render::LegendSources[render::lrMesoanalysis](legend));
    EXPECT_EQ(legend.at(0).palette, "Ramp");
    EXPECT_EQ(legend.at(0).unit, "J/kg");
    EXPECT_EQ(legend.at(0).max, 6000);
    double low = 0, high = 0;
    std::string unit;
    ASSERT_TRUE(analysis::AnalysisProbeRange(5, low, high, unit));
    EXPECT_EQ(high, 6000);
    ProductsStatus.misc2mtDifferenceIdx = 0;
    ASSERT_TRUE(analysis::AnalysisProbeRange(7, low, high, unit));
    EXPECT_EQ(unit, "\177F"); // the map fonts' degree sign, then F
}

TEST_F(MesoanalysisPass, SevereParametersFromTheCachesAndAChangeToSCP) {
    dx11test::WriteFile(Root() / "palettes" / "ten.zrpal", "Ten\n0,0,0|0\n255,0,0|10\n");
    dx11test::WriteFile(Root() / "palettes" / "fifty.zrpal", "Fifty\n0,0,0|0\n255,0,0|50\n");
    LoadColorPalettes();
    Settings.stpPalette = std::string("Ten");
    Settings.scpPalette = std::string("Fifty");
    // Cached grids of the hour 14:00 (minute 51 on: the current hour): STP 5 and SCP 25.
    clock_.SetUTC(EncodeDateTime(2024, 5, 1, 14, 51));
    std::vector<float> stp(RAP13GridPoints, 5.0f), scp(RAP13GridPoints, 25.0f);
    modelstest::WriteBytes(SevereParameterCacheFile(true, hour_),
                           std::string(reinterpret_cast<const char *>(stp.data()), RAP13GridBytes));
    modelstest::WriteBytes(SevereParameterCacheFile(false, hour_),
                           std::string(reinterpret_cast<const char *>(scp.data()), RAP13GridBytes));
    int probeRefreshes = 0;
    core::ProductHooks.ScheduleProbeRelease = [&probeRefreshes] { ++probeRefreshes; };
    ProductsStatus.SevereParameterOn = 1;
    analysis::RunSeverePass(true);
    ASSERT_EQ(SevereParameterFrames.size(), size_t(analysis::InitialFrameCount));
    TSevereParameterFrame &f = *SevereParameterFrames.back();
    ASSERT_TRUE(f.Loaded);
    EXPECT_TRUE(f.STPLoaded);
    ASSERT_TRUE(f.Texture.Ready());
    EXPECT_GE(probeRefreshes, 1) << "the probe reads the new frame";
    SevereParameterPaletteRebuild = true;
    EXPECT_NEAR(RedAt(hour_, 40), 128, 3); // STP 5 of 0..10 through the red ramp: half red
    // Its legend: the STP palette over 0..10.
    std::vector<render::TLegendRequest> legend;
    ASSERT_TRUE(render::LegendSources[render::lrSevereParameters](legend));
    ASSERT_GE(legend.size(), 1u);
    EXPECT_EQ(legend.front().palette, "Ten");
    EXPECT_EQ(legend.front().unit, "STP");
    EXPECT_EQ(legend.front().max, 10);

    // SCP chosen: the STP textures go at once; the next pass builds SCP ones from the cache.
    ProductsStatus.SevereParameterOn = 2;
    RequestSevereParameterUpdate();
    for (const auto &frame : SevereParameterFrames)
        EXPECT_FALSE(frame->STPLoaded);
    analysis::JoinRAPAnalysisManagers();
    ASSERT_TRUE(f.Texture.Ready());
    EXPECT_FALSE(f.STPLoaded);
    SevereParameterPaletteRebuild = true;
    EXPECT_NEAR(RedAt(hour_, 40), 128, 3); // SCP 25 of 0..50 through its own ramp
    legend.clear();
    ASSERT_TRUE(render::LegendSources[render::lrSevereParameters](legend));
    EXPECT_EQ(legend.front().palette, "Fifty");
    EXPECT_EQ(legend.front().unit, "SCP");
    EXPECT_EQ(legend.front().max, 50);
    ProductsStatus.SevereParameterOn = 0;
}

TEST_F(MesoanalysisPass, DifferenceOverADayTakesThePreviousDaysRun) {
    ProductsStatus.misc2mtDifferenceOn = true;
    ProductsStatus.misc2mtDifferenceHours = 24;
    ProductsStatus.misc2mtDifferenceIdx = 0;
    clock_.SetUTC(EncodeDateTime(2024, 5, 1, 13, 5)); // newest hour 12:00
    analysis::RunDifferencePass();
    EXPECT_FALSE(DifferenceFrames.back().Loaded);
    EXPECT_FALSE(
        server_.RequestsTo("/pub/data/nccf/com/rap/prod/rap.20240501/rap.t11z.awp130pgrbf01.grib2.idx").empty());
    EXPECT_FALSE(
        server_.RequestsTo("/pub/data/nccf/com/rap/prod/rap.20240430/rap.t11z.awp130pgrbf01.grib2.idx").empty());
    ProductsStatus.misc2mtDifferenceOn = false;
}

// A day the server has nothing of: each missing inventory is asked for once a pass, and the map's
// status line names the host and what is missing, for the severe parameters and the mesoanalysis.
TEST_F(MesoanalysisPass, MissingHoursAreAskedForOncePerPassAndNamedOnTheStatusLine) {
    net::ResetLoaderStatus();
    TimelineLiveMode = false;
    const float loop = ProductsStatus.loopLength;
    ProductsStatus.loopLength = 3;
    clock_.SetUTC(EncodeDateTime(2024, 5, 2, 14, 51)); // STP newest 14:00, runs 13Z, 12Z and 11Z
    ProductsStatus.SevereParameterOn = 1;
    analysis::RunSeverePass(true);
    const std::string base = "/pub/data/nccf/com/rap/prod/rap.20240502/rap.t";
    std::set<std::string> asked;
    for (const auto &r : server_.Requests()) {
        EXPECT_TRUE(asked.insert(r.Path).second) << r.Path << " asked again";
        EXPECT_EQ(r.Path.rfind(base, 0), 0u) << r.Path;
    }
    EXPECT_TRUE(asked.count(base + "13z.awp130pgrbf01.grib2.idx"));
    EXPECT_TRUE(asked.count(base + "11z.awp130pgrbf01.grib2.idx"));
    // The line of every loader: what is missing, host key and address, since when, the last error.
    const std::string line = net::LoaderStatusLine("STP/SCP");
    EXPECT_EQ(line.rfind("STP/SCP: missing rap.t", 0), 0u) << line;
    EXPECT_NE(line.find("rap.t13z.awp130pgrbf01.grib2.idx (HTTP 404"), std::string::npos) << line;
    EXPECT_NE(
        line.find(" from [ServiceHosts] NOMADS (" + server_.URL("") + ") since 14:51:00 UTC; last error: HTTP 404"),
        std::string::npos)
        << line;

    // The mesoanalysis adds its own line; switched off, the severe parameters take theirs away.
    analysis::RunMesoanalysisPass();
    EXPECT_EQ(net::LoaderStatusLine("Mesoanalysis").rfind("Mesoanalysis: missing rap.t", 0), 0u);
    ProductsStatus.SevereParameterOn = 0;
    RequestSevereParameterUpdate();
    EXPECT_EQ(net::LoaderStatusLine("STP/SCP"), "");
    // Once the newest hour (13:00, run 12Z) arrives the line goes.
    TimelineLiveMode = true;
    const std::string run = base + "12z.awp130pgrbf01.grib2";
    const std::string inventory = "1:0:d=2024050212:CAPE:surface:1 hour fcst:\n2:" + std::to_string(kGribSize) +
                                  ":d=2024050212:CIN:surface:1 hour fcst:\n";
    server_.ServeFile(run + ".idx", {.Body = inventory});
    std::string grib = MakeRAPCAPE(DataFolder, 3000);
    grib.resize(std::max<size_t>(grib.size(), kGribSize), '\0');
    server_.ServeFile(run, {.Body = grib});
    analysis::RunMesoanalysisPass();
    EXPECT_TRUE(MesoanalysisFrames.back().Loaded);
    EXPECT_EQ(net::LoaderStatusLine("Mesoanalysis"), "");
    ProductsStatus.loopLength = loop;
}

// A pass under way when the user switches the layer off (the switch, Ctrl+D) ends after it: what it
// missed is no longer of interest and the map shows no line for a layer that is off.
TEST_F(MesoanalysisPass, APassEndingAfterItsLayerWentOffLeavesNoLine) {
    net::ResetLoaderStatus();
    clock_.SetUTC(EncodeDateTime(2024, 5, 2, 14, 51)); // a day the server has nothing of
    analysis::RunMesoanalysisPass();
    ASSERT_EQ(net::LoaderStatusLine("Mesoanalysis").rfind("Mesoanalysis: missing rap.t", 0), 0u);
    // The layer goes off while the next pass waits for the server's answer.
    for (const char *run : {"11", "12", "13"})
        server_.Handle("/pub/data/nccf/com/rap/prod/rap.20240502/rap.t" + std::string(run) +
                           "z.awp130pgrbf01.grib2.idx",
                       [](const auto &, auto &out) {
                           ProductsStatus.mesoanalysisOn = false;
                           ProductsStatus.SevereParameterOn = 0;
                           out.Send(404, "");
                       });
    analysis::RunMesoanalysisPass();
    EXPECT_EQ(net::LoaderStatusLine("Mesoanalysis"), "");
    ProductsStatus.SevereParameterOn = 1;
    analysis::RunSeverePass(true);
    EXPECT_EQ(net::LoaderStatusLine("STP/SCP"), "");
    ProductsStatus.SevereParameterOn = 0;
}

TEST_F(MesoanalysisPass, OverADayTheListStaysBoundedAndNeverMoves) {
    analysis::RunMesoanalysisPass();
    const TRasterProductFrame *storage = MesoanalysisFrames.data();
    for (int h = 1; h <= 30; ++h) {
        clock_.SetUTC(EncodeDateTime(2024, 5, 1, 15, 1) + h / 24.0);
        analysis::RunMesoanalysisPass();
        EXPECT_LE(MesoanalysisFrames.size(), size_t(analysis::FrameBound()));
        EXPECT_NEAR(MesoanalysisFrames.back().Timestamp, analysis::NewestRAPAnalysisTime(clock_.UTC()), 1e-9);
        EXPECT_EQ(MesoanalysisFrames.data(), storage);
    }
}

// 850 mb heights: no fill in the layer pass; the contour pre-pass draws the banded field, one band
// per contour interval from 300 m (390 m with an 80 m interval lies in the second band, which a
// start at 0 m would put in the fifth).
TEST_F(MesoanalysisPass, HeightsDrawContourBandsFrom300Metres) {
    ProductsStatus.mesoanalysisProdIdx = 9;
    Settings.generalHeightContourInterval = 80;
    server_.ServeFile(kPath + ".idx", {.Body = "1:0:d=2024050113:HGT:850 mb:1 hour fcst:\n"
                                               "2:" +
                                               std::to_string(kGribSize) + ":d=2024050113:TMP:850 mb:1 hour fcst:\n"});
    ServeGrib(390);
    analysis::RunMesoanalysisPass();
    ASSERT_TRUE(MesoanalysisFrames.back().Loaded);
    EXPECT_EQ(RedAt(hour_), 0); // the layer pass draws lines only, from the contour source
    MapTime = hour_;
    modelstest::BeginCentreView();
    render::ContourSourceHooks.RenderMesoanalysis(true);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> px = ReadBackBuffer(w, h);
    const testsupport::TRGBA green = Pixel(px, w, w / 2, h / 2);
    EXPECT_GT(green.g, 200);
    EXPECT_LT(green.r, 100);
    Settings.generalHeightContourInterval = 30;
}

// NCEP's post-processor writes a wind's U and V, and the 0-6 km shear's VUCSH and VVCSH, as messages
// of their own. The inventory served is the real HRRR wrfsfcf05 inventory of 2023-11-04 01Z (the
// same post-processor's layout as the RAP files: UGRD/VGRD 850 mb as messages 28 and 29, VUCSH/VVCSH
// 0-6000 m as 140 and 141), line for line, with each line's byte offset moved to a flat message of its
// field in the file served beside it.
class SeparateComponents : public MesoanalysisPass {
protected:
    void SetUp() override {
        MesoanalysisPass::SetUp();
        struct Field {
            const char *match;
            int category, number;
            double value;
        };
        const Field fields[] = {{":UGRD:850 mb:", 2, 2, 3},     {":VGRD:850 mb:", 2, 3, 4},
                                {":VUCSH:0-6000 m", 2, 15, 12}, {":VVCSH:0-6000 m", 2, 16, 16},
                                {":CAPE:surface:", 7, 6, 1500}, {":HLCY:1000-0 m", 7, 8, 150},
                                {":HLCY:3000-0 m", 7, 8, 300},  {":DPT:2 m", 0, 6, 293.15},
                                {":TMP:2 m", 0, 0, 298.15},     {":PRES:surface:", 3, 0, 100000}};
        const std::string filler = MakeRAPField(DataFolder, 0, 0, 250);
        std::istringstream lines(
            modelstest::ReadBytes(modelstest::IdxFixture("20231104_hrrr.t01z.wrfsfcf05.grib2.idx")));
        std::string line, grib;
        while (std::getline(lines, line)) {
            const TExplodeArray items = Explode(":", line);
            if (items.size() < 3)
                continue;
            std::string message = filler;
            for (const Field &f : fields)
                if (line.find(f.match) != std::string::npos)
                    message = MakeRAPField(DataFolder, f.category, f.number, f.value);
            inventory_ += items[0] + ":" + std::to_string(grib.size()) +
                          line.substr(items[0].size() + items[1].size() + 1) + "\n";
            grib += message;
        }
        server_.ServeFile(kPath + ".idx", {.Body = inventory_});
        server_.ServeFile(kPath, {.Body = grib});
    }
    std::string inventory_;
};

TEST_F(SeparateComponents, WindsAndShearOfTwoMessagesAreBuilt) {
    ASSERT_NE(inventory_.find(":UGRD:850 mb:5 hour fcst:\n29:"), std::string::npos) << inventory_;
    // 850 mb wind: U 3 and V 4 m/s make 5 m/s, drawn through a ramp over the product's range.
    ProductsStatus.mesoanalysisProdIdx = 10;
    Settings.mesoanalysisPalettes[10] = std::string("Ramp");
    const TMesoanalysisProduct &wind = MesoanalysisProducts[10];
    const double speed = std::string(wind.unit) == "kt" ? 5 * 1.943844 : 5 * 2.236936;
    dx11test::WriteFile(Root() / "palettes" / "ramp.zrpal", "Ramp\n0,0,0|0\n255,0,0|20\n");
    LoadColorPalettes();
    analysis::RunMesoanalysisPass();
    ASSERT_TRUE(MesoanalysisFrames.back().Loaded) << net::LoaderStatusLine("Mesoanalysis");
    EXPECT_NEAR(RedAt(hour_), 255 * speed / 20, 3) << wind.unit;

    // STP and SCP from the two shear messages: |shear| 20 m/s.
    clock_.SetUTC(EncodeDateTime(2024, 5, 1, 14, 51));
    ProductsStatus.SevereParameterOn = 1;
    analysis::RunSeverePass(true);
    TSevereParameterFrame &f = *SevereParameterFrames.back();
    ASSERT_TRUE(f.Loaded) << net::LoaderStatusLine("STP/SCP");
    float stp = 0, scp = 0;
    ComputeSevereParameters(1500, 150, 12, 16, 68, 77, 100000, 300, stp, scp);
    EXPECT_NEAR(f.STP.at(1000), stp, 1e-3);
    EXPECT_NEAR(f.SCP.at(1000), scp, 1e-3);
    EXPECT_NEAR(scp, 1.5 * 1 * 6, 1e-3); // CAPE 1500/1000, shear 20/20, SRH 300/50
    ProductsStatus.SevereParameterOn = 0;
}

TEST_F(SeparateComponents, AWindWithoutItsVComponentSaysSoOnTheMap) {
    std::string inventory;
    std::istringstream lines(inventory_);
    for (std::string line; std::getline(lines, line);)
        if (line.find(":VGRD:700 mb:") == std::string::npos)
            inventory += line + "\n";
    server_.ServeFile(kPath + ".idx", {.Body = inventory});
    net::ResetLoaderStatus();
    ProductsStatus.mesoanalysisProdIdx = 15; // 700 mb wind
    analysis::RunMesoanalysisPass();
    EXPECT_FALSE(MesoanalysisFrames.back().Loaded);
    const std::string line = net::LoaderStatusLine("Mesoanalysis");
    EXPECT_NE(line.find("VGRD:700 mb"), std::string::npos) << line;
}

} // namespace
