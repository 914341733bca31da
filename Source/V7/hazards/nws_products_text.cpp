// Splitting an NWS warning or statement product into segments: UGC lines, P-VTEC headers, polygon,
// storm motion, impact tags and impacted locations.
#include "hazards/nws_products.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void ReplaceAll(std::string &text, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

constexpr std::array<const char *, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Impact tags at the start of a line, in the order they are tested.
enum class TagValue { None, Wind, Hail, Damage };
struct TImpactTag {
    std::string_view prefix;
    TagValue value;
    size_t valueFrom; // 0-based start of the value
};
constexpr std::array<TImpactTag, 15> kImpactTags = {{{"HAIL...", TagValue::Hail, 7},
                                                     {"WIND...", TagValue::Wind, 7},
                                                     {"TORNADO...", TagValue::None, 0},
                                                     {"WATERSPOUT...", TagValue::None, 0},
                                                     {"LANDSPOUT...", TagValue::None, 0},
                                                     {"TORNADO DAMAGE THREAT...", TagValue::Damage, 24},
                                                     {"FLASH FLOOD DAMAGE THREAT...", TagValue::Damage, 28},
                                                     {"EXPECTED RAINFALL...", TagValue::None, 0},
                                                     {"DAM FAILURE...", TagValue::None, 0},
                                                     {"LEVEE FAILURE...", TagValue::None, 0},
                                                     {"WIND THREAT...", TagValue::None, 0},
                                                     {"HAIL THREAT...", TagValue::None, 0},
                                                     {"MAX WIND GUST...", TagValue::Wind, 16},
                                                     {"THUNDERSTORM DAMAGE THREAT...", TagValue::Damage, 29},
                                                     {"MAX HAIL SIZE...", TagValue::Hail, 16}}};

std::string HailValue(std::string_view rest) {
    std::string hail = core::UpperCaseAscii(rest);
    ReplaceAll(hail, " IN", "\"");
    return hail;
}

void ReadImpactTag(std::string_view line, TNWSTextAdvisoryCommand &seg) {
    for (const TImpactTag &tag : kImpactTags) {
        if (!StartsWith(line, tag.prefix))
            continue;
        // A zero hail size says there is no hail.
        if (tag.prefix == "HAIL..." && StartsWith(line, "HAIL...0.00"))
            return;
        if (tag.prefix == "MAX HAIL SIZE..." && line.substr(13, 10) == "...0.00 IN")
            return;
        std::string shown(line);
        if (tag.prefix == "FLASH FLOOD DAMAGE THREAT...")
            ReplaceAll(shown, "FLASH FLOOD ", "");
        else if (tag.prefix == "EXPECTED RAINFALL...")
            ReplaceAll(shown, "INCHES PER HOUR", "IN./HR");
        seg.impactStr += shown + "\r\n";
        const std::string_view rest = line.substr(std::min(tag.valueFrom, line.size()));
        switch (tag.value) {
        case TagValue::Hail:
            seg.hailImpactStr = HailValue(rest);
            break;
        case TagValue::Wind:
            seg.windImpactStr = std::string(rest);
            break;
        case TagValue::Damage:
            seg.damageImpactStr = std::string(rest);
            break;
        case TagValue::None:
            break;
        }
        return;
    }
}

// The "THROUGH" time of a special weather statement without P-VTEC: the end of its synthetic header.
// `p` is the 0-based position of "THROUGH" in the upper-cased line.
bool ReadStatementEnd(const std::vector<std::string_view> &lines, size_t index, size_t p, TNWSVTECHeader &header) {
    std::string text = core::UpperCaseAscii(lines[index]);
    for (size_t k = 1; k <= 2; ++k) {
        text += ' ';
        if (index + k < lines.size())
            text += core::UpperCaseAscii(lines[index + k]);
    }
    ReplaceAll(text, "MIDNIGHT", "1200 AM");
    ReplaceAll(text, "NOON", "1200 PM");
    std::replace(text.begin(), text.end(), '/', ' ');
    if (text.size() < p + 17)
        return false;
    std::string_view time;
    if (IsDigit(text[p + 7]))
        time = std::string_view(text).substr(p + 7, 12);
    else if (p + 8 < text.size() && IsDigit(text[p + 8]))
        time = std::string_view(text).substr(p + 8, 12);
    else
        return false;

    const std::vector<std::string> parts = Explode(" ", time);
    if (parts.size() < 3 || (parts[1] != "AM" && parts[1] != "PM"))
        return false;
    std::string zone = parts[2].substr(0, 4);
    zone.erase(std::remove(zone.begin(), zone.end(), '.'), zone.end());
    zone = std::string(nws::TrimView(zone));
    // The zones of NWS issuance lines.
    int zoneIndex = -1;
    for (int z = 0; z < TimeZoneTableSize; ++z)
        if (zone == TimeZoneAbbrevs[z])
            zoneIndex = z;
    if (zoneIndex < 0)
        return false;

    std::string hhmm = parts[0];
    if (hhmm.size() == 3)
        hhmm = "0" + hhmm;
    int hour = 0, minute = 0;
    if (!nws::ReadDigits(std::string_view(hhmm).substr(0, 2), hour))
        return false;
    if (hhmm.size() > 2 && !nws::ReadDigits(std::string_view(hhmm).substr(2, 2), minute))
        return false;
    if (hour == 12)
        hour = 0;
    if (parts[1] == "PM")
        hour += 12;
    if (hour > 23 || minute > 59)
        return false;

    const double offset = TimeZoneHourOffsets[zoneIndex] * nws::kHour;
    const core::TDateTimeParts local = core::DecodeDateTime(header.zStart + offset);
    TDateTime end = 0;
    if (!core::TryEncodeDateTime(local.Year, local.Month, local.Day, hour, minute, 0, 0, end))
        return false;
    header.zEnd = end - offset;
    header.CheckCorrectEndDay();
    return true;
}

// The issuance line, e.g. "1230 PM CDT MON JUN 3 2024", read with the heading's DDHHMM group.
bool ReadIssuanceTime(std::string_view line, const std::string &wmoHeader, TDateTime &t, std::string &office) {
    const std::vector<std::string> tokens = Explode(" ", line);
    const std::vector<std::string> heading = Explode(" ", wmoHeader);
    if (tokens.size() < 7 || heading.size() < 3 || heading[2].size() != 6)
        return false;
    office = heading[1].size() == 4 ? heading[1] : std::string();
    const std::string month = core::UpperCaseAscii(tokens[4]);
    const auto m = std::find(kMonths.begin(), kMonths.end(), month);
    if (m == kMonths.end())
        return false;
    int monthNumber = static_cast<int>(m - kMonths.begin()) + 1;
    int year = 0, day = 0, hour = 0, minute = 0;
    if (!nws::ReadInteger(tokens[6], year) || !nws::ReadDigits(heading[2].substr(0, 2), day) ||
        !nws::ReadDigits(heading[2].substr(2, 2), hour) || !nws::ReadDigits(heading[2].substr(4, 2), minute))
        return false;
    // A local day past the heading's day + 1 means the UTC date has passed into the next month.
    int localDay = 0;
    if (nws::ReadInteger(tokens[5], localDay) && localDay > day + 1 && ++monthNumber > 12) {
        monthNumber = 1;
        ++year;
    }
    return core::TryEncodeDateTime(year, monthNumber, day, hour, minute, 0, 0, t);
}

// The DDHHMM expiry group that ends a UGC block ("...-070515-"): applied to a P-VTEC end still unknown.
bool ReadUGCExpiry(std::string_view line, TNWSTextAdvisoryCommand &seg) {
    const size_t n = line.size();
    int day, hour, minute;
    if (!nws::ReadDigits(line.substr(n - 7, 2), day) || !nws::ReadDigits(line.substr(n - 5, 2), hour) ||
        !nws::ReadDigits(line.substr(n - 3, 2), minute) || day < 1 || day > 31 || hour > 23 || minute > 59)
        return false;
    if (!seg.VTECHeaders.empty()) {
        TNWSVTECHeader &h = seg.VTECHeaders.back();
        if (h.zStart != 0 && h.zEnd == 0) {
            // A day the begin's month does not have leaves the end unknown.
            const core::TDateTimeParts begin = core::DecodeDateTime(h.zStart);
            TDateTime end = 0;
            if (core::TryEncodeDateTime(begin.Year, begin.Month, day, hour, minute, 0, 0, end)) {
                h.zEnd = end;
                h.CheckCorrectEndDay();
            }
        }
    }
    return true;
}

} // namespace

void TNWSTextAdvisoryCommand::Clear() {
    *this = TNWSTextAdvisoryCommand();
}

bool TNWSTextAdvisoryCommands::Parse(const std::string &text) {
    const std::vector<std::string_view> lines = nws::TrimmedLines(text);
    if (lines.size() < 5)
        return false;

    WMOHeader.clear();
    fullText = text;
    commands.resize(1);
    // Segments whose P-VTEC begin could not be read are dropped at the end.
    std::vector<bool> unreadable(commands.size(), false);

    enum class Continuation { None, Polygon, Motion };
    int ugcCounter = 0;
    bool synthetic = false;
    int syntheticStage = 0;
    Continuation continuation = Continuation::None;
    bool inLocations = false;

    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (ugcCounter != -1)
            ++ugcCounter;
        if (line.empty()) {
            inLocations = false;
            continue;
        }

        if (WMOHeader.empty() && i <= 9 && line.size() >= 18 && line[6] == ' ' && line[11] == ' ' && line[0] != ' ' &&
            IsDigit(line[5]))
            WMOHeader = std::string(line);

        if (!commands.empty() && ugcCounter != -1) {
            TNWSTextAdvisoryCommand &seg = commands.back();
            if (line.back() == '-' && ugcCounter < 15) {
                seg.UGCStr += line;
                if (line.size() >= 7 && ReadUGCExpiry(line, seg))
                    ugcCounter = -1;
            } else if (line.back() != '-' && !seg.UGCStr.empty()) {
                ugcCounter = -1;
            }
        }

        if (!synthetic && StartsWith(line, "$$")) {
            commands.emplace_back();
            unreadable.push_back(false);
            ugcCounter = 7;
            continue;
        }

        if (syntheticStage == 0 && line.size() == 6 && StartsWith(line, "SPS")) {
            // A special weather statement without P-VTEC: one segment under a made-up header.
            synthetic = true;
            syntheticStage = 1;
            commands.resize(1);
            unreadable.assign(1, false);
            std::vector<TNWSVTECHeader> &headers = commands[0].VTECHeaders;
            headers.resize(1);
            TNWSVTECHeader &h = headers[0];
            h.VTEC_Code = 1;
            h.cccc = "AAAA";
            h.pp = "SS";
            h.zStart = nws::WarningNowUTC();
            h.zEnd = h.zStart + 60 * nws::kMinute;
            continue;
        }

        if (!commands.empty() && msgTimeStamp == 0 && IsDigit(line[0]) && !WMOHeader.empty() && line.size() > 22 &&
            (line.find(" AM ") != std::string_view::npos || line.find(" PM ") != std::string_view::npos)) {
            TDateTime t = 0;
            std::string office;
            const bool read = ReadIssuanceTime(line, WMOHeader, t, office);
            if (synthetic && !office.empty())
                commands[0].VTECHeaders[0].cccc = office;
            if (!read) {
                commands.clear();
                unreadable.clear();
                syntheticStage = 0;
                continue;
            }
            msgTimeStamp = t;
            if (synthetic) {
                syntheticStage = 2;
                commands[0].VTECHeaders[0].zStart = t;
                commands[0].VTECHeaders[0].zEnd = 0;
            } else {
                for (TNWSTextAdvisoryCommand &seg : commands)
                    for (TNWSVTECHeader &h : seg.VTECHeaders)
                        if (h.zStart == 0)
                            h.zStart = t;
            }
            continue;
        }

        if (commands.empty())
            continue;
        TNWSTextAdvisoryCommand &seg = commands.back();

        if (continuation != Continuation::None) {
            if (IsDigit(line[0])) {
                (continuation == Continuation::Polygon ? seg.latLonStr : seg.eventStr) += std::string(line) + " ";
                continue;
            }
            continuation = Continuation::None;
        }

        const std::string upper = core::UpperCaseAscii(line);
        if (upper.find("INCLUDE...") != std::string::npos && upper.find("LOCATION") != std::string::npos)
            inLocations = true;
        else if (inLocations)
            seg.locationsStr += std::string(line) + " ";

        if (StartsWith(line, "/O")) {
            seg.VTECHeaders.emplace_back();
            if (!ParseVTECLine(std::string(line), seg.VTECHeaders.back(), msgTimeStamp))
                unreadable.back() = true;
        }

        if (synthetic && syntheticStage != 3) {
            const size_t p = upper.find("THROUGH");
            if (p != std::string::npos && ReadStatementEnd(lines, i, p, commands[0].VTECHeaders[0]))
                syntheticStage = 3;
        }

        if (seg.latLonStr.empty() && StartsWith(line, "LAT...LON ")) {
            continuation = Continuation::Polygon;
            seg.latLonStr = std::string(nws::TrimView(line.substr(10))) + " ";
        }
        if (seg.eventStr.empty() && StartsWith(line, "TIME...MOT...LOC ")) {
            continuation = Continuation::Motion;
            seg.eventStr = std::string(nws::TrimView(line.substr(16))) + " ";
        }
        ReadImpactTag(line, seg);
    }

    // The tail after the last "$$" (or a segment without polygon or P-VTEC at the end) is dropped.
    const size_t before = commands.size();
    if (!commands.empty() && (commands.back().latLonStr.empty() || commands.back().VTECHeaders.empty())) {
        commands.pop_back();
        unreadable.pop_back();
    }
    // A product that cancels part of a warning and continues the rest is read as the continuation.
    if (before == 3 && commands.size() == 2 && !commands[0].VTECHeaders.empty() &&
        commands[0].VTECHeaders[0].VTEC_Code == 3 && !commands[1].VTECHeaders.empty() &&
        commands[1].VTECHeaders[0].VTEC_Code == 2) {
        commands.erase(commands.begin());
        unreadable.erase(unreadable.begin());
    }
    for (TNWSTextAdvisoryCommand &seg : commands)
        for (TNWSVTECHeader &h : seg.VTECHeaders)
            if (h.zEnd == 0)
                h.zEnd = h.zStart + 1800 * nws::kSecond;
    for (size_t k = commands.size(); k-- > 0;)
        if (unreadable[k])
            commands.erase(commands.begin() + static_cast<std::ptrdiff_t>(k));
    return !commands.empty();
}
