// A layer's picture kept from frame to frame. While every input of the layer's draws stays the
// same (its key), the picture drawn once into an off-screen target of the back buffer's size is
// composited over the frame with one full-screen draw instead of drawing the layer again.
//
// The picture is kept premultiplied in a half-float target: a draw that blends 'over' the frame
// (source alpha, inverse source alpha) or adds to it (source alpha, one) changes the frame as
// F -> F x (1 - a) + c and F -> F + c; one after the other they make F -> F x (1 - A) + C, which the
// target accumulates as C in its colour and A in its alpha, and the composite (one, inverse source
// alpha) applies in one step. Draws of any other blend (multiplying by the frame) cannot be kept
// this way; a layer with such a draw is drawn directly.
#pragma once

#include "render/render_dx11.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace render {

// Every input of a layer's draws as bytes, appended one after the other (rendering thread). Two
// keys are the same when their bytes are.
class TLayerCacheKey {
public:
    void Clear() { bytes_.clear(); }
    template <class T> void Add(const T &value) {
        static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>,
                      "key values must have no padding");
        AddBytes(&value, sizeof value);
    }
    void AddFloats(const float *values, size_t count) { AddBytes(values, count * sizeof(float)); }
    void AddBytes(const void *data, size_t size);
    bool operator==(const TLayerCacheKey &other) const { return bytes_ == other.bytes_; }
    size_t Size() const { return bytes_.size(); }
    // Drops the bytes appended after the first size.
    void Truncate(size_t size) { bytes_.resize(std::min(size, bytes_.size())); }
    // Takes over the other key's bytes; the other gets this key's (both keep their memory).
    void Swap(TLayerCacheKey &other) noexcept { bytes_.swap(other.bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// How a layer's draw blends into the frame; only these two forms compose.
enum class TLayerBlend : uint8_t {
    Over,     // colour (source alpha, inverse source alpha)
    Additive, // colour (source alpha, one)
};

// What a layer does this frame.
enum class TLayerCacheStep : uint8_t {
    DrawDirect,    // the cache does not apply: the layer draws into the frame as it always does
    DrawIntoCache, // the key is new: the layer's draws go into the cache, then End composites
    UseCache,      // the kept picture is current: End composites it, nothing is drawn
};

class TRenderLayerCache {
public:
    TRenderLayerCache() = default;
    TRenderLayerCache(const TRenderLayerCache &) = delete;
    TRenderLayerCache &operator=(const TRenderLayerCache &) = delete;
    ~TRenderLayerCache();

    // Whether the frame may go through a cache now: the back buffer is the render target and the
    // viewport covers it whole (probe and capture passes draw elsewhere).
    static bool Applies();
    // Makes what the cache needs besides its target (blend states, the screen quad), so that a key
    // taken after it is not outdated by the cache's own first frame; false without a device.
    bool Prepare();

    // Starts the layer's part of the frame with the key of its draws. DrawIntoCache: the target is
    // entered and cleared; the draws must blend through AccumulationBlend. End must follow every
    // Begin that did not answer DrawDirect.
    TLayerCacheStep Begin(const TLayerCacheKey &key);
    // Leaves the target after drawing into it and composites the picture. drawn: the key of the
    // draws actually made, when they may differ from the one Begin was given (it is kept in its
    // place; drawn gets the key it replaces).
    void End(TLayerCacheKey *drawn = nullptr);
    // Leaves the target after drawing into it without compositing; the picture is not kept (the
    // layer draws directly instead).
    void Cancel();
    // The blend state a draw of the given form uses while the layer draws into the cache.
    const gpu::Ref<gpu::BlendState> &AccumulationBlend(TLayerBlend form) const;
    bool Accumulating() const { return accumulating_; }
    // The next Begin draws again.
    void Invalidate();
    // The target and states go (device release, shutdown).
    void Free();

    // How often the layer was drawn into the cache and the cache composited, for tests and benchmarks.
    uint64_t Redraws() const { return redraws_; }
    uint64_t Composites() const { return composites_; }

private:
    void Composite();

    TDirect3DManagedRenderToTexture target_;
    gpu::Viewport viewport_;
    gpu::Ref<gpu::BlendState> over_, additive_, composite_;
    std::weak_ptr<gpu::Device> device_;
    TLayerCacheKey key_;
    bool valid_ = false;
    bool accumulating_ = false;
    bool active_ = false;
    uint64_t redraws_ = 0, composites_ = 0;
};

// The cache a layer is drawing into now, or nil: the layer's blend setters ask it for their states.
TRenderLayerCache *AccumulatingLayerCache();

// A layer whose draws may go into the picture of the layer drawn just before it: it blends only
// 'over' what lies beneath and reads nothing of it, so the two pictures make one (the atmosphere's
// haze over the map's lines).
struct TJoiningLayer {
    // Appends every input of the layer's draws this frame; false (nothing appended) when it draws nothing.
    bool (*AddKey)(TLayerCacheKey &key) = nullptr;
    // Draws the layer into the cache being drawn into, through its AccumulationBlend(Over).
    void (*DrawInto)() = nullptr;
};
void SetJoiningLayer(int32_t id, const TJoiningLayer &layer);
// Whether joining layers go into the picture before them (on by default); off, each is drawn over it.
extern bool JoinLayerPictures;
// The layer drawn next in the walk (NextDrawingLayer) when it may join the picture of the layer
// drawing now, its id and key appended to key; -1 (nothing appended) otherwise.
int32_t JoiningLayer(TLayerCacheKey &key);
// Draws the joining layer into the cache being drawn into.
void DrawJoiningLayer(int32_t id);

} // namespace render
