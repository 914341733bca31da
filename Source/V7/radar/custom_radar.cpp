// Custom radar servers, listings, the site table and the status messages.
#include "custom_radar.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/settings.h"
#include "nexrad_engine.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

TCustomRadarHooks CustomRadarHooks;

namespace {

// The status queue: filled on the UI thread (or, without a UI, on the posting thread).
std::mutex StatusLock;
std::deque<std::string> CustomRadarStatusQueue;

std::mutex ListsLock; // guards the two snapshots below
std::shared_ptr<const std::vector<std::string>> ServerURLs;
std::shared_ptr<const TCustomRadarSiteArray> Sites = std::make_shared<TCustomRadarSiteArray>();

constexpr const char *ConfigName = "grlevel2.cfg";

bool EndsWith(const std::string &s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Pieces of a text split at every occurrence of sep (empty pieces kept).
std::vector<std::string> SplitAt(const std::string &text, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t p = text.find(sep, at);
        out.push_back(text.substr(at, p == std::string::npos ? std::string::npos : p - at));
        if (p == std::string::npos)
            return out;
        at = p + 1;
    }
}

bool AllDigits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseInt(const std::string &s, int64_t &out) {
    const char *b = s.data(), *e = s.data() + s.size();
    if (b != e && *b == '+')
        ++b;
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e && b != e;
}

bool ParseNumber(const std::string &s, float &out) {
    if (s.empty())
        return false;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v))
        return false;
    out = static_cast<float>(v);
    return true;
}

// Volume time of a file name: the first "_"-separated token of 8 digits followed by one of 4 or 6.
bool TimeOfName(const std::string &name, TDateTime &time) {
    const size_t dot = name.rfind('.');
    const std::vector<std::string> tokens = SplitAt(dot == std::string::npos ? name : name.substr(0, dot), '_');
    for (size_t j = 0; j + 1 < tokens.size(); ++j) {
        const std::string &d = tokens[j], &t = tokens[j + 1];
        if (d.size() != 8 || !AllDigits(d) || (t.size() != 4 && t.size() != 6) || !AllDigits(t))
            continue;
        const int year = std::stoi(d.substr(0, 4)), month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
        const int hour = std::stoi(t.substr(0, 2)), minute = std::stoi(t.substr(2, 2));
        const int second = t.size() == 6 ? std::stoi(t.substr(4, 2)) : 0;
        return core::TryEncodeDateTime(year, month, day, hour, minute, second, 0, time);
    }
    return false;
}

std::string TimeOfDay() {
    if (CustomRadarHooks.TimeOfDayText)
        return CustomRadarHooks.TimeOfDayText();
    const core::TDateTimeParts p = core::DecodeDateTime(nexrad_engine::NowUTCTime());
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
    return buf;
}

TDateTime SecondsSince(TDateTime since) {
    return std::fabs(nexrad_engine::NowUTCTime() - since) * core::SecondsPerDay;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Names and parsing

bool IsSafeCustomRadarName(const std::string &name) {
    return nexrad_engine::IsSafeFileName(name) && nexrad_engine::IsSafeRemoteName(name);
}

std::string CustomRadarCachePath(const std::string &site, const std::string &name) {
    if (!IsSafeCustomRadarName(site) || !IsSafeCustomRadarName(name))
        return {};
    return DataFolder + "CustomRadar/" + site + "_" + name;
}

std::string CustomRadarConfigurationURL(const std::string &serverPath, std::string &folderURL) {
    std::string url = serverPath;
    std::replace(url.begin(), url.end(), '\\', '/');
    url = core::TrimBlanks(url);
    if (!EndsWith(url, ConfigName)) {
        if (!EndsWith(url, "/"))
            url += '/';
        url += ConfigName;
    }
    folderURL = url.substr(0, url.size() - std::string_view(ConfigName).size());
    return url;
}

std::vector<TCustomRadarIndex> ParseCustomRadarConfiguration(const std::string &text, const std::string &folderURL) {
    std::vector<TCustomRadarIndex> sites;
    std::string dirList = "dir.list";
    for (const std::string &raw : SplitAt(text, '\n')) {
        const std::string line = core::TrimBlanks(raw);
        if (line.find(' ') == std::string::npos)
            continue;
        const std::vector<std::string> pieces = SplitAt(line, ' ');
        const std::string key = core::TrimBlanks(pieces[0]);
        const std::string value = core::TrimBlanks(pieces[1]);
        if (key == "ListFile:") {
            if (IsSafeCustomRadarName(value))
                dirList = value;
        } else if (key == "Site:") {
            TCustomRadarIndex index;
            index.site = core::UpperCaseAscii(value);
            // An empty ID (a doubled blank) is kept: it never matches a selected site, so nothing is
            // ever requested for it. Any other ID must be a plain name, as it becomes part of
            // addresses and cache file names.
            if (!index.site.empty() && !IsSafeCustomRadarName(index.site))
                continue;
            index.basepath = folderURL + index.site + "/";
            index.path = index.basepath + dirList;
            sites.push_back(std::move(index));
        }
    }
    return sites;
}

std::vector<TCustomRadarIndexItem> ParseCustomRadarListing(const std::string &text) {
    std::vector<TCustomRadarIndexItem> items;
    for (const std::string &line : SplitAt(text, '\n')) {
        if (core::TrimBlanks(line).find(' ') == std::string::npos || line.find('_') == std::string::npos)
            continue;
        const std::vector<std::string> pieces = SplitAt(line, ' ');
        int64_t size = 0;
        if (pieces.size() < 2 || !ParseInt(core::TrimBlanks(pieces[0]), size) || size <= 0 || size > INT32_MAX)
            continue;
        std::string name = pieces[1];
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        if (name.find('_') == std::string::npos || !IsSafeCustomRadarName(name))
            continue;
        TCustomRadarIndexItem item;
        if (!TimeOfName(name, item.timestamp))
            continue;
        item.size = static_cast<int32_t>(size);
        item.text = std::move(name);
        items.push_back(std::move(item));
    }
    return items;
}

TCustomRadarSiteArray ParseCustomRadarSites(const std::string &text) {
    TCustomRadarSiteArray sites;
    for (std::string line : SplitAt(text, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find(',') == std::string::npos)
            continue;
        std::vector<std::string> f = SplitAt(line, ',');
        if (f.size() < 8)
            continue;
        for (std::string &field : f)
            field = core::TrimBlanks(field);
        TCustomRadarSite site;
        if (f[0].empty() || !ParseNumber(f[2], site.y) || !ParseNumber(f[3], site.x) || !ParseNumber(f[4], site.elev))
            continue;
        site.name = core::UpperCaseAscii(f[0]);
        site.state = core::UpperCaseAscii(f[6]);
        site.place = f[7];
        sites.push_back(std::move(site));
    }
    return sites;
}

// ---------------------------------------------------------------------------------------------
// Server list and site table

void LoadCustomRadarServerList() {
    std::lock_guard guard(ListsLock);
    if (ServerURLs)
        return;
    std::vector<std::string> urls;
    const std::string file = DataFolder + "CustomRadarServers.dat";
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        try {
            for (std::string line : SplitAt(ReadAllTextAnsi(file), '\n')) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    urls.push_back(std::move(line));
            }
        } catch (const std::exception &) {
            // an unreadable file leaves the list empty
        }
    }
    ServerURLs = std::make_shared<const std::vector<std::string>>(std::move(urls));
}

std::vector<std::string> CustomRadarServerURLSnapshot() {
    std::lock_guard guard(ListsLock);
    return ServerURLs ? *ServerURLs : std::vector<std::string>{};
}

void SaveCustomRadarServerList(const std::vector<std::string> &urls) {
    std::string text;
    for (const std::string &u : urls)
        text += u + "\r\n";
    {
        std::lock_guard guard(ListsLock);
        ServerURLs = std::make_shared<const std::vector<std::string>>(urls);
    }
    try {
        core::WriteFileAtomically(DataFolder + "CustomRadarServers.dat", text);
    } catch (const std::exception &) {
    }
}

void LoadCustomRadarSites() {
    {
        std::lock_guard guard(ListsLock);
        if (!Sites->empty())
            return;
    }
    const std::string file = DataFolder + "customradars.gis";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return;
    TCustomRadarSiteArray parsed;
    try {
        parsed = ParseCustomRadarSites(ReadAllTextAnsi(file));
    } catch (const std::exception &) {
        return; // an unreadable table stays as it was
    }
    {
        std::lock_guard guard(ListsLock);
        if (!Sites->empty())
            return;
        Sites = std::make_shared<const TCustomRadarSiteArray>(std::move(parsed));
    }
    CustomRadarStatusMessage("\"customradars.gis\" loaded.");
}

std::shared_ptr<const TCustomRadarSiteArray> CustomRadarSiteSnapshot() {
    std::lock_guard guard(ListsLock);
    return Sites;
}

void ClearCustomRadarSites() {
    std::lock_guard guard(ListsLock);
    Sites = std::make_shared<const TCustomRadarSiteArray>();
}

void ResetCustomRadarServerList() {
    std::lock_guard guard(ListsLock);
    ServerURLs.reset();
}

void CustomRadarStatusMessage(const std::string &text) {
    nexrad_engine::RunOnUIThread(
        [text] {
            std::string line = TimeOfDay() + " UTC: " + text;
            std::lock_guard guard(StatusLock);
            CustomRadarStatusQueue.push_back(std::move(line));
        },
        false);
}

bool PopCustomRadarStatusLine(std::string &line) {
    std::lock_guard guard(StatusLock);
    if (CustomRadarStatusQueue.empty())
        return false;
    line = std::move(CustomRadarStatusQueue.front());
    CustomRadarStatusQueue.pop_front();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Servers and listings

TCustomRadarDataServer::TCustomRadarDataServer(uint32_t oPriority, const std::string &dPath)
    : priority(oPriority), path(dPath) {}

bool TCustomRadarDataServer::IsActiveSite() {
    if (!sites.empty() && activeSite >= 0 && activeSite < static_cast<int>(sites.size()) &&
        !sites[size_t(activeSite)].items.empty())
        return true;
    activeSite = -1;
    return false;
}

int TCustomRadarDataServer::SetActiveSite(const std::string &siteName) {
    activeSite = -1;
    for (size_t i = 0; i < sites.size(); ++i)
        if (sites[i].site == siteName) {
            activeSite = static_cast<int>(i);
            break;
        }
    return activeSite;
}

void TCustomRadarDataServer::Update() {
    if (lastRefreshed != 0 && SecondsSince(lastRefreshed) <= 600)
        return;
    lastRefreshed = nexrad_engine::NowUTCTime();
    sites.clear();
    activeSite = -1;
    dirList = "dir.list";
    std::string folder;
    const std::string url = CustomRadarConfigurationURL(path, folder);
    const std::string body = DownloadToString(url, "CR_CFG_" + folder);
    if (body.find('\n') != std::string::npos)
        sites = ParseCustomRadarConfiguration(body, folder);
    CustomRadarStatusMessage(std::to_string(sites.size()) + " site(s) found. (Scanned server " + path + ")");
}

void TCustomRadarIndex::Update() {
    if (lastRefreshed != 0 && SecondsSince(lastRefreshed) < std::max<int>(Settings.customRadarPollingInterval, 10))
        return;
    lastRefreshed = nexrad_engine::NowUTCTime();
    const std::string body = DownloadToString(path, "CR_" + path.substr(path.find_last_of('/') + 1));
    if (body.find('\n') == std::string::npos) {
        CustomRadarStatusMessage("Server returned empty file index for active site. No action taken.");
    } else {
        items = ParseCustomRadarListing(body);
        if (!std::is_sorted(items.begin(), items.end(),
                            [](const auto &a, const auto &b) { return a.timestamp < b.timestamp; })) {
            CustomRadarStatusMessage("Sorting out-of-order radar index file " + path);
            std::stable_sort(items.begin(), items.end(),
                             [](const auto &a, const auto &b) { return a.timestamp < b.timestamp; });
        }
    }
    CustomRadarStatusMessage(std::to_string(items.size()) + " item(s) found. (Refreshed index " + path + ")");
}

int TCustomRadarIndex::SearchByName(const std::string &name) const {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].text == name)
            return static_cast<int>(i);
    return -1;
}
