// The data-layer pass: the 53 data and overlay layers drawn once a frame (and once per probe target)
// in the order of LayerDrawOrder, each through its routine in render::LayerRoutines. The routines live
// in the product subsystems; the program fills the table at start-up, tests with their own recorders.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

constexpr int32_t LayerCount = 53;

struct TLayerOrderSlot {
    uint8_t hidden = 0; // 0: drawn; anything else: skipped
    uint8_t id = 0;     // layer id 0..52
};
static_assert(sizeof(TLayerOrderSlot) == 2);

// Slot 0 is drawn last and ends on top. Written by the layer-order panel on the UI thread, read by the
// rendering thread once a frame (a torn slot only misorders one frame).
extern std::array<TLayerOrderSlot, LayerCount> LayerDrawOrder;
extern const std::array<const char *, LayerCount> LayerOrderCaptions;
// 0 = fills and outlines, 1 = polygon fills only, 2 = outlines only; read by the vector-object drawing.
extern std::atomic<uint8_t> LayerDrawMode;
// Toggled by the city-label placement thread; 1 selects the second label set.
extern std::atomic<uint8_t> CityLabelBufferIndex;

// Walks LayerDrawOrder from slot 52 to slot 0. Outside probe rendering the frame passes 0.
void RenderDataLayers(int32_t probeTarget);

namespace render {

// The draw mode a layer's calls run under (0: left as it is, the routine sets its own).
uint8_t LayerDrawModeOf(int32_t id);
// The layer a probe target draws; -1 outside 0..11.
int32_t ProbeTargetLayer(int32_t probeTarget);
// The identity order: slot i holds id i, visible.
void UseDefaultLayerOrder();
// True when every id 0..52 appears exactly once.
bool LayerOrderIsPermutation(const std::array<TLayerOrderSlot, LayerCount> &order);

struct TLayerRoutines {
    // Model frames flagged for clearing are freed here, on the rendering thread, before any layer draws.
    void (*PerformModelFrameClears)() = nullptr;
    // MapInteractionMode of the map window (2 = Probe); empty: 0.
    int32_t (*MapInteractionMode)() = nullptr;
    // The drawing routines of each layer id, in their specified order; the probe target is passed
    // for the radar layer's exclusions. An empty entry draws nothing.
    std::array<void (*)(int32_t probeTarget), LayerCount> Draw{};
};
extern TLayerRoutines LayerRoutines;

// Several products draw in one layer id: each installs a link that runs the routine it found in the
// slot first, then its own. Installing a link twice leaves the slot as it is.
template <int32_t Id, void (*Routine)(int32_t)> struct TChainedLayerRoutine {
    static inline void (*Previous)(int32_t probeTarget) = nullptr;
    static void Run(int32_t probeTarget) {
        if (Previous)
            Previous(probeTarget);
        Routine(probeTarget);
    }
    static void Install() {
        auto &slot = LayerRoutines.Draw[Id];
        if (slot == &Run)
            return;
        Previous = slot;
        slot = &Run;
    }
};

} // namespace render

namespace render {

// While a layer's routine runs in the frame's walk: the id of the next layer that may draw, every
// layer in the slots between hidden, without a routine, or the contour layer with nothing to draw
// (see render_layers.cpp); -1 when none does, in a probe walk and outside the walk.
int32_t NextDrawingLayer();
// The layer's draws went into the picture of a layer drawn before it in this walk (a layer cache):
// its own routine leaves them out.
void MarkLayerDrawnAhead(int32_t id);
bool LayerDrawnAhead(int32_t id);
// The layer drew, cleared or copied something the last time the frame's walk ran it (outside probing).
bool LayerWroteInLastWalk(int32_t id);
// Whether the layer drew (not only cleared, copied or refreshed a texture) the last time it ran.
bool LayerDrewInLastWalk(int32_t id);

} // namespace render
