// The buoy plots drawn off-screen through layer 12 off the Carolinas: real observations of the
// latest-observations file (41004, 41013, 41025) parsed into their cache and loaded as the standard
// set, the plots built for the camera of the drawn frame, their air temperatures as numbers in the
// palette's colours after the fade-in, the rollover of the interact mode, and the frame compared with a
// reference image.
#include "observations/marine_products.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "ndbc_test_support.h"
#include "plot_pixels_test_support.h"
#include "render/frame_test_support.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_overlay.h"
#include "render/same_address_device_test_support.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <cmath>

namespace {

using testsupport::TRGBA;
namespace fs = std::filesystem;

constexpr uint32_t kW = 320, kH = 240;

struct TStationAt {
    const char *id;
    float lat, lon;
    double fahrenheit;
};
constexpr TStationAt kStations[] = {{"41004", 32.501f, -79.099f, 28.1 * 1.8 + 32},
                                    {"41013", 33.436f, -77.743f, 26.9 * 1.8 + 32},
                                    {"41025", 35.005f, -75.403f, 26.9 * 1.8 + 32}};

class MarineDraw : public frametest::FrameEnv {
protected:
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;

    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::Hooks.UpdateTimelineClock = [] { MapTime = ndbctest::At(2018, 7, 30, 21, 10); };
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::LayerRoutines.Draw[12] = [](int32_t) { RenderMarineObservations(); };
        Configuration.starField = false;
        core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
        fs::create_directories(Root() / "Art");
        for (const char *sheet : {"TempSheet.png", "TempSheetLarge.png", "WindBarbSheet3.png"})
            fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "Art" / sheet, Root() / "Art" / sheet);
        marine::ResetNDBCStations();
        marine::ResetMarineObservationSets();
        marine::ResetMarinePlots();
        marine::LoadNDBCStationsFrom(ndbctest::InstalledIndexPath());
        // The file parsed into its cache as the loader does, then read as the standard set.
        const std::string text = (Root() / "BuoyLatest.stdmet").string();
        ndbctest::WriteFile(text, ndbctest::ReadFixture("latest_obs.txt"));
        marine::ParseNDBCTextFile(text);
        set_ = marine::ReadCache<TNDBCStdMetObservation>(text + ".parsed");
        StdMetBuffers[0] = set_;
        StdMetRenderSet = &StdMetBuffers[0];
        ProductsStatus.marineBuoyObsOn = true;
        ProductsStatus.marineShipObsOn = false;
        ProductsStatus.marineObsIdx = 4;
        ProductsStatus.interpMETAR = true;
        Settings.ndbcLargeFont = false;
        Settings.ndbcSpacing = 50;
        ASSERT_TRUE(Start());
        testsupport::LookStraightDownAt(-77.5f, 33.6f, 163.3);
    }
    void TearDown() override {
        render::MapInteractionMode = render::mimExplore;
        ProductsStatus = savedStatus;
        render::LayerRoutines = render::TLayerRoutines{};
        marine::ResetMarinePlots();
        marine::ResetMarineObservationSets();
        marine::ResetNDBCStations();
        FrameEnv::TearDown();
    }

    bool DrawFrame(uint32_t now) {
        frametest::FakeNow = now;
        render::RolloverText.clear();
        return DrawAndRead(pixels_, kW, kH);
    }
    glm::vec3 Screen(const TStationAt &s) const { return testsupport::ScreenPoint(s.lon, s.lat); }
    // Pixels of the palette colour of a temperature inside the number cell centred on a station.
    int ColouredPixels(const TStationAt &s) {
        return plottest::PaletteColouredPixels(pixels_, kW, kH, "M_2MT", s.fahrenheit, Screen(s));
    }
    std::vector<uint8_t> pixels_;
    TNDBCStdMetObservationArray set_;
};

TEST_F(MarineDraw, AirTemperaturesAtTheBuoysInThePalettesColours) {
    ASSERT_TRUE(DrawFrame(100000));
    for (const TStationAt &s : kStations) {
        const glm::vec3 at = Screen(s);
        ASSERT_TRUE(at.x > 20 && at.x < kW - 20 && at.y > 20 && at.y < kH - 20) << s.id << " " << at.x << " " << at.y;
    }
    RecomputeVisibleMarineObservations();
    ASSERT_TRUE(DrawFrame(100000));
    ASSERT_NE(MarinePlotSet.load(), nullptr);
    ASSERT_GE(MarinePlotSet.load()->size(), 3u);
    // The new plots fade in over 255 ms of the frame clock.
    for (const TStationAt &s : kStations)
        EXPECT_EQ(ColouredPixels(s), 0) << s.id;
    ASSERT_TRUE(DrawFrame(100300));
    for (const TStationAt &s : kStations)
        EXPECT_GT(ColouredPixels(s), 12) << s.id;
    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/observations/marine_draw_reference.png",
                                        "marine_draw_actual.png");

    // The hovered buoy's observation in the rollover, without the lines of its missing values.
    const glm::vec3 at = Screen(kStations[0]);
    render::MapInteractionMode = render::mimInteract;
    CursorScreenPos.X = int32_t(std::lround(at.x));
    CursorScreenPos.Y = int32_t(std::lround(at.y));
    CursorScreenPos.OnDrawTarget = true;
    ASSERT_TRUE(DrawFrame(100400));
    EXPECT_EQ(render::RolloverText.rfind("Marine Observation\r\nStation: ", 0), 0u) << render::RolloverText;
    EXPECT_NE(render::RolloverText.find(" 41004\r\n"), std::string::npos) << render::RolloverText;
    EXPECT_NE(render::RolloverText.find("Temp: 83\x7F"
                                        "F\r\n"),
              std::string::npos)
        << render::RolloverText;
    EXPECT_EQ(render::RolloverText.find("Wave Period"), std::string::npos) << render::RolloverText;
}

// The display lost and the renderer started again on a new device where the released one was: the
// numbers still show, their sheets made again on the new device.
TEST_F(MarineDraw, TheNumbersShowOnANewDeviceMadeWhereTheReleasedOneWas) {
    render::LayerRoutines.Draw[12] = [](int32_t) { dx11test::DrawWithTheDeviceAtOneAddress(RenderMarineObservations); };
    ASSERT_TRUE(DrawFrame(100000));
    RecomputeVisibleMarineObservations();
    ASSERT_TRUE(DrawFrame(100000));
    ASSERT_TRUE(DrawFrame(100300));
    for (const TStationAt &s : kStations)
        EXPECT_GT(ColouredPixels(s), 12) << s.id << " on the first device";
    ReleaseDirect3DDevice();
    ASSERT_TRUE(Start());
    testsupport::LookStraightDownAt(-77.5f, 33.6f, 163.3);
    ASSERT_TRUE(DrawFrame(100600));
    for (const TStationAt &s : kStations)
        EXPECT_GT(ColouredPixels(s), 12) << s.id << " on the new device at the same address";
}

} // namespace
