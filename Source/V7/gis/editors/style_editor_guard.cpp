/*
 * Holds the lock between style editing and drawing, and a separately locked list that carries
 * replaced textures from the editors to the rendering thread.
 */
#include "gis/editors/style_editor_guard.h"

#include <mutex>
#include <utility>
#include <vector>

namespace gis {

namespace {
std::mutex RetiredLock;
std::vector<TDirect3DManagedTexture> Retired;
} // namespace

std::shared_mutex &StyleEditLock() {
    static std::shared_mutex lock;
    return lock;
}

void RetireStyleTexture(TDirect3DManagedTexture &texture) {
    if (!texture.Texture && !texture.SRV)
        return;
    std::lock_guard lock(RetiredLock);
    Retired.push_back(std::move(texture));
    texture = TDirect3DManagedTexture{};
}

void ReleaseRetiredStyleTextures() {
    std::vector<TDirect3DManagedTexture> done;
    {
        std::lock_guard lock(RetiredLock);
        if (Retired.empty())
            return;
        // Swapping the list out lets the textures be freed after RetiredLock is released, so an
        // editor retiring another one need not wait.
        done.swap(Retired);
    }
    for (auto &t : done)
        t.Free();
}

size_t RetiredStyleTextureCount() {
    std::lock_guard lock(RetiredLock);
    return Retired.size();
}

} // namespace gis
