// Custom radar in the started map window: the menu item opens "Custom Radar Integration", the site
// is chosen and the layer switched on, the loader fetches the listing of a loopback server (an older
// volume and the KLOT run of 2021-07-29) and the render thread draws the KLOT volume around its site.
#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "radar/custom_radar.h"
#include "radar/nexrad_storm_motion.h"
#include "radar_display/custom_radar_dialog.h"
#include "render/render.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using testsupport::RunEventsUntil;

std::string ReadFixture(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pixels within `radius` of the middle that differ from the picture before.
int ChangedNearMiddle(const QImage &before, const QImage &after, int radius) {
    const int cx = after.width() / 2, cy = after.height() / 2;
    return maptest::ChangedPixels(before, after, QRect(cx - radius, cy - radius, 2 * radius, 2 * radius));
}

class CustomRadarWindow : public maptest::MapWindowTest {
protected:
    void TearDown() override {
        delete radar_display::FrmCustomRadar;
        radar_display::FrmCustomRadar = nullptr;
        // a pass still running waits for the UI thread: it is served until the loader ends
        ProductsStatus.customRadarOn = false;
        RunEventsUntil([] { return !CustomRadarLoaderWorking(); }, 60000);
        FinalizeCustomRadar();
        FreeStormMotionThreads(); // the site's storm motion fetch the volume started
        core::ResetProductClock();
        MapWindowTest::TearDown();
    }

    testsupport::TFakeClock clock_{core::EncodeDateTime(2021, 7, 29, 12, 45, 0)};
    testsupport::TLoopbackServer server_;
};

TEST_F(CustomRadarWindow, MenuItemThenOnDrawsTheKLOTVolume) {
    const fs::path data = root_ / "user" / "VIZ4";
    std::ofstream(data / "customradars.gis") << "KLOT,x,41.6044,-88.0847,663,y,IL,Romeoville\n";
    std::ofstream(data / "CustomRadarServers.dat") << server_.URL("/srv") << "\r\n";
    std::string run;
    std::vector<fs::path> chunks;
    for (const auto &e : fs::directory_iterator(fs::path(VIZ4_FIXTURES) / "nexrad-l2-chunks/230"))
        chunks.push_back(e.path());
    std::sort(chunks.begin(), chunks.end());
    for (const fs::path &c : chunks)
        run += ReadFixture(c);
    const std::string older = ReadFixture(fs::path(VIZ4_FIXTURES) / "nexrad-l2/KDMX20250101_225441_V06");
    server_.ServeFile("/srv/grlevel2.cfg", {.Body = "Site: KLOT\n"});
    server_.ServeFile("/srv/KLOT/KLOT_20210729_123000", {.Body = older});
    server_.ServeFile("/srv/KLOT/KLOT_20210729_123848", {.Body = run});
    server_.ServeFile("/srv/KLOT/dir.list", {.Body = std::to_string(older.size()) + " KLOT_20210729_123000\n" +
                                                     std::to_string(run.size()) + " KLOT_20210729_123848\n"});
    clock_.Install();

    TFrmMap map;
    if (!OpenStill(map, -88.0847f, 41.6044f, 163.45f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    maptest::RunEventsForFrames(3);
    const QImage bare = maptest::ReadDrawnFrame();
    ASSERT_FALSE(bare.isNull());

    map.Chrome->MainMenu->findChild<QAction *>("C7")->trigger();
    radar_display::TFrmCustomRadar *form = radar_display::FrmCustomRadar;
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Custom Radar Integration");
    ASSERT_EQ(form->sComboBox2->count(), 1);
    EXPECT_EQ(form->sComboBox2->currentIndex(), -1);
    form->sComboBox2->setCurrentIndex(0);
    EXPECT_EQ(ProductsStatus.customRadarSite, "KLOT");
    form->sSlider2->click();
    EXPECT_TRUE(ProductsStatus.customRadarOn);
    RunEventsUntil(
        [] {
            const TCustomRadarVolumeRef v = CustomRadarVolumeCount() == 2 ? CustomRadarVolumeAt(1) : nullptr;
            return v && v->SweepCount > 0 && !CustomRadarLoaderWorking();
        },
        120000);
    ASSERT_EQ(CustomRadarVolumeCount(), 2u);
    maptest::RunEventsForFrames(3);
    const QImage drawn = maptest::ReadDrawnFrame();
    EXPECT_GT(ChangedNearMiddle(bare, drawn, 150), 300);
    drawn.save(QString::fromStdString((fs::path(VIZ4_BINARY_DIR) / "custom_radar_window_klot.png").string()));
    // the status log has the engine's lines
    RunEventsUntil([form] { return form->sMemo1->toPlainText().contains("Active index: "); }, 30000);
    EXPECT_TRUE(form->sMemo1->toPlainText().contains("2 item(s) found."));
    map.close();
}

} // namespace
