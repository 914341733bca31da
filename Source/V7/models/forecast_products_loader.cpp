// The forecast loader: one pass fetches the switched-on forecast products in a fixed order.
#include "models/forecast_products.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "gis/vectors/vector_engine.h"
#include "models/hourly_analysis.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>

// Keeps the selected forecast products up to date on a background thread.
// RequestForecastDataUpdate starts the loader or asks a running one for another pass; a pass goes
// through the switched-on products in turn, downloads what is out of date, unpacks it where needed
// and hands it to a builder hook or decoder. The Last... names record what was built last, so
// unchanged data is not built again. Atomic flags carry news between the loader and the renderer.
// Every pass ends by rewriting the status lines that tell which files are awaited and which are
// shown.
std::unique_ptr<TForecastDataLoader> ForecastDataLoader;
TWPCUpdateChecks WPCUpdateChecks;
// Each holds the path last decoded or built. Clearing one makes the next step build again even
// though the path is unchanged.
std::string LastWinterAccumFile, LastQPFFolder, LastEROFolder, LastWinterOutlookFolder;
// The renderer consumes the change flags with exchange. WinterAccumBusy is different: it serves as
// a lock between the winter decoder and the draw.
std::atomic<bool> NDFDTimelineReset{false}, NDFDPaletteChanged{false}, NDFDNewFrameData{false},
    WinterAccumDecoded{false}, WinterPaletteChanged{false}, WinterAccumBusy{false};
TThreadSafeVectorObjects WPCQPFObjects, WPCEROObjects, WPCWinterOutlookObjects;

// Indexed by wpcQPFIdx and kept in the same order as the captions below: entry 3 is days 1-2 in
// both. Reorder them together.
const std::array<const char *, 7> WPCQPFArchives = {
    "day1/QPF24hr_Day1_latest.tar",    "day2/QPF24hr_Day2_latest.tar",    "day3/QPF24hr_Day3_latest.tar",
    "day12/QPF48hr_Day1-2_latest.tar", "day45/QPF48hr_Day4-5_latest.tar", "day13/QPF72hr_Day1-3_latest.tar",
    "5day/QPF120hr_Day1-5_latest.tar"};
const std::array<const char *, 7> WPCQPFCaptions = {"24hr / Day 1",   "24hr / Day 2",   "24hr / Day 3",
                                                    "48hr / Day 1-2", "48hr / Day 4-5", "72hr / Day 1-3",
                                                    "120hr / Day 1-5"};
// Same order as the archive names in WinterOutlookURL, so the 8 inch caption belongs to the GT_08
// file.
const std::array<const char *, 4> WPCWinterOutlookCaptions = {"Prob. Snow Accum. (4in)", "Prob. Snow Accum. (8in)",
                                                              "Prob. Snow Accum. (12in)", "Prob. Ice Accret. (0.25in)"};

namespace forecast {
THooks Hooks;
}

namespace {

std::mutex loaderLock; // the UI thread and the scheduler thread both request

// Dates count in days, so one minute is 1/1440 and 4 * MinuteDays is four minutes.
constexpr double MinuteDays = 1.0 / (24 * 60);

// Takes the replaceable clock if one is set, else the system's local time.
TDateTime NowLocalClock() {
    return core::ProductClock.NowLocal ? core::ProductClock.NowLocal() : NowLocal();
}

void SleepFor(uint32_t ms) {
    core::ProductClock.Sleep(ms);
}

bool AnyForecastLayerOn() {
    return ProductsStatus.ndfdOn || ProductsStatus.wpcQPFOn || ProductsStatus.wpcEROOn || ProductsStatus.wpcWWOn ||
           ProductsStatus.winterAccumulationsOn;
}

// The QPF, outlook and winter files are on the centre's file host, not its web host.
std::string WPCHost() {
    return net::ServiceHostBase(Configuration.serviceHosts.WPCFTP);
}

// Removes every dot, the one before the extension included: "a.b.grb" becomes "abgrb".
std::string WithoutDots(std::string name) {
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

std::string FileNameOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileExists(const std::string &path) {
    // The error_code form reports a bad path as false instead of throwing. A folder of that name
    // also gives false.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

void EnsureParentFolder(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

// The WPC outlook rule: no download while the file exists and its check is at most 4 minutes old
// or the file itself at most 3 hours old; otherwise stamp first, then fetch. True: new data.
bool FetchWPCArchive(const std::string &url, const std::string &local, const std::string &trackingID) {
    // With a file five hours old, a check two minutes ago blocks the download and one six minutes
    // ago allows it. A missing file is fetched at once, whatever its stamp.
    const TDateTime now = NowLocalClock();
    if (FileExists(local) &&
        (now - GetWPCUpdateCheckTime(local) <= 4 * MinuteDays || now - FileLastWriteTime(local) <= 3.0 / 24))
        return false;
    // Stamped before the request, so a failed attempt counts as a check too and an existing old
    // file is not asked for again on every pass.
    StampWPCUpdateCheck(local);
    EnsureParentFolder(local);
    return DownloadFileIfModified(url, local, trackingID);
}

bool FolderEmpty(const std::string &folder) {
    // A missing folder counts as empty, which is why deleting one is enough to have its archive
    // unpacked again.
    std::error_code ec;
    return !std::filesystem::is_directory(folder, ec) || CountFilesInFolder(folder) == 0;
}

void CallBuilder(const std::function<void(const std::string &)> &builder, const std::string &folder) {
    if (builder)
        builder(folder);
}

// The server's name of the selected winter accumulation grid.
std::string WinterAccumFileName() {
    // A 24 hour snow grid at level 5 gives "2.5kmprcntil_24hsnow_05pt_latestf024.grb"; the level
    // is padded to two digits.
    const std::string L = std::to_string(ProductsStatus.winterAccumulationsIntervalLength.load());
    const std::string K = ProductsStatus.winterAccumulationsUseSnow ? "hsnow_" : "hicez_";
    char P[8];
    std::snprintf(P, sizeof P, "%02u", static_cast<unsigned>(ProductsStatus.winterAccumulationsProbLevel.load()));
    return "2.5kmprcntil_" + L + K + P + "pt_latestf0" + L + ".grb";
}

std::string WinterAccumLocalFile() {
    // The name holds interval, kind and level, so each selection has its own file and switching
    // back can reuse it.
    return DataFolder + "Model/" + WithoutDots(WinterAccumFileName());
}

std::string QPFLocalArchive() {
    // The index is capped at 6, the last archive. The unpack folder is this path without its
    // four-character extension, so keep that length.
    return DataFolder + "Text/WPC_QPF" + std::to_string(std::min<uint8_t>(ProductsStatus.wpcQPFIdx, 6)) + ".tar";
}

std::string EROLocalArchive() {
    return DataFolder + "Text/WPC_ERO" + std::to_string(std::min<uint8_t>(ProductsStatus.wpcEROIdx, 4)) + ".zip";
}

std::string WinterOutlookLocalArchive() {
    // Day and threshold are both in the name, so each combination keeps its own archive and
    // folder.
    return DataFolder + "Text/WPC_WW" + std::to_string(std::min<uint8_t>(ProductsStatus.wpcWWDayIdx, 2)) + "_" +
           std::to_string(ProductsStatus.wpcWWIdx.load()) + ".tar";
}

// The addresses of the selected files on the WPC file host.
std::string WinterAccumURL() {
    const std::string L = std::to_string(ProductsStatus.winterAccumulationsIntervalLength.load());
    return WPCHost() + "/pwpf/conus_2.5km/2.5kmpwpf_" + L + "hr/" + WinterAccumFileName();
}

std::string QPFURL() {
    return WPCHost() + "/shapefiles/qpf/" + WPCQPFArchives[std::min<uint8_t>(ProductsStatus.wpcQPFIdx, 6)];
}

std::string WinterOutlookURL() {
    static const std::array<const char *, 4> names = {"PSNOW_GT_04_latest.tar", "PSNOW_GT_08_latest.tar",
                                                      "PSNOW_GT_12_latest.tar", "PICEZ_GT_25_latest.tar"};
    // The index counts from 0 and the server from 1: index 2 leads to "day3/DAY3_".
    const std::string dayNo = std::to_string(std::min<uint8_t>(ProductsStatus.wpcWWDayIdx, 2) + 1);
    return WPCHost() + "/shapefiles/ww/day" + dayNo + "/DAY" + dayNo + "_" +
           names[std::min<uint8_t>(ProductsStatus.wpcWWIdx, 3)];
}

void WinterAccumulationStep() {
    const std::string url = WinterAccumURL();
    const std::string F = WinterAccumLocalFile();
    const TDateTime now = NowLocalClock();
    // Fresh means the file exists and was either checked within 5 minutes or written within 2
    // hours. The check times come from the resource update stamps, not from WPCUpdateChecks.
    const bool fresh =
        FileExists(F) && (now - GetResourceUpdateTime(F) <= 5 * MinuteDays || now - FileLastWriteTime(F) <= 2.0 / 24);
    if (!fresh) {
        StampResourceUpdateCheck(F);
        EnsureParentFolder(F);
        std::string id = FileNameOf(F);
        if (const size_t dot = id.find_last_of('.'); dot != std::string::npos)
            id.resize(dot);
        // New data arrives under the same path, so the remembered name is cleared to force a
        // decode.
        if (DownloadFileIfModified(url, F, "WPC_Accum_" + id))
            LastWinterAccumFile.clear();
    }
    // Runs the costly decode only after a new download or a changed selection; other passes leave
    // the texture alone.
    if (F != LastWinterAccumFile) {
        LastWinterAccumFile = F;
        DecodeWinterAccumulations(F);
    }
}

void QPFStep() {
    const uint8_t idx = std::min<uint8_t>(ProductsStatus.wpcQPFIdx, 6);
    // The capped index is written back so that the URL, the local name and the rest of the program
    // agree on one product.
    ProductsStatus.wpcQPFIdx = idx;
    const std::string T = QPFLocalArchive();
    // "WPC_QPF3.tar" unpacks into "WPC_QPF3" beside it.
    const std::string D = T.substr(0, T.size() - 4);
    if (FetchWPCArchive(QPFURL(), T, "WPC_QPF" + std::to_string(idx))) {
        // The old folder goes first, so that shapes from the previous issue cannot mix with the
        // new ones.
        DeleteFolder(D);
        LastQPFFolder.clear();
    }
    // Covers both a new download, whose folder was just deleted, and a folder lost while the
    // archive stayed.
    if (FolderEmpty(D) && FileExists(T))
        UntarFile(T);
    // Builds when the selection or data changed, and also when nothing is held for drawing, as
    // after ClearWPCProductObjects.
    if (D != LastQPFFolder || WPCQPFObjects.IsRenderEmpty()) {
        LastQPFFolder = D;
        CallBuilder(forecast::Hooks.BuildWPCQPFObjects, D);
    }
}

// The server's name of the selected excessive rainfall outlook archive.
std::string EROArchiveName() {
    // Index 0 names the Day1 archive, and the cap at 4 ends the list at Day5.
    return "EXCESSIVERAIN_Day" + std::to_string(std::min<uint8_t>(ProductsStatus.wpcEROIdx, 4) + 1) + "_latest.zip";
}

std::string EROURL() {
    return WPCHost() + "/shapefiles/qpf/excessive/" + EROArchiveName();
}

void EROStep() {
    const uint8_t idx = std::min<uint8_t>(ProductsStatus.wpcEROIdx, 4);
    ProductsStatus.wpcEROIdx = idx;
    const std::string Z = EROLocalArchive();
    // This step does not unpack the zip itself; the builder receives the path without its
    // extension.
    const std::string D = Z.substr(0, Z.size() - 4);
    if (FetchWPCArchive(EROURL(), Z, "WPC_ERO" + std::to_string(idx))) {
        DeleteFolder(D);
        LastEROFolder.clear();
    }
    if (D != LastEROFolder || WPCEROObjects.IsRenderEmpty()) {
        LastEROFolder = D;
        CallBuilder(forecast::Hooks.BuildWPCEROObjects, D);
    }
}

void WinterOutlookStep() {
    const uint8_t day = std::min<uint8_t>(ProductsStatus.wpcWWDayIdx, 2);
    ProductsStatus.wpcWWDayIdx = day;
    const uint8_t threshold = ProductsStatus.wpcWWIdx;
    const std::string suffix = std::to_string(day) + "_" + std::to_string(threshold);
    const std::string T = WinterOutlookLocalArchive();
    const std::string D = T.substr(0, T.size() - 4);
    const bool fresh = FetchWPCArchive(WinterOutlookURL(), T, "WPC_WW" + suffix);
    // Deletes the folder when new data came or when it holds nothing, so the test below finds it
    // missing and unpacks the archive.
    if (fresh || FolderEmpty(D))
        DeleteFolder(D);
    if (fresh)
        LastWinterOutlookFolder.clear();
    if (FolderEmpty(D) && FileExists(T))
        UntarFile(T);
    // Also rebuilds when no outlook objects are held, even if the folder is the same as last time.
    if (D != LastWinterOutlookFolder || WPCWinterOutlookObjects.IsRenderEmpty()) {
        LastWinterOutlookFolder = D;
        CallBuilder(forecast::Hooks.BuildWPCWinterOutlookObjects, D);
    }
}

} // namespace

std::string ForecastStatusText() {
    std::string text;
    // Only sources with something to report add a line, and the order of the ids fixes the order
    // of the text.
    for (const char *id : {"WPC", "WPCERO", "NDFD"})
        if (const std::string line = net::LoaderStatusLine(id); !line.empty())
            text += (text.empty() ? "" : "\r\n") + line;
    return text;
}

// Recomputes every entry from the current switches and the files on disk. Products that are off or
// have their file send an empty optional, so an old message does not outlive its cause.
void RefreshForecastStatusLine() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    std::string wpc;
    // Names a product only while it is on and its file is absent; several are joined as "WPC QPF,
    // Winter weather outlook".
    auto add = [](std::string &names, bool on, const char *name, const std::string &file) {
        if (on && !FileExists(file))
            names += (names.empty() ? "" : ", ") + std::string(name);
    };
    add(wpc, s.winterAccumulationsOn, "Winter accumulations", WinterAccumLocalFile());
    add(wpc, s.wpcQPFOn, "WPC QPF", QPFLocalArchive());
    add(wpc, s.wpcEROOn, "Excessive rainfall outlook", EROLocalArchive());
    add(wpc, s.wpcWWOn, "Winter weather outlook", WinterOutlookLocalArchive());
    net::SetLoaderWait("WPC", wpc.empty() ? std::nullopt : std::optional(net::TLoaderWait{wpc, "WPCFTP", WPCHost()}));
    // An excessive rainfall archive that came but could not be read is named with the reason; the
    // areas drawn before it stay.
    const std::string eroFailure = s.wpcEROOn && FileExists(EROLocalArchive()) ? EROReadFailure() : std::string();
    net::SetLoaderWait("WPCERO", eroFailure.empty()
                                     ? std::nullopt
                                     : std::optional(net::TLoaderWait{"Excessive rainfall outlook", "WPCFTP", WPCHost(),
                                                                      EROArchiveName() + " (" + eroFailure + ")"}));
    const std::string gateway = net::ServiceHostBase(Configuration.serviceHosts.NWSGateway);
    const bool ndfd = s.ndfdOn && !FileExists(NDFDLocalFile(s.ndfdRegionIdx, s.ndfdProdIdx));
    net::SetLoaderWait("NDFD",
                       ndfd ? std::optional(net::TLoaderWait{"NDFD Forecast", "NWSGateway", gateway}) : std::nullopt);
    // A layer drawn from its file: while the file's host fails, the map names it with the host's time
    // of the file still shown.
    const auto shown = [](const char *id, bool on, const char *what, const char *key, const std::string &url,
                          const std::string &file) {
        std::optional<net::TLoaderShown> line;
        // The file can vanish between the existence test and the reading of its time. The entry
        // then stays empty and the refresh goes on.
        try {
            if (on && FileExists(file)) {
                const TDateTime stamp = net::FileLastWriteTimeUTC(file);
                // A stamp at or before the Unix epoch is no usable time and is passed on as 0.
                line = net::TLoaderShown{what, key, url, stamp > core::UnixEpochDateTime ? stamp : 0};
            }
        } catch (const core::EFileError &) {
        }
        net::SetLoaderShown(id, line);
    };
    shown("WinterAccumulationsShown", s.winterAccumulationsOn, "Winter accumulations", "WPCFTP", WinterAccumURL(),
          WinterAccumLocalFile());
    shown("WPCQPFShown", s.wpcQPFOn, "WPC QPF", "WPCFTP", QPFURL(), QPFLocalArchive());
    // Held back while the archive cannot be read, since the waiting entry above already names the
    // product with its reason.
    shown("WPCEROShown", s.wpcEROOn && eroFailure.empty(), "Excessive rainfall outlook", "WPCFTP", EROURL(),
          EROLocalArchive());
    shown("WPCWWShown", s.wpcWWOn, "Winter weather outlook", "WPCFTP", WinterOutlookURL(), WinterOutlookLocalArchive());
    shown("NDFDShown", s.ndfdOn, "NDFD Forecast", "NWSGateway", NDFDURL(s.ndfdRegionIdx, s.ndfdProdIdx),
          NDFDLocalFile(s.ndfdRegionIdx, s.ndfdProdIdx));
}

// A path never checked gives 0, which lies so far back that the check counts as overdue.
TDateTime GetWPCUpdateCheckTime(const std::string &Path) {
    for (const TWPCUpdateCheck &c : WPCUpdateChecks)
        if (c.dfPath == Path)
            return c.dfLastUpdate;
    return 0;
}

void StampWPCUpdateCheck(const std::string &Path) {
    const TDateTime now = NowLocalClock();
    // Updates an existing entry in place, so each path appears once and the lookup can stop at its
    // first match.
    for (TWPCUpdateCheck &c : WPCUpdateChecks)
        if (c.dfPath == Path) {
            c.dfLastUpdate = now;
            return;
        }
    WPCUpdateChecks.push_back({Path, now});
}

// Runs the steps one after another on the loader thread. An exception in one skips the remaining
// steps of this pass, is logged, and still lets the status refresh below run.
void TForecastDataLoader::Pass() {
    // Each step is its own: a damaged archive or a failed decode ends the pass, never the program.
    try {
        if (ProductsStatus.winterAccumulationsOn)
            WinterAccumulationStep();
        if (ProductsStatus.wpcQPFOn)
            QPFStep();
        if (ProductsStatus.wpcEROOn)
            EROStep();
        if (ProductsStatus.wpcWWOn)
            WinterOutlookStep();
        // Waits while a reset is pending: RenderNDFD empties the timeline and then drops the flag,
        // and frames loaded before that would be thrown away.
        if (ProductsStatus.ndfdOn && !NDFDTimelineReset)
            NDFDLoaderStep(this);
    } catch (const std::exception &e) {
        core::CallHook(core::ProductHooks.LogError, std::string("Forecast data loader: ") + e.what());
    }
    RefreshForecastStatusLine();
}

void TForecastDataLoader::Execute() {
    platform::os::SetCurrentThreadName("FcstProdsLoaderThread");
    // The repeat flag is cleared before the pass, so a request that arrives during the pass or the
    // settling wait survives and brings another round. The wait sleeps in 50 ms steps for about
    // four seconds and ends early on a request or when the program closes.
    do {
        repeatFlag = false;
        workingFlag = true;
        Pass();
        workingFlag = false;
        // Settle: changes made in quick succession are gathered into the one repeat pass.
        for (uint32_t waited = 0; waited <= 4000 && !repeatFlag && !ApplicationClosing; waited += 50)
            SleepFor(50);
    } while (repeatFlag && !ApplicationClosing);
}

void RequestForecastDataUpdate() {
    // With no layer on there is nothing to load, but the status must still be refreshed so that
    // messages of the layer just switched off disappear.
    if (!AnyForecastLayerOn()) {
        RefreshForecastStatusLine();
        return;
    }
    // Held from the test to the start, so two threads asking at once cannot both create a loader.
    std::lock_guard lock(loaderLock);
    if (ForecastDataLoader && !ForecastDataLoader->Finished()) {
        // A running loader is not joined by a second one. It picks up the new selection in its
        // next round, and many quick requests fold into that one.
        ForecastDataLoader->repeatFlag = true;
        return;
    }
    // The finished loader is destroyed before its successor is created, so two never exist side by
    // side.
    ForecastDataLoader.reset();
    ForecastDataLoader = std::make_unique<TForecastDataLoader>();
    ForecastDataLoader->Start();
}

// Drops the drawn objects but keeps archives and folders. The empty lists make the next pass call
// the builders again for the products that are on, usually without a download.
void ClearWPCProductObjects() {
    WPCQPFObjects.FreeRenderObjects();
    WPCWinterOutlookObjects.FreeRenderObjects();
    WPCEROObjects.FreeRenderObjects();
    RequestForecastDataUpdate();
}

void WaitForForecastDataLoader() {
    // Kept for the whole wait, so no request can replace the loader being waited for; a thread
    // that asks for an update meanwhile blocks until the loader ends.
    std::lock_guard lock(loaderLock);
    if (ForecastDataLoader)
        ForecastDataLoader->WaitFor();
}
