#include "gis/downloads/gis_download_worker.h"

#include <QMetaObject>
#include <QObject>

namespace gis {

TFormWorker::~TFormWorker() {
    if (thread_.joinable())
        thread_.join();
}

bool TFormWorker::Start(std::function<bool()> work, std::function<void(bool)> done) {
    if (busy_.exchange(true))
        return false;
    if (thread_.joinable())
        thread_.join(); // the last job's thread has ended: its result was handed over
    thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        bool result = false;
        try {
            result = work();
        } catch (...) {
            result = false; // nothing crosses the thread's edge
        }
        // Queued: runs on the owner's thread; dropped when the owner is gone by then.
        QMetaObject::invokeMethod(
            owner_,
            [this, result, done = std::move(done)] {
                busy_ = false;
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace gis
