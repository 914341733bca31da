// Screen and window video capture into a file, on the FFmpeg libraries (opened at the first capture).
//
// The encoder takes tasks the way the map window describes them: an input name ("video=0" for the
// screen, "video=<window id>" for one window) with grab options ("-f gdicapture -framerate 60
// -capture_offset X,Y -capture_flags -showframe+client+cursor -s W,H") and an output file with
// output options ("-r 60 -c:v h264 -s WxH -q:v 5"). Where an X server runs, libavdevice's X11
// grabber reads the pixels; elsewhere a frame source given by the program (its draw target read
// back) stands in. Grabbing and encoding run on two threads of their own: a grab that the encoder
// cannot take in time is dropped and counted, never queued without bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::capture {

// What the grab options ask for.
struct GrabOptions {
    std::string format; // "gdicapture"
    int framerate = 30; // frames per second of the grab
    int offsetX = 0, offsetY = 0;
    bool cursor = false; // "+cursor" among the capture flags
    int width = 0, height = 0;
};
// False when the text does not follow the grab option form or a size is missing.
bool ParseGrabOptions(const std::string &text, GrabOptions &out);

// What the output options ask for.
struct OutputOptions {
    int rate = 60;     // frames per second written
    std::string codec; // "h264" or "mpeg4"
    int width = 0, height = 0;
    int quality = 5; // quantiser scale, 1 best .. 31 smallest
};
bool ParseOutputOptions(const std::string &text, OutputOptions &out);

// A frame from a program-given source: 32-bit pixels, blue first, rows from the top.
struct SourceFrame {
    std::vector<uint8_t> bgra;
    int width = 0, height = 0;
};
using FrameSourceFn = std::function<bool(SourceFrame &frame)>;

// Counters of a running or finished capture.
struct CaptureCounters {
    uint64_t grabbed = 0; // frames read from the grabber
    uint64_t dropped = 0; // grabbed frames the encoder could not take in time
    uint64_t written = 0; // frames written at the output rate (repeats included)
};

class ScreenEncoder {
public:
    ScreenEncoder();
    ~ScreenEncoder(); // stops a running capture and finishes its file
    ScreenEncoder(const ScreenEncoder &) = delete;
    ScreenEncoder &operator=(const ScreenEncoder &) = delete;

    // Registers the grab devices (once per program).
    void RegisterInputDevices();
    void ClearTasks(); // and the last failure's text
    // The task's index, or -1 when the grab options cannot be read.
    int AddTask(const std::string &inputName, const std::string &inputOptions);
    // 0 on success; negative when the options cannot be read, the container of the file's extension
    // is unknown or the codec is missing.
    int SetOutputFile(int task, const std::string &fileName, const std::string &outputOptions);
    void RemoveTask(int task);
    void SetPreview(bool video, bool audio); // there is no preview window: accepted and ignored

    // Opens the grab and the file and starts both threads; False (with LastError) when either could
    // not be opened, in which case no file is left behind.
    bool Start();
    // Ends the grab, encodes what was grabbed, writes the file's trailer and waits for both threads.
    void Stop();
    bool Running() const { return running_; }
    CaptureCounters Counters() const;
    std::string LastError() const;

    // Used where no X server runs (or its grabber cannot be opened).
    FrameSourceFn FrameSource;
    // Tests and benchmarks: the X11 grabber is not tried even where X runs.
    bool PreferFrameSource = false;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<bool> running_{false};
};

} // namespace platform::capture
