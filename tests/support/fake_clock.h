// A fake clock for the product threads: time moves only when a test sets it or when a thread sleeps
// (each sleep advances it by the time asked for, after a real pause of a fraction of a millisecond so
// that waiting threads do not spin). Sleeps are counted by their length.
//
//   testsupport::TFakeClock clock(core::EncodeDateTime(2024, 5, 1, 12, 7, 30));
//   clock.Install();                 // until the clock goes out of scope
//   clock.Advance(90);               // seconds
#pragma once

#include "core/basic_products.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace testsupport {

class TFakeClock {
public:
    // Local time = UTC + LocalOffsetHours.
    explicit TFakeClock(TDateTime utc = 45000.5, double localOffsetHours = 0) : utc_(utc), offset_(localOffsetHours / 24) {}
    ~TFakeClock() { core::ResetProductClock(); }
    TFakeClock(const TFakeClock &) = delete;
    TFakeClock &operator=(const TFakeClock &) = delete;

    void Install() {
        core::ProductClock.NowUTC = [this] { return utc_.load(); };
        core::ProductClock.NowLocal = [this] { return utc_.load() + offset_; };
        core::ProductClock.Sleep = [this](uint32_t ms) { Sleep(ms); };
    }

    TDateTime UTC() const { return utc_.load(); }
    TDateTime Local() const { return utc_.load() + offset_; }
    void SetUTC(TDateTime utc) { utc_ = utc; }
    void SetLocal(TDateTime local) { utc_ = local - offset_; }
    void Advance(double seconds) { AddDays(seconds / core::SecondsPerDay); }

    // How many sleeps of that length were asked for.
    int Sleeps(uint32_t ms) const {
        std::lock_guard guard(lock_);
        auto it = sleeps_.find(ms);
        return it == sleeps_.end() ? 0 : it->second;
    }
    // Called on the sleeping thread before the sleep returns.
    void OnSleep(std::function<void(uint32_t)> hook) {
        std::lock_guard guard(lock_);
        onSleep_ = std::move(hook);
    }

private:
    void AddDays(double days) {
        TDateTime old = utc_.load();
        while (!utc_.compare_exchange_weak(old, old + days)) {
        }
    }
    void Sleep(uint32_t ms) {
        std::function<void(uint32_t)> hook;
        {
            std::lock_guard guard(lock_);
            ++sleeps_[ms];
            hook = onSleep_;
        }
        if (hook)
            hook(ms);
        AddDays(ms / core::MillisecondsPerDay);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    std::atomic<TDateTime> utc_;
    double offset_;
    mutable std::mutex lock_;
    std::map<uint32_t, int> sleeps_;
    std::function<void(uint32_t)> onSleep_;
};

// Waits (really) until the condition holds, at most TimeoutMs; False on time-out.
inline bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
