// Time: the corrected UTC and local clocks, the hourly clock check against an SNTP server, the
// local time zone, US zone abbreviations of NWS texts and lenient date parsing.
//
// Every data time is UTC from NowUTC; display times are local from NowLocal. Both add
// ClockCorrection, which the clock check sets and which is never negative: a computer clock that
// runs ahead is never corrected backwards.
#pragma once

#include "core/globals.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The time to add to the computer's clock, in days; 0 at start, never negative.
extern std::atomic<double> ClockCorrection;
// UTC time at which the last clock check was started; 0 before the first.
extern std::atomic<double> LastClockCheck;

// Zones of NWS issuance lines and their offsets from UTC in hours (parallel tables).
constexpr int TimeZoneTableSize = 15;
extern const char* const TimeZoneAbbrevs[TimeZoneTableSize];
extern const int TimeZoneHourOffsets[TimeZoneTableSize];

TDateTime NowUTC();
TDateTime NowLocal();

// At most once an hour: starts a background query of the SNTP server and returns at once. The
// query sets ClockCorrection to the server's lead over the computer's clock when positive, else 0;
// a failed query leaves it as it was.
void CheckTimeSynch();

int LocalUTCOffsetHours();
std::string LocalTimeZoneAbbrev();
int8_t TimeZoneAbbrevOffset(std::string_view Abbrev);
int MonthFromShortName(std::string_view Name);
TDateTime ParseDateTimeLenient(std::string_view Text);

namespace core {

constexpr double SecondsPerDay = 86400.0;
constexpr double MillisecondsPerDay = 86400000.0;
// TDateTime of 1970-01-01 00:00.
constexpr double UnixEpochDateTime = 25569.0;

// The SNTP server of the clock check (a setting: the default is the public pool, tests point it at
// a server on 127.0.0.1).
void SetClockCheckServer(const std::string& host, uint16_t port = 123);
std::string ClockCheckHost();
uint16_t ClockCheckPort();
// Waits until no clock-check query is running; False when TimeoutMs passed first.
bool WaitForClockCheck(uint32_t timeoutMs);

// The program's date formats ("M/d/yyyy" short, "dddd, MMMM dd, yyyy" long).
extern std::string ShortDateFormat;
extern std::string LongDateFormat;

struct TDateTimeParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
    int DayOfWeek = 0; // 1 = Sunday … 7 = Saturday
};

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& value);
// Raises EConvertError on an impossible date or time.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
TDateTime EncodeDate(int year, int month, int day);
TDateTimeParts DecodeDateTime(TDateTime value);

// The computer's own clock without the correction.
TDateTime SystemUTC();
TDateTime UnixToDateTime(double unixSeconds);
double DateTimeToUnix(TDateTime value);
// Conversions by the local zone's rules in force at that moment.
TDateTime UTCToLocal(TDateTime utc);
TDateTime LocalToUTC(TDateTime local);

// Parses "M/d/yyyy" with an optional time "h:nn[:ss[.zzz]]" and optional "AM"/"PM".
bool TryStrToDateTime(std::string_view text, TDateTime& value);

// Month names of the program's format, 1-based ("Jan", "January").
extern const char* const ShortMonthNames[12];
extern const char* const LongMonthNames[12];

} // namespace core
