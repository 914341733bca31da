// Hazard map-object sets: hand-over between builders and the renderer, visibility, fades, counts,
// the per-frame routines of the warning and watch layers and their registration.
#include "hazards/vector_display.h"

#include "render/render_overlay.h"
#include "render/render_overlay_framebuffer.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "hazards/layer_chain.h"
#include "hazards/surface_analysis_load.h"
#include "models/vectorfield.h"
#include "render/render.h"
#include "render/render_layers.h"

namespace hazards {

// Each product's objects go from a loader-side build to the rendering thread through a pair of
// sets. A build fills the set that is not rendered and raises New; the next layer routine calls
// Adopt, which makes that set the rendered one and empties the other, so that a later build finds
// an empty target. The routine then passes its objects through FadeStep, which keeps the fade
// state inside the object and decides the strength for this frame. InstallHazardLayers connects
// both ends, giving the layer slots their routines and the loaders their hooks.
TMapObjectSetPair WarningObjectPair;
TMapObjectSetPair WatchObjectPair;
TMapObjectSetPair FrontObjectPair;

int TMapObjectSetPair::DrawnIndex() const {
    return 1 - TargetIndex();
}

int TMapObjectSetPair::TargetIndex() const {
    // A null pointer and a pointer to the second set both give 0. The targets of successive
    // adopted builds therefore run 0, 1, 0, and DrawnIndex gives 1, 0, 1 at the same moments.
    return Rendered.load() == &Sets[0] ? 1 : 0;
}

bool TMapObjectSetPair::BothEmpty() {
    std::lock_guard guard(Lock);
    return Sets[0].empty() && Sets[1].empty();
}

void TMapObjectSetPair::Adopt() {
    // Tested before locking, so that a frame with no waiting build does not contend with a builder
    // for the lock.
    if (!New.load())
        return;
    std::lock_guard guard(Lock);
    // This must pick the same set as TargetIndex, because that is where the build went. On the
    // first adoption Rendered is null and set 0 is taken; on the next it is set 1, and set 0 is
    // emptied.
    const int adopted = Rendered.load() == &Sets[0] ? 1 : 0;
    Rendered = &Sets[adopted];
    FreeMapObjectSet(Sets[1 - adopted]);
    // Cleared last: a loader that sees it clear also sees the new rendered set and the emptied one.
    New = false;
}

bool TMapObjectSetPair::FreeUnlessBuilding() {
    std::lock_guard guard(Lock);
    // BeginSetBuild sets Building under this same lock, so no build can start between this test
    // and the freeing below. Rendered keeps pointing at its vector, which is then merely empty and
    // draws nothing.
    if (Building.load())
        return false;
    for (TMapVectorObjects &set : Sets)
        FreeMapObjectSet(set);
    return true;
}

// Unlike FreeUnlessBuilding this does not look at Building, so no builder may be at work when it
// is called.
void TMapObjectSetPair::Reset() {
    std::lock_guard guard(Lock);
    for (TMapVectorObjects &set : Sets)
        FreeMapObjectSet(set);
    Rendered = nullptr;
    New = false;
    Building = false;
    VisibleIds.clear();
}

} // namespace hazards

// These are references to the members of the pairs, not copies: a write under either name is seen
// under the other.
std::array<TMapVectorObjects, 2> &WarningObjectSets = hazards::WarningObjectPair.Sets;
std::atomic<TMapVectorObjects *> &RenderedWarningObjects = hazards::WarningObjectPair.Rendered;
std::atomic<bool> &WarningObjectsNew = hazards::WarningObjectPair.New;
std::atomic<bool> &WarningObjectsBuilding = hazards::WarningObjectPair.Building;
std::vector<std::string> &VisibleWarningIds = hazards::WarningObjectPair.VisibleIds;
std::array<TMapVectorObjects, 2> &WatchObjectSets = hazards::WatchObjectPair.Sets;
std::atomic<TMapVectorObjects *> &RenderedWatchObjects = hazards::WatchObjectPair.Rendered;
std::atomic<bool> &WatchObjectsNew = hazards::WatchObjectPair.New;
std::atomic<bool> &WatchObjectsBuilding = hazards::WatchObjectPair.Building;
std::vector<std::string> &VisibleWatchIds = hazards::WatchObjectPair.VisibleIds;
std::array<TMapVectorObjects, 2> &FrontObjectSets = hazards::FrontObjectPair.Sets;
std::atomic<TMapVectorObjects *> &RenderedFrontObjects = hazards::FrontObjectPair.Rendered;
std::atomic<bool> &FrontObjectsNew = hazards::FrontObjectPair.New;
std::atomic<bool> &FrontObjectsBuilding = hazards::FrontObjectPair.Building;
std::vector<std::string> &VisibleFrontIds = hazards::FrontObjectPair.VisibleIds;

std::atomic<uint8_t> &VectorDrawPass = LayerDrawMode;

TWarningTypeActiveCounts WarningTypeActiveCounts;

// ---------------------------------------------------------------------------------------------
// Visibility and identifier lists

namespace {

bool ValidNow(const TMapVectorObject &object) {
    // The map time is read once, so that both bounds are tested against the same moment. With the
    // end exclusive, a state ending at 18:00 and its successor starting at 18:00 are not both
    // shown at 18:00.
    const TDateTime now = MapTime.load();
    return object.tStart <= now && now < object.tEnd;
}

} // namespace

bool IsWarningTypeOn(uint8_t type) {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    switch (type) {
    case swtTornadoAdvisory:
        return s.TOROn;
    case swtSevereThunderstormAdvisory:
        return s.SVROn;
    case swtFlashFloodAdvisory:
        return s.FFOn;
    case swtSpecialMarineWarning:
        return s.SMOn;
    case swtSnowSquallWarning:
        return s.SQOn;
    case swtSpecialWeatherStatement:
        return s.SWSOn;
    case swtExtremeWindWarning:
        return s.EWWOn;
    case hazards::OtherWarningFlag:
        return s.TOROn || s.SVROn || s.FFOn || s.SMOn || s.SQOn || s.SWSOn || s.EWWOn;
    default:
        return false;
    }
}

namespace {

void CollectIds(std::vector<std::string> &ids, const TMapVectorObjects *rendered,
                bool (*visible)(const TMapVectorObject &), bool skipEmpty) {
    // Cleared before the null test, so that without a rendered set no identifiers of an earlier
    // build remain.
    ids.clear();
    if (!rendered)
        return;
    for (const TMapVectorObject &object : *rendered)
        if (!(skipEmpty && object.dStr.empty()) && visible(object))
            ids.push_back(object.dStr);
}

} // namespace

bool IsWarningObjectVisible(const TMapVectorObject &object) {
    return ValidNow(object) && IsWarningTypeOn(object.dFlag);
}

bool IsWatchObjectVisible(const TMapVectorObject &object) {
    return ValidNow(object) && ProductsStatus.SVRWatchesOn;
}

bool IsFrontObjectVisible(const TMapVectorObject &object) {
    // Centres are handed over with the front set, so either switch makes its objects count as
    // visible.
    return (ProductsStatus.saFrontsOn || ProductsStatus.saCentersOn) && ValidNow(object);
}

void CollectVisibleWarningIds(const TMapVectorObjects *rendered) {
    CollectIds(VisibleWarningIds, rendered, IsWarningObjectVisible, false);
}

void CollectVisibleWatchIds(const TMapVectorObjects *rendered) {
    CollectIds(VisibleWatchIds, rendered, IsWatchObjectVisible, true);
}

void CollectVisibleFrontIds(const TMapVectorObjects *rendered) {
    CollectIds(VisibleFrontIds, rendered, IsFrontObjectVisible, false);
}

// ---------------------------------------------------------------------------------------------
// Fades

namespace hazards {

std::optional<float> FadeStep(TMapVectorObject &object, bool visible, uint32_t now, bool fading) {
    uint32_t &shown = object.VecObj.RenderTime;
    // A fade-out starts only for an object that was visible in an earlier fading frame and has
    // none running. Setting shown to 0 carries it past the next test, which would otherwise hide
    // it at once.
    if (fading && !visible && object.fadeOutFlag && object.delT == 0 && shown > 1) {
        object.fadeOutFlag = false;
        object.delT = now;
        shown = 0;
    }
    if (!visible && shown != 0) {
        shown = 1;
        return std::nullopt;
    }
    if (!fading) {
        // Without fades a hidden object vanishes at once, even one caught in a fade-out.
        if (visible)
            return 1.0f;
        object.delT = 0;
        shown = 1;
        return std::nullopt;
    }
    if (shown != 0)
        object.fadeOutFlag = true;
    // The fade-in starts at this tick, so the first frame returns strength 0, which still counts
    // as drawn.
    if (object.delT == 0 && shown == 1)
        shown = now;
    // A running fade-out is finished even if the object becomes visible again meanwhile; the
    // fade-in begins on a later call, once shown is back at 1. After 100 ms the strength is 1 -
    // 100/400 = 0.75.
    if (object.delT != 0) {
        // Unsigned subtraction stays right when the tick counter wraps: a start at 4294967196 and
        // a now of 100 give 200 ms, so strength 0.5.
        const uint32_t elapsed = now - object.delT;
        if (elapsed >= FadeMs) {
            object.delT = 0;
            shown = 1;
            return std::nullopt;
        }
        return 1.0f - static_cast<float>(elapsed) / FadeMs;
    }
    const uint32_t since = now - shown;
    return since <= FadeMs ? static_cast<float>(since) / FadeMs : 1.0f;
}

} // namespace hazards

namespace hazards {

bool LiveMapTime() {
    return render::Hooks.TimelineLiveMode ? render::Hooks.TimelineLiveMode() : true;
}

} // namespace hazards

std::optional<float> DrawMapObjectFaded(TMapVectorObject &object, bool visible) {
    // A fade spans 400 ms of the frame clock, several frames of a playing loop: a warning that begins
    // after the loop's first frame would still be drawn there, fading out, when the loop starts again.
    const bool fading = Configuration.generalVectorFadeMode > 0 && hazards::LiveMapTime();
    const std::optional<float> factor = hazards::FadeStep(object, visible, FrameTick.load(), fading);
    // This tests whether a strength exists, not whether it is above zero. The same value serves as
    // strength and line-width factor.
    if (factor)
        object.VecObj.Draw(*factor, *factor);
    return factor;
}

void FreeMapObjectSet(TMapVectorObjects &set) {
    // Swapping with a temporary also releases the vector's memory, which clear() would keep. The
    // vector itself stays in place, so pointers to the set remain valid.
    if (!set.empty())
        TMapVectorObjects().swap(set);
}

// ---------------------------------------------------------------------------------------------
// Per-frame routines

void RenderPolygonWarnings(int32_t mode) {
    // Mode 0 selects fills only; modes 1 and 2 both select outlines only, and mode 2 differs by
    // the caption flag passed below.
    VectorDrawPass = mode == 0 ? 1 : 2;
    // Every mode adopts, so whichever warning layer runs first after a build takes it over.
    hazards::WarningObjectPair.Adopt();
    if (TMapVectorObjects *rendered = RenderedWarningObjects.load())
        DrawWarningObjects(*rendered, mode == 2);
    // The pass is shared by everything that draws a TVectorObject, so it goes back to fills and
    // outlines for the layers that follow.
    VectorDrawPass = 0;
}

void RenderSevereWatches(bool secondPass) {
    VectorDrawPass = secondPass ? 1 : 2;
    hazards::TMapObjectSetPair &pair = hazards::WatchObjectPair;
    if (ProductsStatus.SVRWatchesOn) {
        pair.Adopt();
        if (TMapVectorObjects *rendered = pair.Rendered.load())
            for (TMapVectorObject &object : *rendered)
                DrawMapObjectFaded(object, IsWatchObjectVisible(object));
    } else if (!secondPass) {
        // While watches are off, only the outline pass frees the sets. If a build is running
        // nothing is freed, and the next outline pass tries again.
        pair.FreeUnlessBuilding();
    }
    VectorDrawPass = 0;
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace hazards {

namespace {

// The layer chain takes its routine as a template argument, so each mode or pass needs a function
// of its own; the slot's argument is not used.
void WarningCaptions(int32_t) {
    RenderPolygonWarnings(2);
}
void WarningOutlines(int32_t) {
    RenderPolygonWarnings(1);
}
void WarningFills(int32_t) {
    RenderPolygonWarnings(0);
}
void WatchOutlines(int32_t) {
    RenderSevereWatches(false);
}
void WatchFills(int32_t) {
    RenderSevereWatches(true);
}
void SurfaceWindVectors(int32_t) {
    RenderSurfaceAnalysisWindVectors();
}
void SurfaceMSLP(int32_t) {
    RenderSurfaceAnalysisMSLP();
}

void FillHandOver(nws::TObjectSetHandOver &hooks, TMapObjectSetPair &pair, void (*build)(TMapVectorObjects &)) {
    // The hooks capture the pair by reference, so it must outlive them; the pairs passed in are
    // globals.
    hooks.BothSetsEmpty = [&pair] { return pair.BothEmpty(); };
    hooks.Building = [&pair] { return pair.Building.load(); };
    hooks.Ready = [&pair] { return pair.New.load(); };
    hooks.ClearReady = [&pair] { pair.New = false; };
    hooks.DrawnSet = [&pair] { return pair.DrawnIndex(); };
    // Any index other than 1 selects the first set, so a bad index cannot reach outside the array.
    hooks.Build = [&pair, build](int set) { build(pair.Sets[set == 1 ? 1 : 0]); };
}

} // namespace

void InstallHazardLayers() {
    // One product occupies several slots: warnings use 0, 24 and 42 for captions, outlines and
    // fills, watches 25 and 43 for outlines and fills.
    TLayerChain<0, WarningCaptions>::Install();
    TLayerChain<24, WarningOutlines>::Install();
    TLayerChain<25, WatchOutlines>::Install();
    TLayerChain<26, SurfaceWindVectors>::Install();
    TLayerChain<28, SurfaceMSLP>::Install();
    TLayerChain<42, WarningFills>::Install();
    TLayerChain<43, WatchFills>::Install();
    InstallSurfaceAnalysisFronts();
    nws::TLoaderLayerHooks &hooks = nws::LoaderLayerHooks();
    // From here on the warning and watch loaders can query the sets and start builds through the
    // hooks, without knowing the pair type.
    FillHandOver(hooks.Warnings, WarningObjectPair, BuildPolygonWarningObjects);
    FillHandOver(hooks.Watches, WatchObjectPair, BuildSevereWatchObjects);
    // The 10 m wind loader places its frames through the RAP 32 km table.
    SurfaceAnalysisHooks().LoadRAP32KMProjection = LoadRAP32KMProjection;
    SurfaceAnalysisHooks().MarkMSLPTextureSlot = MarkMSLPTextureSlot;
    render::OverlayHooks.WatchUnderCursor = WatchUnderCursor;
    render::OverlayHooks.WarningUnderCursor = WarningUnderCursor;
    render::ContourSourceHooks.ContourSourceReady = ContourSourceReady;
    render::ContourSourceHooks.RenderMSLPContourSource = RenderMSLPContourSource;
}

} // namespace hazards
