// Watch outlines: the county shapes keyed by their FIPS attribute and the union of a watch's counties;
// the busy flag of the watch list for readers.
#include "hazards/nws_watches.h"

#include <shapefil.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace nws {

// The exchange returns the old value, so only the caller that sees false has claimed the flag. The
// deadline is tested after a failed try, so a timeout of 0 or less tries exactly once. A thread
// that already holds the flag does not get it again; it waits out the timeout.
bool AcquireWatches(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    while (WatchesBusy.exchange(true)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Clears the flag without checking who set it, so call it only after AcquireWatches returned true;
// otherwise it ends another holder's claim.
void ReleaseWatches() {
    WatchesBusy = false;
}

// A result of 0 can also mean the list was busy, so it does not prove that there are no watches.
int SevereWatchCount() {
    TWatchesLock lock(0);
    return lock.Held() ? static_cast<int>(SevereWatches.size()) : 0;
}

// ---------------------------------------------------------------------------------------------
// County shapes

bool TWatchCountyShapes::AppendCounty(uint16_t fips, TPaths &paths) const {
    // The binary search relies on the records being sorted by code, as LoadWatchCountyShapes
    // leaves them. The loop then takes each record of that code, since one county may have
    // several.
    auto it = std::lower_bound(records.begin(), records.end(), fips,
                               [](const auto &record, uint16_t code) { return record.first < code; });
    bool found = false;
    for (; it != records.end() && it->first == fips; ++it) {
        paths.insert(paths.end(), it->second.begin(), it->second.end());
        found = true;
    }
    return found;
}

namespace {

// A county code of the table: state FIPS x 1000 + county FIPS, 0 when the text is not such a code.
int CountyCode(std::string_view text, size_t digits) {
    text = TrimView(text);
    int value = 0;
    // The length must match exactly, so "1001" is refused where five digits are expected. The
    // upper bound keeps a five-digit text such as 72001 from wrapping to 6465 in the 16-bit code.
    if (text.size() != digits || !ReadDigits(text, value) || value > 65535)
        return 0;
    return value;
}

// Where a record's FIPS code is kept in the table.
struct TFIPSColumns {
    int whole = -1;  // five digits
    int state = -1;  // two digits, with county
    int county = -1; // three digits
};

// A whole-code column wins and leaves the other two at -1, which is also what DBFGetFieldIndex
// returns for a missing column.
TFIPSColumns FindFIPSColumns(DBFHandle dbf) {
    TFIPSColumns c;
    for (const char *name : {"FIPS", "GEOID"}) {
        c.whole = DBFGetFieldIndex(dbf, name);
        if (c.whole >= 0)
            return c;
    }
    for (const char *name : {"STATEFP", "STATE_FIPS"})
        if (c.state < 0)
            c.state = DBFGetFieldIndex(dbf, name);
    for (const char *name : {"COUNTYFP", "CNTY_FIPS"})
        if (c.county < 0)
            c.county = DBFGetFieldIndex(dbf, name);
    return c;
}

uint16_t RecordFIPS(DBFHandle dbf, int record, const TFIPSColumns &c) {
    // A missing column or a null attribute becomes empty text, which CountyCode turns into 0.
    auto text = [&](int field) -> std::string_view {
        if (field < 0 || DBFIsAttributeNULL(dbf, record, field))
            return {};
        const char *s = DBFReadStringAttribute(dbf, record, field);
        return s ? std::string_view(s) : std::string_view();
    };
    if (c.whole >= 0)
        return static_cast<uint16_t>(CountyCode(text(c.whole), 5));
    // Each text is turned into a number before the next is read, because shapelib may reuse its
    // string buffer on the next call. State 48 and county 201 give 48201.
    const int state = CountyCode(text(c.state), 2);
    const int county = CountyCode(text(c.county), 3);
    if (state == 0 || county == 0)
        return 0;
    return static_cast<uint16_t>(state * 1000 + county);
}

// Guards Counties: shared while reading or building an outline, exclusive while replacing the
// shapes.
std::shared_mutex CountiesLock;
TWatchCountyShapes Counties;

} // namespace

bool LoadWatchCountyShapes(const std::string &path, TWatchCountyShapes &shapes) {
    // Filled locally and moved out at the end, so a failed load leaves the caller's shapes
    // untouched.
    TWatchCountyShapes loaded;
    {
        gis::TShapefileAccess access(4000);
        if (!access.Held())
            return false;
        SHPHandle shp = SHPOpen(path.c_str(), "rb");
        if (!shp)
            return false;
        std::filesystem::path dbfPath(path);
        dbfPath.replace_extension(".dbf");
        DBFHandle dbf = DBFOpen(dbfPath.c_str(), "rb");
        if (!dbf) {
            SHPClose(shp);
            return false;
        }
        const TFIPSColumns columns = FindFIPSColumns(dbf);
        int count = 0;
        SHPGetInfo(shp, &count, nullptr, nullptr, nullptr);
        // Shape i and table row i belong together, so the smaller count keeps both reads in range.
        count = std::min(count, DBFGetRecordCount(dbf));
        for (int i = 0; i < count; ++i) {
            const uint16_t fips = RecordFIPS(dbf, i, columns);
            if (fips == 0)
                continue;
            SHPObject *obj = SHPReadObject(shp, i);
            if (!obj)
                continue;
            TPaths paths;
            if (obj->nVertices > 0)
                SHPObjectToPaths(paths, obj);
            SHPDestroyObject(obj);
            if (!paths.empty())
                loaded.records.emplace_back(fips, std::move(paths));
        }
        DBFClose(dbf);
        SHPClose(shp);
    }
    if (loaded.records.empty())
        return false;
    // AppendCounty needs this order; the stable sort keeps records of one county in file order.
    std::stable_sort(loaded.records.begin(), loaded.records.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    loaded.ready = true;
    shapes = std::move(loaded);
    return true;
}

std::string WatchCountyShapefilePath() {
    // DataFolder is joined without a separator, so it must end in one.
    return DataFolder + "geodata/UScounties/UScounties.shp";
}

bool LoadWatchCounties(const std::string &path) {
    TWatchCountyShapes loaded;
    // The slow file reading happens before the lock is taken, so readers wait only for the move.
    if (!LoadWatchCountyShapes(path, loaded))
        return false;
    std::unique_lock lock(CountiesLock);
    Counties = std::move(loaded);
    return true;
}

bool WatchCountiesReady() {
    std::shared_lock lock(CountiesLock);
    return Counties.ready;
}

void FreeWatchCounties() {
    std::unique_lock lock(CountiesLock);
    Counties = TWatchCountyShapes();
}

TPaths UnionCountyOutline(const TWatchCountyShapes &shapes, const std::vector<uint16_t> &counties) {
    if (!shapes.ready)
        return {};
    std::vector<uint16_t> codes(counties);
    std::sort(codes.begin(), codes.end());
    // unique drops only neighbouring duplicates, hence the sort first: {5, 3, 5} becomes {3, 5}.
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    TPaths subject;
    for (uint16_t code : codes)
        shapes.AppendCounty(code, subject);
    if (subject.empty())
        return {};
    // Intersecting with the western hemisphere merges overlapping and adjacent counties into one outline.
    constexpr ClipperLib::cInt deg = 1000000;
    // Coordinates are degrees times 1,000,000, so 180 degrees is 180000000. Anything east of
    // longitude 0 is cut away.
    const TPath west{{-180 * deg, -90 * deg}, {0, -90 * deg}, {0, 90 * deg}, {-180 * deg, 90 * deg}};
    TPaths outline;
    try {
        ClipperLib::Clipper clipper;
        clipper.AddPaths(subject, ClipperLib::ptSubject, true);
        clipper.AddPath(west, ClipperLib::ptClip, true);
        // Non-zero filling keeps an area covered twice by rings of the same direction filled,
        // where even-odd filling would make it a hole.
        if (!clipper.Execute(ClipperLib::ctIntersection, outline, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
            return {};
    } catch (const std::exception &) {
        return {}; // coordinates out of Clipper's range
    }
    return outline;
}

// Divides in double before narrowing, as a float cannot hold every integer of this size: -97500000
// becomes -97.5. Rings keep the order of the paths.
std::vector<std::vector<TD3DXVECTOR2>> PathsToLonLat(const TPaths &paths) {
    std::vector<std::vector<TD3DXVECTOR2>> rings;
    rings.reserve(paths.size());
    for (const TPath &path : paths) {
        std::vector<TD3DXVECTOR2> &ring = rings.emplace_back();
        ring.reserve(path.size());
        for (const TIntPoint &p : path)
            ring.emplace_back(static_cast<float>(static_cast<double>(p.X) / 1e6),
                              static_cast<float>(static_cast<double>(p.Y) / 1e6));
    }
    return rings;
}

} // namespace nws

TPaths BuildWatchCountyOutline(const TNWSSevereWatch &watch, const TNWSSevereWatchState &state) {
    (void)watch; // the state holds the counties
    // Held for the whole union, so the shapes cannot be replaced or freed meanwhile.
    std::shared_lock lock(nws::CountiesLock);
    return nws::UnionCountyOutline(nws::Counties, state.counties);
}
