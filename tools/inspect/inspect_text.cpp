// viz4-inspect text FILE...: one JSON line per segment of the NWS warning products in each file (an hourly
// warning file holds many), and one per SPC watch product; a cut bulletin gives a line marked
// "complete": false, and the exit status is 1 when any line is.
#include "inspect_registry.h"

#include "hazards/nws_products.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using inspect::JsonString;

std::string Number(double v) {
    return core::FloatToText(v);
}

std::string TimeOrNull(TDateTime t) {
    return t == 0 ? "null" : JsonString(nws::FormatISOTime(t));
}

// AWIPS identifier (the line after the WMO heading) and issuing office.
std::string ProductJson(const TNWSTextAdvisoryCommands &p) {
    std::string awips, office;
    const std::vector<std::string_view> lines = nws::TrimmedLines(p.fullText);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!p.WMOHeader.empty() && lines[i] == p.WMOHeader) {
            awips = std::string(lines[i + 1]);
            break;
        }
    }
    const std::vector<std::string> heading = Explode(" ", p.WMOHeader);
    if (heading.size() >= 2)
        office = heading[1];
    return "{\"awips_id\":" + (awips.empty() ? "null" : JsonString(awips)) +
           ",\"office\":" + (office.empty() ? "null" : JsonString(office)) + "}";
}

// Pacific offices (Guam) write longitudes east; the others west.
std::string PointsJson(const std::vector<TWordPoint> &points, bool east) {
    std::string out = "[";
    for (size_t i = 0; i < points.size(); ++i) {
        out += i ? ",[" : "[";
        out += Number(points[i].Y / 100.0) + "," + Number((east ? 1 : -1) * points[i].X / 100.0) + "]";
    }
    return out + "]";
}

std::string VTECJson(const TNWSVTECHeader &h, const std::string &raw) {
    // Begin or end of 000000T0000Z (or the start of Unix time, 700101T0000Z, as some offices write a begin
    // already past): not given in the line.
    const std::vector<std::string> tokens = Explode(".", raw);
    bool openBegin = false, openEnd = false;
    const auto none = [](const std::string &time) { return time == "000000T0000Z" || time == "700101T0000Z"; };
    if (tokens.size() >= 7 && tokens[6].find('-') != std::string::npos) {
        openBegin = none(tokens[6].substr(0, tokens[6].find('-')));
        openEnd = none(tokens[6].substr(tokens[6].find('-') + 1, 12));
    }
    std::string out = "{\"action\":";
    out += h.VTEC_Code ? JsonString(VTECActionCodes[h.VTEC_Code - 1]) : "null";
    out += ",\"office\":" + JsonString(h.cccc) + ",\"phenomenon\":" + JsonString(h.pp) +
           ",\"significance\":" + JsonString(h.s) + ",\"event_number\":" + std::to_string(h.ETN);
    out += ",\"begin\":" + (openBegin ? std::string("null") : TimeOrNull(h.zStart));
    out += ",\"end\":" + (openEnd ? std::string("null") : TimeOrNull(h.zEnd)) + "}";
    return out;
}

// The UGC expiry DDHHMM as a time in the issuance month (the next month when the day lies before it).
std::string ExpiryJson(const std::string &ddhhmm, TDateTime issued) {
    int day = 0, hour = 0, minute = 0;
    if (issued == 0 || !nws::ReadDigits(std::string_view(ddhhmm).substr(0, 2), day) ||
        !nws::ReadDigits(std::string_view(ddhhmm).substr(2, 2), hour) ||
        !nws::ReadDigits(std::string_view(ddhhmm).substr(4, 2), minute))
        return "null";
    const core::TDateTimeParts p = core::DecodeDateTime(issued);
    int year = p.Year, month = p.Month;
    if (day < p.Day && ++month > 12) {
        month = 1;
        ++year;
    }
    TDateTime t = 0;
    return core::TryEncodeDateTime(year, month, day, hour, minute, 0, 0, t) ? TimeOrNull(t) : "null";
}

std::string TagsJson(const nws::TImpactTags &tags) {
    std::string out = "{";
    auto add = [&](const std::string &key, const std::string &value) {
        out += (out.size() > 1 ? "," : "") + JsonString(key) + ":" + value;
    };
    for (const auto &[key, value] : tags.values)
        add(key, JsonString(value));
    if (tags.hailSizeIn >= 0)
        add("hail_size_in", Number(tags.hailSizeIn));
    if (tags.windMph >= 0)
        add("wind_mph", Number(tags.windMph));
    if (tags.windKt >= 0)
        add("wind_kt", Number(tags.windKt));
    return out + "}";
}

std::string WatchJson(const nws::TWatchSummary &w) {
    return ",\"watch_number\":" + std::to_string(w.number) + ",\"watch_type\":" + JsonString(w.type) +
           ",\"replaces\":" + (w.replaces ? std::to_string(w.replaces) : "null") +
           ",\"pds\":" + (w.pds ? "true" : "false") + ",\"cancelled\":" + (w.cancelled ? "true" : "false");
}

// `productJson` is ProductJson of the product, made once for all its segments.
std::string SegmentJson(const std::string &file, const TNWSTextAdvisoryCommands &p, const std::string &productJson,
                        size_t index, const nws::TWatchSummary *watch) {
    const TNWSTextAdvisoryCommand &seg = p.commands[index];
    const std::string_view text = nws::SegmentText(p, index);
    const std::vector<std::string> raw = nws::SegmentVTECLines(text);
    const bool east = p.WMOHeader.find(" PG") != std::string::npos;

    std::string out = "{\"file\":" + JsonString(file) + ",\"product\":" + productJson +
                      ",\"issued\":" + TimeOrNull(p.msgTimeStamp) +
                      ",\"complete\":" + (p.complete && seg.complete ? "true" : "false") + ",\"vtec\":[";
    for (size_t k = 0; k < seg.VTECHeaders.size(); ++k)
        out += (k ? "," : "") + VTECJson(seg.VTECHeaders[k], k < raw.size() ? raw[k] : std::string());
    const nws::TUGCExpansion ugc = nws::ExpandUGC(seg.UGCStr);
    out += "],\"ugc\":[";
    for (size_t k = 0; k < ugc.codes.size(); ++k)
        out += (k ? "," : "") + JsonString(ugc.codes[k]);
    out += "],\"expires\":" + ExpiryJson(ugc.expiry, p.msgTimeStamp);
    out +=
        ",\"polygon\":" + PointsJson(nws::ReadWordPoints(nws::TrimView(seg.latLonStr), nws::kPolygonMinPoints), east);

    TNWSWarningTrackingInfo motion;
    const TDateTime reference = seg.VTECHeaders.empty() ? p.msgTimeStamp : seg.VTECHeaders[0].zStart;
    if (!seg.eventStr.empty() && nws::ReadTrackingInfo(seg.eventStr, reference, motion) &&
        !motion.tracking_vertices.empty())
        out += ",\"motion\":{\"time\":" + TimeOrNull(motion.tracking_time) +
               ",\"direction\":" + std::to_string(motion.tracking_dir) +
               ",\"speed_kt\":" + std::to_string(motion.tracking_speed) +
               ",\"points\":" + PointsJson(motion.tracking_vertices, east) + "}";
    else
        out += ",\"motion\":null";
    out += ",\"tags\":" + TagsJson(nws::ReadImpactTags(text));
    out += std::string(",\"emergency\":") + (nws::IsEmergency(p, index) ? "true" : "false");
    if (watch)
        out += WatchJson(*watch);
    return out + "}";
}

// A watch product without segments of its own: its numbers and, for a SAW, its outline.
std::string WatchProductJson(const std::string &file, const TNWSTextAdvisoryCommands &p, const std::string &text,
                             const nws::TWatchSummary &w) {
    std::string polygon = "[";
    for (size_t k = 0; k < w.polygon.size(); ++k)
        polygon += (k ? ",[" : "[") + Number(w.polygon[k].first) + "," + Number(w.polygon[k].second) + "]";
    polygon += "]";
    TNWSTextAdvisoryCommands heading = p;
    heading.fullText = text;
    for (std::string_view line : nws::TrimmedLines(text)) {
        if (line.size() >= 18 && line[6] == ' ' && line[11] == ' ') {
            heading.WMOHeader = std::string(line);
            break;
        }
    }
    return "{\"file\":" + JsonString(file) + ",\"product\":" + ProductJson(heading) +
           ",\"issued\":" + TimeOrNull(p.msgTimeStamp) + ",\"complete\":" + (w.complete ? "true" : "false") +
           ",\"vtec\":[],\"ugc\":[],\"expires\":null,\"polygon\":" + polygon +
           ",\"motion\":null,\"tags\":{},\"emergency\":false" + WatchJson(w) + "}";
}

// A bulletin cut before it could be read: its heading when a whole line holds it, nothing else.
std::string CutBulletinJson(const std::string &file, const std::string &piece) {
    TNWSTextAdvisoryCommands heading;
    const std::vector<std::string_view> lines = nws::TrimmedLines(piece);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].size() >= 18 && lines[i][6] == ' ' && lines[i][11] == ' ') {
            heading.WMOHeader = std::string(lines[i]);
            break;
        }
    heading.fullText = piece;
    return "{\"file\":" + JsonString(file) + ",\"product\":" + ProductJson(heading) +
           ",\"issued\":null,\"complete\":false,\"vtec\":[],\"ugc\":[],\"expires\":null,\"polygon\":[],"
           "\"motion\":null,\"tags\":{},\"emergency\":false}";
}

int InspectText(const std::vector<std::string> &files) {
    int status = 0;
    for (const std::string &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"cannot read the file\"}\n";
            status = 1;
            continue;
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        size_t printed = 0;
        const std::string text = nws::DecodeTextFileBytes(bytes.str());
        const bool framed = nws::FramedWarningFile(text);
        for (const std::string &piece : nws::SplitWarningFileText(text)) {
            TNWSTextAdvisoryCommands product;
            const bool parsed = nws::ParseWarningFilePiece(piece, framed, product);
            nws::TWatchSummary watch;
            const bool isWatch = nws::ReadWatchSummary(piece, watch);
            bool any = false;
            const std::string productJson = parsed ? ProductJson(product) : std::string();
            // Segments with neither P-VTEC nor a polygon hold nothing this decoder reads, unless they
            // were cut: a cut bulletin is shown, not taken for absent.
            for (size_t k = 0; parsed && k < product.commands.size(); ++k) {
                const TNWSTextAdvisoryCommand &seg = product.commands[k];
                const bool whole = product.complete && seg.complete;
                if (seg.VTECHeaders.empty() && seg.latLonStr.empty() && whole)
                    continue;
                std::cout << SegmentJson(file, product, productJson, k, isWatch ? &watch : nullptr) << "\n";
                any = true;
                ++printed;
                status = whole ? status : 1;
            }
            if (!any && isWatch) {
                std::cout << WatchProductJson(file, product, piece, watch) << "\n";
                ++printed;
                status = watch.complete ? status : 1;
            }
            // A bulletin of a framed file cut within its first lines reads as no product at all.
            if (!parsed && !isWatch && framed && piece.find('\x03') == std::string::npos) {
                std::cout << CutBulletinJson(file, piece) << "\n";
                ++printed;
                status = 1;
            }
        }
        if (printed == 0) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"no warning segment or watch\"}\n";
            status = 1;
        }
    }
    return status;
}

inspect::Register reg("text", InspectText);

} // namespace
