// The program killed at any moment while its layers load (radar, warnings, METAR and a model field
// from a host of this test): every start after a kill starts, no file it or an earlier run wrote
// stands cut under its own name, and after the last start every layer has loaded its data again.
#include "core/globals_test_support.h"
#include "models/models_test_support.h"
#include "observations/metar_retrieval.h"
#include "platform/os/process.h"
#include "shell/program_display.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using programtest::Slurp;

constexpr const char *kVolume = "KTLX_20100501_000444";
constexpr const char *kRadarFolder = "/data/nccf/radar/nexrad_level2/KTLX/";

// Real files served on the paths each layer asks for, whatever its hour or cycle.
class TServedLayers {
public:
    TServedLayers() {
        const fs::path fixtures(VIZ4_FIXTURES);
        volume_ = Slurp(fixtures / "nexrad-l2/KTLX20100501_000444_V03.gz");
        listing_ = std::to_string(volume_.size()) + " " + kVolume + "\r\n";
        warnings_ = Slurp(fixtures / "nws-text/scwx/warnings_20210606_15.txt");
        metar_ = Slurp(fixtures / "metar/pyiem/collective.txt");
        grib_ = Slurp(modelstest::GfsFixture());
        const fs::path degrib = fs::path(VIZ4_BINARY_DIR) / "tools/degrib";
        idx_ = modelstest::ServerInventory(
            platform::os::RunProcess({degrib.string(), modelstest::GfsFixture(), "-I"}).output);
        const auto file = [](const std::string &body) {
            return testsupport::TLoopbackServer::FileHandler({.Body = body, .LastModified = std::time(nullptr) - 3600});
        };
        server_.ServeFile(std::string(kRadarFolder) + "dir.list", {.Body = listing_});
        // The volume comes in pieces, so that kills fall inside its transfer too.
        server_.ServeFile(std::string(kRadarFolder) + kVolume,
                          {.Body = volume_, .PieceSize = 65536, .PieceDelay = std::chrono::milliseconds(20)});
        server_.HandlePrefix("/warnings_nwws/", file(warnings_));
        server_.HandlePrefix(std::string(metar::GatewayFolder) + "sn.", file(metar_));
        for (const char *prefix : {"/data/nccf/com/gfs/prod/", "/pub/data/nccf/com/gfs/prod/"})
            server_.HandlePrefix(prefix, [this](const auto &req, auto &out) {
                const bool inventory = req.Path.ends_with(".idx");
                testsupport::TLoopbackServer::FileHandler(
                    {.Body = inventory ? idx_ : grib_, .LastModified = std::time(nullptr) - 3600})(req, out);
            });
    }

    std::string Host() const { return server_.URL(""); }
    size_t Requests() const { return server_.Requests().size(); }
    // The paths asked for since the first `from`, a line each.
    std::string PathsSince(size_t from) const {
        std::string t = "asked since the start:\n";
        const auto log = server_.Requests();
        for (size_t i = from; i < log.size(); ++i)
            t += log[i].Path + "\n";
        return t;
    }
    // Requests since the first `from` that asked for a path starting with `prefix`.
    bool AskedSince(size_t from, const std::string &prefix) const {
        const auto log = server_.Requests();
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].Path.starts_with(prefix))
                return true;
        return false;
    }

    // What a whole copy of a downloaded file holds, by its place in the data folder; empty for files
    // that are not copies of served ones.
    std::string Served(const fs::path &relative) const {
        const std::string folder = relative.parent_path().string(), name = relative.filename().string();
        if (folder == "Text" && name.starts_with("warnings_"))
            return warnings_;
        if (folder == "METAR" && name.starts_with("sn."))
            return metar_;
        if (folder == "Level2" && name == "KTLX.dir.list")
            return listing_;
        if (folder == "Model" && name.ends_with(".idx"))
            return idx_;
        return {};
    }
    // A field file the model loader keeps: whole messages of the served GRIB, one after the other.
    bool WholeModelField(const std::string &bytes) const {
        return bytes.size() >= 8 && bytes.starts_with("GRIB") && bytes.ends_with("7777") &&
               grib_.find(bytes) != std::string::npos;
    }

private:
    std::string volume_, listing_, warnings_, metar_, grib_, idx_;
    testsupport::TLoopbackServer server_;
};

// Looks every fifth of a second (a look reads the data folder through) until Done holds or Limit passes.
template <class F> bool LookUntil(F done, std::chrono::minutes limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

bool IsTemporary(const std::string &name) {
    return name.find(".tmp") != std::string::npos || name.find(".part") != std::string::npos;
}

// A GRIB field copy of the model folder (not its inventory, nor the decoder's output, which each
// decode removes before it runs).
bool IsModelField(const fs::path &relative) {
    const std::string ext = relative.extension().string();
    return relative.parent_path() == "Model" && ext != ".idx" && ext != ".dat" && ext != ".ind";
}

// Files of the data folder that stand cut under their own names: copies of served files that are not
// whole, settings files that end inside a line.
std::vector<std::string> CutFiles(const fs::path &data, const TServedLayers &served) {
    std::vector<std::string> cut;
    std::error_code ec;
    for (const auto &entry : fs::recursive_directory_iterator(data, ec)) {
        if (!entry.is_regular_file(ec) || IsTemporary(entry.path().filename().string()))
            continue;
        const fs::path relative = entry.path().lexically_relative(data);
        const std::string whole = served.Served(relative);
        const std::string bytes = Slurp(entry.path());
        if (!whole.empty() && bytes != whole)
            cut.push_back(relative.string() + " (" + std::to_string(bytes.size()) + " of " +
                          std::to_string(whole.size()) + " bytes)");
        else if (IsModelField(relative) && !served.WholeModelField(bytes))
            cut.push_back(relative.string() + " (" + std::to_string(bytes.size()) + " bytes, not whole messages)");
        else if (relative.extension() == ".ini" && !bytes.empty() && bytes.back() != '\n')
            cut.push_back(relative.string() + " (ends inside a line)");
    }
    return cut;
}

// Every layer has its data again: the warning hours, the METAR collectives, the model inventory and
// its field whole on disk, the radar listing whole and its volume asked for since `from`. The model
// field is asked for only while the data folder holds no whole copy of it: a start after one that
// fetched it takes the copy on disk.
bool EveryLayerLoaded(const fs::path &data, const TServedLayers &served, size_t from, std::string &missing) {
    missing.clear();
    const auto count = [&](const std::string &folder, const std::string &start) {
        int n = 0;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(data / folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(start) && !IsTemporary(name) &&
                !served.Served(folder / entry.path().filename()).empty())
                ++n;
        }
        return n;
    };
    if (count("Text", "warnings_") < 24)
        missing += " warnings";
    if (count("METAR", "sn.") == 0)
        missing += " METAR";
    if (count("Level2", "KTLX.dir.list") == 0 || !served.AskedSince(from, std::string(kRadarFolder) + kVolume))
        missing += " radar";
    bool field = false;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(data / "Model", ec))
        field =
            field || (IsModelField(entry.path().lexically_relative(data)) &&
                      !IsTemporary(entry.path().filename().string()) && served.WholeModelField(Slurp(entry.path())));
    if (count("Model", "") == 0 || !field)
        missing += " model";
    return missing.empty() && CutFiles(data, served).empty();
}

TEST(KillRestart, AProgramKilledWhileItsLayersLoadStartsAgainLoadsThemAllAndLeavesNoCutFile) {
    globalstest::TempFolder temp;
    TServedLayers served;
    const programtest::TInstalledProgram installed = programtest::InstallProgram(temp.path());
    ASSERT_EQ(installed.Error, "");
    // Every service on this test's host; the radar KTLX's Level II, METAR, the warnings and the test
    // model's 2 m temperature on.
    std::string hosts = "[ServiceHosts]\n";
    for (const core::TConfigurationKey &key : core::ConfigurationKeys())
        if (std::string(key.section) == "ServiceHosts")
            hosts += std::string(key.key) + "=" + (std::string(key.key) == "TimeServer" ? "127.0.0.1" : served.Host()) +
                     "\n";
    std::ofstream(installed.Data / "VIZ4ConfigurationSettings.ini")
        << hosts
        << "[GISLayers]\nShowComplimentDownloader=0\n[Video]\nDefaultOutputSizeX=480\nDefaultOutputSizeY=270\n";
    std::ofstream(installed.Data / "VIZ4Settings.ini") << "[NEXRAD]\nDataSource=1\nSite=KTLX\n";
    std::ofstream(installed.Data / "VIZ4ProductStatus.ini")
        << "[ProductStatus]\nNEXRADOn=1\nNEXRADLevel2=1\nMETAROn=1\nModelDataColorFillIdx=0\nModelIdx=0\nModelHourIdx="
           "0\n";
    fs::remove_all(installed.Data / "ModelConfigs");
    fs::create_directories(installed.Data / "ModelConfigs");
    std::ofstream(installed.Data / "ModelConfigs/TESTGFS.config") << modelstest::kTestGfsConfig;

    programtest::Processes processes;
    const std::string displayName = programtest::StartVirtualDisplay(processes, temp / "xvfb.txt");
    ASSERT_NE(displayName, "") << Slurp(temp / "xvfb.txt");
    const auto start = [&](const std::string &output) {
        return processes.Start((installed.ProgramDir / "viz4").string(), {},
                               programtest::ProgramEnvironment(installed, displayName), output,
                               installed.ProgramDir.string());
    };

    // A first start measures how long loading takes here; the kills fall anywhere within that.
    auto began = std::chrono::steady_clock::now();
    pid_t pid = start(temp / "output0.txt");
    ASSERT_GT(pid, 0);
    std::string missing;
    ASSERT_TRUE(
        LookUntil([&] { return EveryLayerLoaded(installed.Data, served, 0, missing); }, std::chrono::minutes(3)))
        << "not loaded:" << missing << "\n"
        << Slurp(temp / "output0.txt");
    const auto loading =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    kill(pid, SIGKILL);
    processes.WaitForExit(pid, std::chrono::seconds(30));

    const char *runsText = std::getenv("VIZ4_KILL_RUNS");
    const int runs = runsText ? std::atoi(runsText) : 20;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> moment(0, loading.count());
    SCOPED_TRACE("seed " + std::to_string(seed) + ", loading took " + std::to_string(loading.count()) + " ms");
    for (int run = 1; run <= runs; ++run) {
        const std::string output = temp / ("output" + std::to_string(run) + ".txt");
        const auto at = std::chrono::milliseconds(moment(random));
        pid = start(output);
        ASSERT_GT(pid, 0);
        // The program runs until the kill: a start that ends by itself failed.
        EXPECT_EQ(processes.WaitForExit(pid, at), -1) << "run " << run << "\n" << Slurp(output);
        kill(pid, SIGKILL);
        processes.WaitForExit(pid, std::chrono::seconds(30));
        EXPECT_EQ(CutFiles(installed.Data, served), std::vector<std::string>{})
            << "run " << run << ", killed " << at.count() << " ms after its start";
    }

    // The last start loads every layer again and closes as a user closes it.
    const size_t from = served.Requests();
    const std::string output = temp / "output-last.txt";
    pid = start(output);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(
        LookUntil([&] { return EveryLayerLoaded(installed.Data, served, from, missing); }, std::chrono::minutes(3)))
        << "not loaded:" << missing << "\n"
        << Slurp(output) << served.PathsSince(from);
    programtest::Display display(displayName);
    for (xcb_window_t w : display.WindowsOf(pid))
        display.RequestClose(w);
    EXPECT_EQ(processes.WaitForExit(pid, std::chrono::seconds(60)), 0) << Slurp(output);
    EXPECT_EQ(CutFiles(installed.Data, served), std::vector<std::string>{});
}

} // namespace
