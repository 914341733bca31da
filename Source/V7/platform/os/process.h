// Child processes: a program started from an argument list (never through a shell), its standard
// output and standard error piped back together or discarded, with a time-out, a cancel test, and
// a kill of every running child when the program closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::os {

struct ProcessOptions {
    // Folder the child starts in; empty: the program's current folder.
    std::string workingFolder;
    // Captured: standard output and standard error come back in ProcessResult::output, in the
    // order the child wrote them. Otherwise both go to the null device.
    bool captureOutput = true;
    // Output beyond this many bytes is read and dropped, so a talkative child never blocks.
    size_t maxOutputBytes = size_t(256) << 20;
    // The child (with any process it started) is killed after this long; zero: no limit.
    std::chrono::milliseconds timeout{0};
    // Asked about every 20 ms while the child runs; true kills it.
    std::function<bool()> cancel;
    // When set, the child's file descriptor 3 is the writing end of a pipe whose bytes are handed to
    // dataSink as they come (on the calling thread, while the child runs): a channel for binary
    // results of any size, apart from the text output and without a file in between.
    std::function<void(const char *data, size_t size)> dataSink;
};

struct ProcessResult {
    bool started = false;  // false: the program could not be started (missing, not executable)
    bool timedOut = false; // killed because the time-out passed
    bool killed = false;   // killed by the time-out, the cancel test or KillAllChildProcesses
    int exitCode = -1;     // exit status of a child that ended by itself, else -1
    std::string output;    // what the child wrote (captured mode)
    std::string error;     // why it did not start or did not end by itself
};

// Runs argv[0] (a path, or a name looked up in PATH) with the other items as its arguments and
// waits for it to end. Standard input is the null device. The child gets its own process group
// and is killed if this program dies first.
ProcessResult RunProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// Kills every child started by RunProcess that is still running; their RunProcess calls return
// with `killed` set. Children started afterwards are killed at once. Also runs at program exit.
void KillAllChildProcesses();
// Lets children run again after KillAllChildProcesses (tests).
void AllowChildProcesses();
// Number of children running now.
size_t RunningChildProcesses();

} // namespace platform::os
