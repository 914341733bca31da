// WPC coded surface bulletins cut by a failed transfer or damaged: a cut bulletin is not complete
// before its "$$" line, and the surface-analysis loader does not take it (it is fetched again).
#include "core/basic_products.h"
#include "hazards/vector_display.h"
#include "support/cut_cases.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const char *const kBulletin = "tests/hazards/data/WPC_sfc_fronts_20210628_1800.txt";
const TDateTime kNow = core::EncodeDateTime(2021, 6, 28, 20);

TEST(SurfaceBulletinCut, ACutBulletinIsNotComplete) {
    const std::string whole = cutcases::ReadBytes(kBulletin);
    const TWPCSurfaceBulletinRead all = ReadWPCSurfaceBulletin(whole, kNow);
    ASSERT_TRUE(all.issued && all.complete);
    ASSERT_EQ(all.analysis.fronts.size(), 49u);
    const size_t end = whole.find("$$");
    for (size_t n : cutcases::CutLengths(whole)) {
        const TWPCSurfaceBulletinRead read = ReadWPCSurfaceBulletin(std::string_view(whole).substr(0, n), kNow);
        EXPECT_TRUE(n >= end + 2 || !read.complete) << "cut at " << n;
        EXPECT_LE(read.analysis.fronts.size(), all.analysis.fronts.size()) << "cut at " << n;
    }
}

// A bulletin cut after its heading is asked for again like one cut before it: never drawn with the
// fronts it lost.
TEST(SurfaceBulletinCut, TheLoaderTakesNoCutBulletin) {
    const std::string whole = cutcases::ReadBytes(kBulletin);
    const cutcases::TScratchFolder folder;
    core::ProductClock.NowUTC = [] { return kNow; };
    ClearSurfaceAnalyses();
    const size_t heading = whole.find("VALID"), end = whole.find("$$");
    for (size_t n = heading; n < end; n += 97) {
        const std::string path = folder.Write("codsus2818_hr", std::string_view(whole).substr(0, n));
        EXPECT_FALSE(ParseWPCSurfaceAnalysis(path, core::EncodeDateTime(2021, 6, 28, 18))) << "cut at " << n;
        EXPECT_TRUE(SurfaceAnalyses.empty()) << "cut at " << n;
        EXPECT_FALSE(std::filesystem::exists(path)) << "cut at " << n;
        ClearSurfaceAnalyses();
    }
    core::ResetProductClock();
}

TEST(SurfaceBulletinCut, DamagedBulletinsRead) {
    for (const auto &[what, copy] : cutcases::DamagedCopies(cutcases::ReadBytes(kBulletin)))
        EXPECT_LE(ReadWPCSurfaceBulletin(copy, kNow).analysis.fronts.size(), 60u) << what;
}

} // namespace
