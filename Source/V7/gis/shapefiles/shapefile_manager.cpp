#include "gis/shapefiles/shapefile_manager.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "render/render_layers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TVectorShapefileManager ShapefileManager;
std::atomic<TVectorQuadTile *> VectorTileRoot{nullptr};
std::unique_ptr<TVectorShapefileManagementThread> ShapefileManagementThread;
TVectorObjectSettings InterstatesSettings, USRoutesSettings, StateRoutesSettings, LocalStreetsSettings, RampsSettings;

namespace gis {
TAdvisoryHooks AdvisoryHooks;
std::atomic<bool> GISLayersOn{false};
core::TLockedValue<std::string> GISStatusText;
std::atomic<uint32_t> GISStatusTime{0};
} // namespace gis

namespace {

const std::string RoadMarker = "ROAD LAYERS";
const std::string InterstateFile = std::string("tl_2021_") + "us_primaryroads_INTERSTATES.shp";

// The drawing, the tile walk and the lookups hold it shared; the engine's stop and the manager's
// Free hold it exclusively while they free the tree and the layer records.
std::shared_mutex EngineLock;
// The start (UI thread, or the renderer's first frame) and the stop (UI thread) one at a time.
std::mutex StartStopLock;

struct TRoadLayerKind {
    const char *suffix;
    TVectorObjectSettings *settings;
    uint8_t roadTag;
    const char *name;
    int32_t filterAdjust;
    float maxZoom;
};
const TRoadLayerKind RoadKinds[] = {
    {"roads_STREETS.shp", &LocalStreetsSettings, 4, "LocalStreets", -70, 0.00072f},
    {"roads_RAMPS.shp", &RampsSettings, 4, "Ramps", -60, 0.00072f},
    {"prisecroads_STATEHIGHWAYS.shp", &StateRoutesSettings, 3, "StateHighways", -60, 0.00115f},
    {"prisecroads_USHIGHWAYS.shp", &USRoutesSettings, 2, "USHighways", -60, 0.0045f},
};

std::string RoadFolder() {
    return DataFolder + "geodata/TIGER/";
}

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The files directly in the road folder whose names end in the suffix, by name.
std::vector<std::string> RoadFiles(const std::string &suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(RoadFolder(), ec))
        if (e.is_regular_file(ec) && EndsWith(e.path().filename().string(), suffix))
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every road layer file in drawing order: the four masks, then the interstates.
std::vector<std::pair<std::string, const TRoadLayerKind *>> RoadLayerFiles() {
    std::vector<std::pair<std::string, const TRoadLayerKind *>> out;
    for (const TRoadLayerKind &k : RoadKinds)
        for (const std::string &f : RoadFiles(k.suffix))
            out.emplace_back(f, &k);
    std::error_code ec;
    if (fs::is_regular_file(RoadFolder() + InterstateFile, ec))
        out.emplace_back(RoadFolder() + InterstateFile, nullptr);
    return out;
}

std::string NormalisePath(const std::string &p) {
    std::string s = p;
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool RoadSwitchAllows(uint8_t roadTag) {
    switch (roadTag) {
    case 0:
        return true;
    case 1:
        return Configuration.geoRoadsInterstates.load();
    case 2:
    case 3:
        return Configuration.geoRoadsSecondary.load();
    default:
        return Configuration.geoRoadsLocal.load();
    }
}

bool SignSwitchAllows(uint8_t roadTag) {
    switch (roadTag) {
    case 1:
        return Configuration.geoRoadsInterstates.load() && Configuration.geoInterstateLabels.load();
    case 2:
        return Configuration.geoRoadsSecondary.load() && Configuration.geoUSRouteLabels.load();
    case 3:
        return Configuration.geoRoadsSecondary.load() && Configuration.geoStateRouteLabels.load();
    default:
        return false;
    }
}

bool InZoomWindow(const TVectorObjectSettings &s) {
    return gis::LayerInZoomWindow(s, MapScale[0]);
}

void SetStatus(int32_t n, int32_t total) {
    gis::GISStatusText.store("Loading Shapefile " + std::to_string(n) + " of " + std::to_string(total) + "...");
    gis::GISStatusTime = FrameTick.load();
}

// Waits in 4 ms steps, up to 350 ms, for a layer's lock and takes it.
bool WaitThreadSafe(TVectorShapefileLayer &layer) {
    const auto end = std::chrono::steady_clock::now() + 350ms;
    while (layer.ThreadLock.exchange(true)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(4ms);
    }
    return true;
}

} // namespace

namespace gis {

bool LayerInZoomWindow(const TVectorObjectSettings &s, float scale) {
    return (s.MaxZoom <= 0 || scale < s.MaxZoom) && (s.MinZoom <= 0 || scale > s.MinZoom);
}

bool ValidZoneCode(const std::string &code) {
    return !code.empty() && code.size() <= 5 &&
           std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string ExpandLayerPath(const std::string &line) {
    std::string data = DataFolder;
    while (!data.empty() && (data.back() == '/' || data.back() == '\\'))
        data.pop_back();
    std::string out = line;
    for (size_t at = out.find("%APPDATA%"); at != std::string::npos; at = out.find("%APPDATA%", at + data.size()))
        out.replace(at, 9, data);
    return NormalisePath(out);
}

} // namespace gis

// ---------------------------------------------------------------------------------------------
// Layers

// The layer form, the road control, the style editor and the zone thread free geometry while
// frames draw: the frame's walk and drawing read the call lists and GPU buffers being released.
void TVectorShapefileLayer::ReleaseGeometry() {
    std::unique_lock engine(EngineLock);
    FreeShapefileLayer();
}

void TVectorShapefileLayer::Free() {
    std::unique_lock engine(EngineLock);
    Deleted = true;
    FreeShapefileLayer();
}

void TVectorShapefileLayer::SaveSettings() {
    CurrentSettings().Save();
}

void TVectorShapefileLayer::RenderRoadSigns() {
    if (RoadSignLock.exchange(true))
        return;
    for (int32_t i : CurrentRoadSigns) {
        TVectorRoadShapefileHighwaySignLabels *set = nullptr;
        {
            std::lock_guard lock(TileDataLock);
            if (i >= 0 && static_cast<size_t>(i) < RoadSigns.size())
                set = RoadSigns[static_cast<size_t>(i)].get();
        }
        if (set)
            set->Draw();
    }
    RoadSignLock = false;
}

// ---------------------------------------------------------------------------------------------
// Manager

TVectorShapefileManager::~TVectorShapefileManager() {
    JoinThreads();
}

size_t TVectorShapefileManager::AppendLayer(std::unique_ptr<TVectorShapefileLayer> layer) {
    return StyleLayers.Append(std::move(layer));
}

void TVectorShapefileManager::Initialize() {
    std::lock_guard lock(threadLock_);
    if (Initializing.exchange(true))
        return;
    if (loader_.joinable())
        loader_.join();
    loader_ = std::thread([this] {
        try {
            InitializeInternal();
        } catch (...) {
        }
        Initializing = false;
    });
}

void TVectorShapefileManager::JoinThreads() {
    // The loader starts a zone pass through threadLock_: it is joined outside the lock.
    std::unique_lock lock(threadLock_);
    std::thread loader = std::move(loader_);
    lock.unlock();
    if (loader.joinable())
        loader.join();
    lock.lock();
    auto zone = std::move(zoneThread_);
    lock.unlock();
    zone.reset();
}

void TVectorShapefileManager::InitializeInternal() {
    Initializing = true;
    Initialized = false;
    if (StyleLayers.Count() > 0)
        Free();
    try {
        int32_t roadFiles = 0;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(RoadFolder(), ec)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file(ec) && EndsWith(name, ".shp") && !EndsWith(name, "_roads.shp") &&
                !EndsWith(name, "prisecroads.shp"))
                ++roadFiles;
        }
        const int32_t listCount = LoadList();
        UpdateRoads(listCount + roadFiles);
        std::vector<std::string> entries;
        {
            std::lock_guard lock(ListLock);
            entries = CustomShapefiles;
        }
        for (const std::string &entry : entries) {
            if (ApplicationClosing)
                break;
            if (entry == RoadMarker || !fs::is_regular_file(entry, ec))
                continue;
            SetStatus(static_cast<int32_t>(StyleLayers.Count()) + 1, listCount + roadFiles);
            auto layer = std::make_unique<TVectorShapefileLayer>();
            layer->Path = entry;
            LoadMapShapefile(layer->Shapefile, entry, 0);
            layer->LoadFromDisk(nullptr);
            AppendLayer(std::move(layer));
        }
        UpdateCounties();
    } catch (...) {
    }
    // The engine is on before the loading counts as over: a mapping mode that cleared the flag
    // during the load (its stop was refused) never leaves both clear, which would end the
    // management thread of a running engine.
    Initialized = true;
    gis::GISLayersOn = true;
    Initializing = false;
    UpdateOrders();
    Refresh();
    gis::WakeTileLoading();
}

int32_t TVectorShapefileManager::LoadList() {
    std::vector<std::string> lines;
    int32_t count = 0;
    bool marker = false;
    std::ifstream in(DataFolder + "GISLayers.dat", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == RoadMarker)
            marker = true;
        else
            ++count;
        lines.push_back(line == RoadMarker ? line : gis::ExpandLayerPath(line));
    }
    if (!marker)
        lines.push_back(RoadMarker);
    std::lock_guard lock(ListLock);
    CustomShapefiles = std::move(lines);
    return count;
}

void TVectorShapefileManager::AddRoadLayer(const std::string &path, TVectorObjectSettings *settings, uint8_t roadTag,
                                           int32_t progressTotal, int32_t &counter, bool &changed) {
    TVectorShapefileLayer *found = nullptr;
    for (size_t i = 0; i < StyleLayers.Count() && !found; ++i)
        if (TVectorShapefileLayer *l = StyleLayers.At(i); l && !l->Deleted && l->Path == path)
            found = l;
    if (!found) {
        changed = true;
        if (progressTotal >= 0)
            SetStatus(counter + 1, progressTotal);
        ++counter;
        auto layer = std::make_unique<TVectorShapefileLayer>();
        layer->RoadTag = roadTag;
        layer->Path = path;
        LoadMapShapefile(layer->Shapefile, path, roadTag == 0 ? 0 : roadTag > 3 ? 1 : 2);
        layer->LoadFromDisk(settings);
        found = layer.get();
        AppendLayer(std::move(layer));
    }
    found->Tag = 0;
}

void TVectorShapefileManager::UpdateRoads(int32_t progressTotal) {
    std::unique_lock roadLock(RoadLock);
    for (size_t i = 0; i < StyleLayers.Count(); ++i)
        StyleLayers.At(i)->Tag = 1;
    bool changed = false;
    int32_t counter = 0;
    for (const auto &[path, kind] : RoadLayerFiles())
        AddRoadLayer(path, kind ? kind->settings : &InterstatesSettings, kind ? kind->roadTag : 1, progressTotal,
                     counter, changed);
    const std::string folder = RoadFolder();
    for (size_t i = 0; i < StyleLayers.Count(); ++i) {
        TVectorShapefileLayer *l = StyleLayers.At(i);
        if (l->Tag == 1 && !l->Deleted && l->Path.find(folder) != std::string::npos) {
            // The road file is gone. The shapes stay until the manager is freed: the tile builder
            // may be reading them.
            changed = true;
            l->Free();
        }
    }
    if (changed)
        Refresh();
}

void TVectorShapefileManager::UpdateOrders() {
    const std::lock_guard rebuilding(ordersLock_);
    std::vector<std::string> entries;
    bool zones = false;
    {
        std::lock_guard lock(ListLock);
        entries = CustomShapefiles;
        zones = !ActiveCounties.empty();
    }
    if (entries.empty()) {
        LoadList();
        std::lock_guard lock(ListLock);
        entries = CustomShapefiles;
    }
    std::vector<uint16_t> orders;
    if (zones)
        for (size_t i = StyleLayers.Count(); i-- > 0;)
            if (!StyleLayers.At(i)->CountyFlag.empty())
                orders.push_back(static_cast<uint16_t>(i));
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (*it == RoadMarker) {
            for (const auto &road : RoadLayerFiles())
                if (const int32_t i = LayerIndexFromPath(road.first); i >= 0)
                    orders.push_back(static_cast<uint16_t>(i));
        } else if (const int32_t i = LayerIndexFromPath(*it); i >= 0) {
            orders.push_back(static_cast<uint16_t>(i));
        }
    }
    std::lock_guard lock(ListLock);
    LayerOrders = std::move(orders);
}

std::vector<uint16_t> TVectorShapefileManager::Orders() const {
    std::lock_guard lock(ListLock);
    return LayerOrders;
}

int32_t TVectorShapefileManager::LayerIndexFromPath(const std::string &path) const {
    const std::string p = NormalisePath(path);
    for (size_t i = 0; i < StyleLayers.Count(); ++i)
        if (TVectorShapefileLayer *l = StyleLayers.At(i); l && !l->Deleted && l->Path == p)
            return static_cast<int32_t>(i);
    return -1;
}

static size_t AddLayer(TVectorShapefileManager &m, const std::string &path, bool locked, const std::string &zone) {
    {
        std::lock_guard lock(m.ListLock);
        m.CustomShapefiles.clear();
    }
    auto layer = std::make_unique<TVectorShapefileLayer>();
    layer->ThreadLock = locked;
    layer->CountyFlag = zone;
    layer->Path = NormalisePath(path);
    LoadMapShapefile(layer->Shapefile, layer->Path, 0);
    layer->LoadFromDisk(nullptr);
    const size_t index = m.StyleLayers.Append(std::move(layer));
    if (!locked)
        m.UpdateOrders();
    return index;
}

size_t TVectorShapefileManager::AddShapefileLayer(const std::string &path, bool locked) {
    return AddLayer(*this, path, locked, "");
}

void TVectorShapefileManager::DeleteShapefileLayer(size_t index) {
    if (TVectorShapefileLayer *l = StyleLayers.At(index))
        l->Free();
    UpdateOrders();
    std::lock_guard lock(ListLock);
    CustomShapefiles.clear();
}

void TVectorShapefileManager::Free() {
    Initialized = false;
    // No frame draws the layers while their buffers and records go.
    std::unique_lock lock(EngineLock);
    for (size_t i = 0; i < StyleLayers.Count(); ++i)
        StyleLayers.At(i)->FreeShapefileLayer();
    StyleLayers.Clear();
    std::lock_guard lists(ListLock);
    LayerOrders.clear();
}

void TVectorShapefileManager::Refresh() {
    {
        std::shared_lock lock(EngineLock);
        if (TVectorQuadTile *root = VectorTileRoot.load())
            root->Invisible();
    }
    NewVectorTileTime = FrameTick.load() + 1000;
}

void TVectorShapefileManager::Invisible() {
    for (size_t i = 0; i < StyleLayers.Count(); ++i)
        StyleLayers.At(i)->ClearVisibleMarks();
}

void TVectorShapefileManager::SaveToDisk() {
    for (size_t i = 0; i < StyleLayers.Count(); ++i)
        if (TVectorShapefileLayer *l = StyleLayers.At(i); l->RequestDiskWrite)
            l->SaveToDisk();
}

// ---------------------------------------------------------------------------------------------
// Zone layers

void TVectorShapefileManager::UpdateCounties() {
    std::unique_ptr<TVectorShapefileManagerCountyUpdateThread> old;
    std::lock_guard lock(threadLock_);
    if (zoneThread_ && !zoneThread_->FinishFlag)
        return;
    old = std::move(zoneThread_);
    old.reset();
    zoneThread_ = std::make_unique<TVectorShapefileManagerCountyUpdateThread>(*this);
}

TVectorShapefileManagerCountyUpdateThread::TVectorShapefileManagerCountyUpdateThread(TVectorShapefileManager &m)
    : manager_(m) {
    thread_ = std::thread([this] { Execute(); });
}

TVectorShapefileManagerCountyUpdateThread::~TVectorShapefileManagerCountyUpdateThread() {
    if (thread_.joinable())
        thread_.join();
}

void TVectorShapefileManagerCountyUpdateThread::Execute() {
    FinishFlag = false;
    try {
        const gis::TAdvisoryHooks &h = gis::AdvisoryHooks;
        std::vector<std::string> codes;
        std::vector<uint8_t> types;
        bool run = manager_.StyleLayers.Count() > 0;
        std::error_code ec;
        if (run && !fs::is_directory(DataFolder + "geodata/PFZones2022", ec))
            run = false;
        if (run && ProductsStatus.NWSAdvisoriesOn.load() && h.AdvisoryTypeCount && h.ActiveAdvisories) {
            const std::vector<gis::TActiveAdvisory> active = h.ActiveAdvisories();
            const size_t typeCount = std::min<size_t>(h.AdvisoryTypeCount(), 255);
            for (size_t t = 0; t < typeCount; ++t) {
                if (h.AdvisoryTypeVisible && !h.AdvisoryTypeVisible(t))
                    continue;
                for (const auto &a : active) {
                    if (a.Type != t || a.Type == 255)
                        continue;
                    for (const std::string &code : a.cUGC)
                        if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
                            codes.push_back(code);
                            types.push_back(static_cast<uint8_t>(t));
                        }
                }
            }
        }
        if (manager_.StyleLayers.Count() > 0) {
            {
                std::lock_guard lock(manager_.ListLock);
                manager_.ActiveCounties = std::move(codes);
                manager_.ActiveCountyTypes = std::move(types);
            }
            if (run) {
                manager_.UpdateZoneLayers(*this);
                manager_.UpdateOrders();
                manager_.Refresh();
            }
        }
    } catch (...) {
    }
    FinishFlag = true;
}

void TVectorShapefileManager::UpdateZoneLayers(TVectorShapefileManagerCountyUpdateThread &pass) {
    std::vector<std::string> zones;
    {
        std::lock_guard lock(ListLock);
        zones = ActiveCounties;
    }
    pass.AlreadyAdded.assign(zones.size(), 0);
    for (size_t k = 0; k < zones.size(); ++k)
        pass.AlreadyAdded[k] = -static_cast<int32_t>(k + 1);
    const size_t count = StyleLayers.Count();
    for (size_t i = 0; i < count; ++i) {
        TVectorShapefileLayer &l = *StyleLayers.At(i);
        l.Tag = 0;
        if (l.CountyFlag.empty())
            continue;
        const auto it = std::find(zones.begin(), zones.end(), l.CountyFlag);
        if (it == zones.end()) {
            l.Tag = 1;
            continue;
        }
        const auto k = static_cast<size_t>(it - zones.begin());
        pass.AlreadyAdded[k] = l.Deleted ? static_cast<int32_t>(i + 1) : 0;
        if (!l.Deleted)
            ApplyZoneLayerStyle(k, l);
    }
    for (size_t i = 0; i < count; ++i) {
        TVectorShapefileLayer &l = *StyleLayers.At(i);
        if (l.Tag == 1 && !l.Deleted && WaitThreadSafe(l)) {
            l.Free();
            l.ThreadLock = false;
        }
        l.Tag = 0;
    }
    for (size_t k = 0; k < zones.size(); ++k) {
        const std::string &code = zones[k];
        if (pass.AlreadyAdded[k] < 0) {
            // The code names a file: anything but a short run of letters and digits loads nothing.
            if (!gis::ValidZoneCode(code))
                continue;
            const std::string folder = DataFolder + "geodata/PFZones2022/";
            std::string path = folder + code + ".shp";
            std::error_code ec;
            if (!fs::is_regular_file(path, ec))
                path = folder + "PFZones2022/" + code + ".shp";
            const size_t index = AddLayer(*this, path, true, code);
            TVectorShapefileLayer &l = *StyleLayers.At(index);
            ApplyZoneLayerStyle(k, l);
            l.ThreadLock = false;
        } else if (pass.AlreadyAdded[k] > 0) {
            TVectorShapefileLayer &l = *StyleLayers.At(static_cast<size_t>(pass.AlreadyAdded[k] - 1));
            if (WaitThreadSafe(l)) {
                l.Deleted = false;
                l.LoadFromDisk(nullptr);
                ApplyZoneLayerStyle(k, l);
                l.ThreadLock = false;
            }
        }
    }
}

void TVectorShapefileManager::ApplyZoneLayerStyle(size_t zone, TVectorShapefileLayer &layer) {
    TVectorObjectSettings s = layer.CurrentSettings();
    s.ShapeType = VectorShapeOutlinedPolygon;
    layer.SetSettings(s);
    uint8_t t = 0;
    {
        std::lock_guard lock(ListLock);
        if (zone < ActiveCountyTypes.size())
            t = ActiveCountyTypes[zone];
    }
    const gis::TAdvisoryHooks &h = gis::AdvisoryHooks;
    const std::string custom = h.AdvisoryTypeCustomStyle ? h.AdvisoryTypeCustomStyle(t) : std::string();
    TVectorLineStyle *line = custom.empty() ? nullptr : FindGISLineStyle(custom);
    TVectorPolygonStyle *poly = custom.empty() ? nullptr : FindGISPolygonStyle(custom);
    layer.POverrideLineStyle = line ? line : h.AdvisoryLineStyle ? h.AdvisoryLineStyle(t) : nullptr;
    layer.POverridePolyStyle = poly ? poly : h.AdvisoryPolygonStyle ? h.AdvisoryPolygonStyle(t) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Drawing and lookups (rendering thread)

void TVectorShapefileManager::Render(bool polygonPass) {
    if (!Initialized || !gis::GISLayersOn)
        return;
    std::shared_lock engine(EngineLock);
    const uint32_t now = FrameTick.load();
    if ((now - NewVectorTileTime.load() < 5000 || now - LastViewChangeTick.load() < 1300) &&
        (LastVectorTileVisibilityCompute == 0 || now - LastVectorTileVisibilityCompute > 70)) {
        LastVectorTileVisibilityCompute = now;
        if (TVectorQuadTile *root = VectorTileRoot.load()) {
            Invisible();
            UpdateMapScale();
            root->Render(true, true);
        }
        for (size_t i = 0; i < StyleLayers.Count(); ++i) {
            TVectorShapefileLayer *l = StyleLayers.At(i);
            if (l->ThreadLock.exchange(true))
                continue;
            l->CollectVisibleCalls();
            l->ThreadLock = false;
        }
    }
    // The line pass draws the layers together (through its kept picture), each held until then.
    static std::vector<TVectorShapefileLayer *> lineLayers;
    lineLayers.clear();
    for (uint16_t index : Orders()) {
        TVectorShapefileLayer *l = StyleLayers.At(index);
        if (!l || l->Deleted || l->ThreadLock.exchange(true))
            continue;
        const TVectorObjectSettings s = l->CurrentSettings();
        if (!s.Invisible && RoadSwitchAllows(l->RoadTag) && InZoomWindow(s)) {
            if (!polygonPass) {
                lineLayers.push_back(l);
                continue;
            }
            l->Render(polygonPass);
        }
        l->ThreadLock = false;
    }
    if (polygonPass)
        return;
    gis::RenderLineLayers(lineLayers);
    for (TVectorShapefileLayer *l : lineLayers)
        l->ThreadLock = false;
}

void TVectorShapefileManager::RenderRoadSigns() {
    if (!Initialized || !gis::GISLayersOn)
        return;
    std::shared_lock engine(EngineLock);
    for (uint16_t index : Orders()) {
        TVectorShapefileLayer *l = StyleLayers.At(index);
        if (!l || l->Deleted || l->RoadTag == 0 || !SignSwitchAllows(l->RoadTag))
            continue;
        const TVectorObjectSettings s = l->CurrentSettings();
        if (!s.Invisible && InZoomWindow(s))
            l->RenderRoadSigns();
    }
}

std::string TVectorShapefileManager::GetRoadNameAtPoint(float lon, float lat) const {
    std::string result;
    if (!Initialized || !gis::GISLayersOn)
        return result;
    std::shared_lock engine(EngineLock);
    for (uint16_t index : Orders()) {
        TVectorShapefileLayer *l = StyleLayers.At(index);
        if (!l || l->Deleted || l->RoadTag == 0 || !RoadSwitchAllows(l->RoadTag))
            continue;
        const TVectorObjectSettings s = l->CurrentSettings();
        const TMapShapefile &f = l->Shapefile;
        if (s.Invisible || !InZoomWindow(s) || f.shapes.empty() || lon < f.extents.Left || lon > f.extents.Right ||
            lat < f.extents.Bottom || lat > f.extents.Top)
            continue;
        for (size_t i = 0; i < f.shapes.size(); ++i) {
            const TMapShapefileShape &shape = f.shapes[i];
            if (lon < shape.extents.Left || lon > shape.extents.Right || lat < shape.extents.Bottom ||
                lat > shape.extents.Top)
                continue;
            if (i < f.DBFString.size() && !f.DBFString[i].empty() && ShapeNearScreenPoint(shape, lon, lat, 8)) {
                result = f.DBFString[i];
                break;
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Threads, start and stop

TVectorShapefileManagementThread::TVectorShapefileManagementThread() {
    thread_ = std::thread([this] { Execute(); });
}

TVectorShapefileManagementThread::~TVectorShapefileManagementThread() {
    gis::WakeTileLoading();
    if (thread_.joinable())
        thread_.join();
}

void TVectorShapefileManagementThread::Execute() {
    // A stop refused during the loading leaves the thread running: the loading's end switches the
    // engine on again, and its tiles need this thread. The loading's end sets the engine flag before
    // it clears its own, so they are read in the other order: never both seen clear in between.
    // Between passes it waits, longer once the view has rested a while, but a tile that asks for its
    // children (a new view, the first frames) or the end of the layers' loading starts the next pass
    // at once: the map's first lines wait on a chain of such passes, one a tile level.
    while (!ApplicationClosing && (ShapefileManager.Initializing || gis::GISLayersOn)) {
        std::chrono::milliseconds pause = 100ms;
        if (ShapefileManager.Initialized) {
            if (TVectorQuadTile *root = VectorTileRoot.load())
                root->LoadChildren();
            const uint32_t e = FrameTick.load() - LastViewChangeTick.load();
            if (e > 3000)
                pause += 250ms;
            else if (e > 2000)
                pause += 150ms;
            else
                ShapefileManager.SaveToDisk();
        }
        gis::WaitForTileLoadingWork(pause);
    }
    ended_ = true;
}

void StartShapefileManager() {
    std::lock_guard startStop(StartStopLock);
    std::error_code ec;
    fs::create_directories(DataFolder + "geodata/TileBuffers", ec);
    for (const TRoadLayerKind &k : RoadKinds)
        k.settings->InitializeFull(true, k.name, 0, k.maxZoom, k.filterAdjust, 0, k.name, "");
    InterstatesSettings.InitializeFull(true, "Interstates", 0, 0.03324f, -50, 0, "Interstates", "");
    gis::GISLayersOn = true;
    ShapefileManager.Initialize();
    if (!VectorTileRoot.load())
        VectorTileRoot = new TVectorQuadTile(&ShapefileManager.StyleLayers, true, 360, 180, VectorTileRootWidth);
    // A thread that ended (the engine was switched off without a stop) is replaced: the old one is
    // joined first.
    if (ShapefileManagementThread && ShapefileManagementThread->Ended())
        ShapefileManagementThread.reset();
    if (!ShapefileManagementThread)
        ShapefileManagementThread = std::make_unique<TVectorShapefileManagementThread>();
    LastViewChangeTick = FrameTick.load();
}

void StopShapefileManager() {
    // A frame being drawn holds the engine lock shared: the tree and the layers go only after it,
    // and the next frame finds them gone.
    std::lock_guard startStop(StartStopLock);
    if (ShapefileManager.Initializing)
        return;
    gis::GISLayersOn = false;
    ShapefileManagementThread.reset();
    ShapefileManager.JoinThreads();
    {
        std::unique_lock lock(EngineLock);
        TVectorQuadTile *root = VectorTileRoot.exchange(nullptr);
        if (root)
            root->Invisible();
        FreeTiles(root);
    }
    ShapefileManager.Free();
    if (gis::AdvisoryHooks.ForceNWSAdvisoryReload)
        gis::AdvisoryHooks.ForceNWSAdvisoryReload();
}

namespace gis {

namespace {
void (*CityLabelDraw)(int32_t) = nullptr;

void CityLabelDrawChain(int32_t probeTarget) {
    ShapefileManager.RenderRoadSigns();
    if (CityLabelDraw)
        CityLabelDraw(probeTarget);
}
} // namespace

void InstallGISLayerHooks() {
    render::Hooks.StartShapefileManager = StartShapefileManager;
    render::Hooks.ShowGISLayers = [] { return GISLayersOn.load(); };
    auto &draw = render::LayerRoutines.Draw;
    draw[52] = [](int32_t) { ShapefileManager.Render(true); };
    draw[29] = [](int32_t) { ShapefileManager.Render(false); };
    // The road signs first, the city labels over them.
    if (draw[15] != CityLabelDrawChain)
        CityLabelDraw = draw[15];
    draw[15] = CityLabelDrawChain;
    core::ProductHooks.UpdateCounties = [] { ShapefileManager.UpdateCounties(); };
    ForEachZoneLayer = [](const TZoneLayerVisitor &visit) {
        std::shared_lock engine(EngineLock);
        for (size_t i = 0; i < ShapefileManager.StyleLayers.Count(); ++i) {
            TVectorShapefileLayer *l = ShapefileManager.StyleLayers.At(i);
            if (visit(l->CountyFlag, !l->Deleted && !l->CurrentSettings().Invisible, l->Shapefile))
                return;
        }
    };
}

void ShutdownShapefileManager() {
    GISLayersOn = false;
    ShapefileManager.JoinThreads();
    ShapefileManagementThread.reset();
    StopShapefileManager();
    ShapefileManager.Free();
}

} // namespace gis
