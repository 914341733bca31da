// Decoding of METAR and SPECI report texts into TMETARReport records. The groups are read by position
// and shape: station, day and time, wind, then the first temperature group with the altimeter after
// it (or, without a temperature, the first altimeter group); the groups between the visibility and the
// sky give the plot weather code.
#include "observations/metar_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double InchesToHectopascals = 33.8638866667183;
constexpr double MetresPerSecondToKnots = 1.94384449;
constexpr double KnotsToMilesPerHour = 1.15077945;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A non-empty run of decimal digits (at most nine) as a number.
bool ParseUnsigned(std::string_view text, int &value) {
    if (text.empty() || text.size() > 9)
        return false;
    int v = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// "M" before the digits makes the value negative.
bool ParseSignedMinus(std::string_view text, int &value) {
    const bool negative = !text.empty() && text[0] == 'M';
    if (!ParseUnsigned(negative ? text.substr(1) : text, value))
        return false;
    if (negative)
        value = -value;
    return true;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Every occurrence removed in one pass from the left.
void RemoveAll(std::string &text, std::string_view part) {
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, part.size(), part) == 0) {
            i += part.size();
            continue;
        }
        text[out++] = text[i++];
    }
    text.resize(out);
}

uint8_t ByteOrMissing(double v) {
    return std::isfinite(v) && v >= 0 && v < metar::MissingByte ? static_cast<uint8_t>(v) : metar::MissingByte;
}

int16_t Int16OrMissing(double v) {
    return std::isfinite(v) && v > -32768.0 && v < metar::MissingTemperature ? static_cast<int16_t>(v)
                                                                             : metar::MissingTemperature;
}

// Day, hour and minute of the report in the parse start's month, or in the month before when that
// would lie more than an hour after the parse start.
bool ReportTime(int day, int hour, int minute, TDateTime parseStart, TDateTime &time) {
    if (day < 1 || day > 31 || hour > 23 || minute > 59)
        return false;
    const core::TDateTimeParts p = core::DecodeDateTime(parseStart);
    TDateTime first = 0, timeOfDay = 0;
    if (!core::TryEncodeDateTime(p.Year, p.Month, 1, 0, 0, 0, 0, first) ||
        !core::TryEncodeDateTime(1899, 12, 30, hour, minute, 0, 0, timeOfDay))
        return false;
    const TDateTime t = first + (day - 1) + timeOfDay;
    if (t <= parseStart + 60.0 / 1440.0) {
        time = t;
        return true;
    }
    const int month = p.Month == 1 ? 12 : p.Month - 1;
    const int year = p.Month == 1 ? p.Year - 1 : p.Year;
    return core::TryEncodeDateTime(year, month, day, hour, minute, 0, 0, time);
}

// The weather code of the groups between the visibility and the temperature group (or the altimeter
// of a report without one): the present-weather groups follow the visibility groups and come before
// the first sky group. A report may lack the visibility (a sensor out) or give it in metres ("9999",
// "4000SE"), and a variable wind direction ("010V080") stands before it; runway visual ranges are left
// out, so that they count neither as weather nor as visibility.
void DecodeWeatherRange(TMETARReport &report, const std::vector<std::string_view> &g, size_t from, size_t to) {
    thread_local std::vector<std::string_view> range;
    range.clear();
    for (size_t j = from; j < to; ++j)
        if (!metar::IsRunwayVisualRangeGroup(g[j]))
            range.push_back(g[j]);
    size_t first = 0;
    while (first < range.size() && IsMETARVisibilityGroup(range[first]))
        ++first;
    size_t end = first;
    while (end < range.size() && !IsMETARSkyGroup(range[end]))
        ++end;
    // No group between the visibility and the sky.
    if (end == first)
        return;
    std::string text;
    for (size_t j = first; j < end; ++j) {
        text += range[j];
        text += ' ';
    }
    report.wxType = METARWeatherCode(text);
}

// A station's location indicator: four characters, the first a letter (the region), the others
// letters or digits (the US writes some of its stations "K" and a three-character identifier with
// digits, as K1V4). A "report" whose station starts with a digit is no report of a station.
bool IsLocationIndicator(std::string_view group) {
    if (group.size() != 4 || !IsLetter(group[0]))
        return false;
    return std::all_of(group.begin(), group.end(), [](char c) { return IsLetter(c) || IsDigit(c); });
}

bool IsAltimeterGroup(std::string_view group) {
    int value = 0;
    return group.size() == 5 && (group[0] == 'A' || group[0] == 'Q') && ParseUnsigned(group.substr(1), value);
}

} // namespace

namespace metar {

void SplitGroups(std::string_view Text, std::vector<std::string_view> &Groups) {
    Groups.clear();
    // "=" ends a report; anything glued to it or after it is not part of the report.
    Text = Text.substr(0, Text.find('='));
    size_t i = 0;
    while (i < Text.size()) {
        while (i < Text.size() && IsBlank(Text[i]))
            ++i;
        const size_t start = i;
        while (i < Text.size() && !IsBlank(Text[i]))
            ++i;
        if (i > start)
            Groups.push_back(Text.substr(start, i - start));
    }
    // A correction sent in the international form ("METAR COR ZLLL 101100Z ...") names itself before
    // the station.
    if (Groups.size() > 1 && Groups[0] == "COR")
        Groups.erase(Groups.begin());
}

namespace {
// A report's modifier: an automatic station ("AUTO"), a correction ("COR", or Canada's "CCA", "CCB"
// ... for the first, second ... correction) or a delayed report ("RTD").
bool IsModifier(std::string_view g) {
    return g == "AUTO" || g == "COR" || g == "RTD" ||
           (g.size() == 3 && g.substr(0, 2) == "CC" && g[2] >= 'A' && g[2] <= 'Z');
}
} // namespace

size_t ModifierCount(const std::vector<std::string_view> &Groups) {
    size_t n = 0;
    while (n + 2 < Groups.size() && IsModifier(Groups[n + 2]))
        ++n;
    return n;
}

size_t BodyStart(const std::vector<std::string_view> &Groups) {
    const size_t wind = ModifierCount(Groups) + 2;
    if (wind >= Groups.size())
        return wind;
    const std::string_view w = Groups[wind];
    return EndsWith(w, "KT") || EndsWith(w, "MPS") || EndsWith(w, "KMH") ? wind + 1 : wind;
}

bool IsMETARTemperatureGroup(std::string_view Group) {
    auto digits = [](std::string_view t) -> size_t {
        if (!t.empty() && t[0] == 'M')
            t.remove_prefix(1);
        return !t.empty() && t.size() <= 2 && IsDigit(t[0]) && IsDigit(t.back()) ? t.size() : 0;
    };
    const size_t slash = Group.find('/');
    if (slash == std::string_view::npos)
        return false;
    const size_t temp = digits(Group.substr(0, slash));
    const std::string_view dew = Group.substr(slash + 1);
    const size_t dewDigits = digits(dew);
    if (temp == 0 || (!dew.empty() && dewDigits == 0))
        return false;
    // A group of one digit each side ("9/9", a visibility some stations write before the sky) is no
    // temperature group: at least one of its values has the two digits of whole degrees.
    return temp == 2 || dewDigits == 2;
}

bool IsRunwayVisualRangeGroup(std::string_view Group) {
    return Group.size() >= 5 && Group[0] == 'R' && IsDigit(Group[1]) && IsDigit(Group[2]) &&
           Group.find('/') != std::string_view::npos;
}

double RoundHalfEven(double x) {
    return std::nearbyint(x);
}

} // namespace metar

void DecodeMETARWind(TMETARReport &Report, std::string_view Group) {
    Report.wDir = metar::MissingDirection;
    Report.wspeed = metar::MissingByte;
    Report.wgust = metar::MissingByte;
    std::string_view w = Group;
    if (w.size() <= 6 || w[0] == '/')
        return;
    if (w[1] == '.')
        w.remove_prefix(4);
    // Only a group in its full form is read: direction, speed of two or three digits, an optional gust
    // of two or three digits (or slashes), and the unit. A group cut short ("17027G3", "17027G37K") or
    // otherwise damaged says nothing about the wind.
    const bool mps = EndsWith(w, "MPS");
    size_t unit = 0;
    if (EndsWith(w, "KT"))
        unit = 2;
    else if (mps || EndsWith(w, "KMH"))
        unit = 3;
    if (unit == 0 || w.size() < unit + 3)
        return;
    const std::string_view body = w.substr(0, w.size() - unit);

    uint16_t direction;
    int value = 0;
    if (IsLetter(body[0]))
        direction = metar::VariableDirection;
    else if (ParseUnsigned(body.substr(0, 3), value) && value <= 360)
        direction = static_cast<uint16_t>(value);
    else
        return; // no number, or no direction on the compass ("500003KT" left of a damaged group)
    std::string_view rest = body.substr(3);

    auto digitRun = [](std::string_view t) {
        size_t n = 0;
        while (n < t.size() && IsDigit(t[n]))
            ++n;
        return n;
    };
    auto allSlashes = [](std::string_view t) { return t.find_first_not_of('/') == std::string_view::npos; };

    int speed = -1, gust = -1;
    const size_t speedDigits = digitRun(rest);
    if (speedDigits == 0) {
        // "270//KT": a direction without a speed.
        if (!allSlashes(rest))
            return;
        Report.wDir = direction;
        return;
    }
    if (speedDigits > 3 || !ParseUnsigned(rest.substr(0, speedDigits), speed))
        return;
    rest.remove_prefix(speedDigits);
    if (!rest.empty()) {
        const std::string_view g = rest.substr(1);
        const size_t gustDigits = digitRun(g);
        if (rest[0] != 'G' || g.empty())
            return;
        if (gustDigits == g.size()) {
            if (gustDigits < 2 || gustDigits > 3 || !ParseUnsigned(g, gust))
                return;
        } else if (!allSlashes(g)) {
            return;
        }
    }
    double speedKt = speed, gustKt = gust;
    if (mps) {
        speedKt = metar::RoundHalfEven(speed * MetresPerSecondToKnots);
        if (gust >= 0)
            gustKt = metar::RoundHalfEven(gust * MetresPerSecondToKnots);
    }
    Report.wDir = direction;
    // A speed the byte cannot hold is no speed.
    Report.wspeed = ByteOrMissing(speedKt);
    if (gust >= 0)
        Report.wgust = ByteOrMissing(gustKt);
}

void DecodeMETARTemperatures(TMETARReport &Report, std::string_view Group) {
    const size_t slash = Group.find('/');
    if (slash == std::string_view::npos)
        return;
    // Whole degrees in two digits, "M" for below zero; a part cut short ("25/1") is missing.
    auto read = [](std::string_view part, int16_t &field) {
        int value = 0;
        const std::string_view digits = !part.empty() && part[0] == 'M' ? part.substr(1) : part;
        if (digits.size() == 2 && ParseSignedMinus(part, value))
            field = Int16OrMissing(value);
    };
    read(Group.substr(0, slash), Report.temp);
    read(Group.substr(slash + 1), Report.dewpt);
}

void DecodeMETARAltimeter(TMETARReport &Report, std::string_view Group) {
    Report.alti = 0;
    int value = 0;
    if (Group.size() != 5 || !ParseUnsigned(Group.substr(1), value))
        return;
    if (Group[0] == 'Q')
        Report.alti = static_cast<float>(value);
    else if (Group[0] == 'A')
        Report.alti = static_cast<float>(value / 100.0 * InchesToHectopascals);
}

bool IsMETARSkyGroup(std::string_view Group) {
    const size_t L = Group.size();
    if (L > 1 && Group.substr(0, 2) == "VV")
        return true;
    if (L <= 2)
        return false;
    if (IsDigit(Group.back()) || Group == "CAVOK")
        return true;
    static constexpr std::string_view covers[] = {"NSC", "NCD", "CLR", "BKN", "FEW", "SKC", "OVC", "SCT"};
    for (std::string_view cover : covers)
        if (Group.substr(0, 3) == cover)
            return true;
    return false;
}

bool IsMETARVisibilityGroup(std::string_view Group) {
    const size_t L = Group.size();
    if (L == 1)
        return true;
    if (L >= 2 && (IsDigit(Group.front()) || IsDigit(Group.back()) || EndsWith(Group, "SM") || EndsWith(Group, "KM")))
        return true;
    return Group == "CAVOK";
}

int ApplyMETARIntensity(int Code, std::string_view Text) {
    if (Contains(Text, "-"))
        return Code - 1;
    if (Contains(Text, "+"))
        return Code + 1;
    return Code;
}

uint8_t METARWeatherCode(std::string_view Text) {
    const size_t L = Text.size();
    if (L <= 1 || L >= 14 || IsDigit(Text.back()))
        return 0;
    std::string t(Text);
    const bool ts = Contains(t, "TS");
    RemoveAll(t, "VC");
    RemoveAll(t, "SH");
    if (ts)
        RemoveAll(t, "TS");
    int code;
    if (Contains(t, "FC"))
        code = 21;
    else if (Contains(t, "GR") || Contains(t, "GS") || Contains(t, "PR") || Contains(t, "PE"))
        code = 11;
    else if (Contains(t, "DZ") && Contains(t, "SN"))
        code = 12;
    else if (Contains(t, "DZ") && Contains(t, "FZDZ"))
        code = ApplyMETARIntensity(17, t);
    else if (Contains(t, "DZ"))
        code = ApplyMETARIntensity(6, t);
    else if (Contains(t, "RA") && Contains(t, "SN"))
        code = 12;
    else if (Contains(t, "RA") && Contains(t, "FZRA"))
        code = ApplyMETARIntensity(14, t);
    else if (Contains(t, "RA"))
        code = ApplyMETARIntensity(3, t);
    else if (Contains(t, "SN"))
        code = ApplyMETARIntensity(9, t);
    else if (Contains(t, "FG"))
        code = 20;
    else if (Contains(t, "BR"))
        code = 19;
    else
        code = 0;
    if (ts)
        code += 22;
    return static_cast<uint8_t>(code);
}

void DeriveMETARValues(TMETARReport &Report) {
    if (Report.temp == metar::MissingTemperature)
        return;
    const double T = Report.temp;
    const double Tf = T * 1.8 + 32;
    if (Report.dewpt != metar::MissingTemperature) {
        const double Td = Report.dewpt;
        const double RH = 100 * std::exp(17.625 * Td / (243.04 + Td)) / std::exp(17.625 * T / (243.04 + T));
        Report.dRH = ByteOrMissing(metar::RoundHalfEven(RH));
        const float S = static_cast<float>(0.5 * (Tf + 61 + (Tf - 68) * 1.2 + 0.094 * RH));
        float HI = (S + static_cast<float>(Tf)) / 2.0f;
        if (HI > 80) {
            double hi = -42.379 + 2.04901523 * Tf + 10.14333127 * RH - 0.22475541 * Tf * RH - 0.00683783 * Tf * Tf -
                        0.05481717 * RH * RH + 0.00122874 * Tf * Tf * RH + 0.00085282 * Tf * RH * RH -
                        0.00000199 * Tf * Tf * RH * RH;
            if (RH < 13 && Tf >= 80 && Tf <= 112)
                hi -= ((13 - RH) / 4) * std::sqrt((17 - std::fabs(Tf - 95)) / 17);
            else if (RH > 85 && Tf >= 80 && Tf <= 87)
                hi += ((RH - 85) / 10) * ((87 - Tf) / 5);
            HI = static_cast<float>(hi);
        }
        Report.dHIndex = Int16OrMissing(metar::RoundHalfEven(HI));
    }
    if (Tf <= 50 && Report.wspeed != metar::MissingByte && Report.wspeed >= 3)
        Report.dWChill = Int16OrMissing(metar::RoundHalfEven(WindChillF(Tf, Report.wspeed * KnotsToMilesPerHour)));
}

bool DecodeMETARReport(std::string_view Text, TMETARReportArray &List, TDateTime ParseStart) {
    thread_local std::vector<std::string_view> g;
    metar::SplitGroups(Text, g);
    if (g.size() < 3 || !IsLocationIndicator(g[0]) || g[1].size() != 7 || g[1][6] != 'Z')
        return false;
    TMETARReport report;
    report.cccc.assign(g[0]);
    int day = 0, hour = 0, minute = 0;
    if (!ParseUnsigned(g[1].substr(0, 2), day) || !ParseUnsigned(g[1].substr(2, 2), hour) ||
        !ParseUnsigned(g[1].substr(4, 2), minute) || !ReportTime(day, hour, minute, ParseStart, report.time))
        return false;
    report.wxType = metar::MissingByte;
    report.dRH = metar::MissingByte;
    report.temp = report.dewpt = report.dWChill = report.dHIndex = metar::MissingTemperature;

    // Modifiers after the time (an automatic station, a correction: "COR AUTO") move the groups along.
    const size_t skip = metar::ModifierCount(g);
    DecodeMETARWind(report, skip + 2 < g.size() ? g[skip + 2] : std::string_view());

    // The first temperature group of the report body and the altimeter after it; the remarks are not
    // read. A report without a temperature (a sensor out: "AUTO A2987") still gives its altimeter, the
    // first altimeter group of the body, and the weather before it.
    size_t body = skip + 2;
    while (body < g.size() && g[body] != "RMK")
        ++body;
    size_t t = skip + 2;
    while (t < body && !metar::IsMETARTemperatureGroup(g[t]))
        ++t;
    if (t < body) {
        DecodeMETARTemperatures(report, g[t]);
        if (t + 1 < g.size())
            DecodeMETARAltimeter(report, g[t + 1]);
        DecodeWeatherRange(report, g, metar::BodyStart(g), t);
    } else {
        size_t a = skip + 2;
        while (a < body && !IsAltimeterGroup(g[a]))
            ++a;
        if (a < body) {
            DecodeMETARAltimeter(report, g[a]);
            DecodeWeatherRange(report, g, metar::BodyStart(g), a);
        }
    }
    DeriveMETARValues(report);
    List.push_back(report);
    return true;
}
