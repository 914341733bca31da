// Calls queued onto the thread of a Qt object.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
extern "C" void AnnotateIgnoreWritesBegin(const char *file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char *file, int line);
#endif

namespace platform::ui {

// Queues Fn to run on Receiver's thread. Qt hands the call over through its event queue under a lock
// of its own, which the thread sanitizer does not see (Qt is not built with it); it is told of the
// hand-over here, so that what the caller wrote before queuing counts as written before the call. The
// copy of the call that Qt makes and posts is written after that point, and only read once the call
// runs: the sanitizer does not follow those writes.
template <class F> void QueueCall(QObject *Receiver, F &&Fn) {
    auto handover = std::make_shared<char>();
#if defined(__SANITIZE_THREAD__)
    __tsan_release(handover.get());
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    QMetaObject::invokeMethod(
        Receiver,
        [handover, fn = std::forward<F>(Fn)]() mutable {
#if defined(__SANITIZE_THREAD__)
            __tsan_acquire(handover.get());
#endif
            fn();
        },
        Qt::QueuedConnection);
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
#endif
}

} // namespace platform::ui
