#include "shell/video_new.h"

#include "core/settings.h"
#include "platform/capture/screen_encoder.h"
#include "render/render_readback.h"
#include "shell/map.h"

#include <QWindow>

TZRK4VideoCaptureData VideoCaptureData;

namespace shell {

std::function<TCaptureWindows()> CaptureWindowsSource;

TCaptureWindows CurrentCaptureWindows() {
    if (CaptureWindowsSource)
        return CaptureWindowsSource();
    TCaptureWindows w;
    if (!FrmMap)
        return w;
    w.windowTopLeft = FrmMap->frameGeometry().topLeft();
    w.clientTopLeft = FrmMap->geometry().topLeft();
    w.mainWindow = FrmMap->winId();
    // The draw panel's pixels are those of the native window the renderer draws into.
    if (FrmMap->DrawWindow)
        w.drawPanel = FrmMap->DrawWindow->winId();
    else if (FrmMap->pDrawPanel)
        w.drawPanel = FrmMap->pDrawPanel->winId();
    return w;
}

std::string CaptureInputOptions(int32_t W, int32_t H, const TCaptureWindows &windows) {
    const bool byHandle = Configuration.videoGDIWindowHandle, whole = Configuration.videoWholeWindow;
    std::string text;
    if (byHandle && whole) {
        // Negative numbers that take the window frame in.
        text = "-f gdicapture -framerate 60 -capture_offset " +
               std::to_string(windows.windowTopLeft.x() - windows.clientTopLeft.x()) + "," +
               std::to_string(windows.windowTopLeft.y() - windows.clientTopLeft.y()) + " -capture_flags ";
    } else if (!byHandle && whole) {
        text = "-f gdicapture -framerate 60 -capture_offset " + std::to_string(windows.windowTopLeft.x()) + "," +
               std::to_string(windows.windowTopLeft.y()) + " -capture_flags ";
    } else {
        text = "-f gdicapture -framerate 60 -capture_offset 0,0 -capture_flags ";
    }
    if (!Configuration.video60FPSOut)
        text.replace(text.find("framerate 60"), 12, "framerate 30");
    text += "-showframe+client";
    text += Configuration.videoGDICursor ? "+cursor -s " : "-cursor -s ";
    return text + std::to_string(W) + "," + std::to_string(H);
}

std::string CaptureInputName(const TCaptureWindows &windows) {
    if (!Configuration.videoGDIWindowHandle)
        return "video=0";
    return "video=" + std::to_string(Configuration.videoWholeWindow ? windows.mainWindow : windows.drawPanel);
}

std::string CaptureOutputOptions(int32_t W, int32_t H) {
    // The output stays at 60 frames a second also when the grab runs at 30.
    const bool h264 = Configuration.videoMPEGPart10 || (W % 2) != 0 || (H % 2) != 0;
    return std::string(h264 ? "-r 60 -c:v h264 -s " : "-r 60 -c:v mpeg4 -s ") + std::to_string(W) + "x" +
           std::to_string(H) + " -q:v " + std::to_string(Configuration.videoCompression.load());
}

bool DrawTargetFrameSource(platform::capture::SourceFrame &frame) {
    // A frame is drawn at least every few tens of milliseconds; a longer wait means the renderer
    // is suspended, and the grab tries again at its next tick.
    constexpr uint32_t kFrameWaitMs = 500;
    render::TFramePixels pixels;
    if (!render::ReadFramePixels(pixels, kFrameWaitMs))
        return false;
    frame.width = static_cast<int>(pixels.width);
    frame.height = static_cast<int>(pixels.height);
    frame.bgra = std::move(pixels.rgba);
    for (size_t i = 0; i + 3 < frame.bgra.size(); i += 4)
        std::swap(frame.bgra[i], frame.bgra[i + 2]);
    return true;
}

} // namespace shell

void InitCapture(int32_t W, int32_t H, const std::string &FileName) {
    TZRK4VideoCaptureData &d = VideoCaptureData;
    if (d.screenRecording)
        return;
    d.cCaptureFile = FileName;
    d.vDim = QPoint(W, H);
    d.screenRecording = true;
    try {
        // The FFmpeg libraries are the system's own, opened from the library path at the first
        // capture: nothing is loaded from a folder of the program's or downloaded.
        if (!d.FFEncoder) {
            d.FFEncoder = std::make_unique<platform::capture::ScreenEncoder>();
            d.FFEncoder->RegisterInputDevices();
            // Where no X server runs, the draw target's frames are recorded.
            d.FFEncoder->FrameSource = shell::DrawTargetFrameSource;
        }
        platform::capture::ScreenEncoder &e = *d.FFEncoder;
        e.ClearTasks();
        const shell::TCaptureWindows windows = shell::CurrentCaptureWindows();
        const int task = e.AddTask(shell::CaptureInputName(windows), shell::CaptureInputOptions(W, H, windows));
        if (task < 0) {
            d.screenRecording = false;
            return;
        }
        if (e.SetOutputFile(task, FileName, shell::CaptureOutputOptions(W, H)) < 0) {
            e.RemoveTask(task);
            d.screenRecording = false;
            return;
        }
        e.SetPreview(false, false);
        if (!e.Start())
            d.screenRecording = false;
    } catch (...) {
        d.screenRecording = false;
    }
}

std::string CaptureStartError() {
    const TZRK4VideoCaptureData &d = VideoCaptureData;
    if (d.screenRecording || !d.FFEncoder)
        return {};
    const std::string error = d.FFEncoder->LastError();
    return error.empty() ? "the screen could not be grabbed" : error;
}

void FinishCapture() {
    TZRK4VideoCaptureData &d = VideoCaptureData;
    d.screenRecording = false;
    if (d.FFEncoder)
        d.FFEncoder->Stop();
    d.frameInput = nullptr;
}
