// The Level II volume factory: received bytes (public stream) are digested into the private
// stream and the cache file, then decompressed and parsed into the volume (processing), so that
// downloading, decoding and drawing run on different threads.
#include "nexrad_level2.h"

#include "core/globals_files.h"
#include "core/globals_time.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace nexrad_level2;

const char *const NEXRADLevel2UserAgent = "VIZ4 5.9";

// The instance is built on the first call and shared by every caller after that. Its hooks may be
// unset, which is why this code tests each one before calling it.
TNEXRADLevel2Services &NEXRADLevel2Services() {
    static TNEXRADLevel2Services services;
    return services;
}

namespace {

// The first byte position of a Content-Range value "bytes START-END/TOTAL"; -1 when unreadable.
int64_t ContentRangeStart(const std::string &value) {
    size_t p = value.find("bytes");
    if (p == std::string::npos)
        return -1;
    p += 5;
    while (p < value.size() && (value[p] == ' ' || value[p] == '='))
        ++p;
    int64_t start = -1;
    auto [end, ec] = std::from_chars(value.data() + p, value.data() + value.size(), start);
    // The end-of-string test must come before *end is read, or a value that stops right after its
    // digits would be read past its last character.
    if (ec != std::errc() || end == value.data() + p || end == value.data() + value.size() || *end != '-')
        return -1;
    return start;
}

// The bytes go to a sibling ".tmp" file that is renamed onto the target only once it is complete,
// so a failed write never leaves a half-written file under the real name.
bool WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes) {
    const std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    constexpr size_t block = 1u << 20;
    for (size_t at = 0; ok && at < bytes.size(); at += block) {
        size_t n = std::min(block, bytes.size() - at);
        ok = std::fwrite(bytes.data() + at, 1, n, f) == n;
    }
    // fclose stands first so that the handle is closed even after a failed write. Its own result
    // counts too, since buffered data may only reach the disk at this point.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool AppendToFile(const std::string &path, std::span<const uint8_t> bytes) {
    FILE *f = std::fopen(path.c_str(), "ab");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

// The two streams exist only when memCached is set; without them AppendInput and
// DownloadRefreshArchive do nothing. With delayLoad the caller has to run FinishCreate itself to
// load an existing file.
TNEXRADLevel2VolumeFactory::TNEXRADLevel2VolumeFactory(bool liveStream, bool memCached, const std::string &diskPath,
                                                       uint8_t *pSysStatFlag, bool delayLoad) {
    pSystemStatFlag = pSysStatFlag ? pSysStatFlag : NEXRADLevel2Services().level2StatusByte;
    liveMode = liveStream;
    inMemory = memCached;
    filePath = diskPath;
    if (NEXRADLevel2Services().resetLiveComposite)
        NEXRADLevel2Services().resetLiveComposite();
    if (inMemory) {
        publicInputStream = std::make_unique<std::vector<uint8_t>>();
        privateInputStream = std::make_unique<std::vector<uint8_t>>();
    }
    if (!delayLoad)
        FinishCreate();
}

TNEXRADLevel2VolumeFactory::~TNEXRADLevel2VolumeFactory() = default;

// An existing cache file takes the same path as downloaded bytes: append to the public stream,
// digest, process. A missing or locked file simply leaves the volume empty.
void TNEXRADLevel2VolumeFactory::FinishCreate() {
    if (!inMemory || filePath.empty() || FileSize(filePath) < 0 || !IsFileUnlocked(filePath))
        return;
    // While this is set, digestion does not append to the cache file the very bytes that were just
    // read from it.
    archiveLoad = true;
    FILE *f = std::fopen(filePath.c_str(), "rb");
    if (f) {
        std::vector<uint8_t> bytes;
        uint8_t buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
        AppendInput(bytes);
        DigestDataInputThreadSafe();
        // Digestion outside live mode clears the flag, so it is set again for the processing pass,
        // which hands it on to the decompression.
        archiveLoad = true;
        ProcessDataInputThreadSafe();
    }
    archiveLoad = false;
}

void TNEXRADLevel2VolumeFactory::AppendInput(std::span<const uint8_t> bytes) {
    std::lock_guard lock(publicMutex_);
    if (!publicInputStream)
        return;
    publicInputLockFlag = true;
    publicInputStream->insert(publicInputStream->end(), bytes.begin(), bytes.end());
    publicInputLockFlag = false;
}

// Returns the number of bytes appended, 0 when nothing was added. answerStatus tells the reasons
// apart: -1 means no request was made, 0 that it got no answer, anything else is the HTTP status.
int TNEXRADLevel2VolumeFactory::DownloadRefreshArchive(const std::string &dURL, TZRK4HTTPRequestStatus *pHTTPStatusRec,
                                                       const std::string &TrackerPrefix, int maxBytes,
                                                       int *answerStatus) {
    int notAsked = -1;
    int &answer = answerStatus ? *answerStatus : notAsked;
    answer = -1;
    int64_t held;
    {
        std::lock_guard lock(publicMutex_);
        if (!publicInputStream)
            return 0;
        // The size held is also the offset of the next byte wanted: 5000 held bytes are 0 to 4999,
        // so the request asks for "5000-".
        held = static_cast<int64_t>(publicInputStream->size());
    }
    std::string range;
    if (held > 0)
        range = std::to_string(held) + "-";
    else if (maxBytes >= 0)
        range = "0-" + std::to_string(maxBytes);

    const std::string name = dURL.substr(dURL.find_last_of('/') == std::string::npos ? 0 : dURL.find_last_of('/') + 1);
    const std::string tracking = TrackerPrefix + "L2_V_" + name + "_" + range;
    std::vector<std::pair<std::string, std::string>> headers;
    if (!range.empty()) // an empty range would make "bytes=" with nothing behind it
        headers.emplace_back("Range", "bytes=" + range);

    auto &download = NEXRADLevel2Services().download;
    if (!download)
        return 0;
    TNEXRADLevel2RangeResponse response;
    // publicMutex_ is not held during the transfer, so digestion can go on meanwhile. The price is
    // that the stream may change, hence the second size check before appending.
    const bool answered = download(dURL, headers, NEXRADLevel2UserAgent, tracking, pHTTPStatusRec, response);
    answer = answered ? response.status : 0;
    if (!answered)
        return 0;
    if (response.status < 200 || response.status > 299 || response.body.empty())
        return 0;
    // Only bytes that continue what is held may be appended: once bytes are held, a server that
    // ignores the range and sends the whole file (200) or another part of it adds nothing.
    const int64_t start = response.status == 206 ? ContentRangeStart(response.contentRange) : 0;
    // With 5000 bytes held, only a 206 whose range starts at 5000 passes. An unreadable range
    // yields -1 and is refused here or by the next test.
    if (held > 0 && (response.status != 206 || start != held))
        return 0;
    if (held == 0 && start != 0)
        return 0;

    std::lock_guard lock(publicMutex_);
    if (!publicInputStream || static_cast<int64_t>(publicInputStream->size()) != held)
        return 0; // someone else appended meanwhile
    publicInputLockFlag = true;
    publicInputStream->insert(publicInputStream->end(), response.body.begin(), response.body.end());
    publicInputLockFlag = false;
    return static_cast<int>(static_cast<int64_t>(publicInputStream->size()) - held);
}

// Polls in steps of 20 ms, so 500 ms means at most 25 sleeps. The result is only a snapshot and
// reserves nothing: a caller still has to take the mutex.
bool TNEXRADLevel2VolumeFactory::WaitForPrivateInput(int ms) {
    for (int waited = 0; privateInputLockFlag.load() && waited < ms; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !privateInputLockFlag.load();
}

bool TNEXRADLevel2VolumeFactory::WaitForPublicInput(int ms) {
    for (int waited = 0; publicInputLockFlag.load() && waited < ms; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !publicInputLockFlag.load();
}

// False without a volume, and also as soon as one radial sits in messageGroups, even if legacy
// radials were counted beside it.
bool TNEXRADLevel2VolumeFactory::HoldsOnlyLegacyRadials() const {
    std::shared_lock lock(VolumeLock);
    return InternalVolume && InternalVolume->messageGroups.empty() && InternalVolume->legacyRadials > 0;
}

std::string TNEXRADLevel2VolumeFactory::LegacyOnlyText(const std::string &volumeName) {
    return volumeName + " holds only legacy radials (message 1, volumes before 2008), which are not drawn: "
                        "nothing to show for it";
}

// The byte is a plain one that lives outside this class, so it is read through atomic_ref. A value
// of 4 or more makes digestion postpone itself.
uint8_t TNEXRADLevel2VolumeFactory::GetSystemStatus() const {
    return pSystemStatFlag ? std::atomic_ref<uint8_t>(*pSystemStatFlag).load() : 0;
}

// inputDigestion is the offset of the first private byte not yet processed, or -1 when none waits.
// If 1000 is pending in a 5000-byte stream and a further digestion reports 3000, 1000 stays, so
// the earlier bytes are not skipped.
void TNEXRADLevel2VolumeFactory::MarkInputDigestion(int64_t oldPos) {
    const int64_t end = privateInputStream ? static_cast<int64_t>(privateInputStream->size()) : 0;
    if (inputDigestion >= 0 && inputDigestion < end)
        return; // earlier bytes still wait
    inputDigestion = oldPos;
}

// Copies the new tail of the public stream into the private one. The private mutex is only tried,
// not waited for, because a processing pass holds it through the whole decompression; a miss sets
// postDigest and the next pass catches up. The lock order is private, then public.
void TNEXRADLevel2VolumeFactory::DigestDataInputThreadSafe() {
    WaitForPublicInput(500);
    std::unique_lock priv(privateMutex_, std::try_to_lock);
    std::unique_lock pub(publicMutex_, std::defer_lock);
    if (!priv || !privateInputStream || GetSystemStatus() >= 4 || !pub.try_lock_for(std::chrono::milliseconds(500)) ||
        !publicInputStream) {
        // Busy: digest before the next processing.
        postDigest = true;
        lastUpdate = NowLocal();
        return;
    }
    privateInputLockFlag = true;
    publicInputLockFlag = true;
    const int64_t old = inputStreamLastPos;
    auto &priv_ = *privateInputStream;
    const auto &pub_ = *publicInputStream;
    // The private stream is a prefix of the public one: with 3000 bytes here and 5000 there, the
    // last 2000 are copied.
    if (pub_.size() > priv_.size())
        priv_.insert(priv_.end(), pub_.begin() + static_cast<std::ptrdiff_t>(priv_.size()), pub_.end());
    inputStreamLastPos = static_cast<int64_t>(pub_.size());
    publicInputLockFlag = false;
    // Released before the file is written, so that slow disk access does not hold up the
    // downloading thread.
    pub.unlock();

    if (liveMode) {
        MarkInputDigestion(old);
    } else {
        // Only the bytes from the old position on are appended, as the file already has the
        // earlier ones. Live mode skips this; its file is written in ConvertToStaticArchive.
        if (!archiveLoad && !filePath.empty() && static_cast<int64_t>(priv_.size()) > old)
            AppendToFile(filePath, std::span<const uint8_t>(priv_).subspan(static_cast<size_t>(old)));
        if (inMemory)
            MarkInputDigestion(old);
        archiveLoad = false;
    }
    privateInputLockFlag = false;
    lastUpdate = NowLocal();
}

// The caller must hold privateMutex_ and must not hold VolumeLock. Decompression and parsing
// finish before VolumeLock is taken, so readers of the old volume wait only for the swap.
void TNEXRADLevel2VolumeFactory::RebuildInternalVolume() {
    auto out = DecompressArchiveRecords(*privateInputStream, IndexPath(), false, !archiveLoad);
    auto volume = std::make_unique<TNEXRADLevel2Volume>(std::move(out), IndexPath());
    std::unique_lock lock(VolumeLock);
    if (InternalVolume)
        InternalVolume->FreeFile();
    InternalVolume = std::move(volume);
}

void TNEXRADLevel2VolumeFactory::ProcessDataInputThreadSafe() {
    // This has to happen before privateMutex_ is taken below, since digestion locks the same
    // mutex.
    if (postDigest.exchange(false))
        DigestDataInputThreadSafe();
    {
        // A pass that cannot get the private stream leaves the waiting bytes for the next one.
        std::unique_lock priv(privateMutex_, std::defer_lock);
        if (!priv.try_lock_for(std::chrono::milliseconds(500)))
            return;
        if (inputDigestion < 0 || !privateInputStream)
            return;
        privateInputLockFlag = true;
        const std::string idx = IndexPath();
        if (InternalVolume) {
            // With a volume and its index both present, only an incremental decode is needed, and
            // its records are added to the volume. Without the index everything is rebuilt.
            if (FileSize(idx) >= 0) {
                const size_t before = InternalVolume->messageGroups.size();
                auto out = DecompressArchiveRecords(*privateInputStream, idx, true, !archiveLoad);
                bool grew;
                {
                    std::unique_lock lock(VolumeLock);
                    InternalVolume->AddDecompressedRecords(std::move(out), true);
                    grew = InternalVolume->messageGroups.size() > before;
                }
                // Bytes were waiting but no radial came of them, so the index is dropped and the
                // whole stream is decoded afresh.
                if (!grew && FileSize(idx) >= 0 && IsFileUnlocked(idx)) {
                    DeleteFileIfUnlocked(idx);
                    RebuildInternalVolume();
                }
            } else {
                RebuildInternalVolume();
            }
        } else {
            // An index on disk with no volume in memory is a leftover from before; it is deleted
            // so that the first build does not start from it.
            if (FileSize(filePath) >= 0 && FileSize(idx) >= 0 && IsFileUnlocked(idx))
                DeleteFileIfUnlocked(idx);
            RebuildInternalVolume();
        }
        privateInputLockFlag = false;
        inputDigestion = -1;
    }
    {
        // Taken anew here because RebuildInternalVolume locks it itself.
        std::unique_lock lock(VolumeLock);
        if (!InternalVolume)
            return;
        InternalVolume->ReinterpretVolumeProducts(-1);
        const auto &radials = InternalVolume->messageGroups;
        // Radial status 4 marks the end of a volume scan, so looking at the last radial is enough.
        if (!radials.empty() && radials.back().dataHeader31.radial_status == 4)
            volumeFinished = true;
    }
    // Called after both locks are released, so the hook can lock the volume itself.
    if (NEXRADLevel2Services().updateBeamPredictions)
        NEXRADLevel2Services().updateBeamPredictions(*this);
}

void TNEXRADLevel2VolumeFactory::ConvertToStaticArchive(bool freeStreams, bool freeVolume, bool memCached) {
    liveMode = false;
    inMemory = memCached;
    newArchive = true;
    if (!publicInputLockFlag.load() && !filePath.empty()) {
        std::unique_lock pub(publicMutex_, std::defer_lock);
        // A missing file has a negative size and so counts as shorter too. A file of 3000 bytes
        // against a stream of 5000 is replaced as a whole, not extended.
        if (pub.try_lock_for(std::chrono::milliseconds(500)) && publicInputStream &&
            FileSize(filePath) < static_cast<int64_t>(publicInputStream->size()))
            WriteFileAtomically(filePath, *publicInputStream);
    }
    if (freeVolume) {
        std::unique_lock lock(VolumeLock);
        if (InternalVolume) {
            // The index is made from the volume, so this must come before FreeFile.
            InternalVolume->CreateProductIndex(filePath + ".index");
            InternalVolume->FreeFile();
            InternalVolume.reset();
        }
    }
    if (freeStreams && !inMemory)
        FreeInputStreams();
}

// The two mutexes are taken one after the other, never together, so this cannot deadlock with
// digestion, which holds both.
void TNEXRADLevel2VolumeFactory::FreeInputStreams() {
    // A stream another thread still holds is left alone rather than freed under it.
    {
        std::unique_lock pub(publicMutex_, std::defer_lock);
        if (pub.try_lock_for(std::chrono::milliseconds(500)))
            publicInputStream.reset();
    }
    std::unique_lock priv(privateMutex_, std::defer_lock);
    if (priv.try_lock_for(std::chrono::milliseconds(3000)))
        privateInputStream.reset();
}

void TNEXRADLevel2VolumeFactory::FreeData() {
    FreeInputStreams();
    SweepCount = 0;
    {
        std::unique_lock lock(SweepsLock);
        for (auto &sweep : Sweeps) {
            // The hook gets each sweep before its data is cleared, while SweepsLock keeps others
            // out.
            if (NEXRADLevel2Services().freeSweep)
                NEXRADLevel2Services().freeSweep(sweep);
            sweep.sweepData.clear();
            sweep.sweepData.shrink_to_fit();
        }
        Sweeps.clear();
    }
    for (auto *grid : {&MEHSData, &POSHData, &VILData, &VILDData, &ETData, &GUSTData}) {
        // clear alone keeps the capacity; shrink_to_fit asks for the memory back.
        grid->clear();
        grid->shrink_to_fit();
    }
    std::unique_lock lock(VolumeLock);
    DerivedCache.reset();
    if (InternalVolume) {
        InternalVolume->FreeFile();
        InternalVolume.reset();
    }
}

// Tilts are collected in lastTilts and rescanned only when scannedProducts has grown. Products at
// 0.5, 1.5 and 0.5 give 0.5 and 1.5. The list outlives the volume, so it is still returned after
// the volume is freed.
void TNEXRADLevel2VolumeFactory::GetCurrentTilts(std::vector<float> &tilts) {
    std::lock_guard tl(tiltsMutex_);
    {
        std::shared_lock lock(VolumeLock);
        if (InternalVolume && static_cast<int>(InternalVolume->scannedProducts.size()) > lastTiltScanMessageLength) {
            lastTiltScanMessageLength = static_cast<int>(InternalVolume->scannedProducts.size());
            for (const auto &p : InternalVolume->scannedProducts)
                if (std::find(lastTilts.begin(), lastTilts.end(), p.canonicalElev) == lastTilts.end())
                    lastTilts.push_back(p.canonicalElev);
            std::sort(lastTilts.begin(), lastTilts.end());
        }
    }
    tilts = lastTilts;
}

// The first radial with usable reflectivity gates decides for the whole volume. When none is
// found, the caller's structure stays untouched.
bool TNEXRADLevel2VolumeFactory::FillRenderControlGateSizing(TNEXRADLevel2GateSizing *pGateSizeInfo) {
    std::shared_lock lock(VolumeLock);
    if (!InternalVolume || !pGateSizeInfo)
        return false;
    for (const auto &r : InternalVolume->messageGroups) {
        const auto &h = r.highResREFDataHeader;
        if (r.hasHighResREFData && h.gate_count > 0 && h.gate_size > 0) {
            pGateSizeInfo->gate_count = h.gate_count;
            pGateSizeInfo->first_gate = h.first_gate;
            pGateSizeInfo->gate_size = h.gate_size;
            return true;
        }
    }
    return false;
}

void RequestArchiveSweepsRelease(const std::vector<TNEXRADLevel2VolumeFactory *> &factories) {
    // The last two factories keep their sweeps: of five, entries 0 to 2 are marked. Adding 2 to i
    // avoids size() - 2, which would wrap around for a shorter list.
    for (size_t i = 0; i + 2 < factories.size(); ++i) {
        auto *f = factories[i];
        if (!f)
            continue;
        std::shared_lock lock(f->SweepsLock);
        const size_t count = f->SweepCount;
        // Sweeps can hold fewer entries than SweepCount says; such a factory is passed over rather
        // than indexed past its end.
        if (count > 0 && f->Sweeps.size() >= count) {
            for (size_t s = 0; s < count; ++s)
                f->Sweeps[s].freeRequest = true;
            f->FreeSweepsFlag = true;
        }
    }
    if (NEXRADLevel2Services().reprepareArchiveVolumes)
        NEXRADLevel2Services().reprepareArchiveVolumes();
}
