// viz4-inspect goesprobe: a GOES-R ABI netCDF file imported through the GOES-R loader window as the user
// imports it, read by the GOES layer's probe at given places, with the legend (fields in kUsage).
#include "inspect_probe.h"
#include "inspect_registry.h"

#include "core/basic_products.h"
#include "imagery/goes_loader.h"
#include "imagery/goes_windows.h"
#include "imagery/netcdf.h"
#include "render/render_legend.h"

#include <filesystem>

namespace {

using namespace inspect;
namespace fs = std::filesystem;

constexpr const char *kUsage =
    "viz4-inspect goesprobe --at=LAT,LON;LAT,LON... FILE...: each GOES-R ABI netCDF file picked in the "
    "GOES-R loader window and loaded by its Load button (through viz4-ncdecode beside viz4-inspect), the "
    "GOES groups off, drawn by the renderer on a headless surface with the probe on, and read at each "
    "place: one JSON line a file with \"file\", \"frames\" (the frames loaded), \"legend\" and \"places\" "
    "as l3probe prints them (the GOES layer's probe: reflectance factor, or brightness temperature in K).\n";

std::vector<std::string> Picked;

std::string Inspect(TProbeRig &rig, const std::string &file, const TPlaces &places) {
    Picked = {file};
    FreeManualGOESFrames();
    ManualGOESLoop = true;
    ManualGOESEmbed = false;
    ManualGOESEmbeddable = false;
    ManualGOESFrameIndex = 0;
    FrmGOESLoader()->LoadClick();
    const TManualGOESFrameSetRef frames = ManualGOESFrames();
    size_t count = 0; // the frames made (a file the loader refuses leaves its frame empty)
    for (size_t k = 0; frames && k < frames->Textures.size(); ++k)
        count += frames->Textures[k] && frames->Textures[k]->Ready() ? 1 : 0;
    return "{\"file\":" + JsonString(file) + ",\"frames\":" + std::to_string(count) +
           ",\"legend\":" + LegendJson(rig.Legend(render::lrGOES)) + ",\"places\":" + PlacesJson(rig, 1, places) + "}";
}

int InspectGOESProbe(const std::vector<std::string> &arguments) {
    const int status = RunLayerCommand(
        arguments, "goesprobe", kUsage,
        [&](std::vector<std::string> &) {
            NetCDFDecoderProgram = BesideInspect("viz4-ncdecode");
            imagery::WindowHooks.OpenNetCDFFiles = [](bool) { return Picked; };
            // The imported frames alone: no GOES group drawn beneath them.
            ProductsStatus.satelliteOn = false;
            ProductsStatus.extendedSatelliteOn = false;
            return true;
        },
        Inspect);
    delete FrmGOESLoaderIfCreated();
    FreeManualGOESFrames();
    return status;
}

const Register registerGOESProbe("goesprobe", InspectGOESProbe);

} // namespace
