// Program start: one instance unless "multi" is given, and the crash-report callback.
#include "shell/main.h"

#include "core/globals.h"
#include "core/globals_test_support.h"
#include "platform/os/crash_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using globalstest::TempFolder;

// The program started with its own runtime, data and state folders and an off-screen display.
class ProgramRuns : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((temp / "runtime").c_str(), 0700);
        globalstest::WriteTestFile(temp / "data/VIZ4/degrib", "#!/bin/sh\n");
        // The started program reaches no outside host: every service points at a closed local port.
        std::string hosts = "[ServiceHosts]\nTimeServer=127.0.0.1\n";
        for (const char* key : {"StaticData", "Tiles", "RadarIndex", "WarningsPush", "MADISRelay", "ProductWebSite",
                                "NCEPFTP", "NCEPFTPPRD", "NOMADS", "NEXRADArchiveBucket", "NEXRADChunksBucket",
                                "NWSGateway", "NWSAlerts", "SPC", "WPC", "CPC", "NHC", "NHCFTP", "NDBC", "MRMS", "AHPS",
                                "Earthquakes", "DroughtMonitor", "FireDetections", "Soundings", "PointForecast",
                                "NaturalEarth", "TIGER", "OrthoImageryWMS"})
            hosts += std::string(key) + "=http://127.0.0.1:9\n";
        globalstest::WriteTestFile(temp / "data/VIZ4/VIZ4ConfigurationSettings.ini", hosts);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + temp / "runtime");
        env.push_back("XDG_DATA_HOME=" + temp / "data");
        env.push_back("XDG_DATA_DIRS=" + temp / "none");
        env.push_back("XDG_STATE_HOME=" + temp / "state");
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    void TearDown() override {
        for (pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    pid_t Start(const std::vector<std::string>& args, const std::string& output) {
        std::vector<char*> argv{const_cast<char*>(VIZ4_EXE)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int error = posix_spawn(&pid, VIZ4_EXE, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0);
        running.push_back(pid);
        return pid;
    }

    // The exit status once the process ends within the limit; -1 when it still runs.
    int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(running, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }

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
    std::vector<pid_t> running;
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
