// Reconnaissance bulletins cut by a failed transfer or damaged: a cut bulletin reads the whole
// bulletin's first observations and nothing else, and is not complete before its "$$" line.
#include "hazards/tropical_products.h"
#include "support/cut_cases.h"

#include <gtest/gtest.h>

namespace {

// Each observation becomes one line of text, so whole records can be compared with == and a failed
// comparison can print them. Fractional values are written to six decimals, so smaller differences
// go unseen.
std::vector<std::string> Observations(const THDOBRead &read) {
    std::vector<std::string> out;
    for (const THDOBRecord &r : read.records)
        out.push_back(std::to_string(r.Timestamp) + " " + std::to_string(r.Position.X) + " " +
                      std::to_string(r.Position.Y) + " " + std::to_string(r.AircraftPressure) + " " +
                      std::to_string(r.AircraftHeight) + " " + std::to_string(r.AirTemp) + " " +
                      std::to_string(r.DewPT) + " " + std::to_string(r.WindDir) + " " + std::to_string(r.WindSpeed) +
                      " " + std::to_string(r.Max10sSurfaceWind) + " " + std::to_string(r.SFMRRainRate));
    return out;
}

class HDOBCut : public ::testing::TestWithParam<const char *> {};

TEST_P(HDOBCut, ACutBulletinReadsTheWholeOnesFirstObservations) {
    const std::string whole = cutcases::ReadBytes(GetParam());
    const THDOBRead all = ReadHDOBText(whole);
    ASSERT_TRUE(all.dated && all.complete);
    const std::vector<std::string> observations = Observations(all);
    // The cut reads below are compared with this list, so an empty or short one would let them
    // pass on nothing.
    ASSERT_EQ(observations.size(), 20u);
    const size_t end = whole.find("$$");
    for (size_t n : cutcases::CutLengths(whole)) {
        const THDOBRead read = ReadHDOBText(std::string_view(whole).substr(0, n));
        const std::vector<std::string> cut = Observations(read);
        // This must stop the test: std::equal is given no end for the second list and would run
        // past it if the cut read held more observations.
        ASSERT_LE(cut.size(), observations.size()) << "cut at " << n;
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), observations.begin())) << "cut at " << n;
        // A cut just after the first "$" (n = end + 1) must still read as incomplete. Longer cuts
        // may read either way.
        EXPECT_TRUE(n >= end + 2 || !read.complete) << "cut at " << n;
    }
}

TEST_P(HDOBCut, DamagedBulletinsRead) {
    // Only the count is bounded here, one above the twenty of the whole bulletin; the values are
    // not compared.
    for (const auto &[what, copy] : cutcases::DamagedCopies(cutcases::ReadBytes(GetParam())))
        EXPECT_LE(ReadHDOBText(copy).records.size(), 21u) << what;
}

INSTANTIATE_TEST_SUITE_P(RealBulletins, HDOBCut,
                         ::testing::Values("tests/hazards/data/urnt15_karl_20221012_1303.txt",
                                           "tests/hazards/data/urnt15_ian_20220928_1857.txt"));

} // namespace
