// The SPC/WPC products loader: one run per start, each product fetched only when it may have
// changed, and parsed when its file is new or its objects are gone.
#include "hazards/nws_products_spc.h"

#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "platform/os/thread_pool.h"
#include "render/render.h"

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Keeps the outlook, discussion and storm report files up to date on a background thread and has
// them parsed into map objects. StartSPCProductLoader creates the loader or asks the running one
// for another run; its thread calls RunSPCProductLoader, which refreshes the products that are
// switched on and then updates the map's status lines. Attempt times, parsed paths and change
// flags live in SPCLoaderState, outside the loader, so they outlast each thread. This lock guards
// gLoader and the handover between pendingRun and runsEnded.
std::mutex gLoaderLock;
std::unique_ptr<TNWSSPCProductLoader> gLoader;

// TDateTime counts in days, so a difference times this gives minutes.
constexpr double MinutesPerDay = 1440.0;
constexpr double OutlookRecheckMinutes = 1.5; // after a fetch attempt
// Longer than StarterMinutes, so a run that comes 2.1 minutes after the last attempt leaves the
// discussions alone when both files are there.
constexpr double DiscussionRecheckMinutes = 2.5;
constexpr double ReportRecheckMinutes = 1.5;
// Least age of the last run before an unforced start makes a new loader. It is counted from
// LastUpdated, which is set as a run begins and not when it ends.
constexpr double StarterMinutes = 2;

std::string Host(const core::TSharedText &key) {
    std::string host = key.load();
    // The paths added to the host begin with a slash, so trailing ones from the setting are cut to
    // avoid a doubled slash.
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // there.
    return fs::is_regular_file(path, ec);
}

double MinutesSince(TDateTime now, TDateTime then) {
    // An attempt time of 0, as ResetSPCLoaderState sets it, gives a huge age, so the product is
    // due at once.
    return (now - then) * MinutesPerDay;
}

std::string Stem(const std::string &path) {
    return fs::path(path).stem().string();
}

// A new zip replaces what was extracted from the old one.
void DropExtraction(const std::string &zip) {
    DeleteFolder(nws::ZipFolder(zip));
}

constexpr const char *FireOutlookWaitId = "SPCFireOutlook";

std::string FireOutlookName(int day) {
    return "Fire weather outlook day " + std::to_string(day);
}

// Steps 1 and 2 of a run: one outlook of the selected day.
void RefreshOutlook(bool fire, int day, TDateTime now) {
    nws::TSPCLoaderState &state = nws::SPCLoaderState();
    const std::string zip = fire ? nws::FireOutlookZip(day) : nws::ConvectiveOutlookZip(day);
    // Days count from 1 and the array from 0. Each day has its own attempt time, so choosing
    // another day is not held back by a recent fetch of the previous one.
    std::atomic<TDateTime> &attempt = (fire ? state.FireAttempt : state.ConvectiveAttempt)[size_t(day - 1)];
    // One path serves for all days of a kind: after a change of day it no longer equals zip, and
    // the test at the end parses the other file.
    core::TLockedValue<std::string> &parsed = fire ? state.FireParsedPath : state.ConvectiveParsedPath;
    // The copy is asked for again at the loader's pace, conditionally (If-Modified-Since its own time): SPC
    // updates an outlook at fixed hours, some less than 3 hours apart, and an update comes with the next
    // run after it, while between updates the host only answers that nothing changed.
    const bool cached = FileExists(zip);
    // Without a file the attempt time does not count, so each run tries again; with a file, an
    // attempt 1.4 minutes ago is still recent enough to skip the fetch.
    const bool fresh = cached && MinutesSince(now, attempt.load()) <= OutlookRecheckMinutes;
    if (!fresh) {
        // Noted before the download, so a failed attempt starts the wait just as a good one does
        // and the kept copy stays in use meanwhile.
        attempt = now;
        const std::string url = fire ? nws::FireOutlookURL(day) : nws::ConvectiveOutlookURL(day);
        const std::string id = fire ? "SPC_FO_" + Stem(zip) : "SPC_CO_Day" + std::to_string(day);
        if (DownloadFileIfModified(url, zip, id)) {
            DropExtraction(zip);
            // The path is the same after an update, so it has to be cleared for the test below to
            // see a new file.
            parsed.store(std::string());
        }
    }
    // The fire outlook says on the map and in its frame that its day has not come, and why.
    if (fire)
        net::SetLoaderWait(FireOutlookWaitId,
                           FileExists(zip) ? std::nullopt
                                           : std::optional(net::TLoaderWait{FireOutlookName(day), "SPC",
                                                                            Host(Configuration.serviceHosts.SPC)}));
    if (!FileExists(zip))
        return;
    TThreadSafeVectorObjects &objects = fire ? nws::FireOutlookObjects : nws::ConvectiveOutlookObjects;
    // Parses after a new file, after a change of day, or when the list is empty, as after
    // ReloadConvectiveOutlook freed it. The last case needs no download.
    if (parsed.load() != zip || objects.IsRenderEmpty()) {
        parsed.store(zip);
        fire ? ParseFireOutlook(zip) : ParseConvectiveOutlook(zip);
    }
}

void RefreshDiscussions(TDateTime now) {
    nws::TSPCLoaderState &state = nws::SPCLoaderState();
    // Both files must be there; if either is missing, both hosts are asked again without waiting.
    const bool cached = FileExists(nws::SPCDiscussionFile()) && FileExists(nws::WPCDiscussionFile());
    if (!cached || MinutesSince(now, state.DiscussionAttempt.load()) > DiscussionRecheckMinutes) {
        state.DiscussionAttempt = now;
        // Both downloads are run into variables before they are tested; written straight into the
        // condition, a success of the first would skip the second.
        const bool spc = DownloadFileIfModified(nws::SPCDiscussionsURL(), nws::SPCDiscussionFile(), "SPC_MD");
        const bool wpc = DownloadFileIfModified(nws::WPCDiscussionsURL(), nws::WPCDiscussionFile(), "WPC_MD");
        if (spc || wpc)
            state.DiscussionsChanged = true;
    }
    // Takes and clears the flag in one step before the parse, so a change flagged while the parse
    // runs is kept for the next run. The flag can also be set by a reset, which makes the kept
    // files be parsed without a download.
    if (state.DiscussionsChanged.exchange(false))
        ParseMesoscaleDiscussions();
}

void RefreshStormReports(TDateTime now) {
    nws::TSPCLoaderState &state = nws::SPCLoaderState();
    const std::string zip = nws::StormReportsZip();
    if (!FileExists(zip) || MinutesSince(now, state.ReportAttempt.load()) > ReportRecheckMinutes) {
        state.ReportAttempt = now;
        if (DownloadFileIfModified(nws::StormReportsURL(), zip, "LSR")) {
            // The old extraction goes before the flag is set, so the parse that follows cannot
            // pick up files from the previous zip.
            DropExtraction(zip);
            state.ReportsChanged = true;
        }
    }
    // The flag stays set until a parse ran: a file that arrives while the renderer still holds the
    // previous list is parsed by a later run.
    if (FileExists(zip) && state.ReportsChanged.exchange(false) && !ParseLocalStormReports(zip))
        state.ReportsChanged = true;
}

// What each SPC/WPC layer shows from its host, for the map's status lines while that host fails:
// the file kept of the selected day or of the discussions, as old as the host's copy of it.
void NoteShownProducts() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    // A layer on with nothing of it received while its host fails has its wait line (the fire
    // outlook has its own).
    const auto note = [](const std::string &id, bool on, const std::string &what, const char *hostKey,
                         const std::string &file, const std::string &url) {
        const bool held = FileExists(file);
        // An empty value takes the line away, so calling this again after a layer is switched off
        // or its file is gone clears what was shown before.
        net::SetLoaderShown(
            id, on && held ? std::optional(net::TLoaderShown{what, hostKey, url, net::FileLastWriteTimeUTC(file)})
                           : std::nullopt);
        if (id == "SPCFireOutlookShown")
            return;
        // HostFailing fills these two; only its yes or no is used here.
        TDateTime since = 0;
        std::string error;
        net::SetLoaderWait(id + "Wait", on && !held && net::HostFailing(url, since, error)
                                            ? std::optional(net::TLoaderWait{what, hostKey, net::URLOrigin(url)})
                                            : std::nullopt);
    };
    // Index 0 is day 1, and 7 or more is day 8, the same rule as in RunSPCProductLoader, so the
    // line speaks of the file that run fetched.
    const int fireDay = std::min<int>(s.NWSFireOutlooksDayIdx, 7) + 1;
    const int day = std::min<int>(s.NWSConvectiveOutlooksDayIdx, 7) + 1;
    note("SPCFireOutlookShown", s.NWSFireOutlooksOn, FireOutlookName(fireDay), "SPC", nws::FireOutlookZip(fireDay),
         nws::FireOutlookURL(fireDay));
    note("SPCOutlookShown", s.NWSConvectiveOutlooksOn, "Convective Outlooks day " + std::to_string(day), "SPC",
         nws::ConvectiveOutlookZip(day), nws::ConvectiveOutlookURL(day));
    note("SPCDiscussionsShown", s.NWSMesoscaleDiscussionsOn, "Mesoscale Discussions", "SPC", nws::SPCDiscussionFile(),
         nws::SPCDiscussionsURL());
    // One layer draws on two hosts, so it has two lines, and one host can be shown failing while
    // the other still delivers.
    note("WPCDiscussionsShown", s.NWSMesoscaleDiscussionsOn, "Mesoscale Discussions", "NWSGateway",
         nws::WPCDiscussionFile(), nws::WPCDiscussionsURL());
    note("LSRShown", s.NWSLocalStormReportsOn, "Local Storm Reports", "MesonetGIS", nws::StormReportsZip(),
         nws::StormReportsURL());
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TNWSSPCProductLoader::Execute() {
    platform::os::SetCurrentThreadName("NWSSPCProdLoaderThread");
    workingFlag = true;
    for (;;) {
        if (!ApplicationClosing)
            nws::RunSPCProductLoader();
        // A product switched on during the run is loaded by one more run.
        std::lock_guard lock(gLoaderLock);
        // Decided under the same lock that StartSPCProductLoader holds. A forced start either sets
        // pendingRun before this test and gets its run here, or finds runsEnded set and makes a
        // new loader; without the lock a request could fall between the two and be lost.
        if (ApplicationClosing || !pendingRun) {
            runsEnded = true;
            break;
        }
        // Cleared before the next run begins, so a request made during that run leads to yet
        // another one.
        pendingRun = false;
        LastUpdated = core::ProductClock.NowLocal();
    }
    workingFlag = false;
}

// Does nothing while a loader still runs, unless force is set, which marks one more run; several
// forced calls during one run add up to a single extra run. Once the loader has ended, force skips
// the StarterMinutes wait.
void StartSPCProductLoader(bool force) {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    if (!s.NWSFireOutlooksOn)
        net::SetLoaderWait(FireOutlookWaitId, std::nullopt);
    NoteShownProducts(); // the lines of layers switched off go
    if (!s.NWSConvectiveOutlooksOn && !s.NWSMesoscaleDiscussionsOn && !s.NWSLocalStormReportsOn && !s.NWSFireOutlooksOn)
        return;
    // Declared before the lock, so it is destroyed after the lock is released. The loader's thread
    // takes the same lock in Execute, and destroying a loader under it could block if that has to
    // wait for the thread.
    std::unique_ptr<TNWSSPCProductLoader> old;
    std::lock_guard lock(gLoaderLock);
    const TDateTime now = core::ProductClock.NowLocal();
    if (gLoader && !gLoader->runsEnded) {
        if (force)
            gLoader->pendingRun = true;
        return;
    }
    // The ended loader is kept for its LastUpdated, which sets the pace for unforced starts.
    if (gLoader && !force && MinutesSince(now, gLoader->LastUpdated.load()) <= StarterMinutes)
        return;
    old = std::move(gLoader);
    gLoader = std::make_unique<TNWSSPCProductLoader>();
    // Set before the thread starts, so the time is in place before Execute can write its own.
    gLoader->LastUpdated = now;
    gLoader->Start();
}

namespace nws {

TSPCLoaderState &SPCLoaderState() {
    // Built on first use, and the language makes that safe when several threads call at once.
    static TSPCLoaderState state;
    return state;
}

// Makes everything due again: zero attempt times cause a fetch, empty paths cause the selected
// outlooks to be parsed. It does not touch the files on disk.
void ResetSPCLoaderState() {
    TSPCLoaderState &s = SPCLoaderState();
    for (auto *days : {&s.ConvectiveAttempt, &s.FireAttempt})
        for (std::atomic<TDateTime> &t : *days)
            t = 0;
    s.DiscussionAttempt = 0;
    s.ReportAttempt = 0;
    s.ConvectiveParsedPath.store(std::string());
    s.FireParsedPath.store(std::string());
    // Both flags are raised so that the kept files are parsed even when the host answers that
    // nothing changed.
    s.DiscussionsChanged = true;
    s.ReportsChanged = true;
    ForgetDiscussionTexts();
}

std::string FireOutlookZip(int day) {
    return DataFolder + "Text/FireOutlookDay" + std::to_string(day) + ".zip";
}

std::string ConvectiveOutlookZip(int day) {
    return DataFolder + "Text/ConvectiveOutlookDay" + std::to_string(day) + ".zip";
}

std::string SPCDiscussionFile() {
    return DataFolder + "Text/SPCMD";
}

std::string WPCDiscussionFile() {
    return DataFolder + "Text/WPCMD";
}

std::string StormReportsZip() {
    return DataFolder + "Text/LSR.zip";
}

std::string ZipFolder(const std::string &zipPath) {
    // Cuts the last four characters without looking at them, so "Text/LSR.zip" gives "Text/LSR".
    // DropExtraction deletes the folder named here, so pass only paths that end in ".zip".
    return zipPath.size() > 4 ? zipPath.substr(0, zipPath.size() - 4) : zipPath;
}

std::string FireOutlookURL(int day) {
    const std::string d = std::to_string(day);
    // Days 1 and 2 are under the regular products, later days under the experimental ones; the
    // file name has the same form in both.
    return Host(Configuration.serviceHosts.SPC) + (day <= 2 ? "/products/fire_wx/day" : "/products/exper/fire_wx/day") +
           d + "firewx-shp.zip";
}

std::string ConvectiveOutlookURL(int day) {
    const std::string d = std::to_string(day);
    // The split lies one day later than for fire weather: day 3 is still a regular outlook, and
    // from day 4 on both the folder and the file name change.
    return Host(Configuration.serviceHosts.SPC) + (day <= 3 ? "/products/outlook/day" + d + "otlk-shp.zip"
                                                            : "/products/exper/day4-8/day" + d + "prob-shp.zip");
}

std::string SPCDiscussionsURL() {
    return Host(Configuration.serviceHosts.SPC) + "/products/spcmdrss.xml";
}

std::string WPCDiscussionsURL() {
    return Host(Configuration.serviceHosts.NWSGateway) + "/data/raw/aw/awus01.kwnh.ffg.mpd.txt";
}

std::string StormReportsURL() {
    return Host(Configuration.serviceHosts.MesonetGIS) + "/data/gis/shape/4326/us/lsr_24hour.zip";
}

void RunSPCProductLoader() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    // One time serves the whole run, so a slow download does not change which of the later
    // products count as due.
    const TDateTime now = core::ProductClock.NowLocal();
    if (s.NWSFireOutlooksOn)
        RefreshOutlook(true, std::min<int>(s.NWSFireOutlooksDayIdx, 7) + 1, now);
    if (s.NWSConvectiveOutlooksOn)
        RefreshOutlook(false, std::min<int>(s.NWSConvectiveOutlooksDayIdx, 7) + 1, now);
    if (s.NWSMesoscaleDiscussionsOn)
        RefreshDiscussions(now);
    if (s.NWSLocalStormReportsOn)
        RefreshStormReports(now);
    // Comes last, so the lines show the file times after this run's downloads.
    NoteShownProducts();
}

// The lock covers only the reading of the pointer. The loader still belongs to gLoader, so the
// pointer is good only until StartSPCProductLoader replaces it or FreeSPCProductLoader destroys
// it.
TNWSSPCProductLoader *CurrentSPCProductLoader() {
    std::lock_guard lock(gLoaderLock);
    return gLoader.get();
}

void FreeSPCProductLoader() {
    // Moved out under the lock and destroyed after its release, for the same reason as in
    // StartSPCProductLoader.
    std::unique_ptr<TNWSSPCProductLoader> old;
    std::lock_guard lock(gLoaderLock);
    old = std::move(gLoader);
}

std::string SPCStatusText() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    std::string text;
    // Adds one entry for a layer that is on, with "; " between entries: either the time of its
    // file or the host it is still waiting for.
    auto add = [&](bool on, const std::string &name, const std::string &file, const std::string &host) {
        if (!on)
            return;
        if (!text.empty())
            text += "; ";
        if (!FileExists(file)) {
            text += name + ": nothing received yet from " + host;
            return;
        }
        std::string time;
        FormatDisplayTime(true, nullptr, time, FileLastWriteTime(file));
        text += name + " of " + time;
    };
    add(s.NWSConvectiveOutlooksOn, "Outlook day " + std::to_string(std::min<int>(s.NWSConvectiveOutlooksDayIdx, 7) + 1),
        ConvectiveOutlookZip(std::min<int>(s.NWSConvectiveOutlooksDayIdx, 7) + 1),
        Host(Configuration.serviceHosts.SPC));
    add(s.NWSMesoscaleDiscussionsOn, "Discussions", SPCDiscussionFile(), Host(Configuration.serviceHosts.SPC));
    add(s.NWSLocalStormReportsOn, "Storm reports", StormReportsZip(), Host(Configuration.serviceHosts.MesonetGIS));
    return text.empty() ? "SPC products: off" : text;
}

// Answers with the first thing that applies: empty when the layer is off, then the wait line,
// loading, a read failure, and last the area counts.
std::string FireOutlookStatusText() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    if (!s.NWSFireOutlooksOn)
        return {};
    const int day = std::min<int>(s.NWSFireOutlooksDayIdx, 7) + 1;
    const std::string waiting = net::LoaderStatusLine(FireOutlookWaitId);
    if (!waiting.empty())
        return waiting;
    const std::string zip = FireOutlookZip(day);
    const std::string name = FireOutlookName(day);
    // RefreshOutlook stores the path just before it parses, so after a change of day this says
    // loading until the new day's parse begins, even if its file is already on disk.
    if (!FileExists(zip) || SPCLoaderState().FireParsedPath.load() != zip)
        return name + ": loading from [ServiceHosts] SPC (" + Host(Configuration.serviceHosts.SPC) + ")";
    std::string time;
    FormatDisplayTime(true, nullptr, time, FileLastWriteTime(zip));
    const std::string failure = FireOutlookReadFailure.load();
    if (!failure.empty())
        return name + " of " + time + ": " + failure;
    static const char *const categories[] = {"elevated", "critical", "extremely critical", "isolated dry thunderstorm",
                                             "scattered dry thunderstorm"};
    std::string areas;
    int total = 0;
    for (size_t i = 0; i < FireOutlookAreaCounts.size(); ++i) {
        // The position in the counts picks the name from categories, so both must keep the same
        // order, and a count added there needs a name here.
        const int n = FireOutlookAreaCounts[i].load();
        if (n == 0)
            continue;
        total += n;
        areas += (areas.empty() ? "" : ", ") + std::to_string(n) + " " + categories[i];
    }
    if (total == 0)
        return name + " of " + time + ": no fire weather areas";
    // The ending goes by the total: a single area reads "1 elevated area", while 2 and 1 read "2
    // elevated, 1 critical areas".
    return name + " of " + time + ": " + areas + (total == 1 ? " area" : " areas");
}

} // namespace nws

void ReloadConvectiveOutlook() {
    // Freed first, so that the forced run finds the list empty in RefreshOutlook and parses the
    // kept zip again although its path is unchanged.
    nws::ConvectiveOutlookObjects.FreeRenderObjects();
    StartSPCProductLoader(true);
}
