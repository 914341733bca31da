// The text of the severe warning information box: the fixed part of the selected warning (type, issue
// and expiry times) and two time-stamped lists (storm motion reports, and impact and location texts of
// the polygon states) from which the line valid at the map time is picked each frame.
#pragma once

#include "hazards/nws_products.h"

#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

class TNWSPolygonWarningInfoText {
public:
    // Rebuilds the text from a warning of PolygonWarnings; the caller holds PolygonWarningsBusy.
    void Generate(const TNWSPolygonWarning &pInWarn);
    // The same warning (by WMO heading and event: a product may hold several) from the current
    // PolygonWarnings, taking the flag with a short wait. When it is gone, the flag is not taken or nothing
    // is selected, the text stays as it was.
    void Refresh(int waitMs = 500);
    void Clear();
    // The text for the map time t (rendering thread).
    void GetText(std::string &text, TDateTime t) const;
    // The same at the renderer's map time.
    std::string GetText() const;
    std::string SelectedWMOHeader() const;

private:
    using TTimedStrings = std::vector<std::pair<TDateTime, std::string>>;
    static const std::string *PickAt(const TTimedStrings &list, TDateTime t);

    std::string InfoText;
    std::string WMOHeader;
    TNWSPolygonWarning Event; // office, type, phenomenon, significance and number of the selected warning
    TTimedStrings StormMotStrs;
    TTimedStrings ImpactAndLocStrs;
    mutable std::shared_mutex MREW;
};

extern TNWSPolygonWarningInfoText SelectedWarningInfoText;

namespace nws {

// "Storm Motion: E (73°) at 43 MPH" (the degree sign as character 127) for a report's direction the
// storm moves from and its speed in knots; not wrapped.
std::string StormMotionText(int trackingDir, int trackingSpeedKt);

} // namespace nws
