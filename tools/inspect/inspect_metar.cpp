// viz4-inspect metar FILE...: one JSON line per report that the METAR decoder accepts in each bulletin
// file. Station, time, wind, temperature, dew point and altimeter come from the decoded record; the
// visibility, weather groups, sky layers and remarks, which the record does not keep, are read from
// the report's groups here.
#include "inspect_registry.h"

#include "observations/metar_engine.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace {

using inspect::JsonString;

constexpr double InchesToHectopascals = 33.8638866667183;
constexpr double MetresPerMile = 1609.344;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

// A short run of digits (at most four, as every group read here has) as a number.
int Digits(std::string_view s) {
    int v = 0;
    for (char c : s.substr(0, 4))
        v = v * 10 + (c - '0');
    return v;
}

// One to `most` digits.
bool ShortNumber(std::string_view s, size_t most) {
    return s.size() <= most && AllDigits(s);
}

std::string Number(double v) {
    return core::FloatToText(v);
}

std::string Rounded2(double v) {
    return Number(std::round(v * 100.0) / 100.0);
}

// Bytes outside printable ASCII shown as "?".
std::string Printable(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    return out;
}

// Statute miles of a "n", "n/d" or "nn" text (without the unit); nullopt when it is neither (a group of
// another form, such as "99999999999SM", is no visibility).
std::optional<double> Miles(std::string_view s) {
    const size_t slash = s.find('/');
    if (slash == std::string_view::npos)
        return ShortNumber(s, 3) ? std::optional<double>(Digits(s)) : std::nullopt;
    const std::string_view num = s.substr(0, slash), den = s.substr(slash + 1);
    if (!ShortNumber(num, 2) || !ShortNumber(den, 2) || Digits(den) == 0)
        return std::nullopt;
    return static_cast<double>(Digits(num)) / Digits(den);
}

// The prevailing visibility among the body groups: statute miles ("10SM", "1/2SM", "1 1/2SM", "M1/4SM",
// "P6SM"), metres ("9999", "0800NDV") or CAVOK (10 km).
std::optional<double> Visibility(const std::vector<std::string_view> &body) {
    for (size_t j = 0; j < body.size(); ++j) {
        std::string_view g = body[j];
        if (g == "CAVOK")
            return 10000.0 / MetresPerMile;
        if (g.size() > 2 && g.substr(g.size() - 2) == "SM") {
            g.remove_suffix(2);
            if (!g.empty() && (g[0] == 'M' || g[0] == 'P'))
                g.remove_prefix(1);
            std::optional<double> miles = Miles(g);
            if (miles && j > 0 && body[j - 1].size() == 1 && IsDigit(body[j - 1][0]))
                *miles += body[j - 1][0] - '0';
            return miles;
        }
        if (g.size() >= 4 && AllDigits(g.substr(0, 4)) && (g.size() == 4 || g.substr(4) == "NDV"))
            return Digits(g.substr(0, 4)) / MetresPerMile;
    }
    return std::nullopt;
}

// Present weather: an optional intensity or vicinity, then two-letter descriptors and phenomena only.
bool IsWeatherGroup(std::string_view g) {
    static constexpr std::string_view codes[] = {"MI", "PR", "BC", "DR", "BL", "SH", "TS", "FZ", "DZ", "RA",
                                                 "SN", "SG", "IC", "PL", "GR", "GS", "UP", "BR", "FG", "FU",
                                                 "VA", "DU", "SA", "HZ", "PY", "PO", "SQ", "FC", "SS", "DS"};
    if (!g.empty() && (g[0] == '-' || g[0] == '+'))
        g.remove_prefix(1);
    if (g.substr(0, 2) == "VC")
        g.remove_prefix(2);
    if (g.empty() || g.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < g.size(); i += 2) {
        bool known = false;
        for (std::string_view code : codes)
            known = known || g.substr(i, 2) == code;
        if (!known)
            return false;
    }
    return true;
}

std::string SkyJson(const std::vector<std::string_view> &body) {
    std::string out = "[";
    auto add = [&](std::string_view cover, std::optional<int> height) {
        out += out.size() > 1 ? ",{" : "{";
        out += "\"cover\":" + JsonString(std::string(cover)) +
               ",\"height_ft\":" + (height ? std::to_string(*height) : std::string("null")) + "}";
    };
    for (std::string_view g : body) {
        const std::string_view cover = g.substr(0, g.size() >= 3 ? 3 : 0);
        if (g == "CLR" || g == "SKC" || g == "NSC" || g == "NCD" || g == "CAVOK")
            add(g, std::nullopt);
        else if ((cover == "FEW" || cover == "SCT" || cover == "BKN" || cover == "OVC") && g.size() >= 6 &&
                 AllDigits(g.substr(3, 3)))
            add(cover, Digits(g.substr(3, 3)) * 100);
        else if (g.substr(0, 2) == "VV" && g.size() >= 5 && AllDigits(g.substr(2, 3)))
            add("VV", Digits(g.substr(2, 3)) * 100);
    }
    return out + "]";
}

// The remark "TsTTTsDDD": temperature and dew point in tenths (s 1 = below zero).
bool RemarkTenths(const std::vector<std::string_view> &remarks, double &temp, std::optional<double> &dew) {
    for (std::string_view g : remarks) {
        if ((g.size() != 5 && g.size() != 9) || g[0] != 'T' || !AllDigits(g.substr(1)) || g[1] > '1' ||
            (g.size() == 9 && g[5] > '1'))
            continue;
        temp = (g[1] == '1' ? -1 : 1) * Digits(g.substr(2, 3)) / 10.0;
        if (g.size() == 9)
            dew = (g[5] == '1' ? -1 : 1) * Digits(g.substr(6, 3)) / 10.0;
        return true;
    }
    return false;
}

// `cut`: the report ends where its bulletin was cut off, so its last group may be a shortened one; the
// groups read here leave it out when the text does not end with a blank.
std::string ReportJson(const std::string &file, const std::string &text, const TMETARReport &r, bool cut) {
    std::vector<std::string_view> g;
    metar::SplitGroups(text, g);
    if (cut && !g.empty() && !text.empty() && text.back() != ' ')
        g.pop_back();
    // Body: after the wind group (from its place when there is none), up to the remarks. Remarks: after "RMK".
    std::vector<std::string_view> body, remarks;
    bool inRemarks = false;
    for (size_t j = metar::BodyStart(g); j < g.size(); ++j) {
        if (!inRemarks && g[j] == "RMK")
            inRemarks = true;
        else
            (inRemarks ? remarks : body).push_back(g[j]);
    }
    // Weather and visibility stand before the temperature group.
    std::vector<std::string_view> beforeTemperature;
    for (std::string_view b : body) {
        if (metar::IsMETARTemperatureGroup(b))
            break;
        beforeTemperature.push_back(b);
    }

    const core::TDateTimeParts t = core::DecodeDateTime(r.time);
    std::string out = "{\"file\":" + JsonString(file) + ",\"station\":" + JsonString(Printable(r.cccc.view()));
    out += ",\"time\":{\"day\":" + std::to_string(t.Day) + ",\"hour\":" + std::to_string(t.Hour) +
           ",\"minute\":" + std::to_string(t.Minute) + "}";
    out += ",\"wind_direction\":";
    out += r.wDir == metar::MissingDirection    ? "null"
           : r.wDir == metar::VariableDirection ? "\"VRB\""
                                                : std::to_string(r.wDir);
    out += ",\"wind_speed_kt\":" + (r.wspeed == metar::MissingByte ? "null" : std::to_string(r.wspeed));
    out += ",\"wind_gust_kt\":" + (r.wgust == metar::MissingByte ? "null" : std::to_string(r.wgust));
    const std::optional<double> visibility = Visibility(beforeTemperature);
    out += ",\"visibility_sm\":" + (visibility ? Rounded2(*visibility) : std::string("null"));
    out += ",\"weather\":[";
    bool first = true;
    for (std::string_view b : beforeTemperature)
        if (IsWeatherGroup(b)) {
            out += (first ? "" : ",") + JsonString(std::string(b));
            first = false;
        }
    out += "],\"sky\":" + SkyJson(beforeTemperature);

    std::optional<double> temp, dew;
    if (r.temp != metar::MissingTemperature)
        temp = r.temp;
    if (r.dewpt != metar::MissingTemperature)
        dew = r.dewpt;
    double tenthsTemp = 0;
    std::optional<double> tenthsDew;
    if (temp && RemarkTenths(remarks, tenthsTemp, tenthsDew)) {
        temp = tenthsTemp;
        if (tenthsDew)
            dew = tenthsDew;
    }
    out += ",\"temperature_c\":" + (temp ? Number(*temp) : std::string("null"));
    out += ",\"dew_point_c\":" + (dew ? Number(*dew) : std::string("null"));
    out += ",\"altimeter_inhg\":" + (r.alti == 0 ? std::string("null") : Rounded2(r.alti / InchesToHectopascals));
    std::string remarkText;
    for (std::string_view m : remarks)
        remarkText += (remarkText.empty() ? "" : " ") + std::string(m);
    out += ",\"remarks\":" + (inRemarks ? JsonString(Printable(remarkText)) : std::string("null"));
    out += std::string(",\"complete\":") + (cut ? "false" : "true") + "}";
    return out;
}

int InspectMETAR(const std::vector<std::string> &files) {
    // The output shows each report's own day and time: the reports are dated in a month of 31 days
    // after another of 31 days, so that every day of the month is valid.
    const TDateTime parseStart = core::EncodeDateTime(2024, 8, 31, 23, 59);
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
        const std::string bulletin = bytes.str();
        // A bulletin that is not whole (an empty file, one cut before its ETX or, unframed, before its
        // last report's "=") has its last report marked cut when that report lost its end, and the
        // bulletin is named cut when no report is so marked (one cut within its first groups is too
        // short to be read as a report, one cut right after a report's "=" lost only what followed).
        const std::string damage = metar::BulletinDamage(bulletin);
        const bool bulletinCut = !damage.empty();
        bool cutShown = false;
        TMETARReportArray decoded;
        const std::vector<std::string> texts = metar::SplitBulletinText(bulletin);
        for (size_t k = 0; k < texts.size(); ++k) {
            const std::string &text = texts[k];
            if (text.size() <= 23 || !DecodeMETARReport(text, decoded, parseStart))
                continue;
            const bool cut = bulletinCut && k + 2 == texts.size() && text.find('=') == std::string::npos;
            std::cout << ReportJson(file, text, decoded.back(), cut) << "\n";
            cutShown = cutShown || cut;
        }
        if (bulletinCut && !cutShown)
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":" << JsonString(damage)
                      << ",\"complete\":false}\n";
        if (bulletinCut)
            status = 1;
    }
    return status;
}

inspect::Register reg("metar", InspectMETAR);

} // namespace
