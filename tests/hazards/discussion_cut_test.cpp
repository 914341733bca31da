// Mesoscale and precipitation discussions cut by a failed transfer or damaged: every discussion a cut
// text reads is the whole text's, but for the last of a text that says it is not complete, and text
// stopping inside a line never says it is complete.
#include "hazards/nws_products_spc.h"
#include "support/cut_cases.h"

#include <gtest/gtest.h>

namespace {

struct TDiscussionFile {
    const char *path;
    TDateTime now; // within the discussions' valid times
};

std::string Discussion(const nws::TMesoscaleDiscussion &d) {
    std::string text = std::to_string(d.category) + " " + std::to_string(d.start) + " " + std::to_string(d.end);
    for (const auto &[lon, lat] : d.points)
        text += " " + std::to_string(lon) + "," + std::to_string(lat);
    return text;
}

class DiscussionCut : public ::testing::TestWithParam<TDiscussionFile> {};

TEST_P(DiscussionCut, ACutTextReadsOnlyTheWholeTextsDiscussions) {
    const std::string whole = cutcases::ReadBytes(GetParam().path);
    const TDateTime now = GetParam().now;
    const nws::TMesoscaleDiscussionRead all = nws::ReadMesoscaleDiscussionText(whole, now, {true, true, true});
    ASSERT_TRUE(all.complete);
    ASSERT_FALSE(all.discussions.empty());
    for (size_t n : cutcases::CutLengths(whole)) {
        const std::string_view cut = std::string_view(whole).substr(0, n);
        const nws::TMesoscaleDiscussionRead read = nws::ReadMesoscaleDiscussionText(cut, now, {true, true, true});
        ASSERT_LE(read.discussions.size(), all.discussions.size()) << "cut at " << n;
        // Only the last discussion of a read that is not complete may be short.
        const size_t held = read.discussions.size() - (read.complete || read.discussions.empty() ? 0 : 1);
        for (size_t i = 0; i < held; ++i)
            EXPECT_EQ(Discussion(read.discussions[i]), Discussion(all.discussions[i])) << "cut at " << n;
        EXPECT_TRUE(cut.empty() || cut.back() == '\n' || !read.complete) << "cut at " << n;
    }
}

TEST_P(DiscussionCut, DamagedTextsRead) {
    for (const auto &[what, copy] : cutcases::DamagedCopies(cutcases::ReadBytes(GetParam().path)))
        EXPECT_LE(nws::ReadMesoscaleDiscussionText(copy, GetParam().now, {true, true, true}).discussions.size(), 4u)
            << what;
}

INSTANTIATE_TEST_SUITE_P(
    RealDiscussions, DiscussionCut,
    ::testing::Values(
        TDiscussionFile{"tests/hazards/data/spc-md/md0006-0008-20250105.txt", core::EncodeDateTime(2025, 1, 5, 15)},
        TDiscussionFile{"tests/hazards/data/spc-md/md0428-0425-20250406.txt", core::EncodeDateTime(2025, 4, 6, 21)},
        TDiscussionFile{"tests/hazards/data/spc-md/md0684-20250504.txt", core::EncodeDateTime(2025, 5, 4, 21)},
        TDiscussionFile{"tests/hazards/data/spc-md/md2250-20241205.txt", core::EncodeDateTime(2024, 12, 5, 15)},
        TDiscussionFile{"tests/hazards/data/spc-md/pyiem-SWOMCDconcerning.txt", core::EncodeDateTime(2020, 3, 24, 9)}));

} // namespace
