#include "core/globals_time.h"

#include "platform/os/sntp.h"
#include "platform/os/time_zone.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

std::atomic<double> ClockCorrection{0.0};
std::atomic<double> LastClockCheck{0.0};

const char* const TimeZoneAbbrevs[TimeZoneTableSize] = {"UTC", "AST", "EST", "EDT", "CST", "CDT",  "MST", "MDT",
                                                        "PST", "PDT", "AKST", "AKDT", "HST", "SST", "CHST"};
const int TimeZoneHourOffsets[TimeZoneTableSize] = {0, -4, -5, -4, -6, -5, -7, -6, -8, -7, -9, -8, -10, -11, 10};

namespace core {

std::string ShortDateFormat = "M/d/yyyy";
std::string LongDateFormat = "dddd, MMMM dd, yyyy";

const char* const ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

namespace {

// The clock check's server and the count of queries still running.
struct ClockCheckState {
    std::mutex lock;
    std::condition_variable idle;
    std::string host = "pool.ntp.org";
    uint16_t port = 123;
    int running = 0;
};

ClockCheckState& Clock() {
    // Never destroyed: a query may still be finishing while the program ends.
    static auto* state = new ClockCheckState;
    return *state;
}

constexpr int ClockCheckTimeoutMs = 5000;

void RunClockCheck(std::string host, uint16_t port) {
    const std::optional<double> offset = platform::os::QuerySntpOffset(host, port, ClockCheckTimeoutMs);
    if (offset) {
        // A computer clock that runs ahead is never set back.
        const double difference = *offset / SecondsPerDay;
        ClockCorrection.store(difference > 0 ? difference : 0.0);
    }
    ClockCheckState& state = Clock();
    std::lock_guard guard(state.lock);
    --state.running;
    state.idle.notify_all();
}

} // namespace

void SetClockCheckServer(const std::string& host, uint16_t port) {
    ClockCheckState& state = Clock();
    std::lock_guard guard(state.lock);
    state.host = host;
    state.port = port;
}

std::string ClockCheckHost() {
    ClockCheckState& state = Clock();
    std::lock_guard guard(state.lock);
    return state.host;
}

uint16_t ClockCheckPort() {
    ClockCheckState& state = Clock();
    std::lock_guard guard(state.lock);
    return state.port;
}

bool WaitForClockCheck(uint32_t timeoutMs) {
    ClockCheckState& state = Clock();
    std::unique_lock guard(state.lock);
    return state.idle.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return state.running == 0; });
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& value) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || !date.ok())
        return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    const double days = static_cast<double>(sys_days(date).time_since_epoch().count()) + UnixEpochDateTime;
    const double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / MillisecondsPerDay;
    // Before 1899-12-30 the whole days count backwards while the time of day stays positive.
    value = days >= 0 ? days + time : days - time;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    TDateTime value = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, value))
        throw EConvertError("Invalid argument to date encode");
    return value;
}

TDateTime EncodeDate(int year, int month, int day) { return EncodeDateTime(year, month, day); }

TDateTimeParts DecodeDateTime(TDateTime value) {
    using namespace std::chrono;
    TDateTimeParts parts;
    double whole = value >= 0 ? std::floor(value) : std::ceil(value);
    auto ms = static_cast<int64_t>(std::llround(std::fabs(value - whole) * MillisecondsPerDay));
    if (ms >= static_cast<int64_t>(MillisecondsPerDay)) {
        ms -= static_cast<int64_t>(MillisecondsPerDay);
        whole += value >= 0 ? 1 : -1;
    }
    const sys_days day{days(static_cast<int64_t>(whole - UnixEpochDateTime))};
    const year_month_day date{day};
    parts.Year = static_cast<int>(date.year());
    parts.Month = static_cast<int>(static_cast<unsigned>(date.month()));
    parts.Day = static_cast<int>(static_cast<unsigned>(date.day()));
    parts.DayOfWeek = static_cast<int>(weekday(day).c_encoding()) + 1;
    parts.Hour = static_cast<int>(ms / 3600000);
    parts.Minute = static_cast<int>(ms / 60000 % 60);
    parts.Second = static_cast<int>(ms / 1000 % 60);
    parts.Millisecond = static_cast<int>(ms % 1000);
    return parts;
}

TDateTime SystemUTC() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(ms) / MillisecondsPerDay + UnixEpochDateTime;
}

TDateTime UnixToDateTime(double unixSeconds) { return unixSeconds / SecondsPerDay + UnixEpochDateTime; }

double DateTimeToUnix(TDateTime value) { return (value - UnixEpochDateTime) * SecondsPerDay; }

TDateTime UTCToLocal(TDateTime utc) {
    const auto when = static_cast<std::time_t>(std::floor(DateTimeToUnix(utc)));
    return utc + static_cast<double>(platform::os::LocalZoneAt(when).UtcOffsetSeconds) / SecondsPerDay;
}

TDateTime LocalToUTC(TDateTime local) {
    // The offset depends on the UTC moment; two rounds settle it except inside a changeover hour.
    double utc = local;
    for (int round = 0; round < 2; ++round) {
        const auto when = static_cast<std::time_t>(std::floor(DateTimeToUnix(utc)));
        utc = local - static_cast<double>(platform::os::LocalZoneAt(when).UtcOffsetSeconds) / SecondsPerDay;
    }
    return utc;
}

namespace {

// Reads an unsigned decimal number of 1 to maxDigits digits at pos.
bool ReadNumber(std::string_view text, size_t& pos, int maxDigits, int& value) {
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && IsDigitChar(text[pos]) && static_cast<int>(pos - start) < maxDigits)
        value = value * 10 + (text[pos++] - '0');
    return pos > start;
}

void SkipBlanks(std::string_view text, size_t& pos) {
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
}

bool ParseDatePart(std::string_view text, size_t& pos, int& year, int& month, int& day) {
    if (!ReadNumber(text, pos, 2, month) || pos >= text.size() || text[pos++] != '/')
        return false;
    if (!ReadNumber(text, pos, 2, day) || pos >= text.size() || text[pos++] != '/')
        return false;
    const size_t yearStart = pos;
    if (!ReadNumber(text, pos, 4, year))
        return false;
    // Two-digit years fall into the century window around the present, as the program's format does.
    if (pos - yearStart <= 2)
        year += year < 50 ? 2000 : 1900;
    return true;
}

bool ParseTimePart(std::string_view text, size_t& pos, int& hour, int& minute, int& second, int& ms) {
    if (!ReadNumber(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':')
        return false;
    if (!ReadNumber(text, pos, 2, minute))
        return false;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!ReadNumber(text, pos, 2, second))
            return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            const size_t start = pos;
            if (!ReadNumber(text, pos, 3, ms))
                return false;
            for (size_t digits = pos - start; digits < 3; ++digits)
                ms *= 10;
        }
    }
    SkipBlanks(text, pos);
    const std::string rest = UpperCaseAscii(text.substr(pos, 2));
    if (rest == "AM" || rest == "PM") {
        if (hour < 1 || hour > 12)
            return false;
        hour = hour % 12 + (rest == "PM" ? 12 : 0);
        pos += 2;
    }
    return true;
}

} // namespace

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
    size_t pos = 0;
    SkipBlanks(text, pos);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    bool haveDate = false;
    const size_t start = pos;
    if (ParseDatePart(text, pos, year, month, day))
        haveDate = true;
    else
        pos = start;
    SkipBlanks(text, pos);
    bool haveTime = false;
    if (pos < text.size()) {
        if (!ParseTimePart(text, pos, hour, minute, second, ms))
            return false;
        haveTime = true;
    }
    SkipBlanks(text, pos);
    if (pos != text.size() || (!haveDate && !haveTime))
        return false;
    if (!haveDate) {
        if (hour > 23 || minute > 59 || second > 59)
            return false;
        value = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms) / MillisecondsPerDay;
        return true;
    }
    return TryEncodeDateTime(year, month, day, hour, minute, second, ms, value);
}

} // namespace core

TDateTime NowUTC() { return core::SystemUTC() + ClockCorrection.load(); }

TDateTime NowLocal() { return core::UTCToLocal(core::SystemUTC()) + ClockCorrection.load(); }

void CheckTimeSynch() {
    const double last = LastClockCheck.load();
    const double now = NowUTC();
    // Spans are compared by their size, so a stamp in the future also waits its hour.
    if (last != 0 && std::fabs(now - last) * 24.0 < 1.0)
        return;
    LastClockCheck.store(now);
    core::ClockCheckState& state = core::Clock();
    std::string host;
    uint16_t port;
    {
        std::lock_guard guard(state.lock);
        host = state.host;
        port = state.port;
        ++state.running;
    }
    std::thread(core::RunClockCheck, std::move(host), port).detach();
}

int LocalUTCOffsetHours() {
    // Whole hours, truncated toward zero (UTC+5:30 gives 5).
    return static_cast<int>(platform::os::LocalZoneNow().UtcOffsetSeconds / 3600);
}

std::string LocalTimeZoneAbbrev() {
    std::string capitals;
    for (char c : platform::os::LocalZoneNow().Abbreviation)
        if (c >= 'A' && c <= 'Z')
            capitals += c;
    return capitals;
}

int8_t TimeZoneAbbrevOffset(std::string_view Abbrev) {
    static constexpr struct {
        const char* name;
        int8_t hours;
    } zones[] = {{"EST", -5}, {"CST", -6}, {"MST", -7}, {"PST", -8}, {"AKST", -9},
                 {"EDT", -4}, {"CDT", -5}, {"MDT", -6}, {"PDT", -7}, {"AKDT", -8}};
    for (const auto& zone : zones)
        if (core::SameTextAscii(Abbrev, zone.name))
            return zone.hours;
    return 0;
}

int MonthFromShortName(std::string_view Name) {
    for (int i = 0; i < 12; ++i)
        if (core::SameTextAscii(Name, core::ShortMonthNames[i]))
            return i + 1;
    return 0;
}

TDateTime ParseDateTimeLenient(std::string_view Text) {
    TDateTime value = 0;
    if (core::TryStrToDateTime(Text, value))
        return value;
    if (Text.find('|') == std::string_view::npos)
        return 0;
    // Day and month the other way round: swap the first two fields and try once more.
    TExplodeArray parts = Explode("/", Text);
    if (parts.size() < 3)
        return 0;
    const std::string first = core::TrimBlanks(parts[0]);
    parts[0] = core::TrimBlanks(parts[1]);
    parts[1] = first;
    std::string swapped = parts[0];
    for (size_t i = 1; i < parts.size(); ++i)
        swapped += "/" + parts[i];
    if (!core::TryStrToDateTime(swapped, value))
        throw core::EConvertError("'" + swapped + "' is not a valid date and time");
    return value;
}
