// The custom radar layer's draw routine: the control is filled from the custom radar settings every
// frame, and the newest volume with sweeps (with the entry before it) goes to the radial renderer.
#include "radar_display/custom_radar_display.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "radar/custom_radar.h"
#include "render/render_map_icons.h"
#include "render/render_timeline.h"

#include <algorithm>

TNEXRADRenderControl CustomRadarRenderControl;

namespace {

// The loader asks for the control's Init; the rendering thread, which alone uses the control's
// meshes and gate sizing, does it at the start of its next frame.
std::atomic<bool> InitRequest{false};

PNEXRADLevel2VolumeFactory VolumeWithSweeps(int i) {
    const PNEXRADLevel2VolumeFactory slot = CustomRadarVolumeSlotAt(size_t(std::max(0, i)));
    const TNEXRADLevel2FactoryRef f = slot ? slot->Get() : nullptr;
    return f && f->SweepCount > 0 ? slot : nullptr;
}

std::vector<render::TCustomRadarSite> SiteTable() {
    return *CustomRadarSiteSnapshot();
}

int32_t SelectedSiteIndex() {
    return CustomRadarSiteIndex;
}

} // namespace

void DrawCustomRadarData() {
    if (!ProductsStatus.customRadarOn)
        return;
    TNEXRADRenderControl &c = CustomRadarRenderControl;
    c.SharedSlots = &nexrad_engine::CustomRadarRenderSlots;
    if (InitRequest.exchange(false))
        c.Init();
    const std::shared_ptr<const TCustomRadarSiteArray> sites = CustomRadarSiteSnapshot();
    if (CustomRadarSiteIndex < 0) {
        const std::string selected = CustomRadarSelectedSite();
        for (size_t i = 0; i < sites->size(); ++i)
            if ((*sites)[i].name == selected) {
                CustomRadarSiteIndex = int32_t(i);
                break;
            }
    }
    const int32_t siteIdx = CustomRadarSiteIndex;
    if (siteIdx < 0 || size_t(siteIdx) >= sites->size())
        return;
    const TCustomRadarSite &site = (*sites)[size_t(siteIdx)];
    nexrad_engine::TLevel2RenderSlots &slots = c.Slots();
    using Slots = nexrad_engine::TLevel2RenderSlots;
    if (c.SiteX != site.x || c.SiteY != site.y)
        slots.ResetRadialProjectionFlag = true;
    c.SiteX = site.x;
    c.SiteY = site.y;
    c.DrawLevel3 = false;
    c.nexradNotCustom = false;
    c.LiveBeam = false;
    c.Smoothing = Settings.customRadarSmoothing;
    const int product = std::min<int>(ProductsStatus.customRadarProduct, 7);
    c.L2Product = uint8_t(product);
    c.PrecipTyping = Settings.nexradPrecipitationTyping && product == 0;
    slots.RayfrontMode = true;
    c.UpdateSweepEffectDuration = Settings.customRadarUpdateEffect != 0 ? Settings.customRadarSweepDuration.load() : 0;
    c.SystemStatus = CustomRadarSystemStatus;
    c.RadialDataAlpha = Settings.customRadarDataAlpha;
    c.ScanTransitionMode = 2;
    const float tilt = CustomRadarTilt;
    c.tiltElevation = tilt >= 0 ? tilt : NEXRADDefaultTiltElevation;
    c.tiltExaggeration = Settings.nexrad3DTiltExaggeration;
    c.GetVolumeCount = [] { return int(CustomRadarVolumeCount()); };
    c.GetVolume = VolumeWithSweeps;

    const int count = c.GetVolumeCount();
    for (auto field : {&Slots::NewDrawScan, &Slots::DrawScan, &Slots::NewSecondaryDrawScan, &Slots::SecondaryDrawScan})
        slots.Put(field, nullptr);
    PNEXRADLevel2VolumeFactory primary, secondary;
    // two volumes at least: the newest with sweeps is drawn over the entry before it
    if (count > 1) {
        for (int k = 0; k < count && !primary; ++k) {
            primary = c.GetVolume(count - 1 - k);
            if (primary && count - 2 - k >= 0)
                secondary = c.GetVolume(count - 2 - k);
        }
        if (primary) {
            slots.Put(&Slots::NewDrawScan, primary);
            TNEXRADLevel2GateSizing sizing;
            const TNEXRADLevel2FactoryRef f = primary->Get();
            if (c.gateInfo.gate_count == 0 && f && f->FillRenderControlGateSizing(&sizing)) {
                c.gateInfo.gate_count = int16_t(sizing.gate_count);
                c.gateInfo.first_gate = int16_t(sizing.first_gate);
                c.gateInfo.gate_size = int16_t(sizing.gate_size);
                // the sweep meshes are rebuilt for the new gate sizing
                c.RadialSweepVBSurface.Uninitialize();
                c.RadialSweepVBTilt.Uninitialize();
            }
        }
        if (secondary)
            slots.Put(&Slots::NewSecondaryDrawScan, secondary);
        slots.FreeSecondaryDrawSweep = secondary == nullptr;
    }
    if (primary) {
        const TNEXRADLevel2FactoryRef f = primary->Get();
        if (f && f->SweepCount > 1) {
            slots.RayfrontMode = false;
            c.UpdateSweepEffectDuration = 0;
        }
    }
    c.ComputeStartVolumeIdx();
    struct TAccess {
        TAccess() {
            CustomRadarRenderControl.AccessFlag = 2;
            nexrad_engine::CustomRadarAccessFlag = 2;
        }
        ~TAccess() {
            CustomRadarRenderControl.AccessFlag = 1;
            nexrad_engine::CustomRadarAccessFlag = 1;
        }
    } access;
    RenderRadialData(c);
}

std::vector<float> CustomRadarCurrentTilts() {
    std::vector<float> tilts;
    const std::vector<TCustomRadarVolumeRef> volumes = CustomRadarVolumeSnapshot();
    const int n = int(volumes.size());
    if (n < 2)
        return tilts;
    for (int k = n - 1; k >= 0; --k) {
        if (!volumes[size_t(k)] || volumes[size_t(k)]->SweepCount == 0)
            continue;
        volumes[size_t(k)]->GetCurrentTilts(tilts);
        if (k > 0 && volumes[size_t(k - 1)] && volumes[size_t(k - 1)]->SweepCount > 0) {
            std::vector<float> more;
            volumes[size_t(k - 1)]->GetCurrentTilts(more);
            for (float t : more)
                if (std::find(tilts.begin(), tilts.end(), t) == tilts.end())
                    tilts.push_back(t);
            std::sort(tilts.begin(), tilts.end());
        }
        break;
    }
    return tilts;
}

void InstallCustomRadarDisplay() {
    CustomRadarRenderControl.SharedSlots = &nexrad_engine::CustomRadarRenderSlots;
    render::TTimelineHooks &t = render::TimelineHooks;
    t.CustomRadarFrameCount = [] { return int32_t(GetCustomRadarFrameCount()); };
    t.CustomRadarOldestFrameTime = GetCustomRadarOldestFrameTime;
    t.CustomRadarShortestFrameInterval = GetCustomRadarShortestFrameInterval;
    render::MapIconHooks.CustomRadarSites = SiteTable;
    render::MapIconHooks.SelectedCustomRadar = SelectedSiteIndex;
    CustomRadarHooks.InitRenderControl = [] { InitRequest = true; };
}
