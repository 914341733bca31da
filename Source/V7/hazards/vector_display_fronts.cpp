// The WPC coded surface analysis ("codsus"): bulletins parsed into fronts and pressure centres, the
// fronts built into the front object sets with a validity window per analysis, and both drawn at the
// map time (layer 23).
#include "hazards/vector_display.h"

#include "core/basic_products.h"
#include "core/globals.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "hazards/layer_chain.h"
#include "hazards/nws_watches.h"
#include "render/render.h"
#include "render/render_map_icons.h"
#include "render/render_sprite.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

// Turns WPC surface bulletins into drawable fronts and pressure centres in three stages.
// ParseWPCSurfaceAnalysis reads a bulletin file through ReadWPCSurfaceBulletin and appends the
// result to this list. BuildSurfaceAnalysisObjects converts the list into map objects, each with a
// start and end time taken from its neighbours in the list, so the entries must stand newest
// first. RenderSurfaceAnalysisFronts, reached through the layer 23 link, adopts a built set and
// draws what is valid at the map time. The loader side enters through the hooks set by
// InstallSurfaceAnalysisFronts, which therefore has to run first.
std::vector<std::shared_ptr<TWPCSurfaceAnalysis>> SurfaceAnalyses;

namespace {

// Record keywords in the order that decides a line holding several; the index is the record kind.
constexpr std::array<std::string_view, 7> kKeywords{"HIGHS", "LOWS", "COLD", "WARM", "OCFNT", "STNRY", "TROF"};
// Kinds below this are the pressure centres. Subtracting it from a front's keyword index gives the
// front type, so COLD (2) becomes 0 and TROF (6) becomes 4, the order in which SurfaceFrontStyle
// lists its styles.
constexpr int kFirstFrontKeyword = 2;

// Finds a keyword anywhere in the line, even inside a longer word, whereas KeywordIndex wants the
// token to be exactly the keyword.
bool HasKeyword(const std::string &line) {
    return std::any_of(kKeywords.begin(), kKeywords.end(),
                       [&](std::string_view k) { return line.find(k) != std::string::npos; });
}

int KeywordIndex(std::string_view token) {
    for (size_t k = 0; k < kKeywords.size(); ++k)
        if (token == kKeywords[k])
            return static_cast<int>(k);
    return -1;
}

// Only the space character separates; a tab stays inside its token. Runs of spaces give no empty
// tokens, and a blank text gives an empty list.
std::vector<std::string> SplitBlanks(const std::string &text) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        // For the last token find returns npos, the largest size_t, which min brings down to the
        // end of the text.
        const size_t end = std::min(text.find(' ', start), text.size());
        tokens.push_back(text.substr(start, end - start));
        at = end;
    }
    return tokens;
}

// A whole decimal number made of the full text; nothing otherwise.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses text with a tail, such as "12Z", and the error code covers overflow. A
    // leading minus is still accepted, which is why Position tests for negative values itself.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// A position token: latitude in tenths from its first three characters, west longitude in tenths from
// its last four.
std::optional<TWordPoint> Position(const std::string &token) {
    // With "4700935" the last four characters give x = 935 (93.5 degrees west) and the first three
    // give y = 470 (47.0 degrees north). The length test keeps substr from starting before a token
    // shorter than four characters.
    const std::optional<int> x = Number(std::string_view(token).substr(token.size() > 4 ? token.size() - 4 : 0));
    const std::optional<int> y = Number(std::string_view(token).substr(0, 3));
    if (!x || !y || *x < 0 || *y < 0 || *x > 65535 || *y > 65535)
        return std::nullopt;
    return TWordPoint{static_cast<uint16_t>(*x), static_cast<uint16_t>(*y)};
}

// Takes one complete record, its continuation lines already joined by ReadWPCSurfaceBulletin, and
// appends either one front or any number of centres to the analysis.
void ParseRecord(std::string record, TWPCSurfaceAnalysis &analysis) {
    for (size_t at; (at = record.find("  ")) != std::string::npos;)
        record.replace(at, 2, " ");
    const std::vector<std::string> tokens = SplitBlanks(core::TrimBlanks(record));
    if (tokens.empty())
        return;
    const int k = KeywordIndex(tokens[0]);
    if (k >= kFirstFrontKeyword) {
        TWPCSurfaceAnalysisFront &front = analysis.fronts.emplace_back();
        front.fType = static_cast<uint8_t>(k - kFirstFrontKeyword);
        // Tokens of one character and those Position cannot read as numbers are passed over, so a
        // word between the positions does not end the front. The vertices keep the order of the
        // bulletin, which is the order the line is drawn in.
        for (size_t i = 1; i < tokens.size(); ++i)
            if (tokens[i].size() > 1)
                if (const std::optional<TWordPoint> p = Position(tokens[i]))
                    front.vertices.push_back(*p);
        return;
    }
    // Highs and lows alternate a four-digit pressure with a seven-digit position.
    for (size_t i = 1; i < tokens.size(); ++i)
        if (tokens[i].size() == 7)
            if (const std::optional<TWordPoint> p = Position(tokens[i]))
                analysis.centers.push_back({k == 0, 0, static_cast<int16_t>(p->X), static_cast<int16_t>(p->Y)});
}

// "VALID MMDDHHZ": the hour in the year of now, or the year before when that lies ahead of now.
void ReadValidTime(const std::vector<std::string> &tokens, TDateTime now, TWPCSurfaceAnalysis &analysis) {
    // The caller has already set the analysis time to the issuance time, so each early return here
    // leaves that in place.
    if (tokens.size() < 2 || tokens[1].size() < 6)
        return;
    const std::optional<int> month = Number(std::string_view(tokens[1]).substr(0, 2));
    const std::optional<int> day = Number(std::string_view(tokens[1]).substr(2, 2));
    const std::optional<int> hour = Number(std::string_view(tokens[1]).substr(4, 2));
    if (!month || !day || !hour)
        return;
    const int year = core::DecodeDateTime(now).Year;
    TDateTime t = 0;
    if (!core::TryEncodeDateTime(year, *month, *day, *hour, 0, 0, 0, t))
        return;
    // If now is 1 January 2024 02Z, "123121Z" first becomes 31 December 2024 21Z, which lies
    // ahead, and is encoded again as 31 December 2023. The second encoding can fail by itself, for
    // 29 February in a common year.
    if (t > now && !core::TryEncodeDateTime(year - 1, *month, *day, *hour, 0, 0, 0, t))
        return;
    analysis.time = t;
}

std::string WithoutQuoteMarks(std::string line) {
    std::erase(line, '\x91');
    return line;
}

// Builds a style of one level. Both colours and both widths of a line get the same value, so
// neither varies; without a border colour the border is switched off and borderWidth is ignored.
TVectorLineStyle MakeFrontStyle(TVector4 interior, float interiorWidth, std::optional<TVector4> border,
                                float borderWidth) {
    TVectorLineStyle style;
    style.Name = "SurfaceFront";
    TVectorLineStyleLevel &level = style.Levels.emplace_back();
    InitDefaultLineStyleLevel(level);
    level.InteriorLine = true;
    level.InteriorLineEffect.Color = level.InteriorLineEffect.Color2 = interior;
    level.InteriorLineEffect.Width = level.InteriorLineEffect.Width2 = interiorWidth;
    level.InteriorLineEffect.LineMode = 0;
    level.InteriorLineEffect.DashSpeed = 0;
    level.LineBorder1 = border.has_value();
    if (border) {
        level.LineBorder1Effect.Color = level.LineBorder1Effect.Color2 = *border;
        level.LineBorder1Effect.Width = level.LineBorder1Effect.Width2 = borderWidth;
        level.LineBorder1Effect.LineMode = 0;
        level.LineBorder1Effect.DashSpeed = 0;
    }
    return style;
}

// TDateTime counts days, so 1.5 * kHour is 0.0625, and dividing a difference by kHour gives hours.
constexpr double kHour = 1.0 / 24;

// The identifier of the object that carries a build's centres; it has no geometry and is never valid.
constexpr const char *kCentersId = "C";

void SurfaceAnalysisLayer(int32_t) {
    RenderSurfaceAnalysisFronts();
}

} // namespace

// Objects already built share ownership of their analysis through dPointer, so emptying the list
// does not pull the data from under a set still being drawn.
void ClearSurfaceAnalyses() {
    SurfaceAnalyses.clear();
}

// Works in two steps: it looks for the issuance line near the top, then collects records from the
// rest. Without an issuance time the result comes back with issued unset and nothing parsed;
// complete tells whether a "$$" was met.
TWPCSurfaceBulletinRead ReadWPCSurfaceBulletin(std::string_view text, TDateTime nowUTC) {
    TWPCSurfaceBulletinRead read;
    std::istringstream in{std::string(text)};
    // The issuance line comes after the bulletin's heading: the WMO and AWIPS lines alone (line 4), or
    // with the product's title and office lines and blank lines as received bulletins carry them.
    std::string line;
    // The test of read.issued comes before getline, so the line after the issuance line is not
    // consumed and lost to the record loop.
    for (int i = 0; i < 12 && !read.issued && std::getline(in, line); ++i) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        TDateTime issued = 0;
        if (ParseIssuanceTimeLine(line, issued))
            read.issued = issued;
    }
    if (!read.issued)
        return read;
    TWPCSurfaceAnalysis &analysis = read.analysis;
    // The issuance time stands in until a readable VALID line replaces it.
    analysis.time = *read.issued;
    // All further reading goes through here, so that the carriage return is stripped and "$$" is
    // noticed whichever loop reads the line.
    auto next = [&](std::string &l) {
        if (!std::getline(in, l))
            return false;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (l.find("$$") != std::string::npos)
            read.complete = true;
        return true;
    };
    bool more = next(line);
    while (more) {
        if (line.find(' ') == std::string::npos) {
            more = next(line);
            continue;
        }
        const std::vector<std::string> tokens = SplitBlanks(line);
        if (!tokens.empty() && tokens[0] == "VALID") {
            ReadValidTime(tokens, nowUTC, analysis);
            more = next(line);
            continue;
        }
        if (!HasKeyword(line)) {
            more = next(line);
            continue;
        }
        // A record runs until the next keyword line or "$$". For "COLD 4700935 4650940",
        // "4600950", "WARM ..." the second line is joined to the first, the COLD record is parsed,
        // and the WARM line becomes the start of the next turn without being read again.
        while (more && HasKeyword(line)) {
            std::string record = line;
            std::string following;
            more = next(following);
            while (more && !HasKeyword(following) && following.find("$$") == std::string::npos) {
                // The file's last line ends the collection without joining it.
                if (in.peek() == std::char_traits<char>::eof()) {
                    more = false;
                    break;
                }
                // The added blank keeps the last position of one line from merging with the first
                // of the next.
                record += ' ' + WithoutQuoteMarks(following);
                more = next(following);
            }
            ParseRecord(record, analysis);
            line = following;
        }
        // The line that ended the record ("$$" or another without a keyword) is done with.
        if (more)
            more = next(line);
    }
    return read;
}

// Appends at the end of SurfaceAnalyses, so the caller's order of files becomes the list order the
// build relies on. A stale bulletin returns true although nothing is appended; an unreadable file
// returns false.
bool ParseWPCSurfaceAnalysis(const std::string &path, TDateTime expectedTime) {
    std::string text;
    if (!core::ReadFileBytes(path, text))
        return false;
    TWPCSurfaceBulletinRead read = ReadWPCSurfaceBulletin(text, core::ProductClock.NowUTC());
    // A bulletin without an issuance time or its closing "$$" (cut or damaged) and a stale one are
    // removed, so that the next pass fetches them again.
    const bool stale = read.issued && std::abs(*read.issued - expectedTime) / kHour > 3;
    if (!read.issued || !read.complete || stale) {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing.
        std::filesystem::remove(path, ec);
        return stale;
    }
    SurfaceAnalyses.push_back(std::make_shared<TWPCSurfaceAnalysis>(std::move(read.analysis)));
    return true;
}

// The returned reference points into a static table that lives to the end of the program, which
// lets built objects keep its address. Types above 4 get the last style.
const TVectorLineStyle &SurfaceFrontStyle(uint8_t fType) {
    static const std::array<TVectorLineStyle, 5> styles{
        MakeFrontStyle(TVector4(20 / 255.0f, 20 / 255.0f, 1, 1), 3.0f, TVector4(0, 0, 0, 200 / 255.0f), 5.0f),
        MakeFrontStyle(TVector4(1, 0, 0, 1), 3.0f, TVector4(0, 0, 0, 200 / 255.0f), 5.0f),
        MakeFrontStyle(TVector4(170 / 255.0f, 0, 1, 1), 3.0f, TVector4(0, 0, 0, 200 / 255.0f), 5.0f),
        MakeFrontStyle(TVector4(1, 0, 0, 1), 3.0f, TVector4(20 / 255.0f, 20 / 255.0f, 1, 1), 4.5f),
        MakeFrontStyle(TVector4(1, 127 / 255.0f, 0, 1), 2.5f, std::nullopt, 0)};
    return styles[std::min<size_t>(fType, 4)];
}

void BuildSurfaceAnalysisObjects(TMapVectorObjects &target) {
    hazards::RunObjectBuild(
        hazards::FrontObjectPair, target, CollectVisibleFrontIds, IsFrontObjectVisible, [](TMapVectorObjects &objects) {
            auto centers = std::make_shared<TWPCSurfaceAnalysisRenderCenters>();
            const size_t n = SurfaceAnalyses.size();
            for (size_t i = 0; i < n; ++i) {
                const std::shared_ptr<TWPCSurfaceAnalysis> &a = SurfaceAnalyses[i];
                // The older neighbour is i + 1 and the newer one i - 1. With analyses at 09, 12
                // and 15Z the middle one is valid from 10:30 to 13:30, exactly where its
                // neighbours' windows end and begin; the constants suit three-hour spacing. The
                // oldest starts three hours before its own time and the newest lasts five hours
                // after it.
                const TDateTime start = i + 1 < n ? SurfaceAnalyses[i + 1]->time + 1.5 * kHour : a->time - 3 * kHour;
                TDateTime end = i > 0 ? SurfaceAnalyses[i - 1]->time - 1.5 * kHour : a->time + 5 * kHour;
                if (end <= 0)
                    end = core::ProductClock.NowUTC() + kHour;
                for (const TWPCSurfaceAnalysisFront &f : a->fronts) {
                    TVectorObjectVertexArray line;
                    // West longitude in tenths becomes negative degrees east: 935 gives -93.5.
                    line.reserve(f.vertices.size());
                    for (const TWordPoint &p : f.vertices)
                        line.emplace_back(-static_cast<float>(p.X) / 10.0f, static_cast<float>(p.Y) / 10.0f);
                    // A line needs two points; skipping before the object is added leaves no empty
                    // front in the set.
                    if (line.size() < 2)
                        continue;
                    TMapVectorObject &o = objects.emplace_back();
                    // The "F" prefix keeps fronts distinct from the carrier's identifier, by which
                    // drawing tells them apart.
                    o.dStr = "F" + std::to_string(f.fType);
                    o.dPointer = a;
                    o.tStart = start;
                    o.tEnd = end;
                    o.VecObj.CreateVectorObject(line.data(), static_cast<int32_t>(line.size()), VectorShapeLines, false,
                                                false);
                    // The front's own style, not one of the style library (set after the geometry, which
                    // resets it).
                    o.VecObj.Line.PCustomStyle = const_cast<TVectorLineStyle *>(&SurfaceFrontStyle(f.fType));
                }
                for (const TWPCSurfaceAnalysisCenter &c : a->centers)
                    centers->push_back({-c.x / 10.0f, c.y / 10.0f, c.high, start, end});
            }
            // The centres travel with the fronts: the renderer draws those of the set it adopted.
            TMapVectorObject &carrier = objects.emplace_back();
            // The carrier is added even when there are no analyses, so a finished build has a list
            // of centres, possibly empty.
            carrier.dStr = kCentersId;
            carrier.dPointer = std::move(centers);
            return true;
        });
}

// Searches from the back because the carrier is appended last. The pointer is owned by the set and
// is good only while that object stays in it; null means the set has no carrier.
const TWPCSurfaceAnalysisRenderCenters *SurfaceAnalysisCenters(const TMapVectorObjects &set) {
    for (auto o = set.rbegin(); o != set.rend(); ++o)
        if (o->dStr == kCentersId)
            return static_cast<const TWPCSurfaceAnalysisRenderCenters *>(o->dPointer.get());
    return nullptr;
}

// Fronts outside their window are still handed on, with their visibility as an argument, instead
// of being skipped. Centres have no such step and appear or vanish at once.
void DrawSurfaceAnalysisObjects(TMapVectorObjects &set) {
    if (ProductsStatus.saFrontsOn)
        for (TMapVectorObject &object : set)
            if (object.dStr != kCentersId)
                DrawMapObjectFaded(object, IsFrontObjectVisible(object));
    const TWPCSurfaceAnalysisRenderCenters *centers = SurfaceAnalysisCenters(set);
    if (!ProductsStatus.saCentersOn || !centers)
        return;
    const TDateTime t = MapTime.load();
    // Each batch is drawn with one texture, so highs and lows need a batch each; a missing icon
    // holds back only its own kind.
    for (const bool high : {true, false}) {
        TDirect3DManagedTexture &icon = high ? HighIconTexture : LowIconTexture;
        if (!icon.Ready())
            continue;
        TDirect3DSprite batch;
        // The start is included and the end is not, so where two windows meet at 13:30 only the
        // newer analysis shows its centres.
        for (const TWPCSurfaceAnalysisRenderCenter &c : *centers)
            if (c.High == high && c.StartT <= t && t < c.EndT)
                batch.BatchSprite(&icon, nullptr, c.X, c.Y, 0xFFFFFFFFu, nullptr, 1.0f);
        if (batch.SpriteCount > 0)
            RenderSpriteBatch(batch, &icon, false, true);
        batch.Free();
    }
}

void RenderSurfaceAnalysisFronts() {
    hazards::TMapObjectSetPair &pair = hazards::FrontObjectPair;
    if (ProductsStatus.saFrontsOn || ProductsStatus.saCentersOn) {
        // Adoption comes before the load, so that a newly adopted set is the one drawn in this
        // call.
        pair.Adopt();
        if (TMapVectorObjects *rendered = pair.Rendered.load())
            DrawSurfaceAnalysisObjects(*rendered);
    } else {
        pair.FreeUnlessBuilding();
    }
}

namespace hazards {

void InstallSurfaceAnalysisFronts() {
    TLayerChain<23, SurfaceAnalysisLayer>::Install();
    TSurfaceAnalysisHooks &hooks = SurfaceAnalysisHooks();
    hooks.ClearSurfaceAnalyses = ClearSurfaceAnalyses;
    hooks.ParseWPCSurfaceAnalysis = ParseWPCSurfaceAnalysis;
    hooks.BuildSurfaceAnalysisObjects = [](int objectSet) {
        // The mask keeps the index at 0 or 1 whatever number is passed.
        BuildSurfaceAnalysisObjects(FrontObjectPair.Sets[static_cast<size_t>(objectSet & 1)]);
    };
}

} // namespace hazards
