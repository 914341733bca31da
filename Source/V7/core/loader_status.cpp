#include "core/loader_status.h"

#include "core/basic_products.h"
#include "core/globals_time.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

namespace net {

namespace {

struct TWaiting {
    TLoaderWait wait;
    TDateTime since = 0;
    uint64_t order = 0; // when the wait began, for the order of the lines
};

struct TFailure {
    std::string text;
    TDateTime time = 0;
};

std::mutex lock;
std::map<std::string, TWaiting> waits;
std::map<std::string, TFailure> failures; // by URL origin
uint64_t nextOrder = 0;

TDateTime Now() {
    return core::ProductClock.NowUTC ? core::ProductClock.NowUTC() : NowUTC();
}

std::string ClockText(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d UTC", p.Hour, p.Minute, p.Second);
    return text;
}

} // namespace

std::string URLOrigin(const std::string &url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const size_t end = url.find_first_of("/?#", scheme + 3);
    std::string origin = url.substr(0, end);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

std::string LoaderWaitText(const TLoaderWait &wait, TDateTime since, const std::string &lastError) {
    std::string text = wait.What + ": " + (wait.Missing.empty() ? "nothing received yet" : "missing " + wait.Missing) +
                       " from [ServiceHosts] " + wait.HostKey + " (" + wait.Address + ") since " + ClockText(since);
    if (!lastError.empty())
        text += "; last error: " + lastError;
    return text;
}

void SetLoaderWait(const std::string &id, const std::optional<TLoaderWait> &wait) {
    std::lock_guard guard(lock);
    if (!wait) {
        waits.erase(id);
        return;
    }
    const auto it = waits.find(id);
    if (it != waits.end() && it->second.wait.What == wait->What && it->second.wait.HostKey == wait->HostKey &&
        it->second.wait.Address == wait->Address) {
        it->second.wait.Missing = wait->Missing;
        return;
    }
    waits[id] = {*wait, Now(), nextOrder++};
}

std::string LoaderStatusLine(const std::string &id) {
    TWaiting w;
    {
        std::lock_guard guard(lock);
        const auto it = waits.find(id);
        if (it == waits.end())
            return {};
        w = it->second;
    }
    return LoaderWaitText(w.wait, w.since, HostLastFailure(w.wait.Address));
}

std::vector<std::string> LoaderStatusLines() {
    std::vector<TWaiting> shown;
    {
        std::lock_guard guard(lock);
        for (const auto &[id, w] : waits)
            shown.push_back(w);
    }
    std::sort(shown.begin(), shown.end(), [](const TWaiting &a, const TWaiting &b) { return a.order < b.order; });
    std::vector<std::string> lines;
    for (const TWaiting &w : shown)
        lines.push_back(LoaderWaitText(w.wait, w.since, HostLastFailure(w.wait.Address)));
    return lines;
}

void ResetLoaderStatus() {
    std::lock_guard guard(lock);
    waits.clear();
    failures.clear();
}

void NoteExchangeFailure(const std::string &url, const std::string &failure) {
    if (failure.empty())
        return;
    const TDateTime now = Now();
    std::lock_guard guard(lock);
    failures[URLOrigin(url)] = {failure, now};
}

std::string HostLastFailure(const std::string &address) {
    std::lock_guard guard(lock);
    const auto it = failures.find(URLOrigin(address));
    if (it == failures.end())
        return {};
    return it->second.text + " at " + ClockText(it->second.time);
}

} // namespace net
