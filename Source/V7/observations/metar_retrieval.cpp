// The METAR loader: which gateway collectives cover the loop, their parallel download and the hand-off
// of their numbers to the record parser.
#include "observations/metar_retrieval.h"

#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "observations/metar_engine.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace metar {

namespace {

int64_t WholeSeconds(TDateTime t) {
    return std::llround(t * core::SecondsPerDay);
}

TDateTime FromSeconds(int64_t seconds) {
    return static_cast<double>(seconds) / core::SecondsPerDay;
}

std::string_view Columns(std::string_view line, size_t first, size_t last) {
    return first <= line.size() ? line.substr(first - 1, last - first + 1) : std::string_view();
}

bool ReadNumber(std::string_view text, int &value) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 4)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The same day and time twelve months earlier (29 February becomes the 28th).
TDateTime YearBefore(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    TDateTime out = 0;
    if (!core::TryEncodeDateTime(p.Year - 1, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond, out))
        core::TryEncodeDateTime(p.Year - 1, p.Month, 28, p.Hour, p.Minute, p.Second, p.Millisecond, out);
    return out;
}

std::string ListingPath() {
    return DataFolder + "METARIndex.dat";
}

// The loader's status lines: with the layer on and not one of this turn's collectives of the loop on
// disk, it waits for them from the gateway; with some on disk, those are shown, and while the gateway
// fails the map names it with the time of the newest of them (the gateway's time of the file). A
// collective of the loop that came not whole (empty, or cut) is named until a whole copy of it came.
void RefreshMETARStatusLine(bool on, const std::vector<std::string> &names, const std::vector<int16_t> &numbers) {
    TDateTime newest = 0;
    const TDateTime now = core::ProductClock.NowLocal();
    for (size_t i = 0; on && i < names.size(); ++i) {
        const std::string local = METARFolder() + names[i];
        if (GetFileSizeOrZero(local) > 0 && std::fabs(FileLastWriteTime(local) - now) <= 1.0)
            newest = std::max(newest, net::FileLastWriteTimeUTC(local));
    }
    const bool held = newest > 0;
    net::SetLoaderWait("METAR", on && !held
                                    ? std::optional(net::TLoaderWait{"METAR observations", "NWSGateway", GatewayBase()})
                                    : std::nullopt);
    // The collectives and their listing lie in one folder of the gateway.
    net::SetLoaderShown("METARShown",
                        held ? std::optional(net::TLoaderShown{"METAR observations", "NWSGateway",
                                                               GatewayBase() + std::string(GatewayFolder), newest})
                             : std::nullopt);
    std::optional<net::TLoaderDamage> damage;
    for (size_t i = 0; on && !damage && i < names.size() && i < numbers.size(); ++i)
        if (std::string noted = BulletinDamageNoted(numbers[i]); !noted.empty())
            damage = net::TLoaderDamage{"METAR observations",     "NWSGateway", GatewayBase(),
                                        "collective " + names[i], noted,        newest,
                                        "nothing to show"};
    net::SetLoaderDamage("METARFile", damage);
}

} // namespace

std::string GatewayBase() {
    return net::ServiceHostBase(Configuration.serviceHosts.NWSGateway);
}

int FileCount(double loopLengthHours) {
    return static_cast<int>(RoundHalfEven(loopLengthHours * 12.0 + 1.0));
}

TDateTime ComputedRingStart(TDateTime t) {
    const int64_t reference = WholeSeconds(core::EncodeDateTime(2022, 4, 12, 15, 40));
    const int64_t now = WholeSeconds(t);
    // The last start of a turn at or before T (the first turn after the reference that is later than T,
    // one turn back).
    int64_t turns = 0;
    if (now >= reference)
        turns = (now - reference) / RingTurnSeconds;
    else
        turns = -1;
    return FromSeconds(reference + turns * RingTurnSeconds);
}

bool ParseListingTime(std::string_view line, int year, TDateTime &time) {
    const int month = MonthFromShortName(Columns(line, 46, 48));
    int day = 0, hour = 0, minute = 0;
    if (line.size() < 57 || month == 0 || !ReadNumber(Columns(line, 50, 51), day) ||
        !ReadNumber(Columns(line, 53, 54), hour) || !ReadNumber(Columns(line, 56, 57), minute))
        return false;
    return core::TryEncodeDateTime(year, month, day, hour, minute, 0, 0, time);
}

TDateTime ListingRingStart(TDateTime t, TDateTime computed, const std::string &listingPath) {
    std::ifstream in(listingPath, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return computed;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    TDateTime start = 0;
    if (!ParseListingTime(line, core::DecodeDateTime(t).Year, start))
        return computed;
    constexpr double daysPerMonth = 30.4375;
    if (std::fabs(start - t) / daysPerMonth > 3)
        start = YearBefore(start);
    return start;
}

net::TRetryGates METARGatewayRetries;

TDateTime RingStart(TDateTime t) {
    const TDateTime computed = ComputedRingStart(t);
    const std::string path = ListingPath();
    const TDateTime nowLocal = core::ProductClock.NowLocal();
    const std::string remote = GatewayBase() + std::string(GatewayFolder);
    if ((GetFileSizeOrZero(path) == 0 || std::floor((nowLocal - FileLastWriteTime(path)) * 1440.0) > 15) &&
        METARGatewayRetries.Due(remote, core::ProductClock.NowUTC())) {
        try {
            DownloadFileIfModified(remote + "ls-l", path, "METARIndex");
        } catch (const core::EFileError &) {
            // The old listing, if any, stays.
        }
    }
    return ListingRingStart(t, computed, path);
}

int NewestFileNumber(TDateTime base, TDateTime t) {
    const int64_t seconds = std::llabs(WholeSeconds(t) - WholeSeconds(base));
    return static_cast<int>(seconds / 60 / 5 % BulletinCount);
}

void FileList(int newest, int count, std::vector<std::string> &names, std::vector<int16_t> &numbers) {
    names.clear();
    numbers.clear();
    int n = newest;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "sn.%04d.txt", n);
        names.emplace_back(name);
        numbers.push_back(static_cast<int16_t>(n));
        n = n == 0 ? BulletinCount - 1 : n - 1;
    }
}

void RetrieveMETARFiles(const std::vector<std::string> &names) {
    const TDateTime start = core::ProductClock.NowLocal();
    const std::string folder = METARFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string remote = GatewayBase() + std::string(GatewayFolder);
    if (!METARGatewayRetries.Due(remote, core::ProductClock.NowUTC()))
        return;
    // A copy less than a day old is this turn's file; an older one belongs to an earlier turn.
    std::vector<std::string> missing;
    for (const std::string &name : names) {
        std::error_code exists;
        if (!std::filesystem::exists(folder + name, exists) ||
            std::fabs(FileLastWriteTime(folder + name) - start) > 1.0)
            missing.push_back(name);
    }
    const auto fetch = [&](const std::string &name) {
        try {
            DownloadFileIfModified(remote + name, folder + name, "METAR_" + name);
        } catch (const core::EFileError &) {
            // The cache stays as it was; the other files go on.
        }
    };
    if (missing.empty())
        return;
    // The newest first, alone: a gateway that gives no answer or a server error for it is not asked for
    // the rest of the loop (a whole loop is dozens of files), only again after its wait.
    fetch(missing.front());
    TDateTime since = 0;
    std::string error;
    const bool failing = net::HostFailing(remote, since, error);
    METARGatewayRetries.Note(remote, !failing, core::ProductClock.NowUTC());
    if (failing)
        return;
    platform::os::TSemaphore &gate = platform::os::NamedSemaphore("METARDownloadSemaphore", MaxParallelDownloads);
    platform::os::ParallelFor(1, static_cast<int>(missing.size()) - 1, gate, [&](int i) { fetch(missing[size_t(i)]); });
}

TZRK4ProductLoaderThread *CreateMETARLoader() {
    return new TMETARLoaderThread();
}

void FillProductHooks(core::TProductHooks &hooks) {
    hooks.CreateMETARLoader = CreateMETARLoader;
    // A pending reload of the hourly buckets (2) is not lowered to a plain rebuild (1) by a later request.
    hooks.SetMETARReloadRequest = [](int request) {
        int pending = METARReloadRequest.load();
        while (pending < request && !METARReloadRequest.compare_exchange_weak(pending, request)) {
        }
    };
}

} // namespace metar

TMETARLoaderThread::TMETARLoaderThread() : QueueFile(QueueMETARFile) {}

void TMETARLoaderThread::Pass() {
    const TDateTime t = core::ProductClock.NowUTC() - 120.0 / core::SecondsPerDay;
    LoadMETARStations();
    if (ProductsStatus.loopLength > 6)
        ProductsStatus.loopLength = 6;
    const int count = metar::FileCount(ProductsStatus.loopLength);
    // With the layer off nothing is fetched, not even the listing.
    const bool on = ProductsStatus.METAROn;
    const TDateTime base = on ? metar::RingStart(t)
                              : metar::ListingRingStart(t, metar::ComputedRingStart(t), DataFolder + "METARIndex.dat");
    metar::FileList(metar::NewestFileNumber(base, t), count, FileNames, FileNumbers);
    if (!on) {
        metar::RefreshMETARStatusLine(false, FileNames, FileNumbers);
        return;
    }
    metar::RetrieveMETARFiles(FileNames);
    metar::RefreshMETARStatusLine(true, FileNames, FileNumbers);
    for (int16_t number : FileNumbers)
        if (QueueFile)
            QueueFile(number);
}

void TMETARLoaderThread::Execute() {
    RunPasses(
        "METARLoaderThread", [this] { Pass(); }, core::METARLoaderStamp);
}
