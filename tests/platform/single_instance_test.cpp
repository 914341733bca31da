// The single-instance lock and the command-line switch that skips it.
#include "platform/os/single_instance.h"

#include "core/globals_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(SingleInstance, OnlyTheFirstHolderGetsTheLock) {
    globalstest::TempFolder temp;
    // The lock file is placed in this folder, so the test does not meet the lock of a running
    // program.
    globalstest::EnvOverride runtime("XDG_RUNTIME_DIR", temp.path());
    EXPECT_EQ(platform::os::SingleInstanceLockPath("VIZ4SingleInstance"), temp / "VIZ4SingleInstance.lock");
    ASSERT_TRUE(platform::os::AcquireSingleInstanceLock("VIZ4SingleInstance"));
    // The lock is not re-entrant: the process that holds it is refused as well.
    EXPECT_FALSE(platform::os::AcquireSingleInstanceLock("VIZ4SingleInstance"));
    // flock locks belong to the open file, so a second open conflicts even within one process.
    // LOCK_NB makes it fail at once instead of waiting.
    const int other = open((temp / "VIZ4SingleInstance.lock").c_str(), O_RDWR);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    EXPECT_TRUE(platform::os::AcquireSingleInstanceLock("OtherName"));
}

TEST(SingleInstance, MultiSwitchAfterDashOrSlashInAnyCase) {
    // Exactly one dash or slash is taken off and the whole rest must match, so --multi and
    // -multiple fail. The switch may stand after other arguments.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"-multi"}, true},  {{"/multi"}, true},    {{"-MULTI"}, true},   {{"/Multi"}, true},
        {{"x", "-multi"}, true}, {{"multi"}, false}, {{"--multi"}, false}, {{"-multiple"}, false},
        {{}, false},
    };
    for (const auto& [args, expected] : cases) {
        // The first entry stands for the program name; the pointers added next borrow from args,
        // which outlives the call.
        std::vector<char*> argv{const_cast<char*>("viz4")};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        EXPECT_EQ(platform::os::HasCommandLineSwitch(static_cast<int>(argv.size()), argv.data(), "multi"), expected)
            << (args.empty() ? "" : args.back());
    }
}

} // namespace
