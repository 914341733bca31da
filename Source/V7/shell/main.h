// Program start: crash reports, the single-instance rule, the application object and the main
// window.
#pragma once

#include "platform/os/crash_report.h"

#include <atomic>
#include <cstdint>
#include <string>

int VIZ4Main(int argc, char** argv);

// True when no other instance runs: the lock of Name is now held for the life of the process.
bool IsSingleInstance(const std::string& name);

// The crash reporter's callback: lets at most one report through in any 120 s, removes header
// fields that say nothing about the fault, and adds the "ProductStatus" section when the product
// status exists.
void CrashReportCallback(platform::os::CrashReport& report, bool& handled);

// Tick count at which the last crash report was let through; 0 before the first.
extern std::atomic<uint32_t> LastCrashReportTick;

namespace shell {

constexpr uint32_t CrashReportIntervalMs = 120000;

// Whether a report at tick Now falls within the interval of the last one (ticks wrap at 2^32).
bool CrashReportThrottled(uint32_t lastTick, uint32_t now);

} // namespace shell
