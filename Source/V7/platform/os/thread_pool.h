// The shared thread pool: tasks that run a function once on a pool thread, parallel loops bounded by a
// counting semaphore, and named semaphores shared by every loop of the process that asks for the same
// name (so concurrent loads of one kind together stay under one bound).
//
//   auto task = platform::os::TTask::Create([] { LoadSomething(); });
//   task->Start();                       // raises ETaskError when the task was started before
//   platform::os::ParallelFor(0, 24, platform::os::NamedSemaphore("Downloads", 4), [](int i) { Get(i); });
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform::os {

class ETaskError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

enum class TTaskStatus : uint8_t { Created, WaitingToRun, Running, Completed, Exception };

// One run of a function on the shared pool. A task runs at most once; an exception its function
// raises is kept (status Exception) and never leaves the pool thread.
class TTask : public std::enable_shared_from_this<TTask> {
public:
    static std::shared_ptr<TTask> Create(std::function<void()> body);

    // Queues the task on the shared pool. Raises ETaskError unless the task is still Created.
    void Start();
    // Waits until the task has run; True when it completed without an exception.
    bool Wait();
    TTaskStatus Status() const { return status_.load(); }
    // Completed or Exception.
    bool Finished() const;
    std::exception_ptr Error() const;

private:
    explicit TTask(std::function<void()> body) : body_(std::move(body)) {}
    void Run();

    std::function<void()> body_;
    std::atomic<TTaskStatus> status_{TTaskStatus::Created};
    mutable std::mutex lock_;
    std::condition_variable done_;
    std::exception_ptr error_;
};

// A counting semaphore that can be shared by reference.
class TSemaphore {
public:
    explicit TSemaphore(int count) : count_(count) {}
    void Acquire();
    void Release();
    int Available() const;

private:
    mutable std::mutex lock_;
    std::condition_variable freed_;
    int count_;
};

// The process-wide semaphore of that name, made with InitialCount on first use (later calls with the
// same name get the same semaphore whatever count they pass).
TSemaphore &NamedSemaphore(const std::string &name, int initialCount);

// Runs Body(i) for every i in [First, Last]; at most the semaphore's count of bodies run at once
// (counting every loop that shares it). The calling thread takes part, so a loop started from a pool
// task finishes even when every pool thread is busy. Returns when all bodies have ended; the first
// exception a body raised is raised again here after that.
void ParallelFor(int first, int last, TSemaphore &gate, const std::function<void(int)> &body);
// The same with a bound of its own.
void ParallelFor(int first, int last, int maxParallel, const std::function<void(int)> &body);

// Number of threads of the shared pool.
int PoolThreadCount();

// Work that may still read the program's settings and data while it runs: every task queued on the
// shared pool until it has run, and each worker thread that holds a token (made where the thread is
// started and moved into its body, so it goes when the body ends). Shutdown waits for them before it
// frees what they read.
class TWorkerToken {
public:
    TWorkerToken();
    TWorkerToken(TWorkerToken &&other) noexcept : counted_(std::exchange(other.counted_, false)) {}
    TWorkerToken(const TWorkerToken &) = delete;
    TWorkerToken &operator=(const TWorkerToken &) = delete;
    TWorkerToken &operator=(TWorkerToken &&) = delete;
    ~TWorkerToken();

private:
    bool counted_ = true;
};
// Waits until no counted work runs or is queued, at most `limit`; True when none is left.
bool WaitForWorkers(std::chrono::milliseconds limit);
// Counted work now running or queued.
int RunningWorkers();

// Names the calling thread for debuggers (the system keeps the first 15 characters).
void SetCurrentThreadName(const std::string &name);

} // namespace platform::os
