/*
 * Finds the GRIB messages in a file held in memory and turns them into described fields that can
 * be decoded to float grids or located on the earth. GribFile::Open loads the bytes, FindMessages
 * picks out the structurally whole messages, and ForEachField opens them with ecCodes and hands
 * the resulting GribField objects to a visitor; ReadFields is a visitor that collects them. A
 * field reads its metadata once, at construction, and from then on Decode and PointLocations work
 * from that grid description and the ecCodes handle it owns. Structure and packing are checked
 * before ecCodes is asked for values, because an assertion inside the library ends the whole
 * process here. Handles are created with the context from Context(), which installs the log and
 * assertion hooks on first use.
 */
#include "grib_reader.h"

#include "packing_check.h"

#include <eccodes.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

namespace degrib {
namespace {

// Value ecCodes is told to put where a point has no data; far outside any real field.
constexpr double kDecodeMissing = 1.0e300;
constexpr double kPi = 3.14159265358979323846;

// The first byte is the most significant: 00 01 2C gives 300. At most 8 bytes fit in the result,
// and the caller must know that they are present.
uint64_t ReadBigEndian(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k)
        v = (v << 8) | p[k];
    return v;
}

// Whether a GRIB2 message's sections chain up as the format has them: section 1, an optional 2,
// then 3 to 7 (repeated from 2, 3 or 4 for further fields), each long enough for its fixed part,
// ending exactly at "7777". ecCodes can fail badly on damaged section lengths, so a message whose
// structure does not hold is not handed to it.
bool Grib2SectionsChain(const uint8_t *m, uint64_t length) {
    // Indexed by section number, so entry 0 is only a filler. Since even the smallest entry is 5,
    // a section that passes the test below moves pos forward and the loop ends.
    static const uint32_t minimum[8] = {0, 21, 5, 14, 9, 11, 6, 5};
    // The walk starts behind the 16-byte section 0. A message shorter than 20 bytes has no room
    // for the end mark and skips the loop, which also keeps the "length - 4" below from wrapping
    // around.
    uint64_t pos = 16;
    int last = 0;
    while (pos + 4 <= length) {
        // The end mark must be looked for first, since it has no length and number to read. It
        // counts only in the last four bytes and straight after a section 7, so a message without
        // data fails.
        if (std::memcmp(m + pos, "7777", 4) == 0)
            return pos + 4 == length && last == 7;
        // A section header is 4 bytes of length and 1 of number, and it may not run into the end
        // mark.
        if (pos + 5 > length - 4)
            return false;
        const uint64_t sectionLength = ReadBigEndian(m + pos, 4);
        const int number = m[pos + 4];
        // Because a section may not reach past length - 4, pos stays within the message and the
        // reads of the next round are in bounds. The subtraction cannot wrap, as the header was
        // just found to fit.
        if (number < 1 || number > 7 || sectionLength < minimum[number] || sectionLength > length - 4 - pos)
            return false;
        // The sequence 1, 3, 4, 5, 6, 7, 4, 5, 6, 7 passes and holds two fields that share one
        // grid. The sequence 1, 3, 5 fails, because after section 2 only the next higher number
        // may come until 7.
        const bool follows = (last == 0 && number == 1) || (last == 1 && (number == 2 || number == 3)) ||
                             (last >= 2 && last <= 6 && number == last + 1) ||
                             (last == 7 && number >= 2 && number <= 4);
        if (!follows)
            return false;
        last = number;
        pos += sectionLength;
    }
    return false;
}

// Does not check the buffer's size: offset + length must lie inside it, which FindMessages makes
// sure of by comparing the length with the bytes present first.
bool EndsWith7777(const uint8_t *data, uint64_t offset, uint64_t length) {
    return length >= 4 && std::memcmp(data + offset + length - 4, "7777", 4) == 0;
}

// ecCodes reports problems through its own log; this program reports its own errors instead,
// so the library's messages are dropped (a stray "ERROR" in the output would read as a failure).
void QuietLog(const codes_context *, int, const char *) {}

// ecCodes stops on an internal assertion when packed data are damaged (it would abort the
// process). The run then ends as a failed one: an error line on standard output and exit code 1,
// before any output file has been written.
[[noreturn]] void DamagedData(const char *message) {
    // The raw write below goes past the stdio buffer, so text already printed has to be flushed
    // first to keep its place before the error line. _exit then ends the process without running
    // destructors or flushing anything more.
    std::fflush(stdout);
    const std::string line = std::string("ERROR: damaged GRIB data (") + (message ? message : "") + ")\n";
    [[maybe_unused]] const auto written = ::write(1, line.data(), line.size());
    ::_exit(1);
}

// The static initializer runs once, on the first call. Library calls that take a context get it
// from here, so the log and assertion hooks and multi-field support are in place before the first
// handle exists.
codes_context *Context() {
    static codes_context *ctx = [] {
        codes_context *c = codes_context_get_default();
        codes_context_set_logging_proc(c, QuietLog);
        codes_grib_multi_support_on(c);
        codes_set_codes_assertion_failed_proc(DamagedData);
        return c;
    }();
    return ctx;
}

// A key that cannot be read gives the fallback, which a caller cannot tell from a real value that
// equals it. Where the difference matters, the code calls codes_get_long itself and looks at the
// return code.
long GetLong(grib_handle *h, const char *key, long fallback = 0) {
    long v = 0;
    return codes_get_long(h, key, &v) == CODES_SUCCESS ? v : fallback;
}

double GetDouble(grib_handle *h, const char *key, double fallback = 0) {
    double v = 0;
    return codes_get_double(h, key, &v) == CODES_SUCCESS ? v : fallback;
}

// Any failure gives an empty string, including a value too long for the buffer.
std::string GetString(grib_handle *h, const char *key) {
    char buf[256];
    size_t len = sizeof buf;
    if (codes_get_string(h, key, buf, &len) != CODES_SUCCESS)
        return {};
    return std::string(buf);
}

// A key that cannot be queried counts as missing too, so callers need only one test before they
// use a value.
bool IsMissing(grib_handle *h, const char *key) {
    int err = 0;
    int missing = codes_is_missing(h, key, &err);
    return err != CODES_SUCCESS || missing != 0;
}

// Combines a scaled integer and its scale factor into value = raw / 10^factor. If either is
// missing, only the type is filled in and hasValue is not set here.
FixedSurface ReadSurface(grib_handle *h, const char *typeKey, const char *scaleKey, const char *valueKey) {
    FixedSurface s;
    s.type = GetLong(h, typeKey, 255);
    if (!IsMissing(h, valueKey) && !IsMissing(h, scaleKey)) {
        // GRIB2 writes signed numbers as sign and magnitude.
        long raw = GetLong(h, valueKey);
        // The top bit is the sign and the rest the magnitude: 0x80000005 becomes -5. Values that
        // are already negative pass through unchanged.
        if (raw >= 0x80000000L)
            raw = -(raw & 0x7FFFFFFFL);
        long factor = GetLong(h, scaleKey);
        // The same rule for one byte: 0x82 becomes -2, so a raw value of 5 then stands for 5 *
        // 10^2 = 500.
        if (factor >= 0x80)
            factor = -(factor & 0x7F);
        const double scaled = static_cast<double>(raw);
        s.value = scaled * std::pow(10.0, -static_cast<double>(factor));
        s.hasValue = true;
    }
    return s;
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[(m - 1) % 12];
}

// Splits decimal-packed numbers: date 20240315 with time 1230 gives 15 March 2024, 12:30. Nothing
// is checked for range.
DateTime FromDateAndTime(long date, long hhmm, long second) {
    DateTime t;
    t.year = static_cast<int>(date / 10000);
    t.month = static_cast<int>(date / 100 % 100);
    t.day = static_cast<int>(date % 100);
    t.hour = static_cast<int>(hhmm / 100);
    t.minute = static_cast<int>(hhmm % 100);
    t.second = static_cast<int>(second);
    return t;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, int m, int d) {
    // Years are counted from March, so that the leap day falls at the end of a year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Day of the March-based year, from 0. For 1 January the shifted month is 10, which gives (153
    // * 10 + 2) / 5 = 306.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 moves the origin to 1970. For
    // 1970-01-01, era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

double Radians(double d) {
    return d * kPi / 180.0;
}
double Degrees(double r) {
    return r * 180.0 / kPi;
}

// Rotation of NCEP's rotated latitude/longitude grids: the grid's centre becomes (0, 0).
void ToRotated(double lat, double lon, double centreLat, double centreLon, double &rlat, double &rlon) {
    // The point is turned as a unit vector: x points at the grid's centre, y to the east and z to
    // the rotated north pole.
    const double p0 = Radians(centreLat), p = Radians(lat), l = Radians(lon - centreLon);
    const double x = std::cos(p0) * std::cos(p) * std::cos(l) + std::sin(p0) * std::sin(p);
    const double y = std::cos(p) * std::sin(l);
    const double z = -std::sin(p0) * std::cos(p) * std::cos(l) + std::cos(p0) * std::sin(p);
    // Rounding can push z slightly beyond 1 or -1, where asin would return NaN; the clamp prevents
    // that.
    rlat = Degrees(std::asin(std::clamp(z, -1.0, 1.0)));
    rlon = Degrees(std::atan2(y, x));
}

// The inverse of ToRotated for the same centre. PointLocations uses it to get true coordinates
// from positions on the rotated grid.
void FromRotated(double rlat, double rlon, double centreLat, double centreLon, double &lat, double &lon) {
    const double p0 = Radians(centreLat), pr = Radians(rlat), lr = Radians(rlon);
    const double s = std::sin(pr) * std::cos(p0) + std::cos(pr) * std::cos(lr) * std::sin(p0);
    lat = Degrees(std::asin(std::clamp(s, -1.0, 1.0)));
    lon = centreLon + Degrees(std::atan2(std::cos(pr) * std::sin(lr),
                                         std::cos(pr) * std::cos(lr) * std::cos(p0) - std::sin(pr) * std::sin(p0)));
    // Folds the longitude into -180 up to, but not including, 180: 190 + 540 = 730, the remainder
    // by 360 is 10, and the result is -170. The 540 keeps the argument of fmod positive for the
    // range that arises with centre longitudes from -180 to 360.
    lon = std::fmod(lon + 540.0, 360.0) - 180.0;
}

} // namespace

// Reads the whole file into bytes_, which the message offsets found later refer to. An empty file
// opens successfully, and ForEachField is then what reports that it holds no message.
bool GribFile::Open(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns -1 when the stream's position cannot be found; without this test it would
    // become a huge size in the resize.
    if (size < 0) {
        error = "cannot read " + path;
        return false;
    }
    in.seekg(0, std::ios::beg);
    bytes_.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char *>(bytes_.data()), size)) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Returns the whole messages in file order, without overlaps. Starts that were rejected go to
// passedOver, if given, with the reason. After a rejection the search resumes 4 bytes on, right
// behind the "GRIB" just seen.
std::vector<MessageSpan> FindMessages(const uint8_t *data, size_t size, std::vector<PassedOver> *passedOver) {
    std::vector<MessageSpan> spans;
    auto passOver = [&](size_t at, bool cut, std::string reason) {
        if (passedOver)
            passedOver->push_back({at, cut, std::move(reason)});
    };
    size_t pos = 0;
    while (pos + 4 <= size) {
        const void *hit = memmem(data + pos, size - pos, "GRIB", 4);
        if (!hit)
            break;
        const size_t at = static_cast<const uint8_t *>(hit) - data;
        const size_t present = size - at;
        // Any later "GRIB" would have even fewer bytes behind it, so the search can stop here.
        if (present < 16) {
            passOver(at, true, "the file ends after " + std::to_string(present) + " bytes of its 16-byte header");
            break;
        }
        const int edition = data[at + 7];
        uint64_t length = 0;
        if (edition == 2) {
            length = ReadBigEndian(data + at + 8, 8);
        } else if (edition == 1) {
            // GRIB1 lengths above 8 MB use a scaled encoding; ecCodes knows how to read it. The
            // stated 24-bit length is never above the true one, so it tells a cut message too.
            length = ReadBigEndian(data + at + 4, 3);
            // The probe gets all the bytes present, not just the stated length, since the true
            // length can be larger. It is skipped when even the stated length does not fit; if it
            // fails, the 24-bit length stands.
            codes_handle *probe =
                length <= present ? codes_handle_new_from_message(Context(), data + at, present) : nullptr;
            if (probe) {
                long total = 0;
                if (codes_get_long(probe, "totalLength", &total) == CODES_SUCCESS && total > 0)
                    length = static_cast<uint64_t>(total);
                codes_handle_delete(probe);
            }
        } else {
            passOver(at, false, "GRIB edition " + std::to_string(edition) + " is not known");
            pos = at + 4;
            continue;
        }
        // This test has to come before the next two, which read up to the end of the stated
        // length.
        if (length > present) {
            passOver(at, true,
                     "it states " + std::to_string(length) + " bytes, " + std::to_string(present) +
                         " follow in the file");
            // A later message start inside the stated length is still looked for: the length
            // itself may be the damage.
            pos = at + 4;
        } else if (length < 16 || !EndsWith7777(data, at, length)) {
            passOver(at, false,
                     "no end mark \"7777\" where its stated length of " + std::to_string(length) + " bytes ends");
            pos = at + 4;
        } else if (edition == 2 && !Grib2SectionsChain(data + at, length)) {
            passOver(at, false, "its sections do not chain up to its end mark");
            pos = at + 4;
        } else {
            // The search goes on behind the message, so the letters "GRIB" that happen to occur in
            // its packed data are not taken for a start.
            spans.push_back({at, length, edition});
            pos = at + length;
        }
    }
    // A message is cut only when the file ends inside it: one that complete messages follow is
    // damaged (its length is wrong).
    if (passedOver && !spans.empty())
        for (PassedOver &p : *passedOver)
            p.cut = p.cut && p.offset > spans.back().offset;
    return spans;
}

// Seconds are ignored. The result is negative when `to` is the earlier time.
long long MinutesBetween(const DateTime &from, const DateTime &to) {
    auto minutes = [](const DateTime &t) {
        return (DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute;
    };
    return minutes(to) - minutes(from);
}

// Works for negative minutes as well and leaves the seconds as they are. Time moves one day per
// step in the loops, which suits forecast lengths.
DateTime AddMinutes(const DateTime &t, long long minutes) {
    DateTime r = t;
    long long total = static_cast<long long>(r.hour) * 60 + r.minute + minutes;
    // Rounds down, so that the rest lies between 0 and 1439. From 00:10, minus 20 minutes is -10
    // in total: days becomes -1 and the rest 1430, which is 23:50 of the day before. From 23:30,
    // plus 45 is 1455: one day and 00:15.
    long long days = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
    total -= days * 1440;
    r.hour = static_cast<int>(total / 60);
    r.minute = static_cast<int>(total % 60);
    while (days > 0) {
        if (++r.day > DaysInMonth(r.year, r.month)) {
            r.day = 1;
            if (++r.month > 12) {
                r.month = 1;
                ++r.year;
            }
        }
        --days;
    }
    while (days < 0) {
        // The month has to step back before its length is looked up: one day before 1 March 2024,
        // day becomes 0, month 2, and then day 29.
        if (--r.day < 1) {
            if (--r.month < 1) {
                r.month = 12;
                --r.year;
            }
            r.day = DaysInMonth(r.year, r.month);
        }
        ++days;
    }
    return r;
}

std::string FormatShort(const DateTime &t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", t.month, t.day, t.year, t.hour, t.minute);
    return buf;
}

std::string FormatLong(const DateTime &t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.month, t.day, t.year, t.hour, t.minute, t.second);
    return buf;
}

// Takes over the handle, which must not be null because Describe reads from it at once.
GribField::GribField(grib_handle *handle, int messageNumber, int subNumber, const MessageSpan &span)
    : handle_(handle), messageNumber_(messageNumber), subNumber_(subNumber), span_(span) {
    Describe();
}

GribField::~GribField() {
    ReleaseHandle();
}

// Takes the handle and leaves null behind, so that only one of the two objects deletes it. A
// member added to the class has to be added to this list too, or a moved field loses it;
// ReadFields moves the fields it keeps.
GribField::GribField(GribField &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), messageNumber_(other.messageNumber_),
      subNumber_(other.subNumber_), span_(other.span_), parameter_(std::move(other.parameter_)),
      level_(std::move(other.level_)), reference_(other.reference_), valid_(other.valid_),
      forecastHours_(other.forecastHours_), timeText_(std::move(other.timeText_)),
      productTemplate_(other.productTemplate_), centre_(other.centre_), missingManagement_(other.missingManagement_),
      packingProblem_(std::move(other.packingProblem_)), grid_(std::move(other.grid_)) {}

// May be called more than once. The metadata stay usable afterwards, but Decode refuses, and
// PointLocations works only for the rotated NCEP grid, which it computes from grid_ alone.
void GribField::ReleaseHandle() {
    if (handle_)
        codes_handle_delete(handle_);
    handle_ = nullptr;
}

// Fills in the members from the handle in order: parameter and level, times, grid. Keys that a
// message lacks mostly end up as the fallback value, so a sparse message still gives a field.
void GribField::Describe() {
    grib_handle *h = handle_;
    centre_ = GetLong(h, "centre", 0);
    if (span_.edition == 2) {
        parameter_ = LookupGrib2Parameter(GetLong(h, "discipline"), GetLong(h, "parameterCategory"),
                                          GetLong(h, "parameterNumber"));
        level_ = DescribeGrib2Level(ReadSurface(h, "typeOfFirstFixedSurface", "scaleFactorOfFirstFixedSurface",
                                                "scaledValueOfFirstFixedSurface"),
                                    ReadSurface(h, "typeOfSecondFixedSurface", "scaleFactorOfSecondFixedSurface",
                                                "scaledValueOfSecondFixedSurface"));
        productTemplate_ = GetLong(h, "productDefinitionTemplateNumber", 0);
        missingManagement_ = GetLong(h, "bitmapPresent", 0) != 0 || GetLong(h, "missingValueManagementUsed", 0) != 0;
    } else {
        parameter_ = LookupGrib1Parameter(GetLong(h, "table2Version"), GetLong(h, "indicatorOfParameter"));
        level_ = DescribeGrib1Level(GetLong(h, "indicatorOfTypeOfLevel"), GetLong(h, "level"), GetLong(h, "topLevel"),
                                    GetLong(h, "bottomLevel"));
        missingManagement_ = GetLong(h, "bitmapPresent", 0) != 0;
    }
    // Probabilities are percentages whatever the parameter's own unit.
    if (isProbability()) {
        parameter_.conversion = UnitConversion::None;
        parameter_.unit = "%";
        parameter_.longName += " probability";
    }

    // Times: steps are read in minutes so that sub-hourly fields keep their minutes.
    reference_ = FromDateAndTime(GetLong(h, "dataDate"), GetLong(h, "dataTime"), GetLong(h, "second", 0));
    // Has to come before the two steps are read, because ecCodes gives them in the unit set here;
    // 0 is minutes in the GRIB code table. The setting stays on the handle.
    codes_set_long(h, "stepUnits", 0);
    const long startMinutes = GetLong(h, "startStep");
    const long endMinutes = GetLong(h, "endStep");
    // The valid time is ecCodes' validity: the end of a statistical period as the message states
    // it, which some producers encode apart from the steps.
    long validityDate = 0, validityTime = 0;
    if (codes_get_long(h, "validityDate", &validityDate) == CODES_SUCCESS &&
        codes_get_long(h, "validityTime", &validityTime) == CODES_SUCCESS) {
        valid_ = FromDateAndTime(validityDate, validityTime, reference_.second);
    } else {
        valid_ = AddMinutes(reference_, endMinutes);
    }
    // Follows from the valid time, whereas timeText_ is built from the steps, so the two can
    // differ for a message that states its end apart from the steps.
    forecastHours_ = static_cast<double>(MinutesBetween(reference_, valid_)) / 60.0;
    const std::string stepType = GetString(h, "stepType");
    auto steps = [](long minutes) {
        return minutes % 60 == 0 ? std::to_string(minutes / 60) : std::to_string(minutes);
    };
    const bool inHours = startMinutes % 60 == 0 && endMinutes % 60 == 0;
    const std::string unitWord = inHours ? " hour" : " min";
    if (stepType == "instant" || stepType.empty() || startMinutes == endMinutes) {
        timeText_ = endMinutes == 0 ? "anl" : steps(endMinutes) + unitWord + " fcst";
    } else {
        std::string kind = stepType;
        if (stepType == "accum")
            kind = "acc";
        else if (stepType == "avg")
            kind = "ave";
        timeText_ = steps(startMinutes) + "-" + steps(endMinutes) + unitWord + " " + kind + " fcst";
    }

    // Grid.
    GridInfo &g = grid_;
    g.gridType = GetString(h, "gridType");
    g.templateNumber =
        span_.edition == 2 ? GetLong(h, "gridDefinitionTemplateNumber", -1) : GetLong(h, "dataRepresentationType", -1);
    g.nx = IsMissing(h, "Ni") ? 0 : GetLong(h, "Ni", 0);
    g.ny = IsMissing(h, "Nj") ? 0 : GetLong(h, "Nj", 0);
    // Projected grids count points in Nx and Ny. Only when both counts are absent are these tried:
    // a reduced Gaussian grid has rows but no fixed row length, so nx stays 0 and Decode refuses
    // it.
    if (g.nx == 0 && g.ny == 0) {
        g.nx = GetLong(h, "Nx", 0);
        g.ny = GetLong(h, "Ny", 0);
    }
    g.shapeOfEarth = GetLong(h, "shapeOfTheEarth", -1);
    g.uvRelativeToGrid = GetLong(h, "uvRelativeToGrid", 0) != 0;
    g.scanningMode = GetLong(h, "scanningMode", 0);
    long value = 0;
    // The single flag keys are preferred, and the bits of the scanning mode stand in where a key
    // does not exist. Mode 64, for example, means rows from south to north, points within a row
    // from west to east, and rows stored one after the other.
    g.iNegative =
        codes_get_long(h, "iScansNegatively", &value) == CODES_SUCCESS ? value != 0 : (g.scanningMode & 128) != 0;
    g.jPositive =
        codes_get_long(h, "jScansPositively", &value) == CODES_SUCCESS ? value != 0 : (g.scanningMode & 64) != 0;
    g.jConsecutive =
        codes_get_long(h, "jPointsAreConsecutive", &value) == CODES_SUCCESS ? value != 0 : (g.scanningMode & 32) != 0;
    // Corner coordinates are encoded in micro- (GRIB2) or milli-degrees (GRIB1); rounding to the
    // micro-degree removes the binary noise of the conversion to degrees.
    auto degrees = [h](const char *key) { return std::round(GetDouble(h, key) * 1e6) / 1e6; };
    g.alternativeRows =
        codes_get_long(h, "alternativeRowScanning", &value) == CODES_SUCCESS ? value != 0 : (g.scanningMode & 16) != 0;
    g.lat1 = degrees("latitudeOfFirstGridPointInDegrees");
    g.lon1 = degrees("longitudeOfFirstGridPointInDegrees");
    g.lat2 = degrees("latitudeOfLastGridPointInDegrees");
    g.lon2 = degrees("longitudeOfLastGridPointInDegrees");

    const std::string &t = g.gridType;
    if (t == "regular_ll") {
        g.kind = ProjectionKind::LatLon;
        g.dx = GetDouble(h, "iDirectionIncrementInDegrees");
        g.dy = GetDouble(h, "jDirectionIncrementInDegrees");
        // Increments may be left out; the corners then fix them.
        if (IsMissing(h, "iDirectionIncrement") && g.nx > 1)
            g.dx = std::fabs(g.lon2 - g.lon1) / (g.nx - 1);
        if (IsMissing(h, "jDirectionIncrement") && g.ny > 1)
            g.dy = std::fabs(g.lat2 - g.lat1) / (g.ny - 1);
    } else if (t == "regular_gg") {
        g.kind = ProjectionKind::Gaussian;
        g.dx = GetDouble(h, "iDirectionIncrementInDegrees");
        // Gaussian rows are not evenly spaced, so this is the mean spacing between them and not an
        // exact step.
        g.dy = g.ny > 1 ? std::fabs(g.lat2 - g.lat1) / (g.ny - 1) : 0;
    } else if (t == "mercator") {
        g.kind = ProjectionKind::Mercator;
        g.dx = GetDouble(h, "DiInMetres");
        g.dy = GetDouble(h, "DjInMetres");
        g.latD = GetDouble(h, "LaDInDegrees");
    } else if (t == "polar_stereographic") {
        g.kind = ProjectionKind::Polar;
        g.dx = GetDouble(h, "DxInMetres");
        g.dy = GetDouble(h, "DyInMetres");
        g.lov = GetDouble(h, "orientationOfTheGridInDegrees");
        g.latD = GetDouble(h, "LaDInDegrees", 60.0);
    } else if (t == "lambert") {
        g.kind = ProjectionKind::Lambert;
        g.dx = GetDouble(h, "DxInMetres");
        g.dy = GetDouble(h, "DyInMetres");
        g.lov = GetDouble(h, "LoVInDegrees");
        g.latin1 = GetDouble(h, "Latin1InDegrees");
        g.latin2 = GetDouble(h, "Latin2InDegrees");
        g.latD = GetDouble(h, "LaDInDegrees");
    } else if (span_.edition == 2 && g.templateNumber == 32769) {
        // NCEP's rotated latitude/longitude grid: the first point and, in the places of a
        // regular grid's last point, the centre of the rotation; the last point follows.
        g.kind = ProjectionKind::RotatedLatLon;
        // These replace the corners read above, since for this template the keys of the last point
        // hold the centre. The raw integers are micro-degrees: 54000000 is 54 degrees.
        g.lat1 = GetLong(h, "latitudeOfFirstGridPoint") * 1e-6;
        g.lon1 = GetLong(h, "longitudeOfFirstGridPoint") * 1e-6;
        g.centreLat = GetLong(h, "latitudeOfLastGridPoint") * 1e-6;
        g.centreLon = GetLong(h, "longitudeOfLastGridPoint") * 1e-6;
        g.lat2 = GetLong(h, "latitudeOfGridPoints") * 1e-6;
        g.lon2 = GetLong(h, "longitudeOfGridPoints") * 1e-6;
        // The increments are encoded too coarsely to reach the last point; the corners fix them.
        double rlat2 = 0, rlon2 = 0;
        ToRotated(g.lat1, g.lon1, g.centreLat, g.centreLon, g.rotatedLat1, g.rotatedLon1);
        ToRotated(g.lat2, g.lon2, g.centreLat, g.centreLon, rlat2, rlon2);
        // The differences keep their sign, unlike those of the regular grids, because
        // PointLocations steps from the first encoded point towards the last. A single column or
        // row gets 0 instead of a division by zero.
        g.dx = g.nx > 1 ? (rlon2 - g.rotatedLon1) / (g.nx - 1) : 0;
        g.dy = g.ny > 1 ? (rlat2 - g.rotatedLat1) / (g.ny - 1) : 0;
        const long mode = GetLong(h, "scanningMode", 64);
        g.scanningMode = mode;
        g.iNegative = (mode & 128) != 0;
        g.jPositive = (mode & 64) != 0;
        g.jConsecutive = (mode & 32) != 0;
        g.alternativeRows = (mode & 16) != 0;
    } else if (t == "rotated_ll") {
        g.kind = ProjectionKind::Other;
        g.dx = GetDouble(h, "iDirectionIncrementInDegrees");
        g.dy = GetDouble(h, "jDirectionIncrementInDegrees");
        g.southPoleLat = GetDouble(h, "latitudeOfSouthernPoleInDegrees");
        g.southPoleLon = GetDouble(h, "longitudeOfSouthernPoleInDegrees");
    } else {
        g.kind = ProjectionKind::Other;
    }
}

// Maps an output position to its place in the encoded values. Column 0 is the first in the
// positive i direction and row 0 the first in the positive j direction, whatever the scan. On a 4
// x 3 grid stored from the top row down, (1, 0) gives jj = 2 and index 2 * 4 + 1 = 9.
size_t GribField::ScanIndex(long i, long j) const {
    const GridInfo &g = grid_;
    long ii = g.iNegative ? g.nx - 1 - i : i;
    long jj = g.jPositive ? j : g.ny - 1 - j;
    // Boustrophedonic grids run every second row (or column) the other way.
    if (g.alternativeRows) {
        // The parity is that of the encoded row or column, so the flips above must be done first.
        // On the same 4 x 3 grid with alternating rows, (1, 1) has jj = 1, ii turns from 1 into 2,
        // and the index is 6.
        if (g.jConsecutive && ii % 2 == 1)
            jj = g.ny - 1 - jj;
        if (!g.jConsecutive && jj % 2 == 1)
            ii = g.nx - 1 - ii;
    }
    return g.jConsecutive ? static_cast<size_t>(ii) * g.ny + jj : static_cast<size_t>(jj) * g.nx + ii;
}

// Fills `values` itself for a GRIB2 field in template 5.2 or 5.3 with zero bits per value and no
// missing value management, where all present points equal the reference value. False means that
// the case does not apply or a key failed; `values` may be partly filled by then, and Decode
// overwrites it with the library's result.
bool GribField::ConstantField(std::vector<double> &values) const {
    long edition = 0, representation = -1, bits = -1, management = -1, decimal = 0;
    double reference = 0;
    if (codes_get_long(handle_, "edition", &edition) != CODES_SUCCESS || edition != 2 ||
        codes_get_long(handle_, "dataRepresentationTemplateNumber", &representation) != CODES_SUCCESS ||
        (representation != 2 && representation != 3) ||
        codes_get_long(handle_, "bitsPerValue", &bits) != CODES_SUCCESS || bits != 0 ||
        codes_get_long(handle_, "missingValueManagementUsed", &management) != CODES_SUCCESS || management != 0 ||
        codes_get_long(handle_, "decimalScaleFactor", &decimal) != CODES_SUCCESS ||
        codes_get_double(handle_, "referenceValue", &reference) != CODES_SUCCESS)
        return false;
    // With no packed bits the binary scale has nothing to scale: Y = R / 10^D.
    const double value = reference / std::pow(10.0, static_cast<double>(decimal));
    std::fill(values.begin(), values.end(), value);
    long bitmapPresent = 0;
    if (codes_get_long(handle_, "bitmapPresent", &bitmapPresent) == CODES_SUCCESS && bitmapPresent) {
        // The bitmap has one entry per point in encoded order, and 0 marks a point without data.
        // Such points get the marker that Decode also gives to ecCodes, so its later test treats
        // both ways alike.
        std::vector<long> bitmap(values.size());
        size_t n = bitmap.size();
        if (codes_get_long_array(handle_, "bitmap", bitmap.data(), &n) != CODES_SUCCESS || n != values.size())
            return false;
        for (size_t k = 0; k < n; ++k)
            if (!bitmap[k])
                values[k] = kDecodeMissing;
    }
    return true;
}

// The packing of the message's values as a refusal names it: in GRIB2 the data representation
// template, and ecCodes' name for the packing ("unknown" for one it has no definition of).
std::string GribField::PackingName() const {
    // For second-order packing with spatial differencing the result reads "data representation
    // template 5.3, packing grid_complex_spatial_differencing". Where the template key cannot be
    // read, as in GRIB1, only the packing part remains.
    char name[64] = {};
    size_t length = sizeof(name);
    const bool named = codes_get_string(handle_, "packingType", name, &length) == CODES_SUCCESS && name[0] &&
                       std::strcmp(name, "unknown") != 0;
    long representation = -1;
    std::string out = codes_get_long(handle_, "dataRepresentationTemplateNumber", &representation) == CODES_SUCCESS
                          ? "data representation template 5." + std::to_string(representation)
                          : std::string();
    const std::string kind = named ? "packing " + std::string(name) : "a packing ecCodes does not know";
    return out.empty() ? kind : out + ", " + kind;
}

// Writes nx * ny floats to `out`, row by row in the order described by ScanIndex, with the
// parameter's unit conversion applied. The checks run from cheap to costly, and `out` is not
// touched before all of them have passed.
bool GribField::Decode(std::vector<float> &out, std::string &error) const {
    const GridInfo &g = grid_;
    if (!handle_) {
        error = "field not kept for decoding";
        return false;
    }
    if (g.nx <= 0 || g.ny <= 0) {
        error =
            "message " + std::to_string(messageNumber_) + ": grids without fixed rows and columns are not supported";
        return false;
    }
    // Has to stand before the first request for values, since damaged packed data could trip an
    // assertion in ecCodes and end the process through DamagedData instead of returning an error.
    if (!packingProblem_.empty()) {
        error = "message " + std::to_string(messageNumber_) + ": damaged packed data: " + packingProblem_;
        return false;
    }
    const size_t count = static_cast<size_t>(g.nx) * g.ny;
    size_t size = 0;
    if (codes_get_size(handle_, "values", &size) != CODES_SUCCESS || size == 0) {
        error = "message " + std::to_string(messageNumber_) + ": cannot unpack its values (" + PackingName() + ")";
        return false;
    }
    // ScanIndex reaches up to nx * ny - 1, so a shorter array would be read past its end.
    if (size != count) {
        error = "message " + std::to_string(messageNumber_) + ": value count does not match the " +
                std::to_string(g.nx) + " x " + std::to_string(g.ny) + " grid (" + std::to_string(size) + " values, " +
                PackingName() + ")";
        return false;
    }
    // Must be set before unpacking, as ecCodes writes this number to the points without data while
    // it unpacks.
    codes_set_double(handle_, "missingValue", kDecodeMissing);
    std::vector<double> values(size);
    const int rc =
        ConstantField(values) ? CODES_SUCCESS : codes_get_double_array(handle_, "values", values.data(), &size);
    if (rc != CODES_SUCCESS || size != count) {
        error = "message " + std::to_string(messageNumber_) + ": cannot unpack its values (" + PackingName() + ": " +
                codes_get_error_message(rc) + ")";
        return false;
    }
    out.resize(count);
    const UnitConversion conversion = parameter_.conversion;
    for (long j = 0; j < g.ny; ++j) {
        float *row = out.data() + static_cast<size_t>(j) * g.nx;
        for (long i = 0; i < g.nx; ++i) {
            const double v = values[ScanIndex(i, j)];
            // Half the marker serves as the threshold, so the test does not depend on an exact
            // floating point match. It comes before the conversion, which would otherwise turn the
            // marker into an ordinary-looking number.
            row[i] = (v >= kDecodeMissing * 0.5 || !std::isfinite(v)) ? kMissingValue
                                                                      : static_cast<float>(ConvertValue(conversion, v));
        }
    }
    return true;
}

// `points` are indexes into the grid as Decode lays it out, row * nx + column; on a grid 4 wide, 5
// is column 1 of row 1. The results come back in the order of `points`, and an index beyond the
// grid is taken as the last point.
bool GribField::PointLocations(const std::vector<size_t> &points, std::vector<double> &lats, std::vector<double> &lons,
                               std::string &error) const {
    const GridInfo &g = grid_;
    if (g.nx <= 0 || g.ny <= 0) {
        error = "grid has no fixed rows and columns";
        return false;
    }
    const size_t count = static_cast<size_t>(g.nx) * g.ny;
    lats.assign(points.size(), 0.0);
    lons.assign(points.size(), 0.0);
    // The position along the scan of output point o: the first point is the first encoded one.
    auto scanPosition = [&g](size_t o) {
        const long i = static_cast<long>(o % static_cast<size_t>(g.nx));
        const long j = static_cast<long>(o / static_cast<size_t>(g.nx));
        const long ii = g.iNegative ? g.nx - 1 - i : i;
        const long jj = g.jPositive ? j : g.ny - 1 - j;
        return std::make_pair(ii, jj);
    };
    if (g.kind == ProjectionKind::RotatedLatLon) {
        for (size_t n = 0; n < points.size(); ++n) {
            const auto [ii, jj] = scanPosition(std::min(points[n], count - 1));
            // Here ii and jj count steps from the first encoded point, which is why the signed dx
            // and dy can simply be multiplied and added. No handle is needed for this grid.
            FromRotated(g.rotatedLat1 + jj * g.dy, g.rotatedLon1 + ii * g.dx, g.centreLat, g.centreLon, lats[n],
                        lons[n]);
        }
        return true;
    }
    int err = 0;
    codes_iterator *it = handle_ ? codes_grib_iterator_new(handle_, 0, &err) : nullptr;
    if (!it || err != CODES_SUCCESS) {
        error = "grid type " + g.gridType + " has no latitude/longitude mapping";
        if (it)
            codes_grib_iterator_delete(it);
        return false;
    }
    // The asked points in the iterator's order, so that one walk over the geography finds them all
    // without holding the coordinates of every point.
    std::vector<std::pair<size_t, size_t>> wanted; // (iterator step, index into points)
    wanted.reserve(points.size());
    for (size_t n = 0; n < points.size(); ++n) {
        const auto [ii, jj] = scanPosition(std::min(points[n], count - 1));
        const size_t k = g.jConsecutive ? static_cast<size_t>(ii) * g.ny + jj : static_cast<size_t>(jj) * g.nx + ii;
        wanted.emplace_back(k, n);
    }
    // Sorting by iterator step lets the walk below move through the list with a single index and
    // never go back.
    std::sort(wanted.begin(), wanted.end());
    double lat = 0, lon = 0, value = 0;
    size_t k = 0, next = 0;
    while (k < count && codes_grib_iterator_next(it, &lat, &lon, &value)) {
        // A loop and not a single test, because the same point may be asked for more than once,
        // and points beyond the grid all fall on the last one.
        for (; next < wanted.size() && wanted[next].first == k; ++next) {
            lats[wanted[next].second] = lat;
            lons[wanted[next].second] = lon;
        }
        ++k;
    }
    codes_grib_iterator_delete(it);
    // The walk goes on after the last wanted point so that this comparison is possible: a
    // geography with fewer points than the grid would leave coordinates at 0 or assign them
    // wrongly.
    if (k != count) {
        error = "grid geography has " + std::to_string(k) + " points instead of " + std::to_string(count);
        return false;
    }
    return true;
}

// Calls `visit` for the fields in file order. False comes back both for an error and when the
// visitor asks to stop; in the second case `error` is left as it was. messageCount is set in
// either case and counts the whole messages only.
bool ForEachField(const GribFile &file, int onlyMessage, const std::function<bool(GribField &)> &visit,
                  int &messageCount, std::string &error, std::vector<PassedOver> *passedOver) {
    const std::vector<MessageSpan> spans = FindMessages(file.data(), file.size(), passedOver);
    messageCount = static_cast<int>(spans.size());
    if (spans.empty()) {
        error = "no complete GRIB message found";
        return false;
    }
    int messageNumber = 0;
    for (const MessageSpan &span : spans) {
        ++messageNumber;
        // Messages are numbered from 1, and 0 or less selects all of them. A number above
        // messageCount visits nothing and still returns true, so the caller has to compare the
        // two.
        if (onlyMessage > 0 && messageNumber != onlyMessage)
            continue;
        void *data = const_cast<uint8_t *>(file.data() + span.offset);
        size_t length = static_cast<size_t>(span.length);
        int sub = 0;
        bool more = true;
        const std::vector<std::string> packing =
            span.edition == 2 ? CheckGrib2Packing(file.data() + span.offset, span.length) : std::vector<std::string>();
        auto take = [&](codes_handle *h) {
            // The field owns the handle and deletes it when this call ends, unless the visitor
            // moves the field away.
            GribField field(h, messageNumber, sub, span);
            if (span.edition == 2)
                field.SetPackingProblem(static_cast<size_t>(sub) < packing.size()
                                            ? packing[sub]
                                            : "ecCodes finds more fields than the message has data sections");
            ++sub;
            // Once the visitor has returned false it is not called again, but the remaining fields
            // of the message are still opened and closed.
            more = more && visit(field);
        };
        if (span.edition == 2) {
            int err = 0;
            // Every field of the message is taken, so that the next message starts afresh.
            while (codes_handle *h = codes_grib_handle_new_from_multi_message(Context(), &data, &length, &err))
                take(h);
        } else if (codes_handle *h = codes_handle_new_from_message(Context(), data, length)) {
            take(h);
        }
        // ecCodes gave no field at all for a message that passed the structure checks. The run
        // stops here instead of leaving a gap in the numbering.
        if (sub == 0) {
            error = "message " + std::to_string(messageNumber) + " at byte " + std::to_string(span.offset) +
                    " cannot be read";
            return false;
        }
        if (!more)
            return false;
    }
    return true;
}

// On failure `fields` is left empty, even if earlier messages were read, because the collected
// fields are handed over only at the end. With keepHandles false the fields serve for their
// metadata, and the memory of their messages is freed as the walk goes on.
bool ReadFields(const GribFile &file, std::vector<std::unique_ptr<GribField>> &fields, int &messageCount,
                std::string &error, int onlyMessage, bool keepHandles, std::vector<PassedOver> *passedOver) {
    fields.clear();
    std::vector<std::unique_ptr<GribField>> found;
    const bool ok = ForEachField(
        file, onlyMessage,
        [&](GribField &f) {
            // The visited field ends with the call; the kept one takes over its handle.
            found.push_back(std::make_unique<GribField>(std::move(f)));
            if (!keepHandles)
                found.back()->ReleaseHandle();
            return true;
        },
        messageCount, error, passedOver);
    if (ok)
        fields = std::move(found);
    return ok;
}

} // namespace degrib
