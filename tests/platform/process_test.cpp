// Child processes: argument lists reach the child whole, output comes back in order, and hung or
// abandoned children are killed.
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using platform::os::ProcessOptions;
using platform::os::RunProcess;

namespace {

ProcessOptions WithTimeout(std::chrono::milliseconds t) {
    ProcessOptions o;
    o.timeout = t;
    return o;
}

} // namespace

TEST(ProcessTest, ArgumentsReachTheChildWholeWithoutAShell) {
    // Blanks, quotes and shell syntax are plain text in an argument list.
    auto r = RunProcess({"printf", "%s|", "a b", "c\"d", "$(echo x) `y`; z", ""});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    // printf repeats its format for each further argument, so every bar ends one argument. The two
    // bars at the end show that the empty last argument arrived too.
    EXPECT_EQ(r.output, "a b|c\"d|$(echo x) `y`; z||");
}

TEST(ProcessTest, CapturesLargeOutputOfBothStreamsInOrder) {
    // Standard error is written last and must appear last, so both streams have to end up in the
    // one output string. Exit code 3 shows that a failing status is passed on unchanged.
    auto r = RunProcess(
        {"/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; echo tail 1>&2; exit 3"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "line" + std::to_string(i) + "\n";
    expected += "tail\n";
    EXPECT_EQ(r.output, expected);
}

TEST(ProcessTest, DiscardedOutputNeverBlocksTheChild) {
    // The limit only keeps a blocked child from hanging the test; killed being false below shows
    // that it ended by itself.
    ProcessOptions o = WithTimeout(std::chrono::seconds(20));
    o.captureOutput = false;
    auto r = RunProcess({"head", "-c", "20000000", "/dev/zero"}, o);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.output.empty());
}

TEST(ProcessTest, MissingProgramDoesNotStart) {
    auto r = RunProcess({"/nonexistent/degrib", "-V"});
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.output.empty());
    EXPECT_NE(r.error.find("cannot start"), std::string::npos);
    // An empty argument list is reported as not started, like a missing program.
    EXPECT_FALSE(RunProcess({}).started);
}

TEST(ProcessTest, WorkingFolderIsTheChildsCurrentFolder) {
    const auto folder = std::filesystem::temp_directory_path();
    ProcessOptions o;
    o.workingFolder = folder.string();
    // pwd -P resolves symbolic links, so the expected path must be made canonical as well.
    auto r = RunProcess({"pwd", "-P"}, o);
    EXPECT_EQ(r.output, std::filesystem::canonical(folder).string() + "\n");
}

TEST(ProcessTest, TimeOutKillsTheChildAndWhatItStarted) {
    const auto start = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipe open; it must die with the group.
    auto r = RunProcess({"/bin/sh", "-c", "sleep 30 & sleep 30"}, WithTimeout(std::chrono::milliseconds(300)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(r.killed);
    EXPECT_EQ(r.exitCode, -1);
    // Both sleeps last 30 seconds, so finishing within 10 shows that the call did not wait for a
    // surviving process to close the pipe.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(platform::os::RunningChildProcesses(), 0u);
}

TEST(ProcessTest, CancelTestKillsTheChild) {
    std::atomic<bool> closing{false};
    ProcessOptions o;
    // The flag is atomic because the flip thread sets it while RunProcess is asking for it on this
    // thread.
    o.cancel = [&] { return closing.load(); };
    std::thread flip([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        closing = true;
    });
    auto r = RunProcess({"sleep", "30"}, o);
    flip.join();
    EXPECT_TRUE(r.killed);
    // killed is set for both causes; timedOut is what tells a cancelled run from one that ran out
    // of time.
    EXPECT_FALSE(r.timedOut);
}

TEST(ProcessTest, KillAllEndsRunningChildrenUntilAllowedAgain) {
    std::thread waiter([] {
        auto r = RunProcess({"sleep", "30"});
        EXPECT_TRUE(r.killed);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the child is counted as running, so that the kill meets a live process. The
    // deadline keeps a failed start from looping for ever.
    while (platform::os::RunningChildProcesses() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    platform::os::KillAllChildProcesses();
    waiter.join();
    // While the program closes, new children are killed at once.
    EXPECT_TRUE(RunProcess({"sleep", "30"}).killed);
    // The refusal outlasts KillAllChildProcesses, so it must be lifted here or later children in
    // this test process would be killed as well.
    platform::os::AllowChildProcesses();
    EXPECT_EQ(RunProcess({"true"}).exitCode, 0);
}
