// The measuring aids: range/azimuth and storm-motion texts and colours, the distance labels and
// the zoom box's outline.
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "render/render_tools.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>

using namespace render;

namespace {

std::vector<std::string> Texts;
int Paths = 0;

class OverlayTools : public ::testing::Test {
protected:
    void SetUp() override {
        TMemIniFile empty("");
        core::ReadConfigurationFrom(empty, Configuration);
        Texts.clear();
        Paths = 0;
        Hooks = THooks{};
        Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float, float, float) {
            Texts.push_back(text);
        };
        ToolHooks = TToolHooks{};
        ToolHooks.SelectedRadarSite = [](float &lon, float &lat) {
            lon = -89.83f;
            lat = 30.34f;
            return true;
        };
        ToolHooks.DrawToolPath = [](const std::vector<glm::vec2> &, const TToolLineStyle &) { ++Paths; };
        ToolHooks.CurrentTiltAngle = [] { return 0.5f; };
        ToolHooks.ComputeBeamHeight = [](float, float) { return 0.25f; };
        StormMotionToolActive = false;
    }
    void TearDown() override {
        Hooks = THooks{};
        ToolHooks = TToolHooks{};
        CursorLonLat = {-1, -1, -1};
    }
};

TEST_F(OverlayTools, RangeAzimuthTextAndItsReach) {
    EXPECT_EQ(RangeAzimuthText(10, 45, 0.5f, 0.25f),
              "Range: 10.0nmi / 18.5km\r\nAzimuth: 45.0\x7f (NE)\r\n0.5\x7f-tilt Beam Elevation: \r\n250m / 820ft");
    // One degree of latitude is 60 nmi: 3.9 degrees north are drawn, 4.1 are beyond 240 nmi.
    CursorLonLat = {-89.83f, 30.34f + 3.9f, 0};
    DrawRangeAzimuthTool();
    ASSERT_EQ(Texts.size(), 1u);
    EXPECT_EQ(Texts[0].rfind("Range: 234.4nmi", 0), 0u) << Texts[0];
    EXPECT_NE(Texts[0].find("Azimuth: 0.0\x7f (N)"), std::string::npos) << Texts[0];
    EXPECT_EQ(Paths, 1);
    CursorLonLat = {-89.83f, 30.34f + 4.1f, 0};
    DrawRangeAzimuthTool();
    EXPECT_EQ(Texts.size(), 1u);
    EXPECT_EQ(Paths, 1);
    // Off the globe, or exactly on the site: nothing.
    CursorLonLat = {-1, -1, -1};
    DrawRangeAzimuthTool();
    CursorLonLat = {-89.83f, 30.34f, 0};
    DrawRangeAzimuthTool();
    EXPECT_EQ(Paths, 1);
}

TEST_F(OverlayTools, StormMotionColoursAndResult) {
    EXPECT_NEAR(StormMotionGreenBlue(49).x, 0.02f, 1e-6);
    EXPECT_NEAR(StormMotionGreenBlue(49).y, 0.02f, 1e-6);
    EXPECT_EQ(StormMotionGreenBlue(50), glm::vec2(0, 0));
    EXPECT_EQ(StormMotionGreenBlue(75), glm::vec2(0, 0.5f));
    EXPECT_EQ(StormMotionGreenBlue(100), glm::vec2(0, 1));

    StormMotionToolActive = true;
    CursorLonLat = {-89.83f, 30.34f + 1, 0};
    DrawRangeAzimuthTool();
    ASSERT_EQ(Texts.size(), 1u);
    EXPECT_EQ(Texts[0], "Speed: 36.1kts \r\n0.0\x7f (N)\r\nClick to set");
    EXPECT_NEAR(StormMotionResult.Speed.load(), 36.06f, 0.01f);
}

TEST_F(OverlayTools, DistanceLabels) {
    struct Case {
        double miles;
        bool imperial;
        std::string text;
    };
    const Case cases[] = {
        {0.24, true, "1267ft"}, {0.25, true, "0.25mi"}, {0.99, true, "0.99mi"}, {1, true, "1.0mi"},
        {0.1, false, "161m"},   {0.2, false, "0.32km"}, {1, false, "1.6km"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DistanceLabelText(c.miles, c.imperial, false), c.text) << c.miles;
    EXPECT_EQ(DistanceLabelText(12.34, true, true), "Total:\r\n12.3mi");
}

TEST_F(OverlayTools, TheZoomBoxIsTheDraggedRectangle) {
    struct Case {
        glm::vec3 anchor, corner;
        float west, east, south, north;
    };
    const Case cases[] = {
        {{0, 0, 0}, {12, 3, 0}, 0, 12, 0, 3},
        {{-95, 40, 0}, {-96, 38.5f, 0}, -96, -95, 38.5f, 40},
        {{179, 10, 0}, {-178, 12, 0}, 179, 182, 10, 12}, // the short way across the 180th meridian
    };
    for (const Case &c : cases) {
        const std::vector<glm::vec2> p = ZoomBoxOutline(c.anchor, c.corner);
        ASSERT_GE(p.size(), 5u) << c.anchor.x;
        EXPECT_EQ(p.front(), glm::vec2(c.anchor)) << "the outline starts at the press";
        EXPECT_EQ(p.back(), p.front());
        bool corner = false;
        for (size_t i = 0; i < p.size(); ++i) {
            // Every point on an edge of the rectangle, and none more than a degree from the next.
            const bool onEdge = p[i].x == c.west || p[i].x == c.east || p[i].y == c.south || p[i].y == c.north;
            EXPECT_TRUE(onEdge && p[i].x >= c.west && p[i].x <= c.east && p[i].y >= c.south && p[i].y <= c.north)
                << c.anchor.x << ": " << p[i].x << " " << p[i].y;
            if (i > 0) {
                EXPECT_LE(glm::length(p[i] - p[i - 1]), 1.0f + 1e-4f);
            }
            const bool cornerLon =
                std::fabs(p[i].x - c.corner.x) < 1e-4f || std::fabs(p[i].x - (c.corner.x + 360)) < 1e-4f;
            corner = corner || (cornerLon && p[i].y == c.corner.y);
        }
        EXPECT_TRUE(corner) << "the outline passes the cursor's corner";
    }
    EXPECT_TRUE(ZoomBoxOutline({5, 5, 0}, {5, 5, 0}).empty()) << "no size";
    EXPECT_TRUE(ZoomBoxOutline({-1, -1, -1}, {5, 5, 0}).empty()) << "pressed beside the globe";
}

} // namespace
