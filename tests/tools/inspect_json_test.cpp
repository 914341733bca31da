// The numbers viz4-inspect prints: a value that is not finite (a damaged field reading "nan" or "inf")
// is printed null, so that every line stays JSON.
#include "../../tools/inspect/inspect_input.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(InspectJson, NumbersThatAreNotFiniteAreNull) {
    EXPECT_EQ(inspect::JsonNumber(20.85f), "20.85");
    EXPECT_EQ(inspect::JsonNumber(-92.5), "-92.5");
    for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(inspect::JsonNumber(v), "null") << v;
        EXPECT_EQ(inspect::JsonNumber(float(v)), "null") << v;
    }
}

} // namespace
