// Storm-based warning events: each warning's chain of products merged into its polygon and storm-motion
// history, from the hourly files and the products pushed during the last five minutes.
#include "hazards/nws_products.h"

#include "core/networking.h"

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

std::vector<TNWSPolygonWarning> PolygonWarnings;
std::atomic<bool> PolygonWarningsBusy{false};

namespace nws {

namespace {

std::mutex notificationLock;
TPushNotification notification;

// Product times are whole minutes: compare them with half a second of slack.
bool Earlier(TDateTime a, TDateTime b) {
    return a < b - 0.5 * kSecond;
}

void SetPushNotification(const std::string &wmoHeader, TDateTime time) {
    std::lock_guard<std::mutex> guard(notificationLock);
    notification.text = "New NWS Push product:\r\n" + wmoHeader;
    notification.time = time;
}

class TWarningBuilder {
public:
    std::vector<TNWSPolygonWarning> warnings;

    // Headings of products that arrived whole, from any source: a cut copy of one of them is left out,
    // whichever source has it first.
    std::set<std::string> completeHeadings;

    // Every P-VTEC header of a warning event in the product (a flood warning product of eight river points
    // is eight warnings) is merged, each event once per product; a product seen before (by its WMO heading:
    // the same product from a file and the push channel) is merged once.
    void MergeProduct(const TNWSTextAdvisoryCommands &product, bool pushed, TDateTime issuance) {
        if (!product.complete && completeHeadings.count(product.WMOHeader))
            return;
        struct TAction {
            const TNWSTextAdvisoryCommand *segment;
            const TNWSVTECHeader *header;
        };
        std::vector<TAction> actions;
        for (const TNWSTextAdvisoryCommand &seg : product.commands)
            for (const TNWSVTECHeader &h : seg.VTECHeaders)
                if (h.VTEC_Code != 0 && IsWarningHeader(h))
                    actions.push_back({&seg, &h});
        if (actions.empty())
            return;
        // A cut product may have lost the continuation that follows its cancelled part: a cancellation or
        // expiry is believed only from a whole text.
        const auto ends = [](const TNWSVTECHeader &h) { return h.VTEC_Code == 3 || h.VTEC_Code == 5; };
        if (!product.complete && ends(*actions.front().header))
            return;
        if (!seenHeadings.insert(product.WMOHeader).second)
            return;
        if (pushed)
            SetPushNotification(product.WMOHeader, issuance);
        std::set<std::string> merged;
        for (const TAction &a : actions) {
            const TNWSVTECHeader &h = *a.header;
            if (!product.complete && ends(h))
                continue;
            // A statement without P-VTEC has no identifier: each is its own event.
            if (!h.identStr.empty() && !merged.insert(h.identStr).second)
                continue;
            // A product that cancels an event in one segment and continues it in another continues it.
            const TAction *use = &a;
            if (ends(h) && !h.identStr.empty())
                for (const TAction &b : actions)
                    if (b.header->identStr == h.identStr && !ends(*b.header)) {
                        use = &b;
                        break;
                    }
            MergeSegment(product, *use->segment, *use->header, pushed ? issuance : 0);
        }
    }

private:
    std::set<std::string> seenHeadings;
    std::map<std::string, size_t> byIdent;
    int16_t statementCounter = 0;

    // The action of the last product merged into each warning (a correction keeps the action of the
    // product it corrected), parallel to warnings.
    std::vector<uint8_t> lastActions;

    // A correction's report replaces the reports of its time and later: they are what it corrects.
    static void AddReport(TNWSPolygonWarning &w, const TNWSTextAdvisoryCommand &seg, TDateTime reference,
                          bool correction = false) {
        TNWSWarningTrackingInfo report;
        // The motion line of a cut segment may have lost storm positions.
        if (!seg.complete || seg.eventStr.empty() || !ReadTrackingInfo(seg.eventStr, reference, report))
            return;
        while (correction && !w.trackingStates.empty() &&
               !Earlier(w.trackingStates.back().tracking_time, report.tracking_time))
            w.trackingStates.pop_back();
        // Reports stay in strictly increasing time order.
        if (!w.trackingStates.empty() && !Earlier(w.trackingStates.back().tracking_time, report.tracking_time))
            return;
        w.trackingStates.push_back(std::move(report));
    }

    // A correction of a product that set the warning's polygon (its issuance or a continuation): the
    // corrected polygon, tags and places hold from the correction's begin on, in place of what the
    // corrected product gave. A correction that repeats them changes no state.
    static void CorrectState(TNWSPolygonWarning &w, const TNWSTextAdvisoryCommand &seg, const TNWSVTECHeader &h,
                             int32_t textIndex) {
        // What a cut segment holds may stop short: the state stays.
        if (!seg.complete)
            return;
        TNWSPolygonWarningShape &last = w.polyStates.back();
        TNWSPolygonWarningShape shape = MakePolygonShape(seg, &h);
        shape.ftStartIdx = textIndex;
        // A correction without a polygon corrects the texts of the polygon in force.
        if (shape.vertices.empty()) {
            shape.vertices = last.vertices;
            shape.llStr = last.llStr;
        }
        if (!(shape.tEnd > shape.tStart))
            shape.tEnd = last.tEnd;
        const bool updated = !last.impactUpdates.empty();
        const std::string &impact = updated ? last.impactUpdates.back().impactStr : last.impactStr;
        const std::string &locations = updated ? last.impactUpdates.back().locationsStr : last.locationsStr;
        if (shape.llStr == last.llStr && shape.impactStr == impact && shape.locationsStr == locations &&
            shape.windImpactStr == last.windImpactStr && shape.hailImpactStr == last.hailImpactStr &&
            shape.damageImpactStr == last.damageImpactStr && shape.tEnd == last.tEnd)
            return;
        if (!Earlier(last.tStart, h.zStart)) {
            // Corrected from the state's own begin: the state is replaced whole.
            shape.tStart = last.tStart;
            last = std::move(shape);
            return;
        }
        if (Earlier(h.zStart, last.tEnd))
            last.tEnd = h.zStart;
        std::erase_if(last.impactUpdates,
                      [&](const TNWSPolygonWarningShape::TImpactUpdate &u) { return !Earlier(u.time, h.zStart); });
        w.polyStates.push_back(std::move(shape));
    }

    void MergeSegment(const TNWSTextAdvisoryCommands &product, const TNWSTextAdvisoryCommand &seg,
                      const TNWSVTECHeader &h, TDateTime issuance) {
        // A continuation or extension of an event whose issuance is not held (a flash flood warning
        // issued more than 25 hours ago, an hour that could not be fetched) starts the event: its
        // polygon and times are the warning as it stands.
        const bool continues = h.VTEC_Code == 2 || h.VTEC_Code == 6 || h.VTEC_Code == 7 || h.VTEC_Code == 8;
        const bool unknown = h.identStr.empty() || byIdent.find(h.identStr) == byIdent.end();
        if (h.VTEC_Code == 1 || (continues && unknown && seg.complete && !seg.latLonStr.empty())) {
            TNWSPolygonWarningShape shape = MakePolygonShape(seg, &h);
            // A new warning cut before three whole points of its polygon has no area to show yet.
            if (!seg.complete && shape.vertices.empty())
                return;
            TNWSPolygonWarning &w = warnings.emplace_back();
            lastActions.push_back(h.VTEC_Code);
            if (!h.identStr.empty())
                byIdent.emplace(h.identStr, warnings.size() - 1);
            w.issuanceTimestamp = issuance;
            w.productIssued = product.msgTimeStamp;
            w.fullText = {product.fullText};
            w.WMOHeader = product.WMOHeader;
            w.cccc = h.cccc;
            w.wtype = WarningTypeOfHeader(h);
            w.phenomenon = h.pp;
            w.significance = h.s;
            // Statements without P-VTEC have no event number of their own: they are counted.
            w.ETN = w.wtype == swtSpecialWeatherStatement ? statementCounter++ : h.ETN;
            w.polyStates = {std::move(shape)};
            w.polyStates[0].ftStartIdx = 0;
            AddReport(w, seg, h.zStart);
            return;
        }
        const auto found = h.identStr.empty() ? byIdent.end() : byIdent.find(h.identStr);
        if (found == byIdent.end())
            return;
        TNWSPolygonWarning &w = warnings[found->second];
        w.fullText.push_back(product.fullText);
        const int32_t textIndex = static_cast<int32_t>(w.fullText.size() - 1);
        TNWSPolygonWarningShape &last = w.polyStates.back();
        // A correction (COR) is issued because the text it corrects was wrong: it does what that
        // product's own action did, with the corrected polygon, tags, times and motion, from the
        // correction's begin on.
        const bool correction = h.VTEC_Code == 4;
        uint8_t &lastAction = lastActions[found->second];
        const uint8_t action = correction ? lastAction : h.VTEC_Code;
        if (!correction)
            lastAction = h.VTEC_Code;
        switch (action) {
        case 1: // NEW, corrected
            CorrectState(w, seg, h, textIndex);
            break;
        case 2: // CON
        case 6: // EXA
        case 8: // EXB
            if (correction) {
                CorrectState(w, seg, h, textIndex);
            } else if (seg.complete && !seg.latLonStr.empty() && std::string(TrimView(seg.latLonStr)) != last.llStr) {
                // The polygon of a cut segment may stop short: the last whole one stays.
                if (Earlier(h.zStart, last.tEnd))
                    last.tEnd = h.zStart;
                TNWSPolygonWarningShape shape = MakePolygonShape(seg, &h);
                shape.ftStartIdx = textIndex;
                w.polyStates.push_back(std::move(shape));
            } else if (seg.complete) {
                // The same polygon with other tags (no more hail, a confirmed tornado) or places: the
                // state stays, the info box follows the new texts from the follow-up's time on.
                const TNWSPolygonWarningShape update = MakePolygonShape(seg, &h);
                const bool changed =
                    last.impactUpdates.empty()
                        ? update.impactStr != last.impactStr || update.locationsStr != last.locationsStr
                        : update.impactStr != last.impactUpdates.back().impactStr ||
                              update.locationsStr != last.impactUpdates.back().locationsStr;
                if (changed)
                    last.impactUpdates.push_back({h.zStart, update.impactStr, update.locationsStr});
            }
            break;
        case 3: // CAN
            if (Earlier(h.zStart, last.tEnd))
                last.tEnd = h.zStart;
            break;
        case 7: // EXT; a corrected extension's end replaces the end it gave, and so does an end given to
                // an event in force until further notice
            if (correction ? h.zEnd > last.tStart : Earlier(last.tEnd, h.zEnd) || (IsOpenEnd(last.tEnd) && h.zEnd > 0))
                last.tEnd = h.zEnd;
            break;
        case 5: // EXP: the states stay, but an event in force until further notice ends with it
            if (!correction && IsOpenEnd(last.tEnd))
                last.tEnd = h.zEnd > 0 && !IsOpenEnd(h.zEnd) ? h.zEnd : h.zStart;
            break;
        default: // a correction of an expiry: the states stay
            break;
        }
        AddReport(w, seg, h.zStart, correction);
    }
};

} // namespace

void VisitPushedWarningTexts(const TPushedProductVisitor &visit) {
    std::shared_lock<std::shared_mutex> guard(PushedWarningTextsLock);
    for (const std::unique_ptr<TZRK4SSENWSTextProduct> &p : PushedWarningTexts) {
        if (!p)
            continue;
        if (p->Token) {
            visit(*p->Token, p->IssuanceTime);
        } else {
            // Arrived before the parser was installed.
            TNWSTextAdvisoryCommands token;
            token.Parse(p->Text);
            visit(token, p->IssuanceTime);
        }
    }
}

void InstallPushedProductParser() {
    net::SetNWSTextProductParser([](const std::string &text) {
        auto token = std::make_shared<TNWSTextAdvisoryCommands>();
        token->Parse(text);
        return token;
    });
}

TWarningSources &WarningSources() {
    static TWarningSources sources{[] { return std::vector<const TNWSTextAdvisoryFile *>(); },
                                   [](const TPushedProductVisitor &visit) { VisitPushedWarningTexts(visit); }};
    return sources;
}

TPushNotification PushNotification() {
    std::lock_guard<std::mutex> guard(notificationLock);
    return notification;
}

std::vector<TNWSPolygonWarning> BuildWarningEvents(const std::vector<const TNWSTextAdvisoryFile *> &files,
                                                   const std::function<void(const TPushedProductVisitor &)> &pushed) {
    TWarningBuilder builder;
    auto noteComplete = [&](const TNWSTextAdvisoryCommands &product, TDateTime) {
        if (product.complete)
            builder.completeHeadings.insert(product.WMOHeader);
    };
    for (const TNWSTextAdvisoryFile *file : files)
        if (file)
            for (const TNWSTextAdvisoryCommands &product : file->Tokens)
                noteComplete(product, 0);
    if (pushed)
        pushed(noteComplete);
    for (const TNWSTextAdvisoryFile *file : files)
        if (file)
            for (const TNWSTextAdvisoryCommands &product : file->Tokens)
                builder.MergeProduct(product, false, 0);
    if (pushed)
        pushed([&](const TNWSTextAdvisoryCommands &product, TDateTime issuance) {
            builder.MergeProduct(product, true, issuance);
        });
    return std::move(builder.warnings);
}

bool TryBuildPolygonWarnings() {
    bool expected = false;
    if (!PolygonWarningsBusy.compare_exchange_strong(expected, true))
        return false;
    struct TRelease {
        ~TRelease() { PolygonWarningsBusy = false; }
    } release;
    const TWarningSources &sources = WarningSources();
    const std::vector<const TNWSTextAdvisoryFile *> files =
        sources.hourlyFiles ? sources.hourlyFiles() : std::vector<const TNWSTextAdvisoryFile *>();
    PolygonWarnings = BuildWarningEvents(files, sources.forEachPushed);
    return true;
}

bool AcquirePolygonWarnings(int timeoutMs) {
    for (int waited = 0;; waited += 5) {
        bool expected = false;
        if (PolygonWarningsBusy.compare_exchange_strong(expected, true))
            return true;
        if (waited >= timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ReleasePolygonWarnings() {
    PolygonWarningsBusy = false;
}

} // namespace nws

void BuildPolygonWarnings() {
    nws::TryBuildPolygonWarnings();
}
