// A temporary application-data root for the terrain tests: AppDataRoot and BackgroundCacheFolder
// point into it for the life of the object, and the download queue starts and ends empty.
#pragma once

#include "core/globals_files.h"
#include "gis/terrain/terrain_tiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace terraintest {

namespace fs = std::filesystem;

// The text of one of the program's terrain shaders.
inline std::string ReadTerrainShader(const std::string &name) {
    std::ifstream in(std::string(VIZ4_SOURCE_DIR) + "/shaders/Terrain/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TempTerrainRoot {
public:
    TempTerrainRoot() {
        root_ = fs::temp_directory_path() / ("viz4-terrain-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_);
        oldCache_ = BackgroundCacheFolder;
        oldRoot_ = AppDataRoot;
        AppDataRoot = root_.string();
        BackgroundCacheFolder = root_.string() + "/VIZ4/background_cache/";
        ClearQueue();
    }
    ~TempTerrainRoot() {
        ClearQueue();
        BackgroundCacheFolder = oldCache_;
        AppDataRoot = oldRoot_;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    TempTerrainRoot(const TempTerrainRoot &) = delete;
    TempTerrainRoot &operator=(const TempTerrainRoot &) = delete;
    const fs::path &Path() const { return root_; }

    static void ClearQueue() {
        std::lock_guard lock(TileDownloadQueueLock);
        TileDownloadQueue.clear();
    }

private:
    fs::path root_;
    std::string oldCache_, oldRoot_;
};

} // namespace terraintest
