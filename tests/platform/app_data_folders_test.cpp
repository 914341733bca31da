// The per-user and all-users application-data folders.
#include "platform/os/app_data_folders.h"

#include "core/globals_test_support.h"

#include <gtest/gtest.h>

namespace {

using globalstest::EnvOverride;

TEST(AppDataFolders, PerUserFolderFromTheEnvironment) {
    const std::tuple<std::optional<std::string>, std::optional<std::string>, std::string> cases[] = {
        {"/data/home", "/home/u", "/data/home"},
        {"/data/home/", "/home/u", "/data/home"},
        {std::nullopt, "/home/u", "/home/u/.local/share"},
        {"", "/home/u/", "/home/u/.local/share"},
        {"relative/path", "/home/u", "/home/u/.local/share"}, // relative values are ignored
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& [dataHome, home, expected] : cases) {
        EnvOverride a("XDG_DATA_HOME", dataHome);
        EnvOverride b("HOME", home);
        EXPECT_EQ(platform::os::PerUserDataFolder(), expected);
    }
}

TEST(AppDataFolders, AllUsersFoldersInOrder) {
    const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
        {std::nullopt, {"/usr/local/share", "/usr/share"}},
        {"", {"/usr/local/share", "/usr/share"}},
        {"/opt/share/:/srv/data", {"/opt/share", "/srv/data"}},
        {"/a::relative:/b", {"/a", "/b"}},
    };
    for (const auto& [dirs, expected] : cases) {
        EnvOverride a("XDG_DATA_DIRS", dirs);
        EXPECT_EQ(platform::os::AllUsersDataFolders(), expected);
    }
}

TEST(AppDataFolders, StateFolderForCrashReports) {
    EnvOverride a("XDG_STATE_HOME", std::string("/state"));
    EXPECT_EQ(platform::os::PerUserStateFolder(), "/state/VIZ4");
    EnvOverride b("XDG_STATE_HOME", std::nullopt);
    EnvOverride c("HOME", std::string("/home/u"));
    EXPECT_EQ(platform::os::PerUserStateFolder(), "/home/u/.local/state/VIZ4");
}

} // namespace
