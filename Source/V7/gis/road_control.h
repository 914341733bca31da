// TIGER/Line road data: the state and county road archives and the national primary roads, split
// into the category shapefiles (interstates, U.S. highways, state highways, streets, ramps) that
// the layer manager finds in the road folder DataFolder + "geodata/TIGER/".
#pragma once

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
// it again. False when no archive was unpacked.
bool FetchRoadArchive(const std::string &url, const std::string &zipPath, const std::string &trackingID,
                      bool resumable);

// State (county empty) or county roads: fetch unless the ".shp" exists, unpack, split. The layer
// manager is told when something new was split.
bool DownloadAreaRoads(size_t stateIndex, const std::string &countyCode);

} // namespace gis
