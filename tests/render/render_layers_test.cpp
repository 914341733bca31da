// The data-layer pass: walk order, hidden slots, draw modes per layer id and the probe filter.
#include "render/render.h"
#include "render/render_layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<int, uint8_t>> Calls; // (layer id, draw mode during the call)
int32_t InteractionMode = 0;
bool Probing = false;

template <int Id> void Record(int32_t) {
    Calls.emplace_back(Id, LayerDrawMode.load());
}

template <int... Ids> void FillRecorders(std::integer_sequence<int, Ids...>) {
    ((render::LayerRoutines.Draw[Ids] = &Record<Ids>), ...);
}

class LayerPass : public ::testing::Test {
protected:
    void SetUp() override {
        Calls.clear();
        InteractionMode = 0;
        Probing = false;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = {};
        FillRecorders(std::make_integer_sequence<int, LayerCount>{});
        render::LayerRoutines.MapInteractionMode = [] { return InteractionMode; };
        savedProbe_ = render::Hooks.ProbeRenderActive;
        render::Hooks.ProbeRenderActive = [] { return Probing; };
    }
    void TearDown() override {
        render::Hooks.ProbeRenderActive = savedProbe_;
        render::LayerRoutines = {};
        render::UseDefaultLayerOrder();
    }
    static std::vector<int> Ids() {
        std::vector<int> ids;
        for (auto &c : Calls)
            ids.push_back(c.first);
        return ids;
    }
    bool (*savedProbe_)() = nullptr;
};

TEST_F(LayerPass, DefaultOrderDrawsFiftyTwoDownToZeroUnderEachLayersMode) {
    RenderDataLayers(0);
    ASSERT_EQ(Calls.size(), 53u);
    for (int i = 0; i < 53; ++i)
        EXPECT_EQ(Calls[i].first, 52 - i);
    const std::vector<int> outlines = {9, 10, 11, 16, 17, 18, 22, 29};
    const std::vector<int> fills = {44, 45, 46, 47, 48, 50, 51, 52};
    for (auto &[id, mode] : Calls) {
        const bool outline = std::find(outlines.begin(), outlines.end(), id) != outlines.end();
        const bool fill = std::find(fills.begin(), fills.end(), id) != fills.end();
        EXPECT_EQ(mode, outline ? 2 : fill ? 1 : 0) << "layer " << id;
    }
    EXPECT_EQ(LayerDrawMode.load(), 0);
}

TEST_F(LayerPass, HiddenSlotsAndUnknownIdsDrawNothing) {
    LayerDrawOrder[0] = {0, 52};
    LayerDrawOrder[52] = {0, 0};
    LayerDrawOrder[5].hidden = 1;
    LayerDrawOrder[7].id = 200;
    RenderDataLayers(0);
    const std::vector<int> ids = Ids();
    ASSERT_EQ(ids.size(), 51u);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 52);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 5), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 7), 0);
}

TEST_F(LayerPass, ProbeModeDrawsOnlyTheTargetsLayer) {
    const std::vector<std::pair<int, int>> targets = {{0, 33}, {1, 34}, {2, 35}, {3, 31}, {4, 37},  {5, 41},
                                                      {6, 36}, {7, 38}, {8, 40}, {9, 39}, {10, 32}, {11, 31}};
    InteractionMode = 2;
    Probing = true;
    for (auto [target, layer] : targets) {
        Calls.clear();
        RenderDataLayers(target);
        EXPECT_EQ(Ids(), std::vector<int>{layer}) << "target " << target;
    }
    Calls.clear();
    RenderDataLayers(12); // outside 0..11 every slot draws
    EXPECT_EQ(Calls.size(), 53u);
    Calls.clear();
    Probing = false; // not rendering the probe surfaces: everything
    RenderDataLayers(0);
    EXPECT_EQ(Calls.size(), 53u);
}

TEST_F(LayerPass, ModeIsResetWhenALayerRaises) {
    render::LayerRoutines.Draw[47] = [](int32_t) { throw std::runtime_error("draw failed"); };
    EXPECT_THROW(RenderDataLayers(0), std::runtime_error);
    EXPECT_EQ(LayerDrawMode.load(), 0);
}

TEST(LayerOrderTable, PermutationCheck) {
    std::array<TLayerOrderSlot, LayerCount> order{};
    for (int i = 0; i < LayerCount; ++i)
        order[i] = {0, static_cast<uint8_t>(LayerCount - 1 - i)};
    EXPECT_TRUE(render::LayerOrderIsPermutation(order));
    order[3].id = order[4].id;
    EXPECT_FALSE(render::LayerOrderIsPermutation(order));
    order[3].id = 53;
    EXPECT_FALSE(render::LayerOrderIsPermutation(order));
}

} // namespace
