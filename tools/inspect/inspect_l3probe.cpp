// viz4-inspect l3probe: a Level III product as the radar layer shows it, read by the probe at given
// places, with the legend (fields in kUsage).
#include "inspect_probe.h"
#include "inspect_registry.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level3_load.h"
#include "radar/nexrad_level3_radial.h"
#include "radar_display/nexrad_render.h"
#include "render/render_legend.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

using namespace inspect;

constexpr const char *kUsage =
    "viz4-inspect l3probe --at=LAT,LON;LAT,LON... FILE...: each Level III product loaded into the radar "
    "layer as the product loader loads a frame (the site the nearest of the program's radar sites, the "
    "product the program's Level III product of that product code), drawn by the renderer on a headless "
    "surface with the probe on, and read at each place: one JSON line a file with \"file\", \"code\" "
    "(the product code), \"product\" (the program's product shown, null when it has none of that code), "
    "\"site\", \"legend\" ({\"unit\", \"palette\", \"min\", \"max\"} or null) and \"places\": [{\"lat\", "
    "\"lon\", \"probe\" (the probe's line there, null: none), \"raw\" (the probe surface's value)}].\n";

// The program's product of a product code: the first of its Level III products whose server code
// begins with that number.
int ProductOfCode(int code) {
    for (size_t i = 0; i < NEXRADLevel3Products.size(); ++i) {
        const char *c = NEXRADLevel3Products[i].code;
        int n = 0;
        while (*c >= '0' && *c <= '9')
            n = n * 10 + (*c++ - '0');
        if (c == NEXRADLevel3Products[i].code) // "p94r0": the digits after the letter
            std::sscanf(c + 1, "%d", &n);
        if (n == code)
            return int(i);
    }
    return -1;
}

int NearestSite(double lat, double lon) {
    int best = -1;
    double bestD = 1e9;
    for (size_t i = 0; i < NEXRADRadarSites.size(); ++i) {
        const double d = std::hypot(NEXRADRadarSites[i].latitude - lat,
                                    (NEXRADRadarSites[i].longitude - lon) * std::cos(lat * M_PI / 180));
        if (d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return bestD < 0.2 ? best : -1;
}

std::string Inspect(TProbeRig &rig, const std::string &file, const TPlaces &places) {
    std::string out = "{\"file\":" + JsonString(file);
    TNEXRADLevel3Message message;
    if (!LoadNEXRADLevel3File(file, message))
        return out + ",\"error\":\"the file does not load\"}";
    const auto &pd = message.product_description;
    const int code = pd.product_code;
    const int product = ProductOfCode(code);
    const int site = NearestSite(pd.latitude / 1000.0, pd.longitude / 1000.0);
    out += ",\"code\":" + std::to_string(code) + ",\"product\":" +
           (product < 0 ? std::string("null") : JsonString(NEXRADLevel3Products[size_t(product)].code)) +
           ",\"site\":" + (site < 0 ? std::string("null") : JsonString(NEXRADRadarSites[size_t(site)].id));
    if (product < 0 || site < 0)
        return out + ",\"legend\":null,\"places\":[]}";

    // As a load pass leaves the newest frame of the loop (frame 0 in element 129).
    nexrad_level3::InitRadialArrays();
    nexrad_level3::FreeRadials(FreeNEXRADRadarSweep);
    NEXRADLevel3RasterKeyDrawn = -1;
    NEXRADLevel3PaletteKeyDrawn = -1;
    NEXRADLevel3Elevation = 0;
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = false;
    nexrad_engine::SetLevel3State(2);
    Settings.nexradSiteIdx = int16_t(site);
    ProductsStatus.nexradL3Product = uint8_t(product);
    TNEXRADLevel3Radial &slot = (*NEXRADLevel3CurrentRadials.load())[size_t(NEXRADLevel3FrameCount - 1)];
    if (!LoadNEXRADLevel3RadialMessage(message, slot))
        return out + ",\"legend\":null,\"error\":\"no frame made\",\"places\":[]}";
    nexrad_level3::RecordLoadedFrame(slot, site, uint8_t(product));
    PublishNEXRADLevel3DisplayScale();
    NEXRADActiveSite = int16_t(site);
    // The map time a minute after the frame: the frame is the one shown.
    static TDateTime shownAt = 0;
    shownAt = slot.Sweep.startTime + 1.0 / 1440;
    radar_display::Hooks.TimelineLiveMode = [] { return false; };
    radar_display::Hooks.TimelineTime = [] { return shownAt; };

    const std::string list = PlacesJson(rig, 3, places);
    // The display scale the frame's bytes stand on: the probe's values come in its steps.
    const TNEXRADLevel3DisplayScale scale = NEXRADLevel3ScaleDraw;
    char shown[160];
    std::snprintf(shown, sizeof shown, ",\"display_scale\":{\"min\":%.9g,\"max\":%.9g,\"reserved\":%s,\"mode\":%d}",
                  scale.ValueMin, scale.ValueMax, scale.ReservedCodes ? "true" : "false", int(scale.ScaleMode));
    return out + shown + ",\"legend\":" + LegendJson(rig.Legend(render::lrNEXRAD)) + ",\"places\":" + list + "}";
}

int InspectLevel3Probe(const std::vector<std::string> &arguments) {
    const int status = RunLayerCommand(
        arguments, "l3probe", kUsage,
        [](std::vector<std::string> &) {
            Settings.nexradMapLegend = true;
            return true;
        },
        Inspect);
    nexrad_level3::FreeRadials(FreeNEXRADRadarSweep);
    return status;
}

const Register registerLevel3Probe("l3probe", InspectLevel3Probe);

} // namespace
