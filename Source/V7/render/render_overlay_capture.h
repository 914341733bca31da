// Copies of the drawn frame for other parts of the program: the back buffer into a texture (the
// still-image capture) and a map-style thumbnail rendered off the user's view into a BMP image.
#pragma once

#include "render/render_dx11.h"

#include <cstdint>
#include <vector>

// A texture (one mip, R8G8B8A8_UNORM, default usage) filled from the back buffer: the whole of
// it for width < 0, else its top-left width x height. False when nothing could be copied.
bool CaptureBackBuffer(gpu::Ref<gpu::Texture2D> &texture, int32_t width, int32_t height);
// The pixels of a texture as RGBA rows (width x 4 bytes a row).
bool ReadTexturePixels(const gpu::Ref<gpu::Texture2D> &texture, std::vector<uint8_t> &rgba, uint32_t &width,
                       uint32_t &height);
// The thumbnail of a map style: the terrain around a fixed view, width x height, as a BMP file's
// bytes. Only with rendering on the UI thread and the terrain's first root tile present; False
// otherwise. The view, the back buffer's size and the settings it changes are always restored.
bool RenderThumbnailToMemory(int32_t width, int32_t height, std::vector<uint8_t> &blob);

namespace render {

// What the thumbnail asks of the terrain engine (empty: no terrain, no thumbnail).
struct TThumbnailHooks {
    bool (*RootTileReady)() = nullptr;
    void (*LoadRootChildren)() = nullptr;             // loads the first root tile's children at once
    void (*SetThumbnailMode)(bool on) = nullptr;      // the flag the terrain renderer reads
    void (*SetCurrentTileDensity)(int32_t) = nullptr; // the density the tile walk uses now
};
extern TThumbnailHooks ThumbnailHooks;

} // namespace render
