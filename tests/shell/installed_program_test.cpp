// The path a new user takes: install into a prefix as scripts/run does, set up the data folder with
// the script scripts/run uses, start the installed program from an empty home folder, see the globe,
// close the window. The program is watched and closed through the display server, as a user would.
#include "core/globals_test_support.h"
#include "platform/os/process.h"
#include "shell/program_process.h"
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

std::string Slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

template <class T> using XReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> XReply<T> Own(T *reply) {
    return XReply<T>(reply, &std::free);
}

// The display server as a user's tools see it: the windows of one process, their pixels, and the
// window manager's close request.
class Display {
public:
    explicit Display(const std::string &name) : connection_(xcb_connect(name.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        pidAtom_ = Atom("_NET_WM_PID");
        protocolsAtom_ = Atom("WM_PROTOCOLS");
        deleteAtom_ = Atom("WM_DELETE_WINDOW");
        nameAtom_ = Atom("_NET_WM_NAME");
    }
    ~Display() { xcb_disconnect(connection_); }
    bool Connected() const { return !xcb_connection_has_error(connection_); }

    // The mapped top-level windows that process `pid` made.
    std::vector<xcb_window_t> WindowsOf(pid_t pid) {
        std::vector<xcb_window_t> found;
        for (xcb_window_t w : Children(root_)) {
            auto prop = Own(xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
            if (prop && xcb_get_property_value_length(prop.get()) == 4 &&
                *static_cast<uint32_t *>(xcb_get_property_value(prop.get())) == static_cast<uint32_t>(pid) &&
                Viewable(w))
                found.push_back(w);
        }
        return found;
    }

    // The window's title as the window manager shows it.
    std::string Title(xcb_window_t w) {
        auto prop = Own(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, w, nameAtom_, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
        if (!prop)
            return {};
        return std::string(static_cast<const char *>(xcb_get_property_value(prop.get())),
                           size_t(xcb_get_property_value_length(prop.get())));
    }

    // The largest mapped window inside `top`: the native draw target within the main window.
    xcb_window_t LargestInside(xcb_window_t top) {
        xcb_window_t best = XCB_WINDOW_NONE;
        uint32_t bestArea = 0;
        std::vector<xcb_window_t> pending = Children(top);
        while (!pending.empty()) {
            const xcb_window_t w = pending.back();
            pending.pop_back();
            if (!Viewable(w))
                continue;
            if (auto g = Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr));
                g && uint32_t(g->width) * g->height > bestArea) {
                bestArea = uint32_t(g->width) * g->height;
                best = w;
            }
            for (xcb_window_t c : Children(w))
                pending.push_back(c);
        }
        return best;
    }

    // The pixel at the centre of window `w` as it is on the screen (red, green, blue); false when
    // it cannot be read.
    bool CentrePixel(xcb_window_t w, uint8_t rgb[3]) {
        auto g = Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr));
        if (!g)
            return false;
        auto at = Own(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, w, root_, g->width / 2, g->height / 2), nullptr));
        if (!at)
            return false;
        auto image = Own(xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, at->dst_x, at->dst_y, 1, 1, ~0u),
            nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < 4)
            return false;
        // 24-bit depth in 32-bit pixels, least significant byte first: blue, green, red.
        const uint8_t *p = xcb_get_image_data(image.get());
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
        return true;
    }

    // What the window manager sends when the user clicks the window's close button.
    void RequestClose(xcb_window_t w) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = protocolsAtom_;
        event.data.data32[0] = deleteAtom_;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_atom_t Atom(const char *name) {
        auto reply = Own(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    std::vector<xcb_window_t> Children(xcb_window_t w) {
        auto tree = Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, w), nullptr));
        if (!tree)
            return {};
        const xcb_window_t *c = xcb_query_tree_children(tree.get());
        return {c, c + xcb_query_tree_children_length(tree.get())};
    }
    bool Viewable(xcb_window_t w) {
        auto a = Own(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, w), nullptr));
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    xcb_connection_t *connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE, protocolsAtom_ = XCB_ATOM_NONE, deleteAtom_ = XCB_ATOM_NONE,
               nameAtom_ = XCB_ATOM_NONE;
};

// The settings files of the data folder with their contents and times.
std::map<std::string, std::pair<std::string, fs::file_time_type>> SettingsFiles(const fs::path &data) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto &entry : fs::directory_iterator(data))
        if (entry.path().extension() == ".ini")
            files[entry.path().filename().string()] = {Slurp(entry.path()), entry.last_write_time()};
    return files;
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

    std::vector<std::string> env = programtest::EnvironmentWithout(
        {"HOME=", "XDG_", "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "LSAN_OPTIONS="});
#if defined(__SANITIZE_ADDRESS__)
    // Closing the display unloads the software GL driver, which keeps a few blocks in its own globals;
    // unloaded, it can be neither scanned nor named. The program's own leaks are the in-process map
    // tests' to find.
    env.push_back("LSAN_OPTIONS=detect_leaks=0");
#endif
    env.push_back("DISPLAY=" + displayName);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + dataHome.string());
    env.push_back("XDG_DATA_DIRS=" + (temp / "none"));
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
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
    xcb_window_t top = XCB_WINDOW_NONE, target = XCB_WINDOW_NONE;
    uint8_t rgb[3] = {0, 0, 0};
    const auto globeShown = [&] { return std::max({rgb[0], rgb[1], rgb[2]}) > 90 && rgb[2] > rgb[0]; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!globeShown() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(processes.WaitForExit(pid, std::chrono::milliseconds(50)), -1) << Slurp(output);
        const std::vector<xcb_window_t> windows = MainWindows(pid);
        if (windows.empty())
            continue;
        top = windows.front();
        target = display.LargestInside(top);
        if (target == XCB_WINDOW_NONE || !display.CentrePixel(target, rgb))
            std::fill(rgb, rgb + 3, 0);
    }
    ASSERT_NE(target, XCB_WINDOW_NONE) << "no main window\n" << Slurp(output);
    EXPECT_TRUE(globeShown()) << "centre " << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]) << "\n"
                              << Slurp(data / "InitializationLog.txt") << Slurp(output);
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
