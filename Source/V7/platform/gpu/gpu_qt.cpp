// Window GL: an OpenGL 4.5 core QOpenGLContext presenting into a QWindow. The context is made on
// the rendering thread and may be handed to another thread through DoneCurrent / MakeCurrent.
#include "platform/gpu/gpu_surface.h"
#include "platform/os/crash_report.h"
#include "platform/os/mem_ini_file.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>
#include <QWindow>

#include <X11/Xlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>

namespace platform::gpu {
namespace detail {
namespace {

QSurfaceFormat CoreFormat() {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(4, 5);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setRedBufferSize(8);
    f.setGreenBufferSize(8);
    f.setBlueBufferSize(8);
    f.setDepthBufferSize(0);
    // Frame pacing is the renderer's; presenting does not wait for the vertical blank.
    f.setSwapInterval(0);
    return f;
}

class QtContext final : public GLContext {
public:
    QtContext(QWindow *window, std::unique_ptr<QOpenGLContext> context)
        : window_(window), context_(std::move(context)) {}
    ~QtContext() override {
        if (QOpenGLContext::currentContext() == context_.get())
            context_->doneCurrent();
        // Released by its last rendering thread, the context belongs to no thread: this one takes it,
        // so that its share group is freed here and now.
        if (context_->thread() == nullptr)
            MoveTo(QThread::currentThread());
    }
    bool MakeCurrentImpl() override {
        if (context_->thread() != QThread::currentThread()) {
            if (context_->thread() != nullptr)
                return false; // still owned by another thread
            MoveTo(QThread::currentThread());
        }
        return context_->makeCurrent(window_);
    }
    void DoneCurrentImpl() override {
        context_->doneCurrent();
        MoveTo(nullptr); // free for the next rendering thread
    }
    void SwapBuffers() override { context_->swapBuffers(window_); }
    uint32_t DefaultFramebuffer() const override { return context_->defaultFramebufferObject(); }
    bool HasWindow() const override { return true; }
    void WindowSize(uint32_t &width, uint32_t &height) const override {
        const qreal ratio = window_->devicePixelRatio();
        width = static_cast<uint32_t>(std::lround(window_->width() * ratio));
        height = static_cast<uint32_t>(std::lround(window_->height() * ratio));
    }

private:
    // The context and its share group change threads together. The group is freed by the thread it
    // belongs to when its last context goes; left behind with a rendering thread that has ended, its
    // clean-up would wait forever in that thread's event queue.
    void MoveTo(QThread *thread) {
        context_->moveToThread(thread);
        QOpenGLContextGroup *group = context_->shareGroup();
        if (group && (thread ? group->thread() == nullptr : group->thread() == QThread::currentThread()))
            group->moveToThread(thread);
    }

    QWindow *window_;
    std::unique_ptr<QOpenGLContext> context_;
};

class WindowSurface final : public Surface, public SurfaceBackend {
public:
    explicit WindowSurface(QWindow *window) : window_(window) {}
    void ClientSize(uint32_t &width, uint32_t &height) const override {
        const qreal ratio = window_->devicePixelRatio();
        width = static_cast<uint32_t>(std::lround(window_->width() * ratio));
        height = static_cast<uint32_t>(std::lround(window_->height() * ratio));
    }
    std::unique_ptr<GLContext> CreateContext(std::string &error) override {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(CoreFormat());
        if (!context->create()) {
            error = "the window system gives no OpenGL context";
            return nullptr;
        }
        const QSurfaceFormat got = context->format();
        if (got.majorVersion() < 4 || (got.majorVersion() == 4 && got.minorVersion() < 5) ||
            got.profile() != QSurfaceFormat::CoreProfile) {
            error = "the window system gives OpenGL " + std::to_string(got.majorVersion()) + "." +
                    std::to_string(got.minorVersion()) + ", not 4.5 core";
            return nullptr;
        }
        return std::make_unique<QtContext>(window_, std::move(context));
    }

private:
    QWindow *window_;
};

std::atomic<bool> displayLost{false};
QtMessageHandler previousMessageHandler = nullptr;
std::atomic<xcb_connection_t *> displayConnection{nullptr};

[[noreturn]] void EndForLostDisplay() {
    // The first thread to meet the broken connection ends the process; any other waits for that.
    if (displayLost.exchange(true))
        for (;;)
            pause();
    static const char text[] = "VIZ4: the connection to the display broke; the program ends.\n";
    [[maybe_unused]] const ssize_t n = ::write(2, text, sizeof text - 1);
    platform::os::HoldIniFileWrites(std::chrono::seconds(5));
    _exit(1);
}

// Xlib calls this on the thread whose request or reply met the broken connection (the render thread
// inside a buffer swap, as often as the UI thread).
int OnXIOError(Display *) {
    EndForLostDisplay();
}

// The GL driver's window-system calls do not go through Xlib's handler: on a broken connection they
// get no reply and fault (a window made during start-up, a buffer swap). A fault once the connection
// is broken is that, not a fault of the program.
void OnFatalSignal(int) {
    xcb_connection_t *connection = displayConnection.load();
    if (connection && xcb_connection_has_error(connection))
        EndForLostDisplay();
}

// The xcb platform plugin tests its connection on the UI thread and, finding it broken, writes this
// warning and calls exit(1) right after.
void OnQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")))
        EndForLostDisplay();
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
}

} // namespace
} // namespace detail

void EndProcessWhenDisplayLost() {
    XSetIOErrorHandler(detail::OnXIOError);
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        detail::displayConnection = x11->connection();
    platform::os::SetFatalSignalHook(detail::OnFatalSignal);
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true))
        detail::previousMessageHandler = qInstallMessageHandler(detail::OnQtMessage);
}

Ref<Surface> CreateWindowSurface(QWindow *window) {
    if (!window)
        return nullptr;
    if (!window->handle()) {
        window->setSurfaceType(QSurface::OpenGLSurface);
        window->setFormat(detail::CoreFormat());
    }
    return std::make_shared<detail::WindowSurface>(window);
}

} // namespace platform::gpu
