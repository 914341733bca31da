// The program's hooks and one full scene in a fresh data folder, made once for a test suite and
// taken down after it.
#pragma once

#include "full_scene.h"
#include "startup_hooks_scope.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace scenetest {

struct TSceneSuite {
    shelltest::TStartupHooksScope *hooks = nullptr;
    TFullScene *scene = nullptr;
    std::string root;

    // prefix names the data folder made under the temporary directory
    void Start(const std::string &prefix) {
        hooks = new shelltest::TStartupHooksScope;
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        root = mkdtemp(pattern.data()) ? pattern : std::string();
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        scene = new TFullScene(root);
    }
    void Stop() {
        delete scene;
        delete hooks;
        scene = nullptr;
        hooks = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

} // namespace scenetest
