#include "core/startup_timeline.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace core {

namespace {

// The process's start in milliseconds of the boot-time clock: field 22 of /proc/self/stat, in clock
// ticks since boot.
int64_t ProcessStartMs() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold blanks and parentheses: the fields after it follow the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 3 is the first after the name; the start time is field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return -1;
    const long perSecond = sysconf(_SC_CLK_TCK);
    return perSecond > 0 ? int64_t(ticks * 1000 / perSecond) : -1;
}

int64_t BootClockMs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct TTimeline {
    bool on = false;
    int64_t startMs = -1;
    std::mutex lock;
    std::set<std::string> marked;
};

TTimeline &Timeline() {
    static TTimeline *timeline = [] {
        auto *t = new TTimeline; // kept to the process's end: loaders mark moments until then
        const char *value = std::getenv("VIZ4_STARTUP_TIMES");
        t->on = value && *value && std::strcmp(value, "0") != 0;
        if (t->on)
            t->startMs = ProcessStartMs();
        return t;
    }();
    return *timeline;
}

} // namespace

bool StartupTimelineOn() {
    return Timeline().on;
}

int64_t MillisecondsSinceProcessStart() {
    const TTimeline &t = Timeline();
    const int64_t start = t.startMs >= 0 ? t.startMs : ProcessStartMs();
    return start >= 0 ? BootClockMs() - start : -1;
}

namespace {

// Prints `line` the first time `key` is marked.
void Mark(const std::string &key, const std::string &line) {
    TTimeline &t = Timeline();
    if (!t.on)
        return;
    const int64_t ms = MillisecondsSinceProcessStart();
    std::lock_guard guard(t.lock);
    if (!t.marked.insert(key).second)
        return;
    std::printf("VIZ4 start-up: %lld ms %s\n", static_cast<long long>(ms), line.c_str());
    std::fflush(stdout);
}

} // namespace

void MarkStartupMoment(const std::string &what) {
    Mark(what, what);
}

void MarkFirstRequestOfThread(const std::string &url) {
    if (!Timeline().on)
        return;
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    // The path without host and query: what was asked, not where.
    std::string path = url;
    if (const size_t scheme = path.find("://"); scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    // The shared pool's threads run many loaders' tasks: each folder asked counts as its own loader.
    std::string key = std::string("first request ") + name;
    if (std::strcmp(name, "PoolThread") == 0)
        key += " " + path.substr(0, path.find('/', 1));
    Mark(key, std::string("first request ") + name + " " + path);
}

} // namespace core
