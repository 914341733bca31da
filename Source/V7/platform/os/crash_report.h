// Local crash reports: an uncaught exception, a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) or a fatal Qt message writes a text report into the crash-report folder. Reports are
// never sent anywhere.
//
// Before a report is kept, the program's report callback may edit it or mark it handled (then
// nothing is written). The "ProductStatus" section is built by the callback from the text that the
// product-status hook gives: the hook is set by the owner of the product status once it exists
// and must build its text from a copy, since the report may be made on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::os {

struct CrashReport {
    std::string Reason;
    // Header fields in order; a field set empty is left out of the written report.
    std::vector<std::pair<std::string, std::string>> Header;
    // Named sections in order.
    std::vector<std::pair<std::string, std::string>> Sections;

    void SetHeaderField(const std::string& name, const std::string& value);
    std::string HeaderField(const std::string& name) const;
    // Added, or replaced when present.
    void SetSection(const std::string& name, const std::string& text);
    const std::string* Section(const std::string& name) const;
    std::string Text() const;
};

using CrashReportCallbackFn = void (*)(CrashReport& report, bool& handled);
using ProductStatusTextFn = std::string (*)();

// Asked first by the fatal-signal handler, on the thread that met the signal: a hook that finds the
// signal to be the consequence of something the process ends for anyway (its display connection
// broke) ends the process itself, and no report is written; otherwise it returns.
using FatalSignalHookFn = void (*)(int signal);
void SetFatalSignalHook(FatalSignalHookFn hook);

// Installs the terminate handler, the fatal-signal handlers and the Qt message handler.
void InstallCrashReporter(CrashReportCallbackFn callback);
void SetCrashReportCallback(CrashReportCallbackFn callback);

void SetProductStatusTextHook(ProductStatusTextFn hook);
ProductStatusTextFn ProductStatusTextHook();

// Where reports go; by default the per-user state folder's "crash_reports".
void SetCrashReportFolder(const std::string& folder);
std::string CrashReportFolder();

// Shown: a kept report is also written to standard error. Silent: only the file is written.
void SetCrashReportsShown(bool shown);
bool CrashReportsShown();

// A report of an error that was caught and survived (the program goes on). Returns the file
// written, empty when the callback handled it or writing failed.
std::string ReportError(const std::string& reason);

// Builds the report the handlers would write, with its standard header and call stack.
CrashReport BuildCrashReport(const std::string& reason);

// Milliseconds since the system started, wrapping at 2^32 like the system tick count.
uint32_t TickCount();

} // namespace platform::os
