// The severe warning information box's text.
#include "hazards/nws_products_infotext.h"

#include "core/globals.h"
#include "core/settings.h"
#include "render/render.h"

#include <cmath>
#include <mutex>

TNWSPolygonWarningInfoText SelectedWarningInfoText;

namespace {

constexpr char kDegreeSign = 127; // the map fonts draw code 127 as the degree sign

std::string Trimmed(std::string_view text) {
    return std::string(nws::TrimView(text));
}

int WrapWidth() {
    return Settings.severeWarningsInfoBoxTextWrappingMaxCharWidth;
}

std::string SingleBlanks(std::string text) {
    for (size_t at; (at = text.find("  ")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

} // namespace

namespace nws {

std::string StormMotionText(int trackingDir, int trackingSpeedKt) {
    // The product gives the direction the storm comes from; the line shows where it goes, in MPH.
    const int toward = trackingDir + 180;
    const long mph = std::lrint(std::nearbyint(trackingSpeedKt * 1.15078));
    return "Storm Motion: " + DirectionToCompassText(toward, false) + " (" +
           std::to_string(((toward % 360) + 360) % 360) + kDegreeSign + ") at " + std::to_string(mph) + " MPH";
}

} // namespace nws

void TNWSPolygonWarningInfoText::Generate(const TNWSPolygonWarning &pInWarn) {
    const int width = WrapWidth();
    std::unique_lock lock(MREW);
    InfoText.clear();
    WMOHeader.clear();
    StormMotStrs.assign(pInWarn.trackingStates.size(), {});
    ImpactAndLocStrs.clear();
    if (pInWarn.polyStates.empty())
        return;
    WMOHeader = pInWarn.WMOHeader;
    Event.cccc = pInWarn.cccc;
    Event.wtype = pInWarn.wtype;
    Event.phenomenon = pInWarn.phenomenon;
    Event.significance = pInWarn.significance;
    Event.ETN = pInWarn.ETN;

    std::string fixed;
    if (Settings.severeWarningsInfoBoxTextWarningType)
        fixed += nws::WarningTypeName(pInWarn) + "\r\n";
    std::string time;
    if (Settings.severeWarningsInfoBoxTextIssued) {
        // The product's issuance; a warning that begins later was issued before it began.
        FormatDisplayTime(false, nullptr, time,
                          pInWarn.productIssued != 0 ? pInWarn.productIssued : pInWarn.polyStates.front().tStart);
        fixed += "Issued: " + time + "\r\n";
    }
    if (Settings.severeWarningsInfoBoxTextExpiration) {
        const TDateTime end = pInWarn.polyStates.back().tEnd;
        if (nws::IsOpenEnd(end))
            time = nws::kUntilFurtherNoticeText;
        else
            FormatDisplayTime(false, nullptr, time, end);
        fixed += "Expires: " + time + "\r\n";
    }
    InfoText = WrapTextLines(Trimmed(fixed), width) + "\r\n";

    if (Settings.severeWarningsInfoBoxTextStormMotion)
        for (size_t i = 0; i < pInWarn.trackingStates.size(); ++i) {
            const TNWSWarningTrackingInfo &r = pInWarn.trackingStates[i];
            StormMotStrs[i] = {r.tracking_time,
                               WrapTextLines(nws::StormMotionText(r.tracking_dir, r.tracking_speed), width) + "\r\n"};
        }

    const bool impact = Settings.severeWarningsInfoBoxTextImpactFields;
    const bool locations = Settings.severeWarningsInfoBoxTextLocations;
    auto impactText = [&](const std::string &impactStr, const std::string &locationsStr) {
        std::string text;
        if (impact && !impactStr.empty())
            text += impactStr + "\r\n";
        if (locations && !locationsStr.empty())
            text += "Locations: " + SingleBlanks(locationsStr);
        return WrapTextLines(Trimmed(text), width);
    };
    // Each state's texts from its start, then those of the follow-ups that kept its polygon.
    if (impact || locations)
        for (const TNWSPolygonWarningShape &state : pInWarn.polyStates) {
            ImpactAndLocStrs.emplace_back(state.tStart, impactText(state.impactStr, state.locationsStr));
            for (const TNWSPolygonWarningShape::TImpactUpdate &u : state.impactUpdates)
                ImpactAndLocStrs.emplace_back(u.time, impactText(u.impactStr, u.locationsStr));
        }
}

void TNWSPolygonWarningInfoText::Refresh(int waitMs) {
    std::string header;
    TNWSPolygonWarning event;
    {
        std::shared_lock lock(MREW);
        header = WMOHeader;
        event = Event;
    }
    if (header.empty() || !nws::AcquirePolygonWarnings(waitMs))
        return;
    struct TRelease {
        ~TRelease() { nws::ReleasePolygonWarnings(); }
    } release;
    // Statements are numbered in build order: one product is one statement.
    const auto same = [&](const TNWSPolygonWarning &w) {
        return w.cccc == event.cccc && w.wtype == event.wtype && w.phenomenon == event.phenomenon &&
               w.significance == event.significance && (w.ETN == event.ETN || w.wtype == swtSpecialWeatherStatement);
    };
    for (const TNWSPolygonWarning &w : PolygonWarnings)
        if (w.WMOHeader == header && same(w)) {
            Generate(w);
            return;
        }
}

void TNWSPolygonWarningInfoText::Clear() {
    std::unique_lock lock(MREW);
    InfoText.clear();
    WMOHeader.clear();
    StormMotStrs.clear();
    ImpactAndLocStrs.clear();
}

const std::string *TNWSPolygonWarningInfoText::PickAt(const TTimedStrings &list, TDateTime t) {
    if (list.empty())
        return nullptr;
    if (list.size() == 1 || list.back().first <= t)
        return &list.back().second;
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i].first <= t && t < list[i + 1].first)
            return &list[i].second;
    return nullptr;
}

void TNWSPolygonWarningInfoText::GetText(std::string &text, TDateTime t) const {
    std::shared_lock lock(MREW);
    text = InfoText;
    if (Settings.severeWarningsInfoBoxTextStormMotion)
        if (const std::string *line = PickAt(StormMotStrs, t))
            text += *line;
    if (Settings.severeWarningsInfoBoxTextImpactFields || Settings.severeWarningsInfoBoxTextLocations)
        if (const std::string *line = PickAt(ImpactAndLocStrs, t))
            text += *line;
}

std::string TNWSPolygonWarningInfoText::GetText() const {
    std::string text;
    GetText(text, MapTime.load());
    return text;
}

std::string TNWSPolygonWarningInfoText::SelectedWMOHeader() const {
    std::shared_lock lock(MREW);
    return WMOHeader;
}
