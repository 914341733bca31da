// Reading the parts of a parsed segment: UGC codes, polygon and motion points, impact texts, the
// segment's own text; and the few numbers of SPC watch products.
#include "hazards/nws_products.h"

#include <algorithm>
#include <cstdio>

namespace nws {

namespace {

// Turns the text of one product segment into values: zone codes and expiry, polygon and storm
// motion points, impact wording and tags, and the summary of a watch product. The readers work on
// text the caller already holds and share no state; each fills a fresh result, so text that does
// not fit leaves defaults behind. MakePolygonShape ties several together, passing the segment's
// point list to ReadWordPoints and its impact text to EditImpactText. IsEmergency gets its text
// through SegmentText, and ReadImpactTags hands wind values to ReadWindValue.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsUpperLetter(char c) {
    return c >= 'A' && c <= 'Z';
}

// Pads to the width the codes use, so 7 gives "007". ExpandUGC keeps n within 0 to 999, which fits
// the buffer with room to spare.
std::string ThreeDigits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

// The number right after `marker` in `text` (blanks skipped); 0 when none. A number running into the
// end of the text may have been cut short and is not taken.
int NumberAfter(std::string_view text, std::string_view marker) {
    size_t pos = text.find(marker);
    while (pos != std::string_view::npos) {
        size_t k = pos + marker.size();
        while (k < text.size() && text[k] == ' ')
            ++k;
        size_t e = k;
        while (e < text.size() && IsDigit(text[e]))
            ++e;
        int n = 0;
        // A digit run is taken only if some character follows it, so "WW 12" at the very end of
        // the text gives 0 while "WW 12" before a line break gives 12. Runs longer than six digits
        // are refused as well, which keeps the value well inside an int.
        if (e < text.size() && e - k <= 6 && ReadDigits(text.substr(k, e - k), n))
            return n;
        // An occurrence without a usable number does not end the search; the next occurrence of
        // the marker is tried.
        pos = text.find(marker, pos + 1);
    }
    return 0;
}

} // namespace

// Walks the tokens between dashes and carries the last seen three-character prefix forward to
// tokens that hold only digits. "TXC001>003-005-121530-" gives TXC001, TXC002, TXC003 and TXC005,
// with 121530 as the expiry. A token that cannot be read is skipped and the rest still count.
TUGCExpansion ExpandUGC(std::string_view ugc) {
    TUGCExpansion out;
    std::string prefix;
    for (const std::string &raw : Explode("-", ugc)) {
        std::string_view token = TrimView(raw);
        if (token.empty())
            continue;
        int n = 0;
        // Tested before the prefix is applied, since six bare digits are the expiry time and not a
        // zone number. "TXC001" is also six long but is not all digits, so it goes on to the
        // prefix test.
        if (token.size() == 6 && ReadDigits(token, n)) {
            out.expiry = std::string(token);
            continue;
        }
        if (token.size() >= 3 && IsUpperLetter(token[0]) && IsUpperLetter(token[1]) &&
            (token[2] == 'C' || token[2] == 'Z')) {
            // The prefix stays in force until another token brings its own; what is left of this
            // token is read as a number or a range.
            prefix = std::string(token.substr(0, 3));
            token.remove_prefix(3);
        }
        // Digits that come before the first prefix belong to no state and are dropped.
        if (prefix.empty())
            continue;
        const size_t range = token.find('>');
        int first = 0, last = 0;
        if (range == std::string_view::npos) {
            if (!ReadDigits(token, first) || first > 999)
                continue;
            last = first;
        } else if (!ReadDigits(token.substr(0, range), first) || !ReadDigits(token.substr(range + 1), last) ||
                   first > last || last > 999) {
            // A reversed range, or one past 999, is dropped whole and not cut to fit, so the loop
            // below adds at most 1000 codes for one token.
            continue;
        }
        for (int k = first; k <= last; ++k)
            out.codes.push_back(prefix + ThreeDigits(k));
    }
    return out;
}

// Reads the numbers in pairs, latitude first: "3893 9098" becomes Y 3893 and X 9098, still in
// hundredths of a degree and without a sign. Reading stops at the first bad group but keeps the
// pairs before it, and a latitude left without its longitude is dropped. Fewer than minPoints
// pairs give an empty list, so callers get either enough points or none.
std::vector<TWordPoint> ReadWordPoints(std::string_view numbers, size_t minPoints) {
    std::vector<TWordPoint> points;
    TWordPoint point;
    bool haveLatitude = false;
    for (const std::string &token : Explode(" ", numbers)) {
        if (token.empty()) // a run of blanks
            continue;
        int v = 0;
        // Hundredths of a degree in four or five digits; anything else (a cut or damaged group) ends the list.
        if (token.size() < 4 || token.size() > 5 || !ReadDigits(token, v) || v > UINT16_MAX)
            break;
        if (!haveLatitude) {
            point.Y = static_cast<uint16_t>(v);
        } else {
            point.X = static_cast<uint16_t>(v);
            points.push_back(point);
        }
        // Flips only after an accepted number; blanks skip this line, so a run of blanks cannot
        // swap latitude and longitude.
        haveLatitude = !haveLatitude;
    }
    if (points.size() < std::max<size_t>(minPoints, 1))
        points.clear();
    return points;
}

std::string EditImpactText(const std::string &impactStr) {
    if (impactStr.empty())
        return impactStr;
    std::string text = impactStr;
    // The two-character replacement is stepped over by its own length, so the search goes on right
    // behind it. "HAZARD...60" becomes "HAZARD: 60".
    for (size_t pos = 0; (pos = text.find("...", pos)) != std::string::npos; pos += 2)
        text.replace(pos, 3, ": ");
    // Has to come before the two searches below, because " In" and " Mph" are spelled the way
    // CapitalizeWords leaves them. Trimming here also puts a closing inch mark at the very end of
    // the text, where the next loop looks for it.
    text = std::string(TrimView(CapitalizeWords(text)));
    // Inches as a double quote: " In" at the end of a line.
    for (size_t pos = 0; (pos = text.find(" In", pos)) != std::string::npos;) {
        // The word counts as inches only at the end of the text or before a carriage return: "1.00
        // In" becomes 1.00 with a double quote, while " In The" or " Include" stays as it is.
        if (pos + 3 == text.size() || text[pos + 3] == '\r')
            text.replace(pos, 3, "\"");
        else
            pos += 3;
    }
    for (size_t pos = 0; (pos = text.find(" Mph", pos)) != std::string::npos; pos += 4)
        text.replace(pos, 4, " MPH");
    return text;
}

// A null event means the segment's first VTEC header is used; a segment with no header leaves the
// start and end at their defaults. The vertices come out empty when the text holds fewer than
// kPolygonMinPoints pairs, while llStr keeps the text either way.
TNWSPolygonWarningShape MakePolygonShape(const TNWSTextAdvisoryCommand &segment, const TNWSVTECHeader *event) {
    TNWSPolygonWarningShape shape;
    if (!event && !segment.VTECHeaders.empty())
        event = &segment.VTECHeaders[0];
    if (event) {
        shape.tStart = event->zStart;
        shape.tEnd = event->zEnd;
    }
    shape.llStr = std::string(TrimView(segment.latLonStr));
    shape.locationsStr = segment.locationsStr;
    shape.windImpactStr = segment.windImpactStr;
    shape.hailImpactStr = segment.hailImpactStr;
    shape.damageImpactStr = segment.damageImpactStr;
    shape.impactStr = EditImpactText(segment.impactStr);
    shape.vertices = ReadWordPoints(shape.llStr, kPolygonMinPoints);
    return shape;
}

// Reads by fixed character positions. False means the direction group was found but a number
// around it could not be read; text that is too short or has no such group returns true with an
// empty report. The report is reset first and filled only after the numbers pass, so a false
// return never leaves it half filled.
bool ReadTrackingInfo(const std::string &eventStr, TDateTime reference, TNWSWarningTrackingInfo &report) {
    report = TNWSWarningTrackingInfo();
    // e.g. "2312Z 253DEG 37KT 3893 9098 3880 9113": the direction group ends at character 12.
    if (eventStr.size() <= 18 || eventStr[11] != 'G')
        return true;
    std::string_view s = eventStr;
    if (s.back() == ' ')
        s.remove_suffix(1);
    int hour = 0, minute = 0, dir = 0, speed = 0;
    if (!ReadDigits(s.substr(0, 2), hour) || !ReadDigits(s.substr(2, 2), minute) || !ReadDigits(s.substr(6, 3), dir) ||
        hour > 23 || minute > 59)
        return false;
    // The points start at 17 after a one-digit speed and at 18 after two digits. In "37KT" the K
    // stands at 15; in "7KT" it stands at 14, so position 15 tells the two apart.
    size_t positions = 17;
    if (s.size() > 15 && s[15] == 'K') {
        if (!ReadDigits(s.substr(13, 2), speed))
            return false;
        positions = 18;
    } else if (!ReadDigits(s.substr(13, 1), speed)) {
        return false;
    }
    const core::TDateTimeParts ref = core::DecodeDateTime(reference);
    TDateTime t = 0;
    core::TryEncodeDateTime(ref.Year, ref.Month, ref.Day, hour, minute, 0, 0, t);
    // The text gives only hour and minute, so the date is taken from the reference. With a
    // reference of 00:10, "2355Z" first lands almost a day ahead and is moved back to the evening
    // before. Up to 30 minutes ahead is left alone.
    if (t > reference + 30 * kMinute)
        t -= 1.0;
    report.tracking_time = t;
    report.tracking_dir = static_cast<int16_t>(dir);
    report.tracking_speed = static_cast<int16_t>(speed);
    if (positions < s.size())
        report.tracking_vertices = ReadWordPoints(s.substr(positions));
    return true;
}

std::vector<std::string> SegmentVTECLines(std::string_view segmentText) {
    std::vector<std::string> out;
    // Only lines beginning with "/O" are taken, which is how an operational VTEC string starts;
    // test strings and hydrologic lines begin differently.
    for (std::string_view line : TrimmedLines(segmentText))
        if (line.substr(0, 2) == "/O")
            out.emplace_back(line);
    return out;
}

// The result is a view into product.fullText, so it must not outlive the product or a change to
// that text. An index out of range, or a segment whose bounds are empty or reach past the text,
// gives the whole product.
std::string_view SegmentText(const TNWSTextAdvisoryCommands &product, size_t segment) {
    if (segment >= product.commands.size())
        return product.fullText;
    const TNWSTextAdvisoryCommand &seg = product.commands[segment];
    if (seg.textTo <= seg.textFrom || seg.textTo > product.fullText.size())
        return product.fullText;
    return std::string_view(product.fullText).substr(seg.textFrom, seg.textTo - seg.textFrom);
}

bool IsEmergency(const TNWSTextAdvisoryCommands &product, size_t segment) {
    // Has to come before the text search: SegmentText answers a bad index with the whole product,
    // and another segment's emergency would then be reported here.
    if (segment >= product.commands.size())
        return false;
    if (core::UpperCaseAscii(TrimView(product.commands[segment].damageImpactStr)) == "CATASTROPHIC")
        return true;
    const std::string text = core::UpperCaseAscii(SegmentText(product, segment));
    return text.find("TORNADO EMERGENCY") != std::string::npos ||
           text.find("FLASH FLOOD EMERGENCY") != std::string::npos;
}

namespace {

// The leading number of a tag value such as "<.75IN", "1.00 IN", ">34KTS"; -1 when none.
double LeadingNumber(std::string_view value, size_t &end) {
    size_t k = 0;
    while (k < value.size() && (value[k] == '<' || value[k] == '>' || value[k] == ' '))
        ++k;
    size_t e = k;
    while (e < value.size() && (IsDigit(value[e]) || value[e] == '.'))
        ++e;
    // The caller finds the unit here. For "<.75IN" the number runs from 1 to 4, so end is 4 and
    // "IN" is left; without a number, end stands just after the leading marks.
    end = e;
    double v = -1;
    if (e > k && !TryAnsiStrToDouble(value.substr(k, e - k), v))
        v = -1;
    return v;
}

// A wind value: "60MPH", "70 MPH", ">34KTS"; old products write "WIND...HAIL 60MPH 1.00IN".
void ReadWindValue(std::string_view value, TImpactTags &tags) {
    if (value.substr(0, 5) == "HAIL ") {
        const std::vector<std::string> parts = Explode(" ", TrimView(value.substr(5)));
        if (parts.size() >= 2) {
            // After "HAIL " is cut off, "60MPH 1.00IN" splits into the wind and then the hail
            // size. The first part holds no blank, so it cannot begin with "HAIL " and the
            // recursion goes one level deep.
            ReadWindValue(parts[0], tags);
            size_t end = 0;
            tags.hailSizeIn = LeadingNumber(parts[1], end);
        }
        return;
    }
    size_t end = 0;
    const double speed = LeadingNumber(value, end);
    const std::string unit = core::UpperCaseAscii(TrimView(value.substr(end)));
    // A value with neither unit changes nothing, so a bare number is not taken for either speed.
    if (unit.substr(0, 2) == "KT")
        tags.windKt = speed;
    else if (unit.substr(0, 3) == "MPH")
        tags.windMph = speed;
}

} // namespace

TImpactTags ReadImpactTags(std::string_view segmentText) {
    // Tag names in the order tested: longer names before the shorter ones they begin with.
    static const std::pair<std::string_view, std::string_view> kNames[] = {
        {"TORNADO DAMAGE THREAT", "damage"},
        {"THUNDERSTORM DAMAGE THREAT", "damage"},
        {"FLASH FLOOD DAMAGE THREAT", "damage"},
        {"TORNADO", "tornado"},
        {"WATERSPOUT", "waterspout"},
        {"LANDSPOUT", "landspout"},
        {"FLASH FLOOD", "flash_flood"},
        {"EXPECTED RAINFALL", "expected_rainfall"},
        {"DAM FAILURE", "dam_failure"},
        {"LEVEE FAILURE", "levee_failure"},
        {"WIND THREAT", "wind_threat"},
        {"HAIL THREAT", "hail_threat"},
        {"SNOW SQUALL IMPACT", "snow_squall_impact"},
        {"SNOW SQUALL", "snow_squall"},
        {"MAX WIND GUST", "wind"},
        {"MAX HAIL SIZE", "hail"},
        {"WIND", "wind"},
        {"HAIL", "hail"},
    };
    TImpactTags tags;
    for (std::string_view line : TrimmedLines(segmentText)) {
        if (line.find("...") == std::string_view::npos)
            continue;
        for (const auto &[name, key] : kNames) {
            // The dots must follow the name directly, so "TORNADO DAMAGE THREAT..." does not match
            // the entry "TORNADO".
            if (line.substr(0, name.size()) != name || line.substr(name.size(), 3) != "...")
                continue;
            const std::string_view value = TrimView(line.substr(name.size() + 3));
            if (key == "hail") {
                size_t end = 0;
                tags.hailSizeIn = LeadingNumber(value, end);
            } else if (key == "wind") {
                ReadWindValue(value, tags);
            } else {
                // Tags other than hail and wind keep their text in the order of the lines, repeats
                // included. Hail and wind hold one number each, so a later line replaces an
                // earlier one.
                tags.values.emplace_back(key, value);
            }
            break;
        }
    }
    return tags;
}

// Finds the product kind from its identifier line, then reads the fields that kind carries. It
// returns true only when a watch number was found; whether the text arrived whole is told
// separately by watch.complete, so a caller needs both.
bool ReadWatchSummary(const std::string &text, TWatchSummary &watch) {
    watch = TWatchSummary();
    const std::vector<std::string_view> lines = TrimmedLines(text);
    std::string kind;
    // The identifier has to stand alone on one of the first eight lines: "SAW3" is accepted, "SAW3
    // TEXT" is not.
    for (size_t i = 0; i < lines.size() && i < 8 && kind.empty(); ++i) {
        const std::string_view l = lines[i];
        if (l.size() >= 4 && (l.substr(0, 3) == "SAW" || l.substr(0, 3) == "SEL" || l.substr(0, 3) == "WWP") &&
            IsDigit(l[3]) && TrimView(l.substr(4)).empty())
            kind = std::string(l.substr(0, 3));
    }
    if (kind.empty())
        return false;
    const std::string upper = core::UpperCaseAscii(text);

    if (kind == "SAW") {
        for (std::string_view l : lines) {
            if (l.substr(0, 3) != "WW ")
                continue;
            const std::string line = core::UpperCaseAscii(l);
            // Read in the whole text, so that a number ending its line is told from one cut at the end.
            watch.number =
                NumberAfter(std::string_view(upper).substr(static_cast<size_t>(l.data() - text.data())), "WW ");
            watch.type = line.find("TORNADO") != std::string::npos ? "TORNADO" : "SEVERE THUNDERSTORM";
            watch.cancelled = line.find("CANCELLED") != std::string::npos;
            break;
        }
        // Outline corners as LLLLOOOO: hundredths of a degree, longitudes past 100 W without the hundreds.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].substr(0, 10) != "LAT...LON ")
                continue;
            std::string numbers(lines[i].substr(10));
            // The corner list may run over several lines; it goes on while a line begins with a
            // digit and ends at a blank line or at words.
            for (size_t k = i + 1; k < lines.size() && !lines[k].empty() && IsDigit(lines[k][0]); ++k)
                numbers.append(" ").append(lines[k]);
            for (const std::string &tok : Explode(" ", numbers)) {
                int lat = 0, lon = 0;
                if (tok.size() != 8 || !ReadDigits(tok.substr(0, 4), lat) || !ReadDigits(tok.substr(4, 4), lon))
                    continue;
                // For "35509876" the longitude is 98.76 and stays so; for "35500423" it reads
                // 4.23, is under 50 and becomes 104.23. The sign is then turned, as west is
                // negative.
                const double lonDeg = lon / 100.0 < 50 ? lon / 100.0 + 100 : lon / 100.0;
                watch.polygon.emplace_back(lat / 100.0, -lonDeg);
            }
            break;
        }
    } else if (kind == "SEL") {
        // The headline's number: the first of "WATCH NUMBER n" and "WATCH - NUMBER n".
        const size_t plain = upper.find("WATCH NUMBER "), dashed = upper.find("WATCH - NUMBER ");
        watch.number =
            dashed < plain ? NumberAfter(upper.substr(dashed), "WATCH - NUMBER ") : NumberAfter(upper, "WATCH NUMBER ");
        const size_t at = upper.find("WATCH");
        const size_t tornado = upper.find("TORNADO WATCH");
        // "TORNADO " is eight characters long, so the sum matches only when the first "WATCH" in
        // the text belongs to "TORNADO WATCH". A tornado watch mentioned further down does not
        // change the type.
        watch.type = tornado != std::string::npos && tornado + 8 == at ? "TORNADO" : "SEVERE THUNDERSTORM";
        watch.cancelled = upper.find("HAS CANCELLED") != std::string::npos;
        watch.pds = upper.find("PARTICULARLY DANGEROUS SITUATION") != std::string::npos;
    } else {
        watch.number = NumberAfter(upper, "PROBABILITIES FOR WT ");
        watch.type = "TORNADO";
        if (watch.number == 0) {
            watch.number = NumberAfter(upper, "PROBABILITIES FOR WS ");
            watch.type = "SEVERE THUNDERSTORM";
        }
        const size_t pds = upper.find("PARTICULARLY DANGEROUS SITUATION");
        // The answer is looked for only within 60 characters from the start of the phrase, so a
        // "YES" belonging to a later entry is not taken for it.
        watch.pds = pds != std::string::npos && upper.substr(pds, 60).find(": YES") != std::string::npos;
    }
    watch.replaces = NumberAfter(upper, "REPLACES WW ");
    watch.test = upper.find("TEST...") != std::string::npos;
    // An SAW that was not cancelled also needs three corners, since fewer make no outline.
    watch.complete = EndsAtLineEnd(text) && (kind != "SAW" || watch.cancelled || watch.polygon.size() >= 3);
    return watch.number != 0;
}

} // namespace nws
