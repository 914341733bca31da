// The timeline bar driven with QTest under the display: start state, play and pause against the loop
// clock, steps and their sizes, the slider's end, the model timeline switch and the loop-length spin;
// grabbed and looked at.
#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "imagery/raster_engine.h"
#include "radar/nexrad_engine.h"
#include "radar_display/nexrad_render.h"
#include "render/render.h"
#include "render/render_timeline.h"
#include "shell/layer_controls.h"
#include "shell/timeline_bar.h"
#include "support/widget_grab.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr double kMinute = 1.0 / 1440.0;

class TimelineBar : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        ASSERT_TRUE(testsupport::UseDejaVuSans()) << "DejaVu Sans does not resolve (fonts-dejavu-core)";
        savedSettings_ = Settings;
        savedStatus_ = ProductsStatus;
        render::ResetTimelineState();
        render::TimelineHooks = {};
        render::TimelineHooks.NowUTC = [this] { return now_; };
        shell::InstallTimelineHooks();
        render::TimelineHooks.RasterManagerExists = nullptr; // no raster manager in these tests
        shell::ProductCalls = {};
        shell::ProductCalls.ForceRefreshAllProducts = [this] { ++refreshes_; };
        shell::ProductCalls.RenderFrame = [this] { ++frames_; };
        shell::ProductCalls.SaveProductStatus = [this] { ++saves_; };
        shell::ProductCalls.StartProductLoaders = [this] { ++starts_; };
        Settings.generalLoopSpeedMinLoopTime = 3000;
        Settings.generalLoopSpeedMaxLoopTime = 100000;
        Settings.generalLoopSpeedEndDelay = 500;
        Settings.nexradTimelineConstrain = false;
        Settings.mrmsTimelineConstrain = false;
        ProductsStatus.nexradOn = ProductsStatus.customRadarOn = ProductsStatus.mrmsOn = false;
        ProductsStatus.loopLength = 2.0f;
        FrameTick = 10000;
        host_ = std::make_unique<QWidget>();
        bar_ = shell::HostTimelineBar(host_.get());
        host_->resize(900, host_->height());
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
    }
    void TearDown() override {
        host_.reset();
        shell::ProductCalls = {};
        render::TimelineHooks = {};
        render::ResetTimelineState();
        Settings = savedSettings_;
        ProductsStatus = savedStatus_;
    }
    void Click(QToolButton *b) { QTest::mouseClick(b, Qt::LeftButton); }
    // One frame of the renderer's clock at the given tick.
    void Frame(uint32_t tick) {
        FrameTick = tick;
        if (TimelineLiveMode)
            MapTime = now_;
        UpdateTimelineClock();
    }
    // Starts the loop and lets the clock build it: two hours, 3000 ms at tick 10000.
    void Play() {
        Click(bar_->ToolButton5);
        Frame(10000);
    }
    TDateTime now_ = core::EncodeDateTime(2024, 5, 1, 12, 0, 0);
    std::unique_ptr<QWidget> host_;
    TTimelineBar *bar_ = nullptr;
    int refreshes_ = 0, frames_ = 0, saves_ = 0, starts_ = 0;
    TZRK4Settings savedSettings_;
    TZRK4TimelineProductsStatus savedStatus_;
};

TEST_F(TimelineBar, StartsPausedAndLivePlayLeavesLive) {
    EXPECT_TRUE(TimelinePaused);
    EXPECT_TRUE(TimelineLiveMode);
    EXPECT_FALSE(bar_->sTrackBar1->isEnabled());
    EXPECT_EQ(TTimelineBar::ImageIndex(bar_->ToolButton5), shell::tiPlay);
    EXPECT_TRUE(bar_->sToolBar1->isVisible());
    EXPECT_FALSE(bar_->sToolBar2->isVisible());
    const QImage start = testsupport::GrabWidget(*host_, "timeline_bar_start");
    EXPECT_GT(testsupport::DistinctColours(start), 8);

    Play();
    EXPECT_FALSE(TimelinePaused);
    EXPECT_FALSE(TimelineLiveMode);
    EXPECT_EQ(refreshes_, 1);
    EXPECT_TRUE(bar_->sTrackBar1->isEnabled());
    EXPECT_EQ(TTimelineBar::ImageIndex(bar_->ToolButton5), shell::tiPause);
    // The raster and radar libraries see the loop through their hooks.
    EXPECT_FALSE(raster::TimelineLiveMode());
    EXPECT_FALSE(radar_display::TimelineLiveMode());
    EXPECT_FALSE(nexrad_engine::Hooks.TimelineLiveMode());
    const TTimelineLoopValues loop = MainTimelineLoop.Read();
    EXPECT_EQ(loop.EndTick - loop.StartTick, 3000u);
    EXPECT_NEAR(MapTime.load(), now_ - 2.0 / 24, 1e-7);
    testsupport::GrabWidget(*host_, "timeline_bar_playing");

    // Pressing play again pauses; a second play does not refresh again.
    Click(bar_->ToolButton5);
    Click(bar_->ToolButton5);
    EXPECT_EQ(refreshes_, 1);
}

TEST_F(TimelineBar, PauseWaitPlayResumesAtTheFrozenTime) {
    Play();
    Frame(10000 + 1500); // half way: one hour back
    const TDateTime halfWay = MapTime.load();
    ASSERT_NEAR(halfWay, now_ - 1.0 / 24, 1e-5);
    Click(bar_->ToolButton5); // pause
    EXPECT_TRUE(TimelinePaused);
    EXPECT_DOUBLE_EQ(TimelinePausedTime.load(), halfWay);
    EXPECT_EQ(bar_->sTrackBar1->value(), 50);
    Frame(10000 + 60000); // a minute later the map still shows the frozen time
    EXPECT_DOUBLE_EQ(MapTime.load(), halfWay);
    Click(bar_->ToolButton5); // play
    Frame(10000 + 60000);
    EXPECT_NEAR(MapTime.load(), halfWay, 1e-6);
    Frame(10000 + 60000 + 750);
    EXPECT_NEAR(MapTime.load(), now_ - 0.5 / 24, 1e-5);
}

TEST_F(TimelineBar, StepsStayWithinTheLoopAndSetTheProbeRelease) {
    Play();
    FrameTick = 20000;
    const TTimelineLoopValues loop = MainTimelineLoop.Read();
    Click(bar_->ToolButton10); // latest: paused, live, at the end
    EXPECT_TRUE(TimelinePaused);
    EXPECT_TRUE(TimelineLiveMode);
    EXPECT_FALSE(bar_->sTrackBar1->isEnabled());
    EXPECT_DOUBLE_EQ(TimelinePausedTime.load(), loop.EndTime);
    EXPECT_FALSE(TimelineAtEnd); // the exact time is kept, not the slider's grid
    EXPECT_EQ(ProbeReleaseTick.load(), 20100u);
    Click(bar_->ToolButton9); // next at the end stays at the end and leaves live
    EXPECT_DOUBLE_EQ(TimelinePausedTime.load(), loop.EndTime);
    EXPECT_FALSE(TimelineLiveMode);
    EXPECT_EQ(refreshes_, 2);
    EXPECT_TRUE(bar_->sTrackBar1->isEnabled());
    FrameTick = 30000;
    Click(bar_->ToolButton2); // first
    EXPECT_DOUBLE_EQ(TimelinePausedTime.load(), loop.StartTime);
    EXPECT_EQ(bar_->sTrackBar1->value(), 0);
    EXPECT_EQ(ProbeReleaseTick.load(), 30100u);
    Click(bar_->ToolButton3); // previous at the start stays
    EXPECT_DOUBLE_EQ(TimelinePausedTime.load(), loop.StartTime);
    Click(bar_->ToolButton9);
    EXPECT_NEAR(TimelinePausedTime.load(), loop.StartTime + 20 * kMinute, 1e-9);
    Frame(30000);
    EXPECT_NEAR(MapTime.load(), loop.StartTime + 20 * kMinute, 1e-9);
    EXPECT_GE(frames_, 5); // each step draws a frame at once
}

TEST_F(TimelineBar, StepSizeFollowsTheFrameIntervals) {
    struct Case {
        const char *what;
        double raster, radar; // minutes; radar < 0: no radar
        double step;
    };
    const Case cases[] = {
        {"radar 5, mosaic 10", 10, 5, 5},
        {"mosaic 2", 2, -1, 2},
        {"neither", 0, -1, 20},
        {"radar 15 without mosaic", 0, 15, 20},
    };
    Play();
    for (const Case &c : cases) {
        MainTimelineLoop.Update([&](TTimelineLoopValues &l) {
            l.RasterFrameInterval = c.raster * kMinute;
            l.RadarFrameInterval = c.radar < 0 ? render::NoRadarFrameInterval : c.radar * kMinute;
        });
        Click(bar_->ToolButton2);
        const TDateTime first = TimelinePausedTime.load();
        Click(bar_->ToolButton9);
        EXPECT_NEAR((TimelinePausedTime.load() - first) / kMinute, c.step, 1e-6) << c.what;
    }
}

TEST_F(TimelineBar, SliderAtTheEndShowsNowAndPlayClearsIt) {
    Play();
    Frame(10000 + 1000);
    QTest::mouseClick(bar_->sTrackBar1, Qt::LeftButton, {}, QPoint(bar_->sTrackBar1->width() - 2, 5));
    EXPECT_EQ(bar_->sTrackBar1->value(), 100);
    EXPECT_TRUE(TimelinePaused);
    EXPECT_TRUE(TimelineAtEnd);
    now_ += 3 * kMinute;
    Frame(10000 + 1100);
    EXPECT_DOUBLE_EQ(MapTime.load(), now_);
    QTest::mouseClick(bar_->sTrackBar1, Qt::LeftButton, {}, QPoint(bar_->sTrackBar1->width() / 2, 5));
    EXPECT_FALSE(TimelineAtEnd);
    const TTimelineLoopValues loop = MainTimelineLoop.Read();
    EXPECT_NEAR(TimelinePausedTime.load(),
                loop.StartTime + (loop.EndTime - loop.StartTime) * bar_->sTrackBar1->value() / 100.0, 1e-9);
    bar_->sTrackBar1->setValue(100);
    ASSERT_TRUE(TimelineAtEnd);
    Click(bar_->ToolButton5);
    EXPECT_FALSE(TimelineAtEnd);
}

// Hovering over the slider and dragging its handle show the time at that point as the map shows it,
// just above the slider.
TEST_F(TimelineBar, SliderShowsTheTimeUnderTheCursorWhileHoveredAndDragged) {
    Play();
    Frame(10000 + 1000);
    QSlider *slider = bar_->sTrackBar1;
    ASSERT_TRUE(slider->isEnabled());
    const TTimelineLoopValues loop = MainTimelineLoop.Read();
    const auto expected = [&](int position) {
        std::string text;
        FormatDisplayTime(false, nullptr, text, loop.StartTime + (loop.EndTime - loop.StartTime) * position / 100.0);
        return QString::fromStdString(text);
    };
    // Hovered at a quarter of its groove.
    QTest::mouseMove(slider, QPoint(slider->width() / 4, slider->height() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    const int hovered = QStyle::sliderValueFromPosition(0, 100, slider->width() / 4, slider->width());
    bool near = false;
    for (int p = hovered - 3; p <= hovered + 3; ++p)
        near = near || QToolTip::text() == expected(p);
    EXPECT_TRUE(near) << QToolTip::text().toStdString() << " near " << expected(hovered).toStdString();
    // Dragged: the time of the handle's position.
    slider->setSliderDown(true);
    slider->setSliderPosition(70);
    QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), expected(70), 5000);
    EXPECT_TRUE(QToolTip::isVisible());
    slider->setSliderDown(false);
    QToolTip::hideText();
}

// Live, the slider is off; resting the pointer on it still names the time the map shows.
TEST_F(TimelineBar, TheLiveSliderNamesTheTimeTheMapShows) {
    Frame(10000);
    QSlider *slider = bar_->sTrackBar1;
    ASSERT_FALSE(slider->isEnabled());
    std::string text;
    FormatDisplayTime(false, nullptr, text, now_);
    const QPoint at(slider->width() - 4, slider->height() / 2);
    QHelpEvent rest(QEvent::ToolTip, at, slider->mapToGlobal(at));
    QApplication::sendEvent(slider, &rest);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000)) << "no time shown";
    EXPECT_EQ(QToolTip::text().toStdString(), "Live: " + text);
    QToolTip::hideText();
}

TEST_F(TimelineBar, ModelTimelineEnablesTheSliderEvenLive) {
    ASSERT_TRUE(TimelineLiveMode);
    bar_->TimelineSelect->setCurrentIndex(1);
    EXPECT_TRUE(bar_->sTrackBar1->isEnabled());
    EXPECT_FALSE(bar_->sToolBar1->isVisible());
    EXPECT_TRUE(bar_->sToolBar2->isVisible());
    EXPECT_FALSE(bar_->Pages->isTabVisible(bar_->Pages->indexOf(bar_->LoopTab)));
    testsupport::GrabWidget(*host_, "timeline_bar_model");
    // The slider drives the model loop through its calls.
    bool playing = true;
    TDateTime modelTime = 0;
    shell::ModelLoop.Playing = [&] { return playing; };
    shell::ModelLoop.Pause = [&] { playing = false; };
    shell::ModelLoop.StartTime = [] { return 100.0; };
    shell::ModelLoop.EndTime = [] { return 101.0; };
    shell::ModelLoop.SetCurrentTime = [&](TDateTime t) { modelTime = t; };
    bar_->sTrackBar1->setValue(25);
    EXPECT_FALSE(playing);
    EXPECT_NEAR(modelTime, 100.25, 1e-4); // single precision
    shell::ModelLoop = {};
    bar_->TimelineSelect->setCurrentIndex(0);
    EXPECT_FALSE(bar_->sTrackBar1->isEnabled());
    EXPECT_TRUE(bar_->sToolBar1->isVisible());
    EXPECT_FALSE(bar_->sToolBar2->isVisible());
}

TEST_F(TimelineBar, LoopLengthSpinWritesTheProductStatus) {
    bar_->Pages->setCurrentWidget(bar_->LoopTab);
    bar_->sDecimalSpinEdit4->setMaximum(6.0);
    bar_->sDecimalSpinEdit4->setFocus();
    bar_->sDecimalSpinEdit4->setValue(1.0);
    const int savesBefore = saves_;
    QTest::keyClick(bar_->sDecimalSpinEdit4, Qt::Key_Up); // one step of 0.5
    EXPECT_DOUBLE_EQ(bar_->sDecimalSpinEdit4->value(), 1.5);
    EXPECT_FLOAT_EQ(ProductsStatus.loopLength, 1.5f);
    EXPECT_EQ(saves_, savesBefore + 1);
    EXPECT_GE(refreshes_, 1);
    testsupport::GrabWidget(*host_, "timeline_bar_loop");
    // While the layer controls are being filled the spin writes nothing.
    UpdatingLayerControls = true;
    bar_->sDecimalSpinEdit4->setValue(3.0);
    UpdatingLayerControls = false;
    EXPECT_FLOAT_EQ(ProductsStatus.loopLength, 1.5f);
}

} // namespace
