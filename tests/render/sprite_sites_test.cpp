// The renderer's own point layers: the radar-site sprites built from a test table (hidden TDWRs,
// labels of unselected sites, offline sites, hover, the layer's fade), the point-marker text read
// at start-up and its hand-over between threads, and the icons drawn off-screen on their pixels.
#include "frame_test_support.h"
#include "render_dx11_test_support.h"

#include "core/settings.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "support/test_camera.h"

#include <cmath>
#include <thread>

using namespace dx11test;
using testsupport::Near;
using testsupport::TRGBA;

namespace {

// ---- point markers

TEST(PointMarkerText, EntriesWithBadNumbersOrTwoPiecesAreDropped) {
    // Entries are split at the bar and their pieces at the dollar sign, in the order latitude,
    // longitude, name. The second entry fails on its numbers and the third has no name piece, and
    // neither stops the good entry from being kept.
    const auto markers = ParsePointMarkers("41.500000$-70.200000$Home|abc$def$Bad|40.1$-71.2");
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_FLOAT_EQ(markers[0].x, -70.2f);
    EXPECT_FLOAT_EQ(markers[0].y, 41.5f);
    EXPECT_EQ(markers[0].name, "Home");
}

// A trailing dollar sign still makes a third, empty piece, so "1$2$" counts, while an empty entry
// before or after a bar adds nothing. A decimal comma is a bad number whatever the locale would
// say.
TEST(PointMarkerText, NamesMayBeEmptyAndEmptyTextGivesNone) {
    struct Case {
        const char *text;
        size_t count;
    } cases[] = {{"", 0}, {"|", 0}, {"1$2$", 1}, {"1$2$a|3$4$b|", 2}, {"1,5$2$comma", 0}, {"nodollar", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(ParsePointMarkers(c.text).size(), c.count) << c.text;
}

// The text gives the latitude first but a marker keeps the longitude in x, hence 20 and not 10 for
// Away.
TEST(PointMarkerText, StartUpReadsTheConfiguration) {
    Configuration.pointMarkers = "41.5$-70.2$Home|10$20$Away";
    LoadPointMarkers();
    const auto markers = PointMarkers.Snapshot();
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[1].name, "Away");
    EXPECT_FLOAT_EQ(markers[1].x, 20.0f);
    // Both the configuration and the marker list are global, so they are emptied for the tests
    // that follow.
    Configuration.pointMarkers = std::string();
    PointMarkers.Clear();
}

// One thread appends while the other copies. Each copy must be at least as long as the one before
// it and hold finished names; a copy taken in the middle of an append would show a torn or missing
// entry.
TEST(PointMarkerList, TheDrawingThreadReadsWholeCopiesWhileMarkersAreAdded) {
    TPointMarkerList list;
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            list.Add({float(i), float(i), "m" + std::to_string(i), 0});
    });
    // The loop uses EXPECT and not ASSERT: an early return would skip the join, and destroying a
    // thread that is still joinable ends the process.
    size_t last = 0;
    for (int i = 0; i < 200; ++i) {
        const auto copy = list.Snapshot();
        EXPECT_GE(copy.size(), last);
        last = copy.size();
        // Looking at every 97th name keeps the 200 rounds quick while still reaching the whole
        // length of the copy, such as entries 0, 97 and 194 of 200.
        for (size_t k = 0; k < copy.size(); k += 97)
            EXPECT_EQ(copy[k].name, "m" + std::to_string(k));
    }
    // The final count is certain only once the writer has ended.
    writer.join();
    EXPECT_EQ(list.Size(), 2000u);
}

// ---- radar-site sprites

std::vector<render::TRadarSiteEntry> TestSites() {
    // The order matters: a site's index here is also its index in gVolumeTimes and its row in the
    // label texture. Index 0, KBOX, is the site the tests select. Longitude comes before latitude.
    return {{"KBOX", -71.1f, 42.0f}, {"TBOS", -70.6f, 42.3f}, {"TJUA", -71.6f, 41.7f}};
}

// The hooks set in SetUp read these globals at each call, so a test changes what the renderer sees
// by assigning to them between two frames.
int64_t gNow = 1000000;
// Below zero means that no site status has been downloaded yet.
int32_t gStatusIndex = -1;
// Unix seconds for each site, compared with gNow. SetUp leaves them as they are, so a test that
// depends on them sets all three.
int32_t gVolumeTimes[3] = {};
// The value 1 is the interact mode, in which sites react to the cursor.
int32_t gMapMode = 0;

// Builds the sprite records without drawing them. A test sets the configuration, calls Frame with
// a tick and then reads the global sprite arrays together with the counts that the call filled in.
class SiteSprites : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything is changed, so that TearDown can hand the globals back as they
        // were.
        savedConfig_ = Configuration;
        savedSettings_ = Settings;
        render::MapIconHooks = render::TMapIconHooks{};
        render::MapIconHooks.RadarSiteTable = TestSites;
        render::MapIconHooks.NowUnixSeconds = [] { return gNow; };
        render::MapIconHooks.SiteStatusIndex = [] { return gStatusIndex; };
        render::MapIconHooks.SiteVolumeTime = [](int32_t, int32_t site) { return gVolumeTimes[site]; };
        render::LayerRoutines.MapInteractionMode = [] { return gMapMode; };
        gStatusIndex = -1;
        gMapMode = 0;
        PrepareRadarSiteSprites();

        // Size, viewport and camera point are set before the projection and the camera are
        // rebuilt, because the expected screen positions are worked out from the same camera.
        DrawTargetSize = {800, 600};
        MapViewport = {0, 0, 800, 600, 0, 1};
        ViewportAspect = 800.0f / 600.0f;
        // The value 163.5 lies below 163.619, where the zoom fade begins, so the zoom takes
        // nothing away from the sprites' alpha and scale.
        testsupport::LookStraightDownAt(-71, 42, 163.5);
        InitCamera(MapCamera);
        ResetProjectionOnResize(MapCamera);
        RebuildCamera(MapCamera);
        // Far outside the target, so that no site is hovered unless a test moves the cursor there.
        CursorScreenPos.X = -10000;
        CursorScreenPos.Y = -10000;

        TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
        rs = TZRK4ConfigurationRadarSites{};
        rs.SitesColor = {10, 20, 30}; // blue, green, red
        rs.CurrentSiteColor = {40, 50, 60};
        rs.OfflineSiteColor = {70, 80, 90};
        rs.Alpha = 1;
        rs.FadeOutAlpha = 0.5f;
        rs.Scale = 1;
        rs.OfflineSiteVolumeAgeMins = 10;
        Settings.nexradSiteIdx = 0;
        // The layer is shown and its fade-in has ended.
        Settings.nexradSitesOn = false;
        // A frame with the layer off comes first, so that the next one sees it being switched on
        // at a known tick.
        Frame(1000);
        Settings.nexradSitesOn = true;
        // The fade-in starts at tick 2000 and is over by 2100, the tick at which the tests build
        // their first frame.
        Frame(2000);
    }
    // The hooks point at this file's functions and the settings are shared by the whole program,
    // so both are put back for later tests.
    void TearDown() override {
        FreeOverlayTextures();
        render::MapIconHooks = render::TMapIconHooks{};
        render::LayerRoutines.MapInteractionMode = nullptr;
        Configuration = savedConfig_;
        Settings = savedSettings_;
    }
    // The layer's fades run on FrameTick alone, so a test steps through them by choosing ticks,
    // with no waiting. The result is false when there is nothing to draw, as after a finished
    // fade-out.
    bool Frame(uint32_t tick) {
        FrameTick = tick;
        return render::BuildNEXRADSiteSprites(counts_);
    }
    // Takes the index in the site table, not the index in the sprite arrays; the two differ once a
    // site is hidden.
    glm::vec3 Screen(int site) const {
        glm::vec3 s;
        ProjectToScreen(MapCamera, s, RadarSiteGlobePoints[size_t(site)]);
        return s;
    }
    // The packed colour holds alpha in the top byte, then red, green and blue. A configured {10,
    // 20, 30}, which is blue first, therefore reads 0x1E140A.
    static uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFFu; }
    static uint32_t Alpha(uint32_t argb) { return argb >> 24; }

    render::TSiteSpriteCounts counts_;
    TZRK4ConfigurationSettings savedConfig_;
    TZRK4Settings savedSettings_;
};

// Sizes and origins are packed as x * 65535 + y. A label is 100 by 32 texels and its row starts at
// y = 32 times the site's index, with x = 0. The point is 24 by 24: 24 * 65535 + 24 = 1572864. The
// label is placed 8 + 30 = 38 pixels right of the point and 3 above it.
TEST_F(SiteSprites, EverySiteGetsAPointAndALabelFromItsRow) {
    ASSERT_TRUE(Frame(2100));
    ASSERT_EQ(counts_.points, 3);
    ASSERT_EQ(counts_.labels, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RadarSiteLabelSprites[size_t(i)].TexOriginXY, uint32_t(i) * 32);
        EXPECT_EQ(RadarSiteLabelSprites[size_t(i)].SizeXY, 100u * 65535u + 32u);
        EXPECT_EQ(RadarSitePointSprites[size_t(i)].SizeXY, 1572864u);
        const glm::vec3 s = Screen(i);
        EXPECT_NEAR(RadarSitePointSprites[size_t(i)].X, s.x, 1e-3);
        EXPECT_NEAR(RadarSiteLabelSprites[size_t(i)].X, s.x + 8 + 40 * 0.75f, 1e-3);
        EXPECT_NEAR(RadarSiteLabelSprites[size_t(i)].Y, s.y - 3, 1e-3);
    }
    EXPECT_EQ(Rgb(RadarSitePointSprites[0].Color), 0x3C3228u); // the selected site
    EXPECT_EQ(Rgb(RadarSitePointSprites[1].Color), 0x1E140Au);
}

// With TBOS hidden the sprites close up, so entry 1 now belongs to TJUA. Its label must still come
// from row 2 of the texture, at y = 64; using the sprite's own index would show the text of TBOS.
TEST_F(SiteSprites, HiddenTDWRsKeepTJUA) {
    Configuration.radarSites.HideTDWRs = true;
    ASSERT_TRUE(Frame(2100));
    ASSERT_EQ(counts_.points, 2);
    ASSERT_EQ(counts_.labels, 2);
    EXPECT_EQ(RadarSiteLabelSprites[0].TexOriginXY, 0u);
    EXPECT_EQ(RadarSiteLabelSprites[1].TexOriginXY, 64u); // TJUA's row
}

// Hovering adds to the arrays and replaces nothing: the three points become four and the single
// label becomes two, with the hovered site last so that it is drawn over the others.
TEST_F(SiteSprites, PointOnlySitesShowOnlyTheSelectedLabelUntilHovered) {
    Configuration.radarSites.UnselectedSitesPointOnly = true;
    ASSERT_TRUE(Frame(2100));
    EXPECT_EQ(counts_.points, 3);
    ASSERT_EQ(counts_.labels, 1);
    EXPECT_EQ(RadarSiteLabelSprites[0].TexOriginXY, 0u);
    EXPECT_FALSE(RadarSiteHover);

    // In the interact mode, the cursor on TBOS's label area draws its label and point on top.
    gMapMode = 1;
    const glm::vec3 s = Screen(1);
    // The label's area reacts although the label itself is not drawn before the hover.
    CursorScreenPos.X = static_cast<int32_t>(s.x + 25);
    CursorScreenPos.Y = static_cast<int32_t>(s.y);
    CursorScreenPos.OnDrawTarget = true;
    ASSERT_TRUE(Frame(2100)); // tick mod 300 = 0: full blink alpha
    EXPECT_TRUE(RadarSiteHover);
    EXPECT_EQ(HoveredRadarSiteIndex, 1);
    ASSERT_EQ(counts_.labels, 2);
    EXPECT_EQ(RadarSiteLabelSprites[1].TexOriginXY, 32u);
    EXPECT_EQ(RadarSiteLabelSprites[1].Color, 0xFFFFFFFFu);
    EXPECT_EQ(counts_.points, 4);

    // The cursor gone off the map where it was: nothing is hovered.
    CursorScreenPos.OnDrawTarget = false;
    // The position is unchanged here, so only the OnDrawTarget flag can end the hover; testing the
    // coordinates alone would keep it.
    ASSERT_TRUE(Frame(2100));
    EXPECT_FALSE(RadarSiteHover);
    CursorScreenPos.OnDrawTarget = true;

    // Outside the interact mode nothing is hovered.
    gMapMode = 0;
    ASSERT_TRUE(Frame(2100));
    EXPECT_FALSE(RadarSiteHover);
    EXPECT_EQ(counts_.labels, 1);
    // SetUp resets the cursor's coordinates but not this flag.
    CursorScreenPos.OnDrawTarget = false;
}

// The limit of 10 minutes is 600 seconds and the comparison is strict: an age of 600 is still
// online and 601 is offline. TBOS is too old from the start, yet keeps the normal colour as long
// as the status index is -1.
TEST_F(SiteSprites, ASiteIsOfflineOnlyBeyondTheVolumeAge) {
    Configuration.radarSites.ShowOfflineSites = true;
    gVolumeTimes[0] = int32_t(gNow - 600); // exactly the limit: selected colour
    gVolumeTimes[1] = int32_t(gNow - 601); // beyond: offline
    gVolumeTimes[2] = int32_t(gNow);
    // Before the status was downloaded no site is offline.
    ASSERT_TRUE(Frame(2100));
    EXPECT_EQ(Rgb(RadarSitePointSprites[1].Color), 0x1E140Au);
    gStatusIndex = 0;
    ASSERT_TRUE(Frame(2100));
    EXPECT_EQ(Rgb(RadarSitePointSprites[0].Color), 0x3C3228u);
    // The offline colour {70, 80, 90}, again blue first.
    EXPECT_EQ(Rgb(RadarSitePointSprites[1].Color), 0x5A5046u);
    EXPECT_EQ(Rgb(RadarSitePointSprites[2].Color), 0x1E140Au);
}

// The fade starts with the first frame that sees the layer off, at 3000, and not at the last frame
// that showed it. At 3050 alpha and scale are both halved, at 3099 there is still something to
// draw, and from 3100 on the build reports nothing.
TEST_F(SiteSprites, SwitchingTheLayerOffFadesItOutOver100ms) {
    ASSERT_TRUE(Frame(2100));
    const uint32_t full = Alpha(RadarSitePointSprites[1].Color);
    const float fullScale = RadarSitePointSprites[1].Scale;
    // A high starting value is needed for the half to stand clearly apart from it.
    ASSERT_GT(full, 200u);
    Settings.nexradSitesOn = false;
    ASSERT_TRUE(Frame(3000));
    EXPECT_EQ(Alpha(RadarSitePointSprites[1].Color), full);
    ASSERT_TRUE(Frame(3050));
    // Alpha is stored in whole steps of a byte, so the half may be off by one.
    EXPECT_NEAR(double(Alpha(RadarSitePointSprites[1].Color)), full / 2.0, 1.0);
    EXPECT_NEAR(RadarSitePointSprites[1].Scale, fullScale / 2, 1e-4);
    ASSERT_TRUE(Frame(3099));
    EXPECT_FALSE(Frame(3100));
    EXPECT_FALSE(Frame(5000));
    // Switched on again it fades in from a fifth.
    Settings.nexradSitesOn = true;
    ASSERT_TRUE(Frame(6000));
    // The scale starts at 0.2 of its full value and not at zero, so the points are there from the
    // first frame.
    EXPECT_NEAR(RadarSitePointSprites[1].Scale, fullScale * 0.2f, 1e-4);
}

// The sheet is 128 texels wide with 32 rows of texels for each name, so three names give 96. An
// empty name keeps its blank row; dropping it would shift the rows of the sites after it.
TEST(SiteLabelSheet, EachSiteHasItsTextInItsOwnRow) {
    // Qt can lay out and draw text only once a GUI application object exists.
    frametest::EnsureGuiApplication();
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(render::DrawSiteLabelSheetWithQt({"KBOX", "TJUA", ""}, 128, rgba));
    ASSERT_EQ(rgba.size(), 128u * 96u * 4u);
    // Counts the nearly white, opaque texels of one row. The tests ask for more than 40 rather
    // than an exact number, which would depend on the installed font.
    auto whiteIn = [&](int row) {
        int n = 0;
        for (int y = row * 32; y < row * 32 + 32; ++y)
            for (int x = 0; x < 128; ++x) {
                const uint8_t *p = &rgba[(size_t(y) * 128 + x) * 4];
                n += p[0] > 200 && p[1] > 200 && p[2] > 200 && p[3] > 200;
            }
        return n;
    };
    EXPECT_GT(whiteIn(0), 40);
    EXPECT_GT(whiteIn(1), 40);
    EXPECT_EQ(whiteIn(2), 0);
}

struct TLabelCall {
    std::string text;
    TDirect3DFont *font;
    int32_t alignment;
    float x, y, alpha;
};
// Shared by the tests and not emptied by any fixture, so each test clears it before it records.
std::vector<TLabelCall> gLabelCalls;

// Stands in for the text drawing, which lets the city label tests run without a device. The hook
// is global, so each test that sets it puts it back to null.
void RecordLabel(const std::string &text, TDirect3DFont *font, int32_t alignment, float x, float y, float alpha) {
    gLabelCalls.push_back({text, font, alignment, x, y, alpha});
}

// Two labels of a city label set: Boston and Worcester.
struct TTwoCities {
    TCityLabel boston, worcester;
    TCityLabelArray set;
    TTwoCities() {
        boston.SetName("Boston");
        boston.x = -71.06f;
        boston.y = 42.36f;
        worcester.SetName("Worcester");
        worcester.x = -71.8f;
        worcester.y = 42.26f;
        // The set points at the two members beside it. A copy of this struct would still refer to
        // the labels of the first object, so the tests use it in place through references.
        set.pLabels = {&boston, &worcester};
    }
};

// At tick 2200, 200 of the 400 ms have passed: t = 0.5 and t * t = 0.25. The result is multiplied
// by the depth fade of the label's place, so even a finished label has the alpha d and not 1.
TEST_F(SiteSprites, CityLabelsFadeInCentredAndInCapitals) {
    gLabelCalls.clear();
    render::Hooks.DrawLabelText = RecordLabel;
    Configuration.citylabelFadeIn = true;
    Configuration.citylabelFadeTime = 400;
    Configuration.citylabelCaps = true;
    TTwoCities cities;
    TCityLabelArray &set = cities.set;
    set.bounds = {1, 0};        // Boston is new
    set.alphaCount = {2000, 0}; // its fade started at 2000
    FrameTick = 2200;           // half-way: t^2 = 0.25
    DrawCityLabels(set);
    ASSERT_EQ(gLabelCalls.size(), 2u);
    glm::vec3 g, s;
    LatLonToGlobe(g, -71.06f, 42.36f);
    ProjectToScreen(MapCamera, s, g);
    const float d = DepthFadeFactor(s.z);
    EXPECT_EQ(gLabelCalls[0].text, "BOSTON");
    EXPECT_EQ(gLabelCalls[0].alignment, 2);
    EXPECT_NEAR(gLabelCalls[0].x, s.x, 1e-3);
    EXPECT_NEAR(gLabelCalls[0].alpha, 0.25f * d, 1e-5);
    // The mark for a new label stays until its fade is over; Worcester, whose mark is 0, does not
    // fade in.
    EXPECT_EQ(set.bounds[0], 1);
    EXPECT_EQ(gLabelCalls[1].text, "WORCESTER");
    FrameTick = 2400; // done: full and no longer new
    DrawCityLabels(set);
    // The calls of the second draw follow the two of the first, so index 2 is Boston again.
    EXPECT_NEAR(gLabelCalls[2].alpha, d, 1e-5);
    EXPECT_EQ(set.bounds[0], 0);
    render::Hooks.DrawLabelText = nullptr;
}

// A city label that would lie under the colour legends, under the time stamps and status lines
// below them or against an information box is left out; the others are drawn.
TEST_F(SiteSprites, CityLabelsStayOutFromUnderTheLegendsAndStatusLines) {
    gLabelCalls.clear();
    render::Hooks.DrawLabelText = RecordLabel;
    Configuration.citylabelFadeIn = false;
    Configuration.citylabelCaps = false;
    TTwoCities cities;
    TCityLabelArray &set = cities.set;
    const TCityLabel &boston = cities.boston, &worcester = cities.worcester;
    set.bounds = {0, 0};
    set.alphaCount = {0, 0};
    // Projects a label the way the drawing does, so that the blocking areas below can be placed
    // around its real position.
    const auto screen = [](const TCityLabel &l) {
        glm::vec3 g, s;
        LatLonToGlobe(g, l.x, l.y);
        ProjectToScreen(MapCamera, s, g);
        return s;
    };
    const glm::vec3 b = screen(boston), w = screen(worcester);
    ASSERT_GT(w.x, 1) << "both on screen";
    // Draws the set once and returns the names that got through, in drawing order.
    const auto drawn = [&] {
        gLabelCalls.clear();
        DrawCityLabels(set);
        std::vector<std::string> names;
        for (const TLabelCall &c : gLabelCalls)
            names.push_back(c.text);
        return names;
    };
    render::LegendAreaHeight = 0;
    render::TimestampLabelsArea = {};
    EXPECT_EQ(drawn(), (std::vector<std::string>{"Boston", "Worcester"}));
    // Legends reaching down to Boston's text.
    render::LegendAreaHeight = static_cast<int32_t>(std::max(b.y, w.y) + 20);
    EXPECT_TRUE(drawn().empty()) << "under the legends";
    // A status line over Worcester alone.
    render::LegendAreaHeight = 0;
    // A box of 10 by 6 pixels around Worcester's centre, too small to reach Boston.
    render::TimestampLabelsArea = {w.x - 5, w.y - 3, w.x + 5, w.y + 3};
    EXPECT_EQ(drawn(), std::vector<std::string>{"Boston"});
    render::TimestampLabelsArea = {};
    // The strike count box (an information box, kept in device units) ending two pixels short of
    // Worcester's text, whose label would touch it.
    const auto width = static_cast<float>(DrawTargetSize.Width), height = static_cast<float>(DrawTargetSize.Height);
    // Estimates the left end of the centred text as 9 letters of 7 pixels: half of 63 puts it 31.5
    // pixels left of the city.
    const float labelLeft = w.x - 7.0f * 9 / 2;
    // Converts pixels to device units, which run from -1 to 1 with y upwards. At a width of 800, x
    // = 400 becomes 0; at a height of 600, y = 600 becomes -1. As y is flipped, the record holds
    // the bottom before the top.
    auto box = [&](float left, float top, float right, float bottom) {
        render::InfoBoxRects.update([&](render::TInfoBoxRects &rects) {
            rects[3] = {left / width * 2 - 1, 1 - bottom / height * 2, right / width * 2 - 1, 1 - top / height * 2};
        });
    };
    // The gap of two pixels does not save the label, because some room is kept around the text;
    // the gap of 40 in the next case is enough.
    box(labelLeft - 120, w.y - 10, labelLeft - 2, w.y + 10);
    EXPECT_EQ(drawn(), std::vector<std::string>{"Boston"}) << "touching the strike count box";
    box(labelLeft - 120, w.y - 10, labelLeft - 40, w.y + 10);
    EXPECT_EQ(drawn(), (std::vector<std::string>{"Boston", "Worcester"})) << "clear of the box";
    // Emptied again, since the boxes are global and would hide labels in later tests.
    render::InfoBoxRects.update([](render::TInfoBoxRects &rects) { rects = {}; });
    render::Hooks.DrawLabelText = nullptr;
}

// The fade falls from 1 to 0 over a zoom range of about 0.249, from 163.619 to 163.869, and is one
// half in the middle. Both ends are exact, so no faint remainder is left to draw.
TEST(SiteZoomFade, FullBelowAndGoneAboveTheZoomRange) {
    EXPECT_EQ(render::RadarSiteZoomFade(163.0), 1.0f);
    EXPECT_EQ(render::RadarSiteZoomFade(163.619403155556), 1.0f);
    EXPECT_NEAR(render::RadarSiteZoomFade(163.619403155556 + 0.249180555555 / 2), 0.5f, 1e-5);
    EXPECT_EQ(render::RadarSiteZoomFade(163.868583711111), 0.0f);
    EXPECT_EQ(render::RadarSiteZoomFade(165.5), 0.0f);
}

// ---- drawn off-screen

class MapIconDraw : public DX11Env {
protected:
    // The textures and sprite resources belong to the device, so they are freed before the base
    // class ends its part.
    void TearDown() override {
        FreeOverlayTextures();
        FreeSpriteResources();
        render::MapIconHooks = render::TMapIconHooks{};
        PointMarkers.Clear();
        Configuration = savedConfig_;
        Settings = savedSettings_;
        DX11Env::TearDown();
    }
    // Returns false instead of asserting, so the test itself can stop. The settings are saved
    // before any step that can fail, which means TearDown has something valid to restore even
    // after a failed start.
    bool Start() {
        savedConfig_ = Configuration;
        savedSettings_ = Settings;
        // The icons are read from the Art folder under the test's own root, so it has to be there
        // before the textures are loaded.
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", Root() / "Art", fs::copy_options::recursive);
        if (!Init())
            return false;
        surface_->SetClientSize(320, 240);
        ResizeBackBuffer(320, 240);
        DrawTargetSize = {320, 240};
        CreateSpriteShaders();
        // Set before the textures are loaded, because the label texture gets one row for each site
        // of this table.
        render::MapIconHooks.RadarSiteTable = TestSites;
        LoadOverlayTextures();
        TCameraFloatPoint &c = CurrentCameraPoint;
        c = TCameraFloatPoint{};
        c.XRot = LonToCameraXRot(-71);
        c.YRot = LatToCameraYRot(42);
        c.ZPos = 163.5;
        InitCamera(MapCamera);
        ResetProjectionOnResize(MapCamera);
        RebuildCamera(MapCamera);
        // Opaque black makes a pixel that nothing was drawn on easy to recognise.
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
        return RadarSitePointTexture.Ready() && RadarSiteLabelTexture.Ready() && GPSPointTexture.Ready();
    }
    // Reads the pixel that a longitude and latitude fall on, cutting off the fraction of the
    // projected position.
    TRGBA At(const std::vector<uint8_t> &px, uint32_t w, float lon, float lat) {
        glm::vec3 g, s;
        LatLonToGlobe(g, lon, lat);
        ProjectToScreen(MapCamera, s, g);
        return Pixel(px, w, static_cast<uint32_t>(s.x), static_cast<uint32_t>(s.y));
    }
    TZRK4ConfigurationSettings savedConfig_;
    TZRK4Settings savedSettings_;
};

// Colours are configured blue first but read back red first, so {0, 0, 255} must appear as pure
// red.
TEST_F(MapIconDraw, SitesMarkersAndTheGPSPointLandOnTheirPixels) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(RadarSiteLabelTexture.Height, 3 * 32);
    TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
    rs = TZRK4ConfigurationRadarSites{};
    rs.SitesColor = {0, 0, 255};       // red
    rs.CurrentSiteColor = {0, 255, 0}; // green
    rs.Alpha = rs.FadeOutAlpha = 1;
    rs.Scale = 1;
    rs.UnselectedSitesPointOnly = true;
    Settings.nexradSiteIdx = 0;
    Settings.nexradSitesOn = false;
    FrameTick = 1000;
    // Three frames are needed: one with the layer off, one that starts the fade-in and one 200 ms
    // later, when the points have their full size and colour.
    DrawNEXRADSites();
    Settings.nexradSitesOn = true;
    FrameTick = 2000;
    DrawNEXRADSites();
    FrameTick = 2200;
    DrawNEXRADSites();
    PointMarkers.Assign({{-71.3f, 42.6f, "", 0}});
    DrawPointMarkers();
    render::MapIconHooks.GPSPosition = [](float &lon, float &lat) {
        lon = -70.4f;
        lat = 41.5f;
        return true;
    };
    DrawGPSPoint();

    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    EXPECT_TRUE(Near(At(px, w, -71.1f, 42.0f), TRGBA{0, 255, 0, 255}, 40)); // the selected site
    EXPECT_TRUE(Near(At(px, w, -70.6f, 42.3f), TRGBA{255, 0, 0, 255}, 40));
    EXPECT_TRUE(Near(At(px, w, -70.4f, 41.5f), TRGBA{0, 255, 0, 255}, 40)); // the GPS point
    // The marker: a red pin with a white dot, in a cell of its own (not an earthquake ring).
    glm::vec3 g, m;
    LatLonToGlobe(g, -71.3f, 42.6f);
    ProjectToScreen(MapCamera, m, g);
    // The pin is read at two heights, three pixels below its point for the red body and two above
    // for the white dot. The position is rounded here, since the dot is too small for a cut-off
    // fraction.
    const TRGBA pin =
        Pixel(px, w, static_cast<uint32_t>(std::lround(m.x)), static_cast<uint32_t>(std::lround(m.y + 3)));
    EXPECT_GT(pin.r, 150) << pin;
    EXPECT_LT(pin.g, 120) << pin;
    const TRGBA dot =
        Pixel(px, w, static_cast<uint32_t>(std::lround(m.x)), static_cast<uint32_t>(std::lround(m.y - 2)));
    EXPECT_GT(dot.g, 150) << "the pin's dot " << dot;
    // A corner far from every icon must still have the cleared colour.
    EXPECT_TRUE(Near(Pixel(px, w, 2, 2), TRGBA{0, 0, 0, 255}, 2));
}

} // namespace

namespace {

// The ping lasts 300 ms from the first frame drawn after the request, not from the request itself.
// Its place is away from all three sites, so white there can come only from the ping.
TEST_F(MapIconDraw, TheSelectionPingGlowsAtTheClickedPointHalfWay) {
    ASSERT_TRUE(Start());
    Configuration.radarSites.Alpha = 1;
    Configuration.radarSites.Scale = 1;
    Settings.nexradSiteIdx = 0;
    Settings.nexradSitesOn = true;
    StartRadarSitePing(-70.2f, 41.4f);
    FrameTick = 5000; // the ping starts with this frame
    DrawNEXRADSites();
    EXPECT_EQ(RadarSitePingStart, 5000u);
    FrameTick = 5150; // half-way: full alpha, scale 1.125
    DrawNEXRADSites();
    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    EXPECT_TRUE(Near(At(px, w, -70.2f, 41.4f), TRGBA{255, 255, 255, 255}, 10));
    FrameTick = 5300;
    DrawNEXRADSites();
    // A start of 0 means that no ping is running.
    EXPECT_EQ(RadarSitePingStart, 0u);
}

} // namespace

namespace {

// The selected index is 1, so the second site is blue and the first red. Names start 4 pixels
// right of the point with alignment 0, unlike the city labels, which are centred with alignment 2.
TEST_F(MapIconDraw, CustomRadarSitesDrawTheirIconAndName) {
    ASSERT_TRUE(Start());
    gLabelCalls.clear();
    render::Hooks.DrawLabelText = RecordLabel;
    TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
    rs = TZRK4ConfigurationRadarSites{};
    rs.SitesColor = {0, 0, 255};       // red
    rs.CurrentSiteColor = {255, 0, 0}; // blue
    rs.Alpha = rs.FadeOutAlpha = 1;
    render::MapIconHooks.CustomRadarSites = [] {
        return std::vector<render::TCustomRadarSite>{{"Mobile One", "MA", "Field", -71.1f, 42.0f, 0},
                                                     {"Mobile Two", "MA", "Hill", -70.4f, 41.5f, 0}};
    };
    render::MapIconHooks.SelectedCustomRadar = [] { return 1; };
    DrawCustomRadarSites();
    render::Hooks.DrawLabelText = nullptr;
    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    EXPECT_TRUE(Near(At(px, w, -71.1f, 42.0f), TRGBA{255, 0, 0, 255}, 40));
    EXPECT_TRUE(Near(At(px, w, -70.4f, 41.5f), TRGBA{0, 0, 255, 255}, 40));
    ASSERT_EQ(gLabelCalls.size(), 2u);
    EXPECT_EQ(gLabelCalls[1].text, "Mobile Two");
    EXPECT_EQ(gLabelCalls[1].alignment, 0);
    glm::vec3 g, s;
    LatLonToGlobe(g, -70.4f, 41.5f);
    ProjectToScreen(MapCamera, s, g);
    EXPECT_NEAR(gLabelCalls[1].x, s.x + 4, 1e-3);
}

} // namespace
