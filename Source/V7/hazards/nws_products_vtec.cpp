// Warning types, P-VTEC headers and the date and text helpers of the NWS products.
#include "hazards/nws_products.h"

#include <array>
#include <cstdio>
#include <utility>

// Turns P-VTEC lines into headers and their codes into warning types and display names, with the
// text and number helpers this takes. ParseVTECLine splits a line at its dots, fills the header
// and builds the identifier by which later products find their event. WarningTypeOfHeader and
// VTECEventName then work from the header's phenomenon and significance codes. The three advisory
// tables here share one index, the value of TNWSSevereAdvisoryType, so an entry added or moved in
// one has to be added or moved in the others.
const char *const SevereAdvisoryTypeCodes[NWSSevereAdvisoryTypeCount] = {"TOR", "SVR", "FFW", "SMW",
                                                                         "SQW", "SWS", "EWW"};
const char *const SevereAdvisoryTypeNames[NWSSevereAdvisoryTypeCount] = {
    "Tornado Warning",     "Severe Thunderstorm Warning", "Flash Flood Warning", "Special Marine Warning",
    "Snow Squall Warning", "Special Weather Statement",   "Extreme Wind Warning"};
// "SS" stands here for the statement without P-VTEC, while PhenomenonNames reads the same code as
// Storm Surge. WarningTypeOfHeader tells the two apart by the significance.
const char *const SevereAdvisoryVTECPhenomena[NWSSevereAdvisoryTypeCount] = {"TO", "SV", "FF", "MA", "SQ", "SS", "EW"};
// The order is fixed: VTEC_Code is the index plus one (NEW 1, CON 2, CAN 3, COR 4, EXP 5, EXA 6,
// EXT 7, EXB 8), and the warning builder tests these numbers directly. 0 means no action was
// recognised.
const char *const VTECActionCodes[8] = {"NEW", "CON", "CAN", "COR", "EXP", "EXA", "EXT", "EXB"};

namespace nws {

std::string FormatISOTime(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return buf;
}

// The views point into the given text, which must outlive them. A final line feed yields one more,
// empty line: "A\r\nB\n" gives "A", "B" and "", and empty text gives one empty line.
std::vector<std::string_view> TrimmedLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t lf = text.find('\n', start);
        lines.push_back(TrimView(text.substr(start, lf == std::string_view::npos ? lf : lf - start)));
        if (lf == std::string_view::npos)
            return lines;
        start = lf + 1;
    }
}

bool EndsAtLineEnd(std::string_view text) {
    // The test for empty text comes first because back() on an empty view is undefined.
    return !text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\x03');
}

// Each line feed, with any CRs directly before it, becomes one CR LF; a CR that leads to no line
// feed is kept. "a\r\r\nb\nc\rd" becomes "a\r\nb\r\nc\rd".
std::string CRLFLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            size_t k = i;
            while (k < text.size() && text[k] == '\r')
                ++k;
            // CRs before a line feed belong to that line end.
            if (k < text.size() && text[k] == '\n') {
                out += "\r\n";
                // k is at the line feed, so the loop's own increment steps past it and it is not
                // written a second time.
                i = k;
                continue;
            }
        } else if (text[i] == '\n') {
            out += "\r\n";
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string_view TrimView(std::string_view text) {
    size_t b = 0, e = text.size();
    // Control characters are trimmed along with blanks. Without the cast, bytes from 0x80 up would
    // be negative where char is signed and would be trimmed too.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

bool ReadDigits(std::string_view text, int &value) {
    // Nine digits at most keep the sum within a 32-bit int. On failure value is left as it was.
    if (text.empty() || text.size() > 9)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// A whole-text integer with an optional sign, as the product parsers read numbers.
bool ReadInteger(std::string_view text, int &value) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        // Only one sign is taken off: "-12" reads as -12, while "+" alone and "+-5" fail in
        // ReadDigits.
        text.remove_prefix(1);
    }
    if (!ReadDigits(text, value))
        return false;
    if (negative)
        value = -value;
    return true;
}

namespace {

// yymmddThhnnZ: the two-digit groups at characters 1-2, 3-4, 5-6, 8-9 and 10-11.
bool ReadVTECTime(std::string_view part, TDateTime &t) {
    // The last digit is character 11, so the closing Z may be missing and text after it does no
    // harm. 250314T0930Z reads as 2025-03-14 09:30.
    if (part.size() < 11)
        return false;
    int yy, mm, dd, hh, nn;
    if (!ReadDigits(part.substr(0, 2), yy) || !ReadDigits(part.substr(2, 2), mm) ||
        !ReadDigits(part.substr(4, 2), dd) || !ReadDigits(part.substr(7, 2), hh) || !ReadDigits(part.substr(9, 2), nn))
        return false;
    // Every year is taken as 20yy, so 700101T0000Z would become 2070. Callers must therefore ask
    // NoVTECTime first.
    return core::TryEncodeDateTime(2000 + yy, mm, dd, hh, nn, 0, 0, t);
}

// No time given: all zeros, or the start of Unix time (700101T0000Z) that some offices' software writes
// for an event already in force.
bool NoVTECTime(std::string_view part) {
    return part == "000000T0000Z" || part == "700101T0000Z";
}

} // namespace

} // namespace nws

void TNWSVTECHeader::CheckCorrectEndDay() {
    // Times count in days, so 1.0 is one day. A start of 23:30 with an end of 00:15 on the same
    // date lies 23.25 hours apart the wrong way, and the end moves to the next day; a gap of 12
    // hours or less is left alone.
    if (zStart > zEnd && zStart - zEnd > nws::kHour * 12)
        zEnd += 1.0;
}

// Returns false only if a begin time is given but can't be read; the other fields are filled even
// then. A line with too few parts or an unknown action returns true and leaves the header
// untouched.
bool ParseVTECLine(const std::string &line, TNWSVTECHeader &header, TDateTime msgTime) {
    const std::vector<std::string> tokens = Explode(".", line);
    if (tokens.size() < 6)
        return true;
    const std::string action = core::UpperCaseAscii(tokens[1]);
    int code = 0;
    for (int i = 0; i < 8; ++i)
        if (action == VTECActionCodes[i])
            code = i + 1;
    if (code == 0)
        return true;

    header.VTEC_Code = static_cast<uint8_t>(code);
    header.cccc = tokens[2].substr(0, 4);
    header.pp = tokens[3].substr(0, 2);
    header.s = tokens[4].substr(0, 1);
    int etn = 0;
    // A number that can't be read or doesn't fit ETN's 16 bits becomes 0; the header is still
    // used.
    if (!nws::ReadInteger(tokens[5], etn) || etn < INT16_MIN || etn > INT16_MAX)
        etn = 0;
    header.ETN = static_cast<int16_t>(etn);
    char number[16];
    if (etn < 0)
        std::snprintf(number, sizeof number, "-%04d", -etn);
    else
        std::snprintf(number, sizeof number, "%04d", etn);
    // Number, phenomenon and office make the key: 0012, TO and KOUN give "0012TOKOUN". The action
    // is left out, so a NEW and its later CON or CAN share one key.
    header.identStr = (std::string(number) + header.pp + header.cccc).substr(0, 10);

    // Without a time range, zStart and zEnd keep the values they came with.
    if (tokens.size() < 7 || tokens[6].find('-') == std::string::npos)
        return true;
    const size_t dash = tokens[6].find('-');
    const std::string_view begin = std::string_view(tokens[6]).substr(0, dash);
    const std::string_view end = std::string_view(tokens[6]).substr(dash + 1);

    bool beginRead = true;
    if (nws::NoVTECTime(begin)) {
        header.zStart = msgTime;
    } else {
        TDateTime t = 0;
        beginRead = nws::ReadVTECTime(begin, t);
        if (beginRead)
            header.zStart = t;
    }
    TDateTime t = 0;
    // The cut to 12 characters drops what follows the time, such as the closing slash, because
    // NoVTECTime compares the whole text. An end that can't be read leaves zEnd alone and doesn't
    // change the result.
    if (nws::NoVTECTime(end.substr(0, 12)))
        header.zEnd = nws::kUntilFurtherNotice; // no end given: until further notice
    else if (nws::ReadVTECTime(end, t))
        header.zEnd = t;
    return beginRead;
}

TNWSSevereAdvisoryType VTECPhenomenonToAdvisoryType(const std::string &phenomenon) {
    const std::string pp = core::UpperCaseAscii(phenomenon);
    for (int i = 0; i < NWSSevereAdvisoryTypeCount; ++i)
        if (pp == SevereAdvisoryVTECPhenomena[i])
            return static_cast<TNWSSevereAdvisoryType>(i);
    return swtUnlistedPhenomenon;
}

namespace nws {

namespace {

// P-VTEC phenomena and significances with the names the NWS gives their products.
constexpr std::pair<const char *, const char *> PhenomenonNames[] = {
    {"AF", "Ashfall"},
    {"AS", "Air Stagnation"},
    {"BH", "Beach Hazards"},
    {"BW", "Brisk Wind"},
    {"BZ", "Blizzard"},
    {"CF", "Coastal Flood"},
    {"CW", "Cold Weather"},
    {"DF", "Debris Flow"},
    {"DS", "Dust Storm"},
    {"DU", "Blowing Dust"},
    {"EC", "Extreme Cold"},
    {"EH", "Excessive Heat"},
    {"EW", "Extreme Wind"},
    {"FA", "Flood"},
    {"FF", "Flash Flood"},
    {"FG", "Dense Fog"},
    {"FL", "Flood"},
    {"FR", "Frost"},
    {"FW", "Fire Weather"},
    {"FZ", "Freeze"},
    {"GL", "Gale"},
    {"HF", "Hurricane Force Wind"},
    {"HT", "Heat"},
    {"HU", "Hurricane"},
    {"HW", "High Wind"},
    {"HY", "Hydrologic"},
    {"HZ", "Hard Freeze"},
    {"IS", "Ice Storm"},
    {"LE", "Lake Effect Snow"},
    {"LO", "Low Water"},
    {"LS", "Lakeshore Flood"},
    {"LW", "Lake Wind"},
    {"MA", "Marine"},
    {"MF", "Dense Fog"},
    {"MH", "Ashfall"},
    {"MS", "Dense Smoke"},
    {"RB", "Small Craft for Rough Bar"},
    {"RP", "Rip Current"},
    {"SC", "Small Craft"},
    {"SE", "Hazardous Seas"},
    {"SI", "Small Craft for Winds"},
    {"SM", "Dense Smoke"},
    {"SQ", "Snow Squall"},
    {"SR", "Storm"},
    {"SS", "Storm Surge"},
    {"SU", "High Surf"},
    {"SV", "Severe Thunderstorm"},
    {"SW", "Small Craft for Hazardous Seas"},
    {"TO", "Tornado"},
    {"TR", "Tropical Storm"},
    {"TS", "Tsunami"},
    {"TY", "Typhoon"},
    {"UP", "Heavy Freezing Spray"},
    {"WC", "Wind Chill"},
    {"WI", "Wind"},
    {"WS", "Winter Storm"},
    {"WW", "Winter Weather"},
    {"XH", "Extreme Heat"},
    {"ZF", "Freezing Fog"},
    {"ZR", "Freezing Rain"},
};
constexpr std::pair<const char *, const char *> SignificanceNames[] = {
    {"W", "Warning"},  {"A", "Watch"},   {"Y", "Advisory"}, {"S", "Statement"},
    {"F", "Forecast"}, {"O", "Outlook"}, {"N", "Synopsis"},
};
// Products named otherwise than by their two parts.
constexpr std::array<std::array<const char *, 3>, 3> EventNames = {{
    {"FW", "W", "Red Flag Warning"},
    {"MA", "S", "Marine Weather Statement"},
    {"SS", "", "Special Weather Statement"}, // a statement without P-VTEC
}};

template <size_t N>
const char *NameOf(const std::pair<const char *, const char *> (&table)[N], const std::string &code) {
    // The keys are upper case and compared exactly, so callers convert the code first.
    for (const auto &[key, name] : table)
        if (code == key)
            return name;
    return nullptr;
}

} // namespace

bool IsWarningHeader(const TNWSVTECHeader &header) {
    const std::string s = core::UpperCaseAscii(header.s);
    return s == "W" || (s.empty() && core::UpperCaseAscii(header.pp) == "SS");
}

TNWSSevereAdvisoryType WarningTypeOfHeader(const TNWSVTECHeader &header) {
    if (!IsWarningHeader(header))
        return swtUnlistedPhenomenon;
    const TNWSSevereAdvisoryType type = VTECPhenomenonToAdvisoryType(header.pp);
    // An SS header with significance W is a storm surge warning, not a special weather statement,
    // so it counts as unlisted.
    return type == swtSpecialWeatherStatement && !header.s.empty() ? swtUnlistedPhenomenon : type;
}

std::string VTECEventName(const std::string &phenomenon, const std::string &significance) {
    const std::string pp = core::UpperCaseAscii(phenomenon), s = core::UpperCaseAscii(significance);
    // The exceptions go first, or FW with W would come out as "Fire Weather Warning".
    for (const auto &[p, sig, name] : EventNames)
        if (pp == p && s == sig)
            return name;
    const char *what = NameOf(PhenomenonNames, pp);
    const char *kind = NameOf(SignificanceNames, s);
    // If either code is unknown, the codes themselves are the name, as in "XX.W".
    if (!what || !kind)
        return pp + "." + s;
    return std::string(what) + " " + kind;
}

std::string WarningTypeName(const TNWSPolygonWarning &warning) {
    if (warning.wtype < NWSSevereAdvisoryTypeCount)
        return SevereAdvisoryTypeNames[warning.wtype];
    // Types outside the table are named from the codes kept with the warning: FL and W give "Flood
    // Warning".
    return VTECEventName(warning.phenomenon, warning.significance);
}

} // namespace nws
