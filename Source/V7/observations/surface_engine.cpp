#include "observations/surface_engine.h"

#include "core/basic_products.h"
#include "core/byte_reader.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_overlay.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

TZRK4SurfaceObsFiles SurfaceObsFiles;

namespace {

constexpr size_t kHeaderSize = 64;
constexpr std::array<uint32_t, 7> kRecordSizes{256, 128, 64, 32, 32, 16, 8};
// The parameter codes whose values are read.
constexpr std::array<uint8_t, 5> kCodes{0, 1, 2, 6, 7};

// The palette texture and digit sheet of the display, and its bins, live for the run.
TDirect3DManagedTexture obsPaletteTexture, obsDigitSheet;

// Inflates a zlib stream, refusing output beyond the length its first word declares or the cap.
bool InflateDeclared(std::string_view in, std::string &out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
    out.clear();
    uint64_t limit = surfaceobs::MaxInflatedBytes;
    char buffer[65536];
    int rc = Z_OK;
    bool ok = true;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            ok = false;
            break;
        }
        out.append(buffer, sizeof buffer - z.avail_out);
        if (out.size() >= 4 && limit == surfaceobs::MaxInflatedBytes) {
            TByteReader r(out);
            limit = std::min<uint64_t>(limit, r.u32le());
        }
        if (out.size() > limit) {
            ok = false;
            break;
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            ok = false; // the stream is cut short
            break;
        }
    }
    inflateEnd(&z);
    return ok;
}

uint32_t U32At(const std::string &data, size_t offset) {
    TByteReader r(data);
    r.seek(offset);
    const uint32_t v = r.u32le();
    return r.ok() ? v : 0;
}

} // namespace

namespace surfaceobs {

std::string FileName(TDateTime Hour) {
    const core::TDateTimeParts p = core::DecodeDateTime(Hour + 1.0 / 86400000.0);
    char name[40];
    std::snprintf(name, sizeof name, "F_%04d%02d%02d%02d.viz4obs", p.Year, p.Month, p.Day, p.Hour);
    return name;
}

} // namespace surfaceobs

TZRK4SurfaceObsFile::TZRK4SurfaceObsFile(TDateTime bTime) : fTime(bTime) {
    fNameBase = surfaceobs::FileName(bTime);
    std::string host = Configuration.serviceHosts.StaticData.load();
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    URL = host + "/obs/" + fNameBase;
    Path = DataFolder + "Obs/" + fNameBase;
}

bool TZRK4SurfaceObsFile::CheckUpdateLoad() {
    const TDateTime now = core::ProductClock.NowUTC();
    const int age = std::clamp(static_cast<int>(std::floor((now - fTime) * 24)), 0, 3);
    constexpr std::array<double, 4> intervals{2, 5, 10, 20};
    if (LastRefreshCheck != 0 && (now - LastRefreshCheck) * 1440 <= intervals[size_t(age)])
        return false;
    LastRefreshCheck = now;
    const bool fresh = DownloadFileIfModified(URL, Path, "Obs_" + fNameBase);
    if (!(fresh || ObsData[size_t(ObsDataRenderIdx)].empty()) || GetFileSizeOrZero(Path) == 0 || ApplicationClosing)
        return false;
    std::string compressed;
    if (!core::ReadFileBytes(Path, compressed) || !TakeCompressed(compressed))
        return false;
    ComputeProjStationVecs();
    PreprocessParameters(5);
    return true;
}

bool TZRK4SurfaceObsFile::TakeCompressed(std::string_view Compressed) {
    std::string &work = ObsData[size_t(ObsDataWorkIdx)];
    work.clear();
    ObsDataLen[size_t(ObsDataWorkIdx)] = 0;
    if (!InflateDeclared(Compressed, work)) {
        work.clear();
        return false;
    }
    ObsDataLen[size_t(ObsDataWorkIdx)] = static_cast<uint32_t>(work.size());
    std::swap(ObsDataRenderIdx, ObsDataWorkIdx);
    return true;
}

bool TZRK4SurfaceObsFile::RenderDataValid() const {
    const std::string &data = ObsData[size_t(ObsDataRenderIdx)];
    if (data.size() < kHeaderSize || U32At(data, 0) != data.size())
        return false;
    return kHeaderSize + 16ull * U32At(data, 4) <= data.size();
}

uint32_t TZRK4SurfaceObsFile::StationCount() const {
    return RenderDataValid() ? U32At(ObsData[size_t(ObsDataRenderIdx)], 4) : 0;
}

void TZRK4SurfaceObsFile::ComputeProjStationVecs() {
    ProjStationVecs.clear();
    const uint32_t n = StationCount();
    const std::string &data = ObsData[size_t(ObsDataRenderIdx)];
    TByteReader r(data);
    r.seek(kHeaderSize);
    ProjStationVecs.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const float lon = r.f32le(), lat = r.f32le();
        LatLonToGlobe(ProjStationVecs[i], lon, lat);
    }
}

void TZRK4SurfaceObsFile::HashStationIDProjVecs(std::unordered_map<uint64_t, glm::vec3> &stnIDVecDict) const {
    const uint32_t n = std::min<uint32_t>(StationCount(), static_cast<uint32_t>(ProjStationVecs.size()));
    TByteReader r(ObsData[size_t(ObsDataRenderIdx)]);
    r.seek(kHeaderSize + 8ull * StationCount());
    for (uint32_t i = 0; i < n; ++i)
        stnIDVecDict.emplace(r.u64le(), ProjStationVecs[i]);
}

void TZRK4SurfaceObsFile::PreprocessParameters(int) {
    visParamStnTimeseries.clear();
    const uint32_t n = StationCount();
    if (n == 0)
        return;
    const std::string &data = ObsData[size_t(ObsDataRenderIdx)];
    const size_t total = data.size();
    const size_t idBase = kHeaderSize + 8ull * n;
    for (size_t k : {0u, 1u, 2u, 3u, 5u, 6u}) {
        const size_t start = U32At(data, 8 + 4 * k);
        const size_t end = k + 1 < kRecordSizes.size() ? U32At(data, 8 + 4 * (k + 1)) : total;
        if (start < idBase + 8ull * n || end > total || start > end)
            continue;
        for (size_t off = start; off + kRecordSizes[k] <= end && off + 12 <= total; off += kRecordSizes[k]) {
            TByteReader r(data);
            r.seek(off);
            const uint8_t code = r.u8();
            const auto minutes = r.i8();
            const uint16_t station = r.u16le();
            r.skip(6);
            const uint16_t value = r.u16le();
            if (station >= n)
                break;
            if (std::find(kCodes.begin(), kCodes.end(), code) == kCodes.end() || value == 0 || value == 65535)
                continue;
            TByteReader id(data);
            id.seek(idBase + 8ull * station);
            visParamStnTimeseries[id.u64le()].push_back({minutes, value});
        }
    }
    for (auto &[id, series] : visParamStnTimeseries)
        std::sort(series.begin(), series.end());
}

void TZRK4SurfaceObsFiles::FullTimeseriesIndex() {
    if (!ObsFiles)
        return;
    {
        std::unique_lock lock(FLock);
        std::sort(ObsFiles->begin(), ObsFiles->end(), [](const auto &a, const auto &b) { return a->fTime < b->fTime; });
    }
    std::shared_lock lock(FLock);
    fullTimeseries.clear();
    if (ObsFiles->empty())
        return;
    ObsFilesCurrBaseTime = ObsFiles->front()->fTime;
    for (const auto &f : *ObsFiles)
        f->HashStationIDProjVecs(stnIDVecDict);
    for (const auto &f : *ObsFiles) {
        const double s = std::round((f->fTime - ObsFilesCurrBaseTime) * 86400);
        for (const auto &[id, series] : f->visParamStnTimeseries) {
            const auto point = stnIDVecDict.find(id);
            if (point == stnIDVecDict.end())
                continue;
            auto &merged = fullTimeseries[point->second];
            for (const TZRK4SurfaceObsTimeseriesWordElement &e : series) {
                // Seconds from the base time fit 16 bits for the first 18 hours; later ones are held there.
                const double key = std::clamp(e.time * 60.0 + s, 0.0, 65535.0);
                merged.push_back({static_cast<uint16_t>(key), static_cast<float>(e.data * 0.18 - 459.67)});
            }
        }
    }
    fullTimeseriesContig.clear();
    for (const auto &[point, series] : fullTimeseries) {
        const size_t at = fullTimeseriesContig.size();
        const size_t count = std::min<size_t>(series.size(), 65535);
        fullTimeseriesContig.resize(at + 14 + 6 * count);
        uint8_t *p = fullTimeseriesContig.data() + at;
        core::PutF32LE(p, point.x);
        core::PutF32LE(p + 4, point.y);
        core::PutF32LE(p + 8, point.z);
        core::PutU16LE(p + 12, static_cast<uint16_t>(count));
        for (size_t i = 0; i < count; ++i) {
            core::PutU16LE(p + 14 + 6 * i, series[i].Key);
            core::PutF32LE(p + 16 + 6 * i, series[i].Value);
        }
    }
    ftContigSize = fullTimeseriesContig.size();
}

void TZRK4SurfaceObsFiles::ComputeStationsVisible() {
    stnVecVisDict.clear();
    stnVisCount = 0;
    const float w = static_cast<float>(DrawTargetSize.Width), h = static_cast<float>(DrawTargetSize.Height);
    for (const auto &[point, series] : fullTimeseries) {
        glm::vec3 s;
        ProjectToScreen(MapCamera, s, point);
        const bool visible = s.x > -14 && s.x < w && s.y > -14 && s.y < h && 8 * s.z - 6.3f < 1;
        stnVecVisDict[point] = visible;
        stnVisCount += visible ? 1 : 0;
    }
}

void TZRK4SurfaceObsFiles::PrecomputeSurfaceObservationsView(TDateTime NowUTC) {
    if (!ObsFiles || ObsFiles->size() < 2)
        return;
    if (!obsPaletteTexture.Ready())
        CreateMapPaletteTexture(FindColorPalette(Settings.metarTempColorPalette.load()), obsPaletteTexture, false, 155,
                                -100, -1, false);
    if (!obsDigitSheet.Ready())
        obsDigitSheet.LoadFromFile(dx11::ResolveShaderPath("Art/TempSheet.png"), false, -3);
    const int count = std::max(0, static_cast<int>((NowUTC - ObsFilesCurrBaseTime) * 1440 / 5));
    bins.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        bins[size_t(i)].Key = static_cast<uint16_t>(std::min(i * 300, 65535));
        bins[size_t(i)].spPrerenderTempBuff.clear();
    }
    for (const auto &[point, series] : fullTimeseries) {
        const auto visible = stnVecVisDict.find(point);
        if (visible == stnVecVisDict.end() || !visible->second)
            continue;
        for (size_t e = 0; e < series.size(); ++e) {
            const int first = series[e].Key / 300;
            const int last = e + 1 < series.size() ? series[e + 1].Key / 300 - 1 : first + 11;
            for (int b = first; b <= std::min(last, count - 1); ++b) {
                TSpriteMinVertex v;
                v.WorldPos[0] = point.x, v.WorldPos[1] = point.y, v.WorldPos[2] = point.z;
                v.Value = series[e].Value;
                bins[size_t(b)].spPrerenderTempBuff.push_back(v);
            }
        }
    }
    for (TZRK4SurfaceObsGraphItem &bin : bins) {
        bin.numSprites = bin.spPrerenderArrLen = static_cast<int32_t>(bin.spPrerenderTempBuff.size());
        if (bin.numSprites > 0 && D3DDevice)
            bin.Value.CreateBuffer(bin.spPrerenderTempBuff, bin.numSprites);
        else
            bin.Value.Free();
    }
}

void TZRK4SurfaceObsFiles::DestroyObsData() {
    stnIDVecDict.clear();
    bins.clear();
    std::unique_lock lock(FLock);
    ObsFiles.reset();
}

void CheckSurfaceObservationsUpdate() {}

void UpdateSurfaceObservations() {}

void RenderSurfaceObservations() {
    FrameTimers.timers[2].Start("Obs");
}
