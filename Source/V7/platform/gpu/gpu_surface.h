// GL contexts on surfaces: headless ones through EGL surfaceless, window ones through Qt. Kept free
// of GL headers so the Qt side can include it.
#pragma once

#include "platform/gpu/gpu.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform::gpu::detail {

class GLContext;
// The context of ours current on this thread, or nullptr.
inline thread_local GLContext *tCurrentContext = nullptr;

class GLContext {
public:
    virtual ~GLContext() {
        if (tCurrentContext == this)
            tCurrentContext = nullptr;
    }
    bool MakeCurrent() {
        if (!MakeCurrentImpl())
            return false;
        tCurrentContext = this;
        return true;
    }
    void DoneCurrent() {
        DoneCurrentImpl();
        if (tCurrentContext == this)
            tCurrentContext = nullptr;
    }
    bool IsCurrent() const { return tCurrentContext == this; }
    virtual void SwapBuffers() = 0;
    virtual uint32_t DefaultFramebuffer() const = 0;
    virtual bool HasWindow() const = 0;
    virtual void WindowSize(uint32_t &width, uint32_t &height) const = 0;

protected:
    virtual bool MakeCurrentImpl() = 0;
    virtual void DoneCurrentImpl() = 0;
};

class SurfaceBackend {
public:
    virtual ~SurfaceBackend() = default;
    virtual std::unique_ptr<GLContext> CreateContext(std::string &error) = 0;
};

SurfaceBackend *BackendOf(Surface *surface);
std::unique_ptr<GLContext> CreateSurfacelessContext(std::string &error);

} // namespace platform::gpu::detail
