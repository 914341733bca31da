// Level II sources: base addresses, the three listing formats, cache paths and the listing refreshes.
#include "nexrad_engine.h"
#include "nexrad_level2_load.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>

TNEXRADFileIndexArray NEXRADLevel2DirIndex;
TNEXRADFileIndexArray NEXRADLevel2AWSIndex;
std::recursive_mutex NEXRADLevel2IndexLock;
std::atomic<uint8_t> NEXRADLevel2ActiveIndex{0};
std::atomic<TDateTime> NEXRADLevel2DirListNextTime{0};
std::atomic<TDateTime> NEXRADLevel2AWSListNextTime{0};
std::string NEXRADLevel2AWSSite;
std::atomic<uint32_t> NEXRADLevel2AWSListStamp{0};
std::atomic<int32_t> NEXRADLevel2LiveVolumeNumber{-1};
std::string NEXRADLevel2BaseURL;

namespace nexrad_engine {

std::vector<std::string> MirrorHostFragments = {"mesonet-nexrad", "radarmirror"};

namespace {

const char *const kRealTimePath = "/data/nccf/radar/nexrad_level2/";
const char *const kNomadsPath = "/pub/data/nccf/radar/nexrad_level2/";

std::string TrimmedHost(const std::string &host) {
    std::string h = core::TrimBlanks(host);
    while (!h.empty() && h.back() == '/')
        h.pop_back();
    return h;
}

// The production-host base, the initial and the fallback base of every source. NCEP's file hosts
// closed in February 2026: the key's default is NOMADS under /pub, where the same tree is served.
std::string ProductionBase() {
    return TrimmedHost(Configuration.serviceHosts.NCEPFTPPRD) + kRealTimePath;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class T> bool ParsePlain(std::string_view text, T &value) {
    if (!AllDigits(text))
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// A number of `count` digits at the 1-based position `pos` of `text`.
bool DigitsAt(std::string_view text, size_t pos, size_t count, int &value) {
    if (pos < 1 || pos - 1 + count > text.size())
        return false;
    return ParsePlain(text.substr(pos - 1, count), value);
}

// year at y, month at y+4, day at y+6, hour at h, minute at h+2, second at s (0 when s is 0).
bool TimeFromName(std::string_view text, size_t y, size_t h, size_t s, TDateTime &time) {
    int year, month, day, hour, minute, second = 0;
    if (!DigitsAt(text, y, 4, year) || !DigitsAt(text, y + 4, 2, month) || !DigitsAt(text, y + 6, 2, day) ||
        !DigitsAt(text, h, 2, hour) || !DigitsAt(text, h + 2, 2, minute) || (s != 0 && !DigitsAt(text, s, 2, second)))
        return false;
    return core::TryEncodeDateTime(year, month, day, hour, minute, second, 0, time);
}

// "KBOX20240101_123456_V06" from the last 23 characters of a key: "KBOX_20240101_123456_V06".
std::string FullNameOfKey(const std::string &key) {
    std::string last = key.substr(key.size() - 23);
    return last.substr(0, 4) + "_" + last.substr(4);
}

std::string FormatStamp(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
    return buf;
}

std::string DirListCachePath(const std::string &site) {
    return Level2Folder() + site + ".dir.list";
}

} // namespace

bool IsSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

bool IsSafeRemoteName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == 127 || c == '\\' || c == '?' || c == '#' || c == '%';
    });
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

TNEXRADFileIndexArray ParseNEXRADDirList(const std::string &text, const std::string &site) {
    TNEXRADFileIndexArray list;
    size_t d = 0; // 1-based position of the first digit of the names, found on the first long name
    for (const std::string &line : SplitLines(text)) {
        const size_t p = line.find(site);
        if (p == std::string::npos || p + 16 >= line.size())
            continue;
        auto entry = std::make_shared<TNEXRADFileIndex>();
        std::string name = line.substr(p);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        // The name builds an address and (through its time) a cache file.
        if (!IsSafeRemoteName(name) || name.find('/') != std::string::npos)
            continue;
        entry->name = entry->fullname = name;
        if (!ParsePlain(core::TrimBlanks(line.substr(0, p)), entry->size))
            entry->size = 0;
        if (name.size() > 17) {
            if (d == 0) {
                const size_t first = name.find_first_of("0123456789");
                if (first == std::string::npos)
                    continue;
                d = first + 1;
            }
            const size_t s = name.size() >= d + 14 ? d + 13 : 0;
            if (!TimeFromName(name, d, d + 9, s, entry->time))
                continue;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

TNEXRADFileIndexArray ParseNEXRADVolumeIndex(const std::string &text) {
    TNEXRADFileIndexArray list;
    for (const std::string &line : SplitLines(text)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || comma < 23)
            continue;
        auto entry = std::make_shared<TNEXRADFileIndex>();
        entry->AWS = 1;
        entry->name = line.substr(0, comma);
        if (!IsSafeRemoteName(entry->name) || !ParsePlain(core::TrimBlanks(line.substr(comma + 1)), entry->size))
            continue;
        entry->downloading = false;
        entry->fullname = FullNameOfKey(entry->name);
        if (!TimeFromName(entry->fullname, 6, 15, 19, entry->time))
            continue;
        list.push_back(std::move(entry));
    }
    return list;
}

namespace {
// A chunk name yyyymmdd-hhnnss-NNN-X.
bool IsChunkName(std::string_view k) {
    if (k.size() != 21 || k[8] != '-' || k[15] != '-' || k[19] != '-')
        return false;
    return AllDigits(k.substr(0, 8)) && AllDigits(k.substr(9, 6)) && AllDigits(k.substr(16, 3)) &&
           (k[20] == 'S' || k[20] == 'I' || k[20] == 'E');
}
} // namespace

std::shared_ptr<TNEXRADFileIndex> ParseNEXRADLiveChunkIndex(const std::vector<std::string> &lines,
                                                            const std::string &site, int32_t &volumeNumber) {
    if (lines.empty())
        return nullptr;
    const std::string &first = lines.front();
    const std::string key = first.substr(0, first.find(','));
    const TExplodeArray parts = Explode("/", key);
    int32_t number = -1;
    if (parts.size() < 3 || !ParsePlain(parts[1], number) || key.size() < 21 ||
        !IsChunkName(key.substr(key.size() - 21)))
        return nullptr;
    const std::string k = key.substr(key.size() - 21);
    auto entry = std::make_shared<TNEXRADFileIndex>();
    entry->AWS = 2;
    entry->name = site + k.substr(0, 8) + "_" + k.substr(9, 6);
    entry->fullname = entry->name.substr(0, 4) + "_" + entry->name.substr(4);
    if (!TimeFromName(entry->fullname, 6, 15, 19, entry->time))
        return nullptr;
    for (const std::string &line : lines) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || comma < 21)
            continue;
        TNEXRADAWSLiveChunksIndexItem item;
        item.name = line.substr(comma - 21, 21);
        if (!IsChunkName(item.name) || !ParsePlain(core::TrimBlanks(line.substr(comma + 1)), item.size))
            continue;
        entry->AWS_CHUNKS.push_back(std::move(item));
    }
    volumeNumber = number;
    return entry;
}

} // namespace nexrad_engine

using namespace nexrad_engine;

void ApplyNEXRADLevel2SourceURL() {
    std::string base;
    switch (Settings.nexradL2DataSource) {
    case 0:
        base = TrimmedHost(Configuration.serviceHosts.NCEPFTP) + kRealTimePath;
        break;
    case 2:
        base = TrimmedHost(Configuration.serviceHosts.NOMADS) + kNomadsPath;
        break;
    case 4:
        base = core::TrimBlanks(Settings.nexradL2CustomDataSource.load());
        break;
    default:
        base = ProductionBase();
        break;
    }
    if (base.empty())
        return;
    if (base.back() != '/')
        base += '/';
    std::lock_guard lock(NEXRADLevel2IndexLock);
    NEXRADLevel2BaseURL = base;
}

namespace nexrad_engine {
std::string Level2BaseURL() {
    std::lock_guard lock(NEXRADLevel2IndexLock);
    if (NEXRADLevel2BaseURL.empty())
        NEXRADLevel2BaseURL = ProductionBase();
    return NEXRADLevel2BaseURL;
}
} // namespace nexrad_engine

bool IsNEXRADLevel2MirrorURL(const std::string &base) {
    const std::string lower = core::LowerCaseAscii(base);
    for (const std::string &fragment : MirrorHostFragments)
        if (!fragment.empty() && lower.find(core::LowerCaseAscii(fragment)) != std::string::npos)
            return true;
    return false;
}

std::shared_ptr<TNEXRADFileIndex> GetNEXRADLevel2ListEntry(uint16_t n) {
    std::lock_guard lock(NEXRADLevel2IndexLock);
    const bool aws = Settings.nexradL2DataSource == 3;
    if (aws ? NEXRADLevel2AWSListStamp.load() != 0 : LiveListWorking())
        return nullptr;
    const TNEXRADFileIndexArray &list = aws ? NEXRADLevel2AWSIndex : NEXRADLevel2DirIndex;
    if (n >= list.size())
        return nullptr;
    return list[list.size() - 1 - n];
}

std::string GetNEXRADLevel2LocalPath(const TNEXRADFileIndex *entry) {
    if (!entry)
        return {};
    std::string name;
    if (entry->AWS != 0) {
        if (entry->fullname.size() < 4)
            return {};
        name = entry->fullname.substr(0, 4) + "_" + FormatStamp(entry->time);
    } else {
        if (entry->name.size() < 5)
            return {};
        name = entry->name.substr(0, 5) + FormatStamp(entry->time);
    }
    // A listed name never leads out of the cache folder.
    if (!IsSafeFileName(name))
        return {};
    return Level2Folder() + name;
}

bool NEXRADLevel2ListingDue() {
    bool stale = true;
    const std::string cache = DirListCachePath(SelectedSiteID());
    if (std::filesystem::exists(cache)) {
        stale = false;
        bool emptyList;
        {
            std::lock_guard lock(NEXRADLevel2IndexLock);
            emptyList = NEXRADLevel2DirIndex.empty();
        }
        if (emptyList || NowUTCTime() > NEXRADLevel2DirListNextTime.load())
            stale = (NowLocalTime() - FileLastWriteTime(cache)) * core::SecondsPerDay > 5;
    }
    if (Settings.nexradL2DataSource == 3)
        return NowUTCTime() >= NEXRADLevel2AWSListNextTime.load();
    return stale;
}

namespace {
std::mutex ListingProblemLock;
std::string ListingProblemSite, ListingProblem; // guarded by ListingProblemLock
} // namespace

std::string Level2ListingProblem(const std::string &site) {
    std::lock_guard lock(ListingProblemLock);
    return site == ListingProblemSite ? ListingProblem : std::string();
}

void SetLevel2ListingProblem(const std::string &site, const std::string &text) {
    std::lock_guard lock(ListingProblemLock);
    ListingProblemSite = site;
    ListingProblem = text;
}

namespace {
// A live volume of the site is shown (its slots are emptied when the site changes).
bool LiveVolumeShown() {
    const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    return live && PublicInputSize(*live) > 0;
}

// When a listing that failed is asked again. Without a volume shown the listing is asked once a
// minute, or later while its growing wait lasts longer; with one, the live passes every few seconds
// ask it as soon as its wait has passed.
std::string ListingRetryText(const std::string &address, bool shown) {
    const TDateTime retry = NEXRADLevel2Retries.RetryAt(address);
    if (retry > 0 && (shown || retry > NowUTCTime() + Level2ListingRetryMs / core::MillisecondsPerDay))
        return Level2RetryText(retry);
    return Level2ListingRetryText;
}
} // namespace

void RefreshNEXRADLevel2DirList() {
    const std::string site = SelectedSiteID();
    if (site.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(Level2Folder(), ec);
    const std::string cache = DirListCachePath(site);
    const bool exists = std::filesystem::exists(cache);
    const double ageSeconds = (NowLocalTime() - FileLastWriteTime(cache)) * core::SecondsPerDay;
    std::string problem;
    const std::string address = Level2BaseURL() + site + "/dir.list";
    // A listing that failed is not asked again before its growing wait has passed.
    const bool waiting = !NEXRADLevel2Retries.Due(address, NowUTCTime());
    if (!waiting && (!exists || (std::floor(ageSeconds) >= 5 && IsFileUnlocked(cache)))) {
        try {
            if (!DownloadFileResumable(address, cache, "L2_IDX_" + site + ".dir.list", false, NEXRADLevel2UserAgent)) {
                // An answer without a byte is a listing of nothing; anything else names the failure.
                const std::string why = net::LastExchangeFailure();
                // A request the program gave up itself says nothing of the host.
                if (why != "aborted" && Level2State() < 4)
                    NEXRADLevel2Retries.Note(address, why.empty(), NowUTCTime());
                const bool shown = LiveVolumeShown();
                if (why.empty())
                    problem = "No Level 2 volumes of " + site + " listed at " + address;
                else if (shown) // said as short as the failing volume's host, in the same words
                    problem = "Level 2 host " + net::URLOrigin(address) + " failing (" + why + ")";
                else
                    problem = "No Level 2 data for " + site + ": its index could not be fetched from " + address +
                              " (" + why + ")";
                problem += ListingRetryText(address, shown);
            } else {
                NEXRADLevel2Retries.Note(address, true, NowUTCTime());
            }
        } catch (const std::exception &e) {
            // The cache stays as it was.
            problem = "Level 2 index of " + site + " failed: " + e.what();
        } catch (...) {
            problem = "Level 2 index of " + site + " failed.";
        }
    }
    {
        std::lock_guard lock(NEXRADLevel2IndexLock);
        NEXRADLevel2DirIndex.clear();
    }
    // The status line tells a listing without volumes, or one that failed, from one still to come.
    bool readable = IsFileUnlocked(cache);
    std::string text;
    try {
        if (readable)
            text = ReadAllTextAnsi(cache);
    } catch (...) {
        readable = false;
    }
    if (!readable) {
        if (!problem.empty())
            SetLevel2ListingProblem(site, problem);
        return;
    }
    TNEXRADFileIndexArray list = ParseNEXRADDirList(text, site);
    SetLevel2ListingProblem(site, list.empty() ? (problem.empty() ? "No Level 2 volumes of " + site + " listed at " +
                                                                        address + Level2ListingRetryText
                                                                  : problem)
                                               : "");
    if (IsNEXRADLevel2MirrorURL(Level2BaseURL()))
        for (auto &entry : list)
            if (entry->name.size() > 18)
                entry->name.resize(18);
    if (list.size() > 2) {
        const TDateTime newest = list.back()->time;
        const TDateTime second = list[list.size() - 2]->time;
        NEXRADLevel2DirListNextTime = newest + (newest - second) + 2000 / core::MillisecondsPerDay;
    }
    std::lock_guard lock(NEXRADLevel2IndexLock);
    NEXRADLevel2DirIndex = std::move(list);
}

namespace {
// The source in force before a site's empty or stale index switched to the production host; -1
// while no switch is in force.
std::atomic<int32_t> SourceBeforeFallback{-1};

// While the production host serves, the radar index is asked again: a minute after the switch, then
// after waits that double up to a quarter of an hour. A listing of the saved source taken whole
// (with its live volume) starts the waits at a minute again.
constexpr uint32_t FirstSourceRetryMs = 60 * 1000, LongestSourceRetryMs = 15 * 60 * 1000;
std::mutex SourceRetryLock;
uint32_t SourceRetrySince = 0; // frame clock of the switch or of the last asking
uint32_t SourceRetryWait = FirstSourceRetryMs;

void FallBackToProductionHost() {
    int32_t none = -1;
    if (SourceBeforeFallback.compare_exchange_strong(none, Settings.nexradL2DataSource)) {
        std::lock_guard lock(SourceRetryLock);
        SourceRetrySince = FrameClock();
    }
    Settings.nexradL2DataSource = 1;
}

void SavedSourceServes() {
    std::lock_guard lock(SourceRetryLock);
    SourceRetryWait = FirstSourceRetryMs;
}
} // namespace

std::string nexrad_engine::Level2FallbackHost() {
    if (SourceBeforeFallback.load() < 0 || Settings.nexradL2DataSource != 1)
        return {};
    std::string host = Level2BaseURL();
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host.erase(0, scheme + 3);
    const size_t slash = host.find('/');
    return slash == std::string::npos ? host : host.substr(0, slash);
}

void nexrad_engine::RetryLevel2SourceAfterSiteChange() {
    const int32_t before = SourceBeforeFallback.exchange(-1);
    if (before >= 0 && Settings.nexradL2DataSource == 1)
        Settings.nexradL2DataSource = before;
    SavedSourceServes();
}

bool nexrad_engine::RetrySavedLevel2Source(const std::string &site) {
    const int32_t saved = SourceBeforeFallback.load();
    if (saved != 3 || Settings.nexradL2DataSource != 1)
        return false;
    {
        std::lock_guard lock(SourceRetryLock);
        if (FrameClockSince(SourceRetrySince) < SourceRetryWait)
            return false;
        SourceRetrySince = FrameClock();
        SourceRetryWait = std::min(SourceRetryWait * 2, LongestSourceRetryMs);
    }
    if (ParseNEXRADVolumeIndex(
            DownloadToString(RadarIndexHost() + "/default/NEXRADLevel2Index?S=" + site, "L2_AWS_V_IDX_" + site))
            .empty())
        return false;
    // The index answers: its listing is taken in this pass (a switch back to the production host
    // from there waits longer before the index is asked again).
    int32_t expected = saved;
    if (!SourceBeforeFallback.compare_exchange_strong(expected, -1) || Settings.nexradL2DataSource != 1)
        return false;
    Settings.nexradL2DataSource = saved;
    NEXRADLevel2AWSListNextTime = 0;
    return true;
}

namespace {
// What the live-index task hands back.
struct TLiveIndexResult {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::vector<std::string> lines;
};
} // namespace

void ConfirmAWSNEXRADIndex(const std::string &site) {
    {
        std::lock_guard lock(NEXRADLevel2IndexLock);
        if (!NEXRADLevel2AWSIndex.empty() && NowUTCTime() <= NEXRADLevel2AWSListNextTime.load() &&
            site == NEXRADLevel2AWSSite)
            return;
        const uint32_t stamp = FrameClock();
        NEXRADLevel2AWSListStamp = stamp == 0 ? 1 : stamp;
        NEXRADLevel2AWSIndex.clear();
        NEXRADLevel2AWSSite = site;
    }
    NEXRADLevel2LiveVolumeNumber = -1;

    const std::string host = RadarIndexHost();
    auto live = std::make_shared<TLiveIndexResult>();
    auto task = platform::os::TTask::Create([live, url = host + "/default/NEXRADLevel2LiveIndex?S=" + site, site] {
        std::vector<std::string> lines = SplitLines(DownloadToString(url, "L2_AWS_L_IDX_" + site));
        std::lock_guard lock(live->lock);
        live->lines = std::move(lines);
        live->finished = true;
        live->done.notify_all();
    });
    task->Start();

    TNEXRADFileIndexArray list =
        ParseNEXRADVolumeIndex(DownloadToString(host + "/default/NEXRADLevel2Index?S=" + site, "L2_AWS_V_IDX_" + site));
    // The live index is awaited (for as long as it may take) also when the volume index is empty, so
    // that its download never outlives this call.
    std::vector<std::string> lines;
    {
        std::unique_lock lock(live->lock);
        live->done.wait_for(lock, std::chrono::seconds(20), [&] { return live->finished; });
        lines = live->lines;
    }
    if (!list.empty()) {
        int32_t number = -1;
        if (auto entry = ParseNEXRADLiveChunkIndex(lines, site, number)) {
            if (list.back()->time > entry->time) {
                // The live volume is older than the newest archived one: the chunk bucket is stale.
                FallBackToProductionHost();
            } else if (!entry->AWS_CHUNKS.empty()) {
                list.push_back(std::move(entry));
                NEXRADLevel2LiveVolumeNumber = number;
                SavedSourceServes();
            }
        }
        const TDateTime newest = list.back()->time;
        const TDateTime interval = list.size() > 1 ? newest - list[list.size() - 2]->time : 5.0 / (24 * 60);
        NEXRADLevel2AWSListNextTime = newest + interval + 4000 / core::MillisecondsPerDay;
        SetLevel2ListingProblem(site, "");
    } else {
        // The production host's listing is asked next; until it answers the line says what this
        // one gave.
        SetLevel2ListingProblem(site, "No Level 2 volumes of " + site + " listed by " + host + Level2ListingRetryText);
        FallBackToProductionHost();
        NEXRADLevel2AWSListNextTime = 2.0 / (24 * 60);
    }
    {
        std::lock_guard lock(NEXRADLevel2IndexLock);
        NEXRADLevel2AWSIndex = std::move(list);
    }
    NEXRADLevel2AWSListStamp = 0;
    std::lock_guard lock(NEXRADThreadsLock);
    if (NEXRADLevel2TertiaryLoader && NEXRADLevel2TertiaryLoader->workingFlag) {
        NEXRADLevel2TertiaryLoader->repeatFlag = true;
        NEXRADLevel2TertiaryLoader->abortFlag = true;
    }
}
