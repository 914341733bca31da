// Colour legends: the label placement with a fixed text width, then off-screen the stacked legends
// with their backdrop and bars.
#include "frame_test_support.h"

#include "core/palettes.h"
#include "render/render_font.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"

#include "font_test_support.h"

#include <cstdlib>

using namespace frametest;
using render::LayoutLegendLabels;

namespace {

// Every character 10 pixels wide (15 where said).
float Width10(const std::string &text) {
    return 10.0f * static_cast<float>(text.size());
}
float Width15(const std::string &text) {
    return 15.0f * static_cast<float>(text.size());
}

std::vector<std::string> Texts(const render::TLegendLayout &layout) {
    std::vector<std::string> out;
    for (const TLegendLabelItem &l : layout.items)
        out.push_back(l.pStr);
    return out;
}

TEST(LegendLabels, RangeInsideThePaletteLabelsItsEnds) {
    const auto layout = LayoutLegendLabels({0, 10, 20, 30}, false, 5, 25, "dBZ", 816, 0, Width10);
    EXPECT_EQ(Texts(layout), (std::vector<std::string>{"5", "10", "20", "25"}));
    EXPECT_FLOAT_EQ(layout.unitW, 46);
    // avail = 816 - 46 = 770; 10 sits a quarter of the way, the unit's width added.
    EXPECT_EQ(layout.items[1].X, 193 + 46);
    // The last label ends at the bar's right end.
    EXPECT_EQ(layout.items[3].X, 770 - 2 - 20 + 46);
    EXPECT_FALSE(layout.staggered);
    EXPECT_EQ(layout.items[0].Y, 18 - 11);
    // The palette's own values.
    EXPECT_EQ(Texts(LayoutLegendLabels({0, 10, 20, 30}, true, 0, 0, "", 816, 0, Width10)),
              (std::vector<std::string>{"0", "10", "20", "30"}));
    // An end inside the steps reads as itself, whatever the step beyond it: the radar's KDP, -2 to 9
    // degrees per km through a palette that goes on to 10, ends on "9" (not "09").
    const auto kdp =
        Texts(LayoutLegendLabels({-2, 0, 0.5f, 1, 2, 3, 4, 6, 8, 10}, false, -2, 9, "/km", 816, 0, Width10));
    ASSERT_FALSE(kdp.empty());
    EXPECT_EQ(kdp.front(), "-2");
    EXPECT_EQ(kdp.back(), "9");
}

TEST(LegendLabels, TextFormats) {
    bool small = false;
    EXPECT_EQ(render::LegendLabelText(0.05f, 0.05f, small), "5.0E-02");
    EXPECT_TRUE(small);
    EXPECT_EQ(render::LegendLabelText(2.5f, 2.5f, small), "2.5");
    EXPECT_FALSE(small);
    EXPECT_EQ(render::LegendLabelText(3, 3, small), "3");
    EXPECT_EQ(render::LegendLabelText(5, 10, small), "05");
    EXPECT_EQ(render::LegendLabelText(0, 0, small), "0");
}

TEST(LegendLabels, OverlappingLabelsAlternateRows) {
    // 1016 - 16 = 1000 pixels for 0..100: labels 10 pixels apart, 15 pixels wide.
    const auto layout = LayoutLegendLabels({0, 1, 2, 3, 100}, true, 0, 0, "", 1016, 27, Width15);
    ASSERT_EQ(layout.items.size(), 5u);
    EXPECT_TRUE(layout.staggered);
    const auto &l = layout.items;
    EXPECT_TRUE(l[0].up);
    EXPECT_FALSE(l[1].up);
    EXPECT_TRUE(l[1].small);
    EXPECT_TRUE(l[2].up);
    // Upper row: -4 below a first legend; lower rows of a staggered legend, the small 3 px lower.
    EXPECT_EQ(l[0].Y, 27 - 4);
    EXPECT_EQ(l[1].Y, 27 + 21 - 4);
    EXPECT_EQ(l[3].Y, 27 + 18 - 4);
    EXPECT_EQ(l[4].X, 1000 - 2 - 45 + 16);
}

TEST(LegendLabels, CollidingLabelsAreHidden) {
    // 0, 4, 8 ... 4 pixels apart on the lower row: each label hides the one before it.
    const auto layout = LayoutLegendLabels({0, 1, 2, 100}, true, 0, 0, "", 416, 0, Width10);
    for (const TLegendLabelItem &l : layout.items)
        EXPECT_GE(l.Y, 0);
    EXPECT_LT(layout.items.size(), 4u);
    EXPECT_EQ(layout.items.back().pStr, "100");
}

// The labels are drawn centred: no two in a row touch, for the reflectivity palette's steps (5 twice)
// over the widths of a narrow and a wide window, and for labels crowded at the bar's right end.
TEST(LegendLabels, NoTwoLabelsInARowTouch) {
    const std::vector<float> reflectivity = {-30, 5, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80};
    const auto width = [](const std::string &text) { return 8.4f * static_cast<float>(text.size()); };
    struct Case {
        std::vector<float> steps;
        int32_t target;
    };
    const Case cases[] = {{reflectivity, 1024},
                          {reflectivity, 1127},
                          {reflectivity, 1920},
                          {{0, 10, 20, 96, 97, 98, 99, 100}, 600},
                          {{-30, -25, 75, 80}, 320}};
    for (const Case &c : cases) {
        const auto layout = LayoutLegendLabels(c.steps, true, 0, 0, "dBZ", c.target, 27, width);
        ASSERT_FALSE(layout.items.empty()) << c.target;
        EXPECT_EQ(layout.items.back().pStr, c.steps.back() == 80 ? "80" : "100") << "the last value stays";
        for (size_t i = 0; i < layout.items.size(); ++i)
            for (size_t k = i + 1; k < layout.items.size(); ++k) {
                const TLegendLabelItem &a = layout.items[i], &b = layout.items[k];
                if (a.up != b.up)
                    continue;
                EXPECT_GE(2 * std::abs(a.X - b.X), a.width + b.width)
                    << c.target << ": \"" << a.pStr << "\" at " << a.X << " and \"" << b.pStr << "\" at " << b.X;
            }
    }
}

// A brightness-temperature legend at 1280 pixels: the first label ("190", centred where the bar
// starts) keeps clear of the unit "K" drawn at the left, instead of reading "K190".
TEST(LegendLabels, TheFirstLabelKeepsClearOfTheUnit) {
    std::vector<float> steps;
    for (float k = 190; k <= 310; k += 10)
        steps.push_back(k);
    for (const char *unit : {"K", "dBZ", "%"}) {
        const auto layout = LayoutLegendLabels(steps, true, 0, 0, unit, 1280, 0, Width10);
        ASSERT_FALSE(layout.items.empty()) << unit;
        const TLegendLabelItem &first = layout.items.front();
        EXPECT_EQ(first.pStr, "190") << unit;
        EXPECT_GE(2 * first.X - first.width, 2 * (5 + Width10(unit) + 3)) << unit << ": first label at " << first.X;
        for (size_t i = 1; i < layout.items.size(); ++i) {
            if (layout.items[i].up == first.up) {
                EXPECT_GE(2 * std::abs(layout.items[i].X - first.X), first.width + layout.items[i].width) << unit;
            }
        }
    }
}

TEST(LegendLabels, RangeRule) {
    TMapColorPalette p;
    p.colorPalette.colors = {{0, 0, false, 0, 0}, {0, 0, false, 0, 30}};
    EXPECT_TRUE(render::LegendUsesPaletteRange(p, 0, 30));
    EXPECT_FALSE(render::LegendUsesPaletteRange(p, 5, 25));
    EXPECT_FALSE(render::LegendUsesPaletteRange(TMapColorPalette{}, 0, 30));
}

// ---------------------------------------------------------------------------------------------

constexpr uint32_t kW = 320, kH = 160;

class LegendFrame : public FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {int32_t(kW), int32_t(kH)};
        DrawTargetSizeF = {float(kW), float(kH)};
        saved_ = render::LegendSources;
        render::LegendSources = {};
        for (int row : {render::lrNationalRadar, render::lrNEXRAD, render::lrMRMS})
            render::LegendSources[size_t(row)] = [](std::vector<render::TLegendRequest> &r) {
                render::TLegendRequest q;
                q.palette = "TestRamp";
                q.unit = "dBZ";
                r.push_back(q);
                return true;
            };
    }
    void TearDown() override {
        ReleaseLegendResources();
        render::LegendSources = saved_;
        ResetKeptFrameState();
        FrameEnv::TearDown();
    }
    // The layers of the national radar (33), NEXRAD (31) and MRMS (32) in a walk of the frame, those
    // with data drawing (a clear of the back buffer), the others drawing nothing.
    static void WalkLayers(bool nationalRadar, bool nexrad, bool mrms) {
        const auto draws = [](int32_t) { GetDeviceContext()->ClearRenderTargetView(BackBufferRTV, kClear); };
        const auto nothing = [](int32_t) {};
        render::LayerRoutines.Draw[33] = nationalRadar ? +draws : +nothing;
        render::LayerRoutines.Draw[31] = nexrad ? +draws : +nothing;
        render::LayerRoutines.Draw[32] = mrms ? +draws : +nothing;
        RenderDataLayers(0);
    }
    static inline const float kClear[4] = {1, 1, 1, 1};
    std::array<render::TLegendSource, render::lrCount> saved_;
};

TEST_F(LegendFrame, ThreeLegendsOverTheBackdrop) {
    if (!Start())
        return;
    // Red at 0 to blue at 100 (after the renderer start loaded the empty palettes folder).
    TMapColorPalette ramp;
    ramp.name = "TestRamp";
    ramp.colorPalette.colors = {{0xFFFF0000u, 0xFFFF0000u, false, 0, 0}, {0xFF0000FFu, 0xFF0000FFu, false, 0, 100}};
    ramp.LowValue = 0;
    ramp.HighValue = ramp.ValueRange = 100;
    ColorPalettes.push_back(ramp);
    DrawTargetSize = {int32_t(kW), int32_t(kH)};
    DrawTargetSizeF = {float(kW), float(kH)};
    FrameTick = 1000;
    WalkLayers(true, true, true);
    RebuildRasterLegends();
    ASSERT_EQ(RasterLegends.size(), 3u);
    EXPECT_EQ(render::LegendAreaHeight.load(), 81);
    EXPECT_EQ(ProbeReleaseTick.load(), 1200u);
    ASSERT_TRUE(RasterLegendVS) << StartupErrorLog;

    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgba = DrawLegendsOverWhite(w, h);
    ASSERT_EQ(w, kW);
    // The backdrop: dark at the top, clear from row 93 on.
    const int unitRight = int(std::lround(LegendTextWidth("dBZ") + 16));
    EXPECT_LT(Pixel(rgba, w, 2, 20).r, 60) << Pixel(rgba, w, 2, 20);
    EXPECT_TRUE(testsupport::Near(Pixel(rgba, w, 2, 94), {255, 255, 255, 255}, 2)) << Pixel(rgba, w, 2, 94);
    EXPECT_GT(Pixel(rgba, w, 2, 88).r, Pixel(rgba, w, 2, 60).r);
    // The first bar (rows 0..6) runs from red at its left end to blue at the right.
    const testsupport::TRGBA left = Pixel(rgba, w, uint32_t(unitRight + 2), 3), right = Pixel(rgba, w, kW - 2, 3);
    EXPECT_GT(left.r, 200) << left;
    EXPECT_LT(left.b, 60) << left;
    EXPECT_GT(right.b, 200) << right;
    EXPECT_LT(right.r, 60) << right;
}

// Two reflectivity legends stacked (as the precipitation-type legends are), their labels placed with
// the legend font: none is drawn over another, on either row of its legend or across the two
// legends, for the default palette (18 and 20, 34 and 35 are steps of it; 5 is a step twice), over
// the widths of a narrow and a wide map. Rows closer than the font's text height must not share
// columns; the columns are those the drawn text covers.
TEST_F(LegendFrame, StackedReflectivityLabelsAreDrawnClearOfEachOther) {
    if (!Start())
        return;
    fonttest::EnsureFontSystem();
    TDirect3DFont font("Roboto Condensed", 19.5f, 0.01f, 1, 0, 0);
    TDirect3DFont *const saved = GeneralSmallFont;
    GeneralSmallFont = &font;
    TMapColorPalette br3;
    br3.name = "TestBR3";
    for (const float v :
         {-30.f, 5.f, 5.f, 12.f, 18.f, 20.f, 28.f, 34.f, 35.f, 42.f, 48.f, 50.f, 58.f, 62.f, 68.f, 72.f, 80.f})
        br3.colorPalette.colors.push_back({0xFF00FF00u, 0xFF00FF00u, false, 0, v});
    const float height = font.GetApproximateTextDimensions("0123456789").Y;
    ASSERT_GT(height, 8);
    for (const int32_t target : {1024, 1280, 1600, 1920}) {
        DrawTargetSize = {target, 700};
        DrawTargetSizeF = {float(target), 700.f};
        FreeRasterLegends();
        AddRasterLegend("dBZ", &br3, true, 75, -20);
        AddRasterLegend("dBZ", &br3, true, 75, -20);
        ASSERT_EQ(RasterLegends.size(), 2u);
        struct TDrawn {
            std::string text;
            float left, right, y;
        };
        std::vector<TDrawn> drawn;
        for (const TRasterLegendObject &L : RasterLegends) {
            EXPECT_GE(L.legendItems.size(), 6u) << target;
            EXPECT_EQ(L.legendItems.back().pStr, "80") << target;
            int fives = 0;
            for (const TLegendLabelItem &l : L.legendItems) {
                fives += l.pStr == "5";
                // Drawn centred on X at Y + 7.
                const std::optional<TFloatRect> r = render::TextPixelRect(&font, l.pStr, 0, 0);
                ASSERT_TRUE(r) << l.pStr;
                const float half = (r->Right - r->Left) / 2;
                drawn.push_back({l.pStr, float(l.X) - half, float(l.X) + half, float(l.Y + 7)});
            }
            EXPECT_LE(fives, 1) << target;
        }
        for (size_t i = 0; i < drawn.size(); ++i)
            for (size_t k = i + 1; k < drawn.size(); ++k) {
                const TDrawn &a = drawn[i], &b = drawn[k];
                EXPECT_FALSE(std::fabs(a.y - b.y) < height && a.left < b.right && b.left < a.right)
                    << target << ": \"" << a.text << "\" (" << a.left << ".." << a.right << " at " << a.y << ") and \""
                    << b.text << "\" (" << b.left << ".." << b.right << " at " << b.y << ")";
            }
    }
    FreeRasterLegends();
    GeneralSmallFont = saved;
}

// A layer switched on with no data draws nothing, and shows no legend; once it draws, the next frame
// builds the legends with its own.
TEST_F(LegendFrame, ALegendShowsOnlyForALayerThatDrewItsData) {
    if (!Start())
        return;
    TMapColorPalette ramp;
    ramp.name = "TestRamp";
    ramp.colorPalette.colors = {{0xFFFF0000u, 0xFFFF0000u, false, 0, 0}, {0xFF0000FFu, 0xFF0000FFu, false, 0, 100}};
    ColorPalettes.push_back(ramp);
    DrawTargetSize = {int32_t(kW), int32_t(kH)};
    DrawTargetSizeF = {float(kW), float(kH)};
    SetRenderTarget(&BackBufferRTV);
    WalkLayers(false, true, false);
    RebuildRasterLegends();
    EXPECT_EQ(RasterLegends.size(), 1u) << "only NEXRAD drew";
    LegendRebuildRequested = false;
    DrawRasterLegends();
    EXPECT_FALSE(LegendRebuildRequested.load()) << "nothing changed";
    WalkLayers(true, true, true);
    DrawRasterLegends();
    EXPECT_TRUE(LegendRebuildRequested.load()) << "two layers began to draw";
    RebuildRasterLegends();
    EXPECT_EQ(RasterLegends.size(), 3u);
    LegendRebuildRequested = false;
}

} // namespace
