// Facts of the local time zone at a given moment, from the system's zone database.
#pragma once

#include <ctime>
#include <string>

namespace platform::os {

struct LocalZoneFacts {
    long UtcOffsetSeconds = 0; // local time minus UTC
    bool DaylightSaving = false;
    std::string Abbreviation;  // the zone's short name in force ("CDT", "EST", "UTC")
};

LocalZoneFacts LocalZoneAt(std::time_t when);
LocalZoneFacts LocalZoneNow();
// Re-reads $TZ (after a test or the user changed it).
void ReloadTimeZone();

} // namespace platform::os
