#include "platform/os/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace platform::os {

namespace {

// Counted work (see TWorkerToken). Never destroyed: workers may end while the process exits.
struct WorkerCount {
    std::mutex lock;
    std::condition_variable none;
    int count = 0;
};

WorkerCount &Workers() {
    static auto *workers = new WorkerCount;
    return *workers;
}

// Worker threads taking tasks from one queue. The pool lives to the end of the process and is never
// destroyed, so a task still running while the program ends does not hold up its exit.
class Pool {
public:
    Pool() {
        const int count = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] { Work(); });
        for (std::thread &t : threads_)
            t.detach();
    }

    void Queue(std::shared_ptr<TTask> task, std::function<void()> run) {
        {
            std::lock_guard guard(lock_);
            // Counted from now until it has run.
            queue_.emplace_back(std::move(task),
                                [token = std::make_shared<TWorkerToken>(), run = std::move(run)] { run(); });
        }
        wake_.notify_one();
    }

    int ThreadCount() const { return static_cast<int>(threads_.size()); }

private:
    void Work() {
        SetCurrentThreadName("PoolThread");
        for (;;) {
            std::pair<std::shared_ptr<TTask>, std::function<void()>> item;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [this] { return !queue_.empty(); });
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            item.second();
            item = {}; // the run's token goes now, not when the next task arrives
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<std::shared_ptr<TTask>, std::function<void()>>> queue_;
    std::vector<std::thread> threads_;
};

Pool &SharedPool() {
    static Pool *pool = new Pool;
    return *pool;
}

} // namespace

TWorkerToken::TWorkerToken() {
    std::lock_guard guard(Workers().lock);
    ++Workers().count;
}

TWorkerToken::~TWorkerToken() {
    if (!counted_)
        return;
    WorkerCount &w = Workers();
    std::lock_guard guard(w.lock);
    if (--w.count == 0)
        w.none.notify_all();
}

bool WaitForWorkers(std::chrono::milliseconds limit) {
    WorkerCount &w = Workers();
    std::unique_lock guard(w.lock);
    return w.none.wait_for(guard, limit, [&w] { return w.count == 0; });
}

int RunningWorkers() {
    std::lock_guard guard(Workers().lock);
    return Workers().count;
}

std::shared_ptr<TTask> TTask::Create(std::function<void()> body) {
    return std::shared_ptr<TTask>(new TTask(std::move(body)));
}

void TTask::Start() {
    TTaskStatus expected = TTaskStatus::Created;
    if (!status_.compare_exchange_strong(expected, TTaskStatus::WaitingToRun))
        throw ETaskError("the task has been started before");
    auto self = shared_from_this();
    SharedPool().Queue(self, [self] { self->Run(); });
}

void TTask::Run() {
    status_ = TTaskStatus::Running;
    std::exception_ptr error;
    try {
        body_();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard guard(lock_);
        error_ = error;
        status_ = error ? TTaskStatus::Exception : TTaskStatus::Completed;
    }
    done_.notify_all();
}

bool TTask::Wait() {
    std::unique_lock guard(lock_);
    done_.wait(guard, [this] { return Finished(); });
    return status_ == TTaskStatus::Completed;
}

bool TTask::Finished() const {
    const TTaskStatus s = status_.load();
    return s == TTaskStatus::Completed || s == TTaskStatus::Exception;
}

std::exception_ptr TTask::Error() const {
    std::lock_guard guard(lock_);
    return error_;
}

void TSemaphore::Acquire() {
    std::unique_lock guard(lock_);
    freed_.wait(guard, [this] { return count_ > 0; });
    --count_;
}

void TSemaphore::Release() {
    {
        std::lock_guard guard(lock_);
        ++count_;
    }
    freed_.notify_one();
}

int TSemaphore::Available() const {
    std::lock_guard guard(lock_);
    return count_;
}

TSemaphore &NamedSemaphore(const std::string &name, int initialCount) {
    static std::mutex lock;
    // Never destroyed: loops on pool threads may still hold them while the program ends.
    static auto *semaphores = new std::map<std::string, std::unique_ptr<TSemaphore>>;
    std::lock_guard guard(lock);
    auto &slot = (*semaphores)[name];
    if (!slot)
        slot = std::make_unique<TSemaphore>(std::max(1, initialCount));
    return *slot;
}

namespace {

// What the threads of one loop share. A thread counts itself inside before it touches the gate, and
// the loop returns only when every index is done and nobody is inside, so a helper that starts after
// the last index was taken leaves without touching the gate or the body.
struct LoopState {
    int first = 0;
    int count = 0;
    TSemaphore *gate = nullptr;
    const std::function<void(int)> *body = nullptr;
    std::mutex lock;
    std::condition_variable finished;
    int next = 0;
    int done = 0;
    int inside = 0;
    std::exception_ptr error;

    bool Ended() const { return done == count && inside == 0; }

    void Leave(bool indexDone, std::exception_ptr caught) {
        std::lock_guard guard(lock);
        if (caught && !error)
            error = caught;
        done += indexDone ? 1 : 0;
        --inside;
        if (Ended())
            finished.notify_all();
    }

    void Work() {
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (next >= count)
                    return;
                ++inside;
            }
            gate->Acquire();
            int i;
            bool skip;
            {
                std::lock_guard guard(lock);
                i = next < count ? next++ : count;
                skip = error != nullptr; // after a failure the remaining indices only count as done
            }
            if (i >= count) {
                gate->Release();
                Leave(false, nullptr);
                return;
            }
            std::exception_ptr caught;
            if (!skip) {
                try {
                    (*body)(first + i);
                } catch (...) {
                    caught = std::current_exception();
                }
            }
            gate->Release();
            Leave(true, caught);
        }
    }
};

} // namespace

void ParallelFor(int first, int last, TSemaphore &gate, const std::function<void(int)> &body) {
    if (last < first)
        return;
    auto state = std::make_shared<LoopState>();
    state->first = first;
    state->count = last - first + 1;
    state->gate = &gate;
    state->body = &body;
    const int helpers = std::min(state->count - 1, PoolThreadCount());
    for (int i = 0; i < helpers; ++i)
        TTask::Create([state] { state->Work(); })->Start();
    state->Work();
    std::unique_lock guard(state->lock);
    state->finished.wait(guard, [&] { return state->Ended(); });
    if (state->error)
        std::rethrow_exception(state->error);
}

void ParallelFor(int first, int last, int maxParallel, const std::function<void(int)> &body) {
    TSemaphore gate(std::max(1, maxParallel));
    ParallelFor(first, last, gate, body);
}

int PoolThreadCount() { return SharedPool().ThreadCount(); }

void SetCurrentThreadName(const std::string &name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

} // namespace platform::os
