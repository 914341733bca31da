// The manual storm track's geometry (heading, line deviation, extrusion rows, time points, the swath),
// the stems of storm track paths, the impacted-city search and list texts, and the track's states
// between the map window, the dialog and the renderer.
#include "radar_display/manual_tracking.h"

#include "radar_display/nexrad_render_overlays.h"

#include "core/globals_geo.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "render/city_database.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"

#include "gis/city_label_support.h"

#include <gtest/gtest.h>

#include "render/font_test_support.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace radar_display;

namespace {

ClipperLib::Path Square(float lon0, float lat0, float lon1, float lat1) {
    const auto P = [](float lon, float lat) {
        return ClipperLib::IntPoint(std::llround(double(lon) * 1e6), std::llround(double(lat) * 1e6));
    };
    return {P(lon0, lat0), P(lon1, lat0), P(lon1, lat1), P(lon0, lat1)};
}

constexpr double kMinute = 1.0 / 1440;

} // namespace

TEST(ManualTrackGeometry, HeadingIsTheCompassBearingOfTheFlatVector) {
    struct TCase {
        glm::vec2 end;
        float heading;
    };
    for (const TCase c : {TCase{{0, 1}, 0}, TCase{{1, 0}, 90}, TCase{{0, -1}, 180}, TCase{{-1, 0}, -90},
                          TCase{{1, 1}, 45}, TCase{{-1, -1}, -135}, TCase{{0, 0}, 0}}) {
        const float h = ManualTrackHeading({0, 0}, c.end);
        EXPECT_FALSE(std::isnan(h));
        EXPECT_NEAR(std::fabs(h), std::fabs(c.heading), 1e-4) << c.end.x << "," << c.end.y;
        if (c.heading != 180) {
            EXPECT_NEAR(h, c.heading, 1e-4);
        }
    }
}

TEST(ManualTrackGeometry, LineDeviationAndCaptionFade) {
    const std::vector<glm::vec2> northSouth{{-90, 35}, {-90, 35.5f}, {-90, 36}};
    EXPECT_NEAR(ManualTrackLineDeviation(northSouth, 90), 0, 1e-4);   // motion across the line
    EXPECT_NEAR(ManualTrackLineDeviation(northSouth, -90), 0, 1e-4);  // either side
    EXPECT_NEAR(ManualTrackLineDeviation(northSouth, 0), 90, 1e-4);   // along it
    EXPECT_NEAR(ManualTrackLineDeviation(northSouth, 170), 80, 1e-4); // wraps past 180
    // a >= 70: no extrusion and no caption; 35..70 fades; up to 35 full.
    for (const auto &[a, u] :
         {std::pair{0.0f, 1.0f}, {35.0f, 1.0f}, {52.5f, 0.5f}, {69.9f, 0.1f / 35}, {70.0f, 0.0f}, {90.0f, 0.0f}})
        EXPECT_NEAR(ManualTrackCaptionAlpha(a), u, 1e-5) << a;
}

TEST(ManualTrackGeometry, TimePointsAtTheIntervals) {
    const TDateTime base = 45000.5;
    const TNEXRADStormTrackTimePoints p = ManualTrackTimePoints({-90, 35}, {0.9f, 0}, 60, 20, base);
    ASSERT_EQ(p.size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(p[j].longitude, -90 + 0.9 * (j + 1) / 3.0, 1e-5);
        EXPECT_NEAR(p[j].time, base + 20.0 * (j + 1) * kMinute, 1e-9);
    }
    EXPECT_TRUE(ManualTrackTimePoints({0, 0}, {1, 0}, 15, 20, base).empty()); // interval past the extrapolation
}

TEST(ManualTrackGeometry, ExtrusionRowsStripesAndSwath) {
    // Four intervals: q = 10 rows; the odd rows stand a stripe width short of 2/9, 4/9, 6/9 and 8/9.
    const float L = 0.001f;
    for (int32_t i = 0; i < 10; ++i) {
        float f = 0, t = 0;
        ExtrusionRow(i, 10, 0, L, f, t);
        if (i % 2 == 1 && i < 9) {
            EXPECT_NEAR(f, (i + 1) / 9.0f - L, 1e-6) << i;
        } else {
            EXPECT_NEAR(f, i / 9.0f, 1e-6) << i;
        }
        EXPECT_NEAR(t, i / 9.0f, 1e-6);
    }
    float f = 0, t = 0;
    ExtrusionRow(3, 10, 2, L, f, t); // the inner gradient steps the colour back two rows
    EXPECT_NEAR(t, 1 / 9.0f, 1e-6);

    const std::vector<glm::vec2> line{{-90, 35}, {-90, 36}};
    const TManualTrackExtrusion e = BuildManualTrackExtrusion(line, {0.5f, 0}, 0.5f, 0.001f, 4, false,
                                                              TRGBQuad{0, 0, 255, 220}, TRGBQuad{0, 0, 30, 180});
    EXPECT_EQ(e.rows, 10);
    ASSERT_EQ(e.vertices.size(), 20u);
    EXPECT_EQ(e.indices.size(), 9u * 1 * 6);
    EXPECT_EQ(e.vertices[0].color, PackColorARGB(220, 255, 0, 0));
    EXPECT_EQ(e.vertices[9].color, PackColorARGB(180, 30, 0, 0));
    // The swath: the moved points, then the drawn ones backwards.
    ASSERT_EQ(e.pathPoly.size(), 4u);
    EXPECT_EQ(e.pathPoly[0], ClipperLib::IntPoint(-89500000, 35000000));
    EXPECT_EQ(e.pathPoly[1], ClipperLib::IntPoint(-89500000, 36000000));
    EXPECT_EQ(e.pathPoly[2], ClipperLib::IntPoint(-90000000, 36000000));
    EXPECT_EQ(e.pathPoly[3], ClipperLib::IntPoint(-90000000, 35000000));
}

TEST(ManualTrackGeometry, LongDragKeepsIndicesPast16Bits) {
    std::vector<glm::vec2> line;
    for (int i = 0; i < 7000; ++i)
        line.emplace_back(-95 + i * 0.001f, 35 + (i % 2) * 0.0005f);
    const TManualTrackExtrusion e = BuildManualTrackExtrusion(line, {0, 0.5f}, 0.5f, 0.001f, 4, false, {}, {});
    ASSERT_EQ(e.vertices.size(), 70000u);
    ASSERT_EQ(e.indices.size(), 9u * 6999 * 6);
    EXPECT_EQ(*std::max_element(e.indices.begin(), e.indices.end()), 69999u);
    // The last triangle joins the last two points' last rows.
    EXPECT_EQ(e.indices.back(), 69999u);
}

TEST(ManualTrackGeometry, NearestPointOnTheLine) {
    const std::vector<glm::vec2> line{{0, 0}, {2, 0}, {2, 2}};
    EXPECT_EQ(NearestPointOnPolyline(line, {1, 1}), glm::vec2(1, 0)); // tie: the first segment
    EXPECT_EQ(NearestPointOnPolyline(line, {3, 1}), glm::vec2(2, 1));
    EXPECT_EQ(NearestPointOnPolyline(line, {-1, -1}), glm::vec2(0, 0));
    EXPECT_EQ(NearestPointOnPolyline({{5, 5}}, {0, 0}), glm::vec2(5, 5));
}

TEST(ManualTrackGeometry, CaptionsAndCone) {
    // 30 miles drawn for 60 minutes: 30 mph, and a cell track's cone of 30 x 1.6093 km.
    EXPECT_EQ(ManualTrackMotionCaption(30.0f / (60 / 60.0f), 90), std::string("30mph\r\n90.0") + char(127) + " (E)");
    EXPECT_EQ(ManualTrackMotionCaption(12.4f, -45), std::string("12mph\r\n315.0") + char(127) + " (NW)");
    const std::array<glm::vec2, 4> p = StormTrackConeCorners({-90, 35}, 30 * 1.6093f, -90 + 180);
    const float km = SphericalDistance({-90, 35}, {(p[1].x + p[2].x) / 2, (p[1].y + p[2].y) / 2}, 6378.1f);
    EXPECT_NEAR(km / std::cos(11 * 3.14159265 / 180), 48.279, 0.05);
    // The hover arrival counts minutes past 59.
    const TDateTime now = 45000.5;
    EXPECT_EQ(ManualTrackETAText(now + 75.5 * kMinute, now, ""), "Storm ETA\r\n75:30 until impact");
    EXPECT_EQ(ManualTrackETAText(now - 61 / 86400.0, now, "3:40 PM"), "Storm ETA\r\n3:40 PM\r\n1:01 since impact");
}

TEST(StormTrackPaths, StemsAndTheirLength) {
    // One point: four vertices and a stem of length 0 (a flat bar).
    std::vector<glm::vec3> one{{100, 100, 0.5f}};
    const glm::vec2 D1 = StemVectorForHeight(one, 117, 0, 5000);
    EXPECT_EQ(D1, glm::vec2(0, 0));
    EXPECT_EQ(BuildStemVertices(one, D1, {1, 1}, 1.5f, 1).size(), 4u);
    // Height 117 with the first and last stems 80 px apart: 80 px.
    std::vector<glm::vec3> three{{100, 100, 0.5f}, {140, 100, 0.5f}, {180, 100, 0.5f}};
    const glm::vec2 D = StemVectorForHeight(three, 117, 0, 5000);
    EXPECT_EQ(D, glm::vec2(0, -80));
    // Just finished: 40 px longer, settling.
    EXPECT_EQ(StemVectorForHeight(three, 117, 5000, 5000), glm::vec2(0, -120));
    const std::vector<TStemVertex> v = BuildStemVertices(three, D, {1, 1}, 1.5f, 1);
    ASSERT_EQ(v.size(), 6u * 3 - 2);
    EXPECT_FLOAT_EQ(v[0].x, 98.5f);
    EXPECT_FLOAT_EQ(v[2].y, 100 - 80 - 1.5f);
    EXPECT_EQ(v[0].colour >> 24, 255u);
    EXPECT_EQ(v[2].colour >> 24, 30u);
    EXPECT_EQ(v[4].colour, 0u);                    // the joining vertices are transparent
    EXPECT_EQ(three[1], glm::vec3(140, 20, 0.5f)); // the far ends come back
    // A negative height never draws a stem longer than its maximum.
    for (float len : {10.0f, 59.0f, 60.0f, 500.0f, 5000.0f})
        EXPECT_LE(glm::length(ClampStem({0, -len}, 60)), 60.0001f);
    EXPECT_EQ(ClampStem({0, -30}, 60), glm::vec2(0, -30));
    // The pulse swings between 0.4 and 1 over 600 ms.
    EXPECT_FLOAT_EQ(StemPulse(300), 1.0f);
    EXPECT_FLOAT_EQ(StemPulse(0), 0.4f);
}

TEST(StormTrackPaths, TimeLabels) {
    for (const auto &[L, a] :
         {std::pair{30.0f, 0.0f}, {39.0f, 0.0f}, {40.0f, 0.0f}, {65.0f, 0.5f}, {90.0f, 1.0f}, {200.0f, 1.0f}})
        EXPECT_FLOAT_EQ(TimeLabelAlpha3D(1, L), a) << L;
    const TDateTime t = core::EncodeDateTime(2021, 6, 6, 15, 40, 0);
    EXPECT_EQ(StormTrackTimeLabel(t, "hh:nn am/pm"), "03:40PM");
}

// Time labels closer on the screen than their own width would run together ("06:12AM06:32AM"):
// a label touching one already kept is left out.
TEST(StormTrackPaths, LabelsThatWouldTouchAreLeftOut) {
    const glm::vec2 size(60, 14);
    struct TCase {
        const char *what;
        std::vector<glm::vec2> at;
        std::vector<bool> shown;
    };
    const TCase cases[] = {
        {"far apart", {{100, 100}, {200, 100}, {300, 100}}, {true, true, true}},
        {"on one row, 30 px apart", {{100, 100}, {130, 100}, {160, 100}, {190, 100}}, {true, false, false, true}},
        {"stacked, 20 px apart", {{100, 100}, {100, 120}, {100, 140}}, {true, true, true}},
        {"stacked, 10 px apart", {{100, 100}, {100, 110}, {100, 120}}, {true, false, true}},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(SeparatedLabels(c.at, std::vector<glm::vec2>(c.at.size(), size)), c.shown) << c.what;
}

// The city list keeps its distance from the right edge unless its widest line would run past it.
TEST(ImpactedCities, TheListMovesLeftToShowWholeNames) {
    EXPECT_FLOAT_EQ(CityListRightDistance(320, 250), 320);
    EXPECT_FLOAT_EQ(CityListRightDistance(320, 400), 412);
}

// "Line markers" of a line track: the drawn line moved along the motion to each interval before
// the end, one copy after another.
TEST(ManualTrackGeometry, IntervalLinesFollowTheDrawnLine) {
    const std::vector<glm::vec2> line{{-91, 38}, {-91, 39}};
    const std::vector<glm::vec2> lines = ManualTrackIntervalLines(line, {0.9f, 0}, 60, 20);
    const std::vector<glm::vec2> expected{{-90.7f, 38}, {-90.7f, 39}, {-90.4f, 39}, {-90.4f, 38}};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NEAR(lines[i].x, expected[i].x, 1e-5) << i;
        EXPECT_NEAR(lines[i].y, expected[i].y, 1e-5) << i;
    }
    EXPECT_TRUE(ManualTrackIntervalLines({{-91, 38}}, {0.9f, 0}, 60, 20).empty()); // a cell track has no line
}

TEST(ImpactedCities, MostPopulousInArrivalOrder) {
    // Twelve cities inside a swath east of the start: eleven along latitude 35 whose populations fall
    // eastwards, and one on the swath's west edge (a point on the edge is inside). Maximum 10: the two
    // least populous go before the arrival times are worked out.
    std::vector<TCityLabel> cities;
    for (int i = 0; i < 11; ++i)
        cities.push_back(gistest::CityRecord("C" + std::to_string(i), -89.95f + i * 0.05f, 35.0f, 12000 - i * 1000));
    cities.push_back(gistest::CityRecord("Outside", -89.5f, 36.5f, 1000000));
    cities.push_back(gistest::CityRecord("Edge", -90.0f, 35.0f, 20000));
    const ClipperLib::Path swath = Square(-90, 34.5f, -89, 35.5f);
    const TDateTime start = 45000.5;
    const auto list = ImpactedCities(cities, {-90, 35}, swath, 60, 10, {}, start, 60);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0].textLine, "Edge");
    EXPECT_EQ(list[0].hitTime, start);
    for (size_t k = 1; k < list.size(); ++k) {
        EXPECT_EQ(list[k].textLine, "C" + std::to_string(k - 1));
        EXPECT_GT(list[k].hitTime, list[k - 1].hitTime);
    }
    // Arrival: start + d / distance x extrapolation minutes.
    const float d = SphericalDistance({-90, 35}, {-89.95f, 35}, 3963.1675f);
    EXPECT_NEAR(list[1].hitTime, start + d / 60 * 60 * kMinute, 1e-9);
    // Snapped to the drawn line, every city along the line arrives at the start time.
    const std::vector<glm::vec2> line{{-91, 35}, {-88, 35}};
    for (const TStormTrackCityImpact &c : ImpactedCities(cities, {-95, 35}, swath, 60, 12, line, start, 60))
        EXPECT_NEAR(c.hitTime, start, 1e-6) << c.textLine;
    // No list without distance or with too small a polygon.
    EXPECT_TRUE(ImpactedCities(cities, {-90, 35}, swath, 0, 10, {}, start, 60).empty());
    EXPECT_TRUE(ImpactedCities(cities, {-90, 35}, {swath[0], swath[1]}, 60, 10, {}, start, 60).empty());
}

TEST(ImpactedCities, ListTexts) {
    const TDateTime now = core::EncodeDateTime(2021, 6, 6, 20, 0, 0);
    struct TCase {
        double seconds;
        const char *text;
    };
    for (const TCase c :
         {TCase{61, "1 minute  "}, TCase{59, "59 seconds"}, TCase{1, "1 second  "}, TCase{-1, "1 sec. ago"},
          TCase{-30, "30 sec. ago"}, TCase{-60, "1 min. ago"}, TCase{-180, "3 mins. ago"}, TCase{600, "10 minutes"}})
        EXPECT_EQ(CityCountdownField(now + c.seconds / 86400, now), c.text) << c.seconds;
    const TStormTrackCityImpactArray list{{"Picayune", now - 60 / 86400.0}, {"Slidell", now + 20 * kMinute}};
    // Clock times at the local offset, upper case, in a 14-character field; blanks kept.
    EXPECT_EQ(ImpactedCityListText(list, now, false, true, "hh:nn am/pm", -5),
              "02:59 PM      Picayune\r\n03:20 PM      Slidell");
    EXPECT_EQ(ImpactedCityListText(list, now, true, true, "hh:nn am/pm", -5),
              "1 min. ago      Picayune\r\n20 minutes      Slidell");
    EXPECT_EQ(ImpactedCityListText(list, now, true, false, "hh:nn am/pm", -5), "20 minutes      Slidell");
    EXPECT_EQ(ImpactedCityListText({}, now, false, true, "hh:nn am/pm", 0), "");
}

TEST(ManualTrackStates, ArmFinishAndClear) {
    ClearManualStormTrack();
    ArmManualStormTrack();
    EXPECT_EQ(render::ManualStormTrackState.load(), 1);
    render::ManualTrackPoints.store({{-90, 35}});
    FinishManualStormTrack();
    const TManualStormTrackMotion finished = ManualStormTrackMotion.load();
    EXPECT_GT(finished.timeOrigin, 0);
    // A new track counts from now again, not from the old track's finish.
    ArmManualStormTrack();
    EXPECT_EQ(ManualStormTrackMotion.load().timeOrigin, 0);
    EXPECT_TRUE(render::ManualTrackPoints.load().empty());
    ManualStormTrackImpacts.store(
        std::make_shared<const TStormTrackCityImpactArray>(TStormTrackCityImpactArray{{"A", 1}}));
    ClearManualStormTrack();
    EXPECT_EQ(render::ManualStormTrackState.load(), 0);
    EXPECT_EQ(ManualStormTrackImpacts.load(), nullptr);
}

TEST(ManualTrackStates, WarningHandOverEndsAlongTheMotion) {
    // A storm at 29.33N 89.63W moving from 188 degrees at 14 knots: the end lies 14 x 1.852 km away
    // (60 minutes) towards 8 degrees.
    ClearManualStormTrack();
    Settings.nexradManualTracksExtrapolationTime = 60;
    const TDateTime t = core::EncodeDateTime(2021, 6, 6, 15, 1, 0);
    StartManualTrackFromWarning(t, {{-89.63f, 29.33f}}, {-89.63f, 29.33f}, 14, 188, 3);
    EXPECT_EQ(render::ManualStormTrackState.load(), 2);
    EXPECT_TRUE(ManualStormTrackPlacementPending.exchange(false));
    const TManualStormTrackMotion m = ManualStormTrackMotion.load();
    EXPECT_EQ(m.timeOrigin, t);
    EXPECT_EQ(m.warningIndex, 3);
    ClearManualStormTrack();
    EXPECT_EQ(ManualStormTrackMotion.load().warningIndex, -1);
}

// The UI thread editing the points while a reader takes its copies: each copy is whole (run under
// ThreadSanitizer for the race check).
TEST(ManualTrackStates, PointsEditedWhileRead) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const std::vector<glm::vec2> copy = render::ManualTrackPoints.load();
            for (size_t i = 0; i < copy.size(); ++i)
                ASSERT_EQ(copy[i].x, float(i));
            (void)NearestPointOnManualStormTrack({0, 0});
            (void)ManualStormTrackMotion.load();
        }
    });
    for (int k = 0; k < 2000; ++k) {
        render::ManualTrackPoints.update([&](std::vector<glm::vec2> &p) { p.emplace_back(float(p.size()), 0.0f); });
        ManualStormTrackMotion.update([&](TManualStormTrackMotion &m) { m.distance = float(k); });
        if (k % 500 == 499)
            render::ManualTrackPoints.store({});
    }
    stop = true;
    reader.join();
    ClearManualStormTrack();
}

namespace {
float CityListX = -1;
void RecordCityListLabel(const std::string &, TDirect3DFont *, int32_t, float x, float, float) {
    CityListX = x;
}
} // namespace

// The impacted-city list stays whole inside the map, its padded box included: at its distance from
// the right edge when it fits there, moved left when its longest line would run past the edge (under
// the side panel beyond it), and never past the left edge either. The map window lets the user drag
// it from there.
TEST(ImpactedCities, TheListBoxStaysInsideTheMap) {
    fonttest::EnsureFontSystem();
    TDirect3DFont box("Roboto", 20, 1.2f, 0, 1, 0);
    TDirect3DFont *savedFont = BoxFont;
    const TDirect3DFontTextAppearance savedAppearance = BoxFontAppearance;
    const auto savedHook = render::Hooks.DrawLabelText;
    const int32_t savedX = Configuration.guiCityListTextPosition.X, savedY = Configuration.guiCityListTextPosition.Y;
    BoxFont = &box;
    BoxFontAppearance.DoBox = true;
    BoxFontAppearance.BoxPaddingX = BoxFontAppearance.BoxPaddingY = 10;
    DrawTargetSize = {800, 600};
    DrawTargetSizeF = {800, 600};
    render::Hooks.DrawLabelText = RecordCityListLabel;
    const TDateTime now = NowUTC();
    const TStormTrackCityImpactArray list{
        {"Waukesha", now + 10 * kMinute}, {"New Berlin", now + 14 * kMinute}, {"Menomonee Falls", now + 20 * kMinute}};
    Configuration.guiCityListTextPosition.Y = 70;
    for (const int32_t fromRight : {320, 180, 60, 2000}) {
        SCOPED_TRACE(fromRight);
        Configuration.guiCityListTextPosition.X = fromRight;
        render::ResetOverlayFrameState();
        DrawImpactedCityList(list, 0);
        const render::TInfoBoxRect r = render::InfoBoxRects.load()[1];
        ASSERT_TRUE(r.Shown());
        const float left = (r.Left + 1) / 2 * 800, right = (r.Right + 1) / 2 * 800;
        EXPECT_LE(right, 800.5f) << "the box runs past the map's right edge";
        EXPECT_GE(left, -0.5f) << "the box runs past the map's left edge";
        if (fromRight == 320) { // room enough: the configured place
            EXPECT_FLOAT_EQ(CityListX, 800 - 320);
        }
    }
    Configuration.guiCityListTextPosition.X = savedX;
    Configuration.guiCityListTextPosition.Y = savedY;
    render::Hooks.DrawLabelText = savedHook;
    BoxFontAppearance = savedAppearance;
    BoxFont = savedFont;
    render::ResetOverlayFrameState();
}
