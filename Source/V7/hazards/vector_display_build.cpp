// Building the warning map objects from the warning events, and the protocol every builder follows.
#include "hazards/vector_display.h"

#include "core/settings.h"
#include "hazards/warning_control.h"
#include "render/render.h"

#include <algorithm>
#include <cctype>

namespace hazards {

// WarningSettings is indexed by warning type: ConnectDefaultWarningStyle connects each warning of
// one type to the same element, so the order here must agree with that of WarningStyleCodes.
std::array<TVectorObjectSettings, NWSSevereAdvisoryTypeCount> WarningSettings;
std::array<TVectorObjectSettings, wsCount> WatchSettings;

namespace {

// Style codes of the warning types, as their default settings and line styles are named.
constexpr std::array<const char *, NWSSevereAdvisoryTypeCount> WarningStyleCodes = {"TOR", "SVR", "FF", "SM",
                                                                                    "SQ",  "SWS", "EW"};

// Keeps table lookups in bounds by mapping any type past the seven to the special weather
// statement. It doesn't tell whether a warning is drawn; DrawnKind decides that.
uint8_t TypeIndex(uint8_t type) {
    return type < NWSSevereAdvisoryTypeCount ? type : static_cast<uint8_t>(swtSpecialWeatherStatement);
}

// Warnings of phenomena beyond the seven types that the map draws, each outlined in the NWS's colour for
// its hazard (the styles' defaults): its style and its event code.
struct TOtherWarningKind {
    const char *phenomenon, *style, *code;
};
// A row's position is also its index in OtherWarningSettings, so FA and FL share a style yet keep
// separate settings. Phenomena must be upper case, as the lookup converts only the text it is
// given, and two letters long, as WarningObjectTitle reads them back from the first two characters
// of a key.
constexpr TOtherWarningKind OtherWarningKinds[] = {
    {"DS", "DSWarn", "DSW"}, // dust storm warning: bisque
    {"FA", "FLWarn", "FLW"}, // areal flood warning: lime
    {"FL", "FLWarn", "FLW"}, // river flood warning: lime
};
std::array<TVectorObjectSettings, std::size(OtherWarningKinds)> OtherWarningSettings;

// The result points into the table itself, which lets MakeWarningObject recover the row number by
// subtraction. An unknown phenomenon gives null.
const TOtherWarningKind *OtherWarningKind(const std::string &phenomenon) {
    const std::string pp = core::UpperCaseAscii(phenomenon);
    for (const TOtherWarningKind &kind : OtherWarningKinds)
        if (pp == kind.phenomenon)
            return &kind;
    return nullptr;
}

// The kind a warning is drawn as: none for one of the seven types, or a phenomenon the map does not draw.
const TOtherWarningKind *OtherWarningKind(const TNWSPolygonWarning &warning) {
    return warning.wtype < NWSSevereAdvisoryTypeCount ? nullptr : OtherWarningKind(warning.phenomenon);
}

bool DrawnKind(const TNWSPolygonWarning &warning) {
    return warning.wtype < NWSSevereAdvisoryTypeCount || OtherWarningKind(warning);
}

// Tornado warnings are filled and outlined, the other types outlined only.
void ConnectDefaultWarningStyle(TVectorObject &object, uint8_t type) {
    // The type must already be below the count, since it indexes the tables unchecked. Type code
    // SVR, for example, gives the settings name "SVRWarningSettings" and the style "SVRWarn".
    const std::string code = WarningStyleCodes[type];
    if (type == swtTornadoAdvisory)
        object.ConnectSettings(&WarningSettings[type], code + "WarningSettings", VectorShapeOutlinedPolygon, "TORWarn",
                               "TORWarn");
    else
        object.ConnectSettings(&WarningSettings[type], code + "WarningSettings", VectorShapeLines, code + "Warn", "");
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
    // The search resumes after the inserted text, so a replacement that contains the sought text
    // isn't replaced again. An empty search text would match at every position and never end.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

} // namespace

std::string DefaultWarningStyle(uint8_t type) {
    return std::string(WarningStyleCodes[TypeIndex(type)]) + "Warn";
}

// Wind and hail share the first line and damage gets its own: "60 MPH", "1 IN" and "LARGE" become
// "60 MPH / 1 IN", then "LARGE" below. A part counts only if its setting is on and its text isn't
// empty, and separators are added only after earlier text.
std::string ImpactCaption(const TNWSPolygonWarningShape &shape) {
    std::string caption;
    if (Settings.severeWarningsShowWindImpactCaption && !shape.windImpactStr.empty())
        caption = shape.windImpactStr;
    if (Settings.severeWarningsShowHailImpactCaption && !shape.hailImpactStr.empty()) {
        if (!caption.empty())
            caption += " / ";
        caption += shape.hailImpactStr;
    }
    if (Settings.severeWarningsShowDamageImpactCaption && !shape.damageImpactStr.empty()) {
        if (!caption.empty())
            caption += "\r\n";
        caption += shape.damageImpactStr;
    }
    ReplaceAll(caption, "W\"", "Win");
    return caption;
}

bool WarningDrawnOnMap(const TNWSPolygonWarning &warning) {
    // Only the last state is judged: a warning whose newest entry has no vertices fails, even if
    // earlier ones had some.
    return DrawnKind(warning) && !warning.polyStates.empty() && !warning.polyStates.back().vertices.empty();
}

std::string WarningObjectKeyPrefix(const TNWSPolygonWarning &warning) {
    if (!DrawnKind(warning))
        return {};
    const TOtherWarningKind *other = OtherWarningKind(warning);
    // The phenomenon comes from the table, not from the warning, so its letter case can't change
    // the key. A dust storm warning from KPSR with number 7 gives "DSKPSR7_", and
    // MakeWarningObject appends the state's index, as in "DSKPSR7_0".
    return std::string(other ? other->phenomenon : SevereAdvisoryVTECPhenomena[TypeIndex(warning.wtype)]) +
           warning.cccc + std::to_string(warning.ETN) + "_";
}

std::string WarningObjectTitle(const TMapVectorObject &object, bool abbreviated) {
    // All the other kinds share one flag, so the phenomenon has to be read back from the key:
    // "DSKPSR7_0" gives "DS", abbreviated to "DSW". Without a matching row the full event name is
    // used even when the short one was asked for.
    if (object.dFlag == OtherWarningFlag) {
        const std::string phenomenon = object.dStr.substr(0, 2);
        const TOtherWarningKind *kind = OtherWarningKind(phenomenon);
        return abbreviated && kind ? kind->code : nws::VTECEventName(phenomenon, "W");
    }
    const uint8_t type = TypeIndex(object.dFlag);
    return abbreviated ? SevereAdvisoryTypeCodes[type] : SevereAdvisoryTypeNames[type];
}

// An out-of-range state throws from at(). False means either an undrawn kind, with the object left
// untouched, or a state without vertices, where the object still receives its key, times and an
// empty shape.
bool MakeWarningObject(const TNWSPolygonWarning &warning, size_t state, TMapVectorObject &object) {
    const TNWSPolygonWarningShape &shape = warning.polyStates.at(state);
    if (!DrawnKind(warning))
        return false;
    const uint8_t type = TypeIndex(warning.wtype);
    const TOtherWarningKind *other = OtherWarningKind(warning);
    if (other) {
        const size_t k = static_cast<size_t>(other - OtherWarningKinds);
        object.VecObj.ConnectSettings(&OtherWarningSettings[k], std::string(other->phenomenon) + "WarningSettings",
                                      VectorShapeLines, other->style, "");
    } else {
        ConnectDefaultWarningStyle(object.VecObj, type);
    }

    // Longitudes are written positive west; Guam's office writes east longitudes.
    const float sign = warning.cccc == "PGUM" ? 1.0f : -1.0f;
    // Vertices are in hundredths of a degree: X 9745, Y 3522 becomes -97.45, 35.22, while Guam's X
    // 14480 stays positive at 144.80. The extra reserved place is for the closing point.
    TVectorObjectVertexArray ring;
    ring.reserve(shape.vertices.size() + 1);
    for (const TWordPoint &p : shape.vertices)
        ring.emplace_back(sign * static_cast<float>(p.X) / 100.0f, static_cast<float>(p.Y) / 100.0f);
    if (!ring.empty()) {
        ring.push_back(ring.front());
        object.captionText = ImpactCaption(shape);
        // The caption stands at the middle of the bounding box, not at the centroid: with edges at
        // -98 and -97 its longitude is -97.5. For a concave polygon this point can lie outside the
        // outline.
        const auto [west, east] =
            std::minmax_element(ring.begin(), ring.end(), [](const auto &a, const auto &b) { return a.x < b.x; });
        const auto [south, north] =
            std::minmax_element(ring.begin(), ring.end(), [](const auto &a, const auto &b) { return a.y < b.y; });
        object.captionTextMapPoint = glm::vec3((west->x + east->x) / 2, (south->y + north->y) / 2, 0.0f);
        // A click anywhere inside the polygon finds the warning.
        object.area = {std::vector<glm::vec2>(ring.begin(), ring.end())};
    }
    object.dStr = WarningObjectKeyPrefix(warning) + std::to_string(state);
    object.dFlag = other ? OtherWarningFlag : type;
    object.tStart = shape.tStart;
    object.tEnd = shape.tEnd;
    // The ring's globe vertices are kept: the interact mode's hover measures the cursor against them.
    object.VecObj.CreateVectorObject(ring.data(), static_cast<int32_t>(ring.size()), VectorShapeOutlinedPolygon, true,
                                     false);
    return !ring.empty();
}

// The new set is built in a local container and moved into the target only when complete. If the
// build can't begin or make returns false, the target and the New flag stay as they were.
void RunObjectBuild(TMapObjectSetPair &pair, TMapVectorObjects &target, void (*collect)(const TMapVectorObjects *),
                    bool (*visible)(const TMapVectorObject &), const std::function<bool(TMapVectorObjects &)> &make) {
    if (!BeginSetBuild(pair, target))
        return;
    TBuildingScope<TMapObjectSetPair> scope{pair};

    collect(pair.Rendered.load());
    TMapVectorObjects built;
    if (!make(built))
        return;
    const uint32_t now = FrameTick.load();
    for (TMapVectorObject &object : built) {
        object.delT = 0;
        object.fadeOutFlag = false;
        // Objects are matched across builds by key alone, so a key must stay the same from one
        // build to the next. A match that is still visible gets a render time 1000 ticks back, say
        // 49000 at tick 50000; all others get 1.
        const bool kept =
            std::find(pair.VisibleIds.begin(), pair.VisibleIds.end(), object.dStr) != pair.VisibleIds.end();
        object.VecObj.RenderTime = kept && visible(object) ? now - 1000 : 1;
    }
    {
        // The lock covers only the move, so readers holding it, such as WarningUnderCursor, don't
        // wait for the whole build.
        std::lock_guard guard(pair.Lock);
        target = std::move(built);
    }
    // Raised last, once the target holds the finished set.
    pair.New = true;
}

// Call this after MakeWarningObject, whose default style it replaces when a phrase matches. False
// is returned only when the type has phrases but the warning has no text; with no match the
// default style stays and the result is true.
bool ApplyPhraseStyle(TNWSPolygonWarning &warning, size_t state, TMapVectorObject &object) {
    const uint8_t type = TypeIndex(warning.wtype);
    // Phrase styles are the seven types'.
    if (warning.wtype >= NWSSevereAdvisoryTypeCount || !NWSWarningStyling.HasPhrases(type))
        return true;
    if (warning.fullText.empty())
        return false;
    // Phrases are matched on upper-case text.
    if (warning.fullTextUpper.size() < warning.fullText.size()) {
        // The upper-case copy is kept in the warning, so its further states reuse it. It is
        // rebuilt whole once it has fewer entries than the text: with two copies for three texts,
        // all three are converted again.
        warning.fullTextUpper.clear();
        for (const std::string &text : warning.fullText) {
            std::string upper = text;
            for (char &c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            warning.fullTextUpper.push_back(std::move(upper));
        }
    }
    const int32_t index = warning.polyStates.at(state).ftStartIdx;
    // A state that points at no text keeps its default style and is still drawn.
    if (index < 0 || static_cast<size_t>(index) >= warning.fullTextUpper.size())
        return true;
    std::string name;
    if (TVectorObjectSettings *custom =
            NWSWarningStyling.MatchStyle(type, warning.fullTextUpper[static_cast<size_t>(index)], name))
        object.VecObj.ConnectSettings(custom, name, VectorShapeLines, DefaultWarningStyle(type),
                                      DefaultWarningStyle(type));
    return true;
}

} // namespace hazards

void BuildPolygonWarningObjects(TMapVectorObjects &target) {
    NWSWarningStyling.CheckLoad();
    hazards::RunObjectBuild(hazards::WarningObjectPair, target, CollectVisibleWarningIds, IsWarningObjectVisible,
                            [](TMapVectorObjects &objects) {
                                if (!nws::AcquirePolygonWarnings(4000))
                                    return false;
                                // Created only after the acquire succeeded, so the release runs
                                // exactly once on every way out, exceptions included.
                                struct TRelease {
                                    ~TRelease() { nws::ReleasePolygonWarnings(); }
                                } release;
                                // A phenomenon without a style of its own is not drawn: the warnings
                                // list says so.
                                for (TNWSPolygonWarning &warning : PolygonWarnings)
                                    for (size_t state = 0;
                                         hazards::DrawnKind(warning) && state < warning.polyStates.size(); ++state) {
                                        TMapVectorObject &object = objects.emplace_back();
                                        hazards::MakeWarningObject(warning, state, object);
                                        // With phrases for its type, a warning without text is left out.
                                        if (!hazards::ApplyPhraseStyle(warning, state, object)) {
                                            // Takes back the object just added. The text belongs
                                            // to the warning, not to a state, so the remaining
                                            // states would fail alike and are skipped.
                                            objects.pop_back();
                                            break;
                                        }
                                    }
                                return true;
                            });
}
