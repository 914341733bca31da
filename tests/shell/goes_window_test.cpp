// The GOES-16 CONUS sandwich in the real map window with the program's own product loaders: from a
// loopback static data host the default product status (national radar on, satellite choice 7) draws
// the IR/VIS sandwich over the plains; with every host closed the status line names the host key.
#include "core/basic_products.h"
#include "core/loader_status.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "imagery/basic_layers.h"
#include "imagery/goes_extended.h"
#include "imagery/goes_loader.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "shell/alpha_selector.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/palette_selector.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QSlider>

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

// The satellite and national radar "More" panels: each option, pressed in its panel, reaches the layer
// that draws: the legend switches its legend, "Blend frames" the frames' blending, the palette and
// alpha buttons open their pickers on the layer's channel, and a pick changes what the layer reads.
TEST_F(GOESMapWindow, EverySatelliteAndNationalRadarOptionReachesItsLayer) {
    testsupport::TLoopbackServer server;
    const int64_t now = static_cast<int64_t>(core::DateTimeToUnix(NowUTC()));
    const std::string frame = std::to_string(now - now % 60 - 300) + ".jpg";
    const auto grey = [](int, int) { return std::array<uint8_t, 3>{128, 128, 128}; };
    server.ServeFile("/goes_r/16/c/14/ls", {.Body = frame + "\n"});
    server.ServeFile("/goes_r/16/c/14/" + frame, {.Body = testsupport::MakeJPEG(2500, 1500, grey)});
    server.ServeFile("/bref2/ls", {.Body = frame + "\n"});
    server.ServeFile("/bref2/" + frame, {.Body = testsupport::MakeJPEG(3500, 1750, grey)});
    std::string hosts = programtest::LoopbackServiceHosts();
    const std::string key = "StaticData=http://127.0.0.1:9\n";
    hosts.replace(hosts.find(key), key.size(), "StaticData=" + server.URL("") + "\n");
    WriteConfiguration(hosts);
    // Band 14 ("IR") and the base reflectivity in one palette (not typed by precipitation).
    std::ofstream(data_ + "VIZ4ProductStatus.ini", std::ios::binary | std::ios::trunc)
        << "[ProductStatus]\nSatelliteOn=1\nSatelliteProductIndex=5\nNationalRadarOn=1\nNationalRadarIdx="
           "0\nNationalRadarPrecipTyped=0\n";

    TFrmMap map;
    if (!OpenStill(map, -95, 37, 163.7f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_EQ(ProductsStatus.satelliteIndex, 5);
    const auto layer = [](int group, int product) {
        const TZRK4RasterObjectManager *m = RasterObjectManager.load();
        return m ? m->RasterObjects[size_t(group)][size_t(product)].Get() : nullptr;
    };
    const auto hasFrames = [&](int group, int product) {
        const TZRK4RasterObjectRef o = layer(group, product);
        if (!o)
            return false;
        const uint32_t frames = o->FrameCount;
        return frames > 0;
    };
    RunEventsUntil([&] { return hasFrames(2, 5) && hasFrames(0, 0); }, 60000);
    ASSERT_TRUE(hasFrames(2, 5));
    ASSERT_TRUE(hasFrames(0, 0));

    struct Case {
        const char *what;
        const char *more;
        int panelTag;
        const char *legend, *blend;
        render::TLegendRow role; // the legend's source
        int paletteChannel, alphaChannel;
        TZRK4RasterObjectRef object;
        core::TSharedText *palette;
        core::TShared<uint8_t> *alpha;
    };
    TZRK4Settings &s = Settings;
    const Case cases[] = {
        {"satellite", "sSpeedButton5", shell::opGOES, "goesLegend", "goesBlendFrames", render::lrGOES, 38 + 14, 1,
         layer(2, 5), &s.goesBandPals[14], &s.goesAlpha},
        {"national radar", "sSpeedButton4", shell::opNationalRadar, "nrLegend", "nrBlendFrames",
         render::lrNationalRadar, 0, 0, layer(0, 0), &s.nrColorPalette, &s.nrAlpha},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (map.HeaderTabUIIndex != 2)
            shell::CategoryTabClick(map, 2);
        auto *more = BasicLayersFrame->findChild<QAbstractButton *>(c.more);
        ASSERT_NE(more, nullptr);
        more->click();
        QWidget *panel = map.Chrome->OptionPanels.at(c.panelTag);
        RunEventsUntil([&] { return panel->isVisible(); }, 10000);
        ASSERT_TRUE(panel->isVisible());

        // The legend switch: the layer's legend comes and goes with it.
        auto *legend = panel->findChild<QCheckBox *>(c.legend);
        ASSERT_NE(legend, nullptr);
        std::vector<render::TLegendRequest> r;
        const bool before = render::LegendSources[c.role](r);
        EXPECT_EQ(before, legend->isChecked());
        legend->click();
        r.clear();
        EXPECT_EQ(render::LegendSources[c.role](r), !before);
        if (!r.empty()) {
            EXPECT_EQ(r.back().palette, c.palette->load());
        }
        legend->click();
        EXPECT_EQ(render::LegendSources[c.role](r), before);

        // "Blend frames": what the layer reads.
        auto *blend = panel->findChild<QCheckBox *>(c.blend);
        ASSERT_NE(blend, nullptr);
        ASSERT_TRUE(c.object->PBlendFrames);
        blend->click();
        EXPECT_EQ(c.object->PBlendFrames->load(), blend->isChecked());
        blend->click();
        EXPECT_EQ(c.object->PBlendFrames->load(), blend->isChecked());

        // The palette button opens the picker on the layer's channel; a pick is the layer's palette.
        QAbstractButton *paletteButton = nullptr, *alphaButton = nullptr;
        for (QAbstractButton *b : panel->findChildren<QAbstractButton *>()) {
            if (b->text().contains("palette"))
                paletteButton = b;
            if (b->text() == "Alpha")
                alphaButton = b;
        }
        ASSERT_NE(paletteButton, nullptr);
        paletteButton->click();
        ASSERT_NE(PaletteSelectorIfCreated(), nullptr);
        EXPECT_EQ(PaletteSelectorIfCreated()->Channel(), c.paletteChannel);
        EXPECT_TRUE(PaletteSelectorIfCreated()->isVisible());
        ASSERT_FALSE(ColorPalettes.empty());
        const std::string other =
            ColorPalettes.back().name == c.palette->load() ? ColorPalettes.front().name : ColorPalettes.back().name;
        PaletteSelectorIfCreated()->ApplyPaletteToChannel(other);
        EXPECT_EQ(c.palette->load(), other);
        ASSERT_TRUE(c.object->PPalStr);
        EXPECT_EQ(c.object->PPalStr->load(), other);
        PaletteSelectorIfCreated()->Done();

        // The alpha button opens the picker on the layer's channel; the bar is the layer's alpha.
        ASSERT_NE(alphaButton, nullptr);
        alphaButton->click();
        EXPECT_EQ(FrmAlphaSelector()->Channel(), c.alphaChannel);
        EXPECT_TRUE(FrmAlphaSelector()->isVisible());
        QSlider *bar = FrmAlphaSelector()->Slider();
        bar->setValue(bar->value() == bar->minimum() + 40 ? bar->minimum() + 60 : bar->minimum() + 40);
        ASSERT_TRUE(c.object->PAlpha);
        EXPECT_EQ(c.object->PAlpha->load(), c.alpha->load());
        EXPECT_EQ(int(c.alpha->load()), bar->value());
        FrmAlphaSelector()->Done();

        more->click();
        RunEventsUntil([&] { return !panel->isVisible(); }, 10000);
    }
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
