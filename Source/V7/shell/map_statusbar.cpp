/*
 * Keeps the status bar in step with the process's memory use and with the camera. Each timer tick
 * measures memory, passes the figure to the overlay, refreshes the text and then lets the pressure
 * rule cut back the load. The sliders work both ways: a drag goes to the camera, and a camera
 * change comes back through a view callback that moves the slider with its signals blocked, so the
 * two do not chase each other. Free functions reach the widgets through file-level pointers that
 * the constructor fills and the destructor clears, so the code expects one status bar at a time.
 */
#include "shell/map_statusbar.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "platform/os/process_memory.h"
#include "render/render.h"
#include "render/render_overlay.h"
#include "shell/camera_moves.h"
#include "shell/timeline_bar.h"

#include <QApplication>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>

int32_t MemoryUseMB = 0;

namespace shell {

TMemoryTimerHooks MemoryTimerHooks;

namespace {

// Guards MemoryText, so the text can be read from another thread than the timer's; the label
// pointers below are not covered by it.
std::mutex TextLock;
std::string MemoryText;
QLabel *MemoryLabel = nullptr;
QLabel *RequestsLabel = nullptr;
// Indexed by camera bar number, so the order the constructor stores here must match the numbering
// of CameraBarPosition and SetCameraBarPosition.
std::array<QSlider *, cbCount> BarSliders{};
// The pressure rule waits for the working set to fall back before it acts again.
bool PressureRuleArmed = true;

constexpr int32_t kPressureLimitMB = 3000;

void ApplyMemoryPressureRule() {
    if (Configuration.videoDisableRAMPunishments)
        return;
    if (MemoryUseMB <= kPressureLimitMB) {
        PressureRuleArmed = true;
        return;
    }
    if (!PressureRuleArmed)
        return;
    // Disarmed before acting, so the following ticks do not repeat the steps while memory is still
    // high. Readings of 3100, 3050, 2990 and 3001 MB act on the first and the last: 2990 arms the
    // rule again.
    PressureRuleArmed = false;
    if (MemoryTimerHooks.GoToLatestTime)
        MemoryTimerHooks.GoToLatestTime();
    else if (TTimelineBar *bar = TimelineBar())
        bar->StepTimeline("ToolButton10");
    const float loop = ProductsStatus.loopLength;
    if (!(loop <= 2.0f)) // above 2 hours, or not a number
        ProductsStatus.loopLength = 2.0f;
    if (MemoryTimerHooks.ClearAllLayers)
        MemoryTimerHooks.ClearAllLayers();
    Configuration.bgTileDensity = 450;
    WriteConfigurationSettingsINI();
    SaveProductStatus();
}

} // namespace

void memUpdateTimer() {
    // Rounded to the nearest mebibyte, and the pressure rule compares this rounded figure: 3000.4
    // becomes 3000 and is within the limit, 3000.6 becomes 3001 and is above it.
    MemoryUseMB = static_cast<int32_t>(std::llround(static_cast<double>(GetWorkingSetBytes()) / 1048576.0));
    // The overlay pass warns from this figure on (rendering thread).
    render::ProcessMemoryMB = static_cast<uint32_t>(std::max(MemoryUseMB, 0));
    // A reading of 0 leaves the last text on display, while the pressure rule below still runs and
    // takes 0 as being under its limit.
    if (MemoryUseMB > 0) {
        std::string text = std::to_string(MemoryUseMB) + "mb memory use";
        // The shift drops the fraction, so the mark appears from 1201 whole mebibytes on.
        if ((GetWorkingSetBytes() >> 20) > 1200)
            text += " (high)";
        {
            std::lock_guard lock(TextLock);
            MemoryText = text;
        }
        if (MemoryLabel)
            MemoryLabel->setText(QString::fromStdString(text));
    }
    ApplyMemoryPressureRule();
}

std::string MemoryStatusText() {
    std::lock_guard lock(TextLock);
    return MemoryText;
}

void ShowActiveDownloads(const std::string &text) {
    if (RequestsLabel)
        RequestsLabel->setText(QString::fromStdString(text));
}

void CameraTrackBarChanged(int32_t trackBar, int32_t value) {
    const int bar = CameraBarOfTrackBar(trackBar);
    if (bar < 0)
        return;
    // Widgets may be touched on the UI thread only, so a call from the rendering thread is queued
    // to the application object and returns without waiting.
    if (QThread::currentThread() == qApp->thread())
        ShowCameraBarPosition(bar, value);
    else
        QMetaObject::invokeMethod(
            qApp, [bar, value] { ShowCameraBarPosition(bar, value); }, Qt::QueuedConnection);
}

TMapStatusBar::TMapStatusBar(QStatusBar *bar) : QObject(bar), memUpdate(new QTimer(this)) {
    bar->setFixedHeight(25);
    // Each bar with its caption before it, its name and a tip naming the drag on the map that moves it.
    const auto slider = [&](const char *name, int low, int high, const char *caption, const char *title,
                            const char *tip) {
        auto *label = new QLabel(QString::fromUtf8(caption), bar);
        label->setToolTip(QString::fromUtf8(tip));
        bar->addPermanentWidget(label);
        auto *s = new QSlider(Qt::Horizontal, bar);
        s->setObjectName(name);
        s->setAccessibleName(QString::fromUtf8(title));
        s->setToolTip(QString::fromUtf8(tip));
        label->setBuddy(s);
        s->setRange(low, high);
        s->setFixedWidth(90);
        bar->addPermanentWidget(s);
        return s;
    };
    sTrackBar3 = slider("sTrackBar3", -95000, 95000, "Tilt", "Tilt", "Tilt: Ctrl+drag up or down on the map");
    sTrackBar5 =
        slider("sTrackBar5", -200000, 200000, "Swivel", "Swivel", "Swivel: Ctrl+drag left or right on the map");
    sTrackBar6 = slider("sTrackBar6", -100000, 100000, "Look \u2195", "Look up or down",
                        "Look up or down: Shift+drag on the map");
    sTrackBar8 = slider("sTrackBar8", -120000, 120000, "Look \u2194", "Look left or right",
                        "Look left or right: Shift+drag on the map");
    MemoryPanel = new QLabel(bar);
    MemoryPanel->setObjectName("sb1Panel4");
    MemoryPanel->setMinimumWidth(150);
    bar->addPermanentWidget(MemoryPanel);
    MemoryLabel = MemoryPanel;
    RequestsPanel = new QLabel(bar);
    RequestsPanel->setObjectName("sb1Panel6");
    bar->addPermanentWidget(RequestsPanel);
    RequestsLabel = RequestsPanel;
    BarSliders = {sTrackBar3, sTrackBar5, sTrackBar6, sTrackBar8};
    for (int i = 0; i < cbCount; ++i) {
        // Set before the connection is made, so showing the camera's present position does not
        // write it back to the camera.
        BarSliders[static_cast<size_t>(i)]->setValue(CameraBarPosition(i));
        QObject::connect(BarSliders[static_cast<size_t>(i)], &QSlider::valueChanged, this,
                         [i](int value) { SetCameraBarPosition(i, value); });
    }
    SetCameraBarView([](int bar, int32_t position) {
        // The blocker keeps valueChanged from sending the position back through
        // SetCameraBarPosition. QSlider also clamps to its range, so without it a position beyond
        // the range would return to the camera as the clamped value.
        if (QSlider *s = BarSliders[static_cast<size_t>(bar)]; s && s->value() != position) {
            const QSignalBlocker block(s);
            s->setValue(position);
        }
    });
    memUpdate->setInterval(100);
    QObject::connect(memUpdate, &QTimer::timeout, this, [] { memUpdateTimer(); });
    render::Hooks.CameraTrackBarChanged = CameraTrackBarChanged;
}

// Unhooks the callbacks and clears the pointers, since the widgets belong to the status bar and go
// with it. The render hook is reset only if it still holds this file's function, which leaves a
// later replacement alone.
TMapStatusBar::~TMapStatusBar() {
    SetCameraBarView(nullptr);
    BarSliders = {};
    MemoryLabel = nullptr;
    RequestsLabel = nullptr;
    if (render::Hooks.CameraTrackBarChanged == CameraTrackBarChanged)
        render::Hooks.CameraTrackBarChanged = nullptr;
}

void TMapStatusBar::FollowCameraFlight() {
    // A negative start tick means no flight is under way, and the bars are then left as they are.
    if (CameraFlightStartTick.load() < 0)
        return;
    SetCameraBarsFromCamera();
}

} // namespace shell

uint64_t GetWorkingSetBytes() {
    // Runs on every call, before the measurement, and a timer tick can call this function twice;
    // any limit on how often pruning happens has to lie in the hook itself.
    if (shell::MemoryTimerHooks.CheckCacheClear)
        shell::MemoryTimerHooks.CheckCacheClear();
    if (shell::MemoryTimerHooks.ReadWorkingSet)
        return shell::MemoryTimerHooks.ReadWorkingSet();
    return platform::os::CurrentProcessMemory().ResidentBytes;
}
