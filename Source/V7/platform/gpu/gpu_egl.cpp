// Headless GL: an OpenGL 4.5 core context on the EGL surfaceless platform (no X server).
#include "platform/gpu/gpu_surface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

namespace platform::gpu {
namespace detail {
namespace {

// Initialises the display once per process, on the first call from any thread; other callers wait
// in call_once. A failure is kept too: later calls return EGL_NO_DISPLAY with the same stored text
// and never retry. error is written only on failure.
EGLDisplay SurfacelessDisplay(std::string &error) {
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string initError;
    std::call_once(once, [] {
        EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            initError = "EGL surfaceless display unavailable (error " + std::to_string(eglGetError()) + ")";
            return;
        }
        // Stored only after eglInitialize succeeds, so any value other than EGL_NO_DISPLAY means a
        // display ready for use.
        display = d;
    });
    if (display == EGL_NO_DISPLAY)
        error = initError;
    return display;
}

class EglContext final : public GLContext {
public:
    EglContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
    // EGL defers destroying a context that is still current, so it is released first when this
    // thread holds it.
    ~EglContext() override {
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    bool MakeCurrentImpl() override {
        // A thread starts with OpenGL ES as its bound API, and CreateSurfacelessContext changes
        // that only for the thread it runs on. A thread that takes the context over needs its own
        // binding.
        eglBindAPI(EGL_OPENGL_API); // per-thread choice
        return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    }
    void DoneCurrentImpl() override { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
    void SwapBuffers() override {}
    // With no surface attached, framebuffer 0 has no storage behind it; drawing needs a
    // framebuffer object.
    uint32_t DefaultFramebuffer() const override { return 0; }
    bool HasWindow() const override { return false; }
    void WindowSize(uint32_t &width, uint32_t &height) const override { width = height = 0; }

private:
    EGLDisplay display_;
    EGLContext context_;
};

// The client size is just a pair of stored numbers: no window or pixels stand behind it, and
// SetClientSize touches no GL object.
class HeadlessSurfaceImpl final : public HeadlessSurface, public SurfaceBackend {
public:
    HeadlessSurfaceImpl(uint32_t w, uint32_t h) : width_(w), height_(h) {}
    void ClientSize(uint32_t &width, uint32_t &height) const override {
        width = width_;
        height = height_;
    }
    void SetClientSize(uint32_t width, uint32_t height) override {
        width_ = width;
        height_ = height;
    }
    std::unique_ptr<GLContext> CreateContext(std::string &error) override { return CreateSurfacelessContext(error); }

private:
    // Atomic, so one thread may read the size while another sets it; each dimension is loaded and
    // stored on its own.
    std::atomic<uint32_t> width_, height_;
};

} // namespace

// Returns the context without making it current; on failure it returns null and fills error,
// either from the display set-up or from context creation.
std::unique_ptr<GLContext> CreateSurfacelessContext(std::string &error) {
    EGLDisplay display = SurfacelessDisplay(error);
    if (display == EGL_NO_DISPLAY)
        return nullptr;
    eglBindAPI(EGL_OPENGL_API);
    // Only the variable's presence counts: VIZ4_GL_DEBUG=0 also asks for a debug context.
    const bool debug = std::getenv("VIZ4_GL_DEBUG") != nullptr;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                              4,
                              EGL_CONTEXT_MINOR_VERSION,
                              5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_CONTEXT_OPENGL_DEBUG,
                              debug ? EGL_TRUE : EGL_FALSE,
                              EGL_NONE};
    // No config is needed because no surface will ever be matched against the context. The
    // EGL_NO_CONTEXT argument means it shares no objects with other contexts.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (context == EGL_NO_CONTEXT) {
        error = "no OpenGL 4.5 core context (EGL error " + std::to_string(eglGetError()) + ")";
        return nullptr;
    }
    return std::make_unique<EglContext>(display, context);
}

// Casts sideways at run time, since a class such as HeadlessSurfaceImpl inherits the two
// interfaces separately. Gives null for a null surface or one without a backend; the pointer does
// not own the surface.
SurfaceBackend *BackendOf(Surface *surface) {
    return dynamic_cast<SurfaceBackend *>(surface);
}

} // namespace detail

Ref<HeadlessSurface> CreateHeadlessSurface(uint32_t width, uint32_t height) {
    return std::make_shared<detail::HeadlessSurfaceImpl>(width, height);
}

} // namespace platform::gpu
