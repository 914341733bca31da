// The path a new user takes: install into a prefix as scripts/run does, set up the data folder with
// the script scripts/run uses, start the installed program from an empty home folder, see the globe,
// close the window. The program is watched and closed through the display server, as a user would.
#include "core/globals_test_support.h"
#include "platform/os/process.h"
#include "shell/program_display.h"
#include "support/tile_images.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using programtest::Display;
using programtest::SettingsFiles;
using programtest::Slurp;
using programtest::StartVirtualDisplay;

// The compiled shader copies under a shader folder (those of the shader text the program makes from
// its templates included, in Generated/) and the time each was written.
std::map<std::string, fs::file_time_type> ShaderCopies(const fs::path &shaders) {
    std::map<std::string, fs::file_time_type> copies;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(shaders)) {
        const std::string relative = fs::relative(e.path(), shaders).string();
        if (e.is_regular_file() && e.path().extension() == ".cso")
            copies[relative] = e.last_write_time();
    }
    return copies;
}

// The copies written since `before`: new ones and rewritten ones.
std::vector<std::string> WrittenSince(const std::map<std::string, fs::file_time_type> &before,
                                      const std::map<std::string, fs::file_time_type> &now) {
    std::vector<std::string> written;
    for (const auto &[name, time] : now)
        if (const auto it = before.find(name); it == before.end() || it->second != time)
            written.push_back(name);
    return written;
}

TEST(InstalledProgram, StartsFromAnEmptyHomeDrawsTheGlobeAndClosesWithoutWritingSettings) {
    globalstest::TempFolder temp;
    programtest::Processes processes;
    const std::string displayName = programtest::StartVirtualDisplay(processes, temp / "xvfb.txt");
    ASSERT_NE(displayName, "") << Slurp(temp / "xvfb.txt");
    Display display(displayName);
    ASSERT_TRUE(display.Connected());
    const fs::path prefix = temp / "prefix", home = temp / "home", runtime = temp / "runtime";
    fs::create_directories(home);
    mkdir(runtime.c_str(), 0700);

    // Installed from this build as scripts/run installs it, into a prefix of our own.
    const platform::os::ProcessResult install =
        platform::os::RunProcess({VIZ4_CMAKE, "--install", VIZ4_BINARY_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.exitCode, 0) << install.error << install.output;

    // The data folder set up by the same script scripts/run uses, in the empty home folder.
    const fs::path dataHome = home / ".local/share";
    const std::vector<std::string> setupCommand = {
        "/usr/bin/env", "HOME=" + home.string(), "XDG_DATA_HOME=" + dataHome.string(),
        std::string(VIZ4_SOURCE_DIR) + "/scripts/setup-data-folder", prefix.string()};
    const platform::os::ProcessResult setup = platform::os::RunProcess(setupCommand);
    ASSERT_EQ(setup.exitCode, 0) << setup.error << setup.output;
    const fs::path programDir = setup.output.substr(0, setup.output.find('\n'));
    const fs::path data = dataHome / "VIZ4";
    EXPECT_TRUE(fs::is_regular_file(programDir / "viz4"));
    EXPECT_TRUE(fs::is_regular_file(data / "degrib"));
    // The main menu's decoder test decodes the GRIB file beside the program with the data folder's
    // decoder, as it runs it.
    ASSERT_TRUE(fs::is_regular_file(programDir / "test.grib")) << "the decoder test's GRIB file";
    const platform::os::ProcessResult decoded =
        platform::os::RunProcess({(data / "degrib").string(), (programDir / "test.grib").string(), "-C", "-msg", "0",
                                  "-Met", "-Interp", "1", "-out", std::string(temp / "gribtest.txt")});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.error << decoded.output;
    EXPECT_NE(Slurp(temp / "gribtest.txt").find("Projection Type"), std::string::npos);
    EXPECT_FALSE(fs::is_empty(data / "ModelConfigs"));
    EXPECT_EQ(fs::file_size(data / "RAP32KMProjection.dat"), 65536u) << "the wind analysis's placement table";
    // The map lines a new data folder starts with; a second set-up keeps what the user has.
    for (const char *file : {"GISLayers.dat", "geodata/GISComplement/s_11au16.shp",
                             "geodata/GISComplement/c_11au16.dbf", "geodata/GISComplement/ne_10m_lakes.shx",
                             "geodata/UScounties/UScounties.shp", "geodata/10m/ne_10m_coastline.shp",
                             "geodata/GISSettings/c_11au16.shp", "geodata/LineStyles/GIS/StateLines.linestyle"})
        EXPECT_TRUE(fs::is_regular_file(data / file)) << file;
    std::ofstream(data / "GISLayers.dat") << "ROAD LAYERS\r\n";
    fs::remove(data / "geodata/10m/ne_10m_coastline.shp");
    ASSERT_EQ(platform::os::RunProcess(setupCommand).exitCode, 0);
    EXPECT_EQ(Slurp(data / "GISLayers.dat"), "ROAD LAYERS\r\n");
    EXPECT_TRUE(fs::is_regular_file(data / "geodata/10m/ne_10m_coastline.shp"));
    EXPECT_FALSE(fs::exists(data / "GISLayers.dat.part"));
    fs::remove(data / "GISLayers.dat");
    ASSERT_EQ(platform::os::RunProcess(setupCommand).exitCode, 0);
    // Every service the program could reach points at a closed port here, but the terrain tiles, which
    // come from a tile host of this test (bluish imagery over land): the file a user edits to choose
    // hosts, holding only that section.
    testsupport::TLoopbackServer tiles;
    testsupport::ServeTiles(tiles, {.Red = 40, .Green = 90, .Blue = 220, .ElevMin = 9000, .ElevMax = 9000});
    std::ofstream(data / "VIZ4ConfigurationSettings.ini") << programtest::LoopbackServiceHosts(tiles.URL(""));

    programtest::TInstalledProgram installed;
    installed.Home = home;
    installed.DataHome = dataHome;
    installed.Runtime = runtime;
    const std::vector<std::string> env = programtest::ProgramEnvironment(installed, displayName);
    const auto copiesInstalled = ShaderCopies(programDir / "shaders");
    EXPECT_TRUE(copiesInstalled.count("PassThrough/PassThroughColor.vs.cso")) << "no compiled shader copies installed";
    const std::string output = temp / "output.txt";
    const pid_t pid = processes.Start((programDir / "viz4").string(), {}, env, output, programDir.string());
    ASSERT_GT(pid, 0);

    // The program's windows other than the GIS complement offer.
    const auto MainWindows = [&](pid_t p) {
        std::vector<xcb_window_t> windows = display.WindowsOf(p);
        std::erase_if(windows, [&](xcb_window_t w) { return display.Title(w).starts_with("GIS Complement Download"); });
        return windows;
    };
    // Watched until the draw target shows the lit globe in its middle; the program must neither end
    // nor stop.
    programtest::TWatchedWindow watched;
    ASSERT_EQ(programtest::WatchWindow(
                  display, processes, pid, MainWindows,
                  [](const programtest::TWatchedWindow &w) { return w.GlobeShown(); }, std::chrono::seconds(120),
                  watched),
              -1)
        << Slurp(output);
    const xcb_window_t top = watched.Top;
    ASSERT_NE(watched.Target, XCB_WINDOW_NONE) << "no main window\n" << Slurp(output);
    EXPECT_TRUE(watched.GlobeShown()) << "centre " << int(watched.Rgb[0]) << "," << int(watched.Rgb[1]) << ","
                                      << int(watched.Rgb[2]) << "\n"
                                      << Slurp(data / "InitializationLog.txt") << Slurp(output);
    // The first start of a new installation reads the compiled copies the install laid beside the
    // shader files: a shader file it compiled would have left a new or newer copy.
    EXPECT_EQ(WrittenSince(copiesInstalled, ShaderCopies(programDir / "shaders")), std::vector<std::string>{});
    // The default METAR station table beside the program was copied into the new data folder.
    EXPECT_FALSE(Slurp(programDir / "geodata/METARStations.dat").empty());
    EXPECT_EQ(Slurp(data / "METARStations.dat"), Slurp(programDir / "geodata/METARStations.dat"));
    // An empty home folder has no GIS complement, so the download is offered once start-up ends.
    // Nothing missing was reported: besides that offer, the main window is the program's only window.
    const auto offerDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (MainWindows(pid).size() == display.WindowsOf(pid).size() && std::chrono::steady_clock::now() < offerDeadline)
        ASSERT_EQ(processes.WaitForExit(pid, std::chrono::milliseconds(50)), -1) << Slurp(output);
    EXPECT_EQ(display.WindowsOf(pid).size(), 2u) << "no GIS complement offer\n" << Slurp(output);
    EXPECT_EQ(MainWindows(pid).size(), 1u) << Slurp(output);

    const auto before = SettingsFiles(data);
    EXPECT_TRUE(before.count("VIZ4ConfigurationSettings.ini"));
    display.RequestClose(top);
    EXPECT_EQ(processes.WaitForExit(pid, std::chrono::seconds(60)), 0) << Slurp(output);
    EXPECT_EQ(SettingsFiles(data), before) << "closing wrote a settings file";
}

} // namespace
