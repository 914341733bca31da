// The warnings of the 2021-06-06 15Z hour's file as the warnings loader builds their events, among
// them the New Orleans office's tornado warning 32 (issued 15:01, cancelled 15:33), and handing
// them to the program's shared warning list.
#pragma once

#include "core/settings.h"
#include "hazards/nws_products.h"

#include <gtest/gtest.h>

#include "support/file_text.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace maptest {

inline bool IsKlixTornadoWarning32(const TNWSPolygonWarning &w) {
    return w.cccc == "KLIX" && w.ETN == 32 && w.wtype == VTECPhenomenonToAdvisoryType("TO");
}

inline std::vector<TNWSPolygonWarning> FixtureHourWarnings() {
    TNWSTextAdvisoryFile file;
    file.Tokens = nws::ParseWarningFileText(
        testsupport::Slurp(std::filesystem::path(VIZ4_FIXTURES) / "nws-text" / "scwx" / "warnings_20210606_15.txt"));
    return nws::BuildWarningEvents({&file}, [](const nws::TPushedProductVisitor &) {});
}

// The hour's warnings become the program's warning list; False (with a failure) when the KLIX
// tornado warning with its polygon is not among them or the list stays locked.
inline bool PublishFixtureHourWarnings() {
    std::vector<TNWSPolygonWarning> warnings = FixtureHourWarnings();
    const auto klix = std::find_if(warnings.begin(), warnings.end(), IsKlixTornadoWarning32);
    if (klix == warnings.end() || klix->polyStates.empty()) {
        ADD_FAILURE() << "no KLIX tornado warning 32 with a polygon in the fixture hour";
        return false;
    }
    if (!nws::AcquirePolygonWarnings(2000)) {
        ADD_FAILURE() << "the warning list stays locked";
        return false;
    }
    PolygonWarnings = std::move(warnings);
    nws::ReleasePolygonWarnings();
    return true;
}

inline void ClearPublishedWarnings() {
    if (!nws::AcquirePolygonWarnings(2000))
        return;
    PolygonWarnings.clear();
    nws::ReleasePolygonWarnings();
}

} // namespace maptest
