/*
 * Keeps a table of alert types with colour and visibility, fetches the land and marine CAP alert
 * feeds on a loader thread, and answers the map layers' questions about the alerts in force. Each
 * run parses the feed files kept on disk into a fresh list and swaps it in whole, so readers hold
 * either the old list or the new one. The type table and the length of the style arrays share one
 * lock; the loader object has its own. The type table has to be loaded before the feeds are
 * parsed, because each alert's event name is turned into a row index at that moment.
 */
#include "hazards/nws_products_advisories.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "gis/editors/style_editor_guard.h"
#include "gis/editors/style_editor_support.h"
#include "gis/placefiles/placefile.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "hazards/nws_products.h"
#include "platform/os/thread_pool.h"
#include "render/render.h"
#include "render/render_overlay.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

// The row index is the type number held in an alert's advType and also the index into both style
// deques. Alerts parsed before the rows changed keep their old numbers until the feeds are read
// again.
std::vector<TNWSAdvisoryRecord> NWSAdvisoryTypes;
std::deque<TVectorLineStyle> AdvisoryLineStyles;
std::deque<TVectorPolygonStyle> AdvisoryPolygonStyles;
// Starts as an empty list rather than null, so readers dereference it without a check. A reader
// that loaded the pointer keeps its list alive after the loader stores the next one.
core::TLockedValue<std::shared_ptr<const TNWSAdvisoryList>> ActiveNWSAdvisories{
    std::make_shared<const TNWSAdvisoryList>()};
// Set while the feeds are parsed, not while they are downloaded. The zone queries return nothing
// as long as it is set.
std::atomic<bool> NWSAdvisoriesLoading{false};

std::shared_mutex &NWSAdvisoryTypesLock() {
    static std::shared_mutex lock;
    return lock;
}

namespace nws {
std::function<void()> AdvisoryTypesChanged;
} // namespace nws

namespace {

// Guards the gLoader pointer and the decision to replace it, not the work of a running loader.
std::mutex gLoaderLock;
std::unique_ptr<TNWSAdvisoryLoader> gLoader;

std::string TypesFile() {
    return DataFolder + "NWSAdvisories.dat";
}

// Maps 0..255 to 0..1, so 51 becomes 0.2. The alpha of c is not used; the caller chooses it.
TVector4 Fractions(const TRGBQuad &c, float alpha) {
    return {c.Red / 255.0f, c.Green / 255.0f, c.Blue / 255.0f, alpha};
}

// Integers of a FIPS6 text: one code, or several separated by blanks; parts that are no integer are
// left out.
void ReadCountyCodes(std::string_view text, std::vector<int32_t> &out) {
    // "029071 029073" gives 29071 and 29073: leading zeros vanish, so the codes compare as plain
    // numbers with the FIPS column of the zone table.
    for (const std::string &part : Explode(" ", nws::TrimView(text))) {
        int value = 0;
        if (nws::ReadInteger(nws::TrimView(part), value))
            out.push_back(value);
    }
}

// The zone codes of a UGC text: "MOZ061 MOZ062" gives MO061 and MO062; county codes (MOC071) and
// anything else are not taken.
void ReadZoneCodes(std::string_view text, std::vector<TNWSAdvisoryPFZoneCode> &out) {
    for (const std::string &part : Explode(" ", nws::TrimView(text))) {
        const std::string_view code = nws::TrimView(part);
        // The length test comes first, which keeps code[2] and substr(3) in range for short or
        // empty parts.
        if (code.size() == 6 && code[2] == 'Z')
            out.push_back(std::string(code.substr(0, 2)) + std::string(code.substr(3)));
    }
}

// An XML date-time as local time: UTC plus the offset taken at start-up; 0 when unreadable.
TDateTime LocalTimeOf(std::string_view text) {
    TDateTime utc = 0;
    if (!gis::ParseISO8601(nws::TrimView(text), utc))
        return 0;
    // TDateTime counts days, hence the division: an offset of -6 hours subtracts 0.25.
    return utc + LocalUTCOffsetHours() / 24.0;
}

void AddUnique(std::vector<TNWSAdvisoryPFZoneCode> &codes, const TNWSAdvisoryPFZoneCode &code) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end())
        codes.push_back(code);
}

void ReadGeocode(const pugi::xml_node &geocode, TNWSAdvisory &a) {
    // Pairs of valueName and value, each value read by the name before it, whatever the order: the
    // first alert service wrote FIPS6 and UGC with all codes of a kind in one value, api.weather.gov
    // writes SAME before UGC with one pair per code.
    std::string name;
    for (pugi::xml_node child = geocode.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string_view element = child.name();
        if (element == "valueName") {
            name = nws::TrimView(child.child_value());
        } else if (element == "value") {
            if (name == "FIPS6" || name == "SAME")
                ReadCountyCodes(child.child_value(), a.cFIPS);
            else if (name == "UGC")
                ReadZoneCodes(child.child_value(), a.cUGC);
            // A name serves one value. A second value without its own valueName is ignored instead
            // of being read under the previous name.
            name.clear();
        }
    }
    // Counties are a fallback: zones named by the feed are taken as they are. An alert whose UGC
    // lists only "MOC071" leaves cUGC empty, and the zones of county 29071 are then looked up from
    // its FIPS code. AddUnique is needed because neighbouring counties can share a zone.
    if (!a.cUGC.empty())
        return;
    for (int32_t fips : a.cFIPS)
        for (const TNWSAdvisoryPFZoneCode &zone : nws::ZonesOfCounty(fips))
            AddUnique(a.cUGC, zone);
}

// The zone layers follow the new list; they are asked from the UI thread when the program has one.
void AskZoneLayersToFollow() {
    const auto &run = net::UIHooks().RunOnUIThread;
    if (run)
        run([] { core::CallHook(core::ProductHooks.UpdateCounties); }, false);
    else
        core::CallHook(core::ProductHooks.UpdateCounties);
}

// ---- gis::AdvisoryHooks

size_t TypeCount() {
    std::shared_lock lock(NWSAdvisoryTypesLock());
    return NWSAdvisoryTypes.size();
}

// An index past the table counts as hidden. Alerts of no known type drop out this way while the
// table has no row numbered NWSAdvisoryTypeNone.
bool TypeVisible(size_t type) {
    std::shared_lock lock(NWSAdvisoryTypesLock());
    return type < NWSAdvisoryTypes.size() && NWSAdvisoryTypes[type].Visible;
}

std::string TypeCustomStyle(size_t type) {
    std::shared_lock lock(NWSAdvisoryTypesLock());
    return type < NWSAdvisoryTypes.size() ? NWSAdvisoryTypes[type].CustomStyle : std::string();
}

std::vector<gis::TActiveAdvisory> ActiveAdvisoriesForZones() {
    std::vector<gis::TActiveAdvisory> out;
    if (NWSAdvisoriesLoading)
        return out;
    const std::shared_ptr<const TNWSAdvisoryList> list = ActiveNWSAdvisories.load();
    for (const TNWSAdvisory &a : *list)
        out.push_back({a.advType, a.cUGC});
    return out;
}

// The table lock covers only the lookup and is released on return. The style behind the pointer is
// rewritten under gis::StyleEditLock, so hold that lock while reading it.
TVectorLineStyle *LineStyleOfType(size_t type) {
    // The deque only grows: the element stays where it is once made.
    std::shared_lock lock(NWSAdvisoryTypesLock());
    return type < AdvisoryLineStyles.size() ? &AdvisoryLineStyles[type] : nullptr;
}

TVectorPolygonStyle *PolygonStyleOfType(size_t type) {
    std::shared_lock lock(NWSAdvisoryTypesLock());
    return type < AdvisoryPolygonStyles.size() ? &AdvisoryPolygonStyles[type] : nullptr;
}

std::vector<render::TZoneAdvisory> ZoneAdvisories(const std::string &code) {
    std::vector<render::TZoneAdvisory> out;
    if (NWSAdvisoriesLoading || code.empty())
        return out;
    const std::shared_ptr<const TNWSAdvisoryList> list = ActiveNWSAdvisories.load();
    // TypeVisible takes the table lock for each alert. Do not hold that lock around this loop: one
    // thread may not lock a std::shared_mutex twice.
    for (const TNWSAdvisory &a : *list)
        if (TypeVisible(a.advType) && std::find(a.cUGC.begin(), a.cUGC.end(), code) != a.cUGC.end())
            out.push_back({a.advTypeString, a.effective, a.expires});
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Type table

void TNWSAdvisoryRecord::FromString(std::string_view line) {
    // Fields are name, visibility, colour, custom style. Missing trailing fields get defaults: a
    // row without the second field is hidden, while any second field other than "0" makes the type
    // visible.
    const TExplodeArray fields = Explode("|", line);
    Name = fields[0];
    Visible = fields.size() > 1 && fields[1] != "0";
    Color = fields.size() > 2 ? ARGBToRGBQuad(ParseARGBText(fields[2])) : TRGBQuad{};
    CustomStyle = fields.size() > 3 ? std::string(nws::TrimView(fields[3])) : std::string();
}

// Writes the fields in the order FromString reads them. Nothing is escaped, so Name and
// CustomStyle must not contain "|" or a line end.
std::string TNWSAdvisoryRecord::ToString() const {
    return Name + "|" + (Visible ? "1" : "0") + "|" +
           ColorToRGBAText(MakeARGB(Color.Red, Color.Green, Color.Blue, Color.Alpha)) + "|" + CustomStyle;
}

void LoadNWSAdvisoryTypes() {
    std::vector<TNWSAdvisoryRecord> types;
    std::string bytes;
    // A file that cannot be read leaves types empty, and the empty table still replaces the one in
    // memory.
    if (core::ReadFileBytes(TypesFile(), bytes)) {
        // A byte-order mark left in place would become part of the first row's name, and that type
        // would then match no event.
        if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
            bytes.erase(0, 3);
        for (const std::string &raw : Explode("\n", bytes)) {
            std::string line = raw;
            // Splitting at line feeds leaves the carriage return behind. In a short row such as
            // "X|0" the field would read "0\r", differ from "0" and turn the type visible.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find('|') == std::string::npos)
                continue;
            types.emplace_back().FromString(line);
        }
    }
    {
        // The block ends the lock before UpdateNWSAdvisoryStyles is called, which takes the same
        // lock exclusively and would otherwise deadlock.
        std::unique_lock lock(NWSAdvisoryTypesLock());
        NWSAdvisoryTypes = std::move(types);
    }
    UpdateNWSAdvisoryStyles();
    core::CallHook(nws::AdvisoryTypesChanged);
}

void SaveNWSAdvisoryTypes() {
    std::string text;
    {
        // The text is put together under the lock and written after its release, so a slow disk
        // does not hold up readers of the table.
        std::shared_lock lock(NWSAdvisoryTypesLock());
        for (const TNWSAdvisoryRecord &t : NWSAdvisoryTypes)
            text += t.ToString() + "\r\n";
    }
    try {
        core::WriteFileAtomically(TypesFile(), text);
    } catch (const core::EFileError &) {
        // A table that cannot be written stays as it is in memory; the next edit writes again.
    }
}

void UpdateNWSAdvisoryStyles() {
    // Under the style lock the renderer reads styles with, and under the table's lock, which guards
    // the arrays' length for the zone layers' lookups.
    std::unique_lock edit(gis::StyleEditLock());
    // The style lock is taken before the table lock. Code that needs both must keep this order: a
    // thread that holds the style lock and calls LineStyleOfType takes them in the same order.
    std::unique_lock lock(NWSAdvisoryTypesLock());
    const TVectorLineStyle *baseLine = FindGISLineStyle("NWSAdvisories");
    const TVectorPolygonStyle *basePolygon = FindGISPolygonStyle("NWSAdvisories");
    // The arrays are never shortened, since pointers to their elements are handed out. After the
    // table shrinks, the surplus entries keep their last style.
    while (AdvisoryLineStyles.size() < NWSAdvisoryTypes.size())
        AdvisoryLineStyles.emplace_back();
    while (AdvisoryPolygonStyles.size() < NWSAdvisoryTypes.size())
        AdvisoryPolygonStyles.emplace_back();
    for (size_t i = 0; i < NWSAdvisoryTypes.size(); ++i) {
        const TRGBQuad &c = NWSAdvisoryTypes[i].Color;
        TVectorLineStyle &line = AdvisoryLineStyles[i];
        line.Name = NWSAdvisoryTypes[i].Name;
        line.Levels.clear();
        if (baseLine) {
            line.HardTransitions = baseLine->HardTransitions;
            line.InterpolateAttributes = baseLine->InterpolateAttributes;
            // Each level is a copy of the base level, so width and other attributes follow the
            // "NWSAdvisories" style while the interior line is switched on and takes the type's
            // colour at full opacity.
            for (TVectorLineStyleLevel level : baseLine->Levels) {
                level.InteriorLine = true;
                level.InteriorLineEffect.Color = Fractions(c, 1);
                line.Levels.push_back(level);
            }
        } else {
            TVectorLineStyleLevel &level = line.Levels.emplace_back();
            level.InteriorLine = true;
            level.InteriorLineEffect.Color = Fractions(c, 1);
            level.InteriorLineEffect.Width = 1.8f;
        }
        TVectorPolygonStyle &polygon = AdvisoryPolygonStyles[i];
        polygon.Name = NWSAdvisoryTypes[i].Name;
        // The texture objects are handed over before clear(), as their handles are lost with the
        // levels.
        for (TVectorPolygonStyleLevel &level : polygon.Levels)
            gis::RetireStyleTexture(level.TextureObject);
        polygon.Levels.clear();
        if (basePolygon) {
            polygon.HardTransitions = basePolygon->HardTransitions;
            for (const TVectorPolygonStyleLevel &from : basePolygon->Levels) {
                // The copy must not carry the base level's texture object: the loop above would
                // retire it at the next update while the base style still uses it.
                TVectorPolygonStyleLevel level = gis::CopyLevelWithoutTexture(from);
                // Opacity comes from the base style here; the type's own alpha counts only in the
                // fallback without a base style, where 51 gives 0.2.
                level.Color = Fractions(c, from.Color.a);
                polygon.Levels.push_back(std::move(level));
            }
        } else {
            TVectorPolygonStyleLevel &level = polygon.Levels.emplace_back();
            level.Color = level.Color2 = Fractions(c, c.Alpha / 255.0f);
        }
    }
}

// Any event name containing "Small Craft Advisory", such as "Small Craft Advisory for Hazardous
// Seas", is looked up as the plain one. Otherwise the match is exact and case-sensitive, and the
// first of equal names wins. The search stops before index NWSAdvisoryTypeNone, so a found row
// cannot be mistaken for "none".
uint8_t FindNWSAdvisoryType(const std::string &eventName) {
    const std::string name =
        eventName.find("Small Craft Advisory") != std::string::npos ? std::string("Small Craft Advisory") : eventName;
    std::shared_lock lock(NWSAdvisoryTypesLock());
    for (size_t i = 0; i < NWSAdvisoryTypes.size() && i < NWSAdvisoryTypeNone; ++i)
        if (NWSAdvisoryTypes[i].Name == name)
            return static_cast<uint8_t>(i);
    return NWSAdvisoryTypeNone;
}

// ---------------------------------------------------------------------------------------------
// Loader

void TNWSAdvisoryLoader::Execute() {
    platform::os::SetCurrentThreadName("NWSAdvisoryLoaderThread");
    workingFlag = true;
    // Closing is checked once, before the load; a load already begun runs to its end.
    if (!ApplicationClosing)
        nws::LoadNWSAdvisories();
    workingFlag = false;
}

// Returns true when a new run was started, and false when alerts are off, a run is still going or
// the last one began too recently. Calling it often is therefore harmless.
bool StartNWSAdvisoryLoader() {
    if (!ProductsStatus.NWSAdvisoriesOn)
        return false;
    // Declared outside the locked block, so the replaced loader is destroyed after gLoaderLock is
    // released.
    std::unique_ptr<TNWSAdvisoryLoader> old;
    {
        std::lock_guard lock(gLoaderLock);
        const TDateTime now = core::ProductClock.NowLocal();
        // The difference is in days: 0.005 times 1440 is 7.2 minutes. The interval counts from the
        // start of the last run, since LastUpdated is set before Start.
        if (gLoader &&
            (!gLoader->Finished() || (now - gLoader->LastUpdated.load()) * 1440.0 <= nws::AdvisoryReloadMinutes))
            return false;
        old = std::move(gLoader);
        gLoader = std::make_unique<TNWSAdvisoryLoader>();
        gLoader->LastUpdated = now;
        gLoader->Start();
    }
    return true;
}

// Starts nothing itself. A time of 0 makes the interval look long past, so the next
// StartNWSAdvisoryLoader begins a run, provided the current one has finished.
void ForceNWSAdvisoryReload() {
    std::lock_guard lock(gLoaderLock);
    if (gLoader)
        gLoader->LastUpdated = 0;
}

namespace nws {

// Trailing slashes are removed because the feed paths are appended directly. An empty result means
// that nothing is downloaded.
std::string NWSAlertsHost() {
    std::string host = Configuration.serviceHosts.NWSAlerts.load();
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

std::string LandAdvisoriesFile() {
    return DataFolder + "Text/land_advisories.xml";
}

std::string MarineAdvisoriesFile() {
    return DataFolder + "Text/marine_advisories.xml";
}

std::vector<TNWSAdvisoryPFZoneCode> ZonesOfCounty(int32_t fips) {
    std::vector<TNWSAdvisoryPFZoneCode> zones;
    const TFIPSForecastZoneCorrelation *begin = FIPSForecastZoneTable, *end = begin + FIPSForecastZoneTableCount;
    // The binary search needs the table sorted ascending by FIPS, which also puts a county's rows
    // next to each other for the loop below. A code without a row gives an empty list.
    const TFIPSForecastZoneCorrelation *row =
        std::lower_bound(begin, end, fips, [](const TFIPSForecastZoneCorrelation &r, int32_t f) { return r.FIPS < f; });
    for (; row != end && row->FIPS == fips; ++row)
        AddUnique(zones, row->UGC);
    return zones;
}

// Appends to out, so the land and marine feeds can fill one list. Both failure returns come before
// the first entry is added, which leaves out unchanged; a feed without entries succeeds.
bool ReadNWSAdvisoryFeed(std::string_view xml, TNWSAdvisoryList &out) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return false;
    const pugi::xml_node root = doc.document_element();
    if (!root)
        return false;
    for (pugi::xml_node entry = root.child("entry"); entry; entry = entry.next_sibling("entry")) {
        TNWSAdvisory &a = out.emplace_back();
        for (pugi::xml_node child = entry.first_child(); child; child = child.next_sibling()) {
            // pugixml does not resolve namespaces, so elements are matched with their literal
            // "cap:" prefix.
            const std::string_view name = child.name();
            if (name == "id") {
                a.link = child.child_value();
            } else if (name == "cap:event") {
                a.advTypeString = child.child_value();
                a.advType = FindNWSAdvisoryType(a.advTypeString);
            } else if (name == "cap:expires") {
                a.expires = LocalTimeOf(child.child_value());
            } else if (name == "cap:effective") {
                a.effective = LocalTimeOf(child.child_value());
            } else if (name == "cap:areaDesc") {
                a.areaDesc = child.child_value();
            } else if (name == "cap:urgency") {
                a.urgency = child.child_value();
            } else if (name == "cap:severity") {
                a.severity = child.child_value();
            } else if (name == "cap:certainty") {
                a.certainty = child.child_value();
            } else if (name == "cap:geocode") {
                ReadGeocode(child, a);
            }
        }
    }
    return true;
}

void LoadNWSAdvisories() {
    const std::string host = NWSAlertsHost();
    if (!host.empty()) {
        // The results are not checked, because parsing works from the files on disk: after a
        // failed download the last feed kept is read again.
        DownloadFileIfModified(host + std::string(LandAlertsPath), LandAdvisoriesFile(), "NWSAdvisoriesLand");
        DownloadFileIfModified(host + std::string(MarineAlertsPath), MarineAdvisoriesFile(), "NWSAdvisoriesMaritime");
    }
    // Raised only after the downloads, so the zone queries go on answering from the old list
    // during slow transfers.
    NWSAdvisoriesLoading = true;
    auto list = std::make_shared<TNWSAdvisoryList>();
    bool complete = true;
    for (const std::string &file : {LandAdvisoriesFile(), MarineAdvisoriesFile()}) {
        std::string bytes;
        // A feed that never arrived holds no alerts; one that is no XML ends the run with the list
        // of the last run left in place.
        if (core::ReadFileBytes(file, bytes) && !ReadNWSAdvisoryFeed(bytes, *list)) {
            complete = false;
            break;
        }
    }
    if (complete)
        ActiveNWSAdvisories.store(std::move(list));
    // Must be cleared before the zone layers are asked to follow, since ActiveAdvisoriesForZones
    // returns an empty list while it is set.
    NWSAdvisoriesLoading = false;
    NoteAdvisoriesShown();
    if (complete)
        AskZoneLayersToFollow();
}

namespace {

// The land and the marine alerts are one feed of the host, asked for by region.
std::string AlertsFeedURL() {
    // Cuts the path at its query: "/a?b" gives "/a". Without a question mark find returns npos and
    // the whole path stays.
    return NWSAlertsHost() + std::string(LandAlertsPath.substr(0, LandAlertsPath.find('?')));
}

} // namespace

void NoteAdvisoriesShown() {
    std::error_code ec;
    const std::string file = LandAdvisoriesFile();
    // The land file alone decides whether alerts count as shown. The error_code overload keeps a
    // file system error from throwing.
    const bool shown = ProductsStatus.NWSAdvisoriesOn && fs::is_regular_file(file, ec);
    // The alerts shown are those of the last feed kept, as old as its download (the host's own time
    // of it where it gave one).
    net::SetLoaderShown(AdvisoriesShownId,
                        shown ? std::optional(net::TLoaderShown{"NWS All Advisories", "NWSAlerts", AlertsFeedURL(),
                                                                net::FileLastWriteTimeUTC(file)})
                              : std::nullopt);
    // Nothing came yet while the host fails.
    TDateTime since = 0;
    std::string error;
    // Excludes shown, so the two states are not reported together. The host is asked about last,
    // when the cheaper conditions already hold.
    const bool waiting = ProductsStatus.NWSAdvisoriesOn && !shown && !NWSAlertsHost().empty() &&
                         net::HostFailing(NWSAlertsHost(), since, error);
    net::SetLoaderWait(
        AdvisoriesShownId + std::string("Wait"),
        waiting ? std::optional(net::TLoaderWait{"NWS All Advisories", "NWSAlerts", net::URLOrigin(NWSAlertsHost())})
                : std::nullopt);
}

// Ownership stays with gLoader. The pointer is good until StartNWSAdvisoryLoader replaces the
// loader or FreeNWSAdvisoryLoader drops it.
TNWSAdvisoryLoader *CurrentNWSAdvisoryLoader() {
    std::lock_guard lock(gLoaderLock);
    return gLoader.get();
}

void FreeNWSAdvisoryLoader() {
    std::unique_ptr<TNWSAdvisoryLoader> old;
    {
        std::lock_guard lock(gLoaderLock);
        // Only the pointer moves under the lock; the loader is destroyed after the block, so its
        // destructor does not run while gLoaderLock is held.
        old = std::move(gLoader);
    }
}

// Reports the first obstacle that applies, in the order switch, zone shapes, feed file. The count
// covers both feeds and includes hidden types, while the time is that of the land file.
std::string AdvisoryStatusText() {
    if (!ProductsStatus.NWSAdvisoriesOn)
        return "NWS alerts: off";
    std::error_code ec;
    if (!fs::is_directory(DataFolder + "geodata/PFZones2022", ec))
        return "NWS alerts: forecast zones missing (GIS Complement)";
    const std::string file = LandAdvisoriesFile();
    if (!fs::is_regular_file(file, ec))
        return "NWS alerts: no feed received yet from " + NWSAlertsHost();
    std::string time;
    FormatDisplayTime(true, nullptr, time, FileLastWriteTime(file));
    return "NWS alerts: " + std::to_string(ActiveNWSAdvisories.load()->size()) + " active (feed of " + time + ")";
}

void InstallAdvisoryHooks() {
    gis::TAdvisoryHooks &h = gis::AdvisoryHooks;
    h.AdvisoryTypeCount = TypeCount;
    h.AdvisoryTypeVisible = TypeVisible;
    h.AdvisoryTypeCustomStyle = TypeCustomStyle;
    h.ActiveAdvisories = ActiveAdvisoriesForZones;
    h.AdvisoryLineStyle = LineStyleOfType;
    h.AdvisoryPolygonStyle = PolygonStyleOfType;
    h.ForceNWSAdvisoryReload = ForceNWSAdvisoryReload;
    gis::GISEditorHooks.UpdateNWSAdvisoryStyles = UpdateNWSAdvisoryStyles;
    // The lambda drops the result, so a caller of the hook does not learn whether a run began.
    core::ProductHooks.StartNWSAdvisoryLoader = [] { StartNWSAdvisoryLoader(); };
    render::OverlayHooks.ZoneAdvisories = ZoneAdvisories;
}

} // namespace nws
