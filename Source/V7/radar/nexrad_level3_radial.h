// Level III radial frames: the selected radial product as a loop of up to 130 frames, each a sweep
// whose rows the renderer uploads. The product load thread turns downloaded product files into frames,
// converts data levels into display bytes where a product needs it, and publishes the palette's value
// range, the product's elevation and, for raster products, the grid.
//
// Two arrays of 130 frames let a complete new loop be built out of sight: frame k (k = 0 newest) sits
// in element 129 - k. Only the rendering thread swaps the arrays and frees their sweeps; the loader
// writes the work array and the loader-side scale, grid and elevation, and the renderer reads the
// copies made by PublishNEXRADLevel3DisplayScale.
#pragma once

#include "nexrad_common.h"
#include "nexrad_decode.h"

#include "core/basic_products.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

constexpr int NEXRADLevel3FrameCount = 130;

struct TNEXRADLevel3Radial {
    uint8_t ProductIdx = 0;
    std::string Site;
    std::atomic<bool> LoadSweepsFlag{false};
    // A product's frame was loaded here; it stays set once the renderer took its rows up (which
    // clears the sweep's sweepDataReady), until the frame is freed.
    std::atomic<bool> Loaded{false};
    TNEXRADRadarSweep Sweep;
};
using TNEXRADLevel3RadialArray = std::array<TNEXRADLevel3Radial, NEXRADLevel3FrameCount>;

// The two arrays and which one the renderer draws (nil before the first start).
extern TNEXRADLevel3RadialArray NEXRADLevel3RadialsA;
extern TNEXRADLevel3RadialArray NEXRADLevel3RadialsB;
extern std::atomic<TNEXRADLevel3RadialArray *> NEXRADLevel3CurrentRadials;
extern std::atomic<TNEXRADLevel3RadialArray *> NEXRADLevel3OtherRadials;
extern std::atomic<bool> NEXRADLevel3SwapRequest;
extern std::atomic<bool> NEXRADLevel3SwapMode;
extern std::atomic<bool> NEXRADLevel3LoadInProgress;
extern std::atomic<bool> NEXRADLevel3LoadInterrupted;

struct TNEXRADLevel3DisplayScale {
    float PaletteKey = 0;
    uint8_t ScaleMode = 0; // 0 linear, 1 centred (velocity-like), 2 classes
    bool ReservedCodes = false;
    float ValueMin = 0;
    float ValueMax = 0;
    uint8_t ProductIdx = 0;
};

struct TNEXRADLevel3RasterGrid {
    bool Valid = false;
    float Longitude = 0, Latitude = 0;
    int16_t XScale = 0, YScale = 0, IStart = 0, JStart = 0;
    int16_t Columns = 0, Rows = 0;
    float GridKey = 0;
    float CellSize = 0.54f;
};

// Loader-side values and the renderer's copies; each guarded by NEXRADLevel3ScaleLock.
extern TNEXRADLevel3DisplayScale NEXRADLevel3Scale;
extern TNEXRADLevel3DisplayScale NEXRADLevel3ScaleDraw;
extern TNEXRADLevel3RasterGrid NEXRADLevel3Raster;
extern TNEXRADLevel3RasterGrid NEXRADLevel3RasterDraw;
extern std::mutex NEXRADLevel3ScaleLock;
extern std::atomic<float> NEXRADLevel3PaletteKeyDrawn;
extern std::atomic<float> NEXRADLevel3RasterKeyDrawn;
extern std::atomic<float> NEXRADLevel3Elevation;
extern std::atomic<float> NEXRADLevel3ElevationDraw;

// The three 16-entry level tables: A storm-relative velocity (knots), B storm total (inches), C 1-hour
// and 3-hour precipitation (inches).
extern const std::array<std::array<float, 16>, 3> NEXRADLevel3LevelTables;

// The per-file values the conversion needs, taken from the product description.
struct TNEXRADLevel3Conversion {
    int16_t code = 0;
    int16_t thresholds[16] = {}; // halfwords 31..46
    float scale = 0, offset = 0; // float scale and offset of digital products
    float logScale = 0, logOffset = 0;
    float valueMin = 0, valueMax = 0;
    // 16-level products: the value of each level from its threshold halfword (NaN for flags) and
    // the levels flagged range folded.
    float levelValues[16] = {};
    bool levelFolded[16] = {};
};

// Display scale of a message (the previous scale supplies what a product leaves unchanged) and
// whether its rows are converted.
TNEXRADLevel3DisplayScale NEXRADLevel3DisplayScaleOf(const TNEXRADLevel3Message &message,
                                                     const TNEXRADLevel3DisplayScale &previous, bool &convert);
// The conversion values of a message under a display scale.
TNEXRADLevel3Conversion NEXRADLevel3ConversionOf(const TNEXRADLevel3Message &message,
                                                 const TNEXRADLevel3DisplayScale &scale);
// Takes the big-endian IEEE single of two halfwords.
float DecodeNEXRADLevel3FloatScale(int16_t high, int16_t low);
// Converts one row of data levels into display bytes in place.
void ConvertNEXRADLevel3RadialBytes(std::span<uint8_t> row, const TNEXRADLevel3Conversion &conversion);
// One file into a frame; False (frame untouched) for the file being written, a file that does not
// load, or one without data rows.
bool LoadNEXRADLevel3RadialFrame(const std::string &path, TNEXRADLevel3Radial &frame);
// The same from a decoded product; False (frame untouched) without data rows.
bool LoadNEXRADLevel3RadialMessage(const TNEXRADLevel3Message &message, TNEXRADLevel3Radial &frame);
void PublishNEXRADLevel3DisplayScale();

class TNEXRADLevel3ProductLoadThread : public TZRK4ProductLoaderThread {
public:
    TNEXRADLevel3ProductLoadThread() = default;
    ~TNEXRADLevel3ProductLoadThread() override;
    std::atomic<bool> executionFinished{false};
    std::atomic<uint8_t> progressIndex{0};
    std::atomic<uint32_t> progressCount{0};
    std::atomic<bool> abandoned{false};

protected:
    void Execute() override;

private:
    void Pass();
    void Progress(uint8_t index);
};

// The product load thread, owned here and joined when replaced; nil before the first request.
extern TNEXRADLevel3ProductLoadThread *NEXRADLevel3ProductLoadThread;

// Starts, repeats or replaces the product load thread.
void RequestNEXRADLevel3ProductLoad();

namespace nexrad_level3 {
// The value a display byte of a frame stands for under its display scale, as the palette and the
// probe read it: with reserved codes, bytes 0 and 1 (no data, range folded) stand for none (NaN) and
// bytes 2..255 run from ValueMin to ValueMax; otherwise bytes 0..255 run from ValueMin to ValueMax.
double DisplayValue(const TNEXRADLevel3DisplayScale &scale, uint8_t byte);
// The hydrometeor classes of the classification products (codes 165 and 177), whose data level, and
// display byte, is the class's code; level 0 is below threshold (no class).
struct THydrometeorClass {
    uint8_t code;
    const char *abbreviation;
    const char *name;
};
extern const std::array<THydrometeorClass, 14> HydrometeorClasses;
// The class of a display byte of a classed frame; nil for a byte that is no class's code.
const THydrometeorClass *HydrometeorClassOf(uint8_t byte);
// The one-shot requests the loader raises for the Level III render control: a new palette texture
// (the display scale changed) and new tilted geometry (the elevation changed). The renderer clears them.
struct TRenderRequests {
    std::atomic<bool> FreeRadarPaletteTextureFlag{false};
    std::atomic<bool> ResetRadialProjectionFlag{false};
};
extern TRenderRequests RenderRequests;
// What a pass records after loading a frame of product at the site (index into the site table): the
// frame's site and product, the display scale's product and palette key (a new key asks the renderer
// for a new palette), and a loaded raster grid's centre and key.
void RecordLoadedFrame(TNEXRADLevel3Radial &slot, int siteIdx, uint8_t product);
// Both arrays set up (the starter's step 1).
void InitRadialArrays();
// The renderer's part: exchanges the arrays when asked and frees the sweeps of the array that stopped
// being current (rendering thread).
void ServiceSwapRequest(const std::function<void(TNEXRADRadarSweep &)> &freeSweep);
// Frees every frame of both arrays (rendering thread, on FreeNEXRADLevel3RadialsRequest).
void FreeRadials(const std::function<void(TNEXRADRadarSweep &)> &freeSweep);
// The product load thread exists and has not ended.
bool ProductLoadThreadExists();
// Stops and joins the product load thread.
void FreeProductLoadThread();
} // namespace nexrad_level3
