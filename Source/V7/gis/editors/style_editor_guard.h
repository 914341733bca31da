// Style edits while the map draws: the style editors change level lists and pass values of the
// style libraries on the UI thread while the rendering thread reads the same styles every frame.
// Every change of a library style happens under the exclusive side of StyleEditLock; the
// renderer's reading of a style's levels takes its shared side. A level texture that an edit
// replaces or whose level goes away is handed to the rendering thread to release, because only
// that thread owns the device context.
#pragma once

#include "render/render_dx11.h"

#include <cstddef>
#include <shared_mutex>

namespace gis {

std::shared_mutex &StyleEditLock();

// Moves the texture out of a level into the list the rendering thread releases; the caller holds
// the exclusive lock (the level is left without texture and loads its file again on its next draw).
void RetireStyleTexture(TDirect3DManagedTexture &texture);
// Rendering thread: frees the retired textures.
void ReleaseRetiredStyleTextures();
size_t RetiredStyleTextureCount();

} // namespace gis
