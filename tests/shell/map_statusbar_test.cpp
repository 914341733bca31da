// The map window's status bar: the camera bars (their names, a press keeps them, the lock of tilt
// and swivel, the following of flights and of the rendering thread's smoothed moves), the memory
// text and the memory-pressure rule with a fake working-set reader.
#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "render/render.h"
#include "shell/camera_moves.h"
#include "shell/map_statusbar.h"

#include "support/event_loop.h"
#include "support/widget_grab.h"

#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MiB = 1048576;

class MapStatusBar : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        ASSERT_TRUE(testsupport::UseDejaVuSans());
        bar_ = new QStatusBar;
        bar_->resize(700, 25);
        controls_ = new shell::TMapStatusBar(bar_);
        Configuration.generalCameraDisableTiltSwivel = false;
        CameraFlightStartTick = -1;
        CurrentCameraPoint = TCameraFloatPoint{};
        for (int bar = 0; bar < shell::cbCount; ++bar)
            shell::SetCameraBarPosition(bar, 0);
    }
    void TearDown() override {
        delete bar_; // owns the controls
        shell::MemoryTimerHooks = {};
        CameraFlightStartTick = -1;
    }
    QStatusBar *bar_ = nullptr;
    shell::TMapStatusBar *controls_ = nullptr;
};

// The bars are found by name: each has a caption, a name and a tip saying which drag on the map moves
// it; a press on a bar's handle keeps the camera where it is.
TEST_F(MapStatusBar, BarsAreNamedAndAPressKeepsTheTiltAndTheLockHoldsIt) {
    bar_->show();
    const struct {
        QSlider *bar;
        const char *name, *drag;
    } rows[] = {{controls_->sTrackBar3, "Tilt", "Ctrl+drag"},
                {controls_->sTrackBar5, "Swivel", "Ctrl+drag"},
                {controls_->sTrackBar6, "Look up or down", "Shift+drag"},
                {controls_->sTrackBar8, "Look left or right", "Shift+drag"}};
    for (const auto &row : rows) {
        EXPECT_EQ(row.bar->accessibleName(), row.name);
        EXPECT_TRUE(row.bar->toolTip().startsWith(row.name)) << row.bar->toolTip().toStdString();
        EXPECT_TRUE(row.bar->toolTip().contains(row.drag)) << row.bar->toolTip().toStdString();
        const auto labels = bar_->findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->buddy() == row.bar; }))
            << row.name << ": a caption beside the bar";
    }

    controls_->sTrackBar3->setValue(20000);
    EXPECT_FLOAT_EQ(CurrentCameraPoint.Tilt, 20.0f);
    QSlider *tilt = controls_->sTrackBar3;
    const int handle = tilt->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, tilt);
    const QPoint onHandle(
        QStyle::sliderPositionFromValue(tilt->minimum(), tilt->maximum(), tilt->value(), tilt->width() - handle) +
            handle / 2,
        tilt->height() / 2);
    QTest::mousePress(tilt, Qt::LeftButton, {}, onHandle);
    QTest::mouseRelease(tilt, Qt::LeftButton, {}, onHandle);
    EXPECT_FLOAT_EQ(CurrentCameraPoint.Tilt, 20.0f);
    EXPECT_EQ(tilt->value(), 20000);

    Configuration.generalCameraDisableTiltSwivel = true;
    controls_->sTrackBar3->setValue(30000);
    controls_->sTrackBar5->setValue(5000);
    EXPECT_EQ(CurrentCameraPoint.Tilt, 0.0f) << "tilt and swivel disabled";
    EXPECT_EQ(CurrentCameraPoint.Swivel, 0.0f);
    Configuration.generalCameraDisableTiltSwivel = false;
}

TEST_F(MapStatusBar, BarsFollowFlightsAndTheRenderingThreadsMoves) {
    CurrentCameraPoint.Tilt = 12.3456f;
    CurrentCameraPoint.Swivel = 1000.4f;
    CurrentCameraPoint.LookAtX = -20.6f;
    shell::TMapStatusBar::FollowCameraFlight();
    EXPECT_EQ(controls_->sTrackBar3->value(), 0) << "no flight: the bars stay";
    CameraFlightStartTick = 10;
    shell::TMapStatusBar::FollowCameraFlight();
    EXPECT_EQ(controls_->sTrackBar3->value(), 12346);
    EXPECT_EQ(controls_->sTrackBar5->value(), 1000);
    EXPECT_EQ(controls_->sTrackBar8->value(), -21);
    EXPECT_EQ(CurrentCameraPoint.Swivel, 1000.0f) << "the bar writes its rounded value back";

    std::thread([] { render::Hooks.CameraTrackBarChanged(5, 777); }).join();
    testsupport::RunEventsUntil([&] { return controls_->sTrackBar5->value() == 777; }, 5000);
    EXPECT_EQ(controls_->sTrackBar5->value(), 777);
    EXPECT_EQ(CurrentCameraPoint.Swivel, 1000.0f) << "the camera already holds the smoothed value";
    testsupport::GrabWidget(*bar_, "map_status_bar_flight");
}

TEST_F(MapStatusBar, MemoryTextIsHighAbove1200MiB) {
    uint64_t bytes = 1200 * MiB;
    shell::MemoryTimerHooks.ReadWorkingSet = [&] { return bytes; };
    Configuration.videoDisableRAMPunishments = true;
    shell::memUpdateTimer();
    EXPECT_EQ(shell::MemoryStatusText(), "1200mb memory use");
    EXPECT_EQ(controls_->MemoryPanel->text(), "1200mb memory use");
    bytes = 1201 * MiB;
    shell::memUpdateTimer();
    EXPECT_EQ(shell::MemoryStatusText(), "1201mb memory use (high)");
    bytes = 0; // unreadable: the text stays
    shell::memUpdateTimer();
    EXPECT_EQ(shell::MemoryStatusText(), "1201mb memory use (high)");
    bar_->show();
    testsupport::GrabWidget(*bar_, "map_status_bar_memory_high");
    Configuration.videoDisableRAMPunishments = false;
}

TEST_F(MapStatusBar, PressureRuleActsOncePerCrossingAbove3000MB) {
    const fs::path root = fs::temp_directory_path() / ("viz4_membar_" + std::to_string(::getpid()));
    fs::create_directories(root / "VIZ4");
    core::SetDataFolderPaths(root.string());
    ReadConfigurationSettingsINI();
    LoadProductStatus();
    const fs::path config = root / "VIZ4" / "VIZ4ConfigurationSettings.ini";
    const fs::path status = root / "VIZ4" / "VIZ4ProductStatus.ini";

    uint64_t bytes = 3000 * MiB;
    int latest = 0, cleared = 0;
    shell::MemoryTimerHooks.ReadWorkingSet = [&] { return bytes; };
    shell::MemoryTimerHooks.GoToLatestTime = [&] { ++latest; };
    shell::MemoryTimerHooks.ClearAllLayers = [&] { ++cleared; };
    Configuration.videoDisableRAMPunishments = false;
    ProductsStatus.loopLength = 6.0f;
    Configuration.bgTileDensity = 900;
    shell::memUpdateTimer();
    EXPECT_EQ(cleared, 0) << "3000 MB is not above the limit";

    fs::remove(config);
    fs::remove(status);
    bytes = 3001 * MiB;
    shell::memUpdateTimer();
    EXPECT_EQ(MemoryUseMB, 3001);
    EXPECT_EQ(latest, 1);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(ProductsStatus.loopLength.load(), 2.0f);
    EXPECT_EQ(Configuration.bgTileDensity.load(), 450);
    EXPECT_TRUE(fs::exists(config));
    EXPECT_TRUE(fs::exists(status));
    shell::memUpdateTimer();
    shell::memUpdateTimer();
    EXPECT_EQ(cleared, 1) << "once while it stays above";

    bytes = 2900 * MiB;
    shell::memUpdateTimer();
    ProductsStatus.loopLength = 1.5f;
    bytes = 5000 * MiB; // above 4 GiB still counts
    shell::memUpdateTimer();
    EXPECT_EQ(cleared, 2) << "again after falling back";
    EXPECT_EQ(ProductsStatus.loopLength.load(), 1.5f);

    bytes = 2900 * MiB;
    shell::memUpdateTimer();
    Configuration.videoDisableRAMPunishments = true;
    bytes = 6000 * MiB;
    shell::memUpdateTimer();
    EXPECT_EQ(cleared, 2) << "never with the punishments disabled";
    Configuration.videoDisableRAMPunishments = false;

    FreeProductStatusINI();
    ConfigurationINI.reset();
    core::SetDataFolderPaths("");
    fs::remove_all(root);
}

} // namespace
