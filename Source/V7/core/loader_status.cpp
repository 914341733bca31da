#include "core/loader_status.h"

#include "core/basic_products.h"
#include "core/globals_time.h"

#include <algorithm>
#include <cctype>
#include <cmath>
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
    uint64_t seq = 0; // order of the exchange among all noted
};

// A run of failed exchanges on one path: since when, the latest error, and how the path has been
// asked again meanwhile.
struct TRun {
    std::string text;      // the latest failure
    TDateTime first = 0;   // the run's first failure
    TDateTime last = 0;    // its latest failure
    double longestGap = 0; // the longest time between two of its failures (days)
    uint64_t lastSeq = 0;
    int count = 0;
    bool serverError = false; // the latest failure was the host's own answer (HTTP 5xx)
};

std::mutex lock;
std::map<std::string, TWaiting> waits;
std::map<std::string, TLoaderShown> shownData;
// By path (the URL's origin and path, without its query): the last failure of any kind, the run of
// failures still going on, and by folder the last exchange the host answered.
std::map<std::string, TFailure> failures;
std::map<std::string, TRun> runs;
std::map<std::string, uint64_t> answers;
uint64_t exchangeSeq = 0;
struct TDamaged {
    TLoaderDamage damage;
    TDateTime since = 0;
};
std::map<std::string, TDamaged> damages;
uint64_t nextOrder = 0;

// What an exchange tells of its host: it answered (success, or a client error, the host's answer
// about one file), it failed (no connection, no whole answer, a server error), or nothing (this side
// ended the exchange: aborted, no client, a local write that failed).
enum class THostState { Answered, Failed, Unknown };

THostState HostStateOf(const std::string &failure) {
    if (failure.empty() || failure.rfind("HTTP 4", 0) == 0)
        return THostState::Answered;
    for (const char *ours : {"no request", "no HTTP client", "HTTP client failure", "aborted", "local write failed"})
        if (failure == ours)
            return THostState::Unknown;
    return THostState::Failed;
}

// "7 min old", "2 h 05 min old".
std::string AgeText(double minutes) {
    // Whole minutes, with half a second's allowance for the rounding of date-time arithmetic.
    const long total = std::max(0L, std::lround(std::floor(minutes + 0.5 / 60)));
    if (total < 60)
        return std::to_string(total) + " min old";
    char text[32];
    std::snprintf(text, sizeof text, "%ld h %02ld min old", total / 60, total % 60);
    return text;
}

TDateTime Now() {
    return core::ProductClock.NowUTC ? core::ProductClock.NowUTC() : NowUTC();
}

std::string ClockText(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d UTC", p.Hour, p.Minute, p.Second);
    return text;
}

// "data of 13:58 UTC, 7 min old" of the newest data shown; data a day old or older by its date and
// its age in days: "data of 2025-11-29 13:02 UTC, 2 days old".
std::string ShownDataText(TDateTime dataTime, TDateTime now) {
    const double days = now - dataTime;
    if (days < 1)
        return "data of " + ClockText(dataTime).substr(0, 5) + " UTC, " + AgeText(days * 1440);
    const core::TDateTimeParts p = core::DecodeDateTime(dataTime);
    const long whole = std::lround(std::floor(days + 0.5 / 86400));
    char text[64];
    std::snprintf(text, sizeof text, "data of %04d-%02d-%02d %02d:%02d UTC, %ld day%s old", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, whole, whole == 1 ? "" : "s");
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
    if (wait.RetryAt > Now())
        text += "; asking again at " + ClockText(wait.RetryAt);
    return text;
}

std::string LoaderShownText(const TLoaderShown &shown, TDateTime failingSince, const std::string &error,
                            TDateTime now) {
    std::string text = shown.What + ": [ServiceHosts] " + shown.HostKey + " (" + shown.Address + ") failing since " +
                       ClockText(failingSince) + " (" + error + "); still showing ";
    if (shown.DataTime > 0)
        text += ShownDataText(shown.DataTime, now);
    else
        text += "the last data received";
    return text;
}

std::string LoaderDamageText(const TLoaderDamage &damage, TDateTime since, TDateTime now) {
    return damage.What + ": the " + damage.File + " from [ServiceHosts] " + damage.HostKey + " (" + damage.Address +
           ") is not whole since " + ClockText(since) + " (" + damage.Damage + "); " +
           (damage.DataTime > 0 ? "still showing " + ShownDataText(damage.DataTime, now) : damage.Instead);
}

void SetLoaderDamage(const std::string &id, const std::optional<TLoaderDamage> &damage) {
    std::lock_guard guard(lock);
    if (!damage) {
        damages.erase(id);
        return;
    }
    const auto it = damages.find(id);
    if (it != damages.end() && it->second.damage.What == damage->What && it->second.damage.HostKey == damage->HostKey &&
        it->second.damage.Address == damage->Address) {
        it->second.damage = *damage;
        return;
    }
    damages[id] = {*damage, Now()};
}

void SetLoaderShown(const std::string &id, const std::optional<TLoaderShown> &shown) {
    std::lock_guard guard(lock);
    if (shown)
        shownData[id] = *shown;
    else
        shownData.erase(id);
}

namespace {

// "http://host:port/path" of a URL or address: its origin (lower case) and path, without the query,
// the fragment and a closing "/"; the text itself when it names no scheme.
std::string PathKey(const std::string &url) {
    const std::string origin = URLOrigin(url);
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return origin;
    const size_t start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string::npos || url[start] != '/')
        return origin;
    std::string path = url.substr(start, url.find_first_of("?#", start) - start);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return origin + path;
}

// The folder a path lies in (the origin for a file at its root).
std::string FolderOf(const std::string &key) {
    const size_t scheme = key.find("://");
    const size_t slash = key.rfind('/');
    return scheme == std::string::npos || slash < scheme + 3 ? key : key.substr(0, slash);
}

// A path at or below an address (whole path segments: "/a" is not below "/ab").
bool Under(const std::string &key, const std::string &address) {
    return key.rfind(address, 0) == 0 && (key.size() == address.size() || key[address.size()] == '/');
}

// A run that goes on while the host answers for other paths: its path keeps failing each time it is
// asked again (a server error, twice or more), and it was asked again in time, within twice the
// longest wait between its failures and a minute. A path asked no more (a file of a series that the
// loader has moved on from) leaves the run behind.
bool KeepsFailing(const TRun &run, TDateTime now) {
    return run.serverError && run.count >= 2 && now - run.last <= 2 * run.longestGap + 60.0 / 86400;
}

// Keeps a map of paths from growing without end: a loader asking a new file every few minutes (radar
// volumes, model runs) leaves a path of each behind.
template <typename M, typename Seq> void KeepRecent(M &map, Seq seqOf) {
    constexpr size_t kMost = 4096;
    while (map.size() > kMost)
        map.erase(std::min_element(map.begin(), map.end(),
                                   [&](const auto &a, const auto &b) { return seqOf(a.second) < seqOf(b.second); }));
}

} // namespace

std::string URLFolder(const std::string &url) {
    return FolderOf(PathKey(url));
}

bool HostFailing(const std::string &address, TDateTime &since, std::string &error) {
    const std::string at = PathKey(address);
    const TDateTime now = Now();
    std::lock_guard guard(lock);
    // The latest answer the host gave at or below the address.
    uint64_t answered = 0;
    for (const auto &[folder, seq] : answers)
        if (Under(folder, at))
            answered = std::max(answered, seq);
    // The paths at and below the address count; of the host's other paths, only a failure to reach
    // the host at all (no connection, no whole answer), which every feed of it meets: a server error
    // on another path is that feed's own.
    const std::string origin = URLOrigin(address);
    const TRun *first = nullptr, *latest = nullptr;
    for (auto it = runs.lower_bound(origin); it != runs.end() && it->first.rfind(origin, 0) == 0; ++it) {
        const TRun &run = it->second;
        if (!Under(it->first, origin))
            continue;
        if (Under(it->first, at) ? run.lastSeq < answered && !KeepsFailing(run, now) : run.serverError)
            continue;
        if (!first || run.first < first->first)
            first = &run;
        if (!latest || run.lastSeq > latest->lastSeq)
            latest = &run;
    }
    if (!first)
        return false;
    since = first->first;
    error = latest->text;
    return true;
}

namespace {

// The line of a shown loader while its host fails; empty otherwise.
std::string ShownLine(const TLoaderShown &shown) {
    TDateTime since = 0;
    std::string error;
    return HostFailing(shown.Address, since, error) ? LoaderShownText(shown, since, error, Now()) : std::string();
}

} // namespace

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
        it->second.wait.RetryAt = wait->RetryAt;
        return;
    }
    waits[id] = {*wait, Now(), nextOrder++};
}

std::string LoaderStatusLine(const std::string &id) {
    std::optional<TWaiting> w;
    std::optional<TDamaged> damaged;
    std::optional<TLoaderShown> shown;
    {
        std::lock_guard guard(lock);
        if (const auto it = waits.find(id); it != waits.end())
            w = it->second;
        else if (const auto d = damages.find(id); d != damages.end())
            damaged = d->second;
        else if (const auto s = shownData.find(id); s != shownData.end())
            shown = s->second;
    }
    if (w)
        return LoaderWaitText(w->wait, w->since, HostLastFailure(w->wait.Address));
    if (damaged)
        return LoaderDamageText(damaged->damage, damaged->since, Now());
    return shown ? ShownLine(*shown) : std::string();
}

std::vector<TLoaderStatus> LoaderStatuses() {
    std::vector<TWaiting> waiting;
    std::vector<TDamaged> damaged;
    std::vector<TLoaderShown> showing;
    {
        std::lock_guard guard(lock);
        for (const auto &[id, w] : waits)
            waiting.push_back(w);
        for (const auto &[id, d] : damages)
            if (!waits.contains(id))
                damaged.push_back(d);
        for (const auto &[id, s] : shownData)
            if (!waits.contains(id) && !damages.contains(id))
                showing.push_back(s);
    }
    std::sort(waiting.begin(), waiting.end(), [](const TWaiting &a, const TWaiting &b) { return a.order < b.order; });
    // What is on the map but no longer current first: data of a failing host, then the last whole
    // copy of a file that is not whole; then the layers that show nothing yet.
    std::stable_partition(damaged.begin(), damaged.end(), [](const TDamaged &d) { return d.damage.DataTime > 0; });
    std::vector<TLoaderStatus> lines;
    for (const TLoaderShown &s : showing)
        if (std::string line = ShownLine(s); !line.empty())
            lines.push_back({s.What, std::move(line)});
    for (const TDamaged &d : damaged)
        lines.push_back({d.damage.What, LoaderDamageText(d.damage, d.since, Now())});
    for (const TWaiting &w : waiting)
        lines.push_back({w.wait.What, LoaderWaitText(w.wait, w.since, HostLastFailure(w.wait.Address))});
    return lines;
}

std::vector<std::string> LoaderStatusLines() {
    std::vector<std::string> lines;
    for (TLoaderStatus &status : LoaderStatuses())
        lines.push_back(std::move(status.Line));
    return lines;
}

void ResetLoaderStatus() {
    std::lock_guard guard(lock);
    waits.clear();
    failures.clear();
    shownData.clear();
    runs.clear();
    answers.clear();
    damages.clear();
}

void NoteExchangeFailure(const std::string &url, const std::string &failure) {
    const TDateTime now = Now();
    const std::string key = PathKey(url);
    const std::string origin = URLOrigin(url);
    std::lock_guard guard(lock);
    const uint64_t seq = ++exchangeSeq;
    const THostState state = HostStateOf(failure);
    if (state == THostState::Answered) {
        runs.erase(key);
        answers[FolderOf(key)] = seq;
        // The host answers: what it could not be reached for is over, on every path of it.
        for (auto it = runs.lower_bound(origin); it != runs.end() && it->first.rfind(origin, 0) == 0;)
            it = it->second.serverError || !Under(it->first, origin) ? std::next(it) : runs.erase(it);
        KeepRecent(answers, [](uint64_t answer) { return answer; });
    } else if (state == THostState::Failed) {
        TRun &run = runs[key];
        if (run.count == 0)
            run.first = now;
        else
            run.longestGap = std::max(run.longestGap, now - run.last);
        ++run.count;
        run.last = now;
        run.lastSeq = seq;
        run.text = failure; // failing since the first failure, with the latest error
        run.serverError = failure.rfind("HTTP 5", 0) == 0;
        KeepRecent(runs, [](const TRun &r) { return r.lastSeq; });
    }
    if (!failure.empty()) {
        failures[key] = {failure, now, seq};
        KeepRecent(failures, [](const TFailure &f) { return f.seq; });
    }
}

std::string HostLastFailure(const std::string &address) {
    const std::string at = PathKey(address);
    std::lock_guard guard(lock);
    const TFailure *last = nullptr;
    for (auto it = failures.lower_bound(at); it != failures.end() && it->first.rfind(at, 0) == 0; ++it)
        if (Under(it->first, at) && (!last || it->second.seq > last->seq))
            last = &it->second;
    return last ? last->text + " at " + ClockText(last->time) : std::string();
}

} // namespace net
