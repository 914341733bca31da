// The MRMS loader: listing, download, decompression, decoding, resampling into the ".l8" frame cache,
// upload into the frame loop, and the scheduler's and the timeline's questions about it.
#include "imagery/mrms_products.h"

#include "core/cache_prune.h"
#include "core/globals_files.h"
#include "core/globals_process.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "platform/os/thread_pool.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Ordered oldest to newest, so back() is the newest frame and the tail lines up with the tail of
// the index. The size can exceed the configured count by one between two passes.
TRasterProductFrameArray MRMSFrames;
std::mutex MRMSFramesLock;

namespace {

// Held while a loader is started, waited for or deleted. The thread itself must not take it,
// because RequestMRMSUpdate and FreeMRMSLoader wait for that thread with the lock held.
std::mutex loaderLock;                             // the loader slot's operations
std::atomic<TMRMSProductLoader *> loader{nullptr}; // the one loader, or none
// Zero means no clean-up has run yet, which makes the first round of Execute do one.
std::atomic<TDateTime> lastCleanup{0};             // local time of the last cache clean-up

TDateTime LocalNow() {
    return core::ProductClock.NowLocal();
}
TDateTime UTCNow() {
    return core::ProductClock.NowUTC();
}

std::string MRMSFolder() {
    return DataFolder + "MRMS/";
}

std::string WithExtension(const std::string &path, const std::string &extension) {
    return fs::path(path).replace_extension(extension).string();
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A missing or unreadable file counts as 0 bytes, so the wait in DecodeMRMSFrame treats it like a
// file that is still too short.
uint64_t FileSize(const std::string &path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

void RemoveFile(const std::string &path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Without a hook the timeline counts as live, and Pass then loads only the newest frame.
bool LiveMode() {
    return render::Hooks.TimelineLiveMode ? render::Hooks.TimelineLiveMode() : true;
}

size_t SampleBytes(int32_t w) {
    return MRMSProductTable[size_t(w)].sample == 1 ? 2 : 1;
}

// The optional compressed cache of a reflectivity frame: product number + "_" + yyyymmddhhnn.
std::string CompressedCacheName(int32_t w, TDateTime time) {
    const core::TDateTimeParts p = core::DecodeDateTime(time);
    char stamp[16];
    // Twelve digits and the terminator take 13 of the 16 bytes for a four-digit year. The zero
    // padding keeps the fields at fixed places.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute);
    return MRMSFolder() + std::to_string(w) + "_" + stamp;
}

std::string FormatNewest(TDateTime time) {
    std::string text;
    FormatDisplayTime(false, nullptr, text, time);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Scheduler and requests

bool IsMRMSUpdateDue() {
    TMainEventTimerThread *scheduler = MainEventTimer.load();
    if (!ProductsStatus.mrmsOn || !scheduler || ApplicationClosing)
        return false;
    // The product number indexes two tables below, so a value past the end is pulled back to the
    // last product.
    const int32_t w = std::min<int32_t>(ProductsStatus.mrmsProduct, MRMSProductCount - 1);
    // Stays true while the product has no index entries, so a product without a listing is asked
    // for again.
    bool due = true;
    {
        std::lock_guard lock(MRMSIndexLock);
        const std::vector<TMRMSIndex> &indices = MRMSProductIndices[size_t(w)].indices;
        if (!indices.empty())
            due = UTCNow() - indices.back().timestamp >= MRMSProductTable[size_t(w)].updateInterval / 1440.0;
    }
    // Times are in days, so 1.25 / 1440 is 75 seconds. Execute stamps mrmsLastUpdate at the start
    // of each round, which spaces out attempts even when the host has nothing newer.
    return due && LocalNow() - scheduler->mrmsLastUpdate.load() > 1.25 / 1440.0;
}

void RequestMRMSUpdate() {
    if (!core::AskHook(core::ProductHooks.DeviceExists, false))
        return;
    // With the layer off the frames are only invalidated, and no loader is started.
    if (!ProductsStatus.mrmsOn) {
        std::lock_guard lock(MRMSFramesLock);
        InvalidateRasterProductFrames(false, MRMSFrames, false);
        return;
    }
    std::lock_guard lock(loaderLock);
    TMRMSProductLoader *current = loader.load();
    // A busy loader is not interrupted: it sees repeatFlag between steps, cuts its work short and
    // runs another round with the current product.
    if (current && current->workingFlag) {
        current->repeatFlag = true;
        return;
    }
    // A loader that is no longer working may still be finishing its thread function, so it is
    // waited for before its object is deleted.
    if (current) {
        current->WaitFor();
        loader = nullptr;
        delete current;
    }
    auto *fresh = new TMRMSProductLoader;
    // Working from the start: a request before its first pass begins asks for a repeat, never waits.
    fresh->workingFlag = true;
    // Published before the thread starts, so CurrentLoader already returns it when the first pass
    // runs.
    loader = fresh;
    fresh->Start();
}

namespace mrms {

void FreeMRMSLoader() {
    std::lock_guard lock(loaderLock);
    // The slot is emptied first, so CurrentLoader returns null while the wait goes on. Nothing
    // here tells the thread to stop; it ends by itself, earlier when ApplicationClosing is set.
    if (TMRMSProductLoader *current = loader.exchange(nullptr)) {
        current->WaitFor();
        delete current;
    }
}

// Reads the slot without loaderLock and does not keep the object alive: a later RequestMRMSUpdate
// or FreeMRMSLoader may delete it.
TMRMSProductLoader *CurrentLoader() {
    return loader.load();
}

} // namespace mrms

// Counts from the oldest loaded frame of the selected product to the end of the array. With 6
// frames and the first match at index 2 the result is 4, even if a later frame is not loaded.
int32_t MRMSLoopFrameCount() {
    std::lock_guard lock(MRMSFramesLock);
    const size_t n = MRMSFrames.size();
    for (size_t i = 0; i < n; ++i)
        if (MRMSFrames[i].Loaded && MRMSFrames[i].ProductIdx == ProductsStatus.mrmsProduct)
            return static_cast<int32_t>(n - i);
    return 0;
}

// The oldest loaded frame's time, but no earlier than loopLength hours ago: with a length of 2 and
// a frame 3 hours old, the loop starts 2 hours ago. Returns -1 when no frame matches.
TDateTime MRMSLoopStartTime() {
    std::lock_guard lock(MRMSFramesLock);
    for (const TRasterProductFrame &f : MRMSFrames)
        if (f.Loaded && f.ProductIdx == ProductsStatus.mrmsProduct)
            return std::max<TDateTime>(f.Timestamp, UTCNow() - ProductsStatus.loopLength / 24.0);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The loader thread

void TMRMSProductLoader::Execute() {
    platform::os::SetCurrentThreadName("MRMSLoaderThread");
    SetFPUDoublePrecision();
    for (;;) {
        if (MRMSDisplayRanges[0][1] != 100.0f)
            for (int32_t p = 0; p < MRMSProductCount; ++p) {
                float lo = 0, hi = 0;
                GetMRMSProductValueRange(p, lo, hi);
                MRMSDisplayRanges[size_t(p)][0] = lo;
                MRMSDisplayRanges[size_t(p)][1] = hi;
            }
        // Cleared before the work begins, so a request that arrives during the pass is still set
        // at the check that ends the loop.
        repeatFlag = false;
        // Pass clears this flag at its end, so a repeated round has to set it again.
        workingFlag = true;
        if (TMainEventTimerThread *scheduler = MainEventTimer.load())
            scheduler->mrmsLastUpdate = LocalNow();
        if (ApplicationClosing)
            break;
        if (ProductsStatus.mrmsOn) {
            // The product is fixed for the whole pass. A change made meanwhile takes effect in the
            // next round, which the selection asks for through repeatFlag.
            workProdIdx = std::min<uint8_t>(ProductsStatus.mrmsProduct, MRMSProductCount - 1);
            Pass();
        }
        const TDateTime last = lastCleanup.load();
        if (last == 0 || LocalNow() - last > 10.0 / 1440.0) {
            lastCleanup = LocalNow();
            DeleteOldFiles(MRMSFolder(), "*", 2.0f);
            // Files with this word in their name get the smaller limit. The compressed cache files
            // are named by product number and time, so only the first rule covers them.
            DeleteOldFiles(MRMSFolder(), "*Reflectivity*", 1.5f);
        }
        if (!repeatFlag || ApplicationClosing)
            break;
        core::ProductClock.Sleep(10);
    }
    // Needed for the exit on closing, which leaves the loop after the flag was set and without
    // running Pass.
    workingFlag = false;
}

void TMRMSProductLoader::Pass() {
    const int32_t w = workProdIdx;
    const TDateTime newest = ScrapeMRMSIndex(w, w <= 2, true);

    // The setting is brought into 1 to 20 and written back, so the array below has at least one
    // frame and back() is valid.
    const uint8_t count = std::clamp<uint8_t>(Settings.mrmsFrames.load(), 1, 20);
    Settings.mrmsFrames = count;
    int32_t last = 0;
    bool loadLast = false;
    {
        std::lock_guard lock(MRMSFramesLock);
        // Any difference in size empties the whole loop. With 6 configured and 7 held after an
        // append, the array shrinks to 6 and all of them restart with time 0, so the newest time
        // then goes into the last slot instead of a new one.
        if (MRMSFrames.size() != count) {
            MRMSFrames.resize(count);
            for (int32_t i = 0; i < count; ++i) {
                MRMSFrames[size_t(i)].Timestamp = 0;
                ResetRasterProductFrame(i, MRMSFrames);
            }
        }
        // Frames of other products go; their textures are released now.
        InvalidateRasterProductFrames(true, MRMSFrames, false);
        last = static_cast<int32_t>(MRMSFrames.size()) - 1;
        const TDateTime lastTime = MRMSFrames.back().Timestamp;
        // An empty index gives newest = 0, which is not later than any stored time, so nothing is
        // added.
        if (newest > lastTime) {
            if (lastTime == 0) {
                MRMSFrames.back().Timestamp = newest;
            } else {
                // One frame more until the next pass restores the configured length.
                MRMSFrames.emplace_back();
                MRMSFrames.back().Timestamp = newest;
                ++last;
            }
            ResetRasterProductFrame(last, MRMSFrames);
            loadLast = true;
        }
    }
    // Loading happens after the lock is released, because DecodeMRMSFrame takes MRMSFramesLock
    // itself and a std::mutex cannot be locked twice by one thread.
    if (loadLast)
        LoadMRMSFrame(last, w);
    // Covers a newest frame that failed on an earlier pass or just now; it gets another try
    // although no newer file exists.
    if (!MRMSFrames[size_t(last)].Loaded)
        LoadMRMSFrame(last, w);

    if (Settings.mrmsPrecipTyping) {
        bool empty = false;
        {
            std::lock_guard lock(MRMSTypingLock);
            empty = MRMSTypingFrames.empty();
        }
        if (empty)
            core::CallHook(core::ProductHooks.RequestPrecipTypingUpdate);
    }

    const auto entries = static_cast<int32_t>(entries_.size());
    // Older frames are filled in only outside live mode, from the second newest backwards.
    if (!LiveMode() && entries >= 3) {
        const auto frameCount = static_cast<int32_t>(MRMSFrames.size());
        const TDateTime oldest = newest - ProductsStatus.loopLength / 24.0;
        for (int32_t s = frameCount - 2; s >= 0; --s) {
            // Counts back equally far in both lists: with 10 entries and 6 frames, slot 4 is one
            // before the last and takes entry 9 - (5 - 4) = 8.
            const int32_t k = (entries - 1) - ((frameCount - 1) - s);
            if (k < 0 || repeatFlag || ApplicationClosing)
                break;
            const TDateTime t = entries_[size_t(k)].timestamp;
            // Ends at the first entry outside the loop length or the first slot that already
            // carries its time. After one new file was appended, the slot before it usually
            // matches at once and the older ones are left as they are.
            if (t < oldest || MRMSFrames[size_t(s)].Timestamp == t)
                break;
            MRMSFrames[size_t(s)].Timestamp = t;
            LoadMRMSFrame(s, w);
        }
    }

    // From here a new request waits for this thread and starts a fresh loader instead of asking
    // for a repeat.
    workingFlag = false;
    // Tests the entries, not the last download: when a refresh fails but an earlier listing is
    // still held, the status reports the newest frame of that listing.
    if (entries_.empty())
        MRMSStatusText = "Error loading chosen product." + (indexFailure_.empty() ? "" : "\r\n" + indexFailure_);
    else
        MRMSStatusText = "Loaded.\r\nNewest frame " + FormatNewest(entries_.back().timestamp);
}

TDateTime TMRMSProductLoader::ScrapeMRMSIndex(int32_t w, bool thin, bool showStatus) {
    const TDateTime t0 = UTCNow();
    TMRMSProductIndex &index = MRMSProductIndices[size_t(w)];
    TDateTime lastUpdated = 0;
    {
        std::lock_guard lock(MRMSIndexLock);
        // Copied out so that the lock is not held during the download, which would block
        // IsMRMSUpdateDue.
        lastUpdated = index.lastUpdated;
    }
    // Half the product's update interval, at most 2.5 minutes, as a fraction of a day: an interval
    // of 2 gives 1 minute, an interval of 10 gives 2.5.
    const double interval = std::min(MRMSProductTable[size_t(w)].updateInterval / 2.0, 2.5) / 1440.0;
    if (lastUpdated == 0 || t0 - lastUpdated >= interval) {
        if (showStatus)
            MRMSStatusText = "Status: Loading MRMS index...";
        const std::string base = mrms::ListingBase(w);
        std::string body, why;
        try {
            body = DownloadToString(base, "MRMSIndex");
            why = net::LastExchangeFailure();
        } catch (const std::exception &e) {
            body.clear();
            why = e.what();
        }
        std::vector<TMRMSIndex> parsed;
        // Only a listing the host gave as one is read: the error page of a folder it does not hold
        // (404) would read as a listing without files.
        if (why.empty() && mrms::ParseIndexListing(body, w, thin, base, parsed)) {
            std::lock_guard lock(MRMSIndexLock);
            // Moves only on success, so after a failed fetch the next pass tries again without
            // waiting for the interval.
            index.lastUpdated = t0;
            index.indices = std::move(parsed);
            indexFailure_.clear();
        } else {
            // The status names the host asked and its answer (or the connection's failure).
            const size_t path = base.find('/', base.find("://") == std::string::npos ? 0 : base.find("://") + 3);
            // The search for the slash starts behind the scheme's "://". If there is no slash,
            // path is npos and substr keeps the whole base.
            const std::string host = base.substr(0, path);
            indexFailure_ =
                host + " (" +
                (why.empty() ? "its listing names no " + MRMSProductTable[size_t(w)].caption + " file" : why) + ")";
        }
    }
    std::lock_guard lock(MRMSIndexLock);
    // The pass works on its own copy, so its entry positions stay valid if the shared index is
    // replaced. After a skipped or failed download this is the earlier list.
    entries_ = index.indices;
    return entries_.empty() ? 0 : entries_.back().timestamp;
}

void TMRMSProductLoader::LoadMRMSFrame(int32_t s, int32_t w) {
    const auto frameCount = static_cast<int32_t>(MRMSFrames.size());
    // Aligns the ends of both lists: with 10 entries and 6 frames, slot 5 takes entry 9 and slot 0
    // entry 4. With only 3 entries slot 2 gives -1, and the frame is left alone.
    const int32_t k = static_cast<int32_t>(entries_.size()) + s - frameCount;
    TRasterProductFrame &frame = MRMSFrames[size_t(s)];
    if (frame.Loaded || k < 0)
        return;
    MRMSStatusText = LiveMode() ? std::string("Loading newest frame...")
                                : "Loading frame " + std::to_string(frameCount - s) + " of " +
                                      std::to_string(Settings.mrmsFrames + 1) + "...";
    const TMRMSIndex &entry = entries_[size_t(k)];
    frame.Timestamp = entry.timestamp;
    if (w <= 2 && !repeatFlag) {
        const std::string packed = CompressedCacheName(w, entry.timestamp);
        if (FileExists(packed)) {
            const std::string l8 = packed + ".l8";
            // The packed file is inflated once; later loads use the ".l8" file beside it.
            if (!FileExists(l8)) {
                std::string bytes, samples;
                if (core::ReadFileBytes(packed, bytes) &&
                    core::InflateBytes(bytes, samples, uint64_t(mrms::TextureWidth) * mrms::TextureHeight * 2))
                    core::WriteFileAtomically(l8, samples);
            }
            DecodeMRMSFrame(s, w, l8);
            return;
        }
    }
    DecodeMRMSFrame(s, w, FetchMRMSGrib(entry));
}

// Takes up the work at the furthest stage found on disk: the finished ".l8", then the GRIB2 file,
// then the gzip file, then the download. The returned path may not exist after a failure;
// DecodeMRMSFrame checks for that.
std::string TMRMSProductLoader::FetchMRMSGrib(const TMRMSIndex &entry) {
    const std::string folder = MRMSFolder();
    const std::string n = folder + mrms::DownloadName(entry);
    const std::string d = folder + mrms::DecodedName(entry);
    if (FileExists(d + ".l8"))
        return d + ".l8";
    const std::string grib = d + ".grib2", gz = n + ".grib2.gz";
    if (!FileExists(grib) && !FileExists(gz)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        DownloadFileIfModified(entry.filename, gz);
    }
    if (FileExists(gz) && !FileExists(grib)) {
        try {
            GunzipFile(gz, grib);
        } catch (const std::exception &) {
            RemoveFile(grib); // a cut or damaged download: fetched again by a later pass
        }
        // Removed whether or not unpacking worked, since a damaged archive left here would stop
        // the next pass from downloading it again.
        RemoveFile(gz);
    }
    // The archive's name and the decoded name can differ; a file lying under the former is moved
    // to the name the decoder is given.
    if (FileExists(n + ".grib2") && n + ".grib2" != grib) {
        std::error_code ec;
        fs::rename(n + ".grib2", grib, ec);
    }
    return grib;
}

void TMRMSProductLoader::DecodeMRMSFrame(int32_t s, int32_t w, const std::string &file) {
    if (!FileExists(file))
        return;
    const bool wide = SampleBytes(w) == 2;
    const bool grib = fs::path(file).extension() == ".grib2";
    const auto [columns, rows] = mrms::GridSize(w);
    // Four bytes for each float of the grid: 1000 columns by 500 rows would need 2,000,000 bytes.
    const uint64_t expected = uint64_t(columns) * uint64_t(rows) * 4;
    const std::string dat = WithExtension(file, ".dat");
    if (grib) {
        RunHiddenProcessAndWait(
            DegribCommandLine({file, "-Data", "-out", dat, "-Index", WithExtension(file, ".ind"), "-msg", "0"}));
        // The output may still be growing after the process returns, so its size is polled for up
        // to 23 sleeps of 200.
        for (uint32_t waited = 0; FileSize(dat) < expected && waited < 4500; waited += 200)
            core::ProductClock.Sleep(200);
    }
    TRasterProductFrame &frame = MRMSFrames[size_t(s)];
    for (uint32_t waited = 0; frame.TextureLock && waited < 100; waited += 10)
        core::ProductClock.Sleep(10);
    // Gives up while another user holds the texture. The GRIB2 file is still on disk, so a later
    // pass need not download it again.
    if (frame.TextureLock)
        return;

    std::vector<uint8_t> samples;
    if (grib) {
        if (!FileExists(dat) || !IsFileUnlocked(dat))
            return;
        std::vector<float> grid;
        if (FileSize(dat) >= expected) {
            std::ifstream in(dat, std::ios::binary);
            grid.resize(size_t(expected / 4));
            if (!in.read(reinterpret_cast<char *>(grid.data()), static_cast<std::streamsize>(expected)))
                grid.clear();
        }
        // Both inputs go even if the grid proved too short, so the next attempt starts from a new
        // download.
        RemoveFile(dat);
        RemoveFile(file);
        // A short or unreadable grid is not used: nothing is uploaded and no ".l8" is written.
        if (grid.empty())
            return;
        const auto &range = MRMSProductStoredRanges[size_t(w)];
        samples =
            mrms::ResampleGrid(grid.data(), rows, columns, range[0], range[1], wide, mrms::MRMSProductKeepsPeaks(w));
        // The name must equal the decoded name plus ".l8", which FetchMRMSGrib looks for first;
        // the next load then skips the download and the decoder.
        core::WriteFileAtomically(WithExtension(file, ".l8"),
                                  std::string_view(reinterpret_cast<const char *>(samples.data()), samples.size()));
    } else {
        std::string bytes;
        if (!core::ReadFileBytes(file, bytes) ||
            bytes.size() != size_t(mrms::TextureWidth) * mrms::TextureHeight * SampleBytes(w))
            return;
        samples.assign(bytes.begin(), bytes.end());
    }

    // The texture is replaced under the frames' lock, so a draw never meets it half made.
    std::lock_guard lock(MRMSFramesLock);
    // The slot is checked again because the array may have changed size since the frame was
    // chosen. exchange() claims the texture, and an old value of true means someone else holds it.
    if (size_t(s) >= MRMSFrames.size() || MRMSFrames[size_t(s)].TextureLock.exchange(true))
        return;
    TRasterProductFrame &target = MRMSFrames[size_t(s)];
    target.ProductIdx = static_cast<uint8_t>(w);
    bool uploaded = false;
    // A pending repeat may mean another product was chosen, so these samples are not uploaded.
    if (!repeatFlag) {
        if (!mrms::PaletteTextureReady())
            MRMSPaletteRebuild = true;
        if (TDirect3DManagedTexture *texture = target.Texture.Get()) {
            CreateTextureFromPixels(texture, samples.data(), mrms::TextureWidth, mrms::TextureHeight, wide ? 2 : 1);
            uploaded = texture->Ready();
        }
        mrms::BuildMRMSVertexBuffersLocked();
    }
    target.TextureLock = false;
    // repeatFlag is read again: a request that came during the upload leaves the frame unloaded,
    // and the next round reloads it.
    target.Loaded = uploaded && !repeatFlag;
}
