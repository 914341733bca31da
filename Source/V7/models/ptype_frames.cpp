#include "models/ptype_frames.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/networking.h"
#include "core/settings.h"
#include "models/hourly_analysis.h"
#include "models/model_pro_products.h"
#include "render/render.h"
#include "render/render_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

using core::ReadFileBytes;
using core::InflateBytes;
using core::DeflateBytes;
using core::WriteFileAtomically;

namespace fs = std::filesystem;

const TFloatRect PrecipTypingGridBox{-127.0f, 50.0f, -64.0f, 24.5f};

std::vector<std::unique_ptr<TPrecipitationTypeFrame>> PrecipTypingFrames;
std::mutex PrecipTypingFramesLock;
std::vector<uint32_t> PrecipTypingRemapTable;
std::atomic<bool> PrecipTypingAnyLoaded{false};
std::atomic<bool> PrecipTypingSamplerBusy{false};

namespace ptype {
THooks Hooks;
}

namespace {

analysis::THourlyManager Manager("PrecipTypingLoaderThread");
std::atomic<bool> newFrameThisPass{false};
bool archiveTriedThisPass = false; // manager thread
// Frames trimmed off the list's front; freed at the next pass, long after any draw that used them.
std::vector<std::unique_ptr<TPrecipitationTypeFrame>> retiredFrames;

struct THRRRTypingField {
    const char *match;
    const char *prefix;
};
// The HRRR 2 m temperature has a name of its own: the RAP 2 m temperature of the severe parameters
// lands in the same folder as "SA_2MT_".
const std::array<THRRRTypingField, 3> HRRRTypingFields{{{"TMP:2 m above ground:1 hour fcst", "SA_HRRR2MT_"},
                                                        {"CPOFP:surface:1 hour fcst", "SA_CPOFP_"},
                                                        {"CICEP:surface:1 hour fcst", "SA_CICEP_"}}};

bool TryTake(std::atomic<bool> &lock) {
    return !lock.exchange(true);
}

// Waits in 20 ms steps up to 400 ms for a held lock (not past the program's end); True when free.
bool WaitFree(std::atomic<bool> &lock) {
    for (uint32_t waited = 0; lock && waited < 400 && !ApplicationClosing; waited += 20)
        core::ProductClock.Sleep(20);
    return !lock;
}

uint8_t RoundByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

TPrecipitationTypeFrame *FrameAt(int32_t i) {
    return i >= 0 && size_t(i) < PrecipTypingFrames.size() ? PrecipTypingFrames[size_t(i)].get() : nullptr;
}

int32_t FrameCount() {
    return static_cast<int32_t>(PrecipTypingFrames.size());
}

bool TypingWanted() {
    return ProductsStatus.nationalRadarPTyped || Settings.mrmsPrecipTyping || Settings.nexradPrecipitationTyping;
}

void NotifyPrecipTypingOverlay() {
    if (ProductsStatus.mrmsOn && Settings.mrmsPrecipTyping)
        core::CallHook(core::ProductHooks.UpdatePrecipTypingOverlayFrames);
}

bool InflateFrame(const std::string &file, std::vector<uint8_t> &data) {
    std::string packed, plain;
    if (!ReadFileBytes(file, packed) || !InflateBytes(packed, plain, PTypeFrameBytes) ||
        plain.size() != PTypeFrameBytes)
        return false;
    data.assign(plain.begin(), plain.end());
    return true;
}

bool LoadPrecipTypingFrameFromCache(TPrecipitationTypeFrame &f) {
    const TDateTime ts = f.Timestamp;
    if (f.Loaded || ts <= 0)
        return false;
    const std::string own = PrecipTypingCacheFile(ts);
    if (GetFileSizeOrZero(own) > 0 && IsFileUnlocked(own)) {
        // A stream of another size leaves the frame unloaded for this pass.
        f.Loaded = InflateFrame(own, f.Data);
        newFrameThisPass = true;
        return true;
    }
    const std::string folder = DataFolder + "Model/PType/";
    const std::string entry = folder + analysis::Yyyymmddhh(ts) + ".gz";
    if (!fs::exists(entry) && !archiveTriedThisPass) {
        archiveTriedThisPass = true;
        std::error_code ec;
        fs::create_directories(folder, ec);
        const std::string host = net::ServiceHostBase(Configuration.serviceHosts.StaticData.load());
        if (!host.empty())
            DownloadAndUnzip(host + "/ptype/frames.zip", folder + "frames.zip");
    }
    if (GetFileSizeOrZero(entry) > 0 && IsFileUnlocked(entry)) {
        f.Loaded = InflateFrame(entry, f.Data);
        newFrameThisPass = true;
        return true;
    }
    return false;
}

void SavePrecipTypingFrameToCache(const TPrecipitationTypeFrame &f) {
    const TDateTime ts = f.Timestamp;
    if (!f.Loaded || ts <= 0 || f.Data.size() != PTypeFrameBytes)
        return;
    const std::string file = PrecipTypingCacheFile(ts);
    if (fs::exists(file))
        return;
    try {
        WriteFileAtomically(file, DeflateBytes(std::string_view(reinterpret_cast<const char *>(f.Data.data()),
                                                                f.Data.size())));
    } catch (...) {
    }
}

bool ReadHRRRFieldGrid(const std::string &datFile, std::vector<float> &grid) {
    std::string bytes;
    const bool ok = ReadFileBytes(datFile, bytes) && bytes.size() >= HRRRGridPoints * 4;
    if (ok) {
        grid.resize(HRRRGridPoints);
        std::memcpy(grid.data(), bytes.data(), HRRRGridPoints * 4);
    }
    std::error_code ec;
    fs::remove(datFile, ec);
    fs::remove(analysis::WithExtension(datFile, ".ind"), ec);
    return ok;
}

void BuildPrecipTypingSiteTexture(TPrecipitationTypeFrame &f) {
    int32_t site = -1;
    std::string id;
    float lat = 0, lon = 0;
    if (!ptype::Hooks.SelectedRadarSite || !ptype::Hooks.SelectedRadarSite(site, id, lat, lon) || site < 0)
        return;
    if (!WaitFree(f.NEXRADTextureDataLock) || !f.Loaded || !TryTake(f.NEXRADTextureDataLock))
        return;
    f.NEXRADTextureLoad = false;
    f.NEXRADTextureData.clear();
    // The San Juan radar lies outside the typing grid.
    if (id != "TJUA") {
        std::vector<uint8_t> image(PTypeSiteTextureBytes);
        BuildPrecipTypingSiteImage(f.Data.data(), lat, lon, image.data());
        f.NEXRADTexture.Free();
        f.NEXRADTextureSite = static_cast<uint8_t>(site + 1);
        f.NEXRADTextureData = std::move(image);
        f.NEXRADTextureLoad = true;
    }
    f.NEXRADTextureDataLock = false;
}

void PreparePrecipTypingCONUSData(TPrecipitationTypeFrame &f) {
    if (!WaitFree(f.CONUSTextureLock) || !f.Loaded || !TryTake(f.CONUSTextureLock))
        return;
    f.CONUSTextureLoad = false;
    PrecipTypingSamplerBusy = true;
    f.CONUSTextureData.resize(PTypeCONUSTextureBytes);
    SamplePrecipTypingPlanes(f.Data.data(), PrecipTypingGridBox, 512, 256, true, f.CONUSTextureData.data());
    PrecipTypingSamplerBusy = false;
    f.CONUSTextureLoad = true;
    f.CONUSTextureLock = false;
}

void ReleasePrecipTypingCONUSTextures() {
    for (int32_t i = FrameCount() - 1; i >= 0; --i) {
        TPrecipitationTypeFrame &f = *PrecipTypingFrames[size_t(i)];
        if (f.Timestamp == 0)
            break;
        if (!TryTake(f.CONUSTextureLock))
            continue;
        f.CONUSTexture.Free();
        f.CONUSTextureData.clear();
        f.CONUSTextureLoad = false;
        f.CONUSTextureLock = false;
    }
}

void LoadPrecipTypingFrame(TPrecipitationTypeFrame &f) {
    if (!f.Loaded && !LoadPrecipTypingFrameFromCache(f) && LoadPrecipTypingRemapTable()) {
        const TDateTime run = f.Timestamp - analysis::OneHour;
        const std::string inventory = "hrrr.t" + analysis::Hh(run) + "z.wrfsfcf01.grib2.idx";
        const std::string url = net::ServiceHostBase(Configuration.serviceHosts.NOMADS.load()) +
                                "/pub/data/nccf/com/hrrr/prod/hrrr." + analysis::Yyyymmdd(run) + "/conus/" + inventory;
        std::vector<std::string> urls(3, url), names;
        for (const THRRRTypingField &field : HRRRTypingFields)
            names.push_back(std::string(field.prefix) + analysis::Yyyymmdd(f.Timestamp) + "_" +
                            analysis::Hhmm(f.Timestamp) + ".grib2");
        bool fetched = true;
        for (int k = 0; k < 3 && fetched; ++k)
            fetched = DownloadGRIBFieldsByIndex(k, urls, names, ":", "", analysis::Yyyymmdd(run) + inventory,
                                                HRRRTypingFields[size_t(k)].match);
        for (std::string &name : names)
            name = DataFolder + "Model/" + name;
        bool present = fetched;
        for (const std::string &name : names)
            present = present && fs::exists(name);
        if (present) {
            std::array<std::vector<float>, 3> grids;
            bool read = true;
            for (size_t k = 0; k < 3; ++k) {
                analysis::DecodeGRIBFile(names[k]);
                read = ReadHRRRFieldGrid(analysis::WithExtension(names[k], ".dat"), grids[k]) && read;
            }
            if (read) {
                f.Data.resize(PTypeFrameBytes);
                BuildPrecipTypingPlanes(PrecipTypingRemapTable.data(), grids[0].data(), grids[1].data(),
                                        grids[2].data(), f.Data.data());
                f.Loaded = true;
                newFrameThisPass = true;
                SavePrecipTypingFrameToCache(f);
            }
        }
    }
    if (f.NEXRADTextureData.empty() && !f.NEXRADTextureDataLock)
        BuildPrecipTypingSiteTexture(f);
}

void ResetFrame(TPrecipitationTypeFrame &f) {
    f.Loaded = false;
    f.NEXRADTextureLoad = false;
    f.CONUSTextureLoad = false;
    f.NEXRADTextureDataLock = false;
    f.CONUSTextureLock = false;
    f.NEXRADTextureSite = 0;
    f.NEXRADTextureData.clear();
    f.CONUSTextureData.clear();
    f.CONUSTexture.Free();
    f.NEXRADTexture.Free();
}

bool HasNoSiteImage(const TPrecipitationTypeFrame &f) {
    return !f.NEXRADTexture.Ready() && f.NEXRADTextureData.empty() && !f.NEXRADTextureDataLock;
}

bool HasNoCONUSImage(const TPrecipitationTypeFrame &f) {
    return !f.CONUSTexture.Ready() && f.CONUSTextureData.empty() && !f.CONUSTextureLock;
}

} // namespace

uint8_t TypingFrozenShare(float cpofp, float tmp) {
    if (cpofp >= 0)
        return RoundByte(double(cpofp) / 100.0 * 255.0);
    return tmp <= 32 ? 255 : 0;
}

uint8_t TypingSubFreezingFactor(float tmp) {
    if (tmp <= 30)
        return 255;
    if (tmp >= 31.5f)
        return 0;
    return RoundByte((31.5 - double(tmp)) / 1.5 * 255.0);
}

void BuildPrecipTypingPlanes(const uint32_t *remap, const float *tmp, const float *cpofp, const float *cicep,
                             uint8_t *planes) {
    for (size_t cell = 0; cell < PTypePlaneBytes; ++cell) {
        const uint32_t e = remap[cell];
        const auto i = static_cast<int16_t>(e & 0xFFFF);
        const auto j = static_cast<int16_t>(e >> 16);
        if (i < 1 || i > HRRRColumns - 1 || j < 1 || j > HRRRRows - 1) {
            planes[cell] = planes[PTypePlaneBytes + cell] = planes[2 * PTypePlaneBytes + cell] = 0;
            planes[3 * PTypePlaneBytes + cell] = 255;
            continue;
        }
        const size_t at = size_t(j) * HRRRColumns + size_t(i);
        planes[cell] = TypingFrozenShare(cpofp[at], tmp[at]);
        planes[PTypePlaneBytes + cell] = TypingSubFreezingFactor(tmp[at]);
        planes[2 * PTypePlaneBytes + cell] = RoundByte(double(cicep[at]) * 255.0);
        planes[3 * PTypePlaneBytes + cell] = 0;
    }
}

void SamplePrecipTypingPoint(const uint8_t *planes, float lon, float lat, bool flip, uint8_t *out) {
    const TFloatRect &g = PrecipTypingGridBox;
    const float gx = (lon - g.Left) / (g.Right - g.Left) * 1023.0f;
    float gy = (lat - g.Top) / (g.Bottom - g.Top) * 511.0f;
    if (flip)
        gy = 511.0f - gy;
    if (!(gx > 0 && gx < 1024 && gy > 0 && gy < 512)) {
        std::memset(out, 0, 4);
        return;
    }
    const auto c = static_cast<int32_t>(gx), r = static_cast<int32_t>(gy);
    const float fx = gx - static_cast<float>(c), fy = gy - static_cast<float>(r);
    const int32_t c1 = std::min(c + 1, PTypeColumns - 1), r1 = std::min(r + 1, PTypeRows - 1);
    out[0] = 255;
    for (size_t p = 0; p < 3; ++p) {
        const uint8_t *plane = planes + p * PTypePlaneBytes;
        auto P = [&](int32_t row, int32_t col) { return static_cast<float>(plane[size_t(row) * PTypeColumns + col]); };
        const float a = P(r, c) + (P(r1, c) - P(r, c)) * fy;
        const float b = P(r, c1) + (P(r1, c1) - P(r, c1)) * fy;
        out[p + 1] = RoundByte(a + (b - a) * fx);
    }
}

void SamplePrecipTypingPlanes(const uint8_t *planes, const TFloatRect &box, int32_t width, int32_t height, bool flip,
                              uint8_t *out) {
    for (int32_t y = 0; y < height; ++y) {
        const float lat = box.Top + (box.Bottom - box.Top) * static_cast<float>(y) / static_cast<float>(std::max(1, height - 1));
        for (int32_t x = 0; x < width; ++x) {
            const float lon =
                box.Left + (box.Right - box.Left) * static_cast<float>(x) / static_cast<float>(std::max(1, width - 1));
            SamplePrecipTypingPoint(planes, lon, lat, flip, out + (size_t(y) * width + x) * 4);
        }
    }
}

void BuildPrecipTypingSiteImage(const uint8_t *planes, float siteLat, float siteLon, uint8_t *out) {
    for (int32_t a = 0; a < 256; ++a)
        for (int32_t k = 0; k < 128; ++k) {
            T2DFloatPointSingle dest;
            GreatCircleDestination({siteLon, siteLat}, dest, static_cast<float>(k) / 127.0f * 458.0f,
                                   static_cast<float>(a) / 255.0f * 360.0f);
            SamplePrecipTypingPoint(planes, dest.X, dest.Y, true, out + (size_t(a) * 128 + k) * 4);
        }
}

std::string PrecipTypingCacheFile(TDateTime validTime) {
    return DataFolder + "Model/PTYPE" + analysis::Yyyymmddhh(validTime);
}

bool LoadPrecipTypingRemapTable() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!PrecipTypingRemapTable.empty())
        return true;
    std::string bytes;
    const std::string file = DataFolder + "HRRRPTypeRemap.dat";
    if (GetFileSizeOrZero(file) != int64_t(PTypeFrameBytes) || !ReadFileBytes(file, bytes) ||
        bytes.size() != PTypeFrameBytes)
        return false;
    PrecipTypingRemapTable.resize(PTypePlaneBytes);
    std::memcpy(PrecipTypingRemapTable.data(), bytes.data(), PTypeFrameBytes);
    return true;
}

double PrecipTypingFrameIndexAtTime(TDateTime t) {
    if (t == 0)
        t = MapTime;
    std::lock_guard guard(PrecipTypingFramesLock);
    return analysis::FrameIndexAtTime(FrameCount(), [](int32_t i) { return FrameAt(i)->Timestamp.load(); }, t);
}

std::vector<uint8_t> SamplePrecipTypingFrame(int32_t frameIndex, const TFloatRect &box, int32_t width, int32_t height,
                                             bool flip) {
    std::lock_guard guard(PrecipTypingFramesLock);
    TPrecipitationTypeFrame *f = FrameAt(frameIndex);
    if (!f || !f->Loaded || width <= 0 || height <= 0)
        return {};
    PrecipTypingSamplerBusy = true;
    std::vector<uint8_t> out(size_t(width) * height * 4);
    SamplePrecipTypingPlanes(f->Data.data(), box, width, height, flip, out.data());
    PrecipTypingSamplerBusy = false;
    return out;
}

void UploadPrecipTypingCONUSTexture(int32_t frameIndex) {
    TPrecipitationTypeFrame *f = FrameAt(frameIndex);
    if (!f || !f->CONUSTextureLoad || f->CONUSTexture.Ready() || f->CONUSTextureData.empty() ||
        !TryTake(f->CONUSTextureLock))
        return;
    f->CONUSTextureLoad = false;
    CreateTextureFromPixels(&f->CONUSTexture, f->CONUSTextureData.data(), 512, 256, 4);
    f->CONUSTextureData.clear();
    f->CONUSTextureData.shrink_to_fit();
    f->CONUSTextureLock = false;
}

void ResetPrecipTypingFrame(int32_t frameIndex) {
    std::lock_guard guard(PrecipTypingFramesLock);
    if (TPrecipitationTypeFrame *f = FrameAt(frameIndex))
        ResetFrame(*f);
}

void ReleasePrecipTypingSiteTextures() {
    const uint8_t selected = static_cast<uint8_t>(Settings.nexradSiteIdx.load() + 1);
    std::lock_guard guard(PrecipTypingFramesLock);
    for (int32_t i = FrameCount() - 1; i >= 0; --i) {
        TPrecipitationTypeFrame &f = *PrecipTypingFrames[size_t(i)];
        if (f.Timestamp == 0)
            break;
        if (f.NEXRADTextureSite == 0 || f.NEXRADTextureSite == selected || !TryTake(f.NEXRADTextureDataLock))
            continue;
        f.NEXRADTexture.Free();
        if (f.NEXRADTextureLoad) {
            f.NEXRADTextureLoad = false;
            f.NEXRADTextureSite = 0;
            f.NEXRADTextureData.clear();
        }
        f.NEXRADTextureDataLock = false;
    }
}

bool WaitForPrecipTypingSamplerIdle(uint32_t ms) {
    for (uint32_t waited = 0; PrecipTypingSamplerBusy && waited < ms; waited += 10)
        core::ProductClock.Sleep(10);
    return !PrecipTypingSamplerBusy;
}

void RequestPrecipTypingUpdate() {
    if (TypingWanted())
        Manager.Request([](analysis::THourlyManager &) { ptype::RunPrecipTypingPass(); });
}

void FreePrecipTypingManager() {
    Manager.repeatFlag = false;
    Manager.Join();
    std::lock_guard guard(PrecipTypingFramesLock);
    PrecipTypingFrames.clear();
    retiredFrames.clear();
    PrecipTypingAnyLoaded = false;
}

namespace ptype {

TDirect3DManagedTexture *PrecipTypeAnalysis(TDateTime t) {
    const uint8_t selected = static_cast<uint8_t>(Settings.nexradSiteIdx.load() + 1);
    std::lock_guard guard(PrecipTypingFramesLock);
    TPrecipitationTypeFrame *best = nullptr;
    double bestGap = 0;
    for (int32_t i = FrameCount() - 1; i >= 0; --i) {
        // From the newest back to the first frame without data.
        TPrecipitationTypeFrame *f = FrameAt(i);
        if (f->Timestamp == 0 || !f->Loaded)
            break;
        const double gap = std::fabs(f->Timestamp - t);
        // Equal gaps (to a tenth of a millisecond) keep the newer frame.
        if (!best || gap < bestGap - 1e-9) {
            best = f;
            bestGap = gap;
        }
    }
    if (!best || best->NEXRADTextureSite != selected)
        return nullptr;
    if (best->NEXRADTextureLoad && TryTake(best->NEXRADTextureDataLock)) {
        if (best->NEXRADTextureLoad && best->NEXRADTextureData.size() == PTypeSiteTextureBytes) {
            // 128 range columns x 256 azimuth rows, 512 bytes a row.
            CreateTextureFromPixels(&best->NEXRADTexture, best->NEXRADTextureData.data(), 128, 256, 4);
            best->NEXRADTextureData.clear();
            best->NEXRADTextureData.shrink_to_fit();
            best->NEXRADTextureLoad = false;
        }
        best->NEXRADTextureDataLock = false;
    }
    return best->NEXRADTexture.Ready() ? &best->NEXRADTexture : nullptr;
}

TDirect3DManagedTexture *PrecipTypingTexture(int32_t index) {
    std::lock_guard guard(PrecipTypingFramesLock);
    UploadPrecipTypingCONUSTexture(index);
    TPrecipitationTypeFrame *f = FrameAt(index);
    return f && f->CONUSTexture.Ready() ? &f->CONUSTexture : nullptr;
}

int32_t PrecipTypingFrameCount() {
    std::lock_guard guard(PrecipTypingFramesLock);
    return FrameCount();
}

TDateTime PrecipTypingFrameTime(int32_t index) {
    std::lock_guard guard(PrecipTypingFramesLock);
    const TPrecipitationTypeFrame *f = FrameAt(index);
    return f ? f->Timestamp.load() : 0;
}

void RunPrecipTypingPass() {
    newFrameThisPass = false;
    archiveTriedThisPass = false;
    core::ProductClock.Sleep(20);
    retiredFrames.clear();
    {
        std::lock_guard guard(PrecipTypingFramesLock);
        if (FrameCount() < analysis::InitialFrameCount) {
            while (FrameCount() < analysis::InitialFrameCount)
                PrecipTypingFrames.push_back(std::make_unique<TPrecipitationTypeFrame>());
            for (auto &f : PrecipTypingFrames) {
                f->Timestamp = 0;
                f->Loaded = false;
            }
        }
    }
    ReleasePrecipTypingSiteTextures();
    ReleasePrecipTypingCONUSTextures();

    const TDateTime t = analysis::NewestTypingTime(core::ProductClock.NowUTC());
    TPrecipitationTypeFrame *last = PrecipTypingFrames.back().get();
    if (t > last->Timestamp + 1e-9) {
        if (last->Timestamp == 0) {
            last->Timestamp = t;
            ResetFrame(*last);
            LoadPrecipTypingFrame(*last);
            NotifyPrecipTypingOverlay();
        } else {
            WaitForPrecipTypingSamplerIdle(500);
            auto added = std::make_unique<TPrecipitationTypeFrame>();
            added->Timestamp = t;
            last = added.get();
            {
                std::lock_guard guard(PrecipTypingFramesLock);
                PrecipTypingFrames.push_back(std::move(added));
                const int32_t excess = FrameCount() - analysis::FrameBound();
                for (int32_t k = 0; k < excess; ++k)
                    retiredFrames.push_back(std::move(PrecipTypingFrames[size_t(k)]));
                if (excess > 0)
                    PrecipTypingFrames.erase(PrecipTypingFrames.begin(), PrecipTypingFrames.begin() + excess);
            }
            LoadPrecipTypingFrame(*last);
        }
    }
    if (!last->Loaded)
        LoadPrecipTypingFrame(*last);
    if (HasNoSiteImage(*last))
        BuildPrecipTypingSiteTexture(*last);
    if (HasNoCONUSImage(*last))
        PreparePrecipTypingCONUSData(*last);

    const TDateTime cutoff =
        TimelineLiveMode ? last->Timestamp - analysis::OneHour : t - ProductsStatus.loopLength.load() / 24.0;
    for (int32_t i = FrameCount() - 2; i >= 0 && !ApplicationClosing; --i) {
        TPrecipitationTypeFrame &f = *PrecipTypingFrames[size_t(i)];
        const TDateTime next = PrecipTypingFrames[size_t(i) + 1]->Timestamp;
        if (cutoff > next - 0.0375)
            break;
        const TDateTime wanted = next - analysis::OneHour;
        if (std::fabs(f.Timestamp - wanted) > 1e-6) {
            // A slot taking another hour starts over.
            f.Timestamp = wanted;
            ResetFrame(f);
        }
        LoadPrecipTypingFrame(f);
        if (HasNoCONUSImage(f))
            PreparePrecipTypingCONUSData(f);
    }
    bool any = false;
    for (auto &f : PrecipTypingFrames)
        any = any || f->Loaded;
    PrecipTypingAnyLoaded = any;
    // The overlay answers at once when it already holds the newest frames.
    if (any || newFrameThisPass)
        NotifyPrecipTypingOverlay();
}

} // namespace ptype
