// Marine plots: the declutter boxes, which buoys and ships get a plot, and what a plot draws at a map
// time (interpolation, barbs through north, fades, number cells, rollover texts).
#include "observations/marine_products.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "ndbc_test_support.h"
#include "render/render.h"
#include "render/render_font.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace {

using ndbctest::At;

constexpr float kMph = 1 / 2.23694f; // m/s of one mph

// Takes the wind in mph and stores it in m/s, as the files do: 10 mph becomes about 4.47. All
// other values are set to their missing codes, so a test fills in just what it needs.
TNDBCStdMetObservation StdMet(int station, TDateTime t, float windMph, uint16_t dir) {
    TNDBCStdMetObservation o;
    o.stn_id = station;
    o.timestamp = t;
    o.wind_dir = dir;
    o.wind_speed = windMph * kMph;
    o.wind_gust_speed = -1;
    o.wvht = o.mslp = o.apd = -1;
    o.air_temp = o.water_temp = o.dew_pt = 9999;
    return o;
}

// The arguments come as latitude, longitude, but are stored as y and x. Air temperature is the
// only value present.
TNDBCSHIPObservation Ship(float lat, float lon, TDateTime t, float airC) {
    TNDBCSHIPObservation o;
    o.timestamp = t;
    o.x = lon;
    o.y = lat;
    o.air_temp = airC;
    o.wind_speed = o.wind_gust_speed = o.wvht = o.mslp = o.apd = -1;
    o.water_temp = o.dew_pt = 9999;
    o.wind_dir = 65535;
    return o;
}

class MarinePlots : public ndbctest::TNDBCTest {
protected:
    void SetUp() override {
        TNDBCTest::SetUp();
        // 10 px a degree of longitude: stations 0 and 1 lie 10 px apart, station 2 far away.
        LoadStations("41001 13   30.000  -70.000\n"
                     "41002 13   30.000  -69.000\n"
                     "41004 13   32.000  -60.000\n");
        // A plain linear map instead of the camera keeps the positions easy to work out: station 0
        // falls on (300, 500), station 1 on (310, 500) and station 2 on (400, 480). The depth of
        // 0.5 keeps them all in view.
        in.project = [](double lat, double lon, double &x, double &y, double &z) {
            x = 1000 + lon * 10;
            y = 800 - lat * 10;
            z = 0.5;
        };
        in.width = 1920;
        in.height = 1080;
        in.buoys = true;
        // Parameter 4 goes with the air temperatures most tests supply; wind tests switch to 0 or
        // 2 and the pressure test to 7.
        in.obsIdx = 4;
        // These point at the fixture's own arrays, so a test can fill them after SetUp and Build
        // sees the contents of that moment.
        in.stdMet = &stdMet;
        in.contWind = &contWind;
        in.shipSet = &ships;
    }
    TNDBCRenderObjects Build() {
        TNDBCRenderObjects plots;
        marine::BuildMarinePlots(in, plots);
        return plots;
    }
    TNDBCStdMetObservation Air(int station, TDateTime t, float c) {
        // A wind of 0 with a missing direction leaves the temperature as the value to plot.
        TNDBCStdMetObservation o = StdMet(station, t, 0, 65535);
        o.air_temp = c;
        return o;
    }

    marine::TMarineBuildInput in;
    TNDBCStdMetObservationArray stdMet;
    TNDBCContinuousWindObservationArray contWind;
    TNDBCSHIPObservationArray ships;
};

TEST(MarineBoxes, HalfSizesFollowSpacingFontAndParameter) {
    // The large font widens the box for parameter 4, from 12 x 18 to 27 x 36, but not for the wind
    // parameters 0 and 2. Spacing 0 gives 8 x 12, and 50 gives one and a half times that.
    struct TCase {
        int spacing;
        bool large;
        int obsIdx;
        double hx, hy;
    } cases[] = {{50, false, 4, 12, 18},
                 {0, false, 4, 8, 12},
                 {50, true, 4, 27, 36},
                 {50, true, 2, 12, 18},
                 {50, true, 0, 12, 18}};
    for (const TCase &c : cases) {
        double hx = 0, hy = 0;
        marine::MarineBoxHalfSize(c.spacing, c.large, c.obsIdx, hx, hy);
        EXPECT_DOUBLE_EQ(hx, c.hx) << c.spacing << c.large << c.obsIdx;
        EXPECT_DOUBLE_EQ(hy, c.hy) << c.spacing << c.large << c.obsIdx;
    }
}

TEST_F(MarinePlots, ACrowdedBuoyLeavesItsPlaceToTheFirstInTableOrder) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    // Station 1 is reported first, so a result that keeps station 0 shows that the table's order
    // decides and not the order of the reports. The two are 10 pixels apart, less than even two of
    // the smallest half widths, 2 x 8.
    stdMet = {Air(1, t, 20), Air(0, t, 21), Air(2, t, 22)};
    const TNDBCRenderObjects plots = Build();
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].mStnIdx, 0);
    EXPECT_EQ(plots[1].mStnIdx, 2);
    // The station that lost its place still counts as represented, though it has no plot.
    EXPECT_TRUE(NDBCStations[1].represented);
}

TEST_F(MarinePlots, ShipsShareAPlaceOnlyThreeHoursApartAndNeverCollideWithBuoys) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    stdMet = {Air(0, t, 20)};
    struct TCase {
        double hoursApart;
        // Number of ship plots expected: at one spot, reports 4 hours apart keep both and reports
        // 2 hours apart keep one.
        size_t ships;
    } cases[] = {{4, 2}, {2, 1}};
    for (const TCase &c : cases) {
        // Newest first, as the file lists them; both on top of buoy 0.
        ships = {Ship(30, -70, t, 10), Ship(30, -70, t - c.hoursApart / 24, 11)};
        in.ships = true;
        const TNDBCRenderObjects plots = Build();
        // The one added is the buoy, which stays although the ships lie on top of it.
        ASSERT_EQ(plots.size(), 1 + c.ships) << c.hoursApart;
        // Ship plots come after the buoys and carry this marker in place of a table index.
        EXPECT_EQ(plots[1].mStnIdx, marine::ShipPlotStation);
        EXPECT_EQ(plots[1].mIndices[0].idx, 0); // the newer report wins
    }
}

TEST_F(MarinePlots, OneObservationInTwoFilesIsOneEntry) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    stdMet = {Air(0, t, 20), Air(0, t - 1.0 / 24, 19), Air(0, t, 20)}; // latest file, then the hourly one
    const TNDBCRenderObjects plots = Build();
    ASSERT_EQ(plots.size(), 1u);
    // Three reports give two entries, because the same station and time counts once.
    EXPECT_EQ(plots[0].mCount, 2);
    EXPECT_EQ(plots[0].mIndices[0].time, t - 1.0 / 24); // ascending by time
    EXPECT_EQ(plots[0].minTime, t - 1.0 / 24);
    EXPECT_EQ(plots[0].maxTime, t);
}

TEST_F(MarinePlots, ContinuousWindsUseVariableButNotMissingDirections) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    // Station 0 has the missing code 65535 and gets no plot; station 2 has 65534, variable, and
    // keeps its own.
    TNDBCContinuousWindObservation missing{0, t, 5, 7, 65535, 65535, 65535};
    TNDBCContinuousWindObservation variable{2, t, 5, 7, 65534, 65535, 65535};
    contWind = {missing, variable};
    in.obsIdx = 0;
    const TNDBCRenderObjects plots = Build();
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0].mStnIdx, 2);
    // Tells which set the plot's indices refer to, as the standard and the continuous winds are
    // separate arrays.
    EXPECT_TRUE(plots[0].mContWind);
}

TEST_F(MarinePlots, AnEmptyBuoySetStillGivesShipPlots) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    // Times count in days, so this one is ten days old. It also lies far from the first ship, so
    // crowding cannot be what removes it.
    ships = {Ship(30, -70, t, 10), Ship(31, -50, t - 10.0, 10)}; // the second is before the window
    in.ships = true;
    // The window opens 4 hours, 4/24 of a day, before the newer report.
    in.windowStart = t - 4.0 / 24;
    const TNDBCRenderObjects plots = Build();
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0].mStnIdx, marine::ShipPlotStation);
}

// ---- drawing

class MarineDrawing : public MarinePlots {
protected:
    // Starts with parameter 2, the sustained wind; tests of other values change obsIdx afterwards.
    marine::TMarineDrawInput Draw(TDateTime mapTime) {
        marine::TMarineDrawInput d;
        d.mapTime = mapTime;
        d.obsIdx = 2;
        d.stdMet = &stdMet;
        d.shipSet = &ships;
        return d;
    }
    TNDBCRenderObject PlotOf(int station) {
        in.obsIdx = 2;
        TNDBCRenderObjects plots = Build();
        for (TNDBCRenderObject &p : plots)
            if (p.mStnIdx == station) {
                // Ends the fade-in, which would otherwise lower the alpha that the tests compare.
                p.newObject = false;
                return p;
            }
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // plot.
        ADD_FAILURE() << "no plot for " << station;
        return {};
    }
};

TEST_F(MarineDrawing, WindIsInterpolatedThroughNorthOrTakenFromTheNearerReport) {
    const TDateTime t12 = At(2024, 5, 8, 12, 0), t13 = At(2024, 5, 8, 13, 0);
    // The directions lie on either side of north. Halfway between them the result must be 0
    // degrees, not the 180 of a plain average.
    stdMet = {StdMet(0, t12, 10, 350), StdMet(0, t13, 20, 10)};
    TNDBCRenderObject plot = PlotOf(0);
    struct TCase {
        int minute;
        bool interpolate;
        float mph;
        double degrees;
    } cases[] = {{30, true, 15, 0}, {30, false, 10, 350}, {31, false, 20, 10}};
    for (const TCase &c : cases) {
        marine::TMarineDrawInput d = Draw(At(2024, 5, 8, 12, c.minute));
        d.interpolate = c.interpolate;
        const marine::TMarinePlotShown r = marine::ResolveMarinePlot(plot, d);
        ASSERT_TRUE(r.drawn) << c.minute;
        EXPECT_NEAR(r.value, c.mph, 1e-3) << c.minute;
        // Converts radians to degrees and shifts them into 0 to 360.
        const double deg = std::fmod(r.direction * 180 / std::numbers::pi + 360, 360);
        // Distance from north, so that 359.9999 and 0.0001 both pass as 0. It makes 350 and 10
        // equal too; the speeds of 10 and 20 mph tell those reports apart.
        EXPECT_NEAR(std::min(deg, 360 - deg), std::min(c.degrees, 360 - c.degrees), 1e-6) << c.minute;
        EXPECT_EQ(r.alpha, 255);
    }
}

TEST_F(MarineDrawing, OldOrVariableWindsDrawNoBarb) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    stdMet = {StdMet(0, t, 10, 65534)};
    TNDBCRenderObject plot = PlotOf(0);
    marine::TMarinePlotShown r = marine::ResolveMarinePlot(plot, Draw(t));
    // A negative direction means that no barb is drawn, while the entry still names the report for
    // the rollover.
    EXPECT_LT(r.direction, 0); // variable: no barb, but the rollover is there
    EXPECT_EQ(r.entry, 0);
    EXPECT_NE(marine::StdMetRolloverBlock(stdMet[0], "x").find("Wind: 10mph, Variable"), std::string::npos);
    // Three hours after its only report the plot is gone, and -1 says there is no report to show.
    r = marine::ResolveMarinePlot(plot, Draw(t + 3.0 / 24));
    EXPECT_FALSE(r.drawn);
    EXPECT_EQ(r.entry, -1);
}

TEST_F(MarineDrawing, AnObservationBeyondItsSetAfterAReloadIsSkipped) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    stdMet = {StdMet(0, t, 10, 90)};
    TNDBCRenderObject plot = PlotOf(0);
    // A plot holds indices into the set, not copies. After the set shrinks, index 0 lies past its
    // end and has to be checked before it is read.
    stdMet.clear();
    const marine::TMarinePlotShown r = marine::ResolveMarinePlot(plot, Draw(t));
    EXPECT_FALSE(r.drawn);
    EXPECT_EQ(r.entry, -1);
}

TEST_F(MarineDrawing, ShipsFadeOutOverTheirLastTwentyFourMinutes) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    ships = {Ship(30, -70, t, 24)};
    in.ships = true;
    in.buoys = false;
    in.obsIdx = 4;
    TNDBCRenderObjects plots = Build();
    ASSERT_EQ(plots.size(), 1u);
    // Leaves the age as the sole cause of a lower alpha.
    plots[0].newObject = false;
    // 24 minutes are 0.4 h, so the fade runs from 1.6 to 2.0 h. At 1.8 h half is left: 0.2 / 0.4 x
    // 255 = 127.5.
    struct TCase {
        double hours;
        bool drawn;
        int alpha;
    } cases[] = {{1.0, true, 255}, {1.8, true, 128}, {2.0, false, 0}};
    for (const TCase &c : cases) {
        marine::TMarineDrawInput d = Draw(t + c.hours / 24);
        d.obsIdx = 4;
        const marine::TMarinePlotShown r = marine::ResolveMarinePlot(plots[0], d);
        EXPECT_EQ(r.drawn, c.drawn) << c.hours;
        if (c.drawn) {
            EXPECT_NEAR(r.alpha, c.alpha, 1) << c.hours; // 1.8 h: half of 255
        }
    }
}

TEST_F(MarineDrawing, ANewPlotFadesInOverAQuarterSecond) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    stdMet = {StdMet(0, t, 10, 90)};
    in.obsIdx = 2;
    // The build's tick is where the fade-in starts counting.
    in.tick = 1000;
    TNDBCRenderObjects plots = Build();
    ASSERT_TRUE(plots[0].newObject);
    marine::TMarineDrawInput d = Draw(t);
    d.tick = 1051;
    // 51 ms after the build the alpha is 51, which fits one step a millisecond and the full 255
    // after 255 ms.
    EXPECT_EQ(marine::ResolveMarinePlot(plots[0], d).alpha, 51);
    d.tick = 1300;
    EXPECT_EQ(marine::ResolveMarinePlot(plots[0], d).alpha, 255);
    // ResolveMarinePlot changes the plot it is given: once the fade is over it clears the flag.
    EXPECT_FALSE(plots[0].newObject);
}

TEST(MarineCells, NumberCells) {
    int left = 0, top = 0;
    // 24 degrees Celsius are converted here first, since the cells are looked up in Fahrenheit.
    ASSERT_TRUE(marine::MarineNumberCell(24 * 1.8f + 32, false, left, top)); // 75.2 F
    EXPECT_EQ(left, 480);
    EXPECT_EQ(top, 320);
    ASSERT_TRUE(marine::MarineNumberCell(75.2f, true, left, top));
    EXPECT_EQ(left, 960);
    // A value with no cell answers false, and the caller must not use left and top.
    EXPECT_FALSE(marine::MarineNumberCell(156, false, left, top));
}

TEST_F(MarineDrawing, PressureIsDrawnAsWholeHectopascals) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    TNDBCStdMetObservation o = StdMet(0, t, 10, 90);
    o.mslp = 1013.4f;
    stdMet = {o};
    in.obsIdx = 7;
    TNDBCRenderObjects plots = Build();
    ASSERT_EQ(plots.size(), 1u);
    plots[0].newObject = false;
    // Static, so that the hook below can reach it without a capture. It outlives the test, hence
    // the clear.
    static std::vector<std::string> texts;
    texts.clear();
    const auto saved = render::Hooks.DrawLabelText;
    render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float, float, float) {
        texts.push_back(text);
    };
    testsupport::UseFullHDViewport();
    // The camera looks straight at station 0, which brings its plot into view.
    testsupport::BuildMapCameraLookingStraightDownAt(-70, 30, 163.41);
    TDirect3DFont font(nullptr, "", "", 10, 0, 0, 0, false, false); // no atlas: the hook draws
    TDirect3DFont *savedFont = GeneralSmallFont;
    // The global points at a local object, so it is put back before the font goes out of scope.
    GeneralSmallFont = &font;
    marine::TMarineDrawInput d = Draw(t);
    d.obsIdx = 7;
    marine::DrawMarinePlot(plots[0], d);
    GeneralSmallFont = savedFont;
    render::Hooks.DrawLabelText = saved;
    // One label and no more, with 1013.4 cut to its whole part.
    EXPECT_EQ(texts, std::vector<std::string>{"1013"});
}

TEST(MarineRollover, MissingValuesLeaveTheirLinesOut) {
    // Station -1 gives the general title in place of a station's name. The gust, water temperature
    // and dew point stay missing, so the text has no line for them.
    TNDBCStdMetObservation o = StdMet(-1, 0, 10, 270);
    o.air_temp = 20;
    o.mslp = 1013.25f;
    o.apd = 7.5f;
    o.wvht = 1.2f;
    std::string text = "Earlier";
    // The block is joined to earlier text with a separator. On the way 20 C becomes 68 F, and 1.2
    // m, or 3.94 ft, becomes 4 ft.
    marine::AppendMarineRollover(text, marine::StdMetRolloverBlock(o, "12:00"));
    const std::string deg(1, char(127));
    EXPECT_EQ(text, "Earlier\r\n------------------------\r\nMarine Observation\r\nTime: 12:00\r\nWind: 10mph, 270" +
                        deg + " (" + DirectionToCompassText(270, false) + ")\r\nTemp: 68" + deg +
                        "F\r\nMSLP: 1013.2mb\r\nWave Period: 7.5s\r\nWave Height: 4ft");
}

// A buoy that measured no wind reads "Calm", not a wind of 0 mph from a direction: 46004 in
// latest_obs.txt (2018-07-30 20:00) reports WDIR 290 with WSPD 0.0.
class MarineCalm : public ndbctest::TNDBCTest {};

TEST_F(MarineCalm, ACalmBuoyReadsCalm) {
    LoadInstalledStations();
    for (const std::string &line : ndbctest::Lines(ndbctest::ReadFixture("latest_obs.txt"))) {
        // Matching from the start with the space included keeps longer identifiers and other
        // columns out.
        if (line.rfind("46004 ", 0) != 0)
            continue;
        TNDBCStdMetObservation o;
        ASSERT_TRUE(marine::ParseBuoyLine(line, 2, o)) << line;
        const std::string b = marine::StdMetRolloverBlock(o, "t");
        // The speed of 0 decides, although the row does carry a direction of 290.
        EXPECT_NE(b.find("\r\nWind: Calm\r\n"), std::string::npos) << b;
        EXPECT_EQ(b.find("0mph"), std::string::npos) << b;
        TNDBCContinuousWindObservation c{o.stn_id, o.timestamp, 0, -1, 290, 65535, 65535};
        EXPECT_NE(marine::ContWindRolloverBlock(c, "t").find("\r\nWind: Calm"), std::string::npos);
        return;
    }
    // Reached only when the row is not in the file, so the test cannot pass without having checked
    // anything.
    FAIL() << "46004 not in latest_obs.txt";
}

TEST(MarineRollover, ContinuousWindBlockShowsTheGustTime) {
    const TNDBCContinuousWindObservation o{-1, 0, 5, 8, 90, 100, 1450};
    const std::string b = marine::ContWindRolloverBlock(o, "t");
    EXPECT_NE(b.find("Gust Time: 1450"), std::string::npos);
    // 8 m/s x 2.23694 is 17.9, shown as 18; the gust time is printed as stored.
    EXPECT_NE(b.find("Gust Speed: 18mph"), std::string::npos);
    EXPECT_EQ(marine::FormatMarineValue(marine::mvDirection, 65534), "Variable");
    // Three digits before the point, filled with zeros, and one after it.
    EXPECT_EQ(marine::FormatMarineValue(marine::mvPressure, 5.25), "005.2");
}

} // namespace

namespace {

// The label thread and the frame ask for rebuilds at once while the renderer adopts the finished sets:
// rebuilds run one at a time, no request is lost, and the drawn set is always a complete one.
TEST_F(MarinePlots, RebuildsAskedForAtOnceRunOneAtATimeAndLoseNoRequest) {
    const TDateTime t = At(2024, 5, 8, 12, 0);
    stdMet = {Air(0, t, 20), Air(1, t, 22)};
    // RecomputeVisibleMarineObservations takes its input from globals and not from the fixture's
    // build input, so the set, the product switches and the camera are prepared here.
    StdMetBuffers[0] = stdMet;
    StdMetRenderSet = &StdMetBuffers[0];
    const TZRK4TimelineProductsStatus saved = ProductsStatus;
    ProductsStatus.marineBuoyObsOn = true;
    ProductsStatus.marineShipObsOn = false;
    ProductsStatus.marineObsIdx = 4;
    testsupport::UseFullHDViewport();
    testsupport::BuildMapCameraLookingStraightDownAt(-69.5f, 30, 163.41);
    for (int i : {0, 1}) {
        const glm::vec3 p = testsupport::ScreenPoint(NDBCStations[size_t(i)].X, NDBCStations[size_t(i)].Y);
        // Both stations must be in view, or the count of two below could not be reached.
        ASSERT_TRUE(p.x > 0 && p.x < 1920 && p.y > 0 && p.y < 1080 && p.z <= 1) << p.x << " " << p.y << " " << p.z;
    }
    // Counts the threads still asking; the loop below adopts sets for as long as one of them is at
    // work.
    std::atomic<int> asking{2};
    auto ask = [&] {
        for (int i = 0; i < 200; ++i)
            RecomputeVisibleMarineObservations();
        --asking;
    };
    std::thread label(ask), frame(ask);
    while (asking.load() > 0) {
        marine::AdoptMarinePlotSet();
        if (const TNDBCRenderObjects *shown = MarinePlotSet.load()) {
            // Either nothing or both plots: a size of 1 would mean that a half-built set was
            // shown.
            ASSERT_TRUE(shown->empty() || shown->size() == 2u);
        }
    }
    label.join();
    frame.join();
    // With both callers back, no request may be left waiting.
    EXPECT_FALSE(MarineRecomputePending());
    // Takes over a set that was finished after the loop's last adoption.
    marine::AdoptMarinePlotSet();
    ASSERT_NE(MarinePlotSet.load(), nullptr);
    EXPECT_EQ(MarinePlotSet.load()->size(), 2u);
    ProductsStatus = saved;
    marine::ResetMarinePlots();
}

} // namespace
