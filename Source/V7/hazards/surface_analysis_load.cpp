#include "hazards/surface_analysis_load.h"

#include "core/globals_files.h"
#include "core/globals_process.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "hazards/vector_display.h"
#include "models/model_pro_products.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

std::vector<TSurfaceAnalysis10mWindFrame> SurfaceAnalysis10mWindFramesWork;
std::vector<TSurfaceAnalysisMSLPFrame> SurfaceAnalysisMSLPFramesWork;
std::atomic<bool> SurfaceAnalysis10mWindFramesNew{false};
std::atomic<bool> SurfaceAnalysisMSLPFramesNew{false};
std::atomic<bool> SurfaceAnalysisMSLPActive{false};
std::atomic<bool> SurfaceAnalysis10mWindFileLock{false};
std::atomic<bool> SurfaceAnalysisMSLPFileLock{false};
std::atomic<bool> SurfaceAnalysis10mWindFramesBusy{false};
std::atomic<bool> SurfaceAnalysisMSLPFramesBusy{false};

namespace hazards {

namespace {

constexpr double HoursPerDay = 24.0;

// Whole hours since 1899-12-30 (the hour the time lies in).
int64_t HourIndex(TDateTime t) {
    return static_cast<int64_t>(std::floor(t * HoursPerDay + 1e-7));
}

core::TDateTimeParts HourParts(int64_t hour) {
    const int64_t day = hour >= 0 ? hour / 24 : -((-hour + 23) / 24);
    core::TDateTimeParts parts = core::DecodeDateTime(static_cast<TDateTime>(day));
    parts.Hour = static_cast<int>(hour - day * 24);
    return parts;
}

TDateTime HourTime(int64_t hour) {
    const core::TDateTimeParts p = HourParts(hour);
    return core::EncodeDateTime(p.Year, p.Month, p.Day, p.Hour);
}

std::string Format(const char *pattern, int a, int b = 0, int c = 0) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The folder of the WPC host that holds the analyses.
constexpr std::string_view AnalysisFolder = "/discussions";

std::string HostBase(const std::string &host) {
    std::string base = host;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// The fronts' status line: while fronts or centres are on and not one of the analyses of the window
// is on disk, the loader waits for them from the WPC host.
void RefreshSurfaceAnalysisStatusLine(const std::vector<std::pair<std::string, TDateTime>> &files,
                                      const std::string &host) {
    TDateTime newestHeld = 0;
    for (const auto &[file, time] : files)
        if (GetFileSizeOrZero(file) > 0)
            newestHeld = std::max(newestHeld, time);
    const bool held = newestHeld > 0;
    net::SetLoaderWait("Fronts", !files.empty() && !held
                                     ? std::optional(net::TLoaderWait{"Surface analysis fronts", "WPC", host})
                                     : std::nullopt);
    // The analyses shown are as new as the newest analysis time held.
    net::SetLoaderShown("FrontsShown",
                        held ? std::optional(net::TLoaderShown{"Surface analysis fronts", "WPC",
                                                               host + std::string(AnalysisFolder), newestHeld})
                             : std::nullopt);
}

bool Missing(float value) {
    return value == 9999.0f || value == -9999.0f;
}

uint16_t RoundedUnsigned(double value) {
    return static_cast<uint16_t>(std::nearbyint(value));
}

struct TGridLayer {
    bool wind;
    const char *fieldLine;
    const char *prefix;
    std::atomic<bool> &fileLock;
    std::atomic<bool> *framesBusy; // guards the work array against the renderer's copy; none: unguarded
};

TGridLayer WindLayer{true, "VGRD:10 m above ground:1 hour fcst:", "SA_WIND_", SurfaceAnalysis10mWindFileLock,
                     &SurfaceAnalysis10mWindFramesBusy};
TGridLayer MSLPLayer{false, "MSLMA:mean sea level:1 hour fcst:", "SA_MSLP_", SurfaceAnalysisMSLPFileLock,
                     &SurfaceAnalysisMSLPFramesBusy};

std::string WithExtension(const std::string &file, const std::string &extension) {
    return fs::path(file).replace_extension(extension).string();
}

// Loads a processed file into a frame's values; false when it is missing, locked, being written or
// of the wrong size.
bool LoadProcessedFile(const std::string &processed, std::atomic<bool> &fileLock, std::vector<uint16_t> &values) {
    for (int waited = 0; fileLock.load() && waited < 400; waited += 10)
        core::ProductClock.Sleep(10);
    if (fileLock.load() || !IsFileUnlocked(processed))
        return false;
    fileLock = true;
    std::string bytes;
    const bool read = core::ReadFileBytes(processed, bytes) && bytes.size() == SurfaceProcessedFileBytes;
    if (read) {
        values.resize(RAPGridPoints);
        std::memcpy(values.data(), bytes.data(), SurfaceProcessedFileBytes);
    }
    fileLock = false;
    return read;
}

template <class TFrame>
void AppendFrame(std::vector<TFrame> &work, const std::string &processed, const TGridLayer &layer, TDateTime valid) {
    TFrame frame;
    frame.timestamp = valid;
    if (LoadProcessedFile(processed, layer.fileLock, frame.data))
        work.push_back(std::move(frame));
}

bool DecodeGrib(const std::string &grib, const TGridLayer &layer) {
    if (!IsFileUnlocked(grib))
        return false;
    const std::string dat = WithExtension(grib, ".dat");
    RunHiddenProcessAndWait(
        DegribCommandLine({grib, "-Data", "-out", dat, "-Index", WithExtension(grib, ".ind"), "-msg", "0"}));
    // Exactly the grids asked for on the RAP grid: anything else (another grid, a short file) is
    // refused rather than read as this grid.
    const size_t expected = (layer.wind ? 2 : 1) * RAPGridFloatBytes;
    std::string bytes;
    if (!core::ReadFileBytes(dat, bytes) || bytes.size() != expected) {
        std::error_code ec;
        fs::remove(dat, ec);
        return false;
    }
    std::vector<float> grid(bytes.size() / 4);
    std::memcpy(grid.data(), bytes.data(), bytes.size());
    std::string out(SurfaceProcessedFileBytes, '\0');
    for (size_t k = 0; k < RAPGridPoints; ++k) {
        const uint16_t value =
            layer.wind ? EncodeSurfaceWind(grid[k], grid[RAPGridPoints + k]) : EncodeSurfacePressure(grid[k]);
        std::memcpy(out.data() + 2 * k, &value, 2);
    }
    const std::string processed = grib + "_processed.dat";
    try {
        layer.fileLock = true;
        core::WriteFileAtomically(processed, out);
        layer.fileLock = false;
        layer.fileLock = true;
        core::WriteFileAtomically(processed + ".temp", out);
        layer.fileLock = false;
    } catch (const core::EFileError &) {
        layer.fileLock = false;
        return false;
    }
    return true;
}

// Replaces the work array with the pass's frames, under the layer's busy flag when it has one; false
// when the renderer held the flag for 400 ms (the frames then wait for another pass).
template <class TFrame>
bool PublishFrames(const TGridLayer &layer, std::vector<TFrame> &work, std::vector<TFrame> &built) {
    if (!layer.framesBusy) {
        work.swap(built);
        return true;
    }
    for (int waited = 0; layer.framesBusy->exchange(true); waited += 10) {
        if (waited >= 400 || ApplicationClosing)
            return false;
        core::ProductClock.Sleep(10);
    }
    work.swap(built);
    *layer.framesBusy = false;
    return true;
}

template <class TFrame> bool GridPass(const TGridLayer &layer, bool on, std::vector<TFrame> &work) {
    const int count = SurfaceGridFrameCount(on);
    SetFPUDoublePrecision();
    TSurfaceGridFrames frames = SurfaceGridFrameList(core::ProductClock.NowUTC(), count, layer.prefix);
    if (!layer.wind && SurfaceAnalysisHooks().MarkMSLPTextureSlot)
        for (int i = 0; i < count; ++i)
            SurfaceAnalysisHooks().MarkMSLPTextureSlot(i, frames.ValidTimes[size_t(i)]);
    std::reverse(frames.InventoryURLs.begin(), frames.InventoryURLs.end());
    std::reverse(frames.FileNames.begin(), frames.FileNames.end());
    std::reverse(frames.ValidTimes.begin(), frames.ValidTimes.end());
    // Built aside: the renderer copies the work array while the downloads and decodes of a pass run.
    std::vector<TFrame> built;
    if (!on)
        return PublishFrames(layer, work, built);
    std::error_code ec;
    fs::create_directories(DataFolder + "Model", ec);
    for (int i = 0; i < count; ++i) {
        const std::string grib = DataFolder + "Model/" + frames.FileNames[size_t(i)];
        const std::string processed = grib + "_processed.dat";
        // A processed file of any other size (cut short, from another layout) is built again.
        if (fs::exists(processed, ec) && GetFileSizeOrZero(processed) != int64_t(SurfaceProcessedFileBytes))
            fs::remove(processed, ec);
        if (!fs::exists(processed, ec)) {
            if (GetFileSizeOrZero(grib) == 0) {
                fs::remove(grib, ec);
                DownloadGRIBFieldsByIndex(i, frames.InventoryURLs, frames.FileNames, ":", "", "", layer.fieldLine);
            }
            if (GetFileSizeOrZero(grib) > 0)
                DecodeGrib(grib, layer);
        }
        AppendFrame(built, processed, layer, frames.ValidTimes[size_t(i)]);
    }
    return PublishFrames(layer, work, built);
}

} // namespace

TSurfaceAnalysisHooks &SurfaceAnalysisHooks() {
    static TSurfaceAnalysisHooks hooks;
    return hooks;
}

TDateTime NewestSurfaceAnalysisTime(TDateTime nowUTC) {
    const core::TDateTimeParts p = core::DecodeDateTime(nowUTC);
    TDateTime t = core::EncodeDateTime(p.Year, p.Month, p.Day, 21);
    for (int k = 0; k < 10; ++k) {
        if (nowUTC >= t + 5700.0 / core::SecondsPerDay)
            break;
        t -= 3.0 / HoursPerDay;
    }
    return HourTime(HourIndex(t + 1.0 / core::MillisecondsPerDay));
}

std::string SurfaceAnalysisRemoteName(TDateTime analysisTime) {
    return Format("codsus%02d_hr", HourParts(HourIndex(analysisTime + 1.0 / core::MillisecondsPerDay)).Hour);
}

std::string SurfaceAnalysisLocalName(TDateTime analysisTime) {
    const core::TDateTimeParts p = HourParts(HourIndex(analysisTime + 1.0 / core::MillisecondsPerDay));
    return Format("codsus%d%d_hr", p.Day, p.Hour);
}

TDateTime NewestRAPCycle(TDateTime nowUTC) {
    const core::TDateTimeParts now = core::DecodeDateTime(nowUTC);
    int64_t cycle = HourIndex(nowUTC) - (now.Minute == 0 ? 2 : 1);
    if (HourParts(cycle).Hour == 0 && now.Hour == 1 && now.Minute <= 29)
        cycle -= 1;
    return HourTime(cycle);
}

int SurfaceGridFrameCount(bool on) {
    if (!on)
        return 0;
    if (SurfaceAnalysisHooks().LoadRAP32KMProjection)
        SurfaceAnalysisHooks().LoadRAP32KMProjection();
    if (render::Hooks.TimelineLiveMode ? render::Hooks.TimelineLiveMode() : true)
        return 1;
    if (ProductsStatus.loopLength.load() > 6.0f)
        ProductsStatus.loopLength = 6.0f;
    const float loop = ProductsStatus.loopLength.load();
    return loop < 3.0f ? 4 : static_cast<int>(std::nearbyint(loop + 1.0f));
}

TSurfaceGridFrames SurfaceGridFrameList(TDateTime nowUTC, int count, const std::string &prefix) {
    TSurfaceGridFrames frames;
    int64_t cycle = HourIndex(NewestRAPCycle(nowUTC) + 1.0 / core::MillisecondsPerDay);
    const std::string host = HostBase(Configuration.serviceHosts.NOMADS.load());
    for (int i = 0; i < count; ++i, --cycle) {
        const core::TDateTimeParts c = HourParts(cycle), v = HourParts(cycle + 1);
        frames.InventoryURLs.push_back(host + "/pub/data/nccf/com/rap/prod/rap." +
                                       Format("%04d%02d%02d", c.Year, c.Month, c.Day) + "/rap.t" +
                                       Format("%02d", c.Hour) + "z.awip32f01.grib2.idx");
        frames.FileNames.push_back(prefix + Format("%04d%02d%02d", v.Year, v.Month, v.Day) + "_" +
                                   Format("%02d00", v.Hour) + ".grib2");
        frames.ValidTimes.push_back(HourTime(cycle + 1));
    }
    return frames;
}

uint16_t EncodeSurfaceWind(float u, float v) {
    if (Missing(u) || Missing(v))
        return 0;
    const double a = u, b = v;
    const int flag = b > 0 ? 1 : (a > 0 ? 2 : 0);
    const double direction = b != 0 ? std::atan(a / b) + flag * M_PI : M_PI / 2 - flag * M_PI / 2;
    const double speed = std::sqrt(a * a + b * b) * 2.23694;
    if (speed > 180)
        return 0;
    // The bearing the wind blows from, kept in 0..359 (a pure west wind comes out as -90, and
    // 359.5 and above round to 360).
    int degrees = static_cast<int>(std::nearbyint(direction * 57.29577951308232));
    degrees = ((degrees % 360) + 360) % 360;
    return static_cast<uint16_t>(RoundedUnsigned(speed) * 360 + degrees);
}

uint16_t EncodeSurfacePressure(float pascals) {
    if (Missing(pascals))
        return 0;
    // Clamped rather than wrapped, so that 0 keeps meaning missing and extremes stay extremes.
    const double scaled = std::nearbyint((double(pascals) - 90000.0) / 16000.0 * 65535.0);
    return static_cast<uint16_t>(std::clamp(scaled, 1.0, 65535.0));
}

bool DecodeSurfaceGrib(const std::string &gribFile, bool wind) {
    return DecodeGrib(gribFile, wind ? WindLayer : MSLPLayer);
}

void RegisterSurfaceAnalysisLoaders(core::TProductHooks &hooks) {
    hooks.CreateSurfaceAnalysisLoader = [] {
        return static_cast<TZRK4ProductLoaderThread *>(new TSurfaceAnalysisLoaderThread());
    };
    hooks.CreateSurfaceWindVectorLoader = [] {
        return static_cast<TZRK4ProductLoaderThread *>(new TSurfaceWindVectorLoaderThread());
    };
    hooks.CreateSurfacePressureContourLoader = [] {
        return static_cast<TZRK4ProductLoaderThread *>(new TSurfacePressureContourLoaderThread());
    };
}

} // namespace hazards

void TSurfaceAnalysisLoaderThread::Pass() {
    const TDateTime now = core::ProductClock.NowUTC();
    SetFPUDoublePrecision();
    const TDateTime newest = hazards::NewestSurfaceAnalysisTime(now);
    if (!ProductsStatus.saFrontsOn.load() && !ProductsStatus.saCentersOn.load()) {
        hazards::RefreshSurfaceAnalysisStatusLine({}, "");
        return;
    }
    hazards::TSurfaceAnalysisHooks &hooks = hazards::SurfaceAnalysisHooks();
    const std::string folder = DataFolder + "Text/";
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::vector<std::pair<std::string, TDateTime>> files;
    const std::string host = hazards::HostBase(Configuration.serviceHosts.WPC.load());
    for (int k = 0; k < 5; ++k) {
        const TDateTime t = newest - k * 3.0 / 24.0;
        const std::string remote = hazards::SurfaceAnalysisRemoteName(t);
        const std::string local = folder + hazards::SurfaceAnalysisLocalName(t);
        if (GetFileSizeOrZero(local) == 0)
            DownloadFileIfModified(host + std::string(hazards::AnalysisFolder) + "/" + remote, local, "SA_" + remote);
        files.emplace_back(local, t);
    }
    hazards::RefreshSurfaceAnalysisStatusLine(files, host);
    hazards::TMapObjectSetPair &fronts = hazards::FrontObjectPair;
    if (fronts.BothEmpty())
        fronts.New = false;
    if (fronts.Building.load()) {
        repeatFlag = true;
    } else if (!fronts.New.load()) {
        if (hooks.ClearSurfaceAnalyses)
            hooks.ClearSurfaceAnalyses();
        // Bulletins that could not be read are named on a status line of their own until a pass reads
        // them; the parser removed them, so that the next pass fetches them again.
        std::string unreadable;
        if (hooks.ParseWPCSurfaceAnalysis)
            for (const auto &[file, time] : files)
                if (GetFileSizeOrZero(file) > 0 && !hooks.ParseWPCSurfaceAnalysis(file, time))
                    unreadable += (unreadable.empty() ? "" : ", ") + fs::path(file).filename().string();
        net::SetLoaderWait("FrontsUnreadable",
                           unreadable.empty()
                               ? std::nullopt
                               : std::optional(net::TLoaderWait{"Surface analysis fronts", "WPC", host,
                                                                unreadable + " (could not be read; asked for again)"}));
        if (hooks.BuildSurfaceAnalysisObjects)
            hooks.BuildSurfaceAnalysisObjects(fronts.TargetIndex());
    }
}

void TSurfaceAnalysisLoaderThread::Execute() {
    RunPasses(
        "SALoaderThread", [this] { Pass(); }, core::SurfaceAnalysisLoaderStamp);
}

void TSurfaceWindVectorLoaderThread::Pass() {
    const bool on = ProductsStatus.saWindVectorsOn.load();
    if (!hazards::GridPass(hazards::WindLayer, on, SurfaceAnalysis10mWindFramesWork)) {
        repeatFlag = true;
        return;
    }
    // The symbol positions are laid out by the next frame, now that the RAP table may be loaded.
    if (on)
        VectorFieldRebuildRequested = true;
    SurfaceAnalysis10mWindFramesNew = true;
}

void TSurfaceWindVectorLoaderThread::Execute() {
    RunPasses(
        "10mWindLoaderThread", [this] { Pass(); }, core::WindVectorLoaderStamp);
}

void TSurfacePressureContourLoaderThread::Pass() {
    const bool on = ProductsStatus.saMSLPOn.load();
    if (on)
        SurfaceAnalysisMSLPActive = true;
    hazards::GridPass(hazards::MSLPLayer, on, SurfaceAnalysisMSLPFramesWork);
    if (on)
        SurfaceAnalysisMSLPFramesNew = true;
    else
        SurfaceAnalysisMSLPActive = false;
}

void TSurfacePressureContourLoaderThread::Execute() {
    RunPasses(
        "MSLPLoaderThread", [this] { Pass(); }, core::MSLPLoaderStamp);
}
