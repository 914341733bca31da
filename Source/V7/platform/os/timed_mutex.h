// A mutex whose lock can be waited for with a time limit, built on a plain mutex and a condition
// variable. It stands in for std::timed_mutex, whose timed wait this system's C++ library makes
// through pthread_mutex_clocklock: the thread sanitizer of this compiler does not see that call, so
// it never learns that the lock was taken and reports every matching unlock as one of an unlocked
// mutex. Usable with std::unique_lock and std::lock_guard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::os {

class TTimedMutex {
public:
    TTimedMutex() = default;
    TTimedMutex(const TTimedMutex &) = delete;
    TTimedMutex &operator=(const TTimedMutex &) = delete;

    void lock() {
        std::unique_lock guard(state_);
        free_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    bool try_lock() {
        std::lock_guard guard(state_);
        if (held_)
            return false;
        held_ = true;
        return true;
    }
    template <class Rep, class Period> bool try_lock_for(const std::chrono::duration<Rep, Period> &limit) {
        return try_lock_until(std::chrono::steady_clock::now() + limit);
    }
    template <class Clock, class Duration> bool try_lock_until(const std::chrono::time_point<Clock, Duration> &end) {
        std::unique_lock guard(state_);
        if (!free_.wait_until(guard, end, [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(state_);
            held_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex state_;
    std::condition_variable free_;
    bool held_ = false;
};

} // namespace platform::os
