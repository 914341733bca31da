// The application-data folders of the desktop: the per-user one ($XDG_DATA_HOME, by default
// ~/.local/share) and the all-users ones ($XDG_DATA_DIRS, by default /usr/local/share and
// /usr/share), each without a trailing "/".
#pragma once

#include <string>
#include <vector>

namespace platform::os {

// Empty when neither $XDG_DATA_HOME nor $HOME gives an absolute folder.
std::string PerUserDataFolder();
// In order of preference; relative entries are ignored as the desktop rules ask.
std::vector<std::string> AllUsersDataFolders();
// The folder for local crash reports ($XDG_STATE_HOME, by default ~/.local/state, + "/VIZ4").
std::string PerUserStateFolder();

} // namespace platform::os
