// The METAR layer drawn off-screen through layer 13 over Iowa: three stations of the real collective
// (KALO, KAMW, KEST) with their temperatures as digits in the palette's colours, a newly plotted
// station fading in over 255 ms of the frame clock, the rollover of the interact mode naming the
// hovered report, the altimeter drawn as text in the small map font, and the frame compared with a
// reference image.
#include "observations/metar_plots.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "metar_test_support.h"
#include "plot_pixels_test_support.h"
#include "render/frame_test_support.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_overlay.h"
#include "render/same_address_device_test_support.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using testsupport::TRGBA;
namespace fs = std::filesystem;

constexpr uint32_t kW = 320, kH = 240;
std::atomic<TDateTime> gMapTime{0};

struct TStationAt {
    const char *id;
    float lat, lon;
};
constexpr TStationAt kStations[] = {{"KALO", 42.55f, -92.4f}, {"KAMW", 41.9833f, -93.6167f}, {"KEST", 43.4f, -94.75f}};

struct TLabel {
    std::string text;
    float x = 0, y = 0;
};
std::vector<TLabel> gLabels;

class METARDraw : public frametest::FrameEnv {
protected:
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;

    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        render::Hooks.RenderDataLayers = RenderDataLayers;
        gMapTime = metartest::At(2024, 5, 8, 13, 54);
        render::Hooks.UpdateTimelineClock = [] { MapTime = gMapTime.load(); };
        gLabels.clear();
        render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float x, float y, float) {
            gLabels.push_back({text, x, y});
        };
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        render::LayerRoutines.Draw[13] = [](int32_t) { RenderMETARs(); };
        Configuration.starField = false;
        core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
        fs::create_directories(Root() / "Art");
        for (const char *sheet : {"TempSheet.png", "TempSheetLarge.png", "METARWxIcons.png", "WindBarbSheet3.png"})
            fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "Art" / sheet, Root() / "Art" / sheet);
        metar::ResetMETARStore();
        for (const TStationAt &s : kStations) {
            TMETARStation &st = METARStations.emplace_back();
            st.name.assign(s.id);
            st.lat = s.lat;
            st.lon = s.lon;
            METARStationVectors.push_back(metar::StationGlobePoint(s.lon, s.lat));
        }
        METARStationsLoaded = true;
        // The collective's reports in the current hour's bucket of the front set.
        const std::vector<std::string> texts = metar::SplitBulletinText(metartest::ReadFixture("collective.txt"));
        for (const std::string &t : texts)
            DecodeMETARReport(t, METARBucketsA[0], metartest::At(2024, 5, 8, 14, 30));
        METARFrontBuckets = &METARBucketsA;
        METARReloadRequest = 0;
        ProductsStatus.METAROn = true;
        ProductsStatus.metarIndex = metar::mpTemp;
        ProductsStatus.interpMETAR = true;
        RequestMETARPaletteLookup();
        ASSERT_TRUE(Start());
        testsupport::LookStraightDownAt(-93.6f, 42.7f, 163.41);
    }
    void TearDown() override {
        render::MapInteractionMode = render::mimExplore;
        ProductsStatus = savedStatus;
        render::LayerRoutines = render::TLayerRoutines{};
        metar::ResetMETARStore();
        METARPlotSet.pRender.load()->clear();
        METARPlotSet.pWork.load()->clear();
        METARPlotSet.SwitchFlag = 0;
        FrameEnv::TearDown();
    }

    bool DrawFrame(uint32_t now) {
        frametest::FakeNow = now;
        gLabels.clear();
        render::RolloverText.clear();
        return DrawAndRead(pixels_, kW, kH);
    }
    // Builds the plots for the camera of the last frame, as the city-label thread does.
    void Build() {
        RecomputeVisibleMETARs();
        ASSERT_EQ(METARPlotSet.SwitchFlag.load(), 1);
    }
    glm::vec3 Screen(const TStationAt &s) const { return testsupport::ScreenPoint(s.lon, s.lat); }
    // Pixels of the palette colour of a temperature inside the digit cell centred on a station.
    int ColouredPixels(const TStationAt &s, double fahrenheit) {
        return plottest::PaletteColouredPixels(pixels_, kW, kH, "M_2MT", fahrenheit, Screen(s));
    }
    std::vector<uint8_t> pixels_;
};

// The collective's first report of each station: KALO M04 (25 °F), KAMW 12 (54 °F), KEST 22 (72 °F).
constexpr double kTemps[] = {24.8, 53.6, 71.6};

TEST_F(METARDraw, DigitsAtTheStationsInThePalettesColoursFadingIn) {
    ASSERT_TRUE(DrawFrame(200000));
    for (const TStationAt &s : kStations) {
        const glm::vec3 at = Screen(s);
        ASSERT_TRUE(at.x > 20 && at.x < kW - 20 && at.y > 20 && at.y < kH - 20) << s.id << " " << at.x << " " << at.y;
    }
    Build();
    // The first frame with the plots starts their fade-in: nothing shows yet.
    ASSERT_TRUE(DrawFrame(200000));
    ASSERT_EQ(METARPlotSet.pRender.load()->size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ColouredPixels(kStations[i], kTemps[i]), 0) << kStations[i].id;
    // 255 ms later they are at full strength, each in the colour of its own value.
    ASSERT_TRUE(DrawFrame(200255));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(ColouredPixels(kStations[i], kTemps[i]), 12) << kStations[i].id;
    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/observations/metar_draw_reference.png",
                                        "metar_draw_actual.png");
    // A rebuild keeps the stations already drawn at full strength.
    Build();
    ASSERT_TRUE(DrawFrame(200300));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(ColouredPixels(kStations[i], kTemps[i]), 12) << kStations[i].id;
}

// The display lost and the renderer started again on a new device where the released one was: the
// digits still show, their sheets made again on the new device.
TEST_F(METARDraw, TheDigitsShowOnANewDeviceMadeWhereTheReleasedOneWas) {
    render::LayerRoutines.Draw[13] = [](int32_t) { dx11test::DrawWithTheDeviceAtOneAddress(RenderMETARs); };
    ASSERT_TRUE(DrawFrame(200000));
    Build();
    ASSERT_TRUE(DrawFrame(200000));
    ASSERT_TRUE(DrawFrame(200255));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(ColouredPixels(kStations[i], kTemps[i]), 12) << kStations[i].id << " on the first device";
    ReleaseDirect3DDevice();
    ASSERT_TRUE(Start());
    testsupport::LookStraightDownAt(-93.6f, 42.7f, 163.41);
    ASSERT_TRUE(DrawFrame(200500));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(ColouredPixels(kStations[i], kTemps[i]), 12)
            << kStations[i].id << " on the new device at the same address";
}

// Changed pixels around a station between two frames read back, by where they lie: toward a screen
// direction (radians clockwise from up, within 40 degrees), the opposite way, within a ring of the
// station, and darker than the map under them.
struct TBarbPixels {
    int toward = 0, away = 0, nearRing = 0, outside = 0, darker = 0;
};
TBarbPixels BarbPixels(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after, const glm::vec3 &at,
                       double direction) {
    TBarbPixels n;
    for (int dy = -30; dy <= 30; ++dy)
        for (int dx = -30; dx <= 30; ++dx) {
            const int x = int(std::lround(at.x)) + dx, y = int(std::lround(at.y)) + dy;
            if (x < 0 || y < 0 || x >= int(kW) || y >= int(kH))
                continue;
            const size_t i = (size_t(y) * kW + size_t(x)) * 4;
            int change = 0, lumaBefore = 0, lumaAfter = 0;
            for (size_t c = 0; c < 3; ++c) {
                change = std::max(change, std::abs(int(after[i + c]) - int(before[i + c])));
                lumaBefore += before[i + c];
                lumaAfter += after[i + c];
            }
            if (change < 40)
                continue;
            n.darker += lumaAfter < lumaBefore - 90 ? 1 : 0;
            const double r = std::hypot(dx, dy);
            if (r >= 3 && r <= 8)
                ++n.nearRing;
            else if (r > 10)
                ++n.outside;
            if (r < 8)
                continue;
            // The pixel's direction from the station, clockwise from up (screen y grows downward).
            const double a = std::atan2(dx, -dy), off = std::remainder(a - direction, 2 * std::numbers::pi);
            if (std::abs(off) < 40 * std::numbers::pi / 180)
                ++n.toward;
            else if (std::abs(off) > 140 * std::numbers::pi / 180)
                ++n.away;
        }
    return n;
}

// Winds as a station model shows them: the speed in knots (reports keep mph), the staff pointing into
// the wind against true north where the station is, a circle for calm, and a dark edge round every
// barb, so that it shows on the blue map. KALO 02049G53KT, KEST 33021G61KT, KAMW 00000KT.
TEST_F(METARDraw, WindBarbsPointIntoTheWindInKnotsAndShowOnTheMap) {
    ProductsStatus.metarIndex = metar::mpWind;
    RequestMETARPaletteLookup();
    ASSERT_TRUE(DrawFrame(400000));
    const std::vector<uint8_t> before = pixels_;
    Build();
    ASSERT_TRUE(DrawFrame(400000));
    ASSERT_TRUE(DrawFrame(400255));
    struct TWind {
        const TStationAt &station;
        double fromDegrees, knots;
    };
    for (const TWind &w : {TWind{kStations[0], 20, 49}, TWind{kStations[2], 330, 21}}) {
        const double direction = w.fromDegrees * std::numbers::pi / 180 + ScreenNorthTurn(w.station.lon, w.station.lat);
        const TBarbPixels n = BarbPixels(before, pixels_, Screen(w.station), direction);
        EXPECT_GT(n.toward, 25) << w.station.id;
        EXPECT_LT(n.away, 3) << w.station.id;
        EXPECT_GT(n.darker, 8) << w.station.id << ": the barb's dark edge";
        EXPECT_GT(plottest::PaletteColouredPixels(pixels_, kW, kH, "M_WIND1", w.knots, Screen(w.station)), 6)
            << w.station.id;
    }
    const TBarbPixels calm = BarbPixels(before, pixels_, Screen(kStations[1]), 0);
    EXPECT_GT(calm.nearRing, 15) << "KAMW's calm circle";
    EXPECT_LT(calm.outside, 3) << "KAMW: no staff";
    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/observations/metar_wind_reference.png",
                                        "metar_wind_actual.png");
}

TEST_F(METARDraw, HoverAddsTheReportAndTheAltimeterIsText) {
    ASSERT_TRUE(DrawFrame(300000));
    Build();
    ASSERT_TRUE(DrawFrame(300000));
    ASSERT_TRUE(DrawFrame(301000));
    const glm::vec3 kamw = Screen(kStations[1]);
    render::MapInteractionMode = render::mimInteract;
    CursorScreenPos.X = int32_t(std::lround(kamw.x));
    CursorScreenPos.Y = int32_t(std::lround(kamw.y));
    CursorScreenPos.OnDrawTarget = true;
    ASSERT_TRUE(DrawFrame(301100));
    EXPECT_EQ(render::RolloverText.rfind("METAR Report\r\nStation: KAMW\r\n", 0), 0u) << render::RolloverText;
    EXPECT_NE(render::RolloverText.find("Temp: 54\x7F"
                                        "F\r\n"),
              std::string::npos)
        << render::RolloverText;
    // The pointer gone off the map where it was over KAMW: no hover text.
    CursorScreenPos.OnDrawTarget = false;
    render::RolloverText.clear();
    ASSERT_TRUE(DrawFrame(301200));
    EXPECT_EQ(render::RolloverText, "") << render::RolloverText;
    // The altimeter as whole hectopascals centred on each station: A3015 is 1021 hPa at KAMW.
    ProductsStatus.metarIndex = metar::mpAlti;
    render::MapInteractionMode = render::mimExplore;
    Build();
    ASSERT_TRUE(DrawFrame(302000));
    const auto label = std::find_if(gLabels.begin(), gLabels.end(), [](const TLabel &l) { return l.text == "1021"; });
    ASSERT_NE(label, gLabels.end());
    EXPECT_NEAR(label->x, kamw.x, 0.5);
    EXPECT_NEAR(label->y, kamw.y, 0.5);
}

// The colour legends across the top of the map stay readable: a station whose value would reach into
// their strip gets no value (its number would show through the strip's see-through backdrop), the
// others keep theirs.
TEST_F(METARDraw, ValuesStayOutOfTheLegendStrip) {
    ProductsStatus.metarIndex = metar::mpAlti;
    ASSERT_TRUE(DrawFrame(600000));
    Build();
    ASSERT_TRUE(DrawFrame(600300));
    ASSERT_EQ(gLabels.size(), 3u);
    const TStationAt *top = &kStations[0];
    for (const TStationAt &s : kStations)
        if (Screen(s).y < Screen(*top).y)
            top = &s;
    const double reach = metar::METARCellHalfSize(Settings.metarSpacing, Settings.metarLargeFont);
    // The strip ends a few pixels below the top of the highest station's cell.
    const auto strip = static_cast<int32_t>(Screen(*top).y - reach) + 4;
    for (const TStationAt &s : kStations) {
        if (&s != top) {
            ASSERT_GT(Screen(s).y - reach, strip) << s.id << " lies under the strip too";
        }
    }
    render::LegendAreaHeight = strip;
    const bool drawn = DrawFrame(600400);
    render::LegendAreaHeight = 0;
    ASSERT_TRUE(drawn);
    ASSERT_EQ(gLabels.size(), 2u);
    for (const TLabel &l : gLabels)
        EXPECT_GT(std::abs(l.y - Screen(*top).y), 1.0f) << top->id << "'s value is drawn under the legends";
}

// The real reports of 6 Jan 2020 00Z round Phoenix with the stations where the built station table
// puts them: KGEU VRB03KT (a wind without a direction), KCHD 00000KT (calm), KGYR 24005KT.
class METARPhoenix : public METARDraw {
protected:
    void SetUp() override {
        METARDraw::SetUp();
        metar::ResetMETARStore();
        const std::string table =
            metartest::ReadFile(std::string(VIZ4_BINARY_DIR) + "/Source/V7/geodata/METARStations.dat");
        for (size_t at = 0; at + 20 <= table.size(); at += 20) {
            const std::string id = table.substr(at + 1, std::min<size_t>(uint8_t(table[at]), 7));
            if (id != "KGEU" && id != "KCHD" && id != "KGYR")
                continue;
            float lat = 0, lon = 0;
            std::memcpy(&lat, table.data() + at + 8, 4);
            std::memcpy(&lon, table.data() + at + 12, 4);
            TMETARStation &st = METARStations.emplace_back();
            st.name.assign(id);
            st.lat = lat;
            st.lon = lon;
            METARStationVectors.push_back(metar::StationGlobePoint(lon, lat));
            stations_.push_back({id, lat, lon});
        }
        ASSERT_EQ(stations_.size(), 3u);
        METARStationsLoaded = true;
        const std::string bulletins =
            metartest::ReadFile(std::string(VIZ4_SOURCE_DIR) + "/tests/observations/data/metar_20200106_00z.txt");
        for (const std::string &t : metar::SplitBulletinText(bulletins))
            DecodeMETARReport(t, METARBucketsA[0], metartest::At(2020, 1, 6, 0, 10));
        METARFrontBuckets = &METARBucketsA;
        METARReloadRequest = 0;
        gMapTime = metartest::At(2020, 1, 5, 23, 50);
        testsupport::LookStraightDownAt(-112.0f, 33.45f, 163.33);
    }
    glm::vec3 At(const std::string &id) const {
        for (const auto &s : stations_)
            if (s.id == id)
                return testsupport::ScreenPoint(s.lon, s.lat);
        return {};
    }
    struct TPlace {
        std::string id;
        float lat, lon;
    };
    std::vector<TPlace> stations_;
};

// A variable wind has no direction to turn a barb to, so its plot says so in words with its speed in
// mph and the unit; a calm one is a circle and its hover says "Calm", not a north wind of 0 mph.
TEST_F(METARPhoenix, AVariableWindIsNamedAndACalmOneIsCalledCalm) {
    ProductsStatus.metarIndex = metar::mpWind;
    RequestMETARPaletteLookup();
    ASSERT_TRUE(DrawFrame(500000));
    Build();
    ASSERT_TRUE(DrawFrame(500000));
    ASSERT_TRUE(DrawFrame(500300));
    const glm::vec3 geu = At("KGEU");
    ASSERT_TRUE(geu.x > 10 && geu.x < kW - 10 && geu.y > 10 && geu.y < kH - 10) << geu.x << " " << geu.y;
    // VRB03KT: 3.45 mph, in the unit of the hover.
    const auto label =
        std::find_if(gLabels.begin(), gLabels.end(), [](const TLabel &l) { return l.text == "VRB 3 mph"; });
    std::string drawn;
    for (const TLabel &l : gLabels)
        drawn += l.text + " @" + std::to_string(l.x) + "," + std::to_string(l.y) + "; ";
    ASSERT_NE(label, gLabels.end()) << "no variable-wind label; labels: " << drawn << " plots "
                                    << METARPlotSet.pRender.load()->size() << " reports " << METARBucketsA[0].size();
    EXPECT_NEAR(label->x, geu.x, 16);
    EXPECT_NEAR(label->y, geu.y, 16);

    const auto hover = [this](const glm::vec3 &at, uint32_t now) {
        render::MapInteractionMode = render::mimInteract;
        CursorScreenPos.X = int32_t(std::lround(at.x));
        CursorScreenPos.Y = int32_t(std::lround(at.y));
        CursorScreenPos.OnDrawTarget = true;
        EXPECT_TRUE(DrawFrame(now));
        return render::RolloverText;
    };
    const std::string chd = hover(At("KCHD"), 500400);
    EXPECT_NE(chd.find("Station: KCHD\r\n"), std::string::npos) << chd;
    EXPECT_NE(chd.find("\r\nWind: Calm"), std::string::npos) << chd;
    EXPECT_EQ(chd.find("Wind: 0mph"), std::string::npos) << chd;
    const std::string geuText = hover(geu, 500500);
    EXPECT_NE(geuText.find("\r\nWind: 3mph, Variable"), std::string::npos) << geuText;
}

} // namespace
