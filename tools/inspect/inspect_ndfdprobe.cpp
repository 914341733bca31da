// viz4-inspect ndfdprobe: an NDFD forecast file as the NDFD layer shows it, read by the probe at given
// places, with the legend (fields in kUsage).
#include "inspect_input.h"
#include "inspect_probe.h"
#include "inspect_registry.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "models/forecast_products.h"
#include "render/render.h"
#include "render/render_legend.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace inspect;
namespace fs = std::filesystem;

constexpr const char *kUsage =
    "viz4-inspect ndfdprobe --at=LAT,LON;LAT,LON... [--region=CODE] [--product=ds.NAME.bin] [--frame=N] "
    "FILE...: each NDFD GRIB file put where the NDFD layer keeps the product's download for the region "
    "(default: the product named by the file's own name, \"ds.maxt.bin\", in the region \"crplains\"), "
    "loaded by the layer's loader step with the decoder program beside viz4-inspect, frame N (default 0, "
    "the file's first grid) drawn by the renderer on a headless surface with the probe on and read at "
    "each place: one JSON line a file with \"file\", \"region\", \"product\", \"caption\", \"frames\", "
    "\"grid\" ([columns, rows] of the frame loaded, or null), \"range\" (the product's values over the 16 "
    "bits the probe reads: low, high), \"legend\" and \"places\" as l3probe prints "
    "them.\n";

// The options of the run at hand. They are kept outside the functions because Inspect is handed
// just the rig, a file and the places; the options step in InspectNDFDProbe sets them before the
// files are gone through.
std::string Region = "crplains", ProductName, Frame = "0";

// Exact, case-sensitive match; gives the position of the first equal name, or -1 when there is
// none. Callers have to test for -1 before they use the result as an index.
int IndexOf(const char *const *names, size_t count, const std::string &name) {
    for (size_t i = 0; i < count; ++i)
        if (name == names[i])
            return int(i);
    return -1;
}

// Puts the file in the place of the layer's download, selects region, product and frame in
// ProductsStatus, runs one loader step, then reads the places and the legend from what was drawn.
// An unknown product or a failed copy returns a line with "error", which RunLayerCommand turns
// into exit status 1.
std::string Inspect(TProbeRig &rig, const std::string &file, const TPlaces &places) {
    const std::string head = "{\"file\":" + JsonString(file);
    const int region = IndexOf(NDFDRegionCodes.data(), NDFDRegionCodes.size(), Region);
    const std::string name = ProductName.empty() ? fs::path(file).filename().string() : ProductName;
    const bool alaska = region == NDFDAlaskaRegion;
    // Alaska has its own list of products, so a product number means something only together with
    // its region. The caption further down is chosen by the same flag for that reason.
    const int product = alaska ? IndexOf(NDFDAlaskaProductFiles.data(), NDFDAlaskaProductFiles.size(), name)
                               : IndexOf(NDFDProductFiles.data(), NDFDProductFiles.size(), name);
    // Has to stand before the numbers are used: -1 cast to uint8_t would select 255, and as an
    // index it would run outside the tables.
    if (region < 0 || product < 0)
        return head + ",\"error\":\"no NDFD product " + name + " in the region " + Region + "\"}";
    // The file as the layer's download of the product, checked just now: the loader asks nothing anew.
    const std::string local = NDFDLocalFile(region, product);
    std::error_code ec;
    fs::create_directories(DataFolder + "NDFD", ec);
    // Goes before the copy, so that a .dat left from an earlier file under the same product is not
    // taken for this one's. An error here does not matter: copy_file sets ec anew, and the test
    // below sees the copy's result alone.
    fs::remove(local + ".dat", ec);
    fs::copy_file(file, local, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return head + ",\"error\":\"cannot copy the file\"}";
    StampWPCUpdateCheck(local);
    ProductsStatus.ndfdOn = true;
    ProductsStatus.ndfdRegionIdx = uint8_t(region);
    ProductsStatus.ndfdProdIdx = uint8_t(product);
    // The time index counts in hundredths of a frame: --frame=3 gives 300, and the division by 100
    // further down gives 3 again. Text that is no number, or a negative one, ends up as frame 0.
    ProductsStatus.ndfdTimeIdx = std::max(0, std::atoi(Frame.c_str())) * 100;
    NDFDTimeline.base_time = 0;
    // The loader's step on a thread of its own, as the loader runs it, the renderer drawing meanwhile
    // (a new product's timeline is reset by the renderer).
    std::atomic<bool> done{false};
    // The flag is set last, so once the drawing loop sees it true, what the loader step wrote is
    // visible to this thread too.
    std::thread loader([&] {
        NDFDLoaderStep(nullptr);
        done = true;
    });
    // Waiting in join() alone would stop the drawing while the loader runs, and a new product's
    // timeline is reset by the renderer. The short sleep keeps the loop from taking a whole core.
    while (!done) {
        FrameTick = render::FrameClockNow() - 100000;
        RenderFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Needed even though done is set: destroying a std::thread that is still joinable ends the
    // process.
    loader.join();
    const size_t frame = size_t(ProductsStatus.ndfdTimeIdx / 100);
    std::string grid = "null";
    // The size is tested first, so a frame beyond the end of the file gives a null grid and no
    // access outside the vector. Either flag is enough: a grid waiting to become a texture counts
    // as loaded.
    if (frame < NDFDTimeline.frames.size() &&
        (NDFDTimeline.frames[frame]->textureLoad || NDFDTimeline.frames[frame]->hasTexture))
        grid = "[" + std::to_string(NDFDTimeline.frames[frame]->columns) + "," +
               std::to_string(NDFDTimeline.frames[frame]->rows) + "]";
    // Kept in a statement of its own so that the places are drawn and read before the legend is
    // asked for; inside the long expression below, the order would be harder to see. The 6 is the
    // index of the layer's surface in ProbeSurfaces.
    const std::string list = PlacesJson(rig, 6, places);
    const TNDFDValueRange range = NDFDProductRange(region, product);
    return head + ",\"region\":" + JsonString(Region) + ",\"product\":" + JsonString(name) + ",\"caption\":" +
           JsonString(alaska ? NDFDAlaskaProductCaptions[size_t(product)] : NDFDProductCaptions[size_t(product)]) +
           ",\"frames\":" + std::to_string(NDFDTimeline.frames.size()) + ",\"grid\":" + grid + ",\"range\":[" +
           JsonNumber(range.low) + "," + JsonNumber(range.high) + "]" +
           ",\"legend\":" + LegendJson(rig.Legend(render::lrNDFD)) + ",\"places\":" + list + "}";
}

int InspectNDFDProbe(const std::vector<std::string> &arguments) {
    const std::string degrib = BesideInspect("degrib");
    return RunLayerCommand(
        arguments, "ndfdprobe", kUsage,
        [&](std::vector<std::string> &rest) {
            // TakeOption removes what it finds from rest, so that file names are what remains for
            // the caller to go through.
            Region = TakeOption(rest, "region", Region);
            ProductName = TakeOption(rest, "product", "");
            Frame = TakeOption(rest, "frame", Frame);
            DegribPath = degrib;
            // Quoted, so that a folder name with a space in it stays one word of the command.
            DegribCommand = "\"" + degrib + "\"";
            // The forecast hours of each product, as installed beside the program.
            {
                // The lock is held while the file is read and the table replaced, so other code
                // taking the same lock does not see a half-changed table.
                std::lock_guard lock(NDFDHoursLock);
                NDFDHours = ReadNDFDHoursFile((fs::path(VIZ4_SOURCE_DIR) / "indices" / "NDFDHours.dat").string());
            }
            Settings.ndfdLegend = true;
            return true;
        },
        Inspect);
}

const Register registerNDFDProbe("ndfdprobe", InspectNDFDProbe);

} // namespace
