// Hourly packed surface-observation files ("F_" + yyyymmddhh + ".viz4obs" from the static data host):
// the reader, the per-station temperature series, their merge across files and the five-minute bins
// of sprites a station display would draw. The product is dormant: nothing creates the file list, its
// update and check do nothing, and its layer routine only times its phase of the frame.
//
// A file is one zlib stream; the inflated data, little-endian:
//   0   u32      total length (the data is taken only when it equals the real length)
//   4   u32      station count n
//   8   7 x u32  start of sections 0-6 (section k ends where k + 1 starts, 6 at the total length)
//   36  28 bytes not read
//   64  n x (f32 longitude, f32 latitude)
//   64 + 8n     n x u64 station identifier
// Sections 0-6 hold records of 256, 128, 64, 32, 32, 16 and 8 bytes: byte 0 the parameter code,
// byte 1 a signed minute offset from the file's hour, bytes 2-3 the station index, bytes 10-11 the
// value (tenths of a kelvin for the codes read: 0, 1, 2, 6, 7; 0 and 65535 mean none).
#pragma once

#include "core/globals.h"
#include "render/render_dx11.h"
#include "render/render_sprite.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TZRK4SurfaceObsTimeseriesWordElement {
    int8_t time = 0;   // minutes from the file's hour
    uint16_t data = 0; // tenths of a kelvin
    auto operator<=>(const TZRK4SurfaceObsTimeseriesWordElement &) const = default;
};
using TZRK4SurfaceObsTimeseries = std::vector<TZRK4SurfaceObsTimeseriesWordElement>;

struct TZRK4SurfaceObsWordSinglePackedPair {
    uint16_t Key = 0; // seconds from the files' base time
    float Value = 0;  // degrees Fahrenheit
};

// Orders globe points so that they can key a map.
struct TGlobePointLess {
    bool operator()(const glm::vec3 &a, const glm::vec3 &b) const {
        return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
    }
};

// One hourly file.
class TZRK4SurfaceObsFile {
public:
    std::shared_mutex FLock; // not taken
    std::string URL, Path, fNameBase;
    TDateTime LastRefreshCheck = 0; // UTC of the last download attempt, 0 never
    std::vector<glm::vec3> ProjStationVecs;
    TDateTime fTime = 0; // the hour the file holds (UTC)
    int ObsDataRenderIdx = 1, ObsDataWorkIdx = 0;
    std::array<uint32_t, 2> ObsDataLen{};
    std::array<std::string, 2> ObsData;
    std::unordered_map<uint64_t, TZRK4SurfaceObsTimeseries> visParamStnTimeseries;

    explicit TZRK4SurfaceObsFile(TDateTime bTime);
    // Downloads the file when due and takes new data; true when new data was taken.
    bool CheckUpdateLoad();
    // Inflates a downloaded file into the work slot and makes it the render slot; the render slot
    // stays as it was when the stream is damaged or inflates beyond its declared length or the cap.
    bool TakeCompressed(std::string_view Compressed);
    // The render data passes the length test: its first word is its length and the header fits.
    bool RenderDataValid() const;
    uint32_t StationCount() const;
    void ComputeProjStationVecs();
    void HashStationIDProjVecs(std::unordered_map<uint64_t, glm::vec3> &stnIDVecDict) const;
    // The temperature series of every station from the sections (the argument is not used by the scan).
    void PreprocessParameters(int Parameter);
};

// One five-minute bin of the station display.
struct TZRK4SurfaceObsGraphItem {
    uint16_t Key = 0; // seconds from the base time
    TDirect3DSpriteMin<TSpriteMinVertex> Value;
    std::vector<TSpriteMinVertex> spPrerenderTempBuff;
    int32_t spPrerenderArrLen = 0;
    int32_t numSprites = 0;
};

struct TZRK4SurfaceObsFiles {
    std::shared_mutex FLock;
    std::unique_ptr<std::vector<std::unique_ptr<TZRK4SurfaceObsFile>>> ObsFiles; // nothing creates it
    std::unordered_map<uint64_t, glm::vec3> stnIDVecDict;
    std::map<glm::vec3, bool, TGlobePointLess> stnVecVisDict;
    TDateTime ObsFilesCurrBaseTime = 0;
    std::map<glm::vec3, std::vector<TZRK4SurfaceObsWordSinglePackedPair>, TGlobePointLess> fullTimeseries;
    std::vector<uint8_t> fullTimeseriesContig;
    size_t ftContigSize = 0;
    int32_t stnVisCount = 0;
    std::vector<TZRK4SurfaceObsGraphItem> bins;

    // Sorts the files by hour and merges their series into one per station, keyed from the earliest.
    void FullTimeseriesIndex();
    // Marks the stations on the screen of the map camera.
    void ComputeStationsVisible();
    // The five-minute bins from the base time to now; needs two files.
    void PrecomputeSurfaceObservationsView(TDateTime NowUTC);
    // Frees every file object and the list (program end).
    void DestroyObsData();
};
extern TZRK4SurfaceObsFiles SurfaceObsFiles;

namespace surfaceobs {

// Inflated data above this size is refused whatever the file declares.
constexpr uint64_t MaxInflatedBytes = 64ull << 20;
// "F_" + yyyymmddhh + ".viz4obs".
std::string FileName(TDateTime Hour);

} // namespace surfaceobs

// Scheduler and product-status entry points of the dormant product: they do nothing.
void CheckSurfaceObservationsUpdate();
void UpdateSurfaceObservations();
// Layer 13 after the METAR plots: starts the frame's "Obs" timer and draws nothing.
void RenderSurfaceObservations();
