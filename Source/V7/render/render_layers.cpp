#include "render/render_layers.h"

#include "platform/gpu/gpu_counters.h"
#include "render/render.h"
#include "render/render_overlay_framebuffer.h"

std::array<TLayerOrderSlot, LayerCount> LayerDrawOrder = [] {
    std::array<TLayerOrderSlot, LayerCount> order{};
    for (int32_t i = 0; i < LayerCount; ++i)
        order[i] = {0, static_cast<uint8_t>(i)};
    return order;
}();

const std::array<const char *, LayerCount> LayerOrderCaptions = {
    "*Placefiles",
    "*Radar Site Labels",
    "Outlook Labels",
    "Miscellaneous layers (point)",
    "Tropical Official Forecast",
    "Tropical Best Track",
    "Tropical Systems",
    "Tropical NHC Watches/Warn.",
    "Local Storm Reports",
    "WPC QPF Outlines",
    "WPF Excessive Rain Outlook Outlines",
    "WPF Winter Precip Prob. Outlines",
    "NDBC Observations",
    "METARs",
    "Buoy Stations",
    "*City Labels",
    "Convective Outlook Outlines",
    "Mesoscale Discussion Outlines",
    "Tropical Wind Radii Outlines",
    "NEXRAD Non-radial products",
    "Tropical Forecast Models",
    "Tropical Recon Data",
    "Tropical NHC Cone Outline",
    "Surface Analysis",
    "*Severe Warning Outlines",
    "*Severe Watch Outlines",
    "Wind vector layer",
    "*Atmosphere",
    "Contour layer",
    "*Geographic Lines",
    "Manual Tracking Line Path",
    "*NEXRAD Radar Data",
    "MRMS Data",
    "*National Radar",
    "*GOES Satellite",
    "2m Temp/Dew Pt Analysis",
    "NDFD Forecast Data",
    "Model Data Fill",
    "Difference product",
    "WPC Winter Accumulation Amount",
    "Severe Parameter",
    "Mesoanalysis Fill",
    "*Severe Warning Polygon",
    "*Severe Watch Polygon",
    "WPF Winter Precip Prob. Fills",
    "WPF Excessive Rain Outlook Fills",
    "WPC QPF Fills",
    "Convective Outlook Polygons",
    "Mesoscale Discussion Polygons",
    "Tropical 5-day outlook",
    "Tropical Wind Radii Polygons",
    "Tropical NHC Cone Polygon",
    "*Geographic Polygons",
};

std::atomic<uint8_t> LayerDrawMode{0};
std::atomic<uint8_t> CityLabelBufferIndex{0};

namespace render {

TLayerRoutines LayerRoutines;

namespace {

// Outline halves of the vector-object products draw under 2, their fill halves under 1.
constexpr std::array<uint8_t, LayerCount> DrawModes = [] {
    std::array<uint8_t, LayerCount> m{};
    for (int id : {9, 10, 11, 16, 17, 18, 22, 29})
        m[id] = 2;
    for (int id : {44, 45, 46, 47, 48, 50, 51, 52})
        m[id] = 1;
    return m;
}();

constexpr std::array<int32_t, 12> ProbeLayers = {33, 34, 35, 31, 37, 41, 36, 38, 40, 39, 32, 31};

constexpr int32_t ContourLayerId = 28;

// The frame's walk through the layers, while it runs.
struct TLayerWalk {
    std::array<TLayerOrderSlot, LayerCount> order{};
    int32_t slot = -1; // the slot whose routine runs; -1 outside the walk
    bool probing = false;
    std::array<bool, LayerCount> ahead{}; // drawn into an earlier layer's picture this walk
    std::array<bool, LayerCount> wrote{}; // drew, cleared or copied the last time it ran outside probing
    std::array<bool, LayerCount> drew{};  // drew the last time it ran outside probing
};
TLayerWalk Walk;

// Ends the walk however the routines' calls end.
struct TLayerWalkScope {
    TLayerWalkScope() = default;
    ~TLayerWalkScope() { Walk.slot = -1; }
    TLayerWalkScope(const TLayerWalkScope &) = delete;
    TLayerWalkScope &operator=(const TLayerWalkScope &) = delete;
};

// Whether the layer in a slot draws nothing this walk. The contour layer's routines draw only the
// contour lines, which are made from the contour source: without a source target it has nothing to
// draw; and it must have written nothing the last time it ran, so that a routine drawing anything
// else there is taken as drawing from then on.
bool DrawsNothing(const TLayerOrderSlot &entry) {
    if (entry.hidden != 0 || entry.id >= LayerCount || !LayerRoutines.Draw[entry.id])
        return true;
    return entry.id == ContourLayerId && !ContourSourceTarget.Ready() && !Walk.wrote[ContourLayerId];
}

} // namespace

bool LayerWroteInLastWalk(int32_t id) {
    return id >= 0 && id < LayerCount && Walk.wrote[static_cast<size_t>(id)];
}

bool LayerDrewInLastWalk(int32_t id) {
    return id >= 0 && id < LayerCount && Walk.drew[static_cast<size_t>(id)];
}

int32_t NextDrawingLayer() {
    if (Walk.slot < 0 || Walk.probing)
        return -1;
    for (int32_t slot = Walk.slot - 1; slot >= 0; --slot)
        if (!DrawsNothing(Walk.order[slot]))
            return Walk.order[slot].id;
    return -1;
}

void MarkLayerDrawnAhead(int32_t id) {
    if (Walk.slot >= 0 && id >= 0 && id < LayerCount)
        Walk.ahead[id] = true;
}

bool LayerDrawnAhead(int32_t id) {
    return Walk.slot >= 0 && id >= 0 && id < LayerCount && Walk.ahead[id];
}

// Puts the draw mode back to 0 however the layer's calls end.
struct TDrawModeScope {
    explicit TDrawModeScope(uint8_t mode) {
        if (mode != 0)
            LayerDrawMode.store(mode);
    }
    ~TDrawModeScope() { LayerDrawMode.store(0); }
    TDrawModeScope(const TDrawModeScope &) = delete;
    TDrawModeScope &operator=(const TDrawModeScope &) = delete;
};

uint8_t LayerDrawModeOf(int32_t id) {
    return id >= 0 && id < LayerCount ? DrawModes[id] : 0;
}

int32_t ProbeTargetLayer(int32_t probeTarget) {
    return probeTarget >= 0 && probeTarget < static_cast<int32_t>(ProbeLayers.size()) ? ProbeLayers[probeTarget] : -1;
}

void UseDefaultLayerOrder() {
    for (int32_t i = 0; i < LayerCount; ++i)
        LayerDrawOrder[i] = {0, static_cast<uint8_t>(i)};
}

bool LayerOrderIsPermutation(const std::array<TLayerOrderSlot, LayerCount> &order) {
    std::array<bool, LayerCount> seen{};
    for (const TLayerOrderSlot &slot : order) {
        if (slot.id >= LayerCount || seen[slot.id])
            return false;
        seen[slot.id] = true;
    }
    return true;
}

} // namespace render

void RenderDataLayers(int32_t probeTarget) {
    const render::TLayerRoutines &r = render::LayerRoutines;
    if (r.PerformModelFrameClears)
        r.PerformModelFrameClears();
    const bool probing = r.MapInteractionMode && r.MapInteractionMode() == 2 && render::Hooks.ProbeRenderActive &&
                         render::Hooks.ProbeRenderActive();
    const int32_t probeLayer = probing ? render::ProbeTargetLayer(probeTarget) : -1;
    // The order as it is now, for the whole walk: the panel may write it meanwhile.
    render::TLayerWalk &walk = render::Walk;
    walk.order = LayerDrawOrder;
    walk.probing = probeLayer >= 0;
    walk.ahead = {};
    render::TLayerWalkScope inWalk;
    for (int32_t slot = LayerCount - 1; slot >= 0; --slot) {
        const TLayerOrderSlot entry = walk.order[slot];
        if (entry.hidden != 0)
            continue;
        if (probeLayer >= 0 && entry.id != probeLayer)
            continue;
        if (entry.id >= LayerCount || !r.Draw[entry.id])
            continue;
        render::TDrawModeScope mode(render::LayerDrawModeOf(entry.id));
        walk.slot = slot;
        const uint64_t writes = gpu::PixelWriteCount(), draws = gpu::DrawCount();
        r.Draw[entry.id](probeTarget);
        if (!walk.probing) {
            walk.wrote[entry.id] = gpu::PixelWriteCount() != writes;
            walk.drew[entry.id] = gpu::DrawCount() != draws;
        }
    }
}
