#include "shell/main.h"

#include "core/globals.h"
#include "platform/gpu/gpu.h"
#include "platform/os/single_instance.h"
#include "shell/map.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

std::atomic<uint32_t> LastCrashReportTick{0};

namespace shell {

bool CrashReportThrottled(uint32_t lastTick, uint32_t now) {
    return lastTick != 0 && now - lastTick < CrashReportIntervalMs;
}

namespace {

void ShowMessageBox(const std::string& text) {
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                             QString::fromStdString(text));
}

} // namespace

} // namespace shell

bool IsSingleInstance(const std::string& name) { return platform::os::AcquireSingleInstanceLock(name); }

void CrashReportCallback(platform::os::CrashReport& report, bool& handled) {
    const uint32_t now = platform::os::TickCount();
    handled = shell::CrashReportThrottled(LastCrashReportTick.load(), now);
    if (handled)
        return;
    LastCrashReportTick.store(now);
    try {
        for (const char* field : {"callstack crc", "process id", "system language", "compiled with"})
            report.SetHeaderField(field, "");
        // The hook builds its text from a copy of the product status; it is empty while the status
        // file is not open yet.
        if (platform::os::ProductStatusTextFn productStatus = platform::os::ProductStatusTextHook()) {
            const std::string text = productStatus();
            if (!text.empty())
                report.SetSection("ProductStatus", text);
        }
    } catch (...) {
        // The report goes out as it was built.
    }
}

int VIZ4Main(int argc, char** argv) {
    platform::os::InstallCrashReporter(CrashReportCallback);

    // A second instance ends here, silently, before the application object exists: it makes no
    // window and needs no display.
    if (!platform::os::HasCommandLineSwitch(argc, argv, "multi") && !IsSingleInstance("VIZ4SingleInstance"))
        return 0;

    QApplication app(argc, argv);
    // A display that goes away under the program ends it at once, not through exit(): the exit
    // handlers would free what the render thread and the loaders still use.
    platform::gpu::EndProcessWhenDisplayLost();
    QApplication::setApplicationName("VIZ4");
    QApplication::setApplicationDisplayName("VIZ4");
    QApplication::setQuitOnLastWindowClosed(true);
    core::SetShowMessageHook(shell::ShowMessageBox);

    shell::InstallStartupHooks();

    // The map window stays hidden until the splash's timer has run its start-up.
    TFrmMap map;
    map.FormCreate();
    const int status = app.exec();
    // Closing the map window ran the shutdown. Loader threads end by themselves once they see the
    // program closing, and one may still wait inside a download (a host that does not answer keeps
    // it there for seconds). The process ends here without the destructors of the program's globals,
    // which would free the download registry and the product data under such a thread; every
    // setting was written when it changed.
    std::fflush(nullptr);
    std::_Exit(status);
}
