// TIGER/Line road data: the state and county road archives and the national primary roads, split
// into the category shapefiles (interstates, U.S. highways, state highways, streets, ramps) that
// the layer manager finds in the road folder DataFolder + "geodata/TIGER/".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Writes base + "_" + category + ".shp/.shx/.dbf" for the categories FirstCategory..LastCategory
// of one TIGER road shapefile; nothing when the source does not open.
void SplitTIGERRoads(const std::string &ShpPath, uint8_t FirstCategory, uint8_t LastCategory);
// Deletes the category files of the range and the unpacked source; the ".zip" stays. Only files of
// the road folder are deleted.
void DeleteTIGERRoadFiles(const std::string &ShpPath, uint8_t FirstCategory, uint8_t LastCategory);
// Fetches, unpacks and splits the national primary roads unless their ".shp" exists.
void DownloadPrimaryRoads(bool ShowProgress);

namespace gis {

extern const char *const TIGERRoadCategories[5];
// The 50 states and the District of Columbia in alphabetical order, and their FIPS codes.
extern const char *const TIGERStateNames[51];
extern const uint8_t TIGERStateCodes[51];

std::string RoadFolder();

struct TCountyCode {
    std::string Name;
    std::string Code; // three digits
};
// The counties of a state from the county table (lines "state,county,SS,CCC"); lines with fewer
// than four fields, or whose codes are not two and three digits, are skipped.
std::vector<TCountyCode> ReadCountyTable(const std::string &path, const std::string &stateName);
// The program folder's county table.
std::string CountyTablePath();

bool ValidFIPSCode(const std::string &code, size_t digits);
// "tl_2021_SS_prisecroads", "tl_2021_SSCCC_roads"; empty for an unknown state index or a county
// code that is not three digits.
std::string StateRoadsName(size_t stateIndex);
std::string CountyRoadsName(size_t stateIndex, const std::string &countyCode);
constexpr const char *PrimaryRoadsName = "tl_2021_us_primaryroads";

// Fetches an archive into zipPath through a partial file that is renamed only when complete, then
// unpacks it into its folder; an archive that does not unpack is deleted, so the next try fetches
// it again. A set cancel flag stops before unpacking (a whole archive stays for the next try).
// False when no archive was unpacked, and error (when given) says why for the user; never throws.
bool FetchRoadArchive(const std::string &url, const std::string &zipPath, const std::string &trackingID, bool resumable,
                      const std::atomic<bool> *cancel = nullptr, std::string *error = nullptr);

// The download's tracking ID of a state (county empty) or county archive, for its progress and abort.
std::string AreaRoadsTrackingID(size_t stateIndex, const std::string &countyCode);
constexpr const char *PrimaryRoadsTrackingID = "GIS_Roads_Primary";

// The parts of the downloads that may run on a worker thread: fetch unless the ".shp" exists,
// unpack, split. True when new category files were split, so the layer manager must be told; a
// failed fetch says why in error (when given).
bool FetchAreaRoads(size_t stateIndex, const std::string &countyCode, const std::atomic<bool> *cancel = nullptr,
                    std::string *error = nullptr);
// At most one fetch of the national file runs at a time; a second one returns False at once.
bool FetchPrimaryRoads(const std::atomic<bool> *cancel = nullptr, std::string *error = nullptr);
bool PrimaryRoadsDownloadInProgress();
// The layer manager takes up changed road files: UpdateRoads (all), UpdateOrders, Refresh.
void TellLayerManagerRoadsChanged();

// State (county empty) or county roads, all in one go: fetch, split and tell the layer manager.
// True when the area's ".shp" exists afterwards.
bool DownloadAreaRoads(size_t stateIndex, const std::string &countyCode);

} // namespace gis
