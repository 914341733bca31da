// Waiting for the map window's render thread to present frames, and reading back what it drew, for
// the tests that start the real map window.
#pragma once

#include "render/render_dx11.h"
#include "render/render_readback.h"

#include <QImage>

#include "support/event_loop.h"

namespace maptest {

inline uint32_t PresentedFrames() {
    uint32_t count = 0;
    if (DXGISwapChain)
        DXGISwapChain->GetLastPresentCount(&count);
    return count;
}

// Runs the event loop until the render thread has presented `frames` more frames: the frame in
// progress may have begun before what the caller waits for, the one after it has not.
inline void RunEventsForFrames(uint32_t frames = 2) {
    const uint32_t until = PresentedFrames() + frames;
    testsupport::RunEventsUntil([&] { return PresentedFrames() >= until; }, 60000);
}

// The drawn frame as the renderer left it in its back buffer (RGBA8888), or a null image. Other
// windows on the shared display cannot cover it, as they can a grab from the screen.
inline QImage ReadDrawnFrame() {
    render::TFramePixels pixels;
    if (!render::ReadFramePixels(pixels, 30000))
        return {};
    return QImage(pixels.rgba.data(), int(pixels.width), int(pixels.height), int(pixels.width) * 4,
                  QImage::Format_RGBA8888)
        .copy();
}

} // namespace maptest
