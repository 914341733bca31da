// Where the raster engine plugs into the renderer and the product scheduler.
#include "imagery/raster_engine.h"

#include "render/render_layers.h"
#include "render/render_raster_shaders.h"

namespace raster {

void InstallRasterEngineHooks() {
    // The frame's layer walk: layer 33 draws the national radar group, layer 35 the surface fills.
    render::LayerRoutines.Draw[33] = [](int32_t) {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
            m->RenderGroup(0);
    };
    render::LayerRoutines.Draw[35] = [](int32_t) {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
            m->RenderGroup(1);
    };
    render::Hooks.RasterGroupVisible = [](int32_t group) {
        const TZRK4RasterObjectManager *m = RasterObjectManager.load();
        return m && m->IsGroupVisible(group);
    };
    dx11::Hooks.CreateRasterObjectManager = CreateRasterObjectManager;
    dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
    render::RasterShaderHooks.CreateQuadTreeShaders = [] { core::CallHook(Hooks.CreateQuadTreeShaders); };
    render::RasterShaderHooks.LoadMultispectralRGBProducts = [] {
        core::CallHook(Hooks.CreateMultispectralRGBShaders);
    };

    core::TProductHooks &p = core::ProductHooks;
    p.RasterObjectManagerExists = [] { return RasterObjectManager.load() != nullptr; };
    p.UpdateGroupAfterMins = [](int group, int minutes) {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
            m->UpdateGroupAfterMins(group, static_cast<float>(minutes));
    };
    p.GarbageCollection = [] {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
            m->GarbageCollection();
    };
}

} // namespace raster
