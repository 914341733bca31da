// Reconnaissance observations: bulletins written in the HDOB columns read into HDOBRecords (missing
// fields, the shortest lines, damaged fields, a short date line), the rollover text of one
// observation, the hover test of the layer, and the dots drawn off-screen over the globe.
#include "hazards/tropical_products.h"

#include "gis/gis_test_support.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"
#include "support/reference_image.h"
#include "support/test_camera.h"
#include "tropical_test_support.h"

#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using testsupport::TRGBA;
using tropicaltest::HDOBBulletin;
using tropicaltest::THDOBLine;

class ReconBulletin : public ::testing::Test {
protected:
    void SetUp() override { tropicaltest::ResetTropicalState(); }
    void TearDown() override { tropicaltest::ResetTropicalState(); }

    std::vector<THDOBRecord> Read(const std::string &text) {
        gistest::WriteText(file_, text);
        ParseHDOBFile(file_.string());
        return *HDOBRecords.Snapshot();
    }

    gistest::TempDataFolder data_;
    std::filesystem::path file_ = data_.Data() / "Tropical" / "HDOB";
};

TEST_F(ReconBulletin, ReadsTheColumnsOfEachObservation) {
    THDOBLine south;
    south.time = "000030";
    south.lat = "0130S";
    south.lon = "17545E";
    south.temp = "-012";
    const auto records = Read(HDOBBulletin({THDOBLine{}.Line(), south.Line()}));
    ASSERT_EQ(records.size(), 2u);
    const THDOBRecord &r = records[0];
    EXPECT_DOUBLE_EQ(r.Timestamp, core::EncodeDateTime(2022, 9, 28, 17, 33, 30));
    EXPECT_FLOAT_EQ(r.Position.Y, 25.0f + 20.0f / 60);
    EXPECT_FLOAT_EQ(r.Position.X, -(82.0f + 18.0f / 60));
    EXPECT_EQ(r.AircraftPressure, 6967);
    EXPECT_EQ(r.AircraftHeight, 3155);
    EXPECT_EQ(r.AirTemp, 93);
    EXPECT_EQ(r.DewPT, 88);
    EXPECT_EQ(r.WindDir, 218);
    EXPECT_EQ(r.WindSpeed, 92);
    EXPECT_EQ(r.Max10sSurfaceWind, 87);
    EXPECT_EQ(r.SFMRRainRate, 8);
    // The flight date of the second line, whatever the time of day.
    EXPECT_DOUBLE_EQ(records[1].Timestamp, core::EncodeDateTime(2022, 9, 28, 0, 0, 30));
    EXPECT_FLOAT_EQ(records[1].Position.Y, -1.5f);
    EXPECT_FLOAT_EQ(records[1].Position.X, 175.75f);
    EXPECT_EQ(records[1].AirTemp, -12);
}

TEST_F(ReconBulletin, MissingAndDamagedFields) {
    THDOBLine missing, fourSlashes, badTime;
    missing.wind = "//////"; // direction and speed
    missing.sfmr = "///";
    fourSlashes.pressure = "////";
    badTime.time = "246000";
    const auto records = Read(HDOBBulletin({missing.Line(), fourSlashes.Line(), badTime.Line(), THDOBLine{}.Line()}));
    ASSERT_EQ(records.size(), 2u) << "the damaged observations are dropped, the rest read";
    EXPECT_EQ(records[0].WindDir, 999);
    EXPECT_EQ(records[0].WindSpeed, 999);
    EXPECT_EQ(records[0].Max10sSurfaceWind, 999);
    EXPECT_EQ(records[0].SFMRRainRate, 8);
    EXPECT_EQ(records[1].WindDir, 218);
}

TEST_F(ReconBulletin, AShortLineEndsTheObservations) {
    const std::string line = THDOBLine{}.Line();
    ASSERT_EQ(line.size(), 67u);
    EXPECT_EQ(Read(HDOBBulletin({line.substr(0, 64), line})).size(), 2u);
    EXPECT_EQ(Read(HDOBBulletin({line, line.substr(0, 63), line})).size(), 1u);
}

TEST_F(ReconBulletin, AShortDateLineOrAnUnreadableFileKeepsThePreviousObservations) {
    ASSERT_EQ(Read(HDOBBulletin({THDOBLine{}.Line()})).size(), 1u);
    const std::string dateLine = tropicaltest::HDOBDateLine;
    EXPECT_EQ(Read(HDOBBulletin({}, dateLine.substr(0, 46))).size(), 1u);
    EXPECT_EQ(Read(HDOBBulletin({}, dateLine.substr(0, 39) + "2022x928")).size(), 1u);
    EXPECT_EQ(Read(tropicaltest::HDOBHeading + "\r\n").size(), 1u);
    gistest::WriteText(file_, HDOBBulletin({}));
    {
        std::ifstream held(file_);
        ParseHDOBFile(file_.string());
        EXPECT_EQ(HDOBRecords.Size(), 1u);
    }
    ParseHDOBFile((data_.Data() / "Tropical" / "none").string());
    EXPECT_EQ(HDOBRecords.Size(), 1u);
    // A bulletin with a good date line and no observations empties the list.
    ParseHDOBFile(file_.string());
    EXPECT_EQ(HDOBRecords.Size(), 0u);
}

// Real bulletins as received: each begins with its sequence line before the WMO heading. Karl's
// (12 Oct 2022, 12:54-13:03 UTC) has every field; Ian's eyewall pass (28 Sep 2022) has no surface
// pressure and no dew point ("////") in any observation.
TEST_F(ReconBulletin, RealBulletinsAsReceived) {
    const fs::path dataFolder = fs::path(VIZ4_SOURCE_DIR) / "tests" / "hazards" / "data";
    const auto karl = Read(gistest::ReadText(dataFolder / "urnt15_karl_20221012_1303.txt"));
    ASSERT_EQ(karl.size(), 20u);
    EXPECT_DOUBLE_EQ(karl[0].Timestamp, core::EncodeDateTime(2022, 10, 12, 12, 54, 0));
    EXPECT_FLOAT_EQ(karl[0].Position.Y, 20.0f + 51.0f / 60);
    EXPECT_FLOAT_EQ(karl[0].Position.X, -(94.0f + 3.0f / 60));
    EXPECT_EQ(karl[0].AircraftPressure, 8434);
    EXPECT_EQ(karl[0].AirTemp, 160);
    EXPECT_EQ(karl[0].DewPT, 143);
    EXPECT_DOUBLE_EQ(karl[19].Timestamp, core::EncodeDateTime(2022, 10, 12, 13, 3, 30));
    EXPECT_EQ(karl[19].WindDir, 218);
    EXPECT_EQ(karl[19].WindSpeed, 36);
    std::string text;
    AppendReconRollover(karl[0], text);
    EXPECT_NE(text.find("\r\nAircraft Pressure: 843.4mb\r\nAircraft Height: 1569m\r\nAir Temp: 61\x7f"
                        "F\r\nDew Pt: 58\x7f"
                        "F\r\nWind Speed: 35mph\r\nWind Direction: SW (214\x7f)\r\n"),
              std::string::npos)
        << text;

    const auto ian = Read(gistest::ReadText(dataFolder / "urnt15_ian_20220928_1857.txt"));
    ASSERT_EQ(ian.size(), 20u);
    EXPECT_DOUBLE_EQ(ian[19].Timestamp, core::EncodeDateTime(2022, 9, 28, 18, 57, 30));
    EXPECT_EQ(ian[19].AirTemp, 77);
    EXPECT_EQ(ian[19].DewPT, HDOBMissingTemperature);
    EXPECT_EQ(ian[19].Max10sSurfaceWind, 112);
    text.clear();
    AppendReconRollover(ian[19], text);
    EXPECT_NE(text.find("\r\nAir Temp: 46\x7f"
                        "F\r\nWind Speed: 119mph"),
              std::string::npos)
        << "no dew point line: " << text;
}

// ---- the rollover text

THDOBRecord Record() {
    THDOBRecord r;
    r.Timestamp = core::EncodeDateTime(2022, 9, 28, 17, 33, 30);
    r.AircraftPressure = 6967;
    r.AircraftHeight = 3155;
    r.AirTemp = 93;
    r.DewPT = 88;
    r.WindDir = 218;
    r.WindSpeed = 92;
    r.Max10sSurfaceWind = 87;
    r.SFMRRainRate = 8;
    return r;
}

std::string TimeText(TDateTime t) {
    std::string text;
    FormatDisplayTime(false, nullptr, text, t);
    return text;
}

TEST(ReconRollover, OneObservationsBlock) {
    std::string text;
    AppendReconRollover(Record(), text);
    EXPECT_EQ(text, "HDOB Data\r\nTime: " + TimeText(Record().Timestamp) +
                        "\r\nAircraft Pressure: 696.7mb\r\nAircraft Height: 3155m\r\nAir Temp: 49\x7f"
                        "F\r\nDew Pt: 48\x7f"
                        "F\r\nWind Speed: 106mph\r\nWind Direction: SW (218\x7f)\r\nMax 10s Surface Wind: "
                        "100mph\r\nSFMR-Derived Rain Rate: 8mm/hr");
    // A block after another is set off by a line of hyphens.
    std::string two = "Other";
    AppendReconRollover(Record(), two);
    EXPECT_EQ(two.rfind("Other\r\n------------------------\r\nHDOB Data\r\n", 0), 0u);
}

TEST(ReconRollover, ValuesAndMissingLines) {
    struct Case {
        std::function<void(THDOBRecord &)> change;
        std::string present, absent;
    } cases[] = {
        {[](THDOBRecord &r) { r.AircraftPressure = 999; }, "Aircraft Pressure: 1099.9mb\r\n", ""},
        {[](THDOBRecord &r) { r.AircraftPressure = 1000; }, "Aircraft Pressure: 100.0mb\r\n", ""},
        {[](THDOBRecord &r) { r.AircraftPressure = 123; }, "Aircraft Pressure: 1012.3mb\r\n", ""},
        {[](THDOBRecord &r) { r.AirTemp = 98; },
         "Air Temp: 50\x7f"
         "F\r\n",
         ""},
        {[](THDOBRecord &r) { r.DewPT = -12; },
         "Dew Pt: 30\x7f"
         "F",
         ""},
        {[](THDOBRecord &r) { r.WindDir = 999; }, "Wind Speed: 106mph\r\n", "Wind Direction"},
        {[](THDOBRecord &r) { r.WindSpeed = 999; }, "Wind Direction: SW", "Wind Speed"},
        {[](THDOBRecord &r) { r.Max10sSurfaceWind = 999; }, "SFMR-Derived", "Max 10s"},
        {[](THDOBRecord &r) { r.SFMRRainRate = 999; }, "Max 10s Surface Wind: 100mph", "Rain Rate"},
    };
    for (const Case &c : cases) {
        THDOBRecord r = Record();
        c.change(r);
        std::string text;
        AppendReconRollover(r, text);
        EXPECT_NE(text.find(c.present), std::string::npos) << text;
        if (!c.absent.empty()) {
            EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        }
        EXPECT_NE(text.substr(text.size() - 2), "\r\n") << "the last line has no line break";
    }
}

// ---- the layer: hover and drawing

// Three observations around the camera's point and one a little south-west.
constexpr float kLon = -82.0f, kLat = 25.0f;
THDOBRecord At(float lon, float lat, int second) {
    THDOBRecord r = Record();
    r.Position = {lon, lat};
    r.Timestamp += second / core::SecondsPerDay;
    return r;
}

class ReconLayer : public ::testing::Test {
protected:
    void SetUp() override {
        tropicaltest::ResetTropicalState();
        ProductsStatus.tropicalReconDataOn = true;
        testsupport::UseFullHDViewport();
        testsupport::BuildMapCameraLookingStraightDownAt(kLon, kLat, 163.5);
        render::MapInteractionMode = render::mimInteract;
        render::RolloverText.clear();
    }
    void TearDown() override {
        render::MapInteractionMode = render::mimExplore;
        render::RolloverText.clear();
        tropicaltest::ResetTropicalState();
    }
    static glm::vec3 Screen(float lon, float lat) {
        glm::vec3 g, s;
        LatLonToGlobe(g, lon, lat);
        ProjectToScreen(MapCamera, s, g);
        return s;
    }
    static void CursorAt(float x, float y) {
        CursorScreenPos.X = static_cast<int32_t>(std::lround(x));
        CursorScreenPos.Y = static_cast<int32_t>(std::lround(y));
        CursorScreenPos.OnDrawTarget = true;
    }
    static size_t Blocks() {
        size_t n = 0;
        for (size_t at = render::RolloverText.find("HDOB Data"); at != std::string::npos;
             at = render::RolloverText.find("HDOB Data", at + 1))
            ++n;
        return n;
    }
};

TEST_F(ReconLayer, TheFirstObservationUnderTheCursorTellsItsValues) {
    HDOBRecords.Publish({At(kLon, kLat, 0), At(kLon, kLat, 30), At(kLon - 1, kLat - 1, 60)});
    const glm::vec3 s = Screen(kLon, kLat);
    struct Case {
        float dx, dy;
        int32_t mode;
        size_t blocks;
    } cases[] = {{0, 0, render::mimInteract, 1}, {4, -4, render::mimInteract, 1}, {5, 0, render::mimInteract, 0},
                 {0, 5, render::mimInteract, 0}, {0, 0, render::mimExplore, 0},   {0, 0, render::mimProbe, 0}};
    for (const Case &c : cases) {
        render::RolloverText.clear();
        render::MapInteractionMode = c.mode;
        CursorAt(s.x + c.dx, s.y + c.dy);
        RenderReconObservations();
        EXPECT_EQ(Blocks(), c.blocks) << c.dx << ", " << c.dy << " in mode " << c.mode;
    }
    // The block is the first observation's.
    render::RolloverText.clear();
    render::MapInteractionMode = render::mimInteract;
    CursorAt(s.x, s.y);
    RenderReconObservations();
    EXPECT_NE(render::RolloverText.find("Time: " + TimeText(Record().Timestamp) + "\r\n"), std::string::npos);
    // The layer switched off draws and tells nothing.
    render::RolloverText.clear();
    ProductsStatus.tropicalReconDataOn = false;
    RenderReconObservations();
    EXPECT_EQ(Blocks(), 0u);
}

class ReconDraw : public dx11test::DX11Env {
protected:
    static constexpr uint32_t kW = 320, kH = 240;
    void SetUp() override {
        DX11Env::SetUp();
        tropicaltest::ResetTropicalState();
        savedConfig_ = Configuration;
    }
    void TearDown() override {
        FreeOverlayTextures();
        FreeSpriteResources();
        render::MapInteractionMode = render::mimExplore;
        render::RolloverText.clear();
        tropicaltest::ResetTropicalState();
        Configuration = savedConfig_;
        DX11Env::TearDown();
    }
    bool Start() {
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", Root() / "Art", fs::copy_options::recursive);
        if (!Init())
            return false;
        surface_->SetClientSize(kW, kH);
        ResizeBackBuffer(kW, kH);
        DrawTargetSize = {static_cast<int32_t>(kW), static_cast<int32_t>(kH)};
        CreateSpriteShaders();
        LoadOverlayTextures();
        testsupport::LookStraightDownAt(kLon, kLat, 163.5);
        InitCamera(MapCamera);
        ResetProjectionOnResize(MapCamera);
        RebuildCamera(MapCamera);
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
        return CityPointTexture.Ready();
    }
    // The pixel nearest the violet within 4 pixels of a map point.
    TRGBA NearestViolet(const std::vector<uint8_t> &px, float lon, float lat) {
        glm::vec3 g, s;
        LatLonToGlobe(g, lon, lat);
        ProjectToScreen(MapCamera, s, g);
        TRGBA best;
        int bestDistance = 1 << 30;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const TRGBA c = Pixel(px, kW, static_cast<uint32_t>(std::lround(s.x) + dx),
                                      static_cast<uint32_t>(std::lround(s.y) + dy));
                const int d = std::abs(c.r - 137) + c.g + std::abs(c.b - 255);
                if (d < bestDistance)
                    bestDistance = d, best = c;
            }
        return best;
    }
    TZRK4ConfigurationSettings savedConfig_;
};

TEST_F(ReconDraw, DotsLandOnTheirProjectedPositions) {
    ASSERT_TRUE(Start());
    ProductsStatus.tropicalReconDataOn = true;
    const std::vector<std::pair<float, float>> places{{kLon, kLat}, {kLon - 1, kLat - 1}, {kLon + 1.5f, kLat + 0.5f}};
    std::vector<THDOBRecord> records;
    for (const auto &[lon, lat] : places)
        records.push_back(At(lon, lat, 0));
    HDOBRecords.Publish(records);
    RenderReconObservations();
    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    ASSERT_EQ(w, kW);
    for (const auto &[lon, lat] : places)
        EXPECT_TRUE(testsupport::Near(NearestViolet(px, lon, lat), TRGBA{137, 0, 255, 255}, 30)) << lon << ", " << lat;
    // Away from the dots the map stays black, and no dot has any green.
    EXPECT_TRUE(testsupport::Near(Pixel(px, w, 10, 10), TRGBA{0, 0, 0, 255}, 2));
    for (size_t i = 0; i < px.size(); i += 4)
        ASSERT_LT(px[i + 1], 8) << "pixel " << i / 4;
    testsupport::ExpectMatchesReference(px.data(), w, h, "tests/hazards/recon_dots_reference.png",
                                        "recon_dots_actual.png");
}

} // namespace
