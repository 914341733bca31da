// Runs the Qt event loop for a while or until a condition holds, for tests that drive windows.
#pragma once

#include <QEventLoop>
#include <QTimer>

namespace testsupport {

inline void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `ms` have passed.
template <class F> void RunEventsUntil(F done, int ms) {
    for (int waited = 0; waited < ms && !done(); waited += 20)
        RunEvents(20);
}

} // namespace testsupport
