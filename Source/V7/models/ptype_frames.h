// Precipitation typing: for every hour a 1024 x 512 longitude/latitude grid over the contiguous
// United States holding, per cell, the frozen share of the precipitation, a sub-freezing factor of
// the 2 m temperature and ice pellets, built from three fields of the HRRR one-hour forecast through
// a remap table, cached per hour, and sampled into the textures the radar layers colour echoes with.
//
// Texel layout of every typing image (site, CONUS and sampled blocks), bytes in order: 255 inside
// the model domain or 0 outside, frozen share, sub-freezing factor, ice pellets. The typing shaders
// derive the type weights from it: snow = frozen, freezing rain = (1 - frozen) x sub-freezing,
// rain = (1 - frozen) x (1 - sub-freezing), sleet = ice pellets.
#pragma once

#include "core/globals.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr int32_t PTypeColumns = 1024;
constexpr int32_t PTypeRows = 512;
constexpr size_t PTypePlaneBytes = size_t(PTypeColumns) * PTypeRows; // 524,288
constexpr size_t PTypeFrameBytes = 4 * PTypePlaneBytes;              // 2,097,152
constexpr int32_t HRRRColumns = 1799;
constexpr int32_t HRRRRows = 1059;
constexpr size_t HRRRGridPoints = size_t(HRRRColumns) * HRRRRows;
constexpr size_t PTypeSiteTextureBytes = 131072;  // 256 azimuth rows x 128 range columns x 4
constexpr size_t PTypeCONUSTextureBytes = 524288; // 256 rows x 512 columns x 4

// Left -127, top 50, right -64, bottom 24.5.
extern const TFloatRect PrecipTypingGridBox;

struct TPrecipitationTypeFrame {
    std::atomic<TDateTime> Timestamp{0}; // valid time (UTC); 0: empty slot
    // Four planes of 512 x 1024 bytes once filled, rows from the south (row 0 at 24.5 N, as the remap
    // table's): the grid coordinate of a point counts rows from the north, so a lookup flips it.
    std::vector<uint8_t> Data;
    std::atomic<bool> Loaded{false};
    std::atomic<bool> NEXRADTextureLoad{false};
    std::atomic<bool> NEXRADTextureDataLock{false};
    std::atomic<bool> CONUSTextureLoad{false};
    std::atomic<bool> CONUSTextureLock{false};
    std::vector<uint8_t> NEXRADTextureData; // pending site image (under NEXRADTextureDataLock)
    std::vector<uint8_t> CONUSTextureData;  // pending CONUS image (under CONUSTextureLock)
    std::atomic<uint8_t> NEXRADTextureSite{0}; // radar site index + 1 of the site data; 0 none
    TDirect3DManagedTexture CONUSTexture;
    TDirect3DManagedTexture NEXRADTexture;
};

// The frames in ascending time, newest last. Frames live behind pointers, so appending or trimming
// the list never moves a frame; PrecipTypingFramesLock guards the list's shape (the manager changes
// it, the other threads index it under the lock).
extern std::vector<std::unique_ptr<TPrecipitationTypeFrame>> PrecipTypingFrames;
extern std::mutex PrecipTypingFramesLock;
extern std::vector<uint32_t> PrecipTypingRemapTable; // 512 x 1024 entries once loaded
extern std::atomic<bool> PrecipTypingAnyLoaded;
extern std::atomic<bool> PrecipTypingSamplerBusy;

void RequestPrecipTypingUpdate();
double PrecipTypingFrameIndexAtTime(TDateTime t);
// width x height x 4 bytes sampled from a loaded frame over Box; empty when the frame holds nothing.
std::vector<uint8_t> SamplePrecipTypingFrame(int32_t frameIndex, const TFloatRect &box, int32_t width, int32_t height,
                                             bool flip);
void UploadPrecipTypingCONUSTexture(int32_t frameIndex);
void ResetPrecipTypingFrame(int32_t frameIndex);
void ReleasePrecipTypingSiteTextures();
bool WaitForPrecipTypingSamplerIdle(uint32_t ms);
// Ends the manager (program end, tests).
void FreePrecipTypingManager();

// Building blocks, also used by the tests and the benchmark.
uint8_t TypingFrozenShare(float cpofp, float tmp);
uint8_t TypingSubFreezingFactor(float tmp);
// The four planes of a frame from the remap table and the three decoded HRRR grids.
void BuildPrecipTypingPlanes(const uint32_t *remap, const float *tmp, const float *cpofp, const float *cicep,
                             uint8_t *planes);
// The four bytes of the typing image at a longitude/latitude (bilinear inside, zeros outside; the
// last row and column stand in for their missing neighbours).
void SamplePrecipTypingPoint(const uint8_t *planes, float lon, float lat, bool flip, uint8_t *out);
void SamplePrecipTypingPlanes(const uint8_t *planes, const TFloatRect &box, int32_t width, int32_t height, bool flip,
                              uint8_t *out);
// The site image: 256 azimuth rows from north x 128 range steps out to 458 km.
void BuildPrecipTypingSiteImage(const uint8_t *planes, float siteLat, float siteLon, uint8_t *out);
std::string PrecipTypingCacheFile(TDateTime validTime);
bool LoadPrecipTypingRemapTable();

namespace ptype {

// Calls into the radar engine and the radar display.
struct THooks {
    // The selected radar site: its index in the site table, identifier and position; False without.
    std::function<bool(int32_t &index, std::string &id, float &latitude, float &longitude)> SelectedRadarSite;
};
extern THooks Hooks;

// The typing image around the selected site nearest to T (ties keep the newer frame), its pending
// data uploaded first; nil without one or when it was built for another site. Rendering thread.
TDirect3DManagedTexture *PrecipTypeAnalysis(TDateTime t);
// The CONUS texture of a frame, its pending data uploaded first; nil while there is none.
TDirect3DManagedTexture *PrecipTypingTexture(int32_t index);
int32_t PrecipTypingFrameCount();
TDateTime PrecipTypingFrameTime(int32_t index);

// One pass of the manager (tests run it on their own thread with a fake clock).
void RunPrecipTypingPass();

} // namespace ptype
