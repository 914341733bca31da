#include "platform/os/single_instance.h"

#include <cstdlib>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::os {

std::string SingleInstanceLockPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && runtime[0] == '/' ? runtime : "";
    if (folder.empty()) {
        // Without a runtime folder, a per-user name in the temporary folder.
        const char* tmp = std::getenv("TMPDIR");
        folder = (tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp")) + "/viz4-" +
                 std::to_string(static_cast<unsigned long>(getuid()));
        mkdir(folder.c_str(), 0700);
    }
    return folder + "/" + name + ".lock";
}

bool AcquireSingleInstanceLock(const std::string& name) {
    const std::string path = SingleInstanceLockPath(name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    // The descriptor stays open on purpose: the lock lasts as long as the process.
    return true;
}

bool HasCommandLineSwitch(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg && (arg[0] == '-' || arg[0] == '/') && strcasecmp(arg + 1, name.c_str()) == 0)
            return true;
    }
    return false;
}

} // namespace platform::os
