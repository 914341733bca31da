// ATCF decks cut by a failed transfer or damaged: a cut best-track deck reads as the whole lines it
// holds and is not whole, nor is a download of no bytes (a deck holds its storm's first fix from the
// day it is opened); a cut gzipped aid deck reads as nothing (it is fetched again) or as the whole deck.
#include "hazards/tropical_products.h"
#include "support/cut_cases.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Lines(const TATCFDeckRead &read) {
    std::vector<std::string> out;
    for (const TATCFDataLine &l : read.lines)
        out.push_back(l.StormBasin + std::to_string(l.StormID) + " " + std::to_string(l.Timestamp) + l.Technique +
                      std::to_string(l.Period) + " " + std::to_string(l.Position.X) + " " +
                      std::to_string(l.Position.Y) + " " + std::to_string(l.MaxWind) + " " + std::to_string(l.MSLP) +
                      l.DevelopmentLevel + std::to_string(l.RadiusIdx) + std::to_string(l.RadiusCode) + " " +
                      std::to_string(l.Rad1) + " " + std::to_string(l.Rad2) + " " + std::to_string(l.Rad3) + " " +
                      std::to_string(l.Rad4) + " " + std::to_string(l.MaxWindRad) + " " +
                      std::to_string(l.MaxWindGust));
    return out;
}

TEST(ATCFCut, ACutBestTrackDeckReadsAsTheWholeLinesItHolds) {
    const std::string whole = cutcases::ReadBytes("atcf/bal012019.dat");
    ASSERT_GT(ReadBestTrackDeck(whole).lines.size(), 10u);
    for (size_t n : cutcases::CutLengths(whole)) {
        const std::string_view cut = std::string_view(whole).substr(0, n);
        const TATCFDeckRead read = ReadBestTrackDeck(cut);
        EXPECT_EQ(Lines(read), Lines(ReadBestTrackDeck(cutcases::WholeLines(cut)))) << "cut at " << n;
        EXPECT_EQ(read.complete, !cut.empty() && cut.back() == '\n') << "cut at " << n;
    }
}

class AidDeckCut : public ::testing::TestWithParam<const char *> {};

TEST_P(AidDeckCut, ACutAidDeckReadsAsNothing) {
    const std::string whole = cutcases::ReadBytes(GetParam());
    const TATCFDeckRead all = ReadAidDeck(whole);
    ASSERT_TRUE(all.complete);
    ASSERT_FALSE(all.lines.empty());
    for (size_t n : cutcases::CutLengths(whole, 2048, 499, false)) {
        const TATCFDeckRead read = ReadAidDeck(std::string_view(whole).substr(0, n));
        EXPECT_FALSE(read.complete) << "cut at " << n;
        EXPECT_TRUE(read.lines.empty()) << "cut at " << n;
    }
}

TEST_P(AidDeckCut, DamagedAidDecksRead) {
    for (const auto &[what, copy] : cutcases::DamagedCopies(cutcases::ReadBytes(GetParam()), 8)) {
        const TATCFDeckRead read = ReadAidDeck(copy);
        EXPECT_TRUE(read.complete || read.lines.empty()) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(RealDecks, AidDeckCut, ::testing::Values("atcf/aal012019.dat.gz", "atcf/aal061976.dat.gz"));

TEST(ATCFCut, DamagedBestTrackDecksRead) {
    for (const auto &[what, copy] : cutcases::DamagedCopies(cutcases::ReadBytes("atcf/bal012019.dat")))
        EXPECT_LE(ReadBestTrackDeck(copy).lines.size(), 40u) << what;
}

} // namespace
