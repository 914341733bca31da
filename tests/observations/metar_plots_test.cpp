#include "metar_test_support.h"
#include "observations/metar_plots.h"
#include "support/test_camera.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

using metartest::At;

namespace {

TMETARReport Report(const char *id, TDateTime time, int16_t tempC) {
    TMETARReport r;
    r.cccc.assign(id);
    r.time = time;
    r.wspeed = r.wgust = r.dRH = metar::MissingByte;
    r.wDir = metar::MissingDirection;
    r.wxType = metar::MissingByte;
    r.temp = tempC;
    r.dewpt = r.dWChill = r.dHIndex = metar::MissingTemperature;
    return r;
}

TMETARStation Station(const char *id) {
    TMETARStation s;
    s.name.assign(id);
    return s;
}

// A plot over reports of the buckets (bucket, position).
TMETARRenderObject PlotOf(const TMETARBucketSet &buckets, std::vector<std::pair<int, int>> entries) {
    TMETARRenderObject p;
    for (auto [b, j] : entries)
        p.mIndices.push_back({uint16_t(b), uint32_t(j), buckets[b][j].time});
    p.mCount = uint16_t(p.mIndices.size());
    p.minTime = p.mIndices.front().time;
    p.maxTime = p.mIndices.back().time;
    return p;
}

constexpr double Minute = 1.0 / 1440;

} // namespace

TEST(METARPlots, CellSizesAndHours) {
    EXPECT_DOUBLE_EQ(metar::METARCellHalfSize(60, false), 19.2);
    EXPECT_DOUBLE_EQ(metar::METARCellHalfSize(60, true), 38.4);
    for (auto [loop, hours] : std::vector<std::pair<double, int>>{{2, 4}, {2.99, 4}, {3, 4}, {5.6, 7}, {24, 25}})
        EXPECT_EQ(metar::METARHourCount(loop), hours) << loop;
}

TEST(METARPlots, EarlierStationsWinTheirSquare) {
    const std::vector<metar::TPlotSquare> taken{metar::METARPlotSquare(100, 100, 19.2)};
    EXPECT_FALSE(metar::IsMETARCellFree(metar::METARPlotSquare(110, 100, 19.2), taken));
    EXPECT_FALSE(metar::IsMETARCellFree(metar::METARPlotSquare(138, 138, 19.2), taken)); // corner on the edge
    EXPECT_TRUE(metar::IsMETARCellFree(metar::METARPlotSquare(140, 100, 19.2), taken));
}

TEST(METARPlots, ValuesAndWhenTheyArePlottable) {
    TMETARReport r = Report("KALO", 0, -40);
    EXPECT_DOUBLE_EQ(metar::METARPlotValue(r, metar::mpTemp), -40);
    EXPECT_EQ(metar::METARPlotValue(r, metar::mpDewPt), metar::MissingPlotValue);
    EXPECT_EQ(metar::METARPlotValue(r, 9), metar::MissingPlotValue);
    r.wspeed = 10;
    EXPECT_FALSE(metar::IsMETARValuePlottable(r, metar::mpWind)) << "no direction";
    r.wDir = metar::VariableDirection;
    EXPECT_TRUE(metar::IsMETARValuePlottable(r, metar::mpWind));
    r.wgust = 8; // 9.2 mph
    EXPECT_FALSE(metar::IsMETARValuePlottable(r, metar::mpGust));
    r.wgust = 20;
    EXPECT_TRUE(metar::IsMETARValuePlottable(r, metar::mpGust));
    r.temp = 69; // 156.2 °F
    EXPECT_FALSE(metar::IsMETARValuePlottable(r, metar::mpTemp));
}

// Map times against reports of 12:00 and 13:00 (the second with or without a temperature).
TEST(METARPlots, InterpolationBetweenReports) {
    TMETARBucketSet buckets;
    buckets[1].push_back(Report("KALO", At(2024, 5, 14, 12, 0), 10)); // 50 °F
    buckets[0].push_back(Report("KALO", At(2024, 5, 14, 13, 0), 20)); // 68 °F
    buckets[0].push_back(Report("KALO", At(2024, 5, 14, 13, 0), metar::MissingTemperature));
    const TMETARRenderObject both = PlotOf(buckets, {{1, 0}, {0, 0}});
    const TMETARRenderObject lacking = PlotOf(buckets, {{1, 0}, {0, 1}});
    struct Case {
        const TMETARRenderObject *plot;
        int minute;
        bool interpolate, drawn;
        double value;
    };
    for (const Case &c :
         {Case{&both, 0, true, true, 50}, Case{&both, 15, true, true, 54.5}, Case{&both, 15, false, true, 50},
          Case{&both, 45, false, true, 68}, Case{&lacking, 15, true, true, 50}, Case{&lacking, 45, true, false, 0},
          Case{&both, 60 + 125, true, false, 0}}) {
        const TDateTime t = At(2024, 5, 14, 12, 0) + c.minute * Minute;
        const metar::TMETARPlotShown s = metar::METARPlotAt(*c.plot, buckets, metar::mpTemp, t, c.interpolate);
        EXPECT_EQ(s.drawn, c.drawn) << c.minute;
        if (c.drawn) {
            EXPECT_NEAR(s.value, c.value, 1e-6) << c.minute;
        }
    }
    // A report that is gone from the bucket set is missing.
    TMETARBucketSet emptied;
    EXPECT_FALSE(metar::METARPlotAt(both, emptied, metar::mpTemp, At(2024, 5, 14, 13, 0), true).drawn);
}

TEST(METARPlots, WindTurnsTheShorterWay) {
    const double d = std::numbers::pi / 180;
    EXPECT_NEAR(metar::InterpolateMETARAngle(350 * d, 10 * d, 0.5), 0, 1e-9);
    EXPECT_NEAR(metar::InterpolateMETARAngle(10 * d, 350 * d, 0.5), 360 * d, 1e-9);
    EXPECT_NEAR(metar::InterpolateMETARAngle(90 * d, 180 * d, 0.5), 135 * d, 1e-9);
}

TEST(METARPlots, DigitCellsAndWeatherIcons) {
    EXPECT_EQ(metar::METARDigitCell(-40), (std::pair{12, 3}));
    EXPECT_EQ(metar::METARDigitCell(155), (std::pair{15, 15}));
    EXPECT_FALSE(metar::METARDigitCell(156));
    EXPECT_FALSE(metar::METARDigitCell(-100.5));
    struct Case {
        int code;
        std::vector<std::tuple<int, double, double>> icons;
    };
    for (const Case &c :
         {Case{26, {{0, 70, 90}, {3, 90, 90}}}, Case{22, {{0, 70, 90}}}, Case{0, {}}, Case{5, {{4, 90, 90}}}}) {
        std::vector<std::tuple<int, double, double>> got;
        for (const metar::TMETARIconPlacement &i : metar::METARWeatherIcons(c.code, 100, 100))
            got.emplace_back(i.cell, i.x, i.y);
        EXPECT_EQ(got, c.icons) << c.code;
    }
}

TEST(METARPlots, NewPlotsFadeInOver255ms) {
    bool isNew = true;
    EXPECT_EQ(metar::METARFadeInAlpha(255, 1100, 1000, isNew), 100);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(metar::METARFadeInAlpha(200, 1300, 1000, isNew), 200);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(metar::METARFadeInAlpha(200, 1000, 1000, isNew), 200) << "already shown";
}

TEST(METARPlots, RolloverLeavesOutMissingGustAndHumidity) {
    TMETARReport r = Report("KAMW", 0, 0);
    r.alti = 1013.2f;
    EXPECT_EQ(metar::METARRolloverLines(r, "12:00"), "METAR Report\r\nStation: KAMW\r\nTime: 12:00\r\nTemp: 32\x7f"
                                                     "F\r\nAlti: 1013.2mb\r\nWind: -mph, -");
    r.wspeed = 10;
    r.wgust = 20;
    r.wDir = 350;
    r.dRH = 55;
    r.dewpt = -5;
    const std::string text = metar::METARRolloverLines(r, "12:00");
    EXPECT_NE(text.find("Dew Pt: 23\x7f"
                        "F\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("Wind: 12mph, 350\x7f (N)\r\nWind Gust: 23mph\r\nRH: 55%"), std::string::npos) << text;
}

// Stations in table order on a line 10 pixels apart, the second crowded out; one without reports and
// one off the screen get no plot; a report of the same time from an older bucket is not taken twice.
TEST(METARPlots, BuildPicksVisibleUncrowdedStationsWithReports) {
    const std::vector<TMETARStation> stations{Station("KALO"), Station("KAMW"), Station("KEST"), Station("KSPS"),
                                              Station("KMIA")};
    TMETARBucketSet buckets;
    const TDateTime t = At(2024, 5, 14, 12, 0);
    for (const char *id : {"KALO", "KAMW", "KSPS", "KMIA"})
        buckets[0].push_back(Report(id, t, 10));
    buckets[1].push_back(Report("KALO", t, 11));
    buckets[2].push_back(Report("KALO", t - 60 * Minute, 12));
    buckets[5].push_back(Report("KSPS", t - 300 * Minute, 12)); // beyond the hours read
    const std::vector<std::array<double, 3>> screen{
        {100, 100, 0.5}, {110, 100, 0.5}, {300, 100, 0.5}, {500, 100, 0.5}, {500, 900, 0.5}};
    TMETARPlotArray previous(1);
    previous[0].mStnIdx = 3;
    metar::TMETARBuildInput in;
    in.stations = &stations;
    in.buckets = &buckets;
    in.project = [&](size_t s, double &x, double &y, double &z) {
        x = screen[s][0], y = screen[s][1], z = screen[s][2];
        return true;
    };
    in.width = 800, in.height = 600, in.halfSize = 19.2, in.hours = 4, in.tick = 77, in.previous = &previous;
    TMETARPlotArray plots;
    metar::BuildMETARPlots(in, plots);
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].mStnIdx, 0);
    ASSERT_EQ(plots[0].mCount, 2);
    EXPECT_EQ(plots[0].mIndices[0].bucket, 2);
    EXPECT_EQ(plots[0].mIndices[1].bucket, 0) << "the newest bucket's report of a time wins";
    EXPECT_EQ(plots[0].minTime, t - 60 * Minute);
    EXPECT_EQ(plots[0].maxTime, t);
    EXPECT_TRUE(plots[0].newObject);
    EXPECT_EQ(plots[0].newTime, 77u);
    EXPECT_EQ(plots[1].mStnIdx, 3);
    EXPECT_EQ(plots[1].mCount, 1);
    EXPECT_FALSE(plots[1].newObject);
}

// The city-label thread and the renderer ask for builds at the same time while the renderer takes
// the finished sets: builds run one at a time, and a request that found one running or a set still
// waiting is carried out afterwards.
TEST(METARPlotBuilds, TwoThreadsAskingAtOnceLoseNoRequest) {
    metar::ResetMETARStore();
    const std::pair<const char *, std::pair<float, float>> places[] = {
        {"KALO", {-92.4f, 42.55f}}, {"KAMW", {-93.6167f, 41.9833f}}, {"KEST", {-94.75f, 43.4f}}};
    for (const auto &[id, at] : places) {
        METARStations.push_back(Station(id));
        METARStationVectors.push_back(metar::StationGlobePoint(at.first, at.second));
        METARBucketsA[0].push_back(Report(id, At(2024, 5, 8, 13, 54), 10));
    }
    METARStationsLoaded = true;
    METARFrontBuckets = &METARBucketsA;
    METARReloadRequest = 0;
    const TZRK4TimelineProductsStatus saved = ProductsStatus;
    ProductsStatus.METAROn = true;
    ProductsStatus.metarIndex = metar::mpTemp;
    testsupport::UseFullHDViewport();
    testsupport::BuildMapCameraLookingStraightDownAt(-93.6f, 42.7f, 163.41);

    std::atomic<int> asking{2};
    auto ask = [&] {
        for (int i = 0; i < 200; ++i)
            RecomputeVisibleMETARs();
        --asking;
    };
    std::thread label(ask), render(ask);
    size_t taken = 0;
    while (asking.load() > 0) {
        METARPlotSet.CheckSwitch();
        const size_t n = METARPlotSet.pRender.load()->size();
        taken = n ? n : taken;
    }
    label.join();
    render.join();
    // Whatever was held off is carried out once the renderer has taken the last set.
    for (int i = 0; i < 3 && METARRecomputePending(); ++i) {
        METARPlotSet.CheckSwitch();
        RecomputeVisibleMETARs();
    }
    EXPECT_FALSE(METARRecomputePending());
    METARPlotSet.CheckSwitch();
    EXPECT_EQ(METARPlotSet.pRender.load()->size(), 3u);
    EXPECT_TRUE(taken == 0 || taken == 3);

    ProductsStatus = saved;
    METARPlotSet.pRender.load()->clear();
    METARPlotSet.pWork.load()->clear();
    metar::ResetMETARStore();
}

// A program killed while the C library wrote its buffer out leaves part of a record at the end of an
// hour file (the buffer does not end on a record's end). The next run's reports still go in whole
// records: the hour's loads read every report of both runs, none made of two halves.
class METARHourFiles : public metartest::TMETARTest {};

TEST_F(METARHourFiles, ReportsFiledAfterACutRecordReadBackWhole) {
    const TDateTime now = metartest::TestNow().load();
    const TDateTime hour = metar::TruncateToHour(now);
    AppendMETARReportToHourFile(hour, 0, Report("KALO", now, 10));
    METAROpenHourFiles.CloseAll();
    std::ofstream(MetarFile("1402Z.metar"), std::ios::app | std::ios::binary)
        << std::string(TMETARReport::RecordSize / 2, 'K');
    AppendMETARReportToHourFile(hour, 0, Report("KAMW", now, 20));
    METAROpenHourFiles.CloseAll();
    const TMETARReportArray records = HourFile("1402Z.metar");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].cccc.view(), "KALO");
    EXPECT_EQ(records[1].cccc.view(), "KAMW");
    EXPECT_EQ(records[1].temp, 20);
    EXPECT_DOUBLE_EQ(records[1].time, now);
}

// The label thread's builds reload the hourly buckets (each into the set the renderer does not show)
// while the renderer swaps in the last loaded set: the renderer only ever shows a completely loaded
// set, whenever the two meet.
class METARBucketSwap : public metartest::TMETARTest {};

TEST_F(METARBucketSwap, TheRendererNeverShowsABucketSetThatIsStillLoading) {
    const char *ids[] = {"KALO", "KAMW", "KEST"};
    for (const char *id : ids) {
        METARStations.push_back(Station(id));
        METARStationVectors.push_back(metar::StationGlobePoint(-93.6f, 42.7f));
    }
    METARStationsLoaded = true;
    const TDateTime now = metartest::TestNow().load();
    for (int i = 0; i < 400; ++i)
        AppendMETARReportToHourFile(metar::TruncateToHour(now), 0, Report(ids[i % 3], now, int16_t(i % 40)));
    METAROpenHourFiles.CloseAll();
    const TZRK4TimelineProductsStatus saved = ProductsStatus;
    ProductsStatus.METAROn = true;
    ProductsStatus.metarIndex = metar::mpTemp;
    testsupport::UseFullHDViewport();
    testsupport::BuildMapCameraLookingStraightDownAt(-93.6f, 42.7f, 163.41);

    // The builds start once the renderer draws: a label thread done before the first frame would
    // leave nothing to meet (its first build's set waits for that frame, and later ones find it
    // still waiting).
    std::atomic<bool> drawing{false}, building{true};
    std::thread label([&] {
        while (!drawing.load())
            std::this_thread::yield();
        for (int i = 0; i < 150; ++i) {
            METARReloadRequest = 2;
            RecomputeVisibleMETARs();
        }
        building = false;
    });
    int shownSets = 0;
    // A frame after the last build too: it takes the set that build loaded.
    for (bool last = false; !last;) {
        last = !building.load() && !METARNewBuckets.load();
        RenderMETARs();
        drawing = true;
        // Only this thread moves the front set, and no load writes into it.
        if (const TMETARBucketSet *front = METARFrontBuckets.load(); front && !(*front)[0].empty()) {
            ++shownSets;
            ASSERT_EQ((*front)[0].size(), 400u);
            for (const TMETARReport &r : (*front)[0])
                ASSERT_FALSE(r.cccc.view().empty());
        }
    }
    label.join();
    EXPECT_GT(shownSets, 0);
    ProductsStatus = saved;
    METARPlotSet.pRender.load()->clear();
    METARPlotSet.pWork.load()->clear();
    METARPlotSet.SwitchFlag = 0;
}
