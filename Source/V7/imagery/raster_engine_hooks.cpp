// Where the raster engine plugs into the renderer and the product scheduler.
#include "imagery/raster_engine.h"

#include "imagery/goes16_products.h"
#include "imagery/goes_loader.h"
#include "render/render.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"

#include <algorithm>

namespace raster {

namespace {

bool GroupVisible(int32_t group) {
    const TZRK4RasterObjectManager *m = RasterObjectManager.load();
    return m && m->IsGroupVisible(group);
}

// A GOES band's legend in the band's unit: reflectance (bands 1 to 6, palettes over the reflectance
// factor) in percent, brightness temperature (bands 7 to 16) in kelvin.
render::TLegendRequest GOESBandLegend(int32_t band, const std::string &palette) {
    render::TLegendRequest q;
    q.palette = palette;
    if (band < 7) {
        q.unit = "%";
        q.valueScale = 100;
    } else {
        q.unit = "K";
    }
    return q;
}

// The GOES legends: the GOES-16 CONUS band, the band of the extended group and the imported frames'
// band, each over its palette's own values. RGB composites have no scale and get none.
bool GOESLegend(std::vector<render::TLegendRequest> &requests) {
    if (!Settings.goesLegend)
        return false;
    const size_t before = requests.size();
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    if (p.satelliteOn && p.satelliteIndex <= 5 && GroupVisible(2)) {
        const int32_t band = GOES16CONUSBands[size_t(p.satelliteIndex)];
        requests.push_back(GOESBandLegend(band, Settings.goesBandPals[size_t(band)].load()));
    }
    if (p.extendedSatelliteOn && !p.extendedSatelliteUseMulti && GroupVisible(3)) {
        const int32_t band = p.extendedSatelliteIdx % 16 + 1;
        requests.push_back(GOESBandLegend(band, Settings.goesExtendedBandPals[size_t(band)].load()));
    }
    if (const TManualGOESFrameSetRef set = ManualGOESFrames(); set->Projection && set->HasValues) {
        const int32_t band = std::clamp(set->BandId, 1, 16);
        requests.push_back(GOESBandLegend(band, Settings.goesBandPals[size_t(band)].load()));
    }
    return requests.size() > before;
}

// The surface-analysis fill legend: the chosen field's palette over its own values.
bool SurfaceAnalysisLegend(std::vector<render::TLegendRequest> &requests) {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    const size_t field = p.saFillIdx;
    if (!p.saFillOn || !Settings.saLegend || !GroupVisible(1) || field >= Settings.saFillPalettes.size())
        return false;
    render::TLegendRequest q;
    q.palette = Settings.saFillPalettes[field].load();
    // Character 127 is the map fonts' degree sign.
    q.unit = field < 2 ? "\x7f"
                         "F"
                       : "J/Kg";
    requests.push_back(q);
    return true;
}

} // namespace

void InstallRasterEngineHooks() {
    // The frame's layer walk: layer 33 draws the national radar group, layer 35 the surface fills,
    // layer 34 the GOES groups and the imported GOES frames.
    render::LayerRoutines.Draw[33] = [](int32_t) {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
            m->RenderGroup(0);
    };
    render::LayerRoutines.Draw[35] = [](int32_t) {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
            m->RenderGroup(1);
    };
    render::LayerRoutines.Draw[34] = [](int32_t) { RenderGOESRasterGroups(); };
    render::Hooks.RasterGroupVisible = GroupVisible;
    dx11::Hooks.CreateRasterObjectManager = CreateRasterObjectManager;
    dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
    render::RasterShaderHooks.CreateQuadTreeShaders = [] { core::CallHook(Hooks.CreateQuadTreeShaders); };
    render::RasterShaderHooks.LoadMultispectralRGBProducts = [] {
        core::CallHook(Hooks.CreateMultispectralRGBShaders);
    };
    // The product list belongs to the UI thread; the renderer's shader set-up asks for it there.
    Hooks.CreateMultispectralRGBShaders = [] {
        if (Hooks.RunOnUIThread)
            Hooks.RunOnUIThread(LoadMultispectralRGBProducts, false);
        else
            LoadMultispectralRGBProducts();
    };

    // Probe, legends and the time-stamp line of the imported frames.
    render::ProbeHooks.GOESBrightnessTemperature = [](uint16_t raw, int32_t group) {
        return static_cast<double>(group == 3 ? GOESExtendedProbeBrightnessTemperature(raw)
                                              : GOESProbeBrightnessTemperature(raw));
    };
    render::ProbeHooks.GOESExtendedProbed = [] {
        const TZRK4TimelineProductsStatus &p = ProductsStatus;
        return p.extendedSatelliteOn && !p.extendedSatelliteUseMulti && p.extendedSatelliteIdx % 16 + 1 >= 7;
    };
    render::ProbeHooks.ImportedGOESShown = [] {
        const TManualGOESFrameSetRef set = ManualGOESFrames();
        return !ManualGOESLoading && set->Projection && set->HasValues;
    };
    render::ProbeHooks.ImportedGOESValue = [](uint16_t raw, double &value, bool &reflectance) {
        return ManualGOESProbeValue(*ManualGOESFrames(), raw, value, reflectance);
    };
    render::ProbeHooks.RasterGroupValue = [](int32_t group, uint16_t raw, double &value) {
        const TZRK4RasterObjectManager *m = RasterObjectManager.load();
        if (!m)
            return false;
        value = m->GetProbeValueGroup(group, raw);
        return true;
    };
    render::LegendSources[render::lrGOES] = GOESLegend;
    render::LegendSources[render::lrSurfaceAnalysis] = SurfaceAnalysisLegend;
    render::OverlayHooks.RenderManualGOESFrame = [](int32_t pass) { RenderManualGOESFrame(pass == 1); };

    core::TProductHooks &p = core::ProductHooks;
    p.RasterObjectManagerExists = [] { return RasterObjectManager.load() != nullptr; };
    p.UpdateGroupAfterMins = [](int group, int minutes) {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
            m->UpdateGroupAfterMins(group, static_cast<float>(minutes));
    };
    p.GarbageCollection = [] {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
            m->GarbageCollection();
        RefreshRasterStatusLine();
    };
    p.ApplyBasicRasterProducts = ApplyBasicRasterProducts;
}

} // namespace raster
