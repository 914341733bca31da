#include "render/render_readback.h"

#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_overlay_capture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace render {

namespace {

// One waiting reader. The waiter and the frame routine share it, so a waiter that gave up leaves
// nothing behind that the rendering thread could write into.
struct TReadbackRequest {
    bool answered = false;
    bool ok = false;
    TFramePixels pixels;
};

std::mutex RequestLock;
std::condition_variable RequestAnswered;
std::vector<std::shared_ptr<TReadbackRequest>> PendingRequests;
// Lets the frame routine pass by without taking the lock while nobody waits.
std::atomic<bool> RequestsWaiting{false};

bool ReadBackBufferNow(TFramePixels &out) {
    if (!DXGISwapChain)
        return false;
    gpu::Ref<gpu::Texture2D> back;
    if (gpu::Failed(DXGISwapChain->GetBuffer(0, &back)) || !back)
        return false;
    return ReadTexturePixels(back, out.rgba, out.width, out.height) && out.width > 0 && out.height > 0;
}

void AnswerAll(bool ok, const TFramePixels *pixels) {
    std::lock_guard lock(RequestLock);
    for (const auto &r : PendingRequests) {
        r->ok = ok;
        if (ok)
            r->pixels = *pixels;
        r->answered = true;
    }
    PendingRequests.clear();
    RequestsWaiting = false;
    RequestAnswered.notify_all();
}

} // namespace

bool OnDrawingThread() {
    // The device's own answer: a thread id kept from an ended render thread may come back for
    // another thread.
    return DeviceReady && gpu::IsRenderingThread(D3DDevice);
}

bool ReadFramePixels(TFramePixels &out, uint32_t timeoutMs) {
    if (!DeviceReady)
        return false;
    if (OnDrawingThread())
        return ReadBackBufferNow(out);
    auto request = std::make_shared<TReadbackRequest>();
    std::unique_lock lock(RequestLock);
    PendingRequests.push_back(request);
    RequestsWaiting = true;
    const bool answered =
        RequestAnswered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&request] { return request->answered; });
    if (!answered) {
        // Withdrawn: a later frame no longer reads the back buffer for it.
        PendingRequests.erase(std::remove(PendingRequests.begin(), PendingRequests.end(), request),
                              PendingRequests.end());
        RequestsWaiting = !PendingRequests.empty();
        return false;
    }
    if (!request->ok)
        return false;
    out = std::move(request->pixels);
    return true;
}

void ServeFrameReadbacks() {
    if (!RequestsWaiting.load())
        return;
    // Read outside the lock: the reading waits for the GPU, and new requests go to the next frame.
    TFramePixels pixels;
    const bool ok = ReadBackBufferNow(pixels);
    AnswerAll(ok, &pixels);
}

bool FrameReadbacksWaiting() {
    return RequestsWaiting.load();
}

void CancelFrameReadbacks() {
    if (RequestsWaiting.load())
        AnswerAll(false, nullptr);
}

} // namespace render
