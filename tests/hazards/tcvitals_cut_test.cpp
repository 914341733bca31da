// The storm index cut by a failed transfer or damaged: a cut index reads as the whole lines it holds
// (a line cut short is no system with fewer fields), and a damaged one reads without fault.
#include "hazards/tropical_products.h"
#include "support/cut_cases.h"

#include <gtest/gtest.h>

namespace {

const char *const kIndex = "tests/hazards/data/tcvitals_2019_2022.txt";

std::vector<std::string> Systems(const TStormIndexRead &read) {
    std::vector<std::string> out;
    for (const TTropicalSystem &s : read.systems) {
        std::string text = std::to_string(s.StormID) + s.Basin + s.StormName + std::to_string(s.ReportTime) + " " +
                           std::to_string(s.Position.X) + " " + std::to_string(s.Position.Y) + " " +
                           std::to_string(s.MotionDir) + " " + std::to_string(s.MotionSpeed) + " " +
                           std::to_string(s.CentralPressure) + " " + std::to_string(s.MaxWind);
        for (const auto &row : s.WRadii)
            for (int16_t r : row)
                text += " " + std::to_string(r);
        out.push_back(text);
    }
    return out;
}

// Both reports of Ian lie within the window of the later one; Andrea's does not.
const TDateTime kNow = core::EncodeDateTime(2022, 9, 28, 6);

TEST(StormIndexCut, ACutIndexReadsAsTheWholeLinesItHolds) {
    const std::string whole = cutcases::ReadBytes(kIndex);
    ASSERT_EQ(Systems(ReadStormIndexText(whole, kNow)).size(), 1u);
    for (size_t n : cutcases::CutLengths(whole)) {
        const std::string_view cut = std::string_view(whole).substr(0, n);
        const TStormIndexRead read = ReadStormIndexText(cut, kNow);
        EXPECT_EQ(Systems(read), Systems(ReadStormIndexText(cutcases::WholeLines(cut), kNow))) << "cut at " << n;
        EXPECT_EQ(read.complete, cut.empty() || cut.back() == '\n') << "cut at " << n;
    }
}

TEST(StormIndexCut, DamagedIndexesRead) {
    const std::string whole = cutcases::ReadBytes(kIndex);
    for (const auto &[what, copy] : cutcases::DamagedCopies(whole))
        EXPECT_LE(ReadStormIndexText(copy, kNow).systems.size(), 3u) << what;
}

} // namespace
