// The river gauge loader, its table reader and the gauge icons of layer id 3.
#include "hazards/river_gauges.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/product_files.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "gis/shapefiles/shapefile_load.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "hazards/layer_chain.h"
#include "platform/os/thread_pool.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <shapefil.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

std::vector<TAHPSObservation> RiverGauges;
std::vector<TAHPSObservation> RiverGaugesWork;
std::mutex RiverGaugesLock;
std::atomic<bool> RiverGaugesNew{false};
std::atomic<bool> RiverGaugesReload{false};

namespace {

std::mutex gLoaderLock;
std::unique_ptr<TNWSHydroProductLoader> gLoader;

constexpr double MinutesPerDay = 1440.0;
constexpr double StarterMinutes = 2;
constexpr double RecheckMinutes = 5; // after a download attempt
constexpr double FreshMinutes = 10;  // an archive this young is not fetched again
constexpr float ZoomedInBelow = 163.462655833499f;

TDirect3DManagedTexture IconSheet;
bool IconSheetTried = false;
// The gauges the last frame drew (the others lie outside the view or wait for a closer zoom).
std::atomic<int> DrawnGauges{0};
TDirect3DSprite GaugeBatch;

struct TCategory {
    uint8_t red, green, blue;
    gpu::Rect rect;
    int baseX, baseY;
    bool nofilter;
};
constexpr TCategory FloodCategory{255, 0, 255, {0, 0, 24, 24}, 12, 12, true};
constexpr TCategory ActionCategory{255, 127, 0, {26, 2, 46, 22}, 10, 10, true};
constexpr TCategory NormalCategory{0, 255, 0, {52, 4, 92, 20}, 8, 8, false};

std::string Digits3(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

std::string Attribute(DBFHandle dbf, int record, int field) {
    if (field >= DBFGetFieldCount(dbf))
        return {};
    const char *text = DBFReadStringAttribute(dbf, record, field);
    return text ? std::string(text) : std::string();
}

double Number(DBFHandle dbf, int record, int field) {
    return field < DBFGetFieldCount(dbf) ? DBFReadDoubleAttribute(dbf, record, field) : 0.0;
}

// A unit column's text of a record ("ft", "kcfs"); `otherwise` without the column or a text.
std::string Unit(DBFHandle dbf, int record, int field, const char *otherwise) {
    const std::string unit = field >= 0 ? core::TrimBlanks(Attribute(dbf, record, field)) : std::string();
    return unit.empty() ? otherwise : unit;
}

// A field's text that holds no value: blanks, or the asterisks dBASE writes for a number it lacks.
// Tested on the bytes, whatever type the table's heading gives the column.
bool NoValue(const std::string &text) {
    const std::string t = core::TrimBlanks(text);
    return t.find_first_not_of('*') == std::string::npos;
}

// The statuses of a gauge whose value the table marks out of date: an observation that is not
// current, a forecast that is not, a gauge out of service.
bool NotCurrent(const std::string &status) {
    const std::string s = core::TrimBlanks(status);
    return s == "obs_not_current" || s == "fcst_not_current" || s == "out_of_service";
}

// A column the layer reads must hold text or a number (the tables write most numbers as text): one
// of another type (a date, a logical) is damage in the heading; empty when every column is so.
std::string ColumnTypeDamage(DBFHandle dbf, std::initializer_list<int> fields) {
    for (const int field : fields) {
        if (field < 0 || field >= DBFGetFieldCount(dbf))
            continue;
        const char type = DBFGetNativeFieldType(dbf, field);
        if (type == 'C' || type == 'N' || type == 'F')
            continue;
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        DBFGetFieldInfo(dbf, field, name, nullptr, nullptr);
        char shown[8];
        std::snprintf(shown, sizeof shown, type >= 0x20 && type < 0x7F ? "%c" : "0x%02X", uint8_t(type));
        return "column " + std::to_string(field + 1) + " (" + name + ") of the .dbf file is of type " + shown +
               ", not text or a number";
    }
    return {};
}

bool DrawnListEmpty() {
    std::lock_guard lock(RiverGaugesLock);
    return RiverGauges.empty();
}

// The last table read that was not whole, and the last whole read of the same table, which the
// layer keeps showing in its place.
struct TWholeCopy {
    std::string path;       // the table these belong to
    std::string damage;     // why the last read of it is not whole; empty when it was whole
    TDateTime dataTime = 0; // UTC time of the last whole read (its archive's time); 0 before one
    std::vector<TAHPSObservation> gauges;
    int held = 0; // gauges read from the table that is not whole, shown while no whole read came
};
std::mutex WholeCopyLock;
TWholeCopy WholeCopy; // guarded by WholeCopyLock

// The map's and the frame's line of a table that is not whole, while the layer is on.
void NoteWholeCopy() {
    std::optional<net::TLoaderDamage> damage;
    {
        std::lock_guard guard(WholeCopyLock);
        if (ProductsStatus.NWSRiverObservationsOn && !WholeCopy.damage.empty() &&
            WholeCopy.path == hazards::RiverGaugeTablePath(ProductsStatus.NWSRiverObservationsIdx))
            damage = net::TLoaderDamage{"River gauges",
                                        "AHPS",
                                        core::ServiceHost(Configuration.serviceHosts.AHPS),
                                        "table",
                                        WholeCopy.damage,
                                        WholeCopy.dataTime,
                                        WholeCopy.held > 0
                                            ? "showing the " + std::to_string(WholeCopy.held) + " gauges it holds whole"
                                            : "nothing to show"};
    }
    net::SetLoaderDamage("RiverGaugesFile", damage);
}

// The map's line of the gauges shown while the host fails, and the layer's wait line while nothing
// came and the host fails; neither while the layer is off.
void NoteRiverGaugesShown() {
    const bool on = ProductsStatus.NWSRiverObservationsOn;
    const std::string host = core::ServiceHost(Configuration.serviceHosts.AHPS);
    std::optional<net::TLoaderShown> shown;
    {
        std::lock_guard guard(WholeCopyLock);
        if (on && WholeCopy.dataTime > 0 &&
            WholeCopy.path == hazards::RiverGaugeTablePath(ProductsStatus.NWSRiverObservationsIdx))
            shown =
                net::TLoaderShown{"River Gauge Observations", "AHPS",
                                  hazards::RiverGaugeURL(ProductsStatus.NWSRiverObservationsIdx), WholeCopy.dataTime};
    }
    net::SetLoaderShown("RiverGaugesShown", shown);
    TDateTime since = 0;
    std::string error;
    const bool waiting = on && !shown && !host.empty() && net::HostFailing(host, since, error);
    net::SetLoaderWait("RiverGaugesWait",
                       waiting ? std::optional(net::TLoaderWait{"River Gauge Observations", "AHPS", host})
                               : std::nullopt);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Loader

void TNWSHydroProductLoader::Execute() {
    platform::os::SetCurrentThreadName("NWSHydroProductLoader");
    workingFlag = true;
    if (!ApplicationClosing)
        hazards::RunHydroProductPass();
    workingFlag = false;
}

void StartHydroProductLoader(bool force) {
    if (!ProductsStatus.NWSRiverObservationsOn) {
        NoteRiverGaugesShown(); // its lines go
        return;
    }
    std::unique_ptr<TNWSHydroProductLoader> old;
    std::lock_guard lock(gLoaderLock);
    const TDateTime now = core::ProductClock.NowLocal();
    if (gLoader && !gLoader->Finished())
        return;
    if (gLoader && !force && (now - gLoader->LastUpdated.load()) * MinutesPerDay <= StarterMinutes)
        return;
    old = std::move(gLoader);
    gLoader = std::make_unique<TNWSHydroProductLoader>();
    gLoader->LastUpdated = now;
    gLoader->Start();
}

TRiverGaugeRead ReadRiverGaugeTable(const std::string &path, bool forecast) {
    TRiverGaugeRead read;
    if (!core::IsRegularFile(path))
        return read;
    const gis::TShapefileAccess access;
    if (!access.Held())
        return read;
    read.read = true;
    DBFHandle dbf = DBFOpen(path.c_str(), "rb");
    // A whole table holds its heading and every record the heading counts. Only the records the file
    // holds whole are read: past a cut every number reads as 0, which would put a gauge at 0 N 0 E.
    const TTableRows rows = TableRowsHeld(dbf, path);
    read.complete = rows.whole;
    read.damage = rows.damage;
    const int records = rows.held;
    read.gauges.reserve(size_t(records));
    // A gauge that reports its flow rather than its stage gives its value and thresholds in kcfs; the
    // unit columns say which, for the value and for the observed second value.
    const int unitsField = dbf ? DBFGetFieldIndex(dbf, "Units") : -1;
    const int secondUnitsField = dbf && !forecast ? DBFGetFieldIndex(dbf, "SecUnit") : -1;
    const int statusField = dbf ? DBFGetFieldIndex(dbf, "Status") : -1;
    const int actionField = forecast ? 11 : 10, floodField = forecast ? 12 : 11;
    if (dbf && read.damage.empty()) {
        read.damage = ColumnTypeDamage(dbf, {0, 3, 4, 7, 8, actionField, floodField, forecast ? -1 : 19, unitsField,
                                             secondUnitsField, statusField});
        read.complete = read.complete && read.damage.empty();
    }
    for (int r = 0; r < records; ++r) {
        // A gauge without a reading leaves its stage empty, which would read as 0, and one whose
        // reading the table marks out of date (a days-old observation, a gauge out of service) keeps
        // it: neither has a current value to show, as a stage of -999 has not.
        if (DBFGetFieldCount(dbf) <= 7)
            break;
        if (NoValue(Attribute(dbf, r, 7)) || (statusField >= 0 && NotCurrent(Attribute(dbf, r, statusField)))) {
            ++read.notCurrent;
            continue;
        }
        const double stage = Number(dbf, r, 7);
        if (stage == -999 || !std::isfinite(stage))
            continue;
        // A position that is empty or no finite number (a damaged field reading "nan") is no place on
        // the map.
        const double x = Number(dbf, r, 4), y = Number(dbf, r, 3);
        if (NoValue(Attribute(dbf, r, 4)) || NoValue(Attribute(dbf, r, 3)) || !std::isfinite(float(x)) ||
            !std::isfinite(float(y))) {
            ++read.leftOut;
            continue;
        }
        TAHPSObservation g;
        g.forecast = forecast;
        g.height = float(stage);
        g.x = float(x);
        g.y = float(y);
        g.id = Attribute(dbf, r, 0).substr(0, 5);
        g.timestamp = hazards::RiverGaugeTime(Attribute(dbf, r, 8));
        g.action = float(Number(dbf, r, actionField));
        g.flood = float(Number(dbf, r, floodField));
        g.nofilter = true;
        g.units = Unit(dbf, r, unitsField, "ft");
        hazards::SetRiverGaugeCategory(g);
        if (!forecast) {
            const double flow = Number(dbf, r, 19);
            if (flow != -999 && std::isfinite(flow))
                g.flow = float(flow);
            g.flowUnits = Unit(dbf, r, secondUnitsField, "kcfs");
        }
        read.gauges.push_back(std::move(g));
    }
    if (dbf)
        DBFClose(dbf);
    return read;
}

bool LoadRiverGaugeTable(const std::string &path, bool forecast, TDateTime dataTime) {
    TRiverGaugeRead read = ReadRiverGaugeTable(path, forecast);
    if (!read.read) {
        RiverGaugesWork = std::move(read.gauges);
        return false;
    }
    {
        // A table that is not whole leaves the last whole read of it on the map.
        std::lock_guard guard(WholeCopyLock);
        if (WholeCopy.path != path) {
            WholeCopy = TWholeCopy();
            WholeCopy.path = path;
        }
        WholeCopy.damage = read.complete         ? std::string()
                           : read.damage.empty() ? "the table does not open"
                                                 : read.damage;
        if (read.complete) {
            WholeCopy.dataTime = dataTime > 0 ? dataTime : net::FileLastWriteTimeUTC(path);
            WholeCopy.gauges = read.gauges;
        } else {
            WholeCopy.held = int(read.gauges.size());
            if (WholeCopy.dataTime > 0)
                read.gauges = WholeCopy.gauges;
        }
    }
    NoteWholeCopy();
    RiverGaugesWork = std::move(read.gauges);
    RiverGaugesNew = true;
    return true;
}

namespace hazards {

// The national tables moved with the river pages from the AHPS site (water.weather.gov/ahps2) to the
// National Water Prediction Service (water.noaa.gov), which serves them as gzipped tar archives under
// /resources/downloads/shapefiles/.
std::string RiverGaugeArchive(int index) {
    return DataFolder + "Text/RiverObservations" + std::to_string(index) + ".tgz";
}

std::string RiverGaugeURL(int index) {
    const std::string base =
        core::ServiceHost(Configuration.serviceHosts.AHPS) + "/resources/downloads/shapefiles/national_shapefile_";
    return index == 0 ? base + "obs.tgz" : base + "fcst_f" + Digits3(index * 24) + ".tgz";
}

bool ExtractRiverGaugeArchive(const std::string &archive) {
    // The gzip stream holds a tar of the table's files; they go into the folder named after it.
    const std::string tar = archive.substr(0, archive.size() - 4) + ".tar";
    bool extracted = true;
    try {
        GunzipFile(archive, tar);
        UntarFile(tar);
    } catch (const core::EFileError &) {
        extracted = false;
    }
    std::error_code ec;
    fs::remove(tar, ec);
    return extracted;
}

std::string RiverGaugeTablePath(int index) {
    const std::string folder = DataFolder + "Text/RiverObservations" + std::to_string(index) + "/";
    return index == 0 ? folder + "national_shapefile_obs.dbf"
                      : folder + "national_shapefile_fcst_f" + Digits3(index * 24) + ".dbf";
}

void RunHydroProductPass() {
    if (!ProductsStatus.NWSRiverObservationsOn)
        return;
    const int n = ProductsStatus.NWSRiverObservationsIdx;
    // Taken for this pass and put back unless a table was read, so a request that comes meanwhile (a
    // new day chosen) or an archive that came while the previous list still waited to be drawn is
    // served by a later pass.
    bool reload = RiverGaugesReload.exchange(false);
    const std::string zip = RiverGaugeArchive(n);
    const TDateTime now = core::ProductClock.NowLocal();
    const bool fresh =
        core::IsRegularFile(zip) && ((now - GetResourceUpdateTime(zip)) * MinutesPerDay <= RecheckMinutes ||
                                     (now - FileLastWriteTime(zip)) * MinutesPerDay <= FreshMinutes);
    if (!fresh) {
        StampResourceUpdateCheck(zip);
        std::error_code ec;
        fs::create_directories(DataFolder + "Text", ec);
        if (DownloadFileIfModified(RiverGaugeURL(n), zip, "Hydro_" + fs::path(zip).stem().string())) {
            reload = true;
            ExtractRiverGaugeArchive(zip);
        }
    }
    if (!RiverGaugesNew && (reload || DrawnListEmpty()) &&
        LoadRiverGaugeTable(RiverGaugeTablePath(n), n > 0,
                            core::IsRegularFile(zip) ? net::FileLastWriteTimeUTC(zip) : 0))
        reload = false;
    if (reload)
        RiverGaugesReload = true;
    NoteRiverGaugesShown();
}

std::string RiverGaugeTime(const std::string &tableTime) {
    // The tables write "2023-07-22 21:30:00": without its seconds the time keeps its zone within the
    // 20 characters of the field.
    std::string time = core::TrimBlanks(tableTime);
    if (time.size() == 19 && time[13] == ':' && time[16] == ':')
        time.resize(16);
    return (time + " UTC").substr(0, 20);
}

void SetRiverGaugeCategory(TAHPSObservation &g) {
    const TCategory &c = g.flood > 0 && g.height >= g.flood     ? FloodCategory
                         : g.action > 0 && g.height >= g.action ? ActionCategory
                                                                : NormalCategory;
    g.color[0] = c.blue;
    g.color[1] = c.green;
    g.color[2] = c.red;
    g.iRect = c.rect;
    g.tSC = glm::vec3(float((c.rect.right - c.rect.left) / 2 - c.baseX),
                      float((c.rect.bottom - c.rect.top) / 2 - c.baseY), 0.0f);
    g.nofilter = c.nofilter;
}

std::string RiverGaugeRolloverText(const TAHPSObservation &g) {
    // Every value in the unit its table gives it.
    const std::string &u = g.units;
    std::string text =
        g.forecast ? "River Forecast for " + g.id + "\r\nValid time: " + g.timestamp +
                         "\r\nForecast Height: " + core::FormatFixed(g.height, 1) + u
                   : g.id + "\r\nTime: " + g.timestamp + "\r\nObservation: " + core::FormatFixed(g.height, 1) + u;
    if (g.action > 0)
        text += "\r\nAction stage: " + core::FormatFixed(g.action, 1) + u;
    if (g.flood > 0)
        text += "\r\nFlood stage: " + core::FormatFixed(g.flood, 1) + u;
    // The second value is the flow at a gauge that reports its stage, the stage at one that reports
    // its flow.
    if (!g.forecast && g.flow > 0)
        text += g.flowUnits == "kcfs" ? "\r\nFlow rate: " + core::FormatFixed(g.flow, 2) + g.flowUnits
                                      : "\r\nStage: " + core::FormatFixed(g.flow, 1) + g.flowUnits;
    return text;
}

void ReloadRiverGauges() {
    RiverGaugesReload = true;
    {
        std::lock_guard lock(RiverGaugesLock);
        RiverGauges.clear();
    }
    StartHydroProductLoader(true);
}

void TakeRiverGauges() {
    if (!RiverGaugesNew)
        return;
    std::lock_guard lock(RiverGaugesLock);
    RiverGauges = RiverGaugesWork;
    RiverGaugesNew = false;
}

std::string RiverGaugesStatusText() {
    NoteWholeCopy();
    if (!ProductsStatus.NWSRiverObservationsOn)
        return {};
    if (std::string damaged = net::LoaderStatusLine("RiverGaugesFile"); !damaged.empty())
        return damaged;
    size_t shown = 0;
    {
        std::lock_guard lock(RiverGaugesLock);
        shown = RiverGauges.size();
    }
    if (shown > 0) {
        const int drawn = DrawnGauges.load();
        // The others lie off screen or wait for a closer zoom.
        return "River gauges: " + std::to_string(drawn) + " of " + std::to_string(shown) + " shown in this view";
    }
    if (core::IsRegularFile(RiverGaugeTablePath(ProductsStatus.NWSRiverObservationsIdx)))
        return "River gauges: the table holds no gauges";
    // Why nothing came: the host's last failed exchange (a table it lacks, a refused connection).
    const std::string host = core::ServiceHost(Configuration.serviceHosts.AHPS);
    const std::string failure = net::HostLastFailure(host);
    return "River gauges: no table yet from [ServiceHosts] AHPS (" + host + ")" +
           (failure.empty() ? "" : "; last error: " + failure);
}

void FreeHydroProductLoader() {
    std::unique_ptr<TNWSHydroProductLoader> old;
    {
        std::lock_guard lock(gLoaderLock);
        old = std::move(gLoader);
    }
}

void FreeRiverGaugeTextures() {
    IconSheet.Free();
    IconSheetTried = false;
    GaugeBatch.Free();
}

namespace {
void RiverLayer(int32_t) {
    RenderRiverObservations();
}

// The legend of the gauges' three colours.
bool RiverGaugeLegend(std::vector<render::TLegendRequest> &requests) {
    if (!ProductsStatus.NWSRiverObservationsOn)
        return false;
    render::TLegendRequest r;
    r.unit = "River stage";
    for (const auto &[caption, c] : {std::pair{"Below action", NormalCategory}, std::pair{"Action", ActionCategory},
                                     std::pair{"Flood", FloodCategory}})
        r.classes.push_back({caption, PackColorARGB(255, c.red, c.green, c.blue)});
    requests.push_back(r);
    return true;
}
} // namespace

void InstallRiverGauges() {
    TLayerChain<3, RiverLayer>::Install();
    render::LegendSources[render::lrRiverGauges] = RiverGaugeLegend;
    core::ProductHooks.StartHydroProductLoader = [](bool force) { StartHydroProductLoader(force); };
}

} // namespace hazards

// ---------------------------------------------------------------------------------------------
// Drawing

void RenderRiverObservations() {
    if (!ProductsStatus.NWSRiverObservationsOn)
        return;
    hazards::TakeRiverGauges();
    std::lock_guard lock(RiverGaugesLock);
    if (RiverGauges.empty())
        return;
    if (!IconSheetTried) {
        IconSheetTried = true;
        IconSheet.LoadFromFile(dx11::ResolveShaderPath("Art/AHPSRiverObservationIcons.png"), false, -3);
    }
    if (!IconSheet.Ready())
        return;
    GaugeBatch.Free();
    const bool interact = render::MapInteractionMode == render::mimInteract;
    const bool zoomedIn = CurrentCameraPoint.ZPos < ZoomedInBelow;
    bool hit = false;
    int drawn = 0;
    for (const TAHPSObservation &g : RiverGauges) {
        glm::vec3 globe, s;
        LatLonToGlobe(globe, g.x, g.y);
        ProjectToScreen(MapCamera, s, globe);
        const auto alpha = static_cast<uint8_t>(std::lround(std::clamp(DepthFadeFactor(s.z), 0.0f, 1.0f) * 255.0f));
        if (alpha == 0)
            continue;
        if (!(s.x >= 0 && s.x <= DrawTargetSizeF.Width && s.y >= 0 && s.y < DrawTargetSizeF.Height) ||
            !(zoomedIn || g.nofilter))
            continue;
        GaugeBatch.BatchSprite(&IconSheet, &g.iRect, s.x + g.tSC.x, s.y + g.tSC.y,
                               PackColorARGB(alpha, g.color[2], g.color[1], g.color[0]), nullptr, 1.0f);
        ++drawn;
        if (interact && !hit) {
            const TFloatRect box{0, 0, float(g.iRect.right - g.iRect.left), float(g.iRect.bottom - g.iRect.top)};
            if (CursorInScreenRect(box, {s.x, s.y}, false)) {
                hit = true;
                if (!render::RolloverText.empty())
                    render::RolloverText += "\r\n------------------------\r\n";
                render::RolloverText += hazards::RiverGaugeRolloverText(g);
            }
        }
    }
    DrawnGauges = drawn;
    RenderSpriteBatch(GaugeBatch, &IconSheet, true, false);
    GaugeBatch.Free();
}
