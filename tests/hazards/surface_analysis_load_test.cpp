// The surface-analysis, 10 m wind and MSLP loaders: analysis and model-cycle times, frame counts,
// the encodings of wind and pressure, and whole passes against a loopback server with a stand-in
// decoder that writes known grids (and the real decoder on a GRIB file of another grid).
#include "hazards/surface_analysis_load.h"

#include "core/globals_files.h"
#include "core/globals_test_support.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "hazards/vector_display.h"
#include "render/render.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using core::EncodeDateTime;

namespace {

std::atomic<bool> liveMode{true};
bool LiveMode() {
    return liveMode.load();
}

std::string Hour(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t + 1.0 / 86400000.0);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute);
    return text;
}

} // namespace

TEST(SurfaceAnalysisTimes, NewestAnalysesAndTheirNames) {
    struct Case {
        TDateTime now;
        std::string newest;
    };
    const Case cases[] = {
        {EncodeDateTime(2024, 5, 1, 22, 40), "2024-05-01 21:00"},
        {EncodeDateTime(2024, 5, 1, 22, 30), "2024-05-01 18:00"},
        {EncodeDateTime(2024, 5, 1, 22, 35), "2024-05-01 21:00"},
        {EncodeDateTime(2024, 5, 2, 1, 0), "2024-05-01 21:00"},
        {EncodeDateTime(2024, 5, 2, 23, 59), "2024-05-02 21:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Hour(hazards::NewestSurfaceAnalysisTime(c.now)), c.newest) << Hour(c.now);
    EXPECT_EQ(hazards::SurfaceAnalysisRemoteName(EncodeDateTime(2024, 5, 1, 9)), "codsus09_hr");
    EXPECT_EQ(hazards::SurfaceAnalysisLocalName(EncodeDateTime(2024, 5, 1, 9)), "codsus19_hr");
    EXPECT_EQ(hazards::SurfaceAnalysisLocalName(EncodeDateTime(2024, 5, 21, 0)), "codsus210_hr");
}

TEST(SurfaceAnalysisTimes, RAPCyclesFramesAndTheirAddresses) {
    Configuration.serviceHosts.NOMADS = "https://nomads.example/";
    struct Case {
        TDateTime now;
        std::string url, file, valid;
    };
    const Case cases[] = {
        {EncodeDateTime(2024, 5, 1, 10, 0, 30), "rap.20240501/rap.t08z.awip32f01.grib2.idx",
         "SA_WIND_20240501_0900.grib2", "2024-05-01 09:00"},
        {EncodeDateTime(2024, 5, 1, 10, 5), "rap.20240501/rap.t09z.awip32f01.grib2.idx", "SA_WIND_20240501_1000.grib2",
         "2024-05-01 10:00"},
        {EncodeDateTime(2024, 5, 1, 1, 10), "rap.20240430/rap.t23z.awip32f01.grib2.idx", "SA_WIND_20240501_0000.grib2",
         "2024-05-01 00:00"},
        {EncodeDateTime(2024, 5, 1, 1, 30), "rap.20240501/rap.t00z.awip32f01.grib2.idx", "SA_WIND_20240501_0100.grib2",
         "2024-05-01 01:00"},
    };
    for (const Case &c : cases) {
        const auto frames = hazards::SurfaceGridFrameList(c.now, 3, "SA_WIND_");
        ASSERT_EQ(frames.FileNames.size(), 3u);
        EXPECT_EQ(frames.InventoryURLs[0], "https://nomads.example/pub/data/nccf/com/rap/prod/" + c.url);
        EXPECT_EQ(frames.FileNames[0], c.file);
        EXPECT_EQ(Hour(frames.ValidTimes[0]), c.valid);
        EXPECT_NEAR(frames.ValidTimes[0] - frames.ValidTimes[2], 2.0 / 24, 1e-9);
    }
}

TEST(SurfaceAnalysisTimes, FrameCountsFollowTheLoop) {
    render::Hooks.TimelineLiveMode = LiveMode;
    struct Case {
        bool on, live;
        float loop;
        int frames;
        float loopAfter;
    };
    const Case cases[] = {{false, false, 2, 0, 2}, {true, true, 5, 1, 5},  {true, false, 2, 4, 2},
                          {true, false, 5, 6, 5},  {true, false, 3, 4, 3}, {true, false, 9, 7, 6}};
    for (const Case &c : cases) {
        liveMode = c.live;
        ProductsStatus.loopLength = c.loop;
        EXPECT_EQ(hazards::SurfaceGridFrameCount(c.on), c.frames) << c.loop;
        EXPECT_EQ(ProductsStatus.loopLength.load(), c.loopAfter);
    }
    render::Hooks.TimelineLiveMode = nullptr;
}

TEST(SurfaceAnalysisEncoding, WindAndPressureValues) {
    struct Wind {
        float u, v;
        uint16_t value;
    };
    const Wind winds[] = {
        {0, -5, 3960},                                    // north wind: 0 degrees, 11 mph
        {-5, 0, 4050},                                    // east wind: 90 degrees
        {0, 5, 4140},                                     // south wind: 180 degrees
        {5, 0, 4230},                                     // west wind: 270 degrees (not -90)
        {0.0698f, -10, 7920},                             // 359.6 degrees rounds to 0, not 360
        {9999, 1, 0},         {1, -9999, 0}, {100, 0, 0}, // above 180 mph
        {0, 0, 90},                                       // calm: speed 0 with the formula's 90 degrees
    };
    for (const Wind &w : winds)
        EXPECT_EQ(hazards::EncodeSurfaceWind(w.u, w.v), w.value) << w.u << " " << w.v;
    struct Pressure {
        float pa;
        uint16_t value;
    };
    const Pressure pressures[] = {{100000, 40959}, {90000, 1}, {88000, 1}, {110000, 65535},
                                  {106000, 65535}, {9999, 0},  {-9999, 0}, {101325, 46386}};
    for (const Pressure &p : pressures)
        EXPECT_EQ(hazards::EncodeSurfacePressure(p.pa), p.value) << p.pa;
}

namespace {

class SurfaceLoaders : public ::testing::Test {
protected:
    void SetUp() override {
        clock.Install();
        core::SetDataFolderPaths(root.path());
        fs::create_directories(DataFolder + "Model");
        Configuration.serviceHosts.NOMADS = server.URL("");
        Configuration.serviceHosts.WPC = server.URL("");
        render::Hooks.TimelineLiveMode = LiveMode;
        liveMode = true;
        hazards::SurfaceAnalysisHooks() = {};
        hazards::FrontObjectPair.Reset();
        SurfaceAnalysis10mWindFramesWork.clear();
        SurfaceAnalysisMSLPFramesWork.clear();
        ProductsStatus.saWindVectorsOn = ProductsStatus.saMSLPOn = false;
        ProductsStatus.saFrontsOn = ProductsStatus.saCentersOn = false;
        savedDegrib = DegribPath;
        // A stand-in decoder: copies "<grib>.grid" to the output file and counts its runs.
        stub = root / "stub-degrib";
        std::ofstream(stub) << "#!/bin/sh\necho run >> \"" << root / "runs"
                            << "\"\ncp \"$1.grid\" \"$4\"\n";
        chmod(stub.c_str(), 0755);
        DegribPath = stub;
    }
    void TearDown() override {
        DegribPath = savedDegrib;
        render::Hooks.TimelineLiveMode = nullptr;
        hazards::SurfaceAnalysisHooks() = {};
        hazards::FrontObjectPair.Reset();
        core::SetDataFolderPaths("");
    }

    // Serves the 10:00 frame's inventory (cycle 09) and GRIB bytes, and the grid the stand-in writes.
    void ServeField(const std::string &prefix, const std::string &grid) {
        const std::string base = "/pub/data/nccf/com/rap/prod/rap.20240501/rap.t09z.awip32f01.grib2";
        server.ServeFile(base + ".idx", {.Body = "1.1:0:d=2024050109:UGRD:10 m above ground:1 hour fcst:\n"
                                                 "1.2:0:d=2024050109:VGRD:10 m above ground:1 hour fcst:\n"
                                                 "2:100:d=2024050109:MSLMA:mean sea level:1 hour fcst:\n"
                                                 "3:200:d=2024050109:TMP:2 m above ground:1 hour fcst:\n"});
        server.ServeFile(base, {.Body = std::string(100, 'W') + std::string(100, 'P') + std::string(50, 'T')});
        globalstest::WriteTestFile(Grib(prefix) + ".grid", grid);
    }
    std::string Grib(const std::string &prefix) const { return DataFolder + "Model/" + prefix + "20240501_1000.grib2"; }
    int Runs() const {
        std::ifstream in(root / "runs");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
    static std::string Grids(std::initializer_list<float> values) {
        std::string bytes;
        for (float value : values) {
            const std::vector<float> grid(RAPGridPoints, value);
            bytes.append(reinterpret_cast<const char *>(grid.data()), RAPGridFloatBytes);
        }
        return bytes;
    }

    testsupport::TFakeClock clock{EncodeDateTime(2024, 5, 1, 10, 5)};
    globalstest::TempFolder root;
    testsupport::TLoopbackServer server;
    std::string savedDegrib, stub;
};

} // namespace

TEST_F(SurfaceLoaders, WindFrameIsFetchedDecodedPackedAndThenTakenFromItsProcessedFile) {
    ProductsStatus.saWindVectorsOn = true;
    ServeField("SA_WIND_", Grids({5, 0}));
    VectorFieldRebuildRequested = SurfaceAnalysis10mWindFramesNew = false;
    TSurfaceWindVectorLoaderThread loader;
    loader.Pass();
    ASSERT_EQ(SurfaceAnalysis10mWindFramesWork.size(), 1u);
    EXPECT_EQ(Hour(SurfaceAnalysis10mWindFramesWork[0].timestamp), "2024-05-01 10:00");
    ASSERT_EQ(SurfaceAnalysis10mWindFramesWork[0].data.size(), RAPGridPoints);
    EXPECT_EQ(SurfaceAnalysis10mWindFramesWork[0].data.front(), 4230);
    EXPECT_EQ(SurfaceAnalysis10mWindFramesWork[0].data.back(), 4230);
    EXPECT_TRUE(VectorFieldRebuildRequested && SurfaceAnalysis10mWindFramesNew);
    const std::string processed = Grib("SA_WIND_") + "_processed.dat";
    EXPECT_EQ(GetFileSizeOrZero(processed), 193346);
    EXPECT_EQ(GetFileSizeOrZero(processed + ".temp"), 193346);
    // Only the wind message's bytes were fetched.
    const auto ranges = server.RequestsTo("/pub/data/nccf/com/rap/prod/rap.20240501/rap.t09z.awip32f01.grib2");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].Header("Range"), "bytes=0-99");
    EXPECT_EQ(Runs(), 1);

    // A second pass fetches and decodes nothing.
    const size_t requests = server.Requests().size();
    loader.Pass();
    EXPECT_EQ(server.Requests().size(), requests);
    EXPECT_EQ(Runs(), 1);
    ASSERT_EQ(SurfaceAnalysis10mWindFramesWork.size(), 1u);

    // A cut processed file is rebuilt from the GRIB file kept in the cache.
    globalstest::WriteTestFile(processed, std::string(100, '\0'));
    loader.Pass();
    EXPECT_EQ(Runs(), 2);
    EXPECT_EQ(GetFileSizeOrZero(processed), 193346);
    ASSERT_EQ(SurfaceAnalysis10mWindFramesWork.size(), 1u);
    EXPECT_EQ(SurfaceAnalysis10mWindFramesWork[0].data[7], 4230);

    // Switched off: no frames, but the renderer is told.
    ProductsStatus.saWindVectorsOn = false;
    SurfaceAnalysis10mWindFramesNew = false;
    loader.Pass();
    EXPECT_TRUE(SurfaceAnalysis10mWindFramesWork.empty());
    EXPECT_TRUE(SurfaceAnalysis10mWindFramesNew);
}

TEST_F(SurfaceLoaders, WindFramesWaitWhileTheRendererCopiesThem) {
    ProductsStatus.saWindVectorsOn = true;
    ServeField("SA_WIND_", Grids({5, 0}));
    SurfaceAnalysis10mWindFramesWork.assign(2, TSurfaceAnalysis10mWindFrame{});
    SurfaceAnalysis10mWindFramesNew = false;
    // The renderer holds the frames for longer than 400 ms: they stay as they were, and the loader
    // makes one more pass for its new ones.
    SurfaceAnalysis10mWindFramesBusy = true;
    TSurfaceWindVectorLoaderThread loader;
    loader.Pass();
    EXPECT_EQ(SurfaceAnalysis10mWindFramesWork.size(), 2u);
    EXPECT_FALSE(SurfaceAnalysis10mWindFramesNew);
    EXPECT_TRUE(loader.repeatFlag);
    EXPECT_EQ(clock.Sleeps(10), 40);
    EXPECT_TRUE(SurfaceAnalysis10mWindFramesBusy) << "the renderer's flag is left alone";
    SurfaceAnalysis10mWindFramesBusy = false;
    loader.repeatFlag = false;
    loader.Pass();
    ASSERT_EQ(SurfaceAnalysis10mWindFramesWork.size(), 1u);
    EXPECT_EQ(SurfaceAnalysis10mWindFramesWork[0].data[0], 4230);
    EXPECT_TRUE(SurfaceAnalysis10mWindFramesNew);
    EXPECT_FALSE(SurfaceAnalysis10mWindFramesBusy);
    EXPECT_FALSE(loader.repeatFlag);
}

TEST_F(SurfaceLoaders, PressureFramesAndGridsOfAnotherSizeAreRefused) {
    ProductsStatus.saMSLPOn = true;
    std::vector<std::pair<int, TDateTime>> marked;
    hazards::SurfaceAnalysisHooks().MarkMSLPTextureSlot = [&](int slot, TDateTime t) { marked.emplace_back(slot, t); };
    ServeField("SA_MSLP_", Grids({100000}));
    TSurfacePressureContourLoaderThread loader;
    loader.Pass();
    ASSERT_EQ(SurfaceAnalysisMSLPFramesWork.size(), 1u);
    EXPECT_EQ(SurfaceAnalysisMSLPFramesWork[0].data[123], 40959);
    EXPECT_TRUE(SurfaceAnalysisMSLPActive && SurfaceAnalysisMSLPFramesNew);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(Hour(marked[0].second), "2024-05-01 10:00");
    const auto ranges = server.RequestsTo("/pub/data/nccf/com/rap/prod/rap.20240501/rap.t09z.awip32f01.grib2");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].Header("Range"), "bytes=100-199");

    // A decoded file holding two grids is not read as the one asked for: no processed file, no frame.
    fs::remove(Grib("SA_MSLP_") + "_processed.dat");
    globalstest::WriteTestFile(Grib("SA_MSLP_") + ".grid", Grids({100000, 100000}));
    loader.Pass();
    EXPECT_TRUE(SurfaceAnalysisMSLPFramesWork.empty());
    EXPECT_FALSE(fs::exists(Grib("SA_MSLP_") + "_processed.dat"));
    EXPECT_FALSE(fs::exists(DataFolder + "Model/SA_MSLP_20240501_1000.dat"));

    ProductsStatus.saMSLPOn = false;
    loader.Pass();
    EXPECT_FALSE(SurfaceAnalysisMSLPActive);
}

TEST_F(SurfaceLoaders, RealGribOfAnotherGridMakesNoFrame) {
    const std::string degrib = std::string(VIZ4_BINARY_DIR) + "/tools/degrib";
    ASSERT_TRUE(fs::exists(degrib)) << "the decoder program is built with the tests";
    DegribPath = degrib;
    ProductsStatus.saMSLPOn = true;
    fs::copy_file(std::string(VIZ4_FIXTURES) + "/grib2/pygrib/rap.wrfnat.grib2", Grib("SA_MSLP_"));
    TSurfacePressureContourLoaderThread loader;
    loader.Pass();
    EXPECT_TRUE(SurfaceAnalysisMSLPFramesWork.empty());
    EXPECT_FALSE(fs::exists(Grib("SA_MSLP_") + "_processed.dat"));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SurfaceLoaders, AnalysesAreFetchedOnceAndBuiltIntoTheSetNotDrawn) {
    clock.SetUTC(EncodeDateTime(2024, 5, 1, 22, 40));
    ProductsStatus.saFrontsOn = true;
    for (const char *hour : {"21", "18", "15", "12", "09"})
        server.ServeFile(std::string("/discussions/codsus") + hour + "_hr", {.Body = std::string("CODED ") + hour});
    std::vector<std::string> calls;
    auto &hooks = hazards::SurfaceAnalysisHooks();
    hooks.ClearSurfaceAnalyses = [&] { calls.push_back("clear"); };
    hooks.ParseWPCSurfaceAnalysis = [&](const std::string &file, TDateTime t) {
        calls.push_back(fs::path(file).filename().string() + " " + Hour(t));
        return true;
    };
    hooks.BuildSurfaceAnalysisObjects = [&](int set) { calls.push_back("build " + std::to_string(set)); };
    TSurfaceAnalysisLoaderThread loader;
    loader.Pass();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"clear", "codsus121_hr 2024-05-01 21:00", "codsus118_hr 2024-05-01 18:00",
                                        "codsus115_hr 2024-05-01 15:00", "codsus112_hr 2024-05-01 12:00",
                                        "codsus19_hr 2024-05-01 09:00", "build 0"}));
    EXPECT_EQ(server.Requests().size(), 5u);
    EXPECT_EQ(server.RequestsTo("/discussions/codsus09_hr").size(), 1u);

    // Files held are not fetched again; a build in progress asks for one more pass instead.
    calls.clear();
    hazards::FrontObjectPair.Building = true;
    loader.Pass();
    EXPECT_EQ(server.Requests().size(), 5u);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(loader.repeatFlag);
    hazards::FrontObjectPair.Building = false;

    // Switched off: nothing is fetched or built.
    ProductsStatus.saFrontsOn = false;
    fs::remove(DataFolder + "Text/codsus121_hr");
    loader.repeatFlag = false;
    loader.Pass();
    EXPECT_EQ(server.Requests().size(), 5u);
    EXPECT_TRUE(calls.empty());
}

// A WPC host with no analyses: the loader's status line names it and the last answer; the line goes
// once one analysis is on disk, and with fronts and centres off.
TEST_F(SurfaceLoaders, NoAnalysisFromTheHostSaysSo) {
    net::ResetLoaderStatus();
    clock.SetUTC(EncodeDateTime(2024, 5, 1, 22, 40));
    ProductsStatus.saCentersOn = true;
    TSurfaceAnalysisLoaderThread loader;
    loader.Pass();
    const std::string line = net::LoaderStatusLine("Fronts");
    EXPECT_EQ(line.rfind("Surface analysis fronts: nothing received yet from [ServiceHosts] WPC (" + server.URL("") +
                             ") since 22:40:00 UTC; last error: HTTP 404 Not Found at ",
                         0),
              0u)
        << line;

    server.ServeFile("/discussions/codsus15_hr", {.Body = "CODED 15"});
    loader.Pass();
    EXPECT_EQ(net::LoaderStatusLine("Fronts"), "");

    net::SetLoaderWait("Fronts", net::TLoaderWait{"Surface analysis fronts", "WPC", server.URL("")});
    ProductsStatus.saCentersOn = false;
    loader.Pass();
    EXPECT_EQ(net::LoaderStatusLine("Fronts"), "");
}

// A bulletin that does not read (here cut before its issuance line) is named on the status line and
// fetched again at the next pass; once it reads, the line goes.
TEST_F(SurfaceLoaders, AnUnreadableBulletinIsSaidAndFetchedAgain) {
    net::ResetLoaderStatus();
    clock.SetUTC(EncodeDateTime(2024, 5, 1, 22, 40));
    ProductsStatus.saFrontsOn = true;
    server.ServeFile("/discussions/codsus21_hr", {.Body = "000\nASUS01 KWBC 012100\nCODSUS\n"});
    auto &hooks = hazards::SurfaceAnalysisHooks();
    hooks.ParseWPCSurfaceAnalysis = ParseWPCSurfaceAnalysis;
    TSurfaceAnalysisLoaderThread loader;
    loader.Pass();
    const std::string line = net::LoaderStatusLine("FrontsUnreadable");
    EXPECT_EQ(line.rfind("Surface analysis fronts: missing codsus121_hr (could not be read; asked for again) from "
                         "[ServiceHosts] WPC (" +
                             server.URL("") + ")",
                         0),
              0u)
        << line;
    EXPECT_FALSE(fs::exists(DataFolder + "Text/codsus121_hr"));
    server.ServeFile("/discussions/codsus21_hr", {.Body = "000\nASUS01 KWBC 012100\nCODSUS\n"
                                                          "442 PM EDT WED MAY 1 2024\n\nVALID 050121Z\n"
                                                          "HIGHS 1030 3950941\n$$\n"});
    loader.Pass();
    EXPECT_EQ(server.RequestsTo("/discussions/codsus21_hr").size(), 2u);
    EXPECT_EQ(net::LoaderStatusLine("FrontsUnreadable"), "");
    ProductsStatus.saFrontsOn = false;
}
