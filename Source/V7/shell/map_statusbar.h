// The map window's status bar (the memory text and the four camera bars) and its memory timer
// with the memory-pressure rule.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QSlider;
class QStatusBar;
class QTimer;

// The process working set in mebibytes, rounded, as the memory timer last measured it.
extern int32_t MemoryUseMB;

// Checks the cache pruning (at most every 6 hours), then reads the working set in bytes; 0 when it
// cannot be read. 64 bits: a working set above 4 GiB is still counted.
uint64_t GetWorkingSetBytes();

namespace shell {

struct TMemoryTimerHooks {
    std::function<uint64_t()> ReadWorkingSet; // empty: the process's resident bytes
    std::function<void()> CheckCacheClear;    // the cache pruning check; empty until it exists
    std::function<void()> GoToLatestTime;     // empty: the timeline bar's "latest" step
    std::function<void()> ClearAllLayers;     // the "Clear all layers" menu action
};
extern TMemoryTimerHooks MemoryTimerHooks;

// The memory timer's tick: the status text, then the memory-pressure rule, which acts once each
// time the working set rises above 3000 MB and is armed again when it falls back to 3000 or below.
void memUpdateTimer();
// The memory text of the status bar (empty until the first tick).
std::string MemoryStatusText();

// The status bar's panels and camera bars, the memory timer (100 ms, disabled until started) and the
// render timer's following of the camera during flights.
class TMapStatusBar : public QObject {
public:
    explicit TMapStatusBar(QStatusBar *bar);
    ~TMapStatusBar() override;
    QSlider *sTrackBar3, *sTrackBar5, *sTrackBar6, *sTrackBar8;
    QLabel *MemoryPanel;
    QLabel *RequestsPanel; // the download display's count of active requests
    QTimer *memUpdate;
    // The render timer's tick after its frame: the bars follow a camera flight.
    static void FollowCameraFlight();
};

// The download display: the count of active requests in its own panel ("3 active requests", empty
// with none), beside the texts the status bar shows, which it leaves in place. UI thread.
void ShowActiveDownloads(const std::string &text);

// The rendering thread's smoothed moves move the bars (the camera already holds the values).
void CameraTrackBarChanged(int32_t trackBar, int32_t value);

} // namespace shell
