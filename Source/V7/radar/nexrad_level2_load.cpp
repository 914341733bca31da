// Level II download threads: the live pass (listing, newest volume, rolling the slots when a new
// volume is listed) and the archive pass (previous volume and older loop volumes), with the chunk
// download of the live-chunk bucket and the byte-range refresh of growing files.
#include "nexrad_level2_load.h"
#include "custom_radar.h"
#include "nexrad_derived_products.h"
#include "nexrad_level3_load.h"
#include "nexrad_level3_overlays.h"
#include "nexrad_rayfront.h"
#include "nexrad_storm_motion.h"
#include "nexrad_tiltmerge.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "platform/os/process_memory.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

TNEXRADRadarVolumeArray NEXRADLevel2Volumes;
PNEXRADLevel2VolumeFactory NEXRADLevel2LiveVolume;
PNEXRADLevel2VolumeFactory NEXRADLevel2PreviousVolume;
std::recursive_mutex NEXRADLevel2VolumesLock;

TZRK4HTTPRequestStatus NEXRADLevel2NewestScanStatus;
TZRK4HTTPRequestStatus NEXRADLevel2LastFullScanStatus;
TZRK4HTTPRequestStatus NEXRADLevel2LoopVolumeStatus;
std::atomic<uint8_t> NEXRADLevel2LoopDownloadIndex{0};
std::atomic<int32_t> NEXRADLevel2ChunkIndex{-1};
std::atomic<int32_t> NEXRADLevel2ChunkCount{-1};
net::TRetryGates NEXRADLevel2Retries;

TNEXRADDownloadThread *NEXRADLiveDownloadThread = nullptr;
TNEXRADDownloadThread *NEXRADArchiveDownloadThread = nullptr;
std::recursive_mutex NEXRADThreadsLock;

using namespace nexrad_engine;

namespace nexrad_engine {

std::atomic<bool> LiveListWorkingFlag{false};
bool Level2ThreadsStopping = false;

bool LiveListWorking() {
    return LiveListWorkingFlag.load();
}

PNEXRADLevel2VolumeFactory LiveSlot() {
    std::lock_guard lock(NEXRADLevel2VolumesLock);
    return NEXRADLevel2LiveVolume;
}

PNEXRADLevel2VolumeFactory PreviousSlot() {
    std::lock_guard lock(NEXRADLevel2VolumesLock);
    return NEXRADLevel2PreviousVolume;
}

TNEXRADLevel2FactoryRef FactoryOf(const PNEXRADLevel2VolumeFactory &slot) {
    return slot ? slot->Get() : nullptr;
}

size_t VolumeSlotCount() {
    std::lock_guard lock(NEXRADLevel2VolumesLock);
    return NEXRADLevel2Volumes.size();
}

PNEXRADLevel2VolumeFactory VolumeSlotAt(size_t index) {
    std::lock_guard lock(NEXRADLevel2VolumesLock);
    return index < NEXRADLevel2Volumes.size() ? NEXRADLevel2Volumes[index] : nullptr;
}

void FreeSlot(const PNEXRADLevel2VolumeFactory &slot) {
    if (!slot)
        return;
    if (TNEXRADLevel2FactoryRef factory = slot->Take()) {
        try {
            factory->FreeData();
        } catch (...) {
        }
    }
}

bool LiveDownloadWorking() {
    std::lock_guard lock(NEXRADThreadsLock);
    return NEXRADLiveDownloadThread && NEXRADLiveDownloadThread->workingFlag;
}

bool ArchiveDownloadWorking() {
    std::lock_guard lock(NEXRADThreadsLock);
    return NEXRADArchiveDownloadThread && NEXRADArchiveDownloadThread->workingFlag;
}

bool HasVolume(TNEXRADLevel2VolumeFactory *factory) {
    if (!factory)
        return false;
    std::shared_lock lock(factory->VolumeLock);
    return factory->InternalVolume != nullptr;
}

int64_t PublicInputSize(TNEXRADLevel2VolumeFactory &factory) {
    return factory.publicInputStream ? static_cast<int64_t>(factory.publicInputStream->size()) : 0;
}

void AdvanceStartupState() {
    uint8_t s = Level2State();
    while ((s == 1 || s == 2) && !std::atomic_ref<uint8_t>(NEXRADLevel2State).compare_exchange_weak(s, s + 1)) {
    }
}

bool Level2Selected() {
    return ProductsStatus.nexradOn && ProductsStatus.nexradLevel2;
}

bool TimelineLive() {
    return core::AskHook(Hooks.TimelineLiveMode, true);
}

} // namespace nexrad_engine

namespace {

// The download thread running on this thread (its dataFree ends the chunk loop and the refreshes).
thread_local TNEXRADDownloadThread *CurrentDownloadThread = nullptr;
// The live file was new when this pass began (digests then follow every tenth chunk).
thread_local bool CurrentPassNewFile = false;

bool CurrentDataFree() {
    return CurrentDownloadThread && CurrentDownloadThread->dataFree;
}

// The map's line for the live volume shown while its host fails.
const char *const Level2ShownID = "Level2Live";

std::mutex HostProblemLock;
std::string HostProblemSite, HostProblem; // guarded by HostProblemLock

// The [ServiceHosts] key the volumes of the source in force come from; empty for an address typed
// into the radar settings, which no host key names.
std::string Level2HostKey() {
    switch (Settings.nexradL2DataSource) {
    case 0:
        return "NCEPFTP";
    case 2:
        return "NOMADS";
    case 3:
        return "NEXRADChunksBucket";
    case 4:
        return {};
    default:
        return "NCEPFTPPRD";
    }
}

// The live volume is shown from its host: while that host fails, the map names it with its error
// and the age of the volume still shown.
void NoteLevel2Shown(const TNEXRADFileIndex &entry, TNEXRADLevel2VolumeFactory &live) {
    const std::string key = Level2HostKey();
    if (key.empty() || PublicInputSize(live) == 0 || CurrentDataFree() || !Level2Running())
        return;
    // The site's listing, volumes and chunks lie in its folder of the host.
    const std::string base = Settings.nexradL2DataSource == 3 ? ChunksBucketBase() : Level2BaseURL();
    net::SetLoaderShown(Level2ShownID, net::TLoaderShown{"Level 2 radar " + SelectedSiteID(), key,
                                                         base + SelectedSiteID(), entry.time});
}

// The host of the live volume answered a request for url (failure empty), or failed with `failure`: the
// radar status line says so while it fails, with when it is asked again.
void NoteLiveHostAnswer(const std::string &url, const std::string &failure) {
    SetLevel2HostProblem(SelectedSiteID(), failure.empty()
                                               ? std::string()
                                               : "Level 2 host " + net::URLOrigin(url) + " failing (" + failure + ")" +
                                                     Level2RetryText(NEXRADLevel2Retries.RetryAt(url)));
}

// How the host answered a request for a growing file. An answer with bytes, or with none past those
// held (416), ends the file's waits; anything else starts or lengthens them. For the live volume the
// radar status line says while its host fails, and a volume the host no longer has (404) has the
// listing asked again at the next pass rather than the gone file every few seconds.
void NoteGrowingFileAnswer(const std::string &url, int answer, bool live) {
    if (answer < 0)
        return; // nothing was asked
    // A request the program gave up itself (the pass stopped, the transfer aborted) says nothing of
    // the host.
    if (CurrentDataFree() || !Level2Running() || (answer == 0 && net::LastExchangeFailure() == "aborted"))
        return;
    const bool ok = (answer >= 200 && answer <= 299) || answer == 416;
    NEXRADLevel2Retries.Note(url, ok, NowUTCTime());
    if (!live)
        return;
    if (answer == 404 || answer == 410) {
        NEXRADLevel2DirListNextTime = 0;
        return;
    }
    std::string why = ok ? std::string() : net::LastExchangeFailure();
    if (!ok && why.empty())
        why = answer == 0 ? "no answer" : "HTTP " + std::to_string(answer);
    NoteLiveHostAnswer(url, why);
}

// The cache file holds the listed volume whole (any bytes when the listing gave no size).
bool CachedWhole(const std::string &path, int64_t listedSize) {
    const int64_t size = nexrad_level2::FileSize(path);
    return listedSize > 0 ? size == listedSize : size > 0;
}

// The previous slot is empty while the active listing has a second volume.
bool PreviousVolumeMissing() {
    const PNEXRADLevel2VolumeFactory slot = PreviousSlot();
    if (!slot || !slot->Empty())
        return false;
    std::lock_guard lock(NEXRADLevel2IndexLock);
    return (Settings.nexradL2DataSource == 3 ? NEXRADLevel2AWSIndex : NEXRADLevel2DirIndex).size() > 1;
}

// The chunks of one live volume: where they are and which were seen. The live factory keeps the one
// it was filled from, so that the last fetch of a volume that is no longer the newest still asks
// for that volume's own chunks.
struct TLiveChunkVolume {
    std::weak_ptr<TNEXRADLevel2VolumeFactory> factory;
    std::string base;   // chunk bucket + site + "/" + volume number + "/"
    std::string prefix; // "yyyymmdd-hhnnss-"
    std::vector<TNEXRADAWSLiveChunksIndexItem> chunks;
};
std::mutex LiveChunkVolumeLock;
TLiveChunkVolume LiveChunkVolume;

// What DownloadAWSNEXRADLiveChunk fetches.
struct TChunkRequest {
    TNEXRADLevel2VolumeFactory *factory = nullptr;
    TZRK4HTTPRequestStatus *status = nullptr;
    std::string base, prefix;
    int number = 0;      // 1-based chunk number
    int64_t skip = 0;    // bytes of the chunk already held
    int64_t fetched = 0; // length of the chunk received
    std::string failure; // why the host gave no chunk while failing; "" when it answered (404: not there yet)
};
thread_local TChunkRequest CurrentChunk;

std::string ChunkName(const std::string &prefix, int number, char kind) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d-%c", number % 1000, kind);
    return prefix + buf;
}

// Runs the chunk loop of one live volume: the chunks after those the stream holds, until one is
// missing; then the same number once more as the end chunk. A host that fails ends the loop and
// is asked again after the folder's growing wait.
void FetchLiveChunks(TNEXRADLevel2VolumeFactory &factory, TZRK4HTTPRequestStatus *status, TLiveChunkVolume &volume) {
    // A chunk folder whose host failed is not asked before its wait has passed.
    if (!NEXRADLevel2Retries.Due(volume.base, NowUTCTime()))
        return;
    const int64_t s = PublicInputSize(factory);
    // Resume after the listed chunks the stream already holds in full.
    size_t i = 0;
    int64_t pos = 0;
    while (s > 0 && i < volume.chunks.size() && pos + volume.chunks[i].size <= s) {
        pos += volume.chunks[i].size;
        ++i;
    }
    const size_t listed = volume.chunks.size();
    NEXRADLevel2ChunkCount = static_cast<int32_t>(listed);
    bool stopped = false;
    std::string failure;
    auto stopTest = [&] { return VolumeSlotCount() == 0 || CurrentDataFree() || !Level2Running(); };
    auto request = [&] {
        CurrentChunk = {&factory,
                        status,
                        volume.base,
                        volume.prefix,
                        static_cast<int>(i) + 1,
                        std::max<int64_t>(0, PublicInputSize(factory) - pos),
                        0,
                        {}};
    };
    for (;;) {
        NEXRADLevel2ChunkIndex = static_cast<int32_t>(i);
        request();
        if (DownloadAWSNEXRADLiveChunk(false)) {
            if (i >= listed)
                volume.chunks.push_back({ChunkName(volume.prefix, static_cast<int>(i) + 1, i == 0 ? 'S' : 'I'),
                                         static_cast<int32_t>(CurrentChunk.fetched)});
            pos += CurrentChunk.fetched;
            ++i;
        } else {
            // A failing host is not asked for the end chunk as well.
            failure = CurrentChunk.failure;
            if (failure.empty() && !stopTest()) {
                request();
                if (DownloadAWSNEXRADLiveChunk(true) && i >= listed)
                    volume.chunks.push_back({ChunkName(volume.prefix, static_cast<int>(i) + 1, 'E'),
                                             static_cast<int32_t>(CurrentChunk.fetched)});
                failure = CurrentChunk.failure;
            }
            break;
        }
        if (stopTest()) {
            stopped = true;
            break;
        }
        if (i % 10 == 0 && CurrentPassNewFile) {
            try {
                factory.DigestDataInputThreadSafe();
                RequestNEXRADLoaderUpdate(false);
            } catch (...) {
            }
        }
    }
    NEXRADLevel2ChunkIndex = -1;
    NEXRADLevel2ChunkCount = -1;
    if (!stopped && PublicInputSize(factory) != s)
        factory.DigestDataInputThreadSafe();
    if (CurrentDataFree() || !Level2Running())
        return; // given up by the program: nothing said of the host
    NEXRADLevel2Retries.Note(volume.base, failure.empty(), NowUTCTime());
    NoteLiveHostAnswer(volume.base, failure);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Slots

void FreeNEXRADLevel2Volumes(bool live) {
    if (live) {
        // No live volume is shown any more: nothing for the map or the status line to say of its host.
        net::SetLoaderShown(Level2ShownID, std::nullopt);
        SetLevel2HostProblem("", "");
    }
    {
        std::lock_guard lock(NEXRADLevel2VolumesLock);
        if (live) {
            FreeSlot(NEXRADLevel2LiveVolume);
            NEXRADLevel2LiveVolume = nullptr;
        } else {
            for (size_t i = 0; i + 2 < NEXRADLevel2Volumes.size(); ++i)
                FreeSlot(NEXRADLevel2Volumes[i]);
            FreeSlot(NEXRADLevel2PreviousVolume);
            NEXRADLevel2PreviousVolume = nullptr;
            NEXRADLevel2Volumes.clear();
        }
    }
    platform::os::ReturnFreedHeapMemory();
}

void AssignNEXRADLevel2VolumeSlots() {
    std::lock_guard lock(NEXRADLevel2VolumesLock);
    if (NEXRADLevel2LiveVolume && NEXRADLevel2PreviousVolume)
        return;
    if (NEXRADLevel2Volumes.empty()) {
        NEXRADLevel2LiveVolume = nullptr;
        NEXRADLevel2PreviousVolume = nullptr;
        return;
    }
    Level2RenderSlots.Put(&TLevel2RenderSlots::DrawScan, nullptr);
    const size_t n = NEXRADLevel2Volumes.size();
    NEXRADLevel2LiveVolume = NEXRADLevel2Volumes[n - 1];
    FreeSlot(NEXRADLevel2LiveVolume);
    NEXRADLevel2PreviousVolume = n >= 2 ? NEXRADLevel2Volumes[n - 2] : nullptr;
    FreeSlot(NEXRADLevel2PreviousVolume);
    Level2RenderSlots.Put(&TLevel2RenderSlots::DrawScan, NEXRADLevel2LiveVolume);
}

// ---------------------------------------------------------------------------------------------
// Downloads

void DownloadNEXRADLevel2ArchiveFile(TNEXRADFileIndex &entry, TZRK4HTTPRequestStatus *status) {
    const std::string path = GetNEXRADLevel2LocalPath(&entry);
    if (path.empty() || !IsSafeRemoteName(entry.name))
        return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && static_cast<int64_t>(size) == entry.size)
        return;
    const std::string site = SelectedSiteID();
    std::string url;
    if (entry.AWS != 0) {
        url = ArchiveBucketBase() + entry.name;
    } else {
        const std::string base = Level2BaseURL();
        url = base + site + "/" + (IsNEXRADLevel2MirrorURL(base) ? entry.name : entry.fullname);
    }
    entry.downloading = true;
    try {
        DownloadFileResumable(url, path, "L2_FV_" + site + "/" + entry.fullname, true, NEXRADLevel2UserAgent, status);
    } catch (...) {
        // A cache file that cannot be written is fetched again next time.
    }
    entry.downloading = false;
}

bool DownloadNEXRADLevel2GrowingFile(const std::string &fileName, const PNEXRADLevel2VolumeFactory &slot,
                                     TZRK4HTTPRequestStatus *status, int maxBytes, bool archive) {
    if (!Level2Running() || !IsSafeRemoteName(fileName) || fileName.find('/') != std::string::npos)
        return false;
    const TNEXRADLevel2FactoryRef factory = FactoryOf(slot ? slot : LiveSlot());
    if (!factory)
        return false;
    const std::string url = Level2BaseURL() + SelectedSiteID() + "/" + fileName;
    // A file whose last request failed is not asked before its wait has passed.
    if (!NEXRADLevel2Retries.Due(url, NowUTCTime()))
        return false;
    const int64_t before = PublicInputSize(*factory);
    int answer = -1;
    factory->DownloadRefreshArchive(url, status, "", maxBytes, &answer);
    NoteGrowingFileAnswer(url, answer, !archive);
    if (VolumeSlotCount() > 0)
        factory->publicInputLockFlag = false;
    return Level2Running() && PublicInputSize(*factory) != before;
}

void ContinueNEXRADLevel2LiveDownload() {
    if (CurrentDataFree() || Level2State() > 3)
        return;
    const auto entry = GetNEXRADLevel2ListEntry(0);
    if (!entry)
        return;
    if (DownloadNEXRADLevel2GrowingFile(entry->name, nullptr, &NEXRADLevel2NewestScanStatus, -1, false) &&
        Level2State() < 4)
        if (const auto live = FactoryOf(LiveSlot()))
            live->DigestDataInputThreadSafe();
}

bool DownloadAWSNEXRADLiveChunk(bool end) {
    TChunkRequest &request = CurrentChunk;
    request.fetched = 0;
    if (!request.factory)
        return false;
    const std::string name = ChunkName(request.prefix, request.number, end ? 'E' : request.number == 1 ? 'S' : 'I');
    std::ostringstream body;
    if (!DownloadToStream(request.base + name, body, {}, "L2_V_AWS_" + name, NEXRADLevel2UserAgent, request.status,
                          true)) {
        // A chunk not there yet is answered 404; a request the program aborted itself says nothing of
        // the host; anything else (no answer, a server error) is the host failing.
        const std::string why = net::LastExchangeFailure();
        if (!why.empty() && why.rfind("HTTP 4", 0) != 0 && why != "aborted")
            request.failure = why;
        return false;
    }
    const std::string bytes = std::move(body).str();
    if (bytes.empty())
        return false;
    request.fetched = static_cast<int64_t>(bytes.size());
    // Bytes of the chunk that the stream already holds (a listing behind the stream) are not added twice.
    if (static_cast<int64_t>(bytes.size()) > request.skip)
        request.factory->AppendInput(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()) + request.skip,
                                     bytes.size() - static_cast<size_t>(request.skip)));
    return true;
}

void DownloadAWSNEXRADLiveChunks(const PNEXRADLevel2VolumeFactory &slot, TZRK4HTTPRequestStatus *status) {
    const TNEXRADLevel2FactoryRef factory = FactoryOf(slot);
    const int32_t number = NEXRADLevel2LiveVolumeNumber;
    if (CurrentDataFree() || !factory || number < 0 || !Level2Running() || VolumeSlotCount() == 0 ||
        factory->volumeFinished)
        return;
    const auto entry = GetNEXRADLevel2ListEntry(0);
    if (!entry || entry->AWS != 2 || entry->AWS_CHUNKS.empty())
        return;
    TLiveChunkVolume volume;
    volume.factory = factory;
    volume.base = ChunksBucketBase() + SelectedSiteID() + "/" + std::to_string(number) + "/";
    volume.prefix = entry->AWS_CHUNKS.front().name.substr(0, 16);
    volume.chunks = entry->AWS_CHUNKS;
    FetchLiveChunks(*factory, status, volume);
    entry->AWS_CHUNKS = volume.chunks;
    std::lock_guard lock(LiveChunkVolumeLock);
    LiveChunkVolume = std::move(volume);
}

namespace {
// The last chunk fetch of a live volume that a newer listed volume replaces: its own chunks.
void FinishPreviousLiveChunks(const TNEXRADLevel2FactoryRef &factory) {
    TLiveChunkVolume volume;
    {
        std::lock_guard lock(LiveChunkVolumeLock);
        if (LiveChunkVolume.factory.lock() != factory)
            return;
        volume = LiveChunkVolume;
    }
    if (CurrentDataFree() || !Level2Running() || factory->volumeFinished)
        return;
    FetchLiveChunks(*factory, nullptr, volume);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Threads

TNEXRADDownloadThread::~TNEXRADDownloadThread() {
    WaitFor();
}

namespace {
template <class T> void ReplaceThread(T *&global, uint8_t liveArchiveUpdater) {
    if (Level2ThreadsStopping)
        return;
    delete global; // finished (not working): its thread ends at once
    global = new T();
    global->liveArchiveUpdater = liveArchiveUpdater;
    global->dataFree = false;
    // Busy from the start, so that a second start right after this one leaves it alone.
    global->workingFlag = true;
    global->Start();
}
} // namespace

namespace {
// An archive pass asked for while one runs (under NEXRADThreadsLock): the running thread makes one
// more pass before it ends, so that a listing that arrives after it looked is not missed.
bool ArchivePassAgain = false;
} // namespace

void StartNEXRADDownloadThread() {
    std::lock_guard lock(NEXRADThreadsLock);
    if (NEXRADArchiveDownloadThread && NEXRADArchiveDownloadThread->workingFlag) {
        ArchivePassAgain = true;
        return;
    }
    ArchivePassAgain = false;
    ReplaceThread(NEXRADArchiveDownloadThread, 1);
}

void StartNEXRADLiveDownloadThread() {
    if (Level2State() > 3)
        return;
    std::lock_guard lock(NEXRADThreadsLock);
    if (NEXRADLiveDownloadThread && NEXRADLiveDownloadThread->workingFlag)
        return;
    ReplaceThread(NEXRADLiveDownloadThread, 0);
}

void TNEXRADDownloadThread::Execute() {
    platform::os::SetCurrentThreadName("NEXRADL2DownloadThread");
    SetFPUDoublePrecision();
    workingFlag = true;
    CurrentDownloadThread = this;
    while (Pass()) {
    }
    CurrentDownloadThread = nullptr;
}

bool TNEXRADDownloadThread::Pass() {
    try {
        Settings.nexradLevel2VolumeCountMemory = std::clamp<uint8_t>(Settings.nexradLevel2VolumeCountMemory, 3, 26);
        ApplyNEXRADLevel2SourceURL();
        if (Level2Selected() && Level2State() < 4) {
            {
                std::lock_guard lock(NEXRADLevel2VolumesLock);
                if (NEXRADLevel2Volumes.size() < 2) {
                    Level2RenderSlots.Init();
                    NEXRADLevel2Volumes.clear();
                    for (int i = 0; i < Settings.nexradLevel2VolumeCountMemory; ++i)
                        NEXRADLevel2Volumes.push_back(std::make_shared<TNEXRADVolumeSlot>());
                    NEXRADLevel2LiveVolume = nullptr;
                    NEXRADLevel2PreviousVolume = nullptr;
                }
            }
            std::error_code ec;
            std::filesystem::create_directories(Level2Folder(), ec);
            AssignNEXRADLevel2VolumeSlots();
            RunOnUIThread(UpdateNEXRADLevel2Labels, true);
            if (liveArchiveUpdater == 0)
                LivePass();
            else
                ArchivePass();
            core::CallHook(Hooks.UpdateRayfrontBeamPredictions);
            RunOnUIThread(UpdateNEXRADLevel2Labels, true);
        }
        RequestNEXRADLoaderUpdate(false);
    } catch (...) {
    }
    // The working flag drops under the threads lock, so a start asked for meanwhile either finds the
    // thread idle and replaces it, or is answered here by one more archive pass.
    std::lock_guard lock(NEXRADThreadsLock);
    if (liveArchiveUpdater == 1 && !dataFree && ArchivePassAgain) {
        ArchivePassAgain = false;
        return true;
    }
    workingFlag = false;
    return false;
}

void TNEXRADDownloadThread::LivePass() {
    listWorking = true;
    LiveListWorkingFlag = true;
    try {
        bool indexEmpty;
        {
            std::lock_guard lock(NEXRADLevel2IndexLock);
            indexEmpty = NEXRADLevel2DirIndex.empty();
        }
        // A new start has no index in memory: a cached listing too fresh to be fetched again is
        // read from the cache. Left to the listing's due time, the radar of a restart within seconds
        // of the last listing stayed empty, for good when the newest volume is older than 20 minutes.
        // A radar index that lists nothing for the site switches to the production host: its listing
        // is asked in the same pass, so the site's volumes come without a minute's wait.
        // While the production host stands in for a radar index that gave nothing, the index is
        // asked again now and then; the chosen source is back once it lists the site.
        if (Settings.nexradL2DataSource == 1)
            RetrySavedLevel2Source(SelectedSiteID());
        if (Settings.nexradL2DataSource == 3)
            ConfirmAWSNEXRADIndex(SelectedSiteID());
        if (Settings.nexradL2DataSource != 3 && (indexEmpty || NEXRADLevel2ListingDue()))
            RefreshNEXRADLevel2DirList();
    } catch (...) {
    }
    NEXRADLevel2LiveCheckStamp = FrameClock(); // the listing was asked for now
    listWorking = false;
    LiveListWorkingFlag = false;

    try {
        const auto entry = GetNEXRADLevel2ListEntry(0);
        const std::string path = entry ? GetNEXRADLevel2LocalPath(entry.get()) : std::string();
        if (Level2State() < 4 && entry && entry->time > 0 && VolumeSlotCount() > 0 && !path.empty()) {
            NEXRADLevel2NewestTime = entry->time;
            uint8_t inactive = 0;
            if (std::atomic_ref<uint8_t>(NEXRADLevel2State).compare_exchange_strong(inactive, 1)) {
                core::CallHook(core::ProductHooks.RequestNEXRADLevel3NonRadialUpdate, false);
                core::CallHook(Hooks.SetTiltmergeLowTiltFunction, 0.5f, std::vector<float>(1832, 1.0f),
                               LowTiltBeamHeights());
                core::CallHook(core::ProductHooks.RequestNEXRADLevel3NonRadialUpdate, true);
            }
            const bool newFile = !std::filesystem::exists(path);
            CurrentPassNewFile = newFile;
            AssignNEXRADLevel2VolumeSlots();
            PNEXRADLevel2VolumeFactory liveSlot = LiveSlot();
            const std::string site = SelectedSiteID();
            if (liveSlot && liveSlot->Empty()) {
                core::CallHook(Hooks.ResetTiltmergeForSite, site);
                liveSlot->Set(std::make_shared<TNEXRADLevel2VolumeFactory>(true, true, path, nullptr, false));
            }
            TNEXRADLevel2FactoryRef live = FactoryOf(liveSlot);
            if (live && live->filePath != path && std::fabs(entry->time - NowUTCTime()) * core::SecondsPerDay > 5) {
                RollToNewVolume(entry, path);
                liveSlot = LiveSlot();
                live = FactoryOf(liveSlot);
            }
            if (live) {
                if (Settings.nexradL2DataSource == 3) {
                    DownloadAWSNEXRADLiveChunks(liveSlot, &NEXRADLevel2NewestScanStatus);
                } else if (newFile) {
                    // A volume begun here is asked for its first megabyte, shown, then for the rest. Once
                    // bytes are held the first request already asks for everything after them: a
                    // second one straight after would only be answered that nothing is new.
                    const bool begun = PublicInputSize(*live) == 0;
                    if (DownloadNEXRADLevel2GrowingFile(entry->name, liveSlot, nullptr, 1048576, false)) {
                        live->DigestDataInputThreadSafe();
                        RequestNEXRADLoaderUpdate(false);
                    }
                    if (begun && PublicInputSize(*live) >= 1048576)
                        ContinueNEXRADLevel2LiveDownload();
                } else {
                    ContinueNEXRADLevel2LiveDownload();
                }
                NoteLevel2Shown(*entry, *live);
                AdvanceStartupState();
            }
        }
    } catch (...) {
    }
    CurrentPassNewFile = false;
    // The archive pass fills the previous slot; one that ran before the listing existed, or whose
    // download failed, left it empty: ask again whenever the listing has a second volume.
    try {
        if (!dataFree && Level2Running() && PreviousVolumeMissing())
            StartNEXRADDownloadThread();
    } catch (...) {
    }
    if (dataFree) {
        try {
            FreeNEXRADLevel2Volumes(true);
        } catch (...) {
        }
        AdvanceNEXRADLevel2Shutdown();
    }
}

void TNEXRADDownloadThread::RollToNewVolume(const std::shared_ptr<TNEXRADFileIndex> &entry, const std::string &path) {
    (void)entry;
    const PNEXRADLevel2VolumeFactory oldLiveSlot = LiveSlot();
    const TNEXRADLevel2FactoryRef oldLive = FactoryOf(oldLiveSlot);
    const TNEXRADLevel2FactoryRef oldPrevious = FactoryOf(PreviousSlot());
    if (NEXRADTiltmergeOn) {
        auto available = [](const TNEXRADLevel2FactoryRef &f) {
            return f && core::AskHook(Hooks.TiltmergeAvailable, false, *f);
        };
        if (!available(oldLive) && !available(oldPrevious)) {
            NEXRADTiltmergeOn = false;
            RunOnUIThread(EnableNEXRADRadarFrameTimers, true);
        }
    }
    if (ArchiveDownloadWorking()) {
        NEXRADLevel2LastFullScanStatus.SetAbortion(true);
        NEXRADLevel2LoopVolumeStatus.SetAbortion(true);
    }
    if (Settings.nexradL2DataSource == 3 && oldLive && !oldLive->volumeFinished)
        FinishPreviousLiveChunks(oldLive);
    if (oldLive)
        oldLive->ConvertToStaticArchive(true, false, true);
    for (int waited = 0; waited < 1500 && ArchiveDownloadWorking(); waited += 50)
        Sleep(50);
    {
        std::lock_guard lock(NEXRADLevel2VolumesLock);
        const size_t n = NEXRADLevel2Volumes.size();
        // A single-volume display does not need the decoded data of the volume that now becomes the
        // third newest. Its slot is emptied, not left holding a factory without data, so that the
        // next new volume finds it empty and frees its own predecessor in turn (only the live and
        // the previous volume stay decoded through a live run), and a loop shown later loads the
        // volume again from its cached file.
        if (TimelineLive() && oldPrevious && (n < 3 || NEXRADLevel2Volumes[n - 3]->Empty()))
            FreeSlot(NEXRADLevel2PreviousVolume);
        NEXRADLevel2Volumes.push_back(std::make_shared<TNEXRADVolumeSlot>());
        Level2RenderSlots.Put(&TLevel2RenderSlots::NewSecondaryDrawScan, nullptr);
        Level2RenderSlots.Put(&TLevel2RenderSlots::SecondaryDrawScan, nullptr);
        Level2RenderSlots.Put(&TLevel2RenderSlots::NewDrawScan, nullptr);
        // The old live cell is now the second last one, so a draw scan on it moves along with it.
        const size_t m = NEXRADLevel2Volumes.size();
        NEXRADLevel2LiveVolume = NEXRADLevel2Volumes[m - 1];
        if (Level2RenderSlots.Get(&TLevel2RenderSlots::DrawScan) == NEXRADLevel2PreviousVolume)
            Level2RenderSlots.Put(&TLevel2RenderSlots::DrawScan, nullptr);
        NEXRADLevel2PreviousVolume = NEXRADLevel2Volumes[m - 2];
        NEXRADLevel2LiveVolume->Set(std::make_shared<TNEXRADLevel2VolumeFactory>(true, true, path, nullptr, false));
    }
    StartNEXRADDownloadThread();
    {
        std::lock_guard lock(NEXRADLevel2VolumesLock);
        const size_t keep = Settings.nexradLevel2VolumeCountMemory;
        for (size_t i = 0; i + keep < NEXRADLevel2Volumes.size(); ++i)
            FreeSlot(NEXRADLevel2Volumes[i]);
    }
    // The volume freed above left tens of megabytes with the heaps of the threads that decoded it;
    // given back once a volume, they no longer pile up over a live run.
    platform::os::ReturnFreedHeapMemory();
}

void TNEXRADDownloadThread::ArchivePass() {
    TNEXRADDownloadThread *liveThread;
    {
        std::lock_guard lock(NEXRADThreadsLock);
        liveThread = NEXRADLiveDownloadThread;
    }
    try {
        if (liveThread && VolumeSlotCount() > 0 && PreviousSlot()) {
            const bool aws = Settings.nexradL2DataSource == 3;
            NEXRADLevel2ActiveIndex = aws ? 2 : 1;
            for (int waited = 0; waited < 6500 && LiveListWorking(); waited += 40)
                Sleep(40);
            Settings.nexradLevel2MaxVolumeDownloadCount =
                std::min<uint8_t>(Settings.nexradLevel2MaxVolumeDownloadCount, 12);
            Settings.nexradLevel2VolumeCountMemory =
                std::max(Settings.nexradLevel2VolumeCountMemory, Settings.nexradLevel2MaxVolumeDownloadCount);
            TNEXRADFileIndexArray index;
            {
                std::lock_guard lock(NEXRADLevel2IndexLock);
                index = aws ? NEXRADLevel2AWSIndex : NEXRADLevel2DirIndex;
            }

            const PNEXRADLevel2VolumeFactory prevSlot = PreviousSlot();
            TNEXRADLevel2FactoryRef previous = FactoryOf(prevSlot);
            if (index.size() > 1 && prevSlot && (!previous || previous->newArchive)) {
                uint8_t inactive = 0;
                std::atomic_ref<uint8_t>(NEXRADLevel2State).compare_exchange_strong(inactive, 1);
                if (previous) {
                    previous->newArchive = false;
                    if (!aws && DownloadNEXRADLevel2GrowingFile(std::filesystem::path(previous->filePath).filename(),
                                                                prevSlot, &NEXRADLevel2LastFullScanStatus, -1, true)) {
                        previous->DigestDataInputThreadSafe();
                        previous->ProcessDataInputThreadSafe();
                    }
                } else {
                    TNEXRADFileIndex &second = *index[index.size() - 2];
                    DownloadNEXRADLevel2ArchiveFile(second, &NEXRADLevel2LastFullScanStatus);
                    const std::string path = GetNEXRADLevel2LocalPath(&second);
                    // A download cut short leaves the slot empty (the next pass resumes it) rather
                    // than showing the part that arrived as the whole previous volume.
                    if (!dataFree && !path.empty() && CachedWhole(path, second.size))
                        prevSlot->Set(std::make_shared<TNEXRADLevel2VolumeFactory>(false, true, path, nullptr, false));
                }
                AdvanceStartupState();
            }

            if (NEXRADLevel2LoopDownloadIndex == 0 && !dataFree && !TimelineLive()) {
                try {
                    const int count = Settings.nexradLevel2VolumeCountMemory;
                    const int maxDownloads = Settings.nexradLevel2MaxVolumeDownloadCount;
                    for (int i = 0; i < count && !dataFree && !TimelineLive(); ++i) {
                        const int k = static_cast<int>(index.size()) - 3 - i;
                        if (k < 1)
                            break;
                        TNEXRADFileIndex &entry = *index[static_cast<size_t>(k)];
                        const std::string path = GetNEXRADLevel2LocalPath(&entry);
                        if (path.empty() || !Level2Running())
                            break;
                        if (i >= maxDownloads) {
                            std::error_code ec;
                            const auto size = std::filesystem::file_size(path, ec);
                            if (ec || static_cast<int64_t>(size) < entry.size)
                                break;
                        }
                        DownloadNEXRADLevel2ArchiveFile(entry, &NEXRADLevel2LoopVolumeStatus);
                        if (!dataFree && !TimelineLive())
                            RequestNEXRADTertiaryLoaderUpdate(false);
                        NEXRADLevel2LoopDownloadIndex += 1;
                    }
                } catch (...) {
                }
                NEXRADLevel2LoopDownloadIndex = 0;
                if (TimelineLive())
                    RequestNEXRADTertiaryLoaderUpdate(false);
            }
        }
    } catch (...) {
    }
    if (dataFree) {
        try {
            FreeNEXRADLevel2Volumes(false);
        } catch (...) {
        }
        AdvanceNEXRADLevel2Shutdown();
    }
}

// ---------------------------------------------------------------------------------------------
// Services of the volume factories

void nexrad_engine::InstallLevel2Services() {
    TNEXRADLevel2Services &services = NEXRADLevel2Services();
    services.level2StatusByte = &NEXRADLevel2State;
    services.download = [](const std::string &url, const std::vector<std::pair<std::string, std::string>> &headers,
                           const std::string &userAgent, const std::string &trackingID, TZRK4HTTPRequestStatus *status,
                           TNEXRADLevel2RangeResponse &response) {
        std::ostringstream body;
        std::optional<net::THTTPResponse> answer;
        HTTPGetToStream(url, body, headers, answer, trackingID, userAgent, status, false);
        if (!answer)
            return false;
        response.status = static_cast<int>(answer->StatusCode);
        response.contentRange = answer->HeaderValue("Content-Range");
        const std::string bytes = std::move(body).str();
        response.body.assign(bytes.begin(), bytes.end());
        return true;
    };
}

void nexrad_engine::InstallEngine() {
    InstallLevel2Services();
    InstallRayfrontHooks();
    InstallTiltmergeHooks();
    InstallStormMotionHooks();
    InstallCustomRadar();
    InstallDerivedProducts();
    nexrad_level3::InstallHooks();
    nexrad_overlays::InstallHooks();
    core::NEXRADSiteIndexOf = [](std::string_view code) { return SiteIndexOf(code).value_or(-1); };
    core::TProductHooks &hooks = core::ProductHooks;
    hooks.UpdateNEXRADSiteStatus = UpdateNEXRADSiteStatus;
    hooks.ApplyNEXRADRadarState = ApplyNEXRADRadarState;
    hooks.RequestNEXRADLoaderUpdate = RequestNEXRADLoaderUpdate;
    hooks.RequestNEXRADTertiaryLoaderUpdate = RequestNEXRADTertiaryLoaderUpdate;
    hooks.StartNEXRADDownloadThread = StartNEXRADDownloadThread;
}

std::vector<float> nexrad_engine::LowTiltBeamHeights() {
    std::vector<float> heights(1832);
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = ComputeBeamHeight(0.5f, 2.135f + static_cast<float>(i) / 4.0f) * 1000.0f;
    return heights;
}

std::string Level2HostProblem(const std::string &site) {
    std::lock_guard lock(HostProblemLock);
    return site == HostProblemSite ? HostProblem : std::string();
}

void SetLevel2HostProblem(const std::string &site, const std::string &text) {
    std::lock_guard lock(HostProblemLock);
    HostProblemSite = site;
    HostProblem = text;
}

std::string Level2RetryText(TDateTime retryAt) {
    const core::TDateTimeParts p = core::DecodeDateTime(retryAt);
    char text[48];
    std::snprintf(text, sizeof text, "; asking again at %02d:%02d:%02d UTC.", p.Hour, p.Minute, p.Second);
    return text;
}
