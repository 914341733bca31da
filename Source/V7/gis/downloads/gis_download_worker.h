// One background job at a time for a window: downloads, unpacking and splitting run on a thread of
// their own, and what they found is handed back to the window's (UI) thread, where the lists,
// buttons and the layer manager are updated.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class QObject;

namespace gis {

class TFormWorker {
public:
    explicit TFormWorker(QObject *owner) : owner_(owner) {}
    // Waits for a running job; its result is then dropped.
    ~TFormWorker();
    TFormWorker(const TFormWorker &) = delete;
    TFormWorker &operator=(const TFormWorker &) = delete;

    // True from Start until done has run on the owner's thread.
    bool Busy() const { return busy_.load(); }
    // Runs work on a new thread unless a job is busy (then False); done(result) follows on the
    // owner's thread. A work that throws gives False.
    bool Start(std::function<bool()> work, std::function<void(bool)> done);

private:
    QObject *owner_;
    std::thread thread_;
    std::atomic<bool> busy_{false};
};

} // namespace gis
