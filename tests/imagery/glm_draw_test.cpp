// The lightning layer's walk over the minute bins with a fixed clock: which bins and flashes are
// drawn, the energy filter, palette colours of alpha 0, the hover text, the burst on new flashes,
// the sprites in view, and the strike count box.
#include "glm_test_support.h"

#include "render/render.h"
#include "render/render_layers.h"
#include "render/render_overlay.h"

using namespace glmtest;

namespace {

const TDateTime kStart = core::EncodeDateTime(2018, 7, 2, 4, 0);

TDateTime Minutes(double m) {
    return kStart + m / 1440.0;
}

// A list whose bin k holds the flashes given for it.
TGLMRenderList ListOf(const std::vector<std::pair<size_t, TGLMRenderObject>> &flashes) {
    TGLMRenderList list;
    list.startTime = kStart;
    for (const auto &[bin, f] : flashes) {
        if (list.mBins.size() <= bin)
            list.mBins.resize(bin + 1);
        list.mBins[bin].push_back(f);
    }
    return list;
}

TGLMRenderObject At(double minute, uint16_t energy = 1000, uint16_t id = 1, float lon = -97, float lat = 35) {
    return {Minutes(minute), lon, lat, id, 100, energy};
}

struct Walk {
    std::vector<TSpriteMinColorScaleProjVertex> flashes, highlights;
    std::string hover;
    lightning::TGLMFrameOutput out;
    Walk() {
        out.flashes = &flashes;
        out.highlights = &highlights;
        out.hover = &hover;
    }
};

lightning::TGLMFrameInput Input(TDateTime mapTime) {
    lightning::TGLMFrameInput in;
    in.mapTime = mapTime;
    in.nowUTC = mapTime;
    in.tick = 5000;
    return in;
}

class GLMWalk : public ::testing::Test {
protected:
    void SetUp() override {
        GLMNewFlashEffect = 0;
        GLMPreviousNewestFlashTime = 0;
    }
    void TearDown() override {
        GLMNewFlashEffect = 0;
        GLMPreviousNewestFlashTime = 0;
    }
};

} // namespace

TEST_F(GLMWalk, TwentySixBinsForTwentyFiveMinutesAndTheAgeLimit) {
    std::vector<std::pair<size_t, TGLMRenderObject>> flashes;
    for (size_t k = 0; k < 60; ++k)
        flashes.push_back({k, At(double(k) + 0.5)});
    const TGLMRenderList list = ListOf(flashes);
    Walk w;
    lightning::WalkGLMBins(list, Input(Minutes(40.2)), w.out);
    EXPECT_EQ(w.out.binsWalked, 26);
    // Bins 15 .. 40 hold flashes aged 24.7 (bin 15) down to -0.3 minutes; the one of bin 14 is not walked.
    EXPECT_EQ(w.flashes.size(), 26u);

    struct Case {
        double age;
        bool shown;
    };
    for (const Case c : {Case{25.5, false}, Case{24.9, true}, Case{0.1, true}}) {
        const TGLMRenderList one = ListOf({{0, At(0.0)}});
        Walk v;
        lightning::WalkGLMBins(one, Input(Minutes(c.age)), v.out);
        EXPECT_EQ(v.flashes.size(), c.shown ? 1u : 0u) << c.age;
    }
}

TEST_F(GLMWalk, EnergyFilterAndPaletteAlphaZero) {
    const TGLMRenderList list = ListOf({{0, At(0.0, 899, 1)}, {0, At(0.0, 900, 2)}});
    Walk w;
    lightning::WalkGLMBins(list, Input(Minutes(1)), w.out);
    ASSERT_EQ(w.flashes.size(), 1u);
    auto noFilter = Input(Minutes(1));
    noFilter.minEnergyFilter = false;
    Walk all;
    lightning::WalkGLMBins(list, noFilter, all.out);
    EXPECT_EQ(all.flashes.size(), 2u);

    // Red until 10 minutes, transparent from 20: a flash 22 minutes old is neither drawn nor hovered.
    std::vector<TColorMapping> palette = {{0xFFFF0000u, 0xFFFF0000u, false, 0, 0},
                                          {0xFFFF0000u, 0xFFFF0000u, false, 0, 10},
                                          {0x00FF0000u, 0x00FF0000u, false, 0, 20}};
    const TGLMRenderList old = ListOf({{0, At(0.0)}, {18, At(18.0, 1000, 2)}});
    auto in = Input(Minutes(22));
    in.palette = &palette;
    in.interact = in.cursorOnGlobe = true;
    in.cursorLon = -97;
    in.cursorLat = 35;
    in.mapScale = 0.01f;
    Walk p;
    lightning::WalkGLMBins(old, in, p.out);
    ASSERT_EQ(p.flashes.size(), 1u);
    EXPECT_EQ(p.flashes[0].Color, 0xFFFF0000u); // 4 minutes old: red
    EXPECT_NE(p.hover.find("ID: 2"), std::string::npos) << p.hover;
    EXPECT_EQ(p.hover.find("ID: 1"), std::string::npos) << p.hover;
}

TEST_F(GLMWalk, HoverTextOfTheFirstFlashMetUnderTheCursor) {
    struct Case {
        double secondsAgo;
        const char *first;
    };
    for (const Case c : {Case{30, "Flash (30.0s ago)\r\n"}, Case{90, "Flash (1.5mins ago)\r\n"}}) {
        const TGLMRenderList list = ListOf({{0, At(0.0, 1000, 11, -97, 35)}, {0, At(0.2, 1000, 12, -97.01f, 35)}});
        auto in = Input(Minutes(0.0) + c.secondsAgo / 86400.0); // at the live map time: map time = now
        in.interact = in.cursorOnGlobe = true;
        in.cursorLon = -97.005f;
        in.cursorLat = 35;
        in.mapScale = 0.01f;
        Walk w;
        w.hover = "Warning text";
        lightning::WalkGLMBins(list, in, w.out);
        const std::string sep = "Warning text\r\n------------------------\r\n";
        ASSERT_EQ(w.hover.rfind(sep, 0), 0u) << w.hover;
        const std::string own = w.hover.substr(sep.size());
        EXPECT_EQ(own.rfind(c.first, 0), 0u) << own;
        // Two flashes lie under the cursor: the text is the one met first.
        EXPECT_NE(own.find("ID: 11"), std::string::npos) << own;
        EXPECT_EQ(own.find("------"), std::string::npos) << "one flash a frame";
        EXPECT_NE(own.find("Area: 15.3km^2\r\nEnergy: 1.526pJ"), std::string::npos) << own;
        EXPECT_EQ(w.highlights.size(), 4u);
    }
    // Outside the interact mode no hover.
    const TGLMRenderList list = ListOf({{0, At(0.0)}});
    auto in = Input(Minutes(1));
    in.cursorOnGlobe = true;
    in.cursorLon = -97;
    in.cursorLat = 35;
    in.mapScale = 0.01f;
    Walk w;
    lightning::WalkGLMBins(list, in, w.out);
    EXPECT_TRUE(w.hover.empty());
    EXPECT_TRUE(lightning::IsGLMFlashUnderCursor(-97, 35, -97.04f, 35, 0.01f));
    EXPECT_FALSE(lightning::IsGLMFlashUnderCursor(-97, 35, -97.06f, 35, 0.01f));
}

TEST_F(GLMWalk, TheBurstRunsFourHundredMillisecondsOnNewFlashesInLiveMode) {
    const TGLMRenderList list = ListOf({{0, At(0.0, 1000, 1)}, {0, At(0.5, 1000, 2)}});
    GLMPreviousNewestFlashTime = Minutes(0.25); // only flash 2 came with the last load
    GLMNewFlashEffect = 1;
    auto in = Input(Minutes(1));
    in.tick = 10000;
    Walk w;
    lightning::WalkGLMBins(list, in, w.out);
    EXPECT_EQ(GLMNewFlashEffect.load(), 10000u);
    EXPECT_TRUE(w.highlights.empty()) << "scale 0 at the first frame";
    in.tick = 10200;
    Walk mid;
    lightning::WalkGLMBins(list, in, mid.out);
    ASSERT_EQ(mid.highlights.size(), 2u);
    EXPECT_FLOAT_EQ(mid.highlights[0].Scale, 0.5f * 4.5f);
    EXPECT_EQ(mid.highlights[0].Color, 0xFFFFFFFFu);
    in.tick = 10400;
    Walk end;
    lightning::WalkGLMBins(list, in, end.out);
    EXPECT_EQ(GLMNewFlashEffect.load(), 0u);
    EXPECT_TRUE(end.highlights.empty());
    // Without a previous newest time (the first load) no burst is armed.
    GLMNewFlashEffect = 1;
    GLMPreviousNewestFlashTime = 0;
    Walk first;
    lightning::WalkGLMBins(list, in, first.out);
    EXPECT_EQ(GLMNewFlashEffect.load(), 1u);
}

TEST_F(GLMWalk, IconScaleFollowsEnergyAndPaletteAlpha) {
    const TGLMRenderList list = ListOf({{0, At(0.0, 350)}, {0, At(0.0, 2000)}});
    auto in = Input(Minutes(1));
    in.minEnergyFilter = false;
    in.boltSize = 2.0f;
    Walk w;
    lightning::WalkGLMBins(list, in, w.out);
    ASSERT_EQ(w.flashes.size(), 2u);
    // b = 2 x min(e x 0.17 / 700, 0.17); opaque white keeps b + 0.1.
    EXPECT_NEAR(w.flashes[0].Scale, 2 * 350 * 0.17 / 700 + 0.1, 1e-6);
    EXPECT_NEAR(w.flashes[1].Scale, 2 * 0.17 + 0.1, 1e-6);
    in.glow = true;
    Walk g;
    lightning::WalkGLMBins(list, in, g.out);
    EXPECT_EQ(g.flashes.size(), 4u) << "two glow sprites a flash";
}

TEST(GLMStrikeBox, CountsTheFlashesInViewForTheOverlay) {
    lightning::InstallGLMHooks();
    ASSERT_NE(render::OverlayHooks.LightningStrikeCount, nullptr);
    lightning::GLMFlashesInView = 1;
    EXPECT_EQ(render::OverlayHooks.LightningStrikeCount(), 1);
    lightning::GLMFlashesInView = 0;
    EXPECT_EQ(render::OverlayHooks.LightningStrikeCount(), 0);
    EXPECT_NE(render::LayerRoutines.Draw[12], nullptr);
    EXPECT_NE(core::ProductHooks.RequestGLMUpdate, nullptr);
}
