// The GOES-16 CONUS sandwich in the real map window with the program's own product loaders: from a
// loopback static data host the default product status (national radar on, satellite choice 7) draws
// the IR/VIS sandwich over the plains; with every host closed the status line names the host key.
#include "core/basic_products.h"
#include "core/loader_status.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "imagery/goes_extended.h"
#include "imagery/goes_loader.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_overlay.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QImage>
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/loopback_http.h"
#include "support/tile_images.h"

#include "../imagery/goes_test_support.h"
#include "drawn_frames.h"
#include "map_window_fixture.h"
#include "program_process.h"

#include <chrono>
#include <cmath>
#include <fstream>

namespace {

using testsupport::RunEventsUntil;

class GOESMapWindow : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        // The program's own loaders, against hosts on this machine only.
        render::Hooks.StartProductLoaders = nullptr;
        data_ = (root_ / "user" / "VIZ4").string() + "/";
        goestest::InstallGridFile(data_, "G16CMIPCProj.dat");
    }
    void TearDown() override {
        // The product scheduler and loaders these tests start end with them, before the next test's window.
        for (core::TLoaderSlot *slot : core::LoaderSlots())
            slot->Free();
        core::FreeMainEventTimer();
        MapWindowTest::TearDown();
    }
    void WriteConfiguration(const std::string &hosts) {
        std::ofstream(data_ + "VIZ4ConfigurationSettings.ini", std::ios::binary | std::ios::trunc)
            << hosts
            << "[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=360\n[GISLayers]\nShowComplimentDownloader=0\n";
    }
    std::string data_;
};

} // namespace

TEST_F(GOESMapWindow, TheSandwichDrawsFromALoopbackHost) {
    testsupport::TLoopbackServer server;
    const int64_t now = static_cast<int64_t>(core::DateTimeToUnix(NowUTC()));
    const std::string frame = std::to_string(now - now % 60 - 300) + ".jpg";
    // Band 2 at half its range (visible 0.5: full brightness), band 14 at half its range.
    for (const char *band : {"2", "14"}) {
        const std::string base = std::string("/goes_r/16/c/") + band + "/";
        server.ServeFile(base + "ls", {.Body = frame + "\n"});
        server.ServeFile(base + frame, {.Body = testsupport::MakeJPEG(2500, 1500, [](int, int) {
                                            return std::array<uint8_t, 3>{128, 128, 128};
                                        })});
    }
    std::string hosts = programtest::LoopbackServiceHosts();
    const std::string key = "StaticData=http://127.0.0.1:9\n";
    hosts.replace(hosts.find(key), key.size(), "StaticData=" + server.URL("") + "\n");
    WriteConfiguration(hosts);

    TFrmMap map;
    if (!OpenStill(map, -95, 37, 163.7f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    Settings.atmosphereOn = false; // the colours are read without the haze over the map
    ASSERT_TRUE(ProductsStatus.satelliteOn);
    ASSERT_EQ(ProductsStatus.satelliteIndex, 7);
    // Both band products fetch their frame.
    RunEventsUntil([&] { return server.Requests().size() >= 4; }, 60000);
    const TMapColorPalette *palette = FindColorPalette(Settings.goesBandPals[14].load());
    ASSERT_TRUE(palette);
    const float kelvin = 173.09822f + 128 / 255.0f * (302.85464f - 173.09822f);
    const uint32_t ir = ColorMappingLookup(palette->colorPalette.colors, true, kelvin);
    const int r = int((ir >> 16) & 255), g = int((ir >> 8) & 255), b = int(ir & 255);
    bool drawn = false;
    QRgb centre = 0;
    for (int i = 0; i < 60 && !drawn; ++i) {
        maptest::RunEventsForFrames(2);
        const QImage shot = maptest::ReadDrawnFrame();
        ASSERT_FALSE(shot.isNull());
        centre = shot.pixel(shot.width() / 2, shot.height() / 2);
        drawn =
            std::abs(qRed(centre) - r) <= 12 && std::abs(qGreen(centre) - g) <= 12 && std::abs(qBlue(centre) - b) <= 12;
    }
    EXPECT_TRUE(drawn) << "centre " << qRed(centre) << "," << qGreen(centre) << "," << qBlue(centre) << " expected "
                       << r << "," << g << "," << b;
    // The national radar has nothing from this host: its line names the key.
    RunEventsUntil([] { return net::LoaderStatusLine("Raster").find("National radar") != std::string::npos; }, 30000);
    EXPECT_EQ(net::LoaderStatusLine("Raster").find("GOES-16 CONUS"), std::string::npos);
    map.close();
}

TEST_F(GOESMapWindow, ClosedHostsShowTheStatusLine) {
    WriteConfiguration(programtest::LoopbackServiceHosts());
    TFrmMap map;
    if (!OpenStill(map, -95, 37, 163.7f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    // Each group's first pass fails at once; then the line names both.
    const std::string expected = "National radar, GOES-16 CONUS: nothing received yet from [ServiceHosts] StaticData "
                                 "(http://127.0.0.1:9) since ";
    RunEventsUntil([&] { return net::LoaderStatusLine("Raster").rfind(expected, 0) == 0; }, 60000);
    EXPECT_EQ(net::LoaderStatusLine("Raster").rfind(expected, 0), 0u) << net::LoaderStatusLine("Raster");
    // The menu's manual loader and the extended window open by their class names.
    core::CallHook(shell::ChromeHooks.ShowToolWindow, std::string("TFrmGOESLoader"));
    ASSERT_TRUE(FrmGOESLoaderIfCreated());
    EXPECT_TRUE(FrmGOESLoaderIfCreated()->isVisible());
    EXPECT_EQ(FrmGOESLoaderIfCreated()->windowTitle(), "GOES-R Manual Loader");
    core::CallHook(shell::ChromeHooks.ShowToolWindow, std::string("TFrmGOESExtended"));
    ASSERT_TRUE(FrmGOESExtendedIfCreated());
    EXPECT_TRUE(FrmGOESExtendedIfCreated()->isVisible());
    map.close();
}
