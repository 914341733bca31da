// Mesoscale discussions (SPC) and mesoscale precipitation discussions (WPC): the ones valid now, as
// styled polygons with a category caption at their centre.
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "hazards/nws_products.h"
#include "hazards/nws_products_spc.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace nws {

const char *const MDCategoryKeywords[MDCategoryCount] = {"WINTER MIXED PRECIP", "HEAVY SNOW",       "BLIZZARD",
                                                         "FREEZING RAIN",       "SEVERE POTENTIAL", "SEVERE TSTM WATCH",
                                                         "TORNADO WATCH",       "HEAVY RAINFALL"};
const char *const MDKindNames[3] = {"Severe", "Winter", "HeavyRain"};

std::array<TVectorObjectSettings, 3> MDSettings;
TThreadSafeVectorObjects MesoscaleDiscussionObjects;
TNWSProductLabelHandOver MesoscaleDiscussionCaptions;

// The category of a "CONCERNING..." line (upper case): the first phrase of this list found in it.
// The eight category names first, in their order, then the wordings SPC and WPC use for them today
// ("Concerning...Severe Thunderstorm Watch 222...", snow squall and lake-effect snow discussions).
int MDCategoryOfLine(std::string_view line) {
    static const std::pair<const char *, int> phrases[] = {
        {"WINTER MIXED PRECIP", 0},
        {"HEAVY SNOW", 1},
        {"BLIZZARD", 2},
        {"FREEZING RAIN", 3},
        {"SEVERE POTENTIAL", 4},
        {"SEVERE TSTM WATCH", 5},
        {"SEVERE THUNDERSTORM WATCH", 5},
        {"TORNADO WATCH", 6},
        {"HEAVY RAINFALL", 7},
        {"HEAVY RAIN", 7},
        {"SNOW", 1},
        {"FREEZING DRIZZLE", 3},
    };
    for (const auto &[phrase, category] : phrases)
        if (line.find(phrase) != std::string_view::npos)
            return category;
    return -1;
}

TMDKind MDKindOfCategory(int category) {
    if (category == 7)
        return mdkHeavyRain;
    if (category >= 0 && category <= 3)
        return mdkWinter;
    return mdkSevere;
}

namespace {

enum TPhase { phConcerningWait, phConcerning, phValid, phCoordinatesWait, phCoordinates, phSkip };

bool StartsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

// Two digits at the 1-based character position.
bool TwoDigits(std::string_view line, size_t position, int &value) {
    return position + 1 <= line.size() && ReadDigits(line.substr(position - 1, 2), value);
}

std::optional<TDateTime> MonthTime(int year, int month, int day, int hour, int minute) {
    while (month < 1) {
        month += 12;
        --year;
    }
    while (month > 12) {
        month -= 12;
        ++year;
    }
    TDateTime t = 0;
    if (!core::TryEncodeDateTime(year, month, day, hour, minute, 0, 0, t))
        return std::nullopt;
    return t;
}

// "VALID DDHHMMZ - DDHHMMZ": both times lie in the month of now, the end one month later when it
// would come before the start. A discussion that runs over the turn of a month is still valid once
// the new month has begun: its start then lies in the month before now.
bool ReadValidTimes(std::string_view line, TDateTime now, TDateTime &start, TDateTime &end) {
    int sd = 0, sh = 0, sm = 0, ed = 0, eh = 0, em = 0;
    if (!TwoDigits(line, 7, sd) || !TwoDigits(line, 9, sh) || !TwoDigits(line, 11, sm) || !TwoDigits(line, 17, ed) ||
        !TwoDigits(line, 19, eh) || !TwoDigits(line, 21, em))
        return false;
    const core::TDateTimeParts p = core::DecodeDateTime(now);
    const bool wraps = std::tie(sd, sh, sm) > std::tie(ed, eh, em);
    const std::vector<std::pair<int, int>> months =
        wraps ? std::vector<std::pair<int, int>>{{0, 1}, {-1, 0}} : std::vector<std::pair<int, int>>{{0, 0}};
    for (const auto &[startMonth, endMonth] : months) {
        const std::optional<TDateTime> s = MonthTime(p.Year, p.Month + startMonth, sd, sh, sm);
        const std::optional<TDateTime> e = MonthTime(p.Year, p.Month + endMonth, ed, eh, em);
        if (!s || !e)
            continue;
        start = *s;
        end = *e;
        if (*s <= now && now < *e)
            return true;
    }
    return false;
}

// "LLLLOOOO": latitude and longitude in hundredths of a degree, longitudes below 60 standing for
// 100 and more; all west.
bool ReadPoint(std::string_view token, float &lon, float &lat) {
    int la = 0, lo = 0;
    if (token.size() != 8 || !ReadDigits(token.substr(0, 4), la) || !ReadDigits(token.substr(4, 4), lo))
        return false;
    float longitude = lo / 100.0f;
    if (longitude < 60)
        longitude += 100;
    lon = -longitude;
    lat = la / 100.0f;
    return true;
}

// The ring of a coordinate text, closed; the caption point is the mean of the listed points.
bool ReadRing(const std::string &text, TMesoscaleDiscussion &d) {
    double sumLon = 0, sumLat = 0;
    size_t count = 0;
    for (const std::string &token : Explode(" ", text)) {
        if (token.empty())
            continue;
        float lon = 0, lat = 0;
        if (!ReadPoint(token, lon, lat))
            return false;
        d.points.emplace_back(lon, lat);
        sumLon += lon;
        sumLat += lat;
        ++count;
    }
    if (count == 0)
        return false;
    if (d.points.back() != d.points.front())
        d.points.push_back(d.points.front());
    d.captionLon = static_cast<float>(sumLon / count);
    d.captionLat = static_cast<float>(sumLat / count);
    return true;
}

// Whether a coordinate list that the text's end stops is the whole list: the SPC closes its rings
// (the last point repeats the first), and a list whose last line holds fewer points than its first
// ended there (the lines of a list are filled to one width). A list stopped after a full line of
// another point may go on.
bool ListEndsWhole(const std::vector<size_t> &pointsPerLine, const std::string &coordinates) {
    const std::vector<std::string> tokens = Explode(" ", std::string(TrimView(coordinates)));
    std::vector<std::string_view> points;
    for (const std::string &t : tokens)
        if (!t.empty())
            points.push_back(t);
    if (points.size() >= 2 && points.front() == points.back())
        return true;
    return pointsPerLine.size() >= 2 && pointsPerLine.back() < pointsPerLine.front();
}

size_t PointsOnLine(std::string_view text) {
    size_t n = 0;
    for (const std::string &t : Explode(" ", std::string(TrimView(text))))
        n += t.empty() ? 0 : 1;
    return n;
}

bool StartsDiscussion(std::string_view line) {
    return StartsWith(line, "MESOSCALE DISCUSSION") || StartsWith(line, "MESOSCALE PRECIPITATION DISCUSSION") ||
           StartsWith(line, "CONCERNING...");
}

std::string Upper(std::string_view line) {
    std::string s(line);
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

} // namespace

std::vector<TMesoscaleDiscussion> ReadMesoscaleDiscussions(std::string_view text, TDateTime nowUTC,
                                                           const std::array<bool, 3> &kindsOn) {
    return ReadMesoscaleDiscussionText(text, nowUTC, kindsOn).discussions;
}

TMesoscaleDiscussionRead ReadMesoscaleDiscussionText(std::string_view text, TDateTime nowUTC,
                                                     const std::array<bool, 3> &kindsOn) {
    TMesoscaleDiscussionRead read;
    std::vector<TMesoscaleDiscussion> &out = read.discussions;
    TPhase phase = phConcerningWait;
    TMesoscaleDiscussion current;
    std::string coordinates;
    std::vector<size_t> pointsPerLine; // of the coordinate list being read
    // A discussion whose heading was read and whose coordinate list was not yet reached.
    bool beforeList = false;
    auto finish = [&] {
        if (phase == phCoordinates && ReadRing(coordinates, current))
            out.push_back(current);
    };
    // The text after its last line end is no line: a list it stops in is not closed by a blank line.
    const std::vector<std::string> lines =
        Explode("\n", !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text);
    for (const std::string &raw : lines) {
        const std::string line = Upper(raw);
        if (StartsDiscussion(line))
            beforeList = true;
        if (StartsWith(line, "LAT...LON"))
            beforeList = false;
        if (StartsWith(line, "CONCERNING...")) {
            finish();
            phase = phConcerning;
        }
        switch (phase) {
        case phConcerning:
            // Every discussion has the category of its own line; a line naming none gives none (drawn
            // in the severe style without a caption), never the category of the discussion before it.
            current = {};
            current.category = MDCategoryOfLine(line);
            current.kind = MDKindOfCategory(current.category);
            phase = phValid;
            break;
        case phValid:
            if (StartsWith(line, "VALID"))
                phase = ReadValidTimes(line, nowUTC, current.start, current.end) ? phCoordinatesWait : phSkip;
            break;
        case phCoordinatesWait:
            if (StartsWith(line, "LAT...LON")) {
                if (!kindsOn[current.kind]) {
                    phase = phSkip;
                    break;
                }
                // The points follow "LAT...LON" after blanks (three in the products as sent; one in
                // some copies).
                coordinates = std::string(TrimView(std::string_view(line).substr(9)));
                pointsPerLine = {PointsOnLine(coordinates)};
                phase = phCoordinates;
            }
            break;
        case phCoordinates: {
            const std::string_view t = TrimView(line);
            if (!t.empty() && std::isdigit(static_cast<unsigned char>(t.front()))) {
                coordinates += " ";
                coordinates += t;
                pointsPerLine.push_back(PointsOnLine(t));
            } else {
                finish();
                phase = phConcerningWait;
            }
            break;
        }
        default:
            break;
        }
    }
    // Text that stops inside a line, after a discussion's heading and before its coordinate list, or
    // inside a coordinate list that does not end there, is cut. A whole product ends with its list and
    // a line end; both files are written also while no discussion is current (the feed's envelope, the
    // last product issued), so an empty text is a transfer that brought nothing.
    read.complete = !text.empty() && text.back() == '\n' && !beforeList &&
                    (phase != phCoordinates || ListEndsWhole(pointsPerLine, coordinates));
    finish();
    return read;
}

} // namespace nws

namespace nws {

namespace {

// The two discussion files with the status line each has while its last download came cut.
struct TDiscussionSource {
    const char *id;      // of its status line
    const char *what;    // the layer's part as the user knows it
    const char *hostKey; // its [ServiceHosts] key
    std::string (*file)();
    std::string (*url)();
};
const TDiscussionSource DiscussionSources[] = {
    {"SPCDiscussions", "Mesoscale discussions", "SPC", SPCDiscussionFile, SPCDiscussionsURL},
    {"WPCDiscussions", "Precipitation discussions", "NWSGateway", WPCDiscussionFile, WPCDiscussionsURL},
};

// Per file: its text as last read whole, and what its status line says while the file on disk is cut.
// A cut download does not take the place of the discussions it lost: the last whole text is read
// in its place until a whole one comes.
struct TDiscussionTexts {
    std::mutex lock;
    std::map<std::string, std::string> whole;
    std::map<std::string, std::string> cut;
};

TDiscussionTexts &DiscussionTexts() {
    static TDiscussionTexts texts;
    return texts;
}

std::string FileName(const std::string &url) {
    const size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// The discussions of a file to draw: those of its text when it is whole, else those of its last whole
// text (none when there was none), the cut noted for its status line.
TMesoscaleDiscussionRead ReadDiscussionSource(const TDiscussionSource &source, const std::string &text, TDateTime now,
                                              const std::array<bool, 3> &kindsOn) {
    TDiscussionTexts &texts = DiscussionTexts();
    const std::string file = source.file();
    TMesoscaleDiscussionRead read = ReadMesoscaleDiscussionText(text, now, kindsOn);
    std::string held;
    {
        std::lock_guard guard(texts.lock);
        if (read.complete) {
            texts.whole[file] = text;
            texts.cut.erase(file);
            return read;
        }
        held = texts.whole.count(file) ? texts.whole[file] : std::string();
        texts.cut[file] = FileName(source.url()) + (text.empty() ? " (empty: " : " (cut short: ") +
                          (held.empty() ? "nothing of it is drawn)" : "the last whole one stays drawn)");
    }
    return held.empty() ? TMesoscaleDiscussionRead{} : ReadMesoscaleDiscussionText(held, now, kindsOn);
}

} // namespace

void RefreshDiscussionStatusLines(bool layerOn) {
    TDiscussionTexts &texts = DiscussionTexts();
    for (const TDiscussionSource &source : DiscussionSources) {
        std::optional<net::TLoaderWait> wait;
        if (layerOn) {
            std::lock_guard guard(texts.lock);
            const auto it = texts.cut.find(source.file());
            if (it != texts.cut.end())
                wait = net::TLoaderWait{source.what, source.hostKey, net::URLOrigin(source.url()), it->second};
        }
        net::SetLoaderWait(source.id, wait);
    }
}

void ForgetDiscussionTexts() {
    TDiscussionTexts &texts = DiscussionTexts();
    std::lock_guard guard(texts.lock);
    texts.whole.clear();
    texts.cut.clear();
}

} // namespace nws

void ParseMesoscaleDiscussions() {
    using namespace nws;
    MesoscaleDiscussionObjects.Initialize();
    MesoscaleDiscussionCaptions.Begin();
    const std::array<bool, 3> kindsOn = {Settings.NWSMesoscaleDiscussionShowSevere.load(),
                                         Settings.NWSMesoscaleDiscussionShowWinter.load(),
                                         Settings.NWSMesoscaleDiscussionShowHeavyRainfall.load()};
    const TDateTime now = core::ProductClock.NowUTC();
    TVectorObjectArray &work = *MesoscaleDiscussionObjects.PWorkVecArr;
    for (const TDiscussionSource &source : DiscussionSources) {
        std::string text;
        if (!core::ReadFileBytes(source.file(), text))
            continue;
        for (const TMesoscaleDiscussion &d : ReadDiscussionSource(source, text, now, kindsOn).discussions) {
            const std::string kind = MDKindNames[d.kind];
            TVectorObject &o = work.emplace_back();
            o.ConnectSettings(&MDSettings[d.kind], "MDSettings" + kind, VectorShapeOutlinedPolygon, "MD" + kind,
                              "MD" + kind);
            std::vector<TD3DXVECTOR2> vertices;
            for (const auto &[lon, lat] : d.points)
                vertices.emplace_back(lon, lat);
            o.CreateVectorObject(vertices.data(), static_cast<int32_t>(vertices.size()), VectorShapeOutlinedPolygon,
                                 false, false);
            // A discussion with no category yet has no caption cell in the sheet.
            if (d.category < 0)
                continue;
            MesoscaleDiscussionCaptions.Add({d.captionLon, d.captionLat,
                                             LabelColor(MDSettings[d.kind].GetPrimaryColor()),
                                             static_cast<uint8_t>(d.category * MDCaptionCellHeight)});
        }
    }
    MesoscaleDiscussionObjects.FlushNewArrays();
    MesoscaleDiscussionCaptions.Publish();
}
