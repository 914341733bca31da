#include "nexrad_level3_radial.h"

#include "nexrad_engine.h"
#include "nexrad_level2_load.h"
#include "nexrad_level3_load.h"

#include "core/globals_files.h"
#include "core/settings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

TNEXRADLevel3RadialArray NEXRADLevel3RadialsA;
TNEXRADLevel3RadialArray NEXRADLevel3RadialsB;
std::atomic<TNEXRADLevel3RadialArray *> NEXRADLevel3CurrentRadials{nullptr};
std::atomic<TNEXRADLevel3RadialArray *> NEXRADLevel3OtherRadials{nullptr};
std::atomic<bool> NEXRADLevel3SwapRequest{false};
std::atomic<bool> NEXRADLevel3SwapMode{false};
std::atomic<bool> NEXRADLevel3LoadInProgress{false};
std::atomic<bool> NEXRADLevel3LoadInterrupted{false};

TNEXRADLevel3DisplayScale NEXRADLevel3Scale;
TNEXRADLevel3DisplayScale NEXRADLevel3ScaleDraw;
TNEXRADLevel3RasterGrid NEXRADLevel3Raster;
TNEXRADLevel3RasterGrid NEXRADLevel3RasterDraw;
std::mutex NEXRADLevel3ScaleLock;
std::atomic<float> NEXRADLevel3PaletteKeyDrawn{-1};
std::atomic<float> NEXRADLevel3RasterKeyDrawn{-1};
std::atomic<float> NEXRADLevel3Elevation{0};
std::atomic<float> NEXRADLevel3ElevationDraw{0};

TNEXRADLevel3ProductLoadThread *NEXRADLevel3ProductLoadThread = nullptr;

const std::array<std::array<float, 16>, 3> NEXRADLevel3LevelTables = {{
    {0, -50, -40, -30, -22, -10, -5, -1, 0, 5, 10, 22, 30, 40, 50, 0},
    {0, 0, 0.3f, 0.6f, 1, 1.5f, 2, 2.5f, 3, 4, 5, 6, 8, 10, 12, 15},
    {0, 0, 0.1f, 0.25f, 0.5f, 0.75f, 1, 1.25f, 1.5f, 1.75f, 2, 2.5f, 3, 4, 6, 8},
}};

namespace {

std::mutex ProductLoadLock; // guards NEXRADLevel3ProductLoadThread

bool OneOf(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A display byte from a value already in 0..255 units: nearest integer, ties to even, clamped.
uint8_t Byte(double value) {
    if (!std::isfinite(value))
        return 0;
    return static_cast<uint8_t>(std::clamp(std::nearbyint(value), 0.0, 255.0));
}

// The value a 16-level product's threshold halfword gives its data level: the high byte holds the
// coding (bit 7: a flag such as no data or range folded rather than a value; bits 6, 5 and 4: the low
// byte is in hundredths, twentieths or tenths; bit 0: negative), the low byte the magnitude. False for
// flagged levels.
bool LegacyLevelValue(int16_t threshold, float &value) {
    const unsigned codes = (static_cast<uint16_t>(threshold) >> 8) & 0xFF;
    if (codes & 0x80)
        return false;
    double v = static_cast<uint16_t>(threshold) & 0xFF;
    if (codes & 0x40)
        v *= 0.01;
    else if (codes & 0x20)
        v *= 0.05;
    else if (codes & 0x10)
        v *= 0.1;
    value = static_cast<float>(codes & 0x01 ? -v : v);
    return true;
}

// A flagged level that stands for range-folded data (the low byte of the flag names it: 3).
bool LegacyLevelRangeFolded(int16_t threshold) {
    const uint16_t t = static_cast<uint16_t>(threshold);
    return (t & 0x8000) && (t & 0xFF) == 3;
}

// The span of the values a 16-level product's thresholds give; false when fewer than one level has a
// value.
bool LegacyRange(const int16_t (&t)[16], float &valueMin, float &valueMax) {
    bool any = false;
    for (int16_t threshold : t) {
        float v = 0;
        if (!LegacyLevelValue(threshold, v))
            continue;
        valueMin = any ? std::min(valueMin, v) : v;
        valueMax = any ? std::max(valueMax, v) : v;
        any = true;
    }
    if (any && valueMax <= valueMin)
        valueMax = valueMin + 1;
    return any;
}

// Dual-polarisation products whose levels are (level - offset) / scale with the product's float
// scale and offset, drawn over the full range their standard scale gives levels 2..255: ZDR in dB,
// CC in per cent, KDP in degrees per km.
struct TDualPolRange {
    int code;
    float low, high;
};
constexpr TDualPolRange DualPolRanges[] = {
    {159, (2 - 128.0f) / 16, (255 - 128.0f) / 16},
    {161, (2 + 60.5f) / 300 * 100, (255 + 60.5f) / 300 * 100},
    {163, (2 - 43.0f) / 20, (255 - 43.0f) / 20},
};

// Echo tops of product 135 in display bytes of a third of a thousand feet: every whole thousand feet
// the product codes is drawn and probed exactly.
constexpr float EchoTopsStepsPerKft = 3;

// Empties a sweep record without touching its textures (the renderer frees those).
void ClearSweepData(TNEXRADRadarSweep &s) {
    s.sweepDataReady = false;
    s.sweepData.clear();
    s.sweepData.shrink_to_fit();
    s.sweepDataSize = 0;
    s.sweepAzimuth = 0;
    s.sweepRange = 0;
    s.startTime = s.endTime = 0;
    s.rasterProjection = false;
    s.sweepProgressPRE = 0;
    s.sweepAzmCorrelationRangePRE = {};
    s.rangeScale = 0;
}

float PaletteKeyOf(const TNEXRADLevel3DisplayScale &s) {
    const float key = s.ScaleMode * 4.3f + s.ValueMin * 1.11f + s.ValueMax * 0.93f + s.ProductIdx * 1.42f * 3.2f;
    return s.ReservedCodes ? -key : key;
}

float GridKeyOf(const TNEXRADLevel3RasterGrid &g) {
    return g.JStart * 2.1f + g.IStart * 2 + g.CellSize * 2.1f + g.Columns * 1.4f + g.Rows * 1.32f + g.Longitude +
           g.Latitude * 1.1f + g.XScale + g.YScale;
}

} // namespace

float DecodeNEXRADLevel3FloatScale(int16_t high, int16_t low) {
    const uint32_t bits = (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low);
    return std::bit_cast<float>(bits);
}

TNEXRADLevel3DisplayScale NEXRADLevel3DisplayScaleOf(const TNEXRADLevel3Message &message,
                                                     const TNEXRADLevel3DisplayScale &previous, bool &convert) {
    const int code = message.message_header.code;
    const int16_t *hw = message.product_description.threshold_data; // halfwords 31..46
    TNEXRADLevel3DisplayScale s = previous;
    convert = false;
    const auto set = [&](uint8_t mode, bool reserved, float lo, float hi, bool conv) {
        s.ScaleMode = mode;
        s.ReservedCodes = reserved;
        s.ValueMin = lo;
        s.ValueMax = hi;
        convert = conv;
    };
    // Levels 2..255 of a minimum-increment product: byte 255 stands for the minimum + 253 increments.
    const float linearMin = hw[0] / 10.0f;
    const float linearMax = linearMin + hw[1] / 10.0f * 253;
    const auto legacy = [&](uint8_t mode) {
        float lo = 0, hi = 0;
        if (LegacyRange(message.product_description.threshold_data, lo, hi))
            set(mode, true, lo, hi, true);
        else
            convert = true;
    };
    if (code == 30 || OneOf(code, {78, 79, 80, 169}))
        legacy(0);
    else if (OneOf(code, {32, 94, 153, 180, 186, 195}))
        set(0, true, linearMin, linearMax, false);
    else if (code == 56)
        legacy(1);
    else if (code == 81)
        convert = false;
    else if (OneOf(code, {93, 99, 154, 182}))
        set(1, true, linearMin, linearMax, false);
    else if (code == 134)
        set(0, false, 0, 80, true);
    else if (code == 135)
        set(0, true, 0, 253 / EchoTopsStepsPerKft, true);
    else if (code == 138)
        set(0, false, 0, 10, true);
    else if (OneOf(code, {159, 161, 163})) {
        for (const TDualPolRange &r : DualPolRanges)
            if (r.code == code)
                set(1, true, r.low, r.high, true);
    } else if (OneOf(code, {165, 177}))
        set(2, true, 5, 260, false);
    else if (OneOf(code, {170, 172}))
        set(0, false, 0, 10, true);
    else if (code == 174)
        set(0, false, -0.9f, 0.9f, true);
    else if (code == 175)
        set(0, false, -5, 5, true); // storm-total differences pass an inch or two
    else
        legacy(0);
    return s;
}

TNEXRADLevel3Conversion NEXRADLevel3ConversionOf(const TNEXRADLevel3Message &message,
                                                 const TNEXRADLevel3DisplayScale &scale) {
    TNEXRADLevel3Conversion c;
    c.code = message.message_header.code;
    std::memcpy(c.thresholds, message.product_description.threshold_data, sizeof c.thresholds);
    const int16_t *hw = c.thresholds;
    if (c.code == 134) {
        c.scale = DecodeNEXRADLevel3HalfFloat(static_cast<uint16_t>(hw[0]));
        c.offset = DecodeNEXRADLevel3HalfFloat(static_cast<uint16_t>(hw[1]));
        c.logScale = DecodeNEXRADLevel3HalfFloat(static_cast<uint16_t>(hw[3]));
        c.logOffset = DecodeNEXRADLevel3HalfFloat(static_cast<uint16_t>(hw[4]));
    } else if (OneOf(c.code, {159, 161, 163, 170, 172, 174, 175})) {
        c.scale = DecodeNEXRADLevel3FloatScale(hw[0], hw[1]);
        c.offset = DecodeNEXRADLevel3FloatScale(hw[2], hw[3]);
    } else if (c.code == 135) {
        c.scale = hw[1];
        c.offset = hw[2];
    }
    for (size_t d = 0; d < 16; ++d) {
        float v = 0;
        c.levelValues[d] = LegacyLevelValue(hw[d], v) ? v : NAN;
        c.levelFolded[d] = LegacyLevelRangeFolded(hw[d]);
    }
    c.valueMin = scale.ValueMin;
    c.valueMax = scale.ValueMax;
    return c;
}

void ConvertNEXRADLevel3RadialBytes(std::span<uint8_t> row, const TNEXRADLevel3Conversion &c) {
    // A scale that cannot divide gives no data rather than infinities.
    const bool scaleUsable = std::isfinite(c.scale) && c.scale != 0 && std::isfinite(c.offset);
    const bool rangeUsable = c.valueMax > c.valueMin;
    // A value on the reserved-code ramp: byte 2 stands for valueMin, byte 255 for valueMax.
    const auto ramp = [&](double value) {
        if (!std::isfinite(value) || !rangeUsable)
            return uint8_t(0);
        value = std::clamp(value, double(c.valueMin), double(c.valueMax));
        return Byte((value - c.valueMin) / (c.valueMax - c.valueMin) * 253 + 2);
    };
    for (uint8_t &b : row) {
        const int d = b;
        switch (c.code) {
        case 134: {
            // levels 2..254 are values (255 is reserved), linear below the log start and logarithmic
            // from it
            if (d < 2 || d == 255) {
                b = 0;
            } else {
                const int logStart = c.thresholds[2] > 2 ? c.thresholds[2] : 20; // halfword 33
                double value;
                if (d < logStart)
                    value = scaleUsable ? (d - c.offset) / c.scale : NAN;
                else
                    value = std::isfinite(c.logScale) && c.logScale != 0 && std::isfinite(c.logOffset)
                                ? std::exp((d - c.logOffset) / c.logScale)
                                : NAN;
                b = std::isfinite(value) ? Byte(std::clamp(value, 0.0, 80.0) / 80 * 255) : 0;
            }
            break;
        }
        case 135:
            // The top bit flags a top at the highest tilt (the echo may reach higher); the rest is the
            // level, (level - offset) / scale thousand feet. Levels 0 and 1 (either flag) are no data.
            if ((d & 0x7F) < 2 || !scaleUsable) {
                b = 0;
                break;
            }
            b = ramp(((d & 0x7F) - c.offset) / c.scale);
            break;
        case 138:
            b = d == 0
                    ? 0
                    : Byte(std::clamp((d - c.thresholds[0] / 100.0) * (c.thresholds[1] / 100.0), 0.0, 10.0) / 10 * 255);
            break;
        case 159:
        case 161:
        case 163:
            if (d <= 1)
                break;
            b = scaleUsable ? ramp((d - c.offset) / c.scale * (c.code == 161 ? 100 : 1)) : 0;
            break;
        case 170:
        case 172:
            if (d == 0)
                break;
            b = scaleUsable ? Byte(std::clamp((d - c.offset) / c.scale * 0.01, 0.0, 10.0) / 10 * 255) : 0;
            break;
        case 174:
        case 175: {
            if (!scaleUsable || !rangeUsable) {
                b = 0;
                break;
            }
            const double level = d == 0 ? std::nearbyint(c.offset) : d;
            const double value =
                std::clamp((level - c.offset) / c.scale * 0.01, double(c.valueMin), double(c.valueMax));
            b = Byte((value - c.valueMin) / (c.valueMax - c.valueMin) * 255);
            break;
        }
        default:
            // 16-level products: each level's value from its threshold halfword; no data and other
            // flags are 0, range folded 1.
            b = c.levelFolded[d & 15] ? 1 : ramp(c.levelValues[d & 15]);
            break;
        }
    }
}

bool LoadNEXRADLevel3RadialFrame(const std::string &path, TNEXRADLevel3Radial &frame) {
    if (path == nexrad_level3::FileBeingWritten())
        return false;
    TNEXRADLevel3Message message;
    if (!LoadNEXRADLevel3File(path, message))
        return false;
    return LoadNEXRADLevel3RadialMessage(message, frame);
}

bool LoadNEXRADLevel3RadialMessage(const TNEXRADLevel3Message &message, TNEXRADLevel3Radial &frame) {
    if (message.sweep_data.empty())
        return false;
    size_t m = 0;
    for (const auto &row : message.sweep_data)
        m = std::max(m, row.size());
    const size_t r = message.sweep_data.size();
    if (m == 0 || m > UINT16_MAX || r + 2 > UINT16_MAX)
        return false;
    const int code = message.message_header.code;
    TNEXRADRadarSweep &s = frame.Sweep;
    if (s.sweepData.empty())
        ClearSweepData(s);
    s.startTime = s.endTime = message.timestamp;
    s.sweepDataType = NEXRADSweepFormatR8;
    s.rangeScale = 1;

    if (NEXRADLevel3Elevation == -1) {
        NEXRADLevel3Elevation = 0;
        if ((code >= 16 && code <= 30) || OneOf(code, {55, 56, 93, 94, 99, 195}) || (code >= 153 && code <= 155) ||
            (code >= 158 && code <= 165))
            NEXRADLevel3Elevation = message.product_description.halfwords_30 / 10.0f;
    }
    const bool raster = message.raster;
    if (!raster) {
        float gate = 1;
        if (code == 20)
            gate = 2;
        else if (OneOf(code, {25, 28, 99, 153, 154, 159, 161, 163, 165, 177}))
            gate = 0.25f; // the super-resolution reflectivity and velocity (153, 154) have 250 m bins too
        else if (OneOf(code, {134, 135}))
            gate = 1000;
        if (message.radial_packet_header.range_scale != 999)
            gate = gate * message.radial_packet_header.range_scale / 1000.0f;
        s.rangeScale = gate;
    }
    bool convert = false;
    TNEXRADLevel3Conversion conversion;
    {
        std::lock_guard guard(NEXRADLevel3ScaleLock);
        NEXRADLevel3Scale = NEXRADLevel3DisplayScaleOf(message, NEXRADLevel3Scale, convert);
        conversion = NEXRADLevel3ConversionOf(message, NEXRADLevel3Scale);
    }

    s.sweepDataLockFlag = true;
    try {
        const size_t rows = raster ? r : r + 2;
        s.sweepData.assign(rows * m, 0);
        s.sweepDataSize = static_cast<int>(rows * m);
        const auto put = [&](size_t dst, const std::vector<uint8_t> &src) {
            std::copy(src.begin(), src.end(), s.sweepData.begin() + static_cast<ptrdiff_t>(dst * m));
        };
        if (raster) {
            for (size_t i = 0; i < r; ++i)
                put(i, message.sweep_data[i]);
        } else {
            put(0, message.sweep_data[r - 1]);
            for (size_t i = 0; i < r; ++i)
                put(i + 1, message.sweep_data[i]);
            put(r + 1, message.sweep_data[0]);
        }
        // raster products (the 16-level composites, echo tops and VIL) are converted as radial ones
        if (convert)
            for (size_t i = 0; i < rows; ++i)
                ConvertNEXRADLevel3RadialBytes(std::span(s.sweepData).subspan(i * m, m), conversion);
        s.sweepProgressPRE = 1;
        s.sweepAzimuth = static_cast<uint16_t>(rows);
        s.sweepRange = static_cast<uint16_t>(m);
        s.rasterProjection = raster;
        if (raster) {
            std::lock_guard guard(NEXRADLevel3ScaleLock);
            TNEXRADLevel3RasterGrid &g = NEXRADLevel3Raster;
            const TNEXRADLevel3RasterPacketHeader &h = message.raster_packet_header;
            g.Valid = true;
            g.XScale = h.x_scale;
            g.YScale = h.y_scale;
            g.IStart = h.i_start;
            g.JStart = h.j_start;
            g.Columns = static_cast<int16_t>(m);
            g.Rows = static_cast<int16_t>(r);
            g.CellSize = OneOf(code, {36, 38, 96, 98}) ? 1.08f : 0.54f;
            s.sweepAzmCorrelationRangePRE = {0, 360};
        } else if (!message.radial_headers.empty()) {
            s.sweepAzmCorrelationRangePRE = {message.radial_headers.front().angle_start / 10.0f + 0.5f,
                                             message.radial_headers.back().angle_start / 10.0f + 0.5f};
        }
        s.sweepDataReady = true;
    } catch (...) {
        s.sweepDataLockFlag = false;
        return false;
    }
    s.sweepDataLockFlag = false;
    frame.Loaded = true;
    frame.LoadSweepsFlag = true;
    return true;
}

void PublishNEXRADLevel3DisplayScale() {
    float elevation = NEXRADLevel3Elevation;
    if (elevation == -1) {
        elevation = 0;
        NEXRADLevel3Elevation = 0;
    }
    if (elevation != NEXRADLevel3ElevationDraw)
        nexrad_level3::RenderRequests.ResetRadialProjectionFlag = true;
    NEXRADLevel3ElevationDraw = elevation;
    std::lock_guard guard(NEXRADLevel3ScaleLock);
    NEXRADLevel3ScaleDraw = NEXRADLevel3Scale;
    if (NEXRADLevel3RasterKeyDrawn < 0)
        NEXRADLevel3RasterKeyDrawn = 0;
    NEXRADLevel3RasterDraw = NEXRADLevel3Raster;
}

// ---------------------------------------------------------------------------------------------
// Product load thread

TNEXRADLevel3ProductLoadThread::~TNEXRADLevel3ProductLoadThread() {
    abandoned = true;
    WaitFor();
}

void TNEXRADLevel3ProductLoadThread::Progress(uint8_t index) {
    progressIndex = index;
    progressCount = nexrad_engine::FrameClock();
}

void TNEXRADLevel3ProductLoadThread::Execute() {
    executionFinished = false;
    const auto running = [this] {
        const uint8_t s = nexrad_engine::Level3State();
        return !abandoned && !ApplicationClosing && (s == 1 || s == 2);
    };
    while (running()) {
        Pass();
        dataFree = false;
        workingFlag = false;
        Progress(8);
        while (!repeatFlag && running())
            nexrad_engine::Sleep(100);
    }
    Progress(9);
    if (!abandoned && nexrad_engine::Level3State() > 2) {
        uint8_t s = nexrad_engine::Level3State();
        if (s < 4)
            nexrad_engine::SetLevel3State(static_cast<uint8_t>(s + 1));
        ResetNEXRADRadarState();
    }
    Progress(10);
    executionFinished = true;
}

void TNEXRADLevel3ProductLoadThread::Pass() {
    Progress(0);
    repeatFlag = false;
    workingFlag = true;
    const int siteIdx = Settings.nexradSiteIdx;
    const uint8_t product = std::min<uint8_t>(ProductsStatus.nexradL3Product, NEXRADLevel3ProductCount - 1);
    const auto selectionChanged = [&] {
        return Settings.nexradSiteIdx != siteIdx ||
               std::min<uint8_t>(ProductsStatus.nexradL3Product, NEXRADLevel3ProductCount - 1) != product;
    };
    if (Settings.nexradLevel3MaxFrameCount > NEXRADLevel3FrameCount)
        Settings.nexradLevel3MaxFrameCount = static_cast<uint8_t>(NEXRADLevel3FrameCount);
    uint8_t starting = 1;
    std::atomic_ref<uint8_t>(NEXRADLevel3State).compare_exchange_strong(starting, 2);
    Progress(1);
    // A swap the listing pass asked for (a new selection: the drawn list gives way) is waited for:
    // frames loaded before it would go into the list it throws away, and a pass that skipped the
    // loading would leave the selection unshown until the next update.
    while (NEXRADLevel3SwapRequest && !dataFree && !abandoned && nexrad_engine::Level3State() < 3)
        nexrad_engine::Sleep(40);
    if (TNEXRADLevel3RadialArray *current = NEXRADLevel3CurrentRadials; current) {
        NEXRADLevel3LoadInProgress = true;
        TNEXRADLevel3RadialArray *work = NEXRADLevel3SwapMode ? NEXRADLevel3OtherRadials.load() : current;
        Progress(2);
        if (!dataFree && NEXRADLevel3IndexValid && !NEXRADLevel3SwapRequest && nexrad_engine::Level3State() < 3 &&
            siteIdx < NEXRADRadarSiteCount && work) {
            const std::string site = NEXRADRadarSites[size_t(siteIdx)].id;
            const std::string code = NEXRADLevel3Products[product].code;
            const std::string folder = nexrad_level3::Folder(code, site);
            TNEXRADLevel3IndexEntries entries;
            {
                std::lock_guard guard(NEXRADLevel3IndexLock);
                entries = NEXRADLevel3Index;
            }
            NEXRADLevel3Elevation = -1;
            const int n = nexrad_engine::TimelineLive() ? 1 : Settings.nexradLevel3MaxFrameCount.load();
            const std::string last = folder + "sn.last";
            const bool useLast = nexrad_level3::UseLastFile(folder, entries);
            Progress(3);
            for (int k = 0; k < n && k < NEXRADLevel3FrameCount && entries[size_t(k)].time > 0; ++k) {
                if (abandoned || !NEXRADLevel3CurrentRadials || selectionChanged()) {
                    dataFree = true;
                    break;
                }
                const std::string path = folder + FormatNEXRADLevel3SequenceNumber(entries[size_t(k)].number);
                const bool fromLast = k == 0 && useLast;
                if (!fromLast && !nexrad_level3::FrameFileCurrent(path, entries[size_t(k)].time))
                    continue;
                TNEXRADLevel3Radial &slot = (*work)[size_t(NEXRADLevel3FrameCount - 1 - k)];
                // a frame already holding this product of this site stays as it is (drawn or waiting)
                if (slot.ProductIdx == product && slot.Site == site)
                    continue;
                Progress(4);
                if (!(fromLast && LoadNEXRADLevel3RadialFrame(last, slot)) && !LoadNEXRADLevel3RadialFrame(path, slot))
                    continue;
                Progress(5);
                if (selectionChanged()) {
                    dataFree = true;
                    break;
                }
                nexrad_level3::RecordLoadedFrame(slot, siteIdx, product);
                if (k == 0)
                    PublishNEXRADLevel3DisplayScale();
            }
        }
    }
    Progress(6);
    if (NEXRADLevel3SwapMode) {
        NEXRADLevel3SwapRequest = true;
        while (NEXRADLevel3SwapRequest && !dataFree && !abandoned && nexrad_engine::Level3State() != 3)
            nexrad_engine::Sleep(40);
    }
    NEXRADLevel3SwapMode = false;
    NEXRADLevel3LoadInProgress = false;
    NEXRADLevel3LoadInterrupted = false;
    if (!dataFree) {
        PublishNEXRADLevel3DisplayScale();
        Progress(7);
        if (!NEXRADLevel3DownloadsPending())
            nexrad_engine::SetLevel3StatusText("Awaiting next update...");
    }
}

namespace {

// Gives up the running load thread: told to stop and joined by the engine once it leaves.
void ReplaceProductLoadThread() {
    if (TNEXRADLevel3ProductLoadThread *old = NEXRADLevel3ProductLoadThread) {
        old->abandoned = true;
        old->dataFree = true;
        nexrad_engine::AbandonThread(old);
    }
    NEXRADLevel3ProductLoadThread = new TNEXRADLevel3ProductLoadThread;
    NEXRADLevel3ProductLoadThread->workingFlag = true;
    NEXRADLevel3ProductLoadThread->Start();
}

} // namespace

void RequestNEXRADLevel3ProductLoad() {
    std::lock_guard guard(ProductLoadLock);
    TNEXRADLevel3ProductLoadThread *t = NEXRADLevel3ProductLoadThread;
    if (!t || t->executionFinished || t->Finished()) {
        // An ended thread is joined here and replaced; nothing reads it afterwards.
        delete t;
        NEXRADLevel3ProductLoadThread = new TNEXRADLevel3ProductLoadThread;
        NEXRADLevel3ProductLoadThread->Start();
        return;
    }
    if (!t->workingFlag && (t->progressIndex == 0 || t->progressIndex > 9)) {
        ReplaceProductLoadThread();
        nexrad_engine::Sleep(100);
        return;
    }
    if (t->workingFlag && t->repeatFlag && t->progressIndex != 8 &&
        nexrad_engine::FrameClockSince(t->progressCount) > 500) {
        nexrad_engine::Sleep(100);
        if (t->workingFlag && t->repeatFlag) {
            ReplaceProductLoadThread();
            nexrad_engine::Sleep(100);
            return;
        }
    }
    t->repeatFlag = true;
}

namespace nexrad_level3 {

TRenderRequests RenderRequests;

// The class table of the Level III interface control document (ROC 2620001), hydrometeor
// classification.
const std::array<THydrometeorClass, 14> HydrometeorClasses = {{
    {10, "BI", "Biological"},
    {20, "GC", "Ground Clutter/AP"},
    {30, "IC", "Ice Crystals"},
    {40, "DS", "Dry Snow"},
    {50, "WS", "Wet Snow"},
    {60, "RA", "Light/Moderate Rain"},
    {70, "HR", "Heavy Rain"},
    {80, "BD", "Big Drops"},
    {90, "GR", "Graupel"},
    {100, "HA", "Hail/Rain"},
    {110, "LH", "Large Hail"},
    {120, "GH", "Giant Hail"},
    {140, "UK", "Unknown"},
    {150, "RF", "Range Folded"},
}};

const THydrometeorClass *HydrometeorClassOf(uint8_t byte) {
    for (const THydrometeorClass &c : HydrometeorClasses)
        if (c.code == byte)
            return &c;
    return nullptr;
}

double DisplayValue(const TNEXRADLevel3DisplayScale &scale, uint8_t byte) {
    const double lo = scale.ValueMin, hi = scale.ValueMax;
    if (!scale.ReservedCodes)
        return lo + byte / 255.0 * (hi - lo);
    return byte < 2 ? NAN : lo + (byte - 2) / 253.0 * (hi - lo);
}

void RecordLoadedFrame(TNEXRADLevel3Radial &slot, int siteIdx, uint8_t product) {
    const TNEXRADRadarSite &site = NEXRADRadarSites[size_t(siteIdx)];
    slot.Site = site.id;
    slot.ProductIdx = product;
    std::lock_guard guard(NEXRADLevel3ScaleLock);
    NEXRADLevel3Scale.ProductIdx = product;
    NEXRADLevel3Scale.PaletteKey = PaletteKeyOf(NEXRADLevel3Scale);
    if (NEXRADLevel3Scale.PaletteKey != NEXRADLevel3PaletteKeyDrawn)
        RenderRequests.FreeRadarPaletteTextureFlag = true;
    TNEXRADLevel3RasterGrid &g = NEXRADLevel3Raster;
    if (g.Valid) {
        g.Valid = false;
        g.Longitude = site.longitude;
        g.Latitude = site.latitude;
    }
    g.GridKey = GridKeyOf(g);
}

void InitRadialArrays() {
    TNEXRADLevel3RadialArray *none = nullptr;
    if (NEXRADLevel3CurrentRadials.compare_exchange_strong(none, &NEXRADLevel3RadialsA))
        NEXRADLevel3OtherRadials = &NEXRADLevel3RadialsB;
}

namespace {
void FreeArray(TNEXRADLevel3RadialArray &frames, const std::function<void(TNEXRADRadarSweep &)> &freeSweep) {
    for (TNEXRADLevel3Radial &f : frames) {
        if (freeSweep)
            freeSweep(f.Sweep);
        ClearSweepData(f.Sweep);
        f.LoadSweepsFlag = false;
        f.Loaded = false;
        f.ProductIdx = 0;
        f.Site.clear();
    }
}
} // namespace

void ServiceSwapRequest(const std::function<void(TNEXRADRadarSweep &)> &freeSweep) {
    if (!NEXRADLevel3SwapRequest)
        return;
    TNEXRADLevel3RadialArray *current = NEXRADLevel3CurrentRadials;
    TNEXRADLevel3RadialArray *other = NEXRADLevel3OtherRadials;
    NEXRADLevel3CurrentRadials = other;
    NEXRADLevel3OtherRadials = current;
    if (current)
        FreeArray(*current, freeSweep);
    NEXRADLevel3SwapRequest = false;
}

void FreeRadials(const std::function<void(TNEXRADRadarSweep &)> &freeSweep) {
    // the array out of sight first, then the drawn one; before the first start both are freed
    TNEXRADLevel3RadialArray *other = NEXRADLevel3OtherRadials;
    TNEXRADLevel3RadialArray *current = NEXRADLevel3CurrentRadials;
    FreeArray(other ? *other : NEXRADLevel3RadialsB, freeSweep);
    FreeArray(current ? *current : NEXRADLevel3RadialsA, freeSweep);
}

bool ProductLoadThreadExists() {
    std::lock_guard guard(ProductLoadLock);
    return NEXRADLevel3ProductLoadThread && !NEXRADLevel3ProductLoadThread->executionFinished;
}

void FreeProductLoadThread() {
    TNEXRADLevel3ProductLoadThread *t = nullptr;
    {
        std::lock_guard guard(ProductLoadLock);
        t = NEXRADLevel3ProductLoadThread;
        NEXRADLevel3ProductLoadThread = nullptr;
    }
    delete t; // joined outside the lock
}

} // namespace nexrad_level3
