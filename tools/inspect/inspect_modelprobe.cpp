// viz4-inspect modelprobe: a user's GRIB file through the Custom GRIB model as the model fill shows each
// of its products, read by the probe at given places, with the legend (fields in kUsage).
#include "inspect_input.h"
#include "inspect_probe.h"
#include "inspect_registry.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "hazards/nws_products.h"
#include "models/model_pro_products.h"
#include "render/render_legend.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

using namespace inspect;
namespace fs = std::filesystem;

constexpr const char *kUsage =
    "viz4-inspect modelprobe --at=LAT,LON;LAT,LON... FILE...: each GRIB file chosen as the Custom GRIB "
    "model's file (the program's own ModelConfigs installed in a data folder of its own, the decoder "
    "program beside viz4-inspect), and each Custom GRIB product that is offered as a fill and whose "
    "fields the file's inventory holds selected as the fill, downloaded out of the file and loaded as "
    "the model download does, drawn by the renderer on a headless surface with the probe on and read at "
    "each place: one JSON line a file with \"file\" and \"products\": [{\"caption\", \"unit\" (the "
    "product's), \"fields\", \"grid\" ({\"nx\", \"ny\", \"reference\", \"valid\", \"unit\", \"name\"} of "
    "the grid the decoder read, with \"latlon\" (drawn as a latitude/longitude patch) and \"corners\" (the first and "
    "last points' latitude and longitude), or null when nothing was loaded), \"legend\", \"places\" as l3probe "
    "prints them}].\n";

std::string Time(TDateTime t) {
    return t == 0 ? "null" : JsonString(nws::FormatISOTime(t));
}

// The Custom GRIB model's index and products.
bool CustomModel(int &index, std::vector<TModelProductRecord> &products) {
    std::shared_lock lock(ModelConfigurationsLock);
    if (ModelConfigurations.empty())
        return false;
    index = int(ModelConfigurations.size()) - 1;
    products = ModelConfigurations.back().Products;
    return true;
}

// Whether every field of the product has a line of the inventory.
bool InInventory(const TModelProductRecord &product, const std::string &inventory) {
    const std::vector<std::string> fields = models::SplitGRIBFields(product.GRIBIdx);
    for (const std::string &field : fields)
        if (inventory.find(field) == std::string::npos)
            return false;
    return !fields.empty();
}

std::string Product(TProbeRig &rig, int model, int index, const TModelProductRecord &product, const TPlaces &places) {
    // The fill alone, at the model's first hour, as a new selection: the frames and the last commands
    // forget the product before.
    for (auto &p : ProductsStatus.modelProProdIndices)
        p = -1;
    {
        std::lock_guard lock(ModelLastCommandsLock);
        for (TModelDataLoadCommand &c : ModelLastCommands)
            c.Clear();
    }
    ProductsStatus.modelProIdx = model;
    ProductsStatus.modelProHour = 0;
    ProductsStatus.modelProHour2 = -1;
    ProductsStatus.modelProProdIndices[ModelSlotFill] = index;
    std::error_code ec;
    fs::remove_all(DataFolder + "Model", ec);
    fs::create_directories(DataFolder + "Model", ec);
    CustomGribMeta = TGribMeta{};
    TModelDataDownloadManager manager;
    manager.Pass();
    WaitForModelDataThreads();
    ModelLoop.Playing = false;
    ModelLoop.Reselect = true;

    const TGribMeta &g = CustomGribMeta;
    std::string out = "{\"caption\":" + JsonString(product.Caption) + ",\"unit\":" + JsonString(product.GRIBUnit) +
                      ",\"fields\":" + JsonString(product.GRIBIdx) + ",\"grid\":";
    if (g.nx == 0)
        out += "null";
    else
        out += "{\"nx\":" + std::to_string(g.nx) + ",\"ny\":" + std::to_string(g.ny) +
               ",\"reference\":" + Time(g.refTime) + ",\"valid\":" + Time(g.validTime) +
               ",\"unit\":" + JsonString(g.dUnit) + ",\"name\":" + JsonString(g.bkUnitStr) +
               ",\"latlon\":" + (g.equirectangular ? "true" : "false") + ",\"corners\":[" + JsonNumber(g.lat1) + "," +
               JsonNumber(g.lon1) + "," + JsonNumber(g.lat2) + "," + JsonNumber(g.lon2) + "]}";
    const std::string list = PlacesJson(rig, 4, places);
    return out + ",\"legend\":" + LegendJson(rig.Legend(render::lrModelFill)) + ",\"places\":" + list + "}";
}

std::string Inspect(TProbeRig &rig, const std::string &file, const TPlaces &places) {
    // The user's file is read where the user keeps it; its inventory is written beside it: a copy.
    const std::string copy = DataFolder + "custom/" + fs::path(file).filename().string();
    std::error_code ec;
    fs::create_directories(DataFolder + "custom", ec);
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return "{\"file\":" + JsonString(file) + ",\"error\":\"cannot copy the file\"}";
    // A new file chosen, as the model window's file button does: the raster projection built again from
    // this file's grid (each product below is loaded as a new selection).
    CustomGribMeta = TGribMeta{};
    ResetModelRasterProjection(-1);
    CustomGribFile = copy;
    GenerateCustomGribInventory(copy);
    std::ifstream in(CustomGribInventoryPath(copy));
    std::stringstream inventory;
    inventory << in.rdbuf();
    int model = -1;
    std::vector<TModelProductRecord> products;
    if (!CustomModel(model, products))
        return "{\"file\":" + JsonString(file) + ",\"error\":\"no model table\"}";
    std::string list;
    for (size_t p = 0; p < products.size(); ++p) {
        if (!products[p].Enabled[0] || !InInventory(products[p], inventory.str()))
            continue;
        list += (list.empty() ? "" : ",") + Product(rig, model, int(p), products[p], places);
    }
    fs::remove(copy, ec);
    fs::remove(CustomGribInventoryPath(copy), ec);
    return "{\"file\":" + JsonString(file) + ",\"products\":[" + list + "]}";
}

int InspectModelProbe(const std::vector<std::string> &arguments) {
    const std::string degrib = BesideInspect("degrib");
    return RunLayerCommand(
        arguments, "modelprobe", kUsage,
        [&](std::vector<std::string> &) {
            static bool installed = false;
            if (installed)
                return true; // a further run of the same process: the model table as it was loaded
            installed = true;
            // The loaders poll and linger between passes (a product's loader waits seconds for a further
            // request before it ends): here nothing else asks, so each wait is a twentieth as long.
            core::ProductClock.Sleep = [](uint32_t ms) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20));
            };
            DegribPath = degrib;
            DegribCommand = "\"" + degrib + "\"";
            // The program's model definitions and Custom GRIB products, as the installer lays them out.
            std::error_code ec;
            fs::copy(fs::path(VIZ4_SOURCE_DIR) / "ModelConfigs", DataFolder + "ModelConfigs",
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            models::SetModelConfigurationsLoadedHook(SizeModelDataFrames);
            LoadModelConfigurations(true);
            Settings.modelFillLegend = true;
            return true;
        },
        Inspect);
}

const Register registerModelProbe("modelprobe", InspectModelProbe);

} // namespace
