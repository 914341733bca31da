// Lightning in the real map window with the program's own loaders: the basic layers frame is shown
// at start, its "Lightning" switch loads the current hour's flash file from a loopback static data
// host, the layer draws the flashes and counts them for the strike box, and "Options..." opens the
// display settings window.
#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "imagery/basic_layers.h"
#include "imagery/glm_control.h"
#include "imagery/glm_products.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/loopback_http.h"

#include "../imagery/glm_test_support.h"
#include "drawn_frames.h"
#include "map_window_fixture.h"
#include "program_process.h"

#include <cmath>
#include <fstream>

namespace {

using testsupport::RunEventsUntil;

class GLMMapWindow : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        render::Hooks.StartProductLoaders = nullptr;
        data_ = (root_ / "user" / "VIZ4").string() + "/";
        // The flash icons beside the program, as the install lays them out.
        std::filesystem::create_directories(root_ / "Art");
        std::filesystem::copy(std::filesystem::path(VIZ4_SOURCE_DIR) / "Art" / "GLMIcons", root_ / "Art" / "GLMIcons",
                              std::filesystem::copy_options::recursive);
    }
    void TearDown() override {
        FreeGLMDataFiles();
        for (core::TLoaderSlot *slot : core::LoaderSlots())
            slot->Free();
        core::FreeMainEventTimer();
        glmtest::ResetGLMGlobals();
        MapWindowTest::TearDown();
    }
    std::string data_;
};

} // namespace

TEST_F(GLMMapWindow, TheLightningSwitchDrawsTheCurrentHoursFlashes) {
    // The real flashes at their places, a few seconds to two minutes old in the current hour.
    const TDateTime now = NowUTC();
    const std::vector<TGLMHourlyFile> names = BuildGLMHourlyFileNames(now, 0);
    const auto nowTenths = static_cast<int64_t>(std::floor((now - names[0].time) * 864000.0));
    std::vector<TGLMFlashRecord> records = glmtest::ConvertFixtures();
    for (size_t i = 0; i < records.size(); ++i)
        records[i].time = static_cast<uint16_t>(std::max<int64_t>(0, nowTenths - 30 - int64_t(i % 1200)));
    testsupport::TLoopbackServer server;
    server.ServeFile("/glm/" + names[0].name, {.Body = glmtest::Bytes(records)});
    std::string hosts = programtest::LoopbackServiceHosts();
    const std::string key = "StaticData=http://127.0.0.1:9\n";
    hosts.replace(hosts.find(key), key.size(), "StaticData=" + server.URL("") + "\n");
    std::ofstream(data_ + "VIZ4ConfigurationSettings.ini", std::ios::binary | std::ios::trunc)
        << hosts
        << "[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=360\n[GISLayers]\nShowComplimentDownloader=0\n";

    TFrmMap map;
    if (!OpenStill(map, -64, -24, 164.5f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    Settings.lightningRenderingMinEnergyFilter = false;
    ASSERT_TRUE(BasicLayersFrame);
    EXPECT_TRUE(BasicLayersFrame->isVisible()) << "the Basic tab is checked at start";
    ASSERT_FALSE(ProductsStatus.lightningOn);
    QTest::mouseClick(BasicLayersFrame->sSpeedButton2, Qt::LeftButton);
    ASSERT_TRUE(ProductsStatus.lightningOn);
    RunEventsUntil([] { return lightning::GLMFlashesInView.load() > 20; }, 60000);
    EXPECT_GT(lightning::GLMFlashesInView.load(), 20);
    EXPECT_GE(server.RequestsTo("/glm/" + names[0].name).size(), 1u);
    // The strike box shows their count in the interact mode.
    render::MapInteractionMode = render::mimInteract;
    RunEventsUntil([] { return render::InfoBoxRects.load()[3].Shown(); }, 10000);
    EXPECT_TRUE(render::InfoBoxRects.load()[3].Shown());
    maptest::RunEventsForFrames(3);
    const QImage shot = maptest::ReadDrawnFrame();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(QString(VIZ4_BINARY_DIR) + "/grabs");
    shot.save(QString(VIZ4_BINARY_DIR) + "/grabs/glm_map_window.png");
    map.grab().save(QString(VIZ4_BINARY_DIR) + "/grabs/glm_map_window_whole.png");
    EXPECT_TRUE(net::LoaderStatusLine("GLM").empty()) << net::LoaderStatusLine("GLM");

    QTest::mouseClick(BasicLayersFrame->sSpeedButton8, Qt::LeftButton);
    ASSERT_TRUE(FrmGLMControlIfCreated());
    EXPECT_TRUE(FrmGLMControlIfCreated()->isVisible());
    EXPECT_EQ(FrmGLMControlIfCreated()->windowTitle(), "GLM Display Settings");
    delete FrmGLMControlIfCreated();
    map.close();
}
