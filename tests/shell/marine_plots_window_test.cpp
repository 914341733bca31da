// The marine layers in the started map window off the Carolinas: the "Surface" tab showing the surface
// frame, its buoy switch starting the marine loader against a loopback NDBC host serving the real
// latest-observations file, the label thread building the plots and the renderer drawing the air
// temperatures at the stations; key B ticking "Show sites" without its handler, and a click on a
// station marker opening the buoy explorer. With a host that refuses, nothing is drawn and the window
// keeps running.
#include "core/loader_status.h"
#include "core/settings.h"
#include "observations/buoy_explorer_window.h"
#include "observations/marine_products.h"
#include "observations/surface_ui.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "render/render_timeline.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QCheckBox>
#include <QCursor>
#include <QImage>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

namespace fs = std::filesystem;
using maptest::ReadDrawnFrame;
using maptest::RunEventsForFrames;
using testsupport::RunEventsUntil;

struct TStationAt {
    const char *id;
    float lon, lat;
};
// Air temperatures 28.1, 26.9 and 26.9 degrees C in the file.
constexpr TStationAt kStations[] = {
    {"41004", -79.099f, 32.501f}, {"41013", -77.743f, 33.436f}, {"41025", -75.403f, 35.005f}};

class MarinePlotsWindow : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", root_ / "Art", fs::copy_options::recursive);
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "indices", root_ / "indices", fs::copy_options::recursive);
        const fs::path data = root_ / "user" / "VIZ4";
        // The label thread, which builds the plots, runs only over a city table.
        fs::create_directories(data / "geodata");
        fs::copy_file(fs::path(VIZ4_BINARY_DIR) / "Source/V7/geodata/CityDBV2.dat", data / "geodata" / "CityDBV2.dat");
        std::ifstream in(fs::path(VIZ4_FIXTURES) / "ndbc/latest_obs.txt", std::ios::binary);
        server_.ServeFile("/data/latest_obs/latest_obs.txt",
                          {.Body = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
        saved_ = ProductsStatus;
        clock_.Install();
        marine::ResetNDBCStations();
        marine::ResetMarineObservationSets();
        marine::ResetMarinePlots();
        ProductsStatus.marineBuoyObsOn = false;
        ProductsStatus.marineShipObsOn = false;
        ProductsStatus.marineObsIdx = 4; // air temperature
        Settings.ndbcSitesOn = false;
    }
    void TearDown() override {
        FreeBuoyExplorer();
        render::MapInteractionMode = render::mimExplore;
        TimelineLiveMode = true;
        TimelinePaused = true;
        TimelinePausedTime = 0;
        ProductsStatus = saved_;
        Settings.ndbcSitesOn = false;
        marine::ResetNDBCStations();
        marine::ResetMarineObservationSets();
        marine::ResetMarinePlots();
        core::ResetProductClock();
        MapWindowTest::TearDown();
    }
    // The configuration the window reads names the NDBC host.
    void UseNDBCHost(const std::string &url) {
        const fs::path ini = root_ / "user" / "VIZ4" / "VIZ4ConfigurationSettings.ini";
        std::ifstream in(ini, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        text = std::regex_replace(text, std::regex("NDBC=[^\n]*"), "NDBC=" + url);
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    }
    bool Open(TFrmMap &map) {
        // The timeline holds the file's hour.
        TimelineLiveMode = false;
        TimelinePaused = true;
        TimelinePausedTime = core::EncodeDateTime(2018, 7, 30, 21, 10);
        if (!OpenStill(map, -77.5f, 33.5f, 163.0f))
            return false;
        ProductsStatus.marineObsIdx = 4; // air temperature (the start read the status file)
        return true;
    }
    static QPoint StationPoint(float lon, float lat) {
        glm::vec3 globe, screen;
        LatLonToGlobe(globe, lon, lat);
        {
            std::lock_guard lock(CameraLock);
            ProjectToScreen(MapCamera, screen, globe);
        }
        return {int(std::lround(screen.x)), int(std::lround(screen.y))};
    }
    // Pixels of a number cell at a station that differ clearly from the frame before the layer was on.
    static int ChangedPixels(const QImage &before, const QImage &after, const QPoint &at) {
        int n = 0;
        for (int dy = -10; dy <= 10; ++dy)
            for (int dx = -14; dx <= 14; ++dx) {
                const QRgb a = before.pixel(at + QPoint(dx, dy)), b = after.pixel(at + QPoint(dx, dy));
                n += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 90;
            }
        return n;
    }
    observations::TSurfaceLayersFrame &Frame() { return *observations::SurfaceLayersFrame; }

    testsupport::TLoopbackServer server_;
    testsupport::TFakeClock clock_{core::EncodeDateTime(2018, 7, 30, 21, 30)};
    TZRK4TimelineProductsStatus saved_;
};

TEST_F(MarinePlotsWindow, TheSurfaceTabsBuoySwitchDrawsTheStationsAndAMarkerOpensTheExplorer) {
    UseNDBCHost(server_.URL(""));
    TFrmMap map;
    if (!Open(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_EQ(NDBCStations.size(), 840u);
    for (const TStationAt &s : kStations)
        ASSERT_TRUE(QRect(QPoint(20, 20), map.DrawWindow->size() - QSize(40, 40)).contains(StationPoint(s.lon, s.lat)))
            << s.id;
    RunEventsForFrames(2);
    const QImage off = ReadDrawnFrame();
    ASSERT_FALSE(off.isNull());

    shell::CategoryTabClick(map, 3);
    ASSERT_NE(observations::SurfaceLayersFrame, nullptr);
    ASSERT_TRUE(Frame().isVisible());
    EXPECT_TRUE(Frame().marineObType[4]->isChecked());
    testsupport::GrabWidget(map, "marine_surface_tab");

    QTest::mouseClick(Frame().sSlider1, Qt::LeftButton, {}, QPoint(6, Frame().sSlider1->height() / 2));
    ASSERT_TRUE(ProductsStatus.marineBuoyObsOn);
    // The loader fetches and parses the file, the renderer adopts the set, the label thread builds the
    // plots; they fade in over 255 ms.
    RunEventsUntil([] { return MarinePlotSet.load() && MarinePlotSet.load()->size() >= 3; }, 60000);
    RunEventsForFrames(30);
    const QImage on = ReadDrawnFrame();
    ASSERT_FALSE(on.isNull());
    on.save("marine_plots_on.png");
    for (const TStationAt &s : kStations)
        EXPECT_GT(ChangedPixels(off, on, StationPoint(s.lon, s.lat)), 15) << s.id;
    EXPECT_FALSE(server_.RequestsTo("/data/latest_obs/latest_obs.txt").empty());

    // Key B shows the station markers and ticks the frame's box without its handler.
    QTest::keyClick(map.DrawWindow, Qt::Key_B);
    ASSERT_TRUE(Settings.ndbcSitesOn);
    EXPECT_TRUE(Frame().sCheckBox1->isChecked());

    render::MapInteractionMode = render::mimInteract;
    const QPoint at = StationPoint(kStations[0].lon, kStations[0].lat);
    ASSERT_TRUE(maptest::ClickWhenHovered(map, at, [] {
        const int32_t i = render::HoveredBuoyIndex.load();
        return i >= 0 && NDBCStations[size_t(i)].id == kStations[0].id;
    })) << "the station's marker was never hovered";
    ASSERT_NE(FrmBuoyExplorer, nullptr);
    EXPECT_TRUE(FrmBuoyExplorer->isVisible());
    EXPECT_TRUE(FrmBuoyExplorer->windowTitle().endsWith(" 41004"));
    map.close();
}

TEST_F(MarinePlotsWindow, ARefusingHostDrawsNothingAndTheWindowKeepsRunning) {
    TFrmMap map;
    if (!Open(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    shell::CategoryTabClick(map, 3);
    QTest::mouseClick(Frame().sSlider1, Qt::LeftButton, {}, QPoint(6, Frame().sSlider1->height() / 2));
    ASSERT_TRUE(ProductsStatus.marineBuoyObsOn);
    RunEventsForFrames(30);
    EXPECT_EQ(MarinePlotSet.load(), nullptr);
    const std::string line = net::LoaderStatusLine("Marine");
    EXPECT_EQ(
        line.rfind("Marine observations: nothing received yet from [ServiceHosts] NDBC (http://127.0.0.1:9) since ", 0),
        0u)
        << line;

    // The METAR switch and parameter buttons are read back by the program's layer-control routine.
    QTest::mouseClick(Frame().sSlider3, Qt::LeftButton, {}, QPoint(6, Frame().sSlider3->height() / 2));
    QTest::mouseClick(Frame().sRadioButton[2], Qt::LeftButton, {}, QPoint(6, Frame().sRadioButton[2]->height() / 2));
    EXPECT_TRUE(ProductsStatus.METAROn);
    EXPECT_EQ(ProductsStatus.metarIndex, 2);
    map.close();
}

} // namespace
