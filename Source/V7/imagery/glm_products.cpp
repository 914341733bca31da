// The GLM loader: hourly file names, downloads, the in-memory file list, minute bins and the
// hand-over to the renderer.
#include "imagery/glm_products.h"

#include "core/byte_reader.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/retry_gates.h"
#include "imagery/raster_engine.h"
#include "platform/os/thread_pool.h"
#include "render/render_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

std::unique_ptr<TGLMDataFileList> GLMDataFiles;
std::shared_mutex GLMDataLock;
std::array<TGLMRenderList, 2> GLMRenderLists;
std::atomic<TGLMRenderList *> GLMBackRenderList{nullptr};
std::atomic<uint8_t> GLMRenderListPending{glmIdle};
std::atomic<TDateTime> GLMNewestFlashTime{0};
std::atomic<TDateTime> GLMPreviousNewestFlashTime{0};
std::atomic<uint32_t> GLMNewFlashEffect{0};
std::atomic<TDateTime> GLMLastUpdateTime{0};
std::atomic<bool> GLMPaletteReload{true};
std::atomic<bool> GLMFirstPassDone{false};

namespace lightning {
TLoaderHooks LoaderHooks;
}

namespace {

std::mutex loaderLock;
std::atomic<TGLMLoaderThread *> loader{nullptr};

// 2199-01-01, later than any flash.
const TDateTime kFarFuture = core::EncodeDateTime(2199, 1, 1);

TDateTime UTCNow() {
    return core::ProductClock.NowUTC();
}

std::string LocalPath(const std::string &name) {
    return DataFolder + "Text/" + name;
}

bool StartsWithF(const std::string &name) {
    return !name.empty() && name[0] == 'F';
}

TDateTime FlashTime(const TGLMDataFile &entry, const TGLMFlashRecord &r) {
    return entry.fileTime + r.time / 864000.0;
}

} // namespace

bool GLMRecordUsable(const TGLMFlashRecord &r) {
    return std::isfinite(r.latitude) && std::isfinite(r.longitude) && std::fabs(r.latitude) <= 90.0f &&
           std::fabs(r.longitude) <= 180.0f && r.time < 36000;
}

std::string GLMDataFileDamage(const TGLMDataFile &entry, uint64_t fileBytes) {
    std::vector<std::string> reasons;
    if (const uint32_t partial = entry.size % 16)
        reasons.push_back("the file ends " + std::to_string(partial) + " bytes into record " +
                          std::to_string(entry.RecordCount() + 1));
    uint32_t unusable = 0;
    for (uint32_t i = 0; i < entry.RecordCount(); ++i)
        unusable += GLMRecordUsable(entry.Record(i)) ? 0 : 1;
    if (unusable)
        reasons.push_back(std::to_string(unusable) + " of " + std::to_string(entry.RecordCount()) +
                          " records have no position on the map or a time outside the hour");
    if (fileBytes > entry.size)
        reasons.push_back("only the first " + std::to_string(entry.size) + " of " + std::to_string(fileBytes) +
                          " bytes are read");
    std::string out;
    for (const std::string &r : reasons)
        out += (out.empty() ? "" : "; ") + r;
    return out;
}

int64_t ReadGLMDataFile(const std::string &path, TGLMDataFile &entry, uint32_t from) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    in.seekg(0, std::ios::end);
    const auto streamSize = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(streamSize, GLMMaxFileBytes));
    if (size <= from)
        return from;
    entry.data.resize(size);
    in.seekg(from);
    in.read(reinterpret_cast<char *>(entry.data.data() + from), size - from);
    const auto got = static_cast<uint32_t>(std::max<std::streamsize>(in.gcount(), 0));
    entry.data.resize(from + got);
    return from + got;
}

TGLMFlashRecord TGLMDataFile::Record(uint32_t i) const {
    TByteReader r(data.data(), std::min<size_t>(size, data.size()));
    TGLMFlashRecord out;
    if (!r.seek(size_t(i) * 16) || !r.has(16))
        return out;
    out.latitude = r.f32le();
    out.longitude = r.f32le();
    out.area = r.u16le();
    out.energy = r.u16le();
    out.id = r.u16le();
    out.time = r.u16le();
    return out;
}

// ---------------------------------------------------------------------------------------------
// Names

std::vector<TGLMHourlyFile> BuildGLMHourlyFileNames(TDateTime nowUTC, float loopLength) {
    const int count = std::max(1, static_cast<int>(std::trunc(std::max(loopLength, 0.0f))) + 3);
    std::vector<TGLMHourlyFile> out;
    for (int i = 0; i < count; ++i) {
        // Through whole hours, so that an hour boundary is not lost in the fraction of a day.
        const double hours = std::floor((nowUTC - i / 24.0) * 24.0 + 1e-7);
        const TDateTime start = hours / 24.0;
        const core::TDateTimeParts p = core::DecodeDateTime(start + 1.0 / 86400.0 / 10.0);
        char name[32];
        std::snprintf(name, sizeof name, "F_%04d_%02d_%02d_%02d", p.Year, p.Month, p.Day, p.Hour);
        out.push_back({name, start});
    }
    return out;
}

TDateTime GLMFileNameTime(const std::string &name) {
    int y = 0, mo = 0, d = 0, h = 0;
    char tail = 0;
    if (name.size() != 15 || std::sscanf(name.c_str(), "F_%4d_%2d_%2d_%2d%c", &y, &mo, &d, &h, &tail) != 4)
        return 0;
    TDateTime t = 0;
    return core::TryEncodeDateTime(y, mo, d, h, 0, 0, 0, t) ? t : 0;
}

// ---------------------------------------------------------------------------------------------
// Downloads

net::TRetryGates GLMRetries;

namespace {
// The folder of the hourly flash files on the host.
std::string GLMFolderURL() {
    return raster::StaticDataHost() + "/glm";
}
std::string GLMFileURL(const std::string &name) {
    return GLMFolderURL() + "/" + name;
}
} // namespace

void DownloadGLMHourlyFiles(const std::vector<TGLMHourlyFile> &names) {
    if (names.size() < 2)
        return;
    auto fetch = [&](const TGLMHourlyFile &f) {
        const std::string url = GLMFileURL(f.name);
        if (!GLMRetries.Due(url, UTCNow()))
            return;
        DownloadFileIfModified(url, LocalPath(f.name), "GLM_" + f.name);
        GLMRetries.Note(url, net::LastExchangeFailure().empty(), UTCNow());
    };
    auto missing = [](const TGLMHourlyFile &f) {
        std::error_code ec;
        return !fs::exists(LocalPath(f.name), ec);
    };
    fetch(names[0]);
    if (ApplicationClosing)
        return;
    const TDateTime last = GLMLastUpdateTime.load();
    const TDateTime since = UTCNow() - last;
    if (last == 0 || since > 2.0 / 1440.0 || missing(names[1]))
        fetch(names[1]);
    for (size_t i = 2; i < names.size() && !ApplicationClosing; ++i)
        if (last == 0 || since > 4.0 / 1440.0 || missing(names[i]))
            fetch(names[i]);
}

// ---------------------------------------------------------------------------------------------
// The file list

int IndexOfGLMDataFile(const std::string &name) {
    if (!GLMDataFiles)
        return -1;
    for (size_t i = 0; i < GLMDataFiles->Count(); ++i)
        if (GLMDataFiles->Get(i)->name == name)
            return static_cast<int>(i);
    return -1;
}

int64_t GLMDataFileStoredSize(const std::string &name) {
    const int i = IndexOfGLMDataFile(name);
    return i < 0 ? -1 : static_cast<int64_t>(GLMDataFiles->Get(size_t(i))->size);
}

void UpdateGLMFileTimeRange(TGLMDataFile &entry) {
    if (entry.data.empty() || entry.size == 0)
        return;
    entry.maxTime = 0;
    entry.minTime = kFarFuture;
    for (uint32_t i = 0; i < entry.RecordCount(); ++i) {
        const TGLMFlashRecord r = entry.Record(i);
        if (!GLMRecordUsable(r))
            continue;
        const TDateTime t = FlashTime(entry, r);
        entry.minTime = std::min(entry.minTime, t);
        entry.maxTime = std::max(entry.maxTime, t);
    }
}

void AppendGLMDataFiles(const std::vector<TGLMHourlyFile> &names) {
    if (!GLMDataFiles)
        GLMDataFiles = std::make_unique<TGLMDataFileList>();
    TGLMDataFileList &list = *GLMDataFiles;
    for (size_t i = 0; i < list.Count(); ++i) {
        const std::string &have = list.Get(i)->name;
        if (std::none_of(names.begin(), names.end(), [&](const TGLMHourlyFile &f) { return f.name == have; })) {
            list.Delete(i);
            break;
        }
    }
    for (const TGLMHourlyFile &f : names) {
        if (ApplicationClosing)
            return;
        const std::string path = LocalPath(f.name);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            continue;
        const uintmax_t s = fs::file_size(path, ec);
        if (ec || !StartsWithF(f.name) || s <= 16)
            continue;
        const int index = IndexOfGLMDataFile(f.name);
        if (index < 0) {
            auto entry = std::make_unique<TGLMDataFile>();
            entry->name = f.name.substr(0, 15);
            entry->fileTime = f.time;
            const int64_t size = ReadGLMDataFile(path, *entry, 0);
            if (size <= 16)
                continue;
            entry->size = static_cast<uint32_t>(size);
            UpdateGLMFileTimeRange(*entry);
            list.Add(std::move(entry));
        } else {
            TGLMDataFile &entry = *list.Get(size_t(index));
            if (entry.size >= s || entry.size >= GLMMaxFileBytes)
                continue; // unchanged, or shrunk: the contents held stay
            const int64_t size = ReadGLMDataFile(path, entry, entry.size);
            if (size > entry.size) {
                entry.size = static_cast<uint32_t>(size);
                UpdateGLMFileTimeRange(entry);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bins and the exchange

namespace {

// Takes the back list for writing: withdraws an offer the renderer has not taken, or waits for a
// switch in progress to end.
void AcquireBackList() {
    for (;;) {
        uint8_t state = glmPending;
        if (GLMRenderListPending.compare_exchange_strong(state, glmIdle) || state == glmIdle)
            return;
        std::this_thread::yield();
    }
}

TGLMRenderList &BackList() {
    TGLMRenderList *back = GLMBackRenderList.load();
    return back ? *back : GLMRenderLists[0];
}

} // namespace

TGLMRenderList &GLMFrontRenderList() {
    return GLMBackRenderList.load() == &GLMRenderLists[1] ? GLMRenderLists[0] : GLMRenderLists[1];
}

void BuildGLMRenderBins() {
    AcquireBackList();
    TGLMRenderList &list = BackList();
    list.mBins.clear();
    TDateTime start = kFarFuture;
    const size_t count = GLMDataFiles ? GLMDataFiles->Count() : 0;
    for (size_t i = 0; i < count; ++i)
        if (StartsWithF(GLMDataFiles->Get(i)->name))
            start = std::min(start, GLMDataFiles->Get(i)->minTime);
    list.startTime = start;
    for (size_t i = 0; i < count; ++i) {
        if (ApplicationClosing)
            return;
        const TGLMDataFile &entry = *GLMDataFiles->Get(i);
        if (!StartsWithF(entry.name) || entry.size <= 16)
            continue;
        for (uint32_t n = 0; n < entry.RecordCount(); ++n) {
            const TGLMFlashRecord r = entry.Record(n);
            if (!GLMRecordUsable(r))
                continue;
            const TDateTime t = FlashTime(entry, r);
            TDateTime newest = GLMNewestFlashTime.load();
            while (t > newest && !GLMNewestFlashTime.compare_exchange_weak(newest, t)) {
            }
            // Whole minutes through milliseconds, so that a flash on a minute boundary stays in its bin.
            const double minutes = std::floor(std::round(std::fabs(t - start) * 86400000.0) / 60000.0);
            if (minutes < 0 || minutes >= GLMMaxBins)
                continue;
            const auto k = static_cast<size_t>(minutes);
            if (list.mBins.size() < k + 1)
                list.mBins.resize(k + 1);
            list.mBins[k].push_back({t, r.longitude, r.latitude, r.id, r.area, r.energy});
        }
    }
    if (!lightning::PaletteFound())
        GLMPaletteReload = true;
}

void PublishGLMRenderList() {
    GLMRenderListPending = glmPending;
    for (int waited = 0; waited < 1000 && GLMRenderListPending.load() != glmIdle; waited += 20)
        core::ProductClock.Sleep(20);
}

bool ExchangeGLMRenderLists() {
    uint8_t state = glmPending;
    if (!GLMRenderListPending.compare_exchange_strong(state, glmExchanging))
        return false;
    // The list drawn so far becomes the back list; the one just built is drawn from now on. An unset
    // pointer names the first list (the loader fills it), so the list drawn was the second.
    TGLMRenderList *back = GLMBackRenderList.load();
    GLMBackRenderList = back == &GLMRenderLists[1] ? &GLMRenderLists[0] : &GLMRenderLists[1];
    GLMRenderListPending = glmIdle;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The loader

void TGLMLoaderThread::Execute() {
    platform::os::SetCurrentThreadName("GLMLoaderThread");
    for (;;) {
        workingFlag = true;
        repeatFlag = false;
        if (ApplicationClosing)
            break;
        const std::vector<TGLMHourlyFile> names = BuildGLMHourlyFileNames(UTCNow(), ProductsStatus.loopLength);
        if (!GLMFirstPassDone) {
            GLMNewFlashEffect = 0;
            GLMPreviousNewestFlashTime = 0;
            GLMFirstPassDone = true;
            repeatFlag = true;
        } else {
            GLMPreviousNewestFlashTime = GLMNewestFlashTime.load();
        }
        DownloadGLMHourlyFiles(names);
        {
            std::unique_lock lock(GLMDataLock);
            AppendGLMDataFiles(names);
            BuildGLMRenderBins();
            PublishGLMRenderList();
        }
        GLMNewFlashEffect = 1;
        // The stamp is an atomic the loader may write itself; only the window's refresh needs the UI
        // thread, and it is queued so that a shutdown waiting for this loader cannot block it.
        GLMLastUpdateTime = UTCNow();
        lightning::RefreshGLMStatusLine();
        if (lightning::LoaderHooks.LoadFinished) {
            if (raster::Hooks.RunOnUIThread)
                raster::Hooks.RunOnUIThread(lightning::LoaderHooks.LoadFinished, false);
            else
                lightning::LoaderHooks.LoadFinished();
        }
        core::ProductClock.Sleep(1000);
        if (!repeatFlag || ApplicationClosing)
            break;
        core::ProductClock.Sleep(100);
    }
    workingFlag = false;
}

void RequestGLMUpdate() {
    if (!ProductsStatus.lightningOn) {
        lightning::RefreshGLMStatusLine(); // a line about the host goes with the switch
        return;
    }
    std::lock_guard lock(loaderLock);
    TGLMLoaderThread *current = loader.load();
    if (current && !current->Finished()) {
        current->repeatFlag = true;
        return;
    }
    if (current) {
        loader = nullptr;
        try {
            delete current;
        } catch (...) {
        }
    }
    auto *fresh = new TGLMLoaderThread;
    loader = fresh;
    fresh->Start();
}

void FreeGLMDataFiles() {
    {
        std::lock_guard lock(loaderLock);
        if (TGLMLoaderThread *current = loader.exchange(nullptr)) {
            current->WaitFor();
            delete current;
        }
    }
    std::unique_lock lock(GLMDataLock);
    if (!GLMDataFiles)
        return;
    while (GLMDataFiles->Count() > 0)
        GLMDataFiles->Delete(GLMDataFiles->Count() - 1);
    GLMDataFiles.reset();
}

namespace lightning {

TGLMLoaderThread *CurrentLoader() {
    return loader.load();
}

std::string GLMStatusText() {
    return net::LoaderStatusLine("GLM");
}

void RefreshGLMStatusLine() {
    const bool waiting = ProductsStatus.lightningOn && GLMLastUpdateTime.load() != 0 && GLMNewestFlashTime.load() == 0;
    // While the current hour's file fails, the line says when it is asked again.
    const std::string current = BuildGLMHourlyFileNames(UTCNow(), ProductsStatus.loopLength).front().name;
    net::SetLoaderWait("GLM", waiting
                                  ? std::optional(net::TLoaderWait{"Lightning", "StaticData", raster::StaticDataHost(),
                                                                   "", GLMRetries.RetryAt(GLMFileURL(current))})
                                  : std::nullopt);
    // Flashes shown: while the host fails, the map names it with the time of the newest flash.
    const TDateTime newest = GLMNewestFlashTime.load();
    net::SetLoaderShown("GLMShown",
                        ProductsStatus.lightningOn && newest > 0
                            ? std::optional(net::TLoaderShown{"Lightning", "StaticData", GLMFolderURL(), newest})
                            : std::nullopt);
}

} // namespace lightning
