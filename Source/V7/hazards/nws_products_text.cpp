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

// Whether a line could be the beginning of a UGC line ("GUC100-110-120-250015-": a state's two
// letters, Z or C, three digits, then more codes, ranges and the expiry). The forecaster's name or
// number after a product's closing "$$" does not read so.
bool CouldBeginUGCLine(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool fits = i < 2    ? c >= 'A' && c <= 'Z'
                          : i == 2 ? c == 'Z' || c == 'C'
                          : i < 6  ? IsDigit(c)
                                   : IsDigit(c) || (c >= 'A' && c <= 'Z') || c == '>' || c == '-';
        if (!fits)
            return false;
    }
    return true;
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
constexpr std::array<TImpactTag, 17> kImpactTags = {{{"HAIL...", TagValue::Hail, 7},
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
                                                     {"MAX HAIL SIZE...", TagValue::Hail, 16},
                                                     // Snow squall warnings: the squall as radar-indicated or
                                                     // observed, and a significant impact as their threat.
                                                     {"SNOW SQUALL...", TagValue::None, 0},
                                                     {"SNOW SQUALL IMPACT...", TagValue::Damage, 21}}};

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

// Office, phenomenon, significance and event number name one event.
bool SameEvent(const TNWSVTECHeader &a, const TNWSVTECHeader &b) {
    return a.cccc == b.cccc && a.pp == b.pp && a.s == b.s && a.ETN == b.ETN;
}

// Where each line starts in the text (lines end at line feeds).
std::vector<size_t> LineStarts(std::string_view text) {
    std::vector<size_t> starts{0};
    for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1))
        starts.push_back(lf + 1);
    return starts;
}

} // namespace

void TNWSTextAdvisoryCommand::Clear() {
    *this = TNWSTextAdvisoryCommand();
}

bool TNWSTextAdvisoryCommands::Parse(const std::string &text) {
    const std::vector<std::string_view> lines = nws::TrimmedLines(text);
    if (lines.size() < 5)
        return false;
    const std::vector<size_t> lineStarts = LineStarts(text);
    auto nextLineStart = [&](size_t i) { return i + 1 < lineStarts.size() ? lineStarts[i + 1] : text.size(); };

    // A text cut by a failed transfer may end inside a line, and inside a word: that last line is read
    // only for its whole words (polygon and motion numbers) or its whole form ("$$", a P-VTEC line ending
    // in "/", a UGC line ending in "-"); tags, locations and times are not taken from it.
    const bool lastLineCut = !text.empty() && !nws::EndsAtLineEnd(text);
    const bool lastWordCut = lastLineCut && static_cast<unsigned char>(text.back()) > ' ';
    // The product ends with a "$$" after its last segment or with the bulletin's end; until then a
    // segment (its UGC, P-VTEC, polygon or motion lines) is open.
    bool segmentOpen = true;

    WMOHeader.clear();
    fullText = text;
    commands.resize(1);
    commands[0].textFrom = 0;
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
        const bool cut = lastLineCut && i + 1 == lines.size();
        // The words of a cut line that are whole.
        std::string_view whole = line;
        if (cut && lastWordCut) {
            const size_t blank = whole.find_last_of(' ');
            whole = blank == std::string_view::npos ? std::string_view() : nws::TrimView(whole.substr(0, blank));
        }
        if (ugcCounter != -1)
            ++ugcCounter;
        if (line.empty()) {
            inLocations = false;
            continue;
        }

        if (!cut && WMOHeader.empty() && i <= 9 && line.size() >= 18 && line[6] == ' ' && line[11] == ' ' &&
            line[0] != ' ' && IsDigit(line[5]))
            WMOHeader = std::string(line);

        if (!commands.empty() && ugcCounter != -1) {
            TNWSTextAdvisoryCommand &seg = commands.back();
            if (line.back() == '-' && ugcCounter < 15) {
                seg.UGCStr += line;
                segmentOpen = true;
                if (line.size() >= 7 && ReadUGCExpiry(line, seg))
                    ugcCounter = -1;
            } else if (line.back() != '-' && !seg.UGCStr.empty()) {
                ugcCounter = -1;
            }
        }

        if (StartsWith(line, "$$"))
            segmentOpen = false;
        else if (cut && CouldBeginUGCLine(line))
            // A line without its line end after "$$" may be the beginning of a next segment's UGC line
            // cut short; otherwise it is the forecaster's name or number, which many whole products
            // end with and no line end.
            segmentOpen = true;
        if (!synthetic && StartsWith(line, "$$")) {
            if (!commands.empty())
                commands.back().textTo = lineStarts[i];
            commands.emplace_back().textFrom = nextLineStart(i);
            unreadable.push_back(false);
            ugcCounter = 7;
            continue;
        }

        if (!cut && syntheticStage == 0 && line.size() == 6 && StartsWith(line, "SPS")) {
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

        if (!cut && !commands.empty() && msgTimeStamp == 0 && IsDigit(line[0]) && !WMOHeader.empty() &&
            line.size() > 22 &&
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
                if (!whole.empty())
                    (continuation == Continuation::Polygon ? seg.latLonStr : seg.eventStr) += std::string(whole) + " ";
                continue;
            }
            continuation = Continuation::None;
        }

        // Only lines with "..." can hold a tag or the locations heading; only statements look for "THROUGH".
        const bool dots = line.find("...") != std::string_view::npos;
        const std::string upper = dots || synthetic ? core::UpperCaseAscii(line) : std::string();
        if (dots && upper.find("INCLUDE...") != std::string::npos && upper.find("LOCATION") != std::string::npos)
            inLocations = true;
        else if (inLocations && !cut)
            seg.locationsStr += std::string(line) + " ";

        if (StartsWith(line, "/O") && (!cut || line.back() == '/')) {
            seg.VTECHeaders.emplace_back();
            segmentOpen = true;
            if (!ParseVTECLine(std::string(line), seg.VTECHeaders.back(), msgTimeStamp))
                unreadable.back() = true;
        }

        if (synthetic && syntheticStage != 3 && !cut) {
            const size_t p = upper.find("THROUGH");
            if (p != std::string::npos && ReadStatementEnd(lines, i, p, commands[0].VTECHeaders[0]))
                syntheticStage = 3;
        }

        // (A cut line without one whole number leaves them empty.)
        if (seg.latLonStr.empty() && StartsWith(line, "LAT...LON ")) {
            continuation = Continuation::Polygon;
            segmentOpen = true;
            if (whole.size() > 10)
                seg.latLonStr = std::string(nws::TrimView(whole.substr(10))) + " ";
        }
        if (seg.eventStr.empty() && StartsWith(line, "TIME...MOT...LOC ")) {
            continuation = Continuation::Motion;
            segmentOpen = true;
            if (whole.size() > 16)
                seg.eventStr = std::string(nws::TrimView(whole.substr(16))) + " ";
        }
        if (!cut && dots)
            ReadImpactTag(line, seg);
    }

    complete = !segmentOpen || text.find('\x03') != std::string::npos;
    if (!commands.empty())
        commands.back().textTo = text.size();
    // A statement without P-VTEC is one piece of text.
    if (synthetic && !commands.empty()) {
        commands[0].textFrom = 0;
        commands[0].textTo = text.size();
    }

    // The tail after the last "$$" (or a segment without polygon or P-VTEC at the end) is dropped. A
    // segment the text was cut in is kept as incomplete once it has its P-VTEC, also when the cut came
    // before its polygon; so is a bulletin's only segment when the text stops inside a line, without
    // P-VTEC (a marine weather statement has none) or before it, so that the cut bulletin is not taken
    // for absent. (Stopping at a line end, such a text does not show that it was cut.)
    const size_t before = commands.size();
    bool cutKept = false;
    if (!commands.empty() && !complete &&
        (!commands.back().VTECHeaders.empty() || (commands.size() == 1 && lastLineCut))) {
        commands.back().complete = false;
        cutKept = true;
    } else if (!commands.empty() && (commands.back().latLonStr.empty() || commands.back().VTECHeaders.empty())) {
        commands.pop_back();
        unreadable.pop_back();
    }
    // A product that cancels part of a warning and continues the rest is read as the continuation, also
    // when the text was cut inside its continuing segment. Only a cancellation of the very event continued
    // goes: one of another event (a high wind warning cancelled where a wind advisory is extended, a
    // freezing rain advisory cancelled beside a winter storm warning that continues) is an event's end.
    if ((before == 3 || cutKept) && commands.size() == 2 && commands[0].VTECHeaders.size() == 1 &&
        commands[0].VTECHeaders[0].VTEC_Code == 3 && !commands[1].VTECHeaders.empty() &&
        commands[1].VTECHeaders[0].VTEC_Code == 2 &&
        SameEvent(commands[0].VTECHeaders[0], commands[1].VTECHeaders[0])) {
        commands.erase(commands.begin());
        unreadable.erase(unreadable.begin());
    }
    // A header whose begin waits for the issuance time, in a text cut before it, gets no made-up end.
    for (TNWSTextAdvisoryCommand &seg : commands)
        for (TNWSVTECHeader &h : seg.VTECHeaders)
            if (h.zEnd == 0 && (h.zStart != 0 || msgTimeStamp != 0 || complete))
                h.zEnd = h.zStart + 1800 * nws::kSecond;
    size_t kept = 0;
    for (size_t k = 0; k < commands.size(); ++k) {
        if (unreadable[k])
            continue;
        if (kept != k)
            commands[kept] = std::move(commands[k]);
        ++kept;
    }
    commands.resize(kept);
    return !commands.empty();
}
