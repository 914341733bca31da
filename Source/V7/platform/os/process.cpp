#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace platform::os {
namespace {

// Process groups of the running children, so that they can all be killed at once.
std::mutex RegistryLock;
std::set<pid_t> RunningGroups;
bool KillingAll = false;

void KillAllAtExit() {
    KillAllChildProcesses();
}

bool Register(pid_t group) {
    static const bool atExitInstalled = [] {
        std::atexit(KillAllAtExit);
        return true;
    }();
    (void)atExitInstalled;
    std::lock_guard lock(RegistryLock);
    RunningGroups.insert(group);
    return !KillingAll;
}

void Unregister(pid_t group) {
    std::lock_guard lock(RegistryLock);
    RunningGroups.erase(group);
}

bool KillRequested() {
    std::lock_guard lock(RegistryLock);
    return KillingAll;
}

// The executable for argv[0]: a name without "/" is looked up in PATH here, before the fork, so
// that the child does nothing but set up its descriptors and exec.
std::string ResolveProgram(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // Built by appending in place: GCC's -O3 restrict check misreads operator+ chains here.
        std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

void CloseFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void KillGroup(pid_t group) {
    ::kill(-group, SIGKILL);
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv, const ProcessOptions &options) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = "no program given";
        return result;
    }
    const std::string program = ResolveProgram(argv[0]);
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    int out[2] = {-1, -1};    // child's output
    int status[2] = {-1, -1}; // errno of a failed exec; closes on a successful one
    int data[2] = {-1, -1};   // the data channel, the child's descriptor 3
    const bool withData = static_cast<bool>(options.dataSink);
    if (::pipe2(status, O_CLOEXEC) != 0 || (options.captureOutput && ::pipe2(out, O_CLOEXEC) != 0) ||
        (withData && ::pipe2(data, O_CLOEXEC) != 0)) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        CloseFd(status[0]), CloseFd(status[1]), CloseFd(out[0]), CloseFd(out[1]), CloseFd(data[0]), CloseFd(data[1]);
        return result;
    }
    if (withData) {
        // The child moves the channel onto descriptor 3: no descriptor it still needs may be 3 then.
        for (int *fd : {&status[1], &data[1]}) {
            const int high = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10);
            if (high >= 0) {
                ::close(*fd);
                *fd = high;
            }
        }
        // A larger pipe: fewer wake-ups for a result of hundreds of megabytes.
        ::fcntl(data[0], F_SETPIPE_SZ, 1 << 20);
    }
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const char *folder = options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int sink = options.captureOutput ? out[1] : nullFd;
        if (nullFd < 0 || ::dup2(nullFd, 0) < 0 || ::dup2(sink, 1) < 0 || ::dup2(sink, 2) < 0 ||
            (withData && ::dup2(data[1], 3) < 0) || (folder && ::chdir(folder) != 0)) {
            const int e = errno;
            [[maybe_unused]] auto n = ::write(status[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execv(program.c_str(), args.data());
        const int e = errno;
        [[maybe_unused]] auto n = ::write(status[1], &e, sizeof e);
        ::_exit(127);
    }
    CloseFd(status[1]);
    CloseFd(out[1]);
    CloseFd(data[1]);
    if (nullFd >= 0)
        ::close(nullFd);
    if (pid < 0) {
        result.error = std::string("fork: ") + std::strerror(errno);
        CloseFd(status[0]), CloseFd(out[0]), CloseFd(data[0]);
        return result;
    }
    // Also set here: a kill of the group may come before the child has run setpgid.
    ::setpgid(pid, pid);

    int childErrno = 0;
    ssize_t n;
    do {
        n = ::read(status[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    CloseFd(status[0]);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        ::waitpid(pid, nullptr, 0);
        CloseFd(out[0]);
        CloseFd(data[0]);
        result.error = "cannot start " + argv[0] + ": " + std::strerror(childErrno);
        return result;
    }
    result.started = true;
    if (!Register(pid))
        KillGroup(pid);

    const auto start = std::chrono::steady_clock::now();
    bool exited = false;
    int waitStatus = 0;
    static_assert(sizeof(pid_t) <= sizeof(id_t));
    auto kill = [&](bool timeout) {
        if (result.killed)
            return;
        KillGroup(pid);
        result.killed = true;
        result.timedOut = timeout;
    };
    std::vector<char> buffer(withData ? size_t(1) << 20 : size_t(65536));
    while (!exited || out[0] >= 0 || data[0] >= 0) {
        if (!result.killed) {
            if (options.timeout.count() > 0 && std::chrono::steady_clock::now() - start >= options.timeout)
                kill(true);
            else if (KillRequested() || (options.cancel && options.cancel()))
                kill(false);
        }
        if (out[0] >= 0 || data[0] >= 0) {
            pollfd p[2] = {{out[0], POLLIN, 0}, {data[0], POLLIN, 0}};
            // Once the child has ended, what is still in the pipes is read; a pipe that some other
            // process keeps open after that is left after a short quiet spell.
            const int ready = ::poll(p, 2, exited ? 100 : 20);
            for (int k = 0; k < 2 && ready > 0; ++k) {
                int &fd = k == 0 ? out[0] : data[0];
                if (fd < 0 || p[k].revents == 0)
                    continue;
                const ssize_t got = ::read(fd, buffer.data(), buffer.size());
                if (got > 0 && k == 0) {
                    const size_t room = options.maxOutputBytes - std::min(options.maxOutputBytes, result.output.size());
                    result.output.append(buffer.data(), std::min(room, static_cast<size_t>(got)));
                } else if (got > 0) {
                    options.dataSink(buffer.data(), static_cast<size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    CloseFd(fd);
                }
            }
            if (ready == 0 && exited)
                CloseFd(out[0]), CloseFd(data[0]);
        } else {
            ::usleep(20000);
        }
        if (!exited) {
            // Seen without reaping: the child's id stays reserved until the group is killed below.
            siginfo_t info{};
            const int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if ((w == 0 && info.si_pid == pid) || (w < 0 && errno == ECHILD))
                exited = true;
        }
    }
    // A kill of all children may have ended this one between two checks.
    if (!result.killed && KillRequested())
        result.killed = true;
    // Anything the child left running in its group goes with it.
    KillGroup(pid);
    ::waitpid(pid, &waitStatus, 0);
    Unregister(pid);
    if (result.killed) {
        result.error = result.timedOut ? "time-out" : "killed";
    } else if (WIFEXITED(waitStatus)) {
        result.exitCode = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        result.error = std::string("ended by signal ") + std::to_string(WTERMSIG(waitStatus));
    }
    return result;
}

void KillAllChildProcesses() {
    std::lock_guard lock(RegistryLock);
    KillingAll = true;
    for (pid_t group : RunningGroups)
        KillGroup(group);
}

void AllowChildProcesses() {
    std::lock_guard lock(RegistryLock);
    KillingAll = false;
}

size_t RunningChildProcesses() {
    std::lock_guard lock(RegistryLock);
    return RunningGroups.size();
}

} // namespace platform::os
