/*
 * Builds a text report of a crash or a reported error, lets a callback change or take it over, and
 * writes it to a file. InstallCrashReporter hooks the fatal signals, std::terminate and Qt's
 * messages; the signal and terminate handlers and ReportError then share the path
 * BuildCrashReport, PassReport, WriteReport. The flag fatalReportStarted admits one fatal report
 * per process, while ReportError ignores it and queues its callers on reportLock. Callbacks and
 * hooks are atomic pointers, so they can be exchanged while handlers are installed.
 */
#include "platform/os/crash_report.h"

#include "platform/os/app_data_folders.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::os {

namespace {

std::atomic<CrashReportCallbackFn> reportCallback{nullptr};
std::atomic<ProductStatusTextFn> productStatusHook{nullptr};
std::atomic<bool> reportsShown{false};
// Set by the first fatal handler and not cleared again, since the process ends after it.
std::atomic<bool> fatalReportStarted{false};
std::mutex folderLock;
std::string reportFolder;
std::mutex reportLock;
QtMessageHandler previousQtHandler = nullptr;
// The text of the last fatal Qt message, kept for the report of the abort that follows.
char qtFatalText[512];

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV (invalid memory access)";
    case SIGBUS:
        return "SIGBUS (bus error)";
    case SIGFPE:
        return "SIGFPE (arithmetic error)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    case SIGABRT:
        return "SIGABRT (abort)";
    default:
        return "fatal signal";
    }
}

std::string CallStack() {
    void* frames[64];
    // Deeper stacks are cut at 64 frames, with the innermost kept.
    const int count = backtrace(frames, 64);
    std::string text;
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        text += symbols ? symbols[i] : "?";
        text += '\n';
    }
    // The names come as one block, so one call frees them all. If the block could not be had, the
    // pointer is null, the frames show as "?" and free does nothing.
    std::free(symbols);
    return text;
}

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// UTC with the largest unit first: file names sort by time and do not jump back when the local
// clock changes.
std::string FileStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &utc);
    return buffer;
}

// Writes the report file with plain system calls; returns its path or empty.
std::string WriteReport(const CrashReport& report) {
    std::string folder = CrashReportFolder();
    if (folder.empty())
        return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Keeps reports apart that one process writes within the same second.
    static std::atomic<unsigned> sequence{0};
    const std::string path = folder + "/crash-" + FileStamp() + "-" + std::to_string(getpid()) + "-" +
                             std::to_string(sequence.fetch_add(1)) + ".txt";
    // O_EXCL and O_NOFOLLOW make the open fail if the name exists or is a symbolic link, so
    // nothing is overwritten. Mode 0600 lets only the owner read the report. A folder that could
    // not be made also shows up here.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return {};
    const std::string text = report.Text();
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from what was accepted.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (reportsShown.load()) {
        std::fprintf(stderr, "VIZ4 crash report written to %s\n%s\n", path.c_str(), text.c_str());
        std::fflush(stderr);
    }
    return path;
}

// Lets the callback edit or suppress the report, then keeps it.
std::string PassReport(CrashReport& report) {
    bool handled = false;
    // Loaded once into a local, so an exchange by another thread cannot turn it null between test
    // and call.
    if (CrashReportCallbackFn callback = reportCallback.load()) {
        try {
            callback(report, handled);
        } catch (...) {
            // The report stays as it was built.
        }
    }
    // An empty path therefore means either that the callback took the report or that no file could
    // be opened.
    if (handled)
        return {};
    return WriteReport(report);
}

std::atomic<FatalSignalHookFn> fatalSignalHook{nullptr};

void FatalSignalHandler(int sig) {
    // Runs before the report and does not depend on the flag below, so the hook is also called for
    // a signal that arrives while a report is under way.
    if (FatalSignalHookFn hook = fatalSignalHook.load())
        hook(sig);
    // exchange gives false to one caller only. Another thread that crashes meanwhile, or a
    // different signal raised by the reporting itself, goes straight to the default action.
    if (!fatalReportStarted.exchange(true)) {
        // A report that cannot finish (a lock held by the crashed code) must not hang the process.
        alarm(10);
        std::string reason = SignalName(sig);
        // Qt passes a fatal message to QtMessageHandler before it aborts, so the text is there
        // when SIGABRT arrives.
        if (sig == SIGABRT && qtFatalText[0])
            reason += std::string(": ") + qtFatalText;
        CrashReport report = BuildCrashReport(reason);
        PassReport(report);
    }
    // Raising the signal again with its default action ends the process with its real cause, so
    // the parent process sees the signal and a core dump remains possible.
    signal(sig, SIG_DFL);
    raise(sig);
}

void TerminateHandler() {
    std::string reason = "uncaught exception";
    // std::terminate can also run without an active exception; the plain reason stays then.
    // Rethrowing is how the exception's type is found, and one not derived from std::exception
    // adds no text.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason += std::string(": ") + e.what();
        } catch (...) {
        }
    }
    if (!fatalReportStarted.exchange(true)) {
        alarm(10);
        CrashReport report = BuildCrashReport(reason);
        PassReport(report);
    }
    // Takes FatalSignalHandler off SIGABRT, so the abort ends the process without entering it.
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

void QtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const QByteArray text = message.toLocal8Bit();
        // The fixed buffer needs no allocation when the signal handler reads it. Longer messages
        // are cut to 511 bytes.
        std::snprintf(qtFatalText, sizeof qtFatalText, "%s", text.constData());
    }
    if (previousQtHandler) {
        previousQtHandler(type, context, message);
        return;
    }
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

} // namespace

// An existing field keeps its place and a new one goes to the end; Text prints them in this order.
void CrashReport::SetHeaderField(const std::string& name, const std::string& value) {
    for (auto& field : Header)
        if (field.first == name) {
            field.second = value;
            return;
        }
    Header.emplace_back(name, value);
}

std::string CrashReport::HeaderField(const std::string& name) const {
    for (const auto& field : Header)
        if (field.first == name)
            return field.second;
    return {};
}

void CrashReport::SetSection(const std::string& name, const std::string& text) {
    for (auto& section : Sections)
        if (section.first == name) {
            section.second = text;
            return;
        }
    Sections.emplace_back(name, text);
}

// Null tells a missing section from an empty one, a difference HeaderField does not show. The
// pointer leads into Sections, so don't keep it across a SetSection, which may add an entry.
const std::string* CrashReport::Section(const std::string& name) const {
    for (const auto& section : Sections)
        if (section.first == name)
            return &section.second;
    return nullptr;
}

// Header fields without a value are left out, such as the language when LANG is unset. Sections
// appear even when empty, each ending in a line break so that the next heading starts on its own
// line.
std::string CrashReport::Text() const {
    std::string text = "VIZ4 crash report\n";
    for (const auto& [name, value] : Header)
        if (!value.empty())
            text += name + ": " + value + "\n";
    for (const auto& [name, body] : Sections) {
        text += "\n[" + name + "]\n" + body;
        if (body.empty() || body.back() != '\n')
            text += '\n';
    }
    return text;
}

CrashReport BuildCrashReport(const std::string& reason) {
    CrashReport report;
    report.Reason = reason;
    report.SetHeaderField("date/time", NowText());
    report.SetHeaderField("exception message", reason);
    report.SetHeaderField("process id", std::to_string(getpid()));
    const char* language = std::getenv("LANG");
    report.SetHeaderField("system language", language ? language : "");
    report.SetHeaderField("compiled with", std::string("GCC ") + __VERSION__);
    // Taken at this point, so the list begins inside the reporter, and the code that led here
    // follows.
    report.SetSection("call stack", CallStack());
    return report;
}

void InstallCrashReporter(CrashReportCallbackFn callback) {
    // Stored before the handlers are set, so a crash during installation already finds the
    // callback.
    reportCallback.store(callback);
    std::set_terminate(TerminateHandler);
    struct sigaction action {};
    action.sa_handler = FatalSignalHandler;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND gives a repeat of the same signal inside the handler its default action, so it
    // cannot loop. SA_NODEFER leaves the signal unblocked, so that raise in the handler acts at
    // once.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : FatalSignals)
        sigaction(sig, &action, nullptr);
    static std::once_flag qtHandlerInstalled;
    // Once only: a second installation would get QtMessageHandler back as the previous handler,
    // which would then call itself without end.
    std::call_once(qtHandlerInstalled, [] { previousQtHandler = qInstallMessageHandler(QtMessageHandler); });
    // Resolve the call-stack machinery now rather than inside a crashed process.
    void* frame[1];
    backtrace(frame, 1);
}

void SetCrashReportCallback(CrashReportCallbackFn callback) { reportCallback.store(callback); }

void SetFatalSignalHook(FatalSignalHookFn hook) {
    fatalSignalHook.store(hook);
}

void SetProductStatusTextHook(ProductStatusTextFn hook) { productStatusHook.store(hook); }
ProductStatusTextFn ProductStatusTextHook() { return productStatusHook.load(); }

// An empty folder brings back the default below the per-user state folder.
void SetCrashReportFolder(const std::string& folder) {
    std::lock_guard guard(folderLock);
    reportFolder = folder;
}

std::string CrashReportFolder() {
    std::lock_guard guard(folderLock);
    if (!reportFolder.empty())
        return reportFolder;
    const std::string state = PerUserStateFolder();
    return state.empty() ? state : state + "/crash_reports";
}

void SetCrashReportsShown(bool shown) { reportsShown.store(shown); }
bool CrashReportsShown() { return reportsShown.load(); }

std::string ReportError(const std::string& reason) {
    // One report at a time. The lock is held while the callback runs and is not recursive, so a
    // callback must not call ReportError.
    std::lock_guard guard(reportLock);
    CrashReport report = BuildCrashReport(reason);
    return PassReport(report);
}

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Wraps to 0 after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the right span
    // across the wrap: 5 - 0xFFFFFFFB = 10.
    return static_cast<uint32_t>(ms);
}

} // namespace platform::os
