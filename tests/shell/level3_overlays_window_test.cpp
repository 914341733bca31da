// The Level III overlays in the started map window: the radar frame's cells and hail boxes fetch the
// overlay products from a loopback gateway and the render thread draws them around the site; with a
// gateway that refuses every connection the window goes on drawing and nothing waits.
#include "core/basic_products.h"
#include "core/settings.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level3_load.h"
#include "radar/nexrad_level3_overlays.h"
#include "radar_display/nexrad_render.h"
#include "radar_display/nexrad_render_overlays.h"
#include "radar_display/radar_ui_frame.h"
#include "render/render.h"
#include "shell/map.h"

#include <QCheckBox>
#include <QImage>
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/level3_listing.h"
#include "support/loopback_http.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::Level3Listing;
using testsupport::Level3ListingRow;
using testsupport::Level3RemotePath;
using testsupport::RunEventsUntil;
using testsupport::UnixOf;

constexpr int kNewest = NEXRADLevel3NonRadialFrameCount - 1;

std::string ReadFixture(const std::string &name) {
    std::ifstream in(fs::path(VIZ4_FIXTURES) / "nexrad-l3" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TDateTime NewestTime(int slot) {
    std::shared_lock lock(NEXRADLevel3NonRadialBusy);
    return NEXRADLevel3NonRadialProducts[size_t(slot)][kNewest].L3_DATA.timestamp;
}

// Pixels within `radius` of the middle that differ from the picture before.
int ChangedNearMiddle(const QImage &before, const QImage &after, int radius) {
    int n = 0;
    const int cx = after.width() / 2, cy = after.height() / 2;
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x) {
            const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
            n += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60;
        }
    return n;
}

class Level3OverlaysWindow : public maptest::MapWindowTest {
protected:
    // The window's data folder with the gateway and the radar site set; the overlay products' clock
    // and the radar layer's map time are the fake clock's.
    void Prepare(const std::string &site, const std::string &gateway) {
        const fs::path data = root_ / "user" / "VIZ4";
        std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
            << "[ServiceHosts]\nTimeServer=127.0.0.1\nStaticData=http://127.0.0.1:9\nProductWebSite=http://"
               "127.0.0.1:9\nNWSGateway="
            << gateway
            << "\n[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=360\n[GISLayers]\nShowComplimentDownloader=0\n";
        std::ofstream(data / "VIZ4Settings.ini", std::ios::binary) << "[NEXRAD]\nSite=" << site << "\n";
        // The icons' sheets lie beside the program.
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", root_ / "Art", fs::copy_options::recursive);
        clock_.Install();
        core::ProductClock.Sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10)); };
        radar_display::Hooks.TimelineTime = [this] { return clock_.UTC(); };
    }
    // One listed file of a product, at its own time; the clock goes to three minutes after it.
    void Serve(const std::string &code, const std::string &site, const std::string &file) {
        const std::string body = ReadFixture(file);
        TNEXRADLevel3Message m;
        ASSERT_TRUE(
            ReadNEXRADLevel3Message(std::span(reinterpret_cast<const uint8_t *>(body.data()), body.size()), m).ok);
        const TDateTime t = std::floor(m.timestamp * 1440) / 1440;
        server_.ServeFile(Level3RemotePath(code, site, ""),
                          {.Body = Level3Listing({Level3ListingRow(42, t)}), .ContentType = "text/html"});
        server_.ServeFile(Level3RemotePath(code, site, "sn.0042"), {.Body = body, .LastModified = UnixOf(t)});
        server_.ServeFile(Level3RemotePath(code, site, "sn.last"), {.Body = body, .LastModified = UnixOf(t)});
        clock_.SetUTC(std::max(clock_.UTC(), m.timestamp + 3.0 / 1440));
    }
    void TearDown() override {
        ProductsStatus.nexradTracks = ProductsStatus.nexradHAILIcons = false;
        // The engine's own end: no new Level 3 work starts, then every loader it ran is joined and
        // freed, those handed back to it after a site change too.
        nexrad_engine::FreeEngine();
        nexrad_overlays::Reset();
        radar_display::Hooks.TimelineTime = nullptr;
        core::ResetProductClock();
        MapWindowTest::TearDown();
    }
    // Ticks overlay boxes of the radar frame as a user does.
    static void Tick(std::initializer_list<QCheckBox * radar_display::TRadarUIFrame::*> boxes) {
        for (auto box : boxes)
            (radar_display::RadarUIFrame->*box)->click();
    }

    testsupport::TFakeClock clock_{0};
    testsupport::TLoopbackServer server_;
};

TEST_F(Level3OverlaysWindow, CellPointsAroundTheSiteAndNothingWaitsOnARefusingGateway) {
    // The 2011-08-28 07:02 volume of KOKX, a few minutes later; the gateway refuses at first.
    Prepare("KOKX", "http://127.0.0.1:9");
    Serve("58sti", "kokx", "jjhelmus/KOKX_SDUS31_NSTOKX_201108280702");
    Serve("p59hi", "kokx", "jjhelmus/KOKX_SDUS61_NHIOKX_201108280702");
    TFrmMap map;
    if (!OpenStill(map, -72.864f, 40.865f, 163.45f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_NE(radar_display::RadarUIFrame, nullptr);
    nexrad_engine::SetLevel3State(2); // the Level III downloads walk their queue
    maptest::RunEventsForFrames(3);
    const QImage bare = maptest::ReadDrawnFrame();
    ASSERT_FALSE(bare.isNull());

    using F = radar_display::TRadarUIFrame;
    Tick({&F::sCheckBox10, &F::sCheckBox9});
    EXPECT_TRUE(ProductsStatus.nexradTracks && ProductsStatus.nexradHAILIcons);
    // The pass tries the listing and gives up; frames keep coming and nothing is drawn.
    RunEventsUntil(
        [] {
            std::lock_guard guard(NEXRADLevel3NonRadialIndexLock);
            return NEXRADLevel3NonRadialIndexes[0].Site == "KOKX" && NEXRADLevel3NonRadialIndexes[4].Site == "KOKX";
        },
        60000);
    const auto start = std::chrono::steady_clock::now();
    maptest::RunEventsForFrames(3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(ChangedNearMiddle(bare, maptest::ReadDrawnFrame(), 150), 0);
    EXPECT_EQ(NewestTime(0), 0);

    // The gateway answers: the next forced pass lists, fetches and loads both products.
    Configuration.serviceHosts.NWSGateway = server_.URL("");
    RequestNEXRADLevel3NonRadialUpdate(true);
    RunEventsUntil([] { return NewestTime(0) > 0 && NewestTime(4) > 0; }, 60000);
    ASSERT_GT(NewestTime(0), 0);
    ASSERT_GT(NewestTime(4), 0);
    maptest::RunEventsForFrames(3);
    const QImage cells = maptest::ReadDrawnFrame();
    EXPECT_GT(ChangedNearMiddle(bare, cells, 150), 20);
    cells.save(QString::fromStdString((fs::path(VIZ4_BINARY_DIR) / "level3_overlays_window_kokx.png").string()));
    map.close();
}

// The hail icons of KLSX at 01:55 on 2021-12-11 (the KOKX and KBMX hail tables give no cell a hail
// probability above 0, so they draw no icon).
TEST_F(Level3OverlaysWindow, HailIconsAroundTheSite) {
    Prepare("KLSX", server_.URL(""));
    Serve("p59hi", "klsx", "KLSX_SDUS63_NHILSX_202112110152");
    TFrmMap map;
    if (!OpenStill(map, -90.683f, 38.699f, 163.45f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    nexrad_engine::SetLevel3State(2);
    maptest::RunEventsForFrames(3);
    const QImage bare = maptest::ReadDrawnFrame();
    using F = radar_display::TRadarUIFrame;
    Tick({&F::sCheckBox9});
    RunEventsUntil([] { return NewestTime(4) > 0; }, 60000);
    ASSERT_GT(NewestTime(4), 0);
    maptest::RunEventsForFrames(3);
    const QImage hail = maptest::ReadDrawnFrame();
    EXPECT_GT(ChangedNearMiddle(bare, hail, 150), 50);
    hail.save(QString::fromStdString((fs::path(VIZ4_BINARY_DIR) / "level3_overlays_window_klsx.png").string()));
    map.close();
}

} // namespace
