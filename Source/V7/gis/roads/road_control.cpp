/*
 * Turns TIGER/Line road archives into per-category shapefiles in the road folder. A fetch builds
 * the archive name from the state index and county code, brings the ".zip" in through a ".part"
 * file, unpacks it and hands the ".shp" to SplitTIGERRoads, which copies the matching roads into
 * one shapefile per category. The unpacked ".shp" marks an area as done, so an existing one stops
 * the fetch before any network access. FetchAreaRoads and FetchPrimaryRoads do not touch the layer
 * manager; their callers do that afterwards, and only when the fetch returned true. The national
 * file is guarded by a mutex that is held from the check for its ".shp" to the end of the split.
 */
#include "gis/roads/road_control.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "core/networking.h"
#include "core/settings.h"
#include "gis/shapefiles/shapefile_extractor.h"
#include "gis/shapefiles/shapefile_manager.h"

#include <shapefil.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace gis {

// The index is the category number that InCategory tests and that the split ranges name: state
// archives use 0 to 1, county archives 2 to 3, the national file 4. The strings become part of the
// file names, so neither order nor spelling can change on its own.
const char *const TIGERRoadCategories[5] = {"USHIGHWAYS", "STATEHIGHWAYS", "STREETS", "RAMPS", "INTERSTATES"};

const char *const TIGERStateNames[51] = {"Alabama",        "Alaska",         "Arizona",
                                         "Arkansas",       "California",     "Colorado",
                                         "Connecticut",    "Delaware",       "District of Columbia",
                                         "Florida",        "Georgia",        "Hawaii",
                                         "Idaho",          "Illinois",       "Indiana",
                                         "Iowa",           "Kansas",         "Kentucky",
                                         "Louisiana",      "Maine",          "Maryland",
                                         "Massachusetts",  "Michigan",       "Minnesota",
                                         "Mississippi",    "Missouri",       "Montana",
                                         "Nebraska",       "Nevada",         "New Hampshire",
                                         "New Jersey",     "New Mexico",     "New York",
                                         "North Carolina", "North Dakota",   "Ohio",
                                         "Oklahoma",       "Oregon",         "Pennsylvania",
                                         "Rhode Island",   "South Carolina", "South Dakota",
                                         "Tennessee",      "Texas",          "Utah",
                                         "Vermont",        "Virginia",       "Washington",
                                         "West Virginia",  "Wisconsin",      "Wyoming"};
// Runs parallel to TIGERStateNames, so both arrays must keep the same order. The codes have gaps
// (3, 7, 14, 43 and 52 are absent), which is why a code can't be computed from the index: index 8,
// the District of Columbia, has code 11.
const uint8_t TIGERStateCodes[51] = {1,  2,  4,  5,  6,  8,  9,  10, 11, 12, 13, 15, 16, 17, 18, 19, 20,
                                     21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,
                                     38, 39, 40, 41, 42, 44, 45, 46, 47, 48, 49, 50, 51, 53, 54, 55, 56};

std::string RoadFolder() {
    return DataFolder + "geodata/TIGER/";
}

std::string CountyTablePath() {
    return core::ProgramFolder() + "/indices/fips2019.dat";
}

// The digits-only test also keeps separators and dots out of the file names and addresses built
// from a code. Leading zeros count towards the length: "001" passes for three digits, "1" does
// not.
bool ValidFIPSCode(const std::string &code, size_t digits) {
    return code.size() == digits && code.find_first_not_of("0123456789") == std::string::npos;
}

// A file that does not open gives an empty list, since the first getline already fails. Names are
// compared exactly, including case. For "Alabama" the line "Alabama,Autauga,01,001" yields
// {"Autauga", "001"}; the state code is checked but not returned, because CountyRoadsName takes it
// from the state index.
std::vector<TCountyCode> ReadCountyTable(const std::string &path, const std::string &stateName) {
    std::vector<TCountyCode> counties;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        // A UTF-8 byte order mark would otherwise stick to the first state name and make that line
        // fail the comparison.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        // The file is read in binary mode, so CRLF line ends keep their "\r". Left in place it
        // would turn the last field into "001\r", four characters, and the line would be skipped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::stringstream ss(line);
        for (std::string f; std::getline(ss, f, ',');)
            fields.push_back(f);
        // The codes become file names and addresses: two and three digits or nothing.
        if (fields.size() < 4 || fields[0] != stateName || !ValidFIPSCode(fields[2], 2) || !ValidFIPSCode(fields[3], 3))
            continue;
        counties.push_back({fields[1], fields[3]});
    }
    return counties;
}

// "tl_2021_" and the state's two digits.
static std::string StatePrefix(size_t stateIndex) {
    // No range check here: both callers test the index first. Code 1 gives the digits '0' and '1',
    // hence "tl_2021_01".
    const unsigned code = TIGERStateCodes[stateIndex];
    return "tl_2021_" + std::string(1, char('0' + code / 10)) + char('0' + code % 10);
}

std::string StateRoadsName(size_t stateIndex) {
    if (stateIndex >= std::size(TIGERStateCodes))
        return {};
    return StatePrefix(stateIndex) + "_prisecroads";
}

// State index 0 with county "001" gives "tl_2021_01001_roads". Callers take the empty result as
// "no such area" and must test it before building a path.
std::string CountyRoadsName(size_t stateIndex, const std::string &countyCode) {
    if (stateIndex >= std::size(TIGERStateCodes) || !ValidFIPSCode(countyCode, 3))
        return {};
    return StatePrefix(stateIndex) + countyCode + "_roads";
}

// The presence of zipPath means a whole archive, because only the rename puts it there; a call
// that finds it goes straight to unpacking. Failure before that point returns early and leaves no
// ".zip", while a failed unpacking or an exception falls through to the removal at the end.
bool FetchRoadArchive(const std::string &url, const std::string &zipPath, const std::string &trackingID, bool resumable,
                      const std::atomic<bool> *cancel, std::string *error) {
    // The flag is read again at each checkpoint, so a cancel set during the transfer is noticed
    // after it. A null pointer means the fetch cannot be cancelled this way.
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    const auto fail = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    std::error_code ec;
    try {
        if (!fs::exists(zipPath, ec)) {
            const std::string part = zipPath + ".part";
            if (cancelled())
                return fail("Download cancelled.");
            const bool complete = resumable ? DownloadFileResumable(url, part, trackingID, true)
                                            : DownloadFileIfModified(url, part, trackingID);
            if (!complete) {
                const std::string why = net::LastExchangeFailure();
                // A partial national file may be resumed; a cut area archive is fetched whole again.
                if (!resumable)
                    fs::remove(part, ec);
                // A cancel takes precedence over the network's reason, so a user who stopped the
                // download is not shown an error about the connection.
                return fail(cancelled() ? "Download cancelled."
                                        : "Download failed: " + (why.empty() ? std::string("no data received") : why) +
                                              " (" + url + ")");
            }
            fs::rename(part, zipPath, ec);
            if (ec)
                return fail("Download failed: " + ec.message());
        }
        // Checked after the rename, so a cancel that arrives late keeps the complete archive and
        // the next try only has to unpack it.
        if (cancelled())
            return fail("Download cancelled.");
        if (UnzipInPlace(zipPath, "*"))
            return true;
        fail("The downloaded archive could not be unpacked: " + fs::path(zipPath).filename().string());
    } catch (const std::exception &e) {
        // A file that cannot be written counts as a failed download.
        fail(std::string("Download failed: ") + e.what());
    }
    fs::remove(zipPath, ec);
    return false;
}

std::string AreaRoadsTrackingID(size_t stateIndex, const std::string &countyCode) {
    return countyCode.empty() ? "GIS_Roads_" + StateRoadsName(stateIndex)
                              : "VIZ4_Roads_" + CountyRoadsName(stateIndex, countyCode);
}

namespace {

// Closes whichever handles were opened on every way out of SplitTIGERRoads, including when just
// one of the two files opens. It owns both handles, so a copy would close them twice.
struct TSplitSource {
    SHPHandle shp = nullptr;
    DBFHandle dbf = nullptr;
    ~TSplitSource() {
        if (shp)
            SHPClose(shp);
        if (dbf)
            DBFClose(dbf);
    }
};

// Categories 0, 1 and 4 go by route type alone. Streets need a listed MTFCC and a route type that
// is none of the highway ones, so highways inside a county file are left out; "M" with "S1400" is
// a street, "U" with "S1400" is not. Ramps go by "S1630" whatever the route type, and that code is
// not in the street list, so no road lands in both.
bool InCategory(uint8_t c, const std::string &rttyp, const std::string &mtfcc) {
    switch (c) {
    case 0:
        return rttyp == "U";
    case 1:
        return rttyp == "S" || rttyp == "O";
    case 2:
        return rttyp != "I" && rttyp != "S" && rttyp != "U" && rttyp != "O" &&
               (mtfcc == "S1200" || mtfcc == "S1400" || mtfcc == "S1740" || mtfcc == "S1730" || mtfcc == "S1780");
    case 3:
        return mtfcc == "S1630";
    default:
        return rttyp == "I";
    }
}

std::string WithoutShp(std::string path) {
    for (size_t at; (at = path.find(".shp")) != std::string::npos;)
        path.erase(at, 4);
    return path;
}

// Whether a path names a file directly in the road folder.
bool InRoadFolder(const std::string &path) {
    const fs::path p = fs::path(path).lexically_normal();
    return p.parent_path() == fs::path(RoadFolder()).lexically_normal().parent_path();
}

std::mutex PrimaryRoadsFetch;

constexpr const char *PartialSuffix = ".part";

// Renames a finished category's files into place, the ".shp" last: whoever finds the ".shp" finds
// its index and attributes complete. A file that cannot be renamed is removed with the rest.
void PublishCategoryFiles(const std::string &partial, const std::string &out) {
    std::error_code ec;
    bool ok = true;
    for (const char *ext : {".dbf", ".shx", ".shp"}) {
        if (ok) {
            fs::rename(partial + ext, out + ext, ec);
            ok = !ec;
        }
        if (!ok)
            fs::remove(partial + ext, ec);
    }
}

} // namespace

void TellLayerManagerRoadsChanged() {
    ShapefileManager.UpdateRoads(-1);
    ShapefileManager.UpdateOrders();
    ShapefileManager.Refresh();
}

// False covers several cases: unknown area, ".shp" already there, or a failed fetch. Only the last
// one sets error, so a caller that needs to know whether the area is present must look for the
// file, as DownloadAreaRoads does.
bool FetchAreaRoads(size_t stateIndex, const std::string &countyCode, const std::atomic<bool> *cancel,
                    std::string *error) {
    const bool county = !countyCode.empty();
    const std::string name = county ? CountyRoadsName(stateIndex, countyCode) : StateRoadsName(stateIndex);
    if (name.empty())
        return false;
    std::error_code ec;
    fs::create_directories(RoadFolder(), ec);
    const std::string base = RoadFolder() + name;
    if (fs::exists(base + ".shp", ec))
        return false;
    const std::string url = std::string(Configuration.serviceHosts.TIGER.load()) +
                            (county ? "/geo/tiger/TIGER2021/ROADS/" : "/geo/tiger/TIGER2021/PRISECROADS/") + name +
                            ".zip";
    if (!FetchRoadArchive(url, base + ".zip", AreaRoadsTrackingID(stateIndex, countyCode), false, cancel, error))
        return false;
    // The county file supplies only streets and ramps; U.S. and state highways come from the state
    // archive, so they are not drawn from both.
    SplitTIGERRoads(base + ".shp", county ? 2 : 0, county ? 3 : 1);
    return true;
}

bool FetchPrimaryRoads(const std::atomic<bool> *cancel, std::string *error) {
    // Held until the function returns, so the existence check, the shared ".part" file and the
    // split belong to one caller. Trying instead of waiting keeps a second caller from blocking
    // for the whole download.
    std::unique_lock only(PrimaryRoadsFetch, std::try_to_lock);
    if (!only.owns_lock())
        return false;
    std::error_code ec;
    fs::create_directories(RoadFolder(), ec);
    const std::string base = RoadFolder() + PrimaryRoadsName;
    if (fs::exists(base + ".shp", ec))
        return false;
    // The partial national archive is resumed from its ".part" file and never taken for whole.
    const std::string url =
        std::string(Configuration.serviceHosts.StaticData.load()) + "/TIGER/" + PrimaryRoadsName + ".zip";
    if (!FetchRoadArchive(url, base + ".zip", PrimaryRoadsTrackingID, true, cancel, error))
        return false;
    SplitTIGERRoads(base + ".shp", 4, 4);
    return true;
}

// A failed try means a fetch holds the mutex, which includes its unpacking and splitting. The
// thread running the fetch must not ask, as std::mutex forbids its owner to try the lock again.
bool PrimaryRoadsDownloadInProgress() {
    std::unique_lock probe(PrimaryRoadsFetch, std::try_to_lock);
    return !probe.owns_lock();
}

bool DownloadAreaRoads(size_t stateIndex, const std::string &countyCode) {
    if (FetchAreaRoads(stateIndex, countyCode))
        TellLayerManagerRoadsChanged();
    const std::string name = countyCode.empty() ? StateRoadsName(stateIndex) : CountyRoadsName(stateIndex, countyCode);
    std::error_code ec;
    // The fetch result is not enough, because it is also false for an area that was already there.
    // The name test keeps an unknown area from being looked up as a bare ".shp".
    return !name.empty() && fs::exists(RoadFolder() + name + ".shp", ec);
}

} // namespace gis

void SplitTIGERRoads(const std::string &ShpPath, uint8_t FirstCategory, uint8_t LastCategory) {
    const std::string base = gis::WithoutShp(ShpPath);
    gis::TSplitSource src;
    src.shp = SHPOpen(ShpPath.c_str(), "rb");
    src.dbf = DBFOpen((base + ".dbf").c_str(), "rb");
    if (!src.shp || !src.dbf)
        return;
    const int rttyp = gis::FindDBFField(src.dbf, "RTTYP"), mtfcc = gis::FindDBFField(src.dbf, "MTFCC"),
              fullname = gis::FindDBFField(src.dbf, "FULLNAME");
    int count = 0;
    SHPGetInfo(src.shp, &count, nullptr, nullptr, nullptr);
    // Each category makes its own pass over the whole source. The second bound keeps the index
    // inside TIGERRoadCategories whatever range is passed.
    for (uint8_t c = FirstCategory; c <= LastCategory && c < 5; ++c) {
        const std::string out = base + "_" + gis::TIGERRoadCategories[c];
        // Written under a partial name and renamed when closed: the layer manager may scan the
        // road folder at any time and must never open a category file that is still growing.
        const std::string partial = out + gis::PartialSuffix;
        SHPHandle shp = SHPCreate((partial + ".shp").c_str(), SHPT_ARC);
        DBFHandle dbf = DBFCreate((partial + ".dbf").c_str());
        if (!shp || !dbf || DBFAddField(dbf, "FULLNAME", FTString, 40, 0) < 0) {
            if (shp)
                SHPClose(shp);
            if (dbf)
                DBFClose(dbf);
            // A category that cannot be created is skipped without a publish, and the following
            // ones are still tried.
            continue;
        }
        // Shape i and record i describe the same road, so the loop ends with the shorter of the
        // two files.
        for (int i = 0; i < count && i < DBFGetRecordCount(src.dbf); ++i) {
            const std::string type = gis::DBFText(src.dbf, i, rttyp);
            // Categories 0 and 1 don't look at MTFCC, so the read is saved for them.
            const std::string code = c > 1 ? gis::DBFText(src.dbf, i, mtfcc) : std::string();
            if (!gis::InCategory(c, type, code))
                continue;
            // The new shape's number is also used as the record number, which keeps the output's
            // shapes and attributes paired although many source roads are left out. The name is
            // cut to the field width of 40.
            const int id = gis::CopyShape(src.shp, i, shp);
            if (id >= 0)
                DBFWriteStringAttribute(dbf, id, 0, gis::DBFText(src.dbf, i, fullname).substr(0, 40).c_str());
        }
        // Both files must be closed before the renames, since shapelib completes headers and index
        // on closing.
        SHPClose(shp);
        DBFClose(dbf);
        gis::PublishCategoryFiles(partial, out);
    }
}

void DeleteTIGERRoadFiles(const std::string &ShpPath, uint8_t FirstCategory, uint8_t LastCategory) {
    const std::string base = gis::WithoutShp(ShpPath);
    // Guards all the deletions below: a path outside the road folder removes nothing.
    if (!gis::InRoadFolder(base))
        return;
    std::error_code ec;
    for (uint8_t c = FirstCategory; c <= LastCategory && c < 4; ++c)
        for (const char *ext : {".shp", ".shx", ".dbf"}) {
            fs::remove(base + "_" + gis::TIGERRoadCategories[c] + ext, ec);
            fs::remove(base + "_" + gis::TIGERRoadCategories[c] + gis::PartialSuffix + ext, ec);
        }
    // With the unpacked ".shp" gone, the next fetch no longer stops early and can unpack the kept
    // ".zip" without downloading.
    for (const char *ext : {".shp", ".dbf", ".shx", ".prj", ".cpg", ".shp.ea.iso.xml", ".shp.iso.xml", ".shp.xml"})
        fs::remove(base + ext, ec);
}

void DownloadPrimaryRoads(bool ShowProgress) {
    // The road window shows its own progress around FetchPrimaryRoads on its worker.
    (void)ShowProgress;
    if (gis::FetchPrimaryRoads())
        gis::TellLayerManagerRoadsChanged();
}
