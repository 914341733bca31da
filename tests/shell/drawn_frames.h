// Waiting for the map window's render thread to present frames, and reading back what it drew, for
// the tests that start the real map window.
#pragma once

#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_readback.h"
#include "shell/map.h"

#include <QCursor>
#include <QImage>
#include <QTest>
#include <QWindow>

#include "support/event_loop.h"

#include <cstdlib>

namespace maptest {

inline uint32_t PresentedFrames() {
    uint32_t count = 0;
    if (DXGISwapChain)
        DXGISwapChain->GetLastPresentCount(&count);
    return count;
}

// Runs the event loop until the render thread has presented `frames` more frames: the frame in
// progress may have begun before what the caller waits for, the one after it has not. The frames are
// asked for: a map whose picture does not change draws none.
inline void RunEventsForFrames(uint32_t frames = 2) {
    render::RequestRedraw();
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

// Pixels of the rectangle (clipped to both frames) whose colour differs by more than 40 in a channel.
inline int ChangedPixels(const QImage &a, const QImage &b, QRect area) {
    area &= a.rect() & b.rect();
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                std::abs(qBlue(p) - qBlue(q)) > 40)
                ++changed;
        }
    return changed;
}

// The pointer over a point of the draw target, and the move the window's mouse handler sees there
// (another window of the test, a dialog say, may lie over it and take the server's own event). The
// waits place the pointer again each time they look.
inline void PointAt(const TFrmMap &map, QPoint at) {
    QCursor::setPos(map.DrawWindow->mapToGlobal(at));
    QTest::mouseMove(map.DrawWindow, at);
}

// Stops the frames and waits out one already under way (a loaded machine may take a second per frame):
// what a frame's hover test left stays as it is until RenderSuspended is cleared.
inline void HoldFrames() {
    RenderSuspended = true;
    for (int i = 0; i < 2; ++i) {
        testsupport::RunEventsUntil([] { return !FrameInProgress.load(); }, 30000);
        testsupport::RunEvents(50);
    }
}

// Points at `at` until a drawn frame's hover test finds what `hovered` looks for there, then clicks
// with the frames held: a frame drawn between the hover and the click would test the hover again.
// False when the hover is never found.
template <class F> bool ClickWhenHovered(const TFrmMap &map, QPoint at, F hovered) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        testsupport::RunEventsUntil(
            [&] {
                PointAt(map, at);
                return hovered();
            },
            60000);
        HoldFrames();
        const bool still = hovered();
        if (still)
            QTest::mouseClick(map.DrawWindow, Qt::LeftButton, {}, at);
        RenderSuspended = false;
        if (still)
            return true;
    }
    return false;
}

} // namespace maptest
