// NDFD and winter accumulation drawing: palettes, frame uploads, the winter accumulation decoder,
// and the layer routines with their legend, time and probe rows.
#include "models/forecast_products.h"

#include "core/globals_files.h"
#include "core/globals_process.h"
#include "core/globals_time.h"
#include "core/hook_chain.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "models/model_pro_products.h"
#include "render/render.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

// Draws two gridded forecast layers, NDFD and winter accumulations, as palette-coloured rasters,
// and decodes the winter grid they need. InstallForecastHooks links the layer routines, legends,
// time labels and probe hooks to the renderer, so nothing is drawn until it has run. Each draw
// first consumes the change flags that other code raises, then takes an atomic flag on the shared
// data, binds textures through BeginRasterDraw and renders; a draw that cannot get the flag is
// skipped. The same value range feeds the palette texture, the legend and the probe, which keeps
// colours and numbers in agreement.
TMapColorPalette *NDFDPalette = nullptr;
TDirect3DManagedTexture NDFDPaletteTexture;
TDirect3DManagedVertexBuffer WPCProjectionVB;
TDirect3DManagedTexture WinterAccumTexture;
// Zero stands for an unknown time: a decode resets it at the start and fills it only once the
// inventory has been parsed.
std::atomic<TDateTime> WinterAccumValidTime{0};
// Index 0 is snow and 1 the other kind, the same order as Settings.wpcWinterColorPalette and
// WinterPaletteTextures.
std::array<TMapColorPalette *, 2> WinterPalettes{};
std::array<TDirect3DManagedTexture, 2> WinterPaletteTextures;

namespace {

// Alaska product -> the palette setting of the same element among the other regions' products.
constexpr std::array<int, NDFDAlaskaProductCount> AlaskaPaletteIndex = {19, 17, 12, 17, 13, 9,  14, 17, 6,
                                                                        18, 11, 10, 16, 7,  20, 8,  21, 15};

// An unset hook counts as not probing.
bool ProbePass() {
    return render::Hooks.ProbeRenderActive && render::Hooks.ProbeRenderActive();
}

TDirect3DManagedTexture *ProbePaletteTexture() {
    render::EnsureProbeEncodingTexture();
    return &ProbeEncodingTexture;
}

// Binds the raster vertex stage and the palette (the probe's encoding while probing).
void BeginRasterDraw(TDirect3DManagedTexture &palette, bool smooth) {
    // Texture slot 1 holds the palette, slot 0 the frame and slot 2 the frame blended toward. The
    // caller binds slot 0, and slot 2 if needed, after this. The smoothing choice touches only the
    // data samplers; the palette is sampled linearly either way.
    SetInputLayout(&TextureInputLayout);
    SetVertexShader(&TextureVertexShader);
    SetRasterizerState(&RasterizerCullFront);
    (ProbePass() ? *ProbePaletteTexture() : palette).PSBind(1);
    UnbindPSTexture(3);
    SetPSSamplerLinear(1, true);
    SetPSSamplerLinear(0, smooth);
    SetPSSamplerLinear(2, smooth);
}

// Draws a single frame. BeginRasterDraw and the binding of slot 0 must come first; slot 2 is
// emptied so that the second frame of an earlier blend does not stay bound.
void DrawStatic(float alpha, TDirect3DManagedVertexBuffer &vb) {
    UnbindPSTexture(2);
    RasterStaticShader.constants.alpha = alpha;
    RasterStaticShader.constants.flash = 0;
    SetPixelShader(&RasterStaticShader.PS);
    UpdateRasterShaderConstants(1.0f, 0.0f);
    vb.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
}

// Releases a flag that the caller has already won with exchange or a try-lock; it never takes the
// flag itself. Construct it only after success, or it would free another thread's hold.
struct TFlagGuard {
    std::atomic<bool> &flag;
    ~TFlagGuard() { flag = false; }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// NDFD

core::TSharedText *GetNDFDProductPalette() {
    // Returns a pointer into Settings, or null when the product lies outside the region's list.
    // Alaska numbers its products differently, so they go through AlaskaPaletteIndex: Alaska
    // product 0 uses palette setting 19, while product 0 elsewhere uses setting 0.
    const int region = ProductsStatus.ndfdRegionIdx, product = ProductsStatus.ndfdProdIdx;
    if (region == NDFDAlaskaRegion) {
        if (product < 0 || product >= NDFDAlaskaProductCount)
            return nullptr;
        return &Settings.ndfdPalettes[static_cast<size_t>(AlaskaPaletteIndex[static_cast<size_t>(product)])];
    }
    if (product < 0 || product >= NDFDProductCount)
        return nullptr;
    return &Settings.ndfdPalettes[static_cast<size_t>(product)];
}

void UpdateNDFDPaletteTexture() {
    core::TSharedText *name = GetNDFDProductPalette();
    TMapColorPalette *palette = name ? FindColorPalette(name->load()) : nullptr;
    // Stored even when null, but the texture is then left as it was, so a missing palette does not
    // blank a layer that already has one.
    NDFDPalette = palette;
    if (!palette)
        return;
    const TNDFDValueRange range = NDFDProductRange(ProductsStatus.ndfdRegionIdx, ProductsStatus.ndfdProdIdx);
    // The high end is passed before the low end.
    CreateMapPaletteTexture(palette, NDFDPaletteTexture, false, range.high, range.low, -1, false);
    LegendRebuildRequested = true;
}

// Turns a frame's waiting codes into a texture, once. RenderNDFD calls it while holding the
// timeline's frameLock, and it returns quietly when there is nothing to load or another holder has
// the frame.
void UploadNDFDFrame(int FrameIdx) {
    if (FrameIdx < 0 || FrameIdx >= static_cast<int>(NDFDTimeline.frames.size()))
        return;
    TNDFDDataTimelineFrame &frame = *NDFDTimeline.frames[static_cast<size_t>(FrameIdx)];
    // The order matters: the lock is taken only if data is waiting, so the early return never
    // leaves a lock of its own behind.
    if (!frame.textureLoad || frame.textureLock.exchange(true))
        return;
    TFlagGuard unlock{frame.textureLock};
    // Cleared before the size check, so data of the wrong size is dropped once instead of being
    // tried again at every draw.
    frame.textureLoad = false;
    // The first upload after new data also rebuilds the palette texture; exchange makes sure that
    // one upload does it, not each frame.
    if (NDFDNewFrameData.exchange(false))
        UpdateNDFDPaletteTexture();
    // The upload reads columns times rows values, so a shorter buffer would be read past its end.
    if (!frame.textureData.empty() &&
        frame.textureData.size() == static_cast<size_t>(frame.columns) * static_cast<size_t>(frame.rows)) {
        // Uploaded as floats over 0..1 of the range, a point without a value (code 0) not a number: the
        // raster shaders draw nothing there, nor blend it into the points beside it, nor probe it.
        std::vector<float> values(frame.textureData.size());
        // Code 65535 becomes 1.0 and code 13107 becomes 0.2, positions within the product's value
        // range.
        std::transform(frame.textureData.begin(), frame.textureData.end(), values.begin(), [](uint16_t code) {
            return code == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(code) / 65535.0f;
        });
        CreateTextureFromPixels(&frame.texture, values.data(), frame.columns, frame.rows, -4);
        frame.hasTexture = frame.texture.Ready();
    }
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity for
    // every frame of the timeline.
    std::vector<uint16_t>().swap(frame.textureData);
}

void RenderNDFD() {
    if (!ProductsStatus.ndfdOn)
        return;
    // The flag falls only after the clearing, because the loader skips its NDFD step while it is
    // set and so does not fill a timeline that is being emptied.
    if (NDFDTimelineReset) {
        ClearNDFDTimeline(NDFDTimeline);
        NDFDTimelineReset = false;
    }
    if (NDFDPaletteChanged.exchange(false))
        UpdateNDFDPaletteTexture();
    // A draw gives up instead of waiting, so the render thread is not held up by work on the
    // frames.
    if (!NDFDTimeline.TryLockFrames())
        return;
    TFlagGuard unlock{NDFDTimeline.frameLock};

    const int n = static_cast<int>(NDFDTimeline.frames.size());
    // The position counts hundredths of a frame: 250 gives 2.5, which is frame 2 blended halfway
    // into frame 3. With interpolation off it is cut to 2.
    float t = static_cast<float>(ProductsStatus.ndfdTimeIdx.load()) / 100.0f;
    if (!Settings.ndfdInterpolate)
        t = std::trunc(t);
    if (n <= 0 || t < 0 || t >= static_cast<float>(n))
        return;
    const int i = static_cast<int>(t);
    // Comes before the palette check because the upload may itself create the palette texture.
    UploadNDFDFrame(i);
    if (!NDFDTimeline.NDFDProjectionVB.Ready() || !NDFDPaletteTexture.Ready())
        return;
    TNDFDDataTimelineFrame &frame = *NDFDTimeline.frames[static_cast<size_t>(i)];
    if (!frame.texture.Ready() || frame.textureLock)
        return;
    const bool probe = ProbePass();
    // The probe needs its encoded values written at full strength, so the user's opacity is
    // ignored while probing.
    const float alpha = probe ? 1.0f : static_cast<float>(Settings.ndfdAlpha.load()) / 255.0f;
    BeginRasterDraw(NDFDPaletteTexture, Settings.ndfdSmoothing);
    frame.texture.PSBind(0);
    const float fraction = t - static_cast<float>(i);
    // The last frame has no successor and a whole position needs none; both fall through to the
    // static draw.
    if (n > i + 1 && fraction > 0) {
        TNDFDDataTimelineFrame &next = *NDFDTimeline.frames[static_cast<size_t>(i + 1)];
        // If the next frame is locked, the current one is drawn unblended below.
        if (!next.textureLock) {
            UploadNDFDFrame(i + 1);
            if (!next.texture.Ready())
                return; // the blend waits for its second frame
            next.texture.PSBind(2);
            auto &c = RasterInterpolationShader.constants;
            c.blend = fraction;
            c.alpha = alpha;
            c.flash = 0;
            SetPixelShader(&RasterInterpolationShader.PS);
            UpdateRasterShaderConstants(1.0f, 0.0f);
            NDFDTimeline.NDFDProjectionVB.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
            return;
        }
    }
    DrawStatic(alpha, NDFDTimeline.NDFDProjectionVB);
}

std::string NDFDFrameTimeLabel() {
    const size_t product = ProductsStatus.ndfdProdIdx;
    const int32_t position = ProductsStatus.ndfdTimeIdx;
    // Copied under the lock so that the formatting below works on a stable list. A product without
    // an entry leaves it empty, which gives an empty label.
    std::vector<int16_t> hours;
    {
        std::lock_guard lock(NDFDHoursLock);
        if (product < NDFDHours.size())
            hours = NDFDHours[product];
    }
    if (position < 0)
        return "";
    const size_t at = static_cast<size_t>(position / 100);
    if (at >= hours.size())
        return "";
    const int16_t v = hours[at];
    // Negative entries are day numbers: -3 reads "Day 3".
    if (v < 0)
        return "Day " + std::to_string(-v);
    // The frame shows grid `at` of the file: its own valid time, blended toward the next grid's with
    // the frames.
    TDateTime time = 0, next = 0;
    if (NDFDFrameValidTime(at, time)) {
        // Halfway between grids valid at 12:00 and 18:00, position % 100 is 50 and the label says
        // 15:00, matching the blended picture.
        if (Settings.ndfdInterpolate && position % 100 != 0 && NDFDFrameValidTime(at + 1, next))
            time += (next - time) * (position % 100) / 100.0;
        return FormatNDFDLocalTime(time);
    }
    double d = v;
    // Without a valid time the hour offsets are blended instead: position 125 between hours 6 and
    // 12 gives 7.5. A negative next entry is a day number and must not enter the sum.
    if (Settings.ndfdInterpolate && position % 100 != 0 && at + 1 < hours.size() && hours[at + 1] >= 0)
        d += (hours[at + 1] - v) * (position % 100) / 100.0;
    const TDateTime base = NDFDTimeline.base_time;
    // With no base time there is no clock time to show, so the rounded hour offset stands in.
    if (base == 0)
        return "Hour " + std::to_string(std::lround(d));
    return FormatNDFDLocalTime(base, d);
}

std::string NDFDForecastValidLabel() {
    const int32_t position = ProductsStatus.ndfdTimeIdx;
    TDateTime valid = 0;
    // Uses the frame's own time without blending, then the timeline's base time, and shows a dash
    // if that is zero too.
    if (position < 0 || !NDFDFrameValidTime(static_cast<size_t>(position / 100), valid))
        valid = NDFDTimeline.base_time;
    return valid != 0 ? "Forecast Valid: " + FormatNDFDLocalTime(valid) : std::string("Forecast Valid: -");
}

std::string FormatNDFDLocalTime(TDateTime UTC, double Hours) {
    // Dates count in days, hence the division by 24. Hours is added on top of the local offset.
    // Hours 0 and 12 both print as 12, with AM and PM telling them apart.
    const core::TDateTimeParts p = core::DecodeDateTime(UTC + (LocalUTCOffsetHours() + Hours) / 24.0);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d %s", p.Month, p.Day, p.Year % 100,
                  p.Hour % 12 == 0 ? 12 : p.Hour % 12, p.Minute, p.Hour < 12 ? "AM" : "PM");
    return std::string(text) + " " + LocalTimeZoneAbbrev();
}

// ---------------------------------------------------------------------------------------------
// Winter accumulations

bool ReadWPCAccumulationGrid(const std::string &DatPath, std::vector<float> &Grid) {
    // Computed in 64 bits to match the file size. A file shorter than one full grid of 4-byte
    // floats is refused; in a longer one only the first grid is read.
    constexpr int64_t bytes = int64_t{WinterAccumColumns} * WinterAccumRows * 4;
    if (GetFileSizeOrZero(DatPath) < bytes)
        return false;
    std::ifstream in(DatPath, std::ios::binary);
    Grid.resize(static_cast<size_t>(WinterAccumColumns) * WinterAccumRows);
    if (!in.read(reinterpret_cast<char *>(Grid.data()), bytes))
        return false;
    // Closed before the removal, since Windows will not delete a file that is still open this way.
    in.close();
    // Expects a path ending in a four-character extension such as ".dat", and swaps it for ".ind"
    // to find the index written beside the grid. Both files go only after a full read, so the next
    // decode runs the converter afresh.
    const std::string base = DatPath.substr(0, DatPath.size() - 4);
    std::remove((base + ".ind").c_str());
    std::remove(DatPath.c_str());
    return true;
}

// Runs the external converter, reads its float grid, and replaces the texture while holding
// WinterAccumBusy. It blocks until both processes end, so it belongs on the loader thread.
void DecodeWinterAccumulations(const std::string &GribFile) {
    const std::string projection = DataFolder + "WPCProjection.dat";
    std::error_code ec;
    // The projection mesh is built once and reused by later decodes.
    if (!WPCProjectionVB.Ready() && std::filesystem::is_regular_file(projection, ec))
        CreateProjectionVertexBuffer(WPCProjectionVB, {1.0f, 1.0f}, projection, nullptr);
    WinterAccumValidTime = 0;
    // The renderer holds the flag only while it draws; the decoder waits for it before replacing.
    while (WinterAccumBusy.exchange(true)) {
        // Leaves before TDone exists, so a flag held by the renderer is not cleared from here.
        if (ApplicationClosing)
            return;
        core::ProductClock.Sleep(10);
    }
    {
        // Runs on every way out of the block, exceptions included. The decoded flag is raised
        // before the busy flag falls, so a renderer that gets in next can already see it.
        struct TDone {
            ~TDone() {
                WinterAccumDecoded = true;
                WinterAccumBusy = false;
            }
        } done;
        const std::string dat = GribFile + ".dat";
        // A full-sized grid file already on disk is used as it is; a short one is deleted so that
        // its remains cannot pass for the new output.
        if (GetFileSizeOrZero(dat) < int64_t{WinterAccumColumns} * WinterAccumRows * 4) {
            std::remove(dat.c_str());
            if (std::filesystem::is_regular_file(GribFile, ec))
                RunHiddenProcessAndWait(
                    DegribCommandLine({GribFile, "-Data", "-out", dat, "-Index", GribFile + ".ind", "-msg", "0"}));
        }
        std::vector<float> grid;
        if (std::filesystem::is_regular_file(dat, ec) && ReadWPCAccumulationGrid(dat, grid)) {
            std::vector<uint16_t> values(grid.size());
            // Encoded over 0 to WinterAccumTop, the range also given to the palette texture and
            // the legend.
            std::transform(grid.begin(), grid.end(), values.begin(),
                           [](float v) { return EncodeGridValue(v, 0, WinterAccumTop); });
            NDFDNewFrameData = true;
            CreateTextureFromPixels(&WinterAccumTexture, values.data(), WinterAccumColumns, WinterAccumRows, 2);
            ProbeReleaseTick = FrameTick + 100;
        }
    }
    // Done after the block so that drawing can resume while the second process lists the file's
    // inventory.
    std::string output;
    RunProcessCaptureOutput(DegribCommandLine({GribFile, "-I"}), "", output);
    TDateTime reference = 0, valid = 0;
    if (ParseInventoryTimes(output, reference, valid))
        WinterAccumValidTime = valid;
}

void UpdateWinterPaletteTexture() {
    const size_t k = ProductsStatus.winterAccumulationsUseSnow ? 0 : 1;
    // Refreshes only the selected kind. An unknown palette name leaves the earlier texture in
    // place, but the legend is still asked to rebuild.
    WinterPalettes[k] = FindColorPalette(Settings.wpcWinterColorPalette[k].load());
    if (WinterPalettes[k])
        CreateMapPaletteTexture(WinterPalettes[k], WinterPaletteTextures[k], false, WinterAccumTop, 0, -1, false);
    LegendRebuildRequested = true;
}

void RenderWinterAccumulations() {
    if (!ProductsStatus.winterAccumulationsOn)
        return;
    if (WinterPaletteChanged.exchange(false))
        UpdateWinterPaletteTexture();
    // Tested apart from the flag above so that both are consumed in the same draw.
    if (WinterAccumDecoded.exchange(false))
        UpdateWinterPaletteTexture();
    const size_t k = ProductsStatus.winterAccumulationsUseSnow ? 0 : 1;
    if (!WPCProjectionVB.Ready() || !WinterPaletteTextures[k].Ready())
        return;
    // The exchange stands last: the flag is taken only when the texture is ready, and a failed
    // exchange means the decoder holds it, so this draw is skipped.
    if (!WinterAccumTexture.Ready() || WinterAccumBusy.exchange(true))
        return;
    TFlagGuard unlock{WinterAccumBusy};
    const bool probe = ProbePass();
    BeginRasterDraw(WinterPaletteTextures[k], true);
    WinterAccumTexture.PSBind(0);
    DrawStatic(probe ? 1.0f : static_cast<float>(Settings.wpcWinterAlpha.load()) / 255.0f, WPCProjectionVB);
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace forecast {

namespace {

// What the slots held before installation: entry 0 for slot 36, entry 1 for slot 39.
std::array<void (*)(int32_t), 2> previousRoutines{};

// The earlier routine runs first, so the forecast layer is drawn after whatever that slot already
// drew.
template <int32_t Id> void Chained(int32_t probeTarget) {
    constexpr size_t at = Id == 36 ? 0 : 1;
    if (previousRoutines[at])
        previousRoutines[at](probeTarget);
    if constexpr (Id == 36)
        RenderNDFD();
    else
        RenderWinterAccumulations();
}

template <int32_t Id> void InstallSlot() {
    auto &slot = render::LayerRoutines.Draw[Id];
    // Without this test a second installation would save the chained routine as its own
    // predecessor, and the draw would call itself without end.
    if (slot == &Chained<Id>)
        return;
    previousRoutines[Id == 36 ? 0 : 1] = slot;
    slot = &Chained<Id>;
}

constexpr int32_t NDFDProbeTarget = 6;

std::string NDFDProbeUnit(std::string (*next)(int32_t), int32_t target) {
    // Targets other than NDFD pass down the chain, with an empty unit as the default if nobody
    // answers.
    return target == NDFDProbeTarget ? NDFDProductUnit() : core::CallNext(next, std::string(), target);
}

bool NDFDProbeRange(bool (*next)(int32_t, double &, double &), int32_t target, double &low, double &high) {
    if (target != NDFDProbeTarget)
        return core::CallNext(next, false, target, low, high);
    const TNDFDValueRange range = NDFDProductRange(ProductsStatus.ndfdRegionIdx, ProductsStatus.ndfdProdIdx);
    low = range.low;
    high = range.high;
    return true;
}

} // namespace

void InstallForecastHooks() {
    core::ProductHooks.RequestForecastDataUpdate = RequestForecastDataUpdate;
    InstallSlot<36>();
    InstallSlot<39>();
    // A legend source returns true only when it has added a request. Range and unit come from the
    // same product lookup as the palette texture, so the legend's ends match the colours on the
    // map.
    render::LegendSources[render::lrNDFD] = [](std::vector<render::TLegendRequest> &r) {
        if (!ProductsStatus.ndfdOn || !Settings.ndfdLegend)
            return false;
        core::TSharedText *name = GetNDFDProductPalette();
        if (!name)
            return false;
        const TNDFDValueRange range = NDFDProductRange(ProductsStatus.ndfdRegionIdx, ProductsStatus.ndfdProdIdx);
        render::TLegendRequest q;
        q.palette = name->load();
        q.unit = NDFDProductUnit();
        q.paletteRange = false;
        q.rangeRule = true;
        q.min = range.low;
        q.max = range.high;
        r.push_back(q);
        return true;
    };
    render::LegendSources[render::lrWinterAccumulation] = [](std::vector<render::TLegendRequest> &r) {
        if (!ProductsStatus.winterAccumulationsOn || !Settings.wpcWinterShowLegend)
            return false;
        render::TLegendRequest q;
        // Picks the palette by the same snow test as the renderer, index 0 for snow.
        q.palette = Settings.wpcWinterColorPalette[ProductsStatus.winterAccumulationsUseSnow ? 0 : 1].load();
        q.unit = "in";
        q.paletteRange = false;
        q.rangeRule = true;
        q.min = 0;
        q.max = WinterAccumTop;
        r.push_back(q);
        return true;
    };
    render::OverlayHooks.WinterAccumulationTime = [] { return WinterAccumValidTime.load(); };
    render::OverlayHooks.NDFDTimeLabel = NDFDFrameTimeLabel;
    // Probe target 6 reads the NDFD values; the other targets go on down the chain.
    core::ChainHook<NDFDProbeUnit>(render::ProbeHooks.ProductUnit);
    core::ChainHook<NDFDProbeRange>(render::ProbeHooks.ValueRange);
}

} // namespace forecast
