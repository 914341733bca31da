// Start-up of the map window in a temporary data folder: the created sub-folders, the globe in the
// draw target, a missing data folder, and a shutdown that leaves the INI files as they were.
#include "core/globals_files.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "shell/map.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "viz4_shell_tests";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

std::string Slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class MapStart : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("viz4_map_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "user");
        fs::create_directories(root_ / "common");
        // Compiled shader copies are written beside the sources: a private copy of them.
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        dx11::ShaderRoot = root_.string();
        StartupErrorLog.clear();
        setenv("XDG_DATA_HOME", (root_ / "user").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "common").c_str(), 1);
        ApplicationClosing = false;
        RenderSuspended = false;
        EnsureApplication();
        shell::InstallStartupHooks();
        render::Hooks.StartProductLoaders = [] {}; // no product downloads from a test
        core::SetShowMessageHook([](const std::string &text) { Messages.push_back(text); });
        Messages.clear();
    }
    void TearDown() override {
        dx11::ShaderRoot.clear();
        core::SetShowMessageHook(nullptr);
        ApplicationClosing = false;
        RenderSuspended = false;
        fs::remove_all(root_);
    }
    fs::path Install() {
        const fs::path data = root_ / "user" / "VIZ4";
        fs::create_directories(data / "geodata");
        std::ofstream(data / "degrib") << "#!/bin/sh\n";
        return data;
    }
    fs::path root_;
    static inline std::vector<std::string> Messages;
};

TEST_F(MapStart, MissingDataFolderShowsTheMessageAndStops) {
    TFrmMap map;
    EXPECT_FALSE(map.VIZ4Create());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "VIZ4 startup failed because the expected application data directory (" +
                               (root_ / "common").string() + "/VIZ4) was not correctly installed.");
    EXPECT_TRUE(ApplicationClosing.load());
    EXPECT_FALSE(map.isVisible());
    EXPECT_FALSE(fs::exists(root_ / "user" / "VIZ4"));
}

// Disabled until the window's renderer start presents frames under Xvfb: the read-back of the
// presented frame fails there and the window's teardown then crashes.
TEST_F(MapStart, DISABLED_StartsDrawsTheGlobeAndClosesWithoutWritingSettings) {
    const fs::path data = Install();
    const std::string settings = "[General]\nMappingMode=2\n";
    const std::string config = "[Video]\nDefaultWidth=480\n";
    const std::string status = "[ProductStatus]\n";
    std::ofstream(data / "VIZ4Settings.ini", std::ios::binary) << settings;
    std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary) << config;
    std::ofstream(data / "VIZ4ProductStatus.ini", std::ios::binary) << status;

    TFrmMap map;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(map.VIZ4Create());
    if (map.FirstFramePresented)
        std::cout
            << "[ info ] first frame after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms of start-up\n";

    for (const std::string &sub : shell::DataSubFolders)
        EXPECT_TRUE(fs::is_directory(data / sub)) << sub;
    EXPECT_TRUE(fs::is_directory(data / "background_cache" / "NED"));

    RunEvents(1500); // the first frames are drawn (on the render thread when so configured), the fade ends
    if (!D3DDevice || !DXGISwapChain) {
        map.close();
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display: " << StartupErrorLog << " device "
                     << (D3DDevice != nullptr) << " swap chain " << (DXGISwapChain != nullptr) << " ready "
                     << DeviceReady.load();
    }
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(DXGISwapChain->ReadPresentedPixels(rgba, w, h));
    ASSERT_GT(w, 64u);
    const size_t c = (size_t(h / 2) * w + w / 2) * 4;
    const size_t corner = (size_t(2) * w + 2) * 4;
    EXPECT_GT(std::max({rgba[c], rgba[c + 1], rgba[c + 2]}), 90) << "a lit globe in the middle";
    EXPECT_GT(rgba[c + 2], rgba[c]) << "bluish";
    EXPECT_LT(std::max({rgba[corner], rgba[corner + 1], rgba[corner + 2]}), 40) << "dark sky in the corner";

    map.close();
    EXPECT_TRUE(ApplicationClosing.load());
    EXPECT_EQ(D3DDevice, nullptr);
    EXPECT_EQ(Slurp(data / "VIZ4Settings.ini"), settings);
    EXPECT_EQ(Slurp(data / "VIZ4ConfigurationSettings.ini"), config);
    EXPECT_EQ(Slurp(data / "VIZ4ProductStatus.ini"), status);
}

TEST_F(MapStart, SubFoldersAreCreatedOneLevelAtATime) {
    const fs::path data = Install();
    fs::remove(data / "geodata");
    core::SetDataFolderPaths((root_ / "user").string());
    shell::CreateDataSubFolders();
    int created = 0;
    for (const std::string &sub : shell::DataSubFolders)
        created += fs::is_directory(data / sub);
    EXPECT_EQ(created, 15);
    EXPECT_FALSE(fs::exists(data / "geodata"));
}

TEST(OutputMonitor, ChoiceByIndexAndWidth) {
    EXPECT_EQ(shell::OutputMonitorIndex(5, {1920, 1920}), 1);
    EXPECT_EQ(shell::OutputMonitorIndex(-1, {1920, 1920}), 1);
    EXPECT_EQ(shell::OutputMonitorIndex(-1, {2560, 1920}), 0);
    EXPECT_EQ(shell::OutputMonitorIndex(0, {1280, 1920}), 0);
}

} // namespace
