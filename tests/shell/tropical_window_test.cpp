// The tropical page in the started map window, the hurricane centre's server on loopback and the
// product clock on 20 May 2019: with no index anywhere (the static host refuses every connection)
// the list says the index could not be fetched; with the index served, tab 11 lists AL01 and Ctrl+Alt+T draws its best
// track from the real b-deck.
#include "core/basic_products.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "hazards/tropical_products.h"
#include "hazards/tropical_ui.h"
#include "render/render.h"
#include "shell/map.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include "drawn_frames.h"
#include "hazards/tropical_test_support.h"
#include "map_window_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunEventsUntil;

// Andrea's best track runs from 30 N 69 W to 35 N 64 W.
constexpr float kLon = -66.5f, kLat = 32.5f;

class TropicalWindow : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", root_ / "Art", fs::copy_options::recursive);
        tropicaltest::ResetTropicalState();
    }
    void TearDown() override {
        Settle();
        tropicaltest::ForgetTropicalProducts();
        tropicaltest::ResetTropicalState();
        for (TSharedText *host : {&Configuration.serviceHosts.NHCFTP, &Configuration.serviceHosts.NHC,
                                  &Configuration.serviceHosts.NWSGateway})
            *host = "";
        MapWindowTest::TearDown();
    }
    // Waits for the tropical updater and loader, running the events meanwhile: the updater hands
    // its steps to this (the UI) thread and waits for them.
    static void Settle() {
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            WaitForTropicalThreads();
            done = true;
        });
        RunEventsUntil([&] { return done.load(); }, 60000);
        waiter.join();
    }
    static QStringList Rows() {
        QStringList rows;
        for (int i = 0; TropicalUIFrame && i < TropicalUIFrame->ActiveSystems->count(); ++i)
            rows << TropicalUIFrame->ActiveSystems->item(i)->text();
        return rows;
    }
    // Pixels that differ clearly between two frames.
    static int Changed(const QImage &a, const QImage &b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                n += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60;
            }
        return n;
    }

    testsupport::TLoopbackServer server_;
};

TEST_F(TropicalWindow, TabElevenListsTheStormAndCtrlAltTDrawsItsBestTrack) {
    TFrmMap map;
    if (!OpenStill(map, kLon, kLat, 163.6f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_NE(TropicalUIFrame, nullptr);
    testsupport::TFakeClock clock(core::EncodeDateTime(2019, 5, 20, 22, 0));
    clock.Install();
    for (TSharedText *host :
         {&Configuration.serviceHosts.NHCFTP, &Configuration.serviceHosts.NHC, &Configuration.serviceHosts.NWSGateway})
        *host = server_.URL("");
    ASSERT_EQ(Configuration.serviceHosts.StaticData.load(), "http://127.0.0.1:9");

    // No index on the hurricane centre's server, and none from the static host: the list says so,
    // naming both hosts and why.
    map.UpdateHeaderTabUI(11, false);
    EXPECT_TRUE(TropicalUIFrame->isVisible());
    const QString failure = "Storm index could not be fetched: " + QString::fromStdString(server_.URL("")) +
                            " (HTTP 404 Not Found), http://127.0.0.1:9 (";
    RunEventsUntil([&] { return Rows().size() == 1 && Rows()[0].startsWith(failure); }, 30000);
    ASSERT_EQ(Rows().size(), 1);
    EXPECT_TRUE(Rows()[0].startsWith(failure)) << Rows()[0].toStdString();
    Settle();

    // The index and the b-deck served: the tab lists the storm.
    tropicaltest::TTcvitals v;
    v.number = 1, v.name = "ANDREA", v.year = 2019, v.month = 5, v.day = 20, v.hour = 18;
    v.latTenths = 306, v.lonTenths = 688, v.wind = 15;
    server_.ServeFile("/atcf/com/tcvitals", {v.Line() + "\n"});
    server_.ServeFile("/atcf/btk/bal012019.dat", {gistest::ReadText(fs::path(VIZ4_FIXTURES) / "atcf/bal012019.dat")});
    map.UpdateHeaderTabUI(11, false);
    RunEventsUntil([] { return Rows().size() == 1 && Rows()[0].endsWith("(01L)"); }, 30000);
    ASSERT_EQ(Rows(), QStringList{" ANDREA (01L)"});
    Settle();

    maptest::RunEventsForFrames(2);
    const QImage before = maptest::ReadDrawnFrame();
    QTest::keyClick(map.DrawWindow, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(ProductsStatus.tropicalSystemsOn);
    EXPECT_TRUE(ProductsStatus.tropicalBestTrackOn);
    EXPECT_TRUE(TropicalUIFrame->sSlider2->isChecked());
    RunEventsUntil([] { return !TropicalBestTrackObjects.IsRenderEmpty(); }, 30000);
    Settle();
    maptest::RunEventsForFrames(3);
    const QImage after = maptest::ReadDrawnFrame();
    ASSERT_FALSE(after.isNull());
    QDir().mkpath(QString(VIZ4_BINARY_DIR) + "/grabs");
    after.save(QString(VIZ4_BINARY_DIR) + "/grabs/tropical_window_best_track.png");
    EXPECT_GT(Changed(before, after), 200);
    map.close();
}

} // namespace
