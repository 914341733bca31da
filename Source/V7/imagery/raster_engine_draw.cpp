// Raster drawing: the loop map that picks the frame (or the two frames to blend) of the map time,
// the palette look-up texture, precipitation typing of the national radar mosaic, and the four
// raster pixel shaders the rendering engine keeps.
#include "imagery/raster_engine.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "render/render_raster_shaders.h"

// ---------------------------------------------------------------------------------------------
// Loop map

bool TZRK4RasterObject::SetLoopMap() {
    // A changed frame list empties the map; it is built again from the new list.
    const TRasterFrameListRef current = Frames();
    // A weak reference whose list has been released locks to null, so a replaced list counts as
    // changed even after the old one is gone.
    if (current != loopFrames_.lock())
        LoopMap.clear();
    if (LoopMap.empty()) {
        BuildLoopMap(*current);
        // With no usable frame the map stays empty and loopFrames_ keeps its old value; the next
        // call then tries the build again, so frames that finish loading later are picked up.
        if (!NewLoopMap.empty()) {
            LoopMap = std::move(NewLoopMap);
            loopFrames_ = current;
        }
        NewLoopMap.clear();
    }
    return !LoopMap.empty();
}

// Each entry stores the frame's position in the full list, not in the map: with frames 0 and 2
// loaded and 1 not, the map holds Idx 0 and 2. List order is kept, and BindFrameTextures relies on
// it running from oldest to newest.
void TZRK4RasterObject::BuildLoopMap(const TRasterFrameList &frames) {
    NewLoopMap.clear();
    if (Halting)
        return;
    // In live mode the map gets at most one entry, which BindFrameTextures then picks whatever the
    // map time is.
    if (raster::TimelineLiveMode()) {
        if (!frames.empty() && frames[0]->Loaded)
            NewLoopMap.push_back({0, frames[0]->Time});
        return;
    }
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i]->Loaded)
            NewLoopMap.push_back({static_cast<int32_t>(i), frames[i]->Time});
}

// True means exactly one frame is bound, its index in dfIdx.X. False has two meanings that the
// caller separates by dfIdx.X: negative when nothing is bound, otherwise two frames are bound and
// fIdx is the weight of the second. dfIdx.Y can't serve for this, since it is also 0 for a single
// frame with blending off.
bool TZRK4RasterObject::BindFrameTextures(int32_t Slot1Idx, int32_t Slot2Idx, bool, core::TIntPoint &dfIdx, float &fIdx,
                                          TDateTime vMapTime) {
    fIdx = 0;
    dfIdx = {-1, -1};
    const size_t n = LoopMap.size();
    if (n == 0)
        return false;
    // Holding the locked reference keeps the frames alive until their textures are bound.
    const TRasterFrameListRef frames = loopFrames_.lock();
    const int32_t last = frames ? static_cast<int32_t>(frames->size()) - 1 : -1;
    if (last < 0) {
        LoopMap.clear();
        return false;
    }
    if (vMapTime == 0)
        vMapTime = MapTime.load();

    // Indices beyond the list the map was built from mean a stale map: nothing is bound.
    auto stale = [&](int32_t idx) {
        if (idx >= 0 && idx <= last)
            return false;
        LoopMap.clear();
        dfIdx = {-1, -1};
        fIdx = 0;
        return true;
    };
    auto bindOne = [&](int32_t idx) {
        if (stale(idx))
            return false;
        dfIdx.X = idx;
        (*frames)[static_cast<size_t>(idx)]->Texture.PSBind(static_cast<uint32_t>(Slot1Idx));
        return true;
    };

    const TZRK4LoopMapRec &oldest = LoopMap.front(), &newest = LoopMap.back();
    // From the newest frame's time onwards that frame is held; there is nothing later to blend
    // towards.
    if (n == 1 || newest.Time <= vMapTime)
        return bindOne(newest.Idx);
    // A map time slightly before the loop still shows the oldest frame. From 30 minutes before it,
    // no interval below matches either and nothing is drawn.
    if (oldest.Time > vMapTime && core::MinutesBetween(vMapTime, oldest.Time) < 30)
        return bindOne(oldest.Idx);
    for (size_t j = 0; j + 1 < n; ++j) {
        const TZRK4LoopMapRec &a = LoopMap[j], &b = LoopMap[j + 1];
        // The interval includes its start and excludes its end, so two entries with equal times
        // never match and the division below can't be by zero.
        if (!(a.Time <= vMapTime && vMapTime < b.Time))
            continue;
        if (!PBlendFrames->load()) {
            dfIdx.Y = 0;
            return bindOne(a.Idx);
        }
        // Both indices are checked before either texture is bound, so a stale map never leaves
        // half a pair bound.
        if (stale(a.Idx) || stale(b.Idx))
            return false;
        dfIdx = {a.Idx, b.Idx};
        // Linear in time: with frames at 12:00 and 12:10, a map time of 12:04 gives 0.4.
        fIdx = static_cast<float>((vMapTime - a.Time) / (b.Time - a.Time));
        (*frames)[static_cast<size_t>(a.Idx)]->Texture.PSBind(static_cast<uint32_t>(Slot1Idx));
        (*frames)[static_cast<size_t>(b.Idx)]->Texture.PSBind(static_cast<uint32_t>(Slot2Idx));
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Palette

void TZRK4RasterObject::SetPaletteTexture(int32_t PSBind) {
    // The exchange reads and clears the request in one step, so a request made during the rebuild
    // survives for the next call.
    if (paletteResetRequested_.exchange(false)) {
        PaletteTex.Free();
        paletteName_.clear();
    }
    if (!PaletteTex.Ready()) {
        const std::string name = PPalStr->load();
        if (const TMapColorPalette *palette = FindColorPalette(name)) {
            CreateMapPaletteTexture(palette, PaletteTex, false, BinDepthRange.X, BinDepthRange.Y, -1, false);
            // Remembers the name the texture was built from, because PPalStr may change before the
            // next reset; Render looks up the flash by this name.
            paletteName_ = name;
        }
    }
    // A negative slot only makes sure the texture exists, without binding it.
    if (PSBind >= 0 && PaletteTex.Ready())
        PaletteTex.PSBind(static_cast<uint32_t>(PSBind));
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

bool ProbePass() {
    return render::Hooks.ProbeRenderActive && render::Hooks.ProbeRenderActive();
}

TDirect3DManagedTexture *ProbePalette() {
    return raster::Hooks.ProbePaletteTexture ? raster::Hooks.ProbePaletteTexture() : nullptr;
}

} // namespace

// Binds typing frame trunc(t) to slot 3 and, when t lies between two frames, the next to slot 4;
// the typing palette to slot 1. False (typing off for this draw) when a frame is missing.
bool TZRK4RasterObject::BindPrecipTypeTextures(double t, bool &typing) {
    if (!typing)
        return true;
    auto fail = [&] {
        typing = false;
        return false;
    };
    if (t < 0 || !raster::Hooks.PrecipTypingTexture)
        return fail();
    // With t = 2.25, k is 2 and frames 2 and 3 are bound if there are at least 4; the callers pass
    // the remaining 0.25 to the shader.
    const auto k = static_cast<int32_t>(t);
    TDirect3DManagedTexture *first = raster::Hooks.PrecipTypingTexture(k);
    if (!first || !first->Ready())
        return fail();
    first->PSBind(3);
    const int32_t count = raster::Hooks.PrecipTypingFrameCount ? raster::Hooks.PrecipTypingFrameCount() : 0;
    if (t - k > 0 && t < count - 1) {
        TDirect3DManagedTexture *second = raster::Hooks.PrecipTypingTexture(k + 1);
        if (!second || !second->Ready())
            return fail();
        second->PSBind(4);
    } else {
        // Clears whatever an earlier draw left in the slot.
        UnbindPSTexture(4);
    }
    TDirect3DManagedTexture *palette = ProbePass() ? ProbePalette() : &PrecipTypePaletteTextures[4];
    if (palette)
        palette->PSBind(1);
    return true;
}

void TZRK4RasterObject::Render() {
    const std::shared_ptr<TDirect3DManagedVertexBuffer> VB = GetProjectionVB();
    if (!VB)
        return;
    bool typing = RMode == 0 && ProductsStatus.nationalRadarPTyped.load() && raster::Hooks.PrecipTypingAvailable &&
                  raster::Hooks.PrecipTypingAvailable();
    if (!SetLoopMap() || !VB->Ready())
        return;
    LastRenderTime = raster::Ticks();
    if (typing) {
        if (!PrecipTypePaletteTextures[4].Ready())
            CreatePrecipTypePaletteTexture(4, 0, 100);
        SetPSSamplerLinear(3, true);
        SetPSSamplerLinear(4, true);
    }
    auto typingIndex = [&](TDateTime time) {
        if (!raster::Hooks.PrecipTypingFrameIndexAtTime)
            return -1.0;
        const TDateTime oldest = OldestFrame;
        return raster::Hooks.PrecipTypingFrameIndexAtTime(oldest > MapTime.load() ? oldest : time);
    };

    // At most two passes: a failed typing bind sets typing to false, after which
    // BindPrecipTypeTextures returns true at once. The second pass repeats the setup because the
    // ordinary palette is bound to slot 1 only when typing is off.
    for (;;) { // once more without typing when the typing frames are missing
        const TRasterFrameListRef frames = loopFrames_.lock();
        if (!frames || frames->empty())
            return;
        SetPaletteTexture(-1);
        if (!PaletteTex.Ready())
            return;
        const bool probe = ProbePass();
        // A probe draw ignores the user's opacity and the flash.
        const float flash = probe ? 0.0f : GetPaletteFlashAlpha(FindColorPalette(paletteName_));
        const float alpha = probe ? 1.0f : static_cast<float>(PAlpha->load()) / 255.0f;
        const bool smooth = PSmoothing->load();

        SetInputLayout(&TextureInputLayout);
        SetVertexShader(&TextureVertexShader);
        SetRasterizerState(RMode == 1 ? &RasterizerCullFront : &RasterizerCullBack);
        SetPSSamplerLinear(1, true);
        SetPSSamplerLinear(0, smooth);
        SetPSSamplerLinear(2, smooth);
        if (!typing) {
            TDirect3DManagedTexture *palette = probe ? ProbePalette() : nullptr;
            (palette ? palette : &PaletteTex)->PSBind(1);
        }

        core::TIntPoint dfIdx;
        float fIdx = 0;
        const bool single = BindFrameTextures(0, 2, true, dfIdx, fIdx, 0);
        if (single) {
            const double t = typing ? typingIndex((*frames)[static_cast<size_t>(dfIdx.X)]->Time) : 0;
            if (!BindPrecipTypeTextures(t, typing))
                continue;
            SetPSSamplerLinear(0, smooth);
            SetPSSamplerLinear(1, true);
            SetPSSamplerLinear(2, true);
            if (typing) {
                auto &c = RasterStaticPTShader.constants;
                // Copies four consecutive values starting at Left, so it depends on the member
                // order of the rectangle.
                std::copy_n(&pTypeSubRect.Left, 4, c.subRect);
                c.alpha = alpha;
                c.typingFraction = static_cast<float>(t - static_cast<int32_t>(t));
                c.zeroFlag = 0;
                SetPixelShader(&RasterStaticPTShader.PS);
            } else {
                // The plain shader's draw uses one frame, so textures left by a blended or typed
                // draw are released.
                UnbindPSTexture(2);
                UnbindPSTexture(3);
                RasterStaticShader.constants.alpha = alpha;
                RasterStaticShader.constants.flash = flash;
                SetPixelShader(&RasterStaticShader.PS);
            }
        } else {
            // Neither one frame nor a pair was bound.
            if (dfIdx.X < 0)
                return;
            const double t = typing ? typingIndex(0) : 0;
            if (!BindPrecipTypeTextures(t, typing))
                continue;
            if (typing) {
                auto &c = RasterInterpolationPTShader.constants;
                std::copy_n(&pTypeSubRect.Left, 4, c.subRect);
                c.blend = fIdx;
                c.alpha = alpha;
                c.typingFraction = static_cast<float>(t - static_cast<int32_t>(t));
                c.zeroFlag = 0;
                SetPixelShader(&RasterInterpolationPTShader.PS);
            } else {
                auto &c = RasterInterpolationShader.constants;
                c.blend = fIdx;
                c.alpha = alpha;
                c.flash = flash;
                SetPixelShader(&RasterInterpolationShader.PS);
            }
        }
        UpdateRasterShaderConstants(1.0f, 0.0f);
        VB->RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
        return;
    }
}
