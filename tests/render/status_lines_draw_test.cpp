// The status lines the overlay pass stacks on the map, drawn with the map's own fonts on a map as
// wide as a 1280-pixel window leaves beside its side bar: however long a line (a host address longer
// than the map is wide, the list of model files a layer misses, a shader compiler's message), no
// letter of it reaches the map's right edge, where it would be cut off under the side bar, and no
// letter of it is lost.
#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"

#include "font_draw_support.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace render;

namespace {

constexpr uint32_t kMapW = 1024, kMapH = 360;

std::vector<std::string> Stamped;

// The text of a line without its breaks and blanks: what a user reads of it, whatever its breaks.
std::string Letters(const std::string &text) {
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char c) { return c != ' ' && c != '\r' && c != '\n'; });
    return out;
}

class StatusLinesDraw : public fonttest::TMapTextDraw {
protected:
    StatusLinesDraw(uint32_t width = kMapW, uint32_t height = kMapH) : TMapTextDraw(width, height) {}
    void SetUp() override {
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        core::ReadConfigurationFrom(empty, Configuration);
        ReadProductStatus(&empty, "ProductStatus");
        Hooks = THooks{};
        OverlayHooks = TOverlayHooks{};
        ResetOverlayState();
        Configuration.generalShowMapTimestamp = false;
        MapInteractionMode = mimExplore;
        net::ResetLoaderStatus();
        StatusLine1 = std::string();
        TMapTextDraw::SetUp();
    }
    void TearDown() override {
        net::ResetLoaderStatus();
        StatusLine1 = std::string();
        OverlayHooks = TOverlayHooks{};
        ResetOverlayState();
        TMapTextDraw::TearDown();
    }

    // The lines as the pass stacks them (recorded, not drawn), then the pass drawn.
    std::vector<std::string> StackAndDraw() {
        Stamped.clear();
        OverlayHooks.DrawTimestampLine = [](const std::string &text, float, float, float, bool) {
            Stamped.push_back(text);
        };
        RenderOverlays(false);
        OverlayHooks.DrawTimestampLine = nullptr;
        Draw([] { RenderOverlays(false); });
        return Stamped;
    }
};

const std::string kLongAddress = "http://127.0.0.1:18115/mirror-of-the-national-centers-for-environmental-prediction-"
                                 "operational-model-archive-and-distribution-system/pub";

struct TStatusCase {
    const char *what;
    std::function<void()> set;
    std::function<std::string()> line; // what the user must be able to read in full
};

TEST_F(StatusLinesDraw, NoStatusLineRunsPastTheMapsRightEdgeAndNoneLosesALetter) {
    const std::vector<TStatusCase> cases = {
        {"a host address longer than the map is wide",
         [] {
             net::SetLoaderWait("Raster",
                                net::TLoaderWait{"National radar, GOES-16 CONUS", "StaticData", kLongAddress});
             net::NoteExchangeFailure(kLongAddress + "/x", "HTTP 404 File not found");
         },
         [] { return net::LoaderStatusLine("Raster"); }},
        {"the model files a layer misses",
         [] {
             net::SetLoaderWait("STP", net::TLoaderWait{"STP/SCP", "NOMADS", "http://127.0.0.1:18115",
                                                        "rap.t23z.awp130pgrbf01.grib2.idx (HTTP 404 File not found), "
                                                        "\":TMP:2 m above ground:\" (not in "
                                                        "rap.t22z.awp130pgrbf01.grib2.idx), "
                                                        "rap.t21z.awp130pgrbf01.grib2.idx (HTTP 404 File not found) "
                                                        "and 2 more"});
         },
         [] { return net::LoaderStatusLine("STP"); }},
        {"a shader compiler's message",
         [] {
             StatusLine1 = std::string(
                 "GOES-16 CONUS: \"Day Cloud Phase Distinction\" does not compile: "
                 "ERROR:/tmp/viz4/shaders/rgb/day_cloud_phase_distinction_of_the_users_own_product_list.hlsl:14:"
                 "'BAND13':undeclared_identifier_in_the_product_code_that_was_typed_into_the_editor_window");
         },
         [] { return StatusLine1.load(); }},
    };
    for (const TStatusCase &c : cases) {
        SCOPED_TRACE(c.what);
        net::ResetLoaderStatus();
        StatusLine1 = std::string();
        c.set();
        const std::vector<std::string> stacked = StackAndDraw();
        ASSERT_EQ(stacked.size(), 1u);
        EXPECT_NE(stacked[0].find("\r\n"), std::string::npos) << stacked[0];
        EXPECT_EQ(Letters(stacked[0]), Letters(c.line()));
        EXPECT_GT(Count(0, 0, kMapW / 2, kMapH, [](const auto &p) { return !fonttest::Background(p); }), 500)
            << "the line is drawn";
        EXPECT_EQ(Count(kMapW - 6, 0, kMapW, kMapH, [](const auto &p) { return !fonttest::Background(p); }), 0)
            << "letters reach the map's right edge: " << stacked[0];
    }
}

// The stack keeps one gap between its labels: a status line broken into several lines leaves the next
// one the gap two one-line labels leave between them, so that on a low map the lines below it are
// not pushed off the map's bottom by empty room.
TEST_F(StatusLinesDraw, ABrokenLineLeavesTheNextTheGapOfAOneLineLabel) {
    struct TStamp {
        std::string text;
        float y;
    };
    static std::vector<TStamp> stamps;
    stamps.clear();
    OverlayHooks.DrawTimestampLine = [](const std::string &text, float, float y, float, bool) {
        stamps.push_back({text, y});
    };
    net::SetLoaderWait("GLM", net::TLoaderWait{"Lightning", "StaticData", "http://127.0.0.1:9"});
    net::SetLoaderWait("METAR", net::TLoaderWait{"METAR observations", "NWSGateway", "http://127.0.0.1:9"});
    net::SetLoaderWait("Raster", net::TLoaderWait{"National radar, GOES-16 CONUS", "StaticData", kLongAddress});
    net::SetLoaderWait("Marine", net::TLoaderWait{"Marine observations", "NDBC", "http://127.0.0.1:9"});
    RenderOverlays(false);
    ASSERT_EQ(stamps.size(), 4u);
    std::vector<TFloatRect> r;
    for (const TStamp &s : stamps) {
        const std::optional<TFloatRect> rect = TextPixelRect(TimestampFont, s.text, 20, s.y);
        ASSERT_TRUE(rect) << s.text;
        r.push_back(*rect);
    }
    ASSERT_EQ(std::count(stamps[0].text.begin(), stamps[0].text.end(), '\n'), 0) << stamps[0].text;
    ASSERT_GE(std::count(stamps[2].text.begin(), stamps[2].text.end(), '\n'), 2) << stamps[2].text;
    const float oneLineGap = r[1].Top - r[0].Bottom;
    EXPECT_GT(oneLineGap, 0);
    EXPECT_NEAR(r[3].Top - r[2].Bottom, oneLineGap, 2);
}

// However narrow the room, every line of a broken text fits it (a line of one character aside), no
// character is split between two lines and the text's own lines stay apart.
TEST_F(StatusLinesDraw, BrokenLinesFitTheirRoomAndKeepEveryCharacter) {
    const std::string text =
        "Surface winds 250\u00B0 at 45 kt from " + kLongAddress + "\r\nsecond line: " + kLongAddress;
    for (const float width : {30.0f, 300.0f, 900.0f}) {
        SCOPED_TRACE(width);
        const std::string wrapped = WrapToWidth(TimestampFont, text, width);
        EXPECT_EQ(Letters(wrapped), Letters(text));
        EXPECT_NE(wrapped.find("\r\ns"), std::string::npos) << "the second line starts a line, not indented";
        size_t start = 0;
        for (bool first = true; start < wrapped.size(); first = false) {
            const size_t end = std::min(wrapped.find("\r\n", start), wrapped.size());
            const std::string line = wrapped.substr(start, end - start);
            start = end + 2;
            const std::optional<TFloatRect> r = TextPixelRect(TimestampFont, first ? line : ".\r\n" + line, 0, 0);
            ASSERT_TRUE(r);
            if (Letters(line).size() > 1) {
                EXPECT_LE(r->Right, width) << line;
            }
            EXPECT_EQ(line.find("\u00B0") == std::string::npos, line.find('\xC2') == std::string::npos) << line;
        }
    }
}

// The map of a 1280 x 720 window, beside the side bar and between the header, the timeline and the
// status bar.
constexpr uint32_t kSmallMapW = 1024, kSmallMapH = 450;

class SmallWindowStatusStack : public StatusLinesDraw {
protected:
    SmallWindowStatusStack() : StatusLinesDraw(kSmallMapW, kSmallMapH) {}
    void TearDown() override {
        LogoTexture.Free();
        StatusLinesDraw::TearDown();
    }
};

struct TDrawnLine {
    std::string text;
    TFloatRect rect;
};
std::vector<TDrawnLine> DrawnLines;

bool Overlap(const TFloatRect &a, const TFloatRect &b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// A dozen layers showing data of feeds that fail and three waiting for their first data, on a 1280 x
// 720 window with the logo in its corner and the strike-count box on: the stack stays on the map,
// clear of the logo and the box; the lines of the layers whose data on the map is no longer current
// come first; those without room are folded into one line naming them, and the pointer on that line
// lists every line whole.
TEST_F(SmallWindowStatusStack, ADozenFailingLayersStayOnTheMapAndEveryLineIsReachable) {
    const std::string host = "http://127.0.0.1:18115";
    const std::vector<std::string> failing = {
        "Level 2 radar KTLX", "Level 3 radar KTLX",  "National radar", "GOES-16 CONUS",
        "Lightning",          "NWS warnings",        "Severe Watches", "SPC Day 1 Convective Outlook",
        "METAR observations", "Marine observations", "Earthquakes",    "GFS 2m Temperature"};
    MapTime = core::EncodeDateTime(2025, 12, 1, 14, 10);
    for (size_t i = 0; i < failing.size(); ++i) {
        const std::string feed = host + "/feed" + std::to_string(i);
        net::SetLoaderShown("Shown" + std::to_string(10 + i),
                            net::TLoaderShown{failing[i], "StaticData", feed, NowUTC() - 7.0 / 1440});
        net::NoteExchangeFailure(feed, "HTTP 503 Service Unavailable");
    }
    for (const char *waiting : {"Fire detections (VIIRS)", "Drought monitor", "River Gauge Observations"})
        net::SetLoaderWait(waiting, net::TLoaderWait{waiting, "StaticData", host});
    const std::vector<std::string> lines = net::LoaderStatusLines();
    ASSERT_EQ(lines.size(), 15u);
    Configuration.generalShowMapTimestamp = true;
    const std::vector<uint8_t> white(96 * 32 * 4, 255);
    CreateTextureFromPixels(&LogoTexture, white.data(), 96, 32, 4);
    ASSERT_TRUE(LogoTexture.Ready());
    OverlayHooks.DrawLogoAndOverlayImage = [] {};
    MapInteractionMode = mimInteract;
    Settings.lightningRenderingFlashCountBox = true;
    ProductsStatus.lightningOn = true;
    OverlayHooks.LightningStrikeCount = [] { return 1234; };

    OverlayHooks.DrawTimestampLine = [](const std::string &text, float x, float y, float, bool) {
        const std::optional<TFloatRect> r = TextPixelRect(TimestampFont, text, x, y);
        ASSERT_TRUE(r) << text;
        DrawnLines.push_back({text, *r});
    };
    DrawnLines.clear();
    RenderOverlays(false);
    ASSERT_GE(DrawnLines.size(), 3u);
    const glm::vec2 logo =
        LogoPosition(Configuration.logoCorner.load(),
                     {Configuration.logoOffset.X.load(), Configuration.logoOffset.Y.load()}, kSmallMapW, kSmallMapH);
    const TFloatRect logoRect{logo.x - 48, logo.y - 16, logo.x + 48, logo.y + 16};
    const TInfoBoxRect b = InfoBoxRects.load()[3];
    ASSERT_TRUE(b.Shown()) << "the strike-count box is drawn";
    const TFloatRect box{(b.Left + 1) / 2 * kSmallMapW, (1 - b.Top) / 2 * kSmallMapH, (b.Right + 1) / 2 * kSmallMapW,
                         (1 - b.Bottom) / 2 * kSmallMapH};
    EXPECT_LE(box.Bottom, kSmallMapH);
    for (const TDrawnLine &l : DrawnLines) {
        EXPECT_LE(l.rect.Bottom, kSmallMapH - 8.0f) << l.text;
        EXPECT_FALSE(Overlap(l.rect, logoRect)) << "the logo is drawn over " << l.text;
        EXPECT_FALSE(Overlap(l.rect, box)) << "the strike-count box is drawn over " << l.text;
    }

    // The map's time first, then the lines that matter most, then one line for the rest.
    std::string mapTime;
    FormatDisplayTime(false, nullptr, mapTime, MapTime.load());
    EXPECT_EQ(DrawnLines.front().text, mapTime);
    const TDrawnLine &fold = DrawnLines.back();
    ASSERT_EQ(fold.text.rfind("and ", 0), 0u) << fold.text;
    EXPECT_EQ(fold.text.find("\r\n"), std::string::npos) << "one line: " << fold.text;
    const size_t shown = DrawnLines.size() - 2;
    ASSERT_GE(shown, 1u);
    for (size_t i = 0; i < shown; ++i)
        EXPECT_EQ(Letters(DrawnLines[1 + i].text), Letters(lines[i]));
    EXPECT_EQ(fold.text.rfind("and " + std::to_string(lines.size() - shown) + " more: " + failing[shown], 0), 0u)
        << fold.text;

    // The fold line lists every line, whole, for a click on it (the map window shows them); the pointer
    // resting on it is told so.
    const float x = fold.rect.Left + 10, y = (fold.rect.Top + fold.rect.Bottom) / 2;
    std::vector<std::string> listed;
    ASSERT_TRUE(StatusFoldAt(x, y, &listed));
    EXPECT_EQ(listed, lines);
    EXPECT_FALSE(StatusFoldAt(x, DrawnLines[1].rect.Bottom - 2)) << "a line on show is no fold line";
    CursorScreenPos.X = static_cast<int32_t>(x);
    CursorScreenPos.Y = static_cast<int32_t>(y);
    CursorScreenPos.OnDrawTarget = true;
    RenderOverlays(false);
    EXPECT_EQ(LastHoverText(), "Click to list every status line (15)");
    EXPECT_EQ(LastMapCursor(), mcHand);
    CursorScreenPos.OnDrawTarget = false;
    OverlayHooks.DrawTimestampLine = nullptr;
}

} // namespace
