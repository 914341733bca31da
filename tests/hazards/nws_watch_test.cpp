// The numbers of SPC watch products that the text inspection reports.
#include "nws_test_support.h"

#include <gtest/gtest.h>

namespace {

struct WatchCase {
    const char *file;
    int number;
    const char *type;
    int replaces;
    bool pds;
    bool cancelled;
};

class Watches : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watches, Numbers) {
    const WatchCase &c = GetParam();
    nws::TWatchSummary w;
    ASSERT_TRUE(nws::ReadWatchSummary(nwstest::ReadFixture(std::string("pyiem/spc/") + c.file), w));
    EXPECT_EQ(w.number, c.number);
    EXPECT_EQ(w.type, c.type);
    EXPECT_EQ(w.replaces, c.replaces);
    EXPECT_EQ(w.pds, c.pds);
    EXPECT_EQ(w.cancelled, c.cancelled);
}

// Expected values of the pyIEM tests of these products.
INSTANTIATE_TEST_SUITE_P(Fixtures, Watches,
                         ::testing::Values(WatchCase{"SAW3.txt", 503, "SEVERE THUNDERSTORM", 0, false, false},
                                           WatchCase{"SAW-replaces.txt", 153, "SEVERE THUNDERSTORM", 152, false, false},
                                           WatchCase{"SAW3_jan1.txt", 3, "TORNADO", 0, false, false},
                                           WatchCase{"SAW3_jan1_can.txt", 3, "TORNADO", 0, false, true},
                                           WatchCase{"SAW9_PDS.txt", 399, "SEVERE THUNDERSTORM", 0, false, false},
                                           WatchCase{"SEL9_PDS.txt", 399, "SEVERE THUNDERSTORM", 0, false, false},
                                           WatchCase{"WWP9_PDS.txt", 399, "SEVERE THUNDERSTORM", 0, true, false},
                                           WatchCase{"SEL_CAN.txt", 5700, "SEVERE THUNDERSTORM", 0, false, true},
                                           WatchCase{"SEL9.txt", 169, "SEVERE THUNDERSTORM", 0, false, false},
                                           WatchCase{"SEL5_2007.txt", 205, "SEVERE THUNDERSTORM", 0, false, false},
                                           WatchCase{"WWP9.txt", 159, "TORNADO", 0, false, false},
                                           WatchCase{"WWP_2006.txt", 249, "SEVERE THUNDERSTORM", 0, false, false}));

TEST(Watches, OutlineAndTestProducts) {
    nws::TWatchSummary w;
    ASSERT_TRUE(nws::ReadWatchSummary(nwstest::ReadFixture("pyiem/spc/SAW3.txt"), w));
    ASSERT_EQ(w.polygon.size(), 4u);
    EXPECT_DOUBLE_EQ(w.polygon[0].first, 42.97);
    EXPECT_DOUBLE_EQ(w.polygon[0].second, -102.52);
    EXPECT_DOUBLE_EQ(w.polygon[1].second, -98.41);
    ASSERT_TRUE(nws::ReadWatchSummary(nwstest::ReadFixture("pyiem/spc/WWP_TEST.txt"), w));
    EXPECT_TRUE(w.test);
    EXPECT_FALSE(nws::ReadWatchSummary(nwstest::ReadFixture("pyiem/warnings/TORtag.txt"), w));
}

} // namespace
