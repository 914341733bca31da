// The volume series of the run-length engine: the loaded volumes, the textures of their sweeps
// (made on first use, dropped after 5 s unused), the render series filled from them, and the
// engine's calls into the Level II test form.
#include "nexrad_level2_load_series.h"

#include "render/render.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

// Takes Level II volumes from a list of paths to sweep textures ready to draw. SetFiles stores the
// paths, Construct reads them into volumes, and UpdateCollectionInfo then derives the tilts and
// time range from those volumes. FillSweepRenderSeries turns a moment and tilt into sweep keys,
// and GetSweepTexture expands a key's sweep on its first request and serves it from the cache
// afterwards. SweepsCheck, called repeatedly, ages that cache and reports its counts. Volumes and
// textures have separate locks taken one after the other, and the form's hooks are called with
// neither held.
TZRK4NEXRADLevel2VolumeSeries Level2VolumeSeries;

// ---------------------------------------------------------------------------------------------
// Test form hooks

namespace {

// A function-local static is built on the first call, so hook calls made during static
// initialisation still find a live lock.
std::shared_mutex &FormHooksLock() {
    static std::shared_mutex lock;
    return lock;
}
TNEXRADLevel2TestFormHooks &FormHooks() {
    static TNEXRADLevel2TestFormHooks hooks;
    return hooks;
}

// Runs a hook under the lock the form takes to empty them, so no call starts after the form went.
template <class Hook, class... Args> bool CallFormHook(Hook TNEXRADLevel2TestFormHooks::*hook, Args &&...args) {
    // A shared lock lets several threads run hooks at once, while SetNEXRADLevel2TestFormHooks
    // waits for all of them to return. A hook must therefore not call that setter itself, nor wait
    // for a thread that is inside it.
    std::shared_lock lock(FormHooksLock());
    const Hook &f = FormHooks().*hook;
    if (!f)
        return false;
    f(std::forward<Args>(args)...);
    return true;
}

// A texture goes at the first check that finds it more than 5000 ms old: last used at 1000, it
// survives a check at 6000 and is dropped by the next one.
constexpr uint32_t SweepTextureLifetimeMs = 5000;
constexpr uint32_t SweepsCheckIntervalMs = 500;

} // namespace

void SetNEXRADLevel2TestFormHooks(TNEXRADLevel2TestFormHooks hooks) {
    std::unique_lock lock(FormHooksLock());
    FormHooks() = std::move(hooks);
}

bool NEXRADLevel2TestFormLog(const std::string &text) {
    return CallFormHook(&TNEXRADLevel2TestFormHooks::Log, text);
}
bool NEXRADLevel2TestFormUpdateUI() {
    return CallFormHook(&TNEXRADLevel2TestFormHooks::UpdateUI);
}
bool NEXRADLevel2TestFormLoadProduct(bool reqSwitch) {
    return CallFormHook(&TNEXRADLevel2TestFormHooks::LoadLevel2Product, reqSwitch);
}
bool NEXRADLevel2TestFormStatus(const std::string &panel0, const std::string &panel1) {
    return CallFormHook(&TNEXRADLevel2TestFormHooks::Status, panel0, panel1);
}

std::vector<std::string> ListLevel2ArchiveFiles(const std::string &folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code overloads keep this from throwing on file system errors: a folder that can't
    // be opened gives an empty list, and a failed step ends the loop with the files found so far.
    // A failed type query only skips its entry, because increment resets ec.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        char start[4] = {};
        std::ifstream in(it->path(), std::ios::binary);
        in.read(start, sizeof start);
        // gcount limits the view to the bytes really read, so an unreadable or very short file is
        // compared without padding. For bzip2 only three bytes are compared, as the fourth is the
        // block size digit and varies.
        const std::string_view s(start, size_t(in.gcount()));
        if (s == "AR2V" || s == "ARCH" || s.substr(0, 3) == "BZh")
            files.push_back(it->path().string());
    }
    // Directory order is unspecified. The series takes the ends of its time range and its newest
    // sweep from list order, so the names have to sort by time for a list from here to suit it.
    std::sort(files.begin(), files.end());
    return files;
}

// ---------------------------------------------------------------------------------------------
// Volume series

TZRK4NEXRADLevel2VolumeSeries::~TZRK4NEXRADLevel2VolumeSeries() {
    Free();
    AvailableTilts.clear();
}

void TZRK4NEXRADLevel2VolumeSeries::Construct() {
    {
        // Replacing the cache destroys the textures of the earlier list, and with them the objects
        // behind pointers GetSweepTexture has returned.
        std::unique_lock lock(SweepTexsMREW);
        SweepTexs = std::make_unique<TZRK4NEXRADLevel2SweepTextureCache>();
    }
    // The volumes are read before the list is taken: readers keep the previous list meanwhile
    // instead of waiting for every file.
    auto vols = std::make_unique<TZRK4NEXRADLevel2VolumeList>();
    for (const std::string &path : GetFiles())
        vols->push_back(std::make_unique<TZRK4NEXRADLevel2Volume>(TZRK4NEXRADLevel2VolumeLoadInfo{path}));
    // Declared outside the locked block so that the old volumes are destroyed after the lock is
    // released; readers wait only for two pointer moves.
    std::unique_ptr<TZRK4NEXRADLevel2VolumeList> previous;
    {
        std::unique_lock lock(VolsMREW);
        previous = std::move(Vols);
        Vols = std::move(vols);
    }
}

void TZRK4NEXRADLevel2VolumeSeries::UpdateCollectionInfo() {
    {
        std::shared_lock lock(VolsMREW);
        std::vector<float> tilts;
        std::pair<TDateTime, TDateTime> range{0, 0};
        if (Vols && !Vols->empty()) {
            const TZRK4NEXRADLevel2Volume *first = Vols->front().get(), *last = Vols->back().get();
            range = {first ? first->Metadata.FirstSweepTime : 0, last ? last->Metadata.LastSweepTime : 0};
            // The set merges equal tilts and sorts them: volumes with 0.5, 1.5 and 0.5, 2.4 give
            // 0.5, 1.5, 2.4.
            std::set<float> angles;
            std::vector<float> volumeTilts;
            for (const auto &v : *Vols) {
                if (!v)
                    continue;
                v->GetAvailableTilts(NEXRADMomentREF, volumeTilts);
                angles.insert(volumeTilts.begin(), volumeTilts.end());
            }
            tilts.assign(angles.begin(), angles.end());
        }
        // InfoLock is taken inside VolsMREW here. Code that holds InfoLock must not go on to take
        // VolsMREW, or the two orders can deadlock.
        std::lock_guard info(InfoLock);
        AvailableTilts = std::move(tilts);
        TimeRange = range;
    }
    // Both locks are released by now, so a hook can call GetCollectionInfo and see the new values.
    NEXRADLevel2TestFormUpdateUI();
    // With no sweeps in the current render series, the form is asked to load a product. pRender
    // must already point to a series.
    if (Level2SweepAlternator.pRender.load()->Count == 0)
        NEXRADLevel2TestFormLoadProduct(true);
}

void TZRK4NEXRADLevel2VolumeSeries::FillSweepRenderSeries(TZRK4NEXRADLevel2SweepRenderSeries *rs, uint8_t momentIdx,
                                                          float canonicalElev) {
    if (!rs)
        return;
    std::shared_lock lock(VolsMREW);
    if (!Vols || Vols->empty()) {
        rs->SetCount(0);
        return;
    }
    // The keys are gathered first because SetCount needs the total before any entry is written.
    // Volumes with 2 and 3 matching sweeps give a count of 5, entries 0 to 4 and a RenderIdx of 4.
    std::vector<std::vector<TZRK4NEXRADLevel2SweepHash>> keys(Vols->size());
    size_t total = 0;
    for (size_t i = 0; i < Vols->size(); ++i)
        if ((*Vols)[i]) {
            (*Vols)[i]->GetScanHashes(momentIdx, keys[i], Level2Settings.IncludeSplitCuts, canonicalElev);
            total += keys[i].size();
        }
    rs->SetCount(static_cast<int32_t>(total));
    size_t k = 0;
    for (size_t i = 0; i < Vols->size(); ++i)
        for (const TZRK4NEXRADLevel2SweepHash &h : keys[i]) {
            // A null volume has an empty key list, so this dereference is reached only for real
            // ones.
            const TZRK4NEXRADLevel2Volume &v = *(*Vols)[i];
            rs->Sweeps[k] = h;
            v.GetRenderInfo(rs->Info[k], momentIdx, h.ElevIdx);
            rs->Timestamps[k] = rs->Info[k].Timestamp;
            // Ends with the last sweep's site and gate geometry; the mesh is rebuilt only on a change.
            v.GetProjection(momentIdx, h.ElevIdx, &Level2Projection);
            ++k;
        }
    if (total > 0)
        rs->RenderIdx = static_cast<int32_t>(total - 1); // the newest sweep
}

void TZRK4NEXRADLevel2VolumeSeries::CheckSweepTexs() {
    const uint32_t now = render::FrameClockNow();
    std::vector<TZRK4NEXRADLevel2SweepHash> stale;
    {
        std::shared_lock lock(SweepTexsMREW);
        if (!SweepTexs)
            return;
        // The unsigned difference stays right when the clock wraps: last used at 4294967000 and
        // now at 704 gives 1000 ms.
        for (const auto &[key, resource] : *SweepTexs)
            if (uint32_t(now - resource.LastUsed) > SweepTextureLifetimeMs)
                stale.push_back(key);
    }
    for (const TZRK4NEXRADLevel2SweepHash &key : stale) {
        // The exclusive lock is taken anew for each key, so other threads wait for one texture's
        // destruction at most. The cache may be gone or the key erased in between, hence the test
        // and the count only on a real erase.
        std::unique_lock lock(SweepTexsMREW);
        if (SweepTexs && SweepTexs->erase(key) > 0)
            ++SweepsFreed;
    }
}

void TZRK4NEXRADLevel2VolumeSeries::Free() {
    // Both containers are moved into locals and destroyed on return, outside the locks. Files,
    // AvailableTilts and TimeRange keep their values.
    std::unique_ptr<TZRK4NEXRADLevel2SweepTextureCache> textures;
    {
        std::unique_lock lock(SweepTexsMREW);
        textures = std::move(SweepTexs);
    }
    std::unique_ptr<TZRK4NEXRADLevel2VolumeList> vols;
    {
        std::unique_lock lock(VolsMREW);
        vols = std::move(Vols);
    }
}

void TZRK4NEXRADLevel2VolumeSeries::GetCollectionInfo(std::vector<float> &tilts,
                                                      std::pair<TDateTime, TDateTime> &range) const {
    std::lock_guard lock(InfoLock);
    tilts = AvailableTilts;
    range = TimeRange;
}

void TZRK4NEXRADLevel2VolumeSeries::SetFiles(std::vector<std::string> files) {
    std::lock_guard lock(InfoLock);
    Files = std::move(files);
}

std::vector<std::string> TZRK4NEXRADLevel2VolumeSeries::GetFiles() const {
    std::lock_guard lock(InfoLock);
    return Files;
}

size_t TZRK4NEXRADLevel2VolumeSeries::CachedTextureCount() {
    std::shared_lock lock(SweepTexsMREW);
    return SweepTexs ? SweepTexs->size() : 0;
}

// ---------------------------------------------------------------------------------------------
// The render series' textures

TDirect3DManagedTexture *TZRK4NEXRADLevel2SweepRenderSeries::GetSweepTexture(const TZRK4NEXRADLevel2SweepHash &key) {
    TZRK4NEXRADLevel2VolumeSeries &series = Level2VolumeSeries;
    const uint32_t now = render::FrameClockNow();
    {
        // Only the rendering thread looks textures up, so the stamp is written by one thread alone.
        std::shared_lock lock(series.SweepTexsMREW);
        if (!series.SweepTexs)
            return nullptr;
        const auto it = series.SweepTexs->find(key);
        if (it != series.SweepTexs->end()) {
            it->second.LastUsed = now;
            // Map entries don't move on a rehash, so the pointer holds until this entry is erased
            // or the cache is replaced or freed.
            return &it->second.Tex;
        }
    }
    const auto watch = std::chrono::steady_clock::now();
    // The texture is built outside the cache, so SweepTexsMREW isn't held during the slow
    // expansion.
    TZRK4NEXRADLevel2SweepTextureResource resource;
    bool found = false;
    {
        std::shared_lock lock(series.VolsMREW);
        if (series.Vols)
            for (const auto &v : *series.Vols)
                if (v && v->Metadata.FirstSweepTimeHash == key.FirstSweepSeconds) {
                    resource.LastUsed = now;
                    v->SweepDataToTexture(&resource.Tex, key.ProdIdx, key.ElevIdx);
                    found = true;
                    break;
                }
    }
    // The time includes any wait for VolsMREW, as the clock starts before that lock is taken.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - watch).count();
    TDirect3DManagedTexture *result = nullptr;
    if (found) {
        std::unique_lock lock(series.SweepTexsMREW);
        // Free may have dropped the cache during the expansion; the new texture then dies with the
        // local and the caller gets null.
        if (series.SweepTexs) {
            TZRK4NEXRADLevel2SweepTextureResource &stored = (*series.SweepTexs)[key];
            stored = std::move(resource);
            result = &stored.Tex;
            ++series.SweepsAllocated;
        }
    }
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3fms", ms);
    NEXRADLevel2TestFormLog("Loaded sweep " + key.ToString() + " / " + elapsed);
    return result;
}

void TZRK4NEXRADLevel2SweepRenderSeries::SweepsCheck() {
    const uint32_t now = render::FrameClockNow();
    // Zero means no check has run yet, so the first call goes straight through. After a check at
    // 1000, a call at 1500 returns and one at 1501 runs.
    if (LastSweepsCheck != 0 && uint32_t(now - LastSweepsCheck) <= SweepsCheckIntervalMs)
        return;
    LastSweepsCheck = now;
    TZRK4NEXRADLevel2VolumeSeries &series = Level2VolumeSeries;
    series.CheckSweepTexs();
    // The second panel reads like "2/5 free/alloc". Textures dropped by Free or Construct aren't
    // counted as freed, so the difference can exceed the number cached.
    NEXRADLevel2TestFormStatus("# Textures: " + std::to_string(series.CachedTextureCount()),
                               std::to_string(series.SweepsFreed) + "/" + std::to_string(series.SweepsAllocated) +
                                   " free/alloc");
}
