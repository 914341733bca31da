// Reading a complete VIZ4Settings.ini: parsing the file and filling every field, as at start-up.
#include "core/settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

// A data folder holding a settings file with every key.
class SettingsFolder {
public:
    SettingsFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "viz4-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        TMemIniFile file(path_ + "/VIZ4Settings.ini");
        TZRK4Settings defaults;
        core::ReadSettingsFrom(TMemIniFile(""), defaults);
        for (const auto &key : core::SettingsKeys())
            core::WriteIniKey(file, key, defaults);
        file.UpdateFile();
    }
    ~SettingsFolder() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

void BM_ReadCompleteSettingsFile(benchmark::State &state) {
    SettingsFolder folder;
    for (auto _ : state) {
        core::FreeSettingsObjects();
        ReadSettingsINI(folder.path());
        benchmark::DoNotOptimize(Settings.nexradSiteIdx);
    }
    core::FreeSettingsObjects();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadCompleteSettingsFile)->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace
