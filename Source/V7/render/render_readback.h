// Copies of the drawn frame for threads that do not draw: the image capture on the UI thread and
// the video capture's draw-target source on its grab thread. Only the thread that draws touches the
// device: any other thread leaves a request that the frame routine serves from the finished back
// buffer at the end of its next drawn frame, and waits for the pixels with a time-out.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

// A frame's pixels: RGBA, rows from the top, width x 4 bytes a row.
struct TFramePixels {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

// The drawn frame. On the thread that draws, the back buffer is read at once; any other thread
// waits up to timeoutMs for the next drawn frame. False on time-out, without a device, or when the
// device goes while waiting.
bool ReadFramePixels(TFramePixels &out, uint32_t timeoutMs);

// The frame routine's step after all drawing and before Present (the thread that draws): answers
// every waiting request with the back buffer.
void ServeFrameReadbacks();

// A thread waits for a copy of the next drawn frame.
bool FrameReadbacksWaiting();

// The device goes: waiting requests are answered with a failure at once.
void CancelFrameReadbacks();

// The calling thread is the one that draws: the device's context is current on it (the render
// thread when threaded, else the UI thread).
bool OnDrawingThread();

} // namespace render
