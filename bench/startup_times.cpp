// Start-up time of the installed program as a new user meets it: a fresh data folder each start, every
// service on this machine, and the radar index service, archive and live-chunk buckets replaying a real
// KTLX volume (the first sweeps of 2019-05-25 22:24:19Z) as the live volume, cut into its live chunks.
// Each start runs on a virtual display of its own with VIZ4_STARTUP_TIMES=1; the program's time line
// (splash, main window, first frame, map lines, each loader's first request, each layer's first
// drawing) is read from its output and the median of the starts printed, with the load average of the
// machine and the program's processor time and page faults at the last moment of each start.
//
//   viz4_startup_times [--starts N] [--busy N] [--map-only] [--limit SECONDS] [--shot PREFIX] [--against BUILD]
//
// --busy N runs N busy loops beside the program for the whole run; --map-only starts with the default
// layers only (no radar) and ends each start once the map's lines are drawn; --shot writes a picture of
// the screen at the end of each start to PREFIX-N.png; --against BUILD installs the program of another
// build folder too (built from another commit) and alternates the starts of the two, so that both meet
// the same load of the machine, and prints the medians of each.
#include "shell/program_display.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *Site = "KTLX";
constexpr int LiveVolumeNumber = 431;

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Stamp(std::time_t t, const char *format) {
    char text[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// An Archive II volume as the live-chunk bucket serves it: the first chunk is the volume header with
// the metadata record, every later chunk one compressed record, the last one marked E. In the chunks
// each record's length word is positive but the last one's, which is negative (the volume ends there);
// the archived file may carry every one negative.
std::vector<std::string> LiveChunks(const std::string &volume) {
    std::vector<std::string> chunks;
    std::vector<size_t> words; // where each chunk's length word is
    size_t at = 24;
    while (at + 4 <= volume.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(volume.data() + at);
        const int32_t length = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
        const size_t size = size_t(length < 0 ? -int64_t(length) : length);
        const size_t end = std::min(volume.size(), at + 4 + size);
        const size_t start = chunks.empty() ? 0 : at;
        chunks.push_back(volume.substr(start, end - start));
        words.push_back(at - start);
        const int32_t word = end == volume.size() ? -int32_t(size) : int32_t(size);
        for (int i = 0; i < 4; ++i)
            chunks.back()[words.back() + size_t(i)] = char(uint32_t(word) >> (24 - 8 * i));
        at = end;
    }
    return chunks;
}

// The radar index service and both buckets of one site, replaying the volume.
class TReplayHost {
public:
    explicit TReplayHost(const std::string &volume) {
        const std::time_t now = std::time(nullptr);
        const std::time_t live = now - 4 * 60, archive = now - 9 * 60;
        const std::string archiveKey =
            Stamp(archive, "%Y/%m/%d/") + Site + "/" + Site + Stamp(archive, "%Y%m%d_%H%M%S") + "_V06";
        server_.ServeFile("/archive/" + archiveKey, {.Body = volume});
        index_ = archiveKey + "," + std::to_string(volume.size()) + "\r\n";
        const std::vector<std::string> chunks = LiveChunks(volume);
        for (size_t i = 0; i < chunks.size(); ++i) {
            char number[24];
            std::snprintf(number, sizeof number, "%03zu", i + 1);
            const char kind = i == 0 ? 'S' : i + 1 == chunks.size() ? 'E' : 'I';
            const std::string name = Stamp(live, "%Y%m%d-%H%M%S-") + number + "-" + kind;
            const std::string key = std::string(Site) + "/" + std::to_string(LiveVolumeNumber) + "/" + name;
            server_.ServeFile("/chunks/" + key, {.Body = chunks[i]});
            liveIndex_ += key + "," + std::to_string(chunks[i].size()) + "\r\n";
        }
        server_.Handle("/default/NEXRADLevel2Index", [this](const auto &, auto &out) { out.Send(200, index_); });
        server_.Handle("/default/NEXRADLevel2LiveIndex",
                       [this](const auto &, auto &out) { out.Send(200, liveIndex_); });
    }
    std::string URL(const std::string &path) const { return server_.URL(path); }
    // What the program asked of the host so far: listings, archive volumes, live chunks.
    std::string Asked() const {
        size_t index = 0, liveIndex = 0, archive = 0, chunks = 0;
        for (const testsupport::TLoopbackRequest &r : server_.Requests()) {
            index += r.Path == "/default/NEXRADLevel2Index";
            liveIndex += r.Path == "/default/NEXRADLevel2LiveIndex";
            archive += r.Path.rfind("/archive/", 0) == 0;
            chunks += r.Path.rfind("/chunks/", 0) == 0;
        }
        return std::to_string(index) + " volume listings, " + std::to_string(liveIndex) + " live listings, " +
               std::to_string(archive) + " archive volumes, " + std::to_string(chunks) + " live chunks";
    }

private:
    testsupport::TLoopbackServer server_;
    std::string index_, liveIndex_;
};

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Processor time (user and system) the process has used, in milliseconds, and the page faults it
// took (minor and major: each fresh page the heap or a driver maps costs one).
struct TProcessWork {
    int64_t processorMs = -1, pageFaults = -1;
};
TProcessWork ProcessWork(pid_t pid) {
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    // Fields from the fourth (after the state): ... 10 minflt, 11 cminflt, 12 majflt, 13 cmajflt,
    // 14 utime, 15 stime.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 10 && fields >> field; ++i) {
    }
    long long minor = 0, childMinor = 0, major = 0, childMajor = 0, user = 0, system = 0;
    fields >> minor >> childMinor >> major >> childMajor >> user >> system;
    return {(user + system) * 1000 / sysconf(_SC_CLK_TCK), minor + major};
}

// "VIZ4 start-up: 1234 ms what" lines of the output.
std::vector<std::pair<std::string, int64_t>> Moments(const std::string &output) {
    std::vector<std::pair<std::string, int64_t>> moments;
    std::istringstream lines(output);
    static const std::string prefix = "VIZ4 start-up: ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        char *end = nullptr;
        const long long ms = std::strtoll(line.c_str() + prefix.size(), &end, 10);
        if (end && std::strncmp(end, " ms ", 4) == 0)
            moments.emplace_back(end + 4, ms);
    }
    return moments;
}

struct TOptions {
    int starts = 5, busy = 0, limitSeconds = 120;
    bool mapOnly = false;
    std::string shot; // a picture of the screen at the end of each start (numbered), when set
    fs::path against; // another build folder whose program starts alternately with this one's
};

int shots = 0;

struct TStart {
    std::vector<std::pair<std::string, int64_t>> moments;
    double loadBefore = 0, loadAfter = 0;
    TProcessWork work; // at the last moment
    bool finished = false;
    std::string asked; // of the replay host
};

TStart RunOnce(const programtest::TInstalledProgram &installed, const fs::path &root, const std::string &volume,
               const TOptions &options) {
    TStart result;
    // The live volume began four minutes before this start.
    const TReplayHost host(volume);
    // A new user's data folder, as set up by the installation.
    const fs::path home = root / "home";
    fs::remove_all(home);
    fs::create_directories(home / ".local/share");
    fs::copy(installed.Data, home / ".local/share/VIZ4", fs::copy_options::recursive);
    programtest::TInstalledProgram run = installed;
    run.Home = home;
    run.DataHome = home / ".local/share";
    run.Data = run.DataHome / "VIZ4";
    std::string hosts = programtest::LoopbackServiceHosts();
    for (const auto &[key, value] : {std::pair<std::string, std::string>{"RadarIndex", host.URL("")},
                                     {"NEXRADArchiveBucket", host.URL("/archive")},
                                     {"NEXRADChunksBucket", host.URL("/chunks")}}) {
        const size_t at = hosts.find("\n" + key + "=");
        hosts.replace(at + 1, hosts.find('\n', at + 1) - at - 1, key + "=" + value);
    }
    std::ofstream(run.Data / "VIZ4ConfigurationSettings.ini") << hosts;
    if (!options.mapOnly) {
        std::ofstream(run.Data / "VIZ4Settings.ini") << "[NEXRAD]\nSite=" << Site << "\nDataSource=3\n";
        std::ofstream(run.Data / "VIZ4ProductStatus.ini") << "[ProductStatus]\nNEXRADOn=1\nNEXRADLevel2=1\n";
    }

    programtest::Processes processes;
    const std::string display = programtest::StartVirtualDisplay(processes, (root / "xvfb.txt").string());
    if (display.empty()) {
        std::fprintf(stderr, "the virtual display did not start\n");
        return result;
    }
    std::vector<std::string> env = programtest::ProgramEnvironment(run, display);
    env.push_back("VIZ4_STARTUP_TIMES=1");
    const std::string output = (root / "output.txt").string();
    result.loadBefore = LoadAverage();
    const pid_t pid = processes.Start((run.ProgramDir / "viz4").string(), {}, env, output, run.ProgramDir.string());
    const char *last = options.mapOnly ? "first frame with map lines" : "first radar sweep drawn";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.limitSeconds);
    std::chrono::steady_clock::time_point settled{};
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
        if (processes.WaitForExit(pid, std::chrono::milliseconds(100)) != -1)
            break;
        if (settled == std::chrono::steady_clock::time_point{}) {
            if (ReadFile(output).find(std::string(" ms ") + last + "\n") != std::string::npos) {
                result.work = ProcessWork(pid);
                result.finished = true;
                // The loaders' first requests of the moments after it.
                settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            }
        } else if (std::chrono::steady_clock::now() >= settled) {
            break;
        }
    }
    result.loadAfter = LoadAverage();
    result.asked = host.Asked();
    if (!options.shot.empty() && pid > 0) {
        // The screenshot tool is built beside the program's tools.
        std::vector<std::string> shotEnv = programtest::EnvironmentWithout({"DISPLAY="});
        shotEnv.push_back("DISPLAY=" + display);
        const std::string path = options.shot + "-" + std::to_string(++shots) + ".png";
        const pid_t shooter = processes.Start(std::string(VIZ4_BINARY_DIR) + "/tools/viz4-screenshot", {path}, shotEnv,
                                              (root / "shot.txt").string());
        processes.WaitForExit(shooter, std::chrono::seconds(30));
    }
    result.moments = Moments(ReadFile(output));
    if (pid > 0)
        kill(pid, SIGKILL);
    processes.WaitForExit(pid, std::chrono::seconds(10));
    return result;
}

int64_t Median(std::vector<int64_t> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// The program of another build folder (the commit before a change, say), installed beside this one's
// and with the same data folder setup.
programtest::TInstalledProgram InstallOtherBuild(const fs::path &build, const fs::path &root) {
    programtest::TInstalledProgram p;
    p.Home = root / "home";
    p.DataHome = p.Home / ".local/share";
    p.Data = p.DataHome / "VIZ4";
    p.Runtime = root / "runtime";
    fs::create_directories(p.DataHome);
    fs::create_directories(p.Runtime);
    fs::permissions(p.Runtime, fs::perms::owner_all);
    const fs::path prefix = root / "prefix", log = root / "install.txt";
    programtest::Processes processes;
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{VIZ4_CMAKE, "--install", build.string(), "--prefix", prefix.string()},
          std::vector<std::string>{"/usr/bin/env", "HOME=" + p.Home.string(), "XDG_DATA_HOME=" + p.DataHome.string(),
                                   std::string(VIZ4_SOURCE_DIR) + "/scripts/setup-data-folder", prefix.string()}}) {
        const pid_t pid = processes.Start(command.front(), {command.begin() + 1, command.end()},
                                          programtest::EnvironmentWithout({}), log.string());
        if (pid <= 0 || processes.WaitForExit(pid, std::chrono::minutes(5)) != 0) {
            p.Error = command.front() + ": " + ReadFile(log);
            return p;
        }
    }
    const std::string out = ReadFile(log);
    const size_t line = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    p.ProgramDir = out.substr(line == std::string::npos ? 0 : line + 1);
    while (!p.ProgramDir.empty() && p.ProgramDir.string().back() == '\n')
        p.ProgramDir = p.ProgramDir.string().substr(0, p.ProgramDir.string().size() - 1);
    return p;
}

// The starts of one program: each moment's times, the processor time and page faults to the last.
struct TRuns {
    std::string name;
    programtest::TInstalledProgram installed;
    std::map<std::string, std::vector<int64_t>> byMoment;
    std::vector<std::string> order; // as the first start met them
    std::vector<int64_t> processor, faults;

    void Add(int number, const TStart &start) {
        std::printf("%s start %d: load %.1f .. %.1f, %s, processor %lld ms, %lld page faults; the program asked %s\n",
                    name.c_str(), number, start.loadBefore, start.loadAfter,
                    start.finished ? "finished" : "did not finish", static_cast<long long>(start.work.processorMs),
                    static_cast<long long>(start.work.pageFaults), start.asked.c_str());
        for (const auto &[what, ms] : start.moments) {
            std::printf("  %7lld ms  %s\n", static_cast<long long>(ms), what.c_str());
            if (!byMoment.count(what))
                order.push_back(what);
            byMoment[what].push_back(ms);
        }
        if (start.work.processorMs >= 0) {
            processor.push_back(start.work.processorMs);
            faults.push_back(start.work.pageFaults);
        }
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--starts" && hasValue)
            options.starts = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--busy" && hasValue)
            options.busy = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--limit" && hasValue)
            options.limitSeconds = std::max(5, std::atoi(argv[++i]));
        else if (arg == "--shot" && hasValue)
            options.shot = argv[++i];
        else if (arg == "--map-only")
            options.mapOnly = true;
        else if (arg == "--against" && hasValue)
            options.against = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--starts N] [--busy N] [--map-only] [--limit SECONDS] [--shot PREFIX] "
                         "[--against BUILD]\n",
                         argv[0]);
            return 2;
        }
    }
    const fs::path root = fs::temp_directory_path() / ("viz4_startup_bench_" + std::to_string(getpid()));
    fs::create_directories(root);
    std::vector<TRuns> programs(1);
    programs[0].name = options.against.empty() ? "" : "this build";
    programs[0].installed = programtest::InstallProgram(root / "install", root / "install" / "prefix");
    if (!options.against.empty()) {
        programs.emplace_back();
        programs[1].name = "against";
        programs[1].installed = InstallOtherBuild(options.against, root / "against");
    }
    for (const TRuns &p : programs)
        if (!p.installed.Error.empty()) {
            std::fprintf(stderr, "%s\n", p.installed.Error.c_str());
            return 1;
        }
    const std::string volume = ReadFile(fs::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KTLX20190525_222419.bin");

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < options.busy; ++i)
        busy.emplace_back([&stop] {
            volatile uint64_t n = 0;
            while (!stop.load(std::memory_order_relaxed))
                n = n + 1;
        });

    // With two programs the starts alternate, the first program of each pair taking turns.
    for (int s = 0; s < options.starts; ++s)
        for (size_t k = 0; k < programs.size(); ++k) {
            TRuns &p = programs[(k + size_t(s)) % programs.size()];
            p.Add(s + 1, RunOnce(p.installed, root / "start", volume, options));
        }
    stop = true;
    for (std::thread &t : busy)
        t.join();

    for (TRuns &p : programs) {
        std::printf("\n%s%smedian of %d starts (%d busy loops beside), ms since the process began:\n", p.name.c_str(),
                    p.name.empty() ? "" : ": ", options.starts, options.busy);
        std::vector<std::pair<int64_t, std::string>> sorted;
        for (const std::string &what : p.order)
            sorted.emplace_back(Median(p.byMoment[what]), what);
        std::stable_sort(sorted.begin(), sorted.end());
        for (const auto &[ms, what] : sorted)
            std::printf("  %7lld ms  %s (%zu of %d starts)\n", static_cast<long long>(ms), what.c_str(),
                        p.byMoment[what].size(), options.starts);
        std::printf("  processor time to the last moment: %lld ms\n", static_cast<long long>(Median(p.processor)));
        std::printf("  page faults to the last moment: %lld\n", static_cast<long long>(Median(p.faults)));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
