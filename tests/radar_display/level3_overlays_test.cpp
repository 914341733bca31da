// The Level III overlays' rules, worked without a device: the frames a call draws, the 20-minute
// limit, the sheet cells, the MESO turn, the hover texts and their separator, the cones, the arrival
// text, the live move of a cell, the selected storm's information and layer 31's free of the frames.
#include "radar_display/nexrad_render.h"
#include "radar_display/nexrad_render_overlays.h"

#include "core/basic_products.h"
#include "core/globals_geo.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "radar/nexrad_level3_overlays.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_overlay.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
constexpr double kMinute = 1.0 / 1440;
constexpr int kNewest = NEXRADLevel3NonRadialFrameCount - 1;
using Times = std::array<TDateTime, NEXRADLevel3NonRadialFrameCount>;

std::string Fixture(const char *name) {
    return (fs::path(VIZ4_FIXTURES) / "nexrad-l3" / name).string();
}

const TDateTime kT0 = core::EncodeDateTime(2021, 12, 11, 2, 0);

TEST(Level3OverlayFrames, AMapTimeEqualToAFrameTimeSelectsThatFrame) {
    Times t{};
    for (int k = 0; k < 4; ++k)
        t[size_t(126 + k)] = kT0 + k * 5 * kMinute;
    struct Case {
        TDateTime map;
        bool interpolate;
        int current, previous;
    };
    for (const Case c :
         {Case{kT0 + 5 * kMinute, true, 127, -1}, Case{kT0 + 5 * kMinute, false, 127, -1},
          Case{kT0 + 7 * kMinute, true, 128, 127}, Case{kT0 + 7 * kMinute, false, 127, -1}, Case{kT0, true, 126, -1},
          Case{kT0 + 15 * kMinute, true, 129, -1}, Case{kT0 - kMinute, false, 129, -1}}) {
        SCOPED_TRACE(testing::Message() << (c.map - kT0) / kMinute << " min, interpolate " << c.interpolate);
        const auto choice = radar_display::ChooseNEXRADLevel3OverlayFrames(t, c.map, false, c.interpolate);
        EXPECT_EQ(choice.current, c.current);
        EXPECT_EQ(choice.previous, c.previous);
    }
    // Live: the newest frame, whatever the map time.
    EXPECT_EQ(radar_display::ChooseNEXRADLevel3OverlayFrames(t, kT0, true, true).current, 129);
    // A newest frame older than the one before it gives way to it.
    t[128] = kT0 + 30 * kMinute;
    const auto choice = radar_display::ChooseNEXRADLevel3OverlayFrames(t, kT0 + 40 * kMinute, false, true);
    EXPECT_EQ(choice.current, 128);
    EXPECT_TRUE(choice.newestOutOfOrder);
}

TEST(Level3OverlayFrames, FramesOverTwentyMinutesOldAreStale) {
    const TDateTime map = kT0 + 30 * kMinute;
    EXPECT_FALSE(radar_display::NEXRADLevel3OverlayStale(map, map - 19.9 * kMinute, 0, false));
    EXPECT_TRUE(radar_display::NEXRADLevel3OverlayStale(map, map - 20.1 * kMinute, 0, false));
    EXPECT_TRUE(radar_display::NEXRADLevel3OverlayStale(map, map + kMinute, 0, false));
    EXPECT_TRUE(radar_display::NEXRADLevel3OverlayStale(map, 0, 0, false)); // an empty slot
    EXPECT_TRUE(radar_display::NEXRADLevel3OverlayStale(map, map + kMinute, map + 0.5 * kMinute, true));
    EXPECT_FALSE(radar_display::NEXRADLevel3OverlayStale(map, map + kMinute, map - 25 * kMinute, true));
}

TEST(Level3OverlayIcons, SheetCellsAndTheMESOTurn) {
    EXPECT_EQ(radar_display::HailIconRow(255), 0);
    EXPECT_EQ(radar_display::HailIconRow(7), 1);
    EXPECT_EQ(radar_display::HailIconRow(3), 0);
    struct Hail {
        uint8_t poh, posh;
        int column;
    };
    for (const Hail h : {Hail{100, 50, 0}, Hail{100, 30, 1}, Hail{50, 29, 2}, Hail{49, 0, 3}})
        EXPECT_EQ(radar_display::HailIconColumn(h.poh, h.posh), h.column);
    struct Meso {
        uint8_t strength;
        int column;
    };
    for (const Meso m :
         {Meso{5, 0}, Meso{6, 1}, Meso{7, 1}, Meso{11, 2}, Meso{12, 3}, Meso{19, 3}, Meso{24, 4}, Meso{25, 5}})
        EXPECT_EQ(radar_display::MESOIconColumn(m.strength), m.column) << int(m.strength);
    EXPECT_EQ(radar_display::TVSIconClass(145), 14); // 14.5 rounds to the even 14
    EXPECT_EQ(radar_display::TVSIconClass(146), 15);
    EXPECT_EQ(radar_display::TVSIconClass(900), 15);
    EXPECT_EQ(radar_display::MESORotationPeriod(70), 1775);
    EXPECT_EQ(radar_display::MESORotationPeriod(129), 300);
    EXPECT_EQ(radar_display::MESORotationPeriod(141), 100);
    EXPECT_EQ(radar_display::MESORotationPeriod(255), 100);
}

TEST(Level3OverlayTexts, HoverBlocks) {
    EXPECT_EQ(radar_display::HailRolloverBlock(40, 10, 255),
              "Hail Detection\r\nHail Probability: 40%\r\nSevere Hail Probability: 10%");
    EXPECT_EQ(radar_display::HailRolloverBlock(40, 10, 0),
              "Hail Detection\r\nHail Probability: 40%\r\nSevere Hail Probability: 10%\r\nSize: <0.50in");
    EXPECT_EQ(radar_display::HailRolloverBlock(100, 50, 7),
              "Hail Detection\r\nHail Probability: 100%\r\nSevere Hail Probability: 50%\r\nSize: 1.75in");
    TNEXRADLevel3MesocycloneEntry meso{true, -90, 38, 8, 16, 2, 12, false, false};
    EXPECT_EQ(radar_display::MESORolloverBlock(meso),
              "MESO Detection\r\nStrength Index: 8\r\nLow-level Rotation: 16kts\r\nBase height: 2kft\r\nDepth: 12kft");
    // The product's "<" (base below the lowest elevation) and ">" (top above the highest) stay.
    meso.BaseBelowLowest = meso.DepthAboveHighest = true;
    EXPECT_EQ(radar_display::MESORolloverBlock(meso), "MESO Detection\r\nStrength Index: 8\r\nLow-level Rotation: "
                                                      "16kts\r\nBase height: <2kft\r\nDepth: >12kft");
    TNEXRADLevel3TVSEntry tvs{true, 72, -89.8f, 38.8f, 40, 78, 30, true, {4, ' ', '>', '4', '3'}};
    EXPECT_EQ(radar_display::TVSRolloverBlock(tvs),
              "Tornado Vortex Signature\r\nLow Level Delta Velocity: 40kts\r\n"
              "Maximum Delta Velocity: 78kts\r\nBase height: <3.0kft\r\nDepth: >43kft");
    tvs.LowLevelDeltaV = 0;
    tvs.BaseBelowLowest = false;
    EXPECT_EQ(radar_display::TVSRolloverBlock(tvs),
              "Tornado Vortex Signature\r\nMaximum Delta Velocity: 78kts\r\nBase height: 3.0kft\r\nDepth: >43kft");
    EXPECT_EQ(radar_display::StormCellRolloverBlock(225, 20, 58),
              std::string("Storm Direction: NE, 45") + char(127) + "\r\nStorm Speed: 23 MPH\r\nMax dBz: 58");
    EXPECT_EQ(std::string(radar_display::HoverSeparator), "\r\n------------------------\r\n");
}

TEST(Level3OverlayCones, OutlineWidthsLengthAndCorners) {
    struct Case {
        float alpha, maxRef, width;
        bool border;
        float borderWidth;
    };
    for (const Case c : {Case{1, 35, 2, true, 3.5f}, Case{1, 40, 1.2f, true, 2.7f}, Case{1, 65, 2.2f, true, 3.7f},
                         Case{0.3f, 35, 0.8f, false, 0}}) {
        const auto o = radar_display::StormTrackConeOutline(c.alpha, c.maxRef);
        EXPECT_NEAR(o.width, c.width, 1e-5) << c.maxRef;
        EXPECT_EQ(o.border, c.border);
        EXPECT_NEAR(o.borderWidth, c.borderWidth, 1e-5);
    }
    const float length = radar_display::StormTrackConeLengthKm(60, 30);
    EXPECT_NEAR(length, 55.56, 1e-3);
    const glm::vec2 start(-90.5f, 38.6f);
    const auto p = radar_display::StormTrackConeCorners(start, length, 225); // from the south-west
    const auto km = [](glm::vec2 a, glm::vec2 b) {
        return SphericalDistance(T2DFloatPointSingle{a.x, a.y}, T2DFloatPointSingle{b.x, b.y}, 6378.1f);
    };
    EXPECT_NEAR(km(p[0], p[3]), 4.44, 0.01); // the near edge: 2 d / 25 across the motion
    EXPECT_NEAR(km(start, p[1]), 55.56, 0.02);
    EXPECT_NEAR(km(start, p[2]), 55.56, 0.02);
    EXPECT_GT(p[1].x, start.x); // opening towards the north-east
    EXPECT_GT(p[1].y, start.y);
}

TEST(Level3OverlayCones, ArrivalText) {
    const TDateTime map = kT0;
    const TDateTime arrival = map + (75 * 60 + 30) / 86400.0;
    EXPECT_EQ(radar_display::StormETATextOf(arrival, map, ""), "Storm ETA\r\n75:30 until impact");
    EXPECT_EQ(radar_display::StormETATextOf(arrival, map, "2:15 AM"), "Storm ETA\r\n2:15 AM\r\n75:30 until impact");
}

TEST(Level3OverlayCones, LiveMoveAlongTheMotion) {
    const glm::vec2 at(-90.5f, 38.6f);
    const glm::vec2 moved = radar_display::ExtrapolateStormCell(at, kT0, kT0 + 6 * kMinute, 270, 20);
    EXPECT_NEAR(SphericalDistance(T2DFloatPointSingle{at.x, at.y}, T2DFloatPointSingle{moved.x, moved.y}, 6378.1f),
                3.704, 0.002);
    EXPECT_GT(moved.x, at.x); // a cell from the west moves east
}

// The overlays drawn from real frames put into the table, the map's clock and cursor under the test's
// control.
class Level3OverlayDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        nexrad_overlays::Reset();
        radar_display::ResetNEXRADLevel3Overlays();
        radar_display::Hooks = {};
        radar_display::Hooks.TimelineLiveMode = [this] { return live_; };
        radar_display::Hooks.TimelineTime = [this] { return map_; };
        radar_display::Hooks.FrameClock = [this] { return clock_; };
        render::RolloverText.clear();
        render::MapInteractionMode = render::mimInteract;
        render::StormCellTrackingMode = false;
        for (auto &s : render::StormTrackSelection)
            s = 0;
        Settings.nexradTracksReflectivityFilterOn = false;
        Settings.nexradTracksInterpolate = true;
        Settings.nexradTracksExtrapolateMinutes = 60;
        CursorScreenPos.X = -10000;
        CursorScreenPos.Y = -10000;
    }
    void TearDown() override {
        nexrad_overlays::Reset();
        radar_display::ResetNEXRADLevel3Overlays();
        radar_display::Hooks = {};
        render::RolloverText.clear();
        render::MapInteractionMode = render::mimExplore;
        render::StormCellTrackingMode = false;
        for (auto &s : render::StormTrackSelection)
            s = 0;
        ProductsStatus.nexradTracks = ProductsStatus.nexradHAILIcons = false;
    }
    static void Load(int slot, const char *file, int element = kNewest) {
        ASSERT_TRUE(LoadNEXRADLevel3NonRadialFrame(Fixture(file), slot, element)) << file;
    }
    // The KLSX cells a minute after their frame, live, in tracking mode with H3 tracked; H3's index.
    size_t TrackH3() {
        Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
        live_ = true;
        map_ = TimeOf(0) + kMinute;
        render::StormCellTrackingMode = true;
        const size_t h3 = size_t(nexrad_l3::StormIndexOf("H3"));
        render::StormTrackSelection[h3] = 2;
        return h3;
    }
    static TDateTime TimeOf(int slot, int element = kNewest) {
        return NEXRADLevel3NonRadialProducts[size_t(slot)][size_t(element)].L3_DATA.timestamp;
    }
    static void PointCursorAt(glm::vec2 lonLat) {
        glm::vec3 g, s;
        LatLonToGlobe(g, lonLat.x, lonLat.y);
        ProjectToScreen(MapCamera, s, g);
        CursorScreenPos.X = int32_t(std::lround(s.x));
        CursorScreenPos.Y = int32_t(std::lround(s.y));
        CursorScreenPos.OnDrawTarget = true;
    }
    bool live_ = false;
    TDateTime map_ = 0;
    uint32_t clock_ = 5000;
};

TEST_F(Level3OverlayDrawing, StaleFramesHideHailButNotCells) {
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
    Load(4, "KLSX_SDUS63_NHILSX_202112110152");
    const int c7 = nexrad_l3::StormIndexOf("C7"), p3 = nexrad_l3::StormIndexOf("P3");
    // 10 minutes after the hail frame: both drawn.
    map_ = TimeOf(4) + 10 * kMinute;
    DrawNEXRADLevel3Overlays(4);
    EXPECT_TRUE(NEXRADHailIconSlots[size_t(p3)].drawn);
    // 30 minutes after the cells and 53 after the hail: the cells still show, the hail fades out.
    map_ = TimeOf(0) + 30 * kMinute;
    DrawNEXRADLevel3Overlays(0);
    EXPECT_TRUE(StormTrackObjects[size_t(c7)].passed);
    EXPECT_FLOAT_EQ(StormTrackObjects[size_t(c7)].speed, 86);
    // A stale call runs only the fade pass: an icon no longer drawn starts fading.
    NEXRADHailIconSlots[size_t(p3)].drawn = false;
    DrawNEXRADLevel3Overlays(4);
    EXPECT_NE(NEXRADHailIconSlots[size_t(p3)].freetime, 0u); // fading out, not drawn anew
    clock_ += 250;
    DrawNEXRADLevel3Overlays(4);
    EXPECT_EQ(NEXRADHailIconSlots[size_t(p3)].time, 0u); // the fade ended and the slot was zeroed
}

TEST_F(Level3OverlayDrawing, OneHoverBlockPerKindWithTheSeparatorBetweenKinds) {
    Load(4, "KLSX_SDUS63_NHILSX_202112110152");
    Load(5, "KLSX_SDUS33_NMDLSX_202112110152");
    map_ = TimeOf(4) + kMinute;
    // H3's hail icon and its strongest mesocyclone lie close together: both under the cursor.
    const TNEXRADLevel3HailEntry *h =
        GetNEXRADLevel3HailEntry(NEXRADLevel3NonRadialProducts[4][kNewest].L3_DATA, nexrad_l3::StormIndexOf("H3"));
    ASSERT_NE(h, nullptr);
    // A close look straight down at the icon, so that only its own mesocyclone lies within reach.
    testsupport::UseFullHDViewport();
    testsupport::BuildMapCameraLookingStraightDownAt(h->Longitude, h->Latitude, 163.5);
    PointCursorAt(glm::vec2(h->Longitude, h->Latitude));
    DrawNEXRADLevel3Overlays(4);
    DrawNEXRADLevel3Overlays(5);
    const std::string &text = render::RolloverText;
    EXPECT_EQ(text.rfind("Hail Detection\r\nHail Probability: 50%", 0), 0u) << text;
    const size_t separator = text.find(radar_display::HoverSeparator);
    ASSERT_NE(separator, std::string::npos) << text;
    EXPECT_EQ(
        text.substr(separator + std::strlen(radar_display::HoverSeparator)),
        // H3's strongest circulation (971, rank 6) with the product's "<" and ">".
        "MESO Detection\r\nStrength Index: 6\r\nLow-level Rotation: 18kts\r\nBase height: <1kft\r\nDepth: >19kft");
    EXPECT_EQ(text.find(radar_display::HoverSeparator, separator + 1), std::string::npos);
    // The hail under the cursor marks its storm cell as hovered.
    EXPECT_EQ(render::StormTrackSelection[size_t(nexrad_l3::StormIndexOf("H3"))], 1);
}

TEST_F(Level3OverlayDrawing, OnTheLiveTimelineACellMovesOnFromItsFrame) {
    live_ = true;
    const glm::vec2 at(-90.5f, 38.6f);
    const TDateTime frame = kT0;
    map_ = frame + 6 * kMinute;
    // The first drawing stays put: no drawing with a track has stamped a time yet.
    DrawNEXRADStormCell(12, true, at, frame, 270, 20, 50, false, nullptr);
    EXPECT_EQ(StormTrackObjects[12].cLivePt, glm::vec2(0.0f));
    DrawNEXRADStormCell(12, true, at, frame, 270, 20, 50, false, nullptr);
    const glm::vec2 moved = StormTrackObjects[12].cLivePt;
    EXPECT_NEAR(SphericalDistance(T2DFloatPointSingle{at.x, at.y}, T2DFloatPointSingle{moved.x, moved.y}, 6378.1f),
                3.704, 0.002);
    // The snapshot the map window reads holds the same track.
    const TStormTrackSnapshot snap = StormTrackSnapshotOf(12);
    EXPECT_EQ(snap.cLivePt, moved);
    EXPECT_EQ(snap.pathPoly.size(), 4u);
    EXPECT_FLOAT_EQ(snap.speed, 20);
    // A hail icon of that cell follows it; a new cell's mark (65535) moves nothing.
    DrawNEXRADHailIcon(12, at, 50, 4, 10);
    EXPECT_NEAR(NEXRADHailIconSlots[12].longitude, moved.x, 1e-5);
    StormTrackObjects[12].extrapolate = false;
    StormTrackObjects[12].speed = 65535;
    DrawNEXRADHailIcon(12, at, 50, 4, 10);
    EXPECT_FLOAT_EQ(NEXRADHailIconSlots[12].longitude, at.x);
}

TEST_F(Level3OverlayDrawing, OfTwoSelectedCellsOnlyTheLowerIndexAddsLines) {
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
    Load(4, "KLSX_SDUS63_NHILSX_202112110152");
    live_ = true;
    map_ = TimeOf(0) + kMinute;
    render::StormCellTrackingMode = true;
    const int h3 = nexrad_l3::StormIndexOf("H3"), m9 = nexrad_l3::StormIndexOf("M9");
    render::StormTrackSelection[size_t(h3)] = 2;
    render::StormTrackSelection[size_t(m9)] = 2;
    DrawNEXRADLevel3Overlays(0);
    // The hail product is 23 minutes older than the cells': it is drawn at its own time.
    map_ = TimeOf(4) + kMinute;
    DrawNEXRADLevel3Overlays(4);
    // H3: from 249 degrees (moving towards 69, east) at 48 knots, 56 dBZ at 4.2 kft; its hail: 50 % with size below
    // 0.50 in.
    EXPECT_EQ(radar_display::FrameSelectedStormInfoText(),
              std::string("Storm Direction: E, 69") + char(127) +
                  "\r\nStorm Speed: 55 MPH\r\nMax dBz: 56\r\nMax dBz Height: 4.2 kft\r\n"
                  "Hail Probability: 50%\r\nHail Size: <0.50in\r\nRotation: None Detected\r\nTornado: None Detected");
    // Outside tracking mode nothing is added.
    radar_display::ResetNEXRADLevel3Overlays();
    render::StormCellTrackingMode = false;
    DrawNEXRADLevel3Overlays(0);
    EXPECT_EQ(radar_display::FrameSelectedStormInfoText(), "");
}

// The storm-track menu's interval items on a tracked cell: its times at each interval of the track
// ("Show track interval times"), none when the item is off or the cell is not tracked.
TEST_F(Level3OverlayDrawing, ATrackedCellShowsTheTimesOfItsIntervals) {
    const size_t h3 = TrackH3();
    const bool showTimes = Settings.nexradTracksShowTimePoints, threeD = Settings.nexradTracksTimePoints3D;
    const uint16_t interval = Settings.nexradTracksExtrapolateInterval;
    Settings.nexradTracksExtrapolateInterval = 15;
    Settings.nexradTracksShowTimePoints = true;
    Settings.nexradTracksTimePoints3D = false;
    Settings.nexradManualTracksTimeFormat = "hh:nn am/pm";
    // A view over St. Louis in which the track's points lie well apart on the screen.
    testsupport::UseFullHDViewport();
    testsupport::BuildMapCameraLookingStraightDownAt(-90.68f, 38.7f, 163.41);
    static std::vector<std::string> labels;
    labels.clear();
    render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float, float, float) {
        labels.push_back(text);
    };
    DrawNEXRADLevel3Overlays(0); // the first drawing of a cell leaves it at its frame's place
    labels.clear();
    DrawNEXRADLevel3Overlays(0); // now moved on to the map time
    // H3 moves at 48 knots towards 69 degrees: four points over the hour, 12 nautical miles apart.
    const TNEXRADStormTrackTimePoints &points = StormTrackObjects[h3].timePoints;
    ASSERT_EQ(points.size(), 4u);
    const glm::vec2 start = StormTrackObjects[h3].cLivePt;
    EXPECT_NEAR(SphericalDistance(T2DFloatPointSingle{start.x, start.y},
                                  T2DFloatPointSingle{points[0].longitude, points[0].latitude}, 3443.8984f),
                12, 0.05);
    std::vector<std::string> expected;
    for (int k = 1; k <= 4; ++k)
        expected.push_back(
            radar_display::StormTrackTimeLabel(map_ + LocalUTCOffsetHours() / 24.0 + 15 * k * kMinute, "hh:nn am/pm"));
    EXPECT_EQ(labels, expected);
    // The item off, or a cell not tracked: no times.
    labels.clear();
    Settings.nexradTracksShowTimePoints = false;
    DrawNEXRADLevel3Overlays(0);
    EXPECT_TRUE(labels.empty());
    Settings.nexradTracksShowTimePoints = true;
    render::StormTrackSelection[h3] = 0;
    DrawNEXRADLevel3Overlays(0);
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(StormTrackObjects[h3].timePoints.empty());
    render::Hooks.DrawLabelText = nullptr;
    Settings.nexradTracksShowTimePoints = showTimes;
    Settings.nexradTracksTimePoints3D = threeD;
    Settings.nexradTracksExtrapolateInterval = interval;
}

// The arrival under the cursor is shown only while the cursor is over the map: the position it
// left at stays behind when it leaves, and no "Storm ETA" may stay with it.
TEST_F(Level3OverlayDrawing, TheArrivalTimeGoesWhenTheCursorLeavesTheMap) {
    const size_t h3 = TrackH3();
    DrawNEXRADLevel3Overlays(0);
    // A point half way along H3's track.
    const TNEXRADStormTrackTimePoints ahead = radar_display::StormTrackIntervalPoints(
        StormTrackObjects[h3].cPt, StormTrackObjects[h3].heading, StormTrackObjects[h3].speed, 30, 30, 0);
    ASSERT_EQ(ahead.size(), 1u);
    CursorLonLat.x = ahead[0].longitude;
    CursorLonLat.y = ahead[0].latitude;
    CursorScreenPos.OnDrawTarget = true;
    radar_display::ResetNEXRADLevel3Overlays();
    DrawNEXRADLevel3Overlays(0);
    EXPECT_EQ(radar_display::FrameStormETAText().rfind("Storm ETA", 0), 0u) << radar_display::FrameStormETAText();
    CursorScreenPos.OnDrawTarget = false;
    radar_display::ResetNEXRADLevel3Overlays();
    DrawNEXRADLevel3Overlays(0);
    EXPECT_EQ(radar_display::FrameStormETAText(), "");
}

// The cross lines of a cone at every interval before its far end, from one side to the other.
TEST(Level3OverlayCones, IntervalCrossLines) {
    const std::array<glm::vec2, 4> corners{glm::vec2{0, -0.04f}, glm::vec2{1, -0.2f}, glm::vec2{1, 0.2f},
                                           glm::vec2{0, 0.04f}};
    const std::vector<glm::vec2> lines = radar_display::StormTrackConeIntervalLines(corners, 60, 15);
    ASSERT_EQ(lines.size(), 6u); // at 15, 30 and 45 minutes
    for (size_t k = 0; k < 3; ++k) {
        const float f = 0.25f * float(k + 1);
        EXPECT_NEAR(lines[2 * k].x, f, 1e-6) << k;
        EXPECT_NEAR(lines[2 * k + 1].x, f, 1e-6) << k;
        EXPECT_NEAR(std::fabs(lines[2 * k].y - lines[2 * k + 1].y), 0.08f + 0.32f * f, 1e-6) << k;
    }
    EXPECT_TRUE(radar_display::StormTrackConeIntervalLines(corners, 15, 20).empty());
}

TEST_F(Level3OverlayDrawing, TheInfoBoxAnswersForBoxZeroAndChainsTheOthers) {
    static std::string (*previous)(int32_t) = nullptr;
    render::OverlayHooks.InfoBoxText = [](int32_t box) { return std::string(box == 2 ? "warning" : ""); };
    previous = render::OverlayHooks.InfoBoxText;
    radar_display::InstallNEXRADLevel3Overlays();
    ASSERT_NE(render::OverlayHooks.InfoBoxText, previous);
    EXPECT_EQ(render::OverlayHooks.InfoBoxText(2), "warning");
    render::StormCellTrackingMode = true;
    InitSelectedStormInfoText();
    EXPECT_EQ(render::OverlayHooks.InfoBoxText(0),
              "Hail: None Detected\r\nRotation: None Detected\r\nTornado: None Detected");
    // A new frame without layer 19 shows no text.
    FrameTick = FrameTick + 1;
    EXPECT_EQ(render::OverlayHooks.InfoBoxText(0), "");
    render::OverlayHooks = {};
    render::LayerRoutines = render::TLayerRoutines{};
}

TEST_F(Level3OverlayDrawing, LayerThirtyOneFreesTheFramesOnceAfterTheSwitchOff) {
    InstallNEXRADRadarDisplay();
    Load(4, "KLSX_SDUS63_NHILSX_202112110152");
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215", 17);
    FreeNEXRADLevel3NonRadialRequest = true;
    const bool radarOn = ProductsStatus.nexradOn;
    ProductsStatus.nexradOn = false;
    render::LayerRoutines.Draw[31](0);
    EXPECT_FALSE(FreeNEXRADLevel3NonRadialRequest);
    int filled = 0;
    for (const TNEXRADLevel3NonRadialFrames &frames : NEXRADLevel3NonRadialProducts)
        for (const TNEXRADLevel3NonRadialProduct &f : frames)
            filled += f.L3_DATA.timestamp > 0 || f.L3_MESSAGE.timestamp > 0 || !f.framePath.empty();
    EXPECT_EQ(filled, 0);
    // Once: frames loaded afterwards stay.
    Load(4, "KLSX_SDUS63_NHILSX_202112110152");
    render::LayerRoutines.Draw[31](0);
    EXPECT_GT(TimeOf(4), 0);
    ProductsStatus.nexradOn = radarOn;
    FinalizeNEXRADRadarDisplay();
    render::LayerRoutines = render::TLayerRoutines{};
    render::OverlayHooks = {};
}

} // namespace
