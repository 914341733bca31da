// Lock-free hand-over of a whole value from a producer to the rendering thread (radar sweeps, METAR
// plot sets).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// The producer fills *pWork and calls RequestSwitch; the renderer calls CheckSwitch at the start of
// its draw and reads only *pRender. The producer must leave the work slot alone until the flag is clear;
// a producer that fills again before the renderer took its last value calls WithdrawSwitch first.
template <typename T> struct TZRK4ResourceAlternator {
    T R1{};
    T R2{};
    std::atomic<T *> pRender{&R1};
    std::atomic<T *> pWork{&R2};
    std::atomic<uint8_t> SwitchFlag{0};

    TZRK4ResourceAlternator() = default;
    TZRK4ResourceAlternator(const TZRK4ResourceAlternator &) = delete;
    TZRK4ResourceAlternator &operator=(const TZRK4ResourceAlternator &) = delete;

    void RequestSwitch() { SwitchFlag.store(1, std::memory_order_release); }
    // The flag is cleared after the exchange, so a producer that sees it clear always finds the
    // new work slot. While the exchange runs the flag reads 2.
    void CheckSwitch() {
        uint8_t requested = 1;
        if (SwitchFlag.compare_exchange_strong(requested, 2, std::memory_order_acq_rel)) {
            ForceSwitch();
            SwitchFlag.store(0, std::memory_order_release);
        }
    }
    // Producer: takes back a request the renderer has not acted on yet, or waits for the exchange
    // under way to end; afterwards *pWork is the producer's to fill again. True when a request was
    // taken back (the work slot still holds the value not shown).
    bool WithdrawSwitch() {
        uint8_t requested = 1;
        if (SwitchFlag.compare_exchange_strong(requested, 0, std::memory_order_acq_rel))
            return true;
        while (SwitchFlag.load(std::memory_order_acquire) == 2)
            std::this_thread::yield();
        return false;
    }
    void ForceSwitch() {
        T *render = pRender.load(std::memory_order_acquire);
        T *work = pWork.load(std::memory_order_acquire);
        pRender.store(work, std::memory_order_release);
        pWork.store(render, std::memory_order_release);
    }
};
