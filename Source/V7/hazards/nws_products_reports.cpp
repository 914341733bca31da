// Local storm reports of the last 24 hours: the points of the mesonet's report shapefile, filtered by
// type and magnitude, with the icon of their category and the text of their hover block.
#include "core/globals.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "hazards/nws_products.h"
#include "hazards/nws_products_spc.h"
#include "render/render.h"

#include <shapefil.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace nws {

const char *const LSRCategoryNames[LSRCategoryCount] = {"Other",
                                                        "Tornado",
                                                        "Funnel Cloud",
                                                        "Hail",
                                                        "Non-Tstrm Wind Gust",
                                                        "Non-Tstrm Wind Damage",
                                                        "T-Strm Wind Gust",
                                                        "T-Strm Wind Damage",
                                                        "Marine T-Strm Wind",
                                                        "High Sustained Wind",
                                                        "Blizzard",
                                                        "Snow/Heavy Snow",
                                                        "Ice/Freezing Rain",
                                                        "Sleet",
                                                        "Heavy Rain",
                                                        "Flood/Flash Flood",
                                                        "Lightning",
                                                        "Freeze"};

TNWSLocalStormReports ParsedStormReports;
TNWSLocalStormReports RenderedStormReports;
std::atomic<bool> StormReportsNewList{false};

namespace {

constexpr int IconCell = 32;

std::string Field(DBFHandle dbf, int record, int field) {
    if (!dbf || field >= DBFGetFieldCount(dbf) || DBFIsAttributeNULL(dbf, record, field))
        return {};
    const char *text = DBFReadStringAttribute(dbf, record, field);
    return text ? std::string(TrimView(text)) : std::string();
}

bool ReadFloat(std::string_view text, float &value) {
    text = TrimView(text);
    if (text.empty())
        return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

// "YYYYMMDDHHMM" (UTC).
bool ReadEventTime(const std::string &text, TDateTime &t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    return text.size() >= 12 && ReadDigits(std::string_view(text).substr(0, 4), y) &&
           ReadDigits(std::string_view(text).substr(4, 2), mo) && ReadDigits(std::string_view(text).substr(6, 2), d) &&
           ReadDigits(std::string_view(text).substr(8, 2), h) && ReadDigits(std::string_view(text).substr(10, 2), mi) &&
           core::TryEncodeDateTime(y, mo, d, h, mi, 0, 0, t);
}

std::string Upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A wind speed written in the remark ("... MEASURED 58 MPH ..."): the digits among the eight
// characters that begin five before "MPH".
bool SpeedInRemark(const std::string &remark, float &speed) {
    const size_t at = Upper(remark).find("MPH");
    if (at == std::string::npos)
        return false;
    const size_t from = at >= 5 ? at - 5 : 0;
    std::string piece(TrimView(std::string_view(remark).substr(from, 8)));
    for (char &c : piece)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            c = ' ';
    return ReadFloat(piece, speed);
}

// Up to `decimals` decimals, trailing zeros left out ("0.###").
std::string OptionalDecimals(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

bool CategoryShown(const std::string &filter, int category) {
    return static_cast<size_t>(category - 1) < filter.size() && filter[size_t(category - 1)] == '1';
}

} // namespace

int LSRCategoryOfCode(char typeCode) {
    switch (typeCode) {
    case 'T':
        return 2;
    case 'C':
        return 3;
    case 'H':
        return 4;
    case 'N':
        return 5;
    case 'O':
        return 6;
    case 'G':
    case 'M':
        return 7;
    case 'D':
        return 8;
    case 'A':
        return 10;
    case 'Z':
        return 11;
    case 'S':
        return 12;
    case '5':
        return 13;
    case 's':
        return 14;
    case 'R':
        return 15;
    case 'E':
    case 'F':
        return 16;
    case 'L':
        return 17;
    case '6':
        return 18;
    default:
        return 1;
    }
}

int LSRIconOfCategory(int category) {
    static constexpr std::array<int, LSRCategoryCount> icons = {15, 3, 11, 12, 5, 6,  4, 6, 4,
                                                                7,  8, 2,  10, 1, 13, 9, 0, 14};
    return icons[size_t(std::clamp(category, 1, LSRCategoryCount) - 1)];
}

gpu::Rect LSRIconRect(int icon) {
    const int32_t left = icon / 4 * IconCell, top = icon % 4 * IconCell;
    return {left, top, left + IconCell, top + IconCell};
}

TLSRFilter LSRFilterFromSettings() {
    TLSRFilter f;
    f.typeFilter = Settings.NWSLSRTypeFilter.load();
    f.magnitudeFilter = Settings.NWSLSRMagnitudeFilter;
    f.magnitudeMinimum = Settings.NWSLSRMagnitudeFilterValue;
    return f;
}

TNWSLocalStormReports ReadLocalStormReports(const std::string &shpPath, const TLSRFilter &filter) {
    TNWSLocalStormReports out;
    SHPHandle shp = SHPOpen(shpPath.c_str(), "rb");
    if (!shp)
        return out;
    DBFHandle dbf = DBFOpen((shpPath.substr(0, shpPath.size() - 4) + ".dbf").c_str(), "rb");
    int count = 0;
    SHPGetInfo(shp, &count, nullptr, nullptr, nullptr);
    if (dbf)
        count = std::min(count, DBFGetRecordCount(dbf));
    for (int i = count - 1; i >= 0 && dbf; --i) {
        TNWSLocalStormReport r;
        const std::string code = Field(dbf, i, 3);
        if (!ReadEventTime(Field(dbf, i, 0), r.Timestamp) || code.empty())
            continue;
        r.TypeCode = code[0];
        int category = LSRCategoryOfCode(r.TypeCode);
        if (!CategoryShown(filter.typeFilter, category))
            continue;
        if (!ReadFloat(Field(dbf, i, 1), r.Magnitude))
            r.Magnitude = 0;
        if (filter.magnitudeFilter && r.Magnitude < filter.magnitudeMinimum)
            continue;
        SHPObject *o = SHPReadObject(shp, i);
        if (!o || o->nVertices < 1) {
            // A record without a point has no place on the map.
            if (o)
                SHPDestroyObject(o);
            continue;
        }
        r.X = static_cast<float>(o->padfX[0]);
        r.Y = static_cast<float>(o->padfY[0]);
        SHPDestroyObject(o);
        r.WFO = Field(dbf, i, 2).substr(0, 3);
        r.TypeText = Field(dbf, i, 4);
        r.CityName = Field(dbf, i, 5);
        r.CountyName = Field(dbf, i, 6) + "/" + Field(dbf, i, 7);
        r.SourceText = Field(dbf, i, 8);
        r.RemarkText = Field(dbf, i, 9);
        float speed = 0;
        if (r.Magnitude == 0 && SpeedInRemark(r.RemarkText, speed)) {
            r.Magnitude = speed;
            if (Upper(r.TypeText).find("TROPICAL") != std::string::npos) {
                r.TypeText = "Wind (Tropical)";
                category = LSRCategoryOfCode('N');
            }
        }
        r.TexRect = LSRIconRect(LSRIconOfCategory(category));
        out.push_back(std::move(r));
    }
    if (dbf)
        DBFClose(dbf);
    SHPClose(shp);
    return out;
}

std::string LocalStormReportRolloverText(const TNWSLocalStormReport &r) {
    std::string time;
    FormatDisplayTime(false, nullptr, time, r.Timestamp);
    return "Local Storm Report\r\nTime: " + time + "\r\nCity: " + r.CityName + "\r\nCounty/State: " + r.CountyName +
           // Latitude first, as positions are read; a report without a magnitude (none in its table, none
           // in its remark) says so.
           "\r\nPosition: " + OptionalDecimals(r.Y, 3) + ", " + OptionalDecimals(r.X, 3) + "\r\nType: " + r.TypeText +
           "\r\nMagnitude: " + (r.Magnitude == 0 ? std::string("none") : OptionalDecimals(r.Magnitude, 1)) +
           "\r\nWFO: " + r.WFO + "\r\nSource: " + r.SourceText + "\r\nRemark: " + WrapTextLines(r.RemarkText, 35);
}

} // namespace nws

bool ParseLocalStormReports(const std::string &zipPath) {
    using namespace nws;
    if (StormReportsNewList)
        return false;
    UnzipToSubfolder(zipPath, {});
    const gis::TShapefileAccess access;
    if (!access.Held())
        return false;
    ParsedStormReports = ReadLocalStormReports(ZipFolder(zipPath) + "/lsr_24hour.shp", LSRFilterFromSettings());
    StormReportsNewList = true;
    return true;
}
