#include "observations/observation_hooks.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "observations/marine_products.h"
#include "observations/metar_plots.h"
#include "observations/metar_retrieval.h"
#include "observations/surface_engine.h"
#include "render/render_layers.h"

namespace observations {

namespace {
void DrawMarineLayer(int32_t) {
    RenderMarineObservations();
}
} // namespace

void InstallMarineLayer() {
    render::TChainedLayerRoutine<12, DrawMarineLayer>::Install();
}

void InstallObservationHooks(core::TProductHooks &products) {
    metar::FillProductHooks(products);
    marine::FillProductHooks(products);
    products.CheckSurfaceObservationsUpdate = CheckSurfaceObservationsUpdate;
    products.UpdateSurfaceObservations = UpdateSurfaceObservations;
    render::LayerRoutines.Draw[13] = [](int32_t) {
        RenderMETARs();
        RenderSurfaceObservations();
    };
    core::PaletteHooks.ResetMETARPalette = RequestMETARPaletteLookup;
    render::LayerRoutines.Draw[14] = [](int32_t) {
        if (Settings.ndbcSitesOn)
            RenderNDBCStations();
    };
}

} // namespace observations
