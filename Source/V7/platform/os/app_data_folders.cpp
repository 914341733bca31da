/*
 * Works out the desktop's data and state folders from environment variables, anew at each call,
 * without creating the folders or checking that they exist.
 */
#include "platform/os/app_data_folders.h"

#include <cstdlib>

namespace platform::os {

namespace {

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
    // The size test keeps the root folder "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An absolute folder from the variable, else the default below the home folder.
std::string XdgFolder(const char* variable, const char* belowHome) {
    // A relative value is ignored like a missing one. With HOME=/home/u/ the default becomes
    // "/home/u/.local/share".
    const std::string value = Env(variable);
    if (!value.empty() && value.front() == '/')
        return WithoutTrailingSlash(value);
    const std::string home = Env("HOME");
    if (home.empty() || home.front() != '/')
        return {};
    return WithoutTrailingSlash(home) + belowHome;
}

} // namespace

std::string PerUserDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::vector<std::string> AllUsersDataFolders() {
    std::string value = Env("XDG_DATA_DIRS");
    if (value.empty())
        value = "/usr/local/share/:/usr/share/";
    std::vector<std::string> folders;
    size_t start = 0;
    // "/a/::b:/c" gives "/a" and "/c": the empty and the relative entry are dropped. After the
    // last entry start is size + 1, which ends the loop.
    while (start <= value.size()) {
        size_t end = value.find(':', start);
        if (end == std::string::npos)
            end = value.size();
        const std::string entry = value.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/')
            folders.push_back(WithoutTrailingSlash(entry));
        start = end + 1;
    }
    return folders;
}

std::string PerUserStateFolder() {
    const std::string root = XdgFolder("XDG_STATE_HOME", "/.local/state");
    // An empty root stays empty, so that it does not turn into "/VIZ4" below the file system's
    // root.
    return root.empty() ? root : root + "/VIZ4";
}

} // namespace platform::os
