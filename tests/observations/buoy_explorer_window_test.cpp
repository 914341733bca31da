// The buoy explorer window: its caption, the unit lists' value texts, the row slider and its header,
// redraws of the visible tabs only, and a station's files from a loopback NDBC host.
#include "observations/buoy_explorer_window.h"

#include "core/networking.h"
#include "ndbc_test_support.h"
#include "observations/buoy_explorer.h"
#include "platform/ui/queued_call.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using ndbctest::At;

class BuoyExplorerWindow : public ndbctest::TNDBCTest {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        TNDBCTest::SetUp();
        Configuration.serviceHosts.NDBC = server.URL("");
        clock.Install();
        LoadStations("41001 13   34.724  -72.317\n"
                     "41002 13   31.760  -74.840\n");
        const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(clock.UTC() - 1.0 / 24));
        server.ServeFile("/data/realtime2/41002.txt",
                         {.Body = ndbctest::ReadFixture("41002.txt"), .LastModified = modified});
        savedRun_ = net::UIHooks().RunOnUIThread;
        net::UIHooks().RunOnUIThread = [](std::function<void()> fn, bool) {
            platform::ui::QueueCall(qApp, std::move(fn));
        };
        StationStdMetRows.clear();
        StationContWindRows.clear();
        StationSpecWaveRows.clear();
        StationOceanRows.clear();
    }
    void TearDown() override {
        FreeBuoyExplorer();
        net::UIHooks().RunOnUIThread = savedRun_;
        TNDBCTest::TearDown();
    }
    // Opens a station and lets the loader finish, running its calls on this thread.
    void OpenAndLoad(int station) {
        ShowBuoyExplorer(station);
        ASSERT_TRUE(testsupport::WaitUntil([] {
            QCoreApplication::processEvents();
            return FrmBuoyExplorer->sLabel1->text() == "No recent data." || FrmBuoyExplorer->sPageControl1->isVisible();
        }));
        marine::FreeNDBCStationDataLoaders();
        QCoreApplication::processEvents();
    }
    std::string Label(const char *name) { return FrmBuoyExplorer->ValueLabel(name)->text().toStdString(); }

    testsupport::TLoopbackServer server;
    testsupport::TFakeClock clock{At(2018, 8, 1, 15, 30)};
    std::function<void(std::function<void()>, bool)> savedRun_;
};

TEST_F(BuoyExplorerWindow, CaptionAndValueTextsFollowTheUnitLists) {
    OpenAndLoad(0);
    TFrmBuoyExplorer &w = *FrmBuoyExplorer;
    EXPECT_EQ(w.windowTitle().toStdString(), "6-meter NOMAD buoy 41001");
    EXPECT_EQ(w.sLabel1->text().toStdString(), "No recent data.");
    EXPECT_EQ(w.size(), QSize(431, 351));
    struct TCase {
        QComboBox *list;
        int item;
        TExplorerValueKind kind;
        double value;
        std::string text;
    } cases[] = {{w.ComboBox2, 0, evTemperature, 24.0,
                  "75.2 \xC2\xB0"
                  "F"},
                 {w.ComboBox2, 1, evTemperature, 24.0,
                  "24.0 \xC2\xB0"
                  "C"},
                 {w.ComboBox2, 2, evTemperature, 26.85,
                  "300.0 \xC2\xB0"
                  "K"},
                 {w.ComboBox3, 0, evPressure, 9999, "-"},
                 {w.ComboBox1, 2, evSpeed, 10, "19.4 knots"},
                 {w.ComboBox4, 1, evDistance, 1609.344, "1.0 mi"},
                 {w.ComboBox1, 0, evPeriod, 7.0, "7s"},
                 {w.ComboBox1, 0, evPlain, 8.05, "8.1"}};
    for (const TCase &c : cases) {
        c.list->setCurrentIndex(c.item);
        EXPECT_EQ(w.FormatExplorerValue(c.kind, c.value), c.text) << c.text;
    }
}

TEST_F(BuoyExplorerWindow, FiftyRowsMakeASliderOverZeroToFortyNine) {
    OpenAndLoad(0);
    TFrmBuoyExplorer &w = *FrmBuoyExplorer;
    TStdMetRec row;
    row.air_temp = row.water_temp = row.dew_pt = row.mslp = row.vis = row.wvht = row.pTend = row.tide = 9999;
    row.wind_speed = row.wind_gust_speed = row.dpd = row.apd = 9999;
    row.wind_dir = 270;
    row.mwd = 65535;
    for (int i = 0; i < 50; ++i) {
        row.timestamp = At(2018, 8, 1, 15, 0) - i / 24.0;
        StationStdMetRows.push_back(row);
    }
    w.ShowStandardMeteorologicalData();
    EXPECT_EQ(w.TrackBar1->maximum(), 49);
    EXPECT_TRUE(w.Label13->text().endsWith(" (latest)"));
    EXPECT_EQ(Label("Label3"), "Wind Direction: 270\xC2\xB0 (" + DirectionToCompassText(270, false) + ")");
    EXPECT_EQ(Label("Label9"), "Pressure: -");
    EXPECT_EQ(Label("Label10"), "Mean Wave Direction: -");
    w.TrackBar1->setValue(3);
    EXPECT_TRUE(w.Label13->text().startsWith("Observation: "));
    EXPECT_FALSE(w.Label13->text().contains("latest"));
}

TEST_F(BuoyExplorerWindow, AUnitChangeRedrawsOnlyTheVisibleTabs) {
    OpenAndLoad(1);
    TFrmBuoyExplorer &w = *FrmBuoyExplorer;
    // Only the standard file exists: one tab, and no "No recent data.".
    EXPECT_TRUE(w.sPageControl1->isTabVisible(0));
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(w.sPageControl1->isTabVisible(i)) << i;
    EXPECT_FALSE(w.sLabel1->isVisible());
    EXPECT_EQ(Label("met1"), "Air Temperature: -");
    EXPECT_EQ(Label("Label11"), "Water Temperature: 82.4 \xC2\xB0"
                                "F"); // 28.0 C, the newest row
    const int before[4] = {w.redraws[0], w.redraws[1], w.redraws[2], w.redraws[3]};
    w.ComboBox2->setCurrentIndex(1);
    EXPECT_EQ(w.redraws[0], before[0] + 1);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(w.redraws[i], before[i]) << i;
    EXPECT_EQ(Label("Label11"), "Water Temperature: 28.0 \xC2\xB0"
                                "C");
}

TEST_F(BuoyExplorerWindow, ClosingTheWindowTellsTheLoaderToStop) {
    OpenAndLoad(1);
    ASSERT_TRUE(marine::BuoyExplorerHooks.WindowVisible());
    FrmBuoyExplorer->close();
    EXPECT_FALSE(marine::BuoyExplorerHooks.WindowVisible());
    EXPECT_NE(FrmBuoyExplorer, nullptr); // kept for the next opening
}

} // namespace
