// viz4-inspect l2probe: a Level II volume as the radar layer shows one product of it, read by the probe
// at given places, with the legend (fields in kUsage).
#include "inspect_probe.h"
#include "inspect_registry.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "hazards/nws_products.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2.h"
#include "radar/nexrad_level2_load.h"
#include "radar_display/nexrad_render.h"
#include "render/render_legend.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using namespace inspect;

constexpr const char *kUsage =
    "viz4-inspect l2probe --product=N [--tilt=K] [--site=ICAO] --at=LAT,LON;LAT,LON... FILE...: each Level "
    "II volume opened by the volume factory the radar engine uses (for the site named, else the archive "
    "header's), product N of the Level II product list (0 reflectivity, 1 velocity, 2 spectrum width, 3 "
    "ZDR, 4 PHI, 5 CC, 10 KDP, ...) built at the K-th lowest tilt (default 0) as the radar frame selects "
    "it, handed to the radar layer as the live volume, drawn by the renderer on a headless surface with "
    "the probe on and read at each place: one JSON line a file with \"file\", \"site\", \"product\", "
    "\"sweep\" ({\"elevation\", \"first_azimuth\", \"radials\", \"gates\", \"start\"} of the sweep drawn, "
    "or null when none was built), \"legend\" and \"places\" as l3probe prints them.\n";

// The site of a volume: the one named (the engine knows the site whose volumes it lists), else the
// archive header's.
int SiteOf(const std::string &file, const std::string &named) {
    std::string id = named;
    if (id.empty()) {
        std::string bytes;
        core::ReadFileBytes(file, bytes);
        TArchiveIIVolumeHeader header;
        if (ReadArchiveIIVolumeHeader(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), header))
            id = header.ICAO;
    }
    const auto site = nexrad_engine::SiteIndexOf(id);
    return site ? *site : -1;
}

std::string Inspect(TProbeRig &rig, const std::string &file, const std::string &named, int product, int tilt,
                    const TPlaces &places) {
    std::string out = "{\"file\":" + JsonString(file) + ",\"product\":" + std::to_string(product);
    const int site = SiteOf(file, named);
    out += ",\"site\":" + (site < 0 ? std::string("null") : JsonString(NEXRADRadarSites[size_t(site)].id));
    if (site < 0)
        return out + ",\"sweep\":null,\"legend\":null,\"places\":[]}";
    Settings.nexradSite = NEXRADRadarSites[size_t(site)].id;
    static uint8_t status = 1;
    auto factory = std::make_shared<TNEXRADLevel2VolumeFactory>(false, true, file, &status, false);
    if (!factory->InternalVolume || factory->InternalVolume->scannedProducts.empty())
        return out + ",\"error\":\"the volume does not decode\"}";
    std::vector<float> tilts;
    factory->GetCurrentTilts(tilts);
    if (tilt < 0 || size_t(tilt) >= tilts.size())
        return out + ",\"sweep\":null,\"legend\":null,\"places\":[]}";
    bool partial = false, rayfront = false;
    factory->ApplyDataSelectionToSweeps(product, tilts[size_t(tilt)], &partial, &rayfront, nullptr);
    if (factory->SweepCount == 0)
        return out + ",\"sweep\":null,\"legend\":null,\"places\":[]}";
    const TNEXRADRadarSweep &s = factory->Sweeps[0];
    char sweep[200];
    std::snprintf(sweep, sizeof sweep,
                  ",\"sweep\":{\"elevation\":%.4f,\"first_azimuth\":%.4f,\"radials\":%d,\"gates\":%d,\"start\":",
                  tilts[size_t(tilt)], s.sweepAzmCorrelationRangePRE.X, int(s.sweepAzimuth), int(s.sweepRange));
    out += sweep + (s.startTime == 0 ? std::string("null") : JsonString(nws::FormatISOTime(s.startTime))) + "}";

    // The layer's state while the engine shows this volume live, the map time a minute after it.
    auto slot = std::make_shared<TNEXRADVolumeSlot>();
    slot->Set(factory);
    NEXRADActiveSite = int16_t(site);
    Settings.nexradSiteIdx = int16_t(site);
    nexrad_engine::SetLevel2State(3);
    nexrad_engine::SetLevel3State(0);
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = true;
    ProductsStatus.nexradL2Product = uint8_t(product);
    nexrad_engine::Level2RenderSlots.Init();
    SetNEXRADNewDrawScan(slot, false);
    static TDateTime shownAt = 0;
    shownAt = s.endTime + 1.0 / 1440;
    radar_display::Hooks.TimelineLiveMode = [] { return false; };
    radar_display::Hooks.TimelineTime = [] { return shownAt; };

    const std::string list = PlacesJson(rig, 3, places);
    // The range the probe reads its 16 bits over, and whether the sweep's codes are bytes: the probe's
    // values come in steps of it.
    char scale[120];
    std::snprintf(scale, sizeof scale, ",\"display_scale\":{\"min\":%.9g,\"max\":%.9g}",
                  double(RadarProbeValueRange[0][0]), double(RadarProbeValueRange[0][1]));
    out += scale + std::string(",\"legend\":") + LegendJson(rig.Legend(render::lrNEXRAD)) + ",\"places\":" + list + "}";
    // The layer lets go of the volume before the factory goes.
    nexrad_engine::Level2RenderSlots.Init();
    nexrad_engine::SetLevel2State(0);
    for (int k = 0; k < 2; ++k)
        rig.ReadoutAt(3, 0, 0);
    return out;
}

int InspectLevel2Probe(const std::vector<std::string> &arguments) {
    int product = -1, tilt = 0;
    std::string site;
    return RunLayerCommand(
        arguments, "l2probe", kUsage,
        [&](std::vector<std::string> &options) {
            product = std::atoi(TakeOption(options, "product", "-1").c_str());
            tilt = std::atoi(TakeOption(options, "tilt", "0").c_str());
            site = TakeOption(options, "site", "");
            Settings.nexradMapLegend = true;
            Settings.nexradLevel2ShowSplitCuts = false;
            return product >= 0;
        },
        [&](TProbeRig &rig, const std::string &file, const TPlaces &places) {
            return Inspect(rig, file, site, product, tilt, places);
        });
}

const Register registerLevel2Probe("l2probe", InspectLevel2Probe);

} // namespace
