// Earthquakes, fire detections and the drought monitor: their loads, lists and drawing.
#include "models/miscellaneous_products.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/product_files.h"
#include "core/settings.h"
#include "gis/shapefiles/shapefile_load.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "models/forecast_products.h"
#include "platform/os/mem_ini_file.h"
#include "platform/os/thread_pool.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <shapefil.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

std::vector<TUSGSEarthquake> EarthquakesWork;
std::vector<TUSGSEarthquake> EarthquakesRender;
std::atomic<bool> EarthquakesNewList{false};
std::vector<TFireDetection> FireDetectionsWork;
std::vector<TFireDetection> FireDetectionsRender;
std::atomic<bool> FireDetectionsNewList{false};

namespace {

constexpr double MinutesPerDay = 1440.0;
const char *const Separator = "\r\n------------------------\r\n";

// The drought monitor's classes D0 (abnormally dry) to D4 (exceptional drought) in the monitor's colours.
constexpr uint8_t DroughtColors[5][3] = {{255, 255, 0}, {252, 211, 127}, {255, 170, 0}, {230, 0, 0}, {115, 0, 0}};

// The loaders ask whether the drawn lists are empty; the rendering thread keeps these current.
std::atomic<bool> EarthquakesShownEmpty{true};

// The earthquakes' colours by age (red, green, blue): up to 2 hours, 8, 16, older.
constexpr uint8_t AgeColors[4][3] = {{255, 0, 255}, {255, 0, 0}, {255, 255, 85}, {200, 200, 200}};

std::atomic<bool> FiresShownEmpty{true};
std::atomic<int> EarthquakeCount{-1};      // events of the last parse; -1 before one
std::atomic<int> FireCounts[2] = {-1, -1}; // MODIS and VIIRS detections of the last read; -1 before one

// The last file of a point layer that was not whole (an empty feed, a table whose heading does not
// describe its rows), and the last whole copy, which the layer keeps showing in its place.
template <typename T> struct TWholeCopy {
    std::string file;       // the file these belong to
    std::string damage;     // why the last file read is not whole; empty when it was whole
    TDateTime dataTime = 0; // UTC time of the last whole copy (its host's time for it); 0 before one
    std::vector<T> items;   // the last whole copy's items
    int held = 0;           // items read from a file that is not whole, shown while no whole copy came
};
std::mutex WholeCopyLock;
TWholeCopy<TUSGSEarthquake> QuakeCopy;    // guarded by WholeCopyLock
TWholeCopy<TFireDetection> FireCopies[2]; // MODIS, VIIRS; guarded by WholeCopyLock

// The items to show after reading a file: its own when it is whole (kept as the last whole copy),
// else the last whole copy's, or while none came before, the items it holds whole.
template <typename T>
std::vector<T> TakeWholeCopy(TWholeCopy<T> &copy, const std::string &file, std::vector<T> read, bool whole,
                             const std::string &damage, TDateTime dataTime) {
    std::lock_guard guard(WholeCopyLock);
    if (copy.file != file) {
        copy = TWholeCopy<T>();
        copy.file = file;
    }
    copy.damage = whole ? std::string() : damage;
    if (whole) {
        copy.dataTime = dataTime;
        copy.items = read;
        return read;
    }
    copy.held = int(read.size());
    return copy.dataTime > 0 ? copy.items : read;
}

// The map's and the frame's line of a layer whose last file is not whole, while the layer is on.
template <typename T>
void NoteWholeCopy(const char *id, bool on, const TWholeCopy<T> &copy, const std::string &path, const std::string &what,
                   const char *hostKey, const TSharedText &host, const std::string &url, const char *file,
                   const char *items) {
    std::optional<net::TLoaderDamage> damage;
    {
        std::lock_guard guard(WholeCopyLock);
        if (on && !copy.damage.empty() && copy.file == path)
            damage = net::TLoaderDamage{what,
                                        hostKey,
                                        core::ServiceHost(host),
                                        file,
                                        copy.damage,
                                        copy.dataTime,
                                        copy.held > 0 ? "showing the " + std::to_string(copy.held) + " " + items +
                                                            " it holds whole"
                                                      : "nothing to show"};
    }
    net::SetLoaderDamage(id, damage);
    // A whole copy shown: while its feed fails, the map names it with the time of that copy.
    std::optional<net::TLoaderShown> shown;
    {
        std::lock_guard guard(WholeCopyLock);
        if (on && copy.damage.empty() && copy.dataTime > 0 && copy.file == path)
            shown = net::TLoaderShown{what, hostKey, url, copy.dataTime};
    }
    net::SetLoaderShown(std::string(id) + "Shown", shown);
}

void NoteQuakeCopy() {
    NoteWholeCopy("EarthquakesFile", ProductsStatus.EarthquakesOn, QuakeCopy, models::EarthquakeFeedFile(),
                  "Earthquakes", "Earthquakes", Configuration.serviceHosts.Earthquakes, models::EarthquakeFeedURL(),
                  "feed", "earthquakes");
    // On with no feed yet: the map says what is waited for and why it has not come.
    const bool waiting = ProductsStatus.EarthquakesOn && !core::IsRegularFile(models::EarthquakeFeedFile());
    net::SetLoaderWait("Earthquakes",
                       waiting
                           ? std::optional(net::TLoaderWait{"Earthquakes", "Earthquakes",
                                                            core::ServiceHost(Configuration.serviceHosts.Earthquakes)})
                           : std::nullopt);
}

void NoteFireCopy(bool VIIRS) {
    NoteWholeCopy(VIIRS ? "FireVIIRSFile" : "FireMODISFile",
                  VIIRS ? ProductsStatus.fireVIIRSDetectionsOn.load() : ProductsStatus.fireMODISDetectionsOn.load(),
                  FireCopies[VIIRS ? 1 : 0], models::FireDetectionZip(VIIRS), VIIRS ? "VIIRS fires" : "MODIS fires",
                  "FireDetections", Configuration.serviceHosts.FireDetections,
                  models::FireDetectionURL(VIIRS, core::ProductClock.NowUTC()), "table", "detections");
}

TDirect3DManagedTexture FireIconTexture;
bool FireIconTried = false;
TDirect3DSprite QuakeBatch, FireBatch;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// A decimal number with "." as the point; nothing else may follow it.
bool ReadNumber(std::string_view text, double &value) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

bool ReadInt(std::string_view text, int &value) {
    text = Trim(text);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> Split(std::string_view text, std::string_view at) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t next = text.find(at, start);
        parts.push_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        if (next == std::string_view::npos)
            return parts;
        start = next + at.size();
    }
}

std::string DisplayTime(TDateTime utc) {
    std::string text;
    FormatDisplayTime(false, nullptr, text, utc);
    return text;
}

bool ScreenPoint(float lon, float lat, glm::vec3 &screen, uint8_t &alpha) {
    glm::vec3 globe;
    LatLonToGlobe(globe, lon, lat);
    ProjectToScreen(MapCamera, screen, globe);
    alpha = static_cast<uint8_t>(std::lround(std::clamp(DepthFadeFactor(screen.z), 0.0f, 1.0f) * 255.0f));
    return alpha > 0;
}

void AppendRollover(const std::string &block) {
    if (!render::RolloverText.empty())
        render::RolloverText += Separator;
    render::RolloverText += block;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Earthquakes

namespace models {

std::string EarthquakeFeedURL() {
    return core::ServiceHost(Configuration.serviceHosts.Earthquakes) + "/earthquakes/feed/v1.0/summary/all_day.csv";
}

std::string EarthquakeFeedFile() {
    return DataFolder + "Text/earthquakes.dat";
}

gpu::Rect EarthquakeIconCell(double m) {
    const int left = m < 1.5 ? 96 : m < 2.8 ? 72 : m < 3.8 ? 48 : m < 6 ? 24 : 0;
    const int shrink = m < 1.5 ? 7 : m < 2.8 ? 5 : m < 3.8 ? 3 : 0;
    return {left + shrink, shrink, left + 24 - shrink, 24 - shrink};
}

void SetEarthquakeAgeColor(TUSGSEarthquake &q, TDateTime nowUTC) {
    const double age = std::fabs(nowUTC - q.time) * 24;
    const uint8_t *rgb = AgeColors[age <= 2 ? 0 : age <= 8 ? 1 : age <= 16 ? 2 : 3];
    q.color[0] = rgb[2];
    q.color[1] = rgb[1];
    q.color[2] = rgb[0];
}

std::vector<TUSGSEarthquake> ParseEarthquakeFeed(std::string_view text, TDateTime nowUTC) {
    return ReadEarthquakeFeed(text, nowUTC).earthquakes;
}

TEarthquakeFeedRead ReadEarthquakeFeed(std::string_view text, TDateTime nowUTC) {
    TEarthquakeFeedRead read;
    // A feed without a quake still has its header line: an empty text is a download that brought
    // nothing. A last line without its line end was cut short in transfer: its place or type may read
    // shorter.
    read.complete = !text.empty() && text.back() == '\n';
    const size_t lastEnd = text.rfind('\n');
    text = text.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + 1);
    std::vector<TUSGSEarthquake> &out = read.earthquakes;
    bool header = true;
    for (std::string_view line : Split(text, "\n")) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (std::exchange(header, false) || line.find(',') == std::string_view::npos)
            continue;
        const std::vector<std::string_view> f = Split(line, ",");
        if (f.size() < 15 || f[0].size() < 24)
            continue;
        const std::string_view t = f[0];
        int year, month, day, hour, minute, second, ms;
        TDateTime time;
        if (!ReadInt(t.substr(0, 4), year) || !ReadInt(t.substr(5, 2), month) || !ReadInt(t.substr(8, 2), day) ||
            !ReadInt(t.substr(11, 2), hour) || !ReadInt(t.substr(14, 2), minute) || !ReadInt(t.substr(17, 2), second) ||
            !ReadInt(t.substr(20, 3), ms) || !core::TryEncodeDateTime(year, month, day, hour, minute, second, ms, time))
            continue;
        double lat, lon, m;
        if (!ReadNumber(f[1], lat) || !ReadNumber(f[2], lon) || !ReadNumber(f[4], m))
            continue;
        TUSGSEarthquake q;
        q.x = float(lon);
        q.y = float(lat);
        q.time = time;
        SetEarthquakeAgeColor(q, nowUTC);
        q.iRect = EarthquakeIconCell(m);
        q.text = "Time: " + DisplayTime(time) + "\r\nMagnitude: " + core::FormatFixed(m, 1) +
                 "\r\nDepth: " + std::string(f[3]) + "km";
        const std::vector<std::string_view> quoted = Split(line, "\",");
        if (quoted.size() >= 2 && quoted[1].find(',') != std::string_view::npos) {
            std::string type(quoted[1].substr(0, quoted[1].find(',')));
            for (char &c : type)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            const size_t open = line.find(",\"");
            std::string_view place;
            if (open != std::string_view::npos) {
                const size_t from = open + 2;
                const size_t close = line.find("\",");
                place = line.substr(from, close == std::string_view::npos || close < from ? std::string_view::npos
                                                                                          : close - from);
            }
            q.text = type + "\r\n" + std::string(place) + "\r\n" + q.text;
        }
        out.push_back(std::move(q));
    }
    return read;
}

void RunEarthquakesLoad() {
    if (!ProductsStatus.EarthquakesOn)
        return;
    const TDateTime now = core::ProductClock.NowLocal();
    const std::string file = EarthquakeFeedFile();
    bool newData = false;
    if ((now - EarthquakesLastUpdate.load()) * MinutesPerDay > 2) {
        EarthquakesLastUpdate = now;
        std::error_code ec;
        fs::create_directories(DataFolder + "Text", ec);
        // An answer of no bytes replaces the copy too, though it brings no news: it is read to be told.
        const int64_t size = core::IsRegularFile(file) ? int64_t(fs::file_size(file, ec)) : -1;
        newData = DownloadFileIfModified(EarthquakeFeedURL(), file, "USGS_Earthquakes") ||
                  (size != 0 && core::IsRegularFile(file) && fs::file_size(file, ec) == 0);
    }
    if (EarthquakesNewList || !(newData || EarthquakesShownEmpty) || !core::IsRegularFile(file)) {
        NoteQuakeCopy();
        return;
    }
    std::string text;
    try {
        text = ReadAllTextAnsi(file);
    } catch (const std::exception &) {
        return;
    }
    // A feed that is not whole leaves the last whole one on the map, and the status line says so.
    TEarthquakeFeedRead read = ReadEarthquakeFeed(text, core::ProductClock.NowUTC());
    EarthquakesWork = TakeWholeCopy(QuakeCopy, file, std::move(read.earthquakes), read.complete,
                                    text.empty() ? "the text is empty" : "the text stops inside a line",
                                    net::FileLastWriteTimeUTC(file));
    NoteQuakeCopy();
    EarthquakeCount = int(EarthquakesWork.size());
    EarthquakesNewList = true;
}

} // namespace models

void TEarthquakesLoaderThread::Execute() {
    platform::os::SetCurrentThreadName("EarthquakesLoader");
    workingFlag = true;
    if (!ApplicationClosing)
        models::RunEarthquakesLoad();
    workingFlag = false;
}

void RenderEarthquakes() {
    if (!ProductsStatus.EarthquakesOn)
        return;
    if (EarthquakesNewList) {
        EarthquakesRender = EarthquakesWork;
        EarthquakesShownEmpty = EarthquakesRender.empty();
        EarthquakesNewList = false;
    }
    if (EarthquakesRender.empty())
        return;
    if (!EarthquakeIconTexture.Ready())
        EarthquakeIconTexture.LoadFromFile(dx11::ResolveShaderPath("Art/USGSEarthquakeIcons.png"), false, -3);
    if (!EarthquakeIconTexture.Ready())
        return;
    // The events age while the list is drawn: each takes the colour of its age now, not at the read.
    const TDateTime nowUTC = core::ProductClock.NowUTC();
    for (TUSGSEarthquake &q : EarthquakesRender)
        models::SetEarthquakeAgeColor(q, nowUTC);
    const bool interact = render::MapInteractionMode == render::mimInteract;
    bool hovered = false;
    QuakeBatch.Free();
    // The feed lists the newest event first: drawn from the oldest on, each event lies over the older
    // ones at its place (a swarm's latest shocks over the day's big one), and the first event under
    // the cursor in the list is the one on top.
    for (auto q = EarthquakesRender.rbegin(); q != EarthquakesRender.rend(); ++q) {
        glm::vec3 s;
        uint8_t alpha = 0;
        if (ScreenPoint(q->x, q->y, s, alpha))
            QuakeBatch.BatchSprite(&EarthquakeIconTexture, &q->iRect, s.x, s.y,
                                   PackColorARGB(alpha, q->color[2], q->color[1], q->color[0]), nullptr, 1.0f);
    }
    for (const TUSGSEarthquake &q : EarthquakesRender) {
        glm::vec3 s;
        uint8_t alpha = 0;
        if (!interact || hovered || !ScreenPoint(q.x, q.y, s, alpha))
            continue;
        const TFloatRect box{0, 0, float(q.iRect.right - q.iRect.left), float(q.iRect.bottom - q.iRect.top)};
        if (CursorInScreenRect(box, {s.x, s.y}, false)) {
            hovered = true;
            AppendRollover(q.text);
        }
    }
    RenderSpriteBatch(QuakeBatch, &EarthquakeIconTexture, true, false);
    QuakeBatch.Free();
}

// ---------------------------------------------------------------------------------------------
// Fire detections

namespace models {

// The Forest Service's daily "last 7 days" files went with its Active Fire Mapping program; FIRMS
// publishes the detections of the contiguous US and Hawaii as zipped shapefiles of the last 24 hours,
// 48 hours and 7 days, renewed through the day. The 48-hour file holds the whole last day at any time
// between its renewals; its table names its fields.
std::string FireDetectionURL(bool VIIRS, TDateTime) {
    return core::ServiceHost(Configuration.serviceHosts.FireDetections) +
           (VIIRS ? "/data/active_fire/suomi-npp-viirs-c2/shapes/zips/SUOMI_VIIRS_C2_USA_contiguous_and_Hawaii_48h.zip"
                  : "/data/active_fire/modis-c6.1/shapes/zips/MODIS_C6_1_USA_contiguous_and_Hawaii_48h.zip");
}

std::string FireDetectionZip(bool VIIRS) {
    return DataFolder + (VIIRS ? "Text/VIIRSIBandFireDetections.zip" : "Text/MODISFireDetections.zip");
}

namespace {

const char *FireWaitId(bool VIIRS) {
    return VIIRS ? "FireVIIRS" : "FireMODIS";
}

// A switched-on source whose file has not come waits for it in the form of every waiting loader,
// which names the host's last failure; a source switched off or with its file waits for nothing.
void NoteFireWaits() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    for (const bool VIIRS : {false, true}) {
        const bool waiting = (VIIRS ? s.fireVIIRSDetectionsOn : s.fireMODISDetectionsOn) &&
                             !core::IsRegularFile(FireDetectionZip(VIIRS));
        const net::TLoaderWait wait{std::string(VIIRS ? "VIIRS" : "MODIS") + " fires", "FireDetections",
                                    core::ServiceHost(Configuration.serviceHosts.FireDetections)};
        net::SetLoaderWait(FireWaitId(VIIRS), waiting ? std::optional(wait) : std::nullopt);
    }
}

} // namespace

void RunFireDetectionsLoad() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    if (!s.fireMODISDetectionsOn && !s.fireVIIRSDetectionsOn)
        return;
    const TDateTime now = core::ProductClock.NowLocal();
    if ((now - FireDetectionsLastUpdate.load()) * MinutesPerDay > 4) {
        FireDetectionsLastUpdate = now;
        std::error_code ec;
        fs::create_directories(DataFolder + "Text", ec);
        for (const bool VIIRS : {false, true}) {
            if (!(VIIRS ? s.fireVIIRSDetectionsOn : s.fireMODISDetectionsOn))
                continue;
            const std::string zip = FireDetectionZip(VIIRS);
            DownloadFileIfModified(FireDetectionURL(VIIRS, core::ProductClock.NowUTC()), zip,
                                   VIIRS ? "FIRE_VIIRS" : "FIRE_MODIS");
            DeleteFolder(zip.substr(0, zip.size() - 4));
        }
        NoteFireWaits();
    }
    if (FireDetectionsNewList)
        return;
    struct Publish {
        ~Publish() {
            const auto viirs = std::count_if(FireDetectionsWork.begin(), FireDetectionsWork.end(),
                                             [](const TFireDetection &d) { return d.source == 0; });
            FireCounts[1] = int(viirs);
            FireCounts[0] = int(FireDetectionsWork.size() - size_t(viirs));
            FireDetectionsNewList = true;
        }
    } publish;
    FireDetectionsWork.clear();
    for (const bool VIIRS : {false, true}) {
        const std::string zip = FireDetectionZip(VIIRS);
        std::string folder;
        if (core::IsRegularFile(zip)) {
            // A file that is not whole leaves the last whole one of its source on the map.
            TFireDetectionRead read;
            read.complete = false;
            read.damage = "the archive does not unzip";
            if (UnzipToSubfolderGetPath(zip, "*", folder)) {
                const std::string table = FindFireDetectionTable(folder);
                read.damage = "the archive holds no table";
                if (!table.empty()) {
                    read = ReadFireDetections(table, VIIRS, core::ProductClock.NowUTC());
                    if (!read.complete && read.damage.empty())
                        read.damage = "the table does not open";
                }
            }
            const std::vector<TFireDetection> shown =
                TakeWholeCopy(FireCopies[VIIRS ? 1 : 0], zip, std::move(read.detections), read.complete, read.damage,
                              net::FileLastWriteTimeUTC(zip));
            FireDetectionsWork.insert(FireDetectionsWork.end(), shown.begin(), shown.end());
        }
        NoteFireCopy(VIIRS);
    }
}

} // namespace models

std::string FindFireDetectionTable(const std::string &folder) {
    std::error_code ec;
    std::vector<std::string> tables;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".dbf")
            tables.push_back(it->path().string());
    std::sort(tables.begin(), tables.end());
    return tables.empty() ? std::string() : tables.front();
}

void ReadFireDetectionTable(const std::string &path, bool VIIRS) {
    TFireDetectionRead read = ReadFireDetections(path, VIIRS, core::ProductClock.NowUTC());
    FireDetectionsWork.insert(FireDetectionsWork.end(), std::make_move_iterator(read.detections.begin()),
                              std::make_move_iterator(read.detections.end()));
}

namespace {
// Where a table keeps what the fire layer reads: field numbers of the daily tables' fixed layout, or
// those a FIRMS table names (-1 for a field it does not have).
struct TFireFields {
    int latitude = 4, longitude = 5, date = 6, time = 8, brightness = 9, brightness2 = 10, satellite = 13,
        confidence = 14;
};

// FIRMS tables name their fields: LATITUDE, LONGITUDE, BRIGHTNESS (VIIRS BRIGHT_TI4), SCAN, TRACK,
// ACQ_DATE, ACQ_TIME (HHMM, UTC), SATELLITE, CONFIDENCE, VERSION, BRIGHT_T31 (VIIRS BRIGHT_TI5), FRP,
// DAYNIGHT. A table is read by those names only when it holds every one the layer reads (a name
// damaged in transfer would otherwise turn its values into none: a Terra detection told as Aqua's).
// Tables without them and with the fifteen fields of the daily layout are read by position; any other
// table is not read, and its fields are named on the map.
std::optional<TFireFields> FireFieldsOf(DBFHandle dbf, std::string &names) {
    const int count = DBFGetFieldCount(dbf);
    auto index = [&](std::initializer_list<const char *> candidates) {
        for (const char *name : candidates)
            if (const int i = DBFGetFieldIndex(dbf, name); i >= 0)
                return i;
        return -1;
    };
    TFireFields f;
    f.latitude = index({"LATITUDE"});
    f.longitude = index({"LONGITUDE"});
    f.date = index({"ACQ_DATE"});
    f.time = index({"ACQ_TIME"});
    f.brightness = index({"BRIGHTNESS", "BRIGHT_TI4"});
    f.brightness2 = index({"BRIGHT_T31", "BRIGHT_TI5"});
    f.satellite = index({"SATELLITE"});
    f.confidence = index({"CONFIDENCE"});
    if (f.latitude >= 0 && f.longitude >= 0 && f.date >= 0 && f.time >= 0 && f.brightness >= 0 && f.brightness2 >= 0 &&
        f.satellite >= 0 && f.confidence >= 0)
        return f;
    if (count >= 15)
        return TFireFields{};
    for (int i = 0; i < count; ++i) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        DBFGetFieldInfo(dbf, i, name, nullptr, nullptr);
        names += (i ? ", " : "") + std::string(name);
    }
    if (names.empty())
        names = "none";
    return std::nullopt;
}
} // namespace

TFireDetectionRead ReadFireDetections(const std::string &path, bool VIIRS, TDateTime now) {
    TFireDetectionRead read;
    read.complete = false;
    if (!core::IsRegularFile(path))
        return read;
    const gis::TShapefileAccess access;
    if (!access.Held())
        return read;
    DBFHandle dbf = DBFOpen(path.c_str(), "rb");
    // A whole table holds its heading and every record the heading counts; only the records held are
    // read (a damaged count may announce billions).
    const TTableRows rows = TableRowsHeld(dbf, path);
    read.damage = rows.damage;
    if (!dbf)
        return read;
    read.complete = rows.whole;
    const std::optional<TFireFields> layout = FireFieldsOf(dbf, read.unreadableFields);
    // A table in no layout the layer reads (a field name damaged in transfer, or a new layout) gives no
    // detection: it is not a whole list of none, and the last whole table stays shown.
    if (!layout && rows.damage.empty()) {
        read.complete = false;
        read.damage = "its fields " + read.unreadableFields + " are in no layout the fire layer reads";
    }
    const int fields = DBFGetFieldCount(dbf);
    auto field = [&](int record, int k) {
        const char *text = k >= 0 && k < fields ? DBFReadStringAttribute(dbf, record, k) : nullptr;
        return std::string(Trim(text ? std::string_view(text) : std::string_view()));
    };
    for (int r = 0; layout && r < rows.held; ++r) {
        const TFireFields &f = *layout;
        // A date field holds YYYYMMDD; a text field may hold YYYY-MM-DD.
        std::string date = field(r, f.date);
        if (date.size() == 10 && date[4] == '-' && date[7] == '-')
            date = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
        int year, month, day, hhmm;
        TDateTime time;
        if (date.size() != 8 || !ReadInt(date.substr(0, 4), year) || !ReadInt(date.substr(4, 2), month) ||
            !ReadInt(date.substr(6, 2), day) || !ReadInt(field(r, f.time), hhmm) || hhmm < 0 || hhmm > 2359 ||
            !core::TryEncodeDateTime(year, month, day, hhmm / 100, hhmm % 100, 0, 0, time))
            continue;
        if (std::fabs(now - time) * 24 >= 24)
            continue;
        double lat, lon;
        if (!ReadNumber(field(r, f.latitude), lat) || !ReadNumber(field(r, f.longitude), lon))
            continue;
        TFireDetection d;
        d.x = float(lon);
        d.y = float(lat);
        // MODIS satellites: "T" Terra, "A" Aqua.
        d.source = VIIRS ? 0 : field(r, f.satellite).substr(0, 1) == "T" ? 1 : 2;
        d.text = "FIRE\r\nTime: " + DisplayTime(time) + "\r\nSource: ";
        // The sensors' brightness temperatures are in kelvin, as the tables give them.
        if (VIIRS)
            d.text += "VIIRS I-Band\r\nTemperature (BT4): " + field(r, f.brightness) +
                      " K\r\nTemperature (BT5): " + field(r, f.brightness2) + " K";
        else
            d.text += std::string(d.source == 1 ? "MODIS (TERRA)" : "MODIS (AQUA)") +
                      "\r\nTemperature: " + field(r, f.brightness) + " K\r\nConfidence: " + field(r, f.confidence) +
                      "%";
        read.detections.push_back(std::move(d));
    }
    DBFClose(dbf);
    return read;
}

void TFireDetectionsLoaderThread::Execute() {
    platform::os::SetCurrentThreadName("FireDetectionsLoader");
    workingFlag = true;
    if (!ApplicationClosing)
        models::RunFireDetectionsLoad();
    workingFlag = false;
}

void RenderFireDetections() {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    const bool modis = s.fireMODISDetectionsOn, viirs = s.fireVIIRSDetectionsOn;
    if (!modis && !viirs)
        return;
    if (FireDetectionsNewList) {
        FireDetectionsRender = FireDetectionsWork;
        FiresShownEmpty = FireDetectionsRender.empty();
        FireDetectionsNewList = false;
    }
    if (FireDetectionsRender.empty())
        return;
    if (!FireIconTried) {
        FireIconTried = true;
        FireIconTexture.LoadFromFile(dx11::ResolveShaderPath("Art/FireIcon.png"), false, -3);
    }
    if (!FireIconTexture.Ready())
        return;
    const bool interact = render::MapInteractionMode == render::mimInteract;
    bool hovered = false;
    FireBatch.Free();
    for (const TFireDetection &d : FireDetectionsRender) {
        if (!(d.source == 0 ? viirs : modis))
            continue;
        glm::vec3 p;
        uint8_t alpha = 0;
        if (!ScreenPoint(d.x, d.y, p, alpha))
            continue;
        FireBatch.BatchSprite(&FireIconTexture, nullptr, p.x, p.y, PackColorARGB(alpha, 255, 255, 255), nullptr, 0.5f);
        if (interact && !hovered && CursorInScreenRect({0, 0, 32, 32}, {p.x, p.y}, false)) {
            hovered = true;
            AppendRollover(d.text);
        }
    }
    RenderSpriteBatch(FireBatch, &FireIconTexture, true, false);
    FireBatch.Free();
}

// ---------------------------------------------------------------------------------------------
// Drought monitor

namespace {

int DMColumn(const std::string &shpPath) {
    const gis::TShapefileAccess access;
    if (!access.Held())
        return -1;
    DBFHandle dbf = DBFOpen((shpPath.substr(0, shpPath.size() - 4) + ".dbf").c_str(), "rb");
    if (!dbf)
        return -1;
    const int column = DBFGetFieldIndex(dbf, "DM");
    DBFClose(dbf);
    return column;
}

} // namespace

void BuildDroughtMonitorStyles(TZRK4DroughtMonitorProduct::TStyles &styles) {
    for (size_t k = 0; k < 5; ++k) {
        const TVector4 color(DroughtColors[k][0] / 255.0f, DroughtColors[k][1] / 255.0f, DroughtColors[k][2] / 255.0f,
                             1.0f);
        TVectorLineStyle &line = styles.Lines[k];
        line = TVectorLineStyle();
        line.Name = "D" + std::to_string(k);
        TVectorLineStyleLevel &level = line.Levels.emplace_back();
        level.InteriorLine = true;
        level.InteriorLineEffect.Width = 2.7f;
        level.InteriorLineEffect.Color = color;
        TVectorPolygonStyle &polygon = styles.Polygons[k];
        polygon.Levels.clear();
        polygon.Name = line.Name;
        polygon.Levels.emplace_back().Color = color;
    }
}

std::vector<int> DroughtMonitorClasses(const std::vector<int> &dmValues, bool hasDMColumn) {
    std::vector<int> classes(dmValues.size());
    for (size_t k = 0; k < dmValues.size(); ++k)
        classes[k] = hasDMColumn ? std::clamp(dmValues[k], 0, 4) : int(std::min<size_t>(k, 4));
    return classes;
}

namespace {

const char *const DroughtShownId = "DroughtMonitor";
const char *const DroughtWaitId = "DroughtMonitorWait";

// The map's lines of the drought monitor: while no map of it came (the zip not received, or holding
// no shapefile) it waits for it; with its areas drawn, a failing host is named with the host's time of
// the zip they came from. Both go with the layer.
void NoteDroughtMonitor(bool waiting, const std::string &missing, TDateTime shownTime) {
    const std::string host = core::ServiceHost(Configuration.serviceHosts.DroughtMonitor);
    const bool on = ProductsStatus.DMOn;
    net::SetLoaderWait(DroughtWaitId, on && waiting ? std::optional(net::TLoaderWait{"Drought monitor",
                                                                                     "DroughtMonitor", host, missing})
                                                    : std::nullopt);
    net::SetLoaderShown(DroughtShownId, on && shownTime > 0
                                            ? std::optional(net::TLoaderShown{"Drought monitor", "DroughtMonitor",
                                                                              models::DroughtMonitorURL(), shownTime})
                                            : std::nullopt);
}

} // namespace

TZRK4DroughtMonitorProduct::~TZRK4DroughtMonitorProduct() {
    WaitForLoad();
    Outlook.Free();
    NoteDroughtMonitor(false, "", 0);
}

std::string models::DroughtMonitorURL() {
    return core::ServiceHost(Configuration.serviceHosts.DroughtMonitor) + "/data/shapefiles_m/USDM_current_M.zip";
}

void TZRK4DroughtMonitorProduct::Load() {
    std::error_code ec;
    fs::create_directories(DataFolder + "Long", ec);
    std::string failure;
    const std::string shp = DownloadShapefileZip(DataFolder + "Long/", DataFolder + "Long/DM",
                                                 models::DroughtMonitorURL(), "*.shp", "*", &failure);
    Outlook.Initialize();
    struct Publish {
        TZRK4DroughtMonitorProduct &self;
        ~Publish() {
            self.Outlook.FlushNewArrays();
            self.Loaded = true;
        }
    } publish{*this};
    LoadFailure.store(failure);
    const std::string url = models::DroughtMonitorURL();
    if (shp.empty()) {
        NoteDroughtMonitor(true, failure.empty() ? "" : url.substr(url.find_last_of('/') + 1) + " (" + failure + ")",
                           0);
        return;
    }
    // A shapefile that is not whole (a cut download) draws nothing.
    TDroughtMonitorRead read = ReadDroughtMonitorShapefile(shp);
    LoadFailure.store(read.damage);
    TDateTime zipTime = 0;
    try {
        if (read.damage.empty() && !read.areas.empty())
            zipTime = net::FileLastWriteTimeUTC(DataFolder + "Long/" + url.substr(url.find_last_of('/') + 1));
    } catch (const core::EFileError &) {
    }
    NoteDroughtMonitor(false, "", zipTime);
    TStyles &styles = Styles[Outlook.PWorkVecArr == &Outlook.VecArr1 ? 0 : 1];
    BuildDroughtMonitorStyles(styles);
    TVectorObjectArray &work = *Outlook.PWorkVecArr;
    work.resize(read.areas.size());
    builtWithoutDevice_ = !read.areas.empty() && !DeviceReady.load();
    const uint32_t shapeType = Settings.dmFilled ? VectorShapeFilledPolygon : VectorShapeLines;
    for (size_t k = 0; k < read.areas.size(); ++k) {
        TVectorObject &o = work[k];
        o.CreateVectorObjectPaths(&read.areas[k].paths, false, shapeType, false, false, VectorWindingNonZero);
        o.Line.PCustomStyle = &styles.Lines[size_t(read.areas[k].dmClass)];
        o.Polygon.PCustomStyle = &styles.Polygons[size_t(read.areas[k].dmClass)];
    }
}

TDroughtMonitorRead ReadDroughtMonitorShapefile(const std::string &shpPath) {
    TDroughtMonitorRead read;
    read.shpPath = shpPath;
    {
        // The shapefile library skips a record it cannot read: a cut file would pass for a shorter one.
        const gis::TShapefileAccess access;
        read.damage = access.Held() ? ShapefileDamage(shpPath, true) : "the shapefiles stayed busy";
    }
    if (!read.damage.empty())
        return read;
    // The file's class column decides the colour and the drawing order (D0 first); a file without
    // one is coloured by position.
    const int dm = DMColumn(shpPath);
    TZRK4ShapefileObjectRecordArray shapes;
    VIZ4LoadShapefileData(shpPath, 4, dm, true, dm >= 0 ? 1 : 0, shapes);
    std::vector<int> values;
    for (const TZRK4ShapefileObjectRecord &r : shapes)
        values.push_back(r.DBFInt);
    const std::vector<int> classes = DroughtMonitorClasses(values, dm >= 0);
    for (size_t k = 0; k < shapes.size(); ++k)
        read.areas.push_back({std::move(shapes[k].Paths), classes[k]});
    return read;
}

TDroughtMonitorRead ReadDroughtMonitorZip(const std::string &zipPath) {
    TDroughtMonitorRead read;
    const std::string shp = UnzippedShapefile(zipPath, read.damage);
    return shp.empty() ? read : ReadDroughtMonitorShapefile(shp);
}

bool TZRK4DroughtMonitorProduct::Enabled() {
    return ProductsStatus.DMOn;
}

bool TZRK4DroughtMonitorProduct::Changed() {
    return (Loaded || Updating) != ProductsStatus.DMOn;
}

void TZRK4DroughtMonitorProduct::Clear() {
    TZRK4GenericProduct::Clear();
    Outlook.Free();
    Loaded = false;
    NoteDroughtMonitor(false, "", 0);
}

void TZRK4DroughtMonitorProduct::Render() {
    if (!Enabled() || !Loaded)
        return;
    // Areas read before the device existed are built again now that it draws (from the cached file
    // when the host has nothing newer).
    if (builtWithoutDevice_.exchange(false))
        Update(true);
    Outlook.Render();
}

void TZRK4DroughtMonitorProduct::ReadStatus(TMemIniFile &ini, std::string_view section) {
    ProductsStatus.DMOn = ini.ReadBool(section, "DMOn", false);
    if (ProductsStatus.DMOn)
        UpdateGenericProduct(1, true);
}

void TZRK4DroughtMonitorProduct::WriteStatus(TMemIniFile &ini, std::string_view section) {
    ini.WriteBool(section, "DMOn", ProductsStatus.DMOn);
}

void TZRK4DroughtMonitorProduct::ReadProdStatusINI(TMemIniFile &ini, std::string_view section) {
    ReadStatus(ini, section);
}

void TZRK4DroughtMonitorProduct::WriteProdStatusINI(TMemIniFile &ini, std::string_view section) {
    WriteStatus(ini, section);
}

// ---------------------------------------------------------------------------------------------

namespace models {

std::string MiscellaneousStatusText(const std::string &otherLine) {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    std::string text;
    auto line = [&text](const std::string &part) { text += (text.empty() ? "" : "\n") + part; };
    // Short lines that wrap at their spaces in the frame's narrow column; a host is named by its
    // [ServiceHosts] key and its address, "[ServiceHosts] Earthquakes (https://earthquake.usgs.gov)".
    auto from = [](const char *key, const TSharedText &host) {
        return std::string("[ServiceHosts] ") + key + " (" + core::ServiceHost(host) + ")";
    };
    // A layer whose last file was not whole says so, and what it shows in its place.
    NoteQuakeCopy();
    if (const std::string damaged = net::LoaderStatusLine("EarthquakesFile"); !damaged.empty())
        line(damaged);
    else if (s.EarthquakesOn) {
        const int n = core::IsRegularFile(EarthquakeFeedFile()) ? EarthquakeCount.load() : -1;
        line(n >= 0 ? "Earthquakes: " + std::to_string(n) + " in the last day"
                    : "Earthquakes: no feed yet from " + from("Earthquakes", Configuration.serviceHosts.Earthquakes));
    }
    // Each switched-on source says what it holds, or that its file has not come and why.
    NoteFireWaits();
    NoteFireCopy(false);
    NoteFireCopy(true);
    for (const bool VIIRS : {false, true}) {
        if (!(VIIRS ? s.fireVIIRSDetectionsOn : s.fireMODISDetectionsOn))
            continue;
        const std::string source = VIIRS ? "VIIRS" : "MODIS";
        const int n = core::IsRegularFile(FireDetectionZip(VIIRS)) ? FireCounts[VIIRS ? 1 : 0].load() : -1;
        const std::string waiting = net::LoaderStatusLine(FireWaitId(VIIRS));
        // A table that is not whole (a heading that does not describe its rows, fields in no layout
        // the layer reads) is said with its damage.
        const std::string damaged = net::LoaderStatusLine(VIIRS ? "FireVIIRSFile" : "FireMODISFile");
        if (n >= 0 && !damaged.empty())
            line(damaged);
        else if (n >= 0)
            line(source + " fires: " + std::to_string(n) + " in the last 24 hours");
        else if (!waiting.empty())
            line(waiting);
    }
    if (!s.DMOn)
        NoteDroughtMonitor(false, "", 0); // its lines on the map go with the switch
    if (s.DMOn) {
        TZRK4GenericProduct *p = GenericProducts[1].load();
        // A load that found no areas (nothing fetched) is not news of a map.
        auto *drought = dynamic_cast<TZRK4DroughtMonitorProduct *>(p);
        const bool loaded = drought && drought->Loaded && !drought->Outlook.IsRenderEmpty();
        const std::string failure = drought ? drought->LoadFailure.load() : std::string();
        const std::string host = from("DroughtMonitor", Configuration.serviceHosts.DroughtMonitor);
        const std::string url = models::DroughtMonitorURL();
        line(loaded            ? "Drought monitor: loaded"
             : failure.empty() ? "Drought monitor: waiting for " + host
                               : "Drought monitor: missing " + url.substr(url.find_last_of('/') + 1) + " (" + failure +
                                     ") from " + host);
    }
    if (!otherLine.empty())
        line(otherLine);
    return text.empty() ? "No miscellaneous layer is on." : text;
}

namespace {
void PointLayers(int32_t) {
    RenderFireDetections();
    RenderEarthquakes();
}

// The legends of the layers coloured by class: the drought monitor's D0 to D4 and the earthquakes'
// ages. The fire detections have none: every detection is the same flame, whatever its values.
template <size_t N>
bool ClassLegend(bool on, const char *unit, const std::array<std::string, N> &captions, const uint8_t (&rgb)[N][3],
                 std::vector<render::TLegendRequest> &requests) {
    if (!on)
        return false;
    render::TLegendRequest r;
    r.unit = unit;
    for (size_t k = 0; k < N; ++k)
        r.classes.push_back({captions[k], PackColorARGB(255, rgb[k][0], rgb[k][1], rgb[k][2])});
    requests.push_back(r);
    return true;
}

bool DroughtLegend(std::vector<render::TLegendRequest> &requests) {
    return ClassLegend<5>(ProductsStatus.DMOn, "Drought", {"D0", "D1", "D2", "D3", "D4"}, DroughtColors, requests);
}

bool EarthquakeLegend(std::vector<render::TLegendRequest> &requests) {
    return ClassLegend<4>(ProductsStatus.EarthquakesOn, "Quake age", {"0-2 h", "2-8 h", "8-16 h", "Older"}, AgeColors,
                          requests);
}

} // namespace

void InstallMiscellaneousProducts() {
    render::TChainedLayerRoutine<3, PointLayers>::Install();
    render::LegendSources[render::lrDroughtMonitor] = DroughtLegend;
    render::LegendSources[render::lrEarthquakes] = EarthquakeLegend;
    core::TProductHooks &p = core::ProductHooks;
    p.CreateEarthquakesLoader = [] { return new TEarthquakesLoaderThread; };
    p.CreateFireDetectionsLoader = [] { return new TFireDetectionsLoaderThread; };
    core::TGenericProductClass &drought = p.GenericProductClasses[1];
    drought.Create = [](TDateTime interval) { return new TZRK4DroughtMonitorProduct(interval); };
    drought.ReadProdStatusINI = TZRK4DroughtMonitorProduct::ReadStatus;
    drought.WriteProdStatusINI = TZRK4DroughtMonitorProduct::WriteStatus;
}

void FreeMiscellaneousTextures() {
    FireIconTexture.Free();
    FireIconTried = false;
    QuakeBatch.Free();
    FireBatch.Free();
}

} // namespace models
