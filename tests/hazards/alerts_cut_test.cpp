// Active-alert feeds cut by a failed transfer or damaged: a cut feed is no feed (the loader keeps the
// alerts of its last run), and a damaged one reads without fault.
#include "hazards/nws_products_advisories.h"
#include "support/cut_cases.h"

#include <gtest/gtest.h>

namespace {

const char *const kFeed = "tests/hazards/data/nws-alerts/orz006-20170303.atom";

TEST(AlertFeedCut, ACutFeedIsNoFeed) {
    const std::string whole = cutcases::ReadBytes(kFeed);
    TNWSAdvisoryList all;
    ASSERT_TRUE(nws::ReadNWSAdvisoryFeed(whole, all));
    ASSERT_EQ(all.size(), 1u);
    const size_t end = whole.rfind("</feed>");
    for (size_t n : cutcases::CutLengths(whole)) {
        TNWSAdvisoryList alerts;
        const bool read = nws::ReadNWSAdvisoryFeed(std::string_view(whole).substr(0, n), alerts);
        EXPECT_TRUE(n >= end + 7 || (!read && alerts.empty())) << "cut at " << n;
    }
}

TEST(AlertFeedCut, DamagedFeedsRead) {
    for (const auto &[what, copy] : cutcases::DamagedCopies(cutcases::ReadBytes(kFeed))) {
        TNWSAdvisoryList alerts;
        nws::ReadNWSAdvisoryFeed(copy, alerts);
        EXPECT_LE(alerts.size(), 2u) << what;
    }
}

} // namespace
