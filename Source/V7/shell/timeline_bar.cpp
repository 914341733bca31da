// The timeline bar: play, pause, step and scrub of the main loop; the model timeline's buttons.
#include "shell/timeline_bar.h"

#include "core/basic_products.h"
#include "core/globals_time.h"
#include "render/render.h"
#include "render/render_timeline.h"
#include "shell/layer_controls.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace shell {

// The model timeline is reached through these calls. The buttons look them up when clicked, so
// they can be filled in after the bar is built.
TModelLoopCalls ModelLoop;
// Called before either timeline starts to play from its play button.
std::function<void()> LeaveProbeMode;

namespace {
// A QPointer turns null when the bar is destroyed, so TimelineBar never returns a dangling
// pointer.
QPointer<TTimelineBar> gBar;
} // namespace

// The host must not have a layout yet, since this one is installed on it. With several calls,
// TimelineBar returns the latest bar.
TTimelineBar *HostTimelineBar(QWidget *host) {
    auto *bar = new TTimelineBar(host);
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    host->setFixedHeight(bar->sizeHint().height());
    gBar = bar;
    return bar;
}

// Null until HostTimelineBar has run.
TTimelineBar *TimelineBar() {
    return gBar;
}

} // namespace shell

namespace {

// TDateTime counts days, so a minute is 1/1440.
constexpr TDateTime kMinute = 1.0 / 1440.0;

// A slider that jumps to the clicked position, and shows the time at the point hovered or at the
// handle dragged just above itself.
class TJumpSlider : public QSlider {
public:
    TJumpSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent) {
        // Without tracking, moves arrive only while a button is held, and hovering would show no
        // time.
        setMouseTracking(true);
        connect(this, &QSlider::sliderMoved, this, [this](int value) { ShowTime(value); });
    }
    // The time text at a position 0 .. 100; empty when the timeline has none.
    std::function<QString(int position)> TimeAt;
    // The time the map shows, for the slider that is off while the map follows the newest data.
    std::function<QString()> ShownTime;

protected:
    // Off (live), the slider takes no mouse moves; it still names the time the map shows when the
    // pointer rests on it.
    bool event(QEvent *event) override {
        if (event->type() == QEvent::ToolTip && !isEnabled()) {
            const QString text = ShownTime ? ShownTime() : QString();
            if (!text.isEmpty()) {
                QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, this);
                return true;
            }
        }
        return QSlider::event(event);
    }
    // The jump comes first: it puts the handle under the cursor, so the base class then grabs the
    // handle and the same press can go on as a drag.
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton)
            setValue(ValueAt(event->position().toPoint().x()));
        QSlider::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        QSlider::mouseMoveEvent(event);
        // During a drag sliderMoved already shows the time of the handle.
        if (!isSliderDown())
            ShowTime(ValueAt(event->position().toPoint().x()));
    }
    void leaveEvent(QEvent *event) override {
        QSlider::leaveEvent(event);
        // A drag may leave the widget while it goes on, so its text stays up.
        if (!isSliderDown())
            QToolTip::hideText();
    }

private:
    // Asks the style for the geometry, so the conversions below fit whatever style is in use.
    QRect Groove(QRect *handle = nullptr) const {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        if (handle)
            *handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    }
    // Turns a pixel into the value whose handle would be centred on it. With a groove at 0 that is
    // 210 wide and a handle of 10, the handle travels 200 pixels: x = 105 gives 105 - 5 = 100, and
    // so 50 on a 0 to 100 range. Pixels past either end give the minimum or maximum.
    int ValueAt(int x) const {
        QRect handle;
        const QRect groove = Groove(&handle);
        return QStyle::sliderValueFromPosition(minimum(), maximum(), x - groove.x() - handle.width() / 2,
                                               groove.width() - handle.width());
    }
    void ShowTime(int value) {
        const QString text = TimeAt ? TimeAt(value) : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            return;
        }
        QRect handle;
        const QRect groove = Groove(&handle);
        // The reverse of ValueAt: in its example, value 50 gives 0 + 5 + 100 = 105, the centre of
        // the handle.
        const int x = groove.x() + handle.width() / 2 +
                      QStyle::sliderPositionFromValue(minimum(), maximum(), value, groove.width() - handle.width());
        // Above the slider, so the text covers neither the handle nor the cursor.
        const QPoint at = mapToGlobal(QPoint(x, 0)) - QPoint(0, fontMetrics().height() + 12);
        QToolTip::showText(at, text, this);
    }
};

// image indexes the table directly, so it must be 0 to 5 and the table must keep the order of the
// ti constants.
QIcon TimelineIcon(QStyle *style, int image) {
    static const QStyle::StandardPixmap kImages[] = {QStyle::SP_MediaPlay,         QStyle::SP_MediaSkipForward,
                                                     QStyle::SP_MediaSeekForward,  QStyle::SP_MediaSeekBackward,
                                                     QStyle::SP_MediaSkipBackward, QStyle::SP_MediaPause};
    // The style's media glyphs are dark grey, which reads as disabled on the dark scheme; they are
    // tinted in a blue that stands out on the buttons of both schemes.
    const QIcon base = style->standardIcon(kImages[image]);
    QIcon tinted;
    for (const int size : {16, 24, 32}) {
        QPixmap pixmap = base.pixmap(size, size);
        QPainter painter(&pixmap);
        // SourceIn keeps the transparency of the glyph and replaces just its colour; a plain fill
        // would give a solid square.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), QColor(0x4f, 0x8f, 0xd6));
        // The painter has to let go of the pixmap before it is added to the icon.
        painter.end();
        tinted.addPixmap(pixmap, QIcon::Normal);
    }
    return tinted;
}

// Sets the release 100 ticks after the current frame tick. Each new step or slider move pushes it
// further back.
void ScheduleProbeRelease() {
    ProbeReleaseTick = FrameTick.load() + 100;
}

// The loop's current playback time, as the clock would show it now.
TDateTime PlaybackTime() {
    return GetTimelinePlaybackTime(MainTimelineLoop.Read());
}

// Gives the fallback when the call is not set. With both times falling back to 0 the range is
// empty, which TimeAtPosition answers with no text.
template <class R> R AskModel(const std::function<R()> &f, R otherwise) {
    return f ? f() : otherwise;
}

} // namespace

// The two tabs are parents to other members in this list, so they must be declared ahead of them
// in the class. They start without a parent and get one from addTab.
TTimelineBar::TTimelineBar(QWidget *parent)
    : QWidget(parent), Pages(new QTabWidget(this)), TimelineTab(new QWidget), LoopTab(new QWidget),
      TimelineSelect(new QComboBox(TimelineTab)), sTrackBar1(new TJumpSlider(Qt::Horizontal, TimelineTab)),
      sToolBar1(new QToolBar(TimelineTab)), sToolBar2(new QToolBar(TimelineTab)),
      sDecimalSpinEdit4(new QDoubleSpinBox(LoopTab)) {
    setObjectName("TimelineBar");
    TimelineSelect->setObjectName("TimelineSelect");
    TimelineSelect->addItems({"Main Timeline", "Model Timeline"});
    TimelineSelect->setCurrentIndex(0);
    sTrackBar1->setObjectName("sTrackBar1");
    sTrackBar1->setRange(0, 100);
    // Set before the signals are connected; afterwards this would count as a scrub and pause the
    // loop.
    sTrackBar1->setValue(1);
    // Enabled once live mode ends or the model timeline is selected.
    sTrackBar1->setEnabled(false);
    sToolBar1->setObjectName("sToolBar1");
    sToolBar2->setObjectName("sToolBar2");
    // StepTimeline tells these buttons apart by object name, so ToolButton2, 3, 9 and 10 cannot be
    // renamed here alone.
    ToolButton2 = AddButton(sToolBar1, "ToolButton2", shell::tiFirst);
    ToolButton3 = AddButton(sToolBar1, "ToolButton3", shell::tiPrevious);
    ToolButton5 = AddButton(sToolBar1, "ToolButton5", shell::tiPlay);
    ToolButton9 = AddButton(sToolBar1, "ToolButton9", shell::tiNext);
    ToolButton10 = AddButton(sToolBar1, "ToolButton10", shell::tiLast);
    ToolButton1 = AddButton(sToolBar2, "ToolButton1", shell::tiFirst);
    ToolButton4 = AddButton(sToolBar2, "ToolButton4", shell::tiPrevious);
    ToolButton6 = AddButton(sToolBar2, "ToolButton6", shell::tiPlay);
    ToolButton7 = AddButton(sToolBar2, "ToolButton7", shell::tiNext);
    ToolButton8 = AddButton(sToolBar2, "ToolButton8", shell::tiLast);
    // Matches the main timeline selected above, as TimelineSelectChange is not connected yet and
    // has not run.
    sToolBar2->hide();
    sDecimalSpinEdit4->setObjectName("sDecimalSpinEdit4");
    sDecimalSpinEdit4->setMinimum(0.5);
    sDecimalSpinEdit4->setSingleStep(0.5);
    sDecimalSpinEdit4->setDecimals(1);
    sDecimalSpinEdit4->setValue(1.0);
    LoopTab->setObjectName("LoopTab");

    auto *row = new QHBoxLayout(TimelineTab);
    row->setContentsMargins(4, 2, 4, 2);
    row->addWidget(TimelineSelect);
    row->addWidget(sToolBar1);
    row->addWidget(sToolBar2);
    row->addWidget(sTrackBar1, 1);
    auto *loopRow = new QHBoxLayout(LoopTab);
    loopRow->setContentsMargins(4, 2, 4, 2);
    loopRow->addWidget(new QLabel("Current timeline length (hours)", LoopTab));
    loopRow->addWidget(sDecimalSpinEdit4);
    loopRow->addStretch(1);
    Pages->addTab(TimelineTab, "Timeline");
    Pages->addTab(LoopTab, "Loop");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Pages);

    connect(TimelineSelect, &QComboBox::currentIndexChanged, this, [this] { TimelineSelectChange(); });
    // Passes the slider as sender, which marks a real move; StepTimeline passes null to pause
    // without seeking.
    connect(sTrackBar1, &QSlider::valueChanged, this, [this] { sTrackBar1Change(sTrackBar1); });
    static_cast<TJumpSlider *>(sTrackBar1)->TimeAt = [this](int position) { return TimeAtPosition(position); };
    static_cast<TJumpSlider *>(sTrackBar1)->ShownTime = [] {
        std::string text;
        FormatDisplayTime(false, nullptr, text, MapTime.load());
        return QString::fromStdString("Live: " + text);
    };
    connect(sDecimalSpinEdit4, &QDoubleSpinBox::valueChanged, this, [this] { sDecimalSpinEdit4Change(); });
    for (QToolButton *b : {ToolButton2, ToolButton3, ToolButton9, ToolButton10})
        connect(b, &QToolButton::clicked, this, [this, b] { StepTimeline(b->objectName()); });
    connect(ToolButton5, &QToolButton::clicked, this, [this] { ToolButton5Click(); });
    connect(ToolButton6, &QToolButton::clicked, this, [this] { ToolButton6Click(); });
    const auto &m = shell::ModelLoop;
    // The flag is true for the first and last buttons and false for a single step.
    connect(ToolButton1, &QToolButton::clicked, this, [&m] { core::CallHook(m.StepBackward, true); });
    connect(ToolButton4, &QToolButton::clicked, this, [&m] { core::CallHook(m.StepBackward, false); });
    connect(ToolButton7, &QToolButton::clicked, this, [&m] { core::CallHook(m.StepForward, false); });
    connect(ToolButton8, &QToolButton::clicked, this, [&m] { core::CallHook(m.StepForward, true); });
}

QToolButton *TTimelineBar::AddButton(QToolBar *bar, const char *name, int image) {
    auto *button = new QToolButton(bar);
    button->setObjectName(name);
    bar->addWidget(button);
    SetImage(button, image);
    return button;
}

// Keeps the index as a property as well as drawing it, because the play buttons use it as their
// state: ImageIndex decides whether a click plays or pauses. Change the icon through here only.
void TTimelineBar::SetImage(QToolButton *button, int image) {
    button->setProperty("imageIndex", image);
    button->setIcon(TimelineIcon(style(), image));
}

// Maps 0 to 100 linearly onto the selected timeline. For a loop from 100.0 to 100.5, twelve hours,
// position 25 gives 100.125, three hours after the start.
QString TTimelineBar::TimeAtPosition(int position) const {
    TDateTime start = 0, end = 0;
    if (TimelineSelect->currentIndex() <= 0) {
        const TTimelineLoopValues loop = MainTimelineLoop.Read();
        start = loop.StartTime;
        end = loop.EndTime;
    } else {
        start = AskModel<TDateTime>(shell::ModelLoop.StartTime, 0);
        end = AskModel<TDateTime>(shell::ModelLoop.EndTime, 0);
    }
    // Written as a negation so that a NaN time also counts as no range.
    if (!(end > start))
        return {};
    std::string text;
    FormatDisplayTime(false, nullptr, text, start + (end - start) * position / 100.0);
    return QString::fromStdString(text);
}

int TTimelineBar::ImageIndex(const QToolButton *button) {
    return button->property("imageIndex").toInt();
}

// The reverse of TimeAtPosition: 100.125 in a loop from 100.0 to 100.5 gives 0.125 * 100 / 0.5 =
// 25.
void TTimelineBar::ShowPosition(TDateTime time, TDateTime start, TDateTime end) {
    const double position = std::round((time - start) * 100.0 / (end - start));
    if (!std::isfinite(position))
        return; // a loop without a time range has no position
    // Unblocked, setting the value would run sTrackBar1Change as if the user had moved the slider,
    // and so pause the loop and change its offset.
    const QSignalBlocker blocker(sTrackBar1);
    // Converting a double too large for int is undefined, so it is limited first; the slider then
    // cuts it to 0 to 100.
    sTrackBar1->setValue(static_cast<int>(std::clamp(position, -1e6, 1e6)));
}

void TTimelineBar::TimelineSelectChange() {
    const bool model = TimelineSelect->currentIndex() != 0;
    Pages->setTabVisible(Pages->indexOf(LoopTab), !model);
    sDecimalSpinEdit4->setVisible(!model);
    sToolBar1->setVisible(!model);
    sToolBar2->setVisible(model);
    // The slider is off for the main timeline in live mode, but usable for the model timeline
    // whatever that mode is.
    sTrackBar1->setEnabled(model || !TimelineLiveMode);
}

// Resumes or pauses the main loop, depending on the icon the button shows.
void TTimelineBar::ToolButton5Click() {
    TimelineAtEnd = false;
    if (ImageIndex(ToolButton5) == shell::tiPlay) {
        core::CallHook(shell::LeaveProbeMode);
        TimelinePausedTime = 0;
        // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 5 it
        // gives 11.
        const uint32_t paused = FrameTick.load() - TimelinePauseTick.load();
        // Moves the loop's ticks on by the length of the pause, so it resumes where it stopped,
        // and turns TimeOffset into ticks for a scrub made meanwhile. A loop of 10000 ticks
        // covering 0.5 days with an offset of 0.125 gives 10000 / 0.5 * 0.125 = 2500, added to
        // RestartTick alone.
        MainTimelineLoop.Update([paused](TTimelineLoopValues &loop) {
            // The offset in ms of loop time; a loop without a time range has none to make up.
            double shift = std::round(static_cast<double>(static_cast<uint32_t>(loop.EndTick - loop.StartTick)) /
                                      (loop.EndTime - loop.StartTime) * loop.TimeOffset);
            if (!std::isfinite(shift))
                shift = 0;
            loop.StartTick += paused;
            loop.EndTick += paused;
            // The shift is negative when the user moved forward. Going through int64_t lets it
            // wrap into the unsigned tick; converting a negative double straight to uint32_t is
            // undefined.
            loop.RestartTick += paused + static_cast<uint32_t>(static_cast<int64_t>(shift));
        });
        SetImage(ToolButton5, shell::tiPause);
        TimelinePaused = false;
        // Playing leaves live mode, which calls for a product refresh and gives the slider back.
        if (TimelineLiveMode) {
            TimelineLiveMode = false;
            shell::CallForceRefreshAllProducts();
            sTrackBar1->setEnabled(true);
        }
    } else {
        TimelinePaused = true;
        const TDateTime t = PlaybackTime();
        // Both times are equal and the offset is 0 at the moment of pausing. Later seeks move
        // TimelinePausedTime and keep the offset as TimelinePausedAt minus it.
        TimelinePausedTime = t;
        TimelinePausedAt = t;
        MainTimelineLoop.Update([](TTimelineLoopValues &loop) { loop.TimeOffset = 0; });
        // Resuming measures the length of the pause from this tick.
        TimelinePauseTick = FrameTick.load();
        SetImage(ToolButton5, shell::tiPlay);
        const TTimelineLoopValues loop = MainTimelineLoop.Read();
        ShowPosition(t, loop.StartTime, loop.EndTime);
    }
}

// Moves the main loop to its first or last time, or one step either way, and leaves it paused.
void TTimelineBar::StepTimeline(const QString &buttonName) {
    const bool wasLive = TimelineLiveMode;
    if (!TimelinePaused) {
        // Null pauses at the current playback time without seeking to the slider.
        // TimelinePausedTime is not set by that call, hence the next line.
        sTrackBar1Change(nullptr);
        TimelinePausedTime = TimelinePausedAt.load();
    }
    const TTimelineLoopValues loop = MainTimelineLoop.Read();
    TDateTime t = TimelinePausedTime;
    if (buttonName == "ToolButton2") {
        t = loop.StartTime;
        TimelineLiveMode = false;
    } else if (buttonName == "ToolButton10") {
        t = loop.EndTime;
        // Going to the last time switches to live mode, where the slider is off.
        TimelineLiveMode = true;
        sTrackBar1->setEnabled(false);
    } else if (buttonName == "ToolButton9" || buttonName == "ToolButton3") {
        TimelineLiveMode = false;
        // Picks the step size. The raster interval wins if it is set and shorter than the radar
        // interval, so 5 against 15 minutes steps by 5. Failing that, a radar interval under 10
        // minutes is used, so 6 steps by 6. In other cases, such as no raster interval and 15
        // minutes of radar, the step is 20 minutes.
        TDateTime step = 20 * kMinute;
        if (loop.RasterFrameInterval > 0 && loop.RasterFrameInterval < loop.RadarFrameInterval)
            step = loop.RasterFrameInterval;
        else if (loop.RadarFrameInterval < 10 * kMinute)
            step = loop.RadarFrameInterval;
        t += buttonName == "ToolButton9" ? step : -step;
        // A step past either end stops at that end.
        t = std::max(std::min(t, loop.EndTime), loop.StartTime);
    }
    TimelinePausedTime = t;
    // Positive when going back: paused at 12:00 and stepped to 11:40, the offset is 20 minutes.
    const TDateTime offset = TimelinePausedAt.load() - t;
    MainTimelineLoop.Update([offset](TTimelineLoopValues &l) { l.TimeOffset = offset; });
    ShowPosition(t, loop.StartTime, loop.EndTime);
    // The refresh is for leaving live mode; steps taken outside it just move the time.
    if (wasLive && !TimelineLiveMode) {
        shell::CallForceRefreshAllProducts();
        sTrackBar1->setEnabled(true);
    }
    ScheduleProbeRelease();
    // The loop is paused, so a frame is asked for to show the new time.
    shell::CallRenderFrame();
}

// Seeks the selected timeline to the slider. A null sender, used by StepTimeline, pauses the main
// loop and stops there.
void TTimelineBar::sTrackBar1Change(QObject *sender) {
    const double position = sTrackBar1->value();
    if (TimelineSelect->currentIndex() <= 0) {
        // Only the first move records where playback stopped. Later moves while paused measure
        // their offset from that same TimelinePausedAt.
        if (!TimelinePaused) {
            TimelinePausedAt = PlaybackTime();
            TimelinePaused = true;
            TimelinePauseTick = FrameTick.load();
            SetImage(ToolButton5, shell::tiPlay);
        }
        TimelineAtEnd = sTrackBar1->value() >= sTrackBar1->maximum();
        if (sender) {
            const TTimelineLoopValues loop = MainTimelineLoop.Read();
            // The same mapping as in TimeAtPosition, so the loop goes to the time shown above the
            // slider.
            const TDateTime t = loop.StartTime + (loop.EndTime - loop.StartTime) * position / 100.0;
            TimelinePausedTime = t;
            const TDateTime offset = TimelinePausedAt.load() - t;
            MainTimelineLoop.Update([offset](TTimelineLoopValues &l) { l.TimeOffset = offset; });
            shell::CallRenderFrame();
        }
    } else {
        const auto &m = shell::ModelLoop;
        // A playing model loop is paused before its time is set.
        if (AskModel<bool>(m.Playing, false))
            core::CallHook(m.Pause);
        const float start = static_cast<float>(AskModel<TDateTime>(m.StartTime, 0));
        const float end = static_cast<float>(AskModel<TDateTime>(m.EndTime, 0));
        core::CallHook(m.SetCurrentTime,
                       static_cast<TDateTime>(start + (end - start) * static_cast<float>(position) / 100.0f));
    }
    ScheduleProbeRelease();
}

// Like ToolButton5Click, goes by the icon shown rather than by asking the model loop whether it is
// playing.
void TTimelineBar::ToolButton6Click() {
    const auto &m = shell::ModelLoop;
    if (ImageIndex(ToolButton6) == shell::tiPause) {
        core::CallHook(m.Pause);
        SetImage(ToolButton6, shell::tiPlay);
        ShowPosition(AskModel<TDateTime>(m.CurrentTime, 0), AskModel<TDateTime>(m.StartTime, 0),
                     AskModel<TDateTime>(m.EndTime, 0));
    } else {
        core::CallHook(shell::LeaveProbeMode);
        // Set before Play is called, so a call to ShowModelLoopPaused from within Play would have
        // the last word.
        SetImage(ToolButton6, shell::tiPause);
        core::CallHook(m.Play);
    }
}

// Changes the icon alone and does not call Pause, so it suits a loop that has already stopped.
void TTimelineBar::ShowModelLoopPaused() {
    SetImage(ToolButton6, shell::tiPlay);
}

// Takes a position on the slider's 0 to 100 scale and ignores it while the main timeline is
// selected, since both timelines share the one slider.
void TTimelineBar::SetModelSliderPosition(int position) {
    if (TimelineSelect->currentIndex() <= 0)
        return;
    // Otherwise each position reported would count as a scrub and pause the model loop.
    const QSignalBlocker blocker(sTrackBar1);
    sTrackBar1->setValue(position);
}

// Selecting the model timeline first swaps the toolbars through TimelineSelectChange. A loop
// already playing is left alone, as ToolButton6Click could pause it.
void TTimelineBar::StartModelTimelineLoop() {
    TimelineSelect->setCurrentIndex(1);
    if (!AskModel<bool>(shell::ModelLoop.Playing, false))
        ToolButton6Click();
}

void TTimelineBar::sDecimalSpinEdit4Change() {
    // Changes made while UpdatingLayerControls is set cause neither a read of the controls nor a
    // refresh.
    if (UpdatingLayerControls)
        return;
    // The controls are read before the refresh is forced, so that it follows the new loop length.
    ReadProductStatusFromLayerControls();
    shell::CallForceRefreshAllProducts();
}
