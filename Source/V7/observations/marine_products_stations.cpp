// The NDBC station table: the index file, the identifier list, the station types from NDBC's
// station table, the generator of index lines, and the dead-buoy hider.
#include "observations/marine_products.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "observations/buoy_explorer.h"
#include "platform/os/thread_pool.h"
#include "render/render_dx11.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

// Holds the marine station table and the identifier list that finds positions in it. At start the
// installed fixed-column index is read, then the active-station XML kept from an earlier run is
// merged in. Later a background hider fetches newer data, but writes only the atomic type and
// hidden fields and never resizes the table, so other threads can go on reading it. Table and
// identifier list must grow together and in the same order. At shutdown the threads end before the
// identifiers are freed. Separate functions generate index lines from NDBC's text files.
std::vector<TNDBCStation> NDBCStations;
std::unique_ptr<TNDBCStationIdList> NDBCStationIds;
std::atomic<bool> NDBCHiderStarted{false};

// The position in this table is the type number stored in the index file and in stn_type, so
// entries must not be reordered or removed; a new caption belongs at the end.
const std::array<const char *, 56> NDBCStationTypeCaptions = {
    "Atlas Buoy",
    "3-meter discus buoy",
    "Drifting Buoy",
    "2.6-meter discus buoy",
    "Indian Tsunami Buoy",
    "Offshore Buoy",
    "2.5-meter ODAS buoy",
    "C-MAN Station",
    "ETD",
    "Test station",
    "Waverider Buoy",
    "Water Level Observation Network",
    "STB - SAIC Tsunami Buoy",
    "6-meter NOMAD buoy",
    "Buoy",
    "Ocean Reference Station",
    "2.4-meter discus buoy",
    "2.3-meter NOOSS buoy",
    "2.3-meter foam discus buoy",
    "Water Quality Station",
    "3-meter foam buoy",
    "10-meter discus buoy",
    "Fixed Structure Weather Station",
    "NERRS Water Quality Station",
    "NERRS Weather Station",
    "Weather Station",
    "Mobile Offshore Drilling Unit",
    "Platform",
    "1.8-meter discus buoy",
    "12-meter discus buoy",
    "Offshore Tower",
    "USCG Large Navigational Buoy",
    "Fixed Drilling Platform",
    "TABS II",
    "Shorebased Tower",
    "Oil Platform",
    "GE",
    "Platform BTA",
    "2.4-meter foam hull buoy",
    "Coastal Marine Station",
    "Moored Buoy",
    "Bottom Mounted ADCP",
    "Marine Observation Station",
    "Marine Observation Buoy",
    "CICORE water quality station",
    "CBOS Station",
    "Long Island Ferry",
    "GLOS Weather Station",
    "ELB",
    "2-meter discus buoy",
    "Canadian NOMAD buoy",
    "ATON",
    "Lightship",
    "MAREX",
    "Platform EXXON 6",
    "Platform EXXON",
};

// Written out because std::atomic members cannot be copied, and the vector of stations copies its
// elements. The fields are read one after another, so the copy is not one atomic snapshot of the
// station.
TNDBCStation::TNDBCStation(const TNDBCStation &other)
    : id(other.id), stn_type(other.stn_type.load()), X(other.X), Y(other.Y), represented(other.represented.load()),
      hidden(other.hidden.load()) {}

TNDBCStation &TNDBCStation::operator=(const TNDBCStation &other) {
    id = other.id;
    stn_type = other.stn_type.load();
    X = other.X;
    Y = other.Y;
    represented = other.represented.load();
    hidden = other.hidden.load();
    return *this;
}

// A repeated identifier keeps its first position in the index, yet still takes a place in ids_, so
// that later identifiers stay level with their stations. Callers add in the order of NDBCStations.
void TNDBCStationIdList::Add(const std::string &id) {
    index_.try_emplace(core::UpperCaseAscii(id), static_cast<int>(ids_.size()));
    ids_.push_back(id);
}

// Both sides are put in upper case, so case does not matter. An unknown identifier gives -1, which
// callers must test before indexing the table.
int TNDBCStationIdList::IndexOf(std::string_view id) const {
    const auto it = index_.find(core::UpperCaseAscii(id));
    return it == index_.end() ? -1 : it->second;
}

namespace {

// The hider of this run: started from the rendering thread, waited for at shutdown.
std::mutex hiderLock;
std::unique_ptr<TNDBCDeadBuoyHider> hider;
TDateTime hiderStartedAt = 0; // local time; under hiderLock
// A list was read in this run; else why the last hider got none (under failureLock: the hider's
// thread writes it while a waiter may hold hiderLock).
std::atomic<bool> activeStationsRead{false};
// Set when a hider's run ends, with or without a list, so that the list is not reported missing
// while the first attempt is still running.
std::atomic<bool> hiderEnded{false};
std::mutex failureLock;
std::string activeStationsFailure;

bool IsIdCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string ProvenanceLine(std::string_view provenance) {
    std::string line = "# " + std::string(provenance);
    // A line of 26 characters would be read as a station.
    if (line.size() == marine::StationIndexLineLength)
        line += '.';
    return line + "\n";
}

// Appends the line of a station not seen before; false when the line could not be made.
bool AppendIndexLine(std::string &out, std::set<std::string> &seen, std::string_view id, int type, double lat,
                     double lon) {
    const std::string upper = core::UpperCaseAscii(id);
    const std::string line = marine::StationIndexLine(upper, type, lat, lon);
    // The line is tested before the identifier is recorded, so a row that could not be formatted
    // does not block a later good row of the same station.
    if (line.empty() || !seen.insert(upper).second)
        return false;
    out += line + "\n";
    return true;
}

} // namespace

namespace marine {

// Columns count from 1 and include both ends: columns 2 to 4 of "ABCDE" are "BCD". A line that is
// too short gives what it has, or nothing; first must be at least 1.
std::string_view Columns(std::string_view line, size_t first, size_t last) {
    if (first > line.size())
        return {};
    return line.substr(first - 1, last - first + 1);
}

const char *StationTypeCaption(int type) {
    return type >= 0 && type < static_cast<int>(NDBCStationTypeCaptions.size())
               ? NDBCStationTypeCaptions[static_cast<size_t>(type)]
               : "Unknown";
}

namespace {
// The words of a caption, lower case: letters, digits and decimal points ("2.6-meter" gives "2.6"
// and "meter").
std::vector<std::string> CaptionWords(std::string_view caption) {
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        // Points count as letters so that "2.6" stays whole; those at either end of a word are
        // punctuation and are dropped, so "No." becomes "no".
        while (!word.empty() && word.back() == '.')
            word.pop_back();
        while (!word.empty() && word.front() == '.')
            word.erase(0, 1);
        if (!word.empty())
            words.push_back(word);
        word.clear();
    };
    for (const char c : caption) {
        // The cast to unsigned char is required: std::tolower is undefined for the negative values
        // that a char may hold.
        const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.')
            word += l;
        else
            flush();
    }
    flush();
    return words;
}

// The position of "Marine Observation Station" in the caption table, used when nothing fits
// better.
constexpr int MarineObservationStationType = 42;
} // namespace

// Tries the whole caption first, ignoring case, then compares words. "3-meter buoy" shares three
// words with "3-meter discus buoy" and with "3-meter foam buoy", and the earlier one, type 1, wins
// the tie. Blank text gives -1; text that shares no word gives the general type.
int StationTypeOfCaption(std::string_view caption) {
    const std::string text = core::TrimBlanks(caption);
    if (text.empty())
        return -1;
    for (size_t i = 0; i < NDBCStationTypeCaptions.size(); ++i)
        if (core::SameTextAscii(text, NDBCStationTypeCaptions[i]))
            return static_cast<int>(i);
    const std::vector<std::string> words = CaptionWords(text);
    const auto has = [&](const std::string &w) { return std::find(words.begin(), words.end(), w) != words.end(); };
    int best = MarineObservationStationType;
    size_t bestShared = 0, bestLength = 0;
    for (size_t i = 0; i < NDBCStationTypeCaptions.size(); ++i) {
        const std::vector<std::string> candidate = CaptionWords(NDBCStationTypeCaptions[i]);
        size_t shared = 0;
        bool otherSize = false;
        for (const std::string &w : candidate) {
            if (has(w))
                ++shared;
            else if (w[0] >= '0' && w[0] <= '9')
                otherSize = true;
        }
        // Most words shared; of those, the plainest caption (fewest words of its own).
        if (otherSize || shared == 0 || shared < bestShared || (shared == bestShared && candidate.size() >= bestLength))
            continue;
        best = static_cast<int>(i);
        bestShared = shared;
        bestLength = candidate.size();
    }
    return best;
}

// Maps the list's short kinds to captions rather than to numbers, so the type is found through the
// same table. Other words go through the caption matching.
int StationTypeOfActiveStationsType(std::string_view type) {
    // The list's own words for its kinds of station.
    static const std::pair<const char *, const char *> kinds[] = {{"buoy", "Buoy"},
                                                                  {"fixed", "Fixed Structure Weather Station"},
                                                                  {"dart", "Moored Buoy"},
                                                                  {"tao", "Atlas Buoy"},
                                                                  {"oilrig", "Oil Platform"},
                                                                  {"other", "Marine Observation Station"},
                                                                  {"usv", "Marine Observation Station"}};
    const std::string text = core::TrimBlanks(type);
    for (const auto &[kind, caption] : kinds)
        if (core::SameTextAscii(text, kind))
            return StationTypeOfCaption(caption);
    const int byWords = StationTypeOfCaption(text);
    // Blank text would give -1, which MergeActiveStations would store in a byte as 255; the
    // general type stands in, so the result is never negative.
    return byWords < 0 ? MarineObservationStationType : byWords;
}

std::string NDBCHostBase() {
    return net::ServiceHostBase(Configuration.serviceHosts.NDBC);
}

std::string TextFolder() {
    return DataFolder + "Text/";
}

std::string StationIndexPath() {
    return dx11::ResolveShaderPath("indices/NDBC.dat");
}

bool TryReadInteger(std::string_view text, int &value) {
    const std::string t = core::TrimBlanks(text);
    std::string_view body = t;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // Nine digits at most, so the largest number, 999999999, fits an int and the loop cannot
    // overflow. A sign on its own is refused, and value is left untouched on any failure.
    if (body.empty() || body.size() > 9)
        return false;
    int v = 0;
    for (char c : body) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Reads what StationIndexLine writes: identifier in columns 1 to 5, type in 7 and 8, latitude in
// 10 to 17, longitude in 19 to 26. Any other length is refused, which is also how comment lines
// are passed over. The station is changed only after all three numbers were read.
bool ParseStationIndexLine(std::string_view line, TNDBCStation &station) {
    if (line.size() != StationIndexLineLength)
        return false;
    int type = 0;
    float lat = 0, lon = 0;
    if (!TryReadInteger(Columns(line, 7, 8), type) || !TryAnsiStrToSingle(Columns(line, 10, 17), lat) ||
        !TryAnsiStrToSingle(Columns(line, 19, 26), lon))
        return false;
    station.id = core::TrimBlanks(Columns(line, 1, 5));
    // Two columns can hold a negative type such as -1; it becomes 255, which lies beyond the
    // captions and so reads "Unknown".
    station.stn_type = type >= 0 && type <= 255 ? static_cast<uint8_t>(type) : uint8_t{255};
    station.Y = lat;
    station.X = lon;
    station.hidden = false;
    station.represented = false;
    return true;
}

void LoadNDBCStationsFrom(const std::string &path) {
    if (!NDBCStations.empty())
        return;
    // Opened as binary, so a Windows line end leaves a '\r' that must be removed below, or the
    // line would be one character too long and be refused.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        TNDBCStation station;
        if (ParseStationIndexLine(line, station))
            NDBCStations.push_back(station);
    }
    // Created even when the file gave no stations, so that a merge can still fill the table. The
    // loop then adds identifiers in table order, which makes their positions match.
    if (!NDBCStationIds)
        NDBCStationIds = std::make_unique<TNDBCStationIdList>();
    for (const TNDBCStation &s : NDBCStations)
        NDBCStationIds->Add(s.id);
}

void ResetNDBCStations() {
    // Comes first because it joins the threads that use the table. It must also run before
    // hiderLock is taken here, since the wait inside it locks the same mutex, which is not
    // recursive.
    FreeNDBCStationList();
    NDBCStations.clear();
    NDBCHiderStarted = false;
    std::lock_guard guard(hiderLock);
    hider.reset();
    hiderStartedAt = 0;
    activeStationsRead = false;
    hiderEnded = false;
    std::lock_guard failure(failureLock);
    activeStationsFailure.clear();
}

// Reads the first four words and ignores the rest: "30.000 N 90.000 W" gives 30 and -90. On
// failure lat may already have been written, so callers go by the result alone.
bool ParseStationLocation(std::string_view text, double &lat, double &lon) {
    std::vector<std::string> tokens;
    for (const std::string &piece : SplitOnSpaces(text))
        if (!piece.empty() && tokens.size() < 4)
            tokens.push_back(piece);
    if (tokens.size() < 4)
        return false;
    const std::string ns = core::UpperCaseAscii(tokens[1]), ew = core::UpperCaseAscii(tokens[3]);
    if ((ns != "N" && ns != "S") || (ew != "E" && ew != "W"))
        return false;
    if (!TryAnsiStrToDouble(tokens[0], lat) || !TryAnsiStrToDouble(tokens[2], lon))
        return false;
    if (ns == "S")
        lat = -lat;
    if (ew == "W")
        lon = -lon;
    return true;
}

// Field 0 is the identifier, 2 the type and 6 the location. Three fields are enough for a row; one
// without a readable location still serves to set a type, and hasLocation tells the two apart.
bool ReadStationTableLine(std::string_view line, TStationTableRow &row) {
    const std::string trimmed = core::TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == '#')
        return false;
    const TExplodeArray fields = Explode("|", trimmed);
    if (fields.size() < 3)
        return false;
    // Starts from an empty row, so nothing of an earlier line survives in a caller's reused
    // variable.
    row = TStationTableRow{};
    row.id = core::TrimBlanks(fields[0]);
    row.ttype = core::TrimBlanks(fields[2]);
    if (fields.size() > 6)
        row.hasLocation = ParseStationLocation(fields[6], row.lat, row.lon);
    return !row.id.empty();
}

// Returns how many rows were applied. Stations the table does not know are skipped, and a blank
// caption leaves the station's present type alone.
int ApplyStationTableTypes(const std::string &tableText) {
    if (!NDBCStationIds)
        return 0;
    int set = 0;
    ForEachLine(tableText, [&](std::string_view line) {
        TStationTableRow row;
        if (!ReadStationTableLine(line, row))
            return true;
        const int type = StationTypeOfCaption(row.ttype);
        const int index = NDBCStationIds->IndexOf(row.id);
        if (type >= 0 && index >= 0 && index < static_cast<int>(NDBCStations.size())) {
            // A single atomic store, so the rendering thread may read the type while the hider's
            // thread runs this.
            NDBCStations[static_cast<size_t>(index)].stn_type = static_cast<uint8_t>(type);
            ++set;
        }
        return true;
    });
    return set;
}

void RefreshStationTypes() {
    const std::string source = NDBCHostBase() + "/data/stations/station_table.txt";
    // Fetches, and applies the types, at most once in 24 * 60 minutes for this address.
    if (!IsResourceUpdateDue(source, 24 * 60))
        return;
    const std::string local = TextFolder() + "NDBCStationTable.txt";
    // A table that could not be fetched is asked for again at the next pass, not a day later; the
    // copy from an earlier day, if any, is read meanwhile.
    try {
        ResourceUpdateDownloaded(source, DownloadFileIfModified(source, local, "NDBC_StationTable"));
    } catch (const core::EFileError &) {
        ResourceUpdateFailed(source);
    }
    std::string text;
    if (core::ReadFileBytes(local, text))
        ApplyStationTableTypes(text);
}

std::string StationIndexLine(std::string_view id, int type, double lat, double lon) {
    // Infinity and NaN must be refused here: printed in eight columns they would give a line of
    // the right length that holds no number.
    if (id.empty() || id.size() > 5 || type < 0 || type > 99 || !std::isfinite(lat) || !std::isfinite(lon))
        return {};
    for (char c : id)
        if (!IsIdCharacter(c))
            return {};
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%-5.5s %2d %8.3f %8.3f", std::string(id).c_str(), type, lat, lon);
    // A number too wide for its columns pushes the line past 26 characters: -12345.678 takes ten
    // places instead of eight and makes 28. Such a line is dropped, because the reader goes by
    // fixed columns.
    if (n != StationIndexLineLength)
        return {};
    return line;
}

// Rows without a location are left out, as an index line needs one. Of repeated identifiers the
// first usable row is kept, and a blank type is written as unknown.
std::string StationIndexFromTable(std::string_view tableText, std::string_view provenance) {
    std::string out = ProvenanceLine(provenance);
    std::set<std::string> seen;
    ForEachLine(tableText, [&](std::string_view line) {
        TStationTableRow row;
        if (ReadStationTableLine(line, row) && row.hasLocation) {
            const int type = StationTypeOfCaption(row.ttype);
            AppendIndexLine(out, seen, row.id, type < 0 ? UnknownStationType : type, row.lat, row.lon);
        }
        return true;
    });
    return out;
}

// Takes the identifier, latitude and longitude from the first three words of a line. No type is
// read from this text, so all stations are written as unknown.
std::string StationIndexFromLatestObs(std::string_view latestObsText, std::string_view provenance) {
    std::string out = ProvenanceLine(provenance);
    std::set<std::string> seen;
    ForEachLine(WithoutCutLastLine(latestObsText), [&](std::string_view line) {
        if (line.empty() || line.front() == '#')
            return true;
        const std::vector<std::string> t = SplitOnSpaces(line);
        double lat = 0, lon = 0;
        if (t.size() >= 3 && TryAnsiStrToDouble(t[1], lat) && TryAnsiStrToDouble(t[2], lon))
            AppendIndexLine(out, seen, t[0], UnknownStationType, lat, lon);
        return true;
    });
    return out;
}

// Collects the listed stations in a separate vector and touches the table only once the whole
// document has parsed. A list cut off halfway would otherwise hide all the stations after the cut.
bool ApplyActiveStations(const std::string &xmlText) {
    if (!NDBCStationIds)
        return false;
    // fromRawData does not copy, so xmlText must outlive the reader; the same holds in
    // MergeActiveStations.
    QXmlStreamReader xml(QByteArray::fromRawData(xmlText.data(), static_cast<qsizetype>(xmlText.size())));
    if (!xml.readNextStartElement())
        return false;
    std::vector<uint8_t> shown(NDBCStations.size(), 0);
    while (xml.readNextStartElement()) {
        const QXmlStreamAttributes a = xml.attributes();
        if (a.hasAttribute(QStringLiteral("id"))) {
            const int index =
                NDBCStationIds->IndexOf(core::UpperCaseAscii(a.value(QStringLiteral("id")).toString().toStdString()));
            // Being listed is not enough: a station that reports neither weather nor water quality
            // is hidden just like one that is absent.
            const bool reports = a.value(QStringLiteral("met")) == QStringLiteral("y") ||
                                 a.value(QStringLiteral("waterquality")) == QStringLiteral("y");
            if (index >= 0 && index < static_cast<int>(shown.size()) && reports)
                shown[static_cast<size_t>(index)] = 1;
        }
        // Moves past the element's end; otherwise the next call would step into its children or
        // end the loop early.
        xml.skipCurrentElement();
    }
    if (xml.hasError())
        return false;
    for (size_t i = 0; i < NDBCStations.size(); ++i)
        NDBCStations[i].hidden = shown[i] == 0;
    return true;
}

// Returns the number of stations added, or -1 when the XML cannot be read. Entries are gathered
// first, so a damaged list changes nothing. It grows the table, so no other thread may be reading
// it.
int MergeActiveStations(const std::string &xmlText) {
    if (!NDBCStationIds)
        NDBCStationIds = std::make_unique<TNDBCStationIdList>();
    struct TListed {
        std::string id;
        double lat, lon;
        int type;
    };
    std::vector<TListed> listed;
    QXmlStreamReader xml(QByteArray::fromRawData(xmlText.data(), static_cast<qsizetype>(xmlText.size())));
    if (!xml.readNextStartElement())
        return -1;
    while (xml.readNextStartElement()) {
        const QXmlStreamAttributes a = xml.attributes();
        bool latRead = false, lonRead = false;
        const double lat = a.value(QStringLiteral("lat")).toDouble(&latRead);
        const double lon = a.value(QStringLiteral("lon")).toDouble(&lonRead);
        const std::string id = core::UpperCaseAscii(a.value(QStringLiteral("id")).toString().toStdString());
        const bool idFits = !id.empty() && id.size() <= 5 && std::all_of(id.begin(), id.end(), IsIdCharacter);
        // Written so that NaN is refused too, since its comparisons with 90 and 180 are false.
        if (idFits && latRead && lonRead && std::fabs(lat) <= 90 && std::fabs(lon) <= 180)
            listed.push_back(
                {id, lat, lon,
                 StationTypeOfActiveStationsType(a.value(QStringLiteral("type")).toString().toStdString())});
        xml.skipCurrentElement();
    }
    if (xml.hasError())
        return -1;
    int added = 0;
    for (const TListed &l : listed) {
        // Looked up afresh for each entry, after earlier ones were added: an identifier listed
        // twice updates the station just made instead of adding a second.
        const int index = NDBCStationIds->IndexOf(l.id);
        if (index >= 0 && index < static_cast<int>(NDBCStations.size())) {
            TNDBCStation &s = NDBCStations[static_cast<size_t>(index)];
            s.Y = static_cast<float>(l.lat);
            s.X = static_cast<float>(l.lon);
            // The list's kinds are coarser than the captions, so its type is used only where the
            // station has none that the table can name.
            if (s.stn_type >= NDBCStationTypeCaptions.size())
                s.stn_type = static_cast<uint8_t>(l.type);
            continue;
        }
        TNDBCStation s;
        s.id = l.id;
        s.stn_type = static_cast<uint8_t>(l.type);
        s.Y = static_cast<float>(l.lat);
        s.X = static_cast<float>(l.lon);
        // This and the Add below belong together: the station's place in the vector must equal the
        // place recorded for its identifier.
        NDBCStations.push_back(s);
        NDBCStationIds->Add(l.id);
        ++added;
    }
    return added;
}

void StartDeadBuoyHider() {
    std::lock_guard guard(hiderLock);
    if (hider)
        return;
    hiderStartedAt = core::ProductClock.NowLocal();
    hider = std::make_unique<TNDBCDeadBuoyHider>();
    hider->Start();
}

void StartDeadBuoyHiderIfDue() {
    NDBCHiderStarted = true;
    // Declared outside the locked block, so the old hider is destroyed after hiderLock has been
    // released.
    std::unique_ptr<TNDBCDeadBuoyHider> ended;
    {
        std::lock_guard guard(hiderLock);
        // A hider is left in place while it runs, once a list was read, or until the retry
        // interval since its start has passed. So a failed fetch is repeated at intervals, and a
        // successful one ends the attempts for this run.
        if (hider && (!hider->Finished() || activeStationsRead ||
                      core::MinutesBetween(core::ProductClock.NowLocal(), hiderStartedAt) < ActiveStationsRetryMinutes))
            return;
        ended = std::move(hider); // its thread has returned
        hiderStartedAt = core::ProductClock.NowLocal();
        hider = std::make_unique<TNDBCDeadBuoyHider>();
        hider->Start();
    }
}

// Copies the reason out even when the result is false. Before the first hider has ended the list
// is still on its way and does not count as missing.
bool ActiveStationsMissing(std::string &failure) {
    std::lock_guard guard(failureLock);
    failure = activeStationsFailure;
    return hiderEnded && !activeStationsRead;
}

// Joins with hiderLock held. That cannot lock up on the hider's own flags, because Execute takes
// failureLock for them and not this mutex.
void WaitForDeadBuoyHider() {
    std::lock_guard guard(hiderLock);
    if (hider)
        hider->WaitFor();
}

} // namespace marine

void LoadNDBCStations() {
    if (!NDBCStations.empty())
        return;
    marine::LoadNDBCStationsFrom(marine::StationIndexPath());
    // The installed index is the fallback: NDBC's list of active stations, as the hider last fetched
    // it, brings the stations added since and where each one is now. A list fetched in this run
    // takes its place at the next start (the table is not changed while threads read it).
    std::string xml;
    if (GetFileSizeOrZero(marine::TextFolder() + "NDBCActiveStations.xml") > 0 &&
        core::ReadFileBytes(marine::TextFolder() + "NDBCActiveStations.xml", xml))
        marine::MergeActiveStations(xml);
}

void FreeNDBCStationList() {
    // Every thread that looks identifiers up ends first: those that feed the parser, then the parser.
    marine::WaitForDeadBuoyHider();
    marine::FreeNDBCStationDataLoaders();
    core::MarineObservationsLoader.Free();
    marine::FreeNDBCTextFileParser();
    // Last, because the threads joined above look identifiers up through this pointer.
    NDBCStationIds.reset();
}

void TNDBCDeadBuoyHider::Start() {
    // A hider runs once: after it has finished, Start does nothing, and a new attempt needs a new
    // object.
    if (!finished_)
        thread_.Start([this] { Execute(); });
}

void TNDBCDeadBuoyHider::WaitFor() {
    thread_.Join();
}

namespace marine {

void TOwnedThread::Start(std::function<void()> body) {
    // A thread that has returned stays joinable until Join, so a second Start before that is
    // ignored; assigning over a joinable std::thread would end the program.
    if (!thread_.joinable())
        thread_ = std::thread(std::move(body));
}

void TOwnedThread::Join() {
    // A thread cannot join itself, so a call from the owned thread returns at once. Repeated calls
    // do no harm, as the thread is no longer joinable after the first.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

} // namespace marine

void TNDBCDeadBuoyHider::Execute() {
    platform::os::SetCurrentThreadName("NDBCDeadBuoyHider");
    // An exception that left the thread's function would end the program through std::terminate,
    // so all of them are caught here.
    try {
        marine::RefreshStationTypes();
        const std::string path = marine::TextFolder() + "NDBCActiveStations.xml";
        std::error_code ec;
        // The form with an error code reports a file system error as "does not exist" instead of
        // throwing, and the list is then fetched.
        const bool exists = std::filesystem::exists(path, ec);
        // Times are in days, so the difference times 1440 is in minutes. Whole minutes count: a
        // copy 4 minutes 50 seconds old gives 4 and is read without asking the host.
        const double ageMinutes = (core::ProductClock.NowLocal() - FileLastWriteTime(path)) * 1440.0;
        std::string failure;
        if (!ApplicationClosing && (!exists || std::floor(ageMinutes) >= 5)) {
            try {
                DownloadFileIfModified(marine::NDBCHostBase() + "/activestations.xml", path, "NDBC_ActiveStations");
                // An exchange can fail without an exception. Its reason is kept here, and an empty
                // text means that the host answered.
                failure = net::LastExchangeFailure();
                // The copy is the list as the host gave it now (new or unchanged): it carries the time of
                // this answer rather than the host's time of the list, which may be days old, so that it
                // is kept by the pruning of the Text folder (files older than 36 hours) and asked for
                // again (if modified since this answer) once 5 minutes old.
                if (failure.empty() && GetFileSizeOrZero(path) > 0)
                    net::SetFileLastWriteTimeUTC(path, core::ProductClock.NowUTC());
            } catch (const core::EFileError &e) {
                // The copy from before, if any, is read.
                failure = e.what();
            }
        }
        std::string xml;
        // Tried whatever became of the download, so an older copy still hides inactive buoys when
        // the host cannot be reached.
        const bool read =
            GetFileSizeOrZero(path) > 0 && core::ReadFileBytes(path, xml) && marine::ApplyActiveStations(xml);
        std::lock_guard guard(failureLock);
        if (read)
            activeStationsRead = true;
        // An older copy that could be read counts as success, and the download's failure is then
        // dropped rather than shown.
        activeStationsFailure = read ? std::string() : failure;
    } catch (...) {
        // Any failure leaves the flags as far as they were set.
    }
    // Set outside the try block, so a run that threw also counts as ended. finished_ follows last,
    // because it is what allows StartDeadBuoyHiderIfDue to replace this object.
    hiderEnded = true;
    finished_ = true;
}
