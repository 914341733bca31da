// The storm index: tcvitals lines written in their columns read into TropicalSystems under a fake
// clock (the 18-hour window, the wind radii, duplicates, partly read lines, what a re-read keeps of
// the bookkeeping), the identifiers, icon offsets and estimated positions of the systems, and the
// start-up registration of the tropical layers.
#include "hazards/tropical_products.h"

#include "gis/gis_test_support.h"
#include "render/render_layers.h"
#include "support/fake_clock.h"
#include "tropical_test_support.h"

#include <fstream>

namespace {

using tropicaltest::TTcvitals;

// The clock reads 12:34 UTC, a whole minute like the index lines' times.
const TDateTime Now = core::EncodeDateTime(2022, 9, 28, 12, 34);

class StormIndex : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Install();
        tropicaltest::ResetTropicalState();
    }
    void TearDown() override { tropicaltest::ResetTropicalState(); }

    void WriteIndex(const std::vector<std::string> &lines) {
        std::string text;
        for (const std::string &l : lines)
            text += l + "\n";
        gistest::WriteText(TropicalStormIndexFile(), text);
    }
    TTropicalSystemList Read(const std::vector<std::string> &lines) {
        WriteIndex(lines);
        ParseStormIndex();
        return *TropicalSystems.Snapshot();
    }
    // A line reported the given minutes before (negative: after) the clock's minute.
    static TTcvitals MinutesOld(int minutes) {
        // A second into the minute, so that rounding cannot take the time into the minute before.
        const core::TDateTimeParts p = core::DecodeDateTime(Now - minutes / 1440.0 + 1 / core::SecondsPerDay);
        TTcvitals v;
        v.year = p.Year, v.month = p.Month, v.day = p.Day, v.hour = p.Hour, v.minute = p.Minute;
        return v;
    }

    gistest::TempDataFolder data_;
    testsupport::TFakeClock clock_{Now};
};

TEST_F(StormIndex, ReadsTheColumnsOfALine) {
    TTcvitals v = MinutesOld(34);
    v.centre = "JTWC";
    v.latTenths = 125, v.ns = 'S', v.lonTenths = 1301, v.ew = 'E';
    const auto systems = Read({v.Line()});
    ASSERT_EQ(systems.size(), 1u);
    const TTropicalSystem &s = systems[0];
    EXPECT_FALSE(s.NHC);
    EXPECT_EQ(s.StormID, 9);
    EXPECT_EQ(s.Basin, 'L');
    EXPECT_EQ(s.StormName, "IAN      ");
    EXPECT_DOUBLE_EQ(s.ReportTime, core::EncodeDateTime(2022, 9, 28, 12, 0));
    EXPECT_FLOAT_EQ(s.Position.Y, -12.5f);
    EXPECT_FLOAT_EQ(s.Position.X, 130.1f);
    EXPECT_EQ(s.MotionDir, 20);
    EXPECT_EQ(s.MotionSpeed, 36);
    EXPECT_EQ(s.CentralPressure, 947);
    EXPECT_EQ(s.MaxWind, 64);
    EXPECT_TRUE(Read({MinutesOld(34).Line()})[0].NHC);
}

TEST_F(StormIndex, WindRadiiFromLinesReachingColumn149AndNeverNegative) {
    TTcvitals v = MinutesOld(34);
    v.radii[1] = -999;
    v.radii[11] = -999;
    v.length = 148; // ends before the last radius
    const auto short148 = Read({v.Line()});
    ASSERT_EQ(short148.size(), 1u);
    for (const auto &row : short148[0].WRadii)
        EXPECT_EQ(row, (std::array<int16_t, 4>{0, 0, 0, 0}));
    v.length = 149;
    const auto full149 = Read({v.Line()});
    ASSERT_EQ(full149.size(), 1u);
    EXPECT_EQ(full149[0].WRadii[0], (std::array<int16_t, 4>{222, 0, 222, 167}));
    EXPECT_EQ(full149[0].WRadii[1], (std::array<int16_t, 4>{130, 130, 111, 93}));
    EXPECT_EQ(full149[0].WRadii[2], (std::array<int16_t, 4>{60, 60, 50, 0}));
}

// Real index lines of Ian (28 Sep 2022, 06 UTC) and Andrea (21 May 2019): the archive keeps them with
// a trailing blank; the ATCF server's file ends each at its last field, column 149.
TEST_F(StormIndex, RealLinesCarryTheirWindRadii) {
    std::ifstream in(std::string(VIZ4_SOURCE_DIR) + "/tests/hazards/data/tcvitals_2019_2022.txt");
    std::vector<std::string> ian, andrea;
    for (std::string line; std::getline(in, line);)
        (line.find(" IAN ") != std::string::npos ? ian : andrea).push_back(line);
    ASSERT_EQ(ian.size(), 2u);
    ASSERT_EQ(andrea.size(), 1u);
    const std::string atServer = ian[1].substr(0, 149);
    ASSERT_EQ(atServer.back(), '5');
    for (const std::string &line : {atServer, ian[1]}) {
        const auto systems = Read({line});
        ASSERT_EQ(systems.size(), 1u) << line.size();
        EXPECT_EQ(systems[0].WRadii[0], (std::array<int16_t, 4>{222, 241, 185, 278})) << line.size();
        EXPECT_EQ(systems[0].WRadii[1], (std::array<int16_t, 4>{130, 111, 111, 130})) << line.size();
        EXPECT_EQ(systems[0].WRadii[2], (std::array<int16_t, 4>{65, 65, 56, 65})) << line.size();
        EXPECT_EQ(systems[0].CentralPressure, 953);
        EXPECT_EQ(systems[0].MaxWind, 54);
    }
    // Andrea's radii are all missing (-999): none is drawn.
    clock_.SetUTC(core::EncodeDateTime(2019, 5, 21, 20, 0));
    const auto systems = Read({andrea[0].substr(0, 149)});
    ASSERT_EQ(systems.size(), 1u);
    for (const auto &row : systems[0].WRadii)
        EXPECT_EQ(row, (std::array<int16_t, 4>{0, 0, 0, 0}));
}

TEST_F(StormIndex, ReportsWithinEighteenHoursOfNowAreKept) {
    struct Case {
        int minutesOld;
        size_t length;
        size_t systems;
    } cases[] = {
        {17 * 60 + 59, 149, 1}, {18 * 60, 149, 0}, {-(17 * 60 + 59), 149, 1},
        {-(18 * 60), 149, 0},   {0, 69, 1},        {0, 68, 0},
        {40 * 24 * 60, 149, 0},
    };
    for (const Case &c : cases) {
        TTcvitals v = MinutesOld(c.minutesOld);
        v.length = c.length;
        EXPECT_EQ(Read({v.Line()}).size(), c.systems) << c.minutesOld << " minutes, " << c.length << " characters";
    }
    TTcvitals badDate = MinutesOld(0);
    badDate.month = 13;
    EXPECT_TRUE(Read({badDate.Line()}).empty());
}

TEST_F(StormIndex, ALaterLineOfTheSameStormReplacesTheEarlier) {
    TTcvitals first = MinutesOld(6 * 60), later = MinutesOld(34), other = MinutesOld(34);
    first.wind = 40;
    first.length = 150;
    later.wind = 64;
    later.length = 148;
    other.basin = 'E';
    const auto systems = Read({first.Line(), other.Line(), later.Line()});
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0].Basin, 'L');
    EXPECT_EQ(systems[0].MaxWind, 64);
    EXPECT_DOUBLE_EQ(systems[0].ReportTime, core::EncodeDateTime(2022, 9, 28, 12, 0));
    EXPECT_EQ(systems[0].WRadii[0][0], 0); // the later, short line carries no radii
    EXPECT_EQ(systems[1].Basin, 'E');
}

TEST_F(StormIndex, AFieldThatDoesNotConvertEndsItsLineOnly) {
    TTcvitals bad = MinutesOld(34), next = MinutesOld(34);
    bad.windText = "xx";
    next.number = 10;
    const auto systems = Read({bad.Line(), next.Line()});
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0].CentralPressure, 947); // filled before the bad field
    EXPECT_EQ(systems[0].MaxWind, 0);
    EXPECT_EQ(systems[1].MaxWind, 64);
    TTcvitals noNumber = MinutesOld(34);
    std::string line = noNumber.Line();
    line.replace(5, 2, "x9");
    EXPECT_TRUE(Read({line}).empty());
}

TEST_F(StormIndex, ALockedMissingOrBusyFileLeavesTheList) {
    ASSERT_EQ(Read({MinutesOld(34).Line()}).size(), 1u);
    TTcvitals two = MinutesOld(34);
    two.number = 10;
    WriteIndex({MinutesOld(34).Line(), two.Line()});
    {
        std::ifstream held(TropicalStormIndexFile());
        ParseStormIndex();
        EXPECT_EQ(TropicalSystems.Size(), 1u);
    }
    TropicalStormIndexBusy = true;
    ParseStormIndex();
    EXPECT_EQ(TropicalSystems.Size(), 1u);
    TropicalStormIndexBusy = false;
    std::filesystem::remove(TropicalStormIndexFile());
    ParseStormIndex();
    EXPECT_EQ(TropicalSystems.Size(), 1u);
}

TEST_F(StormIndex, BookkeepingStaysWithTheSameStormUnlessTheListGrew) {
    TTcvitals al09 = MinutesOld(34), al10 = MinutesOld(34), ep09 = MinutesOld(34);
    al10.number = 10;
    ep09.basin = 'E';
    auto mark = [] {
        TropicalSystems.Modify([](TTropicalSystemList &list) {
            for (size_t i = 0; i < list.size(); ++i)
                list[i].SData.ATCF_A_DECK_SIZE = int32_t(100 + i);
        });
    };
    Read({al09.Line(), al10.Line()});
    mark();
    // The same storms read again keep their sizes; a list that shrank keeps those at the same place.
    auto systems = Read({al09.Line(), al10.Line()});
    EXPECT_EQ(systems[0].SData.ATCF_A_DECK_SIZE, 100);
    EXPECT_EQ(systems[1].SData.ATCF_A_DECK_SIZE, 101);
    systems = Read({al09.Line()});
    EXPECT_EQ(systems[0].SData.ATCF_A_DECK_SIZE, 100);
    // Another storm in the place of al09 starts empty.
    mark();
    systems = Read({ep09.Line()});
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_EQ(systems[0].SData.ATCF_A_DECK_SIZE, 0);
    // A list that gained a system starts every entry empty.
    systems = Read({al09.Line()});
    mark();
    systems = Read({al09.Line(), al10.Line()});
    EXPECT_EQ(systems[0].SData.ATCF_A_DECK_SIZE, 0);
    EXPECT_EQ(systems[1].SData.ATCF_A_DECK_SIZE, 0);
}

TEST_F(StormIndex, IdentifiersNameBasinNumberAndYear) {
    TTcvitals w = MinutesOld(34), e = MinutesOld(34);
    w.basin = 'W';
    w.number = 3;
    e.basin = 'E';
    Read({MinutesOld(34).Line(), w.Line(), e.Line()});
    EXPECT_EQ(ATCFStormID(0), "al092022");
    EXPECT_EQ(ATCFStormID(1), "wp032022"); // a western Pacific storm is no central Pacific one
    EXPECT_EQ(ATCFStormID(2), "ep092022");
    EXPECT_EQ(ATCFStormID(3), "");
    EXPECT_EQ(ATCFStormID(-1), "");
    // Each basin its own code: the central Pacific is C alone.
    for (const auto &[basin, code] :
         {std::pair{'L', "al"}, std::pair{'E', "ep"}, std::pair{'C', "cp"}, std::pair{'W', "wp"}, std::pair{'A', "io"},
          std::pair{'B', "io"}, std::pair{'S', "sh"}, std::pair{'P', "sh"}})
        EXPECT_EQ(ATCFBasinCode(basin), code) << basin;
}

// The hurricane centre publishes decks, cones and advisories for its own storms of the Atlantic, the
// eastern and the central Pacific; the typhoon centre's systems (real 2021 index lines) have none there.
TEST_F(StormIndex, OnlyTheHurricaneCentresStormsHaveItsProducts) {
    const TTropicalSystemList systems =
        ReadStormIndexText(tropicaltest::IndexLinesHolding("tcvitals_archive_lines.txt", "20210924 1800"),
                           core::EncodeDateTime(2021, 9, 24, 19, 0))
            .systems;
    std::vector<std::string> ids, withProducts;
    for (const TTropicalSystem &s : systems) {
        ids.push_back(ATCFStormID(s));
        if (TropicalSystemHasNHCProducts(s))
            withProducts.push_back(ATCFStormID(s));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"al182021", "al992021", "al192021", "wp202021", "io032021"}));
    EXPECT_EQ(withProducts, (std::vector<std::string>{"al182021", "al992021", "al192021"}));
    TTropicalSystem centralPacific = systems[0];
    centralPacific.Basin = 'C';
    EXPECT_TRUE(TropicalSystemHasNHCProducts(centralPacific));
    centralPacific.NHC = false; // the typhoon centre's line of a central Pacific invest
    EXPECT_FALSE(TropicalSystemHasNHCProducts(centralPacific));
}

TEST_F(StormIndex, TheFilterKeepsAllSystemsOrTheSelectedOne) {
    EXPECT_TRUE(TropicalSystemPassesFilter(0));
    EXPECT_TRUE(TropicalSystemPassesFilter(5));
    TropicalSelectedSystemFilter = 1;
    EXPECT_FALSE(TropicalSystemPassesFilter(0));
    EXPECT_TRUE(TropicalSystemPassesFilter(1));
}

TEST(TropicalCategory, IconOffsetsByWindInMph) {
    struct Case {
        float ms;
        int32_t offset;
    } cases[] = {{0, 0},      {17.4f, 0},  {17.5f, 16}, {33, 16},    {33.1f, 32}, {42.9f, 32}, {43, 48},
                 {49.6f, 48}, {49.7f, 64}, {58.1f, 64}, {58.2f, 80}, {70.1f, 80}, {70.2f, 96}, {90, 96}};
    for (const Case &c : cases)
        EXPECT_EQ(TropicalCategoryIconOffset(c.ms), c.offset) << c.ms << " m/s";
}

class PresentPosition : public ::testing::Test {
protected:
    void SetUp() override { tropicaltest::ResetTropicalState(); }
    void TearDown() override { tropicaltest::ResetTropicalState(); }
    TTropicalSystem System(uint8_t wind) const {
        TTropicalSystem s;
        s.Position = {-80.0f, 25.0f};
        s.ReportTime = report;
        s.MaxWind = wind;
        s.MotionDir = 270;
        s.MotionSpeed = 50; // 5 m/s
        return s;
    }
    const TDateTime report = core::EncodeDateTime(2022, 9, 28, 12, 0);
    const TDateTime hourLater = report + 1.0 / 24;
};

TEST_F(PresentPosition, WeakSystemsAndNoExtrapolationStayAtTheReport) {
    const T2DFloatPointSingle weak = EstimateTropicalSystemPosition(System(20), hourLater);
    EXPECT_EQ(weak.X, -80.0f);
    EXPECT_EQ(weak.Y, 25.0f);
    Settings.tropicalExtrapolateCenters = false;
    const T2DFloatPointSingle off = EstimateTropicalSystemPosition(System(60), hourLater);
    EXPECT_EQ(off.X, -80.0f);
}

TEST_F(PresentPosition, DeadReckoningMovesAlongTheMotion) {
    const T2DFloatPointSingle p = EstimateTropicalSystemPosition(System(21), hourLater);
    EXPECT_NEAR(SphericalDistance({-80.0f, 25.0f}, p, EarthRadiusKm), 18.0, 0.01);
    EXPECT_LT(p.X, -80.0f);
    EXPECT_NEAR(p.Y, 25.0f, 0.01f);
    // Through the list by index.
    TropicalSystems.Publish({System(21)});
    const T2DFloatPointSingle q = EstimateTropicalSystemPosition(0, hourLater);
    EXPECT_EQ(q.X, p.X);
    EXPECT_EQ(EstimateTropicalSystemPosition(1, hourLater).X, 0.0f);
}

TEST_F(PresentPosition, TheFirstForecastPointIsApproachedLinearly) {
    TTropicalSystem s = System(40);
    s.SData.FPT = true;
    s.SData.cFPT = {-82.0f, 27.0f};
    s.SData.FPTTime = report + 0.5; // 12 hours on
    const T2DFloatPointSingle mid = EstimateTropicalSystemPosition(s, report + 0.25);
    EXPECT_NEAR(mid.X, -81.0f, 1e-4);
    EXPECT_NEAR(mid.Y, 26.0f, 1e-4);
    // After the forecast point's time the motion takes over again.
    const T2DFloatPointSingle after = EstimateTropicalSystemPosition(s, report + 0.75);
    EXPECT_NEAR(after.Y, 25.0f, 0.1f);
}

TEST(TropicalSwitches, AnyOfTheTenTurnsTheTrackLayersOn) {
    tropicaltest::ResetTropicalState();
    EXPECT_FALSE(AnyTropicalTrackLayerOn());
    TZRK4TimelineProductsStatus &p = ProductsStatus;
    for (TShared<bool> *on :
         {&p.tropicalSystemsOn, &p.tropicalBestTrackOn, &p.tropicalOfficialForecastOn, &p.tropicalNHCForecastConeOn,
          &p.tropicalForecastModelsOn, &p.tropicalWindRadiiOn, &p.tropicalForecastRadiiOn, &p.tropicalReconDataOn,
          &p.tropicalWatchesWarningsOn, &p.tropicalFormationProbsOn}) {
        *on = true;
        EXPECT_TRUE(AnyTropicalTrackLayerOn());
        *on = false;
    }
}

int gEarlierSlotCalls = 0;

TEST(TropicalInstall, FillsTheSchedulerQuestionAndChainsLayer21) {
    tropicaltest::ResetTropicalState();
    const render::TLayerRoutines saved = render::LayerRoutines;
    gEarlierSlotCalls = 0;
    render::LayerRoutines.Draw[21] = [](int32_t) { ++gEarlierSlotCalls; };
    core::TProductHooks hooks;
    hazards::InstallTropicalProducts(hooks);
    hazards::InstallTropicalProducts(hooks); // a second call changes nothing
    ASSERT_TRUE(hooks.AnyTropicalTrackLayerOn);
    EXPECT_FALSE(hooks.AnyTropicalTrackLayerOn());
    ProductsStatus.tropicalReconDataOn = true;
    EXPECT_TRUE(hooks.AnyTropicalTrackLayerOn());
    render::LayerRoutines.Draw[21](0); // no observations: the dots draw nothing
    EXPECT_EQ(gEarlierSlotCalls, 1);
    render::LayerRoutines = saved;
    tropicaltest::ResetTropicalState();
}

} // namespace
