// The default METAR station table: read from the station list of Debian's weather-util-data (public
// domain NWS data, sections "[kjfk]" with "location = (lat, lon)" in radians or "None"), written beside
// the program by tools/metarstations and copied into a data folder that has no station table.
//
// The list is alphabetical, and the plots' declutter gives the earlier station of the table the
// place, so on the default table crowded stations are chosen by name, not by importance.
#pragma once

#include "observations/metar_engine.h"

#include <string>
#include <string_view>
#include <vector>

namespace metar {

// The located stations of the list in its order: identifiers upper-cased, positions in degrees,
// prominence 0. Sections without a position, with an unreadable one or with an identifier that does
// not fit a record are left out.
std::vector<TMETARStation> ParseWeatherUtilStations(std::string_view Text);
// The records of METARStations.dat for a table.
std::string EncodeMETARStations(const std::vector<TMETARStation> &Stations);
// Copies the program folder's geodata/METARStations.dat to the data folder when the data folder has
// none; a missing source leaves the data folder as it is.
void InstallDefaultMETARStations();

} // namespace metar
