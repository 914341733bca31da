// The units the radar legend and the probe show, as the program's probe and legend hooks give them: a
// unit with a degree (KDP's degrees per kilometre, the differential phase's degrees) keeps it, written as
// the map font's degree character (127).
#include "core/basic_products.h"
#include "core/settings.h"
#include "render/render_legend.h"
#include "render/render_probe.h"

#include <gtest/gtest.h>

#include "startup_hooks_scope.h"

#include <array>

TEST(ProbeUnits, ADegreeInARadarUnitReachesTheLegendAndTheProbe) {
    shelltest::TStartupHooksScope hooks;
    const auto savedRanges = RadarPaletteValueRange;
    const TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    const bool savedLegend = Settings.nexradMapLegend, savedTyping = Settings.nexradPrecipitationTyping;
    ProductsStatus.nexradOn = true;
    Settings.nexradMapLegend = true;
    Settings.nexradPrecipitationTyping = false;
    RadarPaletteValueRange[0] = {-2, 10};
    struct Case {
        bool level2;
        int product;
        const char *unit;
    };
    // Level II PHI and KDP, Level III digital KDP (the last product of its list)
    for (const Case &c : {Case{true, 4, "\x7f"}, Case{true, 10, "\x7f/km"}, Case{false, 52, "\x7f/km"}}) {
        SCOPED_TRACE(std::to_string(c.level2) + " " + std::to_string(c.product));
        ProductsStatus.nexradLevel2 = c.level2;
        ProductsStatus.nexradL2Product = uint8_t(c.product);
        ProductsStatus.nexradL3Product = uint8_t(c.product);
        std::vector<render::TLegendRequest> requests;
        ASSERT_TRUE(render::LegendSources[render::lrNEXRAD](requests));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].unit, c.unit);
        ASSERT_NE(render::ProbeHooks.ProductUnit, nullptr);
        EXPECT_EQ(render::ProbeHooks.ProductUnit(3), c.unit);
    }
    RadarPaletteValueRange = savedRanges;
    ProductsStatus = savedStatus;
    Settings.nexradMapLegend = savedLegend;
    Settings.nexradPrecipitationTyping = savedTyping;
}
