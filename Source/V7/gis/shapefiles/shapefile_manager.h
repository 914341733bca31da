// The GIS layer manager: every shapefile layer on the map (the user's layers of GISLayers.dat, the
// five road layers of the road data folder and the forecast-zone layers that follow the active
// advisories), their drawing order, and the three threads that load them, build their vector tiles
// and save their tile caches, and follow the advisories.
#pragma once

#include "gis/vectors/vector_tiles.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

class TVectorShapefileManager;

// The zone layers' thread: one pass over the active advisories, then it ends.
class TVectorShapefileManagerCountyUpdateThread {
public:
    explicit TVectorShapefileManagerCountyUpdateThread(TVectorShapefileManager &manager);
    ~TVectorShapefileManagerCountyUpdateThread(); // waits for the pass
    std::vector<int32_t> AlreadyAdded;
    std::atomic<bool> FinishFlag{false};

private:
    void Execute();
    TVectorShapefileManager &manager_;
    std::thread thread_;
};

// The management thread: builds tiles and saves caches while the engine runs.
class TVectorShapefileManagementThread {
public:
    TVectorShapefileManagementThread();
    // Waits for it to end: GISLayersOn cleared while no loading runs, or the program closing.
    ~TVectorShapefileManagementThread();
    bool Ended() const { return ended_; }

private:
    void Execute();
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

class TVectorShapefileManager {
public:
    std::atomic<bool> Initialized{false};
    std::atomic<bool> Initializing{false};
    uint32_t LastVectorTileVisibilityCompute = 0; // rendering thread
    std::atomic<uint32_t> NewVectorTileTime{0};
    gis::TShapefileLayerList StyleLayers;
    // Zones named by the visible active advisories and the advisory type of each (zone thread;
    // read by the zone lookup under ListLock).
    std::vector<std::string> ActiveCounties;
    std::vector<uint8_t> ActiveCountyTypes;
    std::vector<uint16_t> LayerOrders;         // drawing order, first drawn first
    std::vector<std::string> CustomShapefiles; // the expanded lines of GISLayers.dat
    // Guards ActiveCounties, ActiveCountyTypes, LayerOrders and CustomShapefiles.
    mutable std::mutex ListLock;
    // Taken exclusively by UpdateRoads.
    std::shared_mutex RoadLock;

    ~TVectorShapefileManager();

    // Starts the loader thread unless it runs.
    void Initialize();
    void InitializeInternal();
    int32_t LoadList();
    void UpdateRoads(int32_t progressTotal);
    void UpdateOrders();
    size_t AddShapefileLayer(const std::string &path, bool locked);
    void DeleteShapefileLayer(size_t index);
    int32_t LayerIndexFromPath(const std::string &path) const;
    void Free();
    void Refresh();
    void Invisible();
    void SaveToDisk();
    void UpdateCounties();
    void UpdateZoneLayers(TVectorShapefileManagerCountyUpdateThread &pass);
    void ApplyZoneLayerStyle(size_t zone, TVectorShapefileLayer &layer);
    void Render(bool polygonPass);
    void RenderRoadSigns();
    std::string GetRoadNameAtPoint(float lon, float lat) const;
    // Waits for the loader and zone threads (engine stop and program end).
    void JoinThreads();
    std::vector<uint16_t> Orders() const;

private:
    size_t AppendLayer(std::unique_ptr<TVectorShapefileLayer> layer);
    void AddRoadLayer(const std::string &path, TVectorObjectSettings *settings, uint8_t roadTag, int32_t progressTotal,
                      int32_t &counter, bool &changed);
    std::thread loader_;
    std::mutex threadLock_;
    // One UpdateOrders at a time: the loader and the zone thread both rebuild the order, and one that
    // read the layers before the other added its zone layers must not store its list after it.
    std::mutex ordersLock_;
    std::unique_ptr<TVectorShapefileManagerCountyUpdateThread> zoneThread_;
};

// The advisories the zone layers follow, filled by the hazards subsystem at start-up; tests fill
// it with their own. Empty: no advisory is active and no zone layer appears.
namespace gis {

struct TActiveAdvisory {
    uint8_t Type = 0;              // index into the advisory types; 255 none
    std::vector<std::string> cUGC; // the zone codes it names
};

struct TAdvisoryHooks {
    size_t (*AdvisoryTypeCount)() = nullptr;
    bool (*AdvisoryTypeVisible)(size_t type) = nullptr;
    std::string (*AdvisoryTypeCustomStyle)(size_t type) = nullptr;
    std::vector<TActiveAdvisory> (*ActiveAdvisories)() = nullptr;
    // The derived styles of an advisory type; nil when none.
    TVectorLineStyle *(*AdvisoryLineStyle)(size_t type) = nullptr;
    TVectorPolygonStyle *(*AdvisoryPolygonStyle)(size_t type) = nullptr;
    // The next scheduler pass reloads the advisories.
    void (*ForceNWSAdvisoryReload)() = nullptr;
};
extern TAdvisoryHooks AdvisoryHooks;

// The engine runs while set; the mapping mode sets it, the manager's start and stop too.
extern std::atomic<bool> GISLayersOn;
// The loader's progress text and the FrameTick of its last change.
extern core::TLockedValue<std::string> GISStatusText;
extern std::atomic<uint32_t> GISStatusTime;

// Whether a layer draws at the map scale.
bool LayerInZoomWindow(const TVectorObjectSettings &settings, float scale);
// A zone code accepted as a file name: letters and digits only, 1 to 5 of them.
bool ValidZoneCode(const std::string &code);
// A line of GISLayers.dat with the data-folder macro expanded.
std::string ExpandLayerPath(const std::string &line);
// The draw routines of the layer pass (lines, fills, signs before the city labels), the start hook
// and the zone lookup's walk.
void InstallGISLayerHooks();
// Stops the engine and frees everything at program end.
void ShutdownShapefileManager();

} // namespace gis

extern TVectorShapefileManager ShapefileManager;
extern std::atomic<TVectorQuadTile *> VectorTileRoot;
extern std::unique_ptr<TVectorShapefileManagementThread> ShapefileManagementThread;
extern TVectorObjectSettings InterstatesSettings, USRoutesSettings, StateRoutesSettings, LocalStreetsSettings,
    RampsSettings;

void StartShapefileManager();
void StopShapefileManager();
