// The WPC coded surface analysis: bulletins written here (a normal one, a stale one, December read in
// January, a left quotation mark inside a record, unreadable tokens), the validity windows of five
// analyses, and the fronts and centres drawn off-screen through layer 23 at map times inside and
// outside their windows, compared with a reference image.
#include "hazards/vector_display.h"

#include "core/globals_time.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "render/frame_test_support.h"
#include "render/render_layers.h"
#include "render/render_map_icons.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using core::EncodeDateTime;

namespace {

constexpr double kHour = 1.0 / 24;

// A bulletin of 13 December 2023, 05:44 UTC (1244 AM EST), valid 06 UTC, with two highs, a low, a cold
// front (one token of one character, one unreadable), a warm front continued on a line that starts
// with a left quotation mark, and a trough.
std::string Bulletin(const std::string &issuance = "1244 AM EST WED DEC 13 2023",
                     const std::string &valid = "VALID 121306Z") {
    return "000\r\nASUS01 KWBC 130545\r\nCODSUS\r\n" + issuance + "\r\n\r\n" + valid +
           "\r\nHIGHS 1030 3950941 1024 4301080\r\nLOWS 1002 4450890\r\n"
           "COLD 4450890 4300900 A 41X0910 3900930\r\n"
           "WARM 4450890 4420860\r\n\x91"
           "4400830\r\nTROF 3600980 3401000\r\n$$\r\n";
}

class SurfaceFronts : public ::testing::Test {
protected:
    fs::path folder;
    void SetUp() override {
        char pattern[] = "/tmp/viz4-fronts-XXXXXX";
        folder = mkdtemp(pattern);
        ClearSurfaceAnalyses();
        core::ProductClock.NowUTC = [] { return EncodeDateTime(2023, 12, 13, 7, 10); };
    }
    void TearDown() override {
        ClearSurfaceAnalyses();
        core::ResetProductClock();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string Write(const std::string &name, const std::string &text) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

} // namespace

TEST_F(SurfaceFronts, BulletinRecordsBecomeFrontsAndCentres) {
    ParseWPCSurfaceAnalysis(Write("codsus136_hr", Bulletin()), EncodeDateTime(2023, 12, 13, 6));
    ASSERT_EQ(SurfaceAnalyses.size(), 1u);
    const TWPCSurfaceAnalysis &a = *SurfaceAnalyses[0];
    EXPECT_EQ(a.time, EncodeDateTime(2023, 12, 13, 6));
    // Pressures never become positions.
    ASSERT_EQ(a.centers.size(), 3u);
    EXPECT_TRUE(a.centers[0].high);
    EXPECT_EQ(a.centers[0].x, 941);
    EXPECT_EQ(a.centers[0].y, 395);
    EXPECT_TRUE(a.centers[1].high);
    EXPECT_FALSE(a.centers[2].high);
    EXPECT_EQ(a.centers[2].x, 890);
    ASSERT_EQ(a.fronts.size(), 3u);
    // The one-character token and the unreadable one are skipped.
    EXPECT_EQ(a.fronts[0].fType, 0);
    ASSERT_EQ(a.fronts[0].vertices.size(), 3u);
    EXPECT_EQ(a.fronts[0].vertices[2].X, 930);
    EXPECT_EQ(a.fronts[0].vertices[2].Y, 390);
    // The quotation mark of the continued line is dropped.
    EXPECT_EQ(a.fronts[1].fType, 1);
    ASSERT_EQ(a.fronts[1].vertices.size(), 3u);
    EXPECT_EQ(a.fronts[1].vertices[2].X, 830);
    EXPECT_EQ(a.fronts[2].fType, 4);
    EXPECT_EQ(a.fronts[2].vertices.size(), 2u);
}

// A real bulletin as received: SOH, sequence number, WMO heading, AWIPS id, then the product's title
// and office lines before the issuance line.
TEST_F(SurfaceFronts, ARealBulletinWithItsTextProductHeadingIsRead) {
    core::ProductClock.NowUTC = [] { return EncodeDateTime(2021, 6, 28, 20, 0); };
    const fs::path real = fs::path(VIZ4_SOURCE_DIR) / "tests/hazards/data/WPC_sfc_fronts_20210628_1800.txt";
    const std::string copy = (folder / "codsus2118_hr").string();
    fs::copy_file(real, copy);
    ASSERT_TRUE(ParseWPCSurfaceAnalysis(copy, EncodeDateTime(2021, 6, 28, 18)));
    ASSERT_EQ(SurfaceAnalyses.size(), 1u);
    const TWPCSurfaceAnalysis &a = *SurfaceAnalyses[0];
    EXPECT_EQ(a.time, EncodeDateTime(2021, 6, 28, 18));
    EXPECT_EQ(std::count_if(a.centers.begin(), a.centers.end(), [](const auto &c) { return c.high; }), 16);
    ASSERT_EQ(a.fronts.size(), 49u);
    EXPECT_EQ(a.fronts[0].fType, 4); // TROF 2971023 2831018 2691008 2531003
    ASSERT_EQ(a.fronts[0].vertices.size(), 4u);
    EXPECT_EQ(a.fronts[0].vertices[0].X, 1023);
    EXPECT_EQ(a.fronts[0].vertices[0].Y, 297);
    EXPECT_TRUE(fs::exists(copy));
}

TEST_F(SurfaceFronts, StaleBulletinsAreDeletedAndValidTimesKeepTheirYear) {
    // Four hours from the expected time: stale.
    const std::string stale = Write("codsus13_hr", Bulletin());
    ParseWPCSurfaceAnalysis(stale, EncodeDateTime(2023, 12, 13, 1, 44));
    EXPECT_TRUE(SurfaceAnalyses.empty());
    EXPECT_FALSE(fs::exists(stale));
    // A bulletin without a readable issuance line adds nothing and is removed, so that the next pass
    // fetches it again.
    const std::string unreadable = Write("codsus16_hr", Bulletin("NOT A TIME LINE AT ALL"));
    EXPECT_FALSE(ParseWPCSurfaceAnalysis(unreadable, EncodeDateTime(2023, 12, 13, 6)));
    EXPECT_TRUE(SurfaceAnalyses.empty());
    EXPECT_FALSE(fs::exists(unreadable));
    const std::string cut = Write("codsus17_hr", Bulletin().substr(0, 20));
    EXPECT_FALSE(ParseWPCSurfaceAnalysis(cut, EncodeDateTime(2023, 12, 13, 6)));
    EXPECT_FALSE(fs::exists(cut));
    // December's last analysis read at 00:30 on 1 January lies in the year before.
    core::ProductClock.NowUTC = [] { return EncodeDateTime(2024, 1, 1, 0, 30); };
    ParseWPCSurfaceAnalysis(Write("codsus121_hr", Bulletin("621 PM EST SUN DEC 31 2023", "VALID 123121Z")),
                            EncodeDateTime(2023, 12, 31, 21));
    ASSERT_EQ(SurfaceAnalyses.size(), 1u);
    EXPECT_EQ(SurfaceAnalyses[0]->time, EncodeDateTime(2023, 12, 31, 21));
    // An unreadable valid time leaves the issuance time.
    ParseWPCSurfaceAnalysis(Write("codsus118_hr", Bulletin("621 PM EST SUN DEC 31 2023", "VALID 12XX21Z")),
                            EncodeDateTime(2023, 12, 31, 21));
    ASSERT_EQ(SurfaceAnalyses.size(), 2u);
    EXPECT_EQ(SurfaceAnalyses[1]->time, EncodeDateTime(2023, 12, 31, 23, 21));
    EXPECT_EQ(SurfaceAnalyses[1]->fronts.size(), 3u);
}

// Five analyses three hours apart, newest first: back-to-back windows around each time, the newest
// until 5 hours after its time, the oldest from 3 hours before its own; the centres carry the same
// windows and travel in the set with the fronts.
TEST_F(SurfaceFronts, FiveAnalysesGiveBackToBackWindows) {
    const TDateTime newest = EncodeDateTime(2023, 12, 13, 6);
    for (int i = 0; i < 5; ++i) {
        auto a = std::make_shared<TWPCSurfaceAnalysis>();
        a->time = newest - i * 3 * kHour;
        a->fronts.push_back({0, {{900, 400}, {910, 410}}});
        a->centers.push_back({i % 2 == 0, 0, 900, 400});
        SurfaceAnalyses.push_back(a);
    }
    hazards::FrontObjectPair.Reset();
    BuildSurfaceAnalysisObjects(FrontObjectSets[0]);
    ASSERT_TRUE(FrontObjectsNew.load());
    const TMapVectorObjects &set = FrontObjectSets[0];
    ASSERT_EQ(set.size(), 6u);
    const TWPCSurfaceAnalysisRenderCenters *centers = SurfaceAnalysisCenters(set);
    ASSERT_NE(centers, nullptr);
    ASSERT_EQ(centers->size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const TDateTime t = newest - i * 3 * kHour;
        const TDateTime start = i == 4 ? t - 3 * kHour : t - 1.5 * kHour;
        const TDateTime end = i == 0 ? t + 5 * kHour : t + 1.5 * kHour;
        EXPECT_NEAR(set[size_t(i)].tStart, start, 1e-9) << i;
        EXPECT_NEAR(set[size_t(i)].tEnd, end, 1e-9) << i;
        EXPECT_EQ(set[size_t(i)].dStr, "F0");
        EXPECT_NEAR((*centers)[size_t(i)].StartT, start, 1e-9) << i;
        EXPECT_NEAR((*centers)[size_t(i)].EndT, end, 1e-9) << i;
        EXPECT_FLOAT_EQ((*centers)[size_t(i)].X, -90.0f);
        EXPECT_FLOAT_EQ((*centers)[size_t(i)].Y, 40.0f);
    }
    // The carrier of the centres is never visible and never drawn as a front.
    EXPECT_FALSE(IsFrontObjectVisible(set.back()));
    hazards::FrontObjectPair.Reset();
}

// ---------------------------------------------------------------------------------------------
// Off-screen

namespace {

constexpr uint32_t kW = 320, kH = 240;
std::atomic<TDateTime> gMapTime{0};

class SurfaceFrontsDraw : public frametest::FrameEnv {
protected:
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;

    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        gMapTime = EncodeDateTime(2023, 12, 13, 6);
        render::Hooks.UpdateTimelineClock = [] { MapTime = gMapTime.load(); };
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        Configuration.starField = false;
        ProductsStatus.saFrontsOn = true;
        ProductsStatus.saCentersOn = true;
        hazards::FrontObjectPair.Reset();
        hazards::InstallSurfaceAnalysisFronts();
        ClearSurfaceAnalyses();
        ASSERT_TRUE(Start());
        HighIconTexture.LoadFromFile(std::string(VIZ4_SOURCE_DIR) + "/Art/HighIcon.png", false, -3);
        LowIconTexture.LoadFromFile(std::string(VIZ4_SOURCE_DIR) + "/Art/LowIcon.png", false, -3);
        testsupport::LookStraightDownAt(-90, 40, 163.45);
    }
    void TearDown() override {
        hazards::FrontObjectPair.Reset();
        ClearSurfaceAnalyses();
        HighIconTexture.Free();
        LowIconTexture.Free();
        ProductsStatus = savedStatus;
        render::LayerRoutines = render::TLayerRoutines{};
        FreeLineShaders();
        FreeBasicLineShaders();
        FrameEnv::TearDown();
    }
    bool DrawFrame(uint32_t now) {
        frametest::FakeNow = now;
        return DrawAndRead(pixels_, kW, kH);
    }
    testsupport::TRGBA At(float lon, float lat) {
        const glm::vec3 s = testsupport::ScreenPoint(lon, lat);
        return Pixel(pixels_, kW, uint32_t(std::lround(s.x)), uint32_t(std::lround(s.y)));
    }
    // Pixels within r of a place that pass a test.
    template <class F> int Around(float lon, float lat, int r, F test) {
        const glm::vec3 s = testsupport::ScreenPoint(lon, lat);
        int n = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int x = int(std::lround(s.x)) + dx, y = int(std::lround(s.y)) + dy;
                if (x >= 0 && y >= 0 && x < int(kW) && y < int(kH) &&
                    test(Pixel(pixels_, kW, uint32_t(x), uint32_t(y))))
                    ++n;
            }
        return n;
    }
    std::vector<uint8_t> pixels_;
};

bool Blue(const testsupport::TRGBA &c) {
    return c.b > 200 && c.r < 60 && c.g < 60;
}
bool Red(const testsupport::TRGBA &c) {
    return c.r > 200 && c.g < 40 && c.b < 40;
}
// The letters of the icons.
bool IconBlue(const testsupport::TRGBA &c) {
    return c.b > 180 && c.r < 120 && c.g < 120;
}
bool Orange(const testsupport::TRGBA &c) {
    return c.r > 200 && c.g > 90 && c.g < 160 && c.b < 40;
}

} // namespace

TEST_F(SurfaceFrontsDraw, FrontsInTheirColoursAndCentresOnlyInsideTheirWindows) {
    // One analysis at 06 UTC: a cold front running south from 41 N, a warm front east, a trough to the
    // west, a high to the south-east and a low to the north-west.
    auto a = std::make_shared<TWPCSurfaceAnalysis>();
    a->time = EncodeDateTime(2023, 12, 13, 6);
    a->fronts.push_back({0, {{900, 410}, {900, 390}}});
    a->fronts.push_back({1, {{900, 410}, {880, 410}}});
    a->fronts.push_back({4, {{920, 390}, {920, 410}}});
    a->centers.push_back({true, 0, 870, 380});
    a->centers.push_back({false, 0, 930, 420});
    SurfaceAnalyses.push_back(a);
    BuildSurfaceAnalysisObjects(FrontObjectSets[0]);
    ASSERT_TRUE(DrawFrame(200000)); // adopts the set and starts the fade-in
    ASSERT_TRUE(DrawFrame(200400));
    EXPECT_GT(Around(-90.0f, 40.0f, 3, Blue), 0) << At(-90.0f, 40.0f);
    EXPECT_GT(Around(-89.0f, 41.0f, 3, Red), 0) << At(-89.0f, 41.0f);
    EXPECT_GT(Around(-92.0f, 40.0f, 3, Orange), 0) << At(-92.0f, 40.0f);
    EXPECT_GT(Around(-87.0f, 38.0f, 10, IconBlue), 10) << "the blue H";
    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/hazards/surface_fronts_reference.png",
                                        "surface_fronts_actual.png");
    // Six hours later the analysis has run out: the fronts fade out over 400 ms and the icons go at once.
    gMapTime = EncodeDateTime(2023, 12, 13, 12);
    ASSERT_TRUE(DrawFrame(201000));
    EXPECT_EQ(Around(-87.0f, 38.0f, 10, IconBlue), 0) << "no H outside its window";
    ASSERT_TRUE(DrawFrame(201500));
    EXPECT_EQ(Around(-90.0f, 40.0f, 3, Blue), 0);
    EXPECT_EQ(Around(-89.0f, 41.0f, 3, Red), 0);
    // Centres off: the fronts stay, the icons go.
    gMapTime = EncodeDateTime(2023, 12, 13, 6);
    ProductsStatus.saCentersOn = false;
    ASSERT_TRUE(DrawFrame(202000));
    ASSERT_TRUE(DrawFrame(202500));
    EXPECT_GT(Around(-90.0f, 40.0f, 3, Blue), 0);
    EXPECT_EQ(Around(-87.0f, 38.0f, 10, IconBlue), 0);
}
