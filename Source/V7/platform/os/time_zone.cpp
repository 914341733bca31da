#include "platform/os/time_zone.h"

namespace platform::os {

LocalZoneFacts LocalZoneAt(std::time_t when) {
    LocalZoneFacts facts;
    std::tm local{};
    if (!localtime_r(&when, &local))
        return facts;
    facts.UtcOffsetSeconds = local.tm_gmtoff;
    facts.DaylightSaving = local.tm_isdst > 0;
    if (local.tm_zone)
        facts.Abbreviation = local.tm_zone;
    return facts;
}

LocalZoneFacts LocalZoneNow() { return LocalZoneAt(std::time(nullptr)); }

void ReloadTimeZone() { tzset(); }

} // namespace platform::os
