// The frame's performance timers: named phases measured with a high-resolution stopwatch and
// averaged over the last 40 measurements, and the report of the overlay pass.
#include "render/render_dx11.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

// Times phases of a frame in ticks of 100 nanoseconds and turns them into a text report. Starting
// a timer names it and begins a fresh stopwatch; stopping it writes one reading into a ring of 40,
// and the report works from the ring's average. Slot 0 gives the draw time, and slot 9 is added to
// it for the display total that the percentages refer to.
TZRK4PerformanceTimers FrameTimers;

namespace dx11 {

namespace {

int64_t NowTicks() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

// "0.0": one decimal, halves away from zero.
std::string OneDecimal(double v) {
    char buf[64];
    // Rounding first decides the ties: 0.25 becomes 0.3, where printf alone would give 0.2.
    std::snprintf(buf, sizeof buf, "%.1f", std::round(v * 10.0) / 10.0);
    return buf;
}

} // namespace

TStopwatch TStopwatch::StartNew() {
    TStopwatch s;
    s.Start();
    return s;
}

void TStopwatch::Start() {
    // A second start keeps the first stamp, so the time already running is not lost.
    if (running_)
        return;
    startStamp_ = NowTicks();
    running_ = true;
}

void TStopwatch::Stop() {
    if (!running_)
        return;
    elapsed_ += NowTicks() - startStamp_;
    running_ = false;
}

void TStopwatch::Reset() {
    elapsed_ = 0;
    running_ = false;
}

int64_t TStopwatch::ElapsedTicks() const {
    return elapsed_ + (running_ ? NowTicks() - startStamp_ : 0);
}

} // namespace dx11

void TZRK4PerformanceTimer::Start(const std::string &nameStr) {
    Name = nameStr;
    Stopwatch = dx11::TStopwatch::StartNew();
}

void TZRK4PerformanceTimer::Stop(int64_t tSub) {
    // Read while the watch still runs, since ElapsedTicks adds the open interval; tSub takes out
    // time that should not count for this phase.
    RenderTicks[RenderTicksIdx] = static_cast<int32_t>(static_cast<uint32_t>(Stopwatch.ElapsedTicks() - tSub));
    Stopwatch.Stop();
    RenderTicksIdx = static_cast<uint8_t>((RenderTicksIdx + 1) % 40);
}

int32_t TZRK4PerformanceTimer::GetTicks() const {
    // Summed in 64 bits, as 40 readings of 32 bits could overflow.
    const int64_t sum = std::accumulate(RenderTicks.begin(), RenderTicks.end(), int64_t{0});
    // Halves go to the even neighbour.
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / 40.0));
}

void TZRK4PerformanceTimers::GetText(std::string &text) const {
    text.clear();
    const int64_t draw = timers[0].GetTicks();
    // Leaves the text empty and guards the division by draw below.
    if (draw == 0)
        return;
    const int64_t display = draw + timers[9].GetTicks();
    const double f = static_cast<double>(dx11::TStopwatch::Frequency);
    text += "Draw: " + dx11::OneDecimal(draw / f * 1000.0) + "ms / Max FPS: " + dx11::OneDecimal(f / draw) + "\r\n";
    text += "Disp: " + dx11::OneDecimal(display / f * 1000.0) +
            "ms / Max FPS: " + (display != 0 ? dx11::OneDecimal(f / display) : std::string("0.0")) + "\r\n";
    // A phase that no one timed in this run (its layer never drawn) has no name and no row.
    std::vector<std::pair<std::string, int32_t>> phases;
    for (size_t i = 1; i < timers.size(); ++i)
        if (!timers[i].Name.empty())
            phases.emplace_back(timers[i].Name, timers[i].GetTicks());
    // Cheapest phase first; equal times keep their slot order.
    std::stable_sort(phases.begin(), phases.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    for (const auto &[name, ticks] : phases) {
        std::string digits = std::to_string(ticks);
        if (digits.size() < 7)
            digits.append(7 - digits.size(), ' ');
        // Halves go to even: 25000 of 200000 ticks is 12.5, shown as 12%.
        const long share = display != 0 ? std::lround(std::nearbyint(static_cast<double>(ticks) / display * 100.0)) : 0;
        text += "\r\n" + name + ": " + digits + " (" + std::to_string(share) + "%)";
    }
}
