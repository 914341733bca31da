// Video capture of the map window, its draw panel or the screen into an MP4 or AVI file. The option
// texts handed to the capture component are built here from the configuration's video fields; the
// component grabs and encodes on threads of its own (platform/capture/screen_encoder.h).
#pragma once

#include <QPoint>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::capture {
class ScreenEncoder;
struct SourceFrame;
} // namespace platform::capture

struct TZRK4VideoCaptureData {
    // Made on the first capture and kept for the following ones.
    std::unique_ptr<platform::capture::ScreenEncoder> FFEncoder;
    std::string cCaptureFile;
    QPoint vDim;    // width and height of the current capture
    QPoint prevDim; // the main window's size before the capture (kept by the caller)
    bool screenRecording = false;
    // Unused by the screen grab: a frame-input adapter, a frame counter and an output rectangle.
    void *frameInput = nullptr;
    int32_t frameCount = 0;
    QPoint outputRect;
};
extern TZRK4VideoCaptureData VideoCaptureData;

// Starts a W x H capture into FileName; nothing while a capture runs. A failure on the way leaves
// screenRecording false and no capture running.
void InitCapture(int32_t W, int32_t H, const std::string &FileName);
// Why the last capture could not start (empty when it started or none was asked for).
std::string CaptureStartError();
// Ends the grab and waits until the file is complete.
void FinishCapture();

namespace shell {

// Where the windows are when the capture starts: the main window's outer corner and its client
// area's corner on the screen, and the X window ids of the main window and of the draw panel.
struct TCaptureWindows {
    QPoint windowTopLeft;
    QPoint clientTopLeft;
    uint64_t mainWindow = 0;
    uint64_t drawPanel = 0;
};
// The main window's, or none when there is no main window.
TCaptureWindows CurrentCaptureWindows();

// The texts handed to the capture component, from the configuration's video fields.
std::string CaptureInputOptions(int32_t W, int32_t H, const TCaptureWindows &windows);
std::string CaptureInputName(const TCaptureWindows &windows);
std::string CaptureOutputOptions(int32_t W, int32_t H);

// The grab where no X server runs: the draw target's next drawn frame, read back by the thread that
// draws and handed over as blue-first pixels. False when no frame came in time.
bool DrawTargetFrameSource(platform::capture::SourceFrame &frame);

} // namespace shell

namespace shell {
// Tests: the windows a capture grabs, in place of the main window's.
extern std::function<TCaptureWindows()> CaptureWindowsSource;
} // namespace shell
