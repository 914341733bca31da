// One running instance per user: the first instance holds an exclusive lock on a lock file named
// after the instance name in $XDG_RUNTIME_DIR (else the system's temporary folder) for the life of
// the process; the lock goes with the process, however it ends.
#pragma once

#include <string>

namespace platform::os {

// True when the lock was taken (and is now held until the process ends); False when another
// process holds it or the lock file cannot be made.
bool AcquireSingleInstanceLock(const std::string& name);
// The lock file used for a name.
std::string SingleInstanceLockPath(const std::string& name);
// The command line holds the switch (introduced by "-" or "/", letter case ignored).
bool HasCommandLineSwitch(int argc, char** argv, const std::string& name);

} // namespace platform::os
