#include "nexrad_level3_load.h"

#include "nexrad_engine.h"
#include "nexrad_level2_load.h"
#include "nexrad_level3_overlays.h"
#include "nexrad_level3_radial.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

const std::array<const char *, 8> NEXRADLevel3ProductGroups = {"Reflectivity",
                                                               "Velocity",
                                                               "Spectrum Width",
                                                               "Precipitation",
                                                               "Hydrometeor Classification",
                                                               "Differential Reflectivity",
                                                               "Correlation Coefficient",
                                                               "Specific Differential Phase"};

const std::array<TNEXRADLevel3ProductInfo, NEXRADLevel3ProductCount> NEXRADLevel3Products = {{
    {0, "p94r0", "0.5° Base Reflectivity, 248nmi"},
    {0, "32dhr", "Digital Hybrid-Scan Reflectivity"},
    {0, "135et", "Echo Tops (High-resolution)"},
    {0, "p94ra", "0.9° Base Reflectivity, 248nmi"},
    {0, "p94r1", "~1.4° Base Reflectivity, 248nmi"},
    {0, "p94rb", "1.8° Base Reflectivity, 248nmi"},
    {0, "p94r2", "~2.5° Base Reflectivity, 248nmi"},
    {0, "p94r3", "~3.4° Base Reflectivity, 248nmi"},
    {0, "p37cr", "Composite Reflectivity, 124nmi"},
    {0, "p38cr", "Composite Reflectivity, 248nmi"},
    {0, "p41et", "Echo Tops (Legacy)"},
    {1, "p99v0", "0.5° Base Velocity, 162nmi"},
    {1, "p99va", "0.9° Base Velocity, 162nmi"},
    {1, "p99v1", "~1.4° Base Velocity, 162nmi"},
    {1, "p99vb", "1.8° Base Velocity, 162nmi"},
    {1, "p99v2", "~2.5° Base Velocity, 162nmi"},
    {1, "p99v3", "~3.4° Base Velocity, 162nmi"},
    {1, "56rm0", "0.5° Storm Relative Velocity"},
    {1, "56rm1", "~1.4° Storm Relative Velocity"},
    {1, "56rm2", "~2.5° Storm Relative Velocity"},
    {1, "56rm3", "~3.4° Storm Relative Velocity"},
    {2, "p30sw", "0.5° Base Spectrum Width, 124nmi"},
    {3, "138dp", "Storm Total Precip (Digital)"},
    {3, "172dt", "Storm Total Precip (Dual-Pol)"},
    {3, "80stp", "Storm Total Rainfall (Legacy)"},
    {3, "134il", "VIL (High-resolution)"},
    {3, "57vil", "VIL (Legacy)"},
    {3, "170aa", "One-Hour Precip (Digital)"},
    {3, "169oh", "One-Hour Precip (Dual-Pol)"},
    {3, "78ohp", "One-Hour Rainfall (Legacy)"},
    {3, "79thp", "Three-Hour Rainfall (Legacy)"},
    {3, "174od", "DOD"},
    {3, "175sd", "DSD"},
    {4, "165h0", "0.5° Digital HCA"},
    {4, "177hh", "Hybrid Scan HCA"},
    {4, "165ha", "0.9° Digital HCA"},
    {4, "165h1", "~1.4° Digital HCA"},
    {4, "165hb", "1.8° Digital HCA"},
    {4, "165h2", "~2.5° Digital HCA"},
    {4, "165h3", "~3.4° Digital HCA"},
    {5, "159x0", "0.5° Digital Differential Refl."},
    {5, "159xa", "0.9° Digital Differential Refl."},
    {5, "159x1", "~1.4° Digital Differential Refl."},
    {5, "159xb", "1.8° Digital Differential Refl."},
    {5, "159x2", "~2.5° Digital Differential Refl."},
    {5, "159x3", "~3.4° Digital Differential Refl."},
    {6, "161c0", "0.5° Digital Correlation Coeff."},
    {6, "161ca", "0.9° Digital Correlation Coeff."},
    {6, "161c1", "~1.4° Digital Correlation Coeff."},
    {6, "161cb", "1.8° Digital Correlation Coeff."},
    {6, "161c2", "~2.5° Digital Correlation Coeff."},
    {6, "161c3", "~3.4° Digital Correlation Coeff."},
    {7, "163k0", "0.5° Digital KDP"},
    {7, "163ka", "0.9° Digital KDP"},
    {7, "163k1", "~1.4° Digital KDP"},
    {7, "163kb", "1.8° Digital KDP"},
    {7, "163k2", "~2.5° Digital KDP"},
    {7, "163k3", "~3.4° Digital KDP"},
}};

TNEXRADLevel3IndexEntries NEXRADLevel3Index{};
std::mutex NEXRADLevel3IndexLock;
std::atomic<bool> NEXRADLevel3IndexValid{false};
std::atomic<TDateTime> NEXRADLevel3NextUpdate{0};
net::TRetryGates NEXRADLevel3ListingRetries;
std::string NEXRADLevel3IndexFolder;

std::vector<TNEXRADLevel3DownloadQueueItem> NEXRADLevel3DownloadQueue;
std::shared_mutex NEXRADLevel3QueueLock;
std::atomic<uint8_t> NEXRADLevel3DownloadStatus{0};

TNEXRADLevel3DownloadFacilitateThread *NEXRADLevel3DownloadFacilitateThread = nullptr;
std::recursive_mutex NEXRADLevel3ThreadsLock;

namespace {

using nexrad_engine::NowLocalTime;
using nexrad_engine::NowUTCTime;

constexpr TDateTime Seconds(double s) {
    return s / core::SecondsPerDay;
}

// The facilitate thread running on this thread: one that was given up publishes nothing more.
thread_local TNEXRADLevel3DownloadFacilitateThread *CurrentFacilitate = nullptr;

std::mutex BeingWrittenLock;
std::string BeingWritten;

bool Exists(const std::string &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

int64_t SizeOf(const std::string &path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

void Remove(const std::string &path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Last-write time of a file as UTC, 0 when missing.
TDateTime FileTimeUTC(const std::string &path) {
    try {
        return Exists(path) ? net::FileLastWriteTimeUTC(path) : 0;
    } catch (...) {
        return 0;
    }
}

// Writes bytes under a temporary name and renames them into place.
bool WriteWhole(const std::string &path, const void *data, size_t size) {
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        if (!out)
            return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec)
        Remove(temp);
    return !ec;
}

std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- Workers ----

std::mutex WorkersLock;
std::array<std::unique_ptr<TNEXRADLevel3DownloadThread>, 5> Workers;
std::atomic<bool> StartingWorkers{false};

// A request for work that a running worker has still to see (set by every start, taken by a
// worker that reached the end of the queue), and the lock under which a worker decides to end,
// so that no start finds a worker about to end without it walking the queue once more.
bool WorkRequested = false; // guarded by HandoffLock
std::mutex HandoffLock;
// Counts the emptyings of the queue: positions a worker remembers belong to the queue they were
// taken from.
uint64_t QueueGeneration = 0; // guarded by NEXRADLevel3QueueLock

// The radial products are fetched while a radar product is shown.
bool RadialWanted() {
    return nexrad_engine::Level3State() != 0 || nexrad_engine::Level2Running();
}

// The overlays are fetched whenever one is switched on, with or without radar data drawn.
bool KeepWalking() {
    return RadialWanted() || NEXRADLevel3NonRadialOverlaysOn();
}

// Previous number of a sequence number (250 before 0).
std::string PreviousNumber(const std::string &number) {
    const int n = std::atoi(number.c_str());
    return FormatNEXRADLevel3SequenceNumber(n == 0 ? 250 : n - 1);
}

// Appends the frame before a newest item when the cache lacks it (under the write lock).
void QueueNEXRADLevel3PreviousSequence(const TNEXRADLevel3DownloadQueueItem &item, const std::string &folder) {
    const std::string number = PreviousNumber(item.number);
    if (Exists(folder + number))
        return;
    for (const TNEXRADLevel3DownloadQueueItem &q : NEXRADLevel3DownloadQueue)
        if (q.site == item.site && q.number == number && (q.active || !q.finished))
            return;
    TNEXRADLevel3DownloadQueueItem previous = item;
    previous.number = number;
    previous.active = previous.finished = previous.newest = false;
    previous.nonRadialIdx = 0;
    NEXRADLevel3DownloadQueue.push_back(previous);
}

// Brings "sn.last" up to date beside the newest numbered file P.
void RefreshLastFile(const TNEXRADLevel3DownloadQueueItem &item, const std::string &folder, const std::string &path) {
    const std::string last = folder + "sn.last";
    const TDateTime pTime = FileTimeUTC(path);
    if (Exists(last) && pTime + Seconds(10) < FileTimeUTC(last))
        return;
    try {
        static thread_local std::mt19937 random{std::random_device{}()};
        const std::string url = nexrad_level3::RemoteFolder(item.l3ProdId, item.site) +
                                "sn.last?blah=" + std::to_string(std::uniform_int_distribution<int>(0, 9999)(random));
        std::ostringstream body;
        std::optional<net::THTTPResponse> response;
        const THTTPHeaderList headers = {{"Cache-Control", "no-cache"},
                                         {"If-Modified-Since", FormatHTTPDate(pTime + Seconds(10))}};
        const bool ok =
            HTTPGetToStream(url, body, headers, response, "L3_" + item.l3ProdId + "\\" + item.site + "\\_last");
        // "Not modified" is an answer too: the copy here is current.
        if (response && response->StatusCode == 304) {
            NEXRADLevel3DownloadStatus = 0;
            return;
        }
        if (!ok || !response) {
            NEXRADLevel3DownloadStatus = 2;
            return;
        }
        const std::string data = body.str();
        if (data.empty())
            return;
        nexrad_level3::SetFileBeingWritten(last);
        const std::string temp = last + ".new";
        bool written = false;
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
            written = static_cast<bool>(out);
        }
        if (written) {
            if (const auto stamp = net::ParseHTTPDate(response->HeaderValue("Last-Modified")))
                net::SetFileLastWriteTimeUTC(temp, *stamp);
            std::error_code ec;
            fs::rename(temp, last, ec);
            written = !ec;
        }
        if (!written)
            Remove(temp);
        nexrad_level3::SetFileBeingWritten("");
        NEXRADLevel3DownloadStatus = written ? 0 : 2;
    } catch (...) {
        nexrad_level3::SetFileBeingWritten("");
        NEXRADLevel3DownloadStatus = 2;
    }
}

// Fetches one numbered file unless the cache holds a fresh copy; False when the download failed.
bool FetchNumberedFile(const TNEXRADLevel3DownloadQueueItem &item, const std::string &path) {
    if (Exists(path) && FileTimeUTC(path) >= NowUTCTime() - 1.0 / 24)
        return true;
    Remove(path);
    const std::string temp = path + "temp";
    Remove(temp);
    bool ok = false;
    try {
        ok = DownloadFileIfModified(nexrad_level3::RemoteFolder(item.l3ProdId, item.site) + "sn." + item.number, temp,
                                    "L3_" + item.l3ProdId + "\\" + item.site + "\\" + item.number);
    } catch (...) {
        ok = false;
    }
    if (SizeOf(temp) > 0) {
        std::error_code ec;
        fs::rename(temp, path, ec);
    } else {
        Remove(temp);
    }
    return ok;
}

} // namespace

std::string FormatNEXRADLevel3SequenceNumber(int number) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", std::clamp(number, 0, 9999));
    return text;
}

void SortNEXRADLevel3IndexFile(TNEXRADLevel3IndexEntries &entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const TNEXRADLevel3IndexEntry &a, const TNEXRADLevel3IndexEntry &b) { return b.time < a.time; });
}

bool ParseNEXRADLevel3HTMLIndex(const std::string &text, TNEXRADLevel3IndexEntries &entries) {
    entries = {};
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    size_t first = 0;
    while (first < lines.size() && lines[first].compare(0, 15, "<table><tr><th>") != 0)
        ++first;
    if (first == lines.size())
        return false;
    int row = 0;
    for (size_t i = first + 1; i < lines.size() && row < NEXRADLevel3IndexCount; ++i, ++row) {
        const std::string &line = lines[i];
        if (line.compare(0, 7, "<tr><th") == 0)
            break;
        TNEXRADLevel3IndexEntry &e = entries[size_t(row)];
        if (line.size() >= 24)
            e.number = static_cast<uint8_t>(std::atoi(line.substr(20, 4).c_str()));
        if (line.size() < 79 || !std::isdigit(static_cast<unsigned char>(line[20])))
            continue;
        const auto number = [&](size_t pos, size_t len, int &out) {
            const std::string part = line.substr(pos, len);
            if (part.empty() || !std::all_of(part.begin(), part.end(),
                                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                return false;
            out = std::atoi(part.c_str());
            return true;
        };
        int year = 0, day = 0, hour = 0, minute = 0;
        const int month = MonthFromShortName(line.substr(63, 3));
        if (!number(67, 4, year) || !number(60, 2, day) || !number(72, 2, hour) || !number(75, 2, minute) ||
            month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
            continue;
        try {
            e.time = core::EncodeDateTime(year, month, day, hour, minute, 0);
        } catch (...) {
            e.time = 0;
        }
    }
    SortNEXRADLevel3IndexFile(entries);
    return true;
}

bool ReadNEXRADLevel3HTMLIndex(const std::string &url, const std::string &idxPath, TNEXRADLevel3IndexEntries &entries) {
    const std::string marker = idxPath + ".temp";
    if (Exists(marker)) {
        if (NowLocalTime() - nexrad_level3::FileTimeLocal(marker) < Seconds(180))
            return false;
        Remove(marker);
    }
    std::error_code ec;
    fs::create_directories(fs::path(idxPath).parent_path(), ec);
    { std::ofstream(marker, std::ios::binary) << ' '; }
    bool replaced = false;
    try {
        const std::string text = DownloadToString(url, "L3_IDX_" + url.substr(url.rfind('/') + 1));
        TNEXRADLevel3IndexEntries parsed;
        // The old index stays until a listing with at least one dated entry replaces it.
        if (!text.empty() && ParseNEXRADLevel3HTMLIndex(text, parsed) && parsed[0].time > 0) {
            entries = parsed;
            replaced = WriteWhole(idxPath, entries.data(), NEXRADLevel3IndexFileSize);
        }
    } catch (...) {
        replaced = false;
    }
    Remove(marker);
    // A request given up by the program (its thread replaced, its transfer aborted) says nothing of the
    // host: only the thread still in charge notes the answer.
    if (CurrentFacilitate && CurrentFacilitate->abandoned)
        return replaced;
    // No listing with a dated entry (no answer, an error, a listing without one) waits to be asked again.
    NEXRADLevel3ListingRetries.Note(url, replaced, NowUTCTime());
    return replaced;
}

bool ReadNEXRADLevel3IndexFile(const std::string &idxPath, TNEXRADLevel3IndexEntries &entries) {
    if (SizeOf(idxPath) != static_cast<int64_t>(NEXRADLevel3IndexFileSize))
        return false;
    std::ifstream in(idxPath, std::ios::binary);
    TNEXRADLevel3IndexEntries read{};
    if (!in.read(reinterpret_cast<char *>(read.data()), NEXRADLevel3IndexFileSize))
        return false;
    SortNEXRADLevel3IndexFile(read);
    entries = read;
    return true;
}

TDateTime GetNEXRADLevel3NextUpdateTime(const std::string &idxPath) {
    const bool exists = Exists(idxPath);
    const TDateTime fallback =
        exists ? nexrad_level3::FileTimeLocal(idxPath) + Seconds(300) : NowLocalTime() + Seconds(60);
    TNEXRADLevel3IndexEntries entries;
    if (!exists || !ReadNEXRADLevel3IndexFile(idxPath, entries))
        return fallback;
    const std::string folder = fs::path(idxPath).parent_path().string() + "/";
    TDateTime t[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = folder + FormatNEXRADLevel3SequenceNumber(entries[size_t(i)].number);
        t[i] = FileTimeUTC(path);
        if (t[i] == 0 || std::abs(t[i] - entries[size_t(i)].time) > Seconds(300))
            t[i] = entries[size_t(i)].time;
    }
    const TDateTime last = FileTimeUTC(folder + "sn.last");
    if (last > t[0]) {
        t[1] = t[0];
        t[0] = last;
    }
    TDateTime d = t[0] - t[1];
    if (d <= 0 || t[1] == 0)
        return fallback;
    d = std::min(d, Seconds(600));
    return t[0] + d + (NowLocalTime() - NowUTCTime());
}

void UpdateNEXRADLevel3Index(const std::string &folder, const std::string &code, const std::string &site,
                             TNEXRADLevel3Index *target) {
    TNEXRADLevel3IndexEntries working{};
    const std::string idx = folder + "idx";
    TDateTime next = GetNEXRADLevel3NextUpdateTime(idx);
    const TDateTime now = NowLocalTime();
    const bool due = !Exists(idx) || (now - nexrad_level3::FileTimeLocal(idx) > Seconds(10) && now >= next);
    const std::string url = nexrad_level3::RemoteFolder(code, site);
    // A listing that failed waits out its growing wait; meanwhile there is none, as after the failure.
    const bool waiting = !NEXRADLevel3ListingRetries.Due(url, NowUTCTime());
    try {
        if (due && !waiting) {
            ReadNEXRADLevel3HTMLIndex(url, idx, working);
            next = GetNEXRADLevel3NextUpdateTime(idx);
        } else if (!waiting) {
            ReadNEXRADLevel3IndexFile(idx, working);
        }
    } catch (...) {
        working[0].time = 0;
    }
    if (const TDateTime retry = NEXRADLevel3ListingRetries.RetryAt(url); retry > 0)
        next = std::max(next, retry + (NowLocalTime() - NowUTCTime()));
    if (target) {
        target->NextUpdate = next;
        if (working[0].time > 0) {
            target->Entries = working;
            target->Site = site;
            target->Valid = true;
        } else {
            target->Valid = false;
        }
        return;
    }
    if (CurrentFacilitate && CurrentFacilitate->abandoned)
        return;
    NEXRADLevel3NextUpdate = next;
    // The radial globals are not replaced under a running load pass.
    while (NEXRADLevel3LoadInProgress && nexrad_engine::Level3State() != 3) {
        TNEXRADLevel3DownloadFacilitateThread *f = NEXRADLevel3DownloadFacilitateThread;
        if (f && f->dataFree)
            break;
        nexrad_engine::Sleep(30);
    }
    std::lock_guard guard(NEXRADLevel3IndexLock);
    NEXRADLevel3IndexFolder = folder;
    if (working[0].time > 0) {
        NEXRADLevel3Index = working;
        NEXRADLevel3IndexValid = true;
    } else {
        NEXRADLevel3IndexValid = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Queue and workers

bool IsNEXRADLevel3DownloadQueued(const std::string &code, const std::string &site, const std::string &number) {
    std::shared_lock lock(NEXRADLevel3QueueLock);
    for (const TNEXRADLevel3DownloadQueueItem &q : NEXRADLevel3DownloadQueue)
        if (q.number == number && q.l3ProdId == code && q.site == site && (q.active || !q.finished))
            return true;
    return false;
}

bool NEXRADLevel3DownloadsPending() {
    std::shared_lock lock(NEXRADLevel3QueueLock);
    return std::any_of(NEXRADLevel3DownloadQueue.begin(), NEXRADLevel3DownloadQueue.end(),
                       [](const TNEXRADLevel3DownloadQueueItem &q) { return q.active || !q.finished; });
}

void StartNEXRADLevel3DownloadThreads() {
    // Every call counts, also one made while another starts the workers: a worker still running
    // walks the queue once more before it ends.
    {
        std::lock_guard handoff(HandoffLock);
        WorkRequested = true;
    }
    bool idle = false;
    if (!StartingWorkers.compare_exchange_strong(idle, true))
        return;
    const bool live = nexrad_engine::TimelineLive();
    const size_t n = live ? 1 : Workers.size();
    nexrad_engine::SetLevel3StatusText(live ? "Downloading frame..." : "Downloading frames...");
    {
        std::lock_guard guard(WorkersLock);
        for (size_t i = 0; i < n; ++i) {
            {
                std::lock_guard handoff(HandoffLock);
                if (Workers[i] && !Workers[i]->executionFinished)
                    continue; // running: it sees the request before it ends
            }
            Workers[i].reset(); // joins the ended worker
            Workers[i] = std::make_unique<TNEXRADLevel3DownloadThread>();
        }
    }
    nexrad_engine::Sleep(200);
    StartingWorkers = false;
}

TNEXRADLevel3DownloadThread::TNEXRADLevel3DownloadThread() : thread_([this] { Execute(); }) {}

TNEXRADLevel3DownloadThread::~TNEXRADLevel3DownloadThread() {
    if (thread_.joinable())
        thread_.join();
}

namespace {

// The next item a worker takes: the first unclaimed one it has not tried in this walk, the
// overlays and newest frames before the older frames of a loop (so that a site change's overlays
// and newest frames do not wait behind a whole loop). Radial items that nobody shows any more are
// dropped. -1 when none is left. Called under the queue's write lock.
int NextQueueItem(std::vector<bool> &tried) {
    auto &queue = NEXRADLevel3DownloadQueue;
    tried.resize(queue.size(), false);
    const bool radial = RadialWanted();
    int first = -1;
    for (size_t i = 0; i < queue.size(); ++i) {
        TNEXRADLevel3DownloadQueueItem &q = queue[i];
        if (tried[i] || q.active || q.finished)
            continue;
        if (q.nonRadialIdx == 0 && !radial) {
            q.finished = true;
            continue;
        }
        if (q.nonRadialIdx > 0 || q.newest)
            return static_cast<int>(i);
        if (first < 0)
            first = static_cast<int>(i);
    }
    return first;
}

} // namespace

void TNEXRADLevel3DownloadThread::Execute() {
    try {
        std::vector<bool> tried; // positions taken in this walk
        uint64_t generation = 0;
        {
            std::shared_lock lock(NEXRADLevel3QueueLock);
            generation = QueueGeneration;
        }
        {
            std::lock_guard handoff(HandoffLock);
            WorkRequested = false; // a new worker walks the whole queue
        }
        while (KeepWalking()) {
            TNEXRADLevel3DownloadQueueItem item;
            int i = -1;
            {
                std::unique_lock lock(NEXRADLevel3QueueLock);
                if (generation != QueueGeneration) {
                    generation = QueueGeneration;
                    tried.clear();
                }
                i = NextQueueItem(tried);
                if (i >= 0) {
                    // Claimed under the write lock, so two workers never take one item.
                    TNEXRADLevel3DownloadQueueItem &q = NEXRADLevel3DownloadQueue[size_t(i)];
                    q.active = true;
                    tried[size_t(i)] = true;
                    item = q;
                }
            }
            if (i < 0) {
                // The end of the queue: another walk when work was asked for since this one began.
                std::lock_guard handoff(HandoffLock);
                if (!WorkRequested)
                    break;
                WorkRequested = false;
                tried.clear();
                continue;
            }
            const std::string folder = nexrad_level3::Folder(item.l3ProdId, item.site);
            bool ok = false;
            // Whatever goes wrong with this item, it is handed back below: a claimed item left
            // active would never be fetched again and keep the queue from ever being finished.
            try {
                std::error_code ec;
                fs::create_directories(folder, ec);
                const std::string path = folder + item.number;
                ok = FetchNumberedFile(item, path);
                if (item.newest && Exists(path))
                    RefreshLastFile(item, folder, path);
                if (item.nonRadialIdx > 0) {
                    if (nexrad_level3::LoadNonRadialFrames)
                        nexrad_level3::LoadNonRadialFrames(item.nonRadialIdx - 1);
                } else {
                    RequestNEXRADLevel3ProductLoad();
                }
            } catch (...) {
            }
            std::unique_lock lock(NEXRADLevel3QueueLock);
            if (item.newest)
                QueueNEXRADLevel3PreviousSequence(item, folder);
            if (generation == QueueGeneration && size_t(i) < NEXRADLevel3DownloadQueue.size()) {
                NEXRADLevel3DownloadQueue[size_t(i)].active = false;
                NEXRADLevel3DownloadQueue[size_t(i)].finished = ok;
            }
        }
        std::unique_lock lock(NEXRADLevel3QueueLock);
        if (std::all_of(NEXRADLevel3DownloadQueue.begin(), NEXRADLevel3DownloadQueue.end(),
                        [](const TNEXRADLevel3DownloadQueueItem &q) { return q.finished; })) {
            NEXRADLevel3DownloadQueue.clear();
            ++QueueGeneration;
            nexrad_engine::SetLevel3StatusText("Awaiting next update...");
        }
    } catch (...) {
        // A worker never lets an error out; unfinished items are tried again by the next workers.
    }
    std::lock_guard handoff(HandoffLock);
    executionFinished = true;
}

// ---------------------------------------------------------------------------------------------
// Facilitate thread

TNEXRADLevel3DownloadFacilitateThread::~TNEXRADLevel3DownloadFacilitateThread() {
    abandoned = true;
    WaitFor();
}

std::string TNEXRADLevel3DownloadFacilitateThread::CurrentSite() const {
    std::lock_guard guard(siteLock_);
    return currentSite_;
}

void TNEXRADLevel3DownloadFacilitateThread::SetCurrentSite(const std::string &site) {
    std::lock_guard guard(siteLock_);
    currentSite_ = site;
}

void TNEXRADLevel3DownloadFacilitateThread::Progress(uint8_t index) {
    progressIndex = index;
    progressCount = nexrad_engine::FrameClock();
}

bool TNEXRADLevel3DownloadFacilitateThread::Running() const {
    const uint8_t s = nexrad_engine::Level3State();
    return !abandoned && !ApplicationClosing && (s == 1 || s == 2 || nexrad_engine::Level2Running());
}

void TNEXRADLevel3DownloadFacilitateThread::Execute() {
    CurrentFacilitate = this;
    while (Running()) {
        Pass();
        Progress(7);
        dataFree = false;
        latestUpdate = false;
        workingFlag = false;
        while (!repeatFlag && Running())
            nexrad_engine::Sleep(100);
    }
    Progress(8);
}

namespace {

// The product shown is from its folder of the Level III host (code: the product's code there): while
// that folder fails, the map names it with its error and the time of the newest frame still shown
// (its message time). Nothing of it is said once the product is off. False when no frame of the
// product is shown.
const char *const Level3ShownID = "Level3";
const char *const Level3WaitID = "Level3Wait";

bool NoteLevel3Shown(const std::string &site, uint8_t product, const std::string &code) {
    const uint8_t state = nexrad_engine::Level3State();
    const TNEXRADLevel3RadialArray *current = NEXRADLevel3CurrentRadials;
    const TNEXRADLevel3Radial *newest = current ? &(*current)[NEXRADLevel3FrameCount - 1] : nullptr;
    // A frame the renderer took up is shown as much as one still to go up.
    if ((state != 1 && state != 2) || !newest || !newest->Loaded || newest->ProductIdx != product) {
        net::SetLoaderShown(Level3ShownID, std::nullopt);
        return false;
    }
    net::SetLoaderShown(Level3ShownID,
                        net::TLoaderShown{"Level 3 radar " + site, "NWSGateway",
                                          nexrad_level3::RemoteFolder(code, site), newest->Sweep.startTime});
    return true;
}

// With the product on, nothing of it shown and no listing of it from the host, the map says what is
// waited for, from where, and when the listing is asked again.
void NoteLevel3Wait(const std::string &site, bool waiting, TDateTime retryAt) {
    const uint8_t state = nexrad_engine::Level3State();
    net::SetLoaderWait(Level3WaitID,
                       waiting && (state == 1 || state == 2)
                           ? std::optional(net::TLoaderWait{.What = "Level 3 radar " + site,
                                                            .HostKey = "NWSGateway",
                                                            .Address = net::URLOrigin(nexrad_level3::BaseURL()),
                                                            .RetryAt = retryAt})
                           : std::nullopt);
}

} // namespace

void TNEXRADLevel3DownloadFacilitateThread::Pass() {
    Progress(1);
    repeatFlag = false;
    workingFlag = true;
    uint8_t starting = 1;
    if (std::atomic_ref<uint8_t>(NEXRADLevel3State).compare_exchange_strong(starting, 2))
        nexrad_engine::SetLevel3StatusText("Awaiting next update...");
    const auto stopWaiting = [this] { return abandoned || dataFree || nexrad_engine::Level3State() == 3; };
    while (NEXRADLevel3LoadInterrupted && !stopWaiting())
        nexrad_engine::Sleep(30);
    if (latestUpdate) {
        NEXRADLevel3SwapMode = true;
    } else {
        NEXRADLevel3SwapRequest = true;
        while (NEXRADLevel3SwapRequest && !stopWaiting())
            nexrad_engine::Sleep(40);
    }
    Progress(2);
    const std::string site = CurrentSite();
    if (site.empty())
        return;
    if (dataFree || nexrad_engine::Level3State() == 3) {
        {
            std::unique_lock lock(NEXRADLevel3QueueLock);
            for (TNEXRADLevel3DownloadQueueItem &q : NEXRADLevel3DownloadQueue)
                if (!q.active)
                    q.finished = true;
        }
        if (nexrad_engine::Level3State() == 3)
            RequestNEXRADLevel3ProductLoad();
    }
    Progress(3);
    const uint8_t state = nexrad_engine::Level3State();
    if (abandoned || !(state == 1 || state == 2 || nexrad_engine::Level2Running()))
        return;
    const uint8_t product = std::min<uint8_t>(currentL3ProdIdx, NEXRADLevel3ProductCount - 1);
    const std::string code = NEXRADLevel3Products[product].code;
    const std::string folder = nexrad_level3::Folder(code, site);
    const bool shown = NoteLevel3Shown(site, product, code);
    bool refreshed = false;
    // A product picked (or picked again) is listed at once: from its cached listing while that is
    // current, else from the host; the index of the product shown before names none of its files.
    bool otherFolder;
    {
        std::lock_guard guard(NEXRADLevel3IndexLock);
        otherFolder = NEXRADLevel3IndexFolder != folder;
    }
    if (latestUpdate || !NEXRADLevel3IndexValid || otherFolder) {
        UpdateNEXRADLevel3Index(folder, code, site, nullptr);
        refreshed = true;
        // No listing with a dated entry, fetched or kept: the status line says there is nothing to
        // show rather than waiting on the selection.
        // A listing the host failed to give is asked again after a wait the line names.
        if (!NEXRADLevel3IndexValid && !abandoned) {
            const TDateTime retry = NEXRADLevel3ListingRetries.RetryAt(nexrad_level3::RemoteFolder(code, site));
            std::string again;
            if (retry > 0) {
                const TDateTime at = std::max(retry, NEXRADLevel3NextUpdate.load() - (NowLocalTime() - NowUTCTime()));
                const core::TDateTimeParts p = core::DecodeDateTime(at);
                char text[48];
                std::snprintf(text, sizeof text, "; asking again at %02d:%02d:%02d UTC", p.Hour, p.Minute, p.Second);
                again = text;
            }
            nexrad_engine::SetLevel3StatusText("No Level 3 data for " + site + " (no listing of " +
                                               NEXRADLevel3Products[product].name + ")" + again + ".");
        }
        if (!abandoned)
            NoteLevel3Wait(site, !shown && !NEXRADLevel3IndexValid,
                           NEXRADLevel3ListingRetries.RetryAt(nexrad_level3::RemoteFolder(code, site)));
    }
    Progress(4);
    TNEXRADLevel3RadialArray *current = NEXRADLevel3CurrentRadials;
    if (current && NEXRADLevel3IndexValid && !abandoned) {
        TNEXRADLevel3IndexEntries entries;
        {
            std::lock_guard guard(NEXRADLevel3IndexLock);
            entries = NEXRADLevel3Index;
        }
        if (Settings.nexradLevel3MaxFrameCount > NEXRADLevel3FrameCount)
            Settings.nexradLevel3MaxFrameCount = static_cast<uint8_t>(NEXRADLevel3FrameCount);
        if (NowUTCTime() - entries[0].time > Seconds(3600)) {
            nexrad_engine::SetLevel3StatusText("No current product available.");
        } else {
            Progress(5);
            const int n = nexrad_engine::TimelineLive() ? 1 : Settings.nexradLevel3MaxFrameCount.load();
            bool queued = false;
            // Entries without a time name no file: a listing shorter than the loop ends it.
            for (int k = 0; k < n && k < NEXRADLevel3IndexCount && entries[size_t(k)].time > 0 && !abandoned; ++k) {
                const std::string number = FormatNEXRADLevel3SequenceNumber(entries[size_t(k)].number);
                const std::string path = folder + number;
                const bool needed = (latestUpdate && k == 0) || nexrad_level3::FrameFileNeeded(path, entries);
                if (!needed || IsNEXRADLevel3DownloadQueued(code, site, number))
                    continue;
                Progress(6);
                {
                    std::unique_lock lock(NEXRADLevel3QueueLock);
                    TNEXRADLevel3DownloadQueueItem item;
                    item.l3ProdId = code;
                    item.newest = k == 0;
                    item.site = site;
                    item.number = number;
                    NEXRADLevel3DownloadQueue.push_back(item);
                }
                queued = true;
            }
            if (queued)
                StartNEXRADLevel3DownloadThreads();
            RequestNEXRADLevel3ProductLoad();
        }
    }
    if (!refreshed && !abandoned)
        UpdateNEXRADLevel3Index(folder, code, site, nullptr);
}

// ---------------------------------------------------------------------------------------------

namespace nexrad_level3 {

std::function<void(int slot)> LoadNonRadialFrames;

std::string BaseURL() {
    std::string host = Configuration.serviceHosts.NWSGateway;
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host.empty() ? std::string() : host + "/SL.us008001/DF.of/DC.radar/";
}

std::string Folder(const std::string &code, const std::string &site) {
    return DataFolder + "Level3/" + code + "/" + site + "/";
}

std::string RemoteFolder(const std::string &code, const std::string &site) {
    return BaseURL() + "DS." + code + "/SI." + Lower(site) + "/";
}

std::string FileBeingWritten() {
    std::lock_guard guard(BeingWrittenLock);
    return BeingWritten;
}

void SetFileBeingWritten(const std::string &path) {
    std::lock_guard guard(BeingWrittenLock);
    BeingWritten = path;
}

TDateTime FileTimeLocal(const std::string &path) {
    const TDateTime utc = FileTimeUTC(path);
    return utc == 0 ? 0 : utc + (NowLocalTime() - NowUTCTime());
}

bool UseLastFile(const std::string &folder, const TNEXRADLevel3IndexEntries &entries) {
    const std::string last = folder + "sn.last";
    const TDateTime lastTime = FileTimeUTC(last);
    if (lastTime == 0 || std::abs(lastTime - entries[0].time) > Seconds(300))
        return false;
    if (NowUTCTime() - lastTime < Seconds(10))
        return true;
    const std::string newest = folder + FormatNEXRADLevel3SequenceNumber(entries[0].number);
    const TDateTime newestTime = FileTimeUTC(newest);
    return newestTime != 0 ? newestTime <= lastTime : entries[0].time <= lastTime;
}

bool FrameFileCurrent(const std::string &path, TDateTime entryTime) {
    const TDateTime t = FileTimeUTC(path);
    return t != 0 && t >= entryTime - Seconds(600);
}

bool FrameFileNeeded(const std::string &path, const TNEXRADLevel3IndexEntries &entries) {
    return SizeOf(path) <= 0 || FileTimeUTC(path) < entries[NEXRADLevel3IndexCount - 1].time;
}

namespace {

// Replaces a facilitate thread that has stopped making progress: it is told to stop, its requests are
// aborted and it is handed to the engine to be joined once it leaves; a new one takes its place.
void ReplaceStuckFacilitateThread() {
    TNEXRADLevel3DownloadFacilitateThread *old = NEXRADLevel3DownloadFacilitateThread;
    auto *fresh = new TNEXRADLevel3DownloadFacilitateThread;
    fresh->currentL3ProdIdx = old->currentL3ProdIdx.load();
    fresh->SetCurrentSite(old->CurrentSite());
    fresh->latestUpdate = old->latestUpdate.load();
    old->abandoned = true;
    old->dataFree = true;
    AbortDownloadsByPrefix("L3_", true);
    nexrad_engine::AbandonThread(old);
    // The given-up refresh's marker would hold the new thread off the listing for minutes.
    const uint8_t product = std::min<uint8_t>(fresh->currentL3ProdIdx, NEXRADLevel3ProductCount - 1);
    std::error_code ec;
    fs::remove(Folder(NEXRADLevel3Products[product].code, fresh->CurrentSite()) + "idx.temp", ec);
    NEXRADLevel3DownloadFacilitateThread = fresh;
    fresh->Start();
}

} // namespace

void StartDownload(bool latestOnly) {
    InitRadialArrays();
    const uint8_t state = nexrad_engine::Level3State();
    if (state == 0)
        return;
    std::lock_guard guard(NEXRADLevel3ThreadsLock);
    bool created = false;
    if (!NEXRADLevel3DownloadFacilitateThread || NEXRADLevel3DownloadFacilitateThread->Finished()) {
        if (NEXRADLevel3DownloadFacilitateThread)
            nexrad_engine::AbandonThread(NEXRADLevel3DownloadFacilitateThread);
        NEXRADLevel3DownloadFacilitateThread = new TNEXRADLevel3DownloadFacilitateThread;
        created = true;
    }
    TNEXRADLevel3DownloadFacilitateThread &t = *NEXRADLevel3DownloadFacilitateThread;
    t.latestUpdate = latestOnly;
    const uint8_t product = std::min<uint8_t>(ProductsStatus.nexradL3Product, NEXRADLevel3ProductCount - 1);
    const std::string site = nexrad_engine::SelectedSiteID();
    const bool changed = state == 3 || t.forceUpdate || t.currentL3ProdIdx != product || t.CurrentSite() != site;
    if (!(latestOnly || state == 1 || state == 3 || changed))
        return;
    t.dataFree = changed;
    t.currentL3ProdIdx = product;
    t.SetCurrentSite(site);
    if (!t.forceUpdate) {
        NEXRADLevel3IndexValid = false;
        std::lock_guard index(NEXRADLevel3IndexLock);
        NEXRADLevel3Index = {};
    }
    if (TNEXRADLevel3ProductLoadThread *load = NEXRADLevel3ProductLoadThread; load && load->workingFlag) {
        NEXRADLevel3LoadInterrupted = true;
        load->dataFree = true;
    }
    if (latestOnly || !NEXRADLevel3IndexValid || t.forceUpdate || changed) {
        if (latestOnly) {
            nexrad_engine::SetLevel3StatusText("Updating product...");
            NEXRADLevel3DownloadStatus = 1;
        } else {
            nexrad_engine::SetLevel3StatusText("Loading data selection...");
        }
        t.repeatFlag = !created;
    } else {
        RequestNEXRADLevel3ProductLoad();
    }
    t.forceUpdate = false;
    // A new thread starts once the index is cleared and the status says what it is doing: started
    // earlier, its first listing (or its "no data" line) could be wiped by the lines above.
    if (created) {
        t.Start();
        return;
    }
    if (t.workingFlag && t.repeatFlag && t.progressIndex < 7 && nexrad_engine::FrameClockSince(t.progressCount) > 1500)
        ReplaceStuckFacilitateThread();
}

void Reset() {
    net::SetLoaderShown(Level3ShownID, std::nullopt);
    net::SetLoaderWait(Level3WaitID, std::nullopt);
    NEXRADLevel3IndexValid = false;
    StartingWorkers = false;
    {
        std::lock_guard index(NEXRADLevel3IndexLock);
        NEXRADLevel3Index = {};
    }
    std::lock_guard guard(NEXRADLevel3ThreadsLock);
    TNEXRADLevel3DownloadFacilitateThread *t = NEXRADLevel3DownloadFacilitateThread;
    if (t && !t->workingFlag) {
        t->abandoned = true;
        nexrad_engine::AbandonThread(t);
        NEXRADLevel3DownloadFacilitateThread = nullptr;
    }
}

void InstallHooks() {
    nexrad_engine::TEngineHooks &h = nexrad_engine::Hooks;
    h.StartLevel3Download = StartDownload;
    h.Level3ProductLoadThreadExists = ProductLoadThreadExists;
    h.Level3NextUpdate = [] { return NEXRADLevel3NextUpdate.load(); };
    h.Level3BaseURL = BaseURL;
    h.ResetLevel3 = Reset;
}

void FreeThreads() {
    TNEXRADLevel3DownloadFacilitateThread *t = nullptr;
    {
        std::lock_guard guard(NEXRADLevel3ThreadsLock);
        t = NEXRADLevel3DownloadFacilitateThread;
        NEXRADLevel3DownloadFacilitateThread = nullptr;
    }
    // Joined outside the lock: the thread's own pass may need it.
    if (t) {
        t->abandoned = true;
        t->dataFree = true;
        AbortDownloadsByPrefix("L3_", true);
        delete t;
    }
    FreeProductLoadThread();
    {
        std::lock_guard guard(WorkersLock);
        for (auto &w : Workers)
            w.reset();
    }
    std::unique_lock lock(NEXRADLevel3QueueLock);
    NEXRADLevel3DownloadQueue.clear();
    ++QueueGeneration;
    StartingWorkers = false;
}

} // namespace nexrad_level3
