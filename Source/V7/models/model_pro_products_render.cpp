// The model layers as the renderer draws them every frame (fill, fill 2, contour values and lines,
// vector symbols) and the loop player that turns the model timeline into a fractional forecast-hour
// position, so that two neighbouring hours can be blended.
#include "models/model_pro_products.h"

#include "core/hook_chain.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "models/vectorfield.h"
#include "render/render.h"
#include "render/render_contours.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"

#include <cmath>

std::array<TDirect3DManagedTexture, 3> ModelPaletteTextures;
std::atomic<uint8_t> ModelContourMarker{255};

namespace {

constexpr double HoursPerDay = 24.0;

// What the loop and the layers need of the selected model, copied under the table's lock.
struct TModelView {
    int Index = -1;
    bool Custom = false;
    TDateTime Cycle = 0;
    std::vector<uint16_t> Hours;
    uint8_t CullMode = ModelCullNone;
    std::array<int, ModelSlotCount> Products{-1, -1, -1, -1};
    std::array<std::string, ModelSlotCount> Palettes, Units;
};

bool SelectedModel(TModelView &view) {
    const int m = ProductsStatus.modelProIdx;
    std::shared_lock lock(ModelConfigurationsLock);
    if (m < 0 || static_cast<size_t>(m) >= ModelConfigurations.size())
        return false;
    const TModelConfiguration &c = ModelConfigurations[size_t(m)];
    view.Index = m;
    view.Custom = static_cast<size_t>(m) + 1 == ModelConfigurations.size();
    view.Cycle = c.CurrentCycle;
    view.Hours = c.Hours;
    view.CullMode = c.CullMode;
    for (size_t slot = 0; slot < ModelSlotCount; ++slot) {
        const int p = ProductsStatus.modelProProdIndices[slot];
        view.Products[slot] = p;
        if (p >= 0 && static_cast<size_t>(p) < c.Products.size()) {
            view.Palettes[slot] = c.Products[size_t(p)].ColorPal;
            view.Units[slot] = c.Products[size_t(p)].GRIBUnit;
        }
    }
    return true;
}

TDateTime ValidTime(const TModelView &view, int hourIdx) {
    if (hourIdx < 0 || static_cast<size_t>(hourIdx) >= view.Hours.size())
        return view.Cycle;
    return view.Cycle + view.Hours[size_t(hourIdx)] / HoursPerDay;
}

// Whether the hour has something to draw: a product of a selected slot loaded there. With no slot
// selected every hour counts. The caller holds ModelDataFramesLock.
bool HourHasData(const TModelView &view, int hourIdx) {
    if (view.Index < 0 || static_cast<size_t>(view.Index) >= ModelDataFrames.size() || hourIdx < 0)
        return false;
    const TModelDataFrame &frames = ModelDataFrames[size_t(view.Index)];
    bool selected = false;
    for (size_t slot = 0; slot < ModelSlotCount; ++slot) {
        const int p = view.Products[slot];
        if (p < 0)
            continue;
        selected = true;
        const auto &indices = frames.ProductIndices[slot];
        if (static_cast<size_t>(hourIdx) < indices.size() && indices[size_t(hourIdx)].load() == p)
            return true;
    }
    return !selected && static_cast<size_t>(hourIdx) < view.Hours.size();
}

// The run of the data an hour holds: that of the first selected slot whose product is loaded there
// (the slots of an hour load together); the model's current cycle when no slot records one. The caller
// holds ModelDataFramesLock.
TDateTime HourRun(const TModelView &view, int hourIdx) {
    if (view.Index >= 0 && static_cast<size_t>(view.Index) < ModelDataFrames.size() && hourIdx >= 0) {
        const TModelDataFrame &frames = ModelDataFrames[size_t(view.Index)];
        const auto h = static_cast<size_t>(hourIdx);
        for (size_t slot = 0; slot < ModelSlotCount; ++slot) {
            const auto &indices = frames.ProductIndices[slot];
            const auto &runs = frames.ProductRuns[slot];
            if (view.Products[slot] >= 0 && h < indices.size() && h < runs.size() &&
                indices[h].load() == view.Products[slot] && runs[h].load() > 0)
                return runs[h].load();
        }
    }
    return view.Cycle;
}

// The valid time of the data an hour holds: its own run + the forecast hour. (The loop's times, by
// which the hour to show is chosen, count from the current cycle: ValidTime.) The caller holds
// ModelDataFramesLock.
TDateTime HeldValidTime(const TModelView &view, int hourIdx) {
    if (hourIdx < 0 || static_cast<size_t>(hourIdx) >= view.Hours.size())
        return view.Cycle;
    return HourRun(view, hourIdx) + view.Hours[size_t(hourIdx)] / HoursPerDay;
}

// The nearest hour of the loop from `from` on in steps of `step` (+1 or -1) that has data; -1 when none.
int NextHourWithData(const TModelView &view, int from, int step) {
    const int first = ModelLoop.StartIndex, last = ModelLoop.EndIndex;
    for (int k = from; k >= first && k <= last; k += step)
        if (HourHasData(view, k))
            return k;
    return -1;
}

int64_t FrameClockOffsetNow() {
    return static_cast<int64_t>(render::FrameClockNow()) + ModelLoop.ClockOffset.load();
}

// The fill palettes (fill, fill 2) looked up by name, and the palette generation their texture was
// built from: a reload of the palettes frees every palette, so they are looked up again then.
struct TFillPalette {
    const TMapColorPalette *Palette = nullptr;
    uint32_t Generation = 0;
};
std::array<TFillPalette, 2> FillPalettes;
TMapColorPalette ModelContourPalette;

TDirect3DManagedTexture &ValueTexture(std::array<TDirect3DManagedTexture, 5> &hour, int textureSlot) {
    return hour[size_t(textureSlot)];
}

// The values the probe surface of the fills encodes (low, and high - low) for the frame drawn: the range
// of the fields of both fills at the hours drawn, so that a value beyond the palette's ends is encoded
// as itself. Set by the probe pass of the fills, read by the readout.
struct TProbeMapping {
    std::atomic<double> Low{0}, Range{0};
    std::atomic<bool> Set{false};
};
TProbeMapping FillProbeMapping;

// The range of the fields of the selected fills at the loop's hours A and B; false when none holds one.
bool DrawnFillRange(double &low, double &high) {
    TModelView view;
    if (!SelectedModel(view) || !SelectModelLoopFrame(ModelSlotFill))
        return false;
    bool any = false;
    std::shared_lock lock(ModelDataFramesLock);
    if (static_cast<size_t>(view.Index) >= ModelDataFrames.size())
        return false;
    const TModelDataFrame &frames = ModelDataFrames[size_t(view.Index)];
    for (const int slot : {ModelSlotFill, ModelSlotFill2}) {
        if (view.Products[size_t(slot)] < 0)
            continue;
        for (const int32_t hour : {ModelLoop.FrameA.load(), ModelLoop.FrameB.load()}) {
            const auto &ranges = frames.ValueRanges[size_t(slot)];
            const auto &indices = frames.ProductIndices[size_t(slot)];
            if (hour < 0 || static_cast<size_t>(hour) >= ranges.size() || static_cast<size_t>(hour) >= indices.size() ||
                indices[size_t(hour)].load() != view.Products[size_t(slot)] || !ranges[size_t(hour)].Valued)
                continue;
            low = any ? std::min<double>(low, ranges[size_t(hour)].Low) : ranges[size_t(hour)].Low;
            high = any ? std::max<double>(high, ranges[size_t(hour)].High) : ranges[size_t(hour)].High;
            any = true;
        }
    }
    return any;
}

void RefreshFillPalette(int fillIdx, const std::string &name) {
    TFillPalette &f = FillPalettes[size_t(fillIdx)];
    // Also when the palette was missing: the reload may have brought it.
    if (f.Generation != ColorPaletteGeneration.load())
        ModelFillPaletteReloadRequested[size_t(fillIdx)] = true;
    if (!ModelFillPaletteReloadRequested[size_t(fillIdx)].exchange(false))
        return;
    f.Palette = FindColorPalette(name);
    f.Generation = ColorPaletteGeneration.load();
    if (f.Palette)
        CreateMapPaletteTexture(f.Palette, ModelPaletteTextures[fillIdx == 0 ? 0 : 2], true, f.Palette->HighValue,
                                f.Palette->LowValue, -1, false);
    LegendRebuildRequested = true;
}

void RebuildContourPalette(const TModelDataFrame &frame) {
    if (!ModelContourPaletteRebuildRequested.exchange(false))
        return;
    const double low = frame.ContourLow.load(), high = frame.ContourHigh.load();
    const double step = frame.ContourMSLP.load() ? Settings.generalMSLPContourInterval.load() * 100.0
                                                 : static_cast<double>(Settings.generalHeightContourInterval.load());
    std::vector<double> levels;
    if (step > 0)
        BuildContourLevels(levels, static_cast<int32_t>(std::lround((high - low) / step)), std::round(low), step);
    BuildContourPalette(levels, ModelContourPalette);
    CreatePaletteTexture(ModelContourPalette, ModelPaletteTextures[1], high, low);
    ModelContourMarker = 255;
}

bool SliderPosition(int &position) {
    const TDateTime start = ModelLoop.StartTime, end = ModelLoop.EndTime;
    if (end <= start)
        return false;
    position = static_cast<int>(std::lround((ModelLoop.CurrentTime.load() - start) * 100.0 / (end - start)));
    return true;
}

void ShowSliderPosition() {
    int position = 0;
    if (SliderPosition(position))
        models::RunOnUIThread([position] { core::CallHook(models::Hooks.SetModelLoopSlider, position); });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Loop player

int64_t ModelLoopDuration() {
    const double hours = (ModelLoop.EndTime.load() - ModelLoop.StartTime.load()) * HoursPerDay;
    return std::llround(hours * Settings.modelLoopPerFrame.load() + Settings.modelLoopBase.load());
}

TDateTime CurrentModelLoopTime() {
    const int64_t duration = std::max<int64_t>(1, ModelLoopDuration());
    const int64_t cycle = duration + std::max(0, Settings.modelLoopEndDelay.load());
    int64_t t = FrameClockOffsetNow() % cycle;
    if (t < 0)
        t += cycle;
    const float phase = std::min(1.0f, static_cast<float>(t) / static_cast<float>(duration));
    // The phase is single precision; the time itself is kept in full, so that a loop time can equal a
    // forecast hour's valid time.
    const TDateTime start = ModelLoop.StartTime, end = ModelLoop.EndTime;
    return start + (end - start) * static_cast<double>(phase);
}

void PlayModelLoop() {
    const TDateTime current = ModelLoop.CurrentTime, start = ModelLoop.StartTime, end = ModelLoop.EndTime;
    if (current > 0) {
        const double part = end > start ? (current - start) / (end - start) : 0.0;
        ModelLoop.ClockOffset = std::llround(static_cast<double>(ModelLoopDuration()) * part) -
                                static_cast<int64_t>(render::FrameClockNow());
    }
    ModelLoop.Playing = true;
    ModelLoop.Reselect = true;
}

void PauseModelLoop() {
    if (ModelLoop.Playing.load())
        ModelLoop.CurrentTime = CurrentModelLoopTime();
    ModelLoop.Playing = false;
    ModelLoop.Reselect = true;
    models::RunOnUIThread([] { core::CallHook(models::Hooks.ShowModelLoopPaused); });
}

namespace {

void StepModelLoop(bool forward, bool toEnd) {
    PauseModelLoop();
    if (toEnd) {
        ModelLoop.CurrentTime = forward ? ModelLoop.EndTime.load() : ModelLoop.StartTime.load();
    } else {
        TModelView view;
        if (!SelectedModel(view))
            return;
        const auto k = static_cast<int>(std::floor(ModelLoopFramePosition()));
        // Hours that failed to load are stepped over.
        int target = -1;
        {
            std::shared_lock lock(ModelDataFramesLock);
            target = NextHourWithData(view, forward ? k + 1 : k - 1, forward ? 1 : -1);
        }
        if (target >= 0)
            ModelLoop.CurrentTime = ModelLoop.CurrentTime.load() + (ValidTime(view, target) - ValidTime(view, k));
    }
    ModelLoop.Reselect = true;
    ShowSliderPosition();
}

} // namespace

void StepModelLoopBackward(bool ToStart) {
    StepModelLoop(false, ToStart);
}

void StepModelLoopForward(bool ToEnd) {
    StepModelLoop(true, ToEnd);
}

double ModelLoopFramePosition() {
    const TDateTime t = ModelLoop.Playing.load() ? CurrentModelLoopTime() : ModelLoop.CurrentTime.load();
    const int startIdx = ModelLoop.StartIndex, endIdx = ModelLoop.EndIndex;
    if (t <= ModelLoop.StartTime.load())
        return startIdx;
    if (t >= ModelLoop.EndTime.load())
        return endIdx;
    TModelView view;
    if (!SelectedModel(view))
        return startIdx;
    double position = startIdx;
    for (int i = startIdx; i < endIdx; ++i) {
        const TDateTime a = ValidTime(view, i), b = ValidTime(view, i + 1);
        if (t == a) {
            position = i;
            break;
        }
        if (t > a && t < b) {
            position = i + (t - a) / (b - a);
            break;
        }
    }
    if (!Settings.modelContinuousInterpolation.load())
        position = std::floor(position);
    return position;
}

bool SelectModelLoopFrame(int Slot) {
    TModelView view;
    if (Slot < 0 || Slot >= ModelSlotCount || !SelectedModel(view)) {
        ModelLoop.Reselect = false;
        return false;
    }
    std::shared_lock lock(ModelDataFramesLock);
    if (view.Custom) {
        // The user's file is one hour: whatever loop ran before, that hour, at the file's valid time.
        ModelLoop.Position = 0;
        ModelLoop.FrameA = 0;
        ModelLoop.FrameB = -1;
        ModelLoop.ShownValidTime = HourHasData(view, 0) ? CustomGribMeta.validTime : 0;
        ModelLoop.ShownRun = HourHasData(view, 0) ? CustomGribMeta.refTime : 0;
    } else if (ModelLoop.Reselect.load()) {
        double position = ModelLoopFramePosition();
        auto a = static_cast<int32_t>(std::floor(position));
        int32_t b = -1;
        if (position >= 0 && static_cast<size_t>(a) < view.Hours.size()) {
            double f = position - a;
            if (f > 0)
                b = static_cast<size_t>(a) + 1 < view.Hours.size() ? a + 1 : -1;
            // An hour that failed to load is left out: the last hour with data before it stays (or
            // the first after it, at the loop's start), unblended.
            if (!HourHasData(view, a)) {
                const int earlier = NextHourWithData(view, a - 1, -1);
                const int held = earlier >= 0 ? earlier : NextHourWithData(view, a + 1, 1);
                if (held >= 0)
                    a = held;
                b = -1;
            } else if (b >= 0 && !HourHasData(view, b)) {
                b = -1;
            }
            if (b < 0)
                f = 0;
            position = a + f;
            // The time of what is drawn: each hour's own run, which is the previous one while the new
            // run's hour has not come (yet, or for as long as the host fails).
            TDateTime shown = HeldValidTime(view, a);
            // Blended in full precision: a date in single precision is only good to a few minutes.
            if (b >= 0)
                shown += (HeldValidTime(view, b) - shown) * f;
            // No stamp over an hour with nothing to draw.
            const bool drawn = HourHasData(view, a);
            ModelLoop.ShownValidTime = drawn ? shown : 0;
            ModelLoop.ShownRun = drawn ? HourRun(view, a) : 0;
        }
        ModelLoop.Position = position;
        ModelLoop.FrameA = a;
        ModelLoop.FrameB = b;
    }
    ModelLoop.Reselect = false;
    if (static_cast<size_t>(view.Index) >= ModelDataFrames.size())
        return false;
    const int32_t a = ModelLoop.FrameA;
    return a >= 0 && static_cast<size_t>(a) < ModelDataFrames[size_t(view.Index)].ProductIndices[size_t(Slot)].size();
}

// ---------------------------------------------------------------------------------------------
// Layers

void RenderModelRasterLayer(int Layer) {
    if (Layer < ModelLayerFill || Layer > ModelLayerFill2 || !GetDeviceContext())
        return;
    TModelView view;
    if (!SelectedModel(view) || view.Hours.empty())
        return;
    const int slot = Layer == ModelLayerFill      ? ModelSlotFill
                     : Layer == ModelLayerContour ? ModelSlotContour
                                                  : ModelSlotFill2;
    const int textureSlot = Layer == ModelLayerFill ? mftFill : Layer == ModelLayerContour ? mftContour : mftFill2;
    const int ptypeSlot = Layer == ModelLayerFill ? mftFillPType : mftFill2PType;
    const bool contour = Layer == ModelLayerContour;
    const int fillIdx = Layer == ModelLayerFill2 ? 1 : 0;
    if (!contour)
        RefreshFillPalette(fillIdx, view.Palettes[size_t(slot)]);
    if (!SelectModelLoopFrame(textureSlot))
        return;
    const int32_t a = ModelLoop.FrameA, b = ModelLoop.FrameB;
    if (a < 0)
        return;
    const auto f = static_cast<float>(ModelLoop.Position.load() - std::floor(ModelLoop.Position.load()));

    std::shared_lock lock(ModelDataFramesLock);
    if (static_cast<size_t>(view.Index) >= ModelDataFrames.size())
        return;
    TModelDataFrame &frames = ModelDataFrames[size_t(view.Index)];
    if (static_cast<size_t>(a) >= frames.Frames.size() || (b >= 0 && static_cast<size_t>(b) >= frames.Frames.size()))
        return;
    // A frame of another product than the one selected is stale: it goes, and the next download pass
    // loads the hour again.
    const auto &indices = frames.ProductIndices[size_t(slot)];
    if (static_cast<size_t>(a) < indices.size() && indices[size_t(a)].load() != view.Products[size_t(slot)]) {
        frames.Frames[size_t(a)][size_t(textureSlot)].Free();
        if (!contour)
            frames.Frames[size_t(a)][size_t(ptypeSlot)].Free();
        return;
    }
    auto &hourA = frames.Frames[size_t(a)];
    bool ptype = !contour && frames.PTypeActive[size_t(fillIdx)].load() && hourA[size_t(ptypeSlot)].Ready() &&
                 (b < 0 || frames.Frames[size_t(b)][size_t(ptypeSlot)].Ready());
    if (contour)
        RebuildContourPalette(frames);

    TDirect3DManagedTexture &palette = ModelPaletteTextures[size_t(contour ? 1 : Layer == ModelLayerFill ? 0 : 2)];
    const TMapColorPalette *fillPalette = contour ? nullptr : FillPalettes[size_t(fillIdx)].Palette;
    if (!palette.Ready() || !(contour || ptype || fillPalette) || !ModelRasterProjection.ModelRasterVB.Ready() ||
        !ValueTexture(hourA, textureSlot).Ready() ||
        (b >= 0 && !ValueTexture(frames.Frames[size_t(b)], textureSlot).Ready()))
        return;

    const bool probe = render::ProbeRenderActive();
    TDirect3DManagedTexture *lookup = &palette;
    const TMapColorPalette *rain = nullptr;
    if (probe) {
        lookup = &ProbeEncodingTexture;
    } else if (ptype) {
        rain = FindColorPalette(Settings.generalPrecipTypingRainPalette.load());
        if (rain && !PrecipTypePaletteTextures[0].Ready())
            CreatePrecipTypePaletteTexture(0, rain->LowValue, rain->HighValue);
        if (!rain || !PrecipTypePaletteTextures[0].Ready())
            return;
        lookup = &PrecipTypePaletteTextures[0];
    }

    SetInputLayout(&TextureInputLayout);
    SetVertexShader(&TextureVertexShader);
    SetGeometryShader(nullptr);
    TextureVSConstantData.viewProj = MapCamera.viewProjT;
    TextureVSConstantData.world = MapCamera.world;
    // A latitude/longitude patch of ours faces outwards (its triangles run clockwise seen from outside,
    // where the device's front faces run counter-clockwise): its far side is culled, else a globe in
    // full view shows it through the near side wherever the far plane does not cut it off.
    SetRasterizerState(ModelRasterProjection.LatLonPatch ? &RasterizerCullFront
                       : view.CullMode == ModelCullTrue  ? &RasterizerCullBack
                       : view.CullMode == ModelCullFalse ? &RasterizerCullFront
                                                         : &RasterizerCullNone);
    ValueTexture(hourA, textureSlot).PSBind(0);
    lookup->PSBind(1);
    // The probe's encoding texture holds a 16-bit value per texel: read whole, never blended.
    if (probe)
        SetPSSamplerLinear(1, false);
    if (contour) {
        SetPSSamplerLinear(1, false);
        SetPSSamplerLinear(2, true);
    }
    UnbindPSTexture(3);
    const bool smooth = contour || Settings.modelFillSmoothing.load();
    SetPSSamplerLinear(0, smooth);
    const float alpha = contour || probe ? 1.0f : Settings.modelFillAlpha.load() / 255.0f;

    if (ptype && b < 0) {
        auto &c = RasterStaticPTShader.constants;
        for (size_t k = 0; k < 4; ++k)
            c.subRect[k] = ModelPTypeShaderParams[k];
        c.alpha = alpha;
        c.typingFraction = f;
        c.zeroFlag = 0;
        hourA[size_t(ptypeSlot)].PSBind(3);
        SetPSSamplerLinear(3, true);
        SetPixelShader(&RasterStaticPTShader.PS);
    } else if (ptype) {
        auto &c = RasterInterpolationPTShader.constants;
        for (size_t k = 0; k < 4; ++k)
            c.subRect[k] = ModelPTypeShaderParams[k];
        c.blend = f;
        c.alpha = alpha;
        c.typingFraction = f;
        c.zeroFlag = 0;
        ValueTexture(frames.Frames[size_t(b)], textureSlot).PSBind(2);
        hourA[size_t(ptypeSlot)].PSBind(3);
        frames.Frames[size_t(b)][size_t(ptypeSlot)].PSBind(4);
        SetPSSamplerLinear(2, smooth);
        SetPixelShader(&RasterInterpolationPTShader.PS);
    } else if (b < 0) {
        RasterStaticShader.constants.alpha = alpha;
        RasterStaticShader.constants.flash = probe ? 0 : GetPaletteFlashAlpha(fillPalette);
        SetPixelShader(&RasterStaticShader.PS);
    } else {
        auto &c = RasterInterpolationShader.constants;
        c.blend = f;
        c.alpha = alpha;
        c.flash = probe || contour ? 0 : GetPaletteFlashAlpha(fillPalette);
        ValueTexture(frames.Frames[size_t(b)], textureSlot).PSBind(2);
        SetPSSamplerLinear(2, smooth);
        SetPixelShader(&RasterInterpolationShader.PS);
    }

    // The value textures hold the field's own values; the palette coordinate is (value - low) / range.
    double low = 0, range = 1;
    if (ptype && rain) {
        low = rain->LowValue;
        range = rain->ValueRange;
    } else if (contour) {
        low = frames.ContourLow.load();
        range = frames.ContourHigh.load() - low;
    } else if (fillPalette) {
        low = fillPalette->LowValue;
        range = fillPalette->ValueRange;
    }
    if (range == 0)
        range = 1;
    double scale = 1.0 / range, offset = -low / range;
    if (probe && !contour && FillProbeMapping.Set.load()) {
        // The shader takes encoding texel floor(2046 p + 1) for the palette coordinate p; with
        // p = (2045 (value - low) / range + 0.5) / 2046 that is the nearest of texels 1 .. 2046 on a scale
        // whose ends are the field's lowest and highest values (FillScaleOffset reads it back).
        const double r = FillProbeMapping.Range.load();
        scale = 2045.0 / (2046.0 * r);
        offset = (0.5 - 2045.0 * FillProbeMapping.Low.load() / r) / 2046.0;
    }
    UpdateRasterShaderConstants(static_cast<float>(scale), static_cast<float>(offset));
    ModelRasterProjection.ModelRasterVB.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
}

void RenderModelFills() {
    if (render::ProbeRenderActive()) {
        // One encoding for both fills, over the values of the fields drawn; a field of one value gets a
        // range of one around it.
        double low = 0, high = 0;
        FillProbeMapping.Set = DrawnFillRange(low, high);
        if (high - low < 1e-3) {
            low -= 0.5;
            high += 0.5;
        }
        FillProbeMapping.Low = low;
        FillProbeMapping.Range = high - low;
    }
    if (ProductsStatus.modelProProdIndices[ModelSlotFill2].load() >= 0)
        RenderModelRasterLayer(ModelLayerFill2);
    if (ProductsStatus.modelProProdIndices[ModelSlotFill].load() >= 0)
        RenderModelRasterLayer(ModelLayerFill);
}

void RenderModelContours(bool Lines) {
    if (ProductsStatus.modelProProdIndices[ModelSlotContour].load() < 0)
        return;
    if (!Lines)
        RenderModelRasterLayer(ModelLayerContour);
    else if (ContourSourceTarget.Ready() && !render::ProbeRenderActive())
        RenderContourLines();
}

void RenderModelVectorLayer() {
    if (ProductsStatus.modelProProdIndices[ModelSlotVector].load() < 0 || !SelectModelLoopFrame(ModelSlotVector))
        return;
    RenderModelWindVectors(true, ModelLoop.Position.load());
}

std::string GetModelFillUnit() {
    TModelView view;
    if (!SelectedModel(view) || view.Products[ModelSlotFill] < 0)
        return {};
    return view.Units[ModelSlotFill];
}

namespace {

bool AnyModelProductSelected() {
    bool any = false;
    for (size_t slot = 0; slot < ModelSlotCount; ++slot)
        any = any || ProductsStatus.modelProProdIndices[slot].load() >= 0;
    return any;
}

} // namespace

TDateTime ModelFrameTime() {
    return AnyModelProductSelected() ? ModelLoop.ShownValidTime.load() : 0;
}

TDateTime ModelShownRun() {
    return AnyModelProductSelected() ? ModelLoop.ShownRun.load() : 0;
}

void ResetModelContourMarker() {
    ModelContourMarker = 0;
    ModelContourPaletteRebuildRequested = true;
}

void FreeModelLayerResources() {
    for (TDirect3DManagedTexture &t : ModelPaletteTextures)
        t.Free();
    FillPalettes = {};
    ModelFillPaletteReloadRequested[0] = ModelFillPaletteReloadRequested[1] = true;
    ModelContourPaletteRebuildRequested = true;
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace models {

namespace {

bool (*previousLegend)(std::vector<render::TLegendRequest> &) = nullptr;

void DrawModelContourLines(int32_t) {
    RenderModelContours(true);
}
void DrawModelVectors(int32_t) {
    RenderModelVectorLayer();
}
void DrawModelFills(int32_t) {
    RenderModelFills();
}

// The model fill's probe target; the other targets go on down the chain.
std::string ProductUnit(std::string (*next)(int32_t), int32_t target) {
    if (target == 4)
        return GetModelFillUnit();
    return core::CallNext(next, std::string(), target);
}

bool FillLegend(std::vector<render::TLegendRequest> &requests) {
    if (previousLegend && previousLegend(requests))
        return true;
    if (!Settings.modelFillLegend.load() || ProductsStatus.modelProProdIndices[ModelSlotFill].load() < 0)
        return false;
    TModelView view;
    if (!SelectedModel(view) || view.Palettes[ModelSlotFill].empty())
        return false;
    render::TLegendRequest r;
    r.palette = view.Palettes[ModelSlotFill];
    r.unit = view.Units[ModelSlotFill];
    requests.push_back(r);
    return true;
}

bool FillScaleOffset(double &scale, double &offset) {
    // The surface holds the fills through the encoding texture: texel k (1 .. 2046) stands for the value
    // low + (k - 1) / 2045 x range, the nearest of those to the field's value; the readout gets
    // h = k / 2047.
    if (FillProbeMapping.Set.load()) {
        const double range = FillProbeMapping.Range.load();
        scale = range * 2047.0 / 2045.0;
        offset = FillProbeMapping.Low.load() - range / 2045.0;
        return true;
    }
    for (int fillIdx : {0, 1}) {
        const TMapColorPalette *p = FillPalettes[size_t(fillIdx)].Palette;
        if (p && ProductsStatus.modelProProdIndices[fillIdx == 0 ? ModelSlotFill : ModelSlotFill2].load() >= 0) {
            scale = p->ValueRange;
            offset = p->LowValue;
            return true;
        }
    }
    return false;
}

} // namespace

void InstallModelLayers() {
    render::TChainedLayerRoutine<26, DrawModelVectors>::Install();
    render::TChainedLayerRoutine<28, DrawModelContourLines>::Install();
    render::TChainedLayerRoutine<37, DrawModelFills>::Install();
    render::ContourSourceHooks.RenderModelContours = RenderModelContours;
    render::OverlayHooks.ModelFrameTime = ModelFrameTime;
    if (render::LegendSources[render::lrModelFill] != FillLegend) {
        previousLegend = render::LegendSources[render::lrModelFill];
        render::LegendSources[render::lrModelFill] = FillLegend;
    }
    core::ChainHook<ProductUnit>(render::ProbeHooks.ProductUnit);
    render::ProbeHooks.ModelFillScaleOffset = FillScaleOffset;
}

} // namespace models
