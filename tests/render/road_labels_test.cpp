// Manual road labels: the quad from anchor to end, the text's box in its texture, the placing
// click and the clear request of the map window.
#include "render/render_interaction.h"
#include "render/render_tools.h"
#include "render/render_tools_road_labels.h"

#include <gtest/gtest.h>

namespace {

using render::TRoadLabelVertex;

// Positions may be off by a thousandth of a pixel, texture coordinates by only 1e-5, because the
// whole text box in the test measures just 0.2 by 0.05. The parameter t is the expected v
// coordinate.
void ExpectVertex(const TRoadLabelVertex &v, float x, float y, float u, float t) {
    EXPECT_NEAR(v.x, x, 1e-3);
    EXPECT_NEAR(v.y, y, 1e-3);
    EXPECT_NEAR(v.u, u, 1e-5);
    EXPECT_NEAR(v.v, t, 1e-5);
}

} // namespace

// The text is 100 by 20 pixels, so the quad's half height is 10 times the drag length over 100: a
// drag of 50 gives 5, with corners at y 45 and 55. On the screen this scale stops at 1 and the
// right texture coordinate moves on instead: a drag of 200 ends at 0.1 + 0.2 * 2 = 0.5. On the
// globe the scale goes on to 2, a half height of 20.
TEST(RoadLabelQuad, FollowsTheDragKeepingTheTextUpright) {
    const TFloatRect box{0.1f, 0.2f, 0.3f, 0.25f}; // left, top, right, bottom
    const glm::vec2 dim{100, 20};
    struct Case {
        const char *what;
        glm::vec2 a, e;
        bool world;
        // a-top, e-top, a-bottom, e-bottom: x, y, u, v
        std::array<std::array<float, 4>, 4> expected;
    };
    const Case cases[] = {
        {"as long as the text",
         {10, 50},
         {110, 50},
         false,
         {{{10, 40, 0.1f, 0.2f}, {110, 40, 0.3f, 0.2f}, {10, 60, 0.1f, 0.25f}, {110, 60, 0.3f, 0.25f}}}},
        {"half as long: half as high",
         {10, 50},
         {60, 50},
         false,
         {{{10, 45, 0.1f, 0.2f}, {60, 45, 0.3f, 0.2f}, {10, 55, 0.1f, 0.25f}, {60, 55, 0.3f, 0.25f}}}},
        {"twice as long on screen: the text keeps its size",
         {10, 50},
         {210, 50},
         false,
         {{{10, 40, 0.1f, 0.2f}, {210, 40, 0.5f, 0.2f}, {10, 60, 0.1f, 0.25f}, {210, 60, 0.5f, 0.25f}}}},
        {"twice as long on the globe: the text grows",
         {10, 50},
         {210, 50},
         true,
         {{{10, 30, 0.1f, 0.2f}, {210, 30, 0.3f, 0.2f}, {10, 70, 0.1f, 0.25f}, {210, 70, 0.3f, 0.25f}}}},
        {"drawn leftwards: turned round",
         {110, 50},
         {10, 50},
         false,
         {{{110, 60, 0.3f, 0.25f}, {10, 60, 0.1f, 0.25f}, {110, 40, 0.3f, 0.2f}, {10, 40, 0.1f, 0.2f}}}},
        {"drawn downwards",
         {10, 50},
         {10, 150},
         false,
         {{{20, 50, 0.1f, 0.2f}, {20, 150, 0.3f, 0.2f}, {0, 50, 0.1f, 0.25f}, {0, 150, 0.3f, 0.25f}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto q = render::RoadLabelQuad(c.a, c.e, dim, box, c.world);
        for (size_t i = 0; i < 4; ++i)
            ExpectVertex(q[i], c.expected[i][0], c.expected[i][1], c.expected[i][2], c.expected[i][3]);
    }
}

// An edge is the texel's index over the size less one: in a 5 by 5 image column 1 gives 1/4 and
// row 3 gives 3/4. Colour without alpha counts as drawn too. A blank image gives a left edge of 1
// beyond a right edge of 0.
TEST(RoadLabelText, BoxOfTheDrawnTexels) {
    std::vector<uint8_t> rgba(5 * 5 * 4, 0);
    EXPECT_EQ(render::TextBoxInPixels(rgba, 5, 5).Left, 1.0f) << "nothing drawn";
    EXPECT_EQ(render::TextBoxInPixels(rgba, 5, 5).Right, 0.0f);
    rgba[(1 * 5 + 1) * 4 + 3] = 10;  // alpha only at (1, 1)
    rgba[(3 * 5 + 2) * 4 + 0] = 200; // red only at (2, 3)
    const TFloatRect box = render::TextBoxInPixels(rgba, 5, 5);
    EXPECT_FLOAT_EQ(box.Left, 0.25f);
    EXPECT_FLOAT_EQ(box.Top, 0.25f);
    EXPECT_FLOAT_EQ(box.Right, 0.5f);
    EXPECT_FLOAT_EQ(box.Bottom, 0.75f);
}

TEST(RoadLabels, AClickPlacesTheDraggedLabelAndTheMapWindowsClearFreesThem) {
    ManualRoadLabels.resize(1);
    ManualRoadLabels[0].State = 1;
    render::ManualRoadLabelCount = 1;
    render::MapInteractionMode = render::mimExplore; // nothing looked up, nothing added
    // State 2 of the tool is a click waiting to be handled; the draw uses it up by placing the
    // label and falling back to 1.
    render::RoadLabelToolState = 2;
    render::DrawManualRoadLabels();
    EXPECT_EQ(ManualRoadLabels[0].State, 2);
    EXPECT_EQ(render::RoadLabelToolState.load(), 1);
    // A second click with the last label placed starts none outside the interact mode.
    render::RoadLabelToolState = 2;
    render::DrawManualRoadLabels();
    EXPECT_EQ(ManualRoadLabels.size(), 1u);
    // The request is a flag which the next draw carries out and lowers, so the labels are changed
    // in the draw itself.
    render::ManualRoadLabelsClearRequested = true;
    render::DrawManualRoadLabels();
    EXPECT_TRUE(ManualRoadLabels.empty());
    EXPECT_EQ(render::ManualRoadLabelCount.load(), 0);
    EXPECT_FALSE(render::ManualRoadLabelsClearRequested.load());
    // The tool state is global and would reach later tests.
    render::RoadLabelToolState = 0;
}
