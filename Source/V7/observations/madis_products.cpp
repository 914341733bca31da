/*
 * Keeps two station tables and a run of hourly files current on a background thread and reports
 * what it still lacks. StartMADISLoader makes the thread or asks a running one for another pass. A
 * thread's first pass refreshes the tables, turns each into a file of fixed-size records and loads
 * both files into the global arrays; that pass and later ones then download the hour files that
 * are due. The station arrays have no lock of their own, so they must be filled before other
 * threads read them. The damage notes and the loader pointer each have a mutex, because other
 * threads reach them through StartMADISLoader and FreeMADISLoader.
 */
#include "observations/madis_products.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "render/render_overlay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

// After loading, this holds the stntbl.csv stations followed by a copy of the METAR ones.
// Positions in it are the ListID values of the index and the slots of both observation sets, so
// its order must not change on its own.
std::vector<TMADISStation> MADISStations;
std::vector<TMADISStation> METARMADISStations;
std::vector<TMADISStationIndexPair> MADISStationIndex;
std::array<TMADISObservationSet, 2> MADISObservationSets;
std::atomic<bool> MADISStationsLoaded{false};

namespace madis {

std::function<void(const std::string &caption)> ShowMADISLoadTime;

} // namespace madis

namespace {

// Re-check intervals of the hour files in minutes, newest hour first; the second drops to 10 once a
// pass runs in the first half of an hour.
std::array<int, 4> hourIntervals{10, 20, 40, 60};

// Guards the loader pointer, not the data that the loader fills.
std::mutex loaderLock;
std::unique_ptr<TMADISLoaderThread> loader;

// Strips trailing slashes, since the URL builders append paths that begin with one: "host//"
// becomes "host".
std::string Host(const core::TSharedText &key) {
    std::string host = key.load();
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

// The loader's status line: what it still waits for from which host, or nothing.
void ShowStatus(const std::optional<net::TLoaderWait> &wait) {
    net::SetLoaderWait("MADIS", wait);
}

// A decimal number with "." that takes the whole (trimmed) text.
bool Decimal(std::string_view text, float &value) {
    const std::string t = core::TrimBlanks(text);
    if (t.empty())
        return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up, so "12.5x" fails. from_chars also reads "inf" and "nan",
    // which the finite test turns away. On failure the caller's value stays untouched.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return false;
    value = static_cast<float>(v);
    return true;
}

// Columns first … last (from 1) of a line, trimmed; shorter lines give what they hold.
std::string Columns(std::string_view line, size_t first, size_t last) {
    // Without this test substr would throw for a start beyond the end. Columns 12 to 15 become
    // substr(11, 4).
    if (first > line.size())
        return {};
    return core::TrimBlanks(line.substr(first - 1, last - first + 1));
}

// The views point into the given text, which must outlive them. A final line end adds no empty
// line: "a\nb\n" gives two lines, while a blank line in the middle is kept as an empty one.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool Exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::vector<TMADISStation> ReadStationFile(const std::string &path) {
    std::vector<TMADISStation> stations;
    if (GetFileSizeOrZero(path) <= static_cast<int64_t>(TMADISStation::RecordSize))
        return stations;
    std::string bytes;
    if (!core::ReadFileBytes(path, bytes))
        return stations;
    TByteReader reader(bytes);
    TMADISStation s;
    // A part record at the end of the file stops the loop and is dropped.
    while (TMADISStation::Read(reader, s))
        stations.push_back(s);
    return stations;
}

// Per table (its file name): why the last copy that came was not whole, the time of the station file
// still used (UTC; 0 when there was none before it) and the stations built from its whole lines then.
// Absent while the last copy was whole.
struct TTableDamage {
    std::string damage;
    TDateTime stationsTime = 0;
    size_t held = 0;
};
std::mutex tableDamageLock;
std::map<std::string, TTableDamage> tableDamage; // guarded by tableDamageLock

// Fetches a table when it changed and rebuilds its station file from the local copy when a new copy
// came or the station file is missing. A copy that is not whole (an answer of no bytes, which the
// download keeps as an empty copy, or a cut one) does not take the place of the stations built from
// the last whole one; without those, the stations it holds whole are used.
void RefreshTable(const std::string &url, const std::string &table, const std::string &stationFile,
                  std::vector<TMADISStation> (*parse)(std::string_view)) {
    const std::string name = std::filesystem::path(table).filename().string();
    const bool fresh = DownloadFileIfModified(url, table, "MADIS_" + name);
    std::string text;
    if (!Exists(table) || !core::ReadFileBytes(table, text))
        return;
    const std::string damage = madis::TableDamage(text);
    // An unchanged, whole copy with its station file in place needs no work. A damaged copy goes
    // on even when it is not fresh, so that it is noted and removed.
    if (!fresh && damage.empty() && Exists(stationFile))
        return;
    // Stations the loader would load (a file of one record or less is not loaded).
    const bool hadStations = GetFileSizeOrZero(stationFile) > static_cast<int64_t>(TMADISStation::RecordSize);
    const TDateTime stationsTime = hadStations ? net::FileLastWriteTimeUTC(stationFile) : 0;
    size_t held = 0;
    // A whole table replaces the stations. A damaged one is parsed only when there is nothing
    // usable to keep; otherwise held stays 0 and the old station file remains.
    if (damage.empty() || !hadStations) {
        const std::vector<TMADISStation> stations = parse(madis::WholeLines(text));
        held = stations.size();
        core::WriteFileAtomically(stationFile, madis::EncodeStations(stations));
    }
    // Taken only after the download and the parsing, so that ShowTableDamage on another thread
    // does not wait for them.
    std::lock_guard guard(tableDamageLock);
    if (damage.empty()) {
        tableDamage.erase(name);
        return;
    }
    // The copy goes, so that the next refresh asks for the whole table rather than whether this one
    // changed.
    std::error_code ec;
    // The missing table also makes CheckMADISStationTables see the set as stale, whatever the age
    // of the station file. A failed removal is ignored.
    std::filesystem::remove(table, ec);
    tableDamage[name] = {damage, stationsTime, held};
}

// The status line of a table that came not whole, while MADIS is on.
void ShowTableDamage(bool on) {
    std::optional<net::TLoaderDamage> line;
    {
        std::lock_guard guard(tableDamageLock);
        if (on && !tableDamage.empty()) {
            // The map is ordered by file name, so with both tables damaged only METARTable.txt is
            // reported: "M" sorts before "s". The line is built under the lock and passed on after
            // it is released.
            const auto &[name, d] = *tableDamage.begin();
            line = net::TLoaderDamage{"MADIS station tables",
                                      "MADISData",
                                      Host(Configuration.serviceHosts.MADISData),
                                      "table " + name,
                                      d.damage,
                                      d.stationsTime,
                                      d.held > 0 ? "using the " + std::to_string(d.held) + " stations it holds whole"
                                                 : "nothing to show"};
        }
    }
    net::SetLoaderDamage("MADISTables", line);
}

} // namespace

// Fields must be read in the order and widths that Write uses: 12 bytes of floats, then strings of
// 6, 11 and 51 bytes (a length byte plus the capacity), 80 in all.
bool TMADISStation::Read(TByteReader &reader, TMADISStation &station) {
    if (!reader.has(RecordSize))
        return false;
    station.X = reader.f32le();
    station.Y = reader.f32le();
    station.Elev = reader.f32le();
    metar::ReadShortString(reader, station.ID);
    metar::ReadShortString(reader, station.SType);
    metar::ReadShortString(reader, station.SDesc);
    return reader.ok();
}

void TMADISStation::Write(std::array<uint8_t, RecordSize> &out) const {
    // EncodeStations reuses one buffer for its stations; clearing it keeps the bytes of a longer
    // text from showing up in the next record.
    out.fill(0);
    core::PutF32LE(out.data(), X);
    core::PutF32LE(out.data() + 4, Y);
    core::PutF32LE(out.data() + 8, Elev);
    metar::PutShortString(out.data() + 12, ID);
    metar::PutShortString(out.data() + 18, SType);
    metar::PutShortString(out.data() + 29, SDesc);
}

namespace madis {

std::vector<TMADISStation> ParseStationTable(std::string_view Text) {
    std::vector<TMADISStation> stations;
    for (std::string_view line : Lines(Text)) {
        const TExplodeArray f = Explode(",", line);
        // The description is field 7 counted from 0, so eight fields are the least that can be
        // read. A heading line falls out below when its number fields do not parse.
        if (f.size() < 8)
            continue;
        TMADISStation s;
        if (!Decimal(f[2], s.Elev) || !Decimal(f[3], s.Y) || !Decimal(f[4], s.X))
            continue;
        s.ID.assign(core::TrimBlanks(f[0]));
        s.SType.assign(core::TrimBlanks(f[5]));
        s.SDesc.assign(core::TrimBlanks(f[7]));
        stations.push_back(s);
    }
    return stations;
}

std::vector<TMADISStation> ParseMETARTable(std::string_view Text) {
    std::vector<TMADISStation> stations;
    for (std::string_view line : Lines(Text)) {
        // Fields are cut by column because latitude (17-22) and longitude (23-29) touch, with no
        // separator to split at. The carriage return is already gone when the length is measured.
        if (line.size() < 61)
            continue;
        TMADISStation s;
        if (!Decimal(Columns(line, 32, 35), s.Elev) || !Decimal(Columns(line, 17, 22), s.Y) ||
            !Decimal(Columns(line, 23, 29), s.X))
            continue;
        s.ID.assign(Columns(line, 12, 15));
        s.SType.assign("MTR");
        s.SDesc.assign(Columns(line, 37, 59));
        stations.push_back(s);
    }
    return stations;
}

std::string EncodeStations(const std::vector<TMADISStation> &Stations) {
    std::string bytes;
    bytes.reserve(Stations.size() * TMADISStation::RecordSize);
    std::array<uint8_t, TMADISStation::RecordSize> record;
    for (const TMADISStation &s : Stations) {
        s.Write(record);
        bytes.append(reinterpret_cast<const char *>(record.data()), record.size());
    }
    return bytes;
}

std::string TableDamage(std::string_view Text) {
    // The returned text is shown in the status line as the reason. A table with CR LF line ends
    // also passes, as its last character is still the line feed.
    if (Text.empty())
        return "the table is empty";
    return Text.back() == '\n' ? std::string() : "the text stops inside a line";
}

std::string_view WholeLines(std::string_view Text) {
    // "a\nb" gives "a\n"; a text without any line end gives an empty view. The result points into
    // Text.
    const size_t last = Text.rfind('\n');
    return last == std::string_view::npos ? std::string_view() : Text.substr(0, last + 1);
}

std::vector<THourFile> HourFiles(double LoopLength, TDateTime NowUTC) {
    // A length of 3.7 gives 3 + 1 = 4 files; zero or a negative length gives 2. At 01:20 UTC those
    // four are hours 01 and 00 of today and 23 and 22 of the day before, because the date is
    // decoded anew for each step back.
    const int n = std::max(2, static_cast<int>(std::trunc(std::max(0.0, LoopLength))) + 1);
    std::vector<THourFile> hours;
    for (int i = 0; i < n; ++i) {
        const core::TDateTimeParts p = core::DecodeDateTime(NowUTC - i / 24.0);
        char name[32];
        std::snprintf(name, sizeof name, "%04d%02d%02d_%02d", p.Year, p.Month, p.Day, p.Hour);
        hours.push_back({core::EncodeDateTime(p.Year, p.Month, p.Day, p.Hour), name});
    }
    return hours;
}

std::string StationTableURL() {
    return Host(Configuration.serviceHosts.MADISData) + "/madisPublic1/data/stations/stntbl.csv";
}

std::string METARTableURL() {
    return Host(Configuration.serviceHosts.MADISData) + "/madisPublic1/data/stations/METARTable.txt";
}

std::string HourFileURL(const std::string &Name) {
    return Host(Configuration.serviceHosts.MADISRelay) + "/VIZ4/DATA/MADIS/OUTPUT/" + Name;
}

void ResetMADISStations() {
    // Nothing here locks the arrays or the intervals, so the loader must have ended before this is
    // called.
    MADISStations.clear();
    METARMADISStations.clear();
    MADISStationIndex.clear();
    for (TMADISObservationSet &set : MADISObservationSets)
        set.clear();
    MADISStationsLoaded = false;
    hourIntervals = {10, 20, 40, 60};
    std::lock_guard guard(tableDamageLock);
    tableDamage.clear();
}

} // namespace madis

void LoadMADISStations() {
    // Once stations are held, a newer station file is not picked up until ResetMADISStations
    // empties the array. An empty result leaves the way open for another try.
    if (!MADISStations.empty())
        return;
    if (METARMADISStations.empty())
        METARMADISStations = ReadStationFile(DataFolder + "METARMADISStations.dat");
    MADISStations = ReadStationFile(DataFolder + "MADISStations.dat");
    // With 100 stations before them, the METAR stations start at index 100. When MADISStations.dat
    // yields nothing they make up the whole list.
    MADISStations.insert(MADISStations.end(), METARMADISStations.begin(), METARMADISStations.end());
    for (TMADISObservationSet &set : MADISObservationSets)
        set.assign(MADISStations.size(), {});
    MADISStationIndex.clear();
    for (size_t i = 0; i < MADISStations.size(); ++i)
        MADISStationIndex.push_back({MADISStations[i].ID, static_cast<uint32_t>(i)});
    // The stable sort keeps equal identifiers in list order, so a station from stntbl.csv comes
    // before a METAR one of the same name. Duplicates are kept, and a binary search must compare
    // upper-cased names too.
    std::stable_sort(MADISStationIndex.begin(), MADISStationIndex.end(), [](const auto &a, const auto &b) {
        return core::UpperCaseAscii(a.Station.view()) < core::UpperCaseAscii(b.Station.view());
    });
}

void TMADISStationUpdater::Execute() {
    RefreshTable(madis::StationTableURL(), DataFolder + "stntbl.csv", DataFolder + "MADISStations.dat",
                 madis::ParseStationTable);
    RefreshTable(madis::METARTableURL(), DataFolder + "METARTable.txt", DataFolder + "METARMADISStations.dat",
                 madis::ParseMETARTable);
    LoadMADISStations();
}

void CheckMADISStationTables() {
    const std::string stations = DataFolder + "MADISStations.dat";
    // The age counts from the last rebuild of the station file, not from the last check.
    // RefreshTable does not rewrite it for an unchanged table, so after three days each new loader
    // asks the host again. Existence is tested first, before the file time is read.
    const bool fresh = Exists(stations) && core::ProductClock.NowLocal() - FileLastWriteTime(stations) <= 3.0 &&
                       Exists(DataFolder + "METARMADISStations.dat") && Exists(DataFolder + "stntbl.csv") &&
                       Exists(DataFolder + "METARTable.txt");
    if (fresh)
        return;
    TMADISStationUpdater().Execute();
}

void TMADISLoaderThread::Pass() {
    const std::vector<madis::THourFile> hours =
        madis::HourFiles(ProductsStatus.loopLength.load(), core::ProductClock.NowUTC());
    // Done once for each loader object. The load after the check matters when the tables were
    // fresh, since the updater, which loads by itself, did not run then.
    if (firstPass_) {
        firstPass_ = false;
        CheckMADISStationTables();
        LoadMADISStations();
        // Set only after the arrays and the index are complete, and also when no station was
        // found.
        MADISStationsLoaded = true;
        repeatFlag = true;
    }
    ShowTableDamage(ProductsStatus.madisOn);
    // Without stations no hour file is fetched. This loader does not try the tables again; a newly
    // made one does.
    if (MADISStations.empty()) {
        ShowStatus(net::TLoaderWait{"MADIS station tables", "MADISData", Host(Configuration.serviceHosts.MADISData)});
        return;
    }
    if (hours.empty())
        return;
    if (core::DecodeDateTime(core::ProductClock.NowLocal()).Minute < 30)
        hourIntervals[1] = 10;
    const std::string folder = DataFolder + "Text/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    size_t held = 0;
    // Closing the program is noticed between files, not during a download.
    for (size_t i = 0; i < hours.size() && !ApplicationClosing; ++i) {
        const std::string url = madis::HourFileURL(hours[i].name);
        const std::string local = folder + "M" + hours[i].name;
        // Position in the list picks the interval: the newest hour uses entry 0, and the fourth
        // and all older ones share entry 3. The download's outcome is recorded under the same URL
        // that the due test asks about.
        if (IsResourceUpdateDue(url, static_cast<float>(hourIntervals[std::min<size_t>(i, 3)])))
            ResourceUpdateDownloaded(url, DownloadFileIfModified(url, local, "MADIS_" + hours[i].name));
        // Copies from earlier passes count too, so one failed download does not bring back the
        // waiting line while another listed hour is on disk.
        held += GetFileSizeOrZero(local) > 0 ? 1 : 0;
    }
    // The hour files are not decoded: the observation sets stay empty.
    ShowStatus(held > 0 ? std::nullopt
                        : std::optional(net::TLoaderWait{"MADIS hourly files", "MADISRelay",
                                                         Host(Configuration.serviceHosts.MADISRelay)}));
    if (madis::ShowMADISLoadTime) {
        const std::string caption = render::FormatFloat("0.0", LastLoadTime.load());
        // Without a UI hook the callback runs directly on the calling thread. The caption is
        // captured by value, so the closure does not refer to this pass's locals.
        if (net::UIHooks().RunOnUIThread)
            net::UIHooks().RunOnUIThread([caption] { madis::ShowMADISLoadTime(caption); }, true);
        else
            madis::ShowMADISLoadTime(caption);
    }
    core::ProductClock.Sleep(1000);
}

void TMADISLoaderThread::Execute() {
    RunPasses(
        "MADISLoaderThread", [this] { Pass(); }, core::TSchedulerStamp{});
}

void StartMADISLoader() {
    // Switching off clears both status lines and leaves a running loader alone.
    if (!ProductsStatus.madisOn) {
        ShowStatus(std::nullopt);
        ShowTableDamage(false);
        return;
    }
    std::lock_guard guard(loaderLock);
    // The lock makes the test and the creation one step, so two callers cannot both start a
    // loader. A finished one is replaced, and the new object's first pass checks the tables again.
    if (loader && !loader->Finished()) {
        loader->repeatFlag = true;
        return;
    }
    loader = std::make_unique<TMADISLoaderThread>();
    loader->Start();
}

void FreeMADISLoader() {
    // The destructor waits for the thread while the lock is held, so a StartMADISLoader call made
    // meanwhile blocks until it has ended. The loader thread itself must therefore never call
    // this.
    std::lock_guard guard(loaderLock);
    loader.reset();
}
