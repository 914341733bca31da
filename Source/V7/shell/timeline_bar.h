// The timeline bar of the map window: the selector of the main and the model timeline, the
// position slider, the two tool bars and the loop-length spin on the "Loop" tab. It pauses, steps
// and scrubs the main loop clock by editing its record and the timeline flags.
#pragma once

#include <QWidget>

#include <QString>
#include <functional>

#include "core/globals.h"

class QComboBox;
class QDoubleSpinBox;
class QSlider;
class QTabWidget;
class QToolBar;
class QToolButton;

namespace shell {

// The model loop (forecast-model fields) as the bar drives it, until the model subsystem fills it.
struct TModelLoopCalls {
    std::function<TDateTime()> CurrentTime;
    std::function<void(TDateTime)> SetCurrentTime;
    std::function<TDateTime()> StartTime;
    std::function<TDateTime()> EndTime;
    std::function<bool()> Playing;
    std::function<void()> Pause;
    std::function<void()> Play;
    std::function<void(bool toStart)> StepBackward;
    std::function<void(bool toEnd)> StepForward;
};
extern TModelLoopCalls ModelLoop;
// The map's probe mode ends when play is pressed (interaction mode 2 -> 0 with its buttons and
// cursor); empty until the header bar fills it.
extern std::function<void()> LeaveProbeMode;

// Indices of the tool bars' image lists: play, last, next, previous, first, pause.
enum TTimelineImage : int { tiPlay = 0, tiLast, tiNext, tiPrevious, tiFirst, tiPause };

} // namespace shell

class TTimelineBar : public QWidget {
public:
    explicit TTimelineBar(QWidget *parent = nullptr);

    void TimelineSelectChange();
    // Main timeline navigation by button name: "ToolButton2" first, "ToolButton3" previous,
    // "ToolButton9" next, "ToolButton10" latest (live).
    void StepTimeline(const QString &buttonName);
    void ToolButton5Click(); // main play/pause
    void ToolButton6Click(); // model play/pause
    // The slider's change; with no sender it only pauses the main loop.
    void sTrackBar1Change(QObject *sender);
    void sDecimalSpinEdit4Change();
    // The model loop paused elsewhere: its play button shows the play image.
    void ShowModelLoopPaused();
    // The model timeline's slider at a position 0..100, without its change event.
    void SetModelSliderPosition(int position);
    // The model timeline selected and its loop started when it is not playing.
    void StartModelTimelineLoop();
    // The time at a slider position 0 .. 100 of the timeline selected, as the map shows times; empty
    // while the timeline has no time range.
    QString TimeAtPosition(int position) const;
    // The image a play button shows (tiPlay or tiPause).
    static int ImageIndex(const QToolButton *button);

    QTabWidget *Pages;
    QWidget *TimelineTab;
    QWidget *LoopTab;
    QComboBox *TimelineSelect;
    QSlider *sTrackBar1;
    QToolBar *sToolBar1;
    QToolBar *sToolBar2;
    QToolButton *ToolButton1, *ToolButton2, *ToolButton3, *ToolButton4, *ToolButton5, *ToolButton6, *ToolButton7,
        *ToolButton8, *ToolButton9, *ToolButton10;
    QDoubleSpinBox *sDecimalSpinEdit4;

private:
    QToolButton *AddButton(QToolBar *bar, const char *name, int image);
    void SetImage(QToolButton *button, int image);
    // Sets the slider from a time without its change event, so the exact time is kept.
    void ShowPosition(TDateTime time, TDateTime start, TDateTime end);
};

namespace shell {
// Puts the bar into the map window's timeline host; the bar of the running window.
TTimelineBar *HostTimelineBar(QWidget *host);
TTimelineBar *TimelineBar();
// Fills the timeline hooks of the renderer and the radar libraries with the timeline state.
void InstallTimelineHooks();
} // namespace shell
