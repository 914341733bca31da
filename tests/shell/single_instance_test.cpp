// Program start: one instance unless "multi" is given, and the crash-report callback.
#include "shell/main.h"

#include "core/globals.h"
#include "core/globals_test_support.h"
#include "platform/os/crash_report.h"
#include "shell/program_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using globalstest::TempFolder;

// The program started with its own runtime, data and state folders and an off-screen display.
class ProgramRuns : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((temp / "runtime").c_str(), 0700);
        globalstest::WriteTestFile(temp / "data/VIZ4/degrib", "#!/bin/sh\n");
        globalstest::WriteTestFile(temp / "data/VIZ4/VIZ4ConfigurationSettings.ini",
                                   programtest::LoopbackServiceHosts());
        env = programtest::EnvironmentWithout({"XDG_", "QT_QPA_PLATFORM="});
        env.push_back("XDG_RUNTIME_DIR=" + temp / "runtime");
        env.push_back("XDG_DATA_HOME=" + temp / "data");
        env.push_back("XDG_DATA_DIRS=" + temp / "none");
        env.push_back("XDG_STATE_HOME=" + temp / "state");
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }

    pid_t Start(const std::vector<std::string>& args, const std::string& output) {
        return processes.Start(VIZ4_EXE, args, env, output);
    }
    int WaitForExit(pid_t pid, std::chrono::milliseconds limit) { return processes.WaitForExit(pid, limit); }

    // Whether some process holds the instance lock.
    bool LockHeld() {
        const int fd = open((temp / "runtime/VIZ4SingleInstance.lock").c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return held;
    }

    std::string Output(const std::string& file) {
        std::string bytes;
        core::ReadFileBytes(file, bytes);
        return bytes;
    }

    TempFolder temp;
    std::vector<std::string> env;
    programtest::Processes processes;
};

TEST_F(ProgramRuns, SecondStartEndsSilentlyUnlessMultiIsGiven) {
    const pid_t first = Start({}, temp / "first.txt");
    for (int i = 0; i < 1000 && !LockHeld(); ++i) {
        ASSERT_EQ(WaitForExit(first, std::chrono::milliseconds(0)), -1) << Output(temp / "first.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(LockHeld());

    const pid_t second = Start({}, temp / "second.txt");
    EXPECT_EQ(WaitForExit(second, std::chrono::seconds(20)), 0);
    EXPECT_EQ(Output(temp / "second.txt"), ""); // no message

    // With the switch in any case, after "-" or "/", another instance starts and keeps running.
    for (const char* multi : {"-MULTI", "/multi"}) {
        const pid_t other = Start({multi}, temp / "other.txt");
        EXPECT_EQ(WaitForExit(other, std::chrono::milliseconds(1500)), -1) << multi << Output(temp / "other.txt");
    }
    EXPECT_EQ(WaitForExit(first, std::chrono::milliseconds(0)), -1);
}

std::string Status() { return "[ProductStatus]\rnexradEnabled=1\rNEXRADSite=KTLX"; }

TEST(CrashReportCallback, AtMostOneReportIn120Seconds) {
    EXPECT_FALSE(shell::CrashReportThrottled(0, 5)); // the first report of a run always passes
    EXPECT_TRUE(shell::CrashReportThrottled(1000, 1000 + 119999));
    EXPECT_FALSE(shell::CrashReportThrottled(1000, 1000 + 120000));
    EXPECT_TRUE(shell::CrashReportThrottled(0xFFFFFF00u, 100)); // across the tick wrap

    platform::os::CrashReport report = platform::os::BuildCrashReport("test");
    bool handled = true;
    LastCrashReportTick = 0;
    CrashReportCallback(report, handled);
    EXPECT_FALSE(handled);
    EXPECT_NE(LastCrashReportTick.load(), 0u);
    EXPECT_EQ(report.HeaderField("process id"), "");
    EXPECT_EQ(report.HeaderField("compiled with"), "");
    EXPECT_EQ(report.Section("ProductStatus"), nullptr); // no product status yet

    CrashReportCallback(report, handled);
    EXPECT_TRUE(handled);

    platform::os::SetProductStatusTextHook(Status);
    LastCrashReportTick = platform::os::TickCount() - shell::CrashReportIntervalMs;
    handled = true;
    CrashReportCallback(report, handled);
    EXPECT_FALSE(handled);
    ASSERT_NE(report.Section("ProductStatus"), nullptr);
    EXPECT_EQ(*report.Section("ProductStatus"), Status());
    platform::os::SetProductStatusTextHook(nullptr);
}

} // namespace
